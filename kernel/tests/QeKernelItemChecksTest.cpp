// The kernel's item lists answer with the goods model's item checks.
#include "QeKernel.h"

#include "QeTestGoods.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeTestGoods;
using T = TcmGoodsSystemType;

namespace {

// The settings, profile and operation hooks do nothing here, so the item checks run without any
// stored station data.
class TChecksKernel final : public TqecrKernel
{
public:
    using TqecrKernel::TqecrKernel;
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

class QeKernelItemChecksTest : public ::testing::Test
{
protected:
    // The factory must be filled before the kernel is made, because it is moved in. The roots must
    // be set before InitializeEnvironment, which builds the folder paths from them.
    void SetUp() override
    {
        TqeServiceFactory services;
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            // Taken before ownership leaves with the return, so Goods is a borrowed pointer that
            // is good only while the list lives.
            Goods = list.get();
            return list;
        };
        Kernel = std::make_unique<TChecksKernel>(std::move(services));
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
    }

    // A goods that takes JPEG files (or disc images) and plain media, with the catalog's
    // extension table.
    TcmGoods* AddTakingGoods(const QString& ACode, T AType)
    {
        TcmGoods* goods = AddGoods(*Goods, ACode, AType);
        // The two flags exclude each other: a disc copy takes disc images and no JPEG, while every
        // other type takes JPEG and no images.
        goods->ExtJpg = AType != T::gstDiscCopy;
        goods->ExtISO = AType == T::gstDiscCopy;
        goods->AllowLoadMediaFile = true;
        Goods->SetDefaultExts(&Catalog.Exts());
        return goods;
    }

    VMTestDir Root;
    TCatalog Catalog;
    TcmGoodsList* Goods = nullptr;
    // Declared last and so destroyed first, while the catalog and folder it was given still exist.
    std::unique_ptr<TChecksKernel> Kernel;
};

TEST_F(QeKernelItemChecksTest, UsableItemsFollowTheGoods)
{
    TcmGoods* print = AddTakingGoods(u"PRA-001"_s, T::gstPrint);
    TcmGoods* copy = AddTakingGoods(u"DIB-001"_s, T::gstDiscCopy);
    copy->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;
    TcaItem* photo = Catalog.Add(u"photo"_s);
    TcaItem* frame = Catalog.Add(u"frame"_s);
    frame->Props().SetBoolean(u"IsVideoFrame"_s, true);
    TcaItem* png = Catalog.Add(u"picture"_s, u".png"_s);
    TcaItem* cd = Catalog.Add(u"disc"_s, u".cd.iso"_s);
    TcaItem* dvd = Catalog.Add(u"disc2"_s, u".dvd.iso"_s);
    // Differs from the accepted ".cd.iso" in case alone, which is what pins the case-sensitive
    // match below.
    TcaItem* upper = Catalog.Add(u"disc3"_s, u".CD.ISO"_s);

    // A video frame needs AllowLoadVideoFrame, a PNG the goods' ExtBmp.
    EXPECT_EQ(*Kernel->GetUsableItems(print), (QList<TcaItem*>{photo}));
    print->AllowLoadVideoFrame = true;
    EXPECT_EQ(*Kernel->GetUsableItems(print), (QList<TcaItem*>{photo, frame}));
    // A CD copy takes only ".cd.iso" (with case).
    const QList<TcaItem*> copies = *Kernel->GetUsableItems(copy);
    EXPECT_TRUE(copies.contains(cd));
    EXPECT_FALSE(copies.contains(dvd));
    EXPECT_FALSE(copies.contains(upper));
    EXPECT_FALSE(copies.contains(png));
}

TEST_F(QeKernelItemChecksTest, SelectedItemsUseTheGoodsModelsTest)
{
    AddTakingGoods(u"PRA-001"_s, T::gstPrint);
    TcaItem* a = Catalog.Add(u"a"_s);
    TcaItem* b = Catalog.Add(u"b"_s);
    // An order flag is kept on the item under the goods code plus ".Selected", so one item can be
    // ordered for several goods.
    a->Props().SetBoolean(u"PRA-001.Selected"_s, true);
    // A key of another type is logged and counts as not ordered.
    b->Props().SetString(u"PRA-001.Selected"_s, u"TRUE"_s);
    // Must exist before the calls below, or their log lines are missed.
    VMLogCapture log;
    EXPECT_TRUE(Kernel->IsSelectedItem(a));
    EXPECT_FALSE(Kernel->IsSelectedItem(b));
    EXPECT_TRUE(log.Lines().contains(u"VMIsSelectedItem|AItem.Props.Count -> 1"_s)) << log.Lines().join(u'\n').toStdString();
    // A null goods asks for items ordered for any goods; b stays out because its flag is a string.
    EXPECT_EQ(Kernel->GetSelectedItems(nullptr), (QList<TcaItem*>{a}));
    // Caught by hand because the message is compared too, which EXPECT_THROW alone cannot do.
    try {
        Kernel->IsSelectedItem(nullptr);
        FAIL() << "a missing item must raise";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"アイテムが不正"_s);
    }
}

}  // namespace
