// Metadata copies through ExifTool: the argument lists (a fake ExifTool records them) and
// a real copy between two JPEG files.

#include "VMConsoleIO.h"
#include "VMMedia.h"

#include "VMLogCapture.h"
#include "VMMediaTestFiles.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QStringList L(std::initializer_list<const char*> AItems)
{
    QStringList list;
    for (const char* item : AItems) list << QString::fromUtf8(item);
    return list;
}

// A media object with a lent runner and a fake ExifTool that records each argument list
// and fails (exit code 1, an error line) while a file "fail" lies beside it.
class VMMediaMetaCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString tool = FDir.Write(
            QStringLiteral("tools/exiftool"),
            "#!/usr/bin/python3\nimport sys, os, json\n"
            "here = os.path.dirname(os.path.abspath(__file__))\n"
            "open(os.path.join(here, 'calls'), 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
            "if os.path.exists(os.path.join(here, 'fail')):\n"
            "    sys.stderr.write('Error: cannot write\\nmore\\n'); sys.exit(1)\n");
        QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
        FMedia.ExifToolExe = tool;
        FMedia.ConsoleIO = &FIO;
    }

    QList<QStringList> Calls() const
    {
        QList<QStringList> calls;
        QFile f(FDir.File(QStringLiteral("tools/calls")));
        if (!f.open(QIODevice::ReadOnly)) return calls;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            QStringList args;
            for (const QJsonValue& v : QJsonDocument::fromJson(line).array()) args << v.toString();
            calls << args;
        }
        return calls;
    }

    void Fail() const { FDir.Write(QStringLiteral("tools/fail"), "1"); }

    VMTestDir FDir;
    TVMConsoleIO FIO;
    TVMMedia FMedia;
};

TEST_F(VMMediaMetaCopyTest, CopyMetaArguments)
{
    const QString from = FDir.Write(QStringLiteral("a b.jpg"), "from");
    const QString to = FDir.Write(QStringLiteral("-to.jpg"), "to");
    ASSERT_TRUE(FMedia.CopyMeta(from, to, true));
    ASSERT_TRUE(FMedia.CopyMeta(from, to, false));
    const QList<QStringList> expected{
        L({"-all=", "-tagsfromfile"}) << from << L({"-x", "Orientation", "-overwrite_original", "-fast", "--"}) << to,
        L({"-all=", "-tagsfromfile"}) << from << L({"-overwrite_original", "-fast", "--"}) << to};
    EXPECT_EQ(Calls(), expected);

    // A failing ExifTool: false, exit code and first error line logged.
    Fail();
    VMLogCapture log;
    EXPECT_FALSE(FMedia.CopyMeta(from, to, false));
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("VMMedia.CopyMeta|ExifTool exit code 1: Error: cannot write")))
        << log.Lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(VMMediaMetaCopyTest, MissingPiecesRunNothing)
{
    const QString file = FDir.Write(QStringLiteral("x.jpg"), "x");
    const QString missing = FDir.File(QStringLiteral("missing.jpg"));
    EXPECT_FALSE(FMedia.CopyMeta(missing, file, false));
    EXPECT_FALSE(FMedia.CopyMeta(file, missing, false));
    // A missing source folder: false, and the target folder is not made.
    const QString target = FDir.File(QStringLiteral("meta/"));
    EXPECT_FALSE(FMedia.ExportMeta(FDir.File(QStringLiteral("nofolder")), target, QStringLiteral(".xmp"), QString()));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(FMedia.ApplyMeta(FDir.File(QStringLiteral("nofolder")), target, QStringLiteral(".xmp"), false, QString()));
    FMedia.ConsoleIO = nullptr;
    EXPECT_FALSE(FMedia.CopyMeta(file, file, false));
    EXPECT_FALSE(FMedia.ApplyImageSizeToMeta(FDir.Path(), QString()));
    FMedia.ConsoleIO = &FIO;
    FMedia.ExifToolExe = FDir.File(QStringLiteral("tools/none"));
    EXPECT_FALSE(FMedia.CopyMeta(file, file, false));
    EXPECT_TRUE(Calls().isEmpty());
}

