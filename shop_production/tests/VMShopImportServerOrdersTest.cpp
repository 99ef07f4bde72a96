// Import of server orders: a folder of the program's own format copied under the root, and the
// FTP and remote stations' downloads (split zip volumes as the order pipeline writes them with
// the program key, or joined archive pieces) unpacked in place and registered.

#include "VMOrderTestSupport.h"

#include "VMArchive.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMLogCapture.h"
#include "VMProperties.h"
#include "VMRawZip.h"
#include "VMShop.h"
#include "VMTestUtil.h"
#include "VMZip.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>


#include <functional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace VMShopImportServerOrders {

// Builds orders on disk, whole, damaged or foreign, runs the manager's three import calls on them
// and checks the resulting folder, order list and log. Source writes the plain order, and
// PipelineVolumes or Pieces turns it into what a download folder holds. The progress handler
// records each report and asks CancelAt whether to stop, so a test sets CancelAt before it
// imports. A VMLogCapture has to exist before the import whose lines it is to hold. The ini text,
// the photos and the expected values depend on each other and must change together.
const QString Code = u"241201-VLT-99-00007"_s;
const QString ProgramKey = QString::fromUtf8(VMBuild::ProgramKey);
// These three texts are compared for equality with the text of the progress event. If the wording
// in the manager changes, Reported finds nothing and a CancelAt that filters on a text no longer
// fires.
const QString InfoUnzip = u"オーダーファイルを展開しています。"_s;
const QString InfoJoin = u"オーダーファイルを結合しています。"_s;
const QString InfoCopy = u"オリジナル形式のデータをコピーしています。"_s;

// Two photos sold as one print each, and the order's own goods settings.
const QString OrderIni =
    u"[:Info]\nOrderCode=241201-VLT-99-00007\nLoadSource=sdlsMedia\nUserName=Tanaka\n"
    "[:GoodsProperties]\nPRA-B001.ShareKey=old\nPRA-B001.SortDir=2\n"
    "[a.jpg]\nName=a.jpg\nPRA-B001.Num=1\n[b.jpg]\nName=b.jpg\nPRA-B001.Num=1\n"_s;

// One progress event, copied by value because the handler receives its strings by reference.
// CancelAt decides on the same record that the checks read after the import.
struct TReport
{
    TcmShopDataType Type;
    qint32 Percent;
    QString Info;
    QString SubInfo;
};

