/*
 * Tests the CRC32, MD5 and SHA1 of files, streams and text, the comparison of two files by CRC,
 * and TVMCrcAhead, which hashes a row of files ahead of the caller, who then asks for them by
 * index. Expected values are fixed digests of known input or come from crcOfMemory, with which the
 * file functions must agree. Failures are told apart by their form: false with the output
 * untouched, or an exception, with or without log lines. The fixture replaces the wait between
 * open attempts with a recorder, so retry tests run at once and can change the disk during a wait.
 */
#include "VERarChecksum.h"
#include "VERarSystem.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// "0123456789" repeated, with digests from an independent tool: 700,000 bytes (a few
// read pieces) and 5,600,000 bytes (enough to be read ahead on a helper thread).
struct TSample
{
    QByteArray Data;
    QString Crc;
    QString MD5;
    QString SHA1;
};
const TSample LongText{QByteArray("0123456789").repeated(70000), u"BFB7CDF6"_s,
                       u"a903b807c60522f3106a4926649cb359"_s, u"acf895246f45182e30447e8e5822b646bb54c856"_s};
const TSample LargeText{QByteArray("0123456789").repeated(560000), u"21F1626F"_s,
                        u"cf401b384d9bb43ae185d8f37387ce7d"_s, u"c77e488fb5173ebe13611b291a51c5a7c06e1c75"_s};

// Reference value for the file tests. The data must not be empty: the stream function gives false
// for an empty buffer, which fails the check here, so callers with empty data supply 00000000
// themselves. The buffer need not be opened.
QString crcOfMemory(const QByteArray& AData)
{
    QBuffer buffer;
    buffer.setData(AData);
    QString crc;
    EXPECT_TRUE(VMGetCRC32FromStream(&buffer, crc));
    return crc;
}

// A temporary folder, a log capture and a recorded (instant) wait between open attempts.
class VERarChecksumFiles : public ::testing::Test
{
protected:
    VERarChecksumFiles()
    {
        // The call hands back the sleeper it replaces, which is kept for the destructor.
        FPrevious = VMSetRetrySleeper([this](int ms) {
            Waits.push_back(ms);
            if (OnWait) OnWait(static_cast<int>(Waits.size()));
        });
    }
    // The installed lambda holds this fixture's address, so it has to be taken out before the
    // fixture is gone.
    ~VERarChecksumFiles() override { VMSetRetrySleeper(FPrevious); }

    // Each failed attempt to open a file logs one line under the section VMOpenFile, so the number
    // of lines is the number of failures: six when the digest gives up, two when the third attempt
    // succeeds.
    QStringList OpenAttemptLines() const
    {
        QStringList lines;
        for (const auto& e : Log.Entries())
            if (e.Section == u"VMOpenFile"_s) lines.append(e.Message);
        return lines;
    }

    VMTestDir Dir;
    VMLogCapture Log;
    std::vector<int> Waits;
    // Runs inside each wait with its number, counted from 1, so a test can change the disk between
    // two chosen attempts.
    std::function<void(int)> OnWait;

private:
    TVMSleeper FPrevious;
};

}  // namespace

TEST(VERarChecksum, CRC32OfKnownInputsFromFileAndMemory)
{
    struct TCase
    {
        QByteArray Data;
        QString Crc;
    };
    const TCase cases[] = {
        {"123456789", u"CBF43926"_s},  // the standard check value
        {"a", u"E8B7BE43"_s},
        {"ae", u"00E7DDCE"_s},  // zero-padded, upper case
        {LongText.Data, LongText.Crc},
        {LargeText.Data, LargeText.Crc},
    };
    VMTestDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Data.left(16).toStdString());
        // The marker shows whether the call wrote its output: a true return that leaves it alone
        // fails the comparison below.
        QString crc = u"unset"_s;
        EXPECT_TRUE(VMGetCRC32FromFile(dir.Write(u"f.bin"_s, c.Data), crc));
        EXPECT_EQ(crc, c.Crc);
        EXPECT_EQ(crcOfMemory(c.Data), c.Crc);
    }
}

