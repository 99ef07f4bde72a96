#pragma once
// The recognition state: the import locations (TqeRecognize with its items
// TqeRecognizeLocation), their enums and the rules for disc media, file groups and import
// targets, and the "locationInfo" JSON that the web UI receives.

#include "QeDefine.h"
#include "VMOpticalDrive.h"
#include "VMTypes.h"

#include <nlohmann/json_fwd.hpp>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TqecrRecognize;
class TqeLatestLocationWatcher;
class TVMExts;
class TVMFilesEx;
class TVMPortableDevices;
class TVMWPDObjects;
struct TVMWPDObject;
class TVMFileEx;
struct TVMFile;
enum class TVMExtType : quint8;

enum class TqeRecognizeMode { rmMedia, rmFolder };
enum class TqeRecognizeLocationType { ltUnknown, ltFolder, ltISO, ltMedia, ltPortableDevice, ltShare, ltSendAnywhere };
enum class TqeRecognizeImportTarget : quint8 { itPhoto, itVideo, itRaw, itPDF, itAudio };
enum class TqeRecognizeMediumType { mtUnknown, mtCD, mtDVD, mtBD };

// A set of import targets (bit 1 << target).
class TqeRecognizeImportTargets
{
public:
    constexpr TqeRecognizeImportTargets() = default;
    constexpr TqeRecognizeImportTargets(std::initializer_list<TqeRecognizeImportTarget> AValues)
    {
        for (const TqeRecognizeImportTarget value : AValues) Include(value);
    }
    constexpr bool Contains(TqeRecognizeImportTarget AValue) const { return FBits & Bit(AValue); }
    constexpr void Include(TqeRecognizeImportTarget AValue) { FBits |= Bit(AValue); }
    constexpr void Exclude(TqeRecognizeImportTarget AValue) { FBits &= quint8(~Bit(AValue)); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr quint8 Bits() const { return FBits; }
    constexpr bool operator==(const TqeRecognizeImportTargets&) const = default;

private:
    static constexpr quint8 Bit(TqeRecognizeImportTarget AValue) { return quint8(1u << quint8(AValue)); }
    quint8 FBits = 0;
};

// Enum names; reading matches without case, an unknown name giving the first value.
QString RecognizeModeToStr(TqeRecognizeMode AMode);
TqeRecognizeMode StrToRecognizeMode(const QString& AText);
QStringList ImportTargetsToStrings(TqeRecognizeImportTargets ATargets);
TqeRecognizeImportTarget StrToImportTarget(const QString& AText);
QString LocationTypeToStr(TqeRecognizeLocationType AType);
QString FileGroupTypeToStr(TqeFileGroupType AType);
TqeFileGroupType StrToFileGroupType(const QString& AText);

// The import target of a catalog extension type; false for ISO images and unknown types.
bool QeImportTargetOfExtType(TVMExtType AType, TqeRecognizeImportTarget& ATarget);

// VMDateTimeToJsonText, without asking the zone where it can (the answers of large trees).
QString QeDateTimeToJsonText(TDateTime ADate);

// One import location.
class TqeRecognizeLocation
{
public:
    TqeRecognizeLocation();
    ~TqeRecognizeLocation();
    TqeRecognizeLocation(const TqeRecognizeLocation&) = delete;
    TqeRecognizeLocation& operator=(const TqeRecognizeLocation&) = delete;

    // Copies everything but the device-object list.
    void Assign(const TqeRecognizeLocation& ASource);

    QString Name;
    bool Loaded = false;
    bool Copied = false;
    TqeRecognizeLocationType OriginalLocationType = TqeRecognizeLocationType::ltUnknown;
    TqeRecognizeLocationType LocationType = TqeRecognizeLocationType::ltUnknown;
    bool IsRemovable = false;
    QString Original;
    QString RootDir;
    QString PortableDeviceID;
    TVMFilesEx& Files() { return *FFiles; }
    const TVMFilesEx& Files() const { return *FFiles; }
    TVMWPDObjects* WPDObjects() const { return FWPDObjects.get(); }
    void SetWPDObjects(std::unique_ptr<TVMWPDObjects> AValue);
    TqeFileGroupType FileGroupType = TqeFileGroupType::fgtDate;
    TqeRecognizeFileGroups FileGroupsOfDate;
    TqeRecognizeFileGroups FileGroupsOfFolder;
    // The start of the last group build: the month of entries without a date.
    TDateTime GroupBuildTime;
    QString CacheFile;
    bool IsISOImport = false;
    TMediumTypeCode DeviceMediumTypeCode = TMediumTypeCode::mtcUnknown;
    double DeviceMediumSize = -1.0;
    double DeviceMediumUsedSize = -1.0;
    QString DeviceVendorID;
    QString DeviceProductID;
    QString DeviceSerialNumber;
    quint32 DeviceIndex = 0;

