#pragma once
// The JSON files and requests of disc production: texts as UTF-8, files written with one
// tab per level, LF line ends, UTF-8 without byte-order mark, and the buffer that takes the
// cloud service's answers. Date-times use VMDateTimeToJsonText (VERarDateTime.h).

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <string>

// AText as a JSON string value (UTF-8).
inline std::string VMShopJsonText(const QString& AText) { return AText.toStdString(); }
// Writes AJson formatted to APath (replacing it); false when it cannot be written.
bool VMShopSaveJsonFile(const QString& APath, const nlohmann::ordered_json& AJson);

// An answer buffer that keeps at most its first AKeepBytes bytes and drops the rest as it
// arrives, so that a huge answer costs no memory (0: keeps nothing).
class TVMShopAnswerBuffer : public QBuffer
{
public:
    explicit TVMShopAnswerBuffer(qint64 AKeepBytes) : FKeepBytes(AKeepBytes) {}

protected:
    qint64 writeData(const char* AData, qint64 ALength) override;

private:
    qint64 FKeepBytes;
};

// Answers of the cloud service are three short identifiers and an address.
inline constexpr qint64 VMShopCloudAnswerMaxBytes = 65536;

// The cloud initialise answer: a JSON object (of at most VMShopCloudAnswerMaxBytes bytes) with
// the non-empty strings "p_id", "l_id" and "p_uri"; the values are set only when it is read.
enum class TVMShopCloudIds { ciRead, ciJsonBroken, ciKeyBroken };
TVMShopCloudIds VMShopReadCloudIds(const QByteArray& AAnswer, QString& APhotoId, QString& ALaboId,
                                   QString& APhotosUri);

// Whether a cloud disc's state file ("data.json") says its upload is done: "st", or "state"
// when "st" is empty, is "completed" (in any case).
bool VMShopCloudStateCompleted(const QString& AFile);
