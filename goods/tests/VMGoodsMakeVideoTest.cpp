/*
 * Checks how a goods list reads a disc goods' makevideo.ini into a TcmGoodsMakeVideoSetting. The
 * fixture writes the listed files and the ini into folder v, adds a disc goods for that folder,
 * then loads the ini a second time into its own Setting. Results are read from Setting and from
 * the goods' OptionalFiles. The tests separate input that fails the whole load from input that is
 * merely left out.
 */
#include "VMGoodsTestSupport.h"
#include "VMLogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A video disc goods whose folder holds AVideo as makevideo.ini and the listed files.
struct VMVideoGoods : VMGoodsFixture
{
    TcmGoods* Goods = nullptr;
    TcmGoodsMakeVideoSetting Setting;

    bool Load(const VMIniText& AVideo, std::initializer_list<const char16_t*> AFiles = {})
    {
        // The files and the ini must be on disk before AddGoods, because adding the goods already
        // reads makevideo.ini and gives null when it is bad.
        for (const char16_t* file : AFiles) Builder.WriteFile(u"v"_s, QString::fromUtf16(file), "data");
        const QString path = Builder.WriteFile(u"v"_s, u"makevideo.ini"_s, AVideo.Text());
        Goods = AddGoods(u"v"_s, VMIniText::DiscGoods(u"DIA-V01"_s).Set(u"Disc"_s, u"MakeVideo"_s, u"TRUE"_s));
        if (!Goods) return false;
        // Drops what adding the goods registered, so the counts in the tests come from the load
        // below alone.
        Goods->OptionalFiles.Clear();
        return List.LoadMakeVideoSetting(Goods, path, Setting);
    }
};

TEST(VMGoodsMakeVideo, ReadsTheSettingsAndKeepsCommandLinesAsText)
{
    VMVideoGoods v;
    VMIniText ini = VMIniText::MakeVideo();
    // BGM2 is missing on purpose, so BGM3 is not reached, and BGM1 has no caption of its own.
    ini.Set(u"Info"_s, u"MainScript"_s, u"avs/main.avs"_s)
        .Set(u"Info"_s, u"LoopPartScript4MovieAn"_s, u"avs/missing.avs"_s)
        .Set(u"Info"_s, u"FFmpegCommandLine"_s, u"\t-i %IN% ; rm -rf / \t"_s)
        .Set(u"Info"_s, u"BGM0"_s, u"bgm/one.mp3"_s)
        .Set(u"Info"_s, u"BGMCaption0"_s, u"First"_s)
        .Set(u"Info"_s, u"BGM1"_s, u"bgm/two.mp3"_s)
        .Set(u"Info"_s, u"BGM3"_s, u"bgm/four.mp3"_s)
        .Set(u"Info"_s, u"MovietizedImageDuration"_s, u"4.5"_s);
    ASSERT_TRUE(v.Load(ini, {u"avs/main.avs", u"bgm/one.mp3", u"bgm/two.mp3"}));
    const QString dir = v.Goods->GoodsDir;
    EXPECT_EQ(v.Setting.Width, 720);
    EXPECT_DOUBLE_EQ(v.Setting.MovietizedImageDuration, 4.5);
    EXPECT_DOUBLE_EQ(v.Setting.MaxAppendedMovieDuration, 1800);
    EXPECT_EQ(v.Setting.MainScript, dir + u"avs/main.avs"_s);
    EXPECT_EQ(v.Setting.LoopPartScript4MovieAn, QString());
    EXPECT_EQ(v.Setting.LoopPartScript, QString());
    // Only the white space at both ends goes; the shell characters inside stay as they are.
    EXPECT_EQ(v.Setting.FFmpegCommandLine, u"-i %IN% ; rm -rf /"_s);
    EXPECT_EQ(v.Setting.BGMs, (QStringList{dir + u"bgm/one.mp3"_s, dir + u"bgm/two.mp3"_s}));
    // A track without a caption shows its path as written in the ini, not the full path.
    EXPECT_EQ(v.Setting.BGMCaptions, (QStringList{u"First"_s, u"bgm/two.mp3"_s}));
    EXPECT_EQ(v.Setting.DivideNum4Hybrid, 100);
    // Scripts light (missing ones too), music heavy.
    ASSERT_EQ(v.Goods->OptionalFiles.Count(), 4);
    EXPECT_FALSE(v.Goods->OptionalFiles.Items(0)->Props().GetBoolean(u"heavy"_s));
    EXPECT_EQ(v.Goods->OptionalFiles.Items(1)->Path(), dir + u"avs/missing.avs"_s);
    EXPECT_TRUE(v.Goods->OptionalFiles.Items(2)->Props().GetBoolean(u"heavy"_s));
    EXPECT_EQ(v.Goods->OptionalFiles.Items(2)->Props().GetString(u"suffix"_s), u"DIA-V01/bgm/one.mp3"_s);
}

