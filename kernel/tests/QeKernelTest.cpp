/*
 * Takes the kernel through its life: folder layout, start, restart, and the shutdown that waits
 * for its worker threads. MakeKernel builds it over a fake catalog, generated goods folders and
 * two real cache files; then InitializeEnvironment, InitializeMustClass and Initialize must run in
 * that order, as StartKernel does. The test edition notes some of its hooks in Steps, and the
 * goods list is watched through TGoodsRecord, so tests can check the order of calls and when the
 * list dies. The later tests cover pigeons, the objects through which the kernel stops and tracks
 * groups of threads, and the checked-item list shared between threads.
 */
#include "QeKernel.h"

#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMExts.h"
#include "VMGoodsFolderBuilder.h"
#include "VMLogCapture.h"
#include "VMMediaData.h"
#include "VMShop.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// --- Fakes of the neighbouring services

// A real catalog whose items are made from names: "<name>" stands for "/media/<name>.jpg".
class TFakeCatalog : public TVMCatalog
{
public:
    // This size is expected to reach the goods list as its design cache size during Initialize.
    TFakeCatalog()
    {
        ThumbnailWidth = 640;
        ThumbnailHeight = 480;
    }
    // Only the path matters to these tests; no file is written there.
    TcaItem* AddItem(const QString& AName) { return Items().Add(u"/media/"_s + AName + u".jpg"_s, nullptr); }
    // What the catalog does when it asks whether an item is broken.
    bool AskIsBroken(TcaItem* AItem, bool AIsBroken)
    {
        // The handler is set by the kernel and cleared when it lets go of the catalog, so it may
        // be empty. It changes the answer through its last argument, and with no handler the given
        // value comes back.
        if (OnGetIsBroken) OnGetIsBroken(this, AItem, AIsBroken);
        return AIsBroken;
    }
};

// The goods list the kernel made; shared with the test, which outlives the list.
struct TGoodsRecord
{
    // Borrowed from the kernel and dangling once the list is gone, so Alive has to be asked first.
    TcmGoodsList* List = nullptr;
    // Expires with the list, which holds the other end in its message function.
    std::weak_ptr<int> Token;
    QStringList Messages;
    // Needs no access to the list itself, so it can be asked after the kernel has been destroyed.
    bool Alive() const { return !Token.expired(); }
};

// An edition that lays the folders out under the test's roots.
class TTestKernel : public TqecrKernel
{
public:
    using TqecrKernel::TqecrKernel;

    // Calls the base first and then fills in the folders it is to use. SliceTemp is built from
    // SysTemp and so must come after it.
    void InitializeEnvironment() override
    {
        TqecrKernel::InitializeEnvironment();
        TqeDirs& dirs = DirsRef();
        const QString op = OperationRoot() + u"Datas/"_s;
        dirs.Goods = ApplicationRoot() + u"Goods/"_s;
        dirs.Datas = ApplicationRoot() + u"Datas/"_s;
        dirs.SysTemp = op + u"$TEMP/"_s;
        dirs.Setting = op + u"$SYSTEM/"_s;
        dirs.Work = op + u"$WORK/"_s;
        dirs.DLWork = op + u"$DLWORK/"_s;
        dirs.SliceTemp = dirs.SysTemp + u"$SLICE/"_s;
        dirs.History = op + u"$HISTORY/"_s;
    }
    void SaveSetting() override {}
    void LoadSetting() override { Steps.append(u"LoadSetting"_s); }
    bool LoadProfile() override
    {
        Steps.append(u"LoadProfile"_s);
        // The values set here are looked for later in the properties of every goods, which shows
        // that the profile is loaded before they are handed on.
        if (TcmKioskData* kd = KD()) {
            kd->SetSortDir(1);
            kd->SetSortUseDate(true);
        }
        // A profile that reports false does not end Initialize; the steps after it are still
        // expected.
        return false;
    }
    void StartOperation(bool) override {}

    QStringList Steps;

protected:
    // Only notes the call and its flag, which prints as 0 or 1; nothing is recalculated, so a
    // restart can be checked by its sequence of steps.
    void ReCalcAllGoods(bool AIncludeCheck) override { Steps.append(u"ReCalcAllGoods:%1"_s.arg(AIncludeCheck)); }
    void ClearOrderProperty(TcmGoods* AGoods) override { Steps.append(u"ClearOrderProperty:"_s + AGoods->GoodsCode()); }
};

