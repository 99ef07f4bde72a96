// The whole order from the customer to the shop: the ordering pipeline makes an order of a
// print, a CD and a share goods and uploads it to the loopback order server; the shop lists
// it, downloads it from the server's FTP area, imports it and produces it: the DPOF print
// folder, the CD image, the share package on the share area, the completion marker on the
// server and the received-order mail.

#include "QeOrderUploadTestSupport.h"

#include "VERarDateTime.h"
#include "VMAnsi.h"
#include "VMCatalog.h"
#include "VMConsoleIO.h"
#include "VMEncrypt.h"
#include "VMGoodsFolderBuilder.h"
#include "VMIniFile.h"
#include "VMKioskManager.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMProperties.h"
#include "VMShopDiscTestSupport.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

using namespace QePipelineTest;

namespace {

const QString WholePrint = u"PRA-P001"_s;
const QString WholeDisc = u"DIA-C001"_s;
const QString WholeShare = u"SHA-S001"_s;
const QString WholeOrderCode = u"250101-VLT-99-00042"_s;
const QString WholeMail = u"taro@example.com"_s;

// A photo-like JPEG (a gradient under noise, so that it does not shrink to nothing).
QByteArray WholeOrderPhoto(quint32 ASeed)
{
    QImage image(320, 240, QImage::Format_RGB32);
    QRandomGenerator generator(ASeed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(generator.bounded(48));
            image.setPixel(x, y, qRgb((x * 200 / 320 + noise) % 256, (y + int(ASeed) * 40 + noise) % 256, noise * 4));
        }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 92);
    return data;
}

// A tool run with an argument list; its standard output, or nothing when it does not exit with 0.
std::optional<QByteArray> WholeOrderTool(const QString& AProgram, const QStringList& AArguments)
{
    QProcess process;
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// A phone's photo: four coloured quadrants stored AWidth x AHeight, EXIF orientation
// AOrientation, the camera's make and date, 350 dpi in EXIF and a JFIF segment "1:1, no unit".
QByteArray WholeOrderPhonePhoto(const QString& AFolder, int AWidth, int AHeight, int AOrientation)
{
    const QString path = AFolder + u"/phone.jpg"_s;
    const int w = AWidth / 2, h = AHeight / 2;
    const auto rect = [](int l, int t, int r, int b) { return u"rectangle %1,%2 %3,%4"_s.arg(l).arg(t).arg(r).arg(b); };
    if (!WholeOrderTool(u"convert"_s, {u"-size"_s, u"%1x%2"_s.arg(AWidth).arg(AHeight), u"xc:white"_s, u"-fill"_s,
                                       u"red"_s, u"-draw"_s, rect(0, 0, w - 1, h - 1), u"-fill"_s, u"lime"_s, u"-draw"_s,
                                       rect(w, 0, AWidth - 1, h - 1), u"-fill"_s, u"blue"_s, u"-draw"_s,
                                       rect(0, h, w - 1, AHeight - 1), u"jpg:"_s + path}) ||
        !WholeOrderTool(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-n"_s,
                                        u"-Orientation=%1"_s.arg(AOrientation), u"-Make=PhoneCam"_s,
                                        u"-DateTimeOriginal=2024:05:06 07:08:09"_s, u"-EXIF:XResolution=350"_s,
                                        u"-EXIF:YResolution=350"_s, u"-EXIF:ResolutionUnit=2"_s,
                                        u"-JFIF:XResolution=1"_s, u"-JFIF:YResolution=1"_s, u"-JFIF:ResolutionUnit=0"_s,
                                        u"--"_s, path}))
        return {};
    return VMReadFile(path);
}

// A picture as a viewer shows it: ImageMagick's pixels turned by the EXIF orientation.
QImage WholeOrderShown(const QString& APath)
{
    const std::optional<QByteArray> ppm = WholeOrderTool(u"convert"_s, {u"jpg:"_s + APath, u"-auto-orient"_s, u"ppm:-"_s});
    return ppm ? QImage::fromData(*ppm, "PPM") : QImage();
}

// The tags of a picture by group ("IFD0:Make"), as exiftool reads them (numbers as numbers).
QJsonObject WholeOrderTags(const QString& APath)
{
    const std::optional<QByteArray> json = WholeOrderTool(u"exiftool"_s, {u"-j"_s, u"-n"_s, u"-G1"_s, u"--"_s, APath});
    return json ? QJsonDocument::fromJson(*json).array().first().toObject() : QJsonObject();
}

QString WholeOrderDate(TDateTime AValue)
{
    return VMDateTimeToQDateTime(AValue).toString(Qt::ISODate);
}

class VMShopWholeOrderTest : public TUploadFixture
{
protected:
    static void SetUpTestSuite() { StartPeer(); }
    static void TearDownTestSuite() { StopPeer(); }

