/*
 * Recognises which kind of shop data a folder holds, converts the related enum values to and from
 * their text names, and loads order XML under strict limits. Each recognition test first
 * normalises the path, then demands an exact set of marker files, and only then looks at
 * subfolders, tag files or file contents. GetShopDataType runs those tests in a fixed order and
 * takes the first match. Nothing is cached, so each call reads the disk again. Failures while
 * reading an ini or XML file are logged and become a plain false, so a damaged folder simply fails
 * its test.
 */
#include "VMShopType.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QFile>
#include <QXmlStreamReader>

#include <array>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Gives an empty string for a value that the table does not list, so a new enum value needs its
// own row before it can be written out.
template <typename E, size_t N>
QString toName(const std::array<std::pair<E, const char16_t*>, N>& ANames, E AValue)
{
    for (const auto& [value, name] : ANames)
        if (value == AValue) return QString::fromUtf16(name);
    return QString();
}

// Matches without regard to case and falls back to the first row of the table, which makes the row
// order part of the behaviour. Callers cannot tell a fallback from a real match of that first
// name.
template <typename E, size_t N>
E fromName(const std::array<std::pair<E, const char16_t*>, N>& ANames, const QString& AText)
{
    // Empty text and text of 256 or more characters take the fallback without being compared with
    // any name.
    if (AText.isEmpty() || AText.size() >= 256) return ANames[0].first;
    for (const auto& [value, name] : ANames)
        if (AText.compare(QString::fromUtf16(name), Qt::CaseInsensitive) == 0) return value;
    return ANames[0].first;
}

using T = TcmShopDataType;
// The first row is what unrecognised text turns into, so sdtUnknown has to stay on top.
constexpr std::array<std::pair<T, const char16_t*>, 11> TypeNames{{
    {T::sdtUnknown, u"sdtUnknown"},
    {T::sdtOriginal, u"sdtOriginal"},
    {T::sdtMix, u"sdtMix"},
    {T::sdtQuentarKiosk, u"sdtQuentarKiosk"},
    {T::sdtF01, u"sdtF01"},
    {T::sdtF02, u"sdtF02"},
    {T::sdtF03, u"sdtF03"},
    {T::sdtF04, u"sdtF04"},
    {T::sdtF05, u"sdtF05"},
    {T::sdtQ01, u"sdtQ01"},
    {T::sdtQ02, u"sdtQ02"},
}};

using S = TcmShopDataStatus;
// Missing or misspelt status text reads as sdsMaked, the first row, and so can never pass for
// sdsComplete in IsShopDataComplete.
constexpr std::array<std::pair<S, const char16_t*>, 5> StatusNames{{
    {S::sdsMaked, u"sdsMaked"},
    {S::sdsImported, u"sdsImported"},
    {S::sdsExportedMovieImages, u"sdsExportedMovieImages"},
    {S::sdsExportedGoodsImages, u"sdsExportedGoodsImages"},
    {S::sdsComplete, u"sdsComplete"},
}};

using G = TcmShopDataGeneratorType;
constexpr std::array<std::pair<G, const char16_t*>, 4> GeneratorNames{{
    {G::sdgtController, u"sdgtController"},
    {G::sdgtKiosk, u"sdgtKiosk"},
    {G::sdgtOrdavine, u"sdgtOrdavine"},
    {G::sdgtOrderEdit, u"sdgtOrderEdit"},
}};

using L = TcmShopDataLoadSource;
// With sdlsUnknown first, unrecognised text cannot be taken for sdlsShare, which would let
// IsSDTOriginal skip its file checks.
constexpr std::array<std::pair<L, const char16_t*>, 6> LoadSourceNames{{
    {L::sdlsUnknown, u"sdlsUnknown"},
    {L::sdlsMedia, u"sdlsMedia"},
    {L::sdlsFolder, u"sdlsFolder"},
    {L::sdlsHistory, u"sdlsHistory"},
    {L::sdlsShare, u"sdlsShare"},
    {L::sdlsSendAnywhere, u"sdlsSendAnywhere"},
}};

// The marker files, tested in this order.
enum TMarker { mkCondition, mkOrderXml, mkCdOrder, mkOrderIni, mkShopData, mkCount };
// Indexed by TMarker, so both lists must keep the same order.
constexpr std::array<const char16_t*, mkCount> MarkerNames{
    u"Condition.txt", u"order.xml", u"CdOrder.inf", u"order.ini", u"shopdata.ini"};

