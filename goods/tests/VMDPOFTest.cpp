/*
 * Checks print order files from both sides: jobs loaded from a card's file, and header and job
 * lines written out and read back. Loading goes through LoadDPOFJobs, which yields jobs with
 * resolved paths and limited quantities, while TcmDPOF keeps a file's header and remaining lines
 * so that it can be written again. The writers append to one QStringList, header first and then
 * the jobs, and DPOFBytes turns that list into file bytes for comparison with golden files. The
 * golden print order serves twice, as the expected output of the writers and as the input of the
 * reader.
 */
#include "VMDPOF.h"
#include "VERarDateTime.h"
#include "VMGoods.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The first and third jobs name the same photo in different case, the second uses backslashes, and
// the last section name is in lower case. The quantities in the header and in [OTHER] are there to
// show that they do not leak into a job.
const QByteArray Example = "[HDR]\r\nGEN REV = 01.10\r\nGEN CRT = \"CAMERA\" -01.00\r\nPRT QTY = 009\r\n\r\n"
                           "[JOB]\r\nPRT PID = 001\r\nPRT TYP = STD\r\nPRT QTY = 002\r\nIMG FMT = EXIF2 -J\r\n"
                           "<IMG SRC = \"../DCIM/100CAMERA/IMG_0001.JPG\">\r\n\r\n"
                           "[JOB]\r\nPRT PID = 002\r\nPRT QTY = 000\r\n<IMG SRC = \"..\\DCIM\\100CAMERA\\IMG_0002.JPG\">\r\n"
                           "[OTHER]\r\nPRT QTY = 7\r\n"
                           "[job]\r\nPRT PID = x\r\n<IMG SRC = \"../DCIM/100CAMERA/img_0001.jpg\">\r\n";

TEST(VMDPOF, ReadsTheJobsOfACard)
{
    VMTestDir card;
    const QString file = card.Write(u"MISC/AUTPRINT.MRK"_s, Example);
    // Image paths are relative to the folder passed here, not to the card's root: "../DCIM/..."
    // from MISC ends up in the card's DCIM.
    const TcmDPOFJobs jobs = LoadDPOFJobs(file, card.Path() + u"/MISC/"_s);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].PID, 1);
    EXPECT_EQ(jobs[0].QTY, 2);
    EXPECT_EQ(jobs[0].FMT, u"EXIF2 -J"_s);
    EXPECT_EQ(jobs[0].Path, card.Path() + u"/DCIM/100CAMERA/IMG_0001.JPG"_s);
    EXPECT_EQ(jobs[1].QTY, 1);  // 000, and the other section's key does not reach it
    EXPECT_EQ(jobs[1].Path, card.Path() + u"/DCIM/100CAMERA/IMG_0002.JPG"_s);
    // "x" is no number, so the id falls back to 0; the missing quantity line gives 1, not the
    // header's 9 or the 7 of [OTHER].
    EXPECT_EQ(jobs[2].PID, 0);
    EXPECT_EQ(jobs[2].QTY, 1);

    // The first of two jobs of one photo; case and separators do not matter.
    EXPECT_EQ(FindDPOFJobByPath(jobs, u" "_s + card.Path() + u"\\dcim\\100camera\\IMG_0001.jpg "_s), 0);
    EXPECT_EQ(FindDPOFJobByPath(jobs, card.Path() + u"/DCIM/100CAMERA/IMG_0002.JPG"_s), 1);
    // -1 stands for no match, so callers must test the result before using it as an index.
    EXPECT_EQ(FindDPOFJobByPath(jobs, card.Path() + u"/DCIM/100CAMERA/IMG_0003.JPG"_s), -1);
}

