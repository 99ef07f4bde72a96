/*
 * Asks the order server which files it lacks, and if there are some, uploads again and asks a
 * second time. There is one repeat only: files still missing after it fail the step. The kernel's
 * list of lost files carries the state between these stages and beyond the step.
 */
#include "QeseOrderUploadCheck.h"

#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "QeseOrderUploadToShopServer.h"
#include "VMKioskServer.h"
#include "VMLog.h"
#include "VMShop.h"

using namespace Qt::StringLiterals;

namespace {

const QString CSection = u"TqeCheckUpload.DoExecute"_s;

[[noreturn]] void RaiseCheckFailed()
{
    throw EVMException(u"アップロード済みファイルのチェック処理が失敗しました"_s, CSection);
}

}  // namespace

TqeOrderUploadCheck::TqeOrderUploadCheck(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FDataDir(ACore->SD()->RootDir())
{
}

QStringList TqeOrderUploadCheck::Check()
{
    TqecrKernel* core = Core();
    QStringList missing;
    bool networkError = false;
    // A false result means the check itself failed, which must not be taken for an empty list.
    if (!OVCheckUpload(core->KD(), core->SD()->OrderCode, missing, networkError)) RaiseCheckFailed();
    return missing;
}

void TqeOrderUploadCheck::DoExecute()
{
    TqecrKernel* core = Core();
    // Losses noted by an earlier run must not outlast a new check.
    core->ClearUploadLosts();
    CheckContinue();
    QStringList missing = Check();
    if (!missing.isEmpty()) {
        // Files the server lost are sent once more before the order may be finalized.
        VMLog(CSection, u"欠落ファイル:"_s + missing.join(u','), TVMLogType::ltExclamation);
        core->SetUploadLosts(missing);
        InitProgress();
        bool uploaded = false;
        try {
            uploaded = TqeOrderUploadToShopServer::Upload(*this, FDataDir);
        } catch (const std::exception& e) {
            // The exception is only logged; uploaded stays false, and the test below fails the
            // step.
            VMLog(CSection, u"再アップロード except:"_s + QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
        }
        // Comes before the test of uploaded, so that a stopped step is not reported as a failed
        // check.
        CheckContinue();
        if (!uploaded) RaiseCheckFailed();
        missing = Check();
        if (!missing.isEmpty()) {
            // The second answer replaces the first, so the kernel keeps just the files still
            // missing.
            core->SetUploadLosts(missing);
            RaiseCheckFailed();
        }
        core->ClearUploadLosts();
    }
    ReplySuccess();
}

void OrderUploadCheck(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeOrderUploadCheck>(ACore, AID);
}
