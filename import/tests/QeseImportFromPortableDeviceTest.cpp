/*
 * Runs SEC_IMPORT for a portable device through a test kernel, against a fake whose objects are
 * plain files in a temporary folder. A test first writes the device files, and a sidecar where
 * names or dates matter, then calls Recognise, which adds the location and builds and selects the
 * file groups, and only then asks for the import. What it checks is the tree below Dest(), the
 * state of the latest location and the progress pushes, which appear when Progress fires the
 * timers. The last test goes around the request and calls the worker's progress callback itself.
 */
#include "QeRecognizeTestKernel.h"

#include "QeseImportFromPortableDevice.h"
#include "VERarDateTime.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMPortableDeviceFake.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// API timers that fire only when the test says so: every progress report that the worker
// makes between two firings reaches the page as one push.
class TTestTimer final : public TqeTimer
{
public:
    // Timers enter and leave a shared list by themselves, so Progress finds those alive at that
    // moment. Each timer co-owns the list, so the destructor can still erase from it whatever is
    // destroyed first.
    explicit TTestTimer(std::shared_ptr<std::vector<TTestTimer*>> AAll) : FAll(std::move(AAll)) { FAll->push_back(this); }
    ~TTestTimer() override { std::erase(*FAll, this); }
    // The interval is dropped: an active timer is only marked as due and waits for Progress.
    void Start(int) override { FActive = true; }
    void Stop() override { FActive = false; }
    bool IsActive() const override { return FActive; }

private:
    std::shared_ptr<std::vector<TTestTimer*>> FAll;
    bool FActive = false;
};

class ImportFromDevice : public ::testing::Test
{
protected:
    // Timers is declared before Kernel and so exists when the factory lambda copies it. Swapping
    // the two members would hand the kernel a pointer that is not yet constructed.
    ImportFromDevice()
        : Timers(std::make_shared<std::vector<TTestTimer*>>()),
          Kernel([timers = Timers] { return std::make_unique<TTestTimer>(timers); })
    {
    }

    void SetUp() override
    {
        Catalog.Exts().SetDefaultExtSetting();
        Kernel.SetCatalog(&Catalog);
        Kernel.StartOrder(Dir.File(u"op"_s));
        Kernel.Recognize().WatcherInterval = 60000;
        // Has to match the DCIM folder that DeviceFile writes into.
        Kernel.Recognize().IncludeFolderNames4PDev = {u"DCIM"_s};
        // Each folder below devices/ stands for one device; the tests use p1, the ID that
        // Recognise gives to its location.
        Fake = std::make_shared<TVMPortableDeviceFake>(Dir.File(u"devices"_s));
        Kernel.Recognize().WPD()->SetBackend(Fake);
    }
    void TearDown() override
    {
        // The watcher is stopped while the catalog is still attached.
        Kernel.Recognize().StopLatestLocationWatcher();
        Kernel.SetCatalog(nullptr);
    }

    // ARel counts from DCIM: "Camera/clip.MOV" becomes devices/p1/Internal
    // storage/DCIM/Camera/clip.MOV, and a successful import repeats the part after p1/ below
    // Dest().
    QString DeviceFile(const QString& ARel, const QByteArray& AData)
    {
        return Dir.Write(u"devices/p1/Internal storage/DCIM/"_s + ARel, AData);
    }
    // Gives objects properties that the files on disk do not carry. A key is the object's path
    // from the storage name on, and the value can set "name" and "modified". A folder can thus
    // bear a name on the device that differs from the one on disk.
    void Sidecar(const json& AObjects)
    {
        Dir.Write(u"devices/p1.device.json"_s, QByteArray::fromStdString(json{{"objects", AObjects}}.dump()));
    }
    // Ends in a slash, as the location's RootDir does after the import, so relative paths are
    // appended directly.
    QString Dest() const { return Kernel.Dirs().Work + u"$PortableDevice_0/"_s; }

