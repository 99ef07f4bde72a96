/*
 * Keeps pictures under a key (holder, holder pair, name or size) within a memory ceiling, in two
 * tiers. TVMIEImageList holds live TIEBitmaps and counts their bytes in FSize; above FMaxSize,
 * Swap hands the least recently used to TVMIEImageListEx, which keeps them as byte arrays and
 * writes the oldest beyond its own count to a temporary file. A request goes the other way: Bring
 * reads the picture back, the caller gets a copy, and Swap runs again. The store has no lock of
 * its own and relies on the list's FLock.
 */
#include "VMIEImageList.h"

#include "VERarFile.h"
#include "VERarFileName.h"
#include "VMException.h"
#include "VMIEBitmap.h"
#include "VMLogger.h"

#include <cstring>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

// One image of the store, held either in Data or as Length bytes at Offset in the file. Offset >=
// 0 is the sign that it lies on disk; Data is empty then.
struct TVMIEStoredImage
{
    QByteArray Data;        // while in memory
    qint64 Offset = -1;     // while on disk
    qint64 Length = 0;
    quint64 LastUse = 0;
};

namespace {

// Set on the store that the TVMIEImageList constructor makes; the one ClearImages makes starts
// with kStoreImagesInMemory.
constexpr int kListImagesInMemory = 50;
// A new store's own count of images kept in memory.
constexpr int kStoreImagesInMemory = 10;
constexpr int kMaxPrefixLength = 48;

// Milliseconds cut to 32 bits, so the value wraps to 0 after about 49.7 days; Swap therefore
// compares ticks by their signed difference. The steady clock does not jump when the system time
// is set.
quint32 CurrentTick()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The descriptor as a file-name head: letters, digits, "_" and "-" only.
QString FilePrefix(const QString& ADescripter)
{
    QString prefix;
    for (const QChar c : ADescripter) {
        if (prefix.size() >= kMaxPrefixLength) break;
        // Other characters are replaced, not dropped, so "Foto 1/2" gives VM_IMGLIST_Foto_1_2_.
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'_' || c == u'-';
        prefix.append(plain ? c : u'_');
    }
    return u"VM_IMGLIST_"_s + prefix + u'_';
}

// A stored bitmap: size, format and whether it has alpha, then the colour rows and the
// alpha rows as the planes hold them.
struct TStoredHeader
{
    // Written as raw memory, 16 bytes in the machine's own byte order. That is enough because the
    // store deletes its file when it is destroyed.
    qint32 Width;
    qint32 Height;
    qint32 Format;
    qint32 HasAlpha;
};

// Rows are copied with the padding QImage adds to reach a multiple of 4 bytes. A 10 x 2 picture in
// ie24RGB with alpha gives 16 header bytes, 2 * 40 for colour and 2 * 12 for alpha, 120 in total.
QByteArray BitmapToBytes(const TIEBitmap& ABitmap)
{
    const TStoredHeader header{ABitmap.Width(), ABitmap.Height(), static_cast<qint32>(ABitmap.PixelFormat()),
                               ABitmap.HasAlphaChannel() ? 1 : 0};
    const QImage& color = ABitmap.Canvas();
    const QImage* alpha = ABitmap.AlphaPlane();
    const qsizetype colorBytes = ABitmap.IsEmpty() ? 0 : color.sizeInBytes();
    const qsizetype alphaBytes = alpha ? alpha->sizeInBytes() : 0;
    QByteArray data;
    data.reserve(qsizetype(sizeof header) + colorBytes + alphaBytes);
    data.append(reinterpret_cast<const char*>(&header), sizeof header);
    if (colorBytes > 0) data.append(reinterpret_cast<const char*>(color.constBits()), colorBytes);
    if (alphaBytes > 0) data.append(reinterpret_cast<const char*>(alpha->constBits()), alphaBytes);
    return data;
}

// Lets Allocate lay out the planes, then checks that the data has exactly the length this layout
// needs. Throws when it has not, or when the header is cut short, so that memcpy does not read
// past the data.
std::unique_ptr<TIEBitmap> BitmapFromBytes(const QByteArray& AData)
{
    TStoredHeader header;
    if (AData.size() < qsizetype(sizeof header)) throw Exception(u"Broken image in the store"_s);
    std::memcpy(&header, AData.constData(), sizeof header);
    auto bitmap = std::make_unique<TIEBitmap>();
    bitmap->Allocate(header.Width, header.Height, static_cast<TIEPixelFormat>(header.Format));
    if (bitmap->IsEmpty()) return bitmap;
    QImage& color = bitmap->Canvas();
    const qsizetype colorBytes = color.sizeInBytes();
    // AlphaChannel creates the plane on this first call; the call below gets the same one. Calling
    // it for a picture without alpha would give the copy an opaque plane.
    const qsizetype alphaBytes = header.HasAlpha ? bitmap->AlphaChannel().sizeInBytes() : 0;
    if (AData.size() != qsizetype(sizeof header) + colorBytes + alphaBytes)
        throw Exception(u"Broken image in the store"_s);
    const char* bytes = AData.constData() + sizeof header;
    std::memcpy(color.bits(), bytes, size_t(colorBytes));
    if (alphaBytes > 0) std::memcpy(bitmap->AlphaChannel().bits(), bytes + colorBytes, size_t(alphaBytes));
    return bitmap;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVMIEImageListEx

TVMIEImageListEx::TVMIEImageListEx(const QString& ADescripter)
    : FDescripter(ADescripter), FMaxImagesInMemory(kStoreImagesInMemory)
{
}

// The regions need no Release, since the whole file goes. The name is read before the stream is
// destroyed, and the file is closed first because some systems refuse to delete an open one.
TVMIEImageListEx::~TVMIEImageListEx()
{
    FImages.clear();
    if (FFile) {
        const QString name = FFile->FileName();
        FFile->close();
        FFile.reset();
        VMDeleteFile(name);
    }
}

// Empty until the first image is written out, as WriteOut creates the file.
QString TVMIEImageListEx::FileName() const
{
    return FFile ? FFile->FileName() : QString();
}

// A negative count is taken as 0, which sends each image to the file. A lower count takes effect
// at once and can throw; a higher one does not bring images back from disk.
void TVMIEImageListEx::SetMaxImagesInMemory(int AValue)
{
    FMaxImagesInMemory = qMax(0, AValue);
    SpillToDisk();
}

// Returns a handle that the store owns, valid until Delete or the end of the store. Growing
// FImages does not move the image, as it holds unique_ptrs.
TVMIEStoredImage* TVMIEImageListEx::AddBitmap(const TIEBitmap& ABitmap)
{
    auto image = std::make_unique<TVMIEStoredImage>();
    image->Data = BitmapToBytes(ABitmap);
    TVMIEStoredImage* result = image.get();
    FImages.push_back(std::move(image));
    // Stamped before the spill, so older images go to the file first; with a count of 0 the new
    // one goes as well.
    Touch(result);
    try {
        SpillToDisk();
    } catch (...) {
        // The caller gets no handle when this throws, so the image would stay in the store
        // unreachable.
        Delete(result);
        throw;
    }
    return result;
}

// The image stays where it is: one on disk is read without moving back into memory. Exceptions end
// here, so a failed read, length check or allocation gives nullptr, as a null handle does.
std::unique_ptr<TIEBitmap> TVMIEImageListEx::GetBitmapCopy(TVMIEStoredImage* AImage)
{
    if (AImage == nullptr) return nullptr;
    try {
        const QByteArray data = AImage->Offset >= 0 ? ReadBack(AImage) : AImage->Data;
        Touch(AImage);
        return BitmapFromBytes(data);
    } catch (...) {
        return nullptr;
    }
}

// The handle is looked up by address before it is read, so one the store does not know is ignored,
// as is null.
void TVMIEImageListEx::Delete(TVMIEStoredImage* AImage)
{
    if (AImage == nullptr) return;
    const auto found = std::find_if(FImages.begin(), FImages.end(),
                                    [AImage](const std::unique_ptr<TVMIEStoredImage>& AItem) { return AItem.get() == AImage; });
    if (found == FImages.end()) return;
    if (AImage->Offset >= 0) Release(AImage->Offset, AImage->Length);
    FImages.erase(found);
}

void TVMIEImageListEx::Touch(TVMIEStoredImage* AImage)
{
    AImage->LastUse = ++FUseCounter;
}

// The least recently used images beyond the count kept in memory go to the file.
void TVMIEImageListEx::SpillToDisk()
{
    // With 12 images in memory and a count of 10, the two with the lowest LastUse are written.
    // When WriteOut throws, those already written stay on disk and the rest stay in memory.
    std::vector<TVMIEStoredImage*> inMemory;
    for (const auto& image : FImages)
        if (image->Offset < 0) inMemory.push_back(image.get());
    if (static_cast<int>(inMemory.size()) <= FMaxImagesInMemory) return;
    std::sort(inMemory.begin(), inMemory.end(),
              [](const TVMIEStoredImage* A, const TVMIEStoredImage* B) { return A->LastUse < B->LastUse; });
    const size_t excess = inMemory.size() - static_cast<size_t>(FMaxImagesInMemory);
    for (size_t i = 0; i < excess; ++i) WriteOut(inMemory[i]);
}

// Moves the image's bytes to the file. Its fields change after the write has succeeded, so a
// failure leaves the image whole in memory.
void TVMIEImageListEx::WriteOut(TVMIEStoredImage* AImage)
{
    if (!FFile) {
        // Customers' pictures: a new owner-only file that no one else can have prepared.
        FFile = VMCreateTempFileStream(FilePrefix(FDescripter), u".tmp"_s);
        if (!FFile) throw Exception(u"Cannot create the image store of %1"_s.arg(FDescripter));
        FFileEnd = 0;
        FFreeRegions.clear();
    }
    const qint64 length = AImage->Data.size();
    const qint64 offset = Allocate(length);
    // The flush empties Qt's write buffer here, so that a write error shows up before Data is
    // given up.
    if (!FFile->seek(offset) || FFile->write(AImage->Data) != length || !FFile->flush()) {
        Release(offset, length);
        throw Exception(u"Cannot write the image store of %1"_s.arg(FDescripter));
    }
    AImage->Offset = offset;
    AImage->Length = length;
    AImage->Data = QByteArray();
}

// Seeks first because reads and writes share one stream. A short read throws instead of passing on
// a cut picture.
QByteArray TVMIEImageListEx::ReadBack(const TVMIEStoredImage* AImage)
{
    if (!FFile || !FFile->seek(AImage->Offset)) throw Exception(u"Cannot read the image store"_s);
    QByteArray data = FFile->read(AImage->Length);
    if (data.size() != AImage->Length) throw Exception(u"Cannot read the image store"_s);
    return data;
}

// First fit: takes the free region with the lowest offset that is long enough and puts its rest
// back. With 100 free bytes at 0 and 50 at 300, a request for 40 gets offset 0 and leaves 60 at
// 40. Without a fit, the file grows at FFileEnd.
qint64 TVMIEImageListEx::Allocate(qint64 ALength)
{
    for (auto it = FFreeRegions.begin(); it != FFreeRegions.end(); ++it) {
        if (it->second < ALength) continue;
        // Both values are taken before erase, which invalidates the iterator.
        const qint64 offset = it->first;
        const qint64 rest = it->second - ALength;
        FFreeRegions.erase(it);
        if (rest > 0) FFreeRegions.emplace(offset + ALength, rest);
        return offset;
    }
    const qint64 offset = FFileEnd;
    FFileEnd += ALength;
    return offset;
}

// Keeps two rules: no two free regions touch, and none reaches FFileEnd. With 100 free bytes at 0
// and FFileEnd at 300, releasing 200 at 100 merges into 300 at 0; that is the tail, so FFileEnd
// and the file shrink to 0.
void TVMIEImageListEx::Release(qint64 AOffset, qint64 ALength)
{
    if (ALength <= 0) return;
    auto [it, inserted] = FFreeRegions.emplace(AOffset, ALength);
    // An offset that already starts a free region is left as it is.
    if (!inserted) return;
    const auto next = std::next(it);
    if (next != FFreeRegions.end() && it->first + it->second == next->first) {
        it->second += next->second;
        FFreeRegions.erase(next);
    }
    if (it != FFreeRegions.begin()) {
        const auto previous = std::prev(it);
        if (previous->first + previous->second == it->first) {
            previous->second += it->second;
            FFreeRegions.erase(it);
            // The tail test below must see the merged region, and the iterator to the erased one
            // is no longer valid.
            it = previous;
        }
    }
    // A free tail gives its space back to the file system.
    if (it->first + it->second == FFileEnd) {
        FFileEnd = it->first;
        FFreeRegions.erase(it);
        if (FFile) FFile->resize(FFileEnd);
    }
}

// ---------------------------------------------------------------------------------------------
// TVMIEImageItem

TVMIEImageItem::TVMIEImageItem() = default;
// Destroying IEBitmap needs the complete TIEBitmap type, which is included here.
TVMIEImageItem::~TVMIEImageItem() = default;

// ---------------------------------------------------------------------------------------------
// TVMIEImageList

struct TVMIEImageList::TKey
{
    // Selects which of the fields below Matches compares; the others keep their defaults.
    TVMIEImageListMode Mode = TVMIEImageListMode::modeHolder;
    // Holders are compared as addresses and not read through. An entry outlives its holder unless
    // it is deleted, and a new object at the same address would then find the old picture.
    const void* Holder = nullptr;
    const void* SubHolder = nullptr;
    QString Name;
    int Width = 0;
    int Height = 0;

    static TKey Holder1(const void* AHolder)
    {
        TKey key;
        key.Mode = TVMIEImageListMode::modeHolder;
        key.Holder = AHolder;
        return key;
    }
    static TKey WHolder(const void* AHolder, const void* ASubHolder)
    {
        TKey key;
        key.Mode = TVMIEImageListMode::modeWHolder;
        key.Holder = AHolder;
        key.SubHolder = ASubHolder;
        return key;
    }
    static TKey Named(const QString& AName)
    {
        TKey key;
        key.Mode = TVMIEImageListMode::modeName;
        key.Name = AName;
        return key;
    }
    static TKey Sized(int AWidth, int AHeight)
    {
        TKey key;
        key.Mode = TVMIEImageListMode::modeSize;
        key.Width = AWidth;
        key.Height = AHeight;
        return key;
    }

    // Goes by the key's own mode. The entry points check it against FMode first, so a list is
    // searched by the same fields its entries were filled with.
    bool Matches(const TVMIEImageItem& AItem) const
    {
        switch (Mode) {
        case TVMIEImageListMode::modeHolder: return AItem.Holder == Holder;
        case TVMIEImageListMode::modeWHolder: return AItem.Holder == Holder && AItem.SubHolder == SubHolder;
        case TVMIEImageListMode::modeName: return AItem.Name == Name;
        case TVMIEImageListMode::modeSize: return AItem.Width == Width && AItem.Height == Height;
        }
        return false;
    }
};

using TKeyMode = TVMIEImageListMode;

TVMIEImageList::TVMIEImageList(const QString& ADescripter, TVMIEImageListMode AMode)
    : FDescripter(ADescripter), FMode(AMode), FImageList(std::make_unique<TVMIEImageListEx>(ADescripter))
{
    FImageList->SetMaxImagesInMemory(kListImagesInMemory);
}

// Destroys the store that holds the swap file, which deletes that file; the empty store put in its
// place goes with the members.
TVMIEImageList::~TVMIEImageList()
{
    ClearImages();
}

int TVMIEImageList::MaxImagesInMemory() const
{
    // The store itself is replaced by ClearImages.
    QMutexLocker lock(&FLock);
    return FImageList->MaxImagesInMemory();
}

// A lower count makes the store write images out at once, so this can throw.
void TVMIEImageList::SetMaxImagesInMemory(int AValue)
{
    QMutexLocker lock(&FLock);
    FImageList->SetMaxImagesInMemory(AValue);
}

QString TVMIEImageList::SwapFileName() const
{
    QMutexLocker lock(&FLock);
    return FImageList->FileName();
}

// The unit FSize counts in: colour rows as the format packs them, without alpha. A 100 x 100
// picture in ie24RGB counts 300 * 100 = 30000 bytes, though its plane takes 40000. Adding and
// subtracting must both use it, or FSize drifts.
qint64 TVMIEImageList::BitmapSize(const TIEBitmap& ABitmap)
{
    return ABitmap.ByteSize();
}

// --- keyed entry points

bool TVMIEImageList::SetImage(const void* AHolder, const TIEBitmap* ABitmap)
{
    // A call that does not fit the list's mode fails without touching the list; the other entry
    // points do the same. A null ABitmap is passed on: Store takes it as a request to delete and
    // returns true.
    if (FMode != TKeyMode::modeHolder || AHolder == nullptr) return false;
    return Store(TKey::Holder1(AHolder), ABitmap);
}

bool TVMIEImageList::SetImage(const void* AHolder, const void* ASubHolder, const TIEBitmap* ABitmap)
{
    if (FMode != TKeyMode::modeWHolder || AHolder == nullptr || ASubHolder == nullptr) return false;
    return Store(TKey::WHolder(AHolder, ASubHolder), ABitmap);
}

// Unlike a null holder, an empty name is accepted as a key.
bool TVMIEImageList::SetImage(const QString& AName, const TIEBitmap* ABitmap)
{
    if (FMode != TKeyMode::modeName) return false;
    return Store(TKey::Named(AName), ABitmap);
}

// The key comes from the picture itself, so a second one of 640 x 480 replaces the first. A null
// picture has no size to delete by and is refused.
bool TVMIEImageList::SetImage(const TIEBitmap* ABitmap)
{
    if (FMode != TKeyMode::modeSize || ABitmap == nullptr || ABitmap->IsEmpty()) return false;
    return Store(TKey::Sized(ABitmap->Width(), ABitmap->Height()), ABitmap);
}

// The result belongs to the caller, and changing it does not touch the list's picture. A wrong
// mode, an unknown key and a failed read all give nullptr.
std::unique_ptr<TIEBitmap> TVMIEImageList::GetImageCopy(const void* AHolder)
{
    if (FMode != TKeyMode::modeHolder || AHolder == nullptr) return nullptr;
    return Copy(TKey::Holder1(AHolder));
}

std::unique_ptr<TIEBitmap> TVMIEImageList::GetImageCopy(const void* AHolder, const void* ASubHolder)
{
    if (FMode != TKeyMode::modeWHolder || AHolder == nullptr || ASubHolder == nullptr) return nullptr;
    return Copy(TKey::WHolder(AHolder, ASubHolder));
}

std::unique_ptr<TIEBitmap> TVMIEImageList::GetImageCopy(const QString& AName)
{
    if (FMode != TKeyMode::modeName) return nullptr;
    return Copy(TKey::Named(AName));
}

std::unique_ptr<TIEBitmap> TVMIEImageList::GetImageCopy(int AWidth, int AHeight)
{
    if (FMode != TKeyMode::modeSize) return nullptr;
    return Copy(TKey::Sized(AWidth, AHeight));
}

bool TVMIEImageList::GetImageCopy(const void* AHolder, TIEBitmap* ABitmap)
{
    if (FMode != TKeyMode::modeHolder || AHolder == nullptr) return false;
    return CopyInto(TKey::Holder1(AHolder), ABitmap);
}

bool TVMIEImageList::GetImageCopy(const void* AHolder, const void* ASubHolder, TIEBitmap* ABitmap)
{
    if (FMode != TKeyMode::modeWHolder || AHolder == nullptr || ASubHolder == nullptr) return false;
    return CopyInto(TKey::WHolder(AHolder, ASubHolder), ABitmap);
}

bool TVMIEImageList::GetImageCopy(const QString& AName, TIEBitmap* ABitmap)
{
    if (FMode != TKeyMode::modeName) return false;
    return CopyInto(TKey::Named(AName), ABitmap);
}

bool TVMIEImageList::GetImageCopy(int AWidth, int AHeight, TIEBitmap* ABitmap)
{
    if (FMode != TKeyMode::modeSize) return false;
    return CopyInto(TKey::Sized(AWidth, AHeight), ABitmap);
}

void TVMIEImageList::DeleteImage(const void* AHolder)
{
    if (FMode != TKeyMode::modeHolder || AHolder == nullptr) return;
    Delete(TKey::Holder1(AHolder));
}

void TVMIEImageList::DeleteImage(const void* AHolder, const void* ASubHolder)
{
    if (FMode != TKeyMode::modeWHolder || AHolder == nullptr || ASubHolder == nullptr) return;
    Delete(TKey::WHolder(AHolder, ASubHolder));
}

void TVMIEImageList::DeleteImage(const QString& AName)
{
    if (FMode != TKeyMode::modeName) return;
    Delete(TKey::Named(AName));
}

void TVMIEImageList::DeleteImage(int AWidth, int AHeight)
{
    if (FMode != TKeyMode::modeSize) return;
    Delete(TKey::Sized(AWidth, AHeight));
}

// Tells whether there is an entry without stamping it or reading it back, so a swapped-out picture
// stays in the store and keeps its age.
bool TVMIEImageList::Find(const void* AHolder)
{
    if (FMode != TKeyMode::modeHolder || AHolder == nullptr) return false;
    return Contains(TKey::Holder1(AHolder));
}

bool TVMIEImageList::Find(const void* AHolder, const void* ASubHolder)
{
    if (FMode != TKeyMode::modeWHolder || AHolder == nullptr || ASubHolder == nullptr) return false;
    return Contains(TKey::WHolder(AHolder, ASubHolder));
}

bool TVMIEImageList::Find(const QString& AName)
{
    if (FMode != TKeyMode::modeName) return false;
    return Contains(TKey::Named(AName));
}

bool TVMIEImageList::Find(int AWidth, int AHeight)
{
    if (FMode != TKeyMode::modeSize) return false;
    return Contains(TKey::Sized(AWidth, AHeight));
}

// --- shared work

TVMIEImageItem* TVMIEImageList::FindItem(const TKey& AKey) const
{
    // The caller holds FLock. The pointer survives the sorting in Swap, which moves the
    // unique_ptrs and not the items, but not the erasing of its entry.
    for (const auto& item : FList)
        if (AKey.Matches(*item)) return item.get();
    return nullptr;
}

// The tick orders accesses by time; the counter settles those within the same millisecond.
void TVMIEImageList::Stamp(TVMIEImageItem& AItem)
{
    AItem.LastAccess = CurrentTick();
    AItem.AccessOrder = ++FAccessCounter;
}

// Reads and writes FSize in two steps, so the caller must hold FLock.
void TVMIEImageList::SubtractSize(qint64 ABytes)
{
    FSize = qMax<qint64>(0, FSize.load() - ABytes);
}

bool TVMIEImageList::Store(const TKey& AKey, const TIEBitmap* ABitmap)
{
    if (ABitmap == nullptr) {
        if (FMode == TKeyMode::modeSize) return false;
        // Delete takes FLock itself, so this comes before the lock below.
        Delete(AKey);
        return true;
    }
    QMutexLocker lock(&FLock);
    TVMIEImageItem* item = FindItem(AKey);
    try {
        if (item == nullptr) {
            auto entry = std::make_unique<TVMIEImageItem>();
            entry->Holder = AKey.Holder;
            entry->SubHolder = AKey.SubHolder;
            entry->Name = AKey.Name;
            entry->Width = AKey.Width;
            entry->Height = AKey.Height;
            item = entry.get();
            FList.push_back(std::move(entry));
        }
        Stamp(*item);
        if (item->IEBitmap) {
            // Taken before Assign overwrites the bitmap. Going from 30000 to 12000 bytes adds
            // -18000 to FSize.
            const qint64 oldSize = BitmapSize(*item->IEBitmap);
            item->IEBitmap->Assign(*ABitmap);
            FSize += BitmapSize(*item->IEBitmap) - oldSize;
        } else {
            // Serves a new entry and one whose picture is swapped out; the old picture is not read
            // back, as it is being replaced.
            auto copy = std::make_unique<TIEBitmap>(*ABitmap);
            FSize += BitmapSize(*copy);
            item->IEBitmap = std::move(copy);
        }
        // The store still holds the previous picture, which the new one has just replaced.
        if (item->Pointer != nullptr) {
            try {
                FImageList->Delete(item->Pointer);
            } catch (...) {
            }
            item->Pointer = nullptr;
        }
        // The new picture has the latest stamp and so goes to the store last, but it does go when
        // it alone exceeds FMaxSize. A throw from here also ends in the catch below.
        Swap();
        return true;
    } catch (...) {
        // The entry is given up, with what it held.
        const auto found = std::find_if(FList.begin(), FList.end(),
                                        [item](const std::unique_ptr<TVMIEImageItem>& AEntry) { return AEntry.get() == item; });
        // The search compares addresses without reading item, because the new entry is already
        // destroyed when push_back throws.
        if (found != FList.end() && item != nullptr) {
            if (item->IEBitmap) SubtractSize(BitmapSize(*item->IEBitmap));
            try {
                FImageList->Delete(item->Pointer);
            } catch (...) {
            }
            FList.erase(found);
        }
        VMLog(QString(), u"TVMIEImageList: SetImage Error"_s, TVMLogType::ltExclamation);
        return false;
    }
}

// The key's entry with its bitmap in memory, stamped as just used; nullptr when there is none.
TVMIEImageItem* TVMIEImageList::Bring(const TKey& AKey)
{
    // The caller holds FLock and must use the bitmap before it calls Swap. An entry with neither
    // bitmap nor store handle counts as none. When the store cannot give the picture back this
    // throws, and the entry keeps its handle.
    TVMIEImageItem* item = FindItem(AKey);
    if (item == nullptr || (!item->IEBitmap && item->Pointer == nullptr)) return nullptr;
    Stamp(*item);
    if (!item->IEBitmap) {
        std::unique_ptr<TIEBitmap> back = FImageList->GetBitmapCopy(item->Pointer);
        if (!back) throw Exception(u"Cannot read the image store"_s);
        FSize += BitmapSize(*back);
        item->IEBitmap = std::move(back);
        // Removed once the bitmap is in place, so the picture is not held twice and its file space
        // can be reused.
        FImageList->Delete(item->Pointer);
        item->Pointer = nullptr;
    }
    return item;
}

std::unique_ptr<TIEBitmap> TVMIEImageList::Copy(const TKey& AKey)
{
    QMutexLocker lock(&FLock);
    try {
        TVMIEImageItem* item = Bring(AKey);
        if (item == nullptr) return nullptr;
        // Copied before Swap, which may send this very item out and reset IEBitmap. The copy is
        // cheap, as QImage shares the pixels until one side writes.
        auto result = std::make_unique<TIEBitmap>(*item->IEBitmap);
        // Bringing a picture back may have lifted FSize above the ceiling.
        Swap();
        return result;
    } catch (...) {
        return nullptr;
    }
}

bool TVMIEImageList::CopyInto(const TKey& AKey, TIEBitmap* ABitmap)
{
    if (ABitmap == nullptr) return false;
    QMutexLocker lock(&FLock);
    try {
        TVMIEImageItem* item = Bring(AKey);
        if (item == nullptr) return false;
        // Must come before Swap for the same reason as in Copy.
        ABitmap->Assign(*item->IEBitmap);
        Swap();
        return true;
    } catch (...) {
        return false;
    }
}

void TVMIEImageList::Delete(const TKey& AKey)
{
    QMutexLocker lock(&FLock);
    // Runs backwards, so erasing entry i does not shift those still to be visited.
    for (size_t i = FList.size(); i-- > 0;) {
        TVMIEImageItem& item = *FList[i];
        if (!AKey.Matches(item)) continue;
        try {
            FImageList->Delete(item.Pointer);
        } catch (...) {
        }
        if (item.IEBitmap) SubtractSize(BitmapSize(*item.IEBitmap));
        FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool TVMIEImageList::Contains(const TKey& AKey)
{
    QMutexLocker lock(&FLock);
    return FindItem(AKey) != nullptr;
}

void TVMIEImageList::ClearImages()
{
    QMutexLocker lock(&FLock);
    for (const auto& item : FList) {
        try {
            FImageList->Delete(item->Pointer);
        } catch (...) {
        }
    }
    FList.clear();
    // A fresh store: its own count of images in memory applies again.
    FImageList.reset();
    // The old store is destroyed first, and its swap file with it; the new one has no file until
    // it first writes an image out.
    FImageList = std::make_unique<TVMIEImageListEx>(FDescripter);
    FSize = 0;
}

// Least recently used bitmaps go to the store until the memory ceiling holds.
void TVMIEImageList::Swap()
{
    // The caller holds FLock. Exactly FMaxSize is still allowed: with a ceiling of 100 and three
    // pictures of 40, the oldest goes and 80 remain.
    if (!FAllowSwap || FSize <= FMaxSize) return;
    std::stable_sort(FList.begin(), FList.end(),
                     [](const std::unique_ptr<TVMIEImageItem>& A, const std::unique_ptr<TVMIEImageItem>& B) {
                         // The unsigned difference read as signed stays right across the wrap:
                         // 4294967290 - 5 gives -11, so A is the older one. This holds while two
                         // stamps lie less than 2^31 ms, about 24.8 days, apart.
                         const qint32 difference = static_cast<qint32>(A->LastAccess - B->LastAccess);
                         if (difference != 0) return difference < 0;
                         return A->AccessOrder < B->AccessOrder;
                     });
    for (const auto& item : FList) {
        if (!item->IEBitmap) continue;
        if (item->Pointer != nullptr) {
            FImageList->Delete(item->Pointer);
            item->Pointer = nullptr;
        }
        const qint64 bytes = BitmapSize(*item->IEBitmap);
        // Comes before the bitmap is dropped: if it throws, the item keeps its bitmap and FSize
        // still counts it. Afterwards the bytes leave FSize even while the store has them in
        // memory, where its image count is the limit.
        item->Pointer = FImageList->AddBitmap(*item->IEBitmap);
        SubtractSize(bytes);
        item->IEBitmap.reset();
        if (FSize <= FMaxSize) break;
    }
}
