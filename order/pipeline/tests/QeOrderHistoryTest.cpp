// Step 8's order-mail texts and the order history it keeps, and the share keys that the
// history's order holds.

#include "QeseOrderUploadFinalize.h"

#include "QeOrderHistory.h"
#include "QeOrderUploadTestSupport.h"
#include "VERarPath.h"
#include "VMCatalog.h"
#include "VMEncrypt.h"
#include "VMKioskServer.h"
#include "VMLogCapture.h"
#include "VMLogPaths.h"

using namespace QePipelineTest;

namespace {

class QeOrderHistoryTest : public TUploadFixture
{
protected:
    static void SetUpTestSuite() { StartPeer(); }
    static void TearDownTestSuite() { StopPeer(); }
    void SetUp() override
    {
        TUploadFixture::SetUp();
        ASSERT_TRUE(Peer->SetScenario({}));
    }
    void TearDown() override
    {
        VMResetLogFilePaths();
        TUploadFixture::TearDown();
    }
    // A compressed order in the work folder whose settings file holds AText, enciphered,
    // begun on the server.
    void SeedCompressed(const QByteArray& AText, const QByteArray& APhoto = "photo")
    {
        WriteFile(SD()->FileDir() + u"00000000.jpg"_s, APhoto);
        WriteFile(Work() + u"file.zip.001"_s, "volume 1");
        WriteFile(Work() + u"file.zip.002"_s, "volume 2");
        WriteFile(SD()->ShopDataIniFile(), AText);
        ASSERT_TRUE(VMEncryptFileInPlace(SD()->ShopDataIniFile(), CProgramKey));
        QString code;
        bool networkError = false;
        ASSERT_TRUE(OVBeginUpload(Kernel->KD(), 1, code, networkError));
        SD()->OrderCode = code;
    }
    static QByteArray OrderText(int AOrder) { return "[:Info]\r\nOrderCode=order-" + QByteArray::number(AOrder) + "\r\n"; }
    // The folder (with its "/") that keeps the ANumber-th order kept aside, of AOrderCode.
    QString KeptName(int ANumber, const QString& AOrderCode) const
    {
        return VMExcludePathDelimiter(Kernel->Dirs().Work) + u"_%1_%2/"_s.arg(ANumber).arg(AOrderCode);
    }
    QString SettingFile(const QString& APattern, int AGeneration) const
    {
        return SettingDir() + QString::asprintf(APattern.toUtf8().constData(), AGeneration);
    }
};

TEST_F(QeOrderHistoryTest, ElevenOrdersKeepTheTenBeforeTheLast)
{
    VMSetLogFile(Kernel->Files().Log);
    VMLogCapture log;
    for (int order = 1; order <= 11; ++order) {
        ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(order)));
        WriteFile(Kernel->Files().Log, "log " + QByteArray::number(order));
        ASSERT_EQ(RunStep("SEC_UPLOAD_FINALIZE", u"order%1"_s.arg(order)).dump(), COk) << order;
        if (order == 1) {
            EXPECT_FALSE(QFileInfo::exists(SettingFile(u"Log_SD_%.2d.txt"_s, 1)));
            EXPECT_EQ(ReadFile(SettingFile(u"Log_%.2d.txt"_s, 1)), QByteArray("log 1"));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(Work()));
    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(11));
    EXPECT_EQ(ReadFile(History() + u"$FILE/00000000.jpg"_s), QByteArray("photo"));
    EXPECT_EQ(TopLevel(History()), QStringList{u"shopdata.ini"_s});
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(ReadFile(SettingFile(u"Log_SD_%.2d.txt"_s, n)), OrderText(11 - n)) << n;
        EXPECT_EQ(ReadFile(SettingFile(u"Log_%.2d.txt"_s, n)), "log " + QByteArray::number(12 - n)) << n;
    }
    EXPECT_FALSE(QFileInfo::exists(SettingFile(u"Log_SD_%.2d.txt"_s, 11)));
    EXPECT_FALSE(QFileInfo::exists(SettingFile(u"Log_%.2d.txt"_s, 11)));
    // The enciphered settings file is no broken INI file.
    EXPECT_EQ(log.Messages().filter(u"Undecodable bytes"_s), QStringList());
}

