#include "EskarinMutex.h"

#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

TEST(EskarinMutexTest, ASecondInstanceAsksTheFirstAndEnds)
{
    VMTestDir dir;
    TEskarinMutex first(u"TOLVEN_TEST_GUARD"_s, dir.Path());
    int raised = 0;
    first.SetOnActivate([&] { ++raised; });
    ASSERT_TRUE(first.Acquire());
    EXPECT_NE(first.LockPath(), first.ServerPath());
    // The second one runs on its own thread, as another process would; the first answers from
    // its event loop.
    std::atomic<int> second{-1};
    std::thread other([&] {
        TEskarinMutex guard(u"TOLVEN_TEST_GUARD"_s, dir.Path());
        second = guard.Acquire() ? 1 : 0;
    });
    EXPECT_TRUE(VMPumpUntil([&] { return second != -1 && raised == 1; }));
    other.join();
    EXPECT_EQ(second, 0);
    EXPECT_EQ(raised, 1);
}

// "!uninstaller" started without "/uninstall" ends at once without a window; a second start
// of the installer ends while the first runs on.
TEST(InstallerProcessTest, UninstallerWithoutArgumentAndSecondStart)
{
    VMTestDir dir;
    const QString uninstaller = dir.File(u"!uninstaller"_s);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(ORDAVINE_INSTALLER_IMAGE), uninstaller));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, dir.File(u"runtime"_s));
    environment.insert(u"HOME"_s, dir.File(u"home"_s));
    environment.remove(u"XDG_DATA_HOME"_s);
    environment.remove(u"XDG_CONFIG_HOME"_s);
    QFile::setPermissions(dir.Path(), QFile::Permissions(0x7700));

    // A window would wait in its event loop: the program ending shows that none was shown.
    QProcess plain;
    plain.setProcessEnvironment(environment);
    plain.start(uninstaller, {});
    ASSERT_TRUE(plain.waitForFinished(60000));
    EXPECT_EQ(plain.exitCode(), 0);

    // The image alone is no installer file: it shows its message and waits in its event
    // loop, holding the guard. A second start ends by itself.
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QString::fromUtf8(ORDAVINE_INSTALLER_IMAGE), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(VMPumpUntil([&] { return QFileInfo::exists(dir.File(u"runtime/TOLVEN_VELTOMAR_ORDAVINE_INSTALLER.lock"_s)); }));
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QString::fromUtf8(ORDAVINE_INSTALLER_IMAGE), {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

}  // namespace
