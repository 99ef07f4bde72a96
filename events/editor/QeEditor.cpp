/*
 * Runs the editing of one item at a time on a stack of view layers. Prepare builds the fixed
 * layers for the view area, StartEdit then loads the item's values, computes the edit area and
 * scale, paints the cover around it and calls DelayLoad, which shows the thumbnail and queues the
 * full pictures. ChangeItem saves and moves to another item, and FinishEdit saves and takes
 * everything down. FEditingValues holds the present edit and FBeforeValues the state at its start;
 * Save writes only when they differ. View changes are bracketed by BeginUpdate and EndUpdate,
 * which nest.
 */
#include "QeEditor.h"

#include "QeAPI.h"
#include "QeEditorView.h"
#include "QeImage.h"
#include "QecrEditor.h"
#include "VERarSystem.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMImage.h"
#include "VMItem.h"
#include "VMMediaLib.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QPainter>

#include <chrono>
#include <cmath>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

// Largest side of the view's image; a larger editor area is cut to it.
constexpr int MaxViewSide = 16384;

// The outer bracket of BeginUpdate / EndUpdate, released on every path.
class TUpdateBracket
{
public:
    explicit TUpdateBracket(TqeEditor& AEditor) : FEditor(AEditor) { FEditor.BeginUpdate(); }
    ~TUpdateBracket() { FEditor.EndUpdate(); }
    // A copy would call EndUpdate a second time for one BeginUpdate and upset the nesting count.
    TUpdateBracket(const TUpdateBracket&) = delete;
    TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
    TqeEditor& FEditor;
};

}  // namespace

TqeEditor::TqeEditor(TqecrEditor* ACore)
    : FCore(ACore), FRandom(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()))
{
    FDateStringSetting.Offset = {-12, -5};
    FDateStringSetting.OffsetForThumb = {-4, -3};
    FDateStringSetting.FontSize = 8;
    FDateStringSetting.FontColor = 0x000066FF;
    FDateStringSetting.FontFrame = true;
    FDateStringSetting.FrameColor = 0x00FFFFFF;
}

// The queue is emptied first so that no ending loader starts another. The running ones are then
// waited for, because they use this editor through a plain pointer.
TqeEditor::~TqeEditor()
{
    FreeDelayLoaders();
    StopRunningLoaders();
}

TqeEditorView* TqeEditor::View() const
{
    return FCore ? FCore->View() : nullptr;
}

TcmGoods* TqeEditor::Goods() const
{
    return FCore ? FCore->CurrentGoods() : nullptr;
}

TqeViewLayer* TqeEditor::AddLayer()
{
    TqeEditorView* view = View();
    return view->Layer(view->LayersAdd());
}

void TqeEditor::RemoveLayer(TqeViewLayer* ALayer)
{
    TqeEditorView* view = View();
    const int index = view->IndexOf(ALayer);
    // Layer 0 is the view's base layer and is never removed here; CleanAll keeps it too.
    if (index > 0) view->LayersRemove(index);
}

// Maps the side numbers 0 to 3 to the frame layers; other numbers give null.
TqeViewLayer* TqeEditor::FrameBar(int ASide) const
{
    switch (ASide) {
    case 0: return FFRULayer;
    case 1: return FFRBLayer;
    case 2: return FFRLLayer;
    case 3: return FFRRLayer;
    default: return nullptr;
    }
}

bool TqeEditor::IsFrameBar(const TqeViewLayer* ALayer) const
{
    return ALayer && (ALayer == FFRULayer || ALayer == FFRBLayer || ALayer == FFRLLayer || ALayer == FFRRLayer);
}

// The callbacks capture this editor, so they are taken off before the layers go in FinishEdit.
void TqeEditor::HookView(bool AHook)
{
    TqeEditorView* view = View();
    if (!view) return;
    if (!AHook) {
        view->OnClick = nullptr;
        view->OnDrawLayerBox = nullptr;
        view->OnLayerNotify = nullptr;
        return;
    }
    view->OnClick = [this] {
        // A click without an item must be ignored, because SendCurrentLayer throws then.
        if (FItem) SendCurrentLayer();
    };
    view->OnDrawLayerBox = [this](QPainter& ACanvas, int ALayer) { OnViewDrawLayerBox(ACanvas, ALayer); };
    view->OnLayerNotify = [this](int ALayer, TIELayerEvent AEvent) { OnViewLayerNotify(ALayer, AEvent); };
}

