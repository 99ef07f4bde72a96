#include "VMLogger.h"

#include <QFile>
#include <QObject>

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_instanceLock;
std::shared_ptr<TVMLogReceiver> g_instance;

bool debuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = status.readAll();
    const int pos = text.indexOf("TracerPid:");
    if (pos < 0) return false;
    const int end = text.indexOf('\n', pos);
    return text.mid(pos + 10, end < 0 ? -1 : end - pos - 10).trimmed().toLongLong() != 0;
}

}  // namespace

void VMSetLoggerInstance(std::shared_ptr<TVMLogReceiver> AReceiver) noexcept
{
    std::lock_guard guard(g_instanceLock);
    g_instance = std::move(AReceiver);
}

std::shared_ptr<TVMLogReceiver> VMLoggerInstance() noexcept
{
    std::lock_guard guard(g_instanceLock);
    return g_instance;
}

void VMLog(const QString& ASection, const QString& AMsg, TVMLogType ALogType) noexcept
{
    try {
        if (auto logger = VMLoggerInstance()) logger->Report(ASection, AMsg, ALogType);
    } catch (...) {
    }
}

void VMLogMessage(const QString& AMsg, TVMLogType ALogType) noexcept
{
    VMLog(QString(), AMsg, ALogType);
}

void VMLogObject(const QObject* ASender, const QString& AMsg, TVMLogType ALogType) noexcept
{
    QString section;
    try {
        if (ASender) section = ASender->objectName();
    } catch (...) {
        section = QStringLiteral("名称エラー");
    }
    VMLog(section, AMsg, ALogType);
}

QString VMLogObjectSection(const std::type_info& AType, const void* AAddress)
{
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(AAddress)));
    return VMDemangledClassName(AType) + u'(' + QString::number(low) + u')';
}

void VMDebugOut(const QString& AText) noexcept
{
    try {
        static const bool attached = debuggerAttached();
        if (!attached) return;
        const QByteArray bytes = AText.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    } catch (...) {
    }
}

QString VMDemangledClassName(const std::type_info& AType)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : AType.name());
    std::free(demangled);
    // Drop namespaces but keep template arguments whole.
    const qsizetype templ = name.indexOf(u'<');
    const qsizetype sep = name.lastIndexOf(QStringLiteral("::"), templ < 0 ? -1 : templ);
    return sep < 0 ? name : name.mid(sep + 2);
}
