/*
 * Runs whole receipt jobs and compares both results: the RTF saved in the order folder and the PDF
 * that the back end writes. The fixture builds a kernel over temporary folders, a fixed clock and
 * a fake back end; a test then adds goods and catalog items, calls PrintReceipt and reads the
 * receipt back as text lines. Lines are found by tags such as CODE:. The normal layout works with
 * a line of 27 columns, where a double-byte character takes two, and the expected space counts
 * follow from that.
 */
#include "QePrinter.h"

#include "QeRtf.h"
#include "QeTestGoods.h"
#include "QeTestPrinter.h"
#include "QecrPrinter.h"
#include "VMIniFile.h"
#include "VMLogCapture.h"
#include "VMShop.h"
#include "VMPrinterQt.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTextDocument>
#include <QThread>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeTestGoods;
using QeTestPrinter::TFakeBackEnd;
using T = TcmGoodsSystemType;

namespace {

// Kernel for receipts alone: settings are neither loaded nor saved, and LoadProfile reports
// success without reading anything.
class TReceiptKernel final : public TqecrPrinter
{
public:
    using TqecrPrinter::TqecrPrinter;
    void DoForceEjectLatestLocation(QObject*) override {}
    void InitializeEnvironment() override
    {
        TqecrPrinter::InitializeEnvironment();
        TqeDirs& dirs = DirsRef();
        // Both roots must be set before this runs, since the paths are built from them here. The
        // base call comes first so that these paths have the last word.
        dirs.Datas = ApplicationRoot() + u"Datas/"_s;
        dirs.Setting = OperationRoot() + u"Datas/$SYSTEM/"_s;
        dirs.Work = OperationRoot() + u"Datas/$WORK/"_s;
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

QString templatePath(const QString& AName)
{
    return QStringLiteral(ORDAVINE_TEST_DATA_DIR) + u"/receipt/"_s + AName;
}

// Padding expected before a right-aligned value. The 19-character order code in a 27-column field,
// for example, needs 27 - 19 = 8 spaces.
QString spaces(int ACount)
{
    return QString(ACount, u' ');
}

const QString kOrderCode = u"261216-VLT-07-00042"_s;

// Shared setup and readers for the receipt tests. Order and Item fill the goods list and the
// catalog; SavedText, SavedLines and Line read the saved file anew on each call, so they belong
// after PrintReceipt. A second job for the same folder writes to the same path.
class QePrinterReceiptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TqeServiceFactory services;
        // The list is handed over to the caller; the fixture keeps only a raw pointer so that
        // tests can add goods. It stays null until the kernel calls this factory.
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            Goods = list.get();
            return list;
        };
        // The fixed clock makes the TIME: line predictable: 9:05:30 prints as 09:05, without the
        // seconds.
        services.Now = [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 5, 30)); };
        Kernel = std::make_unique<TReceiptKernel>(std::move(services));
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        Kernel->SetCatalog(&Catalog);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        Customer(u"Taro Yamada"_s, u"090-1234-5678"_s);

        Back = std::make_shared<TFakeBackEnd>();
        Back->Names = {u"Receipt-1"_s};
        Back->Index = 0;
        // The fake back end prints to this file, so a missing file means that nothing was printed.
        // Clearing the path makes the fake act as if the printer were gone.
        Back->PdfPath = Root.File(u"receipt.pdf"_s);
        TqePrinter& printer = Printer();
        printer.SetBackEnd(Back);
        printer.Enabled = true;
        printer.Ini = Root.File(u"SettingForPrinter.ini"_s);
        printer.ReceiptPrefix = u"Receipt"_s;
        printer.ReceiptRTF = templatePath(u"Receipt.rtf"_s);
        printer.ReceiptRTFOfGoods = templatePath(u"ReceiptOfGoods.rtf"_s);
        printer.TaxStr = u"(税込)"_s;
        // The receipt names the current order's code, not the folder.
        ASSERT_NE(Kernel->SD(), nullptr);
        Kernel->SD()->OrderCode = kOrderCode;
        OrderDir = Root.Path() + u"/order"_s;
        QDir().mkpath(OrderDir);
    }

    TqePrinter& Printer() { return Kernel->Printer(); }

    void Customer(const QString& AName, const QString& ATelephone)
    {
        TUserInformation user;
        user.Name = AName;
        user.Telephone = ATelephone;
        Kernel->SetUserInformation(user);
    }

    // Adds selected goods. Their amount on the receipt is ABase + ACount * APiece, for example 100
    // + 2 * 30 = 160.
    TcmGoods* Order(const QString& ACode, T AType, qint32 ACount, qint32 ABase, qint32 APiece,
                    const QString& AShortName)
    {
        TcmGoods* goods = AddGoods(*Goods, ACode, AType);
        goods->Status() = {true, ACount, ACount};
        goods->PriceSetting.BasePrice = ABase;
        goods->PriceSetting.Price1 = APiece;
        goods->ShortName = AShortName;
        return goods;
    }

    // Adds a catalog file ordered for one goods. The link is a property named after the goods
    // code, such as PRT-001.Selected; a file without one is left out of the receipt's file totals.
    // ADated adds PRT-001.DatePrint in the same way.
    TcaItem* Item(const QString& AName, const QString& AExt, qint64 ASize, const TcmGoods* AGoods, bool ADated = false)
    {
        TcaItem* item = Catalog.Add(AName, AExt);
        item->SetFileSize(ASize);
        item->Props().SetBoolean(AGoods->GoodsCode() + u".Selected"_s, true);
        if (ADated) item->Props().SetBoolean(AGoods->GoodsCode() + u".DatePrint"_s, true);
        return item;
    }

    QString SavedPath() const { return OrderDir + u"/user_receipt.rtf"_s; }

    // The saved receipt's text, read back through the RTF reader.
    QString SavedText() const
    {
        QFile file(SavedPath());
        if (!file.open(QIODevice::ReadOnly)) return QString();
        QTextDocument document;
        QeRtfToDocument(file.readAll(), document);
        return document.toPlainText();
    }
    QStringList SavedLines() const { return SavedText().split(u'\n'); }
    // The saved line that starts with APrefix (without it); "<none>" when there is none.
    QString Line(const QString& APrefix) const
    {
        // The first match wins, so with several goods a tag such as GC: gives the first one's
        // value. A longer prefix, such as FN:Share, reaches a later one.
        for (const QString& line : SavedLines())
            if (line.startsWith(APrefix)) return line.mid(APrefix.size());
        return u"<none>"_s;
    }
    // Keeps only warnings logged under PrintReceipt; an error that the normal print step logs
    // itself does not show up here.
    QStringList Exclamations(const VMLogCapture& ALog) const
    {
        QStringList lines;
        for (const TVMLogEntry& entry : ALog.Entries())
            if (entry.Type == TVMLogType::ltExclamation && entry.Section == u"PrintReceipt"_s)
                lines.append(entry.Message);
        return lines;
    }

    // Members are destroyed in reverse order, so the kernel goes before the catalog it points to
    // and the temporary folder its paths lead into.
    VMTestDir Root;
    TCatalog Catalog;
    TcmGoodsList* Goods = nullptr;
    std::unique_ptr<TReceiptKernel> Kernel;
    std::shared_ptr<TFakeBackEnd> Back;
    QString OrderDir;
};

