// Disc folders of an order: folder and image names per medium, disc-image records, the disc
// JSON, the background music of the movie, failures and bad input.

#include "VMShop.h"

#include "VMCatalog.h"
#include "VMDVDAuthor.h"
#include "VMGoods.h"
#include "VMLogCapture.h"
#include "VMFakeTool.h"
#include "VMMedia.h"
#include "VMOrderTestSupport.h"
#include "VMShopDiscTestSupport.h"
#include "VMShopDisc.h"
#include "VMTestUtil.h"
#include "VMtsMuxeR.h"

#include "VERarDateTime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString DiscFoldersOrderName = u"250301-A1B-01-00001"_s;

struct TBurnCall
{
    QString DataDir, VideoTSDir, AudioTSDir, ImageFile, Label;
    qint32 No = 0, Max = 0;
};

class VMShopDiscFoldersTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmShopDataManager& M = *F.Manager;
    TVMMedia MediaObject;
    TVMCatalog Catalog;
    TcmShopData* Order = nullptr;
    TcmGoods* Disc = nullptr;
    TcmGoods* Parent = nullptr;
    QString ExportPath;
    QList<TBurnCall> Burns;
    // What the burn handler writes as image; nothing when empty.
    QByteArray ImageBytes = "CD001";

    void SetUp() override
    {
        M.SetMedia(&MediaObject);
        M.Catalog = &Catalog;
        Order = M.Add();
        Order->SetRootDir(F.Root() + DiscFoldersOrderName + u'/');
        Order->OrderCode = DiscFoldersOrderName;
        QDir().mkpath(Order->FileDir());
        Disc = F.Find(DiscA);
        Parent = F.Find(PrintA);
        Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;
        ExportPath = Order->ExportDir() + u"o [Disc]/"_s;
        QDir().mkpath(ExportPath);
        M.OnBurnDisc = [this](TcmShopData*, TcmGoods*, const QString& ADataDir, const QString& AVideoTSDir,
                              const QString& AAudioTSDir, const QString& AImageFile, const QString& ALabel,
                              qint32 ANo, qint32 AMax) {
            Burns.append({ADataDir, AVideoTSDir, AAudioTSDir, AImageFile, ALabel, ANo, AMax});
            if (!ImageBytes.isNull()) F.WriteBytes(AImageFile, ImageBytes);
        };
    }

    // No burns, no disc images, no disc or export folder left from a case before; then ACount CD media.
    void StartAgainWithMedia(int ACount)
    {
        Burns.clear();
        Order->DiscImages().Clear();
        QDir(Order->DiscDir()).removeRecursively();
        QDir(ExportPath).removeRecursively();
        QDir().mkpath(ExportPath);
        MakeMedia(ACount);
    }

    // ACount media of AType, each with one picture of the order selected for the disc goods.
    void MakeMedia(int ACount, TcmGoodsDiscType AType = TcmGoodsDiscType::dtCD)
    {
        TcmShopDataDiscs& discs = Order->Discs();
        discs.Clear();
        discs.DiscType = AType;
        discs.DVDVideoMaterialDir = Order->ImageDir() + DiscA + u'/';
        for (int i = 0; i < ACount; ++i) {
            TcmShopDataDisc* disc = discs.Add(0, 0);
            disc->DiscLabel = u"CD-250301-00-00001-%1%2"_s.arg(i + 1, 2, 10, QChar(u'0')).arg(ACount, 2, 10, QChar(u'0'));
            const QString path = Order->FileDir() + u"p%1.jpg"_s.arg(i);
            F.WriteBytes(path, "jpeg");
            TVMFileEx* file = disc->Items.Add();
            file->SetPath(path);
            file->SetSize(4);
            file->Props().SetString(u"Name"_s, file->Name());
            file->Props().SetBoolean(DiscA + u".Selected"_s, true);
        }
    }

    bool Save() { return M.SaveDiscs(Order, Disc, Parent, ExportPath); }
    QString DiscFolder(const QString& AKind, int AIndex) const
    {
        return Order->DiscDir() + u"%1_%2_%3_%4/"_s.arg(PrintA, DiscA, AKind).arg(AIndex, 5, 10, QChar(u'0'));
    }
    static bool Has(const QStringList& ALines, const QString& ALine) { return ALines.contains(ALine); }
};

