/*
 * Drives a block cipher over buffers and devices. TfeCipher transforms one block; TfeCrypt cuts
 * the data into blocks and adds or strips the padding, and a derived class such as TfeCryptCBC
 * supplies the step for one block. A run goes from Start, which resets FVector to the initial
 * vector, through Update for whole blocks to Final, which alone deals with padding. FVector
 * carries the chain from block to block and FTempBlock is scratch space, so one object can serve
 * only one run at a time.
 */
#include "VMEncryptCryptUtils.h"

#include <QIODevice>

#include <algorithm>
#include <climits>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void cryptError()
{
    throw Exception(u"Crypt Error"_s);
}

void require(bool ACondition, const QString& AWhat)
{
    if (!ACondition) throw EAssertionFailed(u"Assertion failed: "_s + AWhat);
}

// Reads up to AWanted bytes, fewer only at the end of the device.
qint64 readFull(QIODevice& ASrc, unsigned char* AData, qint64 AWanted)
{
    // A device may deliver less than asked, so reads are joined; otherwise a chunk could end
    // inside a block.
    qint64 got = 0;
    while (got < AWanted) {
        const qint64 n = ASrc.read(reinterpret_cast<char*>(AData) + got, AWanted - got);
        if (n < 0) throw Exception(u"Stream read error"_s);
        if (n == 0) break;
        got += n;
    }
    return got;
}

void writeAll(QIODevice& ADst, const unsigned char* AData, qint64 ASize)
{
    if (ASize > 0 && ADst.write(reinterpret_cast<const char*>(AData), ASize) != ASize)
        throw Exception(u"Stream write error"_s);
}

void xorBlock(unsigned char* ADst, const unsigned char* ASrc, int ASize)
{
    // One 64-bit step gives the same bytes as eight single ones on any byte order; memcpy spares
    // the pointers an alignment rule.
    if (ASize == 8) {
        quint64 a, b;
        std::memcpy(&a, ADst, 8);
        std::memcpy(&b, ASrc, 8);
        a ^= b;
        std::memcpy(ADst, &a, 8);
        return;
    }
    for (int i = 0; i < ASize; ++i) ADst[i] ^= ASrc[i];
}

}  // namespace

// --- TfeCipher -----------------------------------------------------------------------------------

void TfeCipher::Initialize(const void* /*AKey*/, int /*AKeyBytes*/) {}

// By default the byte form and the value form are the same. memmove allows the two blocks to
// overlap.
void TfeCipher::ValueToStream(const void* ASrc, void* ADst)
{
    if (ASrc != ADst) std::memmove(ADst, ASrc, static_cast<size_t>(BlockSize()));
}

void TfeCipher::StreamToValue(const void* ASrc, void* ADst)
{
    if (ASrc != ADst) std::memmove(ADst, ASrc, static_cast<size_t>(BlockSize()));
}

void TfeCipher::InitializeString(const QByteArray& AKey)
{
    Initialize(AKey.constData(), static_cast<int>(AKey.size()));
}

void TfeCipher::Encode(const void* ASrc, void* ADst)
{
    EncodeBytes(ASrc, ADst);
}

void TfeCipher::Decode(const void* ASrc, void* ADst)
{
    DecodeBytes(ASrc, ADst);
}

// ASrc is read only by the first step and the rest works inside ADst, so overrides of these value
// methods must accept the same pointer for both arguments.
void TfeCipher::EncodeBytes(const void* ASrc, void* ADst)
{
    StreamToValue(ASrc, ADst);
    EncodeValue(ADst, ADst);
    ValueToStream(ADst, ADst);
}

void TfeCipher::DecodeBytes(const void* ASrc, void* ADst)
{
    StreamToValue(ASrc, ADst);
    DecodeValue(ADst, ADst);
    ValueToStream(ADst, ADst);
}

// --- TfeCrypt ------------------------------------------------------------------------------------

TfeCrypt::TfeCrypt(const void* AKey, int AKeySize, TfeCipher* ACipher, const void* AInitialVector, int AVectorSize,
                   TfePaddingMode APaddingMode, bool AAutoFree)
    : FPaddingMode(APaddingMode),
      FOwnedCipher(AAutoFree ? ACipher : nullptr),
      FCipher(ACipher),
      FBlockSize(ACipher ? ACipher->BlockSize() : 0),
      FAutoFree(AAutoFree)
{
    require(FCipher != nullptr, u"cipher"_s);
    require(FBlockSize > 0, u"block size"_s);
    FCipher->Initialize(AKey, AKeySize);
    FInitialVector.assign(static_cast<size_t>(FBlockSize), 0);
    FVector.assign(static_cast<size_t>(FBlockSize), 0);
    FTempBlock.assign(static_cast<size_t>(FBlockSize), 0);
    // A longer vector is cut to one block and a shorter one leaves zeros behind it: 5 bytes in a
    // block of 8 leave three.
    const int copied = std::clamp(AVectorSize, 0, FBlockSize);
    if (copied > 0 && AInitialVector) std::memcpy(FInitialVector.data(), AInitialVector, static_cast<size_t>(copied));
}

