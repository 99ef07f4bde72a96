// The registry's FTP clients, the server's order lists with their settings files, order
// downloads, marker files and the sync test, against the peer's scripts and FTP server.

#include "VMFtpPeerFixture.h"

#include "VERarDateTime.h"
#include "VMProperties.h"

#include <QCryptographicHash>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The COrder codes are used for folders below ordavine_99 and CRemote1 for one below remote_50.
// They differ in their last digits, so a failed comparison shows at once which order ended up in
// the wrong list or folder.
const QString COrder1 = u"240102-VLT-99-00001"_s;
const QString COrder2 = u"240102-VLT-99-00002"_s;
const QString COrder3 = u"240102-VLT-99-00003"_s;
const QString COrder4 = u"240102-VLT-99-00004"_s;
const QString CRemote1 = u"240102-ABC123-00001"_s;
const QString R2 = u"240102-ABC123-00002"_s;

// Builds the array for one list of a scenario. An empty argument still gives an array, so the key
// is sent with nothing in it, which is not the same as leaving the key out.
QJsonArray Codes(const QStringList& ACodes)
{
    return QJsonArray::fromStringList(ACodes);
}

}  // namespace

// Adds one disc goods and one print goods to the fixture's list and builds settings text that
// refers to them, so that the hide filters have an order with a disc and an order of prints alone
// to tell apart.
class VMKioskFTPOrdersTest : public FtpPeerFixture
{
protected:
    void SetUp() override
    {
        FtpPeerFixture::SetUp();
        // The cast gives write access to the goods already in the list, so that its system type
        // can be set after Add. Without the disc type, the order built by DiscOrder would not
        // count as one that includes a disc.
        auto* disc = const_cast<TcmGoods*>(FGoods.Add(u"DVD-01"_s));
        disc->GoodsSystemType = TcmGoodsSystemType::gstDisc;
        FGoods.Add(u"PRINT-01"_s);
    }

    // Local maps a server path to the place on disk that the peer serves. A file written below
    // this folder is what the FTP client finds, and a marker the client stores can be checked
    // here.
    QString OrderDir(const QString& ACode) const { return Local(u"/velto-mar/ordavine_99/datas/"_s + ACode); }
    QString RemoteDir(const QString& ACode) const { return Local(u"/velto-mar/remote_50/datas/"_s + ACode); }

    // AExtra is spliced in before the [:GoodsProperties] header, so bare keys passed in it belong
    // to [:Info]. It has to end with a line break, or the header would be joined to its last line.
    static QByteArray PrintOrder(const QByteArray& AExtra = {})
    {
        // The values differ from what an order shows without details: priority B against the
        // default C, a user name against an empty one. The {%RETURN%} mark in the comment must
        // come back as CR LF.
        return "[:Info]\r\nPriority=B\r\nUserName=Yamada\r\nUserComment=a{%RETURN%}b\r\nTotalPrice=1200\r\n"
               "UsePaymentPerson=1\r\n" +
               AExtra + "[:GoodsProperties]\r\nPRINT-01.Count=2\r\n";
    }
    static QByteArray DiscOrder() { return "[:Info]\r\nPriority=A\r\n[:GoodsProperties]\r\nDVD-01.Count=1\r\n"; }
};

// FTPCreate answers false for a normal station and for null, and after the refusal the caller's
// pointer is still empty. For an FTP or a remote station it fills the pointer with a client that
// can connect.
TEST_F(VMKioskFTPOrdersTest, ClientsOnlyForFtpAndRemoteStations)
{
    std::unique_ptr<TVMFTP> ftp;
    TcmKioskData* normal = FManager.Add();
    normal->SetKioskType(TcmKioskType::ktNormal);
    EXPECT_FALSE(FManager.FTPCreate(normal, ftp));
    EXPECT_EQ(ftp, nullptr);
    EXPECT_FALSE(FManager.FTPCreate(nullptr, ftp));

    ASSERT_TRUE(FManager.FTPCreate(FStation, ftp));
    EXPECT_EQ(ftp->Data(), FStation);
    EXPECT_EQ(ftp->HostAddress(), Host());
    EXPECT_TRUE(ftp->CustomVerify());
    ASSERT_TRUE(ftp->Connect());
    // The pointer still owns the connected client of the first station here, so the call also
    // covers a holder that is already in use.
    ASSERT_TRUE(FManager.FTPCreate(FRemote, ftp));
    EXPECT_TRUE(ftp->Connect());
}

