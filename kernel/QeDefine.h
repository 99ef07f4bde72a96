#pragma once
// Plain records, enums and exceptions shared by the application layer: the kernel's
// working folders and files, the customer data of the running order, the list-item
// display settings, import file groups and target drives, the editor's date string.

#include "VMException.h"
#include "VMTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// The kernel's working folders. Every value ends with "/" once laid out.
struct TqeDirs
{
    QString UI;            // the web UI; its sub-folders are the UI variants
    QString Goods;         // goods folders and their release.dat
    QString GoodsArchive;  // goods archives waiting to be unpacked
    QString Datas;         // root of the order-folder manager
    QString SysTemp;       // temporary root; deleted when the kernel goes
    QString Setting;       // settings and reports; root of the station manager
    QString ExtApp;        // the outside tools
    QString Resource;      // resources (receipt templates under Receipt/)
    QString Work;          // the order being built
    QString DLWork;        // downloads
    QString SliceTemp;     // video-slice work folder
    QString History;       // the last finished order
    QString XPDFRoot;      // the PDF tools
};

// The kernel's working files. LogHistory and ShopDataHistory are bare name patterns
// ("%.2d" takes the two-digit generation), not paths.
struct TqeFiles
{
    QString Ini;
    QString Ini14;
    QString IniFromController;
    QString IniForPrinter;
    QString IniState;
    QString OrdavineDat;
    QString FFMpeg;
    QString ExifTool;
    QString ImageMagick;
    QString LibRawIdentify;
    QString Updater;
    QString Log;
    QString LogTemp;
    QString LogHistory;
    QString Environment;
    QString ShopDataHistory;
    QString RemoteDat;
    QString CrcList;
    QString PriceTemplateDefault;
    QString PriceTemplate;
};

// Customer and addressee data of the running order. Payment and Shipment index the
// station's payment and shipment lists (an index outside the list is ignored).
// With UsePaymentPerson the customer's own data stand in for the addressee's.
struct TUserInformation
{
    QString Name;
    QString Furigana;
    QString Telephone;
    QString Mobile;
    QString Zip;
    QString Prefecture;
    QString Address1;
    QString Address2;
    QString Mail;
    QString Comment;
    QString NameS;
    QString FuriganaS;
    QString TelephoneS;
    QString MobileS;
    QString ZipS;
    QString PrefectureS;
    QString Address1S;
    QString Address2S;
    qint32 Payment = 0;
    qint32 Shipment = 0;
    bool UsePaymentPerson = false;
};

// Colours are 32-bit values with red in the low byte.
constexpr TColor QeRGB(quint8 AR, quint8 AG, quint8 AB)
{
    return static_cast<TColor>(AR | (AG << 8) | (AB << 16));
}

// How items are shown in the lists; the defaults are the renderer's start values.
struct TqeListItemSetting
{
    quint32 PreloadThumbnailNum = 7;
    quint32 QualityBadgeDPI = 150;
    quint32 ImageWidth = 400;
    quint32 ImageHeight = 320;
    quint32 IconWidth = 64;
    quint32 IconHeight = 64;
    TColor IconBGColor = QeRGB(0x4A, 0x48, 0x45);
    qint32 DateOffsetX = -12;
    qint32 DateOffsetY = -5;
    qint32 DateOffsetThumbX = -4;
    qint32 DateOffsetThumbY = -3;
    qint32 DateFontSize = 8;
    TColor DateFontColor = QeRGB(0xFF, 0x66, 0x00);
    bool DateFontFrame = true;
    TColor DateFontFrameColor = QeRGB(0xFF, 0xFF, 0xFF);
};

enum class TqeImageQuality { qUnknown, qLowest, qClear };
enum class TqeFileGroupType { fgtDate, fgtFolder };
enum class TqeEditorChangeItemMethod { cmNext, cmBack, cmFirst, cmLast };
enum class TqeWindowResizeEvent { wreBeginResize, wreEndResize, wreResizing };

// One group of files of an import location.
struct TqeRecognizeFileGroup
{
    TqeFileGroupType GroupType = TqeFileGroupType::fgtDate;
    qint32 Year = 0;
    qint32 Month = 0;
    QString FolderName;
    QString FolderFullPath;
    QString FolderID;
    qint64 Size = 0;
    quint32 Num = 0;
    qint64 SizeOfPhoto = 0;
    qint64 SizeOfVideo = 0;
    qint64 SizeOfRaw = 0;
    qint64 SizeOfAudio = 0;
    qint64 SizeOfPDF = 0;
    quint32 NumOfPhoto = 0;
    quint32 NumOfVideo = 0;
    quint32 NumOfRaw = 0;
    quint32 NumOfAudio = 0;
    quint32 NumOfPDF = 0;
    bool Selected = false;
};
using TqeRecognizeFileGroups = QList<TqeRecognizeFileGroup>;

// One drive watched for media by the kiosk edition.
struct TqeRecognizeTargetDrive
{
    QString Letter;
    QString Name;
    bool Use = false;
    bool Hidden = false;
    // The mount point the letter stands for; empty: assigned from the mounted media.
    QString MountPoint;
};
using TqeRecognizeTargetDrives = QList<TqeRecognizeTargetDrive>;

struct TqeSize
{
    qint32 Width = 0;
    qint32 Height = 0;
};

// How the photo editor draws the date string.
struct TqeEditorDateStringSetting
{
    TqeSize Offset;
    TqeSize OffsetForThumb;
    qint32 FontSize = 0;
    TColor FontColor = 0;
    bool FontFrame = false;
    TColor FrameColor = 0;
};

// A folder or device location holds no usable file.
VM_DECLARE_EXCEPTION(EFolderIsEmpty, EVMException);
// A file to be registered does not exist.
VM_DECLARE_EXCEPTION(EFileNotExists, EVMException);
// A code, key or file that names nothing, or a source without a usable file.
VM_DECLARE_EXCEPTION(VMENotFound, EVMException);
