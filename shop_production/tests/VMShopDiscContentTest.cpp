// The content folder of a disc: limited unique names, the DCIM tree, the catalog cache file
// read back as the import reads it, bundle and extra files, progress and cancels.

#include "VMShopDiscTestSupport.h"

#include "VMAnsi.h"
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMException.h"
#include "VMIEBitmap.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaTestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct TContentReport
{
    int Percent;
    QString Info, SubInfo;
};

class VMShopDiscContentTest : public VMShopDiscMediumTest
{
protected:
    std::vector<TContentReport> Reports;

    void SetUp() override
    {
        MakeMedium(u"261217-VLT-01-00001"_s);
        Disc->DiscSetting.DiscType = TcmGoodsDiscType::dtCD;
        F.Manager->OnExportGoodsProgress = [this](TcmShopData*, TcmGoods*, qint32 APercent, qint32,
                                                  const QString& AInfo, const QString& ASubInfo, const QString&,
                                                  bool& ACancel) {
            Reports.push_back({APercent, AInfo, ASubInfo});
            if (int(Reports.size()) - 1 == CancelAtReport) ACancel = true;
        };
    }

    QString D() const { return Order->DiscDir() + u"DIA-D001_DIA-D001_CD_00000/"_s; }
    QString C() const { return D() + u"VELTOMAR/"_s; }
    QString X() const { return Order->DiscExtraDir() + u"DIA-D001_DIA-D001_CD_00000/"_s; }

    // A 120 x 80 photo at ASource (relative to the order) on the medium, with its 40 x 30
    // cache image when ACacheImage.
    TVMFileEx* AddPhoto(const QString& ASource, int AGroup = 0, const QString& AName = {}, bool ACacheImage = true)
    {
        const QString path = Order->RootDir() + ASource;
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(VMConvert(VMQuadrantArguments(120, 80), path, u"jpg"_s));
        if (ACacheImage) {
            const QString cache = Order->CacheDir() + QFileInfo(path).completeBaseName() + u".jpg"_s;
            QDir().mkpath(Order->CacheDir());
            EXPECT_TRUE(VMConvert({u"-size"_s, u"40x30"_s, u"xc:red"_s}, cache, u"jpg"_s));
        }
        return AddFile(path, AGroup, AName);
    }
    TVMFileEx* AddFile(const QString& APath, int AGroup = 0, const QString& AName = {})
    {
        if (!QFileInfo::exists(APath)) VMOrderFixture::WriteBytes(APath, "content");
        return AddToMedium(APath, AGroup, AName);
    }

    void Save() override { F.Manager->SaveDiscFiles(Order, Disc, Disc, D(), X(), C(), 0, 1); }
};

// --- Names ------------------------------------------------------------------------------------

