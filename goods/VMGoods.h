#pragma once
// The goods catalogue: one goods (TcmGoods) per goods folder, read from its enciphered
// goods.ini, grouped by category and print size in the goods list (TcmGoodsList).

#include "VMExts.h"
#include "VMFiles.h"
#include "VMMediaLibText.h"
#include "VMProperties.h"
#include "VMTypes.h"

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <vector>

class TVMCatalog;
class TVMIniFile;
class TcaItem;
class TcmGoodsList;
class TcmGoodsCategory;

enum class TcmGoodsSystemType { gstNone, gstDisc, gstDiscCopy, gstPrint, gstMoviePrint, gstShare };
enum class TcmGoodsImportMode { imStandard, imISO };
enum class TcmGoodsDiscType { dtNone, dtInteractive, dtCD, dtDVD, dtBluray };
enum class TcmGoodsPrintMode { pmNone, pmNormal, pmCustom };
enum class TcmGoodsPrintKind { pkGeneral, pkIndex, pkJacket, pkQRCard };
enum class TcmGoodsSheetDir { tdHorizontal, tdVertical };
enum class TcmGoodsRequestData { grdNone, grdAll, grdCommon };
enum class TcmGoodsPermission { pmsAll, pmsKiosk, pmsOrdavine };

// Names are matched without ASCII case; an unknown or empty name gives the fallback.
TcmGoodsDiscType StrToGoodsDiscType(const QString& AName);
QString GoodsDiscTypeToStr(TcmGoodsDiscType AValue);
TcmGoodsPermission StrToGoodsPermission(const QString& AName);
TcmGoodsPrintMode StrToGoodsPrintMode(const QString& AName);
QString GoodsSystemTypeToStr(TcmGoodsSystemType AValue);
TcmGoodsPrintKind StrToGoodsPrintKind(const QString& AName);
QString GoodsPrintKindToStr(TcmGoodsPrintKind AValue);
TcmGoodsSheetDir StrToGoodsSheetDir(const QString& AName);
QString GoodsSheetDirToStr(TcmGoodsSheetDir AValue);
TcmGoodsImportMode StrToGoodsImportMode(const QString& AName);

// "[:GoodsProperties]": keys typed by their name part. False when either object is missing.
bool LoadGoodsPropertiesFromIni(TVMIniFile* AIni, TVMProperties* AProps);
bool SaveGoodsPropertiesToIni(TVMIniFile* AIni, const TVMProperties* AProps, const QString& ASection = QString(),
                              const QString& APrefix = QString());
// "1231ABCDEF" -> "12月31日 AB-CDEF"; shorter keys come back unchanged.
QString FormatShareKeyForDisplay(const QString& AShareKey);

struct TcmGoodsPrintSetting
{
    qint32 DPM = 0;
    qint32 BaseAspectX = 0;
    qint32 BaseAspectY = 0;
    qint32 BaseWidth = 0;
    qint32 BaseHeight = 0;
    TcmGoodsPrintMode Mode = TcmGoodsPrintMode::pmNone;
    bool IsExtend = false;
    TcmGoodsPrintKind Kind = TcmGoodsPrintKind::pkGeneral;
    QString KindOfSize;
    QString SizeNameOfFrontierDefault;
    QString SizeNameOfFrontier;
    QString SizeCodeOfFrontier;
    QString CodeOfFrontier;
    bool AllowWhiteSpaceWhenZoom = false;
    bool AllowBGColor = false;
    bool AllowBrightness = false;
    bool AllowGrayScale = false;
    bool AllowSepia = false;
    bool AllowFrame = false;
    bool AllowCustomString = false;
    bool AllowCustomImage = false;
    qint32 CustomStringInsideMergin = 0;
    TColor FrameColor = 0;
    qint32 FrameSizeU = 0;
    qint32 FrameSizeB = 0;
    qint32 FrameSizeL = 0;
    qint32 FrameSizeR = 0;
    quint8 FrameAlpha = 0;
    bool ForceGrayScale = false;
};

