#pragma once
// The back end's side of the UI protocol above the channel: answers of requests (only
// while the work that produced them is current), progress pushes at most every 250 ms,
// ready thumbnails in batches every 500 ms, the other pushes, the request events through
// which handlers ask the main form for a folder, a restart, the end or the settings
// hand-over, and the catalog's questions about thumbnails and copies. Main thread only.

#include "QeSocket.h"

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class TcaItem;
class TcmGoods;
class TqeAPI;
class TqePigeon;
class TqeRecognizeLocation;
class TqecrKernel;
class TVMCatalog;
class TVMFileOperation;

// A timer of the main thread: once started it fires every interval until stopped. The
// API's batching runs on it; tests put in a manual clock.
class TqeTimer
{
public:
    virtual ~TqeTimer() = default;
    virtual void Start(int AIntervalMs) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    std::function<void()> OnTimer;
};
using TqeTimerFactory = std::function<std::unique_ptr<TqeTimer>()>;

// What the API needs of the catalog, its items, the recognition layer and the goods
// beyond the kernel's view of them; their subsystems fill it in. The defaults stop the
// kernel's catalog's thumbnail loaders and copy thread and ask items whether they are
// broken; they stand for no locations and no goods selected.
class TqeAPIServices
{
public:
    virtual ~TqeAPIServices() = default;
    // On the main thread, whatever thread asks; nothing without a catalog.
    virtual void StopThumbThread();
    virtual void StopCopyThread();
    // The kernel's import locations (none on a kernel without a recognition layer).
    virtual void ClearLocations();
    virtual int LocationCount() const;
    // The item's own answer (its broken flag and the catalog's broken-item event).
    virtual bool IsBroken(TcaItem* AItem) const;
    // The goods' order status.
    virtual bool IsGoodsSelected(const TcmGoods* AGoods) const;
    // The item's picture as AGoods prints it: the plain thumbnail when ANatural, the
    // display buffer when AUseDisplayBuffer. A null image when there is none; AAlpha set
    // when the picture has transparency that matters. The default has no goods pictures
    // and answers the item's plain thumbnail.
    virtual QImage GetThumbnail(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool ANatural,
                                bool AUseDisplayBuffer);
    // The kernel's item renderer, which the default GetThumbnail hands the request to when set.
    std::function<QImage(TcmGoods* AGoods, TcaItem* AItem, bool& AAlpha, bool ANatural, bool AUseDisplayBuffer)>
        Renderer;

    // The catalog of the API's kernel; the API sets it.
    std::function<TVMCatalog*()> Catalog;
    // The API's kernel; the API sets it.
    std::function<TqecrKernel*()> Core;
};

// The kernel chain's layer that owns the API implements this; handlers and workers
// reach the API of the kernel they were given through QeAPIOf.
class TqeAPIHost
{
public:
    virtual TqeAPI* API() const = 0;

protected:
    ~TqeAPIHost() = default;
};

// The API of ACore; raises EVMException "APIがありません。" when it has none.
TqeAPI& QeAPIOf(TqecrKernel* ACore);

// A resource for the browser: bytes and their MIME type.
struct TqeResourceAnswer
{
    QByteArray Data;
    QString MimeType;
};

using TqeRequestRecognizeLocationEvent =
    std::function<void(TqeAPI* ASender, std::unique_ptr<TqeRecognizeLocation>& ALocation)>;
using TqeRequestRestartEvent = std::function<void(TqeAPI* ASender, bool ATakeOver)>;
using TqeNotifyEvent = std::function<void(TqeAPI* ASender)>;

class TqeAPI
{
public:
    // An empty factory gives timers over QTimer.
    explicit TqeAPI(TqeTimerFactory ATimers = {});
    virtual ~TqeAPI();
    TqeAPI(const TqeAPI&) = delete;
    TqeAPI& operator=(const TqeAPI&) = delete;

    TqecrKernel* Core() const { return FCore; }
    void SetCore(TqecrKernel* AValue) { FCore = AValue; }
    TqeSocket* Socket() const { return FSocket.get(); }
    TVMFileOperation* FileOp() const { return FFileOp; }
    void SetFileOp(TVMFileOperation* AValue) { FFileOp = AValue; }
    TqeAPIServices& Services() const { return *FServices; }
    // Null restores the defaults.
    void SetServices(std::unique_ptr<TqeAPIServices> AValue);

    // Raises EVMException "Coreが不正" / "Socketが不正"; connects the channel to the
    // dispatcher. Called at every (re)initialisation.
    virtual void Initialize();
    // The channel's Initialize: boots the transport once per process.
    void Start();
    // Raises "Socketが不正" without a channel; otherwise DispatchUIEvent.
    void OnHandleFromUI(const QString& AID, const QString& AEvent, const nlohmann::ordered_json* AContext);

    // Sends only while APigeon is the kernel's current pigeon (null: the current one);
    // dropped silently otherwise.
    void ReplyToClient(TqePigeon* APigeon, const QString& AID, const nlohmann::ordered_json* AContext);
    // Sets "success": true in the caller's object, then ReplyToClient.
    void ReplySuccessToClient(TqePigeon* APigeon, const QString& AID, nlohmann::ordered_json& AContext);

