// Thumbnail loaders, the busy list and item research, through real files.
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMMediaTestFiles.h"

#include "VMEncrypt.h"
#include "VMIEBitmap.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Serves queued calls until ACondition holds; false after the bound.
bool PumpUntil(const std::function<bool()>& ACondition, int ABoundMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition comes before the clock, so one that already holds returns true without any
    // event being served.
    while (!ACondition()) {
        if (timer.elapsed() > ABoundMs) return false;
        // At most 5 ms of events per round, then a yield, so that the condition is looked at often
        // and the loader threads get their turn.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

// A cache file whose records give the parameters set here, never a thumbnail.
class TFakeCacheFile : public TcaCacheFile
{
public:
    TFakeCacheFile() : TcaCacheFile(QString(), QString(), true, 0) {}
    // The same size as the photo made in SetUp, so a record and the file agree unless a test sets
    // something else.
    int Width = 400, Height = 300;
    QString Model;
    bool WithExif = false;
    std::atomic<int> Loads = 0;

    bool LoadCache(TcaItem* AItem, bool) override
    {
        ++Loads;
        // Without a record the item is left untouched, and its parameters have to come from the
        // file.
        if (!Loaded) return false;
        AItem->SetImageWidth(Width);
        AItem->SetImageHeight(Height);
        if (WithExif) {
            TieExifData exif;
            exif.Model = Model;
            AItem->SetExifData(&exif);
        }
        // The item now counts as researched although it has no picture, which is the state that
        // makes a loader go on to the file for the thumbnail.
        AItem->SetIsParamsResearched(true);
        return true;
    }
    // Atomic because a loader thread may be the one that writes.
    std::atomic<int> Writes = 0;
    bool Loaded = true;  // whether LoadCache finds a record

    TcaCache* WriteCache(TcaItem*, bool) override
    {
        ++Writes;
        return nullptr;
    }
};

// Every test gets a catalog with a 100 x 100 thumbnail box and one real 400 x 300 JPEG to copy
// from. Items are added first, then the loaders run while the test's thread pumps events, because
// the loaders make blocking calls onto it. FReported gathers what the catalog hands over.
class VMCatalogLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FCatalog.Media = &FMedia;
        FCatalog.ThumbnailWidth = 100;
        FCatalog.ThumbnailHeight = 100;
        // Waiting costs only a yield, so loops that poll turn quickly.
        FCatalog.Sleeper = [](int) { QThread::yieldCurrentThread(); };
        FCatalog.OnThumbnailLoaded = [this](TVMCatalog*, const TcaItemList& AList, bool) {
            // Appended once per report, so a count above 1 reveals an item that was handed over
            // twice.
            for (TcaItem* item : AList) FReported.append(item);
        };
        FJpeg = FDir.File(u"photo.jpg"_s);
        ASSERT_TRUE(VMConvert(VMQuadrantArguments(400, 300), FJpeg));
    }

    // The report handler appends to FReported, which is destroyed before FCatalog, so the loaders
    // have to end here.
    void TearDown() override { FCatalog.StopThumbThread(); }

    // Each item gets its own file; the extension in AName is what decides which loader takes it.
    TcaItem* AddCopy(const QString& AName)
    {
        const QString path = FDir.File(AName);
        QFile::copy(FJpeg, path);
        return FCatalog.Items().Add(path, nullptr);
    }

    TcaItem* AddData(const QString& AName, const QByteArray& AData)
    {
        return FCatalog.Items().Add(FDir.Write(AName, AData), nullptr);
    }

    // Both loaders in auto-terminate mode, until they have ended.
    void RunLoaders()
    {
        // Set before the start: in this mode the loaders end by themselves once they find nothing
        // more to take. The wait must pump, since a loader blocked on a call to this thread could
        // never end.
        FCatalog.ThumbnailThreadLoopMode = TcaThumbnailThreadLoopMode::lmodeAutoTerminate;
        FCatalog.StartThumbThread();
        ASSERT_TRUE(PumpUntil([this] { return !FCatalog.IsThumbThreadRunning(); }));
    }

    int CountLines(const VMLogCapture& ALog, const QString& AHead)
    {
        int n = 0;
        // Compares only the start of a message, so a caller can leave off the tail or pass a path
        // to count the lines of one file.
        for (const TVMLogEntry& e : ALog.Entries())
            if (e.Message.startsWith(AHead)) ++n;
        return n;
    }

    VMTestDir FDir;
    // Declared before FCatalog, which holds a pointer to it, and so destroyed after it.
    TVMMedia FMedia;
    TVMCatalog FCatalog;
    QString FJpeg;
    TcaItemList FReported;
};

