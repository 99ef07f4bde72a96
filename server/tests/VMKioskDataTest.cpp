/*
 * Checks what a station computes from its settings: defaults, script addresses, folder paths, the
 * split of server space and the choice of mail templates, plus the conversion of enum values to
 * names and back. The fixture gives each test a manager on a temporary settings folder with a
 * goods list attached, and the tests create stations through Add(). Most then set a few inputs and
 * compare the derived getters with literal results, often from a table of cases. Derived values
 * are expected to follow the latest inputs, so one station can be reused for several cases.
 */
#include "VMKioskData.h"

#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMException.h"
#include "VMKioskManager.h"
#include "VMKioskOrderList.h"
#include "VMKioskTestGoods.h"
#include "VMProperties.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

class KioskDataTest : public testing::Test
{
protected:
    // FRoot is initialised from FDir and then passed to FManager. This works because members are
    // initialised in the order they are declared, so keep that order.
    KioskDataTest() : FRoot(FDir.Path() + u"/settings"_s), FManager(FRoot, QString())
    {
        FManager.SetGoodsList(&FGoods);
    }

    VMTestDir FDir;
    QString FRoot;
    TTestGoodsList FGoods;
    TcmKioskManager FManager;
};

TEST_F(KioskDataTest, NewStationHasItsDefaults)
{
    // Both values are set on the manager before Add(), since the new station is expected to start
    // with them; the matching checks on kd follow below.
    FManager.SetWPDThreadCopyBorderSize(123456);
    FManager.SetCanChangeBGFRColorPP(true);
    const TcmKioskData* kd = FManager.Add();

    EXPECT_EQ(kd->Owner(), &FManager);
    EXPECT_EQ(kd->GoodsList(), &FGoods);
    EXPECT_EQ(kd->KioskType(), TcmKioskType::ktNormal);
    EXPECT_EQ(kd->ID(), -1);
    EXPECT_EQ(kd->OrdavineID(), 0);
    EXPECT_EQ(kd->DeleteDay(), 7);
    EXPECT_EQ(kd->Password(), QString::fromUtf8(VMBuild::OperatorPassCode));
    EXPECT_EQ(kd->InfoURL(), QString::fromUtf8(VMBuild::InfoURL));
    EXPECT_TRUE(kd->InputName());
    EXPECT_TRUE(kd->InputTelephone());
    // The value is 10 × 1024³, which does not fit in 32 bits, so a narrower type on the way would
    // fail here.
    EXPECT_EQ(kd->MaxOrderSize(), 10737418240);
    EXPECT_EQ(kd->OrderDivideSize(), 5242880);
    EXPECT_EQ(kd->WPDThreadCopyBorderSize(), 123456);
    EXPECT_TRUE(kd->CanChangeBGFRColorPP());
    EXPECT_EQ(kd->NetInterval(), 0);
    EXPECT_TRUE(kd->AutoStartProcess());
    EXPECT_EQ(kd->DefaultPriorityOfIncludedDisc(), u"C"_s);
    EXPECT_EQ(kd->DefaultPriorityOfPrintOnly(), u"C"_s);
    EXPECT_EQ(kd->DefaultPriorityOfIncludedShare(), u"F"_s);
    EXPECT_TRUE(kd->MultiLoad());
    EXPECT_TRUE(kd->AllowInputShareKey());
    EXPECT_TRUE(kd->AllowSendAnywhere());
    EXPECT_EQ(kd->ShareDataDeleteDay(), 30);
    EXPECT_EQ(kd->BlankSpaceAmbiguity(), 1.0);
    EXPECT_EQ(kd->TaxMode(), TcmKioskTaxMode::tmIncluded);
    EXPECT_EQ(kd->MaxZoomSize(), QSize(-1, -1));
    EXPECT_TRUE(kd->AllowExtJPEG() && kd->AllowExtTIFF() && kd->AllowExtBMP() && kd->AllowExtRAW() &&
                kd->AllowExtMOVIE() && kd->AllowExtMUSIC());
    // The date starts as NaN, which compares unequal even to itself, so it has to be tested with
    // isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(kd->LatestSyncDate()));
    EXPECT_EQ(kd->RunMode(), TcmKioskFTPRunMode::rmRun);
    EXPECT_TRUE(kd->UsePassiveMode());
    EXPECT_TRUE(kd->UsePassiveMode4R());
    EXPECT_EQ(kd->MaxSize(), 92160);
    EXPECT_EQ(kd->MaxSize4R(), 92160);
    EXPECT_EQ(kd->SizeRate(), 80);
    EXPECT_TRUE(kd->AllowAutoSendMail());
    EXPECT_TRUE(kd->AllowReceivedMail());
    EXPECT_EQ(kd->Props().Count(), 0);
    EXPECT_EQ(kd->OrderList().Owner(), kd);
    EXPECT_EQ(kd->PaymentList().Count(), 0);
    EXPECT_EQ(kd->ShipmentList().Count(), 0);

    // Drawn from the random-text table (no look-alike characters).
    const QRegularExpression drawn(u"^[A-HJ-NP-Ya-hj-np-y1-9]{16}$"_s);
    // The pattern is anchored at both ends and demands exactly 16 characters. It leaves out I, O
    // and Z in both cases, and the digit 0.
    EXPECT_TRUE(drawn.match(kd->ScriptPassword()).hasMatch()) << kd->ScriptPassword().toStdString();
    EXPECT_TRUE(drawn.match(kd->ScriptPassword4R()).hasMatch());
}

