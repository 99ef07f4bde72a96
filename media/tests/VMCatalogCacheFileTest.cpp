// Cache files on disk and their manager: writing, lookups, size limits, read-only files,
// repair of damaged files, exclusive opening, and items filled from records.
#include "VMCatalog.h"
#include "VMCatalogCache.h"

#include "VMException.h"
#include "VMIEBitmap.h"
#include "VMLogCapture.h"
#include "VMMediaData.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class VMCatalogCacheFileTest : public ::testing::Test
{
protected:
    QString Base() const { return FDir.Path() + u"/disc"_s; }
    QString CachePath() const { return Base() + u"/dcim.vmc"_s; }

    // A catalog item of a file below the base folder, with a pixel size and a camera model.
    TcaItem* AddItem(const QString& ARelative, int AWidth = 4000, const QString& AModel = QString())
    {
        return AddTo(FCatalog, ARelative, AWidth, AModel);
    }
    // An item of a second catalog, for reading back what the first one wrote.
    TcaItem* Reader(const QString& ARelative) { return AddTo(FReaders, ARelative, 1, QString()); }

    // Puts the file on disk if it is missing, with the single byte x as its content, so no picture
    // data can be read from it. Pixel size, date and camera model in the item therefore come from
    // the setters below or from a cache record.
    TcaItem* AddTo(TVMCatalog& ACatalog, const QString& ARelative, int AWidth, const QString& AModel)
    {
        const QString path = FDir.File(u"disc/"_s + ARelative);
        TcaItem* item = ACatalog.Items().Add(QFile::exists(path) ? path : FDir.Write(u"disc/"_s + ARelative, "x"), nullptr);
        if (!item) return nullptr;
        item->SetImageWidth(AWidth);
        item->SetImageHeight(3000);
        item->SetFileDate(45000.5);
        if (!AModel.isEmpty()) {
            TieExifData exif;
            exif.Model = AModel;
            item->SetExifData(&exif);
        }
        return item;
    }

    // Declared before the catalogs, so the folder object outlives them. Cache files local to a
    // test are destroyed before all three members, which is why tests detach them from items
    // first.
    VMTestDir FDir;
    TVMCatalog FCatalog;
    TVMCatalog FReaders;
};

// Arguments count only for the call that creates the object: a later load under the same path, in
// whatever case, hands back the first object with its own base folder, limit and write access.
TEST_F(VMCatalogCacheFileTest, ManagerKeepsOneObjectPerPathWithoutRegardToCase)
{
    TcaCacheManager manager;
    TcaCacheFile* file = manager.NewCacheFile(CachePath(), Base(), false, 1000);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->Loaded());
    EXPECT_FALSE(QFile::exists(CachePath()));  // not touched until used
    // Creating is refused while the manager already has an object for the path; loading returns
    // the existing one instead.
    EXPECT_EQ(manager.NewCacheFile(CachePath(), Base(), false, 0), nullptr);

    QString other = CachePath();
    other.replace(u"dcim.vmc"_s, u"DCIM.VMC"_s);
    TcaCacheFile* again = manager.LoadCacheFile(other, u"/elsewhere"_s, true, 5);
    EXPECT_EQ(again, file);
    EXPECT_FALSE(again->ReadOnly());
    EXPECT_EQ(again->MaxSize(), 1000);
    EXPECT_EQ(again->BasePath(), Base());
    EXPECT_EQ(manager.FindCacheFile(other), file);
    EXPECT_EQ(manager.Count(), 1);

    // A writable new object deletes an old file at its path; loading one leaves it.
    FDir.Write(u"old.vmc"_s, "old");
    manager.LoadCacheFile(FDir.File(u"old.vmc"_s), Base(), true, 0);
    EXPECT_TRUE(QFile::exists(FDir.File(u"old.vmc"_s)));
    // Without this removal the next call would find an object for the path and return null, as
    // above.
    manager.RemoveCacheFile(FDir.File(u"old.vmc"_s));
    ASSERT_TRUE(manager.NewCacheFile(FDir.File(u"old.vmc"_s), Base(), false, 0));
    EXPECT_FALSE(QFile::exists(FDir.File(u"old.vmc"_s)));
    EXPECT_EQ(manager.Count(), 2);

    // Deleting, then clearing, frees the objects without touching the disk again.
    file->LoadCacheFile(false);
    EXPECT_TRUE(file->DeleteCacheFile());
    EXPECT_FALSE(file->Loaded());
    EXPECT_FALSE(QFile::exists(CachePath()));
    // The pointers file and again are invalid from here on.
    manager.Clear();
    EXPECT_EQ(manager.Count(), 0);
    EXPECT_FALSE(QFile::exists(CachePath()));
}

