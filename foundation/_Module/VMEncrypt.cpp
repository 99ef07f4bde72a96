/*
 * Enciphers and deciphers files and memory streams as a whole. Each TVMEncrypt overload reads its
 * source completely, passes the bytes through encipher() or decipher() and only then writes the
 * target, so a source path and a target path may name the same file. CreateCrypt() makes a new
 * cipher driver for each run, which leaves no chaining state behind between calls. The free
 * routines at the end put in the default key where needed and, for the in-place forms, hold the
 * result in a memory buffer before the original is replaced.
 */
#include "VMEncrypt.h"

#include "VERarFile.h"
#include "VMAnsi.h"
#include "VMBuildConstants.h"
#include "VMEncryptBlowFish.h"
#include "VMLog.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

// Must equal the cipher's block size, since it sizes both the initial vector and the room left for
// padding below INT_MAX.
constexpr int BlockBytes = 8;
// Sizes are held in int: the padded cipher text must still fit.
constexpr qint64 MaxSourceSize = qint64(INT_MAX) - BlockBytes;
constexpr qint64 CopyPiece = 1048576;

// The initialisation vector: the little-endian bytes of the build's 64-bit constant.
QByteArray initialVector()
{
    bool ok = false;
    const quint64 value = QByteArray(VMBuild::CipherIV).toULongLong(&ok, 0);
    Q_ASSERT(ok);
    QByteArray bytes(BlockBytes, '\0');
    // Fixing the byte order gives the same vector on each host: 0x0102030405060708 would become 08
    // 07 06 05 04 03 02 01.
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Any character above U+0020 makes the text count as a key, a no-break space included; an empty
// text is blank.
bool isBlank(const QString& AText)
{
    for (QChar c : AText)
        if (c.unicode() > u' ') return false;
    return true;
}

QString effectiveKey(const QString& AKey)
{
    return isBlank(AKey) ? QString::fromLatin1(VMBuild::DefaultKey) : AKey;
}

QString exceptionMessage(const std::exception& AException)
{
    if (const auto* e = dynamic_cast<const Exception*>(&AException)) return e->Message();
    return QString::fromLocal8Bit(AException.what());
}

void ensureOpen(QBuffer& ABuffer)
{
    if (!ABuffer.isOpen()) ABuffer.open(QIODevice::ReadWrite);
}

// The limit is 2147483639 bytes. It keeps the later casts to int exact and lets up to 8 bytes of
// padding be added.
void checkSourceSize(qint64 ASize)
{
    if (ASize > MaxSourceSize) throw Exception(u"VMEncrypt: source too large (%1 bytes)"_s.arg(ASize));
}

QByteArray readFile(const QString& APath)
{
    QFile file;
    QString error;
    if (!VMOpenRegularFile(file, APath, QIODevice::ReadOnly, -1, &error)) throw Exception(error);
    // Refused by its size before readAll() takes memory for the content.
    checkSourceSize(file.size());
    QByteArray data = file.readAll();
    // readAll() returns what it got even after an error, so both the error state and the length
    // are checked.
    if (file.error() != QFileDevice::NoError || data.size() != file.size())
        throw Exception(u"Stream read error"_s);
    return data;
}

// A memory stream's whole content; its position ends at the end.
QByteArray readMemory(QBuffer& ABuffer)
{
    ensureOpen(ABuffer);
    const QByteArray data = ABuffer.data();
    checkSourceSize(data.size());
    ABuffer.seek(data.size());
    return data;
}

// A stream's content from position 0.
QByteArray readStream(QIODevice& ASource)
{
    if (auto* buffer = qobject_cast<QBuffer*>(&ASource)) ensureOpen(*buffer);
    // A sequential device cannot seek and is read from where it stands.
    if (!ASource.isReadable() || (!ASource.isSequential() && !ASource.seek(0)))
        throw Exception(u"Stream read error"_s);
    QByteArray data;
    char piece[65536];
    for (;;) {
        const qint64 n = ASource.read(piece, sizeof piece);
        if (n < 0) throw Exception(u"Stream read error"_s);
        if (n == 0) break;
        // Checked piece by piece, because a sequential device does not tell its total size
        // beforehand.
        checkSourceSize(data.size() + n);
        data.append(piece, n);
    }
    return data;
}

bool writeStream(QIODevice& ATarget, const QByteArray& AData)
{
    if (auto* buffer = qobject_cast<QBuffer*>(&ATarget)) ensureOpen(*buffer);
    return ATarget.write(AData) == AData.size();
}

// Created or replaced whole: the old file stays as it was unless every byte was written.
// Unbuffered, because a buffered QSaveFile reports a write that fails part-way (disk full,
// size limit) as complete and then commits the truncated file.
void writeFile(const QString& APath, const QByteArray& AData)
{
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Exception(u"Cannot create file \"%1\". %2"_s.arg(APath, file.errorString()));
    if (file.write(AData) != AData.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Exception(u"Cannot write file \"%1\". %2"_s.arg(APath, reason));
    }
    if (!file.commit()) throw Exception(u"Cannot write file \"%1\". %2"_s.arg(APath, file.errorString()));
}

QByteArray encipher(const TVMEncrypt& AEncrypt, const QByteArray& APlain)
{
    const auto crypt = AEncrypt.CreateCrypt();
    const int size = static_cast<int>(APlain.size());
    // The buffer must hold the padding too: 13 plain bytes need 16 bytes, 16 need 24.
    QByteArray result(crypt->OutputSize(size), Qt::Uninitialized);
    result.resize(crypt->Encode(APlain.constData(), result.data(), size));
    return result;
}

// Throws for invalid cipher text (EAssertionFailed for a length that is not a whole
// number of blocks, Exception "Crypt Error" for bad padding or no block); the refusal is
// logged first.
QByteArray decipher(TfeCrypt& ACrypt, const QByteArray& ACipher)
{
    const int size = static_cast<int>(ACipher.size());
    try {
        // Decode() writes whole blocks, padding included, before it reports the plain length; 16
        // cipher bytes that hold 13 plain ones are cut to 13 by resize().
        QByteArray result(ACrypt.OutputSize(size), Qt::Uninitialized);
        result.resize(ACrypt.Decode(ACipher.constData(), result.data(), size));
        return result;
    } catch (const std::exception& e) {
        VMLog(u"TVMEncrypt.DecryptFile"_s,
              u"invalid cipher text (%1 bytes) -> %2"_s.arg(QString::number(size), exceptionMessage(e)),
              TVMLogType::ltExclamation);
        throw;
    }
}

}  // namespace