// Two CD media: folders _CD_00000 and _CD_00001, images 00000.iso and 00001.iso in the export
// folder, while the handler, the records, the JSON and the log count from 1.
TEST_F(VMShopDiscFoldersTest, CdMediaFoldersImagesRecordsAndLogs)
{
    MakeMedia(2);
    VMLogCapture log;
    ASSERT_TRUE(Save());

    ASSERT_EQ(Burns.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const TBurnCall& burn = Burns.at(i);
        EXPECT_EQ(burn.DataDir, DiscFolder(u"CD"_s, i));
        EXPECT_EQ(burn.ImageFile, ExportPath + u"%1.iso"_s.arg(i, 5, 10, QChar(u'0')));
        EXPECT_TRUE(burn.VideoTSDir.isEmpty());
        EXPECT_TRUE(burn.AudioTSDir.isEmpty());
        EXPECT_EQ(burn.Label, Order->Discs().Items(i)->DiscLabel);
        EXPECT_EQ(burn.No, i + 1);
        EXPECT_EQ(burn.Max, 2);

        const nlohmann::ordered_json json = nlohmann::ordered_json::parse(
            F.ReadBytes(DiscFolder(u"CD"_s, i) + u"VELTOMAR/veltomar.json"_s).toStdString());
        EXPECT_EQ(json["disc_no"], i + 1);
        EXPECT_EQ(json["disc_no_max"], 2);
    }
    ASSERT_EQ(Order->DiscImages().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TcmShopDataDiscImage* image = Order->DiscImages().Items(i);
        EXPECT_EQ(image->DiscType, TcmGoodsDiscType::dtCD);
        EXPECT_EQ(image->Goods, Disc);
        EXPECT_EQ(image->ParentGoods, Parent);
        EXPECT_EQ(image->DiscLabel, Order->Discs().Items(i)->DiscLabel);
        EXPECT_EQ(image->ImageFile, Burns.at(i).ImageFile);
        EXPECT_EQ(image->ImageFileRel, Burns.at(i).ImageFile);
        EXPECT_EQ(image->OriginalDir, DiscFolder(u"CD"_s, i));
        EXPECT_EQ(image->DiscNo, i + 1);
        EXPECT_EQ(image->MaxDiscNo, 2);
    }

    const QStringList lines = log.Messages();
    for (const QString& line : {u"SaveDiscs:DIA-D001"_s, u"SD DISC(1/2):処理開始"_s, u"SD DISC(1/2):CDタイプ"_s,
                                u"SD DISC(1/2):ディスク情報追加"_s, u"SD DISC(1/2):作業データ削除 -> False"_s,
                                u"SD DISC(2/2):処理開始"_s, u"SD DISC(2/2):ディスク情報追加"_s,
                                u"SaveDiscs:True"_s})
        EXPECT_TRUE(Has(lines, line)) << line.toStdString();
    EXPECT_LT(lines.indexOf(u"SD DISC(1/2):ディスク情報追加"_s), lines.indexOf(u"SD DISC(2/2):処理開始"_s));
}

// The ISO maker as burn handler writes the CD image of the disc folder with its label.
TEST_F(VMShopDiscFoldersTest, IsoMakerAsBurnHandlerWritesTheCdImage)
{
    ASSERT_NO_FATAL_FAILURE(VMBurnWithMakeISO(M));
    MakeMedia(1);
    ASSERT_TRUE(Save());
    const QString image = ExportPath + u"00000.iso"_s;
    ASSERT_GT(QFileInfo(image).size(), 0);
    ASSERT_EQ(Order->DiscImages().Count(), 1);
    EXPECT_EQ(Order->DiscImages().Items(0)->ImageFile, image);
    EXPECT_TRUE(VMIsoInfo(image, {u"-d"_s}).contains("Volume id: CD-250301-00-00001-0101"));
    EXPECT_TRUE(VMIsoJolietPaths(image).contains(u"/VELTOMAR/veltomar.json"_s));
}

