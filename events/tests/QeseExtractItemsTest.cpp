// SEC_EXTRACT_ITEMS through the dispatcher on real files: DPOF quantities, empty results,
// the display order, the research forms, the assist items and the converted and frame items.

#include "QeImage.h"
#include "QecrImage.h"
#include "QeDefine.h"
#include "QeseItemsFixture.h"
#include "VERarDateTime.h"
#include "VMConsoleIO.h"
#include "VMGoods.h"
#include "VMTestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>

#include <map>
#include <set>

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

class QeseExtractItemsTest : public TItemsTest
{
protected:
    void TearDown() override
    {
        // The request's worker has ended here, whatever the test's outcome: only now may
        // its console runner go.
        TItemsTest::TearDown();
        Media.ConsoleIO = nullptr;
    }
    void SetPreload(quint32 AValue)
    {
        dynamic_cast<TqecrImage&>(*Kernel).ListItemSetting().PreloadThumbnailNum = AValue;
    }
    // A photo-like JPEG of noise under the media folder, whose scan fills most of the file.
    QString NoisePhoto(const QString& AName, quint32 ASeed)
    {
        QImage image(320, 240, QImage::Format_RGB32);
        quint32 seed = ASeed;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                image.setPixel(x, y, qRgb(x * 200 / 320 + int(seed >> 27), y + int((seed >> 22) & 31), 90));
            }
        const QString path = Root.File(u"media/"_s + AName);
        EXPECT_TRUE(image.save(path, "JPEG", 92));
        return path;
    }
    QStringList CurrentCaptions()
    {
        QStringList out;
        for (TcaItem* item : Kernel->CurrentItems()) out << item->Caption();
        return out;
    }

    // Lent to the media object by the tests that run its tools through the program's runner.
    TVMConsoleIO ConsoleIO;
};

}  // namespace

TEST_F(QeseExtractItemsTest, DPOFQuantitiesGoPastTheLimitsAndSkipBrokenItems)
{
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    goods->AppointTheNumber = false;
    goods->MaxNumber = 2;
    TcaItem* a = Seed(Jpeg(u"a.jpg"_s));
    TcaItem* b = Seed(Jpeg(u"b.jpg"_s));
    TcaItem* c = Seed(Jpeg(u"c.jpg"_s));
    a->Props().SetInteger(u"DPOFQty"_s, 5);
    c->Props().SetInteger(u"DPOFQty"_s, 3);
    c->SetBroken(true);

    EXPECT_EQ(Extract(true), (json{{"success", true}}));
    EXPECT_EQ(a->Props().GetInteger(u"PRT-001.Num"_s), 5);
    EXPECT_TRUE(a->Props().GetBoolean(u"PRT-001.Selected"_s));
    EXPECT_FALSE(b->Props().ItemExists(u"PRT-001.Num"_s));
    EXPECT_FALSE(c->Props().ItemExists(u"PRT-001.Num"_s));
    EXPECT_EQ(Kernel->CurrentItems().size(), 3);

    // Without "useDPOF" nothing is preset.
    a->Props().Delete(u"PRT-001.Num"_s);
    a->Props().Delete(u"PRT-001.Selected"_s);
    EXPECT_EQ(Extract(false), (json{{"success", true}}));
    EXPECT_FALSE(a->Props().ItemExists(u"PRT-001.Num"_s));
}

// A camera card's quantity stays within what an item can take, and the goods' count and
// price do not wrap.
TEST_F(QeseExtractItemsTest, DPOFQuantitiesAreKeptToWhatAnItemCanTake)
{
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    goods->AppointTheNumber = true;
    goods->PriceSetting.Price1 = 30;
    goods->PriceSetting.Limit1 = 9999;
    TcaItem* a = Seed(Jpeg(u"a.jpg"_s));
    TcaItem* b = Seed(Jpeg(u"b.jpg"_s));
    a->Props().SetInteger(u"DPOFQty"_s, 2147483647);
    b->Props().SetInteger(u"DPOFQty"_s, 1000);

    EXPECT_EQ(Extract(true), (json{{"success", true}}));
    EXPECT_EQ(a->Props().GetInteger(u"PRT-001.Num"_s), 999);
    EXPECT_EQ(b->Props().GetInteger(u"PRT-001.Num"_s), 999);
    EXPECT_EQ(goods->Status().OrderNum, 1998);
    EXPECT_EQ(goods->GetPrice(), 1998 * 30);
    EXPECT_EQ(Kernel->GoodsList()->GetTotalPrice(), 1998 * 30);
}

