// The ordered file lists of a goods and the copying of one goods' order to another.
#include "VMGoods.h"
#include "VMGoodsRandom.h"

#include "VERarString.h"
#include "VMCatalog.h"
#include "VMException.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString SortSection = u"TcmGoodsList.SortFileList(AGoods: TcmGoods; AFiles: TVMFilesEx"_s;

// A file without the property counts as not selected for that goods.
bool isSelected(const TVMFileEx& AFile, const QString& ACode)
{
    return AFile.Props().GetBoolean(ACode + u".Selected"_s, false);
}

qint32 groupCode(const TVMFileEx& AFile)
{
    return AFile.Props().GetInteger(u"GroupCode"_s, 0);
}

// Builds a new list in the order of the source, so the callers can sort or shuffle the result
// without reordering the list they were given.
std::unique_ptr<TVMFilesEx> selectedCopies(const TVMFilesEx& AFiles, const QString& ACode)
{
    auto result = std::make_unique<TVMFilesEx>();
    for (const auto& file : AFiles.List())
        if (isSelected(*file, ACode)) result->Add(*file);
    return result;
}

}  // namespace

// Reseeds the engine that GetRandomFileList draws from, so the same seed followed by the same
// calls repeats the same shuffles. The lock keeps a reseed from falling into the middle of a
// shuffle on another thread.
void TcmGoodsList::SetRandomSeed(quint32 ASeed)
{
    QMutexLocker lock(&FStatusLock);
    FRandom->Engine.seed(ASeed);
}

// Orders the list in place by the integer property "<goods code>.SortIndex", which lets one file
// hold a different position for each goods. A file without the property sorts as 0. A null list is
// refused before the try block, so that error is not wrapped as a failed sort.
void TcmGoodsList::SortFileList(const TcmGoods* AGoods, TVMFilesEx* AFiles)
{
    if (!AFiles) throw EVMException(u"Argument \"Files\" is wrong"_s, SortSection);
    try {
        const QString key = (AGoods ? AGoods->GoodsCode() : QString()) + u".SortIndex"_s;
        AFiles->Sort([&key](const TVMFileEx* A, const TVMFileEx* B) {
            const qint32 a = A->Props().GetInteger(key, 0);
            const qint32 b = B->Props().GetInteger(key, 0);
            // Comparing instead of subtracting avoids overflow for indexes far apart.
            return a < b ? -1 : (a > b ? 1 : 0);
        });
    } catch (...) {
        throw EVMException(u"Sort Failed"_s, SortSection, std::current_exception());
    }
}

// Gives null for a null argument or a failure, but an empty list when no file is selected.
// SortFileList may throw; the catch here turns that into null.
std::unique_ptr<TVMFilesEx> TcmGoodsList::GetList(const TVMFilesEx* AFiles, const TcmGoods* AGoods)
{
    if (!AFiles || !AGoods) return nullptr;
    QMutexLocker lock(&FStatusLock);
    try {
        auto result = selectedCopies(*AFiles, AGoods->GoodsCode());
        if (AGoods->IsSortEnabled()) SortFileList(AGoods, result.get());
        return result;
    } catch (...) {
        return nullptr;
    }
}

