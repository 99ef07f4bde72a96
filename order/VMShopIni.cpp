// TcmShopData: reading and writing shopdata.ini.

#include "VMShop.h"
#include "VMShopUtil.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMCatalog.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QFileInfo>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Moves one order between a TcmShopData object and its shopdata.ini. Loading reads the general
// section first, because the load source, share code and priority found there steer the later
// steps, then checks the order's files, and then fills the goods, forwarding, catalog, group, disc
// and export data. Saving writes the same sections back and adds one section per listed file,
// named after the file; a leading colon marks the sections that belong to the whole order. Disc
// and export entries refer to goods by code and to paths relative to the root folder, so the goods
// list and the root must be in place before they are read.
const QString Info = u":Info"_s;
const QString GoodsPropertiesSection = u":GoodsProperties"_s;
const QString Forwarding = u":Forwarding"_s;
const QString Remote = u":Remote"_s;
const QString CatalogInfoSection = u":CatalogInfo"_s;
const QString GroupCodesSection = u":GroupCodes"_s;
const QString DiscImagesSection = u":DiscImages"_s;
const QString ExportedInfosSection = u":ExportedInfos"_s;

// Relative paths are stored with "\" and read with either separator.
QString toStored(const QString& ARoot, const QString& APath)
{
    // An unset path stays an empty string. The readers test for emptiness to drop an entry, so it
    // must not turn into some relative form of the root folder.
    if (APath.isEmpty()) return QString();
    return VMExtractRelativePath(ARoot, APath).replace(u'/', u'\\');
}

QString fromStored(const QString& ARoot, const QString& AText)
{
    // The counterpart of the empty case in toStored: an empty value must not expand to the root
    // folder itself, which exists and would pass the directory checks in the readers.
    if (AText.isEmpty()) return QString();
    // Separators are unified before the path is expanded, so "disc\a" and "disc/a" give the same
    // result. The copy is needed because QString::replace changes its object and AText is const.
    const QString relative = QString(AText).replace(u'\\', u'/');
    QString path = VMExpandRelativePath(ARoot, relative);
    // A stored text that ends in a separator names a folder, and its closing delimiter is put back
    // in case the expansion dropped it. The stored form "disc\" therefore comes back with a
    // trailing delimiter, while "disc\a.img" does not.
    if (relative.endsWith(u'/')) path = VMIncludePathDelimiter(path);
    return path;
}

// The number of entries a list section can describe: its count, bounded by its keys.
int boundedCount(TVMIniFile& AIni, const QString& ASection, qint32 ANum)
{
    // A section that is absent, or a count of zero or less, describes no entries, so the callers'
    // loops do not run.
    const TVMIniSection* section = AIni.FindSection(ASection);
    if (!section || ANum <= 0) return 0;
    // An entry takes up at least one key, so a count above the number of keys cannot be real. With
    // Num=1000000 in a section of 9 keys the loop runs 9 times, not a million. The Num key is
    // counted too, so the bound is loose and the readers still have to skip entries that turn out
    // empty.
    return qMin(ANum, section->Keys().Count());
}

// Ties an ini key to the member that holds its value. Loading and saving both loop over the table
// below, so a field added there is read and written without touching either method, and the key
// cannot differ between the two.
struct TRemoteKey
{
    const char16_t* Key;
    QString TcmRemoteShopInfo::*Field;
};
constexpr TRemoteKey RemoteKeys[] = {
    {u"ShopName", &TcmRemoteShopInfo::ShopName},     {u"ContactName", &TcmRemoteShopInfo::ContactName},
    {u"ZipCode", &TcmRemoteShopInfo::ZipCode},       {u"Prefecture", &TcmRemoteShopInfo::Prefecture},
    {u"Address1", &TcmRemoteShopInfo::Address1},     {u"Address2", &TcmRemoteShopInfo::Address2},
    {u"EMail", &TcmRemoteShopInfo::EMail},           {u"URL", &TcmRemoteShopInfo::URL},
    {u"TEL", &TcmRemoteShopInfo::TEL},               {u"FAX", &TcmRemoteShopInfo::FAX},
};

}  // namespace

