/*
 * Sends SEC_DOWNLOAD_GOODS to a kernel while a test peer plays the server, then checks the reply,
 * the requests the peer saw, the progress pushes and the files on disk. A test first lays out the
 * archives the peer serves, the archives already held locally, and goodshash.ini, which lists
 * archive names with their SHA-1. The request compares list and local archives, fetches what is
 * missing or differs, and unpacks into the goods folder. The kernel works on the fixture's own
 * goods object, so a test can change its fields between two requests to reach another branch.
 */
#include "QeDownloadTestSupport.h"

#include "QeseDownloadGoods.h"
#include "VMGoods.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// A custom-print goods "P-001" whose design asks for all its archives.
class GoodsDownload : public QeDownloadFixture
{
protected:
    GoodsDownload() = default;
    explicit GoodsDownload(TqeTimerFactory ATimers) : QeDownloadFixture(std::move(ATimers)) {}

    // The base set-up comes first because the goods folder is derived from the kernel's folders.
    // Type "P" and id "001" give the stem "P-001", which an archive name must start with to belong
    // to these goods.
    void SetUp() override
    {
        QeDownloadFixture::SetUp();
        Goods.GoodsType = u"P"_s;
        Goods.GoodsId = u"001"_s;
        Goods.GoodsSystemType = TcmGoodsSystemType::gstPrint;
        Goods.PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        Goods.CustomPrintSetting.EditWithDesign = true;
        // The closing slash is needed: GoodsFile() appends names to this string without adding a
        // separator.
        Goods.GoodsDir = Kernel.Dirs().Goods + u"P-001/"_s;
        // Passed by address, so later edits to Goods take effect in the next request without
        // setting it again.
        Kernel.SetCurrentGoods(&Goods);
    }

    QString Archive(const QString& AName) const { return Kernel.Dirs().GoodsArchive + AName; }
    QString GoodsFile(const QString& AName) const { return Goods.GoodsDir + AName; }
    // Serves AData at the server's "updater/<AName>".
    void Serve(const QString& AName, const QByteArray& AData) { Peer.AddDownload(u"updater/"_s + AName, AData); }
    // Replaces the whole list on every call, which lets a loop give each case its own hash. The
    // ASSERT inside only leaves this helper; the calling test runs on after a failure.
    void WriteHashList(const QList<QPair<QString, QString>>& AKeys)
    {
        QByteArray text = "[Hash]\r\n";
        // One line per archive, for example "P-001.zip=<40 hex digits>".
        for (const auto& [key, value] : AKeys) text += key.toUtf8() + '=' + value.toUtf8() + "\r\n";
        ASSERT_TRUE(QeTestWriteFile(Kernel.Dirs().Goods + u"goodshash.ini"_s, text));
    }
    // The last progress text once it is AExpected, else after a generous bound (the page gets
    // the latest progress within 250 ms).
    std::string LastProgressInfo(const std::string& AExpected)
    {
        const auto last = [this] {
            const auto pushes = Progress();
            return pushes.empty() ? std::string() : pushes.back().value("info", std::string());
        };
        // The result of the wait is dropped on purpose: on a timeout the caller's comparison then
        // shows the text that really came last.
        QeTestWaitFor([&] { return last() == AExpected; });
        return last();
    }

    TcmGoods Goods{nullptr};
};

