// ISO images by mkisofs: the argument lists, the DVD sort file and the order it gives on
// the disc, the date correction, progress and cancel, and the all-or-nothing result.
// The real mkisofs (genisoimage) and isoinfo make and read the images; a small fake
// stands in where the test must steer mkisofs's error output.

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VMLogCapture.h"
#include "VMMakeISO.h"
#include "VMShopDiscTestSupport.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cerrno>
#include <memory>
#include <signal.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The real tool must be installed here for the tests that run Make without the fake:
// SetMkisofsExePath does not take a missing program, and Make then returns false.
const QString kIsoMkisofs = u"/usr/bin/mkisofs"_s;

// A stand-in mkisofs: writes the chunks of "chunks" (a JSON list) to its error output,
// each only once the reader has taken the one before out of the pipe (so that no two
// arrive as one), writes the file after "-o" unless "nooutput" exists and keeps its name
// in "image", keeps its pid in "pid", sleeps for the seconds in "sleep", then ends as
// "end" says: "kill" dies of SIGKILL, a number is the exit status (0 without the file).
const char kFakeMkisofs[] = R"(#!/usr/bin/python3
import sys, os, json, time, fcntl, struct, termios, signal
here = os.path.dirname(os.path.abspath(__file__))
def path(name): return os.path.join(here, name)
def unread():
    return struct.unpack('i', fcntl.ioctl(2, termios.FIONREAD, b'\0' * 4))[0]
open(path('pid'), 'w').write(str(os.getpid()))
args = sys.argv[1:]
if '-o' in args and not os.path.exists(path('nooutput')):
    open(path('image'), 'w').write(args[args.index('-o') + 1])
    open(args[args.index('-o') + 1], 'wb').write(b'ISO' * 1000)
chunks = json.load(open(path('chunks'))) if os.path.exists(path('chunks')) else []
for chunk in chunks:
    deadline = time.monotonic() + 30
    while unread() and time.monotonic() < deadline: time.sleep(0.01)
    os.write(2, chunk.encode())
if os.path.exists(path('sleep')):
    time.sleep(float(open(path('sleep')).read()))
end = open(path('end')).read() if os.path.exists(path('end')) else '0'
if end == 'kill':
    while unread(): time.sleep(0.01)
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(end))
)";

// One call of OnProgress as the handler saw it. Job is a plain pointer that the tests only compare
// and never follow.
struct TIsoProgress
{
    int Now;
    int Max;
    TmiJob* Job;
};

// The fixture runs the real mkisofs unless a test calls UseFake. Dir is declared before Maker, so
// Maker is destroyed first and can delete its temporary root while the test folder still stands.
class VMMakeISOTest : public ::testing::Test
{
protected:
    VMTestDir Dir;
    // Held by pointer so that a test can destroy the maker early with reset and look at what its
    // destructor leaves behind.
    std::unique_ptr<TVMMakeISO> Maker = std::make_unique<TVMMakeISO>();
    std::vector<TIsoProgress> Progress;

    void SetUp() override
    {
        Maker->SetMkisofsExePath(kIsoMkisofs);
        Maker->SetTempRootPath(Dir.File(u"tmp/mkisofs"_s));
        // The handler leaves the cancel flag as it came, so a run goes on to its end. A test that
        // wants to cancel puts its own handler in place of this one.
        Maker->OnProgress = [this](TVMMakeISO*, int ANow, int AMax, TmiJob* AJob, bool&) {
            Progress.push_back({ANow, AMax, AJob});
        };
    }

    // A folder of small files; returns it with its trailing "/".
    QString Folder(const QString& AName, const QStringList& AFiles) const
    {
        // The 3000 bytes take two sectors of 2048, so each file has data and a start extent of its
        // own. Empty files would give the extent comparisons nothing to order.
        for (const QString& file : AFiles) Dir.Write(AName + u'/' + file, QByteArray(3000, 'x'));
        // With an empty AFiles no write has made the folder, so it is made here; mkpath accepts a
        // folder that already exists.
        QDir().mkpath(Dir.File(AName));
        return Dir.File(AName) + u'/';
    }

