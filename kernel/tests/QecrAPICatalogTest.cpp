#include "QecrAPI.h"

#include "QeTestGoods.h"
#include "VMCatalog.h"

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
}

}  // namespace
