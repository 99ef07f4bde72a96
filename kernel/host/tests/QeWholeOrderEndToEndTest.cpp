// The whole order through the browser: an installation of the Ordavine edition started by the
// main window against the loopback order server, whose page picks a folder of photos, imports
// them, orders a print of each, gives the customer's data and runs the eight order steps.

#include "DForm_SelectFile.h"
#include "Form_Main.h"
#include "QeBrowserHost.h"
#include "QeHostTestUtil.h"
#include "QeOrdavine.h"
#include "QeSpecialCode.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMDevInstallation.h"
#include "VMEncrypt.h"
#include "VMLogCapture.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMOrderUploadChecks.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

const QString CGoodsCode = QString::fromLatin1(VMDevInstallation::GoodsCode);
const QString COrderCode = u"251216-VLT-07-00001"_s;
const QString CStationPath = QString::fromLatin1(VMDevInstallation::StationPath);
const QString CStationPassword = QString::fromLatin1(VMDevInstallation::StationPassword);
const QString CProgramKey = QString::fromUtf8(VMBuild::ProgramKey);

QByteArray OrderPage()
{
    return VMReadFile(QStringLiteral(ORDAVINE_SOURCE_DIR "/tests/support/ui/OrderPage.html"));
}

class QeWholeOrderEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TVMOrderPeerOptions options;
        options.Https = false;
        ASSERT_TRUE(Peer.Start(options)) << Peer.ErrorText().toStdString();
        VMSetServerURL(Peer.Url(u"/"_s));
        VMSetProxySetting({});
        TVMNetSettings net = FNet;
        net.Sleep = [](int) {};
        VMSetNetSettings(net);
        // Small volumes, so that the photos are sent in more than one.
        ASSERT_TRUE(Peer.SetScenario(VMDevInstallation::Scenario(65536, COrderCode)));
        ASSERT_TRUE(VMDevInstallation::WriteServer(Peer.Root(), Peer.Url(u"/"_s)));

        // The installation: copies of the built programs (what runs makes files beside its
        // program, and the built ones lie in the folder that the installer packs), installer
        // data, server data, goods and the page.
        WriteEditionInstallation(Dir, Peer.Url(u"/entry/main.php"_s));
        const QDir staging(QFileInfo(QStringLiteral(ORDAVINE_MAIN_PROGRAM)).absolutePath());
        for (const QString& program : staging.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(staging.filePath(program), ProgramFolder(Dir) + program)) << program.toStdString();
        ASSERT_TRUE(VMDevInstallation::WriteInstallation(ProgramFolder(Dir), Peer.Url(u"/entry/main.php"_s), OrderPage()));

        // The customer's photos, each too big to share a volume with another.
        for (int i = 0; i < 3; ++i) {
            const QString name = u"IMG_%1.jpg"_s.arg(i + 1, 4, 10, QChar(u'0'));
            Photos << WriteNoiseJpeg(u"photos/"_s + name, 200 + 40 * i, 150);
        }
        TDFormSelectFile::SetChooser([this](TDFormSelectFile& ADialog) {
            ++Picks;
            if (ADialog.SelectPath(QDir::cleanPath(Dir.File(PickFolder)))) ADialog.ClickOK();
            else ADialog.ClickCancel();
        });
        VMStartLogging();
    }
    void TearDown() override
    {
        Form.reset();
        TDFormSelectFile::SetChooser({});
        VMStopLogging();
        VMSetLogFile(FLogFile);
        VMSetServerURL(FServerURL);
        VMSetProxySetting(FProxy);
        VMSetNetSettings(FNet);
        VMSetNetAccessInterval(FNetInterval);
    }

    // A JPEG of noise, which compresses to about its own size.
    QString WriteNoiseJpeg(const QString& AName, int AWidth, int AHeight)
    {
        QImage image(AWidth, AHeight, QImage::Format_RGB32);
        quint32 seed = 0x9E3779B9u + quint32(AWidth);
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                image.setPixel(x, y, seed >> 8);
            }
        const QString path = Dir.File(AName);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(image.save(path, "JPEG", 95));
        return path;
    }

    TFormMainSetup EditionSetup()
    {
        TFormMainSetup setup = MakeSetup(Dir, Record);
        setup.CreateKernel = [this] {
            auto core = std::make_unique<TqeOrdavine>();
            core->SetOnShowMessage([this](const QString& AText) { Shown << AText; });
            core->SetIsRemovableDrive([](const QString&) { return false; });
            return std::unique_ptr<TqecrKernel>(std::move(core));
        };
        setup.LoadUninstallData = [](const QString& APath, TVMIniFile& AIni) { return VMLoadUninstallData(APath, &AIni); };
        return setup;
    }

    // Starts the main window and waits for the page.
    void Start()
    {
        Form = std::make_unique<TFormMain>(EditionSetup());
        ASSERT_TRUE(Form->Initialized()) << Shown.join(u" | "_s).toStdString();
        Form->show();
        ASSERT_TRUE(VMPumpUntil([&] { return !Form->FirstStart() && (Browser = Form->Browser()->Page()); }));
        ASSERT_EQ(WaitForScript(Browser, u"typeof wholeOrder"_s, u"function"_s), u"function"_s);
    }

    // The value of AScript in the page, as text.
    QString Eval(const QString& AScript)
    {
        // Shared with the callback: an answer after the wait writes nothing gone.
        const auto value = std::make_shared<QString>();
        const auto done = std::make_shared<bool>(false);
        Browser->runJavaScript(AScript, [value, done](const QVariant& AValue) {
            *value = AValue.toString();
            *done = true;
        });
        EXPECT_TRUE(VMPumpUntil([&] { return *done; })) << AScript.toStdString();
        return *value;
    }

    // Runs AScript in the page and waits until its sequence ends; the page's state then.
    QString RunInPage(const QString& AScript)
    {
        Eval(u"window.state = 'starting'; "_s + AScript + u" window.state"_s);
        QString state;
        VMPumpUntil(
            [&] {
                state = Eval(u"window.state"_s);
                return state == u"done"_s || state.startsWith(u"failed"_s);
            },
            60000);
        return state;
    }

    // Clicks the page's button and waits until its status line starts with AShown or tells of
    // a failure; the status line then.
    QString Click(const QString& AButton, const QString& AShown)
    {
        Eval(u"document.getElementById('%1').click(); 0"_s.arg(AButton));
        QString shown;
        VMPumpUntil(
            [&] {
                shown = Eval(u"document.getElementById('status').textContent"_s);
                return shown.startsWith(AShown) || shown.contains(u"failed"_s);
            },
            60000);
        return shown;
    }

    // The order placed last: a print of each of Photos, and its volumes unzip to them.
    void ExpectOrderOfThePhotos()
    {
        const QList<TVMPeerRequest> posts = Peer.Requests(CStationPath);
        ASSERT_FALSE(posts.isEmpty());
        const QStringList price = posts.last().FormValue(u"pricedetail"_s).split(u'\t');
        ASSERT_GE(price.size(), 2);
        EXPECT_EQ(price.mid(0, 2), (QStringList{u"Print "_s + CGoodsCode, QString::number(Photos.size())}));
        QStringList names = VMOrderUpload::Uploaded(posts).filter(QRegularExpression(u"^file\\.zip\\.\\d+$"_s));
        names.sort();
        ASSERT_FALSE(names.isEmpty());
        QStringList volumes;
        for (const QString& name : std::as_const(names)) volumes << Stored(name);
        QTemporaryDir scratch;
        ASSERT_EQ(VMOrderUpload::UnzipVolumes(volumes, CProgramKey, scratch.path()), 0);
        QList<QByteArray> unzipped;
        for (const QString& name : QDir(scratch.path()).entryList(QDir::Files, QDir::Name))
            unzipped << VMReadFile(scratch.path() + u'/' + name);
        QList<QByteArray> sources;
        for (const QString& photo : Photos) sources << VMReadFile(photo);
        std::sort(unzipped.begin(), unzipped.end());
        std::sort(sources.begin(), sources.end());
        EXPECT_EQ(unzipped, sources);
    }

    QJsonArray PageRecords(const QString& AName)
    {
        return QJsonDocument::fromJson(Eval(u"JSON.stringify(window."_s + AName + u')').toUtf8()).array();
    }

    QString Stored(const QString& AName) const { return Peer.Root() + u"/script/orders/"_s + COrderCode + u'/' + AName; }

    QString FServerURL = VMServerURL();
    TVMProxySetting FProxy = VMProxySetting();
    TVMNetSettings FNet = VMNetSettings();
    int FNetInterval = VMNetAccessInterval();
    QString FLogFile = VMLogFile();
    VMTestDir Dir;
    TVMOrderPeer Peer;
    TRecord Record;
    std::unique_ptr<TBoxScope> Boxes = std::make_unique<TBoxScope>(Record);
    QStringList Shown;
    QStringList Photos;
    QString PickFolder = u"photos"_s;  // the folder the picker picks, in Dir
    int Picks = 0;
    std::unique_ptr<TFormMain> Form;
    QWebEnginePage* Browser = nullptr;
};

}  // namespace

