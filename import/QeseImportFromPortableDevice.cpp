/*
 * Copies the chosen objects of a portable device into DestDir and turns the location into a folder
 * of those copies. DoExecute runs four stages in order: choosing objects by kind and group,
 * emptying the work folder, copying, and listing the result. During the copies the device access
 * calls OnWPDCopyProgress, which updates the byte totals, reports through Report and passes a stop
 * request back. The meter reads the same running total for its estimate. An error that reaches
 * ReplyError deletes the work folder again.
 */
#include "QeseImportFromPortableDevice.h"

#include "QeDefine.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseSetFileGroups.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMLog.h"
#include "VMWPD.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using namespace QeseImportFromPortableDevice;
using json = nlohmann::ordered_json;

namespace {

const QString kSection = u"TqeImportFromPortableDevice.DoExecute"_s;

void Log(const QString& AText, const QString& ASection = QString())
{
    VMLog(ASection, AText, TVMLogType::ltExclamation);
}

QString BoolText(bool AValue)
{
    return AValue ? u"TRUE"_s : u"FALSE"_s;
}

QString Seconds(const QElapsedTimer& ATimer)
{
    return QString::number(double(ATimer.elapsed()) / 1000.0);
}

// The kind of a device object decides whether the import targets take it.
bool Wanted(TVMExtType AType, const TqeRecognize& ARecognize)
{
    using T = TqeRecognizeImportTarget;
    const TqeRecognizeImportTargets targets = ARecognize.ImportTargets;
    switch (AType) {
    case TVMExtType::extTypeJpeg:
    case TVMExtType::extTypeTiff:
    case TVMExtType::extTypeBmp:
    case TVMExtType::extTypePng:
    case TVMExtType::extTypeHeic: return targets.Contains(T::itPhoto);
    case TVMExtType::extTypeRaw: return targets.Contains(T::itRaw);
    case TVMExtType::extTypeMovie: return targets.Contains(T::itVideo);
    case TVMExtType::extTypeAudio: return targets.Contains(T::itAudio);
    case TVMExtType::extTypePDF: return targets.Contains(T::itPDF);
    case TVMExtType::extTypeISO: return true;
    case TVMExtType::extTypeUnknown: return false;
    }
    return false;
}

// A device name as one path component; empty when it cannot be one.
QString SafeComponent(const QString& AName)
{
    const QString name = VMToSafeFileName(AName);
    // The test looks at the cleaned name, because that is the text that goes into the path; a dot
    // name would point at the folder itself or its parent.
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(QChar(0))) return {};
    return name;
}

}  // namespace

TqeImportFromPortableDevice::TqeImportFromPortableDevice(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID,
                                                         const QString& ADestDir, TqeRecognizeLocation* ALocation)
    : TqeSocketEventThread(ACore, APigeon, AID), DestDir(ADestDir), Location(ALocation)
{
}

TqeImportFromPortableDevice::~TqeImportFromPortableDevice()
{
    StopAndWait();
}

quint32 TqeImportFromPortableDevice::Now() const
{
    return TickCount ? TickCount() : VMTickCount32();
}

// With ADestDir "/work/d", Path "DCIM\100\A.JPG" and Filename "A.JPG" the result is
// "/work/d/DCIM/100/A.JPG". The last name of Path is dropped and Filename takes its place, so the
// two may differ.
QString TqeImportFromPortableDevice::DestinationOf(const QString& ADestDir, const TVMWPDObject& AObject)
{
    QString root = QDir::cleanPath(ADestDir);
    QString path = root;
    // The folder part of the device path: every name but the object's own.
    QStringList names = AObject.Path.split(u'\\');
    names.removeLast();
    for (const QString& name : names) {
        const QString safe = SafeComponent(name);
        // A leading or doubled backslash yields an empty name here, and the whole object is
        // refused rather than the name skipped.
        if (safe.isEmpty()) return {};
        path += u'/' + safe;
    }
    const QString file = SafeComponent(AObject.Filename);
    if (file.isEmpty()) return {};
    path += u'/' + file;
    // The slash after root matters: without it "/work/d2/A.JPG" would count as lying below
    // "/work/d".
    if (!QDir::cleanPath(path).startsWith(root + u'/')) return {};
    return path;
}

void TqeImportFromPortableDevice::OnHandleException(const std::exception& AException, bool& AHandled)
{
    // These four exception classes are marked as handled before the base class sees them; another
    // exception keeps the AHandled value that came in.
    if (dynamic_cast<const EQECopyFailure*>(&AException) || dynamic_cast<const EQEPrepareFailure*>(&AException) ||
        dynamic_cast<const EQENoFile*>(&AException) || dynamic_cast<const EFolderIsEmpty*>(&AException))
        AHandled = true;
    TqeSocketEventThread::OnHandleException(AException, AHandled);
}

void TqeImportFromPortableDevice::ReplyError(const std::exception& AException)
{
    VMDeleteDirectory(DestDir, false);
    TqeSocketEventThread::ReplyError(AException);
}

