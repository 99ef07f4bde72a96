#pragma once
// An item's layout on a print goods: the "<GoodsCode>.Edit_*" keys of the item's property
// bag, read, written and compared; the print and design rectangles of a goods; the first
// layout of an item nobody has edited; the fits; the printed date.

#include "VMDefine.h"
#include "VMTypes.h"

#include <QList>
#include <QString>

class TVMCatalog;
class TcaItem;
class TcmGoods;
class TcmGoodsList;

// Counts of texts and pictures read from a bag stop here (a count from an order file may be
// anything); a larger count is logged.
inline constexpr qint32 VMEditValuesMaxEntries = 1000;

// --- Stored layouts
// "<code>.Edited"; false for a missing goods or item, a goods that is no print goods or an
// item that cannot be printed.
bool IsItemEditedForGoods(const TcmGoods* AGoods, TcaItem* AItem);
// The stored layout, or GetInitialEditValues when the item is not edited for the goods; an
// empty record for a missing goods or item, a goods that is no print goods or an item that
// cannot be printed. A custom image whose item is no longer in the item's catalog reads as an
// empty slot. A key of another property type raises the bag's "class type is not match.".
TvmImageEditValues LoadEditValues(const TcmGoods* AGoods, TcaItem* AItem, bool ALoadThumbnail);
// Writes every key of the layout; earlier text and picture entries of the goods go first.
void SaveEditValues(const TcmGoods* AGoods, TcaItem* AItem, const TvmImageEditValues& AValues);
// "<code>.EditDate" := the current local date-time; nothing without a goods or item.
void SetEditDate(const TcmGoods* AGoods, TcaItem* AItem);
// The two layouts render the same (Edited, RotateCanvas, text kinds and picture files aside;
// text values and fonts without case). False without a goods.
bool SameEditValues(const TcmGoods* AGoods, const TvmImageEditValues& A, const TvmImageEditValues& B);
// "CS_" + MD5 of the text's value and style + ".png": the cache file of a rendered text.
QString CustomStringCacheFileName(const TieDrawTextInfo& AInfo);
// The catalog item of a custom image; nullptr for an empty slot or an item no longer there.
TcaItem* VMCustomImageItem(const TVMCatalog* ACatalog, const TvmImageCustomImage& AImage);
// After an order's items were registered: for every item and every enabled goods it is
// selected for, each custom image is relinked to the item of AItems whose file path equals its
// ItemFile (without case); when one cannot be found the layout loses all its custom images.
void VMFixCustomImagesAssociation(const TcmGoodsList* AGoodsList, const QList<TcaItem*>& AItems);

// --- Geometry
// The print rectangle and the rectangle of the customer's picture (the same unless the goods is
// edited with a design). Nothing written without a goods.
void GetGoodsPrintRects(const TcmGoods* AGoods, bool ARotateCanvas, TRect& APrintRect, TRect& ADesignRect);
// The design slot's offset of a goods edited with a design; false (X and Y untouched) otherwise.
bool GetDesignOffset(const TcmGoods* AGoods, qint32& AX, qint32& AY);
// The first layout of an item on a goods (empty record when the item cannot go on it).
TvmImageEditValues GetInitialEditValues(const TcmGoods* AGoods, TcaItem* AItem, bool ALoadThumbnail);
// The picture fitted inside / made to fill the design area (inside the frame where the goods
// allows frames), centred.
void ApplyInnerFit(const TcmGoods* AGoods, TvmImageEditValues& AValues);
void ApplyOuterFit(const TcmGoods* AGoods, TvmImageEditValues& AValues);
// Replaces the printed date by one for ADate, set in the bottom-right corner of the design area
// after the goods list's date template.
void AddDatePrintText(const TcmGoods* AGoods, TvmImageEditValues& AValues, TDateTime ADate);
void RemoveDatePrintTexts(TvmImageEditValues& AValues);
