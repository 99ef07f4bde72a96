/*
 * Checks a keyed list of bitmap copies that holds recently used pictures in memory up to a byte
 * ceiling and moves the others to a store backed by a swap file in the temporary folder. The
 * list's mode fixes which kind of key works. MaxSize limits the list's own memory, and
 * MaxImagesInMemory the pictures the store may hold before it uses the file, so with both at 0 a
 * picture goes to the file as soon as it is stored. A TTempFolder must be declared before its
 * list, so that the list is destroyed first.
 */
#include "VMIEImageList.h"

#include "VMIEBitmap.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Gives each test picture its own colour, so that a mixed-up picture is noticed. Blue alone tells
// apart indexes up to 85, as 85 * 3 = 255; red and green may wrap, as index 13 gives red 260 % 256
// = 4.
QRgb ColourOf(int AIndex)
{
    return qRgb(AIndex * 20 % 256, 255 - AIndex * 7 % 256, AIndex * 3 % 256);
}

// At the default side a picture counts 1024 * 1024 * 3 bytes, exactly 3 MiB, and the sizes
// expected below are built on that.
TIEBitmap Picture(int AIndex, int ASide = 1024)
{
    TIEBitmap bitmap(ASide, ASide);
    bitmap.Fill(ColourOf(AIndex));
    return bitmap;
}

QString Name(int AIndex)
{
    return u"photo%1"_s.arg(AIndex);
}

// Files in the folder (hidden ones too).
QStringList FilesIn(const QString& AFolder)
{
    return QDir(AFolder).entryList(QDir::Files | QDir::Hidden);
}

// Points the temporary folder at a folder of the test for the life of the object.
class TTempFolder
{
public:
    TTempFolder() : FSaved(VMSaveEnv("TMPDIR")) { qputenv("TMPDIR", FDir.Path().toLocal8Bit()); }
    // Runs before the members are destroyed, so TMPDIR stops naming the folder while FDir still
    // exists.
    ~TTempFolder() { VMRestoreEnv("TMPDIR", FSaved); }
    QString Path() const { return FDir.Path(); }

private:
    VMTestDir FDir;
    std::optional<QByteArray> FSaved;
};

}  // namespace

TEST(VMIEImageList, LeastRecentlyUsedPicturesLeaveMemoryAndComeBackWhenRead)
{
    TTempFolder temp;
    TVMIEImageList list(u"VMTest_"_s, TVMIEImageListMode::modeName);
    EXPECT_EQ(list.MaxSize(), 10 * kMiB);
    EXPECT_EQ(list.MaxImagesInMemory(), 50);
    list.SetMaxImagesInMemory(0);  // whatever leaves memory lies in the file

    for (int i = 0; i < 11; ++i) {
        const TIEBitmap picture = Picture(i);
        ASSERT_TRUE(list.SetImage(Name(i), &picture));
        // The fourth picture would make 12 MiB, so one has to leave before SetImage returns.
        EXPECT_LE(list.Size(), 10 * kMiB);
    }
    EXPECT_EQ(list.Size(), 9 * kMiB);  // three of 3 MiB stay

    // The oldest comes back; the least recently used of the three (photo8) leaves.
    const std::unique_ptr<TIEBitmap> oldest = list.GetImageCopy(Name(0));
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->Pixel(512, 512), ColourOf(0));
    EXPECT_EQ(list.Size(), 9 * kMiB);

    // With the file emptied behind the list's back, only the pictures in memory can be read.
    ASSERT_FALSE(list.SwapFileName().isEmpty());
    ASSERT_TRUE(QFile::resize(list.SwapFileName(), 0));
    for (int i = 0; i < 11; ++i) {
        // Photos 8, 9 and 10 were left after storing; reading photo 0 then pushed out 8. The
        // failed reads of 1 to 8 must not push out 9 and 10 either.
        const bool inMemory = i == 0 || i == 9 || i == 10;
        const std::unique_ptr<TIEBitmap> copy = list.GetImageCopy(Name(i));
        EXPECT_EQ(copy != nullptr, inMemory) << i;
        // Find goes by the entry, not by its pixels, so it still succeeds for a picture whose data
        // can no longer be read.
        EXPECT_TRUE(list.Find(Name(i))) << i;
    }
}

