/*
 * Checks the manager's work on whole order folders: adding and finding orders, making order
 * numbers, numbering file groups, importing a shared folder and deleting old completed orders. The
 * tests build real folders, either in the fixture's root, where the manager keeps its orders, or
 * in a separate directory for folders that come from elsewhere. The clock is fixed, so new numbers
 * start with 250304 and ages in days come out exactly.
 */
#include "VMShop.h"

#include "VERarDateTime.h"
#include "VMLogCapture.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString COrderCode = u"241231-A1B-07-00012"_s;
// Both the date part of new order numbers and the age of completed orders are reckoned from this
// moment.
const QDateTime Today(QDate(2025, 3, 4), QTime(12, 0));

class VMShopManagerTest : public ::testing::Test
{
protected:
    VMOrderFixture F;

    void SetUp() override
    {
        // Has to be set before a test asks for a number or deletes old orders; the results would
        // otherwise change with the day of the run.
        F.Manager->SetClock([] { return Today; });
    }
};

void setModified(const QString& APath, const QDateTime& AWhen)
{
    // utimensat takes seconds and nanoseconds, so the milliseconds are split: 1500 ms become 1 s
    // and 500000000 ns. The two entries are the access time and the modification time.
    const qint64 ms = AWhen.toMSecsSinceEpoch();
    struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0);
}

}  // namespace

TEST_F(VMShopManagerTest, AddingAFolderTwiceGivesTheSameOrder)
{
    const QString folder = F.WriteOrder(COrderCode, u"[:Info]\nOrderCode=241231-A1B-07-00012\n[a.jpg]\nName=a.jpg\n"_s,
                                        {u"a.jpg"_s});
    TcmShopData* order = F.Manager->Add(folder, true);
    ASSERT_NE(order, nullptr);
    // The folder without its closing delimiter is still the same order, so no second one is made.
    EXPECT_EQ(F.Manager->Add(folder.chopped(1), false), order);
    EXPECT_EQ(F.Manager->Add(F.Root() + COrderCode.toLower(), true), order) << "held orders match without case";
    EXPECT_EQ(F.Manager->Count(), 1);
    EXPECT_TRUE(order->FileLoaded());
    EXPECT_EQ(F.Manager->FindItemOnTheOrderCode(COrderCode), order);

    // A folder whose shopdata.ini names a file missing from $FILE is no order.
    const QString broken = F.WriteOrder(u"broken"_s, u"[x.jpg]\nName=x.jpg\n"_s, {u"a.jpg"_s});
    EXPECT_EQ(F.Manager->Add(broken, false), nullptr);
    EXPECT_EQ(F.Manager->Count(), 1);
}

// A folder in the root already has its number: its own name, not the OrderCode in its ini. Folders
// from elsewhere get a number from their type and today's date, or from the parts of their name.
// When no number can be made, the result is false and the variable keeps its value.
TEST_F(VMShopManagerTest, OrderNumbersOfForeignFolders)
{
    QString no = u"unchanged"_s;
    const QString own = F.WriteOrder(COrderCode, u"[:Info]\nOrderCode=X\n"_s, {});
    EXPECT_TRUE(F.Manager->GetOrderNo(own, no, 0, false));
    EXPECT_EQ(no, COrderCode);

    VMTestDir outside;
    F.WriteBytes(outside.File(u"f03/order.xml"_s),
                 "<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS/></ORDER>");
    EXPECT_TRUE(F.Manager->GetOrderNo(outside.File(u"f03"_s), no, 0, false));
    // Date of the clock, type, the number passed in with two digits, then a counter. The order
    // time of 2024 in the XML plays no part.
    EXPECT_EQ(no, u"250304-F03-00-00001"_s);
    // Takes the number 00001. The next call passes 3, and under 03 the counter starts at 00001
    // again; with 0 it goes on to 00002.
    QDir().mkpath(F.Root() + u"250304-F03-00-00001"_s);
    EXPECT_TRUE(F.Manager->GetOrderNo(outside.File(u"f03"_s), no, 3, false));
    EXPECT_EQ(no, u"250304-F03-03-00001"_s);
    EXPECT_TRUE(F.Manager->GetOrderNo(outside.File(u"f03"_s), no, 0, false));
    EXPECT_EQ(no, u"250304-F03-00-00002"_s);

    // The name of a kiosk folder is used as the number, with QKI put into its empty second part.
    // A-B has too few parts and is refused.
    F.WriteBytes(outside.File(u"A--B-C/order.ini"_s), "");
    QDir().mkpath(outside.File(u"A--B-C/$IMAGE"_s));
    EXPECT_TRUE(F.Manager->GetOrderNo(outside.File(u"A--B-C"_s), no, 0, false));
    EXPECT_EQ(no, u"A-QKI-B-C"_s);
    F.WriteBytes(outside.File(u"A-B/order.ini"_s), "");
    QDir().mkpath(outside.File(u"A-B/$IMAGE"_s));
    no = u"kept"_s;
    EXPECT_FALSE(F.Manager->GetOrderNo(outside.File(u"A-B"_s), no, 0, false));
    EXPECT_EQ(no, u"kept"_s);

    // A folder of no known type gets a number, marked VLT, when the last argument is true.
    QDir().mkpath(outside.File(u"plain"_s));
    EXPECT_FALSE(F.Manager->GetOrderNo(outside.File(u"plain"_s), no, 0, false));
    EXPECT_TRUE(F.Manager->GetOrderNo(outside.File(u"plain"_s), no, 0, true));
    EXPECT_EQ(no, u"250304-VLT-00-00001"_s);
    // The unknown type has no mark of its own, so two hyphens meet where it would stand.
    EXPECT_EQ(F.Manager->GetNewOrderNo(TcmShopDataType::sdtUnknown), u"250304--00-00001"_s);
}

