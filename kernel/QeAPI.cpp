/*
 * Links the kernel to the UI: socket messages go to DispatchUIEvent, while replies and pushes
 * leave through CheckedSocket, which raises when there is no socket. Progress values and ready
 * thumbnails are stored first, and a timer tick sends what has gathered. Three item lists under
 * FThumbnailLock decide which thumbnails the catalog is asked for and which ones the page hears
 * about. The kernel pointer is not owned and must be set before Initialize; the services read it
 * through callbacks at the time of each call.
 */
#include "QeAPI.h"

#include "QeClass.h"
#include "QeKernel.h"
#include "QeSocketEventHandler.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMIEBitmap.h"
#include "VMLogger.h"

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

constexpr int ProgressIntervalMs = 250;
constexpr int ThumbnailReadyIntervalMs = 500;
// The catalog is given this many items beyond one when the page asks for none.
constexpr int ThumbnailTargetLimit = 9;
// The picture answered for an item that has none.
constexpr int BlankThumbnailSide = 200;

// The default timer. The connection belongs to FTimer, a member, so it ends with this object and
// the captured pointer does not outlive it. QTimer repeats by default, so a handler that wants a
// single shot has to call Stop itself, as both ticks of TqeAPI do.
class TQtTimer final : public TqeTimer
{
public:
    TQtTimer()
    {
        // A tick is an event of the loop: what it raises ends here, logged.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            try {
                if (OnTimer) OnTimer();
            } catch (const std::exception& e) {
                // The program's own Exception gives its text as a QString; for other exceptions
                // what() is read as UTF-8.
                const auto* own = dynamic_cast<const Exception*>(&e);
                VMLog(u"TqeAPI"_s, own ? own->Message() : QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
            } catch (...) {
                VMLog(u"TqeAPI"_s, u"unknown exception"_s, TVMLogType::ltExclamation);
            }
        });
    }
    void Start(int AIntervalMs) override
    {
        FTimer.setInterval(AIntervalMs);
        FTimer.start();
    }
    void Stop() override { FTimer.stop(); }
    bool IsActive() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

std::string idOf(const TcaItem* AItem)
{
    return AItem->ID().toStdString();
}

}  // namespace

// A null ACore ends in the same exception as a kernel without an API, since dynamic_cast of a null
// pointer gives null.
TqeAPI& QeAPIOf(TqecrKernel* ACore)
{
    const auto* host = dynamic_cast<const TqeAPIHost*>(ACore);
    TqeAPI* api = host ? host->API() : nullptr;
    if (!api) throw EVMException(u"APIがありません。"_s, u"QeAPIOf"_s);
    return *api;
}

// Members are initialised in the order the class declares them, not in the order written here.
// FTimers must stay declared before both timers, because their initialisers call it.
TqeAPI::TqeAPI(TqeTimerFactory ATimers)
    : FTimers(ATimers ? std::move(ATimers) : TqeTimerFactory([] { return std::make_unique<TQtTimer>(); })),
      FServices(std::make_unique<TqeAPIServices>()),
      FSocket(std::make_unique<TqeSocket>()),
      FProgressTimer(FTimers()),
      FProgressDetail(std::make_unique<json>(json::object())),
      FThumbnailReadyTimer(FTimers())
{
    FProgressTimer->OnTimer = [this] { SendProgressDirect(); };
    FThumbnailReadyTimer->OnTimer = [this] { SendThumbnailReady(); };
    // The callbacks read FCore when called, so a later SetCore takes effect without installing
    // them again. Without a kernel they answer null.
    FServices->Catalog = [this] { return FCore ? FCore->Catalog() : nullptr; };
    FServices->Core = [this] { return FCore; };
}

void TqeAPIServices::ClearLocations()
{
    // Core is itself empty until the services are installed in an API, so both the callback and
    // its result are checked.
    if (TqecrKernel* core = Core ? Core() : nullptr) core->ClearLocations();
}

