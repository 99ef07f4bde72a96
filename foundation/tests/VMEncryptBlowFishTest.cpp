#include "VMEncryptBlowFish.h"
#include "VMTestUtil.h"

#include <QByteArray>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray encodeBlock(TfeBlowFish& ACipher, const QByteArray& ABlock)
{
    QByteArray out(8, '\0');
    ACipher.Encode(ABlock.constData(), out.data());
    return out;
}

QByteArray decodeBlock(TfeBlowFish& ACipher, const QByteArray& ABlock)
{
    QByteArray out(8, '\0');
    ACipher.Decode(ABlock.constData(), out.data());
    return out;
}

}  // namespace

// Eric Young's published ECB vectors (key, plain, cipher).
TEST(VMEncryptBlowFish, PublishedEcbVectors)
{
    struct TVector
    {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    };
    const TVector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    TfeBlowFish cipher;
    for (const TVector& v : vectors) {
        cipher.InitializeString(QByteArray::fromHex(v.Key));
        EXPECT_EQ(encodeBlock(cipher, QByteArray::fromHex(v.Plain)), QByteArray::fromHex(v.Cipher)) << "key " << v.Key;
        EXPECT_EQ(decodeBlock(cipher, QByteArray::fromHex(v.Cipher)), QByteArray::fromHex(v.Plain)) << "key " << v.Key;
    }
}

// The published set-key vectors: prefixes of one key, 1 to 24 bytes long.
TEST(VMEncryptBlowFish, PublishedVariableKeyLengthVectors)
{
    const QByteArray key = QByteArray::fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const char* expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    const QByteArray plain = QByteArray::fromHex("FEDCBA9876543210");
    TfeBlowFish cipher;
    for (int length = 1; length <= 24; ++length) {
        cipher.Initialize(key.constData(), length);
        EXPECT_EQ(encodeBlock(cipher, plain), QByteArray::fromHex(expected[length - 1])) << "key length " << length;
    }
}

// The schedule consumes 72 key bytes: the 72nd still counts, the 73rd no longer does.
TEST(VMEncryptBlowFish, KeyBytesBeyondTheSeventySecondHaveNoEffect)
{
    QByteArray key(80, '\0');
    for (int i = 0; i < key.size(); ++i) key[i] = char(i * 7 + 1);
    const QByteArray plain = QByteArray::fromHex("0011223344556677");
    auto encodeWith = [&](const QByteArray& AKey) {
        TfeBlowFish cipher;
        cipher.InitializeString(AKey);
        return encodeBlock(cipher, plain);
    };
    const QByteArray reference = encodeWith(key.left(72));
    EXPECT_EQ(encodeWith(key), reference);
    QByteArray last = key.left(72);
    last[71] = char(last[71] ^ 1);
    EXPECT_NE(encodeWith(last), reference);
}

TEST(VMEncryptBlowFish, BlockFormsAreBigEndianWordsAndWorkInPlace)
{
    TfeBlowFish cipher;
    EXPECT_EQ(cipher.Algorithm(), u"BlowFish"_s);
    EXPECT_EQ(cipher.BlockSize(), 8);

    const QByteArray bytes = QByteArray::fromHex("0102030405060708");
    quint32 words[2] = {};
    cipher.StreamToValue(bytes.constData(), words);
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0x05060708u);
    QByteArray back(8, '\0');
    cipher.ValueToStream(words, back.data());
    EXPECT_EQ(back, bytes);

    cipher.InitializeString(QByteArray::fromHex("0123456789ABCDEF"));
    QByteArray block = QByteArray::fromHex("1111111111111111");
    cipher.Encode(block.constData(), block.data());
    EXPECT_EQ(block, QByteArray::fromHex("61F9C3802281B096"));
    cipher.Decode(block.constData(), block.data());
    EXPECT_EQ(block, QByteArray::fromHex("1111111111111111"));
}

TEST(VMEncryptBlowFish, KeyOfNoBytesIsRefused)
{
    TfeBlowFish cipher;
    EXPECT_THROW(cipher.InitializeString(QByteArray()), EAssertionFailed);
}
