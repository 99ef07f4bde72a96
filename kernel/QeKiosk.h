#pragma once
// The kiosk edition of the kernel: an in-shop station whose settings come from the shop's
// controller program in SettingFromController.ini, whose working folders all lie in the
// program folder, which watches a set of drives for media and prints receipts. Goods
// archives left by the kiosk starter are unpacked at start.

#include "QePrinter.h"
#include "QecrEditor.h"

#include <QString>

#include <functional>

class TqeKiosk : public TqecrEditor
{
public:
    using TqeTextEvent = std::function<void(const QString& AText)>;

    explicit TqeKiosk(TqeServiceFactory AServices = {}, TqeTimerFactory ATimers = {});
    // Saves the settings, then frees the layers below.
    ~TqeKiosk() override;

    // Folders and files only: no settings are read and no server is asked.
    void InitializeEnvironment() override;
    // The inherited steps, the goods archives, then the station settings.
    void InitializeMustClass() override;
    // Every order starts without a customer name and telephone.
    void Initialize(bool ACatalogTakeOver) override;
    void SaveSetting() override;
    void LoadSetting() override;
    // The station settings of SettingFromController.ini; false when the file is missing or
    // unreadable or names no station.
    bool LoadProfile() override;
    // Deletes the old finished order folders.
    void StartOperation(bool ACatalogTakeOver) override;
    bool GetVMInfo(QStringList* AStrings) override;
    bool IsKioskEdition() const override { return true; }

    // Unpacks every archive of GoodsArchive into the goods folder named by the first eight
    // characters of its file name, when that folder exists; deletes the archives and the
    // archive folder. Only with RunWithStarter and outside development mode. Raises
    // EVMException when an archive cannot be opened or extracted.
    void UnZipGoodsArchives();

    bool RunWithStarter() const { return FRunWithStarter; }
    void SetRunWithStarter(bool AValue) { FRunWithStarter = AValue; }

    // The information line of the start-up progress dialog; empty: nothing is shown.
    void SetOnProgressInfo(TqeTextEvent AValue) { FOnProgressInfo = std::move(AValue); }

private:
    void ProgressInfo(const QString& AText) const;

    bool FRunWithStarter = false;
    TqeTextEvent FOnProgressInfo;
};
