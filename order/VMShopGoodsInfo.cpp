// TcmShopData: the per-file goods keys of shopdata.ini, the included goods, the repair of
// duplicate names, and the order's per-goods settings.

#include "VMShop.h"
#include "VMShopUtil.h"

#include "VERarString.h"
#include "VMDPOF.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QFileInfo>

#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// Default for the background colour and for the frame colour of custom strings. Writer and reader
// share it, so a missing key means the same on both sides.
constexpr TColor White = 0x00FFFFFF;

// Accepts the value as a byte, the way ReadGoodsInfo stores it, or as an integer, which is brought
// into range: 300 gives 255 and -5 gives 0. A property of another kind counts as missing.
quint8 propByte(const TVMProperties& AProps, const QString& AKey, quint8 ADefault)
{
    if (AProps.ItemExists(AKey, TVMPropertyClass::Byte)) return AProps.GetByte(AKey);
    if (AProps.ItemExists(AKey, TVMPropertyClass::Integer)) return quint8(qBound(0, AProps.GetInteger(AKey), 255));
    return ADefault;
}

// The number of entries a count key can describe: bounded by the keys of the section.
int boundedByKeys(TVMIniFile* AIni, const QString& ASection, qint32 ANum)
{
    const TVMIniSection* section = AIni->FindSection(ASection);
    return section && ANum > 0 ? qMin(ANum, section->Keys().Count()) : 0;
}

// Goes with SettingKinds by index: entry s of one belongs to entry s of the other, so a new
// setting has to be added to both at the same place.
const char16_t* const SettingNames[] = {u"SelectedBGMIndex", u"SelectedBGMFile", u"ShareKey",
                                        u"SortDir",          u"SortUseDate",     u"UploadToCloud",
                                        u"ForwardingName",   u"ForwardingID",    u"ForwardingMCode"};
const TVMPropertyClass SettingKinds[] = {TVMPropertyClass::Integer, TVMPropertyClass::String, TVMPropertyClass::String,
                                         TVMPropertyClass::Integer, TVMPropertyClass::Boolean, TVMPropertyClass::Boolean,
                                         TVMPropertyClass::String,  TVMPropertyClass::String,  TVMPropertyClass::String};

// Pairs a key with the member of the price setting it stands for, so that saving and restoring can
// loop over one table.
struct TPriceKey
{
    const char16_t* Name;
    qint32 TcmGoodsPriceSetting::*Field;
};
// SetGoodsProperties and GetGoodsProperties both walk this table; a price added here is saved and
// restored without further code.
constexpr TPriceKey PriceKeys[] = {
    {u"BasePrice", &TcmGoodsPriceSetting::BasePrice}, {u"Price1", &TcmGoodsPriceSetting::Price1},
    {u"Limit1", &TcmGoodsPriceSetting::Limit1},       {u"Price2", &TcmGoodsPriceSetting::Price2},
    {u"Limit2", &TcmGoodsPriceSetting::Limit2},       {u"Price3", &TcmGoodsPriceSetting::Price3},
    {u"Limit3", &TcmGoodsPriceSetting::Limit3},       {u"Price4", &TcmGoodsPriceSetting::Price4},
    {u"Limit4", &TcmGoodsPriceSetting::Limit4},       {u"Price5", &TcmGoodsPriceSetting::Price5},
    {u"Limit5", &TcmGoodsPriceSetting::Limit5},
};

}  // namespace

static_assert(ShopDataMaxNum == DPOFMaxQuantity, "an order asks no more copies than a camera's print order");

// Limits only the upper end. 0 and negative numbers come back unchanged, so the caller still has
// to test for them, as ReadGoodsInfo does.
qint32 VMClampShopDataNum(qint64 ANum, const QString& AKey, const QString& ASection)
{
    if (ANum <= ShopDataMaxNum) return qint32(ANum);
    VMLog(ASection, u"%1 %2 clamped to %3"_s.arg(AKey).arg(ANum).arg(ShopDataMaxNum), TVMLogType::ltExclamation);
    return ShopDataMaxNum;
}

