/*
 * Checks how a station's settings travel between the registry and an INI file, in both directions
 * and from an enciphered server answer. Saving is compared byte for byte with stored fixtures, and
 * loading one of them and saving it again must give the same bytes. The loading tests then take
 * the rules one by one: limits, missing and unknown keys, escapes in texts, the payment and
 * shipment lists, and what happens to a station whose load fails. The fixture class gives each
 * test a registry, a goods list and a folder of its own. Anything read from a file depends on the
 * goods list being set first, because goods keys take their defaults from it.
 */
#include "VMKioskManager.h"

#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMException.h"
#include "VMIniFile.h"
#include "VMKioskOrderList.h"
#include "VMKioskTestGoods.h"
#include "VMLogCapture.h"
#include "VMProperties.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A registry in a test folder with a print goods and a share goods.
class KioskIniTest : public testing::Test
{
protected:
    // The initialisers build on each other, so the order of the members matters: the folder, then
    // the root made from it, then the registry that gets the root.
    KioskIniTest() : FRoot(FDir.Path() + u"/settings/"_s), FManager(FRoot, QString())
    {
        // These prices are the defaults of PRA-001. A loaded station shows them where its file is
        // silent, such as BasePrice 100 and Limit2 500 in the server answer.
        TcmGoodsPriceSetting price;
        price.BasePrice = 100;
        price.Price1 = 30;
        price.Limit1 = 100;
        price.Price2 = 25;
        price.Limit2 = 500;
        FGoods.Add(u"PRA-001"_s, false, price);
        FGoods.Add(u"SHA-001"_s, true);
        // The registry is given a pointer to the list. FGoods is declared before FManager and so
        // outlives it.
        FManager.SetGoodsList(&FGoods);
    }

    // Loads the station from settings text (CP932 on disk).
    bool LoadText(TcmKioskData* AKD, const QString& AText)
    {
        // The false passed on means a local path rather than a server address. If the text has no
        // ID, the load removes the station and AKD must not be used afterwards.
        const QString path = FDir.Write(u"load.ini"_s, VMAnsiEncode(AText));
        return FManager.LoadFromIni(AKD, path, false);
    }

    // For texts that carry an ID. A failed load is reported but does not stop the test, so the
    // pointer returned is good only when the load succeeded.
    TcmKioskData* LoadedFrom(const QString& AText)
    {
        TcmKioskData* kd = FManager.Add();
        EXPECT_TRUE(LoadText(kd, AText));
        return kd;
    }

    VMTestDir FDir;
    QString FRoot;
    TTestGoodsList FGoods;
    TcmKioskManager FManager;
};

// --- Golden files --------------------------------------------------------------------------

void fillFTP99(TcmKioskManager& AManager)
{
    // The same station serves the full-save fixture and the round trip, so a value changed here
    // has to be changed in the stored fixture too.
    TcmKioskData* kd = AManager.Add();
    kd->SetKioskType(TcmKioskType::ktFTP);
    kd->SetID(99);
    kd->SetPath(u"/srv/ordavine/"_s);
    kd->SetSortDir(1);
    kd->SetSortUseDate(true);
    kd->SetInputTelephone(false);
    kd->SetDeleteDay(14);
    // A station text: its line break is saved as {%RETURN%} and its TAB as {%TAB%}, unlike the
    // payment messages below, which use %RETURN%.
    kd->SetGreeting(u"いらっしゃいませ。\r\nご注文は\tこちら"_s);
    kd->SetAllowOpenInfoURL(true);
    kd->SetInfoURL(u"https://shop.test/help/"_s);
    kd->SetPassword(u"2468"_s);
    // This is 2 to the power of 32, one more than 32 bits can hold, so a size cut to 32 bits would
    // be saved as 0.
    kd->SetMaxOrderSize(4294967296);
    kd->SetMinHDDFreeSize(1073741824);
    kd->SetWPDThreadCopyBorderSize(20971520);
    kd->SetCanChangeBGFRColorPP(true);
    kd->SetAutoStartProcess(false);
    kd->SetDefaultPriorityOfIncludedDisc(u"B"_s);
    kd->SetDefaultPriorityOfPrintOnly(u"D"_s);
    kd->SetDefaultPriorityOfIncludedShare(u"E"_s);
    kd->SetIncludedDiscOrderIsHide(true);
    kd->SetConvertRaw(true);
    kd->SetConvertHEIC(true);
    kd->SetMultiLoad(false);
    kd->SetBlankSpaceAlert(true);
    kd->SetAllowInputShareKey(false);
    kd->SetAllowSendAnywhere(false);
    kd->SetShareDataDeleteDay(60);
    kd->SetBlankSpaceAmbiguity(2.5);
    kd->SetIsLaboMode(true);
    kd->SetTaxMode(TcmKioskTaxMode::tmExcluded);
    kd->SetMaxZoomSize(QSize(4000, 3000));

    TcmKioskPayment* cod = kd->PaymentList().Add();
    cod->SetCode(u"PAYCODE000000001"_s);
    cod->SetName(u"代金引換"_s);
    cod->SetMessageForAutoSend(u"代引き手数料がかかります。\r\nご了承ください。"_s);
    cod->SetMessageForReceived(u"受付"_s);
    // A bare line feed is saved as the same mark as CR LF, so after loading this text ends in CR
    // LF. Saving it once more still gives the same bytes.
    cod->SetMessageForComplete(u"完了\n"_s);
    // The template marks are dropped from descriptions on saving, so the name in them comes back
    // as plain NAME.
    cod->SetMessageForDescription(u"<%NAME%>様\r\nお支払いは店頭で。"_s);
    // Together with the next lines this gives a fee of a rate plus a fixed price up to a limit.
    // For 1999, 3.5 percent is 69.965, counted as 69, and 300 is added because 1999 is within
    // 10000.
    cod->PriceSetting().Rate1 = 3.5;
    cod->PriceSetting().Limit1 = 10000;
    cod->PriceSetting().Price1 = 300;
    cod->PriceSetting().Limit2 = 30000;
    cod->PriceSetting().Price2 = 500;
    TcmKioskPayment* counter = kd->PaymentList().Add();
    counter->SetCode(u"PAYCODE000000002"_s);
    counter->SetName(u"店頭払い"_s);
    TcmKioskShipment* pickUp = kd->ShipmentList().Add();
    pickUp->SetCode(u"SHIPCODE00000001"_s);
    pickUp->SetName(u"店頭受取"_s);
    pickUp->PriceSetting().Limit1 = 5000;
    TcmKioskShipment* parcel = kd->ShipmentList().Add();
    parcel->SetCode(u"SHIPCODE00000002"_s);
    parcel->SetName(u"宅配便"_s);
    // A sum of up to 4999 costs 800 to ship. The second limit is the largest 32-bit number and has
    // no price set with it.
    parcel->PriceSetting().Limit1 = 4999;
    parcel->PriceSetting().Price1 = 800;
    parcel->PriceSetting().Limit2 = 2147483647;

    kd->SetRunMode(TcmKioskFTPRunMode::rmStop);
    kd->SetRedirectID(3);
    kd->SetHostAddress(u"127.0.0.1:2121"_s);
    kd->SetUserID(u"shop"_s);
    kd->SetUserPassword(u"ftp-secret"_s);
    // Given without a closing slash; the loaded station has one, since script addresses are built
    // by appending to it.
    kd->SetHttpURL(u"https://shop.test/ordavine"_s);
    kd->SetScriptPassword(u"ScriptPass123456"_s);
    kd->SetFtpRoot(u"/home/shop"_s);
    kd->SetUsePassiveMode(false);
    kd->SetMaxSize(204800);
    kd->SetOrderDivideSize(10485760);
    kd->SetNetInterval(500);
    kd->SetSizeRate(70);
    kd->SetAllowAutoSendMail(false);

    kd->SetHostAddress4R(u"remote.test"_s);
    kd->SetUserID4R(u"far"_s);
    kd->SetUserPassword4R(u"far-secret"_s);
    kd->SetHttpURL4R(u"https://remote.test"_s);
    kd->SetScriptPassword4R(u"RemotePass123456"_s);
    kd->SetFtpRoot4R(u"/far"_s);
    kd->SetMaxSize4R(2048);
    kd->ShopInfoOfRemote().ShopName = u"遠隔店"_s;
    kd->ShopInfoOfRemote().ContactName = u"山田"_s;
    kd->ShopInfoOfRemote().TEL = u"06-0000-0000"_s;
    kd->ShopInfo().Company = u"株式会社テスト"_s;
    kd->ShopInfo().ShopName = u"駅前店"_s;
    kd->ShopInfo().ZipCode = u"100-0001"_s;
    kd->ShopInfo().Prefecture = u"東京都"_s;
    kd->ShopInfo().Holiday = u"水曜"_s;
    kd->ShopInfo().Note = u"定休日あり"_s;

    // Differs from the 30 that the goods gives as its default, so the saved file must carry the
    // station's own price.
    kd->Props().SetInteger(u"PRA-001.Price1"_s, 25);
    kd->Props().SetInteger(u"PRA-001.SortIndex"_s, 2);
    kd->Props().SetBoolean(u"SHA-001.Enabled"_s, true);

    // The two open orders are written with a full save. They differ in priority and in the
    // automatic start, so a mix-up between them shows.
    TcmKioskOrder* first = kd->OrderList().Add();
    first->SetOrderCode(u"241201-VLT-99-00001"_s);
    first->SetPriority(u"A"_s);
    first->SetAutoStartProcess(true);
    TcmKioskOrder* second = kd->OrderList().Add();
    second->SetOrderCode(u"241201-VLT-99-00002"_s);
    second->SetPriority(u"C"_s);
}

