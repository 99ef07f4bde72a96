// The station settings key set: one INI document per station, read from the server's
// settings answer, from "SettingKiosk<NN>.ini" and from "remote.dat", and written to
// "SettingKiosk<NN>.ini". Part of TcmKioskManager (VMKioskManager.h).
//
// Two escapes: "Greeting" and "InfoURL" store line breaks as "{%RETURN%}" and tabs as
// "{%TAB%}"; the messages of payment and shipment methods store line breaks as "%RETURN%".
// Booleans are written "TRUE" and "FALSE".

#include "VMKioskManager.h"

#include "VERarFile.h"
#include "VERarString.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMIniFile.h"
#include "VMGoods.h"
#include "VMKioskOrderList.h"
#include "VMProperties.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Number of tries and the pause between them, handed to UpdateFileOwnerOnly by both save paths.
constexpr quint32 WriteTries = 5;
constexpr quint32 WritePauseMs = 500;
// Lower bound for the two MaxSize values, of the FTP and of the remote section: a stored 0 is
// loaded as 1024.
constexpr qint64 MinMaxSize = 1024;
// Lower bound for OrderDivideSize, 1024 * 1024. Smaller stored values are raised to it on load.
constexpr qint64 MinOrderDivideSize = 1048576;
// Replaces a SizeRate outside 0 to 100: -1 and 101 become 80, while 0 and 100 are kept.
constexpr qint32 DefaultSizeRate = 80;
// The two defaults for a MaxOrderSize below 1: 4 * 1024^3 for an FTP station and 10 * 1024^3 for
// the others. Neither fits in 32 bits, hence qint64 and ReadInt64.
constexpr qint64 DefaultMaxOrderSizeFTP = 4294967296;
constexpr qint64 DefaultMaxOrderSize = 10737418240;

// Section names shared by loading and saving. Changing one cuts the code off from the values in
// files already written.
const QString SKiosk = u"Kiosk"_s;
const QString SEditor = u"Editor"_s;
const QString SPayment = u"Payment"_s;
const QString SShipment = u"Shipment"_s;
const QString SKioskFTP = u"Kiosk_FTP"_s;
const QString SKioskRemote = u"Kiosk_Remote"_s;
const QString SShopInfoRemote = u"Kiosk_ShopInfo_Remote"_s;
const QString SShopInfo = u"Kiosk_ShopInfo"_s;
const QString SExt = u"Ext"_s;
const QString SGoods = u"Goods"_s;
const QString SPriority = u"Priority"_s;
const QString SAutoStartProcess = u"AutoStartProcess"_s;

// Each serves as the key in "[Kiosk]" and as the property name in Props. WriteSettings does not
// write them; an entry in the file survives a save because bindIni loads the file's content first.
const QString KeySilentCallFFMPEG = u"SilentCallFFMPEG"_s;
const QString KeyPrinterSettingSaveWithSpecialMode = u"PrinterSettingSaveWithSpecialMode"_s;

// One text field of a shop-information record and its key.
template <class TRecord>
struct TTextField
{
    // A plain literal, because the tables are constexpr; key() makes the QString when it is
    // needed.
    const char16_t* Key;
    // Member pointer, so one loop can read or write any field of the record with ".*Field".
    QString TRecord::*Field;
};

// Drives both the loading and the saving loop for "[Kiosk_ShopInfo]": a field added here is read
// and written without further code.
constexpr TTextField<TcmShopContactInfo> ShopFields[] = {
    {u"Company", &TcmShopContactInfo::Company},   {u"ShopName", &TcmShopContactInfo::ShopName},
    {u"UserName", &TcmShopContactInfo::UserName}, {u"Furigana", &TcmShopContactInfo::Furigana},
    {u"PostName", &TcmShopContactInfo::PostName}, {u"ZipCode", &TcmShopContactInfo::ZipCode},
    {u"Prefecture", &TcmShopContactInfo::Prefecture}, {u"Address1", &TcmShopContactInfo::Address1},
    {u"Address2", &TcmShopContactInfo::Address2}, {u"EMail", &TcmShopContactInfo::EMail},
    {u"URL", &TcmShopContactInfo::URL},           {u"TEL", &TcmShopContactInfo::TEL},
    {u"FAX", &TcmShopContactInfo::FAX},           {u"LaboName", &TcmShopContactInfo::LaboName},
    {u"Holiday", &TcmShopContactInfo::Holiday},   {u"Note", &TcmShopContactInfo::Note},
};

// The same for "[Kiosk_ShopInfo_Remote]", whose record is a type of its own with fewer fields.
constexpr TTextField<TcmRemoteShopInfo> RemoteShopFields[] = {
    {u"ShopName", &TcmRemoteShopInfo::ShopName},     {u"ContactName", &TcmRemoteShopInfo::ContactName},
    {u"ZipCode", &TcmRemoteShopInfo::ZipCode},       {u"Prefecture", &TcmRemoteShopInfo::Prefecture},
    {u"Address1", &TcmRemoteShopInfo::Address1},     {u"Address2", &TcmRemoteShopInfo::Address2},
    {u"EMail", &TcmRemoteShopInfo::EMail},           {u"URL", &TcmRemoteShopInfo::URL},
    {u"TEL", &TcmRemoteShopInfo::TEL},               {u"FAX", &TcmRemoteShopInfo::FAX},
};

QString key(const char16_t* AKey)
{
    return QString::fromUtf16(AKey);
}

void writeBool(TVMIniFile& AIni, const QString& ASection, const QString& AKey, bool AValue)
{
    AIni.WriteString(ASection, AKey, AValue ? u"TRUE"_s : u"FALSE"_s);
}

// Escape A: the value decoded when the key is there, else ACurrent.
QString readEscaped(TVMIniFile& AIni, const QString& ASection, const QString& AKey, const QString& ACurrent)
{
    // Asks for the key rather than for a non-empty value: a key that is present but empty replaces
    // ACurrent, so a greeting that was cleared stays cleared after loading.
    if (!AIni.KeyExists(ASection, AKey)) return ACurrent;
    return VMStrToSPChar(AIni.ReadString(ASection, AKey, QString()));
}

