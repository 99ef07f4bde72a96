#include "VERarString.h"

namespace {

bool isTrimChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0 || u == 9 || u == 10 || u == 13 || u == 32;
}

}  // namespace

QString VMTrim(const QString& AText)
{
    qsizetype begin = 0;
    qsizetype end = AText.size();
    while (begin < end && isTrimChar(AText[begin])) ++begin;
    while (end > begin && isTrimChar(AText[end - 1])) --end;
    return (begin == 0 && end == AText.size()) ? AText : AText.mid(begin, end - begin);
}

int VMCompareText(const QString& A, const QString& B, bool ACaseSensitive)
{
    return QString::compare(A, B, ACaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

bool VMSameText(const QString& A, const QString& B, bool ACaseSensitive, bool ATrim)
{
    if (ATrim) return VMCompareText(VMTrim(A), VMTrim(B), ACaseSensitive) == 0;
    return VMCompareText(A, B, ACaseSensitive) == 0;
}