// --- TVMEncrypt ----------------------------------------------------------------------------------

std::unique_ptr<TfeCrypt> TVMEncrypt::CreateCrypt() const
{
    // Built once, on the first call; each driver copies the bytes into a block of its own.
    static const QByteArray vector = initialVector();
    return std::make_unique<TfeCryptCBC>(VMAnsiEncode(PKey), new TfeBlowFish, vector.constData(),
                                         static_cast<int>(vector.size()), TfePaddingMode::pmOneAndZeroes, true);
}

bool TVMEncrypt::EncryptFile(const QString& ASource, const QString& ATarget)
{
    writeFile(ATarget, encipher(*this, readFile(ASource)));
    return true;
}

bool TVMEncrypt::EncryptFile(const QString& ASource, QIODevice& ATarget)
{
    return writeStream(ATarget, encipher(*this, readFile(ASource)));
}

bool TVMEncrypt::EncryptFile(QBuffer& ASource, const QString& ATarget)
{
    writeFile(ATarget, encipher(*this, readMemory(ASource)));
    return true;
}

bool TVMEncrypt::EncryptFile(QBuffer& ASource, QIODevice& ATarget)
{
    return writeStream(ATarget, encipher(*this, readMemory(ASource)));
}

bool TVMEncrypt::DecryptFile(const QString& ASource, const QString& ATarget)
{
    // Reading stays outside the try block: its failure throws, while a failure of deciphering or
    // writing ends in false.
    const QByteArray data = readFile(ASource);
    const auto crypt = CreateCrypt();
    try {
        writeFile(ATarget, decipher(*crypt, data));
        return true;
    } catch (const std::exception& e) {
        VMDebugOut(exceptionMessage(e));
    } catch (...) {
    }
    return false;
}

bool TVMEncrypt::DecryptFile(const QString& ASource, QBuffer& ATarget)
{
    const QByteArray data = readFile(ASource);
    const auto crypt = CreateCrypt();
    try {
        // decipher() finishes or throws before writeStream() is entered, so invalid cipher text
        // adds nothing to ATarget.
        return writeStream(ATarget, decipher(*crypt, data));
    } catch (...) {
        return false;
    }
}

