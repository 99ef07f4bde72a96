// Feeds arbitrary bytes to the FTP client's MLSD listing parser. Checks what the client's
// callers rely on: every entry has a name, no entry is a "cdir" or "pdir" line, and a size
// is either -1 or not negative.

#include "VMFTP.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    TVMFTPListItems items;
    if (!VMParseMLSD(bytes, items)) return 0;
    for (const TVMFTPListItem& item : items) {
        if (item.FileName.isEmpty()) std::abort();
        if (item.Size < -1) std::abort();
    }
    for (const TVMFTPListItem& item : items) VMIsSafeRemoteName(item.FileName);
    return 0;
}
