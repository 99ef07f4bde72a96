// Disc goods export: the prints of every disc and their burn folders, the cloud registration
// of the discs, disc copies, the marking of per-disc goods, bad input.

#include "VMShop.h"

#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMOrderTestSupport.h"
#include "VMShopDisc.h"
#include "VMTestUtil.h"

#include "VERarDateTime.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

using namespace Qt::StringLiterals;

namespace {

const QString DiscExportOrderName = u"250301-A1B-01-00001"_s;
const QString CloudInitializePath = u"/v1/classic/photo/initialize"_s;

class VMShopDiscExportTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmShopDataManager& M = *F.Manager;
    TVMMedia MediaObject;
    TVMCatalog Catalog;
    TcmShopData* Order = nullptr;
    TcmGoods* Disc = nullptr;
    TcmGoods* Index = nullptr;   // PRA-B001, an index print
    TcmGoods* Jacket = nullptr;  // PRA-B002, a jacket
    TVMFilesEx Files;
    QStringList Burned;  // image files the burn handler wrote

    // A disc-copy goods DCA-C001 of the disc type.
    TcmGoods* AddDiscCopy(TcmGoodsDiscType ADiscType)
    {
        TcmGoods* copy = F.Goods.Append();
        copy->GoodsSystemType = TcmGoodsSystemType::gstDiscCopy;
        copy->GoodsType = u"DCA"_s;
        copy->GoodsId = u"C001"_s;
        copy->DiscSetting.DiscType = ADiscType;
        return copy;
    }
    // A brought disc image with its name and its number of copies of DCA-C001.
    static void AddBroughtImage(TVMFilesEx& AFiles, const QString& APath, const QString& AName, int ANum)
    {
        TVMFileEx* file = AFiles.Add();
        file->SetPath(APath);
        file->Props().SetString(u"Name"_s, AName);
        file->Props().SetInteger(u"DCA-C001.Num"_s, ANum);
    }

    void SetUp() override
    {
        M.SetClock([] { return QDateTime(QDate(2025, 3, 4), QTime(12, 0)); });
        M.SetMedia(&MediaObject);
        M.Catalog = &Catalog;
        Order = M.Add();
        Order->SetRootDir(F.Root() + DiscExportOrderName + u'/');
        Order->OrderCode = DiscExportOrderName;
        Order->UserName = u"Taro"_s;
        Order->UserTelephone = u"03-1234"_s;
        Order->Date = VMQDateTimeToDateTime(QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30, 40)));
        QDir().mkpath(Order->FileDir());
        Disc = F.Find(DiscA);
        Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;
        Disc->DiscSetting.MaxNum = 1;  // one file a disc
        Index = F.Find(PrintA);
        Jacket = F.Find(PrintB);
        for (TcmGoods* print : {Index, Jacket}) {
            print->PrintSetting.DPM = 12;
            print->PrintSetting.BaseWidth = 120;
            print->PrintSetting.BaseHeight = 60;
        }
        Index->PrintSetting.Kind = TcmGoodsPrintKind::pkIndex;
        Jacket->PrintSetting.Kind = TcmGoodsPrintKind::pkJacket;
        Disc->BundleFPDGoodsList = {Index, Jacket};
        Disc->BundleFPDGoodsBurnDirs = {QString(), u"Jacket"_s};
        M.OnBurnDisc = [this](TcmShopData*, TcmGoods*, const QString&, const QString&, const QString&,
                              const QString& AImageFile, const QString&, qint32, qint32) {
            F.WriteBytes(AImageFile, "CD001");
            Burned << AImageFile;
        };
    }

    // ACount pictures of the order, ordered on the disc goods.
    void AddFiles(int ACount)
    {
        for (int i = 0; i < ACount; ++i) {
            const QString path = Order->FileDir() + u"p%1.jpg"_s.arg(i);
            QImage picture(40, 20, QImage::Format_RGB32);
            picture.fill(qRgb(200, 30, 30 + i));
            ASSERT_TRUE(picture.save(path, "JPEG", 90));
            TVMFileEx* file = Files.Add();
            file->SetPath(path);
            file->SetSize(QFileInfo(path).size());
            file->SetDate(VMQDateTimeToDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
            file->Props().SetString(u"Name"_s, file->Name());
            file->Props().SetBoolean(DiscA + u".Selected"_s, true);
            file->Props().SetInteger(DiscA + u".Num"_s, 1);
        }
    }

    QString Root() const { return Order->ExportDir() + u"o [Disc] Disc DIA-D001 (DIA-D001)/"_s; }
    bool Export() { return M.ExportGoodsOfDisc(Order, Disc, Disc, &Files, Root()); }
    QString DpofRoot(const TcmGoods* APrint, int ADisc) const
    {
        return Order->ExportDir() + u"o [Disc DIA-D001] "_s + APrint->Name + u" ("_s + APrint->GoodsCode() + u")"_s +
               QString::asprintf(" (%.2d)/", ADisc);
    }
    QString ExtraDir(int ADisc) const
    {
        return Order->DiscExtraDir() + QString::asprintf("DIA-D001_DIA-D001_CD_%.5d/", ADisc);
    }
    // The jacket as the disc's only per-disc goods, an optional goods ordered for every file,
    // burnt into ABurnDir.
    void MakeJacketOptionalPerDisc(const QString& ABurnDir)
    {
        Disc->BundleFPDGoodsList.clear();
        Disc->BundleFPDGoodsBurnDirs.clear();
        Jacket->IsOptional = true;
        Jacket->Status().Selected = true;
        Disc->Status().Selected = true;
        Disc->OptionalGoodsList = {Jacket};
        Disc->OptionalGoodsPerDiscs = {true};
        Disc->OptionalGoodsBurnDirs = {ABurnDir};
        for (const auto& file : Files.List()) file->Props().SetBoolean(PrintB + u".Selected"_s, true);
    }
};

