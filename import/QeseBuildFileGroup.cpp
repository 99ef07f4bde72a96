/*
 * Does the listing work away from the main thread. BuildFileGroup picks one of two workers; its
 * DoExecute collects the entries, feeds them one by one to a TqeFileGroupsBuilder that fills the
 * kernel's two group lists, and copies the sorted lists to the location before the reply. The
 * kernel's lists are thus the working copies, cleared at the start of each run. The portable
 * worker has its own DoExecute but shares the reply, the stop checks and the exception handling
 * with its base.
 */
#include "QeseBuildFileGroup.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeSocket.h"
#include "QeseSetFileGroups.h"
#include "VERarDateTime.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMLog.h"
#include "VMWPD.h"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"TqeGetFileGroups.DoExecute"_s;
const QString kSection4Portable = u"TqeGetFileGroups4Portable.DoExecute"_s;

// The type of AName's suffix (what follows the last "." of the last "/"-part); the type
// of the previous suffix is kept, as names in a row mostly share theirs.
class TTypeOf
{
public:
    explicit TTypeOf(const TVMExts* AExts) : FExts(AExts) {}
    TVMExtType operator()(const QString& AName)
    {
        const qsizetype dot = AName.lastIndexOf(u'.');
        // The dot must follow the last slash and have something behind it: "a/b.JPG" has its dot
        // at 3 and its slash at 1 and yields ".JPG", while "dir.x/file" (dot 3, slash 5) and
        // "name." are of unknown type. Without an extension table everything is unknown.
        if (!FExts || dot < 0 || dot <= AName.lastIndexOf(u'/') || dot + 1 == AName.size())
            return TVMExtType::extTypeUnknown;
        const QStringView suffix = QStringView(AName).mid(dot);
        // The comparison is case-sensitive, so ".jpg" after ".JPG" only costs another lookup.
        if (!FHasLast || suffix != FLastSuffix) {
            FLastSuffix = suffix.toString();
            FLastType = FExts->GetType(FLastSuffix);
            FHasLast = true;
        }
        return FLastType;
    }

private:
    const TVMExts* FExts;
    bool FHasLast = false;
    QString FLastSuffix;  // with its "."
    TVMExtType FLastType = TVMExtType::extTypeUnknown;
};

// The kinds found become the import targets; a portable device with photos imports photos.
void SetImportTargets(TqeRecognize& ARecognize, TqeRecognizeImportTargets AFound, bool APortable)
{
    TqeRecognizeLocation* latest = ARecognize.LatestLocation();
    ARecognize.ImportTargets = AFound;
    // One photo on a device is enough to leave itPhoto as the single target, whatever else was
    // found. Devices without photos and plain file locations keep all kinds found.
    if (APortable && latest && latest->NumOfPhoto() > 0)
        ARecognize.ImportTargets = {TqeRecognizeImportTarget::itPhoto};
}

}  // namespace

bool TqeBuildFileGroup::CanContinueFast()
{
    // The pigeon's status is atomic: no trip to the main thread is needed.
    return !Terminated() && !ForceKill() && Pigeon() && Pigeon()->Status() == TqePigeonStatus::sContinue;
}

void TqeBuildFileGroup::ReplyLocationInfo(const QString* ALatestFiles)
{
    QString context = u"{\"locationInfo\":"_s;
    // The latest location's files stand in the answer twice.
    if (ALatestFiles) context.reserve(2 * ALatestFiles->size() + 65536);
    Recognize().WriteJson(context, ALatestFiles);
    context += u",\"success\":true}"_s;
    Synchronize([this, &context] {
        TqecrKernel* core = Core();
        // An answer to a request that the kernel has since replaced is dropped without an error. A
        // worker without a pigeon skips this test.
        if (Pigeon() && Pigeon() != core->Pigeon()) return;
        TqeSocket* socket = QeAPIOf(core).Socket();
        if (!socket) throw EVMException(u"Socketが不正"_s, u"TqeAPI.ReplyToClient"_s);
        socket->ReplyTextToClient(ID(), context);
    });
}

void TqeBuildFileGroup::CheckContinueEach()
{
    // The cheap test runs for each entry; only when it fails is the full CheckContinue asked,
    // which decides whether the work really ends.
    if (!CanContinueFast()) CheckContinue();
}

TqeBuildFileGroup::TqeBuildFileGroup(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID)
{
}