TEST(VERarChecksum, CRC32OfFileStreamedAcrossPieceBoundaries)
{
    VMTestDir dir;
    // Sizes lie on or just past multiples of 1 MiB, and one past 64 KiB, so the last piece is
    // either full or only a few bytes long. A lost or doubled rest would change the CRC.
    for (const qsizetype size : {qsizetype(1), qsizetype(65537), qsizetype(1048576), qsizetype(1048577),
                                 qsizetype(2 * 1048576 + 3), qsizetype(5 * 1048576 + 7)}) {
        SCOPED_TRACE(size);
        const QByteArray data = VMRandomBytes(size, quint32(size));
        QString crc;
        EXPECT_TRUE(VMGetCRC32FromFile(dir.Write(u"f.bin"_s, data), crc));
        EXPECT_EQ(crc, crcOfMemory(data));
    }
}

TEST(VERarChecksum, LargeFilesAreStreamedNotLoaded)
{
    // A sparse file of 128 MiB zeros: hashing it must not raise the peak memory by its size.
    constexpr qint64 Size = qint64(128) * 1048576;
    VMTestDir dir;
    QFile file(dir.File(u"large.bin"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(Size));
    file.close();

    const QByteArray zeros(1048576, '\0');
    // The expected CRC is built without holding 128 MiB: crc32_combine joins two CRCs from their
    // values and the length of the second part, so the CRC of one MiB of zeros is enough.
    uLong expectedCrc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.constData()), zeros.size());
    const uLong pieceCrc = expectedCrc;
    EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(sha1, EVP_sha1(), nullptr);
    for (qint64 done = 0; done < Size; done += zeros.size()) {
        // The first piece is already in expectedCrc, so 128 rounds make 127 joins. SHA1 cannot be
        // joined this way and is fed the zeros in each round.
        if (done > 0) expectedCrc = crc32_combine(expectedCrc, pieceCrc, zeros.size());
        EVP_DigestUpdate(sha1, zeros.constData(), static_cast<size_t>(zeros.size()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_DigestFinal_ex(sha1, digest, &digestSize);
    EVP_MD_CTX_free(sha1);

    // On Linux ru_maxrss is given in KiB and is a high-water mark that never falls, so the
    // difference between two readings shows new peaks only.
    const auto peakKiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    // Taken after the expected values are worked out, so that their buffer is not counted against
    // the functions under test.
    const long before = peakKiB();
    QString crc;
    EXPECT_TRUE(VMGetCRC32FromFile(file.fileName(), crc));
    // A CRC as text has eight hex digits, filled with zeros on the left and in upper case, while
    // the SHA1 below is in lower case.
    EXPECT_EQ(crc, QStringLiteral("%1").arg(expectedCrc, 8, 16, QLatin1Char('0')).toUpper());
    EXPECT_EQ(VMGetSHA1FromFile(file.fileName()),
              QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), digestSize).toHex()));
    // The limit is 32 MiB expressed in KiB; loading the file whole would add about 131072 KiB.
    EXPECT_LT(peakKiB() - before, 32 * 1024);
}

TEST(VERarChecksum, CRC32OfEmptyInputs)
{
    VMTestDir dir;
    QString crc = u"unset"_s;
    // An empty file is valid input with CRC 0, in contrast to the empty memory streams below.
    EXPECT_TRUE(VMGetCRC32FromFile(dir.Write(u"empty.bin"_s, {}), crc));
    EXPECT_EQ(crc, u"00000000"_s);

    // Memory streams: null or empty give false and leave the outputs alone.
    QBuffer empty;
    quint32 value = 7;
    crc = u"unset"_s;
    EXPECT_FALSE(VMGetCRC32ValueFromStream(nullptr, value));
    EXPECT_FALSE(VMGetCRC32ValueFromStream(&empty, value));
    EXPECT_FALSE(VMGetCRC32FromStream(nullptr, crc));
    EXPECT_FALSE(VMGetCRC32FromStream(&empty, crc));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(crc, u"unset"_s);
}

TEST(VERarChecksum, CRC32OfMemoryStreamCoversWholeBufferWhateverItsPosition)
{
    QBuffer buffer;
    buffer.setData("123456789");
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // The position must neither shorten the range, as the result is that of all nine bytes, nor be
    // moved by the call. The MD5 of a stream behaves differently: it starts at the position and
    // leaves it at the end.
    buffer.seek(5);
    quint32 value = 0;
    EXPECT_TRUE(VMGetCRC32ValueFromStream(&buffer, value));
    EXPECT_EQ(value, 0xCBF43926u);
    EXPECT_EQ(buffer.pos(), 5);
}

