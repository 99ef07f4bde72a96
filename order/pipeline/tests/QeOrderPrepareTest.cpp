#include "QeseOrderPrepare.h"

#include "QeOrderPipelineTestSupport.h"
#include "QeTestGoods.h"
#include "VMCatalog.h"
#include "VMFileOperation.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMMedia.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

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

    // An ordered item of AData, as the import's check took it: its file not yet decoded.
    TcaItem* AddPhoto(const QString& AName, const QByteArray& AData)
    {
        TcaItem* item = AddItem(AName, true);
        WriteFile(item->FilePath(), AData);
        return item;
    }
    // A photo-like JPEG of noise, baseline or progressive (the look takes it from its ends).
    static QByteArray Photo(quint32 ASeed, int AWidth = 160, int AHeight = 120, bool AProgressive = false)
    {
        QImage image(AWidth, AHeight, QImage::Format_RGB32);
        quint32 seed = ASeed;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                image.setPixel(x, y, qRgb(x + int(seed >> 27), y + int((seed >> 22) & 31), 90));
            }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(AProgressive);
        writer.write(image);
        return buffer.data();
    }
    // AData in a file of its own beside the order.
    QString WriteProbe(const QByteArray& AData)
    {
        const QString path = Root.Path() + u"/probe%1.jpg"_s.arg(++Probes);
        WriteFile(path, AData);
        return path;
    }

    std::unique_ptr<TVMFileOperation> FileOp;
    TcmGoods* Goods = nullptr;
    QString Source;
    int Probes = 0;
};

// Files that end with an end marker after their scans, so that the import's look takes them,
// and that the image layer refuses (APhoto: a progressive photo).
QList<std::pair<QString, QByteArray>> CraftedFiles(const QByteArray& APhoto)
{
    QList<qsizetype> scans;
    for (qsizetype at = APhoto.indexOf("\xFF\xDA"); at >= 0; at = APhoto.indexOf("\xFF\xDA", at + 2)) scans << at;
    const QByteArray end("\xFF\xD9");
    // Its last scan given twice: a refinement that follows no scan of its own.
    const QByteArray lastScan = APhoto.mid(scans.last(), APhoto.size() - 2 - scans.last());
    const QByteArray twice = APhoto.chopped(2) + lastScan + end;
    // Cut inside its last scan, an end marker in a comment before that scan.
    const QByteArray comment("\xFF\xFE\x00\x04\xFF\xD9", 6);
    const QByteArray cut = APhoto.left(scans.last()) + comment + lastScan.left(lastScan.size() / 2);
    return {{u"a scan given twice"_s, twice}, {u"cut, an end marker in a comment"_s, cut}};
}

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

