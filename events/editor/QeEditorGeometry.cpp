// Moving, zooming, turning and fitting the current layer, in print pixels.

#include "QeEditor.h"

#include "QeEditorView.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMImage.h"
#include "VMKioskData.h"
#include "VMMediaLib.h"

#include <cmath>

namespace {

// Scope guard: EndUpdate runs on every way out of a method, early returns included. Neither guard
// class here can be copied, since a copy would run the closing call twice.
class TUpdate
{
public:
    explicit TUpdate(TqeEditor& AEditor) : FEditor(AEditor) { FEditor.BeginUpdate(); }
    ~TUpdate() { FEditor.EndUpdate(); }
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;

private:
    TqeEditor& FEditor;
};

// SaveActiveLayerState of the current layer when the operation ends, however it ends.
class TSaveState
{
public:
    explicit TSaveState(TqeEditor& AEditor) : FEditor(AEditor) {}
    // The current layer is looked up again here, at the end, so it need not be the one the
    // operation started with. It also runs after an early return, when that lookup may yield null.
    ~TSaveState() { FEditor.SaveActiveLayerState(FEditor.View()->CurrentLayer()); }
    TSaveState(const TSaveState&) = delete;
    TSaveState& operator=(const TSaveState&) = delete;

private:
    TqeEditor& FEditor;
};

// Drops the fraction toward zero, so -7.9 gives -7. NaN and infinity give 0, and the clamp keeps
// the cast to int defined: 3e9 comes back as 2000000000.
int truncInt(double AValue)
{
    const double value = std::trunc(AValue);
    if (!std::isfinite(value)) return 0;
    return int(std::clamp(value, -2e9, 2e9));
}

// Degrees advanced by AValue and brought into 0 .. 359.
qint32 addAngle(qint32 AAngle, qint32 AValue)
{
    // Reducing AValue first keeps the sum small. The remainder in C++ takes the sign of the left
    // operand, so 0 turned by -90 gives -90, which the next line lifts to 270.
    qint32 angle = (AAngle + AValue % 360) % 360;
    if (angle < 0) angle += 360;
    return angle;
}

}  // namespace

// Worked out afresh on each call from the goods and RotateCanvas. The design rectangle is filled
// by the same call and dropped.
TRect TqeEditor::PrintRect() const
{
    TRect print{0, 0, 0, 0};
    TRect design{0, 0, 0, 0};
    GetGoodsPrintRects(Goods(), FEditingValues.RotateCanvas, print, design);
    return print;
}

// AOW and AOH supply only the proportion; AW and AH are cut in place. The height test sees the
// result of the width test, so both limits hold at the end. With 400 x 300 as proportion, 1200 x
// 900 wanted and a limit of 1000 x 600, the width step gives 1000 x 750 and the height step 800 x
// 600. A limit of 0 or less means none.
void TqeEditor::ApplyZoomLimits(double AOW, double AOH, double& AW, double& AH) const
{
    const TcmKioskData* station = FCore ? FCore->KD() : nullptr;
    if (!station || AOW <= 0 || AOH <= 0) return;
    const int maxWidth = station->MaxZoomSize().width();
    const int maxHeight = station->MaxZoomSize().height();
    if (maxWidth > 0 && AW > maxWidth) {
        AW = maxWidth;
        AH = AOH * maxWidth / AOW;
    }
    if (maxHeight > 0 && AH > maxHeight) {
        AH = maxHeight;
        AW = AOW * maxHeight / AOH;
    }
}

