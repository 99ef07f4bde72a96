#pragma once
// A small block-cipher library: the abstract block cipher TfeCipher, the padding modes,
// the block-mode driver TfeCrypt and its CBC mode TfeCryptCBC. A driver holds one cipher
// (owned or borrowed), the initialisation vector and the chaining state; it pads the last
// block and enciphers or deciphers buffers or streams. Each Encode or Decode call starts
// again from the initialisation vector. One thread at a time per driver and cipher.

#include "VMException.h"

#include <QByteArray>

#include <memory>
#include <vector>

class QIODevice;

// A violated length requirement of the cipher library (buffer or stream length not a
// multiple of the block size where one is required, a key of no bytes, sizes that
// overflow). Plain exception: it does not log.
class EAssertionFailed : public Exception
{
public:
    using Exception::Exception;
};

// A block cipher. A block exists in two forms: the byte (stream) form that is stored and
// transmitted, and the cipher's internal (value) form in which it is enciphered.
class TfeCipher
{
public:
    TfeCipher() = default;
    virtual ~TfeCipher() = default;
    TfeCipher(const TfeCipher&) = delete;
    TfeCipher& operator=(const TfeCipher&) = delete;

    virtual QString Algorithm() const = 0;
    // Block length in bytes.
    virtual int BlockSize() const = 0;
    // Sets up the key schedule from AKeyBytes bytes of AKey; nothing in the base class.
    virtual void Initialize(const void* AKey, int AKeyBytes);
    // One block in value form; ASrc and ADst may be the same block.
    virtual void EncodeValue(const void* ASrc, void* ADst) = 0;
    virtual void DecodeValue(const void* ASrc, void* ADst) = 0;
    // Form conversions; the base class copies BlockSize bytes. In place allowed.
    virtual void ValueToStream(const void* ASrc, void* ADst);
    virtual void StreamToValue(const void* ASrc, void* ADst);

    // Initialize with the bytes of AKey.
    void InitializeString(const QByteArray& AKey);
    // One block in byte form: StreamToValue, EncodeValue (or DecodeValue), ValueToStream.
    // ASrc and ADst may be the same block.
    void Encode(const void* ASrc, void* ADst);
    void Decode(const void* ASrc, void* ADst);

protected:
    // What Encode and Decode run: the three steps above. A cipher may fuse them into one
    // call; the result must stay the same.
    virtual void EncodeBytes(const void* ASrc, void* ADst);
    virtual void DecodeBytes(const void* ASrc, void* ADst);
};

enum class TfePaddingMode { pmStandard, pmOneAndZeroes, pmNull, pmSpace, pmNone };

// Block-mode driver. Buffer operations accept ASrc == ADst.
class TfeCrypt
{
public:
    // Calls ACipher->Initialize(AKey, AKeySize) and copies the first min(BlockSize,
    // AVectorSize) bytes of AInitialVector (the rest stays zero). With AAutoFree the
    // driver owns ACipher and deletes it with itself (also when this constructor throws).
    TfeCrypt(const void* AKey, int AKeySize, TfeCipher* ACipher, const void* AInitialVector, int AVectorSize,
             TfePaddingMode APaddingMode, bool AAutoFree);
    // The key given as ANSI text: its bytes are the key.
    TfeCrypt(const QByteArray& AKey, TfeCipher* ACipher, const void* AInitialVector, int AVectorSize,
             TfePaddingMode APaddingMode, bool AAutoFree);
    virtual ~TfeCrypt();
    TfeCrypt(const TfeCrypt&) = delete;
    TfeCrypt& operator=(const TfeCrypt&) = delete;

    TfePaddingMode PaddingMode() const { return FPaddingMode; }
    TfeCipher* Cipher() const { return FCipher; }
    const std::vector<unsigned char>& InitialVector() const { return FInitialVector; }
    const std::vector<unsigned char>& Vector() const { return FVector; }
    int BufferSize() const { return FBufferSize; }
    bool AutoFree() const { return FAutoFree; }

    int BlockSize() const { return FBlockSize; }
    // AInputSize with pmNone, else BlockSize * ((AInputSize + BlockSize) div BlockSize):
    // always a whole block more than the whole blocks of the input.
    int OutputSize(int AInputSize) const;

    // Chaining value := initial vector.
    virtual void StartEncode();
    virtual void StartDecode();
    // Encoding: fills bytes ASize .. BlockSize-1 of the block and returns their count.
    // Decoding (ASize = BlockSize): the padding count of a deciphered block; throws
    // Exception "Crypt Error" when the padding is not valid.
    virtual int Padding(void* AData, int ASize, bool AEncode);
    // Copies ASize bytes, then pads them to a block.
    void MovePadding(const void* ASrc, void* ADst, int ASize);

    // Whole blocks only, chaining on; returns the bytes processed.
    int UpdateEncode(const void* ASrc, void* ADst, int ASize);
    int UpdateDecode(const void* ASrc, void* ADst, int ASize);
    // Whole blocks plus the padded last block; ADst holds OutputSize(ASize) bytes.
    int FinalEncode(const void* ASrc, void* ADst, int ASize);
    // All blocks; returns ASize minus the padding of the last block.
    int FinalDecode(const void* ASrc, void* ADst, int ASize);

    // The cipher text length (ADst holds OutputSize(ASize) bytes).
    int Encode(const void* ASrc, void* ADst, int ASize);
    // The plain length (ADst holds ASize bytes); ASize must be a multiple of BlockSize.
    int Decode(const void* ASrc, void* ADst, int ASize);

    // Stream forms in chunks of BufferSize, from ASrc's position to its end; they give
    // ADst's position afterwards. Read and write failures throw Exception.
    qint64 Encode(QIODevice& ASrc, QIODevice& ADst);
    qint64 Decode(QIODevice& ASrc, QIODevice& ADst);

    // One block with chaining.
    virtual void EncodeBlock(const void* ASrc, void* ADst) = 0;
    virtual void DecodeBlock(const void* ASrc, void* ADst) = 0;

protected:
    std::vector<unsigned char> FVector;     // chaining value
    std::vector<unsigned char> FTempBlock;  // scratch for deciphering in place

private:
    qint64 RunStream(QIODevice& ASrc, QIODevice& ADst, bool AEncode);

    TfePaddingMode FPaddingMode;
    std::unique_ptr<TfeCipher> FOwnedCipher;  // set when AutoFree
    TfeCipher* FCipher;
    int FBlockSize;
    std::vector<unsigned char> FInitialVector;
    int FBufferSize = 8192;
    bool FAutoFree;
};

// Cipher-block chaining: each plain block is XORed with the previous cipher block (the
// initial vector for the first) before it is enciphered.
class TfeCryptCBC : public TfeCrypt
{
public:
    using TfeCrypt::TfeCrypt;

    void EncodeBlock(const void* ASrc, void* ADst) override;
    void DecodeBlock(const void* ASrc, void* ADst) override;
};
