// The manager's progress events and the relays of the production tools.

#include "VMMediaJobs.h"
#include "VMShop.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Calls the progress methods of TcmShopDataManager directly with made-up numbers and checks what
// arrives at its two progress events. The fixture's handlers append one TReport per event and give
// Answer back as the cancel flag, so a test sets Answer, calls a method, then reads Reports and
// the flag. Export and import events share one list and are told apart by Import. What an event
// does not carry is filled in: sdtUnknown as the type of an export, -1 as the total percent of an
// import.
struct TReport
{
    bool Import = false;
    TcmShopDataType Type = TcmShopDataType::sdtUnknown;
    qint32 Percent = -1;
    qint32 TotalPercent = -1;
    QString Info, SubInfo, TotalInfo;
};

class VMShopProgressTest : public ::testing::Test
{
protected:
    // Must stay above Manager: members are initialised in order of declaration, and Manager's
    // initialiser already calls Dir.File.
    VMTestDir Dir;
    TcmShopDataManager Manager{Dir.File(QStringLiteral("Datas")), QString()};
    std::vector<TReport> Reports;
    bool Answer = false;  // what the handlers give back

    // Both handlers write Answer into ACancel even when it is false, so a flag that came in as
    // true would be overwritten.
    void SetUp() override
    {
        Manager.OnExportGoodsProgress = [this](TcmShopData*, TcmGoods*, qint32 APercent, qint32 ATotalPercent,
                                               const QString& AInfo, const QString& ASubInfo,
                                               const QString& ATotalInfo, bool& ACancel) {
            // The braces fill TReport by position; a field added or moved there shifts the values
            // here and in the import handler.
            Reports.push_back({false, TcmShopDataType::sdtUnknown, APercent, ATotalPercent, AInfo, ASubInfo,
                               ATotalInfo});
            ACancel = Answer;
        };
        Manager.OnImportShopDataProgress = [this](TcmShopDataType AType, qint32 APercent, const QString& AInfo,
                                                  const QString& ASubInfo, bool& ACancel) {
            Reports.push_back({true, AType, APercent, -1, AInfo, ASubInfo, QString()});
            ACancel = Answer;
        };
    }

    // ANumber counts from 1. The path has folders in it so that the tests can see the report cut
    // down to the bare file name.
    static TieExportImagesFromMovieInfo Movie(int ATotal, int ANumber)
    {
        TieExportImagesFromMovieInfo info;
        info.FilePath = QStringLiteral("/orders/1/$FILE/MOV_0002.MP4");
        info.SubInfo.TotalMovieNum = ATotal;
        info.SubInfo.MovieNum = ANumber;
        return info;
    }
};

TEST_F(VMShopProgressTest, ExportEventCarriesTheRunTotalsAndTheCancelAnswer)
{
    // The total percent and text are no arguments of the call below, so the event can only get
    // them from these two fields.
    Manager.TotalPercent = 40;
    Manager.TotalInfo = QStringLiteral("全商品ファイルを書き出ししています。");
    Answer = true;
    bool cancel = false;
    Manager.DoExportGoodsProgress(nullptr, nullptr, 12, QStringLiteral("a"), QStringLiteral("b"), cancel);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Percent, 12);
    EXPECT_EQ(Reports[0].TotalPercent, 40);
    EXPECT_EQ(Reports[0].TotalInfo, Manager.TotalInfo);
    EXPECT_TRUE(cancel);
}

TEST_F(VMShopProgressTest, WithoutHandlersTheCancelAnswerStaysAndNothingIsRequested)
{
    TcmShopDataManager bare(Dir.File(QStringLiteral("Bare")), QString());
    // Both starting values are needed: with false alone, a method that cleared the flag would pass
    // unnoticed.
    for (const bool before : {false, true}) {
        bool cancel = before;
        bare.DoExportGoodsProgress(nullptr, nullptr, 50, QString(), QString(), cancel);
        EXPECT_EQ(cancel, before);
        bare.DoImportShopDataProgress(TcmShopDataType::sdtOriginal, 50, QString(), QString(), cancel);
        EXPECT_EQ(cancel, before);
    }
    bare.DoRequestOptimizeMemory();  // no handler: nothing happens

    TcmShopDataManager* sender = nullptr;
    bare.OnRequestOptimizeMemory = [&sender](TcmShopDataManager* ASender) { sender = ASender; };
    bare.DoRequestOptimizeMemory();
    EXPECT_EQ(sender, &bare);
}

// The expected percent is (Number - 1 + Now / Max) * 100 / Total with the fraction dropped. For
// movie 2 of 4 at half length that is (1 + 0.5) * 100 / 4 = 37.5, shown as 37.
TEST_F(VMShopProgressTest, MovieRelaySpreadsTheMoviesOverTheBar)
{
    struct TCase
    {
        int Total, Number, Now, Max, Expected;
    };
    const TCase cases[] = {
        {4, 2, 50, 100, 37},   // 12.5 + 25
        {4, 4, 100, 100, 100}, // the last movie ends the bar
        {4, 1, 0, 100, 0},
        {3, 3, 100, 100, 100}, // 33.3 + 66.6 rounds down to 99 without the cap at the end
        {0, 0, 30, 100, 30},   // no movie count: the movie's own percent
        {2, 1, 5, 0, 0},       // no length known
    };
    for (const TCase& c : cases) {
        Reports.clear();
        bool cancel = false;
        Manager.MovieImagesProgress(nullptr, c.Now, c.Max, false, Movie(c.Total, c.Number), cancel);
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_EQ(Reports[0].Percent, c.Expected) << c.Total << " " << c.Number << " " << c.Now;
        EXPECT_EQ(Reports[0].SubInfo, QStringLiteral("MOV_0002.MP4"));
    }
}