TEST_F(QePrinterReceiptTest, NormalReceiptIsSavedAndPrinted)
{
    TcmGoods* print = Order(u"PRT-001"_s, T::gstPrint, 1234, 500, 30, u"L Print"_s);
    TcmGoods* disc = Order(u"DSC-001"_s, T::gstDisc, 1, 0, 1000, u"DVD"_s);
    disc->Props.SetBoolean(u"UploadToCloud"_s, true);
    Order(u"PRT-002"_s, T::gstPrint, 0, 0, 10, u"not ordered"_s)->Status().Selected = false;
    // 1234.5 MiB in two files of the order; the third file is ordered for no goods.
    Item(u"a"_s, u".jpg"_s, 1073741824, print);
    // 1024 MiB and 210.5 MiB add up to the 1234.50MB expected below, so MB on the receipt means
    // 1048576 bytes.
    Item(u"b"_s, u".tif"_s, 220725248, disc);
    Catalog.Add(u"c"_s)->SetFileSize(5000);

    VMLogCapture log;
    Printer().PrintReceipt(OrderDir);
    EXPECT_TRUE(Exclamations(log).isEmpty()) << Exclamations(log).join(u'\n').toStdString();

    EXPECT_EQ(Line(u"MODE:"_s), spaces(10) + u"ディスク+プリント"_s);
    EXPECT_EQ(Line(u"CODE:"_s), spaces(8) + kOrderCode);
    EXPECT_EQ(Line(u"NAME:"_s), spaces(16) + u"Taro Yamada"_s);
    EXPECT_EQ(Line(u"TEL:"_s), spaces(4) + u"090-1234-5678"_s);
    EXPECT_EQ(Line(u"TIME:"_s), spaces(1) + u"2026/12/16 09:05"_s);
    EXPECT_EQ(Line(u"　数量　　："_s), spaces(8) + u"1,234枚"_s) << "count right-aligned to 13";
    EXPECT_EQ(Line(u"GC:"_s), spaces(20) + u"1,234枚"_s) << "count right-aligned to 25";
    EXPECT_EQ(Line(u"GB:"_s), spaces(23) + u"\\500"_s);
    EXPECT_EQ(Line(u"GR:"_s), spaces(24) + u"\\30"_s);
    // 500 + 1234 * 30 = 37,520, right-aligned to 27 with the currency sign included.
    EXPECT_EQ(Line(u"GT:"_s), spaces(20) + u"\\37,520"_s);
    // 37,520 + 1,000: "合計金額" and the price with the tax mark right-aligned to 19.
    EXPECT_EQ(Line(u"合計金額"_s), spaces(6) + u"\\38,520(税込)"_s);
    // The file details wrapped at 27.
    EXPECT_EQ(Line(u"FILES:"_s), u"JPEGx1/TIFFx1/BMPx0/RAWx0/M"_s);
    // The break falls inside MOVIEx0 because the wrap counts columns, not words; the rest starts a
    // line of its own.
    EXPECT_EQ(Line(u"OVIEx0"_s), u"/Total:2/1234.50MB"_s);
    EXPECT_EQ(Line(u"CLOUD:"_s), spaces(13) + u"スマホ閲覧あり"_s);
    EXPECT_FALSE(SavedText().contains(u"<%"_s)) << SavedText().toStdString();
    EXPECT_FALSE(SavedText().contains(u"not ordered"_s));

    // The printed page: one page with the receipt, titled with the order code.
    const QString pdf = QeTestPrinter::PdfText(Back->PdfPath);
    EXPECT_TRUE(pdf.contains(u"RECEIPT"_s)) << pdf.toStdString();
    EXPECT_TRUE(pdf.contains(kOrderCode));
    EXPECT_TRUE(pdf.contains(u"1234.50MB"_s));
    EXPECT_TRUE(pdf.contains(u"\\38,520"_s) || pdf.contains(u"¥38,520"_s)) << pdf.toStdString();
    QProcess info;
    info.start(u"pdfinfo"_s, {Back->PdfPath});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(infoText.contains(u"velto-mar レシート:"_s + kOrderCode)) << infoText.toStdString();
    EXPECT_TRUE(infoText.contains(QRegularExpression(u"Pages:\\s+1\\n"_s))) << infoText.toStdString();

    const QStringList messages = log.Messages();
    EXPECT_TRUE(messages.contains(u"PNR レシートテンプレート読込:"_s + Printer().ReceiptRTF));
    EXPECT_TRUE(messages.contains(u"PNR レシート構築:オーダー情報 - DSC-001 -> 置換 100%"_s));
    EXPECT_LT(messages.indexOf(u"PNR プリント開始"_s), messages.indexOf(u"PNR プリント終了"_s));
    EXPECT_TRUE(messages.contains(u"PNR レシート構築:完了"_s));
}

