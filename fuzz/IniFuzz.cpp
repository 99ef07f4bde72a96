// Feeds arbitrary bytes to the INI parser (both loaders, every fence) and checks that
// saving is stable: the first save may lose what CP932 cannot hold (characters become
// "?", so two keys may become one), but from then on save and load must agree.

#include "VMIniFile.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray save(TVMIniFile& AIni)
{
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    AIni.SaveToStream(&out);
    return out.data();
}

QByteArray reload(const QByteArray& ASaved, TVMIniFence AFence)
{
    TVMIniFile ini;
    ini.SetFence(AFence);
    QBuffer in;
    in.setData(ASaved);
    in.open(QIODevice::ReadOnly);
    ini.LoadFromStream(&in);
    return save(ini);
}

void check(const QByteArray& ABytes, TVMIniFence AFence, bool AUtf8)
{
    TVMIniFile ini;
    ini.SetFence(AFence);
    QBuffer in;
    in.setData(ABytes);
    in.open(QIODevice::ReadOnly);
    try {
        if (AUtf8)
            ini.LoadFromUTFStream(&in);
        else
            ini.LoadFromStream(&in);
    } catch (const EVMException&) {
        return;  // a refused section name ("=" in a header): a clean refusal
    }
    const QByteArray first = save(ini);
    const QByteArray second = reload(first, AFence);
    if (reload(second, AFence) != second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    for (const TVMIniFence fence : {TVMIniFence::fcNone, TVMIniFence::fcDoubleQuote, TVMIniFence::fcSingleQuote}) {
        check(bytes, fence, false);
        check(bytes, fence, true);
    }
    return 0;
}