TEST(VMIEImageList, PicturesComeBackFromTheFileUnchanged)
{
    TTempFolder temp;
    TVMIEImageList list(u"VMTest_"_s, TVMIEImageListMode::modeName);
    list.SetMaxImagesInMemory(0);
    list.SetMaxSize(0);  // every picture leaves memory right after it was stored

    // Odd widths make row padding matter: an alpha row of 37 bytes takes 40 in a QImage, and a
    // grey row of 5 takes 8.
    TIEBitmap withAlpha(37, 11);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) {
            withAlpha.Canvas().setPixel(x, y, qRgb(x * 6, y * 20, (x + y) * 3));
            // The cast wraps, so the plane spans the whole range: (35, 10) gives 255 and (36, 4)
            // gives 256, stored as 0.
            withAlpha.SetAlpha(x, y, uchar(x * 7 + y));
        }
    TIEBitmap grey(5, 3, TIEPixelFormat::ie8g);
    grey.Canvas().fill(77u);
    // This is the last pixel of the last row, so a shifted or shortened read would show.
    grey.Canvas().scanLine(2)[4] = 200;

    ASSERT_TRUE(list.SetImage(u"alpha"_s, &withAlpha));
    ASSERT_TRUE(list.SetImage(u"grey"_s, &grey));
    EXPECT_EQ(list.Size(), 0);
    // That is 1628 bytes, four for each pixel of the first picture.
    EXPECT_GT(QFileInfo(list.SwapFileName()).size(), 37 * 11 * 4);

    const std::unique_ptr<TIEBitmap> alphaBack = list.GetImageCopy(u"alpha"_s);
    ASSERT_NE(alphaBack, nullptr);
    EXPECT_EQ(alphaBack->Canvas(), withAlpha.Canvas());
    ASSERT_TRUE(alphaBack->HasAlphaChannel());
    EXPECT_EQ(*alphaBack->AlphaPlane(), *withAlpha.AlphaPlane());

    TIEBitmap greyBack;
    ASSERT_TRUE(list.GetImageCopy(u"grey"_s, &greyBack));
    EXPECT_EQ(greyBack.PixelFormat(), TIEPixelFormat::ie8g);
    EXPECT_EQ(greyBack.Canvas(), grey.Canvas());
    EXPECT_FALSE(greyBack.HasAlphaChannel());
}

TEST(VMIEImageList, SwapFileIsPrivateAndGoesWithItsList)
{
    TTempFolder temp;
    const TIEBitmap picture = Picture(1, 64);
    {
        // The prefix holds separators and a step to the parent folder, yet the file must lie
        // directly in the temporary folder, where FilesIn looks without descending.
        TVMIEImageList list(u"VMCatalog_Thumbnails_/../x"_s, TVMIEImageListMode::modeName);
        list.SetMaxImagesInMemory(0);
        list.SetMaxSize(0);
        ASSERT_TRUE(list.SetImage(u"a"_s, &picture));

        const QStringList files = FilesIn(temp.Path());
        ASSERT_EQ(files.size(), 1);
        const QString path = QDir(temp.Path()).filePath(files.first());
        EXPECT_EQ(list.SwapFileName(), path);
        // lstat does not follow links, so a symbolic link in place of the file would fail the
        // S_ISREG check.
        struct stat info{};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_uid, ::geteuid());

        // Clearing gives up the store and its file.
        list.ClearImages();
        EXPECT_TRUE(FilesIn(temp.Path()).isEmpty());
        // ClearImages brings a new store with its own limit, so 0 has to be set again for the next
        // picture to reach the file.
        list.SetMaxImagesInMemory(0);
        ASSERT_TRUE(list.SetImage(u"b"_s, &picture));
        EXPECT_EQ(FilesIn(temp.Path()).size(), 1);
    }
    EXPECT_TRUE(FilesIn(temp.Path()).isEmpty());
}