    // A job of AMaker for the files of AFilesFolder, its image AOutput in the test folder.
    TmiJob* AddFilesJob(TVMMakeISO& AMaker, const QString& AFilesFolder, const QString& AOutput) const
    {
        // The folder of AOutput is not made here. Several tests name one that does not exist yet,
        // such as Out, and expect Make to make it.
        TmiJob* job = AMaker.Jobs().Add();
        job->SetFilesPath(AFilesFolder);
        job->OutputPath = Dir.File(AOutput);
        return job;
    }

    QString SortFile() const
    {
        // TempRootPath ends in "/", so the file name is appended without a separator.
        QFile f(Maker->TempRootPath() + u".sort_file"_s);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : u"<none>"_s;
    }

    // Installs the fake and returns its path. The script looks for its control files in its own
    // folder, so a test steers it by writing "chunks", "end", "sleep" and "nooutput" into tools/.
    QString UseFake() const
    {
        const QString path = Dir.Write(u"tools/mkisofs"_s, kFakeMkisofs);
        // Dir.Write gives no execute permission that the test could count on, and the script is
        // started as a program, so the owner's bit is added before the maker gets the path.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        Maker->SetMkisofsExePath(path);
        return path;
    }
};

// The listing of isoinfo -l.
QString IsoListing(const QString& AImage)
{
    return QString::fromUtf8(VMIsoInfo(AImage, {u"-l"_s}));
}

// The start extent of each file of the listing by its name.
QMap<QString, int> IsoExtents(const QString& AImage)
{
    // Keyed by the bare name without its folder, so a name that occurs in two folders keeps only
    // the extent listed last.
    QMap<QString, int> extents;
    // The leading "-" takes files and passes over folders. A row ending in "[     29 00]
    // VIDEO_TS.IFO;1" gives the name VIDEO_TS.IFO and the extent 29: the name is matched lazily,
    // so the version ";1" falls to the optional group. A name with a blank in it does not match
    // and is left out.
    static const QRegularExpression line(u"^-.*\\[\\s*(\\d+)\\s+\\d+\\]\\s+(\\S+?)(;1)?\\s*$"_s);
    for (const QString& text : IsoListing(AImage).split(u'\n')) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch()) extents[m.captured(2)] = m.captured(1).toInt();
    }
    return extents;
}

// Builds a new QFileInfo for each call, because one kept from before a run could still return the
// time it had cached.
QDateTime IsoSourceModified(const QString& APath)
{
    return QFileInfo(APath).fileTime(QFileDevice::FileModificationTime);
}

// One job gains its sources step by step and the command line is built anew after each step;
// mkisofs itself is not run. The expected lists fix the order: options, then -udf, -V, -sort and
// -o, then the DVD-Video, DVD-Audio and plain files folders.
TEST_F(VMMakeISOTest, CommandLineNamesTheOptionsTheLabelTheSortFileTheOutputAndTheSourcesInOrder)
{
    const QString files = Folder(u"Files"_s, {u"a.jpg"_s});
    const QString video = Folder(u"Disc/DVD"_s, {u"VIDEO_TS/VIDEO_TS.IFO"_s});
    const QString audio = Folder(u"Audio"_s, {u"AUDIO_TS/AUDIO_TS.IFO"_s});
    const QString out = Dir.File(u"Out/00000.iso"_s);
    const QStringList options = QStringList{kIsoMkisofs} + u"-J -r -U -D -gui -joliet-long -input-charset utf-8 -iso-level 2"_s.split(u' ');

    TmiJob* job = Maker->Jobs().Add();
    job->SetFilesPath(Dir.File(u"Missing"_s));
    EXPECT_EQ(job->FilesPath(), QString()) << "a missing folder is not taken";
    // Given without its trailing "/", the path comes back with it.
    job->SetFilesPath(VMExcludePathDelimiter(files));
    EXPECT_EQ(job->FilesPath(), files);
    job->OutputPath = out;

    // Plain files only: no sort file, run in the temporary root.
    QStringList args;
    QString cur;
    // BuildCommandLine fills args with the program first, sets cur to the folder to run in, and
    // writes the sort file when one is needed.
    ASSERT_TRUE(Maker->BuildCommandLine(job, args, cur));
    // The source folder loses its trailing "/" on the command line although FilesPath keeps it.
    EXPECT_EQ(args, (options + QStringList{u"-o"_s, out, Dir.File(u"Files"_s)}));
    EXPECT_EQ(cur, Maker->TempRootPath());
    EXPECT_EQ(SortFile(), u"<none>"_s);

    // Every source: the DVD-Video folder by its own name from its parent folder.
    job->UDF = true;
    job->VolumeLabel = u"PHOTO DISC"_s;
    job->SetDVDVideoPath(video);
    job->SetDVDAudioPath(audio);
    ASSERT_TRUE(Maker->BuildCommandLine(job, args, cur));
    EXPECT_EQ(args, (options + QStringList{u"-udf"_s, u"-V"_s, u"PHOTO DISC"_s, u"-sort"_s,
                                           Maker->TempRootPath() + u".sort_file"_s, u"-o"_s, out, u"DVD"_s,
                                           Dir.File(u"Audio"_s), Dir.File(u"Files"_s)}));
    // The sort file names its entries from "DVD/" on and the source is given as "DVD", so both
    // resolve only when mkisofs runs in the parent folder.
    EXPECT_EQ(cur, Dir.File(u"Disc"_s) + u'/');
    EXPECT_EQ(SortFile(), u"DVD/VIDEO_TS/VIDEO_TS.IFO\t10"_s);

    // Without the sort the DVD-Video folder is named in full.
    job->DVDSort = false;
    // No test sets DVDSort to true, so the step before relied on its default. With it off there
    // are no relative names, and the run moves back to the temporary root.
    ASSERT_TRUE(Maker->BuildCommandLine(job, args, cur));
    EXPECT_EQ(args.mid(options.size()),
              (QStringList{u"-udf"_s, u"-V"_s, u"PHOTO DISC"_s, u"-o"_s, out, Dir.File(u"Disc/DVD"_s),
                           Dir.File(u"Audio"_s), Dir.File(u"Files"_s)}));
    EXPECT_EQ(cur, Maker->TempRootPath());
}

