/*
 * Lets a test write printer state into public fields, run code through the TqePrinterBackEnd
 * interface and check the same fields afterwards. Setters raise one shared dirty flag when a value
 * changes, and Apply clears it and counts the call. The selection comes either from
 * SetPrinterIndex or, in Refresh, from the process-wide printer object that TPrinterObjectScope
 * swaps in. Jobs go to one QPrinter made on first request, so PdfPath has to be set before that,
 * and PdfText reads the file once printing has ended.
 */
#pragma once
// A printer back end for the receipt tests: printers, capabilities and settings in memory,
// and a QPrinter that writes PDF into a file, read back with pdftotext.

#include "QePrinterBackEnd.h"
#include "VMIniFile.h"

#include <QPrinter>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <set>

namespace QeTestPrinter {

// Installs a printer object for the life of the scope.
class TPrinterObjectScope
{
public:
    // The setter hands back the object it replaces, which is kept for the destructor. Nested
    // scopes must therefore end in reverse order.
    explicit TPrinterObjectScope(std::shared_ptr<TVMPrinterObject> AObject)
        : FPrevious(VMSetPrinterObject(std::move(AObject)))
    {
    }
    ~TPrinterObjectScope() { VMSetPrinterObject(FPrevious); }

private:
    std::shared_ptr<TVMPrinterObject> FPrevious;
};

class TFakeBackEnd final : public TqePrinterBackEnd
{
public:
    QStringList Names;
    int Index = -1;
    QStringList Refused;  // selecting these does not take
    // Answers HasCapability only. The setters do not consult it, so a value is stored even when
    // its capability was removed.
    std::set<TnkPrinterCap> Caps{TnkPrinterCap::nkPcOrientation, TnkPrinterCap::nkPcPaperSize,
                                 TnkPrinterCap::nkPcScale,       TnkPrinterCap::nkPcCopies,
                                 TnkPrinterCap::nkPcDefaultSource, TnkPrinterCap::nkPcPrintQuality,
                                 TnkPrinterCap::nkPcColor,       TnkPrinterCap::nkPcDuplex,
                                 TnkPrinterCap::nkPcCollate};
    std::set<TnkAvailable> Lists;
    QList<int> PaperSizes;
    QList<int> Bins;
    // Reported by MaxCopies but not enforced: SetCopies(5) stores 5 even while this is 0.
    int Max = 0;

    int Paper = 9, UserWidth = 0, UserHeight = 0;
    bool IsLandscape = true;
    int BinValue = 7, ScaleValue = 100, CopiesValue = 3;
    bool CollateValue = false;
    int QX = 300, QY = 300;
    bool ColorValue = false;
    TnkDuplex DuplexValue = TnkDuplex::nkDupVertical;
    bool Dirty = false;
    int Applies = 0;
    int Refreshes = 0;

    QString PdfPath;  // the receipts' output; empty: no printer for jobs
    std::unique_ptr<QPrinter> Pdf;

    QStringList Printers() const override { return Names; }
    int PrinterIndex() const override { return Index; }
    void SetPrinterIndex(int AIndex) override
    {
        // A refused or out-of-range index leaves the old selection and raises no error, so callers
        // must read PrinterIndex back. With Names A and B, B refused and Index 0, selecting 1
        // keeps 0; -1 cannot deselect either.
        if (AIndex >= 0 && AIndex < Names.size() && !Refused.contains(Names[AIndex])) Index = AIndex;
    }
    bool HasCapability(TnkPrinterCap ACap) const override { return Caps.count(ACap) > 0; }
    bool CanList(TnkAvailable A) const override { return Lists.count(A) > 0; }
    bool HasPaperSize(int A) const override { return PaperSizes.contains(A); }
    bool HasBin(int A) const override { return Bins.contains(A); }
    int MaxCopies() const override { return Max; }
    int PaperSize() const override { return Paper; }
    void SetPaperSize(int A) override { Set(Paper, A); }
    int UserPaperWidth() const override { return UserWidth; }
    int UserPaperHeight() const override { return UserHeight; }
    void SetUserPaperExtent(int AW, int AH) override
    {
        Set(UserWidth, AW);
        Set(UserHeight, AH);
    }
    bool Landscape() const override { return IsLandscape; }
    void SetLandscape(bool A) override { Set(IsLandscape, A); }
    int Bin() const override { return BinValue; }
    void SetBin(int A) override { Set(BinValue, A); }
    int Scale() const override { return ScaleValue; }
    void SetScale(int A) override { Set(ScaleValue, A); }
    int Copies() const override { return CopiesValue; }
    void SetCopies(int A) override { Set(CopiesValue, A); }
    bool Collate() const override { return CollateValue; }
    void SetCollate(bool A) override { Set(CollateValue, A); }
    int QualityX() const override { return QX; }
    int QualityY() const override { return QY; }
    void SetQuality(int AX, int AY) override
    {
        Set(QX, AX);
        Set(QY, AY);
    }
    bool Color() const override { return ColorValue; }
    void SetColor(bool A) override { Set(ColorValue, A); }
    TnkDuplex Duplex() const override { return DuplexValue; }
    void SetDuplex(TnkDuplex A) override { Set(DuplexValue, A); }
    bool Modified() const override { return Dirty; }
    void Apply() override
    {
        Dirty = false;
        ++Applies;
    }
    // Takes the selection of the installed printer object, as the platform's printer.
    void Refresh() override
    {
        ++Refreshes;
        // A selected name not in Names gives -1, and Refused plays no part here. With no printer
        // object installed the index stays as it was.
        if (const auto object = VMPrinterObject()) Index = int(Names.indexOf(object->SelectedPrinter()));
    }
    QPrinter* CurrentPrinter() override
    {
        if (PdfPath.isEmpty()) return nullptr;
        // The printer is kept and stays owned here. A later change of PdfPath to another file does
        // not redirect it, while an emptied path yields null again.
        if (!Pdf) {
            Pdf = std::make_unique<QPrinter>(QPrinter::HighResolution);
            Pdf->setOutputFormat(QPrinter::PdfFormat);
            Pdf->setOutputFileName(PdfPath);
        }
        return Pdf.get();
    }

private:
    template <typename T>
    void Set(T& AField, T AValue)
    {
        // The flag is raised but never lowered here. From 3 copies, setting 3 stays unmodified,
        // setting 4 marks it, and going back to 3 keeps the mark until Apply.
        if (AField != AValue) Dirty = true;
        AField = AValue;
    }
};

// The text of a PDF (pdftotext, UTF-8, layout kept); empty when it cannot be read.
inline QString PdfText(const QString& APath)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                                QStringLiteral("UTF-8"), APath, QStringLiteral("-")});
    // A program that does not start, runs past 30 seconds or exits with an error gives the same
    // empty string as a PDF without text.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace QeTestPrinter
