/*
 * Builds a receipt from the selected goods and the customer data held by the core, saves it as
 * user_receipt.rtf in the order folder and prints it through a replaceable back end. Both layouts
 * share BuildAndPrint, which fills the placeholders of a template document and passes it to
 * SaveAndPrint and then PrintDocument; the normal layout pads and wraps text to a fixed column
 * width, the free layout inserts bare values. Printer settings travel between the INI file and the
 * printer either through TVMIniFile or, with SaveWithSpecialMode, one by one through the back end.
 * FLock guards the back end and the printer name, and nested calls take it again, so it has to be
 * recursive.
 */
#include "QePrinter.h"

#include "QePrinterBackEnd.h"
#include "QeRtf.h"
#include "QecrPrinter.h"
#include "VERarRichEdit.h"
#include "VERarString.h"
#include "VMAnsi.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QSaveFile>
#include <QTextDocument>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString kPrinterSection = u":PrinterSetting"_s;
const QString kLoadSection = u"TqePrinter.LoadPrinter"_s;
const QString kSaveSection = u"TqePrinter.SavePrinter"_s;
const QString kPrintSection = u"TqePrinter.PrintReceipt"_s;
// Shown as the yen sign by Japanese fonts, where code 0x5C carries that glyph.
const QString kYen = u"\\"_s;
const QString kCRLF = u"\r\n"_s;
const QString kDateMark = u"(日付あり)"_s;
// Width of a receipt line in CP932 bytes: a full-width character takes two, so a line holds 27
// ASCII characters or 13 full-width ones. The widths given to alignRight below are chosen to add
// up to this number.
constexpr int kLineBytes = 27;
// The page region of the receipt in twips.
constexpr double kRegionWidthTwips = 10000;
// At 1440 twips to the inch the region is about 6.94 by 69.4 inches, a long strip on which a
// receipt of many goods still counts as one page.
constexpr double kRegionHeightTwips = 100000;

QString alignRight(const QString& AText, int AWidth)
{
    return VMAlignText(AText, QString(AWidth, u' '), true);
}

// "#,##0".
QString grouped(qint64 AValue)
{
    QString digits = QString::number(AValue < 0 ? -AValue : AValue);
    // Commas go in from the right, so the positions further left stay valid: "1234567" becomes
    // "1234,567" at 4, then "1,234,567" at 1. The sign is put on last, which keeps a comma from
    // following it: -123456 gives "-123,456".
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
    return AValue < 0 ? u'-' + digits : digits;
}

// A customer's text keeps to its line: CR, LF and TAB go.
QString customerText(const QString& AText)
{
    QString text = AText;
    text.remove(u'\r').remove(u'\n').remove(u'\t');
    return text;
}

// Rethrows the stored exception to find its type. Exception comes first because it carries its
// text as a QString; what() is read in the local 8-bit encoding. Call it with a non-null pointer,
// as from inside a catch block.
QString messageOf(const std::exception_ptr& AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

// A template into a document: rich text, or the bytes as CP932 text when they are not RTF.
void loadTemplate(QTextDocument& ADocument, const QByteArray& ABytes)
{
    if (!QeRtfToDocument(ABytes, ADocument)) ADocument.setPlainText(VMAnsiDecode(ABytes));
}

// The order folder is named by its order code when the receipt is printed.
QString orderCodeOf(const QString& AShopDataDir)
{
    // cleanPath drops a trailing slash; without it fileName() of "orders/A12/" would be empty
    // instead of "A12".
    return QFileInfo(QDir::cleanPath(AShopDataDir)).fileName();
}

// Raises when the file cannot be opened, so a missing or locked template ends the receipt before
// anything is saved or printed.
QByteArray readFile(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        throw EVMException(u"レシート用RTFファイルを読み込めません:"_s + APath, kPrintSection);
    return file.readAll();
}

}  // namespace