TEST_F(QePrinterReceiptTest, OrderMode)
{
    struct Case
    {
        QList<T> Types;
        QString Mode;
    };
    // Movie prints add no word of their own to the mode, and an order of only share and disc copy
    // goods leaves it empty.
    const Case cases[] = {
        {{T::gstPrint, T::gstDisc}, u"ディスク+プリント"_s},
        {{T::gstPrint, T::gstMoviePrint}, u"プリント"_s},
        {{T::gstDisc}, u"ディスク"_s},
        {{T::gstShare, T::gstDiscCopy}, QString()},
    };
    for (const Case& c : cases) {
        Goods->Clear();
        int n = 0;
        for (T type : c.Types) Order(u"G-00"_s + QString::number(++n), type, 1, 0, 1, u"x"_s);
        Printer().PrintReceipt(OrderDir);
        EXPECT_EQ(Line(u"MODE:"_s).trimmed(), c.Mode);
    }
}

TEST_F(QePrinterReceiptTest, OrderTextOfTwoGoodsWithoutDatePrint)
{
    Order(u"PRT-001"_s, T::gstPrint, 2, 100, 30, u"A"_s);
    TcmGoods* share = Order(u"SHR-001"_s, T::gstShare, 1, 0, 300, u"B"_s);
    // The first four digits are printed as month and day, and the rest is split after two
    // characters.
    share->Props.SetString(u"ShareKey"_s, u"1231ABCDEF"_s);
    Printer().PrintReceipt(OrderDir);

    const QString text = SavedText();
    // A price line is 27 columns wide: the label takes 12 and the value the other 15, so \100
    // follows 11 spaces. A count ends two columns earlier to leave room for 枚.
    const QString orders = u"ORDERS:\n"_s +
                           u"A：\n　数量　　："_s + spaces(12) + u"2枚\n"_s +
                           u"　基本料金："_s + spaces(11) + u"\\100\n"_s +
                           u"　単価　　："_s + spaces(12) + u"\\30\n"_s +
                           u"　金額　　："_s + spaces(11) + u"\\160\n"_s +
                           u"\n"_s +  // the empty line between the goods
                           u"B：\n　数量　　："_s + spaces(12) + u"1枚\n"_s +
                           u"　基本料金："_s + spaces(13) + u"\\0\n"_s +
                           u"　単価　　："_s + spaces(11) + u"\\300\n"_s +
                           u"　金額　　："_s + spaces(11) + u"\\300\n"_s +
                           u"　ﾊﾟｽﾜｰﾄﾞ ：\n"_s + spaces(11) + u"12月31日 AB-CDEF\n"_s +
                           u"\n"_s +  // the order text ends with a line break
                           u"LOOP:\n"_s;
    EXPECT_TRUE(text.contains(orders)) << text.toStdString();
    EXPECT_EQ(SavedLines().filter(QRegularExpression(u"^GK:"_s)),
              (QStringList{u"GK:"_s, u"GK:"_s + spaces(11) + u"12月31日 AB-CDEF"_s}));
    EXPECT_EQ(Line(u"CLOUD:"_s), spaces(13) + u"スマホ閲覧なし"_s);
}

