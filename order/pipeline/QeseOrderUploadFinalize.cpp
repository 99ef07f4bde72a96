#include "QeseOrderUploadFinalize.h"

#include "QeKernel.h"
#include "QeOrderPipeline.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMEncrypt.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskPayment.h"
#include "VMKioskServer.h"
#include "VMLog.h"
#include "VMLogPaths.h"
#include "VMLogger.h"
#include "VMShop.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const QString CSection = u"TqeOrderUploadFinalize.DoExecute"_s;
const QString CTab = u"\t"_s;
constexpr int CHistoryCount = 10;

QString ProgramKey()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

// APattern ("Log_%.2d.txt") with the generation filled in, in AFolder.
QString HistoryName(const QString& AFolder, const QString& APattern, int AGeneration)
{
    return AFolder + QString::asprintf(APattern.toUtf8().constData(), AGeneration);
}

// Shifts generations 1 to 9 one up and drops the tenth; a failed move leaves the file.
void RotateHistory(const QString& AFolder, const QString& APattern)
{
    for (int n = CHistoryCount - 1; n >= 0; --n) {
        const QString a = HistoryName(AFolder, APattern, n + 1);
        if (n == CHistoryCount - 1) {
            QFile::remove(a);
        } else if (VMFileExists(a)) {
            QFile::remove(HistoryName(AFolder, APattern, n + 2));
            QFile::rename(a, HistoryName(AFolder, APattern, n + 2));
        }
    }
}

// A copy of the program's log file, taken under the running logger's lock.
void ExportLog(const QString& ATarget)
{
    if (const std::shared_ptr<TVMLogger> logger = TVMLogger::Running()) {
        logger->ExportToFiles(ATarget, QString(), QString(), QString());
        return;
    }
    if (VMFileExists(VMLogFile())) VMCopyFile(VMLogFile(), ATarget, true, true, false);
}

}  // namespace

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
            bool datePrint = false;
            if (catalog) {
                TcaItems& items = catalog->Items();
                for (int j = 0; j < items.Count() && !datePrint; ++j) {
                    TcaItem* item = items.Items(j);
                    datePrint = !item->IsBroken() && item->Props().GetBoolean(code + u".Selected"_s) &&
                                item->Props().GetBoolean(code + u".DatePrint"_s);
                }
            }
            FPriceDetail += goods->Name + (datePrint ? u"(日付あり)"_s : QString()) + CTab +
                            QString::number(goods->Status().OrderNum) + CTab +
                            QString::number(goods->GetPiecePrice()) + CTab +
                            QString::number(goods->PriceSetting.BasePrice) + CTab +
                            // In range: the order's generation refused larger ones.
                            VMFormatNumber(qint32(goods->GetPrice())) + CTab +
                            FormatShareKeyForDisplay(goods->Props.GetString(u"ShareKey"_s)) + u"\r\n"_s;
        }
    }
    FPriceDetail = VMRemoveTrailingLineBreak(FPriceDetail);

    const TcaTotalInfo& info = sd->CatalogInfo();
    FFileDetail = u"JPEGx%1/TIFFx%2/BMPx%3/RAWx%4/MOVIEx%5/Total:%6/%7MB"_s.arg(info.JpegNum)
                      .arg(info.TiffNum)
                      .arg(info.BmpNum)
                      .arg(info.RawNum)
                      .arg(info.MovieNum)
                      .arg(info.TotalNum)
                      .arg(VMFormatMB(info.TotalSize).remove(u','));

    CheckContinue();
    for (const QString* field :
         {&sd->UserName, &sd->UserFurigana, &sd->UserTelephone, &sd->UserMobile, &sd->UserMail, &sd->UserZip,
          &sd->UserPrefecture, &sd->UserAddress1, &sd->UserAddress2, &sd->UserNameS, &sd->UserFuriganaS,
          &sd->UserTelephoneS, &sd->UserMobileS, &sd->UserZipS, &sd->UserPrefectureS, &sd->UserAddress1S,
          &sd->UserAddress2S, &sd->PaymentCode, &sd->ShipmentCode})
        FUserDetail += *field + CTab;
    FUserDetail += (sd->UsePaymentPerson ? u"1"_s : u"0"_s) + CTab;
    FUserDetail += VMSPCharToStr(sd->UserComment);

    CheckContinue();
    const TUserInformation& user = core->UserInformation();
    if (const TcmKioskData* kd = core->KD()) {
        const TcmKioskPaymentList& payments = kd->PaymentList();
        if (user.Payment >= 0 && user.Payment < payments.Count())
            FPaymentMessage = payments.Items(user.Payment)->MessageForAutoSend();
        const TcmKioskShipmentList& shipments = kd->ShipmentList();
        if (user.Shipment >= 0 && user.Shipment < shipments.Count())
            FShipmentMessage = shipments.Items(user.Shipment)->MessageForAutoSend();
    }
}

