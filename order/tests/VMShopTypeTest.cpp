/*
 * Checks how the kind of an order folder is told from what lies in it, along with the helpers
 * around that: enum names to text and back, loading order.xml, the text of an XML node and the
 * completeness of an order. For each row of a table a temporary folder is filled and handed to
 * GetShopDataType, which answers sdtUnknown when nothing fits. The XML tests write one order.xml
 * each and expect bad input to be refused with a line in the log and an empty document.
 */
#include "VMShopType.h"

#include "VMLogCapture.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>

using namespace Qt::StringLiterals;

// A name needs its prefix: "complete" alone is unknown and gives the first value, as an empty text
// does.
TEST(VMShopTypeTest, NamesReadWithoutCaseAndFallBackToTheFirstValue)
{
    EXPECT_EQ(StrToShopDataStatus(u"SDSCOMPLETE"_s), TcmShopDataStatus::sdsComplete);
    EXPECT_EQ(StrToShopDataStatus(u"complete"_s), TcmShopDataStatus::sdsMaked);
    EXPECT_EQ(StrToShopDataStatus(QString()), TcmShopDataStatus::sdsMaked);
    EXPECT_EQ(StrToShopDataType(QString()), TcmShopDataType::sdtUnknown);
    EXPECT_EQ(StrToShopDataGeneratorType(QString()), TcmShopDataGeneratorType::sdgtController);
    EXPECT_EQ(StrToShopDataLoadSource(QString()), TcmShopDataLoadSource::sdlsUnknown);
    // A name padded to 256 characters is no name, even when it starts with one.
    EXPECT_EQ(StrToShopDataLoadSource(u"sdlsShare"_s.leftJustified(256, u' ')), TcmShopDataLoadSource::sdlsUnknown);
    EXPECT_EQ(StrToShopDataLoadSource(u"SDLSSHARE"_s), TcmShopDataLoadSource::sdlsShare);

    // Each value is turned into its name and back. The loop counts from 0 to the last value it
    // names, so it relies on the values being numbered without gaps.
    for (int i = 0; i <= int(TcmShopDataType::sdtQ02); ++i)
        EXPECT_EQ(StrToShopDataType(ShopDataTypeToStr(TcmShopDataType(i))), TcmShopDataType(i));
    for (int i = 0; i <= int(TcmShopDataLoadSource::sdlsSendAnywhere); ++i)
        EXPECT_EQ(StrToShopDataLoadSource(ShopDataLoadSourceToStr(TcmShopDataLoadSource(i))), TcmShopDataLoadSource(i));
    EXPECT_EQ(ShopDataGeneratorTypeToStr(TcmShopDataGeneratorType::sdgtOrdavine), u"sdgtOrdavine"_s);

    // The list keeps the order of adding, and AddShopDataType returns the index of the new
    // element. A type not in the list has index -1.
    TcmShopDataTypes types;
    EXPECT_EQ(IndexOfShopDataType(types, TcmShopDataType::sdtF01), -1);
    EXPECT_EQ(AddShopDataType(types, TcmShopDataType::sdtF03), 0);
    EXPECT_EQ(AddShopDataType(types, TcmShopDataType::sdtF01), 1);
    EXPECT_EQ(IndexOfShopDataType(types, TcmShopDataType::sdtF01), 1);
}