// Checks the sort file as text and then the disc itself: the real mkisofs makes the image, and the
// start extents that isoinfo lists must rise in the order of the weights.
TEST_F(VMMakeISOTest, SortFileWeightsPutTheDVDFilesOnTheDiscInTheirOrder)
{
    const QString video = Folder(u"Disc/DVD"_s, {u"VIDEO_TS/VIDEO_TS.IFO"_s, u"VIDEO_TS/VIDEO_TS.BUP"_s,
                                                u"VIDEO_TS/VTS_01_0.IFO"_s, u"VIDEO_TS/VTS_01_0.VOB"_s,
                                                u"VIDEO_TS/VTS_01_1.VOB"_s, u"VIDEO_TS/VTS_01_0.BUP"_s});
    TmiJob* job = Maker->Jobs().Add();
    job->SetDVDVideoPath(video);
    job->SetFilesPath(Folder(u"Files"_s, {u"index.html"_s}));
    job->UDF = true;
    job->VolumeLabel = u"DVD"_s;
    job->OutputPath = Dir.File(u"Out/00000.iso"_s);

    QStringList args;
    QString cur;
    // Called directly because Make deletes the temporary root at its end, after which the sort
    // file could no longer be read.
    ASSERT_TRUE(Maker->BuildCommandLine(job, args, cur));
    // The first weight is ten times the number of files, 6 x 10 = 60, and each line goes down by
    // one to 55. mkisofs places higher weights nearer the start of the disc. The lines are parted
    // by CR LF with none after the last.
    EXPECT_EQ(SortFile(), u"DVD/VIDEO_TS/VIDEO_TS.IFO\t60\r\n"
                          u"DVD/VIDEO_TS/VIDEO_TS.BUP\t59\r\n"
                          u"DVD/VIDEO_TS/VTS_01_0.IFO\t58\r\n"
                          u"DVD/VIDEO_TS/VTS_01_0.VOB\t57\r\n"
                          u"DVD/VIDEO_TS/VTS_01_1.VOB\t56\r\n"
                          u"DVD/VIDEO_TS/VTS_01_0.BUP\t55"_s);

    ASSERT_TRUE(Maker->Make());
    EXPECT_EQ(job->Status, TmiJobStatus::stComplete);
    EXPECT_TRUE(job->StdErr.contains(u"Total translation table size:"_s)) << job->StdErr.toStdString();
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back().Now, 100);
    EXPECT_EQ(Progress.back().Max, 100);
    EXPECT_EQ(Progress.back().Job, job);
    EXPECT_FALSE(QFileInfo::exists(Maker->TempRootPath())) << "the temporary root goes after the job";

    // By name the disc would hold them alphabetically; the weights order them.
    const QMap<QString, int> extents = IsoExtents(job->OutputPath);
    const QStringList order{u"VIDEO_TS.IFO"_s, u"VIDEO_TS.BUP"_s, u"VTS_01_0.IFO"_s,
                            u"VTS_01_0.VOB"_s, u"VTS_01_1.VOB"_s, u"VTS_01_0.BUP"_s};
    // A missing name must stop the test: operator[] of a const QMap gives 0 for it, and 0 as the
    // first extent would pass the comparisons below.
    for (const QString& name : order) ASSERT_TRUE(extents.contains(name)) << name.toStdString();
    // The plain file has no weight in the sort file, so only its presence is checked and not its
    // place.
    EXPECT_TRUE(extents.contains(u"index.html"_s));
    for (qsizetype i = 1; i < order.size(); ++i)
        EXPECT_LT(extents[order[i - 1]], extents[order[i]]) << order[i].toStdString();
}

