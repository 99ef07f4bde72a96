#pragma once
// SEC_REQUEST_SHARED_BY_EVERYONE: a waiting location request is to answer "sharedByEveryone".
// SEC_DOWNLOAD_FROM_SHARED_BY_EVERYONE: a worker downloads a shared order from the order
// server into "<DLWork>SHARE/DATA/", unpacks it and adds the folder as a new location whose
// load source is sdlsShare.
//
// What both downloads of this library share is here too: the 64 KiB progress rule and the
// step that makes a received folder a location.

#include "QeDefine.h"
#include "QeSocketEventThread.h"
#include "VMException.h"
#include "VMShopType.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

enum class TqeRecognizeLocationType;

// A download or its unpacking failed.
VM_DECLARE_EXCEPTION(VMEDataBroken, EVMException);

// The string under AKey of a request's context (missing or null: empty); EVMException in
// ASection for another type.
QString QeContextString(const nlohmann::ordered_json* AContext, const char* AKey, const QString& ASection);

// Whether a download at ANow bytes is reported: always at or below 0; else only when it is more
// than 65,536 bytes past APrevKick, which then takes ANow's low 32 bits.
bool QeDownloadProgressKick(quint32& APrevKick, qint64 ANow);

// Base of the workers that receive files into a folder and make it a location.
class TqeDownloadToLocationThread : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;

protected:
    // The current order's load source := ALoadSource; a folder location of AFolder (original
    // type AOriginalType, not removable) is listed (any failure: VMENotFound
    // "対応ファイルが見つかりませんでした" in ASection), added to the recognition, and
    // "locationInfo" is written into the result.
    void AddDownloadedLocation(TcmShopDataLoadSource ALoadSource, TqeRecognizeLocationType AOriginalType,
                               const QString& AFolder, const QString& ASection);
};

class TqeDownloadFromSharedByEveryone : public TqeDownloadToLocationThread
{
public:
    TqeDownloadFromSharedByEveryone(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID,
                                    const QString& AShareKey);
    ~TqeDownloadFromSharedByEveryone() override;

protected:
    void DoExecute() override;
    void OnHandleException(const std::exception& AException, bool& AHandled) override;

private:
    void DoHTTPProgress(const QString& AInfo, qint64 ANow, qint64 AMax, bool& ACancel);

    QString FShareKey;
    quint32 FDownloadProgressPrevKick = 0;
};

void RequestSharedByEveryone(TqecrKernel* ACore, const QString& AID);
void DownloadFromSharedByEveryone(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
