// Address labels and order notes: the shop's template filled from the order, flattened into
// a print job of one picture with its DPOF file and files.ini; the orders they skip and the
// templates that cannot be used.

#include "VMOrderTestSupport.h"
#include "VMShopPrintTestSupport.h"

#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMLayers.h"
#include "VMLogCapture.h"
#include "VMMediaLib.h"
#include "VMShopDisc.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTime>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Both print folder names end in "/" and are appended directly to the order root, which ends in
// "/" too.
const QString kLabelFolder = QStringLiteral("o [Print XOV-ADDR] 宛名プリント/");
const QString kNoteFolder = QStringLiteral("o [Print XOV-ADDR] 出荷表/");

// The settings beside the template: a default style, then texts 0 to 4 and, after the gap at
// 5, a text 6 that is never reached. Text 2 has no layer in the template; text 4 names no field.
const QString kLabelSettings = QStringLiteral("[DefaultString]\nSize=22\nColor=0x00000000\nAntialias=FALSE\n"
                                         "Bold=FALSE\nAlign=0\nVAlign=1\n"
                                         "[String_0]\nType=UserNameAuto\nPrefix=To:\nSuffix=!\n"
                                         "[String_1]\nType=OrderCode\nSize=20\nColor=0x000000FF\nBold=TRUE\nAlign=2\n"
                                         "[String_2]\nType=UserName\n"
                                         "[String_3]\nType=ShopName\nAlign=1\n"
                                         "[String_4]\nType=NoSuchField\n"
                                         "[String_6]\nType=UserName\n");

// An order with all that a label or note needs. The payer and the addressee, and the own and the
// remote shop, have different names, so the finished picture tells which of them was used.
struct VMLabelFixture : VMOrderFixture
{
    // The manager keeps a pointer to this member, so the fixture must stay where it was built and
    // not be copied.
    TcmShopContactInfo Shop;
    TcmShopData* Item = nullptr;

    VMLabelFixture()
    {
        Item = Manager->Add();
        Item->SetRootDir(Root() + QStringLiteral("order1/"));
        // The order code decides whether an order gets a note, and GeneratorType whether it gets a
        // label. With this code and sdgtOrdavine the order takes a label and no note.
        Item->OrderCode = QStringLiteral("261217-VLT-01-00001");
        Item->GeneratorType = TcmShopDataGeneratorType::sdgtOrdavine;
        Item->UserName = QStringLiteral("Taro Payer");
        Item->UserNameS = QStringLiteral("Hana Addressee");
        Item->UserTelephone = QStringLiteral("03-1234-5678");
        Item->UsePaymentPerson = false;
        Item->ShopInfoOfRemote.ShopName = QStringLiteral("Remote Shop");
        Shop.ShopName = QStringLiteral("Shop Ordavine");
        Manager->OwnShopInfo = &Shop;
        // Comes back as the line "PRT PCH = 12" of the DPOF file.
        Manager->OrdavineAddressQSSChannel = QStringLiteral("12");
        // A fixed clock gives the DPOF file a time that can be compared: 2026:12:17:09:30:05.
        Manager->SetClock([] { return QDateTime(QDate(2026, 12, 17), QTime(9, 30, 5)); });
    }

    QString Templates() const { return Dir.File(QStringLiteral("templates")) + u'/'; }
    // The manager is told only the folder, so it has to find the template there under a name it
    // was not given.
    QString Sheet() const { return Templates() + QStringLiteral("z_sheet.psd"); }

    // A 300 x 200 template over a grey base: red text layers (cleared on loading) and a
    // blue guide that is dropped.
    bool MakeTemplate(const QString& ASettingsFile, const QString& ASettings = kLabelSettings)
    {
        QDir().mkpath(Templates());
        // The name of the settings file tells its use: OrdavineAddress.ini for the label,
        // OrderNote.ini for the note.
        WriteAnsi(Templates() + ASettingsFile, ASettings);
        return VMMakePsd(Sheet(), QSize(300, 200), QStringLiteral("white"),
                         {{QStringLiteral("base"), QRect(0, 0, 300, 200), QStringLiteral("#e0e0e0")},
                          {QStringLiteral("String_0"), QRect(10, 10, 280, 36), QStringLiteral("red")},
                          {QStringLiteral("String_1"), QRect(10, 50, 280, 30), QStringLiteral("red")},
                          {QStringLiteral("String_3"), QRect(10, 90, 280, 30), QStringLiteral("red")},
                          {QStringLiteral("String_4"), QRect(10, 125, 280, 30), QStringLiteral("red")},
                          {QStringLiteral("String_6"), QRect(10, 160, 280, 30), QStringLiteral("red")},
                          {QStringLiteral("!guide"), QRect(0, 0, 300, 200), QStringLiteral("blue")}});
    }

