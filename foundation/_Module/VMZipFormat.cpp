/*
 * Writes and reads zip archives, as one file or as numbered volumes, with stored or deflated
 * entries, password encryption and ZIP64 sizes. When writing, worker threads compress the smaller
 * entries ahead into memory while the calling thread puts them out in list order, streams the
 * large files itself and ends with the central directory. One output object counts volume and
 * offset for all of these bytes, and the directory later points to those positions. When reading,
 * the end record leads to the directory, and the directory to the entries, with all volumes joined
 * into one range of positions. The cipher keeps state between bytes, so data must pass through it
 * in stream order.
 */
#include "VMZipFormat.h"

#include "VMAnsi.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <QSaveFile>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace VMZipFormat {

namespace {

// Signatures go out lowest byte first, so 0x04034b50 appears in the file as 50 4B 03 04, the
// letters "PK" followed by 3 and 4.
constexpr quint32 SigLocal = 0x04034b50;
constexpr quint32 SigCentral = 0x02014b50;
constexpr quint32 SigEnd = 0x06054b50;
constexpr quint32 SigEnd64 = 0x06064b50;
constexpr quint32 SigLocator64 = 0x07064b50;
constexpr quint32 SigSplit = 0x08074b50;  // also the data descriptor's signature
// In a 16 or 32 bit field the maximum means "see the ZIP64 value instead". A real value equal to
// the maximum would be misread as that mark, which is why the checks below compare with >= and not
// with >.
constexpr quint32 Max32 = 0xFFFFFFFFu;
constexpr quint16 Max16 = 0xFFFF;
// These are the sizes of the fixed parts only. Name, extra field and comment follow them with
// lengths of their own.
constexpr qsizetype LocalSize = 30;
constexpr qsizetype CentralSize = 46;
constexpr qsizetype EndSize = 22;
constexpr qsizetype End64Size = 56;
constexpr qsizetype Locator64Size = 20;
constexpr qsizetype CryptHeaderSize = 12;
constexpr qsizetype ChunkSize = 256 * 1024;
// ReadCentral loads the directory in one piece, so this caps the memory that a declared size can
// ask for.
constexpr qint64 MaxCentralSize = qint64(512) * 1024 * 1024;
constexpr quint16 FlagEncrypted = 0x1;
constexpr quint16 FlagDescriptor = 0x8;
constexpr quint16 FlagStrong = 0x40;
constexpr quint16 FlagUtf8 = 0x800;
constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;
constexpr quint16 Version20 = 20;
constexpr quint16 Version45 = 45;
constexpr quint32 DosArchive = 0x20;
constexpr quint16 HostNtfs = 0x0A00;  // "version made by": the host in the high byte
constexpr quint16 HostUnix = 0x0300;
// Octal file type bits of a regular file. With permissions 0644 they make 0100644, or 0x81A4,
// which WriteCentral shifts into the upper half of the attributes as 0x81A40000.
constexpr quint32 UnixRegular = 0100000;

// Appends the low byte first, whatever the byte order of the machine: 0x1234 becomes 34 12. put32
// and put64 build on this, low half first.
void put16(QByteArray& AOut, quint16 AValue)
{
    AOut.append(char(AValue & 0xFF));
    AOut.append(char(AValue >> 8));
}

void put32(QByteArray& AOut, quint32 AValue)
{
    put16(AOut, quint16(AValue & 0xFFFF));
    put16(AOut, quint16(AValue >> 16));
}

void put64(QByteArray& AOut, quint64 AValue)
{
    put32(AOut, quint32(AValue & Max32));
    put32(AOut, quint32(AValue >> 32));
}

quint16 get16(const char* AData)
{
    // Reads through unsigned bytes, because a plain char may be signed and a byte such as 0x90
    // would then spread its sign bit over the high half. It also works at any alignment.
    const auto* p = reinterpret_cast<const uchar*>(AData);
    return quint16(p[0] | (p[1] << 8));
}

quint32 get32(const char* AData)
{
    return quint32(get16(AData)) | (quint32(get16(AData + 2)) << 16);
}

quint64 get64(const char* AData)
{
    return quint64(get32(AData)) | (quint64(get32(AData + 4)) << 32);
}

// For the end record: a value that does not fit becomes the maximum, which sends the reader to the
// ZIP64 record.
quint32 clamp32(quint64 AValue)
{
    return AValue >= Max32 ? Max32 : quint32(AValue);
}

quint16 clamp16(quint64 AValue)
{
    return AValue >= Max16 ? Max16 : quint16(AValue);
}

// Pads to three digits but never cuts: volume 1 of "a.zip" is "a.zip.001" and volume 1000 is
// "a.zip.1000". The reader builds its names here too, so both sides change together.
QString volumeName(const QString& APath, int ANumber)
{
    return APath + u'.' + QString::number(ANumber).rightJustified(3, u'0');
}

// --- Output: one file, or numbered volumes of a size limit --------------------------------

class TZipOutput
{
public:
    // An output dropped before Finish succeeded removes its files; after a successful Finish,
    // Abort returns at once.
    ~TZipOutput() { Abort(); }

    // Picks one of two modes for good. With a volume size the files are written directly under
    // their final names, otherwise a QSaveFile is used. On failure AError is set and no file stays
    // open.
    bool Open(const QString& APath, qint64 AVolumeSize, QString& AError)
    {
        FPath = APath;
        FVolumeSize = AVolumeSize;
        if (FVolumeSize > 0) {
            if (!OpenVolume(1)) {
                AError = FError;
                return false;
            }
            QByteArray signature;
            // A split set starts with this signature, so the first entry of volume 1 begins at
            // offset 4, not 0.
            put32(signature, SigSplit);
            if (!Put(signature.constData(), signature.size())) {
                AError = FError;
                Abort();
                return false;
            }
            // The signature may become the one-segment marker: its CRC joins at the end.
            FHead = signature;
            // Put has already counted the four signature bytes into the CRC. Starting again from
            // zero makes FCrc cover only what follows FHead, as CloseWritten expects.
            FCrc = 0;
            return true;
        }
        // QSaveFile writes to a temporary file and replaces the target only on commit, so an
        // archive already at this path survives a failed or cancelled write.
        auto file = std::make_unique<QSaveFile>(APath);
        if (!file->open(QIODevice::WriteOnly)) {
            AError = u"cannot create %1: %2"_s.arg(APath, file->errorString());
            return false;
        }
        FFile = std::move(file);
        return true;
    }

    bool IsOpen() const { return FFile != nullptr; }
    bool Split() const { return FVolumeSize > 0; }
    // Counts from 0, as the zip records do, while the file names count from 1: disk 0 is the
    // volume ".001".
    quint32 Disk() const { return FDisk; }
    quint64 Offset() const { return FOffset; }
    qint64 Size() const { return FTotal; }

    // Starts the next volume when ASize bytes do not fit in this one.
    bool EnsureRoom(qint64 ASize)
    {
        // Lets callers settle where the next record goes before they ask for Disk and Offset. A
        // single file has no limit, so there is nothing to do.
        if (!Split()) return true;
        // The first volume already holds the 4 byte signature. With a limit of 1000000 bytes a
        // record may take 999996 there and the full 1000000 in later volumes. Anything larger
        // could never be placed whole, so it fails here and does not open volume after volume.
        if (ASize > FVolumeSize - (FDisk == 0 ? 4 : 0)) {
            FError = u"a record of %1 bytes does not fit in a volume"_s.arg(ASize);
            FCode = zeTooLarge;
            return false;
        }
        if (qint64(FOffset) + ASize > FVolumeSize) return NextVolume();
        return true;
    }

    // A header or end record: never split between two volumes.
    bool WriteRecord(const QByteArray& ARecord, quint32& ADisk, quint64& AOffset)
    {
        // The position must be taken after this call, since it may start a new volume and so
        // change both disk and offset.
        if (!EnsureRoom(ARecord.size())) return false;
        ADisk = FDisk;
        AOffset = FOffset;
        return Write(ARecord.constData(), ARecord.size());
    }

    bool WriteRecord(const QByteArray& ARecord)
    {
        quint32 disk;
        quint64 offset;
        return WriteRecord(ARecord, disk, offset);
    }

    // Data: fills the volume and goes on in the next one.
    bool Write(const char* AData, qint64 ASize)
    {
        // Cuts the data at each volume limit. With 10 bytes of room left and 25 to write, 10 go to
        // this volume and 15 to the next. A full volume is replaced only when more data comes, so
        // no empty volume is left at the end.
        while (ASize > 0) {
            qint64 room = ASize;
            if (Split()) {
                room = FVolumeSize - qint64(FOffset);
                if (room <= 0) {
                    if (!NextVolume()) return false;
                    continue;
                }
            }
            const qint64 part = std::min(room, ASize);
            if (!Put(AData, part)) return false;
            AData += part;
            ASize -= part;
        }
        return true;
    }

    // Makes the archive final. FFinished is set last, after every step has succeeded, so a failure
    // on the way still lets Abort remove the files.
    bool Finish()
    {
        if (!FFile) return false;
        if (auto* save = dynamic_cast<QSaveFile*>(FFile.get())) {
            if (!save->commit()) return Failed(save);
            // The name is entered only after the commit, so Abort never removes the target of an
            // uncommitted QSaveFile. CloseWritten and Files take it from here.
            FVolumes = {FPath};
        } else {
            // A set that stayed in one volume carries the one-segment marker ("PK00").
            if (FDisk == 0) {
                // The marker is as long as the signature it replaces, so no recorded offset moves.
                // FHead follows the change because the CRC reported for the file has to match its
                // final bytes.
                const QByteArray marker("PK00", 4);
                if (!FFile->seek(0) || FFile->write(marker) != marker.size()) return Failed(FFile.get());
                FHead = marker;
            }
            if (!FFile->flush()) return Failed(FFile.get());
            FFile->close();
            // Closing can still write buffered data, so the error state is looked at afterwards as
            // well.
            if (FFile->error() != QFileDevice::NoError) return Failed(FFile.get());
        }
        CloseWritten();
        FFile.reset();
        FFinished = true;
        return true;
    }