struct TcmGoodsTextInfo
{
    qint32 Size = 0;
    QString Font;
    bool Bold = false;
    qint32 Dir = 0;
    qint32 Rotate = 0;
    qint32 Align = 0;
    qint32 VAlign = 0;
    TColor Color = 0;
    bool Antialias = false;
    bool DrawExt = false;
    QString Format;
    qint32 SizeUnit = 0;
};

struct TcmGoodsImageInfo
{
    qint32 Rotate = 0;
    bool Fit = false;
    TcmGoodsTextInfo Name, Date, Time, Size;
};

struct TcmGoodsBaseSheetImageInfo
{
    qint32 Rotate = 0;
    TcmGoodsTextInfo Name, Date, Size;
    bool Thumbnail = false;
    bool Crop = false;
    qint32 CropX = 0, CropY = 0, CropWidth = 0, CropHeight = 0;
};

struct TcmGoodsQRCodeInfo
{
    qint32 Rotate = 0;
    TColor ColorA = 0;
    TColor ColorB = 0;
};

struct TcmGoodsCustomImageInfo
{
    qint32 X = 0, Y = 0, Width = 0, Height = 0, Rotate = 0;
    QString MaskElement;
    TRect DateArea{0, 0, 0, 0};
};

struct TcmGoodsCustomStringInfo
{
    QString Default;
    qint32 X = 0, Y = 0, Size = 0;
    QString Font;
    TColor Color = 0;
    bool Bold = false, Italic = false, Frame = false;
    TColor FrameColor = 0;
    bool Vertical = false;
};

// A custom print's design: the [CustomPrint] flags of goods.ini, customprint.ini and the
// element folder's design.ini.
struct TcmGoodsCustomPrintSetting
{
    QString PSDFile;
    TColor BackColor = 0;
    qint32 ImageNum = 0;
    qint32 BaseImageWidth = 0;
    qint32 BaseImageHeight = 0;
    qint32 OffsetForBaseSheetCustomImageX = 0;
    qint32 OffsetForBaseSheetCustomImageY = 0;
    std::vector<TcmGoodsImageInfo> ImageInfos;
    std::vector<TcmGoodsBaseSheetImageInfo> BaseSheetImageInfos;
    qint32 DiscNoNum = 0;
    std::vector<TcmGoodsTextInfo> DiscNoInfos;
    qint32 PageNoNum = 0;
    std::vector<TcmGoodsTextInfo> PageNoInfos;
    qint32 DateRangeNum = 0;
    std::vector<TcmGoodsTextInfo> DateRangeInfos;
    qint32 PrintGroup = 0;
    bool DivideAtGroup = false;
    bool PutAImageInTheFrame = false;
    bool DrawExtTypeFrame = false;
    qint32 MaxPageNum = -1;
    qint32 QRCodeNum = 0;
    std::vector<TcmGoodsQRCodeInfo> QRCodeInfos;
    QString AssistFile;
    QString BaseSheetPSDFile;
    QString ThumbnailFile;
    QString ExplanationFile;
    bool CopyLayersToBottom = false;
    std::vector<TcmGoodsCustomImageInfo> CustomImages;
    std::vector<TcmGoodsCustomStringInfo> CustomStrings;
    TcmGoodsSheetDir SheetDir = TcmGoodsSheetDir::tdHorizontal;
    qint32 DefaultImageIndex = -1;
    qint32 DefaultImageX = -1;
    qint32 DefaultImageY = -1;
    QString ForeElement;
    QString BackElement;
    bool EditWithDesign = false;
    bool AltMode = false;
    bool ForceLandscape = false;
    bool OnlyOneDesign = false;
    bool DrawDesignToOverlay = false;
    bool DrawToBaseSheetWhenTimeOfExport = false;
    qint32 ImageNumInBaseSheet = 0;
    bool RemoveDesignTimeLayerWhenExportOverlay = false;
};

struct TcmGoodsPrintTileSetting
{
    QString PSDFile;
    qint32 ImageNum = 0;
};

struct TcmGoodsDiscSetting
{
    TcmGoodsDiscType DiscType = TcmGoodsDiscType::dtNone;
    bool SaveFile = false;
    qint64 MaxSize = 0;
    qint32 MaxNum = 0;
    bool MakeVideo = false;
    bool VMDisc = false;
    bool BAC = false;
};

