// The Ordavine edition's start-up against the loopback order-server peer, its settings file
// and its station settings.

#include "QeOrdavine.h"

#include "QeTestGoods.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "QeTestGlobalState.h"
#include "VMErrorReport.h"
#include "VMExts.h"
#include "VMIniFile.h"
#include "VMLogCapture.h"
#include "VMLogger.h"
#include "VMShop.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMTestDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The tests write and read the enciphered files with the build's program key, which is the one the
// kernel has to use for them too.
QString Key()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

// Returns void because ASSERT_TRUE needs it. A failure ends only this helper, not the test that
// called it.
void WriteEnciphered(const QString& APath, const QByteArray& APlain)
{
    // Called before a kernel has laid out any folder, so the path may not exist yet.
    QDir().mkpath(QFileInfo(APath).path());
    QBuffer plain;
    // QBuffer takes new data only while it is closed, so setData comes before open.
    plain.setData(APlain);
    plain.open(QIODevice::ReadWrite);
    ASSERT_TRUE(VMEncryptStreamToFile(plain, APath, Key()));
}

// The INI text of an enciphered file.
QString ReadEnciphered(const QString& APath, const QString& ASection, const QString& AKey)
{
    // Both failure results are texts in angle brackets that no test uses as a real value, so a
    // comparison that fails shows whether the file or only the key was unreadable.
    QBuffer plain;
    if (!VMDecryptFile(APath, plain, Key())) return u"<undecipherable>"_s;
    // Decryption has written into the buffer, and the INI reader starts at the current position.
    plain.seek(0);
    TVMIniFile ini;
    ini.LoadFromStream(&plain);
    return ini.ReadString(ASection, AKey, u"<none>"_s);
}

// SetUp builds an installation that starts without a message once the peer answers with status 0.
// Each test then changes one part of it, sets the peer's answer and only afterwards runs
// InitializeEnvironment, because the first signal goes out within that call.
class QeOrdavineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TVMOrderPeerOptions options;
        // The peer of the fixture speaks plain HTTP. The HTTPS test starts a second peer with the
        // default options.
        options.Https = false;
        ASSERT_TRUE(Peer.Start(options)) << Peer.ErrorText().toStdString();
        App = Root.Path() + u"/app/"_s;
        Op = Root.Path() + u"/op/"_s;
        // This is the address of the connection test that runs before the first signal. The kernel
        // later replaces it with the order server's address.
        VMSetServerURL(Peer.Url(u"/"_s));
        VMSetProxySetting({});
        WriteDat(Peer.Url(u"/entry/main.php"_s), u"12"_s);
        // Release 5 of the goods, release 3 of the external programs and release 12 from
        // ordavine.dat are all different, so a signal that mixes them up is noticed.
        Root.Write(u"app/Goods/release.dat"_s, "[Info]\r\nRelease=5\r\n");
        // Version 4 is accepted as the current goods format. With version 3 the kernel reports
        // goods release 0 instead of 5.
        WriteEnciphered(App + u"Goods/PRA-001/goods.ini"_s, "[Goods]\r\nVersion=4\r\n");
        Root.Write(u"app/External/release.dat"_s, "[Info]\r\nRelease=3\r\n");
    }

    void WriteDat(const QString& AURL, const QString& ARelease)
    {
        QByteArray text = "[Server]\r\nURL=" + AURL.toUtf8() + "\r\n";
        // A null release leaves out the whole [Info] section, whereas 0 writes a section with an
        // unusable value. Both cases are needed by the test of unusable data.
        if (!ARelease.isNull()) text += "[Info]\r\nRelease=" + ARelease.toUtf8() + "\r\n";
        WriteEnciphered(DatPath(), text);
    }
    // The server data lie below App, while the settings normally lie below Op.
    QString DatPath() const { return App + u"Datas/$SYSTEM/ordavine.dat"_s; }

    // AEntry answers any entry address that APaths does not list. A redirect test can thus give
    // main.php its own answer and let the target fall back to AEntry.
    void SetEntry(const QJsonObject& AEntry, const QJsonObject& APaths = {})
    {
        QJsonObject scenario{{u"entry"_s, AEntry}};
        if (!APaths.isEmpty()) scenario.insert(u"entry_paths"_s, APaths);
        ASSERT_TRUE(Peer.SetScenario(scenario));
    }

    std::unique_ptr<TqeOrdavine> MakeKernel()
    {
        TqeServiceFactory services;
        // The kernel asks for its goods list through this factory, which is how a test gets to see
        // a list that the kernel owns.
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            // Taken before the list is returned, since ownership then passes to the caller.
            Goods = list.get();
            QeTestGoods::AddGoods(*list, u"PRA-001"_s, TcmGoodsSystemType::gstPrint);
            return list;
        };
        auto kernel = std::make_unique<TqeOrdavine>(std::move(services));
        kernel->SetApplicationRoot(App);
        kernel->SetOperationRoot(Op);
        kernel->SetCatalog(&Catalog);
        // Messages are collected instead of shown. Shown and Progress gather over several kernels,
        // so tests that start more than one clear them in between.
        kernel->SetOnShowMessage([this](const QString& AText) { Shown.append(AText); });
        kernel->SetOnProgressInfo([this](const QString& AText) { Progress.append(AText); });
        // Reads the flag at the time of the call, so Removable has to be set before
        // InitializeEnvironment but not before MakeKernel.
        kernel->SetIsRemovableDrive([this](const QString&) { return Removable; });
        return kernel;
    }

    // The first signals that reached the peer, as (path, relnp, relgd, relet).
    QList<QStringList> Signals() const
    {
        QList<QStringList> out;
        // Only mode 1 counts as a first signal. Other requests, such as the settings request with
        // mode 2, are left out so that the tests can compare the whole list.
        for (const TVMPeerRequest& request : Peer.Requests())
            if (request.FormValue(u"mode"_s) == u"1"_s)
                out.append({request.Path, request.FormValue(u"relnp"_s), request.FormValue(u"relgd"_s),
                            request.FormValue(u"relet"_s)});
        return out;
    }

    // Declared first and so destroyed last, after the peer and the catalog.
    TQeGlobalState Saved;
    VMTestDir Root;
    TVMOrderPeer Peer;
    QString App;
    QString Op;
    bool Removable = false;
    // The kernel holds its address. The kernels are local to the tests and are gone before this
    // member is.
    QeTestGoods::TCatalog Catalog;
    // Null until a kernel has called the factory, and valid only as long as that kernel lives.
    TcmGoodsList* Goods = nullptr;
    QStringList Shown;
    QStringList Progress;
};