// The three archives cover the three states: P-001.zip is absent, the design archive is present
// with other content, and the bgm archive is already right. The other list entries must be passed
// over.
TEST_F(GoodsDownload, MissingAndMismatchingArchivesAreFetchedAndEveryArchiveIsUnpacked)
{
    const QByteArray main = QeTestZip({{u"a.txt"_s, "A"}});
    const QByteArray design = QeTestZip({{u"design\\b.txt"_s, "B-new"}});
    const QByteArray stale = QeTestZip({{u"design\\b.txt"_s, "B-old"}});  // the server's size
    const QByteArray bgm = QeTestZip({{u"c.txt"_s, "C"}});
    // With equal sizes only the hash can tell the stale archive from the listed one. If the sizes
    // differed, a mere size check would pass this test too.
    ASSERT_EQ(stale.size(), design.size());
    Serve(u"P-001.zip"_s, main);
    Serve(u"P-001_design.zip"_s, design);
    Serve(u"P-001_bgm.zip"_s, bgm);
    Serve(u"p-001_low.zip"_s, main);
    Serve(u"X-002.zip"_s, main);
    Peer.AddDownload(u"evil.zip"_s, main);  // where a name with ".." parts would lead
    ASSERT_TRUE(QeTestWriteFile(Archive(u"P-001_design.zip"_s), stale));
    ASSERT_TRUE(QeTestWriteFile(Archive(u"P-001_bgm.zip"_s), bgm));
    // The design hash is in upper case to show that the digits are compared without regard to
    // case. The name stem is case-sensitive, though: "p-001_low.zip" is served and correctly
    // hashed, yet must not be fetched.
    WriteHashList({{u"P-001.zip"_s, QeTestSha1(main)},
                   {u"P-001_design.zip"_s, QeTestSha1(design).toUpper()},
                   {u"P-001_bgm.zip"_s, QeTestSha1(bgm)},
                   {u"p-001_low.zip"_s, QeTestSha1(main)},
                   {u"X-002.zip"_s, QeTestSha1(main)},
                   {u"P-001/../../evil.zip"_s, QeTestSha1(main)},
                   {u"P-001\\..\\..\\..\\evil.zip"_s, QeTestSha1(main)}});

    const json reply = Ask("SEC_DOWNLOAD_GOODS");
    EXPECT_EQ(reply, (json{{"success", true}}));
    // Sorted because the order of the downloads is not part of what is checked.
    QStringList fetched = Gets(u"/downloads/"_s);
    fetched.sort();
    EXPECT_EQ(fetched, (QStringList{u"/downloads/updater/P-001.zip"_s, u"/downloads/updater/P-001_design.zip"_s}));
    EXPECT_EQ(QeTestReadFile(GoodsFile(u"a.txt"_s)), "A");
    EXPECT_EQ(QeTestReadFile(GoodsFile(u"design/b.txt"_s)), "B-new");
    // The bgm archive was not fetched, but its content still has to appear in the goods folder.
    EXPECT_EQ(QeTestReadFile(GoodsFile(u"c.txt"_s)), "C");
    EXPECT_EQ(QeTestReadFile(Archive(u"P-001_design.zip"_s)), design);
    EXPECT_FALSE(QFileInfo::exists(Archive(u"p-001_low.zip"_s)));
    EXPECT_FALSE(QFileInfo::exists(Kernel.Dirs().Goods + u"evil.zip"_s));
    EXPECT_FALSE(QFileInfo::exists(Kernel.Dirs().Goods + u"../evil.zip"_s));
    EXPECT_EQ(Kernel.PushCount("SES_PROGRESS_INIT"), 1);
    // The count covers unpacked archives, so it reaches 3 although only two were downloaded.
    EXPECT_EQ(LastProgressInfo("3 / 3 file"), "3 / 3 file");
    for (const json& push : Progress()) {
        EXPECT_GE(push["current"].get<qint64>(), 0);
        EXPECT_LE(push["current"].get<qint64>(), 100);
        EXPECT_EQ(push["max"], 100);
    }
}

// The local archives match the list, so the server is not asked at all. The altered a.txt shows
// that unpacking overwrites files that already exist.
TEST_F(GoodsDownload, MatchingArchivesAreOnlyUnpackedAgain)
{
    const QByteArray main = QeTestZip({{u"a.txt"_s, "A"}});
    const QByteArray bgm = QeTestZip({{u"c.txt"_s, "C"}});
    ASSERT_TRUE(QeTestWriteFile(Archive(u"P-001.zip"_s), main));
    ASSERT_TRUE(QeTestWriteFile(Archive(u"P-001_bgm.zip"_s), bgm));
    ASSERT_TRUE(QeTestWriteFile(GoodsFile(u"a.txt"_s), "changed"));
    WriteHashList({{u"P-001.zip"_s, QeTestSha1(main)}, {u"P-001_bgm.zip"_s, QeTestSha1(bgm)}});

    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS"), (json{{"success", true}}));
    EXPECT_TRUE(Peer.Requests().isEmpty());
    EXPECT_EQ(QeTestReadFile(GoodsFile(u"a.txt"_s)), "A");
    EXPECT_EQ(QeTestReadFile(GoodsFile(u"c.txt"_s)), "C");
    EXPECT_EQ(LastProgressInfo("2 / 2 file"), "2 / 2 file");
    // Downloading takes the first half of the bar and unpacking the second. With nothing to
    // download, no push may lie below 50.
    for (const json& push : Progress()) EXPECT_GE(push["current"].get<qint64>(), 50) << push.dump();
}

// The list holds the hash of the archive containing "A", while the peer serves another one. The
// mismatch is found after the fetch, and the bad file must not stay behind or be unpacked.
TEST_F(GoodsDownload, AFetchedArchiveThatIsNotTheListedOneFailsAndIsDeleted)
{
    Serve(u"P-001.zip"_s, QeTestZip({{u"a.txt"_s, "tampered"}}));
    WriteHashList({{u"P-001.zip"_s, QeTestSha1(QeTestZip({{u"a.txt"_s, "A"}}))}});

    const json reply = Ask("SEC_DOWNLOAD_GOODS");
    EXPECT_EQ(reply["error"], "EVMException");
    EXPECT_EQ(reply["errorMessage"], "Kioskクラスによるダウンロード処理に失敗しました");
    EXPECT_FALSE(QFileInfo::exists(Archive(u"P-001.zip"_s)));
    EXPECT_FALSE(QFileInfo::exists(GoodsFile(u"a.txt"_s)));
}

