#pragma once
// The hardware sections of the environment report. Each section names a management class
// (the names the report has always used) whose objects are read on Linux from /proc, /sys
// and os-release; a provider can stand in for that source.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// One object of a class: property names (found without case) and their values.
using TVMWMIObject = QList<QPair<QString, QString>>;
// The objects of a class, in order; may raise (the section then holds the message).
using TVMWMIProvider = std::function<QList<TVMWMIObject>(const QString& AClass)>;

// Replaces the source (empty: the Linux one) and returns the previous provider.
TVMWMIProvider VMSetWMIProvider(TVMWMIProvider AProvider);
// The objects of a class as this machine gives them.
QList<TVMWMIObject> VMLinuxWMIObjects(const QString& AClass);

// A label padded to 20 display columns with ideographic spaces (one ASCII space first
// where the width is odd).
QString VMWMILabel(const QString& ALabel);

// Appends section ASection (0 to 8; anything else does nothing). Never raises.
void BuildWMISection(int ASection, QStringList* AStrings);
