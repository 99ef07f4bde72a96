/*
 * Checks the VERar helpers against independent sources: /proc and /sys files, Qt's own answers, a
 * small shell script that reports how it was started, and icon data built in memory. It needs a
 * Linux system, because the memory test stops if /proc/meminfo cannot be read. Several helpers
 * keep process-wide state, namely the shell opener, message box handler, resource root and pump
 * count. The tests that change these put them back or clear them at the end, so that later tests
 * in the same process are not affected.
 */
#include "VERarNumber.h"
#include "VERarSystem.h"
#include "VERarSystemGui.h"
#include "VMBuildConstants.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Waits (without pumping) until a file appears; started programs write their results.
bool waitForFile(const QString& APath, int ATimeoutMs = 30000)
{
    // Existence is tested before the clock, so a file that is already there succeeds whatever the
    // timeout. Sleeping without an event loop is enough because the writer is another process.
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(APath)) {
        if (clock.elapsed() > ATimeoutMs) return false;
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

// --- Raising ---------------------------------------------------------------------------

TEST(VERarSystemRaise, LogsThenThrowsThePlainException)
{
    VMLogCapture log;
    // Handlers are tried in order, so the narrower type has to come first; a handler for the base
    // placed ahead of it would hide the difference this test is about.
    try {
        VMRaiseException(u"VERar: 読めません"_s);
        FAIL() << "no exception";
    } catch (const EVMException&) {
        FAIL() << "must not be an EVMException";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"VERar: 読めません"_s);
    }
    // An assertion rather than an expectation, because the lines below index the first entry and
    // must not run on an empty log.
    ASSERT_EQ(log.Entries().size(), 1);
    EXPECT_EQ(log.Entries()[0].Message, u"Exception:VERar: 読めません"_s);
    EXPECT_EQ(log.Entries()[0].Type, TVMLogType::ltExclamation);
}

// --- Version ---------------------------------------------------------------------------

TEST(VERarSystemVersion, SplitsAtTheLastPoint)
{
    struct TCase
    {
        QString Version, Head, Tail;
    };
    // The edge cases fix where the text goes: without a point, "7" is all tail and the head is
    // empty, while "1." ends in its point and leaves an empty tail.
    const TCase cases[] = {
        {u"10.0.5"_s, u"10.0"_s, u"5"_s},
        {u"1.2.3.4"_s, u"1.2.3"_s, u"4"_s},
        {u"7"_s, u""_s, u"7"_s},
        {u""_s, u""_s, u""_s},
        {u"1."_s, u"1"_s, u""_s},
    };
    for (const TCase& c : cases) {
        // Both outputs start with text that no case expects, so a function that left one untouched
        // for an empty result would be noticed.
        QString head = u"stale"_s, tail = u"stale"_s;
        VMSplitVersionText(c.Version, head, tail);
        EXPECT_EQ(head, c.Head) << c.Version.toStdString();
        EXPECT_EQ(tail, c.Tail) << c.Version.toStdString();
    }
}

TEST(VERarSystemVersion, OwnProgramCarriesTheBuildVersionInFourParts)
{
    const QString version = VMGetFileVersion(QCoreApplication::applicationFilePath());
    const QStringList parts = version.split(u'.');
    // Stops here on a wrong count, since the indexed reads below need four parts.
    ASSERT_EQ(parts.size(), 4) << version.toStdString();
    EXPECT_EQ(parts[0].toInt(), VMBuild::VersionMajor);
    EXPECT_EQ(parts[1].toInt(), VMBuild::VersionMinor);
    EXPECT_EQ(parts[2].toInt(), VMBuild::VersionPatch);

    EXPECT_EQ(VMGetAppFileVersion(), version);
    EXPECT_EQ(VMAppVersion() + u"."_s + VMAppBuild(), version);
    EXPECT_EQ(VMAppVersion(), parts.mid(0, 3).join(u'.'));
}