    void SetUp() override
    {
        TUploadFixture::SetUp();
        if (HasFatalFailure()) return;
        // The customer's station is the shop's FTP station.
        Kernel->KD()->SetID(99);
        Goods->Status().Selected = false;
        OrderGoods(WholePrint, TcmGoodsSystemType::gstPrint, 3, 500)->AppointTheNumber = true;
        OrderGoods(WholeDisc, TcmGoodsSystemType::gstDisc, 1, 1500);
        OrderGoods(WholeShare, TcmGoodsSystemType::gstShare, 2, 300);
        TUserInformation user = Kernel->UserInformation();
        user.Mail = WholeMail;
        Kernel->SetUserInformation(user);

        FtpPort = Peer->FtpPort();
        ASSERT_GT(FtpPort, 0) << "the peer has no FTP side (python3-pyftpdlib missing?)";
        SetUpShop();
    }

    void TearDown() override
    {
        if (HasFailure())
            for (const TVMLogEntry& entry : Log.Entries())
                std::fprintf(stderr, "  log: %s|%s\n", qPrintable(entry.Section), qPrintable(entry.Message));
        Manager.reset();
        Registry.reset();
        TUploadFixture::TearDown();
    }

    TcmGoods* OrderGoods(const QString& ACode, TcmGoodsSystemType AType, int ANum, int APrice)
    {
        TcmGoods* goods = QeTestGoods::AddGoods(*Kernel->GoodsList(), ACode, AType);
        goods->PriceSetting.BasePrice = APrice;
        goods->Status().Selected = true;
        goods->Status().OrderNum = ANum;
        return goods;
    }

    // A photo of the customer's folder, registered and ordered for the goods of ANums (code: count).
    void AddPhoto(const QString& AName, quint32 ASeed, const QList<QPair<QString, int>>& ANums)
    {
        AddPhoto(AName, WholeOrderPhoto(ASeed), ANums);
    }
    void AddPhoto(const QString& AName, const QByteArray& APhoto, const QList<QPair<QString, int>>& ANums)
    {
        const QByteArray& photo = APhoto;
        WriteFile(Source + AName, photo);
        Photos[AName] = photo;
        TcaItem* item = Catalog.Items().Add(Source + AName, nullptr);
        item->SetCopyPath(SD()->FileDir() + u"%1.jpg"_s.arg(Catalog.Items().Count() - 1, 8, 10, QChar(u'0')));
        // The names that the folder's recognition gives its files.
        for (const QString& key : {u"Name"_s, u"Caption"_s, u"OriginalCaption"_s}) item->Props().SetString(key, AName);
        item->Props().SetString(u"GroupName"_s, u"src"_s);
        for (const auto& [code, num] : ANums) {
            item->Props().SetBoolean(code + u".Selected"_s, true);
            item->Props().SetInteger(code + u".Num"_s, num);
        }
    }