TEST_F(VMMakeISOTest, SortFileNamesAFolderOfAnyNameAsTheFileSystemDoes)
{
    // The names are matched byte for byte with the folder's entries: written in the
    // file-name encoding, a blank inside kept.
    const QString video = Folder(u"Disc/ディスク 1"_s, {u"VIDEO_TS/VIDEO_TS.IFO"_s, u"VIDEO_TS/VIDEO_TS.BUP"_s});
    TmiJob* job = Maker->Jobs().Add();
    job->SetDVDVideoPath(video);
    job->OutputPath = Dir.File(u"00000.iso"_s);
    QStringList args;
    QString cur;
    ASSERT_TRUE(Maker->BuildCommandLine(job, args, cur));
    // Read as raw bytes rather than through SortFile, since the encoding is the very thing under
    // test.
    QFile sort(Maker->TempRootPath() + u".sort_file"_s);
    ASSERT_TRUE(sort.open(QIODevice::ReadOnly));
    EXPECT_EQ(sort.readAll(), u"ディスク 1/VIDEO_TS/VIDEO_TS.IFO\t20\r\nディスク 1/VIDEO_TS/VIDEO_TS.BUP\t19"_s.toUtf8());
    // The DVD folder is the only source, so its name is the last argument, with the blank kept
    // inside one argument and no quotes added.
    EXPECT_EQ(args.last(), u"ディスク 1"_s);

    ASSERT_TRUE(Maker->Make()) << job->StdErr.toStdString();
    const QMap<QString, int> extents = IsoExtents(job->OutputPath);
    ASSERT_TRUE(extents.contains(u"VIDEO_TS.IFO"_s) && extents.contains(u"VIDEO_TS.BUP"_s));
    // The IFO before the BUP shows that mkisofs matched the names of the sort file; by name alone
    // the BUP would come first.
    EXPECT_LT(extents[u"VIDEO_TS.IFO"_s], extents[u"VIDEO_TS.BUP"_s]);
}

