/*
 * Tests the TvmSendAnywhere client alone first, then the kernel's download request built on it.
 * TVMSendAnywhereFake plays a script of steps in place of the real library and records keys,
 * folders, cancels and open handles. The script has to be set before a receive starts, and
 * WaitIdle has to return before results are compared, because the listener runs on the library's
 * thread. The counts of open auth and option handles show whether everything taken was given back.
 */
#include "QeDownloadTestSupport.h"

#include "QeseDownloadFromSendAnywhere.h"
#include "VMBuildConstants.h"
#include "VMLogCapture.h"
#include "VMSendAnywhere.h"
#include "VMSendAnywhereFake.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;
using Step = TVMFakeSendAnywhereStep;

namespace {

TEST(SendAnywhereClient, SetsTheBuildKeyAndTheProductOptionAndNeverLogsTheKey)
{
    VMLogCapture log;
    auto fake = std::make_shared<TVMSendAnywhereFake>();
    fake->SetScript({Step::Event(1, 1)});
    {
        // The inner scope destroys the client before the handles are counted, so auth and option
        // have to be released by the end of its destructor at the latest.
        TvmSendAnywhere client(fake);
        client.Receive(u"123456"_s, u"/tmp/x/"_s, [](TvmSendAnywhere*, qint64, qint64, const QString&, bool&) {});
        ASSERT_TRUE(fake->WaitIdle());
    }
    EXPECT_EQ(fake->ApiKey(), QByteArray(VMBuild::SendAnywhereApiKey));
    EXPECT_EQ(fake->OptionValues(), QStringList{u"3=velto-mar"_s});
    EXPECT_EQ(fake->Keys(), QStringList{u"123456"_s});
    EXPECT_EQ(fake->OpenAuths(), 0);
    EXPECT_EQ(fake->OpenOptions(), 0);
    // Goes through the whole captured log, not only the client's own messages.
    for (const QString& line : log.Lines())
        EXPECT_FALSE(line.contains(QString::fromLatin1(VMBuild::SendAnywhereApiKey))) << line.toStdString();
}

TEST(SendAnywhereClient, ASecondReceiveWhileHandlesAreHeldFails)
{
    const auto noProgress = [](TvmSendAnywhere*, qint64, qint64, const QString&, bool&) {};
    // Returns the message of the exception, or an empty string when Receive starts. A receive that
    // wrongly goes through therefore fails the comparison.
    const auto messageOf = [&](TvmSendAnywhere& AClient) {
        try {
            AClient.Receive(u"k"_s, u"/tmp/x/"_s, noProgress);
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    };
    auto fake = std::make_shared<TVMSendAnywhereFake>();

    // The task stays alive until it is cancelled, so the second Receive meets a running one.
    fake->SetScript({Step::WaitCancel()});
    TvmSendAnywhere running(fake);
    running.Receive(u"k"_s, u"/tmp/x/"_s, noProgress);
    EXPECT_EQ(messageOf(running), u"running"_s);
    // The clients share one fake, so this task has to end before the next script is set.
    running.Close();

    // Nothing runs any more, but without a finish event the auth token is still held. The second
    // Receive must notice that and refuse with a different message.
    fake->SetScript({});  // the task stops without a finish event
    TvmSendAnywhere silent(fake);
    silent.Receive(u"k"_s, u"/tmp/x/"_s, noProgress);
    ASSERT_TRUE(fake->WaitIdle());
    EXPECT_EQ(messageOf(silent), u"exists auth token"_s);
    silent.Close();

    // Now no auth token exists, but the option made for it is still held, which gives the third
    // message. The first Receive does not throw; the failure shows only in the next one.
    fake->AuthFails = true;
    TvmSendAnywhere noAuth(fake);
    noAuth.Receive(u"k"_s, u"/tmp/x/"_s, noProgress);
    ASSERT_TRUE(fake->WaitIdle());
    EXPECT_EQ(messageOf(noAuth), u"exists option"_s);
}

TEST(SendAnywhereClient, AReceiveThatCannotStartIsClosedAndSaysWhy)
{
    auto fake = std::make_shared<TVMSendAnywhereFake>();
    fake->SetCreateDownloadError(u"no route"_s);
    TvmSendAnywhere client(fake);
    try {
        client.Receive(u"k"_s, u"/tmp/x/"_s, {});
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TvmSendAnyWhere.Receive failure -> no route"_s);
    }
    // A receive that failed to start must have released both handles itself, without waiting for
    // Close.
    EXPECT_EQ(fake->OpenAuths(), 0);
    EXPECT_EQ(fake->OpenOptions(), 0);
    EXPECT_FALSE(client.IsRunning());

    // Without a library the call must throw the same kind of exception. Only the prefix is
    // compared, as the reason after it is not fixed here.
    TvmSendAnywhere noLibrary(nullptr);
    try {
        noLibrary.Receive(u"k"_s, u"/tmp/x/"_s, {});
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(u"TvmSendAnyWhere.Receive failure -> "_s)) << e.Message().toStdString();
    }
}

// Errors inside the listener stay on the library's thread and wait for the client's owner.
TEST(SendAnywhereClient, ListenerErrorsAreKeptForTheOwner)
{
    auto fake = std::make_shared<TVMSendAnywhereFake>();
    const TVMFakeSendAnywhereFile file{u"a.jpg"_s, u"/r/a.jpg"_s, 100, 50};
    fake->SetScript({Step::FileList({file}), Step::Progress(file), Step::Event(1, 1)});
    TvmSendAnywhere noHandler(fake);
    // Receive accepts an empty handler and starts. The error comes up only when the first progress
    // step needs to call it.
    noHandler.Receive(u"k"_s, u"/tmp/x/"_s, {});
    ASSERT_TRUE(fake->WaitIdle());
    EXPECT_EQ(noHandler.ListenerError(), u"event handler not assigned"_s);

    // Leaves out the file list, so the progress step names a file that the client has no entry
    // for.
    fake->SetScript({Step::Progress(file), Step::Event(1, 1)});
    TvmSendAnywhere outOfOrder(fake);
    outOfOrder.Receive(u"k"_s, u"/tmp/x/"_s, [](TvmSendAnywhere*, qint64, qint64, const QString&, bool&) {});
    ASSERT_TRUE(fake->WaitIdle());
    EXPECT_EQ(outOfOrder.ListenerError(), u"file state not found -> a.jpg"_s);
}

TEST(SendAnywhereClient, ProgressSumsTheFileTableAndACancelStopsTheTask)
{
    auto fake = std::make_shared<TVMSendAnywhereFake>();
    const TVMFakeSendAnywhereFile a{u"a.jpg"_s, u"/r/a.jpg"_s, 100, 0};
    // The path differs in case from the one in the progress step below, /r/b.jpg. The lookup has
    // to ignore case, or b.jpg would not be found.
    const TVMFakeSendAnywhereFile b{u"b.jpg"_s, u"/R/B.JPG"_s, 300, 0};
    // Sums run over the whole table: the maximum is 100 + 300 = 400 from the start, and the
    // current value goes from 60 to 60 + 30 = 90.
    fake->SetScript({Step::FileList({a, b}), Step::Progress({u"a.jpg"_s, u"/r/a.jpg"_s, 100, 60}),
                     Step::Progress({u"b.jpg"_s, u"/r/b.jpg"_s, 300, 30}), Step::WaitCancel()});
    QList<QPair<qint64, qint64>> seen;
    QStringList names;
    TvmSendAnywhere client(fake);
    client.Receive(u"k"_s, u"/tmp/x/"_s,
                   [&](TvmSendAnywhere*, qint64 ACurrent, qint64 AMax, const QString& AName, bool& ACancel) {
                       seen.append({ACurrent, AMax});
                       names.append(AName);
                       // Set on the second report only. The task waits in WaitCancel after it, so
                       // without this it would not end.
                       if (seen.size() == 2) ACancel = true;
                   });
    ASSERT_TRUE(fake->WaitIdle());
    // The finish event reports the sums once more, without a name.
    EXPECT_EQ(seen, (QList<QPair<qint64, qint64>>{{60, 400}, {90, 400}, {90, 400}}));
    EXPECT_EQ(names, (QStringList{u"a.jpg"_s, u"b.jpg"_s, QString()}));
    EXPECT_TRUE(client.Canceled());
    EXPECT_EQ(client.State(), TvmSendAnywhereState::stCancel);
    EXPECT_EQ(fake->Cancels(), 1);
    EXPECT_FALSE(client.IsRunning());
    EXPECT_EQ(fake->OpenAuths(), 0);
}

class SendAnywhereDownload : public QeDownloadFixture
{
protected:
    void SetUp() override
    {
        QeDownloadFixture::SetUp();
        // PollInterval is shared by the whole class, so it is saved here and put back in TearDown
        // to keep other tests unaffected. The short interval keeps the waits brief.
        FSavedInterval = TqeDownloadFromSendAnywhere::PollInterval;
        TqeDownloadFromSendAnywhere::PollInterval = 2;
        VMSetSendAnywhereLibrary(Fake);
    }
    void TearDown() override
    {
        // Takes the library away before the base fixture is torn down, the reverse order of SetUp.
        VMSetSendAnywhereLibrary(nullptr);
        TqeDownloadFromSendAnywhere::PollInterval = FSavedInterval;
        QeDownloadFixture::TearDown();
    }
    // Sends the request and returns its reply, so it suits only scripts that end by themselves.
    json Download(const char* AKey = "482913") { return Ask("SEC_DOWNLOAD_FROM_SEND_ANYWHERE", json{{"key", AKey}}); }
    // The number counts the downloads, starting at 0.
    QString Folder(int AN) const { return Kernel.Dirs().DLWork + u"SENDANYWHERE_%1/"_s.arg(AN); }

