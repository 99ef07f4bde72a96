/*
 * Tests the download of a shared order by its key, from the request to the location it leaves
 * behind. A local peer plays the server: it answers the key lookup with a scripted text and serves
 * the archive at the address named in that text. The archive is unpacked below the download work
 * folder, and the result becomes the latest location in Kernel.Recognize(). The scenario must be
 * set before the request is sent. Failures are checked for their error class, their message and
 * for leaving no location.
 */
#include "QeDownloadTestSupport.h"

#include "QeseDownloadFromSharedByEveryone.h"
#include "VMBuildConstants.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

class SharedDownload : public QeDownloadFixture
{
protected:
    QString DataDir() const { return Kernel.Dirs().DLWork + u"SHARE/DATA/"_s; }
    // The share's archive served at "share/<AName>", listed for every key.
    void ServeShare(const QByteArray& AArchive, const QString& AName = u"order.zip"_s)
    {
        // The file has to be added to the peer first, since the address it returns goes into the
        // scripted answer. That answer is "1" on one line and the address on the next; the failing
        // counterpart further down starts with "0".
        const QString url = Peer.AddDownload(u"share/"_s + AName, AArchive);
        ASSERT_TRUE(Peer.SetScenario(
            QJsonObject{{u"dlscript"_s, QJsonObject{{u"answers"_s, QJsonObject{{u"13"_s, u"1\n"_s + url + u'\n'}}}}}}));
    }
    json Download(const char* AKey = "1216074K2P")
    {
        return Ask("SEC_DOWNLOAD_FROM_SHARED_BY_EVERYONE", json{{"shareKey", AKey}});
    }
    // Packs the entries under the password the download expects. The "wrong password" case uses
    // QeTestZip directly with another one.
    static QByteArray ProgramKeyZip(const QList<QPair<QString, QByteArray>>& AEntries)
    {
        return QeTestZip(AEntries, QString::fromUtf8(VMBuild::ProgramKey));
    }
};

TEST_F(SharedDownload, RequestSetsTheFlagAndAnswers)
{
    ASSERT_FALSE(Kernel.API()->RequestImportFromShare());
    EXPECT_EQ(Ask("SEC_REQUEST_SHARED_BY_EVERYONE"), (json{{"success", true}}));
    EXPECT_TRUE(Kernel.API()->RequestImportFromShare());
}

TEST_F(SharedDownload, TheShareBecomesAFolderLocationLoadedFromTheShare)
{
    ServeShare(ProgramKeyZip({{u"photo.jpg"_s, QByteArray(3000, 'j')}, {u"sharedata.ini"_s, "[Share]\r\n"}}));
    const json reply = Download();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_TRUE(reply.contains("locationInfo"));
    EXPECT_EQ(QeTestReadFile(DataDir() + u"photo.jpg"_s).size(), 3000);
    ASSERT_EQ(Kernel.Recognize().Count(), 1);
    const TqeRecognizeLocation* latest = Kernel.Recognize().LatestLocation();
    // The origin stays on record as a share while the location itself is handled as a plain folder
    // on the unpacked data.
    EXPECT_EQ(latest->OriginalLocationType, TqeRecognizeLocationType::ltShare);
    EXPECT_EQ(latest->LocationType, TqeRecognizeLocationType::ltFolder);
    EXPECT_EQ(latest->RootDir, DataDir());
    EXPECT_EQ(latest->Original, DataDir());
    EXPECT_FALSE(latest->IsRemovable);
    EXPECT_EQ(Kernel.OrderLoadSource(), TcmShopDataLoadSource::sdlsShare);
    EXPECT_EQ(reply["locationInfo"]["loadSource"], "sdlsShare");
}

TEST_F(SharedDownload, ASharedOrderHasNothingToEject)
{
    ServeShare(ProgramKeyZip({{u"photo.jpg"_s, QByteArray(3000, 'j')}, {u"sharedata.ini"_s, "[Share]\r\n"}}));
    ASSERT_EQ(Download().value("success", false), true);
    // The location is not removable, so the wait has to end with success although no medium is
    // involved.
    EXPECT_EQ(Ask("SEC_WAIT_FOR_LATEST_LOCATION_EJECTED"), (json{{"success", true}}));
}

