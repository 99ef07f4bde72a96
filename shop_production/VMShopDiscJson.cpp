// JSON of disc production.

#include "VMShopDiscJson.h"

#include <QSaveFile>

#include <algorithm>

bool VMShopSaveJsonFile(const QString& APath, const nlohmann::ordered_json& AJson)
{
    const std::string text = AJson.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.data(), qint64(text.size()));
    return file.commit();
}

qint64 TVMShopAnswerBuffer::writeData(const char* AData, qint64 ALength)
{
    const qint64 keep = std::clamp<qint64>(FKeepBytes - pos(), 0, ALength);
    if (keep > 0 && QBuffer::writeData(AData, keep) != keep) return -1;
    return ALength;
}
