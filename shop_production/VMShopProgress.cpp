// Progress events of the order-folder manager and the relays that its tools and long
// operations report through.

#include "VMShop.h"

#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarSystem.h"
#include "VMMediaJobs.h"

#include <QString>

#include <algorithm>

namespace {

// Turns the callbacks of copying, movie, disc, ISO, joining and unzipping work into two events,
// one for exporting goods and one for importing order data. A relay picks its fixed info text,
// works out a percentage and calls DoExportGoodsProgress or DoImportShopDataProgress, which raise
// the event if a handler is set. A cancel request travels back by reference: the handler sets the
// flag and the relay hands it to the running operation, in several relays through the shared
// member Cancel as well.
const QString InfoCopyOriginal = QStringLiteral("オリジナル形式のデータをコピーしています。");
const QString InfoMovieImages = QStringLiteral("動画から画像を書き出ししています。");
const QString InfoDVDExport = QStringLiteral("DVD Videoを作成しています。");
const QString InfoBDExport = QStringLiteral("Blu-ray Videoを作成しています。");
const QString InfoMakeISO = QStringLiteral("ディスクイメージを作成しています。");
const QString InfoJoinOrderFiles = QStringLiteral("オーダーファイルを結合しています。");
const QString InfoUnzipOrderFiles = QStringLiteral("オーダーファイルを展開しています。");

// The fixed text, or "<text> - <step>" with a step text that is not blank.
QString WithStep(const QString& AInfo, const QString& AStep)
{
    // A step of blanks counts as none, so no loose " - " is left at the end: "Encode" gives
    // "<text> - Encode", "  " gives the text alone.
    const QString step = AStep.trimmed();
    return step.isEmpty() ? AInfo : AInfo + QStringLiteral(" - ") + step;
}

}  // namespace

// TotalPercent and TotalInfo are read from the manager, not passed in, so the event carries
// whatever they hold at that moment. The relays below pass null for the shop data and the goods,
// so a handler has to accept both as null. Without a handler ACancel keeps its value.
void TcmShopDataManager::DoExportGoodsProgress(TcmShopData* AShopData, TcmGoods* AGoods, qint32 APercent,
                                               const QString& AInfo, const QString& ASubInfo, bool& ACancel)
{
    if (OnExportGoodsProgress)
        OnExportGoodsProgress(AShopData, AGoods, APercent, TotalPercent, AInfo, ASubInfo, TotalInfo, ACancel);
    VMProcessMessages();
}

void TcmShopDataManager::DoImportShopDataProgress(TcmShopDataType AShopDataType, qint32 APercent,
                                                  const QString& AInfo, const QString& ASubInfo, bool& ACancel)
{
    if (OnImportShopDataProgress) OnImportShopDataProgress(AShopDataType, APercent, AInfo, ASubInfo, ACancel);
    VMProcessMessages();
}

void TcmShopDataManager::DoRequestOptimizeMemory()
{
    if (OnRequestOptimizeMemory) OnRequestOptimizeMemory(this);
}

void TcmShopDataManager::CopyOriginalProgress(const QString& AFromPath, const QString& /*AToPath*/, qint32 ANow,
                                              qint32 /*AMin*/, qint32 AMax, bool& ACancel)
{
    // Files done and the one begun, out of all.
    bool cancel = ACancel;
    // ANow counts from 0: with 10 files and ANow at 2, the third is under way and 3 of 10 is
    // reported. Widening to 64 bits first keeps the + 1 from overflowing.
    DoImportShopDataProgress(TcmShopDataType::sdtOriginal, VMPercent(qint64(ANow) + 1, AMax), InfoCopyOriginal,
                             VMExtractFileName(AFromPath), cancel);
    // The answer is stored twice: ACancel goes back to the copying code, Cancel keeps it on the
    // manager. Both take the same value, so Cancel also returns to false while nobody asks to
    // stop.
    Cancel = cancel;
    ACancel = cancel;
}

void TcmShopDataManager::MovieImagesProgress(TVMMedia* /*ASender*/, int ANow, int AMax, bool /*ANoLength*/,
                                             const TieExportImagesFromMovieInfo& AInfo, bool& ACancel)
{
    const int percent = VMPercent(ANow, AMax);
    const int total = AInfo.SubInfo.TotalMovieNum;
    int overall = percent;
    // Without a movie count the current movie's own percentage stands for the whole bar, which
    // also avoids dividing by zero.
    if (total > 0) {
        // Each movie takes 1/total of the bar, the current one from (movie - 1) / total on.
        const double value =
            100.0 / total * percent / 100.0 + double(AInfo.SubInfo.MovieNum - 1) * 100.0 / total;
        // Movie 3 of 4 at 50 percent gives 12.5 + 50 = 62.5, cut to 62. The cap holds the bar at
        // 100 should the movie number run past the total.
        overall = std::min(100, int(value));
    }
    bool cancel = ACancel;
    DoExportGoodsProgress(nullptr, nullptr, overall, InfoMovieImages, VMExtractFileName(AInfo.FilePath), cancel);
    Cancel = cancel;
    ACancel = cancel;
}

void TcmShopDataManager::DVDExportProgress(TcmDVDAuthor* /*ASender*/, qint32 ANow, qint32 AMax,
                                           const QString& AInfo)
{
    // This callback has no cancel parameter, so the member Cancel itself goes to the handler and
    // holds the request afterwards.
    DoExportGoodsProgress(nullptr, nullptr, VMPercent(ANow, AMax), WithStep(InfoDVDExport, AInfo), QString(),
                          Cancel);
}

void TcmShopDataManager::BDExportProgress(TvmtsMuxeR* /*ASender*/, qint32 ANow, qint32 AMax, const QString& AInfo)
{
    DoExportGoodsProgress(nullptr, nullptr, VMPercent(ANow, AMax), WithStep(InfoBDExport, AInfo), QString(),
                          Cancel);
}

void TcmShopDataManager::MakeISOProgress(TVMMakeISO* /*ASender*/, qint32 ANow, qint32 AMax, TmiJob* /*AJob*/,
                                         bool& AIsCancel)
{
    // Starting from AIsCancel keeps a cancel that is already set, unless the handler changes it.
    bool cancel = AIsCancel;
    DoExportGoodsProgress(nullptr, nullptr, VMPercent(ANow, AMax), InfoMakeISO, QString(), cancel);
    Cancel = cancel;
    AIsCancel = cancel;
}

void TcmShopDataManager::JoinOrderFilesProgress(const QString& /*AFromPath*/, const QString& /*AToPath*/,
                                                qint32 ANow, qint32 /*AMin*/, qint32 AMax, bool& ACancel)
{
    // The caller's flag goes straight to the handler; unlike in the copy relay, the member Cancel
    // is left alone.
    DoImportShopDataProgress(TcmShopDataType::sdtOriginal, VMPercent(ANow, AMax), InfoJoinOrderFiles, QString(),
                             ACancel);
    VMProcessMessages();
}

void TcmShopDataManager::UnzipOrderFilesProgress(TVMZip* /*ASender*/, double AProgress,
                                                 const QString& /*AFileName*/, bool& ACancel)
{
    // AProgress is passed on as a percentage already, with its fraction dropped: 42.9 is shown as
    // 42.
    DoImportShopDataProgress(TcmShopDataType::sdtOriginal, int(AProgress), InfoUnzipOrderFiles, QString(),
                             ACancel);
    VMProcessMessages();
}
