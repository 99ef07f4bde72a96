// The editor's operations on the item's layout: date print, rotated canvas, undo, the
// pictures of the custom image slots, colours, effects, frame patterns and custom strings.

#include "QeEditor.h"

#include "QeEditorView.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImage.h"
#include "VMMediaLib.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Keeps an update open for the length of a scope. The destructor calls EndUpdate on an early
// return too, so the pair stays balanced. Copying is deleted because a copy would call EndUpdate a
// second time.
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

}  // namespace

// Flips the date print flag, which is kept per item and per goods under the key
// "<GoodsCode>.DatePrint". A flag that was never stored counts as off, so the first call turns it
// on.
void TqeEditor::DateToggle(TcaItem* AItem)
{
    TcmGoods* goods = Goods();
    if (!AItem || !goods) return;
    const QString key = goods->GoodsCode() + u".DatePrint"_s;
    const bool wasOn = AItem->Props().GetBoolean(key, false);
    AItem->Props().SetBoolean(key, !wasOn);
    // Extend goods hold the date as a text of the layout, so the texts must follow the flag. The
    // change goes into FEditingValues and its layers, and this method does not save those values.
    if (goods->PrintSetting.IsExtend && FPLayer) {
        if (wasOn)
            RemoveDatePrintTexts(FEditingValues);
        else
            AddDatePrintText(goods, FEditingValues, AItem->Date());
        // The list of texts has just changed, so the old text layers go before the values are laid
        // out again.
        CleanCustomStringLayers();
        SetValuesToLayer(FEditingValues);
    }
    AItem->DeleteDisplayBuffer();
}

// Turns the canvas and starts the layout afresh: the initial values replace the edits made so far,
// are marked as edited and saved, and only then does StartEdit run.
void TqeEditor::RotateCanvas()
{
    TcmGoods* goods = Goods();
    if (!FItem || !goods) return;
    // The new state is the opposite of the one in FEditingValues, so it has to be read before the
    // next statement replaces those values.
    FItem->Props().SetBoolean(goods->GoodsCode() + u".RotateCanvas"_s, !FEditingValues.RotateCanvas);
    FEditingValues = GetInitialEditValues(goods, FItem, true);
    FEditingValues.Edited = true;
    SaveEditValues(goods, FItem, FEditingValues);
    FreeDelayLoaders();
    FItem->DeleteDisplayBuffer();
    StartEdit();
}

// Goes back to the initial values of the goods, not one step. One-design goods also get a new
// random choice of pictures. With AInitOnly the values are stored but the caches and layers are
// left alone.
void TqeEditor::Undo(bool AInitOnly)
{
    TcmGoods* goods = Goods();
    if (!FItem || !goods) return;
    TvmImageEditValues values = GetInitialEditValues(goods, FItem, true);
    RandomCustomImageItems(values);
    SaveEditValues(goods, FItem, values);
    FEditingValues = values;
    FreeDelayLoaders();
    FItem->DeleteDisplayBuffer();
    if (AInitOnly) return;
    FCore->ClearItemBitmapCaches(nullptr);
    CleanCustomStringLayers();
    CleanCustomImageLayers();
    if (FPLayer) DelayLoad();
    FEditing = true;
}

// Fills the picture slots of one-design goods with random items from the current ones that are not
// broken. No item repeats until each has been used: with 3 candidates and 5 slots, the first three
// slots get different items and the last two get any.
void TqeEditor::RandomCustomImageItems(TvmImageEditValues& AValues)
{
    const TcmGoods* goods = Goods();
    if (!goods || !goods->IsCustomPrintGoods() || !goods->CustomPrintSetting.OnlyOneDesign) return;
    QList<TcaItem*> candidates;
    for (TcaItem* item : FCore->CurrentItems())
        if (item && !item->IsBroken()) candidates << item;
    const size_t slots = goods->CustomPrintSetting.CustomImages.size();
    // This return has to precede the distribution below, whose upper bound would be -1 for an
    // empty list.
    if (candidates.isEmpty()) return;
    std::vector<bool> drawn(size_t(candidates.size()), false);
    size_t drawnCount = 0;
    std::uniform_int_distribution<int> pick(0, int(candidates.size()) - 1);
    for (size_t n = 0; n < slots; ++n) {
        // Draws again while the pick is taken and an unused candidate remains, so the loop can
        // end. Once all are used, the first pick stands.
        int index = pick(FRandom);
        while (drawnCount < drawn.size() && drawn[size_t(index)]) index = pick(FRandom);
        if (!drawn[size_t(index)]) {
            drawn[size_t(index)] = true;
            ++drawnCount;
        }
        AttachCustomImage(candidates[index], qint32(n), AValues);
    }
    // A single slot leaves the Edited flag as it was.
    if (slots >= 2) AValues.Edited = true;
}

