// The UI's view of the goods: one goods as JSON, the goods list as JSON, and the goods
// tests the UI and the menu rely on.
#include "VMGoods.h"

#include "VERarString.h"
#include "VMException.h"

#include <QMutexLocker>
#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

// The width of the trimmed unique name, in CP932 bytes.
constexpr int UniqueNameBytes = 60;

std::string utf8(const QString& AText)
{
    return AText.toStdString();
}

}  // namespace

// Builds the object from the settings and the current order status, so the result is a snapshot.
// The ordered JSON type keeps members in the order they are assigned here. An exception inside is
// passed on as the cause of an EVMException.
json TcmGoods::toJson() const
{
    try {
        json result = json::object();
        result["type"] = utf8(GoodsSystemTypeToStr(GoodsSystemType));
        result["code"] = utf8(GoodsCode());
        result["name"] = utf8(Name);
        result["nameShort"] = utf8(ShortName);
        result["kindOfSize"] = utf8(PrintSetting.KindOfSize);
        result["isExtend"] = PrintSetting.IsExtend;
        result["isOptional"] = IsOptional;
        // The array comes with its first tag: no tags, no member.
        for (const QString& tag : Tags) result["tags"].push_back(utf8(tag));
        result["tab"] = utf8(Tab);
        result["description"] = utf8(Description);
        result["enabled"] = Enabled;
        result["canOrderIt"] = CanOrderIt;
        result["canApplyDPOFQty"] = CanApplyDPOFQty;
        // The setting counts only for custom print goods; for others this is false whatever the
        // field holds.
        result["onlyOneDesign"] = CustomPrintSetting.OnlyOneDesign && IsCustomPrintGoods();
        result["allowAutoDatePrintSet"] = PrintSetting.IsExtend;
        // All four conditions must hold, so a Blu-ray goods that makes no video raises no caution.
        result["cautionForBluRay"] = IsDiscGoods() && DiscSetting.VMDisc && DiscSetting.MakeVideo
                                     && DiscSetting.DiscType == TcmGoodsDiscType::dtBluray;
        result["selected"] = Status().Selected;
        result["selectedNum"] = Status().SelectedNum;
        result["orderNum"] = Status().OrderNum;
        result["numFreq"] = NumberFrequency;
        const TcmGoodsPriceSetting& p = PriceSetting;
        json pricing = json::object();
        pricing["base"] = p.BasePrice;
        pricing["price1"] = p.Price1;
        pricing["price2"] = p.Price2;
        pricing["price3"] = p.Price3;
        pricing["price4"] = p.Price4;
        pricing["price5"] = p.Price5;
        pricing["limit1"] = p.Limit1;
        pricing["limit2"] = p.Limit2;
        pricing["limit3"] = p.Limit3;
        pricing["limit4"] = p.Limit4;
        pricing["limit5"] = p.Limit5;
        pricing["max"] = GetMaxPrice();
        pricing["min"] = GetMinPrice();
        result["pricing"] = std::move(pricing);
        result["piecePrice"] = GetPiecePrice();
        result["totalPrice"] = GetPrice();
        result["coverImage"] = utf8(CoverImage);
        // These two members exist only for disc goods, so a reader must not expect them elsewhere.
        if (IsDiscGoods()) {
            result["discType"] = utf8(GoodsDiscTypeToStr(DiscSetting.DiscType));
            result["makeVideo"] = DiscSetting.MakeVideo;
        }
        return result;
    } catch (...) {
        throw EVMException(u"failure to json"_s, u"TcmGoods.toJson"_s, std::current_exception());
    }
}

// A goods open to all matches any request. Asking for pmsAll matches only such goods.
bool TcmGoods::IsAllow(TcmGoodsPermission APermission) const
{
    return Permission == TcmGoodsPermission::pmsAll || Permission == APermission;
}

// Appending the code keeps goods of equal name apart: "Card" with code PRB-1 and suffix ".pdf"
// gives "Card (PRB-1).pdf". When trimming, the name is passed apart from prefix and tail, so it is
// the part to shorten.
QString TcmGoods::GetUniqueName(const QString& APrefix, const QString& ASuffix, bool ATrim) const
{
    const QString tail = u" ("_s + GoodsCode() + u')' + ASuffix;
    if (!ATrim) return APrefix + Name + tail;
    return VMFitTextToWidth(APrefix, tail, Name, UniqueNameBytes);
}

// One match between any given tag and any tag of the goods is enough; an empty ATags matches
// nothing. A given tag is taken as a prefix, and as ReadGoods adds the goods code to the tags,
// "PRA" finds "PRA-B1".
bool TcmGoods::IsMatchTags(const QStringList& ATags) const
{
    for (const QString& given : ATags)
        for (const QString& tag : Tags)
            if (given.isEmpty() ? tag.isEmpty() : QStringView(tag).startsWith(given, Qt::CaseInsensitive))
                return true;
    return false;
}

// Decides whether GetList and GetFileList apply SortFileList: for discs that make a video, for
// custom prints, and for codes beginning with PRA-B in any letter case.
bool TcmGoods::IsSortEnabled() const
{
    if (IsDiscGoods() && DiscSetting.MakeVideo) return true;
    if (IsCustomPrintGoods()) return true;
    return GoodsCode().left(5).compare(u"PRA-B"_s, Qt::CaseInsensitive) == 0;
}

// Walks the categories, not FItems, so goods appear in category order and only after RefreshInfos
// has entered them. Without a goods open to the kiosk, "list" is an empty array.
json TcmGoodsList::toJson() const
{
    QMutexLocker lock(&FStatusLock);
    try {
        json list = json::array();
        for (int c = 0; c < FCategorys.Count(); ++c)
            for (const TcmGoods* goods : FCategorys.Items(c)->List)
                if (goods->IsAllow(TcmGoodsPermission::pmsKiosk)) list.push_back(goods->toJson());
        json result = json::object();
        result["list"] = std::move(list);
        return result;
    } catch (...) {
        throw EVMException(u"failure to json"_s, u"TcmGoodsList.toJson"_s, std::current_exception());
    }
}

void TcmGoodsList::toJson(json& AJson) const
{
    AJson["goodsList"] = toJson();
}