// Googletest builds a new fixture for each test, so the manager, the reports and CancelAt start
// fresh there. Cases looped inside one test share them, which is why those loops give each case
// its own folder and its own log capture.
class VMShopImportServerOrdersTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    // Members are initialised in the order of their declaration, so F has to stay above this
    // reference, which is bound to the manager F holds.
    TcmShopDataManager& M = *F.Manager;
    std::vector<TReport> Reports;
    std::function<bool(const TReport&)> CancelAt = [](const TReport&) { return false; };
    // The sizes matter for the split archives: two photos and the overlay make 340000 bytes, a
    // little over five volumes of 65536 bytes if the data does not compress. Much smaller contents
    // would break the minimum volume counts asserted below.
    const QByteArray PhotoA = VMRandomBytes(150000, 1);
    const QByteArray PhotoB = VMRandomBytes(150000, 2);
    const QByteArray Overlay = VMRandomBytes(40000, 3);

    void SetUp() override
    {
        // OrderIni has ShareKey=old and SortDir=2 for PRA-B001 and nothing for PRA-B002. After a
        // merge with these properties ShareKey must be new, SortDir still 2 and the PRA-B002 key
        // present, so replacing, keeping and adding are each covered by one key.
        Props.SetString(u"PRA-B001.ShareKey"_s, u"new"_s);
        Props.SetString(u"PRA-B002.ShareKey"_s, u"added"_s);
        M.OnImportShopDataProgress = [this](TcmShopDataType AType, qint32 APercent, const QString& AInfo,
                                            const QString& ASubInfo, bool& ACancel) {
            // The report is stored before CancelAt is asked, so the one that cancels is recorded
            // too. CancelAt is read at each call, which lets a test exchange it after SetUp or
            // between two imports.
            Reports.push_back({AType, APercent, AInfo, ASubInfo});
            ACancel = CancelAt(Reports.back());
        };
    }

    // The finished order as the station keeps it before the upload: shopdata.ini, $FILE, $OVERLAY.
    QString Source(const QString& AIni = OrderIni) const
    {
        // The order is built below Work, apart from the download folders and the manager's root,
        // so a file found there after an import was put there by the import or by the test itself.
        // A second call writes the same files again, and the returned path ends with a slash,
        // which callers rely on when they append names.
        const QString folder = F.Dir.File(u"Work/"_s + Code) + u'/';
        VMOrderFixture::WriteAnsi(folder + u"shopdata.ini"_s, AIni);
        VMOrderFixture::WriteBytes(folder + u"$FILE/a.jpg"_s, PhotoA);
        VMOrderFixture::WriteBytes(folder + u"$FILE/b.jpg"_s, PhotoB);
        VMOrderFixture::WriteBytes(folder + u"$OVERLAY/frame.png"_s, Overlay);
        return folder;
    }

    QString Download() const
    {
        const QString folder = F.Dir.File(u"Download/"_s + Code) + u'/';
        QDir().mkpath(folder);
        return folder;
    }

    // The order's archive as the order pipeline writes it: the files at the root, the overlay
    // images below "$OVERLAY", split into 64 KiB volumes with the program key; shopdata.ini
    // enciphered beside them. The volume files written.
    QStringList PipelineVolumes(const QString& ADownload, bool AWithOverlay = true, bool AEncipherIni = true) const
    {
        const QString source = Source();
        TVMZip zip;
        // The volumes are written straight into the download folder. That folder has to exist
        // already, which Download or an explicit mkpath takes care of.
        EXPECT_TRUE(zip.NewZip(ADownload + u"file.zip"_s, ProgramKey, 64 * 1024, TzpCompressionLevel::clNormal));
        EXPECT_TRUE(zip.AddFiles(source + u"$FILE/a.jpg"_s, QString(), u"*"_s, faAnyFile, QString()));
        EXPECT_TRUE(zip.AddFiles(source + u"$FILE/b.jpg"_s, QString(), u"*"_s, faAnyFile, QString()));
        if (AWithOverlay) {
            EXPECT_TRUE(zip.AddFiles(source + u"$OVERLAY/frame.png"_s, u"$OVERLAY"_s, u"*"_s, faAnyFile, QString()));
        }
        EXPECT_TRUE(zip.SaveZip());
        // The names are taken from the zip object after saving, so the tests check the volumes
        // really written and need not assume how many the data fills.
        const QStringList volumes = zip.SavedFiles();
        zip.CloseZip();
        // QFile::copy does not overwrite, so this helper works once per download folder and fails
        // if a shopdata.ini is already there. Only the copy is enciphered afterwards; the one
        // under Work stays plain.
        EXPECT_TRUE(QFile::copy(source + u"shopdata.ini"_s, ADownload + u"shopdata.ini"_s));
        if (AEncipherIni) {
            EXPECT_TRUE(VMEncryptFileInPlace(ADownload + u"shopdata.ini"_s, ProgramKey));
        }
        return volumes;
    }

    // An archive container of the order's photos (plain names) and its overlay below
    // "$OVERLAY\", cut into pieces whose names sort only without case.
    QStringList Pieces(const QString& ADownload, int ACutTail = 0) const
    {
        const QString source = Source();
        // The whole container lies outside the download folder, so the import finds only the
        // pieces and has to join them itself.
        const QString container = F.Dir.File(u"order.krc"_s);
        {
            // The inner block ends the archive object's life before the container is read back
            // below, so the bytes that are cut up come from a finished file.
            TVMArchiveFile archive;
            EXPECT_TRUE(archive.NewFile(container));
            EXPECT_NE(archive.WriteFile(source + u"$FILE/a.jpg"_s, QString()), nullptr);
            EXPECT_NE(archive.WriteFile(source + u"$FILE/b.jpg"_s, QString()), nullptr);
            EXPECT_NE(archive.WriteFile(source + u"$OVERLAY/frame.png"_s, u"$OVERLAY"_s), nullptr);
        }
        EXPECT_TRUE(QFile::copy(source + u"shopdata.ini"_s, ADownload + u"shopdata.ini"_s));
        // ACutTail bytes are dropped from the end before cutting, so a positive value gives pieces
        // that join without a gap but form a truncated container. With 0 the data is passed on
        // whole.
        return Cut(VMReadFile(container).chopped(ACutTail), ADownload);
    }

    static QStringList Cut(const QByteArray& AData, const QString& ADownload)
    {
        // Ordered by character code, B2.KRD would come before a1.krd, since capitals precede small
        // letters, and the joined data would start with the middle piece. The right order results
        // only when case is ignored.
        const QStringList names = {u"a1.krd"_s, u"B2.KRD"_s, u"c3.krd"_s};
        // The added 1 makes three parts cover the data whatever the remainder: 10 bytes give a
        // part size of 4 and pieces of 4, 4 and 2 bytes. The last piece is simply shorter, because
        // mid stops at the end of the data.
        const qsizetype part = AData.size() / names.size() + 1;
        QStringList paths;
        for (int i = 0; i < names.size(); ++i) {
            VMOrderFixture::WriteBytes(ADownload + names[i], AData.mid(i * part, part));
            paths.append(ADownload + names[i]);
        }
        return paths;
    }

    // Returns the first end entry of the named call, or a null string if there is none, which then
    // fails the comparison. The colon in the prefix keeps ImportFromOriginalFTPData from matching
    // a line of ImportFromOriginalFTPData4R. As the first match wins, a capture used for several
    // imports must be cleared between them.
    static QString EndLine(const VMLogCapture& ALog, const QString& AName)
    {
        for (const TVMLogEntry& entry : ALog.Entries())
            if (entry.Type == TVMLogType::ltEnd && entry.Message.startsWith(AName + u':')) return entry.Message;
        return QString();
    }

    // Only the start of an exclamation entry is compared, so a test can leave out trailing details
    // such as a path or an error text.
    static bool Logged(const VMLogCapture& ALog, const QString& AText)
    {
        for (const TVMLogEntry& entry : ALog.Entries())
            if (entry.Type == TVMLogType::ltExclamation && entry.Message.startsWith(AText)) return true;
        return false;
    }

    bool Reported(const QString& AInfo) const
    {
        for (const TReport& r : Reports)
            if (r.Info == AInfo && r.Type == TcmShopDataType::sdtOriginal) return true;
        return false;
    }

    // Every file under the test folder, relative to it.
    QStringList Tree() const
    {
        QStringList files;
        QDirIterator it(F.Dir.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files.append(it.next().mid(F.Dir.Path().size() + 1));
        // QDirIterator gives no fixed order, so sorting makes the list the same on each run.
        files.sort();
        return files;
    }

    // The caller's goods properties: one replaces a key of the order, one is new.
    TVMProperties Props;

    // The registered order as a fresh manager reads it back from disk.
    void ExpectSavedAsImported(const QString& AFolder) const
    {
        // The file is read as plain text, so after an import that began with an enciphered
        // shopdata.ini these checks also show that the deciphered form was written back. UserName
        // proves that the order's other entries survive the saving, and the empty defaults make a
        // missing key fail.
        TVMIniFile ini(AFolder + u"shopdata.ini"_s);
        EXPECT_EQ(ini.ReadString(u":Info"_s, u"Status"_s, QString()), u"sdsImported"_s);
        EXPECT_EQ(ini.ReadString(u":Info"_s, u"UserName"_s, QString()), u"Tanaka"_s);
        EXPECT_EQ(ini.ReadString(u":GoodsProperties"_s, u"PRA-B001.ShareKey"_s, QString()), u"new"_s);
        EXPECT_EQ(ini.ReadString(u":GoodsProperties"_s, u"PRA-B001.SortDir"_s, QString()), u"2"_s);
        EXPECT_EQ(ini.ReadString(u":GoodsProperties"_s, u"PRA-B002.ShareKey"_s, QString()), u"added"_s);
    }
};