// A kernel over fakes, with its roots in a temporary folder.
class QeKernelTest : public ::testing::Test
{
protected:
    // Goods folders of print goods of the given codes under the program's Goods folder; an
    // empty Goods folder when there are none, which does not load.
    std::unique_ptr<TTestKernel> MakeKernel(QStringList AGoodsCodes = {u"PRA-B01"_s, u"PRA-B02"_s})
    {
        VMGoodsFolderBuilder builder(App + u"Goods"_s);
        // Made explicitly, because with no codes the loop below writes nothing and the folder
        // would be absent instead of empty.
        QDir().mkpath(builder.Root());
        for (const QString& code : AGoodsCodes) builder.WriteGoodsIni(code, VMIniText::PrintGoods(code));
        TqeServiceFactory services;
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            // The message function holds a copy, and this local one goes away on return. From then
            // on the token lives exactly as long as the list's function does.
            auto token = std::make_shared<int>(0);
            Goods->List = list.get();
            Goods->Token = token;
            // Holds the record by plain pointer; the fixture owns it and outlasts the kernels that
            // the tests make.
            list->SetMessageFunc([token, record = Goods.get()](const QString& AText) { record->Messages.append(AText); });
            return list;
        };
        auto kernel = std::make_unique<TTestKernel>(std::move(services));
        // Two open cache files on disk.
        for (const QString& file : CacheFiles())
            kernel->CatalogCaches()->NewCacheFile(file, Root.Path(), false, 0)->LoadCacheFile(false);
        // None of the three initialization steps is run here, so a test can put files, settings or
        // catalog items in place before it starts the kernel.
        kernel->SetApplicationRoot(App);
        kernel->SetOperationRoot(Op);
        kernel->SetCatalog(&Catalog);
        return kernel;
    }

    // The main form's start-up.
    std::unique_ptr<TTestKernel> StartKernel()
    {
        // The kernel comes back fully started, with its two goods loaded and its working folders
        // made.
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        kernel->InitializeMustClass();
        kernel->Initialize(false);
        return kernel;
    }

    VMTestDir Root;
    QString App = Root.Path() + u"/app/"_s;
    QString Op = Root.Path() + u"/op/"_s;
    TFakeCatalog Catalog;
    std::shared_ptr<TGoodsRecord> Goods = std::make_shared<TGoodsRecord>();

    QStringList CacheFiles() const { return {Root.File(u"a.cache"_s), Root.File(u"b.cache"_s)}; }
    // Gives 0 while both caches are on disk and 2 once they have been dropped. MakeKernel creates
    // the files, so before that it would give 2 as well.
    qsizetype CacheFilesGone() const
    {
        const QStringList files = CacheFiles();
        return std::count_if(files.begin(), files.end(), [](const QString& f) { return !QFileInfo::exists(f); });
    }
};

bool DirExists(const QString& APath)
{
    // False for a plain file of that name as well as for a missing path.
    return QFileInfo(APath).isDir();
}

TEST_F(QeKernelTest, EnvironmentLaysOutTheBaseFoldersAndLogs)
{
    // Starts before the kernel is made, so that the first entry is available for the checks below.
    VMLogCapture log;
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_EQ(kernel->Dirs().UI, App + u"UI/"_s);
    EXPECT_EQ(kernel->Dirs().ExtApp, App + u"External/"_s);
    EXPECT_EQ(kernel->Dirs().Resource, App + u"Resource/"_s);
    const auto entries = log.Entries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.first().Message, u"基本ディレクトリパス構築"_s);
    EXPECT_EQ(entries.first().Type, TVMLogType::ltExclamation);
    // The section starts with the name of the edition's class, not that of the base, although the
    // base does the logging here.
    EXPECT_TRUE(entries.first().Section.startsWith(u"TTestKernel("_s)) << entries.first().Section.toStdString();
}

