#pragma once
// The system's exception classes. Class names are part of the UI protocol: a failed
// request answers with the class name of the exception that ended it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

struct TVMRawStack;

// Base of all exceptions of the system (the platform's plain exception): a message.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& AMessage = QString());

    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FWhat.constData(); }

    // The class name the UI receives, e.g. "VMENotCD".
    QString ClassName() const;

    // The stack where the exception was made, which is where it is raised: the error
    // reports show it as the exception's stack. Null when it could not be taken.
    const std::shared_ptr<const TVMRawStack>& RaisedStack() const noexcept { return FRaisedStack; }

private:
    QString FMessage;
    QByteArray FWhat;
    std::shared_ptr<const TVMRawStack> FRaisedStack;
};

// Passed by a descendant's constructors so that the base logs under the right name
// (during base construction the dynamic type is still the base).
struct TVMExceptionClass
{
    const char16_t* Name;
};

// An operation that cannot go on. Logs itself (★) the moment it is constructed and
// carries the sections and messages of the exceptions it wraps, innermost first.
class EVMException : public Exception
{
public:
    explicit EVMException(const QString& AMessage = QString(), const QString& ASection = QString(),
                          const std::exception* AException = nullptr);
    // Wraps whatever AException holds (an exception of any type, from catch (...)).
    EVMException(const QString& AMessage, const QString& ASection, const std::exception_ptr& AException);

    const QString& Section() const noexcept { return FSection; }
    const QStringList& InnerSections() const noexcept { return FInnerSections; }
    const QStringList& InnerMessages() const noexcept { return FInnerMessages; }
    QStringList AllSections() const;
    QStringList AllMessages() const;

    // Writes the whole chain as a framed block of ★ lines under ASection.
    void PutAllMessage(const QString& ASection) const;
    EVMException Duplicate() const;

protected:
    EVMException(TVMExceptionClass AClass, const QString& AMessage, const QString& ASection,
                 const std::exception* AException);
    EVMException(TVMExceptionClass AClass, const QString& AMessage, const QString& ASection,
                 const std::exception_ptr& AException);

private:
    void AppendInner(const std::exception& AException);
    void LogCreation(const char16_t* AClassName) const;

    QString FSection;
    QStringList FInnerSections;
    QStringList FInnerMessages;
};

// Declares a descendant of EVMException that adds nothing but its name.
#define VM_DECLARE_EXCEPTION(NAME, BASE)                                                                \
    class NAME : public BASE                                                                            \
    {                                                                                                   \
    public:                                                                                             \
        explicit NAME(const QString& AMessage = QString(), const QString& ASection = QString(),         \
                      const std::exception* AException = nullptr)                                       \
            : BASE(TVMExceptionClass{u"" #NAME}, AMessage, ASection, AException)                        \
        {                                                                                               \
        }                                                                                               \
        NAME(const QString& AMessage, const QString& ASection, const std::exception_ptr& AException)    \
            : BASE(TVMExceptionClass{u"" #NAME}, AMessage, ASection, AException)                        \
        {                                                                                               \
        }                                                                                               \
                                                                                                        \
    protected:                                                                                          \
        using BASE::BASE;                                                                               \
    }

// Two names of the protocol that derive from the plain base and never log.
class VMECancel : public Exception
{
public:
    VMECancel() : Exception(QStringLiteral("cancel")) {}
    explicit VMECancel(const QString& AMessage) : Exception(AMessage) {}
};

class VMEEmpty : public Exception
{
public:
    VMEEmpty() : Exception(QStringLiteral("empty")) {}
};
