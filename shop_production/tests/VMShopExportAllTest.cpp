// The production run of an order: the exporters in their order, the overall progress, the
// order's end state, completion by station kind (normal folder, FTP and remote server),
// the received-order mail, forwarding, and the runs that must not complete an order.

#include "VMFtpPeerFixture.h"
#include "VMOrderTestSupport.h"
#include "VMShopPrintTestSupport.h"

#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VERarNumber.h"
#include "VMCatalog.h"
#include "VMConsoleIO.h"
#include "VMException.h"
#include "VMIEBitmap.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMLog.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMMediaTestFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <typeinfo>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString PrintC = u"PRA-B003"_s;  // a print after the disc in the goods list
const QDateTime RunClock(QDate(2025, 5, 6), QTime(7, 8, 9));

struct TEAReport
{
    QString Goods;
    int Percent;
    int TotalPercent;
    QString Info, TotalInfo;
};

// Every file under AFolder with its size and modification time, relative to it.
QStringList EATree(const QString& AFolder)
{
    QStringList files;
    QDirIterator it(AFolder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files << QDir(AFolder).relativeFilePath(info.filePath()) + u' ' + QString::number(info.size()) + u' ' +
                     QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

// The manager, its goods (two prints and a CD before a third print), a media object and a
// catalog; progress reports recorded, with a cancel at one of them when asked.
class TEAProduction
{
public:
    VMOrderFixture F;
    TcmShopDataManager& M = *F.Manager;
    TVMConsoleIO IO;
    TVMMedia Media;
    TVMCatalog Catalog;
    std::vector<TEAReport> Reports;
    int CancelAtReport = -1;
    bool BurnWritesImage = true;
    std::function<void()> OnReport;

    TEAProduction()
    {
        bool notAccept = false;
        F.Goods.Add(F.Builder.WriteGoodsIni(PrintC, VMIniText::PrintGoods(PrintC)), QString(), notAccept);
        Media.ConsoleIO = &IO;
        Media.FFMPEGExe = QStandardPaths::findExecutable(u"ffmpeg"_s);
        Media.BatchRetrySleeper = [](int) {};
        Catalog.Media = &Media;
        M.SetMedia(&Media);
        M.Catalog = &Catalog;
        M.SetClock([] { return RunClock; });
        for (const QString& code : {PrintA, PrintB, PrintC}) {
            TcmGoods* print = F.Find(code);
            print->PrintSetting.DPM = 12;
            print->PrintSetting.BaseWidth = 120;
            print->PrintSetting.BaseHeight = 60;
        }
        F.Find(DiscA)->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;
        M.OnBurnDisc = [this](TcmShopData*, TcmGoods*, const QString&, const QString&, const QString&,
                              const QString& AImageFile, const QString&, qint32, qint32) {
            if (BurnWritesImage) F.WriteBytes(AImageFile, "CD001");
        };
        M.OnExportGoodsProgress = [this](TcmShopData*, TcmGoods* AGoods, qint32 APercent, qint32 ATotalPercent,
                                         const QString& AInfo, const QString&, const QString& ATotalInfo,
                                         bool& ACancel) {
            Reports.push_back({AGoods ? AGoods->GoodsCode() : QString(), APercent, ATotalPercent, AInfo, ATotalInfo});
            if (int(Reports.size()) - 1 == CancelAtReport) ACancel = true;
            if (OnReport) OnReport();
        };
    }

    // An order folder under Datas with the [:Info] of a customer, the file sections ASections
    // and a 40 x 20 JPEG in $FILE for each name in APictures; loaded (files too unless
    // AInstant) and set to AStatus.
    TcmShopData* Order(const QString& ACode, const QString& ASections, const QStringList& APictures,
                       TcmShopDataStatus AStatus = TcmShopDataStatus::sdsImported, bool AInstant = false)
    {
        const QString ini = u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\nUserName=Taro\n"
                            "UserMail=taro@example.com\n"_s.arg(ACode) +
                            ASections;
        const QString folder = F.WriteOrder(ACode, ini, {});
        int shade = 0;
        for (const QString& name : APictures) {
            QImage picture(40, 20, QImage::Format_RGB32);
            picture.fill(qRgb(200, 30 + 10 * shade++, 30));
            EXPECT_TRUE(picture.save(folder + u"$FILE/"_s + name, "JPEG", 90)) << name.toStdString();
        }
        TcmShopData* order = M.Add(folder, AInstant);
        EXPECT_NE(order, nullptr);
        if (order) order->Status = AStatus;
        return order;
    }

    static QString PrintRoot(const TcmShopData* AOrder, const QString& ACode)
    {
        return AOrder->ExportDir() + u"o [Print %1] Print %1 (%1)/"_s.arg(ACode);
    }
    static QString DiscRoot(const TcmShopData* AOrder)
    {
        return AOrder->ExportDir() + u"o [Disc %1] Disc %1 (%1)/"_s.arg(DiscA);
    }
    static bool Printed(const TcmShopData* AOrder, const QString& ACode)
    {
        return QFileInfo(PrintRoot(AOrder, ACode) + u"MISC/AUTPRINT.MRK"_s).isFile();
    }
    // The reports of one goods' export (the goods images of the order aside).
    QList<int> TotalsOf(const QString& ACode, const QString& AInfo) const
    {
        QList<int> totals;
        for (const TEAReport& r : Reports)
            if (r.Goods == ACode && r.Info == AInfo && !totals.contains(r.TotalPercent)) totals << r.TotalPercent;
        return totals;
    }
};

const QString InfoPrint = u"プリントデータを作成しています。"_s;
const QString InfoGoodsImages = u"各商品に必要な画像を作成しています。"_s;

// The run's own lines (the exporters log under the manager too): start and end marks and
// the lines of its steps.
QStringList EARunLines(const VMLogCapture& ALog, const TcmShopDataManager& AManager)
{
    const QString section = VMLogObjectSection(typeid(AManager), &AManager);
    QStringList lines;
    for (const TVMLogEntry& e : ALog.Entries()) {
        if (e.Section != section) continue;
        if (e.Message == u"ExportGoodsOfAll"_s)
            lines << (e.Type == TVMLogType::ltStart ? u"<start>"_s : u"<end>"_s);
        else if (e.Message.startsWith(u"EGOA"_s) || e.Message.startsWith(u"ACT "_s))
            lines << e.Message;
    }
    return lines;
}

class VMShopExportAllTest : public ::testing::Test, public TEAProduction
{
protected:
    TcmKioskManager Registry{F.Dir.File(u"settings"_s), F.Dir.File(u"props"_s)};
    TcmKioskData* Station = nullptr;  // a normal station whose order folders are the manager's
    VMLogCapture Log;

    void SetUp() override
    {
        Registry.SetGoodsList(&F.Goods);
        Station = Registry.Add();
        Station->SetID(1);
        Station->SetPath(F.Dir.Path() + u'/');
        M.KM = &Registry;
        ASSERT_EQ(VMIncludePathDelimiter(Station->KioskDatasDir()), M.RootDir());
    }

    // a.jpg for the first print, b.jpg for the CD, c.jpg for the print after it.
    TcmShopData* ThreeGoodsOrder(const QString& ACode, TcmShopDataStatus AStatus = TcmShopDataStatus::sdsImported,
                                 bool AInstant = false)
    {
        return Order(ACode, u"[a.jpg]\nPRA-B001.Num=1\n[b.jpg]\nDIA-D001.Num=1\n[c.jpg]\nPRA-B003.Num=2\n"_s,
                     {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}, AStatus, AInstant);
    }
};

// --- The whole run --------------------------------------------------------------------------

TEST_F(VMShopExportAllTest, ProducesEveryGoodsThenCompletesTheOrder)
{
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00001"_s);
    ASSERT_NE(order, nullptr);
    F.WriteBytes(order->RootDir() + u"printed.ini"_s, "x");
    F.WriteBytes(order->DiscDir() + u"old/stale.txt"_s, "x");
    // A first run starts without the image folders of an earlier attempt.
    const QStringList earlier = {order->ImageDir(), order->CloudDir(), order->CloudImageDir(), order->MetaDir()};
    for (const QString& folder : earlier) F.WriteBytes(folder + u"earlier/stale.txt"_s, "x");
    order->LastErrorMessage = u"earlier"_s;

    ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);
    for (const QString& folder : earlier) EXPECT_FALSE(QFileInfo::exists(folder + u"earlier"_s)) << folder.toStdString();

    // Prints and the disc image, each under its goods' export folder.
    EXPECT_TRUE(Printed(order, PrintA));
    EXPECT_TRUE(Printed(order, PrintC));
    EXPECT_FALSE(QFileInfo::exists(PrintRoot(order, PrintB)));
    EXPECT_EQ(QDir(order->ImageExportDir() + u"PRA-B001_PRA-B001/101VELTM"_s).entryList(QDir::Files),
              QStringList{u"a.jpg"_s});
    EXPECT_TRUE(QFileInfo(DiscRoot(order) + u"00000.iso"_s).isFile());
    EXPECT_FALSE(QFileInfo::exists(order->DiscDir() + u"old"_s));
    ASSERT_EQ(order->DiscImages().Count(), 1);

    // The end state, also on disk.
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
    EXPECT_EQ(order->CompleteDate, VMQDateTimeToDateTime(RunClock));
    EXPECT_TRUE(order->LastErrorMessage.isEmpty());
    EXPECT_EQ(M.TotalPercent, 100);
    EXPECT_EQ(M.TotalInfo, u"処理完了"_s);
    EXPECT_FALSE(QFileInfo::exists(order->RootDir() + u"printed.ini"_s));
    const QFileInfo completed(order->RootDir() + u"completed.ini"_s);
    EXPECT_TRUE(completed.isFile());
    EXPECT_EQ(completed.size(), 0);
    TVMIniFile ini(order->ShopDataIniFile());
    EXPECT_EQ(ini.ReadString(u":Info"_s, u"Status"_s, QString()), u"sdsComplete"_s);
    TcmShopDataManager reader(M.RootDir(), QString());
    reader.SetGoodsList(&F.Goods);
    const TcmShopData* reread = reader.Add(order->RootDir(), true);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->Status, TcmShopDataStatus::sdsComplete);
    EXPECT_NEAR(reread->CompleteDate, VMQDateTimeToDateTime(RunClock), 1.0 / 86400);

    const QStringList expected = {
        u"<start>"_s,
        u"EGOA LoadFiles"_s,
        u"EGOA LoadFiles Complete"_s,
        u"EGOA Delete ImageDir"_s,
        u"EGOA ExportImagesFromAllMovie"_s,
        u"EGOA ExportImagesFromAllMovie Complete"_s,
        u"EGOA SaveShopDataIni"_s,
        u"EGOA SaveShopDataIni Complete"_s,
        u"EGOA ExportImagesOfAllGoods"_s,
        u"EGOA ExportImagesOfAllGoods Complete"_s,
        u"EGOA SaveShopDataIni"_s,
        u"EGOA SaveShopDataIni Complete"_s,
        u"EGOA DiscImages Clear"_s,
        u"EGOA ExportedInfos Clear"_s,
        u"EGOA Delete DiscDir"_s,
        u"EGOA:Goods Loop -> PRA-B001"_s,
        u"EGOA ExportGoodsOfPrint"_s,
        u"EGOA ExportGoodsOfPrint Complete"_s,
        u"EGOA:Goods Loop -> DIA-D001"_s,
        u"EGOA ExportGoodsOfDisc"_s,
        u"EGOA ExportGoodsOfDisc Complete"_s,
        u"EGOA:Goods Loop -> PRA-B003"_s,
        u"EGOA ExportGoodsOfPrint"_s,
        u"EGOA ExportGoodsOfPrint Complete"_s,
        u"EGOA ExportOrdavineAddress / ExportRemoteOrderNote"_s,
        u"EGOA ExportOrdavineAddress/ ExportRemoteOrderNote Complete"_s,
        u"<end>"_s,
    };
    EXPECT_EQ(EARunLines(Log, M), expected);
}