TEST(VMIEImageList, EveryKeyWorksOnlyInItsOwnMode)
{
    const TIEBitmap picture = Picture(2, 8);
    // Only the addresses of these two serve as keys; their values play no part.
    int holder = 0;
    int subHolder = 0;
    const QList<TVMIEImageListMode> modes{TVMIEImageListMode::modeHolder, TVMIEImageListMode::modeWHolder,
                                          TVMIEImageListMode::modeName, TVMIEImageListMode::modeSize};
    for (const TVMIEImageListMode mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        TVMIEImageList list(u"VMTest_"_s, mode);
        EXPECT_EQ(list.Mode(), mode);
        // One of the four flags is true in each round, and it doubles as the expected result of
        // the calls that use that kind of key.
        const bool holderMode = mode == TVMIEImageListMode::modeHolder;
        const bool wholderMode = mode == TVMIEImageListMode::modeWHolder;
        const bool nameMode = mode == TVMIEImageListMode::modeName;
        const bool sizeMode = mode == TVMIEImageListMode::modeSize;

        EXPECT_EQ(list.SetImage(&holder, &picture), holderMode);
        EXPECT_EQ(list.SetImage(&holder, &subHolder, &picture), wholderMode);
        EXPECT_EQ(list.SetImage(u"n"_s, &picture), nameMode);
        // No key is passed here: the picture's own 8 x 8 size becomes the key.
        EXPECT_EQ(list.SetImage(&picture), sizeMode);

        // Each entry is found through its own key only, also while entries exist.
        EXPECT_EQ(list.Find(&holder), holderMode);
        EXPECT_EQ(list.Find(&holder, &subHolder), wholderMode);
        EXPECT_EQ(list.Find(u"n"_s), nameMode);
        EXPECT_EQ(list.Find(8, 8), sizeMode);
        EXPECT_EQ(list.GetImageCopy(&holder) != nullptr, holderMode);
        EXPECT_EQ(list.GetImageCopy(&holder, &subHolder) != nullptr, wholderMode);
        EXPECT_EQ(list.GetImageCopy(u"n"_s) != nullptr, nameMode);
        EXPECT_EQ(list.GetImageCopy(8, 8) != nullptr, sizeMode);

        // Null holders are no keys.
        EXPECT_FALSE(list.SetImage(static_cast<const void*>(nullptr), &picture));
        EXPECT_FALSE(list.SetImage(&holder, nullptr, &picture));
        EXPECT_FALSE(list.Find(static_cast<const void*>(nullptr)));
        EXPECT_EQ(list.GetImageCopy(nullptr, &subHolder), nullptr);

        // Deleting through another mode's key leaves the entry.
        list.DeleteImage(&holder);
        list.DeleteImage(&holder, &subHolder);
        list.DeleteImage(u"n"_s);
        list.DeleteImage(8, 8);
        // One of the four deletes carries this mode's key, so the list must now be empty.
        EXPECT_EQ(list.Size(), 0);
        EXPECT_FALSE(list.Find(&holder) || list.Find(&holder, &subHolder) || list.Find(u"n"_s) || list.Find(8, 8));
    }
}

TEST(VMIEImageList, NilBitmapsDeleteAndStoringAgainReplaces)
{
    TVMIEImageList list(u"VMTest_"_s, TVMIEImageListMode::modeName);
    const TIEBitmap small = Picture(3, 10);
    const TIEBitmap large = Picture(4, 20);
    ASSERT_TRUE(list.SetImage(u"a"_s, &small));
    ASSERT_TRUE(list.SetImage(u"a"_s, &large));
    // The 10 x 10 picture takes 10 rows of 32 bytes, 320 in all, and the 20 x 20 one 20 rows of
    // 60, so 1200 is expected and not 1520.
    EXPECT_EQ(list.Size(), large.ByteSize());  // one entry, the latest bitmap
    const std::unique_ptr<TIEBitmap> copy = list.GetImageCopy(u"a"_s);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Size(), QSize(20, 20));

    // The caller keeps its bitmap: changing it does not change the stored copy.
    TIEBitmap mine = Picture(5, 10);
    ASSERT_TRUE(list.SetImage(u"b"_s, &mine));
    mine.Fill(qRgb(1, 2, 3));
    EXPECT_EQ(list.GetImageCopy(u"b"_s)->Pixel(0, 0), ColourOf(5));

    // Under a name, a null bitmap means delete, and that counts as success even if nothing was
    // stored.
    EXPECT_TRUE(list.SetImage(u"a"_s, nullptr));
    EXPECT_FALSE(list.Find(u"a"_s));
    EXPECT_TRUE(list.SetImage(u"never stored"_s, nullptr));
    EXPECT_EQ(list.Size(), mine.ByteSize());

    TVMIEImageList sizes(u"VMTest_"_s, TVMIEImageListMode::modeSize);
    const TIEBitmap empty;
    // In modeSize the key comes from the bitmap, so a null or empty one gives no key and is
    // refused instead of deleting.
    EXPECT_FALSE(sizes.SetImage(nullptr));
    EXPECT_FALSE(sizes.SetImage(&empty));
    ASSERT_TRUE(sizes.SetImage(&small));
    EXPECT_TRUE(sizes.Find(10, 10));
    sizes.DeleteImage(10, 10);
    EXPECT_FALSE(sizes.Find(10, 10));
    EXPECT_EQ(sizes.Size(), 0);
}