    // Removes every file written (nothing after a successful Finish).
    void Abort()
    {
        if (FFinished) return;
        if (auto* save = dynamic_cast<QSaveFile*>(FFile.get())) save->cancelWriting();
        // The file is closed before the removal below, since Windows does not delete a file that
        // is held open.
        FFile.reset();
        for (const QString& volume : std::as_const(FVolumes)) QFile::remove(volume);
        FVolumes.clear();
        FWritten.clear();
    }

    QStringList Files() const { return FFinished ? FVolumes : QStringList(); }
    QList<TZipWrittenFile> WrittenFiles() const { return FFinished ? FWritten : QList<TZipWrittenFile>(); }

    // Called from NextVolume while the finished volume is still open, with its number counted from
    // 1 and the path of the volume that comes next.
    std::function<void(int ANumber, const QString& ANextName)> OnNewVolume;
    std::function<void(int ANumber, const QString& AName)> OnDiskFull;
    // The last failure as text, code and system error number. The methods return only false, and
    // the writer passes these three on through FailOutput.
    QString FError;
    int FCode = zeNone;
    int FNative = 0;

private:
    bool OpenVolume(int ANumber)
    {
        const QString name = volumeName(FPath, ANumber);
        auto file = std::make_unique<QFile>(name);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // The system error is saved first, because building the message may run calls that
            // overwrite errno.
            FNative = errno;
            FError = u"cannot create %1: %2"_s.arg(name, file->errorString());
            FCode = zeWrite;
            return false;
        }
        // The name is listed only once the file is open, so Abort removes just the files that this
        // output created or truncated.
        FVolumes.append(name);
        FFile = std::move(file);
        FOffset = 0;
        FCrc = 0;
        FHead.clear();
        return true;
    }

    // Records what went into the file just completed (the last of FVolumes).
    void CloseWritten()
    {
        quint32 crc = FCrc;
        // The first bytes may have changed after they were written, so their CRC is computed now
        // and joined with that of the rest. For a volume of 1000 bytes with a 4 byte head,
        // crc32_combine gets 996 as the length of the second part. Later volumes have no head and
        // use FCrc as it is.
        if (!FHead.isEmpty()) {
            const auto head = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(FHead.constData()), size_t(FHead.size())));
            crc = quint32(crc32_combine(head, FCrc, z_off_t(qint64(FOffset) - FHead.size())));
        }
        FWritten.append({FVolumes.isEmpty() ? FPath : FVolumes.constLast(), qint64(FOffset), crc});
        FHead.clear();
    }

    // The order matters: the old file is flushed and closed, then recorded, and only then is the
    // next one opened, because OpenVolume resets the offset, CRC and head that CloseWritten reads.
    // FDisk moves on last, so until then it still names the old volume.
    bool NextVolume()
    {
        const int number = int(FDisk) + 1;
        const QString next = volumeName(FPath, number + 1);
        if (OnNewVolume) OnNewVolume(number, next);
        if (!FFile->flush()) return Failed(FFile.get());
        FFile->close();
        if (FFile->error() != QFileDevice::NoError) return Failed(FFile.get());
        CloseWritten();
        if (!OpenVolume(number + 1)) return false;
        ++FDisk;
        return true;
    }

    // The single way bytes enter a file, apart from the marker in Finish. Offset, total and CRC
    // advance together and only after a full write, so they describe what has been accepted. errno
    // is zeroed first so that Failed does not report an older error.
    bool Put(const char* AData, qint64 ASize)
    {
        errno = 0;
        if (FFile->write(AData, ASize) != ASize) return Failed(FFile.get());
        FCrc = libdeflate_crc32(FCrc, AData, size_t(ASize));
        FOffset += quint64(ASize);
        FTotal += ASize;
        return true;
    }

    bool Failed(QFileDevice* AFile)
    {
        // Must stay the first statement: the calls below may change errno.
        FNative = errno;
        FCode = zeWrite;
        const QString name = FVolumes.isEmpty() ? FPath : FVolumes.constLast();
        FError = u"cannot write %1: %2"_s.arg(name, AFile->errorString());
        // A full disk shows either as Qt's resource error or as ENOSPC. The callback gets the
        // volume number counted from 1, and the write still fails after it returns.
        if ((AFile->error() == QFileDevice::ResourceError || FNative == ENOSPC) && OnDiskFull)
            OnDiskFull(int(FDisk) + 1, name);
        return false;
    }

    QString FPath;
    qint64 FVolumeSize = 0;
    std::unique_ptr<QFileDevice> FFile;
    QStringList FVolumes;
    QList<TZipWrittenFile> FWritten;
    quint32 FCrc = 0;     // of the bytes written to the current file after FHead
    QByteArray FHead;     // the first bytes of the current file when they may still change
    quint32 FDisk = 0;
    quint64 FOffset = 0;
    qint64 FTotal = 0;
    bool FFinished = false;
};

// --- Entry encoding: CRC-32, deflate or store, encryption --------------------------------

class TEntryEncoder
{
public:
    // One encoder serves one entry, since sizes, CRC and cipher keys run on from its first byte.
    // An empty password means no encryption. FCrypto is then null, and that is what the other
    // methods test.
    TEntryEncoder(int ALevel, const QByteArray& APassword) : FLevel(ALevel)
    {
        if (!APassword.isEmpty()) FCrypto = std::make_unique<TZipCrypto>(APassword);
    }
    ~TEntryEncoder()
    {
        // Only Begin sets up the zlib stream. Stored entries and those compressed by libdeflate
        // leave nothing to release.
        if (FDeflating) deflateEnd(&FStream);
    }
    // A copy would end the same zlib stream twice.
    TEntryEncoder(const TEntryEncoder&) = delete;
    TEntryEncoder& operator=(const TEntryEncoder&) = delete;

    quint16 Method() const { return FLevel > 0 ? MethodDeflated : MethodStored; }
    // The deflate option bits of the general flags, as other tools set them.
    quint16 LevelFlags() const
    {
        // Levels 8 and 9 give 0x2, level 2 gives 0x4 and level 1 gives 0x6. Levels 3 to 7 count as
        // normal and give 0, as does storing.
        if (FLevel <= 0) return 0;
        if (FLevel >= 8) return 0x2;
        if (FLevel == 1) return 0x6;
        if (FLevel == 2) return 0x4;
        return 0;
    }

    // Starts the entry; with a password the encryption header ends in ACheckByte.
    bool Begin(quint8 ACheckByte, QByteArray& AOut)
    {
        if (FLevel > 0) {
            FStream = z_stream{};
            // Negative window bits ask zlib for raw deflate data without its own header and
            // checksum, which is the form a zip entry holds.
            if (deflateInit2(&FStream, FLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            FDeflating = true;
        }
        CryptHeader(ACheckByte, AOut);
        return true;
    }

    // The whole content in one call, its CRC-32 ACrc, in place of Begin, Feed and End;
    // deflated by ACompressor (made for this level) when there is one.
    bool EncodeWhole(quint32 ACrc, const char* AData, qsizetype ASize, libdeflate_compressor* ACompressor,
                     QByteArray& AOut)
    {
        // The CRC is set before anything is fed, so Feed does not count it a second time on the
        // fallback path.
        UseCrc(ACrc);
        // Storing, or having no compressor, goes through the streaming methods. The check byte is
        // the top byte of the CRC: for 0xCBF43926 it is 0xCB. ReadEntry compares with the same
        // byte when the entry has no data descriptor.
        if (FLevel <= 0 || !ACompressor) return Begin(quint8(ACrc >> 24), AOut) && Feed(AData, ASize, AOut) && End(AOut);
        CryptHeader(quint8(ACrc >> 24), AOut);
        FSize += quint64(ASize);
        const qsizetype start = AOut.size();
        const size_t bound = libdeflate_deflate_compress_bound(ACompressor, size_t(ASize));
        // AOut grows to the worst case size, takes the result in place and is cut back to the real
        // size. The compressor returns 0 when the output does not fit.
        AOut.resize(start + qsizetype(bound));
        const size_t size = libdeflate_deflate_compress(ACompressor, AData, size_t(ASize), AOut.data() + start, bound);
        if (size == 0) return false;
        AOut.resize(start + qsizetype(size));
        Seal(AOut, start);
        return true;
    }

    quint32 Crc() const { return FCrc; }
    quint64 Size() const { return FSize; }
    quint64 CompressedSize() const { return FCompressedSize; }

    // The CRC-32 of the whole content, known ahead: Feed and EncodeWhole do not count it again.
    void UseCrc(quint32 ACrc)
    {
        FCrc = ACrc;
        FCountCrc = false;
    }

    bool Feed(const char* AData, qsizetype ASize, QByteArray& AOut)
    {
        // The CRC and FSize describe the plain content, so both are taken before compression and
        // encryption.
        if (FCountCrc) FCrc = libdeflate_crc32(FCrc, AData, size_t(ASize));
        FSize += quint64(ASize);
        if (FLevel <= 0) {
            const qsizetype start = AOut.size();
            AOut.append(AData, ASize);
            Seal(AOut, start);
            return true;
        }
        while (ASize > 0) {
            // zlib counts its input in 32 bits, so larger input goes in pieces of at most 1 GiB.
            // Deflate uses up each piece before it returns, so AData can move on by the whole
            // part.
            const qsizetype part = std::min<qsizetype>(ASize, 1 << 30);
            FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData));
            FStream.avail_in = uInt(part);
            if (!Deflate(Z_NO_FLUSH, AOut)) return false;
            AData += part;
            ASize -= part;
        }
        return true;
    }

