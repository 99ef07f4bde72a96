// The customer's received-order mail, built from the station's templates and sent through
// its script, and the texts about an order and its shop that the label and note forms ask
// for by placeholder name.

#include "VMShop.h"
#include "VMShopUtil.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VERarString.h"
#include "VMAnsi.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMKioskPayment.h"
#include "VMLog.h"
#include "VMNetLib.h"

#include <QFile>
#include <QString>
#include <QStringConverter>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Builds the received-order mail by filling a body template and a per-goods template, then sends
// it through the station's owner. SendReceivedMail checks its conditions, applies the station's
// prices to the shared goods list, replaces the placeholders, and takes those prices off again
// before sending. The three lookup methods answer single placeholder names with texts about the
// shop or the order, and give an empty string for a name they do not know. The helpers above them
// handle template reading, line breaks, number formatting and name matching.
const QString SubjectHead = u"subject:"_s;
const QString DefaultSubject = u"velto-mar 受注完了メール"_s;
const QString NetworkFailure = u"サーバーとのやり取りに失敗しました。"_s;
const QString SendFailure = u"メールの送信に失敗しました。"_s;
const QString Sheets = u" 枚"_s;

// A template's text: by its byte-order mark, else in the system's code page; none when the
// file cannot be read.
std::optional<QString> readTemplate(const QString& APath)
{
    // An empty file that opens still yields an empty text, not nullopt, so the caller can tell an
    // empty template from an unreadable one.
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (const auto encoding = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*encoding);
        return QString(decoder(bytes));
    }
    return VMAnsiDecode(bytes);
}

// The lines of a text split at CR LF, CR or LF; a final line break opens no further line.
QStringList textLines(const QString& AText)
{
    QString text = AText;
    // CR LF has to go first; replacing single CRs before it would turn each pair into two breaks
    // and add blank lines. "a\r\n\r\n" ends as "a" and one empty line, since just one final break
    // is dropped.
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    if (text.endsWith(u'\n')) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

QString joinLines(const QStringList& ALines)
{
    // The last line gets its CR LF too, so goods blocks put one after another each begin on a new
    // line.
    QString text;
    for (const QString& line : ALines) text += line + u"\r\n"_s;
    return text;
}

// "#,##0".
QString withSeparators(qint64 AValue)
{
    // The sign is taken off before grouping, so -123 cannot become "-,123".
    const QString digits = QString::number(AValue < 0 ? -AValue : AValue);
    QString text;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // before the 2 and one before the 5, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += u',';
        text += digits[i];
    }
    return AValue < 0 ? u'-' + text : text;
}

// One address the server can put into a mail header: an "@", and nothing that could end it or
// add another (no control characters, white space, line or paragraph separators, ",", ";",
// "<" or ">").
bool isMailAddress(const QString& AMail)
{
    // An inner, leading or trailing blank is enough to refuse the address; it is not trimmed into
    // shape. An empty text fails at the end for lack of an "@".
    for (const QChar c : AMail)
        if (c.category() == QChar::Other_Control || c.isSpace() || c == u',' || c == u';' || c == u'<' || c == u'>')
            return false;
    return AMail.contains(u'@');
}

// Serves both the payment and the shipment list. A code that the list does not know gives an empty
// text, so its placeholder disappears from the mail.
template <class TList>
QString messageForReceived(const TList& AList, const QString& ACode)
{
    const auto* method = AList.FindCode(ACode);
    return method ? method->MessageForReceived() : QString();
}

using TNamedField = std::pair<const char16_t*, QString>;

// The value of the first name equal to AName without case; empty when none is.
QString pick(const QString& AName, std::initializer_list<TNamedField> AFields)
{
    // The caller has built all the values before the search begins, so a field's expression must
    // be valid even when another name is asked for.
    for (const auto& [name, value] : AFields)
        if (AName.compare(QString::fromUtf16(name), Qt::CaseInsensitive) == 0) return value;
    return QString();
}

