/*
 * Writes, tests and extracts zip archives through TZipWriter and TZipReader. The state of one
 * operation lives in FCore: NewZip puts a writer there, OpenZip a reader, and CloseZip drops it.
 * Adding only queues items and notes their stored names; SaveZip hands the queue to the writer,
 * once per NewZip. A successful save leaves sizes and checksums in FSaved, so that a TestZip right
 * after it can compare whole files instead of reading entry by entry. Errors end as log lines and
 * false results, with FFailed collecting failures within an operation.
 */
#include "VMZip.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMFiles.h"
#include "VMLog.h"
#include "VMZipFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QSaveFile>

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace VMZipFormat;

// The archive of the current operation: a writer between NewZip and SaveZip, or a reader.
class TVMZipCore
{
public:
    // NewZip sets the writer and OpenZip the reader, so a core in FCore has one of the two, and
    // methods test for the one they need.
    std::unique_ptr<TZipWriter> Writer;
    std::unique_ptr<TZipReader> Reader;
    QList<TZipWriteItem> Pending;
    QHash<QString, QString> Sources;  // entry name ("/" between folders) -> what it holds
    QByteArray Password;  // CP932, empty for none
    bool Split = false;   // written in volumes
    // Set when SaveZip starts, not when it succeeds; from then on adding and saving are refused.
    bool Saved = false;
};

// The files that the last SaveZip wrote and the password it wrote them with.
struct TVMZipSaved
{
    QList<TZipWrittenFile> Files;
    QByteArray Password;
};

namespace {

const QString kAddFilesSection = u"TVMZip.AddFiles"_s;
const QString kStoreFileSection = u"TVMZip._OnStoreFile"_s;

int levelOf(TzpCompressionLevel ALevel)
{
    switch (ALevel) {
    case TzpCompressionLevel::clStore:
        return 0;
    case TzpCompressionLevel::clFastest:
        return 1;
    case TzpCompressionLevel::clNormal:
        return 6;
    case TzpCompressionLevel::clMaximum:
        return 9;
    }
    // Reached only by a value outside the enumeration, which is treated like clNormal.
    return 6;
}

// Used for writing and for opening alike, so the same text gives the same bytes, which TestSaved
// compares. Text that trims to nothing means no password.
QByteArray passwordBytes(const QString& APassword)
{
    const QString trimmed = VMTrim(APassword);
    return trimmed.isEmpty() ? QByteArray() : VMAnsiEncode(trimmed);
}

QString toBackslash(QString AText)
{
    return AText.replace(u'/', u'\\');
}

// The entry name as it is compared: separators as they are stored.
QString entryKey(const QString& AStored)
{
    // Makes "a\b" and "a/b" the same key, so a clash is found however the name was spelled.
    return QString(AStored).replace(u'\\', u'/');
}

QString exceptionText(const std::exception& AException)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) return own->Message();
    return QString::fromLocal8Bit(AException.what());
}

}  // namespace

TVMZip::TVMZip() = default;

TVMZip::~TVMZip() = default;

void TVMZip::SetOriginal(const QString& AZipFile)
{
    const QFileInfo info(AZipFile);
    FOriginalDir = VMIncludePathDelimiter(info.path());
    FOriginalName = VMRemoveFileExt(info.fileName());
}

// False means the user cancelled. Without a handler the message queue is served instead and
// nothing can cancel.
bool TVMZip::Progress(const TzpProgress& AEvent, double APercent)
{
    bool cancel = false;
    if (AEvent)
        AEvent(this, APercent, FNowFile, cancel);
    else
        VMProcessMessages();
    return !cancel;
}

// Only marks and logs the failure; the caller has to leave its loop or return by itself.
void TVMZip::FileFailure(const QString& AFile, const QString& AMessage, int ACode, int ANative)
{
    FFailed = true;
    VMLogObject(this,
                u"OnProcessFileFailure:Name -> %1 Message -> %2 ECode -> %3 Native -> %4"_s.arg(AFile, AMessage)
                    .arg(ACode)
                    .arg(ANative),
                TVMLogType::ltExclamation);
}

