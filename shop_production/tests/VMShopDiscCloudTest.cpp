// The cloud data of a disc against the cloud service stand-in on the peer's HTTPS port:
// element files, the prepare request, data.json, skipped files and failures.

#include "VMShopDiscTestSupport.h"

#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMMediaTestFiles.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cmath>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using ojson = nlohmann::ordered_json;

// Selects the prepare calls from the peer's request log, so request counts taken with it ignore
// traffic to other paths.
const QString PreparePath = u"/v1/classic/photo/prepare"_s;

// Iterating an ordered_json follows the member order of the parsed text. Comparing the result with
// a Names list therefore checks the order as well as the set, and an extra member fails the test
// too.
std::vector<std::string> Keys(const ojson& AObject)
{
    std::vector<std::string> keys;
    for (auto it = AObject.begin(); it != AObject.end(); ++it) keys.push_back(it.key());
    return keys;
}

using Names = std::vector<std::string>;

// Tests add files with AddFile, run the export through Save, then compare two results: the folder
// Q() with data.json and the element files, and the request bodies logged by the peer.
class VMShopDiscCloudTest : public VMShopDiscMediumTest
{
protected:
    // The settings in force before the fixture. The destructor puts them back, so the changed
    // Sleep and CA file do not carry over into other tests.
    TVMNetSettings SavedSettings;
    TVMOrderPeer Peer;
    // Progress calls so far. It is compared before it is incremented, so CancelAtReport counts
    // from zero: 2 cancels at the third call.
    int Reports = 0;
    // One fixed date for the files and for the movie's creation time, so a single expected text
    // serves for mod_at, cr_at and the video's cr_at.
    const TDateTime FileDate = VMQDateTimeToDateTime(QDateTime(QDate(2026, 12, 1), QTime(9, 30, 15, 250)));

    VMShopDiscCloudTest()
    {
        TVMNetSettings settings = VMNetSettings();
        // A refused prepare request is tried six times; with an empty Sleep the tests do not wait
        // between the tries.
        settings.Sleep = [](int) {};
        // The service address is the peer's HTTPS URL, so its certificate has to be checked
        // against the peer's own CA file.
        settings.CAFile = TVMOrderPeer::CaFile();
        SavedSettings = VMSetNetSettings(settings);
    }
    // Runs even when an assertion in SetUp has ended the test early, so the settings are restored
    // in that case as well.
    ~VMShopDiscCloudTest() override { VMSetNetSettings(SavedSettings); }

    void SetUp() override
    {
        ASSERT_TRUE(Peer.Start()) << Peer.ErrorText().toStdString();
        MakeMedium(u"261217-VLT-01-00002"_s);
        F.Manager->CloudServiceURL = Peer.HttpsUrl();
        F.Manager->StationID = u"ST-01"_s;
        F.Manager->StationMCode = u"MC-7"_s;
        F.Manager->OnExportGoodsProgress = [this](TcmShopData*, TcmGoods*, qint32, qint32, const QString&,
                                                  const QString&, const QString&, bool& ACancel) {
            if (Reports++ == CancelAtReport) ACancel = true;
        };
        Order->UserName = u"山田 太郎"_s;
        Order->UserTelephone = u"03-1234-5678"_s;
        Medium->LaboId = u"LAB-0001"_s;
        Medium->PhotoId = u"P00001"_s;
    }

    // The medium's output folder: data.json lies directly in it, the copied images under
    // elements/.
    QString Q() const { return Order->CloudDir() + DiscA + u"_00000/"_s; }
    // The source folder of thumbnails and previews, where the goods-image export would have left
    // them for the disc goods.
    QString I() const { return Order->CloudImageDir() + DiscA + u'/'; }

