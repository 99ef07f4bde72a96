// Catalog items, the item list and the catalog's contents and counts.
#include "VMCatalog.h"
#include "VMMediaTestFiles.h"

#include "VERarDateTime.h"
#include "VMClassIcons.h"
#include "VMEncrypt.h"
#include "VMFiles.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMTestDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Drives one catalog through its public calls and checks the items, lists and totals that come
// back. A test first creates small files in its own temporary folder, adds their paths or entries
// to the item list, and then reads the results from the returned items or from the catalog.
// GoogleTest builds a new fixture per test, so neither files nor items carry over. The later tests
// bring in helper threads to check that list changes and item deletion wait for whoever holds the
// lock or the item.
class VMCatalogTest : public ::testing::Test
{
protected:
    // An empty file of the name (folders made).
    QString Touch(const QString& AName) { return FDir.Write(AName, "x"); }

    VMTestDir FDir;
    // Declared after the folder, so it is destroyed first, while the files behind its items still
    // exist.
    TVMCatalog FCatalog;
};

TEST_F(VMCatalogTest, AddRefusesTheSamePathAndDisabledExtensions)
{
    const QString a = Touch(u"a.jpg"_s);
    TcaItem* first = FCatalog.Items().Add(a, nullptr);
    ASSERT_TRUE(first);
    // Touch writes the single byte "x", hence size 1. The totals test further down relies on the
    // same byte.
    EXPECT_EQ(first->FileSize(), 1);
    EXPECT_EQ(first->Caption(), u"a.jpg"_s);
    // Add answers a path already in the list with null instead of the existing item, so callers
    // have to test the result.
    EXPECT_FALSE(FCatalog.Items().Add(a, nullptr));
    // Switching an extension off affects later calls to Add. A disabled and an unregistered
    // extension are both answered with null.
    FCatalog.Exts().SetEnabled(u".png"_s, false);
    EXPECT_FALSE(FCatalog.Items().Add(Touch(u"b.png"_s), nullptr));
    EXPECT_FALSE(FCatalog.Items().Add(Touch(u"c.unknownext"_s), nullptr));
    // A path without a file still gives an item, of size 0 and date 0.
    TcaItem* missing = FCatalog.Items().Add(FDir.File(u"gone.JPG"_s), nullptr);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->FileSize(), 0);
    EXPECT_EQ(missing->FileDate(), 0);
    // The extension is stored in lower case although the path ends in ".JPG", and the type lookup
    // gives JPEG for it.
    EXPECT_EQ(missing->FileExt(), u".jpg"_s);
    EXPECT_EQ(missing->ExtType(), TVMExtType::extTypeJpeg);
    // a.jpg and gone.JPG are in the list. The three refused calls left nothing behind.
    EXPECT_EQ(FCatalog.Items().Count(), 2);
}

// The rows build on each other, because a caption depends on the items added before it. Reordering
// them changes the expected numbers.
TEST_F(VMCatalogTest, CaptionsAreUniqueWithoutRegardToCase)
{
    // 65 letters plus ".jpeg" make a file name of 70 characters. The expected caption cuts the
    // base to 53 letters and keeps the extension, and a number is put after the cut base, giving
    // 53 letters, "(1)" and ".jpeg".
    const QString longBase = QString(70 - 5, u'n');
    struct TCase
    {
        QString Path;
        QString Caption;
    } cases[] = {
        {u"one/a.jpg"_s, u"a.jpg"_s},
        {u"two/a.jpg"_s, u"a(1).jpg"_s},
        {u"three/A.jpg"_s, u"A(2).jpg"_s},
        {u"one/"_s + longBase + u".jpeg"_s, QString(53, u'n') + u".jpeg"_s},
        {u"two/"_s + longBase + u".jpeg"_s, QString(53, u'n') + u"(1).jpeg"_s},
    };
    for (const TCase& c : cases) {
        TcaItem* item = FCatalog.Items().Add(Touch(c.Path), nullptr);
        ASSERT_TRUE(item) << c.Path.toStdString();
        // The third row shows the case rule: "A.jpg" clashes with "a.jpg", and "A(1).jpg" with
        // "a(1).jpg", so it becomes "A(2).jpg" and keeps its own capital.
        EXPECT_EQ(item->Caption(), c.Caption) << c.Path.toStdString();
    }
}

