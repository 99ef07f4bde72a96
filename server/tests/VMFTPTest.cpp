// The FTP client against the peer's real FTP server (pyftpdlib on 127.0.0.1).

#include "VMFtpPeerFixture.h"

#include "VERarDateTime.h"

#include <QCryptographicHash>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// One progress event kept by value, so a test can check the order and counts after the transfer
// has returned. The event's client and text arguments are dropped.
struct TReport
{
    TVMFTPType Type;
    TVMFTPState State;
    qint64 Count;
    qint64 Max;
};

// Lower-case hex, as toHex gives it. The tests compare it exactly with the sum handed to the
// verify event, so the letter case matters.
QString Md5(const QByteArray& AData)
{
    return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Md5).toHex());
}

}  // namespace

// --- Without a server ---------------------------------------------------------------------

TEST(VMFTPPathTest, ParentPathRules)
{
    // The results are not uniform: a trailing slash is ignored ("/a/b/" gives "/a"), a relative
    // path of two parts keeps its slash ("a/b" gives "a/"), a longer one does not ("a/b/c" gives
    // "a/b"). "/" and "" are their own parents, so code that climbs by this method needs its own
    // stop there.
    const struct
    {
        const char* Path;
        const char* Parent;
    } cases[] = {
        {"/a/b/", "/a"}, {"a/b", "a/"}, {"a/b/c", "a/b"}, {"a", ""}, {"/a", "/"}, {"/", "/"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVMFTP::GetParentPath(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Parent)) << c.Path;
}

TEST(VMFTPParseTest, FactsKindsAndUtcTimes)
{
    TVMFTPListItems items;
    // Five lines give four items, because the cdir entry is the folder itself and is left out. The
    // listing mixes CR LF with LF and upper with lower case in the fact names. A name runs from
    // the first space to the line end, so "a file.txt" keeps its inner space.
    ASSERT_TRUE(VMParseMLSD("type=cdir;modify=20240101000000; .\r\n"
                            "type=dir;modify=20240102030405; sub\r\n"
                            "Type=File;Size=12;Modify=20240102030405.5; a file.txt\r\n"
                            "type=OS.unix=slink;size=3; link\n"
                            "type=file;size=x;modify=2024; bad values\r\n",
                            items));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].FileName, u"sub"_s);
    EXPECT_EQ(items[0].ItemType, TVMFTPItemType::itDirectory);
    EXPECT_EQ(items[1].FileName, u"a file.txt"_s);
    EXPECT_EQ(items[1].ItemType, TVMFTPItemType::itFile);
    EXPECT_EQ(items[1].Size, 12);
    // The fraction ".5" stands for 500 ms. Facts carry UTC while ModifiedDate is local time, hence
    // the conversion before comparing; without it the check would pass only where local time
    // equals UTC.
    QDateTime utc(QDate(2024, 1, 2), QTime(3, 4, 5, 500), Qt::UTC);
    EXPECT_NEAR(items[1].ModifiedDate, VMQDateTimeToDateTime(utc.toLocalTime()), 1e-9);
    // A type other than file or folder keeps its place in the list as itOther instead of being
    // dropped.
    EXPECT_EQ(items[2].ItemType, TVMFTPItemType::itOther);
    // Values that cannot be read do not fail the listing: the item stays, with -1 for the size and
    // NaN for the time. Callers have to test for both before using them.
    EXPECT_EQ(items[3].Size, -1);
    EXPECT_TRUE(std::isnan(items[3].ModifiedDate));
}

TEST(VMFTPParseTest, LinesWithoutFactsOrNameFail)
{
    // One malformed line fails the parse: text without facts, facts without a name, a blank name,
    // and a fact with nothing before its "=".
    for (const char* listing : {"no facts here\r\n", "type=file;size=1;\r\n", "type=file; \r\n", "=x; name\r\n"}) {
        TVMFTPListItems items;
        EXPECT_FALSE(VMParseMLSD(listing, items)) << listing;
    }
}

TEST(VMFTPParseTest, SafeNames)
{
    // A backslash is refused as well as a slash, since it separates folders on Windows, where such
    // a name could leave the target folder.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\nb", "\x01"}) EXPECT_FALSE(VMIsSafeRemoteName(QString::fromUtf8(bad)));
    EXPECT_TRUE(VMIsSafeRemoteName(u"file.zip.001"_s));
}

