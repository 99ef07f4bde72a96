// The media object's tool queries: the RAW identify tool, ExifTool and ffprobe, and the
// parsers of their answers.

#include "VMMedia.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VMConsoleIO.h"
#include "VMLogger.h"
#include "VMMediaToolRun.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr qint64 MinToolFileSize = 5;
// Longest wait between two calls of the caller's poll in RunTool, so a wish to stop is noticed
// within about this time.
constexpr int PollIntervalMs = 50;
// A TDateTime counts in days, so minutes are divided by this to become a fraction of a day: 540 /
// 1440 = 0.375.
constexpr double MinutesPerDay = 24 * 60;
// Japan's offset from UTC, nine hours. Times taken as UTC are moved by it, so the creation dates
// they yield are Japan wall-clock time.
constexpr double JapanOffsetMinutes = 540;

// A file handed to a tool: absolute, so it never reads as an option.
QString ToolPath(const QString& APath)
{
    return QDir::cleanPath(QFileInfo(APath).absoluteFilePath());
}

// Also true for what is no regular file: a tool handed a FIFO would wait for a writer forever.
bool IsTooSmall(const QString& APath)
{
    return !VMIsRegularFile(APath) || VMGetFileSize(APath) <= MinToolFileSize;
}

QString Outcome(bool AOk)
{
    return AOk ? QStringLiteral("True") : QStringLiteral("False");
}

// A JSON integer given as a number or as a text; 0 otherwise.
qint64 JsonInt(const QJsonValue& AValue)
{
    if (AValue.isDouble()) return qint64(AValue.toDouble());
    // ffprobe writes many integers as text, for instance a bit rate of "128000". Text that is no
    // integer gives 0 through toLongLong.
    if (AValue.isString()) return AValue.toString().toLongLong();
    return 0;
}

// The first element of a JSON array when it is an object.
bool FirstObject(const QByteArray& AJson, QJsonObject& AObject)
{
    // Broken JSON gives a null document, which fails the isArray test, so a syntax error and a
    // wrong shape both end in false with AObject untouched.
    const QJsonDocument doc = QJsonDocument::fromJson(AJson);
    if (!doc.isArray() || doc.array().isEmpty() || !doc.array().first().isObject()) return false;
    AObject = doc.array().first().toObject();
    return true;
}

// Builds a TDateTime value: days since 1899-12-30 plus the time as a fraction of a day, so
// 1900-01-01 12:00 gives 2 + 43200 / 86400 = 2.5. An impossible date or time throws, which
// ParseExifToolDateTime turns into NaN. Upper bounds are enough for the time because Digits lets
// no minus sign through.
double DaysOf(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMs)
{
    const QDate date(AYear, AMonth, ADay);
    if (!date.isValid() || AHour > 23 || AMinute > 59 || ASecond > 59) throw std::invalid_argument("date");
    return double(QDate(1899, 12, 30).daysTo(date)) + (AHour * 3600.0 + AMinute * 60.0 + ASecond + AMs / 1000.0) / 86400.0;
}

// Reads a fixed-width number at a 1-based position, hence the AFrom - 1.
int Digits(const QString& AText, int AFrom, int ACount)
{
    bool ok = false;
    const QString part = AText.mid(AFrom - 1, ACount);
    // toInt alone would accept a sign or surrounding spaces, so a field such as "+5" or " 5" has
    // to be refused here.
    for (QChar c : part)
        if (!c.isDigit()) throw std::invalid_argument("digits");
    const int value = part.toInt(&ok);
    // mid returns a shorter text near the end of AText; the size test keeps a cut-off "5" from
    // passing as a two-digit field.
    if (!ok || part.size() != ACount) throw std::invalid_argument("digits");
    return value;
}

