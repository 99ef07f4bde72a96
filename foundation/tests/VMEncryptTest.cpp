/*
 * Tests the routines that encipher and decipher files and streams. Their output is compared with
 * OpenSSL's Blowfish-CBC, run back through the file, stream and in-place forms, and then failures
 * are provoked to see that targets keep their content. The fixture turns the file routines into
 * functions from bytes to bytes, working in a directory of its own. Failures come in two kinds:
 * bad cipher text gives false and a log line, while deciphering a file that does not exist throws.
 */
#include "VMAnsi.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMLogCapture.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <csignal>
#include <optional>
#include <random>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// The initialisation vector as a peer builds it from the constant's text: the 64-bit
// value's bytes, least significant first.
QByteArray peerVector()
{
    // mid(2) drops the prefix and the filling restores leading zeros, so a constant of 0x1F2 would
    // become 00000000000001F2 and, once reversed, the bytes F2 01 and six zeros.
    QByteArray digits = QByteArray(VMBuild::CipherIV).mid(2).rightJustified(16, '0');
    QByteArray bytes = QByteArray::fromHex(digits);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray padded(const QByteArray& APlain)
{
    // The mark is added even when the text already ends on a block boundary: 7 bytes become 8 with
    // no zeros, 8 bytes become 16.
    QByteArray result = APlain + '\x80';
    while (result.size() % 8 != 0) result += '\0';
    return result;
}

// OpenSSL's Blowfish-CBC without padding (the legacy provider holds it). Empty when the
// provider cannot be loaded.
std::optional<QByteArray> opensslBfCbc(bool AEncrypt, const QByteArray& AKey, const QByteArray& AData)
{
    // Loading one provider explicitly stops the default one from loading on its own.
    static OSSL_PROVIDER* const defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    // Static, so both providers are loaded once, on the first call, and stay loaded for the rest
    // of the process.
    static OSSL_PROVIDER* const legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (!defaultProvider || !legacyProvider) return std::nullopt;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    if (!cipher) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const QByteArray iv = peerVector();
    // Room for more than one extra block, since OpenSSL may hand out bytes in both the update and
    // the final call.
    QByteArray out(AData.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    // The order matters: the first init chooses the cipher, then the key length is set, and only
    // then is the key given, which would otherwise be read at the default length. Padding is off
    // because the data comes in whole blocks. The chain stops at the first call that fails.
    const bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, AEncrypt, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, int(AKey.size())) == 1 &&
                    EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(AKey.constData()),
                                       reinterpret_cast<const unsigned char*>(iv.constData()), AEncrypt,
                                       nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                                     reinterpret_cast<const unsigned char*>(AData.constData()),
                                     int(AData.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    // Freed before the result is looked at, so the failure path releases both objects too.
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return std::nullopt;
    out.resize(n1 + n2);
    return out;
}

class VMEncryptFiles : public ::testing::Test
{
protected:
    QByteArray EncryptBytes(const QByteArray& APlain, const QString& AKey)
    {
        QBuffer plain;
        plain.setData(APlain);
        const QString target = Dir.File(u"cipher.dat"_s);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns one.
        EXPECT_TRUE(VMEncryptStreamToFile(plain, target, AKey));
        return VMReadFileOrMark(target);
    }

    // The plain bytes, or nullopt when deciphering gives false.
    std::optional<QByteArray> DecryptBytes(const QByteArray& ACipher, const QString& AKey)
    {
        // Uses the same file name as EncryptBytes, so each call replaces the cipher file of the
        // one before.
        const QString source = Dir.Write(u"cipher.dat"_s, ACipher);
        QBuffer plain;
        // nullopt keeps a refusal apart from a plain text of zero bytes, which is a valid result.
        if (!VMDecryptFile(source, plain, AKey)) return std::nullopt;
        return plain.data();
    }

    VMTestDir Dir;
};

}  // namespace

// A peer with a standard library reads and writes our files: the cipher text is OpenSSL's
// Blowfish-CBC over the plain bytes padded with 80 00 ... to a whole extra block.
TEST_F(VMEncryptFiles, CipherTextIsStandardBlowfishCbcOverPaddedText)
{
    // A trial run with one block finds out whether OpenSSL offers the cipher here before real
    // comparisons depend on it.
    if (!opensslBfCbc(true, "k", QByteArray(8, '\0'))) {
        // CI has it (Debian's libssl3 ships the legacy provider): a failure there.
        if (qEnvironmentVariable("CI") == u"true"_s) FAIL() << "OpenSSL's legacy provider (BF-CBC) cannot be loaded";
        GTEST_SKIP() << "OpenSSL's legacy provider (BF-CBC) cannot be loaded here";
    }

    struct TKey
    {
        QString Text;
        QByteArray Bytes;  // what a peer passes to its Blowfish
    };
    // The third key shows that a key is turned into bytes through the Japanese code page and not
    // through UTF-8; the last one shows that spaces around a key count.
    const TKey keys[] = {
        {u"k"_s, "k"},
        {u"ShopKey-2024"_s, "ShopKey-2024"},
        {u"鍵テスト"_s, QByteArray::fromHex("8CAE836583588367")},  // CP932
        {u" spaced key "_s, " spaced key "},
    };
    for (const TKey& key : keys) {
        for (int n : {0, 1, 7, 8, 13, 16, 100, 4099}) {
            const QByteArray plain = VMRandomBytes(n, unsigned(n) + 11);
            const QByteArray ours = EncryptBytes(plain, key.Text);
            // One block more than the whole blocks in the text: 7 bytes give 8, 13 give 16 and 16
            // give 24.
            EXPECT_EQ(ours.size(), 8 * (n / 8 + 1)) << "n=" << n;
            // The substitute text cannot equal the other side, so an OpenSSL call that fails also
            // fails the comparison.
            EXPECT_EQ(ours, opensslBfCbc(true, key.Bytes, padded(plain)).value_or("<failed>")) << "n=" << n;
            EXPECT_EQ(opensslBfCbc(false, key.Bytes, ours).value_or("<failed>"), padded(plain)) << "n=" << n;
            // The other direction: our routine has to read what OpenSSL wrote. If OpenSSL fails,
            // the empty bytes are refused and the check below fails, even for n = 0.
            const QByteArray theirs = opensslBfCbc(true, key.Bytes, padded(plain)).value_or(QByteArray());
            EXPECT_EQ(DecryptBytes(theirs, key.Text).value_or("<false>"), plain) << "n=" << n;
        }
    }
}

TEST_F(VMEncryptFiles, EveryLengthRoundTripsThroughEachRoutine)
{
    const QString key = u"round trip"_s;
    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n) lengths.push_back(n);
    // The three extra bytes keep the length off both the block and the piece boundary, so the last
    // piece is a short one.
    lengths.push_back(3 * 1048576 + 3);  // copied back in several 1 MiB pieces
    for (int n : lengths) {
        const QByteArray plain = VMRandomBytes(n, unsigned(n));
        const QString source = Dir.Write(u"plain.bin"_s, plain);
        const QString cipherFile = Dir.File(u"cipher.bin"_s);

        ASSERT_TRUE(VMEncryptFile(source, cipherFile, key));
        const QByteArray cipher = VMReadFileOrMark(cipherFile);
        ASSERT_EQ(cipher.size(), 8 * (n / 8 + 1));
        // There is no random part in the output, so a second run must give the same bytes.
        ASSERT_TRUE(VMEncryptFile(source, Dir.File(u"again.bin"_s), key));
        EXPECT_EQ(VMReadFileOrMark(Dir.File(u"again.bin"_s)), cipher) << "same input, same key, same output";

        QBuffer viaFile;
        ASSERT_TRUE(VMDecryptFile(cipherFile, viaFile, key));
        EXPECT_EQ(viaFile.data(), plain) << "n=" << n;

        QBuffer cipherStream;
        cipherStream.setData(cipher);
        QBuffer viaStream;
        ASSERT_TRUE(VMDecryptStream(cipherStream, viaStream, key));
        EXPECT_EQ(viaStream.data(), plain) << "n=" << n;

        // The call above has already read this stream, and still the whole of it is deciphered.
        // Afterwards it is cut to the plain length, with the position at its end.
        ASSERT_TRUE(VMDecryptStreamInPlace(cipherStream, key));
        EXPECT_EQ(cipherStream.data(), plain) << "n=" << n;
        EXPECT_EQ(cipherStream.pos(), n);

        // The source file now holds the cipher text in place of the plain text; the next call
        // turns it back.
        ASSERT_TRUE(VMEncryptFileInPlace(source, key));
        EXPECT_EQ(VMReadFileOrMark(source), cipher) << "n=" << n;
        ASSERT_TRUE(VMDecryptFileInPlace(source, key));
        EXPECT_EQ(VMReadFileOrMark(source), plain) << "n=" << n;
    }
}

