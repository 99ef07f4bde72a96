/*
 * Exercises the archive class TVMZip from end to end on real files in a test folder, and the
 * lower-level TZipWriter and TZipReader where a test needs their options or raw entry fields. The
 * usual path is to write a source tree, call NewZip, AddFiles and SaveZip, then OpenZip and
 * ExtractFiles, and compare the two trees as maps from path to content. Further groups cover split
 * volumes, exchange with the Info-ZIP tools, progress and cancelling, overwriting, and damaged or
 * forbidden entries. Failures are judged by the returned bool, the captured log and the files left
 * on disk.
 */
#include "VMAnsi.h"
#include "VMFiles.h"
#include "VMLogCapture.h"
#include "VMRawZip.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"
#include "VMZipFormat.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace Qt::StringLiterals;
using namespace VMZipFormat;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Whole 32-bit words are filled first and the rest byte by byte, so any size works: 1 MiB + 17
// bytes makes 262148 words and one single byte. The fixed seed makes the content repeatable, and
// deflate cannot shrink it.
QByteArray randomBytes(qint64 ASize, quint32 ASeed)
{
    QByteArray data(ASize, Qt::Uninitialized);
    std::mt19937 generator(ASeed);
    auto* words = reinterpret_cast<quint32*>(data.data());
    for (qint64 i = 0; i < ASize / 4; ++i) words[i] = generator();
    for (qint64 i = ASize / 4 * 4; i < ASize; ++i) data[i] = char(generator());
    return data;
}

// Repeats one line, each time followed by the current length modulo 97, so the text shrinks well
// without being a plain repetition. The first line ends in 0 and makes 47 bytes, so the second
// ends in 47. The last line is cut to give exactly ASize bytes.
QByteArray compressibleBytes(qint64 ASize)
{
    QByteArray line = "Ordavine print order line, compressible text. ";
    QByteArray data;
    while (data.size() < ASize) data += line + QByteArray::number(data.size() % 97);
    return data.left(ASize);
}

// Every file below AFolder as "relative/path" -> content.
QMap<QString, QByteArray> treeOf(const QString& AFolder)
{
    QMap<QString, QByteArray> result;
    // Hidden files are listed too, so a temporary file left behind by an extraction would show up
    // as a difference. Empty folders do not appear, because the map holds files.
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result.insert(QDir(AFolder).relativeFilePath(path), VMReadFileOrMark(path));
    }
    return result;
}