int TqeAPIServices::LocationCount() const
{
    TqecrKernel* core = Core ? Core() : nullptr;
    return core ? core->LocationCount() : 0;
}

TqeAPI::~TqeAPI()
{
    FThumbnailReadyTimer.reset();
    FSocket.reset();
    FProgressTimer.reset();
    // FServices is destroyed only after this body, so until then its callbacks find a null kernel
    // and not a stale pointer.
    FCore = nullptr;
}

void TqeAPI::SetServices(std::unique_ptr<TqeAPIServices> AValue)
{
    // The kernel's renderer stays with the new services unless they bring their own.
    auto renderer = std::move(FServices->Renderer);
    // The old services are destroyed here, so a reference taken earlier from Services() must not
    // be used afterwards.
    FServices = AValue ? std::move(AValue) : std::make_unique<TqeAPIServices>();
    if (!FServices->Renderer) FServices->Renderer = std::move(renderer);
    // The new object arrives without these links, and any it brought are replaced, so that it
    // works on this API's kernel.
    FServices->Catalog = [this] { return FCore ? FCore->Catalog() : nullptr; };
    FServices->Core = [this] { return FCore; };
}

void TqeAPIServices::StopThumbThread()
{
    TVMCatalog* catalog = Catalog ? Catalog() : nullptr;
    if (!catalog) return;
    // The loaders are stopped from the catalog's thread, which serves their calls meanwhile.
    QeSynchronize([catalog] { catalog->StopThumbThread(); });
}

void TqeAPIServices::StopCopyThread()
{
    TVMCatalog* catalog = Catalog ? Catalog() : nullptr;
    if (!catalog) return;
    QeSynchronize([catalog] { catalog->StopCopyThread(); });
}

QImage TqeAPIServices::GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool ANatural,
                                   bool AUseDisplayBuffer)
{
    if (Renderer) return Renderer(AGoods, AItem, AAlpha, ANatural, AUseDisplayBuffer);
    // This path works on a copy that this function owns. AAlpha is written only when there is a
    // thumbnail; otherwise the caller's value stays and a null image is returned.
    const std::unique_ptr<TIEBitmap> thumbnail = AItem ? AItem->GetThumbnailCopy() : nullptr;
    if (!thumbnail) return {};
    AAlpha = thumbnail->HasAlphaChannel();
    return AAlpha ? thumbnail->ToARGB32() : thumbnail->ToRGB32();
}

bool TqeAPIServices::IsBroken(TcaItem* AItem) const
{
    return AItem && AItem->IsBroken();
}

bool TqeAPIServices::IsGoodsSelected(const TcmGoods* AGoods) const
{
    return AGoods && AGoods->Status().Selected;
}

// ASection names the calling method and becomes the section of the exception, so each caller
// passes its own name.
TqeSocket& TqeAPI::CheckedSocket(const QString& ASection) const
{
    if (!FSocket) throw EVMException(u"Socketが不正"_s, ASection);
    return *FSocket;
}

// Calling this again sets the same handler anew. The handler captures this object, which owns the
// socket.
void TqeAPI::Initialize()
{
    if (!FCore) throw EVMException(u"Coreが不正"_s, u"TqeAPI.Initialize"_s);
    TqeSocket& socket = CheckedSocket(u"TqeAPI.Initialize"_s);
    // The catalog's thumbnail and copy events are connected by the catalog's owner to
    // OnRequestThumbnailTargets, OnThumbnailLoaded and OnGetCopySkip.
    socket.SetOnMessage([this](const QString& AID, const QString& AEvent, const json* AContext) {
        OnHandleFromUI(AID, AEvent, AContext);
    });
}

void TqeAPI::Start()
{
    CheckedSocket(u"TqeAPI.Start"_s).Initialize();
}

void TqeAPI::OnHandleFromUI(const QString& AID, const QString& AEvent, const json* AContext)
{
    CheckedSocket(u"TqeAPI.OnHandleFromUI"_s);
    DispatchUIEvent(FCore, AID, AEvent, AContext);
}

