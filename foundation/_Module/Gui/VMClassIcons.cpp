/*
 * Keeps icons under a name so that the lookup for a file kind happens once. Adding first searches
 * the list and returns an existing entry unchanged; otherwise a new entry is appended, filled and
 * painted onto a work bitmap. The getters go through the same linear search and hand out pointers
 * into the entries, which the list owns.
 */
#include "VMClassIcons.h"

#include "VMClass.h"

#include <QMimeDatabase>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr int NormalSize = 32;
constexpr int SmallSize = 16;
constexpr int WorkBitmapSize = 128;
constexpr int MaxInfoLength = 80;

// Folds the letters A to Z alone, independent of locale; accented and fullwidth letters still
// differ by case.
QString foldAsciiCase(const QString& AText)
{
    QString result = AText;
    for (QChar& c : result)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
    return result;
}

void paintIcon(QPainter& APainter, const QIcon& AIcon, int ASize)
{
    if (AIcon.isNull()) return;
    // A size of 0 or less means the icon's own: the first size it offers, or 32 x 32 when it lists
    // none.
    if (ASize <= 0) {
        const QList<QSize> sizes = AIcon.availableSizes();
        const QSize own = sizes.isEmpty() ? QSize(NormalSize, NormalSize) : sizes.first();
        AIcon.paint(&APainter, QRect(QPoint(0, 0), own));
        return;
    }
    AIcon.paint(&APainter, QRect(0, 0, ASize, ASize));
}

}  // namespace

TVMShellFileInfo VMShellFileInfo(const QString& AFilePath)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(AFilePath);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    // Themes may lack an icon for the exact type, so the one for its general group is tried next.
    // Both can be missing, which leaves the icon null.
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    return TVMShellFileInfo{icon, icon, mime.comment()};
}

void TVMIcons::CheckIndex(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
}

TVMIcon* TVMIcons::GetItem(int AIndex) const
{
    CheckIndex(AIndex);
    return FItems[static_cast<size_t>(AIndex)].get();
}

void TVMIcons::SetItem(int AIndex, std::unique_ptr<TVMIcon> AValue)
{
    CheckIndex(AIndex);
    // Assigning deletes the old entry, so pointers to it or to its icons become invalid.
    FItems[static_cast<size_t>(AIndex)] = std::move(AValue);
}

TVMIcon* TVMIcons::Add()
{
    // Entries are allocated one by one, so pointers handed out earlier stay valid when the vector
    // grows.
    FItems.push_back(std::make_unique<TVMIcon>());
    return FItems.back().get();
}

TVMIconList::TVMIconList(TVMShellFileInfoFunc AShellFileInfo)
    : FItems(this),
      FWorkBitmap(WorkBitmapSize, WorkBitmapSize, QImage::Format_ARGB32_Premultiplied),
      FShellFileInfo(std::move(AShellFileInfo))
{
    // A new image has undefined pixels until it is filled.
    FWorkBitmap.fill(Qt::transparent);
}

TVMIcon* TVMIconList::Add(const QString& AName, const QString& AFilePath)
{
    // AFilePath is not consulted when the name is known: after "jpg", adding "JPG" returns the
    // first entry.
    if (TVMIcon* existing = FindItemEx(AName, false)) return existing;
    // The entry is appended before the lookup. If that throws, the named entry stays with whatever
    // was set so far, and later calls return it without another try.
    TVMIcon* icon = FItems.Add();
    icon->Name = AName;
    try {
        const TVMShellFileInfo info = FShellFileInfo ? FShellFileInfo(AFilePath) : TVMShellFileInfo();
        icon->NormalIcon = info.NormalIcon;
        icon->SmallIcon = info.SmallIcon;
        icon->Info = info.TypeName.left(MaxInfoLength);
        Realize(*icon);
    } catch (...) {
    }
    return icon;
}

TVMIcon* TVMIconList::Add(const QString& AName, const QString& AInfo, const QIcon& ASmallIcon,
                          const QIcon& ANormalIcon, const QIcon& AExtraIcon)
{
    if (ASmallIcon.isNull() && ANormalIcon.isNull() && AExtraIcon.isNull()) return nullptr;
    if (TVMIcon* existing = FindItemEx(AName, false)) return existing;
    TVMIcon* icon = FItems.Add();
    icon->Name = AName;
    icon->Info = AInfo;
    icon->SmallIcon = ASmallIcon;
    icon->NormalIcon = ANormalIcon;
    icon->ExtraIcon = AExtraIcon;
    Realize(*icon);
    return icon;
}

void TVMIconList::Realize(const TVMIcon& AIcon)
{
    // What is painted here is not read back; the bitmap merely serves as a target that makes the
    // icons render. Its contents are not cleared between entries.
    QPainter painter(&FWorkBitmap);
    paintIcon(painter, AIcon.NormalIcon, NormalSize);
    paintIcon(painter, AIcon.SmallIcon, SmallSize);
    paintIcon(painter, AIcon.ExtraIcon, 0);
}

int TVMIconList::FindItem(const QString& AName, bool ACaseSensitive) const
{
    const QString key = ACaseSensitive ? AName : foldAsciiCase(AName);
    for (int i = 0; i < FItems.Count(); ++i) {
        const QString& name = FItems.GetItem(i)->Name;
        if ((ACaseSensitive ? name : foldAsciiCase(name)) == key) return i;
    }
    return -1;
}

TVMIcon* TVMIconList::FindItemEx(const QString& AName, bool ACaseSensitive) const
{
    const int index = FindItem(AName, ACaseSensitive);
    return index < 0 ? nullptr : FItems.GetItem(index);
}

const QIcon* TVMIconList::GetNormalIcon(const QString& AName, bool ACaseSensitive) const
{
    const TVMIcon* icon = FindItemEx(AName, ACaseSensitive);
    // The pointer refers into the entry and lasts as long as the entry does. An entry without this
    // icon gives a pointer to a null icon, not nullptr.
    return icon ? &icon->NormalIcon : nullptr;
}

const QIcon* TVMIconList::GetSmallIcon(const QString& AName, bool ACaseSensitive) const
{
    const TVMIcon* icon = FindItemEx(AName, ACaseSensitive);
    return icon ? &icon->SmallIcon : nullptr;
}

const QIcon* TVMIconList::GetExtraIcon(const QString& AName, bool ACaseSensitive) const
{
    const TVMIcon* icon = FindItemEx(AName, ACaseSensitive);
    return icon ? &icon->ExtraIcon : nullptr;
}
