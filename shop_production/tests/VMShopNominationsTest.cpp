// Image-save jobs of an order's goods: print, custom-print, disc and share jobs, and the
// automatic effects that the manager's switches put on them.

#include "VMCatalog.h"
#include "VMExts.h"
#include "VMMediaJobs.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <QRgb>
#include <QString>

#include <limits>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// An aim side of this value sets no limit, so the picture keeps its own size. The tests expect it
// for an unedited original-size print job and for share jobs.
constexpr int Keep = std::numeric_limits<int>::max();

// GoogleTest builds a new object of this class for each TEST_F, so settings changed in one test do
// not reach the next. Within one test they do persist, so a loop over cases has to set again
// whatever its cases vary.
class VMShopNominationsTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    // Order, Print and Disc are borrowed: Order comes from the fixture's manager and the goods are
    // looked up in the fixture. Nothing here deletes them, and they are valid only while F lives.
    TcmShopData* Order = nullptr;
    TcmGoods* Print = nullptr;
    TcmGoods* Disc = nullptr;
    TVMCatalog Catalog;

    void SetUp() override
    {
        Order = F.Manager->Add();
        // The source and expected paths below are built through Order's own directory methods, so
        // the root is set before a test can ask for one.
        Order->SetRootDir(F.Root() + u"240101-VLT-01-00001/"_s);
        Print = F.Find(PrintA);
        Disc = F.Find(DiscA);
        // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so no
        // test goes on with a null goods.
        ASSERT_NE(Print, nullptr);
        ASSERT_NE(Disc, nullptr);
        // The print size and the custom-print size differ in both sides. An aim of 1500 x 1050 or
        // 600 x 400 therefore tells which of the two settings a job was given.
        Print->PrintSetting.BaseWidth = 1500;
        Print->PrintSetting.BaseHeight = 1050;
        Print->CustomPrintSetting.BaseImageWidth = 600;
        Print->CustomPrintSetting.BaseImageHeight = 400;
        // The export values differ from one another, so a job that mixes up two of them fails its
        // check.
        F.Manager->ExpJPEGQuality = 93;
        F.Manager->ExpSharpen = 4;
        F.Manager->ExpUnSharpenRadius = 2.5;
        F.Manager->ExpUnSharpenAmount = 0.75;
        F.Manager->ExpUnSharpenThreshold = 3;
        // These reach a job only in the tests that point the manager's Catalog at this object. The
        // disc cache job then takes 160 x 120 as its aim.
        Catalog.ThumbnailWidth = 160;
        Catalog.ThumbnailHeight = 120;
    }

    // ARest is appended without a separator, so the result is right only because ImageDir() ends
    // in one.
    QString Image(const QString& ARest) const { return Order->ImageDir() + ARest; }

    // An entry of $FILE with the edit values of a goods when AEdited.
    static std::unique_ptr<TVMFileEx> Entry(const QString& APath, const QString& ACode = QString(),
                                            bool AEdited = false)
    {
        auto entry = std::make_unique<TVMFileEx>(0.0);
        entry->SetPath(APath);
        // Without AEdited no edit key is written at all, not even a false one. A job made from
        // such an entry is expected to read 0 and false for the edit values.
        if (AEdited) {
            TVMProperties& p = entry->Props();
            // The goods' code is the front part of the key, so one file can carry separate edit
            // values for several goods. ACode must therefore be the code of the goods whose job is
            // tested.
            p.SetBoolean(ACode + u".Edited"_s, true);
            p.SetInteger(ACode + u".Edit_X"_s, 11);
            p.SetInteger(ACode + u".Edit_Y"_s, 12);
            p.SetInteger(ACode + u".Edit_Width"_s, 300);
            p.SetInteger(ACode + u".Edit_Height"_s, 200);
            p.SetInteger(ACode + u".Edit_Rotate"_s, 90);
            p.SetInteger(ACode + u".Edit_Brightness"_s, -20);
            p.SetBoolean(ACode + u".Edit_GrayScale"_s, true);
            p.SetBoolean(ACode + u".Edit_Sepia"_s, false);
        }
        return entry;
    }
};

