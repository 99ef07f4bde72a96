/*
 * Covers the ways the main form's start can go before any order server is involved. Each test
 * writes a program folder, adjusts the hooks of the setup and constructs the form, whose
 * constructor runs the start; the result shows in its state, the recorded message boxes, the log
 * or the files left behind. A form can end in the constructor, or stay uninitialised until its
 * first show ends it. The last test calls the static builder of the updater's arguments without a
 * form.
 */
#include "Form_Main.h"
#include "QeHostTestUtil.h"
#include "VMLogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

TEST(Form_MainStartTest, MissingBrowserRuntimeEndsWithAddSchemeError)
{
    VMTestDir dir;
    WriteProgram(dir, "<html></html>");
    TRecord record;
    TBoxScope boxes(record);
    TFormMainSetup setup = MakeSetup(dir, record);
    setup.RuntimeAvailable = {};  // the real check: no veltomar_CEFProcess in the folder
    TFormMain form(std::move(setup));
    // Compares the whole list: this box is shown once and no other appears.
    EXPECT_EQ(record.Boxes, QStringList{u"add scheme error"_s});
    EXPECT_TRUE(form.Ended());
    // The start stops before a kernel is made, so callers must expect null here.
    EXPECT_EQ(form.Core(), nullptr);
}

// In debug mode the folder is edition/debug/ whatever the code, so shop1 leads to two different
// folders. A blank code and one that climbs out of the folder give the same error; absent program
// data gives another.
TEST(Form_MainStartTest, SpecialCodeGivesTheOperationRootOrStopsTheStart)
{
    struct TCase
    {
        QString Code;
        bool Debug;
        bool WriteData;
        QString Expect;  // operation folder, or the logged error
    } cases[] = {
        {u"shop1"_s, false, true, u"edition/shop1/"_s},
        {u"shop1"_s, true, true, u"edition/debug/"_s},
        {u"  "_s, false, true, u"オルダヴィンコードが取得できませんでした。"_s},
        {u"../../elsewhere"_s, false, true, u"オルダヴィンコードが取得できませんでした。"_s},
        {u"shop1"_s, false, false, u"オルダヴィン情報が破損しています。"_s},
    };
    for (const auto& c : cases) {
        VMTestDir dir;
        // Without this call the folder stays empty, which is the case of the last row.
        if (c.WriteData) WriteProgram(dir, "<html></html>", c.Code);
        TRecord record;
        TBoxScope boxes(record);
        // Must exist before the form, since the start's errors are logged while the form is
        // constructed.
        VMLogCapture log;
        TFormMainSetup setup = MakeSetup(dir, record);
        setup.IsDebugMode = [&c] { return c.Debug; };
        TFormMain form(std::move(setup));
        // The trailing slash tells the two kinds of row apart: a folder means a successful start,
        // any other text an error to be found in the log.
        if (c.Expect.endsWith(u'/')) {
            ASSERT_TRUE(form.Initialized()) << c.Expect.toStdString();
            EXPECT_EQ(form.Core()->OperationRoot(), dir.File(c.Expect));
            EXPECT_EQ(form.Core()->ApplicationRoot(), ProgramFolder(dir));
            EXPECT_FALSE(form.Ended());
        } else {
            EXPECT_FALSE(form.Initialized());
            EXPECT_TRUE(log.Messages().join(u"\n"_s).contains(c.Expect)) << c.Expect.toStdString();
            form.show();  // the first show ends an uninitialised program
            EXPECT_TRUE(form.Ended());
        }
    }
}