// The folder with its delimiter, or empty when it is no existing folder.
QString folderOf(const QString& APath)
{
    // A path of nothing but blanks is refused here. The delimiter matters because callers append
    // file names directly to the result.
    if (APath.trimmed().isEmpty() || !VMDirectoryExists(APath)) return QString();
    return VMIncludePathDelimiter(APath);
}

// Every marker in APresent is there and every other one is not.
bool markersAre(const QString& AFolder, std::initializer_list<TMarker> APresent)
{
    // With an empty APresent this asks that no marker exist at all. For {mkCondition}, a folder
    // holding both Condition.txt and order.xml fails, since order.xml is found but not wanted.
    for (int m = 0; m < mkCount; ++m) {
        bool wanted = false;
        for (TMarker p : APresent) wanted = wanted || p == m;
        // Only a regular file counts, so a directory named order.ini is treated as an absent
        // marker.
        if (QFileInfo(AFolder + QString::fromUtf16(MarkerNames[size_t(m)])).isFile() != wanted) return false;
    }
    return true;
}

// Hidden and system folders are listed too, because IsSDTF01 and the Q tests depend on whether
// there are any subfolders at all.
QStringList subFolders(const QString& AFolder)
{
    return QDir(AFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Compares the listed names itself, so case is ignored even on a case-sensitive file system.
bool hasSubFolder(const QString& AFolder, const QString& AName)
{
    for (const QString& name : subFolders(AFolder))
        if (name.compare(AName, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool hasTagFile(const QString& AFolder)
{
    const QStringList files = QDir(AFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files)
        if (name.endsWith(u".tag"_s, Qt::CaseInsensitive)) return true;
    return false;
}

// All the keys must exist in OrderInformation, and DecideOrderDateTime must also parse as a date;
// its mere presence is not enough.
bool conditionHolds(const QString& AFolder, const QStringList& AKeys)
{
    const QString file = AFolder + u"Condition.txt"_s;
    try {
        TVMIniFile ini;
        ini.SetFence(TVMIniFence::fcDoubleQuote);
        ini.SetIniFile(file);
        const QString section = u"OrderInformation"_s;
        for (const QString& key : AKeys)
            if (!ini.KeyExists(section, key)) return false;
        TDateTime date = 0;
        return VMTryStrToDateTime(ini.ReadString(section, u"DecideOrderDateTime"_s, QString()), date);
    } catch (const std::exception& e) {
        VMLog(u"IsSDTF02"_s, u"load condition failure:"_s + file + u" -> "_s + QString::fromUtf8(e.what()),
              TVMLogType::ltExclamation);
        return false;
    }
}

// order.xml: a root with an ID attribute and, among its children, a text-only ORDERTIME
// holding a date and an ALL-PRINTS element.
bool orderXmlHolds(const QString& AFile)
{
    QDomDocument document;
    if (!VMLoadOrderXml(AFile, document, u"IsSDTF03"_s)) return false;
    const QDomElement root = document.documentElement();
    if (root.isNull() || !root.hasAttribute(u"ID"_s)) return false;
    TDateTime date = 0;
    return VMTryStrToDateTime(XmlNodeText(root.firstChildElement(u"ORDERTIME"_s)).trimmed(), date) &&
           !root.firstChildElement(u"ALL-PRINTS"_s).isNull();
}

}  // namespace

// Names survive a round trip in the table's spelling: "SDTF01" is read as sdtF01 and written back
// as "sdtF01".
QString ShopDataTypeToStr(TcmShopDataType AValue) { return toName(TypeNames, AValue); }
TcmShopDataType StrToShopDataType(const QString& AText) { return fromName(TypeNames, AText); }
QString ShopDataStatusToStr(TcmShopDataStatus AValue) { return toName(StatusNames, AValue); }
TcmShopDataStatus StrToShopDataStatus(const QString& AText) { return fromName(StatusNames, AText); }
QString ShopDataGeneratorTypeToStr(TcmShopDataGeneratorType AValue) { return toName(GeneratorNames, AValue); }
TcmShopDataGeneratorType StrToShopDataGeneratorType(const QString& AText) { return fromName(GeneratorNames, AText); }
QString ShopDataLoadSourceToStr(TcmShopDataLoadSource AValue) { return toName(LoadSourceNames, AValue); }
TcmShopDataLoadSource StrToShopDataLoadSource(const QString& AText) { return fromName(LoadSourceNames, AText); }

// Returns the index of the new entry, 0 for the first one. Duplicates are not filtered out.
int AddShopDataType(TcmShopDataTypes& ATypes, TcmShopDataType AValue)
{
    ATypes.append(AValue);
    return int(ATypes.size()) - 1;
}

// Gives the first position of the value, or -1 when it is not in the list.
int IndexOfShopDataType(const TcmShopDataTypes& ATypes, TcmShopDataType AValue)
{
    return int(ATypes.indexOf(AValue));
}

// Refuses both kinds of slash on every platform, so a name can be appended to a folder without
// leading out of it. "a/b.jpg" and ".." fail, while "..jpg" passes.
bool VMIsPlainFileName(const QString& AName)
{
    return !AName.isEmpty() && !AName.contains(u'/') && !AName.contains(u'\\') && !AName.contains(QChar(u'\0')) &&
           AName != u"."_s && AName != u".."_s;
}

bool VMIsOrderFileName(const QString& AName, const QString& ASection)
{
    const bool bad = !VMIsPlainFileName(AName);
    // The name is copied before the replacement, which turns an embedded null character into the
    // visible text \0 for the log.
    if (bad)
        VMLog(ASection, u"file name refused: \""_s + QString(AName).replace(QChar(u'\0'), u"\\0"_s) + u'"',
              TVMLogType::ltExclamation);
    return !bad;
}

bool IsSDTOriginal(const QString& APath)
{
    const QString folder = folderOf(APath);
    if (folder.isEmpty() || !markersAre(folder, {mkShopData})) return false;
    try {
        TVMIniFile ini(folder + u"shopdata.ini"_s);
        // Shared data is accepted at once, without needing a $FILE folder or any of the listed
        // files.
        if (StrToShopDataLoadSource(ini.ReadString(u":Info"_s, u"LoadSource"_s, QString())) ==
            TcmShopDataLoadSource::sdlsShare)
            return true;
        const QString fileDir = folder + u"$FILE/"_s;
        if (!VMDirectoryExists(fileDir)) return false;
        QStringList sections;
        ini.ReadSectionsInOrder(&sections);
        // Each section whose name does not start with a colon names a file that must exist in
        // $FILE; one refused or missing name fails the whole folder. If there are no such
        // sections, an existing $FILE folder is enough.
        for (const QString& section : sections) {
            if (section.startsWith(u':')) continue;
            const QString name = VMTrim(section);
            if (!VMIsOrderFileName(name, u"IsSDTOriginal"_s)) return false;
            if (!QFileInfo(fileDir + name).isFile()) return false;
        }
        return true;
    } catch (const std::exception& e) {
        VMLog(u"IsSDTOriginal"_s,
              u"load ini failure:"_s + folder + u"shopdata.ini -> "_s + QString::fromUtf8(e.what()),
              TVMLogType::ltExclamation);
        return false;
    }
}

bool IsSDTQuentarKiosk(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {mkOrderIni}) && hasSubFolder(folder, u"$IMAGE"_s);
}

// Needs a tag file in a folder with neither markers nor subfolders; a single subfolder rules it
// out.
bool IsSDTF01(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {}) && subFolders(folder).isEmpty() && hasTagFile(folder);
}

// Shares its marker with IsSDTF04. The DATA subfolder separates the two, so no folder can satisfy
// both, and only this one requires PrintCnt.
bool IsSDTF02(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {mkCondition}) && !hasSubFolder(folder, u"DATA"_s) &&
           conditionHolds(folder, {u"OrderNumber"_s, u"PrintCnt"_s, u"DecideOrderDateTime"_s});
}

bool IsSDTF03(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {mkOrderXml}) && orderXmlHolds(folder + u"order.xml"_s);
}