// --- Prepare, start, finish -------------------------------------------------------------

void TqeEditor::Prepare()
{
    // Has to run before StartEdit, which draws on the layers made here. Old requests and layers go
    // first, so a second call, as after a window resize, does not add to the old stack.
    FreeDelayLoaders();
    CleanAll();
    // Nesting starts anew, so the next BeginUpdate is the outermost one again and locks the view.
    FUpdateCount = 0;
    TqeEditorView* view = View();
    // Taken only now because CleanAll takes and releases the same lock itself.
    QMutexLocker lock(&FLayerUpdateLock);
    view->ForceAltKey = true;
    const QRect area = FEditorViewAreaRect;
    // An area side below 0 becomes 0 and one of 20000 becomes 16384.
    const int width = std::clamp(area.width(), 0, MaxViewSide);
    const int height = std::clamp(area.height(), 0, MaxViewSide);
    view->SetBounds(QRect(area.left(), area.top(), width, height));
    view->SetImageSize(width, height);
    if (TqeViewLayer* base = view->Layer(0)) {
        base->PosX = 0;
        base->PosY = 0;
    }

    struct TFixed
    {
        TqeViewLayer** Field;
        std::vector<TqeViewLayer*>* Group;
        bool Selectable, Locked, Box;
    };
    // Each row gives the field, the group and the selectable, locked and selection box flags.
    // Layers are added to the view and to their group in row order, so moving a row changes their
    // order there.
    const TFixed fixed[] = {
        {&FBCLayer, &FBottomLayers, false, true, false},  {&FBLayer, &FBottomLayers, false, true, false},
        {&FPLayer, &FBottomLayers, true, false, true},    {&FFLayer, &FMiddleLayers, false, true, false},
        {&FCLayer, &FTopLayers, false, true, false},      {&FDLayer, &FMiddleLayers, false, true, false},
        {&FFRRLayer, &FMiddleLayers, true, false, false}, {&FFRLLayer, &FMiddleLayers, true, false, false},
        {&FFRBLayer, &FMiddleLayers, true, false, false}, {&FFRULayer, &FMiddleLayers, true, false, false},
        {&FFRUMLayer, &FMiddleLayers, false, true, false}, {&FFRBMLayer, &FMiddleLayers, false, true, false},
        {&FFRLMLayer, &FMiddleLayers, false, true, false}, {&FFRRMLayer, &FMiddleLayers, false, true, false},
        {&FEXPLayer, &FTopLayers, false, true, false},
    };
    // When the bitmaps cannot be allocated, the layers still exist with their size but stay empty.
    // StartEdit then measures the view's image instead of the cover layer and paints no cover.
    const bool canAllocate = VMCanAllocateBitmap(width, height, 32);
    for (const TFixed& entry : fixed) {
        TqeViewLayer* layer = AddLayer();
        if (canAllocate) {
            layer->Bitmap.Allocate(width, height);
            // Alpha 0 keeps a new layer invisible until something is drawn on it; otherwise it
            // would hide the layers below.
            layer->Bitmap.AlphaChannel().fill(0);
        }
        layer->Width = width;
        layer->Height = height;
        layer->Selectable = entry.Selectable;
        layer->Locked = entry.Locked;
        layer->SelectionBox = entry.Box;
        *entry.Field = layer;
        entry.Group->push_back(layer);
    }
    view->SetLayersCurrent(view->IndexOf(FPLayer));

    FDefaultValues.X = FDefaultValues.Y = 0;
    FDefaultValues.Width = FDefaultValues.Height = 0;
    FDefaultValues.Rotate = 0;
    FDefaultValues.RotateCanvas = false;
    FDefaultValues.Color = 0xFFFFFF;
    FDefaultValues.Frame = TvmImageFrameInfo{};
    FDefaultValues.Frame.Color = 0xFFFFFF;
    FDefaultValues.Frame.Alpha = 255;
    FDefaultValues.Brightness = 0;
    FDefaultValues.GrayScale = FDefaultValues.Sepia = false;
    FDefaultValues.CustomStrings.clear();
    FDefaultValues.CustomImages.clear();
    // Gives the comparison in IsRequestSave a defined start until StartEdit stores the item's own
    // values.
    FBeforeValues = FDefaultValues;
}

