// Intake from order folders written by other order terminals: one reader per folder kind
// turns a recognised folder into file entries and the order's properties.

#include "VMShop.h"

#include "VERarDateTime.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMIniFile.h"
#include "VMProperties.h"
#include "VMShopType.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// What a reader found: the files it takes, the order date, the other product's kiosk data,
// and how a taken file is described (its Name is the file name unless Describe sets one).
struct TForeignReading
{
    TVMFiles Files;
    // Each reader replaces this 0 before it returns true, with a date taken from the folder, the
    // INI file or the order XML.
    TDateTime Date = 0;
    // Only the Quentar kiosk reader fills these four. For the other kinds they stay empty, and
    // readForeign writes them to the order's properties as empty strings.
    QString GeneratorVersion, GeneratorBuild, UserName, UserTelephone;
    // readForeign calls this after the reader has returned, so the function must own what it uses:
    // capture by value or through a shared_ptr, never a reference to a local of the reader. It may
    // stay unset, in which case the file name remains the Name.
    std::function<void(const TVMFile& AFile, TVMProperties& AProps)> Describe;
};

// Collects the candidates into AReading; false when there are none.
using TForeignRead = std::function<bool(const QString& AFolder, TForeignReading& AReading)>;

// The files of a search that really lie in the order folder: a link that leads elsewhere is
// left out (a name the search gave an access path of its own resolves back into the folder).
class TFolderSearch
{
public:
    explicit TFolderSearch(const QString& AFolder)
    {
        // canonicalFilePath gives an empty string for a path that does not exist. FRoot then stays
        // empty and Inside refuses every path, so a vanished folder yields no files instead of
        // unchecked ones.
        const QString canonical = QFileInfo(AFolder).canonicalFilePath();
        // The closing delimiter matters for the prefix test in Inside: with the root "/in/12/" a
        // target "/in/123/a.jpg" is refused, while "/in/12" without the delimiter would accept it.
        if (!canonical.isEmpty()) FRoot = VMIncludePathDelimiter(canonical);
    }

    bool Inside(const QString& APath) const
    {
        if (FRoot.isEmpty()) return false;
        // The candidate is resolved like the root, so links and ".." are gone on both sides and a
        // plain prefix comparison is enough. A dangling link resolves to an empty string and is
        // refused.
        const QString target = QFileInfo(APath).canonicalFilePath();
        return !target.isEmpty() && target.startsWith(FRoot);
    }

    // AExts null: every file.
    TVMFiles Files(const QString& ADir, const TVMExts* AExts, bool ARecursive) const
    {
        TVMFiles found;
        bool cancel = false;
        VMSearchFiles(ADir, found, u"*"_s, AExts, QStringList(), ARecursive, cancel, nullptr);
        // The check is made against the order folder and not against ADir, so a link inside ADir
        // may lead to another place in the same order.
        found.removeIf([this](const TVMFile& AFile) { return !Inside(AFile.Path); });
        return found;
    }

    // Looks one level deep only; the callers decide what to do with the folders inside the ones
    // found.
    TVMFiles Folders(const QString& ADir) const
    {
        TVMFiles found;
        VMSearchFolders(ADir, found, false);
        found.removeIf([this](const TVMFile& AFolder) { return !Inside(AFolder.Path); });
        return found;
    }

private:
    QString FRoot;
};