// Guards against a password that is drawn once and shared, either between two stations or between
// the two passwords of one station.
TEST_F(KioskDataTest, EveryStationDrawsItsOwnScriptPassword)
{
    const TcmKioskData* a = FManager.Add();
    const TcmKioskData* b = FManager.Add();
    EXPECT_NE(a->ScriptPassword(), b->ScriptPassword());
    EXPECT_NE(a->ScriptPassword(), a->ScriptPassword4R());
}

TEST_F(KioskDataTest, AddWithoutGoodsListShowsTheMessageAndFails)
{
    QStringList shown;
    // Replaces the message box so that its text is collected and the test does not wait for a
    // click. The handler keeps a reference to the local list, so it must be removed before that
    // list goes out of scope.
    VMSetMessageBoxHandler([&shown](const QString& AText, QObject*, int) {
        shown.append(AText);
        return IDOK;
    });
    // This manager never receives a goods list, unlike the fixture's own.
    TcmKioskManager bare(FDir.Path(), QString());
    EXPECT_THROW(bare.Add(), EVMException);
    VMSetMessageBoxHandler({});
    // The failed Add() must leave no half-built station in the manager.
    EXPECT_EQ(bare.Count(), 0);
    EXPECT_EQ(shown, QStringList{u"TcmKioskData: GoodsList Error"_s});
}

// The number in each script folder depends on the station type. The ordavine folder takes the
// station's own ID for ktFTP and OrdavineID otherwise; the remote folder takes the own ID for
// ktRemote and OrdavineID otherwise. So a ktNormal station with ID 5 and OrdavineID 99 gives
// ordavine_99 and remote_99, while a ktRemote station with ID 50 gives ordavine_99 and remote_50.
TEST_F(KioskDataTest, ScriptAddressesFollowTheStationType)
{
    struct TCase
    {
        TcmKioskType Type;
        qint32 ID;
        qint32 OrdavineID;
        // The rows give base addresses with and without a final slash, and empty ones. Exactly one
        // slash must join base and path, and an empty base leaves a path that starts with a slash.
        QString HttpURL;
        QString HttpURL4R;
        QString PHPURL;
        QString PHPURL4R;
    };
    const TCase cases[] = {
        {TcmKioskType::ktFTP, 99, 0, {}, {}, u"/velto-mar/ordavine_99/main.php"_s, u"/velto-mar/remote_00/main.php"_s},
        {TcmKioskType::ktFTP, 99, 0, u"https://shop.test/x"_s, {},
         u"https://shop.test/x/velto-mar/ordavine_99/main.php"_s, u"/velto-mar/remote_00/main.php"_s},
        {TcmKioskType::ktNormal, 5, 99, u"https://shop.test/"_s, u"https://far.test"_s,
         u"https://shop.test/velto-mar/ordavine_99/main.php"_s, u"https://far.test/velto-mar/remote_99/main.php"_s},
        {TcmKioskType::ktRemote, 50, 99, u"https://shop.test/"_s, u"https://far.test/"_s,
         u"https://shop.test/velto-mar/ordavine_99/main.php"_s, u"https://far.test/velto-mar/remote_50/main.php"_s},
    };
    for (const TCase& c : cases) {
        TcmKioskData* kd = FManager.Add();
        kd->SetKioskType(c.Type);
        kd->SetID(c.ID);
        kd->SetOrdavineID(c.OrdavineID);
        kd->SetHttpURL(c.HttpURL);
        kd->SetHttpURL4R(c.HttpURL4R);
        EXPECT_EQ(kd->PHPURL(), c.PHPURL);
        EXPECT_EQ(kd->PHPURL4R(), c.PHPURL4R);
        // The root address is the script address without the file name, and it ends in a slash.
        EXPECT_EQ(kd->PHPRootURL() + u"main.php"_s, c.PHPURL);
    }
}

