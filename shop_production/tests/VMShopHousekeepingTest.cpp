// Housekeeping of the order folders: broken local folders, old completed server orders and
// the cloud state of their discs.

#include "VMShop.h"

#include "VMLogCapture.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <limits>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// SetUp registers this goods with Disc.VMDisc set to TRUE. An order that names it has its $CLOUD
// folder consulted before deletion, whereas one that names only PrintA does not.
const QString CloudDisc = u"DIA-D002"_s;
const QString Share = u"SHA-S001"_s;
// Ages in these tests are counted from this noon. The default completion date, 2025/02/20 12:00,
// is 12 days earlier: 8 days to the end of February and 4 in March.
const QDateTime Today(QDate(2025, 3, 4), QTime(12, 0));

// Names of the two folder forms.
const QString Local1 = u"250301-A1B-01-00001"_s;
const QString Local2 = u"250301-A1B-01-00002"_s;
// Six characters, six free characters and five digits, joined by dashes. Local1 fits this pattern
// as well, because "A1B-01" is also six characters long, but a server name does not fit the
// narrower local form.
const QString Server1 = u"250301-ABCDEF-00001"_s;
const QString Server2 = u"250301-ABCDEF-00002"_s;
const QString Server3 = u"250301-ABCDEF-00003"_s;

// Shared setup for the housekeeping tests. A test writes order folders under F.Root(), optionally
// loads them into the manager M, runs one housekeeping call and then checks two things separately:
// what is left on disk (Exists) and what the manager still holds (FindItem, Count). An order can
// be on disk without being loaded, and several tests depend on that difference.
class VMShopHousekeepingTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    // Bound to the manager owned by F, so F has to stay declared before it.
    TcmShopDataManager& M = *F.Manager;

    // The goods are registered before a test loads orders that refer to them. The assertions are
    // fatal, so a test body does not run if the goods lack the property its cases rely on.
    void SetUp() override
    {
        bool notAccept = false;
        F.Goods.Add(F.Builder.WriteGoodsIni(CloudDisc, VMIniText::DiscGoods(CloudDisc).Set(u"Disc"_s, u"VMDisc"_s,
                                                                                           u"TRUE"_s)),
                    QString(), notAccept);
        F.Goods.Add(F.Builder.WriteGoodsIni(Share, VMIniText::PrintGoods(Share)), QString(), notAccept);
        ASSERT_TRUE(F.Find(CloudDisc) && F.Find(CloudDisc)->DiscSetting.VMDisc);
        ASSERT_TRUE(F.Find(Share) && F.Find(Share)->IsShareGoods());
        // A fixed clock keeps the age limits exact. With the real time, the order that must be 9.9
        // days old would soon pass the limit.
        M.SetClock([] { return Today; });
    }

    // An order folder of the program's own format ordering AGoods, with the status and the
    // completion date.
    QString WriteOrder(const QString& AName, const QString& AGoods, const QString& AStatus = u"sdsComplete"_s,
                       const QString& ACompleteDate = u"2025/02/20 12:00:00"_s) const
    {
        // The goods code becomes a key in the section of the image, for example "DIA-D002.Num=1"
        // under [a.jpg], which is how the order comes to name that goods.
        return F.WriteOrder(AName,
                            u"[:Info]\nOrderCode="_s + AName + u"\nLoadSource=sdlsFTP\nStatus="_s + AStatus +
                                u"\nCompleteDate="_s + ACompleteDate + u"\n[a.jpg]\nName=a.jpg\n"_s + AGoods +
                                u".Num=1\n"_s,
                            {u"a.jpg"_s});
    }
    // Writes the folder first and then adds it to the manager. A null result means that the order
    // was not loaded, so callers assert on it before going on.
    TcmShopData* LoadOrder(const QString& AName, const QString& AGoods, const QString& AStatus = u"sdsComplete"_s,
                           const QString& ACompleteDate = u"2025/02/20 12:00:00"_s)
    {
        return M.Add(WriteOrder(AName, AGoods, AStatus, ACompleteDate), true);
    }
    // Joined without a separator, so Root() has to end with one. The same string serves as the key
    // for FindItem and appears in the expected log lines.
    QString Folder(const QString& AName) const { return F.Root() + AName; }
    // QFileInfo::exists follows links and is also false for a link whose target is gone. The link
    // tests therefore check isSymLink as well.
    bool Exists(const QString& AName) const { return QFileInfo::exists(Folder(AName)); }
    // AFile may contain subfolders, such as "disc1/data.json", which gives each disc a state of
    // its own.
    void CloudState(const QString& AOrder, const QString& AFile, const QByteArray& AJson) const
    {
        F.WriteBytes(Folder(AOrder) + u"/$CLOUD/"_s + AFile, AJson);
    }
    // A folder outside the root holding one file.
    QString Outside(const QString& AName) const
    {
        const QString folder = F.Dir.File(u"Elsewhere/"_s + AName);
        F.WriteBytes(folder + u"/keep.jpg"_s, "photo");
        return folder;
    }
};

}  // namespace