TEST_F(QeOrderHistoryTest, MailTextsShowDatePrintShareKeyAndFileKinds)
{
    TcaItem* dated = AddItem(u"a.jpg"_s, 2, 100);
    dated->Props().SetBoolean(u"ABC-D001.DatePrint"_s, true);
    AddItem(u"b.jpg"_s, 1, 100);
    TcmGoods* share = QeTestGoods::AddGoods(*Kernel->GoodsList(), u"SHR-D001"_s, TcmGoodsSystemType::gstShare);
    share->Name = u"共有"_s;
    share->PriceSetting.Price1 = 300;
    share->PriceSetting.Limit1 = 99;
    share->Status().Selected = true;
    share->Status().OrderNum = 1;
    share->Props.SetString(u"ShareKey"_s, u"1231ABCDEF"_s);
    QeTestGoods::AddGoods(*Kernel->GoodsList(), u"XYZ-D001"_s, TcmGoodsSystemType::gstPrint);  // not ordered
    TcaTotalInfo& info = SD()->CatalogInfo();
    info.JpegNum = 3;
    info.MovieNum = 1;
    info.HeicNum = 2;  // counted in the total only
    info.TotalNum = 6;
    info.TotalSize = 5242880;
    SD()->UserComment = u"a\tb\r\nc"_s;
    SD()->UsePaymentPerson = true;
    ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(1)));

    ASSERT_EQ(RunStep("SEC_UPLOAD_FINALIZE", u"8"_s).dump(), COk);

    const TVMPeerRequest end = StationPosts().last();
    ASSERT_EQ(end.FormValue(u"mode"_s), u"8"_s);
    EXPECT_EQ(end.FormValue(u"filesinfo"_s), u"JPEGx3/TIFFx0/BMPx0/RAWx0/MOVIEx1/Total:6/5.00MB"_s);
    EXPECT_EQ(end.FormValue(u"pricedetail"_s),
              u"写真プリント L判(日付あり)\t3\t500\t1000\t2,500\t\r\n共有\t1\t300\t0\t300\t12月31日 AB-CDEF"_s);
    const QStringList user = end.FormValue(u"userdetail"_s).split(u'\t');
    ASSERT_EQ(user.size(), 21);
    EXPECT_EQ(user[19], u"1"_s);
    EXPECT_EQ(user[20], u"a{%TAB%}b{%RETURN%}c"_s);
    EXPECT_EQ(end.FormValue(u"totalprice"_s), u"2,800"_s);
    EXPECT_EQ(end.FormValue(u"paymentmessage"_s), u"pay {%AMP%} msg"_s);
}

TEST_F(QeOrderHistoryTest, DatePrintOfAnUnselectedItemIsNotShown)
{
    TcaItem* unselected = AddItem(u"a.jpg"_s, 1, 100);
    unselected->Props().SetBoolean(u"ABC-D001.Selected"_s, false);
    unselected->Props().SetBoolean(u"ABC-D001.DatePrint"_s, true);
    TUserInformation user = Kernel->UserInformation();
    user.Payment = 1;  // outside the station's list
    user.Shipment = -1;
    Kernel->SetUserInformation(user);
    ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(1)));

    ASSERT_EQ(RunStep("SEC_UPLOAD_FINALIZE", u"8"_s).dump(), COk);

    const TVMPeerRequest end = StationPosts().last();
    EXPECT_EQ(end.FormValue(u"pricedetail"_s), u"写真プリント L判\t3\t500\t1000\t2,500\t"_s);
    EXPECT_EQ(end.FormValue(u"paymentmessage"_s), QString());
    EXPECT_EQ(end.FormValue(u"shipmentmessage"_s), QString());
}

// --- A stop while the order goes into the history ------------------------------------------