// How a video disc makes its video (makevideo.ini). The ffmpeg texts are kept as written;
// they are never handed to a shell.
struct TcmGoodsMakeVideoSetting
{
    bool MakeFromMovie = false;
    bool HybridVideo = false;
    double MovietizedImageDuration = 0;
    double MaxAppendedMovieDuration = 0;
    double AllowanceAppendedMovieDuration = 0;
    qint32 Width = 0;
    qint32 Height = 0;
    qint32 AimWidth = 0;
    qint32 AimHeight = 0;
    TColor BGColor = 0;
    QString MainScript;
    QString LoopPartScript;
    QString LoopPartScript4Image;
    QString LoopPartScript4Movie;
    QString LoopPartScript4MovieAn;
    QString LoopPartScript4ImageNS;
    QString LoopPartScript4MovieNS;
    QString LoopPartScript4MovieAnNS;
    qint32 DivideNum4Hybrid = 0;
    QString tsMuxeRMeta;
    QString FFmpegCommandLine;
    QString FFmpegOption_UnifyTheFormatOfMovie;
    QString FFmpegOption_UnifyTheFormatOfMovieWithQSV;
    QString FFmpegOption_ConvertAVS;
    QString FFmpegOption_ConvertAVSWithQSV;
    QString FFmpegOption_Normalize;
    QStringList BGMs;
    QStringList BGMCaptions;
};

struct TcmGoodsExportImagesSetting
{
    qint32 StepMSec = 0;
    qint32 MaxNum = 0;
    bool AutoCalcStep = false;
    bool RoughExport = false;
};

struct TcmGoodsPriceSetting
{
    qint32 BasePrice = 0;
    qint32 Price1 = 0, Price2 = 0, Price3 = 0, Price4 = 0, Price5 = 0;
    qint32 Limit1 = 0, Limit2 = 0, Limit3 = 0, Limit4 = 0, Limit5 = 0;
};

struct TcmGoodsBundle
{
    bool UseExtensionSettingOfBundle = false;
    bool CutOutExportImages = false;
};

struct TcmGoodsStatus
{
    bool Selected = false;
    qint32 SelectedNum = 0;
    // Counts and money are summed in 64 bits: item counts from outside cannot wrap them.
    qint64 OrderNum = 0;
};
using PcmGoodsStatus = TcmGoodsStatus*;

struct TcmGoodsFramePattern
{
    QString Name;
    qint32 Left = 0, Right = 0, Top = 0, Bottom = 0;
    TColor BGColor = 0;
    TColor FrameColor = 0;
    quint8 FrameAlpha = 0;
};

// One goods. Plain settings are public fields named as in the goods file; derived values are
// member functions. Owned by its goods list.
class TcmGoods
{
public:
    explicit TcmGoods(TcmGoodsList* AList);
    ~TcmGoods();
    TcmGoods(const TcmGoods&) = delete;
    TcmGoods& operator=(const TcmGoods&) = delete;

    TcmGoodsList* List() const { return FList; }
    // Position in the list; -1 when the list does not hold it.
    int Index() const;

