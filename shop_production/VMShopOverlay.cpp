// Print overlays: an item's saved overlay, or one built from its edit values (custom images,
// the design's foreground, the frame, custom strings); the design's foreground and
// background cut from its PSD once per goods; rectangles between print resolutions.

#include "VMShop.h"

#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMDefine.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMIEImageList.h"
#include "VMImage.h"
#include "VMImageDesign.h"
#include "VMLayers.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaJobs.h"
#include "VMMediaLib.h"
#include "VMShopDesignFile.h"

#include <QImage>
#include <QRgb>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kGetOverlaySection = u"TcmShopDataManager.GetOverlay"_s;
const QString kBuildOverlaySection = u"TcmShopDataManager.BuildOverlay"_s;
// Heads of the design's layer names: "@" design-time only, "#" kept out of the design images.
const QStringList kDesignHeads{u"@"_s, u"#"_s};
// Bits per pixel that a layer bitmap with its alpha plane takes.
constexpr int kLayerBits = 32;
// How often CacheCustomPrintDesign tries to read a design before it gives up.
constexpr int kDesignTries = 3;

// The program's own exceptions hold their text as a Unicode string, which is taken directly. Other
// exceptions offer only bytes, read here in the local encoding.
QString ErrorText(const std::exception& AError)
{
    if (const auto* e = dynamic_cast<const Exception*>(&AError)) return e->Message();
    return QString::fromLocal8Bit(AError.what());
}

// A colour reference (red in the low byte) as a Qt colour.
QRgb ColorRefToRgb(TColor AColor)
{
    const quint32 c = quint32(AColor);
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The common size test of this unit. Sizes that come from files, orders or goods settings pass
// through it before a bitmap is made from them.
bool Allocatable(int AWidth, int AHeight)
{
    return VMCanAllocateBitmap(AWidth, AHeight, kLayerBits);
}

// What a Photoshop file's header says before the file is loaded: no Photoshop file, or the
// canvas it declares is too large to allocate, or it may be loaded.
enum class TPsdHeader { NoPsd, TooLarge, Fits };
TPsdHeader CheckPsdHeader(const QString& APath)
{
    // This looks at the canvas only. A layer can be larger than the canvas, which is why the
    // loaded view goes through ViewFitsMemory afterwards.
    int width = 0;
    int height = 0;
    if (!VMReadPsdCanvasSize(APath, width, height)) return TPsdHeader::NoPsd;
    return Allocatable(width, height) ? TPsdHeader::Fits : TPsdHeader::TooLarge;
}

// Whether the view's canvas and every layer could be flattened without an oversized bitmap.
bool ViewFitsMemory(const TImageEnView* AView)
{
    // A size of 0 x 0 counts as not set and is skipped. If just one side is positive, the pair is
    // tested like any other.
    if (AView->LoadedWidth > 0 || AView->LoadedHeight > 0)
        if (!Allocatable(AView->LoadedWidth, AView->LoadedHeight)) return false;
    if (AView->Width > 0 || AView->Height > 0)
        if (!Allocatable(AView->Width, AView->Height)) return false;
    for (int i = 0; i < AView->LayersCount(); ++i) {
        const TIELayer* layer = AView->Layer(i);
        if ((layer->Width > 0 || layer->Height > 0) && !Allocatable(layer->Width, layer->Height)) return false;
    }
    return true;
}

// Something of the edit values or of the goods is drawn over the picture.
bool HasOverlayContent(const TcmGoods* AGoods, const TvmImageEditValues& AValues)
{
    return !AValues.CustomStrings.empty() || !AValues.CustomImages.empty() || AGoods->EditWithDesign()
           || AGoods->PrintSetting.AllowFrame;
}

// The overlay's size before any turn of the canvas.
void OverlaySize(const TcmGoods* AGoods, int& AWidth, int& AHeight)
{
    // A custom print without a design is as large as its custom image area; the other goods,
    // including custom prints with a design, use the print size.
    if (AGoods->IsCustomPrintGoods() && !AGoods->EditWithDesign()) {
        AWidth = AGoods->CustomPrintImageWidth();
        AHeight = AGoods->CustomPrintImageHeight();
    } else {
        AWidth = AGoods->PrintWidth();
        AHeight = AGoods->PrintHeight();
    }
}

// Ends the drawing in BuildOverlay. The exception is caught at the end of that method, which logs
// the message and returns false with ASuccess still false.
[[noreturn]] void Fail(const QString& AMessage)
{
    throw EVMException(AMessage, kBuildOverlaySection);
}

// The layer is added after the existing ones and therefore lies above them, so the order of the
// calls decides what covers what. The bitmap is left for the caller to fill.
TIELayer* AddLayer(TImageEnView* AView, const QString& AName, int AX, int AY, int AWidth, int AHeight)
{
    TIELayer* layer = AView->LayersAdd();
    layer->Name = AName;
    layer->PosX = AX;
    layer->PosY = AY;
    layer->Width = AWidth;
    layer->Height = AHeight;
    return layer;
}

// The photo's alpha scaled by the grey mask (white keeps, black hides); the photo lies at
// (AX, AY) on the mask.
void ApplyGreyMask(TIEBitmap& APhoto, const TIEBitmap& AMask, int AX, int AY)
{
    QImage& alpha = APhoto.AlphaChannel();
    const QImage& grey = AMask.Canvas();
    for (int y = 0; y < alpha.height(); ++y) {
        const int my = AY + y;
        uchar* row = alpha.scanLine(y);
        // Rows of the photo that fall outside the mask are hidden completely, as are single pixels
        // outside its left and right edges below.
        if (my < 0 || my >= grey.height()) {
            std::fill(row, row + alpha.width(), uchar(0));
            continue;
        }
        const uchar* mrow = grey.constScanLine(my);
        for (int x = 0; x < alpha.width(); ++x) {
            const int mx = AX + x;
            // The two values are multiplied, so transparency the photo already had is kept: alpha
            // 200 under grey 128 gives 200 * 128 / 255 = 100.
            row[x] = mx < 0 || mx >= grey.width() ? 0 : uchar(row[x] * mrow[mx] / 255);
        }
    }
}

bool IsDesignImageLayer(TIELayer* ALayer)
{
    // Recognises the layers that mark picture slots. The heads are passed along so that they are
    // taken into account when the name is matched.
    return VMMatchLayerName(ALayer, {u"Image_"_s}, kDesignHeads, false);
}

// The visible layers flattened onto a transparent canvas of the design's size.
bool FlattenInto(TImageEnView* AView, TIEBitmap* ATarget)
{
    std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(AView, false);
    // On failure the target keeps its former content, as it is replaced only once the flattened
    // picture exists.
    if (!flat) return false;
    ATarget->TakeOver(*flat);
    return true;
}

}  // namespace

