/*
 * Sets up the kernel for an in-shop station and carries its settings from one run to the next.
 * InitializeEnvironment lays out folders and file paths below the program folder;
 * InitializeMustClass then unpacks waiting goods archives before LoadProfile reads the station
 * settings. LoadSetting and SaveSetting mirror each other over the ini file named by Files().Ini,
 * so their key names must agree. The paths have to be laid out first, since each of these later
 * steps reads Dirs() or Files().
 */
#include "QeKiosk.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VMConst.h"
#include "VMErrorReport.h"
#include "VMExts.h"
#include "VMIniFile.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMZip.h"
#include "VMShop.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Section names shared by SaveSetting and LoadSetting; renaming one cuts off the values already
// stored under the old name.
const QString cKiosk = u"Kiosk"_s;
const QString cDrives = u"Drives"_s;

// Folder names always searched on a portable device.
const QStringList& DefaultDeviceFolders()
{
    static const QStringList names{u"DCIM"_s, u"Pictures"_s, u"Download"_s, u"Movies"_s};
    return names;
}

QString DriveLetter(int AIndex)
{
    // 0 gives "A" and 25 gives "Z", the range LoadSetting passes.
    return QString(QChar(u'A' + AIndex));
}

}  // namespace

TqeKiosk::TqeKiosk(TqeServiceFactory AServices, TqeTimerFactory ATimers)
    : TqecrEditor(std::move(AServices), std::move(ATimers))
{
}

TqeKiosk::~TqeKiosk()
{
    try {
        // An empty path means there is no file to write. An exception leaving a destructor would
        // end the program, so a failed save stops in the handler below.
        if (!Files().Ini.isEmpty()) SaveSetting();
    } catch (const std::exception&) {
        // logged by the exception; the kernel still goes
    }
}

void TqeKiosk::ProgressInfo(const QString& AText) const
{
    if (FOnProgressInfo) FOnProgressInfo(AText);
}

void TqeKiosk::InitializeEnvironment()
{
    // The inherited step goes first: ExtApp, used for XPDFRoot below, is not assigned here.
    TqecrEditor::InitializeEnvironment();

    const QString app = ApplicationRoot();
    VMLogObject(this, u"ディレクトリパス構築"_s, TVMLogType::ltExclamation);
    TqeDirs& dirs = DirsRef();
    dirs.Datas = app + u"Datas/"_s;
    dirs.Goods = app + u"Goods/"_s;
    dirs.GoodsArchive = dirs.Goods + u"Archive/"_s;
    dirs.SysTemp = dirs.Datas + u"$TEMP/"_s;
    dirs.SliceTemp = dirs.SysTemp + u"$SLICE/"_s;
    dirs.Work = dirs.Datas + u"$WORK/"_s;
    dirs.DLWork = dirs.Datas + u"$DLWORK/"_s;
    dirs.History = dirs.Datas + u"$HISTORY/"_s;
    dirs.Setting = dirs.Datas + u"$SYSTEM/"_s;
    dirs.XPDFRoot = dirs.ExtApp + u"xpdf64/bin/"_s;

    VMLogObject(this, u"ファイルパス構築"_s, TVMLogType::ltExclamation);
    TqeFiles& files = FilesRef();
    // Starts from a fresh set, so a path assigned neither below nor by LayOutEditionFiles is at
    // its default instead of a leftover.
    files = TqeFiles();
    files.PriceTemplateDefault = dirs.Setting + u"PriceTemplateDefault.ini"_s;
    files.PriceTemplate = dirs.Setting + u"PriceTemplate.ini"_s;
    files.RemoteDat = dirs.Setting + u"remote.dat"_s;
    files.CrcList = dirs.Setting + u"crclist"_s;
    // Has to follow the reset above, which would wipe its paths, and precede the printer line,
    // which takes its ini path from the finished set.
    LayOutEditionFiles();

    Printer().Ini = files.IniForPrinter;
}

void TqeKiosk::InitializeMustClass()
{
    TqecrEditor::InitializeMustClass();
    // A failed archive throws out of here, so LoadProfile does not run after it.
    UnZipGoodsArchives();
    LoadProfile();
}