TEST(VMShopDiscNamesTest, LimitedNamesAreUniquePerDictionaryPairAndFitTheByteLimit)
{
    TcmShopDataManager manager{QString(), QString()};
    struct TContentCase
    {
        QString Dir;
        QString File;
        int Length;
        QStringList Expected;  // the names of successive calls with the same pair
    };
    const QString kana = u"あいうえおかきくけこ"_s;  // two bytes each in CP932
    const std::vector<TContentCase> cases = {
        {u"d/"_s, u"LONGFILENAME.JPG"_s, 12, {u"d/LONGFILE.JPG"_s, u"d/LONGFI~0.JPG"_s, u"d/LONGFI~1.JPG"_s}},
        {u"d/"_s, u"LONGFILENAME.JPG"_s, 8, {u"d/LONG.JPG"_s, u"d/LON0.JPG"_s, u"d/LON1.JPG"_s}},
        // The folder part is kept as given.
        {u"x"_s, u"IMG_0001.JPG"_s, 64, {u"xIMG_0001.JPG"_s, u"xIMG_00~0.JPG"_s}},
        // Never inside a double-byte character: 7 bytes of room hold three of them.
        {u"d/"_s, kana + u".jpg"_s, 11, {u"d/あいう.jpg"_s, u"d/あい0.jpg"_s}},
        {u"d/"_s, kana + u".jpg"_s, 12, {u"d/あいうえ.jpg"_s}},
        // A character outside the code page counts as two bytes; a pair is never split.
        {u"d/"_s, u"😀😀😀😀.jpg"_s, 9, {u"d/😀😀.jpg"_s}},
        // Once the number outgrows the base it takes the whole name.
        {u"d/"_s, u"A.JPG"_s, 64,
         {u"d/A.JPG"_s, u"d/0.JPG"_s, u"d/1.JPG"_s, u"d/2.JPG"_s, u"d/3.JPG"_s, u"d/4.JPG"_s, u"d/5.JPG"_s,
          u"d/6.JPG"_s, u"d/7.JPG"_s, u"d/8.JPG"_s, u"d/9.JPG"_s, u"d/10.JPG"_s}},
    };
    for (const TContentCase& c : cases) {
        QHash<QString, qint32> dic;
        QSet<QString> names;
        QStringList got;
        for (int i = 0; i < c.Expected.size(); ++i) got << manager.GetLimitedFileName(dic, names, c.Dir, c.File, c.Length);
        EXPECT_EQ(got, c.Expected) << c.File.toStdString() << " " << c.Length;
    }

    // Names differing only in case meet; a taken numbered name is skipped.
    QHash<QString, qint32> dic;
    QSet<QString> names;
    EXPECT_EQ(manager.GetLimitedFileName(dic, names, u"d/"_s, u"PHOTO.JPG"_s, 64), u"d/PHOTO.JPG"_s);
    EXPECT_EQ(manager.GetLimitedFileName(dic, names, u"d/"_s, u"PHO~0.JPG"_s, 64), u"d/PHO~0.JPG"_s);
    EXPECT_EQ(manager.GetLimitedFileName(dic, names, u"d/"_s, u"photo.jpg"_s, 64), u"d/pho~1.jpg"_s);
    // The same name in another folder is free.
    EXPECT_EQ(manager.GetLimitedFileName(dic, names, u"e/"_s, u"PHOTO.JPG"_s, 64), u"e/PHOTO.JPG"_s);

    // A name of 300 bytes is cut to 64.
    const QString longName = QString(296, u'n') + u".JPG"_s;
    const QString cut = manager.GetLimitedFileName(dic, names, u"d/"_s, longName, 64);
    EXPECT_EQ(cut, u"d/"_s + QString(60, u'n') + u".JPG"_s);
}

// When no numbered name fits the limit (an extension longer than the limit, or numbers
// outgrowing the room), the plain name is the answer, numbered past the limit once it is
// taken: a name is never handed out twice.
TEST(VMShopDiscNamesTest, NamesPastTheLimitAreNeverHandedOutTwice)
{
    TcmShopDataManager manager{QString(), QString()};
    const QString ext = u".averyveryverylongextension"_s;
    struct TCase
    {
        QString File;
        int Length;
        QStringList Expected;
    };
    const std::vector<TCase> cases = {
        {ext, 8, {u"d/"_s + ext, u"d/~0"_s + ext, u"d/~1"_s + ext, u"d/~2"_s + ext}},
        // The base is cut away entirely; the plain name comes next, then its numbered forms.
        {u"AB"_s + ext, 12, {u"d/"_s + ext, u"d/AB"_s + ext, u"d/AB~0"_s + ext, u"d/AB~1"_s + ext}},
        // One byte of room: ten one-digit names, then past the limit.
        {u"A.JPG"_s, 5,
         {u"d/A.JPG"_s, u"d/0.JPG"_s, u"d/1.JPG"_s, u"d/2.JPG"_s, u"d/3.JPG"_s, u"d/4.JPG"_s, u"d/5.JPG"_s,
          u"d/6.JPG"_s, u"d/7.JPG"_s, u"d/8.JPG"_s, u"d/9.JPG"_s, u"d/A~0.JPG"_s, u"d/A~1.JPG"_s}},
    };
    for (const TCase& c : cases) {
        QHash<QString, qint32> dic;
        QSet<QString> names;
        QStringList got;
        for (int i = 0; i < c.Expected.size(); ++i)
            got << manager.GetLimitedFileName(dic, names, u"d/"_s, c.File, c.Length);
        EXPECT_EQ(got, c.Expected) << c.File.toStdString() << " " << c.Length;
        EXPECT_EQ(QSet<QString>(got.begin(), got.end()).size(), got.size());
    }

    // A taken numbered form past the limit is skipped, whatever its case.
    QHash<QString, qint32> dic;
    QSet<QString> names;
    EXPECT_EQ(manager.GetLimitedFileName(dic, names, u"d/"_s, u"~0"_s + ext, 64), u"d/~0"_s + ext);
    EXPECT_EQ(manager.GetLimitedFileName(dic, names, u"d/"_s, ext.toUpper(), 8), u"d/"_s + ext.toUpper());
    EXPECT_EQ(manager.GetLimitedFileName(dic, names, u"d/"_s, ext, 8), u"d/~1"_s + ext);
}

