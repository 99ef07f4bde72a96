#pragma once
// The kernel chain's printer layer: owns the receipt printer, which composes and prints
// the receipts of local orders (only the kiosk edition switches it on).

#include "QecrImage.h"

#include <QDateTime>

#include <memory>

class TqePrinter;

class TqecrPrinter : public TqecrImage
{
public:
    // The image layer, then a disabled receipt printer with this kernel as its core.
    explicit TqecrPrinter(TqeServiceFactory AServices = {});
    // Frees the receipt printer, then the layers below.
    ~TqecrPrinter() override;

    TqePrinter& Printer() const { return *FPrinter; }
    // The local time a receipt gives as the time of reception.
    QDateTime ReceptionTime() const { return Now(); }

private:
    std::unique_ptr<TqePrinter> FPrinter;
};