    TcmGoodsSystemType GoodsSystemType = TcmGoodsSystemType::gstNone;
    bool Enabled = false;
    QString GoodsDir;
    QString CustomGoodsDir;
    QString ElementDir;
    qint32 GoodsVersion = 0;
    QString GoodsType;
    QString GoodsId;
    QString Tab;
    QString QSSReferenceGoodsCode;
    TcmGoods* QSSReferenceGoods = nullptr;
    TVMFilesEx OptionalFiles;
    TcmGoodsPermission Permission = TcmGoodsPermission::pmsAll;
    QString Name;
    QString ShortName;
    QString Description;
    QStringList Tags;
    bool IsOptional = false;
    TcmGoodsImportMode ImportMode = TcmGoodsImportMode::imStandard;
    bool CanOrderIt = false;
    bool CanPriceSetting = false;
    bool AppointTheNumber = false;
    bool CanApplyDPOFQty = false;
    bool AllowExportImages = false;
    bool AllowLoadMediaFile = false;
    bool AllowLoadVideoFrame = false;
    bool AdjustExifOrientation = false;
    bool ShowReferenceFrame = false;
    bool ShowQualityIcon = false;
    bool RandomFileList = false;
    qint32 NumberFrequency = 0;
    qint32 MinNumber = 0;
    qint32 MaxNumber = 0;
    qint64 MaxFileSize = 0;
    TcmGoodsBundle BundleSetting;
    QStringList BundleGoodsCodes;
    QStringList BundleFPDGoodsCodes;
    QStringList BundleFPDGoodsBurnDirs;
    std::vector<TcmGoods*> BundleGoodsList;
    std::vector<TcmGoods*> BundleFPDGoodsList;
    QStringList OptionalGoodsCodes;
    QList<bool> OptionalGoodsPerDiscs;
    QStringList OptionalGoodsBurnDirs;
    std::vector<TcmGoods*> OptionalGoodsList;
    TcmGoodsPrintSetting PrintSetting;
    TcmGoodsCustomPrintSetting CustomPrintSetting;
    TcmGoodsPrintTileSetting PrintTileSetting;
    TcmGoodsDiscSetting DiscSetting;
    TcmGoodsMakeVideoSetting MakeVideoSetting;
    TcmGoodsExportImagesSetting ExportImagesSetting;
    TcmGoodsPriceSetting PriceSetting;
    TcmGoodsPriceSetting DefaultPrice;
    bool ExtJpg = false, ExtBmp = false, ExtTiff = false, ExtHeic = false, ExtMovie = false;
    bool ExtRaw = false, ExtMusic = false, ExtPDF = false, ExtISO = false, ExtEtc = false;
    QString QSSChannel;
    bool UseOriginalSize = false;
    qint32 FramePatternIndex = -1;
    std::vector<TcmGoodsFramePattern> FramePatterns;
    TVMProperties Props;
    // The extensions the goods takes (SetDefaultExts).
    TVMExts Exts;
    QString CoverImage;
    TVMProperties Cache;

    QString GoodsCode() const { return GoodsType + u'-' + GoodsId; }
    QString GoodsCategoryCode() const;
    bool IsDiscGoods() const { return GoodsSystemType == TcmGoodsSystemType::gstDisc; }
    bool IsDiscCopyGoods() const { return GoodsSystemType == TcmGoodsSystemType::gstDiscCopy; }
    bool IsPrintGoods() const;
    bool IsCustomPrintGoods() const;
    bool IsShareGoods() const { return GoodsSystemType == TcmGoodsSystemType::gstShare; }
    bool IsReqOverlay() const;
    bool EditWithDesign() const;
    bool AltMode() const;
    bool ForceLandscape() const;
    bool SheetDirIsVertical() const;
    qint32 PrintAspectX() const;
    qint32 PrintAspectY() const;
    qint32 PrintWidth() const;
    qint32 PrintHeight() const;
    qint32 PrintWidthSpecifyDPM(qint32 ADPM) const;
    qint32 PrintHeightSpecifyDPM(qint32 ADPM) const;
    qint32 CustomPrintImageWidth() const;
    qint32 CustomPrintImageHeight() const;
    qint32 ReferenceWidth() const;
    qint32 ReferenceHeight() const;
    qint32 MMtoPixel(qint32 AMM) const { return AMM * PrintSetting.DPM; }
    QString OptionalGoodsBurnDir(const TcmGoods* AOptionalGoods) const;
    bool OptionalGoodsPerDisc(const TcmGoods* AOptionalGoods) const;
    TcmGoodsRequestData GetRequestDataInStart() const;
    // The stored index when set (0 or more), else the place in the list.
    qint32 SortIndex() const;
    qint32 SortIndexField() const { return FSortIndex; }
    void SetSortIndex(qint32 AValue) { FSortIndex = AValue; }
    TcmGoodsStatus& Status() { return FStatus; }
    const TcmGoodsStatus& Status() const { return FStatus; }
    TcmGoodsCategory* Category() const;
    QString GetExportImagesSettingStr() const;
    // APrefix + Name + " (" + code + ")" + ASuffix. With ATrim the name is cut (never inside a
    // double-byte character) so that the whole fits in 60 CP932 bytes; prefix and the part
    // from " (" on stay whole.
    QString GetUniqueName(const QString& APrefix = QString(), const QString& ASuffix = QString(),
                          bool ATrim = false) const;

