// The print job of one print goods: finished prints under the image export root, the DPOF
// print order and files.ini under the DPOF export root; then the goods of its bundle.

#include "VMShop.h"
#include "VMShopPaths.h"
#include "VMShopPrintJob.h"
#include "VMShopPrintPages.h"
#include "VMShopType.h"
#include "VMShopUtil.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMCatalog.h"
#include "VMDPOF.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMIniFile.h"
#include "VMLayers.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMProperties.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString InfoMakePrint = u"プリントデータを作成しています。"_s;
const QString MsgEditSizeTooLarge = u"編集後サイズが大きすぎます。"_s;
const QString MsgSheetLoad = u"シート画像の読み込みに失敗しました。"_s;
const QString MsgResizeA = u"シート画像のリサイズに失敗しました。(A)"_s;
const QString MsgResizeB = u"シート画像のリサイズに失敗しました。(B)"_s;
const QString MsgOverlayCopy = u"オーバーレイのコピーに失敗しました。"_s;
const QString MsgOverlayCopyError = u"オーバーレイのコピーに失敗しました。ERROR"_s;
const QString Section = u"ExportGoodsOfPrint"_s;
constexpr TColor White = 0x00FFFFFF;
// NaN stands for "no date". It compares unequal even to itself, so it has to be tested with
// std::isnan and not with ==.
constexpr double NoDate = std::numeric_limits<double>::quiet_NaN();

