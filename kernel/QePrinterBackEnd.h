#pragma once
// What the receipt printer needs of the platform's printers: the installed printers, the
// selected one, its capabilities and page settings in the numbers of the settings file
// (Windows paper and bin numbers, duplex 0 simplex / 1 horizontal / 2 vertical), and the
// printer a job prints on. The Qt back end works on the installed printer object of the
// foundation (VMSetPrinterObject); tests use a fake.

#include <QStringList>

#include <memory>

class QPrinter;

// Settings the selected printer supports.
enum class TnkPrinterCap {
    nkPcOrientation,
    nkPcPaperSize,
    nkPcScale,
    nkPcCopies,
    nkPcDefaultSource,
    nkPcPrintQuality,
    nkPcColor,
    nkPcDuplex,
    nkPcCollate
};

// Settings whose valid values the back end can list.
enum class TnkAvailable { nkAvPaperSize, nkAvBin, nkAvMaxCopies };

enum class TnkDuplex { nkDupSimplex, nkDupHorizontal, nkDupVertical, nkDupOther };

// Windows' number of a user-defined paper size.
inline constexpr int nkUserPaperSize = 256;

class TqePrinterBackEnd
{
public:
    virtual ~TqePrinterBackEnd() = default;

    virtual QStringList Printers() const = 0;
    // Index in Printers() of the selected printer; below 0: none.
    virtual int PrinterIndex() const = 0;
    // Selects a printer with its default settings; the index stays when that fails.
    virtual void SetPrinterIndex(int AIndex) = 0;

    virtual bool HasCapability(TnkPrinterCap ACap) const = 0;
    virtual bool CanList(TnkAvailable AAvailable) const = 0;
    virtual bool HasPaperSize(int APaperSize) const = 0;
    virtual bool HasBin(int ABin) const = 0;
    virtual int MaxCopies() const = 0;

    virtual int PaperSize() const = 0;
    virtual void SetPaperSize(int AValue) = 0;
    // Width and height of a user-defined paper in tenths of a millimetre.
    virtual int UserPaperWidth() const = 0;
    virtual int UserPaperHeight() const = 0;
    virtual void SetUserPaperExtent(int AWidth, int AHeight) = 0;
    virtual bool Landscape() const = 0;
    virtual void SetLandscape(bool AValue) = 0;
    virtual int Bin() const = 0;
    virtual void SetBin(int AValue) = 0;
    virtual int Scale() const = 0;
    virtual void SetScale(int AValue) = 0;
    virtual int Copies() const = 0;
    virtual void SetCopies(int AValue) = 0;
    virtual bool Collate() const = 0;
    virtual void SetCollate(bool AValue) = 0;
    virtual int QualityX() const = 0;
    virtual int QualityY() const = 0;
    virtual void SetQuality(int AX, int AY) = 0;
    virtual bool Color() const = 0;
    virtual void SetColor(bool AValue) = 0;
    virtual TnkDuplex Duplex() const = 0;
    virtual void SetDuplex(TnkDuplex AValue) = 0;

    // Settings changed since the last apply; Apply hands them to the printer.
    virtual bool Modified() const = 0;
    virtual void Apply() = 0;
    // Takes the state again from the platform's printer.
    virtual void Refresh() = 0;

    // The printer a job prints on; nullptr when there is none.
    virtual QPrinter* CurrentPrinter() = 0;
};

// The back end over the installed printer object of the foundation (a TVMQtPrinterObject;
// any other object or none: no printers). Settings go to the QPrinter as they are set.
std::shared_ptr<TqePrinterBackEnd> QeCreateQtPrinterBackEnd();
