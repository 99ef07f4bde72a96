// Item checks over real catalog items and builder-made goods.
#include "VMGoodsTestSupport.h"
#include "VMItem.h"

#include "VMCatalog.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMMediaData.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Loads three goods into one list: a print (PRA-B01), a video disc (DIA-001) and an ISO copy disc
// (DIB-001). Each test builds its own fixture, so flags it flips on the goods don't reach the next
// test.
struct VMItemFixture : VMGoodsFixture
{
    TVMCatalog Catalog;
    TcmGoods* Print;
    TcmGoods* Disc;
    TcmGoods* Copy;

    VMItemFixture()
    {
        // Movies are switched on so that a film's extension can't be the reason for a refusal, and
        // MaxFileSize 1000 is the edge that TooLongAndTooLarge tests with 1000 and 1001.
        Builder.WriteGoodsIni(u"1"_s, VMIniText::PrintGoods(u"PRA-B01"_s)
                                          .Set(u"Extension"_s, u"Movie"_s, u"TRUE"_s)
                                          .Set(u"Goods"_s, u"MaxFileSize"_s, u"1000"_s));
        Builder.WriteGoodsIni(u"2"_s, VMIniText::DiscGoods(u"DIA-001"_s)
                                          .Set(u"Disc"_s, u"MakeVideo"_s, u"TRUE"_s)
                                          .Set(u"Extension"_s, u"Movie"_s, u"TRUE"_s));
        // The 600 here is the limit in seconds behind the movie lengths 600.0 and 600.5 in
        // TooLongAndTooLarge; change both together.
        Builder.WriteFile(u"2"_s, u"makevideo.ini"_s,
                          VMIniText::MakeVideo().Set(u"Info"_s, u"MaxAppendedMovieDuration"_s, u"600"_s).Text());
        Builder.WriteGoodsIni(u"3"_s, VMIniText::DiscGoods(u"DIB-001"_s)
                                          .Set(u"Disc"_s, u"Type"_s, u"dtCD"_s)
                                          .Set(u"Goods"_s, u"ImportMode"_s, u"imISO"_s)
                                          .Set(u"Extension"_s, u"ISO"_s, u"TRUE"_s));
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and can't be
        // used in a constructor. A failed load therefore goes on to the lookups below.
        EXPECT_TRUE(List.LoadFromDir(Builder.Root(), QString()));
        TVMExts exts;
        exts.SetDefaultExtSetting();
        // The default extensions are applied after loading, because they go to the goods already
        // in the list.
        List.SetDefaultExts(&exts);
        Print = List.FindGoods(u"PRA-B01"_s);
        Disc = List.FindGoods(u"DIA-001"_s);
        Copy = List.FindGoods(u"DIB-001"_s);
    }

    // Writes a one-byte file and adds it to the catalog. The size is then set by hand, so a test
    // can claim 1001 bytes without writing them; the default 10 stays under the print's limit of
    // 1000. Returns null, after a failed expectation, if the catalog took no item.
    TcaItem* Item(const QString& AName, qint64 ASize = 10)
    {
        TcaItem* item = Catalog.Items().Add(Dir.Write(AName, "x"), nullptr);
        EXPECT_NE(item, nullptr) << AName.toStdString();
        if (item) item->SetFileSize(ASize);
        return item;
    }
};

TEST(VMItem, UsableItems)
{
    VMItemFixture f;
    // A fatal check is possible here, unlike in the constructor, and stops the test before a
    // missing goods is dereferenced.
    ASSERT_TRUE(f.Print && f.Disc && f.Copy);
    TcaItem* photo = f.Item(u"a.jpg"_s);
    EXPECT_TRUE(IsUsableItemForGoods(f.Print, photo, true));

    // A frame from a video needs AllowLoadVideoFrame.
    photo->Props().SetBoolean(u"IsVideoFrame"_s, true);
    EXPECT_FALSE(IsUsableItemForGoods(f.Print, photo, true));
    f.Print->AllowLoadVideoFrame = true;
    EXPECT_TRUE(IsUsableItemForGoods(f.Print, photo, true));
    f.Print->AllowLoadMediaFile = false;
    // With the frame mark gone the photo is an ordinary media file again, so the refusal below
    // comes from AllowLoadMediaFile and not from the frame rule.
    photo->Props().Delete(u"IsVideoFrame"_s);
    EXPECT_FALSE(IsUsableItemForGoods(f.Print, photo, true));
    f.Print->AllowLoadMediaFile = true;

    // An assist file never.
    TcaItem* assist = f.Item(u"b.jpg"_s);
    assist->Props().SetPointer(u"AssistFor"_s, photo);
    // The last argument is false, so broken items are let through and the refusal rests on
    // AssistFor alone.
    EXPECT_FALSE(IsUsableItemForGoods(f.Print, assist, false));

    // Extensions: no PNG without ExtBmp, never PDF.
    EXPECT_FALSE(IsUsableItemForGoods(f.Print, f.Item(u"c.png"_s), false));
    TcaItem* pdf = f.Item(u"d.pdf"_s);
    // Covers every goods in the list, since the default extensions set in the fixture could have
    // switched PDF on for any of them.
    for (int i = 0; i < f.List.Count(); ++i) EXPECT_FALSE(f.List.Items(i)->Exts.IsEnabled(u".pdf"_s));
    EXPECT_FALSE(IsUsableItemForGoods(f.Print, pdf, false));

    // Broken items only when asked.
    photo->SetBroken(true);
    EXPECT_FALSE(IsUsableItemForGoods(f.Print, photo, true));
    EXPECT_TRUE(IsUsableItemForGoods(f.Print, photo, false));

    // A CD copy takes ".cd.iso" only, with case.
    EXPECT_TRUE(IsUsableItemForGoods(f.Copy, f.Item(u"disc.cd.iso"_s), true));
    EXPECT_FALSE(IsUsableItemForGoods(f.Copy, f.Item(u"disc.CD.ISO"_s), true));
    EXPECT_FALSE(IsUsableItemForGoods(f.Copy, f.Item(u"disc.dvd.iso"_s), true));
    // A null goods or item is answered with false, while VMIsSelectedItem and VMIsBrokenItem throw
    // for it.
    EXPECT_FALSE(IsUsableItemForGoods(nullptr, photo, false));
    EXPECT_FALSE(IsUsableItemForGoods(f.Print, nullptr, false));
}

