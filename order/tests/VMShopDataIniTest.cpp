/*
 * Exercises how an order's shopdata.ini is written, read back and deciphered. Most tests make an
 * order folder through F, either with NewOrder or from hand-written INI text, then save it and
 * check the raw bytes or the decoded text. Where loading matters, Reload opens the same folder
 * through a second manager, so the values compared come from the disk and not from the order still
 * in memory. sectionsOf and keysOf reduce the text to ordered lists of names, so a moved section
 * or key fails a test just as a lost one does.
 */
#include "VMShop.h"

#include "VERarDateTime.h"
#include "VMAnsi.h"
#include "VMEncrypt.h"
#include "VMIniFile.h"
#include "VMLogCapture.h"
#include "VMShopCipher.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Also names the order folder below F.Root(), which is how NewOrder, WriteOrder and Reload meet on
// the same path.
const QString Code = u"241231-A1B-07-00012"_s;

// The section names of an INI text, in order.
QStringList sectionsOf(const QString& AText)
{
    QStringList result;
    // Splits at CR LF only: a file written with bare LF would come back as one long line and fail
    // the comparison. For "[a.jpg]", 7 characters long, mid(1, 5) leaves a.jpg.
    for (const QString& line : AText.split(u"\r\n"_s))
        if (line.startsWith(u'[')) result.append(line.mid(1, line.size() - 2));
    return result;
}

// The keys of one section, in order.
QStringList keysOf(const QString& AText, const QString& ASection)
{
    QStringList result;
    bool inside = false;
    for (const QString& line : AText.split(u"\r\n"_s)) {
        // Each header line switches the flag on or off, so reading stops at the next section. Keys
        // are cut at the first '=', so a value may hold further ones.
        if (line.startsWith(u'[')) inside = line == u'[' + ASection + u']';
        else if (inside && line.contains(u'=')) result.append(line.section(u'=', 0, 0));
    }
    return result;
}

class VMShopDataIniTest : public ::testing::Test
{
protected:
    VMOrderFixture F;

    // A new order of two files in the manager.
    TcmShopData* NewOrder(const QStringList& AFiles = {u"a.jpg"_s, u"b.jpg"_s})
    {
        const QString folder = F.Root() + Code + u'/';
        // The files must be on disk before Files() is first called, because the order takes its
        // entries from $FILE. Their content is only their own name.
        for (const QString& file : AFiles) F.WriteBytes(folder + u"$FILE/"_s + file, file.toUtf8());
        TcmShopData* order = F.Manager->Add();
        order->SetRootDir(folder);
        order->OrderCode = Code;
        return order;
    }

    // The order read back through a second manager over the same folders.
    TcmShopData* Reload(std::unique_ptr<TcmShopDataManager>& AManager, bool AInstantLoad = false)
    {
        // The manager goes to the caller, who must keep it for as long as the returned order is
        // used.
        AManager = std::make_unique<TcmShopDataManager>(F.Root(), QString());
        // Must come before Add: a manager without a goods list cannot create an order, and Add
        // with a folder would then return null.
        AManager->SetGoodsList(&F.Goods);
        return AManager->Add(F.Root() + Code, AInstantLoad);
    }
};

}  // namespace

