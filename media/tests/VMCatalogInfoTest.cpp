// The item information lists: labels, keys and the formatted EXIF and file facts.
#include "VMCatalog.h"

#include "VMMediaData.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The first line with the key wins. A missing line gives a marker text rather than an empty
// string, so that it cannot be taken for a line whose value is empty.
QString ValueOf(const TcaInfos& AInfos, const QString& AKey)
{
    for (const TcaInfo& info : AInfos)
        if (info.Key == AKey) return info.Value;
    return u"<no line>"_s;
}

// One item backed by a 16-byte file serves each test. The facts shown in the lists are set on the
// item by hand, so no real picture is needed.
class CatalogInfo : public ::testing::Test
{
protected:
    VMTestDir FDir;
    TVMCatalog FCatalog;
    TcaItem* FItem = nullptr;

    void SetUp() override
    {
        FItem = FCatalog.Items().Add(FDir.Write(u"photo.jpg"_s, QByteArray(16, 'x')), nullptr);
        ASSERT_NE(FItem, nullptr);
    }
    TcaInfos WithExif(const std::function<void(TieExifData&)>& AFill)
    {
        // A fresh record for each call keeps fields from an earlier case out of the next one, and
        // it lives until the lines have been built.
        TieExifData exif;
        AFill(exif);
        FItem->SetExifData(&exif);
        return FItem->GetExifInfos();
    }
};

TEST_F(CatalogInfo, WithoutExifAllLabelsEmptyValues)
{
    const TcaInfos infos = FItem->GetExifInfos();
    // The number of lines is fixed: absent EXIF, or no item at all, empties the values but leaves
    // the 18 labelled lines in place.
    ASSERT_EQ(infos.size(), 18);
    EXPECT_EQ(infos.first().Name, u"メーカー"_s);
    EXPECT_EQ(infos.last().Key, u"EXIFVAERSION"_s);
    for (const TcaInfo& info : infos) EXPECT_TRUE(info.Value.isEmpty()) << info.Key.toStdString();
    EXPECT_EQ(TVMCatalog::GetExifInfos(nullptr).size(), 18);
}

TEST_F(CatalogInfo, ExifValues)
{
    struct Case
    {
        const char* Key;
        std::function<void(TieExifData&)> Fill;
        QString Expected;
    };
    // Each row fills one field and names the line it must change. An exposure time of 0.004 is
    // shown as its reciprocal, 1 / 0.004 = 250. Version "0221" loses its leading zero and gets a
    // point, "0230" also loses the last zero, and text that is not a number passes through. An
    // empty expectation means a line with no value.
    const Case cases[] = {
        {"EXPOSURETIME", [](TieExifData& E) { E.ExposureTime = 0.004; }, u"1/250 秒"_s},
        {"EXPOSURETIME", [](TieExifData& E) { E.ExposureTime = 0; }, QString()},
        {"EXPOSUREBIASVALUE", [](TieExifData& E) { E.ExposureBiasValue = -1.0 / 3.0; }, u"-0.3EV/(1/3)"_s},
        {"EXPOSUREBIASVALUE", [](TieExifData& E) { E.ExposureBiasValue = 0.7; }, u"+0.7EV/(1/10)"_s},
        {"EXPOSUREBIASVALUE", [](TieExifData& E) { E.ExposureBiasValue = 0; }, u"0.0EV(0/100)"_s},
        {"EXIFVAERSION", [](TieExifData& E) { E.ExifVersion = u"0221"_s; }, u"2.21"_s},
        {"EXIFVAERSION", [](TieExifData& E) { E.ExifVersion = u"0230"_s; }, u"2.3"_s},
        {"EXIFVAERSION", [](TieExifData& E) { E.ExifVersion = u"abcd"_s; }, u"abcd"_s},
        {"COLORSPACE", [](TieExifData& E) { E.ColorSpace = 65535; }, u"sRGB以外"_s},
        {"COLORSPACE", [](TieExifData& E) { E.ColorSpace = 2; }, u"不明"_s},
        {"FLASH", [](TieExifData& E) { E.Flash = 16; }, QString()},
        {"FOCALLENGTH", [](TieExifData& E) { E.FocalLength = 35.5; }, u"35.5 mm"_s},
        {"FNUMBER", [](TieExifData& E) { E.FNumber = 2.8; }, u"F2.8"_s},
        {"ISOSPEEDRATING", [](TieExifData& E) { E.ISOSpeedRatings = {400, 800}; }, u"ISO400"_s},
        {"IMAGEWIDTH", [](TieExifData& E) { E.ExifImageWidth = 4000; }, u"4000"_s},
        {"DATETIMEORIGINAL", [](TieExifData&) {}, QString()},
    };
    for (const Case& c : cases) {
        // Several rows share a key, so the trace narrows a failure to a key and the expected value
        // tells the rows apart.
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(ValueOf(WithExif(c.Fill), QString::fromLatin1(c.Key)), c.Expected);
    }
}

TEST_F(CatalogInfo, LeavingOutKeys)
{
    WithExif([](TieExifData& E) { E.Make = u"Maker"_s; });
    // Two of the three keys match, so 18 - 2 = 16 lines remain; the lower-case one matches
    // nothing.
    const TcaInfos rest = FItem->GetExifInfos({u"MAKER"_s, u"MODEL"_s, u"maker"_s});
    ASSERT_EQ(rest.size(), 16);
    EXPECT_EQ(rest.first().Name, u"色空間"_s);
    EXPECT_EQ(FItem->GetExifInfos({u"maker"_s}).size(), 18);  // keys compare with case
}

TEST_F(CatalogInfo, FileFacts)
{
    FItem->SetImageWidth(4000);
    FItem->SetImageHeight(3000);
    // Overrides the real 16 bytes. Only the unit is checked below, not the digits.
    FItem->SetFileSize(2500000);
    const TcaInfos infos = FItem->GetItemInfos();
    ASSERT_EQ(infos.size(), 6);
    EXPECT_EQ(ValueOf(infos, u"IMAGESIZE"_s), u"4000 x 3000"_s);
    EXPECT_EQ(ValueOf(infos, u"FULLPATH"_s), FItem->FilePath());
    EXPECT_TRUE(ValueOf(infos, u"SIZE"_s).endsWith(u" MB"_s)) << ValueOf(infos, u"SIZE"_s).toStdString();
    EXPECT_EQ(ValueOf(infos, u"NAME"_s), FItem->Caption());
    // One side of zero empties the whole value; the line never reads "4000 x 0".
    FItem->SetImageHeight(0);
    EXPECT_EQ(ValueOf(FItem->GetItemInfos(), u"IMAGESIZE"_s), QString());
    // As with EXIF, a null item still gives every label.
    const TcaInfos none = TVMCatalog::GetItemInfos(nullptr);
    ASSERT_EQ(none.size(), 6);
    for (const TcaInfo& info : none) EXPECT_TRUE(info.Value.isEmpty());
}

}  // namespace