// Compared letter for letter. The dots are three full stops, while the progress lines of the kiosk
// end in a single ellipsis character.
const QString cConnecting = u"サーバーに接続しています..."_s;
const QString cStarting = u"プログラムを起動しています..."_s;
const QString cSignalFailed = u"サーバーとの接続に失敗しました。"_s;
const QString cNoServerInfo = u"サーバー情報を読み込めませんでした。"_s;

TEST_F(QeOrdavineTest, StartsWithTheServerAndSendsTheReleaseNumbers)
{
    SetEntry({{u"status"_s, 0}, {u"max_upload"_s, 3000000}});
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join(u" | "_s).toStdString();
    // The second line appears only when the start-up got through. Other tests use its absence as
    // the sign of a start that stopped early.
    EXPECT_EQ(Progress, (QStringList{cConnecting, cStarting}));
    // One signal with 12 from ordavine.dat, 5 from the goods release file and 3 from the external
    // one.
    EXPECT_EQ(Signals(), (QList<QStringList>{{u"/entry/main.php"_s, u"12"_s, u"5"_s, u"3"_s}}));
    EXPECT_EQ(kernel->ServerURL(), Peer.Url(u"/entry/main.php"_s));
    // The root is the address up to and including its last slash.
    EXPECT_EQ(kernel->ServerURLRoot(), Peer.Url(u"/entry/"_s));
    EXPECT_EQ(kernel->ReleaseBin(), 12);
    EXPECT_EQ(kernel->ReleaseGoods(), 5);
    EXPECT_EQ(kernel->ReleaseExternal(), 3);
    EXPECT_EQ(kernel->MaxUploadSize(), 3000000);
    EXPECT_FALSE(kernel->RequestBootUpdater());
    EXPECT_EQ(VMServerURL(), kernel->ServerURL()) << "later connection tests aim at the order server";
}

