#pragma once
// Base of the worker thread that a long UI request runs on: carries the request id,
// reports progress to the page and answers with success or with the error that ended
// it. All sends and pigeon changes happen on the main thread through synchronised calls.
//
// A handler starts a worker in one way: create it with the kernel, the kernel's current
// pigeon and the request id; SetFreeOnTerminate(true); start(). VMECancel and VMEEmpty
// (VMException.h) stop a worker without counting as a failure of the program.

#include "QeClass.h"
#include "VMMeter.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TqeSocketEventThread : public TqeThread
{
public:
    TqeSocketEventThread(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeSocketEventThread() override;

    const QString& ID() const { return FID; }
    // The context of the answer: a worker adds its result keys here before it answers.
    nlohmann::ordered_json& Result() { return *FResult; }

    // Pushes "SES_PROGRESS_INIT".
    void InitProgress();
    // Stores the values and the detail (copied, empty when null) and reports them; the
    // page gets at most one push per 250 ms, the latest values winning.
    void ReportProgressJson(qint64 ACurrent, qint64 AMax, const nlohmann::ordered_json* ADetail);
    // The same with "elapsedMSec", "estimateMSec", "averageBytes" and "poor" added.
    void ReportProgressJsonWithEstimate(qint64 ACurrent, qint64 AMax, const TmeInfo& AEstimate,
                                        const nlohmann::ordered_json* ADetail);
    // A detail holding "info" = AInfo, or nothing when AInfo is empty.
    void ReportProgress(qint64 ACurrent, qint64 AMax, const QString& AInfo);
    void ReportProgressWithEstimate(qint64 ACurrent, qint64 AMax, const TmeInfo& AEstimate, const QString& AInfo);

    // Answers with "success": true; sent only while the worker's pigeon is current.
    virtual void ReplySuccess();
    // Answers with "error" and "errorMessage" (keys set before stay), then renews the
    // kernel's pigeon unless the worker's own pigeon is already retired.
    virtual void ReplyError(const std::exception& AException);

    // Raises VMECancel unless CanContinue.
    void CheckContinue();
    // Raises VMEEmpty: the worker has nothing to do.
    [[noreturn]] static void RaiseEmpty();

protected:
    // VMECancel and VMEEmpty count as handled; every exception is answered.
    void OnHandleException(const std::exception& AException, bool& AHandled) override;
    // Runs AProc on the main thread and waits; given up when the thread is being destroyed.
    void Synchronize(const std::function<void()>& AProc);

private:
    qint64 FProgressCurrent = 0;
    qint64 FProgressMax = 0;
    std::unique_ptr<nlohmann::ordered_json> FProgressInfo;
    QString FID;
    std::unique_ptr<nlohmann::ordered_json> FResult;
};
