/*
 * Turns the customer's selection into a complete order in the kernel's shop data. DoExecute runs a
 * fixed row of stages: default edits, custom string images, the file list, clean-up of copies and
 * work folders, share keys, order fields, priority and catalog totals. The stages pass their
 * results on through the kernel's goods list, catalog items and shop data rather than through
 * return values. Image rendering and the loaded order codes come in as hooks that can be replaced
 * from outside. Seven of the stages report progress, each filling its own hundredth band of 700.
 */
#include "QeseOrderWorkGenerate.h"

#include "QeImage.h"
#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "QeRecognize.h"
#include "QecrImage.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMDefine.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMImage.h"
#include "VMItem.h"
#include "VMKioskData.h"
#include "VMKioskPayment.h"
#include "VMLog.h"
#include "VMMediaData.h"
#include "VMShop.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString CSection = u"TqeGenerateOrder.DoExecute"_s;
const QString CForceCopy = u"ForceCopy"_s;

// Guards GHooks; DoExecute copies the hooks under it, so a later SetHooks does not affect a step
// that is already running.
QMutex GHooksLock;
TqeWorkGenerateHooks GHooks;

void LogStage(const QString& AText)
{
    VMLog(CSection, AText, TVMLogType::ltExclamation);
}

bool IsOrdered(TcmGoodsList* AList, TcaItem* AItem)
{
    // Without a goods list nothing counts as ordered.
    return AList && VMIsSelectedItem(AList, AItem);
}

// shopdata.ini and the station's peers carry counts and money in 32 bits: an order beyond
// them is refused rather than written wrapped.
qint32 ShopDataNumber(qint64 AValue)
{
    // Both ends are inclusive: 2147483647 passes, 2147483648 raises. Some callers use this only as
    // a check and drop the result.
    if (AValue < std::numeric_limits<qint32>::min() || AValue > std::numeric_limits<qint32>::max())
        throw EVMException(u"注文の数量または金額が上限を超えています"_s, CSection);
    return qint32(AValue);
}

}  // namespace

TqeOrderWorkGenerate::TqeOrderWorkGenerate(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID), FEditValues(std::make_unique<TvmImageEditValues>())
{
}

TqeOrderWorkGenerate::~TqeOrderWorkGenerate()
{
    // The thread works with this object's members, so it has to be finished before they are
    // destroyed.
    StopAndWait();
}

void TqeOrderWorkGenerate::SetHooks(TqeWorkGenerateHooks AHooks)
{
    QMutexLocker lock(&GHooksLock);
    // Replaces the whole set. Members left empty are filled with the defaults when a step starts.
    GHooks = std::move(AHooks);
}

void TqeOrderWorkGenerate::Band(int ABand, qint64 AIndex, qint64 ACount, bool ACheck)
{
    // Band 2 at index 4 of 10 gives 2 * 100 + 50 = 250 of 700. The index counts from 0, so the
    // last element fills the band. Callers call this from inside their loops, so ACount is at
    // least 1.
    ReportProgress(ABand * 100 + VMPercent(AIndex + 1, ACount), 700, QString());
    if (ACheck) CheckContinue();
}

