/*
 * Replaces the import locations with the history folder, so that the latest order can be loaded
 * again. The worker clears the old locations, sets the load source, lists the folder's files into
 * a location of its own and only then adds that to the recognizer and replies.
 */
#include "QeseImportFromLatestOrder.h"

#include "QeDefine.h"
#include "QeKernel.h"
#include "QeOrderHistory.h"
#include "QeRecognize.h"
#include "QecrRecognize.h"
#include "QeseSetFileGroups.h"
#include "VMException.h"

#include <memory>

using namespace Qt::StringLiterals;

TqeImportFromLatestOrder::~TqeImportFromLatestOrder()
{
    StopAndWait();
}

void TqeImportFromLatestOrder::DoExecute()
{
    TqeRecognize& recognize = QeRecognizeOf(Core());
    auto location = std::make_unique<TqeRecognizeLocation>();
    // The watchers are started and stopped on the main thread, which owns them.
    Synchronize([&recognize] { recognize.ClearLocations(); });
    // With a kernel of another class the cast gives null and the load source stays as it is.
    if (auto* core = dynamic_cast<TqecrRecognize*>(Core()))
        core->SetOrderLoadSource(TcmShopDataLoadSource::sdlsHistory);
    location->LocationType = TqeRecognizeLocationType::ltFolder;
    location->Original = Core()->Dirs().History;
    location->RootDir = location->Original;
    // An unconfirmed order and a failed listing both end as VMENotFound with the cause passed
    // along. The old locations are already cleared by then and no new one is added.
    try {
        // An order whose end the server never confirmed is no latest order.
        if (!QeOrderHistory::IsConfirmedHistory(Core()->Dirs())) throw Exception(u"unconfirmed order"_s);
        recognize.ListUpFiles(*location);
    } catch (const std::exception& e) {
        throw VMENotFound(u"対応ファイルが見つかりませんでした"_s, u"TqeImportFromLatestOrder.DoExecute"_s, &e);
    }
    CheckContinue();
    Synchronize([&recognize, &location] { recognize.AddLocation(*location); });
    recognize.toJson(Result());
    ReplySuccess();
}

void ImportFromLatestOrder(TqecrKernel* ACore, const QString& AID)
{
    auto worker = std::make_unique<TqeImportFromLatestOrder>(ACore, ACore->Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    worker->start();
    worker.release();
}