// --- The zip form --------------------------------------------------------------------------------

TEST_F(VMShopImportServerOrdersTest, ZipFormUnpacksMovesTheOverlayUpAndDeletesOnlyTheRunOfVolumes)
{
    const QString download = Download();
    const QStringList volumes = PipelineVolumes(download);
    ASSERT_GE(volumes.size(), 4);
    // A volume of an older, longer set after a gap, and an overlay of an earlier download.
    const QString stray = download + u"file.zip."_s + QString::number(volumes.size() + 2).rightJustified(3, u'0');
    // With six volumes this name ends in 008 while 007 does not exist. The deletion has to follow
    // the unbroken run of numbers and stop at the gap; deleting by a name pattern would take this
    // file as well.
    VMOrderFixture::WriteBytes(stray, "older");
    VMOrderFixture::WriteBytes(download + u"$OVERLAY/stale.png"_s, "stale");

    VMLogCapture log;
    // The folder is passed without its trailing slash here, while other tests pass it with one.
    // Both spellings have to lead to the same files.
    TcmShopData* order = M.ImportFromOriginalFTPData(download.chopped(1), &Props);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(M.Count(), 1);
    EXPECT_EQ(order->Status, TcmShopDataStatus::sdsImported);
    EXPECT_EQ(order->GoodsProperties.GetString(u"PRA-B001.ShareKey"_s, QString()), u"new"_s);
    ExpectSavedAsImported(download);

    EXPECT_EQ(VMReadFile(download + u"$FILE/a.jpg"_s), PhotoA);
    EXPECT_EQ(VMReadFile(download + u"$FILE/b.jpg"_s), PhotoB);
    EXPECT_EQ(VMReadFile(download + u"$OVERLAY/frame.png"_s), Overlay);
    // The archive brings its own overlay folder, which replaces the existing one as a whole, so
    // the older image must not remain beside frame.png.
    EXPECT_FALSE(QFileInfo::exists(download + u"$OVERLAY/stale.png"_s));
    // The zip is unpacked into $FILE, so its overlay first arrives below that folder. This checks
    // that it was moved up to the order and not merely copied.
    EXPECT_FALSE(QFileInfo::exists(download + u"$FILE/$OVERLAY"_s));
    for (const QString& volume : volumes) {
        EXPECT_FALSE(QFileInfo::exists(volume)) << volume.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(stray));

    EXPECT_TRUE(Reported(InfoUnzip));
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:TRUE"_s);
    // Start and end under the manager's name.
    QStringList framing;
    // Collects each entry of the call as section and type, with the section cut at its first
    // parenthesis. The comparison then demands exactly one start followed by one end, so a doubled
    // or missing line fails.
    for (const TVMLogEntry& entry : log.Entries())
        if (entry.Message.startsWith(u"ImportFromOriginalFTPData:"_s))
            framing.append(entry.Section.section(u'(', 0, 0) + u'|' + QString::number(int(entry.Type)));
    EXPECT_EQ(framing, (QStringList{u"TcmShopDataManager|%1"_s.arg(int(TVMLogType::ltStart)),
                                    u"TcmShopDataManager|%1"_s.arg(int(TVMLogType::ltEnd))}));
}

