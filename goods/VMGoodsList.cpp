/*
 * Loads goods from enciphered INI files and keeps them together with the indexes built over them.
 * LoadFromDir empties the list and sends each folder's file through Add, which deciphers it and
 * has ReadGoods fill and judge a new goods. It then turns the codes of bundled and optional goods
 * into pointers and finishes with RefreshInfos. FItems owns the goods, while categories, sizes and
 * the links between goods are plain pointers, so these must be rebuilt when goods are removed.
 * ApplyUIImageURIs touches only goods already present, so it belongs after loading.
 */
#include "VMGoods.h"
#include "VMGoodsRandom.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMException.h"
#include "VMIniFile.h"
#include "VMLogger.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString SecGoods = u"Goods"_s;
const QString SecPrint = u"Print"_s;
const QString SecDisc = u"Disc"_s;
const QString InvalidGoodsMessage = u"不正な商品情報が存在しました。\r\n"_s;

QString programKey()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

// Deciphers AFile into a UTF-8 INI document; false (logged) when it does not decipher or
// is not UTF-8 text.
bool loadGoodsIni(const QString& AFile, const QString& AKey, TVMIniFile& AIni)
{
    // The deciphered text is held in a memory buffer and handed on from there, not through a file.
    QBuffer plain;
    try {
        if (!VMDecryptFile(AFile, plain, AKey)) {
            VMLog(u"TcmGoodsList.Add"_s, u"goods file does not decipher: "_s + AFile, TVMLogType::ltExclamation);
            return false;
        }
    } catch (const std::exception&) {
        VMLog(u"TcmGoodsList.Add"_s, u"goods file cannot be read: "_s + AFile, TVMLogType::ltExclamation);
        return false;
    }
    // The decoder works only when its result is converted to a string, so the cast is what makes
    // hasError meaningful even though the text is thrown away.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder(plain.data()));
    if (decoder.hasError()) {
        VMLog(u"TcmGoodsList.Add"_s, u"goods file is not UTF-8 text: "_s + AFile, TVMLogType::ltExclamation);
        return false;
    }
    // Reading has to start at the first byte, wherever deciphering left the position.
    plain.seek(0);
    AIni.LoadFromUTFStream(&plain);
    return true;
}

// The custom folder's sub-folder of the goods when it holds AName, else empty.
QString customFile(const QString& ACustomDir, const QString& ACode, const QString& AName)
{
    // Without a custom folder, the caller falls back to the setting file in the goods' own folder.
    if (ACustomDir.isEmpty()) return QString();
    const QString sub = GoodsResolveFile(ACustomDir, ACode, u"TcmGoodsList.Add"_s);
    // The sub-folder is created before the file is looked for, so it can exist without holding any
    // file.
    if (sub.isEmpty() || !VMForceDirectories(sub)) return QString();
    const QString file = VMIncludePathDelimiter(sub) + AName;
    return VMFileExists(file) ? file : QString();
}

}  // namespace

// Joins a relative name from a settings file to ADir, with "/" as separator: "img\a.psd" becomes
// "img/a.psd" below the folder. An absolute path, a drive letter or a ".." part gives an empty
// string and a log entry. The check is on the text alone; whether the file exists is left to the
// caller.
QString GoodsResolveFile(const QString& ADir, const QString& AValue, const QString& ASection)
{
    if (AValue.isEmpty()) return QString();
    QString value = AValue;
    value.replace(u'\\', u'/');
    // Comparing whole parts refuses "a/../b" but still accepts a name such as "a..b.psd".
    const QStringList parts = value.split(u'/', Qt::SkipEmptyParts);
    // The colon test also covers drive forms that isAbsolutePath does not report, such as
    // "C:a.psd".
    if (value.startsWith(u'/') || QDir::isAbsolutePath(value) || (value.size() > 1 && value.at(1) == u':')
        || parts.contains(u".."_s)) {
        VMLog(ASection, u"file outside the goods folder refused: "_s + AValue, TVMLogType::ltExclamation);
        return QString();
    }
    return VMIncludePathDelimiter(ADir) + value;
}

// Appends the last folder name of AUIDir to the base URL: "/app/ui/menu1/" has the parent
// "/app/ui/", which leaves "menu1/". ABaseUrl is joined as it stands, so it must bring its own
// trailing slash.
QString GoodsMenuRootURL(const QString& AUIDir, const QString& ABaseUrl)
{
    QString variant = AUIDir;
    variant.replace(u'\\', u'/');
    while (variant.endsWith(u'/')) variant.chop(1);
    const QString parent = VMIncludePathDelimiter(QFileInfo(variant).path());
    // A bare "menu1" has the parent "./", which is not its prefix, so the name is used whole.
    QString relative = variant.startsWith(parent) ? variant.mid(parent.size()) : variant;
    return ABaseUrl + VMIncludePathDelimiter(relative).replace(u'\\', u'/');
}

