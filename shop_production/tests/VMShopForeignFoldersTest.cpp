// Intake from foreign order folders: each kind's reader, the choice by kind, and folders that
// must give nothing (wrong kind, missing files, links leading out, hostile order.xml).

#include "VERarDateTime.h"
#include "VMFiles.h"
#include "VMLogCapture.h"
#include "VMOrderTestSupport.h"
#include "VMProperties.h"
#include "VMShop.h"
#include "VMShopType.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The macro comes from the build and must expand to a string literal, since QStringLiteral accepts
// nothing else. CopyFixture puts the fixture's name behind it, so it has to name the folder that
// holds the foreign_* fixtures.
const QString OrderDataDir = QStringLiteral(ORDAVINE_ORDER_TEST_DATA_DIR);

using TReader = bool (TcmShopDataManager::*)(const QString&, TVMFilesEx*, TVMProperties*);

// TOTAL says 2 but three frames follow, so the third user name must not be used: c.jpg keeps its
// file name. The first frame writes A.JPG while the test's file is a.jpg, which needs a match that
// ignores case. The escaped ampersand and the CDATA section must both come out as plain text,
// giving "海 & 空.jpg" and "b-user.jpg".
const QByteArray FramesXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ORDER ID=\"12\">\n"
    "  <ORDERTIME>2024/12/31 10:00:00</ORDERTIME>\n"
    "  <ALL-PRINTS/>\n"
    "  <FRAMES>\n"
    "    <TOTAL>2</TOTAL>\n"
    "    <FRAME><UP-WEB-FILE-NAME>A.JPG</UP-WEB-FILE-NAME>\n"
    "           <UP-USER-FILE-NAME>海 &amp; 空.jpg</UP-USER-FILE-NAME></FRAME>\n"
    "    <FRAME><UP-WEB-FILE-NAME>b.jpg</UP-WEB-FILE-NAME>\n"
    "           <UP-USER-FILE-NAME><![CDATA[b-user.jpg]]></UP-USER-FILE-NAME></FRAME>\n"
    "    <FRAME><UP-WEB-FILE-NAME>c.jpg</UP-WEB-FILE-NAME>\n"
    "           <UP-USER-FILE-NAME>beyond total.jpg</UP-USER-FILE-NAME></FRAME>\n"
    "  </FRAMES>\n"
    "</ORDER>\n";

// Nine levels of ten: a billion "lol" once expanded.
QByteArray entityBomb()
{
    // lol0 is plain text, and each later entity refers ten times to the one before it: lol1 is 10
    // times "lol", lol2 is 100 times, lol9 is 10^9 times. The document itself stays below a few
    // kilobytes, so a limit on file size would not stop it. The ORDER element has a valid time,
    // which leaves the declaration as the reason to refuse it.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE ORDER [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        xml += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j) xml += "&lol" + QByteArray::number(i - 1) + ";";
        xml += "\">\n";
    }
    xml += "]>\n<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS>&lol9;</ALL-PRINTS></ORDER>\n";
    return xml;
}

// GoogleTest builds a new object of this class for each test, so every test starts with its own
// temporary folder and its own manager. Tests build order folders below Dir, by CopyFixture or
// Write, hand them to a reader of Manager and compare the result through Names and FolderDate.
class VMShopForeignFoldersTest : public ::testing::Test
{
protected:
    VMTestDir Dir;
    // Dir must stay declared above Manager: members are initialised in order of declaration, and
    // this initialiser already calls Dir.File. In reverse, Manager is destroyed while its folder
    // object still exists.
    TcmShopDataManager Manager{Dir.File(u"Datas"_s), QString()};
    const QDateTime Clock{QDate(2025, 3, 4), QTime(5, 6, 7)};

    void SetUp() override
    {
        // The lambda captures this, which is valid for as long as Manager can call it because
        // Manager is a member of the same object. The fixed time makes a date taken from the clock
        // differ from the folder date that the tests expect.
        Manager.SetClock([this] { return Clock; });
    }