// --- Print jobs ----------------------------------------------------------------------------

enum class TAim { PrintSize, KeepSize, CustomSize, None };

// Mode, UseOriginalSize, Edited and SaveName are the input of a case; Aim and the fields after it
// are what the job must hold.
struct TPrintCase
{
    const char* Name;
    TcmGoodsPrintMode Mode;
    bool UseOriginalSize;
    bool Edited;
    // When empty, the job names the file after its source, a.png becoming a.jpg. Otherwise this
    // name is used as it stands.
    const char* SaveName;
    // Used as an index into the width and height arrays of the test loop, so the enumerators and
    // those arrays must keep the same order.
    TAim Aim;
    bool ResizeToOriginal;
    bool Qss;
    const char* SavePath;  // below $IMAGE/
};

TEST_F(VMShopNominationsTest, PrintJobBySizeModeEditAndSaveName)
{
    using M = TcmGoodsPrintMode;
    // In normal mode an edit wins over the original size: with both set the aim is 1500 x 1050,
    // not Keep. Custom mode ignores both flags for aim and path. The ".edited" folder appears for
    // an edited normal print, unless a save name is given.
    const TPrintCase cases[] = {
        {"normal", M::pmNormal, false, false, "", TAim::PrintSize, false, true, "PRA-B001/a.jpg"},
        {"original size unedited", M::pmNormal, true, false, "", TAim::KeepSize, true, true, "PRA-B001/a.jpg"},
        {"original size edited", M::pmNormal, true, true, "", TAim::PrintSize, true, true,
         "PRA-B001/.edited/a.jpg"},
        {"edited", M::pmNormal, false, true, "", TAim::PrintSize, true, true, "PRA-B001/.edited/a.jpg"},
        {"custom edited", M::pmCustom, false, true, "", TAim::CustomSize, false, false, "PRA-B001/a.jpg"},
        {"custom with original size", M::pmCustom, true, false, "", TAim::CustomSize, false, false,
         "PRA-B001/a.jpg"},
        {"no print mode", M::pmNone, true, false, "", TAim::None, false, false, "PRA-B001/a.jpg"},
        {"save name edited", M::pmNormal, false, true, "b_ci_0.jpg", TAim::PrintSize, true, true,
         "PRA-B001/b_ci_0.jpg"},
    };
    for (const TPrintCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Print->PrintSetting.Mode = c.Mode;
        Print->UseOriginalSize = c.UseOriginalSize;
        const QString source = Order->FileDir() + u"a.png"_s;
        const auto entry = Entry(source, PrintA, c.Edited);
        // A new list for each case is needed, because a list that already holds a job named PrintA
        // would refuse the next one.
        TieBatchSaveInfos list;
        ASSERT_TRUE(F.Manager->SetNominationsOfPrint(list, Order, Print, source, &entry->Props(),
                                                     QString::fromUtf8(c.SaveName)));
        // The size is asserted before list[0] is taken, so an empty list ends the test instead of
        // being indexed.
        ASSERT_EQ(list.size(), 1);
        const TieBatchSaveInfo& n = list[0];
        EXPECT_EQ(n.Name, PrintA);
        EXPECT_EQ(n.OriginalPath, source);
        EXPECT_EQ(n.SavePath, Image(QString::fromUtf8(c.SavePath)));
        // The places follow TAim: PrintSize, KeepSize, CustomSize, None. TAim::CustomSize has the
        // value 2 and so picks 600 and 400; None picks 0.
        const int width[] = {1500, Keep, 600, 0};
        const int height[] = {1050, Keep, 400, 0};
        EXPECT_EQ(n.AimWidth, width[int(c.Aim)]);
        EXPECT_EQ(n.AimHeight, height[int(c.Aim)]);
        EXPECT_EQ(n.Edit_ResizeToOriginal, c.ResizeToOriginal);
        EXPECT_EQ(n.ResampleImageForQSS, c.Qss);
        EXPECT_EQ(n.Edited, c.Edited);
        EXPECT_EQ(n.Edit_X, c.Edited ? 11 : 0);
        EXPECT_EQ(n.Edit_Height, c.Edited ? 200 : 0);
        EXPECT_EQ(n.Edit_Rotate, c.Edited ? 90 : 0);
        EXPECT_EQ(n.Edit_Brightness, c.Edited ? -20 : 0);
        EXPECT_EQ(n.Edit_GrayScale, c.Edited);
        EXPECT_FALSE(n.Copy);
        EXPECT_FALSE(n.AdjustFileSize);
        EXPECT_TRUE(n.OverWrite);
        EXPECT_TRUE(n.FullLoadRaw);
        EXPECT_FALSE(n.FixedCanvas);
        EXPECT_EQ(n.Quality, 93);
        EXPECT_EQ(n.ResampleFilter, TResampleFilter::rfFastLinear);
        // The switches are off: no automatic effect, but the sharpen values come along.
        EXPECT_FALSE(n.Effect_AutoWhite || n.Effect_AutoSharpen || n.Effect_AutoUnSharpen ||
                     n.Effect_AutoImageEnhance1 || n.ExportToTIFF);
        EXPECT_EQ(n.Effect_Sharpen, 4);
        EXPECT_DOUBLE_EQ(n.Effect_UnSharpen_Radius, 2.5);
        EXPECT_DOUBLE_EQ(n.Effect_UnSharpen_Amount, 0.75);
        EXPECT_DOUBLE_EQ(n.Effect_UnSharpen_Threshold, 3);
    }
}

