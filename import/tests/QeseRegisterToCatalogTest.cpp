/*
 * Runs the registration of recognized files into the catalog by sending requests to a test kernel
 * and checking both the JSON answer and the state left behind. A test puts files into a temporary
 * folder, adds that folder as a location, builds and toggles the file groups, and then asks for
 * SEC_REGISTER_TO_CATALOG. The order matters, since the registration works on the groups and
 * targets held by Kernel.Recognize(). The catalog, the running file number and the list of group
 * strings outlive a single request, which the tests with several runs rely on. Failing runs are
 * checked for the error answered and for what was taken back.
 */
#include "QeRegisterTestSupport.h"

#include "QeseRegisterToCatalog.h"
#include "VMShop.h"
#include "VMTestUtil.h"


#include <QDir>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// Adds two things to the base: the skip when ImageMagick is missing, and a null-tolerant read of
// integer properties. Timers can be replaced through the second constructor, which
// RegisterToCatalogPulled does.
class RegisterToCatalog : public TRegisterTestBase
{
protected:
    // Has to be declared because the constructor below suppresses the implicit one, and TEST_F
    // needs a fixture that can be built without arguments.
    RegisterToCatalog() = default;
    explicit RegisterToCatalog(TqeTimerFactory ATimers) : TRegisterTestBase(std::move(ATimers)) {}

    void SetUp() override
    {
        TRegisterTestBase::SetUp();
        // A skip raised in SetUp keeps the test body from running, so without ImageMagick no test
        // of this fixture runs, not even those that make no picture. The base is set up first in
        // either case.
        if (!HaveConvert()) GTEST_SKIP() << "ImageMagick missing";
    }

    // A null item gives ADefault just as a missing property does, so a lookup that found nothing
    // does not crash here. The default of -1 lets "no value" be told from a real quantity or
    // number, which is 0 or more in these tests.
    static qint32 Int(const TcaItem* AItem, const char16_t* AKey, qint32 ADefault = -1)
    {
        return AItem ? AItem->Props().GetInteger(QString::fromUtf16(AKey), ADefault) : ADefault;
    }
};

TEST_F(RegisterToCatalog, FolderFilesGetCopyNamesCaptionsAndGroupCodesThatGoOnOverMedia)
{
    Picture(u"card1/DCIM/b.jpg"_s);
    Picture(u"card1/DCIM/a.jpg"_s);
    Picture(u"card1/Other/c.jpg"_s);
    AddLocation(u"card1"_s);
    json reply = BuildAndRegister();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["latest"]["loaded"], true);
    EXPECT_EQ(reply["locationInfo"]["hasLocation"], true);
    // The root is reported with a trailing slash, and the expected text is put together to match.
    EXPECT_EQ(reply["locationInfo"]["latest"]["rootDir"], (Dir.File(u"card1"_s) + u"/"_s).toStdString());

    // Files go in path order; the catalog is sorted by caption afterwards.
    QStringList order;
    for (TcaItem* item : Catalog.Items().Snapshot()) order << item->Caption();
    EXPECT_EQ(order, (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}));
    // The copy names are a running number of eight digits with the extension of the original. The
    // caption and the Name property keep the original file name, and GroupName is the name of the
    // folder holding the file.
    const struct
    {
        const char16_t* Caption;
        const char16_t* Copy;
        const char16_t* Group;
    } first[] = {{u"a.jpg", u"00000000.jpg", u"DCIM"}, {u"b.jpg", u"00000001.jpg", u"DCIM"},
                 {u"c.jpg", u"00000002.jpg", u"Other"}};
    for (const auto& c : first) {
        const TcaItem* item = Item(QString::fromUtf16(c.Caption));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->CopyPath(), FileDir() + QString::fromUtf16(c.Copy));
        EXPECT_EQ(item->OriginalCaption(), QString::fromUtf16(c.Caption));
        EXPECT_EQ(item->Props().GetString(u"Name"_s), QString::fromUtf16(c.Caption));
        EXPECT_EQ(item->Props().GetString(u"GroupName"_s), QString::fromUtf16(c.Group));
        EXPECT_EQ(Int(item, u"MediaNo"), 1);
        // The default passed is true, so an item on which the property was never set fails here
        // too, not just one set to true.
        EXPECT_FALSE(item->Props().GetBoolean(u"IsPDFImage"_s, true));
        EXPECT_FALSE(item->CopyAndDelete());
    }
    // Two folders of one medium: two codes.
    EXPECT_EQ(Item(u"a.jpg"_s)->GroupCode(), 0);
    EXPECT_EQ(Item(u"b.jpg"_s)->GroupCode(), 0);
    EXPECT_EQ(Item(u"c.jpg"_s)->GroupCode(), 1);

    // The same folder on a second medium: the numbers go on, the group code is new.
    Picture(u"card2/DCIM/d.jpg"_s);
    AddLocation(u"card2"_s);
    reply = BuildAndRegister();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    const TcaItem* d = Item(u"d.jpg"_s);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->CopyPath(), FileDir() + u"00000003.jpg"_s);
    EXPECT_EQ(Int(d, u"MediaNo"), 2);
    EXPECT_EQ(d->GroupCode(), 2);
    // A group string is the medium number, an underscore and the folder path. Its position in the
    // list is the group code: a.jpg and b.jpg share entry 0, c.jpg has entry 1 and d.jpg entry 2.
    // The medium number in front keeps folders of different media apart.
    EXPECT_EQ(Kernel.Recognize().FileGroupStrs,
              (QStringList{u"1_"_s + Dir.File(u"card1/DCIM/"_s), u"1_"_s + Dir.File(u"card1/Other/"_s),
                           u"2_"_s + Dir.File(u"card2/DCIM/"_s)}));
    EXPECT_GE(Kernel.PushCount("SES_PROGRESS_INIT"), 2);
}