// S = 3 goods + 5 steps. Each goods is exported at the count of the steps before it, the
// bar never passes (S - 2) / S until the one final report of 100.
TEST_F(VMShopExportAllTest, TheBarCountsTheStepsAndEndsWithOneReportOf100)
{
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00002"_s);
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);

    const int steps = 8;
    EXPECT_EQ(TotalsOf(PrintA, InfoPrint), QList<int>{VMPercent(2, steps)});
    EXPECT_EQ(TotalsOf(PrintC, InfoPrint), QList<int>{VMPercent(4, steps)});
    for (const TEAReport& r : Reports)
        if (r.Goods == DiscA && r.Info != InfoGoodsImages) {
            EXPECT_EQ(r.TotalPercent, VMPercent(3, steps));
        }
    EXPECT_EQ(TotalsOf(PrintA, InfoGoodsImages), QList<int>{VMPercent(1, steps)});

    ASSERT_FALSE(Reports.empty());
    const TEAReport& last = Reports.back();
    EXPECT_TRUE(last.Goods.isEmpty());
    EXPECT_EQ(last.Percent, 100);
    EXPECT_EQ(last.TotalPercent, 100);
    EXPECT_TRUE(last.Info.isEmpty());
    EXPECT_EQ(last.TotalInfo, u"処理完了"_s);
    int previous = 0;
    for (size_t i = 0; i + 1 < Reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(Reports[i].TotalPercent, VMPercent(steps - 2, steps));
        EXPECT_GE(Reports[i].TotalPercent, previous);
        EXPECT_EQ(Reports[i].TotalInfo, u"全商品ファイルを書き出ししています。"_s);
        previous = Reports[i].TotalPercent;
    }
}

