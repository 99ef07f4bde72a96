#pragma once
// Catalog cache files ("dcim.vmc"): a 256-byte header, then an append-only log of records,
// each the relative path of a media file, its date, three flags and tagged values (pixel
// size, EXIF record, movie record, JPEG thumbnail). TcaCacheFile keeps one such file open
// (exclusively locked) with an in-memory index of its records; TcaCacheManager is a list
// of them.
//
// The files come from customers' discs: every length read from one is checked against
// what is there, and a damaged file yields the records before the damage.

#include "VMExts.h"
#include "VMTypes.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QFile;
class QIODevice;
class TIEBitmap;
class TcaItem;
class TieExifData;
class TieMovieData;

// --- file format ---------------------------------------------------------------------------

inline constexpr int kCacheFileHeaderSize = 256;

// The 256-byte header of an empty cache file.
QByteArray VMCacheFileHeader();
// Whether the first 36 bytes of AHead carry the signature (without regard to case) and
// version 1.
bool VMIsCacheFileHeader(const QByteArray& AHead);

// One index entry: where a record lies and what its header says.
class TcaCache
{
public:
    const QString& RelativePath() const { return FRelativePath; }
    TDateTime FileDate() const { return FFileDate; }
    qint64 StartPos() const { return FStartPos; }
    qint64 BodyStartPos() const { return FBodyStartPos; }
    // The whole record in bytes, length fields included.
    quint32 Size() const { return FSize; }
    quint32 BodySize() const { return FBodySize; }
    bool IsBlank() const { return FBodySize == 0; }
    bool HasExif() const { return FHasExif; }
    bool HasMovieData() const { return FHasMovieData; }
    bool HasThumbnail() const { return FHasThumbnail; }

private:
    friend class TcaCacheFile;
    friend bool VMWalkCacheRecords(QIODevice*, qint64, std::vector<std::unique_ptr<TcaCache>>&);
    QString FRelativePath;
    TDateTime FFileDate = 0;
    qint64 FStartPos = 0;
    qint64 FBodyStartPos = 0;
    quint32 FSize = 0;
    quint32 FBodySize = 0;
    bool FHasExif = false;
    bool FHasMovieData = false;
    bool FHasThumbnail = false;
};

// Indexes the records of a cache file of ASize bytes from offset 256 on, appending one
// entry per record; false when the walk met damage (a cut length field, a record running
// past the end, a header length of 0 or above the record length). Reads headers only.
bool VMWalkCacheRecords(QIODevice* ADevice, qint64 ASize, std::vector<std::unique_ptr<TcaCache>>& AEntries);

// A record's values. Fields left out of a body keep what they hold.
struct TcaCacheValues
{
    TcaCacheValues();
    ~TcaCacheValues();
    TcaCacheValues(TcaCacheValues&&) noexcept;
    TcaCacheValues& operator=(TcaCacheValues&&) noexcept;

    bool HasSize = false;  // tags 100 and 101
    int ImageWidth = 0;
    int ImageHeight = 0;
    std::unique_ptr<TieExifData> Exif;
    std::unique_ptr<TieMovieData> Movie;
    std::unique_ptr<TIEBitmap> Thumbnail;  // decoded, non-empty
};

// The body of a record: tags 100 and 101 for the kinds JPEG to movie, the EXIF tags, the
// movie tags, then tag 9000 with AThumbnailJpeg when it is not empty.
QByteArray VMEncodeCacheBody(TVMExtType AKind, int AWidth, int AHeight, const TieExifData* AExif,
                             const TieMovieData* AMovie, const QByteArray& AThumbnailJpeg);
// A whole record: both length fields, the header and ABody.
QByteArray VMEncodeCacheRecord(const QString& ARelativePath, TDateTime AFileDate, bool AHasExif, bool AHasMovieData,
                               bool AHasThumbnail, const QByteArray& ABody);
// Decodes ABody into AValues. EXIF and movie tags need AValues.Exif and AValues.Movie to
// be there. False on an unknown tag or a value cut short by the end of the body.
bool VMDecodeCacheBody(const QByteArray& ABody, bool AWantThumbnail, TcaCacheValues& AValues);

// --- cache files -----------------------------------------------------------------------------

