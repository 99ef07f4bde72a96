#pragma once
// An installation of the Ordavine edition that orders from the loopback order server
// (orderpeer): the server data, one print goods, the station settings that the entry script
// hands out, the peer's scenario and the UI page. The whole-order browser test and the start
// script's staging program (devstage/) lay it out alike.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace VMDevInstallation {

// The print goods of the installation.
inline constexpr char GoodsCode[] = "PRA-001";
// The station script's path on the server and its password.
inline constexpr char StationPath[] = "/velto-mar/ordavine_07/main.php";
inline constexpr char StationPassword[] = "e2e-station-pw";

// Writes APlain enciphered with the program key, as an installation and the server keep
// their data files; makes the folder.
bool WriteEnciphered(const QString& APath, const QByteArray& APlain);

// The station's settings as the entry script hands them out: an FTP station whose script
// is the server at AServerURL (ending in "/"), with one payment and one shipment.
QString StationSettings(const QString& AServerURL);

// The peer's scenario: the first signal's answer (status 0, volumes of at most AMaxUpload
// bytes), the station password, and the order code to hand out (empty: the server's own).
QJsonObject Scenario(qint64 AMaxUpload, const QString& AOrderCode = QString());

// The server side under the peer's root: the station settings the entry script answers.
bool WriteServer(const QString& APeerRoot, const QString& AServerURL);

// The installation's own files under AProgramFolder (ending in "/"): the server data naming
// AEntryURL, the releases of goods and outside tools, the print goods and the page
// UI/index.html. The programs and the installer data are the caller's.
bool WriteInstallation(const QString& AProgramFolder, const QString& AEntryURL, const QByteArray& APage);

}  // namespace VMDevInstallation