    // The shop: goods folders of the same three goods, the station registry with the FTP
    // station 99 on the peer, the order-folder manager with the ISO maker as burn handler.
    void SetUpShop()
    {
        const QString shop = Root.Path() + u"/shop/"_s;
        VMGoodsFolderBuilder builder(shop + u"Goods"_s);
        ShopGoods.SetMessageFunc([](const QString&) {});
        bool notAccept = false;
        // The customer gives the count of each print.
        ShopGoods.Add(builder.WriteGoodsIni(WholePrint, VMIniText::PrintGoods(WholePrint)
                                                            .Set(u"Goods"_s, u"Name"_s, u"L判プリント"_s)
                                                            .Set(u"Goods"_s, u"AppointTheNumber"_s, u"TRUE"_s)),
                      QString(), notAccept);
        ShopGoods.Add(builder.WriteGoodsIni(WholeDisc, VMIniText::DiscGoods(WholeDisc)
                                                           .Set(u"Goods"_s, u"Name"_s, u"写真CD"_s)
                                                           .Set(u"Disc"_s, u"Type"_s, u"dtCD"_s)
                                                           .Set(u"Disc"_s, u"MaxSize"_s, u"650000000"_s)),
                      QString(), notAccept);
        ShopGoods.Add(builder.WriteGoodsIni(WholeShare, VMIniText::PrintGoods(WholeShare).Set(u"Goods"_s, u"Name"_s,
                                                                                               u"写真共有"_s)),
                      QString(), notAccept);
        TcmGoods* print = ShopGoods.FindGoods(WholePrint);
        ASSERT_TRUE(print && ShopGoods.FindGoods(WholeDisc) && ShopGoods.FindGoods(WholeShare));
        ASSERT_TRUE(ShopGoods.FindGoods(WholeShare)->IsShareGoods());
        ASSERT_EQ(ShopGoods.FindGoods(WholeDisc)->DiscSetting.DiscType, TcmGoodsDiscType::dtCD);
        print->PrintSetting.DPM = 12;
        print->PrintSetting.BaseWidth = 120;
        print->PrintSetting.BaseHeight = 84;

        Registry = std::make_unique<TcmKioskManager>(shop + u"settings/"_s, shop + u"props/"_s);
        Registry->SetGoodsList(&ShopGoods);
        Registry->SetSleeper([](int) {});
        Station = Registry->Add();
        Station->SetKioskType(TcmKioskType::ktFTP);
        Station->SetID(99);
        Station->SetHostAddress(u"127.0.0.1:%1"_s.arg(FtpPort));
        Station->SetUserID(u"ftp-user"_s);
        Station->SetUserPassword(u"ftp-pw"_s);
        Station->SetFtpRoot(u"/"_s);
        Station->SetHttpURL(Peer->Url(u"/"_s));
        Station->SetScriptPassword(u"station-pw"_s);
        Station->SetPath(shop + u"station99/"_s);
        WriteFile(Registry->RootDir() + u"MailBodyForReceived.txt"_s,
                  VMAnsiEncode(u"subject:ご注文を受け付けました\r\n<%USER_NAME%>様\r\nご注文番号 <%ORDER_CODE%>\r\n"
                               "<%GOODS_LIST%>"_s));
        WriteFile(Registry->RootDir() + u"MailBodyOfGoodsForReceived.txt"_s,
                  VMAnsiEncode(u"<%GOODS_NAME%> x<%GOODS_NUMBER%>\r\n"_s));

        Media.ConsoleIO = &IO;
        Media.FFMPEGExe = QStandardPaths::findExecutable(u"ffmpeg"_s);
        Media.ExifToolExe = QStandardPaths::findExecutable(u"exiftool"_s);
        Media.BatchRetrySleeper = [](int) {};
        ShopCatalog.Media = &Media;
        Manager = std::make_unique<TcmShopDataManager>(shop + u"Datas/"_s, QString());
        Manager->SetGoodsList(&ShopGoods);
        Manager->SetMedia(&Media);
        Manager->Catalog = &ShopCatalog;
        Manager->KM = Registry.get();
        Manager->SetClock([] { return QDateTime(QDate(2025, 1, 2), QTime(9, 30)); });
        ASSERT_NO_FATAL_FAILURE(VMBurnWithMakeISO(*Manager));
    }

    // The customer's order through the pipeline, listed, downloaded and imported at the shop.
    void OrderedAndImported(TcmShopData*& AOrder)
    {
        AOrder = nullptr;
        ASSERT_TRUE(Peer->SetScenario(QJsonObject{{u"order_code"_s, WholeOrderCode}}));
        for (const char* step : {"SEC_PREPARE_ORDER", "SEC_GENERATE_WORK", "SEC_WORK_TO_SHOPDATA",
                                 "SEC_ASSIGN_NEW_UPLOAD", "SEC_COMPRESS_FOR_UPLOAD", "SEC_UPLOAD_ORDER",
                                 "SEC_UPLOAD_CHECK", "SEC_UPLOAD_FINALIZE"})
            ASSERT_EQ(RunStep(step, QString::fromLatin1(step)).dump(), COk) << step;
        TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
        ASSERT_TRUE(Registry->FTPGetOrderList(Station, open, completed, incomplete, canceled, true));
        ASSERT_EQ(open.size(), 1u);
        const QString folder = Manager->RootDir() + WholeOrderCode + u'/';
        ASSERT_TRUE(Registry->DownloadFromFTP(Station, WholeOrderCode, folder));
        AOrder = Manager->ImportFromOriginalFTPData(folder, open[0].Props.get());
        ASSERT_NE(AOrder, nullptr);
    }

    // The goods' export folder at the shop, as the production run names it.
    QString ExportFolder(TcmShopData* AOrder, const QString& AKind, const QString& ACode) const
    {
        return AOrder->ExportDir() + u"o ["_s + AKind + u' ' + ACode + u"] "_s + ShopGoods.FindGoods(ACode)->Name +
               u" ("_s + ACode + u")/"_s;
    }
    QString FtpArea() const { return Peer->Root() + u"/ftp/velto-mar/ordavine_99/"_s; }

    static QString Md5(const QString& AText)
    {
        return QString::fromLatin1(QCryptographicHash::hash(AText.toUtf8(), QCryptographicHash::Md5).toHex());
    }
    // The contents of the files of a CD image below AFolder (Joliet names), read with isoinfo.
    static QMap<QString, QByteArray> IsoFiles(const QString& AImage, const QString& AFolder)
    {
        QMap<QString, QByteArray> files;
        for (const QString& path : VMIsoJolietPaths(AImage)) {
            if (!path.startsWith(AFolder) || path.endsWith(u'/') || path.mid(AFolder.size()).contains(u'/')) continue;
            files[path.mid(AFolder.size())] = VMIsoInfo(AImage, {u"-J"_s, u"-x"_s, path});
        }
        return files;
    }

