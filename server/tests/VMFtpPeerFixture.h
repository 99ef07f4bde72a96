/*
 * Runs a loopback peer process that answers both HTTP and FTP, and hands each derived test a
 * manager with two stations already pointed at it. A test prepares the server tree directly on
 * disk, calls the manager, then checks the tree, the commands read back from the peer's log file,
 * the recorded pauses and the captured log lines. Waiting is replaced throughout: the network
 * sleep does nothing and the manager's sleeper only notes its milliseconds. The constructor
 * changes process-wide network settings, so the destructor puts the earlier ones back. SetUp has
 * to start the peer before any address is built, because the ports are known only then.
 */
#pragma once
// Test helper: the loopback peer with its FTP side (tests/support/orderpeer/peer_ftp.py), a
// station registry with an FTP station 99 and a remote station 50 whose scripts and FTP
// server are the peer's, and helpers to prepare the FTP tree and read the FTP command log.

#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMFTP.h"
#include "VMKioskManager.h"
#include "VMKioskTestGoods.h"
#include "VMLogCapture.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include <utime.h>

// One command that the FTP side received.
struct TFtpCommand
{
    // Stays 0 when the log line has no session value.
    int Session = 0;
    QString Cmd;
    QString Arg;
    // Tells a command logged without an argument from one with an empty argument; Arg is an empty
    // string in both cases.
    bool HasArg = false;
};

class FtpPeerFixture : public testing::Test
{
protected:
    FtpPeerFixture()
        : FManager(FDir.Path() + QStringLiteral("/settings/"), FDir.Path() + QStringLiteral("/props/"))
    {
        // Must come before the first Add(), which throws when the manager has no goods list.
        FManager.SetGoodsList(&FGoods);
        TVMNetSettings settings = VMNetSettings();
        settings.Sleep = [](int) {};
        FSavedSettings = VMSetNetSettings(settings);
        // Pauses are appended instead of waited for, so a test can check their number and length
        // without slowing down.
        FManager.SetSleeper([this](int AMs) { FPauses.append(AMs); });
    }
    ~FtpPeerFixture() override { VMSetNetSettings(FSavedSettings); }

    // The fatal assertions stop the setup early, leaving FStation and FRemote null if the peer
    // does not start or reports no FTP port.
    void SetUp() override
    {
        TVMOrderPeerOptions options;
        options.Https = false;
        ASSERT_TRUE(FPeer.Start(options)) << FPeer.ErrorText().toStdString();
        FFtpPort = FPeer.FtpPort();
        ASSERT_GT(FFtpPort, 0) << "the peer has no FTP side (python3-pyftpdlib missing?)";

        // Station 99 is reached through the plain setters. The account is the one Client() uses,
        // and the root "/" makes server paths start directly under FtpDir().
        FStation = FManager.Add();
        FStation->SetKioskType(TcmKioskType::ktFTP);
        FStation->SetID(99);
        FStation->SetHostAddress(Host());
        FStation->SetUserID(QStringLiteral("ftp-user"));
        FStation->SetUserPassword(QStringLiteral("ftp-pw"));
        FStation->SetFtpRoot(QStringLiteral("/"));
        FStation->SetHttpURL(FPeer.Url(QStringLiteral("/")));
        FStation->SetScriptPassword(QStringLiteral("station-pw"));
        FStation->SetPath(FDir.Path() + QStringLiteral("/station99/"));

        // The remote station takes its address, account and script password from the separate 4R
        // setters; its plain counterparts are left at their defaults.
        FRemote = FManager.Add();
        FRemote->SetKioskType(TcmKioskType::ktRemote);
        FRemote->SetID(50);
        FRemote->SetHostAddress4R(Host());
        FRemote->SetUserID4R(QStringLiteral("ftp-user"));
        FRemote->SetUserPassword4R(QStringLiteral("ftp-pw"));
        FRemote->SetFtpRoot4R(QStringLiteral("/"));
        FRemote->SetHttpURL4R(FPeer.Url(QStringLiteral("/")));
        FRemote->SetScriptPassword4R(QStringLiteral("remote-pw"));
        FRemote->SetPath(FDir.Path() + QStringLiteral("/station50/"));
    }

