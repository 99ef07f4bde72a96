// Drawing the editing values into the view's layers.

#include "QeEditor.h"

#include "QeEditorView.h"
#include "QecrEditor.h"
#include "VERarDateTime.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImage.h"
#include "VMImageDesign.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMShop.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Bracket of the editor's update, released on every path.
class TUpdate
{
public:
    // Brackets nest: SetValuesToLayer holds one while the methods it calls open their own, so each
    // BeginUpdate needs its EndUpdate even when an exception or early return leaves the scope.
    explicit TUpdate(TqeEditor& AEditor) : FEditor(AEditor) { FEditor.BeginUpdate(); }
    ~TUpdate() { FEditor.EndUpdate(); }
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;

private:
    TqeEditor& FEditor;
};

// Red sits in the lowest byte and blue in the third, the reverse of QRgb. For example 0xFF8000
// gives red 0, green 128, blue 255.
QColor toColor(TColor AColor)
{
    return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
}

// Converts a length on the goods to view pixels, cutting toward zero: 7 / 2 gives 3 and -7 / 2
// gives -3. A zero scale yields infinity or NaN, which becomes 0. The clamp to one thousand
// million keeps the int conversion defined and leaves room to add the edit area's offset.
int truncDiv(double AValue, double AScale)
{
    const double value = std::trunc(AValue / AScale);
    if (!std::isfinite(value)) return 0;
    return int(std::clamp(value, -1e9, 1e9));
}

// The layer shows AImage: bitmap, alpha plane and all, repeated until both are the same.
void copyInto(TqeViewLayer* ALayer, const TIEBitmap& AImage)
{
    // Three attempts at most; if the comparison still fails, the result of the last one stays in
    // the layer.
    for (int i = 0; i < 3; ++i) {
        ALayer->Bitmap.Assign(AImage);
        if (VMSameBitmap(&ALayer->Bitmap, &AImage, 0)) break;
    }
}

void fillLayer(TqeViewLayer* ALayer, TColor AColor)
{
    if (!ALayer || ALayer->Bitmap.IsEmpty()) return;
    ALayer->Bitmap.Fill(toColor(AColor).rgb(), 255);
}

}  // namespace

// A refused size leaves the layer's old size and bitmap as they were, and the caller gets no
// signal.
void TqeEditor::SetLayerSize(TqeViewLayer* ALayer, int AWidth, int AHeight)
{
    if (!ALayer || AWidth <= 0 || AHeight <= 0 || !VMCanAllocateBitmap(AWidth, AHeight, 32)) return;
    ALayer->Width = AWidth;
    ALayer->Height = AHeight;
    ALayer->Bitmap.Allocate(AWidth, AHeight);
    ALayer->Bitmap.AlphaChannel();
}