// A folder counts as broken here when it has no shopdata.ini. Only those directly under the root
// with a complete local name may go, whether or not the manager has loaded them.
TEST_F(VMShopHousekeepingTest, BrokenLocalFoldersAreDeletedOthersStay)
{
    // Written but not loaded, so it does not add to the count checked at the end.
    const QString kept = WriteOrder(Local1, PrintA);
    TcmShopData* loaded = LoadOrder(Local2, PrintA);
    ASSERT_NE(loaded, nullptr);
    // The manager still holds the order at this point, so the cleanup has to drop the entry
    // together with the folder.
    ASSERT_TRUE(QFile::remove(Folder(Local2) + u"/shopdata.ini"_s));  // loaded, then broken
    F.WriteBytes(Folder(u"250301-A1B-01-00003/$FILE/a.jpg"_s), "x");  // never loaded
    F.WriteBytes(Folder(Server1 + u"/$FILE/a.jpg"_s), "x");           // server form
    F.WriteBytes(Folder(u"250301-A1B-01-0004/$FILE/a.jpg"_s), "x");   // one digit short
    F.WriteBytes(Folder(Local1 + u"/250301-A1B-01-00005/a.jpg"_s), "x");  // not directly under the root

    M.DeleteBrokenFolder();
    EXPECT_TRUE(QFileInfo::exists(kept + u"/shopdata.ini"_s));
    EXPECT_FALSE(Exists(Local2));
    EXPECT_EQ(M.FindItem(Folder(Local2)), nullptr);
    EXPECT_EQ(M.Count(), 0);
    EXPECT_FALSE(Exists(u"250301-A1B-01-00003"_s));
    EXPECT_TRUE(Exists(Server1));
    EXPECT_TRUE(Exists(u"250301-A1B-01-0004"_s));
    EXPECT_TRUE(Exists(Local1 + u"/250301-A1B-01-00005/a.jpg"_s));
}

TEST_F(VMShopHousekeepingTest, ABrokenLocalFolderThatIsALinkIsRemovedAsALink)
{
    const QString target = Outside(u"photos"_s);
    // The link has a local name and its target has no shopdata.ini, so it qualifies as a broken
    // folder.
    ASSERT_TRUE(QFile::link(target, Folder(Local1)));
    // A broken folder of its own that holds a link to the same place.
    F.WriteBytes(Folder(Local2) + u"/$FILE/a.jpg"_s, "x");
    // Recursive deletion must remove this inner link without descending into it, or keep.jpg in
    // the target would be lost.
    ASSERT_TRUE(QFile::link(target, Folder(Local2) + u"/$FILE/photos"_s));
    M.DeleteBrokenFolder();
    // Exists alone would also be false if the target had been deleted and a dangling link left
    // behind.
    EXPECT_FALSE(QFileInfo(Folder(Local1)).isSymLink());
    EXPECT_FALSE(Exists(Local1));
    EXPECT_FALSE(Exists(Local2));
    EXPECT_TRUE(QFileInfo::exists(target + u"/keep.jpg"_s));
}

