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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PATH"_s, dir.File(u"bin"_s));
        env.insert(u"ORDAVINE_BASE_PACKAGES"_s, dir.File(u"base.txt"_s));
        env.insert(u"ORDAVINE_BUILD_DIR"_s, dir.File(u"build"_s));
        process.setProcessEnvironment(env);
        process.start(dir.File(u"bin/bash"_s),
                      QStringList{QStringLiteral(ORDAVINE_SOURCE_DIR "/scripts/check-runtime-packages.sh")} + c.Options);
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 2) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.Says))) << c.Says << ": " << error.toStdString();
    }
}