// AX and AY are offsets in print pixels. FPLayer, custom images and custom strings are tried in
// that order; the stored values change first and are then pushed to the layer.
void TqeEditor::Move(qint32 AX, qint32 AY)
{
    TUpdate update(*this);
    // Declared after the update guard, so it is destroyed first and the state is saved before
    // EndUpdate. Keep this order.
    TSaveState save(*this);
    TqeViewLayer* current = View()->CurrentLayer();
    if (!current || !FItem) return;
    const TcmGoods* goods = Goods();
    if (current == FPLayer) {
        // 64-bit sums cannot overflow here; the result is clamped before it goes back to 32 bits.
        qint64 x = qint64(FEditingValues.X) + AX;
        qint64 y = qint64(FEditingValues.Y) + AY;
        const qint64 w = truncInt(FEditingValues.Width);
        const qint64 h = truncInt(FEditingValues.Height);
        if (goods && !goods->PrintSetting.AllowWhiteSpaceWhenZoom) {
            const TRect pr = PrintRect();
            // Without white space, an edge may not be dragged inside the print area. With an area
            // of 0 to 1000 and a width of 1200, moving from -50 by 80 stops at 0, and moving by
            // -300 stops at 1000 - 1200 = -200. An AX of 0 takes the second branch and can still
            // pull the right edge back.
            if (AX > 0) {
                if (x > pr.Left) x = pr.Left;
            } else if (x + w < pr.Right) {
                x = pr.Left + (pr.Right - pr.Left) - w;
            }
            if (AY > 0) {
                if (y > pr.Top) y = pr.Top;
            } else if (y + h < pr.Bottom) {
                y = pr.Top + (pr.Bottom - pr.Top) - h;
            }
        }
        FEditingValues.X = qint32(std::clamp<qint64>(x, INT32_MIN / 2, INT32_MAX / 2));
        FEditingValues.Y = qint32(std::clamp<qint64>(y, INT32_MIN / 2, INT32_MAX / 2));
        SetValuesToLayer(FEditingValues);
        return;
    }
    const int slot = CurrentCustomImageLayerIndex();
    if (slot >= 0) {
        // The slot comes from the layers, so it is checked against the stored list before it is
        // used as an index.
        if (size_t(slot) >= FEditingValues.CustomImages.size()) return;
        TvmImageCustomImage& image = FEditingValues.CustomImages[size_t(slot)];
        image.X = qint32(std::clamp<qint64>(qint64(image.X) + AX, INT32_MIN / 2, INT32_MAX / 2));
        image.Y = qint32(std::clamp<qint64>(qint64(image.Y) + AY, INT32_MIN / 2, INT32_MAX / 2));
        SetCustomImagesToLayer(FEditingValues, slot);
        return;
    }
    const int index = IndexOfCustomString(current);
    if (index >= 0 && size_t(index) < FEditingValues.CustomStrings.size() &&
        std::find(FCustomStringLayers.begin(), FCustomStringLayers.end(), current) != FCustomStringLayers.end()) {
        TieDrawTextInfo& text = FEditingValues.CustomStrings[size_t(index)];
        text.X = int(std::clamp<qint64>(qint64(text.X) + AX, INT32_MIN / 2, INT32_MAX / 2));
        text.Y = int(std::clamp<qint64>(qint64(text.Y) + AY, INT32_MIN / 2, INT32_MAX / 2));
        // Runs after the shift, so text dragged past the margin is pulled back before the layer is
        // updated.
        FixCustomStringPosition(PrintRect(), FEditingValues, index);
        SetValuesToLayer(FEditingValues);
    }
}

