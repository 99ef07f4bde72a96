// Custom-print pages: a design whose photo slots take the order's files, with their texts,
// page texts, QR codes and overlays, optionally drawn into a larger base sheet.

#include "VMShop.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMDefine.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImage.h"
#include "VMImageDesign.h"
#include "VMLayers.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMMediaLib.h"
#include "VMMediaLibText.h"
#include "VMQRCode.h"
#include "VMShopDesignFile.h"
#include "VMShopType.h"
#include "VMShopUtil.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Heads the log lines and the exceptions of this unit.
const QString kSection = u"ExportGoodsOfCustomPrint"_s;
// Heads a slot layer's name may carry (the empty head is always tried too).
const QStringList kSlotHeads{u"@"_s, u"#"_s};
// Layers whose sample content is wiped when a design is prepared; a number follows each name.
// "Mask_" and "QRCode_" are left out: a mask's alpha is still needed to cut out its picture.
const QStringList kSlotNames{u"Image_"_s,  u"Name_"_s,   u"Date_"_s,   u"Time_"_s,
                             u"Make_"_s,   u"Model_"_s,  u"Size_"_s,   u"DiscNo_"_s,
                             u"PageNo_"_s, u"DateRange_"_s, u"String_"_s};
// Kind-frame colours, as colour references (red in the lowest byte).
constexpr TColor kRawFrameColour = 0x02BAF0FE;
// Read from the lowest byte up: red 0x66, green 0x99, blue 0xCC.
constexpr TColor kMovieFrameColour = 0x02CC9966;
constexpr TColor kWhite = 0x00FFFFFF;
// Side of the square icon in pixels; it is drawn at this size, without scaling.
constexpr int kIconSize = 48;

// Turns the byte order round for Qt: 0x000000FF, red in the lowest byte, becomes qRgb(255, 0, 0).
// The top byte is dropped.
QRgb ColourOf(TColor AColour)
{
    return qRgb(AColour & 0xFF, (AColour >> 8) & 0xFF, (AColour >> 16) & 0xFF);
}

// Null when the design has no such layer, which callers treat as normal: a design needn't offer
// each slot. "Image_0" is also found as "@Image_0" or "#Image_0".
TIELayer* FindLayer(TImageEnView* AView, const QString& AName)
{
    return VMLayersFindByName(AView, AName, kSlotHeads);
}

void RemoveLayer(TImageEnView* AView, const QString& AName)
{
    const int index = VMLayersIndexOf(AView, FindLayer(AView, AName));
    // A negative index means that there is no such layer, and nothing happens.
    if (index >= 0) AView->LayersRemove(index);
}

// A loaded design made ready for a page: "!" and "@" layers removed (and, when asked,
// layers without a name), the slot layers emptied.
void PrepareDesign(TImageEnView* AView, bool ARemoveUnnamed)
{
    QStringList heads{u"!"_s, u"@"_s};
    if (ARemoveUnnamed) heads << QString();
    VMLayersRemoveByName(AView, heads, {});
    // The slot layers themselves have to stay, as their place and size say where pictures and
    // texts go.
    VMLayersClearByName(AView, kSlotNames, kSlotHeads);
}

// A design fit to be composed: small enough that its canvas can be allocated (checked in the
// file's header before anything is loaded, and again once it is loaded), and loaded.
std::unique_ptr<TImageEnView> LoadDesign(const QString& APath)
{
    int width = 0;
    int height = 0;
    // Reading the size from the header costs little memory, so an oversized design is turned away
    // before its layers are loaded.
    if (!VMReadPsdCanvasSize(APath, width, height)) {
        VMLog(kSection, u"design load failed -> "_s + APath, TVMLogType::ltExclamation);
        return nullptr;
    }
    if (!VMCanAllocateBitmap(width, height, 24)) {
        VMLog(kSection, u"画像サイズが大きすぎます。 -> "_s + APath, TVMLogType::ltExclamation);
        return nullptr;
    }
    std::unique_ptr<TImageEnView> view = VMCreateViewFromPSD(APath);
    if (!view) {
        VMLog(kSection, u"design load failed -> "_s + APath, TVMLogType::ltExclamation);
        return nullptr;
    }
    if (!VMCanAllocateBitmap(view->LoadedWidth, view->LoadedHeight, 24)) {
        VMLog(kSection, u"画像サイズが大きすぎます。 -> "_s + APath, TVMLogType::ltExclamation);
        return nullptr;
    }
    // The view takes the size of the loaded canvas, so layer positions are page pixels.
    view->Width = view->LoadedWidth;
    view->Height = view->LoadedHeight;
    return view;
}

// Style lists may be shorter than the number of slots, and the index may be -1, so both cases fall
// back to the default. The result is a reference, so the list and the default must outlive its
// use.
template <typename T>
const T& EntryOr(const std::vector<T>& AList, int AIndex, const T& ADefault)
{
    return AIndex >= 0 && AIndex < int(AList.size()) ? AList[size_t(AIndex)] : ADefault;
}