// All the folders are created first and handled by a single DeleteOldDatas call, so the cases also
// show that a kept order does not stop the others from being deleted.
TEST_F(VMShopHousekeepingTest, OldDatasGoOnlyWhenLoadedCompleteOldEnoughAndWithoutShareGoods)
{
    struct TCase
    {
        QString Name;
        QString Goods;
        QString Status;
        QString CompleteDate;
        bool Load;
        bool Deleted;
    };
    // The first three rows set the age limit: 12 days and exactly 10 days are deleted, while 14:24
    // on 22 February is 2 h 24 min short of 10 days and stays. Most later rows use a date in 2020,
    // so age cannot be what keeps them. They stay because they are not loaded, contain share
    // goods, have another status or end in four digits instead of five.
    const TCase cases[] = {
        {Server1, PrintA, u"sdsComplete"_s, u"2025/02/20 12:00:00"_s, true, true},
        {Server2, PrintA, u"sdsComplete"_s, u"2025/02/22 12:00:00"_s, true, true},   // exactly DeleteDay days
        {Server3, PrintA, u"sdsComplete"_s, u"2025/02/22 14:24:00"_s, true, false},  // 9.9 days
        {u"250301-ABCDEF-00004"_s, PrintA, u"sdsComplete"_s, u"2020/01/01 00:00:00"_s, false, false},
        {u"250301-ABCDEF-00005"_s, Share, u"sdsComplete"_s, u"2020/01/01 00:00:00"_s, true, false},
        {u"250301-ABCDEF-00006"_s, PrintA, u"sdsExportedGoodsImages"_s, u"2020/01/01 00:00:00"_s, true, false},
        // The six free characters of the server form also take the local form.
        {Local1, PrintA, u"sdsComplete"_s, u"2020/01/01 00:00:00"_s, true, true},
        {u"250301-ABCDEF-0008"_s, PrintA, u"sdsComplete"_s, u"2020/01/01 00:00:00"_s, true, false},
    };
    for (const TCase& c : cases) {
        if (c.Load)
            ASSERT_NE(LoadOrder(c.Name, c.Goods, c.Status, c.CompleteDate), nullptr) << c.Name.toStdString();
        else
            WriteOrder(c.Name, c.Goods, c.Status, c.CompleteDate);
    }
    VMLogCapture log;
    M.DeleteOldDatas();
    QStringList expected;
    for (const TCase& c : cases) {
        EXPECT_EQ(Exists(c.Name), !c.Deleted) << c.Name.toStdString();
        // An order that was never loaded must not be found either, even though its folder stays.
        EXPECT_EQ(M.FindItem(Folder(c.Name)) != nullptr, c.Load && !c.Deleted) << c.Name.toStdString();
        if (c.Deleted) expected.append(u"DeleteOldDatas:Delete -> "_s + Folder(c.Name));
    }
    QStringList lines = log.Messages().filter(u"DeleteOldDatas:"_s);
    // The order in which folders are handled is not part of the expectation, so both lists are
    // sorted. Comparing them whole also rules out extra lines, such as a failed deletion.
    lines.sort();
    expected.sort();
    EXPECT_EQ(lines, expected);
}

TEST_F(VMShopHousekeepingTest, AnOldOrderWithAnInvalidCompletionDateStays)
{
    TcmShopData* order = LoadOrder(Server1, PrintA);
    ASSERT_NE(order, nullptr);
    // Apart from the date, this order would be deleted. An age computed from NaN is NaN, and
    // ordered comparisons with it are false, so a check phrased as "not younger than the limit"
    // would wrongly let the folder go.
    order->CompleteDate = std::numeric_limits<double>::quiet_NaN();
    M.DeleteOldDatas();
    EXPECT_TRUE(Exists(Server1));
}