    // A failed test shows the log lines it wrote.
    void TearDown() override
    {
        // Passing tests stay silent; the captured lines are printed only when an assertion has
        // failed.
        if (!HasFailure()) return;
        for (const TVMLogEntry& entry : FLog.Entries())
            std::fprintf(stderr, "  log: %s|%s\n", qPrintable(entry.Section), qPrintable(entry.Message));
    }

    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FFtpPort); }
    // The FTP tree on disk; a server path maps to FtpDir() + path.
    QString FtpDir() const { return FPeer.Root() + QStringLiteral("/ftp"); }
    // The two parts are joined without a separator, so AServerPath must begin with a slash:
    // "/shop/root" becomes FtpDir() + "/shop/root".
    QString Local(const QString& AServerPath) const { return FtpDir() + AServerPath; }

    // A connected client for the peer (no events).
    std::unique_ptr<TVMFTP> Client()
    {
        auto ftp = std::make_unique<TVMFTP>();
        ftp->SetHostAddress(Host());
        ftp->SetUserID(QStringLiteral("ftp-user"));
        ftp->SetUserPassword(QStringLiteral("ftp-pw"));
        return ftp;
    }

    // Creates missing parent folders and replaces an existing file. It returns void because
    // ASSERT_TRUE needs that; a failed open ends only this helper, not the calling test.
    static void WriteFile(const QString& APath, const QByteArray& AData)
    {
        QDir().mkpath(QFileInfo(APath).absolutePath());
        QFile f(APath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AData);
    }

    // A file that cannot be opened gives an empty array, the same as an empty file, so use
    // QFileInfo::exists to check for absence.
    static QByteArray ReadFile(const QString& APath)
    {
        QFile f(APath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Sets the modification time of a file or folder to ASecondsAgo before AReference.
    static void Age(const QString& APath, const QDateTime& AReference, qint64 ASecondsAgo)
    {
        // Call this after the last write into a folder: creating or removing an entry there sets
        // the folder's modification time to the present again. With ASecondsAgo = 86400 the time
        // becomes exactly one day before AReference, in whole seconds.
        utimbuf times{};
        times.actime = times.modtime = time_t(AReference.toSecsSinceEpoch() - ASecondsAgo);
        ASSERT_EQ(utime(QFile::encodeName(APath).constData(), &times), 0) << APath.toStdString();
    }

    // An INI text enciphered with the program key, as the server stores order settings.
    static QByteArray Enciphered(const QByteArray& AIniText)
    {
        // The cipher routine writes to a file, so the text goes through a temporary folder. The
        // bytes are read back before the folder is removed at the end of the function.
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/x.ini");
        QBuffer plain;
        plain.setData(AIniText);
        plain.open(QIODevice::ReadOnly);
        EXPECT_TRUE(VMEncryptStreamToFile(plain, target, QString::fromUtf8(VMBuild::ProgramKey)));
        return ReadFile(target);
    }

    bool SetScenario(const QJsonObject& AScenario) { return FPeer.SetScenario(AScenario); }
    // Sends a scenario holding nothing but the faults. A test that needs other scenario keys as
    // well builds one object and uses SetScenario.
    bool SetFaults(const QJsonObject& AFaults)
    {
        return FPeer.SetScenario(QJsonObject{{QStringLiteral("ftp_faults"), AFaults}});
    }

    // Reads the whole log again on each call, in the order written. A missing log gives an empty
    // list, which is how tests show that the server was never contacted.
    QList<TFtpCommand> Commands() const
    {
        QList<TFtpCommand> list;
        QFile f(FPeer.Root() + QStringLiteral("/ftp.jsonl"));
        if (!f.open(QIODevice::ReadOnly)) return list;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Splitting at newlines leaves an empty piece after the final one; without this check
            // it would count as a command.
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            TFtpCommand c;
            c.Session = o.value(QStringLiteral("session")).toInt();
            c.Cmd = o.value(QStringLiteral("cmd")).toString();
            c.HasArg = o.contains(QStringLiteral("arg"));
            c.Arg = o.value(QStringLiteral("arg")).toString();
            list.append(c);
        }
        return list;
    }
    // "CMD arg" of every command named ACmd.
    QStringList CommandsNamed(const QString& ACmd) const
    {
        // The result holds arguments only. A command without one adds an empty string, so the size
        // still equals the number of matching commands. The name is compared case-sensitively.
        QStringList found;
        for (const TFtpCommand& c : Commands())
            if (c.Cmd == ACmd) found.append(c.Arg);
        return found;
    }
    // Removes the log file, so that the next Commands() call shows only what came afterwards.
    void ClearCommands() const { QFile::remove(FPeer.Root() + QStringLiteral("/ftp.jsonl")); }

    QStringList LinesStartingWith(const QString& AHead) const
    {
        QStringList found;
        for (const QString& message : FLog.Messages())
            if (message.startsWith(AHead)) found.append(message);
        return found;
    }

    // The order of these members matters: FManager is built from FDir's path and holds a pointer
    // to FGoods, so both are declared before it and destroyed after it.
    VMTestDir FDir;
    TTestGoodsList FGoods;
    TcmKioskManager FManager;
    TVMNetSettings FSavedSettings;
    TVMOrderPeer FPeer;
    int FFtpPort = 0;
    // Both pointers come from FManager.Add(), and the fixture never deletes them.
    TcmKioskData* FStation = nullptr;
    TcmKioskData* FRemote = nullptr;
    QList<int> FPauses;
    VMLogCapture FLog;
};
