// Housekeeping of the FTP server: connection test, one order's folder, old completed orders
// aged by the listing, and the share area. Ages are made with utime on the peer's tree and
// an injected clock; the pauses after deletions go to the injected sleeper.

#include "VMFtpPeerFixture.h"

#include "VERarDateTime.h"
#include "VMKioskOrderList.h"

using namespace Qt::StringLiterals;

namespace {

const QString C1 = u"240102-VLT-99-00001"_s;
const QString C2 = u"240102-VLT-99-00002"_s;
const QString C3 = u"240102-VLT-99-00003"_s;
const QString R1 = u"240102-ABC123-00001"_s;
// Seconds in a day, the unit that Age() expects.
constexpr qint64 kDay = 86400;

}  // namespace

// Adds a frozen clock and empty order lists on the script side to the peer fixture, so that age
// limits can be tested to the second.
class VMKioskFTPCleanTest : public FtpPeerFixture
{
protected:
    // The base setup runs first because it starts the peer, which must be running to accept the
    // scenario.
    void SetUp() override
    {
        FtpPeerFixture::SetUp();
        // Rounded to whole seconds because utime stores no fractions; the ages set from it are
        // then exact.
        FReference = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        const TDateTime now = VMQDateTimeToDateTime(FReference);
        // The time is captured by value, so it stands still however long the test takes. With a
        // running clock, an order placed one second below the limit could cross it.
        FManager.SetClock([now] { return now; });
        // The refresh after a deletion asks the station script; give it empty lists.
        ASSERT_TRUE(SetScenario({{u"order_lists"_s, QJsonObject{{u"open"_s, QJsonArray()},
                                                               {u"incomplete"_s, QJsonArray()},
                                                               {u"canceled"_s, QJsonArray()}}}}));
    }

    // These paths hold the numbers 99 and 50 and assume the FTP root "/", matching the stations
    // made by the base fixture.
    QString OrderDir(const QString& ACode) const { return Local(u"/velto-mar/ordavine_99/datas/"_s + ACode); }
    QString RemoteDir(const QString& ACode) const { return Local(u"/velto-mar/remote_50/datas/"_s + ACode); }
    QString ShareDir() const { return Local(u"/velto-mar/ordavine_99/share"_s); }

    // Adds the order to the station's list in memory only; its folder on the server has to be
    // written separately.
    void Completed(TcmKioskData* AKD, const QString& ACode) { AKD->OrderListCompleted().Add()->SetOrderCode(ACode); }

    QDateTime FReference;
};

// With no completed orders there is nothing to check, so the result is false and the command log
// stays empty.
TEST_F(VMKioskFTPCleanTest, EmptyCompletedListNeverConnects)
{
    EXPECT_FALSE(FManager.FTPDeleteOldOrder(FStation));
    EXPECT_FALSE(FManager.FTPDeleteOldOrder4R(FRemote));
    EXPECT_TRUE(Commands().isEmpty());
}

// An order goes when it carries the _downloaded marker and its folder is at least DeleteDay old.
// With a limit of 7 days, 604800 seconds is deleted and 604799 is kept; without the marker even
// 100 days do not count.
TEST_F(VMKioskFTPCleanTest, OldOrdersByFolderAgeTable)
{
    FStation->SetDeleteDay(7);
    const struct
    {
        const QString& Code;
        bool Downloaded;
        qint64 AgeSeconds;
        bool Deleted;
    } cases[] = {
        {C1, true, 7 * kDay, true},       // exactly DeleteDay old
        {C2, true, 7 * kDay - 1, false},  // a second younger
        {C3, false, 100 * kDay, false},   // never downloaded
    };
    for (const auto& c : cases) {
        WriteFile(OrderDir(c.Code) + u"/file.zip.001"_s, "z");
        if (c.Downloaded) WriteFile(OrderDir(c.Code) + u"/_downloaded"_s, {});
        // Has to follow the writes above, which would otherwise reset the folder's time to the
        // present.
        Age(OrderDir(c.Code), FReference, c.AgeSeconds);
        Completed(FStation, c.Code);
    }
    EXPECT_TRUE(FManager.FTPDeleteOldOrder(FStation));
    for (const auto& c : cases) EXPECT_EQ(!QFileInfo::exists(OrderDir(c.Code)), c.Deleted) << c.Code.toStdString();
    // One order was deleted, so there is one pause of 500 milliseconds.
    EXPECT_EQ(FPauses, QList<int>{500});
    EXPECT_EQ(LinesStartingWith(u"FTPDeleteOrder 削除に成功(Interval:500msec)"_s).size(), 1);
    // Two orders are kept, but only one such line is logged.
    EXPECT_EQ(LinesStartingWith(u"FTPDeleteOrder 削除対称でない"_s).size(), 1);
    // The deletion rebuilt the lists from the server.
    EXPECT_EQ(FStation->OrderListCompleted().Count(), 0);
}

