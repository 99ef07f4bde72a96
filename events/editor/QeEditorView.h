#pragma once
// The photo editor's layer view: a stack of image layers over an image of the view's size,
// composed with QPainter (Qt Gui only). Layer 0 is the base layer. Layers carry the editor's
// flags (selectable, locked, selection box, transparency, mask); a mask layer cuts the layer
// just below it to where its grey picture is not black. A widget of the forms paints
// Composite() and hands its mouse to MouseDown/MouseMove/MouseUp, which select, drag and
// resize layers and report them through OnLayerNotify. Offscreen composition serves tests.

#include "VMLayers.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

// What the view reports of a layer the mouse works on.
enum class TIELayerEvent { ielSelected, ielMoving, ielMoved, ielResizing, ielResized, ielBeginResizing };

class TqeViewLayer : public TIELayer
{
public:
    bool Selectable = true;
    bool Locked = false;
    bool SelectionBox = true;
    // Opacity of the whole layer, 0 .. 255.
    int Transparency = 255;

    QRect Rect() const { return QRect(PosX, PosY, Width, Height); }
};

class TqeEditorView
{
public:
    using TLayerNotifyEvent = std::function<void(int ALayer, TIELayerEvent AEvent)>;
    using TDrawLayerBoxEvent = std::function<void(QPainter& ACanvas, int ALayer)>;

    TqeEditorView();
    ~TqeEditorView();
    TqeEditorView(const TqeEditorView&) = delete;
    TqeEditorView& operator=(const TqeEditorView&) = delete;

    // --- Placement on the main window's client area (pixels) and state.
    QRect Bounds() const { return FBounds; }
    void SetBounds(const QRect& AValue);
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    // A disabled view takes no mouse input.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    QRgb BackgroundColor = qRgb(0xF0, 0xF0, 0xF0);

    // The image the layers are laid on.
    int ImageWidth() const { return FImageWidth; }
    int ImageHeight() const { return FImageHeight; }
    void SetImageSize(int AWidth, int AHeight);

    // --- Layers. Indexes run from 0 (the base layer) to LayersCount() - 1, bottom to top.
    int LayersCount() const { return int(FLayers.size()); }
    TqeViewLayer* Layer(int AIndex) const;
    int IndexOf(const TIELayer* ALayer) const;
    // A new empty layer on top; its index.
    int LayersAdd();
    // Never removes the last layer; the current layer follows its layer or becomes none.
    void LayersRemove(int AIndex);
    // Moves the layer at AFrom to the stack position ATo.
    void LayersMove(int AFrom, int ATo);
    // Turns a layer's bitmap by AAngle degrees (VMRotateImage's sense) into its pixels.
    void LayersRotate(int AIndex, int AAngle);

    // The current layer: -1 for none.
    int LayersCurrent() const { return FCurrent; }
    void SetLayersCurrent(int AIndex);
    TqeViewLayer* CurrentLayer() const { return Layer(FCurrent); }
    void DeselectAll() { FCurrent = -1; Invalidate(); }

    // --- Mouse options.
    bool ForceAltKey = false;         // resizing keeps the aspect ratio
    bool SelectionSizeable = false;   // the current layer's box has a resize grip
    bool MouseMoveLayers = true;
    bool MouseResizeLayers = true;
    // Size of the resize grip at the lower right corner of the current layer.
    static constexpr int GripSize = 8;

    // --- Update and paint locks: nothing is shown while locked.
    void LockUpdate() { ++FLockCount; }
    void UnlockUpdate();
    bool IsLocked() const { return FLockCount > 0; }
    // Asks for a repaint (once the locks are gone).
    void Invalidate();

    // The view as shown: background, the visible layers with their masks and opacity, and,
    // with ASelectionBox, the current layer's box.
    QImage Composite(bool ASelectionBox = true) const;

    // --- Mouse, in view pixels.
    void MouseDown(const QPoint& APos);
    void MouseMove(const QPoint& APos);
    void MouseUp(const QPoint& APos);

    // --- Events (empty: none).
    std::function<void()> OnClick;
    TDrawLayerBoxEvent OnDrawLayerBox;
    TLayerNotifyEvent OnLayerNotify;
    // The picture, placement or visibility changed.
    std::function<void()> OnChanged;

private:
    void Notify(int ALayer, TIELayerEvent AEvent);
    int LayerAt(const QPoint& APos) const;
    bool OnGrip(const QPoint& APos) const;

    QRect FBounds;
    bool FVisible = false;
    bool FEnabled = true;
    int FImageWidth = 0;
    int FImageHeight = 0;
    std::vector<std::unique_ptr<TqeViewLayer>> FLayers;
    int FCurrent = 0;
    int FLockCount = 0;
    bool FPending = false;

    enum class TDrag { None, Move, Resize };
    TDrag FDrag = TDrag::None;
    QPoint FDragStart;
    QRect FDragRect;
};