TEST(VERarSystemVersion, OtherFilesHaveNoVersion)
{
    VMTestDir dir;
    const QString plain = dir.Write(u"plain.txt"_s, "text");
    EXPECT_EQ(VMGetFileVersion(plain), u""_s);
    EXPECT_EQ(VMGetFileVersion(dir.File(u"missing.bin"_s)), u""_s);
    EXPECT_EQ(VMGetFileVersion(u""_s), u""_s);

    // An existing file without a version splits into nothing; a missing one falls back
    // to the running program.
    QString head = u"x"_s, tail = u"x"_s;
    VMSplitVersion(head, tail, plain);
    EXPECT_EQ(head, u""_s);
    EXPECT_EQ(tail, u""_s);
    // Both outputs are empty after the previous call, so the values found now can only come from
    // the fallback.
    VMSplitVersion(head, tail, dir.File(u"missing.bin"_s));
    EXPECT_EQ(head, VMAppVersion());
    EXPECT_EQ(tail, VMAppBuild());
}

// --- System information ----------------------------------------------------------------

TEST(VERarSystemInfo, SystemNameProcessorAndMemory)
{
    // These answers do not depend on each other: the family is unknown and the Vista check is
    // false, yet the 64-bit check is still true.
    EXPECT_EQ(VMGetWindowsFamily(), u"Unknown"_s);
    EXPECT_FALSE(VMIsVistaOrLater());
    EXPECT_TRUE(VMIs64BitWindows());

    const QString name = VMGetWindowsName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_EQ(VMGetWindowsName(), name);
    // The exact name is compared only where this file exists; elsewhere the test asks just for a
    // stable text that is not empty.
    if (QFileInfo::exists(u"/etc/os-release"_s)) {
        EXPECT_EQ(name, QSysInfo::prettyProductName());
    }

    // MemTotal of /proc/meminfo is the same count in KiB.
    const QByteArray meminfo = VMReadFile(u"/proc/meminfo"_s);
    const QRegularExpressionMatch kb =
        QRegularExpression(u"MemTotal:\\s+(\\d+) kB"_s).match(QString::fromLatin1(meminfo));
    ASSERT_TRUE(kb.hasMatch());
    // The file counts in units of 1024 bytes, so 2048 kB there must be reported as 2097152.
    EXPECT_EQ(VMGetTotalMemory(), kb.captured(1).toLongLong() * 1024);

    const QString cpu = VMGetProcessorName();
    EXPECT_FALSE(cpu.isEmpty());
    // The multiline option lets ^ and $ match at each line of the file. The first match is used,
    // so with several processors listed the first one counts.
    const QRegularExpressionMatch model =
        QRegularExpression(u"^model name\\s*:\\s*(.*)$"_s, QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(VMReadFile(u"/proc/cpuinfo"_s)));
    // Some processors have no such line in /proc/cpuinfo; then only the check for a non-empty name
    // above applies.
    if (model.hasMatch()) {
        // Model names can contain parentheses, which the pattern would otherwise take as groups.
        // The optional ending accepts a clock suffix such as "(max:3600000Hz)".
        const QString expected = QRegularExpression::escape(model.captured(1).trimmed());
        EXPECT_TRUE(QRegularExpression(u"^"_s + expected + u"(\\(max:\\d+Hz\\))?$"_s).match(cpu).hasMatch())
            << cpu.toStdString();
    }

    // Passing the three texts in one call replaces all markers in a single pass, so a percent sign
    // and digit inside a name would not be filled in again.
    EXPECT_EQ(VMGetSystemSummary(), u"%1 64bit [cpu] %2 [mem] %3"_s.arg(name, cpu,
                                                                       VMFormatSize(VMGetTotalMemory(), false)));
    // The total has to appear in a larger unit; an ending of " B" would mean a count of plain
    // bytes.
    EXPECT_FALSE(VMGetSystemSummary().endsWith(u" B"_s));
}

// --- Starting programs and opening documents ---------------------------------------------

