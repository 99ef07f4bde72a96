#pragma once
// The receipt printer's settings: where its printer settings live, the receipt templates
// and the marks printed with prices. The kiosk edition fills them; printing comes with the
// goods subsystem.

#include <QString>

struct TqePrinter
{
    bool Enabled = false;            // receipts are printed
    QString Ini;                     // the printer settings file
    QString ReceiptRTF;              // the receipt template
    QString ReceiptRTFOfGoods;       // the template of one goods block
    QString ReceiptPrefix;           // names the templates
    QString TaxStr;                  // "(税込)" or "(税抜)"
    bool SaveWithSpecialMode = false;  // printer settings kept per key

    // Any prefix but "Receipt" (without case) prints the free layout.
    bool ReceiptIsFreeLayout() const
    {
        return ReceiptPrefix.compare(QStringLiteral("Receipt"), Qt::CaseInsensitive) != 0;
    }
};