// A reply from outdated work is dropped before the socket is checked, so it raises nothing even
// without a socket. Without a kernel the current pigeon is null, so a reply carrying a pigeon is
// dropped and one passing null goes through.
void TqeAPI::ReplyToClient(TqePigeon* APigeon, const QString& AID, const json* AContext)
{
    TqePigeon* current = FCore ? FCore->Pigeon() : nullptr;
    if (APigeon && APigeon != current) return;
    CheckedSocket(u"TqeAPI.ReplyToClient"_s).ReplyToClient(AID, AContext);
}

// AContext must be an object or null: the json library turns null into an object on this access
// but throws for an array or a plain value. The flag is written even if the reply is then dropped.
void TqeAPI::ReplySuccessToClient(TqePigeon* APigeon, const QString& AID, json& AContext)
{
    AContext["success"] = true;
    ReplyToClient(APigeon, AID, &AContext);
}

// --- Progress

void TqeAPI::InitProgress()
{
    TqeSocket& socket = CheckedSocket(u"TqeAPI.InitProgress"_s);
    // A tick still pending from earlier work sends these zeros unless SendProgress stores new
    // values first.
    FProgress = 0;
    FProgressMax = 0;
    *FProgressDetail = json::object();
    const json empty = json::object();
    socket.Send(u"SES_PROGRESS_INIT"_s, &empty);
}

void TqeAPI::SendProgress(qint64 ACurrent, qint64 AMax, const json* ADetail)
{
    CheckedSocket(u"TqeAPI.SendProgress(ACurrent, AMax: Int64; ADetail: String)"_s);
    FProgress = ACurrent;
    FProgressMax = AMax;
    *FProgressDetail = ADetail ? *ADetail : json::object();
    // A running timer is not restarted, or a steady stream of calls would keep putting the push
    // off. Calls at 0, 100 and 200 ms give one push at about 250 ms, with the values of the call
    // at 200.
    if (!FProgressTimer->IsActive()) FProgressTimer->Start(ProgressIntervalMs);
}

void TqeAPI::SendProgressDirect()
{
    // Stopped first, since the timer would otherwise repeat the same values every interval. The
    // next SendProgress starts it again.
    FProgressTimer->Stop();
    // A detail that is not an object cannot take the keys below, so it is replaced by an empty
    // one. Keys "current" and "max" in the detail are overwritten.
    json context = FProgressDetail->is_object() ? *FProgressDetail : json::object();
    context["current"] = FProgress;
    context["max"] = FProgressMax;
    CheckedSocket(u"TqeAPI.SendProgressDirect"_s).Send(u"SES_PROGRESS"_s, &context);
}

// --- Other pushes

void TqeAPI::SendEditorCurrentLayer(const json& ALayer)
{
    json context = json::object();
    context["currentLayer"] = ALayer;
    CheckedSocket(u"TqeAPI.SendEditorCurrentLayer"_s).Send(u"SES_EDITOR_CURRENT_LAYER"_s, &context);
}

void TqeAPI::SendErrorForceEjectAlert()
{
    CheckedSocket(u"TqeAPI.SendErrorForceEjectAlert"_s).Send(u"SES_FORCE_EJECTED"_s, nullptr);
}

void TqeAPI::SendCriticalError()
{
    CheckedSocket(u"TqeAPI.SendCriticalError"_s).Send(u"SES_FATAL_ERROR"_s, nullptr);
}

// --- Requests to the main form

void TqeAPI::DoRequestRecognizeLocation(TqeAPI*, std::unique_ptr<TqeRecognizeLocation>& ALocation)
{
    if (!FOnRequestRecognizeLocation)
        throw EVMException(u"イベントハンドラが未設定"_s, u"TqeAPI.DoRequestRecognizeLocation"_s);
    // The handler receives this API whatever sender was passed, and may fill or replace ALocation
    // through the reference.
    FOnRequestRecognizeLocation(this, ALocation);
}

