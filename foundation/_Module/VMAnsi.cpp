/*
 * Converts between Qt's UTF-16 text and CP932 bytes through iconv. Both directions run a similar
 * loop: iconv converts as far as it can, and when a character stops it the loop writes a
 * substitute, steps over the offending input and goes on with a reset descriptor. The descriptors
 * are thread-local, so threads never share conversion state.
 */
#include "VMAnsi.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace {

// One conversion descriptor per direction and thread: iconv_t keeps shift state.
class TIconv
{
public:
    TIconv(const char* ATo, const char* AFrom) : FHandle(iconv_open(ATo, AFrom))
    {
        // iconv_open reports failure as -1, not as null. Throwing from the constructor keeps the
        // destructor from closing that value.
        if (FHandle == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv: CP932 conversion is not available");
    }
    ~TIconv() { iconv_close(FHandle); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    iconv_t Reset()
    {
        // A call with null buffers puts the descriptor back into its initial state, so nothing
        // left from an earlier text affects the next.
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        return FHandle;
    }

private:
    iconv_t FHandle;
};

iconv_t toAnsi()
{
    thread_local TIconv cd("CP932", "UTF-16LE");
    return cd.Reset();
}

iconv_t fromAnsi()
{
    thread_local TIconv cd("UTF-16LE", "CP932");
    return cd.Reset();
}

}  // namespace

QByteArray VMAnsiEncode(const QString& AText)
{
    QByteArray out;
    if (AText.isEmpty()) return out;
    iconv_t cd = toAnsi();
    // CP932 takes at most two bytes per character, so 3 units start with 6 bytes.
    out.resize(AText.size() * 2);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(AText.utf16()));
    size_t inLeft = size_t(AText.size()) * 2;
    char* dst = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1)) break;
        if (errno == E2BIG) {
            // Growing may move the buffer, so the write position is kept as an offset and the
            // pointer rebuilt from it.
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2 + 16);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        // Unmappable or broken unit (EILSEQ/EINVAL): write '?' and skip it (a pair as one).
        if (outLeft == 0) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() + 16);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
        }
        *dst++ = '?';
        --outLeft;
        const char16_t unit = char16_t(uchar(in[0]) | (uchar(in[1]) << 8));
        size_t skip = 2;
        if (QChar::isHighSurrogate(unit) && inLeft >= 4) {
            const char16_t next = char16_t(uchar(in[2]) | (uchar(in[3]) << 8));
            if (QChar::isLowSurrogate(next)) skip = 4;
        }
        in += skip;
        inLeft -= skip;
        cd = toAnsi();
    }
    out.resize(dst - out.data());
    return out;
}

QString VMAnsiDecode(const char* AData, qsizetype ASize)
{
    QString out;
    if (ASize <= 0) return out;
    iconv_t cd = fromAnsi();
    out.resize(ASize);  // CP932 never yields more UTF-16 units than bytes
    char* in = const_cast<char*>(AData);
    size_t inLeft = size_t(ASize);
    char* dst = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1)) break;
        if (outLeft < 2) break;  // cannot happen: one unit per byte at most
        const char16_t bad = 0xFFFD;
        dst[0] = char(bad & 0xFF);
        dst[1] = char(bad >> 8);
        dst += 2;
        outLeft -= 2;
        // Only one byte is skipped, so the byte after a bad lead byte gets its own chance to
        // decode.
        ++in;
        --inLeft;
        cd = fromAnsi();
    }
    out.resize((dst - reinterpret_cast<char*>(out.data())) / 2);
    return out;
}

QString VMAnsiDecode(const QByteArray& ABytes)
{
    return VMAnsiDecode(ABytes.constData(), ABytes.size());
}

qsizetype VMAnsiByteLength(const QString& AText)
{
    // Measures by encoding the whole text, so each '?' substitute counts too.
    return VMAnsiEncode(AText).size();
}