// Loads a saved overlay, whatever extension AOverlay carries: the .ievs file comes first, then the
// .psd, then the .png. Only the first one that exists is tried, so an unreadable .ievs is not made
// up for by a .psd beside it. Null means that no usable overlay was found.
std::unique_ptr<TImageEnView> TcmShopDataManager::LoadOverlay(const QString& AOverlay)
{
    const QString ievs = VMChangeFileExt(AOverlay, u".ievs"_s);
    const QString psd = VMChangeFileExt(AOverlay, u".psd"_s);
    const QString png = VMChangeFileExt(AOverlay, u".png"_s);
    std::unique_ptr<TImageEnView> view;
    if (VMFileExists(ievs)) view = VMLoadViewState(ievs);
    else if (VMFileExists(psd)) {
        const TPsdHeader header = CheckPsdHeader(psd);
        if (header == TPsdHeader::TooLarge)
            VMLogObject(this, u"LoadOverlay:overlay too large -> "_s + AOverlay, TVMLogType::ltExclamation);
        // A file that is no Photoshop file ends here without a log entry; only the oversized one
        // was reported above.
        if (header != TPsdHeader::Fits) return nullptr;
        view = VMCreateViewFromPSD(psd);
    }
    else if (VMFileExists(png)) {
        try {
            // The declared size first: an oversized picture is refused before it is decoded.
            TImageEnIO io;
            if (!io.ParamsFromFile(png) || !Allocatable(io.Params.Width, io.Params.Height)) return nullptr;
            std::unique_ptr<TIEBitmap> picture = VMLoadImage(png, 0, 0, false);
            if (!picture || picture->IsEmpty()) return nullptr;
            // A plain picture becomes a view with a single layer of the same size. It is returned
            // directly, because its size has been tested and its unnamed layer is no slot for
            // PSDLayersApplyEffect.
            view = std::make_unique<TImageEnView>();
            view->Width = view->LoadedWidth = picture->Width();
            view->Height = view->LoadedHeight = picture->Height();
            TIELayer* layer = view->LayersAdd();
            layer->Width = picture->Width();
            layer->Height = picture->Height();
            layer->Bitmap = std::move(*picture);
            return view;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (!view) return nullptr;
    // Also covers the .ievs file, which had no size test before it was loaded, and the layers of
    // the .psd, whose header test covered only the canvas.
    if (!ViewFitsMemory(view.get())) {
        VMLogObject(this, u"LoadOverlay:overlay too large -> "_s + AOverlay, TVMLogType::ltExclamation);
        return nullptr;
    }
    // The result is not looked at: when the effects fail, the overlay is still returned.
    PSDLayersApplyEffect(view.get(), TVMExtType::extTypeJpeg);
    return view;
}

// Converts a rectangle in place from one resolution to another. Equal resolutions, or any
// resolution or side that is not positive, leave the values untouched, which also keeps the
// divisions away from zero.
void TcmShopDataManager::DPMtoDPM(int AFromDPM, int AToDPM, int& AX, int& AY, int& AWidth, int& AHeight)
{
    if (AFromDPM == AToDPM || AFromDPM <= 0 || AToDPM <= 0 || AWidth <= 0 || AHeight <= 0) return;
    // The width cancels out, leaving the ratio of the resolutions. From 100 to 150 the factor is
    // 1.5, so an X of 11 becomes 16 and a width of 33 becomes 49: fractions are cut off, not
    // rounded.
    const double factor = (double(AWidth) / AFromDPM * AToDPM) / AWidth;
    AX = int(AX * factor);
    AY = int(AY * factor);
    AWidth = int(AWidth * factor);
    AHeight = int(AHeight * factor);
}

// Applies the manager's automatic effects to the picture slot layers of a sheet and leaves its
// other layers alone. Exceptions do not leave the method; they are logged and turned into false.
// Layers treated before the failure keep their changes.
bool TcmShopDataManager::PSDLayersApplyEffect(TImageEnView* ASheet, TVMExtType AExtType)
{
    if (!ASheet) return false;
    try {
        if (!Media()) throw EVMException(u"no media object"_s, u"TcmShopDataManager.PSDLayersApplyEffect"_s);
        TieBatchSaveInfo info;
        SetNominationEffect(info, AExtType);
        for (int i = 0; i < ASheet->LayersCount(); ++i) {
            TIELayer* layer = ASheet->Layer(i);
            if (VMMatchLayerName(layer, {u"Image_"_s}, kDesignHeads, false)) Media()->ApplyEffect(info, &layer->Bitmap);
        }
        return true;
    } catch (const std::exception& e) {
        VMLogObject(this, u"PSDLayersApplyEffect except:"_s + ErrorText(e), TVMLogType::ltExclamation);
        return false;
    }
}

// Creates an empty view of the overlay's size and lets BuildOverlay draw into it. Null is returned
// when the goods is not printed, when nothing would be drawn, when the size is refused or when an
// exception arrives here.
std::unique_ptr<TImageEnView> TcmShopDataManager::GetOverlay(TImageEnView* AParentIEView, const QString& AImageDir,
                                                             const QString& AOverlayDir, TcmGoods* AGoods,
                                                             TcaItem* AItem, bool ACrop)
{
    if (!AGoods || !AItem || !AGoods->IsPrintGoods()) return nullptr;
    try {
        const TvmImageEditValues values = LoadEditValues(AGoods, AItem, true);
        if (!HasOverlayContent(AGoods, values)) return nullptr;
        VMLog(kGetOverlaySection, u"処理開始 %1:%2:"_s.arg(AGoods->GoodsCode(), AItem->FilePath()));
        int width = 0;
        int height = 0;
        OverlaySize(AGoods, width, height);
        // Tested before the base bitmap is allocated, since that takes the full overlay size at
        // once.
        if (!Allocatable(width, height)) {
            VMLogObject(this, u"GetOverlay:overlay size refused -> %1 x %2"_s.arg(width).arg(height),
                        TVMLogType::ltExclamation);
            return nullptr;
        }
        VMLog(kGetOverlaySection, u"作業用ImageEnView生成"_s);
        auto view = std::make_unique<TImageEnView>();
        view->Width = view->LoadedWidth = width;
        view->Height = view->LoadedHeight = height;
        // A cleared layer of the full size lies under everything that is drawn. BuildOverlay
        // counts the layers on entry, so this one is not taken for drawn content.
        TIELayer* base = AddLayer(view.get(), u"BASE"_s, 0, 0, width, height);
        base->Bitmap.Allocate(width, height);
        VMClearBitmap(&base->Bitmap);
        bool success = false;
        // BuildOverlay handles its own drawing errors, so the view is returned whatever it
        // reports, holding the layers added up to that point.
        BuildOverlay(AParentIEView, view.get(), AImageDir, AOverlayDir, AGoods, AItem, ACrop, success);
        return view;
    } catch (const std::exception& e) {
        VMLogObject(this, u"GetOverlay except:"_s + ErrorText(e), TVMLogType::ltExclamation);
        return nullptr;
    }
}

// Draws from bottom to top: custom images, the design's foreground, the frame, then the custom
// strings. ASuccess tells whether the drawing ran to its end, and the return value whether it
// added a layer, so true in ASuccess with a false result means there was nothing to draw. After an
// error, the layers already added stay in AIEView.
bool TcmShopDataManager::BuildOverlay(TImageEnView* AParentIEView, TImageEnView* AIEView, const QString& AImageDir,
                                      const QString& AOverlayDir, TcmGoods* AGoods, TcaItem* AItem, bool ACrop,
                                      bool& ASuccess)
{
    ASuccess = false;
    if (!AIEView || !AGoods || !AItem || !AGoods->IsPrintGoods()) return false;
    TvmImageEditValues values;
    try {
        values = LoadEditValues(AGoods, AItem, true);
    } catch (const std::exception& e) {
        VMLogObject(this, u"GetOverlay except:"_s + ErrorText(e), TVMLogType::ltExclamation);
        return false;
    }
    if (!HasOverlayContent(AGoods, values)) return false;
    const QString code = AGoods->GoodsCode();
    const auto step = [](const QString& AText) { VMLog(kBuildOverlaySection, AText); };
    step(u"処理開始 %1:%2:"_s.arg(code, AItem->FilePath()));

    int width = 0;
    int height = 0;
    OverlaySize(AGoods, width, height);
    // A turned canvas of 1200 x 800 is drawn as 800 x 1200. The masks, the frame and the crop
    // below all use the swapped values.
    if (values.RotateCanvas) std::swap(width, height);
    const TResampleFilter shrink = Media() ? Media()->ResampleFilter : TResampleFilter::rfBicubic;
    const TcmGoodsCustomPrintSetting& design = AGoods->CustomPrintSetting;
    // Taken before the first layer is added; the return value compares against it.
    const int layersBefore = AIEView->LayersCount();
    try {
        // Custom images: each one's catalog item.
        std::vector<TcaItem*> items(values.CustomImages.size(), nullptr);
        if (Catalog) step(u"カスタム画像をカタログへ登録"_s);
        for (size_t k = 0; k < values.CustomImages.size(); ++k) {
            TvmImageCustomImage& image = values.CustomImages[k];
            TcaItem* item = nullptr;
            if (Catalog && !image.ItemFile.isEmpty()) {
                // The catalog is searched first, so an item is added only for a file that it does
                // not know yet.
                item = Catalog->FindItemWithFilePath(image.ItemFile);
                if (!item) item = Catalog->Items().Add(image.ItemFile, nullptr);
            }
            // Serves images without a file path as well as a manager without a catalog. If this
            // gives null too, the image is passed over in the drawing loop.
            if (!item) item = VMCustomImageItem(AItem->Owner(), image);
            items[k] = item;
        }

        step(u"カスタム画像を描画"_s);
        // For an item "page.png" and the first image, this leads to "page_ci_0.jpg" in the goods'
        // folder, the name under which SetNominationsOfCustomPrint has slot pictures saved.
        const QString exported = VMCombinePath({AImageDir, code}) + VMRemoveFileExt(VMExtractFileName(AItem->FilePath()));
        for (size_t k = 0; k < values.CustomImages.size(); ++k) {
            TcaItem* item = items[k];
            if (!item) continue;
            const TvmImageCustomImage& image = values.CustomImages[k];
            const int x = image.X + design.OffsetForBaseSheetCustomImageX;
            const int y = image.Y + design.OffsetForBaseSheetCustomImageY;
            const int w = int(image.Width);
            const int h = int(image.Height);
            // Stops the whole overlay instead of skipping the image. The number in the message
            // counts from 1, while k counts from 0.
            if (!Allocatable(w, h))
                Fail(u"カスタム画像描画(%1):サイズが不正 %2 x %3"_s.arg(k + 1).arg(w).arg(h));

            const QString path = exported + u"_ci_%1.jpg"_s.arg(k);
            const auto load = [&](const QString& AFile) -> std::unique_ptr<TIEBitmap> {
                if (!VMFileExists(AFile)) return nullptr;
                if (Media()) return Media()->LoadImage(AFile, item->ExtType(), item->IsJpegFake(), -1, -1, true);
                return VMLoadImage(AFile, 0, 0, true);
            };
            std::unique_ptr<TIEBitmap> picture = load(path);
            // The exported picture is preferred; the item's own file is used when that is missing
            // or cannot be read. If neither gives a picture, the image is left out without an
            // error.
            if (!picture || picture->IsEmpty()) picture = load(item->FilePath());
            if (!picture || picture->IsEmpty()) continue;

            if (image.Brightness != 0) VMBrightness(picture.get(), image.Brightness);
            if (image.GrayScale) VMGrayScale(picture.get());
            if (image.Sepia) VMSepia(picture.get());
            // The picture is brought to the slot's size before any mask is applied, because the
            // masks work pixel by pixel on the final size.
            if (Media()) Media()->ResampleImage(picture.get(), w, h, true);
            else VMResampleImage(picture.get(), w, h, true, true, shrink, TResampleFilter::rfFastLinear);

            if (AParentIEView) {
                if (TIELayer* mask = VMLayersFindByName(AParentIEView, u"Mask_%1"_s.arg(k), kDesignHeads)) {
                    // A mask without an alpha plane is opaque all over.
                    TIEBitmap opaque;
                    const TIEBitmap* source = &mask->Bitmap;
                    if (!source->HasAlphaChannel()) {
                        opaque = *source;
                        opaque.AlphaChannel();
                        source = &opaque;
                    }
                    // Hides the whole photo first, so that only the part the mask covers becomes
                    // visible again.
                    picture->AlphaChannel().fill(0);
                    // The offset is the mask's position as seen from the photo: a mask at X 120
                    // over a photo at X 100 is copied to column 20.
                    VMCopyAlpha(source, picture.get(), mask->PosX - x, mask->PosY - y);
                }
            }
            TIELayer* photo = AddLayer(AIEView, u"PHOTO"_s, x, y, w, h);
            photo->Bitmap = std::move(*picture);

            // The order's images and the design's slots are separate lists, so an order with more
            // images than the design has slots must not read past the end of the latter.
            if (AGoods->EditWithDesign() && k < design.CustomImages.size()) {
                const QString maskFile = design.CustomImages[k].MaskElement;
                if (!maskFile.isEmpty() && VMFileExists(maskFile)) {
                    if (!Allocatable(width, height))
                        Fail(u"カスタム画像描画(%1):マスクのサイズが不正 %2 x %3"_s.arg(k + 1).arg(width).arg(height));
                    // The element's own declared size too: an oversized one is refused before it
                    // is decoded rather than leaving the photo unmasked.
                    TImageEnIO io;
                    io.ParamsFromFile(maskFile);
                    const int declaredWidth = io.Params.OriginalWidth;
                    const int declaredHeight = io.Params.OriginalHeight;
                    // A header that declares no size passes this test, and the loader below
                    // decides whether the file can be used.
                    if ((declaredWidth > 0 || declaredHeight > 0) && !Allocatable(declaredWidth, declaredHeight))
                        Fail(u"カスタム画像描画(%1):マスクのサイズが不正 %2 x %3"_s.arg(k + 1)
                                 .arg(declaredWidth)
                                 .arg(declaredHeight));
                    std::unique_ptr<TIEBitmap> loaded = VMLoadImage(maskFile, 0, 0, false);
                    if (loaded && !loaded->IsEmpty()) {
                        TIEBitmap grey;
                        grey.Assign(loaded->ToRGB32().convertToFormat(QImage::Format_Grayscale8));
                        // The mask is stretched to the whole canvas, so that the photo's position
                        // can be used directly as its position on the mask.
                        if (grey.Width() != width || grey.Height() != height)
                            grey.Resample(width, height, shrink);
                        // The flattening does not read mask layers: the photo takes the mask itself.
                        ApplyGreyMask(photo->Bitmap, grey, x, y);
                        // The mask is also kept as a layer of its own, hidden so that it does not
                        // cover the photo. It must be added after ApplyGreyMask, because its
                        // bitmap is moved into the layer.
                        TIELayer* layer = AddLayer(AIEView, u"MASK"_s, 0, 0, width, height);
                        layer->Bitmap = std::move(grey);
                        layer->IsMask = true;
                        layer->Visible = false;
                    }
                }
            }
        }

        // A custom print can ask for its design to be left out of exported overlays. For goods
        // that are no custom print, that setting has no effect here.
        if (AGoods->EditWithDesign()
            && !(AGoods->IsCustomPrintGoods() && design.RemoveDesignTimeLayerWhenExportOverlay)) {
            step(u"前面描画"_s);
            // Has to run before GetDesignForeground, as it fills the image cache from the
            // Photoshop file. It returns at once when both images are already cached.
            CacheCustomPrintDesign(AGoods, true);
            std::unique_ptr<TIEBitmap> front = GetDesignForeground(AGoods);
            if (front && !front->IsEmpty()) {
                TIELayer* layer = AddLayer(AIEView, u"DESIGN_FRONT"_s, 0, 0, front->Width(), front->Height());
                layer->Bitmap = std::move(*front);
            }
        }

        if (AGoods->PrintSetting.AllowFrame) {
            step(u"フレーム描画"_s);
            const TvmImageFrameInfo& frame = values.Frame;
            struct TSide
            {
                const char16_t* Name;
                int Size;
                int X, Y, W, H;
            };
            // With a canvas of 1000 x 800, a right side of 20 starts at X 980 and is 20 x 800; a
            // bottom side of 50 starts at Y 750. The upright bars take the full height and so
            // overlap the others in the corners.
            const TSide sides[] = {
                {u"FRAME_U", frame.Top, 0, 0, width, frame.Top},
                {u"FRAME_B", frame.Bottom, 0, height - frame.Bottom, width, frame.Bottom},
                {u"FRAME_L", frame.Left, 0, 0, frame.Left, height},
                {u"FRAME_R", frame.Right, width - frame.Right, 0, frame.Right, height},
            };
            for (const TSide& side : sides) {
                // A side without thickness gets no layer, so a frame of four zeros adds nothing.
                if (side.Size <= 0) continue;
                if (!Allocatable(side.W, side.H))
                    Fail(u"フレーム描画:サイズが不正 %1 x %2"_s.arg(side.W).arg(side.H));
                TIELayer* layer = AddLayer(AIEView, QString::fromUtf16(side.Name), side.X, side.Y, side.W, side.H);
                layer->Bitmap.Allocate(side.W, side.H);
                // The alpha plane is requested before the fill, which writes the frame's opacity
                // along with its colour.
                layer->Bitmap.AlphaChannel();
                layer->Bitmap.Fill(ColorRefToRgb(frame.Color), frame.Alpha);
            }
        }

        step(u"カスタム文字列描画"_s);
        const int strings = int(values.CustomStrings.size());
        for (int j = 0; j < strings; ++j) {
            const TieDrawTextInfo& text = values.CustomStrings[size_t(j)];
            if (text.Value.trimmed().isEmpty()) continue;
            // Strings are not drawn here but taken from pictures that must already lie in
            // AOverlayDir, under a name made from the text's settings. A missing or unreadable one
            // stops the overlay, so a print does not go out without its text.
            const QString file = AOverlayDir + CustomStringCacheFileName(text);
            if (!VMFileExists(file))
                Fail(u"カスタム文字列描画(%1/%2):オーバーレイ画像が見つかりません"_s.arg(j + 1).arg(strings));
            TImageEnIO io;
            std::unique_ptr<TIEBitmap> picture;
            if (io.ParamsFromFile(file) && Allocatable(io.Params.Width, io.Params.Height))
                picture = VMLoadImage(file, 0, 0, false);
            if (!picture || picture->IsEmpty())
                Fail(u"カスタム文字列描画(%1/%2):オーバーレイ画像の読込に失敗"_s.arg(j + 1).arg(strings));
            TIELayer* layer = AddLayer(AIEView, u"CUSTOM_STRING_%1"_s.arg(j), text.X, text.Y, picture->Width(),
                                       picture->Height());
            layer->Bitmap = std::move(*picture);
        }

        step(u"主処理完了"_s);
        // A view with a single layer is not cropped.
        if (ACrop && AIEView->LayersCount() > 1) {
            step(u"クロップ"_s);
            VMCropLayers(AIEView, width, height, shrink, TResampleFilter::rfFastLinear);
            step(u"クロップ完了"_s);
        }
    } catch (const std::exception& e) {
        VMLogObject(this, u"GetOverlay except:"_s + ErrorText(e), TVMLogType::ltExclamation);
        return false;
    }
    ASuccess = true;
    return AIEView->LayersCount() > layersBefore;
}

// Puts the foreground and background of a goods' design into the image cache, so that the
// Photoshop file need not be read for each item. The keys hold the goods code but not
// ARemoveAtLayers, so images already cached also serve a later call with the other value.
void TcmShopDataManager::CacheCustomPrintDesign(TcmGoods* AGoods, bool ARemoveAtLayers)
{
    if (!AGoods || !AGoods->IsCustomPrintGoods() || !AGoods->EditWithDesign()) return;
    const QString psd = AGoods->CustomPrintSetting.PSDFile;
    if (psd.isEmpty() || !VMFileExists(psd)) return;
    TVMIEImageList* cache = DesignImageCache();
    const QString foreKey = AGoods->GoodsCode() + u".fg"_s;
    const QString backKey = AGoods->GoodsCode() + u".bg"_s;
    const bool hasFore = cache->Find(foreKey);
    const bool hasBack = cache->Find(backKey);
    if (hasFore && hasBack) return;

    // Only the missing image gets a bitmap; null tells ExtractDesignForeBack to leave that side
    // out. The transparent 1 x 1 picture remains when the design has no slot layer, and caching it
    // keeps later calls from reading the file again.
    std::unique_ptr<TIEBitmap> fore = hasFore ? nullptr : VMCreateTransparentBitmap(1, 1);
    std::unique_ptr<TIEBitmap> back = hasBack ? nullptr : VMCreateTransparentBitmap(1, 1);
    bool done = false;
    // Both a false result and an exception use up an attempt. If all of them fail, nothing is
    // cached and a later call starts anew.
    for (int attempt = 0; attempt < kDesignTries && !done; ++attempt) {
        try {
            done = ExtractDesignForeBack(AGoods, psd, fore.get(), back.get(), ARemoveAtLayers);
        } catch (const std::exception& e) {
            VMLogObject(this, u"CacheCustomPrintDesign:"_s + ErrorText(e), TVMLogType::ltExclamation);
        }
    }
    if (!done) {
        VMLogObject(this, u"CacheCustomPrintDesign:design load failed -> "_s + psd, TVMLogType::ltExclamation);
        return;
    }
    if (fore) cache->SetImage(foreKey, fore.get());
    if (back) cache->SetImage(backKey, back.get());
}

// Reads a design once for two purposes: the positions of its slots go into the settings of AGoods,
// and the layers above and below the slots are flattened into the given bitmaps. Either bitmap may
// be null; with both null only the positions are updated. A later failure does not undo positions
// already written.
bool TcmShopDataManager::ExtractDesignForeBack(TcmGoods* AGoods, const QString& APSDFile, TIEBitmap* AForeground,
                                               TIEBitmap* ABackground, bool ARemoveAtLayers)
{
    if (!AGoods || APSDFile.isEmpty() || !VMFileExists(APSDFile)) return false;
    const TPsdHeader header = CheckPsdHeader(APSDFile);
    if (header == TPsdHeader::TooLarge)
        VMLogObject(this, u"ExtractDesignForeBack:design too large -> "_s + APSDFile, TVMLogType::ltExclamation);
    if (header != TPsdHeader::Fits) return false;
    std::unique_ptr<TImageEnView> view = VMCreateViewFromPSD(APSDFile);
    if (!view) return false;
    if (!ViewFitsMemory(view.get())) {
        VMLogObject(this, u"ExtractDesignForeBack:design too large -> "_s + APSDFile, TVMLogType::ltExclamation);
        return false;
    }
    TImageEnView* v = view.get();
    // Layers with the head "!" are dropped in any case, those with "@" only on request. They are
    // gone before the slots are looked up, so a slot with a dropped head no longer supplies a
    // position.
    QStringList dropped{u"!"_s};
    if (ARemoveAtLayers) dropped << u"@"_s;
    VMLayersRemoveByName(v, {QString()}, dropped);

    // The slots' geometry goes into the goods' own settings.
    TcmGoodsCustomPrintSetting& design = AGoods->CustomPrintSetting;
    // Slot k belongs to the layer "Image_k". When the design has no such layer, the slot keeps the
    // values it had. This has to come before the removals further down, which take out layers that
    // are still needed for their positions.
    for (size_t k = 0; k < design.CustomImages.size(); ++k) {
        TcmGoodsCustomImageInfo& slot = design.CustomImages[k];
        if (const TIELayer* layer = VMLayersFindByName(v, u"Image_%1"_s.arg(k), kDesignHeads)) {
            slot.X = layer->PosX;
            slot.Y = layer->PosY;
            slot.Width = layer->Width;
            slot.Height = layer->Height;
        }
        // The area is stored by its edges: a layer at (10, 20) of 100 x 30 gives 10, 20, 110, 50.
        if (const TIELayer* layer = VMLayersFindByName(v, u"Date_%1"_s.arg(k), kDesignHeads))
            slot.DateArea = TRect{layer->PosX, layer->PosY, layer->PosX + layer->Width, layer->PosY + layer->Height};
    }
    for (size_t k = 0; k < design.CustomStrings.size(); ++k)
        if (const TIELayer* layer = VMLayersFindByName(v, u"String_%1"_s.arg(k), kDesignHeads)) {
            design.CustomStrings[k].X = layer->PosX;
            design.CustomStrings[k].Y = layer->PosY;
        }

    if (!AForeground && !ABackground) return true;
    VMLayersRemoveByName(v, {QString()}, {u"#"_s});
    // Strings and masks only mark places, so they must not appear in the flattened images.
    VMLayersRemoveByName(v, {u"String_"_s, u"Mask_"_s}, kDesignHeads);
    // With no layer left there is nothing to flatten. CacheCustomPrintDesign counts this as a
    // failed attempt.
    if (v->LayersCount() == 0) return false;

    // The indexes are taken after the last removal, since removing layers shifts them. With slots
    // at layers 1 and 3 of five, bottom is 1 and top is 3: layer 4 goes to the foreground, layer 0
    // to the background, and layer 2 between the slots to neither.
    int top = -1;
    int bottom = -1;
    for (int i = 0; i < v->LayersCount(); ++i)
        if (IsDesignImageLayer(v->Layer(i))) {
            if (bottom < 0) bottom = i;
            top = i;
        }
    // Foreground: what lies above the topmost slot; background: what lies below the lowest.
    const auto showOnly = [v](int AFrom, int ATo) {
        for (int i = 0; i < v->LayersCount(); ++i) v->Layer(i)->Visible = i >= AFrom && i <= ATo;
    };
    // A design without a slot layer leaves top at -1. The bitmap then stays as the caller passed
    // it and the result is still true.
    if (AForeground && top >= 0) {
        // If the topmost slot is the last layer, the range is empty and all layers are hidden
        // before flattening.
        showOnly(top + 1, v->LayersCount() - 1);
        if (!FlattenInto(v, AForeground)) return false;
    }
    if (ABackground && bottom >= 0) {
        // Sets the visibility of every layer again, so what was shown for the foreground does not
        // carry over into the background.
        showOnly(0, bottom - 1);
        if (!FlattenInto(v, ABackground)) return false;
    }
    return true;
}
