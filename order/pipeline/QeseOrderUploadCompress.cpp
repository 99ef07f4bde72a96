/*
 * Packs an order's files and overlay images into a split, password-protected zip and leaves the
 * order file enciphered beside it. DoExecute clears the traces of an earlier run, turns the order
 * file back into plain text, loads the file list from it, and then adds, saves and tests the
 * archive. The order file is saved and enciphered last, after the archive has passed its test.
 * Progress runs through FProgress and FProgressPrev, which let saving and testing share one
 * handler. Failures leave the step as exceptions, and ReplySuccess is reached only when the whole
 * sequence has gone through.
 */
#include "QeseOrderUploadCompress.h"

#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMEncrypt.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMLog.h"
#include "VMShop.h"
#include "VMShopCipher.h"
#include "VMZip.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The order file written whole; a write that raises counts as a failed save.
bool SaveOrderFile(TcmShopData* AShopData, const QString& APath)
{
    try {
        return AShopData->SaveShopDataIni(APath);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

namespace {

const QString CSection = u"TqeOrderCompress.DoExecute"_s;
// The zip layer's smallest volume.
constexpr qint64 CMinVolumeSize = 64 * 1024;

// One key serves as the zip password, for the archive test and for the order file's cipher, so all
// of these have to change together.
QString ProgramKey()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

// Removes "file.zip" and its volumes from the order folder: volumes of an earlier run past
// this run's last would otherwise be uploaded with the new archive. False when one of them
// stays.
bool RemoveArchive(const QString& AExportDir)
{
    // A file that cannot be deleted does not end the loop; the remaining volumes are still tried
    // and the failure is reported at the end.
    bool removed = true;
    for (const QString& path : QeOrderArchiveFiles(AExportDir))
        if (!VMDeleteFile(path)) removed = false;
    return removed;
}

// An earlier run of the step left the order file enciphered; it is read as plain text again.
void DecipherOrderFile(const QString& AFile)
{
    // A failure is only logged here and the step goes on to load the file list; the other results
    // of the cipher pass without a message.
    QString error;
    if (VMDecipherShopDataIniInPlace(AFile, ProgramKey(), &error) == TcmShopDataIniCipher::sdcFailed)
        VMLog(CSection, u"DecipherOrderFile:"_s + error, TVMLogType::ltExclamation);
}

void AddOverlayImages(TVMFilesEx& AFiles, const QString& AOverlayDir)
{
    // Each mask is listed on its own, so the entries come as png, psd, ievs, sorted by name within
    // each group. A missing overlay folder gives empty lists and adds nothing.
    for (const QString& mask : {u"*.png"_s, u"*.psd"_s, u"*.ievs"_s}) {
        const QFileInfoList found =
            QDir(AOverlayDir).entryInfoList({mask}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& info : found) {
            TVMFileEx* entry = AFiles.Add();
            entry->SetPath(info.absoluteFilePath());
            entry->SetSize(info.size());
            entry->SetDate(VMQDateTimeToDateTime(info.lastModified()));
            entry->SetIsDir(false);
        }
    }
}

}  // namespace

qint64 TqeOrderCompress::VolumeSize(qint64 AMaxUploadSize, qint64 AOrderDivideSize)
{
    // The max with 0 turns a negative division size into "absent" too: (0, -5) gives 0, (0,
    // 300000) gives 300000, and (500000, 300000) falls through to the last line and gives 300000.
    if (AMaxUploadSize <= 0) return std::max<qint64>(AOrderDivideSize, 0);
    if (AOrderDivideSize <= 0) return AMaxUploadSize;
    return AMaxUploadSize < AOrderDivideSize ? AMaxUploadSize : AOrderDivideSize;
}

// The order of the steps matters: old volumes go before the new archive is made, the order file is
// deciphered before LoadFiles, and it is enciphered only after its last save.
void TqeOrderCompress::DoExecute()
{
    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    // A list left from an earlier upload would make the upload step send only the files named in
    // it, not the new archive.
    core->ClearUploadLosts();
    // File names are appended to this path directly, so RootDir has to end with a path delimiter.
    FExportDir = sd->RootDir();
    const qint64 maxUploadSize = core->MaxUploadSize();
    CheckContinue();

    InitProgress();
    TVMFilesEx files;
    TVMZip zip;
    zip.SetTempDir(VMIncludePathDelimiter(core->Dirs().SysTemp) + u"ORDER_COMPRESS/"_s);

    // The archive is written anew: nothing of an earlier run's archive stays.
    if (!RemoveArchive(FExportDir)) throw VMENewZipFailed(FExportDir + u"file.zip"_s, CSection);
    DecipherOrderFile(sd->ShopDataIniFile());
    core->SDM()->LoadFiles(sd, nullptr, true);
    // Entries are dropped and added below on this local list; it alone decides what goes into the
    // archive.
    files.Assign(sd->Files());

    // For an order loaded from a share, the catalog items flagged IsJpegFake are taken off the
    // list by their path and so stay out of the archive.
    if (sd->LoadSource == TcmShopDataLoadSource::sdlsShare) {
        if (TVMCatalog* catalog = core->Catalog()) {
            TcaItems& items = catalog->Items();
            for (int i = 0; i < items.Count(); ++i) {
                TcaItem* item = items.Items(i);
                if (!item->IsJpegFake()) continue;
                if (TVMFileEx* entry = files.FindItem(item->FilePath(), false)) files.Delete(entry);
            }
        }
    }

    CheckContinue();
    AddOverlayImages(files, sd->OverlayDir());

    CheckContinue();
    // With nothing to pack, saving the order file is all that is left to do; no archive is made
    // and the step ends with success.
    if (files.Count() == 0) {
        if (!SaveOrderFile(sd, sd->RootDir())) {
            VMDeleteDirectory(sd->RootDir(), false);
            throw EVMException(u"保存処理に失敗しました"_s, CSection);
        }
        ReplySuccess();
        return;
    }

    // A limit of 0 or less is no limit; an archive without any limit, or with one below the
    // zip layer's smallest volume, would not be split into "file.zip.001" at all.
    const TcmKioskData* kd = core->KD();
    const qint64 volumeSize = VolumeSize(maxUploadSize, kd ? kd->OrderDivideSize() : 0);
    const QString zipFile = FExportDir + u"file.zip"_s;
    // A limit of 50000, for example, is below 65536 and ends the step here, as does the 0 that
    // VolumeSize gives when both limits are absent.
    if (volumeSize < CMinVolumeSize) throw VMENewZipFailed(zipFile, CSection);
    if (!zip.NewZip(zipFile, ProgramKey(), volumeSize, TzpCompressionLevel::clNormal))
        throw VMENewZipFailed(zipFile, CSection);

    const QString overlayDir = sd->OverlayDir();
    for (const auto& entry : files.List()) {
        CheckContinue();
        const QString& path = entry->Path();
        // Overlay images go under "$OVERLAY" in the archive, other files under no base folder. The
        // comparison ignores case, as the two paths may be spelled differently.
        const QString baseDir = path.startsWith(overlayDir, Qt::CaseInsensitive) ? u"$OVERLAY"_s : QString();
        if (!zip.AddFiles(path, baseDir, u"*"_s, faAnyFile, QString()))
            throw VMEAddZipFailed(baseDir + u':' + path, CSection);
    }

    FProgress = 0;
    FProgressPrev = 0;
    const TzpProgress handler = [this](TVMZip*, double APercent, const QString&, bool& ACancel) {
        // Each pass covers half of the bar. At 73 percent the save shows 36 (36.5 cut off), and
        // the test, with FProgressPrev at 50, shows 86.
        FProgress = qint64(std::trunc(APercent / 2)) + FProgressPrev;
        ReportProgress(FProgress, 100, QString());
        if (!CanContinue()) ACancel = true;
    };
    zip.SetOnZipProgress(handler);
    zip.SetOnTestZipProgress(handler);
    const bool saved = zip.SaveZip();
    // The archive is closed before the result is looked at, so a failed save does not leave it
    // open when the exception is raised.
    zip.CloseZip();
    ReportProgress(50, 100, QString());
    if (!saved) throw VMESaveZipFailed(u"結合に失敗しました"_s, CSection);

    CheckContinue();
    // Moves the shared handler to the upper half of the bar for the test that follows.
    FProgressPrev = 50;
    const QString firstVolume = FExportDir + u"file.zip.001"_s;
    if (!zip.TestZip(firstVolume, ProgramKey())) throw VMETestZipFailed(firstVolume, CSection);

    CheckContinue();
    ReportProgress(100, 100, QString());

    if (!SaveOrderFile(sd, sd->RootDir())) {
        VMDeleteDirectory(sd->RootDir(), false);
        throw EVMException(u"保存処理に失敗しました"_s, CSection);
    }
    // Has to follow the save, which writes the file anew; enciphering first would be undone by it.
    if (!VMEncryptFileInPlace(sd->ShopDataIniFile(), ProgramKey()))
        throw VMEEncryptFailed(sd->ShopDataIniFile(), CSection);

    CheckContinue();
    ReplySuccess();
}

void OrderUploadCompress(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeOrderCompress>(ACore, AID);
}
