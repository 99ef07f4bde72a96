/*
 * Collects the start-up settings from the kernel, its optional upper layers, the kiosk data and
 * the history folder into one JSON object. GetSettings only starts a worker and returns; the
 * worker does the slow server probe itself, then switches to the main thread to read the kernel
 * and build the object, and finally sends the reply. The probe result must be known before the
 * object is built, because two of the settings depend on it.
 */
#include "QeseGetSettings.h"

#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "QeKiosk.h"
#include "QeOrderHistory.h"
#include "QecrAPI.h"
#include "VMKioskData.h"
#include "VMNetLib.h"
#include "VMSendAnywhere.h"

#include <nlohmann/json.hpp>

#include <QDir>

#include <atomic>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"GetSettings"_s;
constexpr int MaxNumOfSelectMovie = 3;

// Atomic because the worker reads it while another thread may be setting it; a new value applies
// to probes that have not yet read it.
std::atomic<int> GProbeConnectTimeoutMs{3000};

// What the settings take from the layers above the kernel base.
struct TSettingsReadings
{
    QString RecognizeMode = RecognizeModeToStr(TqeRecognizeMode::rmMedia);
    qint64 PreloadThumbnailNum = TqeListItemSetting().PreloadThumbnailNum;
    bool UsePrinter = false;
};

// A kernel without the recognition or kiosk layer keeps the defaults of TSettingsReadings, so the
// reply has the same keys for every kind of kernel.
TSettingsReadings readLayers(TqecrKernel& ACore)
{
    TSettingsReadings out;
    if (auto* api = dynamic_cast<TqecrAPI*>(&ACore)) {
        out.RecognizeMode = RecognizeModeToStr(api->Recognize().Mode);
        out.PreloadThumbnailNum = api->ListItemSetting().PreloadThumbnailNum;
    }
    if (auto* kiosk = dynamic_cast<TqeKiosk*>(&ACore)) out.UsePrinter = kiosk->Printer().Enabled;
    return out;
}

// The empty path is turned away first, since QDir would take it as the working directory. Hidden
// and system entries count too, so a folder holding just one hidden file gives true.
bool folderHasEntries(const QString& APath)
{
    if (APath.isEmpty()) return false;
    const QDir dir(APath);
    return dir.exists() && !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

// Empty fields are still written, as empty strings, so the client finds every key.
json shopInfoJson(const TcmShopContactInfo& AInfo)
{
    json out = json::object();
    const auto put = [&out](const char* AKey, const QString& AValue) { out[AKey] = AValue.toStdString(); };
    put("company", AInfo.Company);
    put("shopName", AInfo.ShopName);
    put("userName", AInfo.UserName);
    put("furigana", AInfo.Furigana);
    put("postName", AInfo.PostName);
    put("zipCode", AInfo.ZipCode);
    put("prefecture", AInfo.Prefecture);
    put("address1", AInfo.Address1);
    put("address2", AInfo.Address2);
    put("email", AInfo.EMail);
    put("url", AInfo.URL);
    put("tel", AInfo.TEL);
    put("fax", AInfo.FAX);
    put("laboName", AInfo.LaboName);
    put("holiday", AInfo.Holiday);
    put("note", AInfo.Note);
    return out;
}

json settingsJson(TqecrKernel& ACore, bool AServerAnswers)
{
    const TcmKioskData& kd = QeEvents::CheckKD(ACore, Section);
    const TSettingsReadings layers = readLayers(ACore);
    const bool ordavine = QeEvents::IsOrdavineEdition(&ACore);
    const bool history = folderHasEntries(ACore.Dirs().History);

    json s = json::object();
    s["recognizeMode"] = layers.RecognizeMode.toStdString();
    s["preloadThreadNum"] = layers.PreloadThumbnailNum;
    s["taxSuffix"] = kd.TaxMode() == TcmKioskTaxMode::tmExcluded ? "(税抜)" : "(税込)";
    s["passcode"] = kd.Password().toStdString();
    s["greeting"] = kd.Greeting().toStdString();
    s["allowOpenUrlForShopinfo"] = kd.AllowOpenInfoURL() && ordavine;
    s["minFreeSize"] = kd.MinHDDFreeSize();
    s["maxOrderSize"] = kd.MaxOrderSize();
    s["maxNumOfSelectMovie"] = MaxNumOfSelectMovie;
    s["existsOldOrder"] = history;
    s["usePrinter"] = layers.UsePrinter;
    s["requiredCustomerName"] = kd.InputName();
    s["requiredCustomerTelephone"] = kd.InputTelephone();
    // The kiosk setting alone is not enough: with the server out of reach this is false even where
    // the shop allows it.
    s["allowInputShareKey"] = AServerAnswers && kd.AllowInputShareKey();
    // Offered only where this build has a Send Anywhere library to download with.
    s["allowSendAnywhere"] = AServerAnswers && kd.AllowSendAnywhere() && VMSendAnywhereLibrary() != nullptr;
    // An order whose end the server never confirmed is not offered again.
    s["hasLatestOrder"] = ordavine && history && QeOrderHistory::IsConfirmedHistory(ACore.Dirs());
    s["shopInfo"] = shopInfoJson(kd.ShopInfo());
    return s;
}

}  // namespace

int QeSettingsProbeConnectTimeoutMs()
{
    return GProbeConnectTimeoutMs.load();
}

void QeSetSettingsProbeConnectTimeoutMs(int AValue)
{
    GProbeConnectTimeoutMs = AValue;
}

void TqeGetSettings::DoExecute()
{
    // The probe stays outside Synchronize, so waiting up to the connect time-out does not block
    // the main thread.
    const bool answers = VMTIsServerConnectable(0, QeSettingsProbeConnectTimeoutMs());
    // An exception must not leave the lambda on the main thread. It is caught there, carried over
    // in this pointer and thrown again on the worker, which skips the success reply.
    std::exception_ptr failure;
    Synchronize([&] {
        try {
            Result()["settings"] = settingsJson(*Core(), answers);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    ReplySuccess();
}

void GetSettings(TqecrKernel* ACore, const QString& AID)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    auto* worker = new TqeGetSettings(&core, core.Pigeon(), AID);
    // Once started, the worker frees itself, so it must not be touched after start returns. If
    // start throws, no thread will do that and the object is deleted here.
    worker->SetFreeOnTerminate(true);
    try {
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}