// The move of a finished order into the history stopped after each of its file operations
// (the hook raises what no handler there catches, as a stop of the program leaves it), then
// the next start: at every moment one whole history folder exists, the old or the new, and
// the start finishes the ended order into the history, its settings kept once in Log_SD_01.
TEST_F(QeOrderHistoryTest, AStopAtAnyStepOfTheHistoryMoveLeavesAWholeHistoryThatTheNextStartFinishes)
{
    struct TStop
    {
    };
    const QString aside = QeOrderHistory::AsideDir(Kernel->Dirs()) + u'/';
    for (int stop = 1; stop <= 7; ++stop) {
        SCOPED_TRACE(stop);
        QDir(History()).removeRecursively();
        QDir(aside).removeRecursively();
        QDir(SettingDir()).removeRecursively();
        QDir(Work()).removeRecursively();
        WriteFile(History() + u"shopdata.ini"_s, OrderText(1));
        WriteFile(History() + u"$FILE/old.jpg"_s, "old photo");
        ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(2)));
        ASSERT_TRUE(QeOrderHistory::WriteEndMark(Work(), QeOrderHistory::TEndMark::emEnded, SD()->OrderCode));

        QeOrderHistory::SetStepHook([stop](int AStep) {
            if (AStep == stop) throw TStop();
        });
        EXPECT_THROW(QeOrderHistory::FinishIntoHistory(Kernel->Dirs(), Kernel->Files(), CProgramKey, {}), TStop);
        QeOrderHistory::SetStepHook({});
        const bool oldWhole = ReadFile(History() + u"shopdata.ini"_s) == OrderText(1) ||
                              ReadFile(aside + u"shopdata.ini"_s) == OrderText(1);
        const bool newThere = QFileInfo::exists(History() + u"$FILE/00000000.jpg"_s) &&
                              QFileInfo::exists(History() + u"shopdata.ini"_s);
        EXPECT_TRUE(oldWhole || newThere);

        Kernel->Initialize(false);

        EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(2));
        EXPECT_EQ(ReadFile(History() + u"$FILE/00000000.jpg"_s), QByteArray("photo"));
        EXPECT_FALSE(QFileInfo::exists(History() + u"$FILE/old.jpg"_s));
        EXPECT_EQ(TopLevel(History()), QStringList{u"shopdata.ini"_s});
        EXPECT_FALSE(QFileInfo::exists(aside));
        EXPECT_EQ(ReadFile(SettingFile(u"Log_SD_%.2d.txt"_s, 1)), OrderText(1));
        EXPECT_FALSE(QFileInfo::exists(SettingFile(u"Log_SD_%.2d.txt"_s, 2)));
        EXPECT_TRUE(QDir(Work()).isEmpty());
    }
}

// A stop between the decipher of the history's settings file and the mark that says so; the
// next start finds the file plain and keeps it. A file that is neither plain nor cipher text is
// left as it is and the failure logged. Either way the volumes and the mark go.
TEST_F(QeOrderHistoryTest, TheStartTakesAPlainSettingsFileAsDecipheredAndFinishesTheHistory)
{
    struct TCase
    {
        const char* Name;
        QByteArray Left;  // the settings file as the stop left it, plain or garbage
        bool Logged;
    };
    const TCase cases[] = {
        {"deciphered before the stop", OrderText(2), false},
        {"neither plain nor cipher text", QByteArray("not an order settings file"), true},
    };
    const QString failure = u"TqecrKernel.Initialize-> History作成エラー except:shopdata.ini decrypt failed"_s;
    struct TStop
    {
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(History()).removeRecursively();
        QDir(Work()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(2)));
        ASSERT_TRUE(QeOrderHistory::WriteEndMark(Work(), QeOrderHistory::TEndMark::emEnded, SD()->OrderCode));
        // Stopped once the work folder stands in the history, then the file written as the stop
        // after the decipher left it.
        QeOrderHistory::SetStepHook([](int AStep) {
            if (AStep == 3) throw TStop();
        });
        EXPECT_THROW(QeOrderHistory::FinishIntoHistory(Kernel->Dirs(), Kernel->Files(), CProgramKey, {}), TStop);
        QeOrderHistory::SetStepHook({});
        ASSERT_EQ(QeOrderHistory::ReadEndMark(History()), QeOrderHistory::TEndMark::emRotated);
        WriteFile(History() + u"shopdata.ini"_s, c.Left);

        VMLogCapture log;
        Kernel->Initialize(false);

        EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), c.Left);
        EXPECT_EQ(TopLevel(History()), QStringList{u"shopdata.ini"_s});
        EXPECT_EQ(log.Messages().contains(failure), c.Logged) << log.Messages().join(u'\n').toStdString();
    }
}