void TqeOrderWorkGenerate::DoExecute()
{
    TqeWorkGenerateHooks hooks;
    {
        QMutexLocker lock(&GHooksLock);
        hooks = GHooks;
    }
    // Unless a test replaced them: the image layer's custom-string images and the recognition
    // layer's order codes of loaded profiles.
    if (auto* image = dynamic_cast<TqecrImage*>(Core())) {
        if (!hooks.InitializeImage) hooks.InitializeImage = [image] { image->Image().Initialize(); };
        if (!hooks.SaveCustomStringImages)
            hooks.SaveCustomStringImages = [image](TcmGoods* AGoods, TcaItem* AItem, const QString& AOverlayDir) {
                image->Image().SaveCustomStringImages(AGoods, AItem, AOverlayDir);
            };
        if (!hooks.ProfileOrderCodes)
            hooks.ProfileOrderCodes = [image] { return image->Recognize().ProfileOrderCodes; };
    }
    InitProgress();
    CheckContinue();

    LogStage(u"デフォルト編集値を設定"_s);
    DefaultEditValues();
    LogStage(u"オーバーレイの保存"_s);
    CustomStringImages(hooks);
    LogStage(u"ファイルリストの構築"_s);
    BuildFileList();
    LogStage(u"対象外ファイルを削除"_s);
    DeleteUnorderedFiles();
    LogStage(u"不必要なファイルを削除"_s);
    DeleteWorkFolders();
    LogStage(u"作業用アイテムのクリア"_s);
    // Cleared through Synchronize, so the list changes on the main thread and not in this worker.
    Synchronize([this] { Core()->CurrentItems().clear(); });

    LogStage(u"共有キーの生成"_s);
    TcmGoodsList* goodsList = Core()->GoodsList();
    // A missing goods list counts as zero goods, which skips the share key and priority loops.
    const int goodsCount = goodsList ? goodsList->Count() : 0;
    for (int i = 0; i < goodsCount; ++i) {
        Band(5, i, goodsCount, false);
        // The key has to be in the goods' properties before OrderFields passes the goods list to
        // the shop data. The finalize step also prints it in the price text.
        TcmGoods* goods = goodsList->Items(i);
        if (goods->Status().Selected && goods->IsShareGoods())
            goods->Props.SetString(u"ShareKey"_s, Core()->GetShareKey());
    }

    LogStage(u"shopdata.iniの情報構築"_s);
    OrderFields(hooks);

    LogStage(u"初期優先度の設定"_s);
    TcmShopData* sd = Core()->SD();
    const TcmKioskData* kd = Core()->KD();
    bool share = false;
    bool disc = false;
    for (int i = 0; i < goodsCount; ++i) {
        Band(6, i, goodsCount, false);
        TcmGoods* goods = goodsList->Items(i);
        if (!goods->Status().Selected) continue;
        // Both flags are collected over all selected goods first, because the priority depends on
        // the mix: share goods win over disc goods, and print only applies when there are neither.
        // An order with a disc and a share gets the share priority.
        share = share || goods->IsShareGoods();
        disc = disc || goods->IsDiscGoods();
    }
    if (kd)
        sd->Priority = share  ? kd->DefaultPriorityOfIncludedShare()
                       : disc ? kd->DefaultPriorityOfIncludedDisc()
                              : kd->DefaultPriorityOfPrintOnly();

    LogStage(u"カタログ情報の取得"_s);
    // The totals cover the selected items only; the file counts in the order mail are built from
    // them later.
    const TcaItemList selected = Core()->GetSelectedItems(nullptr);
    sd->CatalogInfo() = Core()->Catalog()->GetCatalogInfo(&selected, 0);
    ReplySuccess();
}

// Stores initial edit values for ordered items the customer has not edited, as these would
// otherwise reach the order without any. This concerns selected print goods that are edited with a
// design or allow a frame.
void TqeOrderWorkGenerate::DefaultEditValues()
{
    TqecrKernel* core = Core();
    TcmGoodsList* goodsList = core->GoodsList();
    TcaItems& items = core->Catalog()->Items();
    const int n = items.Count();
    for (int i = 0; i < n; ++i) {
        Band(0, i, n, true);
        TcaItem* item = items.Items(i);
        if (!IsOrdered(goodsList, item)) continue;
        // The path is appended after arg has run, so a "%1" inside a file name stays as it is.
        const QString head = u"デフォルト編集値を設定(%1/%2):"_s.arg(i + 1).arg(n);
        LogStage(head + item->FilePath());
        for (int g = 0; g < goodsList->Count(); ++g) {
            TcmGoods* goods = goodsList->Items(g);
            if (!goods->Status().Selected || !goods->IsPrintGoods()) continue;
            const QString code = goods->GoodsCode();
            // Values the customer has already edited must not be overwritten by defaults.
            if (!item->Props().GetBoolean(code + u".Selected"_s) || item->Props().GetBoolean(code + u".Edited"_s))
                continue;
            // Goods with neither a design nor a frame need no stored default values.
            if (!goods->EditWithDesign() && !goods->PrintSetting.AllowFrame) continue;
            LogStage(head + code + u" 取得"_s);
            // The renderer's layer is used on the main thread only.
            Synchronize([this, goods, item] {
                // The goods and the item are held in members only while the values are fetched and
                // are reset right after. The worker reads FEditValues once Synchronize has
                // returned.
                FGoods = goods;
                FItem = item;
                *FEditValues = GetInitialEditValues(FGoods, FItem, false);
                FGoods = nullptr;
                FItem = nullptr;
            });
            // Set before the save so that the flag is stored together with the values.
            FEditValues->Edited = true;
            LogStage(head + code + u" 設定開始"_s);
            SaveEditValues(goods, item, *FEditValues);
            LogStage(head + code + u" 設定完了"_s);
        }
    }
}