// Three discs: every per-disc print three times with " (00)" to " (02)"; the index print only
// with OutputTheFreeIndex, and with its empty burn folder nothing goes into the extra folder.
TEST_F(VMShopDiscExportTest, PrintsOfEveryDiscAndTheirBurnFolders)
{
    AddFiles(3);
    ASSERT_TRUE(Export());
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(QFileInfo(DpofRoot(Jacket, n) + u"MISC/AUTPRINT.MRK"_s).isFile());
        EXPECT_FALSE(QFileInfo::exists(DpofRoot(Index, n)));
        EXPECT_EQ(QDir(ExtraDir(n) + u"Jacket/101VELTM"_s).entryList(QDir::Files),
                  QStringList{u"p%1.jpg"_s.arg(n)});
        EXPECT_TRUE(QFileInfo(Root() + QString::asprintf("%.5d.iso", n)).isFile());
    }
    EXPECT_FALSE(QFileInfo::exists(DpofRoot(Jacket, 3)));
    EXPECT_EQ(Burned.size(), 3);
    ASSERT_EQ(Order->DiscImages().Count(), 3);
    EXPECT_EQ(Order->DiscImages().Items(2)->DiscLabel.right(4), u"0303"_s);
    const TcmShopDataExportedInfo* record = Order->ExportedInfos().FindItem(Disc, Root());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ParentGoods, Disc);
    EXPECT_FALSE(record->IsFree);
    const TcmShopDataExportedInfo* jacket = Order->ExportedInfos().FindItem(Jacket, DpofRoot(Jacket, 1));
    ASSERT_TRUE(jacket);
    EXPECT_EQ(jacket->Suffix, u"01"_s);
    // The ordered files stay as they were (no frames, no per-disc marks).
    EXPECT_EQ(Files.Count(), 3);
    EXPECT_FALSE(Files.Items(0)->Props().ItemExists(PrintB + u".Selected"_s));

    M.OutputTheFreeIndex = true;
    M.OutputTheJacket = false;
    Burned.clear();
    ASSERT_TRUE(Export());
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(QFileInfo(DpofRoot(Index, n) + u"MISC/AUTPRINT.MRK"_s).isFile());
        EXPECT_TRUE(QFileInfo(Order->ImageExportDir() + QString::asprintf("DIA-D001_PRA-B001_%.5d/101VELTM", n))
                        .isDir());
        // Only the jacket of the first run is there.
        EXPECT_EQ(QDir(ExtraDir(n)).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{u"Jacket"_s});
    }
}