// Uses the same conditions as the check in StartEdit, which throws where this gives false, so both
// must change together. A file of exactly MaxFileSize is still editable.
bool TqeEditor::IsEditableItem(TcaItem* AItem) const
{
    const TcmGoods* goods = Goods();
    if (!AItem || !goods) return false;
    return VMIsPrintableItem(AItem) && !AItem->IsBroken() && AItem->FileSize() <= goods->MaxFileSize;
}

// Needs FItem set and the layers from Prepare. All checks come before the first change, so an item
// that is refused leaves the values and layers as they were.
void TqeEditor::StartEdit()
{
    const QString section = u"TqeEditor.StartEdit"_s;
    if (!FItem) throw EVMException(u"アイテムが見つかりません"_s, section);
    TcmGoods* goods = Goods();
    if (!goods) throw EVMException(u"商品情報が不正"_s, section);
    const bool printable = VMIsPrintableItem(FItem);
    const bool broken = FItem->IsBroken();
    if (!printable || broken || FItem->FileSize() > goods->MaxFileSize) {
        const auto flag = [](bool AValue) { return AValue ? u"TRUE"_s : u"FALSE"_s; };
        throw EVMException(u"編集できないアイテムです : "_s + FItem->FilePath() + u" : "_s + flag(printable) +
                               u" : "_s + flag(broken) + u" : "_s + QString::number(goods->MaxFileSize) + u" : "_s +
                               QString::number(FItem->FileSize()),
                           section);
    }
    TqeEditorView* view = View();

    FCore->ClearItemBitmapCaches(nullptr);
    CleanCustomStringLayers();
    CleanCustomImageLayers();

    FDefaultValues = GetInitialEditValues(goods, FItem, true);
    FEditingValues = LoadEditValues(goods, FItem, true);
    // The state to compare with: Save writes only what differs from this copy.
    FBeforeValues = FEditingValues;

    int aspectX = goods->PrintAspectX();
    int aspectY = goods->PrintAspectY();
    int printWidth = goods->PrintWidth();
    // A turned canvas swaps the sides: an aspect of 3 to 2 becomes 2 to 3, and the print height
    // takes the place of the width in the scale.
    if (FEditingValues.RotateCanvas) {
        std::swap(aspectX, aspectY);
        printWidth = goods->PrintHeight();
    }

    // Stays open to the end of the method, so the bracket inside DelayLoad does not unlock the
    // view halfway. It also closes when something below throws.
    TUpdateBracket bracket(*this);
    const int viewWidth = FCLayer && !FCLayer->Bitmap.IsEmpty() ? FCLayer->Bitmap.Width() : view->ImageWidth();
    const int viewHeight = FCLayer && !FCLayer->Bitmap.IsEmpty() ? FCLayer->Bitmap.Height() : view->ImageHeight();
    // Leaves a margin of 30 pixels on each side. A view of 1000 by 800 leaves 940 by 740; if the
    // fitted area is 940 by 705, it starts at left 30 and top 17 + 30 = 47.
    const int availWidth = viewWidth - 60;
    const int availHeight = viewHeight - 60;
    int w = 0;
    int h = 0;
    // FScaleRetio is the print size per shown pixel: 1880 shown on 940 pixels gives 2. With a zero
    // or negative size the former scale stays, which also avoids a division by zero.
    const auto setScale = [this](double APrint, int AShown) {
        if (AShown > 0 && APrint > 0) FScaleRetio = APrint / AShown;
    };
    const TcmGoodsCustomPrintSetting& design = goods->CustomPrintSetting;
    switch (goods->PrintSetting.Mode) {
    case TcmGoodsPrintMode::pmNormal:
        VMFitInBox(availWidth, availHeight, aspectX, aspectY, w, h);
        setScale(printWidth, w);
        break;
    case TcmGoodsPrintMode::pmCustom:
        // The whole print is fitted only when the design is edited along with the picture, there
        // is more than one design and the alternative mode is off. Otherwise the custom picture's
        // own area fills the view.
        if (!goods->EditWithDesign() || design.OnlyOneDesign || goods->AltMode()) {
            VMFitInBox(availWidth, availHeight, goods->CustomPrintImageWidth(), goods->CustomPrintImageHeight(), w, h);
            setScale(goods->CustomPrintImageWidth(), w);
        } else {
            VMFitInBox(availWidth, availHeight, goods->PrintAspectX(), goods->PrintAspectY(), w, h);
            setScale(goods->PrintWidth(), w);
        }
        break;
    default:
        break;
    }
    // A view narrower than the margins gives a negative space: 50 pixels leave -10. Both sides
    // then become 0 and the edit area is empty.
    if (w < 0 || h < 0) w = h = 0;
    const int left = (availWidth - w) / 2 + 30;
    const int top = (availHeight - h) / 2 + 30;
    FEditAreaRect = QRect(left, top, w, h);
    FImageAreaRect = FEditAreaRect;
    if (goods->EditWithDesign()) {
        // The picture lies inside the design, so its print offset and size are converted to view
        // pixels. At a scale of 2 an offset of 300 moves it 150 pixels from the edit area's
        // corner. Fractions are cut off.
        qint32 dx = 0;
        qint32 dy = 0;
        GetDesignOffset(goods, dx, dy);
        FImageAreaRect = QRect(int(std::trunc(dx / FScaleRetio)) + left, int(std::trunc(dy / FScaleRetio)) + top,
                               int(std::trunc(goods->CustomPrintImageWidth() / FScaleRetio)),
                               int(std::trunc(goods->CustomPrintImageHeight() / FScaleRetio)));
    }

    if (FCLayer && !FCLayer->Bitmap.IsEmpty()) {
        // The cover dims what lies outside the edit area: black at alpha 0xCC, which is 204 of 255
        // or 80 percent. The edit area itself gets alpha 0, so the layers below show through, and
        // a ring one pixel wide around it is fully opaque.
        TIEBitmap& cover = FCLayer->Bitmap;
        cover.Canvas().fill(Qt::black);
        QImage& alpha = cover.AlphaChannel();
        alpha.fill(0xCC);
        const QRect ring = FEditAreaRect.adjusted(-1, -1, 1, 1);
        const QColor ringColour = goods->EditWithDesign() ? QColor(Qt::black) : QColor(Qt::white);
        {
            QPainter painter(&alpha);
            painter.fillRect(ring.left(), ring.top(), ring.width(), 1, QColor(255, 255, 255));
            painter.fillRect(ring.left(), ring.bottom(), ring.width(), 1, QColor(255, 255, 255));
            painter.fillRect(ring.left(), ring.top(), 1, ring.height(), QColor(255, 255, 255));
            painter.fillRect(ring.right(), ring.top(), 1, ring.height(), QColor(255, 255, 255));
            painter.fillRect(FEditAreaRect, QColor(0, 0, 0));
        }
        QPainter painter(&cover.Canvas());
        // The same four lines as in the alpha channel, now in colour; the two must cover the same
        // pixels or the ring would be partly dimmed.
        painter.fillRect(ring.left(), ring.top(), ring.width(), 1, ringColour);
        painter.fillRect(ring.left(), ring.bottom(), ring.width(), 1, ringColour);
        painter.fillRect(ring.left(), ring.top(), 1, ring.height(), ringColour);
        painter.fillRect(ring.right(), ring.top(), 1, ring.height(), ringColour);
    }

    FAllowFrame = goods->PrintSetting.AllowFrame;
    // Goods that allow no frame hide both the bars and their companion layers.
    for (TqeViewLayer* layer : {FFRRLayer, FFRLLayer, FFRBLayer, FFRULayer, FFRUMLayer, FFRBMLayer, FFRLMLayer, FFRRMLayer})
        if (layer) layer->Visible = FAllowFrame;

    HookView(true);
    DelayLoad();
    // Read only after DelayLoad, which places the layers and may make the photo the current one.
    if (TqeViewLayer* current = view->CurrentLayer()) SaveActiveLayerState(current);
    // Set last, so window resize events do nothing until the first start has succeeded.
    FEditing = true;
}