TEST(VMItem, SelectedItems)
{
    VMItemFixture f;
    TcaItem* item = f.Item(u"a.jpg"_s);
    EXPECT_FALSE(VMIsSelectedItem(&f.List, item));
    // The key is the goods code followed by ".Selected". One goods of the list with the value true
    // is enough, but a broken item doesn't count as selected even then.
    item->Props().SetBoolean(u"DIA-001.Selected"_s, true);
    EXPECT_TRUE(VMIsSelectedItem(&f.List, item));
    item->SetBroken(true);
    EXPECT_FALSE(VMIsSelectedItem(&f.List, item));
    item->SetBroken(false);

    // A key of another type: logged, not selected.
    TcaItem* odd = f.Item(u"b.jpg"_s);
    odd->Props().SetString(u"PRA-B01.Selected"_s, u"yes"_s);
    // The capture has to exist before the call whose log lines are checked.
    VMLogCapture log;
    EXPECT_FALSE(VMIsSelectedItem(&f.List, odd));
    EXPECT_TRUE(log.Lines().contains(u"VMIsSelectedItem|AItem.Props.Count -> 1"_s)) << log.Lines().join(u'\n').toStdString();

    try {
        VMIsSelectedItem(nullptr, item);
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"GoodsListが不正"_s);
        EXPECT_EQ(e.Section(), u"VMIsSelectedItem"_s);
    }
    EXPECT_THROW(VMIsSelectedItem(&f.List, nullptr), EVMException);
}

TEST(VMItem, PrintableAndBroken)
{
    VMItemFixture f;
    EXPECT_TRUE(VMIsPrintableItem(f.Item(u"a.jpg"_s)));
    EXPECT_TRUE(VMIsPrintableItem(f.Item(u"m.mp4"_s)));
    EXPECT_FALSE(VMIsPrintableItem(f.Item(u"s.mp3"_s)));
    EXPECT_THROW(VMIsPrintableItem(nullptr), EVMException);

    TcaItem* movie = f.Item(u"n.mp4"_s);
    movie->SetMovieIsShorty(true);
    // A shorty movie counts as broken only for a disc that makes its video from movies: false
    // before MakeFromMovie is set, true after it, and false for the print throughout.
    EXPECT_FALSE(VMIsBrokenItem(f.Disc, movie));
    f.Disc->MakeVideoSetting.MakeFromMovie = true;
    VMLogCapture log;
    EXPECT_TRUE(VMIsBrokenItem(f.Disc, movie));
    EXPECT_TRUE(log.Lines().contains(u"VMIsBrokenItem|movie is shorty"_s));
    EXPECT_FALSE(VMIsBrokenItem(f.Print, movie));
    EXPECT_THROW(VMIsBrokenItem(nullptr, movie), EVMException);
    EXPECT_THROW(VMIsBrokenItem(f.Disc, nullptr), EVMException);
}

TEST(VMItem, TooLongAndTooLarge)
{
    VMItemFixture f;
    f.Disc->DiscSetting.SaveFile = true;
    // The limit is inclusive: 600.0 seconds still fits and 600.5 is too long.
    const struct
    {
        double Seconds;
        bool TooLong;
    } movies[] = {{600.5, true}, {600.0, false}, {10, false}};
    for (const auto& m : movies) {
        // The length goes into the name, as in m600.5.mp4, so each row gets a file of its own.
        TcaItem* item = f.Item(u"m%1.mp4"_s.arg(m.Seconds));
        TieMovieData data;
        data.LengthSec = m.Seconds;
        item->SetMovieData(&data);
        EXPECT_EQ(IsMovieTooLongForGoods(f.Disc, item), m.TooLong) << m.Seconds;
        EXPECT_FALSE(IsMovieTooLongForGoods(f.Print, item));
    }
    // A still has no movie data and so is never too long.
    EXPECT_FALSE(IsMovieTooLongForGoods(f.Disc, f.Item(u"still.jpg"_s)));

    // This limit is inclusive too: 1000 bytes pass and 1001 don't. Without a goods there is no
    // limit to exceed, so the answer is false.
    EXPECT_FALSE(IsFileTooLargeForGoods(f.Print, f.Item(u"exact.jpg"_s, 1000)));
    EXPECT_TRUE(IsFileTooLargeForGoods(f.Print, f.Item(u"over.jpg"_s, 1001)));
    EXPECT_FALSE(IsFileTooLargeForGoods(nullptr, f.Item(u"none.jpg"_s, 1001)));
}

}  // namespace
