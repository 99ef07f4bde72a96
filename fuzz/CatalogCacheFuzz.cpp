// Feeds arbitrary bytes to the catalog cache file reader: the header check, the record
// walk and the decoding of every indexed body, in memory; then the same bytes as a file
// on disk, loaded by a writable cache file (which repairs or replaces a damaged one).
// The first byte chooses whether a valid header is put in front, so that the walk is
// reached without the fuzzer having to find the signature first, whether thumbnails are
// decoded and whether the file round runs.

#include "VMCatalogCache.h"
#include "VMMediaData.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {
QTemporaryDir* gDir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    gDir = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    QByteArray file(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    if (AData[0] & 1) file.prepend(VMCacheFileHeader());
    const bool thumbnails = (AData[0] & 2) != 0 && ASize < 8192;

    if (VMIsCacheFileHeader(file.left(36))) {
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        std::vector<std::unique_ptr<TcaCache>> entries;
        VMWalkCacheRecords(&buffer, file.size(), entries);
        for (const auto& entry : entries) {
            if (entry->BodyStartPos() + entry->BodySize() > file.size()) __builtin_trap();
            TcaCacheValues values;
            values.Exif = std::make_unique<TieExifData>();
            if (entry->HasMovieData()) values.Movie = std::make_unique<TieMovieData>();
            VMDecodeCacheBody(file.mid(entry->BodyStartPos(), entry->BodySize()), thumbnails, values);
        }
    }

    // The file round (open, repair, replace) is slow; a quarter of the inputs take it.
    if ((AData[0] & 12) != 12) return 0;
    const QString path = gDir->filePath(QStringLiteral("dcim.vmc"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    out.write(file);
    out.close();
    TcaCacheFile cache(path, gDir->path(), false, 0);
    try {
        cache.LoadCacheFile(false);
        cache.FindCache(QStringLiteral("DCIM\\a.jpg"));
    } catch (...) {
    }
    return 0;
}