// A DVD medium with a movie made from the ordered movies by the real tools: VIDEO_TS and
// AUDIO_TS end up directly in the disc folder and the work folder goes; a disc folder that
// holds a VIDEO_TS already cannot take the new one.
TEST_F(VMShopDiscFoldersTest, DvdMovieMediumDeliversVideoTsIntoTheDiscFolder)
{
    // A tiny disc project whose output folder is "Export", as the DVD resource folder holds it.
    const QString resource = F.Dir.File(u"Resource/DVD"_s) + u'/';
    F.WriteBytes(resource + u"typeX_author_playonly.xml"_s,
                 "<dvdauthor dest=\"Export\">\r\n<titleset><titles><video format=\"ntsc\" /><pgc>\r\n<%VOBS%>\r\n"
                 "</pgc></titles></titleset>\r\n</dvdauthor>\r\n");
    F.WriteBytes(resource + u"typeX_authorv_playonly.xml"_s,
                 "<dvdauthor dest=\"Export\">\r\n<vmgm><menus><video format=\"ntsc\" /></menus></vmgm>\r\n"
                 "</dvdauthor>\r\n");
    F.WriteBytes(resource + u"menu_playonly.mpg"_s, "menu");
    F.WriteBytes(resource + u"type0_page1.mpg"_s, "page");
    M.EnableDVDAuthor(u"/usr/bin"_s, resource);
    M.DVDAuthor()->MoveWaitMs = 0;
    MediaObject.FFMPEGExe = QStandardPaths::findExecutable(u"ffmpeg"_s);

    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;
    Disc->DiscSetting.SaveFile = false;
    Disc->DiscSetting.MakeVideo = true;
    Disc->MakeVideoSetting.MakeFromMovie = true;
    Disc->MakeVideoSetting.Width = 720;
    Disc->MakeVideoSetting.Height = 480;
    MakeMedia(1, TcmGoodsDiscType::dtDVD);
    TVMFileEx* movie = Order->Discs().Items(0)->Items.Items(0);
    movie->SetPath(VMMakeMovie(F.Dir, u"clip.mp4"_s, 0.5, 10, 160, 120, true));
    ASSERT_FALSE(movie->Path().isEmpty());

    const QString D = DiscFolder(u"DVD"_s, 0);
    const QString W = Order->DiscDir() + u"PRA-B001_DIA-D001_DVDVIDEO_00000/"_s;
    {
        VMLogCapture log;
        ASSERT_TRUE(Save());
        const QStringList lines = log.Messages();
        EXPECT_TRUE(Has(lines, u"SD DISC(1/1):ムービー作成あり"_s));
        EXPECT_TRUE(Has(lines, u"SD DISC(1/1):ムービー書き出し(Mov) -> True"_s));
        EXPECT_TRUE(Has(lines, u"SD DISC(1/1):作業データ削除 -> True"_s));
    }
    EXPECT_GT(QFileInfo(D + u"VIDEO_TS/VIDEO_TS.IFO"_s).size(), 0);
    EXPECT_TRUE(QFileInfo(D + u"AUDIO_TS"_s).isDir());
    EXPECT_FALSE(QFileInfo::exists(W));
    EXPECT_TRUE(Burns.isEmpty());
    ASSERT_EQ(Order->DiscImages().Count(), 1);
    EXPECT_EQ(Order->DiscImages().Items(0)->OriginalDir, D);

    // Again, over the disc folder of the first run.
    Order->DiscImages().Clear();
    VMLogCapture log;
    EXPECT_FALSE(Save());
    EXPECT_TRUE(Has(log.Messages(), u"SD エラー:Move VIDEO_TS Failed - "_s + D + u"VIDEO_TS"_s));
    EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
    EXPECT_EQ(Order->DiscImages().Count(), 0);
}

// A Blu-ray photo medium: the slide show is made of the goods images that serve as material
// (the file's own name, else as ".jpg", ".png" or ".tiff"; a file without one is left out) and
// tsMuxeR writes the disc into the disc folder; the work folder goes.
TEST_F(VMShopDiscFoldersTest, BlurayPhotoMediumUsesTheMaterialsOfItsFiles)
{
    const QString support = QStringLiteral(ORDAVINE_TEST_SUPPORT_DIR "/discvideo/");
    const QString tools = F.Dir.File(u"bdtools"_s);
    QDir().mkpath(tools);
    ASSERT_TRUE(QFile::link(support + u"tsmuxer"_s, tools + u"/tsmuxer"_s));
    M.EnabletsMuxeR(tools);
    M.tsMuxeR()->MoveWaitMs = 1;
    MediaObject.FFMPEGExe = support + u"ffmpeg"_s;
    const auto savedLog = VMSaveEnv("ORDAVINE_FAKE_AVS_LOG");
    qputenv("ORDAVINE_FAKE_AVS_LOG", F.Dir.File(u"avs.log"_s).toUtf8());

    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtBluray;
    Disc->DiscSetting.MakeVideo = true;
    TcmGoodsMakeVideoSetting& video = Disc->MakeVideoSetting;
    video.MainScript = F.Dir.Write(u"templates/main.avs"_s, "# fake: seconds=0.5\n# fake: size=320x240\n"
                                                            "# <%GOODS_DIR%>|<%PHOTO_NUM_START%>|<%PHOTO_NUM_END%>|"
                                                            "<%BGM_FILE%>\n<%LOOP%>\n");
    video.LoopPartScript = F.Dir.Write(u"templates/loop.avs"_s, "# frame <%FRAME_NUM%>\n");
    video.tsMuxeRMeta = F.Dir.Write(u"templates/bluray.meta"_s,
                                    "MUXOPT --no-pcr-on-video-pid --blu-ray --vbr --custom-chapters=<%CHAPTERS%>\r\n"
                                    "V_MPEG-2, \"<%TS_FILE%>\", track=4113\r\n");
    video.Width = 320;
    video.Height = 240;
    video.BGMs = {F.Dir.Write(u"bgm.wav"_s, "wav")};

    MakeMedia(1, TcmGoodsDiscType::dtBluray);
    TcmShopDataDisc* disc = Order->Discs().Items(0);
    const QString material = Order->Discs().DVDVideoMaterialDir;
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QDir().mkpath(material);
    // p0.jpg by its own name, clip.mov by its ".png", gone.jpg by nothing.
    ASSERT_TRUE(picture.save(material + u"p0.jpg"_s, "JPEG"));
    ASSERT_TRUE(picture.save(material + u"clip.png"_s, "PNG"));
    for (const QString& name : {u"clip.mov"_s, u"gone.jpg"_s}) {
        F.WriteBytes(Order->FileDir() + name, "data");
        TVMFileEx* file = disc->Items.Add();
        file->SetPath(Order->FileDir() + name);
        file->SetSize(4);
        file->Props().SetBoolean(DiscA + u".Selected"_s, true);
    }

    VMLogCapture log;
    const bool saved = Save();
    VMRestoreEnv("ORDAVINE_FAKE_AVS_LOG", savedLog);
    ASSERT_TRUE(saved) << log.Lines().join(u"\n"_s).toStdString();
    const QStringList lines = log.Messages();
    EXPECT_TRUE(Has(lines, u"SD DISC(1/1):Blu-rayタイプ"_s));
    EXPECT_TRUE(Has(lines, u"SD DISC(1/1):ムービー書き出し -> True"_s));
    EXPECT_TRUE(Has(lines, u"SD DISC(1/1):作業データ削除 -> True"_s));
    const QString D = DiscFolder(u"BD"_s, 0);
    EXPECT_TRUE(QFileInfo(D + u"BDMV/index.bdmv"_s).isFile());
    EXPECT_TRUE(QFileInfo(D + u"CERTIFICATE"_s).isDir());
    EXPECT_TRUE(QFileInfo(D + u"VELTOMAR/veltomar.json"_s).isFile());
    EXPECT_FALSE(QFileInfo::exists(Order->DiscDir() + u"PRA-B001_DIA-D001_BDVIDEO_00000"_s));
    ASSERT_EQ(Order->DiscImages().Count(), 1);
    EXPECT_EQ(Order->DiscImages().Items(0)->OriginalDir, D);
    const QString scripts = QString::fromUtf8(F.ReadBytes(F.Dir.File(u"avs.log"_s)));
    EXPECT_TRUE(scripts.contains(u"# "_s + Disc->GoodsDir + u"|0|2|"_s + video.BGMs.first())) << scripts.toStdString();
}