// A FIFO without a writer and a link to /dev/zero named like photos, beside three photos
// and in a sub-folder: the grouping and the registration answer at once, the three photos
// are imported and checked, and nothing waits on the FIFO or reads the device.
TEST_F(RegisterToCatalog, FifosAndDeviceLinksAmongThePhotosNeitherHangNorFlood)
{
    for (const QString& name : {u"p1.jpg"_s, u"p2.jpg"_s, u"p3.jpg"_s}) Picture(u"card/DCIM/"_s + name);
    const QString fifo = Dir.File(u"card/DCIM/a.jpg"_s);
    ASSERT_TRUE(VMMakeSpecialEntries(fifo, Dir.File(u"card/DCIM/c.jpg"_s), Dir.File(u"card/DCIM/b.jpg"_s)));
    QDir().mkpath(Dir.File(u"card/DCIM/sub"_s));
    ASSERT_TRUE(VMMakeSpecialEntries(Dir.File(u"card/DCIM/sub/d.jpg"_s), QString(), Dir.File(u"card/DCIM/sub/e.mp4"_s)));
    AddLocation(u"card"_s);

    // Answered (each step waits for its answer): a read of the FIFO would never end.
    const json reply = BuildAndRegister();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(Captions(), (QStringList{u"p1.jpg"_s, u"p2.jpg"_s, u"p3.jpg"_s}));
    for (TcaItem* item : Catalog.Items().Snapshot()) {
        SCOPED_TRACE(item->Caption().toStdString());
        bool checked = false;
        // The check runs under a limit of 20 seconds, so an item that blocks is reported as a
        // failure. Its own result comes out through the captured variable and is tested
        // separately, because ending in time says nothing about the outcome.
        EXPECT_TRUE(VMEndsWithin(20, [&] { checked = item->LoadAndCheckParams(); }, [&] { VMReleaseFifo(fifo); }));
        EXPECT_TRUE(checked);
        EXPECT_FALSE(item->IsBroken());
    }
}

TEST_F(RegisterToCatalog, DPOFQuantitiesGoOnlyOnTheFilesTheJobsName)
{
    for (const QString& name : {u"IMG_0001.JPG"_s, u"IMG_0002.JPG"_s, u"IMG_0003.JPG"_s})
        Picture(u"card/DCIM/100CAMERA/"_s + name);
    Fixture(u"AUTPRINT.MRK"_s, u"card/MISC/AUTPRINT.MRK"_s);
    AddLocation(u"card"_s);
    const json reply = BuildAndRegister();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["dpofExists"], true);
    // The -1 for IMG_0002.JPG is the default of Int: the file is not named by a print job and gets
    // no quantity, not even 0. Its neighbours get 2 and 3 from the fixture.
    EXPECT_EQ(Int(Item(u"IMG_0001.JPG"_s), u"DPOFQty"), 2);
    EXPECT_EQ(Int(Item(u"IMG_0002.JPG"_s), u"DPOFQty"), -1);
    EXPECT_EQ(Int(Item(u"IMG_0003.JPG"_s), u"DPOFQty"), 3);
}