TEST_F(VMShopNominationsTest, ASecondPrintJobOfTheGoodsIsRefusedAndMissingArgumentsGiveNone)
{
    Print->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    const auto entry = Entry(Order->FileDir() + u"IMG_1.JPG"_s, PrintA, true);
    TieBatchSaveInfos list;
    EXPECT_TRUE(F.Manager->SetNominationsOfPrint(list, Order, Print, entry.get()));
    // The refusal rests on the job's Name, which is the goods' code, so the same goods gets one
    // print job in a list.
    EXPECT_FALSE(F.Manager->SetNominationsOfPrint(list, Order, Print, entry.get()));
    // The name is found without case.
    list[0].Name = PrintA.toLower();
    // Another save name does not get round the refusal: "x.jpg" would be a different file, but the
    // name of the job is already taken.
    EXPECT_FALSE(F.Manager->SetNominationsOfPrint(list, Order, Print, entry->Path(), &entry->Props(), u"x.jpg"_s));
    ASSERT_EQ(list.size(), 1);
    // The entry form takes the entry's path and bag.
    EXPECT_EQ(list[0].OriginalPath, entry->Path());
    // The extension is replaced and not just appended, so IMG_1.JPG is saved as IMG_1.jpg.
    EXPECT_EQ(list[0].SavePath, Image(u"PRA-B001/.edited/IMG_1.jpg"_s));
    EXPECT_EQ(list[0].Edit_Width, 300);

    // An unused list, so the refusals below can come only from the missing argument and not from a
    // job already present.
    TieBatchSaveInfos other;
    EXPECT_FALSE(F.Manager->SetNominationsOfPrint(other, Order, nullptr, entry.get()));
    EXPECT_FALSE(F.Manager->SetNominationsOfPrint(other, Order, Print, nullptr));
    EXPECT_FALSE(F.Manager->SetNominationsOfPrint(other, Order, Print, entry->Path(), nullptr, QString()));
    EXPECT_TRUE(other.isEmpty());
}

