/*
 * Copies the sectors of a medium into an image file. VMReadImage walks the source in runs through
 * one buffer, lets ReadSector go over a failed run, hands the run to WriteAll and only then
 * reports progress. TVMFileSectorSource supplies the bytes from a path and holds its descriptor
 * for its lifetime; a failed open shows later as -1 from Size and ReadAt.
 */
#include "VMOpticalImageReader.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

// Writes all of AData; false on an error.
bool WriteAll(int AHandle, const char* AData, qint64 ASize)
{
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // broken by a signal is repeated.
    while (ASize > 0) {
        const ssize_t n = ::write(AHandle, AData, size_t(ASize));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        AData += n;
        ASize -= n;
    }
    return true;
}

// Reads one whole sector, trying 1 + ARetries times.
bool ReadSector(TVMSectorSource& ASource, qint64 ASector, char* AData, int ARetries)
{
    // A short read counts as a failure too. With ARetries 5 the sector is read up to six times.
    for (int attempt = 0; attempt <= ARetries; ++attempt)
        if (ASource.ReadAt(ASector * VMOpticalSectorSize, AData, VMOpticalSectorSize) == VMOpticalSectorSize)
            return true;
    return false;
}

// Closes the image on every way out of VMReadImage.
struct TCloser
{
    int Handle;
    ~TCloser()
    {
        if (Handle >= 0) ::close(Handle);
    }
};

}  // namespace

TVMFileSectorSource::TVMFileSectorSource(const QString& APath)
{
    // O_NONBLOCK lets Linux open an optical drive's node even when no medium is ready.
    FHandle = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

TVMFileSectorSource::~TVMFileSectorSource()
{
    if (FHandle >= 0) ::close(FHandle);
}

qint64 TVMFileSectorSource::Size() const
{
    if (FHandle < 0) return -1;
    // This moves the descriptor's position, which ReadAt does not use: pread takes its own offset.
    const off_t end = ::lseek(FHandle, 0, SEEK_END);
    return end < 0 ? -1 : qint64(end);
}

qint64 TVMFileSectorSource::ReadAt(qint64 AOffset, char* AData, qint64 ASize)
{
    if (FHandle < 0) return -1;
    qint64 done = 0;
    while (done < ASize) {
        const ssize_t n = ::pread(FHandle, AData + done, size_t(ASize - done), off_t(AOffset + done));
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes gives their count, which the caller sees as a short read.
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

TVMImageReadResult VMReadImage(TVMSectorSource& ASource, qint64 ASectors, const QString& AImageFile,
                               const TVMOpticalReadProgress& AProgress, const TVMImageReadOptions& AOptions)
{
    // The image is truncated before the first sector is read, and a failed or aborted read leaves
    // the part written so far.
    const int out = ::open(QFile::encodeName(AImageFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return TVMImageReadResult::irWriteFailed;
    const TCloser closer{out};
    const qint64 run = std::max<qint64>(1, AOptions.RunSectors);
    const std::unique_ptr<char[]> buffer(new char[size_t(run * VMOpticalSectorSize)]);
    const qint64 total = std::max<qint64>(0, ASectors) * VMOpticalSectorSize;
    for (qint64 sector = 0; sector < ASectors;) {
        // The last run may be shorter: 2500 sectors in runs of 1024 give 1024, 1024 and 452.
        const qint64 count = std::min(run, ASectors - sector);
        const qint64 bytes = count * VMOpticalSectorSize;
        if (ASource.ReadAt(sector * VMOpticalSectorSize, buffer.get(), bytes) != bytes) {
            // The run failed somewhere: each of its sectors on its own, with retries.
            for (qint64 i = 0; i < count; ++i)
                if (!ReadSector(ASource, sector + i, buffer.get() + i * VMOpticalSectorSize, AOptions.Retries))
                    return TVMImageReadResult::irReadFailed;
        }
        if (!WriteAll(out, buffer.get(), bytes)) return TVMImageReadResult::irWriteFailed;
        sector += count;
        bool abort = false;
        if (AProgress) AProgress(sector * VMOpticalSectorSize, total, abort);
        if (abort) return TVMImageReadResult::irAborted;
    }
    return TVMImageReadResult::irDone;
}