// The documents of one receipt: made for it on the calling thread, gone with it.
class TqePrinter::TReceipt
{
public:
    QTextDocument SandBoxA;  // the receipt
    QTextDocument SandBoxB;  // one goods block
    QByteArray GoodsBlock;   // the goods-block template
};

// A null ACore is accepted here and only refused in BuildAndPrint, so the printer settings can be
// loaded and saved without a core.
TqePrinter::TqePrinter(TqecrPrinter* ACore) : FCore(ACore), FBackEnd(QeCreateQtPrinterBackEnd()) {}

TqePrinter::~TqePrinter() = default;

// Every prefix other than "Receipt", in any letter case, selects the free layout; an empty prefix
// does so too.
bool TqePrinter::ReceiptIsFreeLayout() const
{
    return ReceiptPrefix.compare(u"Receipt"_s, Qt::CaseInsensitive) != 0;
}

void TqePrinter::SetBackEnd(std::shared_ptr<TqePrinterBackEnd> AValue)
{
    // Waits for a receipt that is being printed on another thread, so the back end is not
    // exchanged in the middle of it. A null AValue brings the Qt back end back.
    std::lock_guard lock(FLock);
    FBackEnd = AValue ? std::move(AValue) : QeCreateQtPrinterBackEnd();
}

// The entry that never raises: whatever fails in loading, building, saving or printing ends as one
// log entry, so the caller cannot tell from the call whether a receipt came out.
void TqePrinter::PrintReceipt(const QString& AShopDataDir)
{
    if (!Enabled) return;
    try {
        std::lock_guard lock(FLock);
        // Needed for the normal layout, which does not load the settings itself. It locks FLock a
        // second time on this thread.
        LoadPrinter();
        if (ReceiptIsFreeLayout())
            PrintFreeLayoutReceipt(AShopDataDir);
        else
            PrintNormalReceipt(AShopDataDir);
    } catch (...) {
        VMLog(u"PrintReceipt"_s, messageOf(std::current_exception()), TVMLogType::ltExclamation);
    }
}

// Called directly, this prints on whatever printer the back end has current, since the settings
// are not loaded here. Failures up to saving the file are raised; a failure in printing is only
// logged.
void TqePrinter::PrintNormalReceipt(const QString& AShopDataDir)
{
    BuildAndPrint(AShopDataDir, false);
}

// Called directly, this loads the printer settings itself and raises every failure, that of
// printing included.
void TqePrinter::PrintFreeLayoutReceipt(const QString& AShopDataDir)
{
    BuildAndPrint(AShopDataDir, true);
}

