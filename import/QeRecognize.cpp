/*
 * Keeps the locations whose files can be imported, groups such files by month and by folder, and
 * turns the whole state into JSON. QeListLocationFiles finds and orders files,
 * TqeFileGroupsBuilder sums entries into groups, and TqeRecognizeLocation holds both and answers
 * which entries are selected. TqeRecognize owns the locations and lets a watcher thread follow the
 * latest one; FWatcherLock guards the watcher pointers. The JSON is made either as an object tree
 * by toJson or as text by WriteJson: both share the heads but write the lists separately, so a
 * changed list entry has to be changed in both.
 */
#include "QeRecognize.h"

#include "QeLatestLocationWatcher.h"
#include "QecrRecognize.h"
#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarSearch.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMLog.h"
#include "VMWPD.h"

#include <nlohmann/json.hpp>

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QUuid>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>
#include <string>
#include <limits>
#include <string_view>
#include <utility>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// A NaN stands for a missing date. It compares unequal to everything, itself included, so it has
// to be tested with std::isnan, as PutDate and QeYearMonth do.
constexpr TDateTime kNoDate = std::numeric_limits<double>::quiet_NaN();
// A file list's text is written in up to this many parts at once, each of at least kFilesPerWriter entries.
constexpr size_t kFileWriters = 4;
// The number of parts is the entry count divided by this, held between 1 and kFileWriters: 3000
// entries give 1 part, 5000 give 2 and 100000 give 4.
constexpr size_t kFilesPerWriter = 2048;

// Indexed by the enumerator's value, so the names must stand in the order of
// TqeRecognizeImportTarget. A target without a name here is passed over by ImportTargetsToStrings
// and StrToImportTarget.
constexpr std::array<const char16_t*, 5> kImportTargetNames = {u"itPhoto", u"itVideo", u"itRaw", u"itPDF", u"itAudio"};
// Also indexed by value, but through at(): a location type past the last name makes
// LocationTypeToStr throw std::out_of_range.
constexpr std::array<const char16_t*, 7> kLocationTypeNames = {
    u"ltUnknown", u"ltFolder", u"ltISO", u"ltMedia", u"ltPortableDevice", u"ltShare", u"ltSendAnywhere"};

std::string Std(const QString& AText)
{
    return AText.toStdString();
}

void LogMedia(const QString& AMsg)
{
    VMLog(u"TqeRecognizeLocation.GetIsSupportedMedia"_s, AMsg, TVMLogType::ltExclamation);
}

// The date groups' or the folder groups' sums, as "fileGroupInfo" spells them.
struct TGroupSums
{
    qint64 Num = 0, Siz = 0, NumOfPhoto = 0, SizOfPhoto = 0, NumOfVideo = 0, SizOfVideo = 0, NumOfRaw = 0,
           SizOfRaw = 0, NumOfAudio = 0, SizOfAudio = 0, NumOfPDF = 0, SizOfPDF = 0;

    void Add(const TqeRecognizeFileGroup& AGroup)
    {
        Num += AGroup.Num, Siz += AGroup.Size;
        NumOfPhoto += AGroup.NumOfPhoto, SizOfPhoto += AGroup.SizeOfPhoto;
        NumOfVideo += AGroup.NumOfVideo, SizOfVideo += AGroup.SizeOfVideo;
        NumOfRaw += AGroup.NumOfRaw, SizOfRaw += AGroup.SizeOfRaw;
        NumOfAudio += AGroup.NumOfAudio, SizOfAudio += AGroup.SizeOfAudio;
        NumOfPDF += AGroup.NumOfPDF, SizOfPDF += AGroup.SizeOfPDF;
    }

    json ToJson() const
    {
        // The keys here are shortened ("siz", "sizOfPhoto"), while GroupToJson writes "size" and
        // "sizeOfPhoto". A reader of the JSON has to use the spelling of the object it is in.
        return json{{"num", Num},
                    {"siz", Siz},
                    {"numOfPhoto", NumOfPhoto},
                    {"sizOfPhoto", SizOfPhoto},
                    {"numOfVideo", NumOfVideo},
                    {"sizOfVideo", SizOfVideo},
                    {"numOfRaw", NumOfRaw},
                    {"sizOfRaw", SizOfRaw},
                    {"numOfAudio", NumOfAudio},
                    {"sizOfAudio", SizOfAudio},
                    {"numOfPDF", NumOfPDF},
                    {"sizOfPDF", SizOfPDF}};
    }
};

json GroupToJson(const TqeRecognizeFileGroup& AGroup)
{
    return json{{"groupType", Std(FileGroupTypeToStr(AGroup.GroupType))},
                {"folderId", Std(AGroup.FolderID)},
                {"folderName", Std(AGroup.FolderName)},
                {"folderFullPath", Std(AGroup.FolderFullPath)},
                {"year", AGroup.Year},
                {"month", AGroup.Month},
                {"size", AGroup.Size},
                {"num", AGroup.Num},
                {"sizeOfPhoto", AGroup.SizeOfPhoto},
                {"numOfPhoto", AGroup.NumOfPhoto},
                {"sizeOfVideo", AGroup.SizeOfVideo},
                {"numOfVideo", AGroup.NumOfVideo},
                {"sizeOfRaw", AGroup.SizeOfRaw},
                {"numOfRaw", AGroup.NumOfRaw},
                {"sizeOfAudio", AGroup.SizeOfAudio},
                {"numOfAudio", AGroup.NumOfAudio},
                {"sizeOfPDF", AGroup.SizeOfPDF},
                {"numOfPDF", AGroup.NumOfPDF},
                {"selected", AGroup.Selected}};
}

// Local days that have one offset from UTC from the end of the day before to the start
// of the day after, so that every local time in them exists once and converts with that
// offset, as QDateTime converts it. Asking the zone costs far more than a look-up; the days are kept per
// thread for a second at most, so that a change of the system zone is followed.
class TLocalDays
{
public:
    // Each thread has its own cache, so no lock is needed. Besides age, a changed TZ variable
    // empties it, and so does a size above 4096 days, which bounds the memory it takes.
    static TLocalDays& Current()
    {
        thread_local TLocalDays days;
        const char* zone = std::getenv("TZ");
        // An unset TZ and an empty one are told apart, hence FHasZone beside FZone: without the
        // variable the cache is kept only if it was also filled without it.
        const bool sameZone = zone ? days.FHasZone && days.FZone == zone : !days.FHasZone;
        if (!sameZone || !days.FAge.isValid() || days.FAge.elapsed() > 1000 || days.FOffsets.size() > 4096) {
            days.FOffsets.clear();
            days.FAge.start();
            days.FHasZone = zone != nullptr;
            days.FZone = zone ? zone : "";
        }
        return days;
    }

    // The offset (seconds) of the whole day ADate; false when the day has a transition.
    bool Offset(const QDate& ADate, int& AOffset)
    {
        const qint64 day = ADate.toJulianDay();
        auto found = FOffsets.constFind(day);
        if (found == FOffsets.cend()) {
            // A transition within the day or at either of its ends (a repeated hour just
            // before midnight or just after it) shows between these four.
            const QTime first(0, 0), last(23, 59, 59, 999);
            const QDateTime edges[] = {QDateTime(ADate.addDays(-1), last), QDateTime(ADate, first),
                                       QDateTime(ADate, last), QDateTime(ADate.addDays(1), first)};
            bool even = true;
            // Where clocks go from 02:00 to 03:00 in a zone at +1 h, the day before ends at +1 h
            // and the day itself ends at +2 h. The edges differ, so the day is stored as kUneven.
            for (const QDateTime& edge : edges)
                even = even && edge.isValid() && edge.offsetFromUtc() == edges[0].offsetFromUtc();
            found = FOffsets.insert(day, even ? edges[0].offsetFromUtc() : kUneven);
        }
        AOffset = *found;
        return AOffset != kUneven;
    }

private:
    // No real offset has this value, so it can mark a day with a transition in the same int.
    // Offset still copies it to AOffset when it returns false, so a caller may use AOffset only
    // after true.
    static constexpr int kUneven = std::numeric_limits<int>::min();
    QElapsedTimer FAge;
    bool FHasZone = false;  // the zone named in the environment, which takes effect at once
    std::string FZone;
    QHash<qint64, int> FOffsets;
};

