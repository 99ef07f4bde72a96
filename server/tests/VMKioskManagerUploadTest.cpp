/*
 * Runs UploadToServer against a test peer that plays the station script, then checks what the run
 * left behind: the requests the peer logged, the progress reports and the log lines. SetUp writes
 * an order folder with two archive volumes and a settings file, and a test picks the script's
 * behaviour through SetScript or a peer fault before it uploads. ModeTrail condenses the requests
 * to mode and file name: mode 4 asks about a file, mode 6 sends it. The logs grow for the whole
 * test, so a test with several uploads clears them where old entries would disturb a later check.
 */
#include "VMKioskManager.h"

#include "VERarChecksum.h"
#include "VMKioskScriptFixture.h"
#include "VMTestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const QString kOrderCode = u"240501-VLT-99-00001"_s;

class KioskUploadTest : public KioskScriptFixture
{
protected:
    void SetUp() override
    {
        // The base starts the peer and registers FStation, so it runs first. A failed ASSERT in it
        // returns only from the base method; googletest then skips the test body, though not the
        // rest of this method.
        KioskScriptFixture::SetUp();
        // The closing slash matters: file names are appended to FOrderDir without a separator.
        FOrderDir = FDir.Path() + u"/order/"_s;
        QDir().mkpath(FOrderDir);
        WriteFile(u"order.zip.001"_s, VMRandomBytes(70000, 1));
        WriteFile(u"order.zip.002"_s, VMRandomBytes(30000, 2));
        WriteFile(u"shopdata.ini"_s, "[Order]\r\nCode=1\r\n");
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. The file is
    // closed, and so flushed, when it goes out of scope, before an upload reads it.
    void WriteFile(const QString& AName, const QByteArray& AData) const
    {
        QFile file(FOrderDir + AName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AData);
    }

    // The size of the form the upload estimates for a file (without the crc32 field).
    qint64 Estimate(const QString& AName) const
    {
        // The fields must match those the upload counts in its own estimate, since the tests
        // compare the sums exactly; a field added on one side only would shift the maximum.
        TVMMultiPartFormDataStream form;
        form.AddFormField(u"mode"_s, u"6"_s);
        form.AddFormField(u"pw"_s, u"script-pw"_s);
        form.AddFormField(u"ordercode"_s, kOrderCode);
        form.AddFile(u"uploadfile"_s, FOrderDir + AName, u"application/octet-stream"_s);
        return form.Size();
    }

    // "mode:filename" of every script request, in order.
    QStringList ModeTrail() const
    {
        QStringList trail;
        for (const TVMPeerRequest& request : ScriptRequests()) {
            // A question names its file in the filename field, an upload in its file part, so the
            // name of a file part replaces the field's.
            QString name = request.FormValue(u"filename"_s);
            for (const TVMPeerPart& part : request.Parts)
                if (part.IsFile) name = part.FileName;
            trail.append(request.FormValue(u"mode"_s) + u':' + name);
        }
        return trail;
    }

    QString FOrderDir;
};

TEST_F(KioskUploadTest, SendsTheSettingsFileFirstThenEachVolumeWithItsChecksum)
{
    // An empty configuration: the peer holds none of the files and refuses nothing, so each file
    // is asked about and then sent.
    ASSERT_TRUE(SetScript({}));
    ASSERT_TRUE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir));

    const QStringList trail = ModeTrail();
    // Three files with two requests each. The list is read by index below, so a wrong count has to
    // stop the test here.
    ASSERT_EQ(trail.size(), 6);
    EXPECT_EQ(trail.mid(0, 2), (QStringList{u"4:shopdata.ini"_s, u"6:shopdata.ini"_s}));
    // Entries 3 and 5 are the uploads of the second and third pair. They are sorted because the
    // order between the two volumes is left open; only the settings file has a fixed place.
    QStringList volumes{trail[3], trail[5]};
    volumes.sort();
    EXPECT_EQ(volumes, (QStringList{u"6:order.zip.001"_s, u"6:order.zip.002"_s}));

    for (const TVMPeerRequest& request : ScriptRequests()) {
        EXPECT_EQ(request.FormValue(u"pw"_s), u"script-pw"_s);
        EXPECT_EQ(request.FormValue(u"ordercode"_s), kOrderCode);
        // The password and the order code go with both modes, but the checksum and the file belong
        // to mode 6 alone.
        if (request.FormValue(u"mode"_s) != u"6"_s) continue;
        // The file has to be the last part, which puts the crc32 field ahead of the data.
        ASSERT_EQ(request.Parts.last().Name, u"uploadfile"_s);
        QString crc;
        // The expected checksum is computed from the local file. It has to be eight upper-case hex
        // digits, so leading zeros are kept.
        ASSERT_TRUE(VMGetCRC32FromFile(FOrderDir + request.Parts.last().FileName, crc));
        EXPECT_EQ(request.FormValue(u"crc32"_s), crc);
        EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}$"_s).match(crc).hasMatch());
    }
    for (const QString& name : {u"shopdata.ini"_s, u"order.zip.001"_s, u"order.zip.002"_s})
        EXPECT_TRUE(QFileInfo::exists(FPeer.Root() + u"/dlscript/"_s + kOrderCode + u'/' + name)) << name.toStdString();

    // Progress: uploads only, never beyond the sum of the estimates, which it reaches.
    const qint64 total = Estimate(u"shopdata.ini"_s) + Estimate(u"order.zip.001"_s) + Estimate(u"order.zip.002"_s);
    ASSERT_FALSE(FReports.isEmpty());
    for (const TKioskReport& report : FReports) {
        EXPECT_EQ(report.Max, total);
        EXPECT_LE(report.Now, report.Max);
    }
    EXPECT_EQ(LinesStartingWith(u"UploadToServer:"_s),
              (QStringList{u"UploadToServer:Code:%1 Path:%2"_s.arg(kOrderCode, FOrderDir), u"UploadToServer:TRUE"_s}));
}

