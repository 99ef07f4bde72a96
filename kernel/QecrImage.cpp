/*
 * Ties the image renderer to the kernel: it resets the renderer when the goods change, sizes the
 * catalog's thumbnails, passes tool paths to the media layer and sets the goods' frame choices at
 * start. The start-up steps call the recognition layer first and then work on the catalog, goods
 * and media, skipping those that are absent. A change of goods takes the same render lock as the
 * API layer's thumbnail callback.
 */
#include "QecrImage.h"

#include "QeImage.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMMedia.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFramedWidthMM = 5;

}  // namespace

TqecrImage::TqecrImage(TqeServiceFactory AServices)
    : TqecrRecognize(std::move(AServices)), FImage(std::make_unique<TqeImage>(this))
{
}

TqecrImage::~TqecrImage()
{
    FImage.reset();
}

TqeListItemSetting& TqecrImage::ListItemSetting()
{
    return FImage->Setting;
}

void TqecrImage::SetCurrentGoods(TcmGoods* AGoods)
{
    // Held over both calls, so that callback cannot pair the new goods with renderer state left
    // from the old.
    QMutexLocker lock(&FImage->RenderLock());
    TqecrRecognize::SetCurrentGoods(AGoods);
    FImage->Initialize();
}

void TqecrImage::InitializeEnvironment()
{
    TqecrRecognize::InitializeEnvironment();
    if (TVMCatalog* catalog = Catalog()) {
        // The larger side serves for both: a setting of 160 by 120 gives 160 by 160.
        const int side = static_cast<int>(qMax(FImage->Setting.ImageWidth, FImage->Setting.ImageHeight));
        catalog->ThumbnailWidth = side;
        catalog->ThumbnailHeight = side;
    }
}

void TqecrImage::InitializeMustClass()
{
    TqecrRecognize::InitializeMustClass();
    if (FMedia && GoodsList()) GoodsList()->DesignCacheResampleFilter = static_cast<qint32>(FMedia->ResampleFilter);
}

void TqecrImage::Initialize(bool ACatalogTakeOver)
{
    TqecrRecognize::Initialize(ACatalogTakeOver);
    if (FMedia) {
        const TqeFiles& files = Files();
        FMedia->SetToolPaths(files.LibRawIdentify, files.FFMpeg, files.ExifTool, files.ImageMagick,
                             Dirs().XPDFRoot);
        // A hung tool must not hold the media lock (and every thumbnail behind it) for good.
        FMedia->ToolTimeoutMs = TVMMedia::DefaultToolTimeoutMs;
    }
    FImage->Initialize();
    // On a takeover the goods keep the frame patterns and index they have.
    if (ACatalogTakeOver || !GoodsList()) return;
    for (int i = 0; i < GoodsList()->Count(); ++i) {
        TcmGoods* goods = GoodsList()->Items(i);
        // Goods without IsExtend stay at -1; the others go on to index 0.
        goods->FramePatternIndex = -1;
        if (goods->PrintSetting.IsExtend) QeSetDefaultFramePatterns(goods);
    }
}

void QeSetDefaultFramePatterns(TcmGoods* AGoods)
{
    if (!AGoods) return;
    const int framed = AGoods->MMtoPixel(kFramedWidthMM);
    auto pattern = [](const QString& AName, int AWidth, TColor AColor) {
        TcmGoodsFramePattern p;
        p.Name = AName;
        p.Left = p.Right = p.Top = p.Bottom = AWidth;
        p.BGColor = AColor;
        p.FrameColor = AColor;
        p.FrameAlpha = 255;
        return p;
    };
    AGoods->FramePatterns = {pattern(u"フチ無し 背景(白)"_s, 0, 0xFFFFFF), pattern(u"フチ無し 背景(黒)"_s, 0, 0),
                             pattern(u"フチ有り 背景(白)"_s, framed, 0xFFFFFF),
                             pattern(u"フチ有り 背景(黒)"_s, framed, 0)};
    // Index 0 is the borderless white pattern, so the order of the list above decides the default.
    AGoods->FramePatternIndex = 0;
}
