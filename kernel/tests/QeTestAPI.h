#pragma once
// Test helpers for the UI API and the request handlers: a manual clock for the API's
// batching timers, a kernel that owns an API whose outgoing texts are recorded, catalog
// items and the API's neighbour services as plain fakes.

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeseCancelCurrentProcesses.h"
#include "VMCatalog.h"
#include "VMProperties.h"
#include "VMTestUtil.h"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& AText, std::ostream* AStream)
{
    *AStream << '"' << AText.toStdString() << '"';
}

namespace QeTest {

using json = nlohmann::ordered_json;

class TManualClock;

class TManualTimer final : public TqeTimer
{
public:
    explicit TManualTimer(TManualClock& AClock);
    ~TManualTimer() override;
    void Start(int AIntervalMs) override;
    void Stop() override { Active = false; }
    bool IsActive() const override { return Active; }

    TManualClock& Clock;
    bool Active = false;
    int Interval = 0;
    qint64 Due = 0;
};

// Time moves only by Advance, which fires the due timers in order of their due time.
class TManualClock
{
public:
    qint64 Now() const { return FNow; }
    TqeTimerFactory Factory()
    {
        return [this] { return std::make_unique<TManualTimer>(*this); };
    }
    void Advance(qint64 AMs)
    {
        const qint64 end = FNow + AMs;
        for (;;) {
            TManualTimer* next = nullptr;
            for (TManualTimer* timer : FTimers)
                if (timer->Active && timer->Due <= end && (!next || timer->Due < next->Due)) next = timer;
            if (!next) break;
            FNow = next->Due;
            next->Due += next->Interval;
            if (next->OnTimer) next->OnTimer();
        }
        FNow = end;
    }

private:
    friend class TManualTimer;
    qint64 FNow = 0;
    QList<TManualTimer*> FTimers;
};

inline TManualTimer::TManualTimer(TManualClock& AClock) : Clock(AClock)
{
    Clock.FTimers.append(this);
}

inline TManualTimer::~TManualTimer()
{
    Clock.FTimers.removeOne(this);
}

inline void TManualTimer::Start(int AIntervalMs)
{
    Interval = AIntervalMs;
    Due = Clock.Now() + AIntervalMs;
    Active = true;
}

// One text that left through the channel, with the clock's time.
struct TSent
{
    qint64 Time;
    json Message;
};

// A real catalog whose items are made from names: "<name>" stands for "/media/<name>.jpg".
class TFakeCatalog final : public TVMCatalog
{
public:
    TcaItem* Add(const QString& AName) { return Items().Add(QStringLiteral("/media/") + AName + QStringLiteral(".jpg"), nullptr); }
};

// Records what the handlers ask of the catalog and the recognition layer.
class TFakeServices final : public TqeAPIServices
{
public:
    void StopThumbThread() override { Record(QStringLiteral("StopThumbThread"), FailStopThumb); }
    void StopCopyThread() override { Record(QStringLiteral("StopCopyThread"), false); }
    void ClearLocations() override { Record(QStringLiteral("ClearLocations"), FailClearLocations); }
    int LocationCount() const override { return Locations; }
    bool IsBroken(TcaItem* AItem) const override { return Broken.contains(AItem); }
    QImage GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool ANatural,
                        bool AUseDisplayBuffer) override
    {
        ThumbnailAsks.push_back({AItem, AGoods, ANatural, AUseDisplayBuffer, QThread::currentThread()});
        AAlpha = ThumbnailAlpha;
        return ThumbnailImage;
    }

    void Record(const QString& ACall, bool AFail)
    {
        Calls << ACall;
        if (AFail) throw Exception(ACall + QStringLiteral(" failed"));
    }

    QStringList Calls;
    bool FailStopThumb = false;
    bool FailClearLocations = false;
    int Locations = 0;
    QSet<const TcaItem*> Broken;

    struct TThumbnailAsk
    {
        TcaItem* Item;
        TcmGoods* Goods;
        bool Natural;
        bool UseDisplayBuffer;
        QThread* Thread;
    };
    std::vector<TThumbnailAsk> ThumbnailAsks;
    QImage ThumbnailImage;  // null: the item has no picture
    bool ThumbnailAlpha = false;
};

// A kernel that owns an API on a manual clock; every outgoing text is recorded.
class TTestKernel final : public TqecrKernel, public TqeAPIHost
{
public:
    explicit TTestKernel(TqeServiceFactory AServices = {})
        : TqecrKernel(std::move(AServices)), FAPI(std::make_unique<TqeAPI>(Clock.Factory()))
    {
        auto services = std::make_unique<TFakeServices>();
        Services = services.get();
        FAPI->SetServices(std::move(services));
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
        FAPI->Socket()->SetOnTalkToJS([this](const QString& AText) {
            QMutexLocker lock(&FSentLock);
            FSent.push_back({Clock.Now(), json::parse(AText.toStdString())});
        });
        FAPI->Initialize();
    }
    ~TTestKernel() override
    {
        // Workers and cancellers still running use the API: stop them before it goes.
        if (TqePigeon* pigeon = Pigeon()) {
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        WaitForCancelers();
        FAPI.reset();
    }

    TqeAPI* API() const override { return FAPI.get(); }

    void SaveSetting() override {}
    void LoadSetting() override { ++LoadSettingCalls; }
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}

    std::vector<TSent> Sent() const
    {
        QMutexLocker lock(&FSentLock);
        return FSent;
    }
    std::vector<json> Messages() const
    {
        std::vector<json> out;
        for (const TSent& sent : Sent()) out.push_back(sent.Message);
        return out;
    }
    // The replies to AID, in order.
    std::vector<json> RepliesTo(const QString& AID) const
    {
        std::vector<json> out;
        for (const json& message : Messages())
            if (message.value("id", std::string("\x01")) == AID.toStdString()) out.push_back(message);
        return out;
    }
    void ClearSent()
    {
        QMutexLocker lock(&FSentLock);
        FSent.clear();
    }
    // Feeds one UI message as the page would send it, handled at once.
    void Receive(const QString& AText) { FAPI->Socket()->HandleServerMessage(AText); }

    TManualClock Clock;
    TFakeServices* Services = nullptr;
    int LoadSettingCalls = 0;

private:
    std::unique_ptr<TqeAPI> FAPI;
    mutable QMutex FSentLock;
    std::vector<TSent> FSent;
};

}  // namespace QeTest