TEST_F(VMShopImportServerOrdersTest, ZipWithoutOverlayKeepsTheFoldersOverlayAndAPlainIniStaysPlain)
{
    const QString download = Download();
    PipelineVolumes(download, false, false);
    // This archive has no overlay, so nothing may replace the folder that is there. It is the
    // counterpart of the stale image in the test above, which has to vanish.
    VMOrderFixture::WriteBytes(download + u"$OVERLAY/kept.png"_s, "kept");

    // Without caller properties the order's own ShareKey must stay old, yet the status is still
    // saved as imported.
    ASSERT_NE(M.ImportFromOriginalFTPData(download, nullptr), nullptr);
    EXPECT_EQ(VMReadFile(download + u"$OVERLAY/kept.png"_s), "kept");
    TVMIniFile ini(download + u"shopdata.ini"_s);
    EXPECT_EQ(ini.ReadString(u":GoodsProperties"_s, u"PRA-B001.ShareKey"_s, QString()), u"old"_s);
    EXPECT_EQ(ini.ReadString(u":Info"_s, u"Status"_s, QString()), u"sdsImported"_s);
}

// --- The piece form and a folder laid out already -----------------------------------------------

TEST_F(VMShopImportServerOrdersTest, PieceFormPlacesPlainNamesInFileAndFolderNamesUnderTheOrder)
{
    const QString download = Download();
    const QStringList pieces = Pieces(download);

    VMLogCapture log;
    TcmShopData* order = M.ImportFromOriginalFTPData(download, &Props);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(VMReadFile(download + u"$FILE/a.jpg"_s), PhotoA);
    EXPECT_EQ(VMReadFile(download + u"$FILE/b.jpg"_s), PhotoB);
    EXPECT_EQ(VMReadFile(download + u"$OVERLAY/frame.png"_s), Overlay);
    for (const QString& piece : pieces) {
        EXPECT_FALSE(QFileInfo::exists(piece));
    }
    // The pieces are joined into order.krz before the export. A successful import removes it
    // together with the pieces, whereas the failing piece cases further down expect it to remain.
    EXPECT_FALSE(QFileInfo::exists(download + u"order.krz"_s));
    ExpectSavedAsImported(download);

    EXPECT_TRUE(Reported(InfoJoin));
    EXPECT_TRUE(Reported(InfoUnzip));
    // The count covers the container's three entries, two photos and one overlay image, and not
    // the three pieces, which happen to be as many.
    EXPECT_TRUE(Logged(log, u"ImFOFTPD:Archive File Count - 3"_s));
    EXPECT_TRUE(Logged(log, u"ImFOFTPD:Export $OVERLAY\\frame.png -> "_s + download));
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:TRUE"_s);
}

TEST_F(VMShopImportServerOrdersTest, PieceExportStopsWhenTheEventCancels)
{
    const QString download = Download();
    const QStringList pieces = Pieces(download);
    // Joining reports under another text, so it runs to its end, and a report of 0 percent does
    // not cancel either. The stop therefore falls inside the export: a.jpg is written, b.jpg is
    // not, and the pieces stay on disk.
    CancelAt = [](const TReport& AReport) { return AReport.Info == InfoUnzip && AReport.Percent > 0; };
    VMLogCapture log;
    EXPECT_EQ(M.ImportFromOriginalFTPData(download, nullptr), nullptr);
    EXPECT_EQ(M.Count(), 0);
    EXPECT_TRUE(QFileInfo::exists(download + u"$FILE/a.jpg"_s));
    EXPECT_FALSE(QFileInfo::exists(download + u"$FILE/b.jpg"_s));
    for (const QString& piece : pieces) {
        EXPECT_TRUE(QFileInfo::exists(piece));
    }
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:FALSE"_s);
}

