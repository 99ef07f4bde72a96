// Print and design rectangles of a goods, the first layout of an item, the fits and the
// printed date.
#include "VMImage.h"

#include "VERarDateTime.h"
#include "VERarTextExtent.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMItem.h"
#include "VMMediaLib.h"
#include "VMMediaLibText.h"

#include <QFont>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr TColor White = 0x00FFFFFF;

// The chosen frame pattern of an IsExtend goods; nullptr when none is chosen.
const TcmGoodsFramePattern* framePattern(const TcmGoods* AGoods)
{
    if (!AGoods->PrintSetting.IsExtend) return nullptr;
    const qint32 index = AGoods->FramePatternIndex;
    // Any index outside the table, negative ones included, means that no pattern is chosen.
    if (index < 0 || size_t(index) >= AGoods->FramePatterns.size()) return nullptr;
    return &AGoods->FramePatterns[size_t(index)];
}

TRect designRect(const TcmGoods* AGoods, bool ARotateCanvas)
{
    TRect print{0, 0, 0, 0};
    TRect design{0, 0, 0, 0};
    GetGoodsPrintRects(AGoods, ARotateCanvas, print, design);
    return design;
}

qint32 truncHalf(double AValue)
{
    // Cuts toward zero on both sides: 5 gives 2 and -5 gives -2. A size that is not finite gives
    // 0, because converting it to an integer would be undefined.
    return std::isfinite(AValue) ? qint32(std::trunc(AValue / 2)) : 0;
}

// Scales the picture from its present width and height, so only their ratio matters and repeating
// a fit does not depend on the old position. The caller must have set RotateCanvas and Frame
// before, since both shape the area.
void applyFit(const TcmGoods* AGoods, TvmImageEditValues& AValues, bool AInner)
{
    if (!AGoods) return;
    TRect area = designRect(AGoods, AValues.RotateCanvas);
    if (AGoods->PrintSetting.AllowFrame) {
        area.Left += AValues.Frame.Left;
        area.Right -= AValues.Frame.Right;
        area.Top += AValues.Frame.Top;
        area.Bottom -= AValues.Frame.Bottom;
    }
    const double areaWidth = area.Right - area.Left;
    const double areaHeight = area.Bottom - area.Top;
    double width = AValues.Width;
    double height = AValues.Height;
    if (AInner)
        VMFitSizeF(AValues.Width, AValues.Height, areaWidth, areaHeight, width, height);
    else
        VMFillSizeF(AValues.Width, AValues.Height, areaWidth, areaHeight, width, height);
    AValues.Width = width;
    AValues.Height = height;
    // Centring is relative to the area, so its left and top edges are added back. A filled width
    // of 1333.3 in an area 1000 wide gives an offset of -166: the picture sticks out on both
    // sides.
    AValues.X = area.Left + truncHalf(areaWidth - width);
    AValues.Y = area.Top + truncHalf(areaHeight - height);
    AValues.InnerFit = AInner;
    AValues.OuterFit = !AInner;
}

}  // namespace

void GetGoodsPrintRects(const TcmGoods* AGoods, bool ARotateCanvas, TRect& APrintRect, TRect& ADesignRect)
{
    if (!AGoods) return;
    // The print size comes from the aspect scaled to the print width. Aspect 3 x 2 with a width of
    // 1200 has scale 400 and gives 1200 x 800. A rotated canvas swaps the aspect to 2 x 3 and
    // takes the print height, say 800, as its width, which gives 800 x 1200.
    qint32 ax = AGoods->PrintAspectX();
    qint32 ay = AGoods->PrintAspectY();
    qint32 pw = AGoods->PrintWidth();
    qint32 cw = AGoods->CustomPrintImageWidth();
    qint32 ch = AGoods->CustomPrintImageHeight();
    if (ARotateCanvas) {
        std::swap(ax, ay);
        pw = AGoods->PrintHeight();
        std::swap(cw, ch);
    }
    double w = 0;
    double h = 0;
    double scale = 1;
    const TcmGoodsPrintMode mode = AGoods->PrintSetting.Mode;
    // A custom goods edited with a design in AltMode is sized by its aspect like a normal one;
    // other custom goods use the pixel size of the custom print image. Any other mode leaves an
    // empty print rectangle.
    if (mode == TcmGoodsPrintMode::pmNormal
        || (mode == TcmGoodsPrintMode::pmCustom && AGoods->EditWithDesign() && AGoods->AltMode())) {
        // Without an aspect there is nothing to scale.
        if (ax != 0) {
            w = ax;
            h = ay;
            scale = double(pw) / double(ax);
        }
    } else if (mode == TcmGoodsPrintMode::pmCustom) {
        w = cw;
        h = ch;
    }
    if (scale != 1) {
        w = std::trunc(w * scale);
        h = std::trunc(h * scale);
    }
    APrintRect = TRect{0, 0, qint32(w), qint32(h)};
    ADesignRect = APrintRect;
    if (AGoods->EditWithDesign()) {
        // The offsets stay 0 when GetDesignOffset refuses, for example for a disc goods, so the
        // design then starts at the canvas corner.
        qint32 dx = 0;
        qint32 dy = 0;
        GetDesignOffset(AGoods, dx, dy);
        qint32 sw = cw;
        qint32 sh = ch;
        if (AGoods->AltMode()) {
            // In AltMode the first image slot gives the size of the design area; without slots the
            // area is empty.
            const auto& slots = AGoods->CustomPrintSetting.CustomImages;
            sw = slots.empty() ? 0 : slots.front().Width;
            sh = slots.empty() ? 0 : slots.front().Height;
        }
        ADesignRect = TRect{dx, dy, dx + sw, dy + sh};
    }
}