// Values are in goods pixels and layers in view pixels, so positions are divided by the scale and
// then shifted by the edit area's corner. With X = 300, scale 3 and an edit area starting at 20,
// the photo lands at 120. Both checks throw before the update begins, so no layer has changed by
// then.
void TqeEditor::SetValuesToLayer(const TvmImageEditValues& AValues)
{
    const QString section = u"TqeEditor.SetValuesToLayer"_s;
    if (!FPLayer) throw EVMException(u"写真レイヤーが不正"_s, section);
    if (!FFRULayer || !FFRBLayer || !FFRLLayer || !FFRRLayer) throw EVMException(u"フレームレイヤーが不正"_s, section);
    TUpdate update(*this);
    const double scale = FScaleRetio;
    FPLayer->PosX = truncDiv(AValues.X, scale) + FEditAreaRect.left();
    FPLayer->PosY = truncDiv(AValues.Y, scale) + FEditAreaRect.top();
    FPLayer->Width = truncDiv(AValues.Width, scale);
    FPLayer->Height = truncDiv(AValues.Height, scale);

    // The frame thickness of each side, in view pixels.
    const int u = truncDiv(AValues.Frame.Top, scale);
    const int b = truncDiv(AValues.Frame.Bottom, scale);
    const int l = truncDiv(AValues.Frame.Left, scale);
    const int r = truncDiv(AValues.Frame.Right, scale);
    const int ew = FEditAreaRect.width();
    const int eh = FEditAreaRect.height();
    const TqeEditorView* view = View();
    const int vw = view->ImageWidth();
    const int vh = view->ImageHeight();
    const int editLeft = FEditAreaRect.left();
    const int editTop = FEditAreaRect.top();
    const int editRight = editLeft + ew;
    const int editBottom = editTop + eh;

    // Each bar is as long as the whole view in the direction pointing away from the picture; its
    // thickness comes from its position, not its size. With editTop 50, u 10 and a view height of
    // 600, the top bar starts at -540 and ends at 60, covering just 10 pixels of the edit area.
    FFRULayer->Height = FFRBLayer->Height = vh;
    FFRLLayer->Width = FFRRLayer->Width = vw;
    for (TqeViewLayer* layer : {FFRUMLayer, FFRBMLayer, FFRLMLayer, FFRRMLayer}) {
        layer->Width = vw;
        layer->Height = vh;
    }
    // The top and bottom bars span only the gap between the left and right bars, which take the
    // full height. Otherwise the corners would be covered twice, which would show because
    // RedrawFGandBG gives these bars a transparency.
    FFRULayer->Width = ew - l - r;
    FFRULayer->PosX = editLeft + l;
    FFRULayer->PosY = editTop + u - FFRULayer->Height;
    FFRBLayer->Width = FFRULayer->Width;
    FFRBLayer->PosX = FFRULayer->PosX;
    FFRBLayer->PosY = editBottom - b;
    FFRLLayer->Height = eh;
    FFRLLayer->PosX = editLeft + l - FFRLLayer->Width;
    FFRLLayer->PosY = editTop;
    FFRRLayer->Height = FFRLLayer->Height;
    FFRRLayer->PosX = editRight - r;
    FFRRLayer->PosY = editTop;

    // These four cover what lies outside the edit area. Each is as large as the view and ends
    // exactly at one edge, so the frame thickness plays no part: the upper one ends at editTop,
    // the lower one starts at editBottom.
    FFRUMLayer->PosX = 0;
    FFRUMLayer->PosY = editTop - FFRUMLayer->Height;
    FFRBMLayer->PosX = 0;
    FFRBMLayer->PosY = editBottom;
    FFRLMLayer->PosX = editLeft - FFRLMLayer->Width;
    FFRLMLayer->PosY = 0;
    FFRRMLayer->PosX = editRight;
    FFRRMLayer->PosY = 0;

    // The order matters: masks are placed next to picture layers that must already exist, and
    // sorting comes last because the earlier steps may add layers.
    SetCustomStringsToLayer(AValues);
    SetCustomImagesToLayer(AValues, -1);
    AssignCustomImageMask();
    SortLayers();
}

void TqeEditor::EffectApply()
{
    if (!FItem || !FPLayer) return;
    TUpdate update(*this);
    // Starts again from the item's own bitmap on each call; applying the effects to the layer's
    // present pixels would add them up with every change.
    FPLayer->Bitmap.Assign(*FItem->Bitmap());
    const double scale = FScaleRetio;
    FPLayer->PosX = truncDiv(FEditingValues.X, scale) + FEditAreaRect.left();
    FPLayer->PosY = truncDiv(FEditingValues.Y, scale) + FEditAreaRect.top();
    FPLayer->Width = truncDiv(FEditingValues.Width, scale);
    FPLayer->Height = truncDiv(FEditingValues.Height, scale);
    if (FEditingValues.Brightness != 0) VMBrightness(&FPLayer->Bitmap, FEditingValues.Brightness);
    const TcmGoods* goods = Goods();
    // Goods that force grey printing override the editing values here, but the values themselves
    // are not changed. Sepia still runs afterwards when set.
    if (FEditingValues.GrayScale || (goods && goods->PrintSetting.ForceGrayScale)) VMGrayScale(&FPLayer->Bitmap);
    if (FEditingValues.Sepia) VMSepia(&FPLayer->Bitmap);
    View()->Invalidate();
}

// --- Custom strings ---------------------------------------------------------------------

QPoint TqeEditor::GetCustomStringSize(const TieDrawTextInfo& AInfo) const
{
    // An empty text measures 0 by 0. Other results are in goods pixels and are not divided by the
    // view scale.
    if (AInfo.Value.isEmpty()) return QPoint(0, 0);
    TieDrawTextInfo info = AInfo;
    info.X = info.Y = 0;
    info.Area = TRect{0, 0, 1, 1};
    // DT_CALCRECT makes the call measure instead of draw and return the extent in Area. That is
    // why a 1 by 1 bitmap is enough, and why X and Y are zeroed first.
    info.DrawFormat = DT_CALCRECT | DT_NOCLIP;
    TIEBitmap scratch(1, 1);
    VMDrawText(&scratch, info);
    return QPoint(info.Area.Right - info.Area.Left, info.Area.Bottom - info.Area.Top);
}