// The rest of AName after AHead (with case) as an index of AList; -1 when it is none.
qsizetype indexAfterHead(const QString& AName, const QString& AHead, qsizetype ACount)
{
    // "OrderName2" with the head "OrderName" and a count of 3 gives 2; "OrderName3" gives -1, as
    // the index counts from 0. A rest such as "ber" in "OrderNumber" is no integer and also gives
    // -1.
    if (!AName.startsWith(AHead)) return -1;
    const QString rest = AName.mid(AHead.size());
    if (!VMIsInteger(rest)) return -1;
    bool ok = false;
    const qlonglong index = rest.toLongLong(&ok);
    return ok && index >= 0 && index < ACount ? qsizetype(index) : -1;
}

}  // namespace

bool TcmShopDataManager::SendReceivedMail(TcmShopData* AShopData, TcmKioskData* AKiosk)
{
    // An order that does not qualify for the mail leaves here with false, without a log entry or a
    // LastErrorMessage. The conditions on the station and order come before the connection test,
    // so the server is not tried for an order that gets no mail.
    if (!AShopData || !AKiosk || !AKiosk->Owner() || !FGoodsList || !AKiosk->AllowReceivedMail() ||
        AKiosk->KioskType() != TcmKioskType::ktFTP || !VMFileExists(AKiosk->MailBodyForReceivedFile()) ||
        VMTrim(AShopData->UserMail).isEmpty())
        return false;
    // The server writes the address into the mail's header.
    if (!isMailAddress(AShopData->UserMail)) {
        VMLogObject(this, u"SendReceivedMail:not a mail address -> "_s + AShopData->OrderCode,
                    TVMLogType::ltExclamation);
        return false;
    }
    if (!VMTIsConnectable(AKiosk->PHPURL(), 0)) return false;

    TcmShopData& order = *AShopData;
    TcmGoodsList& goodsList = *FGoodsList;
    // FGoodsList is shared by the manager, and the station's price settings stay on it until
    // InitPriceSetting is called with null. Any new way out of the code below has to make that
    // call too. The prices must be in place before GetGoodsProperties and the later price reads.
    goodsList.InitPriceSetting(&AKiosk->Props(), false, QString());
    order.GetGoodsProperties(&goodsList);

    QString subject = DefaultSubject;
    QString body;
    try {
        const QString bodyFile = AKiosk->MailBodyForReceivedFile();
        const QString goodsFile = AKiosk->MailBodyOfGoodsForReceivedFile();
        const std::optional<QString> bodyText = readTemplate(bodyFile);
        const std::optional<QString> goodsText = readTemplate(goodsFile);
        // Both templates are required, even for an order with no goods to list. If both fail, the
        // log names the body file.
        if (!bodyText || !goodsText) {
            VMLogObject(this, u"SendReceivedMail:template cannot be read -> "_s + (bodyText ? goodsFile : bodyFile),
                        TVMLogType::ltExclamation);
            goodsList.InitPriceSetting(nullptr, false, QString());
            return false;
        }
        QStringList lines = textLines(*bodyText);
        // The head is matched with its case and only on the first line: "subject:Thanks" makes the
        // subject "Thanks" and leaves the body. Without it the default subject stays and the first
        // line remains body text. Placeholders are replaced in the body, not in the subject.
        if (!lines.isEmpty() && lines.first().startsWith(SubjectHead)) {
            subject = lines.first().mid(SubjectHead.size());
            lines.removeFirst();
        }
        body = joinLines(lines);
        const QString goodsTemplate = joinLines(textLines(*goodsText));

        // When set, the "_S" placeholders repeat the fields of the ordering customer instead of
        // the separate "S" fields, which are then not read.
        const bool payer = order.UsePaymentPerson;
        const TcaTotalInfo& info = order.CatalogInfo();
        // The cast on the first term makes the whole sum 64-bit, so price and fees cannot overflow
        // a 32-bit value while being added.
        const qint64 total = qint64(order.TotalPrice) + order.PaymentFee + order.ShipmentFee;
        // The size is given in units of 1048576 bytes with two decimals, so 5242880 bytes appear
        // as 5.00MB.
        const QString details = u"JPEGx%1/TIFFx%2/BMPx%3/RAWx%4/MOVIEx%5/Total:%6/%7MB"_s.arg(info.JpegNum)
                                    .arg(info.TiffNum)
                                    .arg(info.BmpNum)
                                    .arg(info.RawNum)
                                    .arg(info.MovieNum)
                                    .arg(info.TotalNum)
                                    .arg(QString::number(double(info.TotalSize) / 1048576.0, 'f', 2));
        const TcmShopContactInfo& shop = AKiosk->ShopInfo();
        // The closing "%>" is part of each name, so "<%USER_NAME%>" does not match inside
        // "<%USER_NAME_S%>" and the entries need no order by length.
        const std::vector<TNamedField> placeholders = {
            {u"<%PAYMENT_MESSAGE%>", messageForReceived(AKiosk->PaymentList(), order.PaymentCode)},
            {u"<%SHIPMENT_MESSAGE%>", messageForReceived(AKiosk->ShipmentList(), order.ShipmentCode)},
            {u"<%USER_NAME%>", order.UserName},
            {u"<%USER_FURIGANA%>", order.UserFurigana},
            {u"<%USER_TEL%>", order.UserTelephone},
            {u"<%USER_MOBILE%>", order.UserMobile},
            {u"<%USER_MAIL%>", order.UserMail},
            {u"<%USER_ZIP%>", order.UserZip},
            {u"<%USER_PREFECTURE%>", order.UserPrefecture},
            {u"<%USER_ADDRESS_1%>", order.UserAddress1},
            {u"<%USER_ADDRESS_2%>", order.UserAddress2},
            {u"<%USER_NAME_S%>", payer ? order.UserName : order.UserNameS},
            {u"<%USER_FURIGANA_S%>", payer ? order.UserFurigana : order.UserFuriganaS},
            {u"<%USER_TEL_S%>", payer ? order.UserTelephone : order.UserTelephoneS},
            {u"<%USER_MOBILE_S%>", payer ? order.UserMobile : order.UserMobileS},
            {u"<%USER_ZIP_S%>", payer ? order.UserZip : order.UserZipS},
            {u"<%USER_PREFECTURE_S%>", payer ? order.UserPrefecture : order.UserPrefectureS},
            {u"<%USER_ADDRESS_1_S%>", payer ? order.UserAddress1 : order.UserAddress1S},
            {u"<%USER_ADDRESS_2_S%>", payer ? order.UserAddress2 : order.UserAddress2S},
            {u"<%USER_COMMENT%>", order.UserComment},
            {u"<%ORDER_CODE%>", order.OrderCode},
            {u"<%PAYMENT%>", order.PaymentName},
            {u"<%SHIPMENT%>", order.ShipmentName},
            {u"<%PAYMENT_FEE%>", withSeparators(order.PaymentFee)},
            {u"<%SHIPMENT_FEE%>", withSeparators(order.ShipmentFee)},
            {u"<%TOTAL_PRICE%>", withSeparators(order.TotalPrice)},
            {u"<%TOTAL_PRICE_AND_TOTAL_FEE%>", withSeparators(total)},
            {u"<%TOTAL_PRICE_AND_TOTAL_FEE_NOCOMMA%>", QString::number(total)},
            {u"<%SHOP_NAME%>", shop.ShopName},
            {u"<%SHOP_MAIL%>", shop.EMail},
            {u"<%SHOP_URL%>", shop.URL},
            {u"<%SHOP_TEL%>", shop.TEL},
            {u"<%SHOP_ZIP%>", shop.ZipCode},
            {u"<%SHOP_PREFECTURE%>", shop.Prefecture},
            {u"<%SHOP_ADDRESS_1%>", shop.Address1},
            {u"<%SHOP_ADDRESS_2%>", shop.Address2},
            {u"<%DETAILS_OF_FILE%>", details},
        };
        for (const auto& [name, value] : placeholders) body.replace(QString::fromUtf16(name), value);

        // Frame files are cleared from a separate list, and the goods' statuses are recalculated
        // from it. This has to come before the loop, which takes Selected, OrderNum and the prices
        // from the goods afterwards.
        TVMFilesEx withoutFrames;
        withoutFrames.Assign(order.Files());
        ClearFrameFiles(&withoutFrames);
        goodsList.ReCalcStatusAll(&withoutFrames);

        QString blocks;
        int number = 0;
        for (int g = 0; g < goodsList.Count(); ++g) {
            const TcmGoods* goods = goodsList.Items(g);
            if (!goods->Status().Selected) continue;
            const QString datePrintKey = goods->GoodsCode() + u".DatePrint"_s;
            bool datePrint = false;
            // One file with the goods' "<code>.DatePrint" property set is enough to mark the goods
            // as dated. The search runs over the order's full file list, not the one without
            // frames.
            for (const auto& file : order.Files().List())
                datePrint = datePrint || VMPropBool(file->Props(), datePrintKey);
            QString shareKey;
            // Goods without a ShareKey leave the text empty, so the placeholder vanishes together
            // with its label.
            if (goods->Props.ItemExists(u"ShareKey"_s))
                shareKey = u"パスワード:"_s + FormatShareKeyForDisplay(VMPropStr(goods->Props, u"ShareKey"_s));
            QString block = goodsTemplate;
            block.replace(u"<%GOODS_NAME%>"_s, goods->Name + (datePrint ? u"(日付あり)"_s : QString()))
                .replace(u"<%GOODS_LOOP_NUMBER%>"_s, QString::number(++number))
                .replace(u"<%GOODS_NUMBER%>"_s, QString::number(goods->Status().OrderNum))
                .replace(u"<%GOODS_RATE%>"_s, QString::number(goods->GetPiecePrice()))
                .replace(u"<%GOODS_BASEPRICE%>"_s, QString::number(goods->PriceSetting.BasePrice))
                .replace(u"<%GOODS_TOTALPRICE%>"_s, withSeparators(goods->GetPrice()))
                .replace(u"<%GOODS_SHARE_KEY%>"_s, shareKey);
            blocks += block;
        }
        // The blocks go in after the order's placeholders were replaced, so a name such as
        // "<%ORDER_CODE%>" in the goods template stays in the mail as written.
        body.replace(u"<%GOODS_LIST%>"_s, blocks);
    } catch (...) {
        // Takes the station's prices off the shared list before the exception goes on to the
        // caller.
        goodsList.InitPriceSetting(nullptr, false, QString());
        throw;
    }
    // All price texts are finished by now, so the shared list is released before the sending,
    // whatever its outcome.
    goodsList.InitPriceSetting(nullptr, false, QString());

    bool networkError = false;
    const bool sent = AKiosk->Owner()->SendMail(AKiosk, order.UserMail, subject, body, networkError);
    if (!sent) {
        // SendMail reports through networkError whether the exchange with the server failed;
        // otherwise the general sending text is used. This is the one failure that also reaches
        // the order's LastErrorMessage.
        const QString text = networkError ? NetworkFailure : SendFailure;
        VMLogObject(this, text, TVMLogType::ltExclamation);
        order.LastErrorMessage = text;
    }
    return sent;
}