class TcaCacheFile
{
public:
    // An unloaded object; the file is not touched. AMaxSize of 0 or less: no limit.
    TcaCacheFile(const QString& ACacheFile, const QString& ABasePath, bool AReadOnly, qint64 AMaxSize);
    // Closes the file; the file stays on disk.
    virtual ~TcaCacheFile();
    TcaCacheFile(const TcaCacheFile&) = delete;
    TcaCacheFile& operator=(const TcaCacheFile&) = delete;

    const QString& CacheFile() const { return FCacheFile; }
    const QString& BasePath() const { return FBasePath; }
    bool ReadOnly() const { return FReadOnly; }
    qint64 MaxSize() const { return FMaxSize; }
    bool Loaded() const { return FLoaded; }
    int Count() const;
    TcaCache* Items(int AIndex) const;

    // Opens the file (exclusively) and builds the index, repairing a damaged writable
    // file. Throws Exception when the file is held by another holder or cannot be opened,
    // and when the repaired file cannot be moved into place.
    void LoadCacheFile(bool AForce);
    void ReleaseCacheFile();
    // Releases the file, then deletes it; true when it is gone.
    bool DeleteCacheFile();

    // Appends the item's record unless an entry for it exists (not blank) and AForce is
    // false; the new entry, the existing one, or none. With no relative base the item's
    // full path is the record's path.
    virtual TcaCache* WriteCache(TcaItem* AItem, bool AForce);
    TcaCache* WriteCache(TcaItem* AItem, const QString& ARelativeBase, bool AForce);
    TcaCache* WriteBlankCache(TcaItem* AItem);
    TcaCache* WriteBlankCache(TcaItem* AItem, const QString& ARelativeBase);
    // Appends a copy of the item's record for AToFile with AFileDate.
    TcaCache* CopyCache(TcaItem* AItem, const QString& AToFile, TDateTime AFileDate, const QString& ARelativeBase);
    // Fills the item from its record; marks it researched (and its thumbnail done when the
    // record gave one).
    virtual bool LoadCache(TcaItem* AItem, bool ALoadThumbnail);
    TcaCache* FindCache(TcaItem* AItem);
    // The newest entry with that path; both separators accepted, compared without case.
    TcaCache* FindCache(const QString& ARelativePath);
    static bool IsSupportExtType(const TcaItem* AItem);

private:
    bool OpenFile();
    void CloseFile();
    void CreateEmptyCacheFile();
    bool CompactTo(const QString& ADest);
    qint64 FileSize() const;
    TcaCache* Append(const QString& ARelativePath, TDateTime AFileDate, bool AHasExif, bool AHasMovieData,
                     bool AHasThumbnail, const QByteArray& ABody, TcaCache* AFallback);
    static QString MakeRelative(const QString& APath, const QString& ABase);

    QString FCacheFile;
    QString FBasePath;
    std::unique_ptr<QFile> FFS;
    bool FReadOnly = false;
    qint64 FMaxSize = 0;
    std::atomic<bool> FLoaded = false;
    mutable QRecursiveMutex FLockObj;
    std::vector<std::unique_ptr<TcaCache>> FItems;
};

// The cache files in use; owns them. Paths are compared without regard to case. Used by
// one thread at a time.
class TcaCacheManager
{
public:
    TcaCacheManager();
    virtual ~TcaCacheManager();
    TcaCacheManager(const TcaCacheManager&) = delete;
    TcaCacheManager& operator=(const TcaCacheManager&) = delete;

    void Clear();
    // Frees every object, last first; their files stay.
    void ClearCacheFiles();
    // None when the path is registered; a writable one first deletes any file there.
    TcaCacheFile* NewCacheFile(const QString& ACacheFile, const QString& ABasePath, bool AReadOnly, qint64 AMaxSize);
    // The registered object (its own settings kept), else a new registered one.
    TcaCacheFile* LoadCacheFile(const QString& ACacheFile, const QString& ABasePath, bool AReadOnly, qint64 AMaxSize);
    TcaCacheFile* FindCacheFile(const QString& ACacheFile) const;
    void RemoveCacheFile(const QString& ACacheFile);
    int Count() const { return static_cast<int>(FList.size()); }
    TcaCacheFile* Items(int AIndex) const;

private:
    std::vector<std::unique_ptr<TcaCacheFile>> FList;
};
