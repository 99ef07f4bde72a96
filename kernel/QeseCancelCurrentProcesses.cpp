#include "QeseCancelCurrentProcesses.h"

#include "QeKernel.h"
#include "VERarSystem.h"

#include <QThread>

#include <atomic>

namespace {

std::atomic<int> GRunningCancelers{0};

}  // namespace

void TqeCanceler::DoExecute()
{
    // The kernel's pigeon fields change on the main thread only.
    TqePigeon* pigeon = nullptr;
    Synchronize([this, &pigeon] { pigeon = Core()->Pigeon(); });
    // Threads that go on under a user cancel (the watcher) end when the new pigeon kills this one.
    if (pigeon && pigeon->Status() == TqePigeonStatus::sUserCancel) {
        pigeon->WaitUserCancelComplete();
    } else {
        if (pigeon) {
            pigeon->SetStatus(TqePigeonStatus::sUserCancel);
            pigeon->WaitUserCancelComplete();
        }
        Synchronize([this] { Core()->NewPigeon(); });
    }
    ReplySuccess();
}

void StartCanceler(TqecrKernel* ACore, const QString& AID)
{
    auto* canceler = new TqeCanceler(ACore, nullptr, AID);
    canceler->SetFreeOnTerminate(true);
    // Counted until its thread has run to the end, its error answer included.
    ++GRunningCancelers;
    QObject::connect(canceler, &QThread::finished, canceler, [] { --GRunningCancelers; }, Qt::DirectConnection);
    try {
        canceler->start();
    } catch (...) {
        --GRunningCancelers;
        delete canceler;
        throw;
    }
}

int RunningCancelers()
{
    return GRunningCancelers.load();
}

void WaitForCancelers()
{
    while (GRunningCancelers.load() > 0) {
        VMProcessMessages();
        QThread::msleep(1);
    }
}