namespace {

// One folder to build and the type it must be taken for. Name serves both as the test's name and
// as the failure message.
struct TFolderCase
{
    const char* Name;
    // name -> content ("/" at the end: a folder)
    std::vector<std::pair<QString, QByteArray>> Entries;
    TcmShopDataType Expected;
};

// The smallest order.xml accepted as F03 in these tests; one row takes ALL-PRINTS out of it and
// expects sdtUnknown.
const QByteArray OrderXml =
    "<?xml version=\"1.0\"?><ORDER ID=\"12\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS/></ORDER>";
const QByteArray ConditionF02 = "[OrderInformation]\r\nOrderNumber=\"1\"\r\nPrintCnt=\"3\"\r\n"
                                "DecideOrderDateTime=\"2024/12/31 10:00:00\"\r\n";
// The same text without PrintCnt. Alone it is no order, but beside a DATA folder it makes the
// folder F04.
const QByteArray ConditionNoPrintCnt =
    "[OrderInformation]\r\nOrderNumber=\"1\"\r\nDecideOrderDateTime=\"2024/12/31 10:00:00\"\r\n";

class VMShopTypeFolderTest : public ::testing::TestWithParam<TFolderCase>
{
};

}  // namespace

TEST_P(VMShopTypeFolderTest, ClassifiesTheFolder)
{
    VMTestDir dir;
    const QString folder = dir.File(u"order"_s) + u'/';
    QDir().mkpath(folder);
    for (const auto& [name, content] : GetParam().Entries) {
        // Folders are made here; for a file such as $FILE/a.jpg no folder entry is needed in the
        // table.
        if (name.endsWith(u'/')) QDir().mkpath(folder + name);
        else VMOrderFixture::WriteBytes(folder + name, content);
    }
    EXPECT_EQ(GetShopDataType(folder), GetParam().Expected) << GetParam().Name;
    // A path with and without its closing delimiter must give the same answer.
    EXPECT_EQ(GetShopDataType(folder.chopped(1)), GetParam().Expected) << "without delimiter";
}