// Layers are looked up by name because empty texts get no layer, so a layer's place in the list
// may differ from its text's index.
TqeViewLayer* TqeEditor::FindCustomStringLayers(const QString& AName) const
{
    for (TqeViewLayer* layer : FCustomStringLayers)
        if (layer->Name.compare(AName, Qt::CaseInsensitive) == 0) return layer;
    return nullptr;
}

// Reads the text's index back from the layer name: "CS_12" gives 12, while a different prefix or a
// tail that is not a number gives -1. The result indexes CustomStrings, not FCustomStringLayers.
int TqeEditor::IndexOfCustomString(const TqeViewLayer* ALayer) const
{
    if (!ALayer || !ALayer->Name.startsWith(u"CS_"_s)) return -1;
    bool ok = false;
    const int index = ALayer->Name.mid(3).toInt(&ok);
    return ok ? index : -1;
}

void TqeEditor::SetCustomStringsToLayer(const TvmImageEditValues& AValues)
{
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    const double scale = FScaleRetio;
    for (size_t i = 0; i < AValues.CustomStrings.size(); ++i) {
        const TieDrawTextInfo& source = AValues.CustomStrings[i];
        if (source.Value.isEmpty()) continue;
        TieDrawTextInfo info = source;
        // The text is drawn from the bitmap's corner, since the layer itself carries the position;
        // source keeps the real X and Y for the end of the loop.
        info.X = info.Y = 0;
        info.Area = TRect{0, 0, 1, 1};
        const QString name = u"CS_"_s + QString::number(i);
        TqeViewLayer* layer = FindCustomStringLayers(name);
        if (!layer) {
            layer = AddLayer();
            FCustomStringLayers.push_back(layer);
        }
        layer->Name = name;
        layer->Selectable = true;
        layer->Locked = false;
        layer->SelectionBox = true;
        // First pass: measure only, so that the layer's bitmap can be allocated to fit before the
        // second pass draws into it.
        info.DrawFormat = DT_CALCRECT | DT_NOCLIP;
        VMDrawText(&layer->Bitmap, info);
        SetLayerSize(layer, info.Area.Right - info.Area.Left, info.Area.Bottom - info.Area.Top);
        if (layer->Bitmap.IsEmpty()) continue;
        VMClearBitmap(&layer->Bitmap);
        // The alpha plane starts at 1 of 255, practically invisible but not zero, before the text
        // is drawn over it.
        layer->Bitmap.AlphaChannel().fill(1);
        info.DrawFormat = DT_NOCLIP;
        VMDrawText(&layer->Bitmap, info);
        // The bitmap keeps the goods' resolution and only the displayed size shrinks: a text 400
        // pixels wide at scale 4 is shown 100 wide.
        layer->Width = truncDiv(layer->Bitmap.Width(), scale);
        layer->Height = truncDiv(layer->Bitmap.Height(), scale);
        layer->PosX = truncDiv(source.X, scale) + FEditAreaRect.left();
        layer->PosY = truncDiv(source.Y, scale) + FEditAreaRect.top();
    }
}

// --- Custom images ----------------------------------------------------------------------

