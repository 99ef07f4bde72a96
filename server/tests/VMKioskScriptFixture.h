#pragma once
// Test helper: a station registry with one FTP station whose script is the test peer's
// "/dlscript/" station script (tests/support/orderpeer/peer_downloads.py). Retry pauses
// of the HTTP layer are skipped.

#include "VMKioskManager.h"
#include "VMKioskTestGoods.h"
#include "VMLogCapture.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QList>
#include <QString>

// One progress report of the registry.
struct TKioskReport
{
    TcmKioskWorkMode Mode;
    qint64 Now;
    qint64 Max;
};

class KioskScriptFixture : public testing::Test
{
protected:
    KioskScriptFixture()
        : FManager(FDir.Path() + QStringLiteral("/settings/"), FDir.Path() + QStringLiteral("/props/"))
    {
        FManager.SetGoodsList(&FGoods);
        TVMNetSettings settings = VMNetSettings();
        settings.Sleep = [](int) {};
        FSavedSettings = VMSetNetSettings(settings);
    }
    ~KioskScriptFixture() override { VMSetNetSettings(FSavedSettings); }

    void SetUp() override
    {
        TVMOrderPeerOptions options;
        options.Https = false;
        ASSERT_TRUE(FPeer.Start(options)) << FPeer.ErrorText().toStdString();
        FStation = FManager.Add();
        FStation->SetKioskType(TcmKioskType::ktFTP);
        FStation->SetID(99);
        FStation->SetHttpURL(FPeer.Url(QStringLiteral("/dlscript/")));
        FStation->SetScriptPassword(QStringLiteral("script-pw"));
        FManager.SetOnHTTPProgress([this](TcmKioskWorkMode AMode, const QString&, qint64 ANow, qint64 AMax,
                                          bool& ACancel) {
            FReports.append({AMode, ANow, AMax});
            if (FCancelAtReport > 0 && FReports.size() >= FCancelAtReport) ACancel = true;
        });
    }

    // The peer's station script path.
    static QString ScriptPath() { return QStringLiteral("/dlscript/velto-mar/ordavine_99/main.php"); }
    QList<TVMPeerRequest> ScriptRequests() const { return FPeer.Requests(ScriptPath()); }
    bool SetScript(const QJsonObject& AConfig) { return FPeer.SetScenario(QJsonObject{{QStringLiteral("dlscript"), AConfig}}); }

    // Messages of the log lines that start with AHead.
    QStringList LinesStartingWith(const QString& AHead) const
    {
        QStringList found;
        for (const QString& message : FLog.Messages())
            if (message.startsWith(AHead)) found.append(message);
        return found;
    }

    VMTestDir FDir;
    TTestGoodsList FGoods;
    TcmKioskManager FManager;
    TVMNetSettings FSavedSettings;
    TVMOrderPeer FPeer;
    TcmKioskData* FStation = nullptr;
    QList<TKioskReport> FReports;
    int FCancelAtReport = 0;  // cancel at this report (counted from 1); 0: never
    VMLogCapture FLog;
};
