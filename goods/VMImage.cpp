// The "<GoodsCode>.Edit_*" keys of an item's property bag: one layout per goods.
#include "VMImage.h"

#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VERarFileName.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMItem.h"
#include "VMLog.h"
#include "VMProperties.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr TColor White = 0x00FFFFFF;
const QString DefaultFontName = u"ＭＳ ゴシック"_s;
constexpr qint32 DefaultFontSize = -48;

// The integer part of a size, within the range of the integer keys.
qint32 truncSize(double AValue)
{
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases
    // are settled before the cast. Ordinary values lose their fraction towards zero: 120.9 gives
    // 120 and -3.7 gives -3.
    if (std::isnan(AValue)) return 0;
    const double t = std::trunc(AValue);
    if (t >= double(std::numeric_limits<qint32>::max())) return std::numeric_limits<qint32>::max();
    if (t <= double(std::numeric_limits<qint32>::min())) return std::numeric_limits<qint32>::min();
    return qint32(t);
}

// A count key: negative reads as 0, a count above the limit is capped and logged.
qint32 readCount(const TVMProperties& AProps, const QString& AKey)
{
    // The result sizes a reserve and drives a loop in LoadEditValues, so a damaged count must not
    // reach them as it is.
    const qint32 count = AProps.GetInteger(AKey, 0);
    if (count <= 0) return 0;
    if (count > VMEditValuesMaxEntries) {
        VMLog(u"LoadEditValues"_s,
              AKey + u" -> "_s + QString::number(count) + u" capped at "_s + QString::number(VMEditValuesMaxEntries),
              TVMLogType::ltExclamation);
        return VMEditValuesMaxEntries;
    }
    return count;
}

// These texts are part of the key hashed by CustomStringCacheFileName; other texts would change
// the cache names.
QString boolText(bool AValue)
{
    return AValue ? u"-1"_s : u"0"_s;
}

// The null checks come first because the later calls use both pointers.
bool isEditableFor(const TcmGoods* AGoods, TcaItem* AItem)
{
    return AGoods && AItem && AGoods->IsPrintGoods() && VMIsPrintableItem(AItem);
}

// AHead is the numbered prefix of one entry, such as "G1.Edit_CS_0". A missing key yields its
// default, so an incomplete entry still gives a usable text.
TieDrawTextInfo readCustomString(const TVMProperties& AProps, const QString& AHead)
{
    TieDrawTextInfo info;
    info.TextType = StrToDrawTextType(AProps.GetString(AHead + u".TextType"_s, QString()));
    info.Value = AProps.GetString(AHead + u".Value"_s, QString());
    info.X = AProps.GetInteger(AHead + u".X"_s, 0);
    info.Y = AProps.GetInteger(AHead + u".Y"_s, 0);
    info.Rotate = AProps.GetInteger(AHead + u".Rotate"_s, 0);
    info.Font = AProps.GetString(AHead + u".FontName"_s, DefaultFontName);
    info.Size = AProps.GetInteger(AHead + u".FontSize"_s, DefaultFontSize);
    info.Color = AProps.GetColor(AHead + u".FontColor"_s, 0);
    info.Vertical = AProps.GetBoolean(AHead + u".Vertical"_s, false);
    info.Bold = AProps.GetBoolean(AHead + u".Bold"_s, false);
    info.Italic = AProps.GetBoolean(AHead + u".Italic"_s, false);
    // Default outline width, used when FrameSize is not stored: a size of 48 gives 3, and 16 gives
    // 1. Negative sizes, including the default one, also give 1.
    const qint32 outline = info.Size / 16 > 1 ? info.Size / 16 : 1;
    // A negative width is raised to 0 before the cast, as -1 would otherwise turn into 4294967295.
    // A stored 0 is kept and does not fall back to the outline default.
    info.FrameSize = quint32(qMax(0, AProps.GetInteger(AHead + u".FrameSize"_s, outline)));
    info.FrameColor = AProps.GetColor(AHead + u".FrameColor"_s, White);
    // The values from here on have no key in the bag and are set the same for each loaded text.
    info.AntiAlias = true;
    info.DrawFormat = 0;
    info.Area = TRect{0, 0, 0, 0};
    info.Format.clear();
    return info;
}