    QString OrderRoot() const { return Item->RootDir(); }
};

// One text for LabelReference to draw: the layer it goes to, its style and its final wording with
// prefix and suffix.
struct VMLabelText
{
    QString Layer;
    TcmGoodsTextInfo Style;
    QString Text;
};

// VAlign is 1 as in the default style of the settings. DrawExt has no line there and is set by
// hand for the drawing.
TcmGoodsTextInfo LabelStyle(int ASize, TColor AColour, bool ABold, int AAlign)
{
    TcmGoodsTextInfo info;
    info.Size = ASize;
    info.Color = AColour;
    info.Bold = ABold;
    info.Align = AAlign;
    info.VAlign = 1;
    info.DrawExt = true;
    return info;
}

// The template with "!" layers dropped, text layers cleared and the given texts drawn.
QImage LabelReference(TcmShopDataManager& AManager, const QString& ASheet, const QList<VMLabelText>& ATexts)
{
    // Builds the expected picture from the same template with the manager's own
    // DrawCustomPrintInfo. A match therefore speaks for the right texts, layers and styles, not
    // for how letters are drawn.
    const std::unique_ptr<TImageEnView> view = VMCreateViewFromPSD(ASheet);
    if (!view) return {};
    VMLayersRemoveByName(view.get(), {QStringLiteral("!")}, {});
    // Must come before the drawing, as clearing afterwards would wipe the new texts. It also takes
    // away the red fill of the layers that get no text.
    VMLayersClearByName(view.get(), {QStringLiteral("String_")}, {});
    for (const VMLabelText& text : ATexts)
        if (!AManager.DrawCustomPrintInfo(VMLayersFindByName(view.get(), text.Layer, {}), text.Style, text.Text, 255))
            return {};
    const std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(view.get(), true);
    return flat ? flat->ToRGB32() : QImage();
}

// Text 0 for Hana Addressee becomes "To:Hana Addressee!" in the default size 22. Text 1 overrides
// size, colour, weight and alignment, and text 3 only the alignment. Texts 2, 4 and 6 are absent
// because they must not appear. The order code is fixed, so a test with another code has to
// replace it.
QList<VMLabelText> LabelTexts(const QString& AName, const QString& AShop)
{
    return {{QStringLiteral("String_0"), LabelStyle(22, 0, false, 0), QStringLiteral("To:") + AName + QStringLiteral("!")},
            {QStringLiteral("String_1"), LabelStyle(20, 0xFF, true, 2), QStringLiteral("261217-VLT-01-00001")},
            {QStringLiteral("String_3"), LabelStyle(22, 0, false, 1), AShop}};
}

