/*
 * Renders the small pictures of items as their goods would print them, with background, edited
 * picture, design, frame, texts and date, and judges whether an item suits its print size. A
 * request ends early at a stored display buffer, a plain thumbnail or an icon; otherwise the print
 * area is fitted to the canvas and the layers are painted in order. One ratio, print pixels per
 * canvas pixel, turns stored layout values into canvas positions throughout. Overlays and text
 * images are kept between calls under the render lock, so that moving a picture need not draw them
 * again.
 */
#include "QeImage.h"

#include "QecrImage.h"
#include "VERarDateTime.h"
#include "VERarTextExtent.h"
#include "VMCatalog.h"
#include "VMClassIcons.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMIEImageList.h"
#include "VMImage.h"
#include "VMImageDesign.h"
#include "VMItem.h"
#include "VMKioskData.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMMediaLibText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kHybridFrameWidth = 1920;
constexpr int kHybridFrameHeight = 1080;
// Sides beyond this are no thumbnail-scale drawing: the overlay or text is refused.
constexpr int kMaxOverlaySide = 8192;
const QString kOverlaySection = u"TqeImage.GetOverlay"_s;
const QString kDefaultFont = u"ＭＳ ゴシック"_s;

std::atomic<int> GRendererNumber{0};

int Trunc(double AValue)
{
    return static_cast<int>(std::trunc(AValue));
}

void FillRect(TIEBitmap& ABitmap, const QRect& ARect, QRgb AColor)
{
    if (ARect.isEmpty()) return;
    QPainter painter(&ABitmap.Canvas());
    painter.fillRect(ARect, QColor(AColor));
}

// The picture's colour plane stretched into ARect of ATarget, opaque.
void StretchInto(TIEBitmap& ATarget, const TIEBitmap& ASource, const QRect& ARect)
{
    if (ARect.width() < 1 || ARect.height() < 1 || ASource.IsEmpty()) return;
    TIEBitmap opaque(ASource);
    opaque.RemoveAlphaChannel();
    opaque.DrawTo(ATarget, ARect, TResampleFilter::rfFastLinear);
}

}  // namespace

QRgb QeColorToRgb(TColor AColor)
{
    // A TColor has red in its low byte, a QRgb has it in the third: 0x0000FF comes out as
    // qRgb(255, 0, 0), pure red, not blue.
    const quint32 c = static_cast<quint32>(AColor);
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The running number gives each renderer its own image list name, so two of them alive at once do
// not share one. ACore may be null; the methods here test it before use.
TqeImage::TqeImage(TqecrImage* ACore)
    : FCore(ACore),
      FCustomStringCache(std::make_unique<TVMIEImageList>(
          u"VM_KIOSK_QE_IMAGE_"_s + QString::number(++GRendererNumber), TVMIEImageListMode::modeName))
{
}

TqeImage::~TqeImage()
{
    Initialize();
    FreeCache();
}

TVMMedia* TqeImage::Media() const
{
    return FCore ? FCore->Media() : nullptr;
}

// Waits for a running composition, which holds the same lock. An overlay already handed out stays
// valid, because its holder shares ownership with the cache entry.
void TqeImage::FreeCache()
{
    QMutexLocker lock(&FRenderLock);
    ClearDesignCache();
    FOverlays.clear();
    FCustomStringCache->ClearImages();
}

int TqeImage::OverlayCount() const
{
    QMutexLocker lock(&FRenderLock);
    return static_cast<int>(FOverlays.size());
}

std::unique_ptr<TIEBitmap> TqeImage::GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool ANatural,
                                                  bool AUseDisplayBuffer)
{
    bool alpha = false;
    return GetThumbnail(AGoods, AItem, alpha, ANatural, AUseDisplayBuffer);
}

// Tries the sources in turn: stored buffer, natural thumbnail, icon of a broken file, then a
// picture made for the kind of goods. Null means that there is nothing to show, or not yet. AAlpha
// becomes true only where GetThumbnailBase draws an icon.
std::unique_ptr<TIEBitmap> TqeImage::GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool ANatural,
                                                  bool AUseDisplayBuffer)
{
    AAlpha = false;
    if (!AItem) return nullptr;
    // A stored buffer is returned without a look at goods or edit values, so it has to be deleted
    // when either changes.
    if (AUseDisplayBuffer)
        if (std::unique_ptr<TIEBitmap> buffer = AItem->GetDisplayBufferCopy()) return buffer;
    if (ANatural) {
        std::unique_ptr<TIEBitmap> thumb = AItem->GetThumbnailCopy();
        if (thumb && AUseDisplayBuffer) AItem->SetDisplayBuffer(thumb.get());
        return thumb;
    }
    // Held for the whole composition. GetOverlay locks it again further down, so the mutex has to
    // be recursive.
    QMutexLocker lock(&FRenderLock);
    if (AItem->IsBrokenFile()) return GetThumbnailBase(AItem, nullptr, AAlpha, false);
    if (!AGoods) return nullptr;
    if (AGoods->IsDiscGoods() || AGoods->IsShareGoods())
        return GetThumbnailForDiscAndShare(AGoods, AItem, AAlpha, AUseDisplayBuffer);
    // Goods that are no print goods, and prints without a print area, have nothing to show.
    if (!AGoods->IsPrintGoods() || AGoods->PrintSetting.Mode == TcmGoodsPrintMode::pmNone) return nullptr;
    try {
        return Compose(AGoods, AItem, AAlpha, AUseDisplayBuffer);
    } catch (const std::exception& e) {
        if (AUseDisplayBuffer) AItem->DeleteDisplayBuffer();
        const auto* own = dynamic_cast<const Exception*>(&e);
        VMLogObject(this, u"GetThumbnail except:"_s + (own ? own->Message() : QString::fromUtf8(e.what())),
                    TVMLogType::ltExclamation);
        return nullptr;
    }
}

