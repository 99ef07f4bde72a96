// Feeds arbitrary bytes to the RTF reader of the receipt templates, writes the document it
// read and reads that again: the reader must take whatever the writer produced.

#include "QeRtf.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    // Most inputs start as RTF so that the fuzzer spends its time inside the reader.
    QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    if (!input.startsWith("{\\rtf")) input.prepend("{\\rtf1 ");
    QTextDocument document;
    if (!QeRtfToDocument(input, document)) std::abort();
    QTextDocument again;
    if (!QeRtfToDocument(QeDocumentToRtf(document), again)) std::abort();
    return 0;
}