QString removeTemplateMarks(QString AText)
{
    // Until none is left: removing one may join the halves of another.
    while (AText.contains(u"<%"_s) || AText.contains(u"%>"_s)) {
        // "<<%%" becomes "<%" in the first round and is empty after the second. Each round
        // shortens the text, so the loop ends.
        AText.remove(u"<%"_s);
        AText.remove(u"%>"_s);
    }
    return AText;
}

// A document bound to APath with the file's current content (also when it was bound to
// that path before).
void bindIni(TVMIniFile& AIni, const QString& APath)
{
    if (AIni.IniFile() == APath) {
        // Without this, keys that have since gone from the file would linger in the document. If
        // the file itself is gone, the document stays empty.
        AIni.Clear();
        if (VMFileExists(APath)) AIni.LoadFromFile();
    } else {
        AIni.SetIniFile(APath);
    }
}

// Writes a station settings document to its file. The file holds the FTP and script
// passwords: readable by its owner only.
void updateOwnerOnly(TVMIniFile& AIni)
{
    AIni.UpdateFileOwnerOnly(WriteTries, WritePauseMs);
}

// Rebuilds a payment or shipment list from the keys "Item0.", "Item1." and so on. The list is
// emptied first, so a missing section gives an empty list and not the current one, unlike the
// settings that fall back to their present value.
template <class TList>
void readMethods(TVMIniFile& AIni, const QString& ASection, TList& AList)
{
    AList.Clear();
    for (int n = 0;; ++n) {
        const QString head = u"Item"_s + QString::number(n) + u'.';
        // The first number without a Name key ends the list: with Item0, Item1 and Item3 stored,
        // Item3 is not read. A Name key that is present but empty does not end it; that item is
        // dropped below and the count goes on.
        if (!AIni.KeyExists(ASection, head + u"Name"_s)) break;
        auto* method = AList.Add();
        method->SetCode(AIni.ReadString(ASection, head + u"Code"_s, QString()));
        method->SetName(AIni.ReadString(ASection, head + u"Name"_s, QString()));
        if (method->Code().isEmpty() || method->Name().isEmpty()) {
            // The entry was added before its fields could be checked, so an incomplete one is
            // taken out again. The pointer must not be used after this.
            AList.Delete(method);
            continue;
        }
        method->SetMessageForAutoSend(DecodeKioskMessage(AIni.ReadString(ASection, head + u"MsgForAutoSend"_s, {})));
        method->SetMessageForReceived(DecodeKioskMessage(AIni.ReadString(ASection, head + u"MsgForReceived"_s, {})));
        method->SetMessageForComplete(DecodeKioskMessage(AIni.ReadString(ASection, head + u"MsgForComplete"_s, {})));
        // The description alone also loses its template marks, here and again when it is written.
        method->SetMessageForDescription(
            DecodeKioskMessage(AIni.ReadString(ASection, head + u"MsgForDescription"_s, {}), true));
        TcmKioskPriceSetting& price = method->PriceSetting();
        // Rates, prices and limits are numbered from 1 to 5, in the keys as in the accessors. A
        // missing band is loaded as 0.
        for (int k = 1; k <= 5; ++k)
            price.Rate(k) = AIni.ReadExtended(ASection, head + u"Rate"_s + QString::number(k), 0);
        for (int k = 1; k <= 5; ++k)
            price.Price(k) = AIni.ReadInteger(ASection, head + u"Price"_s + QString::number(k), 0);
        for (int k = 1; k <= 5; ++k)
            price.Limit(k) = AIni.ReadInteger(ASection, head + u"Limit"_s + QString::number(k), 0);
    }
}

template <class TList>
void writeMethods(TVMIniFile& AIni, const QString& ASection, const TList& AList)
{
    // Clears what an earlier, longer list left behind. If three methods were stored and two
    // remain, the old "Item2." keys would otherwise be read back as a third.
    AIni.EraseSection(ASection);
    for (int n = 0; n < AList.Count(); ++n) {
        const auto* method = AList.Items(n);
        // Numbering by list position leaves no gaps, which readMethods relies on to find the end.
        const QString head = u"Item"_s + QString::number(n) + u'.';
        AIni.WriteString(ASection, head + u"Code"_s, method->Code());
        AIni.WriteString(ASection, head + u"Name"_s, method->Name());
        AIni.WriteString(ASection, head + u"MsgForAutoSend"_s, EncodeKioskMessage(method->MessageForAutoSend()));
        AIni.WriteString(ASection, head + u"MsgForReceived"_s, EncodeKioskMessage(method->MessageForReceived()));
        AIni.WriteString(ASection, head + u"MsgForComplete"_s, EncodeKioskMessage(method->MessageForComplete()));
        AIni.WriteString(ASection, head + u"MsgForDescription"_s,
                         EncodeKioskMessage(method->MessageForDescription(), true));
        const TcmKioskPriceSetting& price = method->PriceSetting();
        for (int k = 1; k <= 5; ++k)
            AIni.WriteExtended(ASection, head + u"Rate"_s + QString::number(k), price.Rate(k));
        for (int k = 1; k <= 5; ++k)
            AIni.WriteInteger(ASection, head + u"Price"_s + QString::number(k), price.Price(k));
        for (int k = 1; k <= 5; ++k)
            AIni.WriteInteger(ASection, head + u"Limit"_s + QString::number(k), price.Limit(k));
    }
}

// "[Kiosk_Remote]": the remote endpoint, current values as defaults.
void readRemote(TcmKioskData& AKD, TVMIniFile& AIni)
{
    // Used by ReadSettings and by LoadFromRemoteDat, so station files, the server's answer and
    // "remote.dat" share these key names.
    const QString& S = SKioskRemote;
    AKD.SetHostAddress4R(AIni.ReadString(S, u"HostAddress"_s, AKD.HostAddress4R()));
    AKD.SetUserID4R(AIni.ReadString(S, u"UserID"_s, AKD.UserID4R()));
    AKD.SetUserPassword4R(AIni.ReadString(S, u"UserPassword"_s, AKD.UserPassword4R()));
    AKD.SetHttpURL4R(AIni.ReadString(S, u"HttpURL"_s, AKD.HttpURL4R()));
    AKD.SetScriptPassword4R(AIni.ReadString(S, u"ScriptPassword"_s, AKD.ScriptPassword4R()));
    AKD.SetFtpRoot4R(AIni.ReadString(S, u"FtpRoot"_s, AKD.FtpRoot4R()));
    AKD.SetUsePassiveMode4R(AIni.ReadBoolean(S, u"UsePassiveMode"_s, AKD.UsePassiveMode4R()));
    AKD.SetMaxSize4R(qMax(AIni.ReadInt64(S, u"MaxSize"_s, AKD.MaxSize4R()), MinMaxSize));
}

