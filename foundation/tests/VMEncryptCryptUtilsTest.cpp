/*
 * Tests the block-cipher driver in its CBC form: padding, chaining, the buffer and stream calls,
 * and who owns the cipher. Blowfish serves for realistic runs, while a cipher that copies its
 * input lets the driver's own XOR and padding bytes show in the output. The helpers size a buffer,
 * call the driver and cut the buffer to the count it returns. Each Encode or Decode call starts
 * again from the initial vector, so one object can serve many calls.
 */
#include "VMEncryptBlowFish.h"
#include "VMEncryptCryptUtils.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// A block cipher that changes nothing: the driver's own work (chaining, padding) shows
// in the output bytes. Reports its destruction.
class TPlainCipher : public TfeCipher
{
public:
    explicit TPlainCipher(bool* ADestroyed = nullptr) : FDestroyed(ADestroyed) {}
    ~TPlainCipher() override
    {
        if (FDestroyed) *FDestroyed = true;
    }
    QString Algorithm() const override { return u"Plain"_s; }
    int BlockSize() const override { return 8; }
    // memmove, unlike memcpy, also allows source and target to be the same block.
    void EncodeValue(const void* ASrc, void* ADst) override { std::memmove(ADst, ASrc, 8); }
    void DecodeValue(const void* ASrc, void* ADst) override { std::memmove(ADst, ASrc, 8); }

private:
    // Belongs to the test and must outlive the cipher; null means that nothing is reported.
    bool* FDestroyed;
};

const QByteArray Key = "driver key";
// Eight bytes, exactly one block, so it is neither filled up nor cut.
const QByteArray IV = QByteArray::fromHex("0102030405060708");

std::unique_ptr<TfeCrypt> blowfishCBC(TfePaddingMode AMode, const QByteArray& AKey = Key,
                                      const QByteArray& AIV = IV)
{
    // The last argument hands the new cipher over to the driver, which deletes it together with
    // itself.
    return std::make_unique<TfeCryptCBC>(AKey, new TfeBlowFish, AIV.constData(), int(AIV.size()), AMode, true);
}

// The zero vector leaves the first block unchanged by the XOR, so a single block comes out just as
// it was padded.
std::unique_ptr<TfeCrypt> plainCBC(TfePaddingMode AMode, const QByteArray& AIV = QByteArray(8, '\0'))
{
    return std::make_unique<TfeCryptCBC>(Key, new TPlainCipher, AIV.constData(), int(AIV.size()), AMode, true);
}

QByteArray encode(TfeCrypt& ACrypt, const QByteArray& APlain)
{
    // The EE filling makes a byte that the driver counts but does not write show up as a wrong
    // value.
    QByteArray out(ACrypt.OutputSize(int(APlain.size())), '\xEE');
    out.resize(ACrypt.Encode(APlain.constData(), out.data(), int(APlain.size())));
    return out;
}

QByteArray decode(TfeCrypt& ACrypt, const QByteArray& ACipher)
{
    // The plain text is never longer than the cipher text, so a buffer of the same size is enough.
    QByteArray out(ACipher.size(), '\xEE');
    out.resize(ACrypt.Decode(ACipher.constData(), out.data(), int(ACipher.size())));
    return out;
}

constexpr TfePaddingMode AllModes[] = {TfePaddingMode::pmStandard, TfePaddingMode::pmOneAndZeroes,
                                       TfePaddingMode::pmNull, TfePaddingMode::pmSpace, TfePaddingMode::pmNone};

}  // namespace

TEST(VMEncryptCryptUtils, OutputSizeAddsAWholeBlockUnlessNoPadding)
{
    const int sizes[] = {0, 1, 7, 8, 9, 16};
    // The next multiple of 8 above the size: 7 gives 8, but 8 gives 16, because a full last block
    // is followed by a whole block of padding.
    const int padded[] = {8, 8, 8, 16, 16, 24};
    for (TfePaddingMode mode : AllModes) {
        const auto crypt = blowfishCBC(mode);
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const int expected = mode == TfePaddingMode::pmNone ? sizes[i] : padded[i];
            EXPECT_EQ(crypt->OutputSize(sizes[i]), expected) << int(mode) << " size " << sizes[i];
        }
    }
    // INT_MAX - 3 is 2147483644, and the next multiple of 8 is 2147483648, one more than an int
    // can hold. The size must be refused instead of wrapping round to a negative number.
    EXPECT_THROW(blowfishCBC(TfePaddingMode::pmStandard)->OutputSize(INT_MAX - 3), EAssertionFailed);
}

