// Writes arbitrary bytes to disk as a zip archive or a numbered volume set and runs it
// through TVMZip the way the program does: open by the first file, extract everything,
// close, then test it. Nothing may land outside the extraction folder and nothing there
// may be a link.
//
// Input: byte 0 chooses the layout (bits 0-1: 0 one file "a.zip", 1 to 3 that many
// volumes "a.zip.001" ...; bit 2: open with the password "key"); bytes 1-4 are two
// 16-bit cut points (modulo the rest's length) where the rest is split into volumes.

#include "VMZip.h"
#include "VMZipFormat.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Declared content larger than this is only tested, not written to disk.
constexpr quint64 ExtractLimit = 64 * 1024 * 1024;

// A private folder for the whole run: "<scratch>/root" holds the volumes ("vol"), the
// extraction target ("out") and the temporary folder ("tmp"); "<scratch>" holds only it.
struct TScratch
{
    QString Top;
    QString Root;
    TScratch()
    {
        char pattern[] = "/tmp/ZipVolumesFuzz-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        Top = QString::fromLocal8Bit(pattern);
        Root = Top + QStringLiteral("/root");
    }
};

const TScratch& scratch()
{
    static const TScratch instance;
    return instance;
}

void writeFile(const QString& APath, const char* AData, qsizetype ASize)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AData, ASize) != ASize) std::abort();
}

quint64 declaredSize(const QString& AFirst)
{
    VMZipFormat::TZipReader reader;
    QString error;
    if (!reader.OpenFile(AFirst, error)) return 0;
    quint64 total = 0;
    for (const VMZipFormat::TZipEntry& entry : reader.Entries())
        total = std::min(total + std::min(entry.Size, ExtractLimit + 1), ExtractLimit + 1);
    return total;
}

// Nothing beside "root", nothing in "root" but its three folders, no link below "out".
void checkContained()
{
    const TScratch& s = scratch();
    if (QDir(s.Top).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        != QStringList{QStringLiteral("root")})
        std::abort();
    const QStringList inRoot =
        QDir(s.Root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : inRoot)
        if (name != QStringLiteral("out") && name != QStringLiteral("tmp") && name != QStringLiteral("vol")) std::abort();
    QDirIterator it(s.Root + QStringLiteral("/out"), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (QFileInfo(it.next()).isSymLink()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 5) return 0;
    const TScratch& s = scratch();
    QDir(s.Root).removeRecursively();
    const QString vol = s.Root + QStringLiteral("/vol");
    if (!QDir().mkpath(vol)) std::abort();

    const int volumes = AData[0] & 3;
    const QString password = (AData[0] & 4) ? QStringLiteral("key") : QString();
    const auto* data = reinterpret_cast<const char*>(AData + 5);
    const qsizetype size = qsizetype(ASize - 5);
    qsizetype cuts[2] = {(AData[1] | (AData[2] << 8)) % (size + 1), (AData[3] | (AData[4] << 8)) % (size + 1)};
    std::sort(std::begin(cuts), std::end(cuts));

    const QString archive = vol + QStringLiteral("/a.zip");
    QString first = archive;
    if (volumes == 0) {
        writeFile(archive, data, size);
    } else {
        std::vector<qsizetype> bounds{0};
        if (volumes == 3) bounds.push_back(cuts[0]);
        if (volumes >= 2) bounds.push_back(cuts[1]);
        bounds.push_back(size);
        for (int i = 0; i < volumes; ++i)
            writeFile(archive + QStringLiteral(".%1").arg(i + 1, 3, 10, QLatin1Char('0')), data + bounds[i],
                      bounds[i + 1] - bounds[i]);
        first = archive + QStringLiteral(".001");
    }

    const TzpProgress quiet = [](TVMZip*, double, const QString&, bool&) {};
    TVMZip zip;
    zip.SetOnZipProgress(quiet);
    zip.SetOnUnZipProgress(quiet);
    zip.SetOnTestZipProgress(quiet);
    zip.SetTempDir(s.Root + QStringLiteral("/tmp"));
    if (declaredSize(first) <= ExtractLimit && zip.OpenZip(first, password, 0)) {
        zip.ExtractFiles(s.Root + QStringLiteral("/out"), QStringLiteral("*"));
        zip.CloseZip();
    }
    zip.TestZip(first, password);
    zip.CloseZip();
    checkContained();
    return 0;
}
