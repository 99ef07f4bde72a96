/*
 * Sends the order folder to the server through the shared station manager, passing transfer
 * progress and cancellation between the two. DoExecute runs the static Upload on itself; Upload
 * takes the worker as a parameter, so another step can use it with its own progress and cancel
 * state.
 */
#include "QeseOrderUploadToShopServer.h"

#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "VMKioskManager.h"
#include "VMShop.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;

// The folder is read here, when the step is created, while Upload takes the order code from the
// kernel when it runs.
TqeOrderUploadToShopServer::TqeOrderUploadToShopServer(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FDataDir(ACore->SD()->RootDir())
{
}

// For 10 of 200 bytes this gives "10 / 200 byte", after the lead text when files are sent again.
QString TqeOrderUploadToShopServer::ProgressText(qint64 ACurrent, qint64 ATotal, bool ARetry)
{
    const QString counts = u"%1 / %2 byte"_s.arg(ACurrent).arg(ATotal);
    return ARetry ? u"欠落したファイルを再アップロードしています…  "_s + counts : counts;
}

bool TqeOrderUploadToShopServer::Upload(TqeSocketEventThread& AWorker, const QString& ADataDir)
{
    TqecrKernel* core = AWorker.Core();
    TcmKioskManager* km = core->KM();
    // Without a station manager the upload counts as failed, and DoExecute turns that into an
    // exception.
    if (!km) return false;
    const QStringList losts = core->UploadLosts();
    const bool retry = !losts.isEmpty();
    // The handler holds a reference to AWorker, so it must not stay in the manager after this
    // call.
    km->SetOnHTTPProgress([&AWorker, retry](TcmKioskWorkMode, const QString&, qint64 ANow, qint64 AMax,
                                            bool& ACancel) {
        AWorker.ReportProgress(ANow, AMax, ProgressText(ANow, AMax, retry));
        if (!AWorker.CanContinue()) ACancel = true;
    });
    // The station manager is shared: the handler stays only for this upload.
    const auto removeHandler = qScopeGuard([km] { km->SetOnHTTPProgress({}); });
    return km->UploadToServer(core->KD(), core->SD()->OrderCode, ADataDir, losts);
}

void TqeOrderUploadToShopServer::DoExecute()
{
    InitProgress();
    CheckContinue();
    if (!Upload(*this, FDataDir))
        throw EVMException(Core()->SD()->OrderCode + u':' + FDataDir, u"TqeOrderUploadToShopServer.DoExecute"_s);
    CheckContinue();
    ReplySuccess();
}

void OrderUploadToShopServer(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeOrderUploadToShopServer>(ACore, AID);
}
