// SEC_SAVE_SLICE_TEMP, SEC_DELETE_SLICE_TEMP and SLICE_VIDEO through the dispatcher, on a
// movie made by ffmpeg; the frames' EXIF checked through exiv2's reader and exiftool.

#include "QeseItems.h"
#include "QeseItemsFixture.h"
#include "QeseVideoSlices.h"
#include "VMGoods.h"
#include "VMMediaFrameExif.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

class QeseVideoSlicesTest : public TItemsTest
{
protected:
    // The picture has the same 160x120 size as the frames of the test movie.
    QByteArray JpegBytes(QColor AColor = Qt::yellow)
    {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(AColor);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }
    json Save(const json& APosition, const std::string& AData)
    {
        // The position is passed as JSON, so that callers can send a fraction as well as a whole
        // number.
        return Request("SEC_SAVE_SLICE_TEMP", {{"position", APosition}, {"data", AData}});
    }
    QString Slice(int APosition) { return QeItems::SliceTempFile(*Kernel, APosition); }
    QStringList SliceFiles() { return QDir(Kernel->Dirs().SliceTemp).entryList(QDir::Files); }

    // The bytes from the start of the scan (SOS marker) on: the compressed picture.
    static QByteArray ScanData(const QString& APath)
    {
        QFile file(APath);
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray all = file.readAll();
        // Metadata is stored before this marker, so equal scan data before and after an EXIF
        // change shows that the picture was not compressed again. A file that cannot be opened or
        // has no marker gives an empty result.
        const qsizetype sos = all.indexOf(QByteArray("\xFF\xDA", 2));
        return sos < 0 ? QByteArray() : all.mid(sos);
    }
};

}  // namespace

TEST_F(QeseVideoSlicesTest, SaveAndDeleteSliceFiles)
{
    const std::string data = JpegBytes().toBase64().toStdString();
    // The fraction is cut off for the file name: 12340.5 is stored as slice 12340.
    EXPECT_EQ(Save(12340.5, data), (json{{"success", true}}));
    EXPECT_TRUE(QFileInfo::exists(Slice(12340)));
    // MIME Base64 may break its lines.
    std::string wrapped = data;
    // The step is 78 because each inserted break moves the rest by two: breaks go in at 76, 154
    // and so on, leaving lines of 76 characters.
    for (size_t i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, "\r\n");
    EXPECT_EQ(Save(500, wrapped), (json{{"success", true}}));
    // Equal sizes show that the line breaks were skipped and not decoded into bytes.
    EXPECT_EQ(QFile(Slice(500)).size(), QFile(Slice(12340)).size());
    EXPECT_EQ(Save(700, data), (json{{"success", true}}));

    // Not Base64: an error, and the half-written file is gone.
    json reply = Save(900, "@@not base64@@");
    EXPECT_EQ(reply.value("error", ""), "EVMException") << reply.dump();
    EXPECT_FALSE(QFileInfo::exists(Slice(900)));

    EXPECT_EQ(Request("SEC_DELETE_SLICE_TEMP", {{"position", 500}}), (json{{"success", true}}));
    // Names are sorted as text, so 12340 comes before 700. Slice 500 was deleted and 900 was never
    // completed.
    EXPECT_EQ(SliceFiles(), (QStringList{u"slice_temp_12340.jpg"_s, u"slice_temp_700.jpg"_s}));
    // Deleting a position that has no slice is a success too.
    EXPECT_EQ(Request("SEC_DELETE_SLICE_TEMP", {{"position", 4242}}), (json{{"success", true}}));
    // Only a whole number names a single slice. A fraction, a string or a missing position empties
    // the folder, unlike in Save, where a fraction is cut off.
    for (const json& all : {json(12340.5), json("12340"), json()}) {
        SCOPED_TRACE(all.dump());
        // Each round needs a file to delete, or the empty folder would prove nothing.
        Save(1, data);
        json context = json::object();
        if (!all.is_null()) context["position"] = all;
        EXPECT_EQ(Request("SEC_DELETE_SLICE_TEMP", context), (json{{"success", true}}));
        EXPECT_TRUE(SliceFiles().isEmpty());
    }
}

TEST_F(QeseVideoSlicesTest, PositionsConvertAsTheProtocolLibraryDoes)
{
    struct TCase
    {
        json Value;
        qint32 Expected;
    };
    // Fractions are cut towards zero, digits in a string are read, other kinds of value give 0,
    // and 1e12 is held at the largest 32-bit integer.
    const TCase cases[] = {{12340.5, 12340}, {-2.9, -2}, {"77", 77}, {"x", 0}, {nullptr, 0}, {json::array(), 0},
                           {1e12, 2147483647}};
    for (const TCase& c : cases) EXPECT_EQ(QeItems::JsonToInteger(c.Value), c.Expected) << c.Value.dump();
}