// A goods that the disc holds as an optional goods for every disc is printed per disc into
// its burn folder; the goods of the whole disc order are printed once.
TEST_F(VMShopDiscExportTest, OptionalPerDiscGoodsAndBundleGoods)
{
    AddFiles(2);
    MakeJacketOptionalPerDisc(u"Extra\\Print"_s);
    Index->PrintSetting.Kind = TcmGoodsPrintKind::pkGeneral;
    Disc->BundleGoodsList = {Index};
    ASSERT_TRUE(Export());
    for (int n = 0; n < 2; ++n) {
        EXPECT_TRUE(QFileInfo(DpofRoot(Jacket, n) + u"MISC/AUTPRINT.MRK"_s).isFile()) << n;
        EXPECT_EQ(QDir(ExtraDir(n) + u"Extra/Print/101VELTM"_s).entryList(QDir::Files).size(), 1) << n;
    }
    const QString bundle = Order->ExportDir() + u"o [Disc DIA-D001] Print PRA-B001 (PRA-B001)/"_s;
    EXPECT_EQ(QString::fromLatin1(F.ReadBytes(bundle + u"MISC/AUTPRINT.MRK"_s)).count(u"[JOB]"_s), 2);
    EXPECT_EQ(QDir(Order->ImageExportDir() + u"DIA-D001_PRA-B001/101VELTM"_s).entryList(QDir::Files).size(), 2);
}

// Burn folders always lie below the disc's extra folder: a leading separator of a setting, or
// the empty burn folder of an optional goods that brings per-disc goods of its own, names the
// folder right below it.
TEST_F(VMShopDiscExportTest, BurnFoldersWithLeadingSeparatorStayBelowTheExtraFolder)
{
    AddFiles(2);
    Disc->BundleFPDGoodsBurnDirs = {QString(), u"\\Sleeve"_s};
    ASSERT_TRUE(Export());
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(QDir(ExtraDir(n) + u"Sleeve/101VELTM"_s).entryList(QDir::Files).size(), 1) << n;

    // The optional goods goes into its print-kind folder, its per-disc goods into theirs.
    MakeJacketOptionalPerDisc(QString());
    Jacket->BundleFPDGoodsList = {Index};
    Jacket->BundleFPDGoodsBurnDirs = {QString()};
    ASSERT_TRUE(Export());
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(QDir(ExtraDir(n) + u"Jacket/101VELTM"_s).entryList(QDir::Files).size(), 1);
        EXPECT_EQ(QDir(ExtraDir(n) + u"Index/101VELTM"_s).entryList(QDir::Files).size(), 1);
    }
}

// Per-disc goods are marked only when the parent bundles them per disc; with the parent's
// extension setting only files of enabled extensions are.
TEST_F(VMShopDiscExportTest, ApplyNumMarksOnlyBundledGoods)
{
    TVMFilesEx files;
    for (const QString& name : {u"a.jpg"_s, u"b.png"_s}) files.Add()->SetPath(Order->FileDir() + name);
    EXPECT_FALSE(M.ApplyNumToFPDGoods(Index, Jacket, &files));
    EXPECT_FALSE(files.Items(0)->Props().ItemExists(PrintB + u".Selected"_s));

    ASSERT_TRUE(M.ApplyNumToFPDGoods(Disc, Jacket, &files));
    for (const auto& file : files.List()) {
        EXPECT_TRUE(file->Props().GetBoolean(PrintB + u".Selected"_s));
        EXPECT_EQ(file->Props().GetInteger(PrintB + u".Num"_s), 1);
    }

    TVMFilesEx limited;
    for (const QString& name : {u"a.jpg"_s, u"b.png"_s}) limited.Add()->SetPath(Order->FileDir() + name);
    Disc->BundleSetting.UseExtensionSettingOfBundle = true;
    F.Goods.SetDefaultExts(M.Exts());  // the disc goods takes JPEG files only
    ASSERT_TRUE(Disc->Exts.IsEnabled(u".jpg"_s));
    ASSERT_FALSE(Disc->Exts.IsEnabled(u".png"_s));
    ASSERT_TRUE(M.ApplyNumToFPDGoods(Disc, Jacket, &limited));
    EXPECT_TRUE(limited.Items(0)->Props().GetBoolean(PrintB + u".Selected"_s));
    EXPECT_FALSE(limited.Items(1)->Props().ItemExists(PrintB + u".Selected"_s));
}

