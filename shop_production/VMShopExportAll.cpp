// The production run of one order: every exporter in a fixed order, then completion.

#include "VMShop.h"
#include "VMShopPaths.h"
#include "VMShopType.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMLog.h"

#include <QString>

#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString RunName = u"ExportGoodsOfAll"_s;
const QString CompleteSection =
    u"TcmShopDataManager.ExportGoodsOfAll(AItem: TcmShopData; AKiosk: TcmKioskData): TcmExportGoodsResult"_s;
const QString InfoAllGoods = u"全商品ファイルを書き出ししています。"_s;
const QString InfoDone = u"処理完了"_s;
const QString MsgImagesFailed = u"画像の事前書き出しに失敗しました -> "_s;
const QString MsgNoOrderedGoods = u"注文内容を読み込めませんでした -> "_s;
const QString CompletedIni = u"completed.ini"_s;
const QString PrintedIni = u"printed.ini"_s;

// A folder of the order that the run empties: only one strictly inside the order folder.
void DeleteOrderFolder(const QString& AFolder, const TcmShopData* AItem)
{
    if (VMShopIsFolderOfOrder(AFolder, AItem->RootDir())) VMDeleteDirectory(VMExcludePathDelimiter(AFolder), false);
}

// The end mark of the run, on every way out.
struct TRunEnd
{
    const TcmShopDataManager* Manager;
    ~TRunEnd() { VMLogObject(Manager, RunName, TVMLogType::ltEnd); }
};

// While it lives, every cancel answer of the manager's export event is noted, also one that
// the reporting exporter does not act on; the event is given back afterwards.
class TCancelWatch
{
public:
    explicit TCancelWatch(TcmExportGoodsProgressEvent& AEvent) : FEvent(AEvent), FOuter(AEvent)
    {
        FEvent = [this](TcmShopData* AShopData, TcmGoods* AGoods, qint32 APercent, qint32 ATotalPercent,
                        const QString& AInfo, const QString& ASubInfo, const QString& ATotalInfo, bool& ACancel) {
            if (FOuter) FOuter(AShopData, AGoods, APercent, ATotalPercent, AInfo, ASubInfo, ATotalInfo, ACancel);
            FCancelled = FCancelled || ACancel;
        };
    }
    ~TCancelWatch() { FEvent = FOuter; }
    TCancelWatch(const TCancelWatch&) = delete;
    TCancelWatch& operator=(const TCancelWatch&) = delete;
    bool Cancelled() const { return FCancelled; }

private:
    TcmExportGoodsProgressEvent& FEvent;
    TcmExportGoodsProgressEvent FOuter;
    bool FCancelled = false;
};

}  // namespace

