#pragma once
// SEC_REGISTER_TO_CATALOG: a worker turns the latest location's chosen files into catalog
// items. On the way it reads what the location brings: a shared order (sharedata.ini) or an
// order folder (shopdata.ini) as the profile, a disc's catalog cache file, the DPOF print
// quantities of a camera card and the pages of PDF files, rendered to PNG images first.
// Every item gets the path the order will copy it to and a group code by medium and folder.

#include "QeSocketEventThread.h"

#include <QList>

#include <memory>

class TcaItem;
class TcmShopData;
class TVMFilesEx;
class TVMFileEx;
class TVMMedia;

class TqeRegisterToCatalog : public TqeSocketEventThread
{
public:
    TqeRegisterToCatalog(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeRegisterToCatalog() override;

protected:
    // Register; a run that fails or is cancelled takes back what it added (its items, the
    // location's page files, its group keys and file numbers, the profile it read).
    void DoExecute() override;

private:
    void Register();
    void Undo(qsizetype AGroupStrCount, quint32 AFileNo, qsizetype AFileCount, bool ALoaded);

    // The PDF renderer's progress; ACancel is set once the pigeon is no longer sContinue.
    void OnExportPDF(TVMMedia* ASender, int ANow, int AMax, const QString& AInfo, bool& ACancel);

    TcmShopData* FProfile = nullptr;  // held by the order-folder manager
    bool FDPOFExists = false;
    std::unique_ptr<TVMFilesEx> FFiles;
    TVMFileEx* FCurrentFile = nullptr;  // into FFiles
    qint64 FTotalFileSize = 0;
    qint64 FLoadedFileSize = 0;
    int FPDFCount = 0;
    int FPDFCurrent = 0;
    QList<TcaItem*> FRegistered;  // items added by this run
};

void RegisterToCatalog(TqecrKernel* ACore, const QString& AID);

// "PDF抽出中 / <file name of AInfo> - <percent>%": ANow of AMax, truncated; 0 for no AMax, 100
// once ANow reaches AMax.
QString QePDFProgressText(const QString& AInfo, int ANow, int AMax);