// The extension of a path with its dot ("" when there is none).
QString FileExt(const QString& APath)
{
    // The name is cut out first so that a dot in a folder is not taken for an extension: "a.b/c"
    // gives "".
    const QString name = VMExtractFileName(APath);
    const int dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

// A colour reference (red in the low byte) as an RGB value.
QRgb ColorRefToRgb(TColor AColor)
{
    // For example 0x00FF8000 has 0x00 in the low byte, then 0x80 and 0xFF, and becomes red 0,
    // green 128, blue 255.
    return qRgb(int(AColor & 0xFF), int((AColor >> 8) & 0xFF), int((AColor >> 16) & 0xFF));
}

// The print order of one goods while it is written: DPOF text, files.ini and the jobs.
struct TPrintJob
{
    // Only named by the constructor; Finish creates the folder. The job paths are built against
    // it.
    QString MiscDir;
    QString DPOFRoot;
    // Text of the print order: the constructor writes the header into it, Finish the sorted jobs.
    QStringList DPOF;
    TVMIniFile FileIni;
    TcmDPOFJobs Jobs;
    // Number of the next job, used as its PID and in its section name. The custom print pages also
    // take their file names from it, so it has to advance once per page.
    int Sequence = 1;

    TPrintJob(const QString& ADPOFRoot, TcmShopData* AItem, TcmGoods* AGoods, int AFileNum, TDateTime ANow)
        : MiscDir(ADPOFRoot + u"MISC/"_s), DPOFRoot(ADPOFRoot), FileIni(ADPOFRoot + u"files.ini"_s)
    {
        // A first value, the number of source files. Finish replaces it with the number of jobs,
        // which differs when files are skipped or tiled.
        FileIni.WriteInteger(u":Info"_s, u"FileNum"_s, AFileNum);
        TcmDPOFHeader header;
        header.Goods = AGoods;
        header.Date = ANow;
        header.UserName = AItem->UserName;
        header.UserTelephone = AItem->UserTelephoneAndMobileSimple();
        WriteDPOFHeader(DPOF, header);
    }

    // One job of APath and its files.ini section "File<sequence>".
    void Add(const QString& APath, qint32 AQuantity, const QString& AFormat, TDateTime ADate, const QString& AName,
             const QString& AOrderNo, bool AForceWriteDate)
    {
        // The reference points into Jobs, so no other job may be added while it is in use.
        TcmDPOFJob& job = Jobs[size_t(AddDPOFJob(Jobs))];
        job.PID = Sequence;
        job.QTY = AQuantity;
        job.FMT = AFormat;
        job.Date = ADate;
        job.Path = VMPrintJobPath(MiscDir, APath);
        job.Name = AName;
        job.OrderNo = AOrderNo;
        job.SortString = APath;
        job.ForceWriteDate = AForceWriteDate;
        const QString section = u"File"_s + QString::number(Sequence);
        FileIni.WriteString(section, u"RelativePath"_s, job.Path);
        FileIni.WriteString(section, u"Name"_s, job.Name);
        FileIni.WriteDateTime(section, u"Date"_s, job.Date);
        FileIni.WriteInteger(section, u"Quantity"_s, job.QTY);
        ++Sequence;
    }

    // Sorted jobs into AUTPRINT.MRK, files.ini beside MISC, then the divided copies.
    void Finish(TcmShopDataManager& AManager)
    {
        // Sorting comes before the jobs are turned into text; a later sort would not reach the
        // lines already written.
        SortDPOFJobs(Jobs);
        WriteDPOFJobs(DPOF, Jobs);
        VMForceDirectories(MiscDir);
        // Counts the jobs that really exist, including those the tile exports put into Jobs.
        FileIni.WriteInteger(u":Info"_s, u"FileNum"_s, qint32(Jobs.size()));
        FileIni.UpdateFile(5, 500);
        // Hidden where the file system has the attribute; the name stays, the readers look for it.
        VMSetHidden(FileIni.IniFile());
        const QString dpofFile = MiscDir + u"AUTPRINT.MRK"_s;
        SaveDPOFFile(DPOF, dpofFile);
        // Comes last because it is given the path of AUTPRINT.MRK, which has to be on disk by
        // then.
        AManager.DivideSaveForDPOF(dpofFile, DPOFRoot);
    }
};

// A file name that a Windows share takes as it is: no control characters, and not a device
// name of its own or before an extension ("CON", "com1.jpg").
bool IsShareSafeName(const QString& AName)
{
    for (const QChar c : AName)
        if (c.unicode() < 0x20) return false;
    static const QStringList Devices{u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s, u"CONIN$"_s, u"CONOUT$"_s};
    // Only the part before the first dot counts, without outer spaces: "con .tar.gz" gives "con"
    // and is refused.
    const QString stem = AName.section(u'.', 0, 0).trimmed();
    if (Devices.contains(stem, Qt::CaseInsensitive)) return false;
    const bool port = stem.size() == 4 && (stem.startsWith(u"COM"_s, Qt::CaseInsensitive) ||
                                           stem.startsWith(u"LPT"_s, Qt::CaseInsensitive));
    // Only four-character stems reach the digit test: "com1.jpg" is refused, "com12.jpg" and
    // "comx.jpg" pass. The superscript digits count too, as Windows reserves those port names as
    // well.
    return !port || !u"0123456789¹²³"_s.contains(stem[3]);
}

// The display box with which a JPEG decodes at the smallest scale that still covers AWidth x
// AHeight upright (its picture's size covering that box); 0 x 0 (full size) for other files.
void JpegCoverBox(const QString& APath, int AWidth, int AHeight, int& ABoxWidth, int& ABoxHeight)
{
    // Set before the first return, so that each early exit means decoding at full size.
    ABoxWidth = ABoxHeight = 0;
    TImageEnIO probe;
    if (!probe.ParamsFromFile(APath) || probe.Params.FileType != TIOFileType::ioJPEG) return;
    int width = probe.Params.OriginalWidth, height = probe.Params.OriginalHeight;
    // The requested size is that of the upright picture, so the stored sides are exchanged when
    // the EXIF orientation turns it by a quarter.
    if (VMIsSwappedOrientation(probe.Params.EXIF_Orientation)) std::swap(width, height);
    if (width < 1 || height < 1) return;
    // The picture's own aspect at the scale at which both its sides reach the layer's, one
    // pixel over: the reader's fit into the box then never falls short of the layer.
    const double scale = std::max(double(AWidth) / width, double(AHeight) / height);
    // At 1 or more, at least one side of the picture is no longer than the layer's, so there is
    // nothing to gain from a smaller decode.
    if (scale >= 1) return;
    // A 4000 x 2000 picture for a 1000 x 1000 layer has the scale max(0.25, 0.5) = 0.5 and gets
    // the box 2001 x 1001.
    ABoxWidth = int(std::ceil(width * scale)) + 1;
    ABoxHeight = int(std::ceil(height * scale)) + 1;
}

// Guards the folders that are about to be emptied. A refusal is logged with the folder's path, and
// the callers end the export on false.
bool IsExportFolderOf(TcmShopDataManager* AManager, const QString& AFolder, const TcmShopData* AItem)
{
    if (VMShopIsFolderOfOrder(AFolder, AItem->ExportDir())) return true;
    VMLogObject(AManager, Section + u": export folder outside the order folder -> "_s + AFolder,
                TVMLogType::ltExclamation);
    return false;
}

// Returns false in every case, so that a caller can log and leave in one statement.
bool Fail(TcmShopDataManager* AManager, const QString& AMessage)
{
    VMLogObject(AManager, AMessage, TVMLogType::ltExclamation);
    return false;
}

// The edited print of AFile: the source in its edit frame on the print canvas, the overlay
// on top, at the print resolution, saved as JPEG at APath (and a layered PSD beside it when
// a saved overlay was merged). AHasExif: the source carried EXIF data.
bool RenderEditedPrint(TcmShopDataManager& M, TcmShopData* AItem, TcmGoods* AGoods, TVMFileEx* AFile,
                       const QString& ASource, const QString& AOverlay, const QString& APath, bool& AHasExif)
{
    const QString code = AGoods->GoodsCode();
    const TVMProperties& props = AFile->Props();
    // A turned canvas exchanges the print's sides, so 1200 x 1800 becomes 1800 x 1200. The reduced
    // size further down needs the same exchange.
    const bool rotate = VMPropBool(props, code + u".RotateCanvas"_s);
    int width = AGoods->PrintWidth(), height = AGoods->PrintHeight();
    if (rotate) std::swap(width, height);
    // The edit frame is stored per goods, under keys that begin with the goods code, so one file
    // can be edited differently for several goods.
    const int editX = VMPropInt(props, code + u".Edit_X"_s), editY = VMPropInt(props, code + u".Edit_Y"_s);
    const int editWidth = VMPropInt(props, code + u".Edit_Width"_s, 100);
    const int editHeight = VMPropInt(props, code + u".Edit_Height"_s, 100);
    // Customer values: nothing is allocated before they are known to fit.
    if (!VMCanAllocateBitmap(editWidth, editHeight, 24) || !VMCanAllocateBitmap(width, height, 24))
        return Fail(&M, MsgEditSizeTooLarge);
    const TResampleFilter filter = M.Media() ? M.Media()->ResampleFilter : TResampleFilter::rfBicubic;

    TImageEnView view;
    view.Width = view.LoadedWidth = width;
    view.Height = view.LoadedHeight = height;
    view.BackgroundColor = ColorRefToRgb(VMPropColor(props, code + u".Edit_BGColor"_s, White));
    // The layers are stacked from the bottom: background, picture, overlay. This pointer stays in
    // use, as the resolution step further down rebuilds the background through it.
    TIELayer* background = view.LayersAdd();
    background->Width = width;
    background->Height = height;
    background->Bitmap.Allocate(width, height);
    background->Bitmap.Fill(view.BackgroundColor);

    TIELayer* image = view.LayersAdd();
    image->Name = u"Image_0"_s;
    image->PosX = editX;
    image->PosY = editY;
    image->Width = editWidth;
    image->Height = editHeight;
    {
        // Both live in this block only, so the reader and what is left of the decoded picture are
        // released before the overlay is loaded.
        std::unique_ptr<TIEBitmap> picture;
        std::unique_ptr<TImageEnIO> io;
        // A JPEG is decoded no larger than needed to cover the layer.
        int boxWidth = 0, boxHeight = 0;
        JpegCoverBox(ASource, editWidth, editHeight, boxWidth, boxHeight);
        if (!VMLoadImageWithIO(ASource, picture, io, boxWidth, boxHeight, true)) return Fail(&M, MsgSheetLoad);
        // Handed back to the caller, which copies the metadata file for the print only when this
        // is set.
        AHasExif = io->Params.EXIF_HasEXIFData;
        io->Detach();
        // Only a picture that covers the frame in both directions counts as shrinking and gets the
        // configured filter. 3000 x 900 into 2000 x 1000 grows in height, so it takes the fast
        // linear filter and, on failure, message A.
        const bool shrink = picture->Width() >= editWidth && picture->Height() >= editHeight;
        try {
            picture->Resample(editWidth, editHeight, shrink ? filter : TResampleFilter::rfFastLinear);
        } catch (const std::exception&) {
            return Fail(&M, shrink ? MsgResizeB : MsgResizeA);
        }
        image->Bitmap.TakeOver(*picture);
    }

    bool merged = false;
    // A saved overlay has precedence. The catalogue builds one on the view only when none could be
    // loaded; a loaded overlay that turns out empty or starts with a "Base" layer adds nothing,
    // and the catalogue is not asked either.
    std::unique_ptr<TImageEnView> overlay = M.LoadOverlay(AOverlay);
    M.DoRequestOptimizeMemory();
    if (overlay) {
        // Done before the count is tested, since an overlay of transparent layers alone may have
        // none left to merge.
        VMLayersRemoveTransparent(overlay.get());
        if (overlay->LayersCount() > 0 && !VMSameText(overlay->Layer(0)->Name, u"Base"_s)) {
            try {
                // The current layer count is passed as the position, which puts the overlay above
                // the background and the picture.
                if (!VMLayersMoveAll(overlay.get(), &view, view.LayersCount(), 0, 0)) return Fail(&M, MsgOverlayCopy);
            } catch (const std::exception&) {
                return Fail(&M, MsgOverlayCopyError);
            }
            merged = true;
        }
    } else if (M.Catalog) {
        // Emptied first so that the catalogue holds no items of earlier prints while the overlay
        // of this one is built.
        M.Catalog->Clear();
        if (TcaItem* item = M.Catalog->Items().Add(AFile)) {
            bool success = false;
            M.BuildOverlay(nullptr, &view, AItem->ImageDir(), AItem->OverlayDir(), AGoods, item, true, success);
        }
        M.DoRequestOptimizeMemory();
    }

    VMLogObject(&M, u"ExportGoodsOfPrint:CropLayers"_s);
    // The layers are cut to the canvas while they still have the full print size; the reductions
    // below start from that size.
    if (!VMCropLayers(&view, width, height, filter, TResampleFilter::rfFastLinear)) return false;

    // The goods' resolution picks its limit: from 24 up DPM24to, from 16 to 23 DPM16to, below 16
    // none. With DPM24to at 16, goods of 24 are reduced to 16, while a limit of 24 leaves toDPM at
    // 0 and the size unchanged.
    const qint32 dpm = AGoods->PrintSetting.DPM;
    qint32 toDPM = 0;
    if (dpm >= 24) {
        if (M.DPM24to < dpm) toDPM = M.DPM24to;
    } else if (dpm >= 16) {
        if (M.DPM16to < dpm) toDPM = M.DPM16to;
    }
    if (toDPM > 0) {
        int toWidth = AGoods->PrintWidthSpecifyDPM(toDPM), toHeight = AGoods->PrintHeightSpecifyDPM(toDPM);
        if (rotate) std::swap(toWidth, toHeight);
        if (!VMCanAllocateBitmap(toWidth, toHeight, 24)) return Fail(&M, MsgEditSizeTooLarge);
        // The background is one colour: made anew at the new size instead of being resampled.
        background->Bitmap.Clear();
        if (!VMLayersResample(&view, width, height, toWidth, toHeight, filter, TResampleFilter::rfFastLinear))
            return false;
        background->Width = toWidth;
        background->Height = toHeight;
        background->Bitmap.Allocate(toWidth, toHeight);
        background->Bitmap.Fill(view.BackgroundColor);
        // The view and the local sizes change together, because the size limit below starts from
        // width and height.
        width = view.Width = view.LoadedWidth = toWidth;
        height = view.Height = view.LoadedHeight = toHeight;
    }
    // VMLimitSize changes its arguments, so it works on copies; VMLayersLimitSize still needs the
    // size before the limit.
    int limitedWidth = width, limitedHeight = height;
    if (VMLimitSize(limitedWidth, limitedHeight)) {
        if (!VMLayersLimitSize(&view, width, height, filter, TResampleFilter::rfFastLinear)) return false;
        view.Width = view.LoadedWidth = limitedWidth;
        view.Height = view.LoadedHeight = limitedHeight;
    }

    if (!VMForceDirectories(APath.left(APath.lastIndexOf(u'/') + 1))) return false;
    // The PSD is written before the last step merges the layers into one picture. It shares the
    // print's base name, by which the caller finds it when it renames the print.
    if (M.ExpExportThePSD && merged && AGoods->IsReqOverlay()) {
        const QString psd = VMChangeFileExt(APath, u".psd"_s);
        VMLayersSaveToPSD(&view, psd);
        if (!VMFileExists(psd)) return false;
    }
    return VMLayersMargeAllAndSaveToFile(&view, APath, M.ExpJPEGQuality, true);
}

// An unedited print reduced to fit the print size at ADPM, the print turned to the picture's
// orientation, saved at quality 80.
bool ReducePrint(TcmShopDataManager& M, TcmGoods* AGoods, const QString& ASource, int ADPM, const QString& APath,
                 bool& AHasExif)
{
    std::unique_ptr<TIEBitmap> picture;
    std::unique_ptr<TImageEnIO> io;
    int width = AGoods->PrintWidthSpecifyDPM(ADPM), height = AGoods->PrintHeightSpecifyDPM(ADPM);
    // A JPEG is decoded no larger than needed for its fit into the print either way round.
    const int longSide = std::max(width, height);
    // The square box of the long side fits both orientations, since the picture's is not known
    // before it is loaded.
    if (!VMLoadImageWithIO(ASource, picture, io, longSide, longSide, true)) return false;
    AHasExif = io->Params.EXIF_HasEXIFData;
    // A 3000 x 2000 picture for a 1200 x 1800 print is fitted into 1800 x 1200 instead.
    if (!VMIsSameAspect(picture->Width(), picture->Height(), width, height, true)) std::swap(width, height);
    const TResampleFilter filter = M.Media() ? M.Media()->ResampleFilter : TResampleFilter::rfBicubic;
    // The && keeps a picture that could not be resampled from being saved.
    const bool ok = VMResampleImageToFit(picture.get(), width, height, filter, TResampleFilter::rfFastLinear) &&
                    VMSaveImageWithIO(io.get(), APath, 80, false, TieJPEGColorSpace::jcssRGB);
    // Saving goes through io, so it is detached only afterwards, and on failure as well.
    io->Detach();
    return ok;
}

// A file's date for the page texts: its "Date", the record's, its last write, or now.
TDateTime PageFileDate(const TVMFileEx* AFile, TDateTime ANow)
{
    // NoDate as the default shows that the property is missing, which lets the next source be
    // tried.
    TDateTime date = VMPropDate(AFile->Props(), u"Date"_s, NoDate);
    if (std::isnan(date)) date = AFile->Date();
    // When the file's date cannot be read, date is set back to NoDate, whatever the call left in
    // it, so that ANow is used.
    if (std::isnan(date) && !VMGetFileDate(AFile->Path(), date)) date = NoDate;
    return std::isnan(date) ? ANow : date;
}

}  // namespace

