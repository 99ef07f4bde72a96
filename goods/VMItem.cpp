/*
 * Answers yes-or-no questions about a catalog item in relation to a goods, from the item's state
 * and property bag and the goods' settings. The functions keep no state and change neither side.
 * They differ on missing arguments: the usability and limit checks answer false, while the
 * selected, printable and broken checks raise EVMException, so callers of those must test their
 * pointers first.
 */
#include "VMItem.h"

#include "VMCatalog.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMLog.h"
#include "VMMediaData.h"

using namespace Qt::StringLiterals;

bool IsUsableItemForGoods(const TcmGoods* AGoods, TcaItem* AItem, bool ACheckBroken)
{
    if (!AGoods || !AItem) return false;
    if (ACheckBroken && AItem->IsBroken()) return false;
    if (!AGoods->Exts.IsEnabled(AItem->FileExt())) return false;
    if (AItem->Props().GetPointer(u"AssistFor"_s, nullptr)) return false;
    const bool videoFrame = AItem->Props().GetBoolean(u"IsVideoFrame"_s, false);
    // A video frame and a plain file each have their own switch on the goods; permission for one
    // says nothing about the other.
    if (videoFrame ? !AGoods->AllowLoadVideoFrame : !AGoods->AllowLoadMediaFile) return false;
    if (!AGoods->IsDiscCopyGoods()) return true;
    const QString path = AItem->FilePath();
    // A disc image is recognised by the end of its path, so a DVD goods takes "a.dvd.iso" but not
    // "a.cd.iso". A disc type not listed here sets no further condition.
    switch (AGoods->DiscSetting.DiscType) {
    case TcmGoodsDiscType::dtCD: return path.endsWith(u".cd.iso"_s);
    case TcmGoodsDiscType::dtDVD: return path.endsWith(u".dvd.iso"_s);
    case TcmGoodsDiscType::dtBluray: return path.endsWith(u".bd.iso"_s);
    default: return true;
    }
}

bool VMIsSelectedItem(const TcmGoodsList* AGoodsList, TcaItem* AItem)
{
    const QString section = u"VMIsSelectedItem"_s;
    // Both argument checks stand before the try block, so they reach the caller instead of being
    // logged and answered with false.
    if (!AGoodsList) throw EVMException(u"GoodsListが不正"_s, section);
    if (!AItem) throw EVMException(u"アイテムが不正"_s, section);
    if (AItem->IsBroken()) return false;
    try {
        for (int i = 0; i < AGoodsList->Count(); ++i)
            if (AItem->Props().GetBoolean(AGoodsList->Items(i)->GoodsCode() + u".Selected"_s, false)) return true;
        return false;
    } catch (const std::exception& e) {
        // Collecting the details reads the item again and may raise a second time, so it has its
        // own handler and the caller still gets false.
        try {
            const auto* own = dynamic_cast<const Exception*>(&e);
            VMLog(section, own ? own->Message() : QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
            VMLog(section, u"AItem is Assigned"_s, TVMLogType::ltExclamation);
            VMLog(section, u"AItem.Caption -> "_s + AItem->Caption(), TVMLogType::ltExclamation);
            VMLog(section, u"AItem.Props is Assigned"_s, TVMLogType::ltExclamation);
            VMLog(section, u"AItem.Props.Count -> "_s + QString::number(AItem->Props().Count()),
                  TVMLogType::ltExclamation);
        } catch (const std::exception& inner) {
            VMLog(section, u"error detail failure -> "_s + QString::fromUtf8(inner.what()), TVMLogType::ltExclamation);
        }
        return false;
    }
}

bool VMIsPrintableItem(TcaItem* AItem)
{
    if (!AItem) throw EVMException(u"Itemが不正"_s, u"VMIsPrintableItem"_s);
    if (AItem->IsBroken()) return false;
    if (AItem->IsGeneralImage()) return true;
    const TVMExtType type = AItem->ExtType();
    return type == TVMExtType::extTypeRaw || type == TVMExtType::extTypeHeic || type == TVMExtType::extTypeMovie;
}

bool VMIsBrokenItem(const TcmGoods* AGoods, TcaItem* AItem)
{
    const QString section = u"VMIsBrokenItem"_s;
    if (!AGoods) throw EVMException(u"Goodsが不正"_s, section);
    if (!AItem) throw EVMException(u"Itemが不正"_s, section);
    if (AItem->IsBroken()) return true;
    // Length matters only where the disc's video is made from movies; for other goods a short
    // movie counts as intact.
    if (AGoods->IsDiscGoods() && AGoods->MakeVideoSetting.MakeFromMovie && AItem->MovieIsShorty()) {
        VMLog(section, u"movie is shorty"_s, TVMLogType::ltExclamation);
        return true;
    }
    return false;
}

bool IsMovieTooLongForGoods(const TcmGoods* AGoods, const TcaItem* AItem)
{
    if (!AGoods || !AItem || !AGoods->IsDiscGoods()) return false;
    if (!AGoods->DiscSetting.MakeVideo || !AGoods->DiscSetting.SaveFile) return false;
    const std::unique_ptr<TieMovieData> movie = AItem->GetMovieDataCopy();
    // An item without movie data is not too long, and a movie of exactly the maximum length still
    // passes.
    return movie && movie->LengthSec > AGoods->MakeVideoSetting.MaxAppendedMovieDuration;
}

bool IsFileTooLargeForGoods(const TcmGoods* AGoods, const TcaItem* AItem)
{
    if (!AGoods || !AItem) return false;
    // A file of exactly MaxFileSize is still accepted.
    return AItem->FileSize() > AGoods->MaxFileSize;
}