// A normal station saved next to the FTP station, over a file that holds keys of its own.
void fillNormal05(TcmKioskManager& AManager)
{
    // The FTP station has to be in the registry before the save, because the normal station's file
    // stores its number, 99.
    TcmKioskData* ftp = AManager.Add();
    ftp->SetKioskType(TcmKioskType::ktFTP);
    ftp->SetID(99);
    ftp->SetHttpURL(u"https://shop.test/"_s);
    ftp->SetScriptPassword(u"ScriptPass123456"_s);

    TcmKioskData* kd = AManager.Add();
    kd->SetID(5);
    // This 7 must not reach the file; the number of the FTP station is written in its place.
    kd->SetOrdavineID(7);
    kd->SetPath(u"/srv/kiosk5/"_s);
    kd->SetPassword(u"1357"_s);
    kd->SetInfoURL(u"https://shop.test/help/"_s);
    kd->SetIsLaboMode(true);
    kd->SetScriptPassword(u"OwnScriptPass456"_s);
    kd->SetScriptPassword4R(u"RemotePass123456"_s);
    // Switches for file types are held by the registry and not by one station, so it is set on the
    // manager.
    AManager.SetAllowExtRAW(false);
}

// One golden save: how to fill the registry, which station to save and how, and the fixture that
// the file must equal.
struct TGoldenCase
{
    // Also names the test: the part before the first dot becomes its suffix.
    const char* Fixture;
    std::function<void(TcmKioskManager&)> Fill;
    qint32 ID;
    bool FullSave;
    QByteArray Existing;  // the file before the save
};

// Joins the registry fixture with the parameter, so each case gets a fresh registry and folder.
class KioskIniGolden : public KioskIniTest, public testing::WithParamInterface<TGoldenCase>
{
};

TEST_P(KioskIniGolden, SaveWritesTheFixtureOwnerOnly)
{
    const TGoldenCase& c = GetParam();
    c.Fill(FManager);
    // The station is looked up by its number because a fill function may add several and does not
    // return the one to save.
    TcmKioskData* kd = FManager.FindItem(c.ID);
    ASSERT_TRUE(kd);
    // The old content has to be in place before the save, which then merges into it. It is written
    // to the station's own file name below the registry's root.
    if (!c.Existing.isEmpty()) FDir.Write(u"settings/"_s + QFileInfo(kd->IniPath()).fileName(), c.Existing);

    ASSERT_TRUE(FManager.SaveToIni(kd, kd->IniPath(), c.FullSave));
    const QByteArray actual = VMKioskReadFile(kd->IniPath());
    const QByteArray expected = VMKioskReadFile(VMKioskTestData(QString::fromLatin1(c.Fixture)));
    if (actual != expected) {
        // A mismatch leaves the actual bytes in the temporary folder. This makes it possible to
        // compare the files with a tool, which is easier than reading bytes in a failure message.
        const QString dump = QDir::tempPath() + u"/"_s + QString::fromLatin1(c.Fixture) + u".actual"_s;
        QFile file(dump);
        if (file.open(QIODevice::WriteOnly)) file.write(actual);
        ADD_FAILURE() << "differs from the fixture; written to " << dump.toStdString();
    }
    // The file holds passwords, so it must be readable and writable by its owner alone.
    EXPECT_EQ(VMKioskFileMode(kd->IniPath()), 0600);
}