TEST_F(RegisterToCatalog, ACardWithoutPrintJobsLeavesTheDPOFFlagOff)
{
    Picture(u"card/DCIM/IMG_0001.JPG"_s);
    // The length is passed explicitly because the content has a zero byte after "[JOB]". Taken as
    // a plain C string it would end there, after seven bytes, and the rest would never reach the
    // file.
    Dir.Write(u"card/MISC/AUTPRINT.MRK"_s, QByteArray("\xff\xfe[JOB]\x00\x82\xa0=\r\n", 14));
    AddLocation(u"card"_s);
    const json reply = BuildAndRegister();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(reply["locationInfo"]["dpofExists"], false);
    EXPECT_EQ(Int(Item(u"IMG_0001.JPG"_s), u"DPOFQty"), -1);
}

TEST_F(RegisterToCatalog, PDFPagesRegisterAsPageImagesOnlyWhenPDFIsChosen)
{
    if (Media.XPDFBinRoot.isEmpty()) GTEST_SKIP() << "poppler-utils missing";
    // Pages is the number of page images expected from Brochure.pdf. With 0 the loop over the
    // pages does not run, and the caption list alone shows that none were registered.
    struct Case
    {
        TqeRecognizeImportTargets Targets;
        QStringList Captions;
        int Pages;
    };
    // With the PDF target the documents are registered together with their pages, and broken.pdf
    // comes in as an item without any page. The photo target leaves out both documents. The file
    // scan.png is registered in both cases, while photo.jpg needs the photo target.
    const Case cases[] = {
        {{TqeRecognizeImportTarget::itPDF},
         {u"Brochure-000001.png"_s, u"Brochure-000002.png"_s, u"Brochure-000003.png"_s, u"Brochure.pdf"_s,
          u"broken.pdf"_s, u"scan.png"_s},
         3},
        {{TqeRecognizeImportTarget::itPhoto}, {u"photo.jpg"_s, u"scan.png"_s}, 0},
    };
    for (const Case& c : cases) {
        // The cases share one kernel and one catalog, so both are emptied first. Otherwise the
        // captions of the PDF case would show up in the photo case.
        Kernel.Recognize().ClearLocations();
        Catalog.Clear();
        Fixture(u"Brochure.pdf"_s, u"docs/Brochure.pdf"_s);
        Dir.Write(u"docs/broken.pdf"_s, "%PDF-1.4\nnot a document\n");
        Picture(u"docs/scan.png"_s, u"blue"_s);
        Picture(u"docs/photo.jpg"_s);
        AddLocation(u"docs"_s);
        Ask("SEC_BUILD_FILE_GROUP");
        Ask("SEC_TOGGLE_FILE_GROUPS");
        // The targets are set after the groups were built and toggled, so it is the registration
        // that has to apply them.
        Kernel.Recognize().ImportTargets = c.Targets;
        const json reply = Ask("SEC_REGISTER_TO_CATALOG");
        ASSERT_EQ(reply.value("success", false), true) << reply.dump();
        EXPECT_EQ(Captions(), c.Captions);
        for (int page = 1; page <= c.Pages; ++page) {
            const TcaItem* item = Item(u"Brochure-00000%1.png"_s.arg(page));
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(item->Props().GetBoolean(u"IsPDFImage"_s, false));
            // Page images lie in a numbered folder below the work folder, not beside the document.
            // The page number has six digits, of which the pattern writes the first five as zeros,
            // so it fits page numbers up to 9.
            EXPECT_EQ(item->StoredFilePath(), Kernel.Dirs().Work + u"$PDFPNGs/0/Brochure-00000%1.png"_s.arg(page));
        }
        if (const TcaItem* scan = Item(u"scan.png"_s)) {
            EXPECT_FALSE(scan->Props().GetBoolean(u"IsPDFImage"_s, true));
        }
    }
}

