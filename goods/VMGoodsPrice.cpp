// Prices of one goods, the price setting of the goods list and the price templates.
#include "VMGoods.h"

#include "VERarFile.h"
#include "VMException.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QMutexLocker>
#include <QtNumeric>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A limit of this or more closes the table: the bands after it are unused.
constexpr qint32 LastBandLimit = 9999;

// Template values are kept under template, goods code and key joined by dots. This key has no dot,
// so it cannot collide with them.
const QString NamesKey = u"Names"_s;
const QString DefaultSection = u"Default"_s;

// One row of the price table: Price applies to counts up to and including Limit.
struct TBand
{
    qint32 Price;
    qint32 Limit;
};

// Turns the numbered fields into rows that can be walked in order. The rows are copies, so
// changing them does not touch the setting.
std::array<TBand, 5> bands(const TcmGoodsPriceSetting& APrice)
{
    return {{{APrice.Price1, APrice.Limit1},
             {APrice.Price2, APrice.Limit2},
             {APrice.Price3, APrice.Limit3},
             {APrice.Price4, APrice.Limit4},
             {APrice.Price5, APrice.Limit5}}};
}

// The price fields in the order the price keys are read and written.
using TPriceField = qint32 TcmGoodsPriceSetting::*;
// Both InitPriceSetting and the templates go through this table, so a price field added here is
// read and written by both.
constexpr std::array<std::pair<const char16_t*, TPriceField>, 11> PriceFields{{
    {u"BasePrice", &TcmGoodsPriceSetting::BasePrice},
    {u"Price1", &TcmGoodsPriceSetting::Price1},
    {u"Limit1", &TcmGoodsPriceSetting::Limit1},
    {u"Price2", &TcmGoodsPriceSetting::Price2},
    {u"Limit2", &TcmGoodsPriceSetting::Limit2},
    {u"Price3", &TcmGoodsPriceSetting::Price3},
    {u"Limit3", &TcmGoodsPriceSetting::Limit3},
    {u"Price4", &TcmGoodsPriceSetting::Price4},
    {u"Limit4", &TcmGoodsPriceSetting::Limit4},
    {u"Price5", &TcmGoodsPriceSetting::Price5},
    {u"Limit5", &TcmGoodsPriceSetting::Limit5},
}};

// One key of a price template with its default for a goods.
struct TTemplateKey
{
    QString Name;
    bool IsBoolean;
    qint32 Default;
};

// The template keys of a goods, in the order they are written and read.
QList<TTemplateKey> templateKeys(const TcmGoods& AGoods)
{
    QList<TTemplateKey> keys;
    // Share goods are off unless a template turns them on; other goods are on.
    keys.append({u"Enabled"_s, true, AGoods.IsShareGoods() ? 0 : 1});
    for (const auto& [name, field] : PriceFields)
        keys.append({QString::fromUtf16(name), false, AGoods.DefaultPrice.*field});
    keys.append({u"UseOriginalSize"_s, true, 0});
    keys.append({u"SortIndex"_s, false, -1});
    return keys;
}

// Copies the template keys of every goods from one store to another. Reader and writer take
// the goods code joined with the key name by ".".
template <typename Read, typename Write>
void copyTemplateKeys(const TcmGoodsList& AList, Read ARead, Write AWrite)
{
    // The list drives the copy, not the source: keys of goods that are not in the list are left
    // behind, so the goods must be loaded before templates are.
    for (int i = 0; i < AList.Count(); ++i) {
        const TcmGoods& goods = *AList.Items(i);
        const QString code = goods.GoodsCode();
        for (const TTemplateKey& key : templateKeys(goods)) {
            const QString name = code + u'.' + key.Name;
            // A key missing in the source is written with its default, so the target ends up with
            // the full set of keys for each goods.
            AWrite(name, key.IsBoolean, ARead(name, key.IsBoolean, key.Default));
        }
    }
}

auto bagReader(const TVMProperties& AProps, const QString& APrefix)
{
    // The bag is held by reference and must outlive the reader. The prefix is copied, because
    // callers pass temporaries such as a name joined with a dot.
    return [&AProps, APrefix](const QString& AName, bool AIsBoolean, qint32 ADefault) -> qint32 {
        if (AIsBoolean) return AProps.GetBoolean(APrefix + AName, ADefault != 0) ? 1 : 0;
        return AProps.GetInteger(APrefix + AName, ADefault);
    };
}

