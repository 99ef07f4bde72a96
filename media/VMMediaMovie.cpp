// Movie frames through ffmpeg.

#include "VMMedia.h"

#include "VERarFile.h"
#include "VERarFileName.h"
#include "VMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

namespace {

// Prefix of the lines LogFrame writes, so the messages of one frame run can be found together in
// the log.
const QString kSection = QStringLiteral("VMMedia:GenerateImageFromMovieWithFFMPEG:");

void LogFrame(const QString& AText)
{
    VMLogMessage(kSection + AText, TVMLogType::ltExclamation);
}

QString SizeText(const QString& APath)
{
    return QStringLiteral("(") + QString::number(VMGetFileSize(APath)) + QStringLiteral(")");
}

}  // namespace

// Builds the ffmpeg arguments for a single frame, without the program itself: the caller puts
// FFMPEGExe in front. The order matters to ffmpeg: -ss ahead of -i seeks in the input instead of
// decoding everything up to the offset, and the output name has to come last.
QStringList TVMMedia::MovieFrameArguments(const QString& AMovie, int AAimWidth, int AAimHeight, int AOffSet,
                                          const TieMovieData& AMovieData, bool AHighQ, const QString& AFrameName)
{
    QStringList filters;
    // Deinterlacing stands ahead of scaling in the chain, because scaling first would blend the
    // lines of the two fields.
    if (AHighQ) filters << QStringLiteral("yadif=1");
    if (AMovieData.HasVideo) {
        const int displayWidth = AMovieData.Video.ScaledWidth;
        const int displayHeight = AMovieData.Video.ScaledHeight;
        int width = displayWidth;
        int height = displayHeight;
        // An aim that means the full size (-1 or 2147483647) keeps the display size.
        if (IsValidAim(AAimWidth, AAimHeight)) {
            // Without known display sizes no scale can be worked out. The filter then reads
            // scale=0:0, which ffmpeg takes as the input's own size.
            width = 0;
            height = 0;
            if (displayWidth != 0 && displayHeight != 0) {
                // The frame may grow as well as shrink.
                const double scale = std::min(double(AAimWidth) / displayWidth, double(AAimHeight) / displayHeight);
                // The smaller ratio keeps the whole picture inside the aim: 1280x720 into 320x320
                // gives min(0.25, 0.44) = 0.25, so 320x180. The lower bound of 1 matters for thin
                // pictures, where a side cut down to 0 would mean the input size to ffmpeg.
                width = std::max(1, int(displayWidth * scale));
                height = std::max(1, int(displayHeight * scale));
            }
        }
        filters << QStringLiteral("scale=%1:%2").arg(width).arg(height);
    }
    // The offset is in milliseconds and ffmpeg wants seconds: 12345 becomes 12.345. With 15 digits
    // an int offset is written in full and without an exponent. The -y is needed because the
    // output file already exists when ffmpeg starts.
    QStringList args{QStringLiteral("-ss"), QString::number(AOffSet / 1000.0, 'g', 15), QStringLiteral("-i"), AMovie,
                     QStringLiteral("-y"), QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("image2")};
    if (!filters.isEmpty()) args << QStringLiteral("-vf") << filters.join(QStringLiteral(", "));
    args << QStringLiteral("-vframes") << QStringLiteral("1") << AFrameName;
    return args;
}

std::unique_ptr<TIEBitmap> TVMMedia::GenerateImageFromMovie(const QString& APath, int AAimWidth, int AAimHeight,
                                                            int AOffSet, bool AHighQ)
{
    TieImageData data(APath);
    LoadInfoFromMovie(&data);
    // The other overload gives up on a null pointer, so a movie whose metadata could not be loaded
    // goes on with an empty record.
    if (!data.MovieData) data.MovieData = std::make_unique<TieMovieData>();
    return GenerateImageFromMovie(APath, AAimWidth, AAimHeight, AOffSet, data.MovieData.get(), AHighQ);
}