// Shows the thumbnail at once in place of the photo, with the same turn and effects, and leaves
// the full size pictures to the loaders.
void TqeEditor::DelayLoad()
{
    TcmGoods* goods = Goods();
    TqeEditorView* view = View();
    bool forceLandscape = false;
    {
        TUpdateBracket bracket(*this);
        std::unique_ptr<TIEBitmap> thumbnail = FItem->GetThumbnailCopy();
        // An empty thumbnail counts as none, so the size comparison below never sees it and the
        // photo layer is cleared.
        if (thumbnail && thumbnail->IsEmpty()) thumbnail.reset();
        // Decided from the thumbnail and passed on to the loader, so both pictures are turned
        // alike. Without a thumbnail no turn is asked for.
        forceLandscape = goods->IsCustomPrintGoods() && goods->AltMode() && goods->ForceLandscape() && thumbnail &&
                         thumbnail->Width() < thumbnail->Height();
        if (forceLandscape) VMRotateImage(thumbnail.get(), 90);
        if (FPLayer) {
            if (thumbnail)
                FPLayer->Bitmap.Assign(*thumbnail);
            else
                FPLayer->Bitmap.Clear();
            if (FEditingValues.Rotate != 0) VMRotateImage(&FPLayer->Bitmap, FEditingValues.Rotate);
        }
        // Comes before the requests below, which take their size from the layer after it has been
        // given the edit values.
        SetValuesToLayer(FEditingValues);
        // The item's bitmap holds the thumbnail only for now; the loader later overwrites the same
        // bitmap and calls EffectApply again.
        FItem->Bitmap()->Assign(FPLayer->Bitmap);
        EffectApply();
        RedrawFGandBG();
        RedrawDate();
        // While the design is edited in the normal mode, the photo layer stays hidden.
        FPLayer->Visible = !(goods->EditWithDesign() && !goods->AltMode());
        if (goods->IsPrintGoods() && goods->PrintSetting.Mode == TcmGoodsPrintMode::pmNormal)
            view->SetLayersCurrent(view->IndexOf(FPLayer));
    }
    SendCurrentLayer();
    // The longer side of the layer is the size limit: a layer of 600 by 400 asks for 600.
    AddDelayLoader(nullptr, -1, std::max(FPLayer->Width, FPLayer->Height), FEditingValues.Rotate,
                   Timing.PhotoLoadDelay, forceLandscape);
    // The index travels with the request and selects the custom image to redraw after loading.
    // Sizes are rounded up, so 120.2 by 80 asks for 121. Images without a drawable item are left
    // out.
    for (size_t n = 0; n < FEditingValues.CustomImages.size(); ++n) {
        const TvmImageCustomImage& image = FEditingValues.CustomImages[n];
        if (TcaItem* item = CustomImageDrawItem(image))
            AddDelayLoader(item, qint32(n), qint32(std::max(std::ceil(image.Width), std::ceil(image.Height))), 0,
                           Timing.CustomImageLoadDelay, false);
    }
}

