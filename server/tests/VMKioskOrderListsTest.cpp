// The stations' order lists: the local scan, the server lists, the sync test in the refresh,
// MoveTo, the telephone texts, OrderChanged and the deletion of a normal station's order.

#include "VMFtpPeerFixture.h"

#include "VERarDateTime.h"
#include "VMIniFile.h"
#include "VMKioskOrderList.h"

#include <cmath>

using namespace Qt::StringLiterals;

// Adds helpers to the FTP peer fixture that build stations, order folders and stored priorities on
// disk. RefreshOrderList, OrderChanged and DeleteOrder then work on real folders under FDir.
class VMKioskOrderListsTest : public FtpPeerFixture
{
protected:
    // The path contains the ID, so two normal stations in one test do not share a folder. The ID
    // also decides which order codes belong to the station: 3 goes with "-03-".
    TcmKioskData* Normal(qint32 AID)
    {
        TcmKioskData* kd = FManager.Add();
        kd->SetKioskType(TcmKioskType::ktNormal);
        kd->SetID(AID);
        kd->SetPath(FDir.Path() + u"/normal%1/"_s.arg(AID));
        return kd;
    }

    // An order folder in the system's own format.
    static void OrderFolder(const TcmKioskData* AKD, const QString& ACode, const QByteArray& AInfo = {})
    {
        // Creating $FILE creates the order folder above it too, so shopdata.ini can be written
        // next. AInfo holds complete lines for the [:Info] section, each with its own line end.
        const QString folder = AKD->KioskDatasDir() + u'/' + ACode;
        QDir().mkpath(folder + u"/$FILE"_s);
        WriteFile(folder + u"/shopdata.ini"_s, "[:Info]\r\n" + AInfo);
    }

    // Priorities set at the station live in the station's ini file under the order code, apart
    // from the order's own shopdata.ini. The file must be written out here because the refresh
    // reads it from disk.
    static void StorePriority(const TcmKioskData* AKD, const QString& ACode, const QString& APriority)
    {
        TVMIniFile ini(AKD->IniPath());
        ini.WriteString(u"Priority"_s, ACode, APriority);
        ini.UpdateFile(1, 0);
    }

    // Keeps the list's order, so a comparison with the result checks the sorting as well as the
    // content.
    static QStringList Codes(const TcmKioskOrderList& AList)
    {
        QStringList codes;
        for (int i = 0; i < AList.Count(); ++i) codes.append(AList.Items(i)->OrderCode());
        return codes;
    }

    // Removes the fixture's two stations so that only the test's own station counts in a refresh
    // or in OrderChanged. The pointers are reset because the stations they named are gone from the
    // registry.
    void NoServerStations()
    {
        FManager.Delete(FRemote);
        FManager.Delete(FStation);
        FRemote = FStation = nullptr;
    }
};

TEST_F(VMKioskOrderListsTest, LocalScanKeepsOnlyTheStationsOwnFolders)
{
    NoServerStations();
    TcmKioskData* kd = Normal(3);
    OrderFolder(kd, u"240102-VLT-03-00001"_s);
    // Two near misses for station 3: the number of another station, and its own number without the
    // leading zero. Only the two-digit form "03" is accepted.
    OrderFolder(kd, u"240102-VLT-04-00001"_s);
    OrderFolder(kd, u"240102-VLT-3-00001"_s);
    QDir().mkpath(kd->KioskDatasDir() + u"/240102-VLT-03-00002"_s);  // not an order folder
    FManager.RefreshOrderList(false);
    EXPECT_EQ(Codes(kd->OrderList()), QStringList{u"240102-VLT-03-00001"_s});
    // The stored path is the cleaned folder with a closing slash.
    EXPECT_EQ(kd->OrderList().Items(0)->Path(), QDir::cleanPath(kd->KioskDatasDir()) + u"/240102-VLT-03-00001/"_s);

    TcmKioskData* remote = FManager.Add();
    remote->SetKioskType(TcmKioskType::ktRemote);
    remote->SetID(50);
    remote->SetPath(FDir.Path() + u"/remote/"_s);
    // With this setting the remote station's orders are taken from its local folder, so the scan
    // can be tested without a server.
    FManager.SetRemoteIsLocal(true);
    // A remote station takes codes with a middle part such as AB12CD. The VLT form is turned down
    // there even though 50 is the station's own ID.
    OrderFolder(remote, u"240102-AB12CD-00001"_s);
    OrderFolder(remote, u"240102-VLT-50-00001"_s);
    FManager.RefreshOrderList(false);
    EXPECT_EQ(Codes(remote->OrderList()), QStringList{u"240102-AB12CD-00001"_s});
}

