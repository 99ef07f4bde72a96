/*
 * Carries a request worker's progress and answers from its own thread to the UI API on the main
 * thread. The progress calls store the latest numbers and detail in members and send them from
 * there; the text variants first wrap their string as a json detail. Answers go out from FResult,
 * which the worker fills as it runs, so result keys must be set before ReplySuccess. An exception
 * that ends the work comes in through OnHandleException and leaves as an error answer.
 */
#include "QeSocketEventThread.h"

#include "QeAPI.h"
#include "QeSocketEventHandler.h"
#include "VMException.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

json infoDetail(const QString& AInfo)
{
    json detail = json::object();
    if (!AInfo.isEmpty()) detail["info"] = AInfo.toStdString();
    return detail;
}

}  // namespace

TqeSocketEventThread::TqeSocketEventThread(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeThread(ACore, APigeon),
      FProgressInfo(std::make_unique<json>(json::object())),
      FID(AID),
      FResult(std::make_unique<json>(json::object()))
{
}

TqeSocketEventThread::~TqeSocketEventThread()
{
    // The work uses the members below: it must have ended before they go.
    StopAndWait();
}

// Passes the thread's interruption request as the condition for giving up, so a stop from the main
// thread need not wait for a call that the main thread itself would have to run.
void TqeSocketEventThread::Synchronize(const std::function<void()>& AProc)
{
    QeSynchronize(AProc, [this] { return isInterruptionRequested(); });
}

void TqeSocketEventThread::InitProgress()
{
    Synchronize([this] { QeAPIOf(Core()).InitProgress(); });
}

void TqeSocketEventThread::ReportProgressJson(qint64 ACurrent, qint64 AMax, const json* ADetail)
{
    FProgressCurrent = ACurrent;
    FProgressMax = AMax;
    *FProgressInfo = ADetail ? *ADetail : json::object();
    Synchronize([this] { QeAPIOf(Core()).SendProgress(FProgressCurrent, FProgressMax, FProgressInfo.get()); });
}

void TqeSocketEventThread::ReportProgressJsonWithEstimate(qint64 ACurrent, qint64 AMax, const TmeInfo& AEstimate,
                                                          const json* ADetail)
{
    FProgressCurrent = ACurrent;
    FProgressMax = AMax;
    *FProgressInfo = ADetail ? *ADetail : json::object();
    // The timing keys go into a copy, so FProgressInfo keeps only the caller's own detail.
    json detail = *FProgressInfo;
    detail["elapsedMSec"] = AEstimate.ElapsedMSec;
    detail["estimateMSec"] = AEstimate.EstimateMSec;
    detail["averageBytes"] = AEstimate.AverageBytes;
    detail["poor"] = AEstimate.Poor;
    Synchronize([this, &detail] { QeAPIOf(Core()).SendProgress(FProgressCurrent, FProgressMax, &detail); });
}

void TqeSocketEventThread::ReportProgress(qint64 ACurrent, qint64 AMax, const QString& AInfo)
{
    const json detail = infoDetail(AInfo);
    ReportProgressJson(ACurrent, AMax, &detail);
}

void TqeSocketEventThread::ReportProgressWithEstimate(qint64 ACurrent, qint64 AMax, const TmeInfo& AEstimate,
                                                      const QString& AInfo)
{
    const json detail = infoDetail(AInfo);
    ReportProgressJsonWithEstimate(ACurrent, AMax, AEstimate, &detail);
}

void TqeSocketEventThread::ReplySuccess()
{
    (*FResult)["success"] = true;
    Synchronize([this] { QeAPIOf(Core()).ReplyToClient(Pigeon(), FID, FResult.get()); });
}

void TqeSocketEventThread::ReplyError(const std::exception& AException)
{
    QeSetErrorReply(*FResult, AException);
    // One call on the main thread: no other worker of this pigeon answers in between.
    Synchronize([this] {
        // The answer goes first: it is sent only while this worker's pigeon is current, and the
        // next call may replace that pigeon.
        QeAPIOf(Core()).ReplyToClient(Pigeon(), FID, FResult.get());
        NewPigeonIfStillAlive();
    });
}

void TqeSocketEventThread::CheckContinue()
{
    if (!CanContinue()) throw VMECancel();
}

void TqeSocketEventThread::RaiseEmpty()
{
    throw VMEEmpty();
}

void TqeSocketEventThread::OnHandleException(const std::exception& AException, bool& AHandled)
{
    TqeThread::OnHandleException(AException, AHandled);
    // The two stop exceptions are forced to handled; for others the verdict of the base class
    // stands.
    if (dynamic_cast<const VMECancel*>(&AException) || dynamic_cast<const VMEEmpty*>(&AException)) AHandled = true;
    ReplyError(AException);
}