TEST_F(VMCatalogLoaderTest, EachLoaderTakesOnlyItsKind)
{
    QMutex lock;
    QHash<TcaItem*, QThread*> takers;
    // Serves as a probe: the thread asking about an item is the one working on it. Calls from the
    // test's thread say nothing about loaders and are left out. Both loaders may insert at once,
    // hence the lock.
    FCatalog.OnGetIsBroken = [&](TVMCatalog*, TcaItem* AItem, bool&) {
        if (QThread::currentThread() == qApp->thread()) return;
        QMutexLocker guard(&lock);
        takers.insert(AItem, QThread::currentThread());
    };
    TcaItem* jpeg = AddCopy(u"a.jpg"_s);
    TcaItem* upper = AddCopy(u"b.JPEG"_s);
    TcaItem* movie = AddData(u"c.mp4"_s, "not really a movie");
    VMLogCapture log;
    RunLoaders();
    ASSERT_TRUE(takers.contains(jpeg) && takers.contains(upper) && takers.contains(movie));
    // The extension is matched without regard to case or to its long form, so both photos go to
    // one thread and the movie to the other.
    EXPECT_EQ(takers[jpeg], takers[upper]);
    EXPECT_NE(takers[jpeg], takers[movie]);
    EXPECT_TRUE(jpeg->HasThumbnail());
    EXPECT_TRUE(jpeg->IsLoadThumbnailDone());
    EXPECT_FALSE(jpeg->IsBroken());
    std::unique_ptr<TIEBitmap> thumb = jpeg->GetThumbnailCopy();
    ASSERT_TRUE(thumb);
    // 400 x 300 fitted into 100 x 100 is scaled by 1/4, giving 100 x 75.
    EXPECT_EQ(thumb->Size(), QSize(100, 75));
    EXPECT_EQ(jpeg->ImageWidth(), 400);
    // The movie reader is not wired yet: the movie ends broken and reported.
    EXPECT_TRUE(movie->IsBrokenFile());
    // A broken item is reported like a good one; otherwise whoever waits for it would never hear
    // of it.
    EXPECT_EQ(FReported.size(), 3);
    EXPECT_EQ(CountLines(log, u"exit thumbnail thread for JPEG"_s), 1);
    EXPECT_EQ(CountLines(log, u"exit thumbnail thread for Other"_s), 1);
}