    std::shared_ptr<TVMSendAnywhereFake> Fake = std::make_shared<TVMSendAnywhereFake>();
    int FSavedInterval = 100;
};

TEST_F(SendAnywhereDownload, ReceivedFilesBecomeLocationsInNumberedFolders)
{
    EXPECT_EQ(Ask("SEC_REQUEST_SEND_ANYWHERE"), (json{{"success", true}}));
    EXPECT_TRUE(Kernel.API()->RequestImportFromSendAnywhere());

    const TVMFakeSendAnywhereFile file{u"a.jpg"_s, u"a.jpg"_s, 5, 5};
    // WriteFile puts a real file into the destination folder. Progress alone would not do: a
    // download that leaves no supported file there is answered with VMENotFound.
    Fake->SetScript({Step::FileList({file}), Step::WriteFile(u"a.jpg"_s, "photo"), Step::Progress(file),
                     Step::Event(1, 1)});
    const json first = Download();
    ASSERT_EQ(first.value("success", false), true) << first.dump();
    EXPECT_EQ(first["locationInfo"]["loadSource"], "sdlsSendAnywhere");
    // The same script plays again. The second download must get its own folder, so that its files
    // do not mix with those of the first.
    const json second = Download();
    ASSERT_EQ(second.value("success", false), true) << second.dump();

    EXPECT_EQ(Fake->DestDirs(), (QStringList{Folder(0), Folder(1)}));
    EXPECT_EQ(Fake->Keys(), (QStringList{u"482913"_s, u"482913"_s}));
    ASSERT_EQ(Kernel.Recognize().Count(), 2);
    const TqeRecognizeLocation* latest = Kernel.Recognize().LatestLocation();
    EXPECT_EQ(latest->OriginalLocationType, TqeRecognizeLocationType::ltSendAnywhere);
    EXPECT_EQ(latest->LocationType, TqeRecognizeLocationType::ltFolder);
    EXPECT_EQ(latest->RootDir, Folder(1));
    EXPECT_FALSE(latest->IsRemovable);
    EXPECT_EQ(Kernel.OrderLoadSource(), TcmShopDataLoadSource::sdlsSendAnywhere);
    EXPECT_EQ(Fake->OpenAuths(), 0);
}

TEST_F(SendAnywhereDownload, ADownloadHasNothingToEject)
{
    const TVMFakeSendAnywhereFile file{u"a.jpg"_s, u"a.jpg"_s, 5, 5};
    Fake->SetScript({Step::FileList({file}), Step::WriteFile(u"a.jpg"_s, "photo"), Step::Progress(file),
                     Step::Event(1, 1)});
    ASSERT_EQ(Download().value("success", false), true);
    // The location came from a download and is not removable, so waiting for its ejection succeeds
    // without anything being ejected.
    EXPECT_EQ(Ask("SEC_WAIT_FOR_LATEST_LOCATION_EJECTED"), (json{{"success", true}}));
}

TEST_F(SendAnywhereDownload, EventsOfTheServiceMapToTheirErrors)
{
    struct TCase
    {
        QList<Step> Script;
        const char* Error;
        const char* Message;  // null: not compared
    };
    // Where an event of type 2 comes before the closing Event(1, 3), its second number picks the
    // error: 28, 29, 30 and 7 give four different ones. A task that ends with Event(1, 1) but
    // leaves no file counts as not found. The events in the last case must not change that result,
    // so it equals the one for Event(1, 1) alone.
    const QList<TCase> cases = {
        {{Step::Event(1, 2)}, "VMECancel", "キャンセルしました"},
        {{Step::Event(2, 28), Step::Event(1, 3)}, "VMENotFound", "データが見つかりませんでした"},
        {{Step::Event(2, 29), Step::Event(1, 3)}, "VMENotEnoughDiskSpace", "ディスク容量が足りません"},
        {{Step::Event(2, 30), Step::Event(1, 3)}, "VMEWrongKey", nullptr},
        {{Step::Event(2, 7), Step::Event(1, 3)}, "VMENetwork", "ネットワークエラー"},
        {{Step::Event(1, 1)}, "VMENotFound", "対応ファイルが見つかりませんでした"},
        {{}, "VMENotFound", "対応ファイルが見つかりませんでした"},  // the task never ran
        {{Step::Progress({u"x.jpg"_s, u"x.jpg"_s, 1, 1}), Step::Event(1, 1)}, "Exception",
         "file state not found -> x.jpg"},
        {{Step::Event(9, 9), Step::Event(3, 1), Step::Event(3, 15), Step::Event(4, 0), Step::Event(1, 1)},
         "VMENotFound", "対応ファイルが見つかりませんでした"},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Fake->SetScript(cases[i].Script);
        const json reply = Download();
        EXPECT_EQ(reply["error"], cases[i].Error) << reply.dump();
        if (cases[i].Message) {
            EXPECT_EQ(reply["errorMessage"], cases[i].Message);
        }
        // A failed download must not leave a location behind.
        EXPECT_EQ(Kernel.Recognize().Count(), 0);
        // The fake is used again in the next round, so its task must have ended before SetScript
        // replaces the script.
        EXPECT_TRUE(Fake->WaitIdle());
    }
    EXPECT_EQ(Fake->OpenAuths(), 0);
    EXPECT_EQ(Fake->OpenOptions(), 0);
}

TEST_F(SendAnywhereDownload, ACancelInTheUICancelsTheTask)
{
    // Announces 1048576 bytes with none received, so the transfer is plainly unfinished when the
    // cancel comes.
    const TVMFakeSendAnywhereFile file{u"a.jpg"_s, u"a.jpg"_s, 1 << 20, 0};
    Fake->SetScript({Step::FileList({file}), Step::WaitCancel()});
    // Request returns without waiting for the reply. Ask would block here, because the script ends
    // only through the cancel made further down.
    Kernel.Request("c1", "SEC_DOWNLOAD_FROM_SEND_ANYWHERE", json{{"key", "1"}});
    // The destination folder is recorded once the task has been started, so the cancel hits a
    // download that is really under way.
    ASSERT_TRUE(QeTestWaitFor([&] { return Fake->DestDirs().size() == 1; }));
    Kernel.Pigeon()->SetStatus(TqePigeonStatus::sUserCancel);
    // The reply comes later, after the download has noticed the cancel, so it is waited for and
    // not read at once.
    ASSERT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo("c1").empty(); }));
    EXPECT_EQ(Kernel.RepliesTo("c1").front()["error"], "VMECancel");
    EXPECT_TRUE(Fake->WaitIdle());
    EXPECT_EQ(Fake->Cancels(), 1);
    EXPECT_EQ(Fake->OpenAuths(), 0);
}

TEST_F(SendAnywhereDownload, WithoutALibraryTheDownloadCannotStart)
{
    // Replaces the fake that SetUp installed. The exception from Receive must reach the caller as
    // an ordinary error reply.
    VMSetSendAnywhereLibrary(nullptr);
    const json reply = Download();
    EXPECT_EQ(reply["error"], "Exception");
    // The default value turns a reply without errorMessage into a failed check, where a plain
    // lookup of a missing key would not be defined for a const object.
    EXPECT_TRUE(QString::fromStdString(reply.value("errorMessage", std::string()))
                    .startsWith(u"TvmSendAnyWhere.Receive failure -> "_s));
}

}  // namespace