void TqeEditor::SetCustomImagesToLayer(const TvmImageEditValues& AValues, int AIndex)
{
    {
        // The dummy dates are redrawn for all slots, even when AIndex names a single one.
        TUpdate update(*this);
        RedrawDummyDate(AValues);
    }
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    const double scale = FScaleRetio;
    const QString section = u"SetCustomImagesToLayer"_s;
    for (size_t n = 0; n < AValues.CustomImages.size(); ++n) {
        // AIndex -1 updates every slot; any other value limits the work to that slot.
        if (AIndex != -1 && int(n) != AIndex) continue;
        const TvmImageCustomImage& slot = AValues.CustomImages[n];
        TcaItem* item = CustomImageDrawItem(slot);
        std::unique_ptr<TIEBitmap> source;
        if (item) {
            // The thumbnail is the fallback that lets a slot show something while the item has no
            // full bitmap. Either way a copy is taken, because the effects below change pixels in
            // place.
            if (!item->HasThumbnail()) item->LoadThumbnail(0);
            if (item->HasBitmap())
                source = VMCopyBitmap(item->Bitmap());
            else
                source = item->GetThumbnailCopy();
            if (source && source->IsEmpty()) source.reset();
            if (source) {
                if (slot.Rotate != 0) VMRotateImage(source.get(), slot.Rotate);
                if (slot.Brightness != 0) VMBrightness(source.get(), slot.Brightness);
                if (slot.GrayScale) VMGrayScale(source.get());
                if (slot.Sepia) VMSepia(source.get());
            }
        }
        // Positions in the list are slot indexes: a slot without a picture keeps an empty,
        // hidden placeholder so that later slots' layers stay at their own index.
        while (FCustomImageLayers.size() < n) {
            // With an empty list and AIndex 2, the loop adds CI_0 and CI_1 here before slot 2 gets
            // its own layer.
            TqeViewLayer* placeholder = AddLayer();
            placeholder->Name = u"CI_"_s + QString::number(FCustomImageLayers.size());
            placeholder->Visible = placeholder->Selectable = placeholder->SelectionBox = false;
            placeholder->Locked = true;
            FCustomImageLayers.push_back(placeholder);
        }
        TqeViewLayer* layer = nullptr;
        if (n < FCustomImageLayers.size()) {
            layer = FCustomImageLayers[n];
            if (source) VMLog(section, u"assign layer for "_s + QString::number(n), TVMLogType::ltExclamation);
        } else {
            layer = AddLayer();
            FCustomImageLayers.push_back(layer);
            if (source) VMLog(section, u"add layer for "_s + QString::number(n), TVMLogType::ltExclamation);
        }
        layer->Name = u"CI_"_s + QString::number(n);
        if (!source) {
            VMLog(section, u"no image "_s + QString::number(n) + u": "_s + (item ? item->FilePath() : slot.ItemFile),
                  TVMLogType::ltExclamation);
            // Dropping the old pixels and hiding the layer keeps a removed picture from staying on
            // screen, while the layer still holds the slot's place in the list.
            layer->Bitmap.Clear();
            layer->Visible = layer->Selectable = layer->SelectionBox = false;
            layer->Locked = true;
            continue;
        }
        layer->Bitmap.TakeOver(*source);
        layer->Visible = true;
        layer->Selectable = true;
        layer->Locked = false;
        layer->SelectionBox = true;
        layer->PosX = truncDiv(slot.X, scale) + FEditAreaRect.left();
        layer->PosY = truncDiv(slot.Y, scale) + FEditAreaRect.top();
        layer->Width = truncDiv(slot.Width, scale);
        layer->Height = truncDiv(slot.Height, scale);
    }
    RefreshViewSelectionOption();
}

// Replaces only the pixels of one slot's layer from the item's full bitmap; position and size
// stay. There is no thumbnail fallback: without a bitmap the layer keeps what it shows.
void TqeEditor::RedrawCustomImage(int ACustomImageIndex)
{
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    // The index must exist in both lists, as the layers and the editing values can differ in
    // length.
    if (ACustomImageIndex < 0 || size_t(ACustomImageIndex) >= FCustomImageLayers.size() ||
        size_t(ACustomImageIndex) >= FEditingValues.CustomImages.size())
        return;
    const TvmImageCustomImage& slot = FEditingValues.CustomImages[size_t(ACustomImageIndex)];
    TcaItem* item = CustomImageDrawItem(slot);
    if (!item) return;
    RedrawDummyDate(FEditingValues);
    std::unique_ptr<TIEBitmap> bitmap = VMCopyBitmap(item->Bitmap());
    if (!bitmap || bitmap->IsEmpty()) return;
    if (slot.Rotate != 0) VMRotateImage(bitmap.get(), slot.Rotate);
    if (slot.Brightness != 0) VMBrightness(bitmap.get(), slot.Brightness);
    if (slot.GrayScale) VMGrayScale(bitmap.get());
    if (slot.Sepia) VMSepia(bitmap.get());
    TqeViewLayer* layer = FCustomImageLayers[size_t(ACustomImageIndex)];
    layer->Bitmap.TakeOver(*bitmap);
    View()->Invalidate();
}

