#pragma once
// "SEC_WORK_TO_SHOPDATA", step 3: finishes the generated order folder and saves its
// shopdata.ini. The Ordavine edition saves it in the work folder under a new local order
// code; the kiosk edition moves the folder under a new order code into the order root,
// saves it there and prints the receipt.

#include "QeSocketEventThread.h"

#include <QString>

#include <functional>

class TqecrKernel;

class TqeOrderWorkToShopData : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;

    // Moves a folder; the kiosk branch renames through it.
    using TqeMoveFolder = std::function<bool(const QString& AFrom, const QString& ATo)>;
    // Prints the receipt of an order folder.
    using TqePrintReceipt = std::function<void(const QString& AOrderDir)>;

    // Process-wide hooks of the kiosk branch for tests; empty: QDir::rename and the printer
    // layer's receipt.
    static void SetMoveFolder(TqeMoveFolder AValue);
    static void SetPrintReceipt(TqePrintReceipt AValue);

protected:
    void DoExecute() override;

private:
    void SaveKiosk();
};

void OrderWorkToShopData(TqecrKernel* ACore, const QString& AID);
