// TcmShopDataManager: splitting a disc goods' files over discs, disc counts and labels.

#include "VMShop.h"
#include "VMShopUtil.h"

#include "VERarDateTime.h"
#include "VERarPath.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMLog.h"

#include <QFileInfo>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Takes the extension from the last dot on, dot included, so "trip.01.mp4" is looked up as ".mp4".
// A name without a dot counts as no movie.
bool isMovie(const TVMExts* AExts, const TVMFileEx& AEntry)
{
    const QString name = AEntry.Name();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && AExts->InquiryType(name.mid(dot), TVMExtType::extTypeMovie);
}

}  // namespace

// AValue is the count the disc would have with the next entry on it: with AMax 20, 20 passes and
// 21 fails. An AMax of 0 or less sets no limit.
bool TcmShopDataManager::FileNumJudge(qint32 AMax, qint32 AValue)
{
    return AMax <= 0 || AMax >= AValue;
}

// Puts one entry on the disc being filled, opens new discs as needed and returns the disc that
// took the last part; the caller passes it in again for the next entry. With AMaxDuration 3600,
// AAllowanceDuration 300 and 3000 seconds already placed, a movie of 800 goes on whole (3800 <=
// 3900), while one of 1500 is cut: 0 to 600 here, 600 to 1500 on a new disc.
TcmShopDataDisc* TcmShopDataManager::AddMovieToDiscs(TcmGoods* AGoods, TcmShopDataDiscs* ADiscs,
                                                     TcmShopDataDisc* ADisc, TVMFileEx* AFile, qint32 AMaxNum,
                                                     double AStart, double ADuration, double AMaxDuration,
                                                     double AAllowanceDuration)
{
    // NaN and durations of 0 or less are not placed.
    if (!AGoods || !ADiscs || !ADisc || !AFile || !(ADuration > 0)) return ADisc;
    const QString section = u"TcmShopDataManager.AddMovieToDiscs"_s;
    // A photo of a hybrid video is never cut, nor is a movie when the goods saves files whole.
    const bool whole = AGoods->DiscSetting.SaveFile || !isMovie(FExts.get(), *AFile);
    const qint64 maxSize = AGoods->DiscSetting.MaxSize;
    TVMProperties& props = AFile->Props();
    TcmShopDataDisc* disc = ADisc;
    // ADuration serves as an end position: what is left to place is ADuration - start.
    double start = std::isnan(AStart) ? 0 : AStart;
    auto newDisc = [&] { disc = ADiscs->Add(0, 0); };
    // The range has to be in the bag before Items.Add, because the disc keeps a copy of the entry;
    // that way each part of a cut movie carries its own range.
    auto place = [&](double AFrom, double ATo) {
        props.SetExtended(u"MovieStart"_s, AFrom);
        props.SetExtended(u"MovieEnd"_s, ATo);
        disc->Items.Add(*AFile);
        disc->Duration += ATo - AFrom;
    };
    for (;;) {
        const bool empty = disc->TotalNum() == 0;
        if (AMaxNum > 0 && disc->TotalNum() >= AMaxNum) newDisc();
        else if (disc->Duration > AMaxDuration) newDisc();
        // An empty disc takes the entry whatever its size: a new disc would be no larger.
        else if (!empty && maxSize < disc->TotalSize() + AFile->Size()) newDisc();
        // Worked out after the tests above, which may have replaced the disc. An entry that does
        // not fit on a fresh disc will fit on no other, so it has to be placed anyway or the loop
        // would not end.
        const bool fresh = disc->TotalNum() == 0 && disc->Duration == 0;
        // The allowance only lets a rest stay in one piece; a cut is made at AMaxDuration itself.
        if (disc->Duration + (ADuration - start) <= AMaxDuration + AAllowanceDuration) {
            place(start, ADuration);
            return disc;
        }
        if (!whole) {
            const double left = AMaxDuration - disc->Duration;
            if (left > 0) {
                const double end = qMin(start + left, ADuration);
                // The flag stays in the bag, so the last part, placed by the test above, carries
                // it too.
                props.SetBoolean(u"ReqStartEnd"_s, true);
                place(start, end);
                start = end;
                // With an allowance of 0 or more, a rest this short was already taken above; with
                // a negative one the loop ends here.
                if (start >= ADuration) return disc;
            } else if (fresh) {
                // Nothing fits even on an empty disc (no playing time per disc): the rest goes whole.
                VMLog(section, u"%1 (%2 s) exceeds the playing time of a disc; placed alone"_s.arg(AFile->Name(),
                                                                                                  QString::number(ADuration - start)),
                      TVMLogType::ltExclamation);
                place(start, ADuration);
                return disc;
            }
            // Reached after a cut, or when the disc is exactly full; the next turn goes on from
            // start.
            newDisc();
            continue;
        }
        if (fresh) {
            // Longer than a disc plays: alone on a disc of its own, above the limit.
            VMLog(section, u"%1 (%2 s) exceeds the playing time of a disc; placed alone"_s.arg(AFile->Name(),
                                                                                              QString::number(ADuration)),
                  TVMLogType::ltExclamation);
            place(start, ADuration);
            return disc;
        }
        // The next turn finds a fresh disc and places the entry there, within the limit or alone
        // above it.
        newDisc();
    }
}