// --- The content folder --------------------------------------------------------------------

TEST_F(VMShopDiscContentTest, PhotosGoIntoGroupFoldersAndTheCacheFileReadsBackRelativeToTheDisc)
{
    VMLogCapture log;
    AddPhoto(u"$FILE/IMG_0001.JPG"_s);
    AddPhoto(u"$FILE/sub/IMG_0001.JPG"_s);  // the same name in the same group
    AddPhoto(u"$FILE/b/IMG_0001.JPG"_s, 1);  // and in another group
    AddPhoto(u"$FILE/IMG_0005.JPG"_s, 5, {}, false);  // no cache image: the catalog makes one
    AddFile(Order->FileDir() + u"notes.txt"_s);        // a kind the catalog does not take
    // Names from the order are file names: folder parts are dropped.
    AddPhoto(u"$FILE/IMG_0007.JPG"_s, 0, u"../../../escaped.JPG"_s);

    ASSERT_NO_THROW(Save());

    EXPECT_EQ(VMDiscFileTree(D()), (QStringList{u"VELTOMAR/DCIM/101VELTM/IMG_0001.JPG"_s, u"VELTOMAR/DCIM/101VELTM/IMG_00~0.JPG"_s,
                                      u"VELTOMAR/DCIM/101VELTM/escaped.JPG"_s, u"VELTOMAR/DCIM/101VELTM/notes.txt"_s,
                                      u"VELTOMAR/DCIM/102VELTM/IMG_0001.JPG"_s, u"VELTOMAR/DCIM/106VELTM/IMG_0005.JPG"_s,
                                      u"VELTOMAR/dcim.vmc"_s}));
    EXPECT_FALSE(QFileInfo::exists(Order->RootDir() + u"escaped.JPG"_s));
    EXPECT_EQ(Medium->Path, D());
    EXPECT_TRUE(log.Messages().contains(
        u"SD DISC(1/1):OFC(5/6) カタログ登録失敗のためスキップ -> "_s + C() + u"DCIM/101VELTM/notes.txt"_s));

    // The location recognition takes "VELTOMAR/dcim.vmc" below the disc root and reads it with
    // the disc root as base.
    TcaCacheFile cache(D() + u"VELTOMAR/dcim.vmc"_s, D(), true, 0);
    ASSERT_NO_THROW(cache.LoadCacheFile(false));
    QStringList records;
    for (int i = 0; i < cache.Count(); ++i) records << cache.Items(i)->RelativePath();
    EXPECT_EQ(records, (QStringList{u"VELTOMAR\\DCIM\\101VELTM\\IMG_0001.JPG"_s, u"VELTOMAR\\DCIM\\101VELTM\\IMG_00~0.JPG"_s,
                                    u"VELTOMAR\\DCIM\\102VELTM\\IMG_0001.JPG"_s,
                                    u"VELTOMAR\\DCIM\\106VELTM\\IMG_0005.JPG"_s,
                                    u"VELTOMAR\\DCIM\\101VELTM\\escaped.JPG"_s}));

    TVMCatalog reader;
    reader.Media = &Media;
    const auto thumbnailOf = [&](const QString& ARelative) -> QSize {
        TcaItem* item = reader.Items().Add(D() + ARelative, nullptr);
        if (!item || !cache.LoadCache(item, true)) return {};
        EXPECT_EQ(QSize(item->ImageWidth(), item->ImageHeight()), QSize(120, 80)) << ARelative.toStdString();
        const std::unique_ptr<TIEBitmap> thumb = item->GetThumbnailCopy();
        return thumb ? QSize(thumb->Width(), thumb->Height()) : QSize();
    };
    // The cache image made by the goods-image export is the thumbnail; without one the
    // catalog's own thumbnail of the photo.
    EXPECT_EQ(thumbnailOf(u"VELTOMAR/DCIM/102VELTM/IMG_0001.JPG"_s), QSize(40, 30));
    const QSize own = thumbnailOf(u"VELTOMAR/DCIM/106VELTM/IMG_0005.JPG"_s);
    EXPECT_TRUE(own.isValid() && own != QSize(40, 30)) << own.width() << "x" << own.height();
    // The catalog holds the copies, without thumbnails.
    ASSERT_EQ(Catalog.Items().Count(), 5);
    EXPECT_FALSE(Catalog.Items().Items(0)->HasThumbnail());
}

