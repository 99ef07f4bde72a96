// Image-save jobs of the goods of an order: one job per goods and source file, with the
// size, edits and effects that the goods asks for.

#include "VMShop.h"

#include "VERarFileName.h"
#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMMediaJobs.h"
#include "VMShopUtil.h"

#include <QRgb>
#include <QString>
#include <QtNumeric>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The aim that keeps the picture's own size.
constexpr int KeepSize = std::numeric_limits<int>::max();

// Turns a three-way setting into a yes or no for one job. Full ignores whether the picture was
// edited and follows AFull; half needs both an edited picture and AHalf. Off, or a value outside
// the enum, gives false.
bool SwitchedOn(TVMThreeWaySwitch ASwitch, bool AEdited, bool AFull, bool AHalf)
{
    switch (ASwitch) {
    case TVMThreeWaySwitch::swFull: return AFull;
    case TVMThreeWaySwitch::swHalf: return AEdited && AHalf;
    case TVMThreeWaySwitch::swOff: break;
    }
    return false;
}

// The extension of a path's file name, dot included; empty without one.
QString FileExt(const QString& APath)
{
    const QString name = VMExtractFileName(APath);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot) : QString();
}

// Without an extension table the type is unknown, which SetNominationEffect treats as not raw.
TVMExtType ExtTypeOf(const TVMExts* AExts, const QString& APath)
{
    return AExts ? AExts->GetType(FileExt(APath)) : TVMExtType::extTypeUnknown;
}

// A colour reference (red in the low byte) as an opaque QRgb.
QRgb ColorToRgb(TColor AColor)
{
    // The channels are picked out byte by byte: 0x00336699 gives red 0x99, green 0x66 and blue
    // 0x33.
    const quint32 c = quint32(AColor);
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// A record with every field empty, false or 0 (the record type has other defaults).
TieBatchSaveInfo EmptyNomination()
{
    // The builders below start from this record, so a field they leave alone is zero, for example
    // both aims in SetNominationsOfPrint when the print mode is pmNone.
    TieBatchSaveInfo info;
    info.AimWidth = 0;
    info.AimHeight = 0;
    info.OverWrite = false;
    info.CanvasColor = 0;
    info.ResampleFilter = TResampleFilter(0);
    return info;
}

}  // namespace

// Fills the effect fields from the manager's export settings. It reads AValue.Edited to resolve
// the half switches, so a caller has to set Edited before calling this, and the builders below
// call it just before the record is added.
void TcmShopDataManager::SetNominationEffect(TieBatchSaveInfo& AValue, TVMExtType AExtType) const
{
    const bool edited = AValue.Edited;
    AValue.Effect_AutoWhite = SwitchedOn(ExpAutoWhite, edited, true, true);
    AValue.Effect_AutoUnSharpen = SwitchedOn(ExpAutoUnSharpen, edited,
                                             ExpUnSharpenRadius != 0 || ExpUnSharpenAmount != 0, ExpSharpen > 0);
    AValue.Effect_AutoSharpen = SwitchedOn(ExpAutoSharpen, edited, ExpSharpen > 0, ExpSharpen > 0);
    AValue.Effect_AutoImageEnhance1 = SwitchedOn(ExpAutoImageEnhance1, edited, true, true);
    // The TIFF export depends on the source being raw in both the full and the half position; half
    // also asks for an edited picture.
    const bool raw = AExtType == TVMExtType::extTypeRaw;
    AValue.ExportToTIFF = SwitchedOn(ExpRAWExportToTIFF, edited, raw, raw);
    AValue.Effect_UnSharpen_Radius = ExpUnSharpenRadius;
    AValue.Effect_UnSharpen_Amount = ExpUnSharpenAmount;
    AValue.Effect_UnSharpen_Threshold = ExpUnSharpenThreshold;
    AValue.Effect_Sharpen = ExpSharpen;
}

// Takes the path and the edit values from the file record and passes an empty save name, which
// lets the longer overload choose the file name.
bool TcmShopDataManager::SetNominationsOfPrint(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods,
                                               TVMFileEx* AFileEx)
{
    if (!AFileEx) return false;
    return SetNominationsOfPrint(AList, AItem, AGoods, AFileEx->Path(), &AFileEx->Props(), QString());
}

