/*
 * Checks that SEC_IMPORT_FROM_LATEST_ORDER makes the saved history of the previous order the only
 * location, and that a missing, empty or unconfirmed history is refused. A test stages pictures
 * and a shopdata.ini in the history folder, sends the request and may then register the files.
 * Without ImageMagick the tests are skipped.
 */
#include "QeRegisterTestSupport.h"

#include "QeOrderHistory.h"
#include "VMShop.h"

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

class LatestOrder : public TRegisterTestBase
{
protected:
    void SetUp() override
    {
        TRegisterTestBase::SetUp();
        if (!HaveConvert()) GTEST_SKIP() << "ImageMagick missing";
    }

    // The finished order of the last visit: shopdata.ini and its $FILE folder.
    void StageHistory()
    {
        const QString history = Kernel.Dirs().History;
        Picture(QDir(Dir.Path()).relativeFilePath(history + u"$FILE/h1.jpg"_s));
        Picture(QDir(Dir.Path()).relativeFilePath(history + u"$FILE/h2.jpg"_s), u"green"_s);
        // A section is named after the stored file and Name gives the caption: h1.jpg registers as
        // Beach.jpg but is still copied as h1.jpg.
        Dir.Write(QDir(Dir.Path()).relativeFilePath(history + u"shopdata.ini"_s),
                  "[:Info]\r\nOrderCode=240101-VLT-00-00007\r\n[h1.jpg]\r\nName=Beach.jpg\r\n[h2.jpg]\r\nName=Dog.jpg\r\n");
    }
};

TEST_F(LatestOrder, TheHistoryBecomesTheOnlyLocationAndNumbersStartAgain)
{
    // Two cards bring the file number to 2, so the reset to 0 by the request is visible.
    Picture(u"card1/a.jpg"_s);
    AddLocation(u"card1"_s);
    ASSERT_EQ(BuildAndRegister().value("success", false), true);
    Picture(u"card2/b.jpg"_s);
    AddLocation(u"card2"_s);
    ASSERT_EQ(BuildAndRegister().value("success", false), true);
    ASSERT_EQ(Kernel.Recognize().CurrentFileNo, 2u);
    // Drops the cards' items, so the captions checked later come from the history alone.
    Catalog.Clear();

    StageHistory();
    const json reply = Ask("SEC_IMPORT_FROM_LATEST_ORDER");
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    const json& info = reply["locationInfo"];
    EXPECT_EQ(info["list"].size(), 1u);
    EXPECT_EQ(info["loadSource"], "sdlsHistory");
    EXPECT_EQ(info["latest"]["original"], Kernel.Dirs().History.toStdString());
    EXPECT_EQ(info["latest"]["type"], "ltFolder");
    EXPECT_EQ(info["latest"]["files"].size(), 2u);
    EXPECT_EQ(Kernel.Recognize().CurrentFileNo, 0u);
    EXPECT_TRUE(Kernel.Recognize().FileGroupStrs.isEmpty());

    // Compared at the end: registering the history must not add another order.
    const int orders = Kernel.SDM()->Count();
    const json registered = BuildAndRegister();
    ASSERT_EQ(registered.value("success", false), true) << registered.dump();
    EXPECT_EQ(Captions(), (QStringList{u"Beach.jpg"_s, u"Dog.jpg"_s}));
    // Copies go into the current order's file folder under the history files' names.
    EXPECT_EQ(Item(u"Beach.jpg"_s)->CopyPath(), FileDir() + u"h1.jpg"_s);
    EXPECT_EQ(Item(u"Dog.jpg"_s)->CopyPath(), FileDir() + u"h2.jpg"_s);
    EXPECT_EQ(Item(u"Beach.jpg"_s)->Props().GetInteger(u"MediaNo"_s), 1);
    EXPECT_EQ(Item(u"Beach.jpg"_s)->GroupCode(), 0);
    EXPECT_EQ(Kernel.Recognize().CurrentFileNo, 2u);
    EXPECT_EQ(Kernel.Recognize().ProfileOrderCodes, QStringList{u"240101-VLT-00-00007"_s});
    EXPECT_EQ(Kernel.SDM()->Count(), orders);
}

TEST_F(LatestOrder, TheHistoryHasNothingToEject)
{
    StageHistory();
    ASSERT_EQ(Ask("SEC_IMPORT_FROM_LATEST_ORDER").value("success", false), true);
    // The whole answer is compared, so it may hold nothing besides the success flag.
    EXPECT_EQ(Ask("SEC_WAIT_FOR_LATEST_LOCATION_EJECTED"), (json{{"success", true}}));
}

TEST_F(LatestOrder, AnEmptyMissingOrUnconfirmedHistoryIsNotFound)
{
    Picture(u"card/a.jpg"_s);
    AddLocation(u"card"_s);
    // The rounds build on each other: first there is no folder, then an empty one, then a full
    // history with the marker file.
    for (const char* history : {"missing", "empty", "unconfirmed"}) {
        SCOPED_TRACE(history);
        if (QByteArray(history) == "empty") QDir().mkpath(Kernel.Dirs().History);
        if (QByteArray(history) == "unconfirmed") {
            // The order was kept after a stop, but its end never reached the server for sure.
            StageHistory();
            Dir.Write(QDir(Dir.Path()).relativeFilePath(Kernel.Dirs().History + QeOrderHistory::CUnconfirmedFile),
                      "OrderCode=240101-VLT-00-00007\r\n");
        }
        const json reply = Ask("SEC_IMPORT_FROM_LATEST_ORDER");
        EXPECT_EQ(reply["error"], "VMENotFound");
        EXPECT_EQ(reply["errorMessage"], "対応ファイルが見つかりませんでした");
        // The card added above is gone after the first round, so even a refused request clears the
        // earlier locations.
        EXPECT_EQ(Kernel.Recognize().Count(), 0);
    }
}

}  // namespace
