// Orders and the catalog (show as items, import as a new order, save item settings back) and
// the forwarded copy of an order for another station.

#include "VMOrderTestSupport.h"

#include "VERarDateTime.h"
#include "VMCatalog.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMMediaData.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Names the order folder, the OrderCode in its ini and the default forwarding folder, so the tests
// that compare these need one shared value.
const QString ForwardedOrderCode = u"241201-VLT-01-00007"_s;

// Sorted by name so that the result can be compared with a literal list. Subfolders are left out,
// and a folder that does not exist gives an empty list.
QStringList FileNames(const QString& AFolder)
{
    return QDir(AFolder).entryList(QDir::Files, QDir::Name);
}

// --- The catalog ---------------------------------------------------------------------------

class VMShopCatalogTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TVMCatalog Catalog;
    // One call of the progress callback, kept so that the number, order and values of the calls
    // can be checked after the import has returned.
    struct TReport
    {
        TcmShopDataType Type;
        qint32 Percent;
        QString Info, SubInfo;
    };
    std::vector<TReport> Reports;
    // The index compared with it starts at 0, so the default -1 matches no report and the import
    // runs through.
    int CancelAt = -1;  // answer cancel at this report (0-based)

    void SetUp() override
    {
        // A fixed clock makes the results predictable: the new order's code starts with 241201 and
        // its Date reads 2024/12/01 10:20:30.
        F.Manager->SetClock([] { return QDateTime(QDate(2024, 12, 1), QTime(10, 20, 30)); });
        F.Manager->OnImportShopDataProgress = [this](TcmShopDataType AType, qint32 APercent, const QString& AInfo,
                                                     const QString& ASubInfo, bool& ACancel) {
            // The report is stored before the comparison, so size() - 1 is the index of the report
            // just received. With CancelAt = 1 the second call finds size() = 2 and answers
            // cancel.
            Reports.push_back({AType, APercent, AInfo, ASubInfo});
            ACancel = int(Reports.size()) - 1 == CancelAt;
        };
    }

    // An item of a file written under "import/", with the given original caption.
    TcaItem* Item(const QString& AName, const QString& AOriginalCaption)
    {
        TVMProperties props;
        props.SetString(u"OriginalCaption"_s, AOriginalCaption);
        // The file's content is its own name, so a renamed copy in the order can still be traced
        // to its source. The caption has to be in the properties before Add is called.
        TcaItem* item = Catalog.Items().Add(F.Dir.Write(u"import/"_s + AName, AName.toUtf8()), &props);
        // ASSERT_ macros work only in functions that return void, so this records the failure and
        // the null still reaches the caller.
        EXPECT_NE(item, nullptr) << AName.toStdString();
        return item;
    }

    // Shows whether an import left a folder behind. Without NoDotAndDotDot the entries "." and
    // ".." would keep the list from ever being empty.
    QStringList OrderFolders() const
    {
        return QDir(F.Root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// Four items at the indexes 0 to 3, of which number 1 is marked PrintOrder. The copies are named
// after the index in the catalog, so the skipped item leaves a gap: 0, 2, 3.
TEST_F(VMShopCatalogTest, ImportSkipsPrintOrderItemsAndNumbersCopiesByCatalogIndex)
{
    TcaItem* first = Item(u"IMG_0001.JPG"_s, u"camera\\DCIM\\IMG_0001.JPG"_s);
    first->SetGroupCode(3);
    first->SetRotate(90);
    Item(u"IMG_0002.JPG"_s, u"IMG_0002.JPG"_s)->Props().SetBoolean(u"PrintOrder"_s, true);
    Item(u"scan.png"_s, u"scan.png"_s);
    TieMovieData movie;
    movie.LengthSec = 12.5;
    Item(u"clip.mp4"_s, u"clip.mp4"_s)->SetMovieData(&movie);

    TcmShopData* order = F.Manager->ImportFromCatalog(&Catalog, TcmShopDataType::sdtOriginal);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->OrderCode, u"241201-VLT-00-00001"_s);
    EXPECT_EQ(order->RootDir(), F.Root() + order->OrderCode + u'/');
    EXPECT_EQ(order->OriginalShopDataType, TcmShopDataType::sdtOriginal);
    EXPECT_EQ(VMDateTimeToStr(order->Date), u"2024/12/01 10:20:30"_s);
    // The name is the index in eight digits plus the source's extension with its case kept, so
    // IMG_0001.JPG becomes 00000000.JPG.
    EXPECT_EQ(FileNames(order->FileDir()), (QStringList{u"00000000.JPG"_s, u"00000002.png"_s, u"00000003.mp4"_s}));
    EXPECT_EQ(VMOrderFixture::ReadBytes(order->FileDir() + u"00000002.png"_s), QByteArray("scan.png"));

    // Progress for the taken items, then 100 without a caption.
    ASSERT_EQ(Reports.size(), 4u);
    EXPECT_EQ(Reports[0].Percent, 0);
    EXPECT_EQ(Reports[0].SubInfo, first->Caption());
    // The percentage follows the catalog index and not the number of items taken: index 2 of 4
    // gives 50 and index 3 gives 75. The skipped item makes no report at 25.
    EXPECT_EQ(Reports[1].Percent, 50);
    EXPECT_EQ(Reports[2].Percent, 75);
    EXPECT_EQ(Reports[3].Percent, 100);
    EXPECT_TRUE(Reports[3].SubInfo.isEmpty());
    for (const TReport& report : Reports) {
        // The callback receives sdtUnknown even though the import was asked for sdtOriginal.
        EXPECT_EQ(report.Type, TcmShopDataType::sdtUnknown);
        EXPECT_EQ(report.Info, u"リストのデータを変換しています。"_s);
    }

    // The new folder is an order of the program's own format.
    EXPECT_TRUE(IsSDTOriginal(order->RootDir()));
    // Reading the ini from disk proves that the settings were written out and are not merely held
    // by the order object.
    TVMIniFile ini(order->ShopDataIniFile());
    EXPECT_EQ(ini.ReadString(u":Info"_s, u"OrderCode"_s, QString()), order->OrderCode);
    // Only the last part of the caption is stored: camera\DCIM\IMG_0001.JPG loses its folders,
    // although they are separated by backslashes.
    EXPECT_EQ(ini.ReadString(u"00000000.JPG"_s, u"Name"_s, QString()), u"IMG_0001.JPG"_s);
    EXPECT_EQ(ini.ReadInteger(u"00000000.JPG"_s, u"GroupCode"_s, 0), 3);
    EXPECT_EQ(ini.ReadInteger(u"00000000.JPG"_s, u"Rotate"_s, 0), 90);
    EXPECT_EQ(ini.ReadString(u"00000002.png"_s, u"Name"_s, QString()), u"scan.png"_s);
    // Duration is written for the item with movie data and left out for a still picture, rather
    // than stored as 0.
    EXPECT_FALSE(ini.KeyExists(u"00000002.png"_s, u"Duration"_s));
    EXPECT_DOUBLE_EQ(ini.ReadExtended(u"00000003.mp4"_s, u"Duration"_s, 0), 12.5);
    EXPECT_FALSE(ini.SectionExists(u"00000001.JPG"_s));
}

// Both cases fail at the second of two items, so an import that has already begun must take back
// its order and its folder.
TEST_F(VMShopCatalogTest, AFailedImportLeavesNoOrderAndNoFolder)
{
    struct TCase
    {
        const char* Name;
        int CancelAt;
        bool RemoveSecondSource;
    };
    for (const TCase& c : {TCase{"cancel at the second item", 1, false}, TCase{"source gone", -1, true}}) {
        SCOPED_TRACE(c.Name);
        Catalog.Clear();
        // CancelAt counts from the start of Reports, so reports left from an earlier case would
        // shift the index at which the import is cancelled.
        Reports.clear();
        Item(u"a.jpg"_s, u"a.jpg"_s);
        TcaItem* second = Item(u"b.jpg"_s, u"b.jpg"_s);
        if (c.RemoveSecondSource) {
            // The file is removed after Item() has written and added it, which leaves the catalog
            // with a path that leads nowhere.
            ASSERT_TRUE(QFile::remove(second->FilePath()));
        }
        CancelAt = c.CancelAt;
        EXPECT_EQ(F.Manager->ImportFromCatalog(&Catalog, TcmShopDataType::sdtOriginal), nullptr);
        EXPECT_EQ(F.Manager->Count(), 0);
        EXPECT_TRUE(OrderFolders().isEmpty()) << OrderFolders().join(u',').toStdString();
    }

    // No catalog, or one without items: nothing is made.
    Catalog.Clear();
    Reports.clear();
    EXPECT_EQ(F.Manager->ImportFromCatalog(&Catalog, TcmShopDataType::sdtOriginal), nullptr);
    EXPECT_EQ(F.Manager->ImportFromCatalog(nullptr, TcmShopDataType::sdtOriginal), nullptr);
    EXPECT_TRUE(OrderFolders().isEmpty());
    // The progress callback is not called at all when there is nothing to import, not even for the
    // closing 100.
    EXPECT_TRUE(Reports.empty());

    // A manager without goods list cannot make the order.
    Item(u"c.jpg"_s, u"c.jpg"_s);
    // It works on the same root folder as the fixture's manager, so OrderFolders() would also show
    // a folder made by this one.
    TcmShopDataManager bare(F.Root(), QString());
    EXPECT_EQ(bare.ImportFromCatalog(&Catalog, TcmShopDataType::sdtOriginal), nullptr);
    EXPECT_EQ(bare.Count(), 0);
    EXPECT_TRUE(OrderFolders().isEmpty());
}

// A round trip: the order's files become catalog items, the items are changed, and their settings
// are saved back into the order's files.
TEST_F(VMShopCatalogTest, OrderFilesBecomeItemsAndItemSettingsGoBack)
{
    const QString ini = u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\n"
                        "[a.jpg]\nName=Beach.JPG\nPRA-B001.Num=1\n[b.jpg]\nName=b.jpg\n"_s.arg(ForwardedOrderCode);
    const QString folder = F.WriteOrder(ForwardedOrderCode, ini, {u"a.jpg"_s, u"b.jpg"_s, u"notes.txt"_s});
    TcmShopData* order = F.Manager->Add(folder, false);
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->Files().Count(), 2);  // the order's own extension table leaves notes.txt out
    TVMFileEx* a = order->Files().Items(0);

    ASSERT_TRUE(F.Manager->SetShopDataToCatalog(order, &Catalog));
    ASSERT_EQ(Catalog.Items().Count(), 2);
    TcaItem* item = Catalog.FindItemWithFilePath(a->Path());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->OriginalCaption(), u"Beach.JPG"_s);
    // The ini gives only PRA-B001.Num=1; the Selected flag is derived from that number when the
    // order is loaded.
    EXPECT_TRUE(item->Props().GetBoolean(u"PRA-B001.Selected"_s));
    // The caption is set on the item alone. The file's own properties do not gain the key, so
    // filling the catalog leaves the order unchanged.
    EXPECT_FALSE(a->Props().ItemExists(u"OriginalCaption"_s));
    // Items already held are not added again.
    ASSERT_TRUE(F.Manager->SetShopDataToCatalog(order, &Catalog));
    EXPECT_EQ(Catalog.Items().Count(), 2);

    // A catalog without the order's paths changes nothing.
    TVMCatalog other;
    TVMProperties renamed;
    renamed.SetString(u"OriginalCaption"_s, u"other.jpg"_s);
    other.Items().Add(a->Path().toUpper(), &renamed);  // paths compare with case
    // Finding no matching path still counts as success; false is kept for missing arguments, as
    // checked further down.
    EXPECT_TRUE(F.Manager->SaveAsFromCatalog(order, &other));
    EXPECT_EQ(a->Props().GetString(u"Name"_s), u"Beach.JPG"_s);
    EXPECT_TRUE(a->Props().GetBoolean(u"PRA-B001.Selected"_s));

    // Item settings replace the file's bag.
    item->SetOriginalCaption(u"folder/Sunset.JPG"_s);
    item->SetRotate(180);
    // A key deleted from the item must vanish from the file too. Merging the two sets of
    // properties would leave it there.
    item->Props().Delete(u"PRA-B001.Selected"_s);
    item->Props().SetBoolean(u"PRA-B002.Selected"_s, true);
    EXPECT_TRUE(F.Manager->SaveAsFromCatalog(order, &Catalog));
    EXPECT_EQ(a->Props().GetString(u"Name"_s), u"Sunset.JPG"_s);
    EXPECT_EQ(a->Props().GetInteger(u"Rotate"_s), 180);
    EXPECT_FALSE(a->Props().ItemExists(u"PRA-B001.Selected"_s));
    EXPECT_TRUE(a->Props().GetBoolean(u"PRA-B002.Selected"_s));

    EXPECT_FALSE(F.Manager->SetShopDataToCatalog(nullptr, &Catalog));
    EXPECT_FALSE(F.Manager->SetShopDataToCatalog(order, nullptr));
    EXPECT_FALSE(F.Manager->SaveAsFromCatalog(order, nullptr));
    TcmShopData* empty = F.Manager->Add();
    empty->SetFileLoaded(true);
    EXPECT_FALSE(F.Manager->SetShopDataToCatalog(empty, &Catalog));
}