// Per-goods key of the price setting, in the written order: base price, then the bands
// interleaved as Price1, Limit1, Price2, ...
struct TGoodsPriceKey
{
    // Starts with the dot and is appended to the goods code: code "A01" with ".Price1" gives the
    // key "A01.Price1".
    QString Suffix;
    // Value used when neither the file nor the station's properties hold the key.
    qint32 Default;
};

// Reading and writing both walk this list of eleven keys, so the two sides cannot drift apart. The
// defaults are copied from the goods' own DefaultPrice.
QList<TGoodsPriceKey> goodsPriceKeys(const TcmGoodsPriceSetting& APrice)
{
    return {{u".BasePrice"_s, APrice.BasePrice}, {u".Price1"_s, APrice.Price1}, {u".Limit1"_s, APrice.Limit1},
            {u".Price2"_s, APrice.Price2},       {u".Limit2"_s, APrice.Limit2}, {u".Price3"_s, APrice.Price3},
            {u".Limit3"_s, APrice.Limit3},       {u".Price4"_s, APrice.Price4}, {u".Limit4"_s, APrice.Limit4},
            {u".Price5"_s, APrice.Price5},       {u".Limit5"_s, APrice.Limit5}};
}

}  // namespace

QString EncodeKioskMessage(const QString& AText, bool ADescription)
{
    // The marks must go before the breaks are escaped. A line ending in "<" is stored as
    // "<%RETURN%", which contains "<%"; removing marks afterwards would damage the escape.
    const QString text = ADescription ? removeTemplateMarks(AText) : AText;
    return VMReplaceLineBreaks(text, u"%RETURN%"_s);
}

QString DecodeKioskMessage(const QString& AText, bool ADescription)
{
    QString text = AText;
    // The reverse order of encoding for the same reason: the escapes are resolved first, then the
    // marks are removed. Breaks come back as "\r\n".
    text.replace(u"%RETURN%"_s, u"\r\n"_s);
    return ADescription ? removeTemplateMarks(text) : text;
}

// --- Loading -----------------------------------------------------------------------------

bool TcmKioskManager::LoadFromIni(TcmKioskData* AKD, const QString& AIniOrURL, bool AFromURL, TVMIniFile* AIni)
{
    if (!AKD) return false;
    // With AFromURL the same argument is an address, so the file check applies only to the other
    // case.
    if (!AFromURL && !VMFileExists(AIniOrURL)) return false;

    // A private document is created only if the caller passes none. A document passed in keeps the
    // loaded content after the call, so the caller can read more from it.
    std::unique_ptr<TVMIniFile> own;
    TVMIniFile* ini = AIni;
    if (!ini) {
        own = std::make_unique<TVMIniFile>();
        ini = own.get();
    }

    if (!AFromURL) {
        bindIni(*ini, AIniOrURL);
    } else {
        // The request is a callback and can be unset; then nothing can be fetched and the station
        // stays as it was.
        if (!FSettingRequest) return false;
        QBuffer answer;
        answer.open(QIODevice::ReadWrite);
        bool networkError = false;
        if (!FSettingRequest(AIniOrURL, answer, networkError)) return false;
        QBuffer plain;
        plain.open(QIODevice::ReadWrite);
        // The answer arrives encrypted with the program key and is decrypted in memory. A failure
        // here returns before any setting of the station is touched.
        if (!VMDecryptStream(answer, plain, QString::fromUtf8(VMBuild::ProgramKey))) return false;
        // Writing left the position behind the last byte, so loading would start at the end
        // without this.
        plain.seek(0);
        ini->LoadFromStream(&plain);
    }

    // Has to run before ReadSettings: it sets the station type that ReadSettings branches on, and
    // the ID that shows whether the document holds settings at all.
    ReadKiosk(*AKD, *ini);
    if (AKD->ID() == -1) {
        // An entry without settings: it leaves the registry (and whoever holds a QPointer to
        // it sees it gone).
        if (TcmKioskManager* owner = AKD->Owner()) owner->Delete(AKD);
        // False alone does not tell the caller whether the station still exists: the earlier
        // returns leave it alone, while here it may have been handed to Delete. It must not be
        // used past this point.
        return false;
    }
    ReadSettings(*AKD, *ini);
    return true;
}

