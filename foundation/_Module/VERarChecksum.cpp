#include "VERarChecksum.h"

#include "VERarString.h"
#include "VERarSystem.h"
#include "VMException.h"
#include "VMLogger.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Piece size for streaming: large enough to keep system calls rare, small enough to
// stay in the CPU cache between the read and the hashing.
constexpr qint64 ReadPieceSize = 256 * 1024;
// Larger files are read ahead on a helper thread (copying from the system costs about
// a quarter of the time of a CRC-32; overlapped, it costs next to nothing).
constexpr qint64 ReadAheadMinPieces = 8;
constexpr quint32 ReadAheadPieces = 8;
static_assert((ReadAheadPieces & (ReadAheadPieces - 1)) == 0, "piece indices must survive the counters' wrap");

constexpr int OpenRetryCount = 5;
constexpr int OpenWaitMs = 1000;

std::mutex g_sleeperLock;
TVMSleeper g_sleeper;

void waitBeforeRetry(int AMs)
{
    TVMSleeper sleeper;
    {
        std::lock_guard guard(g_sleeperLock);
        sleeper = g_sleeper;
    }
    if (sleeper)
        sleeper(AMs);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

QString openErrorMessage(const QFile& AFile)
{
    return QStringLiteral("Cannot open file \"%1\". %2").arg(AFile.fileName(), AFile.errorString());
}

// Opens a file for reading, positioned at its start, hinting sequential access.
bool openSequential(QFile& AFile)
{
    if (!AFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    posix_fadvise(AFile.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

// Opens APath for reading in up to ARetryCount + 1 attempts, AWaitMs apart, logging
// each failed attempt. Null, without attempts, for a blank path or one naming nothing.
std::unique_ptr<QFile> openWithRetries(const QString& APath, int ARetryCount, int AWaitMs)
{
    if (VMTrim(APath).isEmpty() || !QFileInfo::exists(APath)) return nullptr;
    for (int attempt = 0; attempt <= ARetryCount; ++attempt) {
        auto file = std::make_unique<QFile>(APath);
        if (openSequential(*file)) return file;
        VMLog(QStringLiteral("VMOpenFile"), openErrorMessage(*file), TVMLogType::ltExclamation);
        if (attempt < ARetryCount) waitBeforeRetry(AWaitMs);
    }
    return nullptr;
}

using TPieceConsumer = std::function<void(const char* AData, size_t ASize)>;

// Reads from the device's position in pieces of APieceSize, at most ALimit bytes
// (negative: to the end), handing each piece to AConsume. Returns the number of bytes
// read, or -1 on a read error.
qint64 readInTurn(QIODevice& ADevice, qint64 ALimit, qint64 APieceSize, const TPieceConsumer& AConsume)
{
    std::vector<char> piece(static_cast<size_t>(APieceSize));
    qint64 total = 0;
    while (ALimit < 0 || total < ALimit) {
        const qint64 want = ALimit < 0 ? APieceSize : std::min(APieceSize, ALimit - total);
        const qint64 got = ADevice.read(piece.data(), want);
        if (got < 0) return -1;
        if (got == 0) break;
        AConsume(piece.data(), static_cast<size_t>(got));
        total += got;
    }
    return total;
}

// The same, with a helper thread reading a few pieces ahead of AConsume, so that
// copying from the system overlaps the hashing. The helper sleeps while all pieces are
// full and is woken once half of them are free; the caller only waits when the helper
// falls behind. Only this call touches ADevice while it runs.
qint64 readAhead(QIODevice& ADevice, qint64 ALimit, const TPieceConsumer& AConsume)
{
    struct TPiece
    {
        std::vector<char> Data = std::vector<char>(static_cast<size_t>(ReadPieceSize));
        qint64 Size = 0;  // 0 marks the end, -1 a read error
    };
    std::array<TPiece, ReadAheadPieces> pieces;
    // Pieces read and pieces consumed so far (counting on past a wrap). A piece belongs
    // to the reader until it is counted in filled, then to the caller until it is
    // counted in used.
    std::atomic<quint32> filled{0};
    std::atomic<quint32> used{0};
    std::atomic<bool> cancelled{false};

    const auto readAll = [&] {
        quint32 count = 0;
        qint64 total = 0;
        for (;;) {
            for (quint32 done = used.load(); count - done >= ReadAheadPieces; done = used.load()) used.wait(done);
            if (cancelled.load()) return;
            TPiece& piece = pieces[count % ReadAheadPieces];
            const qint64 want = ALimit < 0 ? ReadPieceSize : std::min(ReadPieceSize, ALimit - total);
            piece.Size = want > 0 ? std::max<qint64>(ADevice.read(piece.Data.data(), want), -1) : 0;
            filled.store(++count);
            filled.notify_one();
            if (piece.Size <= 0) return;
            total += piece.Size;
        }
    };
    std::jthread reader;
    try {
        reader = std::jthread(readAll);
    } catch (const std::system_error&) {
        return readInTurn(ADevice, ALimit, ReadPieceSize, AConsume);
    }
    // Declared after the reader, so it releases the reader before the reader is joined,
    // also when AConsume throws.
    const auto releaseReader = qScopeGuard([&] {
        cancelled.store(true);
        used.fetch_add(ReadAheadPieces);
        used.notify_one();
    });

    qint64 total = 0;
    for (quint32 count = 0;;) {
        while (filled.load() == count) filled.wait(count);
        const TPiece& piece = pieces[count % ReadAheadPieces];
        if (piece.Size <= 0) return piece.Size < 0 ? -1 : total;
        AConsume(piece.Data.data(), static_cast<size_t>(piece.Size));
        total += piece.Size;
        used.store(++count);
        if (filled.load() - count == ReadAheadPieces / 2) used.notify_one();
    }
}

// Hands AConsume the device's bytes from its position in pieces, at most ALimit bytes
// (negative: to the end). Returns the number of bytes read, or -1 on a read error.
qint64 readPieces(QIODevice& ADevice, qint64 ALimit, const TPieceConsumer& AConsume)
{
    if (ADevice.isSequential()) return readInTurn(ADevice, ALimit, ReadPieceSize, AConsume);
    qint64 expected = std::max<qint64>(ADevice.size() - ADevice.pos(), 0);
    if (ALimit >= 0) expected = std::min(expected, ALimit);
    if (qobject_cast<QFileDevice*>(&ADevice) && expected > ReadAheadMinPieces * ReadPieceSize)
        return readAhead(ADevice, ALimit, AConsume);
    return readInTurn(ADevice, ALimit, std::clamp<qint64>(expected, 1, ReadPieceSize), AConsume);
}

QString crcText(quint32 AValue)
{
    return QStringLiteral("%1").arg(AValue, 8, 16, QLatin1Char('0')).toUpper();
}

quint32 crcOf(const char* AData, size_t ASize)
{
    return static_cast<quint32>(crc32_z(0, reinterpret_cast<const Bytef*>(AData), ASize));
}

class TDigest
{
public:
    explicit TDigest(const EVP_MD* AType) : FContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (!FContext || EVP_DigestInit_ex(FContext.get(), AType, nullptr) != 1) fail();
    }

    void Update(const char* AData, size_t ASize)
    {
        if (ASize > 0 && EVP_DigestUpdate(FContext.get(), AData, ASize) != 1) fail();
    }

    void Update(const QByteArray& AData) { Update(AData.constData(), static_cast<size_t>(AData.size())); }

    // Reads ADevice from its position to its end.
    void UpdateFrom(QIODevice& ADevice)
    {
        if (readPieces(ADevice, -1, [this](const char* data, size_t size) { Update(data, size); }) < 0)
            throw Exception(QStringLiteral("Stream read error"));
    }

    QString HexResult()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(FContext.get(), digest, &size) != 1) fail();
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), size).toHex());
    }