// --- Forwarding ----------------------------------------------------------------------------

// The shop's goods: PRA-B001 and PRA-B002 (prints), DIA-D001 (disc). The forwarding station
// has its own registry and goods list: PRA-B001 enabled, PRA-B002 disabled, no disc.
class VMShopForwardingTest : public ::testing::Test
{
protected:
    VMOrderFixture F;
    TcmGoodsList StationGoods;
    // Members are built in the order of declaration and destroyed in reverse. F must come first
    // because its folder is used here, and StationGoods before Registry because the registry is
    // given a pointer to it.
    TcmKioskManager Registry{F.Dir.File(u"station-settings"_s), F.Dir.File(u"station-props"_s)};
    // Points at the entry returned by Registry.Add() in SetUp; the fixture does not delete it.
    TcmKioskData* Station = nullptr;

    void SetUp() override
    {
        StationGoods.SetMessageFunc([](const QString&) {});
        bool notAccept = false;
        // The same goods.ini files as the shop's, loaded into a second list, so that Enabled can
        // differ between station and shop.
        for (const QString& code : {PrintA, PrintB})
            StationGoods.Add(F.Builder.Root() + u'/' + code + u"/goods.ini"_s, QString(), notAccept);
        ASSERT_EQ(StationGoods.Count(), 2);
        StationGoods.FindGoods(PrintA)->Enabled = true;
        StationGoods.FindGoods(PrintB)->Enabled = false;
        Registry.SetGoodsList(&StationGoods);
        Station = Registry.Add();
        Station->SetID(7);
        Station->SetPath(F.Dir.File(u"station7"_s));
        // Company and ShopName come back joined by a space as the goods' ForwardingName, "Labo
        // Ekimae". The remote shop info goes into the copy's :Remote section instead.
        Station->ShopInfo().Company = u"Labo"_s;
        Station->ShopInfo().ShopName = u"Ekimae"_s;
        Station->ShopInfoOfRemote().ShopName = u"Remote shop"_s;
        Station->ShopInfoOfRemote().TEL = u"03-1111-2222"_s;
        F.Manager->StationID = u"station-1"_s;
        F.Manager->StationMCode = u"machine-1"_s;
        F.Manager->SetClock([] { return QDateTime(QDate(2024, 12, 1), QTime(10, 0)); });
    }

