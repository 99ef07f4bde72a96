// The design and element files of a custom print.
#include "VMGoods.h"

#include "VMTestDir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Reduces the entries to their paths, so that one comparison covers both content and order.
QStringList Paths(const TVMFiles& AFiles)
{
    QStringList paths;
    for (const TVMFile& file : AFiles) paths.append(file.Path);
    return paths;
}

TEST(VMGoodsDesignFiles, ExistingDesignFilesInOrder)
{
    // The goods is built in memory, so each setting can be given a path of its own. Write creates
    // a file, while File only names one, which gives a mix of existing and missing files.
    VMTestDir dir;
    TcmGoodsList list;
    TcmGoods* goods = list.Append();
    goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
    goods->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    goods->ElementDir = dir.File(u"Element/"_s);
    TcmGoodsCustomPrintSetting& c = goods->CustomPrintSetting;
    c.PSDFile = dir.Write(u"design.psd"_s, "12345");
    c.AssistFile = dir.File(u"assist.png"_s);
    c.BaseSheetPSDFile = dir.Write(u"sheet.psd"_s, "1");
    c.ThumbnailFile = dir.Write(u"thumb.png"_s, "1");
    c.ExplanationFile = QString();
    c.ForeElement = dir.Write(u"Element/design_fore.png"_s, "1");
    c.BackElement = dir.File(u"Element/design_back.png"_s);
    c.CustomImages.resize(2);
    c.CustomImages[0].MaskElement = dir.File(u"Element/design_cim_000.png"_s);
    c.CustomImages[1].MaskElement = dir.Write(u"Element/design_cim_001.png"_s, "123");
    dir.Write(u"Element/design.ini"_s, "[General]\r\n");

    // Without the design flag nothing.
    EXPECT_TRUE(list.GetDesignFiles(goods).isEmpty());
    EXPECT_TRUE(list.GetDesignElementFiles(goods).isEmpty());
    EXPECT_TRUE(list.GetDesignFiles(nullptr).isEmpty());

    // From here on both lists are filled; before, the same settings and files gave nothing.
    c.EditWithDesign = true;
    const TVMFiles design = list.GetDesignFiles(goods);
    // The missing assist.png and the empty explanation path are left out, and the rest keep a
    // fixed order.
    EXPECT_EQ(Paths(design), (QStringList{c.PSDFile, c.BaseSheetPSDFile, c.ThumbnailFile}));
    ASSERT_FALSE(design.isEmpty());
    // The five bytes written to design.psd.
    EXPECT_EQ(design[0].Size, 5);
    EXPECT_GT(design[0].Date, 0);

    const TVMFiles elements = list.GetDesignElementFiles(goods);
    // Unlike the design files, element files are listed whether or not they exist: design.ini
    // first, then fore, back and the masks by index.
    EXPECT_EQ(Paths(elements), (QStringList{goods->ElementDir + u"design.ini"_s, c.ForeElement, c.BackElement,
                                            c.CustomImages[0].MaskElement, c.CustomImages[1].MaskElement}));
    ASSERT_EQ(elements.size(), 5);
    // A missing file is an entry with its path only.
    EXPECT_EQ(elements[2].Size, 0);
    EXPECT_EQ(elements[2].Date, 0);
    // The last mask exists with three bytes, so a missing file before it does not disturb its
    // entry.
    EXPECT_EQ(elements[4].Size, 3);

    // A plain print has no design.
    goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
    // EditWithDesign is still true here, so the print mode alone empties the list.
    EXPECT_TRUE(list.GetDesignFiles(goods).isEmpty());
}

}  // namespace