// --- The Part's edge cases -------------------------------------------------------------------

TEST_F(VMShopExportAllTest, ACompleteOrMadeOrderIsLeftAsItIs)
{
    struct TCase
    {
        TcmShopDataStatus Status;
        TcmExportGoodsResult Result;
    };
    const TCase cases[] = {
        {TcmShopDataStatus::sdsComplete, TcmExportGoodsResult::egrSuccess},
        {TcmShopDataStatus::sdsMaked, TcmExportGoodsResult::egrFailed},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Status));
        TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-0001%1"_s.arg(n++), c.Status);
        ASSERT_NE(order, nullptr);
        F.WriteBytes(order->ImageDir() + u"PRA-B001/a.jpg"_s, "x");
        F.WriteBytes(order->RootDir() + u"printed.ini"_s, "x");
        const QStringList before = EATree(order->RootDir());
        Log.Clear();
        EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), c.Result);
        EXPECT_EQ(EATree(order->RootDir()), before);
        EXPECT_EQ(order->Status, c.Status);
        EXPECT_TRUE(Reports.empty());
        EXPECT_EQ(EARunLines(Log, M), (QStringList{u"<start>"_s, u"<end>"_s}));
    }
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00019"_s);
    EXPECT_EQ(M.ExportGoodsOfAll(nullptr, Station, nullptr), TcmExportGoodsResult::egrFailed);
    EXPECT_EQ(M.ExportGoodsOfAll(order, nullptr, nullptr), TcmExportGoodsResult::egrFailed);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsImported);
}

// The burner leaves no image: the run stops at the disc, the print after it is not made and
// the order is not completed. The second run keeps the goods images, skips both image steps
// and exports every goods again from the start of the list.
TEST_F(VMShopExportAllTest, ASecondRunAfterAFailedGoodsRedoesTheGoodsButNotTheImages)
{
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00003"_s);
    ASSERT_NE(order, nullptr);
    BurnWritesImage = false;
    EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrFailed);
    EXPECT_TRUE(Printed(order, PrintA));
    EXPECT_FALSE(QFileInfo::exists(PrintRoot(order, PrintC)));
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedGoodsImages);
    EXPECT_FALSE(QFileInfo::exists(order->RootDir() + u"completed.ini"_s));
    TVMIniFile saved(order->ShopDataIniFile());
    EXPECT_EQ(saved.ReadString(u":Info"_s, u"Status"_s, QString()), u"sdsExportedGoodsImages"_s);

    const QString goodsImage = order->ImageDir() + u"PRA-B001/a.jpg"_s;
    ASSERT_TRUE(QFileInfo(goodsImage).isFile());
    F.WriteBytes(order->ImageDir() + u"kept.txt"_s, "x");
    QDir(PrintRoot(order, PrintA)).removeRecursively();
    BurnWritesImage = true;
    Log.Clear();
    EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);
    EXPECT_TRUE(QFileInfo::exists(order->ImageDir() + u"kept.txt"_s));
    EXPECT_TRUE(Printed(order, PrintA));
    EXPECT_TRUE(Printed(order, PrintC));
    EXPECT_TRUE(QFileInfo(DiscRoot(order) + u"00000.iso"_s).isFile());
    const QStringList lines = EARunLines(Log, M);
    EXPECT_TRUE(lines.contains(u"EGOA ExportImagesFromAllMovie Skipped"_s));
    EXPECT_TRUE(lines.contains(u"EGOA ExportImagesOfAllGoods Skipped"_s));
    EXPECT_FALSE(lines.contains(u"EGOA SaveShopDataIni"_s));
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
}