bool TVMZip::NewZip(const QString& AZipFile, const QString& APassword, qint64 AVolumeSize,
                    TzpCompressionLevel ACompressionLevel)
{
    try {
        FSavedFiles.clear();
        // The record of the former save goes first, since this call may delete the very file it
        // describes.
        FSaved.reset();
        // Converted before the old archive is deleted, so an exception here leaves that file in
        // place.
        const QByteArray password = passwordBytes(APassword);
        VMDeleteFile(AZipFile);
        FCore.reset();
        SetOriginal(AZipFile);
        auto core = std::make_unique<TVMZipCore>();
        core->Password = password;
        core->Writer = std::make_unique<TZipWriter>();
        TZipWriterOptions options;
        options.Path = AZipFile;
        // A negative size counts as 0, which means one undivided file.
        options.VolumeSize = std::max<qint64>(AVolumeSize, 0);
        core->Split = options.VolumeSize > 0;
        options.Level = levelOf(ACompressionLevel);
        options.Password = password;
        QString error;
        if (!core->Writer->Open(options, error)) {
            VMLogObject(this, u"NewZip except:"_s + error, TVMLogType::ltExclamation);
            return false;
        }
        // Handed over only after the writer has opened, so a failed call leaves no half-made core
        // behind.
        FCore = std::move(core);
        return true;
    } catch (const std::exception& e) {
        FCore.reset();
        VMLogObject(this, u"NewZip except:"_s + exceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}

bool TVMZip::OpenZip(const QString& AZipFile, const QString& APassword, quint16 AMode)
{
    Q_UNUSED(AMode);
    try {
        // FSaved is left alone here, unlike in NewZip, because TestZip opens through this method
        // and needs it afterwards.
        FSavedFiles.clear();
        const QByteArray password = passwordBytes(APassword);
        // A missing file is refused before the reset, so an archive that is already open stays
        // open.
        if (!VMFileExists(AZipFile)) return false;
        FCore.reset();
        SetOriginal(AZipFile);
        auto core = std::make_unique<TVMZipCore>();
        core->Password = password;
        core->Reader = std::make_unique<TZipReader>();
        QString error;
        if (!core->Reader->OpenFile(AZipFile, error)) {
            VMLogObject(this, u"OpenZip(A) except:"_s + error, TVMLogType::ltExclamation);
            return false;
        }
        const QStringList volumes = core->Reader->VolumePaths();
        // Starts at 1 because index 0 is the first volume; only the further ones are logged.
        for (qsizetype i = 1; i < volumes.size(); ++i)
            VMLogObject(this, u"OnRequestMiddleVolume:No -> %1 Name -> %2"_s.arg(i).arg(volumes[i]),
                        TVMLogType::ltExclamation);
        FCore = std::move(core);
        return true;
    } catch (const std::exception& e) {
        FCore.reset();
        VMLogObject(this, u"OpenZip(A) except:"_s + exceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}

bool TVMZip::OpenZip(QIODevice* AZipStream, const QString& APassword)
{
    try {
        FSavedFiles.clear();
        const QByteArray password = passwordBytes(APassword);
        if (!AZipStream) return false;
        FCore.reset();
        // A stream has no path, so the folder and name left by an earlier archive must not stay.
        FOriginalDir.clear();
        FOriginalName.clear();
        auto core = std::make_unique<TVMZipCore>();
        core->Password = password;
        core->Reader = std::make_unique<TZipReader>();
        QString error;
        if (!core->Reader->OpenDevice(AZipStream, error)) {
            VMLogObject(this, u"OpenZip(B) except:"_s + error, TVMLogType::ltExclamation);
            return false;
        }
        FCore = std::move(core);
        return true;
    } catch (const std::exception& e) {
        FCore.reset();
        VMLogObject(this, u"OpenZip(B) except:"_s + exceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}

void TVMZip::CloseZip()
{
    try {
        FCore.reset();
    } catch (const std::exception& e) {
        VMLogObject(this, u"CloseZip except:"_s + exceptionText(e), TVMLogType::ltExclamation);
    }
}

namespace {

// Archives from this size on are tested on several threads, one entry each at a time.
constexpr qint64 CParallelTestSize = qint64(16) * 1024 * 1024;

// Each entry has its own outcome, written only by the thread that took that entry and read after
// the join, so it needs no lock. Done stays false for entries that were never taken.
struct TTestOutcome
{
    bool Done = false;
    TZipReadResult Result = TZipReadResult::Ok;
    QString Error;
    int Code = 0;
};

// Each thread reads the set through a reader of its own; this thread reports the progress
// of all of them and passes a cancel on. The outcome is the one of testing in entry order:
// the first entry that fails is logged, a wrong password marks the archive failed.
bool testParallel(const QString& AZipFile, TZipReader& AReader, const QByteArray& APassword,
                  const QList<TZipEntry>& AEntries, qint64 ATotal, int AThreads,
                  const std::function<bool(const QString& AName, double APercent)>& AProgress,
                  const std::function<void(const QString& AName, const QString& AError, int ACode)>& AFailure,
                  bool& ABadPassword)
{
    const QByteArray& password = APassword;
    std::vector<TTestOutcome> outcomes(size_t(AEntries.size()));
    // Bytes done so far in the entry each thread is working on; added to finished they give the
    // overall progress.
    std::vector<std::atomic<qint64>> partial(static_cast<size_t>(AThreads));
    for (auto& value : partial) value = 0;
    std::atomic<qint64> finished{0};
    std::atomic<qsizetype> next{0};
    std::atomic<qsizetype> latest{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> broken{false};
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock, unlike the atomics above.
    int running = AThreads;

    const auto work = [&](int ASlot) {
        TZipReader own;
        // Slot 0 takes the reader that is open already, so one thread can work even if no other
        // reader opens.
        TZipReader* reader = ASlot == 0 ? &AReader : &own;
        QString error;
        // A thread whose reader does not open leaves its share to the others.
        if (ASlot != 0 && !own.OpenFile(AZipFile, error)) reader = nullptr;
        while (reader && !stop) {
            // The atomic increment gives each index to one thread. Running past the end is
            // expected and ends that thread's loop.
            const qsizetype index = next++;
            if (index >= AEntries.size()) break;
            latest = index;
            const TZipEntry& entry = AEntries[index];
            TTestOutcome outcome;
            const auto progress = [&](qint64 ADone) {
                partial[size_t(ASlot)] = ADone;
                // Once stop is set, entries still being read are told to end early too.
                return !stop.load();
            };
            try {
                outcome.Result = reader->ReadEntry(entry, password, {}, progress, outcome.Error, outcome.Code);
            } catch (const std::exception&) {
                // An exception leaving a thread function would terminate the process. The outcome
                // still says Ok here, so broken carries the failure to the final return.
                broken = true;
                stop = true;
            }
            outcome.Done = true;
            // Cleared before the whole size is added, so the sum can dip for a moment; the
            // std::max on reported hides that.
            partial[size_t(ASlot)] = 0;
            finished += qint64(entry.CompressedSize);
            // A wrong password does not stop the other threads; it is collected after the join.
            if (outcome.Result == TZipReadResult::Failed || outcome.Result == TZipReadResult::Cancelled) stop = true;
            outcomes[size_t(index)] = std::move(outcome);
            changed.notify_all();
        }
        std::lock_guard guard(lock);
        --running;
        changed.notify_all();
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(AThreads));
    for (int i = 0; i < AThreads; ++i) workers.emplace_back(work, i);

    double reported = 0;
    for (;;) {
        bool done;
        {
            std::unique_lock guard(lock);
            // Waits without a condition: a notification or 50 ms each lead to one progress report,
            // and a missed notification costs no more than that. The lock is released before the
            // callback runs.
            changed.wait_for(guard, std::chrono::milliseconds(50));
            done = running == 0;
        }
        qint64 now = finished;
        for (const auto& value : partial) now += value;
        // With a total of 200, finished at 100 and partials of 20 and 30, this gives 75. A total
        // of 0 counts as 100.
        reported = std::max(reported, ATotal > 0 ? std::min(100.0, 100.0 * double(now) / double(ATotal)) : 100.0);
        // Runs only on the calling thread, so the callback need not cope with several threads.
        // After a stop nothing more is reported.
        if (!stop && !AProgress(AEntries[latest].Name, done ? 100.0 : reported)) {
            cancelled = true;
            stop = true;
        }
        // Tested after the report, so a run that was not stopped ends with 100.
        if (done) break;
    }
    for (std::thread& worker : workers) worker.join();

    // Goes by entry order, not by the order in which threads finished, so the failure logged is
    // the earliest one recorded.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const TTestOutcome& outcome = outcomes[i];
        if (!outcome.Done || outcome.Result == TZipReadResult::Ok) continue;
        if (outcome.Result == TZipReadResult::BadPassword) {
            ABadPassword = true;
            continue;
        }
        // An entry stopped because another one failed says nothing itself.
        if (outcome.Result == TZipReadResult::Cancelled && !cancelled) continue;
        AFailure(AEntries[qsizetype(i)].Name, outcome.Error, outcome.Code);
        return false;
    }
    // Reached when the cancel fell between entries, so that no outcome holds a failure.
    if (cancelled) {
        AFailure(AEntries[latest].Name, u"cancelled"_s, zeCancelled);
        return false;
    }
    return !broken;
}

}  // namespace

// FCore must hold a reader. Differs does not mean the archive is bad, only that the checksums
// cannot vouch for it; TestZip then reads the entries.
TVMZip::TSavedTest TVMZip::TestSaved()
{
    // An unchanged file opened with another password must still go through the entry test, which
    // is where a password is tried.
    if (!FSaved || FSaved->Password != FCore->Password) return TSavedTest::Differs;
    const TZipReader& reader = *FCore->Reader;
    const QStringList volumes = reader.VolumePaths();
    const QList<TZipWrittenFile>& written = FSaved->Files;
    if (volumes.size() != written.size()) return TSavedTest::Differs;
    qint64 total = 0;
    for (qsizetype i = 0; i < volumes.size(); ++i) {
        // Made absolute on both sides, so a relative and a full spelling of one path agree.
        if (QFileInfo(volumes[i]).absoluteFilePath() != QFileInfo(written[i].Path).absoluteFilePath())
            return TSavedTest::Differs;
        total += written[i].Size;
    }
    // For the progress: the entry whose data a volume holds (the last one starting in it or before).
    QStringList names(volumes.size());
    for (const TZipEntry& entry : reader.Entries())
        if (entry.Disk < quint32(names.size())) names[qsizetype(entry.Disk)] = entry.Name;
    // Volumes in which no entry starts take the name before them. If A and B start in volume 0 and
    // C in volume 2, the names go from B, empty, C to B, B, C.
    for (qsizetype i = 1; i < names.size(); ++i)
        if (names[i].isEmpty()) names[i] = names[i - 1];

    QByteArray buffer(qsizetype(4) * 1024 * 1024, Qt::Uninitialized);
    qint64 done = 0;
    for (qsizetype i = 0; i < volumes.size(); ++i) {
        FNowFile = names[i];
        QFile file(volumes[i]);
        // The size is compared first, which spares reading a file that cannot match.
        if (!file.open(QIODevice::ReadOnly) || file.size() != written[i].Size) return TSavedTest::Differs;
        quint32 crc = 0;
        qint64 left = written[i].Size;
        while (left > 0) {
            if (!Progress(FOnTestZipProgress, total > 0 ? 100.0 * double(done) / double(total) : 100.0))
                return TSavedTest::Cancelled;
            const qint64 got = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
            // A read error, or a file that became shorter meanwhile; without this exit the loop
            // would not end.
            if (got <= 0) return TSavedTest::Differs;
            // Each block continues from the previous result, so the final value covers the whole
            // volume whatever the block size.
            crc = libdeflate_crc32(crc, buffer.constData(), size_t(got));
            left -= got;
            done += got;
        }
        if (crc != written[i].Crc) return TSavedTest::Differs;
    }
    return Progress(FOnTestZipProgress, 100.0) ? TSavedTest::Matches : TSavedTest::Cancelled;
}

bool TVMZip::TestZip(const QString& AZipFile, const QString& APassword)
{
    if (!OpenZip(AZipFile, APassword, 2)) return false;
    if (!VMForceDirectories(FTempDir)) return false;
    FFailed = false;
    bool ok = true;
    try {
        // A match settles the test without decoding any entry; only Differs goes on to the code
        // below.
        switch (TestSaved()) {
        case TSavedTest::Matches:
            CloseZip();
            return true;
        case TSavedTest::Cancelled:
            FileFailure(FNowFile, u"cancelled"_s, zeCancelled, 0);
            CloseZip();
            return false;
        case TSavedTest::Differs:
            break;
        }
        TZipReader& reader = *FCore->Reader;
        const QList<TZipEntry> entries = reader.Entries();
        qint64 total = 0;
        for (const TZipEntry& entry : entries) total += qint64(entry.CompressedSize);
        // hardware_concurrency may return 0, which the clamp turns into 1. With 16 processors and
        // 3 entries this gives 8, then 3; an empty archive gives 0 and takes the single-thread
        // branch.
        int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
        threads = int(std::min<qsizetype>(threads, entries.size()));
        if (total < CParallelTestSize) threads = 1;
        if (threads <= 1) {
            // Compressed bytes of the entries already finished. With entries of 40 and 60, being
            // 30 into the second one reports 70 percent.
            qint64 before = 0;
            for (const TZipEntry& entry : entries) {
                FNowFile = entry.Name;
                QString error;
                int code = 0;
                const auto progress = [&](qint64 ADone) {
                    return Progress(FOnTestZipProgress,
                                    total > 0 ? 100.0 * double(before + ADone) / double(total) : 100.0);
                };
                const TZipReadResult result = reader.ReadEntry(entry, FCore->Password, {}, progress, error, code);
                before += qint64(entry.CompressedSize);
                // Not logged and not final: the remaining entries are still tested, but the result
                // will be false.
                if (result == TZipReadResult::BadPassword) {
                    FFailed = true;
                    continue;
                }
                if (result != TZipReadResult::Ok) {
                    FileFailure(entry.Name, error, code, 0);
                    break;
                }
            }
        } else {
            bool badPassword = false;
            // A thread that threw returns false here without setting FFailed, so the final result
            // needs both values.
            ok = testParallel(
                AZipFile, reader, FCore->Password, entries, total, threads,
                [this](const QString& AName, double APercent) {
                    FNowFile = AName;
                    return Progress(FOnTestZipProgress, APercent);
                },
                [this](const QString& AName, const QString& AError, int ACode) { FileFailure(AName, AError, ACode, 0); },
                badPassword);
            if (badPassword) FFailed = true;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    CloseZip();
    return ok && !FFailed;
}

bool TVMZip::SaveZip()
{
    try {
        if (!FCore || !FCore->Writer || FCore->Saved) {
            VMLogObject(this, u"SaveZip except:no archive is open for writing"_s, TVMLogType::ltExclamation);
            return false;
        }
        FFailed = false;
        FSaved.reset();
        // Set before the writing, so a save that fails or throws cannot be repeated on the same
        // writer.
        FCore->Saved = true;
        TZipWriteEvents events;
        events.Progress = [this](qint64 ADone, qint64 ATotal, const QString& AFile) {
            // An empty name keeps the last one, so FNowFile goes on naming the file in work.
            if (!AFile.isEmpty()) FNowFile = AFile;
            return Progress(FOnZipProgress, ATotal > 0 ? 100.0 * double(ADone) / double(ATotal) : 100.0);
        };
        events.NewVolume = [this](int ANumber, const QString& ANextName) {
            VMLogObject(this, u"OnRequestBlankVolume:No -> %1 Name -> %2"_s.arg(ANumber).arg(ANextName),
                        TVMLogType::ltExclamation);
        };
        events.Failure = [this](const QString& AFile, const QString& AMessage, int ACode, int ANative) {
            FileFailure(AFile, AMessage, ACode, ANative);
        };
        events.DiskFull = [this](int ANumber, const QString& AName) {
            FFailed = true;
            VMLogObject(this, u"OnDiskFull:No -> %1 Name -> %2"_s.arg(ANumber).arg(AName), TVMLogType::ltExclamation);
        };
        // Moved into a local list that lives until Write returns; the clear puts the moved-from
        // list into a known state.
        const QList<TZipWriteItem> items = std::move(FCore->Pending);
        FCore->Pending.clear();
        const bool written = FCore->Writer->Write(items, events);
        // Only an archive written in volumes lists its files in FSavedFiles.
        if (written && FCore->Split) {
            for (const QString& file : FCore->Writer->Files())
                if (!FSavedFiles.contains(file)) FSavedFiles.append(file);
        }
        // Recorded only after a write without failures. Otherwise FSaved stays null, and the next
        // TestZip reads the entries.
        if (written && !FFailed)
            FSaved = std::make_unique<TVMZipSaved>(TVMZipSaved{FCore->Writer->WrittenFiles(), FCore->Password});
        return written && !FFailed;
    } catch (const std::exception& e) {
        VMLogObject(this, u"SaveZip except:"_s + exceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}

// An empty folder leaves FDestDir empty, which stores at the top of the archive; "a/b" becomes
// "a\b\", ready for a name to be appended.
void TVMZip::SetDestDir(const QString& ABaseDir)
{
    FDestDir.clear();
    if (ABaseDir.isEmpty()) return;
    FDestDir = toBackslash(ABaseDir);
    if (!FDestDir.endsWith(u'\\')) FDestDir += u'\\';
}

// Reads FSourceDir, FSourceDirExists and FDestDir, which the caller must set first. AddStream with
// name "x/y.txt" and folder "a" has no source folder, so the result is "a\" plus "x\y.txt".
QString TVMZip::StoreName(const QString& AProposed, const QString& AFullPath)
{
    QString name = FSourceDirExists ? VMRemoveHead(AFullPath, FSourceDir, false) : AProposed;
    // Keeps the stored name from being empty when there is no folder either.
    if (name.isEmpty() && FDestDir.isEmpty()) name = u"\\"_s;
    const QString stored = FDestDir + toBackslash(name);
    VMLog(kStoreFileSection, u"%1 -> %2"_s.arg(AProposed, stored), TVMLogType::ltExclamation);
    return stored;
}

// True also stands for a file left out on purpose, since false would end the whole folder walk.
bool TVMZip::AddOneFile(const QString& AFile, qint32 ASearchAttr, const QString& AExcludeMask)
{
    const QFileInfo info(AFile);
    const QString name = info.fileName();
    if (!AExcludeMask.isEmpty() && VMMatchesMasks(AExcludeMask, name)) return true;
    // Names starting with a dot count as hidden and are taken only when the attributes include
    // faHidden.
    if (name.startsWith(u'.') && (ASearchAttr & faHidden) == 0) return true;
    if (!info.isReadable()) {
        VMLogObject(this, u"AddFiles except:cannot read %1"_s.arg(AFile), TVMLogType::ltExclamation);
        return false;
    }
    const QString source = info.absoluteFilePath();
    const QString stored = StoreName(name, source);
    // A name not yet used gives a null string, which the isNull test below tells apart from a held
    // one.
    const QString held = FCore->Sources.value(entryKey(stored));
    if (held == source) return true;  // the same file again: it is in already
    if (!held.isNull()) {
        VMLogObject(this, u"AddFiles except:%1 and %2 would both be stored as %3"_s.arg(held, source, stored),
                    TVMLogType::ltExclamation);
        return false;
    }
    TZipWriteItem item;
    item.Name = EncodeEntryName(stored, item.Utf8);
    item.SourcePath = AFile;
    item.DisplayName = AFile;
    struct stat status {};
    // Keeps the permission bits only: mode 0100644 becomes 0644. stat follows links, so a link is
    // stored with the mode of its target.
    if (::stat(QFile::encodeName(source).constData(), &status) == 0) item.UnixMode = quint32(status.st_mode) & 0777;
    FCore->Pending.append(item);
    // Must go together with the append to Pending; without it a later file of the same stored name
    // would pass the check above.
    FCore->Sources.insert(entryKey(stored), source);
    return true;
}

bool TVMZip::AddFiles(const QString& AFileOrDir, const QString& ABaseDir, const QString& AMask, qint32 ASearchAttr,
                      const QString& AExcludeMask)
{
    try {
        // Starts empty for each call and holds the folders from the starting one down to the one
        // being read.
        QStringList chain;
        return AddFilesInner(AFileOrDir, ABaseDir, AMask, ASearchAttr, AExcludeMask, chain);
    } catch (const std::exception& e) {
        VMLogObject(this, u"AddFiles except:"_s + exceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}

// Handles one file, or one folder by calling itself for what is inside. Each call sets FSourceDir,
// FDestDir and FNowFile anew, and the folder loop goes on from its parameters alone, so nothing
// has to be restored after a nested call.
bool TVMZip::AddFilesInner(const QString& AFileOrDir, const QString& ABaseDir, const QString& AMask,
                           qint32 ASearchAttr, const QString& AExcludeMask, QStringList& AChain)
{
    const bool isDir = VMDirectoryExists(AFileOrDir);
    if (!isDir && !VMFileExists(AFileOrDir)) return false;
    FNowFile.clear();
    FSourceDir.clear();
    FSourceDirExists = false;
    SetDestDir(ABaseDir);
    if (!FCore || !FCore->Writer || FCore->Saved) {
        VMLogObject(this, u"AddFiles except:no archive is open for adding"_s, TVMLogType::ltExclamation);
        return false;
    }
    if (!isDir) {
        // A single file counts its own folder as the source folder, at each depth of the walk too;
        // the folders inside the archive come from ABaseDir.
        FSourceDir = VMIncludePathDelimiter(QFileInfo(AFileOrDir).absolutePath());
        FSourceDirExists = !FSourceDir.isEmpty();
        VMLog(kAddFilesSection, u"add file [%1] -> %2"_s.arg(FDestDir, AFileOrDir), TVMLogType::ltExclamation);
        return AddOneFile(AFileOrDir, ASearchAttr, AExcludeMask);
    }

    // A folder reached again through a link inside itself is not entered again.
    const QString canonical = QFileInfo(AFileOrDir).canonicalFilePath();
    // Only the folders above the current one are in the chain. Two links side by side to the same
    // folder are therefore both followed, while a link back to a parent is skipped.
    if (AChain.contains(canonical)) return true;
    AChain.append(canonical);
    FSourceDir = VMIncludePathDelimiter(QFileInfo(AFileOrDir).absoluteFilePath());
    FSourceDirExists = !FSourceDir.isEmpty();
    TVMFiles files;
    VMSearchFilesAndFolders(AFileOrDir, files, u"*"_s, false);
    VMLog(kAddFilesSection, u"add dir [%1] -> %2"_s.arg(ABaseDir, FSourceDir), TVMLogType::ltExclamation);
    bool ok = true;
    for (const TVMFile& file : std::as_const(files)) {
        if (file.IsDir) {
            // QFileInfo gives an empty fileName() for a path ending in a slash, so the delimiter
            // comes off first.
            const QString name = QFileInfo(VMExcludePathDelimiter(file.Path)).fileName();
            ok = AddFilesInner(file.Path, VMCombinePath({ABaseDir, name}), AMask, ASearchAttr, AExcludeMask, AChain);
        } else {
            ok = AddFilesInner(file.Path, ABaseDir, AMask, ASearchAttr, AExcludeMask, AChain);
        }
        // The false result passes up through every level, so the first failure ends the whole
        // call. Leaving by break still reaches the removal from the chain.
        if (!ok) break;
    }
    AChain.removeLast();
    return ok;
}

bool TVMZip::AddStream(QIODevice* AStream, const QString& AName, const QString& ABaseDir)
{
    try {
        if (!AStream) return false;
        if (!FCore || !FCore->Writer || FCore->Saved) {
            VMLogObject(this, u"AddStream except:no archive is open for adding"_s, TVMLogType::ltExclamation);
            return false;
        }
        // The whole stream is stored, wherever its position was. A sequential device, such as a
        // socket, cannot seek and is refused here.
        if (!AStream->isOpen() || !AStream->seek(0)) {
            VMLogObject(this, u"AddStream except:the stream cannot be read"_s, TVMLogType::ltExclamation);
            return false;
        }
        // Without a source folder StoreName uses the given name and does not cut a path.
        FSourceDir.clear();
        FSourceDirExists = false;
        SetDestDir(ABaseDir);
        const QString stored = StoreName(AName, AName);
        const QString held = FCore->Sources.value(entryKey(stored));
        if (!held.isNull()) {
            VMLogObject(this, u"AddStream except:%1 is stored as %2 already"_s.arg(held, stored),
                        TVMLogType::ltExclamation);
            return false;
        }
        TZipWriteItem item;
        // Read into memory now, so the item does not depend on the caller's stream when SaveZip
        // runs later.
        item.Data = AStream->readAll();
        item.Name = EncodeEntryName(stored, item.Utf8);
        item.DisplayName = stored;
        FCore->Pending.append(item);
        // Stands where a file has its path, so the messages about name clashes have something to
        // show.
        FCore->Sources.insert(entryKey(stored), u"a stream"_s);
        return true;
    } catch (const std::exception& e) {
        VMLogObject(this, u"AddStream except:"_s + exceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}

bool TVMZip::ExtractFiles(const QString& ADir, const QString& AMask)
{
    try {
        if (!FCore || !FCore->Reader) {
            VMLogObject(this, u"ExportFiles except:no archive is open for reading"_s, TVMLogType::ltExclamation);
            return false;
        }
        if (!VMForceDirectories(ADir)) return false;
        FFailed = false;
        FNowFile.clear();
        TZipReader& reader = *FCore->Reader;
        const QString root = QDir::cleanPath(QFileInfo(ADir).absoluteFilePath());
        const QString mask = AMask.isEmpty() ? u"*"_s : AMask;

        // Every selected entry is checked before anything is written.
        struct TTarget
        {
            const TZipEntry* Entry;
            QString Path;
        };
        QList<TTarget> targets;
        qint64 total = 0;
        for (const TZipEntry& entry : reader.Entries()) {
            if (!VMMatchesMasks(mask, entry.Name)) continue;
            const QString relative = SafeEntryPath(entry.Name);
            // An entry for which SafeEntryPath gives nothing keeps an empty path and is refused
            // below.
            const QString path = relative.isEmpty() ? QString() : QDir::cleanPath(root + u'/' + relative);
            // The slash after root matters: with root "/out", the path "/out2/x" begins with
            // "/out" but not with "/out/".
            if (path.isEmpty() || !path.startsWith(root + u'/')) {
                FileFailure(entry.Name, u"refused: the entry name leaves the target folder"_s, zeUnsafeName, 0);
                return false;
            }
            // One link among the selected entries refuses the whole extraction while the target
            // folder is still unchanged.
            if (entry.IsLink()) {
                FileFailure(entry.Name, u"refused: the entry is a link"_s, zeLink, 0);
                return false;
            }
            targets.append({&entry, path});
            total += qint64(entry.CompressedSize);
        }

        qint64 before = 0;
        for (const TTarget& target : std::as_const(targets)) {
            const TZipEntry& entry = *target.Entry;
            FNowFile = entry.Name;
            // The entry's own starting point, kept for its progress. The running sum moves on at
            // once, so entries that are skipped below still count as done.
            const qint64 start = before;
            before += qint64(entry.CompressedSize);
            if (entry.IsDirectory()) {
                if (!VMForceDirectories(target.Path)) {
                    FileFailure(entry.Name, u"cannot make the folder %1"_s.arg(target.Path), zeOutput, 0);
                    break;
                }
                continue;
            }
            QString path = target.Path;
            const QFileInfo existing(path);
            // exists() follows links and is false for one whose target is gone, hence the second
            // test.
            if (existing.exists() || existing.isSymLink()) {
                if (!FAutoOverWrite) {
                    bool confirm = false;
                    QString newFile = path;
                    // The handler may name another file in newFile. Without a handler, or without
                    // its consent, the entry is skipped, which does not count as a failure.
                    if (FOnConfirmOverwrite) FOnConfirmOverwrite(this, path, newFile, confirm);
                    if (!confirm) continue;
                    path = newFile;
                }
                // A link in the way is replaced, never written through.
                if (QFileInfo(path).isSymLink()) QFile::remove(path);
            }
            if (!VMForceDirectories(QFileInfo(path).absolutePath())) {
                FileFailure(entry.Name, u"cannot make the folder of %1"_s.arg(path), zeOutput, 0);
                break;
            }
            // QSaveFile writes to a temporary file and replaces the target on commit, so an entry
            // that fails halfway leaves an existing file as it was.
            QSaveFile out(path);
            if (!out.open(QIODevice::WriteOnly)) {
                FileFailure(entry.Name, u"cannot write %1: %2"_s.arg(path, out.errorString()), zeOutput, errno);
                break;
            }
            // A short write counts as a failure, so the reader learns at once that the output is
            // not complete.
            const auto sink = [&out](const char* AData, qsizetype ASize) { return out.write(AData, ASize) == ASize; };
            const auto progress = [&](qint64 ADone) {
                return Progress(FOnUnZipProgress, total > 0 ? 100.0 * double(start + ADone) / double(total) : 100.0);
            };
            QString error;
            int code = 0;
            const TZipReadResult result = reader.ReadEntry(entry, FCore->Password, sink, progress, error, code);
            // Other entries may still open with this password, so the loop goes on; the call
            // returns false in the end.
            if (result == TZipReadResult::BadPassword) {
                FFailed = true;
                out.cancelWriting();
                continue;
            }
            if (result != TZipReadResult::Ok) {
                out.cancelWriting();
                // The reader knows only that the sink refused the data; the reason is held by the
                // output file.
                if (code == zeOutput) error = u"cannot write %1: %2"_s.arg(path, out.errorString());
                FileFailure(entry.Name, error, code, 0);
                break;
            }
            const QDateTime time = FromDosDateTime(entry.DosDate, entry.DosTime);
            // Set while the file is still open, as setFileTime requires; a date that makes no
            // valid time is left out.
            if (time.isValid()) out.setFileTime(time, QFileDevice::FileModificationTime);
            if (!out.commit()) {
                FileFailure(entry.Name, u"cannot write %1: %2"_s.arg(path, out.errorString()), zeOutput, errno);
                break;
            }
            // The permission bits of a Unix entry, never set-id or sticky bits.
            const int permissions = entry.UnixPermissions();
            // Applied after the commit, when the file stands under its final name. A negative
            // value means that the entry gives no permissions.
            if (permissions >= 0) ::chmod(QFile::encodeName(path).constData(), mode_t(permissions));
        }
        // Files written before a failure stay in place; the result only tells that not all went
        // well.
        return !FFailed;
    } catch (const std::exception& e) {
        VMLogObject(this, u"ExportFiles except:"_s + exceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}

// Gives 0 when no archive is open; otherwise the reader or the writer answers for its own archive.
qint64 TVMZip::ZipSize() const
{
    if (!FCore) return 0;
    if (FCore->Reader) return FCore->Reader->Size();
    return FCore->Writer ? FCore->Writer->Size() : 0;
}
