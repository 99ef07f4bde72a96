#pragma once
// "SEC_UPLOAD_ORDER", step 6: sends the files at the top of the order folder (shopdata.ini,
// then the archive volumes) to the order server under the server's order code, skipping
// those the server already holds; with the kernel's UploadLosts set, only those files.

#include "QeSocketEventThread.h"

#include <QString>

class TqecrKernel;

class TqeOrderUploadToShopServer : public TqeSocketEventThread
{
public:
    TqeOrderUploadToShopServer(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);

    // Uploads the files of ADataDir for AWorker's order through the station manager, with
    // the transfer progress reported by AWorker (and the transfer cancelled when it may no
    // longer continue). Only the files named by the kernel's UploadLosts when that is not
    // empty. Raises what the upload raises (EKMUploadCRCError).
    static bool Upload(TqeSocketEventThread& AWorker, const QString& ADataDir);
    // The progress text of the upload: "<c> / <t> byte", with the re-upload lead when
    // ARetry.
    static QString ProgressText(qint64 ACurrent, qint64 ATotal, bool ARetry);

protected:
    void DoExecute() override;

private:
    QString FDataDir;  // the order folder when the request arrived
};

void OrderUploadToShopServer(TqecrKernel* ACore, const QString& AID);
