/*
 * Checks how the kiosk client talks to a server script: escaping, answer parsing and progress sums
 * are tested on plain values, the requests against a peer that runs over plain HTTP. One peer
 * serves the whole suite, so each test starts by resetting it and emptying its script folder. A
 * test first plants a scenario, a canned answer or a fault, then calls a request function, and
 * finally compares the results with the peer's request log, the script's stored JSON and the
 * captured log. Retry pauses run on a fake clock, so they cost no real time.
 */
#include "VMKioskServer.h"

#include "VERarChecksum.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMKioskManager.h"
#include "VMKioskTestGoods.h"
#include "VMLogCapture.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <atomic>
#include <vector>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Drops the values but keeps the order and any repeats, so a test can pin the field order of a
// form without spelling out its contents.
QStringList names(const TVMPeerPairs& APairs)
{
    QStringList result;
    for (const auto& pair : APairs) result << pair.first;
    return result;
}

// --- Values and answers, no server -------------------------------------------------------

TEST(KioskServerValues, EscapeServerValueFullAndAmpOnly)
{
    // The text holds a CR LF pair, a lone CR and a lone LF. Each of the three becomes one
    // {%RETURN%}, so the pair must be taken as a unit before single characters are looked at. With
    // the second argument true, line breaks and TABs pass through and only "&" changes.
    const QString text = u"a&b\r\nc\td\re\nf"_s;
    EXPECT_EQ(EscapeServerValue(text), u"a{%AMP%}b{%RETURN%}c{%TAB%}d{%RETURN%}e{%RETURN%}f"_s);
    EXPECT_EQ(EscapeServerValue(text, true), u"a{%AMP%}b\r\nc\td\re\nf"_s);
    // An escape already in the text is left as it is; only its "&" would change.
    EXPECT_EQ(EscapeServerValue(u"{%TAB%}&&"_s), u"{%TAB%}{%AMP%}{%AMP%}"_s);
}

TEST(KioskServerValues, AnswerLinesSplitAtEveryLineBreakForm)
{
    // CR LF, LF and CR each end one line, even when mixed in one answer: four lines come out, and
    // the CR LF does not produce an empty one in between.
    EXPECT_EQ(OVAnswerLines("1\r\na\nb\rc"), (QStringList{u"1"_s, u"a"_s, u"b"_s, u"c"_s}));
    // An empty line between two breaks is kept, because later readers find their data by line
    // position. The break that ends the answer adds no further line.
    EXPECT_EQ(OVAnswerLines("1\r\n\r\nx\r\n"), (QStringList{u"1"_s, QString(), u"x"_s}));
    // An empty body gives no lines at all rather than one empty line.
    EXPECT_EQ(OVAnswerLines(""), QStringList());
    // The bytes are read as UTF-8: E6 97 A5 is one character. The TAB stays in the line, as
    // splitting into fields is a later step.
    EXPECT_EQ(OVAnswerLines("\xE6\x97\xA5\t2"), (QStringList{u"日\t2"_s}));
}

TEST(KioskServerValues, IsSuccessResultReadsTheStatusLine)
{
    struct Case
    {
        const char* Name;
        QStringList Answer;
        bool Success;
        qint32 Code;
        QString Message;
        QStringList Left;  // the list after the call
        bool Logged;
    };
    // Success means that the first field that holds anything is exactly "1" after trimming, so "1
    // " and a "1" behind a TAB pass while "1x" fails. Empty lines before the status line are
    // removed from the caller's list, but a line of blanks counts as a status line and fails.
    const Case cases[] = {
        {"leading empty lines dropped", {u""_s, u""_s, u"1"_s, u"d1"_s}, true, 7, u"old"_s, {u"1"_s, u"d1"_s}, true},
        {"code and message", {u"0\t12\tNo such order"_s}, false, 12, u"No such order"_s, {u"0\t12\tNo such order"_s},
         true},
        {"fields trimmed", {u"0\t 12 \t  msg  \t"_s}, false, 12, u"msg"_s, {u"0\t 12 \t  msg  \t"_s}, true},
        {"code not a number keeps the code", {u"0\tx\tmsg"_s}, false, 7, u"msg"_s, {u"0\tx\tmsg"_s}, true},
        {"status only", {u"0"_s}, false, 7, u"old"_s, {u"0"_s}, true},
        {"only empty lines", {u""_s, u""_s}, false, -1, QString(), {}, false},
        {"no lines", {}, false, -1, QString(), {}, false},
        {"1 and a blank", {u"1 "_s, u"d"_s}, true, 7, u"old"_s, {u"1 "_s, u"d"_s}, true},
        {"1 after a TAB", {u"\t1"_s}, true, 7, u"old"_s, {u"\t1"_s}, true},
        {"1x fails", {u"1x"_s}, false, 7, u"old"_s, {u"1x"_s}, true},
        {"blank line is a status line", {u"  "_s, u"1"_s}, false, 7, u"old"_s, {u"  "_s, u"1"_s}, true},
    };
    for (const Case& c : cases) {
        VMLogCapture log;
        QStringList answer = c.Answer;
        // The seeds 7 and "old" show which outputs a call leaves alone. "0<TAB>x<TAB>msg" replaces
        // the message and keeps 7, a bare "0" keeps both, and an answer without any status line
        // overwrites them with -1 and an empty text.
        qint32 code = 7;
        QString message = u"old"_s;
        EXPECT_EQ(OVIsSuccessResult(answer, code, message), c.Success) << c.Name;
        EXPECT_EQ(code, c.Code) << c.Name;
        EXPECT_EQ(message, c.Message) << c.Name;
        EXPECT_EQ(answer, c.Left) << c.Name;
        // With no status line there is nothing to quote, so such an answer leaves the log empty; a
        // success is logged just as a refusal is.
        EXPECT_EQ(!log.Entries().isEmpty(), c.Logged) << c.Name;
        if (c.Logged) {
            EXPECT_TRUE(log.Lines().first().startsWith(u"|OVIsSuccessResult:"_s)) << c.Name;
        }
    }
}