    bool End(QByteArray& AOut)
    {
        // Stored data has nothing held back. A deflated entry is complete only after this call,
        // which writes what zlib still buffers and the end of the stream.
        if (FLevel <= 0) return true;
        FStream.next_in = nullptr;
        FStream.avail_in = 0;
        return Deflate(Z_FINISH, AOut);
    }

private:
    // With a password: the encryption header, ending in ACheckByte.
    void CryptHeader(quint8 ACheckByte, QByteArray& AOut)
    {
        // Eleven random bytes and the check byte, encrypted before any content. This moves the
        // cipher keys on, so it must come first. The 12 bytes count towards the compressed size
        // but not towards the content size.
        if (FCrypto) {
            quint32 random[CryptHeaderSize / 4];
            QRandomGenerator::global()->fillRange(random);
            char header[CryptHeaderSize];
            std::memcpy(header, random, CryptHeaderSize);
            header[CryptHeaderSize - 1] = char(ACheckByte);
            FCrypto->Encrypt(header, CryptHeaderSize);
            AOut.append(header, CryptHeaderSize);
            FCompressedSize += CryptHeaderSize;
        }
    }

    bool Deflate(int AFlush, QByteArray& AOut)
    {
        for (;;) {
            const qsizetype start = AOut.size();
            // Output space grows with the input: 1 MiB of input gets the minimum of 256 KiB a
            // round, while a 1 GiB piece gets 128 MiB and needs fewer rounds.
            const qsizetype room = std::max<qsizetype>(ChunkSize, FStream.avail_in / 8);
            AOut.resize(start + room);
            FStream.next_out = reinterpret_cast<Bytef*>(AOut.data() + start);
            FStream.avail_out = uInt(room);
            const int result = deflate(&FStream, AFlush);
            AOut.resize(start + room - qsizetype(FStream.avail_out));
            // Each round is encrypted as soon as it is cut to its real length. Every output byte
            // passes the cipher exactly once and in order.
            Seal(AOut, start);
            if (result == Z_STREAM_END) return true;
            // Z_BUF_ERROR only says that this call could make no progress, for example when the
            // round before used up all input and exactly filled the buffer. It does not end the
            // entry.
            if (result != Z_OK && result != Z_BUF_ERROR) return false;
            // Room left in the output shows that zlib has nothing more to hand out for now. With
            // Z_FINISH this exit is not taken, and the loop runs until the stream ends.
            if (AFlush == Z_NO_FLUSH && FStream.avail_in == 0 && FStream.avail_out != 0) return true;
        }
    }

    // Encrypts what was appended from AStart on and counts it.
    void Seal(QByteArray& AOut, qsizetype AStart)
    {
        // Bytes before AStart may be sealed already, so callers pass the size that AOut had before
        // they appended. Starting earlier would encrypt and count those bytes twice.
        const qsizetype size = AOut.size() - AStart;
        if (FCrypto && size > 0) FCrypto->Encrypt(AOut.data() + AStart, size);
        FCompressedSize += quint64(size);
    }

    int FLevel;
    std::unique_ptr<TZipCrypto> FCrypto;
    z_stream FStream{};
    bool FDeflating = false;
    bool FCountCrc = true;
    quint32 FCrc = 0;
    quint64 FSize = 0;
    quint64 FCompressedSize = 0;
};

// An entry compressed ahead in memory by a worker.
struct TPrepared
{
    // Set by the worker on success and on failure alike, because the writer waits for it. Ok tells
    // the two apart.
    bool Ready = false;
    bool Ok = false;
    QString Error;
    int Code = zeNone;
    int Native = 0;
    quint16 Flags = 0;
    quint16 Method = 0;
    quint16 DosDate = 0;
    quint16 DosTime = 0;
    quint32 Crc = 0;
    quint64 Size = 0;
    // The bytes as they go into the archive, compressed and encrypted, with the encryption header
    // in front when there is a password.
    QByteArray Payload;
};

// What the central directory keeps of an entry.
struct TCentralRecord
{
    QByteArray Name;
    quint16 Flags = 0;
    quint16 Method = 0;
    quint16 DosDate = 0;
    quint16 DosTime = 0;
    quint32 Crc = 0;
    quint64 CompressedSize = 0;
    quint64 Size = 0;
    // Volume and offset of the local header, as WriteRecord returned them.
    quint32 Disk = 0;
    quint64 Offset = 0;
    quint32 UnixMode = 0;
};

void itemTime(const TZipWriteItem& AItem, quint16& ADate, quint16& ATime)
{
    // Entries made from memory have no file to ask, so they get the current time.
    const QDateTime time =
        AItem.SourcePath.isEmpty() ? QDateTime::currentDateTime() : QFileInfo(AItem.SourcePath).lastModified();
    ToDosDateTime(time, ADate, ATime);
}

QString sourceError(const QString& APath, const QFile& AFile)
{
    return u"cannot read %1: %2"_s.arg(APath, AFile.errorString());
}

}  // namespace

// --- Encryption -----------------------------------------------------------------------------

TZipCrypto::TZipCrypto(const QByteArray& APassword) : FKeys{0x12345678u, 0x23456789u, 0x34567890u}
{
    // The password bytes go through the same key update as content, so the keys depend on every
    // byte and on their order.
    for (char c : APassword) Update(quint8(c));
}

void TZipCrypto::Update(quint8 AByte)
{
    static const z_crc_t* table = get_crc_table();
    // Each key feeds the next: the second uses the low byte of the new first key, the third the
    // top byte of the new second one. Both sides must keep this order, or the keys drift apart
    // from the first byte on. The 32 bit arithmetic is meant to wrap.
    FKeys[0] = quint32(table[(FKeys[0] ^ AByte) & 0xFF] ^ (FKeys[0] >> 8));
    FKeys[1] = (FKeys[1] + (FKeys[0] & 0xFF)) * 134775813u + 1u;
    FKeys[2] = quint32(table[(FKeys[2] ^ (FKeys[1] >> 24)) & 0xFF] ^ (FKeys[2] >> 8));
}

namespace {

// One byte through the three keys. The keys live in locals across a whole buffer: written
// through a char pointer, members would be reloaded from memory after every byte.
struct TCryptKeys
{
    quint32 K0, K1, K2;
    const z_crc_t* Table;

    quint8 StreamByte() const
    {
        // One byte of key stream, taken from the third key alone. For 0x34567890, t is 0x7892, and
        // t times 0x7893, shifted right by 8, ends in 0xAB. Both factors stay below 65536, so the
        // product fits in 32 bits.
        const quint32 t = (K2 | 2u) & 0xFFFFu;
        return quint8((t * (t ^ 1u)) >> 8);
    }
    void Update(quint8 AByte)
    {
        K0 = quint32(Table[(K0 ^ AByte) & 0xFF] ^ (K0 >> 8));
        K1 = (K1 + (K0 & 0xFF)) * 134775813u + 1u;
        K2 = quint32(Table[(K2 ^ (K1 >> 24)) & 0xFF] ^ (K2 >> 8));
    }
};

}  // namespace

void TZipCrypto::Encrypt(char* AData, qsizetype ASize)
{
    // Works in place and stores the keys back at the end, so a long stream may come in pieces of
    // any size, as long as they come in order.
    TCryptKeys keys{FKeys[0], FKeys[1], FKeys[2], get_crc_table()};
    auto* data = reinterpret_cast<quint8*>(AData);
    for (qsizetype i = 0; i < ASize; ++i) {
        const quint8 plain = data[i];
        // The key byte is taken before the update, and the update uses the plain byte. Decrypt
        // does the same with the byte it has just recovered, which keeps both sides in step.
        const quint8 key = keys.StreamByte();
        keys.Update(plain);
        data[i] = quint8(plain ^ key);
    }
    FKeys[0] = keys.K0;
    FKeys[1] = keys.K1;
    FKeys[2] = keys.K2;
}

void TZipCrypto::Decrypt(char* AData, qsizetype ASize)
{
    TCryptKeys keys{FKeys[0], FKeys[1], FKeys[2], get_crc_table()};
    auto* data = reinterpret_cast<quint8*>(AData);
    for (qsizetype i = 0; i < ASize; ++i) {
        // The mirror of Encrypt: the plain byte has to be recovered before the update, since the
        // keys advance on plain data and not on what was read.
        const quint8 plain = quint8(data[i] ^ keys.StreamByte());
        keys.Update(plain);
        data[i] = plain;
    }
    FKeys[0] = keys.K0;
    FKeys[1] = keys.K1;
    FKeys[2] = keys.K2;
}

void ToDosDateTime(const QDateTime& ATime, quint16& ADate, quint16& ATimeOfDay)
{
    // The format holds local time without a zone, so the time is converted first. An invalid time
    // is replaced by the current one.
    QDateTime time = ATime.isValid() ? ATime.toLocalTime() : QDateTime::currentDateTime();
    int year = time.date().year();
    if (year < 1980) {
        // The year field counts from 1980, so earlier dates become 1 January 1980, 00:00.
        ADate = (1 << 5) | 1;
        ATimeOfDay = 0;
        return;
    }
    if (year > 2107) {
        // Seven bits reach up to 1980 + 127 = 2107. Later dates become the last moment that can be
        // written, 31 December 2107, 23:59:58.
        ADate = quint16((127 << 9) | (12 << 5) | 31);
        ATimeOfDay = quint16((23 << 11) | (59 << 5) | 29);
        return;
    }
    // Year in the top 7 bits, then 4 bits of month and 5 of day: 15 March 2024 gives 44, 3 and 15,
    // packed as 0x586F.
    ADate = quint16(((year - 1980) << 9) | (time.date().month() << 5) | time.date().day());
    // Seconds are halved to fit 5 bits, so an odd second loses one. 13:45:30 gives 13, 45 and 15,
    // packed as 0x6DAF.
    ATimeOfDay = quint16((time.time().hour() << 11) | (time.time().minute() << 5) | (time.time().second() / 2));
}