// Follows one label through its whole export: old content, picture, DPOF file, files.ini, and the
// record in ExportedInfos that reads files.ini back.
TEST(VMShopAddressLabelTest, TheLabelIsFilledFlattenedAndPrintedAsOneJob)
{
    VMLabelFixture f;
    ASSERT_TRUE(f.MakeTemplate(QStringLiteral("OrdavineAddress.ini")));
    f.Manager->EnableExportOrdavineAdressLabel(f.Templates());
    // Left from an earlier run: the print folder keeps other content, MISC and the image
    // folder are made anew.
    const QString printDir = f.OrderRoot() + kLabelFolder;
    // Three leftovers for three rules: keep.txt must survive, while the old files in MISC and in
    // the image folder must go.
    f.WriteBytes(printDir + QStringLiteral("keep.txt"), "keep");
    f.WriteBytes(printDir + QStringLiteral("MISC/old.txt"), "old");
    f.WriteBytes(f.OrderRoot() + QStringLiteral("$IMAGEX/ORDAVINE_ADDRESS/old.jpg"), "old");

    ASSERT_TRUE(f.Manager->ExportOrdavineAddress(f.Item));

    EXPECT_TRUE(QFileInfo::exists(printDir + QStringLiteral("keep.txt")));
    EXPECT_FALSE(QFileInfo::exists(printDir + QStringLiteral("MISC/old.txt")));
    EXPECT_FALSE(QFileInfo::exists(f.OrderRoot() + QStringLiteral("$IMAGEX/ORDAVINE_ADDRESS/old.jpg")));

    // The picture: the addressee's name (the payer is not used), the order code in its own
    // style, the station's shop name; the text without a field and the one after the gap stay clear.
    const QString image = f.OrderRoot() + QStringLiteral("$IMAGEX/ORDAVINE_ADDRESS/OrdavineAddress.jpg");
    const QImage label(image);
    ASSERT_EQ(label.size(), QSize(300, 200));
    EXPECT_EQ(VMIdentifyQuality(image), 80);
    // Two references that differ only in the name, so that the picture can be matched against the
    // addressee and against the payer.
    const QImage expected = LabelReference(*f.Manager, f.Sheet(), LabelTexts(f.Item->UserNameS, f.Shop.ShopName));
    const QImage payer = LabelReference(*f.Manager, f.Sheet(), LabelTexts(f.Item->UserName, f.Shop.ShopName));
    // JPEG changes the pixels, so likeness is measured rather than equality. The right name must
    // reach more than 27, and the wrong one must lie at least 5 lower: with a match of 35 the
    // payer's picture has to stay below 30.
    const double match = VMPsnr(label, expected);
    EXPECT_GT(match, 27.0);
    EXPECT_LT(VMPsnr(label, payer), match - 5.0) << match;
    // The point at y 140 lies in String_4, which covers 125 to 154, and y 175 in String_6, 160 to
    // 189. The base colour #e0e0e0 is 224 in each channel; 8 is allowed for the JPEG loss. A layer
    // left uncleared would be red.
    EXPECT_TRUE(VMNearColour(label.pixel(20, 140), qRgb(224, 224, 224), 8));
    EXPECT_TRUE(VMNearColour(label.pixel(20, 175), qRgb(224, 224, 224), 8));

    // The DPOF file: the header of the order and one job that climbs to the order root.
    const QStringList dpof = VMOrderFixture::ReadCp932(printDir + QStringLiteral("MISC/AUTPRINT.MRK")).split(QStringLiteral("\r\n"));
    // The header names the payer although the picture shows the addressee. The image path climbs
    // two levels because the file lies in MISC, below the print folder.
    for (const QString& line :
         {QStringLiteral("GEN DTM = 2026:12:17:09:30:05"), QStringLiteral("USR NAM = \"Taro Payer\""),
          QStringLiteral("PRT PSL = NML -PSIZE \"OrdavineAddress\""), QStringLiteral("PRT PCH = 12"),
          QStringLiteral("PRT PID = 001"), QStringLiteral("PRT QTY = 001"), QStringLiteral("IMG FMT = JFIF"),
          QStringLiteral("<IMG SRC = \"../../$IMAGEX/ORDAVINE_ADDRESS/OrdavineAddress.jpg\">"),
          QStringLiteral("PRT CVP1 = 1 -STR \"Ordavin~\"")})
        EXPECT_TRUE(dpof.contains(line)) << line.toStdString() << "\n" << dpof.join(u'\n').toStdString();
    EXPECT_EQ(dpof.filter(QStringLiteral("[JOB]")).size(), 1);
    EXPECT_TRUE(dpof.filter(QStringLiteral("CFG DSC")).isEmpty());

    // files.ini, under its own name, read back as the disc export reads it.
    const QString filesIni = printDir + QStringLiteral("files.ini");
    // Stops here if the file is missing; the default values of the reads below would only blur the
    // cause.
    ASSERT_TRUE(QFileInfo::exists(filesIni));
    TVMIniFile ini(filesIni);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral(":Info"), QStringLiteral("FileNum"), 0), 1);
    // The path is the one of the DPOF file with backslashes. It counts from MISC and not from the
    // folder of files.ini, which is just one level below the order root.
    EXPECT_EQ(ini.ReadString(QStringLiteral("File1"), QStringLiteral("RelativePath"), QString()),
              QStringLiteral("..\\..\\$IMAGEX\\ORDAVINE_ADDRESS\\OrdavineAddress.jpg"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("File1"), QStringLiteral("Name"), QString()), QStringLiteral("OrdavineAddress"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("File1"), QStringLiteral("Quantity"), 0), 1);
    EXPECT_FALSE(ini.KeyExists(QStringLiteral("File1"), QStringLiteral("Date")));

    ASSERT_EQ(f.Item->ExportedInfos().Count(), 1);
    TcmShopDataExportedInfo* info = f.Item->ExportedInfos().Items(0);
    EXPECT_EQ(info->OriginalDir, printDir);
    EXPECT_TRUE(info->IsFree);
    // LoadFiles reads files.ini back, and the path it yields must be the picture written above,
    // which proves that the climb is resolved rightly.
    ASSERT_TRUE(info->LoadFiles());
    ASSERT_EQ(info->Files.Count(), 1);
    EXPECT_EQ(info->Files.Items(0)->Path(), image);
    EXPECT_FALSE(info->Files.Items(0)->Props().GetBoolean(QStringLiteral("DatePrint"), false));

    // With the payer's flag set the label takes the payer's name.
    f.Item->UsePaymentPerson = true;
    // The second export writes to the same path, so the picture is loaded anew and compared with
    // the payer's reference from above.
    ASSERT_TRUE(f.Manager->ExportOrdavineAddress(f.Item));
    EXPECT_GT(VMPsnr(QImage(image), payer), 27.0);
}

