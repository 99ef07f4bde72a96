#include "QeOrdavineMain.h"

#include "QeHostTestUtil.h"
#include "QeOrdavine.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMProgressDlg.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

// The program's own set-up against the loopback server: the start-up dialog's information
// line follows the edition's steps.
TEST(QeOrdavineMainTest, StartUpProgressReachesTheDialog)
{
    const QString serverURL = VMServerURL();
    const TVMProxySetting proxy = VMProxySetting();
    const QString logFile = VMLogFile();
    TVMOrderPeer peer;
    TVMOrderPeerOptions options;
    options.Https = false;
    ASSERT_TRUE(peer.Start(options)) << peer.ErrorText().toStdString();
    VMSetServerURL(peer.Url(u"/"_s));
    VMSetProxySetting({});
    ASSERT_TRUE(peer.SetScenario(QJsonObject{{u"entry"_s, QJsonObject{{u"status"_s, 0}}}}));

    VMTestDir dir;
    WriteEditionInstallation(dir, peer.Url(u"/entry/main.php"_s));

    TRecord record;
    TBoxScope boxes(record);
    TFormMainSetup setup = QeOrdavineMainSetup(ProgramFolder(dir));
    // Only what reaches outside the test folder is replaced.
    const TFormMainSetup fakes = MakeSetup(dir, record);
    setup.EditionFolder = fakes.EditionFolder;
    setup.IsProtectedFolder = fakes.IsProtectedFolder;
    setup.IsDebugMode = fakes.IsDebugMode;
    setup.StartProgram = fakes.StartProgram;
    setup.Quit = fakes.Quit;
    setup.RuntimeAvailable = fakes.RuntimeAvailable;

    // The dialog's information line, sampled whenever the start-up lets events through.
    QStringList shown;
    QTimer sampler;
    sampler.setInterval(0);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (TVMProgressDialogForm* dialog = VMProgressDialog()) {
            const QString text = dialog->lblInfo->text();
            if (shown.isEmpty() || shown.last() != text) shown << text;
        }
    });
    sampler.start();
    {
        TFormMain form(std::move(setup));
        sampler.stop();
        EXPECT_TRUE(form.Initialized());
        EXPECT_TRUE(record.Boxes.isEmpty()) << record.Boxes.join(u" | "_s).toStdString();
    }
    shown.removeAll(u"起動中..."_s);  // the dialog's own first line
    EXPECT_EQ(shown.join(u" | "_s).toStdString(), "サーバーに接続しています... | プログラムを起動しています...");
    VMSetServerURL(serverURL);
    VMSetProxySetting(proxy);
    VMSetLogFile(logFile);
}

// Without a display the program and the start script say so and fail, instead of Qt's abort.
TEST(QeOrdavineMainTest, NoDisplayIsReportedWithAnErrorCode)
{
    const QStringList commands[] = {
        {QStringLiteral(ORDAVINE_MAIN_PROGRAM)},
        {QStringLiteral(ORDAVINE_SOURCE_DIR "/scripts/ordavine.sh"), u"start"_s},
    };
    for (const QStringList& command : commands) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        process.start(command.first(), command.mid(1));
        ASSERT_TRUE(process.waitForFinished(30000)) << command.first().toStdString();
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << command.first().toStdString();
        EXPECT_EQ(process.exitCode(), 1) << error.toStdString();
        EXPECT_TRUE(error.contains(u"needs a display"_s)) << error.toStdString();
        EXPECT_TRUE(error.contains(u"xvfb-run"_s)) << error.toStdString();
    }
}

namespace {

// Runs the package check with the stand-in tools of ADir's bin folder as the whole PATH, the
// base image's list base.txt and the build folder build; true when it finished in time.
bool RunPackageCheck(const VMTestDir& ADir, const QStringList& AOptions, int ATimeoutMs, QProcess& AProcess)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PATH"_s, ADir.File(u"bin"_s));
    env.insert(u"ORDAVINE_BASE_PACKAGES"_s, ADir.File(u"base.txt"_s));
    env.insert(u"ORDAVINE_BUILD_DIR"_s, ADir.File(u"build"_s));
    AProcess.setProcessEnvironment(env);
    AProcess.start(ADir.File(u"bin/bash"_s),
                   QStringList{QStringLiteral(ORDAVINE_SOURCE_DIR "/scripts/check-runtime-packages.sh")} + AOptions);
    return AProcess.waitForFinished(ATimeoutMs);
}

}  // namespace

// The package check traces one start of the program under a virtual display: without
// xvfb-run it cannot check that and says so, unless it was told to trace the tests only.
TEST(QeOrdavineMainTest, PackageCheckWithoutVirtualDisplayCannotCheck)
{
    VMTestDir dir;
    // A PATH with the shell and nothing else: no xvfb-run, and no ctest either.
    ASSERT_TRUE(QDir().mkpath(dir.File(u"bin"_s)));
    for (const QString& tool : {u"bash"_s, u"dirname"_s})
        ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(tool), dir.File(u"bin/"_s + tool))) << tool.toStdString();
    dir.Write(u"base.txt"_s, "apt\tbash\n");
    ASSERT_TRUE(QDir().mkpath(dir.File(u"build"_s)));
    const struct
    {
        QStringList Options;
        const char* Says;
    } cases[] = {
        {{}, "xvfb-run not found"},
        {{u"--no-start"_s}, "No tests in"},
    };
    for (const auto& c : cases) {
        QProcess process;
        ASSERT_TRUE(RunPackageCheck(dir, c.Options, 30000, process));
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 2) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.Says))) << c.Says << ": " << error.toStdString();
    }
}

