/*
 * Builds an installer file in a test folder and checks that it can be read, unpacked and refused.
 * The fixture joins an image, a zip payload and an INI through VMWriteInstallerFile; the last 256
 * bytes of the result are a trailer that carries the part sizes. Some tests read that trailer, as
 * written or altered so that its sizes or marker no longer fit. Others extract the payload and
 * look at what lands on disk, and the last one saves and loads uninstall data without an
 * installer.
 */
#include "VMInstaller.h"

#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMIniFile.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class VMInstallerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // 4096 filler bytes and a 17-byte tail make 4113 bytes, so an image cut short or shifted
        // shows up when the extracted copy is compared.
        Image = Dir.Write(u"image"_s, QByteArray(4096, 'I') + "ELF-ish image end");
        // One hex digit each for owner, user, group and others: 7 is read, write and execute, 5 is
        // read and execute.
        QFile::setPermissions(Image, QFile::Permissions(0x7755));
        const QString program = Dir.Write(u"tree/veltomar_Ordavine"_s, "main program");
        QFile::setPermissions(program, QFile::Permissions(0x7755));
        Dir.Write(u"tree/UI/asset/x"_s, "asset");
        Payload = Dir.File(u"payload.zip"_s);
        TVMZip zip;
        EXPECT_TRUE(zip.NewZip(Payload, QString(), 0, TzpCompressionLevel::clNormal));
        EXPECT_TRUE(zip.AddFiles(Dir.File(u"tree/veltomar_Ordavine"_s), QString(), u"*"_s, 0x1FF, QString()));
        // The second argument puts the folder's files under UI in the archive, giving the entry
        // name UI/asset/x that a later test rewrites.
        EXPECT_TRUE(zip.AddFiles(Dir.File(u"tree/UI"_s), u"UI"_s, u"*"_s, 0x1FF, QString()));
        EXPECT_TRUE(zip.SaveZip());
        zip.CloseZip();
        Ini = "[:Installer]\r\nSpecialCode=shop1\r\nShopName=Shop One\r\nMajorVersion=1\r\n[Empty]\r\n";
        Installer = Dir.File(u"installer"_s);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on an
        // installer that was not written.
        ASSERT_TRUE(VMWriteInstallerFile(Image, Payload, Ini, Installer));
    }

    // The installer file with its trailer replaced.
    QString WithTrailer(const QString& AName, const TVMInstallerTrailer& ATrailer, const QByteArray& AMarker = {})
    {
        QByteArray bytes = VMReadFile(Installer);
        QByteArray trailer = VMMakeInstallerTrailer(ATrailer);
        // Overwrites as many bytes as the marker has, at the start of the trailer, so its length
        // stays 256.
        if (!AMarker.isEmpty()) trailer.replace(0, AMarker.size(), AMarker);
        bytes.replace(bytes.size() - 256, 256, trailer);
        return Dir.Write(AName, bytes);
    }

    VMTestDir Dir;
    QString Image;
    QString Payload;
    QByteArray Ini;
    QString Installer;
};

TEST_F(VMInstallerTest, TrailerOfAWrittenFile)
{
    TVMIniFile ini;
    qint64 image = 0, zip = 0, extracted = 0, iniSize = 0;
    ASSERT_TRUE(VMReadInstallerTrailer(Installer, image, zip, extracted, iniSize, &ini));
    EXPECT_EQ(image, QFileInfo(Image).size());
    EXPECT_EQ(zip, QFileInfo(Payload).size());
    // The unpacked size of the payload, 12 + 5 = 17 bytes here, not the size of the zip.
    EXPECT_EQ(extracted, qint64(QByteArray("main program").size() + QByteArray("asset").size()));
    EXPECT_EQ(iniSize, Ini.size());
    EXPECT_EQ(ini.ReadString(u":Installer"_s, u"ShopName"_s, QString()), u"Shop One"_s);
    // The same valid file is refused when there is no document to receive the INI.
    EXPECT_FALSE(VMReadInstallerTrailer(Installer, image, zip, extracted, iniSize, nullptr));
}

