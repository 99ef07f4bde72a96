#include "VMErrorReport.h"

#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// A running logger whose report step is the upload, with its files, the temporary folder
// and the report files in a test folder; the peer takes the reports over HTTPS.
class VMErrorReportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FPeer = new TVMOrderPeer;
        if (!FPeer->Start()) FStartError = FPeer->ErrorText();
    }
    static void TearDownTestSuite()
    {
        delete FPeer;
        FPeer = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(FPeer->IsRunning()) << FStartError.toStdString();
        ASSERT_TRUE(FPeer->Reset());
        ASSERT_TRUE(FPeer->ClearLog());
        FSavedTmp = VMSaveEnv("TMPDIR");
        VMRestoreEnv("TMPDIR", FDir.File(u"tmp"_s).toUtf8());
        QDir().mkpath(FDir.File(u"tmp"_s));

        TVMNetSettings net;
        net.CAFile = TVMOrderPeer::CaFile();
        net.Sleep = [](int) {};  // retries of a failing upload follow at once
        FSavedNet = VMSetNetSettings(net);
        VMSetErrorReportURL(FPeer->HttpsUrl(u"/upload"_s));
        VMSetLaboAlias(u"station-7"_s);

        // Settings files: credentials of the proxy in the section "Ordavine" go blank.
        FSetting = FDir.Write(u"conf/Setting.ini"_s,
                              "[Ordavine]\r\nUserName=" + VMAnsiEncode(u"山田"_s) +
                                  "\r\nProxyEnabled=1\r\nProxyHostName=proxy.local\r\nProxyUserName=agent\r\n"
                                  "ProxyPassword = s3cret\r\n\r\n[Other]\r\nProxyPassword=kept\r\n");
        QStringEncoder utf16(QStringConverter::Utf16LE);
        FKiosk = FDir.Write(u"conf/Kiosk.ini"_s,
                            "\xFF\xFE" + QByteArray(utf16.encode(u"[ordavine]\r\nproxypassword=東京\r\nKeep=1\r\n"_s)));
        FExtra = FDir.Write(u"conf/Environment.txt"_s, "env");
        VMSetReportFiles({FSetting, FKiosk, FExtra, FDir.File(u"conf/missing.ini"_s)});

        const QString logDir = FDir.File(u"Log"_s);
        VMSetLogFile(logDir + u"/Log_prog.txt"_s);
        VMSetLogBackupFile(logDir + u"/Log_prog.txt.backup"_s);
        VMSetErrorFile(logDir + u"/Error_prog.txt"_s);
        VMSetErrorBackupFile(logDir + u"/Error_prog.txt.backup"_s);
        TVMLoggerSettings settings;
        settings.TickCount = [this] { return FTick.load(); };
        settings.IdleSleepMs = 5;
        // Counted once the step has handed over to its thread (Reporting set).
        settings.SendReport = [this](TVMLogger& ALogger) {
            VMSendErrorReport(ALogger);
            ++FReportSteps;
        };
        settings.DebugWindowServer = FDir.File(u"no-viewer"_s);
        settings.DebugOut = [](const QString&) {};
        VMStartLogging(settings);
    }

    void TearDown() override
    {
        // A report still running ends before its settings go.
        if (auto logger = TVMLogger::Running()) VMPumpUntil([&] { return !logger->Reporting(); }, 20000);
        VMStopLogging();
        VMResetLogFilePaths();
        VMSetReportFiles({});
        VMSetLaboAlias(QString());
        VMSetErrorReportURL(QString());
        VMSetNetSettings(FSavedNet);
        VMRestoreEnv("TMPDIR", FSavedTmp);
    }

    // An error entry; a report is due once the clock has moved more than a minute on.
    void WriteError(const QString& AText)
    {
        TVMLogger::Running()->ErrorReport(QString(78, u'=') + u"\nEVMTest -> "_s + AText + u"\n"_s);
    }

    bool WaitUntilQuiet()
    {
        auto logger = TVMLogger::Running();
        return VMPumpUntil([&] { return FReportSteps > 0 && !logger->Reporting(); }, 20000);
    }

    QString ReportDir() const { return FDir.File(u"tmp/vm_report"_s); }

    VMTestDir FDir;
    std::atomic<quint32> FTick{100000};
    std::atomic<int> FReportSteps{0};
    QString FSetting;
    QString FKiosk;
    QString FExtra;
    std::optional<QByteArray> FSavedTmp;
    TVMNetSettings FSavedNet;

    static inline TVMOrderPeer* FPeer = nullptr;
    static inline QString FStartError;
};

}  // namespace

