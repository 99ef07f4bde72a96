/*
 * Builds the kiosk's menu as one JSON object from a folder of template files and the goods list.
 * Placeholders are replaced in the raw text before it is parsed. A tag register connects the
 * parts: the goods on sale enable tags, extra items then become enabled through tags or filters,
 * and page filters without enabled content are dropped. The order is therefore fixed: goods first,
 * then the filters of the extras, then the analysis, and only then pages and extras. Broken item
 * files are skipped, while a broken ui.json ends the build with an exception.
 */
#include "VMKioskMenu.h"

#include "VERarNumber.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMLog.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString MenuSection = u"BuildKioskMenu"_s;
// Nesting deeper than the request envelope allows is refused: copying and writing a value
// recurse.
constexpr int MaxNesting = 256;
// Menu files are small; a larger file is not read.
constexpr qint64 MaxMenuFileBytes = 8 * 1024 * 1024;
// Filter items resolve through at most this many levels (0 to 5).
constexpr int MaxFilterLevel = 5;

// Thrown inside the parser callback and turned into an ordinary Exception by parseOrThrow, so it
// does not leave that function.
struct TTooDeep
{
};

// ATag begins with AGiven, without case; an empty AGiven matches only an empty tag.
bool tagMatches(const QString& ATag, const QString& AGiven)
{
    if (AGiven.isEmpty()) return ATag.isEmpty();
    return QStringView(ATag).startsWith(AGiven, Qt::CaseInsensitive);
}

// The value must be a string: get_ref throws for any other type, so callers test is_string first.
QString toQString(const json& AValue)
{
    return QString::fromStdString(AValue.get_ref<const std::string&>());
}

// The strings of a JSON array (other elements skipped); nothing for another type.
QStringList stringsOf(const json* AValue)
{
    QStringList result;
    if (!AValue || !AValue->is_array()) return result;
    for (const json& element : *AValue)
        if (element.is_string()) result.append(toQString(element));
    return result;
}

// The result points into AObject and is valid only while that object is left unchanged. A member
// holding JSON null is found and gives a pointer, not nullptr.
const json* member(const json& AObject, const char* AKey)
{
    if (!AObject.is_object()) return nullptr;
    const auto it = AObject.find(AKey);
    return it == AObject.end() ? nullptr : &*it;
}

const json* memberOf(const json& AObject, const std::string& AKey)
{
    if (!AObject.is_object()) return nullptr;
    const auto it = AObject.find(AKey);
    return it == AObject.end() ? nullptr : &*it;
}

// The text of a placeholder value inside a JSON string literal.
QByteArray jsonEscaped(const QString& AValue)
{
    // Working byte by byte is enough, because in UTF-8 every byte of a multi-byte character is
    // 0x80 or above and cannot be taken for a quote, backslash or control character.
    const QByteArray raw = AValue.toUtf8();
    QByteArray out;
    out.reserve(raw.size());
    for (const char c : raw) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out;
}

using TPlaceholders = std::vector<std::pair<QByteArray, QByteArray>>;

// Every placeholder of AText replaced in one pass, so that text put in is never searched again.
QByteArray substitute(const QByteArray& AText, const TPlaceholders& APlaceholders)
{
    QByteArray out;
    out.reserve(AText.size() + 256);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = AText.indexOf("${", from);
        if (at < 0) break;
        out.append(AText.constData() + from, at - from);
        const QByteArrayView rest(AText.constData() + at, AText.size() - at);
        // The names include the closing brace, so one name cannot match as the beginning of a
        // longer one.
        const auto found = std::find_if(APlaceholders.begin(), APlaceholders.end(),
                                        [&rest](const auto& APair) { return rest.startsWith(APair.first); });
        // An unknown placeholder stays in the text as written: only the "$" is copied here, and
        // the rest follows as plain text in the next round.
        if (found == APlaceholders.end()) {
            out += '$';
            from = at + 1;
        } else {
            out += found->second;
            from = at + found->first.size();
        }
    }
    out.append(AText.constData() + from, AText.size() - from);
    return out;
}