// An order stopped right after its "sent" mark goes into the history at the next start, at
// whichever step of the history move the stop came, but is not offered as the latest order;
// an ended one is.
TEST_F(QeOrderHistoryTest, AnOrderTheServerDidNotConfirmIsNoLatestOrder)
{
    struct TStop
    {
    };
    using QeOrderHistory::TEndMark;
    for (const TEndMark mark : {TEndMark::emSent, TEndMark::emEnded}) {
        for (int stop = 0; stop <= 7; ++stop) {
            const bool confirmed = mark == TEndMark::emEnded;
            SCOPED_TRACE(testing::Message() << (confirmed ? "ended" : "sent") << ", stop " << stop);
            QDir(History()).removeRecursively();
            QDir(Work()).removeRecursively();
            ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(stop + 1)));
            ASSERT_TRUE(QeOrderHistory::WriteEndMark(Work(), mark, SD()->OrderCode));
            if (stop > 0) {
                QeOrderHistory::SetStepHook([stop](int AStep) {
                    if (AStep == stop) throw TStop();
                });
                EXPECT_THROW(QeOrderHistory::FinishIntoHistory(Kernel->Dirs(), Kernel->Files(), CProgramKey, {}),
                             TStop);
                QeOrderHistory::SetStepHook({});
            }

            Kernel->Initialize(false);

            EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(stop + 1));
            EXPECT_EQ(QeOrderHistory::IsConfirmedHistory(Kernel->Dirs()), confirmed);
            EXPECT_FALSE(QFileInfo::exists(History() + QeOrderHistory::CEndMarkFile));
        }
    }
    // The next order that the server ended replaces it and is offered again.
    QDir(Work()).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(20)));
    ASSERT_EQ(RunStep("SEC_UPLOAD_FINALIZE", u"8"_s).dump(), COk);
    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(20));
    EXPECT_TRUE(QeOrderHistory::IsConfirmedHistory(Kernel->Dirs()));
}

// A history folder that the earlier delete-then-move left without its settings file: the
// copy put aside wins over it at the start.
TEST_F(QeOrderHistoryTest, TheStartPutsTheAsideHistoryBackOverOneWithoutItsSettings)
{
    const QString aside = QeOrderHistory::AsideDir(Kernel->Dirs()) + u'/';
    WriteFile(aside + u"shopdata.ini"_s, OrderText(1));
    WriteFile(History() + u"$FILE/00000000.jpg"_s, "half");
    Kernel->Initialize(false);
    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(1));
    EXPECT_FALSE(QFileInfo::exists(History() + u"$FILE/00000000.jpg"_s));
    EXPECT_FALSE(QFileInfo::exists(aside));
}

// A start whose history move fails (a file stands where the old history goes aside, which
// no user can move a folder onto) keeps the marked order whole, aside under its own name;
// the next start with the way free finishes it into the history.
TEST_F(QeOrderHistoryTest, AMarkedOrderThatCannotGoIntoTheHistoryStaysForTheNextStart)
{
    const QString aside = QeOrderHistory::AsideDir(Kernel->Dirs());
    WriteFile(History() + u"shopdata.ini"_s, OrderText(1));
    WriteFile(aside, "in the way");
    ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(2)));
    ASSERT_TRUE(QeOrderHistory::WriteEndMark(Work(), QeOrderHistory::TEndMark::emEnded, SD()->OrderCode));
    const QByteArray settings = ReadFile(SD()->ShopDataIniFile());
    const QString kept = KeptName(1, SD()->OrderCode);

    VMLogCapture log;
    Kernel->Initialize(false);

    EXPECT_TRUE(log.Messages().contains(
        u"TqecrKernel.Initialize-> History作成エラー except:history folder could not be moved aside"_s))
        << log.Messages().join(u'\n').toStdString();
    ASSERT_EQ(QeOrderHistory::KeptDirs(Kernel->Dirs()), QStringList{kept});
    EXPECT_NE(QeOrderHistory::ReadEndMark(kept), QeOrderHistory::TEndMark::emNone);
    EXPECT_EQ(ReadFile(kept + u"shopdata.ini"_s), settings);
    EXPECT_EQ(ReadFile(kept + u"file.zip.001"_s), QByteArray("volume 1"));
    EXPECT_EQ(ReadFile(kept + u"$FILE/00000000.jpg"_s), QByteArray("photo"));
    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(1));
    EXPECT_TRUE(QDir(Work()).isEmpty());

    ASSERT_TRUE(QFile::remove(aside));
    Kernel->Initialize(false);

    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(2));
    EXPECT_EQ(ReadFile(History() + u"$FILE/00000000.jpg"_s), QByteArray("photo"));
    EXPECT_EQ(TopLevel(History()), QStringList{u"shopdata.ini"_s});
    EXPECT_EQ(ReadFile(SettingFile(u"Log_SD_%.2d.txt"_s, 1)), OrderText(1));
    EXPECT_TRUE(QDir(Work()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(kept));
}

