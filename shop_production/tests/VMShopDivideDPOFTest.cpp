// A long DPOF print order written again in parts beside its MISC folder.

#include "VMDPOF.h"
#include "VMException.h"
#include "VMShop.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// Runs DivideSaveForDPOF on print orders in a temporary export root and checks the part folders it
// leaves beside MISC. An order is either generated by the fixture, copied from golden data or
// built as raw text; the manager's DPOFDivideNum is then set and the division run. The results are
// read back as folder names, bytes or parsed jobs. DPOFDivideNum is both input and output here,
// since the call can change the stored value, so each test sets it before dividing.
class VMShopDivideDPOFTest : public ::testing::Test
{
protected:
    // Must stay the first member: the initializers of Manager and Export below call it.
    VMTestDir Dir;
    TcmShopDataManager Manager{Dir.File(u"Datas"_s), QString()};
    QString Export = Dir.File(u"o [Print PRA-B001] L (PRA-B001)"_s);

    static QByteArray Read(const QString& AFile)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; a file that fails to open yields empty bytes.
        QFile file(AFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << AFile.toStdString();
        return file.readAll();
    }

    // The folders in the export root, sorted.
    QStringList Folders() const { return QDir(Export).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }

    // A print order of AJobs jobs in the export root's MISC folder.
    QString Order(int AJobs) const
    {
        // With AJobs = 0 the loop adds nothing and the file holds the header alone.
        TcmDPOFHeader header;
        header.UserName = u"山田 太郎"_s;
        QStringList list;
        WriteDPOFHeader(list, header);
        TcmDPOFJobs jobs;
        for (int i = 1; i <= AJobs; ++i) {
            TcmDPOFJob& job = jobs[size_t(AddDPOFJob(jobs))];
            job.PID = i;
            job.QTY = 1;
            job.Path = u"../../$IMAGEX/%1.jpg"_s.arg(i);
        }
        WriteDPOFJobs(list, jobs);
        const QString file = Export + u"/MISC/AUTPRINT.MRK"_s;
        QDir().mkpath(Export + u"/MISC"_s);
        SaveDPOFFile(list, file);
        return file;
    }
};

TEST_F(VMShopDivideDPOFTest, PartsOfFiftyAsGolden)
{
    const QString data = QStringLiteral(ORDAVINE_TEST_DATA_DIR "/dpof_divide_120/");
    const QByteArray input = Read(data + u"input/MISC/AUTPRINT.MRK"_s);
    const QString file = Dir.Write(QDir(Dir.Path()).relativeFilePath(Export) + u"/MISC/AUTPRINT.MRK"_s, input);
    // Below the minimum of 50, so the call raises it and stores 50 in the manager.
    Manager.DPOFDivideNum = 10;
    Manager.DivideSaveForDPOF(file, Export);
    EXPECT_EQ(Manager.DPOFDivideNum, 50);

    // Names carry the nominal range, not the last job: 120 jobs in fifties end with 0101-0150,
    // which holds only 20.
    const QStringList parts{u"MISC(0001-0050)"_s, u"MISC(0051-0100)"_s, u"MISC(0101-0150)"_s};
    EXPECT_EQ(Folders(), QStringList{u"MISC"_s} + parts);
    const int counts[] = {50, 50, 20};
    for (int k = 0; k < 3; ++k) {
        const QString part = Export + u'/' + parts[k] + u"/AUTPRINT.MRK"_s;
        EXPECT_EQ(Read(part), Read(data + u"expected/"_s + parts[k] + u"/AUTPRINT.MRK"_s)) << k;
        const TcmDPOF dpof(part);
        // Fatal on a mismatch, as the last item is indexed by this count below.
        ASSERT_EQ(dpof.Count(), counts[k]);
        // PIDs restart at 1 in every part, so job 51 of the input becomes PID 1 of the second
        // part.
        EXPECT_EQ(dpof.Items(0)->PID, 1);
        EXPECT_EQ(dpof.Items(counts[k] - 1)->PID, counts[k]);
    }
    EXPECT_EQ(Read(file), input);
}

TEST_F(VMShopDivideDPOFTest, WhenPartsAreWritten)
{
    const struct {
        int Jobs;
        qint32 DivideNum;
        QStringList Copies;
        qint32 Stored;
    } cases[] = {
        {50, 50, {}, 50},
        {50, 1, {}, 50},
        {51, 49, {u"MISC(0001-0050)"_s, u"MISC(0051-0100)"_s}, 50},
        {100, 100, {}, 100},
        {101, 100, {u"MISC(0001-0100)"_s, u"MISC(0101-0200)"_s}, 100},
        {120, 0, {}, 0},
        {120, -1, {}, -1},
        // A file without "[JOB]": nothing to divide.
        {0, 50, {}, 50},
    };
    for (const auto& each : cases) {
        // Clears the part folders of the previous case, which Folders() would otherwise list
        // again.
        QDir(Export).removeRecursively();
        const QString file = Order(each.Jobs);
        Manager.DPOFDivideNum = each.DivideNum;
        Manager.DivideSaveForDPOF(file, Export);
        EXPECT_EQ(Folders(), QStringList{u"MISC"_s} + each.Copies) << each.Jobs << " " << each.DivideNum;
        EXPECT_EQ(Manager.DPOFDivideNum, each.Stored);
    }

    // No file, or an export folder that cannot be made: nothing happens.
    Manager.DPOFDivideNum = 10;
    Manager.DivideSaveForDPOF(Export + u"/MISC/NONE.MRK"_s, Export);
    const QString blocked = Dir.Write(u"blocked"_s, "x");
    Manager.DivideSaveForDPOF(Order(120), blocked + u"/sub"_s);
    // Still 10 rather than 50: both calls gave up before raising the number.
    EXPECT_EQ(Manager.DPOFDivideNum, 10);
    EXPECT_EQ(Folders(), QStringList{u"MISC"_s});
}

TEST_F(VMShopDivideDPOFTest, APartThatCannotBeSavedRaises)
{
    const QString file = Order(120);
    // A plain file takes the name of the second part's folder, so that part has nowhere to go.
    Dir.Write(QDir(Dir.Path()).relativeFilePath(Export) + u"/MISC(0051-0100)"_s, "in the way");
    Manager.DPOFDivideNum = 50;
    EXPECT_THROW(Manager.DivideSaveForDPOF(file, Export), EVMException);
}

TEST_F(VMShopDivideDPOFTest, HundredThousandJobs)
{
    QByteArray many = "[HDR]\r\nGEN REV = 01.10\r\n";
    for (int i = 1; i <= 100000; ++i)
        many += "[JOB]\r\nPRT PID = " + QByteArray::number(i) + "\r\nPRT QTY = 1\r\n<IMG SRC = \"" +
                QByteArray::number(i) + ".jpg\">\r\n";
    const QString file = Dir.Write(QDir(Dir.Path()).relativeFilePath(Export) + u"/MISC/AUTPRINT.MRK"_s, many);
    Manager.DPOFDivideNum = 60000;
    Manager.DivideSaveForDPOF(file, Export);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(Folders(), (QStringList{u"MISC"_s, u"MISC(0001-60000)"_s, u"MISC(60001-120000)"_s}));
    const TcmDPOF second(Export + u"/MISC(60001-120000)/AUTPRINT.MRK"_s);
    ASSERT_EQ(second.Count(), 40000);
    EXPECT_EQ(second.Items(0)->PID, 1);
    // Index 39999 of the second part is job 60000 + 40000 = 100000; the path is kept while the PID
    // is renumbered.
    EXPECT_EQ(second.Items(39999)->Path, u"100000.jpg"_s);
}

}  // namespace