TEST_F(QeWholeOrderEndToEndTest, ThePagePlacesTheOrderAndTheNextVisitBringsItsPhotosBack)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString state = RunInPage(u"wholeOrder('%1');"_s.arg(CGoodsCode));
    const QJsonArray replies = PageRecords(u"replies"_s);
    ASSERT_EQ(state, u"done"_s) << QJsonDocument(replies).toJson().toStdString()
                                << "\nshown: " << Shown.join(u" | "_s).toStdString()
                                << "\nboxes: " << Record.Boxes.join(u" | "_s).toStdString();
    EXPECT_EQ(Picks, 1);

    // Every reply a success, one for each of the nineteen requests, in order.
    QStringList answered;
    for (const QJsonValue& reply : replies) {
        const QJsonObject message = reply.toObject();
        answered << message.value(u"id"_s).toString().section(u'-', 1);
        EXPECT_TRUE(message.value(u"context"_s).toObject().value(u"success"_s).toBool())
            << QJsonDocument(message).toJson().toStdString();
    }
    EXPECT_EQ(answered, (QStringList{u"SEC_GET_NEW_LOCATION"_s, u"SEC_BUILD_FILE_GROUP"_s, u"SEC_TOGGLE_FILE_GROUPS"_s,
                                     u"SEC_REGISTER_TO_CATALOG"_s, u"SEC_IMPORT"_s, u"SEC_SET_CURRENT_GOODS"_s,
                                     u"SEC_EXTRACT_ITEMS"_s, u"SEC_ADDING_ITEM_NUM"_s, u"SEC_ADDING_ITEM_NUM"_s,
                                     u"SEC_GET_CART"_s, u"SEC_SET_CUSTOMER_INFO"_s, u"SEC_PREPARE_ORDER"_s,
                                     u"SEC_GENERATE_WORK"_s, u"SEC_WORK_TO_SHOPDATA"_s, u"SEC_ASSIGN_NEW_UPLOAD"_s,
                                     u"SEC_COMPRESS_FOR_UPLOAD"_s, u"SEC_UPLOAD_ORDER"_s, u"SEC_UPLOAD_CHECK"_s,
                                     u"SEC_UPLOAD_FINALIZE"_s}));
    // The counts: each photo once, then the first once more.
    const auto nums = [&](int AReply) {
        return replies[AReply].toObject()[u"context"_s][u"addingNumInfo"_s][u"nums"_s].toObject().toVariantMap();
    };
    const QVariantMap all = nums(7);
    EXPECT_EQ(all.size(), Photos.size());
    for (const QVariant& num : all) EXPECT_EQ(num.toInt(), 1);
    const QVariantMap first = nums(8);
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(all.contains(first.firstKey()));
    EXPECT_EQ(first.first().toInt(), 2);
    // The page is told how the work went (the progress tick may come after the last reply).
    const auto progressed = [&] {
        for (const QJsonValue& push : PageRecords(u"pushes"_s))
            if (push.toObject().value(u"event"_s).toString() == u"SES_PROGRESS"_s) return true;
        return false;
    };
    EXPECT_TRUE(VMPumpUntil(progressed, 30000));

    // The station script's log: begin, (ask, send) for shopdata.ini and each volume, check,
    // end; all with the station's password.
    const QList<TVMPeerRequest> posts = Peer.Requests(CStationPath);
    const QStringList modes = VMOrderUpload::Modes(posts);
    const QStringList uploaded = VMOrderUpload::Uploaded(posts);
    ASSERT_GE(uploaded.size(), 3) << modes.join(u' ').toStdString();
    QStringList expectedModes{u"5"_s};
    for (qsizetype i = 0; i < uploaded.size(); ++i) expectedModes << u"4"_s << u"6"_s;
    expectedModes << u"7"_s << u"8"_s;
    EXPECT_EQ(modes, expectedModes);
    for (const TVMPeerRequest& post : posts) EXPECT_EQ(post.FormValue(u"pw"_s), CStationPassword);
    EXPECT_EQ(uploaded.first(), u"shopdata.ini"_s);
    QStringList volumes = uploaded.mid(1);
    volumes.sort();
    for (qsizetype i = 0; i < volumes.size(); ++i)
        EXPECT_EQ(volumes[i], u"file.zip.%1"_s.arg(i + 1, 3, 10, QChar(u'0')));

    // Each file is asked for and then sent, with the checksum of what arrived.
    for (qsizetype i = 1; i + 1 < posts.size() - 1; i += 2) {
        const TVMPeerRequest& ask = posts[i];
        const TVMPeerRequest& send = posts[i + 1];
        ASSERT_FALSE(send.Parts.isEmpty());
        const TVMPeerPart& file = send.Parts.last();
        EXPECT_EQ(ask.FormValue(u"filename"_s), file.FileName);
        EXPECT_EQ(ask.FormValue(u"filesize"_s), QString::number(VMReadFile(Stored(file.FileName)).size()));
        EXPECT_EQ(send.FormValue(u"crc32"_s), file.Crc32) << file.FileName.toStdString();
        EXPECT_EQ(send.FormValue(u"ordercode"_s), COrderCode);
    }

    // The order mail's data names what the page chose: four prints, the customer, the
    // station's payment and shipment.
    const TVMPeerRequest& end = posts.last();
    const QStringList price = end.FormValue(u"pricedetail"_s).split(u'\t');
    ASSERT_GE(price.size(), 2) << end.FormValue(u"pricedetail"_s).toStdString();
    EXPECT_EQ(price.mid(0, 2), (QStringList{u"Print "_s + CGoodsCode, u"4"_s}));
    EXPECT_EQ(end.FormValue(u"userdetail"_s).section(u'\t', 0, 0), u"山田 花子"_s);
    EXPECT_EQ(end.FormValue(u"paymentname"_s), u"代金引換"_s);
    EXPECT_EQ(end.FormValue(u"shipmentname"_s), u"宅配便"_s);

    // shopdata.ini: enciphered with the program key on the server, plain in the history.
    const QString history = Form->Core()->Dirs().History;
    QTemporaryDir scratch;
    const QString deciphered = scratch.path() + u"/shopdata.ini"_s;
    ASSERT_TRUE(QFile::copy(Stored(u"shopdata.ini"_s), deciphered));
    ASSERT_TRUE(VMDecryptFileInPlace(deciphered, CProgramKey));
    EXPECT_EQ(VMReadFile(deciphered), VMReadFile(history + u"shopdata.ini"_s));
    EXPECT_TRUE(VMReadFile(deciphered).contains("OrderCode=" + COrderCode.toLatin1()));

    // The volumes unzip to the photos.
    QStringList stored;
    for (const QString& volume : volumes) stored << Stored(volume);
    const QString out = scratch.path() + u"/out"_s;
    ASSERT_EQ(VMOrderUpload::UnzipVolumes(stored, CProgramKey, out), 0);
    QList<QByteArray> unzipped;
    for (const QString& name : QDir(out).entryList(QDir::Files, QDir::Name)) unzipped << VMReadFile(out + u'/' + name);
    QList<QByteArray> sources;
    for (const QString& photo : Photos) sources << VMReadFile(photo);
    EXPECT_EQ(unzipped, sources);

    // The program's log kept beside the settings.
    EXPECT_TRUE(QFileInfo::exists(Form->Core()->Dirs().Setting + u"Log_01.txt"_s));

    // The next visit: the history's photos come back under their own names.
    const QString again = RunInPage(u"latestOrder();"_s);
    ASSERT_EQ(again, u"done"_s) << QJsonDocument(PageRecords(u"replies"_s)).toJson().toStdString();
    QMap<QString, QByteArray> back;
    for (TcaItem* item : Form->Core()->Catalog()->Items().Snapshot())
        if (item->FilePath().startsWith(history)) back[item->Caption()] = VMReadFile(item->FilePath());
    QMap<QString, QByteArray> expected;
    for (const QString& photo : Photos) expected[QFileInfo(photo).fileName()] = VMReadFile(photo);
    EXPECT_EQ(back.keys(), expected.keys());
    EXPECT_TRUE(back == expected);
    EXPECT_EQ(Picks, 1) << "the history needs no picker";
}

