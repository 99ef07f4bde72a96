// Tile sheets: the finished prints of a tile goods placed into the photo slots of a design,
// several per sheet, one print job per sheet.

#include "VMShop.h"
#include "VMShopPrintJob.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VMDPOF.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLayers.h"
#include "VMLog.h"
#include "VMMediaLib.h"
#include "VMShopDesignFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Fills the photo slots of a layered design with source pictures and saves each filled design as a
// numbered JPEG, with one DPOF job and one ini section per sheet. ExportTile loads and strips the
// design once, and CopyDesign then gives each newly rendered sheet its own copy, so pictures
// placed on one sheet cannot show up on the next. The job list, the ini file and APhotoIndex
// belong to the caller and run on from call to call. ExportTileCP wraps ExportTile for callers
// that also count pages.
const QStringList kSlotHeads{QString(), u"@"_s, u"#"_s};
const QStringList kSlotNames{u"Image_"_s, u"Name_"_s,   u"Date_"_s,   u"Time_"_s,      u"Make_"_s,  u"Model_"_s,
                             u"Size_"_s,  u"DiscNo_"_s, u"PageNo_"_s, u"DateRange_"_s, u"String_"_s};

// A copy of the prepared design: its canvas and every layer.
std::unique_ptr<TImageEnView> CopyDesign(TImageEnView* ADesign)
{
    auto sheet = std::make_unique<TImageEnView>();
    sheet->Width = ADesign->Width;
    sheet->Height = ADesign->Height;
    sheet->LoadedWidth = ADesign->LoadedWidth;
    sheet->LoadedHeight = ADesign->LoadedHeight;
    sheet->BackgroundColor = ADesign->BackgroundColor;
    // Null tells ExportTile to give up, so a design that lost layers in copying is never printed.
    if (!VMLayersCopyAll(ADesign, sheet.get(), 0, 0, 0)) return nullptr;
    return sheet;
}

}  // namespace