// Without a catalog the stored id cannot be checked and is kept. The file name survives even when
// the id is cleared, which lets VMFixCustomImagesAssociation find the item again by file.
TvmImageCustomImage readCustomImage(const TVMProperties& AProps, const QString& AHead, const TVMCatalog* ACatalog)
{
    TvmImageCustomImage image;
    image.ItemID = AProps.GetString(AHead + u".Item"_s, QString());
    // A deleted item leaves an empty slot.
    if (!image.ItemID.isEmpty() && ACatalog && !ACatalog->FindItemWithID(image.ItemID)) image.ItemID.clear();
    image.ItemFile = AProps.GetString(AHead + u".ItemFile"_s, QString());
    image.X = AProps.GetInteger(AHead + u".X"_s, 0);
    image.Y = AProps.GetInteger(AHead + u".Y"_s, 0);
    // The integer sizes serve as defaults for the fractional ones. With Width 120 and no
    // Width_Extended the result is 120.0; a stored Width_Extended of 120.75 takes precedence.
    const qint32 width = AProps.GetInteger(AHead + u".Width"_s, 0);
    const qint32 height = AProps.GetInteger(AHead + u".Height"_s, 0);
    image.Width = AProps.GetExtended(AHead + u".Width_Extended"_s, width);
    image.Height = AProps.GetExtended(AHead + u".Height_Extended"_s, height);
    image.Rotate = AProps.GetInteger(AHead + u".Rotate"_s, 0);
    image.Brightness = AProps.GetInteger(AHead + u".Brightness"_s, 0);
    image.GrayScale = AProps.GetBoolean(AHead + u".GrayScale"_s, false);
    image.Sepia = AProps.GetBoolean(AHead + u".Sepia"_s, false);
    // NaN stands for a missing date, because 0 would be a valid date value. NaN never equals
    // itself, so it must be tested with isnan and not with ==.
    image.Date = AProps.GetDateTime(AHead + u".Date"_s, std::numeric_limits<double>::quiet_NaN());
    image.DateFromMeta = AProps.GetBoolean(AHead + u".DateFromMeta"_s, false);
    return image;
}

}  // namespace

bool IsItemEditedForGoods(const TcmGoods* AGoods, TcaItem* AItem)
{
    if (!isEditableFor(AGoods, AItem)) return false;
    return AItem->Props().GetBoolean(AGoods->GoodsCode() + u".Edited"_s, false);
}

// Has three outcomes: default-constructed values if the goods or item cannot be edited, the
// initial layout if nothing was saved as edited, and otherwise the layout from the bag.
// ALoadThumbnail matters only for the initial layout.
TvmImageEditValues LoadEditValues(const TcmGoods* AGoods, TcaItem* AItem, bool ALoadThumbnail)
{
    if (!isEditableFor(AGoods, AItem)) return {};
    const TVMProperties& props = AItem->Props();
    const QString code = AGoods->GoodsCode();
    if (!props.GetBoolean(code + u".Edited"_s, false)) return GetInitialEditValues(AGoods, AItem, ALoadThumbnail);

    TvmImageEditValues values;
    values.Edited = true;
    // The fit modes are not stored: a saved layout has its explicit position and size, so both are
    // off.
    values.InnerFit = false;
    values.OuterFit = false;
    values.X = props.GetInteger(code + u".Edit_X"_s, 0);
    values.Y = props.GetInteger(code + u".Edit_Y"_s, 0);
    // As with the custom images, the integer size is only the default for the fractional key read
    // below.
    const qint32 width = props.GetInteger(code + u".Edit_Width"_s, 0);
    const qint32 height = props.GetInteger(code + u".Edit_Height"_s, 0);
    values.RotateCanvas = props.GetBoolean(code + u".RotateCanvas"_s, false);
    values.Width = props.GetExtended(code + u".Edit_Width_Extended"_s, width);
    values.Height = props.GetExtended(code + u".Edit_Height_Extended"_s, height);
    values.Rotate = props.GetInteger(code + u".Edit_Rotate"_s, 0);
    values.Brightness = props.GetInteger(code + u".Edit_Brightness"_s, 0);
    values.GrayScale = props.GetBoolean(code + u".Edit_GrayScale"_s, false);
    values.Sepia = props.GetBoolean(code + u".Edit_Sepia"_s, false);
    values.Color = props.GetColor(code + u".Edit_BGColor"_s, White);
    values.Frame.Color = props.GetColor(code + u".Edit_FrameColor"_s, White);
    values.Frame.Top = props.GetInteger(code + u".Edit_FrameU"_s, 0);
    values.Frame.Bottom = props.GetInteger(code + u".Edit_FrameB"_s, 0);
    values.Frame.Left = props.GetInteger(code + u".Edit_FrameL"_s, 0);
    values.Frame.Right = props.GetInteger(code + u".Edit_FrameR"_s, 0);
    values.Frame.Alpha = props.GetByte(code + u".Edit_FrameAlpha"_s, 255);

    // Entries are read by number from 0 up to the stored count, so the count decides how many
    // exist, not the keys present. A number without keys gives an entry made of defaults.
    const qint32 strings = readCount(props, code + u".Edit_CustomStringNum"_s);
    values.CustomStrings.reserve(size_t(strings));
    for (qint32 n = 0; n < strings; ++n)
        values.CustomStrings.push_back(readCustomString(props, code + u".Edit_CS_"_s + QString::number(n)));

    const qint32 images = readCount(props, code + u".Edit_CustomImageNum"_s);
    values.CustomImages.reserve(size_t(images));
    // The item's own catalog is used to check the ids, so a linked image has to belong to the same
    // catalog as the item.
    for (qint32 n = 0; n < images; ++n)
        values.CustomImages.push_back(
            readCustomImage(props, code + u".Edit_CI_"_s + QString::number(n), AItem->Owner()));
    return values;
}