// Sets the starting values for SelfDatePrintInfo and creates the random engine, so FRandom is
// never null when a list is shuffled.
TcmGoodsList::TcmGoodsList() : FRandom(std::make_unique<TRandom>())
{
    SelfDatePrintInfo.TextType = TieDrawTextType::ttString;
    SelfDatePrintInfo.X = 5;
    SelfDatePrintInfo.Y = 5;
    SelfDatePrintInfo.Rotate = 0;
    SelfDatePrintInfo.Font = u"ＭＳ　Ｐゴシック"_s;
    SelfDatePrintInfo.Size = 60;
    SelfDatePrintInfo.Color = 0xFF00FF;
    SelfDatePrintInfo.AntiAlias = true;
    SelfDatePrintInfo.FrameSize = 3;
    SelfDatePrintInfo.FrameColor = 0xFFFFFF;
}


// Defined here, where VMGoodsRandom.h is included, because destroying FRandom needs the complete
// TRandom type.
TcmGoodsList::~TcmGoodsList() = default;

// Compares addresses, not codes, and gives -1 for a goods that is not in this list.
int TcmGoodsList::IndexOf(const TcmGoods* AGoods) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == AGoods) return static_cast<int>(i);
    return -1;
}

// Categories and sizes point to goods owned by FItems, so they are emptied before the goods are
// destroyed.
void TcmGoodsList::Clear()
{
    FCategorys.Clear();
    FSizes.Clear();
    FItems.clear();
}

void TcmGoodsList::ShowMessage(const QString& AText) const
{
    if (FMessageFunc)
        FMessageFunc(AText);
    else
        VMShowMessage(AText);
}

// Destroys the goods, after which the caller's pointer is invalid; an unknown pointer is ignored.
// Categories, sizes and links from other goods are not updated here. Add can call it without that
// work because a goods still being read is in none of them.
void TcmGoodsList::Delete(TcmGoods* AGoods)
{
    const int index = IndexOf(AGoods);
    if (index >= 0) FItems.erase(FItems.begin() + index);
}

// Adds a blank goods owned by the list. The pointer stays valid as the list grows, since each
// goods is allocated separately. The goods enters the categories only with the next RefreshInfos.
TcmGoods* TcmGoodsList::Append()
{
    return FItems.emplace_back(std::make_unique<TcmGoods>(this)).get();
}

// Gives the largest MaxFileSize among the enabled goods. The flag tells "no enabled goods" from a
// real value, and that case gives the default size.
qint64 TcmGoodsList::MostMaxSize() const
{
    qint64 result = 0;
    bool any = false;
    for (const auto& goods : FItems)
        if (goods->Enabled) {
            result = any ? std::max(result, goods->MaxFileSize) : goods->MaxFileSize;
            any = true;
        }
    return any ? result : GoodsDefaultMaxFileSize;
}

// Searches from the end, so the goods added last wins if two share a code. The comparison is
// case-sensitive.
TcmGoods* TcmGoodsList::FindGoods(const QString& ACode) const
{
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if ((*it)->GoodsCode() == ACode) return it->get();
    return nullptr;
}

// Returns the goods, or null if it was not taken. On null, ANotAccept tells the reason: true means
// the file has another version and can be skipped, false means any other refusal, which
// LoadFromDir treats as the end of loading.
TcmGoods* TcmGoodsList::Add(const QString& AIniFile, const QString& ACustomDir, bool& ANotAccept)
{
    ANotAccept = false;
    TVMIniFile ini;
    if (!loadGoodsIni(AIniFile, FCipherKey.isEmpty() ? programKey() : FCipherKey, ini)) return nullptr;

    QString customDir = ACustomDir;
    // A custom folder that cannot be made is dropped, and the goods loads with its own setting
    // files.
    if (!customDir.isEmpty() && !VMForceDirectories(customDir)) customDir.clear();

    const QString code = ini.ReadString(SecGoods, u"Code"_s, QString());
    if (code.startsWith(u"PRA-A"_s)) return nullptr;
    // A code already in the list returns the goods loaded earlier, and the rest of this file is
    // not read.
    if (TcmGoods* existing = FindGoods(code)) return existing;
    // The code must have exactly two parts: "DIA-01" gives type "DIA" and id "01", while "DIA" or
    // "DIA-01-2" is refused.
    const QStringList parts = code.split(u'-', Qt::SkipEmptyParts);
    if (parts.size() != 2) return nullptr;

    FItems.push_back(std::make_unique<TcmGoods>(this));
    TcmGoods* goods = FItems.back().get();
    goods->GoodsType = parts[0];
    goods->GoodsId = parts[1];
    // ReadGoods appends file names directly to this path, so it needs the trailing delimiter.
    goods->GoodsDir = VMIncludePathDelimiter(QFileInfo(AIniFile).absolutePath());
    if (ReadGoods(goods, ini, customDir, ANotAccept)) return goods;
    // The message uses the goods' name, so it has to come before Delete. A goods of another
    // version is removed without a message.
    if (!ANotAccept) ShowMessage(InvalidGoodsMessage + goods->GetUniqueName());
    Delete(goods);
    return nullptr;
}