// A print of a.tif: the goods image a.jpg made before stands in for it, else a.png, else the
// ordered file itself. Each source is a colour of its own.
TEST_F(VMShopExportAllTest, APrintIsMadeFromItsGoodsImageWherePresent)
{
    struct TCase
    {
        QStringList GoodsImages;
        QString Print;
        QRgb Colour;
    };
    const QRgb red = qRgb(220, 20, 20), green = qRgb(20, 220, 20), blue = qRgb(20, 20, 220);
    const TCase cases[] = {
        {{u"a.jpg"_s}, u"a.jpg"_s, green},
        {{u"a.png"_s}, u"a.png"_s, blue},
        {{}, u"a.tif"_s, red},
    };
    const auto picture = [](const QString& APath, QRgb AColour) {
        QDir().mkpath(QFileInfo(APath).path());
        TIEBitmap bitmap(120, 60);
        bitmap.Fill(AColour);
        return VMSaveImage(&bitmap, APath, 95, false, TieJPEGColorSpace::jcssRGB);
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Print.toStdString());
        // The image steps count as done: only the images placed here exist.
        const QString code = u"250506-VLT-01-0002%1"_s.arg(n++);
        ASSERT_TRUE(picture(M.RootDir() + code + u"/$FILE/a.tif"_s, red));
        TcmShopData* order = Order(code, u"[a.tif]\nPRA-B001.Num=1\n"_s, {}, TcmShopDataStatus::sdsExportedGoodsImages);
        ASSERT_NE(order, nullptr);
        for (const QString& name : c.GoodsImages)
            ASSERT_TRUE(picture(order->ImageDir() + u"PRA-B001/"_s + name, name.endsWith(u".jpg"_s) ? green : blue));
        ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);
        const QString folder = order->ImageExportDir() + u"PRA-B001_PRA-B001/101VELTM/"_s;
        ASSERT_EQ(QDir(folder).entryList(QDir::Files), QStringList{c.Print});
        const QImage print(folder + c.Print);
        ASSERT_FALSE(print.isNull());
        const QColor centre = print.pixelColor(print.width() / 2, print.height() / 2);
        EXPECT_NEAR(centre.red(), qRed(c.Colour), 12);
        EXPECT_NEAR(centre.green(), qGreen(c.Colour), 12);
        EXPECT_NEAR(centre.blue(), qBlue(c.Colour), 12);
    }
}

// Counts far above what an order may ask are read as 999 (one log line each) before anything
// is produced: a tile goods leaves 250 sheets of four with a job each, a normal print asks for
// 999 prints, and a disc copy of 2,000,000,000 gives 999 disc images.
TEST_F(VMShopExportAllTest, HugeCountsOfTheOrderAreReadAs999)
{
    TcmGoods* tile = F.Find(PrintA);
    tile->PrintTileSetting.PSDFile = F.Dir.File(u"design/tile.psd"_s);
    tile->PrintTileSetting.ImageNum = 4;
    QDir().mkpath(F.Dir.File(u"design"_s));
    ASSERT_TRUE(VMMakePsd(tile->PrintTileSetting.PSDFile, QSize(200, 100), u"white"_s,
                          {{u"Image_0"_s, QRect(0, 0, 50, 50), u"yellow"_s},
                           {u"Image_1"_s, QRect(50, 0, 50, 50), u"yellow"_s},
                           {u"Image_2"_s, QRect(100, 0, 50, 50), u"yellow"_s},
                           {u"Image_3"_s, QRect(150, 0, 50, 50), u"yellow"_s}}));
    TcmGoods* copy = F.Goods.Append();
    copy->GoodsSystemType = TcmGoodsSystemType::gstDiscCopy;
    copy->GoodsType = u"DCA"_s;
    copy->GoodsId = u"C001"_s;
    copy->DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;

    int n = 0;
    for (const char* huge : {"20000", "2147483647"}) {
        SCOPED_TRACE(huge);
        const QString num = QString::fromLatin1(huge);
        VMLogCapture log;
        const QString code = u"250506-VLT-01-0003%1"_s.arg(n++);
        TcmShopData* order = Order(code,
                                   u"[a.jpg]\nPRA-B001.Num=%1\n[c.jpg]\nPRA-B003.Num=%1\n"
                                   "[x.jpg]\nDCA-C001.Num=2000000000\n"_s.arg(num),
                                   {u"a.jpg"_s, u"c.jpg"_s, u"x.jpg"_s});
        ASSERT_NE(order, nullptr);
        QStringList counts;
        for (const auto& file : order->FilesAsIs().List())
            for (const QString& goods : {PrintA, PrintC, u"DCA-C001"_s})
                if (file->Props().ItemExists(goods + u".Num"_s))
                    counts << file->Name() + u' ' + QString::number(file->Props().GetInteger(goods + u".Num"_s));
        counts.sort();
        ASSERT_EQ(counts, (QStringList{u"a.jpg 999"_s, u"c.jpg 999"_s, u"x.jpg 999"_s}));

        ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);
        const QString sheets = order->ImageExportDir() + u"PRA-B001_PRA-B001/"_s;
        EXPECT_EQ(QDir(sheets).entryList({u"*.tile.jpg"_s}, QDir::Files).size(), 250);
        const QByteArray tileJobs = F.ReadBytes(PrintRoot(order, PrintA) + u"MISC/AUTPRINT.MRK"_s);
        EXPECT_EQ(tileJobs.count("[JOB]"), 250);
        EXPECT_EQ(tileJobs.count("PRT QTY = 001"), 250);
        const QByteArray printJobs = F.ReadBytes(PrintRoot(order, PrintC) + u"MISC/AUTPRINT.MRK"_s);
        EXPECT_EQ(printJobs.count("[JOB]"), 1);
        EXPECT_TRUE(printJobs.contains("PRT QTY = 999\r\n"));
        ASSERT_EQ(order->DiscImages().Count(), 999);
        EXPECT_EQ(order->DiscImages().Items(0)->MaxDiscNo, 999);
        EXPECT_EQ(order->DiscImages().Items(998)->DiscNo, 999);

        QStringList clamped = log.Messages().filter(u"clamped to 999"_s);
        clamped.sort();
        EXPECT_EQ(clamped, (QStringList{u"DCA-C001.Num 2000000000 clamped to 999"_s,
                                        PrintA + u".Num "_s + num + u" clamped to 999"_s,
                                        PrintC + u".Num "_s + num + u" clamped to 999"_s}));
    }
}