// Writes the file's settings for each selected goods into the section named after the file, with
// the goods code as key prefix. ReadGoodsInfo is the counterpart: keys, defaults and the Allow
// tests have to stay the same in both, or a setting is lost on the way through the ini file.
bool TcmShopData::WriteGoodsInfo(TVMIniFile* AIni, TVMFileEx* AFileEx)
{
    if (!AIni || !AFileEx) return false;
    // Without a goods list there are no codes to look for, which counts as success; so does a name
    // that cannot serve as a section.
    if (!FGoodsList) return true;
    const QString section = AFileEx->Name();
    if (!VMIsFileSectionName(section)) return true;
    const TVMProperties& bag = AFileEx->Props();
    for (int g = 0; g < FGoodsList->Count(); ++g) {
        const QString c = FGoodsList->Items(g)->GoodsCode();
        const TcmGoodsPrintSetting& print = FGoodsList->Items(g)->PrintSetting;
        // Selected itself is not written. The reader takes a Num above 0 as the sign of selection,
        // so a goods selected with Num 0 does not come back as selected.
        if (!VMPropBool(bag, c + u".Selected"_s)) continue;
        AIni->WriteInteger(section, c + u".SortIndex"_s, VMPropInt(bag, c + u".SortIndex"_s));
        AIni->WriteInteger(section, c + u".Num"_s, VMPropInt(bag, c + u".Num"_s));
        AIni->WriteString(section, c + u".Overlay"_s, VMOneLine(VMPropStr(bag, c + u".Overlay"_s)));
        // Written only when set, because the reader takes a missing flag as false.
        for (const char16_t* flag : {u".ExportImages", u".DatePrint", u".RotateCanvas"})
            if (VMPropBool(bag, c + QString::fromUtf16(flag))) AIni->WriteBoolean(section, c + QString::fromUtf16(flag), true);
        // An edit without a positive width and height is treated as no edit. The jump goes to the
        // next goods and so also skips the custom strings and images, which are stored only as
        // part of an edit.
        if (!VMPropBool(bag, c + u".Edited"_s) || VMPropInt(bag, c + u".Edit_Width"_s) <= 0 ||
            VMPropInt(bag, c + u".Edit_Height"_s) <= 0)
            continue;
        AIni->WriteBoolean(section, c + u".Edited"_s, true);
        for (const char16_t* key : {u".Edit_X", u".Edit_Y", u".Edit_Width", u".Edit_Height", u".Edit_Rotate"})
            AIni->WriteInteger(section, c + QString::fromUtf16(key), VMPropInt(bag, c + QString::fromUtf16(key)));
        // Each of these is stored only if the goods allows it. The reader applies the same
        // conditions, so a value left in the bag for a feature now switched off is not carried
        // along.
        if (print.AllowBGColor)
            AIni->WriteColor(section, c + u".Edit_BGColor"_s, VMPropColor(bag, c + u".Edit_BGColor"_s, White));
        if (print.AllowBrightness)
            AIni->WriteInteger(section, c + u".Edit_Brightness"_s, VMPropInt(bag, c + u".Edit_Brightness"_s));
        if (print.AllowGrayScale)
            AIni->WriteBoolean(section, c + u".Edit_GrayScale"_s, VMPropBool(bag, c + u".Edit_GrayScale"_s));
        if (print.AllowSepia)
            AIni->WriteBoolean(section, c + u".Edit_Sepia"_s, VMPropBool(bag, c + u".Edit_Sepia"_s));
        // Values missing from the bag fall back to the frame of the goods, so the file holds a
        // full set even if only one side was edited.
        if (print.AllowFrame) {
            AIni->WriteColor(section, c + u".Edit_FrameColor"_s,
                             VMPropColor(bag, c + u".Edit_FrameColor"_s, print.FrameColor));
            AIni->WriteInteger(section, c + u".Edit_FrameU"_s, VMPropInt(bag, c + u".Edit_FrameU"_s, print.FrameSizeU));
            AIni->WriteInteger(section, c + u".Edit_FrameB"_s, VMPropInt(bag, c + u".Edit_FrameB"_s, print.FrameSizeB));
            AIni->WriteInteger(section, c + u".Edit_FrameL"_s, VMPropInt(bag, c + u".Edit_FrameL"_s, print.FrameSizeL));
            AIni->WriteInteger(section, c + u".Edit_FrameR"_s, VMPropInt(bag, c + u".Edit_FrameR"_s, print.FrameSizeR));
            AIni->WriteInteger(section, c + u".Edit_FrameAlpha"_s, propByte(bag, c + u".Edit_FrameAlpha"_s, 255));
        }
        // A count read from a file may be far above what the bag holds.
        const qint32 strings = qMin(VMPropInt(bag, c + u".Edit_CustomStringNum"_s), bag.Count());
        int written = 0;
        // Strings without a value are left out and the rest move up: with strings 0 and 2 filled
        // and 1 empty, the file gets Edit_CS_0 and Edit_CS_1 and a count of 2.
        for (qint32 i = 0; i < strings; ++i) {
            const QString from = c + u".Edit_CS_"_s + QString::number(i);
            const QString value = VMPropStr(bag, from + u".Value"_s);
            if (value.isEmpty()) continue;
            // Has to be built before written is raised in the next line: the key uses the index
            // from 0, the count key the number so far.
            const QString to = c + u".Edit_CS_"_s + QString::number(written);
            AIni->WriteInteger(section, c + u".Edit_CustomStringNum"_s, ++written);
            AIni->WriteString(section, to + u".TextType"_s, VMOneLine(VMPropStr(bag, from + u".TextType"_s)));
            // The reader applies the counterpart, VMStrToSPChar, to this value; the two calls have
            // to be kept as a pair.
            AIni->WriteString(section, to + u".Value"_s, VMSPCharToStr(value));
            for (const char16_t* key : {u".X", u".Y", u".Rotate"})
                AIni->WriteInteger(section, to + QString::fromUtf16(key), VMPropInt(bag, from + QString::fromUtf16(key)));
            AIni->WriteString(section, to + u".FontName"_s, VMOneLine(VMPropStr(bag, from + u".FontName"_s)));
            AIni->WriteInteger(section, to + u".FontSize"_s, VMPropInt(bag, from + u".FontSize"_s, 32));
            AIni->WriteColor(section, to + u".FontColor"_s, VMPropColor(bag, from + u".FontColor"_s, 0));
            for (const char16_t* key : {u".Vertical", u".Bold", u".Italic"})
                AIni->WriteBoolean(section, to + QString::fromUtf16(key), VMPropBool(bag, from + QString::fromUtf16(key)));
            AIni->WriteInteger(section, to + u".FrameSize"_s, VMPropInt(bag, from + u".FrameSize"_s));
            AIni->WriteColor(section, to + u".FrameColor"_s, VMPropColor(bag, from + u".FrameColor"_s, White));
        }
        const qint32 images = qMin(VMPropInt(bag, c + u".Edit_CustomImageNum"_s), bag.Count());
        // Unlike the strings, images keep their index, even one without a file name.
        for (qint32 j = 0; j < images; ++j) {
            const QString head = c + u".Edit_CI_"_s + QString::number(j);
            AIni->WriteInteger(section, c + u".Edit_CustomImageNum"_s, j + 1);
            // The bag holds a full path, the file only the name; the reader puts FFileDir in front
            // again, so the order's folder can be moved.
            AIni->WriteString(section, head + u".ItemFile"_s,
                              VMOneLine(QFileInfo(VMPropStr(bag, head + u".ItemFile"_s)).fileName()));
            for (const char16_t* key : {u".X", u".Y", u".Width", u".Height", u".Rotate", u".Brightness"})
                AIni->WriteInteger(section, head + QString::fromUtf16(key), VMPropInt(bag, head + QString::fromUtf16(key)));
            for (const char16_t* key : {u".GrayScale", u".Sepia"})
                AIni->WriteBoolean(section, head + QString::fromUtf16(key), VMPropBool(bag, head + QString::fromUtf16(key)));
            // NaN stands for no date, here and in the reader.
            AIni->WriteDateTime(section, head + u".Date"_s, VMPropDate(bag, head + u".Date"_s, qQNaN()));
            AIni->WriteBoolean(section, head + u".DateFromMeta"_s, VMPropBool(bag, head + u".DateFromMeta"_s));
        }
    }
    return true;
}