// The hybrid DVD gets the movies as they are and every other file as its material; a file
// with neither leaves an empty list. A failing hybrid run leaves its errors as the last error.
TEST_F(VMShopDiscFoldersTest, HybridDvdListAndItsErrors)
{
    const QString resource = F.Dir.File(u"Resource/DVD"_s) + u'/';
    QDir().mkpath(resource);
    M.EnableDVDAuthor(u"/usr/bin"_s, resource);
    MediaObject.FFMPEGExe = QStandardPaths::findExecutable(u"ffmpeg"_s);
    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;
    Disc->DiscSetting.SaveFile = false;
    Disc->DiscSetting.MakeVideo = true;
    Disc->MakeVideoSetting.MakeFromMovie = true;
    Disc->MakeVideoSetting.HybridVideo = true;
    Disc->MakeVideoSetting.DivideNum4Hybrid = 10;

    // No material, no movie: nothing to author, and no error of the pipeline's own.
    MakeMedia(1, TcmGoodsDiscType::dtDVD);
    SetShopDataLastError(u"earlier"_s);
    {
        VMLogCapture log;
        EXPECT_FALSE(Save());
        EXPECT_TRUE(Has(log.Messages(), u"SD DISC(1/1):ムービー書き出し(Hybrid) -> False"_s));
        EXPECT_TRUE(Has(log.Messages(), u"SD エラー:DVDExport Failed"_s));
        EXPECT_EQ(ShopDataLastError(), QString());
    }

    // With its material the file is authored, and the run stops at the music, which is missing.
    MakeMedia(1, TcmGoodsDiscType::dtDVD);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QDir().mkpath(Order->Discs().DVDVideoMaterialDir);
    ASSERT_TRUE(picture.save(Order->Discs().DVDVideoMaterialDir + u"p0.png"_s, "PNG"));
    VMLogCapture log;
    EXPECT_FALSE(Save());
    EXPECT_TRUE(Has(log.Messages(), u"SD エラー:DVDExport Failed"_s));
    EXPECT_EQ(ShopDataLastError(), u"load bgm meta -> "_s + resource + u"bgm.mp2"_s);
}

// An order without media logs only the start and the end.
TEST_F(VMShopDiscFoldersTest, NoMediaLogsStartAndTrueOnly)
{
    VMLogCapture log;
    ASSERT_TRUE(Save());
    EXPECT_EQ(log.Messages(), (QStringList{u"SaveDiscs:DIA-D001"_s, u"SaveDiscs:True"_s}));
    EXPECT_TRUE(Burns.isEmpty());
}

