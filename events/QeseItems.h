#pragma once
// What the item requests share: the item filter of the grid, the display order of the
// current items, the frame items' file names and group codes, the copy path of a new item
// and the EXIF block written into a frame JPEG.

#include "VMTypes.h"

#include <nlohmann/json_fwd.hpp>

#include <QList>
#include <QString>

class TcaItem;
class TcmGoods;
class TqeRecognize;
class TqecrKernel;
class TVMMedia;
class TIEBitmap;

// The item filter; its names travel on the wire.
enum class TqeLFilter { lfAll, lfPhoto, lfRaw, lfVideo, lfAudio, lfPDFImage, lfSelect };

namespace QeItems {

// The filter whose name equals AName without case; any other text gives lfAll.
TqeLFilter FilterFromName(const QString& AName);
QString FilterName(TqeLFilter AFilter);
// "filter" of a request context: a JSON string names the filter, anything else is lfAll.
TqeLFilter FilterFromContext(const nlohmann::ordered_json* AContext);
// Removes, from the end, every item the filter rejects for AGoods.
void FilterItems(const TcmGoods* AGoods, QList<TcaItem*>& AList, TqeLFilter AFilter);

// Sort by group code, then caption without case (or the date, then caption), every key
// reversed when the station's SortDir is not 0; then "<code>.SortIndex" from 0.
// Raise EVMException "リストが不正" for no list and "ソートに失敗" around a failure.
void SortCurrentItems(TqecrKernel* ACore, QList<TcaItem*>* AList);
void SortCurrentItemsUseDate(TqecrKernel* ACore, QList<TcaItem*>* AList);
// The one the station settings ask for.
void SortCurrentItemsAsSet(TqecrKernel* ACore, QList<TcaItem*>* AList);

// "<name>[フレーム_SSSSS_CC]<ext>" in AFolder, numbered "_1", "_2" ... while taken.
QString MakeFrameFileName(const QString& AFolder, const QString& AFileName, int APosition);

// The recognition layer of the kernel; EVMException when it has none.
TqeRecognize& RecognizeOf(TqecrKernel& ACore);
// The media object of the kernel (its image layer's, else the catalog's); may be null.
TVMMedia* MediaOf(TqecrKernel& ACore);
// Index of the movie's frame group key in FileGroupStrs, appended when absent.
int FrameGroupCode(TqecrKernel& ACore, const QString& AMoviePath);
// CopyPath := the order's file folder + CurrentFileNo "%.8d" + extension; then IncludeFileNo.
void AssignCopyPath(TqecrKernel& ACore, TcaItem* AItem);

// A copy of ABitmap fitted into the catalog's thumbnail box (never enlarged) with the
// media object's resample filter, given to AItem as its thumbnail.
void GiveThumbnail(TqecrKernel& ACore, TcaItem* AItem, const TIEBitmap& ABitmap);

}  // namespace QeItems