    // Ends with a slash so that file names can be appended directly.
    QString ForwardingDir(const QString& ACode = ForwardedOrderCode) const
    {
        return Station->Path() + u"/Datas/$FORWARDING/"_s + ACode + u'/';
    }

    // a: PRA-B001 with a custom image c.jpg; b: PRA-B002 only; d: the disc only; e: PRA-B001
    // and the disc; x: no goods; c: only the custom image.
    TcmShopData* WriteOrder(const QString& ACode = ForwardedOrderCode)
    {
        // c.jpg is written to the folder but has no section here; a.jpg's Edit_CI_0.ItemFile is
        // the one place that names it.
        const QString ini = u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\nUserName=Yamada\n"
                            "[:GoodsProperties]\nPRA-B002.ShareKey=KEY2\nPRA-B001.SortDir=1\n"
                            "[a.jpg]\nName=a.jpg\nPRA-B001.Num=1\nPRA-B001.Edited=TRUE\nPRA-B001.Edit_Width=10\n"
                            "PRA-B001.Edit_Height=10\nPRA-B001.Edit_CustomImageNum=1\n"
                            "PRA-B001.Edit_CI_0.ItemFile=c.jpg\n"
                            "[b.jpg]\nName=b.jpg\nPRA-B002.Num=2\n"
                            "[d.jpg]\nName=d.jpg\nDIA-D001.Num=1\n"
                            "[e.jpg]\nName=e.jpg\nPRA-B001.Num=3\nDIA-D001.Num=1\n"
                            "[x.jpg]\nName=x.jpg\n"_s.arg(ACode);
        const QString folder =
            F.WriteOrder(ACode, ini, {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"e.jpg"_s, u"x.jpg"_s});
        VMOrderFixture::WriteBytes(folder + u"$OVERLAY/PRA-B001/frame.png"_s, "overlay");
        TcmShopData* order = F.Manager->Add(folder, false);
        EXPECT_NE(order, nullptr);
        return order;
    }
};