TEST_F(VMShopImportServerOrdersTest, FolderWithoutArchiveIsRegisteredOnlyInTheOwnFormat)
{
    // The missing photo is c.jpg, named in the ini while only a.jpg and b.jpg are written. The
    // Memo case drops the first 8 characters of OrderIni, the section header with its line break,
    // because it supplies that header itself and puts the memo directly below it.
    const struct
    {
        const char* Name;
        QString Ini;
        bool Encipher;
        bool Registered;
    } cases[] = {
        {"own format", OrderIni, false, true},
        {"own format, enciphered as on the server", OrderIni, true, true},
        // This memo makes one line of the cipher text read as a section header.
        {"enciphered, a section in the cipher text", u"[:Info]\nMemo=38403\n"_s + OrderIni.mid(8), true, true},
        {"a photo missing", OrderIni + u"[c.jpg]\nName=c.jpg\n"_s, false, false},
        {"enciphered, a photo missing", OrderIni + u"[c.jpg]\nName=c.jpg\n"_s, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString download = F.Dir.File(QString::fromLatin1(c.Name)) + u'/';
        VMOrderFixture::WriteAnsi(download + u"shopdata.ini"_s, c.Ini);
        VMOrderFixture::WriteBytes(download + u"$FILE/a.jpg"_s, PhotoA);
        VMOrderFixture::WriteBytes(download + u"$FILE/b.jpg"_s, PhotoB);
        if (c.Encipher) {
            ASSERT_TRUE(VMEncryptFileInPlace(download + u"shopdata.ini"_s, ProgramKey));
            if (c.Ini.contains(u"Memo="_s)) {
                // Makes sure the Memo case still tests what it is for. If the key or the cipher
                // changed and the enciphered text no longer read as having a section, this fails
                // instead of letting the case pass as an ordinary enciphered one.
                TVMIniFile raw(download + u"shopdata.ini"_s);
                QStringList sections;
                raw.ReadSections(&sections);
                ASSERT_FALSE(sections.isEmpty());
            }
        }
        const QByteArray before = VMReadFile(download + u"shopdata.ini"_s);

        VMLogCapture log;
        TcmShopData* order = M.ImportFromOriginalFTPData(download, nullptr);
        EXPECT_EQ(order != nullptr, c.Registered);
        EXPECT_EQ(Logged(log, u"ImFOFTPD:Not Original Data"_s), !c.Registered);
        EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s),
                  c.Registered ? u"ImportFromOriginalFTPData:TRUE"_s : u"ImportFromOriginalFTPData:FALSE"_s);
        // A refused plain folder must keep its shopdata.ini byte for byte. The refused enciphered
        // case is left out, so nothing is demanded here of its file's contents.
        if (!c.Registered && !c.Encipher) {
            EXPECT_EQ(VMReadFile(download + u"shopdata.ini"_s), before);
        }
        if (order) {
            EXPECT_EQ(order->UserName, u"Tanaka"_s);
        }
    }
}

TEST_F(VMShopImportServerOrdersTest, AFolderThatCannotBeAddedRaisesAfterTheEndLine)
{
    // The format test passes; loading refuses an item file that is missing.
    const QString download = Download();
    VMOrderFixture::WriteAnsi(download + u"shopdata.ini"_s,
                              u"[:Info]\nLoadSource=sdlsMedia\n[a.jpg]\nName=a.jpg\nPRA-B001.ItemFile=gone.jpg\n"_s);
    VMOrderFixture::WriteBytes(download + u"$FILE/a.jpg"_s, PhotoA);
    VMLogCapture log;
    // Handlers are tried in the order written, so the test passes only if an exception gets past
    // the first one and is caught as Exception with this message. Returning normally and being
    // caught as EVMException are both failures.
    try {
        M.ImportFromOriginalFTPData(download, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const EVMException&) {
        ADD_FAILURE() << "the base class is raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TcmShopDataManager: ImportFromOriginalFTPData"_s);
    }
    EXPECT_EQ(M.Count(), 0);
    EXPECT_TRUE(Logged(log, u"ImFOFTPD:Import Error"_s));
    // The capture still holds the end line although the call left by an exception, so the log
    // framing is complete on this way out as well.
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:FALSE"_s);
}

// --- The remote station's form --------------------------------------------------------------------

