// Import of server orders: an order folder of the program's own format copied under the
// manager's root, and the order folders that the FTP and remote stations download, unpacked in
// place from their split zip volumes or archive pieces, then registered as imported.

#include "VMShop.h"
#include "VMShopCipher.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VMArchive.h"
#include "VMBuildConstants.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMLog.h"
#include "VMProperties.h"
#include "VMShopType.h"
#include "VMZip.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString InfoUnzipOrderFiles = u"オーダーファイルを展開しています。"_s;

QString ProgramKey()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

void Note(const TcmShopDataManager* AManager, const QString& AText)
{
    VMLogObject(AManager, AText, TVMLogType::ltExclamation);
}

// "<folder><name>001", "<folder><name>002", ... up to the first number that does not exist.
QStringList Volumes(const QString& AFolder, const QString& AName)
{
    QStringList result;
    for (int n = 1;; ++n) {
        const QString path = AFolder + AName + QString::number(n).rightJustified(3, u'0');
        if (!VMFileExists(path)) break;
        result.append(path);
    }
    return result;
}

void DeleteAll(const QStringList& AFiles)
{
    for (const QString& file : AFiles) VMDeleteFile(file);
}

// The server keeps an order's settings file enciphered with the program key.
void DecipherOrderFile(const TcmShopDataManager* AManager, const QString& AFile)
{
    QString error;
    if (VMDecipherShopDataIniInPlace(AFile, ProgramKey(), &error) == TcmShopDataIniCipher::sdcFailed)
        Note(AManager, u"ImFOFTPD:Decipher Error -> "_s + error);
}

// The end line of an import, written however it leaves: TRUE once an order was registered.
class TEndLog
{
public:
    TEndLog(const TcmShopDataManager* AManager, QString AName, TcmShopData* const& AResult)
        : FManager(AManager), FName(std::move(AName)), FResult(AResult)
    {
    }
    ~TEndLog()
    {
        VMLogObject(FManager, FName + u':' + (FResult ? u"TRUE"_s : u"FALSE"_s), TVMLogType::ltEnd);
    }
    TEndLog(const TEndLog&) = delete;
    TEndLog& operator=(const TEndLog&) = delete;

private:
    const TcmShopDataManager* FManager;
    QString FName;
    TcmShopData* const& FResult;
};

// Registers an unpacked order folder: AResult is the registered order, left null when the
// folder is not of the program's own format. Throws when it cannot be added or saved.
void Register(TcmShopDataManager& AManager, const QString& AFolder, const TVMProperties* AGoodsProps,
              const QString& ATag, const QString& AMethod, TcmShopData*& AResult)
{
    if (!IsSDTOriginal(AFolder)) {
        Note(&AManager, ATag + u":Not Original Data"_s);
        return;
    }
    AResult = AManager.Add(AFolder, true);
    if (!AResult) {
        Note(&AManager, ATag + u":Import Error"_s);
        throw Exception(u"TcmShopDataManager: "_s + AMethod);
    }
    AResult->Status = TcmShopDataStatus::sdsImported;
    if (AGoodsProps) AResult->GoodsProperties.MergeFrom(*AGoodsProps);
    if (!AResult->SaveShopDataIni(QString())) {
        Note(&AManager, ATag + u":SaveShopDataIni Error"_s);
        throw Exception(u"TcmShopDataManager: "_s + AMethod);
    }
}

// Opens the split archive at its first volume with the program key and extracts it whole.
bool Unzip(TcmShopDataManager& AManager, const QString& AFirstVolume, const QString& ATarget, const QString& ATag)
{
    TVMZip zip;
    zip.SetOnUnZipProgress([&AManager](TVMZip* ASender, double AProgress, const QString& AFileName, bool& ACancel) {
        AManager.UnzipOrderFilesProgress(ASender, AProgress, AFileName, ACancel);
    });
    if (!zip.OpenZip(AFirstVolume, ProgramKey(), 0)) {
        Note(&AManager, ATag + u":OpenZip Error:"_s + AFirstVolume);
        return false;
    }
    const bool extracted = zip.ExtractFiles(ATarget, u"*"_s);
    zip.CloseZip();
    if (!extracted) Note(&AManager, ATag + u":UnZip Error:"_s + ATarget);
    return extracted;
}

// "file.zip.001" ...: the order's files into $FILE, its overlay tree moved up beside it.
bool UnpackZipForm(TcmShopDataManager& AManager, const QString& AFolder)
{
    const QStringList volumes = Volumes(AFolder, u"file.zip."_s);
    const QString target = AFolder + u"$FILE/"_s;
    if (!Unzip(AManager, volumes.first(), target, u"ImFOFTPD"_s)) return false;
    if (VMDirectoryExists(target + u"$OVERLAY"_s)) {
        VMDeleteDirectory(AFolder + u"$OVERLAY"_s, false);
        if (!VMMoveDirectory(target + u"$OVERLAY"_s, AFolder + u"$OVERLAY"_s)) {
            Note(&AManager, u"ImFOFTPD:Overlay Move Failed"_s);
            return false;
        }
    }
    DeleteAll(volumes);
    return true;
}