// Loading keeps a quantity within 1 to 999. The inputs cover the 32-bit maximum, a value beyond 32
// bits and one beyond 64 bits, so an overflowing number must end at 999 too instead of wrapping or
// falling back to 1.
TEST(VMDPOF, QuantitiesAreKeptToWhatAnItemCanTake)
{
    VMTestDir card;
    const QString file = card.Write(u"MISC/AUTPRINT.MRK"_s,
                                    "[JOB]\r\nPRT QTY = 2147483647\r\n<IMG SRC = \"../A.JPG\">\r\n"
                                    "[JOB]\r\nPRT QTY = 1000\r\n<IMG SRC = \"../B.JPG\">\r\n"
                                    "[JOB]\r\nPRT QTY = 99999999999\r\n<IMG SRC = \"../C.JPG\">\r\n"
                                    "[JOB]\r\nPRT QTY = 999\r\n<IMG SRC = \"../D.JPG\">\r\n"
                                    "[JOB]\r\nPRT QTY = -5\r\n<IMG SRC = \"../E.JPG\">\r\n"
                                    "[JOB]\r\nPRT QTY = 99999999999999999999\r\n<IMG SRC = \"../F.JPG\">\r\n");
    // Set up before the load, since the messages checked below are logged while the file is read.
    VMLogCapture log;
    const TcmDPOFJobs jobs = LoadDPOFJobs(file, card.Path() + u"/MISC/"_s);
    ASSERT_EQ(jobs.size(), 6u);
    EXPECT_EQ(jobs[0].QTY, 999);
    EXPECT_EQ(jobs[1].QTY, 999);
    EXPECT_EQ(jobs[2].QTY, 999);
    EXPECT_EQ(jobs[3].QTY, 999);
    EXPECT_EQ(jobs[4].QTY, 1);
    EXPECT_EQ(jobs[5].QTY, 999);
    const QStringList clamped = log.Messages().filter(u"clamped to 999"_s);
    // 2147483647, 1000 and the two longer numbers are reported. 999 is already at the limit, and
    // -5 is raised to 1 without this message.
    ASSERT_EQ(clamped.size(), 4);
    EXPECT_TRUE(clamped[0].contains(u"2147483647"_s));
}

TEST(VMDPOF, FilesWithoutJobs)
{
    VMTestDir card;
    // Nothing has been written to this card yet, so the path names a missing file; that gives an
    // empty list, not an exception.
    EXPECT_TRUE(LoadDPOFJobs(card.File(u"MISC/AUTPRINT.MRK"_s), card.Path()).empty());
    const QString header = card.Write(u"a.mrk"_s, "[HDR]\r\nGEN REV = 01.10\r\nPRT QTY = 2\r\n");
    EXPECT_TRUE(LoadDPOFJobs(header, card.Path()).empty());
    // Bytes of no code page in particular: read, never a crash.
    const QString noise = card.Write(u"b.mrk"_s, QByteArray("\xff\xfe\x00[JOB]\x00\x82\xa0=\x81\r\n[JOB]\r\n=\r\n", 23));
    // The explicit length carries the zero bytes into the file, where a plain C string would end
    // at the first one. Only the absence of an exception is checked, not which jobs come out.
    EXPECT_NO_THROW(LoadDPOFJobs(noise, card.Path()));
}

// A mark left on the first line would keep "[JOB]" from being recognised and lose the job. The
// folder is passed without a closing slash here, and the path must resolve just the same.
TEST(VMDPOF, TextWithAByteOrderMark)
{
    VMTestDir card;
    const QString text = u"\uFEFF[JOB]\r\nPRT QTY = 3\r\n<IMG SRC = \"../DCIM/写真.JPG\">\r\n"_s;
    const QString file = card.Write(u"MISC/AUTPRINT.MRK"_s, text.toUtf8());
    const TcmDPOFJobs jobs = LoadDPOFJobs(file, card.Path() + u"/MISC"_s);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].Path, card.Path() + u"/DCIM/写真.JPG"_s);
    EXPECT_EQ(jobs[0].QTY, 3);
}

TEST(VMDPOF, AddAndSort)
{
    TcmDPOFJobs jobs;
    // AddDPOFJob returns the index of the job it appended, which is used at once to reach that
    // job.
    for (const QString& sort : {u"b"_s, u"C"_s, u"a"_s}) jobs[static_cast<size_t>(AddDPOFJob(jobs))].SortString = sort;
    EXPECT_EQ(jobs[2].QTY, 0);
    SortDPOFJobs(jobs);
    EXPECT_EQ(jobs[0].SortString, u"a"_s);
    EXPECT_EQ(jobs[2].SortString, u"C"_s);
    // "C" was added second but ends with number 3: sorting renumbers the jobs from 1 in their new
    // order.
    EXPECT_EQ(jobs[2].PID, 3);
}

