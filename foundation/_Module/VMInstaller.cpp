/*
 * Reading an installer file starts at its end: the fixed-size trailer yields the part sizes, and
 * the offsets of the zip and the INI follow from them. Extraction reads the trailer and INI first,
 * then hands the zip code a window onto the payload so nothing is copied out beforehand, and
 * writes the uninstall files last. Writing runs the other way, appending the parts in order and
 * the trailer once their sizes are known. The functions that work on files turn standard
 * exceptions into a false result.
 */
#include "VMInstaller.h"

#include "VERarFile.h"
#include "VERarPath.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMIniFile.h"
#include "VMLog.h"
#include "VMZipFormat.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Room for 40 UTF-16 units. The 17-character marker fills 34 bytes and the zeros after it end the
// text for the parser; the sizes start right behind, at byte 80.
constexpr qint64 kMarkerBytes = 80;

// A read-only window [AOffset, AOffset + ASize) of a file, for reading the payload in place.
class TFileWindow : public QIODevice
{
public:
    // Opens nothing and checks no bounds: the caller passes an offset and size that readTrailer
    // has already matched against the file length.
    TFileWindow(const QString& APath, qint64 AOffset, qint64 ASize) : FFile(APath), FOffset(AOffset), FSize(ASize) {}

    bool open(OpenMode AMode) override
    {
        // ReadWrite contains the WriteOnly bit, so this test refuses it too.
        if ((AMode & WriteOnly) || !FFile.open(QIODevice::ReadOnly)) return false;
        return QIODevice::open(AMode);
    }
    void close() override
    {
        QIODevice::close();
        FFile.close();
    }
    // Random access makes QIODevice maintain pos(), from which readData works out where to read.
    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }
    bool seek(qint64 APos) override
    {
        // The end position itself is allowed; a read from there returns 0 bytes.
        if (APos < 0 || APos > FSize) return false;
        return QIODevice::seek(APos);
    }

protected:
    qint64 readData(char* AData, qint64 AMax) override
    {
        // Reads are cut at the window's end so they can't run on into the INI behind the zip. With
        // FSize 100 and pos() 90, a request for 64 bytes gets at most 10.
        const qint64 left = FSize - pos();
        if (left <= 0) return 0;
        if (!FFile.seek(FOffset + pos())) return -1;
        return FFile.read(AData, std::min(AMax, left));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile FFile;
    qint64 FOffset;
    qint64 FSize;
};

bool readTrailer(QFile& AFile, TVMInstallerTrailer& ATrailer)
{
    const qint64 length = AFile.size();
    // The length test comes first, as a shorter file would give a negative seek offset.
    if (length < VMInstallerTrailerSize || !AFile.seek(length - VMInstallerTrailerSize)) return false;
    const QByteArray bytes = AFile.read(VMInstallerTrailerSize);
    if (!VMParseInstallerTrailer(bytes, ATrailer)) return false;
    // The four parts must make up the file exactly, without overflowing.
    qint64 sum = VMInstallerTrailerSize;
    // ExtractedSize is left out because it describes unpacked data and takes no room in the file.
    // An image of 1000, a zip of 500 and an INI of 44 bytes give 1800 with the trailer, so a file
    // of 1801 bytes is refused.
    for (const qint64 part : {ATrailer.InstallerSize, ATrailer.ZipSize, ATrailer.IniSize}) {
        // Compared by subtraction, since adding first could already overflow. The parser has ruled
        // out negative parts, so the sum never drops below 256.
        if (part > std::numeric_limits<qint64>::max() - sum) return false;
        sum += part;
    }
    return sum == length;
}

// Saving and loading the uninstall data must use the same key, or stored files can no longer be
// deciphered.
QString programKey()
{
    return QString::fromUtf8(VMBuild::ProgramKey);
}

}  // namespace