void TqeAPI::DoRequestRestart(TqeAPI* ASender, bool ATakeOver)
{
    if (!FOnRequestRestart) throw EVMException(u"イベントハンドラが未設定"_s, u"TqeAPI.DoRequestRestart"_s);
    FOnRequestRestart(ASender, ATakeOver);
}

void TqeAPI::DoRequestTerminate(TqeAPI* ASender)
{
    if (!FOnRequestTerminate) throw EVMException(u"イベントハンドラが未設定"_s, u"TqeAPI.DoRequestTerminate"_s);
    FOnRequestTerminate(ASender);
}

// The event must be set before this is called: an empty std::function throws
// std::bad_function_call, not EVMException.
void TqeAPI::DoRequestSetting(TqeAPI*)
{
    FOnRequestSetting(this);
}

// --- Thumbnails

void TqeAPI::OnThumbnailLoaded(TVMCatalog*, const QList<TcaItem*>& AItems, bool)
{
    if (AItems.isEmpty()) return;
    {
        QMutexLocker lock(&FThumbnailLock);
        for (TcaItem* item : AItems) {
            if (!item || item->Props().GetPointer(u"AssistFor"_s)) continue;
            // An item listed as ready (its thumbnail done) is told again when a read has since
            // found it broken: the page showed it as usable.
            const bool readied = FThumbnailReadiedItems.contains(item);
            if (readied && !FServices->IsBroken(item)) continue;
            if (!FThumbnailReadySendQueue.contains(item)) FThumbnailReadySendQueue.append(item);
            if (!readied) FThumbnailReadiedItems.append(item);
        }
    }
    // Called after the lock is released; the timer needs no guard from it.
    DelaySendThumbnailReady();
}

void TqeAPI::DelaySendThumbnailReady()
{
    if (FThumbnailReadyTimer->IsActive()) return;
    FThumbnailReadyTimer->Start(ThumbnailReadyIntervalMs);
}

// Sorts the queued items by their state at the time of the tick, not when they were queued. With A
// usable and B broken the message holds "items" with A's id and "brokenItems" with B's; an empty
// group is left out.
void TqeAPI::SendThumbnailReady()
{
    // Held until the end, through IsBroken and Send. QMutex is not recursive, so neither may take
    // ThumbnailLock again on this thread.
    QMutexLocker lock(&FThumbnailLock);
    if (FThumbnailReadySendQueue.isEmpty()) return;
    FThumbnailReadyTimer->Stop();
    json items = json::array();
    json brokenItems = json::array();
    for (TcaItem* item : std::as_const(FThumbnailReadySendQueue))
        (FServices->IsBroken(item) ? brokenItems : items).push_back(idOf(item));
    json context = json::object();
    if (!items.empty()) context["items"] = std::move(items);
    if (!brokenItems.empty()) context["brokenItems"] = std::move(brokenItems);
    CheckedSocket(u"TqeAPI.SendThumbnailReady"_s).Send(u"SES_THUMBNAIL_READY"_s, &context);
    // Cleared only after Send has returned: if it raises, the items stay queued and go out with
    // the next batch.
    FThumbnailReadySendQueue.clear();
}

// Requested items come first. If the page asked for A and B and only A is readied, the catalog
// gets both and AThisListOnly is true. Once all requested items are readied, it gets unfinished
// items of the kernel's current list instead.
void TqeAPI::OnRequestThumbnailTargets(TVMCatalog*, QList<TcaItem*>& AList, bool& AThisListOnly)
{
    AThisListOnly = false;
    QMutexLocker lock(&FThumbnailLock);
    for (QList<TcaItem*>* list : {&FThumbnailReadiedItems, &FThumbnailRequestItems})
        for (qsizetype i = list->size() - 1; i >= 0; --i)
            if (FServices->IsBroken(list->at(i))) list->removeAt(i);

    const bool somePending = std::any_of(FThumbnailRequestItems.cbegin(), FThumbnailRequestItems.cend(),
                                         [this](TcaItem* AItem) { return !FThumbnailReadiedItems.contains(AItem); });
    if (somePending) {
        AThisListOnly = true;
        AList = FThumbnailRequestItems;
        return;
    }
    if (!FCore) return;
    for (TcaItem* item : std::as_const(FCore->CurrentItems())) {
        if (FServices->IsBroken(item) || FThumbnailReadiedItems.contains(item)) continue;
        AList.append(item);
        // Checked after appending, so an initially empty list stops at ten: nine is not above the
        // limit, ten is. Entries the caller already had in the list count too.
        if (AList.size() > ThumbnailTargetLimit) break;
    }
}