// Builds the one job that renders a print picture. The edit values are read from AProps under keys
// that start with the goods code, such as "A1.Edit_X" for a goods "A1", so one property bag can
// hold the edits of several goods.
bool TcmShopDataManager::SetNominationsOfPrint(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods,
                                               const QString& AFilePath, const TVMProperties* AProps,
                                               const QString& ASaveName)
{
    if (!AItem || !AGoods || !AProps) return false;
    const QString c = AGoods->GoodsCode();
    // The record is named by the goods code, and a list that already holds that name is left as it
    // is. False therefore means that nothing was added, not that an error occurred.
    if (VMFindBatchSaveInfo(AList, c) >= 0) return false;

    TieBatchSaveInfo info = EmptyNomination();
    info.Name = c;
    info.OriginalPath = AFilePath;
    info.Copy = false;
    info.Edited = VMPropBool(*AProps, c + u".Edited"_s);
    info.Edit_X = VMPropInt(*AProps, c + u".Edit_X"_s);
    info.Edit_Y = VMPropInt(*AProps, c + u".Edit_Y"_s);
    info.Edit_Width = VMPropInt(*AProps, c + u".Edit_Width"_s);
    info.Edit_Height = VMPropInt(*AProps, c + u".Edit_Height"_s);
    info.Edit_Rotate = VMPropInt(*AProps, c + u".Edit_Rotate"_s);
    info.Edit_Brightness = VMPropInt(*AProps, c + u".Edit_Brightness"_s);
    info.Edit_GrayScale = VMPropBool(*AProps, c + u".Edit_GrayScale"_s);
    info.Edit_Sepia = VMPropBool(*AProps, c + u".Edit_Sepia"_s);

    const QString goodsDir = VMCombinePath({AItem->ImageDir(), c});
    const QString jpegName = VMChangeFileExt(VMExtractFileName(AFilePath), u".jpg"_s);
    // An explicit name wins. Otherwise "a.png" becomes "a.jpg" in the goods folder, or in its
    // ".edited" subfolder when the picture was edited and the goods is no custom print. The names
    // are appended directly, so the folder strings have to end with a separator.
    if (!ASaveName.isEmpty())
        info.SavePath = goodsDir + ASaveName;
    else if (!info.Edited || AGoods->IsCustomPrintGoods())
        info.SavePath = goodsDir + jpegName;
    else
        info.SavePath = VMCombinePath({goodsDir, u".edited"_s}) + jpegName;

    switch (AGoods->PrintSetting.Mode) {
    case TcmGoodsPrintMode::pmNormal:
        // The picture's own size survives only without edits. With UseOriginalSize on and an
        // edited picture, the aim is the print size, while Edit_ResizeToOriginal is still set
        // below because either condition is enough for it.
        if (AGoods->UseOriginalSize && !info.Edited) {
            info.AimWidth = KeepSize;
            info.AimHeight = KeepSize;
        } else {
            info.AimWidth = AGoods->PrintWidth();
            info.AimHeight = AGoods->PrintHeight();
        }
        info.Edit_ResizeToOriginal = AGoods->UseOriginalSize || info.Edited;
        info.ResampleImageForQSS = true;
        break;
    case TcmGoodsPrintMode::pmCustom:
        info.AimWidth = AGoods->CustomPrintImageWidth();
        info.AimHeight = AGoods->CustomPrintImageHeight();
        break;
    // Both aims stay 0 here, as EmptyNomination left them.
    case TcmGoodsPrintMode::pmNone: break;
    }
    info.AdjustFileSize = false;
    info.OverWrite = true;
    info.ResampleFilter = ExpResampleFilter;
    info.Quality = ExpJPEGQuality;
    info.FullLoadRaw = true;
    info.FixedCanvas = false;

    // Comes after Edited has been filled in, since the half switches depend on it.
    SetNominationEffect(info, ExtTypeOf(FExts.get(), AFilePath));
    VMAddBatchSaveInfo(AList, info);
    return true;
}

