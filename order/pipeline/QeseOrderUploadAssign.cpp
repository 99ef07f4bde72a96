#include "QeseOrderUploadAssign.h"

#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "VERarDirectory.h"
#include "VMKioskServer.h"
#include "VMShop.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

void TqeAssignUploadTheOrder::DoExecute()
{
    CheckContinue();
    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    // The order before compression: an archive left by an earlier run of the compress step
    // (the order sent again) is replaced by that step and does not count.
    qint64 uploadSize = VMGetDirectorySize(sd->RootDir());
    for (const QString& archive : QeOrderArchiveFiles(sd->RootDir())) uploadSize -= QFileInfo(archive).size();
    uploadSize = std::max<qint64>(uploadSize, 0);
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