TEST_F(VMShopForwardingTest, TheStationGetsTheFilesOfItsEnabledGoodsAndTheCustomImages)
{
    TcmShopData* order = WriteOrder();
    ASSERT_NE(order, nullptr);
    const QByteArray originalIni = VMOrderFixture::ReadBytes(order->ShopDataIniFile());
    // Brings the selection flags in line with this order before they are recorded, so the
    // comparison at the end has a defined starting state.
    F.Goods.RefreshSelected(&order->Files());
    const bool shopSelected[] = {F.Find(PrintA)->Status().Selected, F.Find(PrintB)->Status().Selected,
                                 F.Find(DiscA)->Status().Selected};
    // A marker that a completed forwarding removes. When nothing is forwarded it stays, as
    // NothingIsWrittenWithoutGoodsForTheStation checks.
    VMOrderFixture::WriteBytes(Station->Path() + u"/_forwarding"_s, "mark");

    F.Manager->ForwardingOrder(order, Station);

    const QString dir = ForwardingDir();
    // a and e carry the enabled PRA-B001, and c comes along as a's custom image. b has only the
    // disabled goods, d only a disc the station does not know, and x has none.
    EXPECT_EQ(FileNames(dir + u"$FILE"_s), (QStringList{u"a.jpg"_s, u"c.jpg"_s, u"e.jpg"_s}));
    EXPECT_EQ(VMOrderFixture::ReadBytes(dir + u"$OVERLAY/PRA-B001/frame.png"_s), QByteArray("overlay"));
    EXPECT_FALSE(QFileInfo::exists(Station->Path() + u"/_forwarding"_s));

    TVMIniFile ini(dir + u"shopdata.ini"_s);
    EXPECT_EQ(ini.ReadString(u":Info"_s, u"OrderCode"_s, QString()), ForwardedOrderCode);
    EXPECT_EQ(ini.ReadString(u":Forwarding"_s, u"ForwardingSourceID"_s, QString()), u"station-1"_s);
    EXPECT_EQ(ini.ReadString(u":Forwarding"_s, u"ForwardingSourceMCode"_s, QString()), u"machine-1"_s);
    EXPECT_EQ(ini.ReadString(u":Forwarding"_s, u"ForwardingSourceOrderCode"_s, QString()), ForwardedOrderCode);
    EXPECT_EQ(ini.ReadString(u":Remote"_s, u"ShopName"_s, QString()), u"Remote shop"_s);
    EXPECT_EQ(ini.ReadInteger(u"a.jpg"_s, u"PRA-B001.Num"_s, 0), 1);
    EXPECT_EQ(ini.ReadString(u"a.jpg"_s, u"PRA-B001.Edit_CI_0.ItemFile"_s, QString()), u"c.jpg"_s);
    EXPECT_EQ(ini.ReadInteger(u"e.jpg"_s, u"PRA-B001.Num"_s, 0), 3);
    // A file that is forwarded for one of its goods still loses the settings of goods the station
    // does not produce.
    EXPECT_FALSE(ini.KeyExists(u"e.jpg"_s, u"DIA-D001.Num"_s));
    for (const QString& gone : {u"b.jpg"_s, u"d.jpg"_s, u"x.jpg"_s})
        EXPECT_FALSE(ini.SectionExists(gone)) << gone.toStdString();
    // The disabled goods' settings lost their goods code.
    EXPECT_FALSE(ini.KeyExists(u":GoodsProperties"_s, u"PRA-B002.ShareKey"_s));
    EXPECT_EQ(ini.ReadInteger(u":GoodsProperties"_s, u"PRA-B001.SortDir"_s, 0), 1);

    // The forwarding target is set on the shop's goods that the station produces.
    EXPECT_EQ(F.Find(PrintA)->Props.GetString(u"ForwardingName"_s), u"Labo Ekimae"_s);
    EXPECT_EQ(F.Find(PrintA)->Props.GetString(u"ForwardingID"_s), u"7"_s);
    // This is the manager's own StationMCode, unlike ForwardingID, which is the ID of the
    // receiving station.
    EXPECT_EQ(F.Find(PrintA)->Props.GetString(u"ForwardingMCode"_s), u"machine-1"_s);
    EXPECT_FALSE(F.Find(PrintB)->Props.ItemExists(u"ForwardingName"_s));

    // The order itself and the shop's selection stay as they were.
    EXPECT_EQ(VMOrderFixture::ReadBytes(order->ShopDataIniFile()), originalIni);
    EXPECT_EQ(order->Files().Count(), 6);
    // d.jpg is missing from the copy, yet here it must still be listed with its selection, so the
    // filtering may not touch the order's own file list.
    const TVMFileEx* disc = order->Files().FindItem(order->FileDir() + u"d.jpg"_s, false);
    ASSERT_NE(disc, nullptr);
    EXPECT_TRUE(disc->Props().GetBoolean(u"DIA-D001.Selected"_s));
    EXPECT_TRUE(order->ForwardingSourceID.isEmpty());
    EXPECT_EQ(F.Find(PrintA)->Status().Selected, shopSelected[0]);
    EXPECT_EQ(F.Find(PrintB)->Status().Selected, shopSelected[1]);
    EXPECT_EQ(F.Find(DiscA)->Status().Selected, shopSelected[2]);
}

