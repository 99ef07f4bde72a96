/*
 * Runs a worker's body under a guard and carries an exception that escapes it to the main thread.
 * run registers the thread and calls DoExecute; a std::exception left unhandled is described on
 * the worker and queued as an event on the application's thread, while the worker waits on a
 * semaphore. StopAndWait sets FDestroying, which ends that wait, so a main thread destroying the
 * worker and a worker waiting for the main thread do not block each other.
 */
#include "VMThread.h"

#include "VMException.h"
#include "VMLog.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <cxxabi.h>

#include <memory>
#include <mutex>

namespace {

std::mutex g_eventLock;
TVMThreadExceptionEvent g_event;

std::mutex g_registryLock;
QList<TVMThreadInfo> g_registry;

// Returns a copy so that the event runs without the lock and may itself call
// VMSetThreadExceptionEvent.
TVMThreadExceptionEvent currentEvent()
{
    std::lock_guard guard(g_eventLock);
    return g_event;
}

// Released when the queued call is gone: after it ran, or when it was dropped unrun
// (the application object went away first).
struct TDoneSignal
{
    std::shared_ptr<QSemaphore> Semaphore;
    ~TDoneSignal()
    {
        if (Semaphore) Semaphore->release();
    }
};

__attribute__((noinline)) TVMThreadException describe(const std::exception& AException, std::exception_ptr APointer)
{
    TVMThreadException result;
    result.ThreadID = VMCurrentThreadID();
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) {
        result.ClassName = own->ClassName();
        result.Message = own->Message();
    } else {
        result.ClassName = VMDemangledClassName(typeid(AException));
        result.Message = QString::fromUtf8(AException.what());
    }
    // Where the exception was raised when it carries that stack, else the worker's stack
    // down to where it was caught.
    const auto* own = dynamic_cast<const Exception*>(&AException);
    // The skip of 1 drops the frame of describe, which is kept out of line for that.
    result.Stack = own && own->RaisedStack() ? VMResolveStack(*own->RaisedStack()) : VMCaptureStackTrace(1);
    result.Exception = std::move(APointer);
    return result;
}

}  // namespace

void VMSetThreadExceptionEvent(TVMThreadExceptionEvent AEvent)
{
    std::lock_guard guard(g_eventLock);
    g_event = std::move(AEvent);
}

void VMHandleThreadException(const TVMThreadException& AException, const std::atomic<bool>* AAbandon)
{
    const TVMThreadExceptionEvent event = currentEvent();
    if (!event) return;
    QCoreApplication* app = QCoreApplication::instance();
    // On the main thread a queued call could not run while this routine waits for it.
    if (!app || QThread::currentThread() == app->thread()) {
        try {
            event(AException);
        } catch (...) {
        }
        return;
    }
    auto semaphore = std::make_shared<QSemaphore>();
    {
        // The block's end drops the local reference, leaving the queued call as the only holder,
        // so its destruction releases the semaphore. The exception is captured by copy because an
        // abandoned wait may return first.
        auto done = std::make_shared<TDoneSignal>();
        done->Semaphore = semaphore;
        QMetaObject::invokeMethod(
            app,
            [event, AException, done] {
                try {
                    event(AException);
                } catch (...) {
                }
            },
            Qt::QueuedConnection);
    }
    while (!semaphore->tryAcquire(1, 50))
        if (AAbandon && AAbandon->load()) return;
}

QList<TVMThreadInfo> VMRegisteredThreads()
{
    std::lock_guard guard(g_registryLock);
    return g_registry;
}

TVMThreadRegistration::TVMThreadRegistration(const QString& AInfo, const QString& AName)
    : FThreadID(VMCurrentThreadID())
{
    std::lock_guard guard(g_registryLock);
    g_registry.append(TVMThreadInfo{FThreadID, AInfo, AName});
}

TVMThreadRegistration::~TVMThreadRegistration()
{
    std::lock_guard guard(g_registryLock);
    // Matches by thread ID alone, so a thread should hold one registration at a time.
    g_registry.removeIf([this](const TVMThreadInfo& AInfo) { return AInfo.ThreadID == FThreadID; });
}

TVMThread::TVMThread(QObject* AParent) : QThread(AParent) {}

TVMThread::~TVMThread()
{
    StopAndWait();
}

void TVMThread::StopAndWait()
{
    // Set before waiting: a worker held in VMHandleThreadException polls it every 50 ms.
    FDestroying = true;
    if (!isRunning()) return;
    requestInterruption();
    wait();
}

void TVMThread::SetFreeOnTerminate(bool AValue)
{
    if (AValue == FFreeOnTerminate) return;
    FFreeOnTerminate = AValue;
    if (AValue)
        FFreeConnection = connect(this, &QThread::finished, this, &QObject::deleteLater);
    else
        disconnect(FFreeConnection);
}

void TVMThread::OnHandleException(const std::exception&, bool&) {}

void TVMThread::run()
{
    const TVMThreadRegistration registration(VMDemangledClassName(typeid(*this)), objectName());
    bool handled = false;
    try {
        DoExecute();
    } catch (const std::exception& e) {
        try {
            OnHandleException(e, handled);
        } catch (...) {
            // A handler that fails has not handled the exception.
            handled = false;
        }
        if (!handled) VMHandleThreadException(describe(e, std::current_exception()), &FDestroying);
    } catch (abi::__forced_unwind&) {
        // glibc cancels threads by this unwinding and aborts the process if it is swallowed, so it
        // must come before the general catch.
        throw;
    } catch (...) {
        FFatalException = std::current_exception();
    }
}