// Fills the goods from the file and tells whether it is usable. A fault only clears the valid flag
// and reading goes on, so the caller must discard the goods on false. GoodsType, GoodsId and
// GoodsDir must be set beforehand, because the system type and file paths derive from them.
bool TcmGoodsList::ReadGoods(TcmGoods* AGoods, TVMIniFile& AIni, const QString& ACustomDir, bool& ANotAccept)
{
    TcmGoods& g = *AGoods;
    bool valid = true;
    const QString code = AIni.ReadString(SecGoods, u"Code"_s, QString());
    // A product of goods-file values in pixels; beyond a sane print size (or the integer
    // range) the goods is invalid.
    const auto pixels = [&valid, &code](qint64 AValue, qint64 AFactor, const QString& AName) -> qint32 {
        // The product is taken in 64 bits, so two 32-bit values cannot overflow before the range
        // test. For example, 12 x 89 gives 1068.
        const qint64 product = AValue * AFactor;
        if (product > GoodsMaxPixels || product < -GoodsMaxPixels) {
            VMLog(u"TcmGoodsList.Add"_s,
                  u"%1 %2: %3 x %4 out of range"_s.arg(code, AName).arg(AValue).arg(AFactor),
                  TVMLogType::ltExclamation);
            valid = false;
            return 0;
        }
        return qint32(product);
    };

    g.GoodsVersion = AIni.ReadInteger(SecGoods, u"Version"_s, 0);
    // Only version 4 is accepted. Setting ANotAccept as well lets LoadFromDir pass over the goods
    // and carry on.
    if (g.GoodsVersion != 4) {
        valid = false;
        ANotAccept = true;
    }
    g.CustomGoodsDir.clear();
    g.ElementDir = g.GoodsDir + u"Element/"_s;

    g.Name = AIni.ReadString(SecGoods, u"Name"_s, QString());
    g.ShortName = AIni.ReadString(SecGoods, u"ShortName"_s, QString());
    g.Description = AIni.ReadString(SecGoods, u"Description"_s, QString());
    g.Tags = AIni.ReadStringArray(SecGoods, u"Tags"_s, QStringList());
    g.Tab = AIni.ReadString(SecGoods, u"Tab"_s, QString());
    g.IsOptional = AIni.ReadBoolean(SecGoods, u"IsOptional"_s, false);
    g.CanOrderIt = AIni.ReadBoolean(SecGoods, u"CanOrderIt"_s, false);
    g.CanPriceSetting = AIni.ReadBoolean(SecGoods, u"CanPriceSetting"_s, false);
    g.QSSReferenceGoodsCode = AIni.ReadString(SecGoods, u"QSSChannelRefenreceGoods"_s, QString());
    // With its own code among the tags, a goods can be found through IsMatchTags by code or by the
    // beginning of it.
    g.Tags.append(code);
    g.Permission = StrToGoodsPermission(AIni.ReadString(SecGoods, u"Permission"_s, QString()));

    // Upper case serves this comparison only; GoodsType keeps the spelling of the file. A type
    // outside the five listed makes the goods invalid.
    const QString type = g.GoodsType.toUpper();
    if (type == u"DIA"_s)
        g.GoodsSystemType = TcmGoodsSystemType::gstDisc;
    else if (type == u"DIB"_s)
        g.GoodsSystemType = TcmGoodsSystemType::gstDiscCopy;
    else if (type == u"PRA"_s)
        g.GoodsSystemType = TcmGoodsSystemType::gstPrint;
    else if (type == u"PRB"_s)
        g.GoodsSystemType = TcmGoodsSystemType::gstMoviePrint;
    else if (type == u"SHA"_s)
        g.GoodsSystemType = TcmGoodsSystemType::gstShare;
    else
        g.GoodsSystemType = TcmGoodsSystemType::gstNone;
    if (g.GoodsSystemType == TcmGoodsSystemType::gstNone) valid = false;

    g.AppointTheNumber = AIni.ReadBoolean(SecGoods, u"AppointTheNumber"_s, false);
    g.CanApplyDPOFQty = AIni.ReadBoolean(SecGoods, u"CanApplyDPOFQty"_s, false);
    g.AllowExportImages = AIni.ReadBoolean(SecGoods, u"AllowExportImages"_s, false);
    // This defaults to true, unlike the flags around it, so files that omit it still allow loading
    // from media.
    g.AllowLoadMediaFile = AIni.ReadBoolean(SecGoods, u"AllowLoadMediaFile"_s, true);
    g.AllowLoadVideoFrame = AIni.ReadBoolean(SecGoods, u"AllowLoadVideoFrame"_s, false);
    g.AdjustExifOrientation = AIni.ReadBoolean(SecGoods, u"AdjustExifOrientation"_s, false);
    g.ShowReferenceFrame = AIni.ReadBoolean(SecGoods, u"ShowReferenceFrame"_s, false);
    g.ShowQualityIcon = AIni.ReadBoolean(SecGoods, u"ShowQualityIcon"_s, false);
    g.RandomFileList = AIni.ReadBoolean(SecGoods, u"RandomFileList"_s, false);
    // A missing, zero or negative value becomes 1.
    g.NumberFrequency = std::max(1, AIni.ReadInteger(SecGoods, u"NumberFrequency"_s, 1));
    g.MinNumber = AIni.ReadInteger(SecGoods, u"MinNumber"_s, 0);
    g.MaxNumber = AIni.ReadInteger(SecGoods, u"MaxNumber"_s, -1);
    g.MaxFileSize = AIni.ReadInt64(SecGoods, u"MaxFileSize"_s, GoodsDefaultMaxFileSize);
    // A limit below one byte would shut out every file, so it is replaced by the default.
    if (g.MaxFileSize < 1) g.MaxFileSize = GoodsDefaultMaxFileSize;
    g.ImportMode = StrToGoodsImportMode(AIni.ReadString(SecGoods, u"ImportMode"_s, u"imStandard"_s));

    const QString secPrice = u"DefaultPrice"_s;
    // A missing section makes the goods invalid, while a missing key inside it merely reads as 0.
    if (!AIni.SectionExists(secPrice)) valid = false;
    TcmGoodsPriceSetting& p = g.DefaultPrice;
    p.BasePrice = AIni.ReadInteger(secPrice, u"BasePrice"_s, 0);
    // The pointer arrays pair each field with its numbered key, so index 0 reads "Price1" and
    // "Limit1". Their order must follow the numbering.
    qint32* prices[] = {&p.Price1, &p.Price2, &p.Price3, &p.Price4, &p.Price5};
    qint32* limits[] = {&p.Limit1, &p.Limit2, &p.Limit3, &p.Limit4, &p.Limit5};
    for (int i = 0; i < 5; ++i) {
        *prices[i] = AIni.ReadInteger(secPrice, u"Price"_s + QString::number(i + 1), 0);
        *limits[i] = AIni.ReadInteger(secPrice, u"Limit"_s + QString::number(i + 1), 0);
    }
    // The working price starts as a copy of the default, so later changes to PriceSetting leave
    // DefaultPrice as loaded.
    g.PriceSetting = g.DefaultPrice;

    if (g.IsPrintGoods()) {
        TcmGoodsPrintSetting& s = g.PrintSetting;
        if (!AIni.SectionExists(SecPrint)) valid = false;
        s.Mode = StrToGoodsPrintMode(AIni.ReadString(SecPrint, u"Mode"_s, QString()));
        if (s.Mode == TcmGoodsPrintMode::pmNone) valid = false;
        s.DPM = AIni.ReadInteger(SecPrint, u"DPM"_s, 12);
        s.BaseAspectX = AIni.ReadInteger(SecPrint, u"AspectX"_s, 0);
        s.BaseAspectY = AIni.ReadInteger(SecPrint, u"AspectY"_s, 0);
        // Normal prints are always stored with the long side as width: at 12 DPM, an aspect of 89
        // x 127 gives 1524 x 1068 pixels. Other modes keep the orientation written in the file.
        if (s.Mode == TcmGoodsPrintMode::pmNormal) {
            s.BaseWidth = pixels(s.DPM, std::max(s.BaseAspectX, s.BaseAspectY), u"print width"_s);
            s.BaseHeight = pixels(s.DPM, std::min(s.BaseAspectX, s.BaseAspectY), u"print height"_s);
        } else {
            s.BaseWidth = pixels(s.DPM, s.BaseAspectX, u"print width"_s);
            s.BaseHeight = pixels(s.DPM, s.BaseAspectY, u"print height"_s);
        }
        s.Kind = StrToGoodsPrintKind(AIni.ReadString(SecPrint, u"Kind"_s, QString()));
        s.KindOfSize = AIni.ReadString(SecPrint, u"KindOfSize"_s, QString());
        s.IsExtend = AIni.ReadBoolean(SecPrint, u"IsExtend"_s, false);
        // Both fields read the same key, so they are equal after loading.
        s.SizeNameOfFrontierDefault = AIni.ReadString(SecPrint, u"SizeNameOfFrontier"_s, u"L"_s);
        s.SizeNameOfFrontier = AIni.ReadString(SecPrint, u"SizeNameOfFrontier"_s, u"L"_s);
        s.SizeCodeOfFrontier = AIni.ReadString(SecPrint, u"SizeCodeOfFrontier"_s, u"-L"_s);
        s.CodeOfFrontier = AIni.ReadString(SecPrint, u"CodeOfFrontier"_s, u"--"_s);
        s.AllowWhiteSpaceWhenZoom = AIni.ReadBoolean(SecPrint, u"AllowWhiteSpaceWhenZoom"_s, true);
        // KindOfSize may not be empty because RefreshInfos files print goods under it.
        if (s.BaseAspectX < 1 || s.BaseAspectY < 1 || s.KindOfSize.isEmpty()) valid = false;
        s.AllowBGColor = AIni.ReadBoolean(SecPrint, u"AllowBGColor"_s, false);
        s.AllowBrightness = AIni.ReadBoolean(SecPrint, u"AllowBrightness"_s, false);
        s.AllowGrayScale = AIni.ReadBoolean(SecPrint, u"AllowGrayScale"_s, false);
        s.AllowSepia = AIni.ReadBoolean(SecPrint, u"AllowSepia"_s, false);
        s.AllowFrame = AIni.ReadBoolean(SecPrint, u"AllowFrame"_s, false);
        s.AllowCustomString = AIni.ReadBoolean(SecPrint, u"AllowCustomString"_s, false);
        s.AllowCustomImage = AIni.ReadBoolean(SecPrint, u"AllowCustomImage"_s, false);
        s.ForceGrayScale = AIni.ReadBoolean(SecPrint, u"ForceGrayScale"_s, false);
        s.CustomStringInsideMergin = AIni.ReadInteger(SecPrint, u"CustomStringInsideMergin"_s, 5);
        s.FrameColor = AIni.ReadColor(SecPrint, u"FrameColor"_s, 0xFFFFFF);
        // Frame sizes are scaled to pixels by DPM, which therefore has to be read first. The
        // default 10 at 12 DPM gives 120.
        s.FrameSizeU = pixels(AIni.ReadInteger(SecPrint, u"FrameSizeU"_s, 10), s.DPM, u"FrameSizeU"_s);
        s.FrameSizeB = pixels(AIni.ReadInteger(SecPrint, u"FrameSizeB"_s, 10), s.DPM, u"FrameSizeB"_s);
        s.FrameSizeL = pixels(AIni.ReadInteger(SecPrint, u"FrameSizeL"_s, 10), s.DPM, u"FrameSizeL"_s);
        s.FrameSizeR = pixels(AIni.ReadInteger(SecPrint, u"FrameSizeR"_s, 10), s.DPM, u"FrameSizeR"_s);
        s.FrameAlpha = AIni.ReadByte(SecPrint, u"FrameAlpha"_s, 255);

        // The tile file is optional, so the setting is reset first and stays at its defaults
        // without one.
        g.PrintTileSetting = TcmGoodsPrintTileSetting();
        const QString tileFile = g.GoodsDir + u"tile.ini"_s;
        if (VMFileExists(tileFile)) {
            // The tile file is opened directly, without the deciphering that goods.ini goes
            // through.
            TVMIniFile tile(tileFile);
            // A refused path leaves PSDFile empty but does not make the goods invalid.
            g.PrintTileSetting.PSDFile =
                GoodsResolveFile(g.GoodsDir, tile.ReadString(u"General"_s, u"PSDFile"_s, QString()),
                                 u"TcmGoodsList.Add"_s);
            // The factor 1 leaves the number unchanged and applies only the range check.
            g.PrintTileSetting.ImageNum =
                pixels(tile.ReadInteger(u"General"_s, u"ImageNum"_s, 0), 1, u"tile ImageNum"_s);
        }

        if (s.Mode == TcmGoodsPrintMode::pmCustom) {
            const QString elementFile = g.ElementDir + u"design.ini"_s;
            const QString secCustom = u"CustomPrint"_s;
            TcmGoodsCustomPrintSetting& c = g.CustomPrintSetting;
            c.PutAImageInTheFrame = AIni.ReadBoolean(secCustom, u"PutAImageInTheFrame"_s, false);
            c.EditWithDesign = AIni.ReadBoolean(secCustom, u"EditWithDesign"_s, false);
            c.AltMode = AIni.ReadBoolean(secCustom, u"AltMode"_s, false);
            c.ForceLandscape = AIni.ReadBoolean(secCustom, u"ForceLandscape"_s, false);
            c.OnlyOneDesign = AIni.ReadBoolean(secCustom, u"OnlyOneDesign"_s, false);
            c.DrawDesignToOverlay = AIni.ReadBoolean(secCustom, u"DrawDesignToOverlay"_s, false);
            c.DrawToBaseSheetWhenTimeOfExport = AIni.ReadBoolean(secCustom, u"DrawToBaseSheetWhenTimeOfExport"_s, false);
            c.MaxPageNum = AIni.ReadInteger(secCustom, u"MaxPageNum"_s, -1);
            // A customprint.ini in the custom folder replaces the one delivered with the goods,
            // and CustomGoodsDir then points to its folder. The element file is taken from the
            // goods' folder in either case.
            QString settingFile = g.GoodsDir + u"customprint.ini"_s;
            if (const QString custom = customFile(ACustomDir, code, u"customprint.ini"_s); !custom.isEmpty()) {
                settingFile = custom;
                g.CustomGoodsDir = QFileInfo(custom).absolutePath() + u'/';
            }
            if (!LoadCustomPrintSetting(&g, settingFile, elementFile)) valid = false;
        }
    }

    if (g.IsDiscGoods() || g.IsDiscCopyGoods()) {
        TcmGoodsDiscSetting& d = g.DiscSetting;
        if (!AIni.SectionExists(SecDisc)) valid = false;
        d.DiscType = StrToGoodsDiscType(AIni.ReadString(SecDisc, u"Type"_s, QString()));
        // Both types are refused for disc and disc copy goods.
        if (d.DiscType == TcmGoodsDiscType::dtNone || d.DiscType == TcmGoodsDiscType::dtInteractive) valid = false;
        d.MaxSize = AIni.ReadInt64(SecDisc, u"MaxSize"_s, 0);
        d.MaxNum = AIni.ReadInteger(SecDisc, u"MaxNum"_s, 0);
        d.SaveFile = AIni.ReadBoolean(SecDisc, u"SaveFile"_s, false);
        d.MakeVideo = AIni.ReadBoolean(SecDisc, u"MakeVideo"_s, false);
        if (d.MakeVideo) {
            // The same precedence applies as for customprint.ini: a file in the custom folder
            // wins.
            QString settingFile = g.GoodsDir + u"makevideo.ini"_s;
            if (const QString custom = customFile(ACustomDir, code, u"makevideo.ini"_s); !custom.isEmpty()) {
                settingFile = custom;
                g.CustomGoodsDir = QFileInfo(custom).absolutePath() + u'/';
            }
            // Loading into a fresh object starts from default values. The result is stored even on
            // failure, when the goods is discarded anyway.
            TcmGoodsMakeVideoSetting video;
            if (!LoadMakeVideoSetting(&g, settingFile, video)) valid = false;
            g.MakeVideoSetting = video;
        }
        // MaxSize defaults to 0, so a disc goods that leaves it out is invalid.
        if (d.MaxSize < 1) valid = false;
        // With standard import, a disc must either save files or make a video, or it would have no
        // content to produce.
        if (g.ImportMode == TcmGoodsImportMode::imStandard && !d.SaveFile && !d.MakeVideo) valid = false;
        // A CD cannot be combined with making a video.
        if (d.DiscType == TcmGoodsDiscType::dtCD && d.MakeVideo) valid = false;
        d.VMDisc = AIni.ReadBoolean(SecDisc, u"vmdisc"_s, false);
        d.BAC = AIni.ReadBoolean(SecDisc, u"bac"_s, false);
    }

    const QString secBundle = u"Bundle"_s;
    g.BundleSetting.UseExtensionSettingOfBundle = AIni.ReadBoolean(secBundle, u"UseExtensionSettingOfBundle"_s, false);
    g.BundleSetting.CutOutExportImages = AIni.ReadBoolean(secBundle, u"CutOutExportImages"_s, false);
    g.BundleGoodsCodes.clear();
    // Keys are read from Goods0 upward until one is missing, so with Goods0 and Goods2 only the
    // first is taken. The codes become pointers later, in LoadFromDir.
    for (int n = 0; AIni.KeyExists(secBundle, u"Goods"_s + QString::number(n)); ++n)
        g.BundleGoodsCodes.append(AIni.ReadString(secBundle, u"Goods"_s + QString::number(n), QString()));
    const QString secFPD = u"BundleForPerDisc"_s;
    g.BundleFPDGoodsCodes.clear();
    g.BundleFPDGoodsBurnDirs.clear();
    // Codes and burn folders are appended together, so the same index in both lists belongs to the
    // same goods. A missing folder is stored as an empty string to keep them aligned.
    for (int n = 0; AIni.KeyExists(secFPD, u"Goods"_s + QString::number(n)); ++n) {
        g.BundleFPDGoodsCodes.append(AIni.ReadString(secFPD, u"Goods"_s + QString::number(n), QString()));
        g.BundleFPDGoodsBurnDirs.append(AIni.ReadString(secFPD, u"BurnDir"_s + QString::number(n), QString()));
    }
    const QString secOptional = u"Optional"_s;
    g.OptionalGoodsCodes.clear();
    g.OptionalGoodsPerDiscs.clear();
    g.OptionalGoodsBurnDirs.clear();
    for (int n = 0; AIni.KeyExists(secOptional, u"Goods"_s + QString::number(n)); ++n) {
        const QString burnKey = u"BurnDir"_s + QString::number(n);
        g.OptionalGoodsCodes.append(AIni.ReadString(secOptional, u"Goods"_s + QString::number(n), QString()));
        g.OptionalGoodsPerDiscs.append(AIni.ReadBoolean(secOptional, burnKey, true));
        g.OptionalGoodsBurnDirs.append(AIni.ReadString(secOptional, burnKey, QString()));
    }

    // Without AllowExportImages these settings are not read, so their values mean nothing for such
    // goods.
    if (g.AllowExportImages) {
        const QString secExport = u"ExportImages"_s;
        g.ExportImagesSetting.StepMSec = AIni.ReadInteger(secExport, u"StepMSec"_s, 1000);
        g.ExportImagesSetting.MaxNum = AIni.ReadInteger(secExport, u"MaxNum"_s, 28);
        g.ExportImagesSetting.AutoCalcStep = AIni.ReadBoolean(secExport, u"AutoCalcStep"_s, true);
        g.ExportImagesSetting.RoughExport = AIni.ReadBoolean(secExport, u"RoughExport"_s, false);
    }
    // These flags are read for every kind of goods, and SetDefaultExts later uses them to switch
    // types off.
    const QString secExt = u"Extension"_s;
    g.ExtJpg = AIni.ReadBoolean(secExt, u"Jpg"_s, false);
    g.ExtBmp = AIni.ReadBoolean(secExt, u"Bmp"_s, false);
    g.ExtTiff = AIni.ReadBoolean(secExt, u"Tiff"_s, false);
    g.ExtHeic = AIni.ReadBoolean(secExt, u"Heic"_s, false);
    g.ExtMovie = AIni.ReadBoolean(secExt, u"Movie"_s, false);
    g.ExtRaw = AIni.ReadBoolean(secExt, u"Raw"_s, false);
    g.ExtMusic = AIni.ReadBoolean(secExt, u"Music"_s, false);
    g.ExtISO = AIni.ReadBoolean(secExt, u"ISO"_s, false);
    const bool anyExt = g.ExtJpg || g.ExtBmp || g.ExtTiff || g.ExtHeic || g.ExtMovie || g.ExtRaw || g.ExtMusic || g.ExtISO;
    // With standard import, a goods that accepts no file type could never be ordered with a file,
    // so it is invalid.
    if (g.ImportMode == TcmGoodsImportMode::imStandard && !anyExt) valid = false;
    return valid;
}