    // The device as the page leaves it before the import: recognised, grouped, all selected.
    void Recognise()
    {
        TqeRecognizeLocation location;
        location.LocationType = TqeRecognizeLocationType::ltPortableDevice;
        location.Name = u"Maker; Phone"_s;
        location.Original = location.PortableDeviceID = u"p1"_s;
        Kernel.Recognize().AddLocation(location);
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(Ask("SEC_BUILD_FILE_GROUP")["success"], true);
        ASSERT_EQ(Ask("SEC_TOGGLE_FILE_GROUPS")["success"], true);
    }

    json Ask(const char* AEvent)
    {
        // A fresh id for each request keeps the reply of an earlier import from being taken for
        // this one, which matters in the tests that import several times.
        const std::string id = "r" + std::to_string(++FRequests);
        Kernel.Request(id.c_str(), AEvent);
        EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(id.c_str()).empty(); }));
        const auto replies = Kernel.RepliesTo(id.c_str());
        // After a timeout the caller gets a null json. Looking up a key in it yields null, so the
        // caller's comparison fails instead of throwing.
        return replies.empty() ? json() : replies.front();
    }

    // Fires the API's timers; the progress pushes sent so far.
    std::vector<json> Progress()
    {
        // Walks a copy, because a callback that creates or destroys a timer changes the shared
        // list.
        for (TTestTimer* timer : std::vector<TTestTimer*>(*Timers))
            if (timer->IsActive() && timer->OnTimer) timer->OnTimer();
        std::vector<json> out;
        for (const json& message : Kernel.Sent())
            if (message.value("event", std::string()) == "SES_PROGRESS") out.push_back(message["context"]);
        return out;
    }

    // The marker tells an absent file from an empty one; a failed copy is expected to leave an
    // empty file, so the two must not look alike.
    static QByteArray Read(const QString& APath)
    {
        QFile file(APath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Members are destroyed from the bottom up: the kernel goes before the catalog it was given a
    // pointer to, and the folder goes last.
    VMTestDir Dir;
    TVMCatalog Catalog;
    std::shared_ptr<std::vector<TTestTimer*>> Timers;
    TRecognizeTestKernel Kernel;
    std::shared_ptr<TVMPortableDeviceFake> Fake;

private:
    int FRequests = 0;
};

// One file each of photo, movie and raw goes onto the device, but only the photo may arrive.
TEST_F(ImportFromDevice, CopiesTheChosenPhotoIntoTheDeviceTreeWithItsDate)
{
    DeviceFile(u"Camera/IMG_0001.JPG"_s, QByteArray(3000, 'j'));
    DeviceFile(u"Camera/clip.MOV"_s, QByteArray(5000, 'm'));
    DeviceFile(u"Camera/raw.DNG"_s, QByteArray(7000, 'r'));
    Sidecar({{"Internal storage/DCIM/Camera/IMG_0001.JPG", {{"name", "IMG_0001"}, {"modified", "2024-03-05T10:20:30"}}}});
    Recognise();
    // The rest of the test stands on this default: with movies or raws among the targets, the
    // other two files would be copied too and the total would be 15000 instead of 3000.
    ASSERT_EQ(Kernel.Recognize().ImportTargets, TqeRecognizeImportTargets{TqeRecognizeImportTarget::itPhoto});

    EXPECT_EQ(Ask("SEC_IMPORT"), (json{{"success", true}}));
    const QString copy = Dest() + u"Internal storage/DCIM/Camera/IMG_0001.JPG"_s;
    EXPECT_EQ(Read(copy), QByteArray(3000, 'j'));
    // A QDateTime built from date and time alone is local time, so the sidecar's date, which names
    // no zone, is taken as local as well.
    EXPECT_EQ(QFileInfo(copy).lastModified(), QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30)));
    EXPECT_FALSE(QFileInfo::exists(Dest() + u"Internal storage/DCIM/Camera/clip.MOV"_s));
    EXPECT_FALSE(QFileInfo::exists(Dest() + u"Internal storage/DCIM/Camera/raw.DNG"_s));

    const std::vector<json> progress = Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["max"], 3000) << "the total counts the chosen file only";
    EXPECT_EQ(progress.back()["current"], 3000);
    EXPECT_EQ(progress.back()["info"], "IMG_0001.JPG");

    // After the import the location points at the copy in the work folder instead of the device,
    // and its file list holds just the copied photo.
    const TqeRecognizeLocation* latest = Kernel.Recognize().LatestLocation();
    EXPECT_TRUE(latest->Copied);
    EXPECT_EQ(latest->RootDir, Dest());
    ASSERT_EQ(latest->Files().Count(), 1);
}