// Copies of brought disc images: one record per copy, numbered 1 to the total, labels without
// the last three parts of names of four or more parts.
TEST_F(VMShopDiscExportTest, DiscCopiesAreNumberedOverAllFiles)
{
    TcmGoods* copy = AddDiscCopy(TcmGoodsDiscType::dtDVD);
    AddBroughtImage(Files, Order->FileDir() + u"photos.disc.1.iso"_s, u"photos.disc.1.iso"_s, 2);
    AddBroughtImage(Files, Order->FileDir() + u"my.disc.iso"_s, u"my.disc.iso"_s, 1);
    const QString root = Order->ExportDir() + u"copy/"_s;
    ASSERT_TRUE(M.ExportGoodsOfDiscCopy(Order, copy, copy, &Files, root));
    EXPECT_TRUE(QFileInfo(root).isDir());
    ASSERT_EQ(Order->DiscImages().Count(), 3);
    const QStringList labels = {u"photos"_s, u"photos"_s, u"my.disc.iso"_s};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const TcmShopDataDiscImage* image = Order->DiscImages().Items(c);
        EXPECT_EQ(image->DiscLabel, labels.at(c));
        EXPECT_EQ(image->DiscNo, c + 1);
        EXPECT_EQ(image->MaxDiscNo, 3);
        EXPECT_EQ(image->DiscType, TcmGoodsDiscType::dtDVD);
        EXPECT_EQ(image->ImageFile, Files.Items(c < 2 ? 0 : 1)->Path());
        const QString folder = Order->DiscDir() + QString::asprintf("DCA-C001_DCA-C001_DVD_%.5d/", c);
        EXPECT_EQ(image->OriginalDir, folder);
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }

    // No copy folder is defined for other disc types; a disc goods is no disc-copy goods.
    copy->DiscSetting.DiscType = TcmGoodsDiscType::dtInteractive;
    Order->DiscImages().Clear();
    EXPECT_FALSE(M.ExportGoodsOfDiscCopy(Order, copy, copy, &Files, root));
    EXPECT_FALSE(M.ExportGoodsOfDiscCopy(Order, Disc, Disc, &Files, root));
    EXPECT_EQ(Order->DiscImages().Count(), 0);
}

// A disc copy exported first, then a CD goods whose second medium fails: the CD images of the
// failed goods go, and so does every record whose folder went with DiscDir, but the customer's
// own disc image behind the copy record stays.
TEST_F(VMShopDiscExportTest, FailedMediumKeepsTheCustomersDiscImage)
{
    TcmGoods* copy = AddDiscCopy(TcmGoodsDiscType::dtCD);
    const QString family = Order->FileDir() + u"family.iso"_s;
    F.WriteBytes(family, "CD001 family");
    TVMFilesEx brought;
    AddBroughtImage(brought, family, u"family.iso"_s, 1);
    ASSERT_TRUE(M.ExportGoodsOfDiscCopy(Order, copy, copy, &brought, Order->ExportDir() + u"copy/"_s));
    ASSERT_EQ(Order->DiscImages().Count(), 1);

    Disc->BundleFPDGoodsList.clear();
    Disc->BundleFPDGoodsBurnDirs.clear();
    AddFiles(3);
    M.OnBurnDisc = [this](TcmShopData*, TcmGoods*, const QString&, const QString&, const QString&,
                          const QString& AImageFile, const QString&, qint32 ANo, qint32) {
        F.WriteBytes(AImageFile, ANo == 2 ? "" : "CD001");
        Burned << AImageFile;
    };
    EXPECT_FALSE(Export());

    ASSERT_EQ(Burned, (QStringList{Root() + u"00000.iso"_s, Root() + u"00001.iso"_s}));
    for (const QString& burned : Burned) EXPECT_FALSE(QFileInfo::exists(burned)) << burned.toStdString();
    EXPECT_EQ(VMReadFile(family), "CD001 family");
    EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
    EXPECT_EQ(Order->DiscImages().Count(), 0);
}

// Disc types without a layout, export folders outside the order, codes and burn folders that
// lead out of their folder: false, and nothing outside the order's folders is touched.
TEST_F(VMShopDiscExportTest, BadInputStaysInsideTheOrder)
{
    AddFiles(1);
    const QString victim = F.Root() + u"victim/"_s;
    F.WriteBytes(victim + u"keep.txt"_s, "keep");

    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtNone;
    EXPECT_FALSE(Export());
    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;

    EXPECT_FALSE(M.ExportGoodsOfDisc(Order, Disc, Disc, &Files, victim));
    EXPECT_FALSE(M.ExportGoodsOfDisc(Order, Disc, Disc, &Files, Order->ExportDir() + u"../victim/"_s));
    EXPECT_TRUE(QFileInfo::exists(victim + u"keep.txt"_s));

    const QString type = Disc->GoodsType;
    Disc->GoodsType = u"../../victim/DIA"_s;
    EXPECT_FALSE(Export());
    Disc->GoodsType = type;

    Disc->BundleFPDGoodsBurnDirs = {QString(), u"../../../../victim"_s};
    VMLogCapture log;
    EXPECT_FALSE(Export());
    EXPECT_TRUE(log.Lines().contains(u"TcmShopDataManager.ExportGoodsOfDisc|burn folder refused -> ../../../../victim"_s));
    EXPECT_EQ(QDir(victim).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{u"keep.txt"_s});
    EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
    EXPECT_EQ(Files.Count(), 1);
}

