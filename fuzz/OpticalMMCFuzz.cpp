// Feeds arbitrary bytes to the readers of a drive's MMC answers: the input is cut into the
// answers to GET CONFIGURATION, READ DISC INFORMATION, READ TRACK INFORMATION and READ
// CAPACITY (the first four bytes give their lengths), then a sector for the volume label.

#include "VMOpticalMMC.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 4) return 0;
    const QByteArray input(reinterpret_cast<const char*>(AData + 4), qsizetype(ASize - 4));
    QByteArray parts[5];
    qsizetype at = 0;
    for (int i = 0; i < 4; ++i) {
        parts[i] = input.mid(at, AData[i]);
        at += parts[i].size();
    }
    parts[4] = input.mid(at);
    TVMOpticalMediumInformation info;
    VMMediumInformationOf(parts[0], parts[1], parts[2], parts[3], info);
    TVMOpticalDriveIdentity identity;
    VMParseInquiry(parts[4], identity);
    QString serial;
    VMParseSerialNumberPage(parts[4], serial);
    VMIso9660VolumeLabel(parts[4]);
    return 0;
}