TEST_F(QeseVideoSlicesTest, SlicesBecomeFrameItemsWithTheMoviesExif)
{
    if (!HasTool("ffmpeg") || !HasTool("exiftool")) GTEST_SKIP() << "ffmpeg and exiftool are needed";
    TcmGoods* goods = Current(u"PRT-001"_s, T::gstPrint);
    (void)goods;
    // The movie lasts 3 seconds and the slices lie at 12.34, which works because the picture comes
    // from the saved slice and not from the movie.
    TcaItem* movie = Seed(Movie(u"clips/clip.mp4"_s, 3, u"ACME"_s, u"X1"_s));
    Kernel->CheckItem(movie);
    ASSERT_FALSE(movie->IsBroken());
    const std::string data = JpegBytes().toBase64().toStdString();
    ASSERT_EQ(Save(12340.5, data), (json{{"success", true}}));
    // The scan must be read now, since SLICE_VIDEO leaves no slice files behind.
    const QByteArray scan = ScanData(Slice(12340));
    ASSERT_FALSE(scan.isEmpty());
    // This slice is never asked for, yet it must be gone at the end as well.
    ASSERT_EQ(Save(1000, data), (json{{"success", true}}));

    // The same position twice: the second frame is numbered on.
    const json reply = Request("SLICE_VIDEO", {{"itemId", movie->ID().toStdString()}, {"positions", {12340.5}}});
    ASSERT_EQ(reply, (json{{"success", true}}));
    // The slice has to be saved again, because the first SLICE_VIDEO does not leave it for a
    // second use.
    ASSERT_EQ(Save(12340, data), (json{{"success", true}}));
    ASSERT_EQ(Request("SLICE_VIDEO", {{"itemId", movie->ID().toStdString()}, {"positions", {12340}}}),
              (json{{"success", true}}));
    // The progress text gives seconds: position 12340, in milliseconds, appears as 12.34.
    const std::string sliced = "動画からフレームを切り出しています...(12.34)";
    EXPECT_EQ(LastProgressInfo(sliced), sliced);

    QList<TcaItem*> frames;
    for (TcaItem* item : Kernel->CurrentItems())
        if (item->Props().GetBoolean(u"IsVideoFrame"_s)) frames << item;
    ASSERT_EQ(frames.size(), 2);
    QStringList captions = {frames[0]->Caption(), frames[1]->Caption()};
    // The order of the frames is not assumed. After sorting, the plain name comes first, as "."
    // sorts before "_".
    captions.sort();
    EXPECT_EQ(captions, (QStringList{u"clip[フレーム_00012_34].jpg"_s, u"clip[フレーム_00012_34]_1.jpg"_s}));
    // The name is built from the position: 12340 gives 00012 for the whole seconds and 34 for the
    // hundredths.
    const QString path = Kernel->Dirs().Work + u"$VF/clip[フレーム_00012_34].jpg"_s;
    // Writing the EXIF data must leave the compressed picture of the slice byte for byte as it
    // was.
    EXPECT_EQ(ScanData(path), scan);
    EXPECT_EQ(ExifTool(path, u"ExifImageWidth"_s), QString::number(movie->ImageWidth()));
    EXPECT_EQ(ExifTool(path, u"Make"_s), u"ACME"_s);
    EXPECT_EQ(ExifTool(path, u"Model"_s), u"X1"_s);
    EXPECT_EQ(frames[0]->Props().GetInteger(u"VideoFramePosition"_s), 12340);
    EXPECT_TRUE(SliceFiles().isEmpty());

    // Video information of a frame names the movie.
    const json info = Request("SEC_GET_VIDEO_INFO", {{"itemId", frames[0]->ID().toStdString()}})["videoInfo"];
    EXPECT_EQ(info["id"], movie->ID().toStdString());
    EXPECT_EQ(info["position"], 12340);
    // Both frames have the same position, and the list keeps the duplicate.
    EXPECT_EQ(info["positions"], (json{12340, 12340}));

    // A missing slice, empty positions, an unknown id.
    json failed = Request("SLICE_VIDEO", {{"itemId", movie->ID().toStdString()}, {"positions", {777}}});
    // Nothing was saved for 777, so the request fails and names the movie file and the position.
    EXPECT_EQ(failed.value("errorMessage", ""), "動画の切り出しに失敗しました: clip.mp4 -> 777");
    ASSERT_EQ(Save(5, data), (json{{"success", true}}));
    // With no positions no frame is made, but the slice just saved at 5 is still cleared away.
    EXPECT_EQ(Request("SLICE_VIDEO", {{"itemId", movie->ID().toStdString()}, {"positions", json::array()}}),
              (json{{"success", true}}));
    EXPECT_TRUE(SliceFiles().isEmpty());
    failed = Request("SLICE_VIDEO", {{"itemId", "nope"}, {"positions", {1}}});
    EXPECT_EQ(failed.value("errorMessage", ""), "item is not found:nope");
}

TEST_F(QeseVideoSlicesTest, FrameExifTextOutsideCP932BecomesQuestionMarks)
{
    const QString path = Jpeg(u"frame.jpg"_s);
    const QByteArray scan = ScanData(path);
    // The time is a day count from 1899-12-30: 44322 is 2021-05-06 and .25 is a quarter of a day,
    // so 06:00:00 is expected below.
    ASSERT_TRUE(VMWriteFrameExif(path, 160, 120, 44322.25, u"Café ☃ 日本"_s, u" 한 Z "_s));
    EXPECT_EQ(ScanData(path), scan);
    // The skip comes after the checks that do not need the tool, so those run everywhere.
    if (!HasTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    // exiftool reads the ASCII tags as Latin-1 unless told the code page.
    QProcess p;
    p.start(u"exiftool"_s, {u"-s3"_s, u"-b"_s, u"-Make"_s, u"--"_s, path});
    p.waitForFinished(30000);
    // The accented letter and the snowman have no CP932 code and become one "?" each, while the
    // two kanji are kept as two bytes each. The raw output is compared because these bytes are not
    // UTF-8.
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("Caf? ? \x93\xFA\x96\x7B"));
    EXPECT_EQ(ExifTool(path, u"Model"_s), u"? Z"_s);
    EXPECT_EQ(ExifTool(path, u"DateTimeOriginal"_s), u"2021:05:06 06:00:00"_s);
    EXPECT_EQ(ExifTool(path, u"ExifImageWidth"_s), u"160"_s);
}
