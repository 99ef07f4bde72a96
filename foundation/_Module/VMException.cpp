/*
 * Builds the exception objects, each with its message as text and as UTF-8 for what(), and with
 * the stack at the point of construction. EVMException also logs itself and copies the sections
 * and messages of a wrapped exception into its own lists, so the chain does not depend on the
 * inner object's lifetime. Its public constructors pass on to the protected ones, which take the
 * class name to log.
 */
#include "VMException.h"

#include "VMLog.h"
#include "VMStackTrace.h"

#include <cxxabi.h>

#include <typeinfo>

Exception::Exception(const QString& AMessage)
    : FMessage(AMessage), FWhat(AMessage.toUtf8()), FRaisedStack(VMCaptureRawStack())
{
}

// typeid sees the dynamic type, so descendants are named correctly without overriding anything.
QString Exception::ClassName() const
{
    return VMDemangledClassName(typeid(*this));
}

EVMException::EVMException(const QString& AMessage, const QString& ASection, const std::exception* AException)
    : EVMException(TVMExceptionClass{u"EVMException"}, AMessage, ASection, AException)
{
}

EVMException::EVMException(const QString& AMessage, const QString& ASection, const std::exception_ptr& AException)
    : EVMException(TVMExceptionClass{u"EVMException"}, AMessage, ASection, AException)
{
}

EVMException::EVMException(TVMExceptionClass AClass, const QString& AMessage, const QString& ASection,
                           const std::exception* AException)
    : Exception(AMessage), FSection(ASection)
{
    LogCreation(AClass.Name);
    if (AException) AppendInner(*AException);
}

EVMException::EVMException(TVMExceptionClass AClass, const QString& AMessage, const QString& ASection,
                           const std::exception_ptr& AException)
    : Exception(AMessage), FSection(ASection)
{
    LogCreation(AClass.Name);
    if (!AException) return;
    // Rethrowing gives access to the object behind the pointer, and the catch clauses sort it by
    // type.
    try {
        std::rethrow_exception(AException);
    } catch (const std::exception& e) {
        AppendInner(e);
    } catch (...) {
        // Not an exception class: its type name stands as the message.
        const std::type_info* type = abi::__cxa_current_exception_type();
        FInnerSections.append(QString());
        FInnerMessages.append(type ? VMDemangledClassName(*type) : QStringLiteral("unknown"));
    }
}

void EVMException::LogCreation(const char16_t* AClassName) const
{
    const QString name = QString::fromUtf16(AClassName);
    VMLog(FSection.isEmpty() ? name : name + u'[' + FSection + u']', Message(), TVMLogType::ltExclamation);
}

void EVMException::AppendInner(const std::exception& AException)
{
    // Tested before Exception, its base class, or the inner chain would be lost. If B wraps C and
    // A wraps B, then B holds [C], and A takes [C] and appends B: AllMessages of A gives C, B, A.
    if (const auto* inner = dynamic_cast<const EVMException*>(&AException)) {
        FInnerSections = inner->FInnerSections;
        FInnerMessages = inner->FInnerMessages;
        FInnerSections.append(inner->FSection);
        FInnerMessages.append(inner->Message());
    } else if (const auto* plain = dynamic_cast<const Exception*>(&AException)) {
        FInnerSections.append(QString());
        FInnerMessages.append(plain->Message());
    } else {
        FInnerSections.append(QString());
        FInnerMessages.append(QString::fromUtf8(AException.what()));
    }
}

QStringList EVMException::AllSections() const
{
    return FInnerSections + QStringList{FSection};
}

QStringList EVMException::AllMessages() const
{
    return FInnerMessages + QStringList{Message()};
}

void EVMException::PutAllMessage(const QString& ASection) const
{
    const auto log = [&](const QString& line) { VMLog(ASection, line, TVMLogType::ltExclamation); };
    log(QStringLiteral("===================="));
    log(QStringLiteral(" PutAllMessage"));
    log(QStringLiteral("--------------------"));
    // Both lists grow together, one entry for each wrapped exception plus the own one, so one
    // index fits both.
    const QStringList sections = AllSections();
    const QStringList messages = AllMessages();
    for (qsizetype i = 0; i < sections.size(); ++i)
        log(QStringLiteral("[Sect]") + sections[i] + QStringLiteral(" [Msg]") + messages[i]);
    log(QStringLiteral("===================="));
}

// Goes through the logging constructor, so each duplicate writes a creation line of its own, under
// the name EVMException.
EVMException EVMException::Duplicate() const
{
    EVMException copy(Message(), FSection);
    copy.FInnerSections = FInnerSections;
    copy.FInnerMessages = FInnerMessages;
    return copy;
}
