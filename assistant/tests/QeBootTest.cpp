/*
 * Exercises the start of the assistant: splitting a command line, turning parameters into keyed
 * values, dispatching on the function they name, and launching a program as the normal user. The
 * parsing tests call the functions directly. The dispatch tests pass whole parameter lists to
 * QeBootDispatch and read the outcome from the captured log, the recorded launches and the
 * presence of a main form. The launch tests start real processes, whose script reports its user,
 * time and arguments through a file. Several expectations depend on whether the tests run as root.
 */
#include "AssistantTestSupport.h"

#include "QeBoot.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMProperties.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

namespace {

TEST(QeBootCommandLine, TextFormSplitsAsTheSystemDoes)
{
    struct TCase
    {
        QString Line;
        QStringList Parameters;
    };
    // The program name is dropped, a run of blanks, tabs and line breaks separates once, and ""
    // stays as an empty parameter. A backslash does not escape a quote: in /param:"-x \"a" the
    // second quote closes the quoted part and the third opens a new one, which gives /param:-x \a.
    const TCase cases[] = {
        {u"prog"_s, {}},
        {u"\"C:\\Program Files\\prog.exe\" /a:1"_s, {u"/a:1"_s}},
        {u"prog /rootdir:\"C:\\A B\\\""_s, {u"/rootdir:C:\\A B\\"_s}},
        {u"prog  \t/a:1\r\n/b:x:y:z  "_s, {u"/a:1"_s, u"/b:x:y:z"_s}},
        {u"prog \"\" /c"_s, {QString(), u"/c"_s}},
        {u"prog /param:\"-x \\\"a\""_s, {u"/param:-x \\a"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line.toStdString());
        EXPECT_EQ(VMSplitCommandLine(c.Line), c.Parameters);
    }
}

TEST(QeBootCommandLine, KeysLoseOneSlashAndOneDashAndSplitAtTheFirstColon)
{
    // No parameters give a null pointer rather than an empty object, so callers must test the
    // result.
    EXPECT_EQ(VMParseCommandLine(QStringList{}), nullptr);
    const auto props = VMParseCommandLine({u"/FUNCTION:Update"_s, u"-rootdir:/a b/"_s, u"/-serverurl:http://h:8/x"_s,
                                           u"//run"_s, u"/Key:first"_s, u"/key:second"_s, u"plain"_s});
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->GetString(u"function"_s), u"Update"_s);
    EXPECT_EQ(props->GetString(u"ROOTDIR"_s), u"/a b/"_s);
    EXPECT_EQ(props->GetString(u"serverurl"_s), u"http://h:8/x"_s);
    EXPECT_TRUE(props->ItemExists(u"/run"_s));  // only one "/" goes
    // The two keys differ only in case and count as one; the later value wins.
    EXPECT_EQ(props->GetString(u"key"_s), u"second"_s);
    EXPECT_TRUE(props->ItemExists(u"plain"_s));
    EXPECT_EQ(props->GetString(u"plain"_s), QString());
}

TEST(QeBootCommandLine, HostileCommandLinesNeitherCrashNorHang)
{
    QStringList many;
    for (int i = 0; i < 5000; ++i) many << u"/k%1:%2"_s.arg(i).arg(QString(100, u'x'));
    // Degenerate items: an empty key, and a prefix or a colon with nothing else. They come last,
    // so the look-up of k4999 also shows that they leave earlier entries intact.
    many << u"/:empty key"_s << u"/"_s << u"-"_s << u":"_s;
    const auto props = VMParseCommandLine(many);
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->GetString(u"k4999"_s), QString(100, u'x'));
    // The result is ignored; an unbroken run of quotes only has to come back in reasonable time.
    VMSplitCommandLine(QString(200000, u'"'));
}

class QeBootDispatchTest : public AssistantFixture
{
protected:
    // Stays a null string when no check was logged, which compares equal to the QString() of the
    // table rows that never reach a check.
    QString LastCheckLine() const
    {
        QString last;
        for (const QString& message : Log.Messages())
            if (message.contains(u":Check"_s)) last = message;
        return last;
    }
    // A complete parameter list that passes every check; the server address is the local host, so
    // nothing outside the machine is contacted.
    QStringList UpdateLine(const QString& AFunction = u"/function:update"_s) const
    {
        return {AFunction, u"/rootdir:"_s + Root, u"/serverurl:http://127.0.0.1:1/entry"_s, u"/releasebin:1"_s,
                u"/releasegoods:2"_s, u"/releaseexternal:3"_s};
    }
    void SetUp() override
    {
        AssistantFixture::SetUp();
        Root = Dir.File(u"root/"_s);
        // The folder has to exist: with a missing root the dispatch stops after "Check A OK", as a
        // row of the table shows.
        QDir().mkpath(Root);
    }
    QString Root;
    VMLogCapture Log;
};