class VERarSystemShellExec : public ::testing::Test
{
protected:
    // The script name and the working folder both contain a space, so a path that got split on its
    // way to the new process would show up. The script learns where to write from RESULT, which it
    // inherits through the environment.
    void SetUp() override
    {
        // Writes its arguments (one a line) and its working folder, then renames the
        // result into place so that a waiting test never reads half a file.
        FProgram = FDir.Write(u"bin/show args.sh"_s,
                              "#!/bin/sh\n"
                              "{ pwd -P; printf '%s\\n' \"$@\"; } > \"$RESULT.part\"\n"
                              "mv \"$RESULT.part\" \"$RESULT\"\n");
        // The system refuses to run a script without execute permission, so it is added to
        // whatever permissions the written file already has.
        QFile::setPermissions(FProgram, QFile::permissions(FProgram) | QFile::ExeOwner | QFile::ExeUser);
        FWork = FDir.Path() + u"/work dir"_s;
        QDir().mkpath(FWork);
        FResult = FDir.File(u"result.txt"_s);
        qputenv("RESULT", FResult.toLocal8Bit());
        // Records each target instead of opening it, and gives the answer the test has chosen, so
        // that no real viewer or browser starts.
        VMSetShellOpener([this](const QString& ATarget) {
            FOpened.append(ATarget);
            return FOpenerAnswer;
        });
    }
    void TearDown() override
    {
        // The installed opener holds a pointer to this fixture, so it must be removed before the
        // fixture is destroyed.
        VMSetShellOpener({});
        qunsetenv("RESULT");
    }

    // Gives the working folder first, then one element for each argument. Skipping empty parts
    // drops the piece after the last newline, but would also hide an empty argument. On a timeout
    // a marker text is returned, so the comparison fails with a readable message.
    QStringList RunResult()
    {
        if (!waitForFile(FResult)) return {u"<no result>"_s};
        return QString::fromLocal8Bit(VMReadFile(FResult)).split(u'\n', Qt::SkipEmptyParts);
    }

    VMTestDir FDir;
    QString FProgram, FWork, FResult;
    QStringList FOpened;
    bool FOpenerAnswer = true;
};

TEST_F(VERarSystemShellExec, RunsAProgramWithSplitArgumentsAndNoShell)
{
    // Only double quotes group words. Single quotes, the dollar sign, the semicolon and the
    // backquotes must arrive as ordinary characters, which shows that no shell interprets the
    // line.
    ASSERT_TRUE(VMShellExec(nullptr, FProgram, uR"(one "two three" $HOME;touch 'x' `id`)"_s, FWork, SW_SHOWNORMAL,
                            true));
    const QStringList lines = RunResult();
    // The script prints its folder with symbolic links resolved, so the expected path must be
    // resolved as well; a temporary folder may be reached through a link.
    const QStringList expected = {QFileInfo(FWork).canonicalFilePath(), u"one"_s, u"two three"_s,
                                  u"$HOME;touch"_s, u"'x'"_s, u"`id`"_s};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(FOpened.isEmpty());
}

TEST_F(VERarSystemShellExec, FindsARelativeProgramInTheFolder)
{
    ASSERT_TRUE(VMShellExec(nullptr, u"show args.sh"_s, u"a"_s, FDir.Path() + u"/bin"_s));
    const QStringList lines = RunResult();
    // One line for the working folder and one for the single argument.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], u"a"_s);
}