TEST_F(VMShopDiscContentTest, AOneFileMediumReportsZeroThenOneHundred)
{
    AddPhoto(u"$FILE/IMG_0001.JPG"_s);
    ASSERT_NO_THROW(Save());
    ASSERT_EQ(Reports.size(), 4u);
    EXPECT_EQ(Reports[0].Percent, 0);
    EXPECT_EQ(Reports[0].Info, u"コピー先を構成しています。[1/1]"_s);
    EXPECT_EQ(Reports[0].SubInfo, QString());
    EXPECT_EQ(Reports[1].Percent, 0);
    EXPECT_EQ(Reports[1].Info, u"CDを構成しています。[1/1]"_s);
    EXPECT_EQ(Reports[1].SubInfo, u"1/1"_s);
    EXPECT_EQ(Reports[2].Percent, 0);
    EXPECT_EQ(Reports[2].Info, u"キャッシュファイルを作成しています。[1/1]"_s);
    EXPECT_EQ(Reports[3].Percent, 100);
    EXPECT_EQ(Reports[3].Info, u"キャッシュファイルを作成しています。"_s);
    EXPECT_EQ(Reports[3].SubInfo, u"1 枚目"_s);
}

TEST_F(VMShopDiscContentTest, TheCacheLoopCountsDownAndACancelThereLeavesAPartialCacheFile)
{
    for (int i = 1; i <= 3; ++i) AddPhoto(u"$FILE/IMG_%1.JPG"_s.arg(i));
    // Reports: names, three copies, then the first cache record.
    CancelAtReport = 4;
    EXPECT_EQ(SaveFailure(), u"Cache Export Cancel - 0/2"_s);
    EXPECT_EQ(Reports[4].Info, u"キャッシュファイルを作成しています。[1/1]"_s);
    EXPECT_EQ(Reports[4].SubInfo, u"3/3"_s);
    TcaCacheFile cache(C() + u"dcim.vmc"_s, D(), true, 0);
    ASSERT_NO_THROW(cache.LoadCacheFile(false));
    EXPECT_EQ(cache.Count(), 1);
}