QString TcmShopDataManager::GetShopInfoFromName(TcmShopData* AItem, const QString& AName) const
{
    if (!AItem) return QString();
    // The station found under the order's OriginalID takes precedence; with no station manager or
    // no match the shop's own data is used, and if that is null too the result is empty.
    const TcmKioskData* station = KM ? KM->FindItem(AItem->OriginalID) : nullptr;
    const TcmShopContactInfo* shop = station ? &station->ShopInfo() : OwnShopInfo;
    if (!shop) return QString();
    return pick(AName, {{u"ShopCompany", shop->Company},
                        {u"ShopName", shop->ShopName},
                        {u"ShopUserName", shop->UserName},
                        {u"ShopUserFurigana", shop->Furigana},
                        {u"ShopPostName", shop->PostName},
                        {u"ShopZipCode", shop->ZipCode},
                        {u"ShopPrefecture", shop->Prefecture},
                        {u"ShopAddress1", shop->Address1},
                        {u"ShopAddress2", shop->Address2},
                        {u"ShopMail", shop->EMail},
                        {u"ShopURL", shop->URL},
                        {u"ShopTEL", shop->TEL},
                        {u"ShopFAX", shop->FAX},
                        {u"ShopHoliday", shop->Holiday},
                        {u"ShopNote", shop->Note}});
}