    VMLogCapture Log;
    int FtpPort = 0;
    QMap<QString, QByteArray> Photos;  // the customer's photos by name
    TcmGoodsList ShopGoods;
    TVMConsoleIO IO;
    TVMMedia Media;
    TVMCatalog ShopCatalog;
    std::unique_ptr<TcmKioskManager> Registry;
    TcmKioskData* Station = nullptr;
    std::unique_ptr<TcmShopDataManager> Manager;
};

TEST_F(VMShopWholeOrderTest, OrderedUploadedListedDownloadedImportedAndProduced)
{
    // --- The customer: three photos, two printed (2 + 1), all on the CD, two shared.
    AddPhoto(u"IMG_0001.JPG"_s, 1, {{WholePrint, 2}, {WholeDisc, 1}, {WholeShare, 1}});
    AddPhoto(u"IMG_0002.JPG"_s, 2, {{WholePrint, 1}, {WholeDisc, 1}});
    AddPhoto(u"IMG_0003.JPG"_s, 3, {{WholeDisc, 1}, {WholeShare, 1}});
    ASSERT_TRUE(Peer->SetScenario(QJsonObject{{u"order_code"_s, WholeOrderCode}}));
    for (const char* step : {"SEC_PREPARE_ORDER", "SEC_GENERATE_WORK", "SEC_WORK_TO_SHOPDATA", "SEC_ASSIGN_NEW_UPLOAD",
                             "SEC_COMPRESS_FOR_UPLOAD", "SEC_UPLOAD_ORDER", "SEC_UPLOAD_CHECK", "SEC_UPLOAD_FINALIZE"})
        ASSERT_EQ(RunStep(step, QString::fromLatin1(step)).dump(), COk) << step;
    // The pipeline's own record of the order: its share key and the volumes it sent.
    TVMIniFile history(History() + u"shopdata.ini"_s);
    const QString shareKey = history.ReadString(u":GoodsProperties"_s, WholeShare + u".ShareKey"_s, QString());
    ASSERT_FALSE(shareKey.isEmpty());
    const QString script = u"/velto-mar/ordavine_99/main.php"_s;
    const QStringList sent = VMOrderUpload::Uploaded(Peer->Requests(script));
    ASSERT_GE(sent.filter(u"file.zip."_s).size(), 2) << sent.join(u' ').toStdString();
    const qsizetype ordering = Peer->Requests(script).size();

    // --- The shop: the order list (mode 10) with the head data from the enciphered
    // shopdata.ini on the FTP server.
    TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
    ASSERT_TRUE(Registry->FTPGetOrderList(Station, open, completed, incomplete, canceled, true));
    const QStringList listing = VMOrderUpload::Modes(Peer->Requests(script).mid(ordering));
    EXPECT_TRUE(listing.contains(u"10"_s)) << listing.join(u' ').toStdString();
    ASSERT_EQ(open.size(), 1u);
    const TcmKioskFTPOrderData& head = open[0];
    EXPECT_EQ(head.OrderCode, WholeOrderCode);
    EXPECT_EQ(WholeOrderDate(head.Date), u"2025-01-01T10:00:00"_s) << "the ordering kernel's clock";
    EXPECT_EQ(head.UserName, u"山田 太郎"_s);
    EXPECT_EQ(head.UserMail, WholeMail);
    EXPECT_EQ(head.TotalDiscNum, 1);
    EXPECT_EQ(head.TotalPrintNum, 3);
    EXPECT_EQ(head.Props->GetString(WholeShare + u".ShareKey"_s, QString()), shareKey);

    // Download and import in place: the pipeline's volumes unpacked into $FILE.
    const QString folder = Manager->RootDir() + WholeOrderCode + u'/';
    ASSERT_TRUE(Registry->DownloadFromFTP(Station, WholeOrderCode, folder));
    QStringList sentSorted = sent;
    sentSorted.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), sentSorted) << "the download is what was uploaded";
    TcmShopData* order = Manager->ImportFromOriginalFTPData(folder, head.Props.get());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsImported);
    EXPECT_EQ(order->OrderCode, WholeOrderCode);
    EXPECT_EQ(WholeOrderDate(order->Date), u"2025-01-01T10:00:00"_s);
    EXPECT_TRUE(QDir(folder).entryList({u"file.zip.*"_s}, QDir::Files).isEmpty());
    QMap<QString, QByteArray> imported;
    for (const QString& name : QDir(order->FileDir()).entryList(QDir::Files, QDir::Name))
        imported[name] = VMReadFile(order->FileDir() + name);
    ASSERT_EQ(imported.keys(), (QStringList{u"00000000.jpg"_s, u"00000001.jpg"_s, u"00000002.jpg"_s}));
    EXPECT_EQ(imported.values(), Photos.values());

    // --- The production run.
    const QString completedMarker = FtpArea() + u"datas/"_s + WholeOrderCode + u"/_completed"_s;
    ASSERT_TRUE(QFileInfo(completedMarker).dir().exists()) << "the order's folder on the FTP tree";
    ASSERT_FALSE(QFileInfo::exists(completedMarker));
    const TcmExportGoodsResult result = Manager->ExportGoodsOfAll(order, Station, nullptr);
    ASSERT_EQ(result, TcmExportGoodsResult::egrSuccess) << ShopDataLastError().toStdString();
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);
    EXPECT_EQ(Manager->TotalPercent, 100);
    EXPECT_EQ(WholeOrderDate(order->CompleteDate), u"2025-01-02T09:30:00"_s) << "the shop's clock";
    {
        TVMIniFile saved(order->ShopDataIniFile());
        EXPECT_EQ(saved.ReadString(u":Info"_s, u"Status"_s, QString()), u"sdsComplete"_s);
    }

    // Prints: one DPOF job per printed photo, named after the customer's file, with its count,
    // each naming a print that exists.
    const QString dpofRoot = ExportFolder(order, u"Print"_s, WholePrint);
    const QString dpof = QString::fromLatin1(VMReadFile(dpofRoot + u"MISC/AUTPRINT.MRK"_s));
    ASSERT_FALSE(dpof.isEmpty()) << VMDiscFileTree(order->ExportDir()).join(u'\n').toStdString();
    const QRegularExpression job(u"PRT QTY = (\\d+)\\s+IMG FMT = \\S+\\s+<IMG SRC = \"([^\"]+)\">"_s);
    QMap<QString, int> quantities;
    for (auto it = job.globalMatch(dpof); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString print = QDir::cleanPath(dpofRoot + u"MISC/"_s + match.captured(2));
        quantities[QFileInfo(print).fileName()] = match.captured(1).toInt();
        EXPECT_FALSE(QImage(print).isNull()) << print.toStdString();
    }
    EXPECT_EQ(quantities, (QMap<QString, int>{{u"IMG_0001.jpg"_s, 2}, {u"IMG_0002.jpg"_s, 1}})) << dpof.toStdString();

    // The CD: one image whose photo folder holds the three photos as the customer sent them,
    // under their names.
    const QString discRoot = ExportFolder(order, u"Disc"_s, WholeDisc);
    const QString image = discRoot + u"00000.iso"_s;
    ASSERT_GT(QFileInfo(image).size(), 0) << VMDiscFileTree(discRoot).join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(discRoot + u"00001.iso"_s));
    const QMap<QString, QByteArray> onDisc = IsoFiles(image, u"/VELTOMAR/DCIM/101VELTM/"_s);
    EXPECT_EQ(onDisc.keys(), Photos.keys());
    EXPECT_TRUE(onDisc == Photos) << "the photos on the CD differ from the customer's";

    // The share package: volumes with the program key holding the two shared photos and
    // sharedata.ini, the markers, and the same files on the server's share area.
    const QString shareRoot = ExportFolder(order, u"Share"_s, WholeShare);
    const QStringList volumes = QDir(shareRoot).entryList({u"data.zip.*"_s}, QDir::Files, QDir::Name);
    ASSERT_FALSE(volumes.isEmpty()) << VMDiscFileTree(order->ExportDir()).join(u'\n').toStdString();
    EXPECT_EQ(volumes.first(), u"data.zip.001"_s);
    EXPECT_EQ(VMReadFile(shareRoot + u"_sharefilenum"_s), QByteArray::number(volumes.size()) + "\r\n");
    EXPECT_EQ(VMReadFile(shareRoot + u"_sharekey"_s), Md5(shareKey).toLatin1() + "\r\n");
    qint64 packaged = 0;
    for (const QString& name : VMDiscFileTree(shareRoot))
        if (name != u"_allocsize"_s) packaged += QFileInfo(shareRoot + name).size();
    EXPECT_EQ(VMReadFile(shareRoot + u"_allocsize"_s), QByteArray::number(packaged) + "\r\n");
    QStringList volumePaths;
    for (const QString& name : volumes) volumePaths << shareRoot + name;
    QTemporaryDir unpacked;
    ASSERT_EQ(UnzipVolumes(volumePaths, CProgramKey, unpacked.path()), 0);
    EXPECT_EQ(VMDiscFileTree(unpacked.path()),
              (QStringList{u"00000000.jpg"_s, u"00000002.jpg"_s, u"sharedata.ini"_s}));
    TVMIniFile shareData(unpacked.path() + u"/sharedata.ini"_s);
    EXPECT_EQ(shareData.ReadString(u":Info"_s, u"ShareOrderCode"_s, QString()), WholeOrderCode);
    EXPECT_EQ(shareData.ReadString(u":Info"_s, u"ShareGoodsCode"_s, QString()), WholeShare);
    EXPECT_EQ(shareData.ReadString(u"00000000.jpg"_s, u"Name"_s, QString()), u"IMG_0001.JPG"_s);
    EXPECT_EQ(shareData.ReadString(u"00000002.jpg"_s, u"Name"_s, QString()), u"IMG_0003.JPG"_s);
    const QString shared = FtpArea() + u"share/"_s + WholeOrderCode + u'_' + WholeShare + u'/';
    EXPECT_EQ(VMDiscFileTree(shared), VMDiscFileTree(shareRoot));
    for (const QString& name : VMDiscFileTree(shareRoot))
        EXPECT_EQ(VMReadFile(shared + name), VMReadFile(shareRoot + name)) << name.toStdString();

    // Whoever has the customer's share key fetches the shared photos on another station.
    {
        TcmShopDataManager fetcher(Root.Path() + u"/fetch/Datas/"_s, QString());
        fetcher.SetGoodsList(&ShopGoods);
        const QString fetched = Root.Path() + u"/fetch/share/"_s;
        bool notFound = true;
        ASSERT_TRUE(Registry->DownloadShareData(Station, shareKey, Root.Path() + u"/fetch/work/"_s, fetched, notFound));
        EXPECT_FALSE(notFound);
        TcmShopData* share = fetcher.ShareToShopData(fetched);
        ASSERT_NE(share, nullptr);
        EXPECT_EQ(share->ShareOrderCode, WholeOrderCode);
        EXPECT_EQ(share->ShareGoodsCode, WholeShare);
        QStringList names;
        for (int i = 0; i < share->FilesAsIs().Count(); ++i) {
            const TVMFileEx* file = share->FilesAsIs().Items(i);
            names << file->Name() + u'=' + file->Props().GetString(u"Name"_s, QString());
            EXPECT_EQ(file->Size(), Photos.value(file->Props().GetString(u"Name"_s, QString())).size());
            QBuffer plain;
            ASSERT_TRUE(VMDecryptFile(file->Path(), plain, CProgramKey)) << file->Path().toStdString();
            EXPECT_FALSE(QImage::fromData(plain.data()).isNull()) << file->Path().toStdString();
        }
        names.sort();
        EXPECT_EQ(names, (QStringList{u"00000000.jpg=IMG_0001.JPG"_s, u"00000002.jpg=IMG_0003.JPG"_s}));
    }

    // Completion on the server and the mail to the customer through the station script.
    EXPECT_TRUE(QFileInfo(completedMarker).isFile());
    QFile mailsFile(Peer->Root() + u"/script/mails.json"_s);
    ASSERT_TRUE(mailsFile.open(QIODevice::ReadOnly));
    const QJsonArray mails = QJsonDocument::fromJson(mailsFile.readAll()).array();
    ASSERT_EQ(mails.size(), 1);
    const QJsonObject mail = mails[0].toObject();
    EXPECT_EQ(mail.value(u"station"_s).toString(), u"99"_s);
    EXPECT_EQ(mail.value(u"mail"_s).toString(), WholeMail);
    EXPECT_EQ(mail.value(u"subject"_s).toString(), u"ご注文を受け付けました"_s);
    EXPECT_EQ(mail.value(u"body"_s).toString(), u"山田 太郎様{%RETURN%}ご注文番号 "_s + WholeOrderCode +
                                                    u"{%RETURN%}L判プリント x3{%RETURN%}写真CD x1{%RETURN%}"
                                                    "写真共有 x2{%RETURN%}{%RETURN%}"_s);
}

