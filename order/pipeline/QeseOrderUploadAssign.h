#pragma once
// "SEC_ASSIGN_NEW_UPLOAD", step 4: announces the upload of the whole order folder to the
// order server (mode=5) and takes the server's 19-character order code as the order's code.
// shopdata.ini is not rewritten here: the next step saves it with the new code.

#include "QeSocketEventThread.h"

#include <QString>

class TqecrKernel;

class TqeAssignUploadTheOrder : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;

protected:
    void DoExecute() override;
};

void OrderUploadAssign(TqecrKernel* ACore, const QString& AID);
