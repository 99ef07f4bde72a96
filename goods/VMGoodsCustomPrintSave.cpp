/*
 * Writes the custom print setting of one goods in the key layout that LoadCustomPrintSetting
 * reads. General values and file names go first, then the custom images and strings, then one
 * section per numbered slot. Slots are written with their effective values, so a value that came
 * from a default section at load becomes a value of the slot itself, and a later change of that
 * default no longer reaches it. The ini object collects the writes and is updated once at the end.
 */
#include "VMGoods.h"

#include "VERarFileName.h"
#include "VERarString.h"
#include "VMIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const QString SecGeneral = u"General"_s;

// The eight base keys of a text as "<APrefix><key>" in ASection.
void writeText(TVMIniFile& AIni, const QString& ASection, const QString& APrefix, const TcmGoodsTextInfo& AText)
{
    AIni.WriteInteger(ASection, APrefix + u"Size"_s, AText.Size);
    AIni.WriteBoolean(ASection, APrefix + u"Bold"_s, AText.Bold);
    AIni.WriteInteger(ASection, APrefix + u"Dir"_s, AText.Dir);
    AIni.WriteInteger(ASection, APrefix + u"Rotate"_s, AText.Rotate);
    AIni.WriteInteger(ASection, APrefix + u"Align"_s, AText.Align);
    AIni.WriteInteger(ASection, APrefix + u"VAlign"_s, AText.VAlign);
    AIni.WriteColor(ASection, APrefix + u"Color"_s, AText.Color);
    AIni.WriteBoolean(ASection, APrefix + u"Antialias"_s, AText.Antialias);
}

// Entry 0 of head "DiscNo_" goes to section DiscNo_0 with plain keys such as Size, the same form
// the loader's texts helper expects.
void writeTexts(TVMIniFile& AIni, const QString& AHead, const std::vector<TcmGoodsTextInfo>& ATexts)
{
    for (size_t n = 0; n < ATexts.size(); ++n) writeText(AIni, AHead + QString::number(n), QString(), ATexts[n]);
}

}  // namespace

