// The editor's operations on the item's layout: date print, rotated canvas, undo and the
// pictures of the custom image slots.

#include "QeEditor.h"

#include "QeEditorView.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImage.h"
#include "VMMediaLib.h"

#include <QFileInfo>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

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

void TqeEditor::DateToggle(TcaItem* AItem)
{
    TcmGoods* goods = Goods();
    if (!AItem || !goods) return;
    const QString key = goods->GoodsCode() + u".DatePrint"_s;
    const bool wasOn = AItem->Props().GetBoolean(key, false);
    AItem->Props().SetBoolean(key, !wasOn);
    if (goods->PrintSetting.IsExtend && FPLayer) {
        if (wasOn)
            RemoveDatePrintTexts(FEditingValues);
        else
            AddDatePrintText(goods, FEditingValues, AItem->Date());
        CleanCustomStringLayers();
        SetValuesToLayer(FEditingValues);
    }
    AItem->DeleteDisplayBuffer();
}

void TqeEditor::RotateCanvas()
{
    TcmGoods* goods = Goods();
    if (!FItem || !goods) return;
    FItem->Props().SetBoolean(goods->GoodsCode() + u".RotateCanvas"_s, !FEditingValues.RotateCanvas);
    FEditingValues = GetInitialEditValues(goods, FItem, true);
    FEditingValues.Edited = true;
    SaveEditValues(goods, FItem, FEditingValues);
    FreeDelayLoaders();
    FItem->DeleteDisplayBuffer();
    StartEdit();
}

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

void TqeEditor::RandomCustomImageItems(TvmImageEditValues& AValues)
{
    const TcmGoods* goods = Goods();
    if (!goods || !goods->IsCustomPrintGoods() || !goods->CustomPrintSetting.OnlyOneDesign) return;
    QList<TcaItem*> candidates;
    for (TcaItem* item : FCore->CurrentItems())
        if (item && !item->IsBroken()) candidates << item;
    const size_t slots = goods->CustomPrintSetting.CustomImages.size();
    if (candidates.isEmpty()) return;
    std::vector<bool> drawn(size_t(candidates.size()), false);
    size_t drawnCount = 0;
    std::uniform_int_distribution<int> pick(0, int(candidates.size()) - 1);
    for (size_t n = 0; n < slots; ++n) {
        int index = pick(FRandom);
        while (drawnCount < drawn.size() && drawn[size_t(index)]) index = pick(FRandom);
        if (!drawn[size_t(index)]) {
            drawn[size_t(index)] = true;
            ++drawnCount;
        }
        AttachCustomImage(candidates[index], qint32(n), AValues);
    }
    if (slots >= 2) AValues.Edited = true;
}

qint32 TqeEditor::AttachCustomImage(TcaItem* AImageItem, qint32 AIndex, TvmImageEditValues& AEditingValues)
{
    const TcmGoods* goods = Goods();
    if (!AImageItem || !goods) return -1;
    const auto& designSlots = goods->CustomPrintSetting.CustomImages;
    const bool designSlot = goods->IsCustomPrintGoods() && AIndex >= 0 && size_t(AIndex) < designSlots.size();
    qint32 n = AIndex;
    if (AIndex >= 0 && size_t(AIndex) < AEditingValues.CustomImages.size()) {
        if (designSlot) {
            AEditingValues.CustomImages[size_t(n)].X = designSlots[size_t(n)].X;
            AEditingValues.CustomImages[size_t(n)].Y = designSlots[size_t(n)].Y;
        }
    } else {
        if (AEditingValues.CustomImages.size() >= size_t(VMEditValuesMaxEntries)) return -1;
        AEditingValues.CustomImages.push_back(TvmImageCustomImage{});
        n = qint32(AEditingValues.CustomImages.size()) - 1;
    }
    TvmImageCustomImage& slot = AEditingValues.CustomImages[size_t(n)];
    slot.ItemID = AImageItem->ID();
    slot.ItemFile = QFileInfo(AImageItem->CopyPath()).fileName();

    TRect print{0, 0, 0, 0};
    TRect box{0, 0, 0, 0};
    GetGoodsPrintRects(goods, AEditingValues.RotateCanvas, print, box);
    bool fill = false;
    if (goods->IsCustomPrintGoods() && goods->CustomPrintSetting.OnlyOneDesign && size_t(n) < designSlots.size()) {
        const TcmGoodsCustomImageInfo& info = designSlots[size_t(n)];
        box = TRect{info.X, info.Y, info.X + info.Width, info.Y + info.Height};
        fill = true;
    }
    const int bw = box.Right - box.Left;
    const int bh = box.Bottom - box.Top;
    int iw = AImageItem->ImageWidth();
    int ih = AImageItem->ImageHeight();
    if (!AImageItem->HasThumbnail()) AImageItem->LoadThumbnail(0);
    if (const std::unique_ptr<TIEBitmap> thumbnail = AImageItem->GetThumbnailCopy()) {
        if (!thumbnail->IsEmpty() && !VMIsSameAspect(thumbnail->Width(), thumbnail->Height(), iw, ih, true))
            std::swap(iw, ih);
    }
    if (bw > 0 && bh > 0) {
        if (fill)
            VMFillSize(iw, ih, std::max(bw, bh), bh, iw, ih);
        else
            VMFitSize(iw, ih, std::max(bw, bh), bh, iw, ih);
        slot.X += (bw - iw) / 2;
        slot.Y += (bh - ih) / 2;
        slot.Width = iw;
        slot.Height = ih;
        slot.Date = AImageItem->Date();
        slot.DateFromMeta = AImageItem->IsDateFromMeta();
    }
    return n;
}

void TqeEditor::ApplyCustomImage(TcaItem* AImageItem, qint32 AIndex, bool AAddDelayLoader)
{
    TUpdate update(*this);
    const qint32 n = AttachCustomImage(AImageItem, AIndex, FEditingValues);
    if (n < 0) return;
    CleanCustomImageLayers();
    SetValuesToLayer(FEditingValues);
    if (AAddDelayLoader) {
        const TvmImageCustomImage& slot = FEditingValues.CustomImages[size_t(n)];
        AddDelayLoader(AImageItem, n, qint32(std::max(std::ceil(slot.Width), std::ceil(slot.Height))), 0,
                       Timing.CustomImageLoadDelay, false);
    }
}

void TqeEditor::RemoveCustomImage(qint32 AIndex)
{
    if (AIndex < 0 || size_t(AIndex) >= FEditingValues.CustomImages.size()) return;
    FEditingValues.CustomImages.erase(FEditingValues.CustomImages.begin() + AIndex);
    CleanCustomImageLayers();
    SetValuesToLayer(FEditingValues);
    SendCurrentLayer();
}
