#pragma once
// The receipt printer: fills the receipt templates (rich text) with the facts of a finished
// order, leaves the filled receipt as "user_receipt.rtf" in the order folder and prints it
// on the station's receipt printer; selects that printer and its page settings from the
// printer settings file. The kiosk edition fills the settings; receipts are composed and
// printed on the calling thread in documents of their own (no widgets).

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class QTextDocument;
class TVMIniFile;
class TqePrinterBackEnd;
class TqecrPrinter;

class TqePrinter
{
public:
    // A disabled printer on the Qt back end.
    explicit TqePrinter(TqecrPrinter* ACore = nullptr);
    ~TqePrinter();
    TqePrinter(const TqePrinter&) = delete;
    TqePrinter& operator=(const TqePrinter&) = delete;

    TqecrPrinter* Core() const { return FCore; }

    bool Enabled = false;               // receipts are printed
    QString Ini;                        // the printer settings file
    QString ReceiptRTF;                 // the receipt template
    QString ReceiptRTFOfGoods;          // the template of one goods block
    QString ReceiptPrefix;              // names the templates
    QString TaxStr;                     // "(税込)" or "(税抜)"
    bool SaveWithSpecialMode = false;   // printer settings kept per key

    // The printer selected by the last LoadPrinter; empty without a settings file.
    const QString& PrinterName() const { return FPrinterName; }
    // Any prefix but "Receipt" (without case) prints the free layout.
    bool ReceiptIsFreeLayout() const;

    // The printers and the printer of the jobs (tests install a fake).
    TqePrinterBackEnd& BackEnd() const { return *FBackEnd; }
    void SetBackEnd(std::shared_ptr<TqePrinterBackEnd> AValue);

    // When enabled: LoadPrinter, then the receipt of the order folder AShopDataDir in its
    // layout. Never raises: a failure is logged under "PrintReceipt" and the receipt skipped.
    void PrintReceipt(const QString& AShopDataDir);
    void PrintNormalReceipt(const QString& AShopDataDir);
    // Runs LoadPrinter first.
    void PrintFreeLayoutReceipt(const QString& AShopDataDir);

    // Checks the receipt template and selects the printer and its settings from Ini.
    // Raises EVMException (section "TqePrinter.LoadPrinter").
    void LoadPrinter();
    // Writes the selected printer and its settings into Ini. Raises EVMException.
    void SavePrinter();
    bool ReadSpecialPrinterSetting(TVMIniFile& AIni, const QString& ASection);
    bool WriteSpecialPrinterSetting(TVMIniFile& AIni, const QString& ASection);

private:
    class TReceipt;
    void BuildAndPrint(const QString& AShopDataDir, bool AFreeLayout);
    void SaveAndPrint(TReceipt& AReceipt, const QString& AShopDataDir, bool AFreeLayout);
    void PrintDocument(QTextDocument& ADocument, const QString& ATitle, bool AFreeLayout);

    TqecrPrinter* FCore;
    QString FPrinterName;
    std::shared_ptr<TqePrinterBackEnd> FBackEnd;
    // One receipt or settings change at a time: the printer object is the process's.
    std::recursive_mutex FLock;
};