void TqePrinter::BuildAndPrint(const QString& AShopDataDir, bool AFreeLayout)
{
    // Checked again because the two layout methods can be called without PrintReceipt.
    if (!Enabled) return;
    std::lock_guard lock(FLock);
    if (!FCore || !FCore->GoodsList()) throw EVMException(u"カーネルが不正"_s, kPrintSection);
    const bool normal = !AFreeLayout;
    const QString p = AFreeLayout ? u"PFLR "_s : u"PNR "_s;
    auto log = [this](const QString& AText) { VMLogObject(this, AText); };
    // Only the normal layout writes the steps between the replacements.
    auto step = [&](const QString& AText) {
        if (normal) log(AText);
    };

    if (AFreeLayout) {
        log(u"PFLR プリンタ情報読込"_s);
        // Comes before the templates are read, so wrong printer settings stop the free layout
        // before a receipt file is written.
        LoadPrinter();
    }
    // The sandboxes live for this receipt only: emptied afterwards, also after a failure.
    TReceipt receipt;
    QTextDocument& a = receipt.SandBoxA;
    QTextDocument& b = receipt.SandBoxB;

    // 1. Templates.
    log(normal ? p + u"レシートテンプレート読込:"_s + ReceiptRTF : p + u"レシートテンプレート読込"_s);
    loadTemplate(a, readFile(ReceiptRTF));
    step(p + u"#Line Count:"_s + QString::number(a.blockCount()));
    // The goods template is optional, unlike ReceiptRTF: without the file GoodsBlock stays empty
    // and the receipt is still made.
    if (QFileInfo(ReceiptRTFOfGoods).isFile()) receipt.GoodsBlock = readFile(ReceiptRTFOfGoods);

    // 2. The facts of the order.
    TVMCatalog* catalog = FCore->Catalog();
    const TcaItemList ordered = FCore->GetSelectedItems(nullptr);
    // Without a catalog the totals keep their default values and no goods is marked as dated; the
    // receipt goes on.
    const TcaTotalInfo totals = catalog ? catalog->GetCatalogInfo(&ordered, 0) : TcaTotalInfo();
    log(p + u"レシート情報構築"_s);
    TcmGoodsList* goodsList = FCore->GoodsList();
    QList<TcmGoods*> goods;
    for (int i = 0; i < goodsList->Count(); ++i)
        if (goodsList->Items(i)->Status().Selected) goods.append(goodsList->Items(i));
    // Disc goods are looked for before print goods, which fixes the order of the words: both kinds
    // give "ディスク+プリント", prints alone "プリント", and neither leaves the text empty. One match of each
    // kind is enough.
    QString orderMode;
    for (const TcmGoods* g : std::as_const(goods))
        if (g->IsDiscGoods()) {
            orderMode = u"ディスク"_s;
            break;
        }
    for (const TcmGoods* g : std::as_const(goods))
        if (g->IsPrintGoods()) {
            orderMode += orderMode.isEmpty() ? u"プリント"_s : u"+プリント"_s;
            break;
        }
    log(p + u"レシート構築"_s);

    // 3. The order and the customer.
    const QString orderCode = orderCodeOf(AShopDataDir);
    const QString name = customerText(FCore->UserInformation().Name);
    const QString telephone = customerText(FCore->UserInformation().Telephone);
    const QString received = FCore->ReceptionTime().toString(u"yyyy/MM/dd HH:mm"_s);
    // The normal layout aligns values itself by padding; in the free layout the value goes in bare
    // and its placement is up to the template.
    auto shape = [normal](const QString& AText, int AWidth) { return normal ? alignRight(AText, AWidth) : AText; };
    auto wrap = [normal](const QString& AText) { return normal ? VMWrapAnsiText(AText, kLineBytes) : AText; };
    VMRichEditReplace(a, u"<%ORDER_MODE%>"_s, shape(orderMode, 27));
    VMRichEditReplace(a, u"<%ORDER_CODE%>"_s, shape(orderCode, 27));
    VMRichEditReplace(a, u"<%USER_NAME%>"_s, shape(name, 27));
    VMRichEditReplace(a, u"<%USER_TELEPHONE_NUMBER%>"_s, shape(telephone, 17));
    // The formatted time has 16 characters, so it fits the width of 17 with one column to spare.
    VMRichEditReplace(a, u"<%TIME_OF_RECEPTION%>"_s, shape(received, 17));
    step(p + u"レシート構築:オーダー情報"_s);

    // 4. The goods.
    QString orderText;
    QString goodsLoop;
    qint64 total = 0;
    bool cloud = false;
    // Taken once before the loop, so all goods are judged against the same list of items.
    const TcaItemList allItems = catalog ? catalog->Items().Snapshot() : TcaItemList();
    for (TcmGoods* g : std::as_const(goods)) {
        const QString code = g->GoodsCode();
        const QString l = p + u"レシート構築:オーダー情報 - "_s + code;
        step(l);
        // One goods with cloud upload is enough to mark the whole receipt.
        if (g->Props.GetBoolean(u"UploadToCloud"_s, false)) cloud = true;
        // Loaded afresh for each goods, because the replacements below use up the placeholders of
        // the block before.
        loadTemplate(b, receipt.GoodsBlock);

        const qint64 count = g->Status().OrderNum;
        const qint64 basePrice = g->PriceSetting.BasePrice;
        const qint64 piecePrice = g->GetPiecePrice();
        // The base price is charged once per goods, not per piece: 30 pieces at 40 with a base
        // price of 500 make 30 * 40 + 500 = 1700.
        const qint64 amount = count * piecePrice + basePrice;
        const QString shareKey = g->IsShareGoods() ? FormatShareKeyForDisplay(g->Props.GetString(u"ShareKey"_s))
                                                   : QString();
        if (normal) {
            // Each label is six full-width characters, 12 bytes, and leaves 15 of the 27 for the
            // value. The count is padded to 13 because its unit 枚 takes the last two, so all four
            // values end in the same column.
            orderText += kCRLF + VMWrapAnsiText(g->ShortName, kLineBytes) + u"："_s + kCRLF + u"　数量　　："_s +
                         alignRight(grouped(count), 13) + u"枚"_s + kCRLF + u"　基本料金："_s +
                         alignRight(kYen + grouped(basePrice), 15) + kCRLF + u"　単価　　："_s +
                         alignRight(kYen + grouped(piecePrice), 15) + kCRLF + u"　金額　　："_s +
                         alignRight(kYen + grouped(amount), 15);
            step(l + u" -> Line構築 50%"_s);
            // The share key gets a line of its own, where it can use the full width of 27.
            if (g->IsShareGoods()) orderText += kCRLF + u"　ﾊﾟｽﾜｰﾄﾞ ："_s + kCRLF + alignRight(shareKey, 27);
            step(l + u" -> Line構築 100%"_s);
        }
        total += amount;
        // A goods counts as dated as soon as one unbroken item is both selected for it and set to
        // print the date. The item properties are kept per goods, under the goods code plus
        // ".Selected" and ".DatePrint".
        bool dated = false;
        const QString selectedKey = code + u".Selected"_s;
        const QString dateKey = code + u".DatePrint"_s;
        for (TcaItem* item : allItems)
            if (item && item->Props().GetBoolean(selectedKey, false) && item->Props().GetBoolean(dateKey, false) &&
                !item->IsBroken()) {
                dated = true;
                break;
            }
        step(l + u" -> 置換 0%"_s);
        // Runs in both layouts, but only the normal one has added lines above; in the free layout
        // the order text holds no more than date marks and line breaks. Trimming takes off the
        // line break that precedes the first goods.
        orderText = VMTrim(orderText) + kCRLF + (dated ? kDateMark : QString());

        const QString goodsName = g->ShortName + (dated ? kDateMark : QString());
        VMRichEditReplace(b, u"<%GOODS_NAME%>"_s, wrap(goodsName));
        step(l + u" -> 置換 10%"_s);
        // 25 columns plus the two bytes of 枚 fill the line of 27.
        VMRichEditReplace(b, u"<%GOODS_NUMBER%>"_s,
                          normal ? alignRight(grouped(count), 25) + u"枚"_s : grouped(count));
        step(l + u" -> 置換 20%"_s);
        VMRichEditReplace(b, u"<%GOODS_BASE_PRICE%>"_s, shape(kYen + grouped(basePrice), 27));
        step(l + u" -> 置換 40%"_s);
        VMRichEditReplace(b, u"<%GOODS_RATE%>"_s, shape(kYen + grouped(piecePrice), 27));
        step(l + u" -> 置換 60%"_s);
        // TaxStr follows the amount of each goods only in the free layout; for the total below it
        // is the other way round, and only the normal layout adds it.
        VMRichEditReplace(b, u"<%GOODS_TOTAL_PRICE%>"_s,
                          normal ? alignRight(kYen + grouped(amount), 27) : kYen + grouped(amount) + TaxStr);
        step(l + u" -> 置換 80%"_s);
        // Goods without a share key get an empty text, so the placeholder does not show on the
        // receipt.
        VMRichEditReplace(b, u"<%GOODS_SHARE_KEY%>"_s, g->IsShareGoods() ? shape(shareKey, 27) : QString());
        step(l + u" -> 置換 90%"_s);
        // Only the plain text of the block is carried over; fonts and other formatting of the
        // goods template do not reach the receipt.
        goodsLoop += b.toPlainText();
        step(l + u" -> 置換 100%"_s);
    }

    // 5. Order text, goods blocks, total.
    step(p + u"レシート構築:全注文数"_s);
    VMRichEditReplace(a, u"<%NUMBERS_OF_ORDERS%>"_s, orderText);
    step(p + u"レシート構築:商品全置換"_s);
    VMRichEditReplace(a, u"<%GOODS_LOOP%>"_s, goodsLoop);
    step(p + u"レシート構築:合計金額"_s);
    // The heading 合計金額 takes 8 bytes, which with the 19 columns of the sum makes 27.
    VMRichEditReplace(a, u"<%TOTAL_PRICE%>"_s,
                      normal ? u"合計金額"_s + alignRight(kYen + grouped(total) + TaxStr, 19) : kYen + grouped(total));

    // 6. Files and cloud.
    step(p + u"レシート構築:内訳算出"_s);
    // The size is given in units of 1024 * 1024 bytes with two decimals: 5242880 bytes appear as
    // "5.00MB".
    const QString details = u"JPEGx"_s + QString::number(totals.JpegNum) + u"/TIFFx"_s +
                            QString::number(totals.TiffNum) + u"/BMPx"_s + QString::number(totals.BmpNum) +
                            u"/RAWx"_s + QString::number(totals.RawNum) + u"/MOVIEx"_s +
                            QString::number(totals.MovieNum) + u"/Total:"_s + QString::number(totals.TotalNum) +
                            u"/"_s + QString::number(double(totals.TotalSize) / 1048576.0, 'f', 2) + u"MB"_s;
    step(p + u"レシート構築:内訳置換"_s);
    VMRichEditReplace(a, u"<%DETAILS_OF_FILE%>"_s, wrap(details));
    step(p + u"レシート構築:内訳置換クラウドアップロード可否"_s);
    VMRichEditReplace(a, u"<%UPLOAD_TO_CLOUD%>"_s, shape(cloud ? u"スマホ閲覧あり"_s : u"スマホ閲覧なし"_s, 27));

    // 7. Done: save and print.
    step(p + u"レシート構築:完了"_s);
    SaveAndPrint(receipt, AShopDataDir, AFreeLayout);
}

