// Prints of the still images cut from an order's movies.

#include "VMShop.h"

#include "VERarArray.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMFiles.h"
#include "VMGoods.h"
#include "VMProperties.h"

#include <QString>

using namespace Qt::StringLiterals;

// Gathers the stills of all the movies into one list and sends it through ExportGoodsOfPrint as a
// single print job. The first movie whose folder is missing or holds no still ends the call with
// false, before a file is exported.
bool TcmShopDataManager::ExportGoodsOfMoviePrint(TcmShopData* AItem, TcmGoods* AGoods, TVMFilesEx* AFiles)
{
    if (!AItem || !AGoods || !AFiles || AGoods->GoodsSystemType != TcmGoodsSystemType::gstMoviePrint) return false;
    const QString setting = AGoods->GetExportImagesSettingStr();
    TVMFilesEx frames;
    for (int i = 0; i < AFiles->Count(); ++i) {
        const TVMFileEx* movie = AFiles->Items(i);
        // For a movie "clip.mp4" and a setting string "S", the stills are looked for in "clip_S/"
        // under the order's frame folder.
        const QString folder = AItem->FrameDir() + VMRemoveFileExt(movie->Name()) + u'_' + setting + u'/';
        TVMFiles found;
        if (!VMDirectoryExists(folder) || !VMSearchFiles(folder, found, false) || found.empty()) return false;
        // The order of the frames' names, whatever order the folder lists them in.
        VMSortFiles(found);
        for (const TVMFile& record : found) {
            TVMFileEx* frame = frames.Add(record);
            // The movie's properties go in first; assigned later, they would replace the still's
            // own Name and GroupCode. GroupCode is the movie's index, so the stills of the second
            // movie carry 1.
            frame->Props().Assign(movie->Props());
            frame->Props().SetString(u"Name"_s, VMExtractFileName(record.Path));
            frame->Props().SetInteger(u"GroupCode"_s, i);
        }
    }
    const QString code = AGoods->GoodsCode();
    const QString dpofRoot = VMCombinePath(
        {AItem->ExportDir(), AGoods->GetUniqueName(u"o [Print "_s + code + u"] "_s, QString(), TrimDPOFParentFolderName)});
    const QString imageRoot = VMCombinePath({AItem->ImageExportDir(), code + u'_' + code});
    if (!ExportGoodsOfPrint(AItem, AGoods, &frames, dpofRoot, imageRoot, false, false, nullptr, QString())) return false;
    DoRequestOptimizeMemory();
    return true;
}
