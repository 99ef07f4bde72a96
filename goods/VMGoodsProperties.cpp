/*
 * Converts goods enumerations to and from their setting names, and moves per-goods values between
 * an ini section and a property bag. The converters share two templates in which a name's position
 * in its table is the enum value. Loading works out each value's type from its key, then reads it
 * through one typed helper that fills the bag. Saving walks the bag and leaves the text form to
 * the ini class. Keys have the form "<goods>.<name>", and both directions use the same section
 * unless the caller of the save names another.
 */
#include "VMGoods.h"

#include "VMIniFile.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString GoodsPropertiesSection = u":GoodsProperties"_s;

// The index found is cast straight to the enum, so a table must list its names in enum order
// without gaps. With DiscTypeNames, "DTDVD" matches index 3 because case is ignored. Text that
// matches no name gives the caller's fallback.
template <typename E, size_t N>
E fromName(const std::array<const char16_t*, N>& ANames, const QString& AName, E AFallback)
{
    for (size_t i = 0; i < N; ++i)
        if (AName.compare(QString::fromUtf16(ANames[i]), Qt::CaseInsensitive) == 0) return static_cast<E>(i);
    return AFallback;
}

// The inverse of fromName. The range check turns a value outside the table into an empty string; a
// negative value becomes a huge size_t and fails the same check.
template <typename E, size_t N>
QString toName(const std::array<const char16_t*, N>& ANames, E AValue)
{
    const auto i = static_cast<size_t>(AValue);
    return i < N ? QString::fromUtf16(ANames[i]) : QString();
}

constexpr std::array<const char16_t*, 5> DiscTypeNames{u"dtNone", u"dtInteractive", u"dtCD", u"dtDVD", u"dtBluray"};
constexpr std::array<const char16_t*, 3> PermissionNames{u"pmsAll", u"pmsKiosk", u"pmsOrdavine"};
constexpr std::array<const char16_t*, 3> PrintModeNames{u"pmNone", u"pmNormal", u"pmCustom"};
constexpr std::array<const char16_t*, 6> SystemTypeNames{u"gstNone",  u"gstDisc",       u"gstDiscCopy",
                                                         u"gstPrint", u"gstMoviePrint", u"gstShare"};
constexpr std::array<const char16_t*, 4> PrintKindNames{u"pkGeneral", u"pkIndex", u"pkJacket", u"pkQRCard"};
constexpr std::array<const char16_t*, 2> SheetDirNames{u"tdHorizontal", u"tdVertical"};
constexpr std::array<const char16_t*, 2> ImportModeNames{u"imStandard", u"imISO"};

enum class TPropertyKind { Integer, String, Boolean };

// The per-goods values known by name, in the order they are matched.
constexpr std::pair<const char16_t*, TPropertyKind> NamedProperties[] = {
    {u"SelectedBGMIndex", TPropertyKind::Integer}, {u"SelectedBGMFile", TPropertyKind::String},
    {u"ShareKey", TPropertyKind::String},          {u"SortDir", TPropertyKind::Integer},
    {u"SortUseDate", TPropertyKind::Boolean},      {u"UploadToCloud", TPropertyKind::Boolean},
    {u"ForwardingName", TPropertyKind::String},    {u"ForwardingID", TPropertyKind::String},
    {u"ForwardingMCode", TPropertyKind::String},
};

// Two keys are passed because the ini is read with the spelling found there, while the bag may
// store the value under a normalised one.
void readTyped(TVMIniFile& AIni, TVMProperties& AProps, const QString& AIniKey, const QString& ABagKey,
               TPropertyKind AKind)
{
    switch (AKind) {
    case TPropertyKind::Integer:
        AProps.SetInteger(ABagKey, AIni.ReadInteger(GoodsPropertiesSection, AIniKey, 0));
        break;
    case TPropertyKind::String:
        AProps.SetString(ABagKey, AIni.ReadString(GoodsPropertiesSection, AIniKey, QString()));
        break;
    case TPropertyKind::Boolean:
        AProps.SetBoolean(ABagKey, AIni.ReadBoolean(GoodsPropertiesSection, AIniKey, false));
        break;
    }
}

}  // namespace

// An unknown name reads as dtInteractive here, not as the table's first entry.
TcmGoodsDiscType StrToGoodsDiscType(const QString& AName)
{
    return fromName(DiscTypeNames, AName, TcmGoodsDiscType::dtInteractive);
}