TEST_F(VMMediaMetaCopyTest, FolderFormsFillTheirTemplates)
{
    const QString src = FDir.File(QStringLiteral("side cars"));
    const QString dst = FDir.File(QStringLiteral("made"));
    QDir().mkpath(src);
    // The JPEG files with a sidecar are worked on, also in sub-folders but not in folders
    // that ExifTool's -r passes over; q.jpg has no sidecar.
    FDir.Write(QStringLiteral("side cars/p.xmp"), "side");
    for (const char* name : {"made/p.jpg", "made/q.jpg", "made/sub/p.jpg", "made/.edited/p.jpg", "made/p.png"})
        FDir.Write(QString::fromUtf8(name), "jpeg");
    const QStringList targets{QFileInfo(dst + QStringLiteral("/p.jpg")).absoluteFilePath(),
                              QFileInfo(dst + QStringLiteral("/sub/p.jpg")).absoluteFilePath()};
    Fail();  // the folder forms stay true whatever ExifTool answers
    ASSERT_TRUE(FMedia.ApplyMeta(src + QStringLiteral("/"), dst + QStringLiteral("/"), QStringLiteral(".xmp"), true,
                                 QString()));
    ASSERT_TRUE(FMedia.ApplyMeta(src, dst, QStringLiteral(".xmp"), false,
                                 QStringLiteral("  %EXCLUDE_TAG% -tagsfromfile \"%INPUT_FOLDER%/%f%META_EXT%\" "
                                                "%EXCLUDE_TAG% x%META_EXT% \"%TARGET_FOLDER%\"  ")));
    // A command naming only the side files' extension copies from them too.
    ASSERT_TRUE(FMedia.ApplyMeta(src, dst, QStringLiteral(".xmp"), false,
                                 QStringLiteral("-tagsfromfile %f%META_EXT% %TARGET_FOLDER%")));
    ASSERT_TRUE(FMedia.ApplyMeta(src, dst, QStringLiteral(".xmp"), true, QStringLiteral("-a %EXCLUDE_TAG%")));
    // No file with a sidecar: nothing runs.
    FDir.Write(QStringLiteral("bare/q.jpg"), "jpeg");
    ASSERT_TRUE(FMedia.ApplyMeta(src, FDir.File(QStringLiteral("bare")), QStringLiteral(".xmp"), true, QString()));
    const QString sized = FDir.File(QStringLiteral("new/sized"));
    ASSERT_TRUE(FMedia.ApplyImageSizeToMeta(sized + QStringLiteral("/"), QString()));
    EXPECT_TRUE(QFileInfo(sized).isDir());
    ASSERT_TRUE(FMedia.ExportMeta(src, dst + QStringLiteral("/"), QStringLiteral(".xmp"), QString()));
    ASSERT_TRUE(FMedia.ExportMeta(src + QStringLiteral("/"), dst + QStringLiteral("/"), QStringLiteral(".xmp"),
                                  QStringLiteral("-X \"%INPUT_FOLDER%\" -w \"%TARGET_FOLDER%/%f%META_EXT%\"")));

    const QList<QStringList> expected{
        L({"-all=", "-tagsfromfile"}) << src + QStringLiteral("/%f.xmp")
                                      << L({"-all:all", "-x", "Orientation", "-overwrite_original", "-r", "-ext", "jpg",
                                            "--"})
                                      << targets,
        L({"-tagsfromfile"}) << src + QStringLiteral("/%f.xmp") << QStringLiteral("%EXCLUDE_TAG%")
                             << QStringLiteral("x%META_EXT%") << targets,
        L({"-tagsfromfile", "%f.xmp"}) << targets,
        L({"-a", "-x", "Orientation"}),
        L({"-ExifImageWidth<ImageWidth", "-ExifImageHeight<ImageHeight", "-overwrite_original", "-r", "-ext", "jpg",
           "--"}) << sized,
        L({"-w"}) << dst + QStringLiteral("/%f.xmp") << L({"-X", "--"}) << src,
        L({"-X"}) << src << QStringLiteral("-w") << dst + QStringLiteral("/%f.xmp"),
    };
    EXPECT_EQ(Calls(), expected);
}

// A media object running the real ExifTool (skipped where it is missing) and its files.
class VMMediaMetaCopyRealTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FExifTool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        if (FExifTool.isEmpty()) GTEST_SKIP() << "exiftool missing";
        FMedia.ExifToolExe = FExifTool;
        FMedia.ConsoleIO = &FIO;
    }

    // Writes the red source AFrom, made by "Cam" with orientation AOrientation, and the blue
    // target ATo, both 16 x 8.
    static bool MakePair(const QString& AFrom, const QString& ATo, int AOrientation)
    {
        return VMConvert(L({"-size", "16x8", "xc:red"}), AFrom) && VMConvert(L({"-size", "16x8", "xc:blue"}), ATo) &&
               VMSetExifOrientation(AFrom, AOrientation, QStringLiteral("Cam"));
    }

    VMTestDir FDir;
    QString FExifTool;
    TVMConsoleIO FIO;
    TVMMedia FMedia;
};