// A null result at a non-zero offset is tried once more from the start, whatever the cause was.
// For a 20 second movie and offset 60000, the first run leaves the file empty and the second takes
// the frame at 0.
std::unique_ptr<TIEBitmap> TVMMedia::GenerateImageFromMovie(const QString& APath, int AAimWidth, int AAimHeight,
                                                            int AOffSet, TieMovieData* AMovieData, bool AHighQ)
{
    std::unique_ptr<TIEBitmap> bitmap =
        GenerateImageFromMovieWithFFMPEG(APath, AAimWidth, AAimHeight, AOffSet, AMovieData, AHighQ);
    // A movie shorter than the offset: its first frame.
    if (!bitmap && AOffSet != 0)
        bitmap = GenerateImageFromMovieWithFFMPEG(APath, AAimWidth, AAimHeight, 0, AMovieData, AHighQ);
    return bitmap;
}

std::unique_ptr<TIEBitmap> TVMMedia::GenerateImageFromMovieWithFFMPEG(const QString& APath, int AAimWidth,
                                                                      int AAimHeight, int AOffSet,
                                                                      TieMovieData* AMovieData, bool AHighQ)
{
    if (!AMovieData || APath.isEmpty() || !QFileInfo(APath).isFile()) return nullptr;
    if (FFMPEGExe.isEmpty() || !QFileInfo(FFMPEGExe).isFile()) return nullptr;
    QMutexLocker lock(&FLock);

    // Made here, owner-only and never through a planted link, before ffmpeg writes it.
    std::unique_ptr<TVMFileStream> created = VMCreateTempFileStream(QStringLiteral("VM_FFMPEG_"), QStringLiteral(".JPG"));
    if (!created) {
        LogFrame(QStringLiteral("no temporary file"));
        return nullptr;
    }
    // The stream is closed before ffmpeg runs; the file itself stays, and the returns below delete
    // it.
    const QString frame = created->FileName();
    created.reset();
    // ffmpeg may read text before a colon as a protocol name, so the "file:" prefix makes it take
    // the rest as a plain path. The path is absolute because ffmpeg runs in the temporary file's
    // folder and gets the frame's bare name.
    const QString movie = QStringLiteral("file:") + QDir::cleanPath(QFileInfo(APath).absoluteFilePath());
    const QStringList args = QStringList{FFMPEGExe}
                             + MovieFrameArguments(movie, AAimWidth, AAimHeight, AOffSet, *AMovieData, AHighQ,
                                                   QFileInfo(frame).fileName());
    LogFrame(args.join(QLatin1Char(' ')));
    QByteArray output;
    QByteArray errors;
    const bool ran = RunTool(args, output, errors, QFileInfo(frame).absolutePath());
    LogFrame(QStringLiteral("呼び出し:") + (ran ? QStringLiteral("True") : QStringLiteral("False")));
    if (!ran) {
        VMDeleteFile(frame);
        return nullptr;
    }
    // The file was created empty before the run, so its existence proves nothing; its size tells
    // whether ffmpeg wrote a frame.
    if (VMGetFileSize(frame) <= 0) {
        LogFrame(QStringLiteral("出力先にデータなし:") + VMGetTempPath());
        VMDeleteFile(frame);
        return nullptr;
    }

    LogFrame(QStringLiteral("出力ファイル:") + frame + SizeText(frame));
    // Records the offset of this run, so after the fallback in GenerateImageFromMovie it holds 0.
    AMovieData->LastSliceFramePosition = AOffSet;
    const bool validAim = IsValidAim(AAimWidth, AAimHeight);
    std::unique_ptr<TImageEnIO> io = VMCreateImageIO(validAim ? AAimWidth : 0, validAim ? AAimHeight : 0);
    auto bitmap = std::make_unique<TIEBitmap>();
    io->AttachedIEBitmap(bitmap.get());
    if (!io->LoadFromFileJpeg(frame)) {
        LogFrame(QStringLiteral("ImageEnでの読み込み失敗:") + frame + SizeText(frame));
        bitmap.reset();
    } else if (bitmap->IsEmpty()) {
        LogFrame(QStringLiteral("ImageEnでの読み込み失敗(空):") + frame + SizeText(frame));
        bitmap.reset();
    } else if (io->Params.EXIF_HasEXIFData) {
        VMAdjustExifOrientation(bitmap.get(), io->Params.EXIF_Orientation);
    }
    io->Detach();
    VMDeleteFile(frame);
    return bitmap;
}