TEST(VERarChecksum, CRC32OfUnopenableFileThrowsWithoutLogging)
{
    VMTestDir dir;
    VMLogCapture log;
    // A folder exists but cannot be opened as a file, and it must end in the same error as a
    // missing path.
    for (const QString& path : {dir.File(u"missing.bin"_s), dir.Path()}) {
        SCOPED_TRACE(path.toStdString());
        QString crc = u"unset"_s;
        // The more special exception has to be caught first, or the handler for the plain one
        // would take it as well and the difference would go unnoticed.
        try {
            VMGetCRC32FromFile(path, crc);
            ADD_FAILURE() << "no exception";
        } catch (const EVMException&) {
            ADD_FAILURE() << "an open error is the plain exception";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(u"Cannot open file \""_s + path + u'"')) << e.what();
        }
        EXPECT_EQ(crc, u"unset"_s);
    }
    EXPECT_TRUE(log.Entries().isEmpty());
}

// A file that is shorter than the size it reports (a sysfs attribute claims a page):
// reading ends short, which is false with the output left alone.
TEST(VERarChecksum, CRC32OfFileThatEndsShortIsFalse)
{
    QString shortFile;
    // Which attributes exist and what they hold depends on the machine, so a candidate counts only
    // if it really reads shorter than its reported size.
    for (const QString& candidate : {u"/sys/devices/system/cpu/online"_s, u"/sys/kernel/uevent_seqnum"_s}) {
        QFile probe(candidate);
        if (probe.open(QIODevice::ReadOnly) && probe.readAll().size() < QFileInfo(candidate).size()) {
            shortFile = candidate;
            break;
        }
    }
    if (shortFile.isEmpty()) GTEST_SKIP() << "no sysfs attribute to read";
    QString crc = u"unset"_s;
    EXPECT_FALSE(VMGetCRC32FromFile(shortFile, crc));
    EXPECT_EQ(crc, u"unset"_s);
}

TEST(VERarChecksum, IsMatchCRC32ComparesAndLogsBothValues)
{
    VMTestDir dir;
    const QString a = dir.Write(u"a.bin"_s, "123456789");
    const QString same = dir.Write(u"same.bin"_s, "123456789");
    const QString other = dir.Write(u"other.bin"_s, "12345678");
    {
        VMLogCapture log;
        EXPECT_TRUE(VMIsMatchCRC32(a, same));
        ASSERT_EQ(log.Entries().size(), 1);
        EXPECT_EQ(log.Lines(), QStringList{u"|VMIsMatchCRC32 A:CBF43926 B:CBF43926"_s});
        EXPECT_EQ(log.Entries().front().Type, TVMLogType::ltExclamation);
    }
    {
        VMLogCapture log;
        EXPECT_FALSE(VMIsMatchCRC32(a, other));
        // A mismatch logs its line too, so the log does not depend on the outcome.
        EXPECT_EQ(log.Entries().size(), 1);
    }
    // A missing file or a folder is no file: false, nothing logged, nothing thrown.
    VMLogCapture log;
    EXPECT_FALSE(VMIsMatchCRC32(a, dir.File(u"missing.bin"_s)));
    EXPECT_FALSE(VMIsMatchCRC32(dir.File(u"missing.bin"_s), a));
    EXPECT_FALSE(VMIsMatchCRC32(a, dir.Path()));
    EXPECT_TRUE(log.Entries().isEmpty());
}

