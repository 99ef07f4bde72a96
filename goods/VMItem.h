#pragma once
// What the system may do with a catalog item on a goods: take it, count it as ordered, print
// it, treat it as broken, and whether it is too long or too large for the goods.

class TcaItem;
class TcmGoods;
class TcmGoodsList;

// The goods' extension table enables the item's extension, the item is no assist file, the
// goods takes plain items or video frames as the item is, and a disc-copy goods takes only a
// disc image of its own disc type. With ACheckBroken a broken item is never usable.
bool IsUsableItemForGoods(const TcmGoods* AGoods, TcaItem* AItem, bool ACheckBroken);
// Some goods of the list has "<code>.Selected" true on the item; a broken item never.
// Raises EVMException for a missing list or item; errors of the walk are logged and give false.
bool VMIsSelectedItem(const TcmGoodsList* AGoodsList, TcaItem* AItem);
// Not broken, and a general image, RAW, HEIC or movie. Raises EVMException for a missing item.
bool VMIsPrintableItem(TcaItem* AItem);
// Broken, or a movie too short for a disc goods that makes its video from movies.
// Raises EVMException for a missing goods or item.
bool VMIsBrokenItem(const TcmGoods* AGoods, TcaItem* AItem);
// A disc goods that makes a video and saves files, and a movie longer than
// MaxAppendedMovieDuration.
bool IsMovieTooLongForGoods(const TcmGoods* AGoods, const TcaItem* AItem);
// The file is larger than the goods' MaxFileSize.
bool IsFileTooLargeForGoods(const TcmGoods* AGoods, const TcaItem* AItem);
