#pragma once
// Order-folder enumerations, their names in settings files, and the classification of a
// folder as one of the order-folder formats: the system's own and those of the foreign
// ordering programs that shop-side intake takes in.

#include <QList>
#include <QString>

class QDomDocument;
class QDomNode;

enum class TcmShopDataType {
    sdtUnknown,
    sdtOriginal,
    sdtMix,
    sdtQuentarKiosk,
    sdtF01,
    sdtF02,
    sdtF03,
    sdtF04,
    sdtF05,
    sdtQ01,
    sdtQ02
};
using TcmShopDataTypes = QList<TcmShopDataType>;

enum class TcmShopDataStatus { sdsMaked, sdsImported, sdsExportedMovieImages, sdsExportedGoodsImages, sdsComplete };
enum class TcmShopDataGeneratorType { sdgtController, sdgtKiosk, sdgtOrdavine, sdgtOrderEdit };
enum class TcmShopDataLoadSource { sdlsUnknown, sdlsMedia, sdlsFolder, sdlsHistory, sdlsShare, sdlsSendAnywhere };
enum class TcmExportGoodsResult { egrSuccess, egrFailed, egrSendReceivedMailFailed };

// Names are the identifiers; reading ignores letter case, and an unknown, empty or overlong
// (256 characters or more) text gives the enumeration's first value.
QString ShopDataTypeToStr(TcmShopDataType AValue);
TcmShopDataType StrToShopDataType(const QString& AText);
QString ShopDataStatusToStr(TcmShopDataStatus AValue);
TcmShopDataStatus StrToShopDataStatus(const QString& AText);
QString ShopDataGeneratorTypeToStr(TcmShopDataGeneratorType AValue);
TcmShopDataGeneratorType StrToShopDataGeneratorType(const QString& AText);
QString ShopDataLoadSourceToStr(TcmShopDataLoadSource AValue);
TcmShopDataLoadSource StrToShopDataLoadSource(const QString& AText);

int AddShopDataType(TcmShopDataTypes& ATypes, TcmShopDataType AValue);
int IndexOfShopDataType(const TcmShopDataTypes& ATypes, TcmShopDataType AValue);

// A name of one folder entry: not empty, and nothing that could lead out of the folder
// ("/", "\", NUL, "." or "..").
bool VMIsPlainFileName(const QString& AName);
// VMIsPlainFileName for a file name of an order's $FILE folder as settings files name it;
// a refused name is logged under ASection.
bool VMIsOrderFileName(const QString& AName, const QString& ASection);

// Format tests; a path that is not an existing folder is of no format. Nothing on disk changes.
TcmShopDataType GetShopDataType(const QString& APath);
bool IsSDTOriginal(const QString& APath);
bool IsSDTQuentarKiosk(const QString& APath);
bool IsSDTF01(const QString& APath);
bool IsSDTF02(const QString& APath);
bool IsSDTF03(const QString& APath);
bool IsSDTF04(const QString& APath);
bool IsSDTF05(const QString& APath);
bool IsSDTQ01(const QString& APath);
bool IsSDTQ02(const QString& APath);
// The folder's shopdata.ini has [:Info] Status sdsComplete.
bool IsShopDataComplete(const QString& APath);

// The text of an element that holds only character data (comments and processing
// instructions aside); empty for a null node and any other node.
QString XmlNodeText(const QDomNode& ANode);
// The largest order.xml that is read (16 MiB: far more than the frames of any order).
inline constexpr qint64 OrderXmlMaxBytes = 16 * 1024 * 1024;
// Reads an order.xml into ADocument. A file above OrderXmlMaxBytes is refused before it is
// read, and a document with a type declaration before anything is built, so no DTD or entity
// (external or internal) is ever loaded or expanded.
// False, with a log line under ASection, for a refused or malformed document; false
// without one for a file that cannot be opened.
bool VMLoadOrderXml(const QString& AFile, QDomDocument& ADocument, const QString& ASection);
