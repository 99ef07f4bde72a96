/*
 * Creates, reads, extends and exports archives made of a fixed header and entries placed back to
 * back. NewFile or OpenFile comes first; opening walks the entry headers through ReadEntries into
 * the item list, Append adds an entry at the end of the file and to the list, and ExportFile
 * copies a body out by the offsets kept in its item. The archive is read and written at absolute
 * offsets, so the position of its descriptor does not matter. File-system errors throw, while
 * expected refusals return false or null.
 */
#include "VMArchive.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMClass.h"
#include "VMException.h"
#include "VMLog.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 HeaderSize = 256;
// The 9 characters of the signature fill 18 of these 32 bytes; the zeros after them end the text
// for fromUtf16le.
constexpr qint64 SignatureSize = 32;
constexpr qint32 ArchiveVersion = 1;
constexpr qint64 BlockSize = 1024 * 1024;
// Fixed part of an entry header: name length and date.
constexpr quint32 EntryHeaderFixed = 4 + 8;
// Stored names are file paths; a longer name length means a damaged entry (and would
// make the reader allocate whatever the file claims).
constexpr quint32 MaxNameBytes = 65536;
constexpr qint64 MaxLength = 0xFFFFFFFFLL;

const QString Signature = u"KRARCHIVE"_s;

QByteArray native(const QString& APath)
{
    return QFile::encodeName(APath);
}

QString systemMessage(int AError)
{
    char buffer[256];
    // The GNU strerror_r may return a text of its own and leave the buffer unused, so the returned
    // pointer is what counts.
    return QString::fromLocal8Bit(strerror_r(AError, buffer, sizeof buffer));
}

[[noreturn]] void raiseFileError(const QString& AWhat, const QString& APath, int AError)
{
    // One arg call fills the three places in a single pass, so a "%1" inside a path is not taken
    // for a placeholder.
    throw Exception(u"%1 \"%2\". %3"_s.arg(AWhat, APath, systemMessage(AError)));
}

int openFile(const QString& APath, int AFlags)
{
    // O_CLOEXEC keeps the descriptor out of programs started later. The mode 0666 matters only
    // with O_CREAT and is narrowed by the umask.
    const int fd = ::open(native(APath).constData(), AFlags | O_CLOEXEC, 0666);
    if (fd < 0) raiseFileError(u"Cannot open file"_s, APath, errno);
    return fd;
}