// Without order, goods, parent, catalog or media object nothing happens and nothing is logged.
TEST_F(VMShopDiscFoldersTest, MissingPartsGiveFalseSilently)
{
    MakeMedia(1);
    VMLogCapture log;
    EXPECT_FALSE(M.SaveDiscs(nullptr, Disc, Parent, ExportPath));
    EXPECT_FALSE(M.SaveDiscs(Order, nullptr, Parent, ExportPath));
    EXPECT_FALSE(M.SaveDiscs(Order, Disc, nullptr, ExportPath));
    M.Catalog = nullptr;
    EXPECT_FALSE(Save());
    M.Catalog = &Catalog;
    M.SetMedia(nullptr);
    EXPECT_FALSE(Save());
    EXPECT_TRUE(log.Messages().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
}

// The disc JSON: every member in order, tab indents, LF, UTF-8 without byte-order mark,
// date-times in UTC with milliseconds without leading zeros.
TEST_F(VMShopDiscFoldersTest, DiscJsonMembersAndFormat)
{
    MakeMedia(1);
    TcmShopData& o = *Order;
    o.GeneratorType = TcmShopDataGeneratorType::sdgtKiosk;
    o.GeneratorVersion = u"1.2"_s;
    o.GeneratorBuild = u"345"_s;
    o.LoadSource = TcmShopDataLoadSource::sdlsFolder;
    o.LoadSourceName = u"USB"_s;
    o.OriginalID = 7;
    o.OriginalShopDataType = TcmShopDataType::sdtF01;
    o.OriginalFolderName = u"フォルダ"_s;
    const QDateTime date(QDate(2025, 3, 1), QTime(9, 8, 7, 5));
    o.Date = VMQDateTimeToDateTime(date);
    o.CompleteDate = VMQDateTimeToDateTime(QDateTime(QDate(2025, 3, 2), QTime(23, 59, 0, 120)));
    o.LaboData = true;
    o.UserName = u"山田 \"太郎\""_s;
    o.UserComment = u"line1\nline2"_s;
    o.UserNameS = u"Hanako"_s;
    o.PaymentCode = u"P1"_s;
    o.TotalPrice = 3300;
    o.UsePaymentPerson = false;
    o.MixedShopDataTypes = {TcmShopDataType::sdtF01, TcmShopDataType::sdtQ02};
    o.ShopInfoOfRemote.ShopName = u"駅前店"_s;
    o.CatalogInfo().TotalSize = 5000000000LL;
    o.CatalogInfo().JpegNum = 3;
    o.CatalogInfo().HeicNum = 9;
    o.CatalogInfo().TotalMovieLengthSec = 12.5;
    TcmShopDataDisc* disc = o.Discs().Items(0);
    disc->LaboId = u"L1"_s;
    disc->PhotoId = u"P9"_s;
    disc->PhotosUri = u"https://example.test/p/9"_s;
    F.Find(PrintB)->Status().Selected = true;
    Disc->Status().Selected = true;
    ASSERT_TRUE(Save());

    const QByteArray bytes = F.ReadBytes(DiscFolder(u"CD"_s, 0) + u"VELTOMAR/veltomar.json"_s);
    ASSERT_TRUE(bytes.startsWith("{\n\t\"order_code\": \"250301-A1B-01-00001\",\n")) << bytes.left(60).toStdString();
    EXPECT_FALSE(bytes.contains('\r'));
    EXPECT_TRUE(bytes.contains("\n\t\t\"labo_id\": \"L1\""));
    EXPECT_TRUE(bytes.contains("\"name\": \"山田 \\\"太郎\\\"\""));
    const auto json = nlohmann::ordered_json::parse(bytes.toStdString());
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    const std::vector<std::string> expected = {
        "order_code", "generator", "generator_version", "generator_build", "load_source", "load_source_name",
        "share_order_code", "share_goods_code", "original_id", "original_shop_data_type", "original_folder_name",
        "date", "completed_date", "is_labo_data", "disc_no", "disc_no_max", "cloud", "user", "user_shipment",
        "payment_code", "shipment_code", "payment_name", "shipment_name", "payment_fee", "shipment_fee",
        "total_disc_num", "total_print_num", "total_disc_price", "total_print_price", "total_price",
        "use_payment_person", "mixed_shop_data_types", "remote", "catalog", "goods"};
    EXPECT_EQ(keys, expected);
    const auto utc = [](const QDateTime& ALocal) {
        const QDateTime u = ALocal.toUTC();
        return u.toString(u"yyyy-MM-ddTHH:mm:ss."_s).toStdString() + std::to_string(u.time().msec()) + "Z";
    };
    EXPECT_EQ(json["date"], utc(date));
    EXPECT_TRUE(json["date"].get<std::string>().ends_with(":07.5Z"));
    EXPECT_EQ(json["generator"], "sdgtKiosk");
    EXPECT_EQ(json["load_source"], "sdlsFolder");
    EXPECT_EQ(json["original_shop_data_type"], "sdtF01");
    EXPECT_EQ(json["original_folder_name"], "フォルダ");
    EXPECT_EQ(json["is_labo_data"], true);
    EXPECT_EQ(json["use_payment_person"], false);
    EXPECT_EQ(json["cloud"], (nlohmann::ordered_json{{"labo_id", "L1"}, {"photo_id", "P9"},
                                                     {"photos_uri", "https://example.test/p/9"}}));
    std::vector<std::string> userKeys;
    for (const auto& item : json["user"].items()) userKeys.push_back(item.key());
    EXPECT_EQ(userKeys, (std::vector<std::string>{"name", "phonetic", "tel", "mobile", "zip", "prefecture",
                                                  "address_1", "address_2", "mail", "comment"}));
    EXPECT_EQ(json["user"]["comment"], "line1\nline2");
    EXPECT_EQ(json["user_shipment"].size(), 8u);
    EXPECT_EQ(json["user_shipment"]["name"], "Hanako");
    EXPECT_EQ(json["mixed_shop_data_types"], (nlohmann::ordered_json{"sdtF01", "sdtQ02"}));
    EXPECT_EQ(json["remote"].size(), 10u);
    EXPECT_EQ(json["remote"]["shop_name"], "駅前店");
    std::vector<std::string> catalogKeys;
    for (const auto& item : json["catalog"].items()) catalogKeys.push_back(item.key());
    EXPECT_EQ(catalogKeys, (std::vector<std::string>{"total_size", "total_num", "jpeg_num ", "tiff_num", "bmp_num",
                                                     "raw_num", "movie_num", "music_num",
                                                     "total_movie_length_sec"}));
    EXPECT_EQ(json["catalog"]["total_size"], 5000000000LL);
    EXPECT_EQ(json["catalog"]["jpeg_num "], 3);
    EXPECT_EQ(json["catalog"]["total_movie_length_sec"], 12.5);
    EXPECT_EQ(json["goods"], (nlohmann::ordered_json{"PRA-B002", "DIA-D001"}));

    // Empty lists and no selected goods leave their members out.
    F.Find(PrintB)->Status().Selected = false;
    Disc->Status().Selected = false;
    o.MixedShopDataTypes.clear();
    o.MixedIDs = {4, 5};
    ASSERT_TRUE(Save());
    const auto again = nlohmann::ordered_json::parse(
        F.ReadBytes(DiscFolder(u"CD"_s, 0) + u"VELTOMAR/veltomar.json"_s).toStdString());
    EXPECT_FALSE(again.contains("goods"));
    EXPECT_FALSE(again.contains("mixed_shop_data_types"));
    EXPECT_FALSE(again.contains("mixed_folder_names"));
    EXPECT_EQ(again["mixed_ids"], (nlohmann::ordered_json{4, 5}));
}

// Neither files nor extra files saved: no content folder and no JSON, but the image and its
// record still come.
TEST_F(VMShopDiscFoldersTest, NoContentWritesNoJsonButStillTheImage)
{
    MakeMedia(1);
    Disc->DiscSetting.SaveFile = false;
    Disc->DiscSetting.VMDisc = false;
    ASSERT_TRUE(Save());
    EXPECT_FALSE(QFileInfo::exists(DiscFolder(u"CD"_s, 0) + u"VELTOMAR"_s));
    EXPECT_TRUE(QFileInfo::exists(ExportPath + u"00000.iso"_s));
    EXPECT_EQ(Order->DiscImages().Count(), 1);
}

// A DVD without movie is a ready folder: made, recorded without image, not burned.
TEST_F(VMShopDiscFoldersTest, DvdMediumIsRecordedAsFolder)
{
    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;
    MakeMedia(2, TcmGoodsDiscType::dtDVD);
    VMLogCapture log;
    ASSERT_TRUE(Save());
    EXPECT_TRUE(Burns.isEmpty());
    EXPECT_TRUE(Has(log.Messages(), u"SD DISC(2/2):DVDタイプ"_s));
    ASSERT_EQ(Order->DiscImages().Count(), 2);
    const TcmShopDataDiscImage* image = Order->DiscImages().Items(1);
    EXPECT_EQ(image->DiscType, TcmGoodsDiscType::dtDVD);
    EXPECT_TRUE(image->ImageFile.isEmpty());
    EXPECT_TRUE(image->ImageFileRel.isEmpty());
    EXPECT_EQ(image->OriginalDir, DiscFolder(u"DVD"_s, 1));
    EXPECT_TRUE(QFileInfo(DiscFolder(u"DVD"_s, 1)).isDir());
    EXPECT_TRUE(QFileInfo::exists(DiscFolder(u"DVD"_s, 1) + u"VELTOMAR/veltomar.json"_s));
}

// A medium that fails stops the save: the later media are not produced, DiscDir goes and so
// do the records of the earlier media; with ExpDebug the folders stay.
TEST_F(VMShopDiscFoldersTest, FailedMediumRemovesDiscDirAndEarlierRecords)
{
    struct Case
    {
        const char* Name;
        bool Handler;
        bool ExpDebug;
    };
    for (const Case& c : {Case{"no handler", false, false}, Case{"empty image", true, false},
                          Case{"debug keeps folders", true, true}}) {
        SCOPED_TRACE(c.Name);
        StartAgainWithMedia(3);
        M.SetExpDebug(c.ExpDebug);
        // An earlier disc goods of the order, in a folder of its own.
        F.WriteBytes(Order->DiscDir() + u"other/keep.txt"_s, "keep");
        const auto handler = M.OnBurnDisc;
        if (!c.Handler) M.OnBurnDisc = nullptr;
        else
            M.OnBurnDisc = [&](TcmShopData* AItem, TcmGoods* AGoods, const QString& D, const QString& V,
                               const QString& A, const QString& AImage, const QString& ALabel, qint32 ANo,
                               qint32 AMax) {
                ImageBytes = ANo == 2 ? QByteArray("") : QByteArray("CD001");
                handler(AItem, AGoods, D, V, A, AImage, ALabel, ANo, AMax);
            };
        VMLogCapture log;
        EXPECT_FALSE(Save());
        M.OnBurnDisc = handler;
        ImageBytes = "CD001";

        const QStringList lines = log.Messages();
        EXPECT_TRUE(Has(lines, u"SD エラー:ISOファイルの作成に失敗しました。"_s));
        EXPECT_EQ(lines.last(), u"SaveDiscs:False"_s);
        EXPECT_FALSE(Has(lines, u"SD DISC(3/3):処理開始"_s));
        EXPECT_EQ(Burns.size(), c.Handler ? 2 : 0);
        EXPECT_FALSE(QFileInfo::exists(ExportPath + u"00002.iso"_s));
        if (c.ExpDebug) {
            EXPECT_TRUE(QFileInfo::exists(Order->DiscDir() + u"other/keep.txt"_s));
            EXPECT_EQ(Order->DiscImages().Count(), 1);
        } else {
            EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
            EXPECT_EQ(Order->DiscImages().Count(), 0);
        }
    }
}

// A later CD medium that fails takes the images of the earlier media with their records, and
// its own half-written image; with ExpDebug the earlier images and records stay.
TEST_F(VMShopDiscFoldersTest, FailedCdMediumTakesTheEarlierImagesWithTheirRecords)
{
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug" : "plain");
        StartAgainWithMedia(3);
        M.SetExpDebug(debug);
        const auto handler = M.OnBurnDisc;
        M.OnBurnDisc = [&](TcmShopData* AItem, TcmGoods* AGoods, const QString& D, const QString& V,
                           const QString& A, const QString& AImage, const QString& ALabel, qint32 ANo, qint32 AMax) {
            ImageBytes = ANo == 3 ? QByteArray("") : QByteArray("CD001");
            handler(AItem, AGoods, D, V, A, AImage, ALabel, ANo, AMax);
        };
        EXPECT_FALSE(Save());
        M.OnBurnDisc = handler;
        ImageBytes = "CD001";
        M.SetExpDebug(false);

        ASSERT_EQ(Burns.size(), 3);
        const QStringList images = QDir(ExportPath).entryList(QDir::Files, QDir::Name);
        if (debug) {
            EXPECT_EQ(images, (QStringList{u"00000.iso"_s, u"00001.iso"_s, u"00002.iso"_s}));
            EXPECT_EQ(Order->DiscImages().Count(), 2);
        } else {
            EXPECT_EQ(images, QStringList());
            EXPECT_EQ(Order->DiscImages().Count(), 0);
        }
    }
}