// Fills the bag from the file's section and, as a side effect, adds the custom image files it
// meets to FOptionalFiles. The bag is not cleared first, so properties it already holds stay
// unless a key read here replaces them.
bool TcmShopData::ReadGoodsInfo(TVMIniFile* AIni, TVMFileEx* AFileEx)
{
    if (!AIni || !AFileEx) return false;
    if (!FGoodsList) return true;
    const QString section = AFileEx->Name();
    // A file without a section has no goods ordered, which is no failure.
    if (!VMIsFileSectionName(section) || !AIni->SectionExists(section)) return true;
    TVMProperties& bag = AFileEx->Props();
    for (int g = 0; g < FGoodsList->Count(); ++g) {
        const QString c = FGoodsList->Items(g)->GoodsCode();
        const TcmGoodsPrintSetting& print = FGoodsList->Items(g)->PrintSetting;
        // Clamped before it reaches the bag, so that a number too large in the file cannot become
        // the quantity of an order.
        const qint32 num = VMClampShopDataNum(AIni->ReadInteger(section, c + u".Num"_s, 0), c + u".Num"_s,
                                              u"TcmShopData.ReadGoodsInfo"_s);
        // A missing Num reads as 0, so a goods the section does not mention is passed over here,
        // along with its other keys.
        if (num <= 0) continue;
        bag.SetBoolean(c + u".Selected"_s, true);
        bag.SetInteger(c + u".Num"_s, num);
        bag.SetInteger(c + u".SortIndex"_s, AIni->ReadInteger(section, c + u".SortIndex"_s, 0));
        bag.SetString(c + u".Overlay"_s, AIni->ReadString(section, c + u".Overlay"_s, QString()));
        // Sets true values only; a flag that is off stays out of the bag, as it stays out of the
        // file.
        for (const char16_t* flag : {u".ExportImages", u".DatePrint", u".RotateCanvas"})
            if (AIni->ReadBoolean(section, c + QString::fromUtf16(flag), false))
                bag.SetBoolean(c + QString::fromUtf16(flag), true);
        // The same test as in WriteGoodsInfo. It comes before the other Edit keys so that an edit
        // of no size leaves nothing of itself in the bag.
        if (!AIni->ReadBoolean(section, c + u".Edited"_s, false) ||
            AIni->ReadInteger(section, c + u".Edit_Width"_s, 0) <= 0 ||
            AIni->ReadInteger(section, c + u".Edit_Height"_s, 0) <= 0)
            continue;
        bag.SetBoolean(c + u".Edited"_s, true);
        for (const char16_t* key : {u".Edit_X", u".Edit_Y", u".Edit_Width", u".Edit_Height", u".Edit_Rotate"})
            bag.SetInteger(c + QString::fromUtf16(key), AIni->ReadInteger(section, c + QString::fromUtf16(key), 0));
        if (print.AllowBGColor)
            bag.SetColor(c + u".Edit_BGColor"_s, AIni->ReadColor(section, c + u".Edit_BGColor"_s, White));
        if (print.AllowBrightness)
            bag.SetInteger(c + u".Edit_Brightness"_s, AIni->ReadInteger(section, c + u".Edit_Brightness"_s, 0));
        if (print.AllowGrayScale)
            bag.SetBoolean(c + u".Edit_GrayScale"_s, AIni->ReadBoolean(section, c + u".Edit_GrayScale"_s, false));
        if (print.AllowSepia)
            bag.SetBoolean(c + u".Edit_Sepia"_s, AIni->ReadBoolean(section, c + u".Edit_Sepia"_s, false));
        if (print.AllowFrame) {
            bag.SetColor(c + u".Edit_FrameColor"_s, AIni->ReadColor(section, c + u".Edit_FrameColor"_s, print.FrameColor));
            bag.SetInteger(c + u".Edit_FrameU"_s, AIni->ReadInteger(section, c + u".Edit_FrameU"_s, print.FrameSizeU));
            bag.SetInteger(c + u".Edit_FrameB"_s, AIni->ReadInteger(section, c + u".Edit_FrameB"_s, print.FrameSizeB));
            bag.SetInteger(c + u".Edit_FrameL"_s, AIni->ReadInteger(section, c + u".Edit_FrameL"_s, print.FrameSizeL));
            bag.SetInteger(c + u".Edit_FrameR"_s, AIni->ReadInteger(section, c + u".Edit_FrameR"_s, print.FrameSizeR));
            // The whole byte range, 0 (a transparent frame) included.
            const qint32 alpha = AIni->ReadInteger(section, c + u".Edit_FrameAlpha"_s, 255);
            bag.SetByte(c + u".Edit_FrameAlpha"_s, alpha >= 0 && alpha <= 255 ? quint8(alpha) : quint8(255));
        }
        const qint32 strings = AIni->ReadInteger(section, c + u".Edit_CustomStringNum"_s, 0);
        // The bag gets the count as read; only the loop is bounded. WriteGoodsInfo for its part
        // limits the count by the size of the bag.
        bag.SetInteger(c + u".Edit_CustomStringNum"_s, strings);
        const int stringBound = boundedByKeys(AIni, section, strings);
        for (int i = 0; i < stringBound; ++i) {
            const QString head = c + u".Edit_CS_"_s + QString::number(i);
            const QString value = VMStrToSPChar(AIni->ReadString(section, head + u".Value"_s, QString()));
            // A blank string is skipped but its number is not reused, so the bag may have gaps.
            // The writer closes them on the next save.
            if (VMTrim(value).isEmpty()) continue;
            bag.SetString(head + u".TextType"_s, AIni->ReadString(section, head + u".TextType"_s, u"ttString"_s));
            bag.SetString(head + u".Value"_s, value);
            for (const char16_t* key : {u".X", u".Y", u".Rotate"})
                bag.SetInteger(head + QString::fromUtf16(key), AIni->ReadInteger(section, head + QString::fromUtf16(key), 0));
            bag.SetString(head + u".FontName"_s, AIni->ReadString(section, head + u".FontName"_s, u"ＭＳ ゴシック"_s));
            bag.SetInteger(head + u".FontSize"_s, AIni->ReadInteger(section, head + u".FontSize"_s, 32));
            bag.SetColor(head + u".FontColor"_s, AIni->ReadColor(section, head + u".FontColor"_s, 0));
            for (const char16_t* key : {u".Vertical", u".Bold", u".Italic"})
                bag.SetBoolean(head + QString::fromUtf16(key),
                               AIni->ReadBoolean(section, head + QString::fromUtf16(key), false));
            bag.SetInteger(head + u".FrameSize"_s, AIni->ReadInteger(section, head + u".FrameSize"_s, 0));
            bag.SetColor(head + u".FrameColor"_s, AIni->ReadColor(section, head + u".FrameColor"_s, White));
        }
        const qint32 images = AIni->ReadInteger(section, c + u".Edit_CustomImageNum"_s, 0);
        bag.SetInteger(c + u".Edit_CustomImageNum"_s, images);
        const int imageBound = boundedByKeys(AIni, section, images);
        for (int j = 0; j < imageBound; ++j) {
            const QString head = c + u".Edit_CI_"_s + QString::number(j);
            const QString name = AIni->ReadString(section, head + u".ItemFile"_s, QString());
            // The name comes from the file, so it has to pass as an order file name before it is
            // joined to FFileDir. If it fails, ItemFile stays unset while the other values of the
            // image are still read.
            if (!name.isEmpty() && VMIsOrderFileName(name, u"TcmShopData.ReadGoodsInfo"_s)) {
                FOptionalFiles.append(FFileDir + name);
                bag.SetString(head + u".ItemFile"_s, FFileDir + name);
            }
            for (const char16_t* key : {u".X", u".Y", u".Width", u".Height", u".Rotate", u".Brightness"})
                bag.SetInteger(head + QString::fromUtf16(key), AIni->ReadInteger(section, head + QString::fromUtf16(key), 0));
            for (const char16_t* key : {u".GrayScale", u".Sepia"})
                bag.SetBoolean(head + QString::fromUtf16(key),
                               AIni->ReadBoolean(section, head + QString::fromUtf16(key), false));
            bag.SetDateTime(head + u".Date"_s, AIni->ReadDateTime(section, head + u".Date"_s, qQNaN()));
            bag.SetBoolean(head + u".DateFromMeta"_s, AIni->ReadBoolean(section, head + u".DateFromMeta"_s, false));
        }
    }
    return true;
}

