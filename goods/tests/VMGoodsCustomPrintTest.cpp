/*
 * Checks how a custom print's customprint.ini is read into its settings, which values fall back to
 * defaults, and which designs make the goods fail to load. Each test fills a goods folder through
 * VMCustomGoods, then adds the goods, which reads the design. A good design is judged by the
 * resulting settings and the registered optional files. A bad one must give a null goods and
 * exactly one message.
 */
#include "VMGoodsTestSupport.h"
#include "VMLogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A custom print goods whose folder holds ASettings as customprint.ini and the listed files.
struct VMCustomGoods : VMGoodsFixture
{
    TcmGoods* Goods = nullptr;

    // The listed files and the settings are written before the goods is added, because adding
    // reads them. Files the design names but AFiles omits are missing on disk, and the result is
    // null when the goods is rejected.
    TcmGoods* Load(const QByteArray& ASettings, std::initializer_list<const char16_t*> AFiles = {},
                   const VMIniText& AGoods = VMIniText::CustomPrintGoods(u"PRA-C01"_s))
    {
        for (const char16_t* file : AFiles) Builder.WriteFile(u"c"_s, QString::fromUtf16(file), "data");
        Builder.WriteFile(u"c"_s, u"customprint.ini"_s, ASettings);
        return Goods = AddGoods(u"c"_s, AGoods);
    }
};

TEST(VMGoodsCustomPrint, ReadsTheDesign)
{
    VMCustomGoods c;
    const QByteArray settings = "[General]\r\nPSDFile=design.psd\r\nThumbnailFile=thumb.png\r\n"
                                "ExplanationFile=help.png\r\nImageNum=2\r\nImageWidth=1000\r\nImageHeight=700\r\n"
                                "CustomStringNum=1\r\nString_0_Default=Happy{%RETURN%}Birthday\r\nDir=tdVertical\r\n"
                                "DiscNoNum=1\r\n"
                                "[DefaultString]\r\nSize=12\r\nName_Size=8\r\n"
                                "[Image_1]\r\nDate_Size=20\r\nFit=TRUE\r\n";
    // help.png is named by the design but left out here, to show that a missing explanation file
    // does not reject the goods.
    TcmGoods* g = c.Load(settings, {u"design.psd", u"thumb.png", u"Element/design.ini"});
    ASSERT_NE(g, nullptr) << c.Messages.join(u'\n').toStdString();
    const TcmGoodsCustomPrintSetting& s = g->CustomPrintSetting;
    EXPECT_EQ(s.PSDFile, g->GoodsDir + u"design.psd"_s);
    // The missing file leaves the setting empty instead of holding a dead path.
    EXPECT_EQ(s.ExplanationFile, QString());
    EXPECT_EQ(s.BaseImageWidth, 1000);
    EXPECT_EQ(s.SheetDir, TcmGoodsSheetDir::tdVertical);
    ASSERT_EQ(s.ImageInfos.size(), 2u);
    EXPECT_EQ(s.ImageInfos[0].Name.Size, 8);
    // Image_0 has no date size, so the general Size of 12 applies; Image_1 overrides it with 20.
    // The name has its own fallback, Name_Size, which gives 8.
    EXPECT_EQ(s.ImageInfos[0].Date.Size, 12);
    EXPECT_EQ(s.ImageInfos[1].Date.Size, 20);
    EXPECT_TRUE(s.ImageInfos[1].Fit);
    EXPECT_TRUE(s.ImageInfos[0].Name.DrawExt);
    EXPECT_EQ(s.ImageInfos[0].Date.Format, u"yyyy/mm/dd hh:nn:ss"_s);
    ASSERT_EQ(s.DiscNoInfos.size(), 1u);
    // Disc numbers take the same general Size from DefaultString.
    EXPECT_EQ(s.DiscNoInfos[0].Size, 12);
    // CustomImageNum is not given, yet a design with a PSD file gets one custom image, with width
    // 100, and it becomes the default image.
    ASSERT_EQ(s.CustomImages.size(), 1u);
    // The mask file name carries the image's index in three digits, so index 0 gives
    // design_cim_000.png.
    EXPECT_EQ(s.CustomImages[0].MaskElement, g->ElementDir + u"design_cim_000.png"_s);
    EXPECT_EQ(s.CustomImages[0].Width, 100);
    EXPECT_EQ(s.DefaultImageIndex, 0);
    ASSERT_EQ(s.CustomStrings.size(), 1u);
    EXPECT_EQ(s.CustomStrings[0].Default.split(u"\r\n"_s), (QStringList{u"Happy"_s, u"Birthday"_s}));
    EXPECT_EQ(s.ForeElement, g->ElementDir + u"design_fore.png"_s);
    // Design and explanation heavy, thumbnail light; one entry per file.
    ASSERT_EQ(g->OptionalFiles.Count(), 3);
    EXPECT_TRUE(g->OptionalFiles.Items(0)->Props().GetBoolean(u"heavy"_s));
    EXPECT_FALSE(g->OptionalFiles.Items(1)->Props().GetBoolean(u"heavy"_s));
    // The missing help.png is still registered, with the goods code in front of its name, even
    // though ExplanationFile is empty.
    EXPECT_EQ(g->OptionalFiles.Items(2)->Props().GetString(u"suffix"_s), u"PRA-C01/help.png"_s);
}