TEST_F(VMCatalogLoaderTest, BadPhotosAreTriedFiveTimesThenBrokenAndReported)
{
    QByteArray whole;
    {
        QFile f(FJpeg);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        whole = f.readAll();
    }
    const QByteArray cut = whole.left(200);  // header only
    QByteArray hugePng = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"
                                             "7fffffff7fffffff0802000000000000");
    struct TCase
    {
        QString Name;
        QByteArray Data;
    } cases[] = {
        {u"junk.jpg"_s, QByteArray(3000, 'j')},
        {u"header.jpg"_s, cut},
        {u"half.jpg"_s, whole.left(whole.size() / 2)},  // whole header, scan cut
        {u"huge.png"_s, hugePng},
        {u"empty.bmp"_s, QByteArray()},
    };
    QList<TcaItem*> items;
    // Items are added in the order of the table, so items[i] and cases[i] belong together in the
    // checks below.
    for (const TCase& c : cases) items.append(AddData(c.Name, c.Data));
    TcaItem* good = AddCopy(u"good.jpg"_s);
    VMLogCapture log;
    RunLoaders();
    for (int i = 0; i < items.size(); ++i) {
        const QString name = cases[i].Name;
        EXPECT_TRUE(items[i]->IsBroken()) << name.toStdString();
        // Five tries, but a single report.
        EXPECT_EQ(FReported.count(items[i]), 1) << name.toStdString();
        EXPECT_FALSE(items[i]->HasThumbnail()) << name.toStdString();
    }
    // Unreadable parameters: five researches of the file.
    EXPECT_EQ(CountLines(log, u"call LoadExifFromImage -> "_s + items[0]->FilePath()), 5);
    // The good photo was added last, so the failing ones before it did not stop the loader.
    EXPECT_TRUE(good->HasThumbnail());
    EXPECT_FALSE(good->IsBroken());
}

TEST_F(VMCatalogLoaderTest, AudioEndsDoneUnbrokenWithoutThumbnail)
{
    TcaItem* audio = AddData(u"song.mp3"_s, "ID3");
    TcaItem* iso = AddData(u"disc.iso"_s, "CD001");
    VMLogCapture log;
    RunLoaders();
    for (TcaItem* item : {audio, iso}) {
        // Done, unbroken and without a picture is a valid end state. Code that needs to know
        // whether an item is finished must ask for the done flag, not for a thumbnail.
        EXPECT_TRUE(item->IsLoadThumbnailDone());
        EXPECT_FALSE(item->IsBroken());
        EXPECT_FALSE(item->HasThumbnail());
        EXPECT_EQ(FReported.count(item), 1);
    }
}

TEST_F(VMCatalogLoaderTest, AskedForItemsComeFirstAndAlone)
{
    QList<TcaItem*> items;
    for (int i = 0; i < 4; ++i) items.append(AddCopy(QString::number(i) + u".jpg"_s));
    // The last item added, so that being reported first cannot come from the order of the list.
    TcaItem* wanted = items.last();
    // As the page does: while the asked-for item is not reported, only it is handed over.
    FCatalog.OnGetHighPriorityItemForLoadThumb = [&](TVMCatalog*, TcaItemList& AList, bool& AOnlyThisList) {
        // Once the item is reported both arguments stay as they came, which releases the other
        // three. Going on with AOnlyThisList set would keep them from ever loading.
        if (FReported.contains(wanted)) return;
        AList.append(wanted);
        AOnlyThisList = true;
    };
    RunLoaders();
    ASSERT_EQ(FReported.size(), 4);
    EXPECT_EQ(FReported.first(), wanted);
}

TEST_F(VMCatalogLoaderTest, NothingElseLoadsWhileAskedForItemsAreBusy)
{
    TcaItem* wanted = AddCopy(u"w.jpg"_s);
    TcaItem* other = AddCopy(u"o.jpg"_s);
    // The access makes the item busy, and AOnlyThisList forbids falling back to the other one, so
    // the loaders find nothing to take and end.
    wanted->BeginAccess();  // held elsewhere: it does not qualify
    int asks = 0;
    FCatalog.OnGetHighPriorityItemForLoadThumb = [&](TVMCatalog*, TcaItemList& AList, bool& AOnlyThisList) {
        ++asks;
        AList.append(wanted);
        AOnlyThisList = true;
    };
    RunLoaders();
    // The handler was really consulted, so the empty report list comes from its answer and not
    // from loaders that never looked.
    EXPECT_GE(asks, 2);
    EXPECT_TRUE(FReported.isEmpty());
    EXPECT_FALSE(other->IsLoadThumbnailDone());
    // Pairs with BeginAccess, so the item is free again before the catalog goes away.
    wanted->EndAccess();
}

