#pragma once
// Layered pictures: a view holding a list of layers (TIELayer), read from a saved view
// state or a layered Photoshop file, flattened, searched, copied, scaled and cropped.
//
// A view state file is a zip holding "index.json" (the canvas, the background colour and
// one entry per layer) and one PNG per layer. Photoshop files are read with ImageMagick's
// convert (an argument list, the explicit "psd:" coder and a policy that refuses every
// other coder) into PNG layers with their offsets and names.
//
// The routines log under their own name (kind ltExclamation) and never throw.

#include "VMIEBitmap.h"

#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TIELayer
{
public:
    int PosX = 0;
    int PosY = 0;
    // The size the layer is shown at; its bitmap may differ.
    int Width = 0;
    int Height = 0;
    TIEBitmap Bitmap;  // may carry an alpha plane
    QString Name;
    bool Visible = true;
    bool IsMask = false;
};

class TImageEnView
{
public:
    TImageEnView() = default;
    TImageEnView(const TImageEnView&) = delete;
    TImageEnView& operator=(const TImageEnView&) = delete;

    // The view's own size.
    int Width = 0;
    int Height = 0;
    QRgb BackgroundColor = 0xFFFFFFFF;
    // The size of the image the view last loaded (0 x 0: nothing loaded).
    int LoadedWidth = 0;
    int LoadedHeight = 0;

    int LayersCount() const { return int(FLayers.size()); }
    // nullptr for an index out of range.
    TIELayer* Layer(int AIndex) const;
    TIELayer* LayersAdd();
    // A new layer at AIndex (clamped to 0 .. count).
    TIELayer* LayersInsert(int AIndex);
    void LayersRemove(int AIndex);
    // A layer without a display size takes its bitmap's.
    void LayersFixSizes();

private:
    std::vector<std::unique_ptr<TIELayer>> FLayers;
};

// The ImageMagick program that reads Photoshop files ("convert" by default).
void VMSetLayersImageMagickExe(const QString& AExe);
QString VMLayersImageMagickExe();

std::unique_ptr<TImageEnView> VMLoadViewState(const QString& APath);
// Writes the view as a view state file, whole; false when it cannot be written.
bool VMSaveViewState(const TImageEnView* AView, const QString& APath);
std::unique_ptr<TImageEnView> VMCreateViewFromPSD(const QString& APath);
bool VMLoadPSDWithLayers(const QString& APath, TImageEnView* AView);
// The layers as convert wrote them into AFolder: "index.txt" (a line per scene,
// "<scene>|<x>|<y>|<width>|<height>|<compose>|<label>") and "layer-<scene>.png"; scene 0 gives
// the canvas size and, with more scenes, is the composite that is left out. False when
// there is no scene or a layer's picture cannot be read.
bool VMReadPSDLayers(const QString& AFolder, TImageEnView* AView);

std::unique_ptr<TIEBitmap> VMLayersFlatten(TImageEnView* AView, bool AWithBackground);
bool VMLayersSaveToFile(TImageEnView* AView, const QString& APath, int AJpegQuality, bool AWithBackground);
// The same routine under the name production calls.
bool VMLayersMargeAllAndSaveToFile(TImageEnView* AView, const QString& APath, int AJpegQuality,
                                   bool AWithBackground);

TIELayer* VMLayersFindByName(TImageEnView* AView, const QString& AName, const QStringList& APrefixes);
int VMLayersIndexOf(TImageEnView* AView, const TIELayer* ALayer);
bool VMMatchLayerName(TIELayer* ALayer, const QStringList& ANames, const QStringList& APrefixes, bool AStrip);
bool VMLayersClearByName(TImageEnView* AView, const QStringList& ANames, const QStringList& APrefixes);
bool VMLayersRemoveByName(TImageEnView* AView, const QStringList& ANames, const QStringList& APrefixes);
bool VMLayersRemoveTransparent(TImageEnView* AView);
bool VMLayersCopyAll(TImageEnView* ASource, TImageEnView* ATarget, int AIndex, int AOffsetX, int AOffsetY);
bool VMLayersMoveAll(TImageEnView* ASource, TImageEnView* ATarget, int AIndex, int AOffsetX, int AOffsetY);
bool VMLayersResample(TImageEnView* AView, int AOldWidth, int AOldHeight, int ANewWidth, int ANewHeight,
                      TResampleFilter AShrinkFilter, TResampleFilter AEnlargeFilter);
bool VMLayersLimitSize(TImageEnView* AView, int AWidth, int AHeight, TResampleFilter AShrinkFilter,
                       TResampleFilter AEnlargeFilter);
// Crops one layer to ARect in its display coordinates.
bool VMCropImage(TIELayer* ALayer, const QRect& ARect, TResampleFilter AShrinkFilter,
                 TResampleFilter AEnlargeFilter);
// Crops a layer to its part inside ARect (view coordinates); false when they do not meet.
bool VMCropLayerToRect(TIELayer* ALayer, const QRect& ARect);
bool VMCropLayers(TImageEnView* AView, int AWidth, int AHeight, TResampleFilter AShrinkFilter,
                  TResampleFilter AEnlargeFilter);

// Writes the view as a layered Photoshop file: one layer per view layer with its name,
// offset, visibility and alpha, over the flattened picture; read back by VMCreateViewFromPSD.
// False when it cannot be written.
bool VMLayersSaveToPSD(TImageEnView* AView, const QString& APath);