// Both files of a pair are hashed at once, their pieces shared out between threads:
// each file's CRC must still be its own, whichever piece differs.
TEST(VERarChecksum, IsMatchCRC32OfMultiPieceFilesComparesEachFileWhole)
{
    constexpr qsizetype MiB = 1048576;
    const QByteArray base = VMRandomBytes(2 * MiB + 5, quint32(2 * MiB + 5));
    // Flips the lowest bit of one byte. The size stays the same, so the difference can be found
    // only in the content.
    const auto changed = [&](qsizetype AAt) {
        QByteArray data = base;
        data[AAt] = static_cast<char>(data[AAt] ^ 1);
        return data;
    };
    struct TCase
    {
        const char* Name;
        QByteArray A;
        QByteArray B;
    };
    // The base data is two full MiB and a rest of five bytes, so the changes fall into the first
    // piece, the second piece and the short rest, and the shortened copies make the two files end
    // at different pieces.
    const TCase cases[] = {
        {"equal", base, base},
        {"first byte", base, changed(0)},
        {"second piece", base, changed(MiB + 17)},
        {"last byte", base, changed(base.size() - 1)},
        {"B one piece shorter", base, base.left(MiB + 5)},
        {"A one piece shorter", base.left(MiB), base},
        {"B empty", base, {}},
        {"A small", "123456789", base},
    };
    // An empty file has CRC 0, but the stream function refuses an empty buffer, so the text is
    // given here.
    const auto crcOf = [](const QByteArray& AData) { return AData.isEmpty() ? u"00000000"_s : crcOfMemory(AData); };
    VMTestDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString a = dir.Write(u"a.bin"_s, c.A);
        const QString b = dir.Write(u"b.bin"_s, c.B);
        VMLogCapture log;
        EXPECT_EQ(VMIsMatchCRC32(a, b), c.A == c.B);
        // The logged values are checked as well, because a piece credited to the wrong file could
        // still give the right answer false.
        EXPECT_EQ(log.Lines(), QStringList{u"|VMIsMatchCRC32 A:%1 B:%2"_s.arg(crcOf(c.A), crcOf(c.B))});
    }
}

TEST(VERarChecksum, IsMatchCRC32FromManyThreadsAtOnce)
{
    constexpr int Threads = 6;
    constexpr int Rounds = 20;
    VMTestDir dir;
    std::vector<QString> paths;
    // Each thread gets three files: a and b with the same bytes, and c with one bit changed in the
    // middle. They are pushed in that order, so thread 2 finds its own at indexes 6, 7 and 8. The
    // size grows with i, so the threads work on different data.
    for (int i = 0; i < Threads; ++i) {
        const QByteArray data = VMRandomBytes(3 * 1048576 + i, quint32(3 * 1048576 + i));
        paths.push_back(dir.Write(u"a%1.bin"_s.arg(i), data));
        QByteArray other = data;
        other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 1);
        paths.push_back(dir.Write(u"b%1.bin"_s.arg(i), data));
        paths.push_back(dir.Write(u"c%1.bin"_s.arg(i), other));
    }
    // Threads count their wrong answers here, and the total is checked once they have ended.
    std::atomic<int> wrong{0};
    {
        // The jthreads join when this vector goes out of scope, so the count is final when it is
        // read below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < Threads; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < Rounds; ++round) {
                    if (!VMIsMatchCRC32(paths[3 * i], paths[3 * i + 1])) ++wrong;
                    if (VMIsMatchCRC32(paths[3 * i], paths[3 * i + 2])) ++wrong;
                }
            });
    }
    EXPECT_EQ(wrong, 0);
}

// Failures come as if A were hashed before B: A's read failure wins over B's open error.
TEST(VERarChecksum, IsMatchCRC32FailuresInTheOrderOfTheFiles)
{
    // Gives the first candidate that is a regular file and meets the condition, or an empty
    // string, which makes the test skip.
    const auto find = [](std::initializer_list<QString> ACandidates, const auto& AFits) {
        for (const QString& candidate : ACandidates)
            if (QFileInfo(candidate).isFile() && AFits(candidate)) return candidate;
        return QString();
    };
    // Reads end before the size it reports.
    const QString shortFile = find({u"/sys/devices/system/cpu/online"_s, u"/sys/kernel/uevent_seqnum"_s},
                                   [](const QString& APath) {
                                       QFile probe(APath);
                                       return probe.open(QIODevice::ReadOnly) &&
                                              probe.readAll().size() < QFileInfo(APath).size();
                                   });
    // A write-only attribute cannot be opened for reading, not even by root.
    const QString unreadable = find({u"/sys/bus/cpu/uevent"_s, u"/sys/bus/pci/rescan"_s,
                                     u"/sys/bus/cpu/drivers_probe"_s},
                                    [](const QString& APath) { return !QFile(APath).open(QIODevice::ReadOnly); });
    if (shortFile.isEmpty() || unreadable.isEmpty()) GTEST_SKIP() << "no sysfs attributes to read";

    VMTestDir dir;
    const QString good = dir.Write(u"good.bin"_s, VMRandomBytes(1048576 + 3, quint32(1048576 + 3)));
    VMLogCapture log;
    EXPECT_FALSE(VMIsMatchCRC32(shortFile, good));
    EXPECT_FALSE(VMIsMatchCRC32(good, shortFile));
    // A's short read settles the result as false. If B's open error were reported first, this call
    // would throw.
    EXPECT_FALSE(VMIsMatchCRC32(shortFile, unreadable));
    // In these pairs the open error does come through, either because the other file is good or
    // because the unreadable one is A. The message must name the unreadable file and not its
    // partner.
    for (const auto& [a, b] :
         {std::pair{good, unreadable}, std::pair{unreadable, good}, std::pair{unreadable, shortFile}}) {
        SCOPED_TRACE(a.toStdString() + " " + b.toStdString());
        try {
            VMIsMatchCRC32(a, b);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(u"Cannot open file \""_s + unreadable + u'"')) << e.what();
        }
    }
    EXPECT_TRUE(log.Entries().isEmpty());
}