TqeBuildFileGroup::~TqeBuildFileGroup()
{
    // The thread runs DoExecute on this object and uses Files, so it must have ended before the
    // members are destroyed.
    StopAndWait();
}

TqeBuildFileGroup4Portable::~TqeBuildFileGroup4Portable()
{
    // Waiting in the base destructor alone would be too late: by then the object is no longer a
    // portable worker, and a virtual call from the running thread would reach the base's version.
    StopAndWait();
}

TqeRecognize& TqeBuildFileGroup::Recognize() const
{
    return QeRecognizeOf(Core());
}

void TqeBuildFileGroup::OnHandleException(const std::exception& AException, bool& AHandled)
{
    // A missing device or an empty listing is an expected outcome, so it is marked as handled
    // before the inherited step sees the flag.
    if (dynamic_cast<const VMECopyTargetNotAvailble*>(&AException) || dynamic_cast<const VMEFileNotFound*>(&AException))
        AHandled = true;
    TqeSocketEventThread::OnHandleException(AException, AHandled);
}

void TqeBuildFileGroup::DoExecute()
{
    TqeRecognize& recognize = Recognize();
    TqeRecognizeLocation* latest = recognize.LatestLocation();
    if (!latest) throw EVMException(u"ロケーションが不正です"_s, kSection);
    TqecrKernel* core = Core();
    Files.clear();
    core->FileGroupsOfDate.clear();
    core->FileGroupsOfFolder.clear();
    // Taken once, so that all entries are grouped against the same moment, which also becomes the
    // location's GroupBuildTime.
    const TDateTime t0 = VMQDateTimeToDateTime(QDateTime::currentDateTime());

    const TVMExts* exts = core->Catalog() ? &core->Catalog()->Exts() : nullptr;
    // Excluded folder names apply to plain folder locations only. A downloaded folder counts as
    // one, since its LocationType is ltFolder.
    const bool exclude =
        latest->LocationType == TqeRecognizeLocationType::ltFolder && !recognize.ExcludeFolderNames.isEmpty();
    // A long listing (a whole disk) stops at a cancel.
    QeListLocationFiles(latest->RootDir, exts, exclude ? recognize.ExcludeFolderNames : QStringList(), Files,
                        [this] { return !CanContinueFast(); });
    // Must come before the test for an empty list: a listing cut short by a cancel may be empty
    // too and would be answered as "no files found".
    CheckContinue();

    if (Files.isEmpty()) {
        // The error answer still carries the recognition state, so the result is filled before
        // ReplyError.
        recognize.toJson(Result());
        VMLog(kSection, QString::fromStdString(latest->toJson().dump()), TVMLogType::ltExclamation);
        const VMEFileNotFound error(u"ファイルが見つかりませんでした\r\n"_s + latest->Name, kSection);
        ReplyError(error);
        return;
    }

    // The answer's file list is written on other threads while the groups are built (here,
    // after them, when no thread can be started); the location takes the list only once
    // they are (a cancel leaves it as it was).
    std::future<QString> filesText = std::async(std::launch::async | std::launch::deferred,
                                                [this] { return QeFilesJsonText(std::as_const(Files)); });

    // Until filesText.get() the list may only be read, as the writer may be reading it on another
    // thread. If a cancel throws out of the loop, the future's destructor waits for a writer
    // already running, so Files is not destroyed under it.
    TqeRecognizeImportTargets found;
    TqeFileGroupsBuilder groups(core->FileGroupsOfDate, core->FileGroupsOfFolder);
    TTypeOf typeOf(exts);
    for (const TVMFile& file : std::as_const(Files)) {
        CheckContinueEach();
        // A file without a valid date is logged but still grouped.
        if (std::isnan(file.Date)) VMLog(kSection, u"wrong date -> "_s + file.Path, TVMLogType::ltExclamation);
        groups.Add(file.Date, t0, file.Size, file.Path, typeOf(file.Path), found);
    }
    // Sorted before the copies are made, so that kernel and location hold the groups in the same
    // order.
    QeSortFileGroups(core->FileGroupsOfDate);
    QeSortFileGroups(core->FileGroupsOfFolder);

    latest->Files().Assign(std::as_const(Files));
    latest->FileGroupsOfDate = core->FileGroupsOfDate;
    latest->FileGroupsOfFolder = core->FileGroupsOfFolder;
    latest->GroupBuildTime = t0;
    SetImportTargets(recognize, found, false);
    // Waits for the writer, or runs it here if it was deferred; an exception from the writer is
    // thrown at this point.
    const QString files = filesText.get();
    // The text stands for this build's location only; another latest location writes its own.
    ReplyLocationInfo(recognize.LatestLocation() == latest ? &files : nullptr);
}

