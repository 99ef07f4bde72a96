/*
 * Checks TVMArchiveFile from both sides: the bytes that NewFile and WriteFile leave on disk, and
 * what OpenFile, Items and ExportFile make of good, odd and damaged bytes. An archive is a
 * 256-byte header followed by entries back to back, and entryBytes builds such an entry by hand,
 * so the writer and the reader are not merely tested against each other. The fixture gives a test
 * its own folder and sample archives. The damage tests take valid bytes, patch one length field or
 * the tail, write the result to disk and open that.
 */
#include "VMArchive.h"

#include "VERarFile.h"
#include "VERarSearch.h"
#include "VMClass.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Replaces the file's content, and the QFile destructor closes it, so the bytes can be read back
// as soon as this returns. A failed ASSERT leaves this helper but not the calling test, which then
// goes on with a missing or short file.
void writeAll(const QString& APath, const QByteArray& AData)
{
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(AData), AData.size());
}

// The four bytes from AOffset must lie inside AData, as there is no range check. The entry format
// keeps its lengths in little-endian order, whatever the machine uses.
quint32 uint32At(const QByteArray& AData, qsizetype AOffset)
{
    return qFromLittleEndian<quint32>(AData.constData() + AOffset);
}

// Overwrites four bytes in place and never grows the array, so AOffset + 4 may not exceed its
// size. The non-const data() detaches a shared QByteArray first, which keeps other copies of the
// same bytes unchanged.
void putUInt32(QByteArray& AData, qsizetype AOffset, quint32 AValue)
{
    qToLittleEndian(AValue, AData.data() + AOffset);
}

// Gives two bytes per UTF-16 unit with no terminator: the nine letters of "KRARCHIVE" become 18
// bytes. Lengths stored in the archive are therefore byte counts, not character counts.
QByteArray utf16le(const QString& AText)
{
    QByteArray data(AText.size() * 2, '\0');
    qToLittleEndian<quint16>(AText.utf16(), AText.size(), data.data());
    return data;
}

// An entry as the format lays it out.
QByteArray entryBytes(const QString& AName, double ADate, const QByteArray& ABody)
{
    const QByteArray name = utf16le(AName);
    // Room for the three length fields: entry, header and name. They are filled in further down,
    // once the name's byte count is known.
    QByteArray entry(8 + 4, '\0');
    entry += name;
    char date[8];
    // The date goes in as the raw eight bytes of the double, so a test can compare it bit for bit.
    std::memcpy(date, &ADate, 8);
    entry.append(date, 8);
    // The header length counts what follows the first two fields: 4 bytes of name length, the name
    // and 8 bytes of date. For "sub\a.jpg" that is 4 + 18 + 8 = 30.
    const quint32 headerLength = quint32(12 + name.size());
    // The entry length leaves out the two leading fields as well. With a 30-byte header and a
    // 10-byte body it is 40, while the entry takes 48 bytes in the file.
    putUInt32(entry, 0, headerLength + quint32(ABody.size()));
    putUInt32(entry, 4, headerLength);
    putUInt32(entry, 8, quint32(name.size()));
    return entry + ABody;
}

// GoogleTest builds a new fixture object for each test, so archives and exported files of one test
// are not seen by the next.
class VMArchiveTest : public ::testing::Test
{
protected:
    QString Path(const QString& AName) const { return FDir.File(AName); }
    QString Write(const QString& AName, const QByteArray& AData) const { return FDir.Write(AName, AData); }

    // An archive of the given entries, made by TVMArchiveFile.
    QString MakeArchive(const QString& AName, const QList<std::pair<QString, QByteArray>>& AFiles,
                        const QString& ADirectory = QString())
    {
        // The local archive object is destroyed on return, so callers open the finished file with
        // an object of their own. EXPECT is used because ASSERT cannot be used in a function that
        // returns a value.
        const QString archivePath = Path(AName);
        TVMArchiveFile archive;
        EXPECT_TRUE(archive.NewFile(archivePath));
        // Sources are put under "in/" to keep them apart from the archive and the export folder.
        // That folder does not enter the stored name, which is made of ADirectory and the bare
        // file name.
        for (const auto& [name, data] : AFiles) EXPECT_NE(archive.WriteFile(Write(u"in/"_s + name, data), ADirectory), nullptr);
        return archivePath;
    }

    VMTestDir FDir;
};