// The development start's click-through: the page's four buttons, one after the other, place
// the order, and the page names the server's folder where it arrived.
TEST_F(QeWholeOrderEndToEndTest, TheClickThroughPlacesTheOrderAndShowsWhereItArrived)
{
    Dir.Write(u"prog/UI/devorder.js"_s, "window.orderList = \"" + Peer.Url(u"/orders.json"_s).toUtf8() + "\";\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString status = u"document.getElementById('status').textContent"_s;
    const struct
    {
        QString Button;
        QString Shown;  // the start of what the page says once the part has ended
    } parts[] = {
        {u"pick"_s, u"Picked the folder "_s + QDir::cleanPath(Dir.File(u"photos"_s))},
        {u"import"_s, u"Imported 3 photos"_s},
        {u"cart"_s, u"In the cart: 3 photos, one print each"_s},
        {u"order"_s, u"Order "_s + COrderCode + u" placed."_s},
    };
    for (const auto& part : parts) {
        const QString shown = Click(part.Button, part.Shown);
        ASSERT_TRUE(shown.startsWith(part.Shown)) << shown.toStdString();
    }
    EXPECT_FALSE(Eval(status).contains(u"Left out"_s)) << Eval(status).toStdString();
    EXPECT_EQ(Picks, 1);
    const QString folder = Peer.Root() + u"/script/orders/"_s + COrderCode + u'/';
    EXPECT_TRUE(Eval(status).contains(u"It arrived in "_s + folder)) << Eval(status).toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + u"shopdata.ini"_s));
    // Each photo once: three prints.
    const QStringList price = Peer.Requests(CStationPath).last().FormValue(u"pricedetail"_s).split(u'\t');
    ASSERT_GE(price.size(), 2);
    EXPECT_EQ(price.mid(0, 2), (QStringList{u"Print "_s + CGoodsCode, u"3"_s}));
}