    // A file of the medium in $FILE, with the goods-image export's thumbnail and preview when
    // asked (each a JPEG of its own size).
    TVMFileEx* AddFile(const QString& AName, bool AElements = true, int AGroup = 0, const QString& AItemName = {})
    {
        const QString path = Order->FileDir() + AName;
        QDir().mkpath(QFileInfo(path).path());
        // The comparison is case-sensitive: a real picture is made for .JPG names, other files get
        // text containing their own name.
        if (AName.endsWith(u".JPG"_s)) EXPECT_TRUE(VMConvert(VMQuadrantArguments(120, 80), path, u"jpg"_s));
        else VMOrderFixture::WriteBytes(path, "not a picture " + AName.toUtf8());
        if (AElements) {
            // Folder and last suffix are dropped, so IMG_0001.JPG and a/IMG_0001.JPG share one
            // thumbnail and one preview; the second call writes the same pictures again.
            const QString base = QFileInfo(AName).completeBaseName();
            QDir().mkpath(I());
            // Thumbnail and preview differ in size and colour, so a checksum tells which of the
            // two was copied.
            EXPECT_TRUE(VMConvert({u"-size"_s, u"16x12"_s, u"xc:blue"_s}, I() + base + u"_thumb.jpg"_s, u"jpg"_s));
            EXPECT_TRUE(VMConvert({u"-size"_s, u"64x48"_s, u"xc:green"_s}, I() + base + u"_preview.jpg"_s, u"jpg"_s));
        }
        TVMFileEx* file = AddToMedium(path, AGroup, AItemName);
        file->SetDate(FileDate);
        return file;
    }

    // Index 0 and count 2 appear counted from one in the results: 1/2 in the log, dn 1 and dnm 2
    // in data.json.
    void Save() override { F.Manager->SaveDiscCloud(Order, Disc, u"/discs/D/"_s, QString(), 0, 2); }
    ojson DataJson() const
    {
        const QByteArray bytes = VMOrderFixture::ReadBytes(Q() + u"data.json"_s);
        // With exceptions turned off, unparsable text gives a discarded value instead of a throw.
        // Callers that check is_object() first get a plain test failure.
        return ojson::parse(bytes.toStdString(), nullptr, false);
    }
    // The prepare requests' bodies, member order kept.
    std::vector<ojson> Prepared() const
    {
        // One entry per logged request, so the size of the list is also the number of tries since
        // the log was last cleared.
        std::vector<ojson> bodies;
        for (const TVMPeerRequest& request : Peer.Requests(PreparePath))
            bodies.push_back(ojson::parse(request.BodyBytes().toStdString(), nullptr, false));
        return bodies;
    }
};