// Title set 1 has no VOB 0 and goes from its IFO straight to VOB 1. Set 2 has every part. Set 3
// has no BUP, so neither its IFO nor its VOB is listed.
TEST_F(VMMakeISOTest, SortListHoldsEveryTitleSetWithItsIfoAndBup)
{
    // A title set without menus has no VOB 0; one without its BUP ends the list.
    const QString video = Folder(u"DVD"_s, {u"VIDEO_TS/VIDEO_TS.IFO"_s, u"VIDEO_TS/VIDEO_TS.VOB"_s,
                                           u"VIDEO_TS/VIDEO_TS.BUP"_s, u"VIDEO_TS/VTS_01_0.IFO"_s,
                                           u"VIDEO_TS/VTS_01_1.VOB"_s, u"VIDEO_TS/VTS_01_2.VOB"_s,
                                           u"VIDEO_TS/VTS_01_0.BUP"_s, u"VIDEO_TS/VTS_02_0.IFO"_s,
                                           u"VIDEO_TS/VTS_02_0.VOB"_s, u"VIDEO_TS/VTS_02_1.VOB"_s,
                                           u"VIDEO_TS/VTS_02_0.BUP"_s, u"VIDEO_TS/VTS_03_0.IFO"_s,
                                           u"VIDEO_TS/VTS_03_1.VOB"_s});
    TmiJob* job = Maker->Jobs().Add();
    job->SetDVDVideoPath(video);
    job->OutputPath = Dir.File(u"00000.iso"_s);
    QStringList args;
    QString cur;
    ASSERT_TRUE(Maker->BuildCommandLine(job, args, cur));
    // The weights start at 130, ten times the 13 files in the folder, though only 11 are listed:
    // the two of title set 3 count for the start but get no line. The last line has 130 - 10 =
    // 120.
    EXPECT_EQ(SortFile(), u"DVD/VIDEO_TS/VIDEO_TS.IFO\t130\r\n"
                          u"DVD/VIDEO_TS/VIDEO_TS.VOB\t129\r\n"
                          u"DVD/VIDEO_TS/VIDEO_TS.BUP\t128\r\n"
                          u"DVD/VIDEO_TS/VTS_01_0.IFO\t127\r\n"
                          u"DVD/VIDEO_TS/VTS_01_1.VOB\t126\r\n"
                          u"DVD/VIDEO_TS/VTS_01_2.VOB\t125\r\n"
                          u"DVD/VIDEO_TS/VTS_01_0.BUP\t124\r\n"
                          u"DVD/VIDEO_TS/VTS_02_0.IFO\t123\r\n"
                          u"DVD/VIDEO_TS/VTS_02_0.VOB\t122\r\n"
                          u"DVD/VIDEO_TS/VTS_02_1.VOB\t121\r\n"
                          u"DVD/VIDEO_TS/VTS_02_0.BUP\t120"_s);
}

// One file is dated too late, one in a subfolder lies in range, and a link leads to a third
// outside the folder. Make corrects the first on the source disk, before mkisofs reads it, and
// must leave the other two as they are.
TEST_F(VMMakeISOTest, LastWriteTimesOutOfRangeBecomeTheRunsTime)
{
    const QString files = Folder(u"Files"_s, {u"late.jpg"_s, u"sub/kept.jpg"_s});
    const QDateTime future(QDate(2040, 6, 1), QTime(12, 0));
    const QDateTime past(QDate(2020, 1, 2), QTime(3, 4, 6));
    ASSERT_TRUE(VMSetFileTimes(files + u"late.jpg"_s, 0, VMQDateTimeToDateTime(future)));
    ASSERT_TRUE(VMSetFileTimes(files + u"sub/kept.jpg"_s, 0, VMQDateTimeToDateTime(past)));
    // Makes sure that the file system really stored 2040; had it cut the date, the checks below
    // would pass without any correction.
    ASSERT_EQ(IsoSourceModified(files + u"late.jpg"_s).date().year(), 2040);
    // A link inside the folder to a file outside it: the file outside is not touched.
    const QString outside = Dir.Write(u"outside.jpg"_s, "outside");
    ASSERT_TRUE(VMSetFileTimes(outside, 0, VMQDateTimeToDateTime(future)));
    ASSERT_TRUE(QFile::link(outside, files + u"link.jpg"_s));

    TmiJob* job = AddFilesJob(*Maker, files, u"00000.iso"_s);
    // The capture must exist before Make, which logs the correction while it runs.
    VMLogCapture log;
    // Two seconds of slack on either side allow for a file time that is stored more coarsely than
    // the clock.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    ASSERT_TRUE(Maker->Make());
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);

    const QDateTime corrected = IsoSourceModified(files + u"late.jpg"_s);
    EXPECT_GE(corrected, before);
    EXPECT_LE(corrected, after);
    EXPECT_EQ(IsoSourceModified(files + u"sub/kept.jpg"_s), past);
    // The time is read at the outside file itself, so a correction made through the link would
    // show here.
    EXPECT_EQ(IsoSourceModified(outside), future);
    // A birth time this system keeps is recent, one it does not keep reads 0: in range either way.
    const QStringList set = log.Messages().filter(u" 設定 "_s);
    ASSERT_EQ(set.size(), 1) << log.Messages().join(u'\n').toStdString();
    // The folder order decides whether late.jpg is counted first or second, hence [12]. The total
    // of 2 is late.jpg and sub/kept.jpg: the subfolder is searched and the link is not counted.
    // The path is escaped because its dots would otherwise match any character.
    EXPECT_TRUE(QRegularExpression(u"^MK\\(1/1\\):日付補正\\([12]/2\\) 設定 True \\(CDErr:False UDErr:True\\)-> "_s
                                   + QRegularExpression::escape(files + u"late.jpg"_s) + u'$')
                    .match(set[0])
                    .hasMatch())
        << set[0].toStdString();

    // The image records the corrected date.
    const QString listing = IsoListing(job->OutputPath);
    const QStringList late = listing.split(u'\n').filter(u" late.jpg"_s);
    ASSERT_EQ(late.size(), 1) << listing.toStdString();
    EXPECT_FALSE(late[0].contains(u"2040"_s)) << listing.toStdString();
    EXPECT_EQ(listing.split(u'\n').filter(u" kept.jpg"_s).filter(u"2020"_s).size(), 1) << listing.toStdString();
}