INSTANTIATE_TEST_SUITE_P(
    Stations, KioskIniGolden,
    testing::Values(TGoldenCase{"save_ftp99_full.ini", fillFTP99, 99, true, {}},
                    TGoldenCase{"save_normal05.ini", fillNormal05, 5, false,
                                "[Goods]\r\nOLD-001.Enabled=TRUE\r\n\r\n[Misc]\r\nQualityBadgeDPI=300\r\n\r\n"
                                "[Kiosk]\r\nID=5\r\nSkipInput=TRUE\r\n\r\n"}),
    [](const testing::TestParamInfo<TGoldenCase>& AInfo) {
        // Test names may hold letters, digits and underscores, so the file extension with its dot
        // is cut off: save_normal05.ini becomes save_normal05.
        return QString::fromLatin1(AInfo.param.Fixture).section(u'.', 0, 0).toStdString();
    });

// Proves that nothing is lost or changed between a full save and a load: the second file must
// equal the fixture the station was read from. The single checks come first, so a failure names
// the field.
TEST_F(KioskIniTest, SavedStationLoadsBackAndSavesTheSameBytes)
{
    const QString fixture = VMKioskTestData(u"save_ftp99_full.ini"_s);
    TcmKioskData* kd = FManager.Add();
    ASSERT_TRUE(FManager.LoadFromIni(kd, fixture, false));

    EXPECT_EQ(kd->KioskType(), TcmKioskType::ktFTP);
    EXPECT_EQ(kd->Greeting(), u"いらっしゃいませ。\r\nご注文は\tこちら"_s);
    // The slash at the end was added in loading; saving the address again must still give the
    // bytes of the fixture.
    EXPECT_EQ(kd->HttpURL(), u"https://shop.test/ordavine/"_s);
    EXPECT_EQ(kd->HostAddress(), u"127.0.0.1:2121"_s);
    EXPECT_EQ(kd->MaxZoomSize(), QSize(4000, 3000));
    EXPECT_EQ(kd->ShopInfo().Note, u"定休日あり"_s);
    ASSERT_EQ(kd->PaymentList().Count(), 2);
    const TcmKioskPayment* cod = kd->PaymentList().Items(0);
    EXPECT_EQ(cod->Code(), u"PAYCODE000000001"_s);
    // Saved from a bare line feed and read back as CR LF, because both share one mark.
    EXPECT_EQ(cod->MessageForComplete(), u"完了\r\n"_s);
    EXPECT_EQ(cod->MessageForDescription(), u"NAME様\r\nお支払いは店頭で。"_s);
    // The fee is written as its two parts: 3.5 percent of 1999 without the fraction, and the fixed
    // price of the first step.
    EXPECT_EQ(cod->GetPaymentFee(1999), 69 + 300);
    EXPECT_EQ(kd->ShipmentList().Items(1)->GetShipmentFee(4000), 800);
    // The station's own 25 has won over the default of 30 that PRA-001 has in this class.
    EXPECT_EQ(kd->Props().GetInteger(u"PRA-001.Price1"_s), 25);
    EXPECT_EQ(kd->Props().GetInteger(u"PRA-001.Price2"_s), 25);
    EXPECT_EQ(kd->Props().GetInteger(u"PRA-001.SortIndex"_s), 2);
    EXPECT_TRUE(kd->Props().GetBoolean(u"SHA-001.Enabled"_s));

    // The order sections belong to the order lists; the station writes its own open orders.
    TcmKioskOrder* first = kd->OrderList().Add();
    first->SetOrderCode(u"241201-VLT-99-00001"_s);
    first->SetPriority(u"A"_s);
    first->SetAutoStartProcess(true);
    TcmKioskOrder* second = kd->OrderList().Add();
    second->SetOrderCode(u"241201-VLT-99-00002"_s);
    second->SetPriority(u"C"_s);
    // The folder does not exist yet. The copy therefore starts from nothing, and every byte in it
    // comes from this save.
    const QString copy = FDir.File(u"copy/SettingKiosk99.ini"_s);
    ASSERT_TRUE(FManager.SaveToIni(kd, copy, true));
    EXPECT_EQ(VMKioskReadFile(copy), VMKioskReadFile(fixture));
}

// --- Loading -------------------------------------------------------------------------------