TEST(VERarChecksum, DigestsOfTextAreOfTheUtf8Bytes)
{
    struct TCase
    {
        QString Text;
        QString MD5;
        QString SHA1;
    };
    // The long sample is plain ASCII, so its UTF-8 bytes equal the sample's own bytes and the same
    // digests hold. A null string gives the digest of no bytes.
    const TCase cases[] = {
        {QString(), u"d41d8cd98f00b204e9800998ecf8427e"_s, u"da39a3ee5e6b4b0d3255bfef95601890afd80709"_s},
        {u"abc"_s, u"900150983cd24fb0d6963f7d28e17f72"_s, u"a9993e364706816aba3e25717850c26c9cd0d89d"_s},
        {u"日本語"_s, u"00110af8b4393ef3f72c50be5b332bec"_s, u"c12140a0ffb4e56481b4fe0a7a25040c2eafa9ca"_s},
        {QString::fromLatin1(LongText.Data), LongText.MD5, LongText.SHA1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.left(16).toStdString());
        EXPECT_EQ(VMGetMD5FromString(c.Text), c.MD5);
        EXPECT_EQ(VMGetSHA1FromString(c.Text), c.SHA1);
    }
}

TEST(VERarChecksum, MD5OfStreamHashesFromItsPositionToItsEnd)
{
    QBuffer buffer;
    buffer.setData("123456789");
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    buffer.seek(3);
    EXPECT_EQ(VMGetMD5FromStream(buffer), u"e35cf7b66449df565f93c607d5a81d09"_s);  // MD5 of "456789"
    EXPECT_EQ(buffer.pos(), 9);
    // The first call left the position at the end, so nothing is left to hash and the result is
    // the MD5 of empty input. To hash a stream twice, a caller has to seek back first.
    EXPECT_EQ(VMGetMD5FromStream(buffer), u"d41d8cd98f00b204e9800998ecf8427e"_s);

    QBuffer closed;
    // A device that is not open raises here, whereas the CRC functions accept a buffer that was
    // never opened.
    EXPECT_THROW(VMGetMD5FromStream(closed), Exception);
}

TEST_F(VERarChecksumFiles, DigestsOfFileInEveryMode)
{
    for (const TSample& sample : {LongText, LargeText}) {
        SCOPED_TRACE(sample.Data.size());
        Log.Clear();
        const QString path = Dir.Write(u"text.txt"_s, sample.Data);
        // The flag decides whether the file is first loaded into memory or read from disk piece by
        // piece; the digest must not depend on it.
        EXPECT_EQ(VMGetMD5FromFile(path, false), sample.MD5);
        EXPECT_EQ(VMGetMD5FromFile(path, true), sample.MD5);
        EXPECT_EQ(VMGetSHA1FromFile(path), sample.SHA1);
        // MD5 logs the size once for each of its two calls and SHA1 logs nothing, so three calls
        // leave two lines.
        const QString sizeLine = u"|VMGetMD5FromFile[File:%1][Size:%2]"_s.arg(path).arg(sample.Data.size());
        EXPECT_EQ(Log.Lines(), (QStringList{sizeLine, sizeLine}));
    }

    const QString empty = Dir.Write(u"empty.txt"_s, {});
    EXPECT_EQ(VMGetMD5FromFile(empty, false), u"d41d8cd98f00b204e9800998ecf8427e"_s);
    EXPECT_EQ(VMGetSHA1FromFile(empty), u"da39a3ee5e6b4b0d3255bfef95601890afd80709"_s);
    // Each open succeeded at the first attempt, so no wait was asked for.
    EXPECT_TRUE(Waits.empty());
}