// Group codes are renumbered without gaps in rising order: a file without a code is group 0, 5
// becomes 1 and 12 becomes 2. The text file has a section and exists on disk, but its extension
// keeps it out of the list.
TEST_F(VMShopManagerTest, LoadFilesListsEnabledExtensionsAndNumbersTheGroups)
{
    const QString folder =
        F.WriteOrder(COrderCode,
                     u"[:GroupCodes]\nNum=3\nName_0=zero\nName_1=one\nName_2=two\n"
                     "[a.jpg]\nGroupCode=5\n[a.txt]\nName=a.txt\n[b.jpg]\n[c.jpg]\nGroupCode=5\n[d.jpg]\nGroupCode=12\n"_s,
                     {u"a.jpg"_s, u"a.txt"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s});
    TcmShopData* order = F.Manager->Add(folder, false);
    ASSERT_NE(order, nullptr);
    TVMFilesEx& files = order->Files();
    QStringList names;
    QList<qint32> groups;
    for (const auto& entry : files.List()) {
        names.append(entry->Name());
        groups.append(entry->Props().GetInteger(u"GroupCode"_s, -1));
    }
    EXPECT_EQ(names, (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s}));
    EXPECT_EQ(groups, (QList<qint32>{1, 0, 1, 2}));
    ASSERT_EQ(order->GroupCodes.size(), 3);
    EXPECT_EQ(order->GroupCodes[0].Name, u"0"_s);
    EXPECT_EQ(order->GroupCodes[0].Value, u"zero"_s) << "group 0 keeps its name";
    EXPECT_EQ(order->GroupCodes[2].Name, u"2"_s);
}

// Groups are sorted as text and not by value, so 10 comes before 2.
TEST_F(VMShopManagerTest, GroupNamesSortAsText)
{
    TcmShopData* order = F.Manager->Add();
    for (int i = 0; i <= 10; ++i)
        order->FilesAsIs().Add()->Props().SetInteger(u"GroupCode"_s, i);
    // The order's files were never loaded, so the call without force leaves the list empty.
    F.Manager->FixGroupCodes(order, false);
    EXPECT_TRUE(order->GroupCodes.isEmpty()) << "not loaded, not forced";
    F.Manager->FixGroupCodes(order, true);
    QStringList names;
    for (const TVMEasyProperty& group : order->GroupCodes) names.append(group.Name);
    EXPECT_EQ(names.mid(0, 4), (QStringList{u"0"_s, u"1"_s, u"10"_s, u"2"_s}));
}

