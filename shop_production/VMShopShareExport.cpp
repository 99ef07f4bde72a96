// Share goods: the package of an order's goods images for the share area of the order server.
// The images go re-encoded and enciphered into the order's $SHARE folder with "sharedata.ini",
// which a fetching station reads back (ShareToShopData); the folder is zipped in volumes into
// the goods' export folder beside three marker files, and that folder is uploaded.

#include "VMShop.h"
#include "VMShopPaths.h"
#include "VMShopType.h"
#include "VMShopUtil.h"

#include "VERarChecksum.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaLib.h"
#include "VMProperties.h"
#include "VMZip.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString Section = u"TcmShopDataManager.ExportGoodsOfShare"_s;
const QString InfoMakeShare = u"共有データを作成しています。"_s;
const QString InfoEncryptShare = u"共有データを暗号化しています。"_s;
const QString ShareDataIni = u"sharedata.ini"_s;
const QString SharePrefix = u"Share."_s;
constexpr qint64 VolumeSize = 5242880;
constexpr qint64 MiB = 1048576;
// Floating-point DCT of the JPEG re-encoding.
constexpr int DctFloat = 2;

// One marker line ended by CR LF; false when the file cannot be written whole.
bool WriteMarker(const QString& APath, const QString& ALine)
{
    const QByteArray data = ALine.toUtf8() + "\r\n";
    QSaveFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// The file's date for sharedata.ini and the enciphered image: its property "Date", else its own.
TDateTime FileDate(const TVMFileEx* AFile)
{
    return VMPropDate(AFile->Props(), u"Date"_s, AFile->Date());
}

}  // namespace