    // Qt cannot name entries whose names are not UTF-8, so the temporary folder could not
    // remove itself once a test made one: the whole tree goes by its bytes first.
    ~VMShopForeignFoldersTest() override
    {
        // The destructor body runs before the members are destroyed, so Dir.Path() is still valid
        // here. The overload with an error code is used because the other one throws on failure,
        // and an exception leaving a destructor ends the program.
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(Dir.Path()).toStdString()), error);
    }

    // A copy of one of the order tests' foreign folders (data/<fixture>/input/incoming).
    QString CopyFixture(const QString& AFixture, const QString& AName)
    {
        const QString from = OrderDataDir + u'/' + AFixture + u"/input/incoming"_s;
        const QString to = Dir.File(AName);
        QDir().mkpath(to);
        // Hidden entries are included so that the copy holds what the fixture holds, and folders
        // are listed as well as files because QFile::copy creates no folder for its target.
        QDirIterator it(from, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The rest of the path keeps its leading slash, so it can be put straight behind the
            // target: with from ending in "incoming", ".../incoming/IMAGE/a.jpg" gives
            // "/IMAGE/a.jpg" and lands in to + "/IMAGE/a.jpg".
            const QString target = to + path.mid(from.size());
            if (QFileInfo(path).isDir()) QDir().mkpath(target);
            else QFile::copy(path, target);
        }
        return to;
    }

    // Callers pass paths in folders they have not made, such as "$IMAGE/A/1.jpg", and rely on
    // WriteBytes to make them. An existing file is replaced, which is how a test puts its own
    // order.xml over the fixture's. The path is returned for callers that need it again.
    QString Write(const QString& APath, const QByteArray& AData)
    {
        VMOrderFixture::WriteBytes(APath, AData);
        return APath;
    }

    // The result is sorted because a folder search promises no order that a test could rely on.
    // Duplicates stay in the list, so a file taken twice makes the comparison fail. With ADisplay
    // the Name property is read, otherwise the file's own name.
    static QStringList Names(const TVMFilesEx& AFiles, bool ADisplay)
    {
        QStringList names;
        for (int i = 0; i < AFiles.Count(); ++i)
            names.append(ADisplay ? AFiles.Items(i)->Props().GetString(u"Name"_s) : AFiles.Items(i)->Name());
        names.sort();
        return names;
    }

    // Adding or removing an entry changes a folder's modification time, so call this after the
    // last write to the folder. The tests compare doubles with it, and it expects the readers to
    // derive the date from the same time stamp.
    static TDateTime FolderDate(const QString& AFolder)
    {
        return VMQDateTimeToDateTime(QFileInfo(AFolder).lastModified());
    }
};

// One row of the table in the first test. Name serves as trace text and also as the name of the
// copied folder, so it must be usable as a folder name and is what OriginalFolderName has to
// return.
struct TKindCase
{
    const char* Name;
    QString Fixture;
    std::vector<std::pair<QString, QByteArray>> Extra;  // files added to the copy
    TReader Reader;
    TReader OtherReader;  // a reader of another kind, which must refuse the folder
    QString Kind;
    QStringList Files;         // file names taken, sorted
    QStringList DisplayNames;  // their Name properties, sorted
};

}  // namespace