TEST_F(VMArchiveTest, NewFileWritesTheBareHeaderOnce)
{
    TVMArchiveFile archive;
    // The old content has to vanish completely: the comparison below expects exactly 256 bytes,
    // with nothing left behind the header.
    Write(u"a.krc"_s, "something that was there before");
    ASSERT_TRUE(archive.NewFile(Path(u"a.krc"_s)));
    EXPECT_TRUE(archive.Opnened());
    EXPECT_EQ(archive.ArchiveFile(), Path(u"a.krc"_s));
    EXPECT_EQ(archive.Count(), 0);

    // Expected header: the signature in the first 18 bytes, the version 1 at offset 32, and zeros
    // elsewhere. It is compared while the archive is still open, so NewFile must have put it on
    // disk by then.
    QByteArray expected(256, '\0');
    const QByteArray signature = utf16le(u"KRARCHIVE"_s);
    std::memcpy(expected.data(), signature.constData(), 18);
    expected[32] = 1;
    EXPECT_EQ(VMReadFileOrMark(Path(u"a.krc"_s)), expected);

    // An object that already has an archive open refuses both a new one and a second open, even of
    // the same path. The refused NewFile must not leave a file behind either.
    EXPECT_FALSE(archive.NewFile(Path(u"b.krc"_s)));
    EXPECT_FALSE(archive.OpenFile(Path(u"a.krc"_s)));
    EXPECT_FALSE(QFileInfo::exists(Path(u"b.krc"_s)));

    // A header alone opens with no entries.
    TVMArchiveFile reader;
    EXPECT_TRUE(reader.OpenFile(Path(u"a.krc"_s)));
    EXPECT_EQ(reader.Count(), 0);
}

TEST_F(VMArchiveTest, WrittenEntryHasTheLayoutAndReadsBack)
{
    TVMArchiveFile archive;
    ASSERT_TRUE(archive.NewFile(Path(u"a.krc"_s)));
    const QString source = Write(u"a.jpg"_s, "0123456789");
    // A fixed modification time makes the date known; info then holds it in the form that the
    // entry is expected to store.
    VMSetModified(source, 1600000000);
    TVMFile info;
    ASSERT_TRUE(VMGetFileInfo(source, info));

    const TVMArchiveFileItem* item = archive.WriteFile(source, u"sub"_s);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Name(), u"sub\\a.jpg"_s);
    EXPECT_EQ(item->Date(), info.Date);
    // The first entry starts right after the header. Its body follows the two 4-byte lengths and
    // the 30-byte entry header at 256 + 8 + 30 = 294, and Size covers the whole entry: 8 + 30 + 10
    // = 48.
    EXPECT_EQ(item->StartPos(), 256);
    EXPECT_EQ(item->BodyStartPos(), 256 + 8 + 30);
    EXPECT_EQ(item->Size(), 48);
    EXPECT_EQ(item->BodySize(), 10u);
    EXPECT_FALSE(item->IsBlank());

    const QByteArray bytes = VMReadFileOrMark(Path(u"a.krc"_s));
    ASSERT_EQ(bytes.size(), 256 + 48);
    EXPECT_EQ(bytes.mid(256), entryBytes(u"sub\\a.jpg"_s, info.Date, "0123456789"));

    // A second object reads the file while the writer is still alive, so the item returned by
    // WriteFile can be compared field by field with the one parsed from disk.
    TVMArchiveFile reader;
    ASSERT_TRUE(reader.OpenFile(Path(u"a.krc"_s)));
    ASSERT_EQ(reader.Count(), 1);
    const TVMArchiveFileItem* read = reader.Items(0);
    EXPECT_EQ(read->Name(), item->Name());
    EXPECT_EQ(read->Date(), item->Date());
    EXPECT_EQ(read->StartPos(), item->StartPos());
    EXPECT_EQ(read->BodyStartPos(), item->BodyStartPos());
    EXPECT_EQ(read->Size(), item->Size());
    EXPECT_EQ(read->BodySize(), item->BodySize());
    EXPECT_THROW(reader.Items(1), EListError);
}

TEST_F(VMArchiveTest, WriteFileNeedsAnOpenArchiveAndAnExistingSource)
{
    const QString source = Write(u"a.jpg"_s, "abc");
    TVMArchiveFile archive;
    EXPECT_EQ(archive.WriteFile(source, QString()), nullptr);
    ASSERT_TRUE(archive.NewFile(Path(u"a.krc"_s)));
    EXPECT_EQ(archive.WriteFile(Path(u"missing.jpg"_s), QString()), nullptr);
    // The cast selects the overload that takes a pointer to a file record; a null record is
    // refused with a null result instead of being followed.
    EXPECT_EQ(archive.WriteFile(static_cast<const TVMFileEx*>(nullptr), QString()), nullptr);

    // A record brings its own date; "/" in the folder text is stored as "\".
    const TVMArchiveFileItem* item = archive.WriteFile(TVMFile{source, 3, 44000.5, false, 0}, u"x/y"_s);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Name(), u"x\\y\\a.jpg"_s);
    EXPECT_EQ(item->Date(), 44000.5);
    EXPECT_EQ(archive.Count(), 1);
}

