// Item research: reading an item's parameters once and deciding whether it is broken.
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMException.h"
#include "VMIEBitmap.h"

#include "VMLogger.h"
#include "VMMedia.h"
#include "VMMediaData.h"

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"TVMCatalog.LoadParams"_s;

// The file researched; a work copy also names the customer's file it was made from.
QString FileOf(const TcaItem* AItem)
{
    const QString path = AItem->FilePath();
    const QString& source = AItem->StoredFilePath();
    return path == source ? path : path + u" (from "_s + source + u')';
}

void Log(const QString& AHead, const TcaItem* AItem)
{
    VMLog(kSection, AHead + FileOf(AItem), TVMLogType::ltExclamation);
}

void Log(const QString& AHead, const TcaItem* AItem, const QString& AValue)
{
    VMLog(kSection, AHead + FileOf(AItem) + u" -> "_s + AValue, TVMLogType::ltExclamation);
}

QString Flag(bool AValue)
{
    return AValue ? u"1"_s : u"0"_s;
}

}  // namespace

bool TVMCatalog::LoadCacheRecord(TcaItem* AItem)
{
    TcaCacheFile* cache = AItem->CacheFile();
    if (!cache) return false;
    QMutexLocker lock(&FLockForDataAccess);
    try {
        // A record's thumbnail was decoded from the file.
        if (!cache->LoadCache(AItem, true)) return false;
        if (AItem->IsLoadThumbnailDone()) AItem->SetIsDecoded(true);
        return true;
    } catch (const Exception& e) {
        // A cache file held elsewhere or unreadable: the item is researched from its file.
        Log(u"cache failed -> "_s, AItem, e.Message());
        return false;
    }
}

void TVMCatalog::TakeImageData(TcaItem* AItem, TieImageData& AData)
{
    if (AData.ExifData) AItem->SetExifData(AData.ExifData.get());
    if (AData.MovieData) AItem->SetMovieData(AData.MovieData.get());
    AItem->SetImageWidth(AData.ImageWidth);
    AItem->SetImageHeight(AData.ImageHeight);
}

bool TVMCatalog::DoLoadParams(TcaItem* AItem)
{
    if (LoadCacheRecord(AItem)) {
        AItem->DeleteDisplayBuffer();
        Log(u"cache exists -> "_s, AItem);
        return true;
    }
    if (ThumbnailLoadMode == TcaThumbnailLoadMode::tlmOS) {
        Log(u"load params with OS -> "_s, AItem);
        const bool result = DoLoadParamsWithOS(AItem);
        Log(u"loaded patams with OS -> "_s, AItem);
        return result;
    }
    if (AItem->IsVirtual()) {
        Log(u"is virtual -> "_s, AItem);
        AItem->SetIsParamsResearched(true);
        AItem->SetIsLoadThumbnailDone(true);
        return false;
    }
    const TVMExtType kind = AItem->ExtType();
    if (kind == TVMExtType::extTypeISO || kind == TVMExtType::extTypeAudio) {
        Log(u"is ISO -> "_s, AItem);
        AItem->SetIsParamsResearched(true);
        AItem->SetIsLoadThumbnailDone(true);
        return true;
    }
    Log(u"is broken -> "_s, AItem, Flag(AItem->IsBroken()));
    Log(u"size -> "_s, AItem, QString::number(AItem->FileSize()));
    TieImageData data(AItem->FilePath());
    bool ok = false;
    if (Media) {
        if (AItem->IsGeneralImage()) {
            Log(u"call LoadExifFromImage -> "_s, AItem);
            ok = Media->LoadExifFromImage(&data, AItem->IsJpegFake());
        } else if (kind == TVMExtType::extTypeHeic) {
            Log(u"call LoadExifFromHeic -> "_s, AItem);
            ok = Media->LoadExifFromHeic(&data);
        } else if (kind == TVMExtType::extTypeRaw) {
            Log(u"call LoadExifFromRaw -> "_s, AItem);
            ok = Media->LoadExifFromRaw(&data);
        } else if (kind == TVMExtType::extTypeMovie) {
            Log(u"call LoadInfoFromMovie -> "_s, AItem);
            ok = Media->LoadInfoFromMovie(&data);
        }
    }
    Log(u"success -> "_s, AItem, Flag(ok));
    if (!ok) return false;
    AItem->SetFileType(data.FileType);
    TakeImageData(AItem, data);
    AItem->SetIsParamsResearched(true);
    AItem->DeleteDisplayBuffer();
    return true;
}

bool TVMCatalog::DoLoadParamsWithOS(TcaItem* AItem)
{
    if (!AItem->IsGeneralImage() || !Media) {
        AItem->SetIsParamsResearched(true);
        return false;
    }
    TieImageData data(AItem->FilePath());
    if (!Media->LoadExifFromImage(&data, AItem->IsJpegFake())) return false;
    TakeImageData(AItem, data);
    AItem->SetIsParamsResearched(true);
    AItem->DeleteDisplayBuffer();
    return true;
}

bool TVMCatalog::DoLoadAndCheckParams(TcaItem* AItem)
{
    if (!DoLoadParams(AItem)) {
        AItem->SetBroken(true);
        return false;
    }
    VMLog(u"TVMCatalog.LoadAndCheckParams"_s, u"LoadedParams"_s, TVMLogType::ltExclamation);
    const TVMExtType kind = AItem->ExtType();
    if (!AItem->IsGeneralImage() && kind != TVMExtType::extTypeHeic && kind != TVMExtType::extTypeRaw
        && kind != TVMExtType::extTypeMovie)
        return true;
    bool good = AItem->ImageWidth() != 0 && AItem->ImageHeight() != 0;
    if (good && kind == TVMExtType::extTypeRaw) {
        std::unique_ptr<TieExifData> exif = AItem->GetExifDataCopy();
        good = exif && !exif->Model.isEmpty();
    }
    if (good && (kind == TVMExtType::extTypeJpeg || AItem->IsJpegFake())) good = DoCheckJpegDecodes(AItem);
    if (!good) AItem->SetBroken(true);
    return good;
}

bool TVMCatalog::DoCheckJpegDecodes(TcaItem* AItem)
{
    // Nothing is decoded here: a decode costs about a hundred looks. A file whose head the
    // decode refuses is left out; one that a look cannot settle (no end marker where it
    // searched, or a disguised file) is taken until its first decode, by a thumbnail load or
    // by the order's preparation, tells; a failed one marks it broken there.
    if (!Media || AItem->IsDecoded() || AItem->IsJpegFake()) return true;
    // Other content under a photo's name (a PNG, a GIF) was read by its own reader.
    const int type = AItem->FileType();
    if (type != int(TIOFileType::ioUnknown) && type != int(TIOFileType::ioJPEG)) return true;
    if (VMLookAtJpeg(AItem->FilePath()) != TVMJpegLook::jlRefused) return true;
    Log(u"not decoded -> "_s, AItem);
    return false;
}
