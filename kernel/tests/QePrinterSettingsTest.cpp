/*
 * Tests how TqePrinter loads and saves receipt printer settings through an ini file, in two modes
 * chosen by SaveWithSpecialMode. In special mode the settings are separate keys under
 * ":PrinterSetting", exchanged with a fake back end; otherwise they pass as bytes through a
 * printer object installed for a scope. The tests put the fake or the file into a known state,
 * call LoadPrinter or SavePrinter, then look at the fake's fields or the file's lines. Failures
 * arrive as EVMException, which the fixture turns into a list that can be compared.
 */
#include "QePrinter.h"

#include "QeTestPrinter.h"
#include "VMException.h"
#include "VMIniFile.h"
#include "VMTestDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using QeTestPrinter::TFakeBackEnd;
using QeTestPrinter::TPrinterObjectScope;
using C = TnkPrinterCap;

namespace {

// The foundation's printer object with two printers and settings as plain bytes.
class TFakePrinterObject final : public TVMPrinterObject
{
public:
    QStringList Printers() const override { return {u"Dev-A"_s, u"Dev-B"_s}; }
    QString SelectedPrinter() const override { return Selected; }
    bool SelectPrinter(const QString& APrinter) override
    {
        // An unknown name is refused before anything changes, so the old selection and its bytes
        // stay.
        if (!Printers().contains(APrinter)) return false;
        Selected = APrinter;
        // Settings belong to the selected printer. Bytes found after a switch must therefore have
        // been applied again, which the device mode test relies on.
        Blob.clear();
        return true;
    }
    std::optional<QByteArray> Settings() const override
    {
        // No value means that no printer is selected; a selected printer without settings gives an
        // empty array instead.
        if (Selected.isEmpty()) return std::nullopt;
        return Blob;
    }
    bool ApplySettings(const QByteArray& ASettings) override
    {
        Blob = ASettings;
        return true;
    }

    QString Selected;
    QByteArray Blob;
};

// Each test gets its own instance, so printer, back end and directory start fresh. Special mode is
// the default here; tests of the other mode switch it off.
class QePrinterSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test keeps its own pointer to the fake, so it can change the fake after SetBackEnd
        // and see what Printer did to it.
        Back = std::make_shared<TFakeBackEnd>();
        // Index counts into Names, with -1 for no printer. It starts on a name that no settings
        // here ask for, so a move to 1 or 2 proves that a load selected something.
        Back->Names = {u"Other"_s, u"Receipt-A"_s, u"Receipt-B"_s};
        Back->Index = 0;
        Printer.SetBackEnd(Back);
        // The template must exist, or LoadPrinter raises before it selects a printer.
        Printer.ReceiptRTF = Root.Write(u"Receipt.rtf"_s, "{\\rtf1 x}");
        // This sets just the path. The file appears when a test calls Settings or SavePrinter, so
        // a test that does neither runs without one.
        Printer.Ini = Root.File(u"SettingForPrinter.ini"_s);
        Printer.SaveWithSpecialMode = true;
    }

    // Writes the settings file with the lines of section ":PrinterSetting".
    void Settings(const QString& ALines)
    {
        Root.Write(u"SettingForPrinter.ini"_s, (u"[:PrinterSetting]\r\n"_s + ALines).toUtf8());
    }

    // The message and section of what LoadPrinter or SavePrinter raised; empty when nothing.
    template <typename F>
    QStringList Raised(F ACall)
    {
        // Other exception types pass through and fail the test. Success gives an empty list, so
        // one comparison covers both outcomes.
        try {
            ACall();
        } catch (const EVMException& e) {
            return {e.Message(), e.Section()};
        }
        return {};
    }

    // Gives an empty list when the file cannot be opened. Splitting at CR LF and dropping empty
    // parts removes the piece after the last line end, and blank lines with it.
    QStringList FileLines() const
    {
        QFile file(Printer.Ini);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromLatin1(file.readAll()).split(u"\r\n"_s, Qt::SkipEmptyParts);
    }

    VMTestDir Root;
    TqePrinter Printer;
    std::shared_ptr<TFakeBackEnd> Back;
};