// Many rows differ in one detail from a neighbour. A tag file alone means F01, but beside an IMAGE
// folder Q02; IMAGE with another folder is Q01. An own order needs each named file inside $FILE:
// "../x.jpg" exists on disk but lies outside, so the folder is refused. An order loaded from a
// share may lack $FILE. shopdata.ini together with order.ini fits no type. The kiosk row spells
// $image in small letters, so case does not matter there.
INSTANTIATE_TEST_SUITE_P(
    Folders, VMShopTypeFolderTest,
    ::testing::Values(
        TFolderCase{"empty", {}, TcmShopDataType::sdtUnknown},
        TFolderCase{"own", {{u"shopdata.ini"_s, "[a.jpg]\r\nName=a.jpg\r\n"}, {u"$FILE/a.jpg"_s, "x"}},
                    TcmShopDataType::sdtOriginal},
        TFolderCase{"shared without $FILE", {{u"shopdata.ini"_s, "[:Info]\r\nLoadSource=sdlsShare\r\n"}},
                    TcmShopDataType::sdtOriginal},
        TFolderCase{"file missing", {{u"shopdata.ini"_s, "[a.jpg]\r\nName=a\r\n"}, {u"$FILE/"_s, {}}},
                    TcmShopDataType::sdtUnknown},
        TFolderCase{"section leaving $FILE", {{u"shopdata.ini"_s, "[../x.jpg]\r\nName=a\r\n"}, {u"x.jpg"_s, "x"},
                                              {u"$FILE/"_s, {}}},
                    TcmShopDataType::sdtUnknown},
        TFolderCase{"shopdata and order.ini", {{u"shopdata.ini"_s, ""}, {u"order.ini"_s, ""}, {u"$FILE/"_s, {}}},
                    TcmShopDataType::sdtUnknown},
        TFolderCase{"kiosk", {{u"order.ini"_s, ""}, {u"$image/"_s, {}}}, TcmShopDataType::sdtQuentarKiosk},
        TFolderCase{"F01", {{u"a.TAG"_s, ""}}, TcmShopDataType::sdtF01},
        TFolderCase{"F02", {{u"Condition.txt"_s, ConditionF02}}, TcmShopDataType::sdtF02},
        TFolderCase{"F02 no date", {{u"Condition.txt"_s, QByteArray(ConditionF02).replace("2024/12/31 10:00:00", "soon")}},
                    TcmShopDataType::sdtUnknown},
        TFolderCase{"no PrintCnt", {{u"Condition.txt"_s, ConditionNoPrintCnt}}, TcmShopDataType::sdtUnknown},
        TFolderCase{"F04", {{u"Condition.txt"_s, ConditionNoPrintCnt}, {u"DATA/"_s, {}}}, TcmShopDataType::sdtF04},
        TFolderCase{"F03", {{u"order.xml"_s, OrderXml}}, TcmShopDataType::sdtF03},
        TFolderCase{"F03 without ALL-PRINTS",
                    {{u"order.xml"_s, QByteArray(OrderXml).replace("<ALL-PRINTS/>", "")}},
                    TcmShopDataType::sdtUnknown},
        TFolderCase{"F05", {{u"CdOrder.inf"_s, ""}}, TcmShopDataType::sdtF05},
        TFolderCase{"Q01", {{u"IMAGE/"_s, {}}, {u"X/"_s, {}}}, TcmShopDataType::sdtQ01},
        TFolderCase{"Q02", {{u"IMAGE/"_s, {}}, {u"a.tag"_s, ""}}, TcmShopDataType::sdtQ02}),
    [](const ::testing::TestParamInfo<TFolderCase>& AInfo) {
        // A test name may hold letters, digits and underscores, so "F02 no date" becomes
        // F02_no_date. Two names that differ in punctuation alone would clash. The cast is needed
        // because isalnum is undefined for negative char values.
        std::string name = AInfo.param.Name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(VMShopTypeTest, OrderXmlWithADocumentTypeOrMalformedTextIsRefusedWithALogLine)
{
    // The third text starts with a zero byte, so its length is passed along; read as a C string it
    // would be empty.
    const QList<QByteArray> refused = {
        // An external entity must never be fetched or expanded.
        "<?xml version=\"1.0\"?><!DOCTYPE ORDER [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS>&x;</ALL-PRINTS></ORDER>",
        "<ORDER ID=\"1\"><ORDERTIME>2024/12/31",
        QByteArray("\x00\xff\xfe<ORDER", 8),
    };
    for (const QByteArray& xml : refused) {
        VMTestDir dir;
        VMOrderFixture::WriteBytes(dir.File(u"order.xml"_s), xml);
        VMLogCapture log;
        EXPECT_FALSE(IsSDTF03(dir.Path()));
        EXPECT_EQ(GetShopDataType(dir.Path()), TcmShopDataType::sdtUnknown);
        // A refused file must leave a trace in the log, so that it can be told from a folder that
        // simply has no order.xml.
        EXPECT_FALSE(log.Lines().filter(u"IsSDTF03"_s).isEmpty()) << xml.constData();
    }
}

TEST(VMShopTypeTest, OrderXmlWithAnEntityBombIsRefusedBeforeAnyExpansion)
{
    // Nine levels of ten: a billion "lol" once expanded.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE ORDER [\n<!ENTITY lol0 \"lol\">\n";
    // Each entity names the one below it ten times, so the file stays small while lol9 stands for
    // 10 to the power of 9 copies.
    for (int i = 1; i <= 9; ++i) {
        xml += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j) xml += "&lol" + QByteArray::number(i - 1) + ";";
        xml += "\">\n";
    }
    xml += "]>\n<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS>&lol9;</ALL-PRINTS></ORDER>";
    VMTestDir dir;
    VMOrderFixture::WriteBytes(dir.File(u"order.xml"_s), xml);
    VMLogCapture log;
    EXPECT_FALSE(IsSDTF03(dir.Path()));
    QDomDocument document;
    EXPECT_FALSE(VMLoadOrderXml(dir.File(u"order.xml"_s), document, u"Reader"_s));
    EXPECT_TRUE(document.documentElement().isNull());
    // Two lines: one from IsSDTF03 and one from the direct call of VMLoadOrderXml, so both refuse
    // at the document type and not at a later step.
    EXPECT_EQ(log.Lines().filter(u"document type declaration refused"_s).size(), 2)
        << log.Lines().join(u'\n').toStdString();
}

TEST(VMShopTypeTest, OrderXmlNestedFarDeeperThanAnyOrderIsRefused)
{
    // A valid order whose ALL-PRINTS holds elements 5,000 deep; 256 levels are still read.
    const auto order = [](int ADepth) {
        return "<ORDER ID=\"1\"><ORDERTIME>2024/12/31 10:00:00</ORDERTIME><ALL-PRINTS>" +
               QByteArray("<a>").repeated(ADepth - 2) + QByteArray("</a>").repeated(ADepth - 2) +
               "</ALL-PRINTS></ORDER>";
    };
    VMTestDir dir;
    VMOrderFixture::WriteBytes(dir.File(u"order.xml"_s), order(256));
    EXPECT_TRUE(IsSDTF03(dir.Path()));

    VMOrderFixture::WriteBytes(dir.File(u"order.xml"_s), order(5000));
    // Started after the order of 256 levels was read, so the two lines counted below belong to the
    // deep file.
    VMLogCapture log;
    EXPECT_FALSE(IsSDTF03(dir.Path()));
    QDomDocument document;
    EXPECT_FALSE(VMLoadOrderXml(dir.File(u"order.xml"_s), document, u"Reader"_s));
    EXPECT_TRUE(document.documentElement().isNull());
    EXPECT_EQ(log.Lines().filter(u"nested deeper than 256"_s).size(), 2) << log.Lines().join(u'\n').toStdString();
}

// The text comes back as it stands, blanks included, with plain text, CDATA and entities joined
// and a comment left out. An element that holds another element gives nothing, not even its own
// "t", and neither does a node that is no element.
TEST(VMShopTypeTest, XmlNodeTextReadsOnlyElementsOfCharacterData)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QByteArray(
        "<R a=\"attr\"><T> 2024/12/31 </T><C>x<![CDATA[<y>]]>&amp;z</C><K>a<!-- note -->b</K>"
        "<E/><N>t<i>x</i></N></R>")));
    QDomElement root = document.documentElement();  // attributeNode() is not const
    const struct
    {
        QDomNode Node;
        QString Text;
    } cases[] = {
        {QDomNode(), QString()},
        {root.firstChildElement(u"T"_s), u" 2024/12/31 "_s},
        {root.firstChildElement(u"C"_s), u"x<y>&z"_s},
        {root.firstChildElement(u"K"_s), u"ab"_s},
        {root.firstChildElement(u"E"_s), QString()},
        {root.firstChildElement(u"N"_s), QString()},                // holds an element
        {root.firstChildElement(u"T"_s).firstChild(), QString()},   // the text node itself
        {root.attributeNode(u"a"_s), QString()},                    // an attribute
        {root.firstChildElement(u"missing"_s), QString()},
        {root, QString()},
    };
    // The failure message shows the expected text, because the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(XmlNodeText(c.Node), c.Text) << c.Text.toStdString();
}

// Without a shopdata.ini, or without the folder itself, an order is not complete. The status name
// is read without case, and of the two tried here sdsComplete counts while sdsImported does not.
TEST(VMShopTypeTest, CompletenessFollowsTheStatusName)
{
    VMTestDir dir;
    EXPECT_FALSE(IsShopDataComplete(dir.Path()));
    VMOrderFixture::WriteBytes(dir.File(u"shopdata.ini"_s), "[:Info]\r\nStatus=SDSCOMPLETE\r\n");
    EXPECT_TRUE(IsShopDataComplete(dir.Path()));
    VMOrderFixture::WriteBytes(dir.File(u"shopdata.ini"_s), "[:Info]\r\nStatus=sdsImported\r\n");
    EXPECT_FALSE(IsShopDataComplete(dir.Path()));
    EXPECT_FALSE(IsShopDataComplete(dir.File(u"missing"_s)));
}