// SaveEditValues does not write this key, so a caller that wants the edit time recorded has to
// call this as well.
void SetEditDate(const TcmGoods* AGoods, TcaItem* AItem)
{
    if (!AGoods || !AItem) return;
    AItem->Props().SetDateTime(AGoods->GoodsCode() + u".EditDate"_s,
                               VMQDateTimeToDateTime(QDateTime::currentDateTime()));
}

// Writes the whole layout under the goods code, in the keys that LoadEditValues reads. Layouts for
// other goods on the same item have another prefix and are not touched.
void SaveEditValues(const TcmGoods* AGoods, TcaItem* AItem, const TvmImageEditValues& AValues)
{
    if (!AGoods || !AItem || !VMIsPrintableItem(AItem)) return;
    TVMProperties& props = AItem->Props();
    const QString code = AGoods->GoodsCode();
    // This flag decides whether the rest is read back: saved as false, the next LoadEditValues
    // returns the initial layout despite the keys below.
    props.SetBoolean(code + u".Edited"_s, AValues.Edited);
    props.SetInteger(code + u".Edit_X"_s, AValues.X);
    props.SetInteger(code + u".Edit_Y"_s, AValues.Y);
    // The size is written twice, truncated here and in full under the _Extended keys. Loading
    // prefers the full value, so 120.75 comes back unchanged although this key holds 120.
    props.SetInteger(code + u".Edit_Width"_s, truncSize(AValues.Width));
    props.SetInteger(code + u".Edit_Height"_s, truncSize(AValues.Height));
    props.SetBoolean(code + u".RotateCanvas"_s, AValues.RotateCanvas);
    props.SetExtended(code + u".Edit_Width_Extended"_s, AValues.Width);
    props.SetExtended(code + u".Edit_Height_Extended"_s, AValues.Height);
    props.SetInteger(code + u".Edit_Rotate"_s, AValues.Rotate);
    props.SetInteger(code + u".Edit_Brightness"_s, AValues.Brightness);
    props.SetBoolean(code + u".Edit_GrayScale"_s, AValues.GrayScale);
    props.SetBoolean(code + u".Edit_Sepia"_s, AValues.Sepia);
    props.SetColor(code + u".Edit_BGColor"_s, AValues.Color);
    props.SetColor(code + u".Edit_FrameColor"_s, AValues.Frame.Color);
    props.SetInteger(code + u".Edit_FrameU"_s, AValues.Frame.Top);
    props.SetInteger(code + u".Edit_FrameB"_s, AValues.Frame.Bottom);
    props.SetInteger(code + u".Edit_FrameL"_s, AValues.Frame.Left);
    props.SetInteger(code + u".Edit_FrameR"_s, AValues.Frame.Right);
    props.SetByte(code + u".Edit_FrameAlpha"_s, AValues.Frame.Alpha);

    props.SetInteger(code + u".Edit_CustomStringNum"_s, qint32(AValues.CustomStrings.size()));
    // Old entries must go before the new ones are written. If three texts shrink to one, the keys
    // of entries 1 and 2 would otherwise stay in the bag. The count key does not start with this
    // prefix, so it survives the deletion.
    props.DeleteIfHeadMatch(code + u".Edit_CS_"_s);
    for (size_t n = 0; n < AValues.CustomStrings.size(); ++n) {
        const TieDrawTextInfo& info = AValues.CustomStrings[n];
        const QString head = code + u".Edit_CS_"_s + QString::number(n);
        props.SetString(head + u".TextType"_s, DrawTextTypeToStr(info.TextType));
        props.SetString(head + u".Value"_s, info.Value);
        props.SetInteger(head + u".X"_s, info.X);
        props.SetInteger(head + u".Y"_s, info.Y);
        props.SetInteger(head + u".Rotate"_s, info.Rotate);
        props.SetString(head + u".FontName"_s, info.Font);
        props.SetInteger(head + u".FontSize"_s, info.Size);
        props.SetColor(head + u".FontColor"_s, info.Color);
        props.SetBoolean(head + u".Vertical"_s, info.Vertical);
        props.SetBoolean(head + u".Bold"_s, info.Bold);
        props.SetBoolean(head + u".Italic"_s, info.Italic);
        // Capped because a larger unsigned value would turn negative in the integer key and then
        // be loaded as 0.
        props.SetInteger(head + u".FrameSize"_s, qint32(qMin<quint32>(info.FrameSize, quint32(INT32_MAX))));
        props.SetColor(head + u".FrameColor"_s, info.FrameColor);
    }

    props.SetInteger(code + u".Edit_CustomImageNum"_s, qint32(AValues.CustomImages.size()));
    // As for the texts, the deletion has to come before the loop, or it would remove the entries
    // just written.
    props.DeleteIfHeadMatch(code + u".Edit_CI_"_s);
    for (size_t n = 0; n < AValues.CustomImages.size(); ++n) {
        const TvmImageCustomImage& image = AValues.CustomImages[n];
        const QString head = code + u".Edit_CI_"_s + QString::number(n);
        // The id stays in the bag only: order files carry the file name.
        const TcaItem* linked = VMCustomImageItem(AItem->Owner(), image);
        // The name comes from the linked item, not from the ItemFile held in the slot. A slot
        // whose item is not found is written with an empty id and empty file names, but keeps its
        // number, position and size.
        const QString file = linked ? VMExtractFileName(linked->CopyPath()) : QString();
        props.SetString(head + u".Item"_s, linked ? linked->ID() : QString());
        props.SetString(head + u".ItemFile"_s, file);
        props.SetString(head + u".File"_s, file);
        props.SetInteger(head + u".X"_s, image.X);
        props.SetInteger(head + u".Y"_s, image.Y);
        props.SetInteger(head + u".Width"_s, truncSize(image.Width));
        props.SetInteger(head + u".Height"_s, truncSize(image.Height));
        props.SetExtended(head + u".Width_Extended"_s, image.Width);
        props.SetExtended(head + u".Height_Extended"_s, image.Height);
        props.SetInteger(head + u".Rotate"_s, image.Rotate);
        props.SetInteger(head + u".Brightness"_s, image.Brightness);
        props.SetBoolean(head + u".GrayScale"_s, image.GrayScale);
        props.SetBoolean(head + u".Sepia"_s, image.Sepia);
        // A missing date is NaN at this point and is handed on as such.
        props.SetDateTime(head + u".Date"_s, image.Date);
        props.SetBoolean(head + u".DateFromMeta"_s, image.DateFromMeta);
    }
}

