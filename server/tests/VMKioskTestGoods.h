#pragma once
// Test helper: a goods list of plain goods for the station registry.

#include "VMKioskGoods.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <memory>
#include <vector>

#include <sys/stat.h>

class TTestGoods final : public TcmKioskGoods
{
public:
    TTestGoods(const QString& ACode, bool AShare, const TcmKioskGoodsPrice& APrice)
        : FCode(ACode), FShare(AShare), FPrice(APrice)
    {
    }
    QString GoodsCode() const override { return FCode; }
    bool IsShareGoods() const override { return FShare; }
    TcmKioskGoodsPrice DefaultPrice() const override { return FPrice; }

private:
    QString FCode;
    bool FShare;
    TcmKioskGoodsPrice FPrice;
};

class TTestGoodsList final : public TcmKioskGoodsList
{
public:
    const TTestGoods* Add(const QString& ACode, bool AShare = false, const TcmKioskGoodsPrice& APrice = {})
    {
        FItems.push_back(std::make_unique<TTestGoods>(ACode, AShare, APrice));
        return FItems.back().get();
    }
    int Count() const override { return int(FItems.size()); }
    const TcmKioskGoods* Items(int AIndex) const override { return FItems.at(size_t(AIndex)).get(); }

private:
    std::vector<std::unique_ptr<TTestGoods>> FItems;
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
