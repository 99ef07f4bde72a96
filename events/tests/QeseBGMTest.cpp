// The music requests through the dispatcher: the list of presets and tagged audio items, the
// stored choice, and the hidden player that only plays tracks of the last list.

#include "QeEventsFixture.h"
#include "QeRecordingPlayer.h"
#include "VMCatalog.h"

#include <QFile>

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

// Packs a size into four bytes of seven bits each, high bits first, as an ID3v2 header stores it,
// so no byte has its top bit set. The loop fills from the last byte back: 300 gives 0, 0, 2, 44,
// since 2 * 128 + 44 = 300.
QByteArray SyncSafe(quint32 AValue)
{
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i, AValue >>= 7) out[i] = char(AValue & 0x7F);
    return out;
}

// Builds an ID3v2.3 frame: a four-character id, the size, two zero flag bytes and the data. Unlike
// the tag header, the size uses all eight bits of each byte, so 300 gives 0, 0, 1, 44.
QByteArray Frame3(const char* AID, const QByteArray& AData)
{
    const quint32 n = quint32(AData.size());
    return QByteArray(AID, 4) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + QByteArray(2, '\0') + AData;
}

// The first byte selects UTF-16 with a byte order mark, and FF FE marks little-endian. The text is
// copied straight from memory, so the mark is right on little-endian machines; size() counts
// 16-bit units, hence the doubling.
QByteArray Utf16Text(const QString& AText)
{
    return QByteArray("\x01\xFF\xFE", 3) + QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
}

// The explicit length 6 keeps the zero bytes of the header, at which a plain C string would end.
// The stored size covers the frames only, not the header or the 300 filler bytes that take the
// place of sound data.
QByteArray Tag23(const QByteArray& AFrames)
{
    return QByteArray("ID3\x03\x00\x00", 6) + SyncSafe(quint32(AFrames.size())) + AFrames + QByteArray(300, '\x55');
}

// An ID3v1 tag is the last 128 bytes of a file: 3 + 30 + 30 + 30 + 4 + 30 + 1. Title and artist
// must fit into 30 bytes each, since a longer text is not cut and would shift the fields after it.
QByteArray Tag1(const QByteArray& ATitle, const QByteArray& AArtist)
{
    const auto pad = [](QByteArray AText, int ASize) { return AText.append(QByteArray(ASize - AText.size(), '\0')); };
    return QByteArray(300, '\x55') + "TAG" + pad(ATitle, 30) + pad(AArtist, 30) + pad("", 30) + "2001" + pad("", 30) +
           char(0);
}

// The current goods is a disc that makes a video, with two preset tracks but a single caption, so
// the second preset covers the case of a missing caption.
class QeseBGMTest : public TEventsTest
{
protected:
    void SetUp() override
    {
        // The base class comes first: it creates the kernel and the goods list that AddDisc and
        // the settings below need.
        TEventsTest::SetUp();
        Video = AddDisc(u"DIA-001"_s);
        Video->DiscSetting.MakeVideo = true;
        Video->MakeVideoSetting.BGMs = {Root.Write(u"app/Goods/DIA-001/bgm/one.mp3"_s, Tag1("x", "y")),
                                        Root.Write(u"app/Goods/DIA-001/bgm/two.mp3"_s, QByteArray(10, 'a'))};
        Video->MakeVideoSetting.BGMCaptions = {u"First"_s};
        Kernel->SetCurrentGoods(Video);
        Kernel->SetWindowsMediaPlayer(&Player);
    }
    void TearDown() override
    {
        // The kernel was given a plain pointer to the fixture's player, so it is taken back before
        // the base class destroys the kernel.
        Kernel->SetWindowsMediaPlayer(nullptr);
        TEventsTest::TearDown();
    }
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    TcaItem* AddAudio(const QString& AName, const QByteArray& AData)
    {
        TcaItem* item = Catalog.Items().Add(Root.Write(u"media/"_s + AName, AData), nullptr);
        EXPECT_NE(item, nullptr) << AName.toStdString();
        return item;
    }
    // Tests call this for its effect too: SEC_PLAY_AUDIO accepts only tracks of the last list
    // requested.
    json Items()
    {
        const json reply = Request("SEC_GET_BGMS");
        EXPECT_EQ(reply.value("success", false), true) << reply.dump();
        return reply["bgm"];
    }
    json Play(const json& APath) { return Request("SEC_PLAY_AUDIO", {{"path", APath}}); }