// The order's preparation decodes, at the smallest scale, each ordered JPEG that no decode has
// confirmed (many at once in a pool): one that the image layer refuses although the import's
// look took it is marked broken, the page is told, and the preparation answers with an error
// naming it before anything is copied. Without it the order goes through; the photos decoded
// here count as confirmed.
TEST_F(QeOrderPrepareTest, APhotoTheImageLayerRefusesStopsThePreparationBeforeAnyCopy)
{
    TVMMedia media;
    Catalog.Media = &media;
    TcaItemList told;
    Catalog.OnThumbnailLoaded = [&told](TVMCatalog*, const TcaItemList& AList, bool) { told += AList; };
    for (const auto& [name, data] : CraftedFiles(Photo(7, 160, 120, true))) {
        SCOPED_TRACE(name.toStdString());
        const QString probe = WriteProbe(data);
        ASSERT_EQ(VMLookAtJpeg(probe), TVMJpegLook::jlWhole) << "the look takes it";
        ASSERT_FALSE(media.GenerateImageFromImage(probe, false, 1, 1)) << "the image layer refuses it";
    }
    int round = 0;
    for (const auto& [name, data] : CraftedFiles(Photo(7, 160, 120, true))) {
        SCOPED_TRACE(name.toStdString());
        Catalog.Items().FreeItems();
        told.clear();
        QList<TcaItem*> photos;
        for (int i = 0; i < 5; ++i) photos << AddPhoto(u"IMG_%1.jpg"_s.arg(i), Photo(11 + i));
        TcaItem* crafted = AddPhoto(u"crafted.jpg"_s, data);

        const QString id = u"prepare%1"_s.arg(++round);
        const json reply = Run("SEC_PREPARE_ORDER", id);
        EXPECT_EQ(reply.value("error", std::string()), "EQEUnreadablePhoto") << reply.dump();
        const QString message = QString::fromStdString(reply.value("errorMessage", std::string()));
        EXPECT_TRUE(message.contains(u"crafted.jpg"_s)) << message.toStdString();
        EXPECT_FALSE(message.contains(u"IMG_"_s)) << message.toStdString();
        EXPECT_TRUE(crafted->IsBroken());
        EXPECT_FALSE(crafted->IsDecoded());
        for (TcaItem* photo : photos) {
            EXPECT_FALSE(photo->IsBroken());
            EXPECT_TRUE(photo->IsDecoded());
        }
        // Nothing copied.
        for (TcaItem* item : Catalog.Items().Snapshot()) EXPECT_FALSE(item->IsCopied());
        EXPECT_TRUE(QDir(SD()->FileDir()).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(FileOp->Count(), 0);
        EXPECT_TRUE(VMPumpUntil([&] { return told.contains(crafted); }, 5000)) << "the page is told";

        // Taken out of the cart, the rest of the order goes through.
        crafted->Props().Delete(u"ABC-D001.Selected"_s);
        ASSERT_EQ(Run("SEC_PREPARE_ORDER", id + u"-again"_s).dump(), COk);
        for (TcaItem* photo : photos) EXPECT_TRUE(photo->IsCopied());
        EXPECT_FALSE(crafted->IsCopied());
        QDir(SD()->FileDir()).removeRecursively();
    }
}

// A PNG whose header reads but whose picture data does not: the import's parameter read takes
// it, the preparation's decode names it before anything is copied.
TEST_F(QeOrderPrepareTest, AnOrderedPngWhoseDataDoesNotDecodeIsNamed)
{
    TVMMedia media;
    Catalog.Media = &media;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImage::fromData(Photo(5), "JPEG").save(&buffer, "PNG"));
    }
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    for (qsizetype i = idat + 4; i < idat + 64; ++i) png[i] = char(0xA5);
    ASSERT_TRUE(QImage::fromData(png, "PNG").isNull()) << "no decode reads it";
    TcaItem* good = AddPhoto(u"a.jpg"_s, Photo(1));
    TcaItem* bad = AddPhoto(u"b.png"_s, png);
    bad->SetCaption(u"b.png"_s);
    const json reply = Run("SEC_PREPARE_ORDER");
    EXPECT_EQ(reply.value("error", std::string()), "EQEUnreadablePhoto") << reply.dump();
    EXPECT_NE(reply.value("errorMessage", std::string()).find("b.png"), std::string::npos) << reply.dump();
    EXPECT_TRUE(bad->IsBroken());
    EXPECT_FALSE(good->IsBroken());
    EXPECT_FALSE(good->IsCopied());
}

// A photo that a decode has confirmed (its thumbnail) is not read again: the common order
// costs nothing here. One that the cart took before a thumbnail load marked it broken still
// counts in the goods: the preparation names it.
TEST_F(QeOrderPrepareTest, ConfirmedPhotosAreNotReadAgainAndABrokenOneInTheCartIsNamed)
{
    TVMMedia media;
    Catalog.Media = &media;
    TcaItem* confirmed = AddPhoto(u"a.jpg"_s, "changed since its thumbnail was decoded");
    confirmed->SetIsDecoded(true);
    TcaItem* unordered = AddItem(u"b.jpg"_s, false);  // random bytes, never decoded
    ASSERT_EQ(Run("SEC_PREPARE_ORDER", u"first"_s).dump(), COk);
    EXPECT_TRUE(confirmed->IsCopied());
    EXPECT_FALSE(unordered->IsBroken());

    TcaItem* broken = AddPhoto(u"broken.jpg"_s, Photo(3));
    broken->SetCaption(u"broken.jpg"_s);
    broken->SetBroken(true);
    const json reply = Run("SEC_PREPARE_ORDER", u"second"_s);
    EXPECT_EQ(reply.value("error", std::string()), "EQEUnreadablePhoto") << reply.dump();
    EXPECT_NE(reply.value("errorMessage", std::string()).find("broken.jpg"), std::string::npos) << reply.dump();
    EXPECT_FALSE(broken->IsCopied());
}

}  // namespace