bool GetDesignOffset(const TcmGoods* AGoods, qint32& AX, qint32& AY)
{
    if (!AGoods || !AGoods->EditWithDesign() || AGoods->IsDiscGoods() || AGoods->IsShareGoods()) return false;
    // A negative index means that no default slot is chosen, so there is no offset to give.
    if (AGoods->CustomPrintSetting.DefaultImageIndex < 0) return false;
    AX = AGoods->CustomPrintSetting.DefaultImageX;
    AY = AGoods->CustomPrintSetting.DefaultImageY;
    return true;
}

TvmImageEditValues GetInitialEditValues(const TcmGoods* AGoods, TcaItem* AItem, bool ALoadThumbnail)
{
    // The order of the tests matters: VMIsPrintableItem raises for a null item, so the pointer
    // must be tested before it.
    if (!AGoods || !AItem || !AGoods->IsPrintGoods() || !VMIsPrintableItem(AItem) || AItem->IsBroken()) return {};
    if (ALoadThumbnail && !AItem->IsLoadThumbnailDone()) AItem->LoadThumbnail(0);

    const QString code = AGoods->GoodsCode();
    const TcmGoodsPrintSetting& print = AGoods->PrintSetting;
    const TcmGoodsCustomPrintSetting& custom = AGoods->CustomPrintSetting;
    const bool normal = print.Mode == TcmGoodsPrintMode::pmNormal;
    double iw = AItem->ImageWidth();
    double ih = AItem->ImageHeight();
    // The sides are swapped before anything is derived from them, so a 3000 x 4000 picture is laid
    // out as 4000 x 3000 from here on.
    if (AGoods->IsCustomPrintGoods() && AGoods->AltMode() && AGoods->ForceLandscape() && iw < ih) std::swap(iw, ih);

    TvmImageEditValues values;
    const QString rotateKey = code + u".RotateCanvas"_s;
    // A stored choice wins, even a stored false. Without one, a portrait picture turns the canvas
    // on a normal goods only.
    values.RotateCanvas = AItem->Props().ItemExists(rotateKey, TVMPropertyClass::Boolean)
                              ? AItem->Props().GetBoolean(rotateKey, false)
                              : normal && iw < ih;
    TRect printRect{0, 0, 0, 0};
    TRect design{0, 0, 0, 0};
    GetGoodsPrintRects(AGoods, values.RotateCanvas, printRect, design);

    const TColor background = normal ? White : custom.BackColor;
    const TColor frameColor = normal ? White : print.FrameColor;

    const double designWidth = design.Right - design.Left;
    const double designHeight = design.Bottom - design.Top;
    double width = 0;
    double height = 0;
    if (custom.PutAImageInTheFrame)
        VMFitSizeF(iw, ih, designWidth, designHeight, width, height);
    else
        VMFillSizeF(iw, ih, designWidth, designHeight, width, height);
    values.X = truncHalf(designWidth - width);
    values.Y = truncHalf(designHeight - height);
    // Without a design the design rectangle equals the print rectangle, which starts at 0,0, so
    // there is no offset to add.
    if (AGoods->EditWithDesign()) {
        values.X += design.Left;
        values.Y += design.Top;
    }
    values.Width = width;
    values.Height = height;

    // The frame has to be stored before the fit, because the fit takes the frame widths from the
    // record, where the goods allows frames. The fit replaces the position and size computed above
    // and marks the layout as OuterFit.
    if (const TcmGoodsFramePattern* pattern = framePattern(AGoods)) {
        values.Color = pattern->BGColor;
        values.Frame = TvmImageFrameInfo{pattern->Top,        pattern->Bottom,    pattern->Left,
                                         pattern->Right,      pattern->FrameColor, pattern->FrameAlpha};
        ApplyOuterFit(AGoods, values);
    } else {
        values.Color = background;
        values.Frame = TvmImageFrameInfo{print.FrameSizeU, print.FrameSizeB, print.FrameSizeL,
                                         print.FrameSizeR, frameColor,       print.FrameAlpha};
        if (print.IsExtend) ApplyOuterFit(AGoods, values);
    }

    // Texts, the date and image slots belong only to goods with a single design or with IsExtend;
    // other layouts end here with both lists empty.
    if (!custom.OnlyOneDesign && !print.IsExtend) return values;

    if (custom.EditWithDesign)
        for (const TcmGoodsCustomStringInfo& slot : custom.CustomStrings) {
            TieDrawTextInfo info;
            info.TextType = TieDrawTextType::ttString;
            info.X = slot.X;
            info.Y = slot.Y;
            info.Font = slot.Font.isEmpty() ? u"ＭＳ ゴシック"_s : slot.Font;
            info.Rotate = 0;
            info.Size = slot.Size;
            info.Color = slot.Color;
            info.Bold = slot.Bold;
            info.Italic = slot.Italic;
            info.Vertical = slot.Vertical;
            info.FrameColor = slot.FrameColor;
            // The outline is a sixteenth of the text size and at least 1, so size 40 gives 2 and
            // size 10 gives 1, not 0. A slot without a frame gets 0.
            info.FrameSize = slot.Frame ? quint32(qMax(1, slot.Size / 16)) : 0;
            info.AntiAlias = true;
            info.DrawFormat = 0;
            info.Area = TRect{0, 0, 0, 0};
            values.CustomStrings.push_back(info);
        }

    // Added after the slot texts, so those keep the index of their slot. RotateCanvas must already
    // be final, since the date is placed in the rotated design area.
    if (print.IsExtend && AItem->Props().GetBoolean(code + u".DatePrint"_s, false))
        AddDatePrintText(AGoods, values, AItem->Date());

    // Only place, size and rotation are copied. No item is assigned, so these start as empty slots
    // for the customer to fill.
    if (custom.EditWithDesign)
        for (const TcmGoodsCustomImageInfo& slot : custom.CustomImages) {
            TvmImageCustomImage image;
            image.X = slot.X;
            image.Y = slot.Y;
            image.Width = slot.Width;
            image.Height = slot.Height;
            image.Rotate = slot.Rotate;
            values.CustomImages.push_back(image);
        }
    return values;
}