bool IsSDTF04(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {mkCondition}) && hasSubFolder(folder, u"DATA"_s) &&
           conditionHolds(folder, {u"OrderNumber"_s, u"DecideOrderDateTime"_s});
}

// The marker alone decides; CdOrder.inf is not opened.
bool IsSDTF05(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {mkCdOrder});
}

// The counterpart of IsSDTF01 among folders without markers: subfolders are required and a tag
// file is forbidden.
bool IsSDTQ01(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {}) && !subFolders(folder).isEmpty() && !hasTagFile(folder);
}

bool IsSDTQ02(const QString& APath)
{
    const QString folder = folderOf(APath);
    return !folder.isEmpty() && markersAre(folder, {}) && !subFolders(folder).isEmpty() &&
           hasSubFolder(folder, u"IMAGE"_s);
}

// Returns sdtUnknown when no test accepts the folder, which includes any folder with two or more
// markers, as no test allows more than one. It never returns sdtMix.
TcmShopDataType GetShopDataType(const QString& APath)
{
    if (folderOf(APath).isEmpty()) return T::sdtUnknown;
    const std::array<std::pair<bool (*)(const QString&), T>, 9> tests{{
        {IsSDTOriginal, T::sdtOriginal},
        {IsSDTQuentarKiosk, T::sdtQuentarKiosk},
        {IsSDTF01, T::sdtF01},
        {IsSDTF02, T::sdtF02},
        {IsSDTF03, T::sdtF03},
        {IsSDTF04, T::sdtF04},
        {IsSDTF05, T::sdtF05},
        {IsSDTQ01, T::sdtQ01},
        {IsSDTQ02, T::sdtQ02},
    }};
    // Order matters for Q01 and Q02, which can both accept a folder. One with an IMAGE subfolder
    // and no tag file is reported as sdtQ01; with a tag file, Q01 fails and it becomes sdtQ02.
    for (const auto& [test, type] : tests)
        if (test(APath)) return type;
    return T::sdtUnknown;
}