// A folder under UI counts as a variant only if its ui.json parses to an object whose "menu" is
// itself an object. A byte order mark, UTF-8 or UTF-16, does not get in the way.
TEST_F(QeKernelTest, OnlyUIVariantsWithAMenuObjectAreKept)
{
    struct TCase
    {
        const char* Folder;
        QByteArray Json;  // empty: no ui.json
        bool Kept;
    };
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    // Holds a non-ASCII key, so the text must really be decoded as UTF-16 to parse.
    const QByteArray utf16Json = utf16(u"{\"menu\": {\"名前\": 1}}"_s);
    const TCase cases[] = {
        {"plain", R"({"menu": {"top": []}, "title": "x"})", true},
        {"utf8bom", "\xEF\xBB\xBF{\"menu\": {}}", true},
        {"utf16bom", utf16Json, true},
        {"nojson", {}, false},
        {"broken", R"({"menu": {)", false},
        {"menuarray", R"({"menu": []})", false},
        {"nomenu", R"({"title": "x"})", false},
        {"toparray", R"([{"menu": {}}])", false},
    };
    QStringList expected;
    for (const TCase& c : cases) {
        const QString folder = u"app/UI/"_s + QString::fromLatin1(c.Folder);
        // A folder without ui.json still gets a file, so that it exists and is turned down for the
        // missing ui.json and not for being absent.
        if (c.Json.isEmpty())
            Root.Write(folder + u"/index.html"_s, "<html/>");
        else
            Root.Write(folder + u"/ui.json"_s, c.Json);
        if (c.Kept) expected.append(QString::fromLatin1(c.Folder));
    }
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    QStringList kept;
    for (const TVMFile& ui : kernel->UIs()) kept.append(QFileInfo(ui.Path).fileName());
    // Both lists are sorted, because the order in which the folders are found is not part of what
    // is tested.
    kept.sort();
    expected.sort();
    EXPECT_EQ(kept, expected);
}

TEST_F(QeKernelTest, NoUIFolderLeavesNoVariant)
{
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    EXPECT_TRUE(kernel->UIs().isEmpty());
    EXPECT_EQ(kernel->UIIndex(), 0);
}

TEST_F(QeKernelTest, WorkingFoldersAreMadeEmptiedAndDeleted)
{
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    // A copy, not a reference, since the paths are still needed after the kernel has been
    // destroyed.
    const TqeDirs dirs = kernel->Dirs();
    // Left from an earlier run, in a subfolder, so emptying the work folder has to go deeper than
    // its own files.
    Root.Write(u"op/Datas/$WORK/stale/old.jpg"_s, "old");
    Root.Write(u"op/Datas/$HISTORY/order.ini"_s, "kept");

    kernel->Initialize(false);
    for (const QString& dir : {dirs.SysTemp, dirs.SliceTemp, dirs.Work, dirs.DLWork, dirs.Setting})
        EXPECT_TRUE(DirExists(dir)) << dir.toStdString();
    // Hidden entries are included; without that flag a leftover hidden file would go unnoticed.
    EXPECT_TRUE(QDir(dirs.Work).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(kernel->SD()->RootDir(), dirs.Work);
    EXPECT_EQ(Catalog.TempRootPath(), dirs.SysTemp);

    // A restart empties the order folder again, whatever it holds.
    Root.Write(u"op/Datas/$WORK/new.jpg"_s, "new");
    // The order keeps its own file list next to the folder. Both must be emptied, or the list
    // would name files that are gone.
    kernel->SD()->Files().Add()->SetPath(dirs.Work + u"new.jpg"_s);
    kernel->Initialize(true);
    EXPECT_TRUE(QDir(dirs.Work).isEmpty());
    EXPECT_EQ(kernel->SD()->Files().Count(), 0);

    // Destroying the kernel deletes the temporary, work and download folders. Settings and history
    // must outlive the process and stay.
    kernel.reset();
    EXPECT_FALSE(DirExists(dirs.SysTemp));
    EXPECT_FALSE(DirExists(dirs.Work));
    EXPECT_FALSE(DirExists(dirs.DLWork));
    EXPECT_TRUE(DirExists(dirs.Setting));
    EXPECT_TRUE(QFileInfo::exists(dirs.History + u"order.ini"_s));
}

TEST_F(QeKernelTest, GoodsThatCannotBeLoadedEndInitialize)
{
    // The explicit empty list replaces the two default codes and leaves a Goods folder with
    // nothing to load.
    auto kernel = MakeKernel({});
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    try {
        kernel->Initialize(false);
        FAIL() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"グッズ情報の読み込みに失敗しました"_s);
        EXPECT_EQ(e.Section(), u"TqecrKernel.Initialize"_s);
    }
    // The failure comes before settings and profile are read, so neither step was noted.
    EXPECT_TRUE(kernel->Steps.isEmpty());
}

