/*
 * Checks the file functions against a real file system: opening, copying, moving, deleting, dates,
 * sizes, attributes and the refusal of entries that are not regular files. FileTest gives each
 * test a temporary folder, a log capture and a replacement for the retry pause that notes the
 * milliseconds. The number of pauses therefore shows how often an operation was tried: nine pauses
 * mean ten attempts, none means that it answered at once. Entries under /proc and /sys stand in
 * for files that cannot be written or whose size is wrong. The tests at the end use no fixture and
 * swap the pause themselves where they count it.
 */
#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMEncrypt.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The ASSERT ends only this helper, not the test that called it; the failure is still recorded.
void setReadOnly(const QString& APath)
{
    ASSERT_EQ(::chmod(QFile::encodeName(APath).constData(), 0444), 0);
}

// Looks at the mode bit and does not try a write, so the answer is the same for root, whom the
// mode would not stop.
bool isWritableByOwner(const QString& APath)
{
    struct stat st;
    return ::stat(QFile::encodeName(APath).constData(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

struct timespec modifiedOf(const QString& APath)
{
    // Zeroed first, so a failed stat gives time 0 and not a random value.
    struct stat st{};
    ::stat(QFile::encodeName(APath).constData(), &st);
    return st.st_mtim;
}

QString systemText(int AError)
{
    // The text comes from the system at run time, so expected messages follow the locale the tests
    // run in.
    return QString::fromLocal8Bit(std::strerror(AError));
}

// Local time in a zone without daylight saving, so that file times and dates agree.
class TZoneJapan
{
public:
    // FHad tells a TZ that was empty from one that was not set, which qgetenv alone cannot.
    TZoneJapan() : FPrevious(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ"))
    {
        // In this notation the number is what must be added to local time to reach UTC, so -9
        // means nine hours ahead of it.
        qputenv("TZ", "JST-9");
        // The C library keeps its zone data, so it is told to read TZ again after each change.
        tzset();
    }
    ~TZoneJapan()
    {
        if (FHad)
            qputenv("TZ", FPrevious);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray FPrevious;
    bool FHad;
};

// A temporary folder, a log capture and pauses that are recorded instead of slept.
class FileTest : public ::testing::Test
{
protected:
    FileTest()
    {
        // The replacement captures this, so the destructor must put the old one back before Pauses
        // is gone.
        FPrevious = VMSetRetrySleeper([this](int ms) { Pauses.push_back(ms); });
    }
    ~FileTest() override { VMSetRetrySleeper(FPrevious); }

    QStringList OpenAttemptLines() const
    {
        QStringList lines;
        // Picks out the warnings of VMOpenFile, one for each failed attempt, and leaves other log
        // entries aside.
        for (const auto& e : Log.Entries())
            if (e.Section == u"VMOpenFile"_s && e.Type == TVMLogType::ltExclamation) lines.append(e.Message);
        return lines;
    }

    VMTestDir Dir;
    VMLogCapture Log;
    std::vector<int> Pauses;

private:
    TVMSleeper FPrevious;
};

// --- Existence and folders --------------------------------------------------------------

TEST_F(FileTest, ExistenceTellsFilesFromFolders)
{
    const QString file = Dir.Write(u"a.txt"_s, "x");
    const QString link = Dir.File(u"link.txt"_s);
    ASSERT_TRUE(QFile::link(file, link));
    const QString dangling = Dir.File(u"dangling.txt"_s);
    // The link itself exists but its target does not, so it counts neither as a file nor as a
    // folder.
    ASSERT_TRUE(QFile::link(Dir.File(u"gone.txt"_s), dangling));

    struct Case
    {
        QString Path;
        bool IsFile;
        bool IsFolder;
    };
    const Case cases[] = {
        {file, true, false},
        {link, true, false},  // links are followed
        {dangling, false, false},
        {Dir.Path(), false, true},
        {Dir.Path() + u"/"_s, false, true},
        {Dir.File(u"missing.txt"_s), false, false},
        {u""_s, false, false},
        {u" \t\r\n"_s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        EXPECT_EQ(VMFileExists(c.Path), c.IsFile);
        EXPECT_EQ(VMDirectoryExists(c.Path), c.IsFolder);
    }
}

TEST_F(FileTest, FileExistsNeverLooksUpPathsShorterThanFourCharacters)
{
    Dir.Write(u"abc"_s, "x");
    const QString previous = QDir::currentPath();
    // With the test folder current, the bare name "abc" does name a real file, so the false below
    // comes from its length.
    ASSERT_TRUE(QDir::setCurrent(Dir.Path()));
    EXPECT_FALSE(VMFileExists(u"abc"_s));
    // Blanks are trimmed before counting: five characters become three. "./abc" names the same
    // file with five and is found.
    EXPECT_FALSE(VMFileExists(u" abc\t"_s));
    EXPECT_TRUE(VMFileExists(u"./abc"_s));
    QDir::setCurrent(previous);
}

TEST_F(FileTest, ForceDirectoriesMakesEveryMissingLevel)
{
    const QString deep = Dir.File(u"a/b/c"_s);
    EXPECT_TRUE(VMForceDirectories(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(VMForceDirectories(deep + u"/"_s));  // exists already

    const QString file = Dir.Write(u"plain"_s, "x");
    // A plain file blocks the path whether it stands as a parent or as the last part; neither case
    // replaces it.
    EXPECT_FALSE(VMForceDirectories(file + u"/sub"_s));
    EXPECT_FALSE(VMForceDirectories(file));
    EXPECT_FALSE(VMForceDirectories(u"  "_s));
}

TEST_F(FileTest, WritableFolderLeavesNothingBehind)
{
    EXPECT_TRUE(VMIsWritableFolder(Dir.Path()));
    // Hidden entries are listed as well, so a leftover trial file with a dot in front would show.
    EXPECT_TRUE(QDir(Dir.Path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(VMIsWritableFolder(Dir.File(u"missing"_s)));
    EXPECT_FALSE(VMIsWritableFolder(u"/proc"_s));  // nothing can be created there, not even by root
}

// --- Open ----------------------------------------------------------------------------------

TEST_F(FileTest, OpenRefusesBlankPathsAndNoAccessWithoutTrying)
{
    const QString file = Dir.Write(u"a.txt"_s, "x");
    // Three retries are allowed in these calls, yet there is no pause and no log line: a blank
    // path, neither reading nor writing, and a missing file without leave to create are settled
    // before the first attempt.
    EXPECT_EQ(VMOpenFile(u" \t"_s, true, true, true, 3, 10), nullptr);
    EXPECT_EQ(VMOpenFile(file, false, false, true, 3, 10), nullptr);
    EXPECT_EQ(VMOpenFile(Dir.File(u"missing.txt"_s), true, true, false, 3, 10), nullptr);
    EXPECT_FALSE(QFile::exists(Dir.File(u"missing.txt"_s)));
    EXPECT_TRUE(Log.Entries().isEmpty());
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(FileTest, OpenWithCreateMakesFolderAndFileForReadingAndWriting)
{
    const QString path = Dir.File(u"new/deeper/file.bin"_s);
    // Only reading is asked for, but with the create flag a new file is opened for writing too, as
    // it would otherwise stay empty.
    auto stream = VMOpenFile(path, true, false, true, 0, 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->FileName(), path);
    EXPECT_EQ(stream->openMode() & QIODevice::ReadWrite, QIODevice::ReadWrite);
    EXPECT_EQ(stream->size(), 0);
    EXPECT_EQ(stream->write("data"), 4);
    stream.reset();
    EXPECT_EQ(VMReadFileOrMark(path), "data");
}

TEST_F(FileTest, OpenKeepsContentsAndStartsAtZero)
{
    const QString path = Dir.Write(u"a.txt"_s, "hello");

    auto writer = VMOpenFile(path, false, true, false, 0, 0);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->openMode() & QIODevice::ReadWrite, QIODevice::WriteOnly);
    EXPECT_EQ(writer->pos(), 0);
    // Two bytes are written over the first two of "hello"; the other three survive, since opening
    // does not shorten the file.
    writer->write("HE");
    writer.reset();
    EXPECT_EQ(VMReadFileOrMark(path), "HEllo");  // write-only does not truncate

    // The create flag does not empty a file that already exists.
    auto both = VMOpenFile(path, true, true, true, 0, 0);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->readAll(), "HEllo");
}

TEST_F(FileTest, OpenDropsWriteInAFolderWhereNothingCanBeCreated)
{
    // Reading and writing are both asked for; where the folder is not writable the call falls back
    // to reading.
    auto stream = VMOpenFile(u"/proc/version"_s, true, true, false, 0, 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->openMode() & QIODevice::ReadWrite, QIODevice::ReadOnly);
    EXPECT_FALSE(stream->readAll().isEmpty());

    // With writing dropped nothing is left to open the file for, so the answer is null.
    EXPECT_EQ(VMOpenFile(u"/proc/version"_s, false, true, false, 0, 0), nullptr);
}

TEST_F(FileTest, OpenRetriesLogsEachAttemptAndPausesBetween)
{
    // The folder cannot be made: its parent is a file.
    const QString blocker = Dir.Write(u"blocker"_s, "x");
    const QString path = blocker + u"/sub/file.txt"_s;

    EXPECT_EQ(VMOpenFile(path, true, true, true, 3, 250), nullptr);
    const QStringList lines = OpenAttemptLines();
    // The first attempt and 3 retries make 4 log lines but 3 pauses, because the last failure is
    // not followed by a wait.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.first().contains(path));
    EXPECT_EQ(Pauses, (std::vector<int>{250, 250, 250}));

    Log.Clear();
    Pauses.clear();
    EXPECT_EQ(VMOpenFile(path, true, false, true, -5, 250), nullptr);  // negative counts as 0
    EXPECT_EQ(OpenAttemptLines().size(), 1);
    EXPECT_TRUE(Pauses.empty());
}

// --- Copy ----------------------------------------------------------------------------------

TEST_F(FileTest, CopyVerifiesClearsReadOnlyAndTakesTheDateCutToTwoSeconds)
{
    const TZoneJapan zone;
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);  // several copy pieces
    // The i / 7 term keeps the pattern from repeating every 256 bytes, so a piece written at the
    // wrong place would show up in the comparison.
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 31 + i / 7);
    const QString source = Dir.Write(u"src/photo.jpg"_s, data);
    // Dates are cut to even seconds: 1700000001.7 becomes 1700000000 with no fraction.
    VMSetModified(source, 1700000001, 700000000);  // an odd second and a fraction
    setReadOnly(source);
    const QString dest = Dir.File(u"out/sub/photo.jpg"_s);

    ASSERT_TRUE(VMCopyFile(source, dest, false, true, true));
    EXPECT_EQ(VMReadFileOrMark(dest), data);
    // The source is read-only and its mode must not pass to the copy.
    EXPECT_TRUE(isWritableByOwner(dest));
    EXPECT_EQ(modifiedOf(dest).tv_sec, 1700000000);
    EXPECT_EQ(modifiedOf(dest).tv_nsec, 0);
}

TEST_F(FileTest, CopyWithoutDateKeepsTheSourceTimeAndOverwriteReplaces)
{
    const QString source = Dir.Write(u"a.txt"_s, "new contents");
    VMSetModified(source, 1600000001, 500);
    // Longer than the new contents, so a copy that did not cut the old file would leave a tail
    // behind.
    const QString dest = Dir.Write(u"b.txt"_s, "old, longer contents");

    ASSERT_TRUE(VMCopyFile(source, dest, true, false, false));
    EXPECT_EQ(VMReadFileOrMark(dest), "new contents");
    EXPECT_EQ(modifiedOf(dest).tv_sec, 1600000001);
    // The date flag is off, and the time then passes over whole, odd second and nanoseconds
    // included.
    EXPECT_EQ(modifiedOf(dest).tv_nsec, 500);
}

TEST_F(FileTest, CopyFailuresLeaveTheirCodeAndText)
{
    const QString source = Dir.Write(u"a.txt"_s, "abc");
    const QString taken = Dir.Write(u"taken.txt"_s, "keep");
    const QString blocker = Dir.Write(u"blocker"_s, "x");
    const QString readOnly = Dir.Write(u"readonly.txt"_s, "keep");
    setReadOnly(readOnly);

    struct Case
    {
        const char* Name;
        QString Source;
        QString Dest;
        bool Overwrite;
        bool CRCCheck;
        QString Error;
        size_t Pauses;
    };
    // ECode names the step that failed and ESCode is errno, 0 where no system call failed. A
    // missing source, a taken destination and a folder that cannot be made are answered at once. A
    // failed copy and a CRC mismatch are tried ten times, which gives 9 pauses of 100 ms.
    const Case cases[] = {
        {"missing source", Dir.File(u"gone.txt"_s), Dir.File(u"x.txt"_s), true, false,
         u"ECode:100 ESCode2 - コピー元が存在しません。("_s + systemText(ENOENT) + u")"_s, 0},
        {"destination taken", source, taken, false, false,
         u"ECode:101 ESCode0 - コピー先がすでに存在します。("_s + systemText(0) + u")"_s, 0},
        {"folder under a file", source, blocker + u"/sub/x.txt"_s, true, false,
         u"ECode:102 ESCode20 - コピー先のディレクトリが見つかりません。("_s + systemText(ENOTDIR) + u")"_s, 0},
        {"read-only destination", source, readOnly, true, false,
         u"ECode:103 ESCode13 - API CopyFileに失敗しました。("_s + systemText(EACCES) + u")"_s, 9},
        // procfs reports size 0 but yields text: the copy's CRC cannot match the source's.
        {"size that lies", u"/proc/version"_s, Dir.File(u"version.txt"_s), true, true,
         u"ECode:106 ESCode0 - CRCが一致しませんでした。("_s + systemText(0) + u")"_s, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Pauses.clear();
        EXPECT_FALSE(VMCopyFile(c.Source, c.Dest, c.Overwrite, false, c.CRCCheck));
        EXPECT_EQ(VMGetLastCopyError().toStdString(), c.Error.toStdString());
        EXPECT_EQ(Pauses, std::vector<int>(c.Pauses, 100));
    }
    // Neither a refused copy nor ten failed ones may touch what the destination held.
    EXPECT_EQ(VMReadFileOrMark(taken), "keep");
    EXPECT_EQ(VMReadFileOrMark(readOnly), "keep");
}

TEST_F(FileTest, CopyOfAFileThatReadsShortFailsOnTheSourceCrc)
{
    // sysfs files claim a page but hold a few bytes.
    const QString source = u"/sys/devices/system/cpu/online"_s;
    if (!VMFileExists(source)) GTEST_SKIP() << "no sysfs";
    EXPECT_FALSE(VMCopyFile(source, Dir.File(u"online.txt"_s), true, false, true));
    // Code 104 is for the source's CRC, unlike 106 for two sums that differ. The number after
    // ESCode is left open here.
    EXPECT_TRUE(VMGetLastCopyError().startsWith(u"ECode:104 ESCode"_s));
    // The source is summed before anything is kept, and no destination file may remain after the
    // failure.
    EXPECT_FALSE(QFile::exists(Dir.File(u"online.txt"_s)));
    EXPECT_EQ(Pauses.size(), 9u);
}

TEST_F(FileTest, CopyOntoTheSameFileCopiesNothingAndKeepsTheError)
{
    const QString source = Dir.Write(u"a.txt"_s, "abc");
    // Fails on purpose, so that there is an error text which the calls below could wrongly clear
    // or replace.
    VMCopyFile(Dir.File(u"gone.txt"_s), Dir.File(u"x.txt"_s), true, false, false);
    const QString before = VMGetLastCopyError();
    ASSERT_TRUE(before.startsWith(u"ECode:100"_s));

    const QString link = Dir.File(u"link.txt"_s);
    ASSERT_TRUE(QFile::link(source, link));
    // The same file by its own path, by a path with "./" and through a link. Comparing the strings
    // would miss the last two, and an overwriting copy could then empty its own source.
    for (const QString& dest : {source, Dir.Path() + u"/./a.txt"_s, link}) {
        SCOPED_TRACE(dest.toStdString());
        EXPECT_TRUE(VMCopyFile(source, dest, true, true, true));
        EXPECT_EQ(VMReadFileOrMark(source), "abc");
        EXPECT_EQ(VMGetLastCopyError(), before);
    }
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(FileTest, CopyToANameDifferingOnlyInCaseMakesASecondFile)
{
    const QString source = Dir.Write(u"photo.jpg"_s, "abc");
    const QString dest = Dir.File(u"PHOTO.JPG"_s);
    // Overwriting is off, so this succeeds only if the two spellings are taken as two files.
    ASSERT_TRUE(VMCopyFile(source, dest, false, false, true));
    EXPECT_EQ(VMReadFileOrMark(dest), "abc");
    EXPECT_TRUE(QFile::exists(source));
}

TEST_F(FileTest, LastCopyErrorSurvivesSuccessAndBelongsToItsThread)
{
    const QString source = Dir.Write(u"a.txt"_s, "abc");
    const QString taken = Dir.Write(u"taken.txt"_s, "x");
    EXPECT_FALSE(VMCopyFile(source, taken, false, false, false));
    EXPECT_TRUE(VMCopyFile(source, Dir.File(u"b.txt"_s), false, false, false));
    // The copy that succeeded in between does not clear the text. It tells of the last failure, so
    // callers should look at it only after a false answer.
    EXPECT_TRUE(VMGetLastCopyError().startsWith(u"ECode:101 ESCode"_s));

    QString fresh;
    QString afterFailure;
    // The new thread starts with the "no error" text even though this thread has failed already.
    std::thread other([&] {
        fresh = VMGetLastCopyError();
        VMCopyFile(Dir.File(u"gone.txt"_s), Dir.File(u"c.txt"_s), false, false, false);
        afterFailure = VMGetLastCopyError();
    });
    other.join();
    EXPECT_EQ(fresh, u"エラーはありません。"_s);
    EXPECT_TRUE(afterFailure.startsWith(u"ECode:100 ESCode"_s));
    // The other thread's code 100 has not replaced the 101 of this one, so the text is kept per
    // thread.
    EXPECT_TRUE(VMGetLastCopyError().startsWith(u"ECode:101 ESCode"_s));
}

// --- Move and delete ---------------------------------------------------------------------

TEST_F(FileTest, MoveMakesTheFolderAndRemovesTheSource)
{
    const QString source = Dir.Write(u"a.txt"_s, "abc");
    const QString dest = Dir.File(u"new/folder/b.txt"_s);
    // The missing levels of the destination folder are made by the move itself.
    ASSERT_TRUE(VMMoveFile(source, dest));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(VMReadFileOrMark(dest), "abc");
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(FileTest, MoveAcrossFileSystemsCopiesThenDeletes)
{
    const QString shm = u"/dev/shm"_s;
    struct stat here;
    struct stat there;
    // A rename does not work across devices, so the copying path is reached only with two of them;
    // otherwise the test is skipped.
    if (::stat(QFile::encodeName(Dir.Path()).constData(), &here) != 0 || ::stat(QFile::encodeName(shm).constData(), &there) != 0 ||
        here.st_dev == there.st_dev || !VMIsWritableFolder(shm))
        GTEST_SKIP() << "no second file system";
    const QString source = Dir.Write(u"a.txt"_s, "across");
    VMSetModified(source, 1500000000);
    // The folder is shared by all processes, and the process number keeps test runs going on at
    // the same time apart.
    const QString dest = shm + u"/VERarFileTest_"_s + QString::number(::getpid()) + u".txt"_s;
    // A file left by an earlier run would make the move fail, since it does not replace anything.
    QFile::remove(dest);

    ASSERT_TRUE(VMMoveFile(source, dest));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(VMReadFileOrMark(dest), "across");
    // A rename would keep the time by itself; here the copy has to carry it over.
    EXPECT_EQ(modifiedOf(dest).tv_sec, 1500000000);
    QFile::remove(dest);
}

TEST_F(FileTest, MoveNeverReplacesAndRaisesAfterTenAttempts)
{
    const QString source = Dir.Write(u"a.txt"_s, "source");
    const QString dest = Dir.Write(u"b.txt"_s, "dest");
    try {
        VMMoveFile(source, dest);
        FAIL() << "no exception";
    } catch (const EVMException&) {
        FAIL() << "a plain exception was expected";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"VERar: File Move - Error"_s);
    }
    // Ten attempts with a pause between each two: 9 pauses of 100 ms before the exception.
    EXPECT_EQ(Pauses, std::vector<int>(9, 100));
    EXPECT_EQ(VMReadFileOrMark(source), "source");
    EXPECT_EQ(VMReadFileOrMark(dest), "dest");
}

TEST_F(FileTest, MoveAnswersFalseOrTrueWithoutTrying)
{
    const QString source = Dir.Write(u"a.txt"_s, "abc");
    const QString blocker = Dir.Write(u"blocker"_s, "x");
    // A missing source and a folder that cannot be made give false, without an exception and
    // without retries. Callers have to handle both false and the exception.
    EXPECT_FALSE(VMMoveFile(Dir.File(u"gone.txt"_s), Dir.File(u"b.txt"_s)));
    EXPECT_FALSE(VMMoveFile(source, blocker + u"/sub/b.txt"_s));
    // Source and destination are the same file, so the move counts as done; going on to delete the
    // source would lose it.
    EXPECT_TRUE(VMMoveFile(source, Dir.Path() + u"/./a.txt"_s));
    EXPECT_EQ(VMReadFileOrMark(source), "abc");
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(FileTest, DeleteLeavesReadOnlyFiles)
{
    const QString plain = Dir.Write(u"a.txt"_s, "x");
    const QString readOnly = Dir.Write(u"b.txt"_s, "x");
    setReadOnly(readOnly);
    // A file that is already gone counts as deleted.
    EXPECT_TRUE(VMDeleteFile(Dir.File(u"gone.txt"_s)));
    EXPECT_TRUE(VMDeleteFile(plain));
    EXPECT_FALSE(QFile::exists(plain));
    // On POSIX systems the folder's mode decides about unlinking, so the system would allow this.
    // The refusal comes from a check of the file's own mode.
    EXPECT_FALSE(VMDeleteFile(readOnly));
    EXPECT_TRUE(QFile::exists(readOnly));
}

// --- Creation ------------------------------------------------------------------------------

TEST_F(FileTest, PreallocatedFileHasItsSizeAndNeverReplaces)
{
    const QString path = Dir.File(u"new/folder/big.bin"_s);
    ASSERT_TRUE(VMCreatePreallocatedFile(path, 1000000));
    EXPECT_EQ(QFileInfo(path).size(), 1000000);

    const QString existing = Dir.Write(u"existing.bin"_s, "keep me");
    // With a size above 0 an existing file is refused and its contents stay.
    EXPECT_FALSE(VMCreatePreallocatedFile(existing, 100));
    EXPECT_EQ(VMReadFileOrMark(existing), "keep me");

    // Size 0 is the exception to the rule above: an existing file is accepted and emptied, so a
    // caller must not count on a refusal here.
    EXPECT_TRUE(VMCreatePreallocatedFile(existing, 0));
    EXPECT_EQ(QFileInfo(existing).size(), 0);
    EXPECT_TRUE(VMCreatePreallocatedFile(Dir.File(u"other/empty.bin"_s), 0));
    EXPECT_TRUE(QFileInfo::exists(Dir.File(u"other/empty.bin"_s)));
}

TEST_F(FileTest, PreallocatedFileThatCannotBeAllocatedIsNotLeftBehind)
{
    const QString path = Dir.File(u"huge.bin"_s);
    // 2 to the power of 60 bytes is more than the disk can give, so the file is created first and
    // then fails to get its space.
    EXPECT_FALSE(VMCreatePreallocatedFile(path, qint64(1) << 60));
    // The failed attempt has to remove the empty file it made, or a later call would find the name
    // taken.
    EXPECT_FALSE(QFileInfo::exists(path));

    const QString blocker = Dir.Write(u"blocker"_s, "x");
    EXPECT_FALSE(VMCreatePreallocatedFile(blocker + u"/sub/a.bin"_s, 0));
}

// --- Dates, times and sizes ------------------------------------------------------------------

TEST_F(FileTest, FileDateMatchesWildcardsAndFitsTheDosRange)
{
    const TZoneJapan zone;
    const QString file = Dir.Write(u"b.jpg"_s, "x");
    VMSetModified(file, 1700000001, 999000000);  // 2023-11-15 07:13:21.999 in Japan
    const QString old = Dir.Write(u"a.txt"_s, "x");
    VMSetModified(old, 100000000);  // 1973

    TDateTime date = 0;
    // The pattern is in capitals and the file is not, so wildcards ignore case.
    ASSERT_TRUE(VMGetFileDate(Dir.File(u"*.JPG"_s), date));
    // 21.999 seconds become 20: the fraction goes first, then the odd second.
    EXPECT_DOUBLE_EQ(date, VMQDateTimeToDateTime(QDateTime(QDate(2023, 11, 15), QTime(7, 13, 20))));

    // Both files match "?.*", and the first by name is taken. Its year lies before 1980, where DOS
    // dates begin, so the answer is true with NaN as the date; callers must test for NaN as well.
    ASSERT_TRUE(VMGetFileDate(Dir.File(u"?.*"_s), date));  // a.txt comes first
    EXPECT_TRUE(std::isnan(date));

    EXPECT_FALSE(VMGetFileDate(Dir.File(u"*.png"_s), date));
    EXPECT_FALSE(VMGetFileDate(Dir.File(u"gone.jpg"_s), date));
}

TEST_F(FileTest, FileTimesReadAndSetTheLastWriteTime)
{
    const TZoneJapan zone;
    const QString file = Dir.Write(u"a.txt"_s, "x");
    const TDateTime when = VMQDateTimeToDateTime(QDateTime(QDate(2024, 1, 31), QTime(9, 5, 7, 250)));

    // NaN stands for a time that is not to be set; here that is the creation time.
    ASSERT_TRUE(VMSetFileTimes(file, std::nan(""), when));
    // Starting from -1 shows that the call filled both values in.
    TDateTime created = -1;
    TDateTime modified = -1;
    ASSERT_TRUE(VMGetFileTimes(file, created, modified));
    EXPECT_NEAR(modified, when, 1e-9);
    EXPECT_GE(created, 0);

    ASSERT_TRUE(VMSetFileTimes(file, when, std::nan("")));  // NaN: last-write time kept
    ASSERT_TRUE(VMGetFileTimes(file, created, modified));
    EXPECT_NEAR(modified, when, 1e-9);

    ASSERT_TRUE(VMSetFileTimes(Dir.Path() + u"/"_s, std::nan(""), when));  // folders too
    // The root folder and missing items give false; other folders are accepted, with a trailing
    // "/" too.
    EXPECT_FALSE(VMSetFileTimes(Dir.File(u"gone.txt"_s), when, when));
    EXPECT_FALSE(VMGetFileTimes(Dir.File(u"gone.txt"_s), created, modified));
    EXPECT_FALSE(VMGetFileTimes(u"/"_s, created, modified));
}

TEST_F(FileTest, CopyFileDateGivesTheDestinationTheSourceDate)
{
    const TZoneJapan zone;
    const QString source = Dir.Write(u"a.txt"_s, "x");
    const QString dest = Dir.Write(u"b.txt"_s, "y");
    VMSetModified(source, 1700000003, 100);
    TDateTime date = -1;
    ASSERT_TRUE(VMCopyFileDate(source, dest, date));
    // The same cut as in a copy with the date flag: 1700000003 becomes 1700000002.
    EXPECT_EQ(modifiedOf(dest).tv_sec, 1700000002);
    EXPECT_FALSE(std::isnan(date));

    date = -1;
    // A file given as its own source needs no work: the answer is true, and date is not filled in.
    EXPECT_TRUE(VMCopyFileDate(source, source, date));
    EXPECT_EQ(date, -1);
    EXPECT_FALSE(VMCopyFileDate(Dir.File(u"gone.txt"_s), dest));
}

TEST_F(FileTest, SizesAndNewerFiles)
{
    const QString a = Dir.Write(u"a.bin"_s, QByteArray(1234, 'x'));
    const QString b = Dir.Write(u"b.bin"_s, "xy");
    Dir.Write(u"sub/c.bin"_s, "xyz");
    // A pattern gives the size of the file it matches and a folder gives 0. No match and an empty
    // path give -1, so 0 does not mean missing.
    EXPECT_EQ(VMGetFileSize(a), 1234);
    EXPECT_EQ(VMGetFileSize(Dir.File(u"b.*"_s)), 2);
    EXPECT_EQ(VMGetFileSize(Dir.File(u"sub"_s)), 0);
    EXPECT_EQ(VMGetFileSize(Dir.File(u"*.png"_s)), -1);
    EXPECT_EQ(VMGetFileSize(u""_s), -1);

    // The times differ by a single nanosecond, so a comparison in whole seconds would call the
    // files equally old.
    VMSetModified(a, 1700000000, 2);
    VMSetModified(b, 1700000000, 1);
    EXPECT_TRUE(VMIsNewerFile(a, b));
    EXPECT_FALSE(VMIsNewerFile(b, a));
    // Equal times are not newer, and a missing file on the other side gives false as well.
    EXPECT_FALSE(VMIsNewerFile(a, a));
    EXPECT_FALSE(VMIsNewerFile(a, Dir.File(u"gone.bin"_s)));
}

// --- Attributes ----------------------------------------------------------------------------

TEST_F(FileTest, ClearReadOnlyAnswersWhetherItChangedSomething)
{
    const QString file = Dir.Write(u"a.txt"_s, "x");
    setReadOnly(file);
    EXPECT_TRUE(VMClearReadOnly(file));
    EXPECT_TRUE(isWritableByOwner(file));
    // The second call finds the file writable already. False therefore means "nothing changed",
    // which covers a missing file too, and is no sign of an error.
    EXPECT_FALSE(VMClearReadOnly(file));
    EXPECT_FALSE(VMClearReadOnly(Dir.File(u"gone.txt"_s)));

    const QString folder = Dir.File(u"sub"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    EXPECT_TRUE(VMClearReadOnly(folder));
    EXPECT_TRUE(isWritableByOwner(folder));
}

TEST_F(FileTest, SetHiddenNeedsAnItemWithoutTheMarkAndAFileSystemWithTheBit)
{
    const QString dotted = Dir.Write(u".cache"_s, "x");
    const QString plain = Dir.Write(u"plain.txt"_s, "x");
    EXPECT_FALSE(VMSetHidden(Dir.File(u"gone.txt"_s)));
    EXPECT_FALSE(VMSetHidden(dotted));  // hidden already by its name
    // FAT has a hidden bit, so there the call below could succeed and the check would not hold.
    if (QStorageInfo(Dir.Path()).fileSystemType().startsWith(QByteArrayLiteral("vfat")))
        GTEST_SKIP() << "the temporary folder is on FAT";
    // Without such a bit the call fails at once. It does not rename the file to put a dot in
    // front.
    EXPECT_FALSE(VMSetHidden(plain));
    EXPECT_TRUE(Pauses.empty());
}

}  // namespace

// --- Reading only regular files ---------------------------------------------------------------

// Every reader of a customer's file, given a FIFO without a writer, a socket, a link to
// /dev/zero or a dangling link, answers at once; a link to a photo is read as the photo.
TEST(FileRegularOnly, EveryReaderRefusesWhatIsNoRegularFile)
{
    VMTestDir dir;
    const QString photo = dir.Write(u"photo.jpg"_s, "123456789");
    const QString fifo = dir.File(u"fifo.jpg"_s);
    const QString socket = dir.File(u"sock.jpg"_s);
    const QString zero = dir.File(u"zero.jpg"_s);
    const QString dangling = dir.File(u"dangling.jpg"_s);
    const QString linked = dir.File(u"linked.jpg"_s);
    ASSERT_TRUE(VMMakeSpecialEntries(fifo, socket, zero));
    // These targets are relative, so they are looked up in the folder of the link and not in the
    // current one.
    ASSERT_EQ(::symlink("missing.jpg", QFile::encodeName(dangling).constData()), 0);
    ASSERT_EQ(::symlink("photo.jpg", QFile::encodeName(linked).constData()), 0);

    struct Reader
    {
        const char* Name;
        std::function<bool(const QString&)> Read;  // true: the entry was read
    };
    // Some readers report failure by an exception and others by false; this turns both into false,
    // so the loop needs one check.
    const auto throwsOrFalse = [](const std::function<bool()>& ARead) {
        try {
            return ARead();
        } catch (const std::exception&) {
            return false;
        }
    };
    const Reader readers[] = {
        {"open", [](const QString& A) {
             // A cap of -1 means no size limit.
             const int fd = VMOpenRegularFile(A, -1);
             if (fd >= 0) ::close(fd);
             return fd >= 0;
         }},
        {"open as a stream", [](const QString& A) {
             QFile file;
             return VMOpenRegularFile(file, A, QIODevice::ReadOnly, -1) && file.readAll() == "123456789";
         }},
        {"whole read", [](const QString& A) { return VMReadRegularFile(A, -1) == "123456789"; }},
        {"type check", [](const QString& A) { return VMIsRegularFile(A); }},
        {"CRC", [&](const QString& A) {
             return throwsOrFalse([&] {
                 QString crc;
                 // CBF43926 is the well-known CRC-32 check value for the text "123456789", so a
                 // true answer proves that the photo's bytes were read.
                 return VMGetCRC32FromFile(A, crc) && crc == u"CBF43926"_s;
             });
         }},
        {"MD5", [&](const QString& A) { return throwsOrFalse([&] { return !VMGetMD5FromFile(A, false).isEmpty(); }); }},
        {"MD5 in memory",
         [&](const QString& A) { return throwsOrFalse([&] { return !VMGetMD5FromFile(A, true).isEmpty(); }); }},
        {"SHA-1", [&](const QString& A) { return throwsOrFalse([&] { return !VMGetSHA1FromFile(A).isEmpty(); }); }},
        {"copy with CRC", [&](const QString& A) {
             const QString copy = dir.File(u"copy.bin"_s);
             // A copy from an earlier entry would otherwise be left to read back.
             QFile::remove(copy);
             const bool copied = VMCopyFile(A, copy, true, false, true);
             return copied && VMReadFile(copy) == "123456789";
         }},
        {"decipher", [](const QString& A) {
             // Read when it gets as far as deciphering, whatever that gives.
             try {
                 QBuffer plain;
                 plain.open(QIODevice::ReadWrite);
                 VMDecryptFile(A, plain, u"key"_s);
                 return true;
             } catch (const std::exception& e) {
                 // The photo is no enciphered file, so an error is expected even when it was read.
                 // Only the message about opening counts as a refusal.
                 return !QString::fromUtf8(e.what()).startsWith(u"Cannot open file"_s);
             }
         }},
    };
    const QString refused[] = {fifo, socket, zero, dangling};
    // The retry loops' pauses: none for what cannot become a file by waiting.
    std::atomic<int> pauses = 0;
    const TVMSleeper previous = VMSetRetrySleeper([&](int) { ++pauses; });
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.Name);
        bool read = false;
        // The readable link goes first: a reader that refused everything would pass the checks
        // below without doing its work.
        ASSERT_TRUE(VMEndsWithin(20, [&] { read = reader.Read(linked); })) << "the link to a photo";
        EXPECT_TRUE(read) << "the link to a photo";
        for (const QString& entry : refused) {
            SCOPED_TRACE(entry.toStdString());
            pauses = 0;
            // Starts as true, so a reader that does not come back in time fails the check for
            // false as well.
            bool answer = true;
            // Opening a FIFO for reading waits until a writer comes, so the time is limited and
            // the FIFO is released if the reader hangs.
            EXPECT_TRUE(VMEndsWithin(20, [&] { answer = reader.Read(entry); }, [&] { VMReleaseFifo(fifo); }));
            EXPECT_FALSE(answer);
            EXPECT_EQ(pauses, 0) << "no retries for what cannot become a file";
        }
    }
    // The replacement refers to a local variable and must go before the test returns.
    VMSetRetrySleeper(previous);
}

// The reasons, and the size cap, as a caller reports them.
TEST(FileRegularOnly, ErrorsSayWhyAndTheSizeCapHolds)
{
    VMTestDir dir;
    const QString photo = dir.Write(u"photo.jpg"_s, "123456789");
    const QString fifo = dir.File(u"fifo.jpg"_s);
    ASSERT_TRUE(VMMakeSpecialEntries(fifo, QString(), dir.File(u"zero.jpg"_s)));

    struct Case
    {
        QString Path;
        qint64 Cap;
        int Errno;
        QString Reason;
    };
    // The photo has 9 bytes, one above the cap of 8, so it is refused as too large and the message
    // gives both numbers.
    const Case cases[] = {
        {fifo, -1, EINVAL, u"Not a regular file (a FIFO, socket or device)"_s},
        {dir.File(u"zero.jpg"_s), -1, EINVAL, u"Not a regular file (a FIFO, socket or device)"_s},
        {dir.File(u"missing.jpg"_s), -1, ENOENT, systemText(ENOENT)},
        {photo, 8, EFBIG, u"Larger than the 8 bytes allowed (9 bytes)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        QString error;
        // Cleared first, so a value left by an earlier call cannot pass for the one expected.
        errno = 0;
        EXPECT_EQ(VMOpenRegularFile(c.Path, c.Cap, nullptr, &error), -1);
        EXPECT_EQ(errno, c.Errno);
        EXPECT_EQ(error, u"Cannot open file \"%1\". "_s.arg(c.Path) + c.Reason);
        error.clear();
        EXPECT_TRUE(VMReadRegularFile(c.Path, c.Cap, &error).isEmpty());
        // Compares the reason alone, since the text in front of it is not fixed here for the
        // reading function.
        EXPECT_TRUE(error.contains(c.Reason)) << error.toStdString();
    }
    qint64 size = 0;
    // The cap is inclusive: 9 bytes pass under a cap of 9.
    const int fd = VMOpenRegularFile(photo, 9, &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, 9);
    // O_NONBLOCK keeps an open from waiting at a FIFO, but on the descriptor handed out it would
    // change how later reads behave.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads wait as usual";
    // Close-on-exec keeps the descriptor from passing to programs started later.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    QString error;
    // An empty result alone does not tell an empty file from a failed read, so the empty file gets
    // an error text of its own.
    EXPECT_TRUE(VMReadRegularFile(dir.Write(u"empty.jpg"_s, ""), -1, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(u"Empty file"_s));
}