TEST(RegisterToCatalogProgress, PDFProgressNamesTheFileAndItsPercentage)
{
    // Percentages are cut, not rounded: 2 of 3 is 66.67 and shows as 66%. A position beyond the
    // end, 5 of 3, stays at 100%, and a maximum of 0 gives 0% instead of a division by zero. Just
    // the file name of the path is shown.
    const struct
    {
        int Now, Max;
        const char16_t* Text;
    } cases[] = {{0, 3, u"PDF抽出中 / Trip.pdf - 0%"},
                 {2, 3, u"PDF抽出中 / Trip.pdf - 66%"},
                 {3, 3, u"PDF抽出中 / Trip.pdf - 100%"},
                 {5, 3, u"PDF抽出中 / Trip.pdf - 100%"},
                 {1, 0, u"PDF抽出中 / Trip.pdf - 0%"}};
    for (const auto& c : cases)
        EXPECT_EQ(QePDFProgressText(u"/media/card/Trip.pdf"_s, c.Now, c.Max), QString::fromUtf16(c.Text))
            << c.Now << "/" << c.Max;
}

TEST_F(RegisterToCatalog, UnselectedGroupsISOAndSendAnywhereLocations)
{
    // Captions are the items expected with the photo target set, and Moved is the CopyAndDelete
    // flag expected on each of them. Type and OriginalType differ for a location that is handled
    // as a folder but came from elsewhere.
    struct Case
    {
        TqeRecognizeLocationType Type;
        TqeRecognizeLocationType OriginalType;
        bool Select;
        QStringList Captions;
        bool Moved;
    };
    // An unselected group keeps a folder's files out, but an ISO is registered regardless of the
    // selection. A folder that came through SendAnywhere also brings in b.pdf although photos are
    // the target, while the portable device brings in the photo alone. Items of the ISO and of the
    // portable device are marked to be deleted after copying.
    const Case cases[] = {
        {TqeRecognizeLocationType::ltFolder, TqeRecognizeLocationType::ltFolder, false, {}, false},
        {TqeRecognizeLocationType::ltISO, TqeRecognizeLocationType::ltISO, false, {u"a.jpg"_s}, true},
        {TqeRecognizeLocationType::ltFolder, TqeRecognizeLocationType::ltSendAnywhere, true,
         {u"a.jpg"_s, u"b.pdf"_s}, false},
        {TqeRecognizeLocationType::ltPortableDevice, TqeRecognizeLocationType::ltPortableDevice, true,
         {u"a.jpg"_s}, true},
    };
    Picture(u"src/a.jpg"_s);
    Fixture(u"Brochure.pdf"_s, u"src/b.pdf"_s);
    for (const Case& c : cases) {
        Kernel.Recognize().ClearLocations();
        Catalog.Clear();
        TqeRecognizeLocation location;
        location.LocationType = c.Type;
        location.OriginalLocationType = c.OriginalType;
        location.Original = location.RootDir = Dir.File(u"src"_s);
        location.Copied = true;  // not watched: the device is only a folder here
        TqeRecognizeLocation* added = Kernel.Recognize().AddLocation(location);
        // The file list is filled directly instead of through SEC_BUILD_FILE_GROUP, so that the
        // date groups set below are exactly the ones the registration sees.
        QeListLocationFiles(added->RootDir, &Catalog.Exts(), {}, added->Files());
        TqeRecognizeFileGroup group;
        group.Year = 1899, group.Month = 1, group.Selected = c.Select;  // no file's month
        added->FileGroupsOfDate = {group};
        if (c.Select) added->FileGroupsOfDate.clear();  // no groups: every file is selected
        Kernel.Recognize().ImportTargets = {TqeRecognizeImportTarget::itPhoto};
        const json reply = Ask("SEC_REGISTER_TO_CATALOG");
        ASSERT_EQ(reply.value("success", false), true) << reply.dump();
        EXPECT_EQ(Captions(), c.Captions) << int(c.Type) << "/" << int(c.OriginalType);
        for (TcaItem* item : Catalog.Items().Snapshot()) EXPECT_EQ(item->CopyAndDelete(), c.Moved);
        // The location counts as loaded even in the first case, where nothing was selected and no
        // item was added.
        EXPECT_EQ(reply["locationInfo"]["latest"]["loaded"], true);
    }
}

