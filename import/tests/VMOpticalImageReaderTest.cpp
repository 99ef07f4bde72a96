// The sector reader on a regular file standing for the drive: whole runs, sector retries on a
// failing run, no blanked sectors, progress by bytes and abort.

#include "VMOpticalImageReader.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QByteArray Medium(qint64 ASectors)
{
    QByteArray data(ASectors * VMOpticalSectorSize, '\0');
    for (qint64 i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / VMOpticalSectorSize) & 0xFF);
    return data;
}

// The file, with reads that touch a failing sector failing until its failures are used up.
class TFlakySource final : public TVMSectorSource
{
public:
    explicit TFlakySource(const QString& APath) : FFile(APath) {}
    qint64 ReadAt(qint64 AOffset, char* AData, qint64 ASize) override
    {
        Reads.push_back({AOffset / VMOpticalSectorSize, ASize / VMOpticalSectorSize});
        for (auto& [sector, failures] : Failures) {
            const qint64 at = sector * VMOpticalSectorSize;
            if (at >= AOffset && at < AOffset + ASize && failures > 0) {
                --failures;
                return -1;
            }
        }
        return FFile.ReadAt(AOffset, AData, ASize);
    }
    int ReadsOfSector(qint64 ASector) const
    {
        int n = 0;
        for (const auto& [first, count] : Reads) n += first == ASector && count == 1;
        return n;
    }

    std::map<qint64, int> Failures;  // sector -> failing reads left
    std::vector<std::pair<qint64, qint64>> Reads;

private:
    TVMFileSectorSource FFile;
};

class VMOpticalImageReaderTest : public ::testing::Test
{
protected:
    VMTestDir Dir;
    const QByteArray Data = Medium(40);
    const QString Drive = Dir.Write(u"drive.bin"_s, Data);
    const QString Image = Dir.File(u"image.iso"_s);
    const TVMImageReadOptions Options{5, 16};
};

}  // namespace

TEST_F(VMOpticalImageReaderTest, CopiesTheMediumWithProgressByBytes)
{
    TVMFileSectorSource source(Drive);
    ASSERT_TRUE(source.IsOpen());
    EXPECT_EQ(source.Size(), Data.size());
    std::vector<std::pair<qint64, qint64>> progress;
    const auto result = VMReadImage(
        source, 40, Image, [&](qint64 ADone, qint64 ATotal, bool&) { progress.push_back({ADone, ATotal}); }, Options);
    EXPECT_EQ(result, TVMImageReadResult::irDone);
    EXPECT_EQ(VMReadFile(Image), Data);
    const qint64 s = VMOpticalSectorSize;
    EXPECT_EQ(progress, (std::vector<std::pair<qint64, qint64>>{{16 * s, 40 * s}, {32 * s, 40 * s}, {40 * s, 40 * s}}));
}

TEST_F(VMOpticalImageReaderTest, AFailingSectorIsRetriedUpToFiveTimes)
{
    struct TCase
    {
        const char* Name;
        int Failures;  // of the sector's own reads, after its run failed once
        TVMImageReadResult Result;
        int SectorReads;
    };
    const TCase cases[] = {
        {"readable on the first retry", 1, TVMImageReadResult::irDone, 2},
        {"readable on the fifth retry", 5, TVMImageReadResult::irDone, 6},
        {"unreadable after five retries", 6, TVMImageReadResult::irReadFailed, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFlakySource source(Drive);
        source.Failures[21] = 1 + c.Failures;
        EXPECT_EQ(VMReadImage(source, 40, Image, {}, Options), c.Result);
        EXPECT_EQ(source.ReadsOfSector(21), c.SectorReads);
        // The sectors before the bad one in its run were read singly once each.
        EXPECT_EQ(source.ReadsOfSector(16), 1);
        const QByteArray image = VMReadFile(Image);
        if (c.Result == TVMImageReadResult::irDone) {
            EXPECT_EQ(image, Data);
        } else {
            // Nothing of the failing run, and no blanked sector, reached the image.
            EXPECT_EQ(image, Data.left(16 * VMOpticalSectorSize));
        }
    }
}

TEST_F(VMOpticalImageReaderTest, AMediumShorterThanItsSizeFails)
{
    // A drive pulled mid-read: the reads end early.
    TVMFileSectorSource source(Drive);
    EXPECT_EQ(VMReadImage(source, 41, Image, {}, Options), TVMImageReadResult::irReadFailed);
    EXPECT_EQ(VMReadFile(Image).size(), 32 * VMOpticalSectorSize);

    TVMFileSectorSource missing(Dir.File(u"gone.bin"_s));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Size(), -1);
    EXPECT_EQ(VMReadImage(missing, 1, Image, {}, Options), TVMImageReadResult::irReadFailed);
}

TEST_F(VMOpticalImageReaderTest, AbortStopsAfterTheRun)
{
    TVMFileSectorSource source(Drive);
    int calls = 0;
    const auto result = VMReadImage(
        source, 40, Image, [&](qint64, qint64, bool& AAbort) { AAbort = ++calls == 2; }, Options);
    EXPECT_EQ(result, TVMImageReadResult::irAborted);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(VMReadFile(Image).size(), 32 * VMOpticalSectorSize);
}

TEST_F(VMOpticalImageReaderTest, AnImageThatCannotBeWrittenFails)
{
    TVMFileSectorSource source(Drive);
    EXPECT_EQ(VMReadImage(source, 40, Dir.File(u"no/such/folder/image.iso"_s), {}, Options),
              TVMImageReadResult::irWriteFailed);
}
