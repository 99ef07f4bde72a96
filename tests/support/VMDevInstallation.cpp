/*
 * Builds the settings text and files that let a test installation order from a loopback server.
 * WriteServer enciphers the text of StationSettings under the peer's root, while WriteInstallation
 * fills the program folder with enciphered and plain files and stops at the first failed write.
 * Scenario touches no file and returns JSON; its password and the one in StationSettings come from
 * the same constant, so both sides agree.
 */
#include "VMDevInstallation.h"

#include "VMAnsi.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMGoodsFolderBuilder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace VMDevInstallation {

namespace {

// Truncating leaves no tail of a longer earlier file. A folder that could not be made shows up as
// a failed open, and a short write also gives false.
bool WritePlain(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(QFileInfo(APath).path());
    QFile file(APath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(AData) == AData.size();
}

}  // namespace

bool WriteEnciphered(const QString& APath, const QByteArray& APlain)
{
    QDir().mkpath(QFileInfo(APath).path());
    QBuffer plain;
    plain.setData(APlain);
    plain.open(QIODevice::ReadWrite);
    return VMEncryptStreamToFile(plain, APath, QString::fromUtf8(VMBuild::ProgramKey));
}

QString StationSettings(const QString& AServerURL)
{
    return u"[Kiosk]\r\nType=ktFTP\r\nID=7\r\n"
           u"[Kiosk_FTP]\r\nHttpURL="_s +
           AServerURL + u"\r\nScriptPassword="_s + QString::fromLatin1(StationPassword) +
           u"\r\nNetInterval=0\r\n"
           u"[Payment]\r\nItem0.Code=P1\r\nItem0.Name=代金引換\r\nItem0.Limit1=100000\r\nItem0.Price1=300\r\n"
           u"[Shipment]\r\nItem0.Code=S1\r\nItem0.Name=宅配便\r\nItem0.Limit1=100000\r\nItem0.Price1=500\r\n"_s;
}

QJsonObject Scenario(qint64 AMaxUpload, const QString& AOrderCode)
{
    QJsonObject scenario{{u"entry"_s, QJsonObject{{u"status"_s, 0}, {u"max_upload"_s, AMaxUpload}}},
                         {u"station_pw"_s, QString::fromLatin1(StationPassword)}};
    if (!AOrderCode.isEmpty()) scenario.insert(u"order_code"_s, AOrderCode);
    return scenario;
}

bool WriteServer(const QString& APeerRoot, const QString& AServerURL)
{
    // The settings contain Japanese names and go through VMAnsiEncode, unlike the server data in
    // WriteInstallation, which is UTF-8.
    return WriteEnciphered(APeerRoot + u"/script/setting.dat"_s, VMAnsiEncode(StationSettings(AServerURL)));
}

bool WriteInstallation(const QString& AProgramFolder, const QString& AEntryURL, const QByteArray& APage)
{
    const QString app = AProgramFolder;
    // No separator is added: "/t/" gives "/t/Datas/...", but "/t" would give "/tDatas/...".
    if (!WriteEnciphered(app + u"Datas/$SYSTEM/ordavine.dat"_s,
                         "[Server]\r\nURL=" + AEntryURL.toUtf8() + "\r\n[Info]\r\nRelease=12\r\n"))
        return false;
    if (!WritePlain(app + u"UI/index.html"_s, APage) ||
        !WritePlain(app + u"Goods/release.dat"_s, "[Info]\r\nRelease=5\r\n") ||
        !WritePlain(app + u"External/release.dat"_s, "[Info]\r\nRelease=3\r\n"))
        return false;
    const QString code = QString::fromLatin1(GoodsCode);
    VMGoodsFolderBuilder goods(app + u"Goods"_s);
    const QString ini = goods.WriteGoodsIni(code, VMIniText::PrintGoods(code).Set(u"Goods"_s, u"AppointTheNumber"_s, u"TRUE"_s));
    // WriteGoodsIni returns a path, not a success flag, so the file's existence decides the
    // result.
    return QFileInfo::exists(ini);
}

}  // namespace VMDevInstallation