TEST_F(VMEncryptFiles, BlankKeyMeansTheDefaultKey)
{
    const QByteArray plain = "settings=1\r\n";
    const QByteArray byDefault = EncryptBytes(plain, QString::fromLatin1(VMBuild::DefaultKey));
    // A null string, an empty one, spaces, and tabs with line breaks all count as blank.
    for (const QString& blank : {QString(), u""_s, u"   "_s, u"\t \r\n"_s}) {
        EXPECT_EQ(EncryptBytes(plain, blank), byDefault);
        EXPECT_EQ(DecryptBytes(byDefault, blank).value_or("<false>"), plain);
    }

    // Any other key is used as it is: a leading space makes a different key.
    const QByteArray plainKey = EncryptBytes(plain, u"abc"_s);
    const QByteArray spacedKey = EncryptBytes(plain, u" abc"_s);
    EXPECT_NE(plainKey, spacedKey);
    EXPECT_NE(plainKey, byDefault);
    // With the wrong key the padding check will nearly always refuse, but could by chance find a
    // mark. Either outcome passes as long as the plain text does not come back.
    EXPECT_NE(DecryptBytes(spacedKey, u"abc"_s).value_or("<false>"), plain);

    // The component itself takes its key as it stands, spaces and all.
    QBuffer source;
    source.setData(plain);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    TVMEncrypt encrypt;
    encrypt.SetKey(u"   "_s);
    ASSERT_TRUE(encrypt.EncryptFile(source, target));
    EXPECT_NE(target.data(), byDefault);
}