// Compares two layouts for equality, with AGoods only required to be non-null. Sizes are compared
// as exact doubles, so 120.0 and 120.5 differ even though both are stored as 120 in the integer
// keys. The list lengths are compared first, which makes the indexing into B below valid.
bool SameEditValues(const TcmGoods* AGoods, const TvmImageEditValues& A, const TvmImageEditValues& B)
{
    if (!AGoods) return false;
    if (A.InnerFit != B.InnerFit || A.OuterFit != B.OuterFit || A.X != B.X || A.Y != B.Y || A.Width != B.Width
        || A.Height != B.Height || A.Rotate != B.Rotate || A.Color != B.Color || A.Frame.Color != B.Frame.Color
        || A.Frame.Left != B.Frame.Left || A.Frame.Right != B.Frame.Right || A.Frame.Top != B.Frame.Top
        || A.Frame.Bottom != B.Frame.Bottom || A.Frame.Alpha != B.Frame.Alpha || A.Brightness != B.Brightness
        || A.GrayScale != B.GrayScale || A.Sepia != B.Sepia || A.CustomStrings.size() != B.CustomStrings.size()
        || A.CustomImages.size() != B.CustomImages.size())
        return false;
    // Entries are compared by position, so the same texts in another order count as a change.
    // Value and font name ignore case.
    for (size_t n = 0; n < A.CustomStrings.size(); ++n) {
        const TieDrawTextInfo& a = A.CustomStrings[n];
        const TieDrawTextInfo& b = B.CustomStrings[n];
        if (a.Value.compare(b.Value, Qt::CaseInsensitive) != 0 || a.Font.compare(b.Font, Qt::CaseInsensitive) != 0
            || a.X != b.X || a.Y != b.Y || a.Rotate != b.Rotate || a.Size != b.Size || a.Color != b.Color
            || a.Vertical != b.Vertical || a.Bold != b.Bold || a.Italic != b.Italic || a.FrameSize != b.FrameSize
            || a.FrameColor != b.FrameColor)
            return false;
    }
    for (size_t n = 0; n < A.CustomImages.size(); ++n) {
        const TvmImageCustomImage& a = A.CustomImages[n];
        const TvmImageCustomImage& b = B.CustomImages[n];
        if (a.ItemID.compare(b.ItemID, Qt::CaseInsensitive) != 0 || a.X != b.X || a.Y != b.Y || a.Width != b.Width
            || a.Height != b.Height || a.Rotate != b.Rotate || a.Brightness != b.Brightness
            || a.GrayScale != b.GrayScale || a.Sepia != b.Sepia)
            return false;
    }
    return true;
}