// The goods list's view of BuildDiscs: each disc becomes a plain file list.
class TcmShopDataManager::TDiscSplitter final : public TcmGoodsDiscSplitter
{
public:
    explicit TDiscSplitter(TcmShopDataManager* AOwner) : Owner(AOwner) {}

    bool BuildDiscs(const TcmGoods& AGoods, const TVMFilesEx& AFiles, TcmGoodsDiscs& ADiscs) override
    {
        // Cleared before any test, so a failed call leaves an empty list and not the previous
        // split.
        ADiscs.clear();
        if (!Owner) return false;
        TcmShopDataDiscs discs;
        // BuildDiscs reads the goods' settings only.
        if (!Owner->BuildDiscs(&AFiles, &discs, const_cast<TcmGoods*>(&AGoods))) return false;
        for (int i = 0; i < discs.Count(); ++i) {
            // discs ends with this call, so its file lists have to be copied out.
            auto files = std::make_unique<TVMFilesEx>();
            files->Assign(discs.Items(i)->Items);
            ADiscs.push_back(std::move(files));
        }
        return true;
    }

    // Not owned; null once CutDiscSplitter has run, and BuildDiscs then returns false.
    TcmShopDataManager* Owner;
};

// The splitter is made on the first call with a list and handed to later lists as well.
void TcmShopDataManager::SetGoodsList(TcmGoodsList* AValue)
{
    FGoodsList = AValue;
    if (!AValue) return;
    if (!FDiscSplitter) FDiscSplitter = std::make_shared<TDiscSplitter>(this);
    AValue->SetDiscSplitter(FDiscSplitter);
}

// The goods list shares ownership of the splitter and may hold it longer than the manager lives.
// This has to run before the manager goes away, or a later split would call a dead object.
void TcmShopDataManager::CutDiscSplitter()
{
    if (FDiscSplitter) FDiscSplitter->Owner = nullptr;
}

// Returns false with an emptied ADiscs when there are no files or the disc type takes none; on
// success there is at least one disc.
bool TcmShopDataManager::BuildDiscs(const TVMFilesEx* AFiles, TcmShopDataDiscs* ADiscs, TcmGoods* AGoods)
{
    if (!AFiles || !ADiscs || !AGoods) return false;
    ADiscs->Clear();
    ADiscs->DiscType = AGoods->DiscSetting.DiscType;
    ADiscs->Goods = AGoods;
    // AddMovieToDiscs writes MovieStart, MovieEnd and ReqStartEnd into the bags it is given, so it
    // gets the entries of this list and not those of AFiles.
    TVMFilesEx work;
    work.Assign(*AFiles);
    const TcmGoodsDiscType type = AGoods->DiscSetting.DiscType;
    if (work.Count() == 0 || type == TcmGoodsDiscType::dtNone || type == TcmGoodsDiscType::dtInteractive) return false;

    const TcmGoodsDiscSetting& disc = AGoods->DiscSetting;
    const TcmGoodsMakeVideoSetting& video = AGoods->MakeVideoSetting;
    TcmShopDataDisc* current = ADiscs->Add(disc.MaxSize, disc.MaxSize);
    qint32 count = 0;

    if (disc.MakeVideo && video.MakeFromMovie) {
        for (const auto& entry : work.List()) {
            double duration = VMPropDouble(entry->Props(), u"Duration"_s);
            // A photo in a hybrid video has no playing time of its own and gets the fixed one of
            // the goods.
            if (video.HybridVideo && !isMovie(FExts.get(), *entry)) duration = video.MovietizedImageDuration;
            current = AddMovieToDiscs(AGoods, ADiscs, current, entry.get(), disc.MaxNum, 0, duration,
                                      video.MaxAppendedMovieDuration, video.AllowanceAppendedMovieDuration);
        }
    } else {
        const QString exportKey = AGoods->GoodsCode() + u".ExportImages"_s;
        auto placeSingle = [&](const TVMFileEx* AEntry) {
            if (current->FreeSize - AEntry->Size() < 0 || !FileNumJudge(disc.MaxNum, count + 1)) {
                current = ADiscs->Add(disc.MaxSize, disc.MaxSize);
                count = 0;
            }
            current->Items.Add(*AEntry);
            current->FreeSize -= AEntry->Size();
            ++count;
        };
        // Holds a run of neighbouring exported entries with one GroupCode, to keep them on one
        // disc. The pointers lead into work, which stays unchanged until the end.
        QList<const TVMFileEx*> group;
        qint32 groupCode = 0;
        qint64 groupSize = 0;
        auto placeGroup = [&] {
            if (group.isEmpty()) return;
            // With 300 free, a group of two files of 200 moves as a whole to a new disc, where
            // placed singly the first would have stayed behind.
            if (current->FreeSize < groupSize || !FileNumJudge(disc.MaxNum, count + 1)) {
                current = ADiscs->Add(disc.MaxSize, disc.MaxSize);
                count = 0;
            }
            // placeSingle tests each member again, so a group too large for one disc runs on to
            // further ones.
            for (const TVMFileEx* member : group) placeSingle(member);
            group.clear();
            groupSize = 0;
        };
        for (const auto& entry : work.List()) {
            const bool exports = VMPropBool(entry->Props(), exportKey);
            const qint32 code = VMPropInt(entry->Props(), u"GroupCode"_s);
            if (!group.isEmpty()) {
                if (exports && code == groupCode) {
                    group.append(entry.get());
                    groupSize += entry->Size();
                    continue;
                }
                placeGroup();
            }
            if (exports) {
                group.append(entry.get());
                groupCode = code;
                groupSize = entry->Size();
            } else {
                placeSingle(entry.get());
            }
        }
        // A group that reaches the end of the list has no following entry to close it.
        placeGroup();
    }
    ADiscs->AllFixGroupCode();
    return true;
}