// With its dot, to suit the type lookup; just the last suffix counts, so "a.tar.gz" gives ".gz".
QString Extension(const QString& APath)
{
    const QString suffix = QFileInfo(APath).suffix();
    return suffix.isEmpty() ? QString() : u"."_s + suffix;
}

// The bitmap becomes the layer's, the layer taking its size.
void SetLayerBitmap(TIELayer* ALayer, TIEBitmap& ABitmap)
{
    // The pixels move to the layer, so the caller must not go on using ABitmap. That is also why
    // the size is read from the layer's bitmap afterwards.
    ALayer->Bitmap.TakeOver(ABitmap);
    ALayer->Width = ALayer->Bitmap.Width();
    ALayer->Height = ALayer->Bitmap.Height();
}

// The kind frame of a slot: a layer "Frame_<i>" right above the slot layer with a double
// frame drawn inward, opaque where the frame is.
void AddKindFrame(TImageEnView* ASheet, TIELayer* ASlot, int AIndex, TColor AColour)
{
    // Place and size are read up front and the layer is inserted at the end, so a bitmap that
    // can't be made leaves the sheet unchanged.
    const int slotIndex = VMLayersIndexOf(ASheet, ASlot);
    const int x = ASlot->PosX, y = ASlot->PosY, w = ASlot->Width, h = ASlot->Height;
    const bool visible = ASlot->Visible;
    std::unique_ptr<TIEBitmap> bitmap = VMCreateTransparentBitmap(w, h);
    if (!bitmap) return;
    const TRect rect{0, 0, w, h};
    {
        // The inner block ends the painter before the bitmap is changed further and handed over.
        QPainter colour(&bitmap->Canvas());
        VMDrawFrame(&colour, rect, 2, 2, AColour, kWhite, false);
    }
    {
        // The alpha plane is 8-bit grey; the frame is drawn white on a copy it can paint on.
        QImage alpha(w, h, QImage::Format_RGB32);
        // Black stands for transparent and white for opaque, so just the frame lines cover the
        // picture and its middle stays clear.
        alpha.fill(Qt::black);
        QPainter painter(&alpha);
        VMDrawFrame(&painter, rect, 2, 2, kWhite, kWhite, false);
        painter.end();
        bitmap->AlphaChannel() = alpha.convertToFormat(QImage::Format_Grayscale8);
    }
    // One above the slot, so that the picture drawn into the slot later doesn't hide the frame.
    TIELayer* frame = ASheet->LayersInsert(slotIndex + 1);
    frame->Name = u"Frame_"_s + QString::number(AIndex);
    frame->PosX = x;
    frame->PosY = y;
    frame->Visible = visible;
    SetLayerBitmap(frame, *bitmap);
}

// The icon of the file's kind, centred in the slot, on its colour and alpha.
void DrawKindIcon(TVMMedia* AMedia, TIELayer* ASlot, const TVMFileEx* AFile, TVMExtType AKind, int AWidth,
                  int AHeight)
{
    if (!AMedia || ASlot->Bitmap.IsEmpty()) return;
    // Starts out transparent so that the slot shows around the icon's shape.
    QImage icon(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        AMedia->DrawIcon(AFile, AKind, &painter, 0, 0);
    }
    TIEBitmap picture;
    picture.Assign(icon);
    // Centring example: in a slot 300 wide the icon starts at (300 - 48) / 2 = 126. Source and
    // target have the same size, so no resampling is needed.
    picture.DrawTo(ASlot->Bitmap,
                   QRect((AWidth - kIconSize) / 2, (AHeight - kIconSize) / 2, kIconSize, kIconSize),
                   TResampleFilter::rfNone, 255);
}

// Sets a file's bag entry for a while and puts the old one back.
class TPropertyRestorer
{
public:
    // An entry that exists is copied aside; otherwise FSaved stays null, which records that the
    // key was absent. The bag is held by reference and must outlive this object.
    TPropertyRestorer(TVMProperties& AProps, const QString& AKey) : FProps(AProps), FKey(AKey)
    {
        if (const TVMProperty* item = AProps.FindItem(AKey)) {
            FSaved = std::make_unique<TVMProperties>();
            FSaved->Copy(item, AKey);
        }
    }
    // Deleting first covers both cases: a key that was absent is absent again, and one that
    // existed returns with its old value. As a destructor it also runs when an exception leaves
    // the scope.
    ~TPropertyRestorer()
    {
        FProps.Delete(FKey);
        if (const TVMProperty* item = FSaved ? FSaved->FindItem(FKey) : nullptr) FProps.Copy(item, FKey);
    }
    // A copy would put the old value back a second time, at some later moment.
    TPropertyRestorer(const TPropertyRestorer&) = delete;
    TPropertyRestorer& operator=(const TPropertyRestorer&) = delete;

private:
    TVMProperties& FProps;
    QString FKey;
    std::unique_ptr<TVMProperties> FSaved;
};

}  // namespace

