/*
 * Keeps a stack of layers, paints it into one QImage and turns mouse input into selecting, moving
 * and resizing layers. Edits to the stack end in Invalidate, which calls OnChanged at once or,
 * under a lock, leaves a mark for the last UnlockUpdate. A drag starts in MouseDown, which records
 * the point and rectangle; MouseMove works from these, and MouseUp reports the end. FCurrent is an
 * index, so operations that reorder or remove layers must correct it.
 */
#include "QeEditorView.h"

#include "VMMediaLib.h"

#include <QPainter>

#include <algorithm>

TqeEditorView::TqeEditorView()
{
    // The base layer exists from the start, so the initial FCurrent of 0 names a real layer.
    FLayers.push_back(std::make_unique<TqeViewLayer>());
}

TqeEditorView::~TqeEditorView() = default;

void TqeEditorView::SetBounds(const QRect& AValue)
{
    if (FBounds == AValue) return;
    FBounds = AValue;
    Invalidate();
}

// Calls OnChanged directly, so a change of visibility is reported even under a lock. A drag in
// progress is dropped.
void TqeEditorView::SetVisible(bool AValue)
{
    if (FVisible == AValue) return;
    FVisible = AValue;
    FDrag = TDrag::None;
    if (OnChanged) OnChanged();
}

void TqeEditorView::SetImageSize(int AWidth, int AHeight)
{
    FImageWidth = std::max(0, AWidth);
    FImageHeight = std::max(0, AHeight);
    Invalidate();
}

TqeViewLayer* TqeEditorView::Layer(int AIndex) const
{
    if (AIndex < 0 || AIndex >= LayersCount()) return nullptr;
    return FLayers[size_t(AIndex)].get();
}

int TqeEditorView::IndexOf(const TIELayer* ALayer) const
{
    if (!ALayer) return -1;
    for (int i = 0; i < LayersCount(); ++i)
        if (FLayers[size_t(i)].get() == ALayer) return i;
    return -1;
}

int TqeEditorView::LayersAdd()
{
    FLayers.push_back(std::make_unique<TqeViewLayer>());
    Invalidate();
    return LayersCount() - 1;
}

// Removing the current layer leaves none current. Removing one below it shifts the index: with 3
// current, removing 1 makes it 2.
void TqeEditorView::LayersRemove(int AIndex)
{
    if (AIndex < 0 || AIndex >= LayersCount() || LayersCount() <= 1) return;
    FLayers.erase(FLayers.begin() + AIndex);
    if (FCurrent == AIndex)
        FCurrent = -1;
    else if (FCurrent > AIndex)
        --FCurrent;
    // A drag works on the current index, which may now mean another layer or none.
    FDrag = TDrag::None;
    Invalidate();
}

void TqeEditorView::LayersMove(int AFrom, int ATo)
{
    if (AFrom < 0 || AFrom >= LayersCount() || AFrom == ATo) return;
    // Clamped against the count before the erase, which is still a valid insert position after it.
    // Moving 0 to 2 in A B C gives B C, then B C A.
    ATo = std::clamp(ATo, 0, LayersCount() - 1);
    // The layer objects stay in place while their owning pointers move, so the current one is
    // remembered by address and its index looked up afterwards.
    TqeViewLayer* current = CurrentLayer();
    std::unique_ptr<TqeViewLayer> layer = std::move(FLayers[size_t(AFrom)]);
    FLayers.erase(FLayers.begin() + AFrom);
    FLayers.insert(FLayers.begin() + ATo, std::move(layer));
    FCurrent = IndexOf(current);
    Invalidate();
}

// Only the bitmap is turned; the layer's Width and Height are not adjusted here.
void TqeEditorView::LayersRotate(int AIndex, int AAngle)
{
    if (TqeViewLayer* layer = Layer(AIndex)) {
        VMRotateImage(&layer->Bitmap, AAngle);
        Invalidate();
    }
}