// An image counts as made only after the closing summary and a normal end with status 0.
// mkisofs writes it under another name in the same folder, which becomes the image's name
// only then: a run cut short leaves no file of that name.
TEST_F(VMMakeISOTest, OnlyASummaryAndAnExitStatusOfZeroMakeTheImage)
{
    // One run of the fake. Chunks are its separate writes to the error output, Reports the Now
    // values expected from OnProgress in order, and End and NoOutput steer how it ends and whether
    // it writes an image.
    struct TCase
    {
        const char* Name;
        QStringList Chunks;
        std::vector<int> Reports;
        bool Result;
        TmiJobStatus Status;
        QByteArray End = "0";
        bool NoOutput = false;
    };
    const QString summary = u"Total translation table size: 0\n"_s;
    const std::vector<TCase> cases{
        {"percent last", {u"Warning: not ISO-9660\n"_s,
                          u"  3.47% done, estimate finish\n100%% twice\nabc% done\n 12.34% done, estimate finish\n"_s},
         {3, 12}, false, TmiJobStatus::stIncomplete},
        {"killed after a percent line", {u" 48.00% done, estimate finish\n"_s}, {48}, false,
         TmiJobStatus::stIncomplete, "kill"},
        {"output after the percent", {u" 12.34% done\r\n"_s, u"Warning: late\n"_s}, {12}, false,
         TmiJobStatus::stIncomplete},
        {"summary ends the chunk", {summary + u" 50.00% done\n"_s}, {100}, true, TmiJobStatus::stComplete},
        {"summary, then killed", {summary}, {100}, false, TmiJobStatus::stIncomplete, "kill"},
        {"summary, then status 1", {summary}, {100}, false, TmiJobStatus::stIncomplete, "1"},
        {"silent", {}, {}, false, TmiJobStatus::stIncomplete},
        {"summary without an image", {summary}, {100}, false, TmiJobStatus::stIncomplete, "0", true},
    };
    const QString fake = UseFake();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The chunks travel as JSON so that their line ends and signs reach the script unchanged
        // and each stays one write.
        QJsonArray chunks;
        for (const QString& chunk : c.Chunks) chunks.append(chunk);
        Dir.Write(u"tools/chunks"_s, QJsonDocument(chunks).toJson());
        Dir.Write(u"tools/end"_s, c.End);
        // Without this a round could read the name that the round before had left.
        QFile::remove(Dir.File(u"tools/image"_s));
        if (c.NoOutput)
            Dir.Write(u"tools/nooutput"_s, "");
        else
            QFile::remove(Dir.File(u"tools/nooutput"_s));
        // The maker is used again for each case, so the job of the round before must go, or Make
        // would run it too. The recorded reports are emptied for the same reason.
        Maker->Clear();
        Progress.clear();
        TmiJob* job = AddFilesJob(*Maker, Folder(u"Files"_s, {u"a.jpg"_s}), u"Out/00000.iso"_s);
        // An older image already stands under the final name. A failed run must end with the
        // folder empty, so this one has to go as well and cannot pass for a new image.
        Dir.Write(u"Out/00000.iso"_s, "an image of an earlier run");

        EXPECT_EQ(Maker->Make(), c.Result);
        std::vector<int> reports;
        for (const TIsoProgress& p : Progress) reports.push_back(p.Now);
        EXPECT_EQ(reports, c.Reports);
        EXPECT_EQ(job->Status, c.Status);
        // The expected text has CR LF at each line end. CR LF is first turned into LF so that a
        // chunk which already ends in CR LF does not come out as CR CR LF.
        EXPECT_EQ(job->StdErr, c.Chunks.join(QString()).replace(u"\r\n"_s, u"\n"_s).replace(u"\n"_s, u"\r\n"_s));
        // The image's folder holds the image when it was made, else nothing.
        EXPECT_EQ(QDir(Dir.File(u"Out"_s)).entryList(QDir::Files | QDir::Hidden),
                  c.Result ? QStringList{u"00000.iso"_s} : QStringList());
        if (c.Result) {
            // The fake writes "ISO" 1000 times, 3000 bytes, while the older image has 26, so the
            // size tells that the new one took its place.
            EXPECT_EQ(QFileInfo(job->OutputPath).size(), 3000);
        }
        // With "nooutput" the fake writes no image and notes no name. Otherwise the name it was
        // given must differ from the final one but lie in the same folder, where a rename is
        // enough to put the image in place.
        if (!c.NoOutput) {
            const QString written = QString::fromUtf8(VMReadFile(Dir.File(u"tools/image"_s)));
            EXPECT_NE(written, job->OutputPath) << "written under the image's own name";
            EXPECT_EQ(QFileInfo(written).absolutePath(), Dir.File(u"Out"_s)) << written.toStdString();
        }
    }
}