// The shared folder is outside the root and has no order number, so the import makes one marked
// VLT. The notes file is not taken over.
TEST_F(VMShopManagerTest, SharedFolderBecomesAnImportedOrder)
{
    VMTestDir outside;
    const QString share = outside.File(u"share"_s) + u'/';
    F.WriteBytes(share + u"a.jpg"_s, "aaaa");
    F.WriteBytes(share + u"notes.txt"_s, "n");
    VMOrderFixture::WriteAnsi(share + u"sharedata.ini"_s,
                              u"[:Info]\nShareOrderCode=S1\nShareGoodsCode=SHR-A001\n[:GoodsProperties]\n"
                              "PRA-B001.ShareKey=K\n[:GroupCodes]\nNum=1\nName_0=旅\n[a.jpg]\nName=旅行.jpg\nSize=9\n"_s);
    TcmShopData* order = F.Manager->ShareToShopData(share);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsImported);
    EXPECT_EQ(order->OrderCode, u"250304-VLT-00-00001"_s);
    EXPECT_EQ(order->ShareOrderCode, u"S1"_s);
    EXPECT_EQ(order->GoodsProperties.GetString(PrintA + u".ShareKey"_s), u"K"_s);
    ASSERT_EQ(order->FilesAsIs().Count(), 1);
    const TVMFileEx* entry = order->FilesAsIs().Items(0);
    EXPECT_EQ(entry->Props().GetString(u"OriginalCaption"_s), u"旅行.jpg"_s);
    EXPECT_EQ(entry->Props().GetString(u"GroupName"_s), u"旅"_s);
    // The size comes from the ini; the file on disk has 4 bytes.
    EXPECT_EQ(entry->Size(), 9);

    // With no picture in the folder the import gives no order, and the count shows that no
    // half-made one is left with the manager.
    const QString empty = outside.File(u"empty"_s) + u'/';
    F.WriteBytes(empty + u"sharedata.ini"_s, "[:Info]\r\n");
    F.WriteBytes(empty + u"a.txt"_s, "x");
    const int count = F.Manager->Count();
    EXPECT_EQ(F.Manager->ShareToShopData(empty), nullptr);
    EXPECT_EQ(F.Manager->Count(), count);
}

TEST_F(VMShopManagerTest, OldCompletedOrdersAreDeletedAfterDeleteDay)
{
    F.Manager->SetDeleteDay(10);
    auto makeOrder = [&](const QString& AName, std::optional<double> AAgeDays) {
        const QString folder = F.Root() + AName + u'/';
        F.WriteBytes(folder + u"$FILE/a.jpg"_s, "a");
        if (AAgeDays) {
            F.WriteBytes(folder + u"completed.ini"_s, "");
            // A day has 86400000 ms, so 9.9 days go back 855360000 ms. Whole days would not allow
            // a case just below the limit.
            setModified(folder + u"completed.ini"_s, Today.addMSecs(-qint64(*AAgeDays * 86400000.0)));
        }
        return folder;
    };
    const QString exact = makeOrder(u"250222-VLT-01-00001"_s, 10.0);
    const QString young = makeOrder(u"250222-VLT-01-00002"_s, 9.9);
    const QString open = makeOrder(u"250222-VLT-01-00003"_s, std::nullopt);
    const QString shortName = makeOrder(u"250222-VLT-1-00004"_s, 20.0);
    const QString remote = makeOrder(u"250222-A1B2C3-00005"_s, 30.0);

    // A link among the order folders is removed as a link; its target stays whole.
    VMTestDir outside;
    const QString target = outside.File(u"target"_s) + u'/';
    F.WriteBytes(target + u"completed.ini"_s, "");
    F.WriteBytes(target + u"keep.jpg"_s, "k");
    // Far over the limit, so the link to this folder is due for deletion and the checks below show
    // what happens to the target.
    setModified(target + u"completed.ini"_s, Today.addDays(-40));
    const QString link = F.Root() + u"250222-VLT-01-00009"_s;
    ASSERT_TRUE(QFile::link(outside.File(u"target"_s), link));

    VMLogCapture log;
    F.Manager->DeleteOldDatasLazy();
    EXPECT_FALSE(QFileInfo::exists(exact));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(open));
    EXPECT_TRUE(QFileInfo::exists(shortName));
    EXPECT_FALSE(QFileInfo::exists(remote));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(target + u"keep.jpg"_s).isFile());
    EXPECT_TRUE(QFileInfo(target + u"completed.ini"_s).isFile());
    // Three lines: the order of exactly 10 days, the one with the six-character part, and the
    // link.
    EXPECT_EQ(log.Lines().filter(u"DeleteOldDatasLazy:Delete -> "_s).size(), 3);
}

// The first call makes the code of 16 characters; the second has to give back the same one and not
// a new one.
TEST_F(VMShopManagerTest, PublisherCodeIsMadeOnce)
{
    const QString code = F.Manager->PublisherCode();
    EXPECT_EQ(code.size(), 16);
    EXPECT_EQ(F.Manager->PublisherCode(), code);
}