TEST_F(VMShopDataIniTest, FirstSaveWritesCp932WithCrLfInTheDocumentedOrderAndReadsBack)
{
    TcmShopData* order = NewOrder();
    order->UserName = u"山田 太郎"_s;
    order->UserComment = u"l1\nl2"_s;
    order->LaboData = false;
    order->Priority = u"F"_s;
    // NaN stands for an order with no completion date. The key must then be left out, which the
    // check of the last six :Info keys covers.
    order->CompleteDate = qQNaN();
    order->ShopInfoOfRemote.ShopName = u"ｼｮｯﾌﾟ"_s;
    order->GoodsProperties.SetInteger(PrintA + u".SortDir"_s, 1);
    TVMFilesEx& files = order->Files();
    order->GroupCodes = {{u"0"_s, u"旅行"_s}};
    ASSERT_EQ(files.Count(), 2);
    // Selected has no key in the saved section, as the key list of a.jpg below shows. Num is what
    // reaches the file.
    files.Items(0)->Props().SetBoolean(PrintA + u".Selected"_s, true);
    files.Items(0)->Props().SetInteger(PrintA + u".Num"_s, 2);
    files.Items(1)->Props().SetString(u"Name"_s, u"ｶﾒﾗ.jpg"_s);
    ASSERT_TRUE(order->SaveShopDataIni(QString()));

    const QByteArray raw = F.ReadBytes(order->ShopDataIniFile());
    EXPECT_FALSE(raw.contains("\n\n")) << "every line ends with CR LF";
    // Equal counts mean that no LF stands without its CR. A single bare LF would make the first
    // count larger.
    EXPECT_EQ(raw.count("\n"), raw.count("\r\n"));
    const QString text = F.ReadCp932(order->ShopDataIniFile());
    EXPECT_EQ(sectionsOf(text), (QStringList{u":Info"_s, u":GoodsProperties"_s, u":Remote"_s, u":CatalogInfo"_s,
                                             u":GroupCodes"_s, u"a.jpg"_s, u"b.jpg"_s}));
    const QStringList info = keysOf(text, u":Info"_s);
    // Only the first 14 and the last 6 keys of :Info are pinned. The keys between them may change
    // without failing this test.
    EXPECT_EQ(info.mid(0, 14),
              (QStringList{u"OrderCode"_s, u"GeneratorType"_s, u"GeneratorVersion"_s, u"GeneratorBuild"_s,
                           u"LoadSource"_s, u"LoadSourceName"_s, u"ShareOrderCode"_s, u"ShareGoodsCode"_s,
                           u"OriginalID"_s, u"OriginalShopDataType"_s, u"OriginalFolderName"_s, u"Date"_s,
                           u"LaboData"_s, u"UserName"_s}));
    // Counted from the end: a CompleteDate key written among these would push Status out of the
    // six and fail the comparison.
    EXPECT_EQ(info.mid(info.size() - 6),
              (QStringList{u"Status"_s, u"Priority"_s, u"LastErrorMessage"_s, u"MixedIDs"_s,
                           u"MixedFolderNames"_s, u"MixedShopDataTypes"_s}))
        << "no CompleteDate key for a NaN date";
    EXPECT_TRUE(text.contains(u"UserName=山田 太郎\r\n"_s));
    // A line break inside a value would end the INI line early, so it is stored as a token.
    EXPECT_TRUE(text.contains(u"UserComment=l1{%RETURN%}l2\r\n"_s));
    EXPECT_TRUE(text.contains(u"LaboData=0\r\n"_s));
    // Not set by this test, so this is the value a new order starts with.
    EXPECT_TRUE(text.contains(u"UsePaymentPerson=1\r\n"_s));
    EXPECT_TRUE(text.contains(u"[b.jpg]\r\nName=カメラ.jpg\r\n"_s)) << "half-width katakana in full width";
    EXPECT_EQ(keysOf(text, u"a.jpg"_s), (QStringList{u"Name"_s, u"Date"_s, u"DateFromMeta"_s, PrintA + u".SortIndex"_s,
                                                     PrintA + u".Num"_s, PrintA + u".Overlay"_s}));

    std::unique_ptr<TcmShopDataManager> second;
    TcmShopData* loaded = Reload(second);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->UserName, u"山田 太郎"_s);
    // The break does not come back as it went in: the token is read as CR LF, so "l1\nl2" returns
    // as "l1\r\nl2".
    EXPECT_EQ(loaded->UserComment, u"l1\r\nl2"_s);
    EXPECT_EQ(loaded->Priority, u"F"_s);
    EXPECT_EQ(loaded->GoodsProperties.GetInteger(PrintA + u".SortDir"_s), 1);
    // The test never fills IncludedGoods on the saved order. Loading works it out from the goods
    // data in the file.
    EXPECT_EQ(loaded->IncludedGoods, QList<TcmGoods*>{F.Find(PrintA)});
    ASSERT_EQ(loaded->Files().Count(), 2);
    EXPECT_EQ(loaded->Files().Items(0)->Props().GetInteger(PrintA + u".Num"_s), 2);
    EXPECT_EQ(loaded->Files().Items(1)->Props().GetString(u"Name"_s), u"カメラ.jpg"_s);
    // The name comes from the group saved under code 0, and not from a key in the section of
    // a.jpg.
    EXPECT_EQ(loaded->Files().Items(0)->Props().GetString(u"GroupName"_s), u"旅行"_s);
}