TfeCrypt::TfeCrypt(const QByteArray& AKey, TfeCipher* ACipher, const void* AInitialVector, int AVectorSize,
                   TfePaddingMode APaddingMode, bool AAutoFree)
    : TfeCrypt(AKey.constData(), static_cast<int>(AKey.size()), ACipher, AInitialVector, AVectorSize, APaddingMode,
               AAutoFree)
{
}

TfeCrypt::~TfeCrypt() = default;

int TfeCrypt::OutputSize(int AInputSize) const
{
    require(AInputSize >= 0, u"input size"_s);
    if (FPaddingMode == TfePaddingMode::pmNone) return AInputSize;
    require(AInputSize <= INT_MAX - FBlockSize, u"input size"_s);
    // At least one byte of padding is always added here: with blocks of 8, sizes 0 and 7 give 8,
    // and size 8 gives 16.
    return FBlockSize * ((AInputSize + FBlockSize) / FBlockSize);
}

void TfeCrypt::StartEncode()
{
    FVector = FInitialVector;
}

void TfeCrypt::StartDecode()
{
    FVector = FInitialVector;
}

// When encoding, ASize counts the data bytes in the block and the result the bytes added; when
// decoding, ASize is the length of the last block and the result the bytes to cut off.
int TfeCrypt::Padding(void* AData, int ASize, bool AEncode)
{
    require(ASize >= 0 && ASize <= FBlockSize, u"padding size within the block"_s);
    auto* data = static_cast<unsigned char*>(AData);
    if (AEncode) {
        const int count = FBlockSize - ASize;
        switch (FPaddingMode) {
        case TfePaddingMode::pmStandard:
            std::memset(data + ASize, count, static_cast<size_t>(count));
            return count;
        case TfePaddingMode::pmOneAndZeroes:
            if (count > 0) {
                // 5 data bytes in a block of 8 are followed by 80 00 00.
                data[ASize] = 0x80;
                std::memset(data + ASize + 1, 0, static_cast<size_t>(count - 1));
            }
            return count;
        case TfePaddingMode::pmNull:
            std::memset(data + ASize, 0, static_cast<size_t>(count));
            return count;
        case TfePaddingMode::pmSpace:
            std::memset(data + ASize, 0x20, static_cast<size_t>(count));
            return count;
        case TfePaddingMode::pmNone:
            return 0;
        }
        return 0;
    }

    auto trailing = [&](unsigned char AByte) {
        int count = 0;
        while (count < ASize && data[ASize - 1 - count] == AByte) ++count;
        return count;
    };
    switch (FPaddingMode) {
    case TfePaddingMode::pmStandard: {
        // Padding never holds 0 or more than a block; such a count would cut past the data.
        const int count = data[ASize - 1];
        if (count < 1 || count > ASize) cryptError();
        return count;
    }
    case TfePaddingMode::pmOneAndZeroes: {
        const int zeros = trailing(0x00);
        // The all-zero case is tested first, since the index would be -1 there. A block ending in
        // 80 00 00 has zeros = 2 and loses 3 bytes.
        if (zeros == ASize || data[ASize - 1 - zeros] != 0x80) cryptError();
        return zeros + 1;
    }
    case TfePaddingMode::pmNull:
        // Nothing marks where the padding began, so zero bytes at the end of the data in this
        // block are cut off too.
        return trailing(0x00);
    case TfePaddingMode::pmSpace:
        return trailing(0x20);
    case TfePaddingMode::pmNone:
        return 0;
    }
    return 0;
}

void TfeCrypt::MovePadding(const void* ASrc, void* ADst, int ASize)
{
    // The tail may already be in place, as when RunStream() works in one buffer. With ASize 0 the
    // block becomes padding alone.
    if (ASize > 0 && ASrc != ADst) std::memmove(ADst, ASrc, static_cast<size_t>(ASize));
    Padding(ADst, ASize, true);
}

int TfeCrypt::UpdateEncode(const void* ASrc, void* ADst, int ASize)
{
    const auto* src = static_cast<const unsigned char*>(ASrc);
    auto* dst = static_cast<unsigned char*>(ADst);
    // Rounds down to whole blocks: 21 bytes with blocks of 8 give 16, and the caller handles the
    // other 5.
    const int processed = ASize / FBlockSize * FBlockSize;
    for (int i = 0; i < processed; i += FBlockSize) EncodeBlock(src + i, dst + i);
    return processed;
}

int TfeCrypt::UpdateDecode(const void* ASrc, void* ADst, int ASize)
{
    const auto* src = static_cast<const unsigned char*>(ASrc);
    auto* dst = static_cast<unsigned char*>(ADst);
    const int processed = ASize / FBlockSize * FBlockSize;
    for (int i = 0; i < processed; i += FBlockSize) DecodeBlock(src + i, dst + i);
    return processed;
}

