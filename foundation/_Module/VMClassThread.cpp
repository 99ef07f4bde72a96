#include "VMClassThread.h"

TVMSimpleThread::TVMSimpleThread(TVMSimpleThreadMethod AMethod, void* APointer)
    : FMethod(AMethod), FPointer(APointer)
{
}

TVMSimpleThread::TVMSimpleThread(TVMSimpleThreadMethodOfObject AMethod, void* APointer)
    : FMethodOfObject(std::move(AMethod)), FPointer(APointer)
{
}

TVMSimpleThread::~TVMSimpleThread()
{
    // The routine must not outlive the members it runs from.
    StopAndWait();
}

void TVMSimpleThread::DoExecute()
{
    // Cancel is not reset here: a stop asked for between start() and this point holds.
    FResult = false;
    if (FMethod)
        FResult = FMethod(FPointer, FCancel);
    else if (FMethodOfObject)
        FResult = FMethodOfObject(FPointer, FCancel);
}