// Beside three photos the folder holds a cut JPEG (the first half of a photo), a photo without
// its end marker (whole, as every reader shows it), an empty .jpg, a text file named .jpg and
// a JPEG whose header claims 65500 x 65500. The import's status line gives the photos the
// program could read and names each file it left out with the reason, whichever step dropped
// it (the empty file is not listed at all; the cut photo once its first decode failed); the
// cart and the order hold what the import counted, never the cut photo, and the log names the
// customer's file beside the work copy it could not read.
TEST_F(QeWholeOrderEndToEndTest, TheImportNamesTheFilesItLeftOut)
{
    QByteArray whole = VMReadFile(WriteNoiseJpeg(u"photos/cut.jpg"_s, 240, 180));
    ASSERT_TRUE(whole.endsWith("\xFF\xD9"));
    Dir.Write(u"photos/cut.jpg"_s, whole.left(whole.size() / 2));
    whole = VMReadFile(WriteNoiseJpeg(u"photos/unmarked.jpg"_s, 260, 180));
    Photos << Dir.Write(u"photos/unmarked.jpg"_s, whole.chopped(2));
    Dir.Write(u"photos/empty.jpg"_s, QByteArray());
    Dir.Write(u"photos/notes.jpg"_s, "Not a picture: notes for the shop.\n");
    // A small JPEG whose frame header says 65500 x 65500.
    QByteArray huge = VMReadFile(WriteNoiseJpeg(u"huge.jpg"_s, 16, 16));
    const qsizetype frame = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    for (const qsizetype at : {frame + 5, frame + 7}) {
        huge[at] = char(0xFF);
        huge[at + 1] = char(0xDC);
    }
    Dir.Write(u"photos/huge.jpg"_s, huge);

    ASSERT_NO_FATAL_FAILURE(Start());
    VMLogCapture log;
    ASSERT_TRUE(Click(u"pick"_s, u"Picked the folder "_s).startsWith(u"Picked the folder "_s));
    QString shown = Click(u"import"_s, u"Imported "_s);
    ASSERT_TRUE(shown.startsWith(u"Imported "_s)) << shown.toStdString();
    // The cut photo is taken until its first decode, by the loaders the page starts, tells.
    VMPumpUntil([&] { return (shown = Eval(u"document.getElementById('status').textContent"_s)).contains(u"cut.jpg"_s); },
                60000);

    // The catalog's items and whether each could be read, by the customer's file name.
    QMap<QString, TcaItem*> items;
    for (TcaItem* item : Form->Core()->Catalog()->Items().Snapshot())
        items[QFileInfo(item->StoredFilePath()).fileName()] = item;
    const QStringList lines = shown.split(u'\n');
    EXPECT_EQ(lines.first(), u"Imported 4 photos"_s) << shown.toStdString();
    for (const QString& photo : Photos) {
        const QString name = QFileInfo(photo).fileName();
        ASSERT_TRUE(items.contains(name)) << name.toStdString();
        EXPECT_FALSE(items[name]->IsBroken()) << name.toStdString();
        EXPECT_FALSE(shown.contains(name)) << shown.toStdString();
    }
    // Each file left out is named once, with its reason.
    ASSERT_EQ(lines.size(), 2) << shown.toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"Left out 3 of the 7 files found: "_s)) << shown.toStdString();
    for (const QString& name : {u"cut.jpg"_s, u"huge.jpg"_s, u"notes.jpg"_s})
        EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(name) + uR"( \([^)]+\)(, |$))"_s).match(lines[1]).hasMatch())
            << name.toStdString() << ": " << shown.toStdString();
    EXPECT_TRUE(lines[1].contains(u"cut.jpg (could not be read)"_s)) << shown.toStdString();
    ASSERT_TRUE(items.contains(u"cut.jpg"_s));
    EXPECT_TRUE(items[u"cut.jpg"_s]->IsBroken());
    EXPECT_FALSE(shown.contains(u"empty.jpg"_s)) << shown.toStdString();
    EXPECT_FALSE(items.contains(u"empty.jpg"_s));

    // The log line of the text file's research names its work copy and the customer's file.
    ASSERT_TRUE(items.contains(u"notes.jpg"_s));
    const QString copy = items[u"notes.jpg"_s]->CopyPath();
    EXPECT_TRUE(log.Lines().contains(u"TVMCatalog.LoadParams|success -> "_s + copy + u" (from "_s
                                     + Dir.File(u"photos/notes.jpg"_s) + u") -> 0"_s))
        << log.Lines().join(u'\n').toStdString();

    const QString cart = Click(u"cart"_s, u"In the cart: "_s);
    EXPECT_EQ(cart, u"In the cart: 4 photos, one print each"_s);

    // The order: four prints, and its volumes unzip to the four photos, never the cut one.
    const QString placed = Click(u"order"_s, u"Order placed"_s);
    ASSERT_TRUE(placed.startsWith(u"Order placed"_s)) << placed.toStdString();
    ExpectOrderOfThePhotos();
}