TEST_F(VERarSystemShellExec, DocumentsFoldersAndAddressesGoToTheOpener)
{
    const QString document = FDir.Write(u"manual.pdf"_s, "%PDF");
    struct TCase
    {
        QString File, Folder, Opened;
    };
    // The second case shows that a relative name reaches the opener as a full path built from the
    // folder, and the last that an address is passed on with its query unchanged.
    const TCase cases[] = {
        {document, u""_s, document},
        {u"manual.pdf"_s, FDir.Path(), document},
        {FWork, u""_s, FWork},
        {u"https://example.invalid/help?a=1&b=2"_s, u""_s, u"https://example.invalid/help?a=1&b=2"_s},
    };
    for (const TCase& c : cases) {
        FOpened.clear();
        EXPECT_TRUE(VMShellExec(nullptr, c.File, u""_s, c.Folder)) << c.File.toStdString();
        EXPECT_EQ(FOpened, QStringList{c.Opened}) << c.File.toStdString();
    }

    FOpened.clear();
    // A refusal by the opener becomes the result of the call, and the opener is asked once, not
    // again.
    FOpenerAnswer = false;
    EXPECT_FALSE(VMShellExec(nullptr, document, u""_s, u""_s));
    EXPECT_EQ(FOpened.size(), 1);
}

TEST_F(VERarSystemShellExec, MissingFileStartsNothing)
{
    // Covers a full path that does not exist, a bare name that cannot be found, and an empty name.
    // None of them may fall through to the opener.
    EXPECT_FALSE(VMShellExec(nullptr, FDir.File(u"gone.sh"_s), u""_s, u""_s));
    EXPECT_FALSE(VMShellExec(nullptr, u"no-such-program-vm"_s, u""_s, FWork));
    EXPECT_FALSE(VMShellExec(nullptr, u""_s, u""_s, u""_s));
    EXPECT_TRUE(FOpened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(FResult));
}

// --- Message boxes ---------------------------------------------------------------------

TEST(VERarSystemMessageBox, HandlerAnswersAndHeadlessDefaultLogs)
{
    {
        VMLogCapture log;
        // Without a handler the answer is IDOK even for a yes/no question, so a caller that
        // compares with IDYES takes it as not confirmed.
        EXPECT_EQ(VMMessageBox(u"処理をキャンセルしますか？"_s, nullptr, MB_YESNO), IDOK);
        EXPECT_EQ(log.Lines(), QStringList{u"VMMessageBox|処理をキャンセルしますか？"_s});
    }

    QObject owner;
    QStringList seen;
    // The handler refers to local variables of this test, so it has to be removed before the test
    // ends.
    VMSetMessageBoxHandler([&](const QString& AText, QObject* AOwner, int AType) {
        seen.append(u"%1|%2|%3"_s.arg(AText).arg(AOwner == &owner).arg(AType));
        return AType == MB_YESNO ? IDYES : IDOK;
    });
    EXPECT_EQ(VMMessageBox(u"q"_s, &owner, MB_YESNO), IDYES);
    VMShowMessage(u"done"_s, &owner);
    VMSetMessageBoxHandler({});
    // The middle field is 1 when the owner arrived as the same object. The last is the box type: 4
    // for the yes/no question and 0 for the plain message.
    EXPECT_EQ(seen, (QStringList{u"q|1|4"_s, u"done|1|0"_s}));
}

// --- Message pumping -------------------------------------------------------------------

namespace {

// Counts its events; each one handled posts the next while the chain lasts, so that one
// pass of the event loop delivers exactly one of them.
class TEventChain : public QObject
{
public:
    // Application event types start at QEvent::User; two different numbers let event() tell
    // counting from throwing.
    static constexpr QEvent::Type ChainEvent = QEvent::Type(QEvent::User + 31);
    static constexpr QEvent::Type ThrowEvent = QEvent::Type(QEvent::User + 32);