TEST_F(VMShopForeignFoldersTest, EachKindIsReadByItsReaderAndByTheAutomaticChoice)
{
    using M = TcmShopDataManager;
    // The section name is the image's file name, and OriginalFileName in it becomes the display
    // name without its quotes. There is no section for b.png, which therefore keeps its own name.
    // The order date given here is not what the F02 row expects in Date; see the expected value
    // below.
    const QByteArray conditionF02 = "[OrderInformation]\r\nOrderNumber=\"12\"\r\nPrintCnt=\"3\"\r\n"
                                    "DecideOrderDateTime=\"2024/12/31 10:00:00\"\r\n"
                                    "[a.jpg]\r\nOriginalFileName=\"IMG 0001.jpg\"\r\n";
    // The extra files probe what a reader takes and what it leaves: b.BMP, notes.txt, b.RAW and a
    // top.jpg outside DATA must stay out, while DATA/sub/b.jpg and X/deep/c.jpg must be found in
    // deeper folders. Each row lists the file names and display names separately because F02 and
    // F03 can rename an image for display.
    const std::vector<TKindCase> cases = {
        {"F01 without the BMP", u"foreign_f01"_s, {{u"b.BMP"_s, "x"}}, &M::GetFilesFromF01, &M::GetFilesFromQ01,
         u"sdtF01"_s, {u"a.jpg"_s}, {u"a.jpg"_s}},
        {"F02 with names from Condition.txt", u"foreign_f02"_s,
         {{u"Condition.txt"_s, conditionF02}, {u"b.png"_s, "x"}, {u"notes.txt"_s, "x"}}, &M::GetFilesFromF02,
         &M::GetFilesFromF04, u"sdtF02"_s, {u"a.jpg"_s, u"b.png"_s}, {u"IMG 0001.jpg"_s, u"b.png"_s}},
        {"F03 with names from the frames", u"foreign_f03"_s,
         {{u"order.xml"_s, FramesXml}, {u"a.jpg"_s, "x"}, {u"b.jpg"_s, "x"}, {u"c.jpg"_s, "x"}},
         &M::GetFilesFromF03, &M::GetFilesFromF05, u"sdtF03"_s, {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s},
         {u"b-user.jpg"_s, u"c.jpg"_s, u"海 & 空.jpg"_s}},
        {"F04 from DATA and below", u"foreign_f04"_s, {{u"DATA/sub/b.jpg"_s, "x"}, {u"top.jpg"_s, "x"}},
         &M::GetFilesFromF04, &M::GetFilesFromF02, u"sdtF04"_s, {u"a.jpg"_s, u"b.jpg"_s}, {u"a.jpg"_s, u"b.jpg"_s}},
        {"F05 without the RAW", u"foreign_f05"_s, {{u"b.RAW"_s, "x"}}, &M::GetFilesFromF05, &M::GetFilesFromF01,
         u"sdtF05"_s, {u"a.jpg"_s}, {u"a.jpg"_s}},
        {"Q01 from all folders", u"foreign_q01"_s, {{u"X/deep/c.jpg"_s, "x"}}, &M::GetFilesFromQ01,
         &M::GetFilesFromF01, u"sdtQ01"_s, {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s},
         {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}},
        {"Q02 from all folders", u"foreign_q02"_s, {}, &M::GetFilesFromQ02, &M::GetFilesFromQ01, u"sdtQ02"_s,
         {u"a.jpg"_s}, {u"a.jpg"_s}},
    };
    for (const TKindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = CopyFixture(c.Fixture, QString::fromLatin1(c.Name));
        for (const auto& [name, data] : c.Extra) Write(folder + u'/' + name, data);
        // Read after the extra files are written, since they change the folder's time; the readers
        // themselves must leave it as it is.
        const TDateTime written = FolderDate(folder);

        // With and without the delimiter, by the kind's reader and by the automatic choice.
        for (const QString& path : {folder, folder + u'/'}) {
            // Together with the two spellings of the path this makes four runs for each kind, and
            // all four must give the same result. The automatic choice is thus held to exactly
            // what the kind's own reader delivers.
            for (const TReader reader : {c.Reader, TReader(&M::GetFilesAuto)}) {
                TVMFilesEx files;
                files.Add()->SetPath(u"/kept/entry.jpg"_s);
                TVMProperties props;
                props.SetString(u"Kept"_s, u"yes"_s);
                ASSERT_TRUE((Manager.*reader)(path, &files, &props)) << path.toStdString();
                ASSERT_EQ(files.Items(0)->Path(), u"/kept/entry.jpg"_s);  // appended, never cleared
                // The entry that was there before is taken out so that the name lists and the loop
                // below see just the files the reader added.
                files.Delete(0);
                EXPECT_EQ(Names(files, false), c.Files);
                EXPECT_EQ(Names(files, true), c.DisplayNames);
                for (int i = 0; i < files.Count(); ++i) {
                    const TVMFileEx* file = files.Items(i);
                    EXPECT_TRUE(file->Path().startsWith(folder + u'/'));
                    EXPECT_FALSE(file->IsDir());
                    EXPECT_EQ(file->Size(), QFileInfo(file->Path()).size());
                }
                EXPECT_EQ(props.GetString(u"Kept"_s), u"yes"_s);
                EXPECT_EQ(props.GetString(u"OriginalFolderName"_s), QString::fromLatin1(c.Name));
                EXPECT_EQ(props.GetString(u"OriginalShopDataType"_s), c.Kind);
                for (const QString& key : {u"GeneratorVersion"_s, u"GeneratorBuild"_s, u"UserName"_s,
                                           u"UserTelephone"_s}) {
                    // Two separate demands: the key has to be set as a string, and its value has
                    // to be empty. A reader that left the key out altogether would fail the first.
                    EXPECT_TRUE(props.ItemExists(key, TVMPropertyClass::String)) << key.toStdString();
                    EXPECT_TRUE(props.GetString(key).isEmpty()) << key.toStdString();
                }
                // Of these kinds just F03 takes its date from the order, from ORDERTIME. The
                // others use the folder's modification time, F02 included, although its
                // Condition.txt carries a DecideOrderDateTime.
                const TDateTime expected =
                    c.Kind == u"sdtF03"_s ? VMStrToDateTime(u"2024/12/31 10:00:00"_s) : written;
                EXPECT_DOUBLE_EQ(props.GetDateTime(u"Date"_s), expected);
            }
        }
        TVMFilesEx files;
        TVMProperties props;
        // Fresh lists are used, so the zero counts below show that a reader refusing a folder adds
        // neither files nor properties.
        EXPECT_FALSE((Manager.*c.OtherReader)(folder, &files, &props));
        EXPECT_EQ(files.Count(), 0);
        EXPECT_EQ(props.Count(), 0);
    }
}

