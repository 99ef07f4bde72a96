// PDF pages to PNG files through pdfinfo and pdftoppm: real runs on small PDF files made
// here, and fake tools for odd answers, failures and cancels.

#include "VMMedia.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VMMediaFixtures.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

using namespace Qt::StringLiterals;

namespace {

struct TProgress
{
    int Now;
    int Max;
};

// The files' names, blank-separated.
std::string Names(const TVMFiles& AFiles)
{
    QStringList names;
    for (const TVMFile& f : AFiles) names << QFileInfo(f.Path).fileName();
    return names.join(u' ').toStdString();
}

class VMMediaPdfTest : public ::testing::Test
{
protected:
    // A PDF of red, green and blue pages dated 2021-03-04 05:06:08.
    QString TripPdf()
    {
        const QString pdf = FDir.Write(u"in/Trip.pdf"_s, VMColourPagesPdf({Qt::red, Qt::green, Qt::blue}));
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // a string, so EXPECT is used.
        EXPECT_TRUE(VMSetFileTimes(pdf, std::nan(""), FPdfDate));
        return pdf;
    }

    // Does more than answer: it also points FMedia to the folder of the tools it found. A test
    // with real tools has to call it before the first PDF call.
    bool HavePoppler()
    {
        const QString pdftoppm = QStandardPaths::findExecutable(u"pdftoppm"_s);
        if (pdftoppm.isEmpty() || QStandardPaths::findExecutable(u"pdfinfo"_s).isEmpty()) return false;
        FMedia.XPDFBinRoot = QFileInfo(pdftoppm).absolutePath();
        return true;
    }

    VMTestDir FDir;
    // The fake tools and their call records have a folder of their own, away from the PDF files
    // and pages that the tests write and list.
    VMTestDir FTools;
    TVMMedia FMedia;
    // Holds days with a fraction, so a difference times 86400 is in seconds.
    const TDateTime FPdfDate = VMQDateTimeToDateTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8)));
};

TEST_F(VMMediaPdfTest, PagesBecomeNumberedPngFilesDatedLikeThePdf)
{
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils missing";
    const QString pdf = TripPdf();
    int pages = 0;
    ASSERT_TRUE(FMedia.GetPDFInfo(pdf, pages));
    EXPECT_EQ(pages, 3);

    const QString out = FDir.File(u"out/pages"_s);
    TVMFiles files;
    QList<TProgress> progress;
    ASSERT_TRUE(FMedia.ExtractPDFToPNG(pdf, out, files, [&](TVMMedia* ASender, int ANow, int AMax, const QString& AInfo,
                                                            bool&) {
        EXPECT_EQ(ASender, &FMedia);
        EXPECT_EQ(AInfo, pdf);
        progress.append({ANow, AMax});
    }));
    EXPECT_EQ(Names(files), "Trip-000001.png Trip-000002.png Trip-000003.png");
    // The folder must hold exactly the reported files, so no page may be left under the temporary
    // name that pdftoppm was given.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).join(u' ').toStdString(), Names(files));
    const QRgb colours[3] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].Path, out + u"/Trip-00000%1.png"_s.arg(i + 1));
        EXPECT_EQ(files[i].Size, VMGetFileSize(files[i].Path));
        // Both the reported date and the date on disk are compared within a second, because
        // converting to and from fractions of a day and storing file times can lose small parts.
        EXPECT_LT(std::fabs(files[i].Date - FPdfDate) * 86400, 1.0);
        TDateTime date = 0;
        ASSERT_TRUE(VMGetFileDate(files[i].Path, date));
        EXPECT_LT(std::fabs(date - FPdfDate) * 86400, 1.0);
        const QImage page(files[i].Path);
        EXPECT_EQ(page.size(), QSize(300, 400));  // 72 x 96 points at 300 dpi
        // The pixel is the middle of the 300x400 page, away from the edges, and the tolerance of
        // 10 allows for small differences in rendering.
        EXPECT_TRUE(VMNearColour(page.pixel(150, 200), colours[i], 10)) << i;
    }
    ASSERT_FALSE(progress.isEmpty());
    for (const TProgress& p : progress) {
        EXPECT_LE(p.Now, p.Max);
        EXPECT_EQ(p.Max, 3);
    }
    EXPECT_EQ(progress.last().Now, 3);

    // Taken names: the base is numbered on.
    TVMFiles again;
    // The list is passed in again for the next call and then holds three names, not six: the
    // extraction replaces its content and does not add to it.
    ASSERT_TRUE(FMedia.ExtractPDFToPNG(pdf, out, again));
    EXPECT_EQ(Names(again), "Trip1-000001.png Trip1-000002.png Trip1-000003.png");
    // Pages are numbered from 1, so no page would be written over these files. They still count as
    // taken, and since Trip and Trip1 are both in use the base becomes Trip2.
    FDir.Write(u"other/Trip-000000.png"_s, "x");
    FDir.Write(u"other/Trip1-000000.png"_s, "x");
    ASSERT_TRUE(FMedia.ExtractPDFToPNG(pdf, FDir.File(u"other"_s), again));
    EXPECT_EQ(Names(again), "Trip2-000001.png Trip2-000002.png Trip2-000003.png");
}