TEST_F(VMShopNominationsTest, PrintJobOfARawSourceTakesTheRawSwitch)
{
    Print->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    // The full position acts on unedited files too, which matters here because the entries carry
    // no edit values. The half position would need an edited one.
    F.Manager->ExpRAWExportToTIFF = TVMThreeWaySwitch::swFull;
    // The kind follows from the extension whatever its case: "a.NEF" counts as raw and is exported
    // to TIFF, while the same switch leaves a JPEG alone.
    for (const auto& [name, tiff] : {std::pair{u"a.NEF"_s, true}, std::pair{u"a.jpg"_s, false}}) {
        const auto entry = Entry(Order->FileDir() + name);
        TieBatchSaveInfos list;
        ASSERT_TRUE(F.Manager->SetNominationsOfPrint(list, Order, Print, entry.get()));
        EXPECT_EQ(list[0].ExportToTIFF, tiff) << name.toStdString();
    }
}

// --- Custom-print jobs ----------------------------------------------------------------------

TEST_F(VMShopNominationsTest, CustomImageJobTakesTheFirstSlotThatUsesTheSourceFile)
{
    Print->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    const auto source = Entry(Order->FileDir() + u"photo.jpg"_s);
    TVMFilesEx files;
    // page1: slot 0 another file, slot 1 the source (other case), slot 2 the source again.
    TVMFileEx* page1 = files.Add();
    page1->SetPath(Order->FileDir() + u"page1.jpg"_s);
    TVMProperties& p = page1->Props();
    p.SetString(PrintA + u".Edit_CI_0.ItemFile"_s, Order->FileDir() + u"other.jpg"_s);
    // The stored path differs from the source in case only and must still match it, so slot 1 is
    // the first hit on this page.
    p.SetString(PrintA + u".Edit_CI_1.ItemFile"_s, Order->FileDir() + u"PHOTO.JPG"_s);
    p.SetInteger(PrintA + u".Edit_CI_1.X"_s, 5);
    p.SetInteger(PrintA + u".Edit_CI_1.Y"_s, 6);
    p.SetInteger(PrintA + u".Edit_CI_1.Width"_s, 70);
    p.SetInteger(PrintA + u".Edit_CI_1.Height"_s, 80);
    p.SetInteger(PrintA + u".Edit_CI_1.Rotate"_s, 270);
    p.SetInteger(PrintA + u".Edit_CI_1.Brightness"_s, 15);
    p.SetBoolean(PrintA + u".Edit_CI_1.Sepia"_s, true);
    p.SetString(PrintA + u".Edit_CI_2.ItemFile"_s, source->Path());
    // page2: a slot of the source of another goods, and a gap before a slot of the source.
    TVMFileEx* page2 = files.Add();
    page2->SetPath(Order->FileDir() + u"page2.jpg"_s);
    page2->Props().SetString(PrintB + u".Edit_CI_0.ItemFile"_s, source->Path());
    page2->Props().SetString(PrintA + u".Edit_CI_1.ItemFile"_s, source->Path());

    TieBatchSaveInfos list;
    F.Manager->SetNominationsOfCustomPrint(list, Order, Print, source.get(), &files);
    // Three slots of this goods name the source, numbers 1 and 2 on page1 and number 1 on page2,
    // yet a single job comes out.
    ASSERT_EQ(list.size(), 1);
    const TieBatchSaveInfo& n = list[0];
    EXPECT_EQ(n.Name, PrintA);
    EXPECT_EQ(n.OriginalPath, source->Path());
    // The file is named after the page and the slot, not after the photo: page1.jpg and slot 1
    // give page1_ci_1.jpg. The photo itself appears only as OriginalPath.
    EXPECT_EQ(n.SavePath, Image(u"PRA-B001/page1_ci_1.jpg"_s));
    // No "Edited" key was written for the slot. A job made from a slot counts as edited by itself
    // and takes its values from the Edit_CI_1 keys.
    EXPECT_TRUE(n.Edited);
    EXPECT_EQ(n.Edit_X, 5);
    EXPECT_EQ(n.Edit_Y, 6);
    EXPECT_EQ(n.Edit_Width, 70);
    EXPECT_EQ(n.Edit_Height, 80);
    EXPECT_EQ(n.Edit_Rotate, 270);
    EXPECT_EQ(n.Edit_Brightness, 15);
    EXPECT_TRUE(n.Edit_Sepia);
    EXPECT_FALSE(n.Edit_GrayScale);
    EXPECT_EQ(n.AimWidth, 600);
    EXPECT_EQ(n.AimHeight, 400);

    // A file that no slot uses gets nothing.
    const auto unused = Entry(Order->FileDir() + u"unused.jpg"_s);
    TieBatchSaveInfos none;
    F.Manager->SetNominationsOfCustomPrint(none, Order, Print, unused.get(), &files);
    EXPECT_TRUE(none.isEmpty());
}

