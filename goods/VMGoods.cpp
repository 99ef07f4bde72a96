/*
 * Answers questions about a single goods from its plain setting fields: its category, its print
 * size and aspect, whether it needs an overlay or a design, and what belongs to an optional goods.
 * Results are worked out anew on each call and not stored, so they follow later changes to the
 * fields. The size and aspect getters share one test, SheetDirIsVertical, which swaps width and
 * height for upright design sheets. Place and category come from the owning goods list and need it
 * to be alive. Only the selection status and properties are reset here, by ClearStatus.
 */
#include "VMGoods.h"

#include "VERarFile.h"

#include <algorithm>

using namespace Qt::StringLiterals;

TcmGoods::TcmGoods(TcmGoodsList* AList) : FList(AList)
{
    ClearStatus(true);
}

TcmGoods::~TcmGoods()
{
    ClearCache();
}

int TcmGoods::Index() const
{
    return FList ? FList->IndexOf(this) : -1;
}

QString TcmGoods::GoodsCategoryCode() const
{
    if (GoodsId.isEmpty()) return QString();
    const QChar first = GoodsId.at(0);
    if (GoodsType.compare(u"PRA"_s, Qt::CaseInsensitive) == 0 && (first == u'I' || first == u'i'))
        return u"PRA-B"_s;
    return GoodsType + u'-' + first;
}

bool TcmGoods::IsPrintGoods() const
{
    return GoodsSystemType == TcmGoodsSystemType::gstPrint || GoodsSystemType == TcmGoodsSystemType::gstMoviePrint;
}

bool TcmGoods::IsCustomPrintGoods() const
{
    return IsPrintGoods() && PrintSetting.Mode == TcmGoodsPrintMode::pmCustom;
}

bool TcmGoods::IsReqOverlay() const
{
    if (IsDiscGoods() || IsShareGoods()) return false;
    if (IsCustomPrintGoods()) return true;
    return PrintSetting.AllowFrame || PrintSetting.AllowCustomString || PrintSetting.AllowCustomImage;
}

// Movie prints answer false here even when the setting is on; code that must include them reads
// CustomPrintSetting.EditWithDesign directly, as SheetDirIsVertical does.
bool TcmGoods::EditWithDesign() const
{
    return GoodsSystemType == TcmGoodsSystemType::gstPrint && CustomPrintSetting.EditWithDesign;
}

bool TcmGoods::AltMode() const
{
    return GoodsSystemType == TcmGoodsSystemType::gstPrint && CustomPrintSetting.AltMode;
}

bool TcmGoods::ForceLandscape() const
{
    return GoodsSystemType == TcmGoodsSystemType::gstPrint && CustomPrintSetting.ForceLandscape;
}

bool TcmGoods::SheetDirIsVertical() const
{
    return IsCustomPrintGoods() && CustomPrintSetting.EditWithDesign
           && CustomPrintSetting.SheetDir == TcmGoodsSheetDir::tdVertical;
}

// A plain print's aspect lies the way its print size does (held landscape in pixels),
// however the goods file wrote it; other prints keep it as written.
qint32 TcmGoods::PrintAspectX() const
{
    if (PrintSetting.Mode == TcmGoodsPrintMode::pmNormal) {
        // A square print counts as landscape. PrintAspectY must use the same test, so that one
        // returns the larger side and the other the smaller: 89 x 127 on a 1500 x 1051 print gives
        // X 127 and Y 89.
        const bool landscape = PrintWidth() >= PrintHeight();
        return landscape ? std::max(PrintSetting.BaseAspectX, PrintSetting.BaseAspectY)
                         : std::min(PrintSetting.BaseAspectX, PrintSetting.BaseAspectY);
    }
    return SheetDirIsVertical() ? PrintSetting.BaseAspectY : PrintSetting.BaseAspectX;
}

qint32 TcmGoods::PrintAspectY() const
{
    if (PrintSetting.Mode == TcmGoodsPrintMode::pmNormal) {
        const bool landscape = PrintWidth() >= PrintHeight();
        return landscape ? std::min(PrintSetting.BaseAspectX, PrintSetting.BaseAspectY)
                         : std::max(PrintSetting.BaseAspectX, PrintSetting.BaseAspectY);
    }
    return SheetDirIsVertical() ? PrintSetting.BaseAspectX : PrintSetting.BaseAspectY;
}

qint32 TcmGoods::PrintWidth() const
{
    return SheetDirIsVertical() ? PrintSetting.BaseHeight : PrintSetting.BaseWidth;
}

qint32 TcmGoods::PrintHeight() const
{
    return SheetDirIsVertical() ? PrintSetting.BaseWidth : PrintSetting.BaseHeight;
}