// The leading "::" in the body picks the free function of the same name; without it the method
// would call itself. The two methods below work the same way.
void TcmShopDataManager::SetCustomPrintInfo(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, quint32& AFlags,
                                            TRect& ARect)
{
    ::SetCustomPrintInfo(ALayer, AInfo, AFlags, ARect);
}

bool TcmShopDataManager::DrawCustomPrintInfo(TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AText,
                                             int AAlpha)
{
    return ::DrawCustomPrintInfo(ALayer, AInfo, AText, AAlpha);
}

QString TcmShopDataManager::GetFitedFileName(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo,
                                             const QString& AName, const QString& AExt)
{
    return ::GetFitedFileName(ALayer, AInfo, AName, AExt);
}

// Makes one page in stages: prepare the sheet, fill each slot with its file's picture, overlay and
// texts, add the page texts, add the sheet-wide overlay for goods edited with their design, crop,
// place the result on a base sheet if one applies, and save. False means that nothing could be
// exported for these goods or that a step failed; QR code errors are thrown instead.
bool TcmShopDataManager::ExportGoodsOfCustomPrint(TcmShopData* AItem, const QString& AExportPath, TVMFilesEx* AFiles,
                                                  TcmGoods* AGoods, const TVMProperties* AProperties)
{
    if (!AItem || !AFiles || !AGoods) return false;
    if (AGoods->IsDiscGoods() || AGoods->PrintSetting.Mode != TcmGoodsPrintMode::pmCustom) return false;
    const TcmGoodsCustomPrintSetting& setting = AGoods->CustomPrintSetting;
    const bool editWithDesign = AGoods->EditWithDesign();
    const QString code = AGoods->GoodsCode();
    // The goods' media settings decide how pictures are reduced, while enlarging uses one fixed
    // filter.
    const TResampleFilter shrink = Media() ? Media()->ResampleFilter : TResampleFilter::rfBicubic;
    const TResampleFilter enlarge = TResampleFilter::rfFastLinear;

    // The sheet: the design, or a plain page of the print size.
    std::unique_ptr<TImageEnView> sheet;
    QString baseSheetFile;
    if (VMFileExists(setting.PSDFile)) {
        sheet = LoadDesign(setting.PSDFile);
        if (!sheet) return false;
        // Layers without a name are kept when the goods are edited together with their design, and
        // removed otherwise.
        PrepareDesign(sheet.get(), !editWithDesign);
        if (editWithDesign) baseSheetFile = setting.BaseSheetPSDFile;
    } else {
        // Without a design file the page has two layers: the background colour and, above it, a
        // transparent "Image_0" of full page size. The loop below then treats it like a design
        // with a single slot; further slots find no layer.
        const int width = AGoods->PrintWidth(), height = AGoods->PrintHeight();
        if (!VMCanAllocateBitmap(width, height, 24)) {
            VMLog(kSection, u"画像サイズが大きすぎます。"_s, TVMLogType::ltExclamation);
            return false;
        }
        sheet = std::make_unique<TImageEnView>();
        sheet->Width = sheet->LoadedWidth = width;
        sheet->Height = sheet->LoadedHeight = height;
        std::unique_ptr<TIEBitmap> back = VMCreateBitmap(width, height);
        std::unique_ptr<TIEBitmap> slot = VMCreateTransparentBitmap(width, height);
        if (!back || !slot) return false;
        back->Fill(ColourOf(setting.BackColor));
        SetLayerBitmap(sheet->LayersAdd(), *back);
        TIELayer* image = sheet->LayersAdd();
        image->Name = u"Image_0"_s;
        SetLayerBitmap(image, *slot);
    }
    // Kept as the page's limits, since slot layers are moved and resized from here on; the
    // cropping near the end uses them.
    const int baseWidth = sheet->LoadedWidth, baseHeight = sheet->LoadedHeight;

    VMLog(kSection, u"main"_s, TVMLogType::ltExclamation);
    const QString imageDir = VMCombinePath({AItem->ImageDir(), code});
    // Declared outside the loop because the stage for goods edited with their design reads it
    // afterwards. By then it names the overlay of the last file that had a slot and wasn't a
    // folder.
    QString overlayFile;
    // Index of the last file handled, even if its slot layer is missing. With 4 slots and 3 files
    // it ends at 2; without files it stays -1, and EntryOr then returns the default.
    int lastInfoIndex = -1;
    const TcmGoodsImageInfo noInfo;
    for (int i = 0; i < setting.ImageNum; ++i) {
        const auto step = [&](const QString& AText) {
            VMLog(kSection, AText.arg(i + 1).arg(setting.ImageNum), TVMLogType::ltExclamation);
        };
        const QString n = QString::number(i);
        step(u"check - %1/%2"_s);
        // More slots than files: the layers of an unused slot are removed so that no empty boxes
        // remain on the page. Later indexes take this branch too.
        if (i >= AFiles->Count()) {
            for (const QString& name : {u"Image_"_s, u"Name_"_s, u"Date_"_s, u"Time_"_s, u"Make_"_s, u"Model_"_s,
                                        u"Size_"_s})
                RemoveLayer(sheet.get(), name + n);
            continue;
        }
        TVMFileEx* file = AFiles->Items(i);
        lastInfoIndex = i;
        TIELayer* slot = FindLayer(sheet.get(), u"Image_"_s + n);
        if (!slot) continue;
        // The slot's rectangle as designed. The layer itself takes on the picture's place and size
        // below, so later steps must use these values.
        const int x0 = slot->PosX, y0 = slot->PosY, w0 = slot->Width, h0 = slot->Height;
        const TcmGoodsImageInfo info = EntryOr(setting.ImageInfos, i, noInfo);
        const TVMExtType kind = Exts()->GetType(Extension(file->Path()));
        const TVMProperties& props = file->Props();

        step(u"make frame layer - %1/%2"_s);
        // Has to come before the picture is drawn, because the frame takes its size from the slot
        // as it is then.
        if (setting.DrawExtTypeFrame && !file->IsDir()
            && (kind == TVMExtType::extTypeRaw || kind == TVMExtType::extTypeMovie))
            AddKindFrame(sheet.get(), slot, i,
                         kind == TVMExtType::extTypeRaw ? kRawFrameColour : kMovieFrameColour);

        step(u"decide file path - %1/%2"_s);
        std::unique_ptr<TIEBitmap> picture;
        if (!file->IsDir()) {
            // An exported picture for these goods is preferred to the order's file. It has the
            // file's base name in the goods' image folder; ".tif" is tried first, then ".png",
            // then ".jpg", and the first one found is used.
            const QString base = imageDir + VMRemoveFileExt(file->Name());
            QString source = file->Path();
            for (const QString& ext : {u".tif"_s, u".png"_s, u".jpg"_s})
                if (VMFileExists(base + ext)) {
                    source = base + ext;
                    break;
                }
            // An exported picture is read in its own kind (a movie's still is a JPEG).
            TVMExtType sourceKind = kind;
            if (source != file->Path()) sourceKind = Exts()->GetType(Extension(source));
            if (Media()) picture = Media()->LoadImage(source, sourceKind, false, 0, 0, true);
            // An empty bitmap is treated like a failed load, so the slot gets an icon instead.
            if (picture && picture->IsEmpty()) picture.reset();
            if (picture && AGoods->AltMode() && AGoods->ForceLandscape() && picture->Width() < picture->Height())
                VMRotateImage(picture.get(), 90);
            // An overlay named in the file's settings is used if the name passes as a file name
            // and the file exists. Otherwise the name is built: goods "ABC-DE01" with picture
            // "00000003.jpg" gives "ABC-DE01.00000003.ievs". That file may be missing; the loading
            // step then yields null and an overlay is made another way.
            const QString saved = VMPropStr(props, code + u".Overlay"_s);
            if (!saved.isEmpty() && VMIsOrderFileName(saved, kSection) && VMFileExists(AItem->OverlayDir() + saved))
                overlayFile = AItem->OverlayDir() + saved;
            else
                overlayFile = AItem->OverlayDir() + code + u"."_s
                              + VMChangeFileExt(VMExtractFileName(source), u".ievs"_s);
        }

        // With OnlyOneDesign the slots get neither picture nor icon, but overlays and texts are
        // still drawn.
        if (!setting.OnlyOneDesign) {
            const int rotate = VMPropInt(props, u"Rotate"_s);
            if (picture) {
                // Asks for memory to be freed before the large bitmaps are rotated and resampled.
                DoRequestOptimizeMemory();
                if (VMPropBool(props, code + u".Edited"_s)) {
                    step(u"draw edited image - %1/%2"_s);
                    const QRect slotRect(x0, y0, w0, h0);
                    const int editX = VMPropInt(props, code + u".Edit_X"_s);
                    const int editY = VMPropInt(props, code + u".Edit_Y"_s);
                    const int editWidth = VMPropInt(props, code + u".Edit_Width"_s);
                    const int editHeight = VMPropInt(props, code + u".Edit_Height"_s);
                    // The size comes from the file's settings rather than from the picture, so it
                    // is checked before a bitmap of that size is made.
                    if (!VMCanAllocateBitmap(editWidth, editHeight, 24)) {
                        VMLog(kSection, u"画像サイズが大きすぎます。"_s, TVMLogType::ltExclamation);
                        return false;
                    }
                    // Edit positions count from the page's corner for goods edited with their
                    // design, and from the slot's corner otherwise. With a slot at 100 and Edit_X
                    // at -20, the picture goes to -20 or to 80.
                    slot->PosX = editWithDesign ? editX : slot->PosX + editX;
                    slot->PosY = editWithDesign ? editY : slot->PosY + editY;
                    // Rotation comes first, since Edit_Width and Edit_Height are the size of the
                    // picture as it lies on the page.
                    VMRotateImage(picture.get(), rotate);
                    VMResampleImage(picture.get(), editWidth, editHeight, true, false, shrink, enlarge);
                    SetLayerBitmap(slot, *picture);
                    // The edited picture may reach past its slot, so it is cut to the slot's
                    // designed rectangle. If the crop doesn't succeed the layer is emptied, so
                    // nothing spills over its neighbours.
                    if (!VMCropLayerToRect(slot, slotRect)) VMClearBitmap(&slot->Bitmap);
                } else {
                    step(u"draw image - %1/%2"_s);
                    TIEBitmap& bitmap = *picture;
                    // Fit fills the slot and cuts off the overhang evenly on both sides. For a
                    // slot of 600x600 and a picture scaled to 800x600, the cut starts at x = 100
                    // and y = 0.
                    if (info.Fit) {
                        int width = 0, height = 0;
                        VMFillSize(bitmap.Width(), bitmap.Height(), w0, h0, width, height);
                        VMResampleImage(&bitmap, width, height, true, false, shrink, enlarge);
                        VMCropImage(&bitmap, QRect((bitmap.Width() - w0) / 2, (bitmap.Height() - h0) / 2, w0, h0));
                    } else if (bitmap.Width() > bitmap.Height()) {
                        // Pictures too small for the slot are enlarged before they are turned and
                        // fitted.
                        if (bitmap.Width() < w0 || bitmap.Height() < h0)
                            VMResampleImage(&bitmap, w0, h0, true, true, enlarge, enlarge);
                    } else if (bitmap.Width() < h0 || bitmap.Height() < w0) {
                        // Portrait and square pictures are measured against the slot with its
                        // sides swapped. In a slot of 600x400, a picture of 300x500 is below
                        // 400x600 and is enlarged towards that size.
                        VMResampleImage(&bitmap, h0, w0, true, true, enlarge, enlarge);
                    }
                    VMRotateImage(&bitmap, rotate);
                    // Runs after the rotation, because a quarter turn swaps the sides that have to
                    // fit the slot.
                    VMResampleImageToFit(&bitmap, w0, h0, shrink, enlarge);
                    if (TIELayer* mask = FindLayer(sheet.get(), u"Mask_"_s + n)) {
                        // The alpha is zeroed first, so the parts of the picture that the mask
                        // doesn't reach stay transparent.
                        bitmap.AlphaChannel().fill(0);
                        // The mask's place is given relative to the slot: a mask at 120 over a
                        // slot at 100 is copied at offset 20. The slot keeps its position in this
                        // branch, otherwise the cut-out would move away from its place in the
                        // design.
                        VMCopyAlpha(&mask->Bitmap, &bitmap, mask->PosX - x0, mask->PosY - y0);
                        SetLayerBitmap(slot, bitmap);
                    } else {
                        SetLayerBitmap(slot, bitmap);
                        // The layer now has the picture's size, so half the difference centres it:
                        // a picture 500 wide in a slot of 600 moves right by 50.
                        slot->PosX += (w0 - slot->Width) / 2;
                        slot->PosY += (h0 - slot->Height) / 2;
                    }
                }
            } else {
                // Reached for folders and for files that gave no picture.
                DrawKindIcon(Media(), slot, file, kind, w0, h0);
            }
        }

        // Goods edited with their design get one overlay for the whole page after the loop, and
        // their texts there as well.
        if (!editWithDesign) {
            step(u"load overlay - %1/%2"_s);
            std::unique_ptr<TImageEnView> overlay;
            if (!overlayFile.isEmpty() && !file->IsDir()) overlay = LoadOverlay(overlayFile);
            if (!overlay && Catalog && !file->IsDir()) {
                // The shared catalog is emptied so that it holds just this file; whatever was in
                // it before is gone.
                Catalog->Clear();
                if (TcaItem* item = Catalog->Items().Add(file)) {
                    item->LoadParams();
                    if (item->HasExifData()) {
                        if (const std::unique_ptr<TieExifData> exif = item->GetExifDataCopy()) {
                            // Stored in the file's bag because the text drawing below reads make
                            // and model from there. That is why the texts come after this block.
                            file->Props().SetString(u"Exif_Make"_s, exif->Make);
                            file->Props().SetString(u"Exif_Model"_s, exif->Model);
                        }
                    }
                    overlay = GetOverlay(sheet.get(), AItem->ImageDir(), AItem->OverlayDir(), AGoods, item, true);
                }
            }
            if (overlay) {
                step(u"draw overlay - %1/%2"_s);
                // Goes on top of the layers so far, shifted to the slot's designed corner because
                // overlay positions count from the slot.
                if (!VMLayersCopyAll(overlay.get(), sheet.get(), sheet->LayersCount(), x0, y0)) return false;
            }
            DrawStringsForCustomPrint(sheet.get(), i, file, info);
        }
    }

    // Page texts.
    if (AProperties) {
        const TcmGoodsTextInfo noStyle;
        // All layers of one kind get the same text, the page property under AKey, each in its own
        // style. Missing layers are skipped; the first drawing that fails ends the export.
        const auto drawTexts = [&](int ACount, const QString& AName, const std::vector<TcmGoodsTextInfo>& AStyles,
                                   const QString& AKey, const QString& AStep) {
            for (int j = 0; j < ACount; ++j) {
                TIELayer* layer = FindLayer(sheet.get(), AName + QString::number(j));
                if (!layer) continue;
                VMLog(kSection, AStep.arg(j + 1).arg(ACount), TVMLogType::ltExclamation);
                if (!DrawCustomPrintInfo(layer, EntryOr(AStyles, j, noStyle), AProperties->GetString(AKey), 255))
                    return false;
            }
            return true;
        };
        if (!drawTexts(setting.DiscNoNum, u"DiscNo_"_s, setting.DiscNoInfos, u"DiscNo"_s, u"draw disc no - %1/%2"_s))
            return false;
        const QString uri = AProperties->GetString(u"PhotosURI"_s);
        for (int j = 0; j < setting.QRCodeNum; ++j) {
            TIELayer* layer = FindLayer(sheet.get(), u"QRCode_"_s + QString::number(j));
            if (!layer) continue;
            VMLog(kSection, u"draw qr - %1/%2"_s.arg(j + 1).arg(setting.QRCodeNum), TVMLogType::ltExclamation);
            // Without an address there is nothing to encode, so the layer is hidden rather than
            // left showing the design's sample.
            if (uri.isEmpty()) {
                layer->Visible = false;
                continue;
            }
            std::unique_ptr<TIEBitmap> qr = VMTextToQRCodeBitmap(uri, qRgb(0, 0, 0), qRgb(255, 255, 255));
            if (!qr) throw EVMException(u"ExportGoodsOfCustomPrint: SaveDiscs(QRCode Error)"_s, kSection);
            try {
                // No smoothing, so the code's squares keep hard edges. The target is the layer's
                // size in the design, which has to be read before the new bitmap replaces it.
                if (!VMResampleImage(qr.get(), layer->Width, layer->Height, true, true, TResampleFilter::rfNone,
                                     TResampleFilter::rfNone))
                    throw EVMException(u"resample failed"_s, kSection);
                SetLayerBitmap(layer, *qr);
            } catch (const std::exception& e) {
                // Wraps the cause in an error that names the export step; the original exception
                // is passed along.
                throw EVMException(u"ExportGoodsOfCustomPrint: SaveDiscs(QRCode Export Error)"_s, kSection, &e);
            }
        }
        if (!drawTexts(setting.PageNoNum, u"PageNo_"_s, setting.PageNoInfos, u"PageNo"_s, u"draw page - %1/%2"_s))
            return false;
        if (!drawTexts(setting.DateRangeNum, u"DateRange_"_s, setting.DateRangeInfos, u"DateRange"_s,
                       u"draw date range - %1/%2"_s))
            return false;
    }

    if (editWithDesign) {
        VMLog(kSection, u"load overlay 2"_s, TVMLogType::ltExclamation);
        // Stays null without a catalog or without files. The generated overlay and the texts of
        // the custom images are then skipped, while an overlay loaded from its file is still
        // drawn.
        TcaItem* first = nullptr;
        if (Catalog) {
            Catalog->Clear();
            if (AFiles->Count() > 0) first = Catalog->Items().Add(AFiles->Items(0));
        }
        std::unique_ptr<TImageEnView> overlay;
        // A stored overlay comes first; one is generated from the first file just when none could
        // be loaded.
        if (!overlayFile.isEmpty()) overlay = LoadOverlay(overlayFile);
        if (!overlay && first)
            overlay = GetOverlay(sheet.get(), AItem->ImageDir(), AItem->OverlayDir(), AGoods, first, true);
        VMLayersRemoveByName(sheet.get(), {u"Mask_"_s}, kSlotHeads);
        if (first) {
            const TvmImageEditValues values = LoadEditValues(AGoods, first, false);
            // One set of styles, that of the last file handled, serves all the custom images.
            const TcmGoodsImageInfo& info = EntryOr(setting.ImageInfos, lastInfoIndex, noInfo);
            // Here k numbers the text layers, so custom image 2 fills "Name_2", "Date_2" and so
            // on. An image whose file isn't among the page's files is passed over.
            for (size_t k = 0; k < values.CustomImages.size(); ++k) {
                const TvmImageCustomImage& image = values.CustomImages[k];
                TVMFileEx* file = AFiles->FindItem(image.ItemFile, false);
                if (!file) continue;
                // The texts must show the date stored with the edit, but the drawing reads it from
                // the file's bag. Both entries are replaced for this one call and put back at the
                // end of each pass, so the order's own data isn't changed.
                const TPropertyRestorer date(file->Props(), u"Date"_s);
                const TPropertyRestorer fromMeta(file->Props(), u"DateFromMeta"_s);
                file->Props().SetDateTime(u"Date"_s, image.Date);
                file->Props().SetBoolean(u"DateFromMeta"_s, image.DateFromMeta);
                DrawStringsForCustomPrint(sheet.get(), int(k), file, info);
            }
        }
        if (overlay) {
            VMLog(kSection, u"draw overlay 2"_s, TVMLogType::ltExclamation);
            // Index 0 puts the overlay beneath the sheet's layers, LayersCount() above them. Its
            // positions already count from the page's corner, hence no offset.
            const int index = setting.CopyLayersToBottom ? 0 : sheet->LayersCount();
            if (!VMLayersCopyAll(overlay.get(), sheet.get(), index, 0, 0)) return false;
        }
    }

    // The masks' alpha has been copied into the pictures, so the mask layers themselves must not
    // be printed.
    VMLayersRemoveByName(sheet.get(), {u"Mask_"_s}, kSlotHeads);
    VMLogObject(this, u"ExportGoodsOfCustomPrint:CropLayers"_s);
    // Cuts off what sticks out beyond the page, so that flattening and saving keep to the page
    // size.
    VMCropLayers(sheet.get(), baseWidth, baseHeight, shrink, enlarge);

    VMLogObject(this, u"ExportGoodsOfCustomPrint:DrawToBaseSheet"_s);
    // Null means that no base sheet is used and the sheet itself is the result. The base sheet
    // gets flattened copies, so it has to be made after the sheet is complete.
    std::unique_ptr<TImageEnView> baseSheet = DrawCustomPrintToBaseSheet(AItem, AGoods, baseSheetFile, sheet.get());
    TImageEnView* result = baseSheet ? baseSheet.get() : sheet.get();
    // Delayed until here because the base sheet's thumbnail is taken with the "@" layers still in
    // place.
    VMLayersRemoveByName(result, {u"@"_s}, {});

    int width = result->LoadedWidth, height = result->LoadedHeight;
    // VMLimitSize changes width and height in place. The layers are resized while the view still
    // has its old size, and the new size is stored afterwards.
    if (VMLimitSize(width, height)) {
        if (!VMLayersLimitSize(result, result->LoadedWidth, result->LoadedHeight, shrink, enlarge)) return false;
        result->Width = result->LoadedWidth = width;
        result->Height = result->LoadedHeight = height;
    }

    // Written before the layers are merged, so the PSD keeps them separate. Its outcome doesn't
    // affect the result of the export.
    if (ExpExportThePSD) {
        const QString psd = VMChangeFileExt(AExportPath, u".psd"_s);
        VMLogObject(this, u"ExportGoodsOfCustomPrint:SaveToPSD - "_s + psd);
        VMLayersSaveToPSD(result, psd);
    }
    VMLogObject(this, u"ExportGoodsOfCustomPrint:VMLayersMargeAllAndSaveToFile - "_s + AExportPath);
    return VMLayersMargeAllAndSaveToFile(result, AExportPath, ExpJPEGQuality, true);
}