// --- Against the peer -------------------------------------------------------------------------

class VMFTPTest : public FtpPeerFixture
{
protected:
    // Uses EXPECT because ASSERT macros need a void function. A failed connect is therefore
    // recorded, but the test goes on with an unconnected client, and its later checks then fail
    // too.
    std::unique_ptr<TVMFTP> Connected()
    {
        auto ftp = Client();
        EXPECT_TRUE(ftp->Connect());
        return ftp;
    }
};

TEST_F(VMFTPTest, ConnectThroughHostPortAndNeverLogsThePassword)
{
    auto ftp = Client();
    ASSERT_TRUE(ftp->Connect());
    EXPECT_TRUE(ftp->IsActive());
    EXPECT_EQ(ftp->CurrentDir(), u"/"_s);
    // Built by a lambda so the list can be const: the names of the commands that the peer received
    // during Connect.
    const QStringList commands = [&] {
        QStringList list;
        for (const TFtpCommand& c : Commands()) list.append(c.Cmd);
        return list;
    }();
    EXPECT_TRUE(commands.contains(u"FEAT"_s));
    EXPECT_TRUE(commands.contains(u"TYPE"_s));
    // Covers the lines logged up to this point; those that Disconnect may add are not checked.
    for (const TVMLogEntry& entry : FLog.Entries()) EXPECT_FALSE(entry.Message.contains(u"ftp-pw"_s));
    ftp->Disconnect();
    EXPECT_FALSE(ftp->IsActive());
    EXPECT_TRUE(CommandsNamed(u"QUIT"_s).size() >= 1);
}

TEST_F(VMFTPTest, WrongPasswordFailsWithoutLoggingIt)
{
    auto ftp = Client();
    ftp->SetUserPassword(u"secret-wrong"_s);
    EXPECT_FALSE(ftp->Connect());
    EXPECT_FALSE(ftp->IsActive());
    // Exactly one error line, so a refused login is neither silent nor reported twice.
    EXPECT_EQ(LinesStartingWith(u"TVMFTP.Connect:error"_s).size(), 1);
    for (const TVMLogEntry& entry : FLog.Entries()) EXPECT_FALSE(entry.Message.contains(u"secret-wrong"_s));
}

TEST_F(VMFTPTest, ServerWithoutMlstIsNotSupported)
{
    ASSERT_TRUE(SetFaults({{u"no_mlst"_s, true}}));
    auto ftp = Client();
    EXPECT_FALSE(ftp->Connect());
    // The flag outlasts the failed Connect, so a caller can tell an unsuitable server from other
    // failures. Disconnect resets it, so it must be read before that.
    EXPECT_TRUE(ftp->IsNotSupportServer());
    EXPECT_EQ(LinesStartingWith(u"TVMFTP.Connect:Failed"_s), QStringList{u"TVMFTP.Connect:Failed[EMSG:MLST not support]"_s});
    ftp->Disconnect();
    EXPECT_FALSE(ftp->IsNotSupportServer());

    // A FEAT reply whose first line has no reply code is treated like one that lacks MLST.
    ASSERT_TRUE(SetFaults({{u"feat_raw"_s, u"garbage without a code\r\n211 End\r\n"_s}}));
    auto other = Client();
    EXPECT_FALSE(other->Connect());
    EXPECT_TRUE(other->IsNotSupportServer());
}