bool TcmShopDataManager::BuildDiscs(TcmShopData* AItem, TcmGoods* AGoods)
{
    if (!AItem || !AGoods) return false;
    AItem->Discs().DVDVideoMaterialDir = VMIncludePathDelimiter(AItem->ImageDir() + AGoods->GoodsCode());
    return BuildDiscs(&AItem->Files(), &AItem->Discs(), AGoods);
}

// Splits into a list of its own, so the discs the order holds stay as they are; only
// DVDVideoMaterialDir is set on them. -1 means that no split was possible.
qint32 TcmShopDataManager::CalcDiscCount(TcmShopData* AItem, TcmGoods* AGoods)
{
    if (!AItem || !AGoods) return -1;
    AItem->Discs().DVDVideoMaterialDir = VMIncludePathDelimiter(AItem->ImageDir() + AGoods->GoodsCode());
    TcmShopDataDiscs discs;
    return BuildDiscs(&AItem->Files(), &discs, AGoods) ? discs.Count() : -1;
}

// Disc 2 of 3 of a DVD order dated 5 March 2024, with OriginalID 7 and an order code ending in
// 12345, gets "DVD-240305-07-12345-0203". The total is part of each label, so labels have to be
// made again when the number of discs changes.
void TcmShopDataManager::RegenerateDiscLabels(TcmGoodsDiscType ADiscType, TcmShopData* AItem)
{
    if (!AItem) return;
    QString tag;
    switch (ADiscType) {
    case TcmGoodsDiscType::dtNone: tag = u"un"_s; break;
    case TcmGoodsDiscType::dtInteractive: tag = u"in"_s; break;
    case TcmGoodsDiscType::dtCD: tag = u"CD"_s; break;
    case TcmGoodsDiscType::dtDVD: tag = u"DVD"_s; break;
    case TcmGoodsDiscType::dtBluray: tag = u"BD"_s; break;
    }
    const QString date = VMDateTimeToQDateTime(AItem->Date).toString(u"yyMMdd"_s);
    // The sign is set apart so that the padding applies to the digits: -7 gives "-07". Widening
    // first keeps the negation of the smallest 32-bit value from overflowing.
    const QString id = AItem->OriginalID < 0 ? u"-"_s + QString::number(-qint64(AItem->OriginalID)).rightJustified(2, u'0')
                                             : QString::number(AItem->OriginalID).rightJustified(2, u'0');
    const QString tail = AItem->OrderCode.right(5);
    TcmShopDataDiscs& discs = AItem->Discs();
    const int n = discs.Count();
    for (int i = 0; i < n; ++i)
        discs.Items(i)->DiscLabel = tag + u'-' + date + u'-' + id + u'-' + tail + u'-' +
                                    QString::number(i + 1).rightJustified(2, u'0') +
                                    QString::number(n).rightJustified(2, u'0');
}