// The direct sub-folder named AName without regard to case, with its delimiter; empty when none.
QString subFolder(const QString& AFolder, const QString& AName)
{
    // Hidden and system folders are listed too, since a folder such as "$IMAGE" may carry those
    // attributes when it comes from another system.
    const QStringList names = QDir(AFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // The name is returned as it is spelled on disk, so "$image" works on a case-sensitive file
    // system as well. If several spellings exist side by side, the first one listed wins. AFolder
    // must already end with its delimiter, because the name is appended directly.
    for (const QString& name : names)
        if (name.compare(AName, Qt::CaseInsensitive) == 0) return AFolder + name + u'/';
    return QString();
}

QString lowerExt(const QString& APath)
{
    // Only the part after the last dot counts: "scan.old.BMP" gives ".bmp", and a name without an
    // extension gives an empty string instead of a lone dot.
    const QString suffix = QFileInfo(APath).suffix();
    return suffix.isEmpty() ? QString() : u'.' + suffix.toLower();
}

// AExt has to be in lower case and start with the dot, as lowerExt builds it; ".BMP" or "bmp"
// would match nothing.
void dropExt(TVMFiles& AFiles, const QString& AExt)
{
    AFiles.removeIf([&AExt](const TVMFile& AFile) { return lowerExt(AFile.Path) == AExt; });
}

// An INI section can be named after the file (the names that TVMIniFile refuses have none).
bool isSectionName(const QString& AName)
{
    // Callers test this before they use a file name as a section. The Quentar kiosk reader then
    // leaves the file out, while the F02 reader keeps the file under its own name.
    return !AName.trimmed().isEmpty() && !AName.contains(u'\r') && !AName.contains(u'\n') && !AName.contains(u'=');
}

// The folder's last-write date, else the current time.
TDateTime folderDate(const QString& AFolder, const QDateTime& ANow)
{
    const QDateTime written = QFileInfo(VMExcludePathDelimiter(AFolder)).lastModified();
    // NAN stands for "no usable date", so that an invalid file time and a failed conversion both
    // end in the fallback on the next line.
    const TDateTime date = written.isValid() ? VMQDateTimeToDateTime(written) : NAN;
    return std::isnan(date) ? VMQDateTimeToDateTime(ANow) : date;
}

// The steps every reader shares: the folder's kind, the candidates, the order's properties,
// then one entry per taken file. Entries appended before a failure stay.
bool readForeign(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties,
                 bool (*AIsKind)(const QString&), TcmShopDataType AKind, const TForeignRead& ARead)
{
    // A blank path names no folder.
    if (APath.trimmed().isEmpty()) return false;
    const QString folder = VMIncludePathDelimiter(APath);
    // The kind is tested again even when GetFilesAuto has just determined it, because the single
    // readers can also be called directly. AIsKind receives the path with its delimiter.
    if (!AFilesEx || !AProperties || !AIsKind(folder)) return false;
    try {
        TForeignReading reading;
        // The reader runs before anything is written, so a refusal or an exception in it leaves
        // AFilesEx and AProperties as they were.
        if (!ARead(folder, reading)) return false;
        // The delimiter is removed first because the text after the last delimiter is wanted:
        // "/in/0815/" has to give "0815".
        AProperties->SetString(u"OriginalFolderName"_s, VMExtractFileName(VMExcludePathDelimiter(folder)));
        AProperties->SetString(u"OriginalShopDataType"_s, ShopDataTypeToStr(AKind));
        AProperties->SetString(u"GeneratorVersion"_s, reading.GeneratorVersion);
        AProperties->SetString(u"GeneratorBuild"_s, reading.GeneratorBuild);
        AProperties->SetString(u"UserName"_s, reading.UserName);
        AProperties->SetString(u"UserTelephone"_s, reading.UserTelephone);
        AProperties->SetDateTime(u"Date"_s, reading.Date);
        // The order's properties are complete at this point. An exception in this loop makes the
        // result false, but the properties stay set along with the entries already added, so a
        // caller has to discard both on false.
        for (const TVMFile& file : reading.Files) {
            TVMFileEx* entry = AFilesEx->Add(file);
            entry->SetIsDir(false);
            // The default has to be set before Describe runs, because Describe may replace it or
            // return without touching it.
            entry->Props().SetString(u"Name"_s, VMExtractFileName(file.Path));
            if (reading.Describe) reading.Describe(file, entry->Props());
        }
        return true;
    } catch (const std::exception&) {
        // A damaged order folder is reported like an unrecognised one. The reader for F03 relies
        // on this when it throws for an unreadable order.xml.
        return false;
    }
}

// A display name read from the folder's own files; the file name when there is none.
QString nameOr(const QString& AName, const TVMFile& AFile)
{
    // A name made only of blanks counts as missing, but a real name is returned untrimmed.
    return AName.trimmed().isEmpty() ? VMExtractFileName(AFile.Path) : AName;
}

// The customer's names of the order.xml frames by the upper-cased file name; the first frame
// of a name counts. Reading stops at the first frame that is not there.
QHash<QString, QString> frameNames(const QDomElement& ARoot)
{
    QHash<QString, QString> names;
    const QDomElement frames = ARoot.firstChildElement(u"FRAMES"_s);
    const QDomElement total = frames.firstChildElement(u"TOTAL"_s);
    bool ok = false;
    // If TOTAL is missing or holds no whole number, ok is false and the result is empty; the files
    // then keep their own names.
    const qint64 count = XmlNodeText(total).trimmed().toLongLong(&ok);
    if (!ok) return names;
    // The frames are the elements at positions 1 to count after TOTAL's position 0.
    QDomElement frame = frames.firstChildElement();
    // With TOTAL, A and B as children and a count of 2, the first pass moves from TOTAL to A and
    // the second to B. If the count says 5, the third pass finds no sibling and stops. Zero or a
    // negative count reads nothing.
    for (qint64 i = 1; i <= count; ++i) {
        frame = frame.nextSiblingElement();
        if (frame.isNull()) break;
        // Upper-casing the key here and again at the lookup in GetFilesFromF03 makes the match
        // independent of case: "img1.jpg" in the XML finds "IMG1.JPG" on disk.
        const QString web = XmlNodeText(frame.firstChildElement(u"UP-WEB-FILE-NAME"_s)).toUpper();
        if (!web.isEmpty() && !names.contains(web))
            names.insert(web, XmlNodeText(frame.firstChildElement(u"UP-USER-FILE-NAME"_s)));
    }
    return names;
}

}  // namespace

