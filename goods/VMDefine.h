#pragma once
// The layout records of an item on a print goods: where the picture sits, its frame, effects,
// texts and further pictures. Positions and sizes are pixels of the goods' print rectangle.

#include "VMMediaLibText.h"
#include "VMTypes.h"

#include <QString>

#include <vector>

struct TvmImageFrameInfo
{
    qint32 Top = 0;
    qint32 Bottom = 0;
    qint32 Left = 0;
    qint32 Right = 0;
    TColor Color = 0;
    quint8 Alpha = 0;
};

// One further picture on a design slot. The picture is named by its catalog item's id
// (TcaItem::ID; empty for an empty slot), resolved through the catalog when it is drawn, so a
// deleted item can never be reached through a layout.
struct TvmImageCustomImage
{
    QString ItemID;
    // A bare file name after saving; a full path after an order was read back.
    QString ItemFile;
    qint32 X = 0;
    qint32 Y = 0;
    double Width = 0;
    double Height = 0;
    qint32 Rotate = 0;
    qint32 Brightness = 0;
    bool GrayScale = false;
    bool Sepia = false;
    TDateTime Date = 0;
    bool DateFromMeta = false;
};
using TvmImageCustomImages = std::vector<TvmImageCustomImage>;
using TieDrawTextInfos = std::vector<TieDrawTextInfo>;

struct TvmImageEditValues
{
    bool Edited = false;
    bool InnerFit = false;
    bool OuterFit = false;
    qint32 X = 0;
    qint32 Y = 0;
    double Width = 0;
    double Height = 0;
    qint32 Rotate = 0;
    bool RotateCanvas = false;
    TColor Color = 0;
    TvmImageFrameInfo Frame;
    qint32 Brightness = 0;
    bool GrayScale = false;
    bool Sepia = false;
    // At most one entry of TextType ttDate: the printed date.
    TieDrawTextInfos CustomStrings;
    TvmImageCustomImages CustomImages;
};

// Which parts of a layout an editor operation changed.
struct TvmImageEditUpdates
{
    bool Fit = false;
    bool Color = false;
    bool Frame = false;
    bool Brightness = false;
    bool GrayScale = false;
    bool Sepia = false;
    bool CustomStrings = false;
    bool CustomImages = false;
};