// The handler cancels at its first report while the fake is still asleep. Make must end the
// process, drop the image already written and not start the second job.
TEST_F(VMMakeISOTest, CancelFromTheProgressHandlerStopsMkisofsAndDeletesTheImages)
{
    const QString fake = UseFake();
    Dir.Write(u"tools/chunks"_s, R"([" 50.00% done, estimate finish\n"])");
    // Far longer than the test should take: only a Make that ends the process returns soon.
    Dir.Write(u"tools/sleep"_s, "60");
    Maker->OnProgress = [this](TVMMakeISO*, int ANow, int AMax, TmiJob* AJob, bool& AIsCancel) {
        Progress.push_back({ANow, AMax, AJob});
        AIsCancel = true;
    };
    TmiJob* first = AddFilesJob(*Maker, Folder(u"Files"_s, {u"a.jpg"_s}), u"00000.iso"_s);
    TmiJob* second = AddFilesJob(*Maker, Folder(u"Files"_s, {u"a.jpg"_s}), u"00001.iso"_s);
    VMLogCapture log;

    EXPECT_FALSE(Maker->Make());
    // Exactly one report: after the cancel no further progress may come, not even a closing 100.
    ASSERT_EQ(Progress.size(), 1u);
    EXPECT_EQ(Progress[0].Now, 50);
    EXPECT_EQ(first->Status, TmiJobStatus::stIncomplete);
    EXPECT_EQ(second->Status, TmiJobStatus::stNone) << "the run ends at the cancelled job";
    EXPECT_FALSE(QFileInfo::exists(first->OutputPath));
    // MK(1/2) is the first of two jobs. The last output stands in the message with its line end
    // already turned into CR LF.
    EXPECT_TRUE(log.Messages().contains(u"MK(1/2):キャンセル終了: 50.00% done, estimate finish\r\n"_s))
        << log.Messages().join(u'\n').toStdString();
    QFile pidFile(Dir.File(u"tools/pid"_s));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().toInt());
    // An empty or unreadable number gives 0, and kill with 0 would ask about the test's own
    // process group.
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. A process that has ended but was not waited
    // for still counts as existing, so ESRCH shows that Make also collected it.
    EXPECT_EQ(::kill(pid, 0), -1) << "mkisofs still runs";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(VMMakeISOTest, FailingSecondJobDeletesTheImagesOfBothJobs)
{
    // A plain file named like the folder of the second image keeps that folder from being made, so
    // the real mkisofs cannot open its output there.
    Dir.Write(u"blocker"_s, "a file where the second image's folder should be");
    TmiJob* first = AddFilesJob(*Maker, Folder(u"Files"_s, {u"a.jpg"_s}), u"Out/00000.iso"_s);
    TmiJob* second = AddFilesJob(*Maker, Folder(u"Files2"_s, {u"b.jpg"_s}), u"blocker/00001.iso"_s);
    VMLogCapture log;

    EXPECT_FALSE(Maker->Make());
    // Proves that the first image did exist; otherwise its absence at the end would say nothing
    // about the deletion.
    EXPECT_EQ(log.Messages().filter(u"MK(1/2):正常終了:"_s).size(), 1) << "the first image was made";
    // The status tells how the job's own run ended and stays complete although its image is
    // deleted afterwards.
    EXPECT_EQ(first->Status, TmiJobStatus::stComplete);
    EXPECT_EQ(second->Status, TmiJobStatus::stIncomplete);
    EXPECT_TRUE(second->StdErr.contains(u"Unable to open disc image file"_s)) << second->StdErr.toStdString();
    EXPECT_FALSE(QFileInfo::exists(first->OutputPath));
    EXPECT_FALSE(QFileInfo::exists(second->OutputPath));
}