void ApplyInnerFit(const TcmGoods* AGoods, TvmImageEditValues& AValues)
{
    applyFit(AGoods, AValues, true);
}

void ApplyOuterFit(const TcmGoods* AGoods, TvmImageEditValues& AValues)
{
    applyFit(AGoods, AValues, false);
}

void RemoveDatePrintTexts(TvmImageEditValues& AValues)
{
    // Selects by text type, so the customer's own texts stay, in their order.
    std::erase_if(AValues.CustomStrings,
                  [](const TieDrawTextInfo& AInfo) { return AInfo.TextType == TieDrawTextType::ttDate; });
}

void AddDatePrintText(const TcmGoods* AGoods, TvmImageEditValues& AValues, TDateTime ADate)
{
    if (!AGoods) return;
    qint32 top = AGoods->PrintSetting.FrameSizeU;
    qint32 bottom = AGoods->PrintSetting.FrameSizeB;
    qint32 left = AGoods->PrintSetting.FrameSizeL;
    qint32 right = AGoods->PrintSetting.FrameSizeR;
    // An IsExtend goods takes its insets from the chosen pattern, and has none when no pattern is
    // chosen; the plain frame sizes count for other goods only.
    if (AGoods->PrintSetting.IsExtend) {
        const TcmGoodsFramePattern* pattern = framePattern(AGoods);
        top = pattern ? pattern->Top : 0;
        bottom = pattern ? pattern->Bottom : 0;
        left = pattern ? pattern->Left : 0;
        right = pattern ? pattern->Right : 0;
    }
    // Removing first makes a repeated call replace the date instead of stacking a second one.
    RemoveDatePrintTexts(AValues);
    // Works on a copy, so the list's template keeps its values. In the template X and Y are
    // margins in millimetres from the bottom-right corner; in the stored text they become the
    // pixel position of its top-left corner.
    TieDrawTextInfo info = AGoods->List() ? AGoods->List()->SelfDatePrintInfo : TieDrawTextInfo();
    const qint32 marginX = info.X;
    const qint32 marginY = info.Y;
    info.Value = VMFormatDateTime(info.Format.isEmpty() ? u"yyyy/mm/dd hh:nn:ss"_s : info.Format, ADate);

    TFont font;
    VMDrawTextInfoToFont(&font, info);
    const QSize extent = VMGetTextExtent(info.Value, VMMakeQFont(font.Name, font.Size, font.Bold, font.Italic), false);
    // The outline adds its thickness on both sides. A text 200 wide with an outline of 2 takes
    // 204; if the area ends at 1200, with a frame of 30 and a margin of 20 pixels, X becomes 1200
    // - 50 - 204 = 946.
    const qint32 width = extent.width() + 2 * qint32(info.FrameSize);
    const qint32 height = extent.height() + 2 * qint32(info.FrameSize);

    TRect area = designRect(AGoods, AValues.RotateCanvas);
    area.Left += left;
    area.Top += top;
    area.Right -= right + AGoods->MMtoPixel(marginX);
    area.Bottom -= bottom + AGoods->MMtoPixel(marginY);
    info.X = area.Right - width;
    info.Y = area.Bottom - height;
    info.TextType = TieDrawTextType::ttDate;
    // The extent was measured for horizontal text, so a vertical setting in the template must not
    // carry over.
    info.Vertical = false;
    AValues.CustomStrings.push_back(info);
}