    TcmGoods* Video = nullptr;
    TRecordingPlayer Player;
};

}  // namespace

// The three audio items cover an ID3v1 tag, an ID3v2.3 tag and no tag at all; the last is
// captioned with its file name without extension and "unknown" as the artist.
TEST_F(QeseBGMTest, PresetsThenTaggedAudioItems)
{
    // At more than 30 bytes this title could not fit into an ID3v1 field, so finding it whole
    // proves that the frame was read.
    const QString title = u"春の海 — Spring Sea, the full title"_s;
    TcaItem* v1 = AddAudio(u"a_v1.mp3"_s, Tag1("Sea Breeze", "Yamada"));
    TcaItem* v23 = AddAudio(u"b_v23.mp3"_s, Tag23(Frame3("TIT2", Utf16Text(title)) + Frame3("TPE1", Utf16Text(u"宮城 道雄"_s)) +
                                                   Frame3("TLEN", QByteArray("\x00", 1) + "215000")));
    TcaItem* plain = AddAudio(u"c_Evening Walk.mp3"_s, QByteArray(500, '\x55'));
    // The photo must not be listed; the indices run on from the presets (0 and 1) to the audio
    // items (2, 3 and 4).
    Catalog.Items().Add(Root.Write(u"media/d_photo.jpg"_s, "jpeg"), nullptr);
    const QStringList presets = Video->MakeVideoSetting.BGMs;

    const json bgm = Items();
    const json expected = {
        {"items",
         {{{"id", "velto-mar_original_bgm_0"}, {"index", 0}, {"caption", "First"}, {"path", presets[0].toStdString()},
           {"length", "不明"}, {"preset", true}},
          {{"id", "velto-mar_original_bgm_1"}, {"index", 1}, {"caption", ""}, {"path", presets[1].toStdString()},
           {"length", "不明"}, {"preset", true}},
          {{"id", v1->ID().toStdString()}, {"index", 2}, {"caption", "Sea Breeze/Yamada"},
           {"path", v1->FilePath().toStdString()}, {"length", "不明"}},
          {{"id", v23->ID().toStdString()}, {"index", 3}, {"caption", (title + u"/宮城 道雄"_s).toStdString()},
           {"path", v23->FilePath().toStdString()}, {"length", "215000"}},
          {{"id", plain->ID().toStdString()}, {"index", 4}, {"caption", "c_Evening Walk/unknown"},
           {"path", plain->FilePath().toStdString()}, {"length", "不明"}}}},
        {"selectedIndex", 0}};
    EXPECT_EQ(bgm, expected);
    EXPECT_EQ(Kernel->ExtraBGMs(), (QList<TcaItem*>{v1, v23, plain}));

    // With nothing stored the selection was 0. A stored -1, which SEC_SET_BGM writes for an extra
    // track, must come back unchanged.
    Video->Props.SetInteger(u"SelectedBGMIndex"_s, -1);
    EXPECT_EQ(Items()["selectedIndex"], -1);
}

// The list holds presets 0 and 1 and the extra track 2. A preset is stored by its index alone; the
// extra one is stored as index -1 plus the file name of its copy path, so song.mp3 is remembered
// as IMG_0007.mp3.
TEST_F(QeseBGMTest, SetBGMStoresPresetIndexOrTheExtraCopysName)
{
    TcaItem* extra = AddAudio(u"song.mp3"_s, Tag1("Song", "Me"));
    extra->SetCopyPath(u"/orders/0001/DATA/IMG_0007.mp3"_s);
    ASSERT_EQ(Items()["items"].size(), 3u);

    const auto set = [this](const json& AIndex) {
        const json reply = Request("SEC_SET_BGM", {{"index", AIndex}});
        EXPECT_EQ(reply, (json{{"success", true}})) << AIndex.dump();
    };
    // The defaults 99 and "none" are values that no request here stores, so a property never
    // written can be told from a written one.
    const auto index = [this] { return Video->Props.GetInteger(u"SelectedBGMIndex"_s, 99); };
    const auto file = [this] { return Video->Props.GetString(u"SelectedBGMFile"_s, u"none"_s); };

    set(1);
    EXPECT_EQ(index(), 1);
    EXPECT_EQ(file(), u"none"_s);
    set(2);
    EXPECT_EQ(index(), -1);
    EXPECT_EQ(file(), u"IMG_0007.mp3"_s);
    set(0);
    // Past the list, negative, or not a number: nothing changes, the reply is still success.
    for (const json& ignored : {json(3), json(-1), json("1"), json(1.5), json()}) {
        set(ignored);
        // Index 0 comes from the last accepted choice. A lenient conversion would show up here, as
        // "1" or 1.5 cut to 1 would select the second preset.
        EXPECT_EQ(index(), 0) << ignored.dump();
    }
}

