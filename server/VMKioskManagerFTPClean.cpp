// Housekeeping of the FTP server of the FTP and remote stations: a connection test, the
// deletion of one order's folder, of old completed orders and of share data, and the
// registry's deletion of one order.

#include "VMKioskManager.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarPath.h"
#include "VMFTP.h"
#include "VMKioskOrderList.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Younger than ADays days; listing times have whole seconds, so a difference within a
// millisecond of the limit counts as the limit.
bool IsYounger(TDateTime ANow, TDateTime AModified, qint32 ADays)
{
    // The difference of two TDateTime values is in days, and 1e-8 day is about 0.86 milliseconds.
    // With ADays 7, an age of 6.5 is younger, while 6.999999995 is not below 6.99999999 and
    // already counts as seven days old.
    return ANow - AModified < double(ADays) - 1e-8;
}

}  // namespace

// Goes beyond the login: it asks the server to create the station's root folder and returns the
// answer of that call. A null or normal station fails without a connection.
bool TcmKioskManager::FTPTest(TcmKioskData* AKD)
{
    if (!AKD || AKD->KioskType() == TcmKioskType::ktNormal) return false;
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    return ftp->MakeDir(AKD->KioskType() == TcmKioskType::ktFTP ? AKD->FtpRoot() : AKD->FtpRoot4R());
}

// Also the path DeleteOrder takes for FTP and remote stations. An order folder that is already
// gone counts as success, so the call can be repeated.
bool TcmKioskManager::FTPDeleteOrder(TcmKioskData* AKD, const QString& AOrderCode)
{
    if (!AKD || AKD->KioskType() == TcmKioskType::ktNormal) return false;
    // The code becomes the last part of the path handed to Delete, so it is checked before a
    // connection is opened.
    if (!VMIsSafeRemoteName(AOrderCode)) {
        Log(u"FTPDeleteOrder:refused order code"_s, TVMLogType::ltExclamation);
        return false;
    }
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    const QString folder =
        (AKD->KioskType() == TcmKioskType::ktFTP ? AKD->FtpDatasRoot() : AKD->FtpDatasRoot4R()) + u'/' + AOrderCode;
    if (!ftp->Exists(folder)) return true;
    return ftp->Delete(folder);
}

