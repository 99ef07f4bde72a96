#pragma once
// The installer file and the installation data.
//
// Installer file: the program image, a zip payload, the installer INI and a 256-byte trailer
// (marker "VELTOMARINSTALLER" in UTF-16LE in 80 bytes, then the image size, the zip size, the
// extracted size and the INI size as signed 64-bit little-endian integers, then zeros). A file
// is an installer file when the marker matches and its length is the sum of the image, zip
// and INI sizes and 256.
//
// "!uninstall.dat" is the installer INI, serialised and enciphered with the program key;
// "!uninstaller" is the image part of the installer file, byte for byte.

#include "VMZip.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class TVMIniFile;

inline constexpr qint64 VMInstallerTrailerSize = 256;
inline const char VMInstallerMarker[] = "VELTOMARINSTALLER";

struct TVMInstallerTrailer
{
    qint64 InstallerSize = 0;
    qint64 ZipSize = 0;
    qint64 ExtractedSize = 0;
    qint64 IniSize = 0;
};

// The 256 trailer bytes of these sizes.
QByteArray VMMakeInstallerTrailer(const TVMInstallerTrailer& ATrailer);
// Reads the sizes of a trailer's 256 bytes; false for another marker or a negative size.
bool VMParseInstallerTrailer(const QByteArray& ABytes, TVMInstallerTrailer& ATrailer);

// Reads the trailer of AFile and, into AIni (cleared first), its INI. False without a
// document, for no installer file, or on any read error.
bool VMReadInstallerTrailer(const QString& AFile, qint64& AInstallerSize, qint64& AZipSize, qint64& AExtractedSize,
                            qint64& AIniSize, TVMIniFile* AIni);
// Unpacks the payload of AFile into ATargetDir (made when missing), read in place from the
// file. With AWriteUninstallData the image goes to "<target>!uninstaller" (executable) and
// the INI to "<target>!uninstall.dat". False for no installer file, a payload that does not
// open, an extraction that fails (an entry leaving the folder writes nothing) or a write error.
bool VMExtractInstallerPayload(const QString& AFile, const QString& ATargetDir, bool AWriteUninstallData,
                               const TzpProgress& AProgress = {});
// Enciphers the serialised document into APath, written whole. False without a document.
bool VMSaveUninstallData(const QString& APath, TVMIniFile* AIni);
// Deciphers APath with the program key and loads AIni from it. False when the file is
// missing, AIni is null, or the text cannot be deciphered or read.
bool VMLoadUninstallData(const QString& APath, TVMIniFile* AIni);

// Writes an installer file: the image AImage, the zip APayloadZip, the INI text AIni and the
// trailer (the extracted size summed from the payload's entries). False on any error.
bool VMWriteInstallerFile(const QString& AImage, const QString& APayloadZip, const QByteArray& AIni,
                          const QString& AOut);
