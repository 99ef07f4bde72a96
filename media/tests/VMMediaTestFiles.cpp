/*
 * Makes test pictures and movies by running ImageMagick, exiftool and ffmpeg, and reads them back
 * for comparison. The external programs all go through one runner that takes an argument list, so
 * no shell splits or expands a path. Pictures are divided into four coloured quadrants; a test
 * draws them, lets the code under test turn or scale the result, and compares the colours at the
 * quadrant centres within a tolerance. One helper needs no program and puts a PNG together byte by
 * byte.
 */
#include "VMMediaTestFiles.h"

#include "VERarChecksum.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>

// The order matches the result of VMQuadrantCentres, so the two can be compared index by index.
const QRgb kQuadrantColours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};

bool VMRunTool(const QString& AProgram, const QStringList& AArguments, QByteArray* AOutput)
{
    QProcess process;
    process.start(AProgram, AArguments);
    // Also false when the program could not be started. AOutput is left as it was in that case and
    // after the 60 second limit.
    if (!process.waitForFinished(60000)) return false;
    // Filled before the exit code is looked at, so a tool that fails still hands over what it
    // printed.
    if (AOutput) *AOutput = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool VMConvert(const QStringList& AArguments, const QString& APath, const QString& ACoder)
{
    // The coder prefix fixes the format whatever the file is called: "A.JPG" becomes "jpg:A.JPG",
    // and a given ACoder can write a format that the extension does not name.
    const QString coder = ACoder.isEmpty() ? QFileInfo(APath).suffix().toLower() : ACoder;
    return VMRunTool(QStringLiteral("convert"), QStringList(AArguments) << coder + u':' + APath)
           && QFileInfo::exists(APath);
}

bool VMSetExifOrientation(const QString& APath, int AOrientation, const QString& AMake)
{
    // With -n exiftool takes the orientation as a number, and -overwrite_original keeps it from
    // leaving a backup copy beside the picture. The "--" further down ends the options, so a path
    // starting with a dash is still a path.
    QStringList args{QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
                     QStringLiteral("-Orientation=%1").arg(AOrientation)};
    if (!AMake.isEmpty()) args << QStringLiteral("-Make=") + AMake;
    args << QStringLiteral("--") << APath;
    return VMRunTool(QStringLiteral("exiftool"), args);
}

int VMIdentifyQuality(const QString& APath)
{
    QByteArray out;
    if (!VMRunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), QStringLiteral("jpg:") + APath},
                   &out))
        return -1;
    // Output that is not a whole number counts as a failure and gives -1 too, not 0.
    bool ok = false;
    const int q = out.trimmed().toInt(&ok);
    return ok ? q : -1;
}

QStringList VMQuadrantArguments(int AWidth, int AHeight)
{
    // convert's rectangles include both corners, hence the -1 terms. At 64 x 48 red covers 0,0 to
    // 31,23 and lime starts at column 32. The fourth quadrant is the white canvas left undrawn.
    const int hw = AWidth / 2, hh = AHeight / 2;
    auto rect = [](int l, int t, int r, int b) {
        return QStringLiteral("rectangle %1,%2 %3,%4").arg(l).arg(t).arg(r).arg(b);
    };
    return {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(AWidth).arg(AHeight), QStringLiteral("xc:white"),
            QStringLiteral("-fill"), QStringLiteral("red"), QStringLiteral("-draw"), rect(0, 0, hw - 1, hh - 1),
            QStringLiteral("-fill"), QStringLiteral("lime"), QStringLiteral("-draw"), rect(hw, 0, AWidth - 1, hh - 1),
            QStringLiteral("-fill"), QStringLiteral("blue"), QStringLiteral("-draw"), rect(0, hh, hw - 1, AHeight - 1)};
}

