/*
 * Builds a complete customer record from the client's JSON and hands it to the kernel, which then
 * saves its settings. The payer and the addressee arrive as two objects with mostly the same keys
 * and end up side by side in one record. Any standard exception on the way is rethrown as a single
 * reception error, and no success reply is sent then.
 */
#include "QeseSetCustomerInfo.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"SetCustomerInfo"_s;

// A single-line field: CR, LF and TAB removed.
QString line(const json* AObject, const char* AKey)
{
    QString text = QeEvents::ReadString(AObject, AKey, Section);
    text.remove(u'\r').remove(u'\n').remove(u'\t');
    return text;
}

TUserInformation readUser(const json* AContext)
{
    TUserInformation user;
    // A null result leaves the payer fields at their defaults; as the record starts out new,
    // values from an earlier request do not survive.
    if (const json* payer = QeEvents::ReadObject(AContext, "payer", Section)) {
        user.Name = line(payer, "name");
        user.Furigana = line(payer, "furigana");
        user.Telephone = line(payer, "telephone");
        user.Mobile = line(payer, "mobile");
        user.Zip = line(payer, "zip");
        user.Prefecture = line(payer, "prefecture");
        user.Address1 = line(payer, "address1");
        user.Address2 = line(payer, "address2");
        user.Mail = line(payer, "mail");
        user.Comment = QeEvents::ReadString(payer, "comment", Section);
    }
    // The addressee has no mail or comment of its own; its values go to the fields ending in S.
    if (const json* addressee = QeEvents::ReadObject(AContext, "addressee", Section)) {
        user.NameS = line(addressee, "name");
        user.FuriganaS = line(addressee, "furigana");
        user.TelephoneS = line(addressee, "telephone");
        user.MobileS = line(addressee, "mobile");
        user.ZipS = line(addressee, "zip");
        user.PrefectureS = line(addressee, "prefecture");
        user.Address1S = line(addressee, "address1");
        user.Address2S = line(addressee, "address2");
    }
    user.Payment = QeEvents::ReadInteger(AContext, "paymentIndex", Section);
    user.Shipment = QeEvents::ReadInteger(AContext, "shipmentIndex", Section);
    // The flag is only stored: the addressee fields are filled whatever it says.
    user.UsePaymentPerson = QeEvents::ReadBoolean(AContext, "shipToPayer", Section);
    return user;
}

}  // namespace

void SetCustomerInfo(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    try {
        // The record is read completely before the kernel is touched, so a failure while reading
        // leaves the earlier data as it was.
        core.SetUserInformation(readUser(AContext));
        core.SaveSetting();
    } catch (const std::exception&) {
        // The caught exception is passed along, so its own message is not lost behind this general
        // one.
        throw EVMException(u"UIからのデータ受信に失敗"_s, Section, std::current_exception());
    }
    json reply = json::object();
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
