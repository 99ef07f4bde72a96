#include "QeseOrderPrepare.h"

#include "QeOrderPipelineTestSupport.h"
#include "QeTestGoods.h"
#include "VMFileOperation.h"
#include "VMGoods.h"

using namespace QePipelineTest;

namespace {

class QeOrderPrepareTest : public TPipelineFixture
{
protected:
    void SetUp() override
    {
        TPipelineFixture::SetUp();
        FileOp = std::make_unique<TVMFileOperation>();
        Kernel->API()->SetFileOp(FileOp.get());
        Goods = QeTestGoods::AddGoods(*Kernel->GoodsList(), u"ABC-D001"_s, TcmGoodsSystemType::gstPrint);
        Goods->Status().Selected = true;
        Source = Root.Path() + u"/src/"_s;
    }
    void TearDown() override
    {
        Kernel.reset();
        FileOp.reset();
    }
    // An item registered from the source folder with the next copy path of $FILE.
    TcaItem* AddItem(const QString& AName, bool ASelected, int ASize = 40000)
    {
        WriteFile(Source + AName, RandomBytes(ASize + Catalog.Items().Count()));
        TcaItem* item = Catalog.Items().Add(Source + AName, nullptr);
        item->SetCopyPath(SD()->FileDir() + u"%1.%2"_s.arg(Catalog.Items().Count() - 1, 8, 10, QChar(u'0'))
                                                .arg(QFileInfo(AName).suffix()));
        if (ASelected) item->Props().SetBoolean(u"ABC-D001.Selected"_s, true);
        return item;
    }

    std::unique_ptr<TVMFileOperation> FileOp;
    TcmGoods* Goods = nullptr;
    QString Source;
};

TEST_F(QeOrderPrepareTest, CopiesTheOrderedItemsAndGivesALocalOrderCode)
{
    TcaItem* a = AddItem(u"a.jpg"_s, true);
    TcaItem* b = AddItem(u"b.jpg"_s, true);
    TcaItem* unordered = AddItem(u"c.jpg"_s, false);
    TcaItem* moved = AddItem(u"d.jpg"_s, true);
    moved->SetCopyAndDelete(true);
    const QByteArray movedData = ReadFile(Source + u"d.jpg"_s);

    ASSERT_EQ(Run("SEC_PREPARE_ORDER").dump(), COk);

    EXPECT_EQ(SD()->OrderCode, u"250101-VLT-07-00001"_s);
    EXPECT_EQ(ReadFile(SD()->FileDir() + u"00000000.jpg"_s), ReadFile(Source + u"a.jpg"_s));
    EXPECT_EQ(ReadFile(SD()->FileDir() + u"00000001.jpg"_s), ReadFile(Source + u"b.jpg"_s));
    EXPECT_FALSE(QFileInfo::exists(unordered->CopyPath()));
    EXPECT_EQ(ReadFile(SD()->FileDir() + u"00000003.jpg"_s), movedData);
    EXPECT_FALSE(QFileInfo::exists(Source + u"d.jpg"_s));  // moved, the others stay
    EXPECT_TRUE(QFileInfo::exists(Source + u"a.jpg"_s));
    EXPECT_TRUE(a->IsCopied());
    EXPECT_TRUE(b->IsCopied());
    EXPECT_FALSE(unordered->IsCopied());
    EXPECT_EQ(FileOp->Count(), 0);
}

TEST_F(QeOrderPrepareTest, AnOrderWithNothingToCopySucceeds)
{
    AddItem(u"a.jpg"_s, false);
    TcaItem* inPlace = AddItem(u"b.jpg"_s, true);
    inPlace->SetCopyPath(Source.toUpper() + u"B.JPG"_s);  // equals its file path without case
    ASSERT_EQ(Run("SEC_PREPARE_ORDER").dump(), COk);
    EXPECT_FALSE(inPlace->IsCopied());
}

TEST_F(QeOrderPrepareTest, ASharedOrderCopiesOnlyForcedAndAssistItems)
{
    SD()->LoadSource = TcmShopDataLoadSource::sdlsShare;
    TcaItem* ordered = AddItem(u"a.jpg"_s, true);
    TcaItem* assist = AddItem(u"b.jpg"_s, true);
    Kernel->AssistItems() << assist;
    // Custom background music of the ordered goods: the customer's own audio file.
    TcaItem* music = AddItem(u"song.mp3"_s, false);
    Goods->Props.SetInteger(u"SelectedBGMIndex"_s, -1);
    Goods->Props.SetString(u"SelectedBGMFile"_s, u"00000002.MP3"_s);
    ordered->Props().SetBoolean(u"ForceCopy"_s, true);  // step 1 clears a stale mark

    ASSERT_EQ(Run("SEC_PREPARE_ORDER").dump(), COk);
    EXPECT_FALSE(ordered->IsCopied());
    EXPECT_FALSE(ordered->Props().GetBoolean(u"ForceCopy"_s));
    EXPECT_TRUE(assist->IsCopied());
    EXPECT_TRUE(music->Props().GetBoolean(u"ForceCopy"_s));
    EXPECT_TRUE(music->IsCopied());
}

TEST_F(QeOrderPrepareTest, AVanishedSourceAnswersCopyFailed)
{
    TcaItem* a = AddItem(u"a.jpg"_s, true);
    AddItem(u"b.jpg"_s, true);
    QFile::remove(Source + u"b.jpg"_s);  // the medium was taken out
    const json reply = Run("SEC_PREPARE_ORDER");
    EXPECT_EQ(reply.value("error", std::string()), "EQECopyFailure");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "copy failed");
    EXPECT_FALSE(a->IsCopied());
    EXPECT_FALSE(QFileInfo::exists(a->CopyPath()));
    EXPECT_EQ(FileOp->Count(), 0);
}

TEST_F(QeOrderPrepareTest, ARunAfterAFailedCopyCopiesOnlyWhatIsMissing)
{
    TcaItem* a = AddItem(u"a.jpg"_s, true);
    TcaItem* b = AddItem(u"b.jpg"_s, true);
    // b's target folder is blocked by a file: its copy fails.
    const QString blocked = SD()->FileDir() + u"blocked"_s;
    WriteFile(blocked, "x");
    b->SetCopyPath(blocked + u"/00000001.jpg"_s);
    TqePigeon* pigeon = Kernel->Pigeon();

    const json failed = Run("SEC_PREPARE_ORDER", u"first"_s);
    EXPECT_EQ(failed.value("error", std::string()), "EQECopyFailure");
    EXPECT_TRUE(Kernel->IsDeadPigeon(pigeon));
    EXPECT_TRUE(a->IsCopied());
    EXPECT_FALSE(b->IsCopied());

    WriteFile(a->CopyPath(), "kept");  // a second copy would overwrite this
    QFile::remove(blocked);
    ASSERT_EQ(Run("SEC_PREPARE_ORDER", u"second"_s).dump(), COk);
    EXPECT_EQ(ReadFile(a->CopyPath()), QByteArray("kept"));
    EXPECT_TRUE(b->IsCopied());
    EXPECT_EQ(ReadFile(b->CopyPath()), ReadFile(Source + u"b.jpg"_s));
}

}  // namespace