// The print order is the same on every station: ordinal without case, whatever the locale
// would collate first ("~" before letters, "_" before "-").
TEST(VMDPOF, SortIsOrdinalWithoutCaseInEveryLocale)
{
    // By character code "-" (2D) comes before "_" (5F), and "~" (7E) after the letters. "B"
    // follows the "a" names only because case is ignored; by plain code it would come first.
    const QStringList expected{u"/p/101VELTM/a-2.jpg"_s, u"/p/101VELTM/a_1.jpg"_s, u"/p/101VELTM/B.jpg"_s,
                               u"/p/101VELTM/~x.jpg"_s};
    for (const char* name : {"C", "en_US", "ja_JP"}) {
        SCOPED_TRACE(name);
        const TVMLocaleScope locale{QLocale(QString::fromLatin1(name))};
        TcmDPOFJobs jobs;
        // Added out of order, with "~x.jpg" first, so that its number 4 after the sort proves the
        // renumbering as well.
        for (const QString& sort : {expected[3], expected[1], expected[2], expected[0]})
            jobs[static_cast<size_t>(AddDPOFJob(jobs))].SortString = sort;
        SortDPOFJobs(jobs);
        QStringList sorted;
        for (const TcmDPOFJob& job : jobs) sorted << job.SortString;
        // Joined into one string so that a failure shows the whole order at once.
        EXPECT_EQ(sorted.join(u'|').toStdString(), expected.join(u'|').toStdString());
        EXPECT_EQ(jobs[3].PID, 4);
    }
}

// --- Writing and reading back print orders

const double DPOFNoDate = std::numeric_limits<double>::quiet_NaN();

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that cannot
// be opened yields no bytes, so the caller's comparison fails as well.
QByteArray DPOFGolden(const QString& AName)
{
    QFile file(QStringLiteral(ORDAVINE_TEST_DATA_DIR "/dpof/") + AName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << AName.toStdString();
    return file.readAll();
}

// Reads the saved file without text translation, so encoding and line ends take part in the
// comparison.
QByteArray DPOFBytes(const QStringList& AList)
{
    VMTestDir dir;
    const QString file = dir.File(u"AUTPRINT.MRK"_s);
    SaveDPOFFile(AList, file);
    QFile read(file);
    EXPECT_TRUE(read.open(QIODevice::ReadOnly));
    return read.readAll();
}

TDateTime DPOFDate(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond)));
}

// The date is always set: pass DPOFNoDate for a job without one, because the default of 0 counts
// as a date. TYP and SortString keep their defaults.
TcmDPOFJob DPOFJob(qint32 APID, qint32 AQTY, const QString& AFMT, TDateTime ADate, const QString& APath,
                   const QString& AName, const QString& AOrderNo, bool AForceWriteDate = false)
{
    TcmDPOFJob job;
    job.PID = APID;
    job.QTY = AQTY;
    job.FMT = AFMT;
    job.Date = ADate;
    job.Path = APath;
    job.Name = AName;
    job.OrderNo = AOrderNo;
    job.ForceWriteDate = AForceWriteDate;
    return job;
}