// For pictures AValue is the number of print pixels added to the width, and the height follows in
// proportion. For text only its sign matters.
void TqeEditor::Zoom(qint32 AValue)
{
    TUpdate update(*this);
    TSaveState save(*this);
    TqeViewLayer* current = View()->CurrentLayer();
    if (!current || !FItem) return;
    const TcmGoods* goods = Goods();
    if (current == FPLayer) {
        const double ow = FEditingValues.Width;
        const double oh = FEditingValues.Height;
        // Written as !(ow > 0) so that NaN is refused too. Both values are used as divisors, here
        // or in ApplyZoomLimits.
        if (!(ow > 0) || !(oh > 0) || !std::isfinite(ow) || !std::isfinite(oh)) return;
        double nw = ow + AValue;
        double nh = oh * nw / ow;
        // Tested before the limits are applied: a step to 10 pixels or less, or to a bitmap that
        // cannot be allocated, is dropped whole.
        if (truncInt(nw) <= 10 || truncInt(nh) <= 10 || !VMCanAllocateBitmap(truncInt(nw), truncInt(nh), 24)) return;
        ApplyZoomLimits(ow, oh, nw, nh);
        if (AValue < 0 && goods && !goods->PrintSetting.AllowWhiteSpaceWhenZoom) {
            const TRect pr = PrintRect();
            // Shrinking is refused when whole-pixel rounding would change the aspect, or when the
            // old size already only just fills the print area or less in either direction. The old
            // values are still pushed, so a layer resized on screen returns to them.
            if (!VMIsSameAspect(truncInt(nw), truncInt(nh), truncInt(ow), truncInt(oh), true) ||
                (pr.Right - pr.Left) - truncInt(ow) >= 0 || (pr.Bottom - pr.Top) - truncInt(oh) >= 0) {
                SetValuesToLayer(FEditingValues);
                return;
            }
        }
        // Half the size difference goes to each side, which keeps the centre in place: 800 x 600
        // zoomed by 40 becomes 840 x 630 and moves by -20 and -15.
        FEditingValues.X += truncInt((ow - nw) / 2);
        FEditingValues.Y += truncInt((oh - nh) / 2);
        FEditingValues.Width = nw;
        FEditingValues.Height = nh;
        // Needs the new position and size already stored, and must come before they are pushed to
        // the layer.
        WhiteSpaceAdjust();
        SetValuesToLayer(FEditingValues);
        if (FItem->HasBitmap() && (FItem->Bitmap()->Width() > ow || FItem->Bitmap()->Height() > oh)) EffectApply();
        AddDelayLoader(nullptr, -1, std::max(truncInt(nw), truncInt(nh)), FEditingValues.Rotate, Timing.PhotoLoadDelay,
                       false);
        return;
    }
    const int slot = CurrentCustomImageLayerIndex();
    if (slot >= 0) {
        if (size_t(slot) >= FEditingValues.CustomImages.size()) return;
        TvmImageCustomImage& image = FEditingValues.CustomImages[size_t(slot)];
        TcaItem* item = VMCustomImageItem(FCore->Catalog(), image);
        if (!item) return;
        const double ow = image.Width;
        const double oh = image.Height;
        if (!(ow > 0) || !(oh > 0) || !std::isfinite(ow) || !std::isfinite(oh)) return;
        double nw = ow + AValue;
        double nh = oh * nw / ow;
        if (truncInt(nw) < 1 || truncInt(nh) < 1) return;
        if (AValue < 0 && !VMIsSameAspect(truncInt(nw), truncInt(nh), truncInt(ow), truncInt(oh), true)) return;
        ApplyZoomLimits(ow, oh, nw, nh);
        image.X += truncInt((ow - nw) / 2);
        image.Y += truncInt((oh - nh) / 2);
        image.Width = nw;
        image.Height = nh;
        SetCustomImagesToLayer(FEditingValues, slot);
        // Rounded up, so the size asked for is not below the size drawn.
        AddDelayLoader(item, slot, qint32(std::max(std::ceil(nw), std::ceil(nh))), 0, Timing.PhotoLoadDelay, false);
        return;
    }
    const int index = IndexOfCustomString(current);
    if (index < 0 || size_t(index) >= FEditingValues.CustomStrings.size()) return;
    TieDrawTextInfo& text = FEditingValues.CustomStrings[size_t(index)];
    // Text grows or shrinks by 2 whatever the amount, within 8 to 160. Zero counts as growth.
    if (AValue < 0)
        text.Size = std::max(8, text.Size - 2);
    else
        text.Size = std::min(160, text.Size + 2);
    // A frame size of 0 stays 0; otherwise it follows the text: size 40 gives 2, and size 8 gives
    // the minimum of 1.
    if (text.FrameSize != 0) text.FrameSize = quint32(std::max(1, text.Size / 16));
    FixCustomStringPosition(PrintRect(), FEditingValues, index);
    SetValuesToLayer(FEditingValues);
}

void TqeEditor::Rotate(qint32 AValue)
{
    TUpdate update(*this);
    TSaveState save(*this);
    TqeEditorView* view = View();
    TqeViewLayer* current = view->CurrentLayer();
    // Only quarter turns; any other angle changes nothing.
    if (!current || !FItem || AValue % 90 != 0) return;
    // True for odd quarter turns such as 90, -90 or 270, where width and height change places. A
    // half turn keeps the box as it is.
    const bool swap = AValue % 180 != 0;
    if (current == FPLayer) {
        FEditingValues.Rotate = addAngle(FEditingValues.Rotate, AValue);
        // The stored angle, the bitmap and the view layers must turn by the same amount, or they
        // no longer match.
        VMRotateImage(FItem->Bitmap(), AValue);
        view->LayersRotate(view->IndexOf(FPLayer), AValue);
        if (swap) {
            const double oldWidth = FEditingValues.Width;
            const double oldHeight = FEditingValues.Height;
            double w = oldHeight;
            double h = oldWidth;
            // The swapped sides now meet the other limit. With a maximum of 2000 x 1500, a 2000 x
            // 1000 picture turns to 1000 x 2000 and is cut to 750 x 1500.
            ApplyZoomLimits(oldHeight, oldWidth, w, h);
            FEditingValues.Width = w;
            FEditingValues.Height = h;
            // Turns the box about its centre when no limit cut it: 600 x 400 at 100, 100 becomes
            // 400 x 600 at 200, 0, with the centre still at 400, 300.
            FEditingValues.X += truncInt((h - w) / 2);
            FEditingValues.Y += truncInt((w - h) / 2);
            WhiteSpaceAdjust();
        }
        SetValuesToLayer(FEditingValues);
        return;
    }
    const int slot = CurrentCustomImageLayerIndex();
    if (slot >= 0) {
        if (size_t(slot) >= FEditingValues.CustomImages.size()) return;
        TvmImageCustomImage& image = FEditingValues.CustomImages[size_t(slot)];
        image.Rotate = addAngle(image.Rotate, AValue);
        if (swap) {
            const double oldWidth = image.Width;
            const double oldHeight = image.Height;
            double w = oldHeight;
            double h = std::trunc(oldWidth);
            ApplyZoomLimits(oldHeight, oldWidth, w, h);
            image.Width = w;
            image.Height = h;
            image.X += truncInt((h - w) / 2);
            image.Y += truncInt((w - h) / 2);
        }
        SetCustomImagesToLayer(FEditingValues, slot);
        return;
    }
    const int index = IndexOfCustomString(current);
    if (index < 0 || size_t(index) >= FEditingValues.CustomStrings.size()) return;
    TieDrawTextInfo& text = FEditingValues.CustomStrings[size_t(index)];
    text.Rotate = addAngle(text.Rotate, AValue);
    SetValuesToLayer(FEditingValues);
}