// Four files go in and two come out: notes.txt and IMG_0002.JPG are skipped, IMG_0001.JPG and
// clip.mp4 remain. That gives two items, four elements, and five files on disk including
// data.json.
TEST_F(VMShopDiscCloudTest, ItemsAndElementsGoIntoTheRequestAndDataJsonInOrder)
{
    VMLogCapture log;
    TVMFileEx* photo = AddFile(u"IMG_0001.JPG"_s);
    ASSERT_TRUE(VMRunTool(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-Make=CamCo"_s, u"-Model=C-1"_s,
                                          u"-FNumber=2.8"_s, u"-ISO=200"_s, u"-FocalLength=35"_s, photo->Path()}));
    // exiftool has rewritten the photo in place, so the size is set again; the item's siz is later
    // compared with the file on disk.
    photo->SetSize(QFileInfo(photo->Path()).size());
    AddFile(u"notes.txt"_s);                   // the catalog does not take it
    AddFile(u"IMG_0002.JPG"_s, false);         // no thumbnail: left out
    // A movie whose catalog item holds EXIF data with GPS and movie data.
    const TVMFileEx* movie = AddFile(u"clip.mp4"_s, true, 2);
    // clip.mp4 holds plain text, so no EXIF or movie data could be read from it. The values are
    // put on its catalog item before the save.
    TcaItem* movieItem = Catalog.Items().Add(movie->Path(), nullptr);
    ASSERT_NE(movieItem, nullptr);
    TieExifData exif;
    exif.Make = u"PhoneCo"_s;
    exif.GPSVersionID = u"2.3.0.0"_s;
    exif.GPSLatitudeRef = u"N"_s;
    exif.GPSLatitudeDegrees = 35;
    movieItem->SetExifData(&exif);
    TieMovieData movieData;
    movieData.LengthSec = 12.5;
    movieData.Video.Width = 1920;
    movieData.Video.Height = 1080;
    movieData.Video.MetaMake = u"PhoneCo"_s;
    movieData.Video.MetaCreatedAt = FileDate;
    movieItem->SetMovieData(&movieData);
    movieItem->SetIsParamsResearched(true);

    ASSERT_NO_THROW(Save());
    EXPECT_EQ(Medium->Path, u"/discs/D/"_s);
    // The position counts skipped files too: notes.txt is the second of four, and the next skipped
    // file is reported as 3/4.
    EXPECT_TRUE(log.Messages().contains(u"SD DISC(1/2):OFC(2/4) カタログ登録失敗のためスキップ(Cloud) -> "_s +
                                        Order->FileDir() + u"notes.txt"_s));
    EXPECT_TRUE(log.Messages().contains(u"SD DISC(1/2):OFC(3/4) (Cloudエレメントファイル書き出し対象外なのでスキップ) -> "_s +
                                        Order->FileDir() + u"IMG_0002.JPG"_s));

    const ojson data = DataJson();
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(Keys(data), (Names{"typ", "l", "p", "siz", "st", "meta", "itms", "elms"}));
    EXPECT_EQ(data["typ"], "classic.photo");
    EXPECT_EQ(data["l"], "LAB-0001");
    EXPECT_EQ(data["p"], "P00001");
    EXPECT_EQ(data["st"], "prepared");
    EXPECT_EQ(data["meta"], ojson::parse(R"({"id":"ST-01","mc":"MC-7","oc":"261217-VLT-01-00002","gc":"DIA-D001",
                                            "dn":1,"dnm":2,"un":"山田 太郎","ut":"03-1234-5678"})"));
    EXPECT_EQ(Keys(data["meta"]), (Names{"id", "mc", "oc", "gc", "dn", "dnm", "un", "ut"}));

    const ojson& items = data["itms"];
    const ojson& elements = data["elms"];
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(elements.size(), 4u);
    // The expected text comes from the same conversion function, so these checks cover which date
    // is written, not how it is formatted.
    const std::string date = VMDateTimeToJsonText(FileDate).toStdString();
    for (const ojson& item : items) {
        EXPECT_EQ(Keys(item), (Names{"n", "d", "mime", "siz", "meta", "e_ids", "mod_at", "cr_at"}));
        EXPECT_EQ(item["mod_at"], date);
        EXPECT_EQ(item["cr_at"], date);
    }
    EXPECT_EQ(items[0]["n"], "IMG_0001.JPG");
    EXPECT_EQ(items[0]["d"], "101VELTM");
    EXPECT_EQ(items[0]["mime"], "image/jpeg");
    EXPECT_EQ(items[0]["siz"], QFileInfo(photo->Path()).size());
    // EXIF without GPS: exactly the nine members.
    ASSERT_TRUE(items[0]["meta"].contains("exif"));
    const ojson& photoExif = items[0]["meta"]["exif"];
    EXPECT_EQ(Keys(photoExif), (Names{"mkr", "mdl", "dt", "x_r", "y_r", "f", "iso_0", "iso_1", "fl"}));
    EXPECT_EQ(photoExif["mkr"], "CamCo");
    EXPECT_EQ(photoExif["x_r"], 120);
    // 2.8 has no exact binary form, so the f-number is compared with a tolerance.
    EXPECT_NEAR(photoExif["f"].get<double>(), 2.8, 1e-6);
    EXPECT_EQ(photoExif["iso_0"], 200);
    EXPECT_DOUBLE_EQ(photoExif["fl"].get<double>(), 35.0);
    EXPECT_FALSE(items[0]["meta"].contains("video"));

    EXPECT_EQ(items[1]["n"], "clip.mp4");
    // The folder number is 101 plus the group: group 0 gives 101VELTM, group 2 gives 103VELTM.
    EXPECT_EQ(items[1]["d"], "103VELTM");
    EXPECT_EQ(items[1]["mime"], "video/mp4");
    EXPECT_EQ(Keys(items[1]["meta"]), (Names{"exif", "video"}));
    const ojson& movieExif = items[1]["meta"]["exif"];
    // The nine members a photo without GPS has, plus 38 more that come with the GPS data.
    EXPECT_EQ(movieExif.size(), 9u + 38u);
    EXPECT_EQ(movieExif["g_v_id"], "2.3.0.0");
    EXPECT_EQ(movieExif["g_la_deg"], 35.0);
    EXPECT_EQ(Keys(items[1]["meta"]["video"]), (Names{"make", "mdl", "dur", "x_r", "y_r", "soft", "gps_cond", "cr_at"}));
    EXPECT_EQ(items[1]["meta"]["video"]["dur"], 12.5);
    EXPECT_EQ(items[1]["meta"]["video"]["x_r"], 1920);
    EXPECT_EQ(items[1]["meta"]["video"]["cr_at"], date);

    // Elements: thumbnail then preview per item, ids unique, each file named by its id.
    QSet<QString> ids;
    // Sums the element files, since the top-level siz counts the copied images and not the source
    // photo or movie.
    qint64 total = 0;
    const QRegularExpression idForm(u"^[0-9a-f]{24}$"_s);
    // Two elements belong to each item, so element i is entry i % 2 of item i / 2. For i = 3 that
    // is the preview of the second item, clip.mp4.
    for (size_t i = 0; i < elements.size(); ++i) {
        const ojson& element = elements[i];
        EXPECT_EQ(Keys(element), (Names{"id", "typ", "mime", "siz", "csum"}));
        const QString id = QString::fromStdString(element["id"].get<std::string>());
        EXPECT_TRUE(idForm.match(id).hasMatch()) << id.toStdString();
        ids.insert(id);
        EXPECT_EQ(element["typ"], i % 2 == 0 ? "thumb" : "preview");
        EXPECT_EQ(element["mime"], "image/jpeg");
        const QString file = Q() + u"elements/"_s + id;
        EXPECT_EQ(element["siz"], QFileInfo(file).size());
        EXPECT_EQ(element["csum"], VMGetMD5FromFile(file, false).toStdString());
        EXPECT_EQ(items[i / 2]["e_ids"][i % 2], element["id"]);
        total += QFileInfo(file).size();
    }
    // The set drops duplicates, so four entries for four elements prove that the ids are unique.
    EXPECT_EQ(ids.size(), 4);
    EXPECT_EQ(data["siz"], total);
    // The thumbnail's copy is the thumbnail.
    EXPECT_EQ(VMGetMD5FromFile(Q() + u"elements/"_s + QString::fromStdString(elements[0]["id"].get<std::string>()), false),
              VMGetMD5FromFile(I() + u"IMG_0001_thumb.jpg"_s, false));
    // Four elements and data.json; the skipped files have left nothing behind.
    EXPECT_EQ(VMDiscFileTree(Order->CloudDir()).size(), 5);

    const std::vector<ojson> requests = Prepared();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Keys(requests[0]), (Names{"id", "mc", "l_id", "p_id", "itms", "elms"}));
    EXPECT_EQ(requests[0]["id"], "ST-01");
    EXPECT_EQ(requests[0]["l_id"], "LAB-0001");
    EXPECT_EQ(requests[0]["p_id"], "P00001");
    EXPECT_EQ(requests[0]["itms"], items);
    EXPECT_EQ(requests[0]["elms"], elements);
    const TVMPeerRequest prepare = Peer.Requests(PreparePath).first();
    EXPECT_EQ(prepare.Server, u"https"_s);
    EXPECT_TRUE(prepare.Header(u"Content-Type"_s).startsWith(u"application/json"_s));
}