// Gives the item only when its file can be drawn as a picture. HEIC and raw files are accepted
// besides the general image types; callers must expect null for the rest.
TcaItem* TqeEditor::CustomImageDrawItem(const TvmImageCustomImage& AImage) const
{
    TcaItem* item = FCore ? VMCustomImageItem(FCore->Catalog(), AImage) : nullptr;
    if (!item) return nullptr;
    const TVMExtType type = item->ExtType();
    if (item->IsGeneralImage() || type == TVMExtType::extTypeHeic || type == TVMExtType::extTypeRaw) return item;
    return nullptr;
}

// The order matters: Save has to come before CleanAll, which resets FEditingValues, or the edit
// would be lost. FEditing is cleared first so that a resize event no longer starts anything.
void TqeEditor::FinishEdit()
{
    FEditing = false;
    HookView(false);
    FreeDelayLoaders();
    Save();
    CleanAll();
}

// Width and Height go back to 1.0, not 0. Color, Brightness and the frame's Color and Alpha are
// left as they are; StartEdit replaces the whole set anyway.
void TqeEditor::ResetEditingValues()
{
    FEditingValues.Edited = FEditingValues.InnerFit = FEditingValues.OuterFit = false;
    FEditingValues.X = FEditingValues.Y = 0;
    FEditingValues.Width = FEditingValues.Height = 1.0;
    FEditingValues.Rotate = 0;
    FEditingValues.Frame.Top = FEditingValues.Frame.Bottom = FEditingValues.Frame.Left = FEditingValues.Frame.Right = 0;
    FEditingValues.GrayScale = FEditingValues.Sepia = false;
    FEditingValues.CustomStrings.clear();
    FEditingValues.CustomImages.clear();
    FEditingValues.RotateCanvas = false;
}