TEST_F(QeOrdavineTest, WorkingFoldersAndFilesAreLaidOut)
{
    SetEntry({{u"status"_s, 0}});
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    const TqeDirs& dirs = kernel->Dirs();
    EXPECT_EQ(dirs.Datas, App + u"Datas/"_s);
    EXPECT_EQ(dirs.GoodsArchive, App + u"Goods/Archive/"_s);
    // Here the editions part: the working folders move to the operation root, while Datas and the
    // goods archive stay with the program.
    EXPECT_EQ(dirs.SysTemp, Op + u"Datas/$TEMP/"_s);
    EXPECT_EQ(dirs.SliceTemp, Op + u"Datas/$TEMP/$SLICE/"_s);
    EXPECT_EQ(dirs.Work, Op + u"Datas/$WORK/"_s);
    EXPECT_EQ(dirs.DLWork, Op + u"Datas/$DLWORK/"_s);
    EXPECT_EQ(dirs.History, Op + u"Datas/$HISTORY/"_s);
    EXPECT_EQ(dirs.Setting, Op + u"Datas/$SYSTEM/"_s);
    EXPECT_EQ(dirs.XPDFRoot, App + u"External/xpdf64/bin/"_s);
    const TqeFiles& files = kernel->Files();
    EXPECT_EQ(files.Ini, Op + u"Datas/$SYSTEM/Setting.ini"_s);
    EXPECT_EQ(files.Ini14, Op + u"$SYSTEM/Setting.ini"_s);
    EXPECT_EQ(files.OrdavineDat, DatPath());
    EXPECT_EQ(files.Log, Op + u"Datas/$SYSTEM/Log.txt"_s);
    EXPECT_EQ(files.Environment, Op + u"Datas/$SYSTEM/Environment.txt"_s);
    // The pattern takes a number and pads it to two digits, so 3 gives Log_03.txt.
    EXPECT_EQ(files.LogHistory, u"Log_%.2d.txt"_s);
    EXPECT_EQ(files.ShopDataHistory, u"Log_SD_%.2d.txt"_s);
    EXPECT_EQ(files.Updater, App + u"OrdavineAssist"_s);
    // These four are filled in by the kiosk edition only.
    for (const QString* empty : {&files.RemoteDat, &files.CrcList, &files.PriceTemplate, &files.PriceTemplateDefault})
        EXPECT_TRUE(empty->isEmpty());
    // The log moves into the settings folder while the kernel lives; the report carries
    // the settings files.
    EXPECT_EQ(VMLogFile(), files.Log);
    for (const QString& file : {files.Ini, files.IniFromController, files.IniForPrinter, files.IniState,
                                files.Environment})
        EXPECT_TRUE(VMReportFiles().contains(file)) << file.toStdString();
    // The log path is shared by the process. The kernel has to be destroyed before the comparison,
    // because its destructor puts the earlier path back.
    kernel.reset();
    EXPECT_EQ(VMLogFile(), Saved.LogFile);
}

TEST_F(QeOrdavineTest, OnARemovableDriveTheSettingsStayBesideTheProgram)
{
    // Has to be set before InitializeEnvironment, which asks about the drive while it chooses the
    // settings folder.
    Removable = true;
    SetEntry({{u"status"_s, 0}});
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_EQ(kernel->Dirs().Setting, App + u"Datas/$SYSTEM/"_s);
    EXPECT_EQ(kernel->Files().Ini, App + u"Datas/$SYSTEM/Setting.ini"_s);
    // The place of the older settings file does not follow the switch and stays below Op.
    EXPECT_EQ(kernel->Files().Ini14, Op + u"$SYSTEM/Setting.ini"_s);
}

TEST_F(QeOrdavineTest, ARedirectRewritesTheServerDataAndSignalsAgain)
{
    const QString moved = Peer.Url(u"/entry/moved.php"_s);
    // Status 2 marks a redirect, and its archives entry carries the new address. The 7 must be
    // dropped in favour of the 500 from moved.php, which is not listed by path and so gets the
    // general answer.
    SetEntry({{u"status"_s, 0}, {u"max_upload"_s, 500}},
             {{u"/entry/main.php"_s,
               QJsonObject{{u"status"_s, 2}, {u"max_upload"_s, 7}, {u"archives"_s, QJsonArray{moved}}}}});
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join(u" | "_s).toStdString();
    EXPECT_EQ(Signals(), (QList<QStringList>{{u"/entry/main.php"_s, u"12"_s, u"5"_s, u"3"_s},
                                             {u"/entry/moved.php"_s, u"12"_s, u"5"_s, u"3"_s}}));
    EXPECT_EQ(kernel->ServerURL(), moved);
    EXPECT_EQ(kernel->ServerURLRoot(), Peer.Url(u"/entry/"_s));
    // The new address is stored on disk as well, so the next start goes straight to it.
    EXPECT_EQ(ReadEnciphered(DatPath(), u"Server"_s, u"URL"_s), moved);
    EXPECT_EQ(ReadEnciphered(DatPath(), u"Info"_s, u"Release"_s), u"12"_s) << "the rest of the file stays";
    EXPECT_EQ(kernel->MaxUploadSize(), 500) << "the size comes from the address that answered last";
    EXPECT_FALSE(kernel->RequestBootUpdater());
    EXPECT_EQ(Progress.last(), cStarting);
}