// The order's files lose the first print while the run makes the goods images: the goods
// still counts as ordered (S = 8) but has no files, so it is neither exported nor counted.
TEST_F(VMShopExportAllTest, AGoodsWithoutFilesIsNeitherExportedNorCounted)
{
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00004"_s);
    ASSERT_NE(order, nullptr);
    OnReport = [order] {
        for (const auto& file : order->FilesAsIs().List()) file->Props().Delete(PrintA + u".Selected"_s);
    };
    ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);
    EXPECT_FALSE(QFileInfo::exists(PrintRoot(order, PrintA)));
    EXPECT_TRUE(Printed(order, PrintC));
    EXPECT_EQ(TotalsOf(PrintC, InfoPrint), QList<int>{VMPercent(3, 8)});
    EXPECT_TRUE(EARunLines(Log, M).contains(u"EGOA:Goods Loop -> PRA-B001"_s));
}

// A normal station without the order's folder, or whose marker cannot be made: the run
// completes, and the shop sees why nothing marks it (an exclamation line, the order-folder
// error text).
TEST_F(VMShopExportAllTest, ANormalStationWithoutTheOrderFolderStillCompletesAndSaysSo)
{
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00005"_s);
    ASSERT_NE(order, nullptr);
    Station->SetPath(F.Dir.File(u"elsewhere"_s) + u'/');
    SetShopDataLastError(QString());
    ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
    EXPECT_FALSE(QFileInfo::exists(order->RootDir() + u"completed.ini"_s));
    const QString line = u"EGOA:Make CompletedIni Failed(EGOA: KioskOrder Not Found): -> emulate success"_s;
    EXPECT_EQ(ShopDataLastError(), line);
    const auto exclaimed = [this](const QString& ALine) {
        for (const TVMLogEntry& e : Log.Entries())
            if (e.Message == ALine && e.Type == TVMLogType::ltExclamation) return true;
        return false;
    };
    EXPECT_TRUE(exclaimed(line));

    // The order folder is found, but a folder stands where the marker goes.
    Station->SetPath(F.Dir.Path() + u'/');
    TcmShopData* blocked = ThreeGoodsOrder(u"250506-VLT-01-00015"_s);
    ASSERT_NE(blocked, nullptr);
    ASSERT_TRUE(QDir().mkpath(blocked->RootDir() + u"completed.ini"_s));
    SetShopDataLastError(QString());
    ASSERT_EQ(M.ExportGoodsOfAll(blocked, Station, nullptr), TcmExportGoodsResult::egrSuccess);
    EXPECT_EQ(blocked->Status, TcmShopDataStatus::sdsComplete);
    EXPECT_EQ(ShopDataLastError(), u"EGOA: Make CompletedIni Failed"_s);
    EXPECT_TRUE(exclaimed(u"EGOA: Make CompletedIni Failed"_s));
}

// A forwarding station with its own goods list. AEnabled: its goods that it produces; the
// others of ACodes it holds disabled.
struct TEAForwarding
{
    TcmGoodsList Goods;
    TcmKioskManager Registry;
    TcmKioskData* Station = nullptr;

    TEAForwarding(VMOrderFixture& AF, const QStringList& ACodes, const QStringList& AEnabled)
        : Registry(AF.Dir.File(u"forwarding-settings"_s), AF.Dir.File(u"forwarding-props"_s))
    {
        Goods.SetMessageFunc([](const QString&) {});
        bool notAccept = false;
        for (const QString& code : ACodes) {
            Goods.Add(AF.Builder.Root() + u'/' + code + u"/goods.ini"_s, QString(), notAccept);
            if (TcmGoods* goods = Goods.FindGoods(code)) goods->Enabled = AEnabled.contains(code);
        }
        Registry.SetGoodsList(&Goods);
        Station = Registry.Add();
        Station->SetID(7);
        Station->SetPath(AF.Dir.File(u"station07"_s) + u'/');
        Station->ShopInfo().ShopName = u"Seven"_s;
    }
};