// A bag passed to Add is split up: known keys move into fields of the item and leave its bag,
// while other keys stay in the bag.
TEST_F(VMCatalogTest, PropertyBagSpecialKeysGoIntoFields)
{
    TVMProperties props;
    props.SetInteger(u"Rotate"_s, 90);
    props.SetInteger(u"GroupCode"_s, 4);
    props.SetString(u"Caption"_s, u"Shown"_s);
    props.SetString(u"ParentMovieName"_s, u"movie.mp4"_s);
    props.SetStringArray(u"Labels"_s, {u"x"_s, u"y"_s});
    props.SetBoolean(u"PRA-1.Selected"_s, true);
    TcaItem* item = FCatalog.Items().Add(Touch(u"p.jpg"_s), &props);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Rotate(), 90);
    EXPECT_EQ(item->InitialRotate(), 90);
    EXPECT_EQ(item->GroupCode(), 4);
    // The original caption comes from the file name, not from the "Caption" value in the bag.
    EXPECT_EQ(item->OriginalCaption(), u"p.jpg"_s);
    EXPECT_EQ(item->LabelList(), QStringList({u"x"_s, u"y"_s}));
    EXPECT_EQ(item->ParentMovieName(), u"movie.mp4"_s);
    EXPECT_TRUE(item->Props().GetBoolean(u"PRA-1.Selected"_s));
    // ParentMovieName is the exception among the keys here: it can be read through its own getter
    // and also remains in the bag.
    EXPECT_TRUE(item->Props().ItemExists(u"ParentMovieName"_s));
    for (const QString& key : {u"Rotate"_s, u"GroupCode"_s, u"Caption"_s, u"Labels"_s})
        EXPECT_FALSE(item->Props().ItemExists(key)) << key.toStdString();

    // A left turn adds 90 and wraps at 360, so from 90 the three turns give 180, 270 and 0.
    for (int i = 0; i < 3; ++i) item->LeftRotate();
    EXPECT_EQ(item->Rotate(), 0);
    item->SetRotate(90);
    // A right turn subtracts 90, taking 90 back to 0. The half turn after it gives 180.
    item->RightRotate();
    EXPECT_EQ(item->Rotate(), 0);
    item->Rotate180();
    EXPECT_EQ(item->Rotate(), 180);
}

TEST_F(VMCatalogTest, IdsAreObjectIdsFoundInAnyCase)
{
    TcaItem* a = FCatalog.Items().Add(Touch(u"a.jpg"_s), nullptr);
    TcaItem* b = FCatalog.Items().Add(Touch(u"b.jpg"_s), nullptr);
    ASSERT_TRUE(a && b);
    const QRegularExpression hex(u"^[0-9a-f]{24}$"_s);
    EXPECT_TRUE(hex.match(a->ID()).hasMatch()) << a->ID().toStdString();
    EXPECT_NE(a->ID(), b->ID());
    // IDs are made in lower case, yet the lookup accepts upper case too. File paths below are
    // compared exactly, so the upper-case path finds nothing.
    EXPECT_EQ(FCatalog.FindItemWithID(b->ID().toUpper()), b);
    EXPECT_EQ(FCatalog.FindItemWithID(u"000000000000000000000000"_s), nullptr);
    EXPECT_EQ(FCatalog.FindItemWithFilePath(a->FilePath()), a);
    EXPECT_EQ(FCatalog.FindItemWithFilePath(a->FilePath().toUpper()), nullptr);
}

TEST_F(VMCatalogTest, ItemIndexOutsideTheListGivesNil)
{
    FCatalog.Items().Add(Touch(u"a.jpg"_s), nullptr);
    EXPECT_TRUE(FCatalog.Items().Items(0));
    // With one item, index 1 is the first one past the end. The last value is the smallest int,
    // written as a subtraction because 2147483648 does not fit an int literal.
    for (int index : {-1, 1, 1000, -2147483647 - 1}) EXPECT_EQ(FCatalog.Items().Items(index), nullptr) << index;
}