// Having nothing to upload is no failure: the prepare request is still sent, and both lists are
// empty arrays, neither null nor left out.
TEST_F(VMShopDiscCloudTest, WithoutThumbnailsTheRequestCarriesEmptyListsAndSizeZero)
{
    AddFile(u"IMG_0001.JPG"_s, false);
    ASSERT_NO_THROW(Save());
    const ojson data = DataJson();
    EXPECT_EQ(data["siz"], 0);
    EXPECT_EQ(data["itms"], ojson::array());
    EXPECT_EQ(data["elms"], ojson::array());
    const std::vector<ojson> requests = Prepared();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["itms"], ojson::array());
    EXPECT_EQ(requests[0]["elms"], ojson::array());
}

TEST_F(VMShopDiscCloudTest, NamesStayInsideTheirFolderAndMimeTypesComeFromTheNameOnly)
{
    // The suffix is registered as a JPEG type so that the catalog takes photo.qqq. Its MIME type
    // still falls back to application/octet-stream, because the catalog's suffix list is not
    // consulted for it.
    Catalog.Exts().Add(u".qqq"_s, true, TVMExtType::extTypeJpeg, false);
    AddFile(u"IMG_0001.JPG"_s);
    AddFile(u"a/IMG_0001.JPG"_s);  // the same name in the same group
    AddFile(u"IMG_0003.JPG"_s, true, 0, u"..\\..\\escape.png"_s);  // a JPEG named as PNG
    AddFile(u"photo.qqq"_s);
    ASSERT_NO_THROW(Save());
    const ojson items = DataJson()["itms"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["n"], "IMG_0001.JPG");
    // The second use of a name in a folder is numbered within the same length: the last two
    // characters of IMG_0001 give way to ~0.
    EXPECT_EQ(items[1]["n"], "IMG_00~0.JPG");
    // Backslashes count as folder separators here, and the folder parts are dropped.
    EXPECT_EQ(items[2]["n"], "escape.png");
    EXPECT_EQ(items[2]["d"], "101VELTM");
    EXPECT_EQ(items[2]["mime"], "image/jpeg");  // the source file's name
    EXPECT_EQ(items[3]["mime"], "application/octet-stream");
    // Only the medium's folder under $CLOUD.
    for (const QString& file : VMDiscFileTree(Order->CloudDir()))
        EXPECT_TRUE(file.startsWith(DiscA + u"_00000/"_s)) << file.toStdString();
}