TEST_F(VMFTPTest, ExistsMakeDirDeleteAndPermission)
{
    WriteFile(Local(u"/a/ABC"_s), "x");
    auto ftp = Connected();
    ClearCommands();
    // The root is known to exist, so the answer comes without a listing.
    EXPECT_TRUE(ftp->Exists(u"/"_s));
    EXPECT_TRUE(CommandsNamed(u"MLSD"_s).isEmpty());

    // Exists ignores case, Delete does not. For "/a/abc" Exists finds "ABC", yet Delete sends no
    // DELE, leaves "ABC" in place and still returns true, as it does for a name that is missing
    // altogether.
    EXPECT_TRUE(ftp->Exists(u"/a/abc"_s));
    EXPECT_TRUE(ftp->Delete(u"/a/abc"_s));
    EXPECT_TRUE(QFile::exists(Local(u"/a/ABC"_s)));
    EXPECT_TRUE(CommandsNamed(u"DELE"_s).isEmpty());

    ClearCommands();
    // Only the missing levels are made, from the top down: "/a" is there already, so two MKD
    // commands go out for three parts.
    EXPECT_TRUE(ftp->MakeDir(u"/a/b/c"_s));
    EXPECT_EQ(CommandsNamed(u"MKD"_s), (QStringList{u"/a/b"_s, u"/a/b/c"_s}));
    EXPECT_TRUE(QFileInfo(Local(u"/a/b/c"_s)).isDir());

    ClearCommands();
    // A four-digit mode is refused before anything is sent; the three-digit form goes out as one
    // SITE command.
    EXPECT_FALSE(ftp->SetPermission(u"/a/ABC"_s, u"0644"_s));
    EXPECT_TRUE(Commands().isEmpty());
    EXPECT_TRUE(ftp->SetPermission(u"/a/ABC"_s, u"644"_s));
    EXPECT_EQ(CommandsNamed(u"SITE"_s).size(), 1);

    // A folder that still holds subfolders and files is removed with its content.
    WriteFile(Local(u"/a/b/c/d/f.txt"_s), "1");
    EXPECT_TRUE(ftp->Delete(u"/a/b"_s));
    EXPECT_FALSE(QFileInfo::exists(Local(u"/a/b"_s)));
    EXPECT_TRUE(ftp->Delete(u"/a/missing"_s));
}

TEST_F(VMFTPTest, ModifiedDateIsLocalTimeOfTheUtcListing)
{
    WriteFile(Local(u"/d/f"_s), "x");
    const QDateTime reference = QDateTime::fromSecsSinceEpoch(1700000000);
    Age(Local(u"/d/f"_s), reference, 0);
    auto ftp = Connected();
    // Asks for "F" while the file is "f": the lookup ignores case, as Exists does. A name that is
    // not listed gives NaN, not an error.
    EXPECT_NEAR(ftp->GetModifiedDate(u"/d/F"_s), VMQDateTimeToDateTime(reference.toLocalTime()), 1e-9);
    EXPECT_TRUE(std::isnan(ftp->GetModifiedDate(u"/d/none"_s)));
}

TEST_F(VMFTPTest, RefusedVerificationMakesSixStoresAndFiveRetryLines)
{
    const QString local = FDir.Path() + u"/up.bin"_s;
    WriteFile(local, QByteArray(1000, 'u'));
    QDir().mkpath(Local(u"/up"_s));
    auto ftp = Connected();
    int asked = 0;
    // Refuses each copy, so PutFile uses up its attempts: the first plus five retries make six
    // STOR commands and six questions, but only five retry lines.
    ftp->SetOnVerifyFile([&](TVMFTP*, const QString&, const QString&, qint64, bool& AResult) {
        ++asked;
        AResult = false;
    });
    ASSERT_TRUE(ftp->ChangeDir(u"/up"_s));
    ClearCommands();
    // With an empty remote name the file keeps its local name and goes to the current folder,
    // which is why ChangeDir comes first.
    EXPECT_FALSE(ftp->PutFile(local, {}));
    EXPECT_EQ(CommandsNamed(u"STOR"_s).size(), 6);
    const QStringList retries = LinesStartingWith(u"TVMFTP.PutFile: Retry("_s);
    ASSERT_EQ(retries.size(), 5);
    EXPECT_TRUE(retries.first().startsWith(u"TVMFTP.PutFile: Retry(1/5) -> verify failed"_s)) << retries.first().toStdString();
    EXPECT_EQ(asked, 6);
}

TEST_F(VMFTPTest, ZeroByteFileNeverAsksTheEvent)
{
    const QString local = FDir.Path() + u"/empty.bin"_s;
    WriteFile(local, {});
    auto ftp = Connected();
    bool asked = false;
    // Would refuse if asked, so the true result of PutFile shows that an empty file is accepted
    // without verification.
    ftp->SetOnVerifyFile([&](TVMFTP*, const QString&, const QString&, qint64, bool& AResult) {
        asked = true;
        AResult = false;
    });
    EXPECT_TRUE(ftp->PutFile(local, u"zero.bin"_s));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(QFileInfo::exists(Local(u"/zero.bin"_s)));
}