QDateTime FromDosDateTime(quint16 ADate, quint16 ATimeOfDay)
{
    const QDate date(1980 + (ADate >> 9), (ADate >> 5) & 0xF, ADate & 0x1F);
    const QTime time(ATimeOfDay >> 11, (ATimeOfDay >> 5) & 0x3F, (ATimeOfDay & 0x1F) * 2);
    // The bit fields can hold impossible values, such as month 0 or second 60. These give an
    // invalid QDateTime, which callers have to check for.
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time);
}

QByteArray EncodeEntryName(const QString& AName, bool& AUtf8)
{
    QString name = AName;
    // Zip names use forward slashes, so this comes before the encoding and holds for both results.
    name.replace(u'\\', u'/');
    const QByteArray ansi = VMAnsiEncode(name);
    // The name is encoded, decoded again and compared. If any character is lost on the way, UTF-8
    // is used, and AUtf8 tells the caller to set the UTF-8 flag. Names that survive stay in the
    // ANSI encoding.
    AUtf8 = VMAnsiDecode(ansi) != name;
    return AUtf8 ? name.toUtf8() : ansi;
}

// --- Writer ---------------------------------------------------------------------------------

class TZipWriter::TImpl
{
public:
    ~TImpl() { StopWorkers(); }
    bool Write(const QList<TZipWriteItem>& AItems, const TZipWriteEvents& AEvents);

    TZipWriterOptions FOptions;
    TZipOutput FOut;
    bool FDone = false;

private:
    // Workers compress files ahead of the writer, in order, a bounded number at a time.
    void StartWorkers(const QList<TZipWriteItem>& AItems, const std::vector<bool>& AStreamed);
    void StopWorkers();
    void WorkerLoop(const QList<TZipWriteItem>* AItems, const std::vector<bool>* AStreamed);
    TPrepared Prepare(const TZipWriteItem& AItem, libdeflate_compressor* ACompressor) const;

    bool WritePrepared(const TZipWriteItem& AItem, TPrepared& APrepared);
    bool WriteStreamed(const TZipWriteItem& AItem, qint64& ADone, qint64 ATotal);
    bool WriteCentral();
    QByteArray LocalHeader(const TCentralRecord& ARecord, bool ADescriptor, bool AZip64) const;
    bool Fail(const QString& AFile, const QString& AMessage, int ACode, int ANative = 0);
    bool FailOutput(const QString& AFile);
    bool Progress(qint64 ADone, qint64 ATotal, const QString& AFile);

    // Points to the caller's events, set by Write and used only while it runs.
    const TZipWriteEvents* FEvents = nullptr;
    std::vector<TCentralRecord> FCentral;

    // Guards FPrepared, FNextJob, FWriting and FStop while workers run. FChanged is notified after
    // each change that another thread may be waiting for.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TPrepared> FPrepared;
    std::vector<std::thread> FWorkers;
    size_t FNextJob = 0;
    // Index of the entry the writer has reached. With FWindow it limits how far the workers may
    // run ahead, and so how many finished entries sit in memory.
    size_t FWriting = 0;
    size_t FWindow = 1;
    bool FStop = false;
};

TPrepared TZipWriter::TImpl::Prepare(const TZipWriteItem& AItem, libdeflate_compressor* ACompressor) const
{
    // Runs on several worker threads at once, without the lock. It only reads FOptions and AItem
    // and puts everything else into its result. Errors are returned in the result, so that the
    // writer reports them when it gets to that entry.
    TPrepared result;
    QByteArray content = AItem.Data;
    if (!AItem.SourcePath.isEmpty()) {
        QFile file(AItem.SourcePath);
        if (!file.open(QIODevice::ReadOnly)) {
            result.Native = errno;
            result.Error = sourceError(AItem.SourcePath, file);
            result.Code = zeOpenSource;
            return result;
        }
        content = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            result.Error = sourceError(AItem.SourcePath, file);
            result.Code = zeOpenSource;
            return result;
        }
    }
    itemTime(AItem, result.DosDate, result.DosTime);
    // The content is all in memory, so its CRC is known before encoding and can supply the check
    // byte of the encryption header.
    const quint32 crc = libdeflate_crc32(0, content.constData(), size_t(content.size()));
    TEntryEncoder encoder(FOptions.Level, FOptions.Password);
    // Stored content grows only by the encryption header, so one allocation is enough.
    if (FOptions.Level <= 0) result.Payload.reserve(content.size() + CryptHeaderSize);
    if (!encoder.EncodeWhole(crc, content.constData(), content.size(), ACompressor, result.Payload)) {
        result.Error = u"compression failed"_s;
        result.Code = zeWrite;
        return result;
    }
    result.Ok = true;
    result.Flags = encoder.LevelFlags() | (FOptions.Password.isEmpty() ? 0 : FlagEncrypted);
    result.Method = encoder.Method();
    result.Crc = encoder.Crc();
    result.Size = encoder.Size();
    return result;
}

void TZipWriter::TImpl::WorkerLoop(const QList<TZipWriteItem>* AItems, const std::vector<bool>* AStreamed)
{
    // One compressor per worker, kept across its files (none: zlib deflates them).
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        FOptions.Level > 0 ? libdeflate_alloc_compressor(FOptions.Level) : nullptr, libdeflate_free_compressor);
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(FLock);
            // A worker sleeps while the next entry lies beyond the window. With a window of 10 and
            // the writer at entry 0, entries 0 to 9 may be claimed; entry 10 waits until the
            // writer is at 1.
            FChanged.wait(lock, [&] { return FStop || FNextJob >= FPrepared.size() || FNextJob < FWriting + FWindow; });
            if (FStop || FNextJob >= FPrepared.size()) return;
            // Claimed under the lock, so no two workers get the same entry.
            index = FNextJob++;
        }
        // Large files are left to the writer. Their index is still used up here, so the count
        // moves past them.
        if ((*AStreamed)[index]) continue;
        TPrepared prepared;
        try {
            prepared = Prepare((*AItems)[qsizetype(index)], compressor.get());
        } catch (const std::exception& e) {
            prepared = TPrepared{};
            prepared.Error = QString::fromLocal8Bit(e.what());
            prepared.Code = zeWrite;
        }
        // Also set after a failure; without it the writer would wait forever for this entry.
        prepared.Ready = true;
        {
            std::lock_guard lock(FLock);
            FPrepared[index] = std::move(prepared);
        }
        FChanged.notify_all();
    }
}

void TZipWriter::TImpl::StartWorkers(const QList<TZipWriteItem>& AItems, const std::vector<bool>& AStreamed)
{
    // The vector gets its full length before any thread starts and keeps it while they run, so
    // each worker can fill its own slot by index.
    FPrepared.assign(size_t(AItems.size()), TPrepared{});
    FNextJob = 0;
    FWriting = 0;
    FStop = false;
    int threads = FOptions.Threads;
    // hardware_concurrency may return 0 when the number is not known, hence the lower limit of 1.
    if (threads <= 0) threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    const auto small = size_t(std::count(AStreamed.begin(), AStreamed.end(), false));
    // No more threads than entries to prepare. If every file is streamed, no worker starts at all.
    threads = int(std::min<size_t>(size_t(threads), small));
    // Two entries more than there are threads, so workers can go on while the writer is busy with
    // a finished one: 8 threads give a window of 10.
    FWindow = size_t(threads) + 2;
    for (int i = 0; i < threads; ++i) FWorkers.emplace_back(&TImpl::WorkerLoop, this, &AItems, &AStreamed);
}