TEST_F(VMShopForeignFoldersTest, KioskTakesTheDiscOrderedImagesOfTheImageSubFoldersWithTheirSettings)
{
    const QString folder = CopyFixture(u"foreign_kiosk"_s, u"kiosk"_s);
    // A section is named by the path below $IMAGE with a backslash, so [A\1.jpg] describes
    // $IMAGE/A/1.jpg. Of the five sections three say HasDiscOrder=TRUE; 2.JPG says FALSE and 3.jpg
    // says nothing, and both are left out. All five files are written to disk, which leaves the
    // settings as the one thing that decides.
    VMOrderFixture::WriteAnsi(folder + u"/order.ini"_s,
                              u"[Info]\nVersion=3.1\nBuild=42\nName=山田 花子\nTelephone=03-1234-5678\n"
                              u"Date=2024/12/31 10:00:00\n"
                              u"[A\\1.jpg]\nHasDiscOrder=TRUE\nCaption=旅行\nRotate=90\nGroupCode=2\nAddGroupCode=5\n"
                              u"[A\\2.JPG]\nHasDiscOrder=FALSE\nCaption=no\n"
                              u"[A\\3.jpg]\nCaption=no\n"
                              u"[B\\clip.mp4]\nHasDiscOrder=TRUE\nMovieIndex=TRUE\nDuration=12.5\nAddGroupCode=7\n"
                              u"[B\\note.xyz]\nHasDiscOrder=TRUE\n"_s);
    for (const QString& name : {u"A/1.jpg"_s, u"A/2.JPG"_s, u"A/3.jpg"_s, u"B/clip.mp4"_s, u"B/note.xyz"_s})
        Write(folder + u"/$IMAGE/"_s + name, "x");

    TVMFilesEx files;
    TVMProperties props;
    ASSERT_TRUE(Manager.GetFilesAuto(folder, &files, &props));
    // $IMAGE/a.jpg of the fixture lies directly in $IMAGE and is not taken; sub-folder files
    // are taken without the extension filter.
    EXPECT_EQ(Names(files, false), (QStringList{u"1.jpg"_s, u"clip.mp4"_s, u"note.xyz"_s}));
    EXPECT_EQ(props.GetString(u"OriginalShopDataType"_s), u"sdtQuentarKiosk"_s);
    EXPECT_EQ(props.GetString(u"GeneratorVersion"_s), u"3.1"_s);
    EXPECT_EQ(props.GetString(u"GeneratorBuild"_s), u"42"_s);
    EXPECT_EQ(props.GetString(u"UserName"_s), u"山田 花子"_s);
    EXPECT_EQ(props.GetString(u"UserTelephone"_s), u"03-1234-5678"_s);
    EXPECT_DOUBLE_EQ(props.GetDateTime(u"Date"_s), VMStrToDateTime(u"2024/12/31 10:00:00"_s));

    // Entries are found by name because their order is not part of the test. 1.jpg has a
    // GroupCode, so its AddGroupCode of 5 is kept, and its Caption becomes Name. clip.mp4 has no
    // Caption and keeps its file name, its MovieIndex turns up as ExportImages, and its
    // AddGroupCode of 7 is dropped. Keys a section does not give must be absent, not zero.
    for (int i = 0; i < files.Count(); ++i) {
        const TVMProperties& p = files.Items(i)->Props();
        const QString name = files.Items(i)->Name();
        SCOPED_TRACE(name.toStdString());
        if (name == u"1.jpg"_s) {
            EXPECT_EQ(p.GetString(u"Name"_s), u"旅行"_s);
            EXPECT_EQ(p.GetInteger(u"Rotate"_s), 90);
            EXPECT_EQ(p.GetInteger(u"AddGroupCode"_s), 5);
            EXPECT_FALSE(p.ItemExists(u"ExportImages"_s));
            EXPECT_FALSE(p.ItemExists(u"Duration"_s));
        } else if (name == u"clip.mp4"_s) {
            EXPECT_EQ(p.GetString(u"Name"_s), u"clip.mp4"_s);
            EXPECT_TRUE(p.GetBoolean(u"ExportImages"_s));
            EXPECT_DOUBLE_EQ(p.GetExtended(u"Duration"_s), 12.5);
            EXPECT_FALSE(p.ItemExists(u"Rotate"_s));
            EXPECT_FALSE(p.ItemExists(u"AddGroupCode"_s));  // no GroupCode
        }
    }
}