int TfeCrypt::FinalEncode(const void* ASrc, void* ADst, int ASize)
{
    const int result = OutputSize(ASize);
    const int processed = UpdateEncode(ASrc, ADst, ASize);
    if (FPaddingMode != TfePaddingMode::pmNone) {
        auto* last = static_cast<unsigned char*>(ADst) + processed;
        MovePadding(static_cast<const unsigned char*>(ASrc) + processed, last, ASize - processed);
        EncodeBlock(last, last);
    }
    return result;
}

int TfeCrypt::FinalDecode(const void* ASrc, void* ADst, int ASize)
{
    const int processed = UpdateDecode(ASrc, ADst, ASize);
    if (processed == 0) {
        // No last block to carry the padding.
        if (FPaddingMode == TfePaddingMode::pmOneAndZeroes) cryptError();
        return 0;
    }
    auto* last = static_cast<unsigned char*>(ADst) + processed - FBlockSize;
    // The padding bytes stay in ADst behind the returned length: 24 bytes with 3 of padding give
    // 21.
    return processed - Padding(last, FBlockSize, false);
}

int TfeCrypt::Encode(const void* ASrc, void* ADst, int ASize)
{
    require(ASize >= 0, u"input size"_s);
    if (FPaddingMode == TfePaddingMode::pmNone) require(ASize % FBlockSize == 0, u"size mod block size = 0"_s);
    StartEncode();
    return FinalEncode(ASrc, ADst, ASize);
}

int TfeCrypt::Decode(const void* ASrc, void* ADst, int ASize)
{
    require(ASize >= 0 && ASize % FBlockSize == 0, u"size mod block size = 0"_s);
    StartDecode();
    return FinalDecode(ASrc, ADst, ASize);
}

qint64 TfeCrypt::Encode(QIODevice& ASrc, QIODevice& ADst)
{
    return RunStream(ASrc, ADst, true);
}

qint64 TfeCrypt::Decode(QIODevice& ASrc, QIODevice& ADst)
{
    return RunStream(ASrc, ADst, false);
}

qint64 TfeCrypt::RunStream(QIODevice& ASrc, QIODevice& ADst, bool AEncode)
{
    const int chunk = FBufferSize / FBlockSize * FBlockSize;
    require(chunk > 0 && chunk % FBlockSize == 0, u"chunk mod block size = 0"_s);
    const bool wholeBlocks = !AEncode || FPaddingMode == TfePaddingMode::pmNone;
    // A size known beforehand is checked before any output; a sequential device is checked only
    // chunk by chunk below.
    if (wholeBlocks && !ASrc.isSequential())
        require((ASrc.size() - ASrc.pos()) % FBlockSize == 0, u"stream size mod block size = 0"_s);

    // With padding, this leaves room for one block more than a chunk, as FinalEncode() pads in
    // place when the last chunk is full.
    std::vector<unsigned char> buffer(static_cast<size_t>(OutputSize(chunk)));
    AEncode ? StartEncode() : StartDecode();
    int n = static_cast<int>(readFull(ASrc, buffer.data(), chunk));
    // A chunk goes through Update only once the source has more to give, so the last one, even if
    // full or empty, is left for Final and its padding.
    while (!ASrc.atEnd()) {
        if (wholeBlocks) require(n % FBlockSize == 0, u"stream size mod block size = 0"_s);
        AEncode ? UpdateEncode(buffer.data(), buffer.data(), n) : UpdateDecode(buffer.data(), buffer.data(), n);
        writeAll(ADst, buffer.data(), n);
        n = static_cast<int>(readFull(ASrc, buffer.data(), chunk));
    }
    if (wholeBlocks) require(n % FBlockSize == 0, u"stream size mod block size = 0"_s);
    const int last =
        AEncode ? FinalEncode(buffer.data(), buffer.data(), n) : FinalDecode(buffer.data(), buffer.data(), n);
    writeAll(ADst, buffer.data(), last);
    // This is the target's position, which includes bytes in front of the place where writing
    // began.
    return ADst.pos();
}

// --- TfeCryptCBC ---------------------------------------------------------------------------------

void TfeCryptCBC::EncodeBlock(const void* ASrc, void* ADst)
{
    // FVector holds the previous cipher block. The plain block is mixed into it and enciphered
    // there, and the result serves as output and as vector for the next block.
    const int size = BlockSize();
    xorBlock(FVector.data(), static_cast<const unsigned char*>(ASrc), size);
    Cipher()->Encode(FVector.data(), FVector.data());
    std::memcpy(ADst, FVector.data(), static_cast<size_t>(size));
}

void TfeCryptCBC::DecodeBlock(const void* ASrc, void* ADst)
{
    const int size = BlockSize();
    // Saved first, because ADst may be ASrc and the next block needs this cipher block as its
    // vector.
    std::memcpy(FTempBlock.data(), ASrc, static_cast<size_t>(size));
    Cipher()->Decode(ASrc, ADst);
    xorBlock(static_cast<unsigned char*>(ADst), FVector.data(), size);
    // The saved cipher block becomes the vector; the old one is overwritten at the next call.
    FVector.swap(FTempBlock);
}