constexpr qint64 kMSecsPerDay = 86400000;

// QeDateTimeToJsonText's text without asking the zone, for a local time on an even day;
// false (AText untouched) for anything else.
bool FastJsonDateText(TDateTime ADate, char (&AText)[64])
{
    QDate date;
    int msecs = 0, offset = 0;
    // The year limits leave room for the shift to UTC. It can move the date by a day into a
    // neighbouring year, 1899 or 9999 at the extremes, which still has the four digits written
    // below.
    if (!VMDecodeDateTime(ADate, date, msecs) || date.year() < 1900 || date.year() > 9998 ||
        !TLocalDays::Current().Offset(date, offset))
        return false;
    // Example at +9 h (32400 s): 08:30:15.007 on 2024-03-01 is 30615007 ms, and less 32400000 it
    // is -1784993. One day is added and days becomes -1, which leaves 84615007 ms on 2024-02-29
    // and the text "2024-02-29T23:30:15.7Z".
    qint64 utc = msecs - qint64(offset) * 1000;
    qint64 days = 0;
    while (utc < 0) utc += kMSecsPerDay, --days;
    while (utc >= kMSecsPerDay) utc -= kMSecsPerDay, ++days;
    int year = 0, month = 0, day = 0;
    date.addDays(days).getDate(&year, &month, &day);
    // "yyyy-MM-ddThh:mm:ss.zZ", the milliseconds without leading zeros.
    char* out = AText;
    // Writes exactly AWidth digits from the right, with leading zeros: put(3, 2) gives "03".
    // Digits beyond the width would be cut off, so a value must fit its width.
    const auto put = [&out](int AValue, int AWidth) {
        for (int i = AWidth - 1; i >= 0; --i, AValue /= 10) out[i] = char('0' + AValue % 10);
        out += AWidth;
    };
    put(year, 4), *out++ = '-', put(month, 2), *out++ = '-', put(day, 2), *out++ = 'T';
    put(int(utc / 3600000), 2), *out++ = ':', put(int(utc / 60000 % 60), 2), *out++ = ':';
    put(int(utc / 1000 % 60), 2), *out++ = '.';
    // The buffer cannot run out: 20 characters stand before the milliseconds, then come at most 3
    // digits, the "Z" and the terminator, 25 in all.
    out = std::to_chars(out, AText + sizeof(AText), int(utc % 1000)).ptr;
    *out++ = 'Z';
    *out = '\0';
    return true;
}

void PutDate(json& AObject, const char* AKey, TDateTime ADate)
{
    // A missing date leaves the key out altogether; no null is written.
    if (std::isnan(ADate)) return;
    char text[64];
    AObject[AKey] = FastJsonDateText(ADate, text) ? std::string(text) : Std(QeDateTimeToJsonText(ADate));
}

// Year and month of a date on an even local day; false for anything else.
bool FastYearMonth(TDateTime ADate, qint32& AYear, qint32& AMonth)
{
    QDate date;
    int msecs = 0, offset = 0;
    // The local date already holds year and month, so the offset itself goes unused. Asking for it
    // turns away the days with a transition, which QeYearMonth then converts through QDateTime.
    if (std::isnan(ADate) || !VMDecodeDateTime(ADate, date, msecs) || !TLocalDays::Current().Offset(date, offset))
        return false;
    AYear = date.year();
    AMonth = date.month();
    return true;
}

// The folder name of an entry: the second-to-last component of its path, or the only one.
QString FolderNameOf(const QString& APath, QChar ASeparator)
{
    // With "/" as separator, "/a/b/c.jpg" splits into "", "a", "b" and "c.jpg" and gives "b". For
    // "/c.jpg" the folder part is empty, so the separator itself stands for the root.
    const QStringList parts = APath.split(ASeparator);
    if (parts.size() < 2) return parts.value(0);
    const QString name = parts.at(parts.size() - 2);
    return name.isEmpty() && parts.size() == 2 ? QString(ASeparator) : name;
}

QString CutPrefix(const QString& APath, const QString& APrefix)
{
    // The comparison minds case, and a path that does not begin with the prefix comes back whole.
    return !APrefix.isEmpty() && APath.startsWith(APrefix) ? APath.mid(APrefix.size()) : APath;
}

// Writes values onto the end of a text as the JSON library's dump writes them (no
// indent, UTF-8 kept, invalid bytes replaced), decoded: the text the page is sent. Plain
// strings are copied as they stand; the rest goes through the library.
class TJsonText
{
public:
    explicit TJsonText(QString& AText)
        : FText(AText),
          FWriter(std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(FScratch), ' ',
                  json::error_handler_t::replace)
    {
    }

    // For writers that append to the text themselves, as WriteFilesMember does.
    QString& Target() { return FText; }
    // ASCII only.
    void Raw(std::string_view AText) { FText.append(QLatin1StringView(AText.data(), qsizetype(AText.size()))); }
    // AText has to be finished JSON: it is appended without quotes or escapes. A plain value
    // belongs in String.
    void Text(const QString& AText) { FText.append(AText); }
    void Value(const json& AValue)
    {
        // FWriter appends to FScratch, so without this the text of the value before would be
        // written again.
        FScratch.clear();
        FWriter.dump(AValue, false, false, 0);
        FText.append(QString::fromUtf8(FScratch.data(), qsizetype(FScratch.size())));
    }
    // The object AObject without its closing brace, so that members can follow.
    void OpenObject(const json& AObject)
    {
        // AObject needs at least one member. What follows begins with a comma, and an empty object
        // would leave "{," in the text.
        Value(AObject);
        FText.chop(1);
    }
    // As toStdString gives the text to the library: without quotes, backslashes, control
    // characters and surrogates (a lone one becomes "?") the text is written as it stands.
    void String(QStringView AText)
    {
        // Any surrogate sends the whole string through the library, even a valid pair, so a name
        // with an emoji takes the slower way and still comes out unchanged.
        const bool plain = std::none_of(AText.begin(), AText.end(), [](QChar AChar) {
            const char16_t unit = AChar.unicode();
            return unit < 0x20 || unit == u'"' || unit == u'\\' || AChar.isSurrogate();
        });
        if (!plain) return Value(json(AText.toString().toStdString()));
        FText.append(u'"');
        FText.append(AText);
        FText.append(u'"');
    }
    void Integer(qint64 AValue)
    {
        // The longest value, -9223372036854775808, takes 20 characters, so the buffer suffices and
        // the error code of to_chars needs no check.
        char digits[24];
        Raw(std::string_view(digits, size_t(std::to_chars(digits, digits + sizeof(digits), AValue).ptr - digits)));
    }
    // Kept apart from the signed overload so that a value above 9223372036854775807 is not written
    // as a negative number.
    void Integer(quint64 AValue)
    {
        char digits[24];
        Raw(std::string_view(digits, size_t(std::to_chars(digits, digits + sizeof(digits), AValue).ptr - digits)));
    }
    void Bool(bool AValue) { Raw(AValue ? "true" : "false"); }
    // ,"date":"…" for a date, nothing for none (as PutDate).
    void Date(TDateTime ADate)
    {
        if (std::isnan(ADate)) return;
        Raw(",\"date\":");
        if (char text[64]; FastJsonDateText(ADate, text)) {
            // The quick text is plain ASCII: nothing to escape.
            Raw("\"");
            Raw(text);
            Raw("\"");
        } else {
            String(QeDateTimeToJsonText(ADate));
        }
    }

private:
    QString& FText;
    // Has to be declared before FWriter: members are built in the order of declaration, and the
    // adapter inside FWriter keeps a reference to this string.
    std::string FScratch;
    // This type lives in the library's internal namespace, so an update of nlohmann/json may
    // change it. Value is the one place that calls it.
    nlohmann::detail::serializer<json> FWriter;
};

}  // namespace

// --- Enum names

QString RecognizeModeToStr(TqeRecognizeMode AMode)
{
    return AMode == TqeRecognizeMode::rmFolder ? u"rmFolder"_s : u"rmMedia"_s;
}