// Discards the present edit without saving, so callers that want to keep it call Save before.
void TqeEditor::CleanAll()
{
    QMutexLocker lock(&FLayerUpdateLock);
    TqeEditorView* view = View();
    view->LockUpdate();
    ResetEditingValues();
    // The selection moves to the base layer, which survives, before the selected layer can be
    // removed.
    view->SetLayersCurrent(0);
    // The fields and lists are emptied before the view removes the layers, so none of them points
    // to a removed layer.
    for (TqeViewLayer** field : {&FBCLayer, &FBLayer, &FPLayer, &FFLayer, &FCLayer, &FDLayer, &FFRRLayer, &FFRLLayer,
                                 &FFRBLayer, &FFRULayer, &FFRUMLayer, &FFRBMLayer, &FFRLMLayer, &FFRRMLayer, &FEXPLayer})
        *field = nullptr;
    FTopLayers.clear();
    FMiddleLayers.clear();
    FBottomLayers.clear();
    FCustomStringLayers.clear();
    FCustomImageLayers.clear();
    FCustomImageMaskLayers.clear();
    while (view->LayersCount() > 1) view->LayersRemove(view->LayersCount() - 1);
    // The base layer stays in the view, so only its picture is dropped.
    if (TqeViewLayer* base = view->Layer(0)) base->Bitmap.Clear();
    view->UnlockUpdate();
    if (FCore) FCore->ClearItemBitmapCaches(nullptr);
}

bool TqeEditor::IsRequestSave() const
{
    return !SameEditValues(Goods(), FBeforeValues, FEditingValues);
}

void TqeEditor::Save()
{
    if (!FItem || !IsRequestSave()) return;
    // Set after the comparison, so the flag alone never makes an unchanged item count as edited.
    FEditingValues.Edited = true;
    SaveEditValues(Goods(), FItem, FEditingValues);
    FItem->DeleteDisplayBuffer();
}

// The wait lies on the hidden side of the change: before the view appears and after it disappears.
// A call that changes nothing does not wait, nor does a wait time of 0.
void TqeEditor::SetViewVisible(bool AVisible)
{
    TqeEditorView* view = View();
    if (view->Visible() == AVisible) return;
    const auto wait = [this] {
        if (Timing.ViewVisibleWait > 0) VMWait(unsigned(Timing.ViewVisibleWait), 50);
    };
    if (AVisible) {
        wait();
        view->SetVisible(true);
    } else {
        view->SetVisible(false);
        wait();
    }
}

// Only the outermost call locks the view and notes the selected layer. It keeps the name and not
// the pointer, because layers can be removed and made again before EndUpdate.
void TqeEditor::BeginUpdate()
{
    TqeEditorView* view = View();
    if (FUpdateCount == 0) {
        view->LockUpdate();
        const TqeViewLayer* current = view->CurrentLayer();
        FSelectLayerName = current ? current->Name : QString();
    }
    ++FUpdateCount;
}

// Inner calls only count down: in StartEdit the count goes to 1, to 2 inside DelayLoad and back to
// 1, and the view is unlocked when it reaches 0.
void TqeEditor::EndUpdate()
{
    if (FUpdateCount > 0) --FUpdateCount;
    if (FUpdateCount != 0) return;
    TqeEditorView* view = View();
    const TqeViewLayer* current = view->CurrentLayer();
    if (!FSelectLayerName.isEmpty() &&
        (!current || current->Name.compare(FSelectLayerName, Qt::CaseInsensitive) != 0)) {
        // Only custom image layers are selected again by name. The saved geometry follows, as the
        // layer may be a new one with another place or size.
        for (TqeViewLayer* layer : FCustomImageLayers) {
            if (layer->Name == FSelectLayerName) {
                view->SetLayersCurrent(view->IndexOf(layer));
                SaveActiveLayerState(layer);
                break;
            }
        }
    }
    view->UnlockUpdate();
}