TEST_F(KioskDataTest, FoldersAreDerivedFromIDAndRoots)
{
    TcmKioskData* kd = FManager.Add();
    // A fresh station still has ID -1. The number is padded to two digits behind the sign, giving
    // "-01", just as 7 gives "07" further down.
    EXPECT_EQ(kd->IniPath(), FRoot + u"/SettingKiosk-01.ini"_s);
    EXPECT_EQ(kd->FtpOrdavineRoot(), u"/velto-mar/ordavine_-01"_s);

    kd->SetID(7);
    kd->SetPath(u"/srv/kiosk/"_s);
    // One FTP root is set without a final slash and the other with one; both must yield a single
    // separator before "velto-mar". These FTP folders use the station's own ID although its type
    // is still ktNormal, unlike the script addresses.
    kd->SetFtpRoot(u"/home/shop"_s);
    kd->SetFtpRoot4R(u"/far/"_s);
    EXPECT_EQ(kd->IniPath(), FRoot + u"/SettingKiosk07.ini"_s);
    EXPECT_EQ(kd->KioskSettingPath(), u"/srv/kiosk/Datas/$SYSTEM/SettingFromController.ini"_s);
    EXPECT_EQ(kd->KioskDatasDir(), u"/srv/kiosk/Datas/"_s);
    EXPECT_EQ(kd->KioskGoodsDir(), u"/srv/kiosk/Goods/"_s);
    EXPECT_EQ(kd->KioskExternalAppDir(), u"/srv/kiosk/External/"_s);
    EXPECT_EQ(kd->FtpOrdavineRoot(), u"/home/shop/velto-mar/ordavine_07"_s);
    EXPECT_EQ(kd->FtpDatasRoot(), u"/home/shop/velto-mar/ordavine_07/datas"_s);
    EXPECT_EQ(kd->FtpShareRoot(), u"/home/shop/velto-mar/ordavine_07/share"_s);
    EXPECT_EQ(kd->FtpRemoteRoot(), u"/far/velto-mar/remote_07"_s);
    EXPECT_EQ(kd->FtpDatasRoot4R(), u"/far/velto-mar/remote_07/datas"_s);

    // A path without its final slash must give the same folders as the one with it.
    kd->SetPath(u"/srv/kiosk"_s);
    EXPECT_EQ(kd->KioskDatasDir(), u"/srv/kiosk/Datas/"_s);
}

TEST_F(KioskDataTest, HttpAddressesKeepOneTrailingSlash)
{
    TcmKioskData* kd = FManager.Add();
    // Each pair is input and expected result. An empty address stays empty: turning it into "/"
    // would make an unset address look like a set one.
    const QString cases[][2] = {{u""_s, u""_s}, {u"https://a.test"_s, u"https://a.test/"_s},
                                {u"https://a.test/"_s, u"https://a.test/"_s}};
    for (const auto& c : cases) {
        kd->SetHttpURL(c[0]);
        kd->SetHttpURL4R(c[0]);
        EXPECT_EQ(kd->HttpURL(), c[1]);
        EXPECT_EQ(kd->HttpURL4R(), c[1]);
    }
}

TEST_F(KioskDataTest, ServerSpaceIsSplitInDoublePrecision)
{
    // Normal is the given percentage of MaxSize, cut down to a whole number, and Share is the
    // remainder, so the two always add up to MaxSize. For 1024 at 33 percent, 337.92 becomes 337
    // and leaves 687. Pure integer arithmetic would give 32256 in the 35 percent row, where 32255
    // is expected.
    struct TCase
    {
        qint64 MaxSize;
        qint32 SizeRate;
        qint64 Normal;
        qint64 Share;
    };
    // 92160 * 0.35 lies just below 32256.
    const TCase cases[] = {{1000, 80, 800, 200}, {1024, 33, 337, 687}, {92160, 35, 32255, 59905}, {5000, 0, 0, 5000},
                           {5000, 100, 5000, 0}};
    TcmKioskData* kd = FManager.Add();
    for (const TCase& c : cases) {
        kd->SetMaxSize(c.MaxSize);
        kd->SetSizeRate(c.SizeRate);
        EXPECT_EQ(kd->MaxSizeForNormal(), c.Normal) << c.MaxSize << " " << c.SizeRate;
        EXPECT_EQ(kd->MaxSizeForShare(), c.Share) << c.MaxSize << " " << c.SizeRate;
    }
}

