/*
 * Checks SEC_IMPORT, which copies or moves the registered catalog items from the latest location
 * to their copy paths. A test adds a location, creates items with a source file and a copy path,
 * and sends the request, pumping events until the answer is there. The result shows in three
 * places that must agree: the files at the copy paths, IsCopied of each item and Copied of the
 * location. After a failure only finished items may be marked, so that a retry can carry on from
 * there.
 */
#include "QeRecognizeTestKernel.h"

#include "QeRecognize.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMFileOperation.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// A kernel whose catalog holds items as the registration leaves them: each with its copy
// path "$WORK/$FILE/<number>.<ext>" and a group code.
class ImportFromPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Catalog.Exts().SetDefaultExtSetting();
        Kernel.SetCatalog(&Catalog);
        Kernel.StartOrder(Dir.File(u"op"_s));
        Kernel.API()->SetFileOp(&FileOp);
        // Short enough for about ten watcher checks within the 200 that the first test pumps after
        // removing the card.
        Kernel.Recognize().WatcherInterval = 20;
    }
    // The kernel holds the addresses of FileOp and Catalog, which belong to the fixture, so both
    // are taken back. The watcher is stopped before the catalog is detached.
    void TearDown() override
    {
        Kernel.API()->SetFileOp(nullptr);
        Kernel.Recognize().StopLatestLocationWatcher();
        Kernel.SetCatalog(nullptr);
    }

    void AddLocation(TqeRecognizeLocationType AType)
    {
        TqeRecognizeLocation location;
        location.LocationType = AType;
        location.Name = u"Card"_s;
        // The folder is the same for every type, so differences between tests come from the type
        // alone.
        location.Original = location.RootDir = Dir.File(u"card/"_s);
        QDir().mkpath(location.RootDir);
        Kernel.Recognize().AddLocation(location);
    }

    TcaItem* Item(const QString& AName, const QByteArray& AData = "picture")
    {
        const QString path = Dir.Write(u"card/DCIM/"_s + AName, AData);
        TcaItem* item = Catalog.Items().Add(path, nullptr);
        EXPECT_NE(item, nullptr) << AName.toStdString();
        // The number is the count after adding minus one: the first item goes to 00000000.jpg, the
        // second to 00000001.jpg. The suffix is taken from the source.
        item->SetCopyPath(Kernel.Dirs().Work + u"$FILE/"_s +
                          QString::asprintf("%08d.", Catalog.Items().Count() - 1) + QFileInfo(path).suffix());
        item->SetGroupCode(0);
        return item;
    }

    json Ask(const char* AEvent)
    {
        const std::string id = "r" + std::to_string(++FRequests);
        Kernel.Request(id.c_str(), AEvent);
        EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(id.c_str()).empty(); }));
        const auto replies = Kernel.RepliesTo(id.c_str());
        return replies.empty() ? json() : replies.front();
    }

    static bool Exists(const TcaItem* AItem) { return QFileInfo::exists(AItem->CopyPath()); }

    VMTestDir Dir;
    TVMCatalog Catalog;
    // Built by a lambda that is called on the spot. Retries follow without a pause so that failing
    // copies end quickly, and the meter runs without a thread of its own.
    TVMFileOperation FileOp{[] {
        TVMFileOperationSystem system;
        system.RetryPauseMSec = 0;
        system.MeterClock.StartThread = false;
        return system;
    }()};
    TRecognizeTestKernel Kernel;

private:
    int FRequests = 0;
};

TEST_F(ImportFromPath, CopiesWhatIsNeitherCopiedNorBrokenAndMarksTheLocation)
{
    AddLocation(TqeRecognizeLocationType::ltFolder);
    TcaItem* copied = Item(u"a.jpg"_s);
    // The item is only marked and has no file at its copy path, so the missing file afterwards
    // proves that it was skipped.
    copied->SetIsCopied(true);
    TcaItem* broken = Item(u"b.jpg"_s);
    broken->SetBroken(true);
    TcaItem* fresh = Item(u"c.jpg"_s, "fresh picture");

    const json reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply, (json{{"success", true}}));
    EXPECT_FALSE(Exists(copied));
    EXPECT_FALSE(Exists(broken));
    ASSERT_TRUE(Exists(fresh));
    QFile copy(fresh->CopyPath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "fresh picture");
    EXPECT_TRUE(fresh->IsCopied());
    EXPECT_FALSE(broken->IsCopied());
    EXPECT_TRUE(QFileInfo::exists(Dir.File(u"card/DCIM/c.jpg"_s))) << "a copy leaves the source";
    EXPECT_TRUE(Kernel.Recognize().LatestLocation()->Copied);
    EXPECT_EQ(FileOp.Count(), 0);

    // The watcher now watches the copied location: its medium may go without an eject.
    QDir(Dir.File(u"card"_s)).removeRecursively();
    QeTestPump(200);
    EXPECT_EQ(Kernel.Ejects, 0);
}