// Must be paired with EndOperationLock. The view is disabled after the lock is gained and enabled
// before it is released, so one holder cannot enable the view during another's operation.
void TqeEditor::StartOperationLock()
{
    FOperationLock.lock();
    if (TqeEditorView* view = View()) view->SetEnabled(false);
}

void TqeEditor::EndOperationLock()
{
    if (TqeEditorView* view = View()) view->SetEnabled(true);
    FOperationLock.unlock();
}

// --- Items ------------------------------------------------------------------------------

TcaItem* TqeEditor::FindEditable(int AFrom, int AStep) const
{
    // Walks from AFrom in steps of AStep to the first editable item. If that is the present item
    // the result is null and the search does not go on, so asking for the first item while on it
    // means no change. A start outside the list gives null too.
    const QList<TcaItem*>& items = FCore->CurrentItems();
    for (int i = AFrom; i >= 0 && i < items.size(); i += AStep) {
        TcaItem* item = items[i];
        if (!IsEditableItem(item)) continue;
        return item == FItem ? nullptr : item;
    }
    return nullptr;
}

// Without a present item, or with one not in the list, the index is -1 and the search starts at 0.
TcaItem* TqeEditor::GetNextItem() const
{
    return FindEditable(GetItemIndex() + 1, 1);
}

TcaItem* TqeEditor::GetPrevItem() const
{
    const int index = GetItemIndex();
    return index < 0 ? nullptr : FindEditable(index - 1, -1);
}

TcaItem* TqeEditor::GetFirstItem() const
{
    return FindEditable(0, 1);
}

TcaItem* TqeEditor::GetLastItem() const
{
    return FindEditable(int(FCore->CurrentItems().size()) - 1, -1);
}

int TqeEditor::GetItemIndex() const
{
    return FItem ? int(FCore->CurrentItems().indexOf(FItem)) : -1;
}

// AUnnecessary tells the caller that there was nothing to move to; the present item and its edit
// then stay untouched. The unnamed argument has no effect.
void TqeEditor::ChangeItem(TqeEditorChangeItemMethod AMethod, bool, bool& AUnnecessary)
{
    AUnnecessary = false;
    TcaItem* target = nullptr;
    switch (AMethod) {
    case TqeEditorChangeItemMethod::cmNext: target = GetNextItem(); break;
    case TqeEditorChangeItemMethod::cmBack: target = GetPrevItem(); break;
    case TqeEditorChangeItemMethod::cmFirst: target = GetFirstItem(); break;
    case TqeEditorChangeItemMethod::cmLast: target = GetLastItem(); break;
    }
    if (!target) {
        AUnnecessary = true;
        return;
    }
    // Waiting requests belong to the old item, and Save writes to FItem, so both steps come before
    // FItem changes.
    FreeDelayLoaders();
    Save();
    FItem = target;
    StartEdit();
    SendCurrentLayer();
}

// --- Current layer ----------------------------------------------------------------------

int TqeEditor::CurrentCustomImageLayerIndex() const
{
    // Gives -1 when nothing is selected or the selected layer is not a custom image.
    const TqeViewLayer* current = View()->CurrentLayer();
    if (!current) return -1;
    for (size_t i = 0; i < FCustomImageLayers.size(); ++i)
        if (FCustomImageLayers[i] == current) return int(i);
    return -1;
}