TEST_F(QePrinterSettingsTest, WithoutSettingsFileThePrinterStays)
{
    // A missing file is no error in either mode. The name stays empty although Index points at a
    // printer, so PrinterName does not simply report the back end's current entry.
    for (const bool special : {false, true}) {
        Printer.SaveWithSpecialMode = special;
        EXPECT_EQ(Raised([&] { Printer.LoadPrinter(); }), QStringList());
        EXPECT_EQ(Printer.PrinterName(), QString());
        EXPECT_EQ(Back->Index, 0);
        EXPECT_FALSE(Back->Dirty);
    }
}

TEST_F(QePrinterSettingsTest, MissingTemplateStopsFirst)
{
    // These settings are valid, so the template alone can cause the failure, and Index staying 0
    // shows that no printer was selected first.
    Settings(u"PrinterName=Receipt-A\r\n"_s);
    Printer.ReceiptRTF = Root.File(u"none.rtf"_s);
    EXPECT_EQ(Raised([&] { Printer.LoadPrinter(); }),
              (QStringList{u"レシート用RTFファイルが存在しません"_s, u"TqePrinter.LoadPrinter"_s}));
    EXPECT_EQ(Back->Index, 0);
}

TEST_F(QePrinterSettingsTest, SpecialModeFindsThePrinterWithoutCaseAndSpaces)
{
    // The name matches entry 2 despite case and surrounding spaces. PrinterName then gives the
    // back end's spelling, not the file's.
    Settings(u"PrinterName=  receipt-b  \r\n"_s);
    EXPECT_EQ(Raised([&] { Printer.LoadPrinter(); }), QStringList());
    EXPECT_EQ(Back->Index, 2);
    EXPECT_EQ(Printer.PrinterName(), u"Receipt-B"_s);
}

TEST_F(QePrinterSettingsTest, SpecialModeFailures)
{
    // Three different causes share this message. The steps build on each other: the refusal set in
    // the second is still there when the third empties the list.
    const QStringList failed{u"レシート設定の読み込みに失敗しました(NK)"_s, u"TqePrinter.LoadPrinter"_s};
    Settings(u"PrinterName=Receipt-C\r\n"_s);
    EXPECT_EQ(Raised([&] { Printer.LoadPrinter(); }), failed) << "unknown printer";
    EXPECT_EQ(Printer.PrinterName(), QString());

    Settings(u"PrinterName=Receipt-A\r\n"_s);
    Back->Refused = {u"Receipt-A"_s};
    EXPECT_EQ(Raised([&] { Printer.LoadPrinter(); }), failed) << "selection does not take";

    Back->Names.clear();
    Back->Index = -1;
    EXPECT_EQ(Raised([&] { Printer.LoadPrinter(); }), failed) << "no printer installed";
}

TEST_F(QePrinterSettingsTest, SpecialModeReadsEachSettingItsPrinterHas)
{
    // Each value differs from the fake's starting one (for example 11 against paper 9, 2 against 3
    // copies), so a key that was not read would show. Unequal X and Y qualities reveal a swap.
    Settings(u"PrinterName=Receipt-A\r\nPaperSize=11\r\nBin=4\r\nScale=90\r\nCopies=2\r\nCollate=1\r\n"
             u"QualityX=600\r\nQualityY=1200\r\nColor=1\r\nDuplex=1\r\n"_s);
    Printer.LoadPrinter();
    EXPECT_EQ(Back->Paper, 11);
    // The fake starts in landscape, so orientation is an exception: a missing key sets portrait
    // instead of keeping the printer's value.
    EXPECT_FALSE(Back->IsLandscape) << "no PaperOrientation: portrait";
    EXPECT_EQ(Back->BinValue, 4);
    EXPECT_EQ(Back->ScaleValue, 90);
    EXPECT_EQ(Back->CopiesValue, 2);
    EXPECT_TRUE(Back->CollateValue);
    EXPECT_EQ(Back->QX, 600);
    EXPECT_EQ(Back->QY, 1200);
    EXPECT_TRUE(Back->ColorValue);
    EXPECT_EQ(Back->DuplexValue, TnkDuplex::nkDupHorizontal);
    // All changes together lead to one application, not one for each key.
    EXPECT_EQ(Back->Applies, 1) << "changed settings are applied";
}

