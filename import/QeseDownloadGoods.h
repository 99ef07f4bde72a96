#pragma once
// SEC_DOWNLOAD_GOODS: a worker brings the current goods' data archives up to date. The goods'
// archives are the keys of [Hash] in "<Goods>goodshash.ini" (value: the archive's SHA-1);
// missing and mismatching ones are fetched from "<server root>updater/<name>" into
// Dirs.GoodsArchive and checked, then every archive of the goods is unpacked into the goods
// folder. A custom-print design's assist image that the catalog holds gets its new size.

#include "QeSocketEventThread.h"

#include <QString>

class TcmGoods;
enum class TcmGoodsRequestData;

class TqeDownloadGoods : public TqeSocketEventThread
{
public:
    // The request data and the goods' facts are read here, on the main thread.
    TqeDownloadGoods(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeDownloadGoods() override;

protected:
    void DoExecute() override;

private:
    void DoHTTPProgress(qint64 ANow, qint64 AMax);

    TcmGoodsRequestData FGoodsRequestData;
    TcmGoods* FTargetGoods = nullptr;  // not owned
    QString FGoodsCode;
    QString FGoodsDir;
    QString FServerURLRoot;
    qint64 FLastProgress = -1;  // the position last forwarded to the page
};

void DownloadGoods(TqecrKernel* ACore, const QString& AID);