void TZipWriter::TImpl::StopWorkers()
{
    {
        // FStop changes under the lock, so a worker cannot miss it between testing its condition
        // and going to sleep. A worker that is compressing finishes that entry first, and join
        // waits for it. A second call finds no threads and does nothing more.
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
    FWorkers.clear();
    FPrepared.clear();
}

bool TZipWriter::TImpl::Fail(const QString& AFile, const QString& AMessage, int ACode, int ANative)
{
    // Reports the failure, if anyone listens, and returns false so that callers can write "return
    // Fail(...)".
    if (FEvents->Failure) FEvents->Failure(AFile, AMessage, ACode, ANative);
    return false;
}

bool TZipWriter::TImpl::FailOutput(const QString& AFile)
{
    return Fail(AFile, FOut.FError, FOut.FCode, FOut.FNative);
}

bool TZipWriter::TImpl::Progress(qint64 ADone, qint64 ATotal, const QString& AFile)
{
    // Without a callback the work goes on. A callback that returns false cancels it, which is
    // reported like any other failure, with its own code.
    if (!FEvents->Progress || FEvents->Progress(ADone, ATotal, AFile)) return true;
    return Fail(AFile, u"cancelled"_s, zeCancelled);
}

QByteArray TZipWriter::TImpl::LocalHeader(const TCentralRecord& ARecord, bool ADescriptor, bool AZip64) const
{
    QByteArray header;
    header.reserve(LocalSize + ARecord.Name.size() + 20);
    put32(header, SigLocal);
    // An entry with ZIP64 sizes asks for a reader of version 4.5, others for 2.0.
    put16(header, AZip64 ? Version45 : Version20);
    put16(header, ARecord.Flags);
    put16(header, ARecord.Method);
    put16(header, ARecord.DosTime);
    put16(header, ARecord.DosDate);
    // With a descriptor the CRC and sizes are not known yet and are left at 0; WriteStreamed puts
    // them after the data.
    put32(header, ADescriptor ? 0 : ARecord.Crc);
    if (AZip64) {
        // Both sizes are moved into the ZIP64 field together, even when just one of them is large.
        put32(header, Max32);
        put32(header, Max32);
    } else {
        put32(header, ADescriptor ? 0 : quint32(ARecord.CompressedSize));
        put32(header, ADescriptor ? 0 : quint32(ARecord.Size));
    }
    put16(header, quint16(ARecord.Name.size()));
    // The ZIP64 field takes 20 bytes: 2 for the id, 2 for the length and 16 for two sizes.
    put16(header, AZip64 ? 20 : 0);
    header.append(ARecord.Name);
    if (AZip64) {
        put16(header, 0x0001);
        put16(header, 16);
        // The content size comes first here, the reverse of the order in the fixed header above.
        put64(header, ADescriptor ? 0 : ARecord.Size);
        put64(header, ADescriptor ? 0 : ARecord.CompressedSize);
    }
    return header;
}

bool TZipWriter::TImpl::WritePrepared(const TZipWriteItem& AItem, TPrepared& APrepared)
{
    TCentralRecord record;
    record.Name = AItem.Name;
    record.Flags = APrepared.Flags | (AItem.Utf8 ? FlagUtf8 : 0);
    record.UnixMode = AItem.UnixMode & 0777;
    record.Method = APrepared.Method;
    record.DosDate = APrepared.DosDate;
    record.DosTime = APrepared.DosTime;
    record.Crc = APrepared.Crc;
    record.Size = APrepared.Size;
    // Taken from the payload itself, so it includes the encryption header.
    record.CompressedSize = quint64(APrepared.Payload.size());
    const bool zip64 = FOptions.ForceZip64 || record.Size >= Max32 || record.CompressedSize >= Max32;
    if (!FOut.WriteRecord(LocalHeader(record, false, zip64), record.Disk, record.Offset)
        || !FOut.Write(APrepared.Payload.constData(), APrepared.Payload.size()))
        return FailOutput(AItem.DisplayName);
    // Frees the payload at once; otherwise it would stay until the caller's TPrepared goes out of
    // scope.
    APrepared.Payload = QByteArray();
    // Entered after header and data are written, so the directory lists complete entries only, in
    // the order they lie in the archive.
    FCentral.push_back(record);
    return true;
}

bool TZipWriter::TImpl::WriteStreamed(const TZipWriteItem& AItem, qint64& ADone, qint64 ATotal)
{
    QFile file(AItem.SourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(AItem.DisplayName, sourceError(AItem.SourcePath, file), zeOpenSource, errno);
    // At most this many bytes are read, so data added to the file later is left out.
    const qint64 expected = file.size();
    TCentralRecord record;
    record.Name = AItem.Name;
    record.UnixMode = AItem.UnixMode & 0777;
    itemTime(AItem, record.DosDate, record.DosTime);
    TEntryEncoder encoder(FOptions.Level, FOptions.Password);
    // The content is not known before it is written: sizes and CRC-32 follow it in a data
    // descriptor, and the encryption header checks against the time instead.
    record.Flags = encoder.LevelFlags() | FlagDescriptor | (FOptions.Password.isEmpty() ? 0 : FlagEncrypted)
                   | (AItem.Utf8 ? FlagUtf8 : 0);
    record.Method = encoder.Method();
    // The header goes out before the compressed size is known, so the choice of ZIP64 rests on the
    // worst case. deflateBound without a stream gives a cautious estimate that fits any settings.
    const quint64 bound = quint64(deflateBound(nullptr, uLong(std::max<qint64>(expected, 0)))) + CryptHeaderSize;
    const bool zip64 = FOptions.ForceZip64 || bound >= Max32 || quint64(expected) >= Max32;
    if (!FOut.WriteRecord(LocalHeader(record, true, zip64), record.Disk, record.Offset))
        return FailOutput(AItem.DisplayName);
    QByteArray out;
    out.reserve(ChunkSize * 2);
    // Nothing reaches the archive yet: a possible encryption header stays in out and is written
    // with the first block. The check byte is the high byte of the DOS time, 0x6D for 0x6DAF, and
    // ReadEntry makes the same choice when it sees the descriptor flag.
    if (!encoder.Begin(quint8(record.DosTime >> 8), out)) return Fail(AItem.DisplayName, u"compression failed"_s, zeWrite);
    QByteArray in(qsizetype(1024) * 1024, Qt::Uninitialized);
    qint64 left = expected;
    while (left > 0) {
        const qint64 got = file.read(in.data(), std::min<qint64>(left, in.size()));
        if (got <= 0) break;  // the file shrank: store what there is
        left -= got;
        if (!encoder.Feed(in.constData(), got, out)) return Fail(AItem.DisplayName, u"compression failed"_s, zeWrite);
        if (!FOut.Write(out.constData(), out.size())) return FailOutput(AItem.DisplayName);
        out.clear();
        ADone += got;
        if (!Progress(ADone, ATotal, AItem.DisplayName)) return false;
    }
    // read returns 0 or less both at the end of a shrunken file and on an error; only the error
    // state tells them apart.
    if (file.error() != QFileDevice::NoError)
        return Fail(AItem.DisplayName, sourceError(AItem.SourcePath, file), zeOpenSource);
    if (!encoder.End(out)) return Fail(AItem.DisplayName, u"compression failed"_s, zeWrite);
    if (!FOut.Write(out.constData(), out.size())) return FailOutput(AItem.DisplayName);
    // The caller's total was summed from file sizes, so adding the rest lets the progress still
    // reach it.
    ADone += left;  // what the file lost meanwhile still counts as done
    record.Crc = encoder.Crc();
    record.Size = encoder.Size();
    record.CompressedSize = encoder.CompressedSize();
    // The local header and the width of the descriptor were settled before the data, so a size
    // over the limit cannot be saved by changing to ZIP64 now.
    if (!zip64 && (record.Size >= Max32 || record.CompressedSize >= Max32))
        return Fail(AItem.DisplayName, u"the entry grew beyond 4 GiB while it was written"_s, zeTooLarge);
    QByteArray descriptor;
    // The descriptor has the compressed size first and takes 16 bytes, or 24 with ZIP64 sizes. It
    // goes out as a record, so it is not split between volumes.
    put32(descriptor, SigSplit);
    put32(descriptor, record.Crc);
    if (zip64) {
        put64(descriptor, record.CompressedSize);
        put64(descriptor, record.Size);
    } else {
        put32(descriptor, quint32(record.CompressedSize));
        put32(descriptor, quint32(record.Size));
    }
    if (!FOut.WriteRecord(descriptor)) return FailOutput(AItem.DisplayName);
    FCentral.push_back(record);
    return true;
}

bool TZipWriter::TImpl::WriteCentral()
{
    // These values count only for an archive without entries. Otherwise the first record replaces
    // them.
    quint32 startDisk = FOut.Disk();
    quint64 startOffset = FOut.Offset();
    quint64 centralSize = 0;
    std::vector<quint32> disks;
    disks.reserve(FCentral.size());
    for (size_t i = 0; i < FCentral.size(); ++i) {
        const TCentralRecord& record = FCentral[i];
        const bool force = FOptions.ForceZip64;
        QByteArray extra;
        const bool bigSize = force || record.Size >= Max32;
        const bool bigCompressed = force || record.CompressedSize >= Max32;
        const bool bigOffset = force || record.Offset >= Max32;
        const bool bigDisk = record.Disk >= Max16;
        // Only values that do not fit go into the extra field, in the fixed order size, compressed
        // size, offset, disk. Each one has its maximum in the normal field below, and ReadCentral
        // takes them back in the same order.
        if (bigSize) put64(extra, record.Size);
        if (bigCompressed) put64(extra, record.CompressedSize);
        if (bigOffset) put64(extra, record.Offset);
        if (bigDisk) put32(extra, record.Disk);
        const bool zip64 = !extra.isEmpty();
        QByteArray header;
        header.reserve(CentralSize + record.Name.size() + 32);
        put32(header, SigCentral);
        // Made by Unix when the entry carries a mode; else made by MS-DOS, a UTF-8 name as
        // made by NTFS: Info-ZIP reads the names of MS-DOS entries in the OEM code page even
        // when they carry the UTF-8 flag.
        const quint16 host = record.UnixMode != 0 ? HostUnix : (record.Flags & FlagUtf8) ? HostNtfs : 0;
        put16(header, host | (zip64 ? Version45 : Version20));
        put16(header, zip64 ? Version45 : Version20);
        put16(header, record.Flags);
        put16(header, record.Method);
        put16(header, record.DosTime);
        put16(header, record.DosDate);
        put32(header, record.Crc);
        put32(header, bigCompressed ? Max32 : quint32(record.CompressedSize));
        put32(header, bigSize ? Max32 : quint32(record.Size));
        put16(header, quint16(record.Name.size()));
        // The 4 added bytes are the id and length of the field: one large size makes 8 bytes of
        // values and a field of 12.
        put16(header, zip64 ? quint16(extra.size() + 4) : 0);
        put16(header, 0);  // comment
        put16(header, bigDisk ? Max16 : quint16(record.Disk));
        put16(header, 0);  // internal attributes
        put32(header, record.UnixMode != 0 ? ((UnixRegular | record.UnixMode) << 16) | DosArchive : DosArchive);
        put32(header, bigOffset ? Max32 : quint32(record.Offset));
        header.append(record.Name);
        if (zip64) {
            put16(header, 0x0001);
            put16(header, quint16(extra.size()));
            header.append(extra);
        }
        quint32 disk;
        quint64 offset;
        if (!FOut.WriteRecord(header, disk, offset)) return FailOutput(QString());
        // The first record may have been moved to a new volume by WriteRecord, so the start of the
        // directory is what it returned and not the position before it.
        if (i == 0) {
            startDisk = disk;
            startOffset = offset;
        }
        disks.push_back(disk);
        centralSize += quint64(header.size());
    }
    const quint64 count = FCentral.size();
    // One value over its limit is enough to add the ZIP64 end record and its locator.
    const bool zip64 = FOptions.ForceZip64 || count >= Max16 || centralSize >= Max32 || startOffset >= Max32
                       || startDisk >= Max16 || FOut.Disk() >= Max16;
    const qsizetype tailSize = EndSize + (zip64 ? End64Size + Locator64Size : 0);
    // Makes room for the whole tail first, 22 bytes or 98 with ZIP64. Its records contain their
    // own volume and offset, which would be wrong if the tail moved to another volume afterwards.
    if (!FOut.EnsureRoom(tailSize)) return FailOutput(QString());
    const quint32 lastDisk = FOut.Disk();
    const auto onLast = quint64(std::count(disks.begin(), disks.end(), lastDisk));
    QByteArray tail;
    if (zip64) {
        put32(tail, SigEnd64);
        // The size stored here leaves out the signature and the size field itself: 56 - 12 = 44.
        put64(tail, End64Size - 12);
        put16(tail, Version45);
        put16(tail, Version45);
        put32(tail, lastDisk);
        put32(tail, startDisk);
        put64(tail, onLast);
        put64(tail, count);
        put64(tail, centralSize);
        put64(tail, startOffset);
        put32(tail, SigLocator64);
        put32(tail, lastDisk);
        // The tail begins with the ZIP64 end record, so the current offset is where that record
        // will lie.
        put64(tail, FOut.Offset());
        // A count of volumes, hence one more than the last index.
        put32(tail, lastDisk + 1);
    }
    put32(tail, SigEnd);
    put16(tail, clamp16(lastDisk));
    put16(tail, clamp16(startDisk));
    put16(tail, clamp16(onLast));
    put16(tail, clamp16(count));
    put32(tail, clamp32(centralSize));
    put32(tail, clamp32(startOffset));
    put16(tail, 0);
    if (!FOut.WriteRecord(tail) || !FOut.Finish()) return FailOutput(QString());
    return true;
}

bool TZipWriter::TImpl::Write(const QList<TZipWriteItem>& AItems, const TZipWriteEvents& AEvents)
{
    FEvents = &AEvents;
    FOut.OnNewVolume = AEvents.NewVolume;
    FOut.OnDiskFull = AEvents.DiskFull;
    std::vector<bool> streamed(size_t(AItems.size()), false);
    qint64 total = 0;
    for (qsizetype i = 0; i < AItems.size(); ++i) {
        const TZipWriteItem& item = AItems[i];
        // The name length has 16 bits in both headers, so a longer name is refused before anything
        // is compressed.
        if (item.Name.size() > Max16) return Fail(item.DisplayName, u"the entry name is too long"_s, zeTooLarge);
        const qint64 size = item.SourcePath.isEmpty() ? item.Data.size() : QFileInfo(item.SourcePath).size();
        // Only files can be streamed. Data already in memory is always given to the workers,
        // whatever its size.
        streamed[size_t(i)] = !item.SourcePath.isEmpty() && size > FOptions.StreamThreshold;
        total += size;
    }
    StartWorkers(AItems, streamed);
    // The workers read AItems and streamed: they stop before these go, also on an exception.
    struct TStop
    {
        TImpl* Owner;
        ~TStop() { Owner->StopWorkers(); }
    } stop{this};
    bool ok = true;
    qint64 done = 0;
    for (qsizetype i = 0; ok && i < AItems.size(); ++i) {
        const TZipWriteItem& item = AItems[i];
        {
            // Moving FWriting on shifts the window, so the workers have to be woken to look again.
            std::lock_guard lock(FLock);
            FWriting = size_t(i);
        }
        FChanged.notify_all();
        ok = Progress(done, total, item.DisplayName);
        if (!ok) break;
        if (streamed[size_t(i)]) {
            ok = WriteStreamed(item, done, total);
            continue;
        }
        TPrepared prepared;
        {
            std::unique_lock lock(FLock);
            // Entries finish in any order, but the writer waits for exactly this one, so the
            // archive keeps the order of the list.
            FChanged.wait(lock, [&] { return FPrepared[size_t(i)].Ready; });
            // Moved out, so the payload belongs to the writer and is gone from FPrepared while
            // later entries are still being prepared.
            prepared = std::move(FPrepared[size_t(i)]);
        }
        if (!prepared.Ok) {
            ok = Fail(item.DisplayName, prepared.Error, prepared.Code, prepared.Native);
            break;
        }
        ok = WritePrepared(item, prepared);
        done += qint64(prepared.Size);
    }
    // No entry is needed any more, on success or failure, so the threads end before the directory
    // is written.
    StopWorkers();
    // The last chance to cancel comes before the directory, because WriteCentral ends by making
    // the archive final.
    if (ok) ok = Progress(total, total, QString()) && WriteCentral();
    if (!ok) {
        FOut.Abort();
        return false;
    }
    FDone = true;
    return true;
}

TZipWriter::TZipWriter() : FImpl(std::make_unique<TImpl>()) {}
TZipWriter::~TZipWriter() = default;

bool TZipWriter::Open(const TZipWriterOptions& AOptions, QString& AError)
{
    // True from a successful Open until Finish or Abort lets go of the file.
    if (FImpl->FOut.IsOpen()) {
        AError = u"an archive is open already"_s;
        return false;
    }
    if (AOptions.VolumeSize > 0 && AOptions.VolumeSize < MinVolumeSize) {
        AError = u"the volume size %1 is below %2 bytes"_s.arg(AOptions.VolumeSize).arg(MinVolumeSize);
        return false;
    }
    FImpl->FOptions = AOptions;
    // Level 0 stores; 9 is the highest level that zlib takes.
    FImpl->FOptions.Level = std::clamp(AOptions.Level, 0, 9);
    return FImpl->FOut.Open(AOptions.Path, AOptions.VolumeSize, AError);
}

bool TZipWriter::Write(const QList<TZipWriteItem>& AItems, const TZipWriteEvents& AEvents)
{
    // Without an open output there is no state to undo, so the failure goes straight to the
    // callback.
    if (!FImpl->FOut.IsOpen()) {
        if (AEvents.Failure) AEvents.Failure(QString(), u"no archive is open for writing"_s, zeWrite, 0);
        return false;
    }
    return FImpl->Write(AItems, AEvents);
}

void TZipWriter::Abort()
{
    FImpl->FOut.Abort();
}

bool TZipWriter::IsOpen() const
{
    return FImpl->FOut.IsOpen();
}

QStringList TZipWriter::Files() const
{
    return FImpl->FOut.Files();
}

qint64 TZipWriter::Size() const
{
    return FImpl->FOut.Size();
}

QList<TZipWrittenFile> TZipWriter::WrittenFiles() const
{
    return FImpl->FOut.WrittenFiles();
}

// --- Reader ---------------------------------------------------------------------------------

bool TZipEntry::IsDirectory() const
{
    return Name.endsWith(u'/') || Name.endsWith(u'\\');
}

bool TZipEntry::IsLink() const
{
    const int host = MadeBy >> 8;
    const bool unixMode = host == 3 || host == 19;  // Unix, OS X
    // The upper 16 bits hold the Unix mode; 0120000 among its type bits marks a symbolic link.
    if (unixMode && ((ExternalAttributes >> 16) & 0170000) == 0120000) return true;
    // 0x400 is the Windows attribute for a reparse point, which covers links and junctions. It is
    // tested for every host.
    return (ExternalAttributes & 0x400) != 0;
}

int TZipEntry::UnixPermissions() const
{
    // -1 means that the entry says nothing about permissions: made on another system, or with a
    // mode of 0. Attributes of 0x81A40000 give 0644.
    if ((MadeBy >> 8) != 3) return -1;
    const quint32 mode = ExternalAttributes >> 16;
    if (mode == 0) return -1;
    return int(mode & 0777);
}

QString SafeEntryPath(const QString& AName)
{
    // Turns an entry name into a relative path with forward slashes, or an empty string if it is
    // refused. "a\.\b//c" becomes "a/b/c", while "/a", "a/../b" and "C:/a" give an empty string,
    // so callers must test for that before using the result.
    QString name = AName;
    name.replace(u'\\', u'/');
    if (name.startsWith(u'/') || name.contains(QChar(0))) return {};
    QStringList parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"."_s) continue;
        // Refused even where the path would stay inside, as in "a/../b"; nothing is resolved here.
        if (part == u".."_s) return {};
        parts.append(part);
    }
    if (parts.isEmpty()) return {};
    const QString& first = parts.constFirst();
    // A drive letter matters only in front, so just the first part is tested, after "." parts and
    // empty ones are gone.
    if (first.size() >= 2 && first[1] == u':' && first[0].isLetter()) return {};
    return parts.join(u'/');
}