    // Posts only the first event; event() posts the rest one by one, so a length of 10 never has
    // more than one of them queued.
    void Start(int ALength)
    {
        FLeft = ALength;
        QCoreApplication::postEvent(this, new QEvent(ChainEvent));
    }
    // With a length of 2, the first event lowers FLeft to 1 and posts another, and the second
    // lowers it to 0 and ends the chain. Chain events posted directly, without Start, take FLeft
    // below zero and post nothing further.
    bool event(QEvent* AEvent) override
    {
        if (AEvent->type() == ThrowEvent) throw std::runtime_error("handler failed");
        if (AEvent->type() != ChainEvent) return QObject::event(AEvent);
        ++Handled;
        if (--FLeft > 0) QCoreApplication::postEvent(this, new QEvent(ChainEvent));
        return true;
    }
    int Handled = 0;

private:
    int FLeft = 0;
};

class VERarSystemPump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FSavedCount = VMGetProcessMessagesCount();
        // Delivers what earlier tests left in the queue, so that it cannot use up part of a
        // limited pump.
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // A limited pump can stop with the chain's next event still queued; it is taken out so
        // that nothing of this test is delivered later.
        QCoreApplication::removePostedEvents(&FChain);
        VMSetProcessMessagesCount(FSavedCount);
    }
    TEventChain FChain;
    int FSavedCount = 0;
};

}  // namespace

TEST_F(VERarSystemPump, PositiveCountBoundsTheEventsHandled)
{
    // The chain is longer than the limit, so a count of 5 shows that the limit stopped the pump
    // and not the end of the chain.
    FChain.Start(10);
    VMProcessMessages(5);
    EXPECT_EQ(FChain.Handled, 5);

    // Fewer pending than asked: handles what is there and stops.
    TEventChain shortChain;
    // FChain still has an event queued from the first pump, so this one may serve both objects;
    // only the short chain's count is checked.
    shortChain.Start(2);
    VMProcessMessages(5);
    EXPECT_EQ(shortChain.Handled, 2);
}

TEST_F(VERarSystemPump, NegativeCountUsesTheDefaultAndNegativeDefaultsAreIgnored)
{
    VMSetProcessMessagesCount(3);
    // A negative default is dropped without changing the stored 3.
    VMSetProcessMessagesCount(-1);
    EXPECT_EQ(VMGetProcessMessagesCount(), 3);
    FChain.Start(10);
    // No count is given, so the stored 3 decides and seven events of the chain stay undelivered.
    VMProcessMessages();
    EXPECT_EQ(FChain.Handled, 3);
}

TEST_F(VERarSystemPump, CountZeroDeliversEverythingPending)
{
    // The events are posted directly instead of through Start, so handling them adds no new ones
    // and "everything pending" is exactly four.
    for (int i = 0; i < 4; ++i) QCoreApplication::postEvent(&FChain, new QEvent(TEventChain::ChainEvent));
    VMProcessMessages(0);
    EXPECT_EQ(FChain.Handled, 4);
}

TEST_F(VERarSystemPump, HandlerExceptionsAreSwallowed)
{
    // Runs the unlimited and the limited form, as both have to keep the exception from the caller.
    for (const int count : {0, 1}) {
        QCoreApplication::postEvent(&FChain, new QEvent(TEventChain::ThrowEvent));
        EXPECT_NO_THROW(VMProcessMessages(count));
    }
    // The loop still works afterwards.
    FChain.Start(1);
    VMProcessMessages(1);
    // The throwing events left the counter at zero, because event() throws before it counts.
    EXPECT_EQ(FChain.Handled, 1);
}

TEST_F(VERarSystemPump, WaitSleepsAtLeastOnceAndPumps)
{
    // One event a pump: the events handled count the rounds.
    VMSetProcessMessagesCount(1);
    FChain.Start(10);
    QElapsedTimer clock;
    clock.start();
    // Even a total of 0 gives one full sleep of 40 ms followed by one pump. Only lower bounds are
    // checked on the clock, since a sleep may last longer on a busy machine.
    VMWait(0, 40);
    EXPECT_GE(clock.elapsed(), 40);
    EXPECT_EQ(FChain.Handled, 1) << "one sleep and one pump";

    clock.restart();
    // Sleeps of 30 ms come to about 90 after three rounds, so passing 100 takes more than one
    // round and the count grows beyond the 1 from the first wait.
    VMWait(100, 30);
    EXPECT_GT(clock.elapsed(), 100);
    EXPECT_GT(FChain.Handled, 1);
}

