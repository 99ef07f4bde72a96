#pragma once
// The photo editor: lays one item out on the current goods over the kernel's layer view.
// It holds three layouts of the item (default, as editing began, being edited), draws them
// into layers (QeEditorDraw.cpp), moves, zooms and turns them (QeEditorGeometry.cpp), runs
// the item-level operations of the editor request (QeEditorOperations.cpp) and queues the
// delayed loads of the full images (QeDelayLoadImageThread). Main thread only, except the
// loader queue, which its lock guards.

#include "QeDefine.h"
#include "VMDefine.h"

#include <QMutex>
#include <QRecursiveMutex>
#include <QRect>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

class QPainter;
class TcaItem;
class TcmGoods;
class TqeDelayLoadImageThread;
class TqeEditorView;
class TqeViewLayer;
class TqecrEditor;
enum class TIELayerEvent;

// One delayed load waiting in the editor's queue (the thread is made when it starts).
struct TqeDelayLoadRequest
{
    TcmGoods* Goods = nullptr;
    TcaItem* EditingItem = nullptr;
    TcaItem* CustomImageItem = nullptr;  // nullptr: the photo
    qint32 CustomImageIndex = -1;
    qint32 MaxSize = 0;
    qint32 Rotate = 0;
    qint32 Delay = 0;
    bool ForceLandscape = false;
    // The kernel's pigeon when queued (compared only, never used): a request whose pigeon is
    // no longer current when its turn comes is dropped.
    const void* Pigeon = nullptr;

    // The loader identity: editing item, custom image item, size and rotation.
    bool SameLoad(const TqeDelayLoadRequest& AOther) const
    {
        return EditingItem == AOther.EditingItem && CustomImageItem == AOther.CustomImageItem &&
               MaxSize == AOther.MaxSize && Rotate == AOther.Rotate;
    }
};

// Timing of the editor; the defaults are the program's.
struct TqeEditorTiming
{
    qint32 PhotoLoadDelay = 800;        // ms before the photo's full load
    qint32 CustomImageLoadDelay = 100;  // ms before a custom image's load
    qint32 LoaderCheckStep = 100;       // ms between a waiting loader's checks
    qint32 ViewVisibleWait = 500;       // ms pumped around showing or hiding the view
};

class TqeEditor
{
public:
    explicit TqeEditor(TqecrEditor* ACore);
    // Drops the queued loaders and forgets the running one.
    ~TqeEditor();
    TqeEditor(const TqeEditor&) = delete;
    TqeEditor& operator=(const TqeEditor&) = delete;

    TqecrEditor* Core() const { return FCore; }
    TqeEditorView* View() const;
    TcaItem* Item() const { return FItem; }
    void SetItem(TcaItem* AValue) { FItem = AValue; }
    bool Editing() const { return FEditing; }
    const TvmImageEditValues& EditingValues() const { return FEditingValues; }
    TvmImageEditValues& EditingValuesRef() { return FEditingValues; }
    const TvmImageEditValues& DefaultValues() const { return FDefaultValues; }
    const TvmImageEditValues& BeforeValues() const { return FBeforeValues; }
    const QRect& EditorViewAreaRect() const { return FEditorViewAreaRect; }
    void SetEditorViewAreaRect(const QRect& AValue) { FEditorViewAreaRect = AValue; }
    double ScaleRetio() const { return FScaleRetio; }
    const QRect& EditAreaRect() const { return FEditAreaRect; }
    const QRect& ImageAreaRect() const { return FImageAreaRect; }
    const TqeEditorDateStringSetting& DateStringSetting() const { return FDateStringSetting; }
    TqeEditorTiming Timing;

    // --- Editing (QeEditor.cpp)
    void Prepare();
    // Raises EVMException for no item or an item that cannot be edited.
    void StartEdit();
    void FinishEdit();
    void CleanAll();
    bool IsRequestSave() const;
    void Save();
    void SetViewVisible(bool AVisible);
    void BeginUpdate();
    void EndUpdate();
    void StartOperationLock();
    void EndOperationLock();
    void StartLayerUpdateLock() { FLayerUpdateLock.lock(); }
    void EndLayerUpdateLock() { FLayerUpdateLock.unlock(); }
    void ChangeItem(TqeEditorChangeItemMethod AMethod, bool AAllApplyDialog, bool& AUnnecessary);
    TcaItem* GetNextItem() const;
    TcaItem* GetPrevItem() const;
    TcaItem* GetFirstItem() const;
    TcaItem* GetLastItem() const;
    bool AllowAimNext() const { return GetNextItem() != nullptr; }
    bool AllowAimPrev() const { return GetPrevItem() != nullptr; }
    bool AllowAimFirst() const { return GetFirstItem() != nullptr; }
    bool AllowAimLast() const { return GetLastItem() != nullptr; }
    int GetItemIndex() const;
    // The push of the current layer (also the object it pushes, for tests).
    void SendCurrentLayer();
    nlohmann::ordered_json CurrentLayerToJson() const;
    void SaveActiveLayerState(const TqeViewLayer* ALayer);
    void ClearSelectLayer();
    void OnWindowResizeEvent(TqeWindowResizeEvent AEvent);
    // Index of the current layer among the custom image layers, -1 when none of them.
    int CurrentCustomImageLayerIndex() const;
    // An item the editor can open for the current goods.
    bool IsEditableItem(TcaItem* AItem) const;