// Puts a picture into slot AIndex and returns the slot used. An index outside the existing slots
// appends a new one, and -1 means nothing was attached. Only AEditingValues changes; showing the
// result is left to the caller, as in ApplyCustomImage.
qint32 TqeEditor::AttachCustomImage(TcaItem* AImageItem, qint32 AIndex, TvmImageEditValues& AEditingValues)
{
    const TcmGoods* goods = Goods();
    if (!AImageItem || !goods) return -1;
    const auto& designSlots = goods->CustomPrintSetting.CustomImages;
    const bool designSlot = goods->IsCustomPrintGoods() && AIndex >= 0 && size_t(AIndex) < designSlots.size();
    qint32 n = AIndex;
    if (AIndex >= 0 && size_t(AIndex) < AEditingValues.CustomImages.size()) {
        // A design slot starts again from its own origin because the centring below adds to X and
        // Y. Otherwise each replacement would push the picture further away.
        if (designSlot) {
            AEditingValues.CustomImages[size_t(n)].X = designSlots[size_t(n)].X;
            AEditingValues.CustomImages[size_t(n)].Y = designSlots[size_t(n)].Y;
        }
    } else {
        if (AEditingValues.CustomImages.size() >= size_t(VMEditValuesMaxEntries)) return -1;
        AEditingValues.CustomImages.push_back(TvmImageCustomImage{});
        n = qint32(AEditingValues.CustomImages.size()) - 1;
    }
    // The reference is taken after the push_back above, which may move the slots in memory.
    TvmImageCustomImage& slot = AEditingValues.CustomImages[size_t(n)];
    slot.ItemID = AImageItem->ID();
    slot.ItemFile = QFileInfo(AImageItem->CopyPath()).fileName();

    TRect print{0, 0, 0, 0};
    TRect box{0, 0, 0, 0};
    GetGoodsPrintRects(goods, AEditingValues.RotateCanvas, print, box);
    bool fill = false;
    // One-design goods use the slot's own rectangle as the box and fill it. Other goods keep the
    // box from GetGoodsPrintRects and fit the picture to it.
    if (goods->IsCustomPrintGoods() && goods->CustomPrintSetting.OnlyOneDesign && size_t(n) < designSlots.size()) {
        const TcmGoodsCustomImageInfo& info = designSlots[size_t(n)];
        box = TRect{info.X, info.Y, info.X + info.Width, info.Y + info.Height};
        fill = true;
    }
    const int bw = box.Right - box.Left;
    const int bh = box.Bottom - box.Top;
    int iw = AImageItem->ImageWidth();
    int ih = AImageItem->ImageHeight();
    // The thumbnail is loaded first because its shape is compared with the item's stated size. If
    // they differ, width and height are swapped, so 4000 x 3000 is laid out as 3000 x 4000.
    if (!AImageItem->HasThumbnail()) AImageItem->LoadThumbnail(0);
    if (const std::unique_ptr<TIEBitmap> thumbnail = AImageItem->GetThumbnailCopy()) {
        if (!thumbnail->IsEmpty() && !VMIsSameAspect(thumbnail->Width(), thumbnail->Height(), iw, ih, true))
            std::swap(iw, ih);
    }
    // With an empty box the slot still names its item, but size, date and centring are skipped.
    if (bw > 0 && bh > 0) {
        if (fill)
            VMFillSize(iw, ih, std::max(bw, bh), bh, iw, ih);
        else
            VMFitSize(iw, ih, std::max(bw, bh), bh, iw, ih);
        // Centres the picture in the box. In a box 400 wide, a picture 300 wide moves X by 50, and
        // one 500 wide moves it by -50, so the overhang is equal on both sides.
        slot.X += (bw - iw) / 2;
        slot.Y += (bh - ih) / 2;
        slot.Width = iw;
        slot.Height = ih;
        slot.Date = AImageItem->Date();
        slot.DateFromMeta = AImageItem->IsDateFromMeta();
    }
    return n;
}