// Reads the "[Kiosk]" section. As a rule a missing key keeps the station's current value, so a
// partial document changes only what it contains; the ID is a deliberate exception.
void TcmKioskManager::ReadKiosk(TcmKioskData& AKD, TVMIniFile& AIni)
{
    const QString& S = SKiosk;
    // First, because the type just read selects the default order size and the source of the HTTP
    // settings further down.
    AKD.SetKioskType(StrToKioskType(AIni.ReadString(S, u"Type"_s, KioskTypeToStr(AKD.KioskType()))));
    const bool isFTP = AKD.KioskType() == TcmKioskType::ktFTP;
    // Defaults to -1 instead of the current ID, which is how LoadFromIni recognises a document
    // without settings.
    AKD.SetID(AIni.ReadInteger(S, u"ID"_s, -1));
    AKD.SetAllID(AIni.ReadIntegerArray(S, u"AllID"_s, AKD.AllID()));
    AKD.SetOrdavineID(AIni.ReadInteger(S, u"OrdavineID"_s, AKD.OrdavineID()));
    AKD.SetPath(AIni.ReadString(S, u"Path"_s, AKD.Path()));
    AKD.SetSortDir(AIni.ReadInteger(S, u"SortDir"_s, AKD.SortDir()));
    AKD.SetSortUseDate(AIni.ReadBoolean(S, u"SortUseDate"_s, AKD.SortUseDate()));

    // SkipInput alone switches both inputs off; either input key present takes precedence.
    if (AIni.ReadBoolean(S, u"SkipInput"_s, false) && !AIni.KeyExists(S, u"InputName"_s) &&
        !AIni.KeyExists(S, u"InputTelephone"_s)) {
        AKD.SetInputName(false);
        AKD.SetInputTelephone(false);
    } else {
        // WriteSettings writes both input keys, so once a station has been saved SkipInput no
        // longer has any effect.
        AKD.SetInputName(AIni.ReadBoolean(S, u"InputName"_s, AKD.InputName()));
        AKD.SetInputTelephone(AIni.ReadBoolean(S, u"InputTelephone"_s, AKD.InputTelephone()));
    }

    // At least one day. With 0, IsYounger would be false for any past date, and DeleteOldOrders
    // would remove finished orders whatever their age.
    AKD.SetDeleteDay(qMax(AIni.ReadInteger(S, u"DeleteDay"_s, AKD.DeleteDay()), 1));
    AKD.SetGreeting(readEscaped(AIni, S, u"Greeting"_s, AKD.Greeting()));
    AKD.SetAllowOpenInfoURL(AIni.ReadBoolean(S, u"AllowOpenInfoURL"_s, AKD.AllowOpenInfoURL()));
    QString infoURL = readEscaped(AIni, S, u"InfoURL"_s, AKD.InfoURL());
    // A stored address that matches QuentarInfoURL is replaced by InfoURL while loading, so the
    // next save writes the replacement to the file.
    if (VMSameText(infoURL, QString::fromUtf8(VMBuild::QuentarInfoURL))) infoURL = QString::fromUtf8(VMBuild::InfoURL);
    AKD.SetInfoURL(infoURL);
    AKD.SetPassword(AIni.ReadString(S, u"Password"_s, AKD.Password()));

    qint64 maxOrderSize = AIni.ReadInt64(S, u"MaxOrderSize"_s, AKD.MaxOrderSize());
    // Zero and negative values mean no usable limit and give the default of the station type, even
    // if the key is present.
    if (maxOrderSize < 1) maxOrderSize = isFTP ? DefaultMaxOrderSizeFTP : DefaultMaxOrderSize;
    AKD.SetMaxOrderSize(maxOrderSize);
    AKD.SetMinHDDFreeSize(AIni.ReadInt64(S, u"MinHDDFreeSize"_s, AKD.MinHDDFreeSize()));
    AKD.SetWPDThreadCopyBorderSize(AIni.ReadInt64(S, u"WPDThreadCopyBorderSize"_s, AKD.WPDThreadCopyBorderSize()));
    AKD.SetCanChangeBGFRColorPP(AIni.ReadBoolean(S, u"CanChangeBGFRColorPP"_s, AKD.CanChangeBGFRColorPP()));
    AKD.SetAutoStartProcess(AIni.ReadBoolean(S, u"AutoStartProcess"_s, AKD.AutoStartProcess()));
    AKD.SetDefaultPriorityOfIncludedDisc(
        AIni.ReadString(S, u"DefaultPriorityOfIncludedDisc"_s, AKD.DefaultPriorityOfIncludedDisc()));
    AKD.SetDefaultPriorityOfPrintOnly(
        AIni.ReadString(S, u"DefaultPriorityOfPrintOnly"_s, AKD.DefaultPriorityOfPrintOnly()));
    AKD.SetDefaultPriorityOfIncludedShare(
        AIni.ReadString(S, u"DefaultPriorityOfIncludedShare"_s, AKD.DefaultPriorityOfIncludedShare()));
    AKD.SetIncludedDiscOrderIsHide(AIni.ReadBoolean(S, u"IncludedDiscOrderIsHide"_s, AKD.IncludedDiscOrderIsHide()));
    AKD.SetPrintOnlyOrderIsHide(AIni.ReadBoolean(S, u"PrintOnlyOrderIsHide"_s, AKD.PrintOnlyOrderIsHide()));
    AKD.SetConvertRaw(AIni.ReadBoolean(S, u"ConvertRAW"_s, AKD.ConvertRaw()));
    AKD.SetConvertHEIC(AIni.ReadBoolean(S, u"ConvertHEIC"_s, AKD.ConvertHEIC()));
    AKD.SetMultiLoad(AIni.ReadBoolean(S, u"MultiLoad"_s, AKD.MultiLoad()));
    AKD.SetBlankSpaceAlert(AIni.ReadBoolean(S, u"BlankSpaceAlert"_s, AKD.BlankSpaceAlert()));
    AKD.SetIsLaboMode(AIni.ReadBoolean(S, u"IsLaboMode"_s, AKD.IsLaboMode()));
    AKD.SetAllowInputShareKey(AIni.ReadBoolean(S, u"AllowInputShareKey"_s, AKD.AllowInputShareKey()));
    AKD.SetAllowSendAnywhere(AIni.ReadBoolean(S, u"AllowSendAnywhere"_s, AKD.AllowSendAnywhere()));
    AKD.SetShareDataDeleteDay(AIni.ReadInteger(S, u"ShareDataDeleteDay"_s, AKD.ShareDataDeleteDay()));
    AKD.SetBlankSpaceAmbiguity(AIni.ReadExtended(S, u"BlankSpaceAmbiguity"_s, AKD.BlankSpaceAmbiguity()));
    // A station of another type takes its HTTP address, script password and ID from the Ordavine
    // keys, with the manager's values as defaults. ReadSettings reads HttpURL and ScriptPassword
    // from "[Kiosk_FTP]" for FTP stations only and so does not overwrite these.
    if (!isFTP) {
        // The FTP station's endpoint; the address is kept as read.
        AKD.FHttpURL = AIni.ReadString(S, u"OrdavineHttpURL"_s, GetOrdavineHttpURL());
        AKD.SetScriptPassword(AIni.ReadString(S, u"OrdavineScriptPassword"_s, GetOrdavineScriptPassword()));
        // Replaces the value set near the top: for these stations a missing key gives the
        // manager's ID and not the station's current one.
        AKD.SetOrdavineID(AIni.ReadInteger(S, u"OrdavineID"_s, GetOrdavineID()));
    }
    AKD.SetTaxMode(StrToKioskTaxMode(AIni.ReadString(S, u"TaxMode"_s, KioskTaxModeToStr(AKD.TaxMode()))));
}