// ffprobe's turn of a video stream in degrees, clockwise: the display matrix's rotation
// (counter-clockwise, so its sign is reversed) when present, else the "rotate" tag.
int StreamRotation(const QJsonObject& AStream)
{
    for (const QJsonValue& side : AStream.value(QStringLiteral("side_data_list")).toArray()) {
        const QJsonValue rotation = side.toObject().value(QStringLiteral("rotation"));
        if (rotation.isDouble()) {
            // C++ keeps the sign in %, so a negative remainder is lifted by 360. A matrix rotation
            // of -90 gives 90; one of 90 gives -90 and then 270.
            const int degrees = int(std::lround(-rotation.toDouble())) % 360;
            return degrees < 0 ? degrees + 360 : degrees;
        }
    }
    const QJsonValue tag = AStream.value(QStringLiteral("tags")).toObject().value(QStringLiteral("rotate"));
    if (tag.isDouble()) return int(tag.toDouble());
    bool ok = false;
    // A missing tag reads as an empty text, toInt fails and the stream counts as not turned.
    const int rotate = tag.toString().toInt(&ok);
    return ok ? rotate : 0;
}

}  // namespace

// Looks for ffprobe beside the configured ffmpeg: "/opt/tools/ffmpeg" leads to
// "/opt/tools/ffprobe". With no ffmpeg configured the bare name is handed on.
QString TVMMedia::FFProbeExe() const
{
    if (FFMPEGExe.isEmpty()) return QStringLiteral("ffprobe");
    return QFileInfo(FFMPEGExe).dir().filePath(QStringLiteral("ffprobe"));
}

// Runs one tool and collects its standard output in AOutput and its error stream in AErrors; the
// queries below parse these bytes afterwards. ATimeoutMs below 0 takes ToolTimeoutMs, 0 means no
// limit, and APoll stops the run by returning false. True means that the tool started and ended by
// itself. Its exit code isn't looked at, so callers have to judge by the output.
bool TVMMedia::RunTool(const QStringList& AArgs, QByteArray& AOutput, QByteArray& AErrors, const QString& ACurrentDir,
                       const std::function<bool()>& APoll, qint64 ATimeoutMs)
{
    // Declared ahead of the claim because locals are destroyed in reverse order: the claim has to
    // let go of the runner before a private one is deleted.
    std::unique_ptr<TVMConsoleIO> own;
    TVMConsoleIO* io = ConsoleIO;
    if (!io) {
        own = std::make_unique<TVMConsoleIO>();
        io = own.get();
    }
    // The metadata copies share the runner without the media lock.
    const TVMConsoleIO::TClaim claim(*io);
    const qint64 timeoutMs = ATimeoutMs < 0 ? ToolTimeoutMs : ATimeoutMs;
    QBuffer out(&AOutput);
    QBuffer err(&AErrors);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    io->OutputStream = &out;
    io->ErrorStream = &err;
    bool ok = false;
    try {
        ok = io->RunProcess(AArgs, ACurrentDir.isEmpty() ? QDir::tempPath() : ACurrentDir, false);
        QElapsedTimer elapsed;
        elapsed.start();
        bool ended = !ok;
        QString stopReason;
        while (!ended) {
            // A slice of -1 waits without limit, for runs with neither a poll nor a time limit.
            // Otherwise the shorter of the poll interval and the time left counts: with a poll and
            // 30 ms to go, min(50, 30) = 30.
            int slice = APoll ? PollIntervalMs : -1;
            if (timeoutMs > 0) {
                const qint64 left = timeoutMs - elapsed.elapsed();
                if (left <= 0) {
                    stopReason = QStringLiteral("time-out");
                    break;
                }
                // The time left is 64-bit and the slice an int. Clamping keeps a very long limit
                // from wrapping, and the loop simply waits again after a clamped slice.
                const int leftMs = int(std::min<qint64>(left, std::numeric_limits<int>::max()));
                slice = slice < 0 ? leftMs : std::min(slice, leftMs);
            }
            ended = io->WaitForEnd(slice);
            // The poll is asked only while the tool still runs, so a wish to stop that comes just
            // as it ends doesn't spoil a finished run.
            if (!ended && APoll && !APoll()) {
                stopReason = QStringLiteral("stopped");
                break;
            }
        }
        if (!ended) {
            VMLogMessage(QStringLiteral("VMMedia:RunTool:") + stopReason + QLatin1Char(':') + AArgs.join(QLatin1Char(' ')));
            VMToolRun::Kill(*io);
            // A tool may go on writing until it is gone, so its end is awaited before the streams
            // are taken back.
            io->WaitForEnd();
            ok = false;
        }
    } catch (const std::exception& e) {
        VMLogMessage(QStringLiteral("VMMedia:RunTool:") + QString::fromLocal8Bit(e.what()));
        ok = false;
    }
    // Reached after an exception too. The buffers are locals and a shared runner outlives this
    // call, so it must not keep pointers to them.
    io->OutputStream = nullptr;
    io->ErrorStream = nullptr;
    return ok;
}