// A medium of no defined layout fails before anything is written.
TEST_F(VMShopDiscFoldersTest, UnsupportedDiscTypeWritesNothing)
{
    for (const TcmGoodsDiscType type : {TcmGoodsDiscType::dtNone, TcmGoodsDiscType::dtInteractive}) {
        MakeMedia(1, type);
        VMLogCapture log;
        EXPECT_FALSE(Save());
        EXPECT_TRUE(Has(log.Messages(), u"SD エラー:unsupported disc type"_s));
        EXPECT_TRUE(Burns.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
        EXPECT_EQ(QDir(ExportPath).entryList(QDir::Files).size(), 0);
    }
}

// Goods codes that would lead out of the disc folder: the medium fails, nothing is written
// outside the order's disc folder.
TEST_F(VMShopDiscFoldersTest, GoodsCodeLeavingTheFolderFails)
{
    MakeMedia(1);
    const QString type = Parent->GoodsType;
    Parent->GoodsType = u"../../../escape"_s;
    VMLogCapture log;
    EXPECT_FALSE(Save());
    Parent->GoodsType = type;
    EXPECT_TRUE(Burns.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Order->DiscDir()));
    EXPECT_FALSE(QFileInfo::exists(F.Root() + u"escape-B001_DIA-D001_CD_00000"_s));
    EXPECT_FALSE(QFileInfo::exists(F.Dir.File(u"escape-B001_DIA-D001_CD_00000"_s)));
}

