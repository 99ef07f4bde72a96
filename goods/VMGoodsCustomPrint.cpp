/*
 * Fills the custom print setting of one goods from its ini file and, if present, from a second
 * file with element positions. Files named in the settings come first, then general values and
 * their checks, then defaults, and last the numbered slots that fall back on those defaults. Slot
 * counts are checked before the vectors are sized, so a bad count ends the load early. A missing
 * mandatory file or a value out of range makes the load return false.
 */
#include "VMGoods.h"

#include "VERarFile.h"
#include "VERarString.h"
#include "VMIniFile.h"
#include "VMLogger.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const QString Section = u"TcmGoodsList.LoadCustomPrintSetting"_s;
const QString SecGeneral = u"General"_s;
const QString SecDefaultString = u"DefaultString"_s;
// Counts of slots, texts and images above this make the design invalid.
constexpr qint32 MaxDesignCount = 1000;

// Text defaults from the DefaultString section: Base feeds the seven kinds, and each kind feeds
// the slots of its own type.
struct TDefaults
{
    TcmGoodsTextInfo Base;
    TcmGoodsTextInfo Name, Date, Time, Size, DiscNo, PageNo, DateRange;
};

// The eight base keys of a text, read as "<APrefix><key>" from ASection.
TcmGoodsTextInfo readText(TVMIniFile& AIni, const QString& ASection, const QString& APrefix,
                          const TcmGoodsTextInfo& ADefault)
{
    // Starts from a copy, so fields outside the eight keys, such as Format, SizeUnit and DrawExt,
    // carry over from the default.
    TcmGoodsTextInfo t = ADefault;
    t.Size = AIni.ReadInteger(ASection, APrefix + u"Size"_s, ADefault.Size);
    t.Bold = AIni.ReadBoolean(ASection, APrefix + u"Bold"_s, ADefault.Bold);
    t.Dir = AIni.ReadInteger(ASection, APrefix + u"Dir"_s, ADefault.Dir);
    t.Rotate = AIni.ReadInteger(ASection, APrefix + u"Rotate"_s, ADefault.Rotate);
    t.Align = AIni.ReadInteger(ASection, APrefix + u"Align"_s, ADefault.Align);
    t.VAlign = AIni.ReadInteger(ASection, APrefix + u"VAlign"_s, ADefault.VAlign);
    t.Color = AIni.ReadColor(ASection, APrefix + u"Color"_s, ADefault.Color);
    t.Antialias = AIni.ReadBoolean(ASection, APrefix + u"Antialias"_s, ADefault.Antialias);
    return t;
}

// The limit itself passes: 1000 is accepted, 1001 is logged and refused. Negative counts pass too,
// and count() turns them into 0.
bool countTooLarge(const QString& AName, qint32 ACount)
{
    if (ACount <= MaxDesignCount) return false;
    VMLog(Section, AName + u" too large: "_s + QString::number(ACount), TVMLogType::ltExclamation);
    return true;
}

// A negative value cast straight to size_t would become a huge vector size.
size_t count(qint32 AValue)
{
    return AValue > 0 ? static_cast<size_t>(AValue) : 0;
}

}  // namespace