// Station settings are stored under the goods code and applied to each goods during Initialize.
// What the station leaves out keeps the goods' own value, except Enabled, which becomes false.
TEST_F(QeKernelTest, StationSettingsReachEveryGoods)
{
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    // Filled in before Initialize, since that is when the values are carried over to the goods.
    TVMProperties& station = kernel->KD()->Props();
    station.SetBoolean(u"PRA-B01.Enabled"_s, true);
    station.SetInteger(u"PRA-B01.BasePrice"_s, 77);
    station.SetInteger(u"PRA-B01.SortIndex"_s, 3);
    kernel->Initialize(false);

    TcmGoodsList* list = kernel->GoodsList();
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->DesignCacheResampleWidth, 640);
    EXPECT_EQ(list->DesignCacheResampleHeight, 480);
    TcmGoods* named = list->FindGoods(u"PRA-B01"_s);
    TcmGoods* unnamed = list->FindGoods(u"PRA-B02"_s);
    EXPECT_TRUE(named->Enabled);
    EXPECT_EQ(named->PriceSetting.BasePrice, 77);
    EXPECT_FALSE(unnamed->Enabled) << "a goods the station does not name is off";
    EXPECT_EQ(unnamed->PriceSetting.BasePrice, 30);
    // The stored index 3 sorts after the unset one; the category then numbers its goods.
    EXPECT_EQ(unnamed->SortIndexField(), 0);
    EXPECT_EQ(named->SortIndexField(), 1);
    EXPECT_EQ(kernel->Steps, (QStringList{u"LoadSetting"_s, u"LoadProfile"_s}));
    for (int i = 0; i < list->Count(); ++i) {
        // The default of -1 differs from the expected 1, so a key that was never set also fails
        // the check.
        EXPECT_EQ(list->Items(i)->Props.GetInteger(u"SortDir"_s, -1), 1);
        EXPECT_TRUE(list->Items(i)->Props.GetBoolean(u"SortUseDate"_s, false));
    }
    EXPECT_EQ(kernel->CurrentGoods(), nullptr);

    // The goods are read once per process: a restart keeps them, even with the folder gone,
    // and clears their order state.
    named->Status() = {true, 2, 2};
    QDir(App + u"Goods"_s).removeRecursively();
    kernel->Initialize(false);
    EXPECT_EQ(kernel->GoodsList(), list);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_FALSE(named->Status().Selected);
    // Neither the first load nor the restart made the list report a message.
    EXPECT_TRUE(Goods->Messages.isEmpty());
}

