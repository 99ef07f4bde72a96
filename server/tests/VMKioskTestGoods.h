#pragma once
// Test helper: a goods list of plain goods for the station registry.

#include "VMGoods.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>

// A real goods list whose goods are built in code: a print goods, or a share goods, of the
// given code and default prices.
class TTestGoodsList final : public TcmGoodsList
{
public:
    const TcmGoods* Add(const QString& ACode, bool AShare = false, const TcmGoodsPriceSetting& APrice = {})
    {
        TcmGoods* goods = Append();
        goods->GoodsType = ACode.section(u'-', 0, 0);
        goods->GoodsId = ACode.section(u'-', 1);
        goods->GoodsSystemType = AShare ? TcmGoodsSystemType::gstShare : TcmGoodsSystemType::gstPrint;
        goods->DefaultPrice = APrice;
        goods->PriceSetting = APrice;
        return goods;
    }
};

// The station fixtures live in server/tests/data/kiosk.
inline QString VMKioskTestData(const QString& AName)
{
    return QStringLiteral(ORDAVINE_TEST_DATA_DIR "/kiosk/") + AName;
}

inline QByteArray VMKioskReadFile(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// The permission bits of a file, -1 when it cannot be examined.
inline int VMKioskFileMode(const QString& APath)
{
    struct stat info {};
    if (::stat(QFile::encodeName(APath).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}