namespace {

struct TVolume
{
    QString Path;
    // Position of the first byte of this volume in the joined archive, the sum of the sizes before
    // it.
    qint64 Start = 0;
    qint64 Size = 0;
};

struct TEndRecord
{
    quint32 ThisDisk = 0;
    quint32 CentralDisk = 0;
    quint64 Entries = 0;
    quint64 CentralSize = 0;
    quint64 CentralOffset = 0;
};

}  // namespace

class TZipReader::TImpl
{
public:
    bool ReadAt(qint64 APos, char* AData, qint64 ASize);
    bool FindEnd(int AVolume, TEndRecord& AEnd, QString& AError);
    bool ReadCentral(const TEndRecord& AEnd, QString& AError);
    bool Global(quint32 ADisk, quint64 AOffset, qint64& APos) const;
    void AddVolume(const QString& APath, qint64 ASize);

    // Set by OpenDevice and not owned, so the device must outlive the reader. While it is null,
    // ReadAt opens the volume files itself.
    QIODevice* FDevice = nullptr;
    std::vector<TVolume> FVolumes;
    qint64 FTotal = 0;
    std::unique_ptr<QFile> FFile;
    // Index of the volume held open in FFile, or -1. Only one volume is open at a time.
    int FFileIndex = -1;
    QList<TZipEntry> FEntries;
};

void TZipReader::TImpl::AddVolume(const QString& APath, qint64 ASize)
{
    // Start is the total so far, so volumes must be added in order and without gaps.
    FVolumes.push_back({APath, FTotal, ASize});
    FTotal += ASize;
}