// Looks for both signs across the whole output, and a rejection wins wherever it stands, because a
// file can be recognised and still not be decodable. A line ending in " image." with no rejection
// anywhere gives true; empty output gives false.
bool TVMMedia::ParseRawIdentify(const QString& AOutput)
{
    bool identified = false;
    bool rejected = false;
    for (const QString& raw : AOutput.split(QLatin1Char('\n'))) {
        QString line = raw;
        // With a "\r" left at its end, the line would fail the " image." test below.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.startsWith(QStringLiteral("cannot decode "), Qt::CaseInsensitive)
            || line.contains(QStringLiteral(": Unsupported "), Qt::CaseInsensitive))
            rejected = true;
        if (line.endsWith(QStringLiteral(" image."), Qt::CaseInsensitive)) identified = true;
    }
    return identified && !rejected;
}

// Unlike the ExifTool queries this has no bare name to fall back on: LibRawIdentifyExe must name
// an existing file, and exists() doesn't search PATH. False therefore covers a missing tool, a
// failed run and a file that is no usable raw alike.
bool TVMMedia::IsAvailableRawFile(const QString& AFile)
{
    if (LibRawIdentifyExe.isEmpty() || !QFileInfo::exists(LibRawIdentifyExe)) return false;
    QMutexLocker lock(&FLock);
    if (IsTooSmall(AFile)) return false;
    const QStringList args{LibRawIdentifyExe, ToolPath(AFile)};
    VMLogMessage(QStringLiteral("VMMedia:IsAvailableRawFile:") + args.join(QLatin1Char(' ')));
    QByteArray out;
    QByteArray err;
    const bool ran = RunTool(args, out, err);
    VMLogMessage(QStringLiteral("VMMedia:IsAvailableRawFile:呼び出し:") + Outcome(ran));
    return ran && ParseRawIdentify(QString::fromLocal8Bit(out));
}

// The result tells whether the answer could be read, not whether a model was found: without a
// "Model" text it is true and AModel keeps what it held.
bool TVMMedia::ParseExifToolModel(const QByteArray& AJson, QString& AModel)
{
    QJsonObject first;
    if (!FirstObject(AJson, first)) return false;
    const QJsonValue model = first.value(QStringLiteral("Model"));
    if (model.isString()) AModel = model.toString();
    return true;
}

bool TVMMedia::LoadRawMetaWithExifTool(const QString& APath, QString& AModel)
{
    QMutexLocker lock(&FLock);
    if (IsTooSmall(APath)) return false;
    const QString section = QStringLiteral("VMMedia.LoadRawMetaWithExifTool");
    // "-j" asks for a JSON array with one object per file, so with one file FirstObject finds the
    // right one. "--" ends the options.
    const QStringList args{ExifToolExe.isEmpty() ? QStringLiteral("exiftool") : ExifToolExe, QStringLiteral("-Model"),
                           QStringLiteral("-j"), QStringLiteral("--"), ToolPath(APath)};
    VMLog(section, args.join(QLatin1Char(' ')));
    QByteArray out;
    QByteArray err;
    const bool ran = RunTool(args, out, err);
    VMLog(section, QStringLiteral("呼び出し:") + Outcome(ran));
    return ran && ParseExifToolModel(out, AModel);
}