// Tells whether at least one goods folder holds a file of version 4, without touching the loaded
// list. Files that do not decipher are skipped. An empty AKey means the program key here, not
// FCipherKey.
bool TcmGoodsList::CurrentVersionExists(const QString& ADir, const QString& AKey)
{
    if (!VMDirectoryExists(ADir)) return false;
    TVMFiles folders;
    VMSearchFolders(ADir, folders, false);
    for (const TVMFile& folder : folders) {
        const QString file = VMIncludePathDelimiter(folder.Path) + u"goods.ini"_s;
        if (!VMFileExists(file)) continue;
        TVMIniFile ini;
        if (!loadGoodsIni(file, AKey.isEmpty() ? programKey() : AKey, ini)) continue;
        if (ini.ReadInteger(SecGoods, u"Version"_s, 0) == 4) return true;
    }
    return false;
}

// Replaces the list with the goods found in the direct sub-folders of ADir. If ADir is missing or
// has no folders, the old list survives. A failure after Clear returns false with the goods loaded
// so far still in FItems and without categories or sizes, so the caller must not use the list
// then.
bool TcmGoodsList::LoadFromDir(const QString& ADir, const QString& ACustomDir)
{
    if (!VMDirectoryExists(ADir)) return false;
    TVMFiles folders;
    VMSearchFolders(ADir, folders, false);
    if (folders.isEmpty()) return false;
    QString customDir = ACustomDir;
    if (!customDir.isEmpty() && !VMForceDirectories(customDir)) customDir.clear();

    // A fixed order matters because Add keeps the first goods of a code, and the order in which
    // folders are found need not be the same everywhere.
    std::stable_sort(folders.begin(), folders.end(), [](const TVMFile& A, const TVMFile& B) {
        return A.Path.compare(B.Path, Qt::CaseInsensitive) < 0;
    });
    Clear();
    for (const TVMFile& folder : folders) {
        const QString file = VMIncludePathDelimiter(folder.Path) + u"goods.ini"_s;
        // Folders without a goods.ini are simply passed over.
        if (!VMFileExists(file)) continue;
        bool notAccept = false;
        // A goods of another version is skipped; any other refusal ends the loading.
        if (!Add(file, customDir, notAccept) && !notAccept) {
            ShowMessage(InvalidGoodsMessage + file);
            return false;
        }
    }

    // Ties a list of codes to the list of pointers it fills, through pointers to members, so one
    // loop serves all three kinds of link.
    struct TLink
    {
        QStringList TcmGoods::* Codes;
        std::vector<TcmGoods*> TcmGoods::* Goods;
        QString Message;
    };
    const TLink links[] = {
        {&TcmGoods::BundleGoodsCodes, &TcmGoods::BundleGoodsList, u"不正なバンドル商品情報が存在しました。\r\n"_s},
        {&TcmGoods::BundleFPDGoodsCodes, &TcmGoods::BundleFPDGoodsList,
         u"不正なバンドル商品情報(FPD)が存在しました。\r\n"_s},
        {&TcmGoods::OptionalGoodsCodes, &TcmGoods::OptionalGoodsList, u"不正なオプション商品情報が存在しました。\r\n"_s},
    };
    // The links are resolved only after all folders are read, because a goods may refer to one
    // loaded later. A code without a goods ends the loading, and that includes goods skipped for
    // their version.
    for (const TLink& link : links)
        for (const auto& goods : FItems)
            for (const QString& code : (*goods).*link.Codes) {
                TcmGoods* found = FindGoods(code);
                if (!found) {
                    ShowMessage(link.Message + code);
                    return false;
                }
                ((*goods).*link.Goods).push_back(found);
            }
    RefreshInfos();
    return true;
}