// Compares a plain JPEG with an encrypted copy of it, so both hold the same shooting date but
// differ in how Date() answers.
TEST_F(VMCatalogTest, DatesFollowSwapDateThenTheMetadata)
{
    TVMMedia media;
    media.JpegFakeEncryptKey = u"key"_s;
    FCatalog.Media = &media;
    const QString plain = FDir.File(u"shot.jpg"_s);
    ASSERT_TRUE(VMConvert({u"-size"_s, u"40x30"_s, u"xc:red"_s}, plain));
    // Writes a known shooting date into the image. The overwrite option keeps exiftool from
    // leaving a backup copy beside it.
    ASSERT_TRUE(VMRunTool(u"exiftool"_s,
                          {u"-q"_s, u"-overwrite_original"_s, u"-DateTimeOriginal=2019:07:01 10:20:30"_s, u"--"_s, plain}));
    const QString disguised = FDir.File(u"shot.vmf"_s);
    // Encrypted with the same key that was given to the media object above, after the date was
    // written, so the copy contains the date as well.
    ASSERT_TRUE(VMEncryptFile(plain, disguised, media.JpegFakeEncryptKey));
    // The extension has to be registered before Add, which refuses unknown ones.
    FCatalog.Exts().Add(u".vmf"_s, true, TVMExtType::extTypeUnknown, true);
    const TDateTime exifDate = VMQDateTimeToDateTime(QDateTime(QDate(2019, 7, 1), QTime(10, 20, 30)));

    TcaItem* jpeg = FCatalog.Items().Add(plain, nullptr);
    TcaItem* fake = FCatalog.Items().Add(disguised, nullptr);
    ASSERT_TRUE(jpeg && fake);
    // Set before the parameters are loaded, since the metadata of this item sits inside the
    // encrypted content.
    fake->SetIsJpegFake(true);
    EXPECT_DOUBLE_EQ(jpeg->Date(), jpeg->FileDate());  // not researched yet
    // Until the metadata has been read the shooting date is NaN, not 0, so it has to be tested
    // with isnan and not by comparison.
    EXPECT_TRUE(std::isnan(jpeg->ShootingDate()));
    ASSERT_TRUE(jpeg->LoadAndCheckParams());
    ASSERT_TRUE(fake->LoadAndCheckParams());
    EXPECT_DOUBLE_EQ(jpeg->Date(), exifDate);
    EXPECT_DOUBLE_EQ(jpeg->ShootingDate(), exifDate);
    // For the encrypted item Date() stays at the file date even after loading. The metadata date
    // shows up in ShootingDate() and IsDateFromMeta().
    EXPECT_DOUBLE_EQ(fake->Date(), fake->FileDate());
    EXPECT_DOUBLE_EQ(fake->ShootingDate(), exifDate);
    EXPECT_TRUE(fake->IsDateFromMeta());

    const TDateTime swap = 40000.5;
    // A swap date takes precedence over the file date and the metadata, in both getters.
    jpeg->SetSwapDate(swap);
    EXPECT_DOUBLE_EQ(jpeg->Date(), swap);
    EXPECT_DOUBLE_EQ(jpeg->ShootingDate(), swap);
}

TEST_F(VMCatalogTest, EmptyCatalogCountsAsDone)
{
    EXPECT_EQ(FCatalog.GetFilesEx(), nullptr);
    // With no items nothing is outstanding, so the three yes/no questions answer true, while the
    // progress reads 0 and not 100.
    EXPECT_TRUE(FCatalog.IsAllExists());
    EXPECT_TRUE(FCatalog.IsAllLoadThumbnailDone());
    EXPECT_TRUE(FCatalog.IsAllCopied());
    EXPECT_EQ(FCatalog.CopyProgress(), 0);
    EXPECT_EQ(FCatalog.GetTotalSize(), 0);
    EXPECT_EQ(FCatalog.GetNewGroupCode(), 0);
    // A null list is accepted here and gives a count of 0.
    const TcaTotalInfo none = FCatalog.GetCatalogInfo(nullptr, 5);
    EXPECT_EQ(none.TotalNum, 0);
    FCatalog.StopThumbThread();  // returns with no loader running
}

