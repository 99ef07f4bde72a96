#include "AssistantTestSupport.h"

#include <QProcess>

namespace {

// A program registers a file, a folder and a file on the desktop with its parent; once it
// has ended they are gone and the desktop stays.
TEST(DeferredDeletionProcess, TargetsGoAfterTheProgramEndsTheDesktopStays)
{
    VMTestDir dir;
    const QString home = dir.File(u"home"_s);
    const QString desktop = home + u"/Desktop"_s;
    const QString file = dir.Write(u"work/file.txt"_s, "x");
    const QString folder = dir.File(u"work/folder"_s);
    dir.Write(u"work/folder/inner/a.txt"_s, "a");
    const QString onDesktop = dir.Write(u"home/Desktop/link.desktop"_s, "[Desktop Entry]");
    dir.Write(u"home/Desktop/other.txt"_s, "stays");
    // A link inside the folder is removed, never followed.
    const QString outside = dir.Write(u"outside/keep.txt"_s, "keep");
    ASSERT_TRUE(QFile::link(dir.File(u"outside"_s), folder + u"/link"_s));

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    environment.remove(u"XDG_CONFIG_HOME"_s);
    probe.setProcessEnvironment(environment);
    probe.start(QString::fromUtf8(ORDAVINE_DELETION_PROBE),
                {u"file:"_s + file, u"dir:"_s + folder, u"parent:"_s + onDesktop, u"dir:"_s + desktop});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(onDesktop));
    EXPECT_TRUE(QFileInfo(desktop).isDir());
    EXPECT_EQ(ReadFile(dir.File(u"home/Desktop/other.txt"_s)), "stays");
    EXPECT_EQ(ReadFile(outside), "keep");
}

}  // namespace