// Rebuilds categories, sizes and QSS references from FItems. It must run again after goods are
// added or deleted, as the indexes do not follow such changes by themselves.
void TcmGoodsList::RefreshInfos()
{
    QMutexLocker lock(&FStatusLock);
    FCategorys.Clear();
    FSizes.Clear();
    for (const auto& goods : FItems)
        FCategorys.Add(goods->GoodsCategoryCode(), goods->GoodsSystemType)->Add(goods.get());
    FCategorys.SortAll();
    // The sizes of this category are entered ahead of the others, and without goods; the loop
    // below attaches the goods.
    if (TcmGoodsCategory* lead = FCategorys.FindCategory(u"PRA-A"_s))
        for (TcmGoods* goods : lead->List) FSizes.Add(goods->PrintSetting.KindOfSize);
    // This follows SortAll, so sizes are entered in the sorted order of the categories.
    for (int c = 0; c < FCategorys.Count(); ++c)
        for (TcmGoods* goods : FCategorys.Items(c)->List)
            if (goods->IsPrintGoods()) FSizes.Add(goods->PrintSetting.KindOfSize)->Add(goods);
    // An unknown code gives a null reference and no message, so users of QSSReferenceGoods must
    // check for null.
    for (const auto& goods : FItems)
        goods->QSSReferenceGoods =
            goods->QSSReferenceGoodsCode.isEmpty() ? nullptr : FindGoods(goods->QSSReferenceGoodsCode);
}