bool TcmShopDataManager::GetFilesAuto(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    if (!AFilesEx || !AProperties) return false;
    using T = TcmShopDataType;
    // GetShopDataType picks one kind and only that reader is tried. If it returns false, no other
    // reader gets a turn.
    switch (GetShopDataType(APath)) {
    case T::sdtQuentarKiosk: return GetFilesFromQuentarKiosk(APath, AFilesEx, AProperties);
    case T::sdtF01: return GetFilesFromF01(APath, AFilesEx, AProperties);
    case T::sdtF02: return GetFilesFromF02(APath, AFilesEx, AProperties);
    case T::sdtF03: return GetFilesFromF03(APath, AFilesEx, AProperties);
    case T::sdtF04: return GetFilesFromF04(APath, AFilesEx, AProperties);
    case T::sdtF05: return GetFilesFromF05(APath, AFilesEx, AProperties);
    case T::sdtQ01: return GetFilesFromQ01(APath, AFilesEx, AProperties);
    case T::sdtQ02: return GetFilesFromQ02(APath, AFilesEx, AProperties);
    default: return false;
    }
}

bool TcmShopDataManager::GetFilesFromQuentarKiosk(const QString& APath, TVMFilesEx* AFilesEx,
                                                  TVMProperties* AProperties)
{
    return readForeign(
        APath, AFilesEx, AProperties, IsSDTQuentarKiosk, TcmShopDataType::sdtQuentarKiosk,
        [this](const QString& AFolder, TForeignReading& AReading) {
            // The root is the whole order folder although the images lie in $IMAGE, so links
            // between parts of the same order are accepted.
            const TFolderSearch search(AFolder);
            const QString imageDir = subFolder(AFolder, u"$IMAGE"_s);
            if (imageDir.isEmpty()) return false;
            const TVMFiles subFolders = search.Folders(imageDir);
            // The folder is taken for an order only if $IMAGE holds at least one file with a known
            // extension at any depth and has a sub-folder. This is just a gate: which files are
            // taken is decided further down by order.ini.
            if (search.Files(imageDir, Exts(), true).isEmpty() || subFolders.isEmpty()) return false;

            // Shared ownership keeps the INI file alive for Describe, which reads the sections
            // after this function has ended.
            auto ini = std::make_shared<TVMIniFile>(AFolder + u"order.ini"_s);
            const QString info = u"Info"_s;
            AReading.GeneratorVersion = ini->ReadString(info, u"Version"_s, QString());
            AReading.GeneratorBuild = ini->ReadString(info, u"Build"_s, QString());
            AReading.UserName = ini->ReadString(info, u"Name"_s, QString());
            AReading.UserTelephone = ini->ReadString(info, u"Telephone"_s, QString());
            const TDateTime folderWritten = folderDate(AFolder, Now());
            AReading.Date = ini->ReadDateTime(info, u"Date"_s, folderWritten);
            // The default passed to ReadDateTime covers one way of having no date; this line
            // covers a result that is NAN, so that the order never carries it as its date.
            if (std::isnan(AReading.Date)) AReading.Date = folderWritten;

            // Each image's section: its sub-folder of $IMAGE, a backslash and its name.
            auto sections = std::make_shared<QHash<QString, QString>>();
            for (const TVMFile& sub : subFolders) {
                const QString subName = VMExtractFileName(sub.Path);
                // No extension filter applies here, as order.ini names what was ordered. The
                // search is not recursive because a section name has room for just one folder
                // level.
                for (const TVMFile& file : search.Files(VMIncludePathDelimiter(sub.Path), nullptr, false)) {
                    // For $IMAGE/01/a.jpg the section is "01\a.jpg": a backslash, whatever
                    // delimiter the platform uses in paths.
                    const QString section = subName + u'\\' + VMExtractFileName(file.Path);
                    // Files without HasDiscOrder are passed over. If that applies to every file,
                    // the reader still returns true, and the order arrives with its properties but
                    // without entries.
                    if (!isSectionName(section) || !ini->ReadBoolean(section, u"HasDiscOrder"_s, false)) continue;
                    AReading.Files.append(file);
                    // The key is the path exactly as the search returned it, which is also what
                    // Describe receives, so the lookup there finds its section.
                    sections->insert(file.Path, section);
                }
            }
            AReading.Describe = [ini, sections](const TVMFile& AFile, TVMProperties& AProps) {
                const QString section = sections->value(AFile.Path);
                AProps.SetString(u"Name"_s, nameOr(ini->ReadString(section, u"Caption"_s, QString()), AFile));
                if (ini->ReadBoolean(section, u"MovieIndex"_s, false)) AProps.SetBoolean(u"ExportImages"_s, true);
                // Rotate and Duration are written only when they differ from 0, so an entry
                // without them has no such property rather than a zero.
                const qint32 rotate = ini->ReadInteger(section, u"Rotate"_s, 0);
                if (rotate != 0) AProps.SetInteger(u"Rotate"_s, rotate);
                // GroupCode works as a switch: AddGroupCode is written only when GroupCode is not
                // 0, and then even if its own value is 0.
                if (ini->ReadInteger(section, u"GroupCode"_s, 0) != 0)
                    AProps.SetInteger(u"AddGroupCode"_s, ini->ReadInteger(section, u"AddGroupCode"_s, 0));
                const double duration = ini->ReadExtended(section, u"Duration"_s, 0);
                if (duration != 0) AProps.SetExtended(u"Duration"_s, duration);
            };
            return true;
        });
}

