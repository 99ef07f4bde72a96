// Feeds arbitrary bytes to the order-folder manager as an order's shopdata.ini: the folder is
// classified, added with its file list, and saved again. Whatever the file holds, nothing
// crashes and no file outside the order folder is touched. The scratch folder goes when the
// fuzzer ends.

#include "FuzzScratch.h"
#include "VMGoods.h"
#include "VMShop.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

struct TSetup
{
    TFuzzScratch Root{QStringLiteral("ShopDataFuzz")};
    TcmGoodsList Goods;
    QString Folder;

    TSetup()
    {
        Folder = Root.Folder() + QStringLiteral("/Datas/241231-A1B-07-00012/");
        QDir().mkpath(Folder + QStringLiteral("$FILE"));
        QFile file(Folder + QStringLiteral("$FILE/a.jpg"));
        if (file.open(QIODevice::WriteOnly)) file.write("a");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TSetup setup;
    QFile file(setup.Folder + QStringLiteral("shopdata.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    file.close();
    (void)GetShopDataType(setup.Folder);
    TcmShopDataManager manager(setup.Root.Folder() + QStringLiteral("/Datas"), QString());
    manager.SetGoodsList(&setup.Goods);
    if (TcmShopData* order = manager.Add(setup.Folder, false)) {
        order->RepairShopDataIni();
        order->SaveShopDataIni(QString());
    }
    return 0;
}