QByteArray VMMakeInstallerTrailer(const TVMInstallerTrailer& ATrailer)
{
    // Zero-filled first, because both the rest of the marker field and the bytes after the last
    // size stay unwritten.
    QByteArray bytes(VMInstallerTrailerSize, '\0');
    const QString marker = QString::fromLatin1(VMInstallerMarker);
    for (qsizetype i = 0; i < marker.size(); ++i) qToLittleEndian<quint16>(marker[i].unicode(), bytes.data() + 2 * i);
    char* sizes = bytes.data() + kMarkerBytes;
    // The four sizes lie at bytes 80, 88, 96 and 104; this order must match
    // VMParseInstallerTrailer.
    qToLittleEndian<qint64>(ATrailer.InstallerSize, sizes);
    qToLittleEndian<qint64>(ATrailer.ZipSize, sizes + 8);
    qToLittleEndian<qint64>(ATrailer.ExtractedSize, sizes + 16);
    qToLittleEndian<qint64>(ATrailer.IniSize, sizes + 24);
    return bytes;
}

bool VMParseInstallerTrailer(const QByteArray& ABytes, TVMInstallerTrailer& ATrailer)
{
    if (ABytes.size() != VMInstallerTrailerSize) return false;
    QString marker;
    for (qsizetype i = 0; i + 1 < kMarkerBytes; i += 2) {
        const char16_t c = qFromLittleEndian<quint16>(ABytes.constData() + i);
        if (c == 0) break;
        marker += QChar(c);
    }
    // Trimming also accepts a marker padded with blanks instead of zeros.
    if (marker.trimmed() != QString::fromLatin1(VMInstallerMarker)) return false;
    const char* sizes = ABytes.constData() + kMarkerBytes;
    // Filled locally, so a refused trailer leaves the caller's ATrailer unchanged.
    TVMInstallerTrailer trailer;
    trailer.InstallerSize = qFromLittleEndian<qint64>(sizes);
    trailer.ZipSize = qFromLittleEndian<qint64>(sizes + 8);
    trailer.ExtractedSize = qFromLittleEndian<qint64>(sizes + 16);
    trailer.IniSize = qFromLittleEndian<qint64>(sizes + 24);
    if (trailer.InstallerSize < 0 || trailer.ZipSize < 0 || trailer.ExtractedSize < 0 || trailer.IniSize < 0)
        return false;
    ATrailer = trailer;
    return true;
}

