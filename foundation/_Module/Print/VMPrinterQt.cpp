/*
 * Turns the settings of a printer into a byte block and back, and wraps one current printer that
 * can be exchanged by name. Saving writes a tag, a version and the values in a fixed order;
 * applying reads them in that order, checks them all and then changes the printer. The wrapper
 * replaces its printer object on a successful selection, so settings meant for a printer must be
 * applied after selecting it.
 */
#include "VMPrinterQt.h"

#include <QDataStream>
#include <QIODevice>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSizeF>

namespace {

constexpr quint32 kTag = 0x564D5053;  // "VMPS"
// Blocks with another version are refused, so raise this whenever the fields or their order
// change.
constexpr quint16 kVersion = 1;
// Pinned so that the encoding of sizes and margins does not vary with the Qt version in use.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

// The values of a block in stream order. The integers have a fixed width, matching the casts made
// when writing.
struct TSettings
{
    qint32 PageSizeId = 0;
    QSizeF PageSizeMm;  // the size itself, for a custom page
    qint32 Orientation = 0;
    QMarginsF MarginsMm;
    qint32 CopyCount = 1;
    bool Collate = false;
    qint32 Duplex = 0;
    qint32 ColorMode = 0;
    qint32 Resolution = 0;
    qint32 PaperSource = 0;
    qint32 PageOrder = 0;
    bool FullPage = false;
};

bool inRange(qint32 AValue, qint32 ALow, qint32 AHigh)
{
    return AValue >= ALow && AValue <= AHigh;
}

// Checks the ranges before the numbers are cast to enums. A size or margin that is not a number
// fails as well, because its comparisons are false. Resolution may be 0, which means leaving the
// printer's own.
bool plausible(const TSettings& A)
{
    return inRange(A.PageSizeId, 0, QPageSize::LastPageSize) && A.PageSizeMm.width() > 0 &&
           A.PageSizeMm.height() > 0 && A.PageSizeMm.width() < 100000 && A.PageSizeMm.height() < 100000 &&
           inRange(A.Orientation, QPageLayout::Portrait, QPageLayout::Landscape) && A.MarginsMm.left() >= 0 &&
           A.MarginsMm.top() >= 0 && A.MarginsMm.right() >= 0 && A.MarginsMm.bottom() >= 0 &&
           inRange(A.CopyCount, 1, 9999) && inRange(A.Duplex, QPrinter::DuplexNone, QPrinter::DuplexShortSide) &&
           inRange(A.ColorMode, QPrinter::GrayScale, QPrinter::Color) && inRange(A.Resolution, 0, 100000) &&
           inRange(A.PaperSource, QPrinter::OnlyOne, QPrinter::LastPaperSource) &&
           inRange(A.PageOrder, QPrinter::FirstPageFirst, QPrinter::LastPageFirst);
}

}  // namespace

QByteArray VMPrinterSettingsToBytes(const QPrinter& APrinter)
{
    const QPageLayout layout = APrinter.pageLayout();
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kTag << kVersion;
    // The order here and in the next statement must match the reads in VMApplyPrinterSettings.
    out << qint32(layout.pageSize().id()) << layout.pageSize().size(QPageSize::Millimeter)
        << qint32(layout.orientation()) << layout.margins(QPageLayout::Millimeter);
    out << qint32(APrinter.copyCount()) << APrinter.collateCopies() << qint32(APrinter.duplex())
        << qint32(APrinter.colorMode()) << qint32(APrinter.resolution()) << qint32(APrinter.paperSource())
        << qint32(APrinter.pageOrder()) << APrinter.fullPage();
    return bytes;
}

bool VMApplyPrinterSettings(QPrinter& APrinter, const QByteArray& ASettings)
{
    QDataStream in(ASettings);
    in.setVersion(kStreamVersion);
    quint32 tag = 0;
    quint16 version = 0;
    in >> tag >> version;
    if (in.status() != QDataStream::Ok || tag != kTag || version != kVersion) return false;
    TSettings s;
    in >> s.PageSizeId >> s.PageSizeMm >> s.Orientation >> s.MarginsMm;
    in >> s.CopyCount >> s.Collate >> s.Duplex >> s.ColorMode >> s.Resolution >> s.PaperSource >> s.PageOrder >>
        s.FullPage;
    // Bytes left over count as an error, just like missing ones. Up to here the printer is
    // untouched, so a refused block changes nothing.
    if (in.status() != QDataStream::Ok || !in.atEnd() || !plausible(s)) return false;

    // The stored measurements matter for a custom page alone; a standard page is rebuilt from its
    // id.
    const QPageSize size = s.PageSizeId == QPageSize::Custom
                               ? QPageSize(s.PageSizeMm, QPageSize::Millimeter)
                               : QPageSize(QPageSize::PageSizeId(s.PageSizeId));
    APrinter.setFullPage(s.FullPage);
    APrinter.setPageLayout(QPageLayout(size, QPageLayout::Orientation(s.Orientation), s.MarginsMm,
                                       QPageLayout::Millimeter));
    APrinter.setCopyCount(s.CopyCount);
    APrinter.setCollateCopies(s.Collate);
    APrinter.setDuplex(QPrinter::DuplexMode(s.Duplex));
    APrinter.setColorMode(QPrinter::ColorMode(s.ColorMode));
    // With 0 the resolution the printer already has is kept.
    if (s.Resolution > 0) APrinter.setResolution(s.Resolution);
    APrinter.setPaperSource(QPrinter::PaperSource(s.PaperSource));
    APrinter.setPageOrder(QPrinter::PageOrder(s.PageOrder));
    return true;
}

TVMQtPrinterObject::TVMQtPrinterObject()
    : FPrinter(std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution))
{
}

TVMQtPrinterObject::~TVMQtPrinterObject() = default;

QStringList TVMQtPrinterObject::Printers() const
{
    return QPrinterInfo::availablePrinterNames();
}

QString TVMQtPrinterObject::SelectedPrinter() const
{
    return FPrinter->printerName();
}

bool TVMQtPrinterObject::SelectPrinter(const QString& APrinter)
{
    // An unknown name gives a null info, and the current printer stays selected.
    const QPrinterInfo info = QPrinterInfo::printerInfo(APrinter);
    if (info.isNull()) return false;
    // A new printer object starts from the driver's defaults.
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    // The name is compared again to make sure that the object really stands for the printer asked
    // for. The old printer is released after this check, so a failure keeps it with its settings.
    if (!printer->isValid() || printer->printerName() != APrinter) return false;
    FPrinter = std::move(printer);
    return true;
}

std::optional<QByteArray> TVMQtPrinterObject::Settings() const
{
    // Without a named, valid printer there is nothing worth saving, and the caller gets no value
    // instead of an empty block.
    if (FPrinter->printerName().isEmpty() || !FPrinter->isValid()) return std::nullopt;
    return VMPrinterSettingsToBytes(*FPrinter);
}

bool TVMQtPrinterObject::ApplySettings(const QByteArray& ASettings)
{
    // Works on the current printer and does not check which printer the block was saved from.
    return VMApplyPrinterSettings(*FPrinter, ASettings);
}