TEST_F(VMShopForeignFoldersTest, KioskEdgeCases)
{
    // One image without HasDiscOrder: read, nothing taken, the order's properties set; the
    // date falls back to the folder's.
    const QString folder = Dir.File(u"only"_s);
    Write(folder + u"/order.ini"_s, "[A\\1.jpg]\r\nCaption=x\r\n");
    Write(folder + u"/$IMAGE/A/1.jpg"_s, "x");
    TVMFilesEx files;
    TVMProperties props;
    // True with an empty list is a result of its own: the folder was read as an order, but no
    // image was ordered for the disc. A caller therefore cannot take true to mean that there are
    // files.
    ASSERT_TRUE(Manager.GetFilesFromQuentarKiosk(folder, &files, &props));
    EXPECT_EQ(files.Count(), 0);
    EXPECT_EQ(props.GetString(u"OriginalFolderName"_s), u"only"_s);
    EXPECT_EQ(props.GetString(u"OriginalShopDataType"_s), u"sdtQuentarKiosk"_s);
    EXPECT_DOUBLE_EQ(props.GetDateTime(u"Date"_s), FolderDate(folder));

    // The fixture as it stands: its only image lies directly in $IMAGE, which has no sub-folder.
    const QString flat = CopyFixture(u"foreign_kiosk"_s, u"flat"_s);
    // This makes sure the folder is recognised as a kiosk order, so the false that follows comes
    // from reading it and not from an unknown kind.
    ASSERT_EQ(GetShopDataType(flat), TcmShopDataType::sdtQuentarKiosk);
    EXPECT_FALSE(Manager.GetFilesAuto(flat, &files, &props));

    // A sub-folder without a file of an enabled extension anywhere in $IMAGE.
    const QString noImages = Dir.File(u"noimages"_s);
    // The section asks for the file, yet the folder is refused. The extension test applies to
    // $IMAGE as a whole: in the test above note.xyz was taken because images with enabled
    // extensions lay in the same tree.
    Write(noImages + u"/order.ini"_s, "[A\\n.xyz]\r\nHasDiscOrder=TRUE\r\n");
    Write(noImages + u"/$IMAGE/A/n.xyz"_s, "x");
    EXPECT_FALSE(Manager.GetFilesFromQuentarKiosk(noImages, &files, &props));

    // A file name that cannot name a section is simply not taken.
    const QString odd = Dir.File(u"odd"_s);
    Write(odd + u"/order.ini"_s, "[A\\1.jpg]\r\nHasDiscOrder=TRUE\r\n");
    Write(odd + u"/$IMAGE/A/1.jpg"_s, "x");
    Write(odd + u"/$IMAGE/A/a=b.jpg"_s, "x");
    TVMFilesEx oddFiles;
    ASSERT_TRUE(Manager.GetFilesFromQuentarKiosk(odd, &oddFiles, &props));
    EXPECT_EQ(Names(oddFiles, false), QStringList{u"1.jpg"_s});
}

TEST_F(VMShopForeignFoldersTest, F01TakesOnlyTheJpegBesideBmpAndTag)
{
    const QString folder = Dir.File(u"f01"_s);
    // The extension is written in upper case to show that JPG counts as well as jpg.
    for (const QString& name : {u"a.JPG"_s, u"b.BMP"_s, u"x.tag"_s}) Write(folder + u'/' + name, "x");
    TVMFilesEx files;
    TVMProperties props;
    ASSERT_TRUE(Manager.GetFilesFromF01(folder, &files, &props));
    EXPECT_EQ(Names(files, false), QStringList{u"a.JPG"_s});
}

TEST_F(VMShopForeignFoldersTest, F03WithoutAValidOrderTimeIsNotRead)
{
    const QString folder = CopyFixture(u"foreign_f03"_s, u"f03"_s);
    // FramesXml is const and replace works in place, hence the copy. The image is written too, so
    // that the bad time is the one reason for refusing the folder.
    Write(folder + u"/order.xml"_s, QByteArray(FramesXml).replace("2024/12/31 10:00:00", "yesterday"));
    Write(folder + u"/a.jpg"_s, "x");
    TVMFilesEx files;
    TVMProperties props;
    EXPECT_FALSE(Manager.GetFilesFromF03(folder, &files, &props));
    EXPECT_FALSE(Manager.GetFilesAuto(folder, &files, &props));
    EXPECT_EQ(files.Count(), 0);
    EXPECT_EQ(props.Count(), 0);
}

TEST_F(VMShopForeignFoldersTest, F03FramesThatDoNotReadLeaveTheFileNames)
{
    // No FRAMES, a TOTAL that is no number, and a TOTAL far beyond the frames there are.
    const QList<QByteArray> bodies = {
        "",
        "<FRAMES><TOTAL>two</TOTAL><FRAME><UP-WEB-FILE-NAME>a.jpg</UP-WEB-FILE-NAME>"
        "<UP-USER-FILE-NAME>user.jpg</UP-USER-FILE-NAME></FRAME></FRAMES>",
        "<FRAMES><TOTAL>2147483647</TOTAL><FRAME><UP-WEB-FILE-NAME>b.jpg</UP-WEB-FILE-NAME>"
        "<UP-USER-FILE-NAME>user.jpg</UP-USER-FILE-NAME></FRAME></FRAMES>",
    };
    // In the second body the frame does name a.jpg, but without a readable TOTAL its user name is
    // not used. In the third, TOTAL is the largest 32-bit signed number while there is one frame,
    // and that one names b.jpg: the reader has to stop when the frames run out, and a.jpg finds no
    // match. All three still read as valid orders.
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.constData());
        VMTestDir dir;
        Write(dir.File(u"order.xml"_s), "<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS/>" +
                                            body + "</ORDER>");
        Write(dir.File(u"a.jpg"_s), "x");
        TVMFilesEx files;
        TVMProperties props;
        ASSERT_TRUE(Manager.GetFilesFromF03(dir.Path(), &files, &props));
        EXPECT_EQ(Names(files, true), QStringList{u"a.jpg"_s});
    }
}

