/*
 * Checks how the goods list loads a folder tree: one goods for each sub-folder with a goods.ini,
 * then links between goods, categories and sizes. A goods file that cannot be taken, or a link to
 * an unknown code, makes the load return false and leaves a message. Other tests cover the
 * optional files of a goods, cover images taken from a ui.json, and the file size limit over the
 * enabled goods. Most of them write ini files first and then load or add them.
 */
#include "VMGoodsTestSupport.h"
#include "VMException.h"
#include "VMLogCapture.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Lists the codes in list order, so one comparison checks which goods were loaded and in what
// order.
QStringList codes(const TcmGoodsList& AList)
{
    QStringList result;
    for (int i = 0; i < AList.Count(); ++i) result.append(AList.Items(i)->GoodsCode());
    return result;
}

TEST(VMGoodsList, LoadsFoldersInPathOrderWithoutCase)
{
    VMGoodsFixture f;
    // Written before B_first but expected after it, so the order comes from the folder names and
    // not from creation.
    f.Builder.WriteGoodsIni(u"c_second"_s, VMIniText::PrintGoods(u"PRA-B02"_s));
    f.Builder.WriteGoodsIni(u"B_first"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
    // This goods is left out because of its Version of 3, and the empty message list below shows
    // that it happens without a report.
    f.Builder.WriteGoodsIni(u"a_old"_s, VMIniText::PrintGoods(u"PRA-B09"_s).Set(u"Goods"_s, u"Version"_s, u"3"_s));
    f.Builder.WriteFile(u"d_empty"_s, u"readme.txt"_s, "no goods here");
    // The disc links to both prints by code: one bundled, one bundled for each disc and one
    // optional. BurnDir0 belongs to Goods0 of the same section.
    f.Builder.WriteGoodsIni(u"e_disc"_s, VMIniText::DiscGoods(u"DIA-001"_s)
                                             .Set(u"Bundle"_s, u"Goods0"_s, u"PRA-B01"_s)
                                             .Set(u"BundleForPerDisc"_s, u"Goods0"_s, u"PRA-B02"_s)
                                             .Set(u"Optional"_s, u"Goods0"_s, u"PRA-B02"_s)
                                             .Set(u"Optional"_s, u"BurnDir0"_s, u"prints"_s));
    ASSERT_TRUE(f.List.LoadFromDir(f.Builder.Root() + u'/', QString()));
    EXPECT_EQ(codes(f.List), (QStringList{u"PRA-B01"_s, u"PRA-B02"_s, u"DIA-001"_s}));
    EXPECT_TRUE(f.Messages.isEmpty());

    TcmGoods* disc = f.List.FindGoods(u"DIA-001"_s);
    TcmGoods* second = f.List.FindGoods(u"PRA-B02"_s);
    ASSERT_NE(disc, nullptr);
    // The codes are resolved to the very entries of the list, not to copies.
    EXPECT_EQ(disc->BundleGoodsList, std::vector<TcmGoods*>{f.List.Items(0)});
    EXPECT_EQ(disc->BundleFPDGoodsList, std::vector<TcmGoods*>{second});
    EXPECT_EQ(disc->OptionalGoodsBurnDir(second), u"prints"_s);
    // Codes are matched with case, so the lower-case form finds nothing.
    EXPECT_EQ(f.List.FindGoods(u"dia-001"_s), nullptr);

    // Categories in the order of their first goods; sizes of the print goods.
    ASSERT_EQ(f.List.Categorys().Count(), 2);
    EXPECT_EQ(f.List.Categorys().Items(0)->CategoryCode, u"PRA-B"_s);
    EXPECT_EQ(f.List.Categorys().Items(0)->Count(), 2);
    EXPECT_EQ(f.List.Categorys().Items(1)->CategoryCode, u"DIA-0"_s);
    EXPECT_EQ(second->Category(), f.List.Categorys().Items(0));
    ASSERT_EQ(f.List.Sizes().Count(), 1);
    // Both prints share one size, and the disc adds none.
    EXPECT_EQ(f.List.Sizes().Items(0)->Count(), 2);

    // A second load starts afresh.
    ASSERT_TRUE(f.List.LoadFromDir(f.Builder.Root() + u'/', QString()));
    EXPECT_EQ(f.List.Count(), 3);
    // Loading again replaces the goods, so pointers taken earlier must be fetched anew, as is done
    // here for disc.
    EXPECT_EQ(disc = f.List.FindGoods(u"DIA-001"_s), f.List.Items(2));
    // The optional link appears once; links of the first load are not added to those of the
    // second.
    EXPECT_EQ(disc->OptionalGoodsList.size(), 1u);
}

TEST(VMGoodsList, FolderWithoutGoodsFolders)
{
    VMGoodsFixture f;
    // A root without sub-folders, a missing root and a goods.ini lying in the root itself all
    // return false, and none of them leaves a message.
    EXPECT_FALSE(f.List.LoadFromDir(f.Builder.Root() + u'/', QString()));
    EXPECT_FALSE(f.List.LoadFromDir(f.Builder.Root() + u"/missing/"_s, QString()));
    f.Builder.WriteFile(u"."_s, u"goods.ini"_s, "not in a sub-folder");
    EXPECT_FALSE(f.List.LoadFromDir(f.Builder.Root() + u'/', QString()));
    EXPECT_TRUE(f.Messages.isEmpty());
}

TEST(VMGoodsList, LoadingStopsAtAGoodsFileThatCannotBeTaken)
{
    VMGoodsFixture f;
    f.Builder.WriteGoodsIni(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
    // A print without its Print section cannot be taken. The path is kept because the second
    // message names the file.
    const QString bad = f.Builder.WriteGoodsIni(u"b"_s, VMIniText::PrintGoods(u"PRA-B02"_s).RemoveSection(u"Print"_s));
    f.Builder.WriteGoodsIni(u"c"_s, VMIniText::PrintGoods(u"PRA-B03"_s));
    EXPECT_FALSE(f.List.LoadFromDir(f.Builder.Root() + u'/', QString()));
    const QString head = u"不正な商品情報が存在しました。\r\n"_s;
    // Two messages come in this order: the first names the faulty goods, the second the file that
    // stopped the load.
    EXPECT_EQ(f.Messages, (QStringList{head + u"Print PRA-B02 (PRA-B02)"_s, head + bad}));
    // Goods loaded before the bad file stay in the list, while those after it are not reached.
    EXPECT_EQ(codes(f.List), QStringList{u"PRA-B01"_s});
}

TEST(VMGoodsList, UnknownLinkedCodesStopTheLoading)
{
    struct TCase
    {
        const char16_t* Section;
        const char16_t* Message;
    };
    // Each kind of link has its own message, with the unknown code on the second line.
    const TCase cases[] = {
        {u"Bundle", u"不正なバンドル商品情報が存在しました。\r\nPRA-X99"},
        {u"BundleForPerDisc", u"不正なバンドル商品情報(FPD)が存在しました。\r\nPRA-X99"},
        {u"Optional", u"不正なオプション商品情報が存在しました。\r\nPRA-X99"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.Section).toStdString());
        VMGoodsFixture f;
        // The disc itself is valid and PRA-X99 is in no folder, so only the link can stop the
        // load.
        f.Builder.WriteGoodsIni(u"a"_s, VMIniText::DiscGoods(u"DIA-001"_s)
                                            .Set(QString::fromUtf16(c.Section), u"Goods0"_s, u"PRA-X99"_s));
        EXPECT_FALSE(f.List.LoadFromDir(f.Builder.Root() + u'/', QString()));
        EXPECT_EQ(f.Messages, QStringList{QString::fromUtf16(c.Message)});
    }
}

TEST(VMGoodsList, CustomSubFolderNamedByACodeThatLeavesTheFolderIsNotUsed)
{
    VMGoodsFixture f;
    VMTestDir custom;
    VMLogCapture log;
    // The code's sub-folder "PRA-x/../../esc" would be the custom folder's sibling "esc".
    custom.Write(u"esc/customprint.ini"_s, "[General]\r\n");
    // The goods folder has a design of its own, so the goods can load without the custom folder.
    f.Builder.WriteFile(u"a"_s, u"customprint.ini"_s, "[General]\r\n");
    bool notAccept = false;
    TcmGoods* g = f.List.Add(f.Builder.WriteGoodsIni(u"a"_s, VMIniText::CustomPrintGoods(u"PRA-x/../../esc"_s)),
                             custom.File(u"sub"_s), notAccept);
    ASSERT_NE(g, nullptr);
    // The goods is accepted, but its custom folder stays empty and the refusal goes to the log.
    EXPECT_TRUE(g->CustomGoodsDir.isEmpty());
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"refused"_s));
}