// The music of the movie: the goods' selection when its file exists, a file of the order's
// $FILE folder for index -1 (a plain name only), else the resource folder's bgm.mp2.
TEST_F(VMShopDiscFoldersTest, BackgroundMusicChoice)
{
    const QString resource = F.Dir.File(u"Resource/DVD"_s) + u'/';
    QDir().mkpath(resource);
    M.EnableDVDAuthor(F.Dir.File(u"tools"_s), resource);
    // A Blu-ray goods on a station without muxer: the movie step chooses its music, then fails.
    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtBluray;
    Disc->DiscSetting.MakeVideo = true;
    const QString song = F.Dir.Write(u"Goods/bgm/song.mp3"_s, "mp3");
    Disc->MakeVideoSetting.BGMs = {song, F.Dir.File(u"Goods/bgm/missing.mp3"_s)};
    const QString own = Order->FileDir() + u"own.mp3"_s;
    F.WriteBytes(own, "mp3");
    F.WriteBytes(Order->RootDir() + u"outside.mp3"_s, "mp3");
    struct Case
    {
        QVariant Index;
        QString File;
        QString Music;
    };
    const QString fallback = resource + u"bgm.mp2"_s;
    const QList<Case> cases = {
        {QVariant(), {}, song},                        // index 0 by default
        {0, {}, song},
        {1, {}, fallback},                             // a file that is gone
        {5, {}, fallback},                             // beyond the list
        {-1, u"own.mp3"_s, own},
        {-1, u"gone.mp3"_s, fallback},
        {-1, u"../outside.mp3"_s, fallback},           // leaves $FILE
        {-2, u"own.mp3"_s, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Music.toStdString() + " " + c.File.toStdString());
        Disc->Props.Clear();
        if (c.Index.isValid()) Disc->Props.SetInteger(u"SelectedBGMIndex"_s, c.Index.toInt());
        if (!c.File.isEmpty()) Disc->Props.SetString(u"SelectedBGMFile"_s, c.File);
        MakeMedia(1, TcmGoodsDiscType::dtBluray);
        VMLogCapture log;
        EXPECT_FALSE(Save());
        const QStringList lines = log.Messages();
        EXPECT_TRUE(Has(lines, u"SD DISC(1/1):ムービーBGM選定 -> "_s + c.Music));
        EXPECT_TRUE(Has(lines, u"SD DISC(1/1):ムービー書き出し -> False"_s));
        EXPECT_TRUE(Has(lines, u"SD エラー:BDExport Failed"_s));
    }
}