QString TcmShopDataManager::GetShopInfoFromNameR(TcmShopData* AItem, const QString& AName) const
{
    if (!AItem) return QString();
    // Reads the shop data carried by the order itself, so no station lookup is needed. It knows
    // fewer names than GetShopInfoFromName: "ShopCompany" or "ShopHoliday", for instance, give an
    // empty text here.
    const TcmRemoteShopInfo& shop = AItem->ShopInfoOfRemote;
    return pick(AName, {{u"ShopName", shop.ShopName},
                        {u"ShopUserName", shop.ContactName},
                        {u"ShopZipCode", shop.ZipCode},
                        {u"ShopPrefecture", shop.Prefecture},
                        {u"ShopAddress1", shop.Address1},
                        {u"ShopAddress2", shop.Address2},
                        {u"ShopMail", shop.EMail},
                        {u"ShopURL", shop.URL},
                        {u"ShopTEL", shop.TEL},
                        {u"ShopFAX", shop.FAX}});
}

QString TcmShopDataManager::GetOrderInfoFromName(TcmShopData* AItem, const QString& AName) const
{
    if (!AItem) return QString();
    const auto same = [&AName](const QString& AKnown) { return AName.compare(AKnown, Qt::CaseInsensitive) == 0; };
    if (same(u"OrderCode"_s)) return AItem->OrderCode;
    // Discs and prints are added in 64 bits: 2 discs and 30 prints give "32 枚".
    if (same(u"TotalNum"_s)) return QString::number(qint64(AItem->TotalDiscNum) + AItem->TotalPrintNum) + Sheets;
    if (same(u"OrderDate"_s)) return VMDateTimeToStr(AItem->Date);
    if (same(u"OrderKind"_s)) {
        QStringList kinds;
        // Prints and movie prints share one label, so an order with both names it once. Several
        // kinds are joined with "+", as in "プリント+ディスク", and an order with none of them gets "不明".
        if (AItem->GoodsExists(TcmGoodsSystemType::gstPrint) || AItem->GoodsExists(TcmGoodsSystemType::gstMoviePrint))
            kinds.append(u"プリント"_s);
        if (AItem->GoodsExists(TcmGoodsSystemType::gstShare)) kinds.append(u"みんなで"_s);
        if (AItem->GoodsExists(TcmGoodsSystemType::gstDisc)) kinds.append(u"ディスク"_s);
        return kinds.isEmpty() ? u"不明"_s : kinds.join(u'+');
    }
    const qsizetype count = AItem->IncludedGoods.size();
    // Names with a number, such as "OrderName0", address IncludedGoods from 0. Their head is
    // matched with case, unlike the fixed names above. A null entry gives an empty text, and an
    // index past the end falls through to the empty result at the bottom.
    if (const qsizetype n = indexAfterHead(AName, u"OrderName"_s, count); n >= 0)
        return AItem->IncludedGoods.at(n) ? AItem->IncludedGoods.at(n)->Name : QString();
    if (const qsizetype n = indexAfterHead(AName, u"OrderNum"_s, count); n >= 0)
        return AItem->IncludedGoods.at(n) ? QString::number(AItem->IncludedGoods.at(n)->Status().OrderNum) + Sheets
                                          : QString();
    return QString();
}