TEST_F(VMMediaMetaCopyRealTest, CopiesTheTagsLessTheOrientation)
{
    const QString from = FDir.File(QStringLiteral("from.jpg"));
    const QString to = FDir.File(QStringLiteral("to.jpg"));
    ASSERT_TRUE(MakePair(from, to, 6));
    ASSERT_TRUE(VMRunTool(FExifTool, L({"-q", "-overwrite_original", "-Model=Old", "--"}) << to));

    ASSERT_TRUE(FMedia.CopyMeta(from, to, true));
    QByteArray out;
    ASSERT_TRUE(VMRunTool(FExifTool, L({"-j", "-n", "-Make", "-Model", "-Orientation", "--"}) << to, &out));
    const QJsonObject tags = QJsonDocument::fromJson(out).array().first().toObject();
    EXPECT_EQ(tags.value(QStringLiteral("Make")).toString(), QStringLiteral("Cam"));
    EXPECT_FALSE(tags.contains(QStringLiteral("Model")));
    EXPECT_FALSE(tags.contains(QStringLiteral("Orientation")));

    ASSERT_TRUE(FMedia.CopyMeta(from, to, false));
    out.clear();
    ASSERT_TRUE(VMRunTool(FExifTool, L({"-j", "-n", "-Orientation", "--"}) << to, &out));
    EXPECT_EQ(QJsonDocument::fromJson(out).array().first().toObject().value(QStringLiteral("Orientation")).toInt(), 6);
}

// ExifTool reads "%f" in a source name as the target's base name (a source "a%f.jpg" would
// become "at.jpg") and knows no escape: names and folders with "%" are still copied from.
TEST_F(VMMediaMetaCopyRealTest, PercentSignsInNamesAreLiteral)
{
    const QString from = FDir.File(QStringLiteral("a%f.jpg"));
    const QString to = FDir.File(QStringLiteral("t.jpg"));
    ASSERT_TRUE(MakePair(from, to, 1));
    QFile::copy(to, FDir.File(QStringLiteral("at.jpg")));  // what "%f" would name

    auto make = [&](const QString& AFile) {
        QByteArray out;
        if (!VMRunTool(FExifTool, L({"-j", "-Make", "--"}) << AFile, &out)) return QString();
        return QJsonDocument::fromJson(out).array().first().toObject().value(QStringLiteral("Make")).toString();
    };
    ASSERT_TRUE(FMedia.CopyMeta(from, to, false));
    EXPECT_EQ(make(to), QStringLiteral("Cam"));

    // Sidecars out of and back from folders named with "%".
    const QString photos = FDir.File(QStringLiteral("photos %d"));
    const QString sidecars = FDir.File(QStringLiteral("side %f/"));
    const QString made = FDir.File(QStringLiteral("made %e"));
    QDir().mkpath(photos);
    QDir().mkpath(made);
    ASSERT_TRUE(QFile::copy(from, photos + QStringLiteral("/p.jpg")));
    ASSERT_TRUE(VMConvert(L({"-size", "16x8", "xc:green"}), made + QStringLiteral("/p.jpg")));
    ASSERT_TRUE(FMedia.ExportMeta(photos, sidecars, QStringLiteral(".xml"), QString()));
    ASSERT_TRUE(QFileInfo::exists(sidecars + QStringLiteral("p.xml")));
    ASSERT_TRUE(FMedia.ApplyMeta(sidecars, made, QStringLiteral(".xml"), false, QString()));
    EXPECT_EQ(make(made + QStringLiteral("/p.jpg")), QStringLiteral("Cam"));
}

