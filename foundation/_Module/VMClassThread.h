#pragma once
// A worker that runs one routine: a plain function or a callable (a method bound to its
// object), given an untyped pointer and a cancel flag that the owner may set meanwhile.

#include "VMThread.h"

#include <atomic>
#include <functional>

using TVMSimpleThreadMethod = bool (*)(void* APointer, std::atomic<bool>& ACancel);
using TVMSimpleThreadMethodOfObject = std::function<bool(void* APointer, std::atomic<bool>& ACancel)>;

// Created not running; the owner sets free-on-termination as it needs and starts it.
// An owner that needs Result keeps the object, waits for the end, reads Result and then
// deletes it. An exception in the routine is handled by the thread base and leaves
// Result false.
class TVMSimpleThread : public TVMThread
{
public:
    TVMSimpleThread(TVMSimpleThreadMethod AMethod, void* APointer);
    TVMSimpleThread(TVMSimpleThreadMethodOfObject AMethod, void* APointer);
    ~TVMSimpleThread() override;

    // The routine's answer; false until it has returned.
    bool Result() const { return FResult.load(); }
    bool Cancel() const { return FCancel.load(); }
    void SetCancel(bool AValue) { FCancel.store(AValue); }

protected:
    void DoExecute() override;

private:
    TVMSimpleThreadMethod FMethod = nullptr;
    TVMSimpleThreadMethodOfObject FMethodOfObject;
    void* FPointer;
    std::atomic<bool> FResult{false};
    std::atomic<bool> FCancel{false};
};