TEST_F(VMCatalogTest, TotalsCountKindsAndMovieLengths)
{
    TcaItem* photo = FCatalog.Items().Add(Touch(u"p.jpg"_s), nullptr);
    TcaItem* audio = FCatalog.Items().Add(Touch(u"s.mp3"_s), nullptr);
    TcaItem* movie = FCatalog.Items().Add(Touch(u"m.mp4"_s), nullptr);
    TcaItem* page = FCatalog.Items().Add(Touch(u"page.png"_s), nullptr);
    TcaItem* png = FCatalog.Items().Add(Touch(u"plain.png"_s), nullptr);
    ASSERT_TRUE(photo && audio && movie && page && png);
    TieMovieData data;
    data.LengthSec = 12.5;
    data.HasVideo = true;
    movie->SetMovieData(&data);
    // This mark moves a PNG from the PNG count to the PDF page count, which is why the second list
    // below gives one of each.
    page->Props().SetBoolean(u"IsPDFImage"_s, true);

    const TcaItemList three{photo, audio, movie};
    TcaTotalInfo info = FCatalog.GetCatalogInfo(&three, 5);
    // The movie's 12.5 seconds plus the 5 passed in, which is counted once although two of the
    // three items are not movies.
    EXPECT_DOUBLE_EQ(info.TotalMovieLengthSec, 17.5);
    EXPECT_EQ(info.TotalNum, 3);
    EXPECT_EQ(info.JpegNum, 1);
    EXPECT_EQ(info.MusicNum, 1);
    EXPECT_EQ(info.MovieNum, 1);
    // Three files of one byte each.
    EXPECT_EQ(info.TotalSize, 3);

    const TcaItemList pngs{page, png};
    info = FCatalog.GetCatalogInfo(&pngs, 0);
    EXPECT_EQ(info.PDFImageNum, 1);
    EXPECT_EQ(info.PngNum, 1);
    EXPECT_DOUBLE_EQ(info.TotalMovieLengthSec, 0);

    std::unique_ptr<TVMFilesEx> files = FCatalog.GetFilesEx();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->Count(), 5);
    // The file list keeps the order of adding, so index 2 is the movie. Its length travels in the
    // entry's bag as "Duration".
    EXPECT_EQ(files->Items(2)->Path(), movie->StoredFilePath());
    EXPECT_DOUBLE_EQ(files->Items(2)->Props().GetExtended(u"Duration"_s), 12.5);
    EXPECT_EQ(files->Items(0)->Props().GetString(u"Name"_s), u"p.jpg"_s);
}

// Codes are replaced by their position among the distinct codes in ascending order. From 7, 3, 7,
// 10 the distinct ones are 3, 7, 10, so 3 becomes 0, both 7s become 1 and 10 becomes 2.
TEST_F(VMCatalogTest, GroupCodesBecomeTheirRank)
{
    const int codes[] = {7, 3, 7, 10};
    for (int i = 0; i < 4; ++i) {
        TVMProperties props;
        props.SetInteger(u"GroupCode"_s, codes[i]);
        ASSERT_TRUE(FCatalog.Items().Add(Touch(QString::number(i) + u".jpg"_s), &props));
    }
    FCatalog.FixGroupCode();
    const int expected[] = {1, 0, 1, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FCatalog.Items().Items(i)->GroupCode(), expected[i]) << i;
    // The next free code follows the highest one in use, here 2.
    EXPECT_EQ(FCatalog.GetNewGroupCode(), 3);
}

TEST_F(VMCatalogTest, CopyProgressCountsCopiedAgainstCountable)
{
    struct TCase
    {
        QString Name;
        bool HasCopyPath, Copied, Broken;
    } cases[] = {
        {u"a.jpg"_s, true, true, false},
        {u"b.jpg"_s, true, false, false},
        {u"c.jpg"_s, true, false, true},  // broken: skipped
        {u"d.jpg"_s, false, false, false},
    };
    for (const TCase& c : cases) {
        TcaItem* item = FCatalog.Items().Add(Touch(c.Name), nullptr);
        if (c.HasCopyPath) item->SetCopyPath(FDir.File(u"copy/"_s + c.Name));
        item->SetIsCopied(c.Copied);
        item->SetBroken(c.Broken);
    }
    // a.jpg and b.jpg count, and one of them is copied: 1 of 2 is 50. The broken c.jpg and d.jpg,
    // which has no copy path, are left out of both numbers.
    EXPECT_EQ(FCatalog.CopyProgress(), 50);
    EXPECT_FALSE(FCatalog.IsAllCopied());
    // The handler can take further items out of the count. Without b.jpg, 1 of 1 gives 100.
    FCatalog.OnGetCopySkip = [](TVMCatalog*, TcaItem* AItem, bool& ASkip) {
        if (AItem->Caption() == u"b.jpg"_s) ASkip = true;
    };
    EXPECT_EQ(FCatalog.CopyProgress(), 100);
    EXPECT_TRUE(FCatalog.IsAllCopied());
    FCatalog.ClearCopiedFlag();
    // a.jpg still counts but is no longer copied, so 0 of 1.
    EXPECT_EQ(FCatalog.CopyProgress(), 0);
}