    // --- Prices at the current order count (Status.OrderNum)
    qint32 GetPiecePrice() const;
    // GetPiecePrice * OrderNum + BasePrice.
    qint64 GetPrice() const;
    // The lowest and highest piece price of the bands in use.
    qint32 GetMinPrice() const;
    qint32 GetMaxPrice() const;
    // The price table, one line per band, each ending in "\n".
    QString RatesString() const;

    // --- The UI's view
    // The goods as the UI's JSON object; raises EVMException "failure to json" with the cause.
    nlohmann::ordered_json toJson() const;
    // Permission pmsAll, or equal to APermission.
    bool IsAllow(TcmGoodsPermission APermission) const;
    // Some tag begins with one of ATags, without case (an empty given tag matches only an
    // empty tag).
    bool IsMatchTags(const QStringList& ATags) const;
    // The goods' file lists go through the goods-list file sort.
    bool IsSortEnabled() const;
    void ClearStatus(bool AFull);
    void ClearCache() { Cache.Clear(); }
    void SetSizeNameOfFrontier(const QString& AName) { PrintSetting.SizeNameOfFrontier = AName; }

private:
    TcmGoodsList* FList;
    qint32 FSortIndex = -1;
    TcmGoodsStatus FStatus;
};

// Goods grouped by category code; holds references only.
class TcmGoodsCategory
{
public:
    TcmGoodsCategory(const QString& ACode, TcmGoodsSystemType AType) : CategoryCode(ACode), GoodsSystemType(AType) {}
    QString CategoryCode;
    TcmGoodsSystemType GoodsSystemType;
    std::vector<TcmGoods*> List;

    int Count() const { return static_cast<int>(List.size()); }
    TcmGoods* Items(int AIndex) const { return List.at(static_cast<size_t>(AIndex)); }
    void Add(TcmGoods* AGoods);
    int FindGoods(const TcmGoods* AGoods) const;
    // By the stored sort index ascending (unset -1 first), then ReIndex.
    void Sort();
    void ReIndex();
    void Up(TcmGoods* AGoods);
    void Down(TcmGoods* AGoods);
};

class TcmGoodsCategoryList
{
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TcmGoodsCategory* Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }
    TcmGoodsCategory* Add(const QString& ACategoryCode, TcmGoodsSystemType AGoodsSystemType);
    // Exact, case-sensitive match.
    TcmGoodsCategory* FindCategory(const QString& ACategoryCode) const;
    void SortAll();
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TcmGoodsCategory>> FItems;
};

// Print goods of one size kind (upper case); holds references only.
class TcmGoodsSize
{
public:
    explicit TcmGoodsSize(const QString& ASize) : Size(ASize) {}
    QString Size;
    std::vector<TcmGoods*> List;

    int Count() const { return static_cast<int>(List.size()); }
    TcmGoods* Items(int AIndex) const { return List.at(static_cast<size_t>(AIndex)); }
    void Add(TcmGoods* AGoods);
    int FindGoods(const TcmGoods* AGoods) const;
};

class TcmGoodsSizeList
{
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TcmGoodsSize* Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }
    TcmGoodsSize* Add(const QString& ASize);
    // Without case.
    TcmGoodsSize* FindSize(const QString& ASize) const;
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TcmGoodsSize>> FItems;
};

// The files of a disc goods split over discs, one file list per disc.
using TcmGoodsDiscs = std::vector<std::unique_ptr<TVMFilesEx>>;

// Splits a disc goods' files over discs the way the order folder burns them. The goods list
// sits below the order library, which plugs the real split in; without one no split succeeds.
class TcmGoodsDiscSplitter
{
public:
    virtual ~TcmGoodsDiscSplitter() = default;
    // False when the files cannot be split (ADiscs is then left empty).
    virtual bool BuildDiscs(const TcmGoods& AGoods, const TVMFilesEx& AFiles, TcmGoodsDiscs& ADiscs) = 0;
};

// Shows a message to the operator; the default is the foundation's message box.
using TcmGoodsMessageFunc = std::function<void(const QString& AText)>;

inline constexpr qint64 GoodsDefaultMaxFileSize = 2147483648LL;