TEST_F(VMCatalogCacheFileTest, NewFileIsTheBareHeader)
{
    TcaCacheFile file(CachePath(), Base(), false, 0);
    file.LoadCacheFile(false);
    EXPECT_TRUE(file.Loaded());
    EXPECT_EQ(VMReadFile(CachePath()), VMCacheFileHeader());
    EXPECT_EQ(file.Count(), 0);
}

// The size on disk shows whether a write appended: the file is 256 header bytes followed by the
// records end to end, and a forced write leaves the older record in place and goes behind it.
TEST_F(VMCatalogCacheFileTest, WritingAgainAppendsOnlyWhenForcedOrBlank)
{
    TcaItem* item = AddItem(u"DCIM/IMG_1.JPG"_s, 4000, u"D750"_s);
    TcaCacheFile file(CachePath(), Base(), false, 0);
    TcaCache* first = file.WriteCache(item, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->RelativePath(), u"DCIM\\IMG_1.JPG"_s);
    EXPECT_EQ(first->FileDate(), 45000.5);
    EXPECT_TRUE(first->HasExif());
    const qint64 size = QFile(CachePath()).size();
    EXPECT_EQ(size, 256 + first->Size());

    // The item already has a record with content, so the same entry comes back and the file does
    // not grow.
    EXPECT_EQ(file.WriteCache(item, false), first);
    EXPECT_EQ(QFile(CachePath()).size(), size);

    item->SetImageWidth(5000);
    TcaCache* second = file.WriteCache(item, true);
    ASSERT_TRUE(second && second != first);
    EXPECT_EQ(file.Count(), 2);
    EXPECT_EQ(second->StartPos(), size);
    EXPECT_EQ(file.FindCache(item), second);
    // Lookups take either separator and any case.
    EXPECT_EQ(file.FindCache(u"dcim/img_1.jpg"_s), second);

    // A blank record is replaced by the next write without force.
    TcaItem* blank = AddItem(u"DCIM/IMG_2.JPG"_s);
    TcaCache* blankEntry = file.WriteBlankCache(blank);
    ASSERT_TRUE(blankEntry && blankEntry->IsBlank());
    // No force is passed: a blank entry counts as nothing written yet, so a new entry is made.
    TcaCache* filled = file.WriteCache(blank, false);
    ASSERT_TRUE(filled && filled != blankEntry);
    EXPECT_FALSE(filled->IsBlank());

    // The records read back after reopening: the newer one wins.
    file.ReleaseCacheFile();
    // Possible only after the release above, because an open cache file is held exclusively.
    TcaCacheFile reader(CachePath(), Base(), true, 0);
    // This item starts with a width of 1 and no camera model, so the values checked below can only
    // have come from the record.
    TcaItem* again = Reader(u"DCIM/img_1.jpg"_s);
    ASSERT_TRUE(reader.LoadCache(again, false));
    EXPECT_EQ(again->ImageWidth(), 5000);
    EXPECT_EQ(again->GetExifDataCopy()->Model, u"D750"_s);
    EXPECT_TRUE(again->IsParamsResearched());
    EXPECT_FALSE(again->IsLoadThumbnailDone());
}

