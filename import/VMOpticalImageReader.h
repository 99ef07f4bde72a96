#pragma once
// Reads a disc (or a file standing for one) into an image in 2048-byte sectors: large runs
// first, and a run that fails sector by sector with retries. A sector that stays unreadable
// ends the read: the image never holds blanked sectors.

#include "VMOpticalDrive.h"

#include <QString>

// Random-access bytes of a medium.
class TVMSectorSource
{
public:
    virtual ~TVMSectorSource() = default;
    // Bytes read into AData at AOffset (fewer at the end), -1 on an error.
    virtual qint64 ReadAt(qint64 AOffset, char* AData, qint64 ASize) = 0;
};

// A device node or a regular file.
class TVMFileSectorSource : public TVMSectorSource
{
public:
    explicit TVMFileSectorSource(const QString& APath);
    ~TVMFileSectorSource() override;
    TVMFileSectorSource(const TVMFileSectorSource&) = delete;
    TVMFileSectorSource& operator=(const TVMFileSectorSource&) = delete;

    bool IsOpen() const { return FHandle >= 0; }
    // The size in bytes (the end of the device or file); -1 when unknown.
    qint64 Size() const;
    qint64 ReadAt(qint64 AOffset, char* AData, qint64 ASize) override;

private:
    int FHandle = -1;
};

enum class TVMImageReadResult { irDone, irAborted, irReadFailed, irWriteFailed };

inline constexpr qint64 VMOpticalSectorSize = 2048;

struct TVMImageReadOptions
{
    int Retries = 5;            // further reads of a failing sector
    qint64 RunSectors = 1024;   // sectors read at once (2 MiB)
};

// Reads ASectors sectors of ASource into AImageFile (made or truncated), reporting the bytes
// written after each run; AProgress may ask to abort.
TVMImageReadResult VMReadImage(TVMSectorSource& ASource, qint64 ASectors, const QString& AImageFile,
                               const TVMOpticalReadProgress& AProgress, const TVMImageReadOptions& AOptions = {});