TEST_F(VMShopImportServerOrdersTest, RemoteFormUnpacksTheWholeFolderAndDeletesCompletedIni)
{
    const QString source = Source();
    // The file goes into the folder that is packed, so it reaches the download only by unpacking.
    // Its absence after the import then shows that it was removed.
    VMOrderFixture::WriteBytes(source + u"completed.ini"_s, "[Info]\nCompleted=TRUE\n");
    const QString download = Download();
    TVMZip zip;
    ASSERT_TRUE(zip.NewZip(download + u"order.zip"_s, ProgramKey, 64 * 1024, TzpCompressionLevel::clNormal));
    // Unlike the FTP form, the whole order folder is packed, shopdata.ini included. The download
    // folder holds nothing but volumes beforehand.
    ASSERT_TRUE(zip.AddFiles(source.chopped(1), QString(), u"*"_s, faAnyFile, QString()));
    ASSERT_TRUE(zip.SaveZip());
    const QStringList volumes = zip.SavedFiles();
    zip.CloseZip();
    ASSERT_GE(volumes.size(), 2);

    VMLogCapture log;
    ASSERT_NE(M.ImportFromOriginalFTPData4R(download, &Props), nullptr);
    EXPECT_FALSE(QFileInfo::exists(download + u"completed.ini"_s));
    EXPECT_EQ(VMReadFile(download + u"$FILE/a.jpg"_s), PhotoA);
    EXPECT_EQ(VMReadFile(download + u"$OVERLAY/frame.png"_s), Overlay);
    for (const QString& volume : volumes) {
        EXPECT_FALSE(QFileInfo::exists(volume));
    }
    ExpectSavedAsImported(download);
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData4R"_s), u"ImportFromOriginalFTPData4R:TRUE"_s);

    // Nothing to unpack and not of the own format; a broken volume.
    const QString empty = F.Dir.File(u"Empty"_s) + u'/';
    QDir().mkpath(empty);
    // EndLine returns the first match, so without clearing, the TRUE line of the import above
    // would answer for this one.
    log.Clear();
    EXPECT_EQ(M.ImportFromOriginalFTPData4R(empty, nullptr), nullptr);
    EXPECT_TRUE(Logged(log, u"ImFOFTPD4R:Not Original Data"_s));
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData4R"_s), u"ImportFromOriginalFTPData4R:FALSE"_s);

    const QString broken = F.Dir.File(u"Broken"_s) + u'/';
    VMOrderFixture::WriteBytes(broken + u"order.zip.001"_s, QByteArray(3000, 'x'));
    log.Clear();
    EXPECT_EQ(M.ImportFromOriginalFTPData4R(broken, nullptr), nullptr);
    EXPECT_TRUE(Logged(log, u"ImFOFTPD4R:OpenZip Error:"_s + broken + u"order.zip.001"_s));
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData4R"_s), u"ImportFromOriginalFTPData4R:FALSE"_s);
    EXPECT_TRUE(QFileInfo::exists(broken + u"order.zip.001"_s));
    // Only the first of the three imports counts; neither the empty nor the broken folder leaves
    // an order in the list.
    EXPECT_EQ(M.Count(), 1);
}

// --- Hostile and broken downloads -----------------------------------------------------------------

TEST_F(VMShopImportServerOrdersTest, EntriesLeavingTheOrderFolderAreRefusedAndNothingIsRegistered)
{
    // Seen from $FILE, where the zip is unpacked, the first two names both resolve to evil.txt
    // directly in the order folder: the second enters $OVERLAY and then climbs two levels. The
    // third is an absolute path.
    const QByteArray escapes[] = {"../evil.txt", "$OVERLAY/../../evil.txt", "/tmp/evil.txt"};
    int n = 0;
    for (const QByteArray& escape : escapes) {
        SCOPED_TRACE(escape.toStdString());
        // Each name gets an order folder two levels below a shared parent, so a file that climbed
        // out of the order would still land inside the test folder, where the Tree check at the
        // end looks.
        const QString download = F.Dir.File(u"zip/"_s + QString::number(++n) + u"/order"_s) + u'/';
        VMOrderFixture::WriteAnsi(download + u"shopdata.ini"_s, OrderIni);
        // The bad entry comes last, after two good ones. As a.jpg must not be found afterwards
        // either, one refused name has to leave none of the archive's photos behind.
        VMOrderFixture::WriteBytes(download + u"file.zip.001"_s,
                                   VMRawZip({{"a.jpg", PhotoA}, {"b.jpg", PhotoB}, {escape, "evil"}}));
        VMLogCapture log;
        EXPECT_EQ(M.ImportFromOriginalFTPData(download, nullptr), nullptr);
        EXPECT_TRUE(Logged(log, u"ImFOFTPD:UnZip Error:"_s + download + u"$FILE/"_s));
        EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:FALSE"_s);
        EXPECT_TRUE(QFileInfo::exists(download + u"file.zip.001"_s));
        EXPECT_FALSE(QFileInfo::exists(download + u"$FILE/a.jpg"_s));
    }

    const QString download = F.Dir.File(u"krd/order"_s) + u'/';
    VMOrderFixture::WriteAnsi(download + u"shopdata.ini"_s, OrderIni);
    const QString container = F.Dir.File(u"evil.krc"_s);
    {
        TVMArchiveFile archive;
        ASSERT_TRUE(archive.NewFile(container));
        ASSERT_NE(archive.WriteFile(F.Dir.Write(u"in/a.jpg"_s, PhotoA), QString()), nullptr);
        // Container entries use backslashes, so the climbing folder is written that way. It stands
        // between two good entries, and the import must end with an export error at it.
        ASSERT_NE(archive.WriteFile(F.Dir.Write(u"in/evil.txt"_s, "evil"), u"..\\.."_s), nullptr);
        ASSERT_NE(archive.WriteFile(F.Dir.Write(u"in/b.jpg"_s, PhotoB), QString()), nullptr);
    }
    const QStringList pieces = Cut(VMReadFile(container), download);
    VMLogCapture log;
    EXPECT_EQ(M.ImportFromOriginalFTPData(download, nullptr), nullptr);
    EXPECT_TRUE(Logged(log, u"ImFOFTPD:Export Error"_s));
    EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:FALSE"_s);
    for (const QString& piece : pieces) {
        EXPECT_TRUE(QFileInfo::exists(piece));
    }

    EXPECT_EQ(M.Count(), 0);
    // The source file in/evil.txt was written by the test and is the one place where the name is
    // allowed. The check runs after the zip and the piece cases, so it covers what they left in
    // the whole test folder.
    for (const QString& file : Tree())
        EXPECT_FALSE(file.endsWith(u"evil.txt"_s) && !file.startsWith(u"in/"_s)) << file.toStdString();
}

