/*
 * Sends the single request SEC_GENERATE_WORK and checks the order data, item properties and work
 * folder it leaves behind. SetUp offers three goods and selects two; each test adds items with
 * AddItem, which puts their files straight into $FILE so that no copying step has to run first.
 * Hooks stand in for the drawing of custom images and for the list of profile order codes. They
 * are set on the class, not on an object, so they last beyond a test until TearDown clears them.
 */
#include "QeseOrderWorkGenerate.h"

#include "QeOrderPipelineTestSupport.h"
#include "QeTestGoods.h"
#include "VERarDateTime.h"
#include "VMGoods.h"

using namespace QePipelineTest;

namespace {

class QeOrderWorkGenerateTest : public TPipelineFixture
{
protected:
    void SetUp() override
    {
        TPipelineFixture::SetUp();
        TcmGoodsList& list = *Kernel->GoodsList();
        Plain = QeTestGoods::AddGoods(list, u"ABC-D001"_s, TcmGoodsSystemType::gstPrint);
        Frame = QeTestGoods::AddGoods(list, u"FRM-D001"_s, TcmGoodsSystemType::gstPrint);
        Frame->PrintSetting.AllowFrame = true;
        Share = QeTestGoods::AddGoods(list, u"SHR-D001"_s, TcmGoodsSystemType::gstShare);
        // Share stays unselected, so a test that wants a share key must select it itself.
        for (TcmGoods* goods : {Plain, Frame}) goods->Status().Selected = true;
        Plain->Status().OrderNum = 2;
        Frame->Status().OrderNum = 1;
    }
    void TearDown() override
    {
        // The hooks may capture locals of the test body by reference, and those are gone by now.
        TqeOrderWorkGenerate::SetHooks({});
        TPipelineFixture::TearDown();
    }
    // An item copied to its place in $FILE, ordered for the given goods.
    TcaItem* AddItem(const QStringList& AGoods)
    {
        // Count is read before Add, so the first item becomes 00000000.jpg. Source path and copy
        // path are the same file.
        const QString copy = SD()->FileDir() + u"%1.jpg"_s.arg(Catalog.Items().Count(), 8, 10, QChar(u'0'));
        WriteFile(copy, RandomBytes(1000));
        TcaItem* item = Catalog.Items().Add(copy, nullptr);
        item->SetCopyPath(copy);
        item->SetIsCopied(true);
        // With an empty AGoods the item belongs to no goods and counts as not ordered.
        for (const QString& code : AGoods) item->Props().SetBoolean(code + u".Selected"_s, true);
        return item;
    }

