// Entry names as other zip tools read them: "/" between folders, CP932 where it holds the
// name and UTF-8 with the language-encoding flag where it does not, and never two sources
// under one name.

#include "VMAnsi.h"
#include "VMFiles.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"
#include "VMZipFormat.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace Qt::StringLiterals;
using namespace VMZipFormat;

namespace {

constexpr quint16 FlagUtf8 = 0x800;

// Every file below AFolder as "relative/path" -> content.
QMap<QString, QByteArray> treeOf(const QString& AFolder)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result.insert(QDir(AFolder).relativeFilePath(path), VMReadFileOrMark(path));
    }
    return result;
}

// Name -> flags of every entry, as our reader lists them.
QMap<QString, quint16> entriesOf(const QString& AArchive)
{
    QMap<QString, quint16> result;
    TZipReader reader;
    QString error;
    if (!reader.OpenFile(AArchive, error)) {
        ADD_FAILURE() << error.toStdString();
        return result;
    }
    for (const TZipEntry& entry : reader.Entries()) result.insert(entry.Name, entry.Flags);
    return result;
}

bool hasTool(const QString& AName)
{
    return !QStandardPaths::findExecutable(AName).isEmpty();
}

// Runs a tool with arguments (no shell); its exit code, or -1 when it did not run.
int run(const QString& AProgram, const QStringList& AArguments, const QString& AFolder, QString* AOutput = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(AFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(120000)) return -1;
    if (AOutput) *AOutput = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Python's zipfile on an archive: the entry names (UTF-8 when flagged, else CP932) and
// whether every entry reads back through its CRC-32.
const char* const PythonLister = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    if sys.argv[2]:
        archive.setpassword(sys.argv[2].encode())
    names = [i.filename if i.flag_bits & 0x800 else i.filename.encode('cp437').decode('cp932')
             for i in archive.infolist()]
    print(json.dumps({'names': sorted(names), 'bad': archive.testzip()}))
)";

class VMZipEntryNamesTest : public ::testing::Test
{
protected:
    // The tree every test starts from: names CP932 holds, names it does not, a sub-folder.
    // "ソ" and "表" end in the byte 0x5C in CP932.
    void MakeTree()
    {
        for (auto it = Files.cbegin(); it != Files.cend(); ++it) Dir.Write(u"src/"_s + it.key(), it.value());
    }

    bool Zip(const QString& AArchive, const QString& APassword, qint64 AVolumeSize, TVMZip& AZip)
    {
        return AZip.NewZip(AArchive, APassword, AVolumeSize, TzpCompressionLevel::clNormal)
               && AZip.AddFiles(Dir.File(u"src"_s), u"B"_s, u"*"_s, faAnyFile, QString()) && AZip.SaveZip();
    }

    // Stored name -> whether it carries the UTF-8 flag.
    const QMap<QString, bool> Expected = {
        {u"B/café.jpg"_s, true},
        {u"B/cafè.jpg"_s, true},
        {u"B/写真ソ表.jpg"_s, false},
        {u"B/Sub/y.jpg"_s, false},
        {u"B/Sub/Ünïcödé 照片.jpg"_s, true},
    };
    const QMap<QString, QByteArray> Files = {
        {u"café.jpg"_s, "acute"},
        {u"cafè.jpg"_s, "grave"},
        {u"写真ソ表.jpg"_s, "cp932"},
        {u"Sub/y.jpg"_s, "plain"},
        {u"Sub/Ünïcödé 照片.jpg"_s, "mixed"},
    };
    VMTestDir Dir;
};

}  // namespace