// Serves goods in custom print mode only; others get null. The steps build on each other: select,
// sort, collect the groups, then return either a flat list or one with a heading entry before the
// files of each group.
std::unique_ptr<TVMFilesEx> TcmGoodsList::GetListForCustomPrint(const TVMFilesEx* AFiles, const TcmGoods* AGoods,
                                                                bool ABundleNames, bool ASort)
{
    if (!AFiles || !AGoods || AGoods->PrintSetting.Mode != TcmGoodsPrintMode::pmCustom) return nullptr;
    QMutexLocker lock(&FStatusLock);
    try {
        auto selected = selectedCopies(*AFiles, AGoods->GoodsCode());
        if (selected->Count() == 0) return selected;
        if (ASort) {
            const bool descending = AGoods->Props.GetInteger(u"SortDir"_s, 0) != 0;
            const bool useDate = AGoods->Props.GetBoolean(u"SortUseDate"_s, false);
            // Compares by group code, then by date if the goods asks for it, then by name. The
            // final negation turns all three around, so a descending sort also reverses the groups
            // within the flat list.
            selected->Sort([descending, useDate](const TVMFileEx* A, const TVMFileEx* B) {
                int result = 0;
                const qint32 ga = groupCode(*A), gb = groupCode(*B);
                result = ga < gb ? -1 : (ga > gb ? 1 : 0);
                if (result == 0 && useDate) {
                    // A "Date" property on the file takes precedence over the date of the file
                    // itself.
                    const TDateTime da = A->Props().GetDateTime(u"Date"_s, A->Date());
                    const TDateTime db = B->Props().GetDateTime(u"Date"_s, B->Date());
                    result = da < db ? -1 : (da > db ? 1 : 0);
                }
                if (result == 0)
                    result = VMCompareText(A->Props().GetString(u"Name"_s), B->Props().GetString(u"Name"_s));
                return descending ? -result : result;
            });
        }

        struct TGroup
        {
            qint32 Code;
            QString Name;
        };
        // Each group code is entered once, when its first file is met, and that file supplies the
        // group name for all the others.
        std::vector<TGroup> groups;
        for (const auto& file : selected->List()) {
            const qint32 code = groupCode(*file);
            if (std::none_of(groups.begin(), groups.end(), [code](const TGroup& G) { return G.Code == code; }))
                groups.push_back({code, ABundleNames ? QString::number(code + 101) + u"VELTM"_s
                                                     : file->Props().GetString(u"GroupName"_s)});
        }
        // Headings go by name even when the files were sorted descending. The stable sort keeps
        // groups of equal name in the order they were found.
        std::stable_sort(groups.begin(), groups.end(),
                         [](const TGroup& A, const TGroup& B) { return VMCompareText(A.Name, B.Name) < 0; });

        const qint32 printGroup = AGoods->CustomPrintSetting.PrintGroup;
        // PrintGroup 0 never groups, 2 groups only when there are at least two groups, and other
        // values always group.
        const bool flat = printGroup == 0 || (printGroup == 2 && groups.size() < 2);
        // Shuffling applies to the flat list only, as it would tear files away from their
        // headings. The move is needed because a conditional expression does not move a local by
        // itself.
        if (flat) return AGoods->RandomFileList ? GetRandomFileList(selected.get()) : std::move(selected);

        auto result = std::make_unique<TVMFilesEx>();
        for (const TGroup& group : groups) {
            // A heading is an entry marked as a directory, with the group name as its path and NaN
            // as its date, so a consumer must check IsDir before treating an entry as a file.
            TVMFileEx* heading = result->Add();
            heading->SetPath(group.Name);
            heading->SetIsDir(true);
            heading->SetSize(0);
            heading->SetDate(std::nan(""));
            heading->SetAttribute(0);
            heading->Props().SetInteger(u"GroupCode"_s, group.Code);
            // Scanning the whole selection again for each group keeps the sorted order inside the
            // group.
            for (const auto& file : selected->List())
                if (groupCode(*file) == group.Code) result->Add(*file);
        }
        return result;
    } catch (...) {
        return nullptr;
    }
}

// Numbers the selected files in list order, then sorts by group code and that number. The number
// is written to the caller's own entries, which is why AFiles is not const here.
std::unique_ptr<TVMFilesEx> TcmGoodsList::GetListForVideo(TVMFilesEx* AFiles, const TcmGoods* AGoods)
{
    if (!AFiles || !AGoods) return nullptr;
    QMutexLocker lock(&FStatusLock);
    try {
        const QString code = AGoods->GoodsCode();
        auto result = std::make_unique<TVMFilesEx>();
        qint32 index = 0;
        for (const auto& file : AFiles->List()) {
            if (!isSelected(*file, code)) continue;
            // The index must be set before the file is added, so that the entry in the result
            // carries it. Files of groups 1, 0, 1 get indexes 0, 1, 2 and come out as 1, 0, 2.
            file->Props().SetInteger(u"sort_idx"_s, index++);
            result->Add(*file);
        }
        result->Sort([](const TVMFileEx* A, const TVMFileEx* B) {
            const qint32 ga = groupCode(*A), gb = groupCode(*B);
            if (ga != gb) return ga < gb ? -1 : 1;
            // The index breaks ties inside a group, so the order does not depend on whether Sort
            // is stable.
            const qint32 ia = A->Props().GetInteger(u"sort_idx"_s), ib = B->Props().GetInteger(u"sort_idx"_s);
            return ia < ib ? -1 : (ia > ib ? 1 : 0);
        });
        // The shuffle runs over the whole list, so files of different groups get mixed.
        if (AGoods->RandomFileList) return GetRandomFileList(result.get());
        return result;
    } catch (...) {
        return nullptr;
    }
}

// Unlike GetList, this returns null when nothing is selected and lets an exception from
// SortFileList reach the caller. The sort comes after the shuffle, so for goods with sorting
// enabled SortIndex decides the order.
std::unique_ptr<TVMFilesEx> TcmGoodsList::GetFileList(const TcmGoods* AGoods, const TVMFilesEx* AFiles)
{
    if (!AGoods || !AFiles) return nullptr;
    QMutexLocker lock(&FStatusLock);
    std::unique_ptr<TVMFilesEx> source;
    if (AGoods->RandomFileList) {
        // This call takes FStatusLock again on the same thread, as do the other list methods that
        // shuffle, so the mutex has to stay recursive.
        source = GetRandomFileList(AFiles);
        if (!source) return nullptr;
    } else {
        source = std::make_unique<TVMFilesEx>();
        source->Assign(*AFiles);
    }
    const QString code = AGoods->GoodsCode();
    auto result = selectedCopies(*source, code);
    // A selected file with a missing or zero quantity is counted as one piece in the returned
    // list.
    for (const auto& file : result->List())
        if (file->Props().GetInteger(code + u".Num"_s, 0) == 0) file->Props().SetInteger(code + u".Num"_s, 1);
    if (result->Count() == 0) return nullptr;
    if (AGoods->IsSortEnabled()) SortFileList(AGoods, result.get());
    return result;
}

