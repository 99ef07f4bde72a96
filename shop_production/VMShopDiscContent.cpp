// Content folder of a disc: the photos in a DCIM tree, the catalog cache file, bundle and
// extra files.

#include "VMShop.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarNumber.h"
#include "VERarPath.h"
#include "VMAnsi.h"
#include "VMCatalog.h"
#include "VMCatalogCache.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMIEBitmap.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMShopDiscNames.h"
#include "VMShopPaths.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Shared by several failures of SaveDiscFiles: a null argument, a disc number out of range, a
// cancel and a photo that cannot be copied.
const QString SaveDiscsError = u"TcmShopDataManager: SaveDiscs"_s;
constexpr qint64 CDCacheBudget = 104857600;
constexpr qint64 DiscCacheBudget = 262144000;

// Any type other than CD and Blu-ray reads as DVD; the text is used in the progress message.
QString DiscKindText(TcmGoodsDiscType AType)
{
    if (AType == TcmGoodsDiscType::dtCD) return u"CD"_s;
    if (AType == TcmGoodsDiscType::dtBluray) return u"Blu-ray"_s;
    return u"DVD"_s;
}

// Byte length of one character in the system code page; one the code page cannot hold
// counts as two, so that the name stays within the limit in any encoding of the disc.
qsizetype CharBytes(const QString& AChar)
{
    // A real question mark is sorted out first, because the encoder's "?" below also stands for a
    // character it could not hold.
    if (AChar == u"?"_s) return 1;
    const QByteArray bytes = VMAnsiEncode(AChar);
    return bytes == "?" ? 2 : bytes.size();
}

// The length of AText's head, never cut inside a character, whose bytes stay within
// AMaxBytes; ABytes receives those bytes.
qsizetype FittingHead(const QString& AText, qsizetype AMaxBytes, qsizetype& ABytes)
{
    // Adds up whole characters until the next one would pass the limit: with 5 bytes and three
    // characters of 2 bytes each it stops at 4 bytes and returns 2.
    ABytes = 0;
    qsizetype end = 0;
    while (end < AText.size()) {
        // A surrogate pair is measured and kept as one character. A high surrogate at the very end
        // counts as a single unit, so that the text is not read past its end.
        const qsizetype width = AText.at(end).isHighSurrogate() && end + 1 < AText.size() ? 2 : 1;
        const qsizetype bytes = CharBytes(AText.mid(end, width));
        if (ABytes + bytes > AMaxBytes) break;
        ABytes += bytes;
        end += width;
    }
    return end;
}

qsizetype TextBytes(const QString& AText)
{
    qsizetype bytes = 0;
    // With no effective limit the loop runs through the whole text, so this measures by the same
    // rule as the cut.
    FittingHead(AText, std::numeric_limits<qsizetype>::max(), bytes);
    return bytes;
}

// AText cut at its end, never inside a character, to at most AMaxBytes.
QString CutToBytes(const QString& AText, qsizetype AMaxBytes)
{
    // Reached when the extension alone uses up the limit; the base is then empty.
    if (AMaxBytes <= 0) return {};
    // The quick way out needs an encoded text without "?": such a mark may be a character counted
    // as two bytes by CharBytes, which the plain byte length would count as one. A name with a
    // real "?" merely takes the slower way to the same result.
    if (VMAnsiByteLength(AText) <= AMaxBytes && !VMAnsiEncode(AText).contains('?')) return AText;
    qsizetype bytes = 0;
    return AText.left(FittingHead(AText, AMaxBytes, bytes));
}

// A folder's files into the content folder, without those of AExcludeExts; false when the
// copy fails.
bool CopyIntoContent(const QString& AFrom, const QString& AContentDir, const QStringList& AExcludeExts)
{
    // An exception becomes false, so a failed bundle or extra copy ends as a line in the log and
    // the disc goes on.
    try {
        return VMCopyDirectory(AFrom, AContentDir, {}, AExcludeExts, false, {});
    } catch (const std::exception&) {
        return false;
    }
}

// The extra files, without Photoshop files.
bool CopyExtraFiles(const QString& AExtraDir, const QString& AContentDir)
{
    return CopyIntoContent(AExtraDir, AContentDir, {u".psd"_s});
}