// --- Object release --------------------------------------------------------------------

namespace {

struct TTracked
{
    // Static, because the results are read after the object itself is gone.
    static inline int Destroyed = 0;
    // Address of the pointer variable that refers to the object being destroyed, not of the
    // object. Null turns the check off.
    static inline const void* WatchedReference = nullptr;
    static inline bool ReferenceWasClearFirst = false;
    bool Throws = false;

    explicit TTracked(bool AThrows = false) : Throws(AThrows) {}
    // Destructors are noexcept by default, and a throw would then end the program; noexcept(false)
    // lets the exception reach the function under test. The count and the look at the watched
    // pointer come before the throw, so they are recorded in both cases.
    ~TTracked() noexcept(false)
    {
        ++Destroyed;
        if (WatchedReference) ReferenceWasClearFirst = *static_cast<TTracked* const*>(WatchedReference) == nullptr;
        if (Throws) throw std::runtime_error("destructor failed");
    }
};

}  // namespace

TEST(VERarSystemFreeAndNil, ClearsTheReferenceBeforeDestroyingAndSwallowsErrors)
{
    for (const bool throws : {false, true}) {
        TTracked::Destroyed = 0;
        TTracked::ReferenceWasClearFirst = false;
        TTracked* object = new TTracked(throws);
        TTracked::WatchedReference = &object;
        EXPECT_NO_THROW(VMFreeAndNil(object));
        // Ends the watch before the unique_ptr part, which has no watched variable, and before the
        // pointer goes out of scope, so that no later destructor reads a dead address.
        TTracked::WatchedReference = nullptr;
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(TTracked::Destroyed, 1);
        EXPECT_TRUE(TTracked::ReferenceWasClearFirst) << "throws=" << throws;

        auto owned = std::make_unique<TTracked>(throws);
        EXPECT_NO_THROW(VMFreeAndNil(owned));
        EXPECT_EQ(owned, nullptr);
        // The counter still includes the raw object from above, so two means that each object was
        // destroyed once.
        EXPECT_EQ(TTracked::Destroyed, 2);
    }

    TTracked* none = nullptr;
    std::unique_ptr<TTracked> noneOwned;
    // Reset so that the null pointers below can be shown to destroy nothing.
    TTracked::Destroyed = 0;
    VMFreeAndNil(none);
    VMFreeAndNil(noneOwned);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(TTracked::Destroyed, 0);
    EXPECT_FALSE(VMAssigned(none));
}

// --- GUID and random texts -------------------------------------------------------------

