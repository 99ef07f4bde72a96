/*
 * Works out, on a worker, what each index print would cost if it took over the order of the
 * current disc goods. For each fitting goods the order is copied over a separate set of files, the
 * status recalculated and the result written to the reply. This changes the goods' real statuses
 * for a while, so they are recalculated from the catalog before the reply goes out, and also when
 * the walk fails.
 */
#include "QeseGetIndexPrints.h"

#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMCatalog.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMLog.h"

#include <nlohmann/json.hpp>

#include <QMutexLocker>

#include <vector>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"GetIndexPrints"_s;

}  // namespace

TqeGetIndexPrints::TqeGetIndexPrints(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID)
{
    FPrevKick = 0;
}

void TqeGetIndexPrints::DoExecute()
{
    TqecrKernel* core = Core();
    TcmGoodsList& list = *core->GoodsList();
    TcmGoods* current = core->CurrentGoods();
    if (!current || !current->IsDiscGoods() || current->OptionalGoodsList.empty())
        throw Exception(u"no target goods"_s);

    // The categories may be rebuilt meanwhile (a shared order's import): the walk goes over
    // the goods taken under the list's lock, which is held again for each goods but never
    // while waiting for the main thread.
    const std::vector<TcmGoods*> goodsList = list.GoodsByCategory();
    const int total = static_cast<int>(goodsList.size());
    InitProgress();
    ReportProgress(0, total, QString());

    list.ClearCacheAll();
    TVMCatalog* catalog = core->Catalog();
    std::unique_ptr<TVMFilesEx> files;
    // The preview statuses are undone from the real catalog whatever happens.
    const auto restore = [&] {
        files.reset();
        list.ReCalcStatusAll(catalog);
        list.ClearCacheAll();
    };
    try {
        VMLogObject(this, u"インデックスアイテムリスト情報送信"_s, TVMLogType::ltExclamation);
        if (catalog) files = catalog->GetFilesEx();
        // An empty set stands in when there is no catalog or it gives no files, so files.get() is
        // not null in the loop.
        if (!files) files = std::make_unique<TVMFilesEx>();
        json prints = json::array();
        for (int i = 0; i < total; ++i) {
            // Reported before the status lock is taken. With 4 goods the first pass reports 0 of 4
            // with the text "1/4".
            ReportProgress(i, total, u"%1/%2"_s.arg(i + 1).arg(total));
            TcmGoods* goods = goodsList[static_cast<size_t>(i)];
            QMutexLocker lock(&list.StatusLock());
            if (!QeEvents::IsOfferable(goods) || !QeEvents::HasOptional(current, goods)) continue;
            // The copy has to precede the recalculation, since the count and price read below
            // follow from the copied order.
            list.CopyOrder(files.get(), current, goods, true);
            list.ReCalcStatus(goods, files.get());
            prints.push_back({{"code", goods->GoodsCode().toStdString()},
                              {"name", goods->Name.toStdString()},
                              {"orderNum", goods->Status().OrderNum},
                              {"price", goods->GetPrice()},
                              {"coverImage", goods->CoverImage.toStdString()}});
        }
        ReportProgress(total, total, u"完了処理中"_s);
        // Without a matching goods the key is left out of the reply instead of being sent as an
        // empty array.
        if (!prints.empty()) Result()["indexPrints"] = std::move(prints);
    } catch (...) {
        restore();
        throw;
    }
    // Restored before replying, so a client that acts on the answer at once meets the real
    // statuses again.
    restore();
    ReplySuccess();
}

void GetIndexPrints(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    auto* worker = new TqeGetIndexPrints(&core, core.Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    // Once started, the worker frees itself; only when start() throws does it still belong to this
    // function and have to be deleted here.
    try {
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}