TEST_F(VMInstallerTest, NoInstallerFileAsATable)
{
    TVMInstallerTrailer good;
    good.InstallerSize = QFileInfo(Image).size();
    good.ZipSize = QFileInfo(Payload).size();
    good.IniSize = Ini.size();
    // Changes a copy, so each case departs from the correct sizes in its own way only.
    auto with = [&](auto AChange) {
        TVMInstallerTrailer t = good;
        AChange(t);
        return t;
    };
    // One character in every even byte with a zero after it: 17 characters take 34 bytes and the
    // rest of the 80 stays zero.
    QByteArray otherMarker(80, '\0');
    const QString other = u"VELTOMARUNINSTALL"_s;
    for (int i = 0; i < other.size(); ++i) otherMarker[2 * i] = char(other[i].unicode());
    struct TCase
    {
        const char* Name;
        QString File;
    };
    // The negative case moves the image size into the zip size: 4113 becomes -1 and the zip grows
    // by 4114, so the sum still matches the file and only a check of the sign can refuse it. In
    // the overflowing case the sum of the sizes no longer fits in qint64. The truncated file, at
    // 200 bytes, is shorter than a trailer.
    const TCase cases[] = {
        {"other marker", WithTrailer(u"a"_s, good, otherMarker)},
        {"one byte more", WithTrailer(u"b"_s, with([](auto& T) { T.ZipSize += 1; }))},
        {"one byte less", WithTrailer(u"c"_s, with([](auto& T) { T.IniSize -= 1; }))},
        {"negative", WithTrailer(u"d"_s, with([&](auto& T) { T.InstallerSize = -1; T.ZipSize += good.InstallerSize + 1; }))},
        {"overflowing", WithTrailer(u"e"_s, with([](auto& T) { T.ZipSize = std::numeric_limits<qint64>::max(); }))},
        {"truncated", Dir.Write(u"f"_s, VMReadFile(Installer).left(200))},
        {"empty", Dir.Write(u"g"_s, QByteArray())},
        {"missing", Dir.File(u"none"_s)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVMIniFile ini;
        qint64 a = 0, b = 0, x = 0, d = 0;
        EXPECT_FALSE(VMReadInstallerTrailer(c.File, a, b, x, d, &ini));
        EXPECT_FALSE(VMExtractInstallerPayload(c.File, Dir.File(u"out-"_s + QString::fromLatin1(c.Name)), true));
        EXPECT_FALSE(QFileInfo::exists(Dir.File(u"out-"_s + QString::fromLatin1(c.Name) + u"/veltomar_Ordavine"_s)));
    }
}

TEST_F(VMInstallerTest, IniSizeZeroGivesAnEmptyDocument)
{
    const QString file = Dir.File(u"noini"_s);
    ASSERT_TRUE(VMWriteInstallerFile(Image, Payload, QByteArray(), file));
    TVMIniFile ini;
    // Content from before the call, which reading an INI of size zero has to clear.
    ini.WriteString(u"Old"_s, u"Key"_s, u"x"_s);
    qint64 a = 0, b = 0, x = 0, d = 0;
    ASSERT_TRUE(VMReadInstallerTrailer(file, a, b, x, d, &ini));
    EXPECT_EQ(d, 0);
    EXPECT_EQ(ini.SectionCount(), 0);
}

TEST_F(VMInstallerTest, ExtractionWritesTheTreeTheUninstallerAndItsData)
{
    const QString target = Dir.File(u"install"_s);
    ASSERT_TRUE(VMExtractInstallerPayload(Installer, target, true));
    EXPECT_EQ(VMReadFile(target + u"/UI/asset/x"_s), "asset");
    EXPECT_TRUE(QFileInfo(target + u"/veltomar_Ordavine"_s).isExecutable());
    // The uninstaller is the image part alone, without payload, INI or trailer.
    EXPECT_EQ(VMReadFile(target + u"/!uninstaller"_s), VMReadFile(Image));
    EXPECT_TRUE(QFileInfo(target + u"/!uninstaller"_s).isExecutable());
    QBuffer plain;
    // Decrypted directly because loading would show only the parsed document, not the stored text.
    ASSERT_TRUE(VMDecryptFile(target + u"/!uninstall.dat"_s, plain, QString::fromUtf8(VMBuild::ProgramKey)));
    // The INI as the document writes it: the empty section is gone.
    EXPECT_FALSE(plain.data().contains("[Empty]"));
    TVMIniFile ini;
    ASSERT_TRUE(VMLoadUninstallData(target + u"/!uninstall.dat"_s, &ini));
    EXPECT_EQ(ini.ReadString(u":Installer"_s, u"SpecialCode"_s, QString()), u"shop1"_s);
    EXPECT_EQ(ini.ReadString(u":Installer"_s, u"MajorVersion"_s, QString()), u"1"_s);
    // Without the uninstall data only the tree.
    ASSERT_TRUE(VMExtractInstallerPayload(Installer, Dir.File(u"plain"_s), false));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"plain/!uninstaller"_s)));
}

TEST_F(VMInstallerTest, PayloadEntriesLeavingTheFolderWriteNothing)
{
    QByteArray zip = VMReadFile(Payload);
    // Same length, so the archive stays whole: "UI/asset/x" becomes "../asset/x".
    zip.replace("UI/asset/x", "../asset/x");
    const QString hostilePayload = Dir.Write(u"hostile.zip"_s, zip);
    const QString file = Dir.File(u"hostile"_s);
    ASSERT_TRUE(VMWriteInstallerFile(Image, hostilePayload, Ini, file));
    EXPECT_FALSE(VMExtractInstallerPayload(file, Dir.File(u"target"_s), true));
    // Seen from the target folder, ../asset/x would land here, beside it.
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"asset/x"_s)));
    // The harmless entry must be missing too: one bad name refuses the whole payload.
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"target/veltomar_Ordavine"_s)));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"target/!uninstall.dat"_s)));
}

TEST_F(VMInstallerTest, UninstallDataRoundTripAndCorruption)
{
    TVMIniFile ini;
    ini.WriteString(u":Installer"_s, u"SpecialCode"_s, u"abc"_s);
    const QString path = Dir.File(u"!uninstall.dat"_s);
    EXPECT_FALSE(VMSaveUninstallData(path, nullptr));
    ASSERT_TRUE(VMSaveUninstallData(path, &ini));
    TVMIniFile back;
    ASSERT_TRUE(VMLoadUninstallData(path, &back));
    EXPECT_EQ(back.ReadString(u":Installer"_s, u"SpecialCode"_s, QString()), u"abc"_s);
    QByteArray broken = VMReadFile(path);
    // Three bytes off the end are enough for loading to fail.
    broken.chop(3);
    const QString corrupt = Dir.Write(u"corrupt.dat"_s, broken);
    TVMIniFile none;
    EXPECT_FALSE(VMLoadUninstallData(corrupt, &none));
    EXPECT_FALSE(VMLoadUninstallData(Dir.File(u"missing.dat"_s), &none));
}

}  // namespace
