/*
 * Downloads a shared order through the kiosk manager and holds the helpers that the Send Anywhere
 * download uses as well. The worker borrows the manager's progress handler for the time of the
 * transfer, then hands the data folder to AddDownloadedLocation, which lists it and adds it to the
 * recognition. Access to the kernel's shared state during this, such as the handler, the order's
 * load source and the location list, goes through Synchronize.
 */
#include "QeseDownloadFromSharedByEveryone.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QecrRecognize.h"
#include "QeseSetFileGroups.h"
#include "VMKioskManager.h"

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

const QString kSection = u"TqeDownloadShareData.DoExecute"_s;

}  // namespace

QString QeContextString(const json* AContext, const char* AKey, const QString& ASection)
{
    // A context that is not an object counts as one without the key.
    if (!AContext || !AContext->is_object()) return QString();
    const auto it = AContext->find(AKey);
    if (it == AContext->end() || it->is_null()) return QString();
    if (!it->is_string())
        throw EVMException(u"\"%1\" is not a string"_s.arg(QString::fromLatin1(AKey)), ASection);
    return QString::fromStdString(it->get_ref<const std::string&>());
}

bool QeDownloadProgressKick(quint32& APrevKick, qint64 ANow)
{
    // Leaves APrevKick alone, so a report of the start does not move the next threshold.
    if (ANow <= 0) return true;
    // The step must be exceeded, not just reached: with APrevKick at 0, 65536 bytes give false and
    // 65537 give true, after which the next report needs more than 131073.
    if (ANow - qint64(APrevKick) <= 65536) return false;
    APrevKick = quint32(ANow);
    return true;
}

void TqeDownloadToLocationThread::AddDownloadedLocation(TcmShopDataLoadSource ALoadSource,
                                                        TqeRecognizeLocationType AOriginalType, const QString& AFolder,
                                                        const QString& ASection)
{
    TqeRecognize& recognize = QeRecognizeOf(Core());
    Synchronize([&] {
        if (TqecrRecognize* layer = recognize.Core()) layer->SetOrderLoadSource(ALoadSource);
    });
    TqeRecognizeLocation location;
    // The original type remembers where the files came from, while LocationType makes later steps,
    // such as BuildFileGroup, treat them as an ordinary folder.
    location.OriginalLocationType = AOriginalType;
    location.LocationType = TqeRecognizeLocationType::ltFolder;
    location.Original = AFolder;
    location.RootDir = AFolder;
    location.IsRemovable = false;
    try {
        // Lists into the local object on the worker's thread, so the main thread is not held up
        // and a folder that cannot be listed never reaches the recognition.
        recognize.ListUpFiles(location);
    } catch (...) {
        throw VMENotFound(u"対応ファイルが見つかりませんでした"_s, ASection);
    }
    // Adding and writing share one trip to the main thread, so the result includes the new
    // location and no other main-thread work comes between.
    Synchronize([&] {
        recognize.AddLocation(location);
        recognize.toJson(Result());
    });
}

TqeDownloadFromSharedByEveryone::TqeDownloadFromSharedByEveryone(TqecrKernel* ACore, TqePigeon* APigeon,
                                                                 const QString& AID, const QString& AShareKey)
    : TqeDownloadToLocationThread(ACore, APigeon, AID), FShareKey(AShareKey)
{
}

TqeDownloadFromSharedByEveryone::~TqeDownloadFromSharedByEveryone()
{
    // The progress handler and DoExecute use this object's members, so the thread must end first.
    StopAndWait();
}

void TqeDownloadFromSharedByEveryone::OnHandleException(const std::exception& AException, bool& AHandled)
{
    if (dynamic_cast<const VMENotFound*>(&AException) || dynamic_cast<const VMEDataBroken*>(&AException))
        AHandled = true;
    TqeSocketEventThread::OnHandleException(AException, AHandled);
}

void TqeDownloadFromSharedByEveryone::DoHTTPProgress(const QString& AInfo, qint64 ANow, qint64 AMax, bool& ACancel)
{
    if (QeDownloadProgressKick(FDownloadProgressPrevKick, ANow)) ReportProgress(ANow, AMax, AInfo);
    // The worker's own pigeon: the kernel's current one may be replaced meanwhile.
    ACancel = Pigeon() && Pigeon()->Status() == TqePigeonStatus::sUserCancel;
}

void TqeDownloadFromSharedByEveryone::DoExecute()
{
    TqecrKernel* core = Core();
    const QString workDir = core->Dirs().DLWork + u"SHARE/"_s;
    const QString dataDir = workDir + u"DATA/"_s;
    FDownloadProgressPrevKick = 0;

    TcmKioskManager* km = core->KM();
    bool notFound = false;
    bool downloaded = false;
    // Without a kiosk manager both flags stay false, and the request ends below as broken data.
    if (km) {
        TcmKioskServerProgressEvent previous;
        Synchronize([&] {
            previous = km->OnHTTPProgress();
            // The handler captures this worker, so the previous one must be put back on both ways
            // out, normal return and exception. Otherwise the manager would later call into a
            // deleted worker.
            km->SetOnHTTPProgress([this](TcmKioskWorkMode, const QString& AInfo, qint64 ANow, qint64 AMax,
                                         bool& ACancel) { DoHTTPProgress(AInfo, ANow, AMax, ACancel); });
        });
        try {
            downloaded = km->DownloadShareData(core->KD(), FShareKey, workDir, dataDir, notFound);
        } catch (...) {
            Synchronize([&] { km->SetOnHTTPProgress(previous); });
            throw;
        }
        Synchronize([&] { km->SetOnHTTPProgress(previous); });
    }
    if (!downloaded) {
        // A cancel makes the download fail as well, so it is checked before the failure is put
        // down to missing or broken data.
        CheckContinue();
        if (notFound) throw VMENotFound(u"データが見つかりませんでした"_s, kSection);
        throw VMEDataBroken(u"データが不正です"_s, kSection);
    }

    AddDownloadedLocation(TcmShopDataLoadSource::sdlsShare, TqeRecognizeLocationType::ltShare, dataDir, kSection);
    ReplySuccess();
}

void RequestSharedByEveryone(TqecrKernel* ACore, const QString& AID)
{
    TqeAPI& api = QeAPIOf(ACore);
    api.SetRequestImportFromShare(true);
    json reply = json::object();
    api.ReplySuccessToClient(ACore->Pigeon(), AID, reply);
}

void DownloadFromSharedByEveryone(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    // Read before the worker is made: a key of the wrong type throws to the caller, a missing one
    // is passed on as empty.
    const QString key = QeContextString(AContext, "shareKey", u"DownloadFromSharedByEveryone"_s);
    auto worker = std::make_unique<TqeDownloadFromSharedByEveryone>(ACore, ACore->Pigeon(), AID, key);
    worker->SetFreeOnTerminate(true);
    worker->start();
    // The started worker frees itself; the pointer is given up without touching the object.
    worker.release();
}