// A phone photo's tags come back whole from its sidecar: the EXIF resolution is not taken
// from the JFIF density ("1:1, no unit"), and a file without a sidecar keeps its own tags.
TEST_F(VMMediaMetaCopyRealTest, ApplyMetaKeepsEachGroupAndLeavesFilesWithoutSidecars)
{
    const QString photos = FDir.File(QStringLiteral("photos"));
    const QString sidecars = FDir.File(QStringLiteral("side/"));
    const QString made = FDir.File(QStringLiteral("made"));
    QDir().mkpath(photos);
    QDir().mkpath(made);
    ASSERT_TRUE(VMConvert(L({"-size", "16x8", "xc:red"}), photos + QStringLiteral("/p.jpg")));
    ASSERT_TRUE(VMRunTool(FExifTool, L({"-q", "-overwrite_original", "-Make=Cam", "-DateTimeOriginal=2024:05:06 07:08:09",
                                         "-EXIF:XResolution=350", "-EXIF:YResolution=350", "-EXIF:ResolutionUnit=inches",
                                         "-JFIF:XResolution=1", "-JFIF:YResolution=1", "-JFIF:ResolutionUnit=None", "--"})
                                      << photos + QStringLiteral("/p.jpg")));
    ASSERT_TRUE(FMedia.ExportMeta(photos, sidecars, QStringLiteral(".xml"), QString()));
    ASSERT_TRUE(QFileInfo::exists(sidecars + QStringLiteral("p.xml")));
    ASSERT_TRUE(VMConvert(L({"-size", "16x8", "xc:green"}), made + QStringLiteral("/p.jpg")));
    ASSERT_TRUE(VMConvert(L({"-size", "16x8", "xc:blue"}), made + QStringLiteral("/q.jpg")));
    ASSERT_TRUE(VMRunTool(FExifTool, L({"-q", "-overwrite_original", "-Make=Own", "-DateTimeOriginal=2020:01:02 03:04:05",
                                         "--"})
                                      << made + QStringLiteral("/q.jpg")));

    ASSERT_TRUE(FMedia.ApplyMeta(sidecars, made, QStringLiteral(".xml"), true, QString()));
    auto tags = [&](const QString& AFile) {
        QByteArray out;
        if (!VMRunTool(FExifTool, L({"-j", "-n", "-G1", "-IFD0:all", "-ExifIFD:DateTimeOriginal", "--"}) << AFile, &out))
            return QJsonObject();
        return QJsonDocument::fromJson(out).array().first().toObject();
    };
    const QJsonObject p = tags(made + QStringLiteral("/p.jpg"));
    EXPECT_EQ(p.value(QStringLiteral("IFD0:Make")).toString(), QStringLiteral("Cam"));
    EXPECT_EQ(p.value(QStringLiteral("IFD0:XResolution")).toInt(), 350);
    EXPECT_EQ(p.value(QStringLiteral("IFD0:YResolution")).toInt(), 350);
    EXPECT_EQ(p.value(QStringLiteral("IFD0:ResolutionUnit")).toInt(), 2);
    EXPECT_EQ(p.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), QStringLiteral("2024:05:06 07:08:09"));
    const QJsonObject q = tags(made + QStringLiteral("/q.jpg"));
    EXPECT_EQ(q.value(QStringLiteral("IFD0:Make")).toString(), QStringLiteral("Own"));
    EXPECT_EQ(q.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), QStringLiteral("2020:01:02 03:04:05"));
}

// A shop's own command that copies nothing from side files (a copyright stamp, a strip of
// every tag) runs on the target folder as written: on every JPEG below it, whether a side
// file goes with it or none goes with any.
TEST_F(VMMediaMetaCopyRealTest, ShopCommandsWithoutSideFilesRunOnTheWholeFolder)
{
    const QString sidecars = FDir.File(QStringLiteral("side/"));
    FDir.Write(QStringLiteral("side/p.xml"), "side");
    // Every JPEG starts as a copy of one made by "Own".
    const QString own = FDir.File(QStringLiteral("own.jpg"));
    ASSERT_TRUE(VMConvert(L({"-size", "16x8", "xc:blue"}), own));
    ASSERT_TRUE(VMRunTool(FExifTool, L({"-q", "-overwrite_original", "-Make=Own", "--"}) << own));
    struct TCase
    {
        const char* Name;
        const char* Command;
        const char* Make;       // what each JPEG then holds; empty: no such tag
        const char* Copyright;
    };
    const TCase cases[] = {
        {"stamp", "\"-Copyright=Ordavine Shop\" -overwrite_original -r -ext jpg %TARGET_FOLDER%", "Own",
         "Ordavine Shop"},
        {"strip", " -all= -overwrite_original -r -ext jpg -- \"%TARGET_FOLDER%\" ", "", ""},
    };
    for (const TCase& c : cases) {
        for (const bool withSideFile : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (withSideFile ? " with a side file" : " without side files"));
            const QString made = FDir.File(QStringLiteral("%1-%2").arg(QString::fromUtf8(c.Name)).arg(withSideFile));
            QStringList jpegs{made + QStringLiteral("/q.jpg"), made + QStringLiteral("/sub/r.jpg")};
            if (withSideFile) jpegs << made + QStringLiteral("/p.jpg");
            for (const QString& jpeg : jpegs) {
                QDir().mkpath(QFileInfo(jpeg).path());
                ASSERT_TRUE(QFile::copy(own, jpeg));
            }

            ASSERT_TRUE(FMedia.ApplyMeta(sidecars, made, QStringLiteral(".xml"), true, QString::fromUtf8(c.Command)));
            QByteArray out;
            ASSERT_TRUE(VMRunTool(FExifTool, L({"-j", "-Make", "-Copyright", "--"}) << jpegs, &out));
            const QJsonArray read = QJsonDocument::fromJson(out).array();
            ASSERT_EQ(read.size(), jpegs.size());
            for (const QJsonValue& file : read) {
                const QJsonObject tags = file.toObject();
                SCOPED_TRACE(tags.value(QStringLiteral("SourceFile")).toString().toStdString());
                EXPECT_EQ(tags.value(QStringLiteral("Make")).toString(), QString::fromUtf8(c.Make));
                EXPECT_EQ(tags.value(QStringLiteral("Copyright")).toString(), QString::fromUtf8(c.Copyright));
            }
        }
    }
}

}  // namespace