// Reads the remaining sections and needs the type already set by ReadKiosk. Defaults differ by
// block: some keys keep the current value, others fall back to fixed values, to the manager's
// flags or to empty text.
void TcmKioskManager::ReadSettings(TcmKioskData& AKD, TVMIniFile& AIni)
{
    const bool isFTP = AKD.KioskType() == TcmKioskType::ktFTP;

    // Missing keys give -1 by -1, which Qt treats as an invalid size; the current zoom size is not
    // kept.
    AKD.SetMaxZoomSize(
        QSize(AIni.ReadInteger(SEditor, u"MaxZoomWidth"_s, -1), AIni.ReadInteger(SEditor, u"MaxZoomHeight"_s, -1)));

    // Replaces both lists, also when the document has no such sections.
    LoadPaymentAndShipmentFromIni(&AKD, &AIni);

    // The defaults are the manager's flags, not the station's. WriteSettings stores the manager's
    // flags as well, so a saved file carries them to the station on the next load.
    AKD.SetAllowExtJPEG(AIni.ReadBoolean(SExt, u"JPEG"_s, FAllowExtJPEG));
    AKD.SetAllowExtTIFF(AIni.ReadBoolean(SExt, u"TIFF"_s, FAllowExtTIFF));
    AKD.SetAllowExtBMP(AIni.ReadBoolean(SExt, u"BMP"_s, FAllowExtBMP));
    AKD.SetAllowExtRAW(AIni.ReadBoolean(SExt, u"RAW"_s, FAllowExtRAW));
    AKD.SetAllowExtMOVIE(AIni.ReadBoolean(SExt, u"MOVIE"_s, FAllowExtMOVIE));
    AKD.SetAllowExtMUSIC(AIni.ReadBoolean(SExt, u"MUSIC"_s, FAllowExtMUSIC));

    const QString& F = SKioskFTP;
    AKD.SetRunMode(StrToKioskFTPRunMode(AIni.ReadString(F, u"RunMode"_s, KioskFTPRunModeToStr(AKD.RunMode()))));
    AKD.SetRedirectID(AIni.ReadInteger(F, u"RedirectID"_s, AKD.RedirectID()));
    AKD.SetHostAddress(AIni.ReadString(F, u"HostAddress"_s, AKD.HostAddress()));
    AKD.SetUserID(AIni.ReadString(F, u"UserID"_s, AKD.UserID()));
    AKD.SetUserPassword(AIni.ReadString(F, u"UserPassword"_s, AKD.UserPassword()));
    if (isFTP) {
        AKD.SetHttpURL(AIni.ReadString(F, u"HttpURL"_s, AKD.HttpURL()));
        AKD.SetScriptPassword(AIni.ReadString(F, u"ScriptPassword"_s, AKD.ScriptPassword()));
    }
    AKD.SetFtpRoot(AIni.ReadString(F, u"FtpRoot"_s, AKD.FtpRoot()));
    AKD.SetUsePassiveMode(AIni.ReadBoolean(F, u"UsePassiveMode"_s, AKD.UsePassiveMode()));
    AKD.SetMaxSize(qMax(AIni.ReadInt64(F, u"MaxSize"_s, AKD.MaxSize()), MinMaxSize));
    AKD.SetOrderDivideSize(qMax(AIni.ReadInt64(F, u"OrderDivideSize"_s, AKD.OrderDivideSize()), MinOrderDivideSize));
    const qint32 netInterval = AIni.ReadInteger(F, u"NetInterval"_s, AKD.NetInterval());
    // Negative intervals become 0; from 1 upwards the value is kept.
    AKD.SetNetInterval(netInterval < 1 ? 0 : netInterval);
    const qint32 sizeRate = AIni.ReadInteger(F, u"SizeRate"_s, AKD.SizeRate());
    AKD.SetSizeRate(sizeRate < 0 || sizeRate > 100 ? DefaultSizeRate : sizeRate);
    // A missing key turns this on, even if the station currently has it off.
    AKD.SetAllowAutoSendMail(AIni.ReadBoolean(F, u"AllowAutoSendMail"_s, true));
    // No key is read for this flag: each load switches it on.
    AKD.SetAllowReceivedMail(true);

    readRemote(AKD, AIni);

    // Shop information falls back to empty text, so a key missing from the document clears the
    // field instead of keeping the old content.
    for (const auto& field : RemoteShopFields)
        AKD.ShopInfoOfRemote().*field.Field = AIni.ReadString(SShopInfoRemote, key(field.Key), QString());
    for (const auto& field : ShopFields)
        AKD.ShopInfo().*field.Field = AIni.ReadString(SShopInfo, key(field.Key), QString());

    // Goods settings go into the station's properties under the same names as in the file. Without
    // a goods list none are read, since the keys are built from the goods codes.
    if (const TcmGoodsList* goodsList = AKD.GoodsList()) {
        TVMProperties& props = AKD.Props();
        for (int i = 0; i < goodsList->Count(); ++i) {
            const TcmGoods* goods = goodsList->Items(i);
            const QString code = goods->GoodsCode();
            // A goods item without an entry is enabled unless it is a share item, which has to be
            // switched on explicitly.
            props.SetBoolean(code + u".Enabled"_s,
                             AIni.ReadBoolean(SGoods, code + u".Enabled"_s, !goods->IsShareGoods()));
            for (const TGoodsPriceKey& price : goodsPriceKeys(goods->DefaultPrice))
                props.SetInteger(code + price.Suffix, AIni.ReadInteger(SGoods, code + price.Suffix, price.Default));
            props.SetBoolean(code + u".UseOriginalSize"_s,
                             AIni.ReadBoolean(SGoods, code + u".UseOriginalSize"_s, false));
            // -1 stands for no stored position; WriteSettings uses the same default.
            props.SetInteger(code + u".SortIndex"_s, AIni.ReadInteger(SGoods, code + u".SortIndex"_s, -1));
        }
    }

    AKD.Props().SetBoolean(KeySilentCallFFMPEG, AIni.ReadBoolean(SKiosk, KeySilentCallFFMPEG, false));
    AKD.Props().SetBoolean(KeyPrinterSettingSaveWithSpecialMode,
                           AIni.ReadBoolean(SKiosk, KeyPrinterSettingSaveWithSpecialMode, false));
}

// The two optional lists let a caller read the methods without changing the station. They are
// independent: if only one is given, the other section still goes into the station's own list.
bool TcmKioskManager::LoadPaymentAndShipmentFromIni(TcmKioskData* AKD, TVMIniFile* AIni,
                                                    TcmKioskPaymentList* APaymentList,
                                                    TcmKioskShipmentList* AShipmentList)
{
    if (!AKD || !AIni) return false;
    readMethods(*AIni, SPayment, APaymentList ? *APaymentList : AKD->PaymentList());
    readMethods(*AIni, SShipment, AShipmentList ? *AShipmentList : AKD->ShipmentList());
    return true;
}