// The four orders are equally old and complete, so only their cloud state decides. Having no state
// file means nothing is pending, while a single unfinished disc keeps the whole order.
TEST_F(VMShopHousekeepingTest, CloudDiscOrdersWaitForEveryUpload)
{
    ASSERT_NE(LoadOrder(Server1, CloudDisc), nullptr);  // no $CLOUD at all
    ASSERT_NE(LoadOrder(Server2, CloudDisc), nullptr);
    QDir().mkpath(Folder(Server2) + u"/$CLOUD/disc1"_s);  // $CLOUD without data.json
    ASSERT_NE(LoadOrder(Server3, CloudDisc), nullptr);
    CloudState(Server3, u"disc1/data.json"_s, R"({"st":"completed"})");
    // One level deeper than the other state, so the search has to go through all subfolders. Disc1
    // is completed, and this file alone holds the order back.
    CloudState(Server3, u"disc2/deep/data.json"_s, R"({"st":"prepared"})");
    const QString done = u"250301-ABCDEF-00004"_s;
    ASSERT_NE(LoadOrder(done, CloudDisc), nullptr);
    CloudState(done, u"disc1/data.json"_s, R"({"st":"Completed"})");
    CloudState(done, u"disc2/data.json"_s, R"({"st":"","state":"COMPLETED"})");

    M.DeleteOldDatas();
    EXPECT_FALSE(Exists(Server1));
    EXPECT_FALSE(Exists(Server2));
    EXPECT_TRUE(Exists(Server3));
    EXPECT_NE(M.FindItem(Folder(Server3)), nullptr);
    EXPECT_FALSE(Exists(done));
}

TEST_F(VMShopHousekeepingTest, BridgeReadsEachCloudStateAndTurnsErrorsIntoFalse)
{
    struct TCase
    {
        const char* Label;
        QByteArray Json;
        bool Completed;
    };
    // A non-empty text in "st" decides alone, so "prepared" wins over a completed "state". If "st"
    // is missing, empty or not text, "state" decides. Case is ignored but blanks are not trimmed,
    // and unreadable content yields false.
    const TCase cases[] = {
        {"st completed", R"({"st":"completed","state":"failed"})", true},
        {"st in capitals", R"({"st":"COMPLETED"})", true},
        {"empty st, state", R"({"st":"","state":"COMPLETED"})", true},
        {"no st, state", R"({"state":"completed"})", true},
        {"st other", R"({"st":"prepared","state":"completed"})", false},
        {"st blank", R"({"st":" completed"})", false},
        {"empty st, no state", R"({"st":""})", false},
        {"st not text", R"({"st":1,"state":"completed"})", true},
        {"state not text", R"({"st":"","state":["completed"]})", false},
        {"array", R"(["completed"])", false},
        {"not JSON", "st=completed", false},
        {"cut short", R"({"st":"comp)", false},
        {"empty file", "", false},
        {"invalid UTF-8", "{\"st\":\"completed\xFF\"}", false},
    };
    const QString order = WriteOrder(Server1, CloudDisc);
    for (const TCase& c : cases) {
        // Each case replaces the same file directly under $CLOUD, so a result depends on one state
        // only.
        CloudState(Server1, u"data.json"_s, c.Json);
        EXPECT_EQ(M.BridgeIsCompleted(order), c.Completed) << c.Label;
    }

    // Without cloud discs the state is not read.
    const QString prints = WriteOrder(Server2, PrintA);
    // The same bytes give false for a cloud disc order in the table above, so true here shows that
    // the file was not consulted.
    CloudState(Server2, u"data.json"_s, "not JSON");
    EXPECT_TRUE(M.BridgeIsCompleted(prints));
    // No goods list from shopdata.ini: false.
    EXPECT_FALSE(M.BridgeIsCompleted(Folder(Server3)));
    // A shopdata.ini of invalid bytes names no goods: nothing to wait for.
    F.WriteBytes(Folder(Server3) + u"/shopdata.ini"_s, QByteArray("\xFF\x00[\x81\r\nDIA-D002.Num=\x82", 15));
    EXPECT_TRUE(M.BridgeIsCompleted(Folder(Server3)));
}

