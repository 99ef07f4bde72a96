#pragma once
// The JSON files and requests of disc production: texts as UTF-8, files written with one
// tab per level, LF line ends, UTF-8 without byte-order mark, and the buffer that takes the
// cloud service's answers. Date-times use VMDateTimeToJsonText (VERarDateTime.h).

#include <nlohmann/json.hpp>

#include <QBuffer>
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