void TqeKiosk::UnZipGoodsArchives()
{
    if (VMDevelopMode() || !FRunWithStarter) return;
    const QString section = u"TqeKiosk.UnZipGoodsArchives"_s;
    TVMFiles archives;
    VMSearchFiles(Dirs().GoodsArchive, archives, u"*.zip"_s, false);
    // Returns before any progress text is shown and leaves the archive folder in place.
    if (archives.isEmpty()) return;

    ProgressInfo(u"商品情報を展開しています…"_s);
    for (const TVMFile& archive : std::as_const(archives)) {
        // An archive named 00000012_a.zip belongs to the folder 00000012 below Goods.
        const QString target = Dirs().Goods + QFileInfo(archive.Path).fileName().left(8);
        // Without a matching folder the archive is not unpacked, but it is still deleted below.
        if (VMDirectoryExists(target)) {
            // The zip layer refuses entries that would leave the target folder.
            TVMZip zip;
            if (!zip.OpenZip(archive.Path, QString(), 0))
                throw EVMException(u"商品データのオープンに失敗しました。"_s, section);
            // The result is kept so that the archive is closed before a failure is thrown. The
            // throw skips the deletion, so this archive stays for the next start, while those
            // handled before it are already gone.
            const bool extracted = zip.ExtractFiles(target, u"*"_s);
            zip.CloseZip();
            if (!extracted) throw EVMException(u"商品データの展開に失敗しました。"_s, section);
        }
        VMDeleteFile(archive.Path);
    }
    VMDeleteDirectory(Dirs().GoodsArchive, false);
    ProgressInfo(u"プログラムを起動しています…"_s);
}

void TqeKiosk::Initialize(bool ACatalogTakeOver)
{
    TqecrEditor::Initialize(ACatalogTakeOver);
    // Changes a copy and hands it back whole, so the other customer fields keep the values the
    // inherited step left.
    TUserInformation user = UserInformation();
    user.Name.clear();
    user.Telephone.clear();
    SetUserInformation(user);
}

void TqeKiosk::SaveSetting()
{
    const QString path = Files().Ini;
    if (path.isEmpty()) return;
    VMForceDirectories(QFileInfo(path).path());
    TVMIniFile ini(path);
    const TqeRecognize& recognize = Recognize();
    ini.WriteString(cKiosk, u"LoadMode"_s, RecognizeModeToStr(recognize.Mode));
    ini.WriteBoolean(cKiosk, u"AllowLoadFromOrder"_s, recognize.AllowLoadOrderProfile);
    ini.WriteBoolean(cKiosk, u"AllowPortableDevice"_s, recognize.UsePortableDevice);
    ini.WriteString(cKiosk, u"PrevFolder"_s, recognize.LatestUserOpenedDir);
    ini.WriteStringArray(cKiosk, u"ExcludeFolderName"_s, recognize.ExcludeFolderNames);
    ini.WriteStringArray(cKiosk, u"IncludeFolderName4PDev"_s, recognize.IncludeFolderNames4PDev);
    ini.WriteInteger(cKiosk, u"MaxDirectoryHierarchy4PDev"_s, recognize.MaxDirectoryHierarchy4PDev);
    ini.WriteCardinal(cKiosk, u"WPDCopyBufferRatio"_s, recognize.WPDCopyBufferRatio);
    // Keys are built from the letter, not the position: drive C uses Name-C, Check-C, Hidden-C and
    // Mount-C. LoadSetting builds the same keys.
    for (const TqeRecognizeTargetDrive& drive : recognize.TargetDrives) {
        ini.WriteString(cDrives, u"Name-"_s + drive.Letter, drive.Name);
        ini.WriteBoolean(cDrives, u"Check-"_s + drive.Letter, drive.Use);
        ini.WriteBoolean(cDrives, u"Hidden-"_s + drive.Letter, drive.Hidden);
        // An empty mount point removes the key, so an earlier pin does not come back at the next
        // load.
        if (drive.MountPoint.isEmpty()) ini.DeleteKey(cDrives, u"Mount-"_s + drive.Letter);
        else ini.WriteString(cDrives, u"Mount-"_s + drive.Letter, drive.MountPoint);
    }
    ini.WriteBoolean(u"Printer"_s, u"Enabled"_s, Printer().Enabled);
    ini.WriteString(u"Receipt"_s, u"Prefix"_s, Printer().ReceiptPrefix);
    ini.WriteInteger(u"Thumbnail"_s, u"PreloadDepth"_s, static_cast<qint32>(ListItemSetting().PreloadThumbnailNum));
    const TVMFiles& uis = UIs();
    // An empty list leaves the stored DirName alone. Otherwise the folder name is stored and not
    // the index, so the choice survives a change in the list's order. An index past the end falls
    // back to the first entry: index 5 with three entries stores the name of entry 0.
    if (!uis.isEmpty()) {
        const qint32 index = UIIndex() < uis.size() ? UIIndex() : 0;
        // The trailing delimiter must go first, because QFileInfo::fileName is empty for a path
        // that ends in a slash.
        ini.WriteString(u"UI"_s, u"DirName"_s, QFileInfo(VMExcludePathDelimiter(uis[index].Path)).fileName());
    }
    ini.UpdateFile(5, 500);
}

