#pragma once
// Keyed store of bitmap copies with a memory ceiling: the least recently used bitmaps move
// into a swap store (a few kept in memory, the rest in a private file in the temporary
// folder) and come back when they are read. Every public operation takes the list's lock.

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class TIEBitmap;
class TVMFileStream;

enum class TVMIEImageListMode { modeHolder, modeWHolder, modeName, modeSize };

// One image in the swap store; opaque to the list.
struct TVMIEStoredImage;

// The swap store. Images stay in memory up to MaxImagesInMemory (the most recently used
// ones); the others are written to the store's file, made on first use in the user's
// temporary folder (new, owner-only, never through an existing link) and deleted with the
// store. Not locked: its list locks it.
class TVMIEImageListEx
{
public:
    explicit TVMIEImageListEx(const QString& ADescripter);
    ~TVMIEImageListEx();
    TVMIEImageListEx(const TVMIEImageListEx&) = delete;
    TVMIEImageListEx& operator=(const TVMIEImageListEx&) = delete;

    // A stored copy of ABitmap; raises when it cannot be stored.
    TVMIEStoredImage* AddBitmap(const TIEBitmap& ABitmap);
    // A new bitmap copied from the stored image; nullptr for nullptr or when it cannot be read.
    std::unique_ptr<TIEBitmap> GetBitmapCopy(TVMIEStoredImage* AImage);
    // Frees the stored image; nothing for nullptr.
    void Delete(TVMIEStoredImage* AImage);

    int MaxImagesInMemory() const { return FMaxImagesInMemory; }
    void SetMaxImagesInMemory(int AValue);
    int ImageCount() const { return static_cast<int>(FImages.size()); }
    // The store's file; empty before the first image went to disk.
    QString FileName() const;

private:
    void Touch(TVMIEStoredImage* AImage);
    void SpillToDisk();
    void WriteOut(TVMIEStoredImage* AImage);
    QByteArray ReadBack(const TVMIEStoredImage* AImage);
    qint64 Allocate(qint64 ALength);
    void Release(qint64 AOffset, qint64 ALength);

    QString FDescripter;
    int FMaxImagesInMemory;
    quint64 FUseCounter = 0;
    std::vector<std::unique_ptr<TVMIEStoredImage>> FImages;
    std::unique_ptr<TVMFileStream> FFile;
    qint64 FFileEnd = 0;
    std::map<qint64, qint64> FFreeRegions;  // offset -> length, merged
};

class TVMIEImageItem
{
public:
    const void* Holder = nullptr;
    const void* SubHolder = nullptr;
    QString Name;
    int Width = 0;
    int Height = 0;
    quint32 LastAccess = 0;  // millisecond tick of the last store or read
    quint64 AccessOrder = 0; // orders accesses within one tick
    std::unique_ptr<TIEBitmap> IEBitmap;  // in memory, or
    TVMIEStoredImage* Pointer = nullptr;  // in the swap store

    TVMIEImageItem();
    ~TVMIEImageItem();
};

class TVMIEImageList
{
public:
    TVMIEImageList(const QString& ADescripter, TVMIEImageListMode AMode);
    ~TVMIEImageList();
    TVMIEImageList(const TVMIEImageList&) = delete;
    TVMIEImageList& operator=(const TVMIEImageList&) = delete;

    // A copy of ABitmap under the key. A null bitmap deletes the key's entry (true), except
    // in modeSize (false). False in another mode than the overload's and for a null key.
    bool SetImage(const void* AHolder, const TIEBitmap* ABitmap);
    bool SetImage(const void* AHolder, const void* ASubHolder, const TIEBitmap* ABitmap);
    bool SetImage(const QString& AName, const TIEBitmap* ABitmap);
    bool SetImage(const TIEBitmap* ABitmap);

    // A new copy of the key's bitmap, or nullptr.
    std::unique_ptr<TIEBitmap> GetImageCopy(const void* AHolder);
    std::unique_ptr<TIEBitmap> GetImageCopy(const void* AHolder, const void* ASubHolder);
    std::unique_ptr<TIEBitmap> GetImageCopy(const QString& AName);
    std::unique_ptr<TIEBitmap> GetImageCopy(int AWidth, int AHeight);
    // The key's bitmap copied into ABitmap.
    bool GetImageCopy(const void* AHolder, TIEBitmap* ABitmap);
    bool GetImageCopy(const void* AHolder, const void* ASubHolder, TIEBitmap* ABitmap);
    bool GetImageCopy(const QString& AName, TIEBitmap* ABitmap);
    bool GetImageCopy(int AWidth, int AHeight, TIEBitmap* ABitmap);

    void DeleteImage(const void* AHolder);
    void DeleteImage(const void* AHolder, const void* ASubHolder);
    void DeleteImage(const QString& AName);
    void DeleteImage(int AWidth, int AHeight);
    void ClearImages();

    bool Find(const void* AHolder);
    bool Find(const void* AHolder, const void* ASubHolder);
    bool Find(const QString& AName);
    bool Find(int AWidth, int AHeight);

    TVMIEImageListMode Mode() const { return FMode; }
    const QString& Descripter() const { return FDescripter; }
    // The properties read and write without the lock.
    bool AllowSwap() const { return FAllowSwap; }
    void SetAllowSwap(bool AValue) { FAllowSwap = AValue; }
    // Bytes of the bitmaps now in memory (colour rows, 32-bit aligned, times height).
    qint64 Size() const { return FSize; }
    qint64 MaxSize() const { return FMaxSize; }
    void SetMaxSize(qint64 AValue) { FMaxSize = AValue; }
    // The store's count; ClearImages makes a new store with its own default.
    int MaxImagesInMemory() const;
    void SetMaxImagesInMemory(int AValue);

    // The swap store's file; empty while nothing went to disk.
    QString SwapFileName() const;
    // Bytes that a bitmap counts for.
    static qint64 BitmapSize(const TIEBitmap& ABitmap);

private:
    struct TKey;
    bool Store(const TKey& AKey, const TIEBitmap* ABitmap);
    std::unique_ptr<TIEBitmap> Copy(const TKey& AKey);
    bool CopyInto(const TKey& AKey, TIEBitmap* ABitmap);
    void Delete(const TKey& AKey);
    bool Contains(const TKey& AKey);
    TVMIEImageItem* FindItem(const TKey& AKey) const;
    TVMIEImageItem* Bring(const TKey& AKey);
    void Stamp(TVMIEImageItem& AItem);
    void Swap();
    void SubtractSize(qint64 ABytes);

    // Lock first, store last: members are destroyed in reverse order.
    mutable QRecursiveMutex FLock;
    QString FDescripter;
    TVMIEImageListMode FMode;
    std::atomic<bool> FAllowSwap = true;
    std::atomic<qint64> FSize = 0;
    std::atomic<qint64> FMaxSize = 10485760;
    quint64 FAccessCounter = 0;
    std::vector<std::unique_ptr<TVMIEImageItem>> FList;
    std::unique_ptr<TVMIEImageListEx> FImageList;
};
