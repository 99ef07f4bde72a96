// Feeds arbitrary bytes to the request handlers as the contexts that follow the envelope.
// The input is up to eight requests, a line each: "<request code> <context JSON>". Each goes
// through the dispatcher of the Ordavine edition's kernel (a goods list of a print, a custom
// print and a disc with index prints) when its code is one that the page sends with a context
// and that the handler answers on the spot; a handler refuses with an exception. The readers
// of the contexts that the worker requests take (the list filter, the download keys and the
// slice position) read every context as well. "$A" and "$B" in a context stand for the IDs of
// the catalog's two items. Seeds lie in corpus/RequestContextFuzz/.

#include "QeEvents.h"
#include "QeImportRoutes.h"
#include "QeOrdavine.h"
#include "QeServices.h"
#include "QeSocketEventHandler.h"
#include "QeTestGoods.h"
#include "QeseDownloadFromSharedByEveryone.h"
#include "QeseItems.h"
#include "QeseVideoSlices.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMNetLib.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::ordered_json;

// The set-up lives to the end; its folder is removed at exit.
QTemporaryDir& TempRoot()
{
    static QTemporaryDir root;
    return root;
}

struct TSetup
{
    QTemporaryDir& Root = TempRoot();
    QeTestGoods::TCatalog Catalog;
    TcmGoodsList* Goods = nullptr;
    QList<std::pair<QByteArray, QByteArray>> ItemIDs;  // "$A", "$B" and the items' IDs
    std::unique_ptr<TqeOrdavine> Kernel;

    TSetup()
    {
        // Requests go straight to the closed local port, never to the environment's proxy.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
        VMSetServerURL(u"http://127.0.0.1:9/"_s);
        VMSetProxySetting({});
        TqeServiceFactory services;
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            Goods = list.get();
            return list;
        };
        Kernel = std::make_unique<TqeOrdavine>(std::move(services));
        Kernel->SetApplicationRoot(Root.path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.path() + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->SetOnShowMessage([](const QString&) {});
        Kernel->SetIsRemovableDrive([](const QString&) { return false; });
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        Kernel->API()->Socket()->SetOnTalkToJS([](const QString&) {});
        Kernel->API()->Initialize();
        QeRegisterEventRoutes();
        QeRegisterImportRoutes();

        TcmGoods* print = QeTestGoods::AddGoods(*Goods, u"PRA-001"_s, TcmGoodsSystemType::gstPrint);
        QeTestGoods::AddGoods(*Goods, u"PRA-C01"_s, TcmGoodsSystemType::gstPrint)->PrintSetting.Mode =
            TcmGoodsPrintMode::pmCustom;
        TcmGoods* disc = QeTestGoods::AddGoods(*Goods, u"DIA-001"_s, TcmGoodsSystemType::gstDisc);
        disc->OptionalGoodsList = {print};
        Goods->RefreshInfos();
        for (const char* name : {"A", "B"})
            ItemIDs.append({QByteArray("$") + name, Catalog.Add(QString::fromLatin1(name))->ID().toUtf8()});
    }
};

// Codes with a context that the handler answers on the spot; the restart is left out.
bool Fuzzable(const TqeRoute* ARoute)
{
    return ARoute && ARoute->Wired() && !ARoute->Worker && ARoute->Args != TqeRouteArgs::IDOnly
           && QByteArray(ARoute->Code) != "SEC_INITIALIZE";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TSetup* setup = new TSetup();
    const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(AData), qsizetype(ASize)).split('\n');
    for (qsizetype i = 0; i < lines.size() && i < 8; ++i) {
        const QByteArray& line = lines[i];
        const qsizetype blank = line.indexOf(' ');
        const QString code = QString::fromLatin1(blank < 0 ? line : line.left(blank));
        QByteArray text = blank < 0 ? QByteArray() : line.mid(blank + 1);
        for (const auto& [name, id] : setup->ItemIDs) text.replace(name, id);
        json context = json::parse(text.cbegin(), text.cend(), nullptr, false);
        if (context.is_discarded()) continue;
        // The channel hands on an object or no context at all.
        const json* given = context.is_object() ? &context : nullptr;

        QeItems::FilterFromContext(given);
        if (given && given->contains("position")) QeItems::JsonToInteger(given->at("position"));
        for (const char* key : {"shareKey", "key"}) {
            try {
                QeContextString(given, key, u"fuzz"_s);
            } catch (const EVMException&) {  // a key of another type
            }
        }

        const TqeRoute* route = QeFindRoute(code);
        if (!Fuzzable(route)) continue;
        try {
            DispatchUIEvent(setup->Kernel.get(), u"r"_s + QString::number(i), code, given);
        } catch (const std::exception&) {
        }
        QCoreApplication::processEvents();
    }
    return 0;
}
