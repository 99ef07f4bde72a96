/*
 * Checks the folder values and the debugger flag that VMInitConst works out and the getters then
 * return. The tests change XDG_DATA_HOME and HOME, or attach a tracer process, call VMInitConst
 * again and compare the results with tables of expected paths. The values belong to the whole
 * process, so the fixture restores the environment and recomputes them after each of its tests.
 */
#include "VERarSystem.h"
#include "VMTestUtil.h"
#include "VMConst.h"
#include "VMTestDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct TFolderValue
{
    const char* Name;
    // A pointer to the getter and not its result, so the value is fetched anew after each
    // VMInitConst.
    const QString& (*Get)();
    const char* Below; // path below the root
};

const TFolderValue LocalValues[] = {
    {"VMLocalMakerDir", VMLocalMakerDir, "TOLVEN/"},
    {"VMLocalProductDir", VMLocalProductDir, "TOLVEN/velto-mar/"},
    {"VMLocalTempDir", VMLocalTempDir, "TOLVEN/velto-mar/_Temp/"},
    {"VMLocalViewerDir", VMLocalViewerDir, "TOLVEN/velto-mar/Viewer/"},
    {"VMLocalEditionDir", VMLocalEditionDir, "TOLVEN/velto-mar/Ordavine/"},
    {"VMLocalRemoteDir", VMLocalRemoteDir, "TOLVEN/velto-mar/Remote/"},
};

const TFolderValue CommonValues[] = {
    {"VMCommonMakerDir", VMCommonMakerDir, "TOLVEN/"},
    {"VMCommonProductDir", VMCommonProductDir, "TOLVEN/velto-mar/"},
    {"VMCommonViewerDir", VMCommonViewerDir, "TOLVEN/velto-mar/Viewer/"},
    {"VMCommonEditionDir", VMCommonEditionDir, "TOLVEN/velto-mar/Ordavine/"},
    {"VMCommonRemoteDir", VMCommonRemoteDir, "TOLVEN/velto-mar/Remote/"},
};

class VMConstTest : public ::testing::Test
{
protected:
    // The variables must be back in place before VMInitConst runs, otherwise later tests would see
    // folders computed from this test's environment.
    void TearDown() override
    {
        VMRestoreEnv("XDG_DATA_HOME", FSavedXdg);
        VMRestoreEnv("HOME", FSavedHome);
        VMInitConst();
    }

    // Saved while the fixture is constructed, before a test body can change the variables. An
    // empty optional stands for a variable that was not set, which differs from one set to an
    // empty text.
    std::optional<QByteArray> FSavedXdg = VMSaveEnv("XDG_DATA_HOME");
    std::optional<QByteArray> FSavedHome = VMSaveEnv("HOME");
    VMTestDir FDir;
};

// Attaches a tracer (a child process, as a debugger would be) while it lives.
class TTracer
{
public:
    TTracer()
    {
        // Where the kernel restricts ptrace to a process's own descendants, a child may not trace
        // its parent unless the parent permits it like this.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        if (pipe(FUp) != 0 || pipe(FDown) != 0) return;
        const pid_t parent = getpid();
        FChild = fork();
        if (FChild == 0) {
            // PTRACE_SEIZE attaches without stopping the parent, which has to keep running to read
            // the answer from the pipe.
            const char attached = ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0 ? '1' : '0';
            (void)!write(FUp[1], &attached, 1);
            char done;
            (void)!read(FDown[0], &done, 1);
            // _exit leaves without running the exit handlers and destructors that the child copied
            // from the test program.
            _exit(0);  // the tracee is released when its tracer ends
        }
        char attached = '0';
        // The read waits for the child's answer, so Attached() is settled when the constructor
        // ends. If pipe, fork or ptrace fails, it stays false.
        if (FChild > 0 && read(FUp[0], &attached, 1) == 1) FAttached = attached == '1';
    }
    ~TTracer() { Release(); }
    // The byte written here wakes the child from its read, and waitpid returns once it has ended,
    // so the tracer is gone afterwards. Resetting the process id and descriptors to -1 lets the
    // destructor call this again without effect.
    void Release()
    {
        if (FChild > 0) {
            (void)!write(FDown[1], "x", 1);
            waitpid(FChild, nullptr, 0);
            FChild = -1;
        }
        for (int fd : {FUp[0], FUp[1], FDown[0], FDown[1]})
            if (fd >= 0) close(fd);
        FUp[0] = FUp[1] = FDown[0] = FDown[1] = -1;
    }
    bool Attached() const { return FAttached; }

private:
    int FUp[2] = {-1, -1};
    int FDown[2] = {-1, -1};
    pid_t FChild = -1;
    bool FAttached = false;
};

}  // namespace

