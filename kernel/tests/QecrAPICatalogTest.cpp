#include "QecrAPI.h"

#include "QeTestGoods.h"
#include "VMCatalog.h"
#include "VMIEBitmap.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class TCatalogKernel final : public TqecrAPI
{
public:
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

bool Linked(const TVMCatalog& ACatalog)
{
    return ACatalog.OnGetHighPriorityItemForLoadThumb && ACatalog.OnThumbnailLoaded && ACatalog.OnGetCopySkip &&
           ACatalog.OnGetIsBroken;
}

// The catalog's loaders reach the API through the events; a new catalog takes them over and
// a catalog that outlives the kernel is left without them.
TEST(QecrAPICatalogTest, TheCatalogsEventsReachTheAPIOfItsKernel)
{
    QeTestGoods::TCatalog first, second;
    TcaItem* photo = first.Add(u"photo"_s);
    {
        TCatalogKernel kernel;
        kernel.SetCatalog(&first);
        ASSERT_TRUE(Linked(first));
        first.OnThumbnailLoaded(&first, {photo}, false);
        EXPECT_EQ(kernel.API()->ThumbnailReadiedItems(), TcaItemList({photo}));

        kernel.API()->ThumbnailRequestItems() = {photo};
        kernel.API()->ThumbnailReadiedItems().clear();
        TcaItemList targets;
        bool onlyThisList = false;
        first.OnGetHighPriorityItemForLoadThumb(&first, targets, onlyThisList);
        EXPECT_EQ(targets, TcaItemList({photo}));
        EXPECT_TRUE(onlyThisList);

        bool skip = false;
        first.OnGetCopySkip(&first, photo, skip);
        EXPECT_FALSE(skip) << "no location: nothing skipped";

        kernel.SetCatalog(&second);
        EXPECT_FALSE(first.OnThumbnailLoaded || first.OnGetHighPriorityItemForLoadThumb || first.OnGetCopySkip ||
                     first.OnGetIsBroken);
        EXPECT_TRUE(Linked(second));
    }
    EXPECT_FALSE(second.OnThumbnailLoaded || second.OnGetHighPriorityItemForLoadThumb || second.OnGetCopySkip ||
                 second.OnGetIsBroken);
}

// Without a subsystem of their own the API's services ask the kernel's catalog.
TEST(QecrAPICatalogTest, DefaultServicesAskTheCatalog)
{
    QeTestGoods::TCatalog catalog;
    TcaItem* photo = catalog.Add(u"photo"_s);
    TcaItem* movie = catalog.Add(u"movie"_s, u".mp4"_s);
    TCatalogKernel kernel;
    kernel.SetCatalog(&catalog);
    kernel.API()->SetServices(nullptr);
    TqeAPIServices& services = kernel.API()->Services();
    movie->SetBroken(true);
    EXPECT_FALSE(services.IsBroken(photo));
    EXPECT_TRUE(services.IsBroken(movie));
    EXPECT_FALSE(services.IsBroken(nullptr));
    ASSERT_TRUE(services.Catalog);
    EXPECT_EQ(services.Catalog(), &catalog);
    services.StopThumbThread();  // no loaders: returns at once
    EXPECT_FALSE(catalog.IsThumbThreadRunning());
    services.StopCopyThread();  // no copy thread: returns at once
    catalog.StartCopyThread();
    ASSERT_TRUE(catalog.IsCopyThreadRunning());
    services.StopCopyThread();
    EXPECT_FALSE(catalog.IsCopyThreadRunning());
}

// Until goods pictures are drawn, a thumbnail URL is answered with the item's plain
// thumbnail; a host that is no item id of the catalog gets no answer.
TEST(QecrAPICatalogTest, ThumbnailURLAnswersThePlainThumbnail)
{
    QeTestGoods::TCatalog catalog;
    TcaItem* photo = catalog.Add(u"photo"_s);
    TIEBitmap thumbnail(64, 48);
    thumbnail.Fill(qRgb(200, 30, 30));
    photo->SetThumbnail(&thumbnail);
    TCatalogKernel kernel;
    kernel.SetCatalog(&catalog);
    kernel.API()->SetServices(nullptr);

    // "nude=1" is the plain thumbnail; without it and without a current goods there is no
    // print to show: the blank 200 x 200 PNG.
    const struct
    {
        QString Query;
        QString Mime;
        QSize Size;
    } cases[] = {{u"?nude=1"_s, u"image/jpeg"_s, QSize(64, 48)}, {QString(), u"image/png"_s, QSize(200, 200)}};
    for (const auto& c : cases) {
        const auto answer = kernel.API()->OnLoadResource(QUrl(u"vmthumb://"_s + photo->ID() + u"/"_s + c.Query));
        ASSERT_TRUE(answer.has_value()) << c.Query.toStdString();
        EXPECT_EQ(answer->MimeType, c.Mime);
        QBuffer buffer;
        buffer.setData(answer->Data);
        const QImage image = QImageReader(&buffer).read();
        ASSERT_EQ(image.size(), c.Size);
        if (c.Size != QSize(64, 48)) continue;
        EXPECT_GT(qRed(image.pixel(32, 24)), 150);
        EXPECT_LT(qGreen(image.pixel(32, 24)), 100);
    }
    EXPECT_FALSE(kernel.API()->OnLoadResource(QUrl(u"vmthumb://0123456789abcdef01234567/?nude=1"_s)).has_value());
    EXPECT_FALSE(kernel.API()->OnLoadResource(QUrl(u"vmthumb://not-an-item/?nude=1"_s)).has_value());
}

}  // namespace
