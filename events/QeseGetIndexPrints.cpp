#include "QeseGetIndexPrints.h"

#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMCatalog.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMLog.h"

#include <nlohmann/json.hpp>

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

    int total = 0;
    for (int c = 0; c < list.Categorys().Count(); ++c) total += list.Categorys().Items(c)->Count();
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
        if (!files) files = std::make_unique<TVMFilesEx>();
        json prints = json::array();
        int i = 0;
        for (int c = 0; c < list.Categorys().Count(); ++c) {
            const TcmGoodsCategory* category = list.Categorys().Items(c);
            for (int g = 0; g < category->Count(); ++g, ++i) {
                ReportProgress(i, total, u"%1/%2"_s.arg(i + 1).arg(total));
                TcmGoods* goods = category->Items(g);
                if (!QeEvents::IsOfferable(goods) || !QeEvents::HasOptional(current, goods)) continue;
                list.CopyOrder(files.get(), current, goods, true);
                list.ReCalcStatus(goods, files.get());
                prints.push_back({{"code", goods->GoodsCode().toStdString()},
                                  {"name", goods->Name.toStdString()},
                                  {"orderNum", goods->Status().OrderNum},
                                  {"price", goods->GetPrice()},
                                  {"coverImage", goods->CoverImage.toStdString()}});
            }
        }
        ReportProgress(total, total, u"完了処理中"_s);
        if (!prints.empty()) Result()["indexPrints"] = std::move(prints);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    ReplySuccess();
}

void GetIndexPrints(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    auto* worker = new TqeGetIndexPrints(&core, core.Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    try {
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}
