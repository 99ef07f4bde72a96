/*
 * Receives files through a Send Anywhere client and turns the folder into a location. The client
 * works on its own and reports through a listener, while the worker polls it until it stops,
 * translates its final state into an exception or success, and leaves the rest to
 * AddDownloadedLocation. Progress and cancel pass through DoProgress, which the listener calls.
 */
#include "QeseDownloadFromSendAnywhere.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseSetFileGroups.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VMSendAnywhere.h"

#include <nlohmann/json.hpp>

#include <QThread>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

const QString kSection = u"TqeDownloadFromSendAnywhere.DoExecute"_s;

// Closes the client when the work ends, on the worker's thread, so that no listener call
// outlives the work.
struct TCloseClient
{
    // Refers to the worker's client, so it must end before FClient does; as a local of DoExecute
    // it also closes the client when an exception leaves the method.
    TvmSendAnywhere& Client;
    ~TCloseClient() { Client.Close(); }
};

}  // namespace

TqeDownloadFromSendAnywhere::TqeDownloadFromSendAnywhere(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID,
                                                         const QString& AKey)
    : TqeDownloadToLocationThread(ACore, APigeon, AID), FKey(AKey), FClient(std::make_unique<TvmSendAnywhere>())
{
}

TqeDownloadFromSendAnywhere::~TqeDownloadFromSendAnywhere()
{
    // The running DoExecute uses the client, so the thread ends first.
    StopAndWait();
    FClient.reset();
}

void TqeDownloadFromSendAnywhere::OnHandleException(const std::exception& AException, bool& AHandled)
{
    // These are the outcomes a user can meet, such as a wrong key or a full disk. A listener error
    // is thrown as a plain Exception and is not marked here.
    if (dynamic_cast<const VMENotFound*>(&AException) || dynamic_cast<const VMEDataBroken*>(&AException) ||
        dynamic_cast<const VMENotEnoughDiskSpace*>(&AException) || dynamic_cast<const VMEWrongKey*>(&AException) ||
        dynamic_cast<const VMENetwork*>(&AException) || dynamic_cast<const VMEUnknown*>(&AException))
        AHandled = true;
    TqeSocketEventThread::OnHandleException(AException, AHandled);
}

void TqeDownloadFromSendAnywhere::DoProgress(qint64 ACurrent, qint64 AMax, const QString& AFileName, bool& ACancel)
{
    if (QeDownloadProgressKick(FPrevKick, ACurrent)) ReportProgress(ACurrent, AMax, AFileName);
    // The worker's own pigeon: the kernel's current one may be replaced meanwhile.
    ACancel = Pigeon() && Pigeon()->Status() == TqePigeonStatus::sUserCancel;
}

void TqeDownloadFromSendAnywhere::DoExecute()
{
    int locations = 0;
    Synchronize([&] { locations = QeRecognizeOf(Core()).Count(); });
    const QString folder = Core()->Dirs().DLWork + u"SENDANYWHERE_%1/"_s.arg(locations);
    // The count can come back to an earlier value once locations are cleared: with 2 locations the
    // folder is SENDANYWHERE_2/ each time. Files left there would be listed with the new ones.
    VMDeleteDirectory(folder, false);
    VMForceDirectories(folder);

    TCloseClient closer{*FClient};
    FPrevKick = 0;
    FClient->Receive(FKey, folder,
                     [this](TvmSendAnywhere*, qint64 ACurrent, qint64 AMax, const QString& AFileName, bool& ACancel) {
                         DoProgress(ACurrent, AMax, AFileName, ACancel);
                     });
    const auto raiseListenerError = [this] {
        const QString error = FClient->ListenerError();
        if (!error.isEmpty()) throw Exception(error);
    };
    do {
        // At least 1 ms, so that a PollInterval of 0 or less does not make this a busy loop.
        QThread::msleep(qMax(PollInterval, 1));
        raiseListenerError();
        CheckContinue();
    } while (FClient->IsRunning());
    // The listener may have failed after the last look in the loop, just before the client
    // stopped. Its message is more exact than the state below, so it goes first.
    raiseListenerError();

    switch (FClient->State()) {
        case TvmSendAnywhereState::stSuccess: break;
        case TvmSendAnywhereState::stCancel: throw VMECancel(u"キャンセルしました"_s);
        case TvmSendAnywhereState::stNoDownloadPath: throw VMENotFound(u"データが見つかりませんでした"_s, kSection);
        case TvmSendAnywhereState::stNoDiskSpace:
            throw VMENotEnoughDiskSpace(u"ディスク容量が足りません"_s, kSection);
        case TvmSendAnywhereState::stWrongKey: throw VMEWrongKey(u"キーが正しくありません"_s);
        case TvmSendAnywhereState::stNetworkError: throw VMENetwork(u"ネットワークエラー"_s);
        default: throw VMEUnknown(u"不明なエラー"_s, kSection);
    }

    AddDownloadedLocation(TcmShopDataLoadSource::sdlsSendAnywhere, TqeRecognizeLocationType::ltSendAnywhere, folder,
                          kSection);
    ReplySuccess();
}

void RequestSendAnywhere(TqecrKernel* ACore, const QString& AID)
{
    TqeAPI& api = QeAPIOf(ACore);
    api.SetRequestImportFromSendAnywhere(true);
    json reply = json::object();
    api.ReplySuccessToClient(ACore->Pigeon(), AID, reply);
}

void DownloadFromSendAnywhere(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    // A key that is not a string throws here, before a worker exists; a missing one reaches the
    // worker as an empty key.
    const QString key = QeContextString(AContext, "key", u"DownloadFromSendAnywhere"_s);
    auto worker = std::make_unique<TqeDownloadFromSendAnywhere>(ACore, ACore->Pigeon(), AID, key);
    worker->SetFreeOnTerminate(true);
    worker->start();
    worker.release();
}