TEST_F(VMKioskOrderListsTest, LocalPriorityTable)
{
    NoServerStations();
    TcmKioskData* kd = Normal(3);
    // A usable stored priority wins over the order's own, and without either the result is C. A
    // stored value that is not usable, such as G or AB, gives C directly: the fourth row does not
    // fall back to its own E.
    const struct
    {
        const char* Code;
        const char* Stored;  // nullptr: none
        const char* Own;     // [:Info] Priority; nullptr: none
        const char* Expected;
    } cases[] = {
        {"240102-VLT-03-00001", "B", "E", "B"},
        {"240102-VLT-03-00002", nullptr, "E", "E"},
        {"240102-VLT-03-00003", nullptr, nullptr, "C"},
        {"240102-VLT-03-00004", "G", "E", "C"},
        {"240102-VLT-03-00005", "AB", nullptr, "C"},
    };
    for (const auto& c : cases) {
        OrderFolder(kd, QString::fromLatin1(c.Code),
                    c.Own ? QByteArray("Priority=") + c.Own + "\r\nUserTelephone=03\r\n" : QByteArray());
        if (c.Stored) StorePriority(kd, QString::fromLatin1(c.Code), QString::fromLatin1(c.Stored));
    }
    FManager.RefreshOrderList(false);
    ASSERT_EQ(kd->OrderList().Count(), 5);
    for (const auto& c : cases) {
        const TcmKioskOrder* order = kd->OrderList().FindItemFromOrderCode(QString::fromLatin1(c.Code));
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->Priority(), QString::fromLatin1(c.Expected)) << c.Code;
        // Holds for the rows with an empty [:Info] section too.
        EXPECT_TRUE(order->UsePaymentPerson());
    }
}

