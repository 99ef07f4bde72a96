/*
 * Writes goods.ini files into a fixture's folder, adds them to a TcmGoodsList and checks the
 * TcmGoods, the notAccept flag and the collected messages that come back. Add ends in one of
 * several ways: with a goods, silently with nil for a refused code, with nil and notAccept set for
 * another version, or with nil and one message for goods whose settings are invalid. Tables hold
 * the variants, and a new fixture for each row keeps the folders, list and messages of one case
 * out of the next.
 */
#include "VMGoodsTestSupport.h"
#include "VMLogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Start of the message for an invalid goods. The tests append the name and the code in brackets,
// so a full text ends in "Print PRA-B01 (PRA-B01)".
const QString Invalid = u"不正な商品情報が存在しました。\r\n"_s;

TEST(VMGoodsReader, ReadsKeysDefaultsAndClamps)
{
    VMGoodsFixture f;
    VMIniText ini = VMIniText::PrintGoods(u"PRA-B01"_s);
    // Both zeros are out of range on purpose: the reader has to replace them, NumberFrequency by 1
    // and MaxFileSize by its default.
    ini.Set(u"Goods"_s, u"NumberFrequency"_s, u"0"_s)
        .Set(u"Goods"_s, u"MaxFileSize"_s, u"0"_s)
        .Set(u"Goods"_s, u"Tags.Count"_s, u"2"_s)
        .Set(u"Goods"_s, u"Tags.0"_s, u"photo"_s)
        .Set(u"Goods"_s, u"Tags.1"_s, u"l"_s)
        .Set(u"Goods"_s, u"Permission"_s, u"pmsKiosk"_s)
        .Set(u"Print"_s, u"FrameSizeU"_s, u"2"_s)
        .Set(u"DefaultPrice"_s, u"Price1"_s, u"25"_s)
        .Set(u"DefaultPrice"_s, u"Limit1"_s, u"0x10"_s);
    TcmGoods* g = f.AddGoods(u"b01"_s, ini);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GoodsCode(), u"PRA-B01"_s);
    EXPECT_EQ(g->GoodsSystemType, TcmGoodsSystemType::gstPrint);
    EXPECT_EQ(g->NumberFrequency, 1);
    EXPECT_EQ(g->MaxFileSize, 2147483648LL);
    EXPECT_EQ(g->MaxNumber, -1);
    EXPECT_TRUE(g->AllowLoadMediaFile);
    // The reader appends the goods' own code after the listed tags, so a tag search also finds a
    // goods by its code.
    EXPECT_EQ(g->Tags, (QStringList{u"photo"_s, u"l"_s, u"PRA-B01"_s}));
    EXPECT_EQ(g->Permission, TcmGoodsPermission::pmsKiosk);
    // Frame sizes are stored multiplied by the print's DPM. That is 12 here, as 127 gives a width
    // of 1524 in the PrintSizes test, so 2 becomes 24.
    EXPECT_EQ(g->PrintSetting.FrameSizeU, 24);
    EXPECT_EQ(g->PrintSetting.FrameSizeB, 120);
    EXPECT_EQ(g->PrintSetting.SizeNameOfFrontier, u"L"_s);
    EXPECT_EQ(g->PrintSetting.SizeCodeOfFrontier, u"-L"_s);
    EXPECT_EQ(g->PrintSetting.FrameColor, 0xFFFFFF);
    EXPECT_EQ(g->PrintSetting.FrameAlpha, 255);
    EXPECT_EQ(g->DefaultPrice.Price1, 25);
    // Limits may be written in hexadecimal: 0x10 is read as 16.
    EXPECT_EQ(g->DefaultPrice.Limit1, 16);
    EXPECT_EQ(g->PriceSetting.BasePrice, 30);
    EXPECT_EQ(g->GoodsDir, f.Builder.Root() + u"/b01/"_s);
    // Folder members end in a slash, and paths are built from them by plain concatenation.
    EXPECT_EQ(g->ElementDir, g->GoodsDir + u"Element/"_s);
    EXPECT_TRUE(f.Messages.isEmpty());
}