// Every ordered goods enabled at the forwarding station: nothing is exported here, S = 5,
// and the order goes to the station's forwarding folder. With one of two of its goods
// disabled, only the enabled one leaves the loop and the bar counts the others.
TEST_F(VMShopExportAllTest, ForwardedGoodsLeaveTheLoopAndTheCount)
{
    {
        TEAForwarding forwarding(F, {PrintA, DiscA, PrintC}, {PrintA, DiscA, PrintC});
        TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00006"_s);
        ASSERT_NE(order, nullptr);
        ASSERT_EQ(M.ExportGoodsOfAll(order, Station, forwarding.Station), TcmExportGoodsResult::egrSuccess);
        EXPECT_FALSE(QFileInfo::exists(PrintRoot(order, PrintA)));
        EXPECT_FALSE(QFileInfo::exists(PrintRoot(order, PrintC)));
        EXPECT_FALSE(QFileInfo::exists(DiscRoot(order)));
        const QStringList lines = EARunLines(Log, M);
        for (const QString& code : {PrintA, DiscA, PrintC})
            EXPECT_TRUE(lines.contains(u"EGOA:FOrwading -> "_s + code)) << code.toStdString();
        EXPECT_FALSE(lines.contains(u"EGOA:Goods Loop -> PRA-B001"_s));
        // The goods images are not made for forwarded goods; the bar still shows S = 5.
        for (const TEAReport& r : Reports)
            if (r.Info == InfoGoodsImages) {
                EXPECT_EQ(r.TotalPercent, VMPercent(1, 5));
            }
        EXPECT_TRUE(QFileInfo(forwarding.Station->KioskDatasDir() + u"/$FORWARDING/250506-VLT-01-00006/shopdata.ini"_s)
                        .isFile());
        EXPECT_EQ(order->GoodsProperties.GetString(PrintA + u".ForwardingID"_s, QString()), u"7"_s);
        EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
    }
    Reports.clear();
    Log.Clear();
    TEAForwarding forwarding(F, {PrintA, DiscA}, {PrintA});
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00007"_s);
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(M.ExportGoodsOfAll(order, Station, forwarding.Station), TcmExportGoodsResult::egrSuccess);
    EXPECT_FALSE(QFileInfo::exists(PrintRoot(order, PrintA)));
    EXPECT_TRUE(QFileInfo(DiscRoot(order) + u"00000.iso"_s).isFile());
    EXPECT_TRUE(Printed(order, PrintC));
    // S = 2 goods here + 5: the disc at step 2, the print after it at step 3.
    EXPECT_EQ(TotalsOf(PrintC, InfoPrint), QList<int>{VMPercent(3, 7)});
    for (const TEAReport& r : std::vector<TEAReport>(Reports.begin(), Reports.end() - 1))
        EXPECT_LE(r.TotalPercent, VMPercent(5, 7));
}

// A movie print: the run cuts the stills of the movie first, then prints them.
TEST_F(VMShopExportAllTest, AMoviePrintIsPrintedFromTheStillsOfTheRun)
{
    TcmGoods* moviePrint = F.Find(PrintB);
    moviePrint->GoodsSystemType = TcmGoodsSystemType::gstMoviePrint;
    moviePrint->AllowExportImages = true;
    moviePrint->ExportImagesSetting = {1000, 0, false, false};
    const QString code = u"250506-VLT-01-00008"_s;
    QDir().mkpath(M.RootDir() + code + u"/$FILE"_s);
    ASSERT_TRUE(VMRunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                        u"testsrc=duration=2:size=32x24:rate=5"_s, u"-c:v"_s, u"mpeg4"_s,
                                        M.RootDir() + code + u"/$FILE/m.mp4"_s}));
    TcmShopData* order = Order(code, u"[m.mp4]\nPRA-B002.Num=1\n"_s, {});
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess);
    EXPECT_TRUE(Printed(order, PrintB));
    EXPECT_FALSE(QDir(order->ImageExportDir() + u"PRA-B002_PRA-B002/101VELTM"_s).entryList(QDir::Files).isEmpty());
    const QStringList lines = EARunLines(Log, M);
    EXPECT_TRUE(lines.contains(u"EGOA ExportImagesFromAllMovie Complete"_s));
    const qsizetype at = lines.indexOf(u"EGOA:Goods Loop -> PRA-B002"_s);
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines.mid(at + 1, 2),
              (QStringList{u"EGOA ExportGoodsOfMoviePrint"_s, u"EGOA ExportGoodsOfMoviePrint Complete"_s}));
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
}

// A share goods that cannot be exported (this registry has no FTP station for its upload)
// ends the run: no later step, no completion.
TEST_F(VMShopExportAllTest, AShareGoodsThatFailsEndsTheRun)
{
    TcmGoods* share = F.Goods.Append();
    share->GoodsType = u"SHA"_s;
    share->GoodsId = u"S001"_s;
    share->Name = u"Share SHA-S001"_s;
    share->GoodsSystemType = TcmGoodsSystemType::gstShare;
    share->Enabled = true;
    TcmShopData* order = Order(u"250506-VLT-01-00009"_s, u"[a.jpg]\nPRA-B001.Num=1\nSHA-S001.Num=1\n"_s,
                               {u"a.jpg"_s}, TcmShopDataStatus::sdsExportedGoodsImages);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrFailed);
    EXPECT_TRUE(Printed(order, PrintA));
    const QStringList lines = EARunLines(Log, M);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{u"EGOA:Goods Loop -> SHA-S001"_s, u"EGOA ExportGoodsOfShare"_s, u"<end>"_s}));
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedGoodsImages);
    EXPECT_FALSE(QFileInfo::exists(order->RootDir() + u"completed.ini"_s));
}

// An exception of the goods images ends the run with its message before the earlier error
// text and no log line; one of a later step reaches the caller. Either way the caller's
// export event is its own again.
TEST_F(VMShopExportAllTest, ExceptionsOfTheGoodsImagesFailTheRunOthersReachTheCaller)
{
    QString throwAt;
    OnReport = [&] {
        if (Reports.back().Info == throwAt) throw EVMException(u"handler broke"_s, u"test"_s);
    };
    throwAt = InfoGoodsImages;
    TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-00040"_s);
    ASSERT_NE(order, nullptr);
    SetShopDataLastError(u"earlier"_s);
    EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrFailed);
    EXPECT_EQ(ShopDataLastError(), u"画像の事前書き出しに失敗しました -> handler broke & earlier"_s);
    for (const QString& message : Log.Messages()) EXPECT_FALSE(message.contains(u"画像の事前書き出し"_s));
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedMovieImages);

    throwAt = InfoPrint;
    Log.Clear();
    EXPECT_THROW(M.ExportGoodsOfAll(order, Station, nullptr), EVMException);
    EXPECT_EQ(EARunLines(Log, M).last(), u"<end>"_s);
    EXPECT_NE(order->Status, TcmShopDataStatus::sdsComplete);
    Reports.clear();
    OnReport = nullptr;
    bool cancel = false;
    M.DoExportGoodsProgress(order, nullptr, 5, u"own"_s, QString(), cancel);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Info, u"own"_s);
}

