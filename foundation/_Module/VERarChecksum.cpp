#include "VERarChecksum.h"

#include "VERarFile.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMException.h"
#include "VMLog.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Piece size for streaming: large enough to keep system calls rare, small enough to
// stay in the CPU cache between the read and the hashing.
constexpr qint64 ReadPieceSize = 512 * 1024;
constexpr qint64 CrcPieceSize = 1024 * 1024;
// Reads within a piece: small enough for the core's own cache.
constexpr qint64 CrcReadSize = 128 * 1024;
// Helper threads that share a CRC's pieces with the caller.
constexpr qint64 CrcHelpers = 3;

constexpr int OpenRetryCount = 5;
constexpr int OpenWaitMs = 1000;

// Opens a regular file (VMOpenRegularFile) for reading, positioned at its start, hinting
// sequential access; AError says why not.
bool openSequential(QFile& AFile, const QString& APath, QString& AError)
{
    if (!VMOpenRegularFile(AFile, APath, QIODevice::ReadOnly | QIODevice::Unbuffered, -1, &AError)) return false;
    posix_fadvise(AFile.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

// Opens APath for reading in up to ARetryCount + 1 attempts, AWaitMs apart, logging
// each failed attempt. Null, without attempts, for a blank path, one naming nothing and one
// naming a FIFO, socket or device.
std::unique_ptr<QFile> openWithRetries(const QString& APath, int ARetryCount, int AWaitMs)
{
    if (VMTrim(APath).isEmpty() || !QFileInfo::exists(APath)) return nullptr;
    // A FIFO, socket or device does not become a file by waiting.
    if (QString error; !VMIsRegularFile(APath, -1, &error) && errno == EINVAL && !QFileInfo(APath).isDir()) {
        VMLog(QStringLiteral("VMOpenFile"), error, TVMLogType::ltExclamation);
        return nullptr;
    }
    for (int attempt = 0; attempt <= ARetryCount; ++attempt) {
        auto file = std::make_unique<QFile>();
        QString error;
        if (openSequential(*file, APath, error)) return file;
        VMLog(QStringLiteral("VMOpenFile"), error, TVMLogType::ltExclamation);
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

// CRC-32 of ASize bytes at AOffset, read through ABuffer in pieces that stay in the
// core's own cache between the read and the hashing; false at an early end or on an error.
bool crcAt(int AHandle, char* ABuffer, qint64 ASize, qint64 AOffset, uLong& ACrc)
{
    uLong crc = 0;
    while (ASize > 0) {
        const qint64 size = std::min(ASize, CrcReadSize);
        if (!readAt(AHandle, ABuffer, size, AOffset)) return false;
        crc = libdeflate_crc32(crc, ABuffer, size_t(size));
        ASize -= size;
        AOffset += size;
    }
    ACrc = crc;
    return true;
}

// This thread's read buffer of CrcPieceSize bytes, made once: a fresh one costs a page
// fault per page, more than the CRC of a small file.
char* pieceBuffer()
{
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(static_cast<size_t>(CrcPieceSize));
    return buffer.get();
}

// Helper threads kept for CRC work, started at first use: starting a thread per file
// costs about as much as the CRC of a small one.
class TCrcHelpers
{
public:
    using TWork = std::function<void(char* ABuffer)>;

    static TCrcHelpers& Instance()
    {
        static TCrcHelpers helpers;
        return helpers;
    }

    // Runs AWork on the caller and on up to ACount helpers, each with its own buffer.
    // Returns when every run has ended; a helper that comes free only after the caller's
    // run has ended is not waited for.
    void Run(qint64 ACount, const TWork& AWork)
    {
        TBatch batch{&AWork};
        if (ACount > 0) {
            std::lock_guard lock(FLock);
            for (qint64 i = 0; i < ACount; ++i) FQueue.push_back(&batch);
            FWake.notify_all();
        }
        AWork(pieceBuffer());
        if (ACount > 0) {
            std::unique_lock lock(FLock);
            std::erase(FQueue, &batch);
            FDone.wait(lock, [&] { return batch.Running == 0; });
        }
    }

    TCrcHelpers(const TCrcHelpers&) = delete;
    TCrcHelpers& operator=(const TCrcHelpers&) = delete;

    ~TCrcHelpers()
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThreads.clear();
    }

private:
    struct TBatch
    {
        const TWork* Work;
        int Running = 0;
    };

    TCrcHelpers()
    {
        const qint64 count = std::min<qint64>(CrcHelpers, qint64(std::thread::hardware_concurrency()) - 1);
        for (qint64 i = 0; i < count; ++i) {
            try {
                FThreads.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // no thread to spare: callers do more of the work
            }
        }
    }

    void serve() noexcept
    {
        char* buffer = pieceBuffer();
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
            if (FStop) return;
            TBatch* batch = FQueue.front();
            FQueue.pop_front();
            ++batch->Running;
            lock.unlock();
            (*batch->Work)(buffer);
            lock.lock();
            if (--batch->Running == 0) FDone.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::deque<TBatch*> FQueue;
    bool FStop = false;
    std::vector<std::jthread> FThreads;
};

// One file to hash: the first Size bytes of the open Handle, giving Crc.
struct TCrcJob
{
    int Handle = -1;
    qint64 Size = 0;
    quint32 Crc = 0;
};

// CRC-32 of each job's file. Copying a piece from the system costs about a quarter of its
// CRC, so the pieces of all the files, in a row, are shared out in order between the
// caller and the helper threads (reads stay close to sequential), and each
// file's piece CRCs are combined. False when a file ends early or a read fails.
bool crcOfFiles(std::span<TCrcJob> AJobs)
{
    // File f's pieces are first[f] .. first[f + 1] - 1 of the row.
    std::vector<qint64> first(AJobs.size() + 1, 0);
    for (size_t f = 0; f < AJobs.size(); ++f)
        first[f + 1] = first[f] + (AJobs[f].Size + CrcPieceSize - 1) / CrcPieceSize;
    const qint64 count = first.back();
    std::vector<uLong> crcs(static_cast<size_t>(count));
    std::atomic<qint64> next{0};
    std::atomic<bool> failed{false};
    const TCrcHelpers::TWork work = [&](char* buffer) noexcept {
        size_t f = 0;  // each thread takes pieces in rising order
        for (qint64 i = next++; i < count && !failed; i = next++) {
            while (i >= first[f + 1]) ++f;
            const qint64 offset = (i - first[f]) * CrcPieceSize;
            const qint64 size = std::min(CrcPieceSize, AJobs[f].Size - offset);
            if (!crcAt(AJobs[f].Handle, buffer, size, offset, crcs[static_cast<size_t>(i)])) {
                failed = true;
                return;
            }
        }
    };
    if (count > 0) TCrcHelpers::Instance().Run(std::min(CrcHelpers, count - 1), work);
    if (failed) return false;

    const uLong fullPiece = crc32_combine_gen(CrcPieceSize);
    for (size_t f = 0; f < AJobs.size(); ++f) {
        uLong crc = 0;
        for (qint64 i = first[f]; i < first[f + 1]; ++i) {
            const qint64 size = std::min(CrcPieceSize, AJobs[f].Size - (i - first[f]) * CrcPieceSize);
            const uLong piece = crcs[static_cast<size_t>(i)];
            if (i == first[f])
                crc = piece;
            else if (size == CrcPieceSize)
                crc = crc32_combine_op(crc, piece, fullPiece);
            else
                crc = crc32_combine(crc, piece, size);
        }
        AJobs[f].Crc = static_cast<quint32>(crc);
    }
    return true;
}

// CRC-32 of the first ASize bytes of an open file.
bool crcOfFile(int AHandle, qint64 ASize, quint32& ACrc)
{
    TCrcJob job{AHandle, ASize};
    if (!crcOfFiles(std::span(&job, 1))) return false;
    ACrc = job.Crc;
    return true;
}

QString crcText(quint32 AValue)
{
    return QStringLiteral("%1").arg(AValue, 8, 16, QLatin1Char('0')).toUpper();
}

quint32 crcOf(const char* AData, size_t ASize)
{
    return libdeflate_crc32(0, AData, ASize);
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
    QFile file;
    QString error;
    if (!openSequential(file, APath, error)) throw Exception(error);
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
    // Both files are hashed at once. Failures come in the order of one file after the
    // other: A's open error, A's read failure, B's open error, B's read failure.
    QString error;
    QFile fileA;
    if (!openSequential(fileA, APathA, error)) throw Exception(error);
    QFile fileB;
    if (!openSequential(fileB, APathB, error)) {
        quint32 crcA = 0;
        if (!crcOfFile(fileA.handle(), fileA.size(), crcA)) return false;
        throw Exception(error);
    }
    TCrcJob jobs[2] = {{fileA.handle(), fileA.size()}, {fileB.handle(), fileB.size()}};
    if (!crcOfFiles(jobs)) return false;
    const QString crcA = crcText(jobs[0].Crc);
    const QString crcB = crcText(jobs[1].Crc);
    VMLogMessage(QStringLiteral("VMIsMatchCRC32 A:%1 B:%2").arg(crcA, crcB), TVMLogType::ltExclamation);
    return VMSameText(crcA, crcB, false, true);
}

// --- CRC ahead of the caller ----------------------------------------------------------------

namespace {

// How far the hashing may run ahead of the file last asked for; it starts again once
// half of that is used up.
constexpr qsizetype AheadFiles = 32;
constexpr qint64 AheadBytes = 64 * 1024 * 1024;
// How long a CRC thread waits for room before it is let go.
constexpr std::chrono::milliseconds IdleWait{20};

bool sameFile(const struct stat& A, const struct stat& B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size
        && A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec
        && A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// Opens a regular file for reading into AHandle, with its status in AStat; false (nothing
// left open) for anything else. Opened without waiting, so a pipe or a device never blocks
// the hashing; the reads of a regular file then wait as usual.
bool openRegular(const QByteArray& APath, int& AHandle, struct stat& AStat)
{
    const int handle = VMOpenRegularFile(QFile::decodeName(APath), -1);
    if (handle < 0) return false;
    if (::fstat(handle, &AStat) != 0) {
        ::close(handle);
        return false;
    }
    AHandle = handle;
    return true;
}

}  // namespace

class TVMCrcAhead::TImpl
{
public:
    TImpl(const QStringList& APaths, bool AGuardedPairs) : FGuardedPairs(AGuardedPairs)
    {
        FFiles.resize(size_t(APaths.size()));
        for (qsizetype i = 0; i < APaths.size(); ++i) FFiles[size_t(i)].Path = QFile::encodeName(APaths[i]);
        if (!FFiles.empty()) FDriver = std::jthread([this] { drive(); });
    }

    ~TImpl()
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FRoom.notify_all();
        if (FDriver.joinable()) FDriver.join();
        for (TFile& file : FFiles) closeFile(file);
    }

    bool Take(qsizetype AIndex, QString& ACrc)
    {
        if (AIndex < 0 || size_t(AIndex) >= FFiles.size()) return false;
        std::unique_lock lock(FLock);
        if (AIndex < FTaken) return false;
        for (qsizetype i = FTaken; i < AIndex; ++i)
            if (FFiles[size_t(i)].State != TState::Hashing) closeFile(FFiles[size_t(i)]);
        FTaken = AIndex;
        if (FNext < AIndex) {
            // The file being handed out is passed over: its pieces not yet handed out are
            // not hashed, and it is let go once those in hand are done.
            TFile& passed = FFiles[size_t(FNext)];
            if (passed.State == TState::Hashing && FNextPiece < passed.Pieces) {
                passed.ReadFailed = true;
                passed.Left -= passed.Pieces - FNextPiece;
                if (passed.Left == 0) finish(passed);
            }
            for (qsizetype i = FNext; i < AIndex; ++i)
                if (FFiles[size_t(i)].State == TState::Waiting) FFiles[size_t(i)].State = TState::Dropped;
            FNext = AIndex;
            FNextPiece = 0;
        }
        FRoom.notify_all();
        TFile& file = FFiles[size_t(AIndex)];
        FDone.wait(lock, [&] { return file.State != TState::Waiting && file.State != TState::Hashing; });
        const bool hashed = file.State == TState::Hashed && file.Epoch == FEpoch;
        const struct stat opened = file.Opened;
        const quint32 crc = file.Crc;
        closeFile(file);
        lock.unlock();
        struct stat now;
        if (!hashed || ::stat(file.Path.constData(), &now) != 0 || !sameFile(opened, now)) return false;
        ACrc = crcText(crc);
        return true;
    }

    void Invalidate()
    {
        std::lock_guard lock(FLock);
        ++FEpoch;
    }

    bool Hash(const QString& APath, QString& ACrc)
    {
        TFile& file = FUrgent;
        std::unique_lock lock(FLock);
        file.Path = QFile::encodeName(APath);
        file.State = TState::Waiting;
        int handle = -1;
        if (openRegular(file.Path, handle, file.Opened)) {
            file.Handle = handle;
            posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
            startPieces(file);
            FUrgentNext = 0;
            FRoom.notify_all();
            // This thread works on it too, with the CRC threads.
            char* buffer = pieceBuffer();
            while (FUrgentNext < file.Pieces) hashPiece(lock, {&file, FUrgentNext++}, buffer);
            FDone.wait(lock, [&] { return file.State != TState::Hashing; });
        }
        const bool hashed = file.State == TState::Hashed;
        const quint32 crc = file.Crc;
        closeFile(file);
        file.Pieces = 0;
        FUrgentNext = 0;
        lock.unlock();
        // Whatever went wrong, the plain CRC answers as it would have.
        if (!hashed) return VMGetCRC32FromFile(APath, ACrc);
        ACrc = crcText(crc);
        return true;
    }

    void StreamStart(int AHandle)
    {
        std::lock_guard lock(FLock);
        TFile& file = FUrgent;
        file.Path.clear();
        file.Handle = AHandle;
        file.Opened = {};
        file.Pieces = 0;
        file.Left = 0;
        file.ReadFailed = false;
        file.Crcs.clear();
        file.State = TState::Hashing;
        FUrgentNext = 0;
        FStreaming = true;
    }

    // The pieces up to ASize bytes, whole pieces only while the file is still being written.
    void StreamUpTo(qint64 ASize, bool AEnd)
    {
        std::lock_guard lock(FLock);
        TFile& file = FUrgent;
        const qint64 pieces = AEnd ? (ASize + CrcPieceSize - 1) / CrcPieceSize : ASize / CrcPieceSize;
        if (pieces <= file.Pieces && !AEnd) return;
        // Only whole pieces were handed out: none of them changes size.
        file.Opened.st_size = ASize;
        const qint64 added = pieces - file.Pieces;
        file.Left += added;
        file.Pieces = pieces;
        file.Crcs.resize(size_t(pieces), 0);
        // One waiting thread per new piece: every waiter takes urgent pieces first, so more
        // would only wake to find nothing. At the end the caller hashes what is left itself.
        if (!AEnd)
            for (qint64 i = 0; i < std::min(added, CrcHelpers + 1); ++i) FRoom.notify_one();
    }

    bool StreamEnd(qint64 ASize, quint32& ACrc)
    {
        StreamUpTo(ASize, true);
        TFile& file = FUrgent;
        std::unique_lock lock(FLock);
        FStreaming = false;
        struct stat now;
        if (::fstat(file.Handle, &now) != 0 || now.st_size != ASize) file.ReadFailed = true;
        now.st_size = ASize;
        file.Opened = now;
        char* buffer = pieceBuffer();
        while (FUrgentNext < file.Pieces) hashPiece(lock, {&file, FUrgentNext++}, buffer);
        if (file.Left == 0 && file.State == TState::Hashing) finish(file);
        FDone.wait(lock, [&] { return file.State != TState::Hashing; });
        const bool hashed = file.State == TState::Hashed;
        ACrc = file.Crc;
        file.Handle = -1;  // the caller's
        closeFile(file);
        file.Pieces = 0;
        FUrgentNext = 0;
        return hashed;
    }

private:
    enum class TState { Waiting, Hashing, Hashed, Failed, Skipped, Dropped };

    struct TFile
    {
        QByteArray Path;
        TState State = TState::Waiting;
        int Handle = -1;
        struct stat Opened {};
        quint64 Epoch = 0;
        qint64 Pieces = 0;
        qint64 Left = 0;  // pieces not yet hashed; the handle stays open while there are
        bool ReadFailed = false;
        std::vector<uLong> Crcs;
        quint32 Crc = 0;
    };

    struct TPiece
    {
        TFile* File = nullptr;
        qint64 Index = 0;
    };

    static void closeFile(TFile& AFile)
    {
        if (AFile.Handle >= 0) ::close(AFile.Handle);
        AFile.Handle = -1;
        std::vector<uLong>().swap(AFile.Crcs);
    }

    // Whether another file may be opened: few enough files and bytes ahead of the caller.
    // AHalf asks for room for half the window, to start a new round of work.
    bool roomAhead(bool AHalf) const
    {
        if (FNext >= qsizetype(FFiles.size())) return false;
        const qsizetype files = AHalf ? AheadFiles / 2 : AheadFiles;
        const qint64 bytes = AHalf ? AheadBytes / 2 : AheadBytes;
        if (FNext - FTaken >= files) return false;
        qint64 ahead = 0;
        for (qsizetype i = FTaken; i < FNext; ++i) ahead += FFiles[size_t(i)].Opened.st_size;
        return ahead < bytes;
    }

    // Opens FFiles[FNext]; false when it is not to be hashed (its state says why).
    bool openNext()
    {
        TFile& file = FFiles[size_t(FNext)];
        file.Epoch = FEpoch;
        if (FGuardedPairs && FNext % 2 == 1 && FFiles[size_t(FNext - 1)].State == TState::Skipped) {
            file.State = TState::Skipped;
            return false;
        }
        int handle = -1;
        if (!openRegular(file.Path, handle, file.Opened)) {
            file.State = TState::Skipped;
            return false;
        }
        file.Handle = handle;
        posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
        startPieces(file);
        return file.Pieces > 0;
    }

    // An opened file's pieces, to be handed out.
    void startPieces(TFile& AFile)
    {
        AFile.Pieces = (AFile.Opened.st_size + CrcPieceSize - 1) / CrcPieceSize;
        AFile.Left = AFile.Pieces;
        AFile.ReadFailed = false;
        AFile.Crcs.assign(size_t(AFile.Pieces), 0);
        AFile.State = TState::Hashing;
        if (AFile.Pieces == 0) finish(AFile);
    }

    bool urgentLeft() const { return FUrgentNext < FUrgent.Pieces; }

    // The next piece to hash, in the order of the row; none when the row is done, the
    // window is full or the run stops.
    TPiece nextPiece()
    {
        if (urgentLeft()) return {&FUrgent, FUrgentNext++};
        while (!FStop && FNext < qsizetype(FFiles.size())) {
            TFile& file = FFiles[size_t(FNext)];
            if (file.State == TState::Waiting) {
                if (!roomAhead(false)) return {};
                if (!openNext()) {
                    ++FNext;
                    continue;
                }
            }
            if (file.State == TState::Hashing && FNextPiece < file.Pieces) return {&file, FNextPiece++};
            ++FNext;
            FNextPiece = 0;
        }
        return {};
    }

    // The file's pieces are all hashed: its CRC, if it is still the file that was opened.
    void finish(TFile& AFile)
    {
        struct stat now;
        if (AFile.State == TState::Hashing
            && (AFile.ReadFailed || ::fstat(AFile.Handle, &now) != 0 || !sameFile(AFile.Opened, now)))
            AFile.State = TState::Failed;
        if (AFile.State == TState::Hashing) {
            const uLong fullPiece = crc32_combine_gen(CrcPieceSize);
            uLong crc = 0;
            for (qint64 i = 0; i < AFile.Pieces; ++i) {
                const qint64 size = std::min(CrcPieceSize, AFile.Opened.st_size - i * CrcPieceSize);
                const uLong piece = AFile.Crcs[size_t(i)];
                if (i == 0)
                    crc = piece;
                else if (size == CrcPieceSize)
                    crc = crc32_combine_op(crc, piece, fullPiece);
                else
                    crc = crc32_combine(crc, piece, size);
            }
            AFile.Crc = quint32(crc);
            AFile.State = TState::Hashed;
        }
        if (&AFile != &FUrgent && &AFile < &FFiles[size_t(FTaken)]) closeFile(AFile);  // passed over by the caller
        FDone.notify_all();
    }

    void work(char* ABuffer) noexcept
    {
        std::unique_lock lock(FLock);
        for (;;) {
            const TPiece piece = nextPiece();
            if (!piece.File) {
                // Nothing to do for now: wait a little for the caller rather than sleep
                // and be woken again for each file.
                if (FStop) return;
                if (!FRoom.wait_for(lock, IdleWait, [this] { return FStop || urgentLeft() || roomAhead(false); }))
                    return;
                continue;
            }
            hashPiece(lock, piece, ABuffer);
        }
    }

    // Hashes a piece outside the lock, which is held before and after.
    void hashPiece(std::unique_lock<std::mutex>& ALock, const TPiece& APiece, char* ABuffer)
    {
        TFile& file = *APiece.File;
        const qint64 offset = APiece.Index * CrcPieceSize;
        const qint64 size = std::min(CrcPieceSize, file.Opened.st_size - offset);
        ALock.unlock();
        uLong crc = 0;
        const bool read = crcAt(file.Handle, ABuffer, size, offset, crc);
        ALock.lock();
        if (!read) file.ReadFailed = true;
        file.Crcs[size_t(APiece.Index)] = crc;
        if (--file.Left == 0 && !(&file == &FUrgent && FStreaming)) finish(file);
    }

    // Rounds of work on this thread and the CRC helpers, each while there is room ahead.
    void drive() noexcept
    {
        const TCrcHelpers::TWork work = [this](char* buffer) { this->work(buffer); };
        for (;;) {
            {
                std::unique_lock lock(FLock);
                FRoom.wait(lock, [this] { return FStop || urgentLeft() || roomAhead(true); });
                if (FStop) return;
            }
            TCrcHelpers::Instance().Run(CrcHelpers, work);
        }
    }

    const bool FGuardedPairs;
    std::mutex FLock;
    std::condition_variable FRoom;  // the caller moved on, or the run stops
    std::condition_variable FDone;  // a file is hashed
    std::vector<TFile> FFiles;
    qsizetype FTaken = 0;  // the file last asked for
    qsizetype FNext = 0;   // the file whose pieces are handed out next
    qint64 FNextPiece = 0;
    TFile FUrgent;          // a file hashed for the caller now, before the row
    qint64 FUrgentNext = 0;  // its piece handed out next
    bool FStreaming = false;  // the urgent file is still being written
    quint64 FEpoch = 0;
    bool FStop = false;
    std::jthread FDriver;  // last: stopped first
};

TVMCrcAhead::TVMCrcAhead(const QStringList& APaths, bool AGuardedPairs)
    : FImpl(std::make_unique<TImpl>(APaths, AGuardedPairs))
{
}

TVMCrcAhead::~TVMCrcAhead() = default;

bool TVMCrcAhead::Take(qsizetype AIndex, QString& ACrc)
{
    return FImpl->Take(AIndex, ACrc);
}

bool TVMCrcAhead::IsMatch(qsizetype AIndexA, qsizetype AIndexB, const QString& APathA, const QString& APathB)
{
    QString crcA;
    QString crcB;
    const bool ahead = AIndexA < AIndexB ? Take(AIndexA, crcA) && Take(AIndexB, crcB)
                                         : Take(AIndexB, crcB) && Take(AIndexA, crcA);
    if (!ahead) return VMIsMatchCRC32(APathA, APathB);
    VMLogMessage(QStringLiteral("VMIsMatchCRC32 A:%1 B:%2").arg(crcA, crcB), TVMLogType::ltExclamation);
    return VMSameText(crcA, crcB, false, true);
}

bool TVMCrcAhead::Hash(const QString& APath, QString& ACrc)
{
    return FImpl->Hash(APath, ACrc);
}

void TVMCrcAhead::StreamStart(int AHandle)
{
    FImpl->StreamStart(AHandle);
}

void TVMCrcAhead::StreamUpTo(qint64 ASize)
{
    FImpl->StreamUpTo(ASize, false);
}

bool TVMCrcAhead::StreamEnd(qint64 ASize, QString& ACrc)
{
    quint32 crc = 0;
    if (!FImpl->StreamEnd(ASize, crc)) return false;
    ACrc = crcText(crc);
    return true;
}

void TVMCrcAhead::Invalidate()
{
    FImpl->Invalidate();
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
            QFile file;
            QString error;
            if (!VMOpenRegularFile(file, APath, QIODevice::ReadOnly, -1, &error)) throw Exception(error);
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