TqeRecognizeMode StrToRecognizeMode(const QString& AText)
{
    // Any other text, the empty one included, means rmMedia; no error is raised.
    return AText.compare(u"rmFolder"_s, Qt::CaseInsensitive) == 0 ? TqeRecognizeMode::rmFolder
                                                                    : TqeRecognizeMode::rmMedia;
}

QStringList ImportTargetsToStrings(TqeRecognizeImportTargets ATargets)
{
    QStringList result;
    // Goes through the table, not the set, so equal sets give equal lists in a fixed order.
    for (size_t i = 0; i < kImportTargetNames.size(); ++i)
        if (ATargets.Contains(TqeRecognizeImportTarget(i))) result << QString::fromUtf16(kImportTargetNames[i]);
    return result;
}

TqeRecognizeImportTarget StrToImportTarget(const QString& AText)
{
    for (size_t i = 0; i < kImportTargetNames.size(); ++i)
        if (AText.compare(QString::fromUtf16(kImportTargetNames[i]), Qt::CaseInsensitive) == 0)
            return TqeRecognizeImportTarget(i);
    // Unknown text gives the same answer as "itPhoto" itself; a caller that has to tell them apart
    // must check the text beforehand.
    return TqeRecognizeImportTarget::itPhoto;
}

QString LocationTypeToStr(TqeRecognizeLocationType AType)
{
    // The name is part of the JSON ("type" and "originalType"), so changing the table changes what
    // readers of that text see.
    return QString::fromUtf16(kLocationTypeNames.at(size_t(AType)));
}

QString FileGroupTypeToStr(TqeFileGroupType AType)
{
    return AType == TqeFileGroupType::fgtFolder ? u"fgtFolder"_s : u"fgtDate"_s;
}

TqeFileGroupType StrToFileGroupType(const QString& AText)
{
    return AText.compare(u"fgtFolder"_s, Qt::CaseInsensitive) == 0 ? TqeFileGroupType::fgtFolder
                                                                     : TqeFileGroupType::fgtDate;
}

// Maps a file type to the kind it is imported as; five still-image types share itPhoto. On false
// ATarget is left as it was, so it may be read only after true.
bool QeImportTargetOfExtType(TVMExtType AType, TqeRecognizeImportTarget& ATarget)
{
    switch (AType) {
    case TVMExtType::extTypeJpeg:
    case TVMExtType::extTypeTiff:
    case TVMExtType::extTypeBmp:
    case TVMExtType::extTypePng:
    case TVMExtType::extTypeHeic: ATarget = TqeRecognizeImportTarget::itPhoto; return true;
    case TVMExtType::extTypeRaw: ATarget = TqeRecognizeImportTarget::itRaw; return true;
    case TVMExtType::extTypeMovie: ATarget = TqeRecognizeImportTarget::itVideo; return true;
    case TVMExtType::extTypeAudio: ATarget = TqeRecognizeImportTarget::itAudio; return true;
    case TVMExtType::extTypePDF: ATarget = TqeRecognizeImportTarget::itPDF; return true;
    default: return false;
    }
}

QString QeDateTimeToJsonText(TDateTime ADate)
{
    // The quick way serves ordinary days. VMDateTimeToJsonText takes what it turns away: days with
    // a transition, years outside 1900 to 9998 and dates that do not decode.
    if (char text[64]; FastJsonDateText(ADate, text)) return QString::fromLatin1(text);
    return VMDateTimeToJsonText(ADate);
}

// --- File groups

void QeYearMonth(TDateTime ADate, TDateTime ANoDate, qint32& AYear, qint32& AMonth)
{
    // ADate wins when it is usable, ANoDate stands in when it is not, and December 1899 is the
    // answer when neither is. Entries without a date thus gather in the month of ANoDate, and a
    // group always has a year and a month.
    for (const TDateTime date : {ADate, ANoDate}) {
        if (FastYearMonth(date, AYear, AMonth)) return;
        const QDateTime value = std::isnan(date) ? QDateTime() : VMDateTimeToQDateTime(date);
        if (value.isValid()) {
            AYear = value.date().year();
            AMonth = value.date().month();
            return;
        }
    }
    AYear = 1899;
    AMonth = 12;
}

QString QeFolderPart(const QString& APath, QChar ASeparator)
{
    // The separator stays at the end: "/a/b/c.jpg" gives "/a/b/" and a bare "c.jpg" gives an empty
    // string. TqeFileGroupsBuilder::Add cuts FolderFullPath in the same way, which lets
    // IsSelectedGroupItem find the group again.
    const qsizetype slash = APath.lastIndexOf(ASeparator);
    return slash < 0 ? QString() : APath.left(slash + 1);
}

// The builder refers to both lists, so they must outlive it. Its indexes hold positions, because
// appending can move the groups in memory. Sorting or removing groups while a builder is in use
// would therefore send later entries to the wrong group.
TqeFileGroupsBuilder::TqeFileGroupsBuilder(TqeRecognizeFileGroups& ADateGroups, TqeRecognizeFileGroups& AFolderGroups,
                                           QChar ASeparator)
    : FDateGroups(ADateGroups), FFolderGroups(AFolderGroups), FSeparator(ASeparator)
{
    // Groups already there keep taking their entries; the first of equal ones, as a search finds.
    for (qsizetype i = 0; i < FDateGroups.size(); ++i)
        if (const qint64 key = qint64(FDateGroups[i].Year) * 16 + FDateGroups[i].Month; !FDateIndex.contains(key))
            FDateIndex.insert(key, i);
    // Folder keys are case-folded, so "DCIM/" and "dcim/" lead to one group.
    for (qsizetype i = 0; i < FFolderGroups.size(); ++i)
        if (const QString key = FFolderGroups[i].FolderFullPath.toCaseFolded(); !FFolderIndex.contains(key))
            FFolderIndex.insert(key, i);
}

// Counts an entry twice, once in the group of its month and once in that of its folder. Each list
// alone thus accounts for the entries added, and a switch of FileGroupType needs no recount.
void TqeFileGroupsBuilder::Add(TDateTime ADate, TDateTime ANoDate, qint64 ASize, const QString& APath,
                               TVMExtType AType, TqeRecognizeImportTargets& AFound)
{
    qint32 year = 0, month = 0;
    QeYearMonth(ADate, ANoDate, year, month);
    TqeRecognizeImportTarget target{};
    const bool hasKind = QeImportTargetOfExtType(AType, target);
    if (hasKind) AFound.Include(target);
    const auto add = [&](TqeRecognizeFileGroup& AGroup) {
        AGroup.Size += ASize;
        ++AGroup.Num;
        // An entry of no import kind still counts in Size and Num, so these can be larger than the
        // sums of the kinds.
        if (!hasKind) return;
        switch (target) {
        case TqeRecognizeImportTarget::itPhoto: AGroup.SizeOfPhoto += ASize, ++AGroup.NumOfPhoto; break;
        case TqeRecognizeImportTarget::itVideo: AGroup.SizeOfVideo += ASize, ++AGroup.NumOfVideo; break;
        case TqeRecognizeImportTarget::itRaw: AGroup.SizeOfRaw += ASize, ++AGroup.NumOfRaw; break;
        case TqeRecognizeImportTarget::itPDF: AGroup.SizeOfPDF += ASize, ++AGroup.NumOfPDF; break;
        case TqeRecognizeImportTarget::itAudio: AGroup.SizeOfAudio += ASize, ++AGroup.NumOfAudio; break;
        }
    };

    // A month is at most 12, so a factor of 16 keeps the keys apart: 2024-03 gives 32387 and
    // 2024-04 gives 32388. The constructor must form its keys in the same way, or groups already
    // there would be doubled.
    const qint64 dateKey = qint64(year) * 16 + month;
    auto dateGroup = FDateIndex.constFind(dateKey);
    if (dateGroup == FDateIndex.cend()) {
        TqeRecognizeFileGroup group;
        group.GroupType = TqeFileGroupType::fgtDate;
        group.Year = year;
        group.Month = month;
        FDateGroups.append(group);
        dateGroup = FDateIndex.insert(dateKey, FDateGroups.size() - 1);
    }
    add(FDateGroups[*dateGroup]);

    // Entries come folder by folder: the folder of the entry before is checked first.
    const qsizetype slash = APath.lastIndexOf(FSeparator);
    const QStringView folder = slash < 0 ? QStringView() : QStringView(APath).left(slash + 1);
    // This comparison minds case. A folder that differs from the last one only in case goes on to
    // the look-up, where its folded key finds the same group; FolderFullPath keeps the spelling
    // that came first.
    if (FLastFolderGroup < 0 || folder != FLastFolder) {
        const QString path = folder.toString();
        const QString key = path.toCaseFolded();
        auto folderGroup = FFolderIndex.constFind(key);
        if (folderGroup == FFolderIndex.cend()) {
            TqeRecognizeFileGroup group;
            group.GroupType = TqeFileGroupType::fgtFolder;
            group.FolderFullPath = path;
            group.FolderName = FolderNameOf(APath, FSeparator);
            // A random identifier made anew for each new group, so the same folder has another
            // FolderID after the groups are rebuilt. It does not serve as a lasting key; matching
            // goes by FolderFullPath.
            group.FolderID = QUuid::createUuid().toString(QUuid::WithoutBraces);
            FFolderGroups.append(group);
            folderGroup = FFolderIndex.insert(key, FFolderGroups.size() - 1);
        }
        // Set together with FLastFolderGroup, also when the group was already there, so that the
        // two describe the same folder for the next entry.
        FLastFolder = path;
        FLastFolderGroup = *folderGroup;
    }
    add(FFolderGroups[FLastFolderGroup]);
}