// Rebuilds IncludedGoods from the ini file alone, without the loaded file entries: a goods is
// included once some section has a Num above 0 for it. The goods come in the order of their first
// such key.
bool TcmShopData::ResearchIncludedGoods(TVMIniFile* AIni)
{
    if (!AIni) return false;
    // Emptied before the goods list is tested, so that without a list no goods of an earlier run
    // remain.
    IncludedGoods.clear();
    if (!FGoodsList) return true;
    QStringList sections;
    AIni->ReadSectionsInOrder(&sections);
    for (const QString& name : sections) {
        if (name.startsWith(u':')) continue;
        const TVMIniSection* section = AIni->FindSection(name);
        if (!section) continue;
        for (const TVMProperty* key : section->Keys().GetListAsOrderedByNo()) {
            // Passes only keys that have the shape of a goods code followed by ".Num", so other
            // numbers in the section are not taken for quantities.
            if (!VMMatchesFormat(u"%s%s%s-%s%x%d%d.Num"_s, key->Key())) continue;
            if (AIni->ReadInteger(name, key->Key(), 0) <= 0) continue;
            // The part before the first dot is the goods code. A code the list does not know is
            // passed over, and a goods found in several sections is added once.
            TcmGoods* goods = FGoodsList->FindGoods(key->Key().section(u'.', 0, 0));
            if (goods && !IncludedGoods.contains(goods)) IncludedGoods.append(goods);
        }
    }
    return true;
}