// Attaches a picture to the layout being edited and rebuilds the picture layers. With
// AAddDelayLoader it also queues the loading of the picture itself.
void TqeEditor::ApplyCustomImage(TcaItem* AImageItem, qint32 AIndex, bool AAddDelayLoader)
{
    TUpdate update(*this);
    const qint32 n = AttachCustomImage(AImageItem, AIndex, FEditingValues);
    if (n < 0) return;
    CleanCustomImageLayers();
    SetValuesToLayer(FEditingValues);
    if (AAddDelayLoader) {
        const TvmImageCustomImage& slot = FEditingValues.CustomImages[size_t(n)];
        // The size asked for is the longer side of the slot, rounded up, so 300.2 x 200 asks for
        // 301.
        AddDelayLoader(AImageItem, n, qint32(std::max(std::ceil(slot.Width), std::ceil(slot.Height))), 0,
                       Timing.CustomImageLoadDelay, false);
    }
}

// Removes one slot. Those behind it move down by one, so slot indexes held elsewhere are stale
// afterwards, and the picture layers are rebuilt for the same reason.
void TqeEditor::RemoveCustomImage(qint32 AIndex)
{
    if (AIndex < 0 || size_t(AIndex) >= FEditingValues.CustomImages.size()) return;
    FEditingValues.CustomImages.erase(FEditingValues.CustomImages.begin() + AIndex);
    CleanCustomImageLayers();
    SetValuesToLayer(FEditingValues);
    SendCurrentLayer();
}

// --- Colours, effects, frame patterns and texts ------------------------------------------

int TqeEditor::CurrentCustomImageSlot() const
{
    // The layer index counts only if FEditingValues has a slot for it, so callers can use any
    // result from 0 up without another range check.
    const int n = CurrentCustomImageLayerIndex();
    return n >= 0 && size_t(n) < FEditingValues.CustomImages.size() ? n : -1;
}

// Loads the stored values of each current item, marks them as edited, lets ASet change them and
// saves them. FEditingValues is not touched, so callers change it separately.
void TqeEditor::ApplyToCurrentItems(const std::function<void(TvmImageEditValues&)>& ASet)
{
    const TcmGoods* goods = Goods();
    if (!goods) return;
    for (TcaItem* item : FCore->CurrentItems()) {
        if (!item) continue;
        TvmImageEditValues values = LoadEditValues(goods, item, true);
        values.Edited = true;
        ASet(values);
        SaveEditValues(goods, item, values);
        item->DeleteDisplayBuffer();
    }
}

// Flips one tone and clears the other on the current photo or picture slot. With sepia on, asking
// for grey leaves only grey; asking for grey again leaves neither. If another layer is current,
// nothing changes.
void TqeEditor::ToggleTone(bool ASepia)
{
    if (!FPLayer) return;
    // Grey and sepia exclude each other on the photo and on every picture slot.
    const auto toggle = [ASepia](auto& AValues) {
        bool& on = ASepia ? AValues.Sepia : AValues.GrayScale;
        on = !on;
        (ASepia ? AValues.GrayScale : AValues.Sepia) = false;
    };
    TUpdate update(*this);
    if (View()->CurrentLayer() == FPLayer) {
        toggle(FEditingValues);
        EffectApply();
    } else if (const int n = CurrentCustomImageSlot(); n >= 0) {
        toggle(FEditingValues.CustomImages[size_t(n)]);
        SetValuesToLayer(FEditingValues);
    }
}

