/*
 * Ends an order's upload on the server and moves the finished order into the history. BuildTexts
 * first gathers the mail texts in member strings, and DoExecute passes them to OVEndUpload. Around
 * that request, marks in the work folder record how far the order has come: sent before the first
 * request, ended once the server has confirmed. A refusal removes the mark, while an unanswered
 * request is repeated and finally reported as unknown with the mark left in place. Orders loaded
 * from a share are neither marked as sent or ended nor put into the history.
 */
#include "QeseOrderUploadFinalize.h"

#include "QeKernel.h"
#include "QeOrderHistory.h"
#include "QeOrderPipeline.h"
#include "VERarNumber.h"
#include "VERarString.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskPayment.h"
#include "VMKioskServer.h"
#include "VMLog.h"
#include "VMNetLib.h"
#include "VMShop.h"


using namespace Qt::StringLiterals;

namespace {

const QString CSection = u"TqeOrderUploadFinalize.DoExecute"_s;
const QString CTab = u"\t"_s;
// End requests of one step: the first and the repeats after no answer came.
constexpr int CEndAttempts = 3;

// Handed to the history code, since the compress step left the order file enciphered and the
// history keeps it as plain text.
QString ProgramKey()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

}  // namespace

// Public and repeatable: the texts are appended to piece by piece, so they are cleared first, and
// a second call does not double them. A missing goods list, catalog or station leaves the parts
// that depend on it empty.
void TqeOrderUploadFinalize::BuildTexts()
{
    FPriceDetail.clear();
    FFileDetail.clear();
    FUserDetail.clear();
    FPaymentMessage.clear();
    FShipmentMessage.clear();
    CheckContinue();
    VMLogObject(this, u"OFT メール用値段情報の構築"_s);

    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    TcmGoodsList* goodsList = core->GoodsList();
    TVMCatalog* catalog = core->Catalog();

    if (goodsList) {
        for (int i = 0; i < goodsList->Count(); ++i) {
            CheckContinue();
            TcmGoods* goods = goodsList->Items(i);
            if (!goods->Status().Selected) continue;
            const QString code = goods->GoodsCode();
            // The date note belongs to the goods as a whole: one unbroken item that is selected
            // for this goods code with DatePrint set is enough, and the search stops at the first
            // such item.
            bool datePrint = false;
            if (catalog) {
                TcaItems& items = catalog->Items();
                for (int j = 0; j < items.Count() && !datePrint; ++j) {
                    TcaItem* item = items.Items(j);
                    datePrint = !item->IsBroken() && item->Props().GetBoolean(code + u".Selected"_s) &&
                                item->Props().GetBoolean(code + u".DatePrint"_s);
                }
            }
            // One line per selected goods with six tab-separated columns: name with date note,
            // quantity, piece price, base price, price and share key. Goods without a share key
            // still get their last column, so the column count stays the same.
            FPriceDetail += goods->Name + (datePrint ? u"(日付あり)"_s : QString()) + CTab +
                            QString::number(goods->Status().OrderNum) + CTab +
                            QString::number(goods->GetPiecePrice()) + CTab +
                            QString::number(goods->PriceSetting.BasePrice) + CTab +
                            // In range: the order's generation refused larger ones.
                            VMFormatNumber(qint32(goods->GetPrice())) + CTab +
                            FormatShareKeyForDisplay(goods->Props.GetString(u"ShareKey"_s)) + u"\r\n"_s;
        }
    }
    // Each line above ends with a line break; the last one is taken off so that the text does not
    // end with an empty line.
    FPriceDetail = VMRemoveTrailingLineBreak(FPriceDetail);

    // These counts were stored by the work generation step. Twelve JPEG and one RAW file begin as
    // "JPEGx12/TIFFx0/BMPx0/RAWx1". Commas are removed from the size so that it reads as a bare
    // number.
    const TcaTotalInfo& info = sd->CatalogInfo();
    FFileDetail = u"JPEGx%1/TIFFx%2/BMPx%3/RAWx%4/MOVIEx%5/Total:%6/%7MB"_s.arg(info.JpegNum)
                      .arg(info.TiffNum)
                      .arg(info.BmpNum)
                      .arg(info.RawNum)
                      .arg(info.MovieNum)
                      .arg(info.TotalNum)
                      .arg(VMFormatMB(info.TotalSize).remove(u','));

    CheckContinue();
    // The position carries the meaning: 19 fields in this order, each followed by a tab even when
    // empty, then the payment person flag and the comment, 21 columns in all. Moving or dropping a
    // field shifts all those after it.
    for (const QString* field :
         {&sd->UserName, &sd->UserFurigana, &sd->UserTelephone, &sd->UserMobile, &sd->UserMail, &sd->UserZip,
          &sd->UserPrefecture, &sd->UserAddress1, &sd->UserAddress2, &sd->UserNameS, &sd->UserFuriganaS,
          &sd->UserTelephoneS, &sd->UserMobileS, &sd->UserZipS, &sd->UserPrefectureS, &sd->UserAddress1S,
          &sd->UserAddress2S, &sd->PaymentCode, &sd->ShipmentCode})
        FUserDetail += *field + CTab;
    FUserDetail += (sd->UsePaymentPerson ? u"1"_s : u"0"_s) + CTab;
    // The comment comes last and without a tab after it.
    FUserDetail += VMSPCharToStr(sd->UserComment);

    CheckContinue();
    const TUserInformation& user = core->UserInformation();
    if (const TcmKioskData* kd = core->KD()) {
        const TcmKioskPaymentList& payments = kd->PaymentList();
        // The customer's choice is an index into the station's list. An index outside it, such as
        // -1, leaves the message empty as cleared above.
        if (user.Payment >= 0 && user.Payment < payments.Count())
            FPaymentMessage = payments.Items(user.Payment)->MessageForAutoSend();
        const TcmKioskShipmentList& shipments = kd->ShipmentList();
        if (user.Shipment >= 0 && user.Shipment < shipments.Count())
            FShipmentMessage = shipments.Items(user.Shipment)->MessageForAutoSend();
    }
}