TEST_F(QePrinterReceiptTest, DatePrintMarkNeedsADatedUnbrokenItem)
{
    TcmGoods* dated = Order(u"PRT-001"_s, T::gstPrint, 1, 0, 30, u"Dated"_s);
    TcmGoods* brokenOnly = Order(u"PRT-002"_s, T::gstPrint, 1, 0, 30, u"Broken"_s);
    TcmGoods* undated = Order(u"PRT-003"_s, T::gstPrint, 1, 0, 30, u"Plain"_s);
    Item(u"a"_s, u".jpg"_s, 1, dated, true);
    // One file is dated but broken, the next unbroken but undated: the mark needs both conditions
    // on the same file, so these goods get none.
    Item(u"b"_s, u".jpg"_s, 1, brokenOnly, true)->SetBroken(true);
    Item(u"c"_s, u".jpg"_s, 1, brokenOnly);
    Item(u"d"_s, u".jpg"_s, 1, undated);
    Printer().PrintReceipt(OrderDir);

    const QStringList names = SavedLines().filter(QRegularExpression(u"^GN:"_s));
    EXPECT_EQ(names, (QStringList{u"GN:Dated(日付あり)"_s, u"GN:Broken"_s, u"GN:Plain"_s}));
    // In the order text the mark takes the line that is otherwise empty between two goods.
    EXPECT_TRUE(SavedText().contains(u"\\30\n(日付あり)\nBroken："_s)) << SavedText().toStdString();
}