// With the last argument false the lists come from the script alone and no FTP command is sent.
// What only the settings file could tell therefore stays at its default: the date is NaN, the
// priority C and the user name empty.
TEST_F(VMKioskFTPOrdersTest, ListsWithoutDetails)
{
    // The completed key is left out on purpose: the call must still succeed and give an empty
    // completed list.
    ASSERT_TRUE(SetScenario({{u"order_lists"_s, QJsonObject{{u"open"_s, Codes({COrder1, COrder2})},
                                                           {u"incomplete"_s, Codes({COrder3})},
                                                           {u"canceled"_s, Codes({COrder4})}}}}));
    TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
    ASSERT_TRUE(FManager.FTPGetOrderList(FStation, open, completed, incomplete, canceled, false));
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].OrderCode, COrder1);
    EXPECT_TRUE(std::isnan(open[0].Date));
    EXPECT_EQ(open[0].Priority, u"C"_s);
    EXPECT_EQ(open[0].GeneratorType, TcmShopDataGeneratorType::sdgtOrdavine);
    EXPECT_TRUE(open[0].UserName.isEmpty());
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(incomplete.size(), 1u);
    EXPECT_EQ(canceled.size(), 1u);
    EXPECT_TRUE(Commands().isEmpty());

    // The two list methods are tied to the station type. FTPGetOrderList refuses the remote
    // station, whose lists come from FTPGetOrderList4R and have no canceled part.
    EXPECT_FALSE(FManager.FTPGetOrderList(FRemote, open, completed, incomplete, canceled, false));
    ASSERT_TRUE(SetScenario({{u"remote_order_lists"_s, QJsonObject{{u"open"_s, Codes({CRemote1})}}}}));
    TcmKioskFTPOrderDatas ropen, rcompleted, rincomplete;
    ASSERT_TRUE(FManager.FTPGetOrderList4R(FRemote, ropen, rcompleted, rincomplete, false));
    ASSERT_EQ(ropen.size(), 1u);
    EXPECT_EQ(ropen[0].GeneratorType, TcmShopDataGeneratorType::sdgtKiosk);
}

// The mail_error list does not make orders of its own; it sets a flag on orders that are in the
// open list.
TEST_F(VMKioskFTPOrdersTest, MailErrorFlagsOnlyOpenOrders)
{
    // The mail_error code is in lower case (240102-vlt-99-00001) while the open list has capitals,
    // so the match must ignore case. The same code is also in the completed list, where it must
    // not set the flag.
    ASSERT_TRUE(SetScenario({{u"order_lists"_s,
                              QJsonObject{{u"open"_s, Codes({COrder1, COrder2})}, {u"incomplete"_s, QJsonArray()},
                                          {u"canceled"_s, QJsonArray()}, {u"mail_error"_s, Codes({COrder1.toLower()})},
                                          {u"completed"_s, Codes({COrder1})}}}}));
    TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
    ASSERT_TRUE(FManager.FTPGetOrderList(FStation, open, completed, incomplete, canceled, false));
    ASSERT_EQ(open.size(), 2u);
    EXPECT_TRUE(open[0].SendMailError);
    EXPECT_FALSE(open[1].SendMailError);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_FALSE(completed[0].SendMailError);
}