TEST_F(VMCatalogCacheFileTest, SizeLimitTakesARecordThatFillsItExactly)
{
    TcaItem* item = AddItem(u"a.jpg"_s);
    qint64 recordSize;
    {
        // Measures the record first, since its size depends on the path and the encoded values;
        // the same item and base folder give the same size in the cases below.
        TcaCacheFile probe(FDir.File(u"probe.vmc"_s), Base(), false, 0);
        TcaCache* entry = probe.WriteCache(item, false);
        ASSERT_TRUE(entry);
        recordSize = entry->Size();
    }
    const struct
    {
        // The limit covers header plus records: with a record of R bytes, 256 + R is enough and
        // 256 + R - 1 is not. Zero and negative values mean no limit.
        qint64 MaxSize;
        bool Written;
    } cases[] = {{256 + recordSize, true}, {256 + recordSize - 1, false}, {0, true}, {-1, true}};
    for (const auto& c : cases) {
        QFile::remove(CachePath());
        TcaCacheFile file(CachePath(), Base(), false, c.MaxSize);
        EXPECT_EQ(file.WriteCache(item, false) != nullptr, c.Written) << c.MaxSize;
        EXPECT_EQ(QFile(CachePath()).size(), c.Written ? 256 + recordSize : 256) << c.MaxSize;
    }
}

TEST_F(VMCatalogCacheFileTest, ReadOnlyObjectNeverWrites)
{
    TcaItem* item = AddItem(u"a.jpg"_s);
    {
        // The writer lives in its own block so that its hold on the file ends before the read-only
        // object opens it.
        TcaCacheFile writer(CachePath(), Base(), false, 0);
        ASSERT_TRUE(writer.WriteCache(item, false));
    }
    const QByteArray before = VMReadFile(CachePath());
    TcaCacheFile file(CachePath(), Base(), true, 0);
    EXPECT_EQ(file.WriteCache(item, true), nullptr);
    EXPECT_EQ(file.WriteBlankCache(item), nullptr);
    EXPECT_EQ(file.CopyCache(item, FDir.File(u"disc/b.jpg"_s), 1.0, Base()), nullptr);
    EXPECT_EQ(VMReadFile(CachePath()), before);
    EXPECT_TRUE(file.FindCache(item));

    // A missing file stays missing and the object unloaded.
    TcaCacheFile missing(FDir.File(u"none.vmc"_s), Base(), true, 0);
    EXPECT_FALSE(missing.LoadCache(item, true));
    EXPECT_FALSE(missing.Loaded());
    EXPECT_FALSE(QFile::exists(FDir.File(u"none.vmc"_s)));
}

// Writes three records and returns the file's bytes and their start positions.
struct TThree
{
    QByteArray Bytes;
    // In writing order; Starts[2] is also the length of a file that has lost its third record.
    std::vector<qint64> Starts;
};

// A writable load keeps the records in front of the damage and cuts the file there, or starts
// again from a bare header when none can be kept or the header is not accepted. A read-only load
// indexes the same records but leaves the bytes alone.
TEST_F(VMCatalogCacheFileTest, DamagedFilesAreRepairedOrReplaced)
{
    TThree three;
    {
        TcaCacheFile writer(CachePath(), Base(), false, 0);
        for (const QString& name : {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}) {
            TcaCache* entry = writer.WriteCache(AddItem(name), false);
            ASSERT_TRUE(entry);
            three.Starts.push_back(entry->StartPos());
        }
    }
    three.Bytes = VMReadFile(CachePath());
    QByteArray foreign = three.Bytes;
    foreign[0] = 'X';
    QByteArray firstBad = three.Bytes;
    // The length field of the first record, right behind the header, now claims far more bytes
    // than the file has, so the walk stops before it makes an entry.
    qToLittleEndian<quint32>(0x7FFFFFFF, firstBad.data() + 256);

    const struct
    {
        const char* Name;
        QByteArray File;
        bool ReadOnly;
        // Cutting 5 bytes damages the third record only, so the repaired file ends at Starts[2]
        // with two entries; the two stray bytes are dropped and all three records stay.
        QByteArray Expected;  // the file afterwards
        int Entries;
    } cases[] = {
        {"cache_cut_last_record", three.Bytes.left(three.Bytes.size() - 5), false,
         three.Bytes.left(three.Starts[2]), 2},
        {"cache_stray_bytes", three.Bytes + "ab", false, three.Bytes, 3},
        {"cache_cut_last_record_read_only", three.Bytes.left(three.Bytes.size() - 5), true,
         three.Bytes.left(three.Bytes.size() - 5), 2},
        {"cache_damaged_first_record", firstBad, false, VMCacheFileHeader(), 0},
        {"cache_foreign_signature", foreign, false, VMCacheFileHeader(), 0},
        {"cache_foreign_signature_read_only", foreign, true, foreign, 0},
        {"cache_truncated_header", three.Bytes.left(100), false, VMCacheFileHeader(), 0},
        {"cache_truncated_header_read_only", three.Bytes.left(100), true, three.Bytes.left(100), 0},
    };
    for (const auto& c : cases) {
        QFile::remove(CachePath());
        FDir.Write(u"disc/dcim.vmc"_s, c.File);
        TcaCacheFile file(CachePath(), Base(), c.ReadOnly, 0);
        file.LoadCacheFile(false);
        EXPECT_EQ(VMReadFile(CachePath()), c.Expected) << c.Name;
        ASSERT_EQ(file.Count(), c.Entries) << c.Name;
        for (int i = 0; i < c.Entries; ++i) EXPECT_EQ(file.Items(i)->StartPos(), three.Starts[i]) << c.Name;
        EXPECT_EQ(file.FindCache(u"a.jpg"_s) != nullptr, c.Entries > 0) << c.Name;
        // No repair copy is left behind.
        EXPECT_EQ(QDir(Base()).entryList({u"KRCACHETEMP_*"_s}, QDir::Files | QDir::Hidden).size(), 0) << c.Name;
        if (c.Entries > 0) {
            TcaItem* reader = Reader(u"b.jpg"_s);
            EXPECT_TRUE(file.LoadCache(reader, true)) << c.Name;
            EXPECT_EQ(reader->ImageWidth(), 4000) << c.Name;
            // Taken out again because the next case adds the same path to FReaders.
            reader->Delete();
        }
    }
}