// Beside three photos the folder holds damaged ones as a customer's medium has them: a photo
// with 4 KiB zeroed at 40 % of its length (a card's bad sector), the first half of a photo
// with the end marker appended (as recovery tools leave it) and the first half of a photo (its
// scan cut). The import answers without decoding any of them; the thumbnail loaders that the
// page starts then read each photo: the zeroed and the half one as libjpeg reads them, the
// damaged band included, so that they are imported and ordered; the cut one is marked broken
// and the page's import report names it. The cart and the order hold the five readable photos,
// and the order is placed with them.
TEST_F(QeWholeOrderEndToEndTest, DamagedPhotosAreImportedAsReadOrLeftOutAndNamed)
{
    QByteArray zeroed = VMReadFile(WriteNoiseJpeg(u"photos/zeroed.jpg"_s, 240, 180));
    zeroed.replace(zeroed.size() * 2 / 5, 4096, QByteArray(4096, '\0'));
    Photos << Dir.Write(u"photos/zeroed.jpg"_s, zeroed);
    const QByteArray half = VMReadFile(WriteNoiseJpeg(u"photos/half.jpg"_s, 250, 180));
    Photos << Dir.Write(u"photos/half.jpg"_s, half.left(half.size() / 2) + "\xFF\xD9");
    const QByteArray whole = VMReadFile(WriteNoiseJpeg(u"photos/cut.jpg"_s, 260, 180));
    ASSERT_TRUE(whole.endsWith("\xFF\xD9"));
    Dir.Write(u"photos/cut.jpg"_s, whole.left(whole.size() / 2));
    // Left out, by name, with the reason the page gives.
    QStringList leftOut{u"cut.jpg (could not be read)"_s};
    int found = 6;
    // A FIFO without a writer and a link to /dev/zero named like photos: system entries, which
    // the folder's listing leaves out; neither holds up the import nor is read.
    ASSERT_TRUE(VMMakeSpecialEntries(Dir.File(u"photos/fifo.jpg"_s), QString(), Dir.File(u"photos/zero.jpg"_s)));

    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Click(u"pick"_s, u"Picked the folder "_s).startsWith(u"Picked the folder "_s));
    // Answered: a read of the FIFO would never end, one of /dev/zero not before memory ran out.
    const QString first = Click(u"import"_s, u"Imported "_s);
    ASSERT_TRUE(first.startsWith(u"Imported "_s)) << first.toStdString();
    // The loaders' verdicts reach the page after the import's answer.
    const QString expected = u"Imported %1 photos\nLeft out %2 of the %3 files found: %4"_s.arg(Photos.size())
                                 .arg(leftOut.size())
                                 .arg(found)
                                 .arg(leftOut.join(u", "_s));
    QString shown;
    VMPumpUntil([&] { return (shown = Eval(u"document.getElementById('status').textContent"_s)) == expected; }, 60000);
    EXPECT_EQ(shown, expected);

    QMap<QString, TcaItem*> items;
    for (TcaItem* item : Form->Core()->Catalog()->Items().Snapshot())
        items[QFileInfo(item->StoredFilePath()).fileName()] = item;
    for (const QString& photo : Photos) {
        const QString name = QFileInfo(photo).fileName();
        ASSERT_TRUE(items.contains(name)) << name.toStdString();
        EXPECT_FALSE(items[name]->IsBroken()) << name.toStdString();
    }
    ASSERT_TRUE(items.contains(u"cut.jpg"_s));
    EXPECT_TRUE(items[u"cut.jpg"_s]->IsBroken());
    EXPECT_FALSE(items.contains(u"fifo.jpg"_s));
    EXPECT_FALSE(items.contains(u"zero.jpg"_s));

    EXPECT_EQ(Click(u"cart"_s, u"In the cart: "_s), u"In the cart: %1 photos, one print each"_s.arg(Photos.size()));
    const QString placed = Click(u"order"_s, u"Order placed"_s);
    ASSERT_TRUE(placed.startsWith(u"Order placed"_s)) << placed.toStdString();
    ExpectOrderOfThePhotos();
}

