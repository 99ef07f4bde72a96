// Checks of names and folders of the production exports, and texts of their log lines.

#include "VMShopPaths.h"

#include "VERarPath.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMKioskData.h"

#include <QChar>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

QString VMShopExceptionText(const std::exception& AException)
{
    if (const auto* e = dynamic_cast<const Exception*>(&AException)) return e->Message();
    return QString::fromUtf8(AException.what());
}

QString VMShopTrueFalse(bool AValue) { return AValue ? u"True"_s : u"False"_s; }

QString VMShopDiscTag(qint32 ANo, qint32 AMax) { return u"SD DISC(%1/%2):"_s.arg(ANo).arg(AMax); }

bool VMShopIsForwardedGoods(const TcmKioskData* AForwardingKiosk, const TcmGoods* AGoods)
{
    const TcmGoodsList* list = AForwardingKiosk && AGoods ? AForwardingKiosk->GoodsList() : nullptr;
    const TcmGoods* there = list ? list->FindGoods(AGoods->GoodsCode()) : nullptr;
    return there && there->Enabled;
}

bool VMShopIsFolderOfOrder(const QString& AFolder, const QString& AOrderDir)
{
    if (AFolder.isEmpty() || AOrderDir.isEmpty()) return false;
    // Dot parts are refused first because the missing end of the path is joined below as plain
    // text, where a ".." would not be resolved.
    for (const QString& part : AFolder.split(u'/', Qt::SkipEmptyParts))
        if (part == u"."_s || part == u".."_s) return false;
    // canonicalFilePath is empty for a path that does not exist, so an order folder not yet on
    // disk gives false.
    const QString order = QFileInfo(AOrderDir).canonicalFilePath();
    if (order.isEmpty()) return false;
    QString head = VMExcludePathDelimiter(QFileInfo(AFolder).absoluteFilePath()), tail, resolved;
    // Climbs to the nearest existing ancestor. With /o/1 on disk, /o/1/a/b gives resolved "/o/1"
    // and tail "/a/b".
    while ((resolved = QFileInfo(head).canonicalFilePath()).isEmpty()) {
        const qsizetype slash = head.lastIndexOf(u'/');
        if (slash <= 0) return false;
        tail = head.mid(slash) + tail;
        head = head.left(slash);
    }
    // The delimiter after order keeps /o/12 from counting as inside /o/1. It also refuses the
    // order folder itself, as resolved ends without one.
    return (resolved + tail).startsWith(VMIncludePathDelimiter(order));
}

QString VMShopAbsoluteFolder(const QString& AFolder) { return VMIncludePathDelimiter(QDir(AFolder).absolutePath()); }