// Works as a toggle on FEditingValues.InnerFit, and acts on the main values whichever layer is
// current.
void TqeEditor::InnerFit()
{
    TUpdate update(*this);
    if (!FItem) return;
    if (FEditingValues.InnerFit)
        ApplyOuterFit(Goods(), FEditingValues);
    else
        ApplyInnerFit(Goods(), FEditingValues);
    SetValuesToLayer(FEditingValues);
    // Read after the fit, so the longer side passed on is that of the new size.
    AddDelayLoader(nullptr, -1, std::max(truncInt(FEditingValues.Width), truncInt(FEditingValues.Height)),
                   FEditingValues.Rotate, Timing.PhotoLoadDelay, false);
}

void TqeEditor::OuterFit()
{
    TUpdate update(*this);
    if (!FItem) return;
    ApplyOuterFit(Goods(), FEditingValues);
    SetValuesToLayer(FEditingValues);
    AddDelayLoader(nullptr, -1, std::max(truncInt(FEditingValues.Width), truncInt(FEditingValues.Height)),
                   FEditingValues.Rotate, Timing.PhotoLoadDelay, false);
}

// Enlarges the picture if it is too small for the print area, then shifts it if an edge still lies
// inside. Only FEditingValues changes, so the caller must push the values to the layer afterwards.
void TqeEditor::WhiteSpaceAdjust()
{
    const TcmGoods* goods = Goods();
    if (!goods || !goods->IsPrintGoods() || goods->PrintSetting.AllowWhiteSpaceWhenZoom) return;
    const TRect pr = PrintRect();
    TvmImageEditValues& v = FEditingValues;
    // Captures by reference, so the second call judges the adjusted values.
    const auto covers = [&pr, &v] {
        return v.X <= pr.Left && v.Y <= pr.Top && qint64(v.X) + truncInt(v.Width) >= pr.Right &&
               qint64(v.Y) + truncInt(v.Height) >= pr.Bottom;
    };
    if (covers()) return;
    double w = v.Width;
    double h = v.Height;
    VMEnsureMinSizeF(v.Width, v.Height, pr.Right - pr.Left, pr.Bottom - pr.Top, w, h);
    // The growth is shared between both sides. This must come before the new size is stored,
    // because it needs the old one.
    v.X -= truncInt((w - v.Width) / 2);
    v.Y -= truncInt((h - v.Height) / 2);
    v.Width = w;
    v.Height = h;
    if (covers()) return;
    if (pr.Left < v.X)
        v.X = pr.Left;
    else if (v.X + truncInt(v.Width) < pr.Right)
        v.X = pr.Right - truncInt(v.Width);
    if (pr.Top < v.Y)
        v.Y = pr.Top;
    else if (v.Y + truncInt(v.Height) < pr.Bottom)
        v.Y = pr.Bottom - truncInt(v.Height);
}

