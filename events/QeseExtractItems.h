#pragma once
// SEC_EXTRACT_ITEMS: builds the kernel's current items for the current goods on a worker.
// The first extraction (no assist items yet) also prepares the whole catalog: RAW and HEIC
// files become JPEG items when the station asks for it, every item is researched by a pool
// of check threads, the assist files of only-one-design goods become items, the catalog is
// sorted and every goods recalculated. Print goods get one frame item per movie.

#include "QeSocketEventThread.h"
#include "VMThread.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <memory>
#include <vector>

class TIEBitmap;
class TVMMedia;
class TcaItem;
class TieMovieData;
class TqeExtractItems;

// Researches one catalog item for the extraction's pool; reports to its owner when done.
class TqeCheckItem : public TVMThread
{
public:
    TqeCheckItem(TqeExtractItems* AOwner, TcaItem* ATarget);
    ~TqeCheckItem() override;

    TqeExtractItems* const Owner;
    TcaItem* const Target;

protected:
    void DoExecute() override;

private:
    // On the main thread.
    void OnProgress();
};

class TqeExtractItems : public TqeSocketEventThread
{
public:
    TqeExtractItems(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID, bool AUseDPOF);
    ~TqeExtractItems() override;

    // Starts a check thread for ATarget and counts it as running.
    void AddCheckItem(TcaItem* ATarget);
    // The thread has ended its item.
    void CompleteCheckItem(TqeCheckItem* AThread);
    int RunningCheckCount() const;

    // The research of one item, shared by both forms; a failure marks the item broken.
    void CheckOneItem(TcaItem* AItem, bool AInPool);

    // The steps of the first extraction and of print goods. True when an item was added.
    bool ConvertRawItems();
    bool ConvertHeicItems();
    bool MakeVideoFrameItems();

    void ReplyError(const std::exception& AException) override;

protected:
    void DoExecute() override;

private:
    void PrepareCatalog();
    void LoadAndCheckFiles();
    void LoadAndCheckFilesSingle();
    void LoadAndCheckFilesMulti();
    void AddAssistItems();
    bool NeedsFrameItems();
    bool ConvertItems(bool ARaw);

    mutable QMutex FChildsLock;
    QWaitCondition FChildEnded;  // with FChildsLock
    QList<TqeCheckItem*> FChilds;  // running check threads
    bool FUseDPOF = false;
    // Every check thread made by this run; freed (after its end) with the worker.
    std::vector<std::unique_ptr<TqeCheckItem>> FThreads;
};

// One frame of the movie at AOffSet ms saved as a JPEG in AFolder, named by AFileName and
// the position the grab reports, with the movie's EXIF facts. On true AFramePath and
// ABitmap hold the file and its picture.
bool MakeFrameImage(TVMMedia* AMedia, const QString& AMoviePath, const QString& AFolder, const QString& AFileName,
                    QString& AFramePath, TieMovieData* AMovieData, std::unique_ptr<TIEBitmap>& ABitmap, int AOffSet);

void ExtractItems(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
