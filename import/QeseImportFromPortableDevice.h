#pragma once
// The import of a portable-device location: the device objects that the selected groups and
// the import targets allow are copied into a work folder (the device's folder tree rebuilt
// below it), a failing copy is retried once with a small buffer and otherwise left as an
// empty file; the location then becomes a folder of copies.

#include "QeSocketEventThread.h"
#include "VMException.h"
#include "VMMeter.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TqeRecognizeLocation;
class TVMPortableDevices;
struct TVMWPDObject;
enum class TVMPortableDeviceCopyState;

namespace QeseImportFromPortableDevice {
VM_DECLARE_EXCEPTION(EQEPrepareFailure, EVMException);
VM_DECLARE_EXCEPTION(EQECopyFailure, EVMException);
VM_DECLARE_EXCEPTION(EQENoFile, EVMException);
}  // namespace QeseImportFromPortableDevice

class TqeImportFromPortableDevice : public TqeSocketEventThread
{
public:
    // ALocation is not owned; it must outlive the worker.
    TqeImportFromPortableDevice(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID, const QString& ADestDir,
                                TqeRecognizeLocation* ALocation);
    ~TqeImportFromPortableDevice() override;

    const QString DestDir;
    TqeRecognizeLocation* const Location;

    // The tick counter of the progress throttle; empty: VMTickCount32.
    std::function<quint32()> TickCount;
    // The meter's clock; empty: the system's.
    TVMMeterClock MeterClock;

    // The copy event given to the device access.
    void OnWPDCopyProgress(TVMPortableDevices* ASender, TVMPortableDeviceCopyState AState, TVMWPDObject* AObject,
                           qint64 ATransferred, bool& ACancel);

    // The destination of AObject below ADestDir: the folder part of its path, then its file
    // name, each name made safe; empty when a name is refused ("", "." or "..") or the path
    // would leave ADestDir.
    static QString DestinationOf(const QString& ADestDir, const TVMWPDObject& AObject);

    void ReplyError(const std::exception& AException) override;

protected:
    void DoExecute() override;
    void OnHandleException(const std::exception& AException, bool& AHandled) override;

private:
    void Report();
    quint32 Now() const;

    std::atomic<qint64> FCurrentTotalTransferred{0};
    qint64 FTotalTransferred = 0;
    qint64 FTotalSize = 0;
    QString FProgressDetail;
    QString FProgressDetailSubA;
    QString FProgressDetailSubB;
    quint32 FErrorCount = 0;
    quint32 FSlowCount = 0;
    std::unique_ptr<TVMMeter> FMeter;
    quint32 FPrevRefresh = 0;
};