TEST_F(VMCatalogLoaderTest, StopClearAndDestroyServeTheLoadersCallsWhileWaiting)
{
    enum class TEnd { Stop, Clear, Destroy };
    for (TEnd end : {TEnd::Stop, TEnd::Clear, TEnd::Destroy}) {
        // A catalog of its own for each round, because one of the endings destroys it.
        auto catalog = std::make_unique<TVMCatalog>();
        catalog->Media = &FMedia;
        catalog->Sleeper = [](int) { QThread::yieldCurrentThread(); };
        std::atomic<int> asks = 0;
        // Every choice is a call onto this thread; the loaders make them without pause.
        catalog->OnGetHighPriorityItemForLoadThumb = [&](TVMCatalog*, TcaItemList&, bool&) { ++asks; };
        // In this mode the loaders do not end for lack of work, so they are sure to be running
        // when the ending under test begins.
        catalog->ThumbnailThreadLoopMode = TcaThumbnailThreadLoopMode::lmodeEver;
        catalog->Items().Add(FDir.Write(u"s.mp3"_s, "ID3"), nullptr);
        catalog->StartThumbThread();
        ASSERT_TRUE(PumpUntil([&] { return asks > 10; }));
        // The loaders are now blocked on calls to this thread (or about to be).
        switch (end) {
        // From here on nobody pumps. Each ending has to serve the loaders' calls while it waits
        // for them, or the loaders and this thread would wait for each other without end.
        case TEnd::Stop: catalog->StopThumbThread(); break;
        case TEnd::Clear: catalog->Clear(); break;
        case TEnd::Destroy: catalog.reset(); break;
        }
        // Null after Destroy, where returning at all is the result that counts.
        if (catalog) {
            EXPECT_FALSE(catalog->IsThumbThreadRunning());
        }
    }
}

TEST_F(VMCatalogLoaderTest, CacheRecordWithoutThumbnailIsLoadedFromTheFileOnce)
{
    TFakeCacheFile cache;
    TcaItem* item = AddCopy(u"cached.jpg"_s);
    item->SetCacheFile(&cache);
    FCatalog.StartThumbThread();
    // The outcome is kept and checked only after the stop. A fatal check here would leave the
    // function, and destroy the local cache, while loaders might still be using it.
    const bool ended = PumpUntil([this] { return !FCatalog.IsThumbThreadRunning(); });
    FCatalog.StopThumbThread();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(item->IsLoadThumbnailDone());
    EXPECT_TRUE(item->HasThumbnail());
    // The record is found on every look but never brings a picture, so a loader that trusted it
    // alone could go round without finishing; one report shows that it went to the file.
    EXPECT_EQ(FReported.count(item), 1);
}

TEST_F(VMCatalogLoaderTest, LoadedThumbnailsAreWrittenToTheCacheOnlyWhenAllowed)
{
    for (TcaCacheMode mode : {TcaCacheMode::cmReadOnly, TcaCacheMode::cmReadWrite}) {
        TFakeCacheFile cache;
        // With no record found the thumbnail is made from the file, which is what gives the
        // catalog something to write.
        cache.Loaded = false;
        TcaItem* item = AddCopy(mode == TcaCacheMode::cmReadOnly ? u"ro.jpg"_s : u"rw.jpg"_s);
        item->SetCacheFile(&cache);
        FCatalog.SetCacheMode(mode);
        // Called directly on the test's thread; no loader is running.
        ASSERT_TRUE(item->LoadThumbnail(0));
        EXPECT_EQ(cache.Writes, mode == TcaCacheMode::cmReadWrite ? 1 : 0);
        // The cache ends with this round of the loop while the item stays in the list, so the
        // pointer has to be taken back.
        item->SetCacheFile(nullptr);
    }
}