// Overwrites the members from the general section. A missing key gives an empty text or 0, except
// where a line passes its own default. It has to run before the other steps of LoadShopDataIni,
// which test LoadSource, ShareOrderCode and Priority.
void TcmShopData::ReadInfo(TVMIniFile& AIni)
{
    auto str = [&AIni](const char16_t* AKey) { return AIni.ReadString(Info, QString::fromUtf16(AKey), QString()); };
    auto num = [&AIni](const char16_t* AKey) { return AIni.ReadInteger(Info, QString::fromUtf16(AKey), 0); };
    UserName = str(u"UserName");
    UserFurigana = str(u"UserFurigana");
    UserTelephone = str(u"UserTelephone");
    UserMobile = str(u"UserMobile");
    UserZip = str(u"UserZip");
    UserPrefecture = str(u"UserPrefecture");
    UserAddress1 = str(u"UserAddress1");
    UserAddress2 = str(u"UserAddress2");
    UserMail = str(u"UserMail");
    // Undoes the VMSPCharToStr conversion that WriteInfo applies to the comment. The two calls
    // form a pair, and changing one alone would alter the text on each round trip through the
    // file.
    UserComment = VMStrToSPChar(str(u"UserComment"));
    UserNameS = str(u"UserNameS");
    UserFuriganaS = str(u"UserFuriganaS");
    UserTelephoneS = str(u"UserTelephoneS");
    UserMobileS = str(u"UserMobileS");
    UserZipS = str(u"UserZipS");
    UserPrefectureS = str(u"UserPrefectureS");
    UserAddress1S = str(u"UserAddress1S");
    UserAddress2S = str(u"UserAddress2S");
    LaboData = AIni.ReadBoolean(Info, u"LaboData"_s, false);
    VMLogObject(this, u"LSDI:Loaded UserData"_s, TVMLogType::ltExclamation);
    PaymentCode = str(u"PaymentCode");
    ShipmentCode = str(u"ShipmentCode");
    PaymentName = str(u"PaymentName");
    ShipmentName = str(u"ShipmentName");
    PaymentFee = num(u"PaymentFee");
    ShipmentFee = num(u"ShipmentFee");
    VMLogObject(this, u"LSDI:Loaded Payment And Shioment"_s, TVMLogType::ltExclamation);
    TotalDiscNum = num(u"TotalDiscNum");
    TotalPrintNum = num(u"TotalPrintNum");
    TotalDiscPrice = num(u"TotalDiscPrice");
    TotalPrintPrice = num(u"TotalPrintPrice");
    TotalPrice = num(u"TotalPrice");
    // The default is true here, while LaboData defaults to false, so an ini that lacks this key
    // switches the setting on.
    UsePaymentPerson = AIni.ReadBoolean(Info, u"UsePaymentPerson"_s, true);
    VMLogObject(this, u"LSDI:Loaded Total Info"_s, TVMLogType::ltExclamation);
    OrderCode = str(u"OrderCode");
    // Enumerations are kept in the file as text and go through matching converters in both
    // directions, so the numeric order of the enum values does not matter to existing files. A
    // missing key hands the converter an empty text, and the converter picks the value.
    GeneratorType = StrToShopDataGeneratorType(str(u"GeneratorType"));
    GeneratorVersion = str(u"GeneratorVersion");
    GeneratorBuild = str(u"GeneratorBuild");
    LoadSource = StrToShopDataLoadSource(str(u"LoadSource"));
    LoadSourceName = str(u"LoadSourceName");
    ShareOrderCode = str(u"ShareOrderCode");
    ShareGoodsCode = str(u"ShareGoodsCode");
    OriginalID = num(u"OriginalID");
    OriginalFolderName = str(u"OriginalFolderName");
    OriginalShopDataType = StrToShopDataType(str(u"OriginalShopDataType"));
    // Without a stored date the order gets the moment of loading, taken from the owner's clock if
    // there is an owner and from the system otherwise. The next save writes that moment into the
    // file, so it then stays fixed.
    Date = AIni.ReadDateTime(Info, u"Date"_s, VMQDateTimeToDateTime(FOwner ? FOwner->Now() : QDateTime::currentDateTime()));
    Status = StrToShopDataStatus(str(u"Status"));
    Priority = AIni.ReadString(Info, u"Priority"_s, u"C"_s);
    // Passes the member's present value as the default, so a missing key leaves CompleteDate as it
    // was and does not reset it.
    CompleteDate = AIni.ReadDateTime(Info, u"CompleteDate"_s, CompleteDate);
    LastErrorMessage = str(u"LastErrorMessage");
    VMLogObject(this, u"LSDI:General Info"_s, TVMLogType::ltExclamation);

    // The three mixed lists belong to mixed orders only. For another type they are not read, and
    // the members keep their contents.
    if (OriginalShopDataType == TcmShopDataType::sdtMix) {
        QList<qint32> ids;
        // Empty parts and parts that are not numbers are dropped without failing the load. The
        // text 12, tab, tab, x, tab, 7 splits into "12", "x" and "7" and yields the IDs 12 and 7.
        for (const QString& part : str(u"MixedIDs").split(u'\t', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint32 id = part.trimmed().toInt(&ok);
            if (ok) ids.append(id);
        }
        MixedIDs = ids;
        MixedFolderNames = str(u"MixedFolderNames").split(u'\t', Qt::SkipEmptyParts);
        TcmShopDataTypes types;
        for (const QString& part : str(u"MixedShopDataTypes").split(u'\t', Qt::SkipEmptyParts))
            types.append(StrToShopDataType(part.trimmed()));
        MixedShopDataTypes = types;
    }
}

// Mirrors ReadInfo key by key, so a key added to one must be added to the other or its value is
// lost on the next load. The section is not erased first, which lets keys unknown to this method
// survive a save.
void TcmShopData::WriteInfo(TVMIniFile& AIni)
{
    auto str = [&AIni](const char16_t* AKey, const QString& AValue) {
        // An ini value ends with its line. A line break inside a value would make the rest of it
        // read as a separate line, so texts are flattened before they are written.
        AIni.WriteString(Info, QString::fromUtf16(AKey), VMOneLine(AValue));
    };
    auto num = [&AIni](const char16_t* AKey, qint32 AValue) { AIni.WriteInteger(Info, QString::fromUtf16(AKey), AValue); };
    str(u"OrderCode", OrderCode);
    str(u"GeneratorType", ShopDataGeneratorTypeToStr(GeneratorType));
    str(u"GeneratorVersion", GeneratorVersion);
    str(u"GeneratorBuild", GeneratorBuild);
    str(u"LoadSource", ShopDataLoadSourceToStr(LoadSource));
    str(u"LoadSourceName", LoadSourceName);
    str(u"ShareOrderCode", ShareOrderCode);
    str(u"ShareGoodsCode", ShareGoodsCode);
    num(u"OriginalID", OriginalID);
    str(u"OriginalShopDataType", ShopDataTypeToStr(OriginalShopDataType));
    str(u"OriginalFolderName", OriginalFolderName);
    AIni.WriteDateTime(Info, u"Date"_s, Date);
    AIni.WriteBoolean(Info, u"LaboData"_s, LaboData);
    str(u"UserName", UserName);
    str(u"UserFurigana", UserFurigana);
    str(u"UserTelephone", UserTelephone);
    str(u"UserMobile", UserMobile);
    str(u"UserZip", UserZip);
    str(u"UserPrefecture", UserPrefecture);
    str(u"UserAddress1", UserAddress1);
    str(u"UserAddress2", UserAddress2);
    str(u"UserMail", UserMail);
    // Calls WriteString directly instead of the helper above, because VMSPCharToStr prepares the
    // comment in a form that ReadInfo can turn back; flattening it with VMOneLine is left out on
    // purpose of that pairing.
    AIni.WriteString(Info, u"UserComment"_s, VMSPCharToStr(UserComment));
    str(u"UserNameS", UserNameS);
    str(u"UserFuriganaS", UserFuriganaS);
    str(u"UserTelephoneS", UserTelephoneS);
    str(u"UserMobileS", UserMobileS);
    str(u"UserZipS", UserZipS);
    str(u"UserPrefectureS", UserPrefectureS);
    str(u"UserAddress1S", UserAddress1S);
    str(u"UserAddress2S", UserAddress2S);
    str(u"PaymentCode", PaymentCode);
    str(u"ShipmentCode", ShipmentCode);
    str(u"PaymentName", PaymentName);
    str(u"ShipmentName", ShipmentName);
    num(u"PaymentFee", PaymentFee);
    num(u"ShipmentFee", ShipmentFee);
    num(u"TotalDiscNum", TotalDiscNum);
    num(u"TotalPrintNum", TotalPrintNum);
    num(u"TotalDiscPrice", TotalDiscPrice);
    num(u"TotalPrintPrice", TotalPrintPrice);
    num(u"TotalPrice", TotalPrice);
    AIni.WriteBoolean(Info, u"UsePaymentPerson"_s, UsePaymentPerson);
    str(u"Status", ShopDataStatusToStr(Status));
    str(u"Priority", Priority);
    AIni.WriteDateTime(Info, u"CompleteDate"_s, CompleteDate);
    str(u"LastErrorMessage", LastErrorMessage);

    VMLogObject(this, u"SSDI:Mixed ID処理"_s, TVMLogType::ltExclamation);
    QString ids, names, types;
    // For an order that is not mixed the three texts stay empty and are still written, which
    // clears lists left in the file from an earlier save.
    if (OriginalShopDataType == TcmShopDataType::sdtMix) {
        for (qint32 id : MixedIDs) ids += QString::number(id) + u'\t';
        for (const QString& name : MixedFolderNames) names += VMOneLine(name, true) + u'\t';
        for (TcmShopDataType type : MixedShopDataTypes) types += ShopDataTypeToStr(type) + u'\t';
    }
    // Each item was followed by a tab, so the IDs 12 and 7 give "12", tab, "7", tab. Trimming
    // removes the last tab, and ReadInfo splits the rest at the tabs again.
    AIni.WriteString(Info, u"MixedIDs"_s, VMTrim(ids));
    AIni.WriteString(Info, u"MixedFolderNames"_s, VMTrim(names));
    AIni.WriteString(Info, u"MixedShopDataTypes"_s, VMTrim(types));
}

void TcmShopData::ReadDiscImages(TVMIniFile& AIni)
{
    // The list is rebuilt from the file, so loading the same order twice does not double its
    // entries.
    FDiscImages.Clear();
    const int num = boundedCount(AIni, DiscImagesSection, AIni.ReadInteger(DiscImagesSection, u"Num"_s, 0));
    for (int n = 0; n < num; ++n) {
        // All images share one section and are told apart by a numbered prefix, as in
        // "Image0.Goods" and "Image1.Goods". WriteDiscImages builds the same prefix, and both must
        // agree.
        const QString head = u"Image"_s + QString::number(n) + u'.';
        auto str = [&](const char16_t* AKey) {
            return AIni.ReadString(DiscImagesSection, head + QString::fromUtf16(AKey), QString());
        };
        TcmGoods* goods = FGoodsList ? FGoodsList->FindGoods(str(u"Goods")) : nullptr;
        // An image whose goods code is not in the goods list is dropped. This exit also covers a
        // null FGoodsList, which is why the parent lookup that follows uses the list without
        // testing it. The parent is optional and may be null.
        if (!goods) continue;
        TcmGoods* parent = FGoodsList->FindGoods(str(u"ParentGoods"));
        QString imageRel = str(u"ImageFile");
        const QString imageFile = fromStored(FRootDir, imageRel);
        const QString originalDir = fromStored(FRootDir, str(u"OriginalDir"));
        const TcmGoodsDiscType discType = goods->DiscSetting.DiscType;
        // DVD and Blu-ray goods do not need an image file on disk. Their image name is derived
        // from the last folder of the source path, so a source folder ending in "MOVIE1/" gives
        // "MOVIE1.iso". The choice depends on the goods' own disc setting, while the stored
        // DiscType is only passed on to the list.
        if (discType == TcmGoodsDiscType::dtDVD || discType == TcmGoodsDiscType::dtBluray) {
            imageRel = VMExtractLastName(VMExcludePathDelimiter(originalDir)) + u".iso"_s;
        } else if (!VMFileExists(imageFile)) {
            // For the other disc types the image file is the thing to be burned from, so an entry
            // whose file has gone is left out.
            continue;
        }
        // The source folder is required for every disc type. A dropped entry is absent from
        // FDiscImages, so the next save removes it from the ini as well.
        if (originalDir.isEmpty() || !VMDirectoryExists(originalDir)) continue;
        FDiscImages.Add(StrToGoodsDiscType(str(u"DiscType")), goods, parent, str(u"DiscLabel"), imageFile, imageRel,
                        originalDir, AIni.ReadInteger(DiscImagesSection, head + u"DiscNo"_s, 0),
                        AIni.ReadInteger(DiscImagesSection, head + u"MaxDiscNo"_s, 0));
    }
}

void TcmShopData::WriteDiscImages(TVMIniFile& AIni)
{
    // Erasing first removes the numbered keys of an earlier, longer list. With an empty list the
    // method stops after this, and the file has no such section, which the reader takes as a count
    // of 0.
    AIni.EraseSection(DiscImagesSection);
    if (FDiscImages.Count() == 0) return;
    // The count includes images that are skipped below for lack of goods, because the prefix
    // follows the list index. With three images and no goods on the second, Num is 3 and only
    // Image0 and Image2 have keys; a count of 2 would hide Image2 from the reader.
    AIni.WriteInteger(DiscImagesSection, u"Num"_s, FDiscImages.Count());
    for (int n = 0; n < FDiscImages.Count(); ++n) {
        const TcmShopDataDiscImage* image = FDiscImages.Items(n);
        if (!image->Goods) continue;
        const QString head = u"Image"_s + QString::number(n) + u'.';
        auto str = [&](const char16_t* AKey, const QString& AValue) {
            AIni.WriteString(DiscImagesSection, head + QString::fromUtf16(AKey), VMOneLine(AValue));
        };
        str(u"DiscType", GoodsDiscTypeToStr(image->DiscType));
        str(u"Goods", image->Goods->GoodsCode());
        // Written only when there is a parent. As the section was erased beforehand, a missing key
        // reliably stands for no parent.
        if (image->ParentGoods) str(u"ParentGoods", image->ParentGoods->GoodsCode());
        str(u"DiscLabel", image->DiscLabel);
        // Paths are stored relative to the order's own root, also when SaveShopDataIni writes into
        // a different folder, so the order folder can be moved as a whole and its entries still
        // resolve.
        str(u"ImageFile", toStored(FRootDir, image->ImageFile));
        str(u"OriginalDir", toStored(FRootDir, image->OriginalDir));
        AIni.WriteInteger(DiscImagesSection, head + u"DiscNo"_s, image->DiscNo);
        AIni.WriteInteger(DiscImagesSection, head + u"MaxDiscNo"_s, image->MaxDiscNo);
    }
}

// Works like ReadDiscImages but with other conditions: the Key text is what an entry must have,
// while goods and parent may both be null.
void TcmShopData::ReadExportedInfos(TVMIniFile& AIni)
{
    FExportedInfos.Clear();
    const int num = boundedCount(AIni, ExportedInfosSection, AIni.ReadInteger(ExportedInfosSection, u"Num"_s, 0));
    for (int n = 0; n < num; ++n) {
        const QString head = u"Info"_s + QString::number(n) + u'.';
        auto str = [&](const char16_t* AKey) {
            return AIni.ReadString(ExportedInfosSection, head + QString::fromUtf16(AKey), QString());
        };
        const QString key = str(u"Key");
        if (key.isEmpty()) continue;
        TcmGoods* goods = FGoodsList ? FGoodsList->FindGoods(str(u"Goods")) : nullptr;
        TcmGoods* parent = FGoodsList ? FGoodsList->FindGoods(str(u"ParentGoods")) : nullptr;
        const QString originalDir = fromStored(FRootDir, str(u"OriginalDir"));
        // An export record is of use only while its source folder exists, so records of removed
        // folders disappear on load and, with the next save, from the file.
        if (originalDir.isEmpty() || !VMDirectoryExists(originalDir)) continue;
        FExportedInfos.Add(goods, parent, originalDir, AIni.ReadBoolean(ExportedInfosSection, head + u"IsFree"_s, false),
                           key, str(u"Suffix"));
    }
}

void TcmShopData::WriteExportedInfos(TVMIniFile& AIni)
{
    // The section is rewritten as a whole, so shortening the list leaves no old "Info" keys
    // behind.
    AIni.EraseSection(ExportedInfosSection);
    if (FExportedInfos.Count() == 0) return;
    AIni.WriteInteger(ExportedInfosSection, u"Num"_s, FExportedInfos.Count());
    for (int n = 0; n < FExportedInfos.Count(); ++n) {
        const TcmShopDataExportedInfo* info = FExportedInfos.Items(n);
        const QString head = u"Info"_s + QString::number(n) + u'.';
        auto str = [&](const char16_t* AKey, const QString& AValue) {
            AIni.WriteString(ExportedInfosSection, head + QString::fromUtf16(AKey), VMOneLine(AValue));
        };
        // Every record is written, even one with an empty key, to keep prefix and list index
        // equal. ReadExportedInfos skips such a record when it comes back.
        str(u"Key", info->Key);
        if (info->Goods) str(u"Goods", info->Goods->GoodsCode());
        if (info->ParentGoods) str(u"ParentGoods", info->ParentGoods->GoodsCode());
        str(u"OriginalDir", toStored(FRootDir, info->OriginalDir));
        str(u"Suffix", info->Suffix);
        AIni.WriteBoolean(ExportedInfosSection, head + u"IsFree"_s, info->IsFree);
    }
}

// Returns true only if the order's files pass the check and no step throws a standard exception.
// After a failure the members read so far keep their new values, so the caller should discard the
// object, as TcmShopDataManager::Add does. AInstantLoad leaves the file list for a later LoadFiles
// call.
bool TcmShopData::LoadShopDataIni(const QString& ARootDir, bool AInstantLoad)
{
    // The root comes first because the ini path and the file folder used below belong to it.
    SetRootDir(ARootDir);
    SetShopDataLastError(QString());
    VMLogObject(this,
                u"LoadShopDataIni:"_s + u"Root:%1 InstantLoad:%2"_s.arg(ARootDir, AInstantLoad ? u"TRUE"_s : u"FALSE"_s),
                TVMLogType::ltStart);
    bool result = false;
    try {
        TVMIniFile ini(FShopDataIniFile);
        // The steps run inside a lambda so that an early return leaves only the lambda, and the
        // closing log entry is written on each of these ways out.
        result = [&] {
            ReadInfo(ini);
            // A shared order may lack its own copies of the files. Only then is the source order
            // looked up, and it must already be in the owner's list.
            if (LoadSource == TcmShopDataLoadSource::sdlsShare && !FOwner->CheckFiles(&ini, FFileDir)) {
                TcmShopData* parent = FOwner->FindItemOnTheOrderCode(ShareOrderCode);
                // An order that names itself as its source is treated like a missing one, since
                // copying its files from itself could not supply anything.
                if (!parent || parent == this) {
                    VMLogObject(this, u"LSDI:Parent Share Order Not Found"_s, TVMLogType::ltExclamation);
                    SetShopDataLastError(u"「ソルベナ」の元オーダーが削除されています(%1)"_s.arg(ShareOrderCode));
                    return false;
                }
                // Copies what is missing from the source order and fills the file list. The
                // LoadFiles call near the end then finds the files loaded and returns at once.
                if (!FOwner->LoadFiles(this, parent, false)) return false;
            }
            // Applies to every order, including one whose files were just copied. A single missing
            // file fails the load before the remaining sections are read.
            if (!FOwner->CheckFiles(&ini, FFileDir)) return false;
            ResearchIncludedGoods(&ini);
            LoadGoodsPropertiesFromIni(&ini, &GoodsProperties);
            VMLogObject(this, u"LSDI:Loaded Goods Property"_s, TVMLogType::ltExclamation);
            VMLogObject(this, u"LSDI:for forwarding"_s, TVMLogType::ltExclamation);
            ForwardingSourceID = ini.ReadString(Forwarding, u"ForwardingSourceID"_s, QString());
            ForwardingSourceMCode = ini.ReadString(Forwarding, u"ForwardingSourceMCode"_s, QString());
            ForwardingSourceOrderCode = ini.ReadString(Forwarding, u"ForwardingSourceOrderCode"_s, QString());
            VMLogObject(this, u"LSDI:for remote"_s, TVMLogType::ltExclamation);
            for (const TRemoteKey& key : RemoteKeys)
                ShopInfoOfRemote.*key.Field = ini.ReadString(Remote, QString::fromUtf16(key.Key), QString());
            VMLogObject(this, u"LSDI:Catalog Total Info"_s, TVMLogType::ltExclamation);
            TcaTotalInfo& info = *FCatalogInfo;
            info.TotalSize = ini.ReadInt64(CatalogInfoSection, u"TotalSize"_s, 0);
            info.TotalNum = ini.ReadInteger(CatalogInfoSection, u"TotalNum"_s, 0);
            info.JpegNum = ini.ReadInteger(CatalogInfoSection, u"JpegNum"_s, 0);
            info.TiffNum = ini.ReadInteger(CatalogInfoSection, u"TiffNum"_s, 0);
            info.BmpNum = ini.ReadInteger(CatalogInfoSection, u"BmpNum"_s, 0);
            info.RawNum = ini.ReadInteger(CatalogInfoSection, u"RawNum"_s, 0);
            info.MovieNum = ini.ReadInteger(CatalogInfoSection, u"MovieNum"_s, 0);
            info.MusicNum = ini.ReadInteger(CatalogInfoSection, u"MusicNum"_s, 0);
            info.TotalMovieLengthSec = ini.ReadExtended(CatalogInfoSection, u"TotalMovieLengthSec"_s, 0);
            GroupCodes.clear();
            const int groups = boundedCount(ini, GroupCodesSection, ini.ReadInteger(GroupCodesSection, u"Num"_s, 0));
            // Codes are rebuilt from the loop index, not read from the file, so they have to run
            // 0, 1, 2 without gaps. FixGroupCodes in the manager renumbers the groups into that
            // form.
            for (int i = 0; i < groups; ++i)
                GroupCodes.append({QString::number(i),
                                   ini.ReadString(GroupCodesSection, u"Name_"_s + QString::number(i), QString())});
            VMLogObject(this, u"LSDI:Loaded Group Info"_s, TVMLogType::ltExclamation);
            static const QString Letters = u"ABCDEF"_s;
            // Only one capital letter from A to F is accepted: "B" stays, while "b", "AB" and an
            // empty text become "C". The length is tested first because an empty text has no
            // character 0.
            if (Priority.size() != 1 || !Letters.contains(Priority[0])) Priority = u"C"_s;
            VMLogObject(this, u"LSDI:Loaded Priority"_s, TVMLogType::ltExclamation);
            ReadDiscImages(ini);
            VMLogObject(this, u"LSDI:Loaded Disc Info"_s, TVMLogType::ltExclamation);
            ReadExportedInfos(ini);
            VMLogObject(this, u"LSDI:Loaded Exported Info"_s, TVMLogType::ltExclamation);
            // Has to follow the group section, because LoadFiles takes group names from GroupCodes
            // and then renumbers them. Its result is not looked at, so the order counts as loaded
            // even if the list could not be filled.
            if (!AInstantLoad && FOwner) {
                FOwner->LoadFiles(this, nullptr, false);
                VMLogObject(this, u"LSDI:Loaded Files"_s, TVMLogType::ltExclamation);
            }
            return true;
        }();
    } catch (const std::exception& e) {
        VMLogObject(this, u"LSDI:Failure -> "_s + QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
        result = false;
    }
    VMLogObject(this, u"LoadShopDataIni:"_s + (result ? u"TRUE"_s : u"FALSE"_s), TVMLogType::ltEnd);
    return result;
}

// An empty path saves into the order's own root, another path into that folder, which must exist
// already. The present file is read and updated in place, so sections and keys this method does
// not handle are carried over.
bool TcmShopData::SaveShopDataIni(const QString& APath)
{
    VMLogObject(this, u"SaveShopDataIni:"_s + APath, TVMLogType::ltStart);
    // The destructor writes the closing log entry, so each return below is matched with the start
    // entry without repeating the call.
    struct TEnd
    {
        TcmShopData* Self;
        ~TEnd() { VMLogObject(Self, u"SaveShopDataIni"_s, TVMLogType::ltEnd); }
    } end{this};

    // Read-only mode reports success without writing anything, so callers do not treat the skipped
    // save as an error.
    if (FOwner && FOwner->IniIsReadOnly) {
        VMLogObject(this, u"SSDI:ReadOnly -> Exit"_s, TVMLogType::ltExclamation);
        return true;
    }
    QString folder;
    if (APath.trimmed().isEmpty()) {
        if (FRootDir.isEmpty()) return false;
        folder = FRootDir;
    } else {
        folder = VMIncludePathDelimiter(APath);
    }
    if (!VMDirectoryExists(folder)) return false;
    const QString file = folder + u"shopdata.ini"_s;

    VMLogObject(this, u"SSDI:Load Ini"_s, TVMLogType::ltExclamation);
    std::unique_ptr<TVMIniFile> ini;
    try {
        // If the present file cannot be read, the save stops before writing. Starting from an
        // empty ini would drop what the file holds beyond the values written here.
        ini = std::make_unique<TVMIniFile>(file);
    } catch (const std::exception& e) {
        VMLogObject(this, u"SSDI:Load Ini failure -> "_s + QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
        return false;
    }
    VMLogObject(this, u"SSDI:全体設定の保存"_s, TVMLogType::ltExclamation);
    WriteInfo(*ini);
    VMLogObject(this, u"SSDI:商品固有情報保存"_s, TVMLogType::ltExclamation);
    SaveGoodsPropertiesToIni(ini.get(), &GoodsProperties);
    VMLogObject(this, u"SSDI:for forwarding"_s, TVMLogType::ltExclamation);
    const std::pair<const char16_t*, const QString*> forwarding[] = {
        {u"ForwardingSourceID", &ForwardingSourceID},
        {u"ForwardingSourceMCode", &ForwardingSourceMCode},
        {u"ForwardingSourceOrderCode", &ForwardingSourceOrderCode}};
    for (const auto& [key, value] : forwarding) {
        // An empty value removes its key. Reading gives an empty text for a missing key, so
        // nothing is lost, and an order that was not forwarded carries no such keys.
        if (value->isEmpty()) ini->DeleteKey(Forwarding, QString::fromUtf16(key));
        else ini->WriteString(Forwarding, QString::fromUtf16(key), VMOneLine(*value));
    }
    VMLogObject(this, u"SSDI:for remote"_s, TVMLogType::ltExclamation);
    for (const TRemoteKey& key : RemoteKeys)
        ini->WriteString(Remote, QString::fromUtf16(key.Key), VMOneLine(ShopInfoOfRemote.*key.Field));
    VMLogObject(this, u"SSDI:カタログ情報保存"_s, TVMLogType::ltExclamation);
    VMLogObject(this, u"LSDI:Catalog Total Info"_s, TVMLogType::ltExclamation);
    const TcaTotalInfo& info = *FCatalogInfo;
    ini->WriteInt64(CatalogInfoSection, u"TotalSize"_s, info.TotalSize);
    ini->WriteInteger(CatalogInfoSection, u"TotalNum"_s, info.TotalNum);
    ini->WriteInteger(CatalogInfoSection, u"JpegNum"_s, info.JpegNum);
    ini->WriteInteger(CatalogInfoSection, u"TiffNum"_s, info.TiffNum);
    ini->WriteInteger(CatalogInfoSection, u"BmpNum"_s, info.BmpNum);
    ini->WriteInteger(CatalogInfoSection, u"RawNum"_s, info.RawNum);
    ini->WriteInteger(CatalogInfoSection, u"MovieNum"_s, info.MovieNum);
    ini->WriteInteger(CatalogInfoSection, u"MusicNum"_s, info.MusicNum);
    ini->WriteExtended(CatalogInfoSection, u"TotalMovieLengthSec"_s, info.TotalMovieLengthSec);
    VMLogObject(this, u"SSDI:グループ情報保存"_s, TVMLogType::ltExclamation);
    ini->WriteInteger(GroupCodesSection, u"Num"_s, qint32(GroupCodes.size()));
    // The key is built from the group's code, so code 0 with the value "Family" becomes
    // Name_0=Family. LoadShopDataIni asks for Name_0, Name_1 and so on, which is why the codes
    // must be consecutive numbers.
    for (const TVMEasyProperty& group : GroupCodes)
        ini->WriteString(GroupCodesSection, u"Name_"_s + VMOneLine(group.Name), VMOneLine(group.Value));
    VMLogObject(this, u"SSDI:ディスクイメージ情報保存"_s, TVMLogType::ltExclamation);
    WriteDiscImages(*ini);
    VMLogObject(this, u"SSDI:書き出し情報保存"_s, TVMLogType::ltExclamation);
    WriteExportedInfos(*ini);

    VMLogObject(this, u"SSDI:ファイル毎情報保存"_s, TVMLogType::ltExclamation);
    // After an instant load the file list may be empty. The loop then does nothing and the file
    // sections already in the ini stay, so such a save keeps the stored file properties.
    for (const auto& entry : FFiles.List()) {
        const QString section = entry->Name();
        // LoadFiles makes the same test, so a file skipped here still appears in the order, but
        // with no stored properties.
        if (!VMIsFileSectionName(section)) {
            VMLogObject(this, u"SSDI:file name cannot name a section -> "_s + VMOneLine(section),
                        TVMLogType::ltExclamation);
            continue;
        }
        const TVMProperties& props = entry->Props();
        // Erasing first lets default values be left out below. If Rotate goes from 90 back to 0,
        // no key is written, and without the erase the old 90 would return on the next load.
        ini->EraseSection(section);
        ini->WriteString(section, u"Name"_s, VMOneLine(VMHalfKanaToFullWidth(VMPropStr(props, u"Name"_s, section))));
        if (const qint32 rotate = VMPropInt(props, u"Rotate"_s); rotate != 0)
            ini->WriteInteger(section, u"Rotate"_s, rotate);
        if (const double duration = VMPropDouble(props, u"Duration"_s); duration != 0)
            ini->WriteExtended(section, u"Duration"_s, duration);
        ini->WriteDateTime(section, u"Date"_s, VMPropDate(props, u"Date"_s, entry->Date()));
        ini->WriteBoolean(section, u"DateFromMeta"_s, VMPropBool(props, u"DateFromMeta"_s));
        if (const qint32 group = VMPropInt(props, u"GroupCode"_s); group != 0)
            ini->WriteInteger(section, u"GroupCode"_s, group);
        // The class is tested because the stored pointer is untyped and is cast to TcmGoods. The
        // file gets the goods code, as an address means nothing in the next run; LoadFiles turns
        // the code back into a pointer.
        if (props.ItemExists(u"AssistFor"_s, TVMPropertyClass::Pointer)) {
            if (const auto* goods = static_cast<const TcmGoods*>(props.GetPointer(u"AssistFor"_s)))
                ini->WriteString(section, u"AssistFor"_s, goods->GoodsCode());
        }
        // Must come after the erase above, which would otherwise take the goods entries of this
        // file with it.
        WriteGoodsInfo(ini.get(), entry.get());
    }
    VMLogObject(this, u"SSDI:INIアップデート"_s, TVMLogType::ltExclamation);
    // The file holds the customer's address.
    ini->UpdateFileOwnerOnly(5, 500);
    return QFileInfo(file).isFile();
}