struct TRetryCase
{
    // Copy buffer ratio; with 0 there is no second, slow attempt, as the single stream in the last
    // row shows.
    quint32 Ratio;
    int Failures;  // of a.jpg's stream; b.jpg always copies
    QByteArray CopyOfA;
    int StreamsOfA;
    // Largest size asked for in the last read of a.jpg; 1024 marks the slow attempt.
    qint64 LastReadOfA;  // 0: none
    // The sub lines fill from the top: the failure count stands in the second line when a slow
    // copy was counted, otherwise in the first.
    std::string SubA;
    std::string SubB;
};

TEST_F(ImportFromDevice, AFailingCopyIsRetriedOnceWithASmallBufferElseLeftEmpty)
{
    const TRetryCase cases[] = {
        {80, 1, "aaaa", 2, 1024, "低速モードでのコピー:1", ""},
        {80, 9, "", 2, 0, "低速モードでのコピー:1", "コピーに失敗したファイル:1"},
        {0, 9, "", 1, 0, "コピーに失敗したファイル:1", ""},
    };
    DeviceFile(u"a.jpg"_s, "aaaa");
    DeviceFile(u"b.jpg"_s, "bbbb");
    Recognise();
    for (const TRetryCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ratio " << c.Ratio << ", failures " << c.Failures);
        Kernel.Recognize().WPDCopyBufferRatio = c.Ratio;
        // The counters are shared with the callbacks, which stay installed on the fake after the
        // round ends, and atomic because the copy may run on another thread.
        auto streams = std::make_shared<std::atomic<int>>(0);
        auto lastRead = std::make_shared<std::atomic<qint64>>(0);
        Fake->OnGetStream = [streams, c](const QString& AID) {
            // Only a.jpg reaches the increment. With Failures 1 the count is 1 on the first call,
            // which is refused, and 2 on the second, which opens.
            return !AID.endsWith(u"a.jpg"_s) || ++*streams > c.Failures;
        };
        Fake->OnRead = [lastRead](const QString& AID, qint64 AMax) {
            if (AID.endsWith(u"a.jpg"_s)) *lastRead = AMax;
        };
        // The same location is imported again in each round, so the mark left by the round before
        // is taken back.
        Kernel.Recognize().LatestLocation()->Copied = false;
        // One failed file does not fail the request as long as another one was copied.
        EXPECT_EQ(Ask("SEC_IMPORT"), (json{{"success", true}}));
        const QString copyOfA = Dest() + u"Internal storage/DCIM/a.jpg"_s;
        EXPECT_TRUE(QFileInfo(copyOfA).isFile());
        EXPECT_EQ(Read(copyOfA), c.CopyOfA);
        EXPECT_EQ(Read(Dest() + u"Internal storage/DCIM/b.jpg"_s), "bbbb");
        EXPECT_EQ(streams->load(), c.StreamsOfA);
        EXPECT_EQ(lastRead->load(), c.LastReadOfA);
        const json last = Progress().back();
        EXPECT_EQ(last["infoSubA"], c.SubA);
        EXPECT_EQ(last["infoSubB"], c.SubB);
    }
}

