// Share export of a goods: the share images in $SHARE, sharedata.ini, the zip volumes and
// marker files, the size check against the share area (mode 14), the upload to the FTP share
// area and the round trip through the share download and the share import; bad input.

#include "VMFtpPeerFixture.h"
#include "VMOrderTestSupport.h"
#include "VMOrderUploadChecks.h"

#include "VERarDateTime.h"
#include "VMBuildConstants.h"
#include "VMConsoleIO.h"
#include "VMEncrypt.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaTestFiles.h"
#include "VMProperties.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The order code and this goods code joined by an underscore name the folder in the share area,
// 241201-VLT-99-00001_SHA-S001. The goods code is also the prefix of the per-goods keys in
// shopdata.ini, such as SHA-S001.ShareKey and SHA-S001.Num.
const QString ShareCode = u"SHA-S001"_s;
const QString ShareOrderCode = u"241201-VLT-99-00001"_s;
// One key serves both layers of the package: the single images are enciphered with it, and it is
// also the password of the zip volumes.
const QString ShareProgramKey = QString::fromUtf8(VMBuild::ProgramKey);
// The progress texts are compared literally with what the manager reports, so a changed wording
// there has to be changed here too.
const QString ShareInfoMake = u"共有データを作成しています。"_s;
const QString ShareInfoEncrypt = u"共有データを暗号化しています。"_s;
// 5368709120 bytes, more than 32 bits can hold, so a size cut to 32 bits on its way into
// sharedata.ini would show.
constexpr qint64 FiveGiB = 5LL * 1024 * 1024 * 1024;

// A share key as the ordering station makes them: date, station, four characters of its table
// (drawn from a fixed seed, so that every run uses the same key).
QString GeneratedShareKey()
{
    // The table has no I, O, Z or 0 in either case. Both cases of the letters are in it, but the
    // final toUpper folds them, so letters turn up about twice as often as digits.
    static const QString table = u"ABCDEFGHJKLMNPQRSTUVWXYabcdefghjklmnpqrstuvwxy123456789"_s;
    QRandomGenerator random(1201);
    QString key = u"120199"_s;
    for (int i = 0; i < 4; ++i) key.append(table.at(random.bounded(int(table.size()))));
    // Upper case is the form that is hashed into _sharekey and given to the download, so the
    // folding has to come before any use of the key. The result has ten characters: 1201, 99 and
    // four drawn ones.
    return key.toUpper();
}

