#pragma once
// Object ids: 24 lower-case hex digits in the layout of a 12-byte BSON object id:
// time (8 digits, seconds since 1970 UTC), machine id (6), thread id (4), counter (6).

#include "VMTypes.h"

#include <QString>
#include <QtGlobal>

class TBSONObjectIdGenerator
{
public:
    TBSONObjectIdGenerator() = delete;

    // A new id. Safe on any thread; never fails.
    static QString GenId();
    // The current time in UTC.
    static TDateTime GetNow();
};

// The machine id for a machine GUID (its first six hex digits) or, when the GUID is
// blank or does not start with six hex digits, for a computer name (a hash of its
// letters and digits, case ignored). At start-up the GUID is read from /etc/machine-id
// and the computer name is the host name.
quint32 VMObjectIdMachineId(const QString& AMachineGuid, const QString& AComputerName);

// Test seams; not to be used while ids are being made on other threads. Each returns
// the value it replaces.
using TVMObjectIdClock = qint64 (*)();  // UTC milliseconds since 1970
TVMObjectIdClock VMSetObjectIdClock(TVMObjectIdClock AClock);  // nullptr: the system clock
quint32 VMSetObjectIdMachineId(quint32 AMachineId);
quint32 VMSetObjectIdCounter(quint32 ACounter);