// Here the stream opens, but the data stops after 1000 of 3000 bytes, either with an error or with
// an end that looks regular. Both must count as failure, so the copy is either whole or empty.
TEST_F(ImportFromDevice, AReadThatBreaksOffIsAFailedCopy)
{
    const QByteArray photo(3000, 'p');
    DeviceFile(u"a.jpg"_s, photo);
    DeviceFile(u"b.jpg"_s, "bbbb");
    Recognise();
    Kernel.Recognize().WPDCopyBufferRatio = 80;
    struct TCase
    {
        bool AsEnd;    // the device ends the stream early rather than failing a read
        int Breaks;    // streams of a.jpg that break off after 1000 bytes
        QByteArray CopyOfA;
        std::string SubB;
    };
    const TCase cases[] = {
        {false, 1, photo, ""},
        {true, 1, photo, ""},
        {false, 9, "", "コピーに失敗したファイル:1"},
        {true, 9, "", "コピーに失敗したファイル:1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.AsEnd ? "early end" : "read error") << ", breaks " << c.Breaks);
        auto streams = std::make_shared<std::atomic<int>>(0);
        Fake->BreakAsEnd = c.AsEnd;
        Fake->BreakAt = [streams, c](const QString& AID) -> qint64 {
            // -1 lets the stream run to its end. With Breaks 1 the first stream stops at 1000 and
            // the slow one delivers all 3000 bytes; with 9 both stop.
            return AID.endsWith(u"a.jpg"_s) && ++*streams <= c.Breaks ? 1000 : -1;
        };
        Kernel.Recognize().LatestLocation()->Copied = false;
        EXPECT_EQ(Ask("SEC_IMPORT"), (json{{"success", true}}));
        EXPECT_EQ(Read(Dest() + u"Internal storage/DCIM/a.jpg"_s), c.CopyOfA) << "never a cut photo";
        EXPECT_EQ(Read(Dest() + u"Internal storage/DCIM/b.jpg"_s), "bbbb");
        EXPECT_EQ(streams->load(), 2) << "the break is retried slowly";
        const json last = Progress().back();
        EXPECT_EQ(last["infoSubA"], "低速モードでのコピー:1");
        EXPECT_EQ(last["infoSubB"], c.SubB);
    }
    Fake->BreakAt = nullptr;
}

// Names reported by the device become folder names below Dest(). A slash in a name turns into the
// full-width U+FF0F and adds no level, while a name that climbs with backslashes and dots is
// refused together with the file below it.
TEST_F(ImportFromDevice, DeviceNamesStayNamesInsideTheWorkFolder)
{
    DeviceFile(u"a_b/g.jpg"_s, "g");
    DeviceFile(u"evil/f.jpg"_s, "f");
    DeviceFile(u"ok.jpg"_s, "ok");
    // The folders need ordinary names on disk, so the sidecar supplies the awkward ones.
    Sidecar({{"Internal storage/DCIM/a_b", {{"name", "a/b"}}},
             {"Internal storage/DCIM/evil", {{"name", "x\\..\\..\\..\\..\\..\\..\\escape"}}}});
    Recognise();

    EXPECT_EQ(Ask("SEC_IMPORT"), (json{{"success", true}}));
    EXPECT_EQ(Read(Dest() + u"Internal storage/DCIM/ok.jpg"_s), "ok");
    EXPECT_EQ(Read(Dest() + u"Internal storage/DCIM/a\uFF0Fb/g.jpg"_s), "g");
    // Searches the whole test folder; the source file below devices/ is the one f.jpg that may
    // turn up.
    QDirIterator it(Dir.Path(), {u"f.jpg"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString found = it.next();
        EXPECT_TRUE(found.startsWith(Dir.File(u"devices/"_s))) << "written outside: " << found.toStdString();
    }
    EXPECT_EQ(Progress().back()["infoSubA"], "コピーに失敗したファイル:1") << "the refused object counts as failed";
}

// Four failures in a row on the same location. None of them sets Copied, so the next import can
// start without a reset.
TEST_F(ImportFromDevice, ErrorsDeleteTheWorkFolder)
{
    DeviceFile(u"a.jpg"_s, "aaaa");
    DeviceFile(u"b.jpg"_s, "bbbb");
    Recognise();
    TqeRecognize& recognize = Kernel.Recognize();

    // Nothing copied.
    recognize.WPDCopyBufferRatio = 0;
    Fake->OnGetStream = [](const QString&) { return false; };
    json reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "EQECopyFailure");
    EXPECT_EQ(reply["errorMessage"], "コピーに失敗しました");
    EXPECT_FALSE(QFileInfo::exists(Dest()));
    EXPECT_FALSE(recognize.LatestLocation()->Copied);

    // A cancel before the first file is done copies nothing either.
    TqePigeon* pigeon = Kernel.Pigeon();
    Fake->OnGetStream = [pigeon](const QString&) {
        // The stream still opens, so it is the cancel that stops the copy. With no file finished,
        // the reply is the copy failure and not the cancel.
        pigeon->SetStatus(TqePigeonStatus::sUserCancel);
        return true;
    };
    reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "EQECopyFailure");
    EXPECT_FALSE(QFileInfo::exists(Dest()));

    // A cancel after one file.
    pigeon = Kernel.Pigeon();
    Fake->OnGetStream = [pigeon](const QString& AID) {
        // Relies on a.jpg being copied before b.jpg: one file is complete when the cancel comes,
        // and now the reply is the cancel. The pigeon was fetched again above because a failed
        // import renews it.
        if (AID.endsWith(u"b.jpg"_s)) pigeon->SetStatus(TqePigeonStatus::sUserCancel);
        return true;
    };
    reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "VMECancel");
    EXPECT_EQ(reply["errorMessage"], "cancel");
    EXPECT_FALSE(QFileInfo::exists(Dest()));

    // The work folder cannot be made.
    Fake->OnGetStream = nullptr;
    // A plain file with the work folder's own name keeps the folder from being created.
    Dir.Write(u"op/Datas/$WORK/$PortableDevice_0"_s, "in the way");
    reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "EQEPrepareFailure");
    EXPECT_EQ(reply["errorMessage"], "出力先が準備できませんでした");
    EXPECT_FALSE(recognize.LatestLocation()->Copied);
}

