#pragma once
// The Ordavine edition's kernel with a real catalog and a goods list built in code; every text
// sent to the page is recorded. Requests go in as the page sends them, through the channel and
// the dispatcher.

#include "QeAPI.h"
#include "QeOrdavine.h"
#include "QeTestGlobalState.h"
#include "QeTestGoods.h"
#include "VMGoods.h"
#include "VMNetLib.h"
#include "VMTestDir.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace QeEventsTest {

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

class TEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No order server while the edition starts.
        VMSetServerURL(u"http://127.0.0.1:9/"_s);
        VMSetProxySetting({});
        TqeServiceFactory services;
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            Goods = list.get();
            return list;
        };
        Kernel = std::make_unique<TqeOrdavine>(std::move(services));
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->SetOnShowMessage([](const QString&) {});
        Kernel->SetIsRemovableDrive([](const QString&) { return false; });
        Kernel->InitializeEnvironment();
        // One UI variant: its cover-image pattern and an empty menu.
        Root.Write(u"app/UI/light/ui.json"_s,
                   R"({"goodsCoverImage": "${menu_root}cover/${goods_code}.png", "menu": {"allowReload": true}})");
        Root.Write(u"app/UI/light/items/meta.json"_s, "{}");
        Kernel->InitializeMustClass();
        Kernel->API()->Socket()->SetOnTalkToJS([this](const QString& AText) {
            QMutexLocker lock(&FLock);
            FSent.push_back(json::parse(AText.toStdString()));
        });
        Kernel->API()->Initialize();
        Kernel->API()->Socket()->SetURLRoot(u"http://ui.test/"_s);
    }

    void TearDown() override
    {
        if (TqePigeon* pigeon = Kernel->Pigeon()) {
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        Kernel.reset();
    }

    // A goods at the end of the list; the categories are rebuilt.
    TcmGoods* Add(const QString& ACode, TcmGoodsSystemType AType)
    {
        TcmGoods* goods = QeTestGoods::AddGoods(*Goods, ACode, AType);
        Goods->RefreshInfos();
        return goods;
    }
    // A disc goods that offers AOptional as index prints.
    TcmGoods* AddDisc(const QString& ACode, const std::vector<TcmGoods*>& AOptional = {})
    {
        TcmGoods* disc = Add(ACode, TcmGoodsSystemType::gstDisc);
        disc->OptionalGoodsList = AOptional;
        return disc;
    }
    // AItem ordered ANum times for AGoods.
    static void Order(TcaItem* AItem, const TcmGoods* AGoods, int ANum = 1)
    {
        AItem->Props().SetBoolean(AGoods->GoodsCode() + u".Selected"_s, true);
        AItem->Props().SetInteger(AGoods->GoodsCode() + u".Num"_s, ANum);
    }

    // Sends one request and answers its reply; a worker's reply is waited for (at most 60 s:
    // a machine under heavy load may take many times the usual second or two).
    json Request(const char* AEvent, const json& AContext = json())
    {
        const std::string id = "r" + std::to_string(++FNextID);
        json message = {{"id", id}, {"event", AEvent}};
        if (!AContext.is_null()) message["context"] = AContext;
        Kernel->API()->Socket()->HandleServerMessage(QString::fromStdString(message.dump()));
        const QDeadlineTimer deadline(60000);
        for (;;) {
            {
                QMutexLocker lock(&FLock);
                for (const json& sent : FSent)
                    if (sent.value("id", std::string()) == id) return sent.value("context", json::object());
            }
            if (deadline.hasExpired()) return json{{"timeout", true}};
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
    }

    std::vector<json> Sent() const
    {
        QMutexLocker lock(&FLock);
        return FSent;
    }

    TQeGlobalState Saved;
    VMTestDir Root;
    QeTestGoods::TCatalog Catalog;
    TcmGoodsList* Goods = nullptr;
    std::unique_ptr<TqeOrdavine> Kernel;

private:
    mutable QMutex FLock;
    std::vector<json> FSent;
    int FNextID = 0;
};

}  // namespace QeEventsTest
