/*
 * Runs the registry's downloads of share data and goods archives, its share size query and its
 * mail sending against a scripted HTTP peer. The share tests build a real split archive, publish
 * its volumes and let the script name their addresses. The registry then has to ask for the list,
 * learn the sizes, fetch the volumes and unpack them. What arrived is checked on disk, in the
 * progress reports, in the log and in the requests the peer recorded. Output flags are set to the
 * opposite of the expected value before most calls, so a flag that was not written fails the test.
 */
#include "VMKioskManager.h"

#include "VMBuildConstants.h"
#include "VMKioskScriptFixture.h"
#include "VMTestUtil.h"
#include "VMZip.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace {

// The export folder lies inside the work folder: volumes go to the outer one and unpacked files to
// the inner one.
class KioskDownloadTest : public KioskScriptFixture
{
protected:
    void SetUp() override
    {
        KioskScriptFixture::SetUp();
        // The closing slash is needed because the tests append file names directly to both paths.
        FWorkDir = FDir.Path() + u"/SHARE/"_s;
        FExportDir = FWorkDir + u"DATA/"_s;
    }

    // A split archive with the program key, its volumes served under downloads/<APrefix>;
    // returns their addresses in order.
    QStringList ServeShareArchive(const QString& APrefix, const QList<QPair<QString, QByteArray>>& AEntries)
    {
        const QString zipPath = FDir.Path() + u"/made/share.zip"_s;
        QDir().mkpath(FDir.Path() + u"/made"_s);
        TVMZip zip;
        // The data is stored without compression, so its size decides how many volumes arise.
        // 150000 bytes in volumes of 65536 need at least three; a few bytes give a single file.
        EXPECT_TRUE(zip.NewZip(zipPath, QString::fromUtf8(VMBuild::ProgramKey), 65536, TzpCompressionLevel::clStore));
        for (const auto& [name, data] : AEntries) {
            // The buffer dies at the end of the pass, before SaveZip runs, so the archive must
            // have taken the bytes when AddStream returns. The data has to be set before the
            // buffer is opened.
            QBuffer buffer;
            buffer.setData(data);
            buffer.open(QIODevice::ReadOnly);
            EXPECT_TRUE(zip.AddStream(&buffer, name, QString()));
        }
        EXPECT_TRUE(zip.SaveZip());
        zip.CloseZip();
        QStringList urls;
        // An archive that was not split reports no saved volumes; the archive file itself is then
        // the one to serve.
        const QStringList volumes = zip.SavedFiles().isEmpty() ? QStringList{zipPath} : zip.SavedFiles();
        for (const QString& volume : volumes)
            urls.append(FPeer.AddDownload(APrefix + QFileInfo(volume).fileName(), VMReadFile(volume)));
        return urls;
    }

    // Answer for mode 13: a first line of 1 for success, then one line with the addresses
    // separated by TABs. Their order is the order of the volumes.
    bool AnswerShareList(const QStringList& AURLs)
    {
        return SetScript({{u"answers"_s, QJsonObject{{u"13"_s, u"1\n"_s + AURLs.join(u'\t') + u'\n'}}}});
    }

    QString FWorkDir;
    QString FExportDir;
};

TEST_F(KioskDownloadTest, ShareKeyTravelsOnlyAsTheDigestOfTheCleanedKey)
{
    // The blanks around the first address and the doubled TAB must not produce padded or empty
    // addresses.
    ASSERT_TRUE(SetScript({{u"answers"_s, QJsonObject{{u"13"_s, u"1\n http://a/x.001 \t\thttp://a/x.002\n"_s}}}}));
    bool netError = true;
    ASSERT_TRUE(FManager.GetShareFileList(FStation, u"ab\r\nc&d"_s, netError));
    EXPECT_FALSE(netError);
    EXPECT_EQ(FStation->ShareFileURLs(), (QStringList{u"http://a/x.001"_s, u"http://a/x.002"_s}));
    const QList<TVMPeerRequest> requests = ScriptRequests();
    ASSERT_EQ(requests.size(), 1);
    // The key ab, CR LF, c&d is cleaned before hashing: the line break is dropped and & becomes
    // its mark, giving abc{%AMP%}d. The script receives the MD5 of that text.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash("abc{%AMP%}d", QCryptographicHash::Md5).toHex());
    EXPECT_EQ(requests[0].Form, (TVMPeerPairs{{u"mode"_s, u"13"_s}, {u"pw"_s, u"script-pw"_s}, {u"sharekey"_s, digest}}));
    EXPECT_FALSE(requests[0].BodyBytes().contains("ab"));

    // A list line of blanks and TABs finds nothing and leaves no addresses.
    FStation->SetShareFileURLs({});
    ASSERT_TRUE(SetScript({{u"answers"_s, QJsonObject{{u"13"_s, u"1\n \t \t\n"_s}}}}));
    EXPECT_FALSE(FManager.GetShareFileList(FStation, u"key"_s, netError));
    EXPECT_TRUE(FStation->ShareFileURLs().isEmpty());
}

