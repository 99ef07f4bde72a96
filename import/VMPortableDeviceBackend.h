#pragma once
// What the portable-device access needs of a platform: the list of attached devices and,
// on an opened device, the children of an object, an object's properties, a read stream
// of its content, and a cancel. The libmtp back end and the directory-backed test fake
// implement it.

#include "VMTypes.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>

// Object formats, named after the published WPD_OBJECT_FORMAT_ constants.
enum class TWPDObjectFormat : quint8 {
    _WPD_OBJECT_FORMAT_3GP, _WPD_OBJECT_FORMAT_AAC, _WPD_OBJECT_FORMAT_ABSTRACT_CONTACT,
    _WPD_OBJECT_FORMAT_ABSTRACT_CONTACT_GROUP, _WPD_OBJECT_FORMAT_ABSTRACT_MEDIA_CAST, _WPD_OBJECT_FORMAT_AIFF,
    _WPD_OBJECT_FORMAT_ALL, _WPD_OBJECT_FORMAT_ASF, _WPD_OBJECT_FORMAT_ASXPLAYLIST, _WPD_OBJECT_FORMAT_AUDIBLE,
    _WPD_OBJECT_FORMAT_AVI, _WPD_OBJECT_FORMAT_BMP, _WPD_OBJECT_FORMAT_CIFF, _WPD_OBJECT_FORMAT_DPOF,
    _WPD_OBJECT_FORMAT_EXECUTABLE, _WPD_OBJECT_FORMAT_EXIF, _WPD_OBJECT_FORMAT_FLAC, _WPD_OBJECT_FORMAT_FLASHPIX,
    _WPD_OBJECT_FORMAT_GIF, _WPD_OBJECT_FORMAT_HTML, _WPD_OBJECT_FORMAT_ICALENDAR, _WPD_OBJECT_FORMAT_ICON,
    _WPD_OBJECT_FORMAT_JFIF, _WPD_OBJECT_FORMAT_JP2, _WPD_OBJECT_FORMAT_JPX, _WPD_OBJECT_FORMAT_M3UPLAYLIST,
    _WPD_OBJECT_FORMAT_M4A, _WPD_OBJECT_FORMAT_MHT_COMPILED_HTML, _WPD_OBJECT_FORMAT_MICROSOFT_EXCEL,
    _WPD_OBJECT_FORMAT_MICROSOFT_POWERPOINT, _WPD_OBJECT_FORMAT_MICROSOFT_WFC, _WPD_OBJECT_FORMAT_MICROSOFT_WORD,
    _WPD_OBJECT_FORMAT_MP2, _WPD_OBJECT_FORMAT_MP3, _WPD_OBJECT_FORMAT_MP4, _WPD_OBJECT_FORMAT_MPEG,
    _WPD_OBJECT_FORMAT_MPLPLAYLIST, _WPD_OBJECT_FORMAT_NETWORK_ASSOCIATION, _WPD_OBJECT_FORMAT_OGG,
    _WPD_OBJECT_FORMAT_PCD, _WPD_OBJECT_FORMAT_PICT, _WPD_OBJECT_FORMAT_PLSPLAYLIST, _WPD_OBJECT_FORMAT_PNG,
    _WPD_OBJECT_FORMAT_PROPERTIES_ONLY, _WPD_OBJECT_FORMAT_SCRIPT, _WPD_OBJECT_FORMAT_TEXT,
    _WPD_OBJECT_FORMAT_TIFF, _WPD_OBJECT_FORMAT_TIFFEP, _WPD_OBJECT_FORMAT_TIFFIT,
    _WPD_OBJECT_FORMAT_UNSPECIFIED, _WPD_OBJECT_FORMAT_VCALENDAR1, _WPD_OBJECT_FORMAT_VCARD2,
    _WPD_OBJECT_FORMAT_VCARD3, _WPD_OBJECT_FORMAT_WAVE, _WPD_OBJECT_FORMAT_WINDOWSIMAGEFORMAT,
    _WPD_OBJECT_FORMAT_WMA, _WPD_OBJECT_FORMAT_WMV, _WPD_OBJECT_FORMAT_WPLPLAYLIST,
    _WPD_OBJECT_FORMAT_X509V3CERTIFICATE, _WPD_OBJECT_FORMAT_XML, _WPD_OBJECT_FORMAT_UNKNOWN
};