void TqeEditorView::SetLayersCurrent(int AIndex)
{
    FCurrent = Layer(AIndex) ? AIndex : -1;
    Invalidate();
}

// Locks nest, and only the release of the last one repaints, once for however many requests came
// in. A surplus call does not take the count below zero.
void TqeEditorView::UnlockUpdate()
{
    if (FLockCount > 0) --FLockCount;
    if (FLockCount == 0 && FPending) Invalidate();
}

void TqeEditorView::Invalidate()
{
    if (FLockCount > 0) {
        FPending = true;
        return;
    }
    FPending = false;
    if (OnChanged) OnChanged();
}

namespace {

// The layer's picture (colour with its alpha plane) drawn into its rectangle on APainter,
// without smoothing (the editor's view has no zoom filter).
void drawLayer(QPainter& APainter, const TqeViewLayer& ALayer)
{
    APainter.setOpacity(std::clamp(ALayer.Transparency, 0, 255) / 255.0);
    APainter.drawImage(ALayer.Rect(), ALayer.Bitmap.ToImage());
    // The painter is shared by several layers, so the opacity must not carry over to the next.
    APainter.setOpacity(1.0);
}

// AImage (premultiplied) keeps its pixels only where the mask's grey picture, laid over its
// rectangle, is not black; it goes transparent elsewhere.
void applyMask(QImage& AImage, const TqeViewLayer& AMask)
{
    QImage grey(AImage.size(), QImage::Format_Grayscale8);
    // Starting from black makes everything outside the mask's rectangle transparent. An empty mask
    // therefore hides the whole layer.
    grey.fill(0);
    if (!AMask.Bitmap.IsEmpty()) {
        QPainter painter(&grey);
        painter.drawImage(AMask.Rect(), AMask.Bitmap.Canvas().convertToFormat(QImage::Format_Grayscale8));
    }
    for (int y = 0; y < AImage.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(AImage.scanLine(y));
        const uchar* m = grey.constScanLine(y);
        for (int x = 0; x < AImage.width(); ++x) {
            const uint a = m[x];
            if (a == 255) continue;
            const QRgb p = row[x];
            // The pixels are premultiplied, so colour and alpha are scaled together. With a mask
            // value of 128, an opaque pixel of red 200 becomes red 100 with alpha 128.
            row[x] = qRgba(qRed(p) * a / 255, qGreen(p) * a / 255, qBlue(p) * a / 255, qAlpha(p) * a / 255);
        }
    }
}

}  // namespace