void expectServerAnswer(const TcmKioskData& AKD)
{
    // One list of expectations for the same settings read from a file and from an enciphered
    // answer, so both ways of loading are held to the same result.
    EXPECT_EQ(AKD.KioskType(), TcmKioskType::ktFTP);
    EXPECT_EQ(AKD.ID(), 99);
    EXPECT_FALSE(AKD.InputName());
    EXPECT_FALSE(AKD.InputTelephone());
    EXPECT_EQ(AKD.DeleteDay(), 1);
    EXPECT_EQ(AKD.Greeting(), u"ようこそ\r\nフォトショップへ\t！"_s);
    EXPECT_TRUE(AKD.AllowOpenInfoURL());
    EXPECT_EQ(AKD.Password(), u"8642"_s);
    EXPECT_EQ(AKD.MaxOrderSize(), 4294967296);
    EXPECT_TRUE(AKD.IsLaboMode());
    EXPECT_EQ(AKD.BlankSpaceAmbiguity(), 0.5);
    EXPECT_EQ(AKD.TaxMode(), TcmKioskTaxMode::tmExcluded);
    EXPECT_EQ(AKD.MaxZoomSize(), QSize(4096, -1));

    ASSERT_EQ(AKD.PaymentList().Count(), 1);
    const TcmKioskPayment* cod = AKD.PaymentList().Items(0);
    EXPECT_EQ(cod->Name(), u"代金引換"_s);
    EXPECT_EQ(cod->MessageForAutoSend(), u"手数料がかかります\r\nご注意ください"_s);
    // The template marks are gone from the description and the break is decoded. The message for
    // automatic sending above shows the same break handling.
    EXPECT_EQ(cod->MessageForDescription(), u"PRICE円\r\n店頭で"_s);
    EXPECT_EQ(cod->SortNum(), 0);
    ASSERT_EQ(AKD.ShipmentList().Count(), 1);
    EXPECT_EQ(AKD.ShipmentList().Items(0)->Code(), u"S1"_s);
    EXPECT_EQ(AKD.ShipmentList().Items(0)->SortNum(), 0);
    EXPECT_EQ(AKD.ShipmentList().Items(0)->GetShipmentFee(4999), 800);

    EXPECT_EQ(AKD.HostAddress(), u"127.0.0.1:2121"_s);
    EXPECT_EQ(AKD.UserPassword(), u"ftp-secret"_s);
    EXPECT_EQ(AKD.HttpURL(), u"https://shop.test/ordavine/"_s);
    EXPECT_EQ(AKD.ScriptPassword(), u"ServerScriptPass"_s);
    // The script address is built from the base address with its closing slash and the number 99
    // as part of the folder name.
    EXPECT_EQ(AKD.PHPURL(), u"https://shop.test/ordavine/velto-mar/ordavine_99/main.php"_s);
    // 1024 is the lowest value that loading lets through. The divide size below lies one above its
    // own floor of 1048576 and so passes unchanged.
    EXPECT_EQ(AKD.MaxSize(), 1024);
    EXPECT_EQ(AKD.OrderDivideSize(), 1048577);
    EXPECT_EQ(AKD.NetInterval(), 0);
    EXPECT_EQ(AKD.SizeRate(), 80);
    EXPECT_TRUE(AKD.AllowAutoSendMail());
    EXPECT_TRUE(AKD.AllowReceivedMail());
    EXPECT_EQ(AKD.ShopInfo().ShopName, u"駅前フォト"_s);
    EXPECT_EQ(AKD.ShopInfo().TEL, u"03-0000-0000"_s);
    EXPECT_FALSE(AKD.AllowExtJPEG());
    EXPECT_TRUE(AKD.AllowExtTIFF());

    const TVMProperties& props = AKD.Props();
    EXPECT_TRUE(props.GetBoolean(u"PRA-001.Enabled"_s));
    // BasePrice and Limit2 equal the defaults of the goods, while Price1 differs from its default
    // of 30: the server's value is laid over them key by key.
    EXPECT_EQ(props.GetInteger(u"PRA-001.BasePrice"_s), 100);
    EXPECT_EQ(props.GetInteger(u"PRA-001.Price1"_s), 50);
    EXPECT_EQ(props.GetInteger(u"PRA-001.Limit2"_s), 500);
    EXPECT_EQ(props.GetInteger(u"PRA-001.SortIndex"_s), -1);
    // The fallback is true and the expected value false, so a property that is missing would fail
    // here instead of passing by accident.
    EXPECT_FALSE(props.GetBoolean(u"PRA-001.UseOriginalSize"_s, true));
    EXPECT_TRUE(props.GetBoolean(u"SHA-001.Enabled"_s));
    EXPECT_TRUE(props.GetBoolean(u"SilentCallFFMPEG"_s));
    EXPECT_FALSE(props.GetBoolean(u"PrinterSettingSaveWithSpecialMode"_s, true));
}

// A caller may pass its own document. After the load it still holds the sections that the station
// has no fields for, so the caller can read them without opening the file again.
TEST_F(KioskIniTest, ServerAnswerFileLoadsIntoTheCallersDocument)
{
    TcmKioskData* kd = FManager.Add();
    TVMIniFile ini;
    ASSERT_TRUE(FManager.LoadFromIni(kd, VMKioskTestData(u"server_answer_ftp99.ini"_s), false, &ini));
    expectServerAnswer(*kd);
    // The fallback 150 differs from the expected 300, which shows that the value was really found.
    EXPECT_EQ(ini.ReadInteger(u"Misc"_s, u"QualityBadgeDPI"_s, 150), 300);
    EXPECT_EQ(ini.ReadString(u"SelfDatePrint"_s, u"Font"_s, {}), u"ＭＳ ゴシック"_s);
}

TEST_F(KioskIniTest, EncipheredServerAnswerLoadsFromMemory)
{
    QBuffer plain;
    plain.setData(VMKioskReadFile(VMKioskTestData(u"server_answer_ftp99.ini"_s)));
    QBuffer enciphered;
    enciphered.open(QIODevice::ReadWrite);
    TVMEncrypt cipher;
    // Loading deciphers the answer with the program key, so the test has to encipher with the same
    // one.
    cipher.SetKey(QString::fromUtf8(VMBuild::ProgramKey));
    ASSERT_TRUE(cipher.EncryptFile(plain, enciphered));
    const QByteArray answer = enciphered.data();

    QString asked;
    // Takes the place of the network: it notes the address it was asked for and writes the
    // prepared bytes. The success it reports requires that the whole answer was written.
    FManager.SetSettingRequest([&](const QString& AURL, QIODevice& AAnswer, bool& ANetworkError) {
        asked = AURL;
        ANetworkError = false;
        return AAnswer.write(answer) == answer.size();
    });
    TcmKioskData* kd = FManager.Add();
    TVMIniFile ini;
    // With true as the third argument the text is an address: the registry calls the request above
    // and deciphers its answer in memory before reading it.
    ASSERT_TRUE(FManager.LoadFromIni(kd, u"https://127.0.0.1/entry.php"_s, true, &ini));
    EXPECT_EQ(asked, u"https://127.0.0.1/entry.php"_s);
    expectServerAnswer(*kd);
    EXPECT_EQ(ini.ReadInteger(u"Misc"_s, u"QualityBadgeDPI"_s, 150), 300);
}