// An archive that does not open is reported as a failure without ending the test, and the caller
// goes on with an empty list.
QList<TZipEntry> entriesOf(const QString& AArchive)
{
    TZipReader reader;
    QString error;
    if (!reader.OpenFile(AArchive, error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    return reader.Entries();
}

QStringList namesOf(const QString& AArchive)
{
    QStringList names;
    for (const TZipEntry& entry : entriesOf(AArchive)) names.append(entry.Name);
    // The order in the archive is not tested, so expected lists are written in sorted order. The
    // comparison is by character code: "Sub/y.jpg" comes before "x.jpg" because capitals sort
    // before small letters.
    names.sort();
    return names;
}

bool hasTool(const QString& AName)
{
    return !QStandardPaths::findExecutable(AName).isEmpty();
}

// Runs a tool with arguments (no shell); its exit code, or -1 when it did not run.
int run(const QString& AProgram, const QStringList& AArguments, const QString& AFolder, QString* AOutput = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(AFolder);
    // Error output is merged into the normal output, so a failed check can print all that the tool
    // said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    // Also false when the program could not be started. The limit of two minutes keeps a hanging
    // tool from blocking the whole run; AOutput is left untouched in this case.
    if (!process.waitForFinished(120000)) return -1;
    if (AOutput) *AOutput = QString::fromLocal8Bit(process.readAll());
    // The exit code means nothing after a crash, so a crash counts as -1 and cannot be taken for
    // success.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class VMZipTest : public ::testing::Test
{
protected:
    // The folder "src" with x.jpg and Sub/y.jpg (random, so nothing compresses).
    QString MakeTree()
    {
        Dir.Write(u"src/x.jpg"_s, randomBytes(70000, 1));
        Dir.Write(u"src/Sub/y.jpg"_s, randomBytes(3000, 2));
        return Dir.File(u"src"_s);
    }

    // Makes an archive in one go with an object of its own, so no state carries over to the
    // reading side. The chain stops at the first step that fails, and the object is destroyed
    // before the caller looks at the files.
    bool Zip(const QString& AArchive, const QString& ASource, const QString& ABase, const QString& APassword,
             qint64 AVolumeSize = 0, TzpCompressionLevel ALevel = TzpCompressionLevel::clNormal)
    {
        TVMZip zip;
        return zip.NewZip(AArchive, APassword, AVolumeSize, ALevel)
               && zip.AddFiles(ASource, ABase, u"*"_s, faAnyFile, QString()) && zip.SaveZip();
    }

    // Opens and extracts with a new object, so everything it knows about the archive comes from
    // the files and the password given here.
    bool Unzip(const QString& AArchive, const QString& APassword, const QString& ATarget)
    {
        TVMZip zip;
        return zip.OpenZip(AArchive, APassword, 0) && zip.ExtractFiles(ATarget, u"*"_s);
    }

    VMTestDir Dir;
};

// --- Writing and reading back -------------------------------------------------------------------

TEST_F(VMZipTest, RoundTripsEveryLevelWithAndWithoutPassword)
{
    Dir.Write(u"src/text.txt"_s, compressibleBytes(300000));
    Dir.Write(u"src/photo.jpg"_s, randomBytes(200000, 3));
    // An empty file has no data to compress, yet it must keep its entry, carry the method of its
    // level and come back as an empty file.
    Dir.Write(u"src/empty.dat"_s, QByteArray());
    Dir.Write(u"src/Deep/Er/note.txt"_s, "deep");
    const QMap<QString, QByteArray> expected = treeOf(Dir.File(u"src"_s));

    struct TCase
    {
        TzpCompressionLevel Level;
        quint16 Method;
        QString Password;
        bool Encrypted;
    };
    const TCase cases[] = {
        {TzpCompressionLevel::clStore, 0, QString(), false},
        {TzpCompressionLevel::clFastest, 8, u"key"_s, true},
        {TzpCompressionLevel::clNormal, 8, u"  key  "_s, true},
        {TzpCompressionLevel::clMaximum, 8, u"   "_s, false},  // blank: no encryption
        {TzpCompressionLevel::clNormal, 8, u"パスワード"_s, true},
    };
    // Set by the clStore case, which therefore has to stay first in the table: the later cases are
    // compared with it. The 200000 random bytes do not shrink, so a saving of 250000 must come
    // from the text, whose 300000 bytes have to end up below about 50000.
    qint64 storedSize = 0;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(n);
        const QString archive = Dir.File(u"a%1.zip"_s.arg(n));
        ASSERT_TRUE(Zip(archive, Dir.File(u"src"_s), QString(), c.Password, 0, c.Level));
        const QList<TZipEntry> entries = entriesOf(archive);
        ASSERT_EQ(entries.size(), 4);
        for (const TZipEntry& entry : entries) {
            // In the ZIP format 0 means stored and 8 means deflated. The level decides for the
            // whole archive, so the photo is marked as deflated too although it gains nothing.
            EXPECT_EQ(entry.Method, c.Method);
            EXPECT_EQ(entry.IsEncrypted(), c.Encrypted);
            // Bit 11 marks names as UTF-8. The names are written in CP932, so the bit must stay
            // clear or readers would decode them wrongly.
            EXPECT_EQ(entry.Flags & 0x800, 0);
        }
        const qint64 size = QFileInfo(archive).size();
        if (c.Level == TzpCompressionLevel::clStore)
            storedSize = size;
        else
            EXPECT_LT(size, storedSize - 250000);  // the text shrank
        // None of these folders exists yet; extraction has to create the whole path.
        const QString target = Dir.File(u"out%1/not/yet"_s.arg(n));
        ASSERT_TRUE(Unzip(archive, c.Password, target));
        EXPECT_EQ(treeOf(target), expected);
        ++n;
    }
}

TEST_F(VMZipTest, EntryNamesFollowTheBaseFolder)
{
    const QString source = MakeTree();
    struct TCase
    {
        QString Base;
        QStringList Names;
    };
    // The source folder's own name does not enter the entry names; the base takes its place, and
    // an empty base puts the files at the root. A backslash in the base is stored as "/", as the
    // last two rows show by expecting the same names.
    const TCase cases[] = {
        {u"B"_s, {u"B/Sub/y.jpg"_s, u"B/x.jpg"_s}},
        {QString(), {u"Sub/y.jpg"_s, u"x.jpg"_s}},
        {u"B/C"_s, {u"B/C/Sub/y.jpg"_s, u"B/C/x.jpg"_s}},
        {u"B\\C"_s, {u"B/C/Sub/y.jpg"_s, u"B/C/x.jpg"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Base.toStdString());
        const QString archive = Dir.File(u"names.zip"_s);
        ASSERT_TRUE(Zip(archive, source, c.Base, QString()));
        EXPECT_EQ(namesOf(archive), c.Names);
    }

    // A single file goes below the base by its name alone.
    TVMZip zip;
    ASSERT_TRUE(zip.NewZip(Dir.File(u"one.zip"_s), QString(), 0, TzpCompressionLevel::clNormal));
    ASSERT_TRUE(zip.AddFiles(source + u"/Sub/y.jpg"_s, u"B"_s, u"*"_s, faAnyFile, QString()));
    ASSERT_TRUE(zip.SaveZip());
    zip.CloseZip();
    // The file lies in Sub, but no "Sub/" may appear: the folder part is kept just for files found
    // below an added folder.
    EXPECT_EQ(namesOf(Dir.File(u"one.zip"_s)), QStringList{u"B/y.jpg"_s});
}

TEST_F(VMZipTest, NamesAreStoredInCp932AndBothSeparatorsExtract)
{
    const QString name = u"写真ソ表.jpg"_s;  // "ソ" and "表" end in the byte 0x5C in CP932
    Dir.Write(u"src/フォルダ/"_s + name, "photo");
    const QString archive = Dir.File(u"jp.zip"_s);
    ASSERT_TRUE(Zip(archive, Dir.File(u"src"_s), u"注文"_s, QString()));
    // Looks for the encoded name in the raw bytes of the archive, so an error that writing and
    // reading share, and that would cancel out in a round trip, is still seen. The byte 0x5C is
    // also the backslash, so code that splits names byte by byte would cut this one apart.
    EXPECT_TRUE(VMReadFileOrMark(archive).contains(VMAnsiEncode(u"注文/フォルダ/"_s + name)));
    EXPECT_EQ(namesOf(archive), QStringList{u"注文/フォルダ/"_s + name});
    ASSERT_TRUE(Unzip(archive, QString(), Dir.File(u"out"_s)));
    EXPECT_EQ(VMReadFileOrMark(Dir.File(u"out/注文/フォルダ/"_s + name)), "photo");

    // Archives from other tools use "/", some older ones "\".
    int n = 0;
    for (const QByteArray& stored : {QByteArray("a/b/c.txt"), QByteArray("a\\b\\c.txt")}) {
        SCOPED_TRACE(stored.toStdString());
        const QString other = Dir.File(u"other%1.zip"_s.arg(n));
        const QString target = Dir.File(u"out_other%1"_s.arg(n++));
        // VMRawZip builds the archive from the given bytes, which lets a name with backslashes
        // through unchanged. Both forms must end up as the same folders on disk.
        Dir.Write(QFileInfo(other).fileName(), VMRawZip({{stored, "other"}}));
        ASSERT_TRUE(Unzip(other, QString(), target));
        EXPECT_EQ(VMReadFileOrMark(target + u"/a/b/c.txt"_s), "other");
    }
}

TEST_F(VMZipTest, AddFilesLeavesOutExcludedAndHiddenFiles)
{
    Dir.Write(u"src/keep.jpg"_s, "k");
    Dir.Write(u"src/skip.tmp"_s, "s");
    Dir.Write(u"src/.hidden"_s, "h");
    TVMZip zip;
    const QString archive = Dir.File(u"ex.zip"_s);
    ASSERT_TRUE(zip.NewZip(archive, QString(), 0, TzpCompressionLevel::clNormal));
    // The scan of the folder must pass over .hidden even with faAnyFile, and the last argument
    // takes out the .tmp file.
    ASSERT_TRUE(zip.AddFiles(Dir.File(u"src"_s), QString(), u"*"_s, faAnyFile, u"*.tmp"_s));
    // Naming the hidden file directly, with faHidden taken out of the attributes, still returns
    // true but must add nothing.
    ASSERT_TRUE(zip.AddFiles(Dir.File(u"src/.hidden"_s), QString(), u"*"_s, faAnyFile & ~faHidden, QString()));
    ASSERT_TRUE(zip.SaveZip());
    zip.CloseZip();
    EXPECT_EQ(namesOf(archive), QStringList{u"keep.jpg"_s});
}

TEST_F(VMZipTest, AddStreamAndOpenFromStream)
{
    QBuffer content;
    content.setData("from a stream");
    ASSERT_TRUE(content.open(QIODevice::ReadOnly));
    content.seek(5);  // read from the start whatever the position
    TVMZip zip;
    ASSERT_TRUE(zip.NewZip(Dir.File(u"s.zip"_s), u"key"_s, 0, TzpCompressionLevel::clNormal));
    // A null stream is refused without spoiling the archive: the next call on the same object
    // still has to succeed.
    EXPECT_FALSE(zip.AddStream(nullptr, u"n.txt"_s, QString()));
    ASSERT_TRUE(zip.AddStream(&content, u"n.txt"_s, u"Base"_s));
    ASSERT_TRUE(zip.SaveZip());
    zip.CloseZip();

    QFile file(Dir.File(u"s.zip"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QBuffer archive;
    // The whole archive is held in memory, so reading cannot fall back on the file or its path.
    archive.setData(file.readAll());
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    TVMZip reader;
    // The cast picks the stream overload; a bare nullptr does not say which one is meant.
    EXPECT_FALSE(reader.OpenZip(static_cast<QIODevice*>(nullptr), u"key"_s));
    ASSERT_TRUE(reader.OpenZip(&archive, u"key"_s));
    EXPECT_EQ(reader.ZipSize(), archive.size());
    ASSERT_TRUE(reader.ExtractFiles(Dir.File(u"out"_s), u"*"_s));
    EXPECT_EQ(VMReadFileOrMark(Dir.File(u"out/Base/n.txt"_s)), "from a stream");
}

// --- Split volumes ------------------------------------------------------------------------------

TEST_F(VMZipTest, TwelveMiBInFiveMiBVolumes)
{
    // One large file (compressed while written) and three smaller ones (compressed ahead).
    const QList<QList<qint64>> layouts = {{12 * MiB}, {4 * MiB, 4 * MiB, 4 * MiB}};
    int n = 0;
    for (const QList<qint64>& layout : layouts) {
        SCOPED_TRACE(n);
        const QString source = Dir.File(u"src%1"_s.arg(n));
        for (int i = 0; i < layout.size(); ++i) Dir.Write(u"src%1/f%2.jpg"_s.arg(n).arg(i), randomBytes(layout[i], 10 + i));
        const QString archive = Dir.File(u"vol%1/order.zip"_s.arg(n));
        QDir().mkpath(QFileInfo(archive).path());
        VMLogCapture log;
        TVMZip zip;
        ASSERT_TRUE(zip.NewZip(archive, u"key"_s, 5 * MiB, TzpCompressionLevel::clNormal));
        ASSERT_TRUE(zip.AddFiles(source, u"B"_s, u"*"_s, faAnyFile, QString()));
        ASSERT_TRUE(zip.SaveZip());
        zip.CloseZip();
        const QStringList volumes = {archive + u".001"_s, archive + u".002"_s, archive + u".003"_s};
        EXPECT_EQ(zip.SavedFiles(), volumes);
        // A split set uses numbered names alone: neither the plain name nor an empty fourth volume
        // may be left.
        EXPECT_FALSE(QFileInfo::exists(archive));
        EXPECT_FALSE(QFileInfo::exists(archive + u".004"_s));
        // All volumes but the last must be filled to the byte, even where the limit falls inside
        // an entry.
        EXPECT_EQ(QFileInfo(volumes[0]).size(), 5 * MiB);
        EXPECT_EQ(QFileInfo(volumes[1]).size(), 5 * MiB);
        EXPECT_GT(QFileInfo(volumes[2]).size(), 0);
        EXPECT_LE(QFileInfo(volumes[2]).size(), 5 * MiB);
        // The signature that opens a split ZIP set. It stands in front of the first entry, so
        // entry offsets in the first volume count these four bytes.
        EXPECT_EQ(VMReadFileOrMark(volumes[0]).left(4), QByteArray("PK\x07\x08", 4));
        // The number in the message counts from 0 while the file suffix counts from 1, so the
        // request for ".002" is logged as No 1.
        EXPECT_TRUE(log.Messages().contains(u"OnRequestBlankVolume:No -> 1 Name -> %1"_s.arg(volumes[1])));
        EXPECT_TRUE(log.Messages().contains(u"OnRequestBlankVolume:No -> 2 Name -> %1"_s.arg(volumes[2])));

        const QString target = Dir.File(u"out%1"_s.arg(n));
        ASSERT_TRUE(Unzip(volumes[0], u"key"_s, target));
        EXPECT_EQ(treeOf(target + u"/B"_s), treeOf(source));
        ++n;
    }
}

TEST_F(VMZipTest, SplitSetIsReadUpToItsLastVolumeAndNeedsAllOfThem)
{
    Dir.Write(u"src/a.jpg"_s, randomBytes(300000, 5));
    const QString archive = Dir.File(u"set.zip"_s);
    ASSERT_TRUE(Zip(archive, Dir.File(u"src"_s), QString(), QString(), 100000));
    // 300000 random bytes fill three volumes of 100000, and the headers and directory push the end
    // of the archive into a fourth.
    ASSERT_TRUE(QFileInfo::exists(archive + u".004"_s));
    ASSERT_FALSE(QFileInfo::exists(archive + u".005"_s));

    // A volume left over from an older, longer set does not disturb reading.
    Dir.Write(u"set.zip.005"_s, randomBytes(1000, 6));
    // The stray .005 holds random bytes. A reader that took the highest number for the last volume
    // would search it for the end record and fail.
    TVMZip zip;
    zip.SetTempDir(Dir.File(u"tmp"_s));
    EXPECT_TRUE(zip.TestZip(archive + u".001"_s, QString()));

    // A missing volume fails with a log line.
    QFile::rename(archive + u".002"_s, Dir.File(u"away"_s));
    VMLogCapture log;
    // The first and last volumes are still there; the gap in the middle alone must make opening
    // fail. Unlike a path that does not exist at all, this is logged.
    EXPECT_FALSE(zip.OpenZip(archive + u".001"_s, QString(), 0));
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"OpenZip(A) except:"_s));
}

TEST_F(VMZipTest, TooSmallVolumeSizeIsRefused)
{
    TVMZip zip;
    VMLogCapture log;
    // The refusal must come before a volume is created, which the next check confirms. Sizes of
    // 65536 and 100000 are accepted elsewhere in these tests.
    EXPECT_FALSE(zip.NewZip(Dir.File(u"tiny.zip"_s), QString(), 1000, TzpCompressionLevel::clNormal));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"tiny.zip.001"_s)));
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"NewZip except:"_s));
}