TEST_F(QeKernelTest, RestartKeepsOrDropsTheCatalogAsAsked)
{
    struct TCase
    {
        bool TakeOver;
        int Items;
        int CheckedItems;
        qsizetype CacheFilesGone;
        QStringList Steps;
    };
    // Without take-over the catalog, the checked and assist lists and both cache files are
    // dropped. With it they stay, and the kernel recalculates without the check and then clears
    // the order of each goods in turn.
    const TCase cases[] = {
        {false, 0, 0, 2, {u"LoadSetting"_s, u"LoadProfile"_s}},
        {true, 2, 1, 0,
         {u"LoadSetting"_s, u"LoadProfile"_s, u"ReCalcAllGoods:0"_s, u"ClearOrderProperty:PRA-B01"_s,
          u"ClearOrderProperty:PRA-B02"_s}},
    };
    // Declared outside the loop so that it outlives each round in which the items point to it.
    TcaCacheFile cache(Root.File(u"item.dat"_s), Root.Path(), true, 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.TakeOver);
        // The catalog belongs to the fixture and still holds items from the round before; the
        // kernel and its cache files are made anew each time.
        Catalog.Clear();
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        kernel->InitializeMustClass();
        ASSERT_TRUE(kernel->GoodsList()->LoadFromDir(kernel->Dirs().Goods, QString())) << "as an earlier start did";
        // Added in reverse caption order, so that the sorting during a take-over can be seen.
        TcaItem* later = Catalog.AddItem(u"b"_s);
        TcaItem* item = Catalog.AddItem(u"a"_s);
        item->SetCacheFile(&cache);
        for (TcaItem* each : {item, later}) each->SetIsCopied(true);
        kernel->CurrentItems().append(item);
        kernel->AssistItems().append(item);
        kernel->AddCheckedItem(item);
        // Together with the current items this is state that must be reset in both cases, as the
        // two checks without a table value show.
        kernel->SetCurrentGoods(kernel->GoodsList()->Items(0));

        kernel->Initialize(c.TakeOver);
        EXPECT_EQ(Catalog.Items().Count(), c.Items);
        EXPECT_EQ(kernel->CheckedItemCount(), c.CheckedItems);
        EXPECT_EQ(kernel->AssistItems().size(), c.CheckedItems);
        EXPECT_TRUE(kernel->CurrentItems().isEmpty());
        EXPECT_EQ(kernel->CurrentGoods(), nullptr);
        EXPECT_EQ(CacheFilesGone(), c.CacheFilesGone);
        EXPECT_EQ(kernel->Steps, c.Steps);
        if (c.TakeOver) {
            EXPECT_EQ(Catalog.Items().Snapshot(), QList<TcaItem*>({item, later})) << "sorted by caption";
            EXPECT_FALSE(item->IsCopied() || later->IsCopied());
            EXPECT_EQ(item->CacheFile(), &cache);
        }
    }
}

TEST_F(QeKernelTest, CatalogCachesAreDroppedFromItemsAndDisk)
{
    auto kernel = MakeKernel();
    TcaItem* item = Catalog.AddItem(u"a"_s);
    // Belongs to the item only and is not one of the kernel's two files, so its removal from the
    // item is checked separately.
    TcaCacheFile cache(Root.File(u"item.dat"_s), Root.Path(), true, 0);
    item->SetCacheFile(&cache);
    // Guards the later count of 2, which would mean nothing if the files had never been written.
    ASSERT_EQ(CacheFilesGone(), 0);
    kernel->ClearCatalogCaches();
    EXPECT_EQ(item->CacheFile(), nullptr);
    EXPECT_EQ(CacheFilesGone(), 2);
    EXPECT_EQ(kernel->CatalogCaches()->Count(), 0);
}

TEST_F(QeKernelTest, CurrentGoodsMustBeGiven)
{
    auto kernel = StartKernel();
    try {
        kernel->SetCurrentGoods(nullptr);
        FAIL() << "no exception";
    } catch (const EVMException& e) {
        // Both message and section are compared, since the section names the method that raised.
        EXPECT_EQ(e.Message(), u"商品クラスが無効"_s);
        EXPECT_EQ(e.Section(), u"TqecrKernel.SetCurrentGoods"_s);
    }
    TcmGoods* goods = kernel->GoodsList()->Items(1);
    kernel->SetCurrentGoods(goods);
    EXPECT_EQ(kernel->CurrentGoods(), goods);
}

TEST_F(QeKernelTest, BrokenMoviesAreReportedThroughTheCatalogEvent)
{
    struct TCase
    {
        bool HasMovie;
        double LengthSec;
        bool HasVideo;
        bool Before;
        bool Expected;
    };
    // Movie data with a length of zero or less, or without a video track, makes the item broken.
    // An item without movie data keeps the answer it came with, so a photo stays good and a broken
    // item stays broken.
    const TCase cases[] = {
        {false, 0, false, false, false},  // not a movie
        {true, 0, true, false, true},     {true, -1, true, false, true},
        {true, 12.5, false, false, true}, {true, 12.5, true, false, false},
        {false, 0, false, true, true},    // already broken stays so
    };
    // Not used by name in the loop, but it has to exist: giving it the catalog is what installs
    // the handler.
    auto kernel = MakeKernel();
    for (const TCase& c : cases) {
        TcaItem item(&Catalog);
        if (c.HasMovie) {
            TieMovieData movie;
            movie.LengthSec = c.LengthSec;
            movie.HasVideo = c.HasVideo;
            item.SetMovieData(&movie);
        }
        EXPECT_EQ(Catalog.AskIsBroken(&item, c.Before), c.Expected) << c.HasMovie << c.LengthSec << c.HasVideo;
    }
    // The handler also copes with a null item and leaves the answer as it was.
    EXPECT_FALSE(Catalog.AskIsBroken(nullptr, false));
}

