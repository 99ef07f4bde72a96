// Feeds arbitrary bytes to the reading of an order's head data as the FTP station's and the
// remote station's order lists fetch it: the settings file (shopdata.ini, remotedata.ini)
// deciphered, read as INI, tested for disc goods and read into the list's record. Bit 0 of
// the first byte picks the remote station's file; bit 1 takes the rest as enciphered bytes
// as they stand, else the rest is the file's text, enciphered here so that the reader
// behind the cipher sees it. Seeds lie in corpus/FTPOrderDetailFuzz/.

#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMKioskFTPOrderData.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static TcmGoodsList goods;
    const QString key = QString::fromUtf8(VMBuild::ProgramKey);
    const QByteArray input(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    const bool remote = AData[0] & 1;

    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    if (AData[0] & 2) {
        stream.write(input);
    } else {
        QBuffer plain;
        plain.setData(input);
        TVMEncrypt cipher;
        cipher.SetKey(key);
        try {
            if (!cipher.EncryptFile(plain, stream)) return 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    if (!VMDecryptStreamInPlace(stream, key)) return 0;
    TVMIniFile ini;
    try {
        stream.seek(0);
        ini.LoadFromStream(&stream);
    } catch (const std::exception&) {
        return 0;
    }
    (void)goods.IsIncludedDiscGoods(&ini);
    TcmKioskFTPOrderData record;
    FillFTPOrderData(record, ini, remote);
    TcmKioskFTPOrderDatas list;
    AddFTPOrderData(list, record);
    DeleteFTPOrderData(list, 0);
    return 0;
}