// With a cipher that changes nothing and a zero vector, the single cipher block is the padded plain block.
TEST(VMEncryptCryptUtils, PaddingBytesOfEachMode)
{
    struct TCase
    {
        TfePaddingMode Mode;
        QByteArray Plain;
        QByteArray Expected;
    };
    // "ABCDE" leaves three bytes to fill: pmStandard writes the count 03 three times,
    // pmOneAndZeroes writes 80 and then zeros, and the other two repeat one byte. An empty text
    // still gets a full block, here with eight bytes of 08.
    const TCase cases[] = {
        {TfePaddingMode::pmStandard, "ABCDE", "ABCDE" + QByteArray::fromHex("030303")},
        {TfePaddingMode::pmOneAndZeroes, "ABCDE", "ABCDE" + QByteArray::fromHex("800000")},
        {TfePaddingMode::pmOneAndZeroes, "", QByteArray::fromHex("8000000000000000")},
        {TfePaddingMode::pmNull, "ABCDE", "ABCDE" + QByteArray::fromHex("000000")},
        {TfePaddingMode::pmSpace, "ABCDE", "ABCDE   "},
        {TfePaddingMode::pmStandard, "", QByteArray::fromHex("0808080808080808")},
    };
    for (const TCase& c : cases) {
        const auto crypt = plainCBC(c.Mode);
        EXPECT_EQ(encode(*crypt, c.Plain).toHex(), c.Expected.toHex()) << int(c.Mode) << " " << c.Plain.data();
    }
    // A whole last block gets a whole padding block: 8 bytes become 16, the second block
    // deciphering (without padding removal) to 80 00 ... 00.
    const QByteArray plain = "12345678";
    const QByteArray cipher = encode(*blowfishCBC(TfePaddingMode::pmOneAndZeroes), plain);
    ASSERT_EQ(cipher.size(), 16);
    // Deciphering with pmNone leaves the padding in place, so the block that was added can be
    // compared.
    EXPECT_EQ(decode(*blowfishCBC(TfePaddingMode::pmNone), cipher).toHex(), (plain + QByteArray::fromHex("8000000000000000")).toHex());
}

TEST(VMEncryptCryptUtils, PaddingCountOfADecipheredBlock)
{
    struct TCase
    {
        TfePaddingMode Mode;
        const char* Block;
        int Count;  // -1: "Crypt Error"
    };
    // For pmOneAndZeroes the count runs from the right over zeros up to the 80: 41 80 and six
    // zeros give 7. Another non-zero byte met first, or no 80 at all, is an error. pmNull and
    // pmSpace count the trailing fill bytes, up to the whole block, and have no such error here.
    const TCase cases[] = {
        {TfePaddingMode::pmOneAndZeroes, "4180000000000000", 7},
        {TfePaddingMode::pmOneAndZeroes, "4142434445464780", 1},
        {TfePaddingMode::pmOneAndZeroes, "8000000000000000", 8},
        {TfePaddingMode::pmOneAndZeroes, "8000000000000001", -1},
        {TfePaddingMode::pmOneAndZeroes, "0000000000000000", -1},
        {TfePaddingMode::pmOneAndZeroes, "4142434445460000", -1},
        {TfePaddingMode::pmNull, "4142434445460000", 2},
        {TfePaddingMode::pmNull, "0000000000000000", 8},
        {TfePaddingMode::pmSpace, "4142434445462020", 2},
        {TfePaddingMode::pmSpace, "2020202020202020", 8},
        {TfePaddingMode::pmStandard, "4142434445030303", 3},
        {TfePaddingMode::pmStandard, "0808080808080808", 8},
        // Counts that padding never writes would cut beyond the block.
        {TfePaddingMode::pmStandard, "4142434445464700", -1},
        {TfePaddingMode::pmStandard, "41424344454647FF", -1},
        {TfePaddingMode::pmNone, "4142434445464780", 0},
    };
    for (const TCase& c : cases) {
        // The block goes straight to Padding, so the cipher and the vector play no part in the
        // count.
        const auto crypt = plainCBC(c.Mode);
        QByteArray block = QByteArray::fromHex(c.Block);
        if (c.Count < 0) {
            try {
                // With false as the last argument the call examines a deciphered block and returns
                // how many bytes to cut off, instead of writing padding.
                crypt->Padding(block.data(), 8, false);
                ADD_FAILURE() << "no error for " << c.Block;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"Crypt Error"_s);
            }
        } else {
            EXPECT_EQ(crypt->Padding(block.data(), 8, false), c.Count) << int(c.Mode) << " " << c.Block;
        }
    }
}