bool VMReadInstallerTrailer(const QString& AFile, qint64& AInstallerSize, qint64& AZipSize, qint64& AExtractedSize,
                            qint64& AIniSize, TVMIniFile* AIni)
{
    if (!AIni) return false;
    try {
        QFile file(AFile);
        if (!file.open(QIODevice::ReadOnly)) return false;
        TVMInstallerTrailer trailer;
        if (!readTrailer(file, trailer)) return false;
        // Set before the INI is read, so a failure further down returns false with the sizes
        // already filled in.
        AInstallerSize = trailer.InstallerSize;
        AZipSize = trailer.ZipSize;
        AExtractedSize = trailer.ExtractedSize;
        AIniSize = trailer.IniSize;
        AIni->Clear();
        if (trailer.IniSize > 0) {
            // The INI ends where the trailer begins: in a file of 1800 bytes with a 44-byte INI it
            // starts at 1500, right after the image and zip.
            if (!file.seek(file.size() - VMInstallerTrailerSize - trailer.IniSize)) return false;
            QBuffer text;
            text.open(QIODevice::ReadWrite);
            qint64 left = trailer.IniSize;
            while (left > 0) {
                const QByteArray chunk = file.read(std::min<qint64>(left, 1 << 20));
                // An empty chunk means an error or an early end; without this exit the loop would
                // never finish.
                if (chunk.isEmpty()) return false;
                text.write(chunk);
                left -= chunk.size();
            }
            // Writing left the position at the end, so the loader would find nothing without the
            // rewind.
            text.seek(0);
            AIni->LoadFromStream(&text);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool VMExtractInstallerPayload(const QString& AFile, const QString& ATargetDir, bool AWriteUninstallData,
                               const TzpProgress& AProgress)
{
    try {
        // The folder is made before the trailer is checked, so it can exist even when AFile turns
        // out to be no installer file.
        if (!QFileInfo(AFile).isFile() || !VMForceDirectories(ATargetDir)) return false;
        const QString target = VMIncludePathDelimiter(ATargetDir);
        TVMIniFile ini;
        qint64 installerSize = 0, zipSize = 0, extractedSize = 0, iniSize = 0;
        if (!VMReadInstallerTrailer(AFile, installerSize, zipSize, extractedSize, iniSize, &ini)) return false;

        // The image starts at offset 0, so its size is the payload's offset. Declared before the
        // zip object, the window outlives it on every return path.
        TFileWindow payload(AFile, installerSize, zipSize);
        if (!payload.open(QIODevice::ReadOnly)) return false;
        TVMZip zip;
        if (AProgress) zip.SetOnUnZipProgress(AProgress);
        if (!zip.OpenZip(&payload, QString())) return false;
        // The result is kept so that the archive is closed on failure as well.
        const bool extracted = zip.ExtractFiles(target, u"*"_s);
        zip.CloseZip();
        if (!extracted) return false;

        if (AWriteUninstallData) {
            QFile in(AFile);
            // QSaveFile writes to a temporary file, and an early return without commit leaves an
            // existing uninstaller as it was.
            QSaveFile out(target + u"!uninstaller"_s);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
            // Stops the copy at the end of the image, before the zip.
            qint64 left = installerSize;
            while (left > 0) {
                const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
                if (chunk.isEmpty() || out.write(chunk) != chunk.size()) return false;
                left -= chunk.size();
            }
            if (!out.commit()) return false;
            QFile::setPermissions(target + u"!uninstaller"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                  | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                                  | QFileDevice::ExeOther);
            if (!VMSaveUninstallData(target + u"!uninstall.dat"_s, &ini)) return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Exceptions are logged here; the plain false returns above leave no entry from this
        // function.
        VMLog(u"VMExtractInstallerPayload"_s, QString::fromLocal8Bit(e.what()), TVMLogType::ltExclamation);
        return false;
    }
}

bool VMSaveUninstallData(const QString& APath, TVMIniFile* AIni)
{
    if (!AIni) return false;
    try {
        QBuffer plain;
        plain.open(QIODevice::ReadWrite);
        AIni->SaveToStream(&plain);
        // Enciphered beside the target, then put in its place whole.
        const QString temporary = APath + u".tmp"_s;
        QFile::remove(temporary);
        if (!VMEncryptStreamToFile(plain, temporary, programKey())) return false;
        // QFile::rename does not overwrite, so the old file has to go first. Enciphering has
        // succeeded by now; had it failed, the old file would still be there.
        QFile::remove(APath);
        return QFile::rename(temporary, APath);
    } catch (const std::exception&) {
        return false;
    }
}

bool VMLoadUninstallData(const QString& APath, TVMIniFile* AIni)
{
    if (!AIni || !VMFileExists(APath)) return false;
    try {
        QBuffer plain;
        // AIni is not touched until deciphering succeeds, so a failure here keeps its contents.
        if (!VMDecryptFile(APath, plain, programKey())) return false;
        plain.seek(0);
        AIni->LoadFromStream(&plain);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool VMWriteInstallerFile(const QString& AImage, const QString& APayloadZip, const QByteArray& AIni,
                          const QString& AOut)
{
    try {
        VMZipFormat::TZipReader reader;
        QString error;
        // A payload that does not open as a zip is turned down before any output is started.
        if (!reader.OpenFile(APayloadZip, error)) return false;
        TVMInstallerTrailer trailer;
        // Entries of 300 and 200 bytes give an extracted size of 500, whatever the zip itself
        // measures.
        for (const VMZipFormat::TZipEntry& entry : reader.Entries()) trailer.ExtractedSize += qint64(entry.Size);
        QSaveFile out(AOut);
        if (!out.open(QIODevice::WriteOnly)) return false;
        // The order is part of the format, as readers derive the payload's offset from the image
        // size.
        for (const QString& part : {AImage, APayloadZip}) {
            QFile in(part);
            if (!in.open(QIODevice::ReadOnly)) return false;
            while (!in.atEnd()) {
                const QByteArray chunk = in.read(1 << 20);
                if (chunk.isEmpty() || out.write(chunk) != chunk.size()) return false;
            }
            (part == AImage ? trailer.InstallerSize : trailer.ZipSize) = in.size();
        }
        trailer.IniSize = AIni.size();
        if (out.write(AIni) != AIni.size()) return false;
        if (out.write(VMMakeInstallerTrailer(trailer)) != VMInstallerTrailerSize) return false;
        if (!out.commit()) return false;
        // Starts from the image's own permissions and adds read and execute for the owner, so the
        // result can be run even if the image file was not marked executable.
        QFile::setPermissions(AOut, QFile::permissions(AImage) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