// Shows each slot picture's date in the area the design sets for it. Old date layers go first, so
// every early return below leaves none behind.
void TqeEditor::RedrawDummyDate(const TvmImageEditValues& AValues)
{
    CleanDummyDateLayers();
    const TcmGoods* goods = Goods();
    if (!goods) return;
    const TcmGoodsCustomPrintSetting& design = goods->CustomPrintSetting;
    // The emptiness test also protects the front() call below, which takes the style for all slots
    // from the first entry.
    if (!design.OnlyOneDesign || design.ImageInfos.empty()) return;
    QMutexLocker lock(&FLayerUpdateLock);
    const double scale = FScaleRetio;
    const TcmGoodsTextInfo& style = design.ImageInfos.front().Date;
    for (size_t n = 0; n < AValues.CustomImages.size() && n < design.CustomImages.size(); ++n) {
        TcaItem* item = CustomImageDrawItem(AValues.CustomImages[n]);
        if (!item) continue;
        const TRect& area = design.CustomImages[n].DateArea;
        const int width = area.Right - area.Left;
        const int height = area.Bottom - area.Top;
        // A NaN date means that the item has none.
        if (width <= 0 || height <= 0 || std::isnan(item->Date())) continue;
        if (!VMCanAllocateBitmap(width, height, 32)) continue;
        const QString text = VMFormatDateTime(style.Format, item->Date());
        TqeViewLayer* layer = AddLayer();
        layer->Name = u"DummyDate_"_s + QString::number(n);
        layer->Selectable = false;
        layer->Locked = true;
        layer->SelectionBox = false;
        // The text is drawn at the goods' size and shrunk afterwards, so the style's measures need
        // no scaling. An area of 300 by 60 at scale 3 is drawn at full size and then resampled to
        // 100 by 20.
        layer->Bitmap.Allocate(width, height);
        VMClearBitmap(&layer->Bitmap);
        layer->Width = width;
        layer->Height = height;
        DrawCustomPrintInfo(layer, style, text, 255);
        layer->PosX = truncDiv(area.Left, scale) + FEditAreaRect.left();
        layer->PosY = truncDiv(area.Top, scale) + FEditAreaRect.top();
        layer->Width = truncDiv(width, scale);
        layer->Height = truncDiv(height, scale);
        // Truncation can bring a small area to 0, as with 5 pixels at scale 8; such a bitmap is
        // not resampled.
        if (layer->Width > 0 && layer->Height > 0)
            VMResampleImageToFit(&layer->Bitmap, layer->Width, layer->Height, TResampleFilter::rfFastLinear,
                                 TResampleFilter::rfFastLinear);
    }
}

void TqeEditor::AssignCustomImageMask()
{
    const TcmGoods* goods = Goods();
    // Masks are built once: while the list holds any, later calls return here.
    // CleanCustomImageLayers empties it, after which they are loaded again.
    if (!goods || !goods->EditWithDesign() || !FCustomImageMaskLayers.empty()) return;
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    TqeEditorView* view = View();
    const auto& slots = goods->CustomPrintSetting.CustomImages;
    for (size_t n = 0; n < FCustomImageLayers.size() && n < slots.size(); ++n) {
        const QString& file = slots[n].MaskElement;
        if (file.isEmpty() || !QFileInfo(file).isFile()) continue;
        std::unique_ptr<TIEBitmap> image = VMLoadImage(file, 0, 0, true);
        if (!image || image->IsEmpty()) continue;
        TqeViewLayer* mask = AddLayer();
        // A mask goes directly after its picture in the view's layer order.
        view->LayersMove(view->IndexOf(mask), view->IndexOf(FCustomImageLayers[n]) + 1);
        // The mask image covers the whole edit area, not just the slot's box, so the file has to
        // be laid out for the full design.
        mask->PosX = FEditAreaRect.left();
        mask->PosY = FEditAreaRect.top();
        mask->Width = FEditAreaRect.width();
        mask->Height = FEditAreaRect.height();
        // Reduced to 8-bit grey, so the mask holds one value per pixel.
        mask->Bitmap.Assign(image->ToRGB32().convertToFormat(QImage::Format_Grayscale8));
        mask->IsMask = true;
        mask->Visible = false;
        mask->Selectable = false;
        mask->Locked = true;
        mask->SelectionBox = false;
        FCustomImageMaskLayers.push_back(mask);
    }
}

// --- Removing and ordering --------------------------------------------------------------