TEST(VMShopAddressLabelTest, TheOrderNoteTakesTheAddresseeAndTheRemoteShop)
{
    VMLabelFixture f;
    // This code makes the order one that gets a note; the fixture's code would have it passed
    // over.
    f.Item->OrderCode = QStringLiteral("261217-ABC123-00001");
    f.Item->GeneratorType = TcmShopDataGeneratorType::sdgtKiosk;
    f.Item->UsePaymentPerson = true;  // the note ignores it
    ASSERT_TRUE(f.MakeTemplate(QStringLiteral("OrderNote.ini")));
    f.Manager->EnableExportRemoteKioskOrderNote(f.Templates());
    // Not an order through the order server: no label, and true.
    f.Manager->EnableExportOrdavineAdressLabel(f.Templates());
    // The folder holds OrderNote.ini but no settings for a label, so an attempt would fail. The
    // result true shows that the order is passed over before the template is looked for.
    EXPECT_TRUE(f.Manager->ExportOrdavineAddress(f.Item));
    EXPECT_FALSE(QFileInfo::exists(f.OrderRoot() + kLabelFolder));

    ASSERT_TRUE(f.Manager->ExportRemoteOrderNote(f.Item));
    const QString image = f.OrderRoot() + QStringLiteral("$IMAGEX/REMOTE_ORDER_NOTE/RemoteOrderNote.jpg");
    // The addressee's name although UsePaymentPerson is set, and the remote shop instead of the
    // station's own.
    QList<VMLabelText> texts = LabelTexts(f.Item->UserNameS, f.Item->ShopInfoOfRemote.ShopName);
    texts[1].Text = f.Item->OrderCode;
    EXPECT_GT(VMPsnr(QImage(image), LabelReference(*f.Manager, f.Sheet(), texts)), 27.0);
    const QString printDir = f.OrderRoot() + kNoteFolder;
    const QStringList dpof = VMOrderFixture::ReadCp932(printDir + QStringLiteral("MISC/AUTPRINT.MRK")).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(dpof.contains(QStringLiteral("PRT PSL = NML -PSIZE \"RemoteOrderNote\"")));
    EXPECT_TRUE(dpof.contains(QStringLiteral("<IMG SRC = \"../../$IMAGEX/REMOTE_ORDER_NOTE/RemoteOrderNote.jpg\">")));
    TVMIniFile ini(printDir + QStringLiteral("files.ini"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("File1"), QStringLiteral("Name"), QString()), QStringLiteral("RemoteOrderNote"));
    // Only the note is recorded; the label that was passed over left no entry.
    EXPECT_EQ(f.Item->ExportedInfos().Count(), 1);

    // An order of the order server is no remote order: no note, and true.
    VMLabelFixture other;
    // Uses the folder with the usable note template, so the missing note is due to the kind of
    // order and not to the template.
    other.Manager->EnableExportRemoteKioskOrderNote(f.Templates());
    EXPECT_TRUE(other.Manager->ExportRemoteOrderNote(other.Item));
    EXPECT_FALSE(QFileInfo::exists(other.OrderRoot() + kNoteFolder));
}