TcmExportGoodsResult TcmShopDataManager::ExportGoodsOfAll(TcmShopData* AItem, TcmKioskData* AKiosk,
                                                          TcmKioskData* AForwardingKiosk)
{
    using R = TcmExportGoodsResult;
    VMLogObject(this, RunName, TVMLogType::ltStart);
    const TRunEnd end{this};

    if (!AItem || !AKiosk || !FGoodsList || AItem->Status == TcmShopDataStatus::sdsMaked) return R::egrFailed;
    if (AItem->Status == TcmShopDataStatus::sdsComplete) return R::egrSuccess;

    // --- The order's files and goods. An order whose file list cannot be read, or that
    // orders nothing (its shopdata.ini lost its file sections), is never produced or completed.
    VMLogObject(this, u"EGOA LoadFiles"_s);
    const bool loaded = LoadFiles(AItem, nullptr, false);
    if (loaded) VMLogObject(this, u"EGOA LoadFiles Complete"_s);
    AItem->GetGoodsProperties(FGoodsList);
    AItem->LastErrorMessage.clear();
    FGoodsList->RefreshSelected(&AItem->Files());
    qint32 steps = FGoodsList->GetSelectedGoodsNum();
    if (!loaded || steps == 0) {
        VMLogObject(this, u"EGOA:No Ordered Goods -> "_s + AItem->ShopDataIniFile(), TVMLogType::ltExclamation);
        SetShopDataLastError(MsgNoOrderedGoods + AItem->ShopDataIniFile());
        return R::egrFailed;
    }

    // --- Steps of the bar: the goods this station produces, and five fixed steps.
    if (AForwardingKiosk) {
        if (auto* forwardingGoods = const_cast<TcmGoodsList*>(AForwardingKiosk->GoodsList());
            forwardingGoods && forwardingGoods != FGoodsList) {
            forwardingGoods->RefreshSelected(&AItem->Files());
        }
        // The goods that leave this station's goods loop: those the forwarding station has enabled.
        for (int g = 0; g < FGoodsList->Count(); ++g) {
            const TcmGoods* goods = FGoodsList->Items(g);
            if (goods->Status().Selected && VMShopIsForwardedGoods(AForwardingKiosk, goods)) --steps;
        }
        ForwardingOrder(AItem, AForwardingKiosk);
        AItem->SetGoodsProperties(FGoodsList);
    }
    // A cancel ends the run before the order is marked complete.
    TCancelWatch watch(OnExportGoodsProgress);
    const auto cancelled = [&] {
        if (!watch.Cancelled()) return false;
        VMLogObject(this, u"EGOA:Canceled"_s, TVMLogType::ltExclamation);
        return true;
    };
    steps += 5;
    qint32 step = 0;
    TotalPercent = VMPercent(0, steps);
    TotalInfo = InfoAllGoods;
    const auto nextStep = [&] { TotalPercent = VMPercent(++step, steps); };

    // --- A first run starts without the image folders of an earlier attempt.
    VMLogObject(this, u"EGOA Delete ImageDir"_s);
    if (AItem->Status == TcmShopDataStatus::sdsImported)
        for (const QString& folder : {AItem->ImageDir(), AItem->CloudDir(), AItem->CloudImageDir(), AItem->MetaDir()})
            DeleteOrderFolder(folder, AItem);

    // --- Still images from movies, then goods images; each saved once it is done.
    const auto imageStepDone = [&](const QString& AName, bool ASkipped) {
        if (ASkipped) {
            VMLogObject(this, AName + u" Skipped"_s);
        } else {
            VMLogObject(this, AName + u" Complete"_s);
            VMLogObject(this, u"EGOA SaveShopDataIni"_s);
            AItem->SaveShopDataIni(QString());
            VMLogObject(this, u"EGOA SaveShopDataIni Complete"_s);
        }
        nextStep();
    };
    bool skipped = false;
    VMLogObject(this, u"EGOA ExportImagesFromAllMovie"_s);
    if (!ExportImagesFromAllMovie(AItem, AForwardingKiosk, skipped) || cancelled()) return R::egrFailed;
    imageStepDone(u"EGOA ExportImagesFromAllMovie"_s, skipped);

    VMLogObject(this, u"EGOA ExportImagesOfAllGoods"_s);
    try {
        if (!ExportImagesOfAllGoods(AItem, AForwardingKiosk, skipped) || cancelled()) return R::egrFailed;
    } catch (const std::exception& e) {
        SetShopDataLastError(MsgImagesFailed + VMShopExceptionText(e) + u" & "_s + ShopDataLastError());
        return R::egrFailed;
    }
    imageStepDone(u"EGOA ExportImagesOfAllGoods"_s, skipped);

    // --- Disc records and the catalog are rebuilt on every run.
    VMLogObject(this, u"EGOA DiscImages Clear"_s);
    AItem->DiscImages().Clear();
    VMLogObject(this, u"EGOA ExportedInfos Clear"_s);
    AItem->ExportedInfos().Clear();
    VMLogObject(this, u"EGOA Delete DiscDir"_s);
    DeleteOrderFolder(AItem->DiscDir(), AItem);
    if (Catalog) {
        Catalog->Clear();
        SetShopDataToCatalog(AItem, Catalog);
        Catalog->SortItems();
    }

    // --- Every goods of the order, in the order of the goods list.
    for (int g = 0; g < FGoodsList->Count(); ++g) {
        TcmGoods* goods = FGoodsList->Items(g);
        if (!goods->Status().Selected) continue;
        const QString code = goods->GoodsCode();
        if (VMShopIsForwardedGoods(AForwardingKiosk, goods)) {
            VMLogObject(this, u"EGOA:FOrwading -> "_s + code);
            continue;
        }
        if (const TcmGoods* holder = FGoodsList->FindOptionalHolder(goods, true);
            holder && holder->OptionalGoodsPerDisc(goods))
            continue;
        VMLogObject(this, u"EGOA:Goods Loop -> "_s + code);
        const std::unique_ptr<TVMFilesEx> files = FGoodsList->GetFileList(goods, &AItem->Files());
        if (!files || files->Count() == 0) continue;

        DoRequestOptimizeMemory();
        // The export folder of the goods under the order folder, by its kind.
        const auto root = [&](const QString& AKind) {
            return VMCombinePath({AItem->ExportDir(), goods->GetUniqueName(u"o ["_s + AKind + u' ' + code + u"] "_s,
                                                                           QString(), TrimDPOFParentFolderName)});
        };
        // One exporter call with its log lines; false ends the run.
        const auto exportWith = [&](const QString& AName, const auto& AExport) {
            VMLogObject(this, u"EGOA "_s + AName);
            if (!AExport()) return false;
            VMLogObject(this, u"EGOA "_s + AName + u" Complete"_s);
            return true;
        };
        bool done = true;
        switch (goods->GoodsSystemType) {
        case TcmGoodsSystemType::gstDisc:
            done = exportWith(u"ExportGoodsOfDisc"_s,
                              [&] { return ExportGoodsOfDisc(AItem, goods, goods, files.get(), root(u"Disc"_s)); });
            break;
        case TcmGoodsSystemType::gstDiscCopy:
            done = exportWith(u"ExportGoodsOfDiscCopy"_s, [&] {
                return ExportGoodsOfDiscCopy(AItem, goods, goods, files.get(), root(u"Disc"_s));
            });
            break;
        case TcmGoodsSystemType::gstPrint: {
            // A goods image made before stands in for its source file: the JPEG, else the PNG.
            const QString imageDir = VMCombinePath({AItem->ImageDir(), code});
            for (const auto& file : files->List()) {
                for (const QString& ext : {u".jpg"_s, u".png"_s}) {
                    const QString image = imageDir + VMChangeFileExt(file->Name(), ext);
                    if (!VMFileExists(image)) continue;
                    file->SetPath(image);
                    break;
                }
            }
            done = exportWith(u"ExportGoodsOfPrint"_s, [&] {
                return ExportGoodsOfPrint(AItem, goods, files.get(), root(u"Print"_s),
                                          VMCombinePath({AItem->ImageExportDir(), code + u'_' + code}), false, false,
                                          nullptr, QString());
            });
            if (done) DoRequestOptimizeMemory();
            break;
        }
        case TcmGoodsSystemType::gstMoviePrint:
            done = exportWith(u"ExportGoodsOfMoviePrint"_s,
                              [&] { return ExportGoodsOfMoviePrint(AItem, goods, files.get()); });
            break;
        case TcmGoodsSystemType::gstShare:
            done = exportWith(u"ExportGoodsOfShare"_s,
                              [&] { return ExportGoodsOfShare(AItem, goods, files.get(), root(u"Share"_s)); });
            break;
        case TcmGoodsSystemType::gstNone: break;
        }
        if (!done || cancelled()) return R::egrFailed;
        nextStep();
    }

    // --- Address label and order note; their results do not stop the run.
    VMLogObject(this, u"EGOA ExportOrdavineAddress / ExportRemoteOrderNote"_s);
    ExportOrdavineAddress(AItem);
    ExportRemoteOrderNote(AItem);
    VMLogObject(this, u"EGOA ExportOrdavineAddress/ ExportRemoteOrderNote Complete"_s);
    if (cancelled()) return R::egrFailed;
    nextStep();

    // --- Completion: on the order server, or the marker in the normal station's order folder.
    // A completion that cannot be recorded does not fail the run (callers take the order as
    // produced), but the shop is told: an exclamation line, and the order-folder error text.
    const auto notRecorded = [&](const QString& ALine) {
        VMLogObject(this, ALine, TVMLogType::ltExclamation);
        SetShopDataLastError(ALine);
    };
    // Every throw below comes before a marking call returned true.
    QString marker;
    try {
        switch (AKiosk->KioskType()) {
        case TcmKioskType::ktFTP:
            VMLogObject(this, u"EGOA: Execute:SetCompleted"_s);
            if (!KM || !KM->SetCompleted(AKiosk, AItem->OrderCode))
                throw EVMException(u"Make _Completed Failed"_s, CompleteSection);
            break;
        case TcmKioskType::ktRemote:
            VMLogObject(this, u"EGOA: Execute:SetCompleted4R"_s);
            if (!KM || !KM->SetCompleted4R(AKiosk, AItem->OrderCode))
                throw EVMException(u"Make _Completed Failed R"_s, CompleteSection);
            break;
        case TcmKioskType::ktNormal: {
            QString folder;
            if (!AKiosk->Owner() || !AKiosk->Owner()->FindNormalOrder(AItem->OrderCode, folder))
                throw EVMException(u"EGOA: KioskOrder Not Found"_s, CompleteSection);
            marker = folder + CompletedIni;
            if (!VMCreatePreallocatedFile(marker, 0)) notRecorded(u"EGOA: Make CompletedIni Failed"_s);
            break;
        }
        }
    } catch (const std::exception& e) {
        notRecorded(u"EGOA:Make CompletedIni Failed("_s + VMShopExceptionText(e) + u"):"_s + marker +
                    u" -> emulate success"_s);
    }

    // --- The customer's mail that the order was received.
    if (AKiosk->KioskType() == TcmKioskType::ktFTP && !SendReceivedMail(AItem, AKiosk)) {
        VMLogObject(this, u"ACT Execute:SendReceivedMail Failed:"_s, TVMLogType::ltExclamation);
        return R::egrSendReceivedMailFailed;
    }

    // --- Done.
    TotalPercent = 100;
    TotalInfo = InfoDone;
    DoExportGoodsProgress(AItem, nullptr, 100, QString(), QString(), Cancel);
    AItem->Status = TcmShopDataStatus::sdsComplete;
    AItem->CompleteDate = VMQDateTimeToDateTime(Now());
    AItem->LastErrorMessage.clear();
    AItem->SaveShopDataIni(QString());
    VMDeleteFile(AItem->RootDir() + PrintedIni);
    return R::egrSuccess;
}