// Finds the places where the picture AFileEx is used as a custom image on the pages in AFilesEx,
// and hands the edits of such a slot to SetNominationsOfPrint. The result is true when at least
// one call added a job.
bool TcmShopDataManager::SetNominationsOfCustomPrint(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods,
                                                     TVMFileEx* AFileEx, const TVMFilesEx* AFilesEx)
{
    if (!AItem || !AGoods || !AFileEx || !AFilesEx) return false;
    const QString c = AGoods->GoodsCode();
    bool added = false;
    for (const auto& file : AFilesEx->List()) {
        const TVMProperties& props = file->Props();
        // An empty slot has no file key (the order reader leaves it out): the page's slot
        // count, bounded by the bag's size, carries the walk past it.
        const int slots = std::min(VMPropInt(props, c + u".Edit_CustomImageNum"_s), props.Count());
        // With a slot count of 3 and file keys for slots 0 and 2, n = 1 has no key but is below 3,
        // so the walk goes on; n = 3 has no key and ends it. A slot that does have its key is
        // examined even beyond the count.
        for (int n = 0;; ++n) {
            const QString head = QString::asprintf("%s.Edit_CI_%d", qUtf8Printable(c), n);
            if (!props.ItemExists(head + u".ItemFile"_s, TVMPropertyClass::String)) {
                if (n < slots) continue;
                break;
            }
            // Paths are compared without regard to case, so a slot still matches when the order
            // spells the same file differently.
            if (props.GetString(head + u".ItemFile"_s).compare(AFileEx->Path(), Qt::CaseInsensitive) != 0) continue;
            // The slot's values sit under keys like "A1.Edit_CI_2.X", whereas
            // SetNominationsOfPrint reads "A1.Edit_X". This temporary bag carries them over under
            // the plain keys, with Edited forced on so that the half switches apply.
            TVMProperties bag;
            bag.SetBoolean(c + u".Edited"_s, true);
            for (const char16_t* key : {u"X", u"Y", u"Width", u"Height", u"Rotate", u"Brightness"})
                bag.SetInteger(c + u".Edit_"_s + QString::fromUtf16(key),
                               VMPropInt(props, head + u'.' + QString::fromUtf16(key)));
            for (const char16_t* key : {u"GrayScale", u"Sepia", u"DateFromMeta"})
                bag.SetBoolean(c + u".Edit_"_s + QString::fromUtf16(key),
                               VMPropBool(props, head + u'.' + QString::fromUtf16(key)));
            bag.SetDateTime(c + u".Edit_Date"_s, VMPropDate(props, head + u".Date"_s, qQNaN()));
            // Slot 2 of a page "page.jpg" is saved as "page_ci_2.jpg". BuildOverlay looks for
            // files with this same ending, so the two patterns have to change together.
            const QString saveName = QString::asprintf(
                "%s_ci_%d.jpg", qUtf8Printable(VMRemoveFileExt(file->Name())), n);
            // The call stands on the left of the "or" so that it still runs once added is true;
            // the other way round, it would be skipped after the first success.
            added = SetNominationsOfPrint(AList, AItem, AGoods, AFileEx->Path(), &bag, saveName) || added;
        }
    }
    return added;
}