// Gives each page as indexes into AList, in list order. A page ends when it holds ImageNum files,
// at a change of group if DivideAtGroup is set, or at the end of the list. With ImageNum 4 and the
// groups 1,1,1,2,2 the pages are {0,1,2} and {3,4}. An ImageNum of 0 is never reached, so only the
// group or the end of the list closes a page.
std::vector<std::vector<int>> VMCutCustomPrintPages(const TVMFilesEx& AList, const TcmGoods& AGoods)
{
    const TcmGoodsCustomPrintSetting& s = AGoods.CustomPrintSetting;
    const auto groupOf = [&AList](int AIndex) { return VMPropInt(AList.Items(AIndex)->Props(), u"GroupCode"_s); };
    std::vector<std::vector<int>> pages;
    if (AList.Count() == 0) return pages;
    int position = 0;
    for (int pageNo = 1;; ++pageNo) {
        // 0 allows no page, a negative value any number. With a limit of 2 and 4 files a page, a
        // list of 10 gives 0-3 and 4-7; files 8 and 9 are left out.
        if (s.MaxPageNum == 0 || (s.MaxPageNum > 0 && s.MaxPageNum < pageNo)) break;
        std::vector<int> page;
        while (position < AList.Count()) {
            page.push_back(position++);
            if (int(page.size()) == s.ImageNum) break;
            // position already points at the next file, so this compares it with the one just
            // added. The count is tested first because there may be no next file.
            if (s.DivideAtGroup && s.ImageNum != 1 && position < AList.Count() &&
                groupOf(position) != groupOf(position - 1))
                break;
        }
        // An empty page means that the list is used up. This ends the loop when there is no page
        // limit: 8 files at 4 a page stop in the third round.
        if (page.empty()) break;
        pages.push_back(std::move(page));
    }
    return pages;
}

