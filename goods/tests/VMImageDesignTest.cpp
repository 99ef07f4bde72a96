// Design image cache and the custom-print text routines.

#include "VMImageDesign.h"

#include "VMException.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMLayers.h"
#include "VMLogCapture.h"
#include "VMMediaLibText.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Each test starts from a goods that meets the conditions for a design: a print goods,
// EditWithDesign on, and real red and blue PNGs in a temporary directory. The tests then break one
// condition at a time and put it back, so a nil result has a single cause.
class VMImageDesignTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // The cache lives outside the fixture, and the goods has the same type and id in each
        // test. Without clearing before and after, a picture loaded by one test could answer the
        // next one.
        ClearDesignCache();
        Goods = List.Append();
        Goods->GoodsType = u"P"_s;
        Goods->GoodsId = u"DESIGN"_s;
        Goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        Goods->CustomPrintSetting.EditWithDesign = true;
        Goods->CustomPrintSetting.ForeElement = Dir.filePath(u"design_fore.png"_s);
        Goods->CustomPrintSetting.BackElement = Dir.filePath(u"design_back.png"_s);
        WritePng(Goods->CustomPrintSetting.ForeElement, 40, 30, Qt::red);
        WritePng(Goods->CustomPrintSetting.BackElement, 40, 30, Qt::blue);
    }
    void TearDown() override { ClearDesignCache(); }

    // The ASSERT inside leaves only this helper, not the test that called it. A failed save
    // therefore marks the test as failed, but its later lines still run.
    static void WritePng(const QString& APath, int AWidth, int AHeight, Qt::GlobalColor AColor)
    {
        QImage image(AWidth, AHeight, QImage::Format_RGB32);
        image.fill(AColor);
        ASSERT_TRUE(image.save(APath, "PNG"));
    }

    QTemporaryDir Dir;
    TcmGoodsList List;
    TcmGoods* Goods = nullptr;
};

TEST_F(VMImageDesignTest, LoadsOnceUntilClearedAndHandsOutCopies)
{
    std::unique_ptr<TIEBitmap> first = GetDesignForeground(Goods);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Size(), QSize(40, 30));
    EXPECT_EQ(first->Pixel(0, 0), qRgb(255, 0, 0));
    first->Fill(qRgb(0, 255, 0));  // a caller's change must not reach the cache

    // The file changes: the cache still answers the picture loaded first.
    WritePng(Goods->CustomPrintSetting.ForeElement, 20, 10, Qt::white);
    // The result tells the sources apart: the new file would be 20 x 10 and white, the caller's
    // altered copy green. Only the picture cached at the first call is 40 x 30 and red.
    std::unique_ptr<TIEBitmap> second = GetDesignForeground(Goods);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Size(), QSize(40, 30));
    EXPECT_EQ(second->Pixel(0, 0), qRgb(255, 0, 0));

    // The background has an entry of its own: blue comes back although the foreground of the same
    // goods is already cached.
    std::unique_ptr<TIEBitmap> back = GetDesignBackground(Goods);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Pixel(0, 0), qRgb(0, 0, 255));

    ClearDesignCache();
    std::unique_ptr<TIEBitmap> reloaded = GetDesignForeground(Goods);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->Size(), QSize(20, 10));
}

TEST_F(VMImageDesignTest, NilWithoutDesignOrFile)
{
    EXPECT_FALSE(GetDesignForeground(nullptr));
    Goods->CustomPrintSetting.EditWithDesign = false;
    EXPECT_FALSE(GetDesignForeground(Goods));
    EXPECT_FALSE(GetDesignBackground(Goods));
    Goods->CustomPrintSetting.EditWithDesign = true;
    // EditWithDesign is on again here, so the goods' system type alone has to refuse the design.
    Goods->GoodsSystemType = TcmGoodsSystemType::gstShare;
    EXPECT_FALSE(GetDesignForeground(Goods));
    Goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
    // The background has not been loaded yet in this test, since the earlier call was refused. The
    // removed file is therefore really looked for and not hidden by a cached picture.
    QFile::remove(Goods->CustomPrintSetting.BackElement);
    EXPECT_FALSE(GetDesignBackground(Goods));
}

TEST_F(VMImageDesignTest, CorruptDesignGivesNil)
{
    QFile file(Goods->CustomPrintSetting.ForeElement);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A valid PNG signature followed by rubbish: the file is recognised as PNG and fails only
    // while decoding. The second call below checks that a failed load leaves nothing behind that
    // would change the answer.
    file.write("\x89PNG\r\n\x1a\nbroken");
    file.close();
    EXPECT_FALSE(GetDesignForeground(Goods));
    EXPECT_FALSE(GetDesignForeground(Goods));
}