// --- Info-ZIP ----------------------------------------------------------------------------------

class VMZipInfoZipTest : public VMZipTest
{
protected:
    // Needs both tools. FAIL and GTEST_SKIP in SetUp keep the test body from running, so the tests
    // below can call the tools without asking again.
    void SetUp() override
    {
        if (!hasTool(u"zip"_s) || !hasTool(u"unzip"_s)) {
            // CI installs them: there a missing tool is a failure, not a skip.
            if (qEnvironmentVariable("CI") == u"true"_s) FAIL() << "zip and unzip (Info-ZIP) are not installed";
            GTEST_SKIP() << "zip and unzip (Info-ZIP) are not installed";
        }
    }

    // Renames "<archive>.001" ... to "<name>.z01" ... with the last one "<name>.zip".
    QString RenameToZipConvention(const QStringList& AVolumes, const QString& AName)
    {
        // Info-ZIP looks for the directory in the ".zip" file, so the last volume must get that
        // name. Six volumes become .z01 to .z05 and .zip; a single one becomes just .zip.
        for (int i = 0; i < AVolumes.size(); ++i) {
            const QString to = i + 1 == AVolumes.size() ? Dir.File(AName + u".zip"_s)
                                                        : Dir.File(AName + u".z%1"_s.arg(i + 1, 2, 10, QChar(u'0')));
            EXPECT_TRUE(QFile::rename(AVolumes[i], to));
        }
        return Dir.File(AName + u".zip"_s);
    }
};

