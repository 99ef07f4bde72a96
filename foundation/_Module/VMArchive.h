#pragma once
// The archive container: one file holding any number of files back to back, each with
// its stored name and date, uncompressed. Integers are little-endian:
//   0    32   "KRARCHIVE" in UTF-16LE, the rest zero
//   32   4    version (int32) 1
//   36   220  zero
//   256  ...  entries up to the end of the file
// An entry at S: total (uint32, header length + body length), header length H (uint32),
// the header (name length N in bytes (uint32), the name in UTF-16LE without terminator,
// the date as a double: days since 1899-12-30, local time), then the body. The next
// entry starts at S + 8 + total. Stored names separate folders with "\".
//
// Opening reads the entry headers only and refuses a file whose lengths do not add up
// (nothing is ever read past the end of the file). Exporting refuses names that would
// leave the export folder. There are no sharing modes here: other programs are not kept
// out of the open archive.

#include "VMFiles.h"
#include "VMTypes.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

class TVMArchiveFileItem
{
public:
    const QString& Name() const { return FName; }
    TDateTime Date() const { return FDate; }
    // Offset of the entry, and of its body.
    qint64 StartPos() const { return FStartPos; }
    qint64 BodyStartPos() const { return FBodyStartPos; }
    // The whole entry (total + 8), and the body.
    qint64 Size() const { return FSize; }
    quint32 BodySize() const { return FBodySize; }
    bool IsBlank() const { return FBodySize == 0; }

private:
    friend class TVMArchiveFile;

    QString FName;
    TDateTime FDate = 0;
    qint64 FStartPos = 0;
    qint64 FBodyStartPos = 0;
    qint64 FSize = 0;
    quint32 FBodySize = 0;
};

// One archive per object: NewFile or OpenFile once. The file stays open until the
// object goes. Every operation on the file holds the object's lock, so several threads
// may export entries of one archive. Expected failures come back as false or null;
// errors of the file system (a file that cannot be created, opened, read or written)
// throw Exception.
class TVMArchiveFile
{
public:
    TVMArchiveFile() = default;
    ~TVMArchiveFile();
    TVMArchiveFile(const TVMArchiveFile&) = delete;
    TVMArchiveFile& operator=(const TVMArchiveFile&) = delete;

    const QString& ArchiveFile() const { return FArchiveFile; }
    // Set once NewFile or OpenFile succeeded; the name is spelled as callers know it.
    bool Opnened() const { return FOpened; }
    int Count() const { return int(FItems.size()); }

    // Replaces AFile by a new archive of 256 bytes. False when this object is open already.
    bool NewFile(const QString& AFile);
    // Reads the entry list of AFile. False when this object is open already, AFile is
    // missing or shorter than 256 bytes, its signature or version is not ours, or its
    // entries do not add up; then the entries before the damage stay listed (and can be
    // exported) while the object stays not open. Entries with an empty body are not
    // listed.
    bool OpenFile(const QString& AFile);

    // Appends a file with its last-write date; its stored name is its file name, below
    // ADirectory when that is not empty (sub\a.jpg). Null when the object is not open,
    // the file is missing, or header and body would not fit the 32-bit lengths.
    TVMArchiveFileItem* WriteFile(const QString& AFile, const QString& ADirectory);
    // The same with the path and date of an entry or record; null for a null entry.
    TVMArchiveFileItem* WriteFile(const TVMFileEx* AFile, const QString& ADirectory);
    TVMArchiveFileItem* WriteFile(const TVMFile& AFile, const QString& ADirectory);

    // Writes the body of entry AIndex to AExportDir + its stored name (folders made as
    // needed) and gives the file the stored date. False for a bad index, an export folder
    // that cannot be made, an existing target without AOverWrite or one that cannot be
    // deleted, a name that would leave the export folder (absolute, with a drive, with a
    // ".." part, or naming no file; logged), and a body that lies beyond the archive.
    bool ExportFile(int AIndex, const QString& AExportDir, bool AOverWrite);

    // A bad index throws EListError.
    TVMArchiveFileItem* GetItems(int AIndex) const;
    void SetItems(int AIndex, const TVMArchiveFileItem& AValue);
    TVMArchiveFileItem* Items(int AIndex) const { return GetItems(AIndex); }

private:
    // Closes the file held from before and forgets its entries. Under the lock.
    void Reset();
    // Reads the entries from offset 256; false when they do not add up. Under the lock.
    bool ReadEntries(qint64 AFileSize);
    TVMArchiveFileItem* Append(const QString& APath, TDateTime ADate, const QString& ADirectory);

    std::mutex FLock;
    int FHandle = -1;
    QString FStreamFile;  // the file FHandle is open on
    std::vector<std::unique_ptr<TVMArchiveFileItem>> FItems;
    QString FArchiveFile;
    bool FOpened = false;
};