// --- Disc jobs ------------------------------------------------------------------------------

TEST_F(VMShopNominationsTest, DiscJobsForCacheVideoAndCloud)
{
    F.Manager->Catalog = &Catalog;
    // One number gives both sides of the box a cloud picture must fit, so 200 becomes an aim of
    // 200 x 200.
    F.Manager->CloPhotosThumbSize = 200;
    F.Manager->CloPhotosThumbQuality = 70;
    F.Manager->CloPhotosPreviewSize = 1024;
    F.Manager->CloPhotosPreviewQuality = 85;
    // With these switches on together one call gives four jobs. The checks below index them in a
    // fixed order: cache, video, thumbnail, preview.
    Disc->DiscSetting.SaveFile = true;
    Disc->DiscSetting.MakeVideo = true;
    Disc->DiscSetting.VMDisc = true;
    Disc->Props.SetBoolean(u"UploadToCloud"_s, true);
    // Width and Height are the canvas, AimWidth and AimHeight the space for the picture on it.
    // Here a picture of at most 640 x 400 lies on 720 x 480.
    Disc->MakeVideoSetting.Width = 720;
    Disc->MakeVideoSetting.Height = 480;
    Disc->MakeVideoSetting.AimWidth = 640;
    Disc->MakeVideoSetting.AimHeight = 400;
    // QRgb keeps red in its third byte, so the value cannot be passed on unchanged: 0x0000FF has
    // to become qRgb(255, 0, 0).
    Disc->MakeVideoSetting.BGColor = 0x0000FF;  // red in the low byte

    const auto entry = Entry(Order->FileDir() + u"IMG_2.HEIC"_s);
    // This key has no goods code in front, so it belongs to the file itself. The video and cloud
    // jobs take the 90 degrees, while the cache job stays at 0.
    entry->Props().SetInteger(u"Rotate"_s, 90);
    TieBatchSaveInfos list;
    ASSERT_TRUE(F.Manager->SetNominationsOfDisc(list, Order, Disc, entry.get()));
    ASSERT_EQ(list.size(), 4);

    const TieBatchSaveInfo& cache = list[0];
    // The name is built from the file and not from the goods, which lets several disc goods share
    // one cache job.
    EXPECT_EQ(cache.Name, u"$CACHE:IMG_2.HEIC"_s);
    EXPECT_EQ(cache.OriginalPath, entry->Path());
    EXPECT_EQ(cache.SavePath, Order->CacheDir() + u"IMG_2.jpg"_s);
    EXPECT_EQ(cache.AimWidth, 160);
    EXPECT_EQ(cache.AimHeight, 120);
    EXPECT_EQ(cache.Quality, 80);
    EXPECT_EQ(cache.Rotate, 0);
    EXPECT_FALSE(cache.FixedCanvas);
    EXPECT_FALSE(cache.FullLoadRaw);
    EXPECT_TRUE(cache.OverWrite);

    const TieBatchSaveInfo& video = list[1];
    // The video job carries the plain goods code as its name; this is the name a second call for
    // the same goods runs into.
    EXPECT_EQ(video.Name, DiscA);
    EXPECT_EQ(video.SavePath, Image(u"DIA-D001/IMG_2.jpg"_s));
    EXPECT_EQ(video.AimWidth, 640);
    EXPECT_EQ(video.AimHeight, 400);
    EXPECT_EQ(video.Quality, 93);
    EXPECT_TRUE(video.FixedCanvas);
    EXPECT_EQ(video.CanvasColor, qRgb(255, 0, 0));
    EXPECT_EQ(video.CanvasWidth, 720);
    EXPECT_EQ(video.CanvasHeight, 480);
    EXPECT_EQ(video.Rotate, 90);

    const TieBatchSaveInfo& thumb = list[2];
    const TieBatchSaveInfo& preview = list[3];
    EXPECT_EQ(thumb.Name, u"$CLOUD_PHOTOS_THUMB:DIA-D001"_s);
    EXPECT_EQ(thumb.SavePath, Order->CloudImageDir() + u"DIA-D001/IMG_2_thumb.jpg"_s);
    EXPECT_EQ(thumb.AimWidth, 200);
    EXPECT_EQ(thumb.AimHeight, 200);
    EXPECT_EQ(thumb.Quality, 70);
    EXPECT_EQ(preview.Name, u"$CLOUD_PHOTOS_PREVIEW:DIA-D001"_s);
    EXPECT_EQ(preview.SavePath, Order->CloudImageDir() + u"DIA-D001/IMG_2_preview.jpg"_s);
    EXPECT_EQ(preview.AimWidth, 1024);
    EXPECT_EQ(preview.AimHeight, 1024);
    EXPECT_EQ(preview.Quality, 85);
    for (const TieBatchSaveInfo* cloud : {&thumb, &preview}) {
        // Carried over from the video job; only the canvas switch is off.
        EXPECT_EQ(cloud->Rotate, 90);
        EXPECT_EQ(cloud->CanvasWidth, 720);
        EXPECT_EQ(cloud->CanvasHeight, 480);
        EXPECT_EQ(cloud->CanvasColor, qRgb(255, 0, 0));
        EXPECT_FALSE(cloud->FixedCanvas);
        EXPECT_EQ(cloud->OriginalPath, entry->Path());
        EXPECT_FALSE(cloud->Edited);
    }

    // The same file again: the video job's name is taken.
    EXPECT_FALSE(F.Manager->SetNominationsOfDisc(list, Order, Disc, entry.get()));
    EXPECT_EQ(list.size(), 4);
}

