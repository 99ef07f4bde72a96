/*
 * Computes window geometry without touching a window: the drag rule derives one side from the
 * other, and the fit rule only shrinks. The print-screen pair just keeps the caller's flag and
 * logs.
 */
#include "QeWindowRules.h"

#include "VMLogger.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr double Ratio = 1.3333333333333333;
// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int RoundEven(double AValue) { return int(std::nearbyint(AValue)); }
}  // namespace

QRect QeKeepAspect43(TqeSizingEdge AEdge, const QRect& ARect)
{
    int left = ARect.left(), top = ARect.top();
    // Exclusive edges; QRect::right() would be one less than left plus width.
    int right = left + ARect.width(), bottom = top + ARect.height();
    const int width = right - left;
    switch (AEdge) {
    case TqeSizingEdge::Left:
    case TqeSizingEdge::Right:
    case TqeSizingEdge::BottomLeft:
        bottom = top + RoundEven(width / Ratio);
        break;
    case TqeSizingEdge::TopLeft:
        // The bottom edge stays put: at width 800 the top lands 600 above it.
        top = bottom - RoundEven(width / Ratio);
        break;
    case TqeSizingEdge::Top:
    case TqeSizingEdge::TopRight:
    case TqeSizingEdge::Bottom:
    case TqeSizingEdge::BottomRight:
        right = left + std::max(width, RoundEven((bottom - top) * Ratio));
        break;
    }
    return QRect(left, top, right - left, bottom - top);
}

QSize VMFitSize(const QSize& ASize, const QSize& ABounds)
{
    if (ASize.width() <= ABounds.width() && ASize.height() <= ABounds.height()) return ASize;
    return ASize.scaled(ABounds, Qt::KeepAspectRatio);
}

bool LockPrintScreen(bool& ALocked)
{
    // A held flag returns early, so the notice is logged once per lock.
    if (ALocked) return true;
    VMLog(u"LockPrintScreen"_s, u"この環境ではPrintScreenキーを止められません"_s, TVMLogType::ltExclamation);
    ALocked = true;
    return true;
}

void UnlockPrintScreen(bool& ALocked)
{
    ALocked = false;
}