// The lines of the print order of print_order.MRK.
QStringList DPOFPrintOrder()
{
    // Date and QSSName stay at their defaults on purpose, giving the empty date line and the
    // default size name. The channel set below is what brings in the vendor block.
    TcmDPOFHeader header;
    header.UserName = u"名前\"引用\r\n"_s;
    header.UserTelephone = u"0312345678"_s;
    header.QSSChannel = u"21"_s;
    TcmDPOFJobs jobs;
    jobs.push_back(DPOFJob(1, 2, u"JFIF"_s, DPOFDate(2020, 1, 1), u"..\\..\\$IMAGEX\\P-1_P-1\\IMG_2020_0101.JPG"_s,
                           u"IMG_2020_0101.JPG"_s, QString()));
    // No date but a forced date line, which must come out with a blank value; name and order
    // number together give the print line "X1 <A.JPG>".
    jobs.push_back(DPOFJob(2, 1, u"TIFF"_s, DPOFNoDate, u"../写真/A.JPG"_s, u"A.JPG"_s, u"X1"_s, true));
    jobs.push_back(DPOFJob(3, 12, u"JFIF"_s, DPOFNoDate, u"ABCDEFGH.JPG"_s, u"ABCDEFGH.JPG"_s, QString()));
    // The writer does not apply the loader's limit of 999: this quantity is written, and later
    // read by TcmDPOF, as 1000.
    jobs.push_back(DPOFJob(4, 1000, u"JFIF"_s, DPOFNoDate, u"n.jpg"_s, QString(), QString(), false));
    jobs.push_back(DPOFJob(5, 1, u"JFIF"_s, DPOFNoDate, u"a\"b\r\n.jpg"_s, u"My\"Photo\r\n2021.jpeg"_s, u"O\"1\n"_s));
    jobs.push_back(DPOFJob(6, 1, u"JFIF"_s, DPOFNoDate, u"写真\\データ.JPG"_s, u"写真データ２０２０.JPG"_s,
                           u"201231-VLT-01-00001"_s));
    // A job's date starts at 0, which is a date.
    TcmDPOFJob dated;
    dated.PID = -7;
    dated.FMT = u"JFIF"_s;
    dated.Path = u"z.jpg"_s;
    dated.OrderNo = u"X1"_s;
    jobs.push_back(dated);
    QStringList list;
    WriteDPOFHeader(list, header);
    WriteDPOFJobs(list, jobs);
    return list;
}

TEST(VMDPOFWrite, HeaderWithoutChannelHasSevenLines)
{
    TcmDPOFHeader header;
    header.Date = DPOFDate(2020, 1, 2, 3, 4, 5);
    header.UserName = u"山田 太郎"_s;
    header.UserTelephone = u"03-1234-5678"_s;
    header.QSSName = u"L"_s;
    QStringList list;
    WriteDPOFHeader(list, header);
    // A size name alone adds nothing; without a channel the vendor block is left out.
    EXPECT_EQ(list.size(), 7);
    EXPECT_EQ(DPOFBytes(list), DPOFGolden(u"header_without_channel.MRK"_s));
}

TEST(VMDPOFWrite, PrintOrderAsGolden)
{
    // Vendor block with the default size name, an invalid header date, 8.3 names, print lines
    // of name and order number, quotes and line breaks taken out of quoted fields.
    EXPECT_EQ(DPOFBytes(DPOFPrintOrder()), DPOFGolden(u"print_order.MRK"_s));
}

// The part before the first hyphen loses its leading zero and the rest goes into the last field,
// up to the third part: "03-12-34-56" gives "3" and "12-34". Without a hyphen the whole number
// goes into the last field, zero included. Quotes and line breaks are removed.
TEST(VMDPOFWrite, TelephoneParts)
{
    const struct {
        const char16_t* Telephone;
        const char16_t* Line;
    } cases[] = {
        {u"03-1234-5678", uR"(USR TEL = "","3","1234-5678")"},
        {u"0312345678", uR"(USR TEL = "","","0312345678")"},
        {u"045-123", uR"(USR TEL = "","45","123")"},
        {u"-123", uR"(USR TEL = "","","123")"},
        {u"03-12-34-56", uR"(USR TEL = "","3","12-34")"},
        {u"1-2-3", uR"(USR TEL = "","1","2-3")"},
        {u"090-1-", uR"(USR TEL = "","90","1-")"},
        {u"", uR"(USR TEL = "","","")"},
        {u"03\"-1\r\n2", uR"(USR TEL = "","3","12")"},
    };
    for (const auto& each : cases) {
        TcmDPOFHeader header;
        header.UserTelephone = QString::fromUtf16(each.Telephone);
        QStringList list;
        WriteDPOFHeader(list, header);
        // The telephone is the sixth header line. value() gives an empty string if the list is too
        // short, so the check fails instead of stopping the run.
        EXPECT_EQ(list.value(5), QString::fromUtf16(each.Line)) << header.UserTelephone.toStdString();
    }
}