// The getters look at the files present at the time of the call, so the same station gives
// different answers as files appear. A file with the station's two-digit ID wins over the common
// one, and the default name is returned when neither exists, even though the test never creates
// that file.
TEST_F(KioskDataTest, MailBodyTemplatesFallBackFromOwnToCommonToDefault)
{
    TcmKioskData* kd = FManager.Add();
    kd->SetID(5);
    EXPECT_EQ(kd->MailBodyForReceivedFile(), FRoot + u"/MailBodyForReceivedDefault.txt"_s);

    FDir.Write(u"settings/MailBodyForReceived.txt"_s, "common");
    EXPECT_EQ(kd->MailBodyForReceivedFile(), FRoot + u"/MailBodyForReceived.txt"_s);

    // Written while the common file is still there, to show that the station's own file takes
    // precedence.
    FDir.Write(u"settings/MailBodyForReceived05.txt"_s, "own");
    FDir.Write(u"settings/MailBodyForComplete05.txt"_s, "own");
    EXPECT_EQ(kd->MailBodyForReceivedFile(), FRoot + u"/MailBodyForReceived05.txt"_s);
    EXPECT_EQ(kd->MailBodyForCompleteFile(), FRoot + u"/MailBodyForComplete05.txt"_s);
    // No file of this kind was written, so it still gets the default: each template kind falls
    // back independently.
    EXPECT_EQ(kd->MailBodyOfGoodsForAutoSendFile(), FRoot + u"/MailBodyOfGoodsForAutoSendDefault.txt"_s);

    // A remote station's completion mails are its own, whatever files exist.
    kd->SetKioskType(TcmKioskType::ktRemote);
    EXPECT_EQ(kd->MailBodyForCompleteFile(), FRoot + u"/MailBodyForCompleteR.txt"_s);
    EXPECT_EQ(kd->MailBodyOfGoodsForCompleteFile(), FRoot + u"/MailBodyOfGoodsForCompleteR.txt"_s);
    // The received mail keeps the ordinary search even for a remote station; only the completion
    // templates are switched.
    EXPECT_EQ(kd->MailBodyForReceivedFile(), FRoot + u"/MailBodyForReceived05.txt"_s);
}

// The round trip alone would also pass if both directions used the same wrong text, so one literal
// name is checked as well.
TEST(KioskEnumNames, NamesRoundTripAndUnknownNamesGiveTheFirstValue)
{
    for (TcmKioskType type : {TcmKioskType::ktNormal, TcmKioskType::ktFTP, TcmKioskType::ktRemote})
        EXPECT_EQ(StrToKioskType(KioskTypeToStr(type)), type);
    for (TcmKioskFTPRunMode mode :
         {TcmKioskFTPRunMode::rmRun, TcmKioskFTPRunMode::rmStop, TcmKioskFTPRunMode::rmRedirect})
        EXPECT_EQ(StrToKioskFTPRunMode(KioskFTPRunModeToStr(mode)), mode);
    for (TcmKioskTaxMode mode : {TcmKioskTaxMode::tmIncluded, TcmKioskTaxMode::tmExcluded})
        EXPECT_EQ(StrToKioskTaxMode(KioskTaxModeToStr(mode)), mode);

    EXPECT_EQ(KioskTypeToStr(TcmKioskType::ktFTP), u"ktFTP"_s);
    // Letter case is ignored, but the two-letter prefix is required: "FTP" is unknown and falls
    // back to ktNormal, and "excluded" falls back to tmIncluded.
    EXPECT_EQ(StrToKioskType(u"ktftp"_s), TcmKioskType::ktFTP);
    EXPECT_EQ(StrToKioskType(u"FTP"_s), TcmKioskType::ktNormal);
    EXPECT_EQ(StrToKioskFTPRunMode(u""_s), TcmKioskFTPRunMode::rmRun);
    EXPECT_EQ(StrToKioskTaxMode(u"excluded"_s), TcmKioskTaxMode::tmIncluded);
}

}  // namespace