void QeAddToFileGroups(TqeRecognizeFileGroups& ADateGroups, TqeRecognizeFileGroups& AFolderGroups, TDateTime ADate,
                       TDateTime ANoDate, qint64 ASize, const QString& APath, TVMExtType AType,
                       TqeRecognizeImportTargets& AFound)
{
    // Makes a builder for this one entry, and with it both indexes over all the groups present.
    // For a long run of entries, one TqeFileGroupsBuilder kept through the loop does that work
    // once.
    TqeFileGroupsBuilder(ADateGroups, AFolderGroups).Add(ADate, ANoDate, ASize, APath, AType, AFound);
}

void QeSortFileGroups(TqeRecognizeFileGroups& AGroups)
{
    if (AGroups.isEmpty()) return;
    // The first group decides how the whole list is ordered, so a list must hold groups of one
    // type.
    if (AGroups.first().GroupType == TqeFileGroupType::fgtDate) {
        std::sort(AGroups.begin(), AGroups.end(), [](const TqeRecognizeFileGroup& A, const TqeRecognizeFileGroup& B) {
            return std::tie(A.Year, A.Month) < std::tie(B.Year, B.Month);
        });
        return;
    }
    // Folders are ordered by the collator's language rules, not unit by unit as
    // QeListLocationFiles orders files, so the two orders can differ.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(AGroups.begin(), AGroups.end(), [&](const TqeRecognizeFileGroup& A, const TqeRecognizeFileGroup& B) {
        const int order = collator.compare(A.FolderFullPath, B.FolderFullPath);
        return order != 0 ? order < 0 : A.Year < B.Year;
    });
}

namespace {

// Whether A orders before B unit by unit; long shared heads (the root and the folders) are
// passed over four units at a time.
bool UnitsLess(std::u16string_view A, std::u16string_view B)
{
    const size_t n = std::min(A.size(), B.size());
    size_t i = 0;
    // Four UTF-16 units are compared as one 64-bit number, for equality only: "less" on such a
    // number would depend on the machine's byte order. At a difference i stays at the start of the
    // block and the loop below finds the exact unit. memcpy is used because a view may begin at an
    // address that is not aligned for quint64.
    for (; i + 4 <= n; i += 4) {
        quint64 a = 0, b = 0;
        std::memcpy(&a, A.data() + i, sizeof(a));
        std::memcpy(&b, B.data() + i, sizeof(b));
        if (a != b) break;
    }
    for (; i < n; ++i)
        if (A[i] != B[i]) return A[i] < B[i];
    // Reached when one text is the head of the other: the shorter comes first, as "/a/b" before
    // "/a/b.jpg".
    return A.size() < B.size();
}

}  // namespace