TEST_F(KioskUploadTest, FilesTheServerHoldsAreSkippedAndCountedInTheProgress)
{
    // The peer reports all three files as held, so mode 4 is asked but no mode 6 follows.
    ASSERT_TRUE(SetScript({{u"held"_s, QJsonArray{u"shopdata.ini"_s, u"order.zip.001"_s, u"order.zip.002"_s}}}));
    ASSERT_TRUE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir));

    EXPECT_EQ(ModeTrail().filter(u"6:"_s), QStringList());
    EXPECT_EQ(LinesStartingWith(u"UTS アップロード済み"_s).size(), 3);
    // A skipped file gives one report that adds its whole estimate at once. Three skipped files
    // therefore make three reports, and the last one reaches the maximum.
    ASSERT_EQ(FReports.size(), 3);
    EXPECT_EQ(FReports.last().Now, FReports.last().Max);
    EXPECT_EQ(FReports.last().Mode, TcmKioskWorkMode::wmUpload);
}

TEST_F(KioskUploadTest, TargetsSelectFilesWithoutCase)
{
    ASSERT_TRUE(SetScript({}));
    // The upper-case target matches the file on disk, and the request carries the name as it is on
    // disk. A target without a file is passed over and does not make the upload fail.
    ASSERT_TRUE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir, {u"ORDER.ZIP.002"_s, u"absent.bin"_s}));
    EXPECT_EQ(ModeTrail(), (QStringList{u"4:order.zip.002"_s, u"6:order.zip.002"_s}));
    ASSERT_FALSE(FReports.isEmpty());
    EXPECT_EQ(FReports.last().Max, Estimate(u"order.zip.002"_s));

    FPeer.ClearLog();
    // With no matching target there is nothing to send: the result is still true, and the script
    // is not called at all.
    ASSERT_TRUE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir, {u"nothing.here"_s}));
    EXPECT_TRUE(ScriptRequests().isEmpty());
}

TEST_F(KioskUploadTest, ChecksumRefusalRaisesAndStillLogsTheEnd)
{
    // The script's message only contains "CRC Error" within a longer text, while the exception
    // below carries exactly "CRC Error".
    ASSERT_TRUE(SetScript({{u"force_crc_error"_s, true}, {u"crc_message"_s, u"upload CRC Error detected"_s}}));
    // A try block instead of EXPECT_THROW, because the text and the section of the exception are
    // checked too.
    try {
        FManager.UploadToServer(FStation, kOrderCode, FOrderDir);
        FAIL() << "no EKMUploadCRCError";
    } catch (const EKMUploadCRCError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), u"CRC Error"_s);
        EXPECT_EQ(e.Section(), u"TcmKioskManager.UploadToServer"_s);
    }
    // One post in all: a checksum refusal is neither repeated nor followed by the next file. The
    // closing FALSE line is logged although the exception leaves the method.
    EXPECT_EQ(ModeTrail().filter(u"6:"_s).size(), 1);
    EXPECT_EQ(LinesStartingWith(u"UploadToServer:"_s).last(), u"UploadToServer:FALSE"_s);
}

TEST_F(KioskUploadTest, OtherRefusalsAndUnusableInputEndWithFalse)
{
    // Any refusal other than the checksum one gives false without an exception. It also ends the
    // run at the first file, hence the single mode 6 request.
    ASSERT_TRUE(SetScript({{u"refuse_upload"_s, u"disk full"_s}}));
    EXPECT_FALSE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir));
    EXPECT_EQ(LinesStartingWith(u"UTC アップロードエラー:"_s), QStringList{u"UTC アップロードエラー:shopdata.ini | disk full"_s});
    EXPECT_EQ(ModeTrail().filter(u"6:"_s).size(), 1);

    EXPECT_FALSE(FManager.UploadToServer(FStation, kOrderCode, FDir.Path() + u"/no-such-folder/"_s));
    EXPECT_EQ(LinesStartingWith(u"UTS ファイル取得失敗"_s).size(), 1);

    // Only an FTP station uploads; anything else returns at once without a log line.
    FLog.Clear();
    FPeer.ClearLog();
    // Changes the station for the rest of the test, so the cases that need an FTP station must
    // come before it.
    FStation->SetKioskType(TcmKioskType::ktNormal);
    EXPECT_FALSE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir));
    EXPECT_FALSE(FManager.UploadToServer(nullptr, kOrderCode, FOrderDir));
    EXPECT_TRUE(FLog.Messages().isEmpty());
    EXPECT_TRUE(ScriptRequests().isEmpty());
}