void TqePrinter::SaveAndPrint(TReceipt& AReceipt, const QString& AShopDataDir, bool AFreeLayout)
{
    QString dir = AShopDataDir;
    if (!dir.endsWith(u'/')) dir += u'/';
    // QSaveFile replaces an earlier receipt only at commit, so a failed write leaves the old file
    // whole. The exception comes before printing: a receipt that cannot be saved is not printed
    // either.
    QSaveFile file(dir + u"user_receipt.rtf"_s);
    if (!file.open(QIODevice::WriteOnly) || file.write(QeDocumentToRtf(AReceipt.SandBoxA)) < 0 || !file.commit())
        throw EVMException(u"レシートを保存できません:"_s + file.fileName(), kPrintSection);

    const QString title = u"velto-mar レシート:"_s + orderCodeOf(AShopDataDir);
    if (AFreeLayout) {
        PrintDocument(AReceipt.SandBoxA, title, true);
        return;
    }
    // In the normal layout the saved file stands even when printing fails, so the failure is
    // logged and not passed on; the free layout above lets it out.
    try {
        PrintDocument(AReceipt.SandBoxA, title, false);
    } catch (...) {
        VMLogObject(this, u"PNR Error:"_s + messageOf(std::current_exception()));
    }
}

void TqePrinter::PrintDocument(QTextDocument& ADocument, const QString& ATitle, bool AFreeLayout)
{
    const QString p = AFreeLayout ? u"PFLR "_s : u"PNR "_s;
    QPrinter* printer = FBackEnd->CurrentPrinter();
    // The caller holds FLock, which keeps the back end and its printer in place until the job has
    // ended.
    if (!printer) throw EVMException(u"プリンタ情報をロードできませんでした"_s, kPrintSection);
    printer->setDocName(ATitle);
    VMLogObject(this, p + u"プリント開始"_s);
    QPainter painter;
    if (!painter.begin(printer)) {
        // The end line is logged on the failure paths too, so each start line in the log has its
        // counterpart.
        VMLogObject(this, p + u"プリント終了"_s);
        throw EVMException(u"印刷を開始できません:"_s + printer->printerName(), kPrintSection);
    }
    // One page region from the origin of the printable area; what lies beyond is not printed.
    const QRectF region(0, 0, kRegionWidthTwips * printer->logicalDpiX() / 1440.0,
                        kRegionHeightTwips * printer->logicalDpiY() / 1440.0);
    try {
        // The layout must measure with the printer's resolution before the page size is set, as
        // the region is in printer pixels: at 600 dpi its width is 10000 * 600 / 1440, about 4167.
        // With screen metrics the text would come out at the wrong size.
        ADocument.documentLayout()->setPaintDevice(printer);
        ADocument.setDocumentMargin(0);
        ADocument.setPageSize(region.size());
        painter.setClipRect(region);
        ADocument.drawContents(&painter, region);
    } catch (...) {
        VMLogObject(this, p + u"プリント終了"_s);
        // Ends the job before the exception leaves, while the printer is still held under the
        // lock.
        painter.end();
        throw;
    }
    VMLogObject(this, p + u"プリント終了"_s);
    painter.end();
}

