/*
 * Copies the kernel's user information into a reply with two persons, payer and addressee, and the
 * chosen payment, shipment and delivery target. It only reads, so the kernel's data is the same
 * afterwards.
 */
#include "QeseGetCustomerInfo.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

void GetCustomerInfo(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"GetCustomerInfo"_s);
    const TUserInformation user = core.UserInformation();
    const auto s = [](const QString& AText) { return AText.toStdString(); };
    // The kernel keeps one mail address, so the confirmation field is filled from the same value
    // and the two match when the client shows them.
    json payer = {{"name", s(user.Name)},           {"furigana", s(user.Furigana)},
                  {"telephone", s(user.Telephone)}, {"mobile", s(user.Mobile)},
                  {"zip", s(user.Zip)},             {"prefecture", s(user.Prefecture)},
                  {"address1", s(user.Address1)},   {"address2", s(user.Address2)},
                  {"mail", s(user.Mail)},           {"mailConfirm", s(user.Mail)}};
    // The addressee comes from the fields ending in S and has no mail entry.
    json addressee = {{"name", s(user.NameS)},           {"furigana", s(user.FuriganaS)},
                      {"telephone", s(user.TelephoneS)}, {"mobile", s(user.MobileS)},
                      {"zip", s(user.ZipS)},             {"prefecture", s(user.PrefectureS)},
                      {"address1", s(user.Address1S)},   {"address2", s(user.Address2S)}};
    json info = json::object();
    info["payer"] = std::move(payer);
    info["addressee"] = std::move(addressee);
    info["paymentIndex"] = user.Payment;
    info["shipmentIndex"] = user.Shipment;
    // Sent as the number 1 or 0, not as a JSON boolean.
    info["shipToPayer"] = user.UsePaymentPerson ? 1 : 0;
    json reply = {{"customerInfo", std::move(info)}};
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