TEST_F(VMCatalogLoaderTest, ResearchOfAnItemWaitsWhileALoaderHoldsIt)
{
    TcaItem* item = AddCopy(u"held.jpg"_s);
    std::promise<void> waiting;
    std::atomic<bool> signalled = false;
    FCatalog.Sleeper = [&](int) {
        // The first sleep on the checking thread is the sign that it waits for the item. The
        // exchange lets only one call through, since setting a promise twice throws.
        if (QThread::currentThread() != qApp->thread() && !signalled.exchange(true)) waiting.set_value();
        QThread::yieldCurrentThread();
    };
    item->BeginAccess();  // as a loader does
    std::atomic<bool> result = false;
    std::thread check([&] { result = item->LoadAndCheckParams(); });
    // If the research went ahead in spite of the access, no sleep would come and this would end as
    // a timeout instead of hanging.
    const bool waited = waiting.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Not a fatal check: the thread must be joined on every path, as destroying a joinable
    // std::thread ends the program.
    EXPECT_TRUE(waited);
    EXPECT_FALSE(item->IsParamsResearched());
    item->EndAccess();
    // Only after the access is given back can the check finish, so EndAccess has to come before
    // the join.
    check.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(item->IsParamsResearched());
    // The waiting research has given back its own access as well.
    EXPECT_FALSE(item->IsBusy());
}

TEST_F(VMCatalogLoaderTest, ListChangesWhileLoadersChooseDoNotRace)
{
    FCatalog.ThumbnailThreadLoopMode = TcaThumbnailThreadLoopMode::lmodeEver;
    FCatalog.StartThumbThread();
    std::atomic<bool> done = false;
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) {
            // No file is written under these names; the test is about the list, not about loading.
            // Add may give null, hence the check before Delete.
            TcaItem* item = FCatalog.Items().Add(FDir.File(QString::number(i) + u".mp3"_s), nullptr);
            // Even numbers from 0 to 298 are deleted at once, possibly while a loader is choosing.
            // That removes 150 of 300, the count expected at the end.
            if (item && i % 2 == 0) item->Delete();
            if (i % 50 == 0) FCatalog.SortItems();
        }
        done = true;
    });
    // Pumps until the worker has set its flag as its last act; joining at once would stop serving
    // calls while the loaders still make them.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    ASSERT_TRUE(PumpUntil([this] { return FCatalog.IsAllLoadThumbnailDone(); }));
    FCatalog.StopThumbThread();
    EXPECT_EQ(FCatalog.Items().Count(), 150);
}

