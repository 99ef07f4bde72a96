/*
 * Drives TFormUpdater from Prepare through btnStartClick against a local peer, which plays the
 * entry script and serves the archives, and judges the outcome by message texts, files under Root,
 * recorded launches and the peer's request log. One peer serves the whole suite and is reset
 * before each test, while the installation under Root is written anew. A test sets the scenario
 * first, arms AnswerManualWindow where a manual window is expected, and then calls Run, which
 * returns after the update has ended. The last test checks the recognition of zip files alone,
 * without form or peer.
 */
#include "AssistantTestSupport.h"

#include "Form_ManualUpdate.h"
#include "Form_Updater.h"
#include "VERarFile.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMLogCapture.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

const QString kRetry = u"\r\n時間をおいて再度お試しください。"_s;

class FormUpdaterTest : public AssistantFixture
{
protected:
    static void SetUpTestSuite()
    {
        Peer = new TVMOrderPeer;
        TVMOrderPeerOptions options;
        // The error text is only kept here; the check in SetUp then fails each test with it.
        if (!Peer->Start(options)) StartError = Peer->ErrorText();
    }
    static void TearDownTestSuite()
    {
        delete Peer;
        Peer = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(Peer->IsRunning()) << StartError.toStdString();
        // The scenario and the request log of the previous test are dropped, since
        // DownloadRequests would count its requests otherwise.
        ASSERT_TRUE(Peer->Reset());
        ASSERT_TRUE(Peer->ClearLog());
        AssistantFixture::SetUp();
        TVMNetSettings settings = VMNetSettings();
        // Pauses made through this hook return at once, so retries cost the tests no time.
        settings.Sleep = [](int) {};
        // Lets https requests to the peer be verified against its own certificate authority.
        settings.CAFile = TVMOrderPeer::CaFile();
        FSavedNet = VMSetNetSettings(settings);
        VMSetNetAccessInterval(0);
        FSavedProxy = VMProxySetting();
        VMSetProxySetting({});
        // ServerDataIsReplacedOnlyByAReadableAnswer writes this file straight into the peer's
        // folder, so it is removed by hand here.
        QFile::remove(Peer->Root() + u"/script/serverdata.dat"_s);

        Root = Dir.File(u"root/"_s);
        Write(Root + u"veltomar_Ordavine"_s, "old main");
        // Qt's permission bits in hexadecimal: 0x7700 is read, write and execute for owner and
        // user, and nothing for group and others.
        QFile::setPermissions(Root + u"veltomar_Ordavine"_s, QFile::Permissions(0x7700));
        Write(Root + u"Goods/old/item.txt"_s, "old goods");
        Write(Root + u"External/tool.txt"_s, "old tool");
        Write(Root + u"keep.txt"_s, "kept");
        Write(Root + u"Datas/$SYSTEM/ordavine.dat"_s, "installed server data");
    }

    void TearDown() override
    {
        // The form is destroyed while the network settings and the hooks it works with are still
        // in place.
        Form.reset();
        VMSetNetSettings(FSavedNet);
        VMSetProxySetting(FSavedProxy);
        AssistantFixture::TearDown();
    }

    static void Write(const QString& APath, const QByteArray& AData)
    {
        QDir().mkpath(QFileInfo(APath).path());
        QFile file(APath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AData);
    }

    QString EntryURL() const { return Peer->Url(u"/entry/main.php"_s); }

    // The first signal's answer: status, refresh flag and the archive URLs.
    void Signal(int AStatus, bool ARefresh, const QStringList& AArchives)
    {
        QJsonObject entry{{u"status"_s, AStatus}, {u"refresh"_s, ARefresh ? 1 : 0}};
        // An empty list leaves the key out of the answer altogether.
        if (!AArchives.isEmpty()) entry.insert(u"archives"_s, QJsonArray::fromStringList(AArchives));
        ASSERT_TRUE(Peer->SetScenario({{u"entry"_s, entry}}));
    }