// Shared body of FTPDeleteOldOrder and FTPDeleteOldOrder4R. Skipped orders do not make the result
// false; a failed deletion, a failed connection, an exception or an empty completed list does.
bool TcmKioskManager::DeleteOldOrders(TcmKioskData* AKD, bool ARemote)
{
    if (!AKD || AKD->KioskType() != (ARemote ? TcmKioskType::ktRemote : TcmKioskType::ktFTP)) return false;
    TcmKioskOrderList& completed = AKD->OrderListCompleted();
    if (completed.Count() == 0) return false;
    const QString head = ARemote ? u"FTPDeleteOrder4R"_s : u"FTPDeleteOrder"_s;
    auto log = [this](const QString& AText) { Log(AText, TVMLogType::ltExclamation); };
    try {
        std::unique_ptr<TVMFTP> ftp;
        if (!FTPConnect(AKD, ftp)) return false;
        // Taken once, so the pauses between deletions do not shift the age limit from one order to
        // the next.
        const TDateTime now = Now();
        bool failed = false;
        bool deleted = false;
        const QString root = ARemote ? AKD->FtpDatasRoot4R() : AKD->FtpDatasRoot();
        for (int i = completed.Count() - 1; i >= 0; --i) {
            const QString code = completed.Items(i)->OrderCode();
            const QString folder = root + u'/' + code;
            log(head + u" 処理対象チェック:"_s + code);
            if (!VMIsSafeRemoteName(code)) continue;
            if (!ftp->Exists(folder)) continue;
            if (ARemote) log(head + u" 日付チェック"_s);
            // The marker entries decide whether an order may go at all: "_downloaded" for both
            // kinds, and "_completed" as well for a remote station.
            if (!ftp->Exists(folder + u"/_downloaded"_s)) continue;
            if (ARemote && !ftp->Exists(folder + u"/_completed"_s)) continue;
            if (!ARemote) log(head + u" 日付チェック"_s);
            // A remote order ages from the date of its "_completed" entry, an FTP order from the
            // date of the folder itself.
            const TDateTime modified = ftp->GetModifiedDate(ARemote ? folder + u"/_completed"_s : folder);
            // Must come before IsYounger: comparisons with NaN are false, so a folder without a
            // date would pass as old enough and be deleted.
            if (std::isnan(modified)) {
                log(head + u"(A) FTP上のオーダー日付取得に失敗:"_s + u"no date"_s);
                continue;
            }
            if (IsYounger(now, modified, AKD->DeleteDay())) {
                if (ARemote)
                    log(head + u" 削除対称でない"_s +
                        u"(%1 [%2])"_s.arg(VMDateTimeToStr(modified)).arg(AKD->DeleteDay()));
                else
                    log(head + u" 削除対称でない"_s);
                continue;
            }
            if (ftp->Delete(folder)) {
                log(head + u" 削除に成功(Interval:500msec)"_s);
                Pause(500);
                deleted = true;
            } else {
                log(head + u" 削除に失敗"_s);
                // One failure does not end the run; the remaining orders are still tried and only
                // the result changes.
                failed = true;
            }
        }
        // Drops the connection before the refresh, which runs once for the whole run and only if a
        // folder was deleted.
        ftp.reset();
        if (deleted) RefreshOrderList(true);
        return !failed;
    } catch (const std::exception& e) {
        // Folders deleted before the exception stay deleted. If it came from inside the loop, the
        // refresh has not run.
        log(u"FTPDeleteOrder(B):"_s + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TcmKioskManager::FTPDeleteOldOrder(TcmKioskData* AKD)
{
    return DeleteOldOrders(AKD, false);
}

bool TcmKioskManager::FTPDeleteOldOrder4R(TcmKioskData* AKD)
{
    return DeleteOldOrders(AKD, true);
}

// Deletes the directories in the share area whose names start with the order code, so "A12" takes
// both "A12" and "A12_1". Finding none is a success.
bool TcmKioskManager::FTPDeleteShareData(TcmKioskData* AKD, const QString& AOrderCode)
{
    if (!AKD || AKD->KioskType() != TcmKioskType::ktFTP) return false;
    // An empty code is the prefix of every name in the share area.
    if (!VMIsSafeRemoteName(AOrderCode)) {
        Log(u"FTPDeleteShareData:refused order code"_s, TVMLogType::ltExclamation);
        return false;
    }
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    const QString root = AKD->FtpShareRoot();
    auto items = ftp->List(root);
    if (!items) return false;
    for (const TVMFTPListItem& item : *items) {
        if (!item.FileName.startsWith(AOrderCode, Qt::CaseSensitive)) continue;
        if (item.ItemType != TVMFTPItemType::itDirectory || !VMIsSafeRemoteName(item.FileName)) continue;
        const QString path = root + u'/' + item.FileName;
        // The listing was taken once before the loop and each deletion adds a pause, so an entry
        // may have vanished since.
        if (!ftp->Exists(path)) continue;
        if (!ftp->Delete(path)) {
            Log(u"FTPDeleteShareData 削除に失敗"_s, TVMLogType::ltExclamation);
            // Stops at the first failure, unlike FTPDeleteOldShareData, which carries on and
            // reports the failure at the end.
            return false;
        }
        Log(u"FTPDeleteShareData 削除に成功(Interval:500msec)"_s, TVMLogType::ltExclamation);
        Pause(500);
    }
    return true;
}

// Works by age alone, using the dates of the listing, and takes files as well as directories. An
// unsafe name or a missing date skips the entry without making the result false.
bool TcmKioskManager::FTPDeleteOldShareData(TcmKioskData* AKD)
{
    if (!AKD || AKD->KioskType() != TcmKioskType::ktFTP) return false;
    std::unique_ptr<TVMFTP> ftp;
    if (!FTPConnect(AKD, ftp)) return false;
    const QString root = AKD->FtpShareRoot();
    auto items = ftp->List(root);
    if (!items) return false;
    const TDateTime now = Now();
    bool failed = false;
    for (const TVMFTPListItem& item : *items) {
        if (item.FileName == u"."_s || item.FileName == u".."_s) continue;
        Log(u"FTPDeleteOldShareData 処理対象チェック:"_s + item.FileName, TVMLogType::ltExclamation);
        if (!VMIsSafeRemoteName(item.FileName)) continue;
        // An entry without a date is taken as not old enough.
        if (std::isnan(item.ModifiedDate) || IsYounger(now, item.ModifiedDate, AKD->ShareDataDeleteDay())) {
            Log(u"FTPDeleteOldShareData 削除対称でない"_s, TVMLogType::ltExclamation);
            continue;
        }
        if (ftp->Delete(root + u'/' + item.FileName)) {
            Log(u"FTPDeleteOldShareData 削除に成功(Interval:500msec)"_s, TVMLogType::ltExclamation);
            Pause(500);
        } else {
            Log(u"FTPDeleteOldShareData 削除に失敗"_s, TVMLogType::ltExclamation);
            failed = true;
        }
    }
    return !failed;
}

bool TcmKioskManager::DeleteOrder(TcmKioskOrder* AOrder)
{
    if (!AOrder || !AOrder->KioskData()) return false;
    TcmKioskData* kd = AOrder->KioskData();
    switch (kd->KioskType()) {
    case TcmKioskType::ktNormal: {
        // Only a folder directly inside the station's data folder.
        const QString datas = QDir::cleanPath(QFileInfo(kd->KioskDatasDir()).absoluteFilePath());
        const QString folder = QDir::cleanPath(QFileInfo(AOrder->Path()).absoluteFilePath());
        // The parent is compared twice, first as cleaned text, then with symbolic links resolved.
        // With data folder /k/data, /k/data/O1 passes and /k/data/O1/sub is refused. A missing
        // folder has an empty canonical path, so while the data folder exists it is refused too.
        if (AOrder->Path().isEmpty() || QFileInfo(folder).absolutePath() != datas ||
            QFileInfo(folder).canonicalPath() != QFileInfo(datas).canonicalFilePath()) {
            Log(u"DeleteOrder:refused folder "_s + AOrder->Path(), TVMLogType::ltExclamation);
            return false;
        }
        return VMDeleteDirectory(folder, false);
    }
    case TcmKioskType::ktFTP:
    case TcmKioskType::ktRemote:
        return FTPDeleteOrder(kd, AOrder->OrderCode());
    }
    return false;
}