// Names of files and folders, hidden ones included, so that a forgotten temporary file breaks a
// comparison. The sort is case-sensitive: BIG.JPG comes before IMG_0001.PNG, and _sharekey before
// data.zip.001. A missing folder gives an empty list, the same as an empty one.
QStringList FolderEntries(const QString& AFolder)
{
    return QDir(AFolder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The plain bytes of a file enciphered with the program key, written beside the test's files.
QString Deciphered(const QString& APath, const QString& ATarget)
{
    // The plain bytes are collected in memory and written after the deciphering has succeeded. On
    // failure no target file appears and the empty path tells the caller.
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    if (!VMDecryptFile(APath, plain, ShareProgramKey)) return QString();
    VMOrderFixture::WriteBytes(ATarget, plain.data());
    return ATarget;
}

// With -s3 exiftool prints the bare value without the tag name. A tag that is absent prints
// nothing and comes back as an empty string, which is what the tests expect of images without
// camera metadata.
QString ExifValue(const QString& APath, const QString& ATag)
{
    QByteArray out;
    VMRunTool(u"exiftool"_s, {u"-s3"_s, u"-"_s + ATag, APath}, &out);
    return QString::fromUtf8(out).trimmed();
}

// What one progress callback delivered, as far as the tests compare it; the remaining callback
// arguments are dropped.
struct TShareReport
{
    int Percent;
    QString Info, SubInfo;
};

// Joins the FTP peer and its stations from the base class with an order folder and a manager from
// F. SetUp connects the two through the manager's KM and Media pointers, so an export runs from
// the local files up to the peer's share area.
class VMShopShareExportTest : public FtpPeerFixture
{
protected:
    VMOrderFixture F;
    TVMConsoleIO IO;
    TVMMedia Media;
    // Looked up in SetUp and not deleted here. Tests pass it to the export, and the bad-input test
    // changes its system type for one case and puts it back.
    TcmGoods* Share = nullptr;
    std::vector<TShareReport> Reports;
    // Zero-based index of the report that answers with a cancel. -1 matches none, because the
    // index of a stored report is at least 0.
    int CancelAtReport = -1;

    void SetUp() override
    {
        FtpPeerFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves that function alone, not this one, so the rest
        // has to be skipped here before it uses a station that may not exist.
        if (HasFatalFailure()) return;
        bool notAccept = false;
        F.Goods.Add(F.Builder.WriteGoodsIni(ShareCode, VMIniText::PrintGoods(ShareCode)), QString(), notAccept);
        Share = F.Find(ShareCode);
        // The export under test needs goods of the share kind, so a change of the printed goods
        // ini that loses the kind stops here and not in a puzzling export failure.
        ASSERT_TRUE(Share && Share->IsShareGoods());
        Share->Name = u"みんなで共有"_s;
        Media.ConsoleIO = &IO;
        Media.ExifToolExe = QStandardPaths::findExecutable(u"exiftool"_s);
        ASSERT_FALSE(Media.ExifToolExe.isEmpty());
        F.Manager->SetMedia(&Media);
        F.Manager->KM = &FManager;
        // The report is stored first and then compared, so the index is the size minus one: with
        // CancelAtReport 2 the third report, which makes the size 3, sets ACancel. Other reports
        // write false into it.
        F.Manager->OnExportGoodsProgress = [this](TcmShopData*, TcmGoods*, qint32 APercent, qint32,
                                                  const QString& AInfo, const QString& ASubInfo, const QString&,
                                                  bool& ACancel) {
            Reports.push_back({APercent, AInfo, ASubInfo});
            ACancel = int(Reports.size()) - 1 == CancelAtReport;
        };
        // 1000 MiB, 80 % for orders: 200 MiB for shares.
        FStation->SetMaxSize(1000);
        FStation->SetSizeRate(80);
        // The last error is kept outside the fixture, so a text left by an earlier test would
        // otherwise be read as this one's.
        SetShopDataLastError(QString());
    }

    // The server path of the share area mapped to the local folder behind the peer, so uploads can
    // be checked and prepared as plain files.
    QString ShareArea() const { return Local(u"/velto-mar/ordavine_99/share/"_s); }
    QString UploadFolder() const { return ShareArea() + ShareOrderCode + u'_' + ShareCode + u'/'; }
    // Lies below the order's export folder, which the export insists on, and carries spaces and
    // brackets in its name so that paths with such characters are exercised too.
    QString ExportRoot(TcmShopData* AOrder) const { return AOrder->ExportDir() + u"o [Share SHA-S001] test/"_s; }

    // An order of station 99 sharing every file: shopdata.ini with ASections, the source files
    // in $FILE (PNG or JPEG by extension; "BIG.JPG" a sparse file of 5 GiB) and one goods image
    // per file (AGoodsImageSide pixels a side, noise, quality 95) unless left out.
    TcmShopData* Order(const QString& AGoodsProperties, const QString& ASections, const QStringList& AFiles,
                       int AGoodsImageSide = 96, const QStringList& AWithoutGoodsImage = {})
    {
        // The three texts go into one arg call, which fills the placeholders in a single pass; a
        // percent sign inside the properties or sections is therefore not taken for another
        // placeholder.
        const QString folder =
            F.WriteOrder(ShareOrderCode,
                         u"[:Info]\nOrderCode=%1\nLoadSource=sdlsFTP\n[:GoodsProperties]\n%2\n%3"_s.arg(
                             ShareOrderCode, AGoodsProperties, ASections),
                         {});
        for (const QString& name : AFiles) {
            const QString source = folder + u"$FILE/"_s + name;
            // Resizing without writing gives the length without the disk space on file systems
            // with sparse files. The content is no picture, so a share image of this file can come
            // from its goods image alone.
            if (name == u"BIG.JPG"_s) {
                QFile big(source);
                EXPECT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(FiveGiB));
            } else {
                // EXPECT is used throughout this method because ASSERT needs a function returning
                // void.
                EXPECT_TRUE(VMConvert(VMQuadrantArguments(40, 30), source)) << name.toStdString();
            }
            if (AWithoutGoodsImage.contains(name)) continue;
            // The goods image takes the base name and a fixed .jpg: IMG_0001.PNG becomes
            // IMG_0001.jpg and BIG.JPG becomes BIG.jpg. Two files that differ in the extension
            // alone, such as a.jpg and a.png, would share one image, so a test must not list both.
            const QString image = folder + u"$IMAGE/"_s + ShareCode + u'/' + QFileInfo(name).completeBaseName() +
                                  u".jpg"_s;
            QDir().mkpath(QFileInfo(image).path());
            // Noise hardly compresses, so the side length controls the size of the package: 96
            // gives 96x72 pixels, 3200 gives 3200x2400. Quality 95 lies well above the 30 of the
            // share images, which makes the recompression measurable.
            EXPECT_TRUE(VMRunTool(u"convert"_s, {u"-size"_s, u"%1x%2"_s.arg(AGoodsImageSide).arg(AGoodsImageSide * 3 / 4),
                                                 u"xc:"_s, u"+noise"_s, u"Random"_s, u"-quality"_s, u"95"_s, image}))
                << image.toStdString();
        }
        // The folder is read at this point, so the source files and goods images have to be in
        // place before it.
        TcmShopData* order = F.Manager->Add(folder, false);
        EXPECT_NE(order, nullptr);
        if (!order) return nullptr;
        // The originating station decides where the share goes; 99 is the FTP station of the
        // fixture. The bad-input test shows that another number makes the export fail.
        order->OriginalID = 99;
        EXPECT_EQ(order->Files().Count(), AFiles.size());
        return order;
    }

    // Reports are cleared first, so their count and the index in CancelAtReport refer to one
    // export even when a test exports several times.
    bool Export(TcmShopData* AOrder, TVMFilesEx* AFiles = nullptr)
    {
        Reports.clear();
        return F.Manager->ExportGoodsOfShare(AOrder, Share, AFiles ? AFiles : &AOrder->Files(), ExportRoot(AOrder));
    }

    // The line end is kept, so the comparisons with the marker files also check their CR LF.
    static QString ReadText(const QString& APath) { return QString::fromUtf8(VMOrderFixture::ReadBytes(APath)); }
    // Info-ZIP's unzip reads the one volume AZip with the program key into AOut.
    static bool Unzip(const QString& AZip, const QString& AOut)
    {
        // unzip asks before it replaces an existing file, so AOut has to be empty or absent.
        return VMRunTool(u"unzip"_s, {u"-q"_s, u"-P"_s, ShareProgramKey, AZip, u"-d"_s, AOut});
    }
};

// --- The package of an order ----------------------------------------------------------------

TEST_F(VMShopShareExportTest, ShareImagesSharedataAndPackageAreUploadedToTheShareArea)
{
    const QString key = GeneratedShareKey();
    TcmShopData* order = Order(u"SHA-S001.ShareKey=%1\nShare.BasePrice=500\nShare.Enabled=TRUE"_s.arg(key),
                               u"[:GroupCodes]\nNum=2\nName_0=すべて\nName_1=旅行\n"
                               "[IMG_0001.PNG]\nName=海.png\nDate=2024/11/30 10:20:30\nGroupCode=1\nSHA-S001.Num=1\n"
                               "[IMG_0002.jpg]\nName=山.jpg\nDate=2024/11/29 08:00:00\nDateFromMeta=TRUE\n"
                               "SHA-S001.Num=1\n"
                               "[BIG.JPG]\nDate=2024/11/28 12:00:00\nSHA-S001.Num=1\n"_s,
                               {u"IMG_0001.PNG"_s, u"IMG_0002.jpg"_s, u"BIG.JPG"_s});
    ASSERT_NE(order, nullptr);
    // The metadata of IMG_0002.jpg, exported as the goods-image step leaves it in $META.
    const QString camera = F.Dir.File(u"camera"_s) + u'/';
    ASSERT_TRUE(QDir().mkpath(camera));
    ASSERT_TRUE(VMConvert(VMQuadrantArguments(40, 30), camera + u"IMG_0002.jpg"_s));
    ASSERT_TRUE(VMSetExifOrientation(camera + u"IMG_0002.jpg"_s, 1, u"TestCam"_s));
    ASSERT_TRUE(Media.ExportMeta(camera, order->MetaDir(), u".xml"_s, QString()));
    // Checked here because a missing XML file would otherwise show up much later, as a share image
    // without its camera make.
    ASSERT_TRUE(QFileInfo::exists(order->MetaDir() + u"IMG_0002.xml"_s));

    ASSERT_TRUE(Export(order)) << ShopDataLastError().toStdString();

    // $SHARE: the images under the source files' names, enciphered; no sharedata.ini left.
    const QString share = order->ShareExportDir();
    // The names keep the extension of the source even though the content is JPEG: IMG_0001.PNG
    // holds a JPEG image once it is deciphered.
    EXPECT_EQ(FolderEntries(share), (QStringList{u"BIG.JPG"_s, u"IMG_0001.PNG"_s, u"IMG_0002.jpg"_s}));
    struct TImage
    {
        QString Name, Date, Make;
    };
    const TImage images[] = {{u"IMG_0001.PNG"_s, u"2024-11-30T10:20:30"_s, QString()},
                             {u"IMG_0002.jpg"_s, u"2024-11-29T08:00:00"_s, u"TestCam"_s},
                             {u"BIG.JPG"_s, u"2024-11-28T12:00:00"_s, QString()}};
    for (const TImage& image : images) {
        SCOPED_TRACE(image.Name.toStdString());
        const QString path = share + image.Name;
        // A JPEG file begins with the bytes FF D8, so finding them here would mean that the image
        // was left plain.
        EXPECT_NE(VMOrderFixture::ReadBytes(path).left(2), QByteArray("\xFF\xD8")) << "enciphered";
        // The file time carries the date from shopdata.ini, not the time of the export, and has to
        // survive the enciphering that rewrites the file.
        EXPECT_EQ(QFileInfo(path).lastModified().toString(Qt::ISODate), image.Date);
        const QString plain = Deciphered(path, F.Dir.File(u"plain/"_s + QFileInfo(image.Name).completeBaseName() +
                                                          u".jpg"_s));
        ASSERT_FALSE(plain.isEmpty());
        EXPECT_EQ(VMOrderFixture::ReadBytes(plain).left(2), QByteArray("\xFF\xD8"));
        // The goods image was made with quality 95, so 30 proves that the image was compressed
        // anew and not copied.
        EXPECT_EQ(VMIdentifyQuality(plain), 30);
        EXPECT_EQ(ExifValue(plain, u"Make"_s), image.Make);
    }

    // The goods' export folder: one volume and the three markers, each one line.
    const QString root = ExportRoot(order);
    EXPECT_EQ(FolderEntries(root), (QStringList{u"_allocsize"_s, u"_sharefilenum"_s, u"_sharekey"_s,
                                                u"data.zip.001"_s}));
    EXPECT_EQ(ReadText(root + u"_sharefilenum"_s), u"1\r\n"_s);
    // The marker holds the MD5 of the key as 32 hex digits, so the package can be found by someone
    // who has the key while the key itself is not readable on the server.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex());
    EXPECT_EQ(ReadText(root + u"_sharekey"_s), digest + u"\r\n"_s);
    const qint64 before = QFileInfo(root + u"data.zip.001"_s).size() + QFileInfo(root + u"_sharefilenum"_s).size() +
                          QFileInfo(root + u"_sharekey"_s).size();
    EXPECT_EQ(ReadText(root + u"_allocsize"_s), QString::number(before) + u"\r\n"_s);

    // Info-ZIP reads the volume with the program key: the images and sharedata.ini.
    const QString unpacked = F.Dir.File(u"unpacked"_s) + u'/';
    ASSERT_TRUE(Unzip(root + u"data.zip.001"_s, unpacked));
    EXPECT_EQ(FolderEntries(unpacked),
              (QStringList{u"BIG.JPG"_s, u"IMG_0001.PNG"_s, u"IMG_0002.jpg"_s, u"sharedata.ini"_s}));
    TVMIniFile ini(unpacked + u"sharedata.ini"_s);
    QStringList sections;
    ini.ReadSectionsInOrder(&sections);
    QStringList listed;
    // The file sections are expected in the order of the order's own file list, so the names are
    // taken from there and not from the ini text above.
    for (const auto& file : order->Files().List()) listed.append(file->Name());
    EXPECT_EQ(sections, QStringList({u":Info"_s, u":GoodsProperties"_s, u":GroupCodes"_s}) + listed);
    EXPECT_EQ(ini.ReadString(u":Info"_s, u"ShareOrderCode"_s, QString()), ShareOrderCode);
    EXPECT_EQ(ini.ReadString(u":Info"_s, u"ShareGoodsCode"_s, QString()), ShareCode);
    QStringList keys;
    ini.ReadKeys(u":GoodsProperties"_s, &keys);
    // Keys beginning with "Share." travel with the package. SHA-S001.ShareKey stands in the same
    // section of the order but stays behind.
    EXPECT_EQ(keys, (QStringList{u"Share.BasePrice"_s, u"Share.Enabled"_s}));
    EXPECT_EQ(ini.ReadInteger(u":GroupCodes"_s, u"Num"_s, -1), 2);
    EXPECT_EQ(ini.ReadString(u":GroupCodes"_s, u"Name_1"_s, QString()), u"旅行"_s);
    EXPECT_EQ(ini.ReadString(u"IMG_0001.PNG"_s, u"Name"_s, QString()), u"海.png"_s);
    EXPECT_EQ(ini.ReadInteger(u"IMG_0001.PNG"_s, u"GroupCode"_s, 0), 1);
    EXPECT_FALSE(ini.KeyExists(u"IMG_0002.jpg"_s, u"GroupCode"_s)) << "group 0 writes no key";
    EXPECT_TRUE(ini.ReadBoolean(u"IMG_0002.jpg"_s, u"DateFromMeta"_s, false));
    // The order gives no Name for this file, so its file name stands in.
    EXPECT_EQ(ini.ReadString(u"BIG.JPG"_s, u"Name"_s, QString()), u"BIG.JPG"_s);
    // Size describes the source file, not the small share image that is packed in its place.
    EXPECT_EQ(ini.ReadString(u"BIG.JPG"_s, u"Size"_s, QString()), QString::number(FiveGiB));

    // Uploaded as it stands, recorded; the share images of the file list are unmarked again.
    EXPECT_EQ(FolderEntries(UploadFolder()), FolderEntries(root));
    EXPECT_EQ(VMOrderFixture::ReadBytes(UploadFolder() + u"data.zip.001"_s),
              VMOrderFixture::ReadBytes(root + u"data.zip.001"_s));
    ASSERT_EQ(order->ExportedInfos().Count(), 1);
    EXPECT_EQ(order->ExportedInfos().Items(0)->Goods, Share);
    EXPECT_EQ(order->ExportedInfos().Items(0)->OriginalDir, root);
    for (const auto& file : order->Files().List()) EXPECT_FALSE(file->Props().ItemExists(u"Share.ExportedFile"_s));

    // One report per file and phase, the goods' name beside it.
    std::vector<std::pair<int, QString>> expected{{0, ShareInfoMake},    {33, ShareInfoMake},    {66, ShareInfoMake},
                                                  {0, ShareInfoEncrypt}, {33, ShareInfoEncrypt}, {66, ShareInfoEncrypt}};
    ASSERT_EQ(Reports.size(), expected.size());
    for (size_t i = 0; i < Reports.size(); ++i) {
        EXPECT_EQ(Reports[i].Percent, expected[i].first) << i;
        EXPECT_EQ(Reports[i].Info, expected[i].second) << i;
        EXPECT_EQ(Reports[i].SubInfo, Share->Name) << i;
    }

    // Without "Share." keys the section is left out; the export starts from empty folders.
    order->GoodsProperties.Clear();
    // Clear took the share key away as well, and without it the export would be refused, so it is
    // put back on its own.
    order->GoodsProperties.SetString(ShareCode + u".ShareKey"_s, key);
    VMOrderFixture::WriteBytes(root + u"stale.txt"_s, "x");
    VMOrderFixture::WriteBytes(share + u"stale.jpg"_s, "x");
    ASSERT_TRUE(Export(order));
    EXPECT_FALSE(QFileInfo::exists(root + u"stale.txt"_s));
    EXPECT_FALSE(QFileInfo::exists(share + u"stale.jpg"_s));
    // Needed before the second unpacking, both to keep unzip from asking about existing files and
    // to keep the old sharedata.ini from being read again.
    QDir(unpacked).removeRecursively();
    ASSERT_TRUE(Unzip(root + u"data.zip.001"_s, unpacked));
    TVMIniFile plainIni(unpacked + u"sharedata.ini"_s);
    sections.clear();
    plainIni.ReadSectionsInOrder(&sections);
    EXPECT_EQ(sections.mid(0, 2), (QStringList{u":Info"_s, u":GroupCodes"_s}));
    EXPECT_EQ(ReadText(root + u"_sharekey"_s), digest + u"\r\n"_s);
}

// Without a share key nobody could fetch the package: the export is refused before anything
// is written, with a line that names the missing key.
TEST_F(VMShopShareExportTest, ExportWithoutShareKeyIsRefused)
{
    TcmShopData* order =
        Order(u"SHA-S001.ShareKey=\nShare.Enabled=TRUE"_s, u"[a.jpg]\nSHA-S001.Num=1\n"_s, {u"a.jpg"_s});
    ASSERT_NE(order, nullptr);
    // The empty key from the ini has to be tried first, because the second pass removes the
    // property and nothing restores it.
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "empty key" : "no key");
        if (!blank) order->GoodsProperties.Clear();
        // Made anew in each pass, so the message of the first pass cannot satisfy the check of the
        // second.
        VMLogCapture log;
        EXPECT_FALSE(Export(order));
        EXPECT_TRUE(log.Messages().contains(u"ExportGoodsOfShare: no share key -> SHA-S001.ShareKey"_s))
            << log.Messages().join(u'\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(ExportRoot(order) + u"_sharekey"_s));
        // Holds whether the folder was not made at all or was made and left empty.
        EXPECT_TRUE(FolderEntries(ExportRoot(order)).isEmpty());
        EXPECT_TRUE(FolderEntries(order->ShareExportDir()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(ShareArea()));
        EXPECT_EQ(order->ExportedInfos().Count(), 0);
    }
}

TEST_F(VMShopShareExportTest, VolumesRoundTripThroughTheShareDownloadAndTheShareImport)
{
    const QString key = GeneratedShareKey();
    // Three goods images of noise: more than one 5 MiB volume at quality 30.
    TcmShopData* order = Order(u"SHA-S001.ShareKey=%1\nShare.BasePrice=500\nShare.Enabled=TRUE"_s.arg(key),
                               u"[:GroupCodes]\nNum=2\nName_0=すべて\nName_1=旅行\n"
                               "[a.jpg]\nName=朝.jpg\nDate=2024/11/30 10:20:30\nGroupCode=1\nSHA-S001.Num=1\n"
                               "[b.png]\nName=昼.png\nDate=2024/11/29 08:00:00\nDateFromMeta=TRUE\nSHA-S001.Num=1\n"
                               "[c.jpg]\nDate=2024/11/28 12:00:00\nGroupCode=1\nSHA-S001.Num=1\n"_s,
                               {u"a.jpg"_s, u"b.png"_s, u"c.jpg"_s}, 3200);
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(Export(order)) << ShopDataLastError().toStdString();

    const QString root = ExportRoot(order);
    // The three-digit suffixes sort by name in volume order, which the joining further down
    // depends on.
    QStringList volumes = QDir(root).entryList({u"data.zip.*"_s}, QDir::Files, QDir::Name);
    ASSERT_GE(volumes.size(), 2);
    EXPECT_EQ(ReadText(root + u"_sharefilenum"_s), QString::number(volumes.size()) + u"\r\n"_s);
    // The last volume is left out because it holds the rest and may be smaller; the ones before it
    // are filled to exactly 5 * 1024 * 1024 bytes.
    for (qsizetype i = 0; i + 1 < volumes.size(); ++i)
        EXPECT_EQ(QFileInfo(root + volumes[i]).size(), 5242880) << volumes[i].toStdString();

    // Renamed to .z01 ... .zip, Info-ZIP joins and reads them with the program key.
    QStringList volumePaths;
    for (const QString& volume : volumes) volumePaths << root + volume;
    const QString joined = F.Dir.File(u"joined"_s);
    ASSERT_EQ(VMOrderUpload::UnzipVolumes(volumePaths, ShareProgramKey, joined), 0);
    EXPECT_EQ(FolderEntries(joined), (QStringList{u"a.jpg"_s, u"b.png"_s, u"c.jpg"_s, u"sharedata.ini"_s}));

    // Fetched by the share key from the share area (mode 13 finds it by "_sharekey") and read
    // back as a new order.
    bool notFound = true;
    const QString work = F.Dir.File(u"fetch/work"_s);
    const QString fetched = F.Dir.File(u"fetch/share"_s);
    ASSERT_TRUE(FManager.DownloadShareData(FStation, key, work, fetched, notFound));
    // The flag started as true, so this shows that the call itself set it.
    EXPECT_FALSE(notFound);
    TcmShopData* shared = F.Manager->ShareToShopData(fetched);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->ShareOrderCode, ShareOrderCode);
    EXPECT_EQ(shared->ShareGoodsCode, ShareCode);
    // The two are Share.BasePrice and Share.Enabled; the share key did not come along with the
    // package.
    EXPECT_EQ(shared->GoodsProperties.Count(), 2);
    EXPECT_EQ(shared->GoodsProperties.GetInteger(u"Share.BasePrice"_s), 500);
    EXPECT_TRUE(shared->GoodsProperties.GetBoolean(u"Share.Enabled"_s));
    ASSERT_EQ(shared->GroupCodes.size(), order->GroupCodes.size());
    for (qsizetype i = 0; i < shared->GroupCodes.size(); ++i) {
        EXPECT_EQ(shared->GroupCodes[i].Name, order->GroupCodes[i].Name);
        EXPECT_EQ(shared->GroupCodes[i].Value, order->GroupCodes[i].Value);
    }
    ASSERT_EQ(shared->FilesAsIs().Count(), order->Files().Count());
    for (int i = 0; i < order->Files().Count(); ++i) {
        const TVMFileEx* mine = order->Files().Items(i);
        const TVMFileEx* theirs = nullptr;
        // Entries are matched by name, since the imported list need not have the order of the
        // original one. A name without a partner leaves the pointer null and ends the test.
        for (const auto& entry : shared->FilesAsIs().List())
            if (entry->Name() == mine->Name()) theirs = entry.get();
        ASSERT_NE(theirs, nullptr) << mine->Name().toStdString();
        SCOPED_TRACE(mine->Name().toStdString());
        EXPECT_EQ(theirs->Props().GetString(u"Name"_s), mine->Props().GetString(u"Name"_s));
        // The caption of the source file arrives twice, as Name and as OriginalCaption.
        EXPECT_EQ(theirs->Props().GetString(u"OriginalCaption"_s), mine->Props().GetString(u"Name"_s));
        EXPECT_EQ(VMDateTimeToQDateTime(theirs->Props().GetDateTime(u"Date"_s)),
                  VMDateTimeToQDateTime(mine->Props().GetDateTime(u"Date"_s)));
        EXPECT_EQ(theirs->Props().GetBoolean(u"DateFromMeta"_s), mine->Props().GetBoolean(u"DateFromMeta"_s));
        EXPECT_EQ(theirs->Props().GetInteger(u"GroupCode"_s, 0), mine->Props().GetInteger(u"GroupCode"_s, 0));
        // The fetched image is a recompressed one, so equal sizes mean that the import takes the
        // size of the source from sharedata.ini and not from the file on disk.
        EXPECT_EQ(theirs->Size(), mine->Size());
    }

    // Another key finds nothing.
    EXPECT_FALSE(FManager.DownloadShareData(FStation, key + u'X', work, fetched, notFound));
    // Tells a key without a package apart from a download that failed for another reason; both
    // return false.
    EXPECT_TRUE(notFound);
}

