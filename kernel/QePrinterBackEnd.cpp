/*
 * Translates the numbers of the printer settings file to and from the QPrinter of the installed
 * printer object. Nearly every call asks for that object anew through Object and Printer, so a
 * printer object installed later is picked up; the only state kept here is FUserPaper. Without a
 * Qt printer object the setters do nothing, and paper size, bin, copies and resolution read as 0.
 * Setters write straight to the QPrinter, so there is nothing to apply or refresh. A user paper
 * takes two calls in order: SetPaperSize with nkUserPaperSize, then SetUserPaperExtent.
 */
#include "QePrinterBackEnd.h"

#include "VMIniFile.h"
#include "VMPrinterQt.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSizeF>

#include <utility>

namespace {

// Windows bin numbers and Qt's paper sources.
constexpr std::pair<int, QPrinter::PaperSource> kBins[] = {
    {1, QPrinter::Upper},          {2, QPrinter::Lower},         {3, QPrinter::Middle},
    {4, QPrinter::Manual},         {5, QPrinter::Envelope},      {6, QPrinter::EnvelopeManual},
    {7, QPrinter::Auto},           {8, QPrinter::Tractor},       {9, QPrinter::SmallFormat},
    {10, QPrinter::LargeFormat},   {11, QPrinter::LargeCapacity}, {14, QPrinter::Cassette},
    {15, QPrinter::FormSource}};

class TQtPrinterBackEnd final : public TqePrinterBackEnd
{
public:
    QStringList Printers() const override
    {
        const TVMQtPrinterObject* object = Object();
        return object ? object->Printers() : QStringList();
    }
    int PrinterIndex() const override
    {
        const TVMQtPrinterObject* object = Object();
        if (!object) return -1;
        // The index is looked up by name at each call, so a selected printer that has left the
        // list gives -1, just as no selection does.
        const QString name = object->SelectedPrinter();
        return name.isEmpty() ? -1 : int(object->Printers().indexOf(name));
    }
    void SetPrinterIndex(int AIndex) override
    {
        TVMQtPrinterObject* object = Object();
        if (!object) return;
        const QStringList printers = object->Printers();
        // An index outside the current list leaves the selection as it is.
        if (AIndex >= 0 && AIndex < printers.size()) object->SelectPrinter(printers[AIndex]);
    }

    bool HasCapability(TnkPrinterCap ACap) const override
    {
        // Has to come first: Info() dereferences the printer without a test of its own.
        if (!Printer()) return false;
        switch (ACap) {
        case TnkPrinterCap::nkPcScale: return false;  // QPrinter has no scale
        // Either two-sided mode is enough; a printer that lists only simplex or automatic has no
        // duplex capability here.
        case TnkPrinterCap::nkPcDuplex: {
            const QList<QPrinter::DuplexMode> modes = Info().supportedDuplexModes();
            return modes.contains(QPrinter::DuplexLongSide) || modes.contains(QPrinter::DuplexShortSide);
        }
        case TnkPrinterCap::nkPcColor: return Info().supportedColorModes().contains(QPrinter::Color);
        // The remaining settings have setters in QPrinter, so they count as supported as soon as
        // there is a printer.
        default: return true;
        }
    }
    bool CanList(TnkAvailable AAvailable) const override
    {
        // Only paper sizes can be listed. Printer() is tested before Info(), which needs a
        // printer.
        return AAvailable == TnkAvailable::nkAvPaperSize && Printer() && !Info().supportedPageSizes().isEmpty();
    }
    bool HasPaperSize(int APaperSize) const override
    {
        if (!Printer()) return false;
        // Compares by Windows number, so A4 is found as 9.
        for (const QPageSize& size : Info().supportedPageSizes())
            if (size.windowsId() == APaperSize) return true;
        return false;
    }
    // Asks the table, not the printer: true means the number can be translated, not that the
    // device has such a bin.
    bool HasBin(int ABin) const override { return binSource(ABin) >= 0; }
    int MaxCopies() const override { return 9999; }