// For callers that only want to know whether the name is in use; no new name is worked out.
bool TcmShopData::FindFileItemFromShopDataIni(const QString& AName, const QString& AOriginal, qint32 AGroup,
                                              TVMIniFile* AIni, const QStringList* ASections)
{
    QString unused;
    return FindFileItemFromShopDataIni(AName, AOriginal, AGroup, false, unused, AIni, ASections);
}

// Looks for a section other than AName with the same original name and group code. A section
// without a Name key goes by its section name, one without a GroupCode counts as group 0.
// ANewOriginal is set only if a match is found and AGetNewOriginal asks for it.
bool TcmShopData::FindFileItemFromShopDataIni(const QString& AName, const QString& AOriginal, qint32 AGroup,
                                              bool AGetNewOriginal, QString& ANewOriginal, TVMIniFile* AIni,
                                              const QStringList* ASections)
{
    std::unique_ptr<TVMIniFile> own;
    // Opens the order's file only if the caller brings none. RepairShopDataIni has to pass its
    // own, since its new names are not saved until the end and would not be seen in a second copy.
    if (!AIni) {
        own = std::make_unique<TVMIniFile>(FShopDataIniFile);
        AIni = own.get();
    }
    QStringList ownSections;
    if (!ASections) {
        AIni->ReadSectionsInOrder(&ownSections);
        ASections = &ownSections;
    }
    bool found = false;
    for (const QString& section : *ASections) {
        if (section.startsWith(u':') || VMSameText(section, AName)) continue;
        if (VMSameText(AIni->ReadString(section, u"Name"_s, section), AOriginal) &&
            AIni->ReadInteger(section, u"GroupCode"_s, 0) == AGroup) {
            found = true;
            break;
        }
    }
    if (found && AGetNewOriginal) {
        // Names of all groups are gathered, so the new name is unique in the whole file and not
        // just within its group.
        QStringList names;
        for (const QString& section : *ASections)
            if (!section.startsWith(u':')) names.append(AIni->ReadString(section, u"Name"_s, section));
        // A dot at the very start does not begin an extension: "a.jpg" becomes "a(1).jpg", but
        // ".jpg" becomes ".jpg(1)".
        const qsizetype dot = AOriginal.lastIndexOf(u'.');
        const QString stem = dot > 0 ? AOriginal.left(dot) : AOriginal;
        const QString ext = dot > 0 ? AOriginal.mid(dot) : QString();
        // Takes the first free number: with "a(1).jpg" in use, "a.jpg" becomes "a(2).jpg". The
        // loop ends because the list of names is finite.
        for (int n = 1;; ++n) {
            const QString candidate = u"%1(%2)%3"_s.arg(stem, QString::number(n), ext);
            bool taken = false;
            for (const QString& name : names) taken = taken || VMSameText(name, candidate);
            if (!taken) {
                ANewOriginal = candidate;
                break;
            }
        }
    }
    return found;
}