TEST_F(VMShopDiscContentTest, ACancelOrAFailedCopyStopsTheCopies)
{
    AddPhoto(u"$FILE/IMG_0001.JPG"_s);
    AddPhoto(u"$FILE/IMG_0002.JPG"_s);
    CancelAtReport = 2;  // the second copy
    EXPECT_EQ(SaveFailure(), u"TcmShopDataManager: SaveDiscs"_s);
    EXPECT_TRUE(QFileInfo::exists(C() + u"DCIM/101VELTM/IMG_0001.JPG"_s));
    EXPECT_FALSE(QFileInfo::exists(C() + u"DCIM/101VELTM/IMG_0002.JPG"_s));

    CancelAtReport = -1;
    QFile::remove(Order->FileDir() + u"IMG_0002.JPG"_s);
    EXPECT_EQ(SaveFailure(), u"TcmShopDataManager: SaveDiscs"_s);
    EXPECT_FALSE(QFileInfo::exists(C() + u"dcim.vmc"_s));
}

TEST_F(VMShopDiscContentTest, BundlesReachTheDiscOnlyWhenAttachedAndBluRayTakesOnlyItsOwnList)
{
    const QString bundle = F.Dir.File(u"bundle"_s) + u'/';
    VMOrderFixture::WriteBytes(bundle + u"Setup_vmOrdavine.exe"_s, "setup");
    VMOrderFixture::WriteBytes(bundle + u"docs/readme.txt"_s, "readme");
    F.Manager->EnabledDiscBundleWhenSaveDiscs(bundle);
    const QString cdFile = F.Dir.Write(u"obf/viewer.exe"_s, "viewer");
    const QString bdFile = F.Dir.Write(u"obf/bdviewer.exe"_s, "bd viewer");
    TVMFileEx* renamed = F.Manager->DiscOptionalBundleFiles.Add();
    renamed->SetPath(cdFile);
    renamed->Props().SetString(u"NewName"_s, u"Viewer.exe"_s);
    F.Manager->DiscOptionalBundleFiles.Add()->SetPath(F.Dir.File(u"obf/missing.exe"_s));
    F.Manager->BDDiscOptionalBundleFiles.Add()->SetPath(bdFile);
    AddPhoto(u"$FILE/IMG_0001.JPG"_s);

    struct TContentCase
    {
        bool Attach;
        TcmGoodsDiscType Type;
        QStringList Extra;  // besides the photo and the cache file
        QString BundleSize;
    };
    const std::vector<TContentCase> cases = {
        {false, TcmGoodsDiscType::dtCD, {}, u"0 B"_s},
        {true, TcmGoodsDiscType::dtCD, {u"Setup.exe"_s, u"Viewer.exe"_s, u"docs/readme.txt"_s}, u"11 B"_s},
        {true, TcmGoodsDiscType::dtBluray, {u"bdviewer.exe"_s}, u"0 B"_s},
    };
    for (const TContentCase& c : cases) {
        VMLogCapture log;
        Catalog.Clear();
        F.Manager->ExpAttachBundlesToDisc = c.Attach;
        Order->Discs().DiscType = c.Type;
        ASSERT_NO_THROW(Save());
        QStringList expected = c.Extra;
        expected << u"DCIM/101VELTM/IMG_0001.JPG"_s << u"dcim.vmc"_s;
        expected.sort();
        EXPECT_EQ(VMDiscFileTree(C()), expected) << c.Attach << int(c.Type);
        EXPECT_TRUE(log.Messages().contains(u"SD バンドルファイルサイズ:"_s + c.BundleSize)) << c.Attach;
        if (c.Attach && c.Type == TcmGoodsDiscType::dtCD) {
            EXPECT_TRUE(log.Messages().contains(u"SD DISC(1/1):OBF File Not Found -> "_s + F.Dir.File(u"obf/missing.exe"_s)));
            EXPECT_TRUE(log.Messages().contains(u"SD DISC(1/1):バンドルファイルのコピー -> True"_s));
        }
    }
}

