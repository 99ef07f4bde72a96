#pragma once
// "SEC_PREPARE_ORDER", step 1: gives the order a local order code and copies every file
// the order needs from the customer's media to the items' copy paths in the order folder,
// through the program's file-operation queue. Progress: apply 10 %, build 10 %, copy 80 %.
// Refused while the work folder holds a marked order (QeOrderHistory) that the start could
// neither file into the history nor keep aside, and, before anything is copied, while the
// order holds a photo that cannot be read: one already marked broken, or a JPEG that no
// decode has confirmed yet and that the image layer refuses now (then marked broken).

#include "QeSocketEventThread.h"
#include "VMException.h"

#include <QString>

#include <memory>

class TqecrKernel;
class TVMFileOperation;
class TVMProgress;

VM_DECLARE_EXCEPTION(EQECopyFailure, EVMException);
// The order holds photos that cannot be read; the message names them.
VM_DECLARE_EXCEPTION(EQEUnreadablePhoto, EVMException);

class TqePrepareOrder : public TqeSocketEventThread
{
public:
    TqePrepareOrder(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqePrepareOrder() override;

    TVMFileOperation* FileOp() const;

protected:
    void DoExecute() override;
    // EQECopyFailure and EQEUnreadablePhoto count as handled.
    void OnHandleException(const std::exception& AException, bool& AHandled) override;

private:
    void Apply();
    // Decodes, at the smallest scale, the ordered pictures (JPEG, PNG, BMP, TIFF, disguised JPEG)
    // that no decode has confirmed.
    void CheckReadable();
    void Build();
    void Copy();
    // Empties the queue and takes this worker's handlers back from it.
    void ReleaseFileOp();

    std::unique_ptr<TVMProgress> FMainProgress;
    TVMProgress* FApplyProgress = nullptr;
    TVMProgress* FBuildProgress = nullptr;
    TVMProgress* FCopyProgress = nullptr;
    qint64 FProgress = 0;
};

void OrderPrepare(TqecrKernel* ACore, const QString& AID);