// Writes the overlay images for selected goods that require them, one call per item selected for
// the goods. Any failure ends the step, as the order would lack an image.
void TqeOrderWorkGenerate::CustomStringImages(const TqeWorkGenerateHooks& AHooks)
{
    TqecrKernel* core = Core();
    TcmGoodsList* goodsList = core->GoodsList();
    TcaItems& items = core->Catalog()->Items();
    const QString overlayDir = core->SD()->OverlayDir();
    const int count = goodsList ? goodsList->Count() : 0;
    for (int g = 0; g < count; ++g) {
        Band(1, g, count, true);
        TcmGoods* goods = goodsList->Items(g);
        if (!goods->Status().Selected || !goods->IsReqOverlay()) continue;
        // Runs once per goods that needs overlays, before its first item.
        if (AHooks.InitializeImage) AHooks.InitializeImage();
        const QString code = goods->GoodsCode();
        for (int i = 0; i < items.Count(); ++i) {
            TcaItem* item = items.Items(i);
            if (!item->Props().GetBoolean(code + u".Selected"_s)) continue;
            try {
                if (AHooks.SaveCustomStringImages) AHooks.SaveCustomStringImages(goods, item, overlayDir);
            } catch (const std::exception&) {
                LogStage(u"カスタム文字列画像の書き出しに失敗"_s);
                // The overlay folder goes before the error is passed on, so that a partial set of
                // images is not taken for a complete one.
                VMDeleteDirectory(overlayDir, true);
                throw Exception(u"export custom images failed (%1) -> %2"_s.arg(code, item->FilePath()));
            }
            // The renderer names the images; the per-file key stays empty.
            item->Props().SetString(code + u".Overlay"_s, QString());
        }
    }
}

// Builds the order's file list anew from the catalog. Entries of an earlier run are cleared first,
// so repeating the step does not list a file twice.
void TqeOrderWorkGenerate::BuildFileList()
{
    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    TcmGoodsList* goodsList = core->GoodsList();
    TcaItems& items = core->Catalog()->Items();
    TcmShopDataManager::ClearFiles(sd, true);
    VMDeleteDirectory(sd->OverlayDir(), true);
    TVMFilesEx& files = sd->Files();
    const int n = items.Count();
    for (int i = 0; i < n; ++i) {
        Band(2, i, n, true);
        TcaItem* item = items.Items(i);
        // An item marked ForceCopy belongs to the order even when no goods selects it.
        // DeleteUnorderedFiles uses the same condition, and the two have to stay alike, or a
        // listed file could lose its copy.
        if (!IsOrdered(goodsList, item) && !item->Props().GetBoolean(CForceCopy)) continue;
        LogStage(u"ファイルリストの構築(%1/%2):"_s.arg(i + 1).arg(n) + item->FilePath());
        TVMFileEx* entry = files.Add();
        entry->SetPath(item->FilePath());
        entry->SetSize(item->FileSize());
        entry->SetDate(item->Date());
        entry->SetIsDir(false);
        // Links the entry back to its catalog item.
        entry->SetAvatar(item);
        TVMProperties& props = entry->Props();
        // The item's properties are taken over first and the values below are set on top, so that
        // the item's current rotation, group and caption win over older entries of the same name.
        props.Assign(item->Props());
        props.SetInteger(u"Rotate"_s, item->Rotate());
        props.SetInteger(u"GroupCode"_s, item->GroupCode());
        props.SetString(u"GroupName"_s, item->Props().GetString(u"GroupName"_s));
        props.SetString(u"Caption"_s, item->Caption());
        if (item->ExtType() == TVMExtType::extTypeMovie) {
            // A movie without readable data still gets a Duration entry, with 0.
            const std::unique_ptr<TieMovieData> movie = item->GetMovieDataCopy();
            props.SetExtended(u"Duration"_s, movie ? movie->LengthSec : 0.0);
        }
    }
    // An order without a single file is refused here, before any copies are deleted.
    if (files.Count() == 0) throw Exception(u"no files"_s);
    // Needs the finished list, so it runs after the loop.
    core->SDM()->FixGroupCodes(sd, true);
}