TEST_F(VMShopDataIniTest, ShopDataIniIsReadableByItsOwnerOnly)
{
    TcmShopData* order = NewOrder();
    // Called for its effect, not its result: it reads the entries from $FILE, so the save below
    // has file sections to write.
    order->Files();
    ASSERT_TRUE(order->SaveShopDataIni(QString()));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(order->ShopDataIniFile()).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. What is left must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(VMShopDataIniTest, HandWrittenValuesAreNormalisedOnLoad)
{
    // Of the values tried, only F and B survive. Lower case, two letters and an empty value each
    // fall back to C.
    const struct
    {
        QString Written;
        QString Loaded;
    } priorities[] = {{u"a"_s, u"C"_s}, {u"AB"_s, u"C"_s}, {QString(), u"C"_s}, {u"F"_s, u"F"_s}, {u"B"_s, u"B"_s}};
    for (const auto& p : priorities) {
        // Every pass overwrites the same order folder and loads it with a new manager, so nothing
        // from the previous priority can remain in memory.
        F.WriteOrder(Code,
                     u"[:Info]\nPriority="_s + p.Written +
                         u"\nLaboData=TRUE\nOriginalShopDataType=sdtMix\nMixedIDs=1\t2\tx\t3\n"
                         "MixedShopDataTypes=sdtF01\tsdtQ02\nDate=no date\n"_s,
                     {u"a.jpg"_s});
        std::unique_ptr<TcmShopDataManager> manager;
        TcmShopData* order = Reload(manager);
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->Priority, p.Loaded) << p.Written.toStdString();
        EXPECT_TRUE(order->LaboData);
        // The list is split at tabs, and an entry that is no number is dropped without losing
        // those after it: 1, 2, x, 3 loads as 1, 2, 3.
        EXPECT_EQ(order->MixedIDs, (QList<qint32>{1, 2, 3}));
        EXPECT_EQ(order->MixedShopDataTypes, (TcmShopDataTypes{TcmShopDataType::sdtF01, TcmShopDataType::sdtQ02}));
        // The difference is in days, so 1.0 / 24 leaves an hour of slack. A NaN date would fail
        // too, since a comparison with NaN is false.
        EXPECT_LT(qAbs(order->Date - VMQDateTimeToDateTime(QDateTime::currentDateTime())), 1.0 / 24)
            << "no date loads as now";
    }
    // The same kind of MixedIDs line as above, but the original type is no longer sdtMix, so the
    // IDs must be ignored.
    F.WriteOrder(Code, u"[:Info]\nOriginalShopDataType=sdtF01\nMixedIDs=1\t2\n"_s, {u"a.jpg"_s});
    std::unique_ptr<TcmShopDataManager> manager;
    TcmShopData* order = Reload(manager);
    ASSERT_NE(order, nullptr);
    EXPECT_TRUE(order->MixedIDs.isEmpty()) << "read only for a mixed order";
}

TEST_F(VMShopDataIniTest, AnEmptiedForwardingFieldLosesItsKeyAndOtherKeysKeepTheirPlaces)
{
    TcmShopData* order = NewOrder();
    order->Files();
    order->ForwardingSourceID = u"7"_s;
    order->ForwardingSourceMCode = u"M7"_s;
    ASSERT_TRUE(order->SaveShopDataIni(QString()));
    EXPECT_EQ(keysOf(F.ReadCp932(order->ShopDataIniFile()), u":Forwarding"_s),
              (QStringList{u"ForwardingSourceID"_s, u"ForwardingSourceMCode"_s}));
    // The second save goes over a file that still holds the key. An emptied field must remove it,
    // or the next load would bring the old ID back.
    order->ForwardingSourceID.clear();
    ASSERT_TRUE(order->SaveShopDataIni(QString()));
    EXPECT_EQ(keysOf(F.ReadCp932(order->ShopDataIniFile()), u":Forwarding"_s), QStringList{u"ForwardingSourceMCode"_s});
}