TEST_F(VMArchiveTest, SignatureAndVersionAreChecked)
{
    const QString good = MakeArchive(u"good.krc"_s, {{u"a"_s, "a"}});
    QByteArray bytes = VMReadFileOrMark(good);

    // Only the letter case of the signature changes here, and the archive must still open, so the
    // signature is compared without case.
    QByteArray lower = bytes;
    const QByteArray signature = utf16le(u"krarchive"_s);
    std::memcpy(lower.data(), signature.constData(), 18);
    writeAll(Path(u"lower.krc"_s), lower);
    TVMArchiveFile lowerArchive;
    EXPECT_TRUE(lowerArchive.OpenFile(Path(u"lower.krc"_s)));
    EXPECT_EQ(lowerArchive.Count(), 1);

    QByteArray version2 = bytes;
    version2[32] = 2;
    writeAll(Path(u"v2.krc"_s), version2);
    QByteArray other = bytes;
    other[0] = 'X';
    writeAll(Path(u"other.krc"_s), other);
    // One byte less than a full header is already too short. After a refused open the object must
    // report itself closed and keep no file name.
    writeAll(Path(u"short.krc"_s), bytes.left(255));
    for (const QString& name : {u"v2.krc"_s, u"other.krc"_s, u"short.krc"_s, u"missing.krc"_s}) {
        TVMArchiveFile archive;
        EXPECT_FALSE(archive.OpenFile(Path(name))) << name.toStdString();
        EXPECT_FALSE(archive.Opnened());
        EXPECT_TRUE(archive.ArchiveFile().isEmpty());
    }
}