TEST_F(VMKioskFTPCleanTest, RefusedDeletionIsAFailure)
{
    // The folder is two days old against a limit of one day, so the order is due and only the
    // server's refusal can keep it.
    FStation->SetDeleteDay(1);
    WriteFile(OrderDir(C1) + u"/_downloaded"_s, {});
    Age(OrderDir(C1), FReference, 2 * kDay);
    Completed(FStation, C1);
    // The empty lists and the fault travel in one scenario, so the lists are stated again beside
    // the fault.
    QJsonObject scenario{{u"order_lists"_s, QJsonObject{{u"open"_s, QJsonArray()}, {u"incomplete"_s, QJsonArray()},
                                                        {u"canceled"_s, QJsonArray()}}},
                         {u"ftp_faults"_s, QJsonObject{{u"refuse_delete"_s,
                                                        QJsonArray{u"/velto-mar/ordavine_99/datas/"_s + C1}}}}};
    ASSERT_TRUE(SetScenario(scenario));
    EXPECT_FALSE(FManager.FTPDeleteOldOrder(FStation));
    EXPECT_TRUE(QFileInfo::exists(OrderDir(C1)));
    EXPECT_EQ(LinesStartingWith(u"FTPDeleteOrder 削除に失敗"_s).size(), 1);
    // A pause follows only a successful deletion.
    EXPECT_TRUE(FPauses.isEmpty());
}

// For a remote station the age is that of the _completed file, not of the folder. With a limit of
// 7 days, a marker 8 days old leads to deletion, one a day old does not, and an order without the
// marker is kept.
TEST_F(VMKioskFTPCleanTest, RemoteStationAgesByCompletedMarker)
{
    FRemote->SetDeleteDay(7);
    const QString old = R1, fresh = u"240102-ABC123-00002"_s, noMarker = u"240102-ABC123-00003"_s;
    for (const QString& code : {old, fresh, noMarker}) {
        WriteFile(RemoteDir(code) + u"/_downloaded"_s, {});
        Completed(FRemote, code);
    }
    WriteFile(RemoteDir(old) + u"/_completed"_s, {});
    WriteFile(RemoteDir(fresh) + u"/_completed"_s, {});
    Age(RemoteDir(old) + u"/_completed"_s, FReference, 8 * kDay);
    Age(RemoteDir(fresh) + u"/_completed"_s, FReference, kDay);
    // The folders themselves look old: the remote station must not go by them.
    Age(RemoteDir(fresh), FReference, 30 * kDay);
    Age(RemoteDir(noMarker), FReference, 30 * kDay);
    EXPECT_TRUE(FManager.FTPDeleteOldOrder4R(FRemote));
    // This order's folder was never aged, so its deletion can only come from the old marker.
    EXPECT_FALSE(QFileInfo::exists(RemoteDir(old)));
    EXPECT_TRUE(QFileInfo::exists(RemoteDir(fresh)));
    EXPECT_TRUE(QFileInfo::exists(RemoteDir(noMarker)));
    const QStringList young = LinesStartingWith(u"FTPDeleteOrder4R 削除対称でない("_s);
    // Only the order with a young marker is reported here; the one without a marker adds no such
    // line. The text ends with the limit in brackets, matching the DeleteDay set above.
    ASSERT_EQ(young.size(), 1);
    EXPECT_TRUE(young.first().endsWith(u" [7])"_s)) << young.first().toStdString();
}

