// The kernel the request benches drive: a plain goods list, settings and profile left alone,
// its data under the application root, and the set-up that makes it ready for requests.
#pragma once

#include "QeAPI.h"
#include "QeServices.h"
#include "QeSocket.h"
#include "VMGoods.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <memory>
#include <string>

template <class TBase>
class TBenchKernel final : public TBase
{
public:
    TBenchKernel() : TBase(goodsListServices()) {}
    void InitializeEnvironment() override
    {
        TBase::InitializeEnvironment();
        this->DirsRef().Datas = this->ApplicationRoot() + QStringLiteral("Datas/");
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}

private:
    static TqeServiceFactory goodsListServices()
    {
        TqeServiceFactory services;
        services.CreateGoodsList = [] { return std::make_unique<TcmGoodsList>(); };
        return services;
    }
};

// Roots AKernel at ARoot ("app/" and "op/" below it), makes its environment and the light UI
// folder (a bare ui.json unless one is there), sends the replies whose id is AReplyId (every
// reply when it is empty) into AReply, then makes the must classes and the API. The media and
// catalog a bench uses are set on the kernel before.
template <class TKernel>
void BenchSetUpKernel(TKernel& AKernel, const QString& ARoot, std::string& AReply, const QString& AReplyId = {})
{
    const QString app = ARoot + QStringLiteral("/app/");
    AKernel.SetApplicationRoot(app);
    AKernel.SetOperationRoot(ARoot + QStringLiteral("/op/"));
    AKernel.InitializeEnvironment();
    QDir().mkpath(app + QStringLiteral("UI/light/items"));
    QFile ui(app + QStringLiteral("UI/light/ui.json"));
    if (!ui.exists() && ui.open(QIODevice::WriteOnly)) ui.write(R"({"menu": {}})");
    ui.close();
    TqeAPI& api = *AKernel.API();
    const QString idText = QStringLiteral("\"id\":\"%1\"").arg(AReplyId);
    api.Socket()->SetOnTalkToJS([&AReply, idText, all = AReplyId.isEmpty()](const QString& AText) {
        if (all || AText.contains(idText)) AReply = AText.toStdString();
    });
    AKernel.InitializeMustClass();
    api.Initialize();
}
