#include "MECSUtils.h"

#include <cstddef>

namespace {

// Maps single UTF-16 units by a small table; the length never changes.
template <std::size_t N>
QString mapUnits(const QString& AText, const char16_t (&AMap)[N][2])
{
    QString out = AText;
    for (QChar& c : out) {
        for (const auto& m : AMap) {
            if (c.unicode() == m[0]) {
                c = QChar(m[1]);
                break;
            }
        }
    }
    return out;
}

constexpr char16_t kLoadMap[][2] = {
    {0x2015, 0x2014},  // HORIZONTAL BAR -> EM DASH
    {0xFFE3, 0x203E},  // FULLWIDTH MACRON -> OVERLINE
};

constexpr char16_t kSaveMap[][2] = {
    {0x2011, 0x002D},  // NON-BREAKING HYPHEN -> HYPHEN-MINUS
    {0x2012, 0x002D},  // FIGURE DASH
    {0x2013, 0x002D},  // EN DASH
    {0x2014, 0x2015},  // EM DASH -> HORIZONTAL BAR
    {0x203E, 0xFFE3},  // OVERLINE -> FULLWIDTH MACRON
    {0x2212, 0xFF0D},  // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS
    {0xFE58, 0xFF0D},  // SMALL EM DASH
    {0xFE63, 0xFF0D},  // SMALL HYPHEN-MINUS
};

// JIS X 0213 (2004) forms of kanji to the forms CP932 holds.
constexpr quint32 kKanjiMap[][2] = {
    {0x525D, 0x5265},   // 剝 -> 剥
    {0x5861, 0x586B},   // 塡 -> 填
    {0x9830, 0x982C},   // 頰 -> 頬
    {0x20B9F, 0x53F1},  // 𠮟 -> 叱
};

bool isSurrogate(QChar c)
{
    return IsHighSurrogateChar(c) || IsLowSurrogateChar(c);
}

}  // namespace

bool IsHighSurrogateChar(QChar AChar)
{
    return AChar.unicode() >= 0xD800 && AChar.unicode() <= 0xDBFF;
}

bool IsLowSurrogateChar(QChar AChar)
{
    return AChar.unicode() >= 0xDC00 && AChar.unicode() <= 0xDFFF;
}

QString FixCP932ToUnicode(const QString& AText)
{
    return mapUnits(AText, kLoadMap);
}

QString FixUnicodeToCP932(const QString& AText)
{
    return FixJIS2004Kanji(mapUnits(AText, kSaveMap));
}

QString FixJIS2004Kanji(const QString& AText)
{
    QList<quint32> codePoints = UTF16ToUCS4(AText);
    for (quint32& cp : codePoints) {
        for (const auto& m : kKanjiMap) {
            if (cp == m[0]) {
                cp = m[1];
                break;
            }
        }
    }
    return UCS4ToUTF16(codePoints);
}

QList<quint32> UTF16ToUCS4(const QString& AText)
{
    QList<quint32> out;
    if (AText.isEmpty()) return out;
    out.reserve(AText.size() + 1);
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText[i];
        if (IsHighSurrogateChar(c) && i + 1 < n && IsLowSurrogateChar(AText[i + 1])) {
            out.append((quint32(c.unicode() & 0x3FF) << 10) + (AText[i + 1].unicode() & 0x3FF) + 0x10000);
            ++i;
        } else if (!isSurrogate(c)) {
            out.append(c.unicode());
        }
    }
    out.append(0);
    return out;
}

QString UCS4ToUTF16(const QList<quint32>& ACodePoints)
{
    QString out;
    if (ACodePoints.isEmpty() || ACodePoints.first() == 0) return out;
    qsizetype count = ACodePoints.size();
    if (ACodePoints.last() == 0) --count;
    out.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 cp = ACodePoints[i];
        if (cp > 0xFFFF) {
            out += QChar(char16_t(0xD800 | ((cp - 0x10000) >> 10)));
            out += QChar(char16_t(0xDC00 | (cp & 0x3FF)));
        } else {
            out += QChar(char16_t(cp));
        }
    }
    return out;
}