// Whether a source survives is decided item by item through CopyAndDelete: both files lie on the
// same card, and only the marked one disappears from it.
TEST_F(ImportFromPath, ItemsRegisteredToBeMovedAreMoved)
{
    AddLocation(TqeRecognizeLocationType::ltMedia);
    TcaItem* moved = Item(u"from_device.jpg"_s);
    moved->SetCopyAndDelete(true);
    TcaItem* kept = Item(u"kept.jpg"_s);
    EXPECT_EQ(Ask("SEC_IMPORT"), (json{{"success", true}}));
    EXPECT_TRUE(Exists(moved));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"card/DCIM/from_device.jpg"_s)));
    EXPECT_TRUE(Exists(kept));
    EXPECT_TRUE(QFileInfo::exists(Dir.File(u"card/DCIM/kept.jpg"_s)));
}

TEST_F(ImportFromPath, ANameThatIsNotUtf8IsCopiedWithItsBytes)
{
    AddLocation(TqeRecognizeLocationType::ltFolder);
    // The file name is put together as raw bytes and opened with the POSIX call, because these
    // bytes are not valid UTF-8 and would not survive a trip through QString.
    const QByteArray card = QFile::encodeName(Dir.File(u"card"_s));
    const QByteArray raw = card + "/\x8e\xca\x90\x5e.jpg";  // "写真.jpg" in CP932
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "cp932 photo", 11), 11);
    ::close(fd);

    TVMFilesEx listed;
    QeListLocationFiles(Dir.File(u"card"_s), &Catalog.Exts(), {}, listed);
    ASSERT_EQ(listed.Count(), 1);
    // The listing shows the decoded name, which does not match the bytes on the card; the import
    // below must still reach the file.
    EXPECT_EQ(QFileInfo(listed.List()[0]->Path()).fileName(), u"写真.jpg"_s);
    TcaItem* item = Catalog.Items().Add(listed.List()[0].get());
    ASSERT_NE(item, nullptr);
    item->SetCopyPath(Kernel.Dirs().Work + u"$FILE/00000000.jpg"_s);

    EXPECT_EQ(Ask("SEC_IMPORT"), (json{{"success", true}}));
    QFile copy(item->CopyPath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "cp932 photo");
    // The copy has to be a file of its own, because a link would lead nowhere once the card is
    // removed.
    EXPECT_FALSE(QFileInfo(item->CopyPath()).isSymLink());
    struct stat st;
    EXPECT_EQ(::stat(raw.constData(), &st), 0) << "the card keeps its file under its own bytes";
    ::unlink(raw.constData());
}

TEST_F(ImportFromPath, TheFirstFailureEndsTheImportAndMarksWhatWasDone)
{
    AddLocation(TqeRecognizeLocationType::ltFolder);
    TcaItem* first = Item(u"1.jpg"_s);
    TcaItem* failing = Item(u"2.jpg"_s);
    TcaItem* last = Item(u"3.jpg"_s);
    QDir().mkpath(failing->CopyPath());  // a folder where the copy must go

    const json reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "EQECopyFailure");
    EXPECT_EQ(reply["errorMessage"], "copy failed");
    EXPECT_TRUE(Exists(first));
    EXPECT_FALSE(Exists(last)) << "files after the failure are not tried";
    // The success before the failure stays recorded, while the location as a whole does not count
    // as copied.
    EXPECT_TRUE(first->IsCopied());
    EXPECT_FALSE(failing->IsCopied());
    EXPECT_FALSE(last->IsCopied());
    EXPECT_FALSE(Kernel.Recognize().LatestLocation()->Copied);
}

TEST_F(ImportFromPath, AMovedItemIsNotLostWhenALaterCopyFails)
{
    AddLocation(TqeRecognizeLocationType::ltMedia);
    TcaItem* moved = Item(u"from_device.jpg"_s, "moved picture");
    moved->SetCopyAndDelete(true);
    TcaItem* failing = Item(u"2.jpg"_s, "second picture");
    QDir().mkpath(failing->CopyPath());  // a folder where the copy must go

    json reply = Ask("SEC_IMPORT");
    ASSERT_EQ(reply["error"], "EQECopyFailure");
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"card/DCIM/from_device.jpg"_s))) << "the move was done";
    // The source is gone after the move, so the mark must be set even though the import failed.
    // Without it the retry would look for a file that no longer exists.
    EXPECT_TRUE(moved->IsCopied());

    // The fault is gone: the retry copies the rest and the moved file stays in place.
    Kernel.NewPigeon();
    QDir().rmdir(failing->CopyPath());
    reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply, (json{{"success", true}}));
    QFile copy(moved->CopyPath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "moved picture");
    EXPECT_TRUE(Exists(failing));
    EXPECT_TRUE(failing->IsCopied());
    EXPECT_TRUE(Kernel.Recognize().LatestLocation()->Copied);
}