TEST_F(QeseExtractItemsTest, NothingUnbrokenAnswersEmptyAndClearsTheGoodsSelections)
{
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    // An empty catalog.
    json reply = Extract();
    EXPECT_EQ(reply.value("error", ""), "VMEEmpty");
    EXPECT_EQ(reply.value("errorMessage", ""), "empty");

    // Only broken usable items: they stay in the current items, the selections go.
    TcaItem* a = Seed(Jpeg(u"a.jpg"_s));
    TcaItem* b = Seed(Jpeg(u"b.jpg"_s));
    a->SetBroken(true);
    b->SetBroken(true);
    Order(a, goods, 2);
    a->Props().SetInteger(u"OTHER-1.Num"_s, 4);
    reply = Extract();
    EXPECT_EQ(reply.value("error", ""), "VMEEmpty");
    EXPECT_EQ(Kernel->CurrentItems().size(), 2);
    EXPECT_FALSE(a->Props().ItemExists(u"PRT-001.Num"_s));
    EXPECT_FALSE(a->Props().ItemExists(u"PRT-001.Selected"_s));
    EXPECT_EQ(a->Props().GetInteger(u"OTHER-1.Num"_s), 4);
}

TEST_F(QeseExtractItemsTest, UserCancelKeepsTheSelections)
{
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* a = Seed(Jpeg(u"a.jpg"_s));
    Order(a, goods, 2);
    // The pigeon is cancelled by the user before the worker first looks at it.
    Kernel->Pigeon()->SetStatus(TqePigeonStatus::sUserCancel);
    const json reply = Extract();
    EXPECT_EQ(reply.value("error", ""), "VMECancel");
    EXPECT_EQ(a->Props().GetInteger(u"PRT-001.Num"_s), 2);
}

