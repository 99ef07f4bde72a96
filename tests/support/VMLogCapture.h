#pragma once
// Test helper: captures log entries while it lives (installs itself as the running logger).

#include "VMLogger.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

struct TVMLogEntry
{
    QString Section;
    QString Message;
    TVMLogType Type;
};

class VMLogCapture
{
public:
    VMLogCapture();
    ~VMLogCapture();
    VMLogCapture(const VMLogCapture&) = delete;
    VMLogCapture& operator=(const VMLogCapture&) = delete;

    QList<TVMLogEntry> Entries() const;
    QStringList Messages() const;
    // "section|message" per entry, handy for comparing whole sequences.
    QStringList Lines() const;
    void Clear();

private:
    class TSink;
    std::shared_ptr<TSink> FSink;
};
