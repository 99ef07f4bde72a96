/*
 * Starts the worker that fits the latest location's type, or answers the page directly when that
 * type has nothing to copy.
 */
#include "QeseImport.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeRecognize.h"
#include "QeseImportFromPath.h"
#include "QeseImportFromPortableDevice.h"
#include "QeseSetFileGroups.h"
#include "VMException.h"

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;

void Import(TqecrKernel* ACore, const QString& AID)
{
    TqeRecognize& recognize = QeRecognizeOf(ACore);
    TqeRecognizeLocation* latest = recognize.LatestLocation();
    // Ends the request before any worker exists.
    if (!latest) throw EVMException(u"ロケーションが不正です"_s, u"Import"_s);
    std::unique_ptr<TqeSocketEventThread> worker;
    switch (latest->LocationType) {
    case TqeRecognizeLocationType::ltMedia:
    case TqeRecognizeLocationType::ltFolder:
        worker = std::make_unique<TqeImportFromPath>(ACore, ACore->Pigeon(), AID);
        break;
    case TqeRecognizeLocationType::ltPortableDevice: {
        // The number is one less than the count of locations, which keeps the devices of one visit
        // in separate folders: with three locations it is "$PortableDevice_2/" under Work.
        const QString dest = ACore->Dirs().Work + u"$PortableDevice_%1/"_s.arg(recognize.Count() - 1);
        worker = std::make_unique<TqeImportFromPortableDevice>(ACore, ACore->Pigeon(), AID, dest, latest);
        break;
    }
    default: {
        // Nothing to bring onto the PC: the page still gets its answer.
        nlohmann::ordered_json reply = nlohmann::ordered_json::object();
        QeAPIOf(ACore).ReplySuccessToClient(ACore->Pigeon(), AID, reply);
        return;
    }
    }
    // From start() on the thread frees itself, so the pointer lets go; until then it would delete
    // the worker if something threw.
    worker->SetFreeOnTerminate(true);
    worker->start();
    worker.release();
}