TEST_F(QeKernelTest, CatalogEventFollowsTheKernelsCatalog)
{
    // Declared outside the inner block, so it is still there to be looked at after the kernel is
    // gone.
    TFakeCatalog other;
    {
        auto kernel = MakeKernel();
        ASSERT_TRUE(Catalog.OnGetIsBroken);
        // Changing the catalog takes the handler off the old one and puts it on the new one, so
        // only the current catalog calls into the kernel.
        kernel->SetCatalog(&other);
        EXPECT_FALSE(Catalog.OnGetIsBroken);
        EXPECT_TRUE(other.OnGetIsBroken);
        EXPECT_EQ(kernel->Catalog(), &other);
    }
    // The catalog outlives the kernel and must not call into it.
    EXPECT_FALSE(other.OnGetIsBroken);
}

// Retiring sets the old pigeon to sKill and moves it to the end of Pigeons, so its threads can
// stop in their own time. The retired object itself is kept, which the pointer comparisons
// confirm.
TEST_F(QeKernelTest, NewPigeonRetiresTheCurrentOne)
{
    auto kernel = MakeKernel();
    // A kernel has a current pigeon as soon as it is made, before any initialization.
    TqePigeon* first = kernel->Pigeon();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(kernel->Pigeons().empty());
    kernel->NewPigeon();
    TqePigeon* second = kernel->Pigeon();
    kernel->NewPigeon();
    TqePigeon* current = kernel->Pigeon();

    ASSERT_EQ(kernel->Pigeons().size(), 2u);
    EXPECT_EQ(kernel->Pigeons()[0].get(), first);
    EXPECT_EQ(kernel->Pigeons()[1].get(), second);
    EXPECT_EQ(first->Status(), TqePigeonStatus::sKill);
    EXPECT_EQ(second->Status(), TqePigeonStatus::sKill);
    EXPECT_EQ(current->Status(), TqePigeonStatus::sContinue);
    EXPECT_TRUE(kernel->IsDeadPigeon(first));
    EXPECT_TRUE(kernel->IsDeadPigeon(second));
    EXPECT_FALSE(kernel->IsDeadPigeon(current));
    // Null does not count as retired.
    EXPECT_FALSE(kernel->IsDeadPigeon(nullptr));
}

// Never started; constructing it with a pigeon is enough for that pigeon to count as having a
// thread.
class TIdleWorker : public TqeThread
{
public:
    using TqeThread::TqeThread;
};

// Polls until stopped, then waits for Gate and looks at the kernel's goods list.
class TGoodsWorker : public TqeThread
{
public:
    TGoodsWorker(TqecrKernel* ACore, TqePigeon* APigeon, std::shared_ptr<TGoodsRecord> ARecord)
        : TqeThread(ACore, APigeon), FRecord(std::move(ARecord))
    {
    }
    // Has to stop the thread here: once this destructor is over, the flags and FRecord are
    // destroyed, while the base part of the thread could still be using them.
    ~TGoodsWorker() override { StopAndWait(); }

    // Open by default. A test closes it to hold the worker in its final stage after it has been
    // told to stop.
    std::atomic<bool> Gate{true};
    // Tells the test that the worker entered its loop before it was asked to stop.
    std::atomic<bool> Polled{false};
    std::atomic<bool> SawGoodsAlive{false};

protected:
    void DoExecute() override
    {
        // Ends when the worker's pigeon is killed; the short sleep keeps the polling from using a
        // whole processor core.
        while (CanContinue()) {
            Polled = true;
            QThread::msleep(1);
        }
        while (!Gate) QThread::msleep(1);
        // Looked at as the very last act, so it shows whether the kernel still had its goods while
        // a thread was winding down.
        SawGoodsAlive = Core()->GoodsList() != nullptr && FRecord->Alive();
    }

private:
    std::shared_ptr<TGoodsRecord> FRecord;
};