// As long as no settings could be read, a failed load must neither change nor remove the station.
// This is the counterpart of the next test, where the settings are readable but have no ID.
TEST_F(KioskIniTest, FailedServerLoadLeavesTheStationAsItWas)
{
    struct TCase
    {
        const char* Name;
        TcmKioskSettingRequest Request;
    };
    // The four ways to fail: no request is set, the request reports a network error, the answer is
    // plain text, or the answer is empty although the request succeeded.
    const TCase cases[] = {
        {"no request", {}},
        {"network failure",
         [](const QString&, QIODevice&, bool& ANetworkError) {
             ANetworkError = true;
             return false;
         }},
        {"not enciphered",
         [](const QString&, QIODevice& AAnswer, bool&) {
             AAnswer.write("[Kiosk]\r\nID=3\r\n");
             return true;
         }},
        {"empty answer", [](const QString&, QIODevice&, bool&) { return true; }},
    };
    for (const TCase& c : cases) {
        FManager.SetSettingRequest(c.Request);
        TcmKioskData* kd = FManager.Add();
        // A value set by hand shows whether the failed load touched the station; the ID must still
        // be -1, the value of a station without a number.
        kd->SetGreeting(u"before"_s);
        EXPECT_FALSE(FManager.LoadFromIni(kd, u"https://127.0.0.1/entry.php"_s, true)) << c.Name;
        // This is an ASSERT because the checks after it use the pointer, which would be dangling
        // had the load removed the station.
        ASSERT_EQ(FManager.IndexOf(kd), FManager.Count() - 1) << c.Name;
        EXPECT_EQ(kd->ID(), -1) << c.Name;
        EXPECT_EQ(kd->Greeting(), u"before"_s) << c.Name;
    }
    EXPECT_FALSE(FManager.LoadFromIni(FManager.Items(0), FDir.File(u"missing.ini"_s), false));
    EXPECT_FALSE(FManager.LoadFromIni(nullptr, FDir.File(u"missing.ini"_s), false));
    // Four cases added one station each, and none was removed by the failed loads, including the
    // two calls with a missing file.
    EXPECT_EQ(FManager.Count(), 4);
}

TEST_F(KioskIniTest, LoadWithoutIDRemovesTheStationAndItsHolderSeesIt)
{
    TcmKioskData* kept = FManager.Add();
    // The holder follows the object's life and turns null when it is destroyed. A raw pointer kept
    // by a caller would dangle here.
    QPointer<TcmKioskData> current = FManager.Add();
    bool destroyed = false;
    QObject::connect(current.data(), &QObject::destroyed, [&destroyed] { destroyed = true; });

    // The text is readable and has a type and a password, but no ID, and without a number a
    // station cannot be kept. The load removes it from the registry.
    EXPECT_FALSE(LoadText(current, u"[Kiosk]\r\nType=ktFTP\r\nPassword=1111\r\n"_s));
    EXPECT_TRUE(current.isNull());
    // No event loop runs in this test, so the station must have been destroyed within the call and
    // not put off until later.
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(FManager.Count(), 1);
    // The other station is untouched and still at its place.
    EXPECT_EQ(FManager.Items(0), kept);

    // ID 0 is a station with settings.
    const TcmKioskData* zero = LoadedFrom(u"[Kiosk]\r\nID=0\r\n"_s);
    EXPECT_EQ(zero->ID(), 0);
    EXPECT_EQ(FManager.Count(), 2);
}

TEST_F(KioskIniTest, LoadingClampsOutOfRangeLimits)
{
    // The settings text to append, the field to look at and the value it must have; fields are
    // widened to 64 bits so one table can hold them.
    struct TCase
    {
        QString Text;
        std::function<qint64(const TcmKioskData&)> Field;
        qint64 Expected;
    };
    auto maxSize = [](const TcmKioskData& K) { return K.MaxSize(); };
    auto divide = [](const TcmKioskData& K) { return K.OrderDivideSize(); };
    auto interval = [](const TcmKioskData& K) { return qint64(K.NetInterval()); };
    auto rate = [](const TcmKioskData& K) { return qint64(K.SizeRate()); };
    auto deleteDay = [](const TcmKioskData& K) { return qint64(K.DeleteDay()); };
    auto maxSize4R = [](const TcmKioskData& K) { return K.MaxSize4R(); };
    auto orderSize = [](const TcmKioskData& K) { return K.MaxOrderSize(); };
    // Sizes below their floor are raised to it: MaxSize to 1024 and OrderDivideSize to 1048576. A
    // negative interval becomes 0. SizeRate is not moved to the nearer end: both 101 and -1 become
    // 80. A MaxOrderSize of 0 or less is replaced by a default for the type, 4294967296 for FTP
    // and 10737418240 for normal stations. The rows next to a limit show which values still pass.
    const TCase cases[] = {
        {u"[Kiosk_FTP]\r\nMaxSize=1024"_s, maxSize, 1024},
        {u"[Kiosk_FTP]\r\nMaxSize=1025"_s, maxSize, 1025},
        {u"[Kiosk_FTP]\r\nMaxSize=0"_s, maxSize, 1024},
        {u"[Kiosk_FTP]\r\nMaxSize=-5"_s, maxSize, 1024},
        {u"[Kiosk_FTP]\r\nOrderDivideSize=1048577"_s, divide, 1048577},
        {u"[Kiosk_FTP]\r\nOrderDivideSize=1048576"_s, divide, 1048576},
        {u"[Kiosk_FTP]\r\nOrderDivideSize=4096"_s, divide, 1048576},
        {u"[Kiosk_FTP]\r\nNetInterval=-3"_s, interval, 0},
        {u"[Kiosk_FTP]\r\nNetInterval=0"_s, interval, 0},
        {u"[Kiosk_FTP]\r\nNetInterval=250"_s, interval, 250},
        {u"[Kiosk_FTP]\r\nSizeRate=101"_s, rate, 80},
        {u"[Kiosk_FTP]\r\nSizeRate=-1"_s, rate, 80},
        {u"[Kiosk_FTP]\r\nSizeRate=0"_s, rate, 0},
        {u"[Kiosk_FTP]\r\nSizeRate=100"_s, rate, 100},
        {u"[Kiosk]\r\nDeleteDay=0"_s, deleteDay, 1},
        {u"[Kiosk]\r\nDeleteDay=3"_s, deleteDay, 3},
        {u"[Kiosk_Remote]\r\nMaxSize=10"_s, maxSize4R, 1024},
        {u"[Kiosk]\r\nType=ktFTP\r\nMaxOrderSize=0"_s, orderSize, 4294967296},
        {u"[Kiosk]\r\nType=ktNormal\r\nMaxOrderSize=0"_s, orderSize, 10737418240},
        {u"[Kiosk]\r\nType=ktFTP\r\nMaxOrderSize=-1"_s, orderSize, 4294967296},
        {u"[Kiosk]\r\nMaxOrderSize=5"_s, orderSize, 5},
    };
    for (const TCase& c : cases) {
        // Several texts open [Kiosk] a second time after the ID. Both parts must be read as one
        // section, or either the ID or the tested key would be lost.
        const TcmKioskData* kd = LoadedFrom(u"[Kiosk]\r\nID=1\r\n"_s + c.Text + u"\r\n"_s);
        EXPECT_EQ(c.Field(*kd), c.Expected) << c.Text.toStdString();
    }
}