// Draws entries at random without putting them back until none are left, so each file appears
// exactly once. The source list is not reordered.
std::unique_ptr<TVMFilesEx> TcmGoodsList::GetRandomFileList(const TVMFilesEx* AFiles)
{
    if (!AFiles) return nullptr;
    QMutexLocker lock(&FStatusLock);
    try {
        // These pointers refer to entries owned by AFiles, which must stay unchanged until the
        // loop ends.
        std::vector<const TVMFileEx*> left;
        for (const auto& file : AFiles->List()) left.push_back(file.get());
        auto result = std::make_unique<TVMFilesEx>();
        while (!left.empty()) {
            // The loop condition guarantees at least one entry, so size minus one cannot wrap
            // around.
            std::uniform_int_distribution<size_t> pick(0, left.size() - 1);
            const size_t at = pick(FRandom->Engine);
            result->Add(*left[at]);
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return result;
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Copies the "<from>." keys of a bag selected for AFrom to "<to>."; collected first, so the
// new keys do not disturb the walk.
void copyOrderKeys(TVMProperties& AProps, const QString& AFrom, const QString& ATo, bool AWithEditInfo)
{
    // A file not selected for AFrom is left alone, including any order it already has for ATo.
    if (!AProps.GetBoolean(AFrom + u".Selected"_s, false)) return;
    // The dot is part of the prefix so that keys of a goods whose code merely begins with AFrom do
    // not match, as "PRA-B10.Num" would for "PRA-B1".
    const QString head = AFrom + u'.';
    QStringList keys;
    for (const QString& key : AProps.GetKeysArray()) {
        if (!key.startsWith(head, Qt::CaseInsensitive)) continue;
        // The rest keeps its leading dot, so "PRA-B1.Num" leaves ".Num".
        const QString rest = key.mid(AFrom.size());
        if (!AWithEditInfo
            && (rest.compare(u".Edited"_s, Qt::CaseInsensitive) == 0 || rest.startsWith(u".Edit_"_s, Qt::CaseInsensitive)))
            continue;
        keys.append(key);
    }
    // Only keys present for AFrom are written; other keys that ATo already has stay as they were.
    for (const QString& key : std::as_const(keys)) AProps.CopyTo(key, ATo + key.mid(AFrom.size()));
}

}  // namespace

// Copies the order of each file selected for AFrom. Passing the same goods twice does nothing.
void TcmGoodsList::CopyOrder(TVMFilesEx* AFiles, const TcmGoods* AFrom, const TcmGoods* ATo, bool AWithEditInfo)
{
    if (!AFiles || !AFrom || !ATo || AFrom == ATo) return;
    QMutexLocker lock(&FStatusLock);
    for (const auto& file : AFiles->List())
        copyOrderKeys(file->Props(), AFrom->GoodsCode(), ATo->GoodsCode(), AWithEditInfo);
}

// Does the same for the items of a catalog.
void TcmGoodsList::CopyOrder(TVMCatalog* ACatalog, const TcmGoods* AFrom, const TcmGoods* ATo, bool AWithEditInfo)
{
    if (!ACatalog || !AFrom || !ATo || AFrom == ATo) return;
    QMutexLocker lock(&FStatusLock);
    for (int i = 0; i < ACatalog->Items().Count(); ++i)
        copyOrderKeys(ACatalog->Items().Items(i)->Props(), AFrom->GoodsCode(), ATo->GoodsCode(), AWithEditInfo);
}

// Gives each goods the common extension settings, then switches off the types its own flags do not
// allow. The flags only take away: a type disabled in AExts is not enabled here. ReadGoods sets
// the flags, so goods must be loaded first.
void TcmGoodsList::SetDefaultExts(const TVMExts* AExts)
{
    if (!AExts) return;
    for (const auto& goods : FItems) {
        TVMExts& exts = goods->Exts;
        exts.AssignEx(AExts);
        if (!goods->ExtJpg)
            for (const QString& ext : {u".jpg"_s, u".jpeg"_s}) exts.SetEnabled(ext, false);
        // The Bmp flag governs PNG as well.
        if (!goods->ExtBmp)
            for (const QString& ext : {u".bmp"_s, u".png"_s}) exts.SetEnabled(ext, false);
        if (!goods->ExtTiff)
            for (const QString& ext : {u".Tif"_s, u".Tiff"_s}) exts.SetEnabled(ext, false);
        if (!goods->ExtHeic) exts.SetEnabled(TVMExtType::extTypeHeic, false);
        if (!goods->ExtMovie) exts.SetEnabled(TVMExtType::extTypeMovie, false);
        if (!goods->ExtRaw) exts.SetEnabled(TVMExtType::extTypeRaw, false);
        if (!goods->ExtMusic) exts.SetEnabled(TVMExtType::extTypeAudio, false);
        if (!goods->ExtISO) exts.SetEnabled(TVMExtType::extTypeISO, false);
        // PDF has no flag of its own and is switched off for all goods.
        exts.SetEnabled(TVMExtType::extTypePDF, false);
    }
}