// Closes a descriptor when it goes out of scope.
class TFd
{
public:
    explicit TFd(int AFd) : FFd(AFd) {}
    ~TFd()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Closes now; the system error of the close, or 0.
    int Close()
    {
        // The descriptor is forgotten before it is closed, so a second Close or the destructor
        // cannot close the same number again after it has gone to another file.
        const int fd = std::exchange(FFd, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int FFd;
};

qint64 sizeOf(int AFd)
{
    struct stat st;
    return ::fstat(AFd, &st) == 0 ? qint64(st.st_size) : -1;
}

// Reads ASize bytes at AOffset (at the current position when negative); false when fewer
// came, errno set on an error (0 at the end of the file).
bool readExact(int AFd, qint64 AOffset, char* AData, qint64 ASize)
{
    while (ASize > 0) {
        const ssize_t got = AOffset >= 0 ? ::pread(AFd, AData, size_t(ASize), off_t(AOffset))
                                         : ::read(AFd, AData, size_t(ASize));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // read leaves errno alone at the end of the file; clearing it lets copyBytes tell a
            // short file, which it reports as EIO, from a real error.
            if (got == 0) errno = 0;
            return false;
        }
        AData += got;
        ASize -= got;
        if (AOffset >= 0) AOffset += got;
    }
    return true;
}

// Writes all of AData at AOffset (at the current position when negative).
bool writeAll(int AFd, qint64 AOffset, const char* AData, qint64 ASize)
{
    while (ASize > 0) {
        const ssize_t done = AOffset >= 0 ? ::pwrite(AFd, AData, size_t(ASize), off_t(AOffset))
                                          : ::write(AFd, AData, size_t(ASize));
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        AData += done;
        ASize -= done;
        if (AOffset >= 0) AOffset += done;
    }
    return true;
}

// Copies ASize bytes from ASource at ASourceOffset (its position when negative) to the
// position of ADest. Throws when a read comes up short or a write fails.
void copyBytes(int ASource, qint64 ASourceOffset, const QString& ASourceName, int ADest, qint64 ADestOffset,
               const QString& ADestName, qint64 ASize)
{
    // The buffer holds one block at most: 2.5 MiB is copied as 1, 1 and 0.5 MiB. With size 0 the
    // loop does not run.
    std::vector<char> block(size_t(std::min(ASize, BlockSize)));
    while (ASize > 0) {
        const qint64 piece = std::min(ASize, BlockSize);
        if (!readExact(ASource, ASourceOffset, block.data(), piece))
            raiseFileError(u"Cannot read file"_s, ASourceName, errno != 0 ? errno : EIO);
        if (!writeAll(ADest, ADestOffset, block.data(), piece)) raiseFileError(u"Cannot write file"_s, ADestName, errno);
        if (ASourceOffset >= 0) ASourceOffset += piece;
        if (ADestOffset >= 0) ADestOffset += piece;
        ASize -= piece;
    }
}

quint32 uint32At(const char* AData)
{
    return qFromLittleEndian<quint32>(AData);
}

void appendUInt32(QByteArray& AData, quint32 AValue)
{
    char bytes[4];
    qToLittleEndian(AValue, bytes);
    AData.append(bytes, 4);
}

QByteArray utf16le(const QString& AText)
{
    QByteArray data(AText.size() * 2, '\0');
    qToLittleEndian<quint16>(AText.utf16(), AText.size(), data.data());
    return data;
}

// UTF-16LE up to the first zero code unit.
QString fromUtf16le(const char* AData, qsizetype ABytes)
{
    QString text;
    // The condition needs both bytes of a unit, so an odd last byte is ignored.
    for (qsizetype i = 0; i + 1 < ABytes; i += 2) {
        const char16_t unit = qFromLittleEndian<quint16>(AData + i);
        if (unit == 0) break;
        text.append(QChar(unit));
    }
    return text;
}

QByteArray headerBytes()
{
    QByteArray header(HeaderSize, '\0');
    const QByteArray signature = utf16le(Signature);
    std::memcpy(header.data(), signature.constData(), size_t(signature.size()));
    qToLittleEndian<qint32>(ArchiveVersion, header.data() + SignatureSize);
    return header;
}

// The stored name: the file name, below ADirectory ("/" written as "\") when given.
QString storedName(const QString& APath, const QString& ADirectory)
{
    // Without a "/" lastIndexOf gives -1 and the whole path is the name. File "/x/a.jpg" with
    // directory "p/q" is stored as "p\q\a.jpg".
    const QString name = APath.mid(APath.lastIndexOf(u'/') + 1);
    if (ADirectory.isEmpty()) return name;
    QString folder = ADirectory;
    folder.replace(u'/', u'\\');
    if (!folder.endsWith(u'\\')) folder += u'\\';
    return folder + name;
}

// A stored name as a path below the export folder ("\" and "/" both separate folders,
// "." parts dropped); empty when it would leave the folder or names no file.
QString exportName(const QString& AName)
{
    QString name = AName;
    name.replace(u'\\', u'/');
    if (name.isEmpty() || name.startsWith(u'/') || name.endsWith(u'/')) return {};
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter()) return {};
    QStringList parts;
    // Empty parts vanish, so "sub\\.\a.jpg" becomes "sub/a.jpg". Any ".." refuses the whole name,
    // even one like "a\..\b" that would stay inside.
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".."_s) return {};
        if (part != u"."_s) parts.append(part);
    }
    return parts.join(u'/');
}

}  // namespace

TVMArchiveFile::~TVMArchiveFile()
{
    if (FHandle >= 0) ::close(FHandle);
}

