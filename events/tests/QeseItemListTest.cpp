// SEC_GET_LIST and SEC_SET_VISIBLE_RANGE: the filter, the list's keys, the item objects and
// the thumbnail requests of the visible rows.

#include "QeseItems.h"
#include "QeseItemsFixture.h"
#include "VMGoods.h"
#include "VMMediaData.h"

using namespace QeEventsTest;
using T = TcmGoodsSystemType;

namespace {

class QeseItemListTest : public TItemsTest
{
protected:
    json List(const json& AContext = json::object())
    {
        const json reply = Request("SEC_GET_LIST", AContext);
        EXPECT_EQ(reply.value("success", false), true) << reply.dump();
        // A reply without a list gives an empty object. The success check above is an EXPECT, so
        // the caller goes on and fails at its own comparisons.
        return reply.value("list", json::object());
    }
    static std::vector<std::string> Keys(const json& AObject)
    {
        // Keeps the iteration order, which lets the tests compare the order of the keys and not
        // just their presence.
        std::vector<std::string> out;
        for (auto it = AObject.begin(); it != AObject.end(); ++it) out.push_back(it.key());
        return out;
    }
    // A frame item of AMovie.
    TcaItem* Frame(TcaItem* AMovie, const QString& AName, int APosition)
    {
        // The file is an ordinary JPEG; the three properties are what make it a frame. The movie
        // is linked by pointer, so it has to live as long as the frame is in use.
        TcaItem* frame = Seed(Jpeg(AName));
        frame->Props().SetBoolean(u"IsVideoFrame"_s, true);
        frame->Props().SetPointer(u"ParentItem"_s, AMovie);
        frame->Props().SetInteger(u"VideoFramePosition"_s, APosition);
        return frame;
    }
};

}  // namespace

TEST_F(QeseItemListTest, FilterNamesIgnoreCaseAndAnythingElseIsAll)
{
    EXPECT_EQ(QeItems::FilterFromName(u"LFSELECT"_s), TqeLFilter::lfSelect);
    EXPECT_EQ(QeItems::FilterFromName(u"lfpdfimage"_s), TqeLFilter::lfPDFImage);
    // The "lf" prefix is part of the name, so "select" without it falls back to lfAll.
    EXPECT_EQ(QeItems::FilterFromName(u"select"_s), TqeLFilter::lfAll);
    EXPECT_EQ(QeItems::FilterFromName(QString()), TqeLFilter::lfAll);
    Current(u"PRT-001"_s, T::gstPrint);
    // A filter that is not text also ends as lfAll instead of failing the request.
    EXPECT_EQ(List({{"filter", 3}}).value("filter", ""), "lfAll");
    EXPECT_EQ(List({{"filter", "LFSELECT"}}).value("filter", ""), "lfSelect");
}

TEST_F(QeseItemListTest, KeysInOrderAndFrameItemsCountAsVideosOnlyForPrintGoods)
{
    TcmGoods* print = Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* photo = Seed(Jpeg(u"photo.jpg"_s));
    TcaItem* movie = Seed(Jpeg(u"movie.jpg"_s));  // stands for the movie: only the frame's link matters here
    TcaItem* frame = Frame(movie, u"clip[フレーム_00003_00].jpg"_s, 3000);
    // The movie itself stays out of the current items, so the list has two rows: the photo at 0
    // and the frame at 1.
    Kernel->CurrentItems() = {photo, frame};
    Order(photo, print);
    Order(frame, print);
    // The orders were set directly on the items, so the goods must be recalculated before its
    // totals are requested.
    Kernel->ReCalcGoods(print, true);

    json list = List();
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"filter", "orderNum", "frequencyNum", "piecePrice", "price",
                                                     "totalPrice", "selected", "all", "items", "allow",
                                                     "hasItemOfOverTheEdge"}));
    // The key is "PngNum" with a capital P here, while the reply of SEC_ADDING_ITEM_NUM uses
    // "pngNum". The comparison is exact, so neither can be respelled alone.
    EXPECT_EQ(Keys(list["selected"]),
              (std::vector<std::string>{"num", "size", "photoNum", "videoNum", "jpegNum", "tiffNum", "bmpNum",
                                        "PngNum", "PDFImageNum", "heicNum", "rawNum", "audioNum", "videoLength"}));
    EXPECT_EQ(Keys(list["all"]), (std::vector<std::string>{"num", "size", "rawNum", "photoNum", "videoNum",
                                                            "audioNum", "PDFImageNum", "exportImagesNum",
                                                            "videoLength"}));
    EXPECT_EQ(list["selected"]["photoNum"], 1);
    EXPECT_EQ(list["selected"]["videoNum"], 1);
    ASSERT_EQ(list["items"].size(), 2u);
    const json& item = list["items"][1];
    EXPECT_EQ(Keys(item), (std::vector<std::string>{"index", "id", "caption", "date", "imageQuality", "datePrint",
                                                     "num", "isBroken", "isSupportedRaw", "isDurationTooLong",
                                                     "isOverSize", "isEdited", "isExportImage", "isNoBgmVideo",
                                                     "isSliceable", "width", "height", "size", "extType",
                                                     "requestRedraw", "thumbnailReady"}))
        << item.dump();
    // The item is a .jpg file, yet it is described as a video because it is a frame and the
    // current goods is a print goods.
    EXPECT_EQ(item["extType"], "ビデオ");
    EXPECT_EQ(item["isSliceable"], true);
    EXPECT_EQ(item["num"], 1);
    // The filters must sort the frame the same way as the counts do: one video and one photo.
    EXPECT_EQ(List({{"filter", "lfVideo"}})["items"].size(), 1u);
    EXPECT_EQ(List({{"filter", "lfPhoto"}})["items"].size(), 1u);

    // A disc goods counts the same item as a photo.
    TcmGoods* disc = Current(u"DSC-001"_s, T::gstDisc);
    Order(photo, disc);
    Order(frame, disc);
    // The earlier recalculation covered the print goods, so the disc needs its own before its
    // counts are read.
    Kernel->ReCalcGoods(disc, true);
    list = List();
    EXPECT_EQ(list["selected"]["photoNum"], 2);
    EXPECT_EQ(list["selected"]["videoNum"], 0);
    // The same two rows as before: with a disc as current goods the frame moves from the video
    // filter to the photo filter, which now returns 2.
    EXPECT_EQ(List({{"filter", "lfVideo"}})["items"].size(), 0u);
    EXPECT_EQ(List({{"filter", "lfPhoto"}})["items"].size(), 2u);
    // Both keys are part of the SEC_ADDING_ITEM_NUM reply and must not appear in the list.
    EXPECT_FALSE(list.contains("sizeTooFat"));
    EXPECT_FALSE(list.contains("mightDivideVideoDisc"));
}