// Zip 3.0 joins (-s 0) lose data of an entry spanning three or more splits when the split
// size is a multiple of 16 KiB, also for sets it made itself (-s 5m): the volume size here
// avoids that.
TEST_F(VMZipInfoZipTest, RenamedVolumeSetIsJoinedAndTestedByInfoZip)
{
    Dir.Write(u"src/big.jpg"_s, randomBytes(9 * MiB, 20));
    Dir.Write(u"src/a.jpg"_s, randomBytes(1 * MiB + 17, 21));
    Dir.Write(u"src/Sub/b.txt"_s, compressibleBytes(2 * MiB));
    for (const bool oneVolume : {false, true}) {
        SCOPED_TRACE(oneVolume);
        TVMZip zip;
        const QString archive = Dir.File(u"order.zip"_s);
        ASSERT_TRUE(zip.NewZip(archive, u"key"_s, oneVolume ? 64 * MiB : 2000000, TzpCompressionLevel::clNormal));
        ASSERT_TRUE(zip.AddFiles(Dir.File(u"src"_s), u"B"_s, u"*"_s, faAnyFile, QString()));
        ASSERT_TRUE(zip.SaveZip());
        zip.CloseZip();
        // The two photos make 10485777 bytes that do not shrink, and the text adds little.
        // 10485777 / 2000000 = 5.2, so six volumes; 64 MiB holds it all in one.
        ASSERT_EQ(zip.SavedFiles().size(), oneVolume ? 1 : 6);
        const QString last = RenameToZipConvention(zip.SavedFiles(), u"in"_s);
        QString output;
        const QString joined = Dir.File(u"joined.zip"_s);
        // The second round writes to the same name, so the result of the first must not be there
        // to be mistaken for it.
        QFile::remove(joined);
        ASSERT_EQ(run(u"zip"_s, {u"-s"_s, u"0"_s, last, u"--out"_s, joined}, Dir.Path(), &output), 0)
            << output.toStdString();
        EXPECT_EQ(run(u"unzip"_s, {u"-t"_s, u"-P"_s, u"key"_s, joined}, Dir.Path(), &output), 0) << output.toStdString();
        // Shows that the entries really are encrypted: without this check an archive that ignored
        // the password would pass the one above.
        EXPECT_NE(run(u"unzip"_s, {u"-t"_s, u"-P"_s, u"wrong"_s, joined}, Dir.Path(), &output), 0);
        // QFile::rename does not replace an existing file, so leftovers of the first round would
        // make the renaming in the second fail.
        for (const QString& file : QDir(Dir.Path()).entryList({u"in.*"_s}, QDir::Files)) QFile::remove(Dir.File(file));
    }
}