// "*.krd" pieces joined into one archive container: a plain entry name goes to $FILE, a name
// with a folder part below the order folder. True also when there are no pieces.
bool UnpackPieceForm(TcmShopDataManager& AManager, const QString& AFolder)
{
    QStringList pieces;
    for (const QString& name : QDir(AFolder).entryList({u"*.krd"_s}, QDir::Files | QDir::Hidden | QDir::System))
        pieces.append(AFolder + name);
    if (pieces.isEmpty()) return true;
    std::sort(pieces.begin(), pieces.end(),
              [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    TVMFiles files;
    for (const QString& piece : pieces) {
        TVMFile file;
        file.Path = piece;
        files.append(file);
    }

    const QString joined = AFolder + u"order.krz"_s;
    bool united = false;
    QString why;
    try {
        united = VMJoinFiles(files, joined, true,
                             [&AManager](const QString& AFrom, const QString& ATo, qint32 ANow, qint32 AMin,
                                         qint32 AMax, bool& ACancel) {
                                 AManager.JoinOrderFilesProgress(AFrom, ATo, ANow, AMin, AMax, ACancel);
                             });
    } catch (const std::exception& e) {
        why = u" -> "_s + QString::fromUtf8(e.what());  // a piece that cannot be read, a disk that is full
    }
    if (!united) {
        Note(&AManager, u"ImFOFTPD:Unite Error"_s + why);
        return false;
    }
    {
        TVMArchiveFile archive;
        if (!archive.OpenFile(joined)) {
            Note(&AManager, u"ImFOFTPD:Archive Open Error"_s);
            return false;
        }
        const int count = archive.Count();
        Note(&AManager, u"ImFOFTPD:Archive File Count - "_s + QString::number(count));
        if (count == 0) return false;
        const QString target = AFolder + u"$FILE/"_s;
        Note(&AManager, u"ImFOFTPD:ExportDir Make - "_s + target);
        if (!VMForceDirectories(target)) {
            Note(&AManager, u"ImFOFTPD:ExportDir Error"_s);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            bool cancel = false;
            AManager.DoImportShopDataProgress(TcmShopDataType::sdtOriginal, VMPercent(i, count),
                                              InfoUnzipOrderFiles, QString(), cancel);
            if (cancel) return false;
            const QString name = archive.Items(i)->Name();
            const QString folder = name.contains(u'\\') ? AFolder : target;
            Note(&AManager, u"ImFOFTPD:Export %1 -> %2"_s.arg(name, folder));
            bool exported = false;
            try {
                exported = archive.ExportFile(i, folder, true);
            } catch (const std::exception& e) {
                why = u" -> "_s + QString::fromUtf8(e.what());
            }
            if (!exported) {
                Note(&AManager, u"ImFOFTPD:Export Error"_s + why);
                return false;
            }
        }
    }
    DeleteAll(pieces);
    VMDeleteFile(joined);
    return true;
}

}  // namespace

TcmShopData* TcmShopDataManager::ImportFromOriginal(const QString& APath, const TVMProperties* AGoodsProps)
{
    Cancel = false;
    QString orderNo;
    if (!IsSDTOriginal(APath) || !GetOrderNo(APath, orderNo, 0, false)) return nullptr;
    const QString target = FRootDir + orderNo + u'/';
    // A folder of that number that is already there is never removed by a failed copy.
    const QFileInfo before(FRootDir + orderNo);
    const bool existed = before.exists() || before.isSymLink();
    const bool copied = VMCopyDirectory(
        APath, target, false,
        [this](const QString& AFrom, const QString& ATo, qint32 ANow, qint32 AMin, qint32 AMax, bool& ACancel) {
            CopyOriginalProgress(AFrom, ATo, ANow, AMin, AMax, ACancel);
        });
    if (!copied) {
        if (!existed) VMDeleteDirectory(target, false);
        return nullptr;
    }
    if (Cancel) return nullptr;

    TcmShopData* result = Add(target, true);
    if (!result) throw Exception(u"インポートに失敗 -> TcmShopDataManager: ImportFromOriginal not Assigned ShopData"_s);
    result->Status = TcmShopDataStatus::sdsImported;
    if (AGoodsProps) result->GoodsProperties.MergeFrom(*AGoodsProps);
    if (!result->SaveShopDataIni(QString())) throw Exception(u"TcmShopDataManager: ImportFromOriginal"_s);
    return result;
}

TcmShopData* TcmShopDataManager::ImportFromOriginalFTPData(const QString& APath, const TVMProperties* AGoodsProps)
{
    Cancel = false;
    VMLogObject(this, u"ImportFromOriginalFTPData:Path:"_s + APath, TVMLogType::ltStart);
    TcmShopData* result = nullptr;
    const TEndLog end(this, u"ImportFromOriginalFTPData"_s, result);

    const QString folder = VMIncludePathDelimiter(APath);
    if (VMFileExists(folder + u"file.zip.001"_s)) {
        if (!UnpackZipForm(*this, folder)) return nullptr;
    } else if (!UnpackPieceForm(*this, folder)) {
        return nullptr;
    }
    DecipherOrderFile(this, folder + u"shopdata.ini"_s);
    Register(*this, folder, AGoodsProps, u"ImFOFTPD"_s, u"ImportFromOriginalFTPData"_s, result);
    return result;
}

TcmShopData* TcmShopDataManager::ImportFromOriginalFTPData4R(const QString& APath, const TVMProperties* AGoodsProps)
{
    Cancel = false;
    VMLogObject(this, u"ImportFromOriginalFTPData4R:Path:"_s + APath, TVMLogType::ltStart);
    TcmShopData* result = nullptr;
    const TEndLog end(this, u"ImportFromOriginalFTPData4R"_s, result);

    const QString folder = VMIncludePathDelimiter(APath);
    const QStringList volumes = Volumes(folder, u"order.zip."_s);
    if (!volumes.isEmpty()) {
        if (!Unzip(*this, volumes.first(), folder, u"ImFOFTPD4R"_s)) return nullptr;
        VMDeleteFile(folder + u"completed.ini"_s);
        DeleteAll(volumes);
    }
    Register(*this, folder, AGoodsProps, u"ImFOFTPD4R"_s, u"ImportFromOriginalFTPData4R"_s, result);
    return result;
}