// AValue is a step added to the present brightness, not a new level: 10 applied twice raises it by
// 20.
void TqeEditor::Brightness(qint32 AValue)
{
    if (!FPLayer) return;
    TUpdate update(*this);
    const TqeViewLayer* current = View()->CurrentLayer();
    if (current == FPLayer) {
        FEditingValues.Brightness += AValue;
        EffectApply();
    } else if (const int n = CurrentCustomImageSlot(); n >= 0) {
        FEditingValues.CustomImages[size_t(n)].Brightness += AValue;
        SetValuesToLayer(FEditingValues);
    }
    SendCurrentLayer();
}

void TqeEditor::GrayScale()
{
    ToggleTone(false);
}

void TqeEditor::Sepia()
{
    ToggleTone(true);
}

// Changes the frame's opacity by a step, and only while a frame bar is the current layer.
void TqeEditor::Transparent(qint32 AValue)
{
    if (!IsFrameBar(View()->CurrentLayer())) return;
    // The sum is made in 64 bits and clamped before it is narrowed to a byte. An alpha of 250 plus
    // 10 stops at 255 instead of wrapping to 4.
    const qint64 alpha = qint64(FEditingValues.Frame.Alpha) + AValue;
    FEditingValues.Frame.Alpha = quint8(std::clamp<qint64>(alpha, 0, 255));
    RedrawFGandBG();
    SendCurrentLayer();
}

// Without AAllApply the colour goes only into FEditingValues and nothing is saved here. With it,
// the colour is also stored in each current item, whose other values stay.
void TqeEditor::SetBGColor(TColor AColor, bool AAllApply)
{
    FEditingValues.Color = AColor;
    RedrawFGandBG();
    if (AAllApply) ApplyToCurrentItems([AColor](TvmImageEditValues& AValues) { AValues.Color = AColor; });
}

void TqeEditor::SetFrameColor(TColor AColor, bool AAllApply)
{
    FEditingValues.Frame.Color = AColor;
    RedrawFGandBG();
    if (AAllApply) ApplyToCurrentItems([AColor](TvmImageEditValues& AValues) { AValues.Frame.Color = AColor; });
}

// Applies one of the goods' frame patterns. An index out of range selects the first, so with 3
// patterns both -1 and 3 give pattern 0.
void TqeEditor::ChangeFrameTemplate(qint32 AIndex, bool AAllApply)
{
    const TcmGoods* goods = Goods();
    if (!goods || goods->FramePatterns.empty()) return;
    if (AIndex < 0 || size_t(AIndex) >= goods->FramePatterns.size()) AIndex = 0;
    const TcmGoodsFramePattern pattern = goods->FramePatterns[size_t(AIndex)];
    // Shared by the edited layout and the other items. It sets colours, frame widths and alpha,
    // and leaves the remaining values alone.
    const auto set = [&pattern](TvmImageEditValues& AValues) {
        AValues.Color = pattern.BGColor;
        AValues.Frame.Color = pattern.FrameColor;
        AValues.Frame.Top = pattern.Top;
        AValues.Frame.Bottom = pattern.Bottom;
        AValues.Frame.Left = pattern.Left;
        AValues.Frame.Right = pattern.Right;
        AValues.Frame.Alpha = pattern.FrameAlpha;
    };
    {
        // The inner scope closes this update before the other items are written.
        TUpdate update(*this);
        set(FEditingValues);
        SetValuesToLayer(FEditingValues);
        RedrawFGandBG();
    }
    if (AAllApply) ApplyToCurrentItems(set);
}

// Appends a copy of a text with its position set to 0, 0. Existing texts keep their indexes, and a
// full list is left unchanged.
void TqeEditor::DuplicateCustomString(qint32 AIndex)
{
    TieDrawTextInfos& strings = FEditingValues.CustomStrings;
    if (AIndex < 0 || size_t(AIndex) >= strings.size()) return;
    if (strings.size() >= size_t(VMEditValuesMaxEntries)) return;
    TieDrawTextInfo copy = strings[size_t(AIndex)];
    copy.X = copy.Y = 0;
    strings.push_back(copy);
    TUpdate update(*this);
    CleanCustomStringLayers();
    SetValuesToLayer(FEditingValues);
    SendCurrentLayer();
}