TEST_F(VMConstTest, FoldersFollowTheDataHomeRules)
{
    // The space in the name checks that the path is taken as it is.
    const QString xdg = FDir.Path() + u"/xdg data"_s;
    const QString home = FDir.Path() + u"/home"_s;
    struct TCase
    {
        std::optional<QString> Xdg, Home;
        QString LocalRoot;
    };
    const TCase cases[] = {
        {xdg, home, xdg + u"/"_s},
        {std::nullopt, home, home + u"/.local/share/"_s},
        {u""_s, home, home + u"/.local/share/"_s},
        {u"relative/data"_s, home, home + u"/.local/share/"_s},  // the XDG rule ignores relative paths
        {std::nullopt, std::nullopt, u""_s},                      // nothing known: relative values
    };
    for (const TCase& c : cases) {
        VMRestoreEnv("XDG_DATA_HOME", c.Xdg ? std::optional<QByteArray>(c.Xdg->toLocal8Bit()) : std::nullopt);
        VMRestoreEnv("HOME", c.Home ? std::optional<QByteArray>(c.Home->toLocal8Bit()) : std::nullopt);
        // The getters return recorded values, so the environment must be set before this call and
        // not after it.
        VMInitConst();
        for (const TFolderValue& v : LocalValues)
            EXPECT_EQ(v.Get(), c.LocalRoot + QLatin1StringView(v.Below)) << v.Name << " root " << c.LocalRoot.toStdString();
        for (const TFolderValue& v : CommonValues)
            EXPECT_EQ(v.Get(), u"/var/lib/"_s + QLatin1StringView(v.Below)) << v.Name;
    }
}

TEST_F(VMConstTest, ValuesEndWithTheDelimiterAndAreNeverCreated)
{
    // The root folder exists here, so a product folder created by mistake could actually appear
    // and be noticed.
    qputenv("XDG_DATA_HOME", FDir.Path().toLocal8Bit());
    VMInitConst();
    EXPECT_EQ(VMLocalEditionDir(), FDir.Path() + u"/TOLVEN/velto-mar/Ordavine/"_s);
    for (const TFolderValue& v : LocalValues) {
        EXPECT_TRUE(v.Get().endsWith(u'/')) << v.Name;
        EXPECT_FALSE(QFileInfo::exists(v.Get())) << v.Name;
    }
    for (const TFolderValue& v : CommonValues) EXPECT_TRUE(v.Get().endsWith(u'/')) << v.Name;
    EXPECT_FALSE(QFileInfo::exists(VMCommonProductDir()));
}

TEST_F(VMConstTest, DevelopModeIsTheDebuggerStateAtInitialisation)
{
    // Under a debugger the flag would be true from the start, and the expected change from false
    // to true could not be seen.
    if (VMIsDebugMode()) GTEST_SKIP() << "already running under a debugger";
    VMInitConst();
    EXPECT_FALSE(VMDevelopMode());

    TTracer tracer;
    // Some systems forbid ptrace, which says nothing about the code under test, so the test is
    // skipped there and does not fail.
    if (!tracer.Attached()) GTEST_SKIP() << "cannot attach a tracer here";
    EXPECT_TRUE(VMIsDebugMode());
    VMInitConst();
    EXPECT_TRUE(VMDevelopMode());

    // Detaching afterwards does not change the recorded mode.
    tracer.Release();
    // VMIsDebugMode answers for the present moment, while VMDevelopMode keeps what the last
    // VMInitConst found.
    EXPECT_FALSE(VMIsDebugMode());
    EXPECT_TRUE(VMDevelopMode());
}
