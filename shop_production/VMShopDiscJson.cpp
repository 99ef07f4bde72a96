// JSON of disc production.

#include "VMShopDiscJson.h"

#include <QSaveFile>

#include <algorithm>

bool VMShopSaveJsonFile(const QString& APath, const nlohmann::ordered_json& AJson)
{
    // Invalid UTF-8 is written as the replacement character, where the default handler would
    // throw; non-ASCII text stays unescaped.
    const std::string text = AJson.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    // QSaveFile collects the data in a temporary file and replaces APath only in commit, so a
    // failed save leaves the old file intact.
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.data(), qint64(text.size()));
    // Also false after a failed write, which is why the result of write is not tested above.
    return file.commit();
}

qint64 TVMShopAnswerBuffer::writeData(const char* AData, qint64 ALength)
{
    // With FKeepBytes 10, pos() 8 and ALength 5, 2 bytes are stored but 5 reported, so the writer
    // sees no short write.
    const qint64 keep = std::clamp<qint64>(FKeepBytes - pos(), 0, ALength);
    if (keep > 0 && QBuffer::writeData(AData, keep) != keep) return -1;
    return ALength;
}

TVMShopCloudIds VMShopReadCloudIds(const QByteArray& AAnswer, QString& APhotoId, QString& ALaboId,
                                   QString& APhotosUri)
{
    using json = nlohmann::json;
    // An oversized answer becomes a null value and a parse error a discarded one, without an
    // exception; neither is an object, so both end as ciJsonBroken.
    const json reply = AAnswer.size() <= VMShopCloudAnswerMaxBytes
                           ? json::parse(AAnswer.constData(), AAnswer.constData() + AAnswer.size(), nullptr, false)
                           : json();
    if (!reply.is_object()) return TVMShopCloudIds::ciJsonBroken;
    const auto text = [&](const char* AKey) {
        const auto it = reply.find(AKey);
        return it != reply.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const QString photoId = text("p_id"), laboId = text("l_id"), photosUri = text("p_uri");
    if (photoId.isEmpty() || laboId.isEmpty() || photosUri.isEmpty()) return TVMShopCloudIds::ciKeyBroken;
    APhotoId = photoId;
    ALaboId = laboId;
    APhotosUri = photosUri;
    return TVMShopCloudIds::ciRead;
}