// Overwrites just the fields for which the answer has a usable text, and is true for any readable
// answer, even one with none of the tags.
bool TVMMedia::ParseExifToolMovieMeta(const QByteArray& AJson, TieMovieData& AData)
{
    QJsonObject first;
    if (!FirstObject(AJson, first)) return false;
    const QJsonValue make = first.value(QStringLiteral("Make"));
    const QJsonValue model = first.value(QStringLiteral("Model"));
    if (make.isString()) AData.Video.MetaMake = make.toString();
    if (model.isString()) AData.Video.MetaModel = model.toString();
    // In order of preference; the first that parses wins. The flag keeps the time as written for
    // DateTimeOriginal and CreationDate, while CreateDate is taken as UTC unless it carries an
    // offset, so its 00:00:00 becomes 09:00:00.
    const struct
    {
        const char* Key;
        bool IgnoreOffset;
    } dates[] = {{"DateTimeOriginal", true}, {"CreateDate", false}, {"CreationDate", true}};
    for (const auto& d : dates) {
        const QJsonValue value = first.value(QLatin1String(d.Key));
        // A local takes the result because a failed parse writes NaN, which would otherwise wipe a
        // date already in the record.
        TDateTime date;
        if (value.isString() && TryParseExifToolDateTime(value.toString(), d.IgnoreOffset, date)) {
            AData.Video.MetaCreatedAt = date;
            break;
        }
    }
    return true;
}

// Doesn't reset the record, unlike LoadMovieMetaWithFFProbe, so it adds to what is there. The
// order matters when both are used on one record: an ffprobe query made afterwards clears these
// results first.
bool TVMMedia::LoadMovieMetaWithExifTool(const QString& APath, TieMovieData* AMovieData)
{
    if (!AMovieData) return false;
    QMutexLocker lock(&FLock);
    if (IsTooSmall(APath)) return false;
    const QString section = QStringLiteral("VMMedia.LoadMovieMetaWithExifTool");
    const QStringList args{ExifToolExe.isEmpty() ? QStringLiteral("exiftool") : ExifToolExe,
                           QStringLiteral("-DateTimeOriginal"),
                           QStringLiteral("-CreateDate"),
                           QStringLiteral("-CreationDate"),
                           QStringLiteral("-Make"),
                           QStringLiteral("-Model"),
                           QStringLiteral("-j"),
                           QStringLiteral("--"),
                           ToolPath(APath)};
    VMLog(section, args.join(QLatin1Char(' ')));
    QByteArray out;
    QByteArray err;
    const bool ran = RunTool(args, out, err);
    VMLog(section, QStringLiteral("呼び出し:") + Outcome(ran));
    return ran && ParseExifToolMovieMeta(out, *AMovieData);
}

void TVMMedia::ResetMovieData(TieMovieData& AData)
{
    AData.FileFormat.clear();
    AData.PlaybackTime.clear();
    AData.Video.Codec.clear();
    AData.Video.MetaMake.clear();
    AData.Video.MetaModel.clear();
    AData.Video.MetaGPSCoordinates.clear();
    AData.Video.MetaSoftware.clear();
    AData.Audio.Codec.clear();
    // Each clip is reset in place, so the number of entries stays the same.
    for (TieClipInfo& clip : AData.ClipInfo) clip = TieClipInfo();
    AData.LengthSec = 0;
    AData.Video.Bitrate = 0;
    AData.Video.Width = 0;
    AData.Video.Height = 0;
    AData.Video.FPS = 0;
    AData.Video.Rotate = 0;
    AData.Audio.Bitrate = 0;
    AData.Audio.Rate = 0;
    AData.Audio.Channels = 0;
    // NaN stands for "no date", as in ParseExifToolDateTime; 0 would be a real one, 1899-12-30. It
    // has to be tested with isnan, since NaN is unequal even to itself.
    AData.Video.MetaCreatedAt = std::numeric_limits<double>::quiet_NaN();
    AData.StreamIsBroken = false;
}

