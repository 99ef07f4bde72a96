// Step 5 sent again after it had succeeded (a late cancel, a failed upload, a changed cart):
// the archive is written anew from the plain order file, and step 6 then sends exactly the
// new volumes.

#include "QeOrderUploadTestSupport.h"
#include "VMEncrypt.h"

#include <QBuffer>

using namespace QePipelineTest;

namespace {

class QeOrderCompressAgainTest : public TUploadFixture
{
public:
    static void SetUpTestSuite() { StartPeer(); }
    static void TearDownTestSuite() { StopPeer(); }

protected:
    QByteArray PlainOrderFile(const QString& APath) const
    {
        QBuffer plain;
        plain.open(QIODevice::ReadWrite);
        EXPECT_TRUE(VMDecryptFile(APath, plain, CProgramKey)) << APath.toStdString();
        return plain.data();
    }
    QStringList Volumes() const
    {
        QStringList paths;
        for (const QString& name : QDir(Work()).entryList({u"file.zip.*"_s}, QDir::Files, QDir::Name))
            paths << Work() + name;
        return paths;
    }
    // The archive's entries by name, read with the system's zip tools.
    QMap<QString, QByteArray> Unpacked() const
    {
        QTemporaryDir out;
        EXPECT_EQ(UnzipVolumes(Volumes(), CProgramKey, out.path()), 0);
        QMap<QString, QByteArray> entries;
        for (const QString& name : QDir(out.path()).entryList(QDir::Files, QDir::Name))
            entries.insert(name, ReadFile(out.path() + u'/' + name));
        return entries;
    }
};

TEST_F(QeOrderCompressAgainTest, ASecondRunWritesTheArchiveAnewFromThePlainOrderFile)
{
    ASSERT_TRUE(Peer->SetScenario(QJsonObject{{u"order_code"_s, CServerCode}}));
    SeedCase();
    AddItem(u"c.jpg"_s, 3, 60000);
    for (const char* step : {"SEC_PREPARE_ORDER", "SEC_GENERATE_WORK", "SEC_WORK_TO_SHOPDATA",
                             "SEC_ASSIGN_NEW_UPLOAD", "SEC_COMPRESS_FOR_UPLOAD"})
        ASSERT_EQ(RunStep(step, QString::fromLatin1(step)).dump(), COk) << step;
    ASSERT_EQ(TopLevel(Work()),
              (QStringList{u"file.zip.001"_s, u"file.zip.002"_s, u"file.zip.003"_s, u"shopdata.ini"_s}));
    const QByteArray orderFile = PlainOrderFile(SD()->ShopDataIniFile());
    ASSERT_TRUE(orderFile.contains("ABC-D001.Num=2")) << orderFile.toStdString();
    ASSERT_TRUE(orderFile.contains("ABC-D001.Num=3")) << orderFile.toStdString();
    const QMap<QString, QByteArray> entries = Unpacked();
    ASSERT_EQ(entries.size(), 3);

    // The same order now fits into one volume; then the step runs once more as it stands.
    Kernel->MaxUpload = 5 * 1024 * 1024;
    for (const char* run : {"one volume", "once more"}) {
        SCOPED_TRACE(run);
        ASSERT_EQ(RunStep("SEC_COMPRESS_FOR_UPLOAD", QString::fromLatin1(run)).dump(), COk);
        EXPECT_EQ(TopLevel(Work()), (QStringList{u"file.zip.001"_s, u"shopdata.ini"_s}));
        EXPECT_EQ(PlainOrderFile(SD()->ShopDataIniFile()), orderFile);
        EXPECT_EQ(Unpacked(), entries);
    }

    // The server receives the order file and the one volume, nothing of the first archive.
    ASSERT_EQ(RunStep("SEC_UPLOAD_ORDER", u"upload"_s).dump(), COk);
    QStringList uploaded = Uploaded();
    uploaded.sort();
    EXPECT_EQ(uploaded, (QStringList{u"file.zip.001"_s, u"shopdata.ini"_s}));
    EXPECT_EQ(PlainOrderFile(Stored(u"shopdata.ini"_s)), orderFile);
}

}  // namespace
