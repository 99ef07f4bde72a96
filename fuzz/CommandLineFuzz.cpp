// Feeds arbitrary text to the assistant's command-line splitter and parser. Every parameter
// that comes out holds no quote, and a line without quotes splits into blank-free words.

#include "QeBoot.h"
#include "VMProperties.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const QStringList parameters = VMSplitCommandLine(line);
    for (const QString& parameter : parameters) {
        if (parameter.contains(u'"')) std::abort();
        if (!line.contains(u'"'))
            for (const QChar c : parameter)
                if (c.unicode() <= 0x20) std::abort();
    }
    const auto props = VMParseCommandLine(parameters);
    if (!parameters.isEmpty() && !props) std::abort();
    return 0;
}
