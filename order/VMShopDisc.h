#pragma once
// The three lists an order owns: its discs (the split of a disc goods' files), its disc
// images and its export records. Each list owns its items; items keep a back-reference to
// their list.

#include "VMFiles.h"
#include "VMProperties.h"

#include <QString>

#include <memory>
#include <vector>

class TcmGoods;
class TcmShopData;
class TcmShopDataDiscs;
class TcmShopDataDiscImages;
class TcmShopDataExportedInfos;
enum class TcmGoodsDiscType;

class TcmShopDataDisc
{
public:
    explicit TcmShopDataDisc(TcmShopDataDiscs* AOwner) : FOwner(AOwner) {}
    TcmShopDataDisc(const TcmShopDataDisc&) = delete;
    TcmShopDataDisc& operator=(const TcmShopDataDisc&) = delete;

    QString DiscLabel;
    TVMFilesEx Items;  // copies of the entries placed on the disc
    qint64 FreeSize = 0;
    qint64 OriginFreeSize = 0;
    QString Path;
    double Duration = 0;  // seconds of movie placed
    QString LaboId, PhotoId, PhotosUri;

    TcmShopDataDiscs* Owner() const { return FOwner; }
    qint64 TotalSize() const { return Items.GetTotalSize(); }
    int TotalNum() const { return Items.Count(); }
    int ItemIndex() const;
    // Numbers the disc's group codes 0, 1, ... in the order of their old values.
    void FixGroupCode();
    // Each entry takes the bag of the entry of AFilesEx with the same path.
    void CopyPropsFromFiles(const TVMFilesEx& AFilesEx);

private:
    TcmShopDataDiscs* FOwner;
};

class TcmShopDataDiscs
{
public:
    TcmShopDataDiscs();
    ~TcmShopDataDiscs();
    TcmShopDataDiscs(const TcmShopDataDiscs&) = delete;
    TcmShopDataDiscs& operator=(const TcmShopDataDiscs&) = delete;

    TcmGoodsDiscType DiscType;
    TcmGoods* Goods = nullptr;  // not owned
    QString DVDVideoMaterialDir;

    int Count() const { return int(FItems.size()); }
    TcmShopDataDisc* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    TcmShopDataDisc* Add(qint64 AFreeSize, qint64 AOriginFreeSize);
    void DeleteItem(int AIndex);
    void Clear();
    void AllFixGroupCode();
    void CopyPropsFromFiles(const TVMFilesEx& AFilesEx);

private:
    std::vector<std::unique_ptr<TcmShopDataDisc>> FItems;
};

class TcmShopDataDiscImage
{
public:
    explicit TcmShopDataDiscImage(TcmShopDataDiscImages* AOwner) : FOwner(AOwner) {}
    TcmShopDataDiscImage(const TcmShopDataDiscImage&) = delete;
    TcmShopDataDiscImage& operator=(const TcmShopDataDiscImage&) = delete;

    TcmGoodsDiscType DiscType{};
    TcmGoods* Goods = nullptr;
    TcmGoods* ParentGoods = nullptr;
    QString DiscLabel;
    QString ImageFile;     // absolute
    QString ImageFileRel;  // relative to the order's root
    QString OriginalDir;
    qint32 DiscNo = 0;
    qint32 MaxDiscNo = 0;
    TVMProperties Props;

    TcmShopDataDiscImages* Owner() const { return FOwner; }
    int ItemIndex() const;

private:
    friend class TcmShopDataDiscImages;
    TcmShopDataDiscImages* FOwner;
};

class TcmShopDataDiscImages
{
public:
    explicit TcmShopDataDiscImages(TcmShopData* AOwner) : FOwner(AOwner) {}
    TcmShopDataDiscImages(const TcmShopDataDiscImages&) = delete;
    TcmShopDataDiscImages& operator=(const TcmShopDataDiscImages&) = delete;

    TcmShopData* Owner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    TcmShopDataDiscImage* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    // Updates the record of the same type, goods, parent and disc number, else appends one.
    TcmShopDataDiscImage* Add(TcmGoodsDiscType ADiscType, TcmGoods* AGoods, TcmGoods* AParentGoods,
                              const QString& ADiscLabel, const QString& AImageFile, const QString& AImageFileRel,
                              const QString& AOriginalDir, qint32 ADiscNo, qint32 AMaxDiscNo);
    TcmShopDataDiscImage* FindItem(TcmGoodsDiscType ADiscType, const TcmGoods* AGoods, const TcmGoods* AParentGoods,
                                   qint32 ADiscNo) const;
    void DeleteItem(int AIndex);
    void Clear();

private:
    TcmShopData* FOwner;
    std::vector<std::unique_ptr<TcmShopDataDiscImage>> FItems;
};

class TcmShopDataExportedInfo
{
public:
    explicit TcmShopDataExportedInfo(TcmShopDataExportedInfos* AOwner) : FOwner(AOwner) {}
    TcmShopDataExportedInfo(const TcmShopDataExportedInfo&) = delete;
    TcmShopDataExportedInfo& operator=(const TcmShopDataExportedInfo&) = delete;

    QString Key;
    TcmGoods* Goods = nullptr;
    TcmGoods* ParentGoods = nullptr;
    QString OriginalDir;  // with its trailing delimiter; "files.ini" and "MISC/" follow directly
    QString Suffix;
    bool IsFree = false;
    TVMFilesEx Files;
    TVMProperties Props;

    TcmShopDataExportedInfos* Owner() const { return FOwner; }
    int ItemIndex() const;
    // Reads the export's files.ini into Files; false without the file.
    bool LoadFiles();
    bool IsPrintExport() const;
    bool IsDiscExport() const;

private:
    friend class TcmShopDataExportedInfos;
    TcmShopDataExportedInfos* FOwner;
};

class TcmShopDataExportedInfos
{
public:
    explicit TcmShopDataExportedInfos(TcmShopData* AOwner) : FOwner(AOwner) {}
    TcmShopDataExportedInfos(const TcmShopDataExportedInfos&) = delete;
    TcmShopDataExportedInfos& operator=(const TcmShopDataExportedInfos&) = delete;

    TcmShopData* Owner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    TcmShopDataExportedInfo* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    // The record of the same goods and folder, or a new one; an empty AKey draws a new key.
    TcmShopDataExportedInfo* Add(TcmGoods* AGoods, TcmGoods* AParentGoods, const QString& AOriginalDir, bool AIsFree,
                                 const QString& AKey, const QString& ASuffix);
    TcmShopDataExportedInfo* FindItem(const TcmGoods* AGoods, const TcmGoods* AParentGoods) const;
    TcmShopDataExportedInfo* FindItem(const TcmGoods* AGoods, const QString& AOriginalDir) const;
    TcmShopDataExportedInfo* FindItem(const QString& AKey) const;
    // 32 characters of the random table that no record uses.
    QString GetNewKey() const;
    bool HasPrintExport() const;
    bool HasDiscExport() const;
    void LoadAllFiles();
    void DeleteItem(int AIndex);
    void Clear();

private:
    TcmShopData* FOwner;
    std::vector<std::unique_ptr<TcmShopDataExportedInfo>> FItems;
};
