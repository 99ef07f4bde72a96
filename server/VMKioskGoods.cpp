/*
 * Copies per-goods settings between an ini section and a property bag. Loading empties the bag,
 * then derives each value's type from its key, because the known names and two suffixes decide how
 * the text is read. Saving writes every bag entry under its key, with an optional prefix and
 * section.
 */
#include "VMKioskGoods.h"

#include "VERarString.h"
#include "VMIniFile.h"
#include "VMProperties.h"

using namespace Qt::StringLiterals;

namespace {

const QString GoodsPropertiesSection = u":GoodsProperties"_s;

enum class TSettingKind { Integer, String, Boolean };

struct TGoodsSetting
{
    const char16_t* Name;
    TSettingKind Kind;
};

// The per-goods settings known by name; any other key is a flag or a number.
constexpr TGoodsSetting GoodsSettings[] = {
    {u"SelectedBGMIndex", TSettingKind::Integer}, {u"SelectedBGMFile", TSettingKind::String},
    {u"ShareKey", TSettingKind::String},          {u"ForwardingName", TSettingKind::String},
    {u"ForwardingID", TSettingKind::String},      {u"ForwardingMCode", TSettingKind::String},
    {u"SortDir", TSettingKind::Integer},          {u"SortUseDate", TSettingKind::Boolean},
    {u"UploadToCloud", TSettingKind::Boolean},
};

// The two keys differ when loading has normalised the name: the value is read under the spelling
// in the file and stored under the one the program looks up.
void storeTyped(TVMIniFile& AIni, TVMProperties& AProps, const QString& AIniKey, const QString& ABagKey,
                TSettingKind AKind)
{
    switch (AKind) {
    case TSettingKind::Integer:
        AProps.SetInteger(ABagKey, AIni.ReadInteger(GoodsPropertiesSection, AIniKey, 0));
        break;
    case TSettingKind::String:
        AProps.SetString(ABagKey, AIni.ReadString(GoodsPropertiesSection, AIniKey, QString()));
        break;
    case TSettingKind::Boolean:
        AProps.SetBoolean(ABagKey, AIni.ReadBoolean(GoodsPropertiesSection, AIniKey, false));
        break;
    }
}

}  // namespace

bool VMKioskLoadGoodsProperties(TVMIniFile* AIni, TVMProperties* AProps)
{
    // Null arguments return before Clear, so the bag keeps its content.
    if (!AIni || !AProps) return false;
    AProps->Clear();
    const TVMIniSection* section = AIni->FindSection(GoodsPropertiesSection);
    // A missing section counts as success and leaves the bag empty.
    if (!section) return true;

    QStringList keys;
    for (const TVMProperty* key : section->Keys().GetListAsOrderedByNo()) keys.append(key->Key());
    for (const QString& key : keys) {
        QStringList parts;
        VMSplitString(key, u"."_s, parts, true);
        // Empty parts are dropped, so "A..SortDir" counts as "A" and "SortDir", while ".SortDir"
        // has one part left and is skipped.
        parts.removeAll(QString());
        if (parts.size() < 2) continue;

        bool known = false;
        for (const TGoodsSetting& setting : GoodsSettings) {
            const QString name = QString::fromUtf16(setting.Name);
            if (!VMSameText(parts[1], name)) continue;
            // The bag key is rebuilt from two parts with the table's spelling: "A.sortdir" is
            // stored as "A.SortDir", and further parts are cut off.
            storeTyped(*AIni, *AProps, key, parts[0] + u'.' + name, setting.Kind);
            known = true;
            break;
        }
        if (known) continue;
        // Unlike the name match above, this suffix test is case-sensitive: "A.1.Enabled" is read
        // as a flag, "A.1.enabled" as a number.
        const bool flag = key.endsWith(u".Enabled"_s) || key.endsWith(u".UseOriginalSize"_s);
        storeTyped(*AIni, *AProps, key, key, flag ? TSettingKind::Boolean : TSettingKind::Integer);
    }
    return true;
}

bool VMKioskSaveGoodsProperties(TVMIniFile* AIni, const TVMProperties* AProps, const QString& ASection,
                                const QString& APrefix)
{
    if (!AIni || !AProps) return false;
    // Loading reads just the default section and expects the setting name as the second part of
    // the key, so another section or a dotted prefix needs its own reader.
    const QString section = ASection.isEmpty() ? GoodsPropertiesSection : ASection;
    for (int i = 0; i < AProps->Count(); ++i) {
        const TVMProperty* property = AProps->GetItems(i);
        AIni->WriteProperty(section, APrefix + property->Key(), property);
    }
    return true;
}
