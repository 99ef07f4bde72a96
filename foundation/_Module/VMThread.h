#pragma once
// Base of the system's worker threads, the registry of running workers and the hand-over
// of a worker's unhandled exception to the main thread.

#include "VMStackTrace.h"

#include <QList>
#include <QString>
#include <QThread>

#include <sys/types.h>

#include <atomic>
#include <exception>
#include <functional>

// An exception that ended a worker's work without being handled.
struct TVMThreadException
{
    pid_t ThreadID = 0;
    QString ClassName;
    QString Message;
    // Taken where the worker base caught the exception: the worker's stack from its
    // entry down to the catch, not the frames that were unwound.
    TVMStackTrace Stack;
    std::exception_ptr Exception;
};

// The thread-exception event: runs on the main thread while the worker waits for it.
using TVMThreadExceptionEvent = std::function<void(const TVMThreadException&)>;

// Sets the event (empty: unhandled worker exceptions end the worker without a trace).
void VMSetThreadExceptionEvent(TVMThreadExceptionEvent AEvent);

// Runs the event for AException on the main thread (directly when called there or when
// no application object exists) and waits until it has run. Stops waiting when
// AAbandon becomes true, or when the call is dropped unrun.
void VMHandleThreadException(const TVMThreadException& AException, const std::atomic<bool>* AAbandon = nullptr);

// A known worker thread: its ID, the information text (the class of its thread object)
// and its name (empty for the system's workers).
struct TVMThreadInfo
{
    pid_t ThreadID = 0;
    QString Info;
    QString Name;
};

// The workers running now, in the order they were registered.
QList<TVMThreadInfo> VMRegisteredThreads();

// Registers the calling thread for as long as the object lives.
class TVMThreadRegistration
{
public:
    TVMThreadRegistration(const QString& AInfo, const QString& AName);
    ~TVMThreadRegistration();
    TVMThreadRegistration(const TVMThreadRegistration&) = delete;
    TVMThreadRegistration& operator=(const TVMThreadRegistration&) = delete;

private:
    pid_t FThreadID;
};

// A worker: created not running, the owner starts it. Runs DoExecute once, guarded;
// an exception that OnHandleException leaves unhandled goes to the thread-exception
// event, then the thread ends normally.
class TVMThread : public QThread
{
public:
    explicit TVMThread(QObject* AParent = nullptr);
    // Asks a running thread to stop (requestInterruption) and waits for its end.
    ~TVMThread() override;

    // Deletes the object (deleteLater) once the thread has ended.
    void SetFreeOnTerminate(bool AValue);
    bool FreeOnTerminate() const { return FFreeOnTerminate; }

    // What DoExecute threw that is not a std::exception; the thread ended with it.
    std::exception_ptr FatalException() const { return FFatalException; }

protected:
    void run() final;

    virtual void DoExecute() = 0;
    // Called on the worker when DoExecute throws a std::exception. Setting AHandled keeps
    // it from the thread-exception event. Overrides call the inherited operation first.
    virtual void OnHandleException(const std::exception& AException, bool& AHandled);

    // For subclass destructors: stop and wait before their own members go.
    void StopAndWait();

private:
    std::atomic<bool> FDestroying{false};
    bool FFreeOnTerminate = false;
    QMetaObject::Connection FFreeConnection;
    std::exception_ptr FFatalException;
};