TEST_F(VMShopForeignFoldersTest, NothingIsReadFromAFolderOfNoKindOrWithoutArguments)
{
    using M = TcmShopDataManager;
    // Four paths that belong to no foreign kind: a lone image without a marker, a folder with a
    // shopdata.ini, a folder that does not exist and an empty path.
    const QString plain = Dir.File(u"plain"_s);
    Write(plain + u"/a.jpg"_s, "x");
    const QString own = Dir.File(u"own"_s);
    Write(own + u"/shopdata.ini"_s, "[:Info]\r\nLoadSource=sdlsShare\r\n");
    Write(own + u"/a.jpg"_s, "x");
    for (const QString& path : {plain, own, Dir.File(u"missing"_s), QString()}) {
        SCOPED_TRACE(path.toStdString());
        TVMFilesEx files;
        files.Add()->SetPath(u"kept"_s);
        TVMProperties props;
        props.SetInteger(u"Kept"_s, 1);
        for (const TReader reader : {&M::GetFilesAuto, &M::GetFilesFromQuentarKiosk, &M::GetFilesFromF01,
                                     &M::GetFilesFromF02, &M::GetFilesFromF03, &M::GetFilesFromF04,
                                     &M::GetFilesFromF05, &M::GetFilesFromQ01, &M::GetFilesFromQ02})
            EXPECT_FALSE((Manager.*reader)(path, &files, &props));
        // Checked after all nine readers have run on the same two objects, so one stray entry from
        // any of them would show. The one file and one property put in beforehand must be all
        // there is.
        EXPECT_EQ(files.Count(), 1);
        EXPECT_EQ(props.Count(), 1);
    }

    const QString q01 = CopyFixture(u"foreign_q01"_s, u"q01"_s);
    TVMFilesEx files;
    TVMProperties props;
    // The folder is a good Q01 order, so the null argument is the one thing wrong. Either output
    // missing is enough for false, and the files list given in the second call must stay empty.
    EXPECT_FALSE(Manager.GetFilesAuto(q01, nullptr, &props));
    EXPECT_FALSE(Manager.GetFilesFromQ01(q01, &files, nullptr));
    EXPECT_EQ(files.Count(), 0);
}

TEST_F(VMShopForeignFoldersTest, AFolderOfItsKindWithoutFilesGivesFalse)
{
    // Each marker file left alone with no image beside it.
    const QString f02 = CopyFixture(u"foreign_f02"_s, u"f02"_s);
    QFile::remove(f02 + u"/a.jpg"_s);
    // Nothing is removed from this copy because the F03 fixture holds no image of its own; the
    // first test has to add its images.
    const QString f03 = CopyFixture(u"foreign_f03"_s, u"f03"_s);
    const QString f04 = CopyFixture(u"foreign_f04"_s, u"f04"_s);
    QFile::remove(f04 + u"/DATA/a.jpg"_s);
    const QString f05 = CopyFixture(u"foreign_f05"_s, u"f05"_s);
    QFile::remove(f05 + u"/a.jpg"_s);
    // The folder is not empty but holds just a raw file, which F05 does not take as an image.
    Write(f05 + u"/only.raw"_s, "x");
    const QString q01 = Dir.File(u"q01"_s);
    Write(q01 + u"/X/notes.txt"_s, "x");
    for (const QString& folder : {f02, f03, f04, f05, q01}) {
        SCOPED_TRACE(folder.toStdString());
        // Without this check the test could pass for the wrong reason, since a folder of unknown
        // kind gives false as well.
        ASSERT_NE(GetShopDataType(folder), TcmShopDataType::sdtUnknown);
        TVMFilesEx files;
        TVMProperties props;
        EXPECT_FALSE(Manager.GetFilesAuto(folder, &files, &props));
        EXPECT_EQ(files.Count(), 0);
        EXPECT_EQ(props.Count(), 0);
    }
}