// --- Printer settings

void TqePrinter::LoadPrinter()
{
    std::lock_guard lock(FLock);
    // Cleared first, so after any failure, or without an INI file, the name is empty and not that
    // of an earlier load.
    FPrinterName.clear();
    if (!QFileInfo(ReceiptRTF).isFile()) throw EVMException(u"レシート用RTFファイルが存在しません"_s, kLoadSection);
    // No INI file is a normal state, not an error: the back end keeps its current printer.
    if (!QFileInfo::exists(Ini)) return;
    TVMIniFile ini(Ini);
    if (!SaveWithSpecialMode) {
        if (!ini.ReadPrinterSetting(kPrinterSection))
            throw EVMException(u"レシート設定の読み込みに失敗しました"_s, kLoadSection);
        // Only this branch needs the refresh: the INI object has read the setting without the back
        // end, while the special mode sets each value through it.
        FBackEnd->Refresh();
    } else if (!ReadSpecialPrinterSetting(ini, kPrinterSection)) {
        throw EVMException(u"レシート設定の読み込みに失敗しました(NK)"_s, kLoadSection);
    }
    try {
        const QStringList printers = FBackEnd->Printers();
        const int index = FBackEnd->PrinterIndex();
        // An index outside the list means that no printer is chosen and gives an empty name; only
        // an exception from the back end counts as a failure.
        FPrinterName = index >= 0 && index < printers.size() ? printers[index] : QString();
    } catch (...) {
        throw EVMException(u"プリンタ情報をロードできませんでした"_s, kLoadSection, std::current_exception());
    }
}

