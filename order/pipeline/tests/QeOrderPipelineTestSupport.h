#pragma once
// Test helpers of the order pipeline: a kernel with the real order model whose API records
// every text sent to the page, laid out in a test folder, and the registration of the
// pipeline's request codes for the whole suite.

#include "QeOrderPipeline.h"
#include "QeTestAPI.h"
#include "VMShop.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace QePipelineTest {

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

// The reply of a request that succeeded.
inline constexpr const char* COk = R"({"success":true})";

// A timer of the manual clock that, while AEager is set, fires the moment it is started:
// the API's held progress then goes out with every report instead of once per interval.
class TEagerTimer final : public TqeTimer
{
public:
    TEagerTimer(QeTest::TManualClock& AClock, const bool& AEager) : FInner(AClock), FEager(AEager)
    {
        FInner.OnTimer = [this] {
            if (OnTimer) OnTimer();
        };
    }
    void Start(int AIntervalMs) override
    {
        FInner.Start(AIntervalMs);
        if (!FEager) return;
        FInner.Stop();
        if (OnTimer) OnTimer();
    }
    void Stop() override { FInner.Stop(); }
    bool IsActive() const override { return FInner.IsActive(); }

private:
    QeTest::TManualTimer FInner;
    const bool& FEager;
};

class TPipelineKernel final : public TqecrKernel, public TqeAPIHost
{
public:
    explicit TPipelineKernel(TqeServiceFactory AServices)
        : TqecrKernel(std::move(AServices)),
          FAPI(std::make_unique<TqeAPI>([this] { return std::make_unique<TEagerTimer>(Clock, EveryProgress); }))
    {
        FAPI->SetServices(std::make_unique<QeTest::TFakeServices>());
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
        FAPI->Socket()->SetOnTalkToJS([this](const QString& AText) {
            QMutexLocker lock(&FSentLock);
            FSent.push_back(json::parse(AText.toStdString()));
        });
        FAPI->Initialize();
    }
    ~TPipelineKernel() override
    {
        if (TqePigeon* pigeon = Pigeon()) {
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        WaitForCancelers();
        FAPI.reset();
    }

    void InitializeEnvironment() override
    {
        TqecrKernel::InitializeEnvironment();
        TqeDirs& dirs = DirsRef();
        dirs.Datas = DatasDir.isEmpty() ? OperationRoot() + u"Datas/"_s : DatasDir;
        dirs.Setting = OperationRoot() + u"Datas/$SYSTEM/"_s;
        dirs.Work = OperationRoot() + u"Datas/$WORK/"_s;
        dirs.SysTemp = OperationRoot() + u"Temp/"_s;
        dirs.History = OperationRoot() + u"Datas/$HISTORY/"_s;
        TqeFiles& files = FilesRef();
        files.Log = dirs.Setting + u"Log.txt"_s;
        files.LogHistory = u"Log_%.2d.txt"_s;
        files.ShopDataHistory = u"Log_SD_%.2d.txt"_s;
    }
    TqeAPI* API() const override { return FAPI.get(); }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
    bool IsKioskEdition() const override { return Kiosk; }
    qint64 MaxUploadSize() const override { return MaxUpload; }
    void ClearUploadLosts() override
    {
        ++UploadLostsCleared;
        QMutexLocker lock(&FLostsLock);
        FUploadLosts.clear();
    }
    QStringList UploadLosts() const override
    {
        QMutexLocker lock(&FLostsLock);
        return FUploadLosts;
    }
    void SetUploadLosts(const QStringList& AValue) override
    {
        QMutexLocker lock(&FLostsLock);
        FUploadLosts = AValue;
    }

    std::vector<json> Messages() const
    {
        QMutexLocker lock(&FSentLock);
        return FSent;
    }
    // The answer to AID (its context), or null while there is none.
    // Read in place: it is asked over and over while a step runs.
    json ReplyTo(const QString& AID) const
    {
        const std::string id = AID.toStdString();
        QMutexLocker lock(&FSentLock);
        for (const json& message : FSent)
            if (message.contains("context") && message.value("id", std::string()) == id) return message["context"];
        return json();
    }
    void Receive(const QString& AText) { FAPI->Socket()->HandleServerMessage(AText); }

    QeTest::TManualClock Clock;
    // Set on the main thread: every progress report is pushed at once, none is held back.
    bool EveryProgress = false;
    // The order root when set before InitializeEnvironment; empty: "Datas/" in the operation root.
    QString DatasDir;
    bool Kiosk = false;
    qint64 MaxUpload = 0;
    int UploadLostsCleared = 0;

private:
    std::unique_ptr<TqeAPI> FAPI;
    mutable QMutex FSentLock;
    std::vector<json> FSent;
    mutable QMutex FLostsLock;
    QStringList FUploadLosts;
};

// A kernel on a test folder with a catalog and an empty goods list; station ID 7, ktFTP.
class TPipelineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TqeServiceFactory services;
        services.Now = [] { return QDateTime(QDate(2025, 1, 1), QTime(10, 0)); };
        Kernel = std::make_unique<TPipelineKernel>(std::move(services));
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        Kernel->KD()->SetID(7);
        Kernel->KD()->SetKioskType(TcmKioskType::ktFTP);
        QDir().mkpath(Work());
    }
    void TearDown() override { Kernel.reset(); }

    QString Work() const { return Kernel->SD()->RootDir(); }
    TcmShopData* SD() const { return Kernel->SD(); }

    // Sends one pipeline request and waits for its answer.
    json Run(const char* AEvent, const QString& AID = u"r1"_s)
    {
        Kernel->Receive(u"{\"id\":\""_s + AID + u"\",\"event\":\""_s + QString::fromLatin1(AEvent) + u"\"}"_s);
        json reply;
        VMPumpUntil([&] { return !(reply = Kernel->ReplyTo(AID)).is_null(); }, 20000);
        return reply;
    }

    static QByteArray RandomBytes(int ASize)
    {
        QByteArray data(ASize, Qt::Uninitialized);
        QRandomGenerator generator(uint(ASize) * 7919u + 17u);
        for (char& c : data) c = char(generator.bounded(256));
        return data;
    }
    static void WriteFile(const QString& APath, const QByteArray& AData)
    {
        QDir().mkpath(QFileInfo(APath).absolutePath());
        QFile file(APath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AData);
    }
    static QByteArray ReadFile(const QString& APath)
    {
        QFile file(APath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    VMTestDir Root;
    QeTest::TFakeCatalog Catalog;
    std::unique_ptr<TPipelineKernel> Kernel;
};

}  // namespace QePipelineTest
