// veltomar_InstallerPack: makes the installer file and stages development installations.
//   --image <installer program> --payload-dir <tree> --payload-list <file> --ini <installer.ini>
//   --out <file>
//       zips the files and folders of the tree that the list names (one path relative to the
//       tree a line; whatever else lies there, e.g. what a test run left, stays out) with their
//       Unix modes, adds Datas/$SYSTEM/ordavine.dat with the build's server address when the
//       tree has none, and writes image, payload, INI and trailer.
//   --stage <installer file> <folder>
//       unpacks the payload into the folder with "!uninstaller" and "!uninstall.dat".

#include "VERarFileName.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMInstaller.h"
#include "VMZip.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString& AText)
{
    std::fprintf(stderr, "veltomar_InstallerPack: %s\n", AText.toLocal8Bit().constData());
    return 1;
}

QString valueOf(const QStringList& AArguments, const QString& AName)
{
    const qsizetype at = AArguments.indexOf(AName);
    return at >= 0 && at + 1 < AArguments.size() ? AArguments[at + 1] : QString();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(u"--stage"_s)) {
        const qsizetype at = arguments.indexOf(u"--stage"_s);
        if (at + 2 >= arguments.size()) return fail(u"--stage <installer file> <folder>"_s);
        if (!VMExtractInstallerPayload(arguments[at + 1], arguments[at + 2], true))
            return fail(u"cannot stage "_s + arguments[at + 1]);
        return 0;
    }
    const QString image = valueOf(arguments, u"--image"_s);
    const QString payloadDir = valueOf(arguments, u"--payload-dir"_s);
    const QString payloadList = valueOf(arguments, u"--payload-list"_s);
    const QString iniFile = valueOf(arguments, u"--ini"_s);
    const QString out = valueOf(arguments, u"--out"_s);
    if (image.isEmpty() || payloadDir.isEmpty() || payloadList.isEmpty() || iniFile.isEmpty() || out.isEmpty())
        return fail(u"--image <file> --payload-dir <folder> --payload-list <file> --ini <file> --out <file>"_s);
    QFile ini(iniFile);
    if (!ini.open(QIODevice::ReadOnly)) return fail(u"cannot read "_s + iniFile);
    const QByteArray iniText = ini.readAll();
    QFile list(payloadList);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) return fail(u"cannot read "_s + payloadList);
    QStringList names;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (const QString name = QString::fromUtf8(line).trimmed(); !name.isEmpty()) names << name;
    if (names.isEmpty()) return fail(payloadList + u" names no file"_s);

    QTemporaryDir work;
    if (!work.isValid()) return fail(u"no temporary folder"_s);
    const QString zipFile = work.filePath(u"payload.zip"_s);
    TVMZip zip;
    if (!zip.NewZip(zipFile, QString(), 0, TzpCompressionLevel::clNormal)) return fail(u"cannot make the payload"_s);
    const QDir tree(payloadDir);
    for (const QString& name : names) {
        const QFileInfo entry(tree.filePath(name));
        // A file in a sub-folder keeps its folder in the archive.
        const QString base = entry.isDir() ? QDir::cleanPath(name) : QFileInfo(QDir::cleanPath(name)).path();
        if (!entry.exists() || QDir::cleanPath(name).startsWith(u".."_s) || QDir::isAbsolutePath(name))
            return fail(u"not in "_s + payloadDir + u": "_s + name);
        if (!zip.AddFiles(entry.absoluteFilePath(), base == u"."_s ? QString() : base, u"*"_s, 0x1FF, QString()))
            return fail(u"cannot add "_s + entry.absoluteFilePath());
    }
    if (!QFileInfo::exists(tree.filePath(u"Datas/$SYSTEM/ordavine.dat"_s))) {
        QBuffer plain;
        plain.setData(QByteArray("[Server]\r\nURL=") + VMBuild::ServerURL + "\r\n");
        const QString dat = work.filePath(u"ordavine.dat"_s);
        if (!VMEncryptStreamToFile(plain, dat, QString::fromUtf8(VMBuild::ProgramKey)))
            return fail(u"cannot encipher the server data"_s);
        QFile enciphered(dat);
        if (!enciphered.open(QIODevice::ReadOnly)) return fail(u"cannot read the server data"_s);
        if (!zip.AddStream(&enciphered, u"ordavine.dat"_s, u"Datas\\$SYSTEM"_s)) return fail(u"cannot add the server data"_s);
    }
    if (!zip.SaveZip()) return fail(u"cannot write the payload"_s);
    zip.CloseZip();
    if (!VMWriteInstallerFile(image, zipFile, iniText, out)) return fail(u"cannot write "_s + out);
    return 0;
}