TEST(VERarSystemText, GuidTextForm)
{
    // Upper-case digits without braces: 32 digits and 4 hyphens make the 36 characters checked
    // below.
    const QRegularExpression form(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    const QString a = VMNewGUIDString();
    const QString b = VMNewGUIDString();
    EXPECT_EQ(a.size(), 36);
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(form.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

TEST(VERarSystemText, RandomStringsUseOnlyTheTable)
{
    // The table has 55 characters; I, O and Z are absent in both cases, and so is the digit 0.
    const QString table = u"ABCDEFGHJKLMNPQRSTUVWXYabcdefghjklmnpqrstuvwxy123456789"_s;
    EXPECT_EQ(VMRandomString(0), u""_s);
    EXPECT_EQ(VMRandomString(-3), u""_s);

    // About 360 draws fall on each of the 55 characters, so a character missing from a sample this
    // long by mere chance is practically impossible.
    const QString sample = VMRandomString(20000);
    ASSERT_EQ(sample.size(), 20000);
    QSet<QChar> seen;
    for (const QChar c : sample) {
        ASSERT_TRUE(table.contains(c)) << "unexpected " << QString(c).toStdString();
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), table.size());  // every table character is drawn
}

TEST(VERarSystemText, RandomStringsDifferBetweenQuickCalls)
{
    // Calls within one clock tick must not repeat (unique names are drawn this way).
    QSet<QString> drawn;
    // A set drops duplicates, so its size stays at 200 only if no text came twice.
    for (int i = 0; i < 200; ++i) drawn.insert(VMRandomString(12));
    EXPECT_EQ(drawn.size(), 200);
}

// --- Hardware addresses ----------------------------------------------------------------

TEST(VERarSystemMac, MatchesTheInterfacesOfSysfs)
{
    QSet<QString> expected;
    const QDir net(u"/sys/class/net"_s);
    for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = net.filePath(name);
        bool ok = false;
        // The file holds a hexadecimal text with a 0x prefix, which base 16 accepts. For example,
        // 0x49 has bit 0x8 set and is skipped, while 0x1003 does not and is kept.
        const uint flags = QString::fromLatin1(VMReadFile(folder + u"/flags"_s)).trimmed().toUInt(&ok, 16);
        if (!ok || (flags & 0x8)) continue;  // IFF_LOOPBACK
        const QString address = QString::fromLatin1(VMReadFile(folder + u"/address"_s)).trimmed();
        // Six pairs of digits and five colons make 17 characters; interfaces with an empty or
        // longer address are left out.
        if (address.size() != 17) continue;
        expected.insert(address.toUpper().replace(u':', u'-'));
    }

    // The leftover entry must disappear, which shows that the list is replaced and not extended.
    QStringList addresses{u"stale"_s};
    const bool found = VMGetMacAddresses(addresses);
    EXPECT_EQ(found, !expected.isEmpty());
    const QRegularExpression form(u"^([0-9A-F]{2}-){5}[0-9A-F]{2}$"_s);
    for (const QString& a : addresses) EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    // Compared as sets because the order is not fixed and two interfaces can share one address.
    EXPECT_EQ(QSet<QString>(addresses.begin(), addresses.end()), expected);
}

// --- UTF-8 encoding --------------------------------------------------------------------

TEST(VERarSystemEncoding, Utf8ObjectRoundTripsAndMarksBadBytes)
{
    const std::unique_ptr<TVMEncoding> encoding = VMUTF8Encoding();
    ASSERT_TRUE(encoding);
    EXPECT_EQ(encoding->CodePage(), 65001);
    EXPECT_EQ(encoding->Preamble(), QByteArray("\xEF\xBB\xBF"));
    const QString text = u"写真プリント 😀"_s;
    EXPECT_EQ(encoding->GetString(encoding->GetBytes(text)), text);
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    // The byte FF cannot occur in UTF-8 and becomes the replacement character, while its
    // neighbours survive.
    EXPECT_EQ(encoding->GetString(QByteArray("a\xFF" "b")), u"a\uFFFDb"_s);
}

// --- Icons from resources --------------------------------------------------------------

namespace {

// Returns a complete icon file with one image. The write is checked with EXPECT because the fatal
// assertions cannot be used in a function that returns a value.
QByteArray singleIco(const QColor& AColor, int ASize)
{
    QImage image(ASize, ASize, QImage::Format_ARGB32);
    image.fill(AColor);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return buffer.data();
}

// Joins single-image icon files into one file holding all their images.
QByteArray joinIcos(const QList<QByteArray>& AIcos)
{
    // The six-byte header holds a zero word, the type 1 for icons and the image count, all
    // little-endian.
    const int count = int(AIcos.size());
    QByteArray header(6, '\0');
    qToLittleEndian<quint16>(1, header.data() + 2);
    qToLittleEndian<quint16>(quint16(count), header.data() + 4);
    QByteArray entries, images;
    // Image data starts after the header and one 16-byte entry for each image, so at 38 for two
    // images.
    quint32 offset = quint32(6 + 16 * count);
    for (const QByteArray& ico : AIcos) {
        // Each input has a single entry right after its header, with the data size at byte 8 and
        // the data offset at byte 12.
        QByteArray entry = ico.mid(6, 16);
        const quint32 size = qFromLittleEndian<quint32>(entry.constData() + 8);
        const quint32 from = qFromLittleEndian<quint32>(entry.constData() + 12);
        // The old offset was valid only in the single file. The new one adds the length of the
        // images joined so far, so this must run before the current image is appended.
        qToLittleEndian<quint32>(offset + quint32(images.size()), entry.data() + 12);
        entries += entry;
        images += ico.mid(from, size);
    }
    return header + entries + images;
}

// The middle pixel is read because it lies furthest from the edges, which scaling could alter.
QRgb centre(const QIcon& AIcon, int ASize)
{
    const QImage image = AIcon.pixmap(QSize(ASize, ASize)).toImage();
    return image.pixel(ASize / 2, ASize / 2);
}

// Makes a fresh folder the resource root for each test. The root is cleared in TearDown, while the
// folder still exists.
class VERarSystemIcon : public ::testing::Test
{
protected:
    void SetUp() override { VMSetResourceRoot(FDir.Path()); }
    void TearDown() override { VMSetResourceRoot({}); }
    VMTestDir FDir;
};

}  // namespace

TEST_F(VERarSystemIcon, PicksTheBestImageAndScalesItToTheSize)
{
    // The resource type is the folder and the resource name is the file. The two colours reveal
    // which image was chosen.
    FDir.Write(u"FOLDER_48/KR_ICON"_s, joinIcos({singleIco(Qt::blue, 16), singleIco(Qt::red, 48)}));
    struct TCase
    {
        int Size;
        QColor Colour;
    };
    // 16 and 48 match exactly, 32 is scaled down from the larger image instead of up from the
    // smaller one, and 64 exceeds both and is scaled up from 48.
    const TCase cases[] = {{16, Qt::blue}, {32, Qt::red}, {48, Qt::red}, {64, Qt::red}};
    for (const TCase& c : cases) {
        const QIcon icon = VMLoadIconFromResource(u"KR_ICON"_s, u"FOLDER_48"_s, c.Size, c.Size);
        ASSERT_FALSE(icon.isNull()) << c.Size;
        EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(c.Size, c.Size)});
        EXPECT_EQ(centre(icon, c.Size), c.Colour.rgba()) << c.Size;
    }
}