// The name for which no numbered name fits the limit: AFile in ADir, or, when that is taken
// already, AFile's base with "~" and the first free number.
QString UnlimitedFileName(QSet<QString>& ADicNames, const QString& ADir, const QString& AFile)
{
    const QString dir = VMIncludePathDelimiter(ADir);
    const qsizetype dot = AFile.lastIndexOf(u'.');
    const QString base = dot >= 0 ? AFile.left(dot) : AFile;
    const QString ext = dot >= 0 ? AFile.mid(dot) : QString();
    QString name = dir + AFile;
    // The number starts at 0 and goes before the extension: when "a.jpg" is taken the next names
    // are "a~0.jpg" and "a~1.jpg". The names are compared in lower case, as they are stored.
    for (qint32 n = 0; ADicNames.contains(name.toLower()); ++n) name = dir + base + u'~' + QString::number(n) + ext;
    ADicNames.insert(name.toLower());
    return name;
}

}  // namespace

QString VMDiscItemName(const TVMFileEx& AFile)
{
    QString name = AFile.Props().ItemExists(u"Name"_s, TVMPropertyClass::String) ? AFile.Props().GetString(u"Name"_s)
                                                                                 : QString();
    // A name is a file name inside its folder: no folder parts, never "." or "..".
    name = VMExtractFileName(QString(name).replace(u'\\', u'/'));
    // A missing or blank Name falls back to the source's own file name, just as one that is a mere
    // dot entry does.
    if (name.trimmed().isEmpty() || name == u"."_s || name == u".."_s) name = VMExtractFileName(AFile.Path());
    return name;
}

QString VMDiscGroupFolder(const TVMFileEx& AFile)
{
    const qint64 group = AFile.Props().ItemExists(u"GroupCode"_s, TVMPropertyClass::Integer)
                             ? AFile.Props().GetInteger(u"GroupCode"_s)
                             : 0;
    // Group 0, or a file without a group code, goes to "101VELTM/", group 3 to "104VELTM/". Codes
    // from 0 to 898 keep the number at three digits.
    return QString::number(group + 101) + u"VELTM/"_s;
}

// Works out names and touches no file. The result has one entry for each file in the order of
// AFiles, and callers rely on that by using the same index for both lists.
QStringList VMDiscTargetNames(TcmShopDataManager& AManager, const TVMFilesEx& AFiles, const QString& ARoot)
{
    QStringList targets;
    targets.reserve(AFiles.Count());
    // One pair of dictionaries serves the whole list, so two files with the same name in one group
    // folder get different targets. A new pair for each call makes the numbering start afresh for
    // every medium.
    QHash<QString, qint32> dic;
    QSet<QString> dicNames;
    for (int j = 0; j < AFiles.Count(); ++j) {
        const TVMFileEx& file = *AFiles.Items(j);
        targets << AManager.GetLimitedFileName(dic, dicNames, ARoot + VMDiscGroupFolder(file), VMDiscItemName(file), 64);
    }
    return targets;
}

// Gives each file a path that is not yet in ADicNames, its name held to ALength bytes with the
// extension. ADic keeps, for each shortened path, the next number to try; ADicNames keeps the
// paths given out. Both must be passed on unchanged from call to call, or names would repeat.
QString TcmShopDataManager::GetLimitedFileName(QHash<QString, qint32>& ADic, QSet<QString>& ADicNames,
                                               const QString& ADir, const QString& AFile, qint32 ALength)
{
    const qsizetype dot = AFile.lastIndexOf(u'.');
    const QString ext = dot >= 0 ? AFile.mid(dot) : QString();
    // The extension is kept whole and the base gets what is left: with a limit of 64 bytes and
    // ".jpg" that is 60. A longer extension can make it negative, which CutToBytes turns into an
    // empty base.
    const qsizetype room = qsizetype(ALength) - TextBytes(ext);
    const QString base = CutToBytes(dot >= 0 ? AFile.left(dot) : AFile, room);
    QString candidate = ADir + base + ext;
    // Compared in lower case, so "IMG.JPG" and "img.jpg" count as one name, as they would on a
    // file system that ignores case.
    const QString key = candidate.toLower();
    // Both are asked, because a path can be taken without being a key of ADic: it may have been
    // given out as the numbered form of another name.
    if (!ADic.contains(key) && !ADicNames.contains(key)) {
        ADic.insert(key, 0);
        ADicNames.insert(key);
        return candidate;
    }
    // Goes on from the number after the last one used for this path, so a long row of equal names
    // is not tried from 0 each time.
    qint32 k = ADic.value(key, 0);
    do {
        QString s = QString::number(k);
        if (s.size() > base.size()) {
            // The number takes the whole name once it no longer fits into the base, as long
            // as it fits the limit; past it the plain name in ADir, numbered when taken.
            if (qsizetype(s.size()) > room) return UnlimitedFileName(ADicNames, ADir, AFile);
        } else if (s.size() < base.size() - 3) {
            // The tilde is added when the base has more than three characters beyond the digits. A
            // second "photo.jpg" becomes "pho~0.jpg", a second "abcd.jpg" becomes "abc0.jpg".
            s = u'~' + s;
        }
        // The number replaces as many characters at the end as it takes, so the name does not grow
        // past the base. When it is at least as long as the base it stands alone: a second "a.jpg"
        // becomes "0.jpg".
        const QString name = s.size() >= base.size() ? s : base.left(base.size() - s.size()) + s;
        ++k;
        candidate = ADir + name + ext;
    } while (ADicNames.contains(candidate.toLower()));
    // k is already one past the number just used, so it is the next to try.
    ADic.insert(key, k);
    ADicNames.insert(candidate.toLower());
    return candidate;
}