// --- Room in the share area -----------------------------------------------------------------

TEST_F(VMShopShareExportTest, PackageMustFitBesideTheShareAreaUnderTheLimit)
{
    TcmShopData* order = Order(u"SHA-S001.ShareKey=1201990001"_s,
                               u"[a.jpg]\nSHA-S001.Num=1\n[b.jpg]\nSHA-S001.Num=1\n"_s, {u"a.jpg"_s, u"b.jpg"_s});
    ASSERT_NE(order, nullptr);
    // 5 MiB, 80 % for orders: 1 MiB for shares.
    FStation->SetMaxSize(5);
    // 20 percent of 5 MiB: 5242880 / 5 = 1048576 bytes.
    constexpr qint64 limit = 1048576;
    // This first export runs with an empty share area and measures the package. The cases below
    // export the same order again and rely on getting the same size.
    ASSERT_TRUE(Export(order));
    const qint64 package = ReadText(ExportRoot(order) + u"_allocsize"_s).trimmed().toLongLong();
    ASSERT_GT(package, 0);
    // If the package were as large as the limit, the fillings computed from limit - package would
    // be zero or negative and the cases would test nothing.
    ASSERT_LT(package, limit);

    struct TCase
    {
        const char* Name;
        QJsonObject Scenario;
        qint64 MaxSize;
        bool Result;
        qint64 ServerSize;  // in the failure text
    };
    // The peer refuses the size query, mode 14. The export then goes on as if the share area were
    // empty, so the package alone has to fit under the limit.
    const QJsonObject refuseSize{{u"refuse"_s, QJsonObject{{u"14"_s, QJsonObject{{u"times"_s, 0}}}}}};
    // The sum may reach the limit but not pass it. With a package of 48576 bytes, 1000000 bytes on
    // the server would still pass and 1000001 would fail.
    const TCase cases[] = {
        {"area filled up to the package", {{u"share_size"_s, QString::number(limit - package)}}, 5, true, 0},
        {"one byte more", {{u"share_size"_s, QString::number(limit - package + 1)}}, 5, false, limit - package + 1},
        {"no size answer counts 0", refuseSize, 5, true, 0},
        {"no size answer, no room", refuseSize, 0, false, 0},
        // The sum of the two sizes must not wrap around and pass.
        {"size answer past every limit", {{u"share_size"_s, u"9223372036854775807"_s}}, 5, false,
         std::numeric_limits<qint64>::max()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the upload of the case before, which would otherwise make a refused export look
        // as if it had uploaded.
        QDir(ShareArea()).removeRecursively();
        ASSERT_TRUE(SetScenario(c.Scenario));
        FStation->SetMaxSize(c.MaxSize);
        SetShopDataLastError(QString());
        FLog.Clear();
        EXPECT_EQ(Export(order), c.Result);
        EXPECT_EQ(QFileInfo::exists(UploadFolder() + u"data.zip.001"_s), c.Result);
        if (c.Result) {
            EXPECT_TRUE(ShopDataLastError().isEmpty());
            continue;
        }
        // With a maximum of 0 the share limit is 0 too, so the same text covers both refusals. The
        // package figure is the content of _allocsize.
        const QString text = u"ExportGoodsOfShare:サイズオーバー -> limit:%1(rate 80) local:%2 servb:%3"_s.arg(
            c.MaxSize == 5 ? limit : 0).arg(package).arg(c.ServerSize);
        EXPECT_EQ(ShopDataLastError(), text);
        EXPECT_TRUE(FLog.Messages().contains(text));
    }

    // Without a scenario the peer answers the bytes the share area holds.
    ASSERT_TRUE(SetScenario(QJsonObject()));
    FStation->SetMaxSize(5);
    for (const qint64 filler : {limit - package, limit - package + 1}) {
        SCOPED_TRACE(filler);
        QDir(ShareArea()).removeRecursively();
        // The filling lies in the folder of another order, so it counts against the room without
        // being part of the package this export uploads.
        QFile other(ShareArea() + u"241130-VLT-99-00009_SHA-S001/data.zip.001"_s);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(other).path()));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly) && other.resize(filler));
        other.close();
        SetShopDataLastError(QString());
        EXPECT_EQ(Export(order), filler == limit - package);
        // Both sides are true for the filling that is one byte too large and false for the one
        // that fits: the error text names the bytes found on the server when the package was
        // refused.
        EXPECT_EQ(ShopDataLastError().endsWith(u"servb:"_s + QString::number(filler)), filler != limit - package)
            << ShopDataLastError().toStdString();
    }
}