TEST(VMDPOFWrite, GoodsGivesChannelAndSizeName)
{
    TcmGoods goods(nullptr);
    goods.QSSChannel = u"7"_s;
    goods.Name = u"Lサイズ"_s;
    TcmDPOFHeader header;
    header.Goods = &goods;
    header.QSSChannel = u"21"_s;
    header.QSSName = u"2L"_s;
    QStringList list;
    WriteDPOFHeader(list, header);
    // The vendor block adds seven lines to the plain seven. Channel and size name of the goods win
    // over the header's own "21" and "2L".
    ASSERT_EQ(list.size(), 14);
    EXPECT_EQ(list[9], u"PRT PSL = NML -PSIZE \"Lサイズ\""_s);
    EXPECT_EQ(list[10], u"PRT PCH = 7"_s);

    // A goods without a channel writes no vendor block, whatever the header holds.
    goods.QSSChannel.clear();
    list.clear();
    WriteDPOFHeader(list, header);
    EXPECT_EQ(list.size(), 7);
}

// A base name over 8 UTF-16 units is cut to 7 plus "~", and an extension to 3; the last dot
// separates them. "abcdef", an emoji and "x" make 9 units, and a cut at 7 would split the emoji's
// pair, so only 6 remain before the "~". Four emoji are exactly 8 units and stay whole.
TEST(VMDPOFWrite, ShortNamesOnThePrintLine)
{
    const struct {
        const char16_t* Name;
        const char16_t* Written;
    } cases[] = {
        {u"IMG_2020_0101.JPG", u"IMG_202~.JPG"},
        {u"ABCDEFGH.JPG", u"ABCDEFGH.JPG"},
        {u"ABCDEFGHI", u"ABCDEFG~"},
        {u"ABCDEFGHI.jpeg", u"ABCDEFG~.jpe"},
        {u"a.b.c.d.e.f.jpg", u"a.b.c.d~.jpg"},
        {u"写真データ２０２０.JPG", u"写真データ２０~.JPG"},
        // A character outside the basic plane is never cut in two.
        {u"abcdef\U0001F600x.JPG", u"abcdef~.JPG"},
        {u"ABCDEFGHIJ.\U0001F600\U0001F600", u"ABCDEFG~.\U0001F600"},
        {u"\U0001F600\U0001F600\U0001F600\U0001F600.JPG", u"\U0001F600\U0001F600\U0001F600\U0001F600.JPG"},
    };
    for (const auto& each : cases) {
        QStringList list;
        WriteDPOFJob(list, DPOFJob(1, 1, u"JFIF"_s, DPOFNoDate, u"a.jpg"_s, QString::fromUtf16(each.Name), QString()));
        EXPECT_EQ(list.filter(u"PRT CVP1"_s).value(0), u"PRT CVP1 = 1 -STR \""_s + QString::fromUtf16(each.Written) + u'"')
            << QString::fromUtf16(each.Name).toStdString();
    }
}

TEST(VMDPOFWrite, DateLines)
{
    // Returns only the date lines, so an empty list means that none was written.
    auto dateLine = [](const TcmDPOFJob& AJob) {
        QStringList list;
        WriteDPOFJob(list, AJob);
        return list.filter(u"CFG DSC"_s);
    };
    TcmDPOFJobs jobs;
    TcmDPOFJob& added = jobs[size_t(AddDPOFJob(jobs))];
    // AddDPOFJob marks the date as absent, unlike a default-constructed job, whose date is 0.
    EXPECT_TRUE(std::isnan(added.Date));
    EXPECT_EQ(dateLine(added), QStringList());
    added.ForceWriteDate = true;
    EXPECT_EQ(dateLine(added), QStringList{u"CFG DSC = \" \" -ATR DTM"_s});
    // Only the day is written; the time 23:59:59 must neither appear nor round up to the next day.
    added.Date = DPOFDate(2021, 12, 31, 23, 59, 59);
    EXPECT_EQ(dateLine(added), QStringList{u"CFG DSC = \"2021.12.31\" -ATR DTM"_s});
    // A value that is no calendar day counts as none.
    added.Date = 1e12;
    EXPECT_EQ(dateLine(added), QStringList{u"CFG DSC = \" \" -ATR DTM"_s});
    EXPECT_EQ(TcmDPOFJob{}.Date, 0.0);
}

