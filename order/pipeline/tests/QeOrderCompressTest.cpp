/*
 * Runs the compress step on a small order and checks the volumes in the work folder, what outside
 * zip tools read from them and the state of the settings file. SetUp fixes the volume limit and
 * the order code, and SeedOrder writes the files to pack, except where a test wants an empty
 * order. The zip and unzip programs must be installed, since the split archive is joined and read
 * with them and not with the project's own code.
 */
#include "QeseOrderUploadCompress.h"

#include "QeOrderPipelineTestSupport.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>

using namespace QePipelineTest;

namespace {

const QString CKey = QString::fromUtf8(VMBuild::ProgramKey);

class QeOrderCompressTest : public TPipelineFixture
{
protected:
    void SetUp() override
    {
        TPipelineFixture::SetUp();
        // Less than the 80,001 bytes of the two seeded photos, so the default order needs a second
        // volume.
        Kernel->MaxUpload = 65536;
        SD()->OrderCode = u"250101-A1B2C3-00042"_s;
        SD()->OriginalFolderName = SD()->OrderCode;
    }
    // Two incompressible photos in $FILE and one overlay image.
    void SeedOrder()
    {
        // Random bytes do not shrink, so the archive holds a little over 80,001 bytes: more than
        // one volume of 65,536, less than two (131,072).
        WriteFile(SD()->FileDir() + u"00000000.jpg"_s, RandomBytes(40000));
        WriteFile(SD()->FileDir() + u"00000001.jpg"_s, RandomBytes(40001));
        WriteFile(SD()->OverlayDir() + u"ABC-D001_0.png"_s, "png");
    }
    QStringList TopLevel() const
    {
        // Only files are listed, so the photo and overlay folders that stay in the work folder do
        // not show up in the expected names.
        return QDir(Work()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Runs Info-ZIP's unzip on the volumes renamed to the .z01 ... .zip convention and
    // joined by zip (unzip reads no split archive itself).
    int Unzip(const QStringList& AArgs, QString* AOutput = nullptr) const
    {
        QTemporaryDir dir;
        const QStringList volumes = QDir(Work()).entryList({u"file.zip.*"_s}, QDir::Files, QDir::Name);
        for (int i = 0; i < volumes.size(); ++i) {
            // The last part of a split archive bears the .zip name: of two volumes, file.zip.001
            // becomes file.z01 and file.zip.002 becomes file.zip. The listing's name order is the
            // volume order.
            const QString name = i + 1 == volumes.size() ? u"file.zip"_s : u"file.z%1"_s.arg(i + 1, 2, 10, QChar(u'0'));
            QFile::copy(Work() + volumes[i], dir.path() + u'/' + name);
        }
        const QString joined = dir.path() + u"/joined.zip"_s;
        // A split size of 0 makes zip write one unsplit archive. The result -2 tells a failed join
        // from Tool's -1 and from unzip's own exit codes.
        if (Tool(u"zip"_s, {u"-q"_s, u"-s"_s, u"0"_s, dir.path() + u"/file.zip"_s, u"--out"_s, joined}) != 0) return -2;
        return Tool(u"unzip"_s, AArgs + QStringList{joined}, AOutput);
    }
    // Returns the program's exit code, or -1 after a crash; AOutput receives standard output only.
    static int Tool(const QString& AProgram, const QStringList& AArgs, QString* AOutput = nullptr)
    {
        QProcess process;
        process.start(AProgram, AArgs);
        process.waitForFinished(30000);
        if (AOutput) *AOutput = QString::fromUtf8(process.readAllStandardOutput());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

TEST_F(QeOrderCompressTest, PacksSplitVolumesThatUnzipReadsAndEnciphersTheOrderFile)
{
    SeedOrder();
    const json reply = Run("SEC_COMPRESS_FOR_UPLOAD");
    ASSERT_EQ(reply.dump(), R"({"success":true})");

    EXPECT_EQ(TopLevel(), (QStringList{u"file.zip.001"_s, u"file.zip.002"_s, u"shopdata.ini"_s}));
    for (const QString& volume : {u"file.zip.001"_s, u"file.zip.002"_s})
        EXPECT_LE(QFileInfo(Work() + volume).size(), 65536) << volume.toStdString();
    EXPECT_EQ(Kernel->UploadLostsCleared, 1);

    QString listing;
    // The -Z1 option prints bare entry names, one a line, and needs no password.
    ASSERT_EQ(Unzip({u"-Z1"_s}, &listing), 0);
    QStringList names = listing.split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    // Photos lie at the archive's root while overlay images keep their folder name.
    EXPECT_EQ(names, (QStringList{u"$OVERLAY/ABC-D001_0.png"_s, u"00000000.jpg"_s, u"00000001.jpg"_s}));
    EXPECT_EQ(Unzip({u"-tq"_s, u"-P"_s, CKey}), 0);
    // The same test of the entries must fail under another password, which shows that they are
    // really encrypted.
    EXPECT_NE(Unzip({u"-tq"_s, u"-P"_s, u"wrong-password"_s}), 0);

    // The order file carries the server's code and is enciphered under the program key.
    EXPECT_FALSE(ReadFile(SD()->ShopDataIniFile()).contains("250101-A1B2C3-00042"));
    QBuffer plain;
    ASSERT_TRUE(VMDecryptFile(SD()->ShopDataIniFile(), plain, CKey));
    EXPECT_TRUE(plain.data().contains("OrderCode=250101-A1B2C3-00042"));
    // The files themselves stay.
    EXPECT_TRUE(QFileInfo::exists(SD()->FileDir() + u"00000000.jpg"_s));
    EXPECT_TRUE(QFileInfo::exists(SD()->OverlayDir() + u"ABC-D001_0.png"_s));
}

TEST_F(QeOrderCompressTest, VolumeLimitsOfZeroOrLessCountAsAbsent)
{
    struct Case
    {
        const char* Name;
        qint64 MaxUpload, DivideSize;
        bool Success;
        QStringList Volumes;
    };
    // The smaller positive limit counts: -1 with 65536 splits at 65536, and 0 with 5242880 leaves
    // one volume. With 4096 the smaller limit is too low for a volume, and with 0 and 0 there is
    // none, so both fail.
    const Case cases[] = {
        {"server limit only", 65536, 0, true, {u"file.zip.001"_s, u"file.zip.002"_s}},
        {"division size only", -1, 65536, true, {u"file.zip.001"_s, u"file.zip.002"_s}},
        {"one volume holds all", 0, 5242880, true, {u"file.zip.001"_s}},
        {"no limit at all", 0, 0, false, {}},
        {"below the smallest volume", 4096, 5242880, false, {}},
    };
    for (const Case& c : cases) {
        // Volumes of the case before would otherwise be counted again; SeedOrder then writes the
        // input files anew.
        QDir(Work()).removeRecursively();
        SeedOrder();
        Kernel->MaxUpload = c.MaxUpload;
        Kernel->KD()->SetOrderDivideSize(c.DivideSize);
        const QString id = QString::fromLatin1(c.Name);
        const json reply = Run("SEC_COMPRESS_FOR_UPLOAD", id);
        if (c.Success) {
            EXPECT_EQ(reply.dump(), R"({"success":true})") << c.Name;
        } else {
            EXPECT_EQ(reply.value("error", std::string()), "VMENewZipFailed") << c.Name;
            // The message is the archive's path without a volume number.
            EXPECT_EQ(reply.value("errorMessage", std::string()), (Work() + u"file.zip"_s).toStdString()) << c.Name;
        }
        // This wider pattern also catches an unnumbered file.zip, so a refused run must leave no
        // archive of either form.
        EXPECT_EQ(QDir(Work()).entryList({u"file.zip*"_s}, QDir::Files, QDir::Name), c.Volumes) << c.Name;
    }
}

TEST(QeOrderCompressVolumeSize, SmallerPresentLimitWins)
{
    EXPECT_EQ(TqeOrderCompress::VolumeSize(100, 200), 100);
    EXPECT_EQ(TqeOrderCompress::VolumeSize(300, 200), 200);
    EXPECT_EQ(TqeOrderCompress::VolumeSize(0, 200), 200);
    EXPECT_EQ(TqeOrderCompress::VolumeSize(100, -5), 100);
    // A result of 0 stands for no usable limit; the step then fails as in the table above.
    EXPECT_EQ(TqeOrderCompress::VolumeSize(-1, 0), 0);
}

TEST_F(QeOrderCompressTest, AnEmptyOrderSavesAPlainOrderFileAndNoArchive)
{
    const json reply = Run("SEC_COMPRESS_FOR_UPLOAD");
    ASSERT_EQ(reply.dump(), R"({"success":true})");
    EXPECT_EQ(TopLevel(), QStringList{u"shopdata.ini"_s});
    // The code is found without deciphering: with nothing to pack, the settings file stays
    // readable.
    EXPECT_TRUE(ReadFile(SD()->ShopDataIniFile()).contains("OrderCode=250101-A1B2C3-00042"));
}

TEST_F(QeOrderCompressTest, ASharedOrderLeavesOutItsDisguisedJpegs)
{
    SeedOrder();
    SD()->LoadSource = TcmShopDataLoadSource::sdlsShare;
    // The path ties the catalog item to the second photo. The first photo has no item and is still
    // packed, so only the flagged one drops out.
    TcaItem* fake = Catalog.Items().Add(SD()->FileDir() + u"00000001.jpg"_s, nullptr);
    fake->SetIsJpegFake(true);
    ASSERT_EQ(Run("SEC_COMPRESS_FOR_UPLOAD").dump(), R"({"success":true})");
    QString listing;
    ASSERT_EQ(Unzip({u"-Z1"_s}, &listing), 0);
    QStringList names = listing.split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names, (QStringList{u"$OVERLAY/ABC-D001_0.png"_s, u"00000000.jpg"_s}));
}

TEST_F(QeOrderCompressTest, AnOrderFileThatCannotBeSavedDeletesTheOrderFolder)
{
    SeedOrder();
    // A folder in the place of shopdata.ini: the file cannot be written.
    QDir().mkpath(SD()->ShopDataIniFile());
    const json reply = Run("SEC_COMPRESS_FOR_UPLOAD");
    // The reply carries the general exception type here, whereas step 3 reports
    // VMESaveShopDataIniFailed for a failed save.
    EXPECT_EQ(reply.value("error", std::string()), "EVMException");
    EXPECT_EQ(reply.value("errorMessage", std::string()), "保存処理に失敗しました");
    EXPECT_FALSE(QFileInfo::exists(Work()));
}

}  // namespace