TEST_F(VMShopNominationsTest, DiscJobsAreRefusedForOtherKindsAndMissingSettings)
{
    F.Manager->Catalog = &Catalog;
    Disc->DiscSetting.SaveFile = true;
    struct TCase
    {
        const char* Name;
        const char* File;
        bool SaveFile, MakeVideo, WithCatalog;
        bool Result;
    };
    // The refused kinds have both switches on and a catalog set, so nothing but the kind can be
    // the cause. The last two rows use a photo and take away the switches or the catalog instead.
    const TCase cases[] = {
        {"photo", "a.jpg", true, false, true, true},
        {"movie", "a.mp4", true, false, true, true},
        {"raw", "a.dng", true, false, true, true},
        {"audio", "a.mp3", true, true, true, false},
        {"pdf", "a.pdf", true, true, true, false},
        {"iso", "a.iso", true, true, true, false},
        {"unknown kind", "a.xyz", true, true, true, false},
        {"neither saves nor makes video", "a.jpg", false, false, true, false},
        {"no catalog", "a.jpg", true, true, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Disc and the manager outlive a pass of the loop, so both switches and the catalog are
        // set anew for each case.
        Disc->DiscSetting.SaveFile = c.SaveFile;
        Disc->DiscSetting.MakeVideo = c.MakeVideo;
        F.Manager->Catalog = c.WithCatalog ? &Catalog : nullptr;
        const auto entry = Entry(Order->FileDir() + QString::fromUtf8(c.File));
        TieBatchSaveInfos list;
        EXPECT_EQ(F.Manager->SetNominationsOfDisc(list, Order, Disc, entry.get()), c.Result);
        // A refused call must leave the list empty, so no cache job may be left behind when the
        // goods gets nothing.
        EXPECT_EQ(list.isEmpty(), !c.Result);
    }
}

TEST_F(VMShopNominationsTest, TheCacheJobOfAFileIsMadeOnceForAllDiscGoods)
{
    F.Manager->Catalog = &Catalog;
    TcmGoods* second = F.Find(PrintB);
    // PrintB is turned into a second disc goods by its system type alone.
    second->GoodsSystemType = TcmGoodsSystemType::gstDisc;
    for (TcmGoods* goods : {Disc, second}) goods->DiscSetting.SaveFile = true;
    const auto entry = Entry(Order->FileDir() + u"a.jpg"_s);
    TieBatchSaveInfos list;
    EXPECT_TRUE(F.Manager->SetNominationsOfDisc(list, Order, Disc, entry.get()));
    // The call succeeds although it adds nothing: the cache job is there already, and without
    // MakeVideo there is no job under the goods' own name. A true result therefore does not mean
    // that the list grew.
    EXPECT_TRUE(F.Manager->SetNominationsOfDisc(list, Order, second, entry.get()));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Name, u"$CACHE:a.jpg"_s);
}