TEST(VMDPOFRead, WrittenOrderReadsBackAndIsWrittenAgain)
{
    VMTestDir dir;
    const QString file = dir.Write(u"MISC/AUTPRINT.MRK"_s, DPOFGolden(u"print_order.MRK"_s));
    const TcmDPOF dpof(file);
    ASSERT_EQ(dpof.Count(), 7);
    EXPECT_EQ(dpof.Items(0)->PID, 1);
    EXPECT_EQ(dpof.Items(0)->QTY, 2);
    EXPECT_EQ(dpof.Items(0)->TYP, u"STD"_s);
    // TcmDPOF turns backslashes into slashes but leaves the path relative, whereas LoadDPOFJobs
    // resolves it.
    EXPECT_EQ(dpof.Items(0)->Path, u"../../$IMAGEX/P-1_P-1/IMG_2020_0101.JPG"_s);
    // Etc holds the job's lines apart from id, type and quantity, joined by CR LF. The image line
    // stays in it although Path was taken from it.
    EXPECT_EQ(dpof.Items(1)->Etc, u"IMG FMT = TIFF\r\n<IMG SRC = \"../写真/A.JPG\">\r\nCFG DSC = \" \" -ATR DTM\r\n"
                                  u"VUQ RGN = BGN\r\nVUQ VNM = \"NORITSU KOKI\" -ATR \"QSSPrint\"\r\nVUQ VER = 01.00\r\n"
                                  u"PRT CVP1 = 1 -STR \"X1 <A.JPG>\"\r\nPRT CVP2 = 0\r\nVUQ RGN = END"_s);
    EXPECT_EQ(dpof.Items(3)->QTY, 1000);
    EXPECT_EQ(dpof.Items(6)->PID, -7);
    // A quantity of 0 stays 0 here, while LoadDPOFJobs raises it to 1.
    EXPECT_EQ(dpof.Items(6)->QTY, 0);

    // Header and jobs again with their own numbers: the file as it was, but for the last empty
    // line and the blank after the date line's "=" (lines are read trimmed).
    QStringList list;
    dpof.WriteHeader(&list);
    for (int i = 0; i < dpof.Count(); ++i) dpof.WriteItem(&list, dpof.Items(i), dpof.Items(i)->PID, dpof.Items(i)->QTY);
    QByteArray golden = DPOFGolden(u"print_order.MRK"_s);
    golden.chop(2);
    golden.replace("GEN DTM = \r\n", "GEN DTM =\r\n");
    EXPECT_EQ(DPOFBytes(list), golden);

    // A null list must be accepted by both writers; there is no output to check.
    dpof.WriteHeader(nullptr);
    dpof.WriteItem(nullptr, dpof.Items(0), 1, 1);
}