TEST(VMCustomPrintTextTest, FlagsFollowTheAlignment)
{
    TIELayer layer;
    layer.Bitmap.Allocate(120, 40);
    // The expected flags are 0x8000 plus one part for each direction: Align 1 adds 1 and 2 adds 2,
    // VAlign 1 adds 4 and 2 adds 8. So 1/2 gives 0x8000 + 1 + 8 = 0x8009. A value of 3 adds
    // nothing, just like 0.
    const struct
    {
        int Align, VAlign;
        quint32 Flags;
    } cases[] = {{0, 0, 0x8000}, {1, 2, 0x8009}, {2, 1, 0x8006}, {3, 3, 0x8000}, {1, 1, 0x8005}};
    for (const auto& c : cases) {
        TcmGoodsTextInfo info;
        info.Align = c.Align;
        info.VAlign = c.VAlign;
        quint32 flags = 0;
        // Filled with 9 so that a Left of 0 afterwards proves the rectangle was written and not
        // merely left alone.
        TRect rect{9, 9, 9, 9};
        SetCustomPrintInfo(&layer, info, flags, rect);
        EXPECT_EQ(flags, c.Flags) << c.Align << "/" << c.VAlign;
        EXPECT_EQ(rect.Right, 120);
        EXPECT_EQ(rect.Bottom, 40);
        EXPECT_EQ(rect.Left, 0);
    }
}

TEST(VMCustomPrintTextTest, RetriesFiveTimesThenRaises)
{
    TIELayer layer;
    layer.Bitmap.Allocate(100, 30);
    TcmGoodsTextInfo info;
    info.Size = 10;
    // One attempt and five retries make six calls. With 5 failures the sixth call draws; with 6
    // the sixth throws too and the exception reaches the caller.
    for (const int failures : {5, 6}) {
        // Created inside the loop so that the count at the end covers this pass only.
        VMLogCapture log;
        int calls = 0;
        int drawn = 0;
        auto draw = [&](TIEBitmap*, TieDrawTextInfo& AInfo) {
            if (++calls <= failures) throw EVMException(u"draw "_s + QString::number(calls));
            EXPECT_EQ(AInfo.Value, u"Name"_s);
            ++drawn;
        };
        if (failures == 5) {
            EXPECT_TRUE(DrawCustomPrintInfo(&layer, info, u"Name"_s, 255, draw));
            EXPECT_EQ(drawn, 1);
        } else {
            try {
                DrawCustomPrintInfo(&layer, info, u"Name"_s, 255, draw);
                ADD_FAILURE() << "no exception";
            } catch (const EVMException& e) {
                EXPECT_EQ(e.Message(), u"VMDrawText failure"_s);
                // The raised exception has its own message and keeps the last cause, here from the
                // sixth call, in its message list.
                EXPECT_TRUE(e.AllMessages().contains(u"draw 6"_s)) << e.AllMessages().join(u'|').toStdString();
            }
        }
        // Five lines in both passes: the sixth failure raises and is not logged as another retry.
        EXPECT_EQ(log.Lines().count(u"DrawCustomPrintInfo|VMDrawText Retry"_s), 5);
    }
}

TEST(VMCustomPrintTextTest, DrawsTheTextOntoTheLayer)
{
    TIELayer layer;
    layer.Bitmap.Allocate(200, 60);
    layer.Bitmap.Fill(qRgb(255, 255, 255));
    TcmGoodsTextInfo info;
    info.Size = 20;
    info.Color = 0x0000FF;  // red
    ASSERT_TRUE(DrawCustomPrintInfo(&layer, info, u"AB"_s));
    int red = 0;
    // The background is white, with green at 255, so the low green limit counts text pixels alone
    // and leaves out the pale pixels at the edges of the letters. The limit of 20 is loose because
    // the exact count depends on the font.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (qRed(layer.Bitmap.Pixel(x, y)) > 200 && qGreen(layer.Bitmap.Pixel(x, y)) < 60) ++red;
    EXPECT_GT(red, 20);
}

TEST(VMCustomPrintTextTest, FitedFileNameShortensTheNameOnly)
{
    TIELayer layer;
    layer.Bitmap.Allocate(400, 30);
    TcmGoodsTextInfo info;
    info.Size = 12;
    EXPECT_EQ(GetFitedFileName(&layer, info, u"IMG_0001"_s, u".JPG"_s), u"IMG_0001.JPG"_s);

    const QString longName = QString(60, u'W');
    const QString fitted = GetFitedFileName(&layer, info, longName, u".JPG"_s);
    ASSERT_TRUE(fitted.endsWith(u"...JPG"_s)) << fitted.toStdString();
    // The tail "...JPG" is six characters long; what stands before it must be a true, shorter
    // beginning of the name.
    const QString kept = fitted.chopped(6);
    EXPECT_TRUE(longName.startsWith(kept));
    EXPECT_LT(kept.size(), longName.size());
    EXPECT_FALSE(kept.isEmpty());

    // Two pixels hold no letter at all. The name shrinks to nothing, but the dots and the
    // extension are still returned, although they are wider than the layer.
    layer.Bitmap.Allocate(2, 30);
    EXPECT_EQ(GetFitedFileName(&layer, info, u"abc"_s, u".png"_s), u"...png"_s);
}

}  // namespace