TEST_F(VMShopImportServerOrdersTest, BrokenVolumesAndTruncatedPiecesEndWithTheirLogLine)
{
    // A zip keeps its directory at the end, so a missing or shortened last volume fails on
    // opening. Damage in the first or a middle volume leaves the directory readable and shows only
    // during unpacking, which is why the expected log lines differ.
    const struct
    {
        const char* Name;
        std::function<void(const QString& ADownload, const QStringList& AVolumes)> Damage;
        QString Line;
    } zipCases[] = {
        {"first volume garbage", [](const QString&, const QStringList& V) { VMOrderFixture::WriteBytes(V.first(), QByteArray(5000, 'x')); },
         u"ImFOFTPD:UnZip Error:"_s},
        {"last volume missing", [](const QString&, const QStringList& V) { QFile::remove(V.last()); },
         u"ImFOFTPD:OpenZip Error:"_s},
        {"last volume truncated", [](const QString&, const QStringList& V) { VMOrderFixture::WriteBytes(V.last(), VMReadFile(V.last()).left(100)); },
         u"ImFOFTPD:OpenZip Error:"_s},
        {"middle volume flipped", [](const QString&, const QStringList& V) {
             QByteArray data = VMReadFile(V[1]);
             // Changes every 97th byte from offset 100, about 675 bytes in a full volume of 65536.
             // The XOR value is not zero, so each touched byte really differs, while the length of
             // the volume stays the same.
             for (qsizetype i = 100; i < data.size(); i += 97) data[i] = char(data[i] ^ 0x5A);
             VMOrderFixture::WriteBytes(V[1], data);
         },
         u"ImFOFTPD:UnZip Error:"_s},
    };
    for (const auto& c : zipCases) {
        SCOPED_TRACE(c.Name);
        const QString download = F.Dir.File(u"Broken/"_s + QString::fromLatin1(c.Name)) + u'/';
        QDir().mkpath(download);
        const QStringList volumes = PipelineVolumes(download);
        // With at least three volumes the first, the second and the last are different files, so
        // each case damages the one it names.
        ASSERT_GE(volumes.size(), 3);
        c.Damage(download, volumes);
        VMLogCapture log;
        EXPECT_EQ(M.ImportFromOriginalFTPData(download, nullptr), nullptr);
        EXPECT_TRUE(Logged(log, c.Line));
        EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:FALSE"_s);
        // Only the first volume is checked, because one case removes the last one itself. A failed
        // import must leave the download in place.
        EXPECT_TRUE(QFileInfo::exists(volumes.first()));
    }

    const struct
    {
        const char* Name;
        int CutTail;
        QString Line;
    } pieceCases[] = {
        {"last piece truncated", 5000, u"ImFOFTPD:Archive Open Error"_s},
        {"header only", 0, u"ImFOFTPD:Archive File Count - 0"_s},
    };
    for (const auto& c : pieceCases) {
        SCOPED_TRACE(c.Name);
        const QString download = F.Dir.File(u"Pieces/"_s + QString::fromLatin1(c.Name)) + u'/';
        QDir().mkpath(download);
        QStringList pieces;
        // A positive cut damages a full container. With 0 the container is made without any entry,
        // so it opens but reports a count of 0, which also has to end as a failure.
        if (c.CutTail > 0) {
            pieces = Pieces(download, c.CutTail);
        } else {
            TVMArchiveFile archive;
            ASSERT_TRUE(archive.NewFile(F.Dir.File(u"empty.krc"_s)));
            VMOrderFixture::WriteAnsi(download + u"shopdata.ini"_s, OrderIni);
            pieces = Cut(VMReadFile(F.Dir.File(u"empty.krc"_s)), download);
        }
        VMLogCapture log;
        EXPECT_EQ(M.ImportFromOriginalFTPData(download, nullptr), nullptr);
        EXPECT_TRUE(Logged(log, c.Line));
        EXPECT_EQ(EndLine(log, u"ImportFromOriginalFTPData"_s), u"ImportFromOriginalFTPData:FALSE"_s);
        for (const QString& piece : pieces) {
            EXPECT_TRUE(QFileInfo::exists(piece));
        }
        // The joined file stays after a failure, as do the pieces; only a successful import cleans
        // up.
        EXPECT_TRUE(QFileInfo::exists(download + u"order.krz"_s));
    }
    EXPECT_EQ(M.Count(), 0);
}