// With details, the settings file in each order folder is read, deciphered and laid over the
// defaults. An order whose file is absent or unreadable stays in the list with those defaults, and
// the hide filters work on what was read.
TEST_F(VMKioskFTPOrdersTest, DetailsFromEncipheredSettingsAndHideFilters)
{
    WriteFile(OrderDir(COrder1) + u"/shopdata.ini"_s, Enciphered(PrintOrder()));
    WriteFile(OrderDir(COrder2) + u"/shopdata.ini"_s, Enciphered(DiscOrder()));
    WriteFile(OrderDir(COrder3) + u"/shopdata.ini"_s, "[:Info]\r\nPriority=A\r\n");  // not enciphered
    QDir().mkpath(OrderDir(COrder4));                                                  // no settings file
    ASSERT_TRUE(SetScenario({{u"order_lists"_s, QJsonObject{{u"open"_s, Codes({COrder1, COrder2, COrder3, COrder4})},
                                                           {u"incomplete"_s, QJsonArray()},
                                                           {u"canceled"_s, QJsonArray()}}}}));
    {
        TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
        ASSERT_TRUE(FManager.FTPGetOrderList(FStation, open, completed, incomplete, canceled, true));
        ASSERT_EQ(open.size(), 4u);
        EXPECT_EQ(open[0].Priority, u"B"_s);
        EXPECT_EQ(open[0].UserName, u"Yamada"_s);
        // The mark a{%RETURN%}b in the settings file is decoded to a line break in the loaded
        // comment.
        EXPECT_EQ(open[0].UserComment, u"a\r\nb"_s);
        EXPECT_EQ(open[0].TotalPrice, 1200);
        EXPECT_TRUE(open[0].UsePaymentPerson);
        EXPECT_EQ(open[0].GeneratorType, TcmShopDataGeneratorType::sdgtOrdavine);
        // PRINT-01.Count is the one key of the goods section, so one property is expected.
        EXPECT_EQ(open[0].Props->Count(), 1);
        EXPECT_EQ(open[1].Priority, u"A"_s);
        EXPECT_EQ(open[2].Priority, u"C"_s);  // does not decipher: defaults kept
        EXPECT_EQ(open[3].Priority, u"C"_s);
    }
    // COrder1 holds nothing but PRINT-01 and is dropped. COrder2 has a disc and stays. COrder3 and
    // COrder4 stay as well, because nothing is known about their goods and an order must not
    // vanish for that reason.
    FStation->SetPrintOnlyOrderIsHide(true);
    {
        TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
        ASSERT_TRUE(FManager.FTPGetOrderList(FStation, open, completed, incomplete, canceled, true));
        QStringList codes;
        for (const auto& r : open) codes.append(r.OrderCode);
        EXPECT_EQ(codes, (QStringList{COrder2, COrder3, COrder4}));
    }
    // The first filter is switched off before the second is tried, so the count shows one filter
    // at a time: four orders less COrder2, the one with a disc, leaves three.
    FStation->SetPrintOnlyOrderIsHide(false);
    FStation->SetIncludedDiscOrderIsHide(true);
    {
        TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
        ASSERT_TRUE(FManager.FTPGetOrderList(FStation, open, completed, incomplete, canceled, true));
        EXPECT_EQ(open.size(), 3u);
    }
}

// Codes from the server become parts of paths, so a parent folder, a slash and a backslash are
// refused before a path is built. The good code in the same answer must still get through.
TEST_F(VMKioskFTPOrdersTest, UnsafeServerCodesAreDroppedBeforeAnyPath)
{
    ASSERT_TRUE(SetScenario({{u"order_lists"_s, QJsonObject{{u"open"_s, Codes({u".."_s, u"a/b"_s, u"x\\y"_s, COrder1})},
                                                           {u"incomplete"_s, QJsonArray()},
                                                           {u"canceled"_s, QJsonArray()}}}}));
    TcmKioskFTPOrderDatas open, completed, incomplete, canceled;
    ASSERT_TRUE(FManager.FTPGetOrderList(FStation, open, completed, incomplete, canceled, true));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].OrderCode, COrder1);
    // COrder1 has no settings file on the peer, so its reading ends after the size query and
    // nothing is retrieved.
    EXPECT_EQ(CommandsNamed(u"RETR"_s).size(), 0);
    const QStringList sizes = CommandsNamed(u"SIZE"_s);
    // Without this check the loop below would pass on an empty list and prove nothing about the
    // paths asked for.
    ASSERT_FALSE(sizes.isEmpty());
    for (const QString& arg : sizes) EXPECT_EQ(arg, u"/velto-mar/ordavine_99/datas/"_s + COrder1 + u"/shopdata.ini"_s);
    EXPECT_EQ(LinesStartingWith(u"FTPGetOrderList:refused order code:"_s).size(), 3);
}