// Builds the name from the values that shape the drawn text. Position is left out, so a text that
// is only moved keeps its file, while a new colour or rotation gives another one. The order and
// text form of the parts must stay fixed, or the same text would get a new name.
QString CustomStringCacheFileName(const TieDrawTextInfo& AInfo)
{
    const QString key = AInfo.Value + AInfo.Font + QString::number(AInfo.Size) + QString::number(qint32(AInfo.Color))
                        + boolText(AInfo.Bold) + boolText(AInfo.Italic) + boolText(AInfo.Vertical)
                        + boolText(AInfo.AntiAlias) + QString::number(AInfo.FrameSize)
                        + QString::number(qint32(AInfo.FrameColor)) + QString::number(AInfo.Rotate);
    return u"CS_"_s + VMGetMD5FromString(key).toLower() + u".png"_s;
}

// Looks the item up at each call instead of keeping a pointer in the slot, so a removed item is
// not reached through an old address. Null also stands for an empty slot.
TcaItem* VMCustomImageItem(const TVMCatalog* ACatalog, const TvmImageCustomImage& AImage)
{
    if (!ACatalog || AImage.ItemID.isEmpty()) return nullptr;
    return ACatalog->FindItemWithID(AImage.ItemID);
}

// Links the custom images of the given items again by file, for the enabled goods selected on each
// item. Candidates come only from AItems, so that list has to contain the linked images as well as
// the items that use them.
void VMFixCustomImagesAssociation(const TcmGoodsList* AGoodsList, const QList<TcaItem*>& AItems)
{
    if (!AGoodsList) return;
    for (TcaItem* item : AItems) {
        if (!item) continue;
        for (int g = 0; g < AGoodsList->Count(); ++g) {
            const TcmGoods* goods = AGoodsList->Items(g);
            if (!goods->Enabled || !item->Props().GetBoolean(goods->GoodsCode() + u".Selected"_s, false)) continue;
            // Loading clears ids the catalog does not know but keeps ItemFile, which is what the
            // search below relies on.
            TvmImageEditValues values = LoadEditValues(goods, item, true);
            if (values.CustomImages.empty()) continue;
            for (TvmImageCustomImage& image : values.CustomImages) {
                TcaItem* found = nullptr;
                // The first candidate whose path matches wins, so the order of AItems decides
                // between duplicates. Case is ignored.
                for (TcaItem* candidate : AItems)
                    if (candidate && candidate->FilePath().compare(image.ItemFile, Qt::CaseInsensitive) == 0) {
                        found = candidate;
                        break;
                    }
                if (!found) {
                    // One image without a match drops all custom images of this layout: with three
                    // slots and the second not found, none is saved. Clearing the vector
                    // invalidates the loop's iterators and the image reference, so the break must
                    // follow at once.
                    values.CustomImages.clear();
                    break;
                }
                // The slot takes the found item, also when it is the item itself: its id from
                // before the import means nothing now.
                image.ItemID = found->ID();
                image.ItemFile = VMExtractFileName(found->CopyPath());
            }
            // Saving looks the new ids up in the item's own catalog, so a found item has to be in
            // that catalog for its link to be kept. After a failed match this call stores a count
            // of 0 and deletes the old image keys.
            SaveEditValues(goods, item, values);
        }
    }
}