TEST_F(VMCatalogLoaderTest, ResearchLogsAndChecks)
{
    // Params is the result of reading, Checked that of the stricter check. They differ where a
    // record is read but not accepted: a raw file without a camera model, and a movie whose sides
    // are 0. The two raw rows have the same size, so the model makes the difference.
    struct TCase
    {
        QString Name;
        bool WithCache;
        int Width, Height;
        bool WithExif;
        QString Model;
        bool Params, Checked;
        QString Line;  // a line of the research, before the path
    } cases[] = {
        {u"raw-no-model.nef"_s, true, 4000, 3000, true, QString(), true, false, u"cache exists -> "_s},
        {u"raw-model.nef"_s, true, 4000, 3000, true, u"D750"_s, true, true, u"cache exists -> "_s},
        {u"flat.mp4"_s, true, 0, 0, false, QString(), true, false, u"cache exists -> "_s},
        {u"photo.jpg"_s, false, 0, 0, false, QString(), true, true, u"call LoadExifFromImage -> "_s},
        {u"bad.jpg"_s, false, 0, 0, false, QString(), false, false, u"call LoadExifFromImage -> "_s},
        {u"song.mp3"_s, false, 0, 0, false, QString(), true, true, u"is ISO -> "_s},
        {u"disc.iso"_s, false, 0, 0, false, QString(), true, true, u"is ISO -> "_s},
        {u"unread.mov"_s, false, 0, 0, false, QString(), false, false, u"call LoadInfoFromMovie -> "_s},
    };
    for (const TCase& c : cases) {
        TFakeCacheFile cache;
        cache.Width = c.Width;
        cache.Height = c.Height;
        cache.WithExif = c.WithExif;
        cache.Model = c.Model;
        // The fixture's source already has the name photo.jpg, so this row copies it under
        // another. The other files all hold the same four bytes, so their names alone decide the
        // path taken.
        TcaItem* item = c.Name == u"photo.jpg"_s ? AddCopy(u"research.jpg"_s) : AddData(c.Name, "data");
        ASSERT_TRUE(item) << c.Name.toStdString();
        if (c.WithCache) item->SetCacheFile(&cache);
        VMLogCapture log;
        EXPECT_EQ(item->LoadParams(), c.Params) << c.Name.toStdString();
        EXPECT_EQ(item->LoadAndCheckParams(), c.Checked) << c.Name.toStdString();
        // The check, not the reading, marks an item as broken.
        EXPECT_EQ(item->IsBroken(), !c.Checked) << c.Name.toStdString();
        const QString lines = log.Lines().join(u'\n');
        EXPECT_TRUE(lines.contains(u"TVMCatalog.LoadParams|"_s + c.Line + item->FilePath())) << lines.toStdString();
        // A record spares the file: no line may tell of a call that loads from it.
        if (c.WithCache) {
            EXPECT_FALSE(lines.contains(u"call Load"_s)) << c.Name.toStdString();
        } else if (!c.Line.startsWith(u"is ISO"_s)) {
            // The line ends with the result of the reading as 1 or 0. Audio and ISO files are
            // accepted without such a call and so have no line of this kind.
            EXPECT_TRUE(lines.contains(u"success -> "_s + item->FilePath() + (c.Params ? u" -> 1"_s : u" -> 0"_s)))
                << lines.toStdString();
        }
        item->SetCacheFile(nullptr);
    }
}

// An imported item is researched from its work copy: each research line also names the
// customer's file, so that a file that cannot be read can be found among the customer's.
TEST_F(VMCatalogLoaderTest, ResearchOfAWorkCopyNamesTheCustomersFile)
{
    TcaItem* item = AddData(u"photos/cut.jpg"_s, "not a picture");
    ASSERT_TRUE(item);
    // Taken before the copy is set, because FilePath() gives the work copy from then on.
    const QString customers = item->FilePath();
    const QString copy = FDir.Write(u"work/00000004.jpg"_s, "not a picture");
    item->SetCopyPath(copy);
    item->SetIsCopied(true);
    ASSERT_EQ(item->FilePath(), copy);
    VMLogCapture log;
    EXPECT_FALSE(item->LoadAndCheckParams());
    EXPECT_TRUE(item->IsBroken());
    const QString lines = log.Lines().join(u'\n');
    // The file actually read comes first and the customer's path follows in brackets.
    EXPECT_TRUE(lines.contains(u"TVMCatalog.LoadParams|success -> "_s + copy + u" (from "_s + customers + u") -> 0"_s))
        << lines.toStdString();
}

namespace {

// AJpeg with a comment segment holding AText just before its first scan.
QByteArray WithCommentBeforeTheScan(const QByteArray& AJpeg, const QByteArray& AText)
{
    const qsizetype scan = AJpeg.indexOf("\xFF\xDA");
    QByteArray comment("\xFF\xFE");
    // A segment's length is stored high byte first and includes its own two bytes: a text of 2
    // bytes gives 4, written as 00 04.
    comment += char((AText.size() + 2) >> 8);
    comment += char((AText.size() + 2) & 0xFF);
    comment += AText;
    return AJpeg.left(scan) + comment + AJpeg.mid(scan);
}

}  // namespace