TEST_F(ImportFromPath, ASourceGoneSinceRegistrationFailsTheImport)
{
    AddLocation(TqeRecognizeLocationType::ltMedia);
    TcaItem* present = Item(u"1.jpg"_s);
    TcaItem* gone = Item(u"2.jpg"_s);
    QFile::remove(Dir.File(u"card/DCIM/2.jpg"_s));
    const json reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "EQECopyFailure");
    // Unlike with a failing copy, the item ahead of the bad one is not marked either: a missing
    // source ends the import before any item counts as copied.
    EXPECT_FALSE(present->IsCopied());
    EXPECT_FALSE(gone->IsCopied());
    EXPECT_FALSE(Kernel.Recognize().LatestLocation()->Copied);
}

// A source replaced by a FIFO (true) or a link to /dev/zero (false) since its registration
// fails the import at once: the copy neither waits for a writer nor copies the device.
class ImportFromPathSpecialSource : public ImportFromPath, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ImportFromPathSpecialSource, FailsTheImportAtOnce)
{
    AddLocation(TqeRecognizeLocationType::ltMedia);
    TcaItem* special = Item(u"2.jpg"_s);
    const QString path = Dir.File(u"card/DCIM/2.jpg"_s);
    // mkfifo and symlink both fail if the name is taken, so the registered file has to go first.
    QFile::remove(path);
    if (GetParam())
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    else
        ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);
    // Answered (Ask waits for the answer): a read of the FIFO would never end.
    const json reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "EQECopyFailure");
    EXPECT_FALSE(special->IsCopied());
    EXPECT_FALSE(QFileInfo::exists(special->CopyPath()));
    EXPECT_FALSE(Kernel.Recognize().LatestLocation()->Copied);
    VMReleaseFifo(path);
}

// Bool runs the test with false and true, which covers the link and the FIFO.
INSTANTIATE_TEST_SUITE_P(FifoOrDevice, ImportFromPathSpecialSource, ::testing::Bool());

TEST_F(ImportFromPath, ACancelAnswersVMECancelWithAnEmptyMessage)
{
    AddLocation(TqeRecognizeLocationType::ltFolder);
    TcaItem* item = Item(u"1.jpg"_s);
    Kernel.Request("c1", "SEC_IMPORT");
    // The worker waits for the main thread before its queue starts.
    Kernel.Pigeon()->SetStatus(TqePigeonStatus::sUserCancel);
    ASSERT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo("c1").empty(); }));
    const json reply = Kernel.RepliesTo("c1").front();
    EXPECT_EQ(reply["error"], "VMECancel");
    // The error code alone reports the cancel; the message stays empty.
    EXPECT_EQ(reply["errorMessage"], "");
    EXPECT_FALSE(Exists(item));
    EXPECT_FALSE(item->IsCopied());
}

TEST_F(ImportFromPath, OtherLocationsAnswerAtOnceAndNoLocationIsAnError)
{
    for (const TqeRecognizeLocationType type : {TqeRecognizeLocationType::ltISO, TqeRecognizeLocationType::ltShare,
                                                TqeRecognizeLocationType::ltSendAnywhere,
                                                TqeRecognizeLocationType::ltUnknown}) {
        // Each round starts without locations and items, so the latest location is the one of this
        // round's type.
        Kernel.ClearLocations();
        Catalog.Clear();
        AddLocation(type);
        TcaItem* item = Item(u"x.jpg"_s);
        EXPECT_EQ(Ask("SEC_IMPORT"), (json{{"success", true}})) << LocationTypeToStr(type).toStdString();
        // Success here means that there was nothing to do: the item is not copied and the location
        // is not marked.
        EXPECT_FALSE(Exists(item));
        EXPECT_FALSE(Kernel.Recognize().LatestLocation()->Copied);
    }
    // With no location left the same request becomes an error instead of a success without work.
    Kernel.ClearLocations();
    const json reply = Ask("SEC_IMPORT");
    EXPECT_EQ(reply["error"], "EVMException");
    EXPECT_EQ(reply["errorMessage"], "ロケーションが不正です");
}

}  // namespace