void TVMArchiveFile::Reset()
{
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    FStreamFile.clear();
    // The entries of another file must never be read from this one.
    FItems.clear();
}

bool TVMArchiveFile::NewFile(const QString& AFile)
{
    if (FOpened) return false;
    std::lock_guard guard(FLock);
    Reset();
    if (VMFileExists(AFile)) VMDeleteFile(AFile);
    VMForceDirectories(AFile.left(AFile.lastIndexOf(u'/') + 1));
    VMCreatePreallocatedFile(AFile, 0);
    FHandle = openFile(AFile, O_RDWR | O_CREAT | O_TRUNC);
    FStreamFile = AFile;
    const QByteArray header = headerBytes();
    if (!writeAll(FHandle, 0, header.constData(), header.size())) raiseFileError(u"Cannot write file"_s, AFile, errno);
    // The object counts as open only once the header is written. After a throw above, a further
    // NewFile or OpenFile is still possible and its Reset closes the leftover descriptor.
    FArchiveFile = AFile;
    FOpened = true;
    return true;
}

bool TVMArchiveFile::OpenFile(const QString& AFile)
{
    if (FOpened || !VMFileExists(AFile) || VMGetFileSize(AFile) < HeaderSize) return false;
    std::lock_guard guard(FLock);
    Reset();
    FHandle = openFile(AFile, O_RDWR);
    FStreamFile = AFile;
    // The size is taken again from the open descriptor, because the file may have changed since
    // the check by name. This value bounds the entry walk.
    const qint64 size = sizeOf(FHandle);
    if (size < HeaderSize) return false;

    char header[SignatureSize + 4];
    if (!readExact(FHandle, 0, header, sizeof header)) return false;
    if (fromUtf16le(header, SignatureSize).compare(Signature, Qt::CaseInsensitive) != 0) return false;
    if (qFromLittleEndian<qint32>(header + SignatureSize) != ArchiveVersion) return false;
    // On failure the descriptor and the entries found so far are kept on purpose: ExportFile tests
    // FHandle, not FOpened, and can still export them.
    if (!ReadEntries(size)) return false;

    FArchiveFile = AFile;
    FOpened = true;
    return true;
}

// Steps from entry to entry by their lengths, without reading bodies. An entry at 256 named
// "a.jpg" with a 100-byte body has N = 10, H = 4 + 10 + 8 = 22 and total = 122; its body starts at
// 256 + 8 + 22 = 286 and the next entry at 256 + 8 + 122 = 386.
bool TVMArchiveFile::ReadEntries(qint64 AFileSize)
{
    FItems.clear();
    qint64 start = HeaderSize;
    while (start < AFileSize) {
        // total and H; total must cover the header, and the entry must end in the file.
        char lengths[8];
        if (AFileSize - start < 8 || !readExact(FHandle, start, lengths, 8)) return false;
        const quint32 total = uint32At(lengths);
        const quint32 headerLength = uint32At(lengths + 4);
        // The sum is made in 64 bits, so a total near the 32-bit limit cannot wrap round to a
        // small offset and pass the check.
        const qint64 next = start + 8 + qint64(total);
        if (total == 0 || next > AFileSize) return false;
        // These bounds keep the unsigned subtractions below from wrapping: headerLength - 4,
        // headerLength - EntryHeaderFixed and total - headerLength.
        if (headerLength < EntryHeaderFixed || headerLength > total) return false;

        char nameLength[4];
        if (!readExact(FHandle, start + 8, nameLength, 4)) return false;
        quint32 nameBytes = uint32At(nameLength);
        // A name longer than what follows in the header is not read: the name stays empty
        // and the date follows the length. A date that would overrun the header is damage.
        if (nameBytes > headerLength - 4) nameBytes = 0;
        // With H = 22, name lengths up to 10 are read, 11 to 18 are refused because the date would
        // not fit, and 19 or more have already become 0 above.
        if (nameBytes > MaxNameBytes || nameBytes > headerLength - EntryHeaderFixed) return false;
        QByteArray fields(qsizetype(nameBytes) + 8, '\0');
        if (!readExact(FHandle, start + 12, fields.data(), fields.size())) return false;

        // Equal lengths mean an empty body; such an entry is stepped over but not listed. Append
        // does list an empty file it has just written, so Count can be lower after reopening.
        if (total != headerLength) {
            auto item = std::make_unique<TVMArchiveFileItem>();
            item->FName = fromUtf16le(fields.constData(), nameBytes);
            // The date's eight bytes pass through an integer to fix their order, then are copied
            // bit for bit into the floating-point value.
            quint64 bits = qFromLittleEndian<quint64>(fields.constData() + nameBytes);
            std::memcpy(&item->FDate, &bits, sizeof bits);
            item->FStartPos = start;
            item->FBodyStartPos = start + 8 + headerLength;
            item->FSize = qint64(total) + 8;
            item->FBodySize = total - headerLength;
            FItems.push_back(std::move(item));
        }
        start = next;
    }
    return true;
}