// A folder without photos, picked after one with photos: the status line gives the answer's
// message and the folder picked, not the answer.
TEST_F(QeWholeOrderEndToEndTest, AnEmptyFolderShowsTheMessageAndTheFolder)
{
    ASSERT_TRUE(QDir().mkpath(Dir.File(u"nothing"_s)));
    Dir.Write(u"nothing/readme.txt"_s, "no photos here\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Click(u"pick"_s, u"Picked the folder "_s).startsWith(u"Picked the folder "_s));
    ASSERT_TRUE(Click(u"import"_s, u"Imported 3 photos"_s).startsWith(u"Imported 3 photos"_s));
    PickFolder = u"nothing"_s;
    const QString folder = QDir::cleanPath(Dir.File(u"nothing"_s));
    ASSERT_TRUE(Click(u"pick"_s, u"Picked the folder "_s + folder).startsWith(u"Picked the folder "_s + folder));
    const QString shown = Click(u"import"_s, u"Imported "_s);
    EXPECT_TRUE(shown.startsWith(u"Import failed at SEC_BUILD_FILE_GROUP: ファイルが見つかりませんでした"_s))
        << shown.toStdString();
    const QStringList lines = shown.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << shown.toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"Folder: "_s + folder)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u'{')) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u"IMG_0001"_s)) << shown.toStdString();
}
