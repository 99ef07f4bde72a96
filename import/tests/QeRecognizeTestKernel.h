#pragma once
// A kernel with the recognition layer and a real API for the import tests: every text that
// leaves through the channel is recorded, and a forced eject does what the API layer does
// (the current pigeon is killed and "SES_FORCE_EJECTED" pushed).

#include "QeAPI.h"
#include "QeSocket.h"
#include "QecrRecognize.h"
#include "QeRecognize.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <vector>

// A batching timer that fires as soon as it is started: every progress report reaches the page
// while the worker still waits for it.
class TQeImmediateTimer final : public TqeTimer
{
public:
    void Start(int) override
    {
        FActive = true;
        if (OnTimer) OnTimer();
    }
    void Stop() override { FActive = false; }
    bool IsActive() const override { return FActive; }

private:
    bool FActive = false;
};

class TRecognizeTestKernel : public TqecrRecognize, public TqeAPIHost
{
public:
    // An empty factory gives the API timers over QTimer.
    explicit TRecognizeTestKernel(TqeTimerFactory ATimers = {}) : FAPI(std::make_unique<TqeAPI>(std::move(ATimers)))
    {
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
        FAPI->Socket()->SetOnTalkToJS([this](const QString& AText) {
            const auto message = nlohmann::ordered_json::parse(AText.toStdString());
            {
                QMutexLocker lock(&FSentLock);
                FSent.push_back(message);
            }
            if (OnSent) OnSent(message);
        });
        FAPI->Initialize();
    }
    ~TRecognizeTestKernel() override
    {
        if (TqePigeon* pigeon = Pigeon()) {
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        FreePigeonsWithWaitComplete();
        FAPI.reset();
    }

    TqeAPI* API() const override { return FAPI.get(); }
    void InitializeEnvironment() override
    {
        TqecrRecognize::InitializeEnvironment();
        TqeDirs& dirs = DirsRef();
        const QString op = OperationRoot() + QStringLiteral("Datas/");
        dirs.Goods = ApplicationRoot() + QStringLiteral("Goods/");
        dirs.Datas = ApplicationRoot() + QStringLiteral("Datas/");
        dirs.SysTemp = op + QStringLiteral("$TEMP/");
        dirs.Setting = op + QStringLiteral("$SYSTEM/");
        dirs.Work = op + QStringLiteral("$WORK/");
        dirs.DLWork = op + QStringLiteral("$DLWORK/");
        dirs.History = op + QStringLiteral("$HISTORY/");
    }
    // Lays the folders out under ARoot and makes the order (the start-up's first steps).
    void StartOrder(const QString& ARoot)
    {
        SetApplicationRoot(ARoot + QStringLiteral("/"));
        SetOperationRoot(ARoot + QStringLiteral("/"));
        InitializeEnvironment();
        InitializeMustClass();
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
    void DoForceEjectLatestLocation(QObject*) override
    {
        ++Ejects;
        if (TqePigeon* pigeon = Pigeon()) pigeon->SetStatus(TqePigeonStatus::sKill);
        FAPI->SendErrorForceEjectAlert();
    }

    // Feeds one request as the page sends it.
    void Request(const char* AID, const char* AEvent, const nlohmann::ordered_json& AContext = nlohmann::ordered_json::object())
    {
        const nlohmann::ordered_json message{{"id", AID}, {"event", AEvent}, {"context", AContext}};
        FAPI->Socket()->HandleServerMessage(QString::fromStdString(message.dump()));
    }
    std::vector<nlohmann::ordered_json> Sent() const
    {
        QMutexLocker lock(&FSentLock);
        return FSent;
    }
    // The context of the replies to AID, in order.
    std::vector<nlohmann::ordered_json> RepliesTo(const char* AID) const
    {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& message : Sent())
            if (message.value("id", std::string()) == AID && message.value("event", std::string()) == "SES_REPLY")
                out.push_back(message.value("context", nlohmann::ordered_json::object()));
        return out;
    }
    int PushCount(const char* AEvent) const
    {
        int n = 0;
        for (const auto& message : Sent()) n += message.value("event", std::string()) == AEvent;
        return n;
    }

    std::atomic<int> Ejects{0};
    // Called on the main thread with every text sent to the page, after it was recorded.
    std::function<void(const nlohmann::ordered_json&)> OnSent;

private:
    std::unique_ptr<TqeAPI> FAPI;
    mutable QMutex FSentLock;
    std::vector<nlohmann::ordered_json> FSent;
};

// Runs the main thread's events until ADone answers true or AMs milliseconds have passed. The
// default bound only ends a wait for something that never comes, however loaded the machine is.
inline bool QeTestWaitFor(const std::function<bool()>& ADone, int AMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!ADone()) {
        if (timer.elapsed() > AMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the main thread's events for AMs milliseconds.
inline void QeTestPump(int AMs)
{
    QeTestWaitFor([] { return false; }, AMs);
}