TEST_F(QePrinterSettingsTest, SpecialModeKeepsWhatTheFileLacksOrThePrinterRefuses)
{
    struct Case
    {
        const char* Name;
        QString Lines;
        std::function<void(TFakeBackEnd&)> Prepare;
        std::function<void(const TFakeBackEnd&)> Check;
    };
    // An expected paper 9, bin 7, scale 100, 3 copies or vertical duplex is the fake's starting
    // value, so seeing it means that the key was ignored.
    const Case cases[] = {
        {"missing keys keep the printer's values", QString(), {},
         [](const TFakeBackEnd& b) {
             EXPECT_EQ(b.Paper, 9);
             EXPECT_EQ(b.CopiesValue, 3);
             EXPECT_EQ(b.DuplexValue, TnkDuplex::nkDupVertical);
         }},
        {"copies above 9999 without a known maximum", u"Copies=10000\r\n"_s, {},
         [](const TFakeBackEnd& b) { EXPECT_EQ(b.CopiesValue, 3); }},
        {"copies of 9999 without a known maximum", u"Copies=9999\r\n"_s, {},
         [](const TFakeBackEnd& b) { EXPECT_EQ(b.CopiesValue, 9999); }},
        {"copies above the printer's maximum", u"Copies=5\r\n"_s,
         [](TFakeBackEnd& b) {
             // Lists names what the printer can report. Without this entry the limit is 9999, as
             // the two cases above show; with it, Max decides, and 5 is over 4.
             b.Lists.insert(TnkAvailable::nkAvMaxCopies);
             b.Max = 4;
         },
         [](const TFakeBackEnd& b) { EXPECT_EQ(b.CopiesValue, 3); }},
        {"negative copies and scale", u"Copies=-1\r\nScale=-5\r\n"_s, {},
         [](const TFakeBackEnd& b) {
             EXPECT_EQ(b.CopiesValue, 3);
             EXPECT_EQ(b.ScaleValue, 100);
         }},
        {"unknown duplex value", u"Duplex=7\r\n"_s, {},
         [](const TFakeBackEnd& b) { EXPECT_EQ(b.DuplexValue, TnkDuplex::nkDupVertical); }},
        {"paper size the printer does not list", u"PaperSize=8\r\n"_s,
         [](TFakeBackEnd& b) {
             // Once the printer reports its sizes, 8 is refused because it is not among them.
             b.Lists.insert(TnkAvailable::nkAvPaperSize);
             b.PaperSizes = {9, 11};
         },
         [](const TFakeBackEnd& b) { EXPECT_EQ(b.Paper, 9); }},
        {"bin the printer does not list", u"Bin=3\r\n"_s,
         [](TFakeBackEnd& b) {
             b.Lists.insert(TnkAvailable::nkAvBin);
             b.Bins = {7};
         },
         [](const TFakeBackEnd& b) { EXPECT_EQ(b.BinValue, 7); }},
        {"user paper size", u"PaperSize=256\r\nUserPaperExtextX=800\r\nUserPaperExtextY=2970\r\n"_s, {},
         [](const TFakeBackEnd& b) {
             EXPECT_EQ(b.Paper, 256);
             EXPECT_EQ(b.UserWidth, 800);
             EXPECT_EQ(b.UserHeight, 2970);
         }},
        {"settings the printer lacks are not read", u"Copies=2\r\nPaperOrientation=1\r\n"_s,
         [](TFakeBackEnd& b) {
             // With paper size as the sole capability, the copies and orientation in the file must
             // be passed over. Landscape is switched off first because the file asks for it, so a
             // wrong read would show.
             b.Caps = {C::nkPcPaperSize};
             b.IsLandscape = false;
         },
         [](const TFakeBackEnd& b) {
             EXPECT_EQ(b.CopiesValue, 3);
             EXPECT_FALSE(b.IsLandscape);
             EXPECT_EQ(b.Applies, 0) << "nothing changed";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new fake keeps one case's changes out of the next. It must be handed to Printer again,
        // which would otherwise go on using the previous one.
        Back = std::make_shared<TFakeBackEnd>();
        Back->Names = {u"Receipt-A"_s};
        // Prepare is empty in several cases, and calling an empty std::function throws.
        if (c.Prepare) c.Prepare(*Back);
        Printer.SetBackEnd(Back);
        Settings(u"PrinterName=Receipt-A\r\n"_s + c.Lines);
        Printer.LoadPrinter();
        c.Check(*Back);
    }
}

TEST_F(QePrinterSettingsTest, SpecialModeWritesKeysInOrder)
{
    // Saving takes the name from the back end's current printer; no load is needed before it.
    Back->Index = 1;
    Back->Paper = 256;
    Back->UserWidth = 800;
    Back->UserHeight = 2970;
    Printer.SavePrinter();
    // Values not set above come from the fake's starting state: orientation 1 is landscape and
    // duplex 2 is vertical.
    EXPECT_EQ(FileLines(), (QStringList{u"[:PrinterSetting]"_s, u"PrinterName=Receipt-A"_s, u"PaperSize=256"_s,
                                        u"UserPaperExtextX=800"_s, u"UserPaperExtextY=2970"_s,
                                        u"PaperOrientation=1"_s, u"Bin=7"_s, u"Scale=100"_s, u"Copies=3"_s,
                                        u"Collate=0"_s, u"QualityX=300"_s, u"QualityY=300"_s, u"Color=0"_s,
                                        u"Duplex=2"_s}));

    // Only the name for a printer without capabilities; no duplex key for another duplex.
    QFile::remove(Printer.Ini);
    Back->Caps = {C::nkPcDuplex};
    Back->DuplexValue = TnkDuplex::nkDupOther;
    Printer.SavePrinter();
    EXPECT_EQ(FileLines(), (QStringList{u"[:PrinterSetting]"_s, u"PrinterName=Receipt-A"_s}));

    // Without a current printer there is no name to write, so saving raises.
    Back->Index = -1;
    EXPECT_EQ(Raised([&] { Printer.SavePrinter(); }),
              (QStringList{u"レシート設定の書き込みに失敗しました(NK)"_s, u"TqePrinter.SavePrinter"_s}));
}

TEST_F(QePrinterSettingsTest, SpecialModeRoundTrip)
{
    Back->Index = 2;
    Back->IsLandscape = false;
    Back->CopiesValue = 12;
    Back->DuplexValue = TnkDuplex::nkDupSimplex;
    Printer.SavePrinter();

    // Everything saved is changed before loading, so the values expected below, such as 12 copies
    // instead of 1, can come from the file alone.
    Back->Index = 0;
    Back->IsLandscape = true;
    Back->CopiesValue = 1;
    Back->DuplexValue = TnkDuplex::nkDupVertical;
    Printer.LoadPrinter();
    EXPECT_EQ(Printer.PrinterName(), u"Receipt-B"_s);
    EXPECT_FALSE(Back->IsLandscape);
    EXPECT_EQ(Back->CopiesValue, 12);
    EXPECT_EQ(Back->DuplexValue, TnkDuplex::nkDupSimplex);
}

TEST_F(QePrinterSettingsTest, DeviceModeGoesThroughThePrinterObject)
{
    Printer.SaveWithSpecialMode = false;
    Back->Names = {u"Dev-A"_s, u"Dev-B"_s};
    {
        // Without a printer object this mode cannot save. The inner block ends this scope before
        // the real object is installed.
        TPrinterObjectScope none(nullptr);
        EXPECT_EQ(Raised([&] { Printer.SavePrinter(); }),
                  (QStringList{u"レシート設定の書き込みに失敗しました"_s, u"TqePrinter.SavePrinter"_s}));
    }
    auto object = std::make_shared<TFakePrinterObject>();
    TPrinterObjectScope scope(object);
    // Selecting must come before applying, since SelectPrinter clears the bytes.
    object->SelectPrinter(u"Dev-B"_s);
    // The control bytes check that binary settings survive the text file. The second escape ends
    // at "s" because that is no hex digit.
    object->ApplySettings("\x01\x02settings");
    Printer.SavePrinter();
    EXPECT_TRUE(FileLines().contains(u"Device=Dev-B"_s));

    // This moves to the other printer and empties the bytes, so both must be restored by the load.
    object->SelectPrinter(u"Dev-A"_s);
    Printer.LoadPrinter();
    EXPECT_EQ(object->Selected, u"Dev-B"_s);
    EXPECT_EQ(object->Blob, QByteArray("\x01\x02settings"));
    EXPECT_EQ(Back->Refreshes, 1) << "the back end takes the printer again";
    EXPECT_EQ(Printer.PrinterName(), u"Dev-B"_s);

    // The file exists but names no device, which is an error, unlike a missing file.
    Settings(u"Other=1\r\n"_s);
    EXPECT_EQ(Raised([&] { Printer.LoadPrinter(); }),
              (QStringList{u"レシート設定の読み込みに失敗しました"_s, u"TqePrinter.LoadPrinter"_s}));
}

}  // namespace