// Every length of an entry is checked against its header, its entry and the file.
TEST_F(VMArchiveTest, DamagedEntriesAreRefusedAndNothingIsReadPastThem)
{
    const QByteArray header = VMReadFileOrMark(MakeArchive(u"empty.krc"_s, {}));
    const QByteArray first = entryBytes(u"first.jpg"_s, 44000, "first body");
    const QByteArray second = entryBytes(u"second.jpg"_s, 44001, "second body");
    // The first entry takes 8 + 30 + 10 = 48 bytes, so the second starts at 304. Its own header is
    // 32 bytes and its body 11, which makes its stored entry length 43.
    const qsizetype at = 256 + first.size();  // offset of the second entry

    struct Case
    {
        const char* Name;
        // Receives a fresh copy of header, first and second entry, and changes it in place.
        std::function<void(QByteArray&)> Damage;
        // The default fits damage in the second entry: the first has been read by then and stays
        // listed. Damage in the first entry leaves 0, damage behind both leaves 2.
        int Listed = 1;  // entries read before the damage
    };
    // The altered lengths sit just past a limit where possible. An entry length of 43 + 1 ends one
    // byte behind the file, and a header of 11 cannot hold the 4-byte name length plus the 8-byte
    // date. A name of 32 - 11 = 21 bytes still fits the header but leaves 7 bytes for the date.
    const Case cases[] = {
        {"last entry cut short", [](QByteArray& A) { A.chop(1); }},
        {"only part of a length left", [](QByteArray& A) { A.append("\x01\x00", 2); }, 2},
        {"total zero", [&](QByteArray& A) { putUInt32(A, at, 0); }},
        {"total beyond the end", [&](QByteArray& A) { putUInt32(A, at, uint32At(A, at) + 1); }},
        {"total huge", [&](QByteArray& A) { putUInt32(A, at, 0xFFFFFFFFu); }},
        {"header longer than the entry", [&](QByteArray& A) { putUInt32(A, at + 4, uint32At(A, at) + 1); }},
        {"header longer than the first entry", [](QByteArray& A) { putUInt32(A, 256 + 4, uint32At(A, 256) + 1); }, 0},
        {"header zero", [&](QByteArray& A) { putUInt32(A, at + 4, 0); }},
        {"header too short for its date", [&](QByteArray& A) { putUInt32(A, at + 4, 11); }},
        {"name longer than the header", [&](QByteArray& A) { putUInt32(A, at + 8, uint32At(A, at + 4) - 11); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray bytes = header + first + second;
        c.Damage(bytes);
        writeAll(Path(u"damaged.krc"_s), bytes);
        TVMArchiveFile archive;
        EXPECT_FALSE(archive.OpenFile(Path(u"damaged.krc"_s)));
        // A failed open leaves the object closed, yet the entries read so far remain and, as the
        // export below shows, can still be used.
        EXPECT_FALSE(archive.Opnened());
        ASSERT_EQ(archive.Count(), c.Listed);
        if (c.Listed == 0) continue;
        EXPECT_EQ(archive.Items(0)->Name(), u"first.jpg"_s);
        // What was read before the damage can still be exported.
        EXPECT_TRUE(archive.ExportFile(0, Path(u"out"_s), true));
        EXPECT_EQ(VMReadFileOrMark(Path(u"out/first.jpg"_s)), "first body");
    }
}

TEST_F(VMArchiveTest, NameLongerThanItsHeaderLeavesTheNameEmpty)
{
    const QByteArray header = VMReadFileOrMark(MakeArchive(u"empty.krc"_s, {}));
    QByteArray odd = entryBytes(u"ab"_s, 44000, "odd body");
    // This name length exceeds the whole header, unlike the damaged case where the name fits and
    // the date does not. Here the archive opens, the name stays empty, and the body is still found
    // through the entry and header lengths.
    putUInt32(odd, 8, 0x7FFFFFF0u);
    writeAll(Path(u"a.krc"_s), header + odd + entryBytes(u"after.jpg"_s, 44001, "after"));
    TVMArchiveFile archive;
    ASSERT_TRUE(archive.OpenFile(Path(u"a.krc"_s)));
    ASSERT_EQ(archive.Count(), 2);
    EXPECT_TRUE(archive.Items(0)->Name().isEmpty());
    EXPECT_EQ(archive.Items(0)->BodySize(), 8u);
    EXPECT_EQ(archive.Items(1)->Name(), u"after.jpg"_s);
    // The date is read right after the name length, where the name's bytes stand.
    const double date = archive.Items(0)->Date();
    EXPECT_EQ(std::memcmp(&date, odd.constData() + 12, 8), 0);
    // A nameless entry names no file to export to.
    EXPECT_FALSE(archive.ExportFile(0, Path(u"out"_s), true));
    EXPECT_TRUE(archive.ExportFile(1, Path(u"out"_s), true));
}

TEST_F(VMArchiveTest, EntriesWithoutBodyAreNotListed)
{
    const QByteArray header = VMReadFileOrMark(MakeArchive(u"empty.krc"_s, {}));
    // "blank" has a header but no body. Its 8 + 12 + 10 = 30 bytes must still be stepped over, so
    // the listed entry "after" starts at 256 + 30 = 286.
    writeAll(Path(u"a.krc"_s), header + entryBytes(u"blank"_s, 1, {}) + entryBytes(u"after"_s, 2, "x"));
    TVMArchiveFile archive;
    ASSERT_TRUE(archive.OpenFile(Path(u"a.krc"_s)));
    ASSERT_EQ(archive.Count(), 1);
    EXPECT_EQ(archive.Items(0)->Name(), u"after"_s);
    EXPECT_EQ(archive.Items(0)->StartPos(), 256 + 8 + 12 + 10);
}

TEST_F(VMArchiveTest, ExportWritesTheBodyWithItsDate)
{
    // The second body of 3 MiB checks that large content arrives complete and not merely its
    // beginning.
    const QString path = MakeArchive(u"a.krc"_s, {{u"a.jpg"_s, "alpha"}, {u"b.jpg"_s, QByteArray(3 * 1024 * 1024, 'b')}},
                                     u"sub\\deep"_s);
    TVMArchiveFile archive;
    ASSERT_TRUE(archive.OpenFile(path));
    ASSERT_EQ(archive.Count(), 2);

    const QString out = Path(u"out"_s);
    ASSERT_TRUE(archive.ExportFile(1, out, false));
    EXPECT_EQ(VMReadFileOrMark(out + u"/sub/deep/b.jpg"_s), QByteArray(3 * 1024 * 1024, 'b'));

    TVMArchiveFileItem dated = *archive.Items(0);
    // The target folder is given once without and once with a trailing slash; both lead to the
    // same place. Backslashes in the stored name become subfolders, which ExportFile creates.
    ASSERT_TRUE(archive.ExportFile(0, out + u"/"_s, false));
    TDateTime date;
    ASSERT_TRUE(VMGetFileDate(out + u"/sub/deep/a.jpg"_s, date));
    EXPECT_EQ(date, dated.Date());

    // An existing target is kept without the flag, replaced with it.
    writeAll(out + u"/sub/deep/a.jpg"_s, "changed");
    EXPECT_FALSE(archive.ExportFile(0, out, false));
    EXPECT_EQ(VMReadFileOrMark(out + u"/sub/deep/a.jpg"_s), "changed");
    EXPECT_TRUE(archive.ExportFile(0, out, true));
    EXPECT_EQ(VMReadFileOrMark(out + u"/sub/deep/a.jpg"_s), "alpha");

    EXPECT_FALSE(archive.ExportFile(2, out, true));
    EXPECT_FALSE(archive.ExportFile(-1, out, true));
}

TEST_F(VMArchiveTest, ExportRefusesNamesThatLeaveTheFolder)
{
    // WriteFile stores these folders without objection; the refusal belongs to ExportFile. They
    // cover steps upward, also hidden behind a real folder name, absolute paths in both slash
    // styles, and a drive prefix.
    const QString folders[] = {u".."_s, u"sub\\..\\.."_s, u"/etc"_s, u"\\abs"_s, u"C:"_s, u"a/../../b"_s};
    TVMArchiveFile writer;
    ASSERT_TRUE(writer.NewFile(Path(u"a.krc"_s)));
    const QString source = Write(u"evil.txt"_s, "evil");
    for (const QString& folder : folders) ASSERT_NE(writer.WriteFile(source, folder), nullptr);
    ASSERT_NE(writer.WriteFile(source, u"fine\\.\\x"_s), nullptr);

    TVMArchiveFile archive;
    ASSERT_TRUE(archive.OpenFile(Path(u"a.krc"_s)));
    // The target lies two levels below the test folder, so a name that climbs one level, such as
    // "..", would still land where the search below finds it.
    const QString out = Path(u"deep/out"_s);
    for (int i = 0; i < int(std::size(folders)); ++i) {
        SCOPED_TRACE(archive.Items(i)->Name().toStdString());
        VMLogCapture log;
        EXPECT_FALSE(archive.ExportFile(i, out, true));
        ASSERT_EQ(log.Entries().size(), 1);
        EXPECT_TRUE(log.Entries().first().Message.contains(archive.Items(i)->Name()));
    }
    // The entry after the refused ones has a "." in its path, which stays within the folder and is
    // therefore accepted.
    EXPECT_TRUE(archive.ExportFile(int(std::size(folders)), out, true));

    QStringList written;
    QDirIterator it(FDir.Path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFileInfo(file).fileName() == u"evil.txt"_s) written.append(file.mid(FDir.Path().size() + 1));
    }
    written.sort();
    // Two files may exist: the source itself and the one permitted export, where the "." step has
    // dropped out of the path.
    EXPECT_EQ(written, (QStringList{u"deep/out/fine/x/evil.txt"_s, u"evil.txt"_s}));
}

TEST_F(VMArchiveTest, ExportRefusesABodyBeyondTheArchive)
{
    const QString path = MakeArchive(u"a.krc"_s, {{u"a"_s, "alpha"}});
    TVMArchiveFile archive;
    ASSERT_TRUE(archive.OpenFile(path));
    // The archive was opened while intact, so the object still holds the old lengths. The body
    // starts at 256 + 8 + 14 = 278 and two of its five bytes remain, so ExportFile has to compare
    // with the file as it is now.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 256 + 8 + 14 + 2), 0);  // cut off by someone else
    EXPECT_FALSE(archive.ExportFile(0, Path(u"out"_s), true));
    EXPECT_FALSE(QFileInfo::exists(Path(u"out/a"_s)));
}

TEST_F(VMArchiveTest, AppendingAfterOpenKeepsTheArchiveReadable)
{
    const QString path = MakeArchive(u"a.krc"_s, {{u"a"_s, "alpha"}});
    {
        // The inner block destroys the appending object before the file is opened again, so the
        // second half sees what is on disk and not what was held in memory.
        TVMArchiveFile archive;
        ASSERT_TRUE(archive.OpenFile(path));
        ASSERT_NE(archive.WriteFile(Write(u"b"_s, "beta"), QString()), nullptr);
        EXPECT_EQ(archive.Count(), 2);
    }
    TVMArchiveFile archive;
    ASSERT_TRUE(archive.OpenFile(path));
    ASSERT_EQ(archive.Count(), 2);
    ASSERT_TRUE(archive.ExportFile(1, Path(u"out"_s), false));
    EXPECT_EQ(VMReadFileOrMark(Path(u"out/b"_s)), "beta");
}

}  // namespace