// The remote reader takes remotedata.ini instead of shopdata.ini and logs one line per step. The
// log is checked because it tells a file that was fetched but not deciphered from one that was
// read in full.
TEST_F(VMKioskFTPOrdersTest, RemoteReaderLogsItsSteps)
{
    // The [:Remote] section is what fills ShopInfoOfRemote; the [:Info] section is present as in a
    // normal order.
    WriteFile(RemoteDir(CRemote1) + u"/remotedata.ini"_s,
              Enciphered("[:Info]\r\nUserName=R\r\n[:Remote]\r\nShopName=Remote Shop\r\nTEL=01\r\n"));
    WriteFile(RemoteDir(R2) + u"/remotedata.ini"_s, "plain text");
    ASSERT_TRUE(SetScenario({{u"remote_order_lists"_s, QJsonObject{{u"open"_s, Codes({CRemote1})},
                                                                  {u"incomplete"_s, Codes({})},
                                                                  {u"completed"_s, Codes({R2})}}}}));
    TcmKioskFTPOrderDatas open, completed, incomplete;
    ASSERT_TRUE(FManager.FTPGetOrderList4R(FRemote, open, completed, incomplete, true));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].GeneratorType, TcmShopDataGeneratorType::sdgtKiosk);
    EXPECT_EQ(open[0].ShopInfoOfRemote.ShopName, u"Remote Shop"_s);
    EXPECT_EQ(open[0].ShopInfoOfRemote.TEL, u"01"_s);
    QStringList lines;
    // Filtering by section keeps lines that other parts of the registry log in the same call out
    // of the comparison.
    for (const TVMLogEntry& e : FLog.Entries())
        if (e.Section == u"FTPGetOrderList4R"_s) lines.append(e.Message);
    EXPECT_TRUE(lines.contains(u"GetStream:"_s + CRemote1));
    EXPECT_TRUE(lines.contains(u"Decrypt:"_s + CRemote1));
    // Orders of the completed list carry a leading C in the log, which separates them from the
    // open order's lines above. The plain text was fetched, so both the fetch line and the error
    // line are expected.
    EXPECT_TRUE(lines.contains(u"C GetStream:"_s + R2));
    EXPECT_TRUE(lines.contains(u"C Decrypt Error:"_s + R2));
    EXPECT_TRUE(lines.contains(u"get details"_s));
}

// The handler asks the station's script for its opinion on an uploaded file, and the answer goes
// into result. The script expects a path relative to the station's own folder, so the handler has
// to cut the root off.
TEST_F(VMKioskFTPOrdersTest, VerifyHandlerSendsThePathBelowTheStationRoot)
{
    const QString remote = u"/velto-mar/ordavine_99/datas/"_s + COrder1 + u"/file.zip.001"_s;
    WriteFile(Local(remote), "volume");
    bool result = false;
    std::unique_ptr<TVMFTP> ftp;
    ASSERT_TRUE(FManager.FTPCreate(FStation, ftp));
    // The size 6 is right for the word volume, while 0 cannot be its MD5 text. The answer false
    // therefore comes from the checksum, not from the length.
    FManager.OnFTPVerify4(ftp.get(), remote, u"0"_s, 6, result);
    EXPECT_FALSE(result);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash("volume", QCryptographicHash::Md5).toHex());
    FManager.OnFTPVerify4(ftp.get(), remote, md5, 6, result);
    EXPECT_TRUE(result);
    const auto requests = FPeer.Requests(u"/velto-mar/ordavine_99/main.php"_s);
    ASSERT_EQ(requests.size(), 2);
    // The full path /velto-mar/ordavine_99/datas/... loses /velto-mar/ordavine_99/ and is sent as
    // datas/..., without a leading slash.
    EXPECT_EQ(requests[0].FormValue(u"filepath"_s), u"datas/"_s + COrder1 + u"/file.zip.001"_s);

    // A path that does not begin with the station's root has nothing to cut off and is sent
    // unchanged.
    FManager.OnFTPVerify4(ftp.get(), u"/elsewhere/x"_s, md5, 6, result);
    EXPECT_EQ(FPeer.Requests(u"/velto-mar/ordavine_99/main.php"_s).last().FormValue(u"filepath"_s), u"/elsewhere/x"_s);
}

// --- Transfers and markers -------------------------------------------------------------------