// Fills the text layers numbered AIndex from the file's settings; a layer the design lacks is
// skipped. AIndex is the slot number in the page loop and the number of the custom image for goods
// edited with their design.
void TcmShopDataManager::DrawStringsForCustomPrint(TImageEnView* ASheet, int AIndex, TVMFileEx* AFile,
                                                   const TcmGoodsImageInfo& AInfo)
{
    if (!ASheet || !AFile) return;
    const QString n = QString::number(AIndex);
    const TVMProperties& props = AFile->Props();
    const auto draw = [&](const QString& AName, const TcmGoodsTextInfo& AStyle, const QString& AText) {
        if (TIELayer* layer = FindLayer(ASheet, AName + n)) DrawCustomPrintInfo(layer, AStyle, AText, 255);
    };

    if (TIELayer* layer = FindLayer(ASheet, u"Name_"_s + n)) {
        const QString name = VMPropStr(props, u"Name"_s, AFile->Name());
        // With the extension shown, the name is fitted to the layer's width; without it the bare
        // name is drawn as it is.
        const QString text = AInfo.Name.DrawExt
                                 ? GetFitedFileName(layer, AInfo.Name, VMRemoveFileExt(name), Extension(name))
                                 : VMRemoveFileExt(name);
        DrawCustomPrintInfo(layer, AInfo.Name, text, 255);
    }

    const TDateTime date = VMPropDate(props, u"Date"_s, AFile->Date());
    // The dashes stay unless the date came from the picture's metadata, so a mere file date isn't
    // printed as if it were the time of the shot.
    QString dateText = u"----/--/-- --:--:--"_s;
    QString timeText = u"--:--:--"_s;
    if (VMPropBool(props, u"DateFromMeta"_s)) {
        dateText = VMFormatDateTime(AInfo.Date.Format, date);
        timeText = VMFormatDateTime(AInfo.Time.Format, date);
    }
    // Folders have no date, time or size to show, and those layers stay empty.
    if (!AFile->IsDir()) {
        draw(u"Date_"_s, AInfo.Date, dateText);
        draw(u"Time_"_s, AInfo.Time, timeText);
    }

    const QString make = VMPropStr(props, u"Exif_Make"_s);
    // Make and model have no style of their own here and borrow that of the time text.
    if (!make.isEmpty()) draw(u"Make_"_s, AInfo.Time, make);
    const QString model = VMPropStr(props, u"Exif_Model"_s);
    if (!model.isEmpty()) draw(u"Model_"_s, AInfo.Time, model);

    if (!AFile->IsDir()) {
        const qint64 size = AFile->Size();
        QString text;
        // For 2048 bytes, unit 1 gives "2048 B" and unit 2 goes through VMFormatKB. Any value
        // other than 0, 1 and 2 is shown in MB.
        switch (AInfo.Size.SizeUnit) {
        case 0: text = VMFormatSize(size); break;
        case 1: text = QString::number(size) + u" B"_s; break;
        case 2: text = VMFormatKB(size) + u" KB"_s; break;
        default: text = VMFormatMB(size) + u" MB"_s; break;
        }
        draw(u"Size_"_s, AInfo.Size, text);
    }
}