// The mark is written before the request, not after: if the program stops while waiting for the
// answer, the next start can still tell that this order may have been placed.
void TqeOrderUploadFinalize::DoExecute()
{
    BuildTexts();
    CheckContinue();

    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    const QString workDir = core->Dirs().Work;
    // The cast to 32 bits keeps the value because the work generation step refuses an order whose
    // total does not fit.
    const qint32 total = core->GoodsList() ? qint32(core->GoodsList()->GetTotalPrice()) : 0;
    // From here until the answer is known the order folder outlives the program. An order made
    // from a shared order keeps its work folder as it is and never enters the history.
    const bool keepsHistory = sd->LoadSource != TcmShopDataLoadSource::sdlsShare;
    if (keepsHistory && !QeOrderHistory::WriteEndMark(workDir, QeOrderHistory::TEndMark::emSent, sd->OrderCode)) {
        // Unmarked, an order whose answer got lost would be deleted with the work folder.
        VMLogObject(this, u"OFT アップロード終了の記録を書けません:"_s + sd->OrderCode, TVMLogType::ltExclamation);
        throw EVMException(u"アップロードに失敗しました"_s, CSection);
    }
    bool ended = false;
    // The loop ends in one of three ways: confirmed, refused, or unknown. With no answer at all,
    // attempts 1 to 3 are each logged, there is a wait after the first and the second, and the
    // third raises VMEEndUploadUnknown.
    for (int attempt = 1; !ended; ++attempt) {
        // Set afresh for each request, so that it tells about this attempt only: false after a
        // failure means that the server did answer.
        bool networkError = false;
        ended = OVEndUpload(core->KD(), sd->OrderCode, FUserDetail, sd->PaymentName, sd->ShipmentName,
                            VMFormatNumber(sd->PaymentFee), VMFormatNumber(sd->ShipmentFee), VMFormatNumber(total),
                            FPriceDetail, FFileDetail, FPaymentMessage, FShipmentMessage, networkError);
        if (ended) break;
        if (!networkError) {
            // Refused: the server holds no placed order.
            QeOrderHistory::RemoveEndMark(workDir);
            throw EVMException(u"アップロードに失敗しました"_s, CSection);
        }
        // No answer: the server may have ended the order. The request is keyed by the order
        // code, so asking again cannot make a second order.
        VMLogObject(this,
                    u"OFT アップロード終了の応答なし(%1/%2):%3"_s.arg(attempt).arg(CEndAttempts).arg(sd->OrderCode),
                    TVMLogType::ltExclamation);
        // A step that may no longer continue gives up after the attempt just made, even if it was
        // the first. The outcome is then as open as after the last attempt, so the sent mark
        // stays.
        if (attempt >= CEndAttempts || !CanContinue()) {
            VMLogObject(this, u"OFT アップロード終了の結果不明:"_s + sd->OrderCode, TVMLogType::ltExclamation);
            throw VMEEndUploadUnknown(
                u"アップロードの結果を確認できませんでした(オーダーコード:%1)"_s.arg(sd->OrderCode), CSection);
        }
        // Reached only when another attempt follows.
        VMWaitNetAccessInterval(true);
    }

    if (keepsHistory) {
        // Written right after the answer: a stop from here on leaves the order to the next start.
        QeOrderHistory::WriteEndMark(workDir, QeOrderHistory::TEndMark::emEnded, sd->OrderCode);
        SaveHistory();
    }

    CheckContinue();
    ReplySuccess();
}

void TqeOrderUploadFinalize::SaveHistory()
{
    TqecrKernel* core = Core();
    // Failures come back through this callback as text and are only logged; by now the server has
    // confirmed the order, so the step can still answer with success.
    QeOrderHistory::FinishIntoHistory(core->Dirs(), core->Files(), ProgramKey(), [this](const QString& AMessage) {
        VMLogObject(this, u"TqeOrderUploadFinalize.SaveHistory-> History作成エラー except:"_s + AMessage);
    });
}

void OrderUploadFinalize(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeOrderUploadFinalize>(ACore, AID);
}