TEST_F(VMShopDataIniTest, ReadOnlyManagerAndMissingFolderWriteNothing)
{
    TcmShopData* order = NewOrder();
    order->Files();
    ASSERT_TRUE(order->SaveShopDataIni(QString()));
    const QByteArray before = F.ReadBytes(order->ShopDataIniFile());
    order->UserName = u"changed"_s;
    F.Manager->IniIsReadOnly = true;
    // A read-only manager reports success although nothing was written, so the result alone does
    // not tell a caller that the file changed. The byte comparison below does.
    EXPECT_TRUE(order->SaveShopDataIni(QString()));
    EXPECT_EQ(F.ReadBytes(order->ShopDataIniFile()), before);
    // Must be reset first: the saves below are expected to fail because of the missing folder, and
    // a read-only manager would answer true.
    F.Manager->IniIsReadOnly = false;

    TcmShopData* elsewhere = F.Manager->Add();
    elsewhere->SetRootDir(F.Root() + u"missing"_s);
    EXPECT_FALSE(elsewhere->SaveShopDataIni(QString()));
    EXPECT_FALSE(QFileInfo::exists(F.Root() + u"missing"_s));
    // Naming the target folder in the call gives the same outcome. Saving neither creates a folder
    // nor reports success without one.
    EXPECT_FALSE(elsewhere->SaveShopDataIni(F.Root() + u"other"_s));
    EXPECT_FALSE(QFileInfo::exists(F.Root() + u"other"_s));
}

TEST_F(VMShopDataIniTest, LazyLoadedOrderSavedUnchangedKeepsItsFileSections)
{
    // Extra is a key of no special meaning here. It must survive the save because the sections are
    // carried over as they stand.
    const QString ini = u"[:Info]\nOrderCode=X\n[a.jpg]\nName=first.jpg\nPRA-B001.Num=3\nExtra=kept\n"
                        "[gone.jpg]\nName=gone.jpg\n"_s;
    const QString folder = F.WriteOrder(Code, ini, {u"a.jpg"_s, u"gone.jpg"_s});
    std::unique_ptr<TcmShopDataManager> manager;
    // With AInstantLoad true the order comes back with its file list still unread, as the
    // FileLoaded check shows.
    TcmShopData* order = Reload(manager, true);
    ASSERT_NE(order, nullptr);
    EXPECT_FALSE(order->FileLoaded());
    // Removed between load and save on purpose: a save that listed the folder again would lose
    // [gone.jpg], while one that keeps the stored sections still writes it.
    QFile::remove(folder + u"$FILE/gone.jpg"_s);
    ASSERT_TRUE(order->SaveShopDataIni(QString()));
    const QString text = F.ReadCp932(order->ShopDataIniFile());
    EXPECT_TRUE(text.contains(u"[a.jpg]\r\nName=first.jpg\r\nPRA-B001.Num=3\r\nExtra=kept\r\n"_s)) << qPrintable(text);
    EXPECT_TRUE(text.contains(u"[gone.jpg]\r\n"_s));
}

TEST_F(VMShopDataIniTest, SharedOrderWithoutItsParentFailsWithTheMessage)
{
    F.WriteOrder(Code, u"[:Info]\nLoadSource=sdlsShare\nShareOrderCode=241201-A1B-01-00001\n[a.jpg]\nName=a.jpg\n"_s, {});
    std::unique_ptr<TcmShopDataManager> manager;
    // Add returns no order to ask for the reason, so the message is fetched from
    // ShopDataLastError, which names the ShareOrderCode that was not found.
    EXPECT_EQ(Reload(manager), nullptr);
    EXPECT_EQ(ShopDataLastError(), u"「ソルベナ」の元オーダーが削除されています(241201-A1B-01-00001)"_s);
    // The failed order must not stay behind in the manager's list.
    EXPECT_EQ(manager->Count(), 0);
}

TEST_F(VMShopDataIniTest, SharedOrderTakesItsMissingFilesFromTheParent)
{
    const QString parentCode = u"241201-A1B-01-00001"_s;
    F.WriteOrder(parentCode, u"[:Info]\nOrderCode=241201-A1B-01-00001\n[a.jpg]\nName=a.jpg\n"_s, {u"a.jpg"_s});
    const QString folder = F.WriteOrder(
        Code, u"[:Info]\nLoadSource=sdlsShare\nShareOrderCode=241201-A1B-01-00001\n[a.jpg]\nPRA-B001.Num=1\n"_s, {});
    // The parent has to be in the same manager before the shared order is added, as the files are
    // taken from it.
    ASSERT_NE(F.Manager->Add(F.Root() + parentCode, true), nullptr);
    TcmShopData* order = F.Manager->Add(folder, false);
    ASSERT_NE(order, nullptr);
    // Checked before Files() is called, so it is Add that copies the file into the shared order's
    // own $FILE.
    EXPECT_TRUE(QFileInfo(folder + u"$FILE/a.jpg"_s).isFile());
    ASSERT_EQ(order->Files().Count(), 1);
    // The file gives only Num=1 and no Selected key. A stored quantity is enough to mark the entry
    // as selected on load.
    EXPECT_TRUE(order->Files().Items(0)->Props().GetBoolean(PrintA + u".Selected"_s));
}