// Every failed check ends without a window; the log holds the last check line reached.
TEST_F(QeBootDispatchTest, CommandLinesAsATable)
{
    struct TCase
    {
        const char* Name;
        QStringList Line;
        bool Form;
        // "Check Start" means that a key is absent, "Check A OK" that the keys are there but a
        // value was refused, "Check B OK" that the values passed too.
        QString LastCheck;
    };
    auto without = [this](const QString& AKey) {
        QStringList line = UpdateLine();
        line.removeIf([&](const QString& A) { return A.startsWith(u'/' + AKey + u':'); });
        return line;
    };
    // Keeps the key and swaps only its value. An empty AValue leaves "/serverurl:", which passes
    // the test for keys and fails the one for values, unlike a removed key.
    auto with = [this](const QString& AKey, const QString& AValue) {
        QStringList line = UpdateLine();
        for (QString& item : line)
            if (item.startsWith(u'/' + AKey + u':')) item = u'/' + AKey + u':' + AValue;
        return line;
    };
    const TCase cases[] = {
        {"none", {}, false, QString()},
        {"other function", {u"/function:other"_s}, false, QString()},
        {"update", UpdateLine(), true, u"Update:Check B OK"_s},
        {"upper case", UpdateLine(u"/FUNCTION:Update"_s), true, u"Update:Check B OK"_s},
        {"dash", UpdateLine(u"-function:update"_s), true, u"Update:Check B OK"_s},
        {"slash dash", UpdateLine(u"/-function:update"_s), true, u"Update:Check B OK"_s},
        {"no release key", without(u"releasegoods"_s), false, u"Update:Check Start"_s},
        {"release 12x", with(u"releasebin"_s, u"12x"_s), false, u"Update:Check A OK"_s},
        {"huge release", with(u"releasebin"_s, u"99999999999999999999999"_s), false, u"Update:Check A OK"_s},
        {"empty server", with(u"serverurl"_s, QString()), false, u"Update:Check A OK"_s},
        {"missing root", with(u"rootdir"_s, Dir.File(u"nothing/"_s)), false, u"Update:Check A OK"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // All rows share one fixture, so the log, the launches and the form of the row before must
        // go first, or they would count for this one.
        Log.Clear();
        Launched.clear();
        QeBootFreeMainForm();
        QeBootDispatch(c.Line);
        EXPECT_EQ(QeBootMainForm() != nullptr, c.Form);
        EXPECT_EQ(LastCheckLine(), c.LastCheck);
        // A form made by the first instance starts the copy with the same values and "/run".
        if (c.Form) {
            ASSERT_EQ(Launched.size(), 1);
            const QStringList arguments = Launched[0].second;
            // Only the first three arguments have a fixed order. The function is written in its
            // plain form even when the row spelled it in upper case or with a dash.
            EXPECT_EQ(arguments.mid(0, 3), (QStringList{u"/function:update"_s, u"/run"_s, u"/rootdir:"_s + Root}));
            EXPECT_TRUE(arguments.contains(u"/releaseexternal:3"_s));
        }
    }
}

TEST_F(QeBootDispatchTest, ColonsStayInTheValueAndTheRootKeepsItsDelimiter)
{
    QeBootDispatch(UpdateLine());
    EXPECT_TRUE(Log.Messages().contains(u"Update:RootDir -> "_s + Root));
    EXPECT_TRUE(Log.Messages().contains(u"Update:ServerURL -> http://127.0.0.1:1/entry"_s));
}

// The legacy copies go, the running program never does.
TEST_F(QeBootDispatchTest, NeverDeletesTheRunningProgram)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the legacy copies are removed only when elevated";
    const QString folder = Dir.File(u"prog/"_s);
    QDir().mkpath(folder);
    for (const QString& name : {u"OrdavineAssist"_s, u"OrdavineAssist.exe"_s, u"veltomar_Updater_forOrdavine_TEMP.exe"_s}) {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Changes a copy of the current setup, so that only the program path moves into the test
    // folder and the other settings stay.
    TQeBootSetup setup = QeBootSetup();
    setup.ProgramFile = folder + u"OrdavineAssist"_s;
    QeSetBootSetup(setup);
    // The old copies go even though no function is named.
    QeBootDispatch(QStringList{});
    EXPECT_TRUE(QFile::exists(folder + u"OrdavineAssist"_s));
    EXPECT_FALSE(QFile::exists(folder + u"OrdavineAssist.exe"_s));
    EXPECT_FALSE(QFile::exists(folder + u"veltomar_Updater_forOrdavine_TEMP.exe"_s));
}

class QeBootLaunchTest : public testing::Test
{
protected:
    // A program that writes its arguments and the time into AFile.
    QString Writer()
    {
        const QString path = Dir.File(u"writer.sh"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The first argument is the output path and is shifted away. The lines are the user id,
        // the time, then one bracketed line for each further argument. The final mv makes the file
        // appear complete, so a reader never sees half of it.
        file.write("#!/bin/sh\nout=\"$1\"; shift\n{ id -u; date +%s%N; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$out.tmp\"\n"
                   "mv \"$out.tmp\" \"$out\"\n");
        // Closing writes out the buffered text; Linux also refuses to execute a file that is still
        // open for writing.
        file.close();
        // Everyone may read and execute the script, because the launch can run it as another user
        // and the shell has to read it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                        | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        return path;
    }
    static QStringList WaitForLines(const QString& APath)
    {
        VMPumpUntil([&] { return QFile::exists(APath); });
        return QString::fromUtf8(ReadFile(APath)).split(u'\n', Qt::SkipEmptyParts);
    }
    VMTestDir Dir;
    VMLogCapture Log;
};

TEST_F(QeBootLaunchTest, WaitsForARunningProcessOnly)
{
    const QString writer = Writer();
    QProcess waited;
    waited.start(u"/bin/sleep"_s, {u"600"_s});
    ASSERT_TRUE(waited.waitForStarted());
    // Taken while the process runs, since QProcess reports 0 once it has ended; the second launch
    // needs the number of the ended process.
    const auto pid = quint32(waited.processId());
    // Runs from the events the wait pumps: the launch has not happened yet, then the waited
    // process ends.
    QStringList events;
    QTimer::singleShot(0, [&] {
        events << (QFile::exists(Dir.File(u"one"_s)) ? u"launched early"_s : u"waiting"_s);
        waited.kill();
    });
    VMLaunchAsNormalUser(writer, u"\""_s + Dir.File(u"one"_s) + u"\" \"a b\" c"_s, pid);
    events << u"returned"_s;
    EXPECT_EQ(events, (QStringList{u"waiting"_s, u"returned"_s}));
    const QStringList lines = WaitForLines(Dir.File(u"one"_s));
    // User id, time and two arguments: the quoted "a b" stayed in one piece.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.mid(2), (QStringList{u"[a b]"_s, u"[c]"_s}));
    // Until QProcess has collected the ended child, its process number still exists, and the next
    // launch could take it for a running one.
    ASSERT_TRUE(VMPumpUntil([&] { return waited.state() == QProcess::NotRunning; }));

    // An ended process is not waited for: the call pumps no events.
    events.clear();
    // Fires at the first pumping of events. That happens only in WaitForLines below, after the
    // list has been compared.
    QTimer::singleShot(0, [&] { events << u"pumped"_s; });
    VMLaunchAsNormalUser(writer, QStringList{Dir.File(u"two"_s)}, pid);
    events << u"returned"_s;
    EXPECT_EQ(events, QStringList{u"returned"_s});
    EXPECT_EQ(WaitForLines(Dir.File(u"two"_s)).size(), 2);

    const QString section = u"VMLaunchAsNormalUser(AExeFile, ACommand: String; AWaitProcess: Cardinal)"_s;
    QStringList lines2;
    for (const TVMLogEntry& entry : Log.Entries())
        if (entry.Section == section) lines2 << entry.Message;
    ASSERT_GE(lines2.size(), 3);
    EXPECT_EQ(lines2[0], u"Exe:"_s + writer);
    EXPECT_TRUE(lines2[1].startsWith(u"Command:"_s));
    EXPECT_EQ(lines2[2], ::geteuid() == 0 ? u"UseToken:TRUE"_s : u"UseToken:FALSE"_s);
}

TEST_F(QeBootLaunchTest, ANonNumericWaitIsIgnoredAndAMissingProgramRaises)
{
    const QString writer = Writer();
    QeBootDispatch({u"/function:launchasnormaluser"_s, u"/exe:"_s + writer, u"/param:"_s + Dir.File(u"three"_s),
                    u"/waitprocess:abc"_s});
    EXPECT_EQ(WaitForLines(Dir.File(u"three"_s)).size(), 2);
    EXPECT_TRUE(Log.Messages().contains(u"Execute:"_s + writer));
    EXPECT_THROW(VMLaunchAsNormalUser(Dir.File(u"missing"_s), QString(), 0), EVMException);
    quint32 level = 1;
    // The number lies above the highest process id Linux hands out, so no such process can exist.
    EXPECT_THROW(VMGetProcessIL(0x7FFFFFF0, level), EVMException);
    EXPECT_EQ(VMGetProcessIL(quint32(QCoreApplication::applicationPid()), level), 0u);
    EXPECT_EQ(level, ::geteuid() == 0 ? 0x3000u : 0x2000u);
}

// Elevated through sudo: the program runs as the user who called sudo.
TEST_F(QeBootLaunchTest, AsRootWithSudoUidTheProgramRunsAsThatUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only as root";
    const QString writer = Writer();
    const QString out = Dir.File(u"shared"_s);
    QDir().mkpath(out);
    // Each hex digit covers one of Qt's permission groups, and 7 grants read, write and execute.
    // The other user must pass through the outer folder and create files in the inner one.
    QFile::setPermissions(Dir.Path(), QFile::Permissions(0x7777));
    QFile::setPermissions(out, QFile::Permissions(0x7777));
    const auto saved = VMSaveEnv("SUDO_UID");
    qputenv("SUDO_UID", "65534");
    VMLaunchAsNormalUser(writer, QStringList{out + u"/uid"_s}, 0);
    // Restored before the assertions, so that a failing one cannot leave the variable set for
    // later tests.
    VMRestoreEnv("SUDO_UID", saved);
    const QStringList lines = WaitForLines(out + u"/uid"_s);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], u"65534"_s);
}

}  // namespace