// One row per relay. The DVD and Blu-ray relays have no cancel argument, so the answer can only be
// left in the manager's Cancel; joining and unzipping hand it back through the flag and leave
// Cancel alone; copying and the ISO image do both. A step name is trimmed and put after " - ", and
// a blank one adds nothing.
TEST_F(VMShopProgressTest, EachRelayReportsItsTextAndHandlesTheCancelAsItsToolNeeds)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TcmShopDataManager&, bool& ACancel)> Call;
        bool Import;
        qint32 Percent;
        QString Info, SubInfo;
        bool StoresCancel;  // the answer lands in the manager's Cancel
        bool PassesBack;    // the answer reaches the tool's own cancel flag
    };
    const std::vector<TCase> cases = {
        {"copy",
         [](TcmShopDataManager& M, bool& C) {
             // 0, 0, 4 has to give 25 and not 0: the first of four files already counts as one.
             // The join row below passes 1, 1, 3 and expects 33.
             M.CopyOriginalProgress(QStringLiteral("/src/$FILE/IMG_1.JPG"), QStringLiteral("/dst"), 0, 0, 4, C);
         },
         true, 25, QStringLiteral("オリジナル形式のデータをコピーしています。"), QStringLiteral("IMG_1.JPG"), true, true},
        {"dvd", [](TcmShopDataManager& M, bool&) { M.DVDExportProgress(nullptr, 1, 4, QString()); }, false, 25,
         QStringLiteral("DVD Videoを作成しています。"), QString(), true, false},
        {"dvd step",
         [](TcmShopDataManager& M, bool&) { M.DVDExportProgress(nullptr, 2, 4, QStringLiteral("  menu  ")); },
         false, 50, QStringLiteral("DVD Videoを作成しています。 - menu"), QString(), true, false},
        {"dvd blank step",
         [](TcmShopDataManager& M, bool&) { M.DVDExportProgress(nullptr, 4, 4, QStringLiteral("   ")); }, false,
         100, QStringLiteral("DVD Videoを作成しています。"), QString(), true, false},
        {"blu-ray step",
         [](TcmShopDataManager& M, bool&) { M.BDExportProgress(nullptr, 1, 3, QStringLiteral("mux")); }, false,
         33, QStringLiteral("Blu-ray Videoを作成しています。 - mux"), QString(), true, false},
        {"iso", [](TcmShopDataManager& M, bool& C) { M.MakeISOProgress(nullptr, 70, 100, nullptr, C); }, false, 70,
         QStringLiteral("ディスクイメージを作成しています。"), QString(), true, true},
        {"join",
         [](TcmShopDataManager& M, bool& C) {
             M.JoinOrderFilesProgress(QStringLiteral("a.krd"), QStringLiteral("order.krz"), 1, 1, 3, C);
         },
         true, 33, QStringLiteral("オーダーファイルを結合しています。"), QString(), false, true},
        {"unzip",
         [](TcmShopDataManager& M, bool& C) { M.UnzipOrderFilesProgress(nullptr, 66.9, QStringLiteral("x"), C); },
         true, 66, QStringLiteral("オーダーファイルを展開しています。"), QString(), false, true},
    };
    for (const TCase& c : cases) {
        // The false round shows that a relay does not raise a cancel by itself.
        for (const bool answer : {false, true}) {
            Reports.clear();
            Answer = answer;
            // Cleared before each call, since a true left by the round before would hide a relay
            // that stores nothing.
            Manager.Cancel = false;
            bool cancel = false;
            c.Call(Manager, cancel);
            // Stops the test here when no event came, because Reports[0] on an empty vector is
            // undefined.
            ASSERT_EQ(Reports.size(), 1u) << c.Name;
            const TReport& r = Reports[0];
            EXPECT_EQ(r.Import, c.Import) << c.Name;
            if (c.Import) {
                EXPECT_EQ(r.Type, TcmShopDataType::sdtOriginal) << c.Name;
            }
            EXPECT_EQ(r.Percent, c.Percent) << c.Name;
            EXPECT_EQ(r.Info, c.Info) << c.Name;
            EXPECT_EQ(r.SubInfo, c.SubInfo) << c.Name;
            // For the join and unzip rows this expects false even when the handler answered true.
            EXPECT_EQ(Manager.Cancel, c.StoresCancel && answer) << c.Name;
            if (c.PassesBack) {
                EXPECT_EQ(cancel, answer) << c.Name;
            }
        }
    }
}

}  // namespace