// Both exports fail in the same way, at saving the picture. Both return false and record nothing,
// but only the note writes an exclamation to the log under its own section.
TEST(VMShopAddressLabelTest, SavingErrorsAreLoggedForTheNoteOnly)
{
    const struct
    {
        const char* Case;
        bool Note;
    } cases[] = {{"label", false}, {"note", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        VMLabelFixture f;
        // The new code alone is enough for a note; GeneratorType stays at sdgtOrdavine.
        if (c.Note) f.Item->OrderCode = QStringLiteral("261217-ABC123-00001");
        ASSERT_TRUE(f.MakeTemplate(c.Note ? QStringLiteral("OrderNote.ini") : QStringLiteral("OrdavineAddress.ini")));
        f.Manager->EnableExportOrdavineAdressLabel(f.Templates());
        f.Manager->EnableExportRemoteKioskOrderNote(f.Templates());
        // The picture cannot be saved where a file stands in place of the image folders.
        f.WriteBytes(f.OrderRoot() + QStringLiteral("$IMAGEX"), "a file");
        // Begins after the preparation, so only the export's own messages are searched.
        VMLogCapture log;
        EXPECT_FALSE(c.Note ? f.Manager->ExportRemoteOrderNote(f.Item) : f.Manager->ExportOrdavineAddress(f.Item));
        bool logged = false;
        for (const TVMLogEntry& entry : log.Entries())
            logged = logged
                     || (entry.Section == QStringLiteral("TcmShopDataManager.ExportRemoteOrderNote")
                         && entry.Type == TVMLogType::ltExclamation);
        EXPECT_EQ(logged, c.Note);
        EXPECT_EQ(f.Item->ExportedInfos().Count(), 0);
    }
}

TEST(VMShopAddressLabelTest, MissingAndUnusableTemplatesGiveFalse)
{
    // Each case spoils one thing in a setup that would otherwise work, so a result of false can be
    // traced to that one thing.
    const struct
    {
        const char* Case;
        std::function<void(VMLabelFixture&)> Prepare;
    } cases[] = {
        {"no template folder", [](VMLabelFixture& f) { f.Manager->EnableExportOrdavineAdressLabel(QString()); }},
        {"no settings file", [](VMLabelFixture& f) { QFile::remove(f.Templates() + QStringLiteral("OrdavineAddress.ini")); }},
        {"no template", [](VMLabelFixture& f) { QFile::remove(f.Sheet()); }},
        {"corrupt template", [](VMLabelFixture& f) { f.WriteBytes(f.Sheet(), "8BPS but nothing after it"); }},
        {"huge template",
         [](VMLabelFixture& f) {
             // A header that claims 30000 x 30000 pixels, nothing after it.
             QByteArray head("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
             // PSD numbers are stored with the highest byte first: 30000 is 0x7530 and is written
             // as 00 00 75 30.
             for (const quint32 v : {30000u, 30000u})
                 head.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
             // The length is given because the text holds zero bytes, at the first of which it
             // would otherwise end.
             head.append("\0\x08\0\x03", 4);
             f.WriteBytes(f.Sheet(), head);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // A new order and folder for each case, so that no damage carries over to the next.
        VMLabelFixture f;
        ASSERT_TRUE(f.MakeTemplate(QStringLiteral("OrdavineAddress.ini")));
        f.Manager->EnableExportOrdavineAdressLabel(f.Templates());
        // Runs after the template was made and enabled, since the cases take away or replace parts
        // of that state.
        c.Prepare(f);
        EXPECT_FALSE(f.Manager->ExportOrdavineAddress(f.Item));
        // A failure must leave no picture, no files.ini and no record, so nothing that comes later
        // can take the order for a printed one.
        EXPECT_FALSE(QFileInfo::exists(f.OrderRoot() + QStringLiteral("$IMAGEX/ORDAVINE_ADDRESS/OrdavineAddress.jpg")));
        EXPECT_FALSE(QFileInfo::exists(f.OrderRoot() + kLabelFolder + QStringLiteral("files.ini")));
        EXPECT_EQ(f.Item->ExportedInfos().Count(), 0);
        // Orders of the other kind are not touched.
        f.Item->GeneratorType = TcmShopDataGeneratorType::sdgtController;
        // The template is still spoiled here, so true shows that the kind of order is checked
        // before the template is touched.
        EXPECT_TRUE(f.Manager->ExportOrdavineAddress(f.Item));
    }
    VMLabelFixture f;
    // A null order is a failure, unlike an order of the other kind, which is passed over with
    // true.
    EXPECT_FALSE(f.Manager->ExportOrdavineAddress(nullptr));
    EXPECT_FALSE(f.Manager->ExportRemoteOrderNote(nullptr));
}

}  // namespace