void TqeImportFromPortableDevice::Report()
{
    // The two extra lines are filled from the top: 2 slow and 1 failed copies use both, while 0
    // slow and 1 failed put the failure count in the first line and leave the second empty.
    FProgressDetailSubA.clear();
    FProgressDetailSubB.clear();
    if (FSlowCount > 0 || FErrorCount == 0) {
        if (FSlowCount > 0) FProgressDetailSubA = QString::asprintf("低速モードでのコピー:%u", FSlowCount);
        if (FErrorCount > 0) FProgressDetailSubB = QString::asprintf("コピーに失敗したファイル:%u", FErrorCount);
    } else {
        FProgressDetailSubA = QString::asprintf("コピーに失敗したファイル:%u", FErrorCount);
    }
    const json detail{{"info", FProgressDetail.toStdString()},
                      {"infoSubA", FProgressDetailSubA.toStdString()},
                      {"infoSubB", FProgressDetailSubB.toStdString()}};
    const TmeInfo estimate = FMeter ? FMeter->Info() : TmeInfo{};
    ReportProgressJsonWithEstimate(FCurrentTotalTransferred, FTotalSize, estimate, &detail);
}

void TqeImportFromPortableDevice::OnWPDCopyProgress(TVMPortableDevices*, TVMPortableDeviceCopyState AState,
                                                    TVMWPDObject* AObject, qint64 ATransferred, bool& ACancel)
{
    switch (AState) {
    case TVMPortableDeviceCopyState::csStart:
        FProgressDetail = AObject ? AObject->Filename : QString();
        // Zero means that no copy progress has been shown for this object yet, so its first csCopy
        // event reports at once.
        FPrevRefresh = 0;
        Report();
        break;
    case TVMPortableDeviceCopyState::csCopy: {
        // ATransferred counts within the current object and is added to the bytes of the finished
        // ones: 5000 done and 1000 of this object give 6000.
        FCurrentTotalTransferred = FTotalTransferred + ATransferred;
        const quint32 now = Now();
        // The unsigned difference survives the wrap of the 32-bit counter: from 4294966296 to 1000
        // it is 2000, still inside the pause of 3000 ticks.
        if (FPrevRefresh == 0 || quint32(now - FPrevRefresh) > 3000) {
            FPrevRefresh = now;
            Report();
        }
        break;
    }
    case TVMPortableDeviceCopyState::csComplete:
        Log(u"コピー完了プログレス処理"_s);
        FTotalTransferred += ATransferred;
        FCurrentTotalTransferred = FTotalTransferred;
        Report();
        break;
    }
    // Set after each event, so a stop request reaches the device access in the middle of a copy.
    ACancel = !CanContinue();
}

