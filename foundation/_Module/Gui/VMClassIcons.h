#pragma once
// Icons cached by name: the program's own icons ("#MOVIE", "#MUSIC", "#FOLDER") and the
// desktop's icon of a file kind, under the file's extension, looked up once.
// Not thread-safe: each owner uses its own list from one thread at a time.

#include <QIcon>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// What the desktop shows for a file: its icon at normal and small size and the name of
// its kind ("JPEG image").
struct TVMShellFileInfo
{
    QIcon NormalIcon;
    QIcon SmallIcon;
    QString TypeName;
};
using TVMShellFileInfoFunc = std::function<TVMShellFileInfo(const QString& AFilePath)>;

// The desktop's answer: the file's MIME type (by content when the file exists, else by
// name), its comment as the type name and its icon from the icon theme.
TVMShellFileInfo VMShellFileInfo(const QString& AFilePath);

class TVMIcon
{
public:
    QString Name;
    QString Info;
    QIcon NormalIcon;  // drawn at 32 x 32
    QIcon SmallIcon;   // drawn at 16 x 16
    QIcon ExtraIcon;   // drawn at its own size
};

class TVMIconList;

// The entries of an icon list, owned.
class TVMIcons
{
public:
    explicit TVMIcons(TVMIconList* AOwner) : FOwner(AOwner) {}

    TVMIconList* Owner() const { return FOwner; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // An index outside 0 .. Count - 1 raises EListError.
    TVMIcon* GetItem(int AIndex) const;
    // Replaces (and deletes) the entry at AIndex.
    void SetItem(int AIndex, std::unique_ptr<TVMIcon> AValue);
    TVMIcon* operator[](int AIndex) const { return GetItem(AIndex); }
    // A new empty entry at the end.
    TVMIcon* Add();

private:
    void CheckIndex(int AIndex) const;

    TVMIconList* FOwner;
    std::vector<std::unique_ptr<TVMIcon>> FItems;
};

class TVMIconList
{
public:
    explicit TVMIconList(TVMShellFileInfoFunc AShellFileInfo = VMShellFileInfo);
    TVMIconList(const TVMIconList&) = delete;
    TVMIconList& operator=(const TVMIconList&) = delete;

    TVMIcons& Items() { return FItems; }
    const TVMIcons& Items() const { return FItems; }

    // The entry named AName (A-Z folded); when there is none, a new one with the
    // desktop's icons and type name (at most 80 characters) of the file at AFilePath.
    TVMIcon* Add(const QString& AName, const QString& AFilePath);
    // nullptr, adding nothing, when all three icons are null. The entry named AName
    // (A-Z folded) when there is one; else a new entry with copies of the icons.
    TVMIcon* Add(const QString& AName, const QString& AInfo, const QIcon& ASmallIcon, const QIcon& ANormalIcon,
                 const QIcon& AExtraIcon);

    // Index of the first entry named AName (without ACaseSensitive only A-Z fold); -1 if none.
    int FindItem(const QString& AName, bool ACaseSensitive) const;
    TVMIcon* FindItemEx(const QString& AName, bool ACaseSensitive) const;
    // The entry's icon, or nullptr when there is no such entry.
    const QIcon* GetNormalIcon(const QString& AName, bool ACaseSensitive) const;
    const QIcon* GetSmallIcon(const QString& AName, bool ACaseSensitive) const;
    const QIcon* GetExtraIcon(const QString& AName, bool ACaseSensitive) const;

private:
    // Renders the entry's icons once, so that their images exist from the start.
    void Realize(const TVMIcon& AIcon);

    TVMIcons FItems;
    QImage FWorkBitmap;
    TVMShellFileInfoFunc FShellFileInfo;
};
