#pragma once
#include <QtGlobal>

using TDateTime = double;
using TColor = qint32;

// A drawing rectangle; Right and Bottom are exclusive.
struct TRect
{
    int Left, Top, Right, Bottom;
};