TEST_F(RegisterToCatalog, AFileGoneSinceTheBuildStopsTheRunAndTakesBackWhatItAdded)
{
    Picture(u"card/a.jpg"_s);
    const QString gone = Picture(u"card/b.jpg"_s);
    AddLocation(u"card"_s);
    Ask("SEC_BUILD_FILE_GROUP");
    Ask("SEC_TOGGLE_FILE_GROUPS");
    // The file is renamed after the groups were built, so the location still lists it when the
    // registration starts. It can then be put back unchanged for the second run.
    QFile moved(gone);
    ASSERT_TRUE(moved.rename(gone + u".away"_s));
    json reply = Ask("SEC_REGISTER_TO_CATALOG");
    EXPECT_EQ(reply["error"], "EFileNotExists");
    EXPECT_EQ(reply["errorMessage"], (u"ファイルがありません("_s + gone + u")"_s).toStdString());
    EXPECT_FALSE(Kernel.Recognize().LatestLocation()->Loaded);
    // By path order a.jpg comes before the missing b.jpg. The items, the group strings and the
    // file number all return to their state before the run, or the next run would give duplicates
    // and start at a later number.
    EXPECT_EQ(Catalog.Items().Count(), 0) << "no item of an unloaded location stays";
    EXPECT_TRUE(Kernel.Recognize().FileGroupStrs.isEmpty());
    EXPECT_EQ(Kernel.Recognize().CurrentFileNo, 0u);

    // Registered again once the file is back: each file once, numbered from the start.
    ASSERT_TRUE(QFile::rename(gone + u".away"_s, gone));
    Kernel.NewPigeon();
    reply = Ask("SEC_REGISTER_TO_CATALOG");
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    EXPECT_EQ(Captions(), (QStringList{u"a.jpg"_s, u"b.jpg"_s}));
    EXPECT_EQ(Item(u"a.jpg"_s)->CopyPath(), FileDir() + u"00000000.jpg"_s);
    EXPECT_EQ(Item(u"b.jpg"_s)->CopyPath(), FileDir() + u"00000001.jpg"_s);

    // A run over the location registered already fails: it takes back only its own items,
    // and the location stays loaded with the ones it had.
    ASSERT_TRUE(QFile::rename(gone, gone + u".away"_s));
    Kernel.NewPigeon();
    reply = Ask("SEC_REGISTER_TO_CATALOG");
    EXPECT_EQ(reply["error"], "EFileNotExists");
    EXPECT_TRUE(Kernel.Recognize().LatestLocation()->Loaded);
    EXPECT_EQ(Captions(), (QStringList{u"a.jpg"_s, u"b.jpg"_s}));
    // The counter returns to 2, where it stood before this run, and not to 0. Starting at 0 again
    // would hand out the copy names 00000000.jpg and 00000001.jpg, which the two remaining items
    // still use.
    EXPECT_EQ(Kernel.Recognize().CurrentFileNo, 2u);
}

// Hands the base a factory for TQeImmediateTimer instead of its default timers. The test using it
// acts on the progress message of one particular file, so that message has to be sent.
class RegisterToCatalogPulled : public RegisterToCatalog
{
protected:
    RegisterToCatalogPulled() : RegisterToCatalog([] { return std::make_unique<TQeImmediateTimer>(); }) {}
};

TEST_F(RegisterToCatalogPulled, AMediumPulledMidRunStopsItWithTheMissingFile)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Picture(u"card/DCIM/"_s + QString::fromLatin1(name));
    AddLocation(u"card"_s);
    Ask("SEC_BUILD_FILE_GROUP");
    Ask("SEC_TOGGLE_FILE_GROUPS");
    // The medium goes when the run reaches the second file, after the first was registered.
    const QString card = Dir.File(u"card"_s);
    bool pulled = false;
    // The event is compared before the context is read, as messages of other kinds need not have a
    // context. The flag makes the removal happen once, and it turns true only if the whole folder
    // could be deleted.
    Kernel.OnSent = [&](const json& AMessage) {
        if (pulled || AMessage.value("event", std::string()) != "SES_PROGRESS") return;
        if (AMessage["context"].value("info", std::string()) != "b.jpg") return;
        pulled = QDir(card).removeRecursively();
    };
    const json reply = Ask("SEC_REGISTER_TO_CATALOG");
    // The hook refers to local variables of this test, and the kernel outlives them. It has to be
    // removed before the test ends.
    Kernel.OnSent = nullptr;
    ASSERT_TRUE(pulled);
    EXPECT_EQ(reply["error"], "EFileNotExists") << reply.dump();
    // The whole card is gone, a.jpg and c.jpg included, but the error names b.jpg, the file the
    // run had reached.
    EXPECT_EQ(reply["errorMessage"], (u"ファイルがありません("_s + card + u"/DCIM/b.jpg)"_s).toStdString());
    EXPECT_FALSE(Kernel.Recognize().LatestLocation()->Loaded);
    // Nothing was written for the files: no copies yet, and the test folder holds only the
    // kernel's own folders.
    EXPECT_FALSE(QFileInfo::exists(FileDir() + u"00000000.jpg"_s));
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"op"_s});
}

