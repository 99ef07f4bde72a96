#include "VMShopCipher.h"

#include "VMEncrypt.h"
#include "VMIniFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Whether the raw bytes may be plain order settings: they name the ":Info" section in any
// letter case, or they are UTF-16 text. Only such bytes are read as INI text: cipher text
// read so would be reported as a settings file with undecodable bytes.
bool MayBePlain(const QByteArray& ABytes)
{
    if (ABytes.startsWith("\xFF\xFE") || ABytes.startsWith("\xFE\xFF")) return true;
    return ABytes.toLower().contains(":info");
}

}  // namespace

TcmShopDataIniCipher VMDecipherShopDataIniInPlace(const QString& AFile, const QString& AKey, QString* AError)
{
    if (!QFileInfo(AFile).isFile()) return TcmShopDataIniCipher::sdcPlain;
    try {
        QFile file(AFile);
        if (!file.open(QIODevice::ReadOnly)) {
            if (AError) *AError = file.errorString();
            return TcmShopDataIniCipher::sdcFailed;
        }
        if (MayBePlain(file.readAll())) {
            file.close();
            TVMIniFile raw(AFile);
            if (raw.SectionExists(u":Info"_s)) return TcmShopDataIniCipher::sdcPlain;
        }
        QBuffer plain;
        plain.open(QIODevice::ReadWrite);
        if (!VMDecryptFile(AFile, plain, AKey)) return TcmShopDataIniCipher::sdcNotCipher;
        plain.seek(0);
        TVMIniFile probe;
        probe.LoadFromStream(&plain);
        QStringList sections;
        probe.ReadSections(&sections);
        if (sections.isEmpty()) return TcmShopDataIniCipher::sdcNotCipher;
        if (!VMDecryptFileInPlace(AFile, AKey)) {
            if (AError) *AError = u"the plain text cannot be written"_s;
            return TcmShopDataIniCipher::sdcFailed;
        }
        return TcmShopDataIniCipher::sdcDeciphered;
    } catch (const std::exception& e) {
        if (AError) *AError = QString::fromUtf8(e.what());
        return TcmShopDataIniCipher::sdcFailed;
    }
}