TEST_F(VMShopDataIniTest, NamesFromOutsideCannotLeaveTheFileFolder)
{
    // A shared order naming a file outside $FILE copies nothing from its parent.
    const QString parentCode = u"241201-A1B-01-00001"_s;
    // The folder is named after parentCode but the order inside calls itself P, which is the code
    // the shared order refers to.
    const QString parent = F.WriteOrder(parentCode, u"[:Info]\nOrderCode=P\n"_s, {u"a.jpg"_s});
    // Lies one level above the parent's $FILE, exactly where ../secret.txt leads from there. A
    // copy made under the same name would land beside the shared order's $FILE, the path checked
    // below.
    F.WriteBytes(parent + u"secret.txt"_s, "secret");
    const QString folder =
        F.WriteOrder(Code, u"[:Info]\nLoadSource=sdlsShare\nShareOrderCode=P\n[../secret.txt]\nName=x\n"_s, {});
    ASSERT_NE(F.Manager->Add(parent, true), nullptr);
    VMLogCapture log;
    // One refused name rejects the whole order, not just that entry.
    EXPECT_EQ(F.Manager->Add(folder, false), nullptr);
    EXPECT_FALSE(QFileInfo::exists(F.Root() + Code + u"/secret.txt"_s));
    EXPECT_FALSE(log.Lines().filter(u"file name refused"_s).isEmpty());

    // An edited item's image named with a path makes the check fail.
    TVMIniFile ini;
    ini.WriteString(u"a.jpg"_s, u"PRA-B001.Edit_CI_0.ItemFile"_s, u"../../a.jpg"_s);
    EXPECT_FALSE(F.Manager->CheckFiles(&ini, parent + u"$FILE"_s));
    // Overwrites the same key with a plain name. The parent's $FILE holds a.jpg, so the check now
    // passes and the path alone made the difference.
    ini.WriteString(u"a.jpg"_s, u"PRA-B001.Edit_CI_0.ItemFile"_s, u"a.jpg"_s);
    EXPECT_TRUE(F.Manager->CheckFiles(&ini, parent + u"$FILE"_s));
}

TEST_F(VMShopDataIniTest, LineBreaksInNamesNeverBreakTheFile)
{
    // A file name may hold a line feed on the file system, so such a file is listed like any other
    // and counted below.
    TcmShopData* order = NewOrder({u"a.jpg"_s, u"line\nbreak.jpg"_s});
    order->LoadSourceName = u"USB\r\nDISK"_s;
    // Free text keeps its breaks as tokens, and the CR LF pair becomes one {%RETURN%}. Names such
    // as LoadSourceName lose theirs instead: "USB\r\nDISK" is saved as USBDISK.
    order->UserComment = u"keep\r\nbreaks\tand tabs"_s;
    ASSERT_EQ(order->Files().Count(), 2);
    order->GroupCodes = {{u"0"_s, u"two\nlines"_s}};
    order->Files().Items(0)->Props().SetString(u"Name"_s, u"x\ry.jpg"_s);
    VMLogCapture log;
    ASSERT_TRUE(order->SaveShopDataIni(QString()));
    const QString text = F.ReadCp932(order->ShopDataIniFile());
    EXPECT_TRUE(text.contains(u"LoadSourceName=USBDISK\r\n"_s));
    EXPECT_TRUE(text.contains(u"Name_0=twolines\r\n"_s));
    EXPECT_TRUE(text.contains(u"UserComment=keep{%RETURN%}breaks{%TAB%}and tabs\r\n"_s));
    EXPECT_TRUE(text.contains(u"[a.jpg]\r\nName=xy.jpg\r\n"_s));
    // Stripping the break is no option here, because the section name has to match the file on
    // disk. The entry is left out of the file and the log says so.
    EXPECT_FALSE(text.contains(u"break.jpg"_s));
    EXPECT_FALSE(log.Lines().filter(u"cannot name a section"_s).isEmpty());
}