// The import's check (LoadAndCheckParams) takes a JPEG only when the image layer decodes it:
// a photo whose scan was cut passes the header and EXIF read but is marked broken and named
// in the log, whatever the source of its parameters (the file, a cache record without a
// thumbnail, the system-thumbnail mode) and whether it is disguised. A whole photo, with its
// end marker or without, is usable. A photo whose last scan ends with the end marker is
// taken from a look at its ends; the others are decoded, and the check's decode is kept as
// the thumbnail (the system-thumbnail mode keeps none).
TEST_F(VMCatalogLoaderTest, TheCheckTakesAJpegOnlyWhenTheImageLayerDecodesIt)
{
    const QString key = u"development key for tests"_s;
    FMedia.JpegFakeEncryptKey = key;
    const QString photo = FDir.File(u"source.jpg"_s);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"800x600"_s, u"-seed"_s, u"3"_s, u"plasma:fractal"_s, u"-quality"_s, u"92"_s},
                          photo));
    const QString progressive = FDir.File(u"source-progressive.jpg"_s);
    ASSERT_TRUE(VMConvert({photo, u"-interlace"_s, u"Plane"_s}, progressive));
    const QByteArray whole = VMReadFile(photo);
    const QByteArray interlaced = VMReadFile(progressive);
    // The cases without an end marker drop the last two bytes, which is right only if the marker
    // is exactly there.
    ASSERT_TRUE(whole.endsWith("\xFF\xD9") && interlaced.endsWith("\xFF\xD9"));
    enum class TSource { File, CacheRecord, SystemMode };
    // Usable with TakenFromItsEnds false means that the photo had to be decoded to be accepted.
    // Zeros after the end marker do not force a decode, and an end marker inside a header comment
    // does not pass a cut scan off as whole.
    struct TCase
    {
        QString Name;
        QByteArray Data;
        bool Disguised;
        TSource Source;
        bool Usable;
        bool TakenFromItsEnds;  // no decode: its scan ends with the end marker
    } cases[] = {
        {u"whole"_s, whole, false, TSource::File, true, true},
        {u"first half"_s, whole.left(whole.size() / 2), false, TSource::File, false, false},
        {u"progressive"_s, interlaced, false, TSource::File, true, true},
        {u"progressive first half"_s, interlaced.left(interlaced.size() / 2), false, TSource::File, false, false},
        {u"no end marker"_s, whole.chopped(2), false, TSource::File, true, false},
        {u"progressive without end marker"_s, interlaced.chopped(2), false, TSource::File, true, false},
        {u"trailer after the end marker"_s, whole + QByteArray(5000, '\0'), false, TSource::File, true, true},
        {u"first half with a stray end marker in its header"_s, WithCommentBeforeTheScan(whole, "\xFF\xD9").left(whole.size() / 2),
         false, TSource::File, false, false},
        {u"disguised"_s, whole, true, TSource::File, true, false},
        {u"disguised first half"_s, whole.left(whole.size() / 2), true, TSource::File, false, false},
        {u"cached whole"_s, whole, false, TSource::CacheRecord, true, true},
        {u"cached first half"_s, whole.left(whole.size() / 2), false, TSource::CacheRecord, false, false},
        {u"system mode whole"_s, whole, false, TSource::SystemMode, true, true},
        {u"system mode first half"_s, whole.left(whole.size() / 2), false, TSource::SystemMode, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // A shared order's files keep their names, enciphered.
        const QString path = FDir.File(c.Name + u".jpg"_s);
        // The plain bytes go to a name of their own, so the item's path holds nothing but the
        // enciphered file.
        if (c.Disguised)
            ASSERT_TRUE(VMEncryptFile(FDir.Write(c.Name + u" plain.jpg"_s, c.Data), path, key));
        else
            FDir.Write(c.Name + u".jpg"_s, c.Data);
        TcaItem* item = FCatalog.Items().Add(path, nullptr);
        ASSERT_TRUE(item);
        // Tells the catalog that the content is enciphered, to be read with the key given to
        // FMedia above.
        item->SetIsJpegFake(c.Disguised);
        TFakeCacheFile cache;  // a record with the declared size and no thumbnail
        cache.Width = 800;
        cache.Height = 600;
        if (c.Source == TSource::CacheRecord) item->SetCacheFile(&cache);
        FCatalog.ThumbnailLoadMode =
            c.Source == TSource::SystemMode ? TcaThumbnailLoadMode::tlmOS : TcaThumbnailLoadMode::tlmSelf;
        VMLogCapture log;
        // True for the cut photos too: their headers are intact, so reading alone cannot tell them
        // from whole ones.
        EXPECT_TRUE(item->LoadParams()) << "the header and EXIF read";
        EXPECT_EQ(item->LoadAndCheckParams(), c.Usable);
        EXPECT_EQ(item->IsBroken(), !c.Usable);
        // Compares a complete line, so the path must be the last thing in it.
        EXPECT_EQ(log.Lines().contains(u"TVMCatalog.LoadParams|not decoded -> "_s + path), !c.Usable)
            << log.Lines().join(u'\n').toStdString();
        // The look is at the bytes on disk, so a disguised photo does not pass as whole and has to
        // be decoded.
        EXPECT_EQ(VMLookAtJpeg(path) == TVMJpegLook::jlWhole, c.TakenFromItsEnds);
        // A thumbnail remains only from a decode. "no end marker" keeps one, "whole" has none
        // because nothing was decoded, and a cut photo has none because the decode failed.
        EXPECT_EQ(item->HasThumbnail(), c.Usable && !c.TakenFromItsEnds && c.Source != TSource::SystemMode);
        if (item->HasThumbnail()) {
            std::unique_ptr<TIEBitmap> thumb = item->GetThumbnailCopy();
            ASSERT_TRUE(thumb);
            EXPECT_EQ(thumb->Size(), QSize(100, 75));
        }
        EXPECT_FALSE(item->IsLoadThumbnailDone()) << "the loader still reports the item";
        // The cache dies with this round, so the item lets go of it before being deleted.
        item->SetCacheFile(nullptr);
        item->Delete();
    }
    FCatalog.ThumbnailLoadMode = TcaThumbnailLoadMode::tlmSelf;
}