// Gives no value when the file cannot be opened or is over the limit; an empty file gives an empty
// text, which then fails in the parser.
std::optional<QByteArray> readFile(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > MaxMenuFileBytes) {
        VMLog(MenuSection, u"menu file too large: "_s + APath, TVMLogType::ltExclamation);
        return std::nullopt;
    }
    return file.readAll();
}

// Parses UTF-8 JSON text; throws nlohmann's parse error or TTooDeep.
json parseOrThrow(const QByteArray& AText)
{
    // The outermost value has depth 0, so 256 nested levels pass and the 257th stops the parser
    // before the tree grows further.
    const json::parser_callback_t guard = [](int ADepth, json::parse_event_t AEvent, json&) {
        if ((AEvent == json::parse_event_t::object_start || AEvent == json::parse_event_t::array_start)
            && ADepth >= MaxNesting)
            throw TTooDeep{};
        return true;
    };
    try {
        return json::parse(AText.cbegin(), AText.cend(), guard);
    } catch (const TTooDeep&) {
        throw Exception(u"nesting too deep"_s);
    }
}

// For files the menu can do without: any failure becomes an empty result. Where a failure must end
// the build, parseOrThrow is called directly.
std::optional<json> parse(const QByteArray& AText)
{
    try {
        return parseOrThrow(AText);
    } catch (...) {
        return std::nullopt;
    }
}

// The files of one menu folder. Only files below the variant folder are taken (a link leading
// out of it is refused), in path order.
class TMenuFolder
{
public:
    explicit TMenuFolder(const QString& AUIDir)
        : FDir(VMIncludePathDelimiter(AUIDir)), FCanonical(QFileInfo(AUIDir).canonicalFilePath())
    {
    }

    const QString& Dir() const { return FDir; }

    // False for a missing file.
    bool Inside(const QString& APath) const
    {
        // A link is resolved itself, and a dangling one resolves to an empty path, which counts as
        // missing. For a plain file only the folder needs resolving, and that result is kept, so
        // many files in one folder cost one lookup.
        const QFileInfo info(APath);
        QString canonical;
        if (info.isSymLink()) {
            canonical = info.canonicalFilePath();
        } else if (info.exists()) {
            // A file that is no link lies where its folder lies.
            const QString parent = info.absolutePath();
            auto it = FParents.constFind(parent);
            if (it == FParents.constEnd()) it = FParents.insert(parent, QFileInfo(parent).canonicalFilePath());
            if (!it->isEmpty()) canonical = *it + u'/' + info.fileName();
        }
        if (canonical.isEmpty() || FCanonical.isEmpty()) return false;
        // The slash keeps a neighbour with the same beginning out: "/menu/ui2/a.json" does not lie
        // below "/menu/ui".
        if (canonical.startsWith(FCanonical + u'/')) return true;
        VMLog(MenuSection, u"menu file outside the UI folder refused: "_s + APath, TVMLogType::ltExclamation);
        return false;
    }

