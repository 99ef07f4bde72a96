// Feeds arbitrary bytes to the zip reader as an archive held in memory: the end records,
// the central directory and every entry (decrypted with a fixed password, inflated and
// checked). Content goes nowhere, and an entry stops after a few MiB so that a small
// input declaring a huge size does not look like a hang. Every entry name goes through
// the check that extraction uses: a name that passes must stay below its folder.

#include "VMZipFormat.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

using namespace VMZipFormat;

namespace {

constexpr qint64 OutputLimit = 4 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    buffer.open(QIODevice::ReadOnly);
    TZipReader reader;
    QString error;
    if (!reader.OpenDevice(&buffer, error)) return 0;
    for (const TZipEntry& entry : reader.Entries()) {
        const QString relative = SafeEntryPath(entry.Name);
        if (!relative.isEmpty()) {
            const QString root = QStringLiteral("/target");
            if (!QDir::cleanPath(root + u'/' + relative).startsWith(root + u'/')) std::abort();
        }
        qint64 written = 0;
        int code = 0;
        const auto sink = [&written](const char*, qsizetype ASize) {
            written += ASize;
            return written <= OutputLimit;
        };
        reader.ReadEntry(entry, QByteArrayLiteral("key"), sink, {}, error, code);
    }
    return 0;
}
