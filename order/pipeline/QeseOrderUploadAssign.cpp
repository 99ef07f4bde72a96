#include "QeseOrderUploadAssign.h"

#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "VERarDirectory.h"
#include "VMKioskServer.h"
#include "VMShop.h"

using namespace Qt::StringLiterals;

void TqeAssignUploadTheOrder::DoExecute()
{
    CheckContinue();
    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    const qint64 uploadSize = VMGetDirectorySize(sd->RootDir());
    QString orderCode;
    bool networkError = false;
    if (!OVBeginUpload(core->KD(), uploadSize, orderCode, networkError))
        throw VMEBeginUploadFailed(u"アップロード開始処理に失敗しました(接続エラー:%1)"_s.arg(
                                       networkError ? u"TRUE"_s : u"FALSE"_s),
                                   u"TqeAssignUploadTheOrder.DoExecute"_s);
    sd->OrderCode = orderCode;
    sd->OriginalFolderName = orderCode;
    ReplySuccess();
}

void OrderUploadAssign(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeAssignUploadTheOrder>(ACore, AID);
}
