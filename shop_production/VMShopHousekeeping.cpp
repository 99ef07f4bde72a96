// Housekeeping of the order folders under the manager's root: folders of local orders
// that never got a shopdata.ini, and completed server orders past their keeping time whose
// cloud uploads are done.

#include "VMShop.h"
#include "VMShopDiscJson.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VERarString.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMLog.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// DeleteBrokenFolder looks only at names of this form and DeleteOldDatas only at the server form
// below. Folders with other names under the root are left alone by both.
const QString LocalOrderPattern = u"%D%D%D%D%D%D-%X%X%X-%D%D-%D%D%D%D%D"_s;
const QString ServerOrderPattern = u"%D%D%D%D%D%D-%X%X%X%X%X%X-%D%D%D%D%D"_s;
const QString CloudFolderName = u"$CLOUD"_s;
const QString CloudStateFile = u"data.json"_s;
const QString CloudCompleted = u"completed"_s;

// The direct sub-folders of the root (links to folders included), in name order.
TVMFiles orderFolders(const QString& ARootDir)
{
    TVMFiles folders;
    // An empty root must not reach the search, which would otherwise be started without a folder.
    if (ARootDir.isEmpty()) return folders;
    VMSearchFolders(ARootDir, folders, false);
    folders.removeIf([](const TVMFile& AFolder) { return !AFolder.IsDir; });
    std::stable_sort(folders.begin(), folders.end(), [](const TVMFile& A, const TVMFile& B) {
        const int order = VMCompareText(VMExtractLastName(A.Path), VMExtractLastName(B.Path));
        // Names that compare as equal are ordered by path, so the sequence is the same on every
        // run.
        return order != 0 ? order < 0 : A.Path < B.Path;
    });
    return folders;
}

// Deletes the folder ARootDir + AName, which must be a direct sub-folder of the root: a
// link is removed as a link and what it points to stays.
bool deleteOrderFolder(const QString& ARootDir, const QString& AName)
{
    // These names would leave the level of the order folders: an empty name would give the root
    // itself, ".." its parent, and a slash something deeper.
    if (AName.isEmpty() || AName == u"."_s || AName == u".."_s || AName.contains(u'/')) return false;
    // The two parts are joined without a delimiter, so ARootDir has to end with one.
    const QString path = ARootDir + AName;
    if (QFileInfo(path).isSymLink()) return QFile::remove(path);
    return VMDeleteDirectory(path, false);
}

}  // namespace

bool VMShopCloudStateCompleted(const QString& AFile)
{
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
    // object and so ends in false on the next line.
    const nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                                      false);
    if (!json.is_object()) return false;
    auto text = [&json](const char* AKey) {
        const auto it = json.find(AKey);
        // A value that is not a string is treated like a missing key.
        return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    QString state = text("st");
    // "state" is read only if "st" gives nothing: an "st" of "uploading" beside a "state" of
    // "completed" is not completed. With neither key the text is empty and the result is false.
    if (state.isEmpty() && json.contains("state")) state = text("state");
    return VMSameText(state, CloudCompleted);
}

void TcmShopDataManager::DeleteBrokenFolder()
{
    // The list is complete before the loop starts, so deleting folders does not disturb it.
    for (const TVMFile& folder : orderFolders(RootDir())) {
        const QString name = VMExtractLastName(folder.Path);
        if (!VMMatchesFormat(LocalOrderPattern, name)) continue;
        const QString path = RootDir() + name;
        if (VMFileExists(VMIncludePathDelimiter(path) + u"shopdata.ini"_s)) continue;
        // The item is removed before its folder, so the manager no longer holds an order whose
        // folder is about to go.
        if (TcmShopData* item = FindItem(path)) Delete(item);
        deleteOrderFolder(RootDir(), name);
    }
}

void TcmShopDataManager::DeleteOldDatas()
{
    const TVMFiles folders = orderFolders(RootDir());
    if (folders.isEmpty()) return;
    const TDateTime now = VMQDateTimeToDateTime(Now());
    for (const TVMFile& folder : folders) {
        const QString name = VMExtractLastName(folder.Path);
        if (!VMMatchesFormat(ServerOrderPattern, name)) continue;
        const QString path = RootDir() + name;
        TcmShopData* item = FindItem(path);
        // Without a loaded item neither status nor completion date is known, so the folder stays.
        if (!item) continue;
        // An order that contains share goods is never deleted here, however old it is.
        if (item->GoodsExists(TcmGoodsSystemType::gstShare)) continue;
        if (item->Status != TcmShopDataStatus::sdsComplete) continue;
        // The difference is in days, fractions included: with a keeping time of 7 an order
        // completed at 100.5 is kept at 107.25 (6.75 days) and may go at 107.5. If either date is
        // NAN, the folder stays.
        if (std::isnan(item->CompleteDate) || std::isnan(now) || now - item->CompleteDate < double(DeleteDay()))
            continue;
        // Comes last because it reads files, while the tests above use only what is in memory.
        if (!BridgeIsCompleted(path)) continue;
        if (deleteOrderFolder(RootDir(), name)) {
            VMLogObject(this, u"DeleteOldDatas:Delete -> "_s + path, TVMLogType::ltExclamation);
            // Here the folder goes first. If that fails the item remains, so the order stays
            // visible and a later run tries again.
            Delete(item);
        } else {
            VMLogObject(this, u"DeleteOldDatas:Delete Failed -> "_s + path, TVMLogType::ltExclamation);
        }
    }
}

bool TcmShopDataManager::BridgeIsCompleted(const QString& APath)
{
    try {
        const QString root = VMIncludePathDelimiter(APath);
        const std::optional<QList<TcmGoods*>> goods = ResearchGoodsFromIni(root + u"shopdata.ini"_s);
        // If the goods cannot be determined, the answer is false and the folder is kept.
        if (!goods) return false;
        const bool cloudDiscs = std::any_of(goods->begin(), goods->end(),
                                            [](const TcmGoods* AGoods) { return AGoods->DiscSetting.VMDisc; });
        // Without a goods that has VMDisc set there is no upload to wait for, and the cloud folder
        // is not searched.
        if (!cloudDiscs) return true;

        // The order's CloudDir, also for an order folder that is not loaded.
        const TcmShopData* item = FindItem(root);
        const QString cloudDir = item ? item->CloudDir() : VMIncludePathDelimiter(root + CloudFolderName);
        TVMFiles files;
        // Searches all levels below the cloud folder, as an order can have several state files; a
        // single one that is not completed is enough for false.
        VMSearchFiles(cloudDir, files, CloudStateFile, true);
        for (const TVMFile& file : std::as_const(files)) {
            if (file.IsDir) continue;
            if (!VMShopCloudStateCompleted(file.Path)) return false;
        }
        return true;
    } catch (const std::exception&) {
        // An error counts as not completed, so that DeleteOldDatas keeps the folder when in doubt.
        return false;
    }
}