TEST_F(VMShopDataIniTest, DamagedFilesLoadWithoutCrashing)
{
    // The binary input passes its length because QByteArray would otherwise stop at the NUL in
    // front. The inputs with huge counts would keep a loader busy or exhaust memory if it trusted
    // the number instead of the entries present.
    const QList<QByteArray> inputs = {
        QByteArray("[:Info]\r\nOrderCode=24123"),                        // truncated
        QByteArray("\x00\x01\x02\xff\xfe\x80[a.jpg\x00]\r\n=\r\n", 20),  // binary
        QByteArray("[:Info]\r\nUserName=\x82\xa0\x82\r\n"),              // broken CP932
        QByteArray("[:GroupCodes]\r\nNum=2147483647\r\n[:DiscImages]\r\nNum=2147483647\r\n"
                   "[:ExportedInfos]\r\nNum=2000000000\r\nInfo0.Key=k\r\n"),
        QByteArray("[a.jpg]\r\nPRA-B001.Num=1\r\nPRA-B001.Edited=1\r\nPRA-B001.Edit_Width=5\r\n"
                   "PRA-B001.Edit_Height=5\r\nPRA-B001.Edit_CustomStringNum=2147483647\r\n"
                   "PRA-B001.Edit_CustomImageNum=2147483647\r\n"),
    };
    for (const QByteArray& input : inputs) {
        const QString folder = F.WriteOrder(Code, QString(), {u"a.jpg"_s});
        // Replaces the settings file WriteOrder made, since these bytes must reach the disk
        // without passing through any text encoding.
        F.WriteBytes(folder + u"shopdata.ini"_s, input);
        std::unique_ptr<TcmShopDataManager> manager;
        TcmShopData* order = Reload(manager);
        // Refusing a damaged file is as good as loading it. An order that does load must have
        // bounded lists and be able to save itself.
        if (order) {
            EXPECT_LE(order->GroupCodes.size(), 2);
            EXPECT_TRUE(order->SaveShopDataIni(QString()));
        }
    }
}

// The enciphered settings file of every order is deciphered without a word in the log; a plain
// one with undecodable bytes is kept as it is, and those bytes are still reported.
TEST_F(VMShopDataIniTest, DecipheringInPlaceWarnsOnlyOfPlainTextWithUndecodableBytes)
{
    const QString key = u"program key"_s;
    const QByteArray order = "[:Info]\r\nOrderCode=" + Code.toUtf8() + "\r\nUserName=" +
                             VMAnsiEncode(u"山田 太郎"_s) + "\r\nUserComment=" + QByteArray(400, 'x') +
                             "\r\n\r\n[a.jpg]\r\nName=a.jpg\r\nPRA-B001.Num=2\r\n";
    // The last 0x82 opens a two-byte character, but a CR follows instead of its second byte.
    const QByteArray broken = "[:Info]\r\nUserName=\x82\xa0\x82\r\n";
    struct TCase
    {
        const char* Name;
        QByteArray Plain;
        bool Enciphered;
        TcmShopDataIniCipher Result;
        bool Warns;
    };
    const TCase cases[] = {
        {"enciphered order", order, true, TcmShopDataIniCipher::sdcDeciphered, false},
        {"plain order", order, false, TcmShopDataIniCipher::sdcPlain, false},
        {"plain order with undecodable bytes", broken, false, TcmShopDataIniCipher::sdcPlain, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = F.Root() + u"shopdata.ini"_s;
        F.WriteBytes(file, c.Plain);
        if (c.Enciphered) {
            ASSERT_TRUE(VMEncryptFileInPlace(file, key));
        }
        // Started after the enciphering, so that only messages from the deciphering are judged.
        VMLogCapture log;
        QString error;
        EXPECT_EQ(VMDecipherShopDataIniInPlace(file, key, &error), c.Result) << error.toStdString();
        // Holds in every case: deciphering restores the exact bytes, and a plain file is not
        // rewritten in another form.
        EXPECT_EQ(F.ReadBytes(file), c.Plain);
        // Compared in both directions, so a needless warning fails as well as a missing one.
        EXPECT_EQ(!log.Messages().filter(u"Undecodable bytes"_s).isEmpty(), c.Warns)
            << log.Lines().join(u'\n').toStdString();
    }
}