TEST_F(QeseBGMTest, PlayAudioPlaysOnlyTracksOfTheLastListAndToggles)
{
    const QString preset = Video->MakeVideoSetting.BGMs[0];
    const QString extra = AddAudio(u"song.mp3"_s, Tag1("Song", "Me"))->FilePath();
    const QString outside = Root.Write(u"elsewhere/other.mp3"_s, Tag1("Other", "Me"));
    // An empty URL is recorded as "SetURL()", so this is the full sequence of calls that leaves
    // the player stopped with no track.
    const QStringList stopCalls = {u"Stop"_s, u"Close"_s, u"SetURL()"_s};

    // Before any list nothing is offered.
    EXPECT_EQ(Play(preset.toStdString())["success"], true);
    EXPECT_EQ(Player.Calls, stopCalls);
    EXPECT_FALSE(Player.Playing);

    Items();
    struct TStep
    {
        const char* Name;
        json Path;
        QString ExpectedURL;
    };
    // The steps share one player and their order matters: the second stops only because the first
    // left the same path playing. An empty ExpectedURL means that the player must end up stopped.
    const TStep steps[] = {
        {"a preset starts", preset.toStdString(), preset},
        {"the same path again stops", preset.toStdString(), QString()},
        {"an extra starts", extra.toStdString(), extra},
        {"another track replaces it", preset.toStdString(), preset},
        {"a file not in the list stops", outside.toStdString(), QString()},
        {"an extra starts again", extra.toStdString(), extra},
        {"a path that is not a text stops", 12, QString()},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        Player.Calls.clear();
        EXPECT_EQ(Play(step.Path), (json{{"success", true}}));
        EXPECT_EQ(Player.URL(), step.ExpectedURL);
        EXPECT_EQ(Player.Playing, !step.ExpectedURL.isEmpty());
        EXPECT_EQ(Kernel->WindowsMediaPlayerURL(), step.ExpectedURL);
        if (step.ExpectedURL.isEmpty()) EXPECT_EQ(Player.Calls, stopCalls);
        else EXPECT_EQ(Player.Calls, (QStringList{u"Close"_s, u"SetURL("_s + step.ExpectedURL + u")"_s, u"Play"_s}));
    }

    // A listed track whose file has gone stops the player.
    ASSERT_TRUE(QFile::remove(extra));
    // Starts a track first, so that the stopped state checked below is the work of the second
    // request.
    Play(preset.toStdString());
    Play(extra.toStdString());
    EXPECT_FALSE(Player.Playing);
    EXPECT_TRUE(Kernel->WindowsMediaPlayerURL().isEmpty());

    // Without a player the request still succeeds.
    Kernel->SetWindowsMediaPlayer(nullptr);
    EXPECT_EQ(Play(preset.toStdString()), (json{{"success", true}}));
}

// No goods is made current here, unlike in QeseBGMTest, whose SetUp would hide the error this test
// is about.
class QeseBGMWithoutGoodsTest : public TEventsTest
{
};

TEST_F(QeseBGMWithoutGoodsTest, ListAndChoiceNeedACurrentGoods)
{
    for (const char* event : {"SEC_GET_BGMS", "SEC_SET_BGM"}) {
        const json reply = Request(event, {{"index", 0}});
        EXPECT_EQ(reply.value("errorMessage", std::string()), "商品が不正") << event << reply.dump();
    }
}