    TqeRecognizeMediumType DeviceMediumType() const;
    // The medium may be copied (logged step by step).
    bool IsSupportedMedia() const;
    bool IsPortableDevice() const { return LocationType == TqeRecognizeLocationType::ltPortableDevice; }
    TqeRecognizeFileGroups& CurrentFileGroups();
    const TqeRecognizeFileGroups& CurrentFileGroups() const;

    bool IsSelectedGroupItem(const TVMFileEx& AFile) const;
    bool IsSelectedGroupItem(const TVMWPDObject& AObject) const;
    bool IsSelectedGroupItemForDate(TDateTime ADate) const;
    bool IsSelectedGroupItemForFolder(const QString& AFolderPath) const;
    quint32 NumOfPhoto() const;
    quint32 NumOfVideo() const;
    quint32 NumOfRaw() const;
    quint32 NumOfAudio() const;
    quint32 NumOfPDF() const;

    nlohmann::ordered_json toJson() const;

private:
    std::unique_ptr<TVMFilesEx> FFiles;
    std::unique_ptr<TVMWPDObjects> FWPDObjects;
};

// Puts entries into their date groups and folder groups as QeAddToFileGroups does, one
// after the other, finding the groups through indexes instead of searching the lists.
// The lists must change only through the builder while it lives. Paths are split into
// folders at ASeparator: "/" for files, "\" for the objects of a portable device.
class TqeFileGroupsBuilder
{
public:
    TqeFileGroupsBuilder(TqeRecognizeFileGroups& ADateGroups, TqeRecognizeFileGroups& AFolderGroups,
                         QChar ASeparator = u'/');
    void Add(TDateTime ADate, TDateTime ANoDate, qint64 ASize, const QString& APath, TVMExtType AType,
             TqeRecognizeImportTargets& AFound);

private:
    TqeRecognizeFileGroups& FDateGroups;
    TqeRecognizeFileGroups& FFolderGroups;
    QHash<qint64, qsizetype> FDateIndex;      // year * 16 + month
    QHash<QString, qsizetype> FFolderIndex;   // case-folded folder part
    QString FLastFolder;                      // the folder part of the entry before, as written
    qsizetype FLastFolderGroup = -1;
    QChar FSeparator;
};

// Puts one entry into its date group and its folder group and notes its kind in AFound.
// A date that is not a number files under ANoDate's month.
void QeAddToFileGroups(TqeRecognizeFileGroups& ADateGroups, TqeRecognizeFileGroups& AFolderGroups, TDateTime ADate,
                       TDateTime ANoDate, qint64 ASize, const QString& APath, TVMExtType AType,
                       TqeRecognizeImportTargets& AFound);
// Dates by year and month; folders by path without case, then year.
void QeSortFileGroups(TqeRecognizeFileGroups& AGroups);
// Year and month of ADate; ANoDate's when ADate is not a number; 1899-12 when neither is.
void QeYearMonth(TDateTime ADate, TDateTime ANoDate, qint32& AYear, qint32& AMonth);
// The folder part of APath with its trailing separator: "/" for a file's path (a "\" is part
// of a name there), "\" for a portable-device object's path.
QString QeFolderPart(const QString& APath, QChar ASeparator = u'/');

// The import locations of the running program.
class TqeRecognize
{
public:
    explicit TqeRecognize(TqecrRecognize* ACore);
    ~TqeRecognize();
    TqeRecognize(const TqeRecognize&) = delete;
    TqeRecognize& operator=(const TqeRecognize&) = delete;