TEST_F(VMKioskFTPCleanTest, ShareDataByCodePrefixAndByAge)
{
    // Two folders and a plain file share the first order's prefix, and one folder belongs to
    // another order. Deleting by code must take both folders and leave the file and the other
    // order alone.
    WriteFile(ShareDir() + u'/' + C1 + u"_SHARE-01/a.jpg"_s, "a");
    WriteFile(ShareDir() + u'/' + C1 + u"_SHARE-02/b.jpg"_s, "b");
    WriteFile(ShareDir() + u'/' + C1 + u"_note.txt"_s, "file");
    WriteFile(ShareDir() + u'/' + C2 + u"_SHARE-01/c.jpg"_s, "c");
    EXPECT_TRUE(FManager.FTPDeleteShareData(FStation, C1));
    EXPECT_FALSE(QFileInfo::exists(ShareDir() + u'/' + C1 + u"_SHARE-01"_s));
    EXPECT_FALSE(QFileInfo::exists(ShareDir() + u'/' + C1 + u"_SHARE-02"_s));
    EXPECT_TRUE(QFileInfo::exists(ShareDir() + u'/' + C1 + u"_note.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(ShareDir() + u'/' + C2 + u"_SHARE-01"_s));
    EXPECT_EQ(FPauses, (QList<int>{500, 500}));

    // Emptied so that the count at the end covers the second run only.
    FPauses.clear();
    FStation->SetShareDataDeleteDay(30);
    // The age run, unlike the one by code, removes plain files too. The entry aged exactly 30 days
    // shows that the limit itself already counts as old.
    Age(ShareDir() + u'/' + C1 + u"_note.txt"_s, FReference, 31 * kDay);
    Age(ShareDir() + u'/' + C2 + u"_SHARE-01"_s, FReference, 30 * kDay);
    WriteFile(ShareDir() + u"/young.txt"_s, "y");
    EXPECT_TRUE(FManager.FTPDeleteOldShareData(FStation));
    EXPECT_EQ(QDir(ShareDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"young.txt"_s});
    // One pause for the file and one for the folder.
    EXPECT_EQ(FPauses.size(), 2);
}

// An empty name is the prefix of every share folder and, as a path part, the share area
// itself: such names are refused before the server is contacted.
TEST_F(VMKioskFTPCleanTest, ShareCallsRefuseUnsafeNamesBeforeConnecting)
{
    // Shares of two different orders are laid out so that a deletion reaching too far would show
    // in either of them.
    WriteFile(ShareDir() + u'/' + C1 + u"_SHARE-01/a.jpg"_s, "a");
    WriteFile(ShareDir() + u'/' + C2 + u"_SHARE-01/b.jpg"_s, "b");
    const QString src = FDir.Path() + u"/share-src"_s;
    // The upload source exists and holds a file, so a false result cannot be blamed on a missing
    // folder.
    WriteFile(src + u"/new.jpg"_s, "new");
    for (const QString& name : {QString(), u"."_s, u".."_s, C1 + u"/x"_s, u"a\\b"_s, C1 + u"\r"_s}) {
        SCOPED_TRACE(name.toStdString());
        ClearCommands();
        // The captured log grows over all rounds, so each round compares with its own starting
        // count and expects exactly one new line per call.
        const int refusedDeletes = LinesStartingWith(u"FTPDeleteShareData:refused order code"_s).size();
        const int refusedUploads = LinesStartingWith(u"UploadToShare:refused remote name"_s).size();
        EXPECT_FALSE(FManager.FTPDeleteShareData(FStation, name));
        EXPECT_FALSE(FManager.UploadToShare(FStation, name, src));
        EXPECT_TRUE(Commands().isEmpty());
        EXPECT_EQ(LinesStartingWith(u"FTPDeleteShareData:refused order code"_s).size(), refusedDeletes + 1);
        EXPECT_EQ(LinesStartingWith(u"UploadToShare:refused remote name"_s).size(), refusedUploads + 1);
    }
    EXPECT_EQ(ReadFile(ShareDir() + u'/' + C1 + u"_SHARE-01/a.jpg"_s), "a");
    EXPECT_EQ(ReadFile(ShareDir() + u'/' + C2 + u"_SHARE-01/b.jpg"_s), "b");
    // The upload must not have added anything either, so the area still holds just the two
    // folders.
    EXPECT_EQ(QDir(ShareDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(VMKioskFTPCleanTest, TestAndDeleteOrder)
{
    // A ktNormal station has no FTP side here: both calls return false without sending a command.
    TcmKioskData* normal = FManager.Add();
    normal->SetKioskType(TcmKioskType::ktNormal);
    ClearCommands();
    EXPECT_FALSE(FManager.FTPTest(normal));
    EXPECT_FALSE(FManager.FTPDeleteOrder(normal, C1));
    EXPECT_TRUE(Commands().isEmpty());

    // Nothing created this two-level folder beforehand, so the check below shows that the
    // connection test makes a missing root.
    FStation->SetFtpRoot(u"/shop/root"_s);
    EXPECT_TRUE(FManager.FTPTest(FStation));
    EXPECT_TRUE(QFileInfo(Local(u"/shop/root"_s)).isDir());
    // Set back because OrderDir() builds its paths for the root "/".
    FStation->SetFtpRoot(u"/"_s);

    // A folder that does not exist counts as a successful deletion, so repeating the call does no
    // harm.
    EXPECT_TRUE(FManager.FTPDeleteOrder(FStation, C1));  // already gone
    // The file lies in a subfolder, so the deletion has to work down through the tree.
    WriteFile(OrderDir(C1) + u"/sub/x"_s, "x");
    TcmKioskOrder* order = FStation->OrderList().Add();
    order->SetOrderCode(C1);
    // Starts from the order object instead of a station and code, and must remove the server
    // folder as well. The pointer is not used after this call.
    EXPECT_TRUE(FManager.DeleteOrder(order));
    EXPECT_FALSE(QFileInfo::exists(OrderDir(C1)));
    // As a path part, ".." would lead from the datas folder to its parent, so the call must return
    // false.
    EXPECT_FALSE(FManager.FTPDeleteOrder(FStation, u".."_s));
}
