#include "VMDPOF.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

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
    const TcmDPOFJobs jobs = LoadDPOFJobs(file, card.Path() + u"/MISC/"_s);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].PID, 1);
    EXPECT_EQ(jobs[0].QTY, 2);
    EXPECT_EQ(jobs[0].FMT, u"EXIF2 -J"_s);
    EXPECT_EQ(jobs[0].Path, card.Path() + u"/DCIM/100CAMERA/IMG_0001.JPG"_s);
    EXPECT_EQ(jobs[1].QTY, 1);  // 000, and the other section's key does not reach it
    EXPECT_EQ(jobs[1].Path, card.Path() + u"/DCIM/100CAMERA/IMG_0002.JPG"_s);
    EXPECT_EQ(jobs[2].PID, 0);
    EXPECT_EQ(jobs[2].QTY, 1);

    // The first of two jobs of one photo; case and separators do not matter.
    EXPECT_EQ(FindDPOFJobByPath(jobs, u" "_s + card.Path() + u"\\dcim\\100camera\\IMG_0001.jpg "_s), 0);
    EXPECT_EQ(FindDPOFJobByPath(jobs, card.Path() + u"/DCIM/100CAMERA/IMG_0002.JPG"_s), 1);
    EXPECT_EQ(FindDPOFJobByPath(jobs, card.Path() + u"/DCIM/100CAMERA/IMG_0003.JPG"_s), -1);
}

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
    ASSERT_EQ(clamped.size(), 4);
    EXPECT_TRUE(clamped[0].contains(u"2147483647"_s));
}

TEST(VMDPOF, FilesWithoutJobs)
{
    VMTestDir card;
    EXPECT_TRUE(LoadDPOFJobs(card.File(u"MISC/AUTPRINT.MRK"_s), card.Path()).empty());
    const QString header = card.Write(u"a.mrk"_s, "[HDR]\r\nGEN REV = 01.10\r\nPRT QTY = 2\r\n");
    EXPECT_TRUE(LoadDPOFJobs(header, card.Path()).empty());
    // Bytes of no code page in particular: read, never a crash.
    const QString noise = card.Write(u"b.mrk"_s, QByteArray("\xff\xfe\x00[JOB]\x00\x82\xa0=\x81\r\n[JOB]\r\n=\r\n", 23));
    EXPECT_NO_THROW(LoadDPOFJobs(noise, card.Path()));
}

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
    for (const QString& sort : {u"b"_s, u"C"_s, u"a"_s}) jobs[static_cast<size_t>(AddDPOFJob(jobs))].SortString = sort;
    EXPECT_EQ(jobs[2].QTY, 0);
    SortDPOFJobs(jobs);
    EXPECT_EQ(jobs[0].SortString, u"a"_s);
    EXPECT_EQ(jobs[2].SortString, u"C"_s);
    EXPECT_EQ(jobs[2].PID, 3);
}

}  // namespace