TEST_F(VMErrorReportTest, ZipsTheLogsAndPostsThemOnceErrorsRest)
{
    WriteError(u"first"_s);
    FTick += 30000;
    WriteError(u"second"_s);
    FTick += 60000;  // a minute after the second error: not yet due
    VMPumpUntil([] { return false; }, 200);
    EXPECT_EQ(FReportSteps, 0);

    FTick += 1;
    ASSERT_TRUE(WaitUntilQuiet());
    EXPECT_EQ(FReportSteps, 1);
    const auto uploads = FPeer->Uploads();
    ASSERT_EQ(uploads.size(), 1) << VMReadFile(VMLogFile()).toStdString();
    const TVMPeerPairs fields{{u"laboalias"_s, u"station-7"_s},
                              {u"app"_s, QCoreApplication::applicationName()},
                              {u"appver"_s, VMGetAppFileVersion()}};
    EXPECT_EQ(uploads[0].Fields, fields);
    ASSERT_EQ(uploads[0].Files.size(), 1);
    EXPECT_EQ(uploads[0].Files[0].Name, u"el_upload_file_0"_s);
    EXPECT_EQ(uploads[0].Files[0].FileName, u"report.zip"_s);
    EXPECT_EQ(uploads[0].Files[0].ContentType, u"application/octet-stream"_s);

    // Every file at the archive's root under its own name; the missing one left out.
    TVMZip zip;
    ASSERT_TRUE(zip.OpenZip(uploads[0].File(u"report.zip"_s), QString(), 0));
    const QString out = FDir.File(u"out"_s);
    ASSERT_TRUE(zip.ExtractFiles(out, u"*"_s));
    zip.CloseZip();
    QStringList names = QDir(out).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    EXPECT_EQ(names, (QStringList{u"Environment.txt"_s, u"Error_prog.txt"_s, u"Kiosk.ini"_s, u"Log_prog.txt"_s,
                                  u"Setting.ini"_s}));
    const QByteArray errors = VMReadFile(out + u"/Error_prog.txt"_s);
    EXPECT_TRUE(errors.contains("EVMTest -> first") && errors.contains("EVMTest -> second"));
    EXPECT_EQ(VMReadFile(out + u"/Environment.txt"_s), "env");

    // No proxy credentials leave the machine; everything else of the settings stays.
    EXPECT_EQ(VMReadFile(out + u"/Setting.ini"_s),
              "[Ordavine]\r\nUserName=" + VMAnsiEncode(u"山田"_s) +
                  "\r\nProxyEnabled=1\r\nProxyHostName=proxy.local\r\nProxyUserName=\r\n"
                  "ProxyPassword =\r\n\r\n[Other]\r\nProxyPassword=kept\r\n");
    QStringEncoder utf16(QStringConverter::Utf16LE);
    EXPECT_EQ(VMReadFile(out + u"/Kiosk.ini"_s),
              "\xFF\xFE" + QByteArray(utf16.encode(u"[ordavine]\r\nproxypassword=\r\nKeep=1\r\n"_s)));
    EXPECT_EQ(VMReadFile(FSetting).count("s3cret"), 1);  // the original is untouched

    // Sent: the error file starts afresh, the report folder is gone, the answer logged.
    EXPECT_TRUE(VMPumpUntil([] { return VMReadFile(VMErrorFile()) == kBom; }));
    EXPECT_FALSE(QFileInfo::exists(VMErrorBackupFile()));
    EXPECT_FALSE(QFileInfo::exists(ReportDir()));
    EXPECT_TRUE(VMPumpUntil([] { return VMReadFile(VMLogFile()).contains("TVMSendReport\t★OK\\n"); }));
}

TEST_F(VMErrorReportTest, AFailedUploadKeepsTheErrorsUntilTheNextError)
{
    ASSERT_TRUE(FPeer->SetFault(u"/upload"_s, {.Status = 503}));
    WriteError(u"lost"_s);
    FTick += 60001;
    ASSERT_TRUE(WaitUntilQuiet());
    // The default retries: six attempts.
    EXPECT_EQ(FPeer->Requests(u"/upload"_s).size(), 6);
    EXPECT_TRUE(VMPumpUntil([] { return VMReadFile(VMLogFile()).contains("TVMSendReport\t★network error?"); }));
    EXPECT_TRUE(VMReadFile(VMErrorFile()).contains("EVMTest -> lost"));
    EXPECT_TRUE(QFileInfo::exists(ReportDir()));

    // Nothing more until a further error.
    FTick += 120000;
    VMPumpUntil([] { return false; }, 200);
    EXPECT_EQ(FReportSteps, 1);

    ASSERT_TRUE(FPeer->ClearFault(u"/upload"_s));
    WriteError(u"again"_s);
    FTick += 60001;
    ASSERT_TRUE(VMPumpUntil([&] { return FReportSteps == 2 && FPeer->Uploads().size() == 1; }, 20000));
    EXPECT_TRUE(VMPumpUntil([] { return VMReadFile(VMErrorFile()) == kBom; }));
}

TEST_F(VMErrorReportTest, WithoutStationAliasNothingIsSent)
{
    VMSetLaboAlias(QString());
    WriteError(u"unsent"_s);
    FTick += 60001;
    ASSERT_TRUE(WaitUntilQuiet());
    EXPECT_TRUE(FPeer->Requests().isEmpty());
    EXPECT_TRUE(VMReadFile(VMErrorFile()).contains("EVMTest -> unsent"));
}
