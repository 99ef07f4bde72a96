#pragma once
// "SEC_COMPRESS_FOR_UPLOAD", step 5: packs the order's files and overlay images into one
// password-protected zip split into volumes "file.zip.001", ..., tests it, saves
// shopdata.ini again (now with the server's order code) and enciphers it in place.

#include "QeSocketEventThread.h"

#include <QString>

class TqecrKernel;

class TqeOrderCompress : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;

    // The volume size for the server's largest upload and the station's division size: a
    // limit of 0 or less counts as absent; the smaller one wins, on a tie the division
    // size. 0 when both are absent.
    static qint64 VolumeSize(qint64 AMaxUploadSize, qint64 AOrderDivideSize);

protected:
    void DoExecute() override;

private:
    qint64 FProgress = 0;
    qint64 FProgressPrev = 0;
    QString FExportDir;
};

void OrderUploadCompress(TqecrKernel* ACore, const QString& AID);
