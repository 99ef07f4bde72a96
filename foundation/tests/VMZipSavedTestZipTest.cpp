// Testing the archive just saved: the writer records the size and CRC-32 of the bytes it
// wrote to each file, TestZip on the same object reads the files back against that record,
// and anything that differs from what was written still fails.

#include "VMFiles.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"
#include "VMZipFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;
using namespace VMZipFormat;

namespace VMZipSavedTests {

constexpr qint64 MiB = 1024 * 1024;

// Reads the file back from disk and computes the CRC-32 with zlib, apart from the writer's own
// bookkeeping. A file that cannot be opened gives 0, which then shows up as a mismatch with the
// recorded value.
quint32 crcOfFile(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = file.readAll();
    return quint32(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), size_t(bytes.size())));
}

int failureLines(const VMLogCapture& ALog)
{
    const QStringList lines = ALog.Messages();
    return int(std::count_if(lines.begin(), lines.end(),
                             [](const QString& ALine) { return ALine.contains(u"OnProcessFileFailure"_s); }));
}

TEST(VMZipWrittenFilesTest, SizeAndCrcOfEachFileAreThoseOnDisk)
{
    VMTestDir dir;
    QList<TZipWriteItem> items;
    for (int i = 0; i < 3; ++i) {
        // The content comes from memory through Data, so no source file is needed on disk.
        TZipWriteItem item;
        item.Name = "IMG_" + QByteArray::number(i) + ".jpg";
        item.Data = VMRandomBytes(300000, 7 + quint32(i));
        item.DisplayName = QString::fromLatin1(item.Name);
        items.append(item);
    }
    struct TCase
    {
        const char* Name;
        qint64 VolumeSize;
        // Expected number of files. The three items hold 900000 random bytes: 900000 / 400000 =
        // 2.25 needs three volumes, while 4 MiB holds them all in one.
        int Files;
    };
    const TCase cases[] = {
        {"one_file", 0, 1},
        {"volumes", 400000, 3},
        // A set that stays in one volume gets its first four bytes rewritten at the end.
        {"one_volume", 4 * MiB, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZipWriterOptions options;
        options.Path = dir.File(QString::fromLatin1(c.Name) + u".zip"_s);
        options.VolumeSize = c.VolumeSize;
        options.Password = "key";
        TZipWriter writer;
        QString error;
        ASSERT_TRUE(writer.Open(options, error)) << error.toStdString();
        // Opening alone records nothing; the list is filled by the time Write returns.
        EXPECT_TRUE(writer.WrittenFiles().isEmpty());
        ASSERT_TRUE(writer.Write(items, {}));
        const QList<TZipWrittenFile> written = writer.WrittenFiles();
        ASSERT_EQ(written.size(), c.Files);
        QStringList paths;
        for (const TZipWrittenFile& file : written) {
            SCOPED_TRACE(file.Path.toStdString());
            paths.append(file.Path);
            // The writer is still alive here, so its bytes must have reached the disk when Write
            // returns, not when it is destroyed.
            EXPECT_EQ(file.Size, QFileInfo(file.Path).size());
            EXPECT_EQ(file.Crc, crcOfFile(file.Path));
        }
        // Both lists must name the same paths in the same order, first volume first.
        EXPECT_EQ(paths, writer.Files());
    }
}

// The object that saves is the one that tests, so Zip is a member and is kept between the two
// steps. The members are public because the case lambdas reach them through a reference to the
// fixture.
class VMZipSavedTestZipTest : public ::testing::Test
{
public:
    // Six photos of 1 MiB in volumes of 2 MiB under a key, saved by Zip.
    void Save()
    {
        for (int i = 0; i < 6; ++i) Dir.Write(u"src/IMG_%1.jpg"_s.arg(i), VMRandomBytes(MiB, 200 + quint32(i)));
        // TestZip fails without a temporary folder, even with the right password.
        Zip.SetTempDir(Dir.File(u"tmp"_s));
        ASSERT_TRUE(Zip.NewZip(Dir.File(u"order/file.zip"_s), u"key"_s, 2 * MiB, TzpCompressionLevel::clNormal));
        ASSERT_TRUE(Zip.AddFiles(Dir.File(u"src"_s), QString(), u"*"_s, faAnyFile, QString()));
        ASSERT_TRUE(Zip.SaveZip());
        // The tests run on a closed archive: the list of saved files, and what TestZip needs to
        // know about them, must outlast CloseZip.
        Zip.CloseZip();
        Volumes = Zip.SavedFiles();
        // Six random photos of 1 MiB do not shrink, and 6 / 2 = 3 volumes are needed before any
        // headers are counted.
        ASSERT_GE(Volumes.size(), 3);
    }

    VMTestDir Dir;
    TVMZip Zip;
    QStringList Volumes;
};

TEST_F(VMZipSavedTestZipTest, TheSavedArchivePassesWithRisingProgressOverItsEntries)
{
    QDir().mkpath(Dir.File(u"order"_s));
    ASSERT_NO_FATAL_FAILURE(Save());
    QList<double> seen;
    Zip.SetOnTestZipProgress([&](TVMZip* ASender, double AProgress, const QString& AFile, bool&) {
        EXPECT_EQ(ASender, &Zip);
        EXPECT_TRUE(AFile.startsWith(u"IMG_"_s)) << AFile.toStdString();
        seen.append(AProgress);
    });
    VMLogCapture log;
    // The blanks around the key are not part of the password, so this must match the archive saved
    // under the bare key.
    EXPECT_TRUE(Zip.TestZip(Volumes.first(), u" key "_s));
    EXPECT_EQ(failureLines(log), 0);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.constLast(), 100.0);
}