class VMShopDiscCloudExportTest : public VMShopDiscExportTest
{
protected:
    TVMNetSettings SavedSettings;
    TVMOrderPeer Peer;

    void SetUp() override
    {
        VMShopDiscExportTest::SetUp();
        TVMNetSettings settings = VMNetSettings();
        settings.Sleep = [](int) {};
        settings.CAFile = TVMOrderPeer::CaFile();
        SavedSettings = VMSetNetSettings(settings);
        ASSERT_TRUE(Peer.Start()) << Peer.ErrorText().toStdString();
        M.CloudServiceURL = Peer.HttpsUrl();
        M.StationID = u"ST-1"_s;
        M.StationMCode = u"MC-9"_s;
        Index->PrintSetting.Kind = TcmGoodsPrintKind::pkQRCard;
        Disc->DiscSetting.VMDisc = true;
    }
    void TearDown() override { VMSetNetSettings(SavedSettings); }
};

// Without the order's cloud upload nothing is sent and no QR card is printed.
TEST_F(VMShopDiscCloudExportTest, NoCloudUploadSendsNothing)
{
    AddFiles(2);
    ASSERT_TRUE(Export());
    EXPECT_TRUE(Peer.Requests(CloudInitializePath).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(DpofRoot(Index, 0)));
    EXPECT_TRUE(QFileInfo::exists(DpofRoot(Jacket, 0)));
    EXPECT_TRUE(Order->Discs().Items(0)->PhotoId.isEmpty());
}

// With it every disc is registered in disc order with the members in order; each answer goes
// to its disc (and on into the disc JSON), and the QR cards are printed.
TEST_F(VMShopDiscCloudExportTest, EveryDiscIsRegistered)
{
    AddFiles(2);
    Disc->Props.SetBoolean(u"UploadToCloud"_s, true);
    ASSERT_TRUE(Export());
    const QList<TVMPeerRequest> requests = Peer.Requests(CloudInitializePath);
    ASSERT_EQ(requests.size(), 2);
    const QDateTime created = VMDateTimeToQDateTime(Order->Date).toUTC();
    const QString date = created.toString(u"yyyy-MM-ddTHH:mm:ss."_s) + QString::number(created.time().msec()) + u'Z';
    EXPECT_TRUE(date.endsWith(u":30.40Z"_s)) << date.toStdString();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests.at(i).Method, u"POST"_s);
        EXPECT_TRUE(requests.at(i).Header(u"Content-Type"_s).startsWith(u"application/json"_s));
        EXPECT_EQ(QString::fromUtf8(requests.at(i).BodyBytes()),
                  u"{\"id\":\"ST-1\",\"mc\":\"MC-9\",\"oc\":\"250301-A1B-01-00001\",\"gc\":\"DIA-D001\",\"dn\":%1,"
                  "\"dnm\":2,\"un\":\"Taro\",\"ut\":\"03-1234\",\"cr_at\":\"%2\"}"_s.arg(i + 1)
                      .arg(date));
        const TcmShopDataDisc* disc = Order->Discs().Items(i);
        const QString photo = QString::asprintf("P%05d", i + 1);
        EXPECT_EQ(disc->PhotoId, photo);
        EXPECT_EQ(disc->LaboId, u"LAB-0001"_s);
        EXPECT_EQ(disc->PhotosUri, u"https://photos.example/p/"_s + photo);
        const QByteArray json =
            F.ReadBytes(Order->DiscDir() + QString::asprintf("DIA-D001_DIA-D001_CD_%.5d/VELTOMAR/veltomar.json", i));
        EXPECT_TRUE(json.contains("\"photo_id\": \"" + photo.toUtf8() + '"'));
        EXPECT_TRUE(QFileInfo(DpofRoot(Index, i) + u"MISC/AUTPRINT.MRK"_s).isFile());
    }
}