// Unlike the type tests, this tolerates other marker files beside shopdata.ini.
bool IsShopDataComplete(const QString& APath)
{
    const QString folder = folderOf(APath);
    if (folder.isEmpty() || !QFileInfo(folder + u"shopdata.ini"_s).isFile()) return false;
    try {
        TVMIniFile ini(folder + u"shopdata.ini"_s);
        return StrToShopDataStatus(ini.ReadString(u":Info"_s, u"Status"_s, QString())) ==
               TcmShopDataStatus::sdsComplete;
    } catch (const std::exception& e) {
        VMLog(u"IsShopDataComplete"_s, folder + u"shopdata.ini -> "_s + QString::fromUtf8(e.what()),
              TVMLogType::ltExclamation);
        return false;
    }
}

// Comments and processing instructions are skipped, but any other non-text child discards what was
// gathered: 12<!--x-->34 gives "1234", while 12<b/>34 gives an empty string.
QString XmlNodeText(const QDomNode& ANode)
{
    if (ANode.isNull() || !ANode.isElement()) return QString();
    QString text;
    for (QDomNode child = ANode.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText()) text += child.nodeValue();  // CDATA sections included
        else if (!child.isComment() && !child.isProcessingInstruction()) return QString();
    }
    return text;
}

// ADocument is not touched until the size check and the scan have both passed. A file that cannot
// be opened returns false without a log entry.
bool VMLoadOrderXml(const QString& AFile, QDomDocument& ADocument, const QString& ASection)
{
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The size first (and once more as read, for a file that grows meanwhile).
    const QByteArray bytes = file.size() > OrderXmlMaxBytes ? QByteArray() : file.read(OrderXmlMaxBytes + 1);
    // The read asks for one byte more than the limit, so a file of exactly OrderXmlMaxBytes passes
    // and a longer one shows itself by that extra byte.
    if (file.size() > OrderXmlMaxBytes || bytes.size() > OrderXmlMaxBytes) {
        VMLog(ASection,
              u"order.xml rejected: "_s + AFile + u" -> larger than "_s + QString::number(OrderXmlMaxBytes) +
                  u" bytes"_s,
              TVMLogType::ltExclamation);
        return false;
    }
    // A type declaration is refused as soon as the scan meets it: entity declarations are only
    // recorded there, never expanded, so an entity bomb costs no more than its own text.
    // Building the document takes time in the square of its nesting depth, so a deep nesting
    // (far beyond any order's) is refused here too.
    constexpr int MaxDepth = 256;
    int depth = 0;
    QXmlStreamReader scan(bytes);
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            VMLog(ASection, u"document type declaration refused: "_s + AFile, TVMLogType::ltExclamation);
            return false;
        }
        if (token == QXmlStreamReader::EndElement) --depth;
        // The root element counts as depth 1, so 256 nested levels are accepted and the 257th is
        // refused.
        if (token == QXmlStreamReader::StartElement && ++depth > MaxDepth) {
            VMLog(ASection,
                  u"order.xml rejected: "_s + AFile + u" -> elements nested deeper than "_s +
                      QString::number(MaxDepth),
                  TVMLogType::ltExclamation);
            return false;
        }
    }
    // The loop also ends on a parse error, so this check is what separates a broken or truncated
    // file from one read to its end.
    if (scan.hasError()) {
        VMLog(ASection, u"order.xml rejected: "_s + AFile + u" -> "_s + scan.errorString(),
              TVMLogType::ltExclamation);
        return false;
    }
    // The same bytes, known to be well-formed and free of declarations, make the document.
    QString error;
    if (!ADocument.setContent(bytes, &error)) {
        VMLog(ASection, u"order.xml rejected: "_s + AFile + u" -> "_s + error, TVMLogType::ltExclamation);
        return false;
    }
    return true;
}