TEST_F(GoodsDownload, NoArchiveOfTheGoodsIsASuccessThatTouchesNothing)
{
    // None of these keys starts with "P-001": one differs in case, one names other goods, and two
    // are odd lines such as "=odd=" that the reader has to get past.
    WriteHashList({{u"p-001.zip"_s, u"00"_s}, {u"X-002.zip"_s, u"00"_s}, {u"=odd"_s, QString()}, {u" "_s, u"x"_s}});
    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS"), (json{{"success", true}}));
    EXPECT_TRUE(Peer.Requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Goods.GoodsDir));
    EXPECT_TRUE(QDir(Kernel.Dirs().GoodsArchive).isEmpty());
    EXPECT_TRUE(Progress().empty());
}

// Archives whose entries leave the goods folder or are links: nothing of them is written.
TEST_F(GoodsDownload, HostileArchivesAreNotUnpacked)
{
    // Each case begins with a harmless ok.txt, so the checks below also prove that nothing is
    // written before a bad entry further on is noticed. Mode 0120777 marks the entry as a symbolic
    // link, its data being the target.
    const QList<QPair<const char*, QList<TQeRawZipEntry>>> cases = {
        {"dot-dot", {{"ok.txt", "fine"}, {"../escape.txt", "out"}}},
        {"absolute", {{"ok.txt", "fine"}, {QFile::encodeName(Dir.File(u"abs.txt"_s)), "out"}}},
        {"backslash dot-dot", {{"ok.txt", "fine"}, {"sub\\..\\..\\escape.txt", "out"}}},
        {"link", {{"ok.txt", "fine"}, {"link", "/etc/passwd", 0120777}}},
    };
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        const QByteArray hostile = QeTestRawZip(entries);
        ASSERT_TRUE(QeTestWriteFile(Archive(u"P-001.zip"_s), hostile));
        // The list carries this archive's true hash, so the request gets past the comparison and
        // reaches the unpacking.
        WriteHashList({{u"P-001.zip"_s, QeTestSha1(hostile)}});
        const json reply = Ask("SEC_DOWNLOAD_GOODS");
        EXPECT_EQ(reply["errorMessage"], "ファイルの解凍に失敗しました");
        // Both dot-dot names lead here: from P-001/, "../escape.txt" and "sub/../../escape.txt"
        // each end one level up.
        EXPECT_FALSE(QFileInfo::exists(Kernel.Dirs().Goods + u"escape.txt"_s));
        EXPECT_FALSE(QFileInfo::exists(Dir.File(u"abs.txt"_s)));
        EXPECT_FALSE(QFileInfo::exists(GoodsFile(u"ok.txt"_s)));
        // Asks for the link itself, since exists() would follow it to its target.
        EXPECT_FALSE(QFileInfo(GoodsFile(u"link"_s)).isSymLink());
    }
}

// The settings pile up, which also fixes the order of the checks: the server address is still
// empty when the kind of target is refused, so the kind is checked before the address.
TEST_F(GoodsDownload, RequestsThatCannotStartNameTheirCause)
{
    const auto error = [this] { return Ask("SEC_DOWNLOAD_GOODS").value("errorMessage", std::string()); };
    EXPECT_EQ(error(), "ハッシュリストが見つかりません");
    WriteHashList({{u"P-001.zip"_s, u"00"_s}});
    Kernel.Root.clear();
    EXPECT_EQ(error(), "サーバーのURLが不正です");
    Goods.CustomPrintSetting.EditWithDesign = false;  // asks for nothing
    EXPECT_EQ(error(), "対象種別が不正です");
    // A second kernel that was never given any goods.
    TDownloadTestKernel bare;
    bare.StartOrder(Dir.File(u"bare"_s));
    bare.Request("b1", "SEC_DOWNLOAD_GOODS");
    ASSERT_TRUE(QeTestWaitFor([&] { return !bare.RepliesTo("b1").empty(); }));
    EXPECT_EQ(bare.RepliesTo("b1").front()["errorMessage"], "対象商品が不正です");
}

// Every progress report reaches the page at once, not only the latest every 250 ms.
class GoodsDownloadEveryReport : public GoodsDownload
{
protected:
    // The timer factory travels through both base constructors to the kernel, where it replaces
    // the batching timers.
    GoodsDownloadEveryReport() : GoodsDownload([] { return std::make_unique<TQeImmediateTimer>(); }) {}
};

