#pragma once
// SEC_IMPORT_FROM_LATEST_ORDER: the history folder (the finished order of the last visit)
// becomes the only import location, with the order's load source sdlsHistory; the next
// registration reads its shopdata.ini as the order profile.

#include "QeSocketEventThread.h"

class TqeImportFromLatestOrder : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;
    ~TqeImportFromLatestOrder() override;

protected:
    void DoExecute() override;
};

void ImportFromLatestOrder(TqecrKernel* ACore, const QString& AID);