// The session's next order after a start that kept an order aside (the history move failed as
// above): it is prepared in a work folder of its own, whatever becomes of it, and the kept
// order goes into the history under its own code with its own files, before the newer one.
TEST_F(QeOrderHistoryTest, TheSessionsNextOrderNeverSharesTheKeptOrdersFolder)
{
    enum class TNext { nAbandoned, nEndedWhileBlocked, nEndedOnceFree };
    struct TCase
    {
        const char* Name;
        TNext Next;
    };
    const TCase cases[] = {
        {"abandoned before its end", TNext::nAbandoned},
        {"ended while the history is still blocked", TNext::nEndedWhileBlocked},
        {"ended once the history is free", TNext::nEndedOnceFree},
    };
    const QString aside = QeOrderHistory::AsideDir(Kernel->Dirs());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const QString& folder : QeOrderHistory::KeptDirs(Kernel->Dirs())) QDir(folder).removeRecursively();
        QDir(History()).removeRecursively();
        QDir(SettingDir()).removeRecursively();
        QDir(Work()).removeRecursively();
        QFile::remove(aside);
        WriteFile(History() + u"shopdata.ini"_s, OrderText(1));
        WriteFile(aside, "in the way");
        ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(2), "photo 2"));
        const QString keptCode = SD()->OrderCode;
        ASSERT_TRUE(QeOrderHistory::WriteEndMark(Work(), QeOrderHistory::TEndMark::emEnded, keptCode));
        const QString kept = KeptName(1, keptCode);

        Kernel->Initialize(false);
        ASSERT_EQ(QeOrderHistory::KeptDirs(Kernel->Dirs()), QStringList{kept});
        const QByteArray keptSettings = ReadFile(kept + u"shopdata.ini"_s);
        const QStringList keptFiles = TopLevel(kept);

        // The next order, in the same session: its photos copied by the order's first step, then
        // compressed.
        SeedCase();
        ASSERT_EQ(RunStep("SEC_PREPARE_ORDER", u"prepare, "_s + QString::fromLatin1(c.Name)).dump(), COk);
        ASSERT_TRUE(QFileInfo::exists(SD()->FileDir() + u"00000001.jpg"_s));
        ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(3), "photo 3"));
        const QString nextCode = SD()->OrderCode;
        ASSERT_NE(nextCode, keptCode);
        EXPECT_EQ(ReadFile(kept + u"shopdata.ini"_s), keptSettings);
        EXPECT_EQ(ReadFile(kept + u"$FILE/00000000.jpg"_s), QByteArray("photo 2"));
        EXPECT_FALSE(QFileInfo::exists(kept + u"$FILE/00000001.jpg"_s));
        EXPECT_EQ(ReadFile(Work() + u"$FILE/00000000.jpg"_s), QByteArray("photo 3"));
        EXPECT_EQ(QeOrderHistory::ReadEndMark(Work()), QeOrderHistory::TEndMark::emNone);

        if (c.Next == TNext::nEndedOnceFree) {
            ASSERT_TRUE(QFile::remove(aside));
        }
        if (c.Next != TNext::nAbandoned) {
            ASSERT_EQ(RunStep("SEC_UPLOAD_FINALIZE", QString::fromLatin1(c.Name)).dump(), COk);
        }
        if (c.Next == TNext::nEndedWhileBlocked) {
            // Behind the kept order: the newer one never goes first.
            EXPECT_EQ(QeOrderHistory::ReadEndMark(Work()), QeOrderHistory::TEndMark::emEnded);
            EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(1));
            // A start while still blocked keeps it aside too, after the first.
            Kernel->Initialize(false);
            EXPECT_EQ(QeOrderHistory::KeptDirs(Kernel->Dirs()), (QStringList{kept, KeptName(2, nextCode)}));
            EXPECT_EQ(TopLevel(kept), keptFiles);
            EXPECT_TRUE(QDir(Work()).isEmpty());
        }
        if (c.Next != TNext::nEndedOnceFree) {
            ASSERT_TRUE(QFile::remove(aside));
            Kernel->Initialize(false);
        }

        const bool nextFiled = c.Next != TNext::nAbandoned;
        // The latest order is the newest that ended, with its own files only.
        EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), nextFiled ? OrderText(3) : OrderText(2));
        EXPECT_EQ(ReadFile(History() + u"$FILE/00000000.jpg"_s), nextFiled ? QByteArray("photo 3") : "photo 2");
        EXPECT_EQ(QFileInfo::exists(History() + u"$FILE/00000001.jpg"_s), nextFiled);
        EXPECT_EQ(TopLevel(History()), QStringList{u"shopdata.ini"_s});
        EXPECT_TRUE(QeOrderHistory::IsConfirmedHistory(Kernel->Dirs()));
        // Each filed order's settings once, the kept one before the newer.
        EXPECT_EQ(ReadFile(SettingFile(u"Log_SD_%.2d.txt"_s, 1)), nextFiled ? OrderText(2) : OrderText(1));
        EXPECT_EQ(ReadFile(SettingFile(u"Log_SD_%.2d.txt"_s, 2)), nextFiled ? OrderText(1) : QByteArray());
        EXPECT_FALSE(QFileInfo::exists(SettingFile(u"Log_SD_%.2d.txt"_s, nextFiled ? 3 : 2)));
        EXPECT_EQ(QeOrderHistory::KeptDirs(Kernel->Dirs()), QStringList());
        EXPECT_TRUE(QDir(Work()).isEmpty());
    }
}

