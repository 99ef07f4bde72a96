#pragma once
// SEC_IMPORT_ISO: a worker reads the disc of the latest location into an ISO image below the
// temporary folder, keeping the drive locked while it reads, and makes the location an ISO
// location whose root holds the image.

#include "QeSocketEventThread.h"
#include "VMException.h"

#include <QString>

#include <atomic>

enum class TqeRecognizeMediumType;

// The disc cannot be imported as an image (the web UI tests for this class name).
VM_DECLARE_EXCEPTION(VMEUnSupportDisc, EVMException);

class TqeImportForISO : public TqeSocketEventThread
{
public:
    TqeImportForISO(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeImportForISO() override;

protected:
    void DoExecute() override;

private:
    void KillPigeon();

    std::atomic<bool> FImporting{false};  // while the image is read
};

void ImportISO(TqecrKernel* ACore, const QString& AID);

// "<ASysTemp>/$ISO_<AIndex>/".
QString QeISOImageFolder(const QString& ASysTemp, int AIndex);
// "<label>.<index>.<kind>.iso", or "<index>.<kind>.iso" without a label; the kind is "dvd",
// "bd" or "cd". The label loses control characters and every character a file name cannot
// hold, and its leading dots become full-width, so that the image stays a listed file of its
// folder.
QString QeISOImageName(const QString& ALabel, int AIndex, TqeRecognizeMediumType AType);
