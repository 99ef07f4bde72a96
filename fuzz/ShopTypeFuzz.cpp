// Feeds arbitrary bytes to the recognition of foreign order folders. The first two bytes lay
// out the folder: which markers lie in it (Condition.txt, order.xml, CdOrder.inf, order.ini,
// shopdata.ini), which sub-folders (DATA, IMAGE, $IMAGE, $FILE with one file) and whether a
// ".tag" marker does; every marker file holds the rest of the input. The folder's format is
// then found, and the format found must be one whose own test holds. Seeds lie in
// corpus/ShopTypeFuzz/.

#include "VMShopType.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

void writeFile(const QString& APath, const QByteArray& AData)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(AData);
}

bool formatHolds(TcmShopDataType AType, const QString& AFolder)
{
    switch (AType) {
    case TcmShopDataType::sdtOriginal: return IsSDTOriginal(AFolder);
    case TcmShopDataType::sdtQuentarKiosk: return IsSDTQuentarKiosk(AFolder);
    case TcmShopDataType::sdtF01: return IsSDTF01(AFolder);
    case TcmShopDataType::sdtF02: return IsSDTF02(AFolder);
    case TcmShopDataType::sdtF03: return IsSDTF03(AFolder);
    case TcmShopDataType::sdtF04: return IsSDTF04(AFolder);
    case TcmShopDataType::sdtF05: return IsSDTF05(AFolder);
    case TcmShopDataType::sdtQ01: return IsSDTQ01(AFolder);
    case TcmShopDataType::sdtQ02: return IsSDTQ02(AFolder);
    default: return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 2) return 0;
    static QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/order/");
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) std::abort();

    const QByteArray content(reinterpret_cast<const char*>(AData + 2), qsizetype(ASize - 2));
    const uint8_t layout = AData[0];
    const uint8_t extra = AData[1];
    static const std::array<const char*, 5> markers{"Condition.txt", "order.xml", "CdOrder.inf", "order.ini",
                                                    "shopdata.ini"};
    for (size_t m = 0; m < markers.size(); ++m)
        if (layout & (1u << m)) writeFile(folder + QString::fromLatin1(markers[m]), content);
    if (layout & 0x20) QDir().mkpath(folder + QStringLiteral("DATA"));
    if (layout & 0x40) QDir().mkpath(folder + QStringLiteral("IMAGE"));
    if (layout & 0x80) QDir().mkpath(folder + QStringLiteral("$IMAGE"));
    if (extra & 1) writeFile(folder + ((extra & 4) ? QStringLiteral("P0001.TAG") : QStringLiteral("p0001.tag")), {});
    if (extra & 2) {
        QDir().mkpath(folder + QStringLiteral("$FILE"));
        writeFile(folder + QStringLiteral("$FILE/a.jpg"), "a");
    }

    const TcmShopDataType type = GetShopDataType(folder);
    if (!formatHolds(type, folder)) std::abort();
    if (GetShopDataType(folder.chopped(1)) != type) std::abort();
    IsShopDataComplete(folder);
    return 0;
}