private:
    [[noreturn]] static void fail() { throw Exception(QStringLiteral("VERar:Digest failed")); }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> FContext;
};

QString digestOf(const EVP_MD* AType, const QByteArray& AData)
{
    TDigest digest(AType);
    digest.Update(AData);
    return digest.HexResult();
}

QString digestOf(const EVP_MD* AType, QIODevice& ADevice)
{
    TDigest digest(AType);
    digest.UpdateFrom(ADevice);
    return digest.HexResult();
}

}  // namespace

TVMSleeper VMSetChecksumSleeper(TVMSleeper ASleeper)
{
    std::lock_guard guard(g_sleeperLock);
    std::swap(g_sleeper, ASleeper);
    return ASleeper;
}

bool VMGetCRC32FromFile(const QString& APath, QString& ACrc)
{
    QFile file(APath);
    if (!openSequential(file)) throw Exception(openErrorMessage(file));
    const qint64 size = file.size();
    uLong crc = crc32_z(0, nullptr, 0);
    const qint64 read = readPieces(file, size, [&crc](const char* data, size_t count) {
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), count);
    });
    if (read != size) return false;
    ACrc = crcText(static_cast<quint32>(crc));
    return true;
}

bool VMGetCRC32ValueFromStream(const QBuffer* AStream, quint32& AValue)
{
    if (!AStream || AStream->data().isEmpty()) return false;
    const QByteArray& data = AStream->data();
    AValue = crcOf(data.constData(), static_cast<size_t>(data.size()));
    return true;
}