TEST_F(VMCatalogTest, LabelsAreKeptWithoutRegardToCase)
{
    TcaItem* a = FCatalog.Items().Add(Touch(u"a.jpg"_s), nullptr);
    TcaItem* b = FCatalog.Items().Add(Touch(u"b.jpg"_s), nullptr);
    // AddLabel returns the label's index. The second call finds "Red" under another case and
    // returns the same index instead of adding an entry.
    EXPECT_EQ(a->AddLabel(u"Red"_s), 0);
    EXPECT_EQ(a->AddLabel(u"red"_s), 0);
    b->AddLabel(u"RED"_s);
    b->AddLabel(u"blue"_s);
    FCatalog.RebuildAllLabels(true);
    // "RED" on the second item is merged with "Red", and the spelling added first is the one
    // listed.
    EXPECT_EQ(FCatalog.AllLabels(), QStringList({u"Red"_s, u"blue"_s}));
    // Refused because "blue" already exists in another case. Renaming to the unused "green" goes
    // through to the labels of the items themselves.
    EXPECT_FALSE(FCatalog.RenameLabel(u"red"_s, u"Blue"_s));
    EXPECT_TRUE(FCatalog.RenameLabel(u"red"_s, u"green"_s));
    EXPECT_EQ(b->LabelList(), QStringList({u"blue"_s, u"green"_s}));
    EXPECT_TRUE(FCatalog.DeleteLabel(u"GREEN"_s));
    EXPECT_EQ(a->LabelCount(), 0);
    // The bitmap serves just to give the item a buffer whose survival can be checked after the
    // next call.
    a->SetDisplayBuffer(b->Bitmap());
    a->SetLabels(5, u"x"_s);  // beyond the count: nothing, the buffer stays
    EXPECT_TRUE(FCatalog.HasDisplayBuffer(a));
}

// Setting a temporary path empties that folder, but just when it lies inside ProgramTempRoot. A
// folder outside is still taken as the path, with its files kept and a log message written.
TEST_F(VMCatalogTest, TempRootPathDeletesOnlyInsideTheProgramsTemporaryRoot)
{
    const QString root = FDir.File(u"Datas/$TEMP/"_s);
    const QString outside = FDir.File(u"user/"_s);
    FDir.Write(u"Datas/$TEMP/old.tmp"_s, "x");
    FDir.Write(u"user/keep.jpg"_s, "x");
    FCatalog.ProgramTempRoot = root;

    VMLogCapture log;
    FCatalog.SetTempRootPath(outside);
    EXPECT_TRUE(QFile::exists(outside + u"keep.jpg"_s));
    EXPECT_EQ(FCatalog.TempRootPath(), outside);
    EXPECT_TRUE(log.Lines().join(u'\n').contains(u"not below the temporary root"_s));

    // Leaving the folder for one inside the root: the old one is still left alone.
    FCatalog.SetTempRootPath(root);
    EXPECT_TRUE(QFile::exists(outside + u"keep.jpg"_s));
    // Inside the root the contents are deleted, while the folder itself exists afterwards.
    EXPECT_FALSE(QFile::exists(root + u"old.tmp"_s));
    EXPECT_TRUE(QDir(root).exists());

    // The same value again deletes nothing; ".." cannot climb out.
    FDir.Write(u"Datas/$TEMP/new.tmp"_s, "x");
    FCatalog.SetTempRootPath(root);
    EXPECT_TRUE(QFile::exists(root + u"new.tmp"_s));
    // As text this path begins with the root, but it resolves to the "user" folder, so a plain
    // prefix comparison would empty that folder.
    FCatalog.SetTempRootPath(root + u"../../user"_s);
    EXPECT_TRUE(QFile::exists(outside + u"keep.jpg"_s));
}