// Deletes the local copies of items that are not part of the order. A file that cannot be deleted
// is logged and the loop moves on, since a leftover copy does not spoil the order.
void TqeOrderWorkGenerate::DeleteUnorderedFiles()
{
    TqecrKernel* core = Core();
    TcmGoodsList* goodsList = core->GoodsList();
    TcaItems& items = core->Catalog()->Items();
    const bool share = core->SD()->LoadSource == TcmShopDataLoadSource::sdlsShare;
    const int n = items.Count();
    for (int i = 0; i < n; ++i) {
        Band(3, i, n, true);
        // The files of a shared order are all kept; the loop still runs so that the progress
        // advances.
        if (share) continue;
        TcaItem* item = items.Items(i);
        try {
            if (IsOrdered(goodsList, item) || item->Props().GetBoolean(CForceCopy)) continue;
            const QString copy = item->CopyPath();
            // Items without a copy, or whose copy is already gone, are passed over.
            if (copy.isEmpty() || !QFileInfo(copy).isFile()) continue;
            LogStage(u"対象外ファイルを削除:"_s + copy);
            // Raised only to reach the handler below, which logs it and lets the loop continue.
            if (!QFile::remove(copy)) throw Exception(u"cannot delete "_s + copy);
        } catch (const std::exception& e) {
            VMLogObject(this, u"OFT 対象外ファイルを削除 except:"_s + QString::fromUtf8(e.what()));
        }
    }
}

void TqeOrderWorkGenerate::DeleteWorkFolders()
{
    const QString work = VMIncludePathDelimiter(Core()->Dirs().Work);
    // The list is complete before the first folder is deleted, and it covers only the top level of
    // the work folder.
    const QFileInfoList folders =
        QDir(work).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    const qint64 count = folders.size();
    for (qint64 i = 0; i < count; ++i) {
        Band(4, i, count, false);
        const QString name = folders[i].fileName();
        // Only folders whose names start with one of these four prefixes are removed; the
        // comparison is case-sensitive, and all others stay.
        if (!name.startsWith(u"$DM"_s) && !name.startsWith(u"$VF"_s) && !name.startsWith(u"$RAW"_s) &&
            !name.startsWith(u"$HEIC"_s))
            continue;
        LogStage(u"不必要なファイルを削除:"_s + folders[i].absoluteFilePath());
        VMDeleteDirectory(folders[i].absoluteFilePath(), false);
    }
}

