#pragma once
// "SEC_UPLOAD_CHECK", step 7: asks the order server which files of the order it lacks.
// Files it names are kept in the kernel's UploadLosts, sent once more and checked again;
// the step succeeds only when the server then holds every file (UploadLosts empty).

#include "QeSocketEventThread.h"

#include <QString>

class TqecrKernel;

class TqeOrderUploadCheck : public TqeSocketEventThread
{
public:
    TqeOrderUploadCheck(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);

protected:
    void DoExecute() override;

private:
    // The server's list of missing files; raises the step's error when the check fails.
    QStringList Check();

    QString FDataDir;  // the order folder when the request arrived
};

void OrderUploadCheck(TqecrKernel* ACore, const QString& AID);