void TqePrinter::SavePrinter()
{
    std::lock_guard lock(FLock);
    TVMIniFile ini(Ini);
    if (!SaveWithSpecialMode) {
        if (!ini.WritePrinterSetting(kPrinterSection))
            throw EVMException(u"レシート設定の書き込みに失敗しました"_s, kSaveSection);
    } else if (!WriteSpecialPrinterSetting(ini, kPrinterSection)) {
        throw EVMException(u"レシート設定の書き込みに失敗しました(NK)"_s, kSaveSection);
    }
    // Reached only when the settings were written; a refusal above raises first and skips this
    // update.
    ini.UpdateFile(4, 500);
}

// Returns false only when the stored printer cannot be selected. Single settings that the printer
// lacks or refuses are passed over, and the result is still true.
bool TqePrinter::ReadSpecialPrinterSetting(TVMIniFile& AIni, const QString& ASection)
{
    TqePrinterBackEnd& nk = *FBackEnd;
    const QStringList printers = nk.Printers();
    if (printers.isEmpty()) return false;
    const QString wanted = AIni.ReadString(ASection, u"PrinterName"_s, QString()).trimmed();
    int index = -1;
    // The first match wins. Blanks at the ends and letter case are ignored, so a stored name still
    // matches when only these differ.
    for (int i = 0; i < printers.size() && index < 0; ++i)
        if (printers[i].trimmed().compare(wanted, Qt::CaseInsensitive) == 0) index = i;
    if (index < 0) return false;
    nk.SetPrinterIndex(index);
    // Read back to make sure the switch took place; otherwise the settings below would go to
    // another printer.
    if (nk.PrinterIndex() != index) return false;

    using C = TnkPrinterCap;
    if (nk.HasCapability(C::nkPcPaperSize)) {
        // The current value serves as default, so a missing key leaves the setting unchanged; most
        // settings below work the same way.
        const int size = AIni.ReadInteger(ASection, u"PaperSize"_s, nk.PaperSize());
        // A printer that can list its sizes accepts only a listed one; one that cannot list them
        // is simply given the stored number. The bin below follows the same rule.
        if (!nk.CanList(TnkAvailable::nkAvPaperSize) || nk.HasPaperSize(size)) nk.SetPaperSize(size);
        // Asks the printer, not the INI value, since the size may not have been accepted. The key
        // spelling "UserPaperExtext" has to stay equal to the one in WriteSpecialPrinterSetting.
        if (nk.PaperSize() == nkUserPaperSize) {
            try {
                nk.SetUserPaperExtent(AIni.ReadInteger(ASection, u"UserPaperExtextX"_s, nk.UserPaperWidth()),
                                      AIni.ReadInteger(ASection, u"UserPaperExtextY"_s, nk.UserPaperHeight()));
            } catch (...) {
                // A user paper that the printer refuses leaves the paper as it is.
            }
        }
    }
    // Here a missing key means portrait, not the printer's current orientation.
    if (nk.HasCapability(C::nkPcOrientation))
        nk.SetLandscape(AIni.ReadInteger(ASection, u"PaperOrientation"_s, 0) != 0);
    if (nk.HasCapability(C::nkPcDefaultSource)) {
        const int bin = AIni.ReadInteger(ASection, u"Bin"_s, nk.Bin());
        if (!nk.CanList(TnkAvailable::nkAvBin) || nk.HasBin(bin)) nk.SetBin(bin);
    }
    if (nk.HasCapability(C::nkPcScale)) {
        const int scale = AIni.ReadInteger(ASection, u"Scale"_s, nk.Scale());
        if (scale >= 0) nk.SetScale(scale);
    }
    if (nk.HasCapability(C::nkPcCopies)) {
        const int copies = AIni.ReadInteger(ASection, u"Copies"_s, nk.Copies());
        // 9999 is the limit when the printer does not tell its own. A number outside the range is
        // ignored, not cut down to the limit.
        const int max = nk.CanList(TnkAvailable::nkAvMaxCopies) ? nk.MaxCopies() : 9999;
        if (copies >= 0 && copies <= max) nk.SetCopies(copies);
    }
    if (nk.HasCapability(C::nkPcCollate)) nk.SetCollate(AIni.ReadBoolean(ASection, u"Collate"_s, nk.Collate()));
    if (nk.HasCapability(C::nkPcPrintQuality))
        nk.SetQuality(AIni.ReadInteger(ASection, u"QualityX"_s, nk.QualityX()),
                      AIni.ReadInteger(ASection, u"QualityY"_s, nk.QualityY()));
    if (nk.HasCapability(C::nkPcColor)) nk.SetColor(AIni.ReadBoolean(ASection, u"Color"_s, nk.Color()));
    if (nk.HasCapability(C::nkPcDuplex)) {
        // The default of -1 matches no case, so a missing or unknown value leaves duplex as it is.
        switch (AIni.ReadInteger(ASection, u"Duplex"_s, -1)) {
        case 0: nk.SetDuplex(TnkDuplex::nkDupSimplex); break;
        case 1: nk.SetDuplex(TnkDuplex::nkDupHorizontal); break;
        case 2: nk.SetDuplex(TnkDuplex::nkDupVertical); break;
        default: break;
        }
    }
    if (nk.Modified()) nk.Apply();
    return true;
}