TEST_F(VMFTPTest, HeldFileIsNotSentAgain)
{
    const QByteArray data(4096, 'h');
    const QString local = FDir.Path() + u"/held.bin"_s;
    WriteFile(local, data);
    // The same bytes already lie where the upload would put them. PutFile then asks the verify
    // event first, and its approval replaces the transfer.
    WriteFile(Local(u"/held.bin"_s), data);
    auto ftp = Connected();
    QString md5;
    ftp->SetOnVerifyFile([&](TVMFTP*, const QString&, const QString& ASum, qint64, bool& AResult) {
        md5 = ASum;
        AResult = true;
    });
    QList<TReport> reports;
    ftp->SetOnProgress([&](TVMFTP*, TVMFTPType AType, TVMFTPState AState, qint64 ACount, qint64 AMax,
                           const QString&) { reports.append({AType, AState, ACount, AMax}); });
    ClearCommands();
    EXPECT_TRUE(ftp->PutFile(local, {}));
    EXPECT_TRUE(CommandsNamed(u"STOR"_s).isEmpty());
    EXPECT_EQ(md5, Md5(data));
    // The skipped transfer still reports a begin, one running step with the full 4096 bytes and an
    // end, so a progress display reaches its maximum as after a real upload.
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports[0].State, TVMFTPState::vmBegin);
    EXPECT_EQ(reports[1].State, TVMFTPState::vmRunning);
    EXPECT_EQ(reports[1].Count, 4096);
    EXPECT_EQ(reports[2].State, TVMFTPState::vmEnd);
    EXPECT_EQ(reports[2].Count, 4096);
    EXPECT_EQ(reports[2].Max, 4096);
}

TEST_F(VMFTPTest, RefusedStoreIsRetriedUntilItPasses)
{
    // The first two STOR commands are refused and the third passes, which makes two retry lines
    // and a true result.
    ASSERT_TRUE(SetFaults({{u"refuse_stor"_s, 2}}));
    const QString local = FDir.Path() + u"/r.bin"_s;
    WriteFile(local, "retry me");
    auto ftp = Connected();
    EXPECT_TRUE(ftp->PutFile(local, {}));
    EXPECT_EQ(ReadFile(Local(u"/r.bin"_s)), QByteArray("retry me"));
    EXPECT_EQ(LinesStartingWith(u"TVMFTP.PutFile: Retry("_s).size(), 2);
}

TEST_F(VMFTPTest, GetTreeFetchesFilesAndRefusesNothingSafe)
{
    WriteFile(Local(u"/tree/a.txt"_s), "A");
    WriteFile(Local(u"/tree/sub/b.txt"_s), "BB");
    QDir().mkpath(Local(u"/tree/emptysub"_s));
    auto ftp = Connected();
    QList<TReport> reports;
    ftp->SetOnProgress([&](TVMFTP*, TVMFTPType AType, TVMFTPState AState, qint64 ACount, qint64 AMax,
                           const QString&) { reports.append({AType, AState, ACount, AMax}); });
    const QString local = FDir.Path() + u"/got"_s;
    EXPECT_TRUE(ftp->GetTree(u"/tree"_s, local));
    EXPECT_EQ(ReadFile(local + u"/a.txt"_s), QByteArray("A"));
    EXPECT_EQ(ReadFile(local + u"/sub/b.txt"_s), QByteArray("BB"));
    // Local folders are made only when a file needs them, so an empty remote folder leaves no
    // trace. The same holds for the top folder below, where GetTree still returns true.
    EXPECT_FALSE(QFileInfo::exists(local + u"/emptysub"_s));
    // Stops the test here when no report came, because last() on an empty list is not allowed.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().State, TVMFTPState::vmEnd);
    // Counts run over the whole tree, not per file: 1 byte of "A" plus 2 bytes of "BB" give 3.
    EXPECT_EQ(reports.last().Count, 3);
    EXPECT_EQ(reports.last().Max, 3);

    QDir().mkpath(Local(u"/empty"_s));
    const QString none = FDir.Path() + u"/none"_s;
    EXPECT_TRUE(ftp->GetTree(u"/empty"_s, none));
    EXPECT_FALSE(QFileInfo::exists(none));
}