    int PaperSize() const override
    {
        const QPrinter* p = Printer();
        if (!p) return 0;
        const QPageSize size = p->pageLayout().pageSize();
        // Between the two calls that set a user paper the QPrinter still holds the old size, so
        // the flag answers for it. Afterwards the custom size id does.
        return FUserPaper || size.id() == QPageSize::Custom ? nkUserPaperSize : size.windowsId();
    }
    // A user paper takes its size from SetUserPaperExtent.
    void SetPaperSize(int AValue) override
    {
        QPrinter* p = Printer();
        if (!p) return;
        FUserPaper = AValue == nkUserPaperSize;
        // A number Qt does not know comes back as Custom; the page size then stays unchanged.
        const QPageSize::PageSizeId id = QPageSize::id(AValue);
        if (!FUserPaper && id != QPageSize::Custom) p->setPageSize(QPageSize(id));
    }
    int UserPaperWidth() const override { return Printer() ? tenthsMm().width() : 0; }
    int UserPaperHeight() const override { return Printer() ? tenthsMm().height() : 0; }
    void SetUserPaperExtent(int AWidth, int AHeight) override
    {
        QPrinter* p = Printer();
        if (!p || AWidth <= 0 || AHeight <= 0) return;
        // Tenths of a millimetre become millimetres: 800 by 2000 gives 80.0 by 200.0 mm.
        // ExactMatch keeps Qt from replacing the size with a standard one that is merely close.
        p->setPageSize(QPageSize(QSizeF(AWidth / 10.0, AHeight / 10.0), QPageSize::Millimeter, QString(),
                                 QPageSize::ExactMatch));
        // The page size now speaks for itself. An extent equal to a standard size is therefore
        // reported under that size's number.
        FUserPaper = false;
    }
    bool Landscape() const override
    {
        return Printer() && Printer()->pageLayout().orientation() == QPageLayout::Landscape;
    }
    void SetLandscape(bool AValue) override
    {
        if (QPrinter* p = Printer()) p->setPageOrientation(AValue ? QPageLayout::Landscape : QPageLayout::Portrait);
    }
    int Bin() const override
    {
        // Searches the table backwards, from source to bin number; a source that has no pair ends
        // in 0.
        if (const QPrinter* p = Printer())
            for (const auto& [bin, source] : kBins)
                if (source == p->paperSource()) return bin;
        return 0;
    }
    void SetBin(int AValue) override
    {
        QPrinter* p = Printer();
        // An unknown bin number gives -1 and leaves the paper source alone.
        const int source = binSource(AValue);
        if (p && source >= 0) p->setPaperSource(QPrinter::PaperSource(source));
    }
    int Scale() const override { return 100; }
    void SetScale(int) override {}
    int Copies() const override { return Printer() ? Printer()->copyCount() : 0; }
    void SetCopies(int AValue) override
    {
        // Zero or a negative count, as an empty setting may give, keeps the present number of
        // copies.
        if (QPrinter* p = Printer(); p && AValue > 0) p->setCopyCount(AValue);
    }
    bool Collate() const override { return Printer() && Printer()->collateCopies(); }
    void SetCollate(bool AValue) override
    {
        if (QPrinter* p = Printer()) p->setCollateCopies(AValue);
    }
    // One resolution in both directions.
    int QualityX() const override { return Printer() ? Printer()->resolution() : 0; }
    int QualityY() const override { return QualityX(); }
    // Only the horizontal value is used, because QPrinter has a single resolution.
    void SetQuality(int AX, int) override
    {
        if (QPrinter* p = Printer(); p && AX > 0) p->setResolution(AX);
    }
    bool Color() const override { return Printer() && Printer()->colorMode() == QPrinter::Color; }
    void SetColor(bool AValue) override
    {
        if (QPrinter* p = Printer()) p->setColorMode(AValue ? QPrinter::Color : QPrinter::GrayScale);
    }
    // Horizontal pairs with the short side and vertical with the long side; SetDuplex uses the
    // same pairs, so a value read can be written back.
    TnkDuplex Duplex() const override
    {
        const QPrinter* p = Printer();
        if (!p) return TnkDuplex::nkDupOther;
        switch (p->duplex()) {
        case QPrinter::DuplexNone: return TnkDuplex::nkDupSimplex;
        case QPrinter::DuplexShortSide: return TnkDuplex::nkDupHorizontal;
        case QPrinter::DuplexLongSide: return TnkDuplex::nkDupVertical;
        default: return TnkDuplex::nkDupOther;
        }
    }
    void SetDuplex(TnkDuplex AValue) override
    {
        QPrinter* p = Printer();
        if (!p) return;
        switch (AValue) {
        case TnkDuplex::nkDupSimplex: p->setDuplex(QPrinter::DuplexNone); break;
        case TnkDuplex::nkDupHorizontal: p->setDuplex(QPrinter::DuplexShortSide); break;
        case TnkDuplex::nkDupVertical: p->setDuplex(QPrinter::DuplexLongSide); break;
        // Automatic duplex reads as nkDupOther, so writing that value back must not change the
        // mode.
        case TnkDuplex::nkDupOther: break;
        }
    }

    bool Modified() const override { return false; }
    void Apply() override {}
    void Refresh() override {}

    QPrinter* CurrentPrinter() override { return Printer(); }

private:
    bool FUserPaper = false;  // user paper chosen, its size not yet set
    // The cast gives nullptr both for no object and for one of another kind, so callers test a
    // single case.
    static TVMQtPrinterObject* Object() { return dynamic_cast<TVMQtPrinterObject*>(VMPrinterObject().get()); }
    static QPrinter* Printer()
    {
        TVMQtPrinterObject* object = Object();
        return object ? &object->Printer() : nullptr;
    }
    // Needs a printer: callers check Printer() first.
    static QPrinterInfo Info() { return QPrinterInfo(*Printer()); }
    // Returns an int so that -1 can mean no match. Callers test for 0 or more because Upper itself
    // has the value 0.
    static int binSource(int ABin)
    {
        for (const auto& [bin, source] : kBins)
            if (bin == ABin) return int(source);
        return -1;
    }
    static QSize tenthsMm()
    {
        // Takes the size of the paper, which does not swap its sides in landscape. Letter, 215.9
        // by 279.4 mm, gives 2159 by 2794.
        const QSizeF mm = Printer()->pageLayout().pageSize().size(QPageSize::Millimeter);
        return QSize(qRound(mm.width() * 10), qRound(mm.height() * 10));
    }
};

}  // namespace

std::shared_ptr<TqePrinterBackEnd> QeCreateQtPrinterBackEnd()
{
    // Each back end has its own user-paper flag, but all of them work on the same installed
    // printer.
    return std::make_shared<TQtPrinterBackEnd>();
}
