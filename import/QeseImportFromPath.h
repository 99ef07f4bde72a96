#pragma once
// The import of a folder, drive or disc location: every catalog item that is not yet at its
// copy path is copied there (moved when the item says so) through the kernel's
// file-operation queue; success marks the items and the location copied.

#include "QeSocketEventThread.h"
#include "VMException.h"

namespace QeseImportFromPath {
VM_DECLARE_EXCEPTION(EQECopyFailure, EVMException);
}

class TqeImportFromPath : public TqeSocketEventThread
{
public:
    using TqeSocketEventThread::TqeSocketEventThread;
    ~TqeImportFromPath() override;

protected:
    void DoExecute() override;
    void OnHandleException(const std::exception& AException, bool& AHandled) override;

private:
    // Fills the queue; true when it ran to its end.
    bool RunQueue();
};
