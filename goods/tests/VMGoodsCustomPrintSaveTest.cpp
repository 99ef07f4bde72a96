/*
 * Checks that a custom print layout written to customprint.ini reads back with the same values.
 * The test loads a goods, changes its settings in memory, saves them over the same file, clears
 * the record and loads again. It then opens the file itself to see which keys the writer touched,
 * left alone or did not create.
 */
#include "VMGoodsTestSupport.h"
#include "VERarFile.h"
#include "VMIniFile.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Holds values at several levels: counts and Image_1_Rotate in General, fallbacks in
// DefaultString, and single overrides in the numbered sections. KeepMe has no matching setting and
// shows whether foreign keys outlive a save.
const QByteArray Design = "[General]\r\nPSDFile=design.psd\r\nThumbnailFile=thumb.png\r\nImageNum=1\r\n"
                          "ImageWidth=1000\r\nImageHeight=700\r\nCustomImageNum=2\r\nImage_1_Rotate=90\r\n"
                          "CustomStringNum=1\r\nString_0_Default=Happy{%RETURN%}Birthday\r\nString_0_Size=14\r\n"
                          "Dir=tdVertical\r\nQRCodeNum=1\r\nPageNoNum=1\r\nImageNumInBaseSheet=1\r\n"
                          "CopyLayersToBottom=TRUE\r\nKeepMe=7\r\n"
                          "[DefaultString]\r\nSize=12\r\nName_Size=8\r\n"
                          "[Image_0]\r\nDate_Size=20\r\nDate_Format=yyyy\r\nFit=TRUE\r\n"
                          "[BaseSheetImage_0]\r\nCrop=TRUE\r\nCropWidth=40\r\nCropHeight=30\r\n"
                          "[PageNo_0]\r\nAlign=2\r\n";

}  // namespace

TEST(VMGoodsCustomPrintSave, WrittenLayoutReadsBackTheSame)
{
    VMGoodsFixture f;
    // The design names both files, and a goods with a missing thumbnail is rejected, so they must
    // exist before the goods is added.
    for (const char* file : {"design.psd", "thumb.png"}) f.Builder.WriteFile(u"c"_s, QString::fromLatin1(file), "x");
    const QString settings = f.Builder.WriteFile(u"c"_s, u"customprint.ini"_s, Design);
    TcmGoods* goods = f.AddGoods(u"c"_s, VMIniText::CustomPrintGoods(u"PRA-C01"_s)
                                             .Set(u"CustomPrint"_s, u"DrawToBaseSheetWhenTimeOfExport"_s, u"TRUE"_s));
    ASSERT_NE(goods, nullptr) << f.Messages.join(u'\n').toStdString();
    // A copy, not a reference, because the record itself is changed and then replaced below.
    const TcmGoodsCustomPrintSetting before = goods->CustomPrintSetting;

    // Changed in memory, written, then read into a fresh record.
    goods->CustomPrintSetting.CustomStrings.at(0).Default = u"Line{\"1\"}\r\nLine 2"_s;
    // The design has no such value for the image, so the writer has to add it to the file.
    goods->CustomPrintSetting.ImageInfos.at(0).Size.SizeUnit = 1;
    ASSERT_TRUE(f.List.SaveCustomPrintSetting(goods, settings));
    goods->CustomPrintSetting = TcmGoodsCustomPrintSetting{};
    // The goods ini set this flag, not customprint.ini, so clearing the record lost it and loading
    // the layout again would not bring it back.
    goods->CustomPrintSetting.DrawToBaseSheetWhenTimeOfExport = true;
    ASSERT_TRUE(f.List.LoadCustomPrintSetting(goods, settings, QString()));
    const TcmGoodsCustomPrintSetting& after = goods->CustomPrintSetting;

    EXPECT_EQ(after.PSDFile, before.PSDFile);
    EXPECT_EQ(after.ThumbnailFile, before.ThumbnailFile);
    EXPECT_EQ(after.BaseImageWidth, 1000);
    EXPECT_EQ(after.SheetDir, TcmGoodsSheetDir::tdVertical);
    ASSERT_EQ(after.CustomImages.size(), 2u);
    EXPECT_EQ(after.CustomImages[1].Rotate, 90);
    ASSERT_EQ(after.CustomStrings.size(), 1u);
    // Quotes, braces and a line break must all survive, although an ini value takes up one line;
    // the design itself writes a break as {%RETURN%}.
    EXPECT_EQ(after.CustomStrings[0].Default, u"Line{\"1\"}\r\nLine 2"_s);
    EXPECT_EQ(after.CustomStrings[0].Size, 14);
    ASSERT_EQ(after.ImageInfos.size(), 1u);
    // The name size 8 comes from Name_Size in DefaultString, the date size 20 from the image's own
    // section.
    EXPECT_EQ(after.ImageInfos[0].Name.Size, 8);
    EXPECT_EQ(after.ImageInfos[0].Date.Size, 20);
    EXPECT_EQ(after.ImageInfos[0].Date.Format, u"yyyy"_s);
    EXPECT_EQ(after.ImageInfos[0].Size.SizeUnit, 1);
    ASSERT_EQ(after.BaseSheetImageInfos.size(), 1u);
    EXPECT_TRUE(after.BaseSheetImageInfos[0].Crop);
    EXPECT_EQ(after.BaseSheetImageInfos[0].CropWidth, 40);
    ASSERT_EQ(after.PageNoInfos.size(), 1u);
    EXPECT_EQ(after.PageNoInfos[0].Align, 2);
    // What the writer does not know stays as it was.
    EXPECT_EQ(after.QRCodeInfos.size(), 1u);
    EXPECT_TRUE(after.CopyLayersToBottom);

    TVMIniFile written(settings);
    // In memory the path is a full one below the goods folder; the file gets the bare name back.
    EXPECT_EQ(written.ReadString(u"General"_s, u"PSDFile"_s, {}), u"design.psd"_s);
    // An empty setting is written as an empty value, so the fallback "?" is not returned.
    EXPECT_EQ(written.ReadString(u"General"_s, u"ExplanationFile"_s, u"?"_s), QString());
    EXPECT_EQ(written.ReadInteger(u"General"_s, u"KeepMe"_s, 0), 7);
    // The rotation of a custom image belongs in General as Image_1_Rotate. A section of its own
    // would mix it with the photo slots, which use the Image_N sections.
    EXPECT_FALSE(written.KeyExists(u"Image_1"_s, u"Rotate"_s));
    // The time size of this slot was only inherited, so saving must not turn it into a key of its
    // own.
    EXPECT_FALSE(written.KeyExists(u"Image_0"_s, u"Time_Size"_s));
    EXPECT_FALSE(written.KeyExists(u"QRCode_0"_s, u"Rotate"_s));
}

TEST(VMGoodsCustomPrintSave, OnlyCustomPrints)
{
    VMGoodsFixture f;
    TcmGoods* print = f.AddGoods(u"p"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
    ASSERT_NE(print, nullptr);
    const QString target = f.Dir.File(u"customprint.ini"_s);
    // A plain print and a null goods are both refused before a file is created.
    EXPECT_FALSE(f.List.SaveCustomPrintSetting(print, target));
    EXPECT_FALSE(f.List.SaveCustomPrintSetting(nullptr, target));
    EXPECT_FALSE(VMFileExists(target));
}