TEST_F(VMZipInfoZipTest, ArchiveMadeByInfoZipWithPasswordIsRead)
{
    Dir.Write(u"src/a.jpg"_s, randomBytes(500000, 30));
    Dir.Write(u"src/Sub/b.txt"_s, compressibleBytes(100000));
    Dir.Write(u"src/empty.txt"_s, QByteArray());
    struct TCase
    {
        QString Name;
        QStringList Options;
    };
    const TCase cases[] = {
        {u"plain.zip"_s, {}},
        {u"store.zip"_s, {u"-0"_s}},
        {u"zip64.zip"_s, {u"-fz"_s}},  // ZIP64 records
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        QString output;
        // The tool runs in the test folder and is given "src" as a relative path, so the entry
        // names begin with "src/". That is why the trees are compared below that folder of the
        // target.
        ASSERT_EQ(run(u"zip"_s, QStringList{u"-q"_s, u"-r"_s, u"-P"_s, u"key"_s} + c.Options + QStringList{c.Name, u"src"_s},
                      Dir.Path(), &output),
                  0)
            << output.toStdString();
        TVMZip zip;
        zip.SetTempDir(Dir.File(u"tmp"_s));
        EXPECT_TRUE(zip.TestZip(Dir.File(c.Name), u"key"_s));
        EXPECT_FALSE(zip.TestZip(Dir.File(c.Name), u"wrong"_s));
        const QString target = Dir.File(u"out_"_s + c.Name);
        ASSERT_TRUE(Unzip(Dir.File(c.Name), u"key"_s, target));
        EXPECT_EQ(treeOf(target + u"/src"_s), treeOf(Dir.File(u"src"_s)));
    }
}

TEST_F(VMZipInfoZipTest, Zip64RecordsOfOurWriterAreReadByInfoZip)
{
    Dir.Write(u"src/a.jpg"_s, randomBytes(300000, 40));
    Dir.Write(u"src/big.bin"_s, compressibleBytes(400000));
    for (const qint64 volumeSize : {qint64(0), qint64(100000)}) {
        SCOPED_TRACE(volumeSize);
        TZipWriter writer;
        TZipWriterOptions options;
        options.Path = Dir.File(u"z64.zip"_s);
        options.VolumeSize = volumeSize;
        options.Password = "key";
        // Writes the ZIP64 records although the sizes here are far below 4 GiB, so the test does
        // not need a huge archive.
        options.ForceZip64 = true;
        // The limit lies between the two files: a.jpg with 300000 bytes stays below it and big.bin
        // with 400000 goes above, so one archive covers both ways of writing an entry.
        options.StreamThreshold = 350000;  // big.bin goes through the data-descriptor path
        QString error;
        ASSERT_TRUE(writer.Open(options, error)) << error.toStdString();
        QList<TZipWriteItem> items;
        for (const QString& name : {u"a.jpg"_s, u"big.bin"_s})
            items.append({name.toLatin1(), Dir.File(u"src/"_s + name), QByteArray(), name});
        ASSERT_TRUE(writer.Write(items, {}));
        // Our own reader takes the volumes under the names the writer gave them, so this has to
        // come before the renaming below.
        ASSERT_TRUE(Unzip(writer.Files().constFirst(), u"key"_s, Dir.File(u"out"_s)));
        EXPECT_EQ(treeOf(Dir.File(u"out"_s)), treeOf(Dir.File(u"src"_s)));

        QString archive = writer.Files().constFirst();
        // The unzip tool does not read split sets, so the volumes are joined by zip first. A
        // single file is tested directly.
        if (volumeSize > 0) {
            archive = RenameToZipConvention(writer.Files(), u"in64"_s);
            QString output;
            ASSERT_EQ(run(u"zip"_s, {u"-s"_s, u"0"_s, archive, u"--out"_s, Dir.File(u"j64.zip"_s)}, Dir.Path(), &output), 0)
                << output.toStdString();
            archive = Dir.File(u"j64.zip"_s);
        }
        QString output;
        EXPECT_EQ(run(u"unzip"_s, {u"-t"_s, u"-P"_s, u"key"_s, archive}, Dir.Path(), &output), 0) << output.toStdString();
    }
}

// --- Testing, passwords, folders -----------------------------------------------------------------

TEST_F(VMZipTest, TestZipChecksPasswordAndNeedsTempDir)
{
    const QString archive = Dir.File(u"t.zip"_s);
    ASSERT_TRUE(Zip(archive, MakeTree(), u"B"_s, u"key"_s));
    struct TCase
    {
        QString Password;
        QString TempDir;
        bool Ok;
    };
    // The first row also gives a temporary folder whose parent is missing, which TestZip must
    // create. Blanks around the password are ignored. A missing password fails on an encrypted
    // archive, and so does the right one when no temporary folder is set.
    const TCase cases[] = {
        {u"key"_s, Dir.File(u"tmp/made"_s), true},
        {u" key "_s, Dir.File(u"tmp"_s), true},
        {u"wrong"_s, Dir.File(u"tmp"_s), false},
        {QString(), Dir.File(u"tmp"_s), false},
        {u"key"_s, QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Password.toStdString() + "/" + c.TempDir.toStdString());
        TVMZip zip;
        zip.SetTempDir(c.TempDir);
        EXPECT_EQ(zip.TestZip(archive, c.Password), c.Ok);
    }
    EXPECT_TRUE(QFileInfo(Dir.File(u"tmp/made"_s)).isDir());

    // A wrong password also fails extraction, and writes nothing.
    EXPECT_FALSE(Unzip(archive, u"wrong"_s, Dir.File(u"out"_s)));
    // The check of the password must come before any output: not even an empty or partial file may
    // be found in the target.
    EXPECT_TRUE(treeOf(Dir.File(u"out"_s)).isEmpty());
}