// Invalid cipher text: false, nothing written, in-place targets untouched, never a crash.
TEST_F(VMEncryptFiles, InvalidCipherTextIsRefusedAndTargetsStayUntouched)
{
    const QString key = u"bad input"_s;
    // Whole blocks enciphered without padding, so the last block carries what we choose.
    auto rawCipher = [&](const QByteArray& APlain) {
        TVMEncrypt encrypt;
        encrypt.SetKey(key);
        const auto crypt = encrypt.CreateCrypt();
        QByteArray out(APlain.size(), '\0');
        // Sets the chaining up for the update that follows. No finishing call is made, so no
        // padding block is added.
        crypt->StartEncode();
        crypt->UpdateEncode(APlain.constData(), out.data(), int(APlain.size()));
        return out;
    };
    struct TCase
    {
        const char* Name;
        QByteArray Cipher;
    };
    // The first three fail on their length. The others are whole blocks whose last one is wrong
    // after deciphering: it ends in 01 behind the 80, holds nothing but zeros, or ends in a
    // letter.
    const TCase cases[] = {
        {"empty", QByteArray()},
        {"12 bytes", VMRandomBytes(12, 1)},
        {"7 bytes", VMRandomBytes(7, 2)},
        {"mark not last", rawCipher(QByteArray("ABCDEFGHIJKLMN") + '\x80' + '\x01')},
        {"zeros only", rawCipher(QByteArray("ABCDEFGH") + QByteArray(8, '\0'))},
        {"no mark", rawCipher("ABCDEFGHIJKLMNOP")},
    };
    VMLogCapture log;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Emptied for each case, so that the count of entries at the end belongs to this case
        // alone.
        log.Clear();
        const QString file = Dir.Write(u"in.dat"_s, c.Cipher);

        QBuffer memory;
        memory.setData("kept");
        memory.open(QIODevice::ReadWrite);
        // The position is behind the old content, where deciphered bytes would be written; neither
        // the content nor the position may change.
        memory.seek(4);
        EXPECT_FALSE(VMDecryptFile(file, memory, key));
        EXPECT_EQ(memory.data(), QByteArray("kept"));
        EXPECT_EQ(memory.pos(), 4);

        EXPECT_FALSE(VMDecryptFileInPlace(file, key));
        EXPECT_EQ(VMReadFileOrMark(file), c.Cipher);

        QBuffer stream;
        stream.setData(c.Cipher);
        EXPECT_FALSE(VMDecryptStreamInPlace(stream, key));
        EXPECT_EQ(stream.data(), c.Cipher);

        QBuffer target;
        // The stream still holds the cipher text, because the in-place call before it was refused.
        EXPECT_FALSE(VMDecryptStream(stream, target, key));
        EXPECT_TRUE(target.data().isEmpty());

        const QString existing = Dir.Write(u"out.txt"_s, "previous");
        TVMEncrypt encrypt;
        encrypt.SetKey(key);
        EXPECT_FALSE(encrypt.DecryptFile(file, existing));
        EXPECT_EQ(VMReadFileOrMark(existing), QByteArray("previous"));

        // Each refusal leaves one line that names the length.
        const QList<TVMLogEntry> entries = log.Entries();
        // One entry for each of the five refused calls: two on the file, two on the stream and one
        // through the component.
        EXPECT_EQ(entries.size(), 5);
        for (const TVMLogEntry& entry : entries) {
            EXPECT_EQ(entry.Section, u"TVMEncrypt.DecryptFile"_s);
            EXPECT_TRUE(entry.Message.startsWith(u"invalid cipher text (%1 bytes) -> "_s.arg(c.Cipher.size())))
                << entry.Message.toStdString();
        }
    }
}