TEST(VMEncryptCryptUtils, CbcChainsEachBlockOnThePreviousCipherBlock)
{
    const QByteArray iv = QByteArray::fromHex("0011223344556677");
    const QByteArray p1 = QByteArray::fromHex("0101010101010101");
    const QByteArray p2 = QByteArray::fromHex("F0F0F0F0F0F0F0F0");
    // No padding, so the two plain blocks give exactly two cipher blocks. Bytewise, 01 ^ 00 = 01
    // and 01 ^ 11 = 10 start the first, and F0 ^ 01 = F1 and F0 ^ 10 = E0 start the second.
    const auto crypt = plainCBC(TfePaddingMode::pmNone, iv);
    const QByteArray cipher = encode(*crypt, p1 + p2);
    const QByteArray c1 = QByteArray::fromHex("0110233245546776");          // p1 ^ iv
    const QByteArray c2 = QByteArray::fromHex("F1E0D3C2B5A49786");          // p2 ^ c1
    EXPECT_EQ(cipher.toHex(), (c1 + c2).toHex());
    // After the call the running vector holds the last cipher block, the value that a following
    // block would be chained on.
    EXPECT_EQ(crypt->Vector(), std::vector<unsigned char>(c2.begin(), c2.end()));
    // Decode gives the right first block although the running vector was left at c2, so it starts
    // from the initial vector again.
    EXPECT_EQ(decode(*crypt, cipher).toHex(), (p1 + p2).toHex());
}

// Eric Young's CBC vector: 29 bytes, zero-padded to 32.
TEST(VMEncryptCryptUtils, PublishedCbcVector)
{
    // The literal has 28 characters and the added zero makes 29, so pmNull fills up the last three
    // bytes of the fourth block.
    const QByteArray plain = QByteArray("7654321 Now is the time for ") + '\0';
    const auto crypt = blowfishCBC(TfePaddingMode::pmNull, QByteArray::fromHex("0123456789ABCDEFF0E1D2C3B4A59687"),
                                   QByteArray::fromHex("FEDCBA9876543210"));
    EXPECT_EQ(encode(*crypt, plain).toHex(),
              QByteArray("6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"));
}

TEST(VMEncryptCryptUtils, RoundTripInEveryModeAndInPlace)
{
    for (TfePaddingMode mode : AllModes) {
        const auto crypt = blowfishCBC(mode);
        for (int n = 0; n <= 40; ++n) {
            // Without padding the driver takes whole blocks and nothing else.
            if (mode == TfePaddingMode::pmNone && n % 8 != 0) continue;
            QByteArray plain = VMRandomBytes(n, unsigned(n));
            // Trailing zero or space bytes are indistinguishable from those paddings.
            if (n > 0) plain[n - 1] = 'x';
            const QByteArray cipher = encode(*crypt, plain);
            ASSERT_EQ(cipher.size(), crypt->OutputSize(n));
            EXPECT_EQ(decode(*crypt, cipher), plain) << int(mode) << " n=" << n;
            // In place: one buffer for source and result.
            QByteArray buffer = plain;
            // Enlarged before the call because the padding is written behind the plain bytes: 8
            // bytes need room for 16.
            buffer.resize(crypt->OutputSize(n));
            EXPECT_EQ(crypt->Encode(buffer.constData(), buffer.data(), n), cipher.size());
            EXPECT_EQ(buffer, cipher);
            const int plainSize = crypt->Decode(buffer.constData(), buffer.data(), int(buffer.size()));
            // Only the first plainSize bytes are the result; what is left of the padding may
            // follow them in the buffer.
            EXPECT_EQ(buffer.left(plainSize), plain) << int(mode) << " in place n=" << n;
        }
    }
    // Zero bytes: the one-and-zeroes padding has no block to find its mark in.
    EXPECT_THROW(decode(*blowfishCBC(TfePaddingMode::pmOneAndZeroes), QByteArray()), Exception);
    // With pmStandard empty cipher text gives empty plain text, unlike the mode above, which
    // throws.
    EXPECT_EQ(decode(*blowfishCBC(TfePaddingMode::pmStandard), QByteArray()), QByteArray());
}

TEST(VMEncryptCryptUtils, EachCallStartsFromTheInitialVector)
{
    const auto crypt = blowfishCBC(TfePaddingMode::pmOneAndZeroes);
    const QByteArray plain = VMRandomBytes(50, 7);
    const QByteArray first = encode(*crypt, plain);
    // If the running vector were carried over from the first call, the second result would differ
    // from its first block on.
    EXPECT_EQ(encode(*crypt, plain), first);
    EXPECT_EQ(decode(*crypt, first), plain);
    EXPECT_EQ(decode(*crypt, first), plain);
}