// --- Bad input ------------------------------------------------------------------------------

TEST_F(VMShopShareExportTest, BadInputEndsWithFalseAndUploadsNothing)
{
    TcmShopData* order = Order(u"SHA-S001.ShareKey=1201990001"_s,
                               u"[a.jpg]\nSHA-S001.Num=1\n[b.jpg]\nSHA-S001.Num=1\n[c.jpg]\nSHA-S001.Num=1\n"_s,
                               {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}, 96, {u"b.jpg"_s});
    ASSERT_NE(order, nullptr);
    TVMFilesEx empty;
    // An entry whose name would lead out of $SHARE.
    TVMFilesEx climbing;
    climbing.Assign(order->Files());
    // The climb is written with backslashes, which a check for forward slashes alone would miss.
    // The last two checks of the test look for a stray a.jpg above $SHARE.
    climbing.Items(0)->SetPath(order->FileDir() + u"..\\..\\a.jpg"_s);
    const QString outside = F.Dir.File(u"outside"_s) + u'/';
    // The export empties its folder before it writes, so this file shows that a folder outside the
    // order is refused before that step.
    VMOrderFixture::WriteBytes(outside + u"keep.txt"_s, "keep");

    struct TCase
    {
        const char* Name;
        // Brings in the one fault of the case just before the export. The end of the loop body
        // sets everything back that an Arrange here changes; a new case that touches something
        // else needs its own line there.
        std::function<void()> Arrange;
        TVMFilesEx* Files;
        QString ExportRoot;  // empty: the goods' own
        QStringList Share;   // what $SHARE holds afterwards (null: not checked)
    };
    const auto none = [] {};
    // The missing image belongs to the second of three files, so the loop has already written
    // a.jpg when it fails. The other cases fail before an image is written and leave $SHARE empty.
    const TCase cases[] = {
        // The image before the missing one was written (still plain), nothing after it.
        {"missing goods image", none, nullptr, QString(), {u"a.jpg"_s}},
        {"empty file list", none, &empty, QString(), {}},
        {"no originating station", [&] { order->OriginalID = 7; }, nullptr, QString(), {}},
        {"no FTP station", [&] { FStation->SetKioskType(TcmKioskType::ktNormal); }, nullptr, QString(), {}},
        {"disc goods", [&] { Share->GoodsSystemType = TcmGoodsSystemType::gstDisc; }, nullptr, QString(), {}},
        {"no station registry", [&] { F.Manager->KM = nullptr; }, nullptr, QString(), {}},
        {"export folder outside the order folder", none, nullptr, outside, {}},
        {"name leading out of the folder", none, &climbing, QString(), {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without this the a.jpg of the first case would still be there for the later ones, which
        // stop before the export empties the folder itself.
        QDir(order->ShareExportDir()).removeRecursively();
        c.Arrange();
        Reports.clear();
        const QString root = c.ExportRoot.isEmpty() ? ExportRoot(order) : c.ExportRoot;
        EXPECT_FALSE(F.Manager->ExportGoodsOfShare(order, Share, c.Files ? c.Files : &order->Files(), root));
        EXPECT_EQ(FolderEntries(order->ShareExportDir()), c.Share);
        EXPECT_FALSE(QFileInfo::exists(ShareArea()));
        // Undoes whatever Arrange changed. All four values are set in each pass, whichever case
        // ran.
        order->OriginalID = 99;
        FStation->SetKioskType(TcmKioskType::ktFTP);
        Share->GoodsSystemType = TcmGoodsSystemType::gstShare;
        F.Manager->KM = &FManager;
    }
    EXPECT_EQ(FolderEntries(outside), QStringList{u"keep.txt"_s});
    EXPECT_FALSE(QFileInfo::exists(F.Dir.File(u"a.jpg"_s)));
    EXPECT_FALSE(QFileInfo::exists(order->ExportDir() + u"a.jpg"_s));
}

TEST_F(VMShopShareExportTest, RefusedOrDroppedUploadEndsWithFalseAndLeavesNoShareFolder)
{
    TcmShopData* order = Order(u"SHA-S001.ShareKey=1201990001"_s, u"[a.jpg]\nSHA-S001.Num=1\n"_s, {u"a.jpg"_s});
    ASSERT_NE(order, nullptr);
    // One peer refuses to store files, the other expects a different password, so the failure
    // comes once during the transfer and once at the login.
    const QJsonObject scenarios[] = {
        {{u"ftp_faults"_s, QJsonObject{{u"refuse_stor"_s, 10}}}},
        {{u"ftp_password"_s, u"another"_s}},
    };
    for (const QJsonObject& scenario : scenarios) {
        SCOPED_TRACE(QJsonDocument(scenario).toJson().toStdString());
        ASSERT_TRUE(SetScenario(scenario));
        EXPECT_FALSE(Export(order));
        EXPECT_TRUE(FolderEntries(ShareArea()).isEmpty());
        EXPECT_EQ(order->ExportedInfos().Count(), 0);
        // The package stays in the goods' folder for another try.
        EXPECT_TRUE(QFileInfo::exists(ExportRoot(order) + u"data.zip.001"_s));
    }
    ASSERT_TRUE(SetScenario(QJsonObject()));
    FLog.Clear();
    // The same order succeeds after two failed uploads, so a failed try leaves nothing behind that
    // blocks the next one.
    EXPECT_TRUE(Export(order));
    EXPECT_EQ(order->ExportedInfos().Count(), 1);

    // The export's own lines in their order, paths and sizes cut off; the key is not logged.
    QStringList lines;
    for (const TVMLogEntry& entry : FLog.Entries()) {
        // Stands before the section filter so that it covers the captured lines of other sections
        // too, not just those of the manager.
        EXPECT_FALSE(entry.Message.contains(u"1201990001"_s)) << entry.Message.toStdString();
        if (!entry.Section.startsWith(u"TcmShopDataManager"_s)) continue;
        QString line = entry.Message;
        // Each mark cuts the line at its first occurrence, and the second search works on what the
        // first left. The blank before the slash matters: it keeps counters such as "(0/1)" whole
        // while a path after a blank is cut.
        for (const QString& cut : {u" -> "_s, u" /"_s})
            if (const qsizetype at = line.indexOf(cut); at >= 0) line.truncate(at);
        lines.append(line);
    }
    // The order matters beyond the log: sharedata.ini is written before the zip is made, the size
    // is taken after the share key marker is written, and the check against the server precedes
    // the upload. With one file the image steps appear once, as (0/1).
    EXPECT_EQ(lines, (QStringList{u"ExportGoodsOfShare"_s, u"EGOS:注文元Kiosk検索"_s, u"EGOS:Ordavine用Kiosk検索"_s,
                                  u"EGOS:引数チェック完了"_s, u"EGOS:Delete ExportDir"_s, u"EGOS:Make ExportDir"_s,
                                  u"EGOS:Delete ShareExportDir"_s, u"EGOS:Make ShareExportDir"_s,
                                  u"EGOS:グループ情報保存"_s, u"EGOS:Make ShareData(0/1)"_s,
                                  u"EGOS:VMSaveJpegImage"_s, u"EGOS:Write Ini"_s, u"EGOS:Encrypt ShareData(0/1)"_s,
                                  u"EGOS:EncryptFile"_s, u"EGOS:Zip It"_s, u"EGOS:Zip Complete"_s,
                                  u"EGOS:Delete File"_s, u"EGOS:Share File Num Saved"_s, u"EGOS:Share Key Read"_s,
                                  u"EGOS:Directory Size"_s, u"EGOS:Get Size"_s, u"EGOS:Size Check"_s,
                                  u"EGOS:Upload Start"_s, u"EGOS:Upload Complete"_s, u"EGOS:Add ExportInfo Start"_s,
                                  u"EGOS:Add ExportInfo Complete"_s}))
        << lines.join(u'\n').toStdString();
}

TEST_F(VMShopShareExportTest, CancelAtAnyReportEndsWithFalseBeforeTheUpload)
{
    TcmShopData* order = Order(u"SHA-S001.ShareKey=1201990001"_s,
                               u"[a.jpg]\nSHA-S001.Num=1\n[b.jpg]\nSHA-S001.Num=1\n"_s, {u"a.jpg"_s, u"b.jpg"_s});
    ASSERT_NE(order, nullptr);
    // Two files in two phases, making and enciphering, give four reports.
    const int reports = 4;
    for (int at = 0; at < reports; ++at) {
        SCOPED_TRACE(at);
        CancelAtReport = at;
        EXPECT_FALSE(Export(order));
        EXPECT_EQ(int(Reports.size()), at + 1) << "no report after the cancel";
        // The flag stays set after a cancelled export, so a caller can tell a cancel from an
        // error. The next export has to reset it, which the last check confirms.
        EXPECT_TRUE(F.Manager->Cancel);
        // The last report comes during the enciphering, before the zip step, so even the latest
        // cancel leaves no volume.
        EXPECT_FALSE(QFileInfo::exists(ExportRoot(order) + u"data.zip.001"_s));
        EXPECT_FALSE(QFileInfo::exists(ShareArea()));
    }
    CancelAtReport = -1;
    EXPECT_TRUE(Export(order));
    EXPECT_EQ(int(Reports.size()), reports);
    EXPECT_FALSE(F.Manager->Cancel);
}

}  // namespace
