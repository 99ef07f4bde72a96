// Feeds arbitrary bytes to the INI parser and saves what it read. The first byte picks
// the loader (ANSI with byte-order-mark detection, or UTF-8) and the fence, so that one
// input costs one load and one save and the fuzzer spends its time on new inputs. The
// save must succeed for whatever the load accepted, and a section name the load took in
// must be one that the document itself accepts.

#include "VMIniFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize == 0) return 0;
    const uint8_t mode = AData[0];
    const TVMIniFence fences[] = {TVMIniFence::fcNone, TVMIniFence::fcDoubleQuote, TVMIniFence::fcSingleQuote};
    TVMIniFile ini;
    ini.SetFence(fences[(mode >> 1) % 3]);
    QBuffer in;
    in.setData(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    in.open(QIODevice::ReadOnly);
    if (mode & 1)
        ini.LoadFromUTFStream(&in);
    else
        ini.LoadFromStream(&in);

    QStringList sections;
    ini.ReadSections(&sections);
    for (const QString& name : std::as_const(sections))
        if (TVMIniFile::CheckAndCleanSectionName(name) != name) std::abort();

    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ini.SaveToStream(&out);
    return 0;
}