TEST_F(VMMediaPdfTest, PageCountAnswers)
{
    const QString pdf = FDir.Write(u"a.pdf"_s, "%PDF-1.4 fake");
    FMedia.XPDFBinRoot = FTools.Path();
    struct TCase
    {
        const char* Name;
        const char* Output;
        bool Ok;
        int Pages;
    };
    // The doubled backslashes reach the fake tool's script as \n, and Python turns them into line
    // ends. "Pages:" counts at the start of a line in either case, so a title that contains it
    // does not. A later such line replaces an earlier one even when it holds no number, which
    // makes the whole answer fail.
    const TCase cases[] = {
        {"plain", "Title:  x\\nPages:           12\\nEncrypted: no\\n", true, 12},
        {"without case", "pages: 2\\n", true, 2},
        {"no pages line", "Title: Pages: 4\\n", false, 0},
        {"zero", "Pages: 0\\n", false, 0},
        {"later line not a number", "Pages: 3\\nPages: three\\n", false, 0},
        {"later line wins", "Pages: 3\\nPages: 5\\n", true, 5},
        {"nothing", "", false, 0},
    };
    for (const TCase& c : cases) {
        VMWriteFakeTool(FTools, u"pdfinfo"_s, u"sys.stdout.write('"_s + QString::fromUtf8(c.Output) + u"')\n"_s);
        // Starts at a value that no row expects, so the rows that fail also check that the count
        // is set back to 0.
        int pages = -1;
        EXPECT_EQ(FMedia.GetPDFInfo(pdf, pages), c.Ok) << c.Name;
        EXPECT_EQ(pages, c.Pages) << c.Name;
    }
    EXPECT_EQ(VMFakeToolCalls(FTools, u"pdfinfo"_s).first(), pdf);

    // No such file or tools folder: no run.
    int pages = -1;
    EXPECT_FALSE(FMedia.GetPDFInfo(FDir.File(u"missing.pdf"_s), pages));
    EXPECT_EQ(pages, 0);
    FMedia.XPDFBinRoot = FDir.File(u"no-tools"_s);
    EXPECT_FALSE(FMedia.GetPDFInfo(pdf, pages));
    // One recorded call for each row, so neither the missing PDF nor the missing tools folder led
    // to a run.
    EXPECT_EQ(VMFakeToolCalls(FTools, u"pdfinfo"_s).size(), qsizetype(std::size(cases)));
}