TEST_F(SharedDownload, FailuresAnswerWithTheirClass)
{
    struct TCase
    {
        const char* Name;
        QByteArray Archive;  // empty: the server does not know the key
        const char* Error;
        const char* Message;
    };
    // An archive that holds no supported file is reported as not found, like an unknown key but
    // with another message. Data that cannot be unpacked, or whose entry leads out of the folder,
    // counts as broken.
    const QList<TCase> cases = {
        {"unknown key", {}, "VMENotFound", "データが見つかりませんでした"},
        {"not an archive", QByteArray(5000, 'x'), "VMEDataBroken", "データが不正です"},
        {"wrong password", QeTestZip({{u"photo.jpg"_s, "jpg"}}, u"other"_s), "VMEDataBroken", "データが不正です"},
        {"dot-dot entry", QeTestRawZip({{"../../photo.jpg", "jpg"}}), "VMEDataBroken", "データが不正です"},
        {"nothing usable", ProgramKeyZip({{u"readme.txt"_s, "text"}}), "VMENotFound",
         "対応ファイルが見つかりませんでした"},
        {"empty archive", QeTestRawZip({}), "VMENotFound", "対応ファイルが見つかりませんでした"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Refers to the bytes, not to the entries: the "empty archive" case still has the end
        // record of a ZIP file, so it is served as a download.
        if (c.Archive.isEmpty())
            ASSERT_TRUE(Peer.SetScenario(QJsonObject{
                {u"dlscript"_s, QJsonObject{{u"answers"_s, QJsonObject{{u"13"_s, u"0\t4\tno such key\n"_s}}}}}}));
        else
            ServeShare(c.Archive);
        const json reply = Download();
        EXPECT_EQ(reply["error"], c.Error);
        EXPECT_EQ(reply["errorMessage"], c.Message);
        EXPECT_EQ(Kernel.Recognize().Count(), 0);
        // From SHARE/DATA the entry "../../photo.jpg" leads two levels up, to the download work
        // folder itself. The next line covers the level in between.
        EXPECT_FALSE(QFileInfo::exists(Kernel.Dirs().DLWork + u"photo.jpg"_s));
        EXPECT_FALSE(QFileInfo::exists(Kernel.Dirs().DLWork + u"SHARE/photo.jpg"_s));
    }
}

TEST_F(SharedDownload, ACancelDuringTheDownloadIsACancel)
{
    ServeShare(ProgramKeyZip({{u"photo.jpg"_s, QByteArray(4 << 20, 'j')}}));
    // The status is set before the request, so the download meets the cancel while it runs. The 4
    // MiB archive gives it data to work through.
    Kernel.Pigeon()->SetStatus(TqePigeonStatus::sUserCancel);
    const json reply = Download();
    EXPECT_EQ(reply["error"], "VMECancel");
    EXPECT_EQ(Kernel.Recognize().Count(), 0);
}

// Download events every 8 KiB: reported at 0 and then after every 64 KiB passed.
TEST(SharedDownloadProgress, ReportsAtZeroAndAfterEachStepOfMoreThan64KiB)
{
    quint32 prev = 0;
    QList<qint64> reported;
    // The step must be more than 65536 bytes. At 65536 nothing is reported, at 73728 it is, and
    // that becomes the new base: 73728 + 73728 = 147456. The loop ends at 327680, before the next
    // report would be due at 368640.
    for (qint64 now = 0; now <= 8192 * 40; now += 8192)
        if (QeDownloadProgressKick(prev, now)) reported.append(now);
    EXPECT_EQ(reported, (QList<qint64>{0, 73728, 147456, 221184, 294912}));
    prev = 500;
    // A negative position is reported but not stored, so the previous one is still 500 afterwards.
    EXPECT_TRUE(QeDownloadProgressKick(prev, -1));
    EXPECT_EQ(prev, 500u);
    prev = 0xFFFFFFF0u;  // the position is kept in 32 bits
    // The new position is 70016 bytes past the old one, and its low 32 bits are 70000. The wrap
    // must neither suppress the report nor leave the old position in place.
    EXPECT_TRUE(QeDownloadProgressKick(prev, 0x100000000LL + 70000));
    EXPECT_EQ(prev, 70000u);
}

}  // namespace