// A disc that cannot be registered fails the whole disc goods: nothing of the discs is made.
TEST_F(VMShopDiscCloudExportTest, RegistrationFailuresFailTheGoods)
{
    struct Case
    {
        int Status;
        QByteArray Body;
        QString Line;
    };
    const QString failed = u"ExportGoodsOfDisc: get cloud labo & photo id is failed"_s;
    const QByteArray huge = "{\"p_id\":\"P\",\"l_id\":\"L\",\"p_uri\":\"u\",\"pad\":\"" + QByteArray(100000, 'x') + "\"}";
    const QList<Case> cases = {
        {500, "internal error", failed},
        {200, "<html>maintenance</html>", failed + u"(json broken)"_s},
        {200, "[\"p_id\",\"l_id\",\"p_uri\"]", failed + u"(json broken)"_s},
        {200, huge, failed + u"(json broken)"_s},
        {200, "{\"p_id\":\"P\",\"l_id\":\"L\"}", failed + u"(key broken)"_s},
        {200, "{\"p_id\":\"P\",\"l_id\":\"\",\"p_uri\":\"u\"}", failed + u"(key broken)"_s},
        {200, "{\"p_id\":1,\"l_id\":\"L\",\"p_uri\":\"u\"}", failed + u"(key broken)"_s},
    };
    AddFiles(2);
    Disc->Props.SetBoolean(u"UploadToCloud"_s, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line.toStdString() + " " + c.Body.left(40).toStdString());
        ASSERT_TRUE(Peer.SetAnswer(CloudInitializePath, c.Status, c.Body, u"application/json"_s));
        ASSERT_TRUE(Peer.ClearLog());
        VMLogCapture log;
        EXPECT_FALSE(Export());
        EXPECT_TRUE(log.Messages().contains(c.Line));
        EXPECT_EQ(Peer.Requests(CloudInitializePath).size(), c.Status == 500 ? 6 : 1);
        EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
        EXPECT_FALSE(QFileInfo::exists(DpofRoot(Jacket, 0)));
        EXPECT_EQ(Order->DiscImages().Count(), 0);
        EXPECT_EQ(Order->ExportedInfos().Count(), 0);
        EXPECT_TRUE(Burned.isEmpty());
        EXPECT_EQ(Files.Count(), 2);
    }
}

// An answer of 64 KiB is read whole; one byte more is too long (see the failures above).
TEST_F(VMShopDiscCloudExportTest, AnswerOfTheLargestSizeIsRead)
{
    const QByteArray head = "{\"p_id\":\"P\",\"l_id\":\"L\",\"p_uri\":\"u\",\"pad\":\"";
    const QByteArray body = head + QByteArray(65536 - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), 65536);
    ASSERT_TRUE(Peer.SetAnswer(CloudInitializePath, 200, body, u"application/json"_s));
    AddFiles(1);
    Disc->Props.SetBoolean(u"UploadToCloud"_s, true);
    ASSERT_TRUE(Export());
    EXPECT_EQ(Order->Discs().Items(0)->PhotoId, u"P"_s);
    EXPECT_EQ(Order->Discs().Items(0)->PhotosUri, u"u"_s);
}

// A refused prepare of the cloud data fails the disc save: the disc folders go, no disc is
// recorded and the disc goods is not recorded as exported.
TEST_F(VMShopDiscCloudExportTest, RefusedPrepareFailsTheDiscSave)
{
    AddFiles(2);
    Disc->Props.SetBoolean(u"UploadToCloud"_s, true);
    ASSERT_TRUE(Peer.SetScenario(QJsonObject{{u"cloud"_s, QJsonObject{{u"prepare"_s, u"status_500"_s}}}}));
    VMLogCapture log;
    EXPECT_FALSE(Export());
    EXPECT_TRUE(log.Messages().contains(u"SD エラー:TcmShopDataManager: SaveDiscs(VMDisc Prepare Cloud)"_s));
    EXPECT_TRUE(log.Messages().contains(u"SaveDiscs:False"_s));
    EXPECT_EQ(Peer.Requests(CloudInitializePath).size(), 2);
    EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
    EXPECT_EQ(Order->DiscImages().Count(), 0);
    EXPECT_FALSE(Order->ExportedInfos().FindItem(Disc, Root()));
    EXPECT_TRUE(Burned.isEmpty());
}

}  // namespace