    // A zip made from the items, served under /downloads.
    QString Serve(const QString& AName, const QList<TZipItem>& AItems)
    {
        // A name may hold folders: "bin/update.zip" becomes "made-bin-update.zip", so it does not
        // overwrite the local file of "goods/update.zip".
        const QString zip = Dir.File(u"made-"_s + QString(AName).replace(u'/', u'-'));
        EXPECT_TRUE(MakeZip(Dir, zip, AItems));
        return Peer->AddDownload(AName, ReadFile(zip));
    }

    // The manual window, when it comes, is answered by AContinue and its labels recorded.
    void AnswerManualWindow(bool AContinue)
    {
        // The window comes up while btnStartClick is still running, so the test cannot press its
        // buttons in sequence. A timer, served by the events pumped meanwhile, looks every 5 ms
        // until a visible manual window is found. It must therefore be armed before Run.
        auto* timer = new QTimer(&FTimers);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, AContinue] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* manual = qobject_cast<TFormManualUpdate*>(widget);
                if (!manual || !manual->isVisible()) continue;
                ManualLabels.clear();
                // Hidden labels are skipped and the markup is stripped, so ManualLabels can be
                // compared with plain URLs.
                for (QLabel* label : manual->FileLabels())
                    if (label->isVisibleTo(manual)) ManualLabels << QTextDocumentFragmentText(label->text());
                // Stopped before the click, because the click may pump events, and another tick
                // would then press the button again.
                timer->stop();
                (AContinue ? manual->ContinueButton() : manual->CancelButton())->click();
                return;
            }
        });
        timer->start();
    }

    static QString QTextDocumentFragmentText(const QString& AHtml)
    {
        QString text = AHtml;
        // Only tags are cut; an escaped character such as an ampersand would stay in its encoded
        // form.
        text.remove(QRegularExpression(u"<[^>]*>"_s));
        return text;
    }

    // Prepares the copy's form for the entry script (default: over http) and presses Start.
    void Run(bool AManual = false, const QString& AEntryURL = {})
    {
        Form = std::make_unique<TFormUpdater>();
        // 1, 2 and 3 are the releases of bin, goods and external, in the order in which
        // TheFirstInstanceOnlyStartsACopy finds them on the command line. The last argument, true,
        // makes this form the copy, which does the update itself instead of starting another
        // program.
        Form->Prepare(Root, AEntryURL.isEmpty() ? EntryURL() : AEntryURL, 1, 2, 3, true);
        ASSERT_FALSE(Form->Ended()) << Messages.join(u'|').toStdString();
        Form->ForceManualModeBox()->setChecked(AManual);
        Form->btnStartClick();
        // The whole update runs inside btnStartClick, so callers can check files and messages
        // right after Run.
        EXPECT_TRUE(Form->Ended());
    }

    int DownloadRequests() const
    {
        // The entry script lies under another path and is not counted, so 0 means that no archive
        // was requested.
        int count = 0;
        for (const TVMPeerRequest& request : Peer->Requests())
            if (request.Path.startsWith(u"/downloads/"_s)) ++count;
        return count;
    }

    static inline TVMOrderPeer* Peer = nullptr;
    static inline QString StartError;
    QString Root;
    std::unique_ptr<TFormUpdater> Form;
    QStringList ManualLabels;
    // Parent of the polling timers: one whose window never came is deleted with the fixture and
    // cannot fire in a later test.
    QObject FTimers;
    VMLogCapture Log;
    TVMNetSettings FSavedNet;
    TVMProxySetting FSavedProxy;
};

