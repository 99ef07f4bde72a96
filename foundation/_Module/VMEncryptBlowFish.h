#pragma once
// Blowfish: 64-bit blocks, 16 rounds, keys of 1 to 72 bytes (longer keys are accepted;
// bytes beyond the 72nd have no effect). The byte form of a block is two big-endian
// 32-bit words (left, right); the value form is the same two words in host order.

#include "VMEncryptCryptUtils.h"

#include <QtGlobal>

class TfeBlowFish final : public TfeCipher
{
public:
    TfeBlowFish();

    QString Algorithm() const override;
    int BlockSize() const override { return 8; }
    // Throws EAssertionFailed for a key of no bytes.
    void Initialize(const void* AKey, int AKeyBytes) override;
    void EncodeValue(const void* ASrc, void* ADst) override;
    void DecodeValue(const void* ASrc, void* ADst) override;
    void ValueToStream(const void* ASrc, void* ADst) override;
    void StreamToValue(const void* ASrc, void* ADst) override;

protected:
    // One call per block: big-endian load, the rounds, big-endian store.
    void EncodeBytes(const void* ASrc, void* ADst) override;
    void DecodeBytes(const void* ASrc, void* ADst) override;

private:
    void EncodeWords(quint32& L, quint32& R) const;
    void DecodeWords(quint32& L, quint32& R) const;

    // The key schedule, in one block so that the rounds address it from one base.
    struct TTables
    {
        quint32 PArray[18];
        quint32 SBoxes[4][256];
    };
    TTables FTables;
};
