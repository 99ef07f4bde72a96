// JSON of disc production.

#include "VMShopDiscJson.h"

#include "VERarDateTime.h"

#include <QDateTime>
#include <QSaveFile>

QString VMShopJsonDateText(TDateTime ADate)
{
    const QDateTime utc = VMDateTimeToQDateTime(ADate).toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%dZ", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

bool VMShopSaveJsonFile(const QString& APath, const nlohmann::ordered_json& AJson)
{
    const std::string text = AJson.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.data(), qint64(text.size()));
    return file.commit();
}
