// The labelled lines that describe an item: its EXIF facts and its file facts.
#include "VMCatalog.h"

#include "VERarDateTime.h"
#include "VERarNumber.h"
#include "VMClassIcons.h"
#include "VMMediaData.h"

#include <QHash>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Builds labelled lines for display in two steps: a fixed list of labels and keys with empty
// values, then values filled in by position. The small helpers turn raw numbers into text, mostly
// giving an empty string for a value that is not known. Both static methods end in withoutKeys, so
// excluded lines are dropped only after the filling and the positions stay valid until then. The
// TcaItem methods just pass themselves on.
QString floatText(double AValue) { return QString::number(AValue, 'g', 15); }

QString dateText(TDateTime AValue)
{
    // Both 0 and NaN stand for "no date" here and give an empty value.
    return AValue == 0 || std::isnan(AValue) ? QString() : VMFormatDateTime(u"yyyy/mm/dd hh:nn:ss"_s, AValue);
}

QString fromTable(int AValue, const QHash<int, QString>& ATable, const QString& AOther = {})
{
    // A value missing from the table gives AOther, which is empty unless the caller names a text.
    return ATable.value(AValue, AOther);
}

TcaInfos withoutKeys(const TcaInfos& AInfos, const QStringList& AExcludeKeys)
{
    TcaInfos result;
    // The order of the remaining lines is kept, and keys must match exactly, case included.
    for (const TcaInfo& info : AInfos)
        if (!AExcludeKeys.contains(info.Key, Qt::CaseSensitive)) result << info;
    return result;
}

QString exposureText(double ATime)
{
    if (ATime == 0) return {};
    // The time is shown as a reciprocal: 0.008 gives 1 / 0.008 = 125 and so "1/125 秒".
    const QString text = u"1/"_s + QString::number(VMRound(1.0 / ATime)) + u" 秒"_s;
    return floatText(ATime).trimmed().isEmpty() ? QString() : text;
}

QString biasText(double ABias)
{
    if (ABias == 0) return u"0.0EV(0/100)"_s;
    QString fraction;
    VMFloatToFraction(ABias, fraction);
    // The sign is written separately, so the number after it is the absolute value with one
    // decimal: -0.7 starts with "-0.7EV".
    return (ABias > 0 ? u"+"_s : u"-"_s) + QString::number(std::fabs(ABias), 'f', 1) + u"EV/("_s + fraction + u")"_s;
}

QString versionText(const QString& AVersion)
{
    if (AVersion.size() != 4) return AVersion;
    bool ok = false;
    // Four characters are read as two digits before the point and two after: "0230" becomes
    // "02.30", then 2.3, shown as "2.3". Text that is not a number is returned unchanged.
    const double value = (AVersion.left(2) + u'.' + AVersion.mid(2)).toDouble(&ok);
    return ok ? floatText(value) : AVersion;
}

}  // namespace