TEST_F(VMShopDiscCloudTest, ThePrepareAnswerDecidesOnlyByItsStatus)
{
    AddFile(u"IMG_0001.JPG"_s);
    struct TCloudCase
    {
        QString Fault;
        bool Succeeds;
    };
    // The refusal comes last on purpose of the check below: the earlier cases leave a data.json,
    // so its absence afterwards shows that a failed save removes the old one.
    for (const TCloudCase& c : std::vector<TCloudCase>{
             {u"not_json"_s, true}, {u"huge"_s, true}, {u"key_missing"_s, true}, {u"status_500"_s, false}}) {
        ASSERT_TRUE(Peer.SetScenario(QJsonObject{{u"cloud"_s, QJsonObject{{u"prepare"_s, c.Fault}}}}));
        // Clearing the log per case makes the request count below belong to this save alone.
        ASSERT_TRUE(Peer.ClearLog());
        EXPECT_EQ(SaveFailure(), c.Succeeds ? u"no exception"_s : u"TcmShopDataManager: SaveDiscs(VMDisc Prepare Cloud)"_s)
            << c.Fault.toStdString();
        EXPECT_EQ(QFileInfo::exists(Q() + u"data.json"_s), c.Succeeds) << c.Fault.toStdString();
        // A refusal is tried six times in all.
        EXPECT_EQ(Peer.Requests(PreparePath).size(), c.Succeeds ? 1 : 6) << c.Fault.toStdString();
    }
    // No service address: the same failure, nothing sent.
    ASSERT_TRUE(Peer.ClearLog());
    F.Manager->CloudServiceURL.clear();
    EXPECT_EQ(SaveFailure(), u"TcmShopDataManager: SaveDiscs(VMDisc Prepare Cloud)"_s);
    // Asked without a path, so a request to any address of the peer would show up.
    EXPECT_TRUE(Peer.Requests().isEmpty());
}