TEST(KioskServerValues, SafeFileNameKeepsOnlyAPlainBaseName)
{
    struct Case
    {
        QString In, Out;
    };
    // Query and fragment are cut, and percent escapes are decoded before the last separator is
    // looked for: "..%2F..%2Fevil.zip" must first turn into "../../evil.zip" to end up as
    // "evil.zip". Backslashes separate too. What is left as "..", as nothing, or with a line break
    // inside gives an empty name, which callers have to treat as no name.
    const Case cases[] = {
        {u"http://h/updater/goods.zip"_s, u"goods.zip"_s},
        {u"https://h/a/b.zip?x=1#top"_s, u"b.zip"_s},
        {u"https://h/a/%2E%2E"_s, QString()},
        {u"https://h/a/..%2F..%2Fevil.zip"_s, u"evil.zip"_s},
        {u"..\\..\\evil.zip"_s, u"evil.zip"_s},
        {u"/etc/passwd"_s, u"passwd"_s},
        {u"dir/"_s, QString()},
        {u".."_s, QString()},
        {u"a\nb"_s, QString()},
        {u"写真.zip"_s, u"写真.zip"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(OVSafeFileName(c.In), c.Out) << c.In.toStdString();
}

TEST(KioskServerValues, ProgressIsClampedAndAFileCountsOnce)
{
    TcmKioskHTTPProgress progress;
    std::vector<std::pair<TcmKioskWorkMode, qint64>> reports;
    progress.SetOnHTTPProgress([&](TcmKioskWorkMode AMode, const QString&, qint64 ANow, qint64 AMax, bool&) {
        EXPECT_EQ(AMax, 100);
        reports.emplace_back(AMode, ANow);
    });
    // The file starts at 90 of 100 and is 30 long. A count of 5 reports 95; a count of 30 would
    // make 120 and is reported as 100.
    progress.FHTTPProgressMax = 100;
    progress.FHTTPProgressNow = 90;
    progress.FHTTPProgressTargetMax = 30;
    progress.HTTPDoBeginWork(nullptr, TWorkMode::wmWrite, 0);
    progress.HTTPDoWork(nullptr, TWorkMode::wmWrite, 5);
    progress.HTTPDoWork(nullptr, TWorkMode::wmWrite, 30);
    // Both end calls still send a report, but just the first adds the 30, so the sum stays at 120
    // and does not reach 150. The stored sum may pass the maximum; the clamp applies to what is
    // reported.
    progress.HTTPDoEndWork(nullptr, TWorkMode::wmRead);
    progress.HTTPDoEndWork(nullptr, TWorkMode::wmRead);
    EXPECT_EQ(progress.FHTTPProgressNow, 120);  // the file's size added once
    // Write events come out as upload and read events as download, whichever direction the
    // transfer began with.
    const std::vector<std::pair<TcmKioskWorkMode, qint64>> expected = {
        {TcmKioskWorkMode::wmUpload, 90},    {TcmKioskWorkMode::wmUpload, 95},
        {TcmKioskWorkMode::wmUpload, 100},   {TcmKioskWorkMode::wmDownload, 100},
        {TcmKioskWorkMode::wmDownload, 100},
    };
    EXPECT_EQ(reports, expected);
}

// Attaches a tracer to this process for the scope (a debugger as far as the program can
// tell), from a forked child that keeps the traced thread running and detaches by exiting.
class TTracer
{
public:
    TTracer()
    {
        // Two pipes link the processes: "ready" brings back one byte telling whether the attach
        // worked, "quit" tells the child to leave. If either pipe cannot be made, the object stays
        // unattached and the destructor has nothing to close or wait for.
        int ready[2], quit[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(quit, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        // Taken before the fork, because getpid() in the child would name the child itself.
        const pid_t tracee = ::getpid();
        FChild = ::fork();
        if (FChild == 0) {
            ::close(ready[0]);
            ::close(quit[1]);
            // PTRACE_SEIZE attaches without stopping the target, so the test thread can go
            // straight on to read the result byte.
            char ok = ::ptrace(PTRACE_SEIZE, tracee, nullptr, nullptr) == 0 ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            ::fcntl(quit[0], F_SETFL, O_NONBLOCK);
            for (;;) {
                int status = 0;
                // A traced thread stops whenever a signal reaches it. The child resumes it and
                // passes the same signal on; without this the test would hang at its first signal.
                if (::waitpid(tracee, &status, WNOHANG | __WALL) == tracee && WIFSTOPPED(status))
                    ::ptrace(PTRACE_CONT, tracee, nullptr, reinterpret_cast<void*>(long(WSTOPSIG(status))));
                char byte = 0;
                // The read does not block. EAGAIN means the parent still holds its end open; a
                // return of 0, once that end is closed, ends the loop. _exit skips the exit
                // handlers and static destructors copied from the parent, which would otherwise
                // act on the shared peer.
                if (::read(quit[0], &byte, 1) != -1 || errno != EAGAIN) ::_exit(0);
                // One million nanoseconds, so the child polls about once per millisecond instead
                // of spinning.
                const timespec pause{0, 1000000};
                ::nanosleep(&pause, nullptr);
            }
        }
        ::close(ready[1]);
        ::close(quit[0]);
        FQuit = quit[1];
        char ok = 0;
        // If the child dies before it writes, the read returns 0 rather than blocking, since the
        // parent has already closed its own write end. A failed fork ends up the same way, as not
        // attached.
        FAttached = FChild > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~TTracer()
    {
        // Closing comes before waiting: the closed pipe is what makes the child exit, so the other
        // order would wait forever. It works because the child closed its own copy of this end
        // right after the fork.
        if (FQuit >= 0) ::close(FQuit);
        if (FChild > 0) ::waitpid(FChild, nullptr, 0);
    }
    bool Attached() const { return FAttached; }

private:
    pid_t FChild = -1;
    int FQuit = -1;
    bool FAttached = false;
};

// --- Against the peer --------------------------------------------------------------------

class KioskServerTest : public testing::Test
{
protected:
    // A start that fails is just noted here, and SetUp of each test then reports the stored text.
    // The peer is static because starting one per test would repeat that work for no gain in
    // isolation; Reset and ClearLog give each test a fresh state.
    static void SetUpTestSuite()
    {
        FPeer = new TVMOrderPeer;
        TVMOrderPeerOptions options;
        options.Https = false;
        if (!FPeer->Start(options)) FStartError = FPeer->ErrorText();
    }
    static void TearDownTestSuite()
    {
        delete FPeer;
        FPeer = nullptr;
    }

    KioskServerTest() : FManager(FDir.Path() + u"/settings/"_s, FDir.Path() + u"/props/"_s)
    {
        // The manager gets the address of a member, so the goods list has to outlive it; the order
        // of the fields below sees to that.
        FManager.SetGoodsList(&FGoods);
    }

    void SetUp() override
    {
        ASSERT_TRUE(FPeer->IsRunning()) << FStartError.toStdString();
        ASSERT_TRUE(FPeer->Reset());
        ASSERT_TRUE(FPeer->ClearLog());
        // Orders, uploaded files and the served data files live in this folder. Left in place,
        // they would upset tests that count the orders in orders.json.
        QDir(FPeer->Root() + u"/script"_s).removeRecursively();

        TVMNetSettings settings;
        settings.ReadTimeoutMs = 5000;
        settings.TickCount = [this] { return FTick.load(); };
        // A pause is recorded and the clock moved on by the same amount, so code that compares
        // ticks sees the time as spent although the call returns at once.
        settings.Sleep = [this](int AMs) {
            FWaits.push_back(AMs);
            FTick += quint32(AMs);
        };
        // The callbacks hold a pointer to this fixture, and the settings are global. TearDown
        // therefore has to put the saved ones back before the fixture is destroyed.
        FSavedSettings = VMSetNetSettings(settings);
        FSavedProxy = VMProxySetting();
        VMSetProxySetting({});
        VMSetNetAccessInterval(0);

        // Both stations come from the manager, and the fixture keeps plain pointers that it does
        // not free. Their IDs, 99 and 50, show up again in the script paths, and 99 also in the
        // order codes.
        FStation = FManager.Add();
        FStation->SetKioskType(TcmKioskType::ktFTP);
        FStation->SetID(99);
        FStation->SetHttpURL(FPeer->Url(u"/"_s));
        FStation->SetScriptPassword(u"station-pw"_s);
        FStation->SetHttpURL4R(FPeer->Url(u"/"_s));
        FStation->SetScriptPassword4R(u"remote-pw"_s);
        FRemote = FManager.Add();
        FRemote->SetKioskType(TcmKioskType::ktRemote);
        FRemote->SetID(50);
        FRemote->SetHttpURL4R(FPeer->Url(u"/"_s));
        FRemote->SetScriptPassword4R(u"remote-pw"_s);
        // Comes last, so that whatever the set-up logged cannot satisfy or break a test's log
        // checks.
        FLog.Clear();
    }

    void TearDown() override
    {
        VMSetNetSettings(FSavedSettings);
        VMSetProxySetting(FSavedProxy);
        VMSetNetAccessInterval(0);
    }

    // These paths must agree with the IDs set in SetUp. If one is changed alone, faults and canned
    // answers are planted on a path no request goes to, and the request log looks empty.
    static QString StationPath() { return u"/velto-mar/ordavine_99/main.php"_s; }
    static QString RemotePath() { return u"/velto-mar/remote_50/main.php"_s; }
    static QString EntryURL(const QString& AName = u"main.php"_s) { return FPeer->Url(u"/entry/"_s + AName); }

    // A failed ASSERT inside a helper leaves just the helper, not the test that called it. Where
    // going on would mislead, the caller wraps the call in ASSERT_NO_FATAL_FAILURE.
    void Scenario(const QJsonObject& AScenario) { ASSERT_TRUE(FPeer->SetScenario(AScenario)); }
    void Canned(const QString& APath, const QByteArray& ABody) { ASSERT_TRUE(FPeer->SetAnswer(APath, 200, ABody)); }

    TVMPeerRequest LastRequest(const QString& APath) const
    {
        const QList<TVMPeerRequest> requests = FPeer->Requests(APath);
        // last() on an empty list is undefined, so a path without requests yields a blank record;
        // the comparison then fails in a readable way instead of crashing the run.
        return requests.isEmpty() ? TVMPeerRequest() : requests.last();
    }

    // A missing file reads as an empty object, so looking up an order in it gives empty values
    // rather than an error.
    QJsonObject ScriptJson(const QString& AName) const
    {
        QFile file(FPeer->Root() + u"/script/"_s + AName);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The whole message has to match, not a part of it. Tests rely on this to tell
    // "OVBeginUpload:Busy" from a bare "OVBeginUpload:".
    bool HasLogLine(const QString& ALine) const { return FLog.Messages().contains(ALine); }

    // A reset server with one order begun (its code in ACode), then AFault set on APath.
    void BeginThenFault(const TVMPeerFault& AFault, QString& ACode, const QString& APath)
    {
        // The order matters: the begin has to run before the fault is planted, or the fault would
        // hit it, and the request log is cleared in between so that later counts cover just the
        // call under test.
        ASSERT_TRUE(FPeer->Reset());
        QDir(FPeer->Root() + u"/script"_s).removeRecursively();
        bool netError = false;
        ASSERT_TRUE(OVBeginUpload(FStation, 1000, ACode, netError));
        ASSERT_TRUE(FPeer->ClearLog());
        ASSERT_TRUE(FPeer->SetFault(APath, AFault));
    }

    // Posts one file as the upload does (mode=6) and reads the status line.
    bool UploadFile(const QString& AOrderCode, const QString& AFile, const QString& ACrc, qint32& ACode,
                    QString& AMessage)
    {
        TVMMultiPartFormDataStream form;
        form.AddFormField(u"mode"_s, u"6"_s);
        form.AddFormField(u"pw"_s, FStation->ScriptPassword());
        form.AddFormField(u"ordercode"_s, AOrderCode);
        // The checksum comes from the caller and is not worked out here, so that a test can send a
        // wrong one on purpose.
        form.AddFormField(u"crc32"_s, ACrc);
        form.AddFile(u"uploadfile"_s, AFile, u"application/octet-stream"_s);
        QBuffer response;
        response.open(QIODevice::ReadWrite);
        // False stands for both a failed transfer and a refusal. After a failed transfer the code
        // and message still hold what the caller put in.
        if (VMHttpPostMultipart(FStation->PHPURL(), &form, &response) != hrSuccess) return false;
        QStringList answer = OVAnswerLines(response.data());
        return OVIsSuccessResult(answer, ACode, AMessage);
    }

    // A subfolder in the name has to exist already. The path is returned even if the file could
    // not be opened, so such a failure shows up in the step that reads the file.
    QString WriteFile(const QString& AName, const QByteArray& AData) const
    {
        const QString path = FDir.Path() + u'/' + AName;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(AData);
        return path;
    }

    static inline TVMOrderPeer* FPeer = nullptr;
    static inline QString FStartError;

    // The order of these members matters. The manager is built from the folder's path and given
    // the goods list, so both are declared before it: they are constructed first and destroyed
    // after it.
    VMTestDir FDir;
    TTestGoodsList FGoods;
    TcmKioskManager FManager;
    TcmKioskData* FStation = nullptr;
    TcmKioskData* FRemote = nullptr;
    std::atomic<quint32> FTick{1000000};
    std::vector<int> FWaits;
    VMLogCapture FLog;
    TVMNetSettings FSavedSettings;
    TVMProxySetting FSavedProxy;
};

TEST_F(KioskServerTest, FirstSignalSendsReleasesAndReadsTheAnswer)
{
    // The empty archive name in the middle must be dropped: three entries are served and two come
    // back.
    Scenario({{u"entry"_s, QJsonObject{{u"status"_s, 0}, {u"refresh"_s, 1}, {u"max_upload"_s, 2000000},
                                       {u"archives"_s, QJsonArray{u"a"_s, u""_s, u"b"_s}}}}});
    TVMProxySetting proxy;
    proxy.HostName = u"proxy.local"_s;
    proxy.Port = 3128;
    proxy.UserName = u"shop"_s;
    proxy.Password = u"pr0xy-secret"_s;  // off, so the post goes direct
    VMSetProxySetting(proxy);

    // The outputs start at values the answer does not contain, so a result that was never written
    // cannot pass as correct.
    qint32 status = -5, maxUpload = 0;
    bool refresh = false, netError = true;
    QStringList archives;
    ASSERT_TRUE(OVFirstSignal(EntryURL(), 120, 7, -1, status, refresh, maxUpload, archives, netError));
    EXPECT_FALSE(netError);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(refresh);
    EXPECT_EQ(maxUpload, 2000000);
    EXPECT_EQ(archives, (QStringList{u"a"_s, u"b"_s}));

    const TVMPeerPairs form = LastRequest(u"/entry/main.php"_s).Form;
    EXPECT_EQ(form, (TVMPeerPairs{{u"mode"_s, u"1"_s}, {u"relnp"_s, u"120"_s}, {u"relgd"_s, u"7"_s},
                                  {u"relet"_s, u"-1"_s}}));

    const QString head = u"KioskManager - OVFirstSignal:"_s;
    EXPECT_TRUE(HasLogLine(head + u"プロキシ設定 - FALSE"_s));
    EXPECT_TRUE(HasLogLine(head + u"プロキシ設定(HostName) - proxy.local"_s));
    EXPECT_TRUE(HasLogLine(head + u"プロキシ設定(Port) - 3128"_s));
    // The log states that a password is set, but not what it is; the loop below checks every
    // captured line for the text itself.
    EXPECT_TRUE(HasLogLine(head + u"プロキシ設定(Password) - あり"_s));
    for (const QString& line : FLog.Lines()) EXPECT_FALSE(line.contains(u"pr0xy-secret"_s)) << line.toStdString();
}

TEST_F(KioskServerTest, FirstSignalIgnoresTheUpdateListUnderADebugger)
{
    Scenario({{u"entry"_s, QJsonObject{{u"max_upload"_s, 900}, {u"archives"_s, QJsonArray{u"a.zip"_s}}}}});
    // The tracer has to be attached before the request and stay until the end of the scope. The
    // answer does offer "a.zip", so an empty list shows that the client dropped it, while the
    // other values, such as the 900, are still taken over.
    TTracer tracer;
    // The system may forbid a child to trace its parent. That says nothing about the code under
    // test, so the test is skipped rather than failed.
    if (!tracer.Attached()) GTEST_SKIP() << "no tracer could attach";
    ASSERT_TRUE(VMIsDebugMode());
    qint32 status = -1, maxUpload = 0;
    bool refresh = true, netError = true;
    QStringList archives;
    ASSERT_TRUE(OVFirstSignal(EntryURL(), 1, 1, 1, status, refresh, maxUpload, archives, netError));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(refresh);
    EXPECT_EQ(maxUpload, 900);
    EXPECT_TRUE(archives.isEmpty());
}

TEST_F(KioskServerTest, FirstSignalRejectsIncompleteAnswersWithoutNetworkError)
{
    struct Case
    {
        const char* Name;
        QString Raw;
    };
    // A usable answer needs the status line and at least three data lines, all of them numbers
    // that fit 32 bits; 4294967296 is 2 to the power of 32. An empty body also counts as answered
    // here, whereas the order requests further down report it as a network failure.
    const Case cases[] = {
        {"two data lines", u"1\r\n0\r\n0\r\n"_s},
        {"not a number", u"1\r\n0\r\nx\r\n5\r\n"_s},
        {"beyond 32 bits", u"1\r\n0\r\n0\r\n4294967296\r\n"_s},
        {"refused", u"0\t1\tstopped\r\n0\r\n0\r\n5\r\n"_s},
        {"empty", u""_s},
    };
    for (const Case& c : cases) {
        Scenario({{u"entry_raw"_s, c.Raw}});
        // All outputs must survive a rejected answer. In the "not a number" case the first data
        // line is a valid 0, yet status stays 42, so nothing may be handed over until the whole
        // answer has been read.
        qint32 status = 42, maxUpload = 43;
        bool refresh = true, netError = true;
        QStringList archives{u"keep"_s};
        EXPECT_FALSE(OVFirstSignal(EntryURL(), 1, 1, 1, status, refresh, maxUpload, archives, netError)) << c.Name;
        EXPECT_FALSE(netError) << c.Name;
        EXPECT_EQ(status, 42) << c.Name;
        EXPECT_EQ(maxUpload, 43) << c.Name;
        EXPECT_TRUE(refresh) << c.Name;
        EXPECT_EQ(archives, QStringList{u"keep"_s}) << c.Name;
    }
}

TEST_F(KioskServerTest, NetworkFailureIsToldApartAfterTheRetries)
{
    TVMPeerFault fault;
    fault.DropMidBody = true;
    ASSERT_TRUE(FPeer->SetFault(StationPath(), fault));
    bool netError = false;
    EXPECT_FALSE(OVIsUploaded(FStation, u"241201-VLT-99-00001"_s, u"file.zip.001"_s, 1000, netError));
    EXPECT_TRUE(netError);
    // The fault has no limit on its count, so each attempt fails: one first post and five repeats,
    // with a pause of 10000 ms before each repeat. That makes six requests and five pauses.
    EXPECT_EQ(FPeer->Requests(StationPath()).size(), 6);
    EXPECT_EQ(std::count(FWaits.begin(), FWaits.end(), 10000), 5);  // the pauses come from the sleeper
}

TEST_F(KioskServerTest, StationSettingsLoadFromTheEncipheredAnswer)
{
    QBuffer plain;
    plain.setData(VMKioskReadFile(VMKioskTestData(u"server_answer_ftp99.ini"_s)));
    ASSERT_FALSE(plain.data().isEmpty());
    QDir().mkpath(FPeer->Root() + u"/script"_s);
    // The script serves this file as the answer to mode=2, so it has to be enciphered with the key
    // the client deciphers with. The ID read back proves the full way through request, deciphering
    // and parsing.
    ASSERT_TRUE(VMEncryptStreamToFile(plain, FPeer->Root() + u"/script/setting.dat"_s,
                                      QString::fromUtf8(VMBuild::ProgramKey)));

    TcmKioskData* kd = FManager.Add();  // the registry posts the settings request itself
    ASSERT_TRUE(FManager.LoadFromIni(kd, EntryURL(), true));
    EXPECT_EQ(kd->ID(), 99);
    EXPECT_EQ(LastRequest(u"/entry/main.php"_s).Form, (TVMPeerPairs{{u"mode"_s, u"2"_s}}));

    // The server-data request hands the body over as it came.
    QDir().mkpath(FPeer->Root() + u"/script"_s);
    QFile data(FPeer->Root() + u"/script/serverdata.dat"_s);
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end. NUL, FF and CR LF would each show up any text conversion on the way.
    data.write(QByteArray("\x00\x01\xFF\r\nraw", 8));
    data.close();
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    answer.write("keep:");
    bool netError = true;
    ASSERT_TRUE(OVGetServerData(EntryURL(), answer, netError));
    EXPECT_FALSE(netError);
    // The body is appended to what the buffer held: 5 bytes of "keep:" plus 8 of data make 13. The
    // position is then put back to 5, the start of the new data, so the caller can read on from
    // there.
    EXPECT_EQ(answer.data(), QByteArray("keep:\x00\x01\xFF\r\nraw", 13));
    EXPECT_EQ(answer.pos(), 5);
}

TEST_F(KioskServerTest, UploadRunsThroughTheStationScript)
{
    Scenario({{u"expected_files"_s, QJsonArray{u"shopdata.ini"_s, u"order.zip.001"_s}}});
    QString code;
    bool netError = true;
    ASSERT_TRUE(OVBeginUpload(FStation, 4096, code, netError));
    EXPECT_FALSE(netError);
    // A code such as 241201-VLT-99-00001 has 6+1+3+1+2+1+5 = 19 characters.
    EXPECT_EQ(code.size(), 19);
    EXPECT_TRUE(code.contains(u"-VLT-99-"_s));
    EXPECT_EQ(LastRequest(StationPath()).Form,
              (TVMPeerPairs{{u"mode"_s, u"5"_s}, {u"pw"_s, u"station-pw"_s}, {u"upsize"_s, u"4096"_s}}));

    const QString shopdata = WriteFile(u"shopdata.ini"_s, "[Order]\r\nA=1\r\n");
    // The caller passes the full local path, but just the base name is posted. The 14 is the real
    // size of the file written above: 7 + 2 + 3 + 2 bytes.
    EXPECT_FALSE(OVIsUploaded(FStation, code, shopdata, 14, netError));
    EXPECT_EQ(LastRequest(StationPath()).Form,
              (TVMPeerPairs{{u"mode"_s, u"4"_s}, {u"pw"_s, u"station-pw"_s}, {u"ordercode"_s, code},
                            {u"filename"_s, u"shopdata.ini"_s}, {u"filesize"_s, u"14"_s}}));

    qint32 errorCode = 0;
    QString message;
    // The wrong checksum is refused with code 3, and the same file then goes through with its true
    // one, so the refused copy must not be left behind as held.
    EXPECT_FALSE(UploadFile(code, shopdata, u"00000000"_s, errorCode, message));
    EXPECT_EQ(errorCode, 3);
    EXPECT_EQ(message, u"CRC Error"_s);
    QString crc;
    ASSERT_TRUE(VMGetCRC32FromFile(shopdata, crc));
    ASSERT_TRUE(UploadFile(code, shopdata, crc, errorCode, message)) << message.toStdString();
    EXPECT_TRUE(OVIsUploaded(FStation, code, u"shopdata.ini"_s, 14, netError));
    // Name and size both have to match: one byte more and the file counts as not uploaded.
    EXPECT_FALSE(OVIsUploaded(FStation, code, u"shopdata.ini"_s, 15, netError));

    // The list is replaced, not added to, so the stale entry has to vanish.
    QStringList missing{u"stale"_s};
    ASSERT_TRUE(OVCheckUpload(FStation, code, missing, netError));
    EXPECT_EQ(missing, QStringList{u"order.zip.001"_s});

    ASSERT_TRUE(OVEndUpload(FStation, code, u"山田&太郎\r\n090"_s, u"現金&"_s, u"店頭"_s, u"1,000"_s, u"0"_s,
                            u"1,000"_s, u"L&2"_s, u"a.jpg\t1"_s, u"msg&1"_s, u"msg2"_s, netError));
    // The fields are posted in another order than the arguments are passed: the total, the price
    // detail and the files go ahead of the payment and shipment names. With so many string
    // parameters a swapped pair would still compile, and the checks below would show it for the
    // values they compare.
    EXPECT_EQ(names(LastRequest(StationPath()).Form),
              (QStringList{u"mode"_s, u"pw"_s, u"ordercode"_s, u"userdetail"_s, u"totalprice"_s, u"pricedetail"_s,
                           u"filesinfo"_s, u"paymentname"_s, u"shipmentname"_s, u"paymentfee"_s, u"shipmentfee"_s,
                           u"paymentmessage"_s, u"shipmentmessage"_s}));
    const QJsonObject end = ScriptJson(u"orders.json"_s)[code].toObject()[u"end"_s].toObject();
    EXPECT_EQ(end[u"userdetail"_s].toString(), u"山田{%AMP%}太郎\r\n090"_s);
    EXPECT_EQ(end[u"paymentname"_s].toString(), u"現金{%AMP%}"_s);
    EXPECT_EQ(end[u"paymentmessage"_s].toString(), u"msg{%AMP%}1"_s);
    EXPECT_EQ(end[u"pricedetail"_s].toString(), u"L&2"_s);  // sent as the caller gives it
    EXPECT_EQ(end[u"paymentfee"_s].toString(), u"1,000"_s);
}

TEST_F(KioskServerTest, OrderReachesTheServerThroughDroppedTransfersChecksumErrorsAndLostFiles)
{
    // The server refuses the first file for its checksum and loses a volume after receiving it.
    Scenario({{u"expected_files"_s, QJsonArray{u"shopdata.ini"_s, u"order.zip.001"_s, u"order.zip.002"_s}},
              {u"crc_errors"_s, 1},
              {u"missing_once"_s, QJsonArray{u"order.zip.002"_s}}});
    const QString folder = FDir.Path() + u"/order/"_s;
    QDir().mkpath(folder);
    QByteArray volume1(300000, '\0'), volume2(120000, '\0');
    // The term i * 7 alone repeats every 256 bytes. Adding i / 251 shifts the pattern along the
    // file, so blocks that were swapped or sent twice would show in the final comparison.
    for (int i = 0; i < volume1.size(); ++i) volume1[i] = char(i * 7 + i / 251);
    for (int i = 0; i < volume2.size(); ++i) volume2[i] = char(i * 13 + 5);
    const QMap<QString, QByteArray> files{{u"shopdata.ini"_s, "[Order]\r\nCode=1\r\n"},
                                          {u"order.zip.001"_s, volume1},
                                          {u"order.zip.002"_s, volume2}};
    for (auto it = files.begin(); it != files.end(); ++it) WriteFile(u"order/"_s + it.key(), it.value());

    QString code;
    bool netError = true;
    ASSERT_TRUE(OVBeginUpload(FStation, volume1.size() + volume2.size(), code, netError));
    ASSERT_EQ(code.size(), 19);

    // The next answer breaks off mid-body: the HTTP layer tries again after its pause.
    TVMPeerFault drop;
    drop.DropMidBody = true;
    drop.Times = 1;
    ASSERT_TRUE(FPeer->SetFault(StationPath(), drop));
    // Two faults are met in one call. The broken answer is repeated inside the HTTP layer and
    // costs the single pause counted below; the checksum refusal reaches the caller as an
    // exception, and starting over is the caller's decision.
    EXPECT_THROW(FManager.UploadToServer(FStation, code, folder), EKMUploadCRCError);
    EXPECT_EQ(std::count(FWaits.begin(), FWaits.end(), 10000), 1);

    // Sent again whole; then a repeated call finds everything held and posts nothing.
    ASSERT_TRUE(FManager.UploadToServer(FStation, code, folder));
    FPeer->ClearLog();
    ASSERT_TRUE(FManager.UploadToServer(FStation, code, folder));
    for (const TVMPeerRequest& request : FPeer->Requests(StationPath()))
        EXPECT_EQ(request.FormValue(u"mode"_s), u"4"_s);

    // The server lost a volume: the check names it, and only that one is sent again.
    QStringList missing;
    ASSERT_TRUE(OVCheckUpload(FStation, code, missing, netError));
    // The per-file queries of the call before still reported this volume as held. Just the check
    // over the whole order reveals the loss, so it has to run before the order is ended.
    EXPECT_EQ(missing, QStringList{u"order.zip.002"_s});
    EXPECT_EQ(LastRequest(StationPath()).Form,
              (TVMPeerPairs{{u"mode"_s, u"7"_s}, {u"pw"_s, u"station-pw"_s}, {u"ordercode"_s, code}}));
    FPeer->ClearLog();
    ASSERT_TRUE(FManager.UploadToServer(FStation, code, folder, missing));
    const TVMPeerRequest sent = LastRequest(StationPath());
    EXPECT_EQ(sent.FormValue(u"mode"_s), u"6"_s);
    QStringList parts;
    for (const TVMPeerPart& part : sent.Parts) parts << part.Name;
    // The file part comes last, after the fields that say which order it belongs to and which
    // checksum it must have.
    EXPECT_EQ(parts, (QStringList{u"mode"_s, u"pw"_s, u"ordercode"_s, u"crc32"_s, u"uploadfile"_s}));
    EXPECT_EQ(sent.Parts.last().FileName, u"order.zip.002"_s);
    ASSERT_TRUE(OVCheckUpload(FStation, code, missing, netError));
    EXPECT_TRUE(missing.isEmpty());

    ASSERT_TRUE(OVEndUpload(FStation, code, u"山田"_s, u"現金"_s, u"店頭"_s, u"0"_s, u"0"_s, u"1,200"_s, u"L:2"_s,
                            u"3"_s, {}, {}, netError));
    const QJsonObject order = ScriptJson(u"orders.json"_s)[code].toObject();
    EXPECT_EQ(order[u"end"_s].toObject()[u"totalprice"_s].toString(), u"1,200"_s);
    for (auto it = files.begin(); it != files.end(); ++it) {
        QFile stored(FPeer->Root() + u"/script/orders/"_s + code + u'/' + it.key());
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(stored.readAll(), it.value()) << it.key().toStdString();
    }
}

TEST_F(KioskServerTest, CloseWithoutAnswerIsANetworkFailure)
{
    // The server closes without a byte: retried like a reset, then told as a network failure.
    TVMPeerFault close;
    close.Close = true;
    ASSERT_TRUE(FPeer->SetFault(StationPath(), close));
    QStringList missing{u"kept"_s};
    bool netError = false;
    EXPECT_FALSE(OVCheckUpload(FStation, u"c"_s, missing, netError));
    EXPECT_TRUE(netError);
    // Without an answer the caller's list stays as it was; an empty one would read as "nothing
    // missing".
    EXPECT_EQ(missing, QStringList{u"kept"_s});
    EXPECT_EQ(FPeer->Requests(StationPath()).size(), 6);
    // No status line arrived, so the answer must not have been parsed at all, and no refusal may
    // be logged that the server did not make.
    for (const QString& message : FLog.Messages()) {
        EXPECT_FALSE(message.startsWith(u"OVCheckUpload:"_s)) << message.toStdString();
        EXPECT_FALSE(message.startsWith(u"OVIsSuccessResult:"_s)) << message.toStdString();
    }
}

TEST_F(KioskServerTest, BeginAndEndAreNotSentAgainAfterTheServerActed)
{
    struct TCase
    {
        const char* Name;
        const char* Mode;
        TVMPeerFault Fault;
        int Requests;  // posts of that mode
    };
    // The server acts, then its answer is lost. A repeated begin would leave an empty order
    // on the server, a repeated end is the end step's own choice; the check keeps the retries
    // of every other request.
    const TCase cases[] = {
        {"begin, 503", "5", {.Status = 503, .After = true}, 1},
        {"begin, closed", "5", {.Close = true, .After = true}, 1},
        {"begin, answer cut", "5", {.DropMidBody = true}, 1},
        {"end, 503", "8", {.Status = 503, .After = true}, 1},
        {"check, 503", "7", {.Status = 503, .After = true}, 6},
        {"check, closed", "7", {.Close = true, .After = true}, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVMPeerFault fault = c.Fault;
        // The fault is tied to one mode, so other requests on the same path are answered normally.
        fault.Mode = QString::fromLatin1(c.Mode);
        QString code;
        ASSERT_NO_FATAL_FAILURE(BeginThenFault(fault, code, StationPath()));
        bool result = true;
        bool netError = false;
        if (QByteArray(c.Mode) == "5") {
            QString second;
            result = OVBeginUpload(FStation, 1000, second, netError);
        } else if (QByteArray(c.Mode) == "8") {
            result = OVEndUpload(FStation, code, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, netError);
        } else {
            QStringList missing;
            result = OVCheckUpload(FStation, code, missing, netError);
        }
        EXPECT_FALSE(result);
        EXPECT_TRUE(netError);
        EXPECT_EQ(FPeer->Requests(StationPath()).size(), c.Requests);
        // The faulty begin handed out one code, not a second one on top.
        EXPECT_EQ(ScriptJson(u"orders.json"_s).size(), QByteArray(c.Mode) == "5" ? 2 : 1);
    }
}

TEST_F(KioskServerTest, AnAnswerThatIsNoRefusalCountsAsNoAnswer)
{
    struct TAnswer
    {
        const char* Name;
        TVMPeerFault Fault;
        // The expected flag. True means the outcome is unknown because the server may have acted;
        // false means the script itself said no.
        bool NetError;
        const char* Mode = nullptr;  // only for the request of this mode (a success for others)
    };
    const QByteArray page = "<!DOCTYPE html>\r\n<html><head><title>502 Bad Gateway</title></head>\r\n"
                            "<body><h1>Bad Gateway</h1></body></html>\r\n";
    // The server acted, then answered "200 OK" with something else than its answer.
    const TAnswer answers[] = {
        {"empty body", {.Status = 200, .After = true, .Body = QByteArray()}, true},
        {"error page", {.Status = 200, .After = true, .Body = page}, true},
        {"cut before its status line", {.Status = 200, .After = true, .Body = "\r\n", .Unframed = true}, true},
        {"page cut without a length", {.Status = 200, .After = true, .Body = page.left(30), .Unframed = true}, true},
        {"foreign status line", {.Status = 200, .After = true, .Body = "OK\r\n"}, true},
        // The begin's success cut after its status line: the server handed out a code, lost on
        // the way.
        {"success cut in its code", {.Status = 200, .After = true, .Body = "1\r\n26121", .Unframed = true}, true, "5"},
        {"success cut after its status line", {.Status = 200, .After = true, .Body = "1\r\n", .Unframed = true}, true,
         "5"},
        // The script's own refusal, before it acted.
        {"refusal", {.Status = 200, .Body = "0\t9\tBusy\r\n"}, false},
    };
    struct TRequest
    {
        const char* Name;  // as logged with a refusal
        const char* Mode;
        bool Remote;
        std::function<bool(const QString& ACode, bool& ANetError)> Call;
    };
    QStringList a, b, c, d, e;
    const TRequest requests[] = {
        {"OVBeginUpload", "5", false,
         [&](const QString&, bool& ANetError) {
             QString second;
             return OVBeginUpload(FStation, 1000, second, ANetError);
         }},
        {"OVCheckUpload", "7", false,
         [&](const QString& ACode, bool& ANetError) { return OVCheckUpload(FStation, ACode, a, ANetError); }},
        {"OVEndUpload", "8", false,
         [&](const QString& ACode, bool& ANetError) {
             return OVEndUpload(FStation, ACode, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, ANetError);
         }},
        {"OVIsUploaded", "4", false,
         [&](const QString& ACode, bool& ANetError) { return OVIsUploaded(FStation, ACode, u"f"_s, 1, ANetError); }},
        {"OVGetOrderList", "10", false,
         [&](const QString&, bool& ANetError) { return OVGetOrderList(FStation, a, b, c, d, e, ANetError); }},
        {"RGetOrderList", "3", true,
         [&](const QString&, bool& ANetError) { return RGetOrderList(FRemote, a, b, c, ANetError); }},
    };
    for (const TRequest& r : requests) {
        for (const TAnswer& answer : answers) {
            if (answer.Mode && QByteArray(answer.Mode) != r.Mode) continue;
            SCOPED_TRACE(std::string(r.Name) + ", " + answer.Name);
            TVMPeerFault fault = answer.Fault;
            // The fault strikes once, so a second post would get the real answer and could
            // succeed. A false result together with a single request shows that no repeat took
            // place.
            fault.Times = 1;
            fault.Mode = QString::fromLatin1(r.Mode);
            const QString path = r.Remote ? RemotePath() : StationPath();
            QString code;
            ASSERT_NO_FATAL_FAILURE(BeginThenFault(fault, code, path));
            FLog.Clear();
            // Starts as the opposite of the expected value, so a call that forgets to set the flag
            // is caught.
            bool netError = !answer.NetError;
            EXPECT_FALSE(r.Call(code, netError));
            EXPECT_EQ(netError, answer.NetError);
            EXPECT_EQ(HasLogLine(QString::fromLatin1(r.Name) + u":Busy"_s), !answer.NetError);
            EXPECT_FALSE(HasLogLine(QString::fromLatin1(r.Name) + u':'));  // no refusal without its message
            // Sent once: neither the begin nor any other request is repeated for an answer that came.
            EXPECT_EQ(FPeer->Requests(path).size(), 1);
            const QJsonObject orders = ScriptJson(u"orders.json"_s);
            if (QByteArray(r.Mode) == "5") {
                // Shows on which side of the action the answer was lost: after it the server holds
                // two orders, while a refusal leaves just the one from the set-up.
                EXPECT_EQ(orders.size(), answer.Fault.After ? 2 : 1);
            } else if (QByteArray(r.Mode) == "8") {
                EXPECT_EQ(orders[code].toObject()[u"end"_s].isObject(), answer.Fault.After);
            }
        }
    }
}

TEST_F(KioskServerTest, WithoutAStationNothingIsPosted)
{
    QString code = u"untouched"_s;
    QStringList a{u"a"_s}, b, c, d, e;
    bool netError = true;
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"4", [&] { return OVIsUploaded(nullptr, u"c"_s, u"f"_s, 1, netError); }},
        {"5", [&] { return OVBeginUpload(nullptr, 1, code, netError); }},
        {"7", [&] { return OVCheckUpload(nullptr, u"c"_s, a, netError); }},
        {"8", [&] { return OVEndUpload(nullptr, u"c"_s, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, netError); }},
        {"10", [&] { return OVGetOrderList(nullptr, a, b, c, d, e, netError); }},
        {"15", [&] { return OVVerifyFile(nullptr, u"f"_s, u"x"_s, netError); }},
        {"remote 3", [&] { return RGetOrderList(nullptr, a, b, c, netError); }},
        {"remote 2", [&] { return RVerifyFile(nullptr, u"f"_s, u"x"_s, netError); }},
    };
    for (const auto& [name, call] : calls) {
        // Raised again before each call, so that each function has to clear the flag itself: a
        // missing station is not a network problem.
        netError = true;
        EXPECT_FALSE(call()) << name;
        EXPECT_FALSE(netError) << name;
    }
    EXPECT_EQ(code, u"untouched"_s);
    EXPECT_EQ(a, QStringList{u"a"_s});
    EXPECT_TRUE(FPeer->Requests().isEmpty());
}

TEST_F(KioskServerTest, BeginUploadKeepsOnlyA19CharacterCode)
{
    // Any other code is no answer: the server may have handed out a whole one.
    for (const QString& served : {u"241201-VLT-99-0001"_s, u"241201-VLT-99-000001"_s}) {
        SCOPED_TRACE(served.toStdString());
        ASSERT_TRUE(FPeer->ClearLog());
        Scenario({{u"order_code"_s, served}});
        QString code;
        bool netError = false;
        EXPECT_FALSE(OVBeginUpload(FStation, 1, code, netError));
        // The wrong length is reported as a network failure, not as a refusal, because an order
        // may now exist on the server. The code is still passed out, and the request is not
        // repeated, as that could create another order.
        EXPECT_TRUE(netError);
        EXPECT_EQ(code, served);  // handed out all the same
        EXPECT_EQ(FPeer->Requests(StationPath()).size(), 1);
    }
}

TEST_F(KioskServerTest, RefusalsAreLoggedUnderTheRequestsName)
{
    FStation->SetScriptPassword(u"wrong"_s);
    QString code = u"untouched"_s;
    bool netError = true;
    EXPECT_FALSE(OVBeginUpload(FStation, 1, code, netError));
    EXPECT_FALSE(netError);
    EXPECT_EQ(code, u"untouched"_s);
    EXPECT_TRUE(HasLogLine(u"OVBeginUpload:Password Wrong"_s));

    FStation->SetScriptPassword(u"station-pw"_s);
    // Refusals are keyed by mode, here 8, and this one applies once. The begin below therefore
    // goes through, the first end is refused and the second succeeds.
    Scenario({{u"refuse"_s, QJsonObject{{u"8"_s, QJsonObject{{u"code"_s, 12}, {u"message"_s, u"Busy"_s},
                                                              {u"times"_s, 1}}}}}});
    ASSERT_TRUE(OVBeginUpload(FStation, 1, code, netError));
    const auto end = [&] {
        return OVEndUpload(FStation, code, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, netError);
    };
    EXPECT_FALSE(end());
    EXPECT_TRUE(HasLogLine(u"OVEndUpload:Busy"_s));
    EXPECT_TRUE(end());  // refused once only
}

TEST_F(KioskServerTest, ServerErrorStatusIsRetriedByTheHttpLayer)
{
    TVMPeerFault fault;
    fault.Status = 503;
    fault.Times = 1;
    ASSERT_TRUE(FPeer->SetFault(StationPath(), fault));
    bool netError = true;
    // The first post gets the 503 and the second the script's real answer. A plain "not held" must
    // not raise the network flag, even though a retry was needed.
    EXPECT_FALSE(OVIsUploaded(FStation, u"c"_s, u"f"_s, 1, netError));  // answered: not held
    EXPECT_FALSE(netError);
    EXPECT_EQ(FPeer->Requests(StationPath()).size(), 2);
}

TEST_F(KioskServerTest, CheckUploadTrimsNamesAndKeepsTheListOnRefusal)
{
    // Empty lines are skipped and blanks are trimmed at both ends of a name, while the blank
    // inside "a b.zip" belongs to the name.
    Canned(StationPath(), "1\r\n\r\n  a b.zip  \r\nc.zip\r\n");
    QStringList missing{u"old"_s};
    bool netError = true;
    ASSERT_TRUE(OVCheckUpload(FStation, u"c"_s, missing, netError));
    EXPECT_EQ(missing, (QStringList{u"a b.zip"_s, u"c.zip"_s}));

    // The line after a refusal looks like a file name but must not be read as data; the list keeps
    // its two earlier entries.
    Canned(StationPath(), "0\t2\tOrder Not Found\r\nx.zip\r\n");
    EXPECT_FALSE(OVCheckUpload(FStation, u"c"_s, missing, netError));
    EXPECT_FALSE(netError);
    EXPECT_EQ(missing, (QStringList{u"a b.zip"_s, u"c.zip"_s}));
    EXPECT_TRUE(HasLogLine(u"OVCheckUpload:Order Not Found"_s));
}

TEST_F(KioskServerTest, OrderListsFillFromTheirDataLines)
{
    const QStringList seed{u"seed"_s};
    QStringList open, completed = seed, incomplete, canceled, mailError = seed;
    bool netError = true;

    // The data lines mean open, incomplete, canceled, mail error and completed, in that order,
    // which differs from the order of the parameters. The line of blanks leaves its list empty but
    // still holds its place, so "D" lands in the mail errors. Empty fields between TABs are
    // dropped.
    Canned(StationPath(), "1\r\nA\t\tB\r\nC\r\n \t \r\nD\r\nE\tF\r\n");
    ASSERT_TRUE(OVGetOrderList(FStation, open, completed, incomplete, canceled, mailError, netError));
    EXPECT_EQ(open, (QStringList{u"A"_s, u"B"_s}));
    EXPECT_EQ(incomplete, QStringList{u"C"_s});
    EXPECT_TRUE(canceled.isEmpty());
    EXPECT_EQ(mailError, QStringList{u"D"_s});
    EXPECT_EQ(completed, (QStringList{u"E"_s, u"F"_s}));
    EXPECT_EQ(LastRequest(StationPath()).Form, (TVMPeerPairs{{u"mode"_s, u"10"_s}, {u"pw"_s, u"station-pw"_s}}));

    Canned(StationPath(), "1\r\nA\r\nB\r\nC\r\n");  // lines 4 and 5 absent: those lists cleared
    ASSERT_TRUE(OVGetOrderList(FStation, open, completed, incomplete, canceled, mailError, netError));
    EXPECT_TRUE(mailError.isEmpty());
    EXPECT_TRUE(completed.isEmpty());

    // Three data lines are the least this request accepts. With two it fails, but as an answer
    // that came, not as a network failure.
    Canned(StationPath(), "1\r\nA\r\nB\r\n");
    EXPECT_FALSE(OVGetOrderList(FStation, open, completed, incomplete, canceled, mailError, netError));
    EXPECT_FALSE(netError);

    // Remote: with one data line the other two lists keep what they held.
    QStringList rOpen, rCompleted = seed, rIncomplete = seed;
    Canned(RemotePath(), "1\r\nR1\tR2\r\n");
    ASSERT_TRUE(RGetOrderList(FRemote, rOpen, rCompleted, rIncomplete, netError));
    EXPECT_EQ(rOpen, (QStringList{u"R1"_s, u"R2"_s}));
    EXPECT_EQ(rCompleted, seed);
    EXPECT_EQ(rIncomplete, seed);
    EXPECT_EQ(LastRequest(RemotePath()).Form, (TVMPeerPairs{{u"mode"_s, u"3"_s}, {u"pw"_s, u"remote-pw"_s}}));
    EXPECT_TRUE(HasLogLine(u"RGetOrderList:Post"_s));

    // The remote script sends open, incomplete, completed, while the function takes completed
    // before incomplete; the seeded names I1 and C1 would expose a mix-up.
    Canned(RemotePath(), "1\r\nR1\r\nI1\r\nC1\r\n");
    ASSERT_TRUE(RGetOrderList(FRemote, rOpen, rCompleted, rIncomplete, netError));
    EXPECT_EQ(rIncomplete, QStringList{u"I1"_s});
    EXPECT_EQ(rCompleted, QStringList{u"C1"_s});

    Canned(RemotePath(), "1\r\n");
    EXPECT_FALSE(RGetOrderList(FRemote, rOpen, rCompleted, rIncomplete, netError));
}

TEST_F(KioskServerTest, FileChecksReadTheirAnswers)
{
    struct Case
    {
        const char* Answer;
        bool Station, Remote;
    };
    // Success needs a data line "1" after the status line. A refusal that contains "run mode
    // wrong", in any letter case, counts as verified for the station but not for the remote, so
    // the two functions cannot share one reading of the answer.
    const Case cases[] = {
        {"1\r\n1\r\n", true, true},
        {"1\r\n0\r\n", false, false},
        {"1\r\n", false, false},
        {"0\t1\tRun Mode Wrong\r\n", true, false},
        {"0\t1\trun mode wrong here\r\n", true, false},
        {"0\t1\tPassword Wrong\r\n", false, false},
    };
    for (const Case& c : cases) {
        Canned(StationPath(), c.Answer);
        Canned(RemotePath(), c.Answer);
        bool netError = true;
        EXPECT_EQ(OVVerifyFile(FStation, u"Datas/a.zip"_s, u"ABC"_s, netError), c.Station) << c.Answer;
        EXPECT_FALSE(netError);
        EXPECT_EQ(RVerifyFile(FRemote, u"Datas/a.zip"_s, u"ABC"_s, netError), c.Remote) << c.Answer;
    }
    EXPECT_EQ(LastRequest(StationPath()).Form,
              (TVMPeerPairs{{u"mode"_s, u"15"_s}, {u"pw"_s, u"station-pw"_s}, {u"filepath"_s, u"Datas/a.zip"_s},
                            {u"checksum"_s, u"ABC"_s}}));
    EXPECT_EQ(LastRequest(RemotePath()).Form,
              (TVMPeerPairs{{u"mode"_s, u"2"_s}, {u"pw"_s, u"remote-pw"_s}, {u"filepath"_s, u"Datas/a.zip"_s},
                            {u"checksum"_s, u"ABC"_s}}));

    // The script's own check against its table.
    ASSERT_TRUE(FPeer->Reset());
    Scenario({{u"verify"_s, QJsonObject{{u"Datas/a.zip"_s, u"ABC"_s}}}});
    bool netError = true;
    EXPECT_TRUE(OVVerifyFile(FStation, u"Datas/a.zip"_s, u"ABC"_s, netError));
    EXPECT_FALSE(OVVerifyFile(FStation, u"Datas/a.zip"_s, u"ABD"_s, netError));
}

TEST_F(KioskServerTest, CancellingFromTheProgressEventEndsTheTransfer)
{
    // Four mebibytes, large enough that progress is reported while the file is still on its way.
    const QString big = WriteFile(u"big.bin"_s, QByteArray(4 * 1024 * 1024, 'x'));
    QString code;
    bool netError = true;
    ASSERT_TRUE(OVBeginUpload(FStation, 1, code, netError));

    TcmKioskHTTPProgress progress;
    progress.FHTTPProgressMax = 4 * 1024 * 1024;
    int reports = 0;
    progress.SetOnHTTPProgress([&](TcmKioskWorkMode, const QString&, qint64 ANow, qint64 AMax, bool& ACancel) {
        EXPECT_LE(ANow, AMax);
        ++reports;
        // The first report, at 0, lets the transfer start; the next one with any progress cancels
        // it. The flag travels back through the progress object, which has to stop the sender.
        ACancel = ANow > 0;
    });
    TVMMultiPartFormDataStream form;
    form.AddFormField(u"mode"_s, u"6"_s);
    form.AddFormField(u"pw"_s, u"station-pw"_s);
    form.AddFormField(u"ordercode"_s, code);
    form.AddFile(u"uploadfile"_s, big, u"application/octet-stream"_s);
    QBuffer response;
    response.open(QIODevice::ReadWrite);
    const TVMHttpResult result = VMHttpPostMultipart(
        FStation->PHPURL(), &form, &response, -1,
        [&](TVMHTTP* ASender, TWorkMode AMode, qint64 AMax) { progress.HTTPDoBeginWork(ASender, AMode, AMax); },
        [&](TVMHTTP* ASender, TWorkMode AMode, qint64 ACount) { progress.HTTPDoWork(ASender, AMode, ACount); },
        [&](TVMHTTP* ASender, TWorkMode AMode) { progress.HTTPDoEndWork(ASender, AMode); });
    // A cancel has a result of its own, so callers can tell the user's choice from a network
    // failure. The count of live HTTP objects below must return to zero, as a cancelled transfer
    // has to release its own.
    EXPECT_EQ(result, hrCancelled);
    EXPECT_GT(reports, 0);
    EXPECT_EQ(VMLiveHTTPCount(), 0);
}

}  // namespace