TEST(VMGoodsList, OptionalFilesAreRegisteredOnce)
{
    VMGoodsFixture f;
    TcmGoods* g = f.AddGoods(u"a"_s, VMIniText::DiscGoods(u"DIA-001"_s));
    ASSERT_NE(g, nullptr);
    const QString root = g->GoodsDir;
    f.Builder.WriteFile(u"a"_s, u"music/bgm1.mp3"_s, "abc");
    f.List.AddOptionalFiles(g, root, u"music/bgm1.mp3"_s, false);
    // The same file in other case adds no entry, but its heavy flag of true is taken over by the
    // one that exists.
    f.List.AddOptionalFiles(g, root, u"MUSIC/BGM1.MP3"_s, true);
    // A missing file is registered too, and the null goods in the next call is simply ignored, so
    // two entries remain.
    f.List.AddOptionalFiles(g, root, u"missing.psd"_s, false);
    f.List.AddOptionalFiles(nullptr, root, u"x"_s, false);
    ASSERT_EQ(g->OptionalFiles.Count(), 2);
    const TVMFileEx* music = g->OptionalFiles.Items(0);
    EXPECT_EQ(music->Size(), 3);
    EXPECT_EQ(music->Props().GetString(u"root"_s), root);
    // The suffix is the goods code followed by the path below the root; "relative" holds just the
    // folder part and is empty for a file directly in the root.
    EXPECT_EQ(music->Props().GetString(u"suffix"_s), u"DIA-001/music/bgm1.mp3"_s);
    EXPECT_EQ(music->Props().GetString(u"relative"_s), u"music"_s);
    EXPECT_TRUE(music->Props().GetBoolean(u"heavy"_s));
    const TVMFileEx* missing = g->OptionalFiles.Items(1);
    EXPECT_EQ(missing->Path(), root + u"missing.psd"_s);
    EXPECT_FALSE(missing->IsDir());
    EXPECT_EQ(missing->Props().GetString(u"relative"_s), QString());

    // A name written with backslashes registers the file that exists, under "/".
    f.Builder.WriteFile(u"a"_s, u"scripts/sub/main.avs"_s, "avs");
    f.List.AddOptionalFiles(g, root, u"scripts\\sub\\main.avs"_s, false);
    ASSERT_EQ(g->OptionalFiles.Count(), 3);
    const TVMFileEx* script = g->OptionalFiles.Items(2);
    EXPECT_EQ(script->Path(), root + u"scripts/sub/main.avs"_s);
    EXPECT_EQ(script->Size(), 3);
    EXPECT_EQ(script->Props().GetString(u"suffix"_s), u"DIA-001/scripts/sub/main.avs"_s);
    EXPECT_EQ(script->Props().GetString(u"relative"_s), u"scripts/sub"_s);
    // Written with "/" this is the file already registered with backslashes, so the count stays at
    // 3.
    f.List.AddOptionalFiles(g, root, u"scripts/sub/main.avs"_s, true);
    EXPECT_EQ(g->OptionalFiles.Count(), 3);
}