TEST_F(VMFTPTest, ListingNamesThatLeaveTheFolderAreRefused)
{
    QDir().mkpath(Local(u"/evil"_s));
    // After C++ escaping the names are "..", "..\y" and "..\x". Two of the three get a refusal
    // line, none is fetched, and GetTree still returns true: a bad name is skipped, not treated as
    // a failure.
    ASSERT_TRUE(SetFaults({{u"mlsd_raw"_s, QJsonObject{{u"/evil"_s, u"type=file;size=1; ..\r\ntype=file;size=1; ..\\y\r\ntype=dir; ..\\x\r\n"_s}}}}));
    auto ftp = Connected();
    const QString local = FDir.Path() + u"/evilcopy"_s;
    EXPECT_TRUE(ftp->GetTree(u"/evil"_s, local));
    EXPECT_TRUE(CommandsNamed(u"RETR"_s).isEmpty());
    EXPECT_EQ(LinesStartingWith(u"TVMFTP.GetTreeLoop[REMOTE:/evil]:Refused name"_s).size(), 2);
}

TEST_F(VMFTPTest, CancelBetweenFilesStopsTheTree)
{
    WriteFile(Local(u"/c/1.bin"_s), "one");
    WriteFile(Local(u"/c/2.bin"_s), "two");
    auto ftp = Connected();
    ftp->SetOnProgress([&](TVMFTP* ASender, TVMFTPType, TVMFTPState AState, qint64, qint64, const QString&) {
        // Cancels when the first file has ended. The second is then never requested, so one RETR
        // is seen and GetTree returns false.
        if (AState == TVMFTPState::vmEnd) ASender->Cancel();
    });
    ClearCommands();
    EXPECT_FALSE(ftp->GetTree(u"/c"_s, FDir.Path() + u"/c"_s));
    EXPECT_EQ(CommandsNamed(u"RETR"_s).size(), 1);
    EXPECT_EQ(LinesStartingWith(u"TVMFTP.GetTreeLoop:Canceled"_s).size(), 1);
}

TEST_F(VMFTPTest, CancelDuringAFileAbortsItsAttempts)
{
    WriteFile(Local(u"/slow/big.bin"_s), QByteArray(256 * 1024, 's'));
    // The reduced rate keeps the file in transfer when the first vmRunning report arrives, so the
    // cancel falls in the middle of it. One RETR shows that a cancel also ends the retries.
    ASSERT_TRUE(SetFaults({{u"slow_bps"_s, 64 * 1024}}));
    auto ftp = Connected();
    ftp->SetOnProgress([&](TVMFTP* ASender, TVMFTPType, TVMFTPState AState, qint64, qint64, const QString&) {
        if (AState == TVMFTPState::vmRunning) ASender->Cancel();
    });
    ClearCommands();
    EXPECT_FALSE(ftp->GetTree(u"/slow"_s, FDir.Path() + u"/slow"_s));
    EXPECT_EQ(CommandsNamed(u"RETR"_s).size(), 1);
    EXPECT_EQ(LinesStartingWith(u"TVMFTP.GetTreeFile[REMOTE:/slow/big.bin]"_s).size(), 1);
}