TEST_F(VMShopForeignFoldersTest, LinksLeadingOutOfTheOrderFolderAreNotTaken)
{
    // The outside folder is a sibling of the order folders in the same temporary tree, so the
    // links lead to files that exist and can be read. They are left out for where they lead, not
    // because they are broken.
    const QString outside = Dir.File(u"outside"_s);
    Write(outside + u"/secret.jpg"_s, "secret");
    Write(outside + u"/more/other.jpg"_s, "secret");

    const QString f01 = CopyFixture(u"foreign_f01"_s, u"f01"_s);
    ASSERT_TRUE(QFile::link(outside + u"/secret.jpg"_s, f01 + u"/secret.jpg"_s));
    ASSERT_TRUE(QFile::link(f01 + u"/a.jpg"_s, f01 + u"/inner.jpg"_s));  // a link inside stays
    TVMFilesEx files;
    TVMProperties props;
    ASSERT_TRUE(Manager.GetFilesAuto(f01, &files, &props));
    EXPECT_EQ(Names(files, false), (QStringList{u"a.jpg"_s, u"inner.jpg"_s}));

    // The only image is a link out: nothing to take.
    QFile::remove(f01 + u"/a.jpg"_s);
    // With a.jpg gone inner.jpg points at nothing, so neither of the two links left in the folder
    // gives an image.
    TVMFilesEx none;
    EXPECT_FALSE(Manager.GetFilesAuto(f01, &none, &props));
    EXPECT_EQ(none.Count(), 0);

    // A sub-folder of $IMAGE that is a link to a folder outside.
    const QString kiosk = Dir.File(u"kiosk"_s);
    // The linked file has a section with HasDiscOrder=TRUE just like 1.jpg, so the settings would
    // let it through and the link is what keeps it out.
    Write(kiosk + u"/order.ini"_s, "[A\\1.jpg]\r\nHasDiscOrder=TRUE\r\n[L\\other.jpg]\r\nHasDiscOrder=TRUE\r\n");
    Write(kiosk + u"/$IMAGE/A/1.jpg"_s, "x");
    ASSERT_TRUE(QFile::link(outside + u"/more"_s, kiosk + u"/$IMAGE/L"_s));
    TVMFilesEx kioskFiles;
    ASSERT_TRUE(Manager.GetFilesAuto(kiosk, &kioskFiles, &props));
    EXPECT_EQ(Names(kioskFiles, false), QStringList{u"1.jpg"_s});

    // Q01: a sub-folder link out is not entered.
    const QString q01 = CopyFixture(u"foreign_q01"_s, u"q01"_s);
    // Q01 takes images from its sub-folders, so entering this link would add other.jpg to the
    // result.
    ASSERT_TRUE(QFile::link(outside + u"/more"_s, q01 + u"/L"_s));
    TVMFilesEx q01Files;
    ASSERT_TRUE(Manager.GetFilesAuto(q01, &q01Files, &props));
    EXPECT_EQ(Names(q01Files, false), (QStringList{u"a.jpg"_s, u"b.jpg"_s}));
}

TEST_F(VMShopForeignFoldersTest, FilesNamedInCp932AreTakenThroughTheirAccessPaths)
{
    // Names from a Japanese PC are no UTF-8: the search lists them under access paths of their
    // own, which still lead into the order folder.
    const QString folder = CopyFixture(u"foreign_q01"_s, u"q01"_s);
    // From here on the paths are plain bytes. The new names are not valid UTF-8 and could not pass
    // through QString unchanged, which is why the folder and files are made with system calls.
    const QByteArray native = QFile::encodeName(folder);
    const QByteArray photos = native + "/\x8e\xca\x90\x5e";  // "写真"
    const QList<QByteArray> raw = {photos + "/a.jpg", native + "/\x83\x65\x83\x58\x83\x67.jpg"};  // "テスト.jpg"
    // The folder has to exist before the files are opened, because open creates a file but not its
    // parent folder.
    ASSERT_EQ(::mkdir(photos.constData(), 0755), 0);
    for (const QByteArray& path : raw) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    TVMFilesEx files;
    TVMProperties props;
    ASSERT_TRUE(Manager.GetFilesAuto(folder, &files, &props));
    EXPECT_EQ(props.GetString(u"OriginalShopDataType"_s), u"sdtQ01"_s);
    // IMAGE/a.jpg and X/b.jpg of the fixture, 写真/a.jpg and テスト.jpg.
    EXPECT_EQ(Names(files, true), (QStringList{u"a.jpg"_s, u"a.jpg"_s, u"b.jpg"_s, u"テスト.jpg"_s}));
}

TEST_F(VMShopForeignFoldersTest, OrderXmlWithAnEntityBombOrAnExternalEntityIsRefused)
{
    const QList<QByteArray> hostile = {
        entityBomb(),
        "<?xml version=\"1.0\"?><!DOCTYPE ORDER SYSTEM \"http://127.0.0.1:9/order.dtd\">"
        "<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS/></ORDER>",
        "<?xml version=\"1.0\"?><!DOCTYPE ORDER [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
        "<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS/>"
        "<FRAMES><TOTAL>1</TOTAL><FRAME><UP-WEB-FILE-NAME>a.jpg</UP-WEB-FILE-NAME>"
        "<UP-USER-FILE-NAME>&x;</UP-USER-FILE-NAME></FRAME></FRAMES></ORDER>",
    };
    // Each document has a valid order time and an image beside it, so it would pass as F03 but for
    // its document type declaration. The three declare nested entities, an external DTD and an
    // external entity that a frame uses as its user name.
    for (const QByteArray& xml : hostile) {
        VMTestDir dir;
        Write(dir.File(u"order.xml"_s), xml);
        Write(dir.File(u"a.jpg"_s), "x");
        VMLogCapture log;
        TVMFilesEx files;
        TVMProperties props;
        EXPECT_FALSE(Manager.GetFilesFromF03(dir.Path(), &files, &props));
        EXPECT_FALSE(Manager.GetFilesAuto(dir.Path(), &files, &props));
        EXPECT_EQ(files.Count(), 0);
        EXPECT_EQ(props.Count(), 0);
        // QStringList::filter with a QString looks for the text as it stands, so the bar is part
        // of the expected log line and does not mean "or".
        EXPECT_FALSE(log.Lines().filter(u"IsSDTF03|document type declaration refused"_s).isEmpty())
            << log.Lines().join(u'\n').toStdString();
    }
}

