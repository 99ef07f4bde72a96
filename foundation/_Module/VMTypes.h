#pragma once
#include <QtGlobal>

using TDateTime = double;
using TColor = qint32;

// A drawing rectangle; Right and Bottom are exclusive.
struct TRect
{
    int Left, Top, Right, Bottom;
};

// A setting that is off, on for edited pictures only, or on for all.
enum class TVMThreeWaySwitch { swOff, swHalf, swFull };