TEST_F(VMShopDiscContentTest, ExtraFilesComeWithoutPsdFiles)
{
    VMOrderFixture::WriteBytes(X() + u"design.psd"_s, "psd");
    VMOrderFixture::WriteBytes(X() + u"letter.txt"_s, "letter");
    VMOrderFixture::WriteBytes(X() + u"art/cover.jpg"_s, "cover");
    VMOrderFixture::WriteBytes(X() + u"art/layers.PSD"_s, "psd");
    const QStringList extras{u"art/cover.jpg"_s, u"letter.txt"_s};

    VMLogCapture log;
    AddPhoto(u"$FILE/IMG_0001.JPG"_s);
    ASSERT_NO_THROW(Save());
    QStringList expected = extras;
    expected << u"DCIM/101VELTM/IMG_0001.JPG"_s << u"dcim.vmc"_s;
    expected.sort();
    EXPECT_EQ(VMDiscFileTree(C()), expected);
    EXPECT_TRUE(log.Messages().contains(u"SD DISC(1/1):ディスク用Extaファイルあり(17 B)"_s));

    // Without photos the folder is rebuilt with the extra files alone.
    F.Manager->SaveDiscFilesExtraOnly(X(), C(), 0, 1);
    EXPECT_EQ(VMDiscFileTree(C()), extras);
    EXPECT_TRUE(log.Messages().contains(u"SD DISC(1/1):エクストラファイルのコピー -> True"_s));
    QDir(X()).removeRecursively();
    F.Manager->SaveDiscFilesExtraOnly(X(), C(), 0, 1);
    EXPECT_TRUE(QFileInfo(C()).isDir());
    EXPECT_EQ(VMDiscFileTree(C()), QStringList());
}

TEST_F(VMShopDiscContentTest, TheCacheFileIsMadeWithoutRecordsAndAPlaceItCannotTakeFailsTheMedium)
{
    AddFile(Order->FileDir() + u"notes.txt"_s);  // nothing the catalog takes
    ASSERT_NO_THROW(Save());
    TcaCacheFile empty(C() + u"dcim.vmc"_s, D(), true, 0);
    ASSERT_TRUE(QFileInfo(C() + u"dcim.vmc"_s).isFile());
    ASSERT_NO_THROW(empty.LoadCacheFile(false));
    EXPECT_EQ(empty.Count(), 0);
    empty.ReleaseCacheFile();

    // A folder of that name among the extra files takes the cache file's place.
    VMLogCapture log;
    Catalog.Clear();
    AddPhoto(u"$FILE/IMG_0001.JPG"_s);
    VMOrderFixture::WriteBytes(X() + u"dcim.vmc/readme.txt"_s, "readme");
    EXPECT_EQ(SaveFailure(), u"failure make cache file"_s);
    EXPECT_TRUE(log.Messages().contains(u"SD DISC(1/1):キャッシュファイル作成失敗"_s));
}

TEST_F(VMShopDiscContentTest, NamesOutsideTheCodePageOrTooLongStayInsideTheDisc)
{
    AddPhoto(u"$FILE/IMG_0001.JPG"_s, 0, u"사진😀.JPG"_s);
    AddPhoto(u"$FILE/IMG_0002.JPG"_s, 0, QString(296, u'n') + u".JPG"_s);
    ASSERT_NO_THROW(Save());
    EXPECT_EQ(VMDiscFileTree(C()), (QStringList{u"DCIM/101VELTM/"_s + QString(60, u'n') + u".JPG"_s,
                                      u"DCIM/101VELTM/사진😀.JPG"_s, u"dcim.vmc"_s}));
    TcaCacheFile cache(C() + u"dcim.vmc"_s, D(), true, 0);
    ASSERT_NO_THROW(cache.LoadCacheFile(false));
    ASSERT_EQ(cache.Count(), 2);
    EXPECT_EQ(cache.Items(0)->RelativePath(), u"VELTOMAR\\DCIM\\101VELTM\\사진😀.JPG"_s);
}

}  // namespace
