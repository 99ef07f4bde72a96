#pragma once
// The zip format underneath TVMZip (VMZip.h): writing and reading archives with stored or
// deflated entries, traditional PKWARE encryption, ZIP64 records where sizes, offsets or
// counts need them, and split archives.
//
// A split archive follows the PKZIP split format: the first volume starts with the split
// signature, local headers and central records carry a volume number and an offset inside
// that volume, and the last volume holds the end records. Volumes are "<archive>.001",
// "<archive>.002", ...; renamed to "<archive>.z01", ... with the last one "<archive>.zip"
// they are the set that other zip tools read. Headers and end records never straddle two
// volumes; entry data may.
//
// Reading trusts nothing in the archive: every offset and size is checked against the
// bytes that exist, inflating never produces more than the entry declares, and every
// failure comes back as a result with a message. Entry names are returned as stored; the
// caller decides whether a name is safe to extract.
//
// Not thread-safe; a writer uses worker threads of its own while it writes.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QIODevice;

namespace VMZipFormat {

// Traditional PKWARE encryption (the "ZipCrypto" stream cipher).
class TZipCrypto
{
public:
    explicit TZipCrypto(const QByteArray& APassword);
    void Encrypt(char* AData, qsizetype ASize);
    void Decrypt(char* AData, qsizetype ASize);

private:
    void Update(quint8 AByte);

    quint32 FKeys[3];
};

// Local date and time of a file in the DOS form of zip headers (clamped to 1980..2107),
// and back (an invalid date gives an invalid QDateTime).
void ToDosDateTime(const QDateTime& ATime, quint16& ADate, quint16& ATimeOfDay);
QDateTime FromDosDateTime(quint16 ADate, quint16 ATimeOfDay);

// --- Writing ------------------------------------------------------------------------------

// One entry to write: a file on disk, or bytes held in memory when SourcePath is empty.
struct TZipWriteItem
{
    QByteArray Name;     // the stored name, as bytes
    QString SourcePath;  // the file whose content is stored
    QByteArray Data;     // the content when there is no file
    QString DisplayName; // for progress and failure reports
    bool Utf8 = false;   // Name is UTF-8: the entry carries the language-encoding flag
    // Permission bits of the source file (0777 mask); non-zero: the entry is made by Unix
    // and carries them, else it is made by MS-DOS.
    quint32 UnixMode = 0;
};

// The stored form of an entry name: "/" between folders ("\" counts as one too), in
// CP932 when the name comes back from it unchanged, else in UTF-8 (AUtf8 set).
QByteArray EncodeEntryName(const QString& AName, bool& AUtf8);

struct TZipWriterOptions
{
    QString Path;               // the archive; with a volume size the volumes are Path + ".001", ...
    qint64 VolumeSize = 0;      // 0: one file
    int Level = 6;              // 0: stored; 1 to 9: deflate level
    QByteArray Password;        // empty: not encrypted
    int Threads = 0;            // compressing threads; 0: one per processor, at most 8
    qint64 StreamThreshold = qint64(8) * 1024 * 1024;  // larger files are compressed while written
    bool ForceZip64 = false;    // ZIP64 records for every entry and the end (to test readers)
};

// One file of a finished archive: the size and CRC-32 of the bytes written to it, so that
// the file read back can be checked against what was written.
struct TZipWrittenFile
{
    QString Path;
    qint64 Size = 0;
    quint32 Crc = 0;
};

// Smallest volume size accepted: every header must fit in one volume.
inline constexpr qint64 MinVolumeSize = 65536;

// What a writer tells its owner. A failure ends the writing.
struct TZipWriteEvents
{
    // ADone of ATotal content bytes processed; false stops the writing (cancelled).
    std::function<bool(qint64 ADone, qint64 ATotal, const QString& AFile)> Progress;
    // Volume ANumber (counting from 1) is full; ANextName is the volume that follows.
    std::function<void(int ANumber, const QString& ANextName)> NewVolume;
    std::function<void(const QString& AFile, const QString& AMessage, int ACode, int ANative)> Failure;
    // A write failed for lack of space on volume ANumber.
    std::function<void(int ANumber, const QString& AName)> DiskFull;
};

// Failure codes reported through the events.
enum TZipError : int {
    zeNone = 0,
    zeOpenSource = 1,    // a source file could not be read
    zeWrite = 2,         // writing the archive failed
    zeTooLarge = 3,      // a field does not fit
    zeCorrupt = 4,       // a header or the data is broken
    zeUnsupported = 5,   // a method or encryption that is not supported
    zeCrc = 6,           // content does not match its CRC-32
    zeUnsafeName = 7,    // an entry name that leaves its folder
    zeLink = 8,          // an entry that is a link
    zeCancelled = 9,
    zeOutput = 10,       // the extracted file could not be written
};

class TZipWriter
{
public:
    TZipWriter();
    ~TZipWriter();  // an archive not finished is removed
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // Creates the archive's first file. False with AError when it cannot be made.
    bool Open(const TZipWriterOptions& AOptions, QString& AError);
    // Writes the entries and the central directory and closes the archive. False after a
    // failure or a cancel: what was written is removed then.
    bool Write(const QList<TZipWriteItem>& AItems, const TZipWriteEvents& AEvents);
    // Removes what was written (nothing once Write succeeded).
    void Abort();