// --- Runs that must not complete the order ------------------------------------------------------

// A cancel answered at any report of the run (the last, after completion was recorded,
// aside) ends it with egrFailed; the order is never marked complete.
TEST_F(VMShopExportAllTest, ACancelAtAnyReportFailsTheRun)
{
    TcmShopData* probe = ThreeGoodsOrder(u"250506-VLT-01-00100"_s);
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(M.ExportGoodsOfAll(probe, Station, nullptr), TcmExportGoodsResult::egrSuccess);
    const int count = int(Reports.size());
    ASSERT_GT(count, 5);
    for (int k = 0; k + 1 < count; ++k) {
        SCOPED_TRACE(k);
        TcmShopData* order = ThreeGoodsOrder(u"250506-VLT-01-%1"_s.arg(200 + k, 5, 10, QLatin1Char('0')));
        ASSERT_NE(order, nullptr);
        Reports.clear();
        CancelAtReport = k;
        EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrFailed);
        EXPECT_NE(order->Status, TcmShopDataStatus::sdsComplete);
        EXPECT_FALSE(QFileInfo::exists(order->RootDir() + u"completed.ini"_s));
        EXPECT_NE(M.TotalPercent, 100);
        M.Cancel = false;
    }
}

// An order whose shopdata.ini no longer holds its file sections (garbage, emptied, gone) or
// whose $FILE is empty orders nothing that can be read: the run fails before it deletes or
// exports anything, with the order-folder error text set.
TEST_F(VMShopExportAllTest, AnOrderWhoseFileListCannotBeReadIsNotProduced)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TcmShopData*)> Break;
    };
    const TCase cases[] = {
        {"garbage",
         [](TcmShopData* AOrder) {
             VMOrderFixture::WriteBytes(AOrder->ShopDataIniFile(), QByteArray("\x01\xFF[\x00=\x7F]\r\n\x00", 10));
         }},
        {"truncated",
         [](TcmShopData* AOrder) { VMOrderFixture::WriteBytes(AOrder->ShopDataIniFile(), "[:Info]\r\nOrder"); }},
        {"removed", [](TcmShopData* AOrder) { QFile::remove(AOrder->ShopDataIniFile()); }},
        {"no files", [](TcmShopData* AOrder) { QDir(AOrder->FileDir()).removeRecursively(); }},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TcmShopData* order =
            ThreeGoodsOrder(u"250506-VLT-01-0003%1"_s.arg(n++), TcmShopDataStatus::sdsImported, true);
        ASSERT_NE(order, nullptr);
        F.WriteBytes(order->ImageDir() + u"kept.txt"_s, "x");
        c.Break(order);
        SetShopDataLastError(QString());
        EXPECT_EQ(M.ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrFailed);
        EXPECT_EQ(ShopDataLastError(), u"注文内容を読み込めませんでした -> "_s + order->ShopDataIniFile());
        EXPECT_EQ(order->Status, TcmShopDataStatus::sdsImported);
        EXPECT_TRUE(QFileInfo::exists(order->ImageDir() + u"kept.txt"_s));
        EXPECT_FALSE(QFileInfo::exists(order->RootDir() + u"completed.ini"_s));
        EXPECT_FALSE(QFileInfo::exists(PrintRoot(order, PrintA)));
        EXPECT_TRUE(Reports.empty());
    }
}

// --- Completion on the order server and the received-order mail -------------------------------

class VMShopExportAllFtpTest : public FtpPeerFixture, public TEAProduction
{
protected:
    void SetUp() override
    {
        FtpPeerFixture::SetUp();
        if (HasFatalFailure()) return;
        M.KM = &FManager;
        VMOrderFixture::WriteAnsi(FManager.RootDir() + u"MailBodyForReceived.txt"_s,
                                  u"subject:ご注文を承りました\n<%USER_NAME%>様\n<%GOODS_LIST%>"_s);
        VMOrderFixture::WriteAnsi(FManager.RootDir() + u"MailBodyOfGoodsForReceived.txt"_s,
                                  u"<%GOODS_NAME%> x<%GOODS_NUMBER%>\n"_s);
    }

    // A one-print order whose folder the server holds under ARoot.
    TcmShopData* ServerOrder(const QString& ACode, const QString& ARoot)
    {
        QDir().mkpath(Local(ARoot + u'/' + ACode));
        return Order(ACode, u"[a.jpg]\nPRA-B001.Num=1\n"_s, {u"a.jpg"_s});
    }

    QJsonArray Mails() const
    {
        return QJsonDocument::fromJson(ReadFile(FPeer.Root() + u"/script/mails.json"_s)).array();
    }
};