// Returns a copy of the pointers, taken under the lock. The goods still belong to the list, so the
// result must not be used after Clear or Delete.
std::vector<TcmGoods*> TcmGoodsList::GoodsByCategory() const
{
    QMutexLocker lock(&FStatusLock);
    std::vector<TcmGoods*> result;
    for (int c = 0; c < FCategorys.Count(); ++c)
        for (TcmGoods* goods : FCategorys.Items(c)->List) result.push_back(goods);
    return result;
}

// Records an extra file for the goods, once per path. A repeated call for the same path changes
// only its "heavy" flag. ARoot is joined directly to the name, so it must end with a separator.
void TcmGoodsList::AddOptionalFiles(TcmGoods* AGoods, const QString& ARoot, const QString& AFile, bool AHeavy)
{
    if (!AGoods) return;
    // Settings files may write the relative name with a backslash; paths here use "/".
    QString file = AFile;
    file.replace(u'\\', u'/');
    const QString path = ARoot + file;
    TVMFileEx* entry = AGoods->OptionalFiles.FindItem(path, false);
    if (!entry) {
        TVMFile record;
        // A file that does not exist is still entered with its path, so its absence can be noticed
        // later.
        if (!VMGetFileInfo(path, record)) {
            record = TVMFile();
            record.Path = path;
            record.IsDir = false;
        }
        entry = AGoods->OptionalFiles.Add(record);
        entry->Props().SetString(u"root"_s, ARoot);
        // For goods DIA-01 and file "img/a.jpg", the suffix is the goods code folder followed by
        // "img/a.jpg", and "relative" is "img". A name without a slash gets an empty "relative".
        entry->Props().SetString(u"suffix"_s, VMIncludePathDelimiter(AGoods->GoodsCode()) + file);
        const qsizetype slash = file.lastIndexOf(u'/');
        entry->Props().SetString(u"relative"_s, slash < 0 ? QString() : file.left(slash));
    }
    entry->Props().SetBoolean(u"heavy"_s, AHeavy);
}