// A disc that comes with a print goods: the goods-image export put the images under the disc
// goods' code, the medium's folder is named by the print goods.
TEST_F(VMShopDiscCloudTest, ADiscOfAnotherGoodsFindsItsImagesUnderTheDiscGoods)
{
    TcmGoods* print = F.Find(PrintA);
    ASSERT_NE(print, nullptr);
    const QString parentImages = Order->CloudImageDir() + PrintA + u'/';
    AddFile(u"IMG_0001.JPG"_s);  // images under the disc goods only
    AddFile(u"IMG_0002.JPG"_s);  // and under both: the parent's folder is taken
    QDir().mkpath(parentImages);
    // Red pictures in other sizes give checksums different from the blue and green ones that
    // AddFile puts under the disc goods.
    ASSERT_TRUE(VMConvert({u"-size"_s, u"8x6"_s, u"xc:red"_s}, parentImages + u"IMG_0002_thumb.jpg"_s, u"jpg"_s));
    ASSERT_TRUE(VMConvert({u"-size"_s, u"32x24"_s, u"xc:red"_s}, parentImages + u"IMG_0002_preview.jpg"_s, u"jpg"_s));

    // Called directly because Save() passes the disc goods; here the print goods is the one being
    // saved, and q replaces Q() for the same reason.
    ASSERT_NO_THROW(F.Manager->SaveDiscCloud(Order, print, u"/discs/D/"_s, QString(), 0, 1));
    const QString q = Order->CloudDir() + PrintA + u"_00000/"_s;
    const ojson data = ojson::parse(VMOrderFixture::ReadBytes(q + u"data.json"_s).toStdString(), nullptr, false);
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(data["meta"]["gc"], PrintA.toStdString());
    ASSERT_EQ(data["itms"].size(), 2u);
    ASSERT_EQ(data["elms"].size(), 4u);
    // Maps an element index to its copied file. Indexes 0 and 1 are the first photo's thumbnail
    // and preview, 2 and 3 the second's.
    const auto element = [&](int AIndex) {
        return q + u"elements/"_s + QString::fromStdString(data["elms"][AIndex]["id"].get<std::string>());
    };
    EXPECT_EQ(VMGetMD5FromFile(element(0), false), VMGetMD5FromFile(I() + u"IMG_0001_thumb.jpg"_s, false));
    EXPECT_EQ(VMGetMD5FromFile(element(1), false), VMGetMD5FromFile(I() + u"IMG_0001_preview.jpg"_s, false));
    EXPECT_EQ(VMGetMD5FromFile(element(2), false), VMGetMD5FromFile(parentImages + u"IMG_0002_thumb.jpg"_s, false));
    EXPECT_EQ(VMGetMD5FromFile(element(3), false), VMGetMD5FromFile(parentImages + u"IMG_0002_preview.jpg"_s, false));
}

TEST_F(VMShopDiscCloudTest, AMissingPreviewOrACancelFailsTheMediumWithoutDataJson)
{
    AddFile(u"IMG_0001.JPG"_s);
    AddFile(u"IMG_0002.JPG"_s);
    // A complete save comes first, so the later checks show that a failing run removes an existing
    // data.json.
    ASSERT_NO_THROW(Save());
    ASSERT_TRUE(QFileInfo::exists(Q() + u"data.json"_s));

    // Reports: names, then one per file; the answer to the second file's report cancels.
    Reports = 0;
    // The counter was reset because the first save had already advanced it. Calls 0 and 1 are the
    // names and the first file, so 2 is the second file.
    CancelAtReport = 2;
    EXPECT_EQ(SaveFailure(), u"TcmShopDataManager: SaveDiscCloud"_s);
    EXPECT_FALSE(QFileInfo::exists(Q() + u"data.json"_s));
    // The first save left four elements. Two now means the folder was emptied and just the first
    // file's pair was copied before the cancel.
    EXPECT_EQ(VMDiscFileTree(Q() + u"elements/"_s).size(), 2);

    // The counter never goes below zero, so -1 matches no report and turns cancelling off.
    CancelAtReport = -1;
    QFile::remove(I() + u"IMG_0002_preview.jpg"_s);
    const QString failure = SaveFailure();
    EXPECT_TRUE(failure.startsWith(u"TcmShopDataManager: SaveDiscs(VMDisc Preview Copy) "_s)) << failure.toStdString();
    EXPECT_TRUE(failure.contains(u" : "_s + I() + u"IMG_0002_preview.jpg -> "_s + Q() + u"elements/"_s))
        << failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Q() + u"data.json"_s));
    // The one request is from the first, successful save; both failures happened before the
    // service was asked.
    EXPECT_EQ(Prepared().size(), 1u);
}

}  // namespace