TEST_F(VMZipTest, MissingPathsFailWithoutLogLines)
{
    VMLogCapture log;
    TVMZip zip;
    EXPECT_FALSE(zip.OpenZip(Dir.File(u"none.zip"_s), QString(), 0));
    ASSERT_TRUE(zip.NewZip(Dir.File(u"a.zip"_s), QString(), 0, TzpCompressionLevel::clNormal));
    EXPECT_FALSE(zip.AddFiles(Dir.File(u"nothing"_s), QString(), u"*"_s, faAnyFile, QString()));
    // Checked before the empty folder is added, so it covers the two refused paths: both answer
    // false and leave it to the caller to report.
    EXPECT_TRUE(log.Messages().isEmpty()) << log.Messages().join(u'\n').toStdString();

    // Empty folders add nothing and succeed.
    QDir().mkpath(Dir.File(u"empty"_s));
    EXPECT_TRUE(zip.AddFiles(Dir.File(u"empty"_s), QString(), u"*"_s, faAnyFile, QString()));
}

TEST_F(VMZipTest, CallsOutOfOrderFail)
{
    const QString source = MakeTree();
    TVMZip zip;
    // No archive has been started or opened yet, so adding, saving and extracting must all refuse.
    EXPECT_FALSE(zip.AddFiles(source, QString(), u"*"_s, faAnyFile, QString()));
    EXPECT_FALSE(zip.SaveZip());
    EXPECT_FALSE(zip.ExtractFiles(Dir.File(u"out"_s), u"*"_s));
    ASSERT_TRUE(zip.NewZip(Dir.File(u"a.zip"_s), QString(), 0, TzpCompressionLevel::clNormal));
    ASSERT_TRUE(zip.AddFiles(source, QString(), u"*"_s, faAnyFile, QString()));
    ASSERT_TRUE(zip.SaveZip());
    // A saved archive is finished: it can be neither saved again nor extended, although the object
    // has not been closed.
    EXPECT_FALSE(zip.SaveZip());
    EXPECT_FALSE(zip.AddFiles(source, QString(), u"*"_s, faAnyFile, QString()));
    // The size can still be asked for until CloseZip. x.jpg alone brings 70000 bytes that do not
    // shrink, which gives the lower bound.
    EXPECT_GT(zip.ZipSize(), 70000);
    zip.CloseZip();
    EXPECT_EQ(zip.ZipSize(), 0);

    // An archive started and closed without saving leaves nothing behind.
    ASSERT_TRUE(zip.NewZip(Dir.File(u"b.zip"_s), QString(), 0, TzpCompressionLevel::clNormal));
    // Starting a second archive drops the first, which was not saved. Both b.zip and the first
    // volume of c.zip must then be gone.
    ASSERT_TRUE(zip.NewZip(Dir.File(u"c.zip"_s), QString(), 100000, TzpCompressionLevel::clNormal));
    zip.CloseZip();
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"b.zip"_s)));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"c.zip.001"_s)));
    EXPECT_FALSE(zip.NewZip(Dir.File(u"no/such/folder/d.zip"_s), QString(), 0, TzpCompressionLevel::clNormal));
}

TEST_F(VMZipTest, SourceGoneBeforeSaveFailsAndRemovesTheArchive)
{
    const QString source = MakeTree();
    // Covers a single file and a split set. The 70000 bytes of x.jpg do not fit into one volume of
    // 65536, so a split set can have more than one file to clean up.
    for (const qint64 volumeSize : {qint64(0), qint64(65536)}) {
        SCOPED_TRACE(volumeSize);
        // Written again on each round because the round deletes it.
        Dir.Write(u"src/late.jpg"_s, "late");
        VMLogCapture log;
        TVMZip zip;
        const QString archive = Dir.File(u"gone.zip"_s);
        ASSERT_TRUE(zip.NewZip(archive, QString(), volumeSize, TzpCompressionLevel::clNormal));
        ASSERT_TRUE(zip.AddFiles(source, QString(), u"*"_s, faAnyFile, QString()));
        // AddFiles has already accepted the file. Its content is read later, so SaveZip is the
        // step that has to notice the loss.
        ASSERT_TRUE(QFile::remove(Dir.File(u"src/late.jpg"_s)));
        EXPECT_FALSE(zip.SaveZip());
        EXPECT_TRUE(log.Messages().join(u'\n').contains(u"OnProcessFileFailure:Name -> "_s));
        // The pattern matches the plain name as well as the numbered volumes.
        EXPECT_TRUE(QDir(Dir.Path()).entryList({u"gone.zip*"_s}, QDir::Files).isEmpty());
    }
}

// --- Progress and cancel --------------------------------------------------------------------------