TEST(VMGoodsCustomPrint, WithoutDesignFileTheDefaultImageIsUnset)
{
    VMCustomGoods c;
    TcmGoods* g = c.Load("[General]\r\nCustomImageNum=2\r\n");
    ASSERT_NE(g, nullptr);
    // No PSDFile is named, so no custom image is chosen: the index is -1 and the widths stay 0,
    // even with two images declared.
    EXPECT_EQ(g->CustomPrintSetting.DefaultImageIndex, -1);
    EXPECT_EQ(g->CustomPrintSetting.CustomImages.at(1).MaskElement, g->ElementDir + u"design_cim_001.png"_s);
    EXPECT_EQ(g->CustomPrintSetting.CustomImages.at(1).Width, 0);
    // The width used when the design gives no ImageWidth.
    EXPECT_EQ(g->CustomPrintSetting.BaseImageWidth, 1524);
}

TEST(VMGoodsCustomPrint, FailingDesigns)
{
    struct TCase
    {
        const char* Name;
        QByteArray Settings;
        // Turns on EditWithDesign in the goods ini for the rows whose design breaks a rule of that
        // mode, such as having two images or no PSD.
        bool EditWithDesign;
    };
    const TCase cases[] = {
        {"missing thumbnail", "[General]\r\nThumbnailFile=none.png\r\n", false},
        {"thumbnail outside the folder", "[General]\r\nThumbnailFile=../c/thumb.png\r\n", false},
        {"design with two images", "[General]\r\nPSDFile=design.psd\r\nImageNum=2\r\n", true},
        {"design without PSD", "[General]\r\nImageNum=1\r\n", true},
        {"PrintGroup 3", "[General]\r\nPrintGroup=3\r\n", false},
        {"PrintGroup -1", "[General]\r\nPrintGroup=-1\r\n", false},
        {"ImageWidth 0", "[General]\r\nImageWidth=0\r\n", false},
        {"cropped base sheet without width",
         "[General]\r\nImageNumInBaseSheet=1\r\n[BaseSheetImage_0]\r\nCrop=TRUE\r\nCropHeight=10\r\n", true},
        {"huge custom image count", "[General]\r\nCustomImageNum=1000000000\r\n", false},
        {"huge string count", "[General]\r\nCustomStringNum=1001\r\n", false},
        {"huge slot count", "[General]\r\nImageNum=2000000000\r\n", false},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        // A new fixture for each row keeps the goods and messages of one case out of the next.
        VMCustomGoods c;
        VMLogCapture log;
        VMIniText goods = VMIniText::CustomPrintGoods(u"PRA-C01"_s);
        if (t.EditWithDesign) goods.Set(u"CustomPrint"_s, u"EditWithDesign"_s, u"TRUE"_s);
        // This row is picked out by its name, so the name must go on beginning with "cropped". It
        // needs the base sheet setting in place of the design one.
        if (QByteArray(t.Name).startsWith("cropped"))
            goods.Set(u"CustomPrint"_s, u"DrawToBaseSheetWhenTimeOfExport"_s, u"TRUE"_s)
                .Remove(u"CustomPrint"_s, u"EditWithDesign"_s);
        // design.psd and thumb.png exist in every case, so the failure comes from the settings.
        // ../c/thumb.png even leads back to the existing thumbnail and is still refused, because
        // the name leaves the goods folder.
        EXPECT_EQ(c.Load(t.Settings, {u"design.psd", u"thumb.png"}, goods), nullptr);
        EXPECT_EQ(c.Messages.size(), 1);
    }
}

TEST(VMGoodsCustomPrint, CroppedBaseSheetImage)
{
    VMCustomGoods c;
    VMIniText goods = VMIniText::CustomPrintGoods(u"PRA-C01"_s);
    goods.Set(u"CustomPrint"_s, u"DrawToBaseSheetWhenTimeOfExport"_s, u"TRUE"_s);
    // The counterpart of the rejected cropped row: the section now has a CropWidth next to its
    // CropHeight, and the goods loads.
    TcmGoods* g = c.Load("[General]\r\nImageNumInBaseSheet=1\r\nBaseSheetPSDFile=base.psd\r\n"
                         "[BaseSheetImage_0]\r\nCrop=TRUE\r\nCropWidth=5\r\nCropHeight=10\r\n",
                         {u"base.psd"}, goods);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->CustomPrintSetting.BaseSheetImageInfos.at(0).CropWidth, 5);
    EXPECT_EQ(g->CustomPrintSetting.BaseSheetPSDFile, g->GoodsDir + u"base.psd"_s);
}

}  // namespace