    TcmGoods* Plain = nullptr;
    TcmGoods* Frame = nullptr;
    TcmGoods* Share = nullptr;
};

TEST_F(QeOrderWorkGenerateTest, BuildsTheOrderFromTheCustomersChoices)
{
    QList<QPair<QString, QString>> overlays;
    TqeWorkGenerateHooks hooks;
    // Records each call and leaves a file behind, so the overlay folder is not empty and survives
    // the step.
    hooks.SaveCustomStringImages = [&](TcmGoods* AGoods, TcaItem* AItem, const QString& ADir) {
        overlays.append({AGoods->GoodsCode(), AItem->CopyPath()});
        WriteFile(ADir + AGoods->GoodsCode() + u".png"_s, "png");
    };
    hooks.ProfileOrderCodes = [] { return QStringList{u"A-1"_s, u"B-2"_s}; };
    TqeOrderWorkGenerate::SetHooks(hooks);

    TcaItem* a = AddItem({u"ABC-D001"_s});
    TcaItem* b = AddItem({u"FRM-D001"_s});
    TcaItem* unordered = AddItem({});
    // The first four folders must go and $dm_keep must stay. It differs from $DM_1 in the case of
    // its prefix, so the match has to be case-sensitive. Each folder holds a file, so removal must
    // work on filled folders.
    for (const QString& folder : {u"$DM_1"_s, u"$VF"_s, u"$RAWx"_s, u"$HEIC"_s, u"$dm_keep"_s})
        WriteFile(Work() + folder + u"/f"_s, "x");
    // No item is ordered for the share goods; selecting the goods is enough to get a share key.
    Share->Status().Selected = true;
    Share->Status().OrderNum = 1;
    Kernel->KD()->SetIsLaboMode(true);
    TUserInformation user;
    user.Name = u"Name"_s;
    user.Comment = u"l1\r\nl2"_s;
    user.Payment = 5;  // out of range: the payment fields stay
    Kernel->SetUserInformation(user);
    // A known value, so that the check below can tell an untouched field from one that was
    // cleared.
    SD()->PaymentCode = u"keep"_s;

    ASSERT_EQ(Run("SEC_GENERATE_WORK").dump(), COk);

    // Default layouts only for the ordered item of the frame goods.
    EXPECT_TRUE(b->Props().GetBoolean(u"FRM-D001.Edited"_s));
    EXPECT_FALSE(a->Props().GetBoolean(u"ABC-D001.Edited"_s));
    EXPECT_EQ(overlays, (QList<QPair<QString, QString>>{{u"FRM-D001"_s, b->CopyPath()}}));
    EXPECT_TRUE(b->Props().ItemExists(u"FRM-D001.Overlay"_s));
    // The default "x" would come back if the property were missing, so this proves that it exists
    // and is empty.
    EXPECT_EQ(b->Props().GetString(u"FRM-D001.Overlay"_s, u"x"_s), QString());
    EXPECT_TRUE(QFileInfo::exists(SD()->OverlayDir() + u"FRM-D001.png"_s));

    // The file list and what the order no longer needs.
    ASSERT_EQ(SD()->Files().Count(), 2);
    // The list follows the catalog's order and skips the unordered item, whose file is deleted
    // from $FILE as well.
    EXPECT_EQ(SD()->Files().Items(0)->Path(), a->CopyPath());
    EXPECT_EQ(SD()->Files().Items(1)->Path(), b->CopyPath());
    EXPECT_FALSE(QFileInfo::exists(unordered->CopyPath()));
    EXPECT_EQ(QDir(Work()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{u"$FILE"_s, u"$OVERLAY"_s, u"$dm_keep"_s}));

    // Share key and the order's fields.
    EXPECT_FALSE(Share->Props.GetString(u"ShareKey"_s).isEmpty());
    EXPECT_EQ(SD()->GeneratorType, TcmShopDataGeneratorType::sdgtOrdavine);
    EXPECT_EQ(SD()->OriginalID, 7);
    // The order's date is the kernel's clock, as its order code is.
    EXPECT_EQ(VMDateTimeToQDateTime(SD()->Date).toString(Qt::ISODate), u"2025-01-01T10:00:00"_s);
    EXPECT_TRUE(SD()->LaboData);
    EXPECT_EQ(SD()->UserName, u"Name"_s);
    const QString rule(30, u'-');
    // The customer's two lines come first, then a blank line, the heading between two rules of 30
    // dashes, and the codes from the hook one per line, with no line break at the end.
    EXPECT_EQ(SD()->UserComment,
              u"l1\r\nl2\r\n\r\n"_s + rule + u"\r\n Loaded OrderCodes\r\n"_s + rule + u"\r\nA-1\r\nB-2"_s);
    EXPECT_EQ(SD()->PaymentCode, u"keep"_s);
    // 2 of Plain and 1 of Frame; the 1 of Share is not a print and is not counted.
    EXPECT_EQ(SD()->TotalPrintNum, 3);
    EXPECT_EQ(SD()->Priority, Kernel->KD()->DefaultPriorityOfIncludedShare());
}

TEST_F(QeOrderWorkGenerateTest, NothingOrderedAnswersNoFiles)
{
    // Both print goods are still selected with a quantity, so it is the lack of an ordered item
    // that ends the step.
    AddItem({});
    const json reply = Run("SEC_GENERATE_WORK");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "no files");
    EXPECT_EQ(reply.value("error", std::string()), "Exception");
}

TEST_F(QeOrderWorkGenerateTest, AFailedCustomImageNamesGoodsAndItemAndDropsAnEmptyOverlayFolder)
{
    TqeWorkGenerateHooks hooks;
    hooks.SaveCustomStringImages = [](TcmGoods*, TcaItem*, const QString& ADir) {
        // Creates the folder but no file in it, as a drawing that fails midway would; the step has
        // to remove the empty folder.
        QDir().mkpath(ADir);
        throw Exception(u"render failed"_s);
    };
    TqeOrderWorkGenerate::SetHooks(hooks);
    TcaItem* b = AddItem({u"FRM-D001"_s});
    const json reply = Run("SEC_GENERATE_WORK");
    // The message names the goods code and the item's path; the hook's own text "render failed"
    // does not appear in it.
    EXPECT_EQ(reply.value("errorMessage", std::string()),
              (u"export custom images failed (FRM-D001) -> "_s + b->FilePath()).toStdString());
    EXPECT_FALSE(QFileInfo::exists(SD()->OverlayDir()));
}

}  // namespace