TEST_F(VMZipTest, ProgressReachesTheEndAndCancelStops)
{
    Dir.Write(u"src/a.jpg"_s, randomBytes(3 * MiB, 50));
    Dir.Write(u"src/b.jpg"_s, randomBytes(10 * MiB, 51));
    const QString archive = Dir.File(u"p.zip"_s);

    QList<double> seen;
    QStringList files;
    TVMZip zip;
    zip.SetOnZipProgress([&](TVMZip* ASender, double AProgress, const QString& AFile, bool&) {
        EXPECT_EQ(ASender, &zip);
        seen.append(AProgress);
        // Reports come many times per file, and some may have no name, so names are gathered once
        // and empty ones are left out. Both files must have been seen in the end.
        if (!AFile.isEmpty() && !files.contains(AFile)) files.append(AFile);
    });
    ASSERT_TRUE(zip.NewZip(archive, u"key"_s, 5 * MiB, TzpCompressionLevel::clFastest));
    ASSERT_TRUE(zip.AddFiles(Dir.File(u"src"_s), QString(), u"*"_s, faAnyFile, QString()));
    ASSERT_TRUE(zip.SaveZip());
    zip.CloseZip();
    ASSERT_GE(seen.size(), 4);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.constLast(), 100.0);
    EXPECT_EQ(files.size(), 2);

    // Cancelling while writing: false, and no volume is left.
    const QStringList volumes = zip.SavedFiles();
    for (const QString& volume : volumes) QFile::remove(volume);
    // Replaces the first handler, so the lists above are no longer filled. Waiting until 30
    // percent is passed means that data has been written when the stop comes.
    zip.SetOnZipProgress([](TVMZip*, double AProgress, const QString&, bool& ACancel) { ACancel = AProgress > 30; });
    ASSERT_TRUE(zip.NewZip(archive, u"key"_s, 5 * MiB, TzpCompressionLevel::clFastest));
    ASSERT_TRUE(zip.AddFiles(Dir.File(u"src"_s), QString(), u"*"_s, faAnyFile, QString()));
    EXPECT_FALSE(zip.SaveZip());
    zip.CloseZip();
    EXPECT_TRUE(QDir(Dir.Path()).entryList({u"p.zip*"_s}, QDir::Files).isEmpty());

    // Extracting and testing report through their own events and stop the same way.
    ASSERT_TRUE(Zip(archive, Dir.File(u"src"_s), QString(), u"key"_s));
    seen.clear();
    TVMZip reader;
    reader.SetTempDir(Dir.File(u"tmp"_s));
    reader.SetOnTestZipProgress([&](TVMZip*, double AProgress, const QString&, bool&) { seen.append(AProgress); });
    EXPECT_TRUE(reader.TestZip(archive, u"key"_s));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_DOUBLE_EQ(seen.constLast(), 100.0);
    reader.SetOnUnZipProgress([](TVMZip*, double AProgress, const QString&, bool& ACancel) { ACancel = AProgress > 50; });
    ASSERT_TRUE(reader.OpenZip(archive, u"key"_s, 0));
    EXPECT_FALSE(reader.ExtractFiles(Dir.File(u"out"_s), u"*"_s));
    // The stop comes after half of the work, so one file may be complete, but the second must not
    // appear, not even in part.
    EXPECT_LT(treeOf(Dir.File(u"out"_s)).size(), 2);
}

// --- Overwriting ----------------------------------------------------------------------------------

