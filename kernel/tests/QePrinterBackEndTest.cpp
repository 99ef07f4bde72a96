/*
 * Checks the Qt printer back end against a real QPrinter: a setting made through the back end must
 * show on the QPrinter, and the numbers read back are compared as well. The printer comes from the
 * printer object installed for the test's scope, so that scope is set up before the back end is
 * created and used. One test runs with no object installed, the other with a fresh one.
 */
#include "QePrinterBackEnd.h"

#include "QeTestPrinter.h"
#include "VMIniFile.h"
#include "VMPrinterQt.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using QeTestPrinter::TPrinterObjectScope;

TEST(QePrinterBackEnd, WithoutTheQtPrinterObjectThereIsNoPrinter)
{
    TPrinterObjectScope none(nullptr);
    const std::shared_ptr<TqePrinterBackEnd> back = QeCreateQtPrinterBackEnd();
    EXPECT_TRUE(back->Printers().isEmpty());
    EXPECT_LT(back->PrinterIndex(), 0);
    EXPECT_EQ(back->CurrentPrinter(), nullptr);
    EXPECT_FALSE(back->HasCapability(TnkPrinterCap::nkPcCopies));
    back->SetCopies(5);  // no printer: nothing happens
    EXPECT_EQ(back->Copies(), 0);
}

TEST(QePrinterBackEnd, SettingsMapOntoTheQtPrinter)
{
    auto object = std::make_shared<TVMQtPrinterObject>();
    TPrinterObjectScope scope(object);
    const std::shared_ptr<TqePrinterBackEnd> back = QeCreateQtPrinterBackEnd();
    QPrinter& printer = object->Printer();
    ASSERT_EQ(back->CurrentPrinter(), &printer);

    // Windows paper numbers: 8 A3, 11 A5; 256 a user paper in tenths of a millimetre.
    back->SetPaperSize(11);
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A5);
    EXPECT_EQ(back->PaperSize(), 11);
    back->SetPaperSize(8);
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A3);
    back->SetPaperSize(nkUserPaperSize);
    EXPECT_EQ(back->PaperSize(), nkUserPaperSize);
    // 800 by 2970 is a sheet of 80 by 297 mm; giving the extent must leave the user paper number
    // selected.
    back->SetUserPaperExtent(800, 2970);
    EXPECT_EQ(back->PaperSize(), nkUserPaperSize);
    EXPECT_EQ(back->UserPaperWidth(), 800);
    EXPECT_EQ(back->UserPaperHeight(), 2970);

    back->SetLandscape(true);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_TRUE(back->Landscape());

    struct Bin
    {
        int Number;
        QPrinter::PaperSource Source;
    };
    // Each pair is checked in both directions, so the mapping has to be reversible for these
    // numbers. 14 comes last because the check after the loop expects it to be still selected.
    for (const Bin& b : {Bin{1, QPrinter::Upper}, Bin{4, QPrinter::Manual}, Bin{7, QPrinter::Auto},
                         Bin{14, QPrinter::Cassette}}) {
        back->SetBin(b.Number);
        EXPECT_EQ(printer.paperSource(), b.Source) << b.Number;
        EXPECT_EQ(back->Bin(), b.Number);
    }
    EXPECT_FALSE(back->HasBin(12));
    back->SetBin(12);  // no such bin: unchanged
    EXPECT_EQ(back->Bin(), 14);

    // A PDF printer has no duplex: the setting is not offered.
    EXPECT_FALSE(back->HasCapability(TnkPrinterCap::nkPcDuplex));
    EXPECT_EQ(back->Duplex(), TnkDuplex::nkDupSimplex);

    back->SetCopies(4);
    back->SetCollate(true);
    back->SetColor(true);
    // The first value wins: QPrinter holds a single resolution, so 300 is dropped.
    back->SetQuality(600, 300);
    EXPECT_EQ(printer.copyCount(), 4);
    EXPECT_TRUE(printer.collateCopies());
    EXPECT_EQ(printer.colorMode(), QPrinter::Color);
    EXPECT_EQ(printer.resolution(), 600);
    EXPECT_EQ(back->QualityY(), 600) << "one resolution for both directions";
    EXPECT_FALSE(back->HasCapability(TnkPrinterCap::nkPcScale));
}
