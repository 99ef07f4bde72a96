/*
 * Joins the kernel to the UI API: it hands the API a thumbnail renderer, routes catalog events to
 * it and turns station settings into switches of the layers below. Item checks run on a worker;
 * its end event on the main thread sends the held request through the API again, or renews the
 * pigeon when the check stopped or failed. The catalog's callbacks hold a bare pointer to the API,
 * so they are cleared before the API is freed. The destructor therefore stops the pigeon's work,
 * unlinks the catalog, frees the API and then restores the log file.
 */
#include "QecrAPI.h"

#include "QeImage.h"
#include "VMIEBitmap.h"
#include <QMutexLocker>

#include "QeSocket.h"
#include "VERarFile.h"
#include "VMErrorReport.h"
#include "VMException.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMNetLib.h"
#include "VMLogger.h"
#include "VMShop.h"

#include <algorithm>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

TqecrAPI::TqecrAPI(TqeServiceFactory AServices, TqeTimerFactory ATimers)
    : TqecrPrinter(std::move(AServices)), FAPI(std::make_unique<TqeAPI>(std::move(ATimers)))
{
    FAPI->SetCore(this);
    FAPI->Socket()->SetCore(this);
    // The goods argument stays unnamed because the picture is made for CurrentGoods(), whatever
    // the caller passes.
    FAPI->Services().Renderer = [this](TcmGoods*, TcaItem* AItem, bool& AAlpha, bool ANatural,
                                       bool AUseDisplayBuffer) -> QImage {
        // The current goods is read under the renderer's lock, which its change also takes.
        QMutexLocker lock(&Image().RenderLock());
        const std::unique_ptr<TIEBitmap> bitmap =
            Image().GetThumbnail(CurrentGoods(), AItem, AAlpha, ANatural, AUseDisplayBuffer);
        // A missing or empty bitmap becomes a null QImage. AAlpha, as it stands after the call,
        // picks the pixel format.
        if (!bitmap || bitmap->IsEmpty()) return {};
        return AAlpha ? bitmap->ToARGB32() : bitmap->ToRGB32();
    };
}

TqecrAPI::~TqecrAPI()
{
    // Workers of the current pigeon answer through the API: stop them before it goes.
    if (TqePigeon* pigeon = Pigeon()) {
        // The kill status comes before the wait, so that running work can see it and end early.
        pigeon->SetStatus(TqePigeonStatus::sKill);
        pigeon->WaitComplete();
    }
    UnlinkCatalog(Catalog());
    FAPI.reset();
    if (FLogFileSet) VMSetLogFile(FPreviousLogFile);
}

void TqecrAPI::SetCatalog(TVMCatalog* AValue)
{
    // Catalog() still returns the old catalog here; after the base call it could no longer be
    // reached for unlinking. A null AValue ends with nothing linked.
    UnlinkCatalog(Catalog());
    TqecrPrinter::SetCatalog(AValue);
    if (!AValue) return;
    TqeAPI* api = FAPI.get();
    AValue->OnGetHighPriorityItemForLoadThumb = [api](TVMCatalog* ASender, TcaItemList& AList, bool& AOnlyThisList) {
        api->OnRequestThumbnailTargets(ASender, AList, AOnlyThisList);
    };
    AValue->OnThumbnailLoaded = [api](TVMCatalog* ASender, const TcaItemList& AList, bool AInOtherTime) {
        api->OnThumbnailLoaded(ASender, AList, AInOtherTime);
    };
    AValue->OnGetCopySkip = [api](TVMCatalog* ASender, TcaItem* AItem, bool& ASkip) {
        api->OnGetCopySkip(ASender, AItem, ASkip);
    };
}

void TqecrAPI::UnlinkCatalog(TVMCatalog* ACatalog)
{
    if (!ACatalog) return;
    ACatalog->OnGetHighPriorityItemForLoadThumb = nullptr;
    ACatalog->OnThumbnailLoaded = nullptr;
    ACatalog->OnGetCopySkip = nullptr;
}

void TqecrAPI::InitializeEnvironment()
{
    TqecrPrinter::InitializeEnvironment();
}

void TqecrAPI::InitializeMustClass()
{
    TqecrPrinter::InitializeMustClass();
}

void TqecrAPI::Initialize(bool ACatalogTakeOver)
{
    TqecrPrinter::Initialize(ACatalogTakeOver);
}