TEST(VMGoodsList, CoverImagesFromTheUIFolder)
{
    VMGoodsFixture f;
    f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
    f.AddGoods(u"b"_s, VMIniText::DiscGoods(u"DIA-001"_s));
    VMTestDir ui;
    // ${root} becomes the base address, ${menu_root} the base plus the UI folder's name, and
    // ${goods_code} the code of each goods. For PRA-B01 the path part is kiosk/img/PRA-B01.png.
    ui.Write(u"UI/kiosk/ui.json"_s, R"({"goodsCoverImage": "${menu_root}img/${goods_code}.png?r=${root}"})");
    ui.Write(u"UI/plain/ui.json"_s, R"({"menu": []})");
    ui.Write(u"UI/broken/ui.json"_s, "{");
    const QString base = u"file:///opt/ordavine/UI/"_s;
    f.List.ApplyUIImageURIs(ui.File(u"UI/kiosk"_s), base);
    EXPECT_EQ(f.List.Items(0)->CoverImage, base + u"kiosk/img/PRA-B01.png?r="_s + base);
    EXPECT_EQ(f.List.Items(1)->CoverImage, base + u"kiosk/img/DIA-001.png?r="_s + base);
    // A ui.json without a goodsCoverImage clears the images set by the call before it.
    f.List.ApplyUIImageURIs(ui.File(u"UI/plain"_s), base);
    EXPECT_EQ(f.List.Items(0)->CoverImage, QString());
    // Text that is not valid JSON and a missing ui.json both throw, so a caller has to be ready
    // for an exception.
    EXPECT_THROW(f.List.ApplyUIImageURIs(ui.File(u"UI/broken"_s), base), EVMException);
    EXPECT_THROW(f.List.ApplyUIImageURIs(ui.File(u"UI/none"_s), base), EVMException);
}

TEST(VMGoodsList, DefaultsAndLargestFileSize)
{
    VMGoodsFixture f;
    EXPECT_EQ(f.List.SelfDatePrintInfo.Font, u"ＭＳ　Ｐゴシック"_s);
    EXPECT_EQ(f.List.SelfDatePrintInfo.Size, 60);
    EXPECT_EQ(f.List.SelfDatePrintInfo.Color, 0xFF00FF);
    EXPECT_EQ(f.List.SelfDatePrintInfo.X, 5);
    EXPECT_TRUE(f.List.SelfDatePrintInfo.AntiAlias);
    EXPECT_EQ(f.List.SelfDatePrintInfo.FrameSize, 3u);
    // The limit for an empty list is 2 to the power of 31, one more than a signed 32-bit number
    // can hold.
    EXPECT_EQ(f.List.MostMaxSize(), 2147483648LL);
    TcmGoods* a = f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s).Set(u"Goods"_s, u"MaxFileSize"_s, u"100"_s));
    TcmGoods* b = f.AddGoods(u"b"_s, VMIniText::PrintGoods(u"PRA-B02"_s).Set(u"Goods"_s, u"MaxFileSize"_s, u"50"_s));
    // Both goods have a limit by now, but they are not enabled yet, so the default still holds.
    EXPECT_EQ(f.List.MostMaxSize(), 2147483648LL);
    // Once both are enabled the larger of 100 and 50 wins, although it is far below the default.
    a->Enabled = b->Enabled = true;
    EXPECT_EQ(f.List.MostMaxSize(), 100);
}

}  // namespace