void QeListLocationFiles(const QString& ARoot, const TVMExts* AExts, const QStringList& AExcludeFolderNames,
                         TVMFiles& AFiles, const std::function<bool()>& AStop)
{
    TVMFiles found;
    bool cancel = false;
    TVMSearchControl control;
    control.Stop = AStop;
    // A hidden folder (a phone's thumbnail cache) goes with everything under it.
    control.SkipHiddenFolders = true;
    control.ReadFilesAhead = true;
    // The search fills a local list; AFiles is touched only after filtering and sorting, when it
    // is replaced as a whole.
    VMSearchFiles(ARoot, found, AExcludeFolderNames.isEmpty() ? QString() : u"*"_s, AExts, AExcludeFolderNames, true,
                  cancel, {}, control);
    if (control.UnhandledNames > 0)
        VMLog(u"QeListLocationFiles"_s, u"names not handled -> %1 in %2"_s.arg(control.UnhandledNames).arg(ARoot),
              TVMLogType::ltExclamation);
    // By path without case, stable: case-folded paths compared unit by unit order alike.
    // The keys lie end to end in one buffer; ASCII paths are folded here, others by Qt.
    std::vector<qsizetype> kept;
    // Runs parallel to kept: entry i belongs to found[kept[i]]. Offsets are stored, not views,
    // because the buffer may still move if folding makes a path longer than was reserved for.
    std::vector<std::pair<size_t, size_t>> keys;  // start and length in the buffer
    std::u16string buffer;
    kept.reserve(size_t(found.size()));
    keys.reserve(size_t(found.size()));
    size_t units = 0;
    for (const TVMFile& file : std::as_const(found)) units += size_t(file.Path.size());
    buffer.reserve(units);
    for (qsizetype i = 0; i < found.size(); ++i) {
        const TVMFile& file = found.at(i);
        // Folders, hidden files, symbolic links and files without content do not reach the result.
        if (file.IsDir || (file.Attribute & (faHidden | faSymLink)) || file.Size < 1) continue;
        kept.push_back(i);
        const QStringView path(file.Path);
        const size_t start = buffer.size();
        // Adding 0x20 turns "A" (0x41) into "a" (0x61), which is what toCaseFolded does for ASCII
        // letters. Keys from either branch can therefore be compared with each other.
        if (std::all_of(path.begin(), path.end(), [](QChar AChar) { return AChar.unicode() < 0x80; })) {
            for (const QChar c : path)
                buffer += char16_t(c.unicode() >= u'A' && c.unicode() <= u'Z' ? c.unicode() + 0x20 : c.unicode());
        } else {
            const QString folded = file.Path.toCaseFolded();
            buffer.append(reinterpret_cast<const char16_t*>(folded.utf16()), size_t(folded.size()));
        }
        keys.emplace_back(start, buffer.size() - start);
    }
    // The head all keys share (the root) decides nothing: it is left out of the comparisons.
    size_t shared = keys.empty() ? 0 : keys[0].second;
    // Comparing with the first key is enough, since a head that each key shares with it is shared
    // by all. The value never exceeds the length of a key, so the subtraction in view cannot wrap
    // around. "/mnt/card/dcim/a.jpg" and "/mnt/card/dcim/b.jpg" share 15 units, which leaves
    // "a.jpg" and "b.jpg" to compare.
    for (size_t i = 1; i < keys.size() && shared > 0; ++i) {
        const char16_t* a = buffer.data() + keys[0].first;
        const char16_t* b = buffer.data() + keys[i].first;
        const size_t n = std::min(shared, keys[i].second);
        shared = size_t(std::mismatch(a, a + n, b).first - a);
    }
    std::vector<size_t> order(kept.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto view = [&keys, &buffer, shared](size_t AIndex) {
        return std::u16string_view(buffer.data() + keys[AIndex].first + shared, keys[AIndex].second - shared);
    };
    // Sorts indexes, so the file records stay in place until the order is known. "A.jpg" and
    // "a.jpg" in one folder have equal keys and keep the order in which the search found them.
    std::stable_sort(order.begin(), order.end(), [&view](size_t A, size_t B) { return UnitsLess(view(A), view(B)); });
    AFiles.clear();
    AFiles.reserve(qsizetype(order.size()));
    // Each index occurs once in order, so no record is moved from twice.
    for (const size_t index : order) AFiles.append(std::move(found[kept[index]]));
}

void QeListLocationFiles(const QString& ARoot, const TVMExts* AExts, const QStringList& AExcludeFolderNames,
                         TVMFilesEx& AFiles, const std::function<bool()>& AStop)
{
    TVMFiles sorted;
    QeListLocationFiles(ARoot, AExts, AExcludeFolderNames, sorted, AStop);
    AFiles.Assign(sorted);
}

// --- Location

TqeRecognizeLocation::TqeRecognizeLocation() : GroupBuildTime(kNoDate), FFiles(std::make_unique<TVMFilesEx>()) {}

TqeRecognizeLocation::~TqeRecognizeLocation() = default;

// Takes ownership. The objects held before are destroyed, so pointers obtained from them must no
// longer be used.
void TqeRecognizeLocation::SetWPDObjects(std::unique_ptr<TVMWPDObjects> AValue)
{
    FWPDObjects = std::move(AValue);
}

// Copies field by field: a new field has to be added here, or it is lost in AddLocation and in the
// watcher's copy. The portable-device objects are not copied, and the target keeps those it had.
void TqeRecognizeLocation::Assign(const TqeRecognizeLocation& ASource)
{
    if (&ASource == this) return;
    Name = ASource.Name;
    Loaded = ASource.Loaded;
    Copied = ASource.Copied;
    OriginalLocationType = ASource.OriginalLocationType;
    LocationType = ASource.LocationType;
    Original = ASource.Original;
    RootDir = ASource.RootDir;
    FFiles->Assign(*ASource.FFiles);
    PortableDeviceID = ASource.PortableDeviceID;
    FileGroupType = ASource.FileGroupType;
    FileGroupsOfDate = ASource.FileGroupsOfDate;
    FileGroupsOfFolder = ASource.FileGroupsOfFolder;
    GroupBuildTime = ASource.GroupBuildTime;
    IsRemovable = ASource.IsRemovable;
    IsISOImport = ASource.IsISOImport;
    DeviceMediumTypeCode = ASource.DeviceMediumTypeCode;
    DeviceMediumSize = ASource.DeviceMediumSize;
    DeviceMediumUsedSize = ASource.DeviceMediumUsedSize;
    DeviceVendorID = ASource.DeviceVendorID;
    DeviceProductID = ASource.DeviceProductID;
    DeviceSerialNumber = ASource.DeviceSerialNumber;
    DeviceIndex = ASource.DeviceIndex;
    CacheFile = ASource.CacheFile;
}

TqeRecognizeMediumType TqeRecognizeLocation::DeviceMediumType() const
{
    using C = TMediumTypeCode;
    const C code = DeviceMediumTypeCode;
    // The ranges rest on the order of the enumerators in TMediumTypeCode, so a code inserted
    // between two bounds changes the answer. A code in none of the ranges gives mtUnknown.
    if (code >= C::mtcCD_ROM && code <= C::mtcCD_RW) return TqeRecognizeMediumType::mtCD;
    if ((code >= C::mtcDVD_ROM && code <= C::mtcDVD_PLUS_R) || (code >= C::mtcDVD_RDL_Plus && code <= C::mtcDVD_MRDL))
        return TqeRecognizeMediumType::mtDVD;
    if (code >= C::mtcBluray_R && code <= C::mtcBluray_R_RRM) return TqeRecognizeMediumType::mtBD;
    return TqeRecognizeMediumType::mtUnknown;
}

bool TqeRecognizeLocation::IsSupportedMedia() const
{
    using C = TMediumTypeCode;
    // A list of its own, separate from the ranges in DeviceMediumType: a code is supported only
    // when it is entered here, even if one of those ranges covers it.
    static constexpr std::array kSupported = {
        C::mtcCD_ROM,      C::mtcCD_R,        C::mtcCD_RW,         C::mtcDVD_ROM,      C::mtcDVD_R,   C::mtcDVD_RAM,
        C::mtcDVD_RW_RO,   C::mtcDVD_RW,      C::mtcDVD_RW_SR,     C::mtcDVD_PLUS_RW,  C::mtcDVD_PLUS_R,
        C::mtcDVD_RDL_Plus, C::mtcDVD_RWDL_Plus, C::mtcDVD_MRDL,   C::mtcBluray_R,     C::mtcBluray_R_RRM,
        C::mtcBluray_ROM};
    const QString name = MediumTypeCodeToStr(DeviceMediumTypeCode);
    LogMedia(u"media type code -> "_s + name);
    const bool known = std::find(kSupported.begin(), kSupported.end(), DeviceMediumTypeCode) != kSupported.end();
    if (!known) LogMedia(u"not supported media type code -> "_s + name);
    LogMedia(u"media size -> "_s + QString::number(DeviceMediumSize, 'g', 15));
    LogMedia(u"media used size -> "_s + QString::number(DeviceMediumUsedSize, 'g', 15));
    // A used size of 0 passes, a medium size of 0 does not. The negated comparisons would also
    // turn away a NaN, for which both comparisons are false.
    if (!known || !(DeviceMediumSize > 0) || !(DeviceMediumUsedSize >= 0)) return false;
    bool result = true;
    const TqeRecognizeMediumType type = DeviceMediumType();
    // The limit itself still passes: a DVD with a used size of exactly 4706074624 is supported,
    // one more is not. A CD has no such limit.
    if (type == TqeRecognizeMediumType::mtDVD && DeviceMediumUsedSize > 4706074624.0) result = false;
    if (type == TqeRecognizeMediumType::mtBD && DeviceMediumUsedSize > 25025314816.0) result = false;
    LogMedia(u"media is supported -> "_s + (result ? u"TRUE"_s : u"FALSE"_s));
    return result;
}

TqeRecognizeFileGroups& TqeRecognizeLocation::CurrentFileGroups()
{
    // Returns the member itself, so changes reach the location. Counts and JSON read the groups
    // through here, which makes a new FileGroupType take effect in all of them at once.
    return FileGroupType == TqeFileGroupType::fgtFolder ? FileGroupsOfFolder : FileGroupsOfDate;
}

const TqeRecognizeFileGroups& TqeRecognizeLocation::CurrentFileGroups() const
{
    return FileGroupType == TqeFileGroupType::fgtFolder ? FileGroupsOfFolder : FileGroupsOfDate;
}

bool TqeRecognizeLocation::IsSelectedGroupItem(const TVMFileEx& AFile) const
{
    return FileGroupType == TqeFileGroupType::fgtDate ? IsSelectedGroupItemForDate(AFile.Date())
                                                       : IsSelectedGroupItemForFolder(QeFolderPart(AFile.Path()));
}

bool TqeRecognizeLocation::IsSelectedGroupItem(const TVMWPDObject& AObject) const
{
    // Device paths are cut at a backslash. The folder groups must have been built with the same
    // separator, or no folder matches and the entries come out unselected.
    return FileGroupType == TqeFileGroupType::fgtDate ? IsSelectedGroupItemForDate(AObject.Date)
                                                       : IsSelectedGroupItemForFolder(QeFolderPart(AObject.Path, u'\\'));
}

bool TqeRecognizeLocation::IsSelectedGroupItemForDate(TDateTime ADate) const
{
    // Without groups there is nothing to choose from, so every entry counts as selected. Once
    // there are groups, an entry that fits none of them does not.
    if (FileGroupsOfDate.isEmpty()) return true;
    qint32 year = 0, month = 0;
    // GroupBuildTime has to be the ANoDate with which the groups were built. With another value,
    // an entry without a date may be looked up in the wrong month.
    QeYearMonth(ADate, GroupBuildTime, year, month);
    for (const TqeRecognizeFileGroup& group : FileGroupsOfDate)
        if (group.Year == year && group.Month == month) return group.Selected;
    return false;
}

bool TqeRecognizeLocation::IsSelectedGroupItemForFolder(const QString& AFolderPath) const
{
    if (FileGroupsOfFolder.isEmpty()) return true;
    // The root is cut from both sides, so full and root-relative paths match: with RootDir
    // "/mnt/card/", both "/mnt/card/DCIM/" and "DCIM/" become "DCIM/". Case is ignored, as in the
    // builder's folder keys.
    const QString path = CutPrefix(AFolderPath, RootDir);
    for (const TqeRecognizeFileGroup& group : FileGroupsOfFolder)
        if (CutPrefix(group.FolderFullPath, RootDir).compare(path, Qt::CaseInsensitive) == 0) return group.Selected;
    return false;
}

// Sums the groups of the grouping in force whether they are selected or not; sums of the selected
// ones alone are made in LocationHead. The methods for the other kinds work alike.
quint32 TqeRecognizeLocation::NumOfPhoto() const
{
    quint32 n = 0;
    for (const TqeRecognizeFileGroup& group : CurrentFileGroups()) n += group.NumOfPhoto;
    return n;
}

quint32 TqeRecognizeLocation::NumOfVideo() const
{
    quint32 n = 0;
    for (const TqeRecognizeFileGroup& group : CurrentFileGroups()) n += group.NumOfVideo;
    return n;
}

quint32 TqeRecognizeLocation::NumOfRaw() const
{
    quint32 n = 0;
    for (const TqeRecognizeFileGroup& group : CurrentFileGroups()) n += group.NumOfRaw;
    return n;
}

quint32 TqeRecognizeLocation::NumOfAudio() const
{
    quint32 n = 0;
    for (const TqeRecognizeFileGroup& group : CurrentFileGroups()) n += group.NumOfAudio;
    return n;
}

quint32 TqeRecognizeLocation::NumOfPDF() const
{
    quint32 n = 0;
    for (const TqeRecognizeFileGroup& group : CurrentFileGroups()) n += group.NumOfPDF;
    return n;
}

namespace {

// A location's members up to "fileGroupInfo"; with AAvailableOf the selected sums also
// get "availableNum": the selected entries of those kinds.
json LocationHead(const TqeRecognizeLocation& ALocation, const TqeRecognizeImportTargets* AAvailableOf = nullptr)
{
    // The JSON type keeps members in the order of insertion, so the order of these lines is the
    // order in the text, for toJson and WriteJson alike.
    json result;
    result["name"] = Std(ALocation.Name);
    result["loaded"] = ALocation.Loaded;
    result["copied"] = ALocation.Copied;
    result["originalType"] = Std(LocationTypeToStr(ALocation.OriginalLocationType));
    result["type"] = Std(LocationTypeToStr(ALocation.LocationType));
    result["isPortableDevice"] = ALocation.IsPortableDevice();
    result["isRemovable"] = ALocation.IsRemovable;
    result["groupType"] = Std(FileGroupTypeToStr(ALocation.FileGroupType));
    result["isISOImport"] = ALocation.IsISOImport;
    // Decided by the device's name alone: a portable device whose name lacks the word is reported
    // as false.
    result["isIOS"] = ALocation.IsPortableDevice() && ALocation.Name.contains(u"apple"_s, Qt::CaseInsensitive);
    result["deviceMediumTypeCode"] = Std(MediumTypeCodeToStr(ALocation.DeviceMediumTypeCode));
    result["deviceVendorID"] = Std(ALocation.DeviceVendorID);
    result["deviceProductID"] = Std(ALocation.DeviceProductID);
    result["deviceSerialNumber"] = Std(ALocation.DeviceSerialNumber);
    result["deviceIndex"] = ALocation.DeviceIndex;
    result["original"] = Std(ALocation.Original);
    result["rootDir"] = Std(ALocation.RootDir);
    result["cacheFile"] = Std(ALocation.CacheFile);

    TGroupSums selected, all;
    // A group is selected whole or not at all, so its counts go either into both sums or into
    // "all" alone.
    for (const TqeRecognizeFileGroup& group : ALocation.CurrentFileGroups()) {
        all.Add(group);
        if (group.Selected) selected.Add(group);
    }
    json selectedObject = selected.ToJson();
    if (AAvailableOf) {
        qint64 available = 0;
        const std::pair<TqeRecognizeImportTarget, qint64> kinds[] = {
            {TqeRecognizeImportTarget::itPhoto, selected.NumOfPhoto}, {TqeRecognizeImportTarget::itVideo, selected.NumOfVideo},
            {TqeRecognizeImportTarget::itRaw, selected.NumOfRaw},     {TqeRecognizeImportTarget::itAudio, selected.NumOfAudio},
            {TqeRecognizeImportTarget::itPDF, selected.NumOfPDF}};
        // With 120 photos and 30 raw files selected and only itPhoto in AAvailableOf, availableNum
        // is 120 while "num" is 150.
        for (const auto& [target, num] : kinds)
            if (AAvailableOf->Contains(target)) available += num;
        selectedObject["availableNum"] = available;
    }
    result["fileGroupInfo"] = json{{"selected", std::move(selectedObject)}, {"all", all.ToJson()}};
    return result;
}

// Entries [ABegin, AEnd) of a file list, each led by "," but the list's first.
void WriteFileEntries(const TVMFilesEx& AFiles, const TVMFiles* ARecords, size_t ABegin, size_t AEnd, QString& AText)
{
    TJsonText out(AText);
    const QString noTag;
    for (size_t i = ABegin; i < AEnd; ++i) {
        // A record stands for the entry that Assign makes of it: no sort tag.
        const TVMFileEx* entry = ARecords ? nullptr : AFiles.List()[i].get();
        const TVMFile* record = ARecords ? &ARecords->at(qsizetype(i)) : nullptr;
        const QString& path = entry ? entry->Path() : record->Path;
        // The comma depends on i == 0, not on i == ABegin: a later part begins with a comma, so
        // the parts join into one list by plain appending.
        out.Raw(i == 0 ? "{\"name\":" : ",{\"name\":");
        // Without a "/" lastIndexOf gives -1 and the + 1 turns it into 0, so the whole path is the
        // name; "/a/b.jpg" gives "b.jpg".
        out.String(QStringView(path).sliced(path.lastIndexOf(u'/') + 1));
        out.Raw(",\"path\":");
        out.String(path);
        out.Date(entry ? entry->Date() : record->Date);
        out.Raw(",\"size\":");
        out.Integer(qint64(entry ? entry->Size() : record->Size));
        out.Raw(",\"isDir\":");
        out.Bool(entry ? entry->IsDir() : record->IsDir);
        out.Raw(",\"sortTag\":");
        out.String(entry ? entry->SortTag() : noTag);
        out.Raw("}");
    }
}

// The ,"files":[…] member of a location with files (AFiles, or the entries made of
// ARecords); long lists are written in parts on helper threads.
void WriteFilesMember(const TVMFilesEx& AFiles, const TVMFiles* ARecords, QString& AText)
{
    const size_t count = ARecords ? size_t(ARecords->size()) : size_t(AFiles.Count());
    // An empty list writes nothing, not an empty array, just as toJson leaves the key out.
    if (count == 0) return;
    AText.append(u",\"files\":["_s);
    const size_t parts = std::clamp<size_t>(count / kFilesPerWriter, 1, kFileWriters);
    // Sized before the threads start and not resized afterwards, so each one can fill its own
    // element without a lock.
    std::vector<QString> texts(parts);
    // Declared after texts so that it is destroyed first. If write(0) throws, the futures of
    // std::async wait for their running threads while texts still exists.
    std::vector<std::future<void>> helpers;
    const auto write = [&AFiles, ARecords, &texts, count, parts](size_t APart) {
        // Multiplying before dividing makes each part end where the next begins: 6145 entries in 3
        // parts give [0, 2048), [2048, 4096) and [4096, 6145).
        WriteFileEntries(AFiles, ARecords, count * APart / parts, count * (APart + 1) / parts, texts[APart]);
    };
    // A part whose thread cannot be started is written here, when it is waited for.
    for (size_t part = 1; part < parts; ++part)
        helpers.push_back(std::async(std::launch::async | std::launch::deferred, write, part));
    write(0);
    // get rethrows what a helper threw, so a part that failed cannot pass as a shorter list.
    for (std::future<void>& helper : helpers) helper.get();
    qsizetype size = AText.size() + 1;
    for (const QString& text : texts) size += text.size();
    AText.reserve(size);
    // Joined by part number, whichever thread finished first, so the list keeps its order.
    for (const QString& text : texts) AText.append(text);
    AText.append(u']');
}

// The members that follow a location's head, each led by ",", as toJson writes them; the
// files member as AFilesText when given.
void WriteLocationLists(const TqeRecognizeLocation& ALocation, TJsonText& AOut, const QString* AFilesText = nullptr)
{
    // Each list is left out when it is empty and otherwise brings its own leading comma, so the
    // head before it must not end with one. The entries' members are spelled out here and again in
    // toJson.
    if (const TVMWPDObjects* objects = ALocation.WPDObjects(); objects && objects->Count() > 0) {
        AOut.Raw(",\"portableDeviceFiles\":[");
        for (int i = 0; i < objects->Count(); ++i) {
            const TVMWPDObject& object = *objects->GetItem(i);
            AOut.Raw(i == 0 ? "{\"name\":" : ",{\"name\":");
            AOut.String(object.Filename);
            AOut.Raw(",\"path\":");
            AOut.String(object.Path);
            AOut.Date(object.Date);
            AOut.Raw(",\"size\":");
            AOut.Integer(quint64(object.SizeBytes));
            AOut.Raw("}");
        }
        AOut.Raw("]");
    }
    // The given text has to be in the form QeFilesJsonText returns: with comma, key and brackets,
    // or empty when there are no files. It is not compared with the location's own files.
    if (AFilesText)
        AOut.Text(*AFilesText);
    else
        WriteFilesMember(ALocation.Files(), nullptr, AOut.Target());
    if (!ALocation.CurrentFileGroups().isEmpty()) {
        AOut.Raw(",\"fileGroups\":[");
        bool first = true;
        for (const TqeRecognizeFileGroup& group : ALocation.CurrentFileGroups()) {
            if (!first) AOut.Raw(",");
            first = false;
            AOut.Value(GroupToJson(group));
        }
        AOut.Raw("]");
    }
}

}  // namespace

json TqeRecognizeLocation::toJson() const
{
    json result = LocationHead(*this);

    // The entries of each list are guarded one by one, so the exception says which kind of entry
    // failed and carries the cause. TqeRecognize::toJson wraps it once more.
    if (FWPDObjects && FWPDObjects->Count() > 0) {
        json& list = result["portableDeviceFiles"] = json::array();
        for (int i = 0; i < FWPDObjects->Count(); ++i) {
            try {
                const TVMWPDObject& object = *FWPDObjects->GetItem(i);
                json entry{{"name", Std(object.Filename)}, {"path", Std(object.Path)}};
                PutDate(entry, "date", object.Date);
                entry["size"] = object.SizeBytes;
                list.push_back(std::move(entry));
            } catch (const std::exception& e) {
                throw EVMException(u"wrong portable device file"_s, QString(), &e);
            }
        }
    }
    if (FFiles->Count() > 0) {
        json& list = result["files"] = json::array();
        for (const auto& file : FFiles->List()) {
            try {
                json entry{{"name", Std(file->Name())}, {"path", Std(file->Path())}};
                PutDate(entry, "date", file->Date());
                entry["size"] = file->Size();
                entry["isDir"] = file->IsDir();
                entry["sortTag"] = Std(file->SortTag());
                list.push_back(std::move(entry));
            } catch (const std::exception& e) {
                throw EVMException(u"wrong file"_s, QString(), &e);
            }
        }
    }
    if (!CurrentFileGroups().isEmpty()) {
        json& list = result["fileGroups"] = json::array();
        for (const TqeRecognizeFileGroup& group : CurrentFileGroups()) {
            try {
                list.push_back(GroupToJson(group));
            } catch (const std::exception& e) {
                throw EVMException(u"wrong file group"_s, QString(), &e);
            }
        }
    }
    return result;
}

// --- Recognition object

TqeRecognize::TqeRecognize(TqecrRecognize* ACore) : FCore(ACore), FWPD(std::make_unique<TVMPortableDevices>())
{
    // A new object starts in the same state that ClearLocations leaves behind.
    ClearLocations();
}

TqeRecognize::~TqeRecognize()
{
    StopLatestLocationWatcher();
    // Stopped watchers may still be ending: they use this object until they do.
    QList<TqeLatestLocationWatcher*> watchers;
    {
        // The list is taken over under the lock, but the waiting is done outside it, because a
        // watcher's destroyed handler takes the same lock.
        QMutexLocker lock(&FWatcherLock);
        watchers = FLiveWatchers;
        FLiveWatchers.clear();
    }
    for (TqeLatestLocationWatcher* watcher : watchers) {
        // The handler captures this object, which is about to go away.
        QObject::disconnect(watcher, &QObject::destroyed, nullptr, nullptr);
        watcher->Terminate();
        watcher->wait();
    }
}

TVMOpticalDrives* TqeRecognize::Fox() const
{
    return FCore ? FCore->Fox() : nullptr;
}

int TqeRecognize::LoadedCount() const
{
    return int(std::count_if(FItems.begin(), FItems.end(), [](const auto& AItem) { return AItem->Loaded; }));
}

int TqeRecognize::GetLocationIndex(const TqeRecognizeLocation* ALocation) const
{
    // Compares addresses, not contents: a copy of a listed location gives -1.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == ALocation) return int(i);
    return -1;
}

// Stores a copy and returns the stored one. The items are held by unique_ptr, so the pointer stays
// valid while the list grows, until that item is removed or the list is cleared.
TqeRecognizeLocation* TqeRecognize::AddLocation(const TqeRecognizeLocation& ALocation)
{
    const bool first = FItems.empty();
    auto item = std::make_unique<TqeRecognizeLocation>();
    item->Assign(ALocation);
    FItems.push_back(std::move(item));
    TqeRecognizeLocation* added = FItems.back().get();
    // The first location in an empty list names the source of the order; locations added to it
    // later leave that name alone.
    if (first && FCore) FCore->SetOrderLoadSourceName(added->Name);
    StartLatestLocationWatcher(added);
    return added;
}

void TqeRecognize::RemoveLatestLocationIfNotLoaded()
{
    TqeRecognizeLocation* latest = LatestLocation();
    if (!latest || latest->Loaded) return;
    StopLatestLocationWatcher();
    // Deletes the folder with all its contents, and only for a portable device. The check for an
    // empty path matters because QDir takes an empty path as the current directory.
    if (latest->IsPortableDevice() && !latest->RootDir.isEmpty() && QFileInfo(latest->RootDir).isDir())
        QDir(latest->RootDir).removeRecursively();
    FItems.pop_back();
    // From pop_back on, latest points to a destroyed object. The location before it is now the
    // latest and is watched in its turn, unless it is already loaded.
    if (TqeRecognizeLocation* next = LatestLocation(); next && !next->Loaded) StartLatestLocationWatcher(next);
}

// Forgets the locations but leaves their folders on disk, unlike RemoveLatestLocationIfNotLoaded.
void TqeRecognize::ClearLocations()
{
    StopLatestLocationWatcher();
    FItems.clear();
    AutoLoadLocations.clear();
    ProfileOrderCodes.clear();
    FileGroupStrs.clear();
    CurrentFileNo = 0;
    DPOFExists = false;
}

bool TqeRecognize::AllowPortableDevice() const
{
    return UsePortableDevice && FWPD && FWPD->HasBackend();
}

void TqeRecognize::StartLatestLocationWatcher(const TqeRecognizeLocation* ALocation)
{
    if (!ALocation)
        throw EVMException(u"ロケーションが不正です"_s, u"TqeRecognize.StartLatestLocationWatcher"_s);
    // The former watcher is told to end but not waited for, so it may overlap with the new one for
    // a while. That is why FLiveWatchers exists beside FWatcher.
    StopLatestLocationWatcher();
    if (!FCore) return;
    auto watcher = std::make_unique<TqeLatestLocationWatcher>(FCore, FCore->Pigeon());
    watcher->SetFreeOnTerminate(true);
    watcher->Recognize = this;
    watcher->Interval = WatcherInterval;
    // The watcher works on its own copy: later changes to ALocation, its Copied flag for one, do
    // not reach it.
    watcher->Location().Assign(*ALocation);
    watcher->SetOnNotExists([this](QObject* ASender) { OnLatestLocationNotExists(ASender); });
    // With a direct connection this runs in whichever thread destroys the watcher, hence the lock.
    // FWatcher is cleared only if it still means this watcher, since a newer one may have taken
    // its place.
    QObject::connect(watcher.get(), &QObject::destroyed, watcher.get(), [this, raw = watcher.get()] {
        QMutexLocker lock(&FWatcherLock);
        FLiveWatchers.removeOne(raw);
        if (FWatcher == raw) FWatcher = nullptr;
    }, Qt::DirectConnection);
    // The watcher frees itself when it ends, so ownership is given up before the start. Up to this
    // line the unique_ptr frees it if a step throws.
    TqeLatestLocationWatcher* raw = watcher.release();
    {
        // Entered before start. A watcher that ended at once would otherwise be taken off the list
        // before it was put on, and its pointer would stay there.
        QMutexLocker lock(&FWatcherLock);
        FWatcher = raw;
        FLiveWatchers.append(raw);
    }
    raw->start();
}

void TqeRecognize::StopLatestLocationWatcher()
{
    // Returns without waiting; the watcher stays in FLiveWatchers until it is destroyed.
    // SetOnNotExists takes FEventLock while this lock is held, so the two must not be taken the
    // other way round. DoNotExists keeps to that by calling its event after releasing FEventLock.
    QMutexLocker lock(&FWatcherLock);
    if (!FWatcher) return;
    FWatcher->SetOnNotExists({});
    FWatcher->Terminate();
    FWatcher = nullptr;
}

bool TqeRecognize::IsRunningLatestLocationWatcher() const
{
    QMutexLocker lock(&FWatcherLock);
    // A watcher that has reported a loss has terminated itself, so it counts as not running even
    // while FWatcher is still set.
    return FWatcher && !FWatcher->Terminated();
}

void TqeRecognize::OnLatestLocationNotExists(QObject* ASender)
{
    if (FCore) FCore->DoForceEjectLatestLocation(ASender);
}

void TqeRecognize::ListUpFiles(TqeRecognizeLocation& ALocation)
{
    const TVMExts* exts = FCore && FCore->Catalog() ? &FCore->Catalog()->Exts() : nullptr;
    // The excluded names apply to locations of type ltFolder only; for the other types an empty
    // list is passed.
    const bool exclude = ALocation.LocationType == TqeRecognizeLocationType::ltFolder && !ExcludeFolderNames.isEmpty();
    TVMFilesEx files;
    // Gathered in a local list, so ALocation keeps its former files when nothing is found and the
    // exception is thrown.
    QeListLocationFiles(ALocation.RootDir, exts, exclude ? ExcludeFolderNames : QStringList(), files);
    if (files.Count() == 0)
        throw EFolderIsEmpty(u"ファイルが見つかりません"_s, u"TqeRecognizeLocation.ListUpFiles"_s);
    ALocation.Files().Assign(files);
}

json TqeRecognize::HeadJson() const
{
    json result;
    result["recognizeMode"] = Std(RecognizeModeToStr(Mode));
    // With no target set the key is missing, so a reader must not count on an array.
    if (!ImportTargets.IsEmpty()) {
        json& targets = result["importTargets"] = json::array();
        for (const QString& name : ImportTargetsToStrings(ImportTargets)) targets.push_back(Std(name));
    }
    result["isPortableDeviceUsable"] = AllowPortableDevice();
    result["loadSource"] = Std(FCore ? ShopDataLoadSourceToStr(FCore->OrderLoadSource()) : u"sdlsUnknown"_s);
    // Counts loaded locations only: one that is still being loaded is in "list" while this stays
    // false.
    result["hasLocation"] = LoadedCount() > 0;
    result["dpofExists"] = DPOFExists;
    return result;
}

json TqeRecognize::toJson() const
{
    try {
        json result = HeadJson();
        const TqeRecognizeLocation* latest = LatestLocation();
        // The latest location is also the list's last entry: its object is made once.
        json latestObject;
        if (latest) {
            latestObject = latest->toJson();
            // A copy, because "availableNum" belongs to "latest" alone; the object for the list
            // stays as the location made it.
            json object = latestObject;
            const json& selected = object["fileGroupInfo"]["selected"];
            qint64 available = 0;
            const std::pair<TqeRecognizeImportTarget, const char*> kinds[] = {
                {TqeRecognizeImportTarget::itPhoto, "numOfPhoto"}, {TqeRecognizeImportTarget::itVideo, "numOfVideo"},
                {TqeRecognizeImportTarget::itRaw, "numOfRaw"},     {TqeRecognizeImportTarget::itAudio, "numOfAudio"},
                {TqeRecognizeImportTarget::itPDF, "numOfPDF"}};
            for (const auto& [target, key] : kinds)
                if (ImportTargets.Contains(target)) available += selected[key].get<qint64>();
            object["fileGroupInfo"]["selected"]["availableNum"] = available;
            result["latest"] = std::move(object);
        }
        json& list = result["list"] = json::array();
        for (const auto& item : FItems)
            list.push_back(item.get() == latest ? std::move(latestObject) : item->toJson());
        return result;
    } catch (const std::exception& e) {
        throw EVMException(u"failure to json"_s, QString(), &e);
    }
}

namespace {

QString FilesJsonText(const TVMFilesEx& AFiles, const TVMFiles* ARecords)
{
    try {
        QString text;
        WriteFilesMember(AFiles, ARecords, text);
        return text;
    } catch (const std::exception& e) {
        throw EVMException(u"failure to json"_s, QString(), &e);
    }
}

}  // namespace

QString QeFilesJsonText(const TVMFilesEx& AFiles)
{
    return FilesJsonText(AFiles, nullptr);
}

QString QeFilesJsonText(const TVMFiles& AFiles)
{
    // The empty TVMFilesEx only fills the parameter: with records given, it is not read.
    return FilesJsonText(TVMFilesEx(), &AFiles);
}

// Appends to AText. If it throws, the part already written stays there and the caller has to drop
// it. ALatestFiles, when given, must describe the files of the latest location, since it is
// written in both places in their stead.
void TqeRecognize::WriteJson(QString& AText, const QString* ALatestFiles) const
{
    try {
        TJsonText out(AText);
        out.OpenObject(HeadJson());
        const TqeRecognizeLocation* latest = LatestLocation();
        // The latest location is also the list's last entry: its long lists are written once
        // (or were written beforehand).
        QString latestLists;
        const auto writeLatestLists = [&] {
            if (ALatestFiles) return WriteLocationLists(*latest, out, ALatestFiles);
            // Called once for "latest" and once for the list entry: the first call fills the text
            // and the second reuses it. A location without lists leaves it empty, and going
            // through it again costs little.
            if (latestLists.isEmpty()) {
                TJsonText lists(latestLists);
                WriteLocationLists(*latest, lists);
            }
            out.Text(latestLists);
        };
        if (latest) {
            out.Raw(",\"latest\":");
            // Only this head gets "availableNum"; the list entries below are written without it,
            // as in toJson.
            out.OpenObject(LocationHead(*latest, &ImportTargets));
            writeLatestLists();
            out.Raw("}");
        }
        out.Raw(",\"list\":[");
        bool first = true;
        for (const auto& item : FItems) {
            if (!first) out.Raw(",");
            first = false;
            out.OpenObject(LocationHead(*item));
            if (item.get() == latest)
                writeLatestLists();
            else
                WriteLocationLists(*item, out);
            out.Raw("}");
        }
        out.Raw("]}");
    } catch (const std::exception& e) {
        throw EVMException(u"failure to json"_s, QString(), &e);
    }
}

void TqeRecognize::toJson(json& AJson) const
{
    // Other members of an object are kept. Anything else AJson held is dropped first, because
    // setting a key on an array or a number throws.
    if (!AJson.is_object()) AJson = json::object();
    AJson["locationInfo"] = toJson();
}