class TcmGoodsList
{
public:
    TcmGoodsList();
    ~TcmGoodsList();
    TcmGoodsList(const TcmGoodsList&) = delete;
    TcmGoodsList& operator=(const TcmGoodsList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TcmGoods* Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }
    int IndexOf(const TcmGoods* AGoods) const;
    void Clear();

    TcmGoodsCategoryList& Categorys() { return FCategorys; }
    const TcmGoodsCategoryList& Categorys() const { return FCategorys; }
    TcmGoodsSizeList& Sizes() { return FSizes; }
    TVMProperties& PriceTemplates() { return FPriceTemplates; }
    TVMProperties& PriceTemplateDefault() { return FPriceTemplateDefault; }
    QString PriceTemplateIni;
    bool NoIniLockWhenRead = false;
    qint32 DesignCacheResampleWidth = 0;
    qint32 DesignCacheResampleHeight = 0;
    qint32 DesignCacheResampleFilter = 0;
    TieDrawTextInfo SelfDatePrintInfo;

    void SetMessageFunc(TcmGoodsMessageFunc AFunc) { FMessageFunc = std::move(AFunc); }
    // The cipher key of goods.ini; the program key unless set.
    void SetCipherKey(const QString& AKey) { FCipherKey = AKey; }

    qint64 MostMaxSize() const;

    // One goods from one goods.ini: the new goods, an existing one of the same code, or
    // nullptr. ANotAccept is set only when the goods is of another format version.
    TcmGoods* Add(const QString& AIniFile, const QString& ACustomDir, bool& ANotAccept);
    // Some immediate sub-folder of ADir holds a goods.ini of the current format.
    static bool CurrentVersionExists(const QString& ADir, const QString& AKey = QString());
    // A new goods of no settings at the end of the list, for goods built in code.
    TcmGoods* Append();

    bool LoadFromDir(const QString& ADir, const QString& ACustomDir);
    void AddOptionalFiles(TcmGoods* AGoods, const QString& ARoot, const QString& AFile, bool AHeavy);
    void ApplyUIImageURIs(const QString& AUIJsonPath, const QString& ABaseUrl);

    // The design and video settings files of a goods; false makes the goods invalid.
    bool LoadCustomPrintSetting(TcmGoods* AGoods, const QString& ASettingFile, const QString& AElementFile);
    // Writes the layout back into ASettingFile (other keys kept); false when the goods is
    // missing or not a custom print. Raises EVMException when the file cannot be written.
    bool SaveCustomPrintSetting(TcmGoods* AGoods, const QString& ASettingFile);
    bool LoadMakeVideoSetting(TcmGoods* AGoods, const QString& ASettingFile, TcmGoodsMakeVideoSetting& ASetting);

    // Exact, case-sensitive code match, the last goods of that code; nullptr when none.
    TcmGoods* FindGoods(const QString& ACode) const;
    // The goods at AIndex; nullptr outside the list.
    TcmGoods* FindGoods(int AIndex) const;
    // Enabled, orderable goods matching ATags (TcmGoods::IsMatchTags); empty when none.
    std::vector<TcmGoods*> FindWithTags(const QStringList& ATags) const;
    // Rebuilds categories and sizes from the goods and resolves the QSS reference goods.
    void RefreshInfos();
    // The goods category by category, taken under the list's lock: a walk that must not hold
    // the lock throughout goes over this copy (the goods live as long as the list).
    std::vector<TcmGoods*> GoodsByCategory() const;

    // --- Per-goods settings from a property bag (the station's, or a shared order's with
    // the prefix "Share."). A missing bag stands for the goods' defaults.
    // Enabled and PriceSetting of every goods, then SetUseOriginalSize(AProps); always true.
    bool InitPriceSetting(const TVMProperties* AProps, bool AMerge, const QString& APrefix);
    // "<prefix><code>.SortIndex" (-1 when missing), then RefreshInfos.
    void SetSortIndex(const TVMProperties* AProps, const QString& APrefix);
    // Writes every goods' sort index as "<code>.SortIndex".
    void GetSortIndex(TVMProperties* AProps) const;
    void ClearSortIndex();
    // "<code>.UseOriginalSize" for gstPrint goods in pmNormal; false for every other goods.
    void SetUseOriginalSize(const TVMProperties* AProps);
    // Some other orderable goods whose code begins with ACodePrefix (with case) has
    // "<AKeyPrefix><code>.Enabled" true.
    bool IsSamePrefixGoodsEnabled(const QString& AOwnCode, const QString& ACodePrefix, const TVMProperties* AProps,
                                  const QString& AKeyPrefix) const;
    // The order's [:GoodsProperties] holds a key "<code>." of some gstDisc goods (with case).
    bool IsIncludedDiscGoods(TVMIniFile* AIni) const;