// SkipInput=TRUE turns off a name or telephone input when the file does not mention it. A key that
// is given wins, and SkipInput=FALSE changes nothing.
TEST_F(KioskIniTest, SkipInputSwitchesOffOnlyInputsThatAreNotGiven)
{
    struct TCase
    {
        QString Keys;
        bool CurrentName, CurrentTelephone;
        bool Name, Telephone;
    };
    // In the second row the name is given as TRUE and stays on. In the third the telephone is
    // switched on although it was off before, and the name, not given, is off.
    const TCase cases[] = {
        {u"SkipInput=TRUE"_s, true, true, false, false},
        {u"SkipInput=TRUE\r\nInputName=TRUE"_s, true, false, true, false},
        {u"SkipInput=TRUE\r\nInputTelephone=TRUE"_s, false, false, false, true},
        {u"SkipInput=FALSE"_s, true, false, true, false},
        {u"InputName=FALSE"_s, true, true, false, true},
    };
    for (const TCase& c : cases) {
        TcmKioskData* kd = FManager.Add();
        kd->SetInputName(c.CurrentName);
        kd->SetInputTelephone(c.CurrentTelephone);
        ASSERT_TRUE(LoadText(kd, u"[Kiosk]\r\nID=1\r\n"_s + c.Keys + u"\r\n"_s));
        EXPECT_EQ(kd->InputName(), c.Name) << c.Keys.toStdString();
        EXPECT_EQ(kd->InputTelephone(), c.Telephone) << c.Keys.toStdString();
    }
}

// Loading is an overlay: the greeting, the host and the type keep their values when their keys are
// missing. Some fields are set on each load instead: the zoom size, the two mail switches and the
// shop name.
TEST_F(KioskIniTest, MissingKeysKeepTheCurrentValuesExceptTheFixedOnes)
{
    TcmKioskData* kd = FManager.Add();
    kd->SetGreeting(u"kept"_s);
    kd->SetHostAddress(u"kept.test"_s);
    kd->SetMaxZoomSize(QSize(10, 10));
    kd->SetAllowAutoSendMail(false);
    kd->SetAllowReceivedMail(false);
    kd->ShopInfo().ShopName = u"old"_s;
    kd->SetKioskType(TcmKioskType::ktRemote);
    ASSERT_TRUE(LoadText(kd, u"[Kiosk]\r\nID=50\r\n"_s));
    EXPECT_EQ(kd->KioskType(), TcmKioskType::ktRemote);
    EXPECT_EQ(kd->Greeting(), u"kept"_s);
    EXPECT_EQ(kd->HostAddress(), u"kept.test"_s);
    // A size from before is not kept: without keys both sides become -1.
    EXPECT_EQ(kd->MaxZoomSize(), QSize(-1, -1));
    EXPECT_TRUE(kd->AllowAutoSendMail());
    EXPECT_TRUE(kd->AllowReceivedMail());
    EXPECT_EQ(kd->ShopInfo().ShopName, QString());

    ASSERT_TRUE(
        LoadText(kd, u"[Kiosk]\r\nID=50\r\nType=ktRemoteX\r\nTaxMode=bogus\r\n[Kiosk_FTP]\r\nRunMode=run\r\n"_s));
    // A missing type keeps the old one, but an unknown text does not: ktRemoteX gives a normal
    // station, not the remote one it was before.
    EXPECT_EQ(kd->KioskType(), TcmKioskType::ktNormal);
    // An unknown tax mode gives the included mode in the same way.
    EXPECT_EQ(kd->TaxMode(), TcmKioskTaxMode::tmIncluded);
    EXPECT_EQ(kd->RunMode(), TcmKioskFTPRunMode::rmRun);
}

TEST_F(KioskIniTest, TheSisterProductsHelpAddressIsReplacedByOurs)
{
    // The address is put in capitals, so the replacement must not depend on upper and lower case.
    const QString quentar = QString::fromUtf8(VMBuild::QuentarInfoURL).toUpper();
    const TcmKioskData* kd = LoadedFrom(u"[Kiosk]\r\nID=1\r\nInfoURL="_s + quentar + u"\r\n"_s);
    EXPECT_EQ(kd->InfoURL(), QString::fromUtf8(VMBuild::InfoURL));
}

// Station texts use marks in braces, payment messages the bare %RETURN%. Mixing them up would
// leave marks visible in texts or break lines where none were typed, so both are checked in the
// saved file and in loading.
TEST_F(KioskIniTest, TheTwoEscapesAreToldApart)
{
    TcmKioskData* kd = FManager.Add();
    kd->SetID(1);
    kd->SetGreeting(u"一行目\r\n二行目\n三行目\tタブ"_s);
    TcmKioskPayment* payment = kd->PaymentList().Add();
    payment->SetCode(u"P"_s);
    payment->SetName(u"払い"_s);
    payment->SetMessageForAutoSend(u"上\r\n下"_s);
    // In <<%%>> the inner <% and %> are removed and the outer < and > stay. The bare CR becomes a
    // mark, and the %> after it is removed.
    payment->SetMessageForDescription(u"<<%%>>説明\r%>"_s);
    ASSERT_TRUE(FManager.SaveToIni(kd, kd->IniPath(), false));

    // Reading the file through the INI class shows the marks as stored, without the decoding that
    // loading a station adds.
    TVMIniFile ini(kd->IniPath());
    EXPECT_EQ(ini.ReadString(u"Kiosk"_s, u"Greeting"_s, {}), u"一行目{%RETURN%}二行目{%RETURN%}三行目{%TAB%}タブ"_s);
    EXPECT_EQ(ini.ReadString(u"Payment"_s, u"Item0.MsgForAutoSend"_s, {}), u"上%RETURN%下"_s);
    EXPECT_EQ(ini.ReadString(u"Payment"_s, u"Item0.MsgForDescription"_s, {}), u"<>説明%RETURN%"_s);

    // Each carrier decodes only its own escape.
    const TcmKioskData* loaded = LoadedFrom(
        u"[Kiosk]\r\nID=2\r\nGreeting=a%RETURN%b{%RETURN%}c\r\n"
        "[Payment]\r\nItem0.Code=P\r\nItem0.Name=N\r\nItem0.MsgForReceived=a%RETURN%b{%TAB%}c\r\n"_s);
    EXPECT_EQ(loaded->Greeting(), u"a%RETURN%b\r\nc"_s);
    // A TAB mark in a payment message is not decoded, since that carrier knows the line break
    // alone.
    EXPECT_EQ(loaded->PaymentList().Items(0)->MessageForReceived(), u"a\r\nb{%TAB%}c"_s);
}