// The package check counts what the tests and the program open, not what the virtual display
// opens: xvfb-run's own processes (the display server and its fonts) are left out, the
// program's processes and their children count. strace, ctest and the package tools are
// stand-ins that write a trace of that shape and own each file by a table.
TEST(QeOrdavineMainTest, PackageCheckCountsTheProgramsProcessesNotTheVirtualDisplays)
{
    VMTestDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.File(u"bin"_s)));
    ASSERT_TRUE(QDir().mkpath(dir.File(u"build"_s)));
    const QString python = QFileInfo::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s
                                                                     : QStandardPaths::findExecutable(u"python3"_s);
    ASSERT_TRUE(QFile::link(python, dir.File(u"bin/python3"_s)));
    for (const QString& tool : {u"bash"_s, u"dirname"_s, u"mktemp"_s, u"rm"_s, u"mkdir"_s, u"cat"_s, u"grep"_s,
                                u"sed"_s, u"seq"_s, u"sleep"_s, u"tail"_s})
        ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(tool), dir.File(u"bin/"_s + tool))) << tool.toStdString();
    const QByteArray shebang = "#!" + QStandardPaths::findExecutable(u"bash"_s).toUtf8() + "\n";
    const auto writeTool = [&](const QString& AName, const QByteArray& ABody) {
        const QString path = dir.Write(u"bin/"_s + AName, shebang + ABody);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    writeTool(u"ctest"_s, "echo 'Total Tests: 1'\n");
    writeTool(u"xvfb-run"_s, "exit 1\n");
    // The tests open bash; xvfb-run starts the display server, which opens a file of "fontpkg",
    // and the script (its id in the pid file), whose child, the program, opens one of
    // "programpkg". The script's process is a sleep that the check's TERM ends.
    writeTool(u"strace"_s, R"(while [ "$1" != -o ]; do shift; done
out=$2
shift 2
case "$1" in
  ctest) echo 'openat(AT_FDCWD, "/usr/bin/bash", O_RDONLY|O_CLOEXEC) = 3' > "$out.100" ;;
  xvfb-run)
    sleep 30 &
    script=$!
    echo "$script" > "$6"
    printf 'execve("/usr/bin/xvfb-run", ["xvfb-run"], 0x1 /* 1 var */) = 0\nclone(child_stack=NULL, flags=SIGCHLD) = 9999991\nvfork() = %s\n' "$script" > "$out.$$"
    printf 'execve("/usr/bin/Xvfb", ["Xvfb"], 0x1 /* 1 var */) = 0\nopenat(AT_FDCWD, "/etc/passwd", O_RDONLY) = 5\n' > "$out.9999991"
    printf 'clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD}, 88) = 9999992\n' > "$out.$script"
    printf 'execve("/opt/x/veltomar_Ordavine", ["veltomar_Ordavine"], 0x1 /* 1 var */) = 0\nopenat(AT_FDCWD, "/usr/bin/env", O_RDONLY) = 3\n' > "$out.9999992"
    wait "$script" ;;
esac
exit 0
)");
    writeTool(u"dpkg-query"_s, R"(shift
for p in "$@"; do
  case "$p" in
    /usr/bin/bash) echo "bash: $p" ;;
    /etc/passwd) echo "fontpkg: $p" ;;
    /usr/bin/env) echo "programpkg: $p" ;;
  esac
done
)");
    // The declared packages bring themselves and what brought.txt names.
    writeTool(u"apt-cache"_s, "shift\nfor a in \"$@\"; do case \"$a\" in -*) ;; *) echo \"$a\" ;; esac; done\ncat \""
                                  + dir.File(u"brought.txt"_s).toUtf8() + "\" 2> /dev/null\nexit 0\n");
    dir.Write(u"base.txt"_s, "apt\tbash\n");

    const struct
    {
        QByteArray Brought;
        int ExitCode;
        const char* Undeclared;
    } cases[] = {
        {"", 1, "undeclared packages: 1\n  programpkg  (/usr/bin/env)\n"},
        {"programpkg\n", 0, "undeclared packages: 0\n"},
    };
    for (const auto& c : cases) {
        dir.Write(u"brought.txt"_s, c.Brought);
        QProcess process;
        ASSERT_TRUE(RunPackageCheck(dir, {u"--seconds"_s, u"0"_s}, 60000, process));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString all = out + QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), c.ExitCode) << all.toStdString();
        EXPECT_TRUE(out.endsWith(QString::fromUtf8(c.Undeclared))) << all.toStdString();
        EXPECT_TRUE(out.contains(u"not counted, opened only by the virtual display's processes: fontpkg\n"_s))
            << all.toStdString();
    }
}
