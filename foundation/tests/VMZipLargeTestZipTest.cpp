// TestZip on an archive large enough to be tested on several threads: the same answers as
// entry by entry, one failure line for the entry that fails, progress that only rises.

#include "VMFiles.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMZip.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Fills whole 32-bit words, so ASize must be a multiple of 4: a rest of one to three bytes would
// stay uninitialized. The 3 MiB asked for below makes 786432 words. A fixed seed gives the same
// bytes on each run.
QByteArray randomBytes(qint64 ASize, quint32 ASeed)
{
    QByteArray data(ASize, Qt::Uninitialized);
    std::mt19937 generator(ASeed);
    auto* words = reinterpret_cast<quint32*>(data.data());
    for (qint64 i = 0; i < ASize / 4; ++i) words[i] = generator();
    return data;
}

class VMZipLargeTestZipTest : public ::testing::Test
{
protected:
    void SetUp() override { MakeArchive(); }

    // Eight photos of 3 MiB in volumes of 5 MiB, under a key.
    void MakeArchive()
    {
        // NewZip does not create the folder of the archive, so it has to exist first.
        QDir().mkpath(Dir.File(u"order"_s));
        // A seed per photo, 100 to 107, keeps the entries different from each other, and random
        // data does not shrink when deflated.
        for (int i = 0; i < 8; ++i) Dir.Write(u"src/IMG_%1.jpg"_s.arg(i), randomBytes(3 * MiB, 100 + quint32(i)));
        TVMZip zip;
        ASSERT_TRUE(zip.NewZip(Dir.File(u"order/file.zip"_s), u"key"_s, 5 * MiB, TzpCompressionLevel::clFastest));
        ASSERT_TRUE(zip.AddFiles(Dir.File(u"src"_s), QString(), u"*"_s, faAnyFile, QString()));
        ASSERT_TRUE(zip.SaveZip());
        Volumes = zip.SavedFiles();
        // 8 x 3 MiB is 24 MiB, and 24 / 5 = 4.8, so the set needs at least five volumes.
        ASSERT_GE(Volumes.size(), 5);
    }

    // Counts messages that hold the text, not its occurrences within a message.
    static int FailureLines(const VMLogCapture& ALog)
    {
        const QStringList lines = ALog.Messages();
        return int(std::count_if(lines.begin(), lines.end(),
                                 [](const QString& ALine) { return ALine.contains(u"OnProcessFileFailure"_s); }));
    }

    VMTestDir Dir;
    QStringList Volumes;
};

TEST_F(VMZipLargeTestZipTest, ASoundArchivePassesWithRisingProgress)
{
    TVMZip zip;
    zip.SetTempDir(Dir.File(u"tmp"_s));
    QList<double> seen;
    zip.SetOnTestZipProgress([&](TVMZip* ASender, double AProgress, const QString& AFile, bool&) {
        EXPECT_EQ(ASender, &zip);
        EXPECT_TRUE(AFile.startsWith(u"IMG_"_s)) << AFile.toStdString();
        seen.append(AProgress);
    });
    EXPECT_TRUE(zip.TestZip(Volumes.first(), u"key"_s));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.constLast(), 100.0);
}

TEST_F(VMZipLargeTestZipTest, FailuresAnswerFalseWithOneLogLine)
{
    struct TCase
    {
        const char* Name;
        QString Password;
        std::function<void(const QStringList&)> Damage;
        bool Cancel;
        int MinLines, MaxLines;  // failure lines in the log
    };
    const auto flipInMiddleVolume = [](const QStringList& AVolumes) {
        // The middle of the list: with five volumes this is index 2, the third file.
        QFile file(AVolumes[AVolumes.size() / 2]);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(2 * MiB);
        QByteArray byte = file.read(1);
        // XOR with a nonzero value changes the byte whatever it was, so the damage is certain.
        byte[0] = char(byte[0] ^ 0x5A);
        // Reading moved the position on by one; without going back the next byte would be
        // overwritten.
        file.seek(2 * MiB);
        file.write(byte);
    };
    const TCase cases[] = {
        {"data_flipped", u"key"_s, flipInMiddleVolume, false, 1, 1},
        // The one-byte password check of a random encryption header passes a wrong password
        // one time in 256; that entry then fails as damaged data, logged once.
        {"wrong_password", u"wrong"_s, {}, false, 0, 1},
        {"cancelled", u"key"_s, {}, true, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Built again for each case because a damaged volume would spoil the next one. The macro
        // is needed since an ASSERT inside a helper leaves that helper and not the test.
        ASSERT_NO_FATAL_FAILURE(MakeArchive());
        if (c.Damage) {
            ASSERT_NO_FATAL_FAILURE(c.Damage(Volumes));
        }
        // Created after the archive is built, so that messages from saving are not counted.
        VMLogCapture log;
        TVMZip zip;
        zip.SetTempDir(Dir.File(u"tmp"_s));
        if (c.Cancel)
            zip.SetOnTestZipProgress([](TVMZip*, double AProgress, const QString&, bool& ACancel) {
                // A report of 0 does not cancel, so the test is stopped once it has made some
                // progress.
                ACancel = AProgress > 0;
            });
        EXPECT_FALSE(zip.TestZip(Volumes.first(), c.Password));
        const int lines = FailureLines(log);
        EXPECT_GE(lines, c.MinLines) << log.Messages().join(u'\n').toStdString();
        EXPECT_LE(lines, c.MaxLines) << log.Messages().join(u'\n').toStdString();
        if (c.Cancel) {
            EXPECT_TRUE(log.Messages().join(u'\n').contains(u"cancelled"_s));
        }
    }
}

}  // namespace