TEST_F(KioskUploadTest, OnlyARefusalLineIsLoggedAsARefusal)
{
    struct TAnswer
    {
        const char* Name;
        TVMPeerFault Fault;
        QString Logged;  // the upload's failure line
        // Six in the two rows where the answer is cut short of its length or has status 500: the
        // first post and five repeats. The other rows are posted once, even when the answer makes
        // no sense.
        int Posts;       // uploads of the first file
    };
    // The cut version used below, left(30), ends right at the opening bracket of the title tag, so
    // neither the title nor any later text arrives.
    const QByteArray page = "<!DOCTYPE html>\r\n<html><head><title>502 Bad Gateway</title></head>\r\n"
                            "<body><h1>Bad Gateway</h1></body></html>\r\n";
    const QString noAnswer = u"UTC NetError:shopdata.ini"_s;
    // The server stored the file, then answered "200 OK" with something else than its answer;
    // or the post failed; or the script refused.
    const TAnswer answers[] = {
        {"empty body", {.Status = 200, .After = true, .Body = QByteArray()}, noAnswer, 1},
        {"error page", {.Status = 200, .After = true, .Body = page}, noAnswer, 1},
        {"cut before its status line", {.Status = 200, .After = true, .Body = "\r\n", .Unframed = true}, noAnswer, 1},
        {"page cut without a length", {.Status = 200, .After = true, .Body = page.left(30), .Unframed = true},
         noAnswer, 1},
        {"foreign status line", {.Status = 200, .After = true, .Body = "OK\r\n"}, noAnswer, 1},
        {"status line without a code", {.Status = 200, .After = true, .Body = "0\tdisk full\r\n"}, noAnswer, 1},
        {"cut with a length", {.DropMidBody = true}, noAnswer, 6},
        {"server error", {.Status = 500}, noAnswer, 6},
        {"refusal", {.Status = 200, .Body = "0\t6\tdisk full\r\n"}, u"UTC アップロードエラー:shopdata.ini | disk full"_s, 1},
        {"refusal without a message", {.Status = 200, .Body = "0\t6\r\n"}, u"UTC アップロードエラー:shopdata.ini | "_s, 1},
    };
    for (const TAnswer& answer : answers) {
        SCOPED_TRACE(answer.Name);
        ASSERT_TRUE(SetScript({}));
        TVMPeerFault fault = answer.Fault;
        // Limits the fault to the upload posts. The mode 4 question before them is answered
        // normally, otherwise the run would not get as far as the post under test.
        fault.Mode = u"6"_s;
        ASSERT_TRUE(FPeer.SetFault(ScriptPath(), fault));
        FPeer.ClearLog();
        FLog.Clear();

        EXPECT_FALSE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir));
        // Joining the lines makes a second "UTC " line fail the comparison as well, so a net error
        // cannot also be logged as a refusal.
        EXPECT_EQ(LinesStartingWith(u"UTC "_s).join(u'\n').toStdString(), answer.Logged.toStdString());
        EXPECT_EQ(ModeTrail().filter(u"6:"_s), QStringList(answer.Posts, u"6:shopdata.ini"_s));
        EXPECT_EQ(LinesStartingWith(u"UploadToServer:"_s).last(), u"UploadToServer:FALSE"_s);
        ASSERT_TRUE(FPeer.ClearFault(ScriptPath()));
    }
}

TEST_F(KioskUploadTest, CancelFromTheProgressHandlerStopsTheUpload)
{
    ASSERT_TRUE(SetScript({}));
    FCancelAtReport = 1;  // the first report comes from the first post's work events
    EXPECT_FALSE(FManager.UploadToServer(FStation, kOrderCode, FOrderDir));
    // Zero or one, because the cancel arrives while the first post is running and the peer may or
    // may not have logged it.
    EXPECT_LE(ModeTrail().filter(u"6:"_s).size(), 1);
    // The filter matches the file name in both modes, so the volumes must not even be asked about
    // after the cancel.
    EXPECT_EQ(ModeTrail().filter(u"order.zip"_s), QStringList());
    EXPECT_EQ(LinesStartingWith(u"UploadToServer:"_s).last(), u"UploadToServer:FALSE"_s);
}

}  // namespace
