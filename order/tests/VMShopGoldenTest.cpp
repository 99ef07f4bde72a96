// Order folders on disk, loaded and saved through the manager, compared with the expected
// result of each case (data/<case>/{input,expected}, described by data/<case>/case.ini).

#include "VMShop.h"

#include "VMIniFile.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>

using namespace Qt::StringLiterals;

namespace {

const QString DataDir = QStringLiteral(ORDAVINE_TEST_DATA_DIR);

// Called before any test runs, because the suite is instantiated from this list. A directory
// without case.ini gives no test.
QStringList caseNames()
{
    QStringList names;
    for (const QString& name : QDir(DataDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (QFileInfo(DataDir + u'/' + name + u"/case.ini"_s).isFile()) names.append(name);
    return names;
}

void copyTree(const QString& AFrom, const QString& ATo)
{
    QDirIterator it(AFrom, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // AFrom ends without a delimiter, so the rest keeps its leading slash: "input/$FILE/a.jpg"
        // leaves "/$FILE/a.jpg", which is put after ATo. ATo must therefore end without one too.
        const QString target = ATo + file.mid(AFrom.size());
        // QFile::copy makes no folders, so the target's folder has to exist first.
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

QString readText(const QString& APath)
{
    return QString::fromUtf8(VMOrderFixture::ReadBytes(APath)).trimmed();
}

class VMShopGoldenTest : public ::testing::TestWithParam<QString>
{
};

}  // namespace

TEST_P(VMShopGoldenTest, MatchesTheExpectedFolder)
{
    const QString caseDir = DataDir + u'/' + GetParam() + u'/';
    TVMIniFile spec(caseDir + u"case.ini"_s);
    VMOrderFixture f;
    copyTree(caseDir + u"input"_s, f.Root().chopped(1));
    const QString order = f.Root() + spec.ReadString(u"Case"_s, u"Order"_s, u"order"_s);
    const QString expected = caseDir + u"expected/"_s;

    if (QFileInfo(expected + u"type.txt"_s).isFile()) {
        EXPECT_EQ(ShopDataTypeToStr(GetShopDataType(order)), readText(expected + u"type.txt"_s));
        return;
    }
    // The parent order has to be held by the manager before the order under test is added.
    const QString parent = spec.ReadString(u"Case"_s, u"Parent"_s, QString());
    if (!parent.isEmpty()) {
        ASSERT_NE(f.Manager->Add(f.Root() + parent, true), nullptr);
    }
    // Set between the two calls to Add, so the parent is loaded before the flag of the case
    // applies.
    f.Manager->IniIsReadOnly = spec.ReadBoolean(u"Case"_s, u"ReadOnly"_s, false);
    // Taken before Add, because both the error case and the Unchanged case compare the file with
    // its first state.
    const QByteArray before = f.ReadBytes(order + u"/shopdata.ini"_s);
    TcmShopData* item = f.Manager->Add(order, spec.ReadBoolean(u"Case"_s, u"InstantLoad"_s, false));

    if (QFileInfo(expected + u"error.txt"_s).isFile()) {
        EXPECT_EQ(item, nullptr);
        EXPECT_EQ(ShopDataLastError(), readText(expected + u"error.txt"_s));
        EXPECT_EQ(f.ReadBytes(order + u"/shopdata.ini"_s), before) << "a load never changes the file";
        return;
    }
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->SaveShopDataIni(QString()));
    if (QFileInfo(expected + u"files.txt"_s).isFile()) {
        const QStringList files = QDir(order + u"/$FILE"_s).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(files.join(u'\n'), readText(expected + u"files.txt"_s));
    }
    // Compares raw bytes, so line ends and encoding count here, unlike in the text comparison
    // below.
    if (spec.ReadBoolean(u"Case"_s, u"Unchanged"_s, false)) {
        EXPECT_EQ(f.ReadBytes(order + u"/shopdata.ini"_s), before);
        return;
    }
    // The saved file is CP932 with CRLF, the expected one UTF-8; both become plain text with LF
    // before they are compared.
    QString actual = VMOrderFixture::ReadCp932(order + u"/shopdata.ini"_s);
    actual.replace(u"\r\n"_s, u"\n"_s);
    EXPECT_EQ(actual.trimmed().toStdString(), readText(expected + u"shopdata.ini"_s).toStdString());
}

// The directory name becomes part of the test name, so it has to consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VMShopGoldenTest, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<QString>& AInfo) { return AInfo.param.toStdString(); });