// --- Copy of a finished order ---------------------------------------------------------------------

TEST_F(VMShopImportServerOrdersTest, ImportFromOriginalCopiesUnderTheRootByOrderNumber)
{
    const QString source = Source();
    TcmShopData* order = M.ImportFromOriginal(source, &Props);
    ASSERT_NE(order, nullptr);
    const QString target = M.RootDir() + Code + u'/';
    EXPECT_EQ(order->RootDir(), target);
    EXPECT_EQ(VMReadFile(target + u"$FILE/b.jpg"_s), PhotoB);
    EXPECT_EQ(VMReadFile(target + u"$OVERLAY/frame.png"_s), Overlay);
    // The source has to be intact afterwards, so the import copies and does not move.
    EXPECT_TRUE(QFileInfo::exists(source + u"$FILE/b.jpg"_s));
    ExpectSavedAsImported(target);
    QStringList copied;
    for (const TReport& r : Reports)
        if (r.Info == InfoCopy && r.Type == TcmShopDataType::sdtOriginal) copied.append(r.SubInfo);
    // The reports follow the order of copying, so they are sorted before comparing. The exact list
    // also demands that each of the four files is reported once and only once.
    copied.sort();
    EXPECT_EQ(copied, (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"frame.png"_s, u"shopdata.ini"_s}));

    // Another format gives nothing and copies nothing.
    const QString foreign = F.Dir.File(u"Foreign/X1"_s) + u'/';
    VMOrderFixture::WriteAnsi(foreign + u"shopdata.ini"_s, OrderIni);
    VMOrderFixture::WriteBytes(foreign + u"order.xml"_s, "<order/>");
    EXPECT_EQ(M.ImportFromOriginal(foreign, nullptr), nullptr);
    EXPECT_FALSE(QFileInfo::exists(M.RootDir() + u"X1"_s));
    EXPECT_EQ(M.Count(), 1);
}

TEST_F(VMShopImportServerOrdersTest, ImportFromOriginalCancelledDuringTheCopyRemovesTheTarget)
{
    const QString source = Source();
    // Cancelling only above 50 percent lets the copy begin, so a partly filled target can exist
    // that has to be removed.
    CancelAt = [](const TReport& AReport) { return AReport.Percent > 50; };
    EXPECT_EQ(M.ImportFromOriginal(source, nullptr), nullptr);
    EXPECT_TRUE(M.Cancel);
    EXPECT_FALSE(QFileInfo::exists(M.RootDir() + Code));
    EXPECT_EQ(M.Count(), 0);

    // The next import clears the flag.
    CancelAt = [](const TReport&) { return false; };
    EXPECT_NE(M.ImportFromOriginal(source, nullptr), nullptr);
    EXPECT_FALSE(M.Cancel);
}

TEST_F(VMShopImportServerOrdersTest, ImportFromOriginalCancelledOntoAnExistingOrderFolderKeepsIt)
{
    // The order is there already, with a file of its own; a second import of it is cancelled.
    const QString source = Source();
    ASSERT_NE(M.ImportFromOriginal(source, nullptr), nullptr);
    const QString target = M.RootDir() + Code + u'/';
    // This file exists only in the target, not in the source. If the cancelled import removed the
    // folder or built it anew, the file would be gone, while a.jpg alone could have been copied
    // again.
    VMOrderFixture::WriteBytes(target + u"$FILE/kept.jpg"_s, "kept");
    CancelAt = [](const TReport& AReport) { return AReport.Percent > 50; };
    EXPECT_EQ(M.ImportFromOriginal(source, nullptr), nullptr);
    EXPECT_TRUE(M.Cancel);
    EXPECT_EQ(VMReadFile(target + u"$FILE/kept.jpg"_s), "kept");
    EXPECT_EQ(VMReadFile(target + u"$FILE/a.jpg"_s), PhotoA);
    EXPECT_TRUE(QFileInfo::exists(target + u"shopdata.ini"_s));

    // The same for a folder imported from the root itself.
    EXPECT_EQ(M.ImportFromOriginal(target, nullptr), nullptr);
    // CancelAt is still the one that stops above 50 percent, so the null result above is expected.
    // Source and target are the same folder here, and removing the target would destroy the order
    // being imported.
    EXPECT_EQ(VMReadFile(target + u"$FILE/b.jpg"_s), PhotoB);
    EXPECT_EQ(VMReadFile(target + u"$FILE/kept.jpg"_s), "kept");
}

}  // namespace VMShopImportServerOrders