// The counterpart of bagReader, with the same rule for the bag's lifetime. Booleans travel between
// the two as 0 and 1.
auto bagWriter(TVMProperties& AProps, const QString& APrefix)
{
    return [&AProps, APrefix](const QString& AName, bool AIsBoolean, qint32 AValue) {
        if (AIsBoolean)
            AProps.SetBoolean(APrefix + AName, AValue != 0);
        else
            AProps.SetInteger(APrefix + AName, AValue);
    };
}

// Ignores case, so template names that differ only in case count as the same name. Gives -1 if
// there is no match.
int indexOfText(const QStringList& AList, const QString& AText)
{
    for (int i = 0; i < AList.size(); ++i)
        if (AList.at(i).compare(AText, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

}  // namespace

// --- One goods ---------------------------------------------------------------------------

qint32 TcmGoods::GetPiecePrice() const
{
    const qint64 count = Status().OrderNum;
    const auto all = bands(PriceSetting);
    // The bands after the one that closes the table are unused.
    const auto closing =
        std::find_if(all.begin(), all.end(), [](const TBand& ABand) { return ABand.Limit >= LastBandLimit; });
    // The closing band itself still belongs to the table, so the end lies one past it.
    const auto end = closing == all.end() ? all.end() : closing + 1;
    qint32 result = -1;
    bool reached = false;
    // The walk goes from the last band to the first and each match overwrites the one before, so
    // the lowest matching band wins. For 20 the third band sets 60, the second sets 80, and the
    // first, with limit 10, does not match.
    for (auto it = std::make_reverse_iterator(end); it != all.rend(); ++it)
        if (count <= it->Limit) {
            result = it->Price;
            reached = true;
        }
    // Past every limit, the band that closes the table goes on, as the rate text says.
    if (!reached && closing != all.end()) result = closing->Price;
    // -1 means that no band gave a price, as when the number is past all limits and no band closes
    // the table. Price1 is used then, and also when a matching band holds -1 itself.
    return result == -1 ? PriceSetting.Price1 : result;
}

// The base price is added once, not per piece: 20 pieces at 80 with a base price of 500 make 2100,
// and an order number of 0 leaves just the 500.
qint64 TcmGoods::GetPrice() const
{
    // Beyond the 64-bit range the amount stays at its end, never wrapped: the order's
    // generation refuses it.
    const qint64 piece = GetPiecePrice();
    const qint64 count = Status().OrderNum;
    // Different signs make a negative product, so such an amount stops at the lower end of the
    // range and the others at the upper end.
    const qint64 far = (piece < 0) != (count < 0) ? std::numeric_limits<qint64>::min()
                                                   : std::numeric_limits<qint64>::max();
    qint64 result = 0;
    if (qMulOverflow(piece, count, &result) || qAddOverflow(result, qint64(PriceSetting.BasePrice), &result))
        return far;
    return result;
}

namespace {

// Returns the prices in ascending order, which lets GetMinPrice and GetMaxPrice take the two ends.
// Price1 is put in without a test, so the list is not empty.
QList<qint32> pricesInUse(const TcmGoodsPriceSetting& APrice)
{
    const auto all = bands(APrice);
    QList<qint32> prices{all[0].Price};
    // Each band is tested on its own: a closed band does not stop the later ones.
    for (size_t k = 1; k < all.size(); ++k)
        if (all[k - 1].Limit < LastBandLimit) prices.append(all[k].Price);
    std::sort(prices.begin(), prices.end());
    return prices;
}

}  // namespace

qint32 TcmGoods::GetMinPrice() const
{
    return pricesInUse(PriceSetting).first();
}

qint32 TcmGoods::GetMaxPrice() const
{
    return pricesInUse(PriceSetting).last();
}

// Builds one line per band up to the first open one. Limits 10, 50, 9999 with prices 100, 80, 60
// give the ranges 1 to 10, 11 to 50 and from 51 on.
QString TcmGoods::RatesString() const
{
    QString result;
    qint32 from = 1;
    // A limit of 0 or less also leaves the band open, so a table with unfilled limits ends at that
    // row.
    const auto isOpen = [](qint32 ALimit) { return ALimit <= 0 || ALimit > LastBandLimit - 1; };
    // With more than one print per sheet the ranges count sheets, and the open band adds a line
    // with the number of prints on a sheet.
    if (NumberFrequency > 1) {
        for (const TBand& band : bands(PriceSetting)) {
            if (isOpen(band.Limit)) {
                result += u"%1シート ～ ：%2円\n"_s.arg(from).arg(band.Price);
                result += u"(%1枚/1シート)\n"_s.arg(NumberFrequency);
                break;
            }
            result += u"%1 ～ %2シート：%3円\n"_s.arg(from).arg(band.Limit).arg(band.Price);
            // Limits are inclusive, so the next range starts one above this one.
            from = band.Limit + 1;
        }
        return result;
    }
    QString closedFormat = u"%1 ～ %2枚：%3円\n"_s;
    QString openFormat = u"%1枚 ～ ：%2円\n"_s;
    if (IsDiscGoods() && DiscSetting.DiscType == TcmGoodsDiscType::dtCD) {
        closedFormat.prepend(u"CD"_s);
        openFormat.prepend(u"CD"_s);
    } else if (IsDiscGoods() && DiscSetting.DiscType == TcmGoodsDiscType::dtDVD) {
        closedFormat.prepend(u"DVD"_s);
        openFormat.prepend(u"DVD"_s);
    }
    for (const TBand& band : bands(PriceSetting)) {
        if (isOpen(band.Limit)) {
            result += openFormat.arg(from).arg(band.Price);
            break;
        }
        result += closedFormat.arg(from).arg(band.Limit).arg(band.Price);
        from = band.Limit + 1;
    }
    return result;
}

// --- The goods list's price setting ----------------------------------------------------------

bool TcmGoodsList::InitPriceSetting(const TVMProperties* AProps, bool AMerge, const QString& APrefix)
{
    // The prices are read by the status and totals beside it.
    QMutexLocker lock(&FStatusLock);
    for (const auto& item : FItems) {
        TcmGoods& goods = *item;
        // A null bag means no settings: the goods is switched on at its default prices, whatever
        // AMerge says.
        if (!AProps) {
            goods.Enabled = true;
            goods.PriceSetting = goods.DefaultPrice;
            continue;
        }
        const QString head = APrefix + goods.GoodsCode() + u'.';
        // When merging, a goods without an Enabled key is passed over whole, so price keys on
        // their own have no effect.
        if (AMerge && !AProps->ItemExists(head + u"Enabled"_s)) continue;
        // The fallback for missing price keys: a merge keeps the current value of that field, a
        // plain load goes back to the default.
        const TcmGoodsPriceSetting base = AMerge ? goods.PriceSetting : goods.DefaultPrice;
        goods.Enabled = AProps->GetBoolean(head + u"Enabled"_s, false);
        TcmGoodsPriceSetting price = base;
        for (const auto& [name, field] : PriceFields)
            price.*field = AProps->GetInteger(head + QString::fromUtf16(name), base.*field);
        goods.PriceSetting = price;
    }
    // This comes after the loop and runs for goods skipped by the merge too, so their
    // UseOriginalSize is set anew from this bag.
    SetUseOriginalSize(AProps);
    return true;
}

// --- Price templates -----------------------------------------------------------------------

QStringList TcmGoodsList::PriceTemplateNames() const
{
    return FPriceTemplates.GetStringArray(NamesKey);
}

bool TcmGoodsList::LoadPriceTemplateDefaultFromIni(const QString& AIni)
{
    // A missing file leaves the defaults loaded earlier in place, since the store is cleared only
    // after this test.
    if (!VMFileExists(AIni)) return false;
    TVMIniFile ini(AIni);
    FPriceTemplateDefault.Clear();
    copyTemplateKeys(
        *this,
        [&ini](const QString& AName, bool AIsBoolean, qint32 ADefault) -> qint32 {
            if (AIsBoolean) return ini.ReadBoolean(DefaultSection, AName, ADefault != 0) ? 1 : 0;
            return ini.ReadInteger(DefaultSection, AName, ADefault);
        },
        bagWriter(FPriceTemplateDefault, QString()));
    return true;
}

// Each named section of the ini is one template. AIni is tried first, then the file remembered in
// PriceTemplateIni, and the one that was found is remembered for later saves.
bool TcmGoodsList::LoadPriceTemplatesFromIni(const QString& AIni)
{
    QString file;
    if (VMFileExists(AIni))
        file = AIni;
    else if (VMFileExists(PriceTemplateIni))
        file = PriceTemplateIni;
    if (file.isEmpty()) {
        // With neither file there, the wanted name is still remembered, so a save without a name
        // creates the templates under it. Templates already in memory stay.
        PriceTemplateIni = AIni;
        return false;
    }
    PriceTemplateIni = file;
    TVMIniFile ini(file);
    // Clearing here keeps templates that are gone from the file from surviving a reload.
    FPriceTemplates.Clear();
    QStringList sections;
    ini.ReadSections(&sections);
    QStringList names;
    for (const QString& section : std::as_const(sections)) {
        if (section.isEmpty()) continue;
        names.append(section);
        copyTemplateKeys(
            *this,
            [&ini, &section](const QString& AName, bool AIsBoolean, qint32 ADefault) -> qint32 {
                if (AIsBoolean) return ini.ReadBoolean(section, AName, ADefault != 0) ? 1 : 0;
                return ini.ReadInteger(section, AName, ADefault);
            },
            bagWriter(FPriceTemplates, section + u'.'));
    }
    names.sort();
    FPriceTemplates.SetStringArray(NamesKey, names);
    return true;
}

bool TcmGoodsList::SavePriceTemplatesToIni(const QString& AIni)
{
    QString file = AIni;
    if (file.isEmpty() && !PriceTemplateIni.isEmpty()) file = PriceTemplateIni;
    // The name is remembered before anything is written, so it stays changed even if the save
    // fails.
    PriceTemplateIni = file;
    try {
        TVMIniFile ini;
        ini.SetIniFile(file);
        ini.Clear();
        // The name list decides what is saved: values in the store whose template is not listed
        // are not written.
        QStringList names = PriceTemplateNames();
        names.sort();
        for (const QString& name : std::as_const(names)) {
            if (name.isEmpty()) continue;
            copyTemplateKeys(*this, bagReader(FPriceTemplates, name + u'.'),
                             [&ini, &name](const QString& AName, bool AIsBoolean, qint32 AValue) {
                                 if (AIsBoolean)
                                     ini.WriteBoolean(name, AName, AValue != 0);
                                 else
                                     ini.WriteInteger(name, AName, AValue);
                             });
        }
        ini.UpdateFile(5, 500);
        // Reached only if nothing above threw; a standard exception is logged and turned into
        // false.
        return true;
    } catch (const std::exception& e) {
        VMLog(u"TcmGoodsList.SavePriceTemplatesToIni"_s, QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
        return false;
    }
}

bool TcmGoodsList::ApplyPriceTemplateDefault(TVMProperties* AProperties) const
{
    // The test for an empty store matters: copying from it would overwrite the properties with
    // each goods' built-in defaults and report success.
    if (!AProperties || FPriceTemplateDefault.Count() == 0) return false;
    copyTemplateKeys(*this, bagReader(FPriceTemplateDefault, QString()), bagWriter(*AProperties, QString()));
    return true;
}

bool TcmGoodsList::ApplyPriceTemplate(const QString& ATemplateName, TVMProperties* AProperties,
                                      const QString& APrefix) const
{
    // An unknown name is refused before the copy, as the reader would otherwise supply defaults
    // for every key.
    if (!AProperties || indexOfText(PriceTemplateNames(), ATemplateName) < 0) return false;
    copyTemplateKeys(*this, bagReader(FPriceTemplates, ATemplateName + u'.'), bagWriter(*AProperties, APrefix));
    return true;
}

// Stores the current settings as a template. All keys are written, so saving under an existing
// name replaces its values, and settings missing in AProperties are stored as defaults.
bool TcmGoodsList::MakePriceTemplate(const QString& ATemplateName, const TVMProperties* AProperties,
                                     const QString& APrefix)
{
    if (!AProperties) return false;
    copyTemplateKeys(*this, bagReader(*AProperties, APrefix), bagWriter(FPriceTemplates, ATemplateName + u'.'));
    QStringList names = PriceTemplateNames();
    // A name already listed is not added again, so overwriting a template does not double its
    // entry.
    if (indexOfText(names, ATemplateName) < 0) names.append(ATemplateName);
    names.sort();
    FPriceTemplates.SetStringArray(NamesKey, names);
    return true;
}

bool TcmGoodsList::DeletePriceTemplate(const QString& ATemplateName)
{
    QStringList names = PriceTemplateNames();
    const int index = indexOfText(names, ATemplateName);
    if (index < 0) return false;
    names.removeAt(index);
    FPriceTemplates.SetStringArray(NamesKey, names);
    // The closing dot limits the match to this template: deleting A leaves the keys of AB alone.
    FPriceTemplates.DeleteIfHeadMatch(ATemplateName + u'.');
    return true;
}