// Loads "remote.dat" into AKDR and then copies a chosen part to AKD. The remote address, user,
// passwords and FTP root stay in AKDR; of the endpoint values only MaxSize4R is passed on.
bool TcmKioskManager::LoadFromRemoteDat(TcmKioskData* AKD, TcmKioskData* AKDR, const QString& ARemoteDatPath)
{
    if (!AKD || !AKDR || !VMFileExists(ARemoteDatPath)) return false;
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    try {
        // Decryption can fail by result or by exception. Both end as false before either station
        // has been changed.
        if (!VMDecryptFile(ARemoteDatPath, plain, QString::fromUtf8(VMBuild::ProgramKey))) return false;
    } catch (const std::exception& e) {
        Log(u"LoadFromRemoteDat: "_s + QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
        return false;
    }
    // Back to the start, as the document is loaded from the current position.
    plain.seek(0);
    TVMIniFile ini;
    ini.LoadFromStream(&plain);

    readRemote(*AKDR, ini);
    const QString& S = SKiosk;
    // Unlike in ReadKiosk, a missing ID keeps the one AKDR already has and does not mark the
    // document as empty.
    AKDR->SetID(ini.ReadInteger(S, u"ID"_s, AKDR->ID()));
    AKDR->SetAutoStartProcess(ini.ReadBoolean(S, u"AutoStartProcess"_s, AKDR->AutoStartProcess()));
    AKDR->SetDefaultPriorityOfIncludedDisc(
        ini.ReadString(S, u"DefaultPriorityOfIncludedDisc"_s, AKDR->DefaultPriorityOfIncludedDisc()));
    AKDR->SetDefaultPriorityOfPrintOnly(
        ini.ReadString(S, u"DefaultPriorityOfPrintOnly"_s, AKDR->DefaultPriorityOfPrintOnly()));
    AKDR->SetDefaultPriorityOfIncludedShare(
        ini.ReadString(S, u"DefaultPriorityOfIncludedShare"_s, AKDR->DefaultPriorityOfIncludedShare()));
    AKDR->SetIncludedDiscOrderIsHide(ini.ReadBoolean(S, u"IncludedDiscOrderIsHide"_s, AKDR->IncludedDiscOrderIsHide()));
    AKDR->SetPrintOnlyOrderIsHide(ini.ReadBoolean(S, u"PrintOnlyOrderIsHide"_s, AKDR->PrintOnlyOrderIsHide()));
    AKDR->SetAllowInputShareKey(ini.ReadBoolean(S, u"AllowInputShareKey"_s, AKDR->AllowInputShareKey()));
    AKDR->SetShareDataDeleteDay(ini.ReadInteger(S, u"ShareDataDeleteDay"_s, AKDR->ShareDataDeleteDay()));
    // The same lower bound of one day as in ReadKiosk.
    AKDR->SetDeleteDay(qMax(ini.ReadInteger(S, u"DeleteDay"_s, AKDR->DeleteDay()), 1));

    // Copied from AKDR and not read again, so both stations agree also where a key was missing and
    // AKDR kept its earlier value.
    AKD->SetID(AKDR->ID());
    AKD->SetAutoStartProcess(AKDR->AutoStartProcess());
    AKD->SetDefaultPriorityOfIncludedDisc(AKDR->DefaultPriorityOfIncludedDisc());
    AKD->SetDefaultPriorityOfPrintOnly(AKDR->DefaultPriorityOfPrintOnly());
    AKD->SetDefaultPriorityOfIncludedShare(AKDR->DefaultPriorityOfIncludedShare());
    AKD->SetIncludedDiscOrderIsHide(AKDR->IncludedDiscOrderIsHide());
    AKD->SetPrintOnlyOrderIsHide(AKDR->PrintOnlyOrderIsHide());
    AKD->SetMaxSize4R(AKDR->MaxSize4R());
    AKD->SetAllowInputShareKey(AKDR->AllowInputShareKey());
    AKD->SetShareDataDeleteDay(AKDR->ShareDataDeleteDay());
    AKD->SetDeleteDay(AKDR->DeleteDay());

    // Walks the manager's goods list, not the list of either station, and sets the flag in both. A
    // missing key resets it to false.
    if (FGoodsList) {
        for (int i = 0; i < FGoodsList->Count(); ++i) {
            const QString key = FGoodsList->Items(i)->GoodsCode() + u".UseOriginalSize"_s;
            const bool value = ini.ReadBoolean(SGoods, key, false);
            AKDR->Props().SetBoolean(key, value);
            AKD->Props().SetBoolean(key, value);
        }
    }
    return true;
}

// --- Saving ------------------------------------------------------------------------------

bool TcmKioskManager::SaveToIni(TcmKioskData* AKD, const QString& AIni, bool AFullSave)
{
    // The read-only state and a null station give false without touching the file; a failure while
    // writing reaches the caller as an exception instead.
    if (FIniIsReadOnly || !AKD) return false;
    Log(u"SaveToIni:"_s + QString::number(AKD->ID()), TVMLogType::ltStart);
    try {
        Log(u"STI:保存開始"_s, TVMLogType::ltExclamation);
        TVMIniFile ini;
        // The file's present content is loaded first, so entries that WriteSettings leaves out are
        // carried over into the new file.
        bindIni(ini, AIni);
        WriteSettings(*AKD, ini, AFullSave);
        Log(u"STI:INIアップデート"_s, TVMLogType::ltExclamation);
        // By now all settings have been gathered in the document. An exception raised while
        // gathering them skips this update.
        updateOwnerOnly(ini);
    } catch (...) {
        Log(u"SaveToIni:FALSE"_s, TVMLogType::ltEnd);
        // Passed on after the log entry that closes the one opened at the start, so start and end
        // entries stay paired.
        throw;
    }
    Log(u"SaveToIni:TRUE"_s, TVMLogType::ltEnd);
    return true;
}

// The counterpart of ReadKiosk and ReadSettings; a key changed here has to change there too. It is
// not a pure read of the station: it renews AllID and sets both HTTP addresses again.
void TcmKioskManager::WriteSettings(TcmKioskData& AKD, TVMIniFile& AIni, bool AFullSave)
{
    const bool isFTP = AKD.KioskType() == TcmKioskType::ktFTP;

    Log(u"STI:KIOSK情報"_s, TVMLogType::ltExclamation);
    const QString& S = SKiosk;
    AIni.WriteString(S, u"Type"_s, KioskTypeToStr(AKD.KioskType()));
    AIni.WriteInteger(S, u"ID"_s, AKD.ID());
    // Collected from the stations now in the registry, so the list is current at each save. The
    // station's own copy is replaced along with the file's.
    QList<qint32> allID;
    for (const auto& kd : FItems) allID.append(kd->ID());
    AKD.SetAllID(allID);
    AIni.WriteIntegerArray(S, u"AllID"_s, allID);
    AIni.WriteInteger(S, u"OrdavineID"_s, AKD.OrdavineID());
    AIni.WriteString(S, u"Path"_s, AKD.Path());
    AIni.WriteInteger(S, u"SortDir"_s, AKD.SortDir());
    writeBool(AIni, S, u"SortUseDate"_s, AKD.SortUseDate());
    writeBool(AIni, S, u"InputName"_s, AKD.InputName());
    writeBool(AIni, S, u"InputTelephone"_s, AKD.InputTelephone());
    AIni.WriteInteger(S, u"DeleteDay"_s, AKD.DeleteDay());
    // Turns line breaks and tabs into their marks, which keeps the text on one INI line;
    // readEscaped undoes it. InfoURL is treated the same way.
    AIni.WriteString(S, u"Greeting"_s, VMSPCharToStr(AKD.Greeting()));
    writeBool(AIni, S, u"AllowOpenInfoURL"_s, AKD.AllowOpenInfoURL());
    AIni.WriteString(S, u"InfoURL"_s, VMSPCharToStr(AKD.InfoURL()));
    AIni.WriteString(S, u"Password"_s, AKD.Password());
    AIni.WriteInt64(S, u"MaxOrderSize"_s, AKD.MaxOrderSize());
    AIni.WriteInt64(S, u"MinHDDFreeSize"_s, AKD.MinHDDFreeSize());
    AIni.WriteInt64(S, u"WPDThreadCopyBorderSize"_s, AKD.WPDThreadCopyBorderSize());
    writeBool(AIni, S, u"CanChangeBGFRColorPP"_s, AKD.CanChangeBGFRColorPP());
    writeBool(AIni, S, u"AutoStartProcess"_s, AKD.AutoStartProcess());
    AIni.WriteString(S, u"DefaultPriorityOfIncludedDisc"_s, AKD.DefaultPriorityOfIncludedDisc());
    AIni.WriteString(S, u"DefaultPriorityOfPrintOnly"_s, AKD.DefaultPriorityOfPrintOnly());
    AIni.WriteString(S, u"DefaultPriorityOfIncludedShare"_s, AKD.DefaultPriorityOfIncludedShare());
    writeBool(AIni, S, u"IncludedDiscOrderIsHide"_s, AKD.IncludedDiscOrderIsHide());
    writeBool(AIni, S, u"PrintOnlyOrderIsHide"_s, AKD.PrintOnlyOrderIsHide());
    writeBool(AIni, S, u"ConvertRAW"_s, AKD.ConvertRaw());
    writeBool(AIni, S, u"ConvertHEIC"_s, AKD.ConvertHEIC());
    writeBool(AIni, S, u"MultiLoad"_s, AKD.MultiLoad());
    writeBool(AIni, S, u"BlankSpaceAlert"_s, AKD.BlankSpaceAlert());
    writeBool(AIni, S, u"AllowInputShareKey"_s, AKD.AllowInputShareKey());
    writeBool(AIni, S, u"AllowSendAnywhere"_s, AKD.AllowSendAnywhere());
    AIni.WriteInteger(S, u"ShareDataDeleteDay"_s, AKD.ShareDataDeleteDay());
    AIni.WriteExtended(S, u"BlankSpaceAmbiguity"_s, AKD.BlankSpaceAmbiguity());
    // Stored as TRUE only for an FTP station; for any other type a set flag is lost with the save.
    writeBool(AIni, S, u"IsLaboMode"_s, AKD.IsLaboMode() && isFTP);
    if (!isFTP) {
        // These are the manager's values, not the ones the station holds.
        AIni.WriteString(S, u"OrdavineHttpURL"_s, GetOrdavineHttpURL());
        AIni.WriteString(S, u"OrdavineScriptPassword"_s, GetOrdavineScriptPassword());
        AIni.WriteInteger(S, u"OrdavineID"_s, GetOrdavineID());
    }
    AIni.WriteString(S, u"TaxMode"_s, KioskTaxModeToStr(AKD.TaxMode()));

    AIni.WriteInteger(SEditor, u"MaxZoomWidth"_s, AKD.MaxZoomSize().width());
    AIni.WriteInteger(SEditor, u"MaxZoomHeight"_s, AKD.MaxZoomSize().height());

    Log(u"STI:支払い情報"_s, TVMLogType::ltExclamation);
    // Writes the whole section anew, so methods removed from the list disappear from the file.
    writeMethods(AIni, SPayment, AKD.PaymentList());
    Log(u"STI:配送情報"_s, TVMLogType::ltExclamation);
    writeMethods(AIni, SShipment, AKD.ShipmentList());

    Log(u"STI:オルダヴィン用情報"_s, TVMLogType::ltExclamation);
    const QString& F = SKioskFTP;
    AIni.WriteString(F, u"RunMode"_s, KioskFTPRunModeToStr(AKD.RunMode()));
    AIni.WriteInteger(F, u"RedirectID"_s, AKD.RedirectID());
    AIni.WriteString(F, u"HostAddress"_s, AKD.HostAddress());
    AIni.WriteString(F, u"UserID"_s, AKD.UserID());
    AIni.WriteString(F, u"UserPassword"_s, AKD.UserPassword());
    // Sends the address through its setter before it is written. ReadKiosk assigns FHttpURL
    // directly for stations other than FTP, bypassing that setter.
    AKD.SetHttpURL(AKD.HttpURL());
    AIni.WriteString(F, u"HttpURL"_s, AKD.HttpURL());
    AIni.WriteString(F, u"ScriptPassword"_s, AKD.ScriptPassword());
    AIni.WriteString(F, u"FtpRoot"_s, AKD.FtpRoot());
    writeBool(AIni, F, u"UsePassiveMode"_s, AKD.UsePassiveMode());
    AIni.WriteInt64(F, u"MaxSize"_s, AKD.MaxSize());
    AIni.WriteInt64(F, u"OrderDivideSize"_s, AKD.OrderDivideSize());
    AIni.WriteInteger(F, u"NetInterval"_s, AKD.NetInterval());
    AIni.WriteInteger(F, u"SizeRate"_s, AKD.SizeRate());
    writeBool(AIni, F, u"AllowAutoSendMail"_s, AKD.AllowAutoSendMail());
    writeBool(AIni, F, u"AllowReceivedMail"_s, AKD.AllowReceivedMail());

    const QString& R = SKioskRemote;
    AIni.WriteString(R, u"HostAddress"_s, AKD.HostAddress4R());
    AIni.WriteString(R, u"UserID"_s, AKD.UserID4R());
    AIni.WriteString(R, u"UserPassword"_s, AKD.UserPassword4R());
    // Passes the remote address through its setter in the same way.
    AKD.SetHttpURL4R(AKD.HttpURL4R());
    AIni.WriteString(R, u"HttpURL"_s, AKD.HttpURL4R());
    AIni.WriteString(R, u"ScriptPassword"_s, AKD.ScriptPassword4R());
    AIni.WriteString(R, u"FtpRoot"_s, AKD.FtpRoot4R());
    writeBool(AIni, R, u"UsePassiveMode"_s, AKD.UsePassiveMode4R());
    AIni.WriteInt64(R, u"MaxSize"_s, AKD.MaxSize4R());

    for (const auto& field : RemoteShopFields)
        AIni.WriteString(SShopInfoRemote, key(field.Key), AKD.ShopInfoOfRemote().*field.Field);
    for (const auto& field : ShopFields)
        AIni.WriteString(SShopInfo, key(field.Key), AKD.ShopInfo().*field.Field);

    // The manager's flags are stored here, not those of AKD, so each station saved gets the same
    // set.
    writeBool(AIni, SExt, u"JPEG"_s, FAllowExtJPEG);
    writeBool(AIni, SExt, u"TIFF"_s, FAllowExtTIFF);
    writeBool(AIni, SExt, u"BMP"_s, FAllowExtBMP);
    writeBool(AIni, SExt, u"RAW"_s, FAllowExtRAW);
    writeBool(AIni, SExt, u"MOVIE"_s, FAllowExtMOVIE);
    writeBool(AIni, SExt, u"MUSIC"_s, FAllowExtMUSIC);

    // Without a full save the "[Goods]" section is left as bindIni loaded it from the file.
    if (AFullSave) {
        Log(u"STI:商品情報"_s, TVMLogType::ltExclamation);
        if (const TcmGoodsList* goodsList = AKD.GoodsList()) {
            const TVMProperties& props = AKD.Props();
            for (int i = 0; i < goodsList->Count(); ++i) {
                const TcmGoods* goods = goodsList->Items(i);
                const QString code = goods->GoodsCode();
                // Asks GetGoodsEnabled instead of reading the property directly, so the stored
                // flag is the one the manager works with.
                writeBool(AIni, SGoods, code + u".Enabled"_s, GetGoodsEnabled(goods, &props));
                for (const TGoodsPriceKey& price : goodsPriceKeys(goods->DefaultPrice)) {
                    const QString priceKey = code + price.Suffix;
                    // A price that was never set is written with the goods' default. From then on
                    // the file has an explicit value, and a later change of DefaultPrice does not
                    // reach this station by loading.
                    AIni.WriteInteger(SGoods, priceKey, props.GetInteger(priceKey, price.Default));
                }
                const QString originalSize = code + u".UseOriginalSize"_s;
                writeBool(AIni, SGoods, originalSize, props.GetBoolean(originalSize, false));
                AIni.WriteInteger(SGoods, code + u".SortIndex"_s, props.GetInteger(code + u".SortIndex"_s, -1));
            }
        }
    }

    Log(u"STI:オーダープライオリティ情報"_s, TVMLogType::ltExclamation);
    // Adds the per-order states to the same document, so they reach the file in the same update.
    SaveOrderStateToIni(&AKD, &AIni);
}

// Stores priority and automatic start of each order, with the order code as the key. Called for a
// full settings save and, on its own, by SaveAllOrderStateToIni.
void TcmKioskManager::SaveOrderStateToIni(TcmKioskData* AKD, TVMIniFile* AIni)
{
    if (!AKD || !AIni) return;
    const TcmKioskOrderList& orders = AKD->OrderList();
    // An empty list leaves both sections alone, so states stored earlier are not wiped while no
    // orders are loaded.
    if (orders.Count() == 0) return;
    // Emptied before writing, so orders no longer in the list do not keep an entry.
    AIni->EraseSection(SPriority);
    for (int i = 0; i < orders.Count(); ++i)
        AIni->WriteString(SPriority, orders.Items(i)->OrderCode(), orders.Items(i)->Priority());
    // A section of its own, separate from the station-wide key "AutoStartProcess" in "[Kiosk]".
    AIni->EraseSection(SAutoStartProcess);
    for (int i = 0; i < orders.Count(); ++i)
        writeBool(*AIni, SAutoStartProcess, orders.Items(i)->OrderCode(), orders.Items(i)->AutoStartProcess());
}

// Updates only the order states of each station file and leaves the other settings as they are on
// disk.
void TcmKioskManager::SaveAllOrderStateToIni()
{
    if (FIniIsReadOnly) return;
    Log(u"SaveAllOrderStateToIni"_s, TVMLogType::ltStart);
    try {
        for (int i = 0; i < Count(); ++i) {
            TcmKioskData* kd = Items(i);
            TVMIniFile ini;
            // The whole file has to be loaded first: the update writes the document back, and the
            // other sections must be in it.
            bindIni(ini, kd->IniPath());
            SaveOrderStateToIni(kd, &ini);
            updateOwnerOnly(ini);
        }
    } catch (...) {
        Log(u"SaveAllOrderStateToIni"_s, TVMLogType::ltEnd);
        // Stations handled before the exception are already saved; the ones after it are not
        // attempted.
        throw;
    }
    Log(u"SaveAllOrderStateToIni"_s, TVMLogType::ltEnd);
}