TEST_F(VMCatalogCacheFileTest, SecondHolderCannotOpenTheFile)
{
    TcaCacheFile first(CachePath(), Base(), false, 0);
    first.LoadCacheFile(false);
    // Even a read-only object is refused while the first one has the file open, so reading does
    // not share it.
    TcaCacheFile second(CachePath(), Base(), true, 0);
    EXPECT_THROW(second.LoadCacheFile(false), Exception);
    EXPECT_FALSE(second.Loaded());
    first.ReleaseCacheFile();
    EXPECT_NO_THROW(second.LoadCacheFile(false));
    EXPECT_TRUE(second.Loaded());
}

TEST_F(VMCatalogCacheFileTest, LoadCacheRefusesKindsWithoutAPixelSizeAndKeepsFlagsOnFailure)
{
    TcaItem* song = AddItem(u"song.mp3"_s);
    TcaItem* photo = AddItem(u"photo.jpg"_s);
    TcaCacheFile file(CachePath(), Base(), false, 0);
    // Writing takes an audio file, but loading needs a kind with a pixel size, so it returns false
    // and leaves the item's flag unset.
    ASSERT_TRUE(file.WriteCache(song, false));
    EXPECT_FALSE(TcaCacheFile::IsSupportExtType(song));
    EXPECT_FALSE(file.LoadCache(song, true));
    EXPECT_FALSE(song->IsParamsResearched());

    // A record whose body fails the decoding leaves the item as it was.
    file.ReleaseCacheFile();
    QByteArray bytes = VMReadFile(CachePath());
    const QByteArray body = QByteArray::fromHex("d6070000");  // tag 2006
    // The record itself is well formed, so the walk indexes it and the lookup finds it; only its
    // body, a tag the decoder refuses, makes the load fail.
    bytes += VMEncodeCacheRecord(u"photo.jpg"_s, 1.0, false, false, false, body);
    FDir.Write(u"disc/dcim.vmc"_s, bytes);
    file.LoadCacheFile(true);
    EXPECT_FALSE(file.LoadCache(photo, true));
    EXPECT_FALSE(photo->IsParamsResearched());
    EXPECT_EQ(photo->ImageWidth(), 4000);
}