TEST_F(KioskDownloadTest, ShareDataIsFetchedAndUnpackedWithTheProgramKey)
{
    // Data that looks random makes a wrong order of volumes or a lost piece show up in the
    // comparison of the unpacked photo.
    const QByteArray photo = VMRandomBytes(150000, 7);
    const QStringList urls =
        ServeShareArchive(u"s/"_s, {{u"photo.jpg"_s, photo}, {u"B\\sharedata.ini"_s, "[Share]\r\n"}});
    ASSERT_GE(urls.size(), 3);
    ASSERT_TRUE(AnswerShareList(urls));
    QDir().mkpath(FExportDir);
    // A file from an earlier run is placed in the export folder; it must be gone after the call,
    // so old and new share data do not mix.
    QFile stale(FExportDir + u"stale.txt"_s);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    bool notFound = true;
    ASSERT_TRUE(FManager.DownloadShareData(FStation, u"share-key"_s, FWorkDir, FExportDir, notFound));
    EXPECT_FALSE(notFound);
    EXPECT_EQ(VMReadFile(FExportDir + u"photo.jpg"_s), photo);
    // The entry was packed with a backslash in its name and has to come out as a file in the
    // subfolder B.
    EXPECT_EQ(VMReadFile(FExportDir + u"B/sharedata.ini"_s), QByteArray("[Share]\r\n"));
    EXPECT_FALSE(QFileInfo::exists(FExportDir + u"stale.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(FWorkDir + QFileInfo(urls[0]).fileName()));

    qint64 total = 0;
    // The expected total is taken from the volumes as served, not from the photo, because progress
    // counts downloaded archive bytes.
    for (const QString& url : urls) total += QFileInfo(FPeer.DownloadsDir() + u"/s/"_s + QFileInfo(url).fileName()).size();
    ASSERT_FALSE(FReports.isEmpty());
    for (const TKioskReport& report : FReports) {
        EXPECT_EQ(report.Mode, TcmKioskWorkMode::wmDownload);
        // The maximum is right from the first report on, so the sizes must be known before the
        // first byte is counted.
        EXPECT_EQ(report.Max, total);
        EXPECT_LE(report.Now, total);
    }
    EXPECT_EQ(FReports.last().Now, total);
    EXPECT_FALSE(LinesStartingWith(u"DownloadShareData:KD:99"_s).isEmpty());
    EXPECT_EQ(LinesStartingWith(u"DownloadShareData:"_s).last(), u"DownloadShareData:TRUE"_s);
    // The share key is the customer's secret, so it must not appear in any log line, while the
    // station's number does.
    for (const QString& line : FLog.Messages()) EXPECT_FALSE(line.contains(u"share-key"_s)) << line.toStdString();
}

// A refusal by the script and a failing server look the same to the caller: the result is false
// and notFound is true. The flag is set back to false between the calls so the second one has to
// set it again.
TEST_F(KioskDownloadTest, UnknownKeyOrUnreachableServerIsNotFound)
{
    ASSERT_TRUE(SetScript({{u"answers"_s, QJsonObject{{u"13"_s, u"0\t4\tno such key\n"_s}}}}));
    bool notFound = false;
    EXPECT_FALSE(FManager.DownloadShareData(FStation, u"k"_s, FWorkDir, FExportDir, notFound));
    EXPECT_TRUE(notFound);

    ASSERT_TRUE(FPeer.SetFault(ScriptPath(), TVMPeerFault{.Status = 500}));
    notFound = false;
    EXPECT_FALSE(FManager.DownloadShareData(FStation, u"k"_s, FWorkDir, FExportDir, notFound));
    EXPECT_TRUE(notFound);
    EXPECT_EQ(LinesStartingWith(u"DownloadShareData:"_s).last(), u"DownloadShareData:FALSE"_s);
}

// The share itself was found, so notFound is false although the call fails. The harmless first
// entry is not left in the export folder either: one bad name refuses the whole archive.
TEST_F(KioskDownloadTest, ArchiveEntryLeavingTheExportFolderIsRefused)
{
    const QStringList urls = ServeShareArchive(u"evil/"_s, {{u"ok.txt"_s, "fine"}, {u"..\\escaped.txt"_s, "bad"}});
    ASSERT_TRUE(AnswerShareList(urls));
    bool notFound = true;
    EXPECT_FALSE(FManager.DownloadShareData(FStation, u"k"_s, FWorkDir, FExportDir, notFound));
    EXPECT_FALSE(notFound);
    EXPECT_FALSE(QFileInfo::exists(FWorkDir + u"escaped.txt"_s));
    EXPECT_FALSE(QFileInfo::exists(FExportDir + u"ok.txt"_s));
}

TEST_F(KioskDownloadTest, LocalNamesAreReducedToAPlainFileName)
{
    // The address's last part carries "..\" pieces: only the plain name is used locally.
    const QStringList volumes = ServeShareArchive(u"tmp/"_s, {{u"a.txt"_s, "a"}});
    ASSERT_EQ(volumes.size(), 1);
    const QString name = QFileInfo(volumes[0]).fileName();
    // The same volume is published a second time under a name with backslashes, so the download
    // succeeds and only the choice of the local name is tested. In the address the backslash is
    // written as %5C.
    FPeer.AddDownload(u"..\\..\\"_s + name, VMReadFile(FPeer.DownloadsDir() + u"/tmp/"_s + name));
    const QString url = FPeer.Url(u"/downloads/..%5C..%5C"_s + name);
    ASSERT_TRUE(AnswerShareList({url}));
    bool notFound = true;
    ASSERT_TRUE(FManager.DownloadShareData(FStation, u"k"_s, FWorkDir, FExportDir, notFound));
    // Comparing the whole listing also rules out a second file under another name. The export
    // folder is not in it, since only files are listed.
    EXPECT_EQ(QDir(FWorkDir).entryList(QDir::Files), QStringList{name});
    EXPECT_EQ(VMReadFile(FExportDir + u"a.txt"_s), QByteArray("a"));
}

TEST_F(KioskDownloadTest, RepeatedShareFileNameIsFetchedOnceWhenTheSizeMatches)
{
    const QStringList volumes = ServeShareArchive(u"one/"_s, {{u"a.txt"_s, "a"}});
    ASSERT_EQ(volumes.size(), 1);
    const QString name = QFileInfo(volumes[0]).fileName();
    // Two addresses in different server folders end in the same file name, so they share one local
    // target. After the first download that target already has the size of the second, and
    // fetching it again would gain nothing.
    const QString twin = FPeer.AddDownload(u"two/"_s + name, VMReadFile(FPeer.DownloadsDir() + u"/one/"_s + name));
    ASSERT_TRUE(AnswerShareList({volumes[0], twin}));
    bool notFound = true;
    ASSERT_TRUE(FManager.DownloadShareData(FStation, u"k"_s, FWorkDir, FExportDir, notFound));
    int gets = 0;
    for (const TVMPeerRequest& request : FPeer.Requests())
        if (request.Method == u"GET"_s && request.Path.startsWith(u"/downloads/"_s)) ++gets;
    EXPECT_EQ(gets, 1);
}

// A local archive is kept when its size equals the server's, unless its path is in the list of
// damaged ones. A has the right size but is listed, B is absent and C has the right size, so A and
// B are fetched.
TEST_F(KioskDownloadTest, GoodsArchiveOfTheServersSizeIsKeptUnlessListedAsDamaged)
{
    const QByteArray good = VMRandomBytes(5000, 3);
    const QByteArray kept = VMRandomBytes(700, 4);
    const QString urlA = FPeer.AddDownload(u"updater/goods_a.zip"_s, good);
    const QString urlB = FPeer.AddDownload(u"updater/goods_b.zip"_s, "bbb");
    const QString urlC = FPeer.AddDownload(u"updater/goods_c.zip"_s, kept);
    const QString localA = FDir.Path() + u"/Goods/a/goods_a.zip"_s;
    const QString localB = FDir.Path() + u"/Goods/b/goods_b.zip"_s;
    const QString localC = FDir.Path() + u"/Goods/c/goods_c.zip"_s;
    // A damaged archive of the server's size lies at A's path, a sound one at C's.
    const auto place = [](const QString& APath, const QByteArray& AData) {
        QDir().mkpath(QFileInfo(APath).absolutePath());
        QFile file(APath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AData);
    };
    place(localA, QByteArray(good.size(), 'x'));
    place(localC, QByteArray(kept.size(), 'k'));

    ASSERT_TRUE(FManager.DownloadGoodsData(FStation, {{urlA, localA}, {urlB, localB}, {urlC, localC}}, {localA}));
    EXPECT_EQ(VMReadFile(localA), good);
    EXPECT_EQ(VMReadFile(localB), QByteArray("bbb"));
    EXPECT_EQ(VMReadFile(localC), QByteArray(kept.size(), 'k'));  // kept: only the progress moved
    QStringList fetched;
    for (const TVMPeerRequest& request : FPeer.Requests())
        if (request.Method == u"GET"_s) fetched.append(QFileInfo(request.Path).fileName());
    EXPECT_EQ(fetched, (QStringList{u"goods_a.zip"_s, u"goods_b.zip"_s}));
    // The kept archive counts in the progress as if it had been fetched: 5000 + 3 + 700 gives
    // 5703, which is also the maximum. Without its share the bar would stop short of the end.
    EXPECT_EQ(FReports.last().Now, good.size() + 3 + kept.size());
    EXPECT_EQ(FReports.last().Now, FReports.last().Max);
    EXPECT_EQ(LinesStartingWith(u"DownloadGoodsData:"_s).last(), u"DownloadGoodsData:TRUE"_s);
}

// The sizes of the whole list are asked for first. One address without a size ends the call before
// a download starts, so even the good archive is not fetched. An empty list fails too, but without
// a log line.
TEST_F(KioskDownloadTest, GoodsDownloadFailsBeforeFetchingWhenASizeIsUnknown)
{
    const QString urlA = FPeer.AddDownload(u"updater/goods_a.zip"_s, "aaa");
    const QString missing = FPeer.Url(u"/downloads/updater/missing.zip"_s);
    const QString localA = FDir.Path() + u"/Goods/goods_a.zip"_s;
    EXPECT_FALSE(FManager.DownloadGoodsData(FStation, {{urlA, localA}, {missing, FDir.Path() + u"/Goods/m.zip"_s}}));
    EXPECT_FALSE(QFileInfo::exists(localA));
    for (const TVMPeerRequest& request : FPeer.Requests()) EXPECT_NE(request.Method, u"GET"_s);

    FLog.Clear();
    EXPECT_FALSE(FManager.DownloadGoodsData(FStation, {}));
    EXPECT_TRUE(FLog.Messages().isEmpty());
}

TEST_F(KioskDownloadTest, ShareAreaSizeIsReadFromTheAnswer)
{
    // One answer of the script, the size expected from it and the start of the log line; an empty
    // start means that no line is checked.
    struct TCase
    {
        QString Answer;
        qint64 Size;
        QString LogHead;
    };
    // The first size is larger than 32 bits can hold. A number with a letter in it and a missing
    // second line both give 0, told apart by their log lines, and a refusal gives 0 as well. None
    // of them is a network error.
    const TCase cases[] = {
        {u"1\n12345678901\n"_s, 12345678901, u"GetShareFileSize:取得成功 -> 12345678901"_s},
        {u"1\n12a\n"_s, 0, u"GetShareFileSize:変換エラー"_s},
        {u"1\n"_s, 0, u"GetShareFileSize:取得失敗 -> "_s},
        {u"0\t9\trefused\n"_s, 0, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer.toStdString());
        FLog.Clear();
        ASSERT_TRUE(SetScript({{u"answers"_s, QJsonObject{{u"14"_s, c.Answer}}}}));
        bool netError = true;
        EXPECT_EQ(FManager.GetShareFileSize(FStation, netError), c.Size);
        EXPECT_FALSE(netError);
        if (!c.LogHead.isEmpty()) {
            EXPECT_FALSE(LinesStartingWith(c.LogHead).isEmpty());
        }
    }
    EXPECT_EQ(ScriptRequests().last().Form, (TVMPeerPairs{{u"mode"_s, u"14"_s}, {u"pw"_s, u"script-pw"_s}}));
    // A broken transfer is a network failure; a close without any answer counts as an empty answer.
    ASSERT_TRUE(FPeer.SetFault(ScriptPath(), TVMPeerFault{.DropMidBody = true}));
    bool netError = false;
    EXPECT_EQ(FManager.GetShareFileSize(FStation, netError), 0);
    EXPECT_TRUE(netError);
}

// The body goes through the script's line format, so its line break, TAB and & are replaced by
// marks. The subject and the address keep their & as it is.
TEST_F(KioskDownloadTest, MailIsSentThroughTheScriptWithTheBodyEscaped)
{
    ASSERT_TRUE(SetScript({}));
    bool netError = true;
    ASSERT_TRUE(FManager.SendMail(FStation, u"a&b@example.com"_s, u"ご注文 & 受付"_s, u"行1\r\n行2\tx&y"_s, netError));
    EXPECT_FALSE(netError);
    const QList<TVMPeerRequest> requests = ScriptRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Form, (TVMPeerPairs{{u"mode"_s, u"11"_s},
                                              {u"pw"_s, u"script-pw"_s},
                                              {u"subject"_s, u"ご注文 & 受付"_s},
                                              {u"mail"_s, u"a&b@example.com"_s},
                                              {u"body"_s, u"行1{%RETURN%}行2{%TAB%}x{%AMP%}y"_s}}));

    ASSERT_TRUE(SetScript({{u"answers"_s, QJsonObject{{u"11"_s, u"0\t3\tmail failed\n"_s}}}}));
    // The script answered, so its refusal makes the call fail without setting the network flag.
    EXPECT_FALSE(FManager.SendMail(FStation, u"x@example.com"_s, u"s"_s, u"b"_s, netError));
    EXPECT_FALSE(netError);
}

}  // namespace