QImage TqeEditorView::Composite(bool ASelectionBox) const
{
    QImage image(std::max(1, FImageWidth), std::max(1, FImageHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(BackgroundColor);
    QPainter painter(&image);
    for (int i = 0; i < LayersCount(); ++i) {
        const TqeViewLayer& layer = *FLayers[size_t(i)];
        if (layer.IsMask || !layer.Visible || layer.Bitmap.IsEmpty() || layer.Width < 1 || layer.Height < 1)
            continue;
        // A mask acts on the layer directly below it, and its own Visible flag is not consulted.
        const TqeViewLayer* mask = Layer(i + 1);
        if (mask && mask->IsMask) {
            // The masked layer is drawn on a transparent picture of its own, so that the mask does
            // not cut the layers already painted beneath.
            QImage part(image.size(), QImage::Format_ARGB32_Premultiplied);
            part.fill(Qt::transparent);
            {
                // The inner scope ends this painter before applyMask writes to the same pixels.
                QPainter partPainter(&part);
                drawLayer(partPainter, layer);
            }
            applyMask(part, *mask);
            painter.drawImage(0, 0, part);
        } else {
            drawLayer(painter, layer);
        }
    }
    if (ASelectionBox && FCurrent > 0) {
        const TqeViewLayer* current = CurrentLayer();
        if (current && current->Visible && current->SelectionBox && OnDrawLayerBox) OnDrawLayerBox(painter, FCurrent);
    }
    return image;
}

// Searches from the top down, so the uppermost layer under the point wins. The base layer is never
// returned.
int TqeEditorView::LayerAt(const QPoint& APos) const
{
    for (int i = LayersCount() - 1; i > 0; --i) {
        const TqeViewLayer& layer = *FLayers[size_t(i)];
        if (layer.Visible && layer.Selectable && !layer.IsMask && layer.Rect().contains(APos)) return i;
    }
    return -1;
}

bool TqeEditorView::OnGrip(const QPoint& APos) const
{
    const TqeViewLayer* current = FCurrent > 0 ? CurrentLayer() : nullptr;
    if (!current || !SelectionSizeable || !MouseResizeLayers || current->Locked) return false;
    const QRect rect = current->Rect();
    // The grip is centred on the corner and reaches outside the layer. For a layer spanning 0 to
    // 99 it covers 92 to 107 on each axis.
    const QRect grip(rect.right() - GripSize + 1, rect.bottom() - GripSize + 1, GripSize * 2, GripSize * 2);
    return grip.contains(APos);
}

void TqeEditorView::Notify(int ALayer, TIELayerEvent AEvent)
{
    if (OnLayerNotify) OnLayerNotify(ALayer, AEvent);
}

void TqeEditorView::MouseDown(const QPoint& APos)
{
    if (!FEnabled || !FVisible) return;
    FDrag = TDrag::None;
    // The grip is tested first, so it wins over another layer lying at that point. A resize
    // returns without OnClick.
    if (OnGrip(APos)) {
        FDrag = TDrag::Resize;
        FDragStart = APos;
        FDragRect = CurrentLayer()->Rect();
        Notify(FCurrent, TIELayerEvent::ielBeginResizing);
        return;
    }
    const int index = LayerAt(APos);
    // A press beside the selectable layers keeps the current selection and still raises OnClick.
    if (index > 0) {
        FCurrent = index;
        Invalidate();
        Notify(index, TIELayerEvent::ielSelected);
        // Fetched again after the callbacks, which may have changed the stack.
        const TqeViewLayer* layer = Layer(index);
        if (layer && !layer->Locked && MouseMoveLayers) {
            FDrag = TDrag::Move;
            FDragStart = APos;
            FDragRect = layer->Rect();
        }
    }
    if (OnClick) OnClick();
}

void TqeEditorView::MouseMove(const QPoint& APos)
{
    if (FDrag == TDrag::None || !FEnabled) return;
    TqeViewLayer* layer = CurrentLayer();
    if (!layer) {
        FDrag = TDrag::None;
        return;
    }
    // Measured from the start of the drag, not from the last event, so rounding and the minimum
    // size do not build up.
    const QPoint delta = APos - FDragStart;
    if (FDrag == TDrag::Move) {
        layer->PosX = FDragRect.left() + delta.x();
        layer->PosY = FDragRect.top() + delta.y();
        Invalidate();
        Notify(FCurrent, TIELayerEvent::ielMoving);
    } else {
        const int width = std::max(1, FDragRect.width() + delta.x());
        int height = std::max(1, FDragRect.height() + delta.y());
        // The width alone decides here: a 200 x 100 layer dragged 50 to the right becomes 250 x
        // 125, whatever the vertical movement.
        if (ForceAltKey && FDragRect.width() > 0)
            height = std::max(1, int(qint64(width) * FDragRect.height() / FDragRect.width()));
        layer->Width = width;
        layer->Height = height;
        Invalidate();
        Notify(FCurrent, TIELayerEvent::ielResizing);
    }
}

void TqeEditorView::MouseUp(const QPoint& APos)
{
    if (FDrag == TDrag::None) return;
    const TDrag drag = FDrag;
    // Cleared before the notification, so a handler finds the drag already over.
    FDrag = TDrag::None;
    if (!FEnabled || !CurrentLayer()) return;
    // A release at the starting point counts as a plain click and reports no move or resize.
    if (APos == FDragStart) return;
    Notify(FCurrent, drag == TDrag::Move ? TIELayerEvent::ielMoved : TIELayerEvent::ielResized);
}