// Server faults: a false result with the client's line, never a crash.
TEST_F(VMFTPTest, BadServerAnswersFailCleanly)
{
    WriteFile(Local(u"/f/data.bin"_s), QByteArray(2000, 'd'));
    const QString local = FDir.Path() + u"/data.bin"_s;
    // A count of 6 matches the six attempts seen with PutFile. A smaller one could let a later
    // attempt succeed, as two refused stores do there.
    struct
    {
        const char* Fault;
        QJsonValue Value;
    } cases[] = {
        {"corrupt_retr", 6}, {"truncate_retr", 6}, {"close_retr", 6}, {"refuse_size", true}, {"size_raw", u"abc"_s},
    };
    for (const auto& c : cases) {
        // Resets the peer before connecting and sets the fault only afterwards, so the login meets
        // a normal server and the fault hits the download alone.
        FPeer.Reset();
        auto ftp = Connected();
        // Compares with the sum of the expected bytes, which catches damaged data even when its
        // length is right.
        ftp->SetOnVerifyFile([&](TVMFTP*, const QString&, const QString& ASum, qint64, bool& AResult) {
            AResult = ASum == Md5(QByteArray(2000, 'd'));
        });
        ASSERT_TRUE(SetFaults({{QString::fromUtf8(c.Fault), c.Value}}));
        EXPECT_FALSE(ftp->GetFile(u"/f/data.bin"_s, local)) << c.Fault;
        EXPECT_EQ(LinesStartingWith(u"TVMFTP.GetFile[REMOTE:/f/data.bin]"_s).size(), 1) << c.Fault;
        // The next case counts its log lines from zero.
        FLog.Clear();
    }
    FPeer.Reset();
    auto ftp = Connected();
    ASSERT_TRUE(SetFaults({{u"size_raw"_s, u"abc"_s}}));
    // GetFileSize raises on a SIZE reply that is not a number, whereas GetFile turned the same
    // reply into false above. Direct callers have to handle the exception.
    EXPECT_ANY_THROW(ftp->GetFileSize(u"/f/data.bin"_s));
}

TEST_F(VMFTPTest, BadListingsGiveNoneOrNaN)
{
    QDir().mkpath(Local(u"/bad"_s));
    QDir().mkpath(Local(u"/baddate"_s));
    QDir().mkpath(Local(u"/huge"_s));
    ASSERT_TRUE(SetFaults({{u"mlsd_raw"_s, QJsonObject{{u"/bad"_s, u"no facts at all\r\n"_s},
                                                      {u"/baddate"_s, u"type=file;modify=2024x; f\r\n"_s}}},
                           {u"mlsd_count"_s, QJsonObject{{u"/huge"_s, 100000}}}}));
    auto ftp = Connected();
    // A listing that cannot be parsed gives a null pointer, as does a missing folder at the end;
    // an existing empty folder must not be confused with either.
    EXPECT_EQ(ftp->List(u"/bad"_s), nullptr);
    EXPECT_EQ(LinesStartingWith(u"TVMFTP.List[PATH:/bad]:Failed[EMSG:MLSD Parse Failed]"_s).size(), 1);
    EXPECT_TRUE(std::isnan(ftp->GetModifiedDate(u"/baddate/f"_s)));
    auto huge = ftp->List(u"/huge"_s);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->size(), 100000u);
    EXPECT_EQ(ftp->List(u"/missing"_s), nullptr);
}

