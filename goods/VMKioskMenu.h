#pragma once
// The web UI's start menu: the item and page files of a UI variant folder filled with the
// goods of the goods list, the extra items and page filters kept only where some goods
// carries their tags.

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <vector>

class TcmGoodsList;

// One entry of the tag register: a menu item id (or a goods code) with its tags.
class TVMMetaTag
{
public:
    QString id;
    QStringList Tags;
    // For a filter item: the tags it filters by.
    QStringList Filter;
    bool Enabled = false;

    // Some tag begins with ATag, without case (an empty ATag matches only an empty tag).
    bool Exists(const QString& ATag) const;
    // Copies id, tags and filter; Enabled becomes false.
    void Assign(const TVMMetaTag& ASource);
};

class TVMMetaTagList
{
public:
    TVMMetaTagList() = default;
    // One entry per member of AMeta whose value is an object with a "tag" array.
    explicit TVMMetaTagList(const nlohmann::ordered_json& AMeta);

    int Count() const { return static_cast<int>(FItems.size()); }
    TVMMetaTag* Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }

    // The entry of AId (found without case, else appended) with every string of ATags that
    // is not blank appended to its tags. ATags may be null or of another type: no tags.
    TVMMetaTag* AddOrSetTag(const QString& AId, const nlohmann::ordered_json* ATags);
    TVMMetaTag* FindItem(const QString& AId) const;
    bool IsEnabled(const QString& AId) const;
    // Enables every entry with a tag matching ATag (or a string of the array ATags).
    void SetEnables(const QString& ATag);
    void SetEnables(const nlohmann::ordered_json& ATags);
    // Some entry with a tag matching one of ATags is enabled; false for no tags.
    bool IsEnabledByTag(const QStringList& ATags) const;
    // Enables the filter entries whose filter tags reach an enabled entry, directly or
    // through other filter entries (at most six levels).
    void Analyze();
    // Logs every entry as "<id> -> TRUE|FALSE [<tags>]".
    void Put() const;

private:
    bool Resolve(TVMMetaTag* AEntry, int ALevel, std::vector<int>& AFailedDepth);

    std::vector<std::unique_ptr<TVMMetaTag>> FItems;
    // Ids case-folded.
    QHash<QString, TVMMetaTag*> FIndex;
};

// The menu of the UI variant folder AUIDir for AGoodsList: {"allowReload", "fontFamily",
// "pages", "items"}. ARootURL is the page's URL without its "index.html". Raises
// EVMException "wrong json" with the cause when ui.json or a goods item cannot be taken.
nlohmann::ordered_json BuildKioskMenu(const TcmGoodsList* AGoodsList, const QString& AUIDir, const QString& ARootURL);