TEST_F(VMMediaPdfTest, ACancelStopsTheToolAndRemovesItsPages)
{
    const QString pdf = FDir.Write(u"Trip.pdf"_s, "%PDF-1.4 fake");
    FMedia.XPDFBinRoot = FTools.Path();
    VMWriteFakeTool(FTools, u"pdfinfo"_s, u"print('Pages: 3')\n"_s);
    // One page at once, then a long wait.
    VMWriteFakeTool(FTools, u"pdftoppm"_s,
               u"import time\nopen(sys.argv[-1] + '-1.png', 'wb').write(b'p')\ntime.sleep(600)\n"_s);
    const QString out = FDir.File(u"out"_s);
    TVMFiles files;
    const auto start = std::chrono::steady_clock::now();
    // The page must be noticed while the tool is still asleep; a count taken after its end would
    // come ten minutes late.
    EXPECT_FALSE(FMedia.ExtractPDFToPNG(pdf, out, files, [](TVMMedia*, int ANow, int, const QString&, bool& ACancel) {
        if (ANow >= 1) ACancel = true;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));  // not the tool's own end
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty()) << QDir(out).entryList(QDir::Files).join(u' ').toStdString();
    const QStringList calls = VMFakeToolCalls(FTools, u"pdftoppm"_s);
    ASSERT_EQ(calls.size(), 1);
    // The tool writes under a fresh random root in the target folder, not under the final name.
    // Its pages can therefore be told from files already there, both when they are renamed and
    // when a cancel removes them.
    const QRegularExpression argv(u"^-png -r 300 -freetype yes -aa yes -aaVector yes "_s + QRegularExpression::escape(pdf)
                                  + u" "_s + QRegularExpression::escape(out)
                                  + u"/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    EXPECT_TRUE(argv.match(calls[0]).hasMatch()) << calls[0].toStdString();
}

TEST_F(VMMediaPdfTest, FailedOrHangingRunsLeaveNothing)
{
    const QString pdf = FDir.Write(u"Trip.pdf"_s, "%PDF-1.4 fake");
    FMedia.XPDFBinRoot = FTools.Path();
    FMedia.ToolTimeoutMs = 300;
    VMWriteFakeTool(FTools, u"pdfinfo"_s, u"print('Pages: 2')\n"_s);
    const QString out = FDir.File(u"out"_s);
    const struct
    {
        const char* Name;
        const char* Body;
    } cases[] = {
        {"no pages written", "sys.exit(1)\n"},
        {"hangs after a page", "import time\nopen(sys.argv[-1] + '-1.png', 'wb').write(b'p')\ntime.sleep(600)\n"},
    };
    // In the second case the time-out counts for each of the two pages, so the run is ended after
    // about 600 ms, and the page already written has to go as well.
    for (const auto& c : cases) {
        VMWriteFakeTool(FTools, u"pdftoppm"_s, QString::fromUtf8(c.Body));
        TVMFiles files;
        EXPECT_FALSE(FMedia.ExtractPDFToPNG(pdf, out, files)) << c.Name;
        EXPECT_TRUE(files.isEmpty()) << c.Name;
        EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty()) << c.Name;
    }

    // The time-out is per page: sixty pages may take longer than one time-out (pdfinfo, a
    // shell script, answers well within one).
    FMedia.ToolTimeoutMs = 1000;
    const QString pdfinfo = FTools.Write(u"pdfinfo"_s, "#!/bin/sh\necho 'Pages: 60'\n");
    QFile::setPermissions(pdfinfo, QFile::permissions(pdfinfo) | QFile::ExeOwner);
    // 1.5 seconds are longer than one time-out of 1000 ms but far below the 60 seconds allowed for
    // 60 pages, so this run must be left to finish.
    VMWriteFakeTool(FTools, u"pdftoppm"_s,
                    u"import time\ntime.sleep(1.5)\nopen(sys.argv[-1] + '-1.png', 'wb').write(b'p')\n"_s);
    {
        TVMFiles files;
        EXPECT_TRUE(FMedia.ExtractPDFToPNG(pdf, out, files));
        // The result counts the pages that were really written, so one page is a success although
        // pdfinfo announced 60.
        EXPECT_EQ(files.size(), 1);
        // Frees the name Trip for the last run; with the page still there, the base would be
        // numbered on to Trip1.
        for (const TVMFile& f : files) QFile::remove(f.Path);
    }

    // pdftoppm numbers by the width of the last page: the names still come out padded.
    FMedia.ToolTimeoutMs = 0;
    // With 10 pages the tool writes two digits, which have to become six. The numbers come from
    // the tool's file names and are not counted anew, so page 10 stays 000010 although it is the
    // third file.
    VMWriteFakeTool(FTools, u"pdftoppm"_s,
               u"for n in ('01', '02', '10'): open(sys.argv[-1] + '-' + n + '.png', 'wb').write(b'p')\n"_s);
    VMWriteFakeTool(FTools, u"pdfinfo"_s, u"print('Pages: 10')\n"_s);
    TVMFiles files;
    ASSERT_TRUE(FMedia.ExtractPDFToPNG(pdf, out, files));
    EXPECT_EQ(Names(files), "Trip-000001.png Trip-000002.png Trip-000010.png");
}

}  // namespace
