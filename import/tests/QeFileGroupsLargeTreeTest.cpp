// File groups, dates and listings of many entries against plain reference forms: a search
// of the lists for every entry, QDateTime conversions for every date, a sort of the whole
// entries by compare without case.

#include "QeRecognize.h"
#include "VERarDateTime.h"
#include "VERarSearch.h"
#include "VMExts.h"
#include "VMFiles.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cmath>
#include <ctime>
#include <limits>
#include <set>

using namespace Qt::StringLiterals;

namespace {

constexpr TDateTime kNoDate = std::numeric_limits<double>::quiet_NaN();

// The system zone for one test.
class TZone
{
public:
    explicit TZone(const char* AZone) : FOld(qgetenv("TZ")), FHadOld(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", AZone);
        tzset();
    }
    ~TZone()
    {
        if (FHadOld)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray FOld;
    bool FHadOld;
};

QString ReferenceJsonText(TDateTime ADate)
{
    const QDateTime utc = VMDateTimeToQDateTime(ADate).toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%dZ", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

void ReferenceYearMonth(TDateTime ADate, TDateTime ANoDate, qint32& AYear, qint32& AMonth)
{
    for (const TDateTime date : {ADate, ANoDate}) {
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

// Local times every 7 minutes and 13 seconds through the given days, with milliseconds.
std::vector<TDateTime> TimesThrough(const std::vector<QDate>& ADays)
{
    std::vector<TDateTime> times;
    for (const QDate& day : ADays) {
        const double start = day.toJulianDay() - QDate(1899, 12, 30).toJulianDay();
        for (int ms = 0; ms < 86400000; ms += 433017) times.push_back(start + ms / 86400000.0);
        times.push_back(start + 86399999 / 86400000.0);
    }
    return times;
}

TEST(FileGroupsLargeTree, DatesAgreeWithTheZoneAlsoAroundTransitions)
{
    struct TCase
    {
        const char* Zone;
        std::vector<QDate> Days;
    };
    const TCase cases[] = {
        {"UTC", {QDate(2024, 1, 31), QDate(2024, 2, 29), QDate(1999, 12, 31)}},
        {"Asia/Tokyo", {QDate(2023, 12, 31), QDate(2024, 1, 1), QDate(1948, 5, 2)}},
        // Spring gap and autumn overlap, and the days either side of them.
        {"Europe/Berlin", {QDate(2024, 3, 30), QDate(2024, 3, 31), QDate(2024, 4, 1), QDate(2024, 10, 27),
                           QDate(2024, 10, 28), QDate(2024, 12, 31)}},
        {"America/St_Johns", {QDate(2024, 3, 10), QDate(2024, 11, 3), QDate(2024, 6, 30)}},
        {"Australia/Lord_Howe", {QDate(2024, 4, 7), QDate(2024, 10, 6)}},
        // Transitions at midnight: the repeated hour ends or starts a day.
        {"America/Santiago", {QDate(2024, 4, 6), QDate(2024, 4, 7), QDate(2024, 9, 7), QDate(2024, 9, 8)}},
        {"America/Havana", {QDate(2024, 3, 10), QDate(2024, 11, 3)}},
        {"Asia/Beirut", {QDate(2024, 3, 30), QDate(2024, 3, 31), QDate(2024, 10, 26), QDate(2024, 10, 27)}},
    };
    for (const TCase& c : cases) {
        const TZone zone(c.Zone);
        const TDateTime noDate = TimesThrough({QDate(2024, 3, 31)}).at(20);  // 02:24:20, inside the spring gap
        for (const TDateTime time : TimesThrough(c.Days)) {
            SCOPED_TRACE(std::string(c.Zone) + " " + VMDateTimeToStr(time).toStdString());
            // An autumn-overlap hour may resolve either way between conversions: both forms
            // fetch such days from the zone, so they agree there too.
            EXPECT_EQ(QeDateTimeToJsonText(time), ReferenceJsonText(time));
            qint32 year = 0, month = 0, refYear = 0, refMonth = 0;
            QeYearMonth(time, noDate, year, month);
            ReferenceYearMonth(time, noDate, refYear, refMonth);
            EXPECT_EQ(std::make_pair(year, month), std::make_pair(refYear, refMonth));
        }
    }
    // No date, out of range, the edges of the years.
    for (const TDateTime odd : {kNoDate, 0.0, -693594.0, 2958466.0, -693593.0, 2958465.99})
        EXPECT_EQ(QeDateTimeToJsonText(odd), ReferenceJsonText(odd));
}

// The groups as a search of the lists for every entry makes them.
void ReferenceAdd(TqeRecognizeFileGroups& ADates, TqeRecognizeFileGroups& AFolders, TDateTime ADate,
                  TDateTime ANoDate, qint64 ASize, const QString& APath)
{
    qint32 year = 0, month = 0;
    ReferenceYearMonth(ADate, ANoDate, year, month);
    auto date = std::find_if(ADates.begin(), ADates.end(),
                             [&](const TqeRecognizeFileGroup& G) { return G.Year == year && G.Month == month; });
    if (date == ADates.end()) {
        TqeRecognizeFileGroup group;
        group.Year = year;
        group.Month = month;
        ADates.append(group);
        date = ADates.end() - 1;
    }
    date->Size += ASize, ++date->Num;
    const QString folder = QeFolderPart(APath);
    auto found = std::find_if(AFolders.begin(), AFolders.end(), [&](const TqeRecognizeFileGroup& G) {
        return G.FolderFullPath.compare(folder, Qt::CaseInsensitive) == 0;
    });
    if (found == AFolders.end()) {
        TqeRecognizeFileGroup group;
        group.GroupType = TqeFileGroupType::fgtFolder;
        group.FolderFullPath = folder;
        AFolders.append(group);
        found = AFolders.end() - 1;
    }
    found->Size += ASize, ++found->Num;
}

TEST(FileGroupsLargeTree, GroupsOfManyFoldersAgreeWithASearchOfTheLists)
{
    const TZone zone("Europe/Berlin");
    // Folders that differ only in case (also beyond ASCII), both delimiters, no folder at
    // all; entries of a folder not all in a row; dates over many months, some missing.
    const QStringList folders = {u"/card/DCIM/100ORDAV/"_s, u"/card/DCIM/100ordav/"_s, u"/card/Ä/"_s,
                                 u"/card/ä/"_s,             u"/card/ΣΟΦΊΑ/"_s,        u"/card/σοφία/"_s,
                                 u"D:\\PHOTO\\"_s,           u"d:\\photo\\"_s,          u""_s,
                                 u"/card/x\\y/"_s,           u"/card/X\\Y/"_s};
    std::vector<std::pair<TDateTime, QString>> entries;
    for (int i = 0; i < 3000; ++i) {
        const QString folder = i % 7 == 0 ? folders[i % folders.size()]
                                          : u"/card/DCIM/%1/"_s.arg(i / 10 % 150 + (i % 3 == 0 ? 0 : 1000));
        const TDateTime date =
            i % 53 == 0 ? kNoDate : TimesThrough({QDate(2020, 1, 1).addDays(i % 800)}).at(size_t(i % 199));
        entries.emplace_back(date, folder + u"IMG_%1.JPG"_s.arg(i));
    }
    const TDateTime noDate = TimesThrough({QDate(2024, 3, 31)}).at(20);  // 02:24:20, inside the spring gap

    TqeRecognizeFileGroups dates, folderGroups, refDates, refFolders;
    TqeFileGroupsBuilder builder(dates, folderGroups);
    TqeRecognizeImportTargets found;
    for (const auto& [date, path] : entries) {
        builder.Add(date, noDate, 3, path, TVMExtType::extTypeJpeg, found);
        ReferenceAdd(refDates, refFolders, date, noDate, 3, path);
    }
    ASSERT_EQ(dates.size(), refDates.size());
    for (qsizetype i = 0; i < dates.size(); ++i) {
        EXPECT_EQ(std::tie(dates[i].Year, dates[i].Month, dates[i].Num, dates[i].Size, dates[i].NumOfPhoto),
                  std::tie(refDates[i].Year, refDates[i].Month, refDates[i].Num, refDates[i].Size, refDates[i].Num));
    }
    ASSERT_EQ(folderGroups.size(), refFolders.size());
    std::set<QString> ids;
    for (qsizetype i = 0; i < folderGroups.size(); ++i) {
        SCOPED_TRACE(folderGroups[i].FolderFullPath.toStdString());
        EXPECT_EQ(folderGroups[i].FolderFullPath, refFolders[i].FolderFullPath);
        EXPECT_EQ(folderGroups[i].Num, refFolders[i].Num);
        EXPECT_EQ(folderGroups[i].Size, refFolders[i].Size);
        EXPECT_FALSE(QUuid::fromString(folderGroups[i].FolderID).isNull());
        ids.insert(folderGroups[i].FolderID);
    }
    EXPECT_EQ(ids.size(), size_t(folderGroups.size()));

    // A builder over lists that hold groups already adds to them, as the single-entry call does.
    TqeRecognizeFileGroups moreDates = refDates, moreFolders = refFolders;
    QeAddToFileGroups(moreDates, moreFolders, kNoDate, noDate, 5, u"/CARD/dcim/100ORDAV/new.jpg"_s,
                      TVMExtType::extTypeJpeg, found);
    ReferenceAdd(refDates, refFolders, kNoDate, noDate, 5, u"/CARD/dcim/100ORDAV/new.jpg"_s);
    ASSERT_EQ(moreFolders.size(), refFolders.size());
    for (qsizetype i = 0; i < moreFolders.size(); ++i) EXPECT_EQ(moreFolders[i].Size, refFolders[i].Size);
    for (qsizetype i = 0; i < moreDates.size(); ++i) EXPECT_EQ(moreDates[i].Size, refDates[i].Size);
}

TEST(FileGroupsLargeTree, ListingKeepsTheOrderOfASortWithoutCase)
{
    VMTestDir dir;
    // Names equal without case keep the order the folder listing gave them.
    const QStringList names = {u"b/IMG_2.JPG"_s, u"B/img_1.jpg"_s, u"a/x.jpg"_s,   u"A/X.JPG"_s,  u"a/X.jpg"_s,
                               u"Ä/1.jpg"_s,     u"ä/2.JPG"_s,     u"ß/s.jpg"_s,   u"SS/s.jpg"_s, u"ss/S.JPG"_s,
                               u"_/u.jpg"_s,     u"[/v.jpg"_s,     u"Z/z.jpg"_s,   u"z/Z.jpg"_s,  u"10/1.jpg"_s,
                               u"9/1.jpg"_s,     u"σ/1.jpg"_s,     u"Σ/2.jpg"_s,   u"ς/3.jpg"_s};
    for (const QString& name : names) dir.Write(name, "x");
    TVMFilesEx listed;
    QeListLocationFiles(dir.Path(), nullptr, {}, listed);

    TVMFiles found;
    ASSERT_TRUE(VMSearchFiles(dir.Path(), found, true));
    TVMFilesEx reference;
    reference.Assign(found);
    reference.Sort(
        [](const TVMFileEx* A, const TVMFileEx* B) { return A->Path().compare(B->Path(), Qt::CaseInsensitive); });
    ASSERT_EQ(listed.Count(), reference.Count());
    for (int i = 0; i < listed.Count(); ++i) EXPECT_EQ(listed.Items(i)->Path(), reference.Items(i)->Path()) << i;
}

}  // namespace
