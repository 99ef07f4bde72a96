#include "Form_Main.h"

#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "VMDebugFeed.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QProcessEnvironment environmentIn(const VMTestDir& ADir)
{
    QDir().mkpath(ADir.File(u"run"_s));
    QFile::setPermissions(ADir.File(u"run"_s), QFile::Permissions(0x7700));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, ADir.File(u"run"_s));
    environment.insert(u"HOME"_s, ADir.File(u"home"_s));
    environment.remove(u"XDG_DATA_HOME"_s);
    environment.remove(u"XDG_CONFIG_HOME"_s);
    return environment;
}

#ifdef ORDAVINE_ASSIST_PROGRAM
// The assistant's logger finds the viewer and its start line arrives in a tab of its own.
TEST(DebugViewerProcessTest, TheAssistantsLogArrives)
{
    VMTestDir dir;
    QDir().mkpath(dir.File(u"run"_s));
    QFile::setPermissions(dir.File(u"run"_s), QFile::Permissions(0x7700));
    TDebugViewerSetup setup;
    setup.ServerPath = dir.File(u"run/TOLVEN_VELTOMAR_DEBUG_WINDOW"_s);
    TFormMain form(setup);
    ASSERT_TRUE(form.Listen());
    // A copy: the program writes its log beside itself, and the built one lies in the folder
    // that the installer packs.
    const QString program = dir.File(u"prog/OrdavineAssist"_s);
    ASSERT_TRUE(QDir().mkpath(dir.File(u"prog"_s)));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(ORDAVINE_ASSIST_PROGRAM), program));
    QProcess assist;
    assist.setProcessEnvironment(environmentIn(dir));
    assist.start(program, {});
    ASSERT_TRUE(assist.waitForStarted());
    const qint64 pid = assist.processId();
    ASSERT_TRUE(VMPumpUntil([&] { return assist.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(assist.exitCode(), 0) << assist.readAllStandardError().toStdString();
    ASSERT_TRUE(VMPumpUntil([&] { return !form.TabCaptions().isEmpty() && !form.LinesOf(pid).isEmpty(); }));
    EXPECT_EQ(form.TabCaptions().first(), u"OrdavineAssist (%1)"_s.arg(pid));
    EXPECT_FALSE(form.LinesOf(pid).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir.File(u"prog/Log/Log_OrdavineAssist.txt"_s)));
}
#endif

TEST(DebugViewerProcessTest, ASecondViewerEndsAtOnce)
{
    VMTestDir dir;
    QProcess first;
    first.setProcessEnvironment(environmentIn(dir));
    first.start(QString::fromUtf8(ORDAVINE_DEBUG_VIEWER), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(VMPumpUntil([&] { return QFileInfo::exists(dir.File(u"run/TOLVEN_VELTOMAR_DEBUG_WINDOW"_s)); }, 20000));
    EXPECT_TRUE(QFileInfo::exists(dir.File(u"run/TOLVEN_VELTOMAR_DEBUG_WINDOW.lock"_s)));
    QProcess second;
    second.setProcessEnvironment(environmentIn(dir));
    second.start(QString::fromUtf8(ORDAVINE_DEBUG_VIEWER), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

}  // namespace

namespace {

// A connection of another user is closed unread, even where the socket can be reached.
TEST(DebugViewerProcessTest, AnotherUsersConnectionIsClosedUnread)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    VMTestDir dir;
    QFile::setPermissions(dir.Path(), QFile::Permissions(0x7777));
    TDebugViewerSetup setup;
    setup.ServerPath = dir.File(u"feed"_s);
    TFormMain form(setup);
    ASSERT_TRUE(form.Listen());
    QFile::setPermissions(dir.Path(), QFile::Permissions(0x7777));
    QFile::setPermissions(setup.ServerPath, QFile::Permissions(0x7777));
    const QByteArray frame = VMEncodeDebugFrame(1, 31337, u"from another user\n"_s);
    // Connects as nobody, sends and prints what came back before the close. The viewer may
    // close before the client's send is done: a broken pipe or a reset there is a close too.
    const QString script = u"import socket,sys\n"
                           u"s=socket.socket(socket.AF_UNIX)\n"
                           u"s.connect(sys.argv[1])\n"
                           u"try:\n"
                           u"  s.sendall(bytes.fromhex(sys.argv[2])+bytes(int(sys.argv[3])))\n"
                           u"  s.settimeout(5)\n"
                           u"  data=s.recv(1)\n"
                           u"except (BrokenPipeError,ConnectionResetError):\n  data=b''\n"
                           u"except Exception:\n  data=b'timeout'\n"
                           u"print('ack' if data==b'\\x01' else 'closed' if data==b'' else data)\n"_s;
    // The frame alone, and followed by more than the socket's buffer holds, whose send the
    // close always breaks.
    for (const int more : {0, 4 << 20}) {
        SCOPED_TRACE(more);
        QProcess other;
        other.start(u"/usr/bin/setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--"_s,
                                             u"/usr/bin/python3"_s, u"-c"_s, script, setup.ServerPath,
                                             QString::fromLatin1(frame.toHex()), QString::number(more)});
        ASSERT_TRUE(other.waitForStarted());
        ASSERT_TRUE(VMPumpUntil([&] { return other.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), u"closed"_s)
            << other.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(form.TabCaptions().isEmpty());
}

}  // namespace