void TqeBuildFileGroup4Portable::DoExecute()
{
    TqeRecognize& recognize = Recognize();
    TqeRecognizeLocation* latest = recognize.LatestLocation();
    if (!latest) throw EVMException(u"ロケーションが不正です"_s, kSection4Portable);
    TqecrKernel* core = Core();
    core->FileGroupsOfDate.clear();
    core->FileGroupsOfFolder.clear();
    const TDateTime t0 = VMQDateTimeToDateTime(QDateTime::currentDateTime());

    TVMPortableDevices* wpd = recognize.WPD();
    // The device may have been unplugged or replugged since the location was chosen, so the list
    // is read anew before the ID is searched for.
    wpd->RefreshDevices();
    TVMPortableDevice device;
    bool present = false;
    for (const TVMPortableDevice& entry : wpd->Devices())
        if (entry.ID.compare(latest->PortableDeviceID, Qt::CaseInsensitive) == 0) {
            device = entry;
            present = true;
            break;
        }
    if (!present)
        throw VMECopyTargetNotAvailble(u"コピー対象が不明(%1)"_s.arg(latest->PortableDeviceID), kSection4Portable);

    // Without a catalog the masks are empty and each object is of unknown type.
    const TVMExts* exts = core->Catalog() ? &core->Catalog()->Exts() : nullptr;
    const QStringList masks = exts ? exts->toStringArray() : QStringList();
    latest->SetWPDObjects(wpd->EnumAllObjects(
        device, masks, recognize.IncludeFolderNames4PDev, recognize.ExcludeFolderNames,
        recognize.MaxDirectoryHierarchy4PDev, [this](TVMWPDObjects*, const TVMWPDObject&, bool& ACancel) {
            // The empty call makes the worker wait for the main thread at each report, before it
            // asks whether to go on.
            Synchronize([] {});
            if (!CanContinue()) ACancel = true;
        }));
    // As in the file worker, a cancelled enumeration must end here and not be taken for a device
    // without files.
    CheckContinue();

    const TVMWPDObjects& objects = *latest->WPDObjects();
    if (objects.Count() == 0) throw VMEFileNotFound(u"ファイルが見つかりませんでした"_s, kSection4Portable);
    VMLog(kSection4Portable, u"Enum Objects Count -> %1"_s.arg(objects.Count()), TVMLogType::ltExclamation);

    TqeRecognizeImportTargets found;
    // Object paths are split at backslashes, unlike the paths of the file worker. The type is
    // taken from Filename, since TTypeOf knows only "/" as a separator.
    TqeFileGroupsBuilder groups(core->FileGroupsOfDate, core->FileGroupsOfFolder, u'\\');
    TTypeOf typeOf(exts);
    for (int i = 0; i < objects.Count(); ++i) {
        CheckContinueEach();
        const TVMWPDObject& object = *objects.GetItem(i);
        groups.Add(object.Date, t0, qint64(object.SizeBytes), object.Path, typeOf(object.Filename), found);
    }
    QeSortFileGroups(core->FileGroupsOfDate);
    QeSortFileGroups(core->FileGroupsOfFolder);
    latest->FileGroupsOfDate = core->FileGroupsOfDate;
    latest->FileGroupsOfFolder = core->FileGroupsOfFolder;
    latest->GroupBuildTime = t0;
    SetImportTargets(recognize, found, true);
    ReplyLocationInfo();
}

void BuildFileGroup(TqecrKernel* ACore, const QString& AID)
{
    TqeRecognizeLocation* latest = QeRecognizeOf(ACore).LatestLocation();
    std::unique_ptr<TqeBuildFileGroup> worker;
    // Without a latest location the plain worker is started; its DoExecute then raises the error,
    // so the request is still answered from the worker.
    if (latest && latest->IsPortableDevice())
        worker = std::make_unique<TqeBuildFileGroup4Portable>(ACore, ACore->Pigeon(), AID);
    else
        worker = std::make_unique<TqeBuildFileGroup>(ACore, ACore->Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    worker->start();
    // From start() on the worker frees itself and may already be gone, so the pointer is only let
    // go, not used. If start() throws, the unique_ptr still deletes the worker.
    worker.release();
}
