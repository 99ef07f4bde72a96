// Feeds arbitrary bytes to the readers of the order server's answers as they come over HTTP:
// the HTTP layer's status-line and header helpers (used on salvaged answers), the script
// answer reader and the first-signal reader. Checks what the callers rely on: lines never
// hold a line break, the status line comes first after reading, and a first signal that is
// read carries its three numbers.

#include "VERarString.h"
#include "VMKioskServer.h"
#include "VMNetLib.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(AData), qsizetype(ASize));

    const QString text = VMDecodeAnswerText(bytes);
    VMParseStatusLine(text);
    VMRemoveResponseHeader(text);

    const QStringList lines = OVAnswerLines(bytes);
    for (const QString& line : lines)
        if (line.contains(u'\r') || line.contains(u'\n')) std::abort();

    QStringList answer = lines;
    qint32 code = 0;
    QString message;
    const bool success = OVIsSuccessResult(answer, code, message);
    if (!answer.isEmpty() && answer.first().isEmpty()) std::abort();
    if (success && answer.isEmpty()) std::abort();

    QStringList signal = lines;
    qint32 status = 0, maxUpload = 0;
    bool refresh = false;
    QStringList archives{QStringLiteral("passed in")};
    if (OVReadFirstSignal(signal, status, refresh, maxUpload, archives)) {
        if (signal.size() < 4) std::abort();
        if (signal.size() == 4 && archives != QStringList{QStringLiteral("passed in")}) std::abort();
        for (const QString& archive : archives)
            if (VMTrim(archive).isEmpty()) std::abort();
    }
    return 0;
}