TEST_F(VMShopExportAllFtpTest, AnFtpStationsOrderIsMarkedOnTheServerAndMailed)
{
    struct TCase
    {
        const char* Name;
        bool AllowMail;
        QString Password;
        TcmExportGoodsResult Result;
        bool Marked, Mailed;
    };
    const TCase cases[] = {
        {"mail allowed", true, u"ftp-pw"_s, TcmExportGoodsResult::egrSuccess, true, true},
        {"mail not allowed", false, u"ftp-pw"_s, TcmExportGoodsResult::egrSendReceivedMailFailed, true, false},
        {"FTP login refused", true, u"wrong"_s, TcmExportGoodsResult::egrSuccess, false, true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString code = u"250506-VLT-99-0000%1"_s.arg(++n);
        TcmShopData* order = ServerOrder(code, FStation->FtpDatasRoot());
        ASSERT_NE(order, nullptr);
        FStation->SetAllowReceivedMail(c.AllowMail);
        FStation->SetUserPassword(c.Password);
        const int mailsBefore = int(Mails().size());
        SetShopDataLastError(QString());
        FLog.Clear();

        EXPECT_EQ(M.ExportGoodsOfAll(order, FStation, nullptr), c.Result);
        EXPECT_TRUE(Printed(order, PrintA));
        EXPECT_EQ(QFileInfo::exists(Local(FStation->FtpDatasRoot() + u'/' + code + u"/_completed"_s)), c.Marked);
        const QJsonArray mails = Mails();
        ASSERT_EQ(int(mails.size()), mailsBefore + (c.Mailed ? 1 : 0));
        if (c.Mailed) {
            const QJsonObject mail = mails.last().toObject();
            EXPECT_EQ(mail.value(u"mail"_s).toString(), u"taro@example.com"_s);
            EXPECT_EQ(mail.value(u"subject"_s).toString(), u"ご注文を承りました"_s);
        }
        const QStringList lines = EARunLines(FLog, M);
        EXPECT_TRUE(lines.contains(u"EGOA: Execute:SetCompleted"_s));
        if (c.Result == TcmExportGoodsResult::egrSendReceivedMailFailed) {
            EXPECT_EQ(lines.mid(lines.size() - 2),
                      (QStringList{u"ACT Execute:SendReceivedMail Failed:"_s, u"<end>"_s}));
            EXPECT_EQ(order->Status, TcmShopDataStatus::sdsExportedGoodsImages);
            EXPECT_NE(M.TotalPercent, 100);
        } else {
            EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
        }
        if (!c.Marked) {
            const QString line = u"EGOA:Make CompletedIni Failed(Make _Completed Failed): -> emulate success"_s;
            EXPECT_EQ(ShopDataLastError(), line);
            EXPECT_TRUE(lines.contains(line));
        } else {
            EXPECT_TRUE(ShopDataLastError().isEmpty());
        }
    }
}

// A share goods of an order of the FTP station: its package is made in the goods' share
// folder ("o [Share <code>] <name> (<code>)", its name cut to 60 bytes when asked) and
// uploaded to the station's share area before the order is completed.
TEST_F(VMShopExportAllFtpTest, AShareGoodsIsPackagedInItsShareFolderAndUploaded)
{
    const QString shareCode = u"SHA-S001"_s;
    bool notAccept = false;
    F.Goods.Add(F.Builder.WriteGoodsIni(shareCode, VMIniText::PrintGoods(shareCode)), QString(), notAccept);
    TcmGoods* share = F.Find(shareCode);
    ASSERT_TRUE(share && share->IsShareGoods());
    share->Name = u"Share "_s + QString(80, u'x');
    FStation->SetMaxSize(1000);
    FStation->SetSizeRate(80);
    const QString prefix = u"o [Share SHA-S001] "_s, tail = u" (SHA-S001)"_s;
    const bool trims[] = {false, true};
    int n = 0;
    for (const bool trim : trims) {
        SCOPED_TRACE(trim);
        const QString code = u"250506-VLT-99-0001%1"_s.arg(n++);
        QDir().mkpath(Local(FStation->FtpDatasRoot() + u'/' + code));
        // The goods images count as made: the share image is the one placed here.
        TcmShopData* order =
            Order(code, u"[:GoodsProperties]\nSHA-S001.ShareKey=1201990001\n[a.jpg]\nSHA-S001.Num=1\n"_s,
                  {u"a.jpg"_s}, TcmShopDataStatus::sdsExportedGoodsImages);
        ASSERT_NE(order, nullptr);
        order->OriginalID = 99;
        ASSERT_TRUE(QDir().mkpath(order->ImageDir() + shareCode));
        ASSERT_TRUE(QFile::copy(order->FileDir() + u"a.jpg"_s, order->ImageDir() + shareCode + u"/a.jpg"_s));
        M.TrimDPOFParentFolderName = trim;

        EXPECT_EQ(M.ExportGoodsOfAll(order, FStation, nullptr), TcmExportGoodsResult::egrSuccess)
            << ShopDataLastError().toStdString();
        QStringList folders = QDir(order->ExportDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        folders.removeIf([&](const QString& AName) { return !AName.startsWith(prefix); });
        ASSERT_EQ(folders.size(), 1) << folders.join(u'|').toStdString();
        const QString folder = folders.first();
        if (trim) {
            EXPECT_LE(folder.toUtf8().size(), 60);
            EXPECT_TRUE(folder.endsWith(tail));
        } else {
            EXPECT_EQ(folder, prefix + share->Name + tail);
        }
        EXPECT_TRUE(QFileInfo(order->ExportDir() + folder + u"/data.zip.001"_s).isFile());
        const QString uploaded = Local(FStation->FtpShareRoot() + u'/' + code + u'_' + shareCode + u'/');
        EXPECT_TRUE(QFileInfo(uploaded + u"data.zip.001"_s).isFile()) << uploaded.toStdString();
        EXPECT_TRUE(QFileInfo::exists(Local(FStation->FtpDatasRoot() + u'/' + code + u"/_completed"_s)));
        EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
    }
}

TEST_F(VMShopExportAllFtpTest, ARemoteStationsOrderIsMarkedInTheRemoteAreaWithoutAMail)
{
    const QString code = u"250506-A1B2C3-00001"_s;
    TcmShopData* order = ServerOrder(code, FRemote->FtpDatasRoot4R());
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(M.ExportGoodsOfAll(order, FRemote, nullptr), TcmExportGoodsResult::egrSuccess);
    EXPECT_TRUE(QFileInfo::exists(Local(FRemote->FtpDatasRoot4R() + u'/' + code + u"/_completed"_s)));
    EXPECT_TRUE(Mails().isEmpty());
    EXPECT_TRUE(EARunLines(FLog, M).contains(u"EGOA: Execute:SetCompleted4R"_s));
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
}

}  // namespace
