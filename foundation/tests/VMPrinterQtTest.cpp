#include "VMPrinterQt.h"

#include <QBuffer>
#include <QDataStream>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

void configure(QPrinter& APrinter)
{
    APrinter.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(3, 4, 5, 6),
                                       QPageLayout::Millimeter));
    APrinter.setCopyCount(3);
    APrinter.setCollateCopies(true);
    APrinter.setDuplex(QPrinter::DuplexLongSide);
    APrinter.setColorMode(QPrinter::GrayScale);
    APrinter.setResolution(300);
    APrinter.setPaperSource(QPrinter::Manual);
    APrinter.setPageOrder(QPrinter::LastPageFirst);
}

void expectConfigured(const QPrinter& APrinter)
{
    const QPageLayout layout = APrinter.pageLayout();
    EXPECT_EQ(layout.pageSize().id(), QPageSize::A5);
    EXPECT_EQ(layout.orientation(), QPageLayout::Landscape);
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    EXPECT_NEAR(margins.left(), 3, 0.01);
    EXPECT_NEAR(margins.top(), 4, 0.01);
    EXPECT_NEAR(margins.right(), 5, 0.01);
    EXPECT_NEAR(margins.bottom(), 6, 0.01);
    EXPECT_EQ(APrinter.copyCount(), 3);
    EXPECT_TRUE(APrinter.collateCopies());
    EXPECT_EQ(APrinter.colorMode(), QPrinter::GrayScale);
    EXPECT_EQ(APrinter.resolution(), 300);
    EXPECT_EQ(APrinter.paperSource(), QPrinter::Manual);
    EXPECT_EQ(APrinter.pageOrder(), QPrinter::LastPageFirst);
}

QByteArray hexRoundTrip(const QByteArray& ABlob)
{
    TVMIniFile ini;
    QBuffer in;
    in.setData(ABlob);
    in.open(QIODevice::ReadOnly);
    ini.WriteStream(u"Printer"_s, u"DeviceMode"_s, &in);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ini.ReadStream(u"Printer"_s, u"DeviceMode"_s, &out);
    return out.data();
}

}  // namespace

// The blob that the settings files keep as "DeviceMode" carries a job's settings through
// the file's hexadecimal form and back onto another printer object.
TEST(VMPrinterQt, SettingsSurviveTheSettingsFile)
{
    QPrinter source(QPrinter::HighResolution);
    source.setOutputFormat(QPrinter::PdfFormat);
    configure(source);
    const QByteArray blob = VMPrinterSettingsToBytes(source);

    QPrinter target(QPrinter::HighResolution);
    target.setOutputFormat(QPrinter::PdfFormat);
    ASSERT_TRUE(VMApplyPrinterSettings(target, hexRoundTrip(blob)));
    expectConfigured(target);
    // Everything the engine keeps (a PDF engine has no duplex) comes back as it was.
    EXPECT_EQ(VMPrinterSettingsToBytes(target), blob);

    // A custom page keeps its size.
    source.setPageSize(QPageSize(QSizeF(89, 127), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    ASSERT_TRUE(VMApplyPrinterSettings(target, VMPrinterSettingsToBytes(source)));
    const QSizeF size = target.pageLayout().pageSize().size(QPageSize::Millimeter);
    EXPECT_NEAR(size.width(), 89, 0.5);
    EXPECT_NEAR(size.height(), 127, 0.5);
}

// A blob that is not ours, of another version, cut short, with trailing bytes or with
// impossible values changes nothing.
TEST(VMPrinterQt, ForeignOrDamagedBlobsAreRefused)
{
    QPrinter source(QPrinter::HighResolution);
    source.setOutputFormat(QPrinter::PdfFormat);
    configure(source);
    const QByteArray blob = VMPrinterSettingsToBytes(source);

    QByteArray otherVersion = blob;
    otherVersion[5] = char(otherVersion[5] + 1);
    QByteArray noCopies = blob;
    {
        // The copy count follows tag, version, page size id, size, orientation and margins.
        const qsizetype at = 4 + 2 + 4 + 2 * 8 + 4 + 4 * 8;
        QDataStream patch(&noCopies, QIODevice::ReadWrite);
        patch.device()->seek(at);
        patch << qint32(0);
    }
    struct TCase
    {
        const char* Name;
        QByteArray Blob;
    };
    const TCase cases[] = {
        {"empty", QByteArray()},
        {"device mode of another system", QByteArray(220, '\x01')},
        {"other version", otherVersion},
        {"cut short", blob.left(blob.size() - 1)},
        {"trailing byte", blob + '\0'},
        {"no copies", noCopies},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QPrinter target(QPrinter::HighResolution);
        target.setOutputFormat(QPrinter::PdfFormat);
        configure(target);
        target.setCopyCount(2);
        EXPECT_FALSE(VMApplyPrinterSettings(target, c.Blob));
        EXPECT_EQ(target.copyCount(), 2);
        EXPECT_EQ(target.pageLayout().pageSize().id(), QPageSize::A5);
    }
}

// Without an installed printer the printer settings of a document answer false and write
// nothing; with one, they store its name and settings.
TEST(VMPrinterQt, PrinterObjectServesTheDocument)
{
    auto printer = std::make_shared<TVMQtPrinterObject>();
    const std::shared_ptr<TVMPrinterObject> previous = VMSetPrinterObject(printer);
    TVMIniFile ini;
    if (printer->Printers().isEmpty()) {
        EXPECT_FALSE(ini.WritePrinterSetting(u"Print"_s));
        EXPECT_FALSE(ini.SectionExists(u"Print"_s));
        EXPECT_FALSE(ini.ReadPrinterSetting(u"Print"_s));
    } else if (!printer->SelectedPrinter().isEmpty()) {
        EXPECT_TRUE(ini.WritePrinterSetting(u"Print"_s));
        EXPECT_EQ(ini.ReadString(u"Print"_s, u"Device"_s, QString()), printer->SelectedPrinter());
        EXPECT_TRUE(ini.ReadPrinterSetting(u"Print"_s));
    }
    VMSetPrinterObject(previous);
}