// Content types, named after the published WPD_CONTENT_TYPE_ constants.
enum class TWPDContentType : quint8 {
    _WPD_CONTENT_TYPE_ALL, _WPD_CONTENT_TYPE_APPOINTMENT, _WPD_CONTENT_TYPE_AUDIO, _WPD_CONTENT_TYPE_AUDIO_ALBUM,
    _WPD_CONTENT_TYPE_CALENDAR, _WPD_CONTENT_TYPE_CERTIFICATE, _WPD_CONTENT_TYPE_CONTACT,
    _WPD_CONTENT_TYPE_CONTACT_GROUP, _WPD_CONTENT_TYPE_DOCUMENT, _WPD_CONTENT_TYPE_EMAIL,
    _WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT, _WPD_CONTENT_TYPE_GENERIC_FILE, _WPD_CONTENT_TYPE_GENERIC_MESSAGE,
    _WPD_CONTENT_TYPE_IMAGE, _WPD_CONTENT_TYPE_IMAGE_ALBUM, _WPD_CONTENT_TYPE_MEDIA_CAST, _WPD_CONTENT_TYPE_MEMO,
    _WPD_CONTENT_TYPE_MIXED_CONTENT_ALBUM, _WPD_CONTENT_TYPE_NETWORK_ASSOCIATION, _WPD_CONTENT_TYPE_PLAYLIST,
    _WPD_CONTENT_TYPE_PROGRAM, _WPD_CONTENT_TYPE_SECTION, _WPD_CONTENT_TYPE_TASK, _WPD_CONTENT_TYPE_TELEVISION,
    _WPD_CONTENT_TYPE_UNSPECIFIED, _WPD_CONTENT_TYPE_VIDEO, _WPD_CONTENT_TYPE_VIDEO_ALBUM,
    _WPD_CONTENT_TYPE_WIRELESS_PROFILE, _WPD_CONTENT_TYPE_FOLDER, _WPD_CONTENT_TYPE_UNKNOWN
};

// What the device manager tells of one device; empty texts when it tells nothing.
struct TVMPortableDeviceIdentity
{
    QString FriendlyName;
    QString Description;
    QString Manufacturer;
};

// The properties of one object; a value the device does not give stays unset.
struct TVMPortableDeviceValues
{
    std::optional<QString> ParentID;
    std::optional<QString> Name;
    std::optional<QString> OriginalFileName;
    std::optional<QString> PersistentUniqueID;
    TWPDObjectFormat Format = TWPDObjectFormat::_WPD_OBJECT_FORMAT_UNSPECIFIED;
    TWPDContentType ContentType = TWPDContentType::_WPD_CONTENT_TYPE_UNSPECIFIED;
    std::optional<bool> IsHidden;
    std::optional<bool> IsSystem;
    std::optional<TDateTime> DateCreated;
    std::optional<TDateTime> DateModified;
    std::optional<TDateTime> DateAuthored;
    std::optional<quint64> Size;
};

// The content of one object, read from its start.
class TVMPortableDeviceStream
{
public:
    virtual ~TVMPortableDeviceStream() = default;
    // Up to AMax bytes into AData; 0 at the end, -1 on a failure (the device broke off, or
    // its operation was cancelled).
    virtual qint64 Read(char* AData, qint64 AMax) = 0;
};

// One opened device; closed when destroyed.
class TVMPortableDeviceConnection
{
public:
    virtual ~TVMPortableDeviceConnection() = default;
    // The IDs of the children of AParentID in the device's order; the empty ID is the parent
    // of the device object. False, with the platform's result code, when they cannot be had.
    virtual bool EnumObjects(const QString& AParentID, QStringList& AIDs, qint32& ACode) = 0;
    // False when the device gives no values for the object.
    virtual bool GetValues(const QString& AObjectID, TVMPortableDeviceValues& AValues) = 0;
    // The object's content and the device's optimal buffer size; null when it cannot be read.
    virtual std::unique_ptr<TVMPortableDeviceStream> GetStream(const QString& AObjectID,
                                                               quint32& AOptimalBufferSize) = 0;
    // Cancels the device's running operation.
    virtual bool Cancel() = 0;
};

class TVMPortableDeviceBackend
{
public:
    virtual ~TVMPortableDeviceBackend() = default;
    // The attached devices' IDs in the manager's order. False, with the platform's result
    // code, when the manager cannot be asked.
    virtual bool DeviceIDs(QStringList& AIDs, qint32& ACode) = 0;
    virtual TVMPortableDeviceIdentity Identity(const QString& ADeviceID) = 0;
    // Null, with the platform's result code, when the device cannot be opened.
    virtual std::unique_ptr<TVMPortableDeviceConnection> Open(const QString& ADeviceID, qint32& ACode) = 0;
};