TEST_F(VERarSystemIcon, PngResourceIsReadAndABrokenOneGivesNone)
{
    // The picture is 48 pixels wide but requested at 32, so scaling is covered for this format
    // too.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&png, "png").write(image));
    FDir.Write(u"MUSIC_32/KR_ICON"_s, png.data());
    const QIcon icon = VMLoadIconFromResource(u"KR_ICON"_s, u"MUSIC_32"_s, 32, 32);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    EXPECT_EQ(centre(icon, 32), QColor(Qt::blue).rgba());

    // The signature alone does not make a picture.
    FDir.Write(u"MUSIC_16/KR_ICON"_s, png.data().left(8) + "not the rest of a picture");
    EXPECT_TRUE(VMLoadIconFromResource(u"KR_ICON"_s, u"MUSIC_16"_s, 16, 16).isNull());
}

TEST_F(VERarSystemIcon, MissingResourceThrowsAndBadDataGivesNone)
{
    // A missing resource is an error that names the resource, whereas data that exists but cannot
    // be used only gives a null icon.
    try {
        VMLoadIconFromResource(u"KR_ICON"_s, u"MUSIC_16"_s, 16, 16);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(u"KR_ICON"_s));
    }
    FDir.Write(u"MOVIE_16/KR_ICON"_s, "not an image at all");
    EXPECT_TRUE(VMLoadIconFromResource(u"KR_ICON"_s, u"MOVIE_16"_s, 16, 16).isNull());
    // The picture itself is valid here, so the null icon comes from the requested width of 0.
    FDir.Write(u"MOVIE_32/KR_ICON"_s, singleIco(Qt::red, 32));
    EXPECT_TRUE(VMLoadIconFromResource(u"KR_ICON"_s, u"MOVIE_32"_s, 0, 32).isNull());
}
