#pragma once
// SEC_REQUEST_SEND_ANYWHERE: a waiting location request is to answer "sendAnywhere".
// SEC_DOWNLOAD_FROM_SEND_ANYWHERE: a worker receives what was sent under a Send Anywhere key
// into "<DLWork>SENDANYWHERE_<n>/" (n: the number of locations) and adds the folder as a new
// location whose load source is sdlsSendAnywhere.

#include "QeseDownloadFromSharedByEveryone.h"
#include "VMException.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <memory>

class TvmSendAnywhere;

VM_DECLARE_EXCEPTION(VMENotEnoughDiskSpace, EVMException);
VM_DECLARE_EXCEPTION(VMEWrongKey, EVMException);
VM_DECLARE_EXCEPTION(VMENetwork, EVMException);
VM_DECLARE_EXCEPTION(VMEUnknown, EVMException);

class TqeDownloadFromSendAnywhere : public TqeDownloadToLocationThread
{
public:
    TqeDownloadFromSendAnywhere(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID, const QString& AKey);
    ~TqeDownloadFromSendAnywhere() override;

    // Milliseconds between two looks at the running client (100); tests shorten it.
    static inline int PollInterval = 100;

protected:
    void DoExecute() override;
    void OnHandleException(const std::exception& AException, bool& AHandled) override;

private:
    void DoProgress(qint64 ACurrent, qint64 AMax, const QString& AFileName, bool& ACancel);

    QString FKey;
    std::unique_ptr<TvmSendAnywhere> FClient;
    quint32 FPrevKick = 0;
};

void RequestSendAnywhere(TqecrKernel* ACore, const QString& AID);
void DownloadFromSendAnywhere(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