TEST(KioskMessageEscape, LineBreaksBecomeOneMarkEachAndDescriptionsLoseTemplateMarks)
{
    // CR LF counts as one break and gives one mark; a lone CR or LF gives one as well.
    EXPECT_EQ(EncodeKioskMessage(u"a\r\nb\nc\rd"_s), u"a%RETURN%b%RETURN%c%RETURN%d"_s);
    // The mark is recognised in capitals only, so %return% stays as text.
    EXPECT_EQ(DecodeKioskMessage(u"a%RETURN%b%return%c"_s), u"a\r\nb%return%c"_s);
    EXPECT_EQ(EncodeKioskMessage(u"<%A%>"_s), u"<%A%>"_s);
    // The second argument selects a description. Without it, as in the line above, the template
    // marks are kept.
    EXPECT_EQ(EncodeKioskMessage(u"<%A%>\n"_s, true), u"A%RETURN%"_s);
    // The break is decoded before the template marks are removed. In the other order the last % of
    // %RETURN% and the > after it would be taken for a mark, and the break would be lost.
    EXPECT_EQ(DecodeKioskMessage(u"<<%%>>%RETURN%>"_s, true), u"<>\r\n>"_s);
    // Taking the inner <% out of <<%% joins the outer characters to a new <%, which is removed
    // too, so nothing is left.
    EXPECT_EQ(DecodeKioskMessage(u"<<%%"_s, true), u""_s);
}

TEST_F(KioskIniTest, MethodsStopAtTheFirstMissingNameAndDropIncompleteOnes)
{
    TcmKioskData* kd = FManager.Add();
    // This payment shows where the loaded ones go: with a list passed by the caller, the station's
    // own payments must stay as they are.
    kd->PaymentList().Add()->SetName(u"old"_s);
    TVMIniFile ini;
    // Payment has no Item1.Name at all, so reading ends there and Item2 is not seen. In Shipment,
    // Item0 has an empty code and Item1 an empty name; both are dropped, but as their name keys
    // exist, reading goes on to Item2.
    ini.SetStrings({u"[Payment]"_s, u"Item0.Code=A"_s, u"Item0.Name=first"_s, u"Item0.Price1=120"_s,
                    u"Item0.Limit1=0x10"_s, u"Item2.Code=C"_s, u"Item2.Name=third"_s, u"[Shipment]"_s,
                    u"Item0.Code="_s, u"Item0.Name=no code"_s, u"Item1.Code=B"_s, u"Item1.Name="_s,
                    u"Item2.Code=C"_s, u"Item2.Name=third"_s, u"Item2.Rate5=2.5"_s});
    TcmKioskPaymentList otherPayments;
    ASSERT_TRUE(FManager.LoadPaymentAndShipmentFromIni(kd, &ini, &otherPayments));

    EXPECT_EQ(kd->PaymentList().Count(), 1);
    ASSERT_EQ(otherPayments.Count(), 1);
    EXPECT_EQ(otherPayments.Items(0)->Name(), u"first"_s);
    EXPECT_EQ(otherPayments.Items(0)->PriceSetting().Price1, 120);
    // The limit was written as 0x10, so hexadecimal numbers are accepted.
    EXPECT_EQ(otherPayments.Items(0)->PriceSetting().Limit1, 16);
    ASSERT_EQ(kd->ShipmentList().Count(), 1);
    EXPECT_EQ(kd->ShipmentList().Items(0)->Code(), u"C"_s);
    // The number follows from the place in the list and not from the key, so Item2 becomes the
    // first entry.
    EXPECT_EQ(kd->ShipmentList().Items(0)->SortNum(), 0);
    EXPECT_EQ(kd->ShipmentList().Items(0)->PriceSetting().Rate5, 2.5);

    EXPECT_FALSE(FManager.LoadPaymentAndShipmentFromIni(nullptr, &ini));
    EXPECT_FALSE(FManager.LoadPaymentAndShipmentFromIni(kd, nullptr));
}

TEST_F(KioskIniTest, NormalStationsStoreTheFTPStationsNumber)
{
    struct TCase
    {
        bool WithFTP;
        qint32 Written;
    };
    for (const TCase& c : {TCase{false, -1}, TCase{true, 99}}) {
        // A registry and a folder per case, so the second save cannot find the number the first
        // one wrote.
        TcmKioskManager manager(FDir.Path() + (c.WithFTP ? u"/with"_s : u"/without"_s), QString());
        manager.SetGoodsList(&FGoods);
        if (c.WithFTP) {
            TcmKioskData* ftp = manager.Add();
            ftp->SetKioskType(TcmKioskType::ktFTP);
            ftp->SetID(99);
        }
        TcmKioskData* kd = manager.Add();
        kd->SetID(3);
        // The station's own 42 must not appear in either case: the file gets 99 from the FTP
        // station, or -1 when there is none.
        kd->SetOrdavineID(42);
        ASSERT_TRUE(manager.SaveToIni(kd, kd->IniPath(), false));
        TVMIniFile ini(kd->IniPath());
        // The fallback 0 is neither of the two expected numbers, so a key that was not written
        // would be noticed.
        EXPECT_EQ(ini.ReadInteger(u"Kiosk"_s, u"OrdavineID"_s, 0), c.Written);
    }
}

TEST_F(KioskIniTest, ExtensionSwitchesAreWrittenFromTheRegistry)
{
    // The file turns JPEG off for the station alone, while the registry still allows it.
    TcmKioskData* kd = LoadedFrom(u"[Kiosk]\r\nID=1\r\n[Ext]\r\nJPEG=FALSE\r\n"_s);
    EXPECT_FALSE(kd->AllowExtJPEG());
    FManager.SetAllowExtMUSIC(false);
    ASSERT_TRUE(FManager.SaveToIni(kd, kd->IniPath(), false));
    TVMIniFile ini(kd->IniPath());
    // The station's own FALSE is not written back. Both keys show the state of the registry, where
    // JPEG is on and MUSIC was just switched off.
    EXPECT_EQ(ini.ReadString(u"Ext"_s, u"JPEG"_s, {}), u"TRUE"_s);
    EXPECT_EQ(ini.ReadString(u"Ext"_s, u"MUSIC"_s, {}), u"FALSE"_s);
}

