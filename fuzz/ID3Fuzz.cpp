// Feeds arbitrary bytes to the ID3 tag reader as the content of an audio file: a version 2
// tag at the start, a version 1 tag at the end, or neither. The reader must always end with
// a title and an author.

#include "VMID3.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    buffer.open(QIODevice::ReadOnly);
    TVMID3Tag tag;
    tag.Read(buffer, QStringLiteral("/music/fuzz.mp3"));
    if (tag.Title().isEmpty() || tag.Author().isEmpty()) std::abort();
    return 0;
}