// False means that the text is no JSON object. An object without a stream list or a format gives
// true and leaves AData as it was, so true says that ffprobe answered, not that a movie was found.
// Of several streams of one type the last one's values stay.
bool TVMMedia::ParseFFProbe(const QByteArray& AJson, const QByteArray& AErrors, TieMovieData& AData)
{
    const QJsonDocument doc = QJsonDocument::fromJson(AJson);
    if (!doc.isObject()) return false;
    const QJsonObject root = doc.object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    const QJsonValue formatValue = root.value(QStringLiteral("format"));
    if (!root.value(QStringLiteral("streams")).isArray() || streams.isEmpty() || !formatValue.isObject()) return true;
    const QJsonObject format = formatValue.toObject();

    for (const QJsonValue& streamValue : streams) {
        const QJsonObject stream = streamValue.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        // Presence decides, not the value: the maximum is used when "bit_rate" is absent, and a
        // "bit_rate" that can't be read gives 0.
        auto bitrate = [&] {
            if (stream.contains(QStringLiteral("bit_rate"))) return int(JsonInt(stream.value(QStringLiteral("bit_rate"))));
            if (stream.contains(QStringLiteral("max_bit_rate")))
                return int(JsonInt(stream.value(QStringLiteral("max_bit_rate"))));
            return 0;
        };
        if (type.compare(QStringLiteral("video"), Qt::CaseInsensitive) == 0) {
            AData.HasVideo = true;
            // The stream's own duration comes first. A missing one reads as 0, and then the
            // container's is taken, given as a number or as a text.
            double length = stream.value(QStringLiteral("duration")).toString().toDouble();
            const QJsonValue formatDuration = format.value(QStringLiteral("duration"));
            if (length == 0 && formatDuration.isDouble()) length = formatDuration.toDouble();
            if (length == 0 && formatDuration.isString()) length = formatDuration.toString().toDouble();
            AData.LengthSec = length;
            AData.Video.Codec = stream.value(QStringLiteral("codec_name")).toString();
            AData.Video.Bitrate = bitrate();
            AData.Video.Width = int(JsonInt(stream.value(QStringLiteral("width"))));
            AData.Video.Height = int(JsonInt(stream.value(QStringLiteral("height"))));
            // Expected as "4:3". A missing text splits into one part, and "0:1" fails the test for
            // positive numbers; both end as 1:1, which also keeps the divisions below from
            // dividing by zero.
            const QStringList sar = stream.value(QStringLiteral("sample_aspect_ratio")).toString().split(QLatin1Char(':'));
            bool okX = false;
            bool okY = false;
            const int sarX = sar.size() == 2 ? sar[0].toInt(&okX) : 0;
            const int sarY = sar.size() == 2 ? sar[1].toInt(&okY) : 0;
            const bool validSar = okX && okY && sarX > 0 && sarY > 0;
            AData.Video.SARX = validSar ? sarX : 1;
            AData.Video.SARY = validSar ? sarY : 1;
            // Square pixels are reached by enlarging one side, so neither side shrinks. 1440x1080
            // at 4:3 becomes 1440 * 4 / 3 = 1920 by 1080; 720x480 at 8:9 keeps 720 and gets 480 *
            // 9 / 8 = 540. The product is 64-bit so that it can't overflow an int.
            if (AData.Video.SARX < AData.Video.SARY) {
                AData.Video.ScaledWidth = AData.Video.Width;
                AData.Video.ScaledHeight =
                    int(qint64(AData.Video.Height) * AData.Video.SARY / AData.Video.SARX);
            } else {
                AData.Video.ScaledWidth = int(qint64(AData.Video.Width) * AData.Video.SARX / AData.Video.SARY);
                AData.Video.ScaledHeight = AData.Video.Height;
            }
            double fps = 0;
            // The rate comes as a fraction: "30000/1001" is about 29.97. One that can't be
            // calculated or isn't finite, as a zero divisor can give, is stored as 0.
            AData.Video.FPS =
                VMCalcExpression(stream.value(QStringLiteral("r_frame_rate")).toString(), fps) && std::isfinite(fps)
                    ? fps
                    : 0;
            AData.Video.Rotate = StreamRotation(stream);
            const QJsonValue tagsValue = format.value(QStringLiteral("tags"));
            if (tagsValue.isObject()) {
                const QJsonObject tags = tagsValue.toObject();
                // Leaves the target alone when the key is missing, so in the calls below a later
                // key overrides an earlier one: the QuickTime tag wins over the general one where
                // both exist.
                auto take = [&](const char* AKey, QString& ATarget) {
                    const QJsonValue v = tags.value(QLatin1String(AKey));
                    if (v.isString()) ATarget = v.toString();
                };
                take("make", AData.Video.MetaMake);
                take("com.apple.quicktime.make", AData.Video.MetaMake);
                take("model", AData.Video.MetaModel);
                take("com.apple.quicktime.model", AData.Video.MetaModel);
                take("location", AData.Video.MetaGPSCoordinates);
                take("com.apple.quicktime.location.ISO6709", AData.Video.MetaGPSCoordinates);
                take("com.apple.quicktime.software", AData.Video.MetaSoftware);
                // The last key that parses wins here, the reverse of the ExifTool list, where the
                // first one does.
                for (const char* key : {"creation_time", "date", "com.apple.quicktime.creationdate"}) {
                    const QJsonValue v = tags.value(QLatin1String(key));
                    TDateTime date;
                    if (!v.isString() || !VMTryStrToDateTime(v.toString(), date)) continue;
                    // A trailing Z marks UTC, so 540 / 1440 = 0.375 day is added and a parsed
                    // 00:00 becomes 09:00 Japan time. Other values are kept as parsed.
                    if (v.toString().endsWith(QLatin1Char('Z'))) date += JapanOffsetMinutes / MinutesPerDay;
                    AData.Video.MetaCreatedAt = date;
                }
            }
        } else if (type.compare(QStringLiteral("audio"), Qt::CaseInsensitive) == 0) {
            AData.HasAudio = true;
            AData.Audio.Codec = stream.value(QStringLiteral("codec_name")).toString();
            AData.Audio.Bitrate = bitrate();
            AData.Audio.Channels = int(JsonInt(stream.value(QStringLiteral("channels"))));
            AData.Audio.Stereo = stream.value(QStringLiteral("channel_layout"))
                                     .toString()
                                     .compare(QStringLiteral("stereo"), Qt::CaseInsensitive)
                                 == 0;
        }
    }
    // A quarter turn exchanges the sides as seen by the viewer: 1920x1080 becomes 1080x1920 and a
    // pixel ratio of 4:3 becomes 3:4. It waits until the scaled size is worked out, since that
    // calculation needs the stored, unturned values.
    if (AData.HasVideo && (AData.Video.Rotate == 90 || AData.Video.Rotate == 270)) {
        std::swap(AData.Video.Width, AData.Video.Height);
        std::swap(AData.Video.ScaledWidth, AData.Video.ScaledHeight);
        std::swap(AData.Video.SARX, AData.Video.SARY);
    }
    static const QRegularExpression broken(QStringLiteral("^\\[.*\\] .* \\(stream [0-9] failed\\)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString& raw : QString::fromLocal8Bit(AErrors).split(QLatin1Char('\n'))) {
        QString line = raw;
        // The pattern is anchored at the line's end, so a "\r" left there would prevent a match.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (broken.match(line).hasMatch()) {
            AData.StreamIsBroken = true;
            break;
        }
    }
    return true;
}