bool TcmGoodsList::SaveCustomPrintSetting(TcmGoods* AGoods, const QString& ASettingFile)
{
    // Goods in another print mode are refused before the ini file is opened, so their file is left
    // alone.
    if (!AGoods || AGoods->PrintSetting.Mode != TcmGoodsPrintMode::pmCustom) return false;
    const TcmGoodsCustomPrintSetting& c = AGoods->CustomPrintSetting;
    // Keys this writer does not know keep their values.
    TVMIniFile ini(ASettingFile);

    // Only the file name is stored, because the loader resolves it against the folder of the
    // setting file. This keeps the settings valid when the folder is moved.
    ini.WriteString(SecGeneral, u"PSDFile"_s, VMExtractFileName(c.PSDFile));
    ini.WriteColor(SecGeneral, u"BackColor"_s, c.BackColor);
    ini.WriteInteger(SecGeneral, u"ImageNum"_s, c.ImageNum);
    ini.WriteInteger(SecGeneral, u"ImageNumInBaseSheet"_s, c.ImageNumInBaseSheet);
    ini.WriteBoolean(SecGeneral, u"RemoveDesignTimeLayerWhenExportOverlay"_s, c.RemoveDesignTimeLayerWhenExportOverlay);
    ini.WriteInteger(SecGeneral, u"DiscNoNum"_s, c.DiscNoNum);
    ini.WriteInteger(SecGeneral, u"PageNoNum"_s, c.PageNoNum);
    ini.WriteInteger(SecGeneral, u"DateRangeNum"_s, c.DateRangeNum);
    ini.WriteInteger(SecGeneral, u"ImageWidth"_s, c.BaseImageWidth);
    ini.WriteInteger(SecGeneral, u"ImageHeight"_s, c.BaseImageHeight);
    ini.WriteInteger(SecGeneral, u"PrintGroup"_s, c.PrintGroup);
    ini.WriteBoolean(SecGeneral, u"DivideAtGroup"_s, c.DivideAtGroup);
    ini.WriteBoolean(SecGeneral, u"DrawExtTypeFrame"_s, c.DrawExtTypeFrame);
    ini.WriteString(SecGeneral, u"AssistFile"_s, VMExtractFileName(c.AssistFile));
    ini.WriteString(SecGeneral, u"ThumbnailFile"_s, VMExtractFileName(c.ThumbnailFile));
    ini.WriteString(SecGeneral, u"ExplanationFile"_s, VMExtractFileName(c.ExplanationFile));
    ini.WriteString(SecGeneral, u"BaseSheetPSDFile"_s, VMExtractFileName(c.BaseSheetPSDFile));
    ini.WriteString(SecGeneral, u"Dir"_s, GoodsSheetDirToStr(c.SheetDir));

    // The count comes from the vector, so it matches the entries written below even if the loaded
    // number was negative: -3 gave an empty vector and is saved as 0. Keys of higher numbers left
    // from a longer list do no harm, since the loader stops at the count.
    ini.WriteInteger(SecGeneral, u"CustomImageNum"_s, static_cast<qint32>(c.CustomImages.size()));
    for (size_t n = 0; n < c.CustomImages.size(); ++n)
        ini.WriteInteger(SecGeneral, u"Image_"_s + QString::number(n) + u"_Rotate"_s, c.CustomImages[n].Rotate);
    ini.WriteInteger(SecGeneral, u"CustomStringNum"_s, static_cast<qint32>(c.CustomStrings.size()));
    for (size_t n = 0; n < c.CustomStrings.size(); ++n) {
        const QString head = u"String_"_s + QString::number(n) + u'_';
        const TcmGoodsCustomStringInfo& s = c.CustomStrings[n];
        // Converted back to a QString, the reverse of what the loader does on reading.
        ini.WriteString(SecGeneral, head + u"Default"_s, VMSPCharToStr(s.Default));
        ini.WriteInteger(SecGeneral, head + u"Size"_s, s.Size);
        ini.WriteString(SecGeneral, head + u"Font"_s, s.Font);
        ini.WriteColor(SecGeneral, head + u"Color"_s, s.Color);
        ini.WriteBoolean(SecGeneral, head + u"Bold"_s, s.Bold);
        ini.WriteBoolean(SecGeneral, head + u"Italic"_s, s.Italic);
        ini.WriteBoolean(SecGeneral, head + u"Frame"_s, s.Frame);
        ini.WriteColor(SecGeneral, head + u"FrameColor"_s, s.FrameColor);
        ini.WriteBoolean(SecGeneral, head + u"Vertical"_s, s.Vertical);
    }

    for (size_t n = 0; n < c.ImageInfos.size(); ++n) {
        const QString sec = u"Image_"_s + QString::number(n);
        const TcmGoodsImageInfo& i = c.ImageInfos[n];
        ini.WriteInteger(sec, u"Rotate"_s, i.Rotate);
        writeText(ini, sec, u"Name_"_s, i.Name);
        // Written apart because writeText covers only the eight shared keys; the same holds for
        // Date_Format and Size_Unit.
        ini.WriteBoolean(sec, u"Name_DrawExt"_s, i.Name.DrawExt);
        writeText(ini, sec, u"Date_"_s, i.Date);
        ini.WriteString(sec, u"Date_Format"_s, i.Date.Format);
        writeText(ini, sec, u"Size_"_s, i.Size);
        ini.WriteInteger(sec, u"Size_Unit"_s, i.Size.SizeUnit);
    }
    for (size_t n = 0; n < c.BaseSheetImageInfos.size(); ++n) {
        const QString sec = u"BaseSheetImage_"_s + QString::number(n);
        const TcmGoodsBaseSheetImageInfo& b = c.BaseSheetImageInfos[n];
        ini.WriteInteger(sec, u"Rotate"_s, b.Rotate);
        ini.WriteBoolean(sec, u"Thumbnail"_s, b.Thumbnail);
        ini.WriteBoolean(sec, u"Crop"_s, b.Crop);
        // Crop values already in the file stay there when cropping is off; the loader skips them
        // as long as Crop is false.
        if (!b.Crop) continue;
        ini.WriteInteger(sec, u"CropX"_s, b.CropX);
        ini.WriteInteger(sec, u"CropY"_s, b.CropY);
        ini.WriteInteger(sec, u"CropWidth"_s, b.CropWidth);
        ini.WriteInteger(sec, u"CropHeight"_s, b.CropHeight);
    }
    writeTexts(ini, u"DiscNo_"_s, c.DiscNoInfos);
    writeTexts(ini, u"PageNo_"_s, c.PageNoInfos);
    writeTexts(ini, u"DateRange_"_s, c.DateRangeInfos);

    // Has to stay behind the last write, so that the update covers all values set above.
    ini.UpdateFile(5, 500);
    return true;
}
