#include "QeseCancelCurrentProcesses.h"

#include "QeKernel.h"

void TqeCanceler::DoExecute()
{
    // The kernel's pigeon fields change on the main thread only.
    TqePigeon* pigeon = nullptr;
    Synchronize([this, &pigeon] { pigeon = Core()->Pigeon(); });
    if (pigeon && pigeon->Status() == TqePigeonStatus::sUserCancel) {
        pigeon->WaitComplete();
    } else {
        if (pigeon) {
            pigeon->SetStatus(TqePigeonStatus::sUserCancel);
            pigeon->WaitComplete();
        }
        Synchronize([this] { Core()->NewPigeon(); });
    }
    ReplySuccess();
}

void StartCanceler(TqecrKernel* ACore, const QString& AID)
{
    auto* canceler = new TqeCanceler(ACore, nullptr, AID);
    canceler->SetFreeOnTerminate(true);
    try {
        canceler->start();
    } catch (...) {
        delete canceler;
        throw;
    }
}