// Each of these answers ends the run before an archive is requested, a program is started or the
// installation is changed.
TEST_F(FormUpdaterTest, NoUpdateAnswers)
{
    struct TCase
    {
        const char* Name;
        QJsonObject Scenario;
        QString Message;
    };
    const QString url = Peer->Url(u"/downloads/u.zip"_s);
    // The brackets in the message show how the answer was read: a refused one gives (0), an
    // accepted one gives 1, the status and the archive URLs, joined by colons. Status 1 with the
    // same URL twice thus gives 1:1:url:url, and status 0 without archives gives 1:0: with nothing
    // after the last colon.
    const TCase cases[] = {
        {"refused", {{u"entry_raw"_s, u"0\t1\tstopped\r\n"_s}}, u"アップデートの必要がありませんでした。(0)"_s},
        {"status 1",
         {{u"entry"_s, QJsonObject{{u"status"_s, 1}, {u"archives"_s, QJsonArray{url, url}}}}},
         u"アップデートの必要がありませんでした。(1:1:%1:%1)"_s.arg(url)},
        {"no archives", {{u"entry"_s, QJsonObject{{u"status"_s, 0}}}}, u"アップデートの必要がありませんでした。(1:0:)"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        ASSERT_TRUE(Peer->SetScenario(c.Scenario));
        Run();
        EXPECT_EQ(Messages, QStringList{c.Message});
        EXPECT_EQ(DownloadRequests(), 0);
        EXPECT_TRUE(Launched.isEmpty());
        EXPECT_EQ(ReadFile(Root + u"keep.txt"_s), "kept");
    }
}

TEST_F(FormUpdaterTest, SuccessAppliesTheUpdateAndRestartsTheMainProgram)
{
    // 0x7755 adds read and execute for group and others to the owner's full rights; the installed
    // file must still be executable after unpacking and copying.
    const QFile::Permissions exec = QFile::Permissions(0x7755);
    const QString url = Serve(u"bin.zip"_s, {{u"veltomar_Ordavine"_s, "new main", exec},
                                            {u"UI/index.html"_s, "<html/>"},
                                            {u"Goods/new/item.txt"_s, "new goods"}});
    Signal(0, false, {url});
    Run();
    EXPECT_EQ(Messages, QStringList{u"アップデートを完了しました。"_s});
    EXPECT_EQ(ReadFile(Root + u"veltomar_Ordavine"_s), "new main");
    EXPECT_TRUE(QFileInfo(Root + u"veltomar_Ordavine"_s).isExecutable());
    EXPECT_EQ(ReadFile(Root + u"UI/index.html"_s), "<html/>");
    // Goods came with the update: the installed folder is replaced wholly; External stays.
    EXPECT_FALSE(QFile::exists(Root + u"Goods/old/item.txt"_s));
    EXPECT_EQ(ReadFile(Root + u"Goods/new/item.txt"_s), "new goods");
    EXPECT_EQ(ReadFile(Root + u"External/tool.txt"_s), "old tool");
    // Signal sent the refresh flag as 0, so the installed server data stays.
    EXPECT_EQ(ReadFile(Root + u"Datas/$SYSTEM/ordavine.dat"_s), "installed server data");
    ASSERT_EQ(Launched.size(), 1);
    EXPECT_EQ(Launched[0].first, Root + u"veltomar_Ordavine"_s);
    EXPECT_TRUE(Launched[0].second.isEmpty());
    // The work folder and the copy go after the end.
    const QString temp = Form->TempDir();
    EXPECT_TRUE(QFileInfo(temp).isDir());
    // In the program, main makes this call as its last step; here the test makes it, so that the
    // state before and after can be compared.
    VMRunDeferredDeletions();
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_FALSE(QFileInfo::exists(Clone));
    // The deletions take the work folder and the copy, not the program that was just installed.
    EXPECT_TRUE(QFileInfo(Root + u"veltomar_Ordavine"_s).isExecutable());
}

// Archives inside the downloaded one are unpacked one level deep, into the folder where they lie.
// Sub/inner.zip becomes Sub/in.txt and disappears, the deep.zip found inside it is installed as a
// file, and data.bin keeps its zip content because its extension is not that of an archive.
TEST_F(FormUpdaterTest, NestedArchivesOneLevel)
{
    const QString innermost = Dir.File(u"deep.zip"_s);
    ASSERT_TRUE(MakeZip(Dir, innermost, {{u"deep.txt"_s, "deep"}}));
    const QString inner = Dir.File(u"inner.zip"_s);
    ASSERT_TRUE(MakeZip(Dir, inner, {{u"in.txt"_s, "in"}, {u"deep.zip"_s, ReadFile(innermost)}}));
    const QString url = Serve(u"nest.zip"_s, {{u"Sub/inner.zip"_s, ReadFile(inner)},
                                             {u"data.bin"_s, ReadFile(innermost)}});
    Signal(0, false, {url});
    Run();
    EXPECT_EQ(Messages, QStringList{u"アップデートを完了しました。"_s});
    EXPECT_EQ(ReadFile(Root + u"Sub/in.txt"_s), "in");
    EXPECT_FALSE(QFile::exists(Root + u"Sub/inner.zip"_s));
    EXPECT_EQ(ReadFile(Root + u"Sub/deep.zip"_s), ReadFile(innermost));
    EXPECT_FALSE(QFile::exists(Root + u"Sub/deep.txt"_s));
    EXPECT_EQ(ReadFile(Root + u"data.bin"_s), ReadFile(innermost));
    // The archive brings no Goods folder, so the installed one is not replaced.
    EXPECT_TRUE(QFile::exists(Root + u"Goods/old/item.txt"_s));
}

TEST_F(FormUpdaterTest, FilesWithTheSameCrcAreNotCopied)
{
    Write(Root + u"same.txt"_s, "same");
    Write(Root + u"changed.txt"_s, "before");
    // The time stamp is the witness: both files are dated 30 days back, and a copied same.txt
    // would lose that date although its content looks the same.
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    for (const QString& name : {u"same.txt"_s, u"changed.txt"_s}) {
        QFile file(Root + name);
        // setFileTime needs an open file, and ReadWrite opens it without truncating, so the
        // content and its CRC stay as written.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    Signal(0, false, {Serve(u"crc.zip"_s, {{u"same.txt"_s, "same"}, {u"changed.txt"_s, "after"}})});
    Run();
    // Compared in whole seconds, so that rounding by the file system does not matter.
    EXPECT_EQ(QFileInfo(Root + u"same.txt"_s).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    EXPECT_EQ(ReadFile(Root + u"changed.txt"_s), "after");
}

TEST_F(FormUpdaterTest, ServerDataIsReplacedOnlyByAReadableAnswer)
{
    // The valid answer is a small text enciphered with VMBuild::ProgramKey. The HTML page stands
    // for a server that answers the request with something else, which must not overwrite the
    // installed data.
    QBuffer plain;
    plain.setData("[Server]\r\nURL=http://shop.invalid/entry\r\n");
    const QString enciphered = Dir.File(u"serverdata.dat"_s);
    ASSERT_TRUE(VMEncryptStreamToFile(plain, enciphered, QString::fromUtf8(VMBuild::ProgramKey)));
    struct TCase
    {
        const char* Name;
        bool Refresh;
        QByteArray Answer;  // empty: the valid enciphered file
        QString Message;
        bool Replaced;
    };
    const TCase cases[] = {
        {"without the flag", false, {}, u"アップデートを完了しました。"_s, false},
        {"with the flag", true, {}, u"アップデートを完了しました。"_s, true},
        {"an HTML page", true, "<html><body>maintenance</body></html>", u"サーバー情報の取得に失敗しました。"_s, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        // Written again for each case, since the case with the flag replaces it.
        Write(Root + u"Datas/$SYSTEM/ordavine.dat"_s, "installed server data");
        // The peer offers a valid file in the first case too, so unchanged data there shows that
        // the flag decides and not a missing answer.
        Write(Peer->Root() + u"/script/serverdata.dat"_s, c.Answer.isEmpty() ? ReadFile(enciphered) : c.Answer);
        Signal(0, c.Refresh, {Serve(u"r.zip"_s, {{u"a.txt"_s, "a"}})});
        Run();
        EXPECT_EQ(Messages, QStringList{c.Message});
        EXPECT_EQ(ReadFile(Root + u"Datas/$SYSTEM/ordavine.dat"_s),
                  c.Replaced ? ReadFile(enciphered) : QByteArray("installed server data"));
    }
}

// The peer does not serve two.zip, and that one failure sends the whole list to the manual window.
// The window therefore shows both URLs, and the user picks a file for each, including the archive
// that could be downloaded.
TEST_F(FormUpdaterTest, AFailedDownloadSwitchesToTheManualWindow)
{
    const QString good = Serve(u"one.zip"_s, {{u"one.txt"_s, "one"}});
    const QString missing = Peer->Url(u"/downloads/two.zip"_s);
    const QString local = Dir.File(u"picked-two.zip"_s);
    ASSERT_TRUE(MakeZip(Dir, local, {{u"two.txt"_s, "two"}}));
    const QString localOne = Dir.File(u"picked-one.zip"_s);
    ASSERT_TRUE(MakeZip(Dir, localOne, {{u"one.txt"_s, "one"}}));
    Signal(0, false, {good, missing});
    // The chooser hook takes from the front, so the files stand in the order of the URLs.
    Choices = QStringList{localOne, local};
    AnswerManualWindow(true);
    Run();
    EXPECT_EQ(ManualLabels, (QStringList{good, missing}));
    EXPECT_EQ(ChooserTitles, (QStringList{u"one.zip を選択してください。"_s, u"two.zip を選択してください。"_s}));
    EXPECT_EQ(Messages, (QStringList{u"各アップデートファイルの場所を選択してください。"_s, u"アップデートを完了しました。"_s}));
    // two.txt exists only in the picked archive, so its arrival shows that the local file was
    // used.
    EXPECT_EQ(ReadFile(Root + u"two.txt"_s), "two");
}

TEST_F(FormUpdaterTest, ManualModeDownloadsNothingAndACancelledChoiceCancels)
{
    Signal(0, false, {Serve(u"m.zip"_s, {{u"m.txt"_s, "m"}})});
    AnswerManualWindow(true);
    // Choices is empty, so after Continue the chooser hook returns an empty name. That counts as
    // cancelling, and nothing is installed.
    Run(true);
    EXPECT_EQ(DownloadRequests(), 0);
    EXPECT_EQ(Messages, (QStringList{u"各アップデートファイルの場所を選択してください。"_s, u"キャンセルしました。"_s}));
    EXPECT_FALSE(QFile::exists(Root + u"m.txt"_s));
    Messages.clear();
    // This time the window itself is cancelled, so the request to choose the files does not
    // appear.
    AnswerManualWindow(false);
    Run(true);
    EXPECT_EQ(Messages, QStringList{u"キャンセルしました。"_s});
}

TEST_F(FormUpdaterTest, CancelDuringADownload)
{
    // Eight mebibytes keep the download going long enough for the 1 ms timer to act during it.
    QByteArray big(8 * 1024 * 1024, 'x');
    Signal(0, false, {Peer->AddDownload(u"big.zip"_s, big)});
    Form = std::make_unique<TFormUpdater>();
    Form->Prepare(Root, EntryURL(), 1, 2, 3, true);
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, &clicker, [&] {
        // The click has to land inside btnStartClick while it pumps events; before the work has
        // begun, Cancel would act on the start page instead.
        if (Form->Running()) {
            clicker.stop();
            Form->CancelButton()->click();
        }
    });
    clicker.start(1);
    Form->btnStartClick();
    // The first message is the question raised by the click. BoxAnswer is IDYES by default, so the
    // run is given up and the installation stays as it was.
    EXPECT_EQ(Messages, (QStringList{u"処理をキャンセルしますか？"_s, u"キャンセルしました。"_s}));
    EXPECT_EQ(ReadFile(Root + u"keep.txt"_s), "kept");
    EXPECT_EQ(ReadFile(Root + u"veltomar_Ordavine"_s), "old main");
    EXPECT_TRUE(Launched.isEmpty());
}

TEST_F(FormUpdaterTest, BrokenAndHostileArchives)
{
    struct TCase
    {
        const char* Name;
        QByteArray Archive;
        QString Message;
    };
    const QString hostile = Dir.File(u"hostile.zip"_s);
    ASSERT_TRUE(MakeZip(Dir, hostile, {{u"x/evil.txt"_s, "evil"}}));
    // The same archive with its entry renamed to climb out of the folder.
    QByteArray climbing = ReadFile(hostile);
    // Both names are 10 characters long, so the lengths and offsets stored in the archive stay
    // right. The replacement changes each occurrence, which covers the entry's own header as well
    // as the central directory.
    climbing.replace("x/evil.txt", "../evil.tx");
    // Data that is no archive stops the run with the retry hint, whereas the climbing entry is
    // left out and the run still completes.
    const TCase cases[] = {
        {"not a zip", "this is not an archive", u"ダウンロードされたデータが壊れています。"_s + kRetry},
        {"entry leaving the folder", climbing, u"アップデートを完了しました。"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        Signal(0, false, {Peer->AddDownload(u"b.zip"_s, c.Archive)});
        Run();
        EXPECT_EQ(Messages, QStringList{c.Message});
        // Resolved from Root, "../evil.tx" would land in the test's folder; resolved from a folder
        // directly inside the work folder, it would land in the work folder. Neither may hold it.
        EXPECT_FALSE(QFile::exists(Dir.File(u"evil.tx"_s)));
        EXPECT_FALSE(QFile::exists(Form->TempDir() + u"evil.tx"_s));
        EXPECT_EQ(ReadFile(Root + u"veltomar_Ordavine"_s), "old main");
    }
}

// Archives of one file name from different folders are kept apart and each unpacked once.
TEST_F(FormUpdaterTest, ArchivesOfOneNameAreEachKeptAndUnpacked)
{
    const QString bin = Serve(u"bin/update.zip"_s, {{u"bin.txt"_s, "bin"}, {u"both.txt"_s, "from bin"}});
    const QString goods = Serve(u"goods/update.zip"_s, {{u"goods.txt"_s, "goods"}, {u"both.txt"_s, "from goods"}});
    const QString third = Serve(u"update_2.zip"_s, {{u"third.txt"_s, "third"}});
    Signal(0, false, {bin, goods, third});
    Run();
    EXPECT_EQ(Messages, QStringList{u"アップデートを完了しました。"_s});
    EXPECT_EQ(ReadFile(Root + u"bin.txt"_s), "bin");
    EXPECT_EQ(ReadFile(Root + u"goods.txt"_s), "goods");
    EXPECT_EQ(ReadFile(Root + u"third.txt"_s), "third");
    // Listed order: the later archive wins.
    EXPECT_EQ(ReadFile(Root + u"both.txt"_s), "from goods");
    QStringList archives = QDir(Form->TempDir() + u"Archives"_s).entryList(QDir::Files);
    archives.sort();
    // A suffix tells the two update.zip apart, yet update_2.zip is also the real name of the third
    // archive. The name update_2_2.zip shows that a numbered name is checked against the others as
    // well.
    EXPECT_EQ(archives, (QStringList{u"update.zip"_s, u"update_2.zip"_s, u"update_2_2.zip"_s}));
    // The start of the loop is logged for each archive unpacked; a fourth entry would mean that
    // one was unpacked twice.
    EXPECT_EQ(Log.Messages().filter(u"アップデートファイルの展開ループ開始:"_s).size(), 3);
}

// Over an https server every archive comes over https, or the user fetches them by hand.
TEST_F(FormUpdaterTest, AnHttpsServerTakesOnlyHttpsArchives)
{
    const QString entry = Peer->HttpsUrl(u"/entry/main.php"_s);
    // The returned http address is not used, as the same file is requested through its https
    // address below.
    Serve(u"s.zip"_s, {{u"s.txt"_s, "s"}});
    const QString secure = Peer->HttpsUrl(u"/downloads/s.zip"_s);
    const QString plain = Serve(u"p.zip"_s, {{u"p.txt"_s, "p"}});

    // One plain URL turns the whole list to the manual window, and this is decided before the
    // first download, so not even the https archive is requested.
    Signal(0, false, {secure, plain});
    AnswerManualWindow(false);
    Run(false, entry);
    EXPECT_EQ(Messages, QStringList{u"キャンセルしました。"_s});
    EXPECT_EQ(ManualLabels, (QStringList{secure, plain}));
    EXPECT_EQ(DownloadRequests(), 0);
    EXPECT_EQ(Log.Messages().filter(u"アップデートファイルダウンロード NG - not https :"_s + plain).size(), 1);
    EXPECT_FALSE(QFile::exists(Root + u"s.txt"_s));

    Messages.clear();
    // The https archive alone goes through, so it was the plain one that stopped the first run.
    Signal(0, false, {secure});
    Run(false, entry);
    EXPECT_EQ(Messages, QStringList{u"アップデートを完了しました。"_s});
    EXPECT_EQ(ReadFile(Root + u"s.txt"_s), "s");
}

// A name from the server that is no plain file name is never used as a local path.
TEST_F(FormUpdaterTest, ArchiveURLsWithoutASafeNameGoToTheManualWindow)
{
    // The last parts of these URLs are ".." and nothing, and neither can name a file in the
    // archive folder.
    Signal(0, false, {Peer->Url(u"/downloads/.."_s), Peer->Url(u"/downloads/"_s)});
    AnswerManualWindow(false);
    Run();
    EXPECT_EQ(Messages, QStringList{u"キャンセルしました。"_s});
    EXPECT_EQ(DownloadRequests(), 0);
}

TEST_F(FormUpdaterTest, PrepareChecks)
{
    // The copy needs the main program.
    QFile::remove(Root + u"veltomar_Ordavine"_s);
    Form = std::make_unique<TFormUpdater>();
    Form->Prepare(Root, EntryURL(), 1, 2, 3, true);
    EXPECT_TRUE(Form->Ended());
    EXPECT_EQ(Messages, QStringList{u"オルダヴィンプログラムが見つかりません。"_s});
    // Put back so that the following forms get past this check and reach the next one.
    Write(Root + u"veltomar_Ordavine"_s, "main");

    // Reachability is tested on the given server, not on the built-in address.
    Messages.clear();
    const QString builtIn = VMServerURL();
    // Nothing is expected to listen on port 1 of the local machine, so a form that tested the
    // built-in address would end with a message here.
    VMSetServerURL(u"http://127.0.0.1:1/"_s);
    Form = std::make_unique<TFormUpdater>();
    Form->Prepare(Root, EntryURL(), 1, 2, 3, true);
    VMSetServerURL(builtIn);
    EXPECT_FALSE(Form->Ended());
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_TRUE(QFileInfo(Form->TempDir()).isDir());
    Form = std::make_unique<TFormUpdater>();
    // The roles are swapped: the built-in address is back, and the given server is the one that
    // cannot be reached.
    Form->Prepare(Root, u"http://127.0.0.1:1/entry"_s, 1, 2, 3, true);
    EXPECT_EQ(Messages, QStringList{u"インターネットに接続できないか、サーバーが見つかりませんでした。"_s});

    // Cancel on the start page removes the work folder and, once ended, the copy.
    Messages.clear();
    Form = std::make_unique<TFormUpdater>();
    Form->Prepare(Root, EntryURL(), 1, 2, 3, true);
    const QString temp = Form->TempDir();
    ASSERT_TRUE(QFileInfo(temp).isDir());
    Form->CancelButton()->click();
    EXPECT_TRUE(Form->Ended());
    // Here the work folder goes at once, unlike after a finished update, where it waits for the
    // deferred deletions.
    EXPECT_FALSE(QFileInfo::exists(temp));
    // The copy stands for the running program file, so it is only registered until the program
    // ends.
    EXPECT_TRUE(VMDeferredDeletions().contains(Clone));
    VMRunDeferredDeletions();
    EXPECT_FALSE(QFileInfo::exists(Clone));
}

TEST_F(FormUpdaterTest, TheFirstInstanceOnlyStartsACopy)
{
    const QString program = Dir.File(u"prog/OrdavineAssist"_s);
    Write(program, "assistant image");
    TQeBootSetup setup = QeBootSetup();
    // A program file with known content, so that the copy made of it can be compared.
    setup.ProgramFile = program;
    QeSetBootSetup(setup);
    Form = std::make_unique<TFormUpdater>();
    Form->Prepare(Root, EntryURL(), 1, 2, 3, false);
    EXPECT_TRUE(Form->Ended());
    ASSERT_EQ(Launched.size(), 1);
    const QString copy = Launched[0].first;
    EXPECT_TRUE(copy.startsWith(VMLocalTempDir() + u"VMOVA_UPDATER_"_s));
    // "VMOVA_UPDATER_" has 14 characters, and 16 more complete the name.
    EXPECT_EQ(QFileInfo(copy).fileName().size(), 14 + 16);
    EXPECT_EQ(ReadFile(copy), "assistant image");
    EXPECT_TRUE(QFileInfo(copy).isExecutable());
    // The arguments carry the values given to Prepare over to the copy. Each is split at its first
    // colon when parsed, so the colons inside the server URL stay part of the value.
    EXPECT_EQ(Launched[0].second,
              (QStringList{u"/function:update"_s, u"/run"_s, u"/rootdir:"_s + Root, u"/serverurl:"_s + EntryURL(),
                           u"/releasebin:1"_s, u"/releasegoods:2"_s, u"/releaseexternal:3"_s}));

    Launched.clear();
    // With no program file to copy, the form reports the failure and starts nothing.
    setup.ProgramFile = Dir.File(u"prog/missing"_s);
    QeSetBootSetup(setup);
    Form = std::make_unique<TFormUpdater>();
    Form->Prepare(Root, EntryURL(), 1, 2, 3, false);
    EXPECT_EQ(Messages, QStringList{u"アップデートプログラムのコピーに失敗しました。"_s});
    EXPECT_TRUE(Launched.isEmpty());
}

TEST(VMIsZipFileTest, SignatureAndExtension)
{
    VMTestDir dir;
    // The explicit length keeps the zero byte after 0x14 and the four letters behind it; without
    // it the data would end at that zero.
    const QByteArray zip("PK\x03\x04\x14\x00rest", 10);
    struct TCase
    {
        const char* Name;
        QByteArray Data;
        bool Zip;
    };
    // Signature and name must both fit. The extension is compared without case and may carry a
    // part number such as .001, while .01 is refused. The data of b.zip has the right signature
    // but is only five bytes long, and c.zip begins with PK 05 06, the mark of the end record,
    // instead of an entry's header.
    const TCase cases[] = {{"a.zip", zip, true},   {"A.ZIP", zip, true},        {"a.zip.001", zip, true},
                           {"a.bin", zip, false},  {"a.zip.01", zip, false},    {"b.zip", "PK\x03\x04\x14", false},
                           {"c.zip", "PK\x05\x06\x00\x00", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(VMIsZipFile(dir.Write(QString::fromLatin1(c.Name), c.Data)), c.Zip);
    }
    EXPECT_FALSE(VMGetArchiveType(dir.File(u"none.zip"_s)));
}

}  // namespace