void TqeEditor::CleanCustomStringLayers()
{
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    // RemoveLayer must not change this list while the loop walks it; the pointers are dropped
    // together afterwards.
    for (TqeViewLayer* layer : FCustomStringLayers) RemoveLayer(layer);
    FCustomStringLayers.clear();
}

void TqeEditor::CleanCustomImageLayers()
{
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    // Masks go along with the pictures, because they were placed for these very layers.
    for (TqeViewLayer* layer : FCustomImageMaskLayers) RemoveLayer(layer);
    FCustomImageMaskLayers.clear();
    for (TqeViewLayer* layer : FCustomImageLayers) RemoveLayer(layer);
    FCustomImageLayers.clear();
}

void TqeEditor::CleanDummyDateLayers()
{
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    TqeEditorView* view = View();
    // Runs backwards so that a removal does not shift the indexes still to be visited, and stops
    // before layer 0. The name prefix is the only link to these layers, as no member list holds
    // them.
    for (int i = view->LayersCount() - 1; i > 0; --i)
        if (view->Layer(i)->Name.startsWith(u"DummyDate_"_s, Qt::CaseInsensitive)) view->LayersRemove(i);
}

void TqeEditor::SortLayers()
{
    QMutexLocker lock(&FLayerUpdateLock);
    TUpdate update(*this);
    std::vector<TqeViewLayer*> order(FBottomLayers.begin(), FBottomLayers.end());
    for (size_t n = 0; n < FCustomImageLayers.size(); ++n) {
        order.push_back(FCustomImageLayers[n]);
        if (n < FCustomImageMaskLayers.size()) order.push_back(FCustomImageMaskLayers[n]);
    }
    order.insert(order.end(), FMiddleLayers.begin(), FMiddleLayers.end());
    order.insert(order.end(), FCustomStringLayers.begin(), FCustomStringLayers.end());
    order.insert(order.end(), FTopLayers.begin(), FTopLayers.end());
    TqeEditorView* view = View();
    // Layer 0 stays where it is. Everything below position is already in its final place, so each
    // layer moves down or stays: with A, B, C wanted and C, A, B present, A moves to 1, B to 2,
    // and C is then at 3. Layers in none of the lists, such as the dummy dates, end up after the
    // sorted ones.
    int position = 1;
    for (TqeViewLayer* layer : order) {
        const int index = view->IndexOf(layer);
        // A layer the view does not hold uses up no position, so the rest stay without gaps.
        if (index < 0) continue;
        if (index != position) view->LayersMove(index, position);
        ++position;
    }
}

// The photo may be resized with the mouse, texts and pictures may not. For another layer, or with
// none current, the view keeps its previous settings.
void TqeEditor::RefreshViewSelectionOption()
{
    TUpdate update(*this);
    TqeEditorView* view = View();
    const TqeViewLayer* current = view->CurrentLayer();
    if (!current) return;
    if (current == FPLayer) {
        view->SelectionSizeable = true;
        view->MouseResizeLayers = true;
        return;
    }
    const auto in = [current](const std::vector<TqeViewLayer*>& AList) {
        return std::find(AList.begin(), AList.end(), current) != AList.end();
    };
    if (in(FCustomStringLayers) || in(FCustomImageLayers)) {
        view->SelectionSizeable = false;
        view->MouseResizeLayers = false;
    }
}

// --- Design images, frame, background ---------------------------------------------------

