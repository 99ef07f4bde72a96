/*
 * Gathers log entries in a shared, mutex-guarded sink that is the logger instance from
 * construction to destruction; reads work on copies taken under the lock.
 */
#include "VMLogCapture.h"

class VMLogCapture::TSink : public TVMLogReceiver
{
public:
    void Report(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept override
    {
        std::lock_guard guard(Lock);
        Entries.append({ASection, AMsg, ALogType});
    }
    mutable std::mutex Lock;
    QList<TVMLogEntry> Entries;
};

VMLogCapture::VMLogCapture() : FSink(std::make_shared<TSink>())
{
    VMSetLoggerInstance(FSink);
}

VMLogCapture::~VMLogCapture()
{
    // The instance becomes null; a logger set before the capture is not put back.
    VMSetLoggerInstance(nullptr);
}

QList<TVMLogEntry> VMLogCapture::Entries() const
{
    std::lock_guard guard(FSink->Lock);
    return FSink->Entries;
}

QStringList VMLogCapture::Messages() const
{
    QStringList out;
    // Entries() returns a copy, so the lock is not held here.
    for (const auto& e : Entries()) out << e.Message;
    return out;
}

QStringList VMLogCapture::Lines() const
{
    QStringList out;
    for (const auto& e : Entries()) out << e.Section + u'|' + e.Message;
    return out;
}

void VMLogCapture::Clear()
{
    std::lock_guard guard(FSink->Lock);
    FSink->Entries.clear();
}
