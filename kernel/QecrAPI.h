#pragma once
// The kernel chain's API layer: owns the UI API object and links it and its channel to the
// kernel, reacts to a forced eject of the latest location, and checks items on a worker
// before it re-dispatches a UI request.

#include "QeAPI.h"
#include "QeClass.h"
#include "QeDefine.h"
#include "QecrPrinter.h"
#include "QeRecognize.h"

#include <nlohmann/json_fwd.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>

class QObject;
class TVMIniFile;

class TqecrAPI : public TqecrPrinter, public TqeAPIHost
{
public:
    // Creates the API (its timers from ATimers; empty: QTimer) with this kernel as its core.
    explicit TqecrAPI(TqeServiceFactory AServices = {}, TqeTimerFactory ATimers = {});
    // Stops the work of the current pigeon first (it may still use the API), then frees
    // the API, then the layers below.
    ~TqecrAPI() override;

    TqeAPI* API() const override { return FAPI.get(); }
    // Also links the catalog's thumbnail and copy events to the API (and unlinks the old one).
    void SetCatalog(TVMCatalog* AValue) override;

    void InitializeEnvironment() override;
    void InitializeMustClass() override;
    void Initialize(bool ACatalogTakeOver) override;

    // The latest location has gone: all running work is killed (its answers dropped) and
    // the page gets "SES_FORCE_EJECTED". Raises EVMException without an API.
    void DoForceEjectLatestLocation(QObject* ASender) override;

    // Checks the items that are not yet checked on a worker and then dispatches AEvent
    // with AJson (copied) as if the page had sent it. True when nothing was left to check
    // (no worker started, the caller goes on at once).
    bool CheckItems(TcaItem* AItem, const QString& AEvent, const nlohmann::ordered_json* AJson);
    bool CheckItems(const QList<TcaItem*>& AItems, const QString& AEvent, const nlohmann::ordered_json* AJson);


protected:
    // The end event of the check worker, on the main thread.
    void OnCheckItemsTerminate(TqeThread* ASender);

    // What both editions take from a loaded station record and its settings file AIni: the
    // network interval, the order folders' deletion age, the report name, the catalog's
    // extension switches (ABmpSwitchesPng: "AllowExtBMP" also switches ".png"), the date
    // print of the goods and the quality badge resolution.
    void ApplyStationProfile(TVMIniFile& AIni, bool ABmpSwitchesPng);

    // What both editions lay out after their folders: the files under Dirs().Setting and
    // ExtApp and the assistant beside the program; the log moves to Files().Log while the
    // kernel lives (the previous log file comes back when the kernel goes); the settings
    // files go into the error report.
    void LayOutEditionFiles();

private:
    static void UnlinkCatalog(TVMCatalog* ACatalog);
    std::unique_ptr<TqeAPI> FAPI;
    bool FLogFileSet = false;
    QString FPreviousLogFile;
};

// Checks items one by one while the pigeon lets it go on.
class TqeapiCheckItems : public TqeThread
{
public:
    TqeapiCheckItems(TqecrKernel* ACore, TqePigeon* APigeon);
    ~TqeapiCheckItems() override;

    bool Success() const { return FSuccess; }
    QString Event;
    QList<TcaItem*> Items;
    std::unique_ptr<nlohmann::ordered_json> JSON;
    // What ended the work early, if anything.
    std::exception_ptr Failure() const { return FFailure; }

protected:
    void DoExecute() override;

private:
    std::atomic<bool> FSuccess{false};
    std::exception_ptr FFailure;
};
