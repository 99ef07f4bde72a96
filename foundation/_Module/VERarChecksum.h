#pragma once
// Checksums and digests of files, memory and text. The CRC-32 travels as eight
// upper-case hex digits, MD5 and SHA-1 as lower-case hex; texts are hashed as UTF-8.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QBuffer;
class QIODevice;

// CRC-32 of a file, read in pieces from its start up to the size it had when opened.
// True with ACrc set when all of it was read, false when reading ended short. A file
// that cannot be opened throws Exception ("Cannot open file ..."); never logs.
bool VMGetCRC32FromFile(const QString& APath, QString& ACrc);

// CRC-32 of a row of files worked out ahead of the caller, who asks for them in order while
// doing other work: the CRC threads stay busy across files, a bounded number of files and
// bytes ahead of the last one asked for. With AGuardedPairs the row is pairs, and the second
// file of a pair is hashed only when the first is a regular file.
// A result is handed out only for a file hashed whole that is still the file it was (same
// file, size and times) and was opened after the last Invalidate; otherwise Take answers
// false and the caller works the CRC out itself, as it would without this.
class TVMCrcAhead
{
public:
    explicit TVMCrcAhead(const QStringList& APaths, bool AGuardedPairs = false);
    ~TVMCrcAhead();
    TVMCrcAhead(const TVMCrcAhead&) = delete;
    TVMCrcAhead& operator=(const TVMCrcAhead&) = delete;

    // The CRC-32 of APaths[AIndex] as VMGetCRC32FromFile gives it. Indexes are asked in
    // rising order; files before AIndex that were not asked for are dropped.
    bool Take(qsizetype AIndex, QString& ACrc);
    // As VMIsMatchCRC32(APathA, APathB), APathA being APaths[AIndexA] and APathB
    // APaths[AIndexB], taking the CRCs worked out ahead when both are good.
    bool IsMatch(qsizetype AIndexA, qsizetype AIndexB, const QString& APathA, const QString& APathB);
    // As VMGetCRC32FromFile(APath, ACrc) for a file out of the row, hashed now on the same
    // threads, before the row's next pieces.
    bool Hash(const QString& APath, QString& ACrc);
    // The CRC of a file being written, worked out on the same threads as it grows: AHandle
    // (open for reading, kept by the caller) is hashed up to the size given to StreamUpTo
    // as the writing goes on; StreamEnd gives the CRC of its first ASize bytes, false when
    // they cannot all be read. One such file at a time, on the caller's thread.
    void StreamStart(int AHandle);
    void StreamUpTo(qint64 ASize);
    bool StreamEnd(qint64 ASize, QString& ACrc);
    // Files changed by the caller: what was opened so far is not handed out.
    void Invalidate();

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// CRC-32 of a memory stream's whole buffer, whatever its position. False (and the
// output left alone) for a null stream or an empty buffer.
bool VMGetCRC32ValueFromStream(const QBuffer* AStream, quint32& AValue);
bool VMGetCRC32FromStream(const QBuffer* AStream, QString& ACrc);

// Whether two existing files have the same CRC-32; logs both values. False when either
// file is missing or its CRC cannot be read; an open error passes through.
bool VMIsMatchCRC32(const QString& APathA, const QString& APathB);

QString VMGetMD5FromString(const QString& AText);
QString VMGetSHA1FromString(const QString& AText);

// MD5 of AStream from its position to its end; the stream ends at its end. A read
// error throws Exception.
QString VMGetMD5FromStream(QIODevice& AStream);

// Digests of a whole file. The file is opened in up to 6 attempts 1 second apart;
// failures log "Exception:..." and throw Exception with the routine's message.
// With ALoadToMemory the file is loaded whole before hashing.
QString VMGetMD5FromFile(const QString& APath, bool ALoadToMemory);
QString VMGetSHA1FromFile(const QString& APath);

// The wait between those open attempts is VMRetrySleep (VERarSystem.h).