// Texts behind the deleted one move down by one index, so the text layers are rebuilt.
void TqeEditor::DeleteCustomString(qint32 AIndex)
{
    TieDrawTextInfos& strings = FEditingValues.CustomStrings;
    if (AIndex < 0 || size_t(AIndex) >= strings.size()) return;
    strings.erase(strings.begin() + AIndex);
    TUpdate update(*this);
    CleanCustomStringLayers();
    SetValuesToLayer(FEditingValues);
    SendCurrentLayer();
}

// Tells whether the edit changed anything besides the photo's placement, which is levelled out
// before the comparison. Moving the photo alone gives false; changing brightness too gives true.
bool TqeEditor::IsRequestAllApply() const
{
    TvmImageEditValues values = FEditingValues;
    values.X = FBeforeValues.X;
    values.Y = FBeforeValues.Y;
    values.Width = FBeforeValues.Width;
    values.Height = FBeforeValues.Height;
    values.Rotate = FBeforeValues.Rotate;
    return !SameEditValues(Goods(), values, FBeforeValues);
}

// Carries the groups chosen in AUpdates over to another item. The item's own stored values are the
// base, so groups not chosen survive. Null goods or a null item throw before anything is written.
void TqeEditor::MergeValuesToItem(TcmGoods* AGoods, TcaItem* AItem, const TvmImageEditValues& AValues,
                                  const TvmImageEditUpdates& AUpdates)
{
    const QString section = u"TqeEditor.MergeValuesToItem"_s;
    if (!AGoods) throw EVMException(u"商品情報が不正"_s, section);
    if (!AItem) throw EVMException(u"対象アイテムが不正"_s, section);
    TvmImageEditValues values = LoadEditValues(AGoods, AItem, true);
    values.Edited = true;
    // Inner fit wins if both flags are set. With neither, the flags are copied and the item's
    // placement stays.
    if (AUpdates.Fit) {
        values.InnerFit = AValues.InnerFit;
        values.OuterFit = AValues.OuterFit;
        if (values.InnerFit)
            ApplyInnerFit(AGoods, values);
        else if (values.OuterFit)
            ApplyOuterFit(AGoods, values);
    }
    if (AUpdates.Color) values.Color = AValues.Color;
    if (AUpdates.Frame) values.Frame = AValues.Frame;
    if (AUpdates.Brightness) values.Brightness = AValues.Brightness;
    if (AUpdates.GrayScale) values.GrayScale = AValues.GrayScale;
    if (AUpdates.Sepia) values.Sepia = AValues.Sepia;
    if (AUpdates.CustomStrings) values.CustomStrings = AValues.CustomStrings;
    if (AUpdates.CustomImages) values.CustomImages = AValues.CustomImages;

    const QString key = AGoods->GoodsCode() + u".DatePrint"_s;
    // The date flag follows the item being edited, whatever AUpdates says. Without such an item it
    // is cleared.
    const bool datePrint = FItem && FItem->Props().GetBoolean(key, false);
    AItem->Props().SetBoolean(key, datePrint);
    // This comes after the texts are copied, since they may include the source item's date. That
    // is removed and, where needed, replaced by AItem's own.
    RemoveDatePrintTexts(values);
    // Only goods that carry the date among their texts print it from the layout; the others
    // print it from the flag alone.
    if (datePrint && AGoods->PrintSetting.IsExtend) AddDatePrintText(AGoods, values, AItem->Date());
    SaveEditValues(AGoods, AItem, values);
    AItem->DeleteDisplayBuffer();
}

// Attaches the pictures of the edited layout to AValues slot by slot, sizing them anew through
// AttachCustomImage. A slot whose item VMCustomImageItem does not find is skipped.
void TqeEditor::CopyCustomImageItems(TvmImageEditValues& AValues)
{
    const TcmGoods* goods = Goods();
    if (!goods || !goods->IsCustomPrintGoods() || !goods->CustomPrintSetting.OnlyOneDesign) return;
    const size_t slots = FEditingValues.CustomImages.size();
    for (size_t n = 0; n < slots; ++n)
        if (TcaItem* item = VMCustomImageItem(FCore->Catalog(), FEditingValues.CustomImages[n]))
            AttachCustomImage(item, qint32(n), AValues);
    if (slots >= 2) AValues.Edited = true;
}