bool TVMEncrypt::DecryptFile(QIODevice& ASource, QBuffer& ATarget)
{
    const QByteArray data = readStream(ASource);
    const auto crypt = CreateCrypt();
    try {
        return writeStream(ATarget, decipher(*crypt, data));
    } catch (...) {
        return false;
    }
}

bool TVMEncrypt::DecryptFile(QIODevice& ASource, const QString& ATarget)
{
    const QByteArray data = readStream(ASource);
    const auto crypt = CreateCrypt();
    try {
        writeFile(ATarget, decipher(*crypt, data));
        return true;
    } catch (...) {
        return false;
    }
}

// --- Routines ------------------------------------------------------------------------------------

namespace {

// The blank key is replaced here and not in SetKey(), so a TVMEncrypt used directly takes its key
// as given.
TVMEncrypt encryptWith(const QString& AKey)
{
    TVMEncrypt encrypt;
    encrypt.SetKey(effectiveKey(AKey));
    return encrypt;
}

}  // namespace

bool VMEncryptFile(const QString& ASourceFile, const QString& ATargetFile, const QString& AKey)
{
    if (!VMFileExists(ASourceFile)) return false;
    return encryptWith(AKey).EncryptFile(ASourceFile, ATargetFile);
}

bool VMEncryptStreamToFile(QBuffer& AStream, const QString& ATargetFile, const QString& AKey)
{
    return encryptWith(AKey).EncryptFile(AStream, ATargetFile);
}

bool VMEncryptFileInPlace(const QString& AFile, const QString& AKey)
{
    if (!VMFileExists(AFile)) return false;
    QBuffer memory;
    memory.open(QIODevice::ReadWrite);
    if (!encryptWith(AKey).EncryptFile(AFile, memory)) return false;
    // Only the save is covered: exceptions from reading the file have already passed through to
    // the caller.
    try {
        writeFile(AFile, memory.data());
    } catch (...) {
        return false;
    }
    return true;
}

bool VMDecryptFile(const QString& ASourceFile, QBuffer& AStream, const QString& AKey)
{
    return encryptWith(AKey).DecryptFile(ASourceFile, AStream);
}

bool VMDecryptStream(QIODevice& ASource, QBuffer& AStream, const QString& AKey)
{
    try {
        // DecryptFile() turns bad cipher text into false itself, so what arrives below comes from
        // before its try block, such as a failed read.
        return encryptWith(AKey).DecryptFile(ASource, AStream);
    } catch (const std::exception& e) {
        VMLog(u"VMDecryptFile"_s, u"decrypt failure -> "_s + exceptionMessage(e), TVMLogType::ltExclamation);
    }
    return false;
}

bool VMDecryptFileInPlace(const QString& AFile, const QString& AKey)
{
    // There is no test for a missing file as in VMEncryptFileInPlace(); a file that cannot be
    // opened throws from readFile().
    QBuffer memory;
    memory.open(QIODevice::ReadWrite);
    if (!encryptWith(AKey).DecryptFile(AFile, memory)) return false;
    try {
        writeFile(AFile, memory.data());
    } catch (...) {
        return false;
    }
    return true;
}

bool VMDecryptStreamInPlace(QBuffer& AStream, const QString& AKey)
{
    ensureOpen(AStream);
    // A second buffer is needed: reading leaves AStream at its end, and plain bytes written there
    // would follow the cipher text.
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    if (!encryptWith(AKey).DecryptFile(AStream, plain)) return false;
    // Checked before clearing: a stream that cannot take the plain bytes keeps its content.
    if (!AStream.isWritable()) return false;
    const QByteArray& data = plain.data();
    // The position goes back before the content is cleared; otherwise the first write would land
    // behind a gap.
    AStream.seek(0);
    AStream.buffer().clear();
    // 2500000 bytes go out in pieces of 1048576, 1048576 and 402848.
    for (qint64 offset = 0; offset < data.size(); offset += CopyPiece) {
        const qint64 n = qMin(CopyPiece, data.size() - offset);
        if (AStream.write(data.constData() + offset, n) != n) return false;
    }
    return true;
}