void TqeEditor::RedrawFGandBG()
{
    TUpdate update(*this);
    TcmGoods* goods = Goods();
    if (!goods || !FFLayer || !FBLayer) return;
    // Stretches a design image over the edit area; a missing or empty one hides the layer so that
    // an earlier design does not remain.
    const auto showDesign = [this](TqeViewLayer* ALayer, std::unique_ptr<TIEBitmap> AImage) {
        if (!AImage || AImage->IsEmpty()) {
            ALayer->Visible = false;
            return;
        }
        copyInto(ALayer, *AImage);
        ALayer->PosX = FEditAreaRect.left();
        ALayer->PosY = FEditAreaRect.top();
        ALayer->Width = FEditAreaRect.width();
        ALayer->Height = FEditAreaRect.height();
        ALayer->Visible = true;
    };
    if (goods->EditWithDesign()) {
        showDesign(FFLayer, GetDesignForeground(goods));
        showDesign(FBLayer, GetDesignBackground(goods));
    } else {
        FFLayer->Visible = false;
        FBLayer->Visible = false;
    }

    if (FEXPLayer) {
        // Hidden first and shown again only after a successful load, so a missing or unreadable
        // file leaves it hidden.
        FEXPLayer->Visible = false;
        const QString file = goods->CustomPrintSetting.ExplanationFile;
        if (!file.isEmpty() && QFileInfo(file).isFile()) {
            std::unique_ptr<TIEBitmap> image;
            if (TVMMedia* media = FCore->Media()) {
                // suffix() returns the extension without its dot, which is put back for the
                // lookup: "guide.png" is looked up as ".png".
                const TVMExtType type = FCore->Catalog() ? FCore->Catalog()->Exts().GetType(QFileInfo(file).suffix().prepend(u'.'))
                                                         : TVMExtType::extTypeUnknown;
                image = media->LoadImage(file, type, false, -1, -1, true);
            } else {
                image = VMLoadImage(file, 0, 0, true);
            }
            if (image && !image->IsEmpty()) {
                copyInto(FEXPLayer, *image);
                // Shown at its own pixel size from the view's corner, independent of the edit area
                // and the scale.
                FEXPLayer->PosX = 0;
                FEXPLayer->PosY = 0;
                FEXPLayer->Width = image->Width();
                FEXPLayer->Height = image->Height();
                FEXPLayer->Visible = true;
            }
        }
    }

    // Only the bars inside the edit area take the frame's alpha; the outer four get the same
    // colour, with their transparency left alone.
    for (TqeViewLayer* layer : {FFRRLayer, FFRLLayer, FFRBLayer, FFRULayer}) {
        fillLayer(layer, FEditingValues.Frame.Color);
        if (layer) layer->Transparency = FEditingValues.Frame.Alpha;
    }
    for (TqeViewLayer* layer : {FFRUMLayer, FFRBMLayer, FFRLMLayer, FFRRMLayer}) fillLayer(layer, FEditingValues.Frame.Color);
    fillLayer(FBCLayer, FEditingValues.Color);
    if (FBCLayer) {
        FBCLayer->PosX = FBCLayer->PosY = 0;
    }
}