// The customer's folder holds three photos and three damaged ones: one with 4 KiB zeroed at
// 40 % of its length (a card's bad sector), the first half of one with the end marker
// appended (as recovery tools leave it), and the first half of one (its scan cut, as when a
// card is pulled while the camera writes). The import's check decodes none of them and takes
// all six; the first decode of each (a thumbnail load) reads the damaged ones as libjpeg reads
// them, the damaged band included, and marks only the cut one broken, so that the cart (every
// photo that is not broken) and the order never hold it. The shop produces the whole order: a
// print of each photo, as a viewer shows the photo, and the five photos on the CD.
TEST_F(VMShopWholeOrderTest, DamagedPhotosArePrintedAsReadOrLeftOutAndTheOrderIsProducedWhole)
{
    Catalog.Media = &Media;
    const auto detach = qScopeGuard([this] { Catalog.Media = nullptr; });
    for (quint32 i = 1; i <= 3; ++i) AddPhoto(u"IMG_%1.JPG"_s.arg(i, 4, 10, QChar(u'0')), i, {});
    QByteArray zeroed = WholeOrderPhoto(4);
    zeroed.replace(zeroed.size() * 2 / 5, 4096, QByteArray(4096, '\0'));
    AddPhoto(u"IMG_0004.JPG"_s, zeroed, {});
    const QByteArray half = WholeOrderPhoto(5);
    AddPhoto(u"IMG_0005.JPG"_s, half.left(half.size() / 2) + "\xFF\xD9", {});
    const QByteArray cut = WholeOrderPhoto(6);
    AddPhoto(u"IMG_0006.JPG"_s, cut.left(cut.size() / 2), {});
    QMap<QString, QByteArray> readable = Photos;
    readable.remove(u"IMG_0006.JPG"_s);
    // The import's check of each file, their first decode, then the cart's "every photo" for
    // the three goods.
    int inCart = 0;
    for (TcaItem* item : Catalog.Items().Snapshot()) {
        SCOPED_TRACE(item->Caption().toStdString());
        Kernel->CheckItem(item);
        EXPECT_FALSE(item->IsBroken()) << "the import's check decodes nothing";
        EXPECT_EQ(item->LoadThumbnail(0), readable.contains(item->Caption()));
        EXPECT_EQ(item->IsBroken(), !readable.contains(item->Caption()));
        if (item->IsBroken()) continue;
        ++inCart;
        for (const QString& code : {WholePrint, WholeDisc, WholeShare}) {
            item->Props().SetBoolean(code + u".Selected"_s, true);
            item->Props().SetInteger(code + u".Num"_s, 1);
        }
    }
    ASSERT_EQ(inCart, 5);
    Kernel->GoodsList()->FindGoods(WholePrint)->Status().OrderNum = inCart;
    Kernel->GoodsList()->FindGoods(WholeShare)->Status().OrderNum = inCart;

    TcmShopData* order = nullptr;
    ASSERT_NO_FATAL_FAILURE(OrderedAndImported(order));
    QMap<QString, QByteArray> imported;
    for (const QString& name : QDir(order->FileDir()).entryList(QDir::Files, QDir::Name))
        imported[name] = VMReadFile(order->FileDir() + name);
    EXPECT_EQ(imported.keys(), (QStringList{u"00000000.jpg"_s, u"00000001.jpg"_s, u"00000002.jpg"_s,
                                            u"00000003.jpg"_s, u"00000004.jpg"_s}));
    EXPECT_EQ(imported.values(), readable.values());
    ASSERT_EQ(Manager->ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess)
        << ShopDataLastError().toStdString();
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsComplete);

    // A print of each photo, each the photo as a viewer (libjpeg) shows it, damage included,
    // and the five photos on the CD.
    const QString dpofRoot = ExportFolder(order, u"Print"_s, WholePrint);
    TVMIniFile files(dpofRoot + u"files.ini"_s);
    ASSERT_EQ(files.ReadInteger(u":Info"_s, u"FileNum"_s, 0), 5);
    QStringList printed;
    for (int n = 1; n <= 5; ++n) {
        const QString section = u"File%1"_s.arg(n);
        const QString name = files.ReadString(section, u"Name"_s, QString());
        printed << name;
        SCOPED_TRACE(name.toStdString());
        QString relative = files.ReadString(section, u"RelativePath"_s, QString());
        const QString print = QDir::cleanPath(dpofRoot + u"MISC/"_s + relative.replace(u'\\', u'/'));
        const QImage image = WholeOrderShown(print);
        const QImage shown = WholeOrderShown(Source + name);
        ASSERT_FALSE(image.isNull()) << print.toStdString();
        ASSERT_FALSE(shown.isNull());
        const QImage want = shown.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        qint64 difference = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb a = image.pixel(x, y), b = want.pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        EXPECT_LE(difference / (3 * qint64(image.width()) * image.height()), 12) << "mean difference per channel";
    }
    printed.sort();
    EXPECT_EQ(printed, readable.keys());
    const QString discRoot = ExportFolder(order, u"Disc"_s, WholeDisc);
    const QMap<QString, QByteArray> onDisc = IsoFiles(discRoot + u"00000.iso"_s, u"/VELTOMAR/DCIM/101VELTM/"_s);
    EXPECT_TRUE(onDisc == readable) << QStringList(onDisc.keys()).join(u' ').toStdString();
}