bool TVMMedia::LoadMovieMetaWithFFProbe(const QString& APath, TieMovieData* AMovieData)
{
    if (!AMovieData) return false;
    QMutexLocker lock(&FLock);
    if (IsTooSmall(APath)) return false;
    const QString section = QStringLiteral("VMMedia:LoadMovieMetaWithFFProbe");
    // The "file:" prefix names the protocol outright; otherwise ffprobe could take a part of the
    // path before a colon for one.
    const QStringList args{FFProbeExe(),          QStringLiteral("-show_format"),       QStringLiteral("-show_streams"),
                           QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("file:") + ToolPath(APath)};
    // Cleared before the run, so a failed query doesn't leave the previous file's codec or size
    // behind. The early returns above come before this and leave the record as it was.
    ResetMovieData(*AMovieData);
    VMLog(section, args.join(QLatin1Char(' ')));
    QByteArray out;
    QByteArray err;
    const bool ran = RunTool(args, out, err);
    VMLog(section, QStringLiteral("呼び出し:") + Outcome(ran));
    if (!ran) return false;
    if (!ParseFFProbe(out, err, *AMovieData)) {
        VMLog(section, QStringLiteral("not a JSON object"));
        return false;
    }
    return true;
}

// Costs a full ffprobe run on a record of its own. False also covers a failed query, so it doesn't
// prove that the movie is silent.
bool TVMMedia::MovieHasAudio(const QString& APath)
{
    TieMovieData data;
    return LoadMovieMetaWithFFProbe(APath, &data) && data.HasAudio;
}