// Decides whether an item's file copy can be left out. A skip already decided stands. With no
// locations, or with a null item, ASkip stays false; otherwise the item is copied only if it has
// "ForceCopy" or is chosen for some selected goods.
void TqeAPI::OnGetCopySkip(TVMCatalog*, TcaItem* AItem, bool& ASkip)
{
    if (ASkip) return;
    if (FServices->LocationCount() <= 0 || !AItem) return;
    if (AItem->Props().GetBoolean(u"ForceCopy"_s, false)) {
        ASkip = false;
        return;
    }
    if (TcmGoodsList* goodsList = FCore ? FCore->GoodsList() : nullptr) {
        for (int i = 0; i < goodsList->Count(); ++i) {
            TcmGoods* goods = goodsList->Items(i);
            if (!FServices->IsGoodsSelected(goods)) continue;
            // The item keeps its choice per goods code. For goods with code "A1" the property is
            // "A1.Selected"; a choice for goods that are not selected themselves does not count.
            if (AItem->Props().GetBoolean(goods->GoodsCode() + u".Selected"_s, false)) {
                ASkip = false;
                return;
            }
        }
    }
    ASkip = true;
}

// --- Resources

std::optional<TqeResourceAnswer> TqeAPI::OnLoadResource(const QUrl& AURL) const
{
    if (!AURL.toString().startsWith(u"vmthumb://"_s, Qt::CaseInsensitive)) return std::nullopt;
    return OnLoadThumbnail(AURL);
}

std::optional<TqeResourceAnswer> TqeAPI::OnLoadThumbnail(const QUrl& AURL) const
{
    const QString id = AURL.host();
    const bool nude = AURL.query().contains(u"nude=1"_s, Qt::CaseInsensitive);
    bool alpha = false;
    // Declared outside the try block so that the item lock is released before the slower encoding
    // below.
    QImage image;
    try {
        // Answered on the render pool's thread: the item list's lock keeps the item alive
        // while it is drawn; the renderer takes its own lock for its caches and the goods.
        TVMCatalog* catalog = FCore ? FCore->Catalog() : nullptr;
        if (!catalog) return std::nullopt;
        QMutexLocker itemsLock(&catalog->Items().Lock());
        TcaItem* item = catalog->FindItemWithID(id);
        if (!item) return std::nullopt;
        // Exactly one of the last two flags is true: "nude=1" asks for the natural picture, and
        // its absence for the display buffer.
        image = FServices->GetThumbnail(FCore->CurrentGoods(), item, alpha, nude, !nude);
    } catch (const std::exception& e) {
        // Asked by the browser, which has no use for an exception.
        const auto* own = dynamic_cast<const Exception*>(&e);
        VMLog(u"TqeAPI.OnLoadThumbnail"_s, own ? own->Message() : QString::fromUtf8(e.what()),
              TVMLogType::ltExclamation);
        return std::nullopt;
    }
    // The blank picture has to go out as PNG, since JPEG cannot hold transparency, so alpha is
    // forced on.
    if (image.isNull()) {
        image = QImage(BlankThumbnailSide, BlankThumbnailSide, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        alpha = true;
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, alpha ? "PNG" : "JPEG")) return std::nullopt;
    return TqeResourceAnswer{buffer.data(), alpha ? u"image/png"_s : u"image/jpeg"_s};
}
