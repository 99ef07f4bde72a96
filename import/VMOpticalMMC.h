#pragma once
// The answers of an optical drive to the MMC commands the optical layer sends (INQUIRY, GET
// CONFIGURATION, READ DISC INFORMATION, READ TRACK INFORMATION, READ CAPACITY), read from
// their answer buffers, and the volume label of an ISO 9660 primary volume descriptor.
// Every reader checks the buffer's length and answers false for a short one.

#include "VMOpticalDrive.h"

#include <QByteArray>
#include <QString>

// The medium type of an MMC profile number; unknown profiles give mtcUnknown.
TMediumTypeCode VMMediumTypeOfProfile(quint16 AProfile);

// GET CONFIGURATION: the current profile from the feature header.
bool VMParseConfiguration(const QByteArray& AAnswer, quint16& AProfile);

struct TVMDiscInformation
{
    TVMOpticalMediumStatus Status = TVMOpticalMediumStatus::msUnknown;
    bool Erasable = false;
    int FirstTrack = 0;               // first track on the disc
    int Sessions = 0;
    int FirstTrackInLastSession = 0;
    int LastTrackInLastSession = 0;
};
// READ DISC INFORMATION, standard disc information (data type 0).
bool VMParseDiscInformation(const QByteArray& AAnswer, TVMDiscInformation& AInfo);

struct TVMTrackInformation
{
    int Track = 0;
    int Session = 0;
    bool Blank = false;
    quint32 StartAddress = 0;  // blocks
    quint32 FreeBlocks = 0;
    quint32 TrackSize = 0;     // blocks
};
// READ TRACK INFORMATION.
bool VMParseTrackInformation(const QByteArray& AAnswer, TVMTrackInformation& AInfo);

// READ CAPACITY (10): the last logical block address and the block length.
bool VMParseCapacity(const QByteArray& AAnswer, quint32& ALastAddress, quint32& ABlockLength);

// Standard INQUIRY: vendor (bytes 8-15) and product (16-31), trimmed.
bool VMParseInquiry(const QByteArray& AAnswer, TVMOpticalDriveIdentity& AIdentity);
// INQUIRY vital product data page 80h: the unit serial number, trimmed.
bool VMParseSerialNumberPage(const QByteArray& AAnswer, QString& ASerialNumber);

// The medium facts from the answers (an empty answer stands for a command that failed):
// false without a usable disc information.
bool VMMediumInformationOf(const QByteArray& AConfiguration, const QByteArray& ADiscInformation,
                           const QByteArray& ALastTrackInformation, const QByteArray& ACapacity,
                           TVMOpticalMediumInformation& AInfo);

// The volume identifier of an ISO 9660 primary volume descriptor (sector 16), trimmed;
// empty for any other sector.
QString VMIso9660VolumeLabel(const QByteArray& ASector);