// A hybrid movie with a division size below 1 works in divisions of 1 and says so.
TEST_F(VMShopDiscFoldersTest, HybridDivisionBelowOneCountsAsOne)
{
    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtBluray;
    Disc->DiscSetting.MakeVideo = true;
    Disc->MakeVideoSetting.MakeFromMovie = true;
    Disc->MakeVideoSetting.HybridVideo = true;
    Disc->MakeVideoSetting.DivideNum4Hybrid = 0;
    MakeMedia(1, TcmGoodsDiscType::dtBluray);
    VMLogCapture log;
    EXPECT_FALSE(Save());
    const QStringList lines = log.Messages();
    EXPECT_TRUE(Has(lines, u"SD DISC(1/1):DivideNum4Hybrid 0 -> 1"_s));
    EXPECT_TRUE(Has(lines, u"SD DISC(1/1):ムービー書き出し(Hybrid) -> False"_s));
}

// Without a goods list the movie has no files.
TEST_F(VMShopDiscFoldersTest, MovieWithoutFileListFails)
{
    Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtDVD;
    Disc->DiscSetting.MakeVideo = true;
    MakeMedia(1, TcmGoodsDiscType::dtDVD);
    M.SetGoodsList(nullptr);
    VMLogCapture log;
    EXPECT_FALSE(Save());
    M.SetGoodsList(&F.Goods);
    EXPECT_TRUE(Has(log.Messages(), u"SD エラー:DVDExport Failed(load file failed)"_s));
    EXPECT_TRUE(Has(log.Messages(), u"SD DISC(1/1):ムービー作成あり"_s));
}

}  // namespace