bool TcmShopDataManager::GetFilesFromF01(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    return readForeign(APath, AFilesEx, AProperties, IsSDTF01, TcmShopDataType::sdtF01,
                       [this](const QString& AFolder, TForeignReading& AReading) {
                           AReading.Files = TFolderSearch(AFolder).Files(AFolder, Exts(), false);
                           // Dropping comes before the emptiness test below, so a folder that
                           // holds nothing but .bmp files is refused.
                           dropExt(AReading.Files, u".bmp"_s);
                           AReading.Date = folderDate(AFolder, Now());
                           return !AReading.Files.isEmpty();
                       });
}

bool TcmShopDataManager::GetFilesFromF02(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    return readForeign(
        APath, AFilesEx, AProperties, IsSDTF02, TcmShopDataType::sdtF02,
        [this](const QString& AFolder, TForeignReading& AReading) {
            AReading.Files = TFolderSearch(AFolder).Files(AFolder, Exts(), false);
            if (AReading.Files.isEmpty()) return false;
            AReading.Date = folderDate(AFolder, Now());
            auto condition = std::make_shared<TVMIniFile>();
            // The fence is chosen before the file is assigned, so that quoted values in
            // Condition.txt are handled with it from the start.
            condition->SetFence(TVMIniFence::fcDoubleQuote);
            condition->SetIniFile(AFolder + u"Condition.txt"_s);
            AReading.Describe = [condition](const TVMFile& AFile, TVMProperties& AProps) {
                const QString name = VMExtractFileName(AFile.Path);
                // Leaving early keeps the Name that readForeign has already set from the file.
                if (!isSectionName(name)) return;
                const QString original = condition->ReadString(name, u"OriginalFileName"_s, QString());
                AProps.SetString(u"Name"_s, nameOr(original, AFile));
            };
            return true;
        });
}