// Splits the same disc before and after a forwarding that uses the station's list; the list must
// still give a result for its own manager.
TEST_F(VMShopForwardingTest, TheStationsGoodsListStillSplitsDiscsAfterwards)
{
    // The station's list belongs to a manager of its own, which splits its discs.
    bool notAccept = false;
    TcmGoods* disc = StationGoods.Add(F.Builder.Root() + u'/' + DiscA + u"/goods.ini"_s, QString(), notAccept);
    ASSERT_NE(disc, nullptr);
    // Disabled, so the forwarding has a disc in the station's list that it must still leave out.
    disc->Enabled = false;
    TcmShopDataManager stationManager(F.Dir.File(u"station-orders"_s), QString());
    stationManager.SetGoodsList(&StationGoods);
    TVMFilesEx files;
    TVMFileEx* file = files.Add();
    file->SetPath(F.Dir.Write(u"disc/photo.jpg"_s, "photo"));
    file->SetSize(5);
    file->Props().SetBoolean(DiscA + u".Selected"_s, true);
    file->Props().SetInteger(DiscA + u".Num"_s, 1);
    // The starting point: the split works before the forwarding, so a null afterwards can be put
    // down to the forwarding.
    ASSERT_NE(StationGoods.GetShopDataDiscs(disc, &files), nullptr);

    TcmShopData* order = WriteOrder();
    ASSERT_NE(order, nullptr);
    F.Manager->ForwardingOrder(order, Station);
    // Makes sure the forwarding really ran; otherwise the check below would pass without having
    // tested anything.
    ASSERT_TRUE(QFileInfo::exists(ForwardingDir() + u"shopdata.ini"_s));

    const std::unique_ptr<TcmGoodsDiscs> discs = StationGoods.GetShopDataDiscs(disc, &files);
    ASSERT_NE(discs, nullptr);
    EXPECT_EQ(discs->size(), 1u);
}