// A kept order that cannot be set aside either (its name is taken): it stays in the work
// folder, and a new order is refused there rather than prepared over its files.
TEST_F(QeOrderHistoryTest, ANewOrderIsRefusedWhileAKeptOrderHoldsTheWorkFolder)
{
    const QString aside = QeOrderHistory::AsideDir(Kernel->Dirs());
    WriteFile(History() + u"shopdata.ini"_s, OrderText(1));
    WriteFile(aside, "in the way");
    ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(2)));
    const QString code = SD()->OrderCode;
    ASSERT_TRUE(QeOrderHistory::WriteEndMark(Work(), QeOrderHistory::TEndMark::emEnded, code));
    const QString kept = VMExcludePathDelimiter(KeptName(1, code));
    WriteFile(kept, "in the way");

    Kernel->Initialize(false);
    ASSERT_EQ(QeOrderHistory::ReadEndMark(Work()), QeOrderHistory::TEndMark::emRotated);

    SeedCase();  // its first photo's copy path is the kept order's photo
    const json reply = RunStep("SEC_PREPARE_ORDER", u"prepare"_s);
    EXPECT_EQ(reply.value("error", std::string()), "EVMException") << reply.dump();
    EXPECT_EQ(QString::fromStdString(reply.value("errorMessage", std::string())),
              u"前回の注文を保存できていないため、新しい注文を始められません(オーダーコード:%1)"_s.arg(code));
    EXPECT_EQ(ReadFile(SD()->FileDir() + u"00000000.jpg"_s), QByteArray("photo"));
    EXPECT_EQ(QDir(SD()->FileDir()).entryList(QDir::Files), QStringList{u"00000000.jpg"_s});

    ASSERT_TRUE(QFile::remove(aside));
    ASSERT_TRUE(QFile::remove(kept));
    Kernel->Initialize(false);
    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(2));
    EXPECT_EQ(ReadFile(History() + u"$FILE/00000000.jpg"_s), QByteArray("photo"));
    EXPECT_TRUE(QDir(Work()).isEmpty());
    SeedCase();
    EXPECT_EQ(RunStep("SEC_PREPARE_ORDER", u"prepare again"_s).dump(), COk);
}