void TqeEditor::RedrawDate()
{
    TUpdate update(*this);
    if (!FDLayer || FDLayer->Bitmap.IsEmpty() || !FItem) return;
    TIEBitmap& target = FDLayer->Bitmap;
    // Wipes the previous print before the checks below, so switching the print off or losing the
    // date leaves an empty layer.
    target.AlphaChannel().fill(0);
    View()->Invalidate();
    const TcmGoods* goods = Goods();
    if (!goods || goods->PrintSetting.IsExtend) return;
    // The date print is stored per item and per goods, and is off when the property is absent.
    if (!FItem->Props().GetBoolean(goods->GoodsCode() + u".DatePrint"_s, false)) return;
    const TDateTime date = FItem->Date();
    if (std::isnan(date)) return;
    const QString text = VMFormatDateTime(u"yyyy.mm.dd"_s, date);
    const double scale = FScaleRetio;
    const TqeEditorDateStringSetting& setting = FDateStringSetting;
    const int margin = truncDiv(2, scale);
    // The canvas's default face at a size in points (96 dots per inch).
    const auto makeFont = [](int ASize) {
        QFont font;
        // Points become pixels at 96 / 72, so 12 points give 16 pixels. The minimum of 1 matters
        // because Qt rejects a pixel size of 0.
        font.setPixelSize(std::max(1, ASize * 96 / 72));
        return font;
    };
    // The size follows the view scale: a FontSize of 12 at scale 3 gives 16 points, which makeFont
    // turns into 21 pixels.
    int size = truncDiv(setting.FontSize * 4, scale);
    bool fits = false;
    QFontMetrics metrics(makeFont(size));
    for (;;) {
        metrics = QFontMetrics(makeFont(size));
        // Shrinks the font one point at a time until the text fits the edit area's width. A
        // negative offset moves the text left and so needs more room: -10 counts as 10 extra
        // pixels. At size 0 the loop gives up and fits stays false.
        fits = metrics.horizontalAdvance(text) + margin - setting.Offset.Width <= FEditAreaRect.width();
        if (fits || size <= 0) break;
        --size;
    }
    const int w = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    // QRect::right() is the last pixel inside, hence the + 1. An edit area from 20 with width 400
    // ends at 420; with an offset of -10 and a text 100 wide, x is 310.
    const int x = FEditAreaRect.right() + 1 + setting.Offset.Width - w;
    const int y = FEditAreaRect.bottom() + 1 + setting.Offset.Height - h;
    // A text that could not be made to fit is drawn without an outline.
    const bool outline = setting.FontFrame && fits;
    const int extra = outline ? 4 : 0;
    QImage work(margin + w + extra, margin + h + extra, QImage::Format_ARGB32);
    if (work.isNull()) return;
    work.fill(Qt::transparent);
    {
        QPainter painter(&work);
        painter.setFont(makeFont(size));
        const int ascent = metrics.ascent();
        if (outline) {
            painter.setPen(toColor(setting.FrameColor));
            // These are the eight neighbours of (1, 1), where the text itself is drawn last, which
            // makes an outline one pixel wide.
            static const QPoint offsets[] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {2, 1}, {1, 2}, {0, 1}, {1, 0}};
            for (const QPoint& offset : offsets) painter.drawText(offset.x(), offset.y() + ascent, text);
        }
        painter.setPen(toColor(setting.FontColor));
        painter.drawText(1, 1 + ascent, text);
    }
    QImage& colour = target.Canvas();
    QImage& alpha = target.AlphaChannel();
    for (int j = 0; j < work.height(); ++j) {
        // The text sits at (1, 1) in the work image, so subtracting 1 brings it to (x, y). Rows
        // and columns outside the layer are skipped, as offsets can push the text past its edges.
        const int ty = y - 1 + j;
        if (ty < 0 || ty >= colour.height()) continue;
        const auto* row = reinterpret_cast<const QRgb*>(work.constScanLine(j));
        // The casts need 32-bit pixels in the canvas, and the alpha plane must be at least as
        // large, with one byte per pixel.
        auto* colourRow = reinterpret_cast<QRgb*>(colour.scanLine(ty));
        uchar* alphaRow = alpha.scanLine(ty);
        for (int i = 0; i < work.width(); ++i) {
            const int tx = x - 1 + i;
            if (tx < 0 || tx >= colour.width()) continue;
            const QRgb p = row[i];
            if (qAlpha(p) == 0) continue;
            // Pixels are replaced, not blended: colour and alpha go into separate planes, and the
            // alpha was cleared above, so there is nothing beneath to mix with.
            colourRow[tx] = qRgb(qRed(p), qGreen(p), qBlue(p));
            alphaRow[tx] = uchar(qAlpha(p));
        }
    }
    // x and y were computed in view coordinates, so the layer has to start at the view's corner.
    FDLayer->PosX = FDLayer->PosY = 0;
}

// Draws the box around the current layer, whichever index is passed in.
void TqeEditor::OnViewDrawLayerBox(QPainter& ACanvas, int ALayer)
{
    const TqeEditorView* view = View();
    const TqeViewLayer* current = view->CurrentLayer();
    if (!current) return;
    Q_UNUSED(ALayer);
    const QRect rect = current->Rect();
    const auto frame = [&ACanvas](const QRect& ARect, const QColor& AColor) {
        // Each inner ring is two pixels smaller both ways, so on a tiny layer the inner rings
        // vanish instead of turning inside out.
        if (ARect.width() < 1 || ARect.height() < 1) return;
        ACanvas.fillRect(ARect.left(), ARect.top(), ARect.width(), 1, AColor);
        ACanvas.fillRect(ARect.left(), ARect.bottom(), ARect.width(), 1, AColor);
        ACanvas.fillRect(ARect.left(), ARect.top(), 1, ARect.height(), AColor);
        ACanvas.fillRect(ARect.right(), ARect.top(), 1, ARect.height(), AColor);
    };
    const QColor red(0xDD, 0x55, 0x55);
    const QColor grey(0xBB, 0xBB, 0xBB);
    const bool picture =
        current == FPLayer || std::find(FCustomImageLayers.begin(), FCustomImageLayers.end(), current) != FCustomImageLayers.end();
    // The photo and slot pictures get three red rings and a grey one, other layers one of each.
    // All lie inside the layer's rectangle: for 100 by 50, the second ring is 98 by 48.
    if (picture) {
        frame(rect, red);
        frame(rect.adjusted(1, 1, -1, -1), red);
        frame(rect.adjusted(2, 2, -2, -2), red);
        frame(rect.adjusted(3, 3, -3, -3), grey);
    } else {
        frame(rect, red);
        frame(rect.adjusted(1, 1, -1, -1), grey);
    }
}
