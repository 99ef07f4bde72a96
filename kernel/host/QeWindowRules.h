#pragma once
// Window rules of the main form that the platform may or may not let us apply: 4:3 while
// an edge is dragged, the design size fitted to the screen, and the print-screen lock.

#include <QRect>
#include <QSize>

// Edges as the sizing message numbers them.
enum class TqeSizingEdge { Left = 1, Right = 2, Top = 3, TopLeft = 4, TopRight = 5, Bottom = 6, BottomLeft = 7,
                           BottomRight = 8 };

// The rectangle kept at 4:3 for AEdge being dragged to ARect (left, top, right, bottom
// exclusive of nothing: width = right - left).
QRect QeKeepAspect43(TqeSizingEdge AEdge, const QRect& ARect);
// ASize scaled to fit into ABounds with its aspect kept (only ever made smaller).
QSize VMFitSize(const QSize& ASize, const QSize& ABounds);

// X11 and Wayland offer no way to take the print-screen key from the desktop: both are
// logged no-ops that keep the flag.
bool LockPrintScreen(bool& ALocked);
void UnlockPrintScreen(bool& ALocked);