// A false return or a thrown EVMException leaves the sheets, jobs and ini sections made so far in
// place, with APhotoIndex already advanced. The source files are deleted only after the last
// sheet, so they are still there after a failure.
bool TcmShopDataManager::ExportTile(TcmShopData* AItem, TcmGoods* AGoods, const QString& AMiscDir,
                                    const QList<TVMFileEx*>& ASources, const QString& AImageExportRoot,
                                    TcmDPOFJobs& ADPOFs, TVMIniFile* AFileIni, int& APhotoIndex)
{
    if (!AItem || !AGoods || !AFileIni) return false;
    const QString code = AGoods->GoodsCode();
    const QString designFile = AGoods->PrintTileSetting.PSDFile;
    const int imageNum = AGoods->PrintTileSetting.ImageNum;

    // With a value below 1 the fill loop would take no entry, run would never advance and the
    // sheet loop would not end.
    if (imageNum < 1) return false;
    const std::unique_ptr<TImageEnView> design = VMLoadShopDesign(designFile);
    if (!design) {
        AItem->LastErrorMessage = u"tile design load failed -> "_s + designFile;
        VMLogObject(this, u"ExportTile:"_s + AItem->LastErrorMessage, TVMLogType::ltExclamation);
        return false;
    }
    // Both edits are made on the shared design before any copy, so each sheet starts from them.
    // The "Mask_" layers are not named here because the slots still need them.
    VMLayersRemoveByName(design.get(), {u"!"_s, u"@"_s}, {});
    VMLayersClearByName(design.get(), kSlotNames, kSlotHeads);

    // The copy list as runs: each source with the number of times it is placed (its count,
    // kept to what an order may ask); every source is deleted at the end.
    QList<std::pair<QString, qint32>> runs;
    QStringList sources;
    for (const TVMFileEx* source : ASources) {
        if (!source) continue;
        const QString path = source->Props().GetString(code + u".tilesource"_s);
        // A path is listed once however many entries share it, and also when its count is 0, so
        // that file is deleted without having been printed.
        if (!sources.contains(path)) sources << path;
        const qint32 num = VMClampShopDataNum(source->Props().GetInteger(code + u".Num"_s, 1), code + u".Num"_s,
                                              u"TcmShopDataManager.ExportTile"_s);
        // A run of 0 has to stay out: placed is compared after it has been raised to 1, so it
        // would never match and the run would not end.
        if (num > 0) runs.append({path, num});
    }

    const QString root = VMIncludePathDelimiter(AImageExportRoot);
    const QString miscDir = VMIncludePathDelimiter(AMiscDir);
    QStringList previous;
    QString previousFile;
    qsizetype run = 0;
    qint32 placed = 0;  // of the current run
    for (qsizetype sheetIndex = 0; run < runs.size(); ++sheetIndex) {
        // The next ImageNum entries of the copy list.
        QStringList entries;
        // With ImageNum 4 and the runs A x 3 and B x 6, the sheets become A A A B, then B B B B,
        // then a last one with a single B.
        while (entries.size() < imageNum && run < runs.size()) {
            entries << runs[run].first;
            if (++placed == runs[run].second) {
                ++run;
                placed = 0;
            }
        }
        const QString sheetFile = root + u"%1.tile.jpg"_s.arg(sheetIndex, 8, 10, QLatin1Char('0'));
        // One picture ordered 12 times on 4 slots is rendered once and copied twice. The first
        // sheet cannot match, since entries holds at least one path and previous starts empty.
        if (entries == previous && QFileInfo::exists(previousFile)) {
            if (!VMCopyFile(previousFile, sheetFile, true, true, false)) {
                AItem->LastErrorMessage = u"tile sheet copy failed -> "_s + sheetFile;
                VMLogObject(this, u"ExportTile:"_s + AItem->LastErrorMessage, TVMLogType::ltExclamation);
                return false;
            }
        } else {
            const std::unique_ptr<TImageEnView> sheet = CopyDesign(design.get());
            if (!sheet) return false;
            std::unique_ptr<TIEBitmap> image;
            QString loaded;
            for (int j = 0; j < entries.size(); ++j) {
                const QString& path = entries[j];
                if (!QFileInfo(path).isFile()) throw EVMException(u"tile source is not found -> "_s + path);
                // Neighbouring slots with the same file share one decoded bitmap; the order A, B,
                // A decodes three times.
                if (!image || loaded != path) {
                    image = VMLoadImage(path, 0, 0, true);
                    loaded = path;
                    if (!image) {
                        AItem->LastErrorMessage = u"tile source load failed -> "_s + path;
                        VMLogObject(this, u"ExportTile:"_s + AItem->LastErrorMessage, TVMLogType::ltExclamation);
                        return false;
                    }
                }
                TIELayer* slot = VMLayersFindByName(sheet.get(), u"Image_%1"_s.arg(j), kSlotHeads);
                if (!slot) continue;
                // A copy, because resampling and masking change the picture while image may still
                // serve the next slot.
                TIEBitmap picture = *image;
                // The slot shows the picture at its own size.
                if (slot->Width > 0 && slot->Height > 0
                    && (picture.Width() != slot->Width || picture.Height() != slot->Height)) {
                    if (!VMCanAllocateBitmap(slot->Width, slot->Height, 32)
                        || !VMResampleImage(&picture, slot->Width, slot->Height, true, false, ExpResampleFilter,
                                            TResampleFilter::rfFastLinear))
                        return false;
                }
                // The mask offset is counted from the slot's corner: a mask at 120 and a slot at
                // 100 give 20. Alpha is zeroed first, so whatever the mask does not cover stays
                // transparent.
                if (const TIELayer* mask = VMLayersFindByName(sheet.get(), u"Mask_%1"_s.arg(j), kSlotHeads)) {
                    picture.AlphaChannel().fill(0);
                    VMCopyAlpha(&mask->Bitmap, &picture, mask->PosX - slot->PosX, mask->PosY - slot->PosY);
                }
                slot->Bitmap = std::move(picture);
                // A slot without a size skipped the resampling, so the layer takes over the
                // picture's own size here.
                slot->Width = slot->Bitmap.Width();
                slot->Height = slot->Bitmap.Height();
            }
            // The masks now live in the pictures' alpha; left in, they would be flattened into the
            // sheet as layers of their own.
            VMLayersRemoveByName(sheet.get(), {u"Mask_"_s}, kSlotHeads);
            VMForceDirectories(root);
            if (!VMLayersMargeAllAndSaveToFile(sheet.get(), sheetFile, 80, true)) {
                AItem->LastErrorMessage = u"tile sheet save failed -> "_s + sheetFile;
                VMLogObject(this, u"ExportTile:"_s + AItem->LastErrorMessage, TVMLogType::ltExclamation);
                return false;
            }
        }
        previous = entries;
        previousFile = sheetFile;

        TcmDPOFJob& job = ADPOFs[size_t(AddDPOFJob(ADPOFs))];
        job.PID = APhotoIndex;
        // Repeated sheets are files of their own, so three equal sheets give three jobs of one
        // print each.
        job.QTY = 1;
        job.FMT = u"JFIF"_s;
        job.Date = std::numeric_limits<double>::quiet_NaN();
        job.ForceWriteDate = false;
        job.Path = VMPrintJobPath(miscDir, sheetFile);
        job.Name = QFileInfo(sheetFile).fileName();
        job.OrderNo = AItem->OrderCode;
        job.SortString = sheetFile;
        const QString section = u"File"_s + QString::number(APhotoIndex);
        AFileIni->WriteString(section, u"RelativePath"_s, job.Path);
        AFileIni->WriteString(section, u"Name"_s, job.Name);
        AFileIni->WriteInteger(section, u"Quantity"_s, 1);
        ++APhotoIndex;
    }

    // An empty path gets this far only with a count of 0; otherwise the file check above would
    // have thrown.
    for (const QString& path : sources)
        if (!path.isEmpty()) QFile::remove(path);
    return true;
}

// APageIndex goes up by one per successful call, however many sheets were made, and stays as it
// was on failure.
bool TcmShopDataManager::ExportTileCP(TcmShopData* AItem, TcmGoods* AGoods, const QString& AMiscDir,
                                      const QList<TVMFileEx*>& ASources, const QString& AImageExportRoot,
                                      TcmDPOFJobs& ADPOFs, TVMIniFile* AFileIni, int& APhotoIndex, int& APageIndex)
{
    if (!ExportTile(AItem, AGoods, AMiscDir, ASources, AImageExportRoot, ADPOFs, AFileIni, APhotoIndex)) return false;
    ++APageIndex;
    return true;
}