// A path that exists but cannot be opened as a file (a folder) stands for a file held
// open by another program: six attempts, five waits of 1000 ms, then the raise.
TEST_F(VERarChecksumFiles, FileDigestsGiveUpAfterSixOpenAttempts)
{
    struct TCase
    {
        const char* Name;
        std::function<QString(const QString&)> Digest;
        QString Message;
    };
    const TCase cases[] = {
        {"MD5", [](const QString& p) { return VMGetMD5FromFile(p, false); },
         u"VMGetMD5FromFile[File:%1]:File Open Failed"_s},
        {"SHA1", [](const QString& p) { return VMGetSHA1FromFile(p); },
         u"VMGetSHA1FromFile[File:%1]:File Open Failed"_s},
    };
    const QString path = Dir.File(u"busy"_s);
    ASSERT_TRUE(QDir().mkdir(path));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.Clear();
        Waits.clear();
        const QString message = c.Message.arg(path);
        try {
            c.Digest(path);
            ADD_FAILURE() << "no exception";
        } catch (const EVMException&) {
            ADD_FAILURE() << "the raise is the plain exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
        // The parentheses matter: they make five entries of 1000, while braces would make a list
        // holding 5 and 1000.
        EXPECT_EQ(Waits, (std::vector<int>(5, 1000)));
        EXPECT_EQ(OpenAttemptLines().size(), 6);
        for (const auto& e : Log.Entries()) EXPECT_EQ(e.Type, TVMLogType::ltExclamation);
        ASSERT_FALSE(Log.Lines().isEmpty());
        // The raise logs its own message, and it comes last, behind the lines of the open
        // attempts.
        EXPECT_EQ(Log.Lines().back(), u"|Exception:"_s + message);
    }
}