TEST_F(VMZipSavedTestZipTest, WhatDiffersFromTheWrittenBytesIsTestedAndFailsOrPassesOnItsOwn)
{
    // Changes one byte in place and leaves the file size as it was, so a comparison of sizes alone
    // would not notice it.
    const auto flip = [](const QString& APath, qint64 AOffset) {
        QFile file(APath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(AOffset));
        QByteArray byte = file.read(1);
        ASSERT_EQ(byte.size(), 1);
        byte[0] = char(byte[0] ^ 0x5A);
        ASSERT_TRUE(file.seek(AOffset));
        ASSERT_EQ(file.write(byte), 1);
    };
    struct TCase
    {
        const char* Name;
        QString Password;
        std::function<void(VMZipSavedTestZipTest&)> Change;
        bool Cancel;
        bool Ok;
        int Lines;  // failure lines in the log; -1: not counted
    };
    const TCase cases[] = {
        {"data_flipped", u"key"_s, [&](VMZipSavedTestZipTest& T) { flip(T.Volumes[1], MiB); }, false, false, 1},
        {"last_volume_cut",
         u"key"_s,
         [](VMZipSavedTestZipTest& T) {
             QFile file(T.Volumes.constLast());
             // The end record of a ZIP without a comment takes 22 bytes. Cutting 30 removes it and
             // also the tail of what stands before it, so the archive can no longer be opened by
             // its directory.
             ASSERT_TRUE(file.resize(file.size() - 30));
         },
         false, false, -1},
        {"wrong_password", u"wrong"_s, {}, false, false, -1},
        {"cancelled", u"key"_s, {}, true, false, 1},
        // Saved again by another writer: other bytes, a sound archive all the same.
        {"rewritten_elsewhere",
         u"key"_s,
         [](VMZipSavedTestZipTest& T) {
             // A separate object does this save, so Zip still holds what it knew of its own files.
             // These no longer match the disk, and the answer must come from the archive as it is
             // now: the key fits and the entries are sound, so it passes.
             TVMZip other;
             ASSERT_TRUE(other.NewZip(T.Dir.File(u"order/file.zip"_s), u"key"_s, 2 * MiB, TzpCompressionLevel::clFastest));
             ASSERT_TRUE(other.AddFiles(T.Dir.File(u"src"_s), QString(), u"*"_s, faAnyFile, QString()));
             ASSERT_TRUE(other.SaveZip());
         },
         false, true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the volumes that the last case damaged or replaced, so that Save starts in an
        // empty folder.
        QDir(Dir.File(u"order"_s)).removeRecursively();
        QDir().mkpath(Dir.File(u"order"_s));
        ASSERT_NO_FATAL_FAILURE(Save());
        if (c.Change) {
            ASSERT_NO_FATAL_FAILURE(c.Change(*this));
        }
        // Zip is reused for all cases, so the handler is set again each time, also when the case
        // does not cancel; otherwise the handler of an earlier case would stay in place.
        Zip.SetOnTestZipProgress([&](TVMZip*, double AProgress, const QString&, bool& ACancel) {
            ACancel = c.Cancel && AProgress > 0;
        });
        VMLogCapture log;
        EXPECT_EQ(Zip.TestZip(Volumes.first(), c.Password), c.Ok);
        if (c.Lines >= 0) {
            EXPECT_EQ(failureLines(log), c.Lines) << log.Messages().join(u'\n').toStdString();
        }
        if (c.Cancel) {
            EXPECT_TRUE(log.Messages().join(u'\n').contains(u"cancelled"_s));
        }
    }
}

}  // namespace VMZipSavedTests
