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
#include <QFileInfo>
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
// base image's list base.txt and the build folder build; true when it finished in time. The
// check runs as a copy in ADir's scripts folder, beside scripts/packages.txt: a copy of the
// tree's unless the test wrote its own.
bool RunPackageCheck(const VMTestDir& ADir, const QStringList& AOptions, int ATimeoutMs, QProcess& AProcess)
{
    const QString script = ADir.File(u"scripts/check-runtime-packages.sh"_s);
    if (!QDir().mkpath(ADir.File(u"scripts"_s))) return false;
    QFile::remove(script);
    if (!QFile::copy(QStringLiteral(ORDAVINE_SOURCE_DIR "/scripts/check-runtime-packages.sh"), script)) return false;
    const QString declared = ADir.File(u"scripts/packages.txt"_s);
    if (!QFileInfo::exists(declared)
        && !QFile::copy(QStringLiteral(ORDAVINE_SOURCE_DIR "/scripts/packages.txt"), declared))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PATH"_s, ADir.File(u"bin"_s));
    env.insert(u"ORDAVINE_BASE_PACKAGES"_s, ADir.File(u"base.txt"_s));
    env.insert(u"ORDAVINE_BUILD_DIR"_s, ADir.File(u"build"_s));
    AProcess.setProcessEnvironment(env);
    AProcess.start(ADir.File(u"bin/bash"_s), QStringList{script} + AOptions);
    return AProcess.waitForFinished(ATimeoutMs);
}

// The tools the package check runs, in ADir's bin folder: links to the shell's tools and
// python3, and stand-ins for ctest, xvfb-run, strace and the package tools. strace writes a
// trace of strace's shape and runs nothing. Under it ctest's processes open bash and the
// lines of tests-trace.txt, print ctest.log and exit with the code in ctest.exit (0 without
// it); xvfb-run starts the display server, which opens a file of "fontpkg", and the script
// (its id in the pid file), whose child, the program, opens one of "programpkg"; the script's
// process is a sleep that the check's TERM ends. dpkg-query owns each file by owners.txt
// (path TAB package); apt-cache brings the declared packages and what brought.txt names.
void WritePackageCheckTools(const VMTestDir& ADir)
{
    ASSERT_TRUE(QDir().mkpath(ADir.File(u"bin"_s)));
    ASSERT_TRUE(QDir().mkpath(ADir.File(u"build"_s)));
    const QString python = QFileInfo::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s
                                                                     : QStandardPaths::findExecutable(u"python3"_s);
    ASSERT_TRUE(QFile::link(python, ADir.File(u"bin/python3"_s)));
    for (const QString& tool : {u"bash"_s, u"dirname"_s, u"mktemp"_s, u"rm"_s, u"mkdir"_s, u"cat"_s, u"grep"_s,
                                u"sed"_s, u"seq"_s, u"sleep"_s, u"tail"_s})
        ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(tool), ADir.File(u"bin/"_s + tool)))
            << tool.toStdString();
    const QByteArray shebang = "#!" + QStandardPaths::findExecutable(u"bash"_s).toUtf8() + "\n";
    const QByteArray dir = ADir.Path().toUtf8();
    const auto writeTool = [&](const QString& AName, const QByteArray& ABody) {
        const QString path = ADir.Write(u"bin/"_s + AName, shebang + "dir='" + dir + "'\n" + ABody);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    writeTool(u"ctest"_s, "echo 'Total Tests: 1'\n");
    writeTool(u"xvfb-run"_s, "exit 1\n");
    writeTool(u"strace"_s, R"sh(while [ "$1" != -o ]; do shift; done
out=$2
shift 2
case "$1" in
  ctest)
    echo 'openat(AT_FDCWD, "/usr/bin/bash", O_RDONLY|O_CLOEXEC) = 3' > "$out.100"
    cat "$dir/tests-trace.txt" >> "$out.100" 2> /dev/null
    cat "$dir/ctest.log" 2> /dev/null
    exit "$(cat "$dir/ctest.exit" 2> /dev/null || echo 0)" ;;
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
)sh");
    writeTool(u"dpkg-query"_s, R"(shift
for p in "$@"; do
  while IFS=$'\t' read -r path pkg; do
    if [ "$path" = "$p" ]; then echo "$pkg: $p"; fi
  done < "$dir/owners.txt"
done
)");
    writeTool(u"apt-cache"_s, R"(shift
for a in "$@"; do case "$a" in -*) ;; *) echo "$a" ;; esac; done
cat "$dir/brought.txt" 2> /dev/null
exit 0
)");
    ADir.Write(u"owners.txt"_s, "/usr/bin/bash\tbash\n/etc/passwd\tfontpkg\n/usr/bin/env\tprogrampkg\n");
    ADir.Write(u"base.txt"_s, "# kinds: cpp\napt\tbash\t5.2.15-2+b2\n");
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
// program's processes and their children count.
TEST(QeOrdavineMainTest, PackageCheckCountsTheProgramsProcessesNotTheVirtualDisplays)
{
    VMTestDir dir;
    ASSERT_NO_FATAL_FAILURE(WritePackageCheckTools(dir));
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

// Python reads a module from its compiled file under __pycache__, which no package owns: the
// package check finds the module's package by the source beside it, so a Python package that
// the tests use is missed when packages.txt leaves it out. A package that ships the compiled
// file is found by that file. Here the tests' processes open one module of the order peer's FTP
// library only as its compiled file, as Python does.
TEST(QeOrdavineMainTest, PackageCheckFindsPythonModulesReadFromTheirCompiledFiles)
{
    VMTestDir dir;
    ASSERT_NO_FATAL_FAILURE(WritePackageCheckTools(dir));
    QProcess locate;
    locate.start(dir.File(u"bin/python3"_s),
                 {u"-c"_s, u"import importlib.util, pyftpdlib.servers as m\n"
                           u"print(m.__file__)\nprint(importlib.util.cache_from_source(m.__file__))"_s});
    ASSERT_TRUE(locate.waitForFinished(30000));
    const QStringList paths = QString::fromLocal8Bit(locate.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(paths.size(), 2) << locate.readAllStandardError().toStdString();
    const QString& source = paths[0];
    const QString& compiled = paths[1];
    ASSERT_TRUE(compiled.contains(u"/__pycache__/servers.cpython-3"_s)) << compiled.toStdString();
    ASSERT_TRUE(QFileInfo(compiled).isFile()) << compiled.toStdString();
    dir.Write(u"tests-trace.txt"_s, "openat(AT_FDCWD, \"" + compiled.toUtf8() + "\", O_RDONLY|O_CLOEXEC) = 4\n");
    QFile declared(QStringLiteral(ORDAVINE_SOURCE_DIR "/scripts/packages.txt"));
    ASSERT_TRUE(declared.open(QIODevice::ReadOnly));
    const QByteArray packages = declared.readAll();
    ASSERT_TRUE(packages.contains("\npython3-pyftpdlib\n"));
    QByteArray withoutFtp = packages;
    withoutFtp.replace("\npython3-pyftpdlib\n", "\n");

    const QByteArray defaultOwners = "/usr/bin/bash\tbash\n";
    const struct
    {
        const char* Case;
        QByteArray Declared;
        QByteArray Owners;  // beside bash
        int ExitCode;
        QString Undeclared;
    } cases[] = {
        {"declared", packages, source.toUtf8() + "\tpython3-pyftpdlib\n", 0, u"undeclared packages: 0\n"_s},
        {"left out", withoutFtp, source.toUtf8() + "\tpython3-pyftpdlib\n", 1,
         u"undeclared packages: 1\n  python3-pyftpdlib  ("_s + compiled + u")\n"_s},
        {"compiled file shipped", packages, compiled.toUtf8() + "\tcompiledpkg\n", 1,
         u"undeclared packages: 1\n  compiledpkg  ("_s + compiled + u")\n"_s},
    };
    for (const auto& c : cases) {
        dir.Write(u"scripts/packages.txt"_s, c.Declared);
        dir.Write(u"owners.txt"_s, defaultOwners + c.Owners);
        QProcess process;
        ASSERT_TRUE(RunPackageCheck(dir, {u"--no-start"_s}, 60000, process)) << c.Case;
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString all = out + QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), c.ExitCode) << c.Case << ": " << all.toStdString();
        EXPECT_TRUE(out.endsWith(c.Undeclared)) << c.Case << ": " << all.toStdString();
    }
}

