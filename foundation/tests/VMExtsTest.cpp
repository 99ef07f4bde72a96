/*
 * Pins the behaviour of TVMExts, an ordered table of file extensions in which a row holds a kind,
 * an enabled flag, a research flag and a display name. The tests go from the default rows through
 * lookup and switching, by kind or by single extension, to copying tables and placing rows by
 * index. Many expected indexes and counts rest on the default order, so adding or moving a default
 * row means changing values in several tests.
 */
#include "VMClass.h"
#include "VMExts.h"

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;
using enum TVMExtType;

namespace {

// The masks in table order, which other tests use by index: seven to a line, so ".m2ts" in the
// fourth line is row 3 * 7 + 2 = 23. The movies run from row 11 to row 28.
QStringList allDefaultMasks()
{
    return QStringList{u"*.jpg"_s, u"*.jpeg"_s, u"*.tif"_s, u"*.tiff"_s, u"*.bmp"_s, u"*.png"_s, u"*.heic"_s,
                       u"*.wav"_s, u"*.mp3"_s,  u"*.m4a"_s, u"*.m4b"_s,  u"*.avi"_s, u"*.mov"_s, u"*.mpg"_s,
                       u"*.mqv"_s, u"*.asf"_s,  u"*.3gp"_s, u"*.3g2"_s,  u"*.amc"_s, u"*.mp4"_s, u"*.mod"_s,
                       u"*.wmv"_s, u"*.mts"_s,  u"*.m2ts"_s, u"*.vob"_s, u"*.vro"_s, u"*.tod"_s, u"*.m2t"_s,
                       u"*.m4v"_s, u"*.crw"_s,  u"*.cr2"_s, u"*.nef"_s,  u"*.raf"_s, u"*.mrw"_s, u"*.arw"_s,
                       u"*.pef"_s, u"*.x3f"_s,  u"*.orf"_s, u"*.dcr"_s,  u"*.kdc"_s, u"*.raw"_s, u"*.dng"_s,
                       u"*.sr2"_s, u"*.rw2"_s,  u"*.rwl"_s, u"*.pdf"_s,  u"*.iso"_s};
}

// GoogleTest builds a new fixture for each test, so a test may change FExts freely without
// affecting the next one.
class VMExtsTest : public ::testing::Test
{
protected:
    void SetUp() override { FExts.SetDefaultExtSetting(); }
    TVMExts FExts;
};

TEST_F(VMExtsTest, DefaultTableHasTheRowsInOrderAllEnabled)
{
    ASSERT_EQ(FExts.Count(), 47);
    EXPECT_EQ(FExts.toStringArray(), allDefaultMasks());

    std::map<TVMExtType, int> perKind;
    // Gathers the rows whose research flag is off; by default these are two of the four audio
    // rows, so the flag does not simply follow the kind.
    QStringList withoutResearch;
    for (int i = 0; i < FExts.Count(); ++i) {
        const TVMExt* row = FExts.GetItem(i);
        EXPECT_TRUE(row->Enabled) << row->Extension.toStdString();
        ++perKind[row->ExtType];
        if (!row->IsDoResearch) withoutResearch.append(row->Extension);
    }
    EXPECT_EQ(withoutResearch, (QStringList{u".wav"_s, u".mp3"_s}));
    const std::map<TVMExtType, int> expected{{extTypeJpeg, 2}, {extTypeTiff, 2},   {extTypeBmp, 1},   {extTypePng, 1},
                                             {extTypeHeic, 1}, {extTypeAudio, 4},  {extTypeMovie, 18}, {extTypeRaw, 16},
                                             {extTypePDF, 1},  {extTypeISO, 1}};
    // Comparing whole maps also catches a row of an unexpected kind, which would add a key of its
    // own. The expected counts add up to the 47 rows.
    EXPECT_EQ(perKind, expected);
}

TEST_F(VMExtsTest, DefaultRowsCarryKindResearchFlagAndDisplayName)
{
    struct Case
    {
        int Index;
        QString Extension;
        TVMExtType Type;
        bool Research;
        QString Name;
    };
    const Case cases[] = {
        {0, u".jpg"_s, extTypeJpeg, true, u"写真"_s},     {6, u".heic"_s, extTypeHeic, true, u"写真"_s},
        {7, u".wav"_s, extTypeAudio, false, u"音楽"_s},   {9, u".m4a"_s, extTypeAudio, true, u"音楽"_s},
        {23, u".m2ts"_s, extTypeMovie, true, u"ビデオ"_s}, {44, u".rwl"_s, extTypeRaw, true, u"RAWデータ"_s},
        {45, u".pdf"_s, extTypePDF, true, u"PDF"_s},      {46, u".iso"_s, extTypeISO, true, u"ISO"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Extension.toStdString());
        EXPECT_EQ(FExts.GetExtension(c.Index), c.Extension);
        EXPECT_EQ(FExts.GetItem(c.Index)->ExtType, c.Type);
        EXPECT_EQ(FExts.IsResearchTarget(c.Extension), c.Research);
        EXPECT_EQ(FExts.GetExtensionName(c.Index), c.Name);
    }
}

TEST_F(VMExtsTest, LookupFoldsOnlyAsciiLettersAndNeedsTheDot)
{
    // Adding an extension that is already there, here in other letter case, returns the index of
    // the existing row. The other arguments are ignored: the row stays enabled and stays a JPEG.
    EXPECT_EQ(FExts.Add(u".JPG"_s, false, extTypePng, false, u"x"_s), 0);
    EXPECT_EQ(FExts.Count(), 47);
    EXPECT_TRUE(FExts.GetItem(0)->Enabled);
    EXPECT_EQ(FExts.GetItem(0)->ExtType, extTypeJpeg);

    EXPECT_EQ(FExts.FindExtension(u".JPG"_s), 0);
    EXPECT_EQ(FExts.FindExtension(u".jpg"_s), 0);
    EXPECT_EQ(FExts.FindExtension(u".M2TS"_s), 23);
    // Lookup compares the whole text, so a missing dot or a trailing blank is enough to miss.
    EXPECT_EQ(FExts.FindExtension(u"jpg"_s), -1);
    EXPECT_EQ(FExts.FindExtension(u".jpg "_s), -1);

    // Only A-Z fold: a non-ASCII capital is kept as given and not matched by its small form.
    const int index = FExts.Add(u".ÉXT"_s, true, extTypeUnknown, false);
    // X and T are folded to small letters while É stays as it was given. A search text is folded
    // the same way: ".ÉxT" becomes ".Éxt" and matches, but ".éxt" keeps its small é and does not.
    EXPECT_EQ(FExts.GetExtension(index), u".Éxt"_s);
    EXPECT_EQ(FExts.GetExtensionName(index), u"ÉXT"_s);
    EXPECT_EQ(FExts.FindExtension(u".ÉxT"_s), index);
    EXPECT_EQ(FExts.FindExtension(u".éxt"_s), -1);
}

TEST_F(VMExtsTest, AnExtensionNotInTheTableIsUnknownAndOff)
{
    EXPECT_EQ(FExts.GetType(u".docx"_s), extTypeUnknown);
    EXPECT_FALSE(FExts.IsEnabled(u".docx"_s));
    EXPECT_FALSE(FExts.IsResearchTarget(u".docx"_s));
    // GetType answers extTypeUnknown for a missing extension, but InquiryType still says no when
    // asked for that very kind: without a row there is nothing to match.
    EXPECT_FALSE(FExts.InquiryType(u".docx"_s, extTypeUnknown));
    // Switching an extension that has no row does not create one.
    FExts.SetEnabled(u".docx"_s, true);
    EXPECT_EQ(FExts.Count(), 47);
}

TEST_F(VMExtsTest, SwitchingMoviesOffLeavesTheirKindAndTheOtherMasks)
{
    FExts.SetEnabled(extTypeMovie, false);
    const QStringList masks = FExts.toStringArray();
    // 47 rows less the 18 movies leave 29 masks; the rows themselves stay in the table, so the
    // kind can still be looked up.
    EXPECT_EQ(masks.size(), 29);
    // mid(1) cuts the asterisk, turning "*.jpg" back into the ".jpg" that lookups expect.
    for (const QString& mask : masks) EXPECT_NE(FExts.GetType(mask.mid(1)), extTypeMovie) << mask.toStdString();
    EXPECT_FALSE(FExts.IsEnabled(u".MP4"_s));
    EXPECT_EQ(FExts.GetType(u".mp4"_s), extTypeMovie);
    EXPECT_TRUE(FExts.InquiryType(u".mp4"_s, extTypeMovie));
    EXPECT_TRUE(FExts.IsEnabled(u".jpg"_s));

    // One extension can be switched back on although its whole kind was switched off, which brings
    // the masks from 29 to 30.
    FExts.SetEnabled(u".mov"_s, true);
    EXPECT_EQ(FExts.toStringArray().size(), 30);
    EXPECT_TRUE(FExts.toStringArray().contains(u"*.mov"_s));

    FExts.SetDoResearch(extTypeAudio, true);
    EXPECT_TRUE(FExts.IsResearchTarget(u".wav"_s));
    EXPECT_TRUE(FExts.IsResearchTarget(u".jpg"_s));
}

TEST_F(VMExtsTest, TypeTestAgainstSeveralKinds)
{
    const QList<TVMExtType> plainImages{extTypeJpeg, extTypePng, extTypeBmp, extTypeTiff};
    EXPECT_TRUE(FExts.InquiryType(u".png"_s, plainImages));
    EXPECT_TRUE(FExts.InquiryType(u".TIF"_s, plainImages));
    EXPECT_FALSE(FExts.InquiryType(u".heic"_s, plainImages));
    EXPECT_FALSE(FExts.InquiryType(u".cr2"_s, plainImages));
    // An empty list of kinds matches nothing, even for an extension that is in the table.
    EXPECT_FALSE(FExts.InquiryType(u".png"_s, QList<TVMExtType>{}));
}

TEST_F(VMExtsTest, AssignExMakesAnIndependentCopy)
{
    TVMExts copy;
    copy.Add(u".old"_s, true, extTypeUnknown, false);
    // A null source leaves the table alone instead of emptying it, so the ".old" row survives.
    copy.AssignEx(nullptr);
    ASSERT_EQ(copy.Count(), 1);

    copy.AssignEx(&FExts);
    ASSERT_EQ(copy.Count(), 47);
    EXPECT_EQ(copy.toStringArray(), FExts.toStringArray());
    EXPECT_EQ(copy.GetExtensionName(46), u"ISO"_s);
    // Different row addresses show that the rows were copied, not shared; the changes made to the
    // copy below would otherwise reach FExts.
    EXPECT_NE(copy.GetItem(0), FExts.GetItem(0));

    copy.SetEnabled(extTypeMovie, false);
    copy.GetItem(0)->ExtName = u"changed"_s;
    EXPECT_TRUE(FExts.IsEnabled(u".mp4"_s));
    EXPECT_EQ(FExts.GetExtensionName(0), u"写真"_s);

    // Assigning a table to itself keeps its rows.
    copy.AssignEx(&copy);
    EXPECT_EQ(copy.Count(), 47);
    EXPECT_EQ(copy.toStringArray().size(), 29);
}

TEST_F(VMExtsTest, DisplayNameFromTheExtensionWhenNoneGiven)
{
    TVMExts exts;
    EXPECT_EQ(exts.Add(u".xyz"_s, true, extTypeUnknown, false), 0);
    EXPECT_EQ(exts.Add(u".Ab1"_s, true, extTypeUnknown, false, u"名前"_s), 1);
    // With no name given, the display name is the extension without its dot and in capitals.
    EXPECT_EQ(exts.GetExtensionName(0), u"XYZ"_s);
    EXPECT_EQ(exts.GetExtensionName(1), u"名前"_s);
    EXPECT_EQ(exts.GetExtension(1), u".ab1"_s);
}

TEST_F(VMExtsTest, RowsPlacedByTheCallerAreTakenAsTheyAre)
{
    // Insert stores the extension as given, without the folding that Add does, and leaves the new
    // row disabled and of unknown kind.
    FExts.Insert(0, u".RAW2"_s);
    EXPECT_EQ(FExts.Count(), 48);
    const TVMExt* inserted = FExts.GetItem(0);
    EXPECT_EQ(inserted->Extension, u".RAW2"_s);
    EXPECT_FALSE(inserted->Enabled);
    EXPECT_EQ(inserted->ExtType, extTypeUnknown);
    EXPECT_FALSE(FExts.toStringArray().contains(u"*.RAW2"_s));

    // Duplicates are not checked; lookups find the first.
    auto duplicate = std::make_unique<TVMExt>(TVMExt{u".jpg"_s, false, extTypeBmp, u""_s, false});
    FExts.InsertItem(0, std::move(duplicate));
    // The order is now the duplicate ".jpg" at 0, ".RAW2" at 1 and the default ".jpg" at 2, so the
    // lookup stops at the duplicate.
    EXPECT_EQ(FExts.GetType(u".jpg"_s), extTypeBmp);
    // 47 default rows and two inserted ones make 49, so the appended row gets index 49 and the
    // count becomes 50.
    EXPECT_EQ(FExts.AddItem(std::make_unique<TVMExt>()), 49);

    auto replacement = std::make_unique<TVMExt>(TVMExt{u".new"_s, true, extTypePng, u"N"_s, true});
    const TVMExt* placed = replacement.get();
    // SetItem hands the replaced row back to the caller, who owns it from then on; the table takes
    // over the new object itself, as the pointer check below shows.
    const std::unique_ptr<TVMExt> previous = FExts.SetItem(0, std::move(replacement));
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->ExtType, extTypeBmp);
    EXPECT_EQ(FExts.GetItem(0), placed);
    // With the duplicate replaced, the first ".jpg" is the default row again.
    EXPECT_EQ(FExts.GetType(u".jpg"_s), extTypeJpeg);

    FExts.Delete(0);
    EXPECT_EQ(FExts.FindExtension(u".new"_s), -1);
    EXPECT_EQ(FExts.Count(), 49);
}

TEST_F(VMExtsTest, BadIndexesRaiseTheListError)
{
    EXPECT_THROW(FExts.GetItem(-1), EListError);
    // With 47 rows the last valid index is 46, so 47 is the first one past the end.
    EXPECT_THROW(FExts.GetExtension(47), EListError);
    EXPECT_THROW(FExts.Delete(47), EListError);
    EXPECT_THROW(FExts.InsertItem(49, std::make_unique<TVMExt>()), EListError);
    EXPECT_THROW((void)FExts.SetItem(47, std::make_unique<TVMExt>()), EListError);
    // The refused calls left the table as it was, including those that were given a new row.
    EXPECT_EQ(FExts.Count(), 47);
    FExts.Clear();
    EXPECT_EQ(FExts.Count(), 0);
    EXPECT_TRUE(FExts.toStringArray().isEmpty());
}

}  // namespace