bool TZipReader::TImpl::ReadAt(qint64 APos, char* AData, qint64 ASize)
{
    // Comparing with what is left after APos avoids the sum of the two, which could overflow.
    if (APos < 0 || ASize < 0 || APos > FTotal || ASize > FTotal - APos) return false;
    while (ASize > 0) {
        // Finds the first volume that starts after APos; the one before it holds the position.
        // With two volumes of 100 and 50 bytes, a read of 20 at position 90 takes 10 bytes from
        // the first and 10 from the start of the second.
        const auto it = std::upper_bound(FVolumes.begin(), FVolumes.end(), APos,
                                         [](qint64 APosition, const TVolume& AVolume) { return APosition < AVolume.Start; });
        if (it == FVolumes.begin()) return false;
        const int index = int(it - FVolumes.begin()) - 1;
        const TVolume& volume = FVolumes[size_t(index)];
        QIODevice* device = FDevice;
        if (!device) {
            if (FFileIndex != index) {
                FFile.reset();
                // Reset before the open, so a failed open cannot leave an index that matches while
                // no file is held.
                FFileIndex = -1;
                auto file = std::make_unique<QFile>(volume.Path);
                if (!file->open(QIODevice::ReadOnly)) return false;
                FFile = std::move(file);
                FFileIndex = index;
            }
            device = FFile.get();
        }
        const qint64 part = std::min(ASize, volume.Start + volume.Size - APos);
        if (part <= 0 || !device->seek(APos - volume.Start) || device->read(AData, part) != part) return false;
        APos += part;
        AData += part;
        ASize -= part;
    }
    return true;
}

bool TZipReader::TImpl::Global(quint32 ADisk, quint64 AOffset, qint64& APos) const
{
    if (ADisk >= FVolumes.size()) return false;
    const TVolume& volume = FVolumes[ADisk];
    // An offset equal to the size is allowed: it is the end of this volume and the start of the
    // next.
    if (AOffset > quint64(volume.Size)) return false;
    APos = volume.Start + qint64(AOffset);
    return true;
}

bool TZipReader::TImpl::FindEnd(int AVolume, TEndRecord& AEnd, QString& AError)
{
    const TVolume& volume = FVolumes[size_t(AVolume)];
    // The end record is 22 bytes plus a comment of up to 65535, so it must begin within the last
    // 65557 bytes.
    const qint64 tailSize = std::min<qint64>(volume.Size, EndSize + 0xFFFF);
    if (tailSize < EndSize) {
        AError = u"the file is too short for a zip archive"_s;
        return false;
    }
    QByteArray tail(tailSize, Qt::Uninitialized);
    if (!ReadAt(volume.Start + volume.Size - tailSize, tail.data(), tailSize)) {
        AError = u"cannot read %1"_s.arg(volume.Path);
        return false;
    }
    // The record closest to the end whose comment ends with the file; else one that fits.
    qsizetype found = -1;
    // The signature may also turn up inside a comment or in data. Going back from the end, a
    // record whose comment reaches exactly to the end wins at once. The last one that merely fits
    // is kept in case none does, which covers extra bytes after the archive.
    for (qsizetype i = tailSize - EndSize; i >= 0; --i) {
        if (get32(tail.constData() + i) != SigEnd) continue;
        const qsizetype end = i + EndSize + get16(tail.constData() + i + 20);
        if (end == tailSize) {
            found = i;
            break;
        }
        if (end < tailSize && found < 0) found = i;
    }
    if (found < 0) {
        AError = u"no end of central directory record"_s;
        return false;
    }
    const char* p = tail.constData() + found;
    AEnd.ThisDisk = get16(p + 4);
    AEnd.CentralDisk = get16(p + 6);
    AEnd.Entries = get16(p + 10);
    AEnd.CentralSize = get32(p + 12);
    AEnd.CentralOffset = get32(p + 16);
    // Without a locator directly before the end record, the 16 and 32 bit values stand as they
    // are.
    if (found < Locator64Size || get32(p - Locator64Size) != SigLocator64) return true;

    const char* locator = p - Locator64Size;
    qint64 position;
    QByteArray record(End64Size, Qt::Uninitialized);
    const quint32 end64Disk = get32(locator + 4);
    if (!Global(end64Disk, get64(locator + 8), position) || !ReadAt(position, record.data(), End64Size)
        || get32(record.constData()) != SigEnd64) {
        AError = u"broken ZIP64 end of central directory"_s;
        return false;
    }
    // With ZIP64 all values come from the larger record, so the maximum marks in the short one
    // need no checking.
    p = record.constData();
    AEnd.ThisDisk = get32(p + 16);
    AEnd.CentralDisk = get32(p + 20);
    AEnd.Entries = get64(p + 32);
    AEnd.CentralSize = get64(p + 40);
    AEnd.CentralOffset = get64(p + 48);
    return true;
}

bool TZipReader::TImpl::ReadCentral(const TEndRecord& AEnd, QString& AError)
{
    const auto broken = [&](const QString& AWhy) {
        AError = u"broken central directory: %1"_s.arg(AWhy);
        return false;
    };
    qint64 start;
    // Global also ensures that start is not beyond FTotal, so the subtraction in the next check
    // cannot go negative.
    if (!Global(AEnd.CentralDisk, AEnd.CentralOffset, start)) return broken(u"its start lies outside the archive"_s);
    if (AEnd.CentralSize > quint64(FTotal - start)) return broken(u"it runs past the end"_s);
    if (qint64(AEnd.CentralSize) > MaxCentralSize) return broken(u"it is too large"_s);
    // Each entry takes at least 46 bytes, so a directory of 460 bytes can hold 10 at most. This
    // bounds the count before memory is reserved for it.
    if (AEnd.Entries > AEnd.CentralSize / CentralSize) return broken(u"more entries than it can hold"_s);
    QByteArray central(qsizetype(AEnd.CentralSize), Qt::Uninitialized);
    if (!ReadAt(start, central.data(), central.size())) return broken(u"cannot be read"_s);

    const char* data = central.constData();
    const qsizetype size = central.size();
    qsizetype pos = 0;
    FEntries.clear();
    FEntries.reserve(qsizetype(AEnd.Entries));
    for (quint64 n = 0; n < AEnd.Entries; ++n) {
        if (size - pos < CentralSize || get32(data + pos) != SigCentral) return broken(u"entry %1 is missing"_s.arg(n + 1));
        const char* p = data + pos;
        const qsizetype nameSize = get16(p + 28);
        const qsizetype extraSize = get16(p + 30);
        const qsizetype commentSize = get16(p + 32);
        // Checked before name, extra field and comment are touched, so the reads below stay inside
        // the buffer.
        if (size - pos - CentralSize < nameSize + extraSize + commentSize)
            return broken(u"entry %1 runs past the end"_s.arg(n + 1));
        TZipEntry entry;
        entry.MadeBy = get16(p + 4);
        entry.Flags = get16(p + 8);
        entry.Method = get16(p + 10);
        entry.DosTime = get16(p + 12);
        entry.DosDate = get16(p + 14);
        entry.Crc = get32(p + 16);
        entry.CompressedSize = get32(p + 20);
        entry.Size = get32(p + 24);
        entry.Disk = get16(p + 34);
        entry.ExternalAttributes = get32(p + 38);
        entry.LocalOffset = get32(p + 42);
        const char* name = p + CentralSize;
        entry.Name = (entry.Flags & FlagUtf8) ? QString::fromUtf8(name, nameSize) : VMAnsiDecode(name, nameSize);
        // ZIP64 values follow in the order of the fields that are at their maximum.
        const char* extra = name + nameSize;
        for (qsizetype e = 0; e + 4 <= extraSize;) {
            const quint16 id = get16(extra + e);
            const qsizetype length = get16(extra + e + 2);
            // A field that claims more than is left ends the search; the entry is kept with what
            // was read so far.
            if (e + 4 + length > extraSize) break;
            if (id == 0x0001) {
                const char* field = extra + e + 4;
                qsizetype left = length;
                const auto take64 = [&](quint64& AValue) {
                    if (left < 8) return false;
                    AValue = get64(field);
                    field += 8;
                    left -= 8;
                    return true;
                };
                // Only a field at its maximum has a value here, so each test decides whether the
                // next 8 bytes belong to it. If only the offset is at its maximum, the first 8
                // bytes are the offset. Testing in another order would mix up the values.
                if (entry.Size == Max32 && !take64(entry.Size)) return broken(u"short ZIP64 field"_s);
                if (entry.CompressedSize == Max32 && !take64(entry.CompressedSize)) return broken(u"short ZIP64 field"_s);
                if (entry.LocalOffset == Max32 && !take64(entry.LocalOffset)) return broken(u"short ZIP64 field"_s);
                if (entry.Disk == Max16) {
                    if (left < 4) return broken(u"short ZIP64 field"_s);
                    entry.Disk = get32(field);
                }
            }
            e += 4 + length;
        }
        FEntries.append(entry);
        pos += CentralSize + nameSize + extraSize + commentSize;
    }
    return true;
}

TZipReader::TZipReader() : FImpl(std::make_unique<TImpl>()) {}
TZipReader::~TZipReader() = default;

