#pragma once
// What the station registry needs of the goods catalogue: the goods' codes, whether a goods
// is a share goods, its default prices, and the reader and writer of the per-goods
// "[:GoodsProperties]" section. The catalogue implements the two views below over its own
// goods and list; the registry only refers to them.

#include <QString>
#include <QtGlobal>

class TVMIniFile;
class TVMProperties;

// A goods' default price setting: the base price and five bands.
struct TcmKioskGoodsPrice
{
    qint32 BasePrice = 0;
    qint32 Price1 = 0, Price2 = 0, Price3 = 0, Price4 = 0, Price5 = 0;
    qint32 Limit1 = 0, Limit2 = 0, Limit3 = 0, Limit4 = 0, Limit5 = 0;
};

class TcmKioskGoods
{
public:
    virtual ~TcmKioskGoods() = default;
    // Goods type, "-" and goods id ("PRA-001").
    virtual QString GoodsCode() const = 0;
    // A goods of the share kind.
    virtual bool IsShareGoods() const = 0;
    virtual TcmKioskGoodsPrice DefaultPrice() const = 0;
};

class TcmKioskGoodsList
{
public:
    virtual ~TcmKioskGoodsList() = default;
    virtual int Count() const = 0;
    // In list order; never nullptr for an index below Count.
    virtual const TcmKioskGoods* Items(int AIndex) const = 0;
};

// Clears AProps and fills it from "[:GoodsProperties]" of AIni, each key typed by its name;
// false when either is missing.
bool VMKioskLoadGoodsProperties(TVMIniFile* AIni, TVMProperties* AProps);
// Writes every property of AProps into ASection ("[:GoodsProperties]" when empty) under
// APrefix + its key, typed by its kind; false when either is missing.
bool VMKioskSaveGoodsProperties(TVMIniFile* AIni, const TVMProperties* AProps, const QString& ASection = QString(),
                                const QString& APrefix = QString());