// --- Share jobs -----------------------------------------------------------------------------

TEST_F(VMShopNominationsTest, ShareJobCopiesAtFullSize)
{
    // The entry is edited on purpose, to show that a share job leaves the edit values unread.
    const auto entry = Entry(Order->FileDir() + u"clip.MOV"_s, PrintA, true);
    TieBatchSaveInfos list;
    // Print is still a print goods here, and the share method refuses it until its system type is
    // changed.
    EXPECT_FALSE(F.Manager->SetNominationsOfShare(list, Order, Print, entry.get()));
    Print->GoodsSystemType = TcmGoodsSystemType::gstShare;
    ASSERT_TRUE(F.Manager->SetNominationsOfShare(list, Order, Print, entry.get()));
    EXPECT_FALSE(F.Manager->SetNominationsOfShare(list, Order, Print, entry.get()));
    EXPECT_FALSE(F.Manager->SetNominationsOfShare(list, Order, Print, nullptr));
    ASSERT_EQ(list.size(), 1);
    const TieBatchSaveInfo& n = list[0];
    EXPECT_EQ(n.Name, PrintA);
    // Even for a copied movie the save path ends in .jpg: clip.MOV gives clip.jpg.
    EXPECT_EQ(n.SavePath, Image(u"PRA-B001/clip.jpg"_s));
    EXPECT_TRUE(n.Copy);
    // Edit values of the file are not taken.
    EXPECT_FALSE(n.Edited);
    EXPECT_EQ(n.Edit_Width, 0);
    EXPECT_FALSE(n.Edit_ResizeToOriginal);
    EXPECT_EQ(n.AimWidth, Keep);
    EXPECT_EQ(n.AimHeight, Keep);
    EXPECT_TRUE(n.FullLoadRaw);
    EXPECT_FALSE(n.ResampleImageForQSS);
    EXPECT_EQ(n.Quality, 93);
}

// --- Automatic effects -------------------------------------------------------------------------

struct TEffectCase
{
    const char* Name;
    // Off never sets a flag, half sets it for edited pictures only, and full does not look at the
    // edit. The sharpen values and the source's kind can still hold a flag back.
    TVMThreeWaySwitch White, UnSharpen, Sharpen, Enhance, Tiff;
    bool Edited;
    int ExpSharpen;
    double Radius, Amount;
    TVMExtType Ext;
    bool EWhite, EUnSharpen, ESharpen, EEnhance, ETiff;
};