    QStringList JsonFiles(const QString& ASubDir) const
    {
        TVMFiles files;
        VMSearchFiles(FDir + ASubDir, files, u"*.json"_s, true);
        QStringList result;
        for (const TVMFile& file : files)
            if (!file.IsDir && Inside(file.Path)) result.append(file.Path);
        // Sorting makes the menu independent of the order in which the search returns the files.
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    QString FDir;
    QString FCanonical;
    // Canonical paths of the folders met, by their absolute path.
    mutable QHash<QString, QString> FParents;
};

QByteArray formatPrice(qint32 AValue)
{
    return jsonEscaped(VMFormatNumber(AValue));
}

// Meta values replace the component's own only when they have the right type; otherwise the
// component keeps what its file says.
void copyMetaTagAndSort(const json* AMeta, json& AComponent)
{
    if (!AMeta || !AMeta->is_object()) return;
    if (const json* tag = member(*AMeta, "tag"); tag && tag->is_array()) AComponent["tag"] = *tag;
    if (const json* sort = member(*AMeta, "sort"); sort && sort->is_number_integer()) AComponent["sort"] = *sort;
}

json buildMenu(const TcmGoodsList& AGoodsList, const QString& AUIDir, const QString& ARootURL)
{
    VMLogMessage(ARootURL, TVMLogType::ltExclamation);
    const TMenuFolder folder(AUIDir);

    // ui.json
    const std::optional<QByteArray> uiText = readFile(folder.Dir() + u"ui.json"_s);
    if (!uiText) throw Exception(u"ui.json cannot be read"_s);
    const json ui = parseOrThrow(*uiText);
    if (!ui.is_object()) throw Exception(u"ui.json is no object"_s);
    json result = json::object();
    bool allowReload = false;
    std::string fontFamily;
    if (const json* menu = member(ui, "menu")) {
        if (!menu->is_object()) throw Exception(u"ui.json's menu is no object"_s);
        // A value of the wrong type makes get throw and ends the build, while a missing one keeps
        // the default.
        if (const json* value = member(*menu, "allowReload")) allowReload = value->get<bool>();
        if (const json* value = member(*menu, "fontFamily")) fontFamily = value->get<std::string>();
    }
    result["allowReload"] = allowReload;
    result["fontFamily"] = fontFamily;
    result["pages"] = json::object();
    result["items"] = json::array();
    // Both keys exist before the references are taken, and no further key may be added to the
    // result afterwards: an ordered_json object stores its members in a vector, which may move
    // them when it grows.
    json& pages = result["pages"];
    json& items = result["items"];

    const TPlaceholders common{{"${root}", jsonEscaped(ARootURL)},
                               {"${menu_root}", jsonEscaped(GoodsMenuRootURL(AUIDir, ARootURL))}};

    // meta.json: anything unreadable counts as empty.
    json meta = json::object();
    if (const std::optional<QByteArray> text = readFile(folder.Dir() + u"items/meta.json"_s)) {
        if (std::optional<json> parsed = parse(*text); parsed && parsed->is_object()) meta = std::move(*parsed);
    }
    TVMMetaTagList tags(meta);

    // Goods items.
    std::optional<QByteArray> defaultItem;
    // Remembers the attempt, not its success, so a default file that cannot be read is not tried
    // again for every goods.
    bool defaultRead = false;
    // The goods category by category, taken under the list's lock.
    for (const TcmGoods* goods : AGoodsList.GoodsByCategory()) {
        if (!goods->Enabled || !goods->CanOrderIt) continue;
        const QString code = goods->GoodsCode();
        const QString own = folder.Dir() + u"items/goods/"_s + code + u".json"_s;
        std::optional<QByteArray> text;
        if (folder.Inside(own)) {
            text = readFile(own);
            // A goods with a file of its own that cannot be read is left out; it does not fall
            // back to the default item.
            if (!text) continue;
        } else {
            if (!defaultRead) {
                const QString file = folder.Dir() + u"items/goods/_default.json"_s;
                if (folder.Inside(file)) defaultItem = readFile(file);
                defaultRead = true;
            }
            if (!defaultItem) throw Exception(u"no menu item for the goods "_s + code);
            text = defaultItem;
        }
        TPlaceholders placeholders = common;
        placeholders.insert(placeholders.end(),
                            {{"${goods_code}", jsonEscaped(code)},
                             {"${goods_name}", jsonEscaped(goods->Name)},
                             {"${goods_short_name}", jsonEscaped(goods->ShortName)},
                             {"${goods_description}", jsonEscaped(goods->Description)},
                             {"${goods_price_base}", formatPrice(goods->PriceSetting.BasePrice)},
                             {"${goods_price_min}", formatPrice(goods->GetMinPrice())},
                             {"${goods_price_max}", formatPrice(goods->GetMaxPrice())},
                             {"${goods_price_piece}", formatPrice(goods->GetPiecePrice())}});
        // Replacing before parsing lets placeholders stand in any string, the id included, so the
        // shared default item can get a different id for each goods.
        const std::optional<json> item = parse(substitute(*text, placeholders));
        if (!item) continue;
        const json* id = member(*item, "id");
        const json* component = member(*item, "component");
        if (!id || !id->is_string() || !component || !component->is_object()) continue;
        json copy = *component;
        const json* metaEntry = memberOf(meta, id->get_ref<const std::string&>());
        if (metaEntry && !metaEntry->is_object()) metaEntry = nullptr;
        const json* metaTag = metaEntry ? member(*metaEntry, "tag") : nullptr;
        if (metaEntry) {
            if (metaTag && metaTag->is_array()) copy["tag"] = *metaTag;
            // The goods code becomes a tag as well, so filters can name a single goods. If the
            // component has no tag yet, indexing creates a null, which push_back turns into an
            // array.
            copy["tag"].push_back(code.toStdString());
            if (const json* sort = member(*metaEntry, "sort"); sort && sort->is_number_integer())
                copy["sort"] = *sort;
            if (const json* recommend = member(*metaEntry, "recommendTag"); recommend && recommend->is_array())
                copy["recommendTag"] = *recommend;
        }
        TVMMetaTag* entry;
        // With meta tags, every registered entry that has a tag beginning with one of this item's
        // tags is enabled too. Without them the goods gets an entry of its own but enables no
        // others.
        if (metaTag && metaTag->is_array()) {
            tags.SetEnables(copy["tag"]);
            entry = tags.AddOrSetTag(code, &copy["tag"]);
        } else {
            entry = tags.AddOrSetTag(code, nullptr);
        }
        entry->Enabled = true;
        items.push_back(std::move(copy));
    }

    // Extra items, read once: their filters first, then those that have something to show.
    std::vector<json> extras;
    for (const QString& file : folder.JsonFiles(u"items/extra"_s)) {
        const std::optional<QByteArray> text = readFile(file);
        if (!text) continue;
        // Only the common placeholders are known here; a goods placeholder in an extra item stays
        // as written.
        std::optional<json> item = parse(substitute(*text, common));
        if (item) extras.push_back(std::move(*item));
    }
    for (const json& item : extras) {
        const json* id = member(item, "id");
        const json* component = member(item, "component");
        if (!id || !id->is_string() || !component || !component->is_object()) continue;
        TVMMetaTag* entry = tags.FindItem(toQString(*id));
        const json* action = member(*component, "action");
        // An item that is not in the register has nowhere to keep a filter. The register holds the
        // ids with a tag array in meta.json and the codes of the goods handled above.
        if (!entry || !action || !action->is_object()) continue;
        const json* type = member(*action, "type");
        if (!type || !type->is_string() || toQString(*type).compare(u"filter"_s, Qt::CaseInsensitive) != 0) continue;
        const json* value = member(*action, "value");
        QStringList filter;
        if (value && value->is_array()) {
            // Elements that are no strings are taken as their JSON text, so the number 5 filters
            // for the tag "5".
            for (const json& element : *value)
                filter.append(element.is_string() ? toQString(element) : QString::fromStdString(element.dump()));
        } else if (value && value->is_string()) {
            filter.append(toQString(*value));
        }
        entry->Filter = filter;
    }
    // Must run after the last goods and the last filter are recorded and before anything below
    // asks what is enabled.
    tags.Analyze();

    // Pages.
    for (const QString& file : folder.JsonFiles(u"pages"_s)) {
        const std::optional<QByteArray> text = readFile(file);
        if (!text) continue;
        std::optional<json> page = parse(substitute(*text, common));
        if (!page) continue;
        // A page that parses but has no string id throws and ends the whole build, whereas a page
        // that does not parse is only skipped. The id becomes the key in the result and is taken
        // out of the page.
        const std::string id = page->at("id").get<std::string>();
        page->erase("id");
        if (auto filters = page->find("filters"); filters != page->end() && filters->is_array()) {
            // Runs from the end, because erasing moves the later elements down; going forward
            // would skip the one after each erased filter.
            for (auto i = static_cast<std::ptrdiff_t>(filters->size()) - 1; i >= 0; --i) {
                const json& element = (*filters)[static_cast<size_t>(i)];
                if (!element.is_object()) continue;
                const json* tag = member(element, "tag");
                // A filter whose tag is a single string is kept without a test. Only tag lists are
                // checked, and a missing or empty list counts as nothing enabled, so that filter
                // goes.
                if (tag && tag->is_string()) continue;
                if (!tags.IsEnabledByTag(stringsOf(tag))) filters->erase(static_cast<size_t>(i));
            }
        }
        // Pages sharing an id overwrite each other; the last one in path order stays.
        pages[id] = std::move(*page);
    }

    for (const json& item : extras) {
        const json* id = member(item, "id");
        const json* component = member(item, "component");
        if (!id || !id->is_string() || !component || !component->is_object()) continue;
        // False for an id without a register entry as well, so such an extra item does not appear
        // in the menu.
        if (!tags.IsEnabled(toQString(*id))) continue;
        json copy = *component;
        copyMetaTagAndSort(memberOf(meta, id->get_ref<const std::string&>()), copy);
        items.push_back(std::move(copy));
    }
    return result;
}

}  // namespace