TEST_F(QeKernelTest, FreePigeonsKeepsThoseWithThreads)
{
    auto kernel = MakeKernel();
    TqePigeon* busy = kernel->Pigeon();
    TIdleWorker worker(kernel.get(), busy);
    // The first call retires the worker's pigeon, the second one that no thread ever used. Only
    // the latter may be freed.
    kernel->NewPigeon();
    kernel->NewPigeon();
    kernel->FreePigeons();
    ASSERT_EQ(kernel->Pigeons().size(), 1u);
    EXPECT_EQ(kernel->Pigeons()[0].get(), busy);
}

TEST_F(QeKernelTest, FreePigeonWaitsForItsThreads)
{
    auto kernel = StartKernel();
    TGoodsWorker worker(kernel.get(), kernel->Pigeon(), Goods);
    worker.start();
    // Makes sure the thread is inside its loop, so FreePigeon has a running worker to stop.
    ASSERT_TRUE(VMPumpUntil([&] { return worker.Polled.load(); }));
    kernel->FreePigeon();
    EXPECT_EQ(kernel->Pigeon(), nullptr);
    // The time limit turns a worker that never stops into a failed test instead of a hang.
    EXPECT_TRUE(worker.wait(30000));
}

TEST_F(QeKernelTest, NewPigeonIfStillAliveRetiresOnlyALivePigeon)
{
    auto kernel = MakeKernel();
    TqePigeon* first = kernel->Pigeon();
    TIdleWorker onFirst(kernel.get(), first);

    // Killed but not retired: retired now, and a new pigeon comes.
    first->SetStatus(TqePigeonStatus::sKill);
    // What counts is whether the pigeon has been retired, not its status: it is marked as killed,
    // but is still the current one.
    onFirst.NewPigeonIfStillAlive();
    EXPECT_TRUE(kernel->IsDeadPigeon(first));
    TqePigeon* second = kernel->Pigeon();
    EXPECT_NE(second, first);

    // Already retired: nothing changes.
    onFirst.NewPigeonIfStillAlive();
    EXPECT_EQ(kernel->Pigeon(), second);
    EXPECT_EQ(kernel->Pigeons().size(), 1u);

    // A worker without a pigeon has nothing to retire, so the current one must stay.
    TIdleWorker noPigeon(kernel.get(), nullptr);
    noPigeon.NewPigeonIfStillAlive();
    EXPECT_EQ(kernel->Pigeon(), second);
}

TEST_F(QeKernelTest, ExitWaitsForRetiredPigeonsBeforeFreeingTheManagers)
{
    auto kernel = StartKernel();
    TGoodsWorker worker(kernel.get(), kernel->Pigeon(), Goods);
    // Closed before the start, so the worker cannot finish until the opener lets it.
    worker.Gate = false;
    kernel->NewPigeon();  // the worker's pigeon is retired and the worker winds down
    worker.start();
    // The worker is still running when the kernel goes.
    std::thread opener([&] {
        // This thread is needed because the main one is blocked inside the kernel's destructor.
        // The pause lets the destructor begin while the worker is still held.
        QThread::msleep(50);
        worker.Gate = true;
    });
    // Must wait for the threads of retired pigeons as well as the current one, and only then free
    // the goods list; otherwise the worker would look at a list that is gone.
    kernel.reset();
    opener.join();
    EXPECT_TRUE(worker.wait(30000));
    EXPECT_TRUE(worker.SawGoodsAlive);
    EXPECT_FALSE(Goods->Alive());
}

TEST_F(QeKernelTest, CheckedItemsTakeEachItemOnceAcrossThreads)
{
    auto kernel = MakeKernel();
    std::vector<TcaItem*> items;
    // The items are created before any thread starts, so the threads share only the kernel's
    // checked list and a vector they do not change.
    for (int i = 0; i < 50; ++i) items.push_back(Catalog.AddItem(QString::number(i)));
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (const auto& item : items)
                if (kernel->AddCheckedItem(item)) ++added;
        });
    for (std::thread& thread : threads) thread.join();
    // Four threads make 200 attempts on 50 items. Exactly one attempt per item may report success,
    // so testing and adding must be one step under a lock or its equivalent.
    EXPECT_EQ(added.load(), 50);
    EXPECT_EQ(kernel->CheckedItemCount(), 50);
    EXPECT_TRUE(kernel->CheckedItemsContains(items.front()));
}

}  // namespace