// An order.xml above the size limit is refused before it is parsed (a log line says so), even
// when it is well-formed; one of the limit's size is read.
TEST_F(VMShopForeignFoldersTest, OrderXmlAboveTheSizeLimitIsRefusedBeforeItIsParsed)
{
    // The two sizes lie one byte apart on either side of the check, so a comparison with the wrong
    // operator fails one of the runs.
    for (const qint64 size : {OrderXmlMaxBytes, OrderXmlMaxBytes + 1}) {
        SCOPED_TRACE(size);
        // The frames, then a comment that fills the file to its size.
        QByteArray xml = FramesXml + "<!--";
        // The 3 leaves room for the closing "-->". With n bytes written so far, n + (size - n - 3)
        // + 3 gives exactly size. XML allows a comment after the root element, and the filler
        // contains no "--", which a comment may not hold, so the larger file is still well-formed.
        xml += QByteArray(size - xml.size() - 3, 'x') + "-->";
        ASSERT_EQ(xml.size(), size);
        VMTestDir dir;
        const QString file = Write(dir.File(u"order.xml"_s), xml);
        Write(dir.File(u"A.JPG"_s), "x");
        VMLogCapture log;
        TVMFilesEx files;
        TVMProperties props;
        const bool fits = size <= OrderXmlMaxBytes;
        EXPECT_EQ(Manager.GetFilesFromF03(dir.Path(), &files, &props), fits);
        EXPECT_EQ(Names(files, true), fits ? QStringList{u"海 & 空.jpg"_s} : QStringList());
        // The expected text contains the full path and the limit in bytes, 16 * 1024 * 1024, so it
        // has to be changed together with OrderXmlMaxBytes.
        const QString refused = u"order.xml rejected: "_s + file + u" -> larger than 16777216 bytes"_s;
        EXPECT_EQ(log.Messages().filter(refused).size(), fits ? 0 : 1) << log.Lines().join(u'\n').toStdString();
    }
}

TEST_F(VMShopForeignFoldersTest, SettingsFilesWithInvalidBytesAreReadWithoutCrashing)
{
    // order.ini: a broken section header and a broken caption; the intact section still counts.
    const QString kiosk = Dir.File(u"kiosk"_s);
    // The zero bytes are added as a QByteArray of given length because a zero inside the literal
    // would end the text there. They and the junk follow the intact section, so the reader must
    // cope with broken bytes before, within and after it.
    Write(kiosk + u"/order.ini"_s,
          "[Info]\r\nName=\x81\xff\xfe\r\n[A\\\x82\xff.jpg]\r\nHasDiscOrder=TRUE\r\n"
          "[A\\1.jpg]\r\nHasDiscOrder=TRUE\r\nCaption=\xff\xff\r\n" + QByteArray(3, '\0') + "junk\r\n");
    Write(kiosk + u"/$IMAGE/A/1.jpg"_s, "x");
    VMLogCapture log;
    TVMFilesEx files;
    TVMProperties props;
    ASSERT_TRUE(Manager.GetFilesAuto(kiosk, &files, &props));
    EXPECT_EQ(Names(files, false), QStringList{u"1.jpg"_s});
    EXPECT_FALSE(log.Messages().filter(u"Undecodable bytes"_s).isEmpty());

    // Condition.txt whose per-file section is broken: the name falls back to the file name.
    const QString f02 = CopyFixture(u"foreign_f02"_s, u"f02"_s);
    QFile condition(f02 + u"/Condition.txt"_s);
    // Append keeps the fixture's Condition.txt, so the folder is still recognised as F02 and just
    // the section for a.jpg is broken.
    ASSERT_TRUE(condition.open(QIODevice::Append));
    condition.write("\r\n[a.jpg]\r\nOriginalFileName=\"\xff\xfe\r\n");
    condition.close();
    TVMFilesEx f02Files;
    TVMProperties f02Props;
    ASSERT_TRUE(Manager.GetFilesAuto(f02, &f02Files, &f02Props));
    ASSERT_EQ(f02Files.Count(), 1);
    EXPECT_FALSE(f02Files.Items(0)->Props().GetString(u"Name"_s).isEmpty());

    // Broken date keys leave the folder date.
    const QString dated = Dir.File(u"dated"_s);
    // The key is present but its value does not read as a date, which must count the same as no
    // date at all. The image is ordered properly, so the read as a whole still succeeds.
    Write(dated + u"/order.ini"_s, "[Info]\r\nDate=\xff\xfe 2024\r\n[A\\1.jpg]\r\nHasDiscOrder=TRUE\r\n");
    Write(dated + u"/$IMAGE/A/1.jpg"_s, "x");
    TVMProperties datedProps;
    TVMFilesEx datedFiles;
    ASSERT_TRUE(Manager.GetFilesAuto(dated, &datedFiles, &datedProps));
    EXPECT_DOUBLE_EQ(datedProps.GetDateTime(u"Date"_s), FolderDate(dated));
}