// No answer to any end request: the order stays marked at the program's end, and the next
// start keeps it in the history instead of deleting it. An unmarked work folder is deleted.
TEST_F(QeOrderHistoryTest, AnOrderWhoseEndIsUnknownOutlivesTheProgramAndGoesToTheHistory)
{
    ASSERT_NO_FATAL_FAILURE(SeedCompressed(OrderText(1)));
    const QString station = u"/velto-mar/ordavine_07/main.php"_s;
    ASSERT_TRUE(Peer->SetFault(station, {.Close = true, .Mode = u"8"_s}));
    const json reply = RunStep("SEC_UPLOAD_FINALIZE", u"8"_s);
    EXPECT_EQ(reply.value("error", std::string()), "VMEEndUploadUnknown") << reply.dump();

    const QString work = Work();
    const TqeDirs dirs = Kernel->Dirs();
    Kernel.reset();
    ASSERT_TRUE(QFileInfo::exists(work + u"file.zip.001"_s));
    EXPECT_EQ(QeOrderHistory::ReadEndMark(work), QeOrderHistory::TEndMark::emSent);

    Kernel = std::make_unique<TPipelineKernel>(TqeServiceFactory());
    Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
    Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
    Kernel->SetCatalog(&Catalog);
    Kernel->InitializeEnvironment();
    Kernel->InitializeMustClass();
    QeTestGoods::AddGoods(*Kernel->GoodsList(), u"ABC-D001"_s, TcmGoodsSystemType::gstPrint);
    ASSERT_EQ(Kernel->Dirs().Work, dirs.Work);
    Kernel->Initialize(false);
    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(1));
    // Kept with the note that the server never confirmed it.
    EXPECT_EQ(TopLevel(History()), (QStringList{QeOrderHistory::CUnconfirmedFile, u"shopdata.ini"_s}));
    EXPECT_FALSE(QeOrderHistory::IsConfirmedHistory(Kernel->Dirs()));
    EXPECT_TRUE(QDir(work).isEmpty());

    WriteFile(work + u"unfinished.txt"_s, "x");
    Kernel->Initialize(false);
    EXPECT_TRUE(QDir(work).isEmpty());
    EXPECT_EQ(ReadFile(History() + u"shopdata.ini"_s), OrderText(1));
}

// --- Share keys ----------------------------------------------------------------------------

class QeOrderShareKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TqeServiceFactory services;
        services.Now = [] { return QDateTime(QDate(2025, 1, 1), QTime(10, 0)); };
        services.RandomText = [this](int) { return Draws.takeFirst(); };
        Kernel = std::make_unique<TPipelineKernel>(std::move(services));
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        // The edition's layout: order folders beside the program, the history in the
        // operation folder.
        Kernel->DatasDir = Root.Path() + u"/app/Datas/"_s;
        Kernel->SetCatalog(&Catalog);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        Kernel->KD()->SetID(7);
    }
    void TearDown() override { Kernel.reset(); }

    VMTestDir Root;
    QeTest::TFakeCatalog Catalog;
    QStringList Draws;
    std::unique_ptr<TPipelineKernel> Kernel;
};

TEST_F(QeOrderShareKeyTest, TheLastFinishedOrdersKeyIsNotDrawnAgain)
{
    TcmGoods* share = QeTestGoods::AddGoods(*Kernel->GoodsList(), u"SHR-D001"_s, TcmGoodsSystemType::gstShare);
    share->Status().Selected = true;
    share->Status().OrderNum = 1;
    Root.Write(u"op/Datas/$HISTORY/shopdata.ini"_s, "[:GoodsProperties]\r\nSHR-D001.ShareKey=010107ABCD\r\n");
    Root.Write(u"app/Datas/250101-VLT-07-00001/shopdata.ini"_s,
               "[:GoodsProperties]\r\nSHR-D001.ShareKey=010107EFGH\r\n");
    Draws = {u"ABCD"_s, u"EFGH"_s, u"JKLM"_s};
    EXPECT_EQ(Kernel->GetShareKey(), u"010107JKLM"_s);
    EXPECT_TRUE(Draws.isEmpty());
}

}  // namespace
