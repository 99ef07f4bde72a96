#pragma once
// Small helpers shared by the test suites.

#include <QByteArray>
#include <QLocale>

#include <ctime>
#include <functional>
#include <optional>

// The bytes of a file, or nothing when it cannot be read.
QByteArray VMReadFile(const QString& APath);
// The bytes of a file, or "<unreadable>" when it cannot be read: a missing file then fails a
// comparison with any expected content, the empty one included.
QByteArray VMReadFileOrMark(const QString& APath);
// Whether APath names an entry of any kind, a dangling link included.
bool VMEntryExists(const QString& APath);
// Sets a file's access and modification times, following a link.
void VMSetModified(const QString& APath, time_t ASeconds, long ANanoseconds = 0);
// ASize bytes from a generator seeded with ASeed: the same seed gives the same bytes.
QByteArray VMRandomBytes(qsizetype ASize, quint32 ASeed);

// Runs the event loop until ACondition holds or ATimeoutMs pass; the final answer of ACondition.
// The default bound is generous: it only ends a wait for something that never comes, however
// loaded the machine is.
bool VMPumpUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 30000);

// Runs ARead in a forked child, where the peak of the resident memory is this read's alone:
// "<1 when it gave a picture, else 0> <growth of the peak in KiB> <milliseconds of processor
// time taken>" (the processor's time, which other work on a busy machine does not stretch), or
// empty when the child failed.
QByteArray VMReadInChild(const std::function<bool()>& ARead);

// Sets the default locale for the life of the object.
class TVMLocaleScope
{
public:
    explicit TVMLocaleScope(const QLocale& ALocale);
    ~TVMLocaleScope();
    TVMLocaleScope(const TVMLocaleScope&) = delete;
    TVMLocaleScope& operator=(const TVMLocaleScope&) = delete;

private:
    QLocale FSaved;
};

// The value of an environment variable, or nothing when it is not set.
std::optional<QByteArray> VMSaveEnv(const char* AName);
// Sets the variable to AValue, or unsets it for nothing.
void VMRestoreEnv(const char* AName, const std::optional<QByteArray>& AValue);

// Runs ACall on a thread of its own; false when it had not ended after ASeconds. AUnblock is
// then called (opening a FIFO's writing end lets a reader waiting on it go); a call that still
// has not ended 5 s later aborts the test program, as a hang would have ended it.
bool VMEndsWithin(int ASeconds, std::function<void()> ACall, const std::function<void()>& AUnblock = {});
// Lets a reader waiting on the FIFO at APath go: its writing end opened and closed again.
void VMReleaseFifo(const QString& APath);
// Makes the special entries that a customer's folder may hold beside its photos: a FIFO
// (AFifo), a socket (ASocket, empty: none) and a link to /dev/zero (AZeroLink). False when
// one cannot be made.
bool VMMakeSpecialEntries(const QString& AFifo, const QString& ASocket, const QString& AZeroLink);
