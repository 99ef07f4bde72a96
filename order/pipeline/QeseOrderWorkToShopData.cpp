/*
 * Gives a generated order its final code, saves its settings file and replies success once nothing
 * has raised. DoExecute first clears leftover device folders, then either saves in place or hands
 * over to SaveKiosk, which moves the folder so that its name, OrderCode and OriginalFolderName
 * agree. A settings file that cannot be saved costs the order its whole folder and raises. The
 * move and the receipt go through two process-wide hooks under one mutex.
 */
#include "QeseOrderWorkToShopData.h"

#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "QePrinter.h"
#include "QecrPrinter.h"
#include "VERarDirectory.h"
#include "VERarPath.h"
#include "VMKioskData.h"
#include "VMLog.h"
#include "VMShop.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

// The order file written whole; a write that raises counts as a failed save.
bool SaveOrderFile(TcmShopData* AShopData, const QString& APath)
{
    // Without the catch an exception would skip the callers' deletion of the order folder and
    // leave a half-finished order behind.
    try {
        return AShopData->SaveShopDataIni(APath);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

namespace {

const QString CSection = u"TqeOrderWorkToShopData.DoExecute"_s;
// Counts the tries after the first one, so up to 21 renames are made, each under a newly drawn
// code.
constexpr int CRenameRetries = 20;

QMutex GHooksLock;
TqeOrderWorkToShopData::TqeMoveFolder GMoveFolder;
TqeOrderWorkToShopData::TqePrintReceipt GPrintReceipt;

bool MoveFolder(const QString& AFrom, const QString& ATo)
{
    TqeOrderWorkToShopData::TqeMoveFolder hook;
    {
        // The hook is copied under the lock and called after its release: a long move does not
        // block the setters, and a hook that calls a setter does not deadlock on this
        // non-recursive mutex.
        QMutexLocker lock(&GHooksLock);
        hook = GMoveFolder;
    }
    if (hook) return hook(AFrom, ATo);
    return QDir().rename(VMExcludePathDelimiter(AFrom), VMExcludePathDelimiter(ATo));
}

// The printer layer's receipt, unless a test replaced it.
void PrintReceipt(TqecrKernel* ACore, const QString& AOrderDir)
{
    TqeOrderWorkToShopData::TqePrintReceipt hook;
    {
        QMutexLocker lock(&GHooksLock);
        hook = GPrintReceipt;
    }
    if (hook) return hook(AOrderDir);
    // A kernel without a printer layer prints nothing, which is no error.
    if (auto* printer = dynamic_cast<TqecrPrinter*>(ACore)) printer->Printer().PrintReceipt(AOrderDir);
}

}  // namespace

void TqeOrderWorkToShopData::SetMoveFolder(TqeMoveFolder AValue)
{
    QMutexLocker lock(&GHooksLock);
    GMoveFolder = std::move(AValue);
}

void TqeOrderWorkToShopData::SetPrintReceipt(TqePrintReceipt AValue)
{
    QMutexLocker lock(&GHooksLock);
    GPrintReceipt = std::move(AValue);
}

void TqeOrderWorkToShopData::DoExecute()
{
    CheckContinue();
    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    // Comes before both kinds of save, so that what it changes in the shop data reaches the
    // written file.
    core->SDM()->UpdateDateFromMeta(sd, core->Catalog());

    VMLog(CSection, u"ポータブルデバイス作業用ディレクトリの削除"_s, TVMLogType::ltExclamation);
    // QDir leaves hidden and system folders out unless asked for them. The list is complete before
    // the first deletion.
    const QFileInfoList folders =
        QDir(sd->RootDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& folder : folders) {
        if (!folder.fileName().startsWith(u"$PortableDevice_"_s, Qt::CaseInsensitive)) continue;
        // A folder that cannot be deleted is only logged; the order goes on.
        if (VMDeleteDirectory(folder.absoluteFilePath(), false))
            VMLog(CSection, u"Delete->"_s + folder.fileName(), TVMLogType::ltExclamation);
        else
            VMLog(CSection, u"Delete Failed->"_s + folder.fileName(), TVMLogType::ltExclamation);
    }

    if (core->IsKioskEdition()) {
        SaveKiosk();
    } else {
        // The folder keeps its name here; only the two fields take the new code.
        sd->OrderCode = core->GetNewOrderCode();
        sd->OriginalFolderName = sd->OrderCode;
        if (!SaveOrderFile(sd, sd->RootDir())) {
            VMDeleteDirectory(sd->RootDir(), false);
            throw VMESaveShopDataIniFailed(u"保存処理に失敗しました"_s, CSection);
        }
    }
    ReplySuccess();
}

// The settings file is written after the move because it holds the code, and the code is settled
// only once a folder of that name exists.
void TqeOrderWorkToShopData::SaveKiosk()
{
    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    const QString datas = VMIncludePathDelimiter(core->Dirs().Datas);
    const QString oldDir = sd->RootDir();
    const QString oldName = QFileInfo(VMExcludePathDelimiter(oldDir)).fileName();

    VMLog(CSection, u"フォルダ名をオーダーコードに変更"_s, TVMLogType::ltExclamation);
    QString code = core->GetNewOrderCode();
    bool moved = MoveFolder(oldDir, datas + code);
    for (int retry = 1; !moved && retry <= CRenameRetries; ++retry) {
        code = core->GetNewOrderCode();
        VMLog(CSection, u"Rename Retry(%1) %2->%3"_s.arg(retry).arg(oldName, code), TVMLogType::ltExclamation);
        moved = MoveFolder(oldDir, datas + code);
    }
    if (!QFileInfo(datas + code).isDir()) {
        VMLog(CSection, u"リネームできなかったのでコピー処理にする"_s, TVMLogType::ltExclamation);
        code = core->GetNewOrderCode();
        bool copied = false;
        // A copy that raises is treated like one that returns false, so the partial target is
        // removed below while the source folder stays.
        try {
            copied = VMCopyDirectory(oldDir, datas + code, false, {});
        } catch (const std::exception&) {
        }
        if (!copied) {
            VMDeleteDirectory(datas + code, false);
            throw VMESaveShopDataIniFailed(u"保存処理に失敗しました(リネーム失敗)"_s, CSection);
        }
        // The source goes only after a complete copy; its deletion is not checked, so a leftover
        // does not fail the order.
        VMDeleteDirectory(oldDir, false);
    }

    const QString newDir = VMIncludePathDelimiter(datas + code);
    sd->SetRootDir(newDir);
    sd->OrderCode = code;
    sd->OriginalFolderName = code;
    if (const TcmKioskData* kd = core->KD(); kd && kd->KioskType() == TcmKioskType::ktRemote)
        sd->ShopInfoOfRemote = kd->ShopInfoOfRemote();
    if (!SaveOrderFile(sd, newDir)) {
        VMDeleteDirectory(newDir, false);
        throw VMESaveShopDataIniFailed(u"保存処理に失敗しました(ini保存に失敗)"_s, CSection);
    }
    // Stands last so that an order whose save failed gets no receipt.
    PrintReceipt(core, newDir);
}

void OrderWorkToShopData(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeOrderWorkToShopData>(ACore, AID);
}
