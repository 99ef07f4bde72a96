#pragma once
// The order pipeline's shared pattern: its error classes, the start of a step's worker
// and the one registration call that wires the steps' request codes.

#include "VMException.h"

#include <QString>
#include <QStringList>

class TqecrKernel;

VM_DECLARE_EXCEPTION(VMESaveShopDataIniFailed, EVMException);
VM_DECLARE_EXCEPTION(VMEBeginUploadFailed, EVMException);
VM_DECLARE_EXCEPTION(VMENewZipFailed, EVMException);
VM_DECLARE_EXCEPTION(VMEAddZipFailed, EVMException);
VM_DECLARE_EXCEPTION(VMESaveZipFailed, EVMException);
VM_DECLARE_EXCEPTION(VMETestZipFailed, EVMException);
VM_DECLARE_EXCEPTION(VMEEncryptFailed, EVMException);
// Step 8 got no answer to its end requests: the server may hold the order as placed.
VM_DECLARE_EXCEPTION(VMEEndUploadUnknown, EVMException);

// Creates a step's worker on the kernel's current pigeon, lets it free itself and starts
// it; when starting fails the worker is freed and the exception goes on to the dispatcher.
template <class TWorker>
void QeStartOrderStep(TqecrKernel* ACore, const QString& AID);

// The paths of the order's archive at the top of the order folder AOrderDir (with its "/"):
// "file.zip" and its volumes "file.zip.001", ...
QStringList QeOrderArchiveFiles(const QString& AOrderDir);

// Wires the pipeline's request codes; once at start-up, before the first request.
void QeRegisterOrderRoutes();

// --- Implementation of the template

#include "QeKernel.h"

template <class TWorker>
void QeStartOrderStep(TqecrKernel* ACore, const QString& AID)
{
    auto* worker = new TWorker(ACore, ACore->Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    try {
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}
