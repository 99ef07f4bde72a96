// Feeds arbitrary bytes to the station-settings load as the settings request's answer: the
// first byte chooses whether the rest arrives as it is (refusals and broken cipher text) or
// enciphered with the program key (the INI text of the station record and its settings). The
// same text is then read as a remote.dat file. Whatever the answer, the load ends with a
// Boolean and leaves the registry consistent.

#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMException.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMGoods.h"
#include "VMKioskManager.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// A real goods list of two goods built in code.
class TGoodsList final : public TcmGoodsList
{
public:
    TGoodsList()
    {
        add(QStringLiteral("PRA-001"), false, {});
        add(QStringLiteral("SHR-001"), true, {});
    }

private:
    void add(const QString& ACode, bool AShare, const TcmGoodsPriceSetting& APrice)
    {
        TcmGoods* goods = Append();
        goods->GoodsType = ACode.section(u'-', 0, 0);
        goods->GoodsId = ACode.section(u'-', 1);
        goods->GoodsSystemType = AShare ? TcmGoodsSystemType::gstShare : TcmGoodsSystemType::gstPrint;
        goods->DefaultPrice = APrice;
    }
};

QByteArray encipher(const QByteArray& APlain)
{
    TVMEncrypt crypt;
    crypt.SetKey(QString::fromUtf8(VMBuild::ProgramKey));
    QBuffer plain;
    plain.setData(APlain);
    plain.open(QIODevice::ReadOnly);
    QBuffer cipher;
    cipher.open(QIODevice::ReadWrite);
    if (!crypt.EncryptFile(plain, cipher)) std::abort();
    return cipher.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static QTemporaryDir dir;
    if (ASize < 1 || !dir.isValid()) return 0;
    const bool enciphered = AData[0] & 1;
    const QByteArray body(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    const QByteArray answer = enciphered ? encipher(body) : body;

    static TGoodsList goods;
    TcmKioskManager manager(dir.path() + QStringLiteral("/settings/"), dir.path() + QStringLiteral("/props/"));
    manager.SetGoodsList(&goods);
    manager.SetSettingRequest([&](const QString&, QIODevice& AAnswer, bool& ANetworkError) {
        ANetworkError = false;
        return AAnswer.write(answer) == answer.size();
    });
    // A text the INI reader refuses as a whole raises EVMException from the load; finding
    // such texts is the INI target's work, so the input ends there.
    try {
        TcmKioskData* kd = manager.Add();
        TVMIniFile ini;
        const bool loaded = manager.LoadFromIni(kd, QStringLiteral("http://127.0.0.1/entry/main.php"), true, &ini);
        // A record without settings leaves the registry; a loaded one stays in it.
        if (loaded && manager.IndexOf(kd) < 0) std::abort();
    } catch (const EVMException&) {
        return 0;
    }

    // The same bytes as remote.dat beside the registry.
    const QString remoteDat = dir.path() + QStringLiteral("/remote.dat");
    {
        QFile file(remoteDat);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(answer);
    }
    try {
        TcmKioskData* station = manager.Add();
        TcmKioskData* remote = manager.Add();
        if (manager.LoadFromRemoteDat(station, remote, remoteDat) && station->ID() != remote->ID()) std::abort();
    } catch (const EVMException&) {
    }
    return 0;
}