TEST_F(QeseItemListTest, BrokenItemsMakersAndDiscImages)
{
    Current(u"PRT-001"_s, T::gstPrint);
    TcaItem* broken = Seed(Jpeg(u"broken.jpg"_s));
    broken->SetBroken(true);
    TcaItem* iso = Seed(Jpeg(u"abcd.iso"_s));
    struct TCase
    {
        const char* Make;
        const char* Model;
        const char* Expected;  // null: no key
    };
    // Blanks around the make are trimmed, so "  " counts as empty and the model stands alone. The
    // " - " appears when both parts are left, "ACME " with no model gives just "ACME", and two
    // empty parts leave the key out.
    const TCase cases[] = {{"  ", "X1", "X1"}, {"ACME", "X1", "ACME - X1"}, {"ACME ", "", "ACME"}, {"", "", nullptr}};
    QList<TcaItem*> cameras;
    for (const TCase& c : cases) {
        // The number of cameras made so far gives the file names cam0.jpg to cam3.jpg, so no two
        // items share a file.
        TcaItem* item = Seed(Jpeg(QString::asprintf("cam%lld.jpg", qint64(cameras.size()))));
        TieExifData exif;
        exif.Make = QString::fromUtf8(c.Make);
        exif.Model = QString::fromUtf8(c.Model);
        item->SetExifData(&exif);
        cameras << item;
    }
    // The broken item and the disc image take rows 0 and 1, which is why the loop below reads the
    // cameras from i + 2.
    Kernel->CurrentItems() = QList<TcaItem*>{broken, iso} + cameras;
    const json items = List()["items"];
    EXPECT_FALSE(items[0].contains("video"));
    EXPECT_FALSE(items[0].contains("makeAndModel"));
    EXPECT_EQ(items[0]["isNoBgmVideo"], true);
    // This file was made by the same helper as the photos, so its .iso name is what sets it apart
    // from them.
    EXPECT_EQ(items[1].value("mediumType", ""), "cd");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const json& item = items[i + 2];
        if (cases[i].Expected)
            EXPECT_EQ(item.value("makeAndModel", ""), cases[i].Expected);
        else
            EXPECT_FALSE(item.contains("makeAndModel"));
    }
}

TEST_F(QeseItemListTest, VisibleRangeQueuesAtMostFiftyVisibleItemsFirst)
{
    Current(u"PRT-001"_s, T::gstPrint);
    QList<TcaItem*> items;
    // 80 items exceed the limit of 50, so the cut in the queue can be seen.
    for (int i = 0; i < 80; ++i) items << Catalog.Add(QString::asprintf("p%02d", i));
    Kernel->CurrentItems() = items;
    // The message carries no id because nothing answers it. The effect is read from the thumbnail
    // queue instead of from a reply.
    const auto visible = [this](int AStart, int AEnd) {
        Kernel->API()->Socket()->HandleServerMessage(
            QString::fromStdString(json{{"event", "SEC_SET_VISIBLE_RANGE"},
                                        {"context", {{"startIndex", AStart}, {"endIndex", AEnd}}}}
                                       .dump()));
        return Kernel->API()->ThumbnailRequestItems();
    };
    // The range asks for rows up to 99 although the last one is 79. The end must be tolerated, and
    // the queue is cut to rows 0 to 49.
    EXPECT_EQ(visible(0, 99), items.mid(0, 50));

    // Nearest rows after, then before, taking turns; ready items are passed over.
    items[21]->SetIsLoadThumbnailDone(true);
    const QList<TcaItem*> request = visible(20, 22);
    ASSERT_GE(request.size(), 5);
    // Rows 20 and 22 lead because they are visible, and 21 is left out as ready. Then the queue
    // moves outwards in turns: 23 after, 19 before, 24 after.
    EXPECT_EQ(request.mid(0, 5), (QList<TcaItem*>{items[20], items[22], items[23], items[19], items[24]}));
    // The queue is filled even though one side runs out: beyond the 2 visible rows, 20 rows exist
    // before them, so the other 28 must come from the rows after.
    EXPECT_EQ(request.size(), 50);
    // Never a reply of any kind.
    for (const json& sent : Sent()) EXPECT_FALSE(sent.dump().find("SEC_SET_VISIBLE_RANGE") != std::string::npos || sent.contains("id")) << sent.dump();
}