TEST_F(VMZipTest, OverwriteFollowsAutoOverWriteAndTheEvent)
{
    Dir.Write(u"src/a.txt"_s, "new");
    const QString archive = Dir.File(u"o.zip"_s);
    ASSERT_TRUE(Zip(archive, Dir.File(u"src"_s), QString(), QString()));
    struct TCase
    {
        bool Auto;
        int Event;  // 0 none, 1 refuses, 2 confirms, 3 confirms under another name
        QByteArray Kept;
        bool Renamed;
    };
    // With the automatic mode off and no handler, the existing file is kept. A handler can refuse,
    // confirm, or confirm under another name, in which case the old file stays and the new content
    // goes beside it.
    const TCase cases[] = {
        {true, 0, "new", false},
        {false, 0, "old", false},
        {false, 1, "old", false},
        {false, 2, "new", false},
        {false, 3, "old", true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(n);
        const QString target = Dir.File(u"t%1"_s.arg(n++));
        // Dir.Write takes a path below the test folder, so the absolute target is turned back into
        // a relative one.
        Dir.Write(QDir(Dir.Path()).relativeFilePath(target) + u"/a.txt"_s, "old");
        TVMZip zip;
        zip.SetAutoOverWrite(c.Auto);
        if (c.Event > 0)
            zip.SetOnOverwrite([&](TVMZip*, const QString& AFile, QString& ANewFile, bool& AConfirm) {
                // The handler is asked with the full path of the file in the way, not with the
                // entry name.
                EXPECT_EQ(AFile, target + u"/a.txt"_s);
                AConfirm = c.Event > 1;
                if (c.Event == 3) ANewFile = target + u"/renamed.txt"_s;
            });
        ASSERT_TRUE(zip.OpenZip(archive, QString(), 0));
        // Keeping an old file is a decision and not an error, so extraction returns true in all
        // five cases.
        EXPECT_TRUE(zip.ExtractFiles(target, u"*"_s));
        EXPECT_EQ(VMReadFileOrMark(target + u"/a.txt"_s), c.Kept);
        EXPECT_EQ(QFileInfo::exists(target + u"/renamed.txt"_s), c.Renamed);
    }
}

TEST_F(VMZipTest, ExtractionReplacesALinkInsteadOfWritingThroughIt)
{
    Dir.Write(u"src/a.txt"_s, "new");
    const QString archive = Dir.File(u"l.zip"_s);
    ASSERT_TRUE(Zip(archive, Dir.File(u"src"_s), QString(), QString()));
    const QString outside = Dir.Write(u"outside.txt"_s, "precious");
    QDir().mkpath(Dir.File(u"t"_s));
    // The target already holds a link with the name of the entry. Opening it for writing would
    // change outside.txt, so the link itself has to be replaced by a regular file.
    ASSERT_TRUE(QFile::link(outside, Dir.File(u"t/a.txt"_s)));
    ASSERT_TRUE(Unzip(archive, QString(), Dir.File(u"t"_s)));
    EXPECT_EQ(VMReadFileOrMark(outside), "precious");
    EXPECT_FALSE(QFileInfo(Dir.File(u"t/a.txt"_s)).isSymLink());
    EXPECT_EQ(VMReadFileOrMark(Dir.File(u"t/a.txt"_s)), "new");
}

// --- Hostile and broken archives ------------------------------------------------------------------

TEST_F(VMZipTest, EntriesLeavingTheTargetOrLinksAreRefusedBeforeAnythingIsWritten)
{
    struct TCase
    {
        const char* Fault;
        TVMRawZipEntry Entry;
    };
    // Covers names that climb out of the target, also halfway through: "a/../../evil.txt" goes one
    // level down and two up. Absolute and drive paths follow in both spellings. For the links the
    // attributes count, not the name: 0120777 is the Unix mode of a symbolic link, kept in the
    // upper 16 bits, and 0x400 within 0x420 is the Windows reparse point flag.
    const TCase cases[] = {
        {"zip_entry_dotdot", {"../evil.txt", "x"}},
        {"zip_entry_dotdot_backslash", {"..\\evil.txt", "x"}},
        {"zip_entry_dotdot_inside", {"a/../../evil.txt", "x"}},
        {"zip_entry_absolute", {"/tmp/evil.txt", "x"}},
        {"zip_entry_absolute_backslash", {"\\evil.txt", "x"}},
        {"zip_entry_drive", {"C:\\evil.txt", "x"}},
        {"zip_entry_symlink", {"link", "/etc/passwd", quint16(0x0314), 0120777u << 16}},
        {"zip_entry_reparse_point", {"link2", "x", 20, 0x420}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fault);
        // A good entry first: it must not be written either.
        const QString archive = Dir.Write(QString::fromLatin1(c.Fault) + u".zip"_s, VMRawZip({{"good.txt", "good"}, c.Entry}));
        // Two levels deep, so that "../evil.txt" would land in "target", still inside the test
        // folder, where the checks below can find it.
        const QString target = Dir.File(u"target/inner"_s);
        VMLogCapture log;
        TVMZip zip;
        // Opening succeeds: the names are judged on extraction, and for all entries before the
        // first is written. Otherwise good.txt would already be on disk.
        ASSERT_TRUE(zip.OpenZip(archive, QString(), 0));
        EXPECT_FALSE(zip.ExtractFiles(target, u"*"_s));
        EXPECT_TRUE(log.Messages().join(u'\n').contains(u"refused"_s));
        EXPECT_TRUE(treeOf(Dir.File(u"target"_s)).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(Dir.File(u"target/evil.txt"_s)));
        EXPECT_FALSE(QFileInfo::exists(Dir.File(u"evil.txt"_s)));
    }
}

TEST_F(VMZipTest, BrokenArchivesFailCleanlyWithALogLine)
{
    Dir.Write(u"src/a.jpg"_s, randomBytes(200000, 60));
    Dir.Write(u"src/b.txt"_s, compressibleBytes(200000));
    const QString good = Dir.File(u"good.zip"_s);
    ASSERT_TRUE(Zip(good, Dir.File(u"src"_s), QString(), u"key"_s));
    const QByteArray bytes = VMReadFileOrMark(good);
    // Finds the directory header of the last entry by its signature. Searching from the end avoids
    // a chance match in the entry data.
    const qsizetype central = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4), bytes.size() - 1);
    ASSERT_GT(central, 0);

    struct TCase
    {
        const char* Name;
        std::function<QByteArray(QByteArray)> Damage;
        bool Opens;  // the directory is intact; the damage shows when reading entries
    };
    // The offsets from the end refer to the 22-byte end record: size - 3 is the top byte of the
    // directory offset, and size - 12 and size - 11 are the total entry count, set to 65535. At
    // central + 23 lies the top byte of the compressed size, which then claims about 2 GB.
    const TCase cases[] = {
        {"empty", [](QByteArray) { return QByteArray(); }, false},
        {"not_a_zip", [](QByteArray) { return QByteArray(5000, 'x'); }, false},
        {"truncated_half", [](QByteArray A) { return A.left(A.size() / 2); }, false},
        {"truncated_end_record", [](QByteArray A) { return A.left(A.size() - 5); }, false},
        {"central_offset_wild", [](QByteArray A) { A[A.size() - 3] = char(0x7F); return A; }, false},
        {"entry_count_huge", [](QByteArray A) { A[A.size() - 12] = char(0xFF); A[A.size() - 11] = char(0xFF); return A; }, false},
        {"data_flipped", [](QByteArray A) { A[1000] = char(A[1000] ^ 0x55); return A; }, true},
        {"local_header_gone", [](QByteArray A) { A[0] = 'X'; return A; }, true},
        {"size_overstated", [central](QByteArray A) { A[central + 23] = char(0x7F); return A; }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString archive = Dir.Write(QString::fromLatin1(c.Name) + u".zip"_s, c.Damage(bytes));
        VMLogCapture log;
        TVMZip zip;
        zip.SetTempDir(Dir.File(u"tmp"_s));
        EXPECT_FALSE(zip.TestZip(archive, u"key"_s));
        // Damage to the directory or end record must stop OpenZip itself; damage to an entry shows
        // up when that entry is read, so opening still succeeds.
        EXPECT_EQ(zip.OpenZip(archive, u"key"_s, 0), c.Opens);
        if (c.Opens) {
            EXPECT_FALSE(zip.ExtractFiles(Dir.File(u"out"_s), u"*"_s));
        }
        EXPECT_FALSE(log.Messages().isEmpty());
        zip.CloseZip();
    }
    // The three cases that open share this folder. An entry that is still sound may have been
    // written, but no damaged one may be left there.
    EXPECT_TRUE(treeOf(Dir.File(u"out"_s)).size() <= 1);
}

TEST_F(VMZipTest, AFailedEntryLeavesTheExistingFileAlone)
{
    Dir.Write(u"src/a.jpg"_s, randomBytes(100000, 70));
    const QString archive = Dir.File(u"c.zip"_s);
    // Stored without compression or a password, the file's bytes stand unchanged in the archive.
    // Offset 50000 is then sure to lie within its 100000 bytes of data, and one flipped bit leaves
    // the length right, so the CRC-32 alone can reveal it.
    ASSERT_TRUE(Zip(archive, Dir.File(u"src"_s), QString(), QString(), 0, TzpCompressionLevel::clStore));
    QByteArray bytes = VMReadFileOrMark(archive);
    bytes[50000] = char(bytes[50000] ^ 1);
    Dir.Write(u"c.zip"_s, bytes);
    Dir.Write(u"out/a.jpg"_s, "before");
    VMLogCapture log;
    EXPECT_FALSE(Unzip(archive, QString(), Dir.File(u"out"_s)));
    // The error is known only once all data has been read, so the old file must not be touched
    // before the new content has passed its check.
    EXPECT_EQ(VMReadFileOrMark(Dir.File(u"out/a.jpg"_s)), "before");
    EXPECT_TRUE(log.Messages().join(u'\n').contains(u"CRC-32"_s));
    // Hidden files are listed as well, so a temporary file left by the failed extraction would be
    // found.
    EXPECT_EQ(QDir(Dir.File(u"out"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.jpg"_s});
}

}  // namespace