TEST_F(VMEncryptFiles, DecipheredBytesGoBehindTheStreamPosition)
{
    const QString key = u"append"_s;
    const QByteArray plain = "plain bytes";
    const QString file = Dir.Write(u"c.dat"_s, EncryptBytes(plain, key));
    QBuffer memory;
    memory.setData("HEAD");
    memory.open(QIODevice::ReadWrite);
    memory.seek(4);
    ASSERT_TRUE(VMDecryptFile(file, memory, key));
    EXPECT_EQ(memory.data(), "HEAD" + plain);
    // 4 bytes of old content and 11 new ones leave the position at 15, ready for more to be
    // appended.
    EXPECT_EQ(memory.pos(), 4 + plain.size());
}

TEST_F(VMEncryptFiles, MissingSources)
{
    const QString missing = Dir.File(u"missing.dat"_s);
    const QString target = Dir.File(u"target.dat"_s);
    // Enciphering answers a missing source with false and creates no target, whereas deciphering
    // further down throws.
    EXPECT_FALSE(VMEncryptFile(missing, target, u"k"_s));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(VMEncryptFileInPlace(missing, u"k"_s));
    EXPECT_FALSE(QFile::exists(missing));

    QBuffer memory;
    EXPECT_THROW(VMDecryptFile(missing, memory, u"k"_s), Exception);
    EXPECT_THROW(VMDecryptFileInPlace(missing, u"k"_s), Exception);
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(VMEncryptFiles, SourceThatCannotBeReadIsLoggedAndGivesFalse)
{
    VMLogCapture log;
    // 16 bytes are two whole blocks, so the length is no reason to refuse; the failure comes from
    // reading a device that is not open.
    QFile closed(Dir.Write(u"c.dat"_s, QByteArray(16, 'x')));  // never opened
    QBuffer target;
    EXPECT_FALSE(VMDecryptStream(closed, target, u"k"_s));
    const QList<TVMLogEntry> entries = log.Entries();
    ASSERT_EQ(entries.size(), 1);
    // The section names the routine and not the component, which tells a read failure apart from a
    // refusal of the cipher text.
    EXPECT_EQ(entries[0].Section, u"VMDecryptFile"_s);
    EXPECT_TRUE(entries[0].Message.startsWith(u"decrypt failure -> "_s)) << entries[0].Message.toStdString();
    EXPECT_EQ(entries[0].Type, TVMLogType::ltExclamation);
}

TEST_F(VMEncryptFiles, StreamThatCannotTakeThePlainBytesKeepsItsContent)
{
    const QByteArray cipher = EncryptBytes("plain", u"k"_s);
    QBuffer readOnly;
    readOnly.setData(cipher);
    // The cipher text itself is valid and can be read; what fails is writing the plain bytes back.
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(VMDecryptStreamInPlace(readOnly, u"k"_s));
    EXPECT_EQ(readOnly.data(), cipher);
}

// Files are rewritten whole: when the new content cannot be written completely (here the
// process's file-size limit stops it half-way) the old file stays exactly as it was.
TEST_F(VMEncryptFiles, FailedRewriteLeavesTheOldFile)
{
    const QString key = u"limit"_s;
    const QByteArray plain = VMRandomBytes(4000, 5);
    // 4000 is 500 whole blocks and the padding adds one more, so 501 times 8 gives 4008. Plain and
    // cipher text are both well above the limit of 2048 set below.
    const QByteArray cipher = EncryptBytes(plain, key);  // 4008 bytes
    const QString encryptTarget = Dir.Write(u"enc.dat"_s, plain);
    const QString decryptTarget = Dir.Write(u"dec.dat"_s, cipher);
    const QString copyTarget = Dir.Write(u"copy.dat"_s, "old");

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the routines can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Lowers the soft limit and leaves the hard one alone, so the process may raise it again
    // without special rights.
    limit.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    const bool encrypted = VMEncryptFileInPlace(encryptTarget, key);
    const bool decrypted = VMDecryptFileInPlace(decryptTarget, key);
    bool copyThrew = false;
    try {
        // The copying form reports a failed write by an exception, where the two in-place forms
        // return false. Its source still holds the plain bytes, since the rewrite above failed.
        VMEncryptFile(encryptTarget, copyTarget, key);
    } catch (const Exception&) {
        copyThrew = true;
    }

    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // might go to a file.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(encrypted);
    EXPECT_EQ(VMReadFileOrMark(encryptTarget), plain);
    EXPECT_FALSE(decrypted);
    EXPECT_EQ(VMReadFileOrMark(decryptTarget), cipher);
    EXPECT_TRUE(copyThrew);
    EXPECT_EQ(VMReadFileOrMark(copyTarget), QByteArray("old"));
    // The four are cipher.dat from EncryptBytes, enc.dat, dec.dat and copy.dat.
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files).size(), 4) << "no temporary file left behind";
}