TEST_F(QePrinterReceiptTest, CustomerFieldsAreTextOnOneLine)
{
    // RTF code in a customer's name prints literally; CR, LF and TAB go; a replacement that
    // contains its placeholder is not replaced again.
    Customer(u"{\\b x}\r\n\t<%USER_NAME%>"_s, u"03\t1234\n5678"_s);
    Order(u"PRT-001"_s, T::gstPrint, 1, 0, 30, u"A"_s);
    Printer().PrintReceipt(OrderDir);

    // Eight spaces and the 19 characters left without CR, LF and TAB make 27, so the cleaning
    // comes before the padding is counted.
    EXPECT_EQ(Line(u"NAME:"_s), spaces(8) + u"{\\b x}<%USER_NAME%>"_s);
    EXPECT_EQ(Line(u"TEL:"_s), spaces(7) + u"0312345678"_s);
    QFile saved(SavedPath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // In the raw file the braces and the backslash must be escaped, or the name would act as RTF
    // code.
    EXPECT_TRUE(saved.readAll().contains("\\{\\\\b x\\}"));
    EXPECT_TRUE(QeTestPrinter::PdfText(Back->PdfPath).contains(u"{\\b x}<%USER_NAME%>"_s));
}

TEST_F(QePrinterReceiptTest, LongNamesStayWholeAndWrapOnCharacters)
{
    // 30 double-byte characters: 60 bytes, inserted as they are.
    const QString longName = QString(30, QChar(u'あ'));
    Customer(longName, QString());
    Order(u"PRT-001"_s, T::gstPrint, 1, 0, 30, QString(30, u'S'));
    // Two bytes and 14 double-byte characters: 30 bytes; byte 27 is the first half of a
    // character, which moves to the next line.
    Order(u"PRT-002"_s, T::gstPrint, 1, 0, 30, u"KK"_s + QString(14, QChar(u'か')));
    Printer().PrintReceipt(OrderDir);

    // 60 columns exceed the 27 of the field, so there is no padding, and unlike the short names
    // below the value is not wrapped.
    EXPECT_EQ(Line(u"NAME:"_s), longName);
    const QStringList lines = SavedLines();
    const qsizetype first = lines.indexOf(u"GN:"_s + QString(27, u'S'));
    ASSERT_GE(first, 0) << SavedText().toStdString();
    EXPECT_EQ(lines.value(first + 1), u"SSS"_s);
    // KK and 12 characters fill 26 columns; a 13th would need columns 27 and 28, so two characters
    // are left for the next line.
    const qsizetype second = lines.indexOf(u"GN:KK"_s + QString(12, QChar(u'か')));
    ASSERT_GE(second, 0) << SavedText().toStdString();
    EXPECT_EQ(lines.value(second + 1), u"かか"_s);
    EXPECT_TRUE(lines.contains(u"SSS："_s)) << "the order text wraps the short name as well";
}

TEST_F(QePrinterReceiptTest, FreeLayoutInsertsValuesUnchanged)
{
    Printer().ReceiptPrefix = u"Free"_s;
    Printer().ReceiptRTF = templatePath(u"Free.rtf"_s);
    Printer().ReceiptRTFOfGoods = templatePath(u"FreeOfGoods.rtf"_s);
    TcmGoods* print = Order(u"PRT-001"_s, T::gstPrint, 1234, 500, 30, u"L Print"_s);
    TcmGoods* share = Order(u"SHR-001"_s, T::gstShare, 1, 0, 300, u"Share"_s);
    share->Props.SetString(u"ShareKey"_s, u"1231ABCDEF"_s);
    Item(u"a"_s, u".jpg"_s, 1048576, print, true);

    VMLogCapture log;
    Printer().PrintReceipt(OrderDir);
    EXPECT_TRUE(Exclamations(log).isEmpty()) << Exclamations(log).join(u'\n').toStdString();

    EXPECT_EQ(Line(u"MODE:"_s), u"プリント"_s);
    EXPECT_EQ(Line(u"CODE:"_s), kOrderCode);
    EXPECT_EQ(Line(u"NAME:"_s), u"Taro Yamada"_s);
    // 37,520 for the prints plus 300 for the share goods; the tax mark appears only on the FT:
    // values here.
    EXPECT_EQ(Line(u"TOTAL:"_s), u"\\37,820"_s);
    EXPECT_EQ(Line(u"FILES:"_s), u"JPEGx1/TIFFx0/BMPx0/RAWx0/MOVIEx0/Total:1/1.00MB"_s);
    EXPECT_EQ(Line(u"CLOUD:"_s), u"スマホ閲覧なし"_s);
    EXPECT_EQ(Line(u"FN:"_s), u"L Print(日付あり)|FC:1,234|FB:\\500|FR:\\30|FT:\\37,520(税込)|FK:"_s);
    EXPECT_EQ(Line(u"FN:Share"_s), u"|FC:1|FB:\\0|FR:\\300|FT:\\300(税込)|FK:12月31日 AB-CDEF"_s);
    // The order text carries only the date marks.
    EXPECT_TRUE(SavedText().contains(u"ORDERS:(日付あり)\n\nLOOP:"_s)) << SavedText().toStdString();
    EXPECT_TRUE(QeTestPrinter::PdfText(Back->PdfPath).contains(u"FREE LAYOUT"_s));

    const QStringList messages = log.Messages().filter(QRegularExpression(u"^PFLR|^PNR"_s));
    // The filter also lets PNR messages through, so the exact comparison fails if a step of the
    // normal layout logs anything.
    EXPECT_EQ(messages, (QStringList{u"PFLR プリンタ情報読込"_s, u"PFLR レシートテンプレート読込"_s,
                                     u"PFLR レシート情報構築"_s, u"PFLR レシート構築"_s, u"PFLR プリント開始"_s,
                                     u"PFLR プリント終了"_s}));
}

TEST_F(QePrinterReceiptTest, FreeLayoutIsAnyPrefixButReceipt)
{
    // The comma operator sets the prefix first and then asks for the layout. Letter case does not
    // matter, and an empty prefix counts as free.
    for (const QString& prefix : {u"Receipt"_s, u"receipt"_s, u"RECEIPT"_s})
        EXPECT_FALSE((Printer().ReceiptPrefix = prefix, Printer().ReceiptIsFreeLayout())) << prefix.toStdString();
    for (const QString& prefix : {u"Free"_s, u"Receipt2"_s, QString()})
        EXPECT_TRUE((Printer().ReceiptPrefix = prefix, Printer().ReceiptIsFreeLayout())) << prefix.toStdString();
}

TEST_F(QePrinterReceiptTest, NothingWithoutEnabled)
{
    Printer().Enabled = false;
    Order(u"PRT-001"_s, T::gstPrint, 1, 0, 30, u"A"_s);
    Printer().PrintReceipt(OrderDir);
    EXPECT_FALSE(QFile::exists(SavedPath()));
    EXPECT_FALSE(QFile::exists(Back->PdfPath));
}

TEST_F(QePrinterReceiptTest, FailuresSkipTheReceiptAndAreLogged)
{
    // The blocks below share one fixture and their order matters: the check that nothing was saved
    // holds only until a later block writes the file.
    Order(u"PRT-001"_s, T::gstPrint, 1, 0, 30, u"A"_s);
    {
        VMLogCapture log;
        Printer().ReceiptRTF = Root.File(u"missing.rtf"_s);
        Printer().PrintReceipt(OrderDir);
        EXPECT_EQ(Exclamations(log), QStringList{u"レシート用RTFファイルが存在しません"_s});
        EXPECT_FALSE(QFile::exists(SavedPath()));
        Printer().ReceiptRTF = templatePath(u"Receipt.rtf"_s);
    }
    {
        VMLogCapture log;
        Printer().PrintReceipt(OrderDir + u"/not-there"_s);
        ASSERT_EQ(Exclamations(log).size(), 1);
        EXPECT_TRUE(Exclamations(log)[0].contains(u"user_receipt.rtf"_s));
    }
    {
        // A printer gone before the job: the normal layout logs it itself.
        VMLogCapture log;
        // The path stays empty for the last block too. The saved file checked below shows that
        // saving does not depend on the printer.
        Back->PdfPath.clear();
        Printer().PrintReceipt(OrderDir);
        EXPECT_TRUE(Exclamations(log).isEmpty());
        EXPECT_TRUE(log.Messages().contains(u"PNR Error:プリンタ情報をロードできませんでした"_s));
        EXPECT_TRUE(QFile::exists(SavedPath()));
    }
    {
        // The free layout lets it reach the receipt's own handler.
        VMLogCapture log;
        Printer().ReceiptPrefix = u"Free"_s;
        Printer().PrintReceipt(OrderDir);
        // The same failure now ends as a warning under PrintReceipt, because the free layout does
        // not handle it in its print step.
        EXPECT_EQ(Exclamations(log), QStringList{u"プリンタ情報をロードできませんでした"_s});
    }
}

TEST_F(QePrinterReceiptTest, HostileTemplatesStillGiveAReceipt)
{
    Order(u"PRT-001"_s, T::gstPrint, 1, 0, 30, u"A"_s);
    // The groups are never closed, one control word is unknown, and \bin announces far more bytes
    // than follow. The reader must cope with the early end and keep the text found so far.
    Printer().ReceiptRTF = Root.Write(u"hostile.rtf"_s, "{\\rtf1 {{{\\unknown7 CODE:<%ORDER_CODE%>\\par "
                                                      "{\\*\\x {\\bin999999999 ");
    // A missing goods template does not fail the job, unlike a missing main template; the goods
    // loop is just left empty.
    Printer().ReceiptRTFOfGoods = Root.File(u"none.rtf"_s);
    Printer().PrintReceipt(OrderDir);
    EXPECT_EQ(SavedText(), u"CODE:"_s + spaces(8) + kOrderCode + u"\n"_s);

    // Not RTF at all: read as text.
    Printer().ReceiptRTF = Root.Write(u"plain.rtf"_s, "CODE:<%ORDER_CODE%>\r\nLOOP:<%GOODS_LOOP%>");
    Printer().PrintReceipt(OrderDir);
    EXPECT_EQ(SavedText(), u"CODE:"_s + spaces(8) + kOrderCode + u"\nLOOP:"_s) << "no goods block template";
}

TEST_F(QePrinterReceiptTest, PrintsFromAWorkerThread)
{
    Order(u"PRT-001"_s, T::gstPrint, 3, 0, 30, u"A"_s);
    std::unique_ptr<QThread> worker(QThread::create([this] { Printer().PrintReceipt(OrderDir); }));
    worker->start();
    // The checks read files that the job writes, so they must not start before the thread has
    // ended.
    ASSERT_TRUE(worker->wait(60000));
    EXPECT_EQ(Line(u"CODE:"_s), spaces(8) + kOrderCode);
    EXPECT_TRUE(QeTestPrinter::PdfText(Back->PdfPath).contains(kOrderCode));
}

TEST_F(QePrinterReceiptTest, PrintsOnTheInstalledQtPrinter)
{
    auto object = std::make_shared<TVMQtPrinterObject>();
    object->Printer().setOutputFormat(QPrinter::PdfFormat);
    object->Printer().setOutputFileName(Root.File(u"qt.pdf"_s));
    // The installed object lives outside the fixture, so the previous one is kept and put back
    // after the job for the tests that follow.
    const std::shared_ptr<TVMPrinterObject> previous = VMSetPrinterObject(object);
    Printer().SetBackEnd(nullptr);  // the Qt back end over the installed object
    Order(u"PRT-001"_s, T::gstPrint, 1, 0, 30, u"A"_s);
    Printer().PrintReceipt(OrderDir);
    VMSetPrinterObject(previous);
    // Reads qt.pdf, not the fake's receipt.pdf, so the text shows that the job went through the
    // QPrinter.
    EXPECT_TRUE(QeTestPrinter::PdfText(Root.File(u"qt.pdf"_s)).contains(kOrderCode));
}

}  // namespace
