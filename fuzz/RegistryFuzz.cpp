// Feeds arbitrary bytes, as a registry store file, to the store's reader (the text is
// read as UTF-8, as the store reads its files) and writes back what it read: what the
// store writes it must read back unchanged, or a value would change or vanish on the
// next change to the same root.

#include "VMRegistry.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const QString written = TVMRegistryFileStore::Format(TVMRegistryFileStore::Parse(text));
    if (TVMRegistryFileStore::Format(TVMRegistryFileStore::Parse(written)) != written) std::abort();
    return 0;
}