// The counterpart of ReadSpecialPrinterSetting: keys, value coding and capability tests have to
// agree in both. It returns false before writing anything when no printer is selected.
bool TqePrinter::WriteSpecialPrinterSetting(TVMIniFile& AIni, const QString& ASection)
{
    TqePrinterBackEnd& nk = *FBackEnd;
    const QStringList printers = nk.Printers();
    const int index = nk.PrinterIndex();
    if (printers.isEmpty() || index < 0 || index >= printers.size()) return false;
    using C = TnkPrinterCap;
    AIni.WriteString(ASection, u"PrinterName"_s, printers[index]);
    // A setting that the printer lacks is not written, so its key keeps what an earlier save left
    // there; the reader tests the capability again before using it.
    if (nk.HasCapability(C::nkPcPaperSize)) {
        AIni.WriteInteger(ASection, u"PaperSize"_s, nk.PaperSize());
        if (nk.PaperSize() == nkUserPaperSize) {
            AIni.WriteInteger(ASection, u"UserPaperExtextX"_s, nk.UserPaperWidth());
            AIni.WriteInteger(ASection, u"UserPaperExtextY"_s, nk.UserPaperHeight());
        }
    }
    if (nk.HasCapability(C::nkPcOrientation))
        AIni.WriteInteger(ASection, u"PaperOrientation"_s, nk.Landscape() ? 1 : 0);
    if (nk.HasCapability(C::nkPcDefaultSource)) AIni.WriteInteger(ASection, u"Bin"_s, nk.Bin());
    if (nk.HasCapability(C::nkPcScale)) AIni.WriteInteger(ASection, u"Scale"_s, nk.Scale());
    if (nk.HasCapability(C::nkPcCopies)) AIni.WriteInteger(ASection, u"Copies"_s, nk.Copies());
    if (nk.HasCapability(C::nkPcCollate)) AIni.WriteBoolean(ASection, u"Collate"_s, nk.Collate());
    if (nk.HasCapability(C::nkPcPrintQuality)) {
        AIni.WriteInteger(ASection, u"QualityX"_s, nk.QualityX());
        AIni.WriteInteger(ASection, u"QualityY"_s, nk.QualityY());
    }
    if (nk.HasCapability(C::nkPcColor)) AIni.WriteBoolean(ASection, u"Color"_s, nk.Color());
    if (nk.HasCapability(C::nkPcDuplex)) {
        switch (nk.Duplex()) {
        case TnkDuplex::nkDupSimplex: AIni.WriteInteger(ASection, u"Duplex"_s, 0); break;
        case TnkDuplex::nkDupHorizontal: AIni.WriteInteger(ASection, u"Duplex"_s, 1); break;
        case TnkDuplex::nkDupVertical: AIni.WriteInteger(ASection, u"Duplex"_s, 2); break;
        // No number stands for this mode, so the key is left untouched.
        case TnkDuplex::nkDupOther: break;
        }
    }
    return true;
}