// --- Tag register ----------------------------------------------------------------------------

bool TVMMetaTag::Exists(const QString& ATag) const
{
    // True when one of the entry's tags begins with ATag: an entry tagged "photo_l" exists for
    // "PHOTO", but one tagged "photo" does not exist for "photo_l".
    return std::any_of(Tags.begin(), Tags.end(), [&ATag](const QString& ATagOf) { return tagMatches(ATagOf, ATag); });
}

void TVMMetaTag::Assign(const TVMMetaTag& ASource)
{
    id = ASource.id;
    Tags = ASource.Tags;
    Filter = ASource.Filter;
    // The enabled state is not copied; the copy has to earn it again from the goods.
    Enabled = false;
}

TVMMetaTagList::TVMMetaTagList(const json& AMeta)
{
    if (!AMeta.is_object()) return;
    for (const auto& [key, value] : AMeta.items()) {
        // Ids without a tag array get no entry, so later lookups do not find them.
        const json* tag = member(value, "tag");
        if (tag && tag->is_array()) AddOrSetTag(QString::fromStdString(key), tag);
    }
}

// Adds to the tags an entry already has and does not remove any. Ids are compared without case,
// and the first spelling is the one kept.
TVMMetaTag* TVMMetaTagList::AddOrSetTag(const QString& AId, const json* ATags)
{
    TVMMetaTag* entry = FindItem(AId);
    if (!entry) {
        FItems.push_back(std::make_unique<TVMMetaTag>());
        entry = FItems.back().get();
        entry->id = AId;
        // The index holds plain pointers. They stay valid while FItems grows, because each entry
        // is allocated on its own and only the owning pointers move.
        FIndex.insert(AId.toCaseFolded(), entry);
    }
    // Blank tags are dropped, so an empty filter, which matches only an empty tag, finds nothing
    // among tags added here.
    for (const QString& tag : stringsOf(ATags))
        if (!VMTrim(tag).isEmpty()) entry->Tags.append(tag);
    return entry;
}