TEST_F(VMZipEntryNamesTest, NamesKeepEveryCharacterWithSlashesAndTheFlagWhereNeeded)
{
    MakeTree();
    const QString archive = Dir.File(u"names.zip"_s);
    TVMZip zip;
    ASSERT_TRUE(Zip(archive, QString(), 0, zip));
    zip.CloseZip();

    const QMap<QString, quint16> entries = entriesOf(archive);
    ASSERT_EQ(entries.keys(), Expected.keys());
    const QByteArray bytes = VMReadFileOrMark(archive);
    for (auto it = Expected.cbegin(); it != Expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ((entries.value(it.key()) & FlagUtf8) != 0, it.value());
        EXPECT_TRUE(bytes.contains(it.value() ? it.key().toUtf8() : VMAnsiEncode(it.key())));
    }

    TVMZip reader;
    ASSERT_TRUE(reader.OpenZip(archive, QString(), 0));
    ASSERT_TRUE(reader.ExtractFiles(Dir.File(u"out"_s), u"*"_s));
    EXPECT_EQ(treeOf(Dir.File(u"out/B"_s)), Files);
}

TEST_F(VMZipEntryNamesTest, TwoSourcesNeverShareOneEntryName)
{
    // On this system "a\b.jpg" is a file name; stored, it is the file b.jpg in the folder a.
    Dir.Write(u"clash/a\\b.jpg"_s, "flat");
    Dir.Write(u"clash/a/b.jpg"_s, "nested");
    Dir.Write(u"one/x.jpg"_s, "x");
    Dir.Write(u"other/x.jpg"_s, "other x");

    struct TCase
    {
        const char* Name;
        std::function<bool(TVMZip&)> Add;  // the call that must fail, after the ones that succeed
    };
    const TCase cases[] = {
        {"backslash file beside a folder",
         [&](TVMZip& AZip) { return AZip.AddFiles(Dir.File(u"clash"_s), QString(), u"*"_s, faAnyFile, QString()); }},
        {"a second file under the same base",
         [&](TVMZip& AZip) {
             return AZip.AddFiles(Dir.File(u"one/x.jpg"_s), u"B"_s, u"*"_s, faAnyFile, QString())
                    && AZip.AddFiles(Dir.File(u"other/x.jpg"_s), u"B"_s, u"*"_s, faAnyFile, QString());
         }},
        {"a stream named like a file",
         [&](TVMZip& AZip) {
             QBuffer stream;
             stream.setData("stream");
             stream.open(QIODevice::ReadOnly);
             return AZip.AddFiles(Dir.File(u"one/x.jpg"_s), u"B"_s, u"*"_s, faAnyFile, QString())
                    && AZip.AddStream(&stream, u"x.jpg"_s, u"B"_s);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        VMLogCapture log;
        TVMZip zip;
        ASSERT_TRUE(zip.NewZip(Dir.File(u"clash.zip"_s), QString(), 0, TzpCompressionLevel::clNormal));
        EXPECT_FALSE(c.Add(zip));
        const QString lines = log.Messages().join(u'\n');
        EXPECT_TRUE(lines.contains(u"AddFiles except:"_s) || lines.contains(u"AddStream except:"_s))
            << lines.toStdString();
    }

    // The same file twice is one entry.
    TVMZip zip;
    const QString archive = Dir.File(u"twice.zip"_s);
    ASSERT_TRUE(zip.NewZip(archive, QString(), 0, TzpCompressionLevel::clNormal));
    ASSERT_TRUE(zip.AddFiles(Dir.File(u"one/x.jpg"_s), u"B"_s, u"*"_s, faAnyFile, QString()));
    ASSERT_TRUE(zip.AddFiles(Dir.File(u"one"_s), u"B"_s, u"*"_s, faAnyFile, QString()));
    ASSERT_TRUE(zip.SaveZip());
    zip.CloseZip();
    TZipReader reader;
    QString error;
    ASSERT_TRUE(reader.OpenFile(archive, error)) << error.toStdString();
    ASSERT_EQ(reader.Entries().size(), 1);
    EXPECT_EQ(reader.Entries().constFirst().Name, u"B/x.jpg"_s);
}

// Info-ZIP and Python's zipfile on single archives and on split sets renamed to the
// ".z01" ... ".zip" convention (joined by Info-ZIP, since neither reads a split set).
TEST_F(VMZipEntryNamesTest, OtherToolsReadTheNamesWithoutWarnings)
{
    for (const QString& tool : {u"zip"_s, u"unzip"_s, u"python3"_s}) {
        if (hasTool(tool)) continue;
        // CI installs them: there a missing tool is a failure, not a skip.
        if (qEnvironmentVariable("CI") == u"true"_s) FAIL() << tool.toStdString() << " is not installed";
        GTEST_SKIP() << tool.toStdString() << " is not installed";
    }
    MakeTree();
    // Enough random bytes for a set of several volumes.
    QByteArray noise(300000, Qt::Uninitialized);
    std::mt19937 generator(7);
    for (char& byte : noise) byte = char(generator());
    Dir.Write(u"src/Sub/Ünïcödé 照片.jpg"_s, noise);

    QJsonArray expectedNames;
    for (const QString& name : Expected.keys()) expectedNames.append(name);

    struct TCase
    {
        const char* Name;
        QString Password;
        qint64 VolumeSize;
    };
    const TCase cases[] = {
        {"single", QString(), 0},
        {"single, encrypted", u"key"_s, 0},
        // Not a multiple of 16 KiB: Zip 3.0's joins break entries spanning three splits then.
        {"split", QString(), 100003},
        {"split, encrypted", u"key"_s, 100003},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = Dir.File(u"case%1"_s.arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        TVMZip zip;
        ASSERT_TRUE(Zip(folder + u"/order.zip"_s, c.Password, c.VolumeSize, zip));
        zip.CloseZip();
        QString archive = folder + u"/order.zip"_s;
        QString output;
        if (c.VolumeSize > 0) {
            const QStringList volumes = zip.SavedFiles();
            ASSERT_GE(volumes.size(), 3);
            for (int i = 0; i < volumes.size(); ++i) {
                const QString to = i + 1 == volumes.size() ? folder + u"/in.zip"_s
                                                           : folder + u"/in.z%1"_s.arg(i + 1, 2, 10, QChar(u'0'));
                ASSERT_TRUE(QFile::rename(volumes[i], to));
            }
            // -UN=UTF8: without it Zip 3.0 rewrites the local names of flagged, encrypted entries
            // in an escaped form that no longer matches their central names.
            archive = folder + u"/joined.zip"_s;
            ASSERT_EQ(run(u"zip"_s, {u"-UN=UTF8"_s, u"-s"_s, u"0"_s, folder + u"/in.zip"_s, u"--out"_s, archive},
                          folder, &output),
                      0)
                << output.toStdString();
        }

        QStringList password;
        if (!c.Password.isEmpty()) password << u"-P"_s << c.Password;
        EXPECT_EQ(run(u"unzip"_s, QStringList{u"-t"_s} + password + QStringList{archive}, folder, &output), 0)
            << output.toStdString();
        EXPECT_FALSE(output.contains(u"warning"_s, Qt::CaseInsensitive)) << output.toStdString();
        // Extracted by Info-ZIP, folders are folders and UTF-8 names stay as they are (a
        // CP932 name comes out in its bytes, which this file system takes as they are).
        const QString out = folder + u"/out"_s;
        EXPECT_EQ(run(u"unzip"_s, QStringList{u"-o"_s} + password + QStringList{archive, u"-d"_s, out}, folder, &output), 0)
            << output.toStdString();
        EXPECT_FALSE(output.contains(u"warning"_s, Qt::CaseInsensitive)) << output.toStdString();
        for (auto it = Files.cbegin(); it != Files.cend(); ++it) {
            if (Expected.value(u"B/"_s + it.key()) || it.key() == u"Sub/y.jpg"_s) {
                EXPECT_TRUE(QFileInfo(out + u"/B/"_s + it.key()).isFile()) << it.key().toStdString();
            }
        }

        ASSERT_EQ(run(u"python3"_s, {u"-c"_s, QString::fromLatin1(PythonLister), archive, c.Password}, folder, &output), 0)
            << output.toStdString();
        const QJsonObject listed = QJsonDocument::fromJson(output.toUtf8()).object();
        EXPECT_EQ(listed.value(u"names"_s).toArray(), expectedNames) << output.toStdString();
        EXPECT_TRUE(listed.value(u"bad"_s).isNull()) << output.toStdString();
    }
}