TEST_F(VMMakeISOTest, NoJobsOrNoMkisofsRunsNothing)
{
    VMLogCapture log;
    EXPECT_FALSE(Maker->Make()) << "no jobs";

    // A maker of its own, since the fixture's already has a program. Nothing was written at the
    // path it gets.
    TVMMakeISO noTool;
    noTool.SetMkisofsExePath(Dir.File(u"tools/mkisofs"_s));
    EXPECT_EQ(noTool.MkisofsExePath(), QString()) << "a missing program is not taken";
    TmiJob* job = AddFilesJob(noTool, Folder(u"Files"_s, {u"a.jpg"_s}), u"00000.iso"_s);
    EXPECT_FALSE(noTool.Make());
    EXPECT_EQ(job->Status, TmiJobStatus::stNone);
    EXPECT_FALSE(QFileInfo::exists(job->OutputPath));
    // One line from each of the two Make calls, since the capture covers both makers.
    EXPECT_EQ(log.Messages().filter(u"Make:False"_s).size(), 2);
}

TEST_F(VMMakeISOTest, RelativeProgramAndTemporaryRootAreMadeAbsolute)
{
    // mkisofs runs in the DVD folder's parent, so every path it gets must be absolute.
    const QString video = Folder(u"Disc/DVD"_s, {u"VIDEO_TS/VIDEO_TS.IFO"_s, u"VIDEO_TS/VIDEO_TS.BUP"_s});
    QDir().mkpath(Dir.File(u"tools"_s));
    ASSERT_TRUE(QFile::link(kIsoMkisofs, Dir.File(u"tools/mkisofs"_s)));
    // The working folder belongs to the whole process, so it is kept and put back for the tests
    // that follow.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Dir.Path()));
    TVMMakeISO maker;
    maker.SetMkisofsExePath(u"tools/mkisofs"_s);
    maker.SetTempRootPath(u"tmp/sub/../relative"_s);
    // Put back before the checks: a path that the setters had left relative would now point
    // elsewhere and fail.
    QDir::setCurrent(saved);

    // The path is made absolute but the link is not followed to the program behind it.
    EXPECT_EQ(maker.MkisofsExePath(), Dir.File(u"tools/mkisofs"_s));
    // The "sub/.." part is taken out by text alone, as no folder "sub" exists, and the closing "/"
    // is added.
    EXPECT_EQ(maker.TempRootPath(), Dir.File(u"tmp/relative/"_s));
    EXPECT_TRUE(QFileInfo(Dir.File(u"tmp/relative"_s)).isDir());
    TmiJob* job = maker.Jobs().Add();
    job->SetDVDVideoPath(video);
    job->OutputPath = Dir.File(u"00000.iso"_s);
    // A full run from the folder Disc, where the program and the sort file can be found only by
    // absolute paths.
    EXPECT_TRUE(maker.Make()) << job->StdErr.toStdString();
    EXPECT_EQ(job->Status, TmiJobStatus::stComplete);
}

TEST_F(VMMakeISOTest, TemporaryRootIsEmptiedWhenSetAndDeletedWithTheMaker)
{
    const QString first = Maker->TempRootPath();
    EXPECT_TRUE(first.endsWith(u"tmp/mkisofs/"_s));
    const QString second = Dir.Write(u"tmp/other/stale.txt"_s, "old");
    // Changing the root deletes the old folder and empties the new one, so a folder given here
    // must hold nothing worth keeping.
    Maker->SetTempRootPath(Dir.File(u"tmp/other"_s));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo(Maker->TempRootPath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(second));
    // Destroys the maker while the test folder still stands, so that the deletion by its
    // destructor can be seen.
    Maker.reset();
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"tmp/other"_s)));

    // The root of the file system is never taken: it would be emptied.
    TVMMakeISO maker;
    maker.SetTempRootPath(u"/"_s);
    EXPECT_EQ(maker.TempRootPath(), QString());
}

}  // namespace
