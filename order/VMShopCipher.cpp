#include "VMShopCipher.h"

#include "VMEncrypt.h"
#include "VMIniFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QStringList>

#include <exception>

using namespace Qt::StringLiterals;

TcmShopDataIniCipher VMDecipherShopDataIniInPlace(const QString& AFile, const QString& AKey, QString* AError)
{
    if (!QFileInfo(AFile).isFile()) return TcmShopDataIniCipher::sdcPlain;
    try {
        {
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