// Sets the cover image URL of each goods from the template in ui.json. AUIJsonPath is the folder
// holding that file, not the file itself. Both errors are thrown before any goods is changed.
void TcmGoodsList::ApplyUIImageURIs(const QString& AUIJsonPath, const QString& ABaseUrl)
{
    const QString menuRoot = GoodsMenuRootURL(AUIJsonPath, ABaseUrl);

    QFile file(VMIncludePathDelimiter(AUIJsonPath) + u"ui.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        throw EVMException(u"ui.json cannot be opened"_s, u"TcmGoodsList.ApplyUIImageURIs"_s);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) throw EVMException(u"ui.json is not valid JSON"_s, u"TcmGoodsList.ApplyUIImageURIs"_s);
    // A missing or non-text value reads as an empty string, which then clears the cover image of
    // every goods.
    const QString cover = doc.object().value(u"goodsCoverImage"_s).toString();
    for (const auto& goods : FItems) {
        // Each goods starts from the untouched template, since replacing the placeholders in it
        // directly would leave the first goods' code in all later URLs.
        QString url = cover;
        url.replace(u"${root}"_s, ABaseUrl);
        url.replace(u"${menu_root}"_s, menuRoot);
        url.replace(u"${goods_code}"_s, goods->GoodsCode());
        goods->CoverImage = url;
    }
}
