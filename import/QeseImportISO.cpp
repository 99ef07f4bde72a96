/*
 * Reads the disc of the latest location into an ISO image in a fresh temporary folder and turns
 * that location into an ISO location. ImportISO starts a worker that frees itself; its DoExecute
 * checks the medium, locks the drive, reads with progress and then switches the location over. The
 * location watcher is stopped for the read and started again on leaving, on success as on failure.
 * A failure during the medium check, the lock or the read also ejects the disc.
 */
#include "QeseImportISO.h"

#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseSetFileGroups.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMOpticalDrive.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"TqeImportForISO.DoExecute"_s;

QString CleanLabel(const QString& ALabel)
{
    QString out;
    for (const QChar c : VMToSafeFileName(ALabel))
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F && c.category() != QChar::Other_Control) out.append(c);
    // Trimming comes before the dot step, so " .x" is trimmed to ".x" and its dot is still caught.
    out = out.trimmed();
    // Leading dots would hide the image from the listing (and ".." would read as a folder).
    for (qsizetype i = 0; i < out.size() && out[i] == u'.'; ++i) out[i] = QChar(0xFF0E);
    return out;
}

}  // namespace

QString QeISOImageFolder(const QString& ASysTemp, int AIndex)
{
    return VMIncludePathDelimiter(ASysTemp) + u"$ISO_%1/"_s.arg(AIndex);
}

QString QeISOImageName(const QString& ALabel, int AIndex, TqeRecognizeMediumType AType)
{
    const QString kind = AType == TqeRecognizeMediumType::mtDVD  ? u"dvd"_s
                         : AType == TqeRecognizeMediumType::mtBD ? u"bd"_s
                                                                 : u"cd"_s;
    const QString label = CleanLabel(ALabel);
    return label.isEmpty() ? u"%1.%2.iso"_s.arg(AIndex).arg(kind) : u"%1.%2.%3.iso"_s.arg(label).arg(AIndex).arg(kind);
}

TqeImportForISO::TqeImportForISO(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID)
{
}

TqeImportForISO::~TqeImportForISO()
{
    StopAndWait();
}

void TqeImportForISO::KillPigeon()
{
    Synchronize([this] {
        if (TqePigeon* pigeon = Pigeon()) pigeon->SetStatus(TqePigeonStatus::sKill);
    });
}

void TqeImportForISO::DoExecute()
{
    InitProgress();
    TqeRecognize& recognize = QeRecognizeOf(Core());
    // Whatever happens, the latest location is watched again at the end.
    struct TRestartWatcher
    {
        TqeImportForISO* Worker;
        TqeRecognize& Recognize;
        ~TRestartWatcher()
        {
            // An exception that left this destructor would end the program, so it is swallowed
            // here.
            try {
                Worker->Synchronize([this] {
                    if (TqeRecognizeLocation* latest = Recognize.LatestLocation())
                        Recognize.StartLatestLocationWatcher(latest);
                });
            } catch (...) {
            }
        }
    } restartWatcher{this, recognize};

    TqeRecognizeLocation* latest = nullptr;
    int index = -1;
    Synchronize([&] {
        latest = recognize.LatestLocation();
        // With 3 locations the index is 2 and the image goes to "$ISO_2/".
        index = recognize.Count() - 1;
    });
    if (!latest) throw EVMException(u"ロケーションが不正です"_s, kSection);
    TVMOpticalDrives* fox = recognize.Fox();
    if (!fox || !fox->Active()) throw EVMException(u"光学ドライブが使えません"_s, kSection);
    const int drive = int(latest->DeviceIndex);
    const QString identity = latest->DeviceVendorID + u" / "_s + latest->DeviceProductID;

    const QString folder = QeISOImageFolder(Core()->Dirs().SysTemp, index);
    const QString image = folder + QeISOImageName(fox->VolumeLabel(drive), index, latest->DeviceMediumType());
    // An image with another label from an earlier run would otherwise stay and could be listed
    // with the new one.
    if (QFileInfo(folder).isDir()) QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) throw EVMException(u"フォルダが作成できません -> "_s + folder, kSection);

    FImporting = true;
    // The disc is about to be locked and read: the watcher must not report it gone.
    Synchronize([&recognize] { recognize.StopLatestLocationWatcher(); });

    // Tells the handler below whether the drive has to be unlocked.
    bool locked = false;
    try {
        TVMOpticalMediumInformation medium;
        // Accepted is a finished disc with one session and one track: tracks 1 to 12 give
        // LastTrack 12 and are refused.
        const bool known = fox->GetMediumInformation(drive, medium);
        if (!known || medium.MediumStatus != TVMOpticalMediumStatus::msComplete || medium.FirstSession != 1 ||
            medium.LastSession != 1 || medium.FirstTrack != 1 || medium.LastTrack != 1) {
            KillPigeon();
            throw VMEUnSupportDisc(u"un support disc(empty?) -> "_s + identity, QString());
        }
        if (!fox->Lock(drive)) {
            KillPigeon();
            throw Exception(u"lock device failure -> "_s + identity);
        }
        locked = true;

        InitProgress();
        // started tells a read that never began from one that broke off, and aborted marks the
        // stop that the callback asked for.
        bool started = false, aborted = false;
        const bool read = fox->ReadImage(drive, image, [&](qint64 ADone, qint64 ATotal, bool& AAbort) {
            started = true;
            ReportProgress(ADone, ATotal, u"%1/%2"_s.arg(ADone).arg(ATotal));
            if (!CanContinue()) AAbort = aborted = true;
        });
        if (!read && !started && !aborted) {
            KillPigeon();
            throw Exception(u"make iso failure"_s);
        }
        ReportProgress(100, 100, QString());
        FImporting = false;
        // A stopped read can also return false, so CheckContinue gets the first say before it is
        // treated as a failed image.
        CheckContinue();
        // A read that broke off (an unreadable sector, a drive pulled) leaves no usable image.
        if (!read) throw Exception(u"make iso failure"_s);

        Synchronize([&] {
            // The type and root are set before the files are listed, so the listing works on the
            // image folder.
            latest->LocationType = TqeRecognizeLocationType::ltISO;
            latest->RootDir = folder;
            latest->Copied = true;
            recognize.ListUpFiles(*latest);
        });
    } catch (...) {
        FImporting = false;
        // The lock goes before the eject; a successful run leaves out the eject.
        if (locked) fox->Unlock(drive);
        fox->Eject(drive);
        throw;
    }
    FImporting = false;
    fox->Unlock(drive);

    Synchronize([&] { recognize.toJson(Result()); });
    ReplySuccess();
}

void ImportISO(TqecrKernel* ACore, const QString& AID)
{
    auto worker = std::make_unique<TqeImportForISO>(ACore, ACore->Pigeon(), AID);
    // Set before start, because the thread may end before start returns; release then hands
    // ownership to the thread without touching the object.
    worker->SetFreeOnTerminate(true);
    worker->start();
    worker.release();
}