TEST_F(KioskIniTest, SettingsFileIsNarrowedToItsOwner)
{
    TcmKioskData* kd = FManager.Add();
    kd->SetID(2);
    const QString path = FDir.Write(u"settings/SettingKiosk02.ini"_s, "[Old]\r\nKey=1\r\n");
    // The file starts out readable by group and others. Saving over it has to take those rights
    // away and not just keep the mode it finds.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    ASSERT_EQ(VMKioskFileMode(path), 0644);
    ASSERT_TRUE(FManager.SaveToIni(kd, path, false));
    EXPECT_EQ(VMKioskFileMode(path), 0600);
    // The foreign section is still there, so the save changed the existing file's content and did
    // not start from an empty one.
    EXPECT_EQ(TVMIniFile(path).ReadString(u"Old"_s, u"Key"_s, {}), u"1"_s);

    // Neither folder exists, so saving has to create the path, and a new file must get the narrow
    // mode as well.
    const QString fresh = FDir.File(u"new/folder/SettingKiosk02.ini"_s);
    ASSERT_TRUE(FManager.SaveToIni(kd, fresh, false));
    EXPECT_EQ(VMKioskFileMode(fresh), 0600);
}

TEST_F(KioskIniTest, FailedWriteRaisesAndLogsTheEnd)
{
    // The pauses between write attempts are replaced by nothing, so the failure comes at once. The
    // former sleeper is put back after the save, because later tests would otherwise run without
    // pauses.
    const TVMSleeper previous = VMSetRetrySleeper([](int) {});
    TcmKioskData* kd = FManager.Add();
    kd->SetID(1);
    // A folder with the name of the settings file makes the write fail.
    const QString folder = FDir.Path() + u"/settings/SettingKiosk01.ini"_s;
    QDir().mkpath(folder);
    VMLogCapture log;
    // The expected exception is caught here and the test goes on, so the line that restores the
    // sleeper is reached.
    EXPECT_THROW(FManager.SaveToIni(kd, folder, false), EVMException);
    VMSetRetrySleeper(previous);
    // The end of the save is logged with FALSE even though the method is left by an exception.
    EXPECT_TRUE(log.Messages().contains(u"SaveToIni:FALSE"_s));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// A remote settings file fills the far connection of the remote station and hands the order
// defaults to both stations. The current station must not pick up the address or the password.
TEST_F(KioskIniTest, RemoteDatFillsTheRemoteStationAndCopiesItsOrderDefaults)
{
    // Holds values that need correcting, such as MaxSize 100 and DeleteDay 0, and a password that
    // must stay out of the current station.
    const QString text =
        u"[Kiosk_Remote]\r\nHostAddress=far.test:2121\r\nUserID=far\r\nUserPassword=far-secret\r\n"
        "HttpURL=https://far.test\r\nScriptPassword=FarScript\r\nFtpRoot=/far\r\nUsePassiveMode=FALSE\r\n"
        "MaxSize=100\r\n[Kiosk]\r\nID=50\r\nAutoStartProcess=FALSE\r\nDefaultPriorityOfPrintOnly=D\r\n"
        "PrintOnlyOrderIsHide=TRUE\r\nShareDataDeleteDay=9\r\nDeleteDay=0\r\nPassword=not-copied\r\n"
        "[Goods]\r\nPRA-001.UseOriginalSize=TRUE\r\n"_s;
    QBuffer plain;
    plain.setData(VMAnsiEncode(text));
    const QString path = FDir.File(u"remote.dat"_s);
    // The file is enciphered with the program key, as loading expects; the plain copy further down
    // is refused for that reason.
    ASSERT_TRUE(VMEncryptStreamToFile(plain, path, QString::fromUtf8(VMBuild::ProgramKey)));

    TcmKioskData* kd = FManager.Add();
    TcmKioskData* remote = FManager.Add();
    ASSERT_TRUE(FManager.LoadFromRemoteDat(kd, remote, path));
    EXPECT_EQ(remote->HostAddress4R(), u"far.test:2121"_s);
    EXPECT_EQ(remote->HttpURL4R(), u"https://far.test/"_s);
    EXPECT_EQ(remote->ScriptPassword4R(), u"FarScript"_s);
    EXPECT_FALSE(remote->UsePassiveMode4R());
    // The 100 from the file is raised to the floor, as for the station's own MaxSize.
    EXPECT_EQ(remote->MaxSize4R(), 1024);
    // These values have to be equal in both stations, so one loop checks the remote station and
    // the current one.
    for (const TcmKioskData* station : {remote, kd}) {
        EXPECT_EQ(station->ID(), 50);
        EXPECT_FALSE(station->AutoStartProcess());
        EXPECT_EQ(station->DefaultPriorityOfPrintOnly(), u"D"_s);
        EXPECT_TRUE(station->PrintOnlyOrderIsHide());
        EXPECT_EQ(station->ShareDataDeleteDay(), 9);
        EXPECT_EQ(station->DeleteDay(), 1);
        EXPECT_TRUE(station->Props().GetBoolean(u"PRA-001.UseOriginalSize"_s));
        // The file says nothing about SHA-001, yet the property is set to false. The fallback true
        // would show if it had been left out.
        EXPECT_FALSE(station->Props().GetBoolean(u"SHA-001.UseOriginalSize"_s, true));
    }
    EXPECT_EQ(kd->MaxSize4R(), 1024);
    EXPECT_EQ(kd->HostAddress4R(), QString());
    // The current station still has its initial pass code, although the file contains another
    // password.
    EXPECT_EQ(kd->Password(), QString::fromUtf8(VMBuild::OperatorPassCode));

    FDir.Write(u"plain.dat"_s, VMAnsiEncode(text));
    EXPECT_FALSE(FManager.LoadFromRemoteDat(kd, remote, FDir.File(u"plain.dat"_s)));
    // Without a remote station there is nothing to fill, so a good file is refused too.
    EXPECT_FALSE(FManager.LoadFromRemoteDat(kd, nullptr, path));
    EXPECT_FALSE(FManager.LoadFromRemoteDat(kd, remote, FDir.File(u"none.dat"_s)));
}

}  // namespace
