// Writes arbitrary bytes to disk as an archive container file, opens it and exports every
// entry it lists (also those listed before damage), once without and once with
// overwriting. Nothing may land outside the export folder and nothing there may be a link.
//
// Input: when bit 0 of byte 0 is set, a valid 256-byte header goes in front of the bytes
// that follow it, so that the entries are reached without finding the signature first;
// otherwise the bytes after byte 0 are the whole file.

#include "VMArchive.h"
#include "VMException.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

// "<top>/root" holds the archive ("a.krarc") and the export folder ("out"); "<top>"
// holds only "root".
struct TScratch
{
    QString Top;
    QString Root;
    TScratch()
    {
        char pattern[] = "/tmp/ArchiveFuzz-XXXXXX";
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

QByteArray validHeader()
{
    QByteArray header(256, '\0');
    const char16_t signature[] = u"KRARCHIVE";
    for (int i = 0; i < 9; ++i) {
        header[2 * i] = char(signature[i] & 0xFF);
        header[2 * i + 1] = char(signature[i] >> 8);
    }
    header[32] = 1;
    return header;
}

void checkContained()
{
    const TScratch& s = scratch();
    const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (QDir(s.Top).entryList(all) != QStringList{QStringLiteral("root")}) std::abort();
    for (const QString& name : QDir(s.Root).entryList(all))
        if (name != QStringLiteral("a.krarc") && name != QStringLiteral("out")) std::abort();
    QDirIterator it(s.Root + QStringLiteral("/out"), all, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (QFileInfo(it.next()).isSymLink()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    const TScratch& s = scratch();
    QDir(s.Root).removeRecursively();
    if (!QDir().mkpath(s.Root)) std::abort();

    QByteArray content;
    if (AData[0] & 1) content = validHeader();
    content.append(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    const QString path = s.Root + QStringLiteral("/a.krarc");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) std::abort();
    }

    TVMArchiveFile archive;
    try {
        archive.OpenFile(path);
    } catch (const Exception&) {
        return 0;  // a file-system error, reported as the routine documents
    }
    const QString out = s.Root + QStringLiteral("/out");
    for (const bool overwrite : {false, true}) {
        for (int i = 0; i < archive.Count(); ++i) {
            try {
                archive.ExportFile(i, out, overwrite);
            } catch (const Exception&) {
                // an entry that collides with a folder of another one
            }
        }
    }
    checkContained();
    return 0;
}