    // --- Drawing (QeEditorDraw.cpp)
    void SetValuesToLayer(const TvmImageEditValues& AValues);
    void EffectApply();
    void SetCustomStringsToLayer(const TvmImageEditValues& AValues);
    QPoint GetCustomStringSize(const TieDrawTextInfo& AInfo) const;
    TqeViewLayer* FindCustomStringLayers(const QString& AName) const;
    int IndexOfCustomString(const TqeViewLayer* ALayer) const;
    void SetCustomImagesToLayer(const TvmImageEditValues& AValues, int AIndex);
    void RedrawCustomImage(int ACustomImageIndex);
    void RedrawDummyDate(const TvmImageEditValues& AValues);
    void AssignCustomImageMask();
    void CleanCustomStringLayers();
    void CleanCustomImageLayers();
    void CleanDummyDateLayers();
    void SortLayers();
    void RefreshViewSelectionOption();
    void RedrawFGandBG();
    void RedrawDate();
    static void SetLayerSize(TqeViewLayer* ALayer, int AWidth, int AHeight);
    void OnViewDrawLayerBox(QPainter& ACanvas, int ALayer);

    // --- Delayed loads (QeDelayLoadImageThread.cpp)
    void AddDelayLoader(TcaItem* ACustomImageItem, qint32 ACustomImageIndex, qint32 AMaxSize, qint32 ARotate,
                        qint32 ADelay, bool AForceLandscape);
    void CleanDelayLoader(TcaItem* ACustomImageItem);
    void FreeDelayLoaders();
    void RunNextDelayLoader();
    // Queued loads and whether one runs (tests).
    int DelayLoaderCount() const;
    bool HasCurrentDelayLoader() const;

    // --- Geometry (QeEditorGeometry.cpp)
    void Move(qint32 AX, qint32 AY);
    void Zoom(qint32 AValue);
    void Rotate(qint32 AValue);
    void InnerFit();
    void OuterFit();
    void WhiteSpaceAdjust();
    void FixCustomStringPosition(const TRect& AArea, TvmImageEditValues& AValues, int AIndex) const;
    void OnViewLayerNotify(int ALayer, TIELayerEvent AEvent);
    // Zoom limits of the station on a new size (AW, AH) from an old one (AOW, AOH).
    void ApplyZoomLimits(double AOW, double AOH, double& AW, double& AH) const;

    // --- Item operations (QeEditorOperations.cpp)
    void DateToggle(TcaItem* AItem);
    void RotateCanvas();
    void Undo(bool AInitOnly);
    void RandomCustomImageItems(TvmImageEditValues& AValues);
    // Puts AImageItem into slot AIndex of AEditingValues (a new slot when AIndex names
    // none), sized and centred in the slot's box for the current goods; the slot used.
    qint32 AttachCustomImage(TcaItem* AImageItem, qint32 AIndex, TvmImageEditValues& AEditingValues);
    void ApplyCustomImage(TcaItem* AImageItem, qint32 AIndex, bool AAddDelayLoader);
    void RemoveCustomImage(qint32 AIndex);

    // --- Colours, effects, frame patterns and texts (QeEditorOperations.cpp). Each works on
    // the editing values and redraws; with AAllApply the same fields go into the stored layout
    // of every current item.
    void Brightness(qint32 AValue);
    void GrayScale();
    void Sepia();
    void Transparent(qint32 AValue);
    void SetBGColor(TColor AColor, bool AAllApply);
    void SetFrameColor(TColor AColor, bool AAllApply);
    void ChangeFrameTemplate(qint32 AIndex, bool AAllApply);
    void NewCustomString() {}
    void EditCustomString(qint32) {}
    void DuplicateCustomString(qint32 AIndex);
    void DeleteCustomString(qint32 AIndex);
    // The editing values differ from the before values in more than position, size and turn.
    bool IsRequestAllApply() const;
    // Writes into AItem's layout for AGoods the parts of AValues that AUpdates names, with the
    // editing item's date print; raises EVMException without a goods or item.
    void MergeValuesToItem(TcmGoods* AGoods, TcaItem* AItem, const TvmImageEditValues& AValues,
                           const TvmImageEditUpdates& AUpdates);
    // The pictures of the editing values' slots put into the same slots of AValues.
    void CopyCustomImageItems(TvmImageEditValues& AValues);

