#pragma once
// "SEC_UPLOAD_FINALIZE", step 8: builds the texts of the order mail (prices per goods, file
// counts, customer data, payment and shipment messages), ends the upload on the order
// server with them and keeps the finished order: the work folder becomes the history folder
// with a plain shopdata.ini and no volumes, and the settings files and logs of the last
// ten orders rotate in the log folder (Log_SD_01.txt and Log_01.txt the newest).
//
// An end request that gets no answer is sent again under the same order code; when none
// comes the step answers VMEEndUploadUnknown and the work folder, marked, stays for a
// second step 8 or for the next start (QeOrderHistory).

#include "QeSocketEventThread.h"

#include <QString>

class TqecrKernel;

class TqeOrderUploadFinalize : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;

    const QString& PriceDetail() const { return FPriceDetail; }
    const QString& FileDetail() const { return FFileDetail; }
    const QString& UserDetail() const { return FUserDetail; }

    // The texts from the kernel's current order, goods list, catalog and station.
    void BuildTexts();

protected:
    void DoExecute() override;

private:
    // Rotates the history files and turns the work folder into the history folder; its
    // failures are logged and never end the step.
    void SaveHistory();

    QString FPriceDetail;
    QString FFileDetail;
    QString FUserDetail;
    QString FPaymentMessage;
    QString FShipmentMessage;
};

void OrderUploadFinalize(TqecrKernel* ACore, const QString& AID);