void TqeImportFromPortableDevice::DoExecute()
{
    InitProgress();
    CheckContinue();
    if (!Location || !Location->WPDObjects()) throw EVMException(u"ロケーションが不正です"_s, kSection);
    TqeRecognize& recognize = QeRecognizeOf(Core());
    // Without a catalog there are no extension tables: each object is then extTypeUnknown, Wanted
    // refuses it, and the run ends in the "no files" case of stage 3.
    const TVMExts* exts = Core()->Catalog() ? &Core()->Catalog()->Exts() : nullptr;
    TVMWPDObjects& objects = *Location->WPDObjects();

    // 1. The objects that the groups and the targets choose.
    std::vector<TVMWPDObject*> chosen;
    FTotalSize = 0;
    for (int i = 0; i < objects.Count(); ++i) {
        TVMWPDObject* object = objects.GetItem(i);
        const QString suffix = QFileInfo(object->Filename).suffix();
        const TVMExtType type =
            exts && !suffix.isEmpty() ? exts->GetType(u"."_s + suffix) : TVMExtType::extTypeUnknown;
        if (type == TVMExtType::extTypeMovie && !recognize.AllowImportMovie()) continue;
        if (!Location->IsSelectedGroupItem(*object)) continue;
        if (!Wanted(type, recognize)) continue;
        chosen.push_back(object);
        FTotalSize += qint64(object->SizeBytes);
    }
    Log(u"TqeImportFromPortableDevice.DoExecute:Total Copy File Num->"_s + QString::number(chosen.size()));
    CheckContinue();

    // 2. A fresh work folder.
    VMDeleteDirectory(DestDir, false);
    // The folder was deleted first because stage 4 lists whatever lies in it; files of an earlier
    // run would otherwise join the location.
    if (!VMForceDirectories(DestDir)) throw EQEPrepareFailure(u"出力先が準備できませんでした"_s, kSection);

    // 3. The copies; whatever goes wrong here is a failed copy.
    try {
        Synchronize([this] {
            FMeter = std::make_unique<TVMMeter>(
                0, FTotalSize, [this](TVMMeter*, qint64& ATransferred) { ATransferred = FCurrentTotalTransferred; },
                MeterClock);
        });
        Log(u"Copy From Portable Device Start"_s, kSection);
        int copied = 0;
        FSlowCount = 0;
        FErrorCount = 0;
        // A percentage: 50 gives 0.5. At 0 the first attempt already runs with the ratio of the
        // slow attempt.
        const double ratio = double(recognize.WPDCopyBufferRatio) / 100.0;
        TVMPortableDevices* wpd = recognize.WPD();
        const QString deviceID = objects.DeviceID();
        const auto onProgress = [this](TVMPortableDevices* ASender, TVMPortableDeviceCopyState AState,
                                       PVMWPDObject AObject, qint64 ABytes,
                                       bool& ACancel) { OnWPDCopyProgress(ASender, AState, AObject, ABytes, ACancel); };
        for (TVMWPDObject* object : chosen) {
            const QString dest = DestinationOf(DestDir, *object);
            if (dest.isEmpty()) {
                // A name that would not stay one name inside the work folder.
                Log(u"refused device path -> "_s + object->Path + u" / "_s + object->Filename, kSection);
                // A refused object counts as failed but gets no placeholder, because it has no
                // usable destination.
                ++FErrorCount;
                continue;
            }
            VMForceDirectories(QFileInfo(dest).absolutePath());

            bool ok = false;
            bool failed = false;
            Log(u"Call CopyFileFromDevice"_s, kSection);
            QElapsedTimer timer;
            timer.start();
            try {
                ok = wpd->CopyFileFromDevice(deviceID, object, dest, ratio, onProgress);
                Log(u"CopyFileFromDevice -> "_s + BoolText(ok) + u" / "_s + Seconds(timer) + u" sec"_s, kSection);
            } catch (const std::exception& e) {
                Log(u"CopyFileFromDevice Failed -> "_s + QString::fromUtf8(e.what()));
                // An exception is treated like a false result, so the slow attempt below still
                // gets its turn.
                ok = false;
            }
            if (ok) {
                ++copied;
            } else if (!wpd->Canceled()) {
                // With a ratio of 0 a second attempt would repeat the first, so it is left out.
                const bool slow = recognize.WPDCopyBufferRatio != 0;
                Log(u"CopyFileFromDevice Failed. TrySlowTransfer -> "_s + BoolText(slow));
                if (slow) {
                    ++FSlowCount;
                    Log(u"Call CopyFileFromDevice(slow)"_s, kSection);
                    timer.restart();
                    try {
                        ok = wpd->CopyFileFromDevice(deviceID, object, dest, 0, onProgress);
                        Log(u"CopyFileFromDevice(slow) -> "_s + BoolText(ok) + u" / "_s + Seconds(timer) + u" sec"_s,
                            kSection);
                        if (ok)
                            ++copied;
                        else if (!wpd->Canceled()) {
                            Log(u"CopyFileFromDevicee(slow) Failed"_s);
                            failed = true;
                        }
                    } catch (const std::exception& e) {
                        Log(u"CopyFileFromDevice(slow) Failed -> "_s + QString::fromUtf8(e.what()));
                        failed = true;
                    }
                } else {
                    failed = true;
                }
            }
            // Checked before the placeholder step, so a cancelled object is not counted as failed.
            if (wpd->Canceled()) break;
            if (failed) {
                // An empty placeholder keeps the file's place.
                QFile::remove(dest);
                // What the failed copy left is removed first; the empty file is then found by the
                // listing of stage 4 like a real copy.
                QFile placeholder(dest);
                if (placeholder.open(QIODevice::WriteOnly | QIODevice::Truncate)) placeholder.close();
                ++FErrorCount;
            }
            // Copies and placeholders alike take the device's date as both file times.
            VMSetFileTimes(dest, object->Date, object->Date);
        }
        // Placeholders do not count: when no object was really copied, the run fails even though
        // the folder may hold files.
        if (copied == 0) {
            Log(u"Copy From Portable Device Failure"_s, kSection);
            // Thrown inside the try block, so it leaves DoExecute wrapped in EQECopyFailure.
            throw EQENoFile(u"no files"_s, kSection);
        }
        Log(u"Copy From Portable Device End"_s, kSection);
    } catch (...) {
        throw EQECopyFailure(u"コピーに失敗しました"_s, kSection, std::current_exception());
    }
    CheckContinue();

    // 4. The location becomes the folder of copies.
    TVMFiles found;
    bool cancel = false;
    VMSearchFiles(DestDir, found, QString(), exts, QStringList(), true, cancel, {});
    TVMFiles kept;
    for (const TVMFile& file : found)
        if (!file.IsDir && !(file.Attribute & (faHidden | faSymLink))) kept.append(file);
    if (kept.isEmpty()) throw EFolderIsEmpty(u"ファイルが見つかりません"_s, kSection);
    CheckContinue();
    std::sort(kept.begin(), kept.end(),
              [](const TVMFile& A, const TVMFile& B) { return A.Path.compare(B.Path, Qt::CaseInsensitive) < 0; });
    CheckContinue();
    Synchronize([this, &kept, &recognize] {
        // The root, the list and the flag change in one synchronized step, and the watcher starts
        // last so that it begins with the new folder.
        Location->RootDir = DestDir;
        Location->Files().Assign(kept);
        Location->Copied = true;
        recognize.StartLatestLocationWatcher(Location);
    });
    ReplySuccess();
}
