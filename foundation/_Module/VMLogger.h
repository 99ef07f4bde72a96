#pragma once
// Log entry points. They only hand an entry to the running logger; with no logger
// running they do nothing. Safe on any thread; they never throw.

#include <QString>

#include <memory>
#include <typeinfo>
#include <type_traits>

class QObject;

enum class TVMLogType { ltNormal, ltStart, ltEnd, ltExclamation };

// What the entry points need of a running logger: queue one entry, never throw.
class TVMLogReceiver
{
public:
    virtual ~TVMLogReceiver() = default;
    virtual void Report(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept = 0;
};

// The running logger (VMLoggerInstance). Set when a logger starts, cleared (nullptr)
// when it stops; a call in flight keeps its receiver alive until it returns.
void VMSetLoggerInstance(std::shared_ptr<TVMLogReceiver> AReceiver) noexcept;
std::shared_ptr<TVMLogReceiver> VMLoggerInstance() noexcept;

void VMLog(const QString& ASection, const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept;
void VMLogMessage(const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept;

// Section for a sender: a QObject (the component) gives its objectName; nullptr gives "".
void VMLogObject(const QObject* ASender, const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept;

// Any other object gives "<ClassName>(<low 32 bits of its address as signed decimal>)".
QString VMLogObjectSection(const std::type_info& AType, const void* AAddress);

template <typename T>
    requires(!std::is_base_of_v<QObject, T>)
void VMLogObject(const T* ASender, const QString& AMsg, TVMLogType ALogType = TVMLogType::ltNormal) noexcept
{
    QString section;
    try {
        if (ASender) section = VMLogObjectSection(typeid(*ASender), ASender);
    } catch (...) {
        section = QStringLiteral("名称エラー");
    }
    VMLog(section, AMsg, ALogType);
}

// Text to the debugger's output channel (stderr), only while a debugger is attached.
void VMDebugOut(const QString& AText) noexcept;

// Demangled C++ class name without namespaces, e.g. "VMENotCD".
QString VMDemangledClassName(const std::type_info& AType);