TEST_F(VMShopNominationsTest, EffectsBySwitchEditAndSource)
{
    constexpr auto O = TVMThreeWaySwitch::swOff, H = TVMThreeWaySwitch::swHalf, U = TVMThreeWaySwitch::swFull;
    constexpr auto Raw = TVMExtType::extTypeRaw, Jpeg = TVMExtType::extTypeJpeg;
    // Half and full differ for unsharpen. With radius and amount at 1, half leaves it off at
    // sharpen 0 and turns it on at 3. Full needs a radius or an amount above 0 and ignores the
    // sharpen value. Sharpen itself needs a value above 0, and TIFF a raw source.
    const TEffectCase cases[] = {
        {"all off", O, O, O, O, O, true, 5, 1, 1, Raw, false, false, false, false, false},
        {"half, unedited", H, H, H, H, H, false, 5, 1, 1, Raw, false, false, false, false, false},
        {"half, edited, no sharpen", H, H, H, H, H, true, 0, 1, 1, Raw, true, false, false, true, true},
        {"half, edited, sharpen", H, H, H, H, H, true, 3, 1, 1, Jpeg, true, true, true, true, false},
        {"full, no radius or amount", U, U, U, U, U, false, 0, 0, 0, Jpeg, true, false, false, true, false},
        {"full, radius only", U, U, U, U, U, false, 0, 1, 0, Raw, true, true, false, true, true},
        {"full, amount and sharpen", U, U, U, U, U, false, 2, 0, 0.5, Jpeg, true, true, true, true, false},
        {"full, negative sharpen", U, U, U, U, U, false, -1, 0, 0, Jpeg, true, false, false, true, false},
        // Each switch drives its own flag only.
        {"white alone", U, O, O, O, O, false, 3, 1, 1, Raw, true, false, false, false, false},
        {"unsharpen alone", O, U, O, O, O, false, 3, 1, 1, Raw, false, true, false, false, false},
        {"sharpen alone", O, O, U, O, O, false, 3, 1, 1, Raw, false, false, true, false, false},
        {"enhance alone", O, O, O, U, O, false, 3, 1, 1, Raw, false, false, false, true, false},
        {"tiff alone", O, O, O, O, U, false, 3, 1, 1, Raw, false, false, false, false, true},
    };
    for (const TEffectCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TcmShopDataManager& m = *F.Manager;
        m.ExpAutoWhite = c.White;
        m.ExpAutoUnSharpen = c.UnSharpen;
        m.ExpAutoSharpen = c.Sharpen;
        m.ExpAutoImageEnhance1 = c.Enhance;
        m.ExpRAWExportToTIFF = c.Tiff;
        m.ExpSharpen = c.ExpSharpen;
        m.ExpUnSharpenRadius = c.Radius;
        m.ExpUnSharpenAmount = c.Amount;
        m.ExpUnSharpenThreshold = 7;
        TieBatchSaveInfo info;
        // Edited is an input of SetNominationEffect, so a job must have it set before the effects
        // are worked out.
        info.Edited = c.Edited;
        // Starting at true shows that the method also writes false, and does not merely raise the
        // flags that apply.
        info.Effect_AutoWhite = info.Effect_AutoSharpen = info.ExportToTIFF = true;  // overwritten
        m.SetNominationEffect(info, c.Ext);
        EXPECT_EQ(info.Effect_AutoWhite, c.EWhite);
        EXPECT_EQ(info.Effect_AutoUnSharpen, c.EUnSharpen);
        EXPECT_EQ(info.Effect_AutoSharpen, c.ESharpen);
        EXPECT_EQ(info.Effect_AutoImageEnhance1, c.EEnhance);
        EXPECT_EQ(info.ExportToTIFF, c.ETiff);
        // The numbers are copied whatever the switches say, a negative sharpen of -1 included; the
        // flags alone decide whether an effect applies.
        EXPECT_EQ(info.Effect_Sharpen, c.ExpSharpen);
        EXPECT_DOUBLE_EQ(info.Effect_UnSharpen_Radius, c.Radius);
        EXPECT_DOUBLE_EQ(info.Effect_UnSharpen_Amount, c.Amount);
        EXPECT_DOUBLE_EQ(info.Effect_UnSharpen_Threshold, 7);
    }
}

}  // namespace
