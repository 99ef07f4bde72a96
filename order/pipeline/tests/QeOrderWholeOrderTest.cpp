// The whole order: all eight request codes through the dispatcher against the loopback
// order server, from a folder registration to the history folder.

#include "QeOrderUploadTestSupport.h"
#include "VMAnsi.h"
#include "VMEncrypt.h"
#include "VMLogPaths.h"
#include "VMLogger.h"

#include <QRegularExpression>

using namespace QePipelineTest;

namespace {

class QeOrderWholeOrderTest : public TUploadFixture
{
protected:
    static void SetUpTestSuite() { StartPeer(); }
    static void TearDownTestSuite() { StopPeer(); }
    void TearDown() override
    {
        VMStopLogging();
        VMResetLogFilePaths();
        TUploadFixture::TearDown();
    }
};

TEST_F(QeOrderWholeOrderTest, EightStepsUploadTheOrderAndKeepItAsHistory)
{
    // The program's log runs into the settings folder, as the editions lay it out.
    QDir().mkpath(SettingDir());
    VMSetLogFile(Kernel->Files().Log);
    VMSetLogBackupFile(SettingDir() + u"Log.txt.backup"_s);
    VMSetErrorFile(SettingDir() + u"Error.txt"_s);
    VMSetErrorBackupFile(SettingDir() + u"Error.txt.backup"_s);
    VMStartLogging();

    ASSERT_NO_FATAL_FAILURE(RunToCompressed());
    ASSERT_EQ(RunStep("SEC_UPLOAD_ORDER", u"6"_s).dump(), COk);
    ASSERT_EQ(RunStep("SEC_UPLOAD_CHECK", u"7"_s).dump(), COk);
    const QList<TVMPeerRequest> uploadPosts = StationPosts();
    // Local state before the finalize moves it: what the server must have received.
    QMap<QString, QByteArray> local;
    for (const QString& name : TopLevel(Work())) local[name] = ReadFile(Work() + name);
    ASSERT_EQ(local.keys(), (QStringList{u"file.zip.001"_s, u"file.zip.002"_s, u"shopdata.ini"_s}));

    // A second upload finds every file held and sends nothing.
    ASSERT_EQ(RunStep("SEC_UPLOAD_ORDER", u"6again"_s).dump(), COk);
    const QList<TVMPeerRequest> rerun = StationPosts().mid(uploadPosts.size());
    EXPECT_EQ(Modes(rerun), (QStringList{u"4"_s, u"4"_s, u"4"_s}));

    ASSERT_TRUE(VMPumpUntil([] { return QFileInfo(VMLogFile()).size() > 0; }));
    ASSERT_EQ(RunStep("SEC_UPLOAD_FINALIZE", u"8"_s).dump(), COk);

    // The peer's log: begin, (ask, send) per file with shopdata.ini first, check, end.
    const QList<TVMPeerRequest> posts = StationPosts();
    EXPECT_EQ(Modes(uploadPosts),
              (QStringList{u"5"_s, u"4"_s, u"6"_s, u"4"_s, u"6"_s, u"4"_s, u"6"_s, u"7"_s}));
    ASSERT_EQ(Modes(posts).mid(uploadPosts.size() + rerun.size()), QStringList{u"8"_s});
    for (const TVMPeerRequest& post : posts) EXPECT_EQ(post.FormValue(u"pw"_s), u"station-pw"_s);
    // shopdata.ini first, the volumes in the folder's listing order.
    QStringList uploaded = Uploaded();
    ASSERT_EQ(uploaded.size(), 3);
    EXPECT_EQ(uploaded.takeFirst(), u"shopdata.ini"_s);
    uploaded.sort();
    EXPECT_EQ(uploaded, (QStringList{u"file.zip.001"_s, u"file.zip.002"_s}));
    const QRegularExpression crcForm(u"^[0-9A-F]{8}$"_s);
    for (int i = 1; i <= 6; i += 2) {
        const TVMPeerRequest& ask = uploadPosts[i];
        const TVMPeerRequest& send = uploadPosts[i + 1];
        const QString name = ask.FormValue(u"filename"_s);
        EXPECT_EQ(ask.FormValue(u"ordercode"_s), CServerCode);
        EXPECT_EQ(ask.FormValue(u"filesize"_s), QString::number(local.value(name).size())) << name.toStdString();
        EXPECT_EQ(send.FormValue(u"ordercode"_s), CServerCode);
        ASSERT_EQ(send.Parts.size(), 5);
        const TVMPeerPart& file = send.Parts.last();
        EXPECT_EQ(file.Name, u"uploadfile"_s);
        EXPECT_EQ(file.FileName, name);
        EXPECT_EQ(file.ContentType, u"application/octet-stream"_s);
        EXPECT_TRUE(crcForm.match(send.FormValue(u"crc32"_s)).hasMatch());
        EXPECT_EQ(send.FormValue(u"crc32"_s), file.Crc32) << name.toStdString();
        EXPECT_EQ(ReadFile(Stored(name)), local.value(name)) << name.toStdString();
    }

    // Progress of the upload in bytes, up to the whole.
    const QRegularExpression byteForm(u"^(\\d+) / (\\d+) byte$"_s);
    bool whole = false;
    for (const QString& info : ProgressInfos()) {
        const QRegularExpressionMatch match = byteForm.match(info);
        if (match.hasMatch()) whole = whole || match.captured(1) == match.captured(2);
    }
    EXPECT_TRUE(whole) << ProgressInfos().join(u'\n').toStdString();

    // The order's settings: enciphered on the server, plain in the history, byte for byte
    // the same, in the ANSI code page, with the server's code.
    EXPECT_NE(local.value(u"shopdata.ini"_s).left(1), QByteArray("["));
    QTemporaryDir scratch;
    const QString deciphered = scratch.path() + u"/shopdata.ini"_s;
    ASSERT_TRUE(QFile::copy(Stored(u"shopdata.ini"_s), deciphered));
    ASSERT_TRUE(VMDecryptFileInPlace(deciphered, CProgramKey));
    const QByteArray plain = ReadFile(deciphered);
    EXPECT_EQ(plain, ReadFile(History() + u"shopdata.ini"_s));
    EXPECT_TRUE(plain.contains(VMAnsiEncode(u"UserName=山田 太郎"_s)));
    EXPECT_FALSE(plain.contains(u"山田"_s.toUtf8()));
    const QString text = VMAnsiDecode(plain);
    EXPECT_TRUE(text.contains(u"OrderCode="_s + CServerCode));
    EXPECT_TRUE(text.contains(u"OriginalFolderName="_s + CServerCode));

    // The server's volumes hold exactly the two photos.
    const QString out = scratch.path() + u"/out"_s;
    ASSERT_EQ(UnzipVolumes({Stored(u"file.zip.001"_s), Stored(u"file.zip.002"_s)}, CProgramKey, out), 0);
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{u"00000000.jpg"_s, u"00000001.jpg"_s}));
    EXPECT_EQ(ReadFile(out + u"/00000000.jpg"_s), ReadFile(Source + u"a.jpg"_s));
    EXPECT_EQ(ReadFile(out + u"/00000001.jpg"_s), ReadFile(Source + u"b.jpg"_s));

    // The order mail's data.
    const TVMPeerRequest& end = posts.last();
    EXPECT_EQ(end.FormValue(u"ordercode"_s), CServerCode);
    EXPECT_TRUE(QRegularExpression(u"^JPEGx2/TIFFx0/BMPx0/RAWx0/MOVIEx0/Total:2/\\d+\\.\\d\\dMB$"_s)
                    .match(end.FormValue(u"filesinfo"_s))
                    .hasMatch())
        << end.FormValue(u"filesinfo"_s).toStdString();
    EXPECT_EQ(end.FormValue(u"pricedetail"_s), u"写真プリント L判\t3\t500\t1000\t2,500\t"_s);
    const QStringList user = end.FormValue(u"userdetail"_s).split(u'\t');
    ASSERT_EQ(user.size(), 21);
    EXPECT_EQ(user[0], u"山田 太郎"_s);
    EXPECT_EQ(user[17], SD()->PaymentCode);
    EXPECT_EQ(user[18], SD()->ShipmentCode);
    EXPECT_FALSE(user[17].isEmpty());
    EXPECT_EQ(user[19], u"0"_s);
    EXPECT_EQ(user[20], u"l1{%RETURN%}l2"_s);
    EXPECT_EQ(end.FormValue(u"totalprice"_s), u"2,500"_s);
    EXPECT_EQ(end.FormValue(u"paymentname"_s), u"代金引換"_s);
    EXPECT_EQ(end.FormValue(u"shipmentname"_s), u"宅配便"_s);
    EXPECT_EQ(end.FormValue(u"paymentfee"_s), u"1,200"_s);
    EXPECT_EQ(end.FormValue(u"shipmentfee"_s), u"800"_s);
    EXPECT_EQ(end.FormValue(u"paymentmessage"_s), u"pay {%AMP%} msg"_s);
    EXPECT_EQ(end.FormValue(u"shipmentmessage"_s), u"ship-msg"_s);

    // The finished order is the history folder: plain settings, photos kept, no volumes.
    EXPECT_FALSE(QFileInfo::exists(Work()));
    EXPECT_EQ(TopLevel(History()), QStringList{u"shopdata.ini"_s});
    EXPECT_EQ(ReadFile(History() + u"$FILE/00000000.jpg"_s), ReadFile(Source + u"a.jpg"_s));
    EXPECT_EQ(ReadFile(History() + u"$FILE/00000001.jpg"_s), ReadFile(Source + u"b.jpg"_s));
    // The first order leaves no earlier settings, but a copy of the program's log.
    EXPECT_FALSE(QFileInfo::exists(SettingDir() + u"Log_SD_01.txt"_s));
    const QByteArray logCopy = ReadFile(SettingDir() + u"Log_01.txt"_s);
    VMStopLogging();
    EXPECT_FALSE(logCopy.isEmpty());
    EXPECT_TRUE(ReadFile(Kernel->Files().Log).startsWith(logCopy));
}

}  // namespace
