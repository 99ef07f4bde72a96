#include "VERarChecksum.h"

#include "VERarString.h"
#include "VERarSystem.h"
#include "VMException.h"
#include "VMLogger.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Piece size for streaming: large enough to keep system calls rare, small enough to
// stay in the CPU cache between the read and the hashing.
constexpr qint64 ReadPieceSize = 512 * 1024;
constexpr qint64 CrcPieceSize = 1024 * 1024;

constexpr int OpenRetryCount = 5;
constexpr int OpenWaitMs = 1000;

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
        if (attempt < ARetryCount) VMRetrySleep(AWaitMs);
    }
    return nullptr;
}

using TPieceConsumer = std::function<void(const char* AData, size_t ASize)>;

// Hands AConsume the device's bytes from its position to its end, in pieces.
// Returns false on a read error.
bool readPieces(QIODevice& ADevice, const TPieceConsumer& AConsume)
{
    qint64 pieceSize = ReadPieceSize;
    if (!ADevice.isSequential()) pieceSize = std::clamp<qint64>(ADevice.size() - ADevice.pos(), 1, ReadPieceSize);
    std::vector<char> piece(static_cast<size_t>(pieceSize));
    for (;;) {
        const qint64 got = ADevice.read(piece.data(), pieceSize);
        if (got < 0) return false;
        if (got == 0) return true;
        AConsume(piece.data(), static_cast<size_t>(got));
    }
}

// Reads exactly ASize bytes at AOffset; false at an early end or on an error.
bool readAt(int AHandle, char* AData, qint64 ASize, qint64 AOffset)
{
    while (ASize > 0) {
        const ssize_t got = pread(AHandle, AData, static_cast<size_t>(ASize), AOffset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        AData += got;
        ASize -= got;
        AOffset += got;
    }
    return true;
}

// CRC-32 of the first ASize bytes of an open file. Copying a piece from the system
// costs about a quarter of its CRC, so the pieces are shared out in order between the
// caller and a helper thread (reads stay close to sequential) and their CRCs combined.
// False when the file ends before ASize bytes or a read fails.
bool crcOfFile(int AHandle, qint64 ASize, quint32& ACrc)
{
    const qint64 count = (ASize + CrcPieceSize - 1) / CrcPieceSize;
    std::vector<uLong> crcs(static_cast<size_t>(count));
    std::atomic<qint64> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&](std::vector<char>& buffer) noexcept {
        for (qint64 i = next++; i < count && !failed; i = next++) {
            const qint64 offset = i * CrcPieceSize;
            const qint64 size = std::min(CrcPieceSize, ASize - offset);
            if (!readAt(AHandle, buffer.data(), size, offset)) {
                failed = true;
                return;
            }
            crcs[static_cast<size_t>(i)] =
                crc32_z(0, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<size_t>(size));
        }
    };
    std::vector<char> ownBuffer(static_cast<size_t>(std::min(CrcPieceSize, std::max<qint64>(ASize, 1))));
    {
        std::vector<char> helperBuffer;
        std::jthread helper;
        if (count > 2 && std::thread::hardware_concurrency() > 1) {
            helperBuffer.resize(static_cast<size_t>(CrcPieceSize));
            try {
                helper = std::jthread(work, std::ref(helperBuffer));
            } catch (const std::system_error&) {
                // No thread to spare: the caller reads every piece.
            }
        }
        work(ownBuffer);
    }
    if (failed) return false;

    uLong crc = crc32_z(0, nullptr, 0);
    const uLong fullPiece = crc32_combine_gen(CrcPieceSize);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 size = std::min(CrcPieceSize, ASize - i * CrcPieceSize);
        const uLong piece = crcs[static_cast<size_t>(i)];
        if (i == 0)
            crc = piece;
        else if (size == CrcPieceSize)
            crc = crc32_combine_op(crc, piece, fullPiece);
        else
            crc = crc32_combine(crc, piece, size);
    }
    ACrc = static_cast<quint32>(crc);
    return true;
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
        if (!readPieces(ADevice, [this](const char* data, size_t size) { Update(data, size); }))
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

bool VMGetCRC32FromFile(const QString& APath, QString& ACrc)
{
    QFile file(APath);
    if (!openSequential(file)) throw Exception(openErrorMessage(file));
    quint32 crc = 0;
    if (!crcOfFile(file.handle(), file.size(), crc)) return false;
    ACrc = crcText(crc);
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