// Works in canvas pixels counted from the uncut canvas until the crop moves the origin. The
// overlay, reference frame and date come after the crop, so that they are placed on the final
// picture. Null is returned when the sizes or the item's thumbnail are unusable.
std::unique_ptr<TIEBitmap> TqeImage::Compose(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool AUseDisplayBuffer)
{
    const TvmImageEditValues layout = LoadEditValues(AGoods, AItem, true);
    const bool rotate = layout.RotateCanvas;
    const bool design = AGoods->EditWithDesign();
    const bool altMode = AGoods->AltMode();
    const TcmGoodsPrintMode mode = AGoods->PrintSetting.Mode;
    const bool allowFrame = AGoods->PrintSetting.AllowFrame;
    const bool putInFrame = AGoods->CustomPrintSetting.PutAImageInTheFrame;

    int W = static_cast<int>(Setting.ImageWidth), H = static_cast<int>(Setting.ImageHeight);
    int cw = W, ch = H;
    double ax = AGoods->PrintAspectX(), ay = AGoods->PrintAspectY();
    double printWidth = AGoods->PrintWidth();
    double cpw = AGoods->CustomPrintImageWidth(), cph = AGoods->CustomPrintImageHeight();
    // A turned canvas exchanges each pair of sizes together, and the width used for the ratio is
    // then the print's height. Swapping just some of them would distort the fit.
    if (rotate) {
        std::swap(W, H);
        std::swap(cw, ch);
        std::swap(ax, ay);
        printWidth = AGoods->PrintHeight();
        std::swap(cpw, cph);
    }

    // Print area on the canvas and the print pixels per canvas pixel.
    double fw = 0, fh = 0, ratio = 1;
    // Custom print without a design, or in AltMode, is fitted by its own image size, the rest by
    // the print aspect. If a print 1500 pixels wide gets fw 400, ratio is 3.75, and a layout X of
    // 375 lies 100 canvas pixels in.
    if (mode == TcmGoodsPrintMode::pmCustom && (!design || altMode)) {
        VMFitInBoxF(W, H, cpw, cph, fw, fh);
        if (fw > 0) ratio = cpw / fw;
    } else {
        VMFitInBoxF(W, H, ax, ay, fw, fh);
        if (fw > 0) ratio = printWidth / fw;
    }
    // The negated comparison refuses a NaN ratio along with zero and negative ones, all of which
    // would spoil the divisions below.
    if (fw < 1 || fh < 1 || !(ratio > 0) || !std::isfinite(ratio)) return nullptr;
    const int left = Trunc((W - fw) / 2), top = Trunc((H - fh) / 2);
    const QRect printArea(left, top, Trunc(fw), Trunc(fh));
    QRect imageArea = printArea;
    QRect pictureRect = printArea;

    // In a design the picture has its slot inside the print area. Its offset and size are print
    // pixels, and AltMode takes the size from the first slot instead of the custom print image.
    if (design) {
        const TcmGoodsCustomPrintSetting& c = AGoods->CustomPrintSetting;
        // Without a default slot the design gives no offset.
        const int offX = c.DefaultImageIndex >= 0 ? Trunc(c.DefaultImageX / ratio) : 0;
        const int offY = c.DefaultImageIndex >= 0 ? Trunc(c.DefaultImageY / ratio) : 0;
        double sw = cpw, sh = cph;
        if (altMode && !c.CustomImages.empty()) {
            sw = c.CustomImages.front().Width;
            sh = c.CustomImages.front().Height;
        }
        imageArea = QRect(printArea.left() + offX, printArea.top() + offY, Trunc(sw / ratio), Trunc(sh / ratio));
    }

    int iw = AItem->ImageWidth(), ih = AItem->ImageHeight();
    std::unique_ptr<TIEBitmap> thumb = AItem->GetThumbnailCopy();
    std::unique_ptr<TIEBitmap> base = GetThumbnailBase(AItem, thumb.get(), AAlpha, rotate);
    if (!base) return nullptr;
    // An item without a picture cannot be composed.
    if (!thumb || thumb->IsEmpty()) return nullptr;
    if (altMode && AGoods->ForceLandscape() && thumb->Height() > thumb->Width()) VMRotateImage(thumb.get(), 90);
    if (iw <= 0 || ih <= 0) {
        iw = thumb->Width();
        ih = thumb->Height();
    }
    // The recorded size may be that of the unturned picture: 3000 x 4000 with a 160 x 120
    // thumbnail is taken as 4000 x 3000, so the proportions follow what is drawn.
    if ((thumb->Width() >= thumb->Height()) != (iw >= ih)) std::swap(iw, ih);

    TColor bgColor = mode == TcmGoodsPrintMode::pmNormal ? 0xFFFFFF : AGoods->CustomPrintSetting.BackColor;
    int x = 0, y = 0, sw = 0, sh = 0, brightness = 0;
    if (layout.Edited) {
        // Edit values count from the print area in a custom design and from the image area
        // otherwise.
        const QRect& origin = design && mode == TcmGoodsPrintMode::pmCustom ? printArea : imageArea;
        x = origin.left() + Trunc(layout.X / ratio);
        y = origin.top() + Trunc(layout.Y / ratio);
        sw = Trunc(layout.Width / ratio);
        sh = Trunc(layout.Height / ratio);
        if (layout.Rotate != 0) VMRotateImage(thumb.get(), layout.Rotate);
        brightness = layout.Brightness;
        bgColor = layout.Color;
    } else {
        // Fitting shows the whole picture with margins; filling covers the area and lets the rest
        // overhang. A 4:3 picture over an area of 400 x 266 at top 26 fills as 400 x 300, so y
        // becomes 26 - 17 = 9.
        if (putInFrame) VMFitSize(iw, ih, imageArea.width(), imageArea.height(), sw, sh);
        else VMFillSize(iw, ih, imageArea.width(), imageArea.height(), sw, sh);
        x = imageArea.left() + Trunc((imageArea.width() - sw) / 2.0);
        y = imageArea.top() + Trunc((imageArea.height() - sh) / 2.0);
        pictureRect = QRect(x, y, sw, sh);
    }
    // The corrections change the thumbnail before it is drawn, which keeps them off the
    // background, design and overlay.
    if (brightness != 0) VMBrightness(thumb.get(), brightness);
    if (layout.GrayScale || AGoods->PrintSetting.ForceGrayScale) VMGrayScale(thumb.get());
    if (layout.Sepia) VMSepia(thumb.get());

    // Background.
    if (design) {
        FillRect(*base, printArea, QeColorToRgb(bgColor));
        if (std::unique_ptr<TIEBitmap> back = GetDesignBackground(AGoods); back && !back->IsEmpty())
            back->DrawTo(*base, printArea, TResampleFilter::rfFastLinear);
    } else {
        // With the picture fitted inside, the whole image area needs colour for the margins;
        // otherwise the smaller rectangle is enough.
        FillRect(*base, putInFrame ? imageArea : pictureRect, QeColorToRgb(bgColor));
    }

    // The picture, clipped where the print would cut it.
    const bool clip = mode != TcmGoodsPrintMode::pmNormal || allowFrame || layout.Edited;
    const QRect target(x, y, sw, sh);
    // An unedited normal print without a frame is left uncut, and its overhang stays visible
    // around the reference frame.
    if (!clip) {
        StretchInto(*base, *thumb, target);
    } else {
        const QRect clipRect = design ? printArea : imageArea;
        TIEBitmap work(W, H);
        work.AlphaChannel().fill(0);
        StretchInto(work, *thumb, target);
        const QRect part = clipRect.intersected(QRect(0, 0, W, H));
        if (!part.isEmpty()) {
            TIEBitmap piece(work);
            VMCropImage(&piece, part);
            piece.DrawTo(*base, part, TResampleFilter::rfNone);
        }
    }

    // Drawn here only if the overlay does not bring the foreground itself; GetOverlay tests the
    // same flag the other way round, so it appears once.
    if (design && !AGoods->CustomPrintSetting.DrawDesignToOverlay)
        if (std::unique_ptr<TIEBitmap> fore = GetDesignForeground(AGoods); fore && !fore->IsEmpty())
            fore->DrawTo(*base, printArea, TResampleFilter::rfFastLinear);

    bool cropped = false;
    QPoint cropOrigin(0, 0);
    // A custom print outside AltMode and without a frame keeps the whole canvas; the other clipped
    // prints are cut down to their area. cropOrigin records the shift, because the rectangles
    // above still count from the uncut canvas.
    if (clip && (mode != TcmGoodsPrintMode::pmCustom || allowFrame || altMode)) {
        const QRect cropRect = (mode == TcmGoodsPrintMode::pmCustom && altMode) ? printArea : imageArea;
        const QRect inside = cropRect.intersected(QRect(0, 0, base->Width(), base->Height()));
        if (!inside.isEmpty()) {
            VMCropImage(base.get(), inside);
            cropped = true;
            cropOrigin = inside.topLeft();
        }
    }

    if (const std::shared_ptr<const TIEBitmap> overlay = GetOverlay(AGoods, AItem, ratio)) {
        QRect where(0, 0, base->Width(), base->Height());
        // The print area moves with the crop's origin.
        if (design || (putInFrame && !cropped)) where = printArea.translated(-cropOrigin);
        overlay->DrawTo(*base, where, TResampleFilter::rfFastLinear);
    }

    TRect optionRect{0, 0, base->Width(), base->Height()};
    // Sizes cut by Trunc may fall one pixel short: a picture 399 wide on a 400 canvas counts as
    // 400, so the frame and date line up with the edge.
    if (!cropped) {
        QRect r = pictureRect;
        if (std::abs(r.width() - cw) <= 1) r.setWidth(cw);
        if (std::abs(r.height() - ch) <= 1) r.setHeight(ch);
        optionRect = TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    ThumbnailOptionDraw(base.get(), AItem, optionRect, rotate);
    // Stored last, so the buffer holds the frame and date too, and only a complete composition
    // gets in.
    if (AUseDisplayBuffer) AItem->SetDisplayBuffer(base.get());
    return base;
}

// Gives one of two different pictures: with a thumbnail, an empty canvas of the full image size to
// paint on; without one, a finished icon at icon size. The caller can tell them apart by AAlpha,
// which is left untouched in the first case.
std::unique_ptr<TIEBitmap> TqeImage::GetThumbnailBase(TcaItem* AItem, const TIEBitmap* AThumb, bool& AAlpha,
                                                      bool ARotateCanvas)
{
    if (!AItem) return nullptr;
    std::unique_ptr<TIEBitmap> base;
    try {
        int w = static_cast<int>(Setting.ImageWidth), h = static_cast<int>(Setting.ImageHeight);
        if (ARotateCanvas) std::swap(w, h);
        base = std::make_unique<TIEBitmap>(w, h);
        base->Fill(QeColorToRgb(Setting.IconBGColor));
        if (AThumb) return base;
        // While the thumbnail is still being loaded nothing is returned, rather than an icon that
        // would pass for the final answer.
        if (!AItem->IsLoadThumbnailDone()) return nullptr;
        TVMIcon* icon = AItem->Icon();
        if (!icon) return nullptr;
        const int iw = static_cast<int>(Setting.IconWidth), ih = static_cast<int>(Setting.IconHeight);
        auto image = std::make_unique<TIEBitmap>(iw, ih);
        image->Fill(QeColorToRgb(Setting.IconBGColor));
        // One side under 32 is enough to choose the 16 pixel icon. At the default 64 x 64 the 32
        // pixel icon starts at 16, 16.
        const bool small = iw < 32 || ih < 32;
        const int side = small ? 16 : 32;
        const QIcon& qicon = small ? icon->SmallIcon : icon->NormalIcon;
        {
            QImage argb = image->ToImage();
            QPainter painter(&argb);
            qicon.paint(&painter, QRect((iw - side) / 2, (ih - side) / 2, side, side));
            painter.end();
            image->Assign(argb.convertToFormat(QImage::Format_RGB32));
        }
        AAlpha = true;
        return image;
    } catch (const std::exception& e) {
        const auto* own = dynamic_cast<const Exception*>(&e);
        VMLogObject(this, u"GetThumbnail except:"_s + (own ? own->Message() : QString::fromUtf8(e.what())),
                    TVMLogType::ltExclamation);
        return nullptr;
    }
}

// Uses no print layout: the item's picture is shown whole within a square of side ImageWidth,
// turned only by its own rotation. Items that cannot be printed keep their icon, which is not
// stored in the display buffer. An error gives null without a log entry.
std::unique_ptr<TIEBitmap> TqeImage::GetThumbnailForDiscAndShare(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha,
                                                                 bool AUseDisplayBuffer)
{
    try {
        std::unique_ptr<TIEBitmap> base = GetThumbnailBase(AItem, nullptr, AAlpha, false);
        if (!base || !VMIsPrintableItem(AItem)) return base;
        std::unique_ptr<TIEBitmap> thumb = AItem->GetThumbnailCopy();
        if (!thumb || thumb->IsEmpty()) return nullptr;
        if (AItem->Rotate() != 0) VMRotateImage(thumb.get(), AItem->Rotate());
        const int side = static_cast<int>(Setting.ImageWidth);
        const TResampleFilter filter = Media() ? Media()->ResampleFilter : TResampleFilter::rfBicubic;
        // Hybrid video shows the picture inside a black 16:9 frame. With side 400 the frame is 400
        // x 225, and a 4:3 picture becomes 300 x 225 with bars 50 wide on both sides.
        if (AGoods && AGoods->MakeVideoSetting.MakeFromMovie && AGoods->MakeVideoSetting.HybridVideo) {
            int fw = 0, fh = 0;
            VMFitSize(kHybridFrameWidth, kHybridFrameHeight, side, side, fw, fh);
            TIEBitmap frame(fw, fh);
            frame.Fill(qRgb(0, 0, 0));
            int tw = 0, th = 0;
            VMFitSize(thumb->Width(), thumb->Height(), fw, fh, tw, th);
            thumb->Resample(tw, th, filter);
            StretchInto(frame, *thumb, QRect((fw - tw) / 2, (fh - th) / 2, tw, th));
            base->Assign(frame);
        } else {
            int tw = thumb->Width(), th = thumb->Height();
            // Only shrinks: a thumbnail that already fits the square keeps its size.
            if (tw > side || th > side) {
                VMFitSize(thumb->Width(), thumb->Height(), side, side, tw, th);
                thumb->Resample(tw, th, filter);
            }
            base->Assign(*thumb);
        }
        if (AUseDisplayBuffer) AItem->SetDisplayBuffer(base.get());
        return base;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Works by the core's current goods, not those passed to Compose, and draws nothing without them.
// ARect is the picture's place in ACanvas; the reference frame narrows it for the date that
// follows.
void TqeImage::ThumbnailOptionDraw(TIEBitmap* ACanvas, TcaItem* AItem, TRect ARect, bool ARotateCanvas)
{
    if (!ACanvas || !AItem || !FCore) return;
    TcmGoods* goods = FCore->CurrentGoods();
    if (!goods) return;
    TRect r = ARect;
    int available = r.Right - r.Left;  // the canvas's rectangle when there is no reference frame
    QPainter painter(&ACanvas->Canvas());
    if (goods->ShowReferenceFrame) {
        int refW = goods->ReferenceWidth(), refH = goods->ReferenceHeight();
        // A plain print lies landscape until the canvas turns, however its size was written.
        if (goods->PrintSetting.Mode == TcmGoodsPrintMode::pmNormal && refW < refH) std::swap(refW, refH);
        if (ARotateCanvas) std::swap(refW, refH);
        const int rw = r.Right - r.Left, rh = r.Bottom - r.Top;
        int fw = rw, fh = rh;
        if (refW > 0 && refH > 0) VMFitSize(refW, refH, rw, rh, fw, fh);
        // A difference of up to 2 pixels counts as full size; a side that is clearly shorter loses
        // 4 more. In a width of 400, a fitted 399 becomes 400 and 380 becomes 376.
        if (std::abs(fw - rw) <= 2) fw = rw;
        else if (fw != rw) fw -= 4;
        if (std::abs(fh - rh) <= 2) fh = rh;
        else if (fh != rh) fh -= 4;
        QRect frame(r.Left + (rw - fw) / 2, r.Top + (rh - fh) / 2, fw, fh);
        // Both are TColor values: 0x0000FF is red, for a print with blank space, and 0x008000 is
        // green.
        const QRgb color = QeColorToRgb(HasBlankSpace(goods, AItem) ? 0x0000FF : 0x008000);
        const QRgb colors[] = {color, color, qRgb(255, 255, 255), qRgb(255, 255, 255)};
        available = fw;
        // Each pass draws a ring one pixel wide and moves one pixel inwards: two coloured, then
        // two white. A frame too small for all four stops early.
        for (const QRgb c : colors) {
            if (frame.width() < 1 || frame.height() < 1) break;
            const QColor qc(c);
            painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), 1), qc);
            painter.fillRect(QRect(frame.left(), frame.bottom(), frame.width(), 1), qc);
            painter.fillRect(QRect(frame.left(), frame.top(), 1, frame.height()), qc);
            painter.fillRect(QRect(frame.right(), frame.top(), 1, frame.height()), qc);
            frame.adjust(1, 1, -1, -1);
        }
        r = TRect{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
    }

    const QString code = goods->GoodsCode();
    if (goods->IsDiscGoods() || goods->PrintSetting.IsExtend ||
        !AItem->Props().GetBoolean(code + u".DatePrint"_s, false))
        return;
    const QString text = VMFormatDateTime(u"yyyy.mm.dd"_s, AItem->Date());
    // Offsets and font size are doubled here; the defaults give -8, -6 and 16. A negative dx adds
    // to the width needed, so a text 90 wide asks for 90 + 8 + 2 = 100.
    const int dx = Setting.DateOffsetThumbX * 2, dy = Setting.DateOffsetThumbY * 2;
    int size = Setting.DateFontSize * 2;
    bool fits = false;
    QSize extent;
    // The size drops by one until the text fits. If not even size 1 does, no date is drawn.
    while (size > 0) {
        extent = VMGetTextExtent(text, VMMakeQFont(kDefaultFont, size, false, false), false);
        if (available >= extent.width() - dx + 2) {
            fits = true;
            break;
        }
        --size;
    }
    if (!fits) return;
    const int x = r.Right - extent.width() + dx, y = r.Bottom - extent.height() + dy;
    painter.setFont(VMMakeQFont(kDefaultFont, size, false, false));
    const QRect box(x, y, extent.width(), extent.height());
    if (Setting.DateFontFrame) {
        painter.setPen(QColor(QeColorToRgb(Setting.DateFontFrameColor)));
        // The outline is the same text drawn one pixel off in eight directions; the real text must
        // come after it to stay on top.
        const QPoint offsets[] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        for (const QPoint& o : offsets)
            painter.drawText(box.translated(o), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    }
    painter.setPen(QColor(QeColorToRgb(Setting.DateFontColor)));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// --- Overlays

std::shared_ptr<const TIEBitmap> TqeImage::GetOverlay(TcmGoods* AGoods, TcaItem* AItem, double ARatio)
{
    // The overlay is a picture of the whole print at canvas scale, taken from the cache where
    // possible. Null means nothing to lay over, or a failure, which is only logged; Compose then
    // goes on without it.
    if (!AGoods || !AItem || !AGoods->IsPrintGoods()) return nullptr;
    const TvmImageEditValues layout = LoadEditValues(AGoods, AItem, true);
    const bool design = AGoods->EditWithDesign();
    if (layout.CustomStrings.empty() && layout.CustomImages.empty() && !design && !AGoods->PrintSetting.AllowFrame)
        return nullptr;
    QMutexLocker lock(&FRenderLock);
    VMLog(kOverlaySection, u"処理開始 %1:%2"_s.arg(AGoods->GoodsCode(), AItem->FilePath()),
          TVMLogType::ltExclamation);
    VMLog(kOverlaySection, u"オーバーレイキャッシュ検索"_s, TVMLogType::ltExclamation);
    // Place, size and turn of the main picture do not touch the overlay, so they are cleared from
    // the key, and an edit that only moves the picture can find the same entry.
    TvmImageEditValues key = layout;
    key.X = key.Y = 0;
    key.Width = key.Height = 0;
    key.Rotate = 0;
    // The overlay's size follows the canvas's orientation, which the layout test leaves out.
    for (const TqeOverlayCache& entry : FOverlays)
        if (entry.Goods == AGoods && entry.Values.RotateCanvas == key.RotateCanvas
            && SameEditValues(AGoods, entry.Values, key)) {
            VMLog(kOverlaySection, u"オーバーレイキャッシュあり"_s, TVMLogType::ltExclamation);
            return entry.Data;
        }
    VMLog(kOverlaySection, u"オーバーレイキャッシュなし"_s, TVMLogType::ltExclamation);
    try {
        double width = AGoods->PrintWidth(), height = AGoods->PrintHeight();
        if (layout.RotateCanvas) std::swap(width, height);
        if (AGoods->IsCustomPrintGoods() && !AGoods->CustomPrintSetting.EditWithDesign) {
            width = AGoods->CustomPrintImageWidth();
            height = AGoods->CustomPrintImageHeight();
        }
        VMLog(kOverlaySection, u"作業用IEBitmap生成"_s, TVMLogType::ltExclamation);
        // Tested as floating-point numbers before the cast to int, which a huge value would
        // overflow. A ratio of zero or less gives size 0 and is refused; the exception ends in the
        // handler below.
        const double ow = ARatio > 0 ? std::trunc(width / ARatio) : 0, oh = ARatio > 0 ? std::trunc(height / ARatio) : 0;
        if (!(ow >= 1 && oh >= 1 && ow <= kMaxOverlaySide && oh <= kMaxOverlaySide))
            throw EVMException(u"overlay size %1 x %2"_s.arg(ow).arg(oh));
        auto overlay = std::make_shared<TIEBitmap>(static_cast<int>(ow), static_cast<int>(oh));
        // Everything starts transparent. The order of the layers then decides what covers what:
        // images, design foreground, frame, and the texts on top.
        overlay->AlphaChannel().fill(0);
        bool drawn = DrawCustomImages(AGoods, AItem, layout, ARatio, *overlay);

        VMLog(kOverlaySection, u"前面テンプレート描画"_s, TVMLogType::ltExclamation);
        if (design && AGoods->CustomPrintSetting.DrawDesignToOverlay) {
            VMLog(kOverlaySection, u"前面テンプレート描画:画像取得"_s, TVMLogType::ltExclamation);
            if (std::unique_ptr<TIEBitmap> fore = GetDesignForeground(AGoods); fore && !fore->IsEmpty()) {
                VMLog(kOverlaySection, u"前面テンプレート描画:画像描画"_s, TVMLogType::ltExclamation);
                drawn = true;
                fore->DrawTo(*overlay, QRect(0, 0, overlay->Width(), overlay->Height()), TResampleFilter::rfFastLinear);
            }
        }
        VMLog(kOverlaySection, u"フレーム描画"_s, TVMLogType::ltExclamation);
        if (AGoods->PrintSetting.AllowFrame) {
            drawn = true;
            const int t = Trunc(layout.Frame.Top / ARatio), b = Trunc(layout.Frame.Bottom / ARatio);
            const int l = Trunc(layout.Frame.Left / ARatio), r = Trunc(layout.Frame.Right / ARatio);
            VMLog(kOverlaySection, u"フレーム描画:処理開始"_s, TVMLogType::ltExclamation);
            const int OW = overlay->Width(), OH = overlay->Height();
            // The bands overlap in the corners. That changes nothing there, as each fill replaces
            // the colour and the alpha value instead of adding to them.
            const QRect bands[] = {QRect(0, 0, OW, t), QRect(0, OH - b, OW, b), QRect(0, 0, l, OH),
                                   QRect(OW - r, 0, r, OH)};
            const int alpha = layout.Frame.Alpha;
            QPainter colour(&overlay->Canvas());
            QPainter mask(&overlay->AlphaChannel());
            for (const QRect& band : bands) {
                if (band.width() < 1 || band.height() < 1) continue;
                colour.fillRect(band, QColor(QeColorToRgb(layout.Frame.Color)));
                mask.fillRect(band, QColor(alpha, alpha, alpha));
            }
        }
        if (DrawCustomStrings(layout, ARatio, *overlay)) drawn = true;
        VMLog(kOverlaySection, u"描画フラグ:"_s + (drawn ? u"1"_s : u"0"_s), TVMLogType::ltExclamation);
        // An empty overlay is not cached, so the next call goes through these steps again.
        if (!drawn) return nullptr;
        FOverlays.push_back(TqeOverlayCache{AGoods, key, overlay});
        return overlay;
    } catch (const std::exception& e) {
        const auto* own = dynamic_cast<const Exception*>(&e);
        VMLogObject(this, u"GetOverlay except:"_s + (own ? own->Message() : QString::fromUtf8(e.what())),
                    TVMLogType::ltExclamation);
        return nullptr;
    }
}

// Draws the images in layout order, so later ones cover earlier ones. One that cannot be found or
// loaded, or lies outside the overlay, is skipped without stopping the others. The result is true
// once at least one picture was loaded.
bool TqeImage::DrawCustomImages(TcmGoods* AGoods, TcaItem* AItem, const TvmImageEditValues& ALayout, double ARatio,
                                TIEBitmap& AOverlay)
{
    VMLog(kOverlaySection, u"カスタム画像を描画"_s, TVMLogType::ltExclamation);
    bool drawn = false;
    const int count = static_cast<int>(ALayout.CustomImages.size());
    const TcmGoodsCustomPrintSetting& setting = AGoods->CustomPrintSetting;
    const QRect whole(0, 0, AOverlay.Width(), AOverlay.Height());
    for (int n = 1; n <= count; ++n) {
        const TvmImageCustomImage& image = ALayout.CustomImages[static_cast<size_t>(n - 1)];
        auto step = [&](const QString& AText) {
            VMLog(kOverlaySection, u"カスタム画像を描画(%1/%2):"_s.arg(n).arg(count) + AText, TVMLogType::ltExclamation);
        };
        step(u"アイテム取得"_s);
        TcaItem* source = VMCustomImageItem(AItem->Owner(), image);
        if (!source) continue;
        step(u"画像読み込み"_s);
        const QRect rect(Trunc(image.X / ARatio), Trunc(image.Y / ARatio), Trunc(image.Width / ARatio),
                         Trunc(image.Height / ARatio));
        // The overlay is drawn at thumbnail scale: the picture is read at about its place's size.
        const QRect inside = rect.intersected(whole);
        if (inside.isEmpty()) continue;
        // Through the media object, so that HEIC, RAW and disguised JPEG files show as well.
        TVMMedia* media = Media();
        std::unique_ptr<TIEBitmap> picture =
            media ? media->LoadImage(source->FilePath(), source->ExtType(), source->IsJpegFake(), qMax(1, rect.width()),
                                     qMax(1, rect.height()), true)
                  : VMLoadImage(source->FilePath(), qMax(1, rect.width()), qMax(1, rect.height()), true);
        if (!picture || picture->IsEmpty()) continue;
        drawn = true;
        step(u"編集値の設定"_s);
        step(u"Rotate %1"_s.arg(image.Rotate));
        if (image.Rotate != 0) VMRotateImage(picture.get(), image.Rotate);
        step(u"Brightness %1"_s.arg(image.Brightness));
        if (image.Brightness != 0) VMBrightness(picture.get(), image.Brightness);
        step(u"GrayScale "_s + (image.GrayScale ? u"TRUE"_s : u"FALSE"_s));
        if (image.GrayScale) VMGrayScale(picture.get());
        step(u"Sepia "_s + (image.Sepia ? u"TRUE"_s : u"FALSE"_s));
        if (image.Sepia) VMSepia(picture.get());
        step(u"描画"_s);
        // Only colour matters here; how much of it shows is written to the alpha channel
        // separately, through the mask or in full.
        picture->RemoveAlphaChannel();
        picture->DrawTo(AOverlay, rect, TResampleFilter::rfFastLinear);
        std::unique_ptr<TIEBitmap> mask;
        const size_t slot = static_cast<size_t>(n - 1);
        // Image n belongs to design slot n - 1. Images beyond the last slot, and slots without a
        // usable mask file, are shown as plain rectangles.
        if (setting.EditWithDesign && slot < setting.CustomImages.size() &&
            QFile::exists(setting.CustomImages[slot].MaskElement)) {
            step(u"マスク画像を読み込み"_s);
            mask = VMLoadImage(setting.CustomImages[slot].MaskElement, 0, 0, false);
            if (mask && !mask->IsEmpty()) {
                step(u"マスク画像を調整"_s);
                VMAlphaFromGray(mask.get(), mask.get(), true);
            } else {
                mask.reset();
            }
        }
        QPainter alpha(&AOverlay.AlphaChannel());
        if (mask) {
            step(u"マスクを適用"_s);
            const TcmGoodsCustomImageInfo& s = setting.CustomImages[slot];
            const QRect slotRect(Trunc(s.X / ARatio), Trunc(s.Y / ARatio), Trunc(s.Width / ARatio),
                                 Trunc(s.Height / ARatio));
            // The mask covers the whole print; taken at the overlay's scale.
            const QImage scaled = mask->AlphaChannel().scaled(AOverlay.Size(), Qt::IgnoreAspectRatio,
                                                             Qt::FastTransformation);
            // Source and target use the same rectangle, because the scaled mask has the overlay's
            // own coordinates; the alpha outside the slot stays as it was.
            const QRect part = slotRect.intersected(whole);
            if (!part.isEmpty()) alpha.drawImage(part, scaled, part);
        } else {
            step(u"アルファを調整"_s);
            alpha.fillRect(inside, Qt::white);
        }
    }
    return drawn;
}

// Each text is rendered at print size, kept under a name made from its settings, and scaled down
// by ARatio when drawn. Blank texts are skipped.
bool TqeImage::DrawCustomStrings(const TvmImageEditValues& ALayout, double ARatio, TIEBitmap& AOverlay)
{
    VMLog(kOverlaySection, u"カスタム文字列描画"_s, TVMLogType::ltExclamation);
    bool drawn = false;
    const int count = static_cast<int>(ALayout.CustomStrings.size());
    for (int n = 1; n <= count; ++n) {
        const TieDrawTextInfo& text = ALayout.CustomStrings[static_cast<size_t>(n - 1)];
        if (text.Value.trimmed().isEmpty()) continue;
        VMLog(kOverlaySection, u"カスタム文字列描画(%1/%2):%3"_s.arg(n).arg(count).arg(text.Value),
              TVMLogType::ltExclamation);
        drawn = true;
        TieDrawTextInfo copy = text;
        const int px = copy.X, py = copy.Y;
        copy.X = 0;
        copy.Y = 0;
        copy.AntiAlias = true;
        copy.Area = TRect{px, py, px + 1, py + 1};
        const QString name = CustomStringCacheFileName(copy);
        std::unique_ptr<TIEBitmap> image = FCustomStringCache->GetImageCopy(name);
        const bool fresh = !image;
        if (fresh) image = GenerateCustomStringImages(copy);
        if (!image) continue;
        const QRect target(Trunc(px / ARatio), Trunc(py / ARatio), Trunc(image->Width() / ARatio),
                           Trunc(image->Height() / ARatio));
        if (target.width() >= 1 && target.height() >= 1) image->DrawTo(AOverlay, target, TResampleFilter::rfNone);
        // Only a newly rendered text goes into the cache, and at its full size, so the scaling for
        // this overlay does not affect it.
        if (fresh) FCustomStringCache->SetImage(name, image.get());
    }
    return drawn;
}

// Writes each text of the layout that is not blank as an image file into AFolder, which is created
// when needed. A failure stops the run with an exception; files written before it remain.
void TqeImage::SaveCustomStringImages(TcmGoods* AGoods, TcaItem* AItem, const QString& AFolder)
{
    const QString section = u"TqeImage.SaveCustomStringImages"_s;
    if (!AGoods || !AItem || !AGoods->IsPrintGoods()) return;
    QDir().mkpath(AFolder);
    if (AFolder.isEmpty() || !QFileInfo(AFolder).isDir()) throw EVMException(u"出力先が不正です"_s, section);
    const TvmImageEditValues layout = LoadEditValues(AGoods, AItem, true);
    const int count = static_cast<int>(layout.CustomStrings.size());
    try {
        for (int n = 1; n <= count; ++n) {
            TieDrawTextInfo copy = layout.CustomStrings[static_cast<size_t>(n - 1)];
            if (copy.Value.trimmed().isEmpty()) continue;
            copy.AntiAlias = true;
            const QString name = CustomStringCacheFileName(copy);
            const QString path = QDir(AFolder).filePath(name);
            // The name comes from the text's settings, so an existing file is taken as the same
            // image and is not rendered or written again.
            if (QFileInfo::exists(path)) {
                VMLog(section, u"カスタム文字列画像化(%1/%2):スキップ"_s.arg(n).arg(count), TVMLogType::ltExclamation);
                continue;
            }
            VMLog(section, u"カスタム文字列画像化(%1/%2):ファイル名 -> "_s.arg(n).arg(count) + name,
                  TVMLogType::ltExclamation);
            std::unique_ptr<TIEBitmap> image = GenerateCustomStringImages(copy);
            if (!image) throw EVMException(u"カスタム画像の生成に失敗:"_s + path, section);
            TImageEnIO io(image.get());
            if (!io.SaveToFile(path)) throw EVMException(u"カスタム画像の保存に失敗:"_s + path, section);
        }
    } catch (const std::exception& e) {
        throw EVMException(u"カスマム文字列の画像化に失敗"_s, section, &e);
    }
}

// Draws twice: the first pass, with DT_CALCRECT, only measures the text into Area on a 1 x 1
// bitmap; the second draws it at that size. Null stands for an empty text, a size out of range or
// an error; DrawCustomStrings skips it, SaveCustomStringImages throws.
std::unique_ptr<TIEBitmap> TqeImage::GenerateCustomStringImages(const TieDrawTextInfo& AInfo)
{
    if (AInfo.Value.isEmpty()) return nullptr;
    try {
        TieDrawTextInfo info = AInfo;
        info.X = 0;
        info.Y = 0;
        info.Area = TRect{0, 0, 0, 0};
        VMLog(u"TqeImage.GenerateCustomStringImages"_s, u"カスタム文字列画像化:"_s + info.Value,
              TVMLogType::ltExclamation);
        auto bitmap = std::make_unique<TIEBitmap>(1, 1);
        info.DrawFormat = DT_CALCRECT | DT_NOCLIP;
        VMDrawText(bitmap.get(), info);
        const int w = info.Area.Right - info.Area.Left, h = info.Area.Bottom - info.Area.Top;
        if (w < 1 || h < 1 || w > kMaxOverlaySide || h > kMaxOverlaySide) return nullptr;
        bitmap->Allocate(w, h);
        bitmap->AlphaChannel().fill(0);
        info.DrawFormat = DT_NOCLIP;
        info.Area = TRect{0, 0, w, h};
        VMDrawText(bitmap.get(), info);
        return bitmap;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// --- Checks

bool TqeImage::HasBlankSpace(TcmGoods* AGoods, TcaItem* AItem) const
{
    // Compares shapes: the print's proportions are fitted into the image, and where more of the
    // image is left over than the tolerance allows, the two do not match. Items with the Edited
    // property are not reported.
    if (!AGoods || !AItem || !AGoods->IsPrintGoods()) return false;
    if (AItem->Props().GetBoolean(AGoods->GoodsCode() + u".Edited"_s, false)) return false;
    const int iw = AItem->ImageWidth(), ih = AItem->ImageHeight();
    int pw = AGoods->PrintWidth(), ph = AGoods->PrintHeight();
    const TcmGoods* current = FCore ? FCore->CurrentGoods() : nullptr;
    // With extended goods current, the frame pattern's borders take space from the print, so only
    // the inner size is compared. An index outside the list is ignored.
    if (current && current->PrintSetting.IsExtend && AGoods->FramePatternIndex >= 0 &&
        AGoods->FramePatternIndex < static_cast<int>(AGoods->FramePatterns.size())) {
        const TcmGoodsFramePattern& p = AGoods->FramePatterns[static_cast<size_t>(AGoods->FramePatternIndex)];
        pw -= p.Left + p.Right;
        ph -= p.Top + p.Bottom;
    }
    if (iw <= 0 || ih <= 0 || pw <= 0 || ph <= 0) return false;
    int fw = 0, fh = 0;
    // A 1500 x 1000 print in a 4000 x 3000 image fits as about 4000 x 2667. The 333 rows left
    // exceed a tolerance of 10, so the answer is true.
    VMFitSize(pw, ph, iw, ih, fw, fh);
    const double ambiguity = FCore && FCore->KD() ? FCore->KD()->BlankSpaceAmbiguity() : 1.0;
    // The tolerance is a percentage of the print size, but at least 2: at 1.0, a print of 1500 x
    // 1000 allows 15 and 10.
    const int tw = qMax(2, Trunc(ambiguity / 100 * pw));
    const int th = qMax(2, Trunc(ambiguity / 100 * ph));
    if (std::abs(iw - fw) <= tw) fw = iw;
    if (std::abs(ih - fh) <= th) fh = ih;
    return fw != iw || fh != ih;
}

bool TqeImage::HasItemOfOverTheEdge() const
{
    // Reports only while the alert is switched on and the reference frame is shown; then the first
    // selected item with blank space settles it.
    if (!FCore || !FCore->KD() || !FCore->KD()->BlankSpaceAlert()) return false;
    TcmGoods* goods = FCore->CurrentGoods();
    if (!goods || !goods->ShowReferenceFrame) return false;
    const QString key = goods->GoodsCode() + u".Selected"_s;
    for (TcaItem* item : FCore->CurrentItems())
        if (item && item->Props().GetBoolean(key, false) && HasBlankSpace(goods, item)) return true;
    return false;
}

// Only the longer sides are compared, so orientation does not matter. Items not yet researched and
// sizes of zero or less give qUnknown.
TqeImageQuality TqeImage::GetImageQuality(TcaItem* AItem, int ABaseWidth, int ABaseHeight, int ADPI)
{
    if (!AItem || !AItem->IsParamsResearched()) return TqeImageQuality::qUnknown;
    const int w = AItem->ImageWidth(), h = AItem->ImageHeight();
    if (w <= 0 || h <= 0 || ABaseWidth <= 0 || ABaseHeight <= 0) return TqeImageQuality::qUnknown;
    const qint64 longSide = qMax(w, h);
    // Millimetres times dots per inch, divided by 25.4, gives pixels: 152 at 150 DPI needs 898, so
    // a long side of 897 is qLowest and 898 is qClear. The product is formed in double to avoid
    // integer overflow.
    const double product = static_cast<double>(ADPI) * static_cast<double>(qMax(ABaseWidth, ABaseHeight));
    const double needed = std::round(product / 25.4);
    if (!std::isfinite(needed)) return TqeImageQuality::qUnknown;
    return static_cast<double>(longSide) < needed ? TqeImageQuality::qLowest : TqeImageQuality::qClear;
}