qint32 TcmGoods::PrintWidthSpecifyDPM(qint32 ADPM) const
{
    // The division comes first and drops the remainder, so the result is a whole multiple of ADPM:
    // 1205 pixels at DPM 12 give 100, and with ADPM 6 the result is 600.
    return PrintSetting.DPM == 0 ? 0 : ADPM * (PrintWidth() / PrintSetting.DPM);
}

qint32 TcmGoods::PrintHeightSpecifyDPM(qint32 ADPM) const
{
    return PrintSetting.DPM == 0 ? 0 : ADPM * (PrintHeight() / PrintSetting.DPM);
}

qint32 TcmGoods::CustomPrintImageWidth() const
{
    return SheetDirIsVertical() ? CustomPrintSetting.BaseImageHeight : CustomPrintSetting.BaseImageWidth;
}

qint32 TcmGoods::CustomPrintImageHeight() const
{
    return SheetDirIsVertical() ? CustomPrintSetting.BaseImageWidth : CustomPrintSetting.BaseImageHeight;
}

qint32 TcmGoods::ReferenceWidth() const
{
    if (IsDiscGoods() || IsShareGoods()) return 0;
    // The print's size as the goods file wrote it.
    if (PrintSetting.Mode == TcmGoodsPrintMode::pmNormal) return PrintSetting.BaseAspectX;
    if (PrintSetting.DPM == 0) return 0;
    return CustomPrintImageWidth() / PrintSetting.DPM;
}

qint32 TcmGoods::ReferenceHeight() const
{
    if (IsDiscGoods() || IsShareGoods()) return 0;
    if (PrintSetting.Mode == TcmGoodsPrintMode::pmNormal) return PrintSetting.BaseAspectY;
    if (PrintSetting.DPM == 0) return 0;
    return CustomPrintImageHeight() / PrintSetting.DPM;
}

QString TcmGoods::OptionalGoodsBurnDir(const TcmGoods* AOptionalGoods) const
{
    const auto it = std::find(OptionalGoodsList.begin(), OptionalGoodsList.end(), AOptionalGoods);
    const auto index = it - OptionalGoodsList.begin();
    // The burn folders run parallel to OptionalGoodsList by position but may be fewer, so the
    // index is checked against both lists.
    if (it == OptionalGoodsList.end() || index >= OptionalGoodsBurnDirs.size()) return QString();
    return OptionalGoodsBurnDirs.at(index);
}

bool TcmGoods::OptionalGoodsPerDisc(const TcmGoods* AOptionalGoods) const
{
    const auto it = std::find(OptionalGoodsList.begin(), OptionalGoodsList.end(), AOptionalGoods);
    const auto index = it - OptionalGoodsList.begin();
    if (it == OptionalGoodsList.end() || index >= OptionalGoodsPerDiscs.size()) return false;
    return OptionalGoodsPerDiscs.at(index);
}

TcmGoodsRequestData TcmGoods::GetRequestDataInStart() const
{
    if (IsPrintGoods()) {
        // An existing PSD file decides first, even for a goods with only one design.
        if (!CustomPrintSetting.PSDFile.isEmpty() && VMFileExists(CustomPrintSetting.PSDFile))
            return TcmGoodsRequestData::grdAll;
        if (CustomPrintSetting.EditWithDesign && !CustomPrintSetting.OnlyOneDesign) return TcmGoodsRequestData::grdAll;
        return TcmGoodsRequestData::grdNone;
    }
    if (IsDiscGoods()) {
        if (MakeVideoSetting.BGMs.isEmpty()) return TcmGoodsRequestData::grdNone;
        // One missing music file is enough to request nothing.
        for (const QString& file : MakeVideoSetting.BGMs)
            if (!VMFileExists(file)) return TcmGoodsRequestData::grdNone;
        return TcmGoodsRequestData::grdAll;
    }
    return TcmGoodsRequestData::grdNone;
}

qint32 TcmGoods::SortIndex() const
{
    return FSortIndex >= 0 ? FSortIndex : Index();
}

TcmGoodsCategory* TcmGoods::Category() const
{
    // Looked up on each call; clearing the category list destroys the object, so the pointer must
    // not be kept beyond that.
    return FList ? FList->Categorys().FindCategory(GoodsCategoryCode()) : nullptr;
}

// Four fields joined by dashes, flags as 1 or 0: step 500, maximum 20, automatic step on and rough
// export off give "500-20-1-0".
QString TcmGoods::GetExportImagesSettingStr() const
{
    const TcmGoodsExportImagesSetting& s = ExportImagesSetting;
    return QString::number(s.StepMSec) + u'-' + QString::number(s.MaxNum) + u'-' + (s.AutoCalcStep ? u'1' : u'0')
           + u'-' + (s.RoughExport ? u'1' : u'0');
}


// The sort index and Cache survive even a full clear.
void TcmGoods::ClearStatus(bool AFull)
{
    FStatus = TcmGoodsStatus();
    if (AFull) Props.Clear();
}