TEST(VMGoodsReader, NegativeMaxFileSizeBecomesTheDefault)
{
    VMGoodsFixture f;
    // A negative limit is handled like 0. The default, 2147483648, is one more than a signed
    // 32-bit integer can hold, so the field has to stay 64 bits wide.
    TcmGoods* g = f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s).Set(u"Goods"_s, u"MaxFileSize"_s, u"-5"_s));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->MaxFileSize, 2147483648LL);
}

TEST(VMGoodsReader, CodesThatAreRefusedGiveNilWithoutMessage)
{
    // The later codes fail on their shape: no hyphen, two hyphens, nothing at all. PRA-A01 is well
    // formed and refused all the same.
    for (const QString& code : {u"PRA-A01"_s, u"PRAB01"_s, u"PRA-B-01"_s, u""_s}) {
        SCOPED_TRACE(code.toStdString());
        VMGoodsFixture f;
        // Starts at the opposite of the expected result, so the check fails unless AddGoods really
        // hands its flag back.
        bool notAccept = true;
        EXPECT_EQ(f.AddGoods(u"a"_s, VMIniText::PrintGoods(code), &notAccept), nullptr);
        EXPECT_FALSE(notAccept);
        EXPECT_EQ(f.List.Count(), 0);
        EXPECT_TRUE(f.Messages.isEmpty());
    }
}

TEST(VMGoodsReader, OtherVersionIsDroppedSilently)
{
    VMGoodsFixture f;
    bool notAccept = false;
    EXPECT_EQ(f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s).Set(u"Goods"_s, u"Version"_s, u"3"_s), &notAccept),
              nullptr);
    // The flag is what tells a goods of another version from a refused code; both give nil and no
    // message.
    EXPECT_TRUE(notAccept);
    EXPECT_EQ(f.List.Count(), 0);
    EXPECT_TRUE(f.Messages.isEmpty());
}

TEST(VMGoodsReader, SameCodeTwiceGivesTheFirstGoods)
{
    VMGoodsFixture f;
    TcmGoods* first = f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
    // Only the Name differs. The second file is neither merged nor stored: the caller gets the
    // goods that was there before, with its old name.
    TcmGoods* second =
        f.AddGoods(u"b"_s, VMIniText::PrintGoods(u"PRA-B01"_s).Set(u"Goods"_s, u"Name"_s, u"Other"_s));
    EXPECT_EQ(second, first);
    EXPECT_EQ(f.List.Count(), 1);
    EXPECT_EQ(first->Name, u"Print PRA-B01"_s);
}

TEST(VMGoodsReader, PrintSizes)
{
    struct TCase
    {
        const char16_t* Mode;
        const char16_t* X;
        const char16_t* Y;
        qint32 Width, Height;
    };
    // At 12 dots per unit, 127 gives 1524 and 89 gives 1068. pmNormal puts the longer side into
    // the width whichever way the aspect is written, while pmCustom keeps X as width and Y as
    // height.
    const TCase cases[] = {
        {u"pmNormal", u"127", u"89", 1524, 1068},
        {u"pmNormal", u"89", u"127", 1524, 1068},
        {u"pmCustom", u"127", u"89", 1524, 1068},
        {u"pmCustom", u"89", u"127", 1068, 1524},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.Mode).toStdString() + " " + QString::fromUtf16(c.X).toStdString());
        VMGoodsFixture f;
        // pmCustom goods are invalid without this file, so it must exist before the goods is
        // added. The pmNormal rows simply carry it along.
        f.Builder.WriteFile(u"a"_s, u"customprint.ini"_s, "[General]\r\n");
        VMIniText ini = VMIniText::PrintGoods(u"PRA-B01"_s);
        ini.Set(u"Print"_s, u"Mode"_s, QString::fromUtf16(c.Mode))
            .Set(u"Print"_s, u"AspectX"_s, QString::fromUtf16(c.X))
            .Set(u"Print"_s, u"AspectY"_s, QString::fromUtf16(c.Y));
        TcmGoods* g = f.AddGoods(u"a"_s, ini);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->PrintSetting.BaseWidth, c.Width);
        EXPECT_EQ(g->PrintSetting.BaseHeight, c.Height);
        // The aspect keeps the value of the ini even where the pixel size was turned: for 89 x 127
        // in pmNormal it stays 89 although the width comes from 127.
        EXPECT_EQ(g->PrintSetting.BaseAspectX, QString::fromUtf16(c.X).toInt());
    }
}