bool TcmShopDataManager::GetFilesFromF03(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    return readForeign(APath, AFilesEx, AProperties, IsSDTF03, TcmShopDataType::sdtF03,
                       [this](const QString& AFolder, TForeignReading& AReading) {
                           AReading.Files = TFolderSearch(AFolder).Files(AFolder, Exts(), false);
                           if (AReading.Files.isEmpty()) return false;
                           QDomDocument document;
                           if (!VMLoadOrderXml(AFolder + u"order.xml"_s, document, u"GetFilesFromF03"_s))
                               throw std::runtime_error("order.xml cannot be read");
                           const QDomElement root = document.documentElement();
                           // Unlike the other readers, this one falls back to the current time and
                           // not to the folder's date when ORDERTIME is missing or cannot be
                           // parsed.
                           AReading.Date = VMQDateTimeToDateTime(Now());
                           TDateTime date = 0;
                           if (VMTryStrToDateTime(XmlNodeText(root.firstChildElement(u"ORDERTIME"_s)).trimmed(), date))
                               AReading.Date = date;
                           // The names are read once for the whole order and shared with Describe,
                           // since the XML document itself is gone by the time Describe runs.
                           auto names = std::make_shared<QHash<QString, QString>>(frameNames(root));
                           AReading.Describe = [names](const TVMFile& AFile, TVMProperties& AProps) {
                               const QString name = names->value(VMExtractFileName(AFile.Path).toUpper());
                               AProps.SetString(u"Name"_s, nameOr(name, AFile));
                           };
                           return true;
                       });
}

bool TcmShopDataManager::GetFilesFromF04(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    return readForeign(APath, AFilesEx, AProperties, IsSDTF04, TcmShopDataType::sdtF04,
                       [this](const QString& AFolder, TForeignReading& AReading) {
                           const QString dataDir = subFolder(AFolder, u"DATA"_s);
                           if (dataDir.isEmpty()) return false;
                           // Only DATA is searched, with its sub-folders; images lying directly in
                           // the order folder are not taken.
                           AReading.Files = TFolderSearch(AFolder).Files(dataDir, Exts(), true);
                           AReading.Date = folderDate(AFolder, Now());
                           return !AReading.Files.isEmpty();
                       });
}

bool TcmShopDataManager::GetFilesFromF05(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    return readForeign(APath, AFilesEx, AProperties, IsSDTF05, TcmShopDataType::sdtF05,
                       [this](const QString& AFolder, TForeignReading& AReading) {
                           AReading.Files = TFolderSearch(AFolder).Files(AFolder, Exts(), false);
                           // As with F01, the order counts as empty when only the dropped
                           // extension was present.
                           dropExt(AReading.Files, u".raw"_s);
                           AReading.Date = folderDate(AFolder, Now());
                           return !AReading.Files.isEmpty();
                       });
}

bool TcmShopDataManager::GetFilesFromQ01(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    return readForeign(APath, AFilesEx, AProperties, IsSDTQ01, TcmShopDataType::sdtQ01,
                       [this](const QString& AFolder, TForeignReading& AReading) {
                           // Searches the sub-folders too, in contrast to F01, F02, F03 and F05.
                           // The reader for Q02 takes the same steps and differs only in the kind
                           // it tests and records.
                           AReading.Files = TFolderSearch(AFolder).Files(AFolder, Exts(), true);
                           AReading.Date = folderDate(AFolder, Now());
                           return !AReading.Files.isEmpty();
                       });
}

bool TcmShopDataManager::GetFilesFromQ02(const QString& APath, TVMFilesEx* AFilesEx, TVMProperties* AProperties)
{
    return readForeign(APath, AFilesEx, AProperties, IsSDTQ02, TcmShopDataType::sdtQ02,
                       [this](const QString& AFolder, TForeignReading& AReading) {
                           AReading.Files = TFolderSearch(AFolder).Files(AFolder, Exts(), true);
                           AReading.Date = folderDate(AFolder, Now());
                           return !AReading.Files.isEmpty();
                       });
}