TEST_F(VMKioskFTPOrdersTest, DownloadRemovesServerMarkers)
{
    // The names with a leading underscore are the server's own markers. Giving the files different
    // contents keeps them distinct on disk.
    for (const char* name : {"shopdata.ini", "file.zip.001", "_allocsize", "_downloaded", "_sendmailerror", "_crc32"})
        WriteFile(OrderDir(COrder1) + u'/' + QString::fromLatin1(name), QByteArray("data-") + name);
    for (const char* name : {"order.zip.001", "remotedata.ini", "_compressed", "_uploaded", "_checksum", "_completed"})
        WriteFile(RemoteDir(CRemote1) + u'/' + QString::fromLatin1(name), QByteArray("data-") + name);

    const QString local = FDir.Path() + u"/dl"_s;
    ASSERT_TRUE(FManager.DownloadFromFTP(FStation, COrder1, local));
    // Of the six files on the server, the archive volume and the settings are left locally; the
    // four markers are gone.
    EXPECT_EQ(QDir(local).entryList(QDir::Files, QDir::Name), (QStringList{u"file.zip.001"_s, u"shopdata.ini"_s}));
    EXPECT_EQ(LinesStartingWith(u"DownloadFromFTP:"_s),
              (QStringList{u"DownloadFromFTP:Code:%1 Path:%2"_s.arg(COrder1, local), u"DownloadFromFTP:TRUE"_s}));

    // The log is emptied so that the next check can show that a wrong station type is refused
    // before even the first log line is written.
    FLog.Clear();
    EXPECT_FALSE(FManager.DownloadFromFTP(FRemote, CRemote1, local + u"4r"_s));
    EXPECT_TRUE(FLog.Messages().isEmpty());
    ASSERT_TRUE(FManager.DownloadFromFTP4R(FRemote, CRemote1, local + u"4r"_s));
    // The remote download keeps a different set: _completed stays, while remotedata.ini goes
    // together with the other markers.
    EXPECT_EQ(QDir(local + u"4r"_s).entryList(QDir::Files, QDir::Name),
              (QStringList{u"_completed"_s, u"order.zip.001"_s}));

    // The code ../x would lead out of the order area, so it is refused without a folder listing
    // being asked for.
    EXPECT_FALSE(FManager.DownloadFromFTP(FStation, u"../x"_s, local + u"bad"_s));
    EXPECT_TRUE(CommandsNamed(u"MLSD"_s).filter(u"x"_s).isEmpty());
}