// Photos as phones store them: turned by their EXIF orientation (1, 3, 6, 8), with a JFIF
// segment "1:1, no unit" beside 350 dpi in EXIF, one of them under a name with a TAB. Every
// print stands as the photo stands in a viewer, keeps the camera's make, date and resolution,
// has the goods' resolution turned to the photo, and a name a minilab's share takes.
TEST_F(VMShopWholeOrderTest, PhonePhotosArePrintedUprightWithTheirTags)
{
    struct TPhoto
    {
        QString Name;
        int Orientation;
        QSize Print;  // as shown
    };
    const QList<TPhoto> photos = {
        {u"IMG_1.JPG"_s, 1, {112, 84}}, {u"IMG_3.JPG"_s, 3, {112, 84}}, {u"IMG_6.JPG"_s, 6, {84, 112}},
        {u"IMG_8.JPG"_s, 8, {84, 112}}, {u"a\tb.jpg"_s, 6, {84, 112}},
    };
    QMap<QString, QImage> shown;  // each photo as a viewer shows it, by name
    for (const TPhoto& photo : photos) {
        const QByteArray bytes = WholeOrderPhonePhoto(Root.Path(), 400, 300, photo.Orientation);
        ASSERT_FALSE(bytes.isEmpty()) << "convert and exiftool make the photo";
        AddPhoto(photo.Name, bytes, {{WholePrint, 1}, {WholeDisc, 1}, {WholeShare, 1}});
        shown[photo.Name] = WholeOrderShown(Source + photo.Name);
        ASSERT_FALSE(shown[photo.Name].isNull());
    }
    Kernel->GoodsList()->FindGoods(WholePrint)->Status().OrderNum = int(photos.size());
    Kernel->GoodsList()->FindGoods(WholeShare)->Status().OrderNum = int(photos.size());
    TcmShopData* order = nullptr;
    ASSERT_NO_FATAL_FAILURE(OrderedAndImported(order));
    ASSERT_EQ(Manager->ExportGoodsOfAll(order, Station, nullptr), TcmExportGoodsResult::egrSuccess)
        << ShopDataLastError().toStdString();

    // The prints by the photos' names, from files.ini beside the DPOF file.
    const QString dpofRoot = ExportFolder(order, u"Print"_s, WholePrint);
    TVMIniFile files(dpofRoot + u"files.ini"_s);
    ASSERT_EQ(files.ReadInteger(u":Info"_s, u"FileNum"_s, 0), photos.size());
    QMap<QString, QString> prints;
    for (int n = 1; n <= photos.size(); ++n) {
        const QString section = u"File%1"_s.arg(n);
        QString relative = files.ReadString(section, u"RelativePath"_s, QString());
        prints[files.ReadString(section, u"Name"_s, QString())] =
            QDir::cleanPath(dpofRoot + u"MISC/"_s + relative.replace(u'\\', u'/'));
    }
    for (const TPhoto& photo : photos) {
        SCOPED_TRACE(photo.Name.toStdString());
        const QString print = prints.value(photo.Name);
        ASSERT_FALSE(print.isEmpty()) << prints.keys().join(u'|').toStdString();
        const QImage image = WholeOrderShown(print);
        // Within a pixel: the decoder's scaled decode may round a side down.
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(std::abs(image.width() - photo.Print.width()), 1) << image.width() << 'x' << image.height();
        EXPECT_LE(std::abs(image.height() - photo.Print.height()), 1) << image.width() << 'x' << image.height();
        const QImage& original = shown[photo.Name];
        for (const auto& [x, y] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 3}, std::pair{3, 3}}) {
            const QRgb want = original.pixel(original.width() * x / 4, original.height() * y / 4);
            const QRgb got = image.pixel(image.width() * x / 4, image.height() * y / 4);
            EXPECT_LE(std::abs(qRed(want) - qRed(got)) + std::abs(qGreen(want) - qGreen(got)) +
                          std::abs(qBlue(want) - qBlue(got)),
                      90)
                << "quadrant " << x << ',' << y;
        }
        const QJsonObject tags = WholeOrderTags(print);
        EXPECT_LE(tags.value(u"IFD0:Orientation"_s).toInt(1), 1);
        EXPECT_EQ(tags.value(u"IFD0:Make"_s).toString(), u"PhoneCam"_s);
        EXPECT_EQ(tags.value(u"ExifIFD:DateTimeOriginal"_s).toString(), u"2024:05:06 07:08:09"_s);
        EXPECT_EQ(tags.value(u"IFD0:XResolution"_s).toInt(), 350);
        EXPECT_EQ(tags.value(u"IFD0:ResolutionUnit"_s).toInt(), 2);
        const QString name = QFileInfo(print).fileName();
        EXPECT_FALSE(std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20; }));
    }

    // The DPOF file reads as CP932 and names no print with a control character.
    const std::optional<QByteArray> dpof =
        WholeOrderTool(u"iconv"_s, {u"-f"_s, u"CP932"_s, u"-t"_s, u"UTF-8"_s, dpofRoot + u"MISC/AUTPRINT.MRK"_s});
    ASSERT_TRUE(dpof.has_value());
    const QRegularExpression source(u"<IMG SRC = \"([^\"]*)\">"_s);
    int jobs = 0;
    for (auto it = source.globalMatch(QString::fromUtf8(*dpof)); it.hasNext(); ++jobs) {
        const QString path = it.next().captured(1);
        EXPECT_FALSE(std::any_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x20; }))
            << path.toStdString();
    }
    EXPECT_EQ(jobs, photos.size());
}

}  // namespace
