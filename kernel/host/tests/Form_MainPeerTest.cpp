/*
 * Runs the main form's start-up with the Ordavine kernel against an order server on the loopback,
 * so the server's answer decides how the start ends. Each test first sets the server's scenario,
 * then constructs the form, whose constructor does the whole start, and then reads the outcome
 * from the form, from the server's request log and from the record of started programs. The
 * fixture changes process-wide network and log settings and puts them back afterwards.
 */
#include "Form_Main.h"
#include "QeHostTestUtil.h"
#include "QeOrdavine.h"
#include "QeSpecialCode.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

// The start-up with the Ordavine edition against the loopback order server.
class Form_MainPeerTest : public ::testing::Test
{
protected:
    // The server must be running before its URL can go into the global setting and into the
    // installation written to the folder. Plain HTTP is chosen, and the proxy setting is cleared
    // for the test.
    void SetUp() override
    {
        TVMOrderPeerOptions options;
        options.Https = false;
        ASSERT_TRUE(Peer.Start(options)) << Peer.ErrorText().toStdString();
        VMSetServerURL(Peer.Url(u"/"_s));
        VMSetProxySetting({});
        WriteEditionInstallation(Dir, Peer.Url(u"/entry/main.php"_s));
        Dir.Write(u"prog/Goods/release.dat"_s, "[Info]\r\nRelease=5\r\n");
        Dir.Write(u"prog/External/release.dat"_s, "[Info]\r\nRelease=3\r\n");
    }
    // Runs after a failed assertion too, so the next test finds the settings as they were.
    void TearDown() override
    {
        VMSetServerURL(FServerURL);
        VMSetProxySetting(FProxy);
        VMSetLogFile(FLogFile);
    }

    TFormMainSetup EditionSetup()
    {
        TFormMainSetup setup = MakeSetup(Dir, Record);
        // The lambdas keep the fixture's pointer; this holds because the form is a local of the
        // test body and is gone before the fixture.
        setup.CreateKernel = [this] {
            auto core = std::make_unique<TqeOrdavine>();
            core->SetOnShowMessage([this](const QString& AText) { Shown << AText; });
            core->SetIsRemovableDrive([](const QString&) { return false; });
            return std::unique_ptr<TqecrKernel>(std::move(core));
        };
        setup.LoadUninstallData = [](const QString& APath, TVMIniFile& AIni) { return VMLoadUninstallData(APath, &AIni); };
        setup.UpdaterArguments = [](TqecrKernel* ACore) {
            // The cast relies on CreateKernel above, which makes no other kernel type.
            auto* core = static_cast<TqeOrdavine*>(ACore);
            return TFormMain::UpdateArguments(core->ApplicationRoot(), core->ServerURL(), core->ReleaseBin(),
                                              core->ReleaseGoods(), core->ReleaseExternal());
        };
        return setup;
    }

    // These initialisers run when the fixture is constructed, before SetUp replaces the values
    // they save.
    QString FServerURL = VMServerURL();
    TVMProxySetting FProxy = VMProxySetting();
    QString FLogFile = VMLogFile();
    VMTestDir Dir;
    TVMOrderPeer Peer;
    TRecord Record;
    QStringList Shown;
};

}  // namespace

TEST_F(Form_MainPeerTest, StartsWithTheFirstSignal)
{
    // Status 0 without an archive list: nothing to update, so the start goes on to its end.
    ASSERT_TRUE(Peer.SetScenario(QJsonObject{{u"entry"_s, QJsonObject{{u"status"_s, 0}}}}));
    TBoxScope boxes(Record);
    TFormMain form(EditionSetup());
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join(u" | "_s).toStdString();
    ASSERT_TRUE(form.Initialized());
    EXPECT_EQ(form.Core()->OperationRoot(), Dir.File(u"edition/shop7/"_s));
    // One request with mode 1 is enough; neither its position nor the number of such requests is
    // checked.
    bool signalled = false;
    for (const TVMPeerRequest& request : Peer.Requests())
        if (request.FormValue(u"mode"_s) == u"1"_s) signalled = true;
    EXPECT_TRUE(signalled);
    EXPECT_FALSE(form.Ended());
}

TEST_F(Form_MainPeerTest, ListedUpdatesHandOverToTheAssistantWithAnArgumentList)
{
    // The same status 0, but with an archive listed, turns the start into a hand-over: the form
    // ends uninitialised.
    ASSERT_TRUE(Peer.SetScenario(QJsonObject{
        {u"entry"_s, QJsonObject{{u"status"_s, 0}, {u"archives"_s, QJsonArray{u"bin_13.zip"_s}}}}}));
    Dir.Write(u"prog/OrdavineAssist"_s, "#!/bin/sh\n");
    TBoxScope boxes(Record);
    {
        TFormMain form(EditionSetup());
        EXPECT_FALSE(form.Initialized());
        EXPECT_TRUE(form.Ended());
    }
    // Read after the form's scope has closed, so a start made by its destructor would count as
    // well.
    ASSERT_EQ(Record.Started.size(), 1);
    EXPECT_EQ(Record.Started[0].first, ProgramFolder(Dir) + u"OrdavineAssist"_s);
    const QStringList args = Record.Started[0].second;
    ASSERT_EQ(args.size(), 6);
    EXPECT_EQ(args.mid(0, 4), (QStringList{u"/function:update"_s, u"/rootdir:"_s + ProgramFolder(Dir),
                                           u"/serverurl:"_s + Peer.Url(u"/entry/main.php"_s), u"/releasebin:12"_s}));
    EXPECT_TRUE(args[4].startsWith(u"/releasegoods:"_s));
    // The 3 is the Release value that SetUp wrote to the External folder.
    EXPECT_EQ(args[5], u"/releaseexternal:3"_s);
}