// Two starts share one folder, so the second meets what the first left: the copy and its marker.
// Both must end without a kernel and name the assistant in the copied folder.
TEST(Form_MainStartTest, ProtectedFolderIsCopiedOnceAndHandedToTheAssistant)
{
    VMTestDir dir;
    WriteProgram(dir, "<html></html>");
    dir.Write(u"prog/Goods/a.txt"_s, "goods");
    dir.Write(u"prog/_Updater/u.txt"_s, "updater");
    // A stand-in for the assistant that writes its arguments, one a line.
    const QString assist = dir.Write(u"edition/shop1/OrdavineAssist"_s,
                                     "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    // Needed because the script is really run here, and a freshly written file need not be
    // executable.
    QFile::setPermissions(assist, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    for (int start = 0; start < 2; ++start) {
        TRecord record;
        TBoxScope boxes(record);
        TFormMainSetup setup = MakeSetup(dir, record);
        setup.IsProtectedFolder = [](const QString&) { return true; };
        // Starts a real process, so that the arguments are checked as the assistant receives them.
        setup.StartProgram = [](const QString& AProgram, const QStringList& AArguments) {
            return QProcess::startDetached(AProgram, AArguments);
        };
        // Removes one copied file before the second start; if the folder were copied again, the
        // file would be back.
        if (start == 1) QFile::remove(dir.File(u"edition/shop1/Goods/a.txt"_s));
        {
            TFormMain form(std::move(setup));
            EXPECT_TRUE(form.Ended());
            EXPECT_EQ(form.Core(), nullptr);
            EXPECT_EQ(form.ExecuteWhenFinalize(), dir.File(u"edition/shop1/OrdavineAssist"_s));
        }
        EXPECT_TRUE(QFileInfo::exists(dir.File(u"edition/shop1/_swapped"_s)));
        // The updater's folder lies in the source but is left out of the copy.
        EXPECT_FALSE(QFileInfo::exists(dir.File(u"edition/shop1/_Updater"_s)));
        // Copied at the first start only: the marker stops the second copy.
        EXPECT_EQ(QFileInfo::exists(dir.File(u"edition/shop1/Goods/a.txt"_s)), start == 0);
        const QString args = dir.File(u"edition/shop1/args.txt"_s);
        // A detached start returns at once, so the script's file turns up some time later.
        ASSERT_TRUE(VMPumpUntil([&] { return QFileInfo(args).size() > 0; }));
        QFile in(args);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(in.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // The process to wait for is this test's own, as the form runs inside it.
        EXPECT_EQ(lines, (QStringList{u"/function:launchasnormaluser"_s,
                                      u"/exe:"_s + dir.File(u"edition/shop1/veltomar_Ordavine"_s),
                                      u"/waitprocess:"_s + QString::number(QCoreApplication::applicationPid())}));
        in.close();
        // Otherwise the second round would find the first round's file and not wait for its own.
        QFile::remove(args);
    }
}

// A refused URL yields an empty list, not a list with the URL left out. Accepted are http and
// https, with or without a port; other schemes, an empty URL and one with a space followed by a
// further option are refused.
TEST(Form_MainStartTest, UpdateCommandLineNeedsAnHttpServer)
{
    struct TCase
    {
        QString URL;
        bool Accepted;
    } cases[] = {
        {u"https://orders.example.test/api/"_s, true},
        {u"http://127.0.0.1:8080/"_s, true},
        {u"file:///etc/passwd"_s, false},
        {u"https://x/ --evil"_s, false},
        {u"javascript:alert(1)"_s, false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        // The root is passed without a trailing slash and is expected back with one. The numbers
        // 3, 4 and 5 differ, so a mix-up of the three releases would show.
        const QStringList args = TFormMain::UpdateArguments(u"/opt/app"_s, c.URL, 3, 4, 5);
        EXPECT_EQ(!args.isEmpty(), c.Accepted) << c.URL.toStdString();
        if (c.Accepted) {
            EXPECT_EQ(args, (QStringList{u"/function:update"_s, u"/rootdir:/opt/app/"_s, u"/serverurl:"_s + c.URL,
                                         u"/releasebin:3"_s, u"/releasegoods:4"_s, u"/releaseexternal:5"_s}));
        }
    }
}