bool TcmShopDataManager::ExportGoodsOfShare(TcmShopData* AItem, TcmGoods* AGoods, TVMFilesEx* AFiles,
                                            const QString& AExportRoot)
{
    VMLogObject(this, u"ExportGoodsOfShare"_s, TVMLogType::ltStart);
    if (!KM || !AItem || !AGoods || !AFiles || AGoods->GoodsSystemType == TcmGoodsSystemType::gstDisc ||
        AFiles->Count() == 0)
        return false;

    VMLogObject(this, u"EGOS:注文元Kiosk検索"_s);
    if (!KM->FindItem(AItem->OriginalID)) return false;
    VMLogObject(this, u"EGOS:Ordavine用Kiosk検索"_s);
    TcmKioskData* kiosk = KM->FindItem(TcmKioskType::ktFTP);
    if (!kiosk) return false;

    const QString code = AGoods->GoodsCode();
    const QString exportRoot = VMIncludePathDelimiter(AExportRoot);
    const QString shareDir = AItem->ShareExportDir();
    // Every folder this export deletes and makes lies inside the order folder.
    if (!VMIsPlainFileName(code) || !VMShopIsFolderOfOrder(exportRoot, AItem->ExportDir()) ||
        !VMShopIsFolderOfOrder(shareDir, AItem->ExportDir())) {
        VMLogObject(this, u"ExportGoodsOfShare: export folder refused -> "_s + exportRoot + u" ("_s + code + u')',
                    TVMLogType::ltExclamation);
        return false;
    }
    // The fetching station finds the package by the MD5 of this key: without one nobody could.
    const QString shareKey = VMPropStr(AItem->GoodsProperties, code + u".ShareKey"_s);
    if (shareKey.isEmpty()) {
        VMLogObject(this, u"ExportGoodsOfShare: no share key -> "_s + code + u".ShareKey"_s, TVMLogType::ltExclamation);
        return false;
    }
    VMLogObject(this, u"EGOS:引数チェック完了"_s);

    try {
        VMLogObject(this, u"EGOS:Delete ExportDir"_s);
        VMDeleteDirectory(VMExcludePathDelimiter(exportRoot), false);
        VMLogObject(this, u"EGOS:Make ExportDir"_s);
        VMForceDirectories(exportRoot);
        VMLogObject(this, u"EGOS:Delete ShareExportDir"_s);
        VMDeleteDirectory(VMExcludePathDelimiter(shareDir), false);
        VMLogObject(this, u"EGOS:Make ShareExportDir"_s);
        VMForceDirectories(shareDir);

        // sharedata.ini from an empty document.
        const QString shareIniPath = shareDir + ShareDataIni;
        TVMIniFile ini(shareIniPath);
        ini.Clear();
        ini.WriteString(u":Info"_s, u"ShareOrderCode"_s, AItem->OrderCode);
        ini.WriteString(u":Info"_s, u"ShareGoodsCode"_s, code);
        for (int i = 0; i < AItem->GoodsProperties.Count(); ++i) {
            const TVMProperty* property = AItem->GoodsProperties.GetItems(i);
            if (property->Key().startsWith(SharePrefix))
                ini.WriteProperty(u":GoodsProperties"_s, property->Key(), property);
        }
        VMLogObject(this, u"EGOS:グループ情報保存"_s);
        ini.WriteInteger(u":GroupCodes"_s, u"Num"_s, qint32(AItem->GroupCodes.size()));
        for (const TVMEasyProperty& group : AItem->GroupCodes)
            ini.WriteString(u":GroupCodes"_s, u"Name_"_s + group.Name, group.Value);

        // The share images: re-encoded (or copied), named like the source file.
        const int count = AFiles->Count();
        for (int i = 0; i < count; ++i) {
            TVMFileEx* file = AFiles->Items(i);
            DoExportGoodsProgress(AItem, AGoods, VMPercent(i, count), InfoMakeShare, AGoods->Name, Cancel);
            VMLogObject(this, u"EGOS:Make ShareData(%1/%2) -> %3"_s.arg(i).arg(count).arg(file->Path()));
            if (Cancel) return false;

            // Names from the order name files directly inside $SHARE and the goods folder.
            const QString name = file->Name();
            if (!VMIsOrderFileName(name, Section)) return false;
            const QString source = AItem->ImageDir() + code + u'/' + VMChangeFileExt(name, u".jpg"_s);
            if (!QFileInfo(source).isFile()) {
                VMLogObject(this, u"EGOS:Goods Image Not Found -> "_s + source, TVMLogType::ltExclamation);
                return false;
            }
            const TVMProperties& props = file->Props();
            const QString caption = VMPropStr(props, u"Name"_s, name);
            const TDateTime date = FileDate(file);
            const bool dateFromMeta = VMPropBool(props, u"DateFromMeta"_s);
            const qint64 size = file->Size();
            const qint32 group = VMPropInt(props, u"GroupCode"_s);

            // The goods image is always a JPEG (".jpg"); it goes into $SHARE under the source file's name.
            const QString target = shareDir + name;
            VMLogObject(this, u"EGOS:VMSaveJpegImage "_s + source + u" -> "_s + target);
            if (!VMResaveJpeg(source, target, ExpShareJpegQuality, ExpShareJpegSmooth, true, false, DctFloat))
                return false;
            VMLogObject(this, u"EGOS:Write Ini"_s);
            ini.WriteString(name, u"Name"_s, caption);
            ini.WriteDateTime(name, u"Date"_s, date);
            ini.WriteBoolean(name, u"DateFromMeta"_s, dateFromMeta);
            ini.WriteInt64(name, u"Size"_s, size);
            if (group != 0) ini.WriteInteger(name, u"GroupCode"_s, group);
        }
        ini.UpdateFile(5, 500);
        if (Media()) Media()->ApplyMeta(AItem->MetaDir(), shareDir, ExpMetaExt, false, ExpApplyMetaCommandLine);

        // Encipher every image over itself.
        const QString key = QString::fromUtf8(VMBuild::ProgramKey);
        for (int i = 0; i < count; ++i) {
            TVMFileEx* file = AFiles->Items(i);
            DoExportGoodsProgress(AItem, AGoods, VMPercent(i, count), InfoEncryptShare, AGoods->Name, Cancel);
            const QString path = shareDir + file->Name();
            VMLogObject(this, u"EGOS:Encrypt ShareData(%1/%2) -> %3"_s.arg(i).arg(count).arg(path));
            if (Cancel) return false;
            VMLogObject(this, u"EGOS:EncryptFile "_s + path);
            if (!VMEncryptFileInPlace(path, key)) return false;
            VMSetFileTimes(path, VMQDateTimeToDateTime(Now()), FileDate(file));
        }

        // The package: every file of $SHARE in volumes of 5 MiB.
        const QString zipFile = exportRoot + u"data.zip"_s;
        TVMZip zip;
        bool zipped = zip.NewZip(zipFile, key, VolumeSize, TzpCompressionLevel::clNormal) &&
                      zip.AddFiles(VMExcludePathDelimiter(shareDir), QString(), u"*"_s, faAnyFile, QString());
        VMLogObject(this, u"EGOS:Zip It -> "_s + zipFile);
        zipped = zipped && zip.SaveZip();
        const qsizetype volumes = zip.SavedFiles().size();
        zip.CloseZip();
        if (!zipped) return false;
        VMLogObject(this, u"EGOS:Zip Complete"_s);
        VMDeleteFile(shareIniPath);
        VMLogObject(this, u"EGOS:Delete File -> "_s + shareIniPath);

        // Marker files.
        if (!WriteMarker(exportRoot + u"_sharefilenum"_s, QString::number(volumes))) return false;
        VMLogObject(this, u"EGOS:Share File Num Saved"_s);
        VMLogObject(this, u"EGOS:Share Key Read"_s);
        if (!WriteMarker(exportRoot + u"_sharekey"_s, VMGetMD5FromString(shareKey))) return false;
        const qint64 localSize = VMGetDirectorySize(VMExcludePathDelimiter(exportRoot));
        VMLogObject(this, u"EGOS:Directory Size -> "_s + QString::number(localSize));
        if (!WriteMarker(exportRoot + u"_allocsize"_s, QString::number(localSize))) return false;

        // Room in the share area.
        VMLogObject(this, u"EGOS:Get Size"_s);
        bool netError = false;
        const qint64 serverSize = KM->GetShareFileSize(kiosk, netError);
        VMLogObject(this, u"EGOS:Size Check"_s);
        const qint64 limit = kiosk->MaxSizeForShare() * MiB;
        // limit < local + server, without letting a huge answer wrap the sum around.
        if (limit < localSize || limit - localSize < serverSize) {
            const QString text = u"ExportGoodsOfShare:サイズオーバー -> "_s +
                                 u"limit:%1(rate %2) local:%3 servb:%4"_s.arg(limit).arg(kiosk->SizeRate()).arg(
                                     localSize).arg(serverSize);
            VMLogObject(this, text, TVMLogType::ltExclamation);
            SetShopDataLastError(text);
            return false;
        }

        VMLogObject(this, u"EGOS:Upload Start"_s);
        if (!KM->UploadToShare(kiosk, AItem->OrderCode + u'_' + code, exportRoot)) return false;
        VMLogObject(this, u"EGOS:Upload Complete"_s);
        VMLogObject(this, u"EGOS:Add ExportInfo Start"_s);
        AItem->ExportedInfos().Add(AGoods, nullptr, exportRoot, false, QString(), QString());
        VMLogObject(this, u"EGOS:Add ExportInfo Complete"_s);
        return true;
    } catch (const std::exception& e) {
        VMLogObject(this, u"ExportGoodsOfShare:Failure -> "_s + VMShopExceptionText(e), TVMLogType::ltExclamation);
        return false;
    }
}
