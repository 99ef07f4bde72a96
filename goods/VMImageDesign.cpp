/*
 * Supplies the fore and back pictures of goods edited with a design and writes a design's texts
 * onto image layers. Both picture requests go through one loader, which works under a single lock
 * on a process-wide cache keyed by goods code and suffix, so a changed element file is not noticed
 * until the cache is cleared. The text routines share one translation of a goods' text settings
 * into font, flags and rectangle, so a file name is measured with the settings it is drawn with.
 */
#include "VMImageDesign.h"

#include "VERarTextExtent.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMIEImageList.h"
#include "VMLayers.h"
#include "VMLog.h"
#include "VMMediaLib.h"
#include "VMMediaLibText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDesignCacheImagesInMemory = 400;
constexpr int kDrawRetries = 5;

TVMIEImageList& DesignCache()
{
    static TVMIEImageList cache(u"velto-mar_design_"_s + QString::number(QCoreApplication::applicationPid()),
                                TVMIEImageListMode::modeName);
    // The limit is set by the initialiser of a static, so it runs once, on the first call, and
    // later calls skip it.
    static const bool sized = [] {
        cache.SetMaxImagesInMemory(kDesignCacheImagesInMemory);
        return true;
    }();
    Q_UNUSED(sized);
    return cache;
}

// One loader at a time, so that two first requests for the same key load the file once.
QMutex& DesignLoadLock()
{
    static QMutex lock;
    return lock;
}

std::unique_ptr<TIEBitmap> GetDesignImage(const TcmGoods* AGoods, const QString& ASuffix, const QString& AFile)
{
    if (!AGoods || !AGoods->EditWithDesign() || AGoods->IsDiscGoods() || AGoods->IsShareGoods()) return nullptr;
    TVMIEImageList& cache = DesignCache();
    const QString key = AGoods->GoodsCode() + ASuffix;
    // Held from the lookup to the store. QMutex is not recursive, so nothing called below may come
    // back into this function or ClearDesignCache on the same thread.
    QMutexLocker locker(&DesignLoadLock());
    if (cache.Find(key)) return cache.GetImageCopy(key);
    // A missing file leaves no entry behind, so it is looked for again at the next request and is
    // picked up once it exists.
    if (AFile.isEmpty() || !QFile::exists(AFile)) return nullptr;
    std::unique_ptr<TIEBitmap> bitmap = VMLoadImage(AFile, 0, 0, true);
    cache.SetImage(key, bitmap.get());
    return bitmap;
}

QFont CanvasQFont(const TcmCustomPrintCanvasFont& AFont)
{
    return VMMakeQFont(AFont.Name, AFont.Size, AFont.Bold, false);
}

}  // namespace

std::unique_ptr<TIEBitmap> GetDesignForeground(const TcmGoods* AGoods)
{
    return GetDesignImage(AGoods, u".fg"_s, AGoods ? AGoods->CustomPrintSetting.ForeElement : QString());
}

std::unique_ptr<TIEBitmap> GetDesignBackground(const TcmGoods* AGoods)
{
    return GetDesignImage(AGoods, u".bg"_s, AGoods ? AGoods->CustomPrintSetting.BackElement : QString());
}

void ClearDesignCache()
{
    QMutexLocker locker(&DesignLoadLock());
    DesignCache().ClearImages();
}

TVMIEImageList* DesignImageCache()
{
    return &DesignCache();
}

void SetCustomPrintInfo(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, quint32& AFlags, TRect& ARect,
                        TcmCustomPrintCanvasFont* AFont)
{
    if (AFont) {
        AFont->Name = AInfo.Font;
        AFont->Size = AInfo.Size;
        AFont->Bold = AInfo.Bold;
        AFont->Color = static_cast<quint32>(AInfo.Color);
    }
    // Assigned, not added, so flags the caller had are dropped. Align 1 with VAlign 2 gives 0x8000
    // + 1 + 8 = 0x8009; other values add nothing, which means left and top.
    AFlags = CustomPrintTextEllipsis;
    if (AInfo.Align == 1) AFlags += DT_CENTER;
    else if (AInfo.Align == 2) AFlags += DT_RIGHT;
    if (AInfo.VAlign == 1) AFlags += DT_VCENTER;
    else if (AInfo.VAlign == 2) AFlags += DT_BOTTOM;
    ARect = TRect{0, 0, ALayer ? ALayer->Bitmap.Width() : 0, ALayer ? ALayer->Bitmap.Height() : 0};
}

bool DrawCustomPrintInfo(TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AText, int AAlpha,
                         const TcmDrawTextFunc& ADraw)
{
    Q_UNUSED(AAlpha);
    if (!ALayer) return false;
    quint32 flags = 0;
    TRect rect{0, 0, 0, 0};
    TcmCustomPrintCanvasFont font;
    SetCustomPrintInfo(ALayer, AInfo, flags, rect, &font);
    TFont canvasFont{font.Name, font.Size, static_cast<TColor>(font.Color), font.Bold, false};
    TieDrawTextInfo text;
    VMFontToDrawTextInfo(text, &canvasFont);
    text.Value = AText;
    text.AntiAlias = AInfo.Antialias;
    text.Rotate = AInfo.Rotate;
    text.DrawFormat = flags;
    text.Area = rect;
    const TcmDrawTextFunc& draw = ADraw ? ADraw : TcmDrawTextFunc(&VMDrawText);
    for (int attempt = 0;; ++attempt) {
        try {
            // The draw function takes the record by non-const reference, so each attempt gets a
            // fresh copy and a retry does not start from what a failed draw left.
            TieDrawTextInfo work = text;
            draw(&ALayer->Bitmap, work);
            return true;
        } catch (const std::exception& e) {
            if (attempt >= kDrawRetries) throw EVMException(u"VMDrawText failure"_s, QString(), &e);
            VMLog(u"DrawCustomPrintInfo"_s, u"VMDrawText Retry"_s, TVMLogType::ltExclamation);
        }
    }
}

QString GetFitedFileName(const TIELayer* ALayer, const TcmGoodsTextInfo& AInfo, const QString& AName,
                         const QString& AExt)
{
    QString result = AName + AExt;
    if (!ALayer) return result;
    quint32 flags = 0;
    TRect rect{0, 0, 0, 0};
    TcmCustomPrintCanvasFont font;
    SetCustomPrintInfo(ALayer, AInfo, flags, rect, &font);
    const QFont qfont = CanvasQFont(font);
    const int limit = ALayer->Bitmap.Width();
    auto width = [&](const QString& AText) { return VMGetTextExtent(AText, qfont, false).width(); };
    if (width(result) < limit) return result;
    QString name = AName;
    // The name is shortened before it is measured, because the full name is already known not to
    // fit. With 10 pixels a character and a layer 75 wide, "abcd.jpg" (80) ends as "a...jpg" (70).
    // A width equal to the layer's counts as too wide.
    while (!name.isEmpty()) {
        name.chop(1);
        if (width(name + u".."_s + AExt) < limit) break;
    }
    return name + u".."_s + AExt;
}