// Describes the selected layer for the API. With no layer selected the object holds only
// "assigned" as false, so readers must check that first.
json TqeEditor::CurrentLayerToJson() const
{
    const TqeEditorView* view = View();
    const TqeViewLayer* current = view->CurrentLayer();
    json layer = json::object();
    layer["assigned"] = current != nullptr;
    if (!current) return layer;
    const auto indexIn = [current](const std::vector<TqeViewLayer*>& AList) {
        for (size_t i = 0; i < AList.size(); ++i)
            if (AList[i] == current) return int(i);
        return -1;
    };
    const int imageIndex = indexIn(FCustomImageLayers);
    // A layer is looked up as a string only when it is no custom image, so at most one of the two
    // index entries is written.
    const int stringIndex = imageIndex < 0 ? indexIn(FCustomStringLayers) : -1;
    QString type = u"unknown"_s;
    if (imageIndex >= 0)
        type = u"customimage"_s;
    else if (stringIndex >= 0)
        type = u"customstring"_s;
    else if (current == FPLayer)
        type = u"image"_s;
    else if (IsFrameBar(current))
        type = u"frame"_s;
    layer["type"] = type.toStdString();
    if (imageIndex >= 0) layer["customImageIndex"] = imageIndex;
    if (stringIndex >= 0) layer["customStringIndex"] = stringIndex;
    layer["visible"] = current->Visible;
    // Frame bars and layers of unknown type are never morphable, and neither is a hidden photo.
    layer["morphable"] = current->Visible && (imageIndex >= 0 || stringIndex >= 0 || current == FPLayer);
    // The layer list and the value list are separate, so the index is checked against the second
    // one before use.
    if (imageIndex >= 0 && size_t(imageIndex) < FEditingValues.CustomImages.size()) {
        if (const TcaItem* item = VMCustomImageItem(FCore->Catalog(), FEditingValues.CustomImages[size_t(imageIndex)]))
            layer["item"] = {{"id", item->ID().toStdString()}, {"caption", item->Caption().toStdString()}};
    }
    const TcmGoods* goods = Goods();
    TqeImageQuality quality = TqeImageQuality::qUnknown;
    if (goods)
        quality = TqeImage::GetImageQuality(FItem, goods->ReferenceWidth(), goods->ReferenceHeight(),
                                            int(FCore->Image().Setting.QualityBadgeDPI));
    // Describes the edited item's photo, whichever layer is selected. Values other than lowest and
    // clear, and missing goods, are sent as "unknown".
    layer["quality"] = quality == TqeImageQuality::qLowest ? "lowest" : quality == TqeImageQuality::qClear ? "clear"
                                                                                                           : "unknown";
    return layer;
}

void TqeEditor::SendCurrentLayer()
{
    if (!FItem) throw EVMException(u"アイテムが見つかりません"_s, u"TqeEditor.SendCurrentLayer"_s);
    QeAPIOf(FCore).SendEditorCurrentLayer(CurrentLayerToJson());
}

// Frame bars are skipped, so the stored geometry remains that of the last other layer.
void TqeEditor::SaveActiveLayerState(const TqeViewLayer* ALayer)
{
    if (!ALayer || IsFrameBar(ALayer)) return;
    FActiveLayerPrevX = ALayer->PosX;
    FActiveLayerPrevY = ALayer->PosY;
    FActiveLayerPrevWidth = ALayer->Width;
    FActiveLayerPrevHeight = ALayer->Height;
}

void TqeEditor::ClearSelectLayer()
{
    View()->DeselectAll();
}

// Layers are rebuilt once, at the end of a resize, and not for the steps between. FEditing stays
// true from begin to end, so the end event gets past the check.
void TqeEditor::OnWindowResizeEvent(TqeWindowResizeEvent AEvent)
{
    if (!FEditing) return;
    switch (AEvent) {
    case TqeWindowResizeEvent::wreBeginResize:
        QeAPIOf(FCore).Services().StopThumbThread();
        // The end event calls Prepare, which resets the edit values, and StartEdit loads them
        // again for the item. Changes not saved here would be lost.
        Save();
        SetViewVisible(false);
        FCore->ClearItemBitmapCaches(nullptr);
        CleanCustomStringLayers();
        CleanCustomImageLayers();
        break;
    case TqeWindowResizeEvent::wreEndResize:
        QeAPIOf(FCore).Services().StopThumbThread();
        // The fixed layers have the old view size, so they are made anew before StartEdit computes
        // the areas and scale from them. The view is shown only when both are done.
        Prepare();
        StartEdit();
        SetViewVisible(true);
        // Handles the events that are already waiting before returning, so the newly shown view
        // need not wait for the caller to reach the event loop.
        QCoreApplication::processEvents();
        break;
    case TqeWindowResizeEvent::wreResizing:
        break;
    }
}
