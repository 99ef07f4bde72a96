#pragma once
// The file cipher: whole files and memory streams enciphered with a text key. Blowfish in
// CBC mode with one-and-zeroes padding, a fixed initialisation vector (a build constant)
// and the key's CP932 bytes as the Blowfish key. The enciphered form is the raw cipher
// text of 8 * (n div 8 + 1) bytes for n plain bytes: no header, no check value; a wrong
// key is noticed only when the padding comes out wrong.
//
// Memory streams are QBuffers; one that is not open is opened for reading and writing.
// Targets named by a path are written whole (temporary file, then rename), so a failure
// never leaves a half-written file. Sources must stay below 2 GiB.

#include "VMEncryptCryptUtils.h"

#include <QString>

#include <memory>

class QBuffer;
class QIODevice;

class TVMEncrypt
{
public:
    // The key text, used as it stands (no default for a blank key).
    const QString& Key() const { return PKey; }
    void SetKey(const QString& AKey) { PKey = AKey; }

    // A new driver: CBC over a new Blowfish that the driver owns.
    std::unique_ptr<TfeCrypt> CreateCrypt() const;

    // Enciphering. Sources are read whole (a memory stream from position 0); a stream
    // target is written at its position and a failed write gives false. Other failures
    // (opening, reading, creating or writing a file) throw Exception.
    bool EncryptFile(const QString& ASource, const QString& ATarget);
    bool EncryptFile(const QString& ASource, QIODevice& ATarget);
    bool EncryptFile(QBuffer& ASource, const QString& ATarget);
    bool EncryptFile(QBuffer& ASource, QIODevice& ATarget);

    // Deciphering. False, with nothing written, for invalid cipher text (a length that is
    // not a whole number of blocks, no block at all, bad padding; logged) and when writing
    // the target fails. Opening or reading the source throws Exception.
    bool DecryptFile(const QString& ASource, const QString& ATarget);
    bool DecryptFile(const QString& ASource, QBuffer& ATarget);
    bool DecryptFile(QIODevice& ASource, QBuffer& ATarget);
    bool DecryptFile(QIODevice& ASource, const QString& ATarget);

private:
    QString PKey;
};

// The routines below use the built-in default key in place of a key that is empty or
// holds only spaces and control characters; any other key is used unchanged.

// Source file into target file. False, with no target made, when the source is missing;
// other failures throw.
bool VMEncryptFile(const QString& ASourceFile, const QString& ATargetFile, const QString& AKey);
// The whole memory stream (from position 0) into the target file; failures throw.
bool VMEncryptStreamToFile(QBuffer& AStream, const QString& ATargetFile, const QString& AKey);
// Enciphers the file over itself. False when it is missing or cannot be saved (then it is
// untouched); open and read failures throw.
bool VMEncryptFileInPlace(const QString& AFile, const QString& AKey);
// Plain bytes written into AStream at its position (nothing is cleared; the position ends
// behind them). False for invalid cipher text or a failed write. A file that cannot be
// opened or read throws.
bool VMDecryptFile(const QString& ASourceFile, QBuffer& AStream, const QString& AKey);
// As VMDecryptFile with the whole source stream from position 0; a failure to read the
// source is logged (section "VMDecryptFile") and gives false.
bool VMDecryptStream(QIODevice& ASource, QBuffer& AStream, const QString& AKey);
// Deciphers the file over itself. False for invalid cipher text or a failed save, the file
// untouched; open and read failures throw.
bool VMDecryptFileInPlace(const QString& AFile, const QString& AKey);
// Replaces the stream's content by its plain bytes, position at the end. False for
// invalid cipher text or a stream that cannot be written, the stream untouched.
bool VMDecryptStreamInPlace(QBuffer& AStream, const QString& AKey);