void VMSetCustomPrintPageTexts(TVMProperties& ATexts, const TVMFilesEx& AList, const std::vector<int>& APage,
                               int APageNo, int APageCount, const TcmGoods& AGoods, TDateTime ANow)
{
    ATexts.SetString(u"PageNo"_s, u"%1 / %2"_s.arg(APageNo).arg(APageCount));
    std::vector<int> dated = APage;
    // Goods limited to one page show the date range of the whole list, including files that found
    // no room on the page.
    if (AGoods.CustomPrintSetting.MaxPageNum == 1) {
        dated.clear();
        for (int i = 0; i < AList.Count(); ++i) dated.push_back(i);
    }
    TDateTime earliest = NoDate, latest = NoDate;
    for (const int i : dated) {
        const TVMFileEx* file = AList.Items(i);
        // Folders have no part in the range. If nothing else is on the page, both ends fall back
        // to ANow below.
        if (file->IsDir()) continue;
        const TDateTime date = PageFileDate(file, ANow);
        // The isnan test lets the first date in, since a comparison with NaN is false.
        if (std::isnan(earliest) || date < earliest) earliest = date;
        if (std::isnan(latest) || date > latest) latest = date;
    }
    if (std::isnan(earliest)) earliest = ANow;
    if (std::isnan(latest)) latest = ANow;
    ATexts.SetString(u"DateRange"_s, u"%1 ～ %2"_s.arg(VMFormatDateTime(u"yyyy.mm.dd"_s, earliest),
                                                       VMFormatDateTime(u"yyyy.mm.dd"_s, latest)));
}