TEST_F(VERarChecksumFiles, FileDigestsFailAtOnceWhenNothingToRetry)
{
    const QString missing = Dir.File(u"missing.bin"_s);
    const QString folder = Dir.Path();
    struct TCase
    {
        const char* Name;
        std::function<QString()> Digest;
        QString Message;
    };
    // Waiting cannot help with a missing file or a blank name, so these fail at the first try.
    // Loading to memory does not retry for a folder either, although the other two ways of reading
    // do.
    const TCase cases[] = {
        {"MD5 missing", [&] { return VMGetMD5FromFile(missing, false); },
         u"VMGetMD5FromFile[File:"_s + missing + u"]:File Open Failed"_s},
        {"SHA1 missing", [&] { return VMGetSHA1FromFile(missing); },
         u"VMGetSHA1FromFile[File:"_s + missing + u"]:File Open Failed"_s},
        {"SHA1 blank", [&] { return VMGetSHA1FromFile(u"  "_s); },
         u"VMGetSHA1FromFile[File:  ]:File Open Failed"_s},
        {"MD5 to memory missing", [&] { return VMGetMD5FromFile(missing, true); },
         u"VMGetMD5FromFile[File:"_s + missing + u"]:Load to Memory Failed"_s},
        {"MD5 to memory folder", [&] { return VMGetMD5FromFile(folder, true); },
         u"VMGetMD5FromFile[File:"_s + folder + u"]:Load to Memory Failed"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.Clear();
        try {
            c.Digest();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        // The exception line is the whole log, which shows that no open attempt was recorded
        // before it.
        EXPECT_EQ(Log.Lines(), QStringList{u"|Exception:"_s + c.Message});
    }
    // Waits is not cleared between the cases, so this one check covers them all.
    EXPECT_TRUE(Waits.empty());
}

TEST_F(VERarChecksumFiles, FileDigestOpensOnceTheFileIsFree)
{
    const QString path = Dir.File(u"later.txt"_s);
    ASSERT_TRUE(QDir().mkdir(path));
    // During the second wait the path becomes a readable file.
    OnWait = [&](int wait) {
        if (wait == 2) {
            // The folder has to go first, as a file cannot be created while a folder holds the
            // name.
            ASSERT_TRUE(QDir().rmdir(path));
            Dir.Write(u"later.txt"_s, LongText.Data);
        }
    };
    EXPECT_EQ(VMGetSHA1FromFile(path), LongText.SHA1);
    // Attempts one and two fail on the folder and the third finds the file, which makes two waits
    // and two logged failures.
    EXPECT_EQ(Waits.size(), 2u);
    EXPECT_EQ(OpenAttemptLines().size(), 2);
}

// --- CRCs worked out ahead ----------------------------------------------------------------

// More files than the hashing runs ahead of the caller, of sizes around the piece size, some
// asked for and some passed over: each answer is its own file's CRC.
TEST(VERarCrcAhead, EachFileAskedForGetsItsOwnCRC)
{
    constexpr qsizetype MiB = 1048576;
    // With 90 files each size comes round at least eleven times, so empty and tiny files keep
    // falling between those of several pieces.
    const qsizetype sizes[] = {0, 1, 9, MiB, MiB + 1, 2 * MiB + 3, 4096, 65537};
    VMTestDir dir;
    QStringList paths;
    std::vector<QByteArray> contents;
    for (int i = 0; i < 90; ++i) {
        contents.push_back(VMRandomBytes(sizes[i % std::size(sizes)], quint32(i + 1)));
        paths.append(dir.Write(u"f%1.bin"_s.arg(i), contents.back()));
    }
    const QByteArray outside = VMRandomBytes(3 * MiB + 11, 77);
    const QString outsidePath = dir.Write(u"outside.bin"_s, outside);

    TVMCrcAhead ahead(paths);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        // Indexes 3, 10, 17 and so on are left out, so the next Take has to move past a file whose
        // CRC nobody wants.
        if (i % 7 == 3) continue;  // passed over
        QString crc;
        ASSERT_TRUE(ahead.Take(i, crc));
        EXPECT_EQ(crc, contents[size_t(i)].isEmpty() ? u"00000000"_s : crcOfMemory(contents[size_t(i)]));
        // Indexes 10 and 80 are already left out above, so this runs at 0, 20, 30, 40, 50, 60 and
        // 70. Hash must not disturb the row that is under way.
        if (i % 10 == 0) {  // another file hashed now, between the row's
            QString now;
            ASSERT_TRUE(ahead.Hash(outsidePath, now));
            EXPECT_EQ(now, crcOfMemory(outside));
        }
    }
    QString crc;
    // The row moves forward only: index 89 was asked for last, so 3 gives false although its file
    // is unchanged.
    EXPECT_FALSE(ahead.Take(3, crc));  // behind the last one asked for
}

// A file changed, replaced or removed after the row was started, or opened before an
// Invalidate, never answers with a CRC of what it was: either false (the caller works it
// out) or the CRC of what it is now.
TEST(VERarCrcAhead, NoCRCOfAFileAsItWas)
{
    VMTestDir dir;
    QStringList paths;
    for (int i = 0; i < 6; ++i) paths.append(dir.Write(u"f%1.bin"_s.arg(i), VMRandomBytes(100000, quint32(i + 1))));
    QString crc;
    {
        TVMCrcAhead ahead(paths);
        // Taking the first file makes sure the row is running, so the later ones may already be
        // open or hashed when they are changed below.
        ASSERT_TRUE(ahead.Take(0, crc));
        dir.Write(u"f1.bin"_s, VMRandomBytes(100001, 11));  // in place, longer
        // The replacement has the same size as the old file, so the length alone cannot reveal it;
        // the rename puts a different file under the old name.
        const QString replacement = dir.Write(u"new.bin"_s, VMRandomBytes(100000, 12));
        ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(paths[2]).constData()), 0);
        QFile::remove(paths[3]);
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE(i);
            QString now = u"unset"_s;
            // False is a correct answer as well, since how far the hashing has got is a matter of
            // timing. Only a true has to be checked.
            if (ahead.Take(i, now)) {
                EXPECT_EQ(now, crcOfMemory(VMReadFileOrMark(paths[i])));
            }
            // A removed file has no content to hash, so the marker must still be there.
            if (i == 3) {
                EXPECT_EQ(now, u"unset"_s);
            }
        }
        dir.Write(u"f4.bin"_s, VMRandomBytes(100002, 13));
        ahead.Invalidate();
        QString now = u"unset"_s;
        if (ahead.Take(4, now)) {
            EXPECT_EQ(now, crcOfMemory(VMReadFileOrMark(paths[4])));
        }
    }
    // Taken apart: nothing waits for the files not asked for.
    TVMCrcAhead unused(paths);
}

