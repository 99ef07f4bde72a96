// Movie prints: the frames cut from an order's movies printed through the print export.

#include "VMShop.h"

#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMMediaLib.h"
#include "VMOrderTestSupport.h"
#include "VMShopDisc.h"

#include "VMIniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

class VMShopMoviePrintTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmShopDataManager& M = *F.Manager;
    TcmShopData* Order = nullptr;
    TcmGoods* G = nullptr;
    QString Code;
    TVMFilesEx Movies;

    void SetUp() override
    {
        Order = M.Add();
        Order->SetRootDir(F.Root() + u"250301-A1B-01-00001/"_s);
        Order->OrderCode = u"250301-A1B-01-00001"_s;
        G = F.Find(PrintA);
        ASSERT_TRUE(G);
        G->GoodsSystemType = TcmGoodsSystemType::gstMoviePrint;
        G->PrintSetting.DPM = 12;
        G->PrintSetting.BaseWidth = 120;
        G->PrintSetting.BaseHeight = 60;
        G->ExportImagesSetting.StepMSec = 500;
        G->ExportImagesSetting.MaxNum = 3;
        Code = G->GoodsCode();
        M.DPM16to = 16;  // frames are copied as they are
    }

    QString FrameFolder(const QString& AMovie) const
    {
        return Order->FrameDir() + QFileInfo(AMovie).completeBaseName() + u"_500-3-0-0/"_s;
    }

    // A movie of the order with the goods' keys and AFrames frames in its frame folder.
    TVMFileEx* AddMovie(const QString& AName, int AFrames)
    {
        TVMFileEx* movie = Movies.Add();
        movie->SetPath(Order->FileDir() + AName);
        movie->Props().SetString(u"Name"_s, AName);
        movie->Props().SetBoolean(Code + u".Selected"_s, true);
        movie->Props().SetInteger(Code + u".Num"_s, 2);
        QDir().mkpath(FrameFolder(AName));
        for (int i = AFrames; i >= 1; --i) {
            TIEBitmap bitmap(32, 16);
            bitmap.Fill(qRgb(10 * i, 20, 30));
            EXPECT_TRUE(VMSaveImage(&bitmap, FrameFolder(AName) + u"F_%1.jpg"_s.arg(i), 90, false,
                                    TieJPEGColorSpace::jcssRGB));
        }
        return movie;
    }

    QString DpofRoot() const { return Order->ExportDir() + u"o [Print PRA-B001] Print PRA-B001 (PRA-B001)/"_s; }
    QString ImageRoot() const { return Order->ExportDir() + u"$IMAGEX/PRA-B001_PRA-B001/"_s; }
};

// Each movie's frames become one group: the second movie's frames land in 102VELTM; every
// frame inherits the movie's keys (its count) and is named by its file name.
TEST_F(VMShopMoviePrintTest, FramesOfEachMovieFormAGroup)
{
    AddMovie(u"one.mp4"_s, 2);
    AddMovie(u"two.mov"_s, 3);
    ASSERT_TRUE(M.ExportGoodsOfMoviePrint(Order, G, &Movies));

    EXPECT_EQ(QDir(ImageRoot() + u"101VELTM"_s).entryList(QDir::Files, QDir::Name),
              (QStringList{u"F_1.jpg"_s, u"F_2.jpg"_s}));
    EXPECT_EQ(QDir(ImageRoot() + u"102VELTM"_s).entryList(QDir::Files, QDir::Name),
              (QStringList{u"F_1.jpg"_s, u"F_2.jpg"_s, u"F_3.jpg"_s}));
    EXPECT_EQ(F.ReadBytes(ImageRoot() + u"102VELTM/F_3.jpg"_s), F.ReadBytes(FrameFolder(u"two.mov"_s) + u"F_3.jpg"_s));

    TVMIniFile ini(DpofRoot() + u"files.ini"_s);
    EXPECT_EQ(ini.ReadInteger(u":Info"_s, u"FileNum"_s, -1), 5);
    // Frames in name order, movie by movie.
    EXPECT_EQ(ini.ReadString(u"File1"_s, u"RelativePath"_s, {}),
              u"..\\..\\$IMAGEX\\PRA-B001_PRA-B001\\101VELTM\\F_1.jpg"_s);
    EXPECT_EQ(ini.ReadString(u"File3"_s, u"RelativePath"_s, {}),
              u"..\\..\\$IMAGEX\\PRA-B001_PRA-B001\\102VELTM\\F_1.jpg"_s);
    EXPECT_EQ(ini.ReadString(u"File3"_s, u"Name"_s, {}), u"F_1.jpg"_s);
    EXPECT_EQ(ini.ReadInteger(u"File5"_s, u"Quantity"_s, 0), 2);
    ASSERT_EQ(Order->ExportedInfos().Count(), 1);
    EXPECT_EQ(Order->ExportedInfos().Items(0)->OriginalDir, DpofRoot());
    // The movies' own list is left as it was.
    EXPECT_EQ(Movies.Count(), 2);
    EXPECT_FALSE(Movies.Items(1)->Props().ItemExists(u"GroupCode"_s));
}

// A movie whose frame folder is missing or empty fails the goods before any print; only a
// movie-print goods is exported.
TEST_F(VMShopMoviePrintTest, MissingOrEmptyFramesFail)
{
    AddMovie(u"one.mp4"_s, 1);
    AddMovie(u"empty.mp4"_s, 0);
    EXPECT_FALSE(M.ExportGoodsOfMoviePrint(Order, G, &Movies));
    EXPECT_FALSE(QFileInfo::exists(ImageRoot()));

    Movies.Delete(1);
    TVMFileEx* missing = Movies.Add();
    missing->SetPath(Order->FileDir() + u"gone.mp4"_s);
    EXPECT_FALSE(M.ExportGoodsOfMoviePrint(Order, G, &Movies));
    EXPECT_FALSE(QFileInfo::exists(ImageRoot()));

    Movies.Delete(1);
    G->GoodsSystemType = TcmGoodsSystemType::gstPrint;
    EXPECT_FALSE(M.ExportGoodsOfMoviePrint(Order, G, &Movies));
    G->GoodsSystemType = TcmGoodsSystemType::gstMoviePrint;
    EXPECT_TRUE(M.ExportGoodsOfMoviePrint(Order, G, &Movies));
}

}  // namespace
