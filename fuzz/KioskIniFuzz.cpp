// Feeds arbitrary bytes, as a station settings file, to the station registry's reader:
// the file is loaded once and every typed value of the station mapping (numbers,
// Booleans, arrays, colours, escaped texts, payment and shipment lists, goods prices) is
// read from it. One file write and one load per input.

#include "VMGoods.h"
#include "VMKioskManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// A real goods list of two goods built in code.
class TGoodsList final : public TcmGoodsList
{
public:
    TGoodsList()
    {
        add(QStringLiteral("PRA-001"), false, {100, 30, 25, 0, 0, 0, 100, 500, 0, 0, 0});
        add(QStringLiteral("SHA-001"), true, {100, 30, 25, 0, 0, 0, 100, 500, 0, 0, 0});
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

struct TWorld
{
    QString Folder = QDir::tempPath() + QStringLiteral("/KioskIniFuzz-") + QString::number(::getpid());
    QString File = Folder + QStringLiteral("/SettingKiosk01.ini");
    TGoodsList Goods;
    std::unique_ptr<TcmKioskManager> Manager;

    TWorld()
    {
        QDir().mkpath(Folder);
        Manager = std::make_unique<TcmKioskManager>(Folder, QString());
        Manager->SetGoodsList(&Goods);
    }
    ~TWorld()
    {
        Manager.reset();
        QDir(Folder).removeRecursively();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TWorld world;
    {
        QFile file(world.File);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    TcmKioskData* station = world.Manager->Add();
    // A load without an ID removes the station itself.
    if (world.Manager->LoadFromIni(station, world.File, false)) world.Manager->Delete(station);
    return 0;
}
