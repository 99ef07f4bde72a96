#pragma once
// Job records of the media object's production exports: the batch export of one source
// file to several goods images and the export of still frames from a movie.

#include "VMIEBitmap.h"

#include <QList>
#include <QRgb>
#include <QString>

#include <functional>
#include <limits>

class TVMMedia;

// One target of TVMMedia::BatchSaveToFile.
struct TieBatchSaveInfo
{
    QString Name;          // key of the record, found without case by VMFindBatchSaveInfo
    QString OriginalPath;  // the file a copy record saves again
    QString SavePath;      // the output; its extension chooses the format
    bool Copy = false;
    int AimWidth = std::numeric_limits<int>::max();   // the box the output is fitted into
    int AimHeight = std::numeric_limits<int>::max();  // (the largest value keeps the size)
    bool AdjustFileSize = false;  // a JPEG of at most 102400 bytes
    bool Success = false;         // out
    bool OverWrite = true;        // false keeps an existing non-empty output
    bool FullLoadRaw = false;
    bool FixedCanvas = false;
    QRgb CanvasColor = 0xFFFFFFFF;
    int CanvasWidth = 0;
    int CanvasHeight = 0;
    int Quality = 0;  // JPEG quality; below 1 means 80
    int Rotate = 0;   // degrees, canvas mode only
    TResampleFilter ResampleFilter = TResampleFilter::rfBicubic;
    bool Edited = false;
    int Edit_X = 0;
    int Edit_Y = 0;
    int Edit_Width = 0;
    int Edit_Height = 0;
    int Edit_Rotate = 0;
    int Edit_Brightness = 0;
    bool Edit_GrayScale = false;
    bool Edit_Sepia = false;
    bool Edit_ResizeToOriginal = false;
    int Effect_Sharpen = 0;
    double Effect_UnSharpen_Radius = 0;
    double Effect_UnSharpen_Amount = 0;
    double Effect_UnSharpen_Threshold = 0;
    bool Effect_AutoWhite = false;
    bool Effect_AutoSharpen = false;
    bool Effect_AutoUnSharpen = false;
    bool Effect_AutoImageEnhance1 = false;
    bool ExportToTIFF = false;
    bool ResampleImageForQSS = false;
    QString ErrorMessage;  // out
};
using TieBatchSaveInfos = QList<TieBatchSaveInfo>;

// Appends a copy; the index of the copy.
int VMAddBatchSaveInfo(TieBatchSaveInfos& AInfos, const TieBatchSaveInfo& AInfo);
// By AimWidth, largest first. Always true.
bool VMSortBatchSaveInfos(TieBatchSaveInfos& AInfos);
// The first record whose Name equals AName without regard to case; -1 when none.
int VMFindBatchSaveInfo(const TieBatchSaveInfos& AInfos, const QString& AName);

struct TieExportImagesFromMovieSubInfo
{
    int TotalMovieNum = 0;
    int MovieNum = 0;  // counting from 1
};

// One movie's still-frame export.
struct TieExportImagesFromMovieInfo
{
    QString FilePath;    // the movie
    QString ExportPath;  // folder of the frames "%.8d.jpg"
    QString Prefix;      // put before every frame name at the end; empty: none
    int StepMSec = 0;    // 0 means 1000
    bool AutoCalcStep = false;
    int MaxNum = 0;  // 0 or less: no number
    bool RoughExport = false;
    TieExportImagesFromMovieSubInfo SubInfo;
};
using TieExportImagesFromMovieInfos = QList<TieExportImagesFromMovieInfo>;

int VMAddExportImagesFromMovieInfo(TieExportImagesFromMovieInfos& AInfos, const TieExportImagesFromMovieInfo& AInfo);

// Progress of a frame export: ANow frames of AMax; ACancel stops it.
using TieExportImagesFromMovieProgressEvent =
    std::function<void(TVMMedia* ASender, int ANow, int AMax, bool ANoLength, const TieExportImagesFromMovieInfo& AInfo,
                       bool& ACancel)>;