    // The fixed layers (nullptr outside Prepare .. CleanAll).
    TqeViewLayer* PhotoLayer() const { return FPLayer; }
    TqeViewLayer* CoverLayer() const { return FCLayer; }
    TqeViewLayer* DateLayer() const { return FDLayer; }
    TqeViewLayer* FrameBar(int ASide) const;  // 0 top, 1 bottom, 2 left, 3 right
    const std::vector<TqeViewLayer*>& CustomStringLayers() const { return FCustomStringLayers; }
    const std::vector<TqeViewLayer*>& CustomImageLayers() const { return FCustomImageLayers; }
    const std::vector<TqeViewLayer*>& CustomImageMaskLayers() const { return FCustomImageMaskLayers; }

private:
    friend class TqeDelayLoadImageThread;

    TcmGoods* Goods() const;
    void DelayLoad();
    void HookView(bool AHook);
    bool IsFrameBar(const TqeViewLayer* ALayer) const;
    TcaItem* FindEditable(int AFrom, int AStep) const;
    TRect PrintRect() const;
    void ResetEditingValues();
    // Loader queue, under FDelayLoaderLock.
    void RunNextDelayLoaderDirect();
    void CleanDelayLoaderLocked(TcaItem* ACustomImageItem);
    void DelayLoaderEnded(TqeDelayLoadImageThread* ALoader);
    // Stops and frees every loader still running (the editor goes).
    void StopRunningLoaders();
    void RemoveLayer(TqeViewLayer* ALayer);
    TqeViewLayer* AddLayer();
    // The custom image slot's catalog item when it is an image the editor draws.
    TcaItem* CustomImageDrawItem(const TvmImageCustomImage& AImage) const;
    // Runs ASet on the stored layout (marked edited) of every current item and writes it back
    // (an item that cannot be printed keeps none).
    void ApplyToCurrentItems(const std::function<void(TvmImageEditValues&)>& ASet);
    // The custom image slot whose layer is current; -1 when none.
    int CurrentCustomImageSlot() const;
    // GrayScale (false) or Sepia (true) on the current photo or picture slot.
    void ToggleTone(bool ASepia);

    TqecrEditor* FCore;
    TcaItem* FItem = nullptr;
    bool FEditing = false;
    QRect FEditorViewAreaRect;
    int FUpdateCount = 0;
    QString FSelectLayerName;
    mutable QRecursiveMutex FDelayLoaderLock;
    QRecursiveMutex FOperationLock;
    QRecursiveMutex FLayerUpdateLock;
    TqeDelayLoadImageThread* FCurrentDelayLoader = nullptr;
    std::deque<TqeDelayLoadRequest> FDelayLoaders;
    // Started loaders that have not ended yet (the current one and forgotten ones).
    std::vector<TqeDelayLoadImageThread*> FRunningLoaders;
    bool FAllowFrame = false;
    TqeEditorDateStringSetting FDateStringSetting;
    TvmImageEditValues FDefaultValues;
    TvmImageEditValues FBeforeValues;
    TvmImageEditValues FEditingValues;
    double FScaleRetio = 1.0;
    QRect FEditAreaRect;
    QRect FImageAreaRect;
    std::vector<TqeViewLayer*> FTopLayers;
    std::vector<TqeViewLayer*> FMiddleLayers;
    std::vector<TqeViewLayer*> FBottomLayers;
    TqeViewLayer* FBCLayer = nullptr;
    TqeViewLayer* FBLayer = nullptr;
    TqeViewLayer* FPLayer = nullptr;
    TqeViewLayer* FFLayer = nullptr;
    TqeViewLayer* FCLayer = nullptr;
    TqeViewLayer* FDLayer = nullptr;
    TqeViewLayer* FFRRLayer = nullptr;
    TqeViewLayer* FFRLLayer = nullptr;
    TqeViewLayer* FFRBLayer = nullptr;
    TqeViewLayer* FFRULayer = nullptr;
    TqeViewLayer* FFRUMLayer = nullptr;
    TqeViewLayer* FFRBMLayer = nullptr;
    TqeViewLayer* FFRLMLayer = nullptr;
    TqeViewLayer* FFRRMLayer = nullptr;
    TqeViewLayer* FEXPLayer = nullptr;
    std::vector<TqeViewLayer*> FCustomStringLayers;
    std::vector<TqeViewLayer*> FCustomImageLayers;
    std::vector<TqeViewLayer*> FCustomImageMaskLayers;
    int FActiveLayerPrevX = 0;
    int FActiveLayerPrevY = 0;
    int FActiveLayerPrevWidth = 0;
    int FActiveLayerPrevHeight = 0;
    // One generator for the random slot filling of a run.
    std::mt19937 FRandom;
};