// Each row sets up one order folder, makes one call and checks the result, the folder and the
// marker. The result is true in all six rows: a folder that is already gone and a refused removal
// both count as done.
TEST_F(VMKioskFTPOrdersTest, MarkersTable)
{
    struct
    {
        const char* Name;
        int DeleteDay;
        bool FolderExists;
        bool RefuseDelete;  // the server refuses to remove the order folder
        bool Completed;     // SetCompleted rather than SetDownloaded
        bool Result;
        bool FolderAfter;
        const char* MarkerAfter;  // nullptr: none expected
    } cases[] = {
        {"downloaded keeps the folder with a marker", 7, true, false, false, true, true, "_downloaded"},
        {"downloaded of a folder already gone", 7, false, false, false, true, false, nullptr},
        {"delete day 0 removes the folder", 0, true, false, false, true, false, nullptr},
        {"delete day 0 refused writes the marker", 0, true, true, false, true, true, "_downloaded"},
        {"completed writes its marker", 7, true, false, true, true, true, "_completed"},
        {"completed of a missing folder", 7, false, false, true, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The peer is reset and the folder removed before a row's own state is built, so the
        // outcome cannot depend on what the row before left behind.
        FPeer.Reset();
        const QString folder = OrderDir(COrder1);
        QDir(folder).removeRecursively();
        // Writing a file is what makes the order folder exist; without it the row tests a missing
        // folder.
        if (c.FolderExists) WriteFile(folder + u"/file.zip.001"_s, "z");
        if (c.RefuseDelete) {
            ASSERT_TRUE(SetFaults({{u"refuse_delete"_s, QJsonArray{u"/velto-mar/ordavine_99/datas/"_s + COrder1}}}));
        }
        // A delete day of 0 asks SetDownloaded to remove the folder at once. With 7 the folder
        // stays and gets the marker, which is also the way out when the removal is refused.
        FStation->SetDeleteDay(c.DeleteDay);
        const bool result = c.Completed ? FManager.SetCompleted(FStation, COrder1) : FManager.SetDownloaded(FStation, COrder1);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(QFileInfo(folder).isDir(), c.FolderAfter);
        if (c.MarkerAfter) {
            EXPECT_TRUE(QFileInfo::exists(folder + u'/' + QString::fromLatin1(c.MarkerAfter)));
        }
    }
    // Twice completed: one marker, true both times.
    FPeer.Reset();
    WriteFile(OrderDir(COrder2) + u"/x"_s, "x");
    EXPECT_TRUE(FManager.SetCompleted(FStation, COrder2));
    EXPECT_TRUE(FManager.SetCompleted(FStation, COrder2));
    EXPECT_EQ(QDir(OrderDir(COrder2)).entryList(QDir::Files).count(u"_completed"_s), 1);
    // Wrong type: false without a connection.
    ClearCommands();
    // SetDownloaded and SetCompleted4R check the station type first, so the emptied command list
    // must still be empty after both calls.
    EXPECT_FALSE(FManager.SetDownloaded(FRemote, CRemote1));
    EXPECT_FALSE(FManager.SetCompleted4R(FStation, COrder1));
    EXPECT_TRUE(Commands().isEmpty());
    // The folder must exist first, since a marker is not written into a missing one, as the last
    // row of the table shows for SetCompleted.
    WriteFile(RemoteDir(CRemote1) + u"/x"_s, "x");
    EXPECT_TRUE(FManager.SetCompleted4R(FRemote, CRemote1));
    EXPECT_TRUE(QFileInfo::exists(RemoteDir(CRemote1) + u"/_completed"_s));
}

// An upload replaces the share folder as a whole and takes subfolders along. If it fails, the
// target must not be left half filled.
TEST_F(VMKioskFTPOrdersTest, UploadToShareReplacesAndCleansUp)
{
    const QString src = FDir.Path() + u"/share-src"_s;
    WriteFile(src + u"/a.jpg"_s, QByteArray(3000, 'a'));
    WriteFile(src + u"/sub/b.jpg"_s, QByteArray(10, 'b'));
    const QString target = Local(u"/velto-mar/ordavine_99/share/"_s + COrder1 + u"_SHARE-01"_s);
    // A leftover of an earlier upload under the same name: it must be gone afterwards, so the new
    // files are not merely added to the old ones.
    WriteFile(target + u"/old.jpg"_s, "old");
    ASSERT_TRUE(FManager.UploadToShare(FStation, COrder1 + u"_SHARE-01"_s, src));
    EXPECT_EQ(ReadFile(target + u"/a.jpg"_s), QByteArray(3000, 'a'));
    EXPECT_EQ(ReadFile(target + u"/sub/b.jpg"_s), QByteArray(10, 'b'));
    EXPECT_FALSE(QFileInfo::exists(target + u"/old.jpg"_s));

    // Every store refused: the partial folder goes again.
    ASSERT_TRUE(SetFaults({{u"refuse_stor"_s, 100}}));
    // Another order's code is used, so the target did not exist before and any folder found
    // afterwards would come from this failed upload.
    EXPECT_FALSE(FManager.UploadToShare(FStation, COrder2 + u"_SHARE-01"_s, src));
    EXPECT_FALSE(QFileInfo::exists(Local(u"/velto-mar/ordavine_99/share/"_s + COrder2 + u"_SHARE-01"_s)));
}

// A sync is allowed once more minutes have passed since the latest one than the interval asks for.
// With 90 minutes, 60 is too soon and 91 is enough.
TEST_F(VMKioskFTPOrdersTest, SyncIntervalTable)
{
    const TDateTime now = VMQDateTimeToDateTime(QDateTime(QDate(2024, 5, 1), QTime(12, 0)));
    // A fixed clock makes the one-minute margins exact; with the real clock the rows next to the
    // limit would depend on the speed of the test.
    FManager.SetClock([now] { return now; });
    // A TDateTime counts days, so a minute is 1/1440. An interval of 90 minutes is 0.0625 of a
    // day.
    const double minute = 1.0 / 1440.0;
    const struct
    {
        int Interval;
        double MinutesAgo;  // NaN: never fetched
        bool Allowed;
    } cases[] = {
        {90, 60, false}, {90, 91, true}, {0, 0, true}, {5, NAN, true}, {5, 3, false},
        {1440, 1439, false}, {1440, 1441, true}, {3000, 2999, false}, {3000, 3001, true},
    };
    // NaN as the latest date stands for a station that was not synced yet, which is allowed
    // whatever the interval. The rows with 1440 and 3000 show that the elapsed time is also
    // compared in full from one day upwards.
    for (const auto& c : cases) {
        FManager.SetFTPSyncInterval(c.Interval);
        FStation->SetLatestSyncDate(std::isnan(c.MinutesAgo) ? NAN : now - c.MinutesAgo * minute);
        EXPECT_EQ(FManager.FTPIsAllowSync(FStation), c.Allowed) << c.Interval << " " << c.MinutesAgo;
    }
}
