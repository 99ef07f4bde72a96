#pragma once
// The settings of the recognition layer that the editions read and write: how new import
// locations are found, the drives polled for media, and the folder rules of folder and
// portable-device searches. The locations themselves come with the import requests.

#include "QeDefine.h"

#include <QString>
#include <QStringList>

enum class TqeRecognizeMode { rmMedia, rmFolder };

// The enum name ("rmMedia", "rmFolder").
QString RecognizeModeToStr(TqeRecognizeMode AMode);
// The mode of an enum name, matched without case; an unknown name gives rmMedia.
TqeRecognizeMode StrToRecognizeMode(const QString& AText);

struct TqeRecognizeSettings
{
    TqeRecognizeMode Mode = TqeRecognizeMode::rmMedia;
    TqeRecognizeTargetDrives TargetDrives;   // polled in media mode (kiosk edition only)
    QStringList ExcludeFolderNames;          // left out of folder searches
    QStringList IncludeFolderNames4PDev;     // searched on a portable device
    qint32 MaxDirectoryHierarchy4PDev = 2;   // folder depth searched on a portable device
    bool AllowLoadOrderProfile = false;      // an order folder may be loaded with its order data
    bool UsePortableDevice = false;          // portable devices are switched on
    quint32 WPDCopyBufferRatio = 80;         // percent of the device copy buffer
    QString LatestUserOpenedDir;             // the folder last picked by the user
    bool PortableDeviceAccess = false;       // a portable-device back end is attached

    // Portable devices may be used: switched on and a device back end is there.
    bool AllowPortableDevice() const { return UsePortableDevice && PortableDeviceAccess; }
};