TEST_F(QeOrdavineTest, RedirectFaultsEndInTheConnectionMessage)
{
    struct TCase
    {
        // Signals counts the first signals expected at the peer, the original one included. Dat
        // shows how far the stored address moved before the start-up gave up.
        const char* Name;
        QJsonArray Archives;  // of the redirect answer at main.php
        QJsonObject Paths;    // answers of further addresses
        int Signals;
        QString Dat;          // the address ordavine.dat holds afterwards
    };
    // main.php is the start address of every case, and the endless case also redirects to it.
    const QString self = Peer.Url(u"/entry/main.php"_s);
    // Every address of the chain moves on to the next one.
    QJsonObject chain;
    // The chain has to be longer than MaxRedirects, or it would end before the limit is reached.
    // With a limit of 5 the peer sees main.php and 1.php to 5.php, six signals. The answer of
    // 5.php names 6.php, which is neither called nor stored.
    for (int i = 1; i < 10; ++i)
        chain[u"/entry/%1.php"_s.arg(i)] =
            QJsonObject{{u"status"_s, 2}, {u"archives"_s, QJsonArray{Peer.Url(u"/entry/%1.php"_s.arg(i + 1))}}};
    const TCase cases[] = {
        {"no address", {}, {}, 1, self},
        {"not http", QJsonArray{u"file:///etc/passwd"_s}, {}, 1, self},
        {"ftp", QJsonArray{u"ftp://127.0.0.1/x"_s}, {}, 1, self},
        // A server that keeps redirecting to itself: the first signal and 5 redirects.
        {"endless", QJsonArray{self}, {}, 1 + TqeOrdavine::MaxRedirects, self},
        // New addresses without end: five are followed and stored, the sixth is not.
        {"chain", QJsonArray{Peer.Url(u"/entry/1.php"_s)}, chain, 1 + TqeOrdavine::MaxRedirects,
         Peer.Url(u"/entry/%1.php"_s.arg(TqeOrdavine::MaxRedirects))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Signals reads the peer's whole log, so the requests of the case before have to go first.
        ASSERT_TRUE(Peer.ClearLog());
        Shown.clear();
        // Written afresh for each case, because a followed redirect leaves a different address in
        // the file.
        WriteDat(self, u"12"_s);
        SetEntry({{u"status"_s, 2}, {u"archives"_s, c.Archives}}, c.Paths);
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        EXPECT_EQ(Shown, QStringList{cSignalFailed});
        // For an unusable target this is 1: the address is rejected before a request is made.
        EXPECT_EQ(Signals().size(), c.Signals);
        EXPECT_EQ(ReadEnciphered(DatPath(), u"Server"_s, u"URL"_s), c.Dat);
        EXPECT_FALSE(Progress.contains(cStarting));
        EXPECT_FALSE(kernel->RequestBootUpdater());
    }
}

TEST_F(QeOrdavineTest, ARedirectNeverLeavesHttps)
{
    // This peer serves https and http side by side, so the http targets really exist and could be
    // reached.
    TVMOrderPeer secure;
    ASSERT_TRUE(secure.Start()) << secure.ErrorText().toStdString();
    TVMNetSettings settings = VMNetSettings();
    // Without the peer's own CA the TLS connection would already fail at the certificate, and no
    // redirect would be seen.
    settings.CAFile = TVMOrderPeer::CaFile();
    struct TRestore
    {
        // VMSetNetSettings hands back the settings it replaces. The destructor restores them even
        // when an ASSERT leaves the test early.
        TVMNetSettings Saved;
        ~TRestore() { VMSetNetSettings(Saved); }
    } restore{VMSetNetSettings(settings)};
    struct TCase
    {
        const char* Name;
        QString Target;  // the address the redirect names
        bool Followed;
    };
    const QString start = secure.HttpsUrl(u"/entry/main.php"_s);
    // The second case writes the scheme in capitals, so the check must not depend on letter case.
    // The third shows that a redirect within https is still followed.
    const TCase cases[] = {
        {"https to http", secure.Url(u"/entry/moved.php"_s), false},
        {"https to http in capitals", u"HTTP://127.0.0.1:%1/entry/moved.php"_s.arg(secure.HttpPort()), false},
        {"https to https", secure.HttpsUrl(u"/entry/moved.php"_s), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(secure.ClearLog());
        Shown.clear();
        Progress.clear();
        WriteDat(start, u"12"_s);
        // Addresses other than main.php answer with status 0. Following the http target would
        // therefore succeed, and only the rule about the scheme can stop it.
        ASSERT_TRUE(secure.SetScenario(
            {{u"entry"_s, QJsonObject{{u"status"_s, 0}}},
             {u"entry_paths"_s,
              QJsonObject{{u"/entry/main.php"_s, QJsonObject{{u"status"_s, 2}, {u"archives"_s, QJsonArray{c.Target}}}}}}}));
        // Created before the kernel, so that it catches what the start-up writes.
        VMLogCapture log;
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        QStringList reached;
        // The server's scheme is put before the path, because both moved.php addresses have the
        // same path.
        for (const TVMPeerRequest& request : secure.Requests())
            if (request.FormValue(u"mode"_s) == u"1"_s) reached << request.Server + u' ' + request.Path;
        if (c.Followed) {
            EXPECT_TRUE(Shown.isEmpty()) << Shown.join(u" | "_s).toStdString();
            EXPECT_EQ(reached, (QStringList{u"https /entry/main.php"_s, u"https /entry/moved.php"_s}));
            EXPECT_EQ(kernel->ServerURL(), c.Target);
            EXPECT_EQ(ReadEnciphered(DatPath(), u"Server"_s, u"URL"_s), c.Target);
        } else {
            EXPECT_EQ(Shown, QStringList{cSignalFailed});
            EXPECT_EQ(reached, QStringList{u"https /entry/main.php"_s});
            // A refused redirect leaves no trace of its target: the kernel, the address shared by
            // the process and the stored file all keep the original one.
            EXPECT_EQ(kernel->ServerURL(), start);
            EXPECT_EQ(VMServerURL(), start);
            EXPECT_EQ(ReadEnciphered(DatPath(), u"Server"_s, u"URL"_s), start);
            EXPECT_TRUE(log.Lines().contains(u"TqeOrdavine.FirstSignal|サーバー移転先エラー(httpsから外れる移転は行いません):"_s +
                                             c.Target))
                << log.Lines().join(u"\n"_s).toStdString();
        }
    }
}

TEST_F(QeOrdavineTest, ServerStoppedOrBadUploadSizeShowsItsMessageAndGoesOn)
{
    struct TCase
    {
        QJsonObject Entry;
        QString Message;
    };
    // Status 0 alone is not enough for a start: an upload size of 0 has a message of its own and
    // stops in the same place as a stopped server.
    const TCase cases[] = {
        {{{u"status"_s, 1}}, u"現在サーバーが停止中です、しばらく経ってからもう一度おためしください。"_s},
        {{{u"status"_s, 0}, {u"max_upload"_s, 0}}, u"サーバーにアップロード可能なサイズが不正です。"_s},
    };
    for (const TCase& c : cases) {
        Shown.clear();
        Progress.clear();
        SetEntry(c.Entry);
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        EXPECT_EQ(Shown, QStringList{c.Message});
        // The connecting line without the starting line shows that the start-up ended after the
        // signal.
        EXPECT_EQ(Progress, QStringList{cConnecting});
        EXPECT_FALSE(kernel->RequestBootUpdater());
    }
}

TEST_F(QeOrdavineTest, UpdatesWithTheAssistantPresentRequestTheHandOver)
{
    // With status 0 the archives entry lists update files, whereas with status 2 it holds the new
    // server address.
    SetEntry({{u"status"_s, 0}, {u"archives"_s, QJsonArray{u"bin_13.zip"_s, u"goods_6.zip"_s}}});
    const QString found = u"サーバーに新しいデータが見つかりました、アップデートプログラムを起動します。"_s;
    {
        // The first kernel runs without the assistant. The update is announced, but no hand-over
        // is requested and a second message asks for a new installation.
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        EXPECT_FALSE(kernel->RequestBootUpdater());
        EXPECT_EQ(Shown, (QStringList{found, u"アップデートプログラムが見つかりませんでした、オルダヴィンを再インストールしてください。"_s}));
    }
    Shown.clear();
    Progress.clear();
    // This is the path the kernel keeps in Files().Updater. In this test the file is only looked
    // for; nothing runs it.
    Root.Write(u"app/OrdavineAssist"_s, "#!/bin/sh\n");
    VMLogCapture log;
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_TRUE(kernel->RequestBootUpdater());
    EXPECT_EQ(Shown, QStringList{found});
    EXPECT_EQ(Progress, QStringList{cConnecting}) << "no start-up line when handing over";
    // The log line gives the number of updates and then their names, joined by a spaced colon.
    EXPECT_TRUE(log.Messages().contains(u"Find Updaters(2):bin_13.zip : goods_6.zip"_s));
}

TEST_F(QeOrdavineTest, UnusableServerDataStopsBeforeTheSignal)
{
    struct TCase
    {
        const char* Name;
        QString URL;
        QString Release;  // null: no [Info] section
        bool Missing;
    };
    // A URL of two spaces counts as empty, and release 0 counts the same as a missing release.
    const TCase cases[] = {
        {"empty URL", u""_s, u"12"_s, false},
        {"blank URL", u"  "_s, u"12"_s, false},
        {"release 0", Peer.Url(u"/entry/main.php"_s), u"0"_s, false},
        {"no release", Peer.Url(u"/entry/main.php"_s), QString(), false},
        {"no file", QString(), QString(), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Shown.clear();
        // Clears the requests of earlier cases, so that the empty signal list below speaks for
        // this case alone.
        ASSERT_TRUE(Peer.ClearLog());
        VMSetServerURL(Peer.Url(u"/"_s));  // a bad file took the address with it
        if (c.Missing)
            QFile::remove(DatPath());
        else
            WriteDat(c.URL, c.Release);
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        EXPECT_EQ(Shown, QStringList{cNoServerInfo});
        // Nothing may be sent while the address or the release is unknown.
        EXPECT_TRUE(Signals().isEmpty());
    }
    // A file that does not decipher counts the same.
    Shown.clear();
    VMSetServerURL(Peer.Url(u"/"_s));
    // The file is written in plain text, so deciphering fails although its contents would look
    // like server data.
    Root.Write(u"app/Datas/$SYSTEM/ordavine.dat"_s, "[Server]\r\nURL=http://x/\r\n");
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_EQ(Shown, QStringList{cNoServerInfo});
}

TEST_F(QeOrdavineTest, NoConnectionShowsItsMessage)
{
    // Stopped before the kernel starts, so already the connection test fails.
    Peer.Stop();
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_EQ(Shown, QStringList{u"インターネットに接続してください。"_s});
    // ordavine.dat holds a usable address, but it is not taken over when there is no connection.
    EXPECT_TRUE(kernel->ServerURL().isEmpty());
}

TEST_F(QeOrdavineTest, GoodsOfAnOlderFormatAreAskedForAgain)
{
    SetEntry({{u"status"_s, 0}});
    // Replaces the version 4 file from SetUp. The goods release file still says 5, yet the signal
    // carries 0, which makes the server see the goods as outdated.
    WriteEnciphered(App + u"Goods/PRA-001/goods.ini"_s, "[Goods]\r\nVersion=3\r\n");
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_EQ(Signals(), (QList<QStringList>{{u"/entry/main.php"_s, u"12"_s, u"0"_s, u"3"_s}}));
}

TEST_F(QeOrdavineTest, StationSettingsComeFromTheServer)
{
    SetEntry({{u"status"_s, 0}});
    // The peer serves this file as its answer to the settings request. It is enciphered with the
    // program key, like the files on the kernel's side.
    WriteEnciphered(Peer.Root() + u"/script/setting.dat"_s,
                    "[Kiosk]\r\nType=ktNormal\r\nID=3\r\nDeleteDay=12\r\n"
                    "[Kiosk_FTP]\r\nNetInterval=25\r\n"
                    "[Ext]\r\nJPEG=0\r\nRAW=0\r\n"
                    "[SelfDatePrint]\r\nFont=IPAGothic\r\nSize=24\r\nMarginX=11\r\n"
                    "[Misc]\r\nQualityBadgeDPI=200\r\n");
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    // The test makes no LoadProfile call of its own: the station settings have to arrive through
    // the normal start-up calls, in this order.
    kernel->Initialize(false);
    ASSERT_NE(kernel->KD(), nullptr);
    EXPECT_EQ(kernel->KD()->ID(), 3);
    // Comes from NetInterval in [Kiosk_FTP], not from the [Kiosk] section.
    EXPECT_EQ(VMNetAccessInterval(), 25);
    EXPECT_EQ(kernel->SDM()->DeleteDay(), 12);
    EXPECT_EQ(VMLaboAlias(), u"03"_s);
    TVMExts* exts = &Catalog.Exts();
    EXPECT_FALSE(exts->IsEnabled(u".jpg"_s));
    // HEIC goes off although the data has no key for it; only JPEG and RAW are set to 0. PNG and
    // TIFF have no key here either and stay on.
    EXPECT_FALSE(exts->IsEnabled(u".heic"_s));
    EXPECT_FALSE(exts->IsEnabled(u".dng"_s));
    EXPECT_TRUE(exts->IsEnabled(u".png"_s));
    EXPECT_TRUE(exts->IsEnabled(u".tif"_s));
    // The list belongs to the kernel, which is still alive here. MarginX=11 arrives in the X
    // field.
    const TieDrawTextInfo& info = Goods->SelfDatePrintInfo;
    EXPECT_EQ(info.Font, u"IPAGothic"_s);
    EXPECT_EQ(info.Size, 24);
    EXPECT_EQ(info.X, 11);
    EXPECT_EQ(kernel->ListItemSetting().QualityBadgeDPI, 200u);
    EXPECT_EQ(kernel->Recognize().Mode, TqeRecognizeMode::rmFolder);
    bool asked = false;
    // Looks for a mode 2 request at the entry address, to show that the settings were fetched from
    // the server and not found locally.
    for (const TVMPeerRequest& request : Peer.Requests())
        asked |= request.Path == u"/entry/main.php"_s && request.FormValue(u"mode"_s) == u"2"_s;
    EXPECT_TRUE(asked);
}

TEST_F(QeOrdavineTest, NoStationSettingsLeaveTheProfileUnloaded)
{
    SetEntry({{u"status"_s, 0}});
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    kernel->InitializeMustClass();
    // The server refuses the settings request ("0<TAB>404<TAB>No Data"): logged as a refusal,
    // never taken for cipher text.
    VMLogCapture log;
    // The capture starts after the start-up, so the log lines checked below come from this call
    // alone.
    EXPECT_FALSE(kernel->LoadProfile());
    const QStringList lines = log.Lines();
    // Log lines have the form section|text. This one has no section, hence the bar at its start.
    EXPECT_TRUE(lines.contains(u"|OVGetSetting:No Data"_s)) << lines.join(u"\n"_s).toStdString();
    for (const QString& line : lines) EXPECT_FALSE(line.contains(u"cipher"_s)) << line.toStdString();
}

// --- Setting.ini

TEST_F(QeOrdavineTest, CustomerDataSurviveARunInKeyOrderWithoutTheComment)
{
    // The settings file is read and saved even when the start-up stops at the connection test.
    Peer.Stop();  // no server needed
    TUserInformation user;
    user.Name = u"山田 太郎"_s;
    user.Furigana = u"ヤマダ タロウ"_s;
    user.Telephone = u"03-1234-5678"_s;
    user.Mobile = u"090"_s;
    user.Zip = u"100-0001"_s;
    user.Prefecture = u"東京都"_s;
    user.Address1 = u"千代田区"_s;
    user.Address2 = u"1-1"_s;
    user.Mail = u"t@example.jp"_s;
    // Given a value so that its absence after the second start means something.
    user.Comment = u"急ぎ"_s;
    // Each field of this group gets a different value, so two swapped keys would show up.
    user.NameS = u"S1"_s;
    user.FuriganaS = u"S2"_s;
    user.TelephoneS = u"S3"_s;
    user.MobileS = u"S4"_s;
    user.ZipS = u"S5"_s;
    user.PrefectureS = u"S6"_s;
    user.Address1S = u"S7"_s;
    user.Address2S = u"S8"_s;
    // These three differ from the defaults 0 and true where the defaults test checks them, so a
    // key that was not saved cannot pass unnoticed.
    user.Payment = 2;
    user.Shipment = 1;
    user.UsePaymentPerson = false;
    QString ini;
    {
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        // Changed only after InitializeEnvironment, which reads the file and would overwrite the
        // values.
        kernel->Recognize().LatestUserOpenedDir = u"/media/card"_s;
        kernel->SetUserInformation(user);
        // Copied out because the kernel no longer exists when the file is opened.
        ini = kernel->Files().Ini;
    }  // saved when the kernel goes
    TVMIniFile file(ini);
    QStringList keys;
    QStringList lines;
    file.GetStrings(&lines);
    // Lines without an equals sign, such as section headings, are skipped; of the others the part
    // before the first one is the key.
    for (const QString& line : lines)
        if (line.contains(u'=')) keys.append(line.section(u'=', 0, 0));
    // The list is exact, so a key added to the settings or moved within them has to be changed
    // here too. It contains no key for the comment and none for the proxy.
    EXPECT_EQ(keys, (QStringList{u"PrevFolder"_s, u"UserName"_s, u"UserFurigana"_s, u"UserZip"_s,
                                 u"UserPrefecture"_s, u"UserAddress1"_s, u"UserAddress2"_s, u"UserTelephone"_s,
                                 u"UserMobile"_s, u"UserMail"_s, u"UserNameS"_s, u"UserFuriganaS"_s, u"UserZipS"_s,
                                 u"UserPrefectureS"_s, u"UserAddress1S"_s, u"UserAddress2S"_s,
                                 u"UserTelephoneS"_s, u"UserMobileS"_s, u"PaymentIndex"_s, u"ShipmentIndex"_s,
                                 u"UsePaymentPerson"_s}));

    // A second kernel reads the file back, which checks the reading against the writing.
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    const TUserInformation& read = kernel->UserInformation();
    EXPECT_EQ(read.Name, user.Name);
    EXPECT_EQ(read.Furigana, user.Furigana);
    EXPECT_EQ(read.Telephone, user.Telephone);
    EXPECT_EQ(read.Mobile, user.Mobile);
    EXPECT_EQ(read.Zip, user.Zip);
    EXPECT_EQ(read.Prefecture, user.Prefecture);
    EXPECT_EQ(read.Address1, user.Address1);
    EXPECT_EQ(read.Address2, user.Address2);
    EXPECT_EQ(read.Mail, user.Mail);
    EXPECT_EQ(read.Comment, QString());
    EXPECT_EQ((QStringList{read.NameS, read.FuriganaS, read.TelephoneS, read.MobileS, read.ZipS, read.PrefectureS,
                           read.Address1S, read.Address2S}),
              (QStringList{u"S1"_s, u"S2"_s, u"S3"_s, u"S4"_s, u"S5"_s, u"S6"_s, u"S7"_s, u"S8"_s}));
    EXPECT_EQ(read.Payment, 2);
    EXPECT_EQ(read.Shipment, 1);
    EXPECT_FALSE(read.UsePaymentPerson);
    EXPECT_EQ(kernel->Recognize().LatestUserOpenedDir, u"/media/card"_s);
    // The Ordavine edition has two default folder names; the kiosk starts with four.
    EXPECT_EQ(kernel->Recognize().IncludeFolderNames4PDev, (QStringList{u"DCIM"_s, u"Pictures"_s}));
}

TEST_F(QeOrdavineTest, DefaultsOfAnEmptySettingsFile)
{
    Peer.Stop();
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    // A missing key reads as true, so only a stored false turns this off.
    EXPECT_TRUE(kernel->UserInformation().UsePaymentPerson);
    EXPECT_EQ(kernel->UserInformation().Payment, 0);
    EXPECT_EQ(kernel->UserInformation().Name, QString());
}

TEST_F(QeOrdavineTest, ProxyKeysOverrideOnlyWhenEnabled)
{
    Peer.Stop();
    const TVMProxySetting system{true, u"sys.proxy"_s, 3128, QString(), QString()};
    const QString ini = Op + u"Datas/$SYSTEM/Setting.ini"_s;
    // Stands for what the process already uses before the kernel reads its file.
    VMSetProxySetting(system);
    Root.Write(u"op/Datas/$SYSTEM/Setting.ini"_s,
               "[Ordavine]\r\nProxyEnabled=FALSE\r\nProxyHostName=file.proxy\r\nProxyPort=81\r\n");
    {
        auto kernel = MakeKernel();
        kernel->InitializeEnvironment();
        // The host and port in the file are ignored as a whole while ProxyEnabled is FALSE.
        EXPECT_EQ(VMProxySetting(), system) << "disabled in the file leaves the system's proxy";
    }
    // Cleared so that the values checked next can come only from the file.
    VMSetProxySetting({});
    // The first kernel saved its settings when it went, so the file is written anew, this time
    // with ProxyEnabled=1.
    Root.Write(u"op/Datas/$SYSTEM/Setting.ini"_s,
               "[Ordavine]\r\nProxyEnabled=1\r\nProxyHostName=file.proxy\r\nProxyPort=81\r\n"
               "ProxyUserName=u\r\nProxyPassword=p\r\n");
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    EXPECT_EQ(VMProxySetting(), (TVMProxySetting{true, u"file.proxy"_s, 81, u"u"_s, u"p"_s}));
    // The proxy keys are read, never written.
    kernel->SaveSetting();
    // Read from disk after saving: the keys are still there because saving leaves alone those it
    // does not write itself.
    TVMIniFile file(ini);
    EXPECT_EQ(file.ReadString(u"Ordavine"_s, u"ProxyPassword"_s, QString()), u"p"_s);
    EXPECT_EQ(file.ReadString(u"Ordavine"_s, u"ProxyHostName"_s, QString()), u"file.proxy"_s);
}

TEST_F(QeOrdavineTest, TheOldSettingsFileMovesOnce)
{
    Peer.Stop();
    // Written at the older place only. Nothing exists yet at the new one.
    Root.Write(u"op/$SYSTEM/Setting.ini"_s, "[Ordavine]\r\nUserName=old\r\n");
    auto kernel = MakeKernel();
    kernel->InitializeEnvironment();
    // The value is available in the very start that moves the file, so the move comes before the
    // reading.
    EXPECT_EQ(kernel->UserInformation().Name, u"old"_s);
    // With the old file gone, a later start cannot put it over newer settings.
    EXPECT_FALSE(QFileInfo::exists(Op + u"$SYSTEM/Setting.ini"_s));
    EXPECT_TRUE(QFileInfo::exists(kernel->Files().Ini));
}

}  // namespace