bool VMQuadrantMovie(const QString& APath, int AWidth, int AHeight, int ATurn)
{
    // drawbox takes a width and height, not corners, so nothing is subtracted here. With odd sizes
    // the right and lower parts get the extra pixel.
    const int hw = AWidth / 2, hh = AHeight / 2;
    auto box = [](int x, int y, int w, int h, const char* AColour) {
        return QStringLiteral(",drawbox=x=%1:y=%2:w=%3:h=%4:t=fill:color=%5").arg(x).arg(y).arg(w).arg(h).arg(
            QLatin1String(AColour));
    };
    const QString source = QStringLiteral("color=c=white:s=%1x%2:r=10:d=0.5").arg(AWidth).arg(AHeight)
                           + box(0, 0, hw, hh, "red") + box(hw, 0, AWidth - hw, hh, "lime")
                           + box(0, hh, hw, AHeight - hh, "blue");
    // A turned movie takes two runs: the picture is encoded into a side file, then copied with the
    // rotation tag added and without encoding again.
    const QString plain = ATurn == 0 ? APath : APath + QStringLiteral(".plain.mp4");
    if (!VMRunTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                              QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"),
                                              QStringLiteral("2"), QStringLiteral("file:") + plain}))
        return false;
    // For a quarter turn clockwise the second run writes (360 - 90) % 360 = 270. The outer
    // remainder turns 360 into 0 when ATurn is a multiple of 360.
    if (ATurn == 0) return QFileInfo(APath).size() > 0;
    // ffmpeg 5.1 takes the tag's angle counter-clockwise.
    const bool turned = VMRunTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
         QStringLiteral("file:") + plain, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
         QStringLiteral("rotate=%1").arg((360 - ATurn % 360) % 360), QStringLiteral("file:") + APath});
    // The side file goes whether or not the second run worked.
    QFile::remove(plain);
    return turned && QFileInfo(APath).size() > 0;
}

QImage VMDisplayed(const QString& APath, const QString& ACoder)
{
    const QString coder = ACoder.isEmpty() ? QFileInfo(APath).suffix().toLower() : ACoder;
    QByteArray out;
    // PPM has no orientation tag, so the turn must be in the pixels themselves before they are
    // piped out.
    const QStringList arguments{coder + u':' + APath, QStringLiteral("-auto-orient"), QStringLiteral("ppm:-")};
    if (!VMRunTool(QStringLiteral("convert"), arguments, &out)) return {};
    return QImage::fromData(out, "PPM");
}

std::array<QRgb, 4> VMQuadrantCentres(const QImage& AImage)
{
    // Needs a picture that is not null. At 48 x 64 the points are (12,16), (36,16), (12,48) and
    // (36,48), well away from borders where scaling or JPEG blurs the colours.
    const int w = AImage.width(), h = AImage.height();
    return {AImage.pixel(w / 4, h / 4), AImage.pixel(w * 3 / 4, h / 4), AImage.pixel(w / 4, h * 3 / 4),
            AImage.pixel(w * 3 / 4, h * 3 / 4)};
}

// Alpha is not compared.
bool VMNearColour(QRgb A, QRgb B, int ATolerance)
{
    return std::abs(qRed(A) - qRed(B)) <= ATolerance && std::abs(qGreen(A) - qGreen(B)) <= ATolerance
           && std::abs(qBlue(A) - qBlue(B)) <= ATolerance;
}

QByteArray VMPngHeaderOnly(quint32 AWidth, quint32 AHeight, quint8 AColourType)
{
    // PNG stores its numbers with the high byte first; 13 becomes 00 00 00 0D on any machine.
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        b[0] = char(v >> 24);
        b[1] = char(v >> 16);
        b[2] = char(v >> 8);
        b[3] = char(v);
        return b;
    };
    // Takes its own copy because QBuffer needs an array it may change. The sum covers a chunk's
    // type and data but not its length, so callers pass exactly those.
    auto crc32 = [](QByteArray data) {
        QBuffer buffer(&data);
        quint32 crc = 0;
        VMGetCRC32ValueFromStream(&buffer, crc);
        return crc;
    };
    // The data after the type is 13 bytes, as declared below: width 4, height 4, depth 1, colour
    // type 1 and three zero bytes.
    const QByteArray ihdr = QByteArrayLiteral("IHDR") + be32(AWidth) + be32(AHeight) + char(8) + char(AColourType)
                            + QByteArray(3, '\0');
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end.
    const QByteArray idat = QByteArrayLiteral("IDAT") + QByteArray("\x78\x9c\x03\x00", 4);
    const QByteArray iend = QByteArrayLiteral("IEND");
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(4) + idat
           + be32(crc32(idat)) + be32(0) + iend + be32(crc32(iend));
}