TVMMetaTag* TVMMetaTagList::FindItem(const QString& AId) const
{
    return FIndex.value(AId.toCaseFolded(), nullptr);
}

bool TVMMetaTagList::IsEnabled(const QString& AId) const
{
    const TVMMetaTag* entry = FindItem(AId);
    return entry && entry->Enabled;
}

void TVMMetaTagList::SetEnables(const QString& ATag)
{
    // Looks at tags only and does not follow filters; entries that depend on others are left to
    // Analyze.
    for (const auto& entry : FItems)
        if (!entry->Enabled && entry->Exists(ATag)) entry->Enabled = true;
}

void TVMMetaTagList::SetEnables(const json& ATags)
{
    for (const QString& tag : stringsOf(&ATags)) SetEnables(tag);
}

bool TVMMetaTagList::IsEnabledByTag(const QStringList& ATags) const
{
    for (const QString& tag : ATags)
        for (const auto& entry : FItems)
            if (entry->Enabled && entry->Exists(tag)) return true;
    return false;
}

void TVMMetaTagList::Analyze()
{
    std::vector<int> failedDepth;
    for (const auto& entry : FItems) {
        if (entry->Enabled || entry->Filter.isEmpty()) continue;
        // Nothing turns enabled until a resolution succeeds, so failures stay valid within one.
        failedDepth.assign(FItems.size(), -1);
        // Resolve enables the entries it passed through on the way to a success, but not the one
        // it was started with, so that is done here.
        if (Resolve(entry.get(), 0, failedDepth)) entry->Enabled = true;
    }
}