TEST(VMGoodsMakeVideo, DivideNumForHybrid)
{
    // Values below 10 are raised to 10: 5 and -3 both give 10, while 11 stays.
    for (const auto& [value, expected] : {std::pair{u"5"_s, 10}, std::pair{u"11"_s, 11}, std::pair{u"-3"_s, 10}}) {
        VMVideoGoods v;
        ASSERT_TRUE(v.Load(VMIniText::MakeVideo().Set(u"Info"_s, u"DivideNum4Hybrid"_s, value)));
        EXPECT_EQ(v.Setting.DivideNum4Hybrid, expected) << value.toStdString();
    }
}

TEST(VMGoodsMakeVideo, FailingSettings)
{
    struct TCase
    {
        const char* Name;
        VMIniText Ini;
    };
    // The load gets one.mp3 each time, so "../v/one.mp3" names a file that exists and is still
    // turned down for its form.
    const TCase cases[] = {
        {"Width 0", VMIniText::MakeVideo().Set(u"Info"_s, u"Width"_s, u"0"_s)},
        {"no AimHeight", VMIniText::MakeVideo().Remove(u"Info"_s, u"AimHeight"_s)},
        {"BGM1 missing file",
         VMIniText::MakeVideo().Set(u"Info"_s, u"BGM0"_s, u"one.mp3"_s).Set(u"Info"_s, u"BGM1"_s, u"nothing.mp3"_s)},
        {"BGM outside the folder", VMIniText::MakeVideo().Set(u"Info"_s, u"BGM0"_s, u"../v/one.mp3"_s)},
        {"BGM absolute", VMIniText::MakeVideo().Set(u"Info"_s, u"BGM0"_s, u"/etc/hostname"_s)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMVideoGoods v;
        VMLogCapture log;
        EXPECT_FALSE(v.Load(c.Ini, {u"one.mp3"}));
        // The goods.ini reader drops the goods with it.
        EXPECT_EQ(v.Goods, nullptr);
        // Load returns as soon as the goods is null, so the second read is not run and adds no
        // message.
        EXPECT_EQ(v.Messages.size(), 1);
    }
}

TEST(VMGoodsMakeVideo, MusicStopsAtTheFirstGapAndScriptsOutsideAreRefused)
{
    VMVideoGoods v;
    VMLogCapture log;
    VMIniText ini = VMIniText::MakeVideo();
    // Without BGM0 the track list ends at once, although the file of BGM1 exists.
    ini.Set(u"Info"_s, u"BGM1"_s, u"one.mp3"_s).Set(u"Info"_s, u"MainScript"_s, u"../../outside.avs"_s);
    ASSERT_TRUE(v.Load(ini, {u"one.mp3"}));
    EXPECT_TRUE(v.Setting.BGMs.isEmpty());
    EXPECT_TRUE(v.Setting.MainScript.isEmpty());
    // A refused script is not registered, unlike the missing one inside the folder in the first
    // test.
    EXPECT_EQ(v.Goods->OptionalFiles.Count(), 0);
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"refused"_s));

    // The same file loaded a moment ago, so the failures come from the cleared flag and the null
    // goods.
    TcmGoodsMakeVideoSetting setting;
    v.Goods->DiscSetting.MakeVideo = false;
    EXPECT_FALSE(v.List.LoadMakeVideoSetting(v.Goods, v.Goods->GoodsDir + u"makevideo.ini"_s, setting));
    EXPECT_FALSE(v.List.LoadMakeVideoSetting(nullptr, v.Goods->GoodsDir + u"makevideo.ini"_s, setting));
}

}  // namespace
