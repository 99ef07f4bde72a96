#pragma once
// "SEC_GENERATE_WORK", step 2: turns the customer's choices into the order: default layouts
// of unedited ordered items of design and frame goods, the custom-string images, the order's
// file list, removal of files and work folders the order does not need, share keys and every
// field of the current order object that shopdata.ini carries. Progress 0 to 700 in seven
// bands of 100.

#include "QeSocketEventThread.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TcaItem;
class TcmGoods;
class TqecrKernel;
struct TvmImageEditValues;

// What the step takes from the layers above the kernel base: the image layer's custom-string
// images and the recognition layer's order codes of loaded profiles. Tests replace them; an
// empty member takes the kernel's own layer.
struct TqeWorkGenerateHooks
{
    std::function<void()> InitializeImage;
    // Writes the item's custom-string images for the goods into AOverlayDir; raises on failure.
    std::function<void(TcmGoods* AGoods, TcaItem* AItem, const QString& AOverlayDir)> SaveCustomStringImages;
    std::function<QStringList()> ProfileOrderCodes;
};

class TqeOrderWorkGenerate : public TqeSocketEventThread
{
public:
    TqeOrderWorkGenerate(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeOrderWorkGenerate() override;

    // Process-wide; set at start-up.
    static void SetHooks(TqeWorkGenerateHooks AHooks);

protected:
    void DoExecute() override;

private:
    void Band(int ABand, qint64 AIndex, qint64 ACount, bool ACheck);
    void DefaultEditValues();
    void CustomStringImages(const TqeWorkGenerateHooks& AHooks);
    void BuildFileList();
    void DeleteUnorderedFiles();
    void DeleteWorkFolders();
    void OrderFields(const TqeWorkGenerateHooks& AHooks);

    std::unique_ptr<TvmImageEditValues> FEditValues;
    TcmGoods* FGoods = nullptr;
    TcaItem* FItem = nullptr;
};

void OrderWorkGenerate(TqecrKernel* ACore, const QString& AID);