// When tests fail under the tracer, the package check lists the failed ones, not those that
// ctest only reports as not run (skipped, disabled). ctest's own output of such a run.
TEST(QeOrdavineMainTest, PackageCheckListsOnlyTheFailedTests)
{
    VMTestDir dir;
    ASSERT_NO_FATAL_FAILURE(WritePackageCheckTools(dir));
    dir.Write(u"ctest.log"_s, R"(Test project /opt/b
    Start 1: Suite.Passes
    Start 2: Suite.Skipped
    Start 3: Suite.Disabled
1/5 Test #3: Suite.Disabled ...................***Not Run (Disabled)   0.00 sec
    Start 4: Suite.Fails
2/5 Test #1: Suite.Passes .....................   Passed    0.05 sec
    Start 5: Suite.Missing
Could not find executable /nonexistent/x
3/5 Test #5: Suite.Missing ....................***Not Run   0.00 sec
4/5 Test #2: Suite.Skipped ....................***Skipped   0.04 sec
5/5 Test #4: Suite.Fails ......................***Failed    0.02 sec

50% tests passed, 2 tests failed out of 4

Total Test time (real) =   0.06 sec

The following tests did not run:
)"
                                  "\t  2 - Suite.Skipped (Skipped)\n"
                                  "\t  3 - Suite.Disabled (Disabled)\n"
                                  "\n"
                                  "The following tests FAILED:\n"
                                  "\t  4 - Suite.Fails (Failed)\n"
                                  "\t  5 - Suite.Missing (Not Run)\n"
                                  "Errors while running CTest\n"
                                  "Output from these tests are in: /opt/b/Testing/Temporary/LastTest.log\n"
                                  "Use \"--rerun-failed --output-on-failure\" to re-run the failed cases "
                                  "verbosely.\n"_ba);
    dir.Write(u"ctest.exit"_s, "8");
    dir.Write(u"brought.txt"_s, "");
    QProcess process;
    ASSERT_TRUE(RunPackageCheck(dir, {u"--no-start"_s}, 60000, process));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString all = out + QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << all.toStdString();
    EXPECT_TRUE(out.contains(u"some tests failed under strace (those that depend on the debugger state are "
                             u"expected to):\n"
                             u"\t  4 - Suite.Fails (Failed)\n"
                             u"\t  5 - Suite.Missing (Not Run)\n"
                             u"files opened"_s))
        << all.toStdString();
    EXPECT_FALSE(out.contains(u"Suite.Skipped"_s)) << all.toStdString();
    EXPECT_FALSE(out.contains(u"Suite.Disabled"_s)) << all.toStdString();
}