TEST_F(VMCatalogTest, ListChangesWaitForAHolderOfTheListLock)
{
    // The file is made up front, so the adding thread has nothing to do but call Add.
    const QString path = Touch(u"late.jpg"_s);
    std::atomic<bool> added = false;
    std::atomic<bool> holding = false;
    std::atomic<bool> release = false;
    std::thread holder([&] {
        QMutexLocker lock(&FCatalog.Items().Lock());
        // Set once the lock is taken. The adder is started after this flag is seen, so it meets a
        // lock that is already held.
        holding = true;
        while (!release) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
    std::thread adder([&] {
        FCatalog.Items().Add(path, nullptr);
        added = true;
    });
    // Gives the adder time to finish if it did not wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(added);
    // Has to come before the joins, as the holder spins on this flag and the adder waits for the
    // holder.
    release = true;
    holder.join();
    adder.join();
    EXPECT_TRUE(added);
    EXPECT_EQ(FCatalog.Items().Count(), 1);
}

}  // namespace

namespace {

TEST_F(VMCatalogTest, IconsOfMoviesAndMusicAreTheProgramsOwn)
{
    TcaItem* movie = FCatalog.Items().Add(Touch(u"m.mp4"_s), nullptr);
    TcaItem* song = FCatalog.Items().Add(Touch(u"s.mp3"_s), nullptr);
    TcaItem* photo = FCatalog.Items().Add(Touch(u"p.jpg"_s), nullptr);
    ASSERT_TRUE(movie && song && photo);
    ASSERT_TRUE(movie->Icon());
    // Movies and music get icons under fixed names, whereas the photo's icon is named after its
    // extension.
    EXPECT_EQ(movie->Icon()->Name, u"#MOVIE"_s);
    EXPECT_FALSE(movie->Icon()->NormalIcon.isNull());
    ASSERT_TRUE(song->Icon());
    EXPECT_EQ(song->Icon()->Name, u"#MUSIC"_s);
    TVMIcon* own = photo->Icon();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->Name, u".jpg"_s);
}

}  // namespace

namespace {

TEST_F(VMCatalogTest, FileEntriesBringTheirBagAndSortingGoesByCaption)
{
    TVMFileEx entry;
    entry.SetPath(Touch(u"b/Zeta.jpg"_s));
    // Deliberately unlike the one-byte file on disk, to show that size and date are taken from the
    // entry.
    entry.SetSize(1234);
    entry.SetDate(40000);
    entry.Props().SetString(u"OriginalCaption"_s, u"beta.jpg"_s);
    entry.Props().SetInteger(u"Rotate"_s, 270);
    entry.Props().SetBoolean(u"ForceCopy"_s, true);
    TcaItem* fromEntry = FCatalog.Items().Add(&entry);
    ASSERT_TRUE(fromEntry);
    EXPECT_EQ(fromEntry->FileSize(), 1234);
    EXPECT_DOUBLE_EQ(fromEntry->FileDate(), 40000);
    // The caption comes from the bag's "OriginalCaption" and not from the file name Zeta.jpg.
    EXPECT_EQ(fromEntry->Caption(), u"beta.jpg"_s);
    EXPECT_EQ(fromEntry->OriginalCaption(), u"beta.jpg"_s);
    EXPECT_EQ(fromEntry->Rotate(), 270);
    EXPECT_TRUE(fromEntry->Props().GetBoolean(u"ForceCopy"_s));
    // This overload refuses a path already in the list as well.
    EXPECT_FALSE(FCatalog.Items().Add(&entry));

    FCatalog.Items().Add(Touch(u"Alpha.jpg"_s), nullptr);
    FCatalog.Items().Add(Touch(u"gamma.jpg"_s), nullptr);
    // The items were added as beta, Alpha, gamma. The first one's file is Zeta.jpg, so sorting by
    // file name would put it last.
    FCatalog.SortItems();
    QStringList captions;
    for (TcaItem* item : FCatalog.Items().Snapshot()) captions << item->Caption();
    EXPECT_EQ(captions, QStringList({u"Alpha.jpg"_s, u"beta.jpg"_s, u"gamma.jpg"_s}));
}

TEST_F(VMCatalogTest, DeletingAnItemWaitsForItsHolder)
{
    TcaItem* item = FCatalog.Items().Add(Touch(u"held.jpg"_s), nullptr);
    std::atomic<bool> held = false, waited = false, release = false;
    // Stands in for the pause taken while waiting for an item to be let go, and records that such
    // a wait took place.
    FCatalog.Sleeper = [&](int) {
        waited = true;
        std::this_thread::yield();
    };
    std::thread loader([&] {
        item->BeginAccess();
        held = true;
        while (!release) std::this_thread::yield();
        EXPECT_EQ(FCatalog.Items().Count(), 1);  // still there while held
        item->EndAccess();
    });
    while (!held) std::this_thread::yield();
    std::thread releaser([&] {
        // The bound lets the test end with a failure instead of hanging if the deletion never
        // waits.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!waited && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        release = true;
    });
    // Blocks this thread until the loader calls EndAccess, which is why the release has to come
    // from another thread.
    item->Delete();
    loader.join();
    releaser.join();
    EXPECT_EQ(FCatalog.Items().Count(), 0);
}

}  // namespace