// Adds up to four jobs for one source file on a disc goods: a cached thumbnail, a picture for the
// video, and a thumbnail and a preview for the cloud. A null argument, a missing catalog or an
// unsuitable file type ends the call with false before anything is added.
bool TcmShopDataManager::SetNominationsOfDisc(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods,
                                              TVMFileEx* AFileEx)
{
    if (!AItem || !AGoods || !AFileEx || !Catalog) return false;
    const TcmGoodsDiscSetting& disc = AGoods->DiscSetting;
    // The cloud pictures do not count here: a goods that neither saves files nor makes a video
    // gets no jobs, even with its upload property set.
    if (!disc.SaveFile && !disc.MakeVideo) return false;
    const QString c = AGoods->GoodsCode();
    if (VMFindBatchSaveInfo(AList, c) >= 0) return false;
    const TVMExtType extType = ExtTypeOf(FExts.get(), AFileEx->Path());
    // A range test on the enum, so it depends on the declared order of the types. An unknown type
    // has to lie outside the span from extTypeJpeg to extTypeMovie to be refused.
    if (extType < TVMExtType::extTypeJpeg || extType > TVMExtType::extTypeMovie) return false;

    const QString fileName = AFileEx->Name();
    const QString jpegName = VMChangeFileExt(fileName, u".jpg"_s);
    // One record through all steps: what a step does not set stays from the step before.
    TieBatchSaveInfo info = EmptyNomination();
    info.OriginalPath = AFileEx->Path();
    if (disc.SaveFile) {
        info.Name = u"$CACHE:"_s + fileName;
        info.SavePath = VMIncludePathDelimiter(AItem->CacheDir()) + jpegName;
        info.Copy = false;
        info.AimWidth = Catalog->ThumbnailWidth;
        info.AimHeight = Catalog->ThumbnailHeight;
        info.AdjustFileSize = false;
        info.OverWrite = true;
        info.ResampleFilter = ExpResampleFilter;
        info.Quality = 80;
        info.FullLoadRaw = false;
        info.FixedCanvas = false;
        info.Edited = false;
        info.ResampleImageForQSS = false;
        SetNominationEffect(info, extType);
        // The cache record is named by file and not by goods, so two disc goods that use the same
        // picture share one thumbnail job.
        if (VMFindBatchSaveInfo(AList, info.Name) < 0) VMAddBatchSaveInfo(AList, info);
    }
    if (disc.MakeVideo) {
        const TcmGoodsMakeVideoSetting& video = AGoods->MakeVideoSetting;
        info.Name = c;
        info.SavePath = VMCombinePath({AItem->ImageDir(), c}) + jpegName;
        info.Copy = false;
        info.AimWidth = video.AimWidth;
        info.AimHeight = video.AimHeight;
        info.AdjustFileSize = false;
        info.OverWrite = true;
        info.ResampleFilter = ExpResampleFilter;
        info.Quality = ExpJPEGQuality;
        info.FullLoadRaw = false;
        // The picture is fitted to the aim size and placed on a canvas of the video's size. The
        // canvas colour is converted because the setting keeps red in its low byte.
        info.FixedCanvas = true;
        info.CanvasColor = ColorToRgb(video.BGColor);
        info.CanvasWidth = video.Width;
        info.CanvasHeight = video.Height;
        info.Rotate = VMPropInt(AFileEx->Props(), u"Rotate"_s);
        info.Edited = false;
        info.ResampleImageForQSS = false;
        SetNominationEffect(info, extType);
        VMAddBatchSaveInfo(AList, info);
    }
    // Needs the disc flag as well as the goods' upload property. Both cloud records carry the
    // goods code behind different prefixes, which keeps their names apart from each other and from
    // the video job.
    if (disc.VMDisc && VMPropBool(AGoods->Props, u"UploadToCloud"_s)) {
        const QString baseName = VMRemoveFileExt(fileName);
        const QString cloudDir = VMCombinePath({AItem->CloudImageDir(), c});
        info.Name = u"$CLOUD_PHOTOS_THUMB:"_s + c;
        info.SavePath = cloudDir + baseName + u"_thumb.jpg"_s;
        info.AimWidth = CloPhotosThumbSize;
        info.AimHeight = CloPhotosThumbSize;
        info.Quality = CloPhotosThumbQuality;
        info.Copy = false;
        info.AdjustFileSize = false;
        info.OverWrite = true;
        info.ResampleFilter = ExpResampleFilter;
        info.FullLoadRaw = false;
        info.FixedCanvas = false;
        info.Edited = false;
        info.ResampleImageForQSS = false;
        SetNominationEffect(info, extType);
        VMAddBatchSaveInfo(AList, info);
        // Only the name, path, size and quality change for the preview; the remaining fields are
        // those just set for the thumbnail.
        info.Name = u"$CLOUD_PHOTOS_PREVIEW:"_s + c;
        info.SavePath = cloudDir + baseName + u"_preview.jpg"_s;
        info.AimWidth = CloPhotosPreviewSize;
        info.AimHeight = CloPhotosPreviewSize;
        info.Quality = CloPhotosPreviewQuality;
        SetNominationEffect(info, extType);
        VMAddBatchSaveInfo(AList, info);
    }
    // True says that the goods was handled. It is also returned when the cache record was already
    // in the list and no new one was needed.
    return true;
}

// Adds one job for a share goods, named by the goods code and refused when that name is already
// listed. Unlike the print and disc builders, it sets Copy, and both aims are KeepSize so that no
// smaller size is requested.
bool TcmShopDataManager::SetNominationsOfShare(TieBatchSaveInfos& AList, TcmShopData* AItem, TcmGoods* AGoods,
                                               TVMFileEx* AFileEx)
{
    if (!AItem || !AGoods || !AFileEx || !AGoods->IsShareGoods()) return false;
    const QString c = AGoods->GoodsCode();
    if (VMFindBatchSaveInfo(AList, c) >= 0) return false;
    TieBatchSaveInfo info = EmptyNomination();
    info.Name = c;
    info.OriginalPath = AFileEx->Path();
    info.SavePath = VMCombinePath({AItem->ImageDir(), c}) + VMChangeFileExt(AFileEx->Name(), u".jpg"_s);
    info.Copy = true;
    info.Edited = false;
    info.Edit_ResizeToOriginal = false;
    info.AimWidth = KeepSize;
    info.AimHeight = KeepSize;
    info.AdjustFileSize = false;
    info.OverWrite = true;
    info.ResampleFilter = ExpResampleFilter;
    info.Quality = ExpJPEGQuality;
    info.FullLoadRaw = true;
    info.FixedCanvas = false;
    info.ResampleImageForQSS = false;
    // Edited is false here, so the effects set to half stay off and only those set to full can
    // apply.
    SetNominationEffect(info, ExtTypeOf(FExts.get(), AFileEx->Path()));
    VMAddBatchSaveInfo(AList, info);
    return true;
}