TEST_F(QeseExtractItemsTest, OrderByGroupThenCaptionOrDateEitherWay)
{
    Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* b1 = Seed(Jpeg(u"b1.jpg"_s), 1, u"beta"_s);
    TcaItem* a1 = Seed(Jpeg(u"a1.jpg"_s), 1, u"Alpha"_s);
    TcaItem* c0 = Seed(Jpeg(u"c0.jpg"_s), 0, u"gamma"_s);
    TcaItem* d2 = Seed(Jpeg(u"d2.jpg"_s), 2, u"delta"_s);
    a1->SetSwapDate(45000.5);
    b1->SetSwapDate(45000.25);

    ASSERT_EQ(Extract(), (json{{"success", true}}));
    EXPECT_EQ(CurrentCaptions(), (QStringList{u"gamma"_s, u"Alpha"_s, u"beta"_s, u"delta"_s}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Kernel->CurrentItems()[i]->Props().GetInteger(u"PRT-001.SortIndex"_s, -1), i);

    Kernel->KD()->SetSortDir(1);
    ASSERT_EQ(Extract(), (json{{"success", true}}));
    EXPECT_EQ(CurrentCaptions(), (QStringList{u"delta"_s, u"beta"_s, u"Alpha"_s, u"gamma"_s}));
    EXPECT_EQ(d2->Props().GetInteger(u"PRT-001.SortIndex"_s), 0);

    Kernel->KD()->SetSortDir(0);
    Kernel->KD()->SetSortUseDate(true);
    ASSERT_EQ(Extract(), (json{{"success", true}}));
    EXPECT_EQ(CurrentCaptions(), (QStringList{u"gamma"_s, u"beta"_s, u"Alpha"_s, u"delta"_s}));
    (void)c0;
}

TEST_F(QeseExtractItemsTest, BothResearchFormsCheckEveryCatalogItem)
{
    for (const quint32 preload : {0u, 1u, 8u}) {
        SCOPED_TRACE(preload);
        Restart();
        SetPreload(preload);
        Current(u"PRT-001"_s, T::gstPrint);
        QList<TcaItem*> items;
        for (int i = 0; i < 12; ++i) items << Seed(Jpeg(QString::asprintf("p%02d.jpg", i), 40 + i, 30));
        ASSERT_EQ(Extract(), (json{{"success", true}}));
        EXPECT_EQ(Kernel->CheckedItemCount(), Catalog.Items().Count());
        for (int i = 0; i < 12; ++i) EXPECT_EQ(items[i]->ImageWidth(), 40 + i);
    }
}

// The import's first extraction beside three photos, the first half of a photo (the scan cut)
// and a photo without its end marker: the extraction decodes none of them and takes all five,
// so that it answers at once. Their first decode, by the thumbnail loaders, marks the cut one
// broken and tells the page; the item list then names it and the cart never takes it; the
// photo without its end marker is whole and counts. Both research forms, one thread and the
// pool of check threads.
TEST_F(QeseExtractItemsTest, TheFirstExtractionLeavesOutAPhotoWhoseScanWasCut)
{
    for (const quint32 preload : {0u, 7u}) {
        SCOPED_TRACE(preload);
        Restart();
        SetPreload(preload);
        TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
        goods->AppointTheNumber = true;
        QList<TcaItem*> photos;
        for (int i = 0; i < 3; ++i) photos << Seed(NoisePhoto(QString::asprintf("IMG_%04d.jpg", i + 1), 11u + i));
        const QByteArray whole = VMReadFile(NoisePhoto(u"source.jpg"_s, 99));
        ASSERT_TRUE(whole.endsWith("\xFF\xD9"));
        TcaItem* cut = Seed(Root.Write(u"media/cut.jpg"_s, whole.left(whole.size() / 2)));
        TcaItem* unmarked = Seed(Root.Write(u"media/unmarked.jpg"_s, whole.chopped(2)));
        const QList<TcaItem*> readableItems = photos + QList<TcaItem*>{unmarked};

        ASSERT_EQ(Extract(), (json{{"success", true}}));
        for (TcaItem* item : Catalog.Items().Snapshot()) {
            EXPECT_FALSE(item->IsBroken()) << item->Caption().toStdString();
            EXPECT_FALSE(item->IsDecoded()) << "the extraction decodes nothing";
        }

        // The first decode: the thumbnail loaders that the page starts.
        ASSERT_EQ(Request("SEC_START_THUMBNAIL_GENERATOR").value("success", false), true);
        // Done once every item's thumbnail is done and no loader holds it (the verdict is given).
        ASSERT_TRUE(VMPumpUntil(
            [&] {
                const TcaItemList items = Catalog.Items().Snapshot();
                return Catalog.IsAllLoadThumbnailDone()
                    && std::none_of(items.cbegin(), items.cend(), [](TcaItem* AItem) { return AItem->IsBusy(); });
            },
            60000));
        EXPECT_TRUE(cut->IsBroken());
        for (TcaItem* item : readableItems) {
            EXPECT_FALSE(item->IsBroken()) << item->Caption().toStdString();
            EXPECT_TRUE(item->IsDecoded()) << item->Caption().toStdString();
        }
        const auto toldBroken = [&] {
            for (const json& sent : Sent())
                if (sent.value("event", "") == "SES_THUMBNAIL_READY")
                    for (const json& id : sent["context"].value("brokenItems", json::array()))
                        if (id == cut->ID().toStdString()) return true;
            return false;
        };
        EXPECT_TRUE(VMPumpUntil(toldBroken, 10000)) << "the page is told";

        // The list names the cut photo as broken; every photo goes into the cart but it.
        const json list = Request("SEC_GET_LIST", {{"filter", "lfAll"}});
        std::map<std::string, bool> broken;
        for (const json& item : list["list"]["items"]) broken[item.value("caption", "")] = item.value("isBroken", false);
        EXPECT_EQ(broken, (std::map<std::string, bool>{{"IMG_0001.jpg", false},
                                                       {"IMG_0002.jpg", false},
                                                       {"IMG_0003.jpg", false},
                                                       {"cut.jpg", true},
                                                       {"unmarked.jpg", false}}))
            << list.dump();
        const json adding = Request("SEC_ADDING_ITEM_NUM", {{"all", true}, {"addingValue", 1}});
        ASSERT_EQ(adding.value("success", false), true) << adding.dump();
        std::set<std::string> inCart;
        for (auto it = adding["addingNumInfo"]["nums"].begin(); it != adding["addingNumInfo"]["nums"].end(); ++it)
            if (it.value().get<int>() > 0) inCart.insert(it.key());
        std::set<std::string> readable;
        for (TcaItem* item : readableItems) readable.insert(item->ID().toStdString());
        EXPECT_EQ(inCart, readable) << adding.dump();
        EXPECT_EQ(cut->Props().GetInteger(u"PRT-001.Num"_s, 0), 0);
    }
}

TEST_F(QeseExtractItemsTest, ACancelInThePoolRepliesOnlyAfterTheRunningChecksEnd)
{
    SetPreload(8);
    Current(u"DSC-001"_s, T::gstDisc);
    // Movies are researched by ffprobe; this one waits for a release file and counts its runs.
    const QString tools = Root.File(u"tools"_s);
    QDir().mkpath(tools);
    const QString release = tools + u"/release"_s;
    const QString probe = Root.Write(
        u"tools/ffprobe"_s,
        QStringLiteral("#!/bin/sh\necho run >> '%1/runs'\nwhile [ ! -e '%2' ]; do sleep 0.02; done\necho '{}'\n")
            .arg(tools, release)
            .toUtf8());
    QFile::setPermissions(probe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Media.FFMPEGExe = tools + u"/ffmpeg"_s;
    // More movies than check threads: the pool is full of waiting checks.
    for (int i = 0; i < 10; ++i) Seed(Root.Write(QString::asprintf("media/m%02d.mp4", i), QByteArray(4096, 'm')));
    const auto runs = [&] {
        QFile file(tools + u"/runs"_s);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    };

    const std::string id = "extract";
    Kernel->API()->Socket()->HandleServerMessage(
        QString::fromStdString(json{{"id", id}, {"event", "SEC_EXTRACT_ITEMS"}, {"context", json::object()}}.dump()));
    const auto reply = [&] {
        for (const json& sent : Sent())
            if (sent.value("id", std::string()) == id) return sent.value("context", json::object());
        return json();
    };
    VMPumpUntil([&] { return runs() >= 1; });
    ASSERT_EQ(runs(), 1);

    Kernel->Pigeon()->SetStatus(TqePigeonStatus::sUserCancel);
    // The running checks still wait: no reply yet.
    EXPECT_FALSE(VMPumpUntil([&] { return !reply().is_null(); }, 300)) << reply().dump();

    Root.Write(u"tools/release"_s, QByteArray());
    VMPumpUntil([&] { return !reply().is_null(); });
    EXPECT_EQ(reply().value("error", ""), "VMECancel") << reply().dump();
    // Only checks already handed to the pool ran, each to its end; the tool runs one at a
    // time, so how many of them reached it before the cancel depends on the scheduling.
    const int ran = runs();
    EXPECT_GE(ran, 1);
    EXPECT_LE(ran, 8);
    EXPECT_EQ(Kernel->CheckedItemCount(), ran);
    // Nothing starts after the reply.
    EXPECT_FALSE(VMPumpUntil([&] { return runs() != ran; }, 300));
}

TEST_F(QeseExtractItemsTest, AssistFilesJoinTheirGroupOnceAndASecondExtractionSkipsThePreparation)
{
    TcmGoods* design = AddGoods(u"OOD-001"_s, T::gstPrint);
    design->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    design->CustomPrintSetting.OnlyOneDesign = true;
    design->CustomPrintSetting.AssistFile = Jpeg(u"design/assist.jpg"_s, 80, 60);
    Current(u"PRT-001"_s, T::gstPrint);
    Seed(Jpeg(u"a.jpg"_s));

    ASSERT_EQ(Extract(), (json{{"success", true}}));
    ASSERT_EQ(Kernel->AssistItems().size(), 1);
    TcaItem* assist = Kernel->AssistItems().first();
    EXPECT_EQ(assist->Props().GetPointer(u"AssistFor"_s), design);
    EXPECT_EQ(assist->Caption(), u"assist.jpg"_s);
    EXPECT_EQ(assist->Props().GetString(u"GroupName"_s), u"design"_s);
    EXPECT_EQ(Recognize().FileGroupStrs.value(assist->GroupCode()), u"$Assist"_s);
    EXPECT_TRUE(assist->CopyPath().endsWith(u".jpg"_s));
    EXPECT_FALSE(Kernel->CurrentItems().contains(assist));

    const qsizetype groups = Recognize().FileGroupStrs.size();
    const int count = Catalog.Items().Count();
    ASSERT_EQ(Extract(), (json{{"success", true}}));
    EXPECT_EQ(Recognize().FileGroupStrs.size(), groups);
    EXPECT_EQ(Catalog.Items().Count(), count);
}

TEST_F(QeseExtractItemsTest, HeicFilesBecomeNumberedJpegItemsButAnAssistHeicStays)
{
    if (!HasTool("heif-enc")) GTEST_SKIP() << "heif-enc is not installed";
    Kernel->KD()->SetConvertHEIC(true);
    Current(u"PRT-001"_s, T::gstPrint);
    QStringList heics;
    for (const char* folder : {"m1", "m2", "m3"}) {
        const QString png = Root.File(u"src.png"_s);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(png);
        const QString heic = Root.File(u"media/"_s + QString::fromLatin1(folder) + u"/B.HEIC"_s);
        QDir().mkpath(QFileInfo(heic).absolutePath());
        ASSERT_EQ(QProcess::execute(u"heif-enc"_s, {u"-q"_s, u"50"_s, png, u"-o"_s, heic}), 0);
        heics << heic;
    }
    Seed(heics[0]);
    Seed(heics[1]);
    TcaItem* assist = Seed(heics[2]);
    assist->Props().SetPointer(u"AssistFor"_s, Goods->Items(0));

    ASSERT_EQ(Extract(), (json{{"success", true}}));
    QStringList captions;
    for (TcaItem* item : Catalog.Items().Snapshot())
        if (item != assist) captions << item->Caption();
    captions.sort();
    EXPECT_EQ(captions, (QStringList{u"B.HEIC(0).jpg"_s, u"B.HEIC.jpg"_s}));
    EXPECT_TRUE(QFileInfo::exists(Kernel->Dirs().Work + u"$HEIC/B.HEIC.jpg"_s));
    EXPECT_TRUE(QFileInfo::exists(Kernel->Dirs().Work + u"$HEIC/B.HEIC(0).jpg"_s));
    EXPECT_EQ(Catalog.FindItemWithFilePath(heics[2]), assist);
}

TEST_F(QeseExtractItemsTest, PrintGoodsGetOneFrameItemPerMovieNamedByTheGrabbedPosition)
{
    if (!HasTool("ffmpeg") || !HasTool("exiftool")) GTEST_SKIP() << "ffmpeg and exiftool are needed";
    Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* movie = Seed(Movie(u"clips/clip.mp4"_s, 5, u"ACME"_s, u"X1"_s));
    Media.MovieThumbOffSet = 2500;

    ASSERT_EQ(Extract(), (json{{"success", true}}));
    QList<TcaItem*> frames;
    for (TcaItem* item : Catalog.Items().Snapshot())
        if (item->Props().GetBoolean(u"IsVideoFrame"_s)) frames << item;
    ASSERT_EQ(frames.size(), 1);
    TcaItem* frame = frames.first();
    EXPECT_EQ(frame->Props().GetPointer(u"ParentItem"_s), movie);
    const int position = frame->Props().GetInteger(u"VideoFramePosition"_s, -1);
    EXPECT_EQ(position, 2500);
    EXPECT_EQ(frame->Caption(), u"clip[フレーム_00002_50].jpg"_s);
    EXPECT_EQ(Recognize().FileGroupStrs.value(frame->GroupCode()),
              QString::number(Kernel->LocationCount()) + u"_"_s + Root.File(u"media/clips/"_s));
    EXPECT_TRUE(Kernel->CurrentItems().contains(frame));

    const QString path = frame->FilePath();
    EXPECT_EQ(ExifTool(path, u"ExifImageWidth"_s), u"160"_s);
    EXPECT_EQ(ExifTool(path, u"ExifImageHeight"_s), u"120"_s);
    EXPECT_EQ(ExifTool(path, u"Make"_s), u"ACME"_s);
    EXPECT_EQ(ExifTool(path, u"Model"_s), u"X1"_s);
    EXPECT_FALSE(ExifTool(path, u"DateTimeOriginal"_s).isEmpty());

    // Never a second one.
    ASSERT_EQ(Extract(), (json{{"success", true}}));
    int count = 0;
    for (TcaItem* item : Catalog.Items().Snapshot()) count += item->Props().GetBoolean(u"IsVideoFrame"_s) ? 1 : 0;
    EXPECT_EQ(count, 1);
}

TEST_F(QeseExtractItemsTest, RawFilesBecomeNumberedJpegItemsWithTheirMetadata)
{
    if (!HasTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    // The metadata copy runs exiftool through the program's console runner.
    Media.ConsoleIO = &ConsoleIO;
    Kernel->KD()->SetConvertRaw(true);
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    // A tiny DNG (a Canon "EOS Tiny", shot 2020:01:02 03:04:05) under a camera RAW name.
    const QString tiny = QStringLiteral(ORDAVINE_TEST_DATA_DIR) + u"/raw/tiny.dng"_s;
    // An even second: file dates are copied in 2-second steps.
    const QDateTime rawTime(QDate(2019, 3, 4), QTime(5, 6, 8));
    QList<TcaItem*> raws;
    for (const char* folder : {"card1", "card2"}) {
        const QString path = Root.File(u"media/"_s + QString::fromLatin1(folder) + u"/A.CR2"_s);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(QFile::copy(tiny, path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(rawTime.addDays(raws.size()), QFileDevice::FileModificationTime));
        file.close();
        raws << Seed(path, raws.size() + 1);
        raws.back()->Props().SetString(u"GroupName"_s, QString::fromLatin1(folder));
    }
    TcaItem* undecodable = Seed(Root.Write(u"media/card3/B.CR2"_s, QByteArray(4096, 'x')), 3);

    ASSERT_EQ(Extract(), (json{{"success", true}}));
    EXPECT_EQ(Catalog.Items().IndexOf(raws[0]), -1) << raws[0]->IsBroken() << " " << raws[0]->FilePath().toStdString();
    EXPECT_EQ(Catalog.Items().IndexOf(raws[1]), -1);
    EXPECT_TRUE(undecodable->IsBroken());
    QMap<QString, TcaItem*> jpegs;
    for (TcaItem* item : Catalog.Items().Snapshot())
        if (item->Caption().endsWith(u".jpg"_s)) jpegs.insert(item->Caption(), item);
    ASSERT_EQ(jpegs.keys(), (QStringList{u"A.CR2(1).jpg"_s, u"A.CR2.jpg"_s}));
    // The walk runs from the last item: card2's file is converted first.
    TcaItem* first = jpegs.value(u"A.CR2.jpg"_s);
    EXPECT_EQ(first->GroupCode(), 2);
    EXPECT_EQ(first->Props().GetString(u"GroupName"_s), u"card2"_s);
    EXPECT_EQ(first->Props().GetInteger(u"MediaNo"_s), 1);
    EXPECT_TRUE(Kernel->CurrentItems().contains(first));
    const QString path = Kernel->Dirs().Work + u"$RAW/A.CR2.jpg"_s;
    EXPECT_EQ(first->StoredFilePath(), path);
    EXPECT_TRUE(QFileInfo(path).isFile());
    // Every tag of the RAW file, orientation included, and card2's file date.
    EXPECT_EQ(ExifTool(path, u"Make"_s), u"Canon"_s);
    EXPECT_EQ(ExifTool(path, u"Model"_s), u"EOS Tiny"_s);
    EXPECT_EQ(ExifTool(path, u"DateTimeOriginal"_s), u"2020:01:02 03:04:05"_s);
    EXPECT_EQ(ExifTool(path, u"Orientation"_s), u"Horizontal (normal)"_s);
    EXPECT_EQ(QFileInfo(path).lastModified(), rawTime.addDays(1));
    EXPECT_EQ(QFileInfo(Kernel->Dirs().Work + u"$RAW/A.CR2(1).jpg"_s).lastModified(), rawTime);
    // The item's date is the shooting date read from the copied metadata.
    EXPECT_EQ(VMDateTimeToQDateTime(first->Date()), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    (void)goods;
}