void TqecrAPI::DoForceEjectLatestLocation(QObject*)
{
    // Work is killed before the API is looked for, so it is told to stop even when the exception
    // below is raised.
    if (TqePigeon* pigeon = Pigeon()) pigeon->SetStatus(TqePigeonStatus::sKill);
    if (!FAPI) throw EVMException(u"APIがありません。"_s, u"TqecrUI.OnForceEjectLatestLocation"_s);
    FAPI->SendErrorForceEjectAlert();
}

bool TqecrAPI::CheckItems(TcaItem* AItem, const QString& AEvent, const nlohmann::ordered_json* AJson)
{
    return CheckItems(QList<TcaItem*>{AItem}, AEvent, AJson);
}

bool TqecrAPI::CheckItems(const QList<TcaItem*>& AItems, const QString& AEvent, const nlohmann::ordered_json* AJson)
{
    // Filtering works on a copy, so the caller's list stays whole. With five items of which three
    // are checked, the worker gets two and the result is false; with all five checked the result
    // is true and no worker starts.
    QList<TcaItem*> items = AItems;
    FilteringCheckedItem(&items);
    if (items.isEmpty()) return true;

    auto worker = std::make_unique<TqeapiCheckItems>(this, Pigeon());
    worker->SetFreeOnTerminate(true);
    worker->SetOnTerminate([this](TqeThread* ASender) { OnCheckItemsTerminate(ASender); });
    worker->Items = items;
    worker->Event = AEvent;
    worker->JSON = std::make_unique<nlohmann::ordered_json>(AJson ? *AJson : nlohmann::ordered_json::object());
    // The worker frees itself when it ends, so ownership is released before start(); a unique_ptr
    // still holding it would delete it a second time.
    worker.release()->start();
    return false;
}

void TqecrAPI::OnCheckItemsTerminate(TqeThread* ASender)
{
    auto* worker = dynamic_cast<TqeapiCheckItems*>(ASender);
    if (!worker || worker->IsKilled()) return;
    if (worker->Success()) {
        if (FAPI) FAPI->OnHandleFromUI(QString(), worker->Event, worker->JSON.get());
        return;
    }
    // Reached when the check was stopped or raised. The pigeon is renewed before the user's cancel
    // is told apart, so a cancel also leaves a fresh one.
    NewPigeon();
    if (worker->PigeonStatus() == TqePigeonStatus::sUserCancel) return;
    // Made on the main thread, where nothing would catch it: it must not travel back into
    // the ending worker, so it is only logged (the exception logs itself on creation).
    if (worker->Failure())
        EVMException(u"デバイスの認識に失敗しました"_s, u"TqecrUI.OnCheckItemsTerminate"_s, worker->Failure());
    else
        EVMException(u"デバイスの認識に失敗しました"_s, u"TqecrUI.OnCheckItemsTerminate"_s);
}

TqeapiCheckItems::TqeapiCheckItems(TqecrKernel* ACore, TqePigeon* APigeon) : TqeThread(ACore, APigeon) {}

TqeapiCheckItems::~TqeapiCheckItems()
{
    StopAndWait();
}

void TqeapiCheckItems::DoExecute()
{
    FSuccess = false;
    try {
        for (TcaItem* item : Items) {
            // A stop leaves FSuccess false and FFailure empty, which is how the end event tells it
            // from an exception.
            if (!CanContinue()) return;
            Core()->CheckItem(item);
        }
        FSuccess = true;
    } catch (...) {
        FFailure = std::current_exception();
    }
}

