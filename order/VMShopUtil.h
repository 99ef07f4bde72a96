#pragma once
// Helpers shared by the order units (not part of the library's interface).

#include "VMProperties.h"
#include "VMTypes.h"

#include <QString>

#include <cmath>

// Reads of a file entry's bag that give the default for a missing key and for a key of
// another kind (entries may come from other programs' folders).
inline qint32 VMPropInt(const TVMProperties& AProps, const QString& AKey, qint32 ADefault = 0)
{
    return AProps.ItemExists(AKey, TVMPropertyClass::Integer) ? AProps.GetInteger(AKey) : ADefault;
}
inline bool VMPropBool(const TVMProperties& AProps, const QString& AKey, bool ADefault = false)
{
    return AProps.ItemExists(AKey, TVMPropertyClass::Boolean) ? AProps.GetBoolean(AKey) : ADefault;
}
inline QString VMPropStr(const TVMProperties& AProps, const QString& AKey, const QString& ADefault = QString())
{
    return AProps.ItemExists(AKey, TVMPropertyClass::String) ? AProps.GetString(AKey) : ADefault;
}
inline double VMPropDouble(const TVMProperties& AProps, const QString& AKey, double ADefault = 0)
{
    if (AProps.ItemExists(AKey, TVMPropertyClass::Extended)) return AProps.GetExtended(AKey);
    if (AProps.ItemExists(AKey, TVMPropertyClass::Integer)) return AProps.GetInteger(AKey);
    return ADefault;
}
inline TDateTime VMPropDate(const TVMProperties& AProps, const QString& AKey, TDateTime ADefault)
{
    return AProps.ItemExists(AKey, TVMPropertyClass::DateTime) ? AProps.GetDateTime(AKey) : ADefault;
}
inline TColor VMPropColor(const TVMProperties& AProps, const QString& AKey, TColor ADefault)
{
    return AProps.ItemExists(AKey, TVMPropertyClass::Color) ? AProps.GetColor(AKey) : ADefault;
}

// A value of a line format: without CR and LF (and without TAB when it is a separator).
inline QString VMOneLine(const QString& AText, bool ADropTab = false)
{
    QString text;
    text.reserve(AText.size());
    for (const QChar c : AText)
        if (c != u'\r' && c != u'\n' && (!ADropTab || c != u'\t')) text.append(c);
    return text;
}

// A file name that can name a section of shopdata.ini: trimmed as the INI trims section
// names, not empty, without CR, LF and "=", and not starting with ":" (the order's sections).
inline bool VMIsFileSectionName(const QString& AName)
{
    if (AName.isEmpty() || AName.startsWith(u':') || AName.trimmed() != AName) return false;
    for (const QChar c : AName)
        if (c == u'\r' || c == u'\n' || c == u'=') return false;
    return true;
}