// Answers whether one of the entry's filters leads to an enabled entry, directly or through
// entries that have filters themselves. The level limit also ends circles: if A filters for B and
// B for A, the search stops beyond level 5 and fails. AEntry must belong to this list, since its
// position selects its slot in AFailedDepth.
bool TVMMetaTagList::Resolve(TVMMetaTag* AEntry, int ALevel, std::vector<int>& AFailedDepth)
{
    if (ALevel > MaxFilterLevel) return false;
    const auto index = static_cast<size_t>(
        std::find_if(FItems.begin(), FItems.end(), [AEntry](const auto& AItem) { return AItem.get() == AEntry; })
        - FItems.begin());
    // A failure with as many levels left or more already answers this visit.
    const int remaining = MaxFilterLevel - ALevel;
    // Failing with 3 levels left settles a visit with 3 or fewer, but with 4 left the search could
    // reach further and is made again. The starting value -1 settles nothing.
    if (AFailedDepth[index] >= remaining) return false;
    for (const QString& filter : AEntry->Filter) {
        std::vector<TVMMetaTag*> matching;
        for (const auto& other : FItems)
            if (other->Exists(filter)) matching.push_back(other.get());
        // Entries already enabled are looked for first, which answers without descending when one
        // of them matches.
        for (const TVMMetaTag* other : matching)
            if (other->Enabled) return true;
        for (TVMMetaTag* other : matching)
            if (!other->Filter.isEmpty() && Resolve(other, ALevel + 1, AFailedDepth)) {
                other->Enabled = true;
                return true;
            }
    }
    // The maximum is kept because circles can record the same entry at a deeper level first.
    AFailedDepth[index] = std::max(AFailedDepth[index], remaining);
    return false;
}

void TVMMetaTagList::Put() const
{
    // The three texts are put in by a single arg call, so a "%1" inside an id or tag is not
    // replaced in turn.
    for (const auto& entry : FItems)
        VMLogMessage(u"%1 -> %2 [%3]"_s.arg(entry->id, entry->Enabled ? u"TRUE"_s : u"FALSE"_s,
                                              entry->Tags.join(u", "_s)),
                     TVMLogType::ltExclamation);
}

// --- Menu --------------------------------------------------------------------------------------

json BuildKioskMenu(const TcmGoodsList* AGoodsList, const QString& AUIDir, const QString& ARootURL)
{
    try {
        // Raised inside the try block, so a missing list reaches the caller as the same "wrong
        // json" exception as any other failure, with the cause carried inside.
        if (!AGoodsList) throw Exception(u"no goods list"_s);
        return buildMenu(*AGoodsList, AUIDir, ARootURL);
    } catch (...) {
        throw EVMException(u"wrong json"_s, MenuSection, std::current_exception());
    }
}