// A photo the check has decoded (one without its end marker) is handed to the page by the
// loader from its kept thumbnail: the loader reports it without reading the file again (here
// it has become junk meanwhile).
TEST_F(VMCatalogLoaderTest, ALoaderReportsACheckedPhotoFromTheCheckedThumbnail)
{
    // Without its last two bytes the photo cannot be accepted from its ends, so the check decodes
    // it and keeps the thumbnail this test depends on.
    TcaItem* item = AddData(u"checked.jpg"_s, VMReadFile(FJpeg).chopped(2));
    ASSERT_TRUE(item->LoadAndCheckParams());
    ASSERT_TRUE(item->HasThumbnail());
    // Reading the file again would now fail and mark the item broken, so the checks below hold
    // only if the kept thumbnail was used.
    FDir.Write(u"checked.jpg"_s, QByteArray(3000, 'j'));
    RunLoaders();
    EXPECT_EQ(FReported.count(item), 1);
    EXPECT_TRUE(item->IsLoadThumbnailDone());
    EXPECT_FALSE(item->IsBroken());
    std::unique_ptr<TIEBitmap> thumb = item->GetThumbnailCopy();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->Size(), QSize(100, 75));
}

TEST_F(VMCatalogLoaderTest, LoadThumbnailFromABitmapFitsACopy)
{
    TcaItem* item = AddCopy(u"given.jpg"_s);
    // Fitted into 100 x 100 the longer side decides: 1000 x 500 becomes 100 x 50.
    TIEBitmap bitmap(1000, 500);
    ASSERT_TRUE(item->LoadThumbnail(&bitmap, 0));
    std::unique_ptr<TIEBitmap> thumb = item->GetThumbnailCopy();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->Size(), QSize(100, 50));
    // The caller's bitmap keeps its size, as the fitting is done on a copy.
    EXPECT_EQ(bitmap.Size(), QSize(1000, 500));
    // Unlike the check, this call finishes the item.
    EXPECT_TRUE(item->IsLoadThumbnailDone());
}

}  // namespace