TEST_F(VMShopHousekeepingTest, AnOldServerOrderThatIsALinkIsRemovedAsALink)
{
    const QString target = Outside(Server1);
    // The manager knows the order by the path of the link, while its files are in the target
    // outside the root.
    ASSERT_TRUE(QFile::link(target, Folder(Server1)));
    // The order is read through the link, then the link goes.
    const QString ini = u"[:Info]\r\nOrderCode="_s + Server1 +
                        u"\r\nLoadSource=sdlsFTP\r\nStatus=sdsComplete\r\nCompleteDate=2025/02/20 12:00:00\r\n"_s;
    F.WriteAnsi(target + u"/shopdata.ini"_s, ini);
    QDir().mkpath(target + u"/$FILE"_s);
    ASSERT_NE(M.Add(Folder(Server1), true), nullptr);
    M.DeleteOldDatas();
    EXPECT_FALSE(QFileInfo(Folder(Server1)).isSymLink());
    EXPECT_EQ(M.Count(), 0);
    EXPECT_TRUE(QFileInfo::exists(target + u"/keep.jpg"_s));
    // The file the order was read from must survive too, since only the link belongs to the order
    // folders.
    EXPECT_TRUE(QFileInfo::exists(target + u"/shopdata.ini"_s));
}

TEST_F(VMShopHousekeepingTest, AFolderThatCannotBeDeletedIsLoggedAndItsOrderKept)
{
    ASSERT_NE(LoadOrder(Server1, PrintA), nullptr);
    ASSERT_NE(LoadOrder(Server2, PrintA), nullptr);
    const QString stuck = Folder(Server1) + u"/$FILE"_s;
    const QString file = stuck + u"/a.jpg"_s;
    // Root deletes whatever the permissions say, so for root the file is made immutable;
    // for others its folder cannot be listed (the deletion gives a read-only folder write
    // permission back, but not read permission).
    const bool root = ::geteuid() == 0;
    // QProcess::execute returns a negative value when the program cannot be started, so a missing
    // chattr counts as a failure, just like a refused flag.
    auto chattr = [&file](const char* AFlag) {
        return QProcess::execute(u"chattr"_s, {QString::fromLatin1(AFlag), file}) == 0;
    };
    // Undoes the block on every way out of the test (a failed assertion or an exception
    // included), before the test folder is removed.
    struct TUndo
    {
        std::function<void()> Run;
        ~TUndo()
        {
            if (Run) Run();
        }
    } undo;
    if (root) {
        if (!chattr("+i"))
            GTEST_SKIP() << "chattr +i is not allowed here (no chattr, no CAP_LINUX_IMMUTABLE or no such flag "
                            "on this file system)";
        // Set only once the flag is in place. ADD_FAILURE is not fatal and does not return, so it
        // can be used from a destructor.
        undo.Run = [&chattr, &file] {
            if (!chattr("-i")) ADD_FAILURE() << "chattr -i failed: " << file.toStdString();
        };
    } else {
        // Registered before the permissions change, so they are restored even if the assertion
        // that follows fails.
        undo.Run = [&stuck] {
            QFile::setPermissions(stuck, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        ASSERT_TRUE(QFile::setPermissions(stuck, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    VMLogCapture log;
    M.DeleteOldDatas();
    const QStringList lines = log.Messages().filter(u"DeleteOldDatas:"_s);
    EXPECT_TRUE(lines.contains(u"DeleteOldDatas:Delete Failed -> "_s + Folder(Server1))) << lines.join(u'\n').toStdString();
    // The entry must stay as long as the folder does, otherwise the manager would lose track of an
    // order that is still on disk.
    EXPECT_NE(M.FindItem(Folder(Server1)), nullptr);
    // This works without read permission on the folder, because looking up a known name needs only
    // the execute permission that was left.
    EXPECT_TRUE(QFileInfo::exists(file));
    // The next folder is still handled.
    EXPECT_FALSE(Exists(Server2));
    EXPECT_TRUE(lines.contains(u"DeleteOldDatas:Delete -> "_s + Folder(Server2)));
}