// Gives entries that share a name and a group code different names, so that they can be told
// apart.
void TcmShopData::RepairShopDataIni()
{
    // Works on the ini file alone and so has to run before the order is loaded; afterwards it does
    // nothing.
    if (FFileLoaded) return;
    VMLogObject(this, u"RepairShopDataIni"_s, TVMLogType::ltStart);
    VMLogObject(this, u"RSDI:LoadIni -> "_s + FShopDataIniFile, TVMLogType::ltExclamation);
    TVMIniFile ini(FShopDataIniFile);
    QStringList sections;
    ini.ReadSectionsInOrder(&sections);
    bool changed = false;
    // Runs from the end so that the first of several equal names keeps its own. Of three entries
    // "a.jpg", the third becomes "a(1).jpg", the second "a(2).jpg", and the first then finds no
    // match.
    for (qsizetype i = sections.size() - 1; i >= 0; --i) {
        const QString& section = sections[i];
        if (section.startsWith(u':')) continue;
        const QString name = ini.ReadString(section, u"Name"_s, section);
        const qint32 group = ini.ReadInteger(section, u"GroupCode"_s, 0);
        QString newName;
        if (FindFileItemFromShopDataIni(section, name, group, true, newName, &ini, &sections)) {
            VMLogObject(this, u"RSDI:Find -> "_s + section, TVMLogType::ltExclamation);
            VMLogObject(this, u"RSDI:NewName -> "_s + newName, TVMLogType::ltExclamation);
            ini.WriteString(section, u"Name"_s, VMOneLine(newName));
            changed = true;
        }
    }
    // The file is left untouched when no name was changed.
    if (changed) ini.UpdateFileOwnerOnly(5, 500);
    VMLogObject(this, u"RepairShopDataIni"_s, TVMLogType::ltEnd);
}