TEST_F(GoodsDownloadEveryReport, ByteProgressGoesOutInStepsAndEndsAtTheWholeSize)
{
    // A fixed seed gives the same bytes on every run, and random data hardly compresses, so the
    // archives stay near 300 and 200 KiB and span several 64 KiB steps.
    std::mt19937 random(5);
    const auto noise = [&random](int ASize) {
        QByteArray data(ASize, Qt::Uninitialized);
        for (char& c : data) c = char(random());
        return data;
    };
    const QByteArray main = QeTestZip({{u"a.bin"_s, noise(300 * 1024)}});
    const QByteArray bgm = QeTestZip({{u"b.bin"_s, noise(200 * 1024)}});
    Serve(u"P-001.zip"_s, main);
    Serve(u"P-001_bgm.zip"_s, bgm);
    WriteHashList({{u"P-001.zip"_s, QeTestSha1(main)}, {u"P-001_bgm.zip"_s, QeTestSha1(bgm)}});

    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS"), (json{{"success", true}}));
    const qint64 total = main.size() + bgm.size();
    std::vector<qint64> read;
    qint64 lastPercent = -1;
    for (const json& push : Progress()) {
        const QStringList parts = QString::fromStdString(push.value("info", std::string())).split(u' ');
        // "65536 / 512000 byte" splits into four parts. The "1 / 2 file" texts of the unpacking do
        // so too and are told apart by the last word.
        if (parts.size() != 4 || parts[3] != u"byte"_s) continue;
        read.push_back(parts[0].toLongLong());
        EXPECT_EQ(parts[2].toLongLong(), total) << push.dump();
        // Integer arithmetic: 131072 of 512000 bytes gives 25 percent, halved to 12, as the
        // download fills only half of the bar.
        EXPECT_EQ(push["current"].get<qint64>(), read.back() * 100 / total / 2) << push.dump();
        lastPercent = push["current"].get<qint64>();
    }
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
    // The end of the download is always shown.
    EXPECT_EQ(read.back(), total);
    EXPECT_EQ(lastPercent, 50);
    // One report per 64 KiB read at the most, besides the start and the end.
    EXPECT_LE(qint64(read.size()), total / 65536 + 2);
}

// With a loaded location, the design's assist image that the catalog holds gets its new size.
TEST_F(GoodsDownload, AssistImageRules)
{
    const QByteArray archive = QeTestZip({{u"assist.png"_s, "new-assist-bytes"}});
    ASSERT_TRUE(QeTestWriteFile(Archive(u"P-001.zip"_s), archive));
    WriteHashList({{u"P-001.zip"_s, QeTestSha1(archive)}});
    Goods.CustomPrintSetting.AssistFile = GoodsFile(u"assist.png"_s);

    // Before anything is loaded the assist image is left alone.
    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS"), (json{{"success", true}}));
    TqeRecognizeLocation location;
    location.LocationType = TqeRecognizeLocationType::ltShare;
    location.Loaded = true;
    Kernel.Recognize().AddLocation(location);

    // The same request now fails, because a loaded location brings the assist image step into
    // play. Number (1) disappears once the settings below name a single design with an existing
    // PSD file.
    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS")["errorMessage"], "ファイルの解凍に失敗しました(1)");

    Goods.CustomPrintSetting.EditWithDesign = false;
    Goods.CustomPrintSetting.OnlyOneDesign = true;
    Goods.CustomPrintSetting.PSDFile = GoodsFile(u"design.psd"_s);
    ASSERT_TRUE(QeTestWriteFile(Goods.CustomPrintSetting.PSDFile, "psd"));
    // Number (2): the assist file is not on disk.
    Goods.CustomPrintSetting.AssistFile = GoodsFile(u"missing.png"_s);
    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS")["errorMessage"], "ファイルの解凍に失敗しました(2)");

    // Number (3): the file exists, having been unpacked, but the catalog has no item for it.
    Goods.CustomPrintSetting.AssistFile = GoodsFile(u"assist.png"_s);
    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS")["errorMessage"], "ファイルの解凍に失敗しました(3)");

    // Three bytes on disk before the item is added; the unpacking then replaces them with 16,
    // which the item must report, and its broken mark must be cleared.
    ASSERT_TRUE(QeTestWriteFile(GoodsFile(u"assist.png"_s), "old"));
    TcaItem* item = Catalog.Items().Add(GoodsFile(u"assist.png"_s), nullptr);
    ASSERT_TRUE(item);
    item->SetBroken(true);
    EXPECT_EQ(Ask("SEC_DOWNLOAD_GOODS"), (json{{"success", true}}));
    EXPECT_EQ(item->FileSize(), qint64(QByteArray("new-assist-bytes").size()));
    EXPECT_FALSE(item->IsBrokenFile());
}

}  // namespace