bool TZipReader::OpenFile(const QString& APath, QString& AError)
{
    *FImpl = TImpl();
    // The state of an earlier archive has just been replaced, so a failed open does not leave the
    // old entries in place.
    const QFileInfo info(APath);
    if (!info.isFile()) {
        AError = u"%1 is not a file"_s.arg(APath);
        return false;
    }
    // "<name>.001" opens the numbered set; the set ends with the first volume whose end
    // record names it as the last one (volumes of an older, longer set may follow).
    const bool numbered = APath.endsWith(u".001"_s);
    const QString base = numbered ? APath.chopped(4) : APath;
    FImpl->AddVolume(APath, info.size());
    if (numbered) {
        // Stops at the first number without a file, so volumes after a gap are not seen.
        for (int n = 2; n <= 65536; ++n) {
            const QFileInfo next(volumeName(base, n));
            if (!next.isFile()) break;
            FImpl->AddVolume(next.filePath(), next.size());
        }
    }
    TEndRecord end;
    int last = -1;
    QString error;
    for (int i = 0; i < int(FImpl->FVolumes.size()); ++i) {
        TEndRecord candidate;
        QString why;
        // If a new set of three lies beside .004 and .005 of an older one, the volume at index 2
        // names disk 2 as the last, and the search ends there.
        if (FImpl->FindEnd(i, candidate, why) && candidate.ThisDisk == quint32(i)) {
            end = candidate;
            last = i;
            break;
        }
        // Stays empty if an end record was found but names another disk. The messages below use
        // that to tell a lone volume of a set from a broken file.
        if (error.isEmpty()) error = why;
    }
    if (last < 0) {
        if (FImpl->FVolumes.size() > 1)
            AError = u"%1: no volume ends the archive (volumes missing or broken)"_s.arg(APath);
        else if (error.isEmpty())
            AError = u"%1: a volume of a split archive whose other volumes are missing"_s.arg(APath);
        else
            AError = u"%1: %2"_s.arg(APath, error);
        return false;
    }
    FImpl->FVolumes.resize(size_t(last) + 1);
    // Dropping the volumes that follow needs a new total, since the bounds checks in ReadAt and
    // ReadCentral rely on it.
    FImpl->FTotal = FImpl->FVolumes.back().Start + FImpl->FVolumes.back().Size;
    if (end.CentralDisk > end.ThisDisk) {
        AError = u"%1: broken end record"_s.arg(APath);
        return false;
    }
    if (!FImpl->ReadCentral(end, error)) {
        AError = u"%1: %2"_s.arg(APath, error);
        return false;
    }
    return true;
}

bool TZipReader::OpenDevice(QIODevice* ADevice, QString& AError)
{
    *FImpl = TImpl();
    // The end record is found by seeking from the end, which a sequential device cannot do.
    if (!ADevice || !ADevice->isOpen() || ADevice->isSequential()) {
        AError = u"the stream cannot be read"_s;
        return false;
    }
    FImpl->FDevice = ADevice;
    // The whole device is one volume without a path, so VolumePaths returns an empty list for it.
    FImpl->AddVolume(QString(), ADevice->size());
    TEndRecord end;
    QString error;
    if (!FImpl->FindEnd(0, end, error)) {
        AError = error;
        return false;
    }
    // A device can stand for a single volume only, so any other disk number means that it is part
    // of a set.
    if (end.ThisDisk != 0 || end.CentralDisk != 0) {
        AError = u"a volume of a split archive whose other volumes are missing"_s;
        return false;
    }
    return FImpl->ReadCentral(end, AError);
}

const QList<TZipEntry>& TZipReader::Entries() const
{
    // A reference to the reader's own list, which the next open replaces.
    return FImpl->FEntries;
}

QStringList TZipReader::VolumePaths() const
{
    QStringList paths;
    for (const TVolume& volume : FImpl->FVolumes)
        if (!volume.Path.isEmpty()) paths.append(volume.Path);
    return paths;
}

qint64 TZipReader::Size() const
{
    return FImpl->FTotal;
}

TZipReadResult TZipReader::ReadEntry(const TZipEntry& AEntry, const QByteArray& APassword,
                                     const std::function<bool(const char*, qsizetype)>& ASink,
                                     const std::function<bool(qint64)>& AProgress, QString& AError, int& ACode)
{
    // Sets code and text together. The two BadPassword returns do not use it, so they leave ACode
    // at zeNone and AError as it was.
    const auto failed = [&](int ACodeValue, const QString& AWhy) {
        ACode = ACodeValue;
        AError = AWhy;
        return TZipReadResult::Failed;
    };
    ACode = zeNone;
    if (AEntry.Flags & FlagStrong) return failed(zeUnsupported, u"strong encryption is not supported"_s);
    if (AEntry.Method != MethodStored && AEntry.Method != MethodDeflated)
        return failed(zeUnsupported, u"compression method %1 is not supported"_s.arg(AEntry.Method));

    qint64 position;
    char local[LocalSize];
    if (!FImpl->Global(AEntry.Disk, AEntry.LocalOffset, position) || !FImpl->ReadAt(position, local, LocalSize)
        || get32(local) != SigLocal)
        return failed(zeCorrupt, u"the local header is missing"_s);
    // The name and extra field of the local header may differ in length from those in the
    // directory, so the start of the data comes from the local lengths at offsets 26 and 28.
    position += LocalSize + get16(local + 26) + get16(local + 28);
    if (position > FImpl->FTotal || AEntry.CompressedSize > quint64(FImpl->FTotal - position))
        return failed(zeCorrupt, u"the data runs past the end of the archive"_s);

    qint64 left = qint64(AEntry.CompressedSize);
    std::unique_ptr<TZipCrypto> crypto;
    if (AEntry.IsEncrypted()) {
        if (APassword.isEmpty()) return TZipReadResult::BadPassword;
        if (left < CryptHeaderSize) return failed(zeCorrupt, u"the encryption header is cut short"_s);
        char header[CryptHeaderSize];
        if (!FImpl->ReadAt(position, header, CryptHeaderSize)) return failed(zeCorrupt, u"cannot read the data"_s);
        crypto = std::make_unique<TZipCrypto>(APassword);
        crypto->Decrypt(header, CryptHeaderSize);
        // The same choice as in the writer: the high byte of the time with a descriptor, else the
        // top byte of the CRC. A single byte also matches by chance, so a wrong password can get
        // past this test and show up later as broken data or a CRC mismatch.
        const quint8 check = (AEntry.Flags & FlagDescriptor) ? quint8(AEntry.DosTime >> 8) : quint8(AEntry.Crc >> 24);
        if (quint8(header[CryptHeaderSize - 1]) != check) return TZipReadResult::BadPassword;
        position += CryptHeaderSize;
        left -= CryptHeaderSize;
    }
    // Progress counts compressed bytes, so an encrypted entry starts at 12.
    qint64 consumed = qint64(AEntry.CompressedSize) - left;
    if (AEntry.Method == MethodStored && quint64(left) != AEntry.Size)
        return failed(zeCorrupt, u"the stored size does not match"_s);

    z_stream stream{};
    const bool inflating = AEntry.Method == MethodDeflated;
    if (inflating && inflateInit2(&stream, -MAX_WBITS) != Z_OK) return failed(zeCorrupt, u"cannot start inflating"_s);
    // Ends the inflate stream on every return below, including the failures.
    struct TEnd
    {
        z_stream* Stream;
        bool Active;
        ~TEnd()
        {
            if (Active) inflateEnd(Stream);
        }
    } ender{&stream, inflating};

    QByteArray in(ChunkSize, Qt::Uninitialized);
    QByteArray out(inflating ? ChunkSize : 0, Qt::Uninitialized);
    quint32 crc = 0;
    quint64 produced = 0;
    const auto deliver = [&](const char* AData, qsizetype ASize) {
        produced += quint64(ASize);
        // Tested before the block goes to the sink, so the sink never receives more than the
        // directory declares, however far the data would expand.
        if (produced > AEntry.Size) return false;
        crc = libdeflate_crc32(crc, AData, size_t(ASize));
        return true;
    };
    // An empty stored entry has nothing to read. An empty deflated one still needs its end mark
    // and goes through the loop.
    bool finished = !inflating && left == 0;
    while (!finished) {
        if (AProgress && !AProgress(consumed)) {
            ACode = zeCancelled;
            AError = u"cancelled"_s;
            return TZipReadResult::Cancelled;
        }
        qsizetype available = 0;
        if (left > 0) {
            available = qsizetype(std::min<qint64>(left, in.size()));
            if (!FImpl->ReadAt(position, in.data(), available)) return failed(zeCorrupt, u"cannot read the data"_s);
            if (crypto) crypto->Decrypt(in.data(), available);
            position += available;
            left -= available;
            consumed += available;
        }
        if (!inflating) {
            if (!deliver(in.constData(), available)) return failed(zeCorrupt, u"more data than the entry declares"_s);
            if (ASink && !ASink(in.constData(), available)) return failed(zeOutput, u"cannot write the content"_s);
            finished = left == 0;
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = uInt(available);
        // One block of input can fill the output buffer many times. The loop goes on while the
        // buffer came back full, since more may be waiting, or while input is left.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return failed(zeCorrupt, u"the compressed data is broken"_s);
            const qsizetype size = out.size() - qsizetype(stream.avail_out);
            if (!deliver(out.constData(), size)) return failed(zeCorrupt, u"more data than the entry declares"_s);
            if (size > 0 && ASink && !ASink(out.constData(), size)) return failed(zeOutput, u"cannot write the content"_s);
            if (result == Z_STREAM_END) {
                finished = true;
                break;
            }
            // No output, no input and nothing more to read: the stream can never reach its end.
            // With data still left, the same result only means that the next block is needed.
            if (result == Z_BUF_ERROR && size == 0 && stream.avail_in == 0 && left == 0)
                return failed(zeCorrupt, u"the compressed data ends early"_s);
        } while (stream.avail_out == 0 || stream.avail_in > 0);
        if (!finished && left == 0) return failed(zeCorrupt, u"the compressed data ends early"_s);
    }
    if (produced != AEntry.Size) return failed(zeCorrupt, u"the content is shorter than the entry declares"_s);
    // The sink already has the whole content at this point, so a caller should keep what it
    // received only when the result is Ok.
    if (crc != AEntry.Crc) return failed(zeCrc, u"CRC-32 mismatch"_s);
    if (AProgress && !AProgress(consumed)) {
        ACode = zeCancelled;
        AError = u"cancelled"_s;
        return TZipReadResult::Cancelled;
    }
    return TZipReadResult::Ok;
}

}  // namespace VMZipFormat