void TqeKiosk::LoadSetting()
{
    TVMIniFile ini(Files().Ini);
    TqeRecognize& recognize = Recognize();

    QString mode = ini.ReadString(cKiosk, u"LoadMode"_s, QString());
    // The text is edited in place before conversion, so a stored lmFolder is read as rmFolder.
    recognize.Mode = StrToRecognizeMode(mode.replace(u"lm"_s, u"rm"_s));
    recognize.AllowLoadOrderProfile = ini.ReadBoolean(cKiosk, u"AllowLoadFromOrder"_s, recognize.AllowLoadOrderProfile);
    recognize.UsePortableDevice = ini.ReadBoolean(cKiosk, u"AllowPortableDevice"_s, recognize.AllowPortableDevice());
    recognize.LatestUserOpenedDir = ini.ReadString(cKiosk, u"PrevFolder"_s, QString());

    QStringList excluded = ini.ReadStringArray(cKiosk, u"ExcludeFolderName"_s, recognize.ExcludeFolderNames);
    // Put back whenever the stored list lacks it in any letter case, so editing the ini cannot
    // remove this exclusion.
    if (!excluded.contains(u"NetworkConfig"_s, Qt::CaseInsensitive)) excluded.prepend(u"NetworkConfig"_s);
    recognize.ExcludeFolderNames = excluded;

    recognize.WPDCopyBufferRatio = ini.ReadCardinal(cKiosk, u"WPDCopyBufferRatio"_s, recognize.WPDCopyBufferRatio);

    QStringList deviceFolders = DefaultDeviceFolders();
    if (ini.KeyOfArrayExists(cKiosk, u"IncludeFolderName4PDev"_s)) {
        // The stored names keep their place and the missing defaults follow: a stored list of dcim
        // and Scans becomes dcim, Scans, Pictures, Download, Movies.
        deviceFolders = ini.ReadStringArray(cKiosk, u"IncludeFolderName4PDev"_s, {});
        for (const QString& name : DefaultDeviceFolders())
            if (!deviceFolders.contains(name, Qt::CaseInsensitive)) deviceFolders.append(name);
    }
    recognize.IncludeFolderNames4PDev = deviceFolders;

    recognize.MaxDirectoryHierarchy4PDev =
        ini.ReadInteger(cKiosk, u"MaxDirectoryHierarchy4PDev"_s, recognize.MaxDirectoryHierarchy4PDev);

    TqeRecognizeTargetDrives drives;
    // Builds 26 entries whatever the ini holds; a letter without keys ends up unnamed, unused and
    // not hidden.
    for (int i = 0; i < 26; ++i) {
        TqeRecognizeTargetDrive drive;
        drive.Letter = DriveLetter(i);
        drive.Name = ini.ReadString(cDrives, u"Name-"_s + drive.Letter, QString());
        drive.Use = ini.ReadBoolean(cDrives, u"Check-"_s + drive.Letter, false);
        drive.Hidden = ini.ReadBoolean(cDrives, u"Hidden-"_s + drive.Letter, false);
        // A letter pinned to a mount point; otherwise media mode assigns it (QeRecognizeDrives.h).
        drive.MountPoint = ini.ReadString(cDrives, u"Mount-"_s + drive.Letter, QString());
        drives.append(drive);
    }
    recognize.TargetDrives = drives;

    Printer().Enabled = ini.ReadBoolean(u"Printer"_s, u"Enabled"_s, false);
    Printer().ReceiptPrefix = ini.ReadString(u"Receipt"_s, u"Prefix"_s, u"Receipt"_s);
    const QString receipts = Dirs().Resource + u"Receipt/"_s;
    // The default pair is set first and stays unless the prefix is a plain name whose own template
    // exists. A prefix of Shop then selects Shop.rtf and ShopOfGoods.rtf.
    Printer().ReceiptRTF = receipts + u"Receipt.rtf"_s;
    Printer().ReceiptRTFOfGoods = receipts + u"ReceiptOfGoods.rtf"_s;
    // The prefix names a file inside the receipt folder only.
    const QString prefix = Printer().ReceiptPrefix;
    const bool plainName = !prefix.contains(u'/') && !prefix.contains(u'\\') && prefix != u".."_s;
    if (plainName && VMFileExists(receipts + prefix + u".rtf"_s)) {
        Printer().ReceiptRTF = receipts + prefix + u".rtf"_s;
        Printer().ReceiptRTFOfGoods = receipts + prefix + u"OfGoods.rtf"_s;
    }

    ListItemSetting().PreloadThumbnailNum =
        ini.ReadCardinal(u"Thumbnail"_s, u"PreloadDepth"_s, ListItemSetting().PreloadThumbnailNum);

    const QString dirName = ini.ReadString(u"UI"_s, u"DirName"_s, QString());
    const TVMFiles& uis = UIs();
    // The first folder with the stored name wins, ignoring case; without a match the current index
    // stays.
    for (qsizetype i = 0; i < uis.size(); ++i) {
        if (QFileInfo(VMExcludePathDelimiter(uis[i].Path)).fileName().compare(dirName, Qt::CaseInsensitive) == 0) {
            SetUIIndex(static_cast<qint32>(i));
            break;
        }
    }
}