// An AIndex outside the list, such as -1, means all strings. A margin of 0 turns the check off.
void TqeEditor::FixCustomStringPosition(const TRect& AArea, TvmImageEditValues& AValues, int AIndex) const
{
    const TcmGoods* goods = Goods();
    if (AValues.CustomStrings.empty() || !goods) return;
    const qint64 margin = qint64(goods->PrintSetting.DPM) * goods->PrintSetting.CustomStringInsideMergin;
    if (margin == 0) return;
    const bool all = AIndex < 0 || size_t(AIndex) >= AValues.CustomStrings.size();
    for (size_t i = 0; i < AValues.CustomStrings.size(); ++i) {
        if (!all && int(i) != AIndex) continue;
        TieDrawTextInfo& text = AValues.CustomStrings[i];
        const QPoint size = GetCustomStringSize(text);
        qint64 x = text.X;
        qint64 y = text.Y;
        if (x + size.x() > AArea.Right - margin) x = AArea.Right - margin - size.x();
        if (y + size.y() > AArea.Bottom - margin) y = AArea.Bottom - margin - size.y();
        // Left and top are tested last and so win when the text is too large. In an area of 0 to
        // 500 with margin 20, text 480 wide is first put at 0, then at 20, and runs over the right
        // margin.
        if (x < AArea.Left + margin) x = AArea.Left + margin;
        if (y < AArea.Top + margin) y = AArea.Top + margin;
        text.X = int(x);
        text.Y = int(y);
    }
}

void TqeEditor::OnViewLayerNotify(int ALayer, TIELayerEvent AEvent)
{
    TqeEditorView* view = View();
    TqeViewLayer* layer = view->Layer(ALayer);
    if (!layer || !FItem) return;
    bool changed = AEvent == TIELayerEvent::ielSelected;
    const double scale = FScaleRetio;
    const bool moving = AEvent == TIELayerEvent::ielMoving || AEvent == TIELayerEvent::ielMoved;
    if (IsFrameBar(layer)) {
        if (moving) {
            const TRect pr = PrintRect();
            const int ph = pr.Bottom - pr.Top;
            const int pw = pr.Right - pr.Left;
            const int dy = truncInt((layer->PosY - FActiveLayerPrevY) * scale);
            const int dx = truncInt((layer->PosX - FActiveLayerPrevX) * scale);
            TvmImageFrameInfo& frame = FEditingValues.Frame;
            // Opposite bars may meet but not cross: with a print height of 1000 and Bottom at 300,
            // Top stops at 700. The inner max keeps the upper bound from falling below 0, which
            // std::clamp requires. Bottom and Right subtract, since dragging down or right makes
            // them thinner.
            if (layer == FFRULayer)
                frame.Top = std::clamp(frame.Top + dy, 0, std::max(0, ph - frame.Bottom));
            else if (layer == FFRBLayer)
                frame.Bottom = std::clamp(frame.Bottom - dy, 0, std::max(0, ph - frame.Top));
            else if (layer == FFRLLayer)
                frame.Left = std::clamp(frame.Left + dx, 0, std::max(0, pw - frame.Right));
            else
                frame.Right = std::clamp(frame.Right - dx, 0, std::max(0, pw - frame.Left));
            SetValuesToLayer(FEditingValues);
            changed = true;
        }
    } else if (moving) {
        if (layer->PosX != FActiveLayerPrevX || layer->PosY != FActiveLayerPrevY) {
            Move(truncInt((layer->PosX - FActiveLayerPrevX) * scale), truncInt((layer->PosY - FActiveLayerPrevY) * scale));
            changed = true;
        }
    } else if (AEvent == TIELayerEvent::ielResized || AEvent == TIELayerEvent::ielResizing ||
               AEvent == TIELayerEvent::ielBeginResizing) {
        int step = 0;
        if (layer->Width != FActiveLayerPrevWidth) step = truncInt((layer->Width - FActiveLayerPrevWidth) * scale);
        // When both sides changed, the height step replaces the width step, so Zoom is called once
        // at most.
        if (layer->Height != FActiveLayerPrevHeight) step = truncInt((layer->Height - FActiveLayerPrevHeight) * scale);
        if (step != 0) Zoom(step);
        changed = true;
    }
    if (AEvent == TIELayerEvent::ielSelected) {
        RefreshViewSelectionOption();
        SendCurrentLayer();
    }
    if (changed) {
        // Stored after Move or Zoom, which may have put the layer somewhere other than where it
        // was dragged; the next difference must start from there. Selecting a layer also sets this
        // starting point.
        FActiveLayerPrevX = layer->PosX;
        FActiveLayerPrevY = layer->PosY;
        FActiveLayerPrevWidth = layer->Width;
        FActiveLayerPrevHeight = layer->Height;
    }
}