    // --- File lists of a goods. Lists are new (nullptr: none) and hold copies of the entries.
    // The entries selected for AGoods, in the goods' order when it is sorted.
    std::unique_ptr<TVMFilesEx> GetList(const TVMFilesEx* AFiles, const TcmGoods* AGoods);
    // The sheet list of a custom print: selected entries, optionally sorted by group, date and
    // name, flat or with a heading (a folder entry named after the group) before each group.
    std::unique_ptr<TVMFilesEx> GetListForCustomPrint(const TVMFilesEx* AFiles, const TcmGoods* AGoods,
                                                      bool ABundleNames, bool ASort);
    // Selected entries by group, each group in input order; writes "sort_idx" into AFiles.
    std::unique_ptr<TVMFilesEx> GetListForVideo(TVMFilesEx* AFiles, const TcmGoods* AGoods);
    // Selected entries with ".Num" at least 1; none when nothing is selected.
    std::unique_ptr<TVMFilesEx> GetFileList(const TcmGoods* AGoods, const TVMFilesEx* AFiles);
    // A random permutation of the whole list.
    std::unique_ptr<TVMFilesEx> GetRandomFileList(const TVMFilesEx* AFiles);
    // By "<code>.SortIndex" (missing: 0); raises EVMException for a missing list.
    void SortFileList(const TcmGoods* AGoods, TVMFilesEx* AFiles);
    // Copies the "<from>." keys of the entries selected for AFrom to "<to>."; without
    // AWithEditInfo not ".Edited" nor ".Edit_*".
    void CopyOrder(TVMFilesEx* AFiles, const TcmGoods* AFrom, const TcmGoods* ATo, bool AWithEditInfo);
    // Every goods' extension table: a copy of AExts without what the goods' Ext flags leave
    // out, and never PDF.
    void SetDefaultExts(const TVMExts* AExts);
    // The generator of the random file lists.
    void SetRandomSeed(quint32 ASeed);
    // A custom print edited with a design: the records of its design, assist, base-sheet,
    // thumbnail and explanation files that exist, in this order; else empty.
    TVMFiles GetDesignFiles(const TcmGoods* AGoods) const;
    // The same condition: design.ini of the element folder, the fore and back elements and each
    // custom image's mask; a missing file gives an entry with its path only.
    TVMFiles GetDesignElementFiles(const TcmGoods* AGoods) const;

    // --- The same over the catalog's items
    void CopyOrder(TVMCatalog* ACatalog, const TcmGoods* AFrom, const TcmGoods* ATo, bool AWithEditInfo);
    // The catalog items selected for AGoods, in catalog order.
    std::vector<TcaItem*> GetGoodsSelectedItems(TVMCatalog* ACatalog, const TcmGoods* AGoods) const;
    // Marks the items of every selected print goods (or their parent items) for ADiscGoods.
    void PrintOrderCopyToDiscOrder(TVMCatalog* ACatalog, const TcmGoods* ADiscGoods);
    void ReCalcStatus(TcmGoods* AGoods, const TVMCatalog* ACatalog);
    void ReCalcStatusAll(const TVMCatalog* ACatalog);
    void RefreshSelected(const TVMCatalog* ACatalog);
    // Some enabled, selected print goods exists.
    bool IsSelectedPrintGoods(const TVMCatalog* ACatalog) const;