TEST_F(RegisterToCatalog, ASharedOrderKeepsItsPathsAndLeavesTheManager)
{
    Picture(u"share/240101-VLT-00-00001/IMG_1.jpg"_s);
    // The section named after the file gives the item a new name and a size. The [:Info] section
    // holds the two codes that have to arrive in the shop data.
    Dir.Write(u"share/240101-VLT-00-00001/sharedata.ini"_s,
              "[:Info]\r\nShareOrderCode=SO-1\r\nShareGoodsCode=SG-1\r\n"
              "[IMG_1.jpg]\r\nName=Beach.jpg\r\nSize=4242\r\n");
    Kernel.SetOrderLoadSource(TcmShopDataLoadSource::sdlsShare);
    AddLocation(u"share/240101-VLT-00-00001"_s, TqeRecognizeLocationType::ltShare);
    // Counted before the registration, because reading the share makes an order. The equal count
    // at the end shows that this order does not stay in the manager.
    const int orders = Kernel.SDM()->Count();
    const json reply = BuildAndRegister();
    ASSERT_EQ(reply.value("success", false), true) << reply.dump();
    const TcaItem* item = Item(u"Beach.jpg"_s);
    ASSERT_NE(item, nullptr) << Captions().join(u',').toStdString();
    // The item points to the file inside the share and gets no numbered copy name. Its caption is
    // the Name from the ini, Beach.jpg, and its size is the 4242 given there, not the size of the
    // picture on disk.
    EXPECT_EQ(item->CopyPath(), Dir.File(u"share/240101-VLT-00-00001/IMG_1.jpg"_s));
    EXPECT_TRUE(item->IsJpegFake());
    EXPECT_EQ(item->FileSize(), 4242);
    EXPECT_EQ(Kernel.SD()->ShareOrderCode, u"SO-1"_s);
    EXPECT_EQ(Kernel.SD()->ShareGoodsCode, u"SG-1"_s);
    ASSERT_EQ(Kernel.Recognize().ProfileOrderCodes.size(), 1);
    EXPECT_FALSE(Kernel.Recognize().ProfileOrderCodes.front().isEmpty());
    EXPECT_EQ(Kernel.SDM()->Count(), orders);
}

TEST_F(RegisterToCatalog, AShareThatCannotBeReadFails)
{
    // The share's own folder holds no picture: no order can be made of it.
    Picture(u"share/s1/sub/IMG_1.jpg"_s);
    Dir.Write(u"share/s1/sharedata.ini"_s, "[:Info]\r\nShareOrderCode=SO-1\r\n");
    Kernel.SetOrderLoadSource(TcmShopDataLoadSource::sdlsShare);
    AddLocation(u"share/s1"_s, TqeRecognizeLocationType::ltShare);
    const json reply = BuildAndRegister();
    EXPECT_EQ(reply["error"], "EVMException");
    EXPECT_EQ(reply["errorMessage"], "共有データの読み込みに失敗");
    EXPECT_TRUE(Captions().isEmpty());
}

TEST_F(RegisterToCatalog, WithoutALocationTheRequestFails)
{
    // No location was added, so the request has to be answered with an error instead of working on
    // a missing latest location.
    const json reply = Ask("SEC_REGISTER_TO_CATALOG");
    EXPECT_EQ(reply["error"], "EVMException");
    EXPECT_EQ(reply["errorMessage"], "ロケーションが不正です");
}

}  // namespace