void TqeOrderUploadFinalize::DoExecute()
{
    BuildTexts();
    CheckContinue();

    TqecrKernel* core = Core();
    TcmShopData* sd = core->SD();
    const qint32 total = core->GoodsList() ? qint32(core->GoodsList()->GetTotalPrice()) : 0;
    bool networkError = false;
    if (!OVEndUpload(core->KD(), sd->OrderCode, FUserDetail, sd->PaymentName, sd->ShipmentName,
                     VMFormatNumber(sd->PaymentFee), VMFormatNumber(sd->ShipmentFee), VMFormatNumber(total),
                     FPriceDetail, FFileDetail, FPaymentMessage, FShipmentMessage, networkError))
        throw EVMException(u"アップロードに失敗しました"_s, CSection);

    if (sd->LoadSource != TcmShopDataLoadSource::sdlsShare) SaveHistory();

    CheckContinue();
    ReplySuccess();
}

void TqeOrderUploadFinalize::SaveHistory()
{
    TqecrKernel* core = Core();
    const TqeDirs& dirs = core->Dirs();
    const TqeFiles& files = core->Files();
    const auto logFailure = [this](const std::exception& AException) {
        VMLogObject(this, u"TqeOrderUploadFinalize.SaveHistory-> History作成エラー except:"_s +
                              QString::fromUtf8(AException.what()));
    };

    const QString historyDir = VMIncludePathDelimiter(dirs.History);
    // Without a log file there is no folder to keep the history files in.
    if (!files.Log.isEmpty() && !files.ShopDataHistory.isEmpty() && !files.LogHistory.isEmpty()) {
        try {
            const QString folder = VMIncludePathDelimiter(QFileInfo(files.Log).absolutePath());
            QDir().mkpath(folder);
            RotateHistory(folder, files.ShopDataHistory);
            const QString previous = historyDir + u"shopdata.ini"_s;
            if (VMFileExists(previous))
                VMCopyFile(previous, HistoryName(folder, files.ShopDataHistory, 1), true, true, false);
            RotateHistory(folder, files.LogHistory);
            ExportLog(HistoryName(folder, files.LogHistory, 1));
        } catch (const std::exception& e) {
            logFailure(e);
        }
    }

    try {
        VMDeleteDirectory(VMExcludePathDelimiter(historyDir), false);
        VMMovePath(VMExcludePathDelimiter(dirs.Work), VMExcludePathDelimiter(historyDir));
        if (!VMDecryptFileInPlace(historyDir + u"shopdata.ini"_s, ProgramKey()))
            throw Exception(u"shopdata.ini decrypt failed"_s);
        for (int g = 1;; ++g) {
            const QString volume = historyDir + u"file.zip.%1"_s.arg(g, 3, 10, QChar(u'0'));
            if (!VMFileExists(volume)) break;
            QFile::remove(volume);
        }
    } catch (const std::exception& e) {
        logFailure(e);
    }
}

void OrderUploadFinalize(TqecrKernel* ACore, const QString& AID)
{
    QeStartOrderStep<TqeOrderUploadFinalize>(ACore, AID);
}