TEST_F(VMCatalogCacheFileTest, ThumbnailAndCopiedRecordsComeBackFromTheFile)
{
    TcaItem* item = AddItem(u"DCIM/a.jpg"_s, 640, u"EOS"_s);
    TIEBitmap thumb(40, 30);
    thumb.Fill(qRgb(10, 200, 10));
    item->SetThumbnail(&thumb);
    TcaCacheFile file(CachePath(), Base(), false, 0);
    TcaCache* entry = file.WriteCache(item, false);
    ASSERT_TRUE(entry && entry->HasThumbnail());
    // Writes the body of the item's record again under another path and date; the equal body size
    // shows that it was carried over.
    TcaCache* copy = file.CopyCache(item, Base() + u"/DCIM/b.jpg"_s, 7.0, Base());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->RelativePath(), u"DCIM\\b.jpg"_s);
    EXPECT_EQ(copy->BodySize(), entry->BodySize());

    // The first pass reads the copy with its thumbnail, the second the original without it, so
    // both records are checked.
    for (bool wanted : {true, false}) {
        TcaItem* reader = Reader(wanted ? u"DCIM/b.jpg"_s : u"DCIM/a.jpg"_s);
        ASSERT_TRUE(file.LoadCache(reader, wanted));
        EXPECT_EQ(reader->IsLoadThumbnailDone(), wanted);
        EXPECT_EQ(reader->HasThumbnail(), wanted);
        if (wanted) {
            EXPECT_EQ(reader->GetThumbnailCopy()->Size(), QSize(40, 30));
        }
        EXPECT_EQ(reader->ImageWidth(), 640);
        EXPECT_EQ(reader->GetExifDataCopy()->Model, u"EOS"_s);
        reader->Delete();
    }
}

TEST_F(VMCatalogCacheFileTest, ItemWithARecordIsResearchedWithoutReadingTheFile)
{
    TcaItem* source = AddItem(u"IMG_9.JPG"_s, 6000, u"X-T4"_s);
    TcaCacheFile file(CachePath(), Base(), false, 0);
    ASSERT_TRUE(file.WriteCache(source, false));

    // The file itself is no picture: only the record can make it researched.
    TcaItem* item = AddTo(FReaders, u"IMG_9.JPG"_s, 0, QString());
    // From here LoadParams can use a record; this item has the same relative path as the source
    // item, so the lookup finds the one just written.
    item->SetCacheFile(&file);
    VMLogCapture log;
    EXPECT_TRUE(item->LoadParams());
    EXPECT_TRUE(item->IsParamsResearched());
    EXPECT_EQ(item->ImageWidth(), 6000);
    EXPECT_EQ(item->GetExifDataCopy()->Model, u"X-T4"_s);
    EXPECT_TRUE(log.Lines().join(u'\n').contains(u"cache exists -> "_s)) << log.Lines().join(u'\n').toStdString();
    item->SetCacheFile(nullptr);

    // A record with a thumbnail gives the catalog's thumbnail load its picture; the item's
    // own file is no picture, so nothing else could.
    TIEBitmap thumb(48, 36);
    thumb.Fill(qRgb(0, 0, 255));
    source->SetThumbnail(&thumb);
    // Forced, because the item's earlier record is not blank and would otherwise be returned
    // without the thumbnail.
    ASSERT_TRUE(file.WriteCache(source, true));
    TcaItem* shown = item;
    EXPECT_FALSE(shown->HasThumbnail());
    shown->SetCacheFile(&file);
    EXPECT_TRUE(shown->LoadThumbnail(0));
    EXPECT_TRUE(shown->IsLoadThumbnailDone());
    ASSERT_TRUE(shown->HasThumbnail());
    EXPECT_FALSE(shown->IsBroken());
    shown->SetCacheFile(nullptr);

    // A cache file held by another holder: the item falls back to its own file.
    TcaCacheFile held(CachePath(), Base(), true, 0);
    TcaItem* other = AddTo(FReaders, u"IMG_9b.JPG"_s, 0, QString());
    other->SetCacheFile(&held);
    // The first cache object still has the file open, so held cannot load it. The result is not
    // checked, since the item's own file is no picture.
    EXPECT_NO_THROW(other->LoadParams());
    EXPECT_FALSE(held.Loaded());
    // The cache object is destroyed before the item in FReaders, so the item must not keep its
    // pointer.
    other->SetCacheFile(nullptr);
}

}  // namespace