// Returns a new view with the finished sheet drawn into its slots, or null when the goods or
// settings don't call for a base sheet or its file can't be loaded; the caller then exports the
// sheet itself. The sheet passed in loses its "@" layers on the way.
std::unique_ptr<TImageEnView> TcmShopDataManager::DrawCustomPrintToBaseSheet(TcmShopData* AItem, TcmGoods* AGoods,
                                                                             const QString& ABaseSheetFile,
                                                                             TImageEnView* ASheet)
{
    if (!AItem || !AGoods || !ASheet) return nullptr;
    if (AGoods->IsDiscGoods() || AGoods->PrintSetting.Mode != TcmGoodsPrintMode::pmCustom) return nullptr;
    const TcmGoodsCustomPrintSetting& setting = AGoods->CustomPrintSetting;
    if (!AGoods->EditWithDesign() || !setting.DrawToBaseSheetWhenTimeOfExport) return nullptr;
    if (ABaseSheetFile.isEmpty() || !VMFileExists(ABaseSheetFile)) return nullptr;
    std::unique_ptr<TImageEnView> base = LoadDesign(ABaseSheetFile);
    if (!base) return nullptr;
    PrepareDesign(base.get(), false);

    // The order matters: the first picture includes the "@" layers, then they are removed and the
    // second is taken without them.
    const std::unique_ptr<TIEBitmap> thumbnail = VMLayersFlatten(ASheet, false);
    VMLayersRemoveByName(ASheet, {u"@"_s}, {});
    const std::unique_ptr<TIEBitmap> plain = VMLayersFlatten(ASheet, false);
    if (!thumbnail || !plain || !Media()) return base;

    const TcmGoodsBaseSheetImageInfo noInfo;
    for (int i = 0; i < setting.ImageNumInBaseSheet; ++i) {
        TIELayer* slot = FindLayer(base.get(), u"Image_"_s + QString::number(i));
        if (!slot) continue;
        const TcmGoodsBaseSheetImageInfo& info = EntryOr(setting.BaseSheetImageInfos, i, noInfo);
        // A vertical sheet is turned back by a quarter: Rotate 90 becomes 0, and Rotate 0 becomes
        // -90.
        int angle = info.Rotate;
        if (setting.SheetDir == TcmGoodsSheetDir::tdVertical) angle -= 90;
        // Each slot works on its own copy, because cropping would otherwise spoil the picture for
        // the slots that follow.
        TIEBitmap picture(info.Thumbnail ? *thumbnail : *plain);
        // The crop is given in pixels of the flattened sheet, so it comes before the picture is
        // turned and scaled into the slot.
        if (info.Crop) VMCropImage(&picture, QRect(info.CropX, info.CropY, info.CropWidth, info.CropHeight));
        Media()->DrawImage(&slot->Bitmap, &picture, 0, 0, slot->Width, slot->Height, angle, 255, false);
    }
    return base;
}