TEST_F(ImportFromDevice, ProgressWithinAFileAtMostEveryThreeSeconds)
{
    TVMWPDObject object;
    object.Filename = u"IMG_0002.JPG"_s;
    // The worker is never started; the test calls its callback and replaces its clock.
    TqeImportFromPortableDevice worker(&Kernel, Kernel.Pigeon(), u"t"_s, Dest(), nullptr);
    quint32 tick = 0;
    worker.TickCount = [&tick] { return tick; };
    size_t pushes = Progress().size();
    struct TStep
    {
        TVMPortableDeviceCopyState State;
        quint32 Tick;
        qint64 Bytes;
        bool Reported;
    };
    using S = TVMPortableDeviceCopyState;
    // The first copy report of a file goes out at once, even 900 ticks after the start. Then 3500
    // is 2500 after the last report and stays silent, while 4001 is 3001 after it and is sent.
    // Start and completion are sent regardless. In the last step the 32-bit counter has wrapped:
    // 0x100 minus 0xFFFFFF00 is 512, still too soon.
    const TStep steps[] = {
        {S::csStart, 100, 0, true},        {S::csCopy, 1000, 10, true},      {S::csCopy, 3500, 20, false},
        {S::csCopy, 4001, 30, true},       {S::csCopy, 4002, 40, false},     {S::csComplete, 4003, 50, true},
        {S::csStart, 0xFFFFFF00u, 0, true}, {S::csCopy, 0xFFFFFF00u, 5, true}, {S::csCopy, 0x100u, 6, false},
    };
    for (const TStep& step : steps) {
        tick = step.Tick;
        bool cancel = false;
        worker.OnWPDCopyProgress(nullptr, step.State, &object, step.Bytes, cancel);
        // Firing the timers after each step keeps two reports from merging into one push.
        const std::vector<json> progress = Progress();
        EXPECT_EQ(progress.size() > pushes, step.Reported) << "tick " << step.Tick;
        pushes = progress.size();
        EXPECT_FALSE(cancel);
    }
    // 50 bytes of the finished file plus 5 of the second; the step with 6 bytes was not reported.
    EXPECT_EQ(Progress().back()["current"], 55) << "the second file adds to the first one's bytes";
}

}  // namespace