// The order's only file wants a disc, which the station's list does not hold, so no folder is made
// and the marker stays.
TEST_F(VMShopForwardingTest, NothingIsWrittenWithoutGoodsForTheStation)
{
    const QString code = u"241201-VLT-01-00008"_s;
    const QString ini = u"[:Info]\nOrderCode=%1\nLoadSource=sdlsMedia\n[d.jpg]\nDIA-D001.Num=1\n"_s.arg(code);
    const QString folder = F.WriteOrder(code, ini, {u"d.jpg"_s});
    TcmShopData* order = F.Manager->Add(folder, false);
    ASSERT_NE(order, nullptr);
    VMOrderFixture::WriteBytes(Station->Path() + u"/_forwarding"_s, "mark");
    F.Manager->ForwardingOrder(order, Station);
    EXPECT_FALSE(QFileInfo::exists(Station->Path() + u"/Datas"_s));
    EXPECT_TRUE(QFileInfo::exists(Station->Path() + u"/_forwarding"_s));
    F.Manager->ForwardingOrder(order, nullptr);
    F.Manager->ForwardingOrder(nullptr, Station);
    EXPECT_FALSE(QFileInfo::exists(Station->Path() + u"/Datas"_s));
}

// The code becomes a folder name below Datas/$FORWARDING, so codes with path parts, ".." and an
// empty code must stop the forwarding before it creates anything.
TEST_F(VMShopForwardingTest, OnlyAPlainOrderCodeNamesTheForwardingFolder)
{
    TcmShopData* order = WriteOrder();
    ASSERT_NE(order, nullptr);
    for (const QString& code : {u"../../../outside"_s, u"..\\outside"_s, u".."_s, QString()}) {
        SCOPED_TRACE(code.toStdString());
        // Changed in memory after loading, so the order's files on disk remain valid and the code
        // is the only reason to refuse.
        order->OrderCode = code;
        F.Manager->ForwardingOrder(order, Station);
        EXPECT_FALSE(QFileInfo::exists(Station->Path()));
        // Three steps up from station7/Datas/$FORWARDING would end beside station7, which is where
        // "outside" would appear.
        EXPECT_FALSE(QFileInfo::exists(F.Dir.File(u"outside"_s)));
        EXPECT_FALSE(F.Find(PrintA)->Props.ItemExists(u"ForwardingName"_s));
    }
}

// This registry is given the shop's own goods list. Nothing may be forwarded then, and the
// selection in that list must not be altered.
TEST_F(VMShopForwardingTest, TheShopsOwnGoodsListNeverStandsInForTheStations)
{
    TcmShopData* order = WriteOrder();
    ASSERT_NE(order, nullptr);
    TcmKioskManager shared(F.Dir.File(u"shared-settings"_s), QString());
    shared.SetGoodsList(&F.Goods);
    TcmKioskData* station = shared.Add();
    station->SetPath(F.Dir.File(u"shared"_s));
    // Starts from no selected goods, so a count above 0 at the end could only come from the
    // forwarding.
    F.Goods.ClearAllGoodsStatus();
    F.Manager->ForwardingOrder(order, station);
    EXPECT_FALSE(QFileInfo::exists(F.Dir.File(u"shared/Datas"_s)));
    EXPECT_EQ(F.Goods.GetSelectedGoodsNum(), 0);
}

}  // namespace