TEST(VMGoodsReader, InvalidGoodsAreReportedAndDropped)
{
    struct TCase
    {
        const char* Name;
        VMIniText Ini;
    };
    // Each row starts from settings that load and spoils one rule, so a row that suddenly loads
    // points straight at the rule that was lost. The CD row needs two changes because the disc
    // type and the video flag are only refused together.
    const TCase cases[] = {
        {"unknown type", VMIniText::PrintGoods(u"XYZ-B01"_s)},
        {"no price section", VMIniText::PrintGoods(u"PRA-B01"_s).RemoveSection(u"DefaultPrice"_s)},
        {"no print section", VMIniText::PrintGoods(u"PRA-B01"_s).RemoveSection(u"Print"_s)},
        {"unknown print mode", VMIniText::PrintGoods(u"PRA-B01"_s).Set(u"Print"_s, u"Mode"_s, u"pmOther"_s)},
        {"aspect 0", VMIniText::PrintGoods(u"PRA-B01"_s).Set(u"Print"_s, u"AspectY"_s, u"0"_s)},
        {"no size kind", VMIniText::PrintGoods(u"PRA-B01"_s).Remove(u"Print"_s, u"KindOfSize"_s)},
        {"custom without customprint.ini", VMIniText::CustomPrintGoods(u"PRA-B01"_s)},
        {"no extension flag", VMIniText::PrintGoods(u"PRA-B01"_s).RemoveSection(u"Extension"_s)},
        {"no disc section", VMIniText::DiscGoods(u"DIA-001"_s).RemoveSection(u"Disc"_s)},
        {"disc type unknown", VMIniText::DiscGoods(u"DIA-001"_s).Set(u"Disc"_s, u"Type"_s, u"floppy"_s)},
        {"disc type dtNone", VMIniText::DiscGoods(u"DIA-001"_s).Set(u"Disc"_s, u"Type"_s, u"dtNone"_s)},
        {"CD with video", VMIniText::DiscGoods(u"DIA-001"_s)
                              .Set(u"Disc"_s, u"Type"_s, u"dtCD"_s)
                              .Set(u"Disc"_s, u"MakeVideo"_s, u"TRUE"_s)},
        {"MaxSize 0", VMIniText::DiscGoods(u"DIA-001"_s).Set(u"Disc"_s, u"MaxSize"_s, u"0"_s)},
        {"standard without SaveFile and MakeVideo",
         VMIniText::DiscGoods(u"DIA-001"_s).Set(u"Disc"_s, u"SaveFile"_s, u"FALSE"_s)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMGoodsFixture f;
        // The CD case has its video settings, so only the CD rule can refuse it.
        f.Builder.WriteFile(u"a"_s, u"makevideo.ini"_s, VMIniText::MakeVideo().Text());
        bool notAccept = true;
        EXPECT_EQ(f.AddGoods(u"a"_s, c.Ini, &notAccept), nullptr);
        EXPECT_FALSE(notAccept);
        EXPECT_EQ(f.List.Count(), 0);
        // The rows do not carry their code, so it is looked up in the ini text to build the
        // expected message.
        const QString code = c.Ini.Text().contains("XYZ") ? u"XYZ-B01"_s
                             : c.Ini.Text().contains("DIA")  ? u"DIA-001"_s
                                                             : u"PRA-B01"_s;
        const QString name = code.startsWith(u"DIA"_s) ? u"Disc "_s : u"Print "_s;
        // Comparing the whole list also proves that the goods is reported once and not by several
        // checks in turn.
        EXPECT_EQ(f.Messages, QStringList{Invalid + name + code + u" ("_s + code + u')'});
    }
}

TEST(VMGoodsReader, ProductsBeyondASanePrintSizeMakeTheGoodsInvalid)
{
    struct TCase
    {
        const char* Name;
        VMIniText Ini;
        // Contents of tile.ini and makevideo.ini; an empty array means that the file is not
        // written.
        QByteArray Tile;
        QByteArray Video;
        bool Valid;
    };
    const VMIniText print = VMIniText::PrintGoods(u"PRA-B01"_s);
    const VMIniText video = VMIniText::DiscGoods(u"DIA-001"_s).Set(u"Disc"_s, u"MakeVideo"_s, u"TRUE"_s);
    // Products are checked before they can be cut to 32 bits. A DPM of 33818641 times 127 is
    // 4294967407, which would wrap to a harmless looking 111; 178956971 times 12 is 2147483652,
    // just past the signed maximum. The limit is 100000: 788 x 127 = 100076 fails and 787 x 127 =
    // 99949 passes. It holds for negative values too, as -9000 x 12 = -108000 is refused.
    const TCase cases[] = {
        {"DPM wraps 32 bits", VMIniText(print).Set(u"Print"_s, u"DPM"_s, u"33818641"_s), {}, {}, false},
        {"print side over 100000", VMIniText(print).Set(u"Print"_s, u"DPM"_s, u"788"_s), {}, {}, false},
        {"print side just within", VMIniText(print).Set(u"Print"_s, u"DPM"_s, u"787"_s), {}, {}, true},
        {"aspect wraps 32 bits", VMIniText(print).Set(u"Print"_s, u"AspectX"_s, u"178956971"_s), {}, {}, false},
        {"frame wraps 32 bits", VMIniText(print).Set(u"Print"_s, u"FrameSizeL"_s, u"178956971"_s), {}, {}, false},
        {"frame over 100000", VMIniText(print).Set(u"Print"_s, u"FrameSizeB"_s, u"-9000"_s), {}, {}, false},
        {"tile count", print, "[General]\r\nImageNum=2147483647\r\n", {}, false},
        {"video size", video, {}, VMIniText::MakeVideo().Set(u"Info"_s, u"Width"_s, u"2000000"_s).Text(), false},
        {"video aim", video, {}, VMIniText::MakeVideo().Set(u"Info"_s, u"AimHeight"_s, u"100001"_s).Text(), false},
        {"video within", video, {}, VMIniText::MakeVideo().Text(), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMGoodsFixture f;
        // Has to exist before the goods is added, as the reason for a refusal is logged during
        // Add.
        VMLogCapture log;
        if (!c.Tile.isEmpty()) f.Builder.WriteFile(u"a"_s, u"tile.ini"_s, c.Tile);
        if (!c.Video.isEmpty()) f.Builder.WriteFile(u"a"_s, u"makevideo.ini"_s, c.Video);
        TcmGoods* g = f.AddGoods(u"a"_s, c.Ini);
        if (c.Valid) {
            ASSERT_NE(g, nullptr);
            EXPECT_TRUE(f.Messages.isEmpty());
            // The valid rows are one print and one disc goods, and only the print has a width to
            // compare.
            if (g->IsPrintGoods()) {
                EXPECT_EQ(g->PrintSetting.BaseWidth, 787 * 127);
            }
            continue;
        }
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(f.List.Count(), 0);
        const QString code = g ? QString() : (c.Video.isEmpty() ? u"PRA-B01"_s : u"DIA-001"_s);
        const QString name = code.startsWith(u"DIA"_s) ? u"Disc "_s : u"Print "_s;
        EXPECT_EQ(f.Messages, QStringList{Invalid + name + code + u" ("_s + code + u')'});
        // The message for the user names just the goods; which value was out of range can be read
        // in the log alone.
        EXPECT_TRUE(log.Messages().join(u'\n').contains(u"out of range"_s));
    }
}

TEST(VMGoodsReader, ValidEdgeGoodsAreAccepted)
{
    struct TCase
    {
        const char* Name;
        VMIniText Ini;
    };
    // Neighbours of the invalid rows above. ISO alone is enough as an extension flag, imISO
    // excuses a goods from the extension flags and from SaveFile, a disc other than a CD may carry
    // video, and a SHA goods needs no Disc section.
    const TCase cases[] = {
        {"only ISO", VMIniText::PrintGoods(u"PRA-B01"_s)
                         .Remove(u"Extension"_s, u"Jpg"_s)
                         .Set(u"Extension"_s, u"ISO"_s, u"TRUE"_s)},
        {"imISO without flags", VMIniText::DiscGoods(u"DIB-001"_s)
                                    .Set(u"Goods"_s, u"ImportMode"_s, u"imISO"_s)
                                    .Set(u"Disc"_s, u"SaveFile"_s, u"FALSE"_s)
                                    .RemoveSection(u"Extension"_s)},
        {"DVD with video", VMIniText::DiscGoods(u"DIA-001"_s).Set(u"Disc"_s, u"MakeVideo"_s, u"TRUE"_s)},
        {"share goods", VMIniText::DiscGoods(u"SHA-001"_s).RemoveSection(u"Disc"_s)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMGoodsFixture f;
        // Meant for the row with MakeVideo. It is written for every row so that the rows differ in
        // their goods.ini only.
        f.Builder.WriteFile(u"a"_s, u"makevideo.ini"_s, VMIniText::MakeVideo().Text());
        EXPECT_NE(f.AddGoods(u"a"_s, c.Ini), nullptr);
        EXPECT_TRUE(f.Messages.isEmpty());
    }
}

TEST(VMGoodsReader, OptionalBurnDirs)
{
    VMGoodsFixture f;
    VMIniText ini = VMIniText::DiscGoods(u"DIA-001"_s);
    // Goods3 is left out: reading stops at the first missing number, so Goods4 never reaches the
    // lists.
    ini.Set(u"Optional"_s, u"Goods0"_s, u"PRA-B01"_s)
        .Set(u"Optional"_s, u"BurnDir0"_s, u"photos"_s)
        .Set(u"Optional"_s, u"Goods1"_s, u"PRA-B02"_s)
        .Set(u"Optional"_s, u"BurnDir1"_s, u"FALSE"_s)
        .Set(u"Optional"_s, u"Goods2"_s, u"PRA-B03"_s)
        .Set(u"Optional"_s, u"Goods4"_s, u"PRA-B04"_s)
        .Set(u"Bundle"_s, u"Goods0"_s, u"PRA-B01"_s)
        .Set(u"BundleForPerDisc"_s, u"Goods0"_s, u"PRA-B02"_s)
        .Set(u"BundleForPerDisc"_s, u"BurnDir0"_s, u"extra"_s);
    TcmGoods* g = f.AddGoods(u"a"_s, ini);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->OptionalGoodsCodes, (QStringList{u"PRA-B01"_s, u"PRA-B02"_s, u"PRA-B03"_s}));
    // The optional lists run in parallel, one entry per goods. Goods2 has no BurnDir2 and still
    // gets an empty entry, otherwise later indexes would shift.
    EXPECT_EQ(g->OptionalGoodsBurnDirs, (QStringList{u"photos"_s, u"FALSE"_s, u""_s}));
    // Only the word FALSE turns the per-disc flag off; a missing folder leaves it on. The word
    // also stays in the folder list, so the flag must be asked before the folder is used.
    EXPECT_EQ(g->OptionalGoodsPerDiscs, (QList<bool>{true, false, true}));
    EXPECT_EQ(g->BundleGoodsCodes, QStringList{u"PRA-B01"_s});
    EXPECT_EQ(g->BundleFPDGoodsBurnDirs, QStringList{u"extra"_s});
}

TEST(VMGoodsReader, UnreadableGoodsFilesGiveNil)
{
    struct TCase
    {
        const char* Name;
        QByteArray Plain;
        QString Key;
    };
    // The first row is written with another key than the list reads with. In the second, 0x82
    // cannot start a UTF-8 character and 0xff never occurs in UTF-8.
    const TCase cases[] = {
        {"other key", VMIniText::PrintGoods(u"PRA-B01"_s).Text(), u"SomeOtherKey0001"_s},
        {"not UTF-8", QByteArray("[Goods]\r\nCode=PRA-B01\r\nName=\x82\xa0\xff\r\nVersion=4\r\n"), QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMGoodsFixture f;
        VMLogCapture log;
        // Goes to Add directly, without the helper's own variable in between, so Add itself must
        // reset the flag.
        bool notAccept = true;
        EXPECT_EQ(f.List.Add(f.Builder.WriteGoodsIni(u"a"_s, c.Plain, c.Key), QString(), notAccept), nullptr);
        EXPECT_FALSE(notAccept);
        EXPECT_FALSE(log.Messages().isEmpty());
    }
    VMGoodsFixture f;
    // WriteFile stores the bytes as they are, so this file did not go through WriteGoodsIni and is
    // too small to be a goods file.
    const QString plain = f.Builder.WriteFile(u"a"_s, u"goods.ini"_s, "short");
    bool notAccept = true;
    EXPECT_EQ(f.List.Add(plain, QString(), notAccept), nullptr);
    EXPECT_EQ(f.List.Add(f.Builder.Root() + u"/missing/goods.ini"_s, QString(), notAccept), nullptr);
}

TEST(VMGoodsReader, TileLayoutOutsideTheGoodsFolderIsRefused)
{
    struct TCase
    {
        const char* Value;
        bool Kept;
    };
    // The path must stay below the goods folder on every platform, so backslashes count as
    // separators and a drive letter as an absolute path. In the fourth row "tile" goes one level
    // down and the two ".." go two up, which ends outside.
    const TCase cases[] = {{"tile/layout.psd", true}, {"../other/layout.psd", false},
                           {"/etc/passwd", false},     {"tile\\..\\..\\x.psd", false},
                           {"C:\\x.psd", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        VMGoodsFixture f;
        VMLogCapture log;
        f.Builder.WriteFile(u"a"_s, u"tile.ini"_s,
                            QByteArray("[General]\r\nPSDFile=") + c.Value + "\r\nImageNum=4\r\n");
        TcmGoods* g = f.AddGoods(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s));
        // A refused path costs the goods only its layout file; the goods loads and the other tile
        // settings are still read.
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->PrintTileSetting.ImageNum, 4);
        if (c.Kept) {
            EXPECT_EQ(g->PrintTileSetting.PSDFile, g->GoodsDir + QString::fromUtf8(c.Value));
        } else {
            EXPECT_TRUE(g->PrintTileSetting.PSDFile.isEmpty());
            EXPECT_TRUE(log.Messages().join(u'\n').contains(u"refused"_s));
        }
    }
}

TEST(VMGoodsReader, CustomFolderReplacesTheSettingsFile)
{
    VMGoodsFixture f;
    VMTestDir custom;
    // Lies in a folder named after the goods code. The goods folder itself has no customprint.ini,
    // so Add can succeed only by looking here.
    const QString customFile = custom.Write(u"PRA-B01/customprint.ini"_s, "[General]\r\n");
    bool notAccept = false;
    TcmGoods* g = f.List.Add(f.Builder.WriteGoodsIni(u"a"_s, VMIniText::CustomPrintGoods(u"PRA-B01"_s)), custom.Path(),
                             notAccept);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->CustomGoodsDir, custom.Path() + u"/PRA-B01/"_s);
}

TEST(VMGoodsReader, CurrentVersionExists)
{
    VMGoodsFixture f;
    EXPECT_FALSE(TcmGoodsList::CurrentVersionExists(f.Builder.Root()));
    // Neither folder may count: the first can be read but has version 3, the second has the
    // current version but was written with another key.
    f.Builder.WriteGoodsIni(u"a"_s, VMIniText::PrintGoods(u"PRA-B01"_s).Set(u"Goods"_s, u"Version"_s, u"3"_s));
    f.Builder.WriteGoodsIni(u"b"_s, QByteArray("[Goods]\r\nVersion=4\r\n"), u"SomeOtherKey0001"_s);
    EXPECT_FALSE(TcmGoodsList::CurrentVersionExists(f.Builder.Root()));
    f.Builder.WriteGoodsIni(u"c"_s, VMIniText::PrintGoods(u"PRA-B02"_s));
    // The two unusable folders must not end the search before the good one is found.
    EXPECT_TRUE(TcmGoodsList::CurrentVersionExists(f.Builder.Root()));
    EXPECT_FALSE(TcmGoodsList::CurrentVersionExists(f.Builder.Root() + u"/missing"_s));
}

}  // namespace