// Carries settings from the goods to the order; GetGoodsProperties goes the other way. The old
// content is dropped first, so a goods no longer selected leaves nothing behind.
bool TcmShopData::SetGoodsProperties(TcmGoodsList* AGoodsList)
{
    if (!AGoodsList) return false;
    GoodsProperties.Clear();
    for (int g = 0; g < AGoodsList->Count(); ++g) {
        TcmGoods* goods = AGoodsList->Items(g);
        if (!goods->Status().Selected) continue;
        const QString c = goods->GoodsCode() + u'.';
        for (size_t s = 0; s < std::size(SettingNames); ++s) {
            const QString name = QString::fromUtf16(SettingNames[s]);
            // The kind is tested as well as the name: a property of another kind is not copied,
            // since GetGoodsProperties would not accept it either.
            const TVMProperty* property = goods->Props.ItemExists(name, SettingKinds[s]) ? goods->Props.FindItem(name) : nullptr;
            if (property) GoodsProperties.Copy(property, c + name);
        }
        // Prices are stored with the order, so that it keeps them when the price list of the goods
        // changes later.
        for (const TPriceKey& key : PriceKeys)
            GoodsProperties.SetInteger(c + QString::fromUtf16(key.Name), goods->PriceSetting.*key.Field);
        GoodsProperties.SetBoolean(c + u"UseOriginalSize"_s, goods->UseOriginalSize);
    }
    return true;
}

// Goes through the whole list, selected or not, and empties the properties of each goods first, so
// settings of a previously shown order do not linger.
bool TcmShopData::GetGoodsProperties(TcmGoodsList* AGoodsList)
{
    if (!AGoodsList) return false;
    for (int g = 0; g < AGoodsList->Count(); ++g) {
        TcmGoods* goods = AGoodsList->Items(g);
        goods->Props.Clear();
        const QString c = goods->GoodsCode() + u'.';
        for (size_t s = 0; s < std::size(SettingNames); ++s) {
            const QString name = QString::fromUtf16(SettingNames[s]);
            if (GoodsProperties.ItemExists(c + name, SettingKinds[s]))
                goods->Props.Copy(GoodsProperties.FindItem(c + name), name);
        }
        // A price missing from the order keeps the value the goods has now; the same holds for
        // UseOriginalSize below.
        for (const TPriceKey& key : PriceKeys)
            goods->PriceSetting.*key.Field =
                VMPropInt(GoodsProperties, c + QString::fromUtf16(key.Name), goods->PriceSetting.*key.Field);
        goods->UseOriginalSize = VMPropBool(GoodsProperties, c + u"UseOriginalSize"_s, goods->UseOriginalSize);
    }
    return true;
}

// Needs both IncludedGoods and GoodsProperties to be filled; an order lacking either reports
// false. The ID decides, a name alone is not enough.
bool TcmShopData::HasForwardingGoods() const
{
    for (const TcmGoods* goods : IncludedGoods)
        if (!VMPropStr(GoodsProperties, goods->GoodsCode() + u".ForwardingID"_s).isEmpty()) return true;
    return false;
}

// Returns the first name found among the included goods, which need not belong to the goods that
// has the ID. Empty if no goods is forwarded or none has a name.
QString TcmShopData::GetForwardingTo() const
{
    if (!HasForwardingGoods()) return QString();
    for (const TcmGoods* goods : IncludedGoods) {
        const QString name = VMPropStr(GoodsProperties, goods->GoodsCode() + u".ForwardingName"_s);
        if (!name.isEmpty()) return name;
    }
    return QString();
}