TcaInfos TVMCatalog::GetExifInfos(TcaItem* AItem, const QStringList& AExcludeKeys)
{
    // The order matters: the assignments below address these lines by index, so a line added or
    // moved here needs the indexes changed too.
    static const char16_t* const lines[][2] = {
        {u"メーカー", u"MAKER"},           {u"モデル", u"MODEL"},
        {u"色空間", u"COLORSPACE"},        {u"画像幅", u"IMAGEWIDTH"},
        {u"画像高さ", u"IMAGEHEIGHT"},     {u"フラッシュ", u"FLASH"},
        {u"焦点距離", u"FOCALLENGTH"},     {u"絞り", u"FNUMBER"},
        {u"シャッター", u"EXPOSURETIME"},  {u"ISO感度", u"ISOSPEEDRATING"},
        {u"測光方式", u"METERINGMODE"},    {u"露出プログラム", u"EXPOSUREPROGRAM"},
        {u"露出補正", u"EXPOSUREBIASVALUE"}, {u"撮影日時", u"DATETIMEORIGINAL"},
        {u"タイトル", u"TITLE"},           {u"コメント", u"COMMENT"},
        {u"作成者", u"COPYRIGHT"},         {u"EXIFバージョン", u"EXIFVAERSION"},
    };
    TcaInfos infos;
    for (const auto& line : lines) infos << TcaInfo{QString::fromUtf16(line[0]), QString(), QString::fromUtf16(line[1])};
    const std::unique_ptr<TieExifData> exif = AItem && AItem->HasExifData() ? AItem->GetExifDataCopy() : nullptr;
    // Without an item or EXIF record the labels still come back, with empty values. This also
    // covers a record removed between HasExifData and the copy, since each takes the lock on its
    // own. AItem is not null after this.
    if (!exif) return withoutKeys(infos, AExcludeKeys);

    const auto side = [](int AExif, int AItemValue) {
        // The EXIF figure wins; the item's own size is used when EXIF says 0, and 0 in both gives
        // an empty value.
        return AExif != 0 ? QString::number(AExif) : AItemValue != 0 ? QString::number(AItemValue) : QString();
    };
    infos[0].Value = exif->Make;
    infos[1].Value = exif->Model;
    infos[2].Value = fromTable(exif->ColorSpace, {{1, u"sRGB"_s}, {65535, u"sRGB以外"_s}}, u"不明"_s);
    infos[3].Value = side(exif->ExifImageWidth, AItem->ImageWidth());
    infos[4].Value = side(exif->ExifImageHeight, AItem->ImageHeight());
    // No fallback text is given, so a flash value outside these four leaves the line empty.
    infos[5].Value = fromTable(exif->Flash, {{0, u"フラッシュ非発光"_s},
                                             {1, u"フラッシュ発光(反射光検出機構なし)"_s},
                                             {5, u"フラッシュ発光(反射光は非検出)"_s},
                                             {7, u"フラッシュ発光(反射光を検出)"_s}});
    infos[6].Value = floatText(exif->FocalLength) + u" mm"_s;
    infos[7].Value = u"F"_s + floatText(exif->FNumber);
    infos[8].Value = exposureText(exif->ExposureTime);
    infos[9].Value = u"ISO"_s + QString::number(exif->ISOSpeedRatings[0]);
    infos[10].Value = fromTable(exif->MeteringMode, {{0, u"不明"_s}, {1, u"平均測光"_s}, {2, u"中央重点"_s},
                                                     {3, u"スポット"_s}, {4, u"多点スポット"_s},
                                                     {5, u"マルチセグメント"_s}, {6, u"部分測光"_s},
                                                     {255, u"その他"_s}});
    infos[11].Value = fromTable(exif->ExposureProgram, {{1, u"マニュアル設定"_s}, {2, u"通常プログラムAE"_s},
                                                        {3, u"絞り優先"_s}, {4, u"シャッター速度優先"_s},
                                                        {5, u"低速プログラム"_s}, {6, u"高速プログラム"_s},
                                                        {7, u"ポートレートモード"_s}, {8, u"風景モード"_s}});
    infos[12].Value = biasText(exif->ExposureBiasValue);
    infos[13].Value = dateText(exif->DateTimeOriginal);
    infos[14].Value = exif->ImageDescription;
    infos[15].Value = exif->UserComment;
    infos[16].Value = exif->Copyright;
    infos[17].Value = versionText(exif->ExifVersion);
    return withoutKeys(infos, AExcludeKeys);
}

TcaInfos TVMCatalog::GetItemInfos(TcaItem* AItem, const QStringList& AExcludeKeys)
{
    TcaInfos infos = {{u"名前"_s, {}, u"NAME"_s},         {u"種類"_s, {}, u"KIND"_s},
                      {u"更新日時"_s, {}, u"DATE"_s},     {u"フルパス"_s, {}, u"FULLPATH"_s},
                      {u"サイズ"_s, {}, u"SIZE"_s},       {u"画像サイズ"_s, {}, u"IMAGESIZE"_s}};
    // With no item the six labels are returned with empty values.
    if (AItem) {
        infos[0].Value = AItem->Caption();
        // Icon() can return null; the kind then stays empty.
        if (TVMIcon* icon = AItem->Icon()) infos[1].Value = icon->Info;
        infos[2].Value = dateText(AItem->FileDate());
        infos[3].Value = AItem->FilePath();
        infos[4].Value = VMFormatSize(AItem->FileSize(), true);
        // A size is shown only when both sides are known, for example "4000 x 3000".
        if (AItem->ImageWidth() != 0 && AItem->ImageHeight() != 0)
            infos[5].Value = QString::number(AItem->ImageWidth()) + u" x "_s + QString::number(AItem->ImageHeight());
    }
    return withoutKeys(infos, AExcludeKeys);
}

TcaInfos TcaItem::GetExifInfos(const QStringList& AExcludeKeys)
{
    return TVMCatalog::GetExifInfos(this, AExcludeKeys);
}

TcaInfos TcaItem::GetItemInfos(const QStringList& AExcludeKeys)
{
    return TVMCatalog::GetItemInfos(this, AExcludeKeys);
}