// The input mixes LF, CR LF and a lone CR, section and key names in other case, and a section
// after the first job whose lines must not be attached to it.
TEST(VMDPOFRead, OtherLinesKeepTheirOrderBehindTheRenumberedOnes)
{
    VMTestDir dir;
    static const char text[] =
        "\xEF\xBB\xBF[HDR]\nGEN REV = 01.10\r\nloose header line\r\n[VUQ]\r\n\r\n"
        "[Job]\r\nCFG DSC = \"a\"\r\n prt qty = 004 \r\nNO EQUALS\r\n<IMG SRC = \"..\\DCIM\\\xE5\x86\x99.JPG\">\r"
        "PRT PID = 9x\r\nPRT TYP = IDX\r\nZ = 1\r\nPRT PID = 12\r\n"
        "[OTHER]\r\nDROPPED = 1\r\n[HDR2]\r\n"
        "[JOB]\r\n\x00PRT QTY = 99999999999\x00\r\n";
    // The length comes from the array, less its closing zero, so the zero bytes around the last
    // quantity reach the file.
    const QString file = dir.Write(u"AUTPRINT.MRK"_s, QByteArray(text, sizeof(text) - 1));
    const TcmDPOF dpof(file);
    ASSERT_EQ(dpof.Count(), 2);
    const TcmDPOFItem* first = dpof.Items(0);
    EXPECT_EQ(first->PID, 12);
    EXPECT_EQ(first->QTY, 4);
    EXPECT_EQ(first->TYP, u"IDX"_s);
    EXPECT_EQ(first->Path, u"../DCIM/写.JPG"_s);
    // "PRT PID = 9x" is no number, so it is kept as an ordinary line and the later 12 is taken.
    // "NO EQUALS" is dropped within a job, though the header keeps such a line.
    EXPECT_EQ(first->Etc, u"CFG DSC = \"a\"\r\n<IMG SRC = \"..\\DCIM\\写.JPG\">\r\nPRT PID = 9x\r\nZ = 1"_s);
    const TcmDPOFItem* second = dpof.Items(1);
    EXPECT_EQ(second->PID, 0);
    EXPECT_EQ(second->QTY, 1);
    EXPECT_EQ(second->TYP, QString());
    // A quantity too large for 32 bits is not limited here: the line is kept as text and QTY stays
    // at 1.
    EXPECT_EQ(second->Etc, u"PRT QTY = 99999999999"_s);

    QStringList list;
    dpof.WriteHeader(&list);
    dpof.WriteItem(&list, first, 3, 2);
    dpof.WriteItem(&list, second, 4, 5);
    // The numbers passed in replace those read, so 12 and 4 become 003 and 002. The type line is
    // written even when empty, and the unreadable quantity line follows the new one. One empty
    // line stands before each [JOB].
    EXPECT_EQ(list, (QStringList{u"[HDR]"_s, u"GEN REV = 01.10"_s, u"loose header line"_s, u"[VUQ]"_s,
                                 QString(), u"[JOB]"_s, u"PRT PID = 003"_s, u"PRT TYP = IDX"_s, u"PRT QTY = 002"_s,
                                 u"CFG DSC = \"a\""_s, u"<IMG SRC = \"..\\DCIM\\写.JPG\">"_s, u"PRT PID = 9x"_s,
                                 u"Z = 1"_s, QString(), u"[JOB]"_s, u"PRT PID = 004"_s, u"PRT TYP = "_s,
                                 u"PRT QTY = 005"_s, u"PRT QTY = 99999999999"_s}));
}

TEST(VMDPOFRead, FilesWithoutJobsAndLongFiles)
{
    VMTestDir dir;
    // No file: nothing; the header is one empty line.
    const TcmDPOF missing(dir.File(u"none.MRK"_s));
    EXPECT_EQ(missing.Count(), 0);
    QStringList list;
    missing.WriteHeader(&list);
    EXPECT_EQ(list, QStringList{QString()});

    const TcmDPOF header(dir.Write(u"header.MRK"_s, DPOFGolden(u"header_without_channel.MRK"_s)));
    EXPECT_EQ(header.Count(), 0);
    list.clear();
    header.WriteHeader(&list);
    // One fewer than the seven lines written, as the closing empty line is not kept.
    EXPECT_EQ(list.size(), 6);
    EXPECT_EQ(list.value(4), u"USR NAM = \"山田 太郎\""_s);

    QByteArray many = "[HDR]\r\n";
    for (int i = 1; i <= 100000; ++i)
        many += "[JOB]\r\nPRT PID = " + QByteArray::number(i) + "\r\nPRT QTY = 2\r\n<IMG SRC = \"" +
                QByteArray::number(i) + ".jpg\">\r\n";
    const TcmDPOF long_(dir.Write(u"long.MRK"_s, many));
    // Stops the test on a wrong count, since the checks below index the last job.
    ASSERT_EQ(long_.Count(), 100000);
    EXPECT_EQ(long_.Items(99999)->PID, 100000);
    EXPECT_EQ(long_.Items(99999)->Path, u"100000.jpg"_s);
}

}  // namespace