    // --- Order status and totals
    void SetDiscSplitter(std::shared_ptr<TcmGoodsDiscSplitter> ASplitter);
    void ReCalcStatus(TcmGoods* AGoods, const TVMFilesEx* AFiles);
    // ReCalcStatus of every goods, then ClearCacheAll.
    void ReCalcStatusAll(const TVMFilesEx* AFiles);
    // Sheets a custom print needs for AFiles.
    qint32 GetCustomPrintOrderNum(const TcmGoods* AGoods, const TVMFilesEx* AFiles);
    // The selected files of a disc goods split over discs; nullptr when they cannot be.
    std::unique_ptr<TcmGoodsDiscs> GetShopDataDiscs(const TcmGoods* AGoods, const TVMFilesEx* AFiles);
    // OrderNum over the selected goods of AType (gstNone: all); a movie print counts for the
    // disc types once per disc goods in its bundle.
    qint64 GetTotalOrderNum(TcmGoodsSystemType AType = TcmGoodsSystemType::gstNone) const;
    qint64 GetTotalPrice(TcmGoodsSystemType AType = TcmGoodsSystemType::gstNone) const;
    void RefreshSelected(const TVMFilesEx* AFiles);
    qint32 GetSelectedGoodsNum() const;
    void ClearAllGoodsStatus();
    void ClearCacheAll();
    // The first goods whose optional goods include AOptional (and, with ACheckSelected, selected).
    TcmGoods* FindOptionalHolder(const TcmGoods* AOptional, bool ACheckSelected) const;
    // Held by the status and file-list operations, the price and sort settings and every
    // rebuild or walk of the categories: the index-print worker recomputes beside the main
    // thread's requests. Callers that read several statuses at once may hold it too.
    QRecursiveMutex& StatusLock() const { return FStatusLock; }

    // --- Price templates: named price sets for every goods. PriceTemplates holds
    // "<name>.<code>.<key>" and the sorted string array "Names"; PriceTemplateDefault holds
    // "<code>.<key>" of [Default].
    bool LoadPriceTemplateDefaultFromIni(const QString& AIni);
    bool LoadPriceTemplatesFromIni(const QString& AIni);
    bool SavePriceTemplatesToIni(const QString& AIni);
    bool ApplyPriceTemplateDefault(TVMProperties* AProperties) const;
    bool ApplyPriceTemplate(const QString& ATemplateName, TVMProperties* AProperties, const QString& APrefix) const;
    bool MakePriceTemplate(const QString& ATemplateName, const TVMProperties* AProperties, const QString& APrefix);
    bool DeletePriceTemplate(const QString& ATemplateName);
    QStringList PriceTemplateNames() const;

    // --- The UI's goods list: {"list": [...]} of the goods allowed for pmsKiosk, category by
    // category. Raises EVMException "failure to json" with the cause.
    nlohmann::ordered_json toJson() const;
    // Sets AJson's member "goodsList" to toJson().
    void toJson(nlohmann::ordered_json& AJson) const;

private:
    void ShowMessage(const QString& AText) const;
    void Delete(TcmGoods* AGoods);
    bool ReadGoods(TcmGoods* AGoods, TVMIniFile& AIni, const QString& ACustomDir, bool& ANotAccept);

    TcmGoodsCategoryList FCategorys;
    TcmGoodsSizeList FSizes;
    TVMProperties FPriceTemplates;
    TVMProperties FPriceTemplateDefault;
    TcmGoodsMessageFunc FMessageFunc;
    QString FCipherKey;
    std::shared_ptr<TcmGoodsDiscSplitter> FDiscSplitter;
    struct TRandom;
    std::unique_ptr<TRandom> FRandom;
    mutable QRecursiveMutex FStatusLock;
    // Declared last, freed first: the categories and sizes only refer to the goods.
    std::vector<std::unique_ptr<TcmGoods>> FItems;
};

// The URL of a UI variant folder: ABaseUrl + the folder's name relative to its parent + "/".
QString GoodsMenuRootURL(const QString& AUIDir, const QString& ABaseUrl);

// The largest print, frame or video side in pixels, and the largest tile count, that a goods
// file may give; beyond it the goods is invalid.
inline constexpr qint64 GoodsMaxPixels = 100000;

// A file named by a downloaded goods setting, resolved against ADir. Empty, with a log line,
// for an absolute value or one with a ".." segment; empty for an empty value.
QString GoodsResolveFile(const QString& ADir, const QString& AValue, const QString& ASection);