// In pairs, the second file is hashed only when the first is a regular file.
TEST(VERarCrcAhead, GuardedPairs)
{
    VMTestDir dir;
    const QString source = dir.Write(u"source.bin"_s, "123456789");
    const QString dest = dir.Write(u"dest.bin"_s, "123456789");
    // The last argument turns on pairs: 0 and 1, 2 and 3, 4 and 5. The first pair starts with a
    // missing file, the second with the test folder itself, since the name is empty, and the third
    // with a regular file.
    TVMCrcAhead ahead({dir.File(u"missing.bin"_s), source, dir.File(u""_s), source, dest, source}, true);
    QString crc;
    EXPECT_FALSE(ahead.Take(0, crc));
    EXPECT_FALSE(ahead.Take(1, crc));
    // Index 2 was not asked for, so the guard has to look at the first file of the pair by itself
    // and cannot rely on an earlier Take.
    EXPECT_FALSE(ahead.Take(3, crc));  // after a folder
    ASSERT_TRUE(ahead.Take(4, crc));
    EXPECT_EQ(crc, u"CBF43926"_s);
    ASSERT_TRUE(ahead.Take(5, crc));
    EXPECT_EQ(crc, u"CBF43926"_s);
}

// A file passed over while its pieces are being handed out is let go once the pieces in
// hand are hashed, not kept open until the row is taken apart.
TEST(VERarCrcAhead, FilePassedOverMidwayIsClosed)
{
    VMTestDir dir;
    const QString small = dir.Write(u"small.bin"_s, "123456789");
    const QString huge = dir.File(u"huge.bin"_s);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // This makes 16 GiB, so much that the hashing is still under way when the test moves on.
        // Without the cast, 16 << 30 would overflow int.
        ASSERT_TRUE(file.resize(qint64(16) << 30));  // sparse: no room on the disk
    }
    const QString after = dir.Write(u"after.bin"_s, "123456789");
    // The links in /proc/self/fd point to what this process has open. They show resolved paths, so
    // the file's own path is made canonical before the comparison.
    const auto isOpen = [&] {
        const QString target = QFileInfo(huge).canonicalFilePath();
        for (const QFileInfo& fd : QDir(u"/proc/self/fd"_s).entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == target) return true;
        return false;
    };
    // Asks every millisecond for up to 30 seconds and once more at the end, so a slow machine
    // delays the test without failing it and a condition met at the deadline still counts.
    const auto waitFor = [](const std::function<bool()>& ACondition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ACondition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ACondition();
    };

    TVMCrcAhead ahead({small, huge, after});
    QString crc;
    ASSERT_TRUE(ahead.Take(0, crc));
    // Without this wait, the jump to index 2 could come before the big file was opened, and the
    // test would prove nothing.
    ASSERT_TRUE(waitFor(isOpen));  // being hashed
    ASSERT_TRUE(ahead.Take(2, crc));
    EXPECT_EQ(crc, u"CBF43926"_s);
    // The row still exists at this point, so the file cannot have been closed by its destructor.
    EXPECT_TRUE(waitFor([&] { return !isOpen(); }));
}

// A pipe in the row is passed over, not waited on: nothing writes to it here.
TEST(VERarCrcAhead, PipeInTheRowIsNotWaitedOn)
{
    VMTestDir dir;
    const QString pipe = dir.File(u"pipe"_s);
    // Opening a pipe for reading normally blocks until a writer appears, which would stop the
    // hashing for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString file = dir.Write(u"file.bin"_s, "123456789");
    // Runs on a thread of its own, so that a hang shows up as a timeout below and does not block
    // the test itself.
    auto taken = std::async(std::launch::async, [&] {
        // The pipe is the second of a pair whose first file is regular, so the guard lets it
        // through and it has to be passed over for what it is.
        TVMCrcAhead ahead({file, pipe, file}, true);
        QString crcs[3];
        // Braced initialisers are evaluated from left to right, so the indexes are asked for in
        // rising order, as the row requires.
        const bool answers[3] = {ahead.Take(0, crcs[0]), ahead.Take(1, crcs[1]), ahead.Take(2, crcs[2])};
        return std::pair(answers[0] && !answers[1] && answers[2], crcs[2]);
    });
    if (taken.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the hashing waits on the pipe";
        // A writer that comes and goes releases a reader blocked in its open; otherwise get()
        // below would wait forever. O_NONBLOCK makes this open fail at once if nobody is reading.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);  // lets it go
        if (writer >= 0) ::close(writer);
    }
    const auto [answers, crc] = taken.get();
    EXPECT_TRUE(answers);
    EXPECT_EQ(crc, u"CBF43926"_s);
}