bool TqeKiosk::LoadProfile()
{
    TcmKioskManager* km = KM();
    if (!km || !KD() || !VMFileExists(Files().IniFromController)) return false;
    TVMIniFile ini;
    // The same ini object is passed on to ApplyStationProfile, so the file is not opened a second
    // time here.
    if (!km->LoadFromIni(KD(), Files().IniFromController, false, &ini)) return false;
    TcmKioskData* kd = KD();
    // The ID is checked before anything is applied, so the printer values below stay untouched
    // without a valid station.
    if (!kd || kd->ID() <= 0) return false;

    ApplyStationProfile(ini, true);
    // Only tmExcluded gives the tax-excluded label; any other mode gives the tax-included one.
    Printer().TaxStr = kd->TaxMode() == TcmKioskTaxMode::tmExcluded ? u"(税抜)"_s : u"(税込)"_s;
    Printer().SaveWithSpecialMode = kd->Props().GetBoolean(u"PrinterSettingSaveWithSpecialMode"_s, false);
    return true;
}

void TqeKiosk::StartOperation(bool)
{
    if (SDM()) SDM()->DeleteOldDatasLazy();
}

bool TqeKiosk::GetVMInfo(QStringList* AStrings)
{
    // When the inherited report fails, nothing is appended.
    if (!TqecrEditor::GetVMInfo(AStrings)) return false;
    const QString line(72, u'-');
    try {
        *AStrings << QString() << line << u"　ドライブ設定"_s << line;
        const QString fill = u"　            　　　　　　　          　　　　　　"_s;
        for (const TqeRecognizeTargetDrive& drive : Recognize().TargetDrives)
            AStrings->append(u"　"_s + VMAlignText(drive.Letter + u" "_s + drive.Name, fill) + u"："_s +
                             (drive.Use ? u"True"_s : u"False"_s));
    } catch (const std::exception& e) {
        *AStrings << line << u"　（！）エラー　　　："_s + QString::fromUtf8(e.what());
    }
    // An error while listing the drives has become lines of the report, so the result is still
    // true.
    return true;
}