void TqecrAPI::ApplyStationProfile(TVMIniFile& AIni, bool ABmpSwitchesPng)
{
    TcmKioskData* kd = KD();
    if (!kd) return;
    VMSetNetAccessInterval(kd->NetInterval());
    if (SDM()) SDM()->SetDeleteDay(kd->DeleteDay());
    // The error reports name the station by the shop's lab name, else by its number.
    const QString labo = kd->ShopInfo().LaboName.trimmed();
    // With ID 7 and a lab name of spaces only, the alias is "07".
    VMSetLaboAlias(labo.isEmpty() ? QString::asprintf("%.2d", kd->ID()) : labo);

    if (TVMCatalog* catalog = Catalog()) {
        TVMExts* exts = &catalog->Exts();
        // The list is rebuilt from SDM()'s extensions, and the lines after it only turn extensions
        // off: an allow flag that is true does not enable anything by itself.
        exts->Clear();
        if (SDM()) exts->AssignEx(SDM()->Exts());
        if (!kd->AllowExtJPEG())
            for (const QString& ext : {u".jpg"_s, u".jpeg"_s, u".heic"_s}) exts->SetEnabled(ext, false);
        if (!kd->AllowExtTIFF())
            for (const QString& ext : {u".tif"_s, u".tiff"_s}) exts->SetEnabled(ext, false);
        if (!kd->AllowExtBMP()) {
            exts->SetEnabled(u".bmp"_s, false);
            if (ABmpSwitchesPng) exts->SetEnabled(u".png"_s, false);
        }
        if (!kd->AllowExtRAW()) exts->SetEnabled(TVMExtType::extTypeRaw, false);
        if (!kd->AllowExtMOVIE()) exts->SetEnabled(TVMExtType::extTypeMovie, false);
        if (!kd->AllowExtMUSIC()) exts->SetEnabled(TVMExtType::extTypeAudio, false);
    }

    if (TcmGoodsList* goods = GoodsList()) {
        const QString s = u"SelfDatePrint"_s;
        TieDrawTextInfo& info = goods->SelfDatePrintInfo;
        // Each read falls back to the present value, so a key missing from AIni leaves that
        // setting alone.
        info.Font = AIni.ReadString(s, u"Font"_s, info.Font);
        info.Size = AIni.ReadInteger(s, u"Size"_s, info.Size);
        info.Color = AIni.ReadColor(s, u"Color"_s, info.Color);
        info.Bold = AIni.ReadBoolean(s, u"Bold"_s, info.Bold);
        info.Italic = AIni.ReadBoolean(s, u"Italic"_s, info.Italic);
        // FrameSize is unsigned: a stored -3 becomes 0 here, where a plain cast would give
        // 4294967293.
        info.FrameSize = quint32(std::max(0, AIni.ReadInteger(s, u"FrameSize"_s, qint32(info.FrameSize))));
        info.FrameColor = AIni.ReadColor(s, u"FrameColor"_s, info.FrameColor);
        info.Format = AIni.ReadString(s, u"Format"_s, info.Format);
        info.X = AIni.ReadInteger(s, u"MarginX"_s, info.X);
        info.Y = AIni.ReadInteger(s, u"MarginY"_s, info.Y);
    }

    ListItemSetting().QualityBadgeDPI = AIni.ReadCardinal(u"Misc"_s, u"QualityBadgeDPI"_s, 150);
}

void TqecrAPI::LayOutEditionFiles()
{
    const TqeDirs& dirs = Dirs();
    TqeFiles& files = FilesRef();
    files.Ini = dirs.Setting + u"Setting.ini"_s;
    files.IniFromController = dirs.Setting + u"SettingFromController.ini"_s;
    files.IniForPrinter = dirs.Setting + u"SettingForPrinter.ini"_s;
    files.IniState = dirs.Setting + u"State.ini"_s;
    files.FFMpeg = dirs.ExtApp + u"ffmpeg64/bin/ffmpeg"_s;
    files.ExifTool = dirs.ExtApp + u"exiftool/exiftool"_s;
    files.ImageMagick = dirs.ExtApp + u"ImageMagick64/magick"_s;
    files.LibRawIdentify = dirs.ExtApp + u"libraw64/raw-identify"_s;
    files.Updater = ApplicationRoot() + u"OrdavineAssist"_s;
    files.Log = dirs.Setting + u"Log.txt"_s;
    files.LogTemp = dirs.Setting + u"_Log"_s;
    files.LogHistory = u"Log_%.2d.txt"_s;
    files.Environment = dirs.Setting + u"Environment.txt"_s;
    files.ShopDataHistory = u"Log_SD_%.2d.txt"_s;

    VMForceDirectories(dirs.Setting);
    // The previous log file is noted on the first call only; a later call would find files.Log
    // itself and lose the one to restore.
    if (!FLogFileSet) {
        FPreviousLogFile = VMLogFile();
        FLogFileSet = true;
    }
    VMSetLogFile(files.Log);

    // Empty paths and files already listed are skipped, so laying out again adds no duplicates.
    for (const QString& file : {files.Ini, files.IniFromController, files.IniForPrinter, files.PriceTemplate,
                                files.PriceTemplateDefault, files.IniState, files.Environment})
        if (!file.isEmpty() && !VMReportFiles().contains(file)) VMAddReportFile(file);
}