// Works directly on the goods' setting, so after a false return the fields handled up to that
// point have already changed. OnlyOneDesign, EditWithDesign, MaxPageNum and
// DrawToBaseSheetWhenTimeOfExport are not read here but steer the checks, so they must be set
// before the call.
bool TcmGoodsList::LoadCustomPrintSetting(TcmGoods* AGoods, const QString& ASettingFile, const QString& AElementFile)
{
    if (!AGoods || AGoods->PrintSetting.Mode != TcmGoodsPrintMode::pmCustom || !VMFileExists(ASettingFile))
        return false;
    TVMIniFile ini(ASettingFile);
    const QString dir = QFileInfo(ASettingFile).absolutePath() + u'/';
    TcmGoodsCustomPrintSetting& c = AGoods->CustomPrintSetting;

    // A named file travels with the goods; a value leaving the folder counts as missing.
    auto file = [&](const QString& AKey, bool AHeavy, bool ARegister = true) {
        // Both the raw value and the resolved path are returned, so that callers can tell a file
        // that was not named (empty value) from one that was named but cannot be found.
        const QString value = ini.ReadString(SecGeneral, AKey, QString());
        const QString path = GoodsResolveFile(dir, value, Section);
        if (!path.isEmpty() && ARegister) AddOptionalFiles(AGoods, dir, value, AHeavy);
        return std::pair{value, path};
    };
    const auto [psdValue, psd] = file(u"PSDFile"_s, true);
    c.PSDFile = psd;
    const auto [assistValue, assist] = file(u"AssistFile"_s, true);
    c.AssistFile = assist;
    // A named but missing assist file is fatal only for goods with a single design; others load
    // on.
    if (!assistValue.isEmpty() && !VMFileExists(assist) && c.OnlyOneDesign) return false;
    const auto [thumbValue, thumb] = file(u"ThumbnailFile"_s, false);
    c.ThumbnailFile = thumb;
    // A named thumbnail must exist, whatever the other settings are. Leaving the key out is
    // allowed.
    if (!thumbValue.isEmpty() && !VMFileExists(thumb)) return false;
    const auto [explanationValue, explanation] = file(u"ExplanationFile"_s, true);
    // A missing explanation file never fails the load; the path is just emptied.
    c.ExplanationFile = VMFileExists(explanation) ? explanation : QString();
    // The base sheet file is registered as an optional file only when it is drawn at export.
    // Otherwise the setting keeps the raw value from the ini, not a resolved path.
    const auto [baseValue, base] = file(u"BaseSheetPSDFile"_s, true, c.DrawToBaseSheetWhenTimeOfExport);
    c.BaseSheetPSDFile = baseValue;
    if (c.DrawToBaseSheetWhenTimeOfExport) {
        c.BaseSheetPSDFile = base;
        // Once the sheet is needed for export, a named file that is absent stops the load.
        if (!baseValue.isEmpty() && !VMFileExists(base)) return false;
    }

    c.CopyLayersToBottom = ini.ReadBoolean(SecGeneral, u"CopyLayersToBottom"_s, false);
    c.BackColor = ini.ReadColor(SecGeneral, u"BackColor"_s, 0x00FFFFFF);
    c.ImageNum = ini.ReadInteger(SecGeneral, u"ImageNum"_s, 0);
    c.ImageNumInBaseSheet = ini.ReadInteger(SecGeneral, u"ImageNumInBaseSheet"_s, 0);
    c.RemoveDesignTimeLayerWhenExportOverlay =
        ini.ReadBoolean(SecGeneral, u"RemoveDesignTimeLayerWhenExportOverlay"_s, false);
    c.DiscNoNum = ini.ReadInteger(SecGeneral, u"DiscNoNum"_s, 0);
    c.PageNoNum = ini.ReadInteger(SecGeneral, u"PageNoNum"_s, 0);
    c.DateRangeNum = ini.ReadInteger(SecGeneral, u"DateRangeNum"_s, 0);
    c.QRCodeNum = ini.ReadInteger(SecGeneral, u"QRCodeNum"_s, 0);
    // Without a size of its own the design takes the base size of the print setting, which then
    // has to pass the same check for at least 1 below.
    c.BaseImageWidth = ini.ReadInteger(SecGeneral, u"ImageWidth"_s, AGoods->PrintSetting.BaseWidth);
    c.BaseImageHeight = ini.ReadInteger(SecGeneral, u"ImageHeight"_s, AGoods->PrintSetting.BaseHeight);
    c.OffsetForBaseSheetCustomImageX = ini.ReadInteger(SecGeneral, u"OffsetForBaseSheetCustomImageX"_s, 0);
    c.OffsetForBaseSheetCustomImageY = ini.ReadInteger(SecGeneral, u"OffsetForBaseSheetCustomImageY"_s, 0);
    c.PrintGroup = ini.ReadInteger(SecGeneral, u"PrintGroup"_s, 0);
    c.DivideAtGroup = ini.ReadBoolean(SecGeneral, u"DivideAtGroup"_s, false);
    c.DrawExtTypeFrame = ini.ReadBoolean(SecGeneral, u"DrawExtTypeFrame"_s, false);
    if (c.BaseImageHeight < 1 || c.BaseImageWidth < 1) return false;
    // Editing together with the design needs exactly one image slot and a resolved PSD path.
    if (c.EditWithDesign && (c.ImageNum != 1 || c.PSDFile.isEmpty())) return false;
    if (c.PrintGroup < 0 || c.PrintGroup > 2) return false;
    // Everything below -1 is folded into -1, so -5 becomes -1 while 0 and above stay.
    if (c.MaxPageNum < -1) c.MaxPageNum = -1;
    if (c.DrawToBaseSheetWhenTimeOfExport) {
        // Drawing to the base sheet needs at least one image slot on it.
        if (c.ImageNumInBaseSheet < 1) return false;
    } else {
        // Forcing 0 drops any count from the file, so the base sheet vector ends up empty and its
        // sections are not read.
        c.ImageNumInBaseSheet = 0;
    }

    c.SheetDir = StrToGoodsSheetDir(ini.ReadString(SecGeneral, u"Dir"_s, QString()));
    // These two paths are only put together here; whether the files exist is not checked.
    c.ForeElement = AGoods->ElementDir + u"design_fore.png"_s;
    c.BackElement = AGoods->ElementDir + u"design_back.png"_s;

    // Text values fall back in steps: slot section, then the prefixed key in DefaultString, then
    // the plain key there, then the literal. With Size=12 and Name_Size=14 in DefaultString, a
    // slot without keys gets 14 for its name and 12 for its date.
    TDefaults d;
    d.Base.Size = ini.ReadInteger(SecDefaultString, u"Size"_s, 10);
    d.Base.Bold = ini.ReadBoolean(SecDefaultString, u"Bold"_s, false);
    d.Base.Dir = ini.ReadInteger(SecDefaultString, u"Dir"_s, 0);
    d.Base.Rotate = ini.ReadInteger(SecDefaultString, u"Rotate"_s, 0);
    d.Base.Align = ini.ReadInteger(SecDefaultString, u"Align"_s, 0);
    d.Base.VAlign = ini.ReadInteger(SecDefaultString, u"VAlign"_s, 0);
    d.Base.Color = ini.ReadColor(SecDefaultString, u"Color"_s, 0);
    d.Base.Antialias = ini.ReadBoolean(SecDefaultString, u"Antialias"_s, false);
    d.Name = readText(ini, SecDefaultString, u"Name_"_s, d.Base);
    d.Date = readText(ini, SecDefaultString, u"Date_"_s, d.Base);
    d.Time = readText(ini, SecDefaultString, u"Time_"_s, d.Base);
    d.Size = readText(ini, SecDefaultString, u"Size_"_s, d.Base);
    d.DiscNo = readText(ini, SecDefaultString, u"DiscNo_"_s, d.Base);
    d.PageNo = readText(ini, SecDefaultString, u"PageNo_"_s, d.Base);
    d.DateRange = readText(ini, SecDefaultString, u"DateRange_"_s, d.Base);
    // These fields lie outside the eight shared keys and must be read after readText, whose result
    // replaces the whole struct.
    d.Name.DrawExt = ini.ReadBoolean(SecDefaultString, u"Name_DrawExt"_s, true);
    d.Date.Format = ini.ReadString(SecDefaultString, u"Date_Format"_s, u"yyyy/mm/dd hh:nn:ss"_s);
    d.Time.Format = ini.ReadString(SecDefaultString, u"Time_Format"_s, u"hh:nn:ss"_s);
    d.Size.SizeUnit = ini.ReadInteger(SecDefaultString, u"Size_Unit"_s, 3);

    TcmGoodsImageInfo defaultImage;
    defaultImage.Rotate = ini.ReadInteger(u"DefaultImage"_s, u"Rotate"_s, 0);
    defaultImage.Fit = ini.ReadBoolean(u"DefaultImage"_s, u"Fit"_s, false);
    TcmGoodsQRCodeInfo defaultQR;
    defaultQR.Rotate = ini.ReadInteger(u"DefaultQRCode"_s, u"Rotate"_s, 0);
    defaultQR.ColorA = ini.ReadColor(u"DefaultQRCode"_s, u"ColorA"_s, 0);
    defaultQR.ColorB = ini.ReadColor(u"DefaultQRCode"_s, u"ColorB"_s, 0x00FFFFFF);
    const QString secCS = u"DefaultCustomString"_s;
    TcmGoodsCustomStringInfo defaultString;
    // Default is held in converted form, so it is turned back into a QString when it serves as the
    // fallback for a slot below.
    defaultString.Default = VMStrToSPChar(ini.ReadString(secCS, u"Default"_s, QString()));
    defaultString.Size = ini.ReadInteger(secCS, u"Size"_s, 10);
    defaultString.Font = ini.ReadString(secCS, u"Font"_s, QString());
    defaultString.Bold = ini.ReadBoolean(secCS, u"Bold"_s, false);
    defaultString.Italic = ini.ReadBoolean(secCS, u"Italic"_s, false);
    defaultString.Color = ini.ReadColor(secCS, u"Color"_s, 0);
    defaultString.Frame = ini.ReadBoolean(secCS, u"Frame"_s, false);
    defaultString.FrameColor = ini.ReadColor(secCS, u"FrameColor"_s, 0x00FFFFFF);
    defaultString.Vertical = ini.ReadBoolean(secCS, u"Vertical"_s, false);
    const qint32 defaultCustomImageRotate = ini.ReadInteger(u"DefaultCustomImage"_s, u"Rotate"_s, 0);
    const QString secBS = u"DefaultBaseSheetImage"_s;
    TcmGoodsBaseSheetImageInfo defaultBase;
    defaultBase.Rotate = ini.ReadInteger(secBS, u"Rotate"_s, 0);
    defaultBase.Thumbnail = ini.ReadBoolean(secBS, u"Thumbnail"_s, false);
    defaultBase.Crop = ini.ReadBoolean(secBS, u"Crop"_s, false);
    defaultBase.CropX = ini.ReadInteger(secBS, u"CropX"_s, 0);
    defaultBase.CropY = ini.ReadInteger(secBS, u"CropY"_s, 0);
    defaultBase.CropWidth = ini.ReadInteger(secBS, u"CropWidth"_s, 0);
    defaultBase.CropHeight = ini.ReadInteger(secBS, u"CropHeight"_s, 0);

    // A file without this key still gets one custom image, whereas custom strings start from none.
    const qint32 customImageNum = ini.ReadInteger(SecGeneral, u"CustomImageNum"_s, 1);
    if (countTooLarge(u"CustomImageNum"_s, customImageNum)) return false;
    // Assigning replaces the whole vector, so loading again leaves no slots from the previous
    // load.
    c.CustomImages.assign(count(customImageNum), TcmGoodsCustomImageInfo{});
    for (size_t n = 0; n < c.CustomImages.size(); ++n) {
        // Custom image keys sit in General as "Image_0_Rotate". The sections named "Image_0"
        // belong to the image slots further down.
        const QString head = u"Image_"_s + QString::number(n) + u'_';
        c.CustomImages[n].Rotate = ini.ReadInteger(SecGeneral, head + u"Rotate"_s, defaultCustomImageRotate);
        // The number is padded with zeros to three digits: slot 7 uses design_cim_007.png.
        c.CustomImages[n].MaskElement =
            AGoods->ElementDir + u"design_cim_%1.png"_s.arg(static_cast<qulonglong>(n), 3, 10, QChar(u'0'));
    }
    // Colour and font have an extra step: String_<n>_Font wins over DefaultStringFont in General,
    // which wins over Font in DefaultCustomString. The other string fields go straight to
    // DefaultCustomString.
    const TColor stringColor = ini.ReadColor(SecGeneral, u"DefaultStringColor"_s, defaultString.Color);
    const QString stringFont = ini.ReadString(SecGeneral, u"DefaultStringFont"_s, defaultString.Font);
    const qint32 customStringNum = ini.ReadInteger(SecGeneral, u"CustomStringNum"_s, 0);
    if (countTooLarge(u"CustomStringNum"_s, customStringNum)) return false;
    c.CustomStrings.assign(count(customStringNum), TcmGoodsCustomStringInfo{});
    for (size_t n = 0; n < c.CustomStrings.size(); ++n) {
        const QString head = u"String_"_s + QString::number(n) + u'_';
        TcmGoodsCustomStringInfo& s = c.CustomStrings[n];
        s.Default = VMStrToSPChar(ini.ReadString(SecGeneral, head + u"Default"_s, VMSPCharToStr(defaultString.Default)));
        s.Size = ini.ReadInteger(SecGeneral, head + u"Size"_s, defaultString.Size);
        s.Font = ini.ReadString(SecGeneral, head + u"Font"_s, stringFont);
        s.Color = ini.ReadColor(SecGeneral, head + u"Color"_s, stringColor);
        s.Bold = ini.ReadBoolean(SecGeneral, head + u"Bold"_s, defaultString.Bold);
        s.Italic = ini.ReadBoolean(SecGeneral, head + u"Italic"_s, defaultString.Italic);
        s.Frame = ini.ReadBoolean(SecGeneral, head + u"Frame"_s, defaultString.Frame);
        s.FrameColor = ini.ReadColor(SecGeneral, head + u"FrameColor"_s, defaultString.FrameColor);
        s.Vertical = ini.ReadBoolean(SecGeneral, head + u"Vertical"_s, defaultString.Vertical);
    }

    // All six counts are tested before the first of their vectors is sized, so no large allocation
    // happens for a design that is refused anyway.
    for (const auto& [name, value] : {std::pair{u"ImageNum"_s, c.ImageNum}, std::pair{u"ImageNumInBaseSheet"_s, c.ImageNumInBaseSheet},
                                      std::pair{u"DiscNoNum"_s, c.DiscNoNum}, std::pair{u"QRCodeNum"_s, c.QRCodeNum},
                                      std::pair{u"PageNoNum"_s, c.PageNoNum}, std::pair{u"DateRangeNum"_s, c.DateRangeNum}})
        if (countTooLarge(name, value)) return false;

    c.ImageInfos.assign(count(c.ImageNum), TcmGoodsImageInfo{});
    for (size_t n = 0; n < c.ImageInfos.size(); ++n) {
        const QString sec = u"Image_"_s + QString::number(n);
        TcmGoodsImageInfo& i = c.ImageInfos[n];
        i.Rotate = ini.ReadInteger(sec, u"Rotate"_s, defaultImage.Rotate);
        i.Fit = ini.ReadBoolean(sec, u"Fit"_s, defaultImage.Fit);
        // The default already carries DrawExt, Format and SizeUnit, and the extra reads in this
        // block override them for the slot.
        i.Name = readText(ini, sec, u"Name_"_s, d.Name);
        i.Name.DrawExt = ini.ReadBoolean(sec, u"Name_DrawExt"_s, d.Name.DrawExt);
        i.Date = readText(ini, sec, u"Date_"_s, d.Date);
        i.Date.Format = ini.ReadString(sec, u"Date_Format"_s, d.Date.Format);
        i.Time = readText(ini, sec, u"Time_"_s, d.Time);
        i.Time.Format = ini.ReadString(sec, u"Time_Format"_s, d.Time.Format);
        i.Size = readText(ini, sec, u"Size_"_s, d.Size);
        i.Size.SizeUnit = ini.ReadInteger(sec, u"Size_Unit"_s, d.Size.SizeUnit);
    }
    c.BaseSheetImageInfos.assign(count(c.ImageNumInBaseSheet), TcmGoodsBaseSheetImageInfo{});
    for (size_t n = 0; n < c.BaseSheetImageInfos.size(); ++n) {
        const QString sec = u"BaseSheetImage_"_s + QString::number(n);
        TcmGoodsBaseSheetImageInfo& b = c.BaseSheetImageInfos[n];
        b.Rotate = ini.ReadInteger(sec, u"Rotate"_s, defaultBase.Rotate);
        b.Thumbnail = ini.ReadBoolean(sec, u"Thumbnail"_s, defaultBase.Thumbnail);
        b.Crop = ini.ReadBoolean(sec, u"Crop"_s, defaultBase.Crop);
        // Without cropping the crop fields keep their initial values and the size check is
        // skipped.
        if (!b.Crop) continue;
        b.CropX = ini.ReadInteger(sec, u"CropX"_s, defaultBase.CropX);
        b.CropY = ini.ReadInteger(sec, u"CropY"_s, defaultBase.CropY);
        b.CropWidth = ini.ReadInteger(sec, u"CropWidth"_s, defaultBase.CropWidth);
        b.CropHeight = ini.ReadInteger(sec, u"CropHeight"_s, defaultBase.CropHeight);
        // The fallback for both sizes ends at 0, so a cropped slot fails unless width and height
        // come from its own section or from DefaultBaseSheetImage.
        if (b.CropWidth < 1 || b.CropHeight < 1) return false;
    }
    // Each text has its own section with unprefixed keys, such as Size in DiscNo_0, hence the
    // empty prefix. A count of 0 or less gives an empty vector.
    auto texts = [&](const QString& AHead, qint32 ACount, const TcmGoodsTextInfo& ADefault) {
        std::vector<TcmGoodsTextInfo> result(count(ACount));
        for (size_t n = 0; n < result.size(); ++n) {
            result[n] = readText(ini, AHead + QString::number(n), QString(), ADefault);
            // Set explicitly because the copied default may carry another value.
            result[n].DrawExt = false;
        }
        return result;
    };
    c.DiscNoInfos = texts(u"DiscNo_"_s, c.DiscNoNum, d.DiscNo);
    c.QRCodeInfos.assign(count(c.QRCodeNum), TcmGoodsQRCodeInfo{});
    for (size_t n = 0; n < c.QRCodeInfos.size(); ++n) {
        const QString sec = u"QRCode_"_s + QString::number(n);
        c.QRCodeInfos[n].Rotate = ini.ReadInteger(sec, u"Rotate"_s, defaultQR.Rotate);
        c.QRCodeInfos[n].ColorA = ini.ReadColor(sec, u"ColorA"_s, defaultQR.ColorA);
        c.QRCodeInfos[n].ColorB = ini.ReadColor(sec, u"ColorB"_s, defaultQR.ColorB);
    }
    c.PageNoInfos = texts(u"PageNo_"_s, c.PageNoNum, d.PageNo);
    c.DateRangeInfos = texts(u"DateRange_"_s, c.DateRangeNum, d.DateRange);

    // Reset on each load; -1 remains when there is no element file or no custom image.
    c.DefaultImageIndex = -1;
    c.DefaultImageX = -1;
    c.DefaultImageY = -1;
    // The element file is optional: without it the load still succeeds, and positions and sizes
    // keep the initial values of the structs.
    if (!AElementFile.isEmpty() && VMFileExists(AElementFile)) {
        TVMIniFile design(AElementFile);
        for (size_t n = 0; n < c.CustomImages.size(); ++n) {
            const QString head = u"Image_"_s + QString::number(n) + u'_';
            TcmGoodsCustomImageInfo& i = c.CustomImages[n];
            i.X = design.ReadInteger(u"Design"_s, head + u"X"_s, 0);
            i.Y = design.ReadInteger(u"Design"_s, head + u"Y"_s, 0);
            i.Width = design.ReadInteger(u"Design"_s, head + u"Width"_s, 100);
            i.Height = design.ReadInteger(u"Design"_s, head + u"Height"_s, 100);
            i.DateArea = design.ReadRect(u"Design"_s, head + u"DateArea"_s, TRect{0, 0, 0, 0});
            // The first custom image also supplies the default position of the design.
            if (n == 0) {
                c.DefaultImageIndex = 0;
                c.DefaultImageX = i.X;
                c.DefaultImageY = i.Y;
            }
        }
        for (size_t n = 0; n < c.CustomStrings.size(); ++n) {
            const QString head = u"String_"_s + QString::number(n) + u'_';
            // String positions are looked up in General of the element file, unlike the image
            // positions, which are in Design.
            c.CustomStrings[n].X = design.ReadInteger(SecGeneral, head + u"X"_s, 0);
            c.CustomStrings[n].Y = design.ReadInteger(SecGeneral, head + u"Y"_s, 0);
        }
    }
    return true;
}