// Fills the shop data's fields from the station, the customer's input and the goods list. The
// limits are checked before the fees are computed from the total, and the goods properties are
// passed on last.
void TqeOrderWorkGenerate::OrderFields(const TqeWorkGenerateHooks& AHooks)
{
    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    const TcmKioskData* kd = core->KD();
    TcmGoodsList* goodsList = core->GoodsList();
    const bool kiosk = core->IsKioskEdition();
    sd->GeneratorType = kiosk ? TcmShopDataGeneratorType::sdgtKiosk : TcmShopDataGeneratorType::sdgtOrdavine;
    VMSplitVersionText(QString::fromUtf8(VMBuild::Version), sd->GeneratorVersion, sd->GeneratorBuild);
    // Set only with a station in labo mode outside the kiosk edition; the order code banner below
    // depends on it.
    sd->LaboData = kd && kd->IsLaboMode() && !kiosk;
    sd->OriginalID = kd ? kd->ID() : 0;
    sd->OriginalShopDataType = TcmShopDataType::sdtOriginal;
    sd->Date = VMQDateTimeToDateTime(core->Now());

    const TUserInformation& user = core->UserInformation();
    sd->UserName = user.Name;
    sd->UserFurigana = user.Furigana;
    sd->UserTelephone = user.Telephone;
    sd->UserMobile = user.Mobile;
    sd->UserZip = user.Zip;
    sd->UserPrefecture = user.Prefecture;
    sd->UserAddress1 = user.Address1;
    sd->UserAddress2 = user.Address2;
    sd->UserMail = user.Mail;
    sd->UserComment = user.Comment;
    if (sd->LaboData) {
        const QStringList codes = AHooks.ProfileOrderCodes ? AHooks.ProfileOrderCodes() : QStringList();
        if (!codes.isEmpty()) {
            // Codes "A1" and "B2" give a rule of 30 dashes, the title, a second rule, and then one
            // line per code. Behind an existing comment, a blank line separates the two; an empty
            // comment is replaced by the banner alone.
            const QString rule(30, u'-');
            QString banner = rule + u"\r\n Loaded OrderCodes\r\n"_s + rule;
            for (const QString& code : codes) banner += u"\r\n"_s + code;
            if (!sd->UserComment.isEmpty()) banner = u"\r\n\r\n"_s + banner;
            sd->UserComment += banner;
        }
    }
    sd->UserNameS = user.NameS;
    sd->UserFuriganaS = user.FuriganaS;
    sd->UserTelephoneS = user.TelephoneS;
    sd->UserMobileS = user.MobileS;
    sd->UserZipS = user.ZipS;
    sd->UserPrefectureS = user.PrefectureS;
    sd->UserAddress1S = user.Address1S;
    sd->UserAddress2S = user.Address2S;

    // The fees below are computed from this value, so a total beyond 32 bits has to raise before
    // that.
    const qint32 total = goodsList ? ShopDataNumber(goodsList->GetTotalPrice()) : 0;
    if (goodsList)
        for (int i = 0; i < goodsList->Count(); ++i) {
            const TcmGoods* goods = goodsList->Items(i);
            if (!goods->Status().Selected) continue;
            // These two calls only check. The finalize step later narrows the same price to 32
            // bits and relies on the refusal here.
            ShopDataNumber(goods->Status().OrderNum);
            ShopDataNumber(goods->GetPrice());
        }
    if (kd) {
        const TcmKioskPaymentList& payments = kd->PaymentList();
        // The index comes from the customer's choice; outside the list, code, name and fee keep
        // the values they had. The shipment below works the same way.
        if (user.Payment >= 0 && user.Payment < payments.Count()) {
            const TcmKioskPayment* payment = payments.Items(user.Payment);
            sd->PaymentCode = payment->Code();
            sd->PaymentName = payment->Name();
            sd->PaymentFee = payment->GetPaymentFee(total);
        }
        const TcmKioskShipmentList& shipments = kd->ShipmentList();
        if (user.Shipment >= 0 && user.Shipment < shipments.Count()) {
            const TcmKioskShipment* shipment = shipments.Items(user.Shipment);
            sd->ShipmentCode = shipment->Code();
            sd->ShipmentName = shipment->Name();
            sd->ShipmentFee = shipment->GetShipmentFee(total);
        }
    }
    if (goodsList) {
        using T = TcmGoodsSystemType;
        // Disc copies count as both disc and print. With 2 discs, 5 prints, 1 movie print and 3
        // disc copies, the disc number is 5 and the print number is 9.
        const qint64 discCopyNum = goodsList->GetTotalOrderNum(T::gstDiscCopy);
        const qint64 discCopyPrice = goodsList->GetTotalPrice(T::gstDiscCopy);
        sd->TotalDiscNum = ShopDataNumber(goodsList->GetTotalOrderNum(T::gstDisc) + discCopyNum);
        sd->TotalPrintNum = ShopDataNumber(goodsList->GetTotalOrderNum(T::gstPrint)
                                           + goodsList->GetTotalOrderNum(T::gstMoviePrint) + discCopyNum);
        sd->TotalDiscPrice = ShopDataNumber(goodsList->GetTotalPrice(T::gstDisc) + discCopyPrice);
        sd->TotalPrintPrice = ShopDataNumber(goodsList->GetTotalPrice(T::gstPrint)
                                             + goodsList->GetTotalPrice(T::gstMoviePrint) + discCopyPrice);
        // Taken from the goods list's own total; adding the disc and print prices would count the
        // disc copies twice.
        sd->TotalPrice = total;
    }
    sd->UsePaymentPerson = user.UsePaymentPerson;
    if (goodsList) sd->SetGoodsProperties(goodsList);
}

void OrderWorkGenerate(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeOrderWorkGenerate>(ACore, AID);
}