TEST_F(VMKioskOrderListsTest, ServerListsPrioritiesAndSync)
{
    // The open list also names an order of station 98, which must not show up in the list of
    // station 99.
    const QString a = u"240102-VLT-99-00001"_s, b = u"240102-VLT-99-00002"_s, c = u"240102-VLT-99-00003"_s;
    ASSERT_TRUE(SetScenario(
        {{u"order_lists"_s,
          QJsonObject{{u"open"_s, QJsonArray{a, b, c, u"240102-VLT-98-00001"_s}},
                      {u"incomplete"_s, QJsonArray{u"240102-VLT-99-00010"_s}},
                      {u"canceled"_s, QJsonArray{u"240102-VLT-99-00011"_s}},
                      {u"mail_error"_s, QJsonArray()},
                      {u"completed"_s, QJsonArray{u"240102-VLT-99-00012"_s}}}}}));
    // Two unusable values and one usable: AB and G turn into C, D stays.
    StorePriority(FStation, a, u"AB"_s);
    StorePriority(FStation, b, u"G"_s);
    StorePriority(FStation, c, u"D"_s);
    const TDateTime now = VMQDateTimeToDateTime(QDateTime::currentDateTime());
    // The clock stands still, so the sync date can be compared exactly at the end.
    FManager.SetClock([now] { return now; });
    FManager.SetFTPSyncInterval(5);
    // TDateTime counts in days, so 3.0 / 1440.0 is three minutes. That lies inside the sync
    // interval of 5, and the refresh without force must leave the server alone.
    FStation->SetLatestSyncDate(now - 3.0 / 1440.0);
    FRemote->SetLatestSyncDate(now - 3.0 / 1440.0);

    FManager.RefreshOrderList(false);
    EXPECT_EQ(FStation->OrderList().Count(), 0);
    EXPECT_TRUE(FPeer.Requests(u"/velto-mar/ordavine_99/main.php"_s).isEmpty());

    // The argument true forces the sync although the interval has not passed.
    FManager.RefreshOrderList(true);
    EXPECT_EQ(Codes(FStation->OrderList()), (QStringList{a, b, c}));
    QStringList priorities;
    for (int i = 0; i < FStation->OrderList().Count(); ++i) priorities.append(FStation->OrderList().Items(i)->Priority());
    EXPECT_EQ(priorities, (QStringList{u"C"_s, u"C"_s, u"D"_s}));
    // Orders outside the open list get a fixed letter: Z for completed and incomplete, X for
    // canceled. Canceled orders are flagged as incomplete as well.
    ASSERT_EQ(FStation->OrderListCompleted().Count(), 1);
    EXPECT_EQ(FStation->OrderListCompleted().Items(0)->Priority(), u"Z"_s);
    ASSERT_EQ(FStation->OrderListCanceled().Count(), 1);
    EXPECT_EQ(FStation->OrderListCanceled().Items(0)->Priority(), u"X"_s);
    EXPECT_TRUE(FStation->OrderListCanceled().Items(0)->Incomplete());
    ASSERT_EQ(FStation->OrderListIncomplete().Count(), 1);
    EXPECT_EQ(FStation->OrderListIncomplete().Items(0)->Priority(), u"Z"_s);
    EXPECT_TRUE(FStation->OrderListIncomplete().Items(0)->Incomplete());
    // The sync stores the time of the injected clock, which starts the next interval.
    EXPECT_EQ(FStation->LatestSyncDate(), now);
}

TEST_F(VMKioskOrderListsTest, MoveToKeepsNewestFirst)
{
    TcmKioskOrderList& from = FStation->OrderList();
    TcmKioskOrderList& to = FStation->OrderListCompleted();
    // The target must already be sorted newest first, because MoveTo looks for the place of the
    // new entry in that order.
    to.Add()->SetOrderCode(u"240103-VLT-99-00001"_s);
    to.Add()->SetOrderCode(u"240101-VLT-99-00001"_s);
    TcmKioskOrder* order = from.Add();
    order->SetOrderCode(u"240102-VLT-99-00001"_s);
    order->SetUserName(u"Sato"_s);
    // Moving to the same list or to none returns -1 and leaves the order where it is.
    EXPECT_EQ(order->MoveTo(&from), -1);
    EXPECT_EQ(order->MoveTo(nullptr), -1);
    EXPECT_EQ(from.Count(), 1);
    // The result is the new index: 240102 belongs between 240103 at 0 and 240101, so it is 1.
    EXPECT_EQ(order->MoveTo(&to), 1);
    EXPECT_EQ(from.Count(), 0);
    EXPECT_EQ(Codes(to), (QStringList{u"240103-VLT-99-00001"_s, u"240102-VLT-99-00001"_s, u"240101-VLT-99-00001"_s}));
    // The moved order is read through the target list; its user data and its station have to come
    // along.
    EXPECT_EQ(to.Items(1)->UserName(), u"Sato"_s);
    EXPECT_EQ(to.Items(1)->KioskData(), FStation);
}