// Fills the content folder in a fixed order: empty it, copy bundles and extras, copy the photos
// into DCIM, then write the cache file from the catalog items of those copies. A failed bundle or
// extra copy is logged, while a failed photo copy or cache file throws and ends the disc.
void TcmShopDataManager::SaveDiscFiles(TcmShopData* AItem, TcmGoods* AGoods, TcmGoods* /*AParentGoods*/,
                                       const QString& ADistPath, const QString& AExtraPath,
                                       const QString& AOptionalPath, qint32 ADiscNo, qint32 ADiscNoMax)
{
    if (!AItem || !AGoods) throw EVMException(SaveDiscsError);
    const QString head = VMShopDiscTag(ADiscNo + 1, ADiscNoMax);
    const QString distPath = VMIncludePathDelimiter(ADistPath);
    const QString contentDir = VMIncludePathDelimiter(AOptionalPath);
    const QString extraDir = VMIncludePathDelimiter(AExtraPath);
    TcmShopDataDiscs& discs = AItem->Discs();
    if (ADiscNo < 0 || ADiscNo >= discs.Count()) throw EVMException(SaveDiscsError);
    TcmShopDataDisc* disc = discs.Items(ADiscNo);
    disc->Path = distPath;
    const bool bluray = discs.DiscType == TcmGoodsDiscType::dtBluray;
    const QString kind = DiscKindText(discs.DiscType);
    TcmGoods* reported = discs.Goods;
    bool cancel = false;

    VMLogObject(this, head + u"ファイル保存あり"_s);

    // Bundle choice.
    TVMFilesEx emptyBundles;
    // Points at an empty list by default, so the size query and the copy loop below need no case
    // for a disc without bundles.
    const TVMFilesEx* bundles = &emptyBundles;
    qint64 bundleSize = 0;
    if (ExpAttachBundlesToDisc) {
        // Blu-ray has its own list of files and does not get the bundle folder, which the folder
        // copy below excludes as well.
        if (bluray) {
            bundles = &BDDiscOptionalBundleFiles;
        } else {
            bundles = &DiscOptionalBundleFiles;
            bundleSize = VMGetDirectorySize(FDiscBundleDir);
        }
    }
    VMLogObject(this, u"SD バンドルファイルサイズ:"_s + VMFormatSize(bundleSize, true));

    qint64 extraSize = 0;
    // The path as passed in is tested, since extraDir has been through VMIncludePathDelimiter and
    // may no longer be empty.
    const bool hasExtra = !AExtraPath.isEmpty() && VMDirectoryExists(extraDir);
    if (hasExtra) {
        extraSize = VMGetDirectorySize(extraDir);
        VMLogObject(this, head + u"ディスク用Extaファイルあり(%1)"_s.arg(VMFormatSize(extraSize, true)));
    }

    // Has to come before every copy below, as it clears what an earlier export left in the folder.
    VMDeleteDirectory(contentDir, false);
    VMForceDirectories(contentDir);
    const qint64 optionalSize = bundles->GetTotalSize();

    if (ExpAttachBundlesToDisc && !bluray && !FDiscBundleDir.isEmpty() && VMDirectoryExists(FDiscBundleDir)) {
        const bool copied = CopyIntoContent(FDiscBundleDir, contentDir, {});
        // Renamed in the copy, so the bundle folder itself keeps its file name.
        if (VMFileExists(contentDir + u"Setup_vmOrdavine.exe"_s))
            VMMovePath(contentDir + u"Setup_vmOrdavine.exe"_s, contentDir + u"Setup.exe"_s);
        VMLogObject(this, head + u"バンドルファイルのコピー -> "_s + VMShopTrueFalse(copied));
    }

    for (int i = 0; i < bundles->Count(); ++i) {
        const TVMFileEx* entry = bundles->Items(i);
        if (!VMFileExists(entry->Path())) {
            VMLogObject(this, head + u"OBF File Not Found -> "_s + entry->Path());
            // A bundle file that is missing is logged and left out; it does not stop the disc.
            continue;
        }
        VMLogObject(this, head + u"OBF 処理可 -> "_s + entry->Path());
        // NewName puts the file on the medium under another name; a blank one keeps the source's
        // file name.
        QString name = entry->Props().GetString(u"NewName"_s).trimmed();
        if (name.isEmpty()) {
            name = VMExtractFileName(entry->Path());
            VMLogObject(this, head + u"OBF 名称をファイル名から取得 -> "_s + name);
        }
        const bool copied = VMCopyFile(entry->Path(), contentDir + name, true, true, false);
        VMLogObject(this, head + u"OBF コピー -> %1 (%2)"_s.arg(VMShopTrueFalse(copied), entry->Path()));
    }

    if (hasExtra)
        VMLogObject(this, head + u"エクストラファイルのコピー -> "_s + VMShopTrueFalse(CopyExtraFiles(extraDir, contentDir)));

    // Target names, one pair of dictionaries for the medium.
    DoExportGoodsProgress(AItem, reported, 0, u"コピー先を構成しています。[%1/%2]"_s.arg(ADiscNo + 1).arg(ADiscNoMax),
                          QString(), cancel);
    const int count = disc->Items.Count();
    const QStringList targets = VMDiscTargetNames(*this, disc->Items, contentDir + u"DCIM/"_s);

    // The catalog items of this medium, each with the cache image made for its source.
    struct TRecord
    {
        // Not owned: the item was added to the catalog and is not freed here.
        TcaItem* Item;
        QString CacheImage;
    };
    std::vector<TRecord> records;
    records.reserve(size_t(count));
    for (int j = 0; j < count; ++j) {
        const TVMFileEx& file = *disc->Items.Items(j);
        DoExportGoodsProgress(AItem, reported, VMPercent(j, count - 1),
                              u"%1を構成しています。[%2/%3]"_s.arg(kind).arg(ADiscNo + 1).arg(ADiscNoMax),
                              u"%1/%2"_s.arg(j + 1).arg(count), cancel);
        // Tested before the copy, so a cancel takes effect between two photos and not within one.
        if (cancel) throw EVMException(SaveDiscsError);
        const QString& target = targets.at(j);
        VMLogObject(this, head + u"OFC(%1/%2) 開始 -> %3"_s.arg(j + 1).arg(count).arg(target));
        if (!VMCopyFile(file.Path(), target, true, true, false)) throw EVMException(SaveDiscsError);
        // The item is made for the copy under DCIM, not for the source, so the cache describes the
        // files as they lie on the medium.
        TcaItem* item = Catalog ? Catalog->Items().Add(target, nullptr) : nullptr;
        if (!item) {
            VMLogObject(this, head + u"OFC(%1/%2) カタログ登録失敗のためスキップ -> %3"_s.arg(j + 1).arg(count).arg(target));
            // The photo stays on the medium and merely gets no entry in the cache. Without a
            // catalog this happens to each photo, and the cache file remains empty.
            continue;
        }
        // Worked out here because the source's name is needed: "P1.png" looks for "P1.jpg" in the
        // cache folder, while the target may have been shortened or numbered.
        records.push_back({item, VMIncludePathDelimiter(AItem->CacheDir()) +
                                     VMChangeFileExt(VMExtractFileName(file.Path()), u".jpg"_s)});
    }

    qint64 budget = (AGoods->DiscSetting.DiscType == TcmGoodsDiscType::dtCD ? CDCacheBudget : DiscCacheBudget) -
                    bundleSize - extraSize - optionalSize;
    if (budget < 0) budget = 0;
    VMLogObject(this, head + u"キャッシュ最大サイズ -> "_s + VMFormatSize(budget, true));

    const QString cachePath = contentDir + u"dcim.vmc"_s;
    // A manager of its own: it replaces a file at that place, and frees the cache file on
    // every way out.
    TcaCacheManager caches;
    TcaCacheFile* cache = caches.NewCacheFile(cachePath, distPath, false, 0);
    // Made and opened now, so that a place it cannot take fails here and a medium without
    // records still gets its (empty) cache file.
    try {
        if (cache) cache->LoadCacheFile(false);
    } catch (const std::exception&) {
        cache = nullptr;
    }
    // A null result and an exception while opening meet here and fail in the same way.
    if (!cache) {
        VMLogObject(this, head + u"キャッシュファイル作成失敗"_s);
        throw EVMException(u"failure make cache file"_s);
    }
    const int c = int(records.size());
    for (int j = 0; j < c; ++j) {
        TcaItem* item = records[size_t(j)].Item;
        const QString& cacheImage = records[size_t(j)].CacheImage;
        VMLogObject(this, head + u"キャッシュファイル作成(%1/%2)"_s.arg(j + 1).arg(c));
        // The percentage rises while the text counts down what is left: with three records it
        // shows 3/3, 2/3, 1/3.
        DoExportGoodsProgress(AItem, reported, VMPercent(j, c - 1),
                              u"キャッシュファイルを作成しています。[%1/%2]"_s.arg(ADiscNo + 1).arg(ADiscNoMax),
                              u"%1/%2"_s.arg(c - j).arg(c), cancel);
        item->LoadParams();
        bool thumbnail = false;
        // The ready cache image saves decoding the photo itself. Without FMedia, without the file
        // or when it cannot be loaded, the flag stays false and the item makes its own thumbnail.
        if (FMedia && VMFileExists(cacheImage)) {
            VMLogObject(this, head + u"OFC(%1/%2) キャッシュ書き込み -> %3"_s.arg(j + 1).arg(c).arg(cacheImage));
            if (std::unique_ptr<TIEBitmap> bitmap =
                    FMedia->LoadImage(cacheImage, TVMExtType::extTypeJpeg, item->IsJpegFake(), -1, -1, true)) {
                item->SetThumbnail(bitmap.get());
                thumbnail = true;
            }
        }
        if (!thumbnail) item->LoadThumbnail(0);
        // Needs the parameters and the thumbnail set above, so it comes after both.
        cache->WriteCache(item, false);
        // Released right after writing, so that the images of a whole disc do not gather in
        // memory.
        item->DeleteDisplayBuffer();
        item->DeleteThumbnail();
        DoRequestOptimizeMemory();
        // Tested at the end, so the record in hand is still written before the export stops. Its
        // number in the text counts from 0.
        if (cancel) throw EVMException(u"Cache Export Cancel - %1/%2"_s.arg(j).arg(c - 1));
    }
    DoExportGoodsProgress(AItem, reported, 100, u"キャッシュファイルを作成しています。"_s,
                          QString::number(ADiscNo + 1) + u" 枚目"_s, cancel);
}

// The counterpart of SaveDiscFiles for a disc without photos: no DCIM tree and no cache file. The
// folder is emptied and made again even when there are no extras, so nothing of an earlier export
// remains in it.
void TcmShopDataManager::SaveDiscFilesExtraOnly(const QString& AExtraPath, const QString& AOptionalPath,
                                                qint32 ADiscNo, qint32 ADiscNoMax)
{
    const QString head = VMShopDiscTag(ADiscNo + 1, ADiscNoMax);
    const QString contentDir = VMIncludePathDelimiter(AOptionalPath);
    const QString extraDir = VMIncludePathDelimiter(AExtraPath);
    VMLogObject(this, head + u"ファイル保存なしExtraコピーあり"_s);
    VMDeleteDirectory(contentDir, false);
    VMForceDirectories(contentDir);
    if (AExtraPath.isEmpty() || !VMDirectoryExists(extraDir)) return;
    VMLogObject(this, head + u"エクストラファイルのコピー -> "_s + VMShopTrueFalse(CopyExtraFiles(extraDir, contentDir)));
}