// A server that lists a folder inside every folder: the tree operations follow 64 levels
// below their folder and then fail with a line, whether the chain ends or not.
TEST_F(VMFTPTest, EndlessFolderChainsStopAtTheDepthLimit)
{
    struct
    {
        const char* Name;
        int Depth;  // folder levels the server lists; 0: endless
        bool Ok;
    } cases[] = {{"64 levels", 64, true}, {"65 levels", 65, false}, {"endless", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog.Clear();
        // Made again for each case, because a successful Delete of the case before may have
        // removed it.
        QDir().mkpath(Local(u"/loop"_s));
        ASSERT_TRUE(SetFaults({{u"mlsd_chain"_s, QJsonObject{{u"root"_s, u"/loop"_s}, {u"depth"_s, c.Depth}}}}));
        auto ftp = Connected();

        ClearCommands();
        // The chain holds no files, so the size is 0 with or without the limit; only the log line
        // tells the two apart.
        EXPECT_EQ(ftp->GetTreeSize(u"/loop"_s), 0);
        // The top folder plus 64 levels below it make 65 listings. Level 65 is refused before it
        // is listed, so the count is the same in the three cases.
        EXPECT_EQ(CommandsNamed(u"MLSD"_s).size(), 65);
        EXPECT_EQ(LinesStartingWith(u"TVMFTP.GetTreeSize[REMOTE:/loop/a/"_s).filter(u"too deep"_s).size(), c.Ok ? 0 : 1);

        ClearCommands();
        const QString local = FDir.Path() + u"/loopcopy"_s;
        EXPECT_EQ(ftp->GetTree(u"/loop"_s, local), c.Ok);
        // GetTree walks the tree twice, hence double the listings. Only one "too deep" line from
        // GetTreeLoop is expected.
        EXPECT_EQ(CommandsNamed(u"MLSD"_s).size(), 2 * 65);
        EXPECT_EQ(LinesStartingWith(u"TVMFTP.GetTreeLoop[REMOTE:/loop/a/"_s).filter(u"too deep"_s).size(), c.Ok ? 0 : 1);

        ClearCommands();
        EXPECT_EQ(ftp->Delete(u"/loop"_s), c.Ok);
        // One further listing looks up "/loop" itself before the 65 of the walk.
        EXPECT_EQ(CommandsNamed(u"MLSD"_s).size(), 1 + 65);
        // Folders are removed from the deepest upwards, 64 levels plus the top. When the limit
        // stops the walk no RMD is sent, so the chain is left whole rather than half deleted.
        EXPECT_EQ(CommandsNamed(u"RMD"_s).size(), c.Ok ? 65 : 0);
        EXPECT_EQ(LinesStartingWith(u"TVMFTP.Delete._DeleteDirectory[PATH:/loop/a/"_s).filter(u"too deep"_s).size(),
                  c.Ok ? 0 : 1);
    }
}

// Sizes from the listing are added without wrapping.
TEST_F(VMFTPTest, TreeSizeStopsAtTheLargestValue)
{
    QDir().mkpath(Local(u"/big/sub"_s));
    // File "a" plus the content of "sub" already exceeds the largest qint64, so the sum stays at
    // that value. File "b" comes after it to show that 5 more bytes do not wrap it to a negative
    // number.
    ASSERT_TRUE(SetFaults({{u"mlsd_raw"_s,
                            QJsonObject{{u"/big"_s, u"type=file;size=9000000000000000000; a\r\n"
                                                    u"type=dir; sub\r\ntype=file;size=5; b\r\n"_s},
                                        {u"/big/sub"_s, u"type=file;size=9223372036854775807; c\r\n"_s}}}}));
    auto ftp = Connected();
    EXPECT_EQ(ftp->GetTreeSize(u"/big"_s), std::numeric_limits<qint64>::max());
    EXPECT_EQ(ftp->GetTreeSize(u"/big/sub"_s), std::numeric_limits<qint64>::max());
}

// Data connections go to the server's own address, not to the one its PASV reply names.
TEST_F(VMFTPTest, PassiveAddressOfTheReplyIsIgnored)
{
    WriteFile(Local(u"/pasv/a.txt"_s), "A");
    // The reply names an address reserved for documentation, where no server answers. A listing
    // that arrives shows that the client connected elsewhere.
    ASSERT_TRUE(SetFaults({{u"pasv_address"_s, u"192.0.2.1"_s}}));
    auto ftp = Connected();
    ClearCommands();
    auto items = ftp->List(u"/pasv"_s);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().FileName, u"a.txt"_s);
    // Makes sure that PASV was really used; with another way of opening the data connection the
    // altered reply would have gone untested.
    EXPECT_FALSE(CommandsNamed(u"PASV"_s).isEmpty());
}

TEST_F(VMFTPTest, NotConnectedReturnsAtOnceWithoutLines)
{
    // Connect is left out on purpose. Each call gives its neutral value (false, null, NaN or 0),
    // and GetFileSize does not raise here as it does on an unreadable reply.
    auto ftp = Client();
    EXPECT_FALSE(ftp->Exists(u"/x"_s));
    EXPECT_EQ(ftp->List(u"/"_s), nullptr);
    EXPECT_FALSE(ftp->GetTree(u"/"_s, FDir.Path()));
    EXPECT_TRUE(std::isnan(ftp->GetModifiedDate(u"/x"_s)));
    EXPECT_EQ(ftp->GetFileSize(u"/x"_s), 0);
    EXPECT_TRUE(FLog.Messages().isEmpty());
    EXPECT_TRUE(Commands().isEmpty());
}