TVMArchiveFileItem* TVMArchiveFile::WriteFile(const QString& AFile, const QString& ADirectory)
{
    if (!FOpened || !VMFileExists(AFile)) return nullptr;
    TVMFile info;
    if (!VMGetFileInfo(AFile, info)) return nullptr;
    return Append(AFile, info.Date, ADirectory);
}

TVMArchiveFileItem* TVMArchiveFile::WriteFile(const TVMFileEx* AFile, const QString& ADirectory)
{
    if (!AFile) return nullptr;
    return WriteFile(AFile->GetVMFile(), ADirectory);
}

TVMArchiveFileItem* TVMArchiveFile::WriteFile(const TVMFile& AFile, const QString& ADirectory)
{
    if (!FOpened || !VMFileExists(AFile.Path)) return nullptr;
    // The date comes from the caller's record and is not read from the disk again.
    return Append(AFile.Path, AFile.Date, ADirectory);
}

// Takes the lock itself, so a caller must not hold it: std::mutex is not recursive. The entry is
// written first and listed only when complete.
TVMArchiveFileItem* TVMArchiveFile::Append(const QString& APath, TDateTime ADate, const QString& ADirectory)
{
    std::lock_guard guard(FLock);
    TFd source(openFile(APath, O_RDONLY));
    const qint64 length = sizeOf(source.Get());
    if (length < 0) raiseFileError(u"Cannot read file"_s, APath, errno);

    const QString name = storedName(APath, ADirectory);
    const QByteArray nameBytes = utf16le(name);
    QByteArray header;
    appendUInt32(header, quint32(nameBytes.size()));
    header.append(nameBytes);
    quint64 bits;
    std::memcpy(&bits, &ADate, sizeof bits);
    char date[8];
    qToLittleEndian(bits, date);
    header.append(date, 8);
    // Longer bodies would not fit the entry's 32-bit lengths (and its size, total + 8).
    if (length > MaxLength - 8 - header.size()) {
        // Nothing has been written yet, so the archive is unchanged. With a 22-byte header the
        // largest body accepted is 4294967295 - 8 - 22 = 4294967265 bytes.
        VMLog(u"TVMArchiveFile.WriteFile"_s, u"too large for an archive entry: "_s + APath, TVMLogType::ltExclamation);
        return nullptr;
    }

    // The present end of the file is both where the new entry starts and where the file is cut
    // back to if writing fails.
    const qint64 start = sizeOf(FHandle);
    if (start < 0) raiseFileError(u"Cannot read file"_s, FStreamFile, errno);
    QByteArray lengths;
    appendUInt32(lengths, quint32(length + header.size()));
    appendUInt32(lengths, quint32(header.size()));
    try {
        if (!writeAll(FHandle, start, lengths.constData(), lengths.size()) ||
            !writeAll(FHandle, start + 8, header.constData(), header.size()))
            raiseFileError(u"Cannot write file"_s, FStreamFile, errno);
        // The source was just opened, so reading at its current position starts at 0. If it has
        // shrunk since it was measured, the copy throws and the entry is cut off; if it has grown,
        // only the measured length is stored.
        copyBytes(source.Get(), -1, APath, FHandle, start + 8 + header.size(), FStreamFile, length);
    } catch (...) {
        // A half-written entry would damage the archive for every later reader.
        if (::ftruncate(FHandle, off_t(start)) != 0)
            VMLog(u"TVMArchiveFile.WriteFile"_s, u"cannot cut off the unfinished entry: "_s + FStreamFile,
                  TVMLogType::ltExclamation);
        // The caller gets the original error; no item was added, so the list does not name the
        // failed entry.
        throw;
    }

    auto item = std::make_unique<TVMArchiveFileItem>();
    item->FName = name;
    item->FDate = ADate;
    item->FStartPos = start;
    item->FBodyStartPos = start + 8 + header.size();
    item->FSize = 8 + length + header.size();
    item->FBodySize = quint32(length);
    // The list owns the item. Items are held by pointer, so the returned address stays valid when
    // the vector grows.
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

bool TVMArchiveFile::ExportFile(int AIndex, const QString& AExportDir, bool AOverWrite)
{
    if (AIndex < 0 || AIndex >= Count()) return false;
    const QString folder = VMIncludePathDelimiter(AExportDir);
    if (!VMForceDirectories(folder)) return false;

    std::lock_guard guard(FLock);
    const TVMArchiveFileItem& item = *FItems[size_t(AIndex)];
    // The stored name comes from the archive file and may say anything, so it becomes a path only
    // after exportName has accepted it.
    const QString relative = exportName(item.Name());
    if (relative.isEmpty()) {
        VMLog(u"TVMArchiveFile.ExportFile"_s, u"entry name refused, it leaves the export folder: "_s + item.Name(),
              TVMLogType::ltExclamation);
        return false;
    }
    // The range is checked again at each export, since SetItems can replace the offsets and
    // another program can shorten the file. If the size cannot be read, sizeOf gives -1 and the
    // entry is refused.
    if (FHandle < 0 || item.BodyStartPos() < HeaderSize ||
        item.BodyStartPos() + qint64(item.BodySize()) > sizeOf(FHandle))
        return false;

    const QString target = folder + relative;
    if (!AOverWrite && VMFileExists(target)) return false;
    VMDeleteFile(target);
    // Whether the deletion worked is judged by the file being gone, not by a result of the call.
    if (VMFileExists(target)) return false;
    // The stored name can hold folders of its own, such as "sub/a.jpg", which must exist before
    // the file is opened.
    VMForceDirectories(target.left(target.lastIndexOf(u'/') + 1));
    VMCreatePreallocatedFile(target, 0);
    TFd dest(openFile(target, O_WRONLY | O_CREAT | O_TRUNC));
    try {
        copyBytes(FHandle, item.BodyStartPos(), FStreamFile, dest.Get(), -1, target, item.BodySize());
        // Closing explicitly matters because some write errors are reported only by close; the
        // destructor would drop them.
        if (const int error = dest.Close(); error != 0) raiseFileError(u"Cannot write file"_s, target, error);
    } catch (...) {
        // Does nothing if the descriptor was already closed above. The incomplete target is then
        // removed, so a failed export does not leave a file that looks finished.
        dest.Close();
        ::unlink(native(target).constData());
        throw;
    }
    // The dates are set last, after writing and closing, because writing would change the
    // modification time again.
    VMSetFileTimes(target, item.Date(), item.Date());
    return true;
}

TVMArchiveFileItem* TVMArchiveFile::GetItems(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FItems[size_t(AIndex)].get();
}

// Overwrites the listed item in memory, offsets and sizes included; the archive file is not
// changed. A later ExportFile works with the new values.
void TVMArchiveFile::SetItems(int AIndex, const TVMArchiveFileItem& AValue)
{
    *GetItems(AIndex) = AValue;
}