bool TVMMedia::IsAllowQSV()
{
    if (QSVEncExe.isEmpty()) return false;
    QMutexLocker lock(&FLock);
    const QStringList args{QSVEncExe, QStringLiteral("--check-hw")};
    VMLogMessage(QStringLiteral("VMMedia:IsAllowQSV:") + args.join(QLatin1Char(' ')));
    QByteArray out;
    QByteArray err;
    const bool ran = RunTool(args, out, err);
    VMLogMessage(QStringLiteral("VMMedia:IsAllowQSV:呼び出し:") + Outcome(ran));
    // The verdict comes from the wording on standard output; the error stream is collected but not
    // consulted.
    return ran && !QString::fromLocal8Bit(out).contains(QStringLiteral("error"), Qt::CaseInsensitive);
}

// Shortens a large ratio by setting the smaller number to 100 and cutting the other to a whole
// number, so the result is approximate: 4320:4739 gives int(4739.0 / 4320 * 100) = 109, thus
// 100:109. Pairs with both numbers below 100 stay exact.
void TVMMedia::SmallingSampleAspectRatio(int& A, int& B)
{
    if (A < 100 && B < 100) return;
    if (A < B) {
        // B is computed first because it needs the old A, and in double because the integer
        // division 4739 / 4320 would give 1.
        B = int(double(B) / A * 100);
        A = 100;
    } else {
        A = int(double(A) / B * 100);
        B = 100;
    }
}

// Reads "YYYY:MM:DD HH:MM:SS", optionally with ".mmm" and an offset, by fixed positions; the
// separators themselves aren't checked. With AIgnoreOffset the time stays as written, else it is
// brought to UTC and on to Japan time. "2024:05:01 10:00:00+02:00" gives 10:00 - 2 h + 9 h =
// 17:00. NaN reports a value that can't be read.
TDateTime TVMMedia::ParseExifToolDateTime(const QString& AValue, bool AIgnoreOffset)
{
    try {
        QString datePart = AValue;
        QString offset;
        int sign = 0;
        // The date part is written with colons, so the first "+" or, failing that, the first "-"
        // is taken as the start of the offset.
        if (const qsizetype plus = AValue.indexOf(QLatin1Char('+')); plus >= 0) {
            datePart = AValue.left(plus);
            offset = AValue.mid(plus + 1);
            sign = 1;
        } else if (const qsizetype minus = AValue.indexOf(QLatin1Char('-')); minus >= 0) {
            datePart = AValue.left(minus);
            offset = AValue.mid(minus + 1);
            sign = -1;
        }
        // Nineteen characters reach to the end of the seconds. A shorter value is dropped without
        // the log entry that unreadable digits get.
        if (datePart.size() < 19) return std::numeric_limits<double>::quiet_NaN();
        // Milliseconds count when three digits fit after the point, characters 21 to 23; a shorter
        // fraction such as ".5" at the end is ignored.
        const int ms = datePart.size() >= 23 ? Digits(datePart, 21, 3) : 0;
        TDateTime value = DaysOf(Digits(datePart, 1, 4), Digits(datePart, 6, 2), Digits(datePart, 9, 2),
                                 Digits(datePart, 12, 2), Digits(datePart, 15, 2), Digits(datePart, 18, 2), ms);
        if (!AIgnoreOffset) {
            // An eastern offset is ahead of UTC and is subtracted, a western one added: +02:00
            // takes off 120 / 1440 day. Without an offset the time is taken as UTC already.
            if (sign != 0) {
                const double minutes = Digits(offset, 1, 2) * 60.0 + Digits(offset, 4, 2);
                value -= sign * minutes / MinutesPerDay;
            }
            value += JapanOffsetMinutes / MinutesPerDay;
        }
        return value;
    } catch (const std::exception&) {
        VMLog(QStringLiteral("ParseExifToolDateTime"), QStringLiteral("ParseError -> ") + AValue);
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// ADateTime is written in both cases and holds NaN after a failure, so pass a variable whose old
// value may be lost.
bool TVMMedia::TryParseExifToolDateTime(const QString& AValue, bool AIgnoreOffset, TDateTime& ADateTime)
{
    ADateTime = ParseExifToolDateTime(AValue, AIgnoreOffset);
    return !std::isnan(ADateTime);
}