    // --- Progress
    // Pushes "SES_PROGRESS_INIT" and clears the stored values; a pending tick still pushes.
    void InitProgress();
    // Stores the values (ADetail copied, empty when null) and starts the 250 ms timer
    // unless it runs; the tick pushes what was stored last.
    void SendProgress(qint64 ACurrent, qint64 AMax, const nlohmann::ordered_json* ADetail);
    // The tick: stops the timer and pushes "SES_PROGRESS" (detail, "current", "max").
    void SendProgressDirect();

    // --- Other pushes
    void SendEditorCurrentLayer(const nlohmann::ordered_json& ALayer);
    void SendErrorForceEjectAlert();
    void SendCriticalError();

    // --- Requests to the main form
    void SetOnRequestRecognizeLocation(TqeRequestRecognizeLocationEvent AEvent)
    {
        FOnRequestRecognizeLocation = std::move(AEvent);
    }
    bool HasOnRequestRecognizeLocation() const { return bool(FOnRequestRecognizeLocation); }
    void SetOnRequestRestart(TqeRequestRestartEvent AEvent) { FOnRequestRestart = std::move(AEvent); }
    void SetOnRequestTerminate(TqeNotifyEvent AEvent) { FOnRequestTerminate = std::move(AEvent); }
    void SetOnRequestSetting(TqeNotifyEvent AEvent) { FOnRequestSetting = std::move(AEvent); }
    // Each raises EVMException "イベントハンドラが未設定" when its event is not set,
    // except DoRequestSetting, which has no check.
    virtual void DoRequestRecognizeLocation(TqeAPI* ASender, std::unique_ptr<TqeRecognizeLocation>& ALocation);
    virtual void DoRequestRestart(TqeAPI* ASender, bool ATakeOver);
    virtual void DoRequestTerminate(TqeAPI* ASender);
    virtual void DoRequestSetting(TqeAPI* ASender);

    // --- Import requests read by the new-location worker
    bool RequestImportFromShare() const { return FRequestImportFromShare; }
    void SetRequestImportFromShare(bool AValue) { FRequestImportFromShare = AValue; }
    bool RequestImportFromSendAnywhere() const { return FRequestImportFromSendAnywhere; }
    void SetRequestImportFromSendAnywhere(bool AValue) { FRequestImportFromSendAnywhere = AValue; }

    // --- Thumbnails. The lists hold catalog items, not owned; take ThumbnailLock()
    // around any access made outside the operations below.
    QMutex& ThumbnailLock() { return FThumbnailLock; }
    QList<TcaItem*>& ThumbnailRequestItems() { return FThumbnailRequestItems; }
    QList<TcaItem*>& ThumbnailReadiedItems() { return FThumbnailReadiedItems; }
    QList<TcaItem*>& ThumbnailReadySendQueue() { return FThumbnailReadySendQueue; }
    // The catalog's events.
    void OnThumbnailLoaded(TVMCatalog* ASender, const QList<TcaItem*>& AItems, bool AInOtherTime);
    void OnRequestThumbnailTargets(TVMCatalog* ASender, QList<TcaItem*>& AList, bool& AThisListOnly);
    void OnGetCopySkip(TVMCatalog* ASender, TcaItem* AItem, bool& ASkip);
    // Starts the 500 ms batch unless one is pending.
    void DelaySendThumbnailReady();
    // The batch tick: pushes "SES_THUMBNAIL_READY" for the queued items; with none
    // queued the batch stays pending.
    void SendThumbnailReady();

    // --- Resources, asked from any thread (the browser's). A "vmthumb://" URL (any case)
    // is answered by OnLoadThumbnail; anything else gets no answer and the browser goes on
    // with its own handling.
    std::optional<TqeResourceAnswer> OnLoadResource(const QUrl& AURL) const;
    // The host is the item id. No item in the catalog: no answer. "nude=1" anywhere in the
    // query (any case) asks for the plain thumbnail, else the picture on the current goods;
    // without a picture a transparent 200 by 200 one. PNG when it has alpha, else JPEG.
    // The catalog, the goods and the pictures are read on the main thread.
    std::optional<TqeResourceAnswer> OnLoadThumbnail(const QUrl& AURL) const;

private:
    TqeSocket& CheckedSocket(const QString& ASection) const;

    TqecrKernel* FCore = nullptr;
    TqeTimerFactory FTimers;
    std::unique_ptr<TqeAPIServices> FServices;
    std::unique_ptr<TqeSocket> FSocket;
    TVMFileOperation* FFileOp = nullptr;

    QMutex FThumbnailLock;  // guards the three thumbnail lists
    std::unique_ptr<TqeTimer> FProgressTimer;
    std::unique_ptr<nlohmann::ordered_json> FProgressDetail;
    qint64 FProgress = 0;
    qint64 FProgressMax = 0;
    bool FRequestImportFromShare = false;
    bool FRequestImportFromSendAnywhere = false;
    QList<TcaItem*> FThumbnailRequestItems;
    QList<TcaItem*> FThumbnailReadiedItems;
    QList<TcaItem*> FThumbnailReadySendQueue;
    // Idle while no batch is pending.
    std::unique_ptr<TqeTimer> FThumbnailReadyTimer;

    TqeRequestRecognizeLocationEvent FOnRequestRecognizeLocation;
    TqeRequestRestartEvent FOnRequestRestart;
    TqeNotifyEvent FOnRequestTerminate;
    TqeNotifyEvent FOnRequestSetting;
};
