// Loading INI documents from files the user may only read, from text with malformed
// headers, and binding a document to paths that differ only in letter case.

#include "VMIniFile.h"

#include "VERarSystem.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// AFunc's result (0 to 255), run as this user or, for root (whom permission bits do not
// stop), in a forked child that has become "nobody".
int asOrdinaryUser(const std::function<int()>& AFunc)
{
    if (geteuid() != 0) return AFunc();
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
        _exit(AFunc());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void load(TVMIniFile& AIni, const QByteArray& AText)
{
    QBuffer buffer;
    buffer.setData(AText);
    buffer.open(QIODevice::ReadOnly);
    AIni.LoadFromStream(&buffer);
}

}  // namespace

// A settings file that the user may read but not write, in a folder the user may write:
// it loads at once; only writing it fails.
TEST(VMIniFileLoad, AFileTheUserMayOnlyReadLoadsAndFailsOnlyWhenWritten)
{
    VMTestDir dir;
    const QByteArray text = "[Ordavine]\r\nUserName=\x8e\x52\x93\x63\r\n";  // 山田 in CP932
    const QString path = dir.Write(u"Setting.ini"_s, text);
    // Root stays the owner; the child that has become nobody may write the folder only.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.Path()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), geteuid() == 0 ? 0644 : 0444), 0);

    enum TStep { Loaded = 0, LoadRaised, WrongValue, LoadWaited, UpdateWrote, UpdateWrongError };
    std::vector<int> pauses;
    const TVMSleeper previous = VMSetRetrySleeper([&pauses](int AMs) { pauses.push_back(AMs); });
    const int step = asOrdinaryUser([&]() -> int {
        try {
            TVMIniFile ini(path);
            if (!pauses.empty()) return LoadWaited;
            if (ini.ReadString(u"Ordavine"_s, u"UserName"_s, QString()) != u"山田"_s) return WrongValue;
            ini.WriteString(u"Ordavine"_s, u"UserName"_s, u"other"_s);
            try {
                ini.UpdateFile(5, 500);
                return UpdateWrote;
            } catch (const EVMException& e) {
                if (e.Message() != u"Open File is Failed."_s) return UpdateWrongError;
            }
            // The same through the path setter.
            TVMIniFile second;
            second.SetIniFile(path);
            if (second.ReadString(u"Ordavine"_s, u"UserName"_s, QString()) != u"山田"_s) return WrongValue;
        } catch (...) {
            return LoadRaised;
        }
        return Loaded;
    });
    VMSetRetrySleeper(previous);
    EXPECT_EQ(step, Loaded);
    EXPECT_EQ(VMReadFileOrMark(path), text);
}

// A header whose name cannot be a section name is a malformed line: it and the keys
// under it are dropped, and the rest of the text loads.
TEST(VMIniFileLoad, AHeaderThatCannotNameASectionIsDroppedWithItsKeys)
{
    const char* headers[] = {"[a=b]", "[=]", "[ Main = 2 ]", "[Main=]"};
    for (const char* header : headers) {
        SCOPED_TRACE(header);
        VMLogCapture log;
        TVMIniFile ini;
        load(ini, "[Main]\r\nk=1\r\n" + QByteArray(header) + "\r\nk=overwritten\r\nx=2\r\n[Next]\r\nn=3\r\n");
        EXPECT_EQ(ini.ReadString(u"Main"_s, u"k"_s, QString()), u"1"_s);
        EXPECT_FALSE(ini.KeyExists(u"Main"_s, u"x"_s));
        EXPECT_EQ(ini.ReadString(u"Next"_s, u"n"_s, QString()), u"3"_s);
        EXPECT_EQ(ini.SectionCount(), 2);
        EXPECT_EQ(log.Messages().filter(QString::fromLatin1(header)).size(), 1) << log.Lines().join(u'\n').toStdString();
    }

    // Through a file and the constructor as well.
    VMTestDir dir;
    TVMIniFile fromFile(dir.Write(u"State.ini"_s, "[a=b]\r\nx=1\r\n[S]\r\nk=v\r\n"));
    EXPECT_EQ(fromFile.ReadString(u"S"_s, u"k"_s, QString()), u"v"_s);
    EXPECT_EQ(fromFile.SectionCount(), 1);
}

// File names are compared exactly: two files whose names differ only in letter case are
// two files.
TEST(VMIniFileLoad, ThePathSetterTellsPathsApartByLetterCase)
{
    VMTestDir dir;
    const QString lower = dir.Write(u"setting.ini"_s, "[S]\r\nk=lower\r\n");
    const QString upper = dir.Write(u"SETTING.ini"_s, "[S]\r\nk=upper\r\n");

    TVMIniFile ini(lower);
    ini.SetIniFile(upper);
    EXPECT_EQ(ini.IniFile(), upper);
    EXPECT_EQ(ini.ReadString(u"S"_s, u"k"_s, QString()), u"upper"_s);
    ini.SetIniFile(lower);
    EXPECT_EQ(ini.ReadString(u"S"_s, u"k"_s, QString()), u"lower"_s);

    // The very path already set: emptied, not reloaded.
    ini.SetIniFile(lower);
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_EQ(ini.IniFile(), lower);
}