// Empties the export folders, makes the prints (one per file in normal mode, one per page in
// custom mode), collects their jobs in a TPrintJob and writes the print order with Finish. Then it
// exports the bundled goods with the same files, calling itself for print goods. Cancelling or the
// first failure returns false and leaves what has been written so far in place.
bool TcmShopDataManager::ExportGoodsOfPrint(TcmShopData* AItem, TcmGoods* AGoods, TVMFilesEx* AFiles,
                                            const QString& ADPOFExportRoot, const QString& AImageExportRoot,
                                            bool ABundle, bool AOptional, const TVMProperties* AProperties,
                                            const QString& ACustomSuffixForExportInfo)
{
    if (!AItem || !AGoods || !AFiles || AGoods->IsDiscGoods() || AFiles->Count() == 0) return false;
    const QString dpofRoot = VMIncludePathDelimiter(ADPOFExportRoot);
    const QString imageRoot = VMIncludePathDelimiter(AImageExportRoot);
    // Deleted with all they hold: only folders of this order.
    for (const QString& folder : {dpofRoot, imageRoot, AItem->MetaExportDir()})
        if (!IsExportFolderOf(this, folder, AItem)) return false;
    // A second loop, so that all three folders have passed the check before the first one is
    // emptied.
    for (const QString& folder : {dpofRoot, imageRoot, AItem->MetaExportDir()}) {
        VMDeleteDirectory(folder, false);
        VMForceDirectories(folder);
    }
    DoRequestOptimizeMemory();

    const QString code = AGoods->GoodsCode();
    // With a tile template the prints are only sources: they get no job of their own, and the tile
    // export receives the job list instead.
    const bool tile = VMFileExists(AGoods->PrintTileSetting.PSDFile) && AGoods->PrintTileSetting.ImageNum >= 1;
    // Taken once, so that the header and the page texts of one export share the same moment.
    const TDateTime now = VMQDateTimeToDateTime(Now());

    if (AGoods->PrintSetting.Mode == TcmGoodsPrintMode::pmNormal) {
        TPrintJob job(dpofRoot, AItem, AGoods, AFiles->Count(), now);
        // Borrowed pointers to entries of AFiles. The path of each print travels in the entry's
        // "<code>.tilesource" property.
        QList<TVMFileEx*> tileSources;
        int tilePhotoIndex = 1;
        // Collected while the prints are made and worked off after the loop; each pair is entered
        // once, however many prints share a folder.
        QList<QPair<QString, QString>> metaFolders;  // (metadata folder, print folder)
        const QString goodsImageDir = VMCombinePath({AItem->ImageDir(), code});
        const int count = AFiles->Count();
        for (int i = 0; i < count; ++i) {
            TVMFileEx* file = AFiles->Items(i);
            TVMProperties& props = file->Props();
            DoExportGoodsProgress(AItem, AGoods, VMPercent(i, count), InfoMakePrint, AGoods->Name, Cancel);
            // Read directly after the progress call, which is handed Cancel, so that a stop takes
            // effect before work on this file begins.
            if (Cancel) return false;
            const QString metaSide = AItem->MetaDir() + VMChangeFileExt(file->Name(), ExpMetaExt);

            QString source;
            // A picture already exported for these goods is used before the original file, a TIFF
            // before a PNG before a JPEG.
            for (const QString& ext : {u".tif"_s, u".png"_s, u".jpg"_s}) {
                const QString exported = goodsImageDir + VMChangeFileExt(file->Name(), ext);
                if (VMFileExists(exported)) {
                    source = exported;
                    break;
                }
            }
            if (source.isEmpty()) {
                // Without such a picture only these four image types can be printed. Other files
                // are passed over without a job and do not fail the export.
                if (!Exts()->InquiryType(FileExt(file->Name()),
                                         {TVMExtType::extTypeJpeg, TVMExtType::extTypePng, TVMExtType::extTypeBmp,
                                          TVMExtType::extTypeTiff}))
                    continue;
                source = file->Path();
            }
            const QString sourceName = VMExtractFileName(source);
            const QString sourceExt = FileExt(source);

            QString printFolder, printName, writePath;
            if (ExpOriginalNameUseAsPossible) {
                const qint32 group = VMPropInt(props, u"GroupCode"_s);
                // Group 0 goes to "101VELTM", group 2 to "103VELTM".
                printFolder = imageRoot + QString::number(group + 101) + u"VELTM/"_s;
                const QString name = VMPropStr(props, u"Name"_s, file->Name());
                // The display name becomes a file name only as a plain name inside the folder
                // that a minilab's share takes as it is.
                const bool plain = !name.isEmpty() && VMIsOrderFileName(name, Section) && IsShareSafeName(name);
                printName = VMChangeFileExt(name, sourceExt);
                // The name is kept up to 12 characters with its extension: "IMG_0001.jpg" stays,
                // "IMG_00012.jpg" is replaced by a number.
                if (!plain || VMHasMultiByteChar(printName) || printName.size() > 12 ||
                    VMFileExists(printFolder + printName)) {
                    int n = 0;
                    // Takes the first free number from "00000000" on. This relies on the previous
                    // print having been moved to its final name before the next file is named.
                    do printName = u"%1"_s.arg(n++, 8, 10, QLatin1Char('0')) + sourceExt;
                    while (VMFileExists(printFolder + printName));
                }
            } else {
                printFolder = imageRoot + u"101VELTM/"_s;
                printName = sourceName;
            }
            VMForceDirectories(printFolder);
            // Written under the source's own name first, moved to the print name at the end.
            writePath = ExpOriginalNameUseAsPossible ? VMGetNumberedFileName(printFolder, sourceName, 1, u"%s_%d"_s)
                                                     : printFolder + sourceName;

            QString overlayFile;
            // An overlay named in the properties is used only as a plain order file name that
            // exists in the overlay folder. Otherwise the name is derived: code A1 and source
            // IMG.jpg give "A1.IMG.ievs".
            const QString overlayName = VMPropStr(props, code + u".Overlay"_s);
            if (!overlayName.isEmpty() && VMIsOrderFileName(overlayName, Section) &&
                VMFileExists(AItem->OverlayDir() + overlayName))
                overlayFile = AItem->OverlayDir() + overlayName;
            else
                overlayFile = AItem->OverlayDir() + code + u'.' + VMChangeFileExt(sourceName, u".ievs"_s);

            // Mirrors the last part of the print folder, so that prints of different groups keep
            // their metadata apart.
            const QString metaFolder = AItem->MetaExportDir() + VMExtractLastName(printFolder) + u'/';
            VMForceDirectories(metaFolder);
            if (!metaFolders.contains(qMakePair(metaFolder, printFolder))) metaFolders << qMakePair(metaFolder, printFolder);
            // Named after the final print name and not after writePath, because the metadata is
            // applied after the prints have been renamed.
            const QString metaTarget = metaFolder + VMChangeFileExt(printName, ExpMetaExt);

            bool hasExif = false;
            // Three ways to a print: an edited one is rendered, an unedited one is reduced when
            // DPM16to is below 16, and otherwise the source is copied. The first two write a new
            // picture, so its metadata file is set out for ApplyMeta; a copied file keeps what it
            // carries.
            if (VMPropBool(props, code + u".Edited"_s)) {
                bool rendered = false;
                try {
                    rendered = RenderEditedPrint(*this, AItem, AGoods, file, source, overlayFile, writePath, hasExif);
                } catch (const std::exception& e) {
                    // An exception is only logged here; rendered stays false and ends the export
                    // below.
                    VMLogObject(this, Section + u": "_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
                }
                if (!rendered) return false;
                if (AGoods->IsPrintGoods() && hasExif) VMCopyFile(metaSide, metaTarget, true, true, false);
            } else if (DPM16to < 16) {
                if (!ReducePrint(*this, AGoods, source, DPM16to, writePath, hasExif)) return false;
                if (AGoods->IsPrintGoods() && hasExif) VMCopyFile(metaSide, metaTarget, true, true, false);
            } else if (!VMCopyFile(source, writePath, true, true, false)) {
                VMLogObject(this, Section + u": "_s + VMGetLastCopyError(), TVMLogType::ltExclamation);
                return false;
            }

            QString printPath = writePath;
            const QString named = printFolder + printName;
            // Nothing moves when the names already agree or when the print name is taken.
            // printPath then stays at writePath, so the job points at the file that exists.
            if (writePath != named && !VMFileExists(named)) {
                try {
                    if (!VMMoveFile(writePath, named)) return false;
                    // The layered PSD of an edited print follows it to the new name, or the two
                    // would no longer belong together by name.
                    const QString psd = VMChangeFileExt(writePath, u".psd"_s);
                    if (VMFileExists(psd) && !VMMoveFile(psd, VMChangeFileExt(named, u".psd"_s))) return false;
                } catch (const std::exception& e) {
                    VMLogObject(this, Section + u": "_s + QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
                    return false;
                }
                printPath = named;
            }

            if (tile) {
                props.SetString(code + u".tilesource"_s, printPath);
                tileSources << file;
            } else {
                // The job carries a date only when date printing is chosen for this file and the
                // goods are not of the extended kind; otherwise it gets NoDate.
                const bool dated = VMPropBool(props, code + u".DatePrint"_s) && !AGoods->PrintSetting.IsExtend;
                job.Add(printPath, VMPropInt(props, code + u".Num"_s, 1),
                        VMSameText(FileExt(printPath), u".tif"_s) ? u"TIFF"_s : u"JFIF"_s,
                        dated ? VMPropDate(props, u"Date"_s, file->Date()) : NoDate,
                        VMPropStr(props, u"Name"_s, file->Name()), AItem->OrderCode, ExpForceWriteDPOFDate);
            }
        }
        if (Media()) {
            // Runs after the loop, when the prints have their final names. Step 1 handles each
            // folder by itself, step 2 then the whole image root once.
            for (const auto& [metaFolder, printFolder] : metaFolders)
                Media()->ApplyMeta(metaFolder, printFolder, ExpMetaExt, true, ExpApplyMetaCommandLineXStep1);
            if (!metaFolders.isEmpty()) Media()->ApplyImageSizeToMeta(imageRoot, ExpApplyMetaCommandLineXStep2);
        }
        // Has to come before Finish, since it is given the jobs and files.ini that Finish writes
        // out.
        if (tile && !ExportTile(AItem, AGoods, job.MiscDir, tileSources, AImageExportRoot, job.Jobs, &job.FileIni,
                                tilePhotoIndex))
            return false;
        job.Finish(*this);
    } else if (AGoods->PrintSetting.Mode == TcmGoodsPrintMode::pmCustom) {
        const bool asIs = ABundle || AOptional;
        // The goods' own list is the fallback. With neither, list stays null and the export ends
        // with false.
        TcmGoodsList* goodsList = GoodsList() ? GoodsList() : AGoods->List();
        // The list belongs to this branch. The pointers in tileSources lead into it, so they must
        // not be used once it is gone.
        const std::unique_ptr<TVMFilesEx> list =
            goodsList ? goodsList->GetListForCustomPrint(AFiles, AGoods, asIs, !asIs) : nullptr;
        if (!list || list->Count() == 0) return false;
        // Starts with the caller's texts; page number and date range are set anew for each page.
        TVMProperties texts;
        if (AProperties) texts.Assign(*AProperties);

        const std::vector<std::vector<int>> pages = VMCutCustomPrintPages(*list, *AGoods);
        const int pageCount = std::max(1, int(pages.size()));
        TPrintJob job(dpofRoot, AItem, AGoods, list->Count(), now);
        QList<TVMFileEx*> tileSources;
        int tilePhotoIndex = 1, tilePageIndex = 1, pageNo = 1;
        for (const std::vector<int>& page : pages) {
            // Progress is counted in files, not pages: a page that ends at index 7 of 10 files
            // reports 8 of 10.
            DoExportGoodsProgress(AItem, AGoods, VMPercent(page.back() + 1, list->Count()), InfoMakePrint, AGoods->Name,
                                  Cancel);
            if (Cancel) return false;
            // The first page is "00000000.jpg", as Sequence starts at 1.
            const QString pagePath = imageRoot + u"%1.jpg"_s.arg(job.Sequence - 1, 8, 10, QLatin1Char('0'));
            VMSetCustomPrintPageTexts(texts, *list, page, pageNo, pageCount, *AGoods, now);

            TVMFilesEx pageFiles;
            for (const int i : page) pageFiles.Add(*list->Items(i));
            if (!ExportGoodsOfCustomPrint(AItem, pagePath, &pageFiles, AGoods, &texts)) return false;
            DoRequestOptimizeMemory();

            // In tile mode the first file stands for its page and carries the path of the finished
            // page.
            TVMFileEx* first = list->Items(page.front());
            if (tile) {
                first->Props().SetString(code + u".tilesource"_s, pagePath);
                tileSources << first;
            } else {
                const TVMFileEx* last = list->Items(page.back());
                // With one picture to a page, quantity and name come from that file. A page of
                // several pictures is ordered once and without a name.
                const bool single = AGoods->CustomPrintSetting.ImageNum < 2;
                job.Add(pagePath, single ? VMPropInt(last->Props(), code + u".Num"_s, 1) : 1, u"JFIF"_s, NoDate,
                        single ? VMPropStr(last->Props(), u"Name"_s) : QString(), AItem->OrderCode,
                        ExpForceWriteDPOFDate);
            }
            // Add, which otherwise advances the number, is not called for tiles. Without this step
            // the next page would be written to the same file name.
            if (tile) ++job.Sequence;
            ++pageNo;
        }
        if (tile && !ExportTileCP(AItem, AGoods, job.MiscDir, tileSources, AImageExportRoot, job.Jobs, &job.FileIni,
                                  tilePhotoIndex, tilePageIndex))
            return false;
        job.Finish(*this);
    }

    if (AGoods->BundleSetting.CutOutExportImages) ClearFrameFiles(AFiles);
    for (TcmGoods* bundle : AGoods->BundleGoodsList) {
        if (!bundle) continue;
        const QString bundleCode = bundle->GoodsCode();
        for (const auto& file : AFiles->List()) {
            // A file whose extension the bundled goods do not take keeps its properties for that
            // goods code unchanged.
            if (AGoods->BundleSetting.UseExtensionSettingOfBundle && !bundle->Exts.IsEnabled(FileExt(file->Name())))
                continue;
            // Overwrites what the file held for the bundled goods: each file that gets here is
            // selected once, whatever quantity was set under that code.
            file->Props().SetBoolean(bundleCode + u".Selected"_s, true);
            file->Props().SetInteger(bundleCode + u".Num"_s, 1);
        }
        const QString bundleRoot = VMCombinePath(
            {AItem->ExportDir(), bundle->GetUniqueName(u"o [Print "_s + code + u"] "_s, QString(), TrimDPOFParentFolderName)});
        // The disc export deletes its folder too.
        if (bundle->IsDiscGoods() && !IsExportFolderOf(this, bundleRoot, AItem)) return false;
        // The nested print export empties MetaExportDir again, so it may run only after the
        // metadata of these goods has been applied. Its prints go to a folder of their own, such
        // as "P1_B2" for B2 bundled with P1, because it also empties its image root. A bundle of
        // the bundled goods is exported the same way.
        const bool ok =
            bundle->IsDiscGoods()
                ? ExportGoodsOfDisc(AItem, bundle, AGoods, AFiles, bundleRoot)
                : ExportGoodsOfPrint(AItem, bundle, AFiles, bundleRoot,
                                     VMCombinePath({AItem->ImageExportDir(), code + u'_' + bundleCode}), true, false,
                                     nullptr, QString());
        if (!ok) return false;
        DoRequestOptimizeMemory();
    }

    // Recorded only when the goods and their whole bundle have succeeded. Bundled print goods have
    // made their own entry by then, with ABundle true.
    AItem->ExportedInfos().Add(AGoods, nullptr, dpofRoot, ABundle, QString(), ACustomSuffixForExportInfo);
    return true;
}