QString GoodsDiscTypeToStr(TcmGoodsDiscType AValue)
{
    return toName(DiscTypeNames, AValue);
}

TcmGoodsPermission StrToGoodsPermission(const QString& AName)
{
    return fromName(PermissionNames, AName, TcmGoodsPermission::pmsAll);
}

TcmGoodsPrintMode StrToGoodsPrintMode(const QString& AName)
{
    return fromName(PrintModeNames, AName, TcmGoodsPrintMode::pmNone);
}

QString GoodsSystemTypeToStr(TcmGoodsSystemType AValue)
{
    return toName(SystemTypeNames, AValue);
}

TcmGoodsPrintKind StrToGoodsPrintKind(const QString& AName)
{
    return fromName(PrintKindNames, AName, TcmGoodsPrintKind::pkGeneral);
}

QString GoodsPrintKindToStr(TcmGoodsPrintKind AValue)
{
    return toName(PrintKindNames, AValue);
}

TcmGoodsSheetDir StrToGoodsSheetDir(const QString& AName)
{
    return fromName(SheetDirNames, AName, TcmGoodsSheetDir::tdHorizontal);
}

QString GoodsSheetDirToStr(TcmGoodsSheetDir AValue)
{
    return toName(SheetDirNames, AValue);
}

TcmGoodsImportMode StrToGoodsImportMode(const QString& AName)
{
    return fromName(ImportModeNames, AName, TcmGoodsImportMode::imStandard);
}

// Returns false only for a null argument, before the bag is touched. A missing section is a
// success that leaves the bag empty.
bool LoadGoodsPropertiesFromIni(TVMIniFile* AIni, TVMProperties* AProps)
{
    if (!AIni || !AProps) return false;
    AProps->Clear();
    const TVMIniSection* section = AIni->FindSection(GoodsPropertiesSection);
    if (!section) return true;

    QStringList keys;
    for (const TVMProperty* key : section->Keys().GetListAsOrderedByNo()) keys.append(key->Key());
    for (const QString& key : keys) {
        // Empty parts are dropped, so a key needs two non-empty parts; "G1" or "G1." is skipped.
        QStringList parts = key.split(u'.', Qt::SkipEmptyParts);
        if (parts.size() < 2) continue;
        bool named = false;
        for (const auto& [name, kind] : NamedProperties) {
            const QString text = QString::fromUtf16(name);
            if (parts[1].compare(text, Qt::CaseInsensitive) != 0) continue;
            // The name takes the spelling of NamedProperties: "G1.sharekey" is stored as
            // "G1.ShareKey", so later lookups need only one form.
            readTyped(*AIni, *AProps, key, parts[0] + u'.' + text, kind);
            named = true;
            break;
        }
        if (named) continue;
        // These suffixes are matched with exact case, unlike the named properties. What is left is
        // read as an integer.
        const bool flag = key.endsWith(u".Enabled"_s) || key.endsWith(u".UseOriginalSize"_s);
        readTyped(*AIni, *AProps, key, key, flag ? TPropertyKind::Boolean : TPropertyKind::Integer);
    }
    return true;
}

// Adds or overwrites one key per property and removes nothing from the section itself. An empty
// ASection selects the section that loading reads.
bool SaveGoodsPropertiesToIni(TVMIniFile* AIni, const TVMProperties* AProps, const QString& ASection,
                              const QString& APrefix)
{
    if (!AIni || !AProps) return false;
    const QString section = ASection.isEmpty() ? GoodsPropertiesSection : ASection;
    for (int i = 0; i < AProps->Count(); ++i) {
        const TVMProperty* property = AProps->GetItems(i);
        AIni->WriteProperty(section, APrefix + property->Key(), property);
    }
    return true;
}

// "1224153012" becomes "12月24日 15-3012". Shorter keys are returned unchanged, and characters after
// the tenth are not shown.
QString FormatShareKeyForDisplay(const QString& AShareKey)
{
    if (AShareKey.size() < 10) return AShareKey;
    const QString k = AShareKey;
    return k.mid(0, 2) + u"月"_s + k.mid(2, 2) + u"日 "_s + k.mid(4, 2) + u'-' + k.mid(6, 4);
}