    TqeRecognizeMode Mode = TqeRecognizeMode::rmMedia;
    TqeRecognizeTargetDrives TargetDrives;
    QStringList ExcludeFolderNames;
    QStringList IncludeFolderNames4PDev;
    qint32 MaxDirectoryHierarchy4PDev = 2;
    bool AllowLoadOrderProfile = false;
    bool UsePortableDevice = false;
    TqeRecognizeImportTargets ImportTargets{TqeRecognizeImportTarget::itPhoto};
    QStringList ProfileOrderCodes;
    QStringList FileGroupStrs;
    quint32 CurrentFileNo = 0;
    bool DPOFExists = false;
    QString LatestUserOpenedDir;
    quint32 WPDCopyBufferRatio = 80;
    std::vector<std::unique_ptr<TqeRecognizeLocation>> AutoLoadLocations;

    TqecrRecognize* Core() const { return FCore; }
    TVMPortableDevices* WPD() const { return FWPD.get(); }
    TVMOpticalDrives* Fox() const;

    int Count() const { return int(FItems.size()); }
    TqeRecognizeLocation* Locations(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    TqeRecognizeLocation* LatestLocation() const { return FItems.empty() ? nullptr : FItems.back().get(); }
    int LoadedCount() const;
    int GetLocationIndex(const TqeRecognizeLocation* ALocation) const;

    // Appends a copy; the first location names the order's load source. Watches the copy.
    TqeRecognizeLocation* AddLocation(const TqeRecognizeLocation& ALocation);
    void RemoveLatestLocationIfNotLoaded();
    void ClearLocations();
    quint32 IncludeFileNo() { return ++CurrentFileNo; }
    bool AllowPortableDevice() const;
    bool AllowImportMovie() const { return ImportTargets.Contains(TqeRecognizeImportTarget::itVideo); }

    // Watches a copy of ALocation (raises EVMException for none); one watcher at most.
    void StartLatestLocationWatcher(const TqeRecognizeLocation* ALocation);
    void StopLatestLocationWatcher();
    bool IsRunningLatestLocationWatcher() const;
    void OnLatestLocationNotExists(QObject* ASender);
    // Interval of the watchers started from now on (milliseconds).
    qint32 WatcherInterval = 1000;

    // Lists ALocation's files (EFolderIsEmpty when none is usable).
    void ListUpFiles(TqeRecognizeLocation& ALocation);
    nlohmann::ordered_json toJson() const;
    // Puts the recognition object under "locationInfo" of AJson.
    void toJson(nlohmann::ordered_json& AJson) const;
    // Appends toJson()'s text as the JSON library writes it (no indent, invalid UTF-8
    // replaced), without building the whole value: for answers with long file lists.
    // ALatestFiles: QeFilesJsonText of the latest location's files, made beforehand.
    void WriteJson(QString& AText, const QString* ALatestFiles = nullptr) const;

private:
    // The members before "latest" and "list".
    nlohmann::ordered_json HeadJson() const;

    TqecrRecognize* FCore;
    std::unique_ptr<TVMPortableDevices> FWPD;
    std::vector<std::unique_ptr<TqeRecognizeLocation>> FItems;
    mutable QMutex FWatcherLock;
    TqeLatestLocationWatcher* FWatcher = nullptr;  // the running one; every watcher frees itself
    QList<TqeLatestLocationWatcher*> FLiveWatchers;  // not yet destroyed, stopped ones included
};

// The "files" member of a location with the list AFiles as WriteJson writes it, led by its
// ","; empty for no files. Long lists are written in parts on helper threads.
QString QeFilesJsonText(const TVMFilesEx& AFiles);
// The same for the list that Files().Assign(AFiles) makes.
QString QeFilesJsonText(const QList<TVMFile>& AFiles);

// The files of ARoot that a location offers: the extension table's enabled types (all
// files, leaving out AExcludeFolderNames without case, when given), without hidden
// entries (a hidden folder with everything under it), links and empty files, sorted by path
// without case. AStop, asked at every entry, ends the listing early (the caller then checks
// its own cancel).
void QeListLocationFiles(const QString& ARoot, const TVMExts* AExts, const QStringList& AExcludeFolderNames,
                         TVMFilesEx& AFiles, const std::function<bool()>& AStop = {});
// The same as plain records.
void QeListLocationFiles(const QString& ARoot, const TVMExts* AExts, const QStringList& AExcludeFolderNames,
                         QList<TVMFile>& AFiles, const std::function<bool()>& AStop = {});