    bool IsOpen() const;
    // The files of a finished archive: the volumes in order, or the one file.
    QStringList Files() const;
    // Bytes written so far over all files.
    qint64 Size() const;
    // The files of a finished archive, as Files(), with what was written to each.
    QList<TZipWrittenFile> WrittenFiles() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// --- Reading ------------------------------------------------------------------------------

struct TZipEntry
{
    QString Name;          // decoded (UTF-8 when flagged, else CP932), separators as stored
    quint16 MadeBy = 0;
    quint16 Flags = 0;
    quint16 Method = 0;
    quint16 DosTime = 0;
    quint16 DosDate = 0;
    quint32 Crc = 0;
    quint32 ExternalAttributes = 0;
    quint64 CompressedSize = 0;
    quint64 Size = 0;
    quint32 Disk = 0;
    quint64 LocalOffset = 0;

    bool IsEncrypted() const { return (Flags & 0x1) != 0; }
    bool IsDirectory() const;
    // A symbolic link (Unix mode) or a reparse point (DOS attribute 0x400).
    bool IsLink() const;
    // The permission bits (0777 mask) of an entry made by Unix that records a mode; -1
    // for every other entry.
    int UnixPermissions() const;
};

// The entry's path below its target folder with "/" between the parts ("\" and "/" are
// both separators; "." parts dropped), or empty when the name is empty, absolute, names
// a drive ("C:"), climbs out with "..", or holds a NUL.
QString SafeEntryPath(const QString& AName);

enum class TZipReadResult { Ok, BadPassword, Failed, Cancelled };

class TZipReader
{
public:
    TZipReader();
    ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    // Opens an archive file, or the set whose first volume APath names ("<name>.001").
    // The volumes that follow are found by name; the set ends with the first volume that
    // holds the end records for its own number. False with AError for anything broken.
    bool OpenFile(const QString& APath, QString& AError);
    // Opens an archive held in a device (not owned; it must stay open while reading).
    bool OpenDevice(QIODevice* ADevice, QString& AError);

    const QList<TZipEntry>& Entries() const;
    // The volume files of an opened set, in order (one file for a plain archive).
    QStringList VolumePaths() const;
    qint64 Size() const;

    // Reads one entry: decrypts, inflates and checks its size and CRC-32, handing the
    // content to ASink in pieces (ASink may be empty: the entry is only tested; ASink
    // returning false stops with Failed). AProgress gets the compressed bytes read so far
    // for this entry and returns false to cancel. BadPassword when the entry is encrypted
    // and the password is empty or wrong.
    TZipReadResult ReadEntry(const TZipEntry& AEntry, const QByteArray& APassword,
                             const std::function<bool(const char* AData, qsizetype ASize)>& ASink,
                             const std::function<bool(qint64 ADone)>& AProgress, QString& AError,
                             int& ACode);

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace VMZipFormat
