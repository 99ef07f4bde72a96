// Feeds arbitrary bytes to the readers of the cloud photo service's answers. The first byte
// picks the reader: the disc export's initialise answer (its three identifiers), the
// housekeeping's upload state of a cloud disc (data.json), or the buffer that takes an answer
// as it arrives, which keeps only its first bytes (the next two bytes give how many; the
// answer arrives in pieces ended by a byte 0x01). Seeds lie in corpus/CloudAnswerFuzz/; each
// begins with the letter that picks its reader (the first byte plus one, modulo 3: A to C
// above).

#include "FuzzScratch.h"
#include "VMShopDiscJson.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

namespace {

void identifiers(const QByteArray& AAnswer)
{
    const QString kept = QStringLiteral("kept");
    QString photoId = kept, laboId = kept, photosUri = kept;
    const TVMShopCloudIds read = VMShopReadCloudIds(AAnswer, photoId, laboId, photosUri);
    if (read == TVMShopCloudIds::ciRead) {
        FuzzCheck(!photoId.isEmpty() && !laboId.isEmpty() && !photosUri.isEmpty());
        FuzzCheck(AAnswer.size() <= VMShopCloudAnswerMaxBytes);
    } else {
        FuzzCheck(photoId == kept && laboId == kept && photosUri == kept);
    }
}

void buffer(const QByteArray& AInput)
{
    if (AInput.size() < 2) return;
    const qint64 keep = (quint8(AInput[0]) << 8) | quint8(AInput[1]);
    const QByteArray answer = AInput.mid(2);
    TVMShopAnswerBuffer taken(keep);
    FuzzCheck(taken.open(QIODevice::ReadWrite));
    QByteArray whole;
    for (const QByteArray& piece : answer.split('\x01')) {
        FuzzCheck(taken.write(piece) == piece.size());
        whole += piece;
    }
    FuzzCheck(taken.data() == whole.left(keep));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static const TFuzzScratch scratch(QStringLiteral("CloudAnswerFuzz"));
    const QByteArray input(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    switch ((AData[0] + 1) % 3) {
    case 0:
        identifiers(input);
        break;
    case 1: {
        const QString file = scratch.Folder() + QStringLiteral("/data.json");
        {
            QFile out(file);
            FuzzCheck(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(input);
        }
        (void)VMShopCloudStateCompleted(file);
        break;
    }
    default:
        buffer(input);
        break;
    }
    return 0;
}
