#pragma once
// The design pictures of goods edited with a design, kept in one process-wide cache, and the
// text routines that write a design's text (a TcmGoodsTextInfo) onto an image layer. The
// order-folder manager forwards its text methods to these functions.

#include <QString>
#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>

class TcmGoods;
class TIEBitmap;
class TIELayer;
class TVMIEImageList;
struct TcmGoodsTextInfo;
struct TieDrawTextInfo;
struct TRect;

// --- Design image cache
// A new bitmap owned by the caller, or nullptr unless the goods is edited with a design, is
// neither a disc nor a share goods and its element file exists. The first request loads the
// file (full size, upright by EXIF); later ones get copies until the cache is cleared.
std::unique_ptr<TIEBitmap> GetDesignForeground(const TcmGoods* AGoods);
std::unique_ptr<TIEBitmap> GetDesignBackground(const TcmGoods* AGoods);
// Empties the cache (the item renderer does it at every change of the current goods).
void ClearDesignCache();
// The process-wide cache itself (key: goods code + ".fg" / ".bg").
TVMIEImageList* DesignImageCache();

// --- Custom-print text
inline constexpr quint32 CustomPrintTextEllipsis = 0x8000;

// Font state of a layer's colour and alpha canvases as SetCustomPrintInfo leaves it.
struct TcmCustomPrintCanvasFont
{
    QString Name;  // the text info's face; empty: the canvas's default face
    int Size = 0;
    bool Bold = false;
    quint32 Color = 0;  // TColor of the colour canvas; the alpha canvas draws white
};

// Flags 0x8000 plus the alignment (Align 1: +1, 2: +2; VAlign 1: +4, 2: +8), the rectangle
// the whole layer, and the canvas font from the text info.
void SetCustomPrintInfo(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, quint32& AFlags, TRect& ARect,
                        TcmCustomPrintCanvasFont* AFont = nullptr);

// Draws one text; the default is VMDrawText. Tests put a failing one in its place.
using TcmDrawTextFunc = std::function<void(TIEBitmap* ABitmap, TieDrawTextInfo& AInfo)>;

// Draws AText onto the layer's bitmap in the text info's style. A failed draw is logged
// ("VMDrawText Retry", section "DrawCustomPrintInfo") and tried again, five times at most;
// the sixth failure raises "VMDrawText failure" with the last error inside. True otherwise.
// AAlpha is not used.
bool DrawCustomPrintInfo(TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AText, int AAlpha = 255,
                         const TcmDrawTextFunc& ADraw = {});

// AName + AExt when it is narrower than the layer in the text's style; otherwise the name
// loses characters at its end until AName + ".." + AExt is narrower (".." + AExt at worst).
QString GetFitedFileName(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AName,
                         const QString& AExt);