bool VMGetCRC32FromStream(const QBuffer* AStream, QString& ACrc)
{
    quint32 value = 0;
    if (!VMGetCRC32ValueFromStream(AStream, value)) return false;
    ACrc = crcText(value);
    return true;
}

bool VMIsMatchCRC32(const QString& APathA, const QString& APathB)
{
    if (!QFileInfo(APathA).isFile() || !QFileInfo(APathB).isFile()) return false;
    QString crcA;
    QString crcB;
    if (!VMGetCRC32FromFile(APathA, crcA) || !VMGetCRC32FromFile(APathB, crcB)) return false;
    VMLogMessage(QStringLiteral("VMIsMatchCRC32 A:%1 B:%2").arg(crcA, crcB), TVMLogType::ltExclamation);
    return VMSameText(crcA, crcB, false, true);
}

QString VMGetMD5FromString(const QString& AText)
{
    return digestOf(EVP_md5(), AText.toUtf8());
}

QString VMGetSHA1FromString(const QString& AText)
{
    return digestOf(EVP_sha1(), AText.toUtf8());
}

QString VMGetMD5FromStream(QIODevice& AStream)
{
    return digestOf(EVP_md5(), AStream);
}

QString VMGetMD5FromFile(const QString& APath, bool ALoadToMemory)
{
    const QString prefix = QStringLiteral("VMGetMD5FromFile[File:%1]").arg(APath);
    std::unique_ptr<QIODevice> stream;
    if (ALoadToMemory) {
        auto buffer = std::make_unique<QBuffer>();
        try {
            QFile file(APath);
            if (!file.open(QIODevice::ReadOnly)) throw Exception(openErrorMessage(file));
            buffer->setData(file.readAll());
            if (file.error() != QFileDevice::NoError) throw Exception(file.errorString());
        } catch (...) {
            VMRaiseException(prefix + QStringLiteral(":Load to Memory Failed"));
        }
        buffer->open(QIODevice::ReadOnly);
        stream = std::move(buffer);
    } else {
        stream = openWithRetries(APath, OpenRetryCount, OpenWaitMs);
        if (!stream) VMRaiseException(prefix + QStringLiteral(":File Open Failed"));
    }
    VMLogMessage(prefix + QStringLiteral("[Size:%1]").arg(stream->size()), TVMLogType::ltExclamation);
    stream->seek(0);
    return digestOf(EVP_md5(), *stream);
}

QString VMGetSHA1FromFile(const QString& APath)
{
    const std::unique_ptr<QFile> file = openWithRetries(APath, OpenRetryCount, OpenWaitMs);
    if (!file) VMRaiseException(QStringLiteral("VMGetSHA1FromFile[File:%1]:File Open Failed").arg(APath));
    return digestOf(EVP_sha1(), *file);
}