TEST(VMEncryptCryptUtils, InitialVectorIsZeroFilledOrCut)
{
    // Four of the eight bytes are given and the rest become zero; the twelve-byte vector below
    // loses its last four.
    const QByteArray shortVector = QByteArray::fromHex("A1A2A3A4");
    const auto shortCrypt = blowfishCBC(TfePaddingMode::pmNone, Key, shortVector);
    EXPECT_EQ(shortCrypt->InitialVector(), (std::vector<unsigned char>{0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0}));
    const auto longCrypt = blowfishCBC(TfePaddingMode::pmNone, Key, QByteArray::fromHex("0102030405060708090A0B0C"));
    EXPECT_EQ(longCrypt->InitialVector(), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(VMEncryptCryptUtils, LengthRequirementsThrow)
{
    QByteArray buffer(24, 'a');
    // 12 is no multiple of 8, which deciphering requires in any case; enciphering 13 bytes fails
    // because pmNone cannot fill up the last block.
    EXPECT_THROW(blowfishCBC(TfePaddingMode::pmOneAndZeroes)->Decode(buffer.constData(), buffer.data(), 12),
                 EAssertionFailed);
    EXPECT_THROW(blowfishCBC(TfePaddingMode::pmNone)->Encode(buffer.constData(), buffer.data(), 13),
                 EAssertionFailed);
    QBuffer source;
    // 20 bytes are two whole blocks and four bytes over. The target stays empty, so the length is
    // checked before the first block is written.
    source.setData(QByteArray(20, 'a'));
    source.open(QIODevice::ReadOnly);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    EXPECT_THROW(blowfishCBC(TfePaddingMode::pmOneAndZeroes)->Decode(source, target), EAssertionFailed);
    EXPECT_TRUE(target.data().isEmpty());
    // A key of no bytes has no schedule.
    EXPECT_THROW(blowfishCBC(TfePaddingMode::pmNone, QByteArray()), EAssertionFailed);
}

// The chaining value runs on across the 8192-byte chunks: the result equals the buffer form.
TEST(VMEncryptCryptUtils, StreamFormsEqualBufferForms)
{
    const auto crypt = blowfishCBC(TfePaddingMode::pmOneAndZeroes);
    // 0 and 5 stay within one block, 8192 fills a chunk so that the padding block falls behind it,
    // 8193 spills over by one byte, and 20000 is two chunks and 3616 bytes.
    for (int n : {0, 5, 8192, 8193, 20000}) {
        const QByteArray plain = VMRandomBytes(n, unsigned(n) + 1);
        const QByteArray cipher = encode(*crypt, plain);

        QBuffer source;
        source.setData(plain);
        source.open(QIODevice::ReadOnly);
        QBuffer target;
        target.open(QIODevice::WriteOnly);
        // The stream calls return the number of bytes they wrote, padding included when
        // enciphering and removed when deciphering.
        EXPECT_EQ(crypt->Encode(source, target), cipher.size());
        EXPECT_EQ(target.data(), cipher) << "n=" << n;

        QBuffer cipherSource;
        cipherSource.setData(cipher);
        cipherSource.open(QIODevice::ReadOnly);
        QBuffer plainTarget;
        plainTarget.open(QIODevice::WriteOnly);
        EXPECT_EQ(crypt->Decode(cipherSource, plainTarget), n);
        EXPECT_EQ(plainTarget.data(), plain) << "n=" << n;
    }
}

TEST(VMEncryptCryptUtils, AutoFreeDecidesWhoDeletesTheCipher)
{
    bool destroyed = false;
    {
        TfeCryptCBC crypt(Key, new TPlainCipher(&destroyed), IV.constData(), 8, TfePaddingMode::pmNone, true);
    }
    EXPECT_TRUE(destroyed);

    destroyed = false;
    // Lives on the stack, so the driver must not delete it. Declared after the flag, which
    // therefore still exists when this destructor sets it.
    TPlainCipher borrowed(&destroyed);
    {
        TfeCryptCBC crypt(Key, &borrowed, IV.constData(), 8, TfePaddingMode::pmNone, false);
        EXPECT_EQ(crypt.Cipher(), &borrowed);
    }
    // Checked after the driver is gone but while the borrowed cipher still lives: a true here
    // would mean that the driver had destroyed it.
    EXPECT_FALSE(destroyed);
}
