// The main form's music player: each background-music format plays through Qt Multimedia's
// back end, and without GStreamer's plug-ins the main form still starts and the music
// request answers. GStreamer reads its plug-ins once per process, so that case runs in a
// child process of this program.

#include "Form_Main.h"
#include "QeBrowserHost.h"
#include "QeHostTestUtil.h"
#include "QeMediaPlayer.h"
#include "VMException.h"
#include "VMLogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEnginePage>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

// Two seconds of a tone in the format of AName's extension, made by ffmpeg.
QString WriteTone(const VMTestDir& ADir, const QString& AName)
{
    const QString path = ADir.File(AName);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=440:duration=2"_s, u"-ac"_s, u"1"_s, u"-ar"_s, u"22050"_s,
                               u"file:"_s + path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000)) << AName.toStdString();
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

const char* const CChildVariable = "ORDAVINE_AUDIO_CHILD";

}  // namespace

TEST(QeMediaPlayerTest, EachMusicFormatPlays)
{
    VMTestDir dir;
    for (const QString& name : {u"tone.wav"_s, u"tone.mp3"_s, u"tone.m4a"_s}) {
        const QString path = WriteTone(dir, name);
        TqeMediaPlayer player;
        EXPECT_EQ(player.Player(), nullptr) << "no player before the first file";
        player.Close();
        player.Stop();
        ASSERT_EQ(player.Player(), nullptr);

        player.SetURL(path);
        ASSERT_NE(player.Player(), nullptr) << QeAudioBackEndMissing().toStdString();
        QString error;
        QObject::connect(player.Player(), &QMediaPlayer::errorOccurred,
                         [&](QMediaPlayer::Error, const QString& AText) { error = AText; });
        player.Play();
        // Decoded and under way: the clock moves past the start.
        EXPECT_TRUE(VMPumpUntil([&] { return !error.isEmpty() || player.Player()->position() > 0; }, 30000))
            << name.toStdString();
        EXPECT_EQ(error, QString()) << name.toStdString();
        EXPECT_TRUE(player.Player()->hasAudio()) << name.toStdString();
        EXPECT_GT(player.Player()->duration(), 1500) << name.toStdString();
        player.Close();
        EXPECT_EQ(player.URL(), QString());
        EXPECT_EQ(player.Player()->source(), QUrl());
    }
}

TEST(QeMediaPlayerTest, WithoutABackEndNoPlayerIsMadeAndTheCheckRunsOnce)
{
    int probes = 0;
    TqeMediaPlayer player([&] {
        ++probes;
        return u"GStreamer has no element audioconvert"_s;
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            player.SetURL(u"/music/a.mp3"_s);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"BGM player is not available: GStreamer has no element audioconvert"_s);
        }
        player.Play();
        player.Stop();
        player.Close();
    }
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(player.Player(), nullptr);
    EXPECT_EQ(player.URL(), QString());
}

// The main form in a process whose GStreamer finds no plug-ins at all.
TEST(QeMediaPlayerTest, WithoutGStreamerPluginsTheMainFormStartsAndTheMusicRequestAnswers)
{
    QTemporaryDir gst;
    ASSERT_TRUE(gst.isValid());
    QDir(gst.path()).mkpath(u"plugins"_s);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CChildVariable), u"1"_s);
    // The child runs its one test whatever shard or report file this run was given.
    for (const QString& name : {u"GTEST_TOTAL_SHARDS"_s, u"GTEST_SHARD_INDEX"_s, u"GTEST_SHARD_STATUS_FILE"_s,
                                u"GTEST_OUTPUT"_s, u"GTEST_FILTER"_s})
        env.remove(name);
    // GStreamer reads the names ending in _1_0 first, where they are set.
    for (const QString& suffix : {QString(), u"_1_0"_s}) {
        env.insert(u"GST_PLUGIN_SYSTEM_PATH"_s + suffix, gst.filePath(u"plugins"_s));
        env.insert(u"GST_PLUGIN_PATH"_s + suffix, gst.filePath(u"plugins"_s));
        env.insert(u"GST_REGISTRY"_s + suffix, gst.filePath(u"registry.bin"_s));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=QeMediaPlayerChild.*"_s});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_s)) << output.toStdString();
}

namespace {

class QeMediaPlayerChild : public ::testing::Test
{
public:
    void TestBody() override
    {
        EXPECT_NE(QeAudioBackEndMissing(), QString()) << "the child's GStreamer has plug-ins";
        VMTestDir dir;
        WriteProgram(dir, TestPage());
        const QString tone = WriteTone(dir, u"tone.wav"_s);
        TRecord record;
        TBoxScope boxes(record);
        VMLogCapture log;
        TFormMain form(MakeSetup(dir, record));
        ASSERT_TRUE(form.Initialized());
        form.show();
        ASSERT_TRUE(VMPumpUntil([&] { return !form.FirstStart(); }, 30000));

        // A page request and a music request, sent by the page over the bridge.
        form.Core()->BGMPaths() = QStringList{tone};
        QWebEnginePage* page = nullptr;
        ASSERT_TRUE(VMPumpUntil([&] { return (page = form.Browser()->Page()) != nullptr; }, 30000));
        ASSERT_EQ(WaitForScript(page, u"typeof request"_s, u"function"_s), u"function"_s);
        const QString path = QString::fromUtf8(QJsonDocument(QJsonObject{{u"path"_s, tone}}).toJson(QJsonDocument::Compact));
        page->runJavaScript(u"request('page', 'SEC_GET_KIOSK_INFO'); request('music', 'SEC_PLAY_AUDIO', %1);"_s.arg(path));
        const QString answered = WaitForScript(
            page,
            u"window.replies.map(function (r) { return r.id + ':' + (r.context && r.context.success); }).sort().join()"_s,
            u"music:true,page:true"_s);
        EXPECT_EQ(answered, u"music:true,page:true"_s);
        QStringList said;
        for (const QString& line : log.Lines())
            if (line.contains(u"BGM player"_s)) said << line;
        ASSERT_EQ(said.size(), 1) << log.Lines().join(u'\n').toStdString();
        EXPECT_TRUE(said[0].startsWith(u"PlayAudio|BGM player is not available: GStreamer has no element "_s))
            << said[0].toStdString();
        EXPECT_EQ(form.Core()->WindowsMediaPlayerURL(), QString());
        EXPECT_TRUE(record.Boxes.isEmpty()) << record.Boxes.join(u" | "_s).toStdString();
    }
};

// Registered only in the child that the test above starts.
const bool GChildRegistered = [] {
    if (qEnvironmentVariableIsEmpty(CChildVariable)) return false;
    ::testing::RegisterTest("QeMediaPlayerChild", "StartsAndAnswersWithoutBackEnd", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new QeMediaPlayerChild; });
    return true;
}();

}  // namespace