TEST(VMKioskOrderTelephoneTest, Texts)
{
    // The long form marks the mobile number with (携帯) and separates with " / ", the short form
    // uses (M) and "/". An empty number drops out together with its separator and mark.
    const struct
    {
        const char* Tel;
        const char* Mobile;
        const char* Full;
        const char* Simple;
    } cases[] = {
        {"", "090", "090(携帯)", "090(M)"},
        {"03", "090", "03 / 090(携帯)", "03/090(M)"},
        {"03", "", "03", "03"},
        {"", "", "", ""},
    };
    // A list without a station is enough, as the texts depend on the order's own fields only.
    TcmKioskOrderList list(nullptr);
    for (const auto& c : cases) {
        TcmKioskOrder* order = list.Add();
        order->SetUserTelephone(QString::fromUtf8(c.Tel));
        order->SetUserMobile(QString::fromUtf8(c.Mobile));
        // The S setters get the same numbers, so the S texts must equal the others.
        order->SetUserTelephoneS(QString::fromUtf8(c.Tel));
        order->SetUserMobileS(QString::fromUtf8(c.Mobile));
        EXPECT_EQ(order->UserTelephoneAndMobile(), QString::fromUtf8(c.Full));
        EXPECT_EQ(order->UserTelephoneAndMobileSimple(), QString::fromUtf8(c.Simple));
        EXPECT_EQ(order->UserTelephoneAndMobileS(), QString::fromUtf8(c.Full));
        EXPECT_EQ(order->UserTelephoneAndMobileSSimple(), QString::fromUtf8(c.Simple));
    }
}

TEST_F(VMKioskOrderListsTest, OrderChangedCountsAndCodes)
{
    NoServerStations();
    TcmKioskData* kd = Normal(2);
    OrderFolder(kd, u"240102-VLT-02-00001"_s);
    OrderFolder(kd, u"240102-VLT-02-00002"_s);
    // The third folder is written in lower case and still counts as an order: three folders
    // against two list entries is a change.
    OrderFolder(kd, u"240102-vlt-02-00003"_s);
    kd->OrderList().Add()->SetOrderCode(u"240102-VLT-02-00001"_s);
    kd->OrderList().Add()->SetOrderCode(u"240102-VLT-02-00002"_s);
    EXPECT_TRUE(FManager.OrderChanged());
    QDir(kd->KioskDatasDir() + u"/240102-vlt-02-00003"_s).removeRecursively();
    // Now the counts agree and one code differs only in case, which is no change.
    kd->OrderList().Items(1)->SetOrderCode(u"240102-vlt-02-00002"_s);
    EXPECT_FALSE(FManager.OrderChanged());
    // The counts still agree, so this change can only be found by comparing the codes.
    kd->OrderList().Items(1)->SetOrderCode(u"240102-VLT-02-00009"_s);
    EXPECT_TRUE(FManager.OrderChanged());
}

TEST_F(VMKioskOrderListsTest, DeleteOrderOfANormalStationStaysInItsFolder)
{
    NoServerStations();
    TcmKioskData* kd = Normal(2);
    OrderFolder(kd, u"240102-VLT-02-00001"_s);
    // Lies beside the station's folder, not inside it.
    const QString outside = FDir.Path() + u"/keep/"_s;
    WriteFile(outside + u"file"_s, "x");

    TcmKioskOrder* bad = kd->OrderList().Add();
    bad->SetPath(outside);
    EXPECT_FALSE(FManager.DeleteOrder(bad));
    EXPECT_TRUE(QFileInfo::exists(outside + u"file"_s));
    // As text this path starts with the station's folder, but the two steps up lead out of it.
    // DeleteOrder must therefore judge the resolved path, not the prefix.
    bad->SetPath(kd->KioskDatasDir() + u"/240102-VLT-02-00001/../../keep/"_s);
    EXPECT_FALSE(FManager.DeleteOrder(bad));
    EXPECT_TRUE(QFileInfo::exists(outside + u"file"_s));

    TcmKioskOrder* good = kd->OrderList().Add();
    // An order folder directly below the station's data folder is accepted and removed with its
    // content.
    good->SetPath(kd->KioskDatasDir() + u"/240102-VLT-02-00001/"_s);
    EXPECT_TRUE(FManager.DeleteOrder(good));
    EXPECT_FALSE(QFileInfo::exists(kd->KioskDatasDir() + u"/240102-VLT-02-00001"_s));
}