TEST(VMIEImageList, WithoutSwapEverythingStaysInMemory)
{
    TTempFolder temp;
    TVMIEImageList list(u"VMTest_"_s, TVMIEImageListMode::modeName);
    // With swapping off the 10 MiB ceiling gives way: no picture may be dropped, as there is
    // nowhere to put it.
    list.SetAllowSwap(false);
    list.SetMaxImagesInMemory(0);
    for (int i = 0; i < 11; ++i) {
        const TIEBitmap picture = Picture(i);
        ASSERT_TRUE(list.SetImage(Name(i), &picture));
    }
    EXPECT_EQ(list.Size(), 33 * kMiB);
    EXPECT_TRUE(list.SwapFileName().isEmpty());
    EXPECT_TRUE(FilesIn(temp.Path()).isEmpty());

    // Allowed again, the next read brings the list under its ceiling.
    list.SetAllowSwap(true);
    // The ceiling is applied again during this read, which takes the list from eleven pictures
    // down to three.
    ASSERT_NE(list.GetImageCopy(Name(0)), nullptr);
    EXPECT_EQ(list.Size(), 9 * kMiB);
}

TEST(VMIEImageList, ClearingEmptiesTheListAndRenewsTheStore)
{
    TVMIEImageList list(u"VMTest_"_s, TVMIEImageListMode::modeName);
    const TIEBitmap picture = Picture(6, 16);
    ASSERT_TRUE(list.SetImage(u"a"_s, &picture));
    ASSERT_TRUE(list.SetImage(u"b"_s, &picture));
    list.ClearImages();
    EXPECT_EQ(list.Size(), 0);
    EXPECT_FALSE(list.Find(u"a"_s));
    EXPECT_FALSE(list.Find(u"b"_s));
    EXPECT_EQ(list.GetImageCopy(u"a"_s), nullptr);
    // The new store keeps its own count of pictures in memory, not the list's 50.
    EXPECT_NE(list.MaxImagesInMemory(), 50);
}

TEST(VMIEImageList, ThreadsStoringAndReadingTogetherKeepEveryPicture)
{
    TTempFolder temp;
    TVMIEImageList list(u"VMTest_"_s, TVMIEImageListMode::modeName);
    list.SetMaxImagesInMemory(2);
    // A 32 x 32 picture counts 3072 bytes, so three of the 48 fit and the threads keep moving
    // pictures in and out.
    list.SetMaxSize(3 * Picture(0, 32).ByteSize());
    constexpr int kThreads = 4;
    constexpr int kPictures = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; list and failures may be
        // references, as the threads are joined before either goes away.
        threads.emplace_back([&list, &failures, t] {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < kPictures; ++i) {
                    // Each thread has its own range of names, thread 2 for instance 24 to 35, so
                    // no other thread overwrites what it stores.
                    const int index = t * kPictures + i;
                    const TIEBitmap picture = Picture(index, 32);
                    if (!list.SetImage(Name(index), &picture)) ++failures;
                    // As 5 and 12 share no factor, i * 5 % 12 visits all twelve pictures in a
                    // round, in the order 0, 5, 10, 3 and so on. In the first round some are not
                    // stored yet, which is why a null result is no failure here.
                    const std::unique_ptr<TIEBitmap> back = list.GetImageCopy(Name(t * kPictures + (i * 5) % kPictures));
                    if (back && back->Pixel(3, 3) != ColourOf(t * kPictures + (i * 5) % kPictures)) ++failures;
                }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(list.Size(), list.MaxSize());
    for (int index = 0; index < kThreads * kPictures; ++index) {
        // By now all 48 pictures have been stored, so a null result does fail.
        const std::unique_ptr<TIEBitmap> back = list.GetImageCopy(Name(index));
        ASSERT_NE(back, nullptr) << index;
        EXPECT_EQ(back->Pixel(31, 31), ColourOf(index)) << index;
    }
}
