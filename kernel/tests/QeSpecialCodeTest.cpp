/*
 * Checks how the shop's special code is read from the enciphered installer data and which values
 * are accepted. WriteData enciphers INI text into !uninstall.dat in a test folder;
 * VMLoadUninstallData reads it back, and QEGetSpecialCode picks the code from it or raises.
 */
#include "QeSpecialCode.h"

#include "VMAnsi.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMIniFile.h"
#include "VMTestDir.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class QeSpecialCodeTest : public ::testing::Test
{
protected:
    void WriteData(const QByteArray& APlain)
    {
        QBuffer plain;
        plain.setData(APlain);
        plain.open(QIODevice::ReadWrite);
        ASSERT_TRUE(VMEncryptStreamToFile(plain, Dir() + u"!uninstall.dat"_s, QString::fromUtf8(VMBuild::ProgramKey)));
    }
    QString Dir() const { return Root.Path() + u"/"_s; }

    VMTestDir Root;
};

TEST_F(QeSpecialCodeTest, LoadsTheEncipheredInstallerData)
{
    // Encoded as ANSI, not UTF-8, so the shop name also checks that the text is decoded properly
    // on the way back.
    WriteData(VMAnsiEncode(u"[:Installer]\r\nSpecialCode=shop-01\r\nShopName=写真店\r\n"_s));
    TVMIniFile ini;
    ASSERT_TRUE(VMLoadUninstallData(Dir() + u"!uninstall.dat"_s, &ini));
    EXPECT_EQ(ini.ReadString(u":Installer"_s, u"ShopName"_s, QString()), u"写真店"_s);
    EXPECT_FALSE(VMLoadUninstallData(Dir() + u"!uninstall.dat"_s, nullptr));
    EXPECT_FALSE(VMLoadUninstallData(Dir() + u"missing.dat"_s, &ini));
    Root.Write(u"plain.dat"_s, "[:Installer]\r\nSpecialCode=x\r\n");
    EXPECT_FALSE(VMLoadUninstallData(Dir() + u"plain.dat"_s, &ini)) << "not enciphered";
}

TEST_F(QeSpecialCodeTest, TheCodeMustBeAPlainFolderName)
{
    struct TCase
    {
        const char* Value;  // nullptr: no key
        const char* Expected;  // nullptr: the "could not be read" error
    };
    // Spaces around the value are trimmed, so "  AB_9  " gives "AB_9". Inner spaces, dots,
    // slashes, backslashes and non-ASCII letters are refused, which keeps the result a single
    // folder name.
    const TCase cases[] = {
        {"shop-01", "shop-01"}, {"  AB_9  ", "AB_9"}, {nullptr, nullptr}, {"", nullptr},     {"   ", nullptr},
        {"..", nullptr},        {"a/b", nullptr},     {"../x", nullptr},  {"a\\b", nullptr}, {"a b", nullptr},
        {"店", nullptr},        {"a.b", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value ? c.Value : "<none>");
        // ShopName keeps the section filled even without a code, so the error concerns the code
        // and not the file.
        QByteArray text = "[:Installer]\r\nShopName=x\r\n";
        if (c.Value) text += QByteArray("SpecialCode=") + c.Value + "\r\n";
        WriteData(text);
        if (c.Expected) {
            EXPECT_EQ(QEGetSpecialCode(Dir(), false), QString::fromUtf8(c.Expected));
        } else {
            try {
                QEGetSpecialCode(Dir(), false);
                ADD_FAILURE() << "no exception";
            } catch (const EVMException& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), u"オルダヴィンコードが取得できませんでした。"_s);
                EXPECT_EQ(e.Section(), u"QEGetSpecialCode"_s);
            }
        }
    }
}

TEST_F(QeSpecialCodeTest, MissingDataAndDevelopmentMode)
{
    // Development mode answers "debug" though no data file exists; without it, the same empty
    // folder raises the error for damaged data, not the one for an unusable code.
    EXPECT_EQ(QEGetSpecialCode(Dir(), true), u"debug"_s);
    try {
        QEGetSpecialCode(Dir(), false);
        ADD_FAILURE() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), u"オルダヴィン情報が破損しています。"_s);
    }
}

}  // namespace
