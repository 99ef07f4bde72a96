#pragma once
// Layered-view tests: plain layers added by hand and the names of a view's layers.

#include "VMIEBitmap.h"
#include "VMLayers.h"

#include <QRgb>
#include <QString>
#include <QStringList>

// A layer of AW x AH filled with AColour at (AX, AY) on top of the view.
inline TIELayer* VMAddTestLayer(TImageEnView& AView, const QString& AName, int AX, int AY, int AW, int AH,
                                QRgb AColour = qRgb(255, 0, 0))
{
    TIELayer* layer = AView.LayersAdd();
    layer->Name = AName;
    layer->PosX = AX;
    layer->PosY = AY;
    layer->Width = AW;
    layer->Height = AH;
    layer->Bitmap = TIEBitmap(AW, AH);
    layer->Bitmap.Fill(AColour);
    return layer;
}

// The layer names from the bottom up.
inline QStringList VMLayerNames(const TImageEnView& AView)
{
    QStringList names;
    for (int i = 0; i < AView.LayersCount(); ++i) names << AView.Layer(i)->Name;
    return names;
}
