#pragma once
// The order settings file (shopdata.ini) as the order server keeps it: enciphered with the
// program key. Both the order upload (an earlier run left it enciphered) and the import of
// server orders read it back as plain text.

#include <QString>

enum class TcmShopDataIniCipher {
    sdcPlain,       // plain already: it holds the order's ":Info" section
    sdcDeciphered,  // deciphered in place
    sdcNotCipher,   // neither plain order settings nor their cipher text; left as it is
    sdcFailed       // cipher text that could not be written back plain (AError says why)
};

// Deciphers AFile in place with AKey when it is not plain already and its plain form reads as
// INI text. Any other section in the raw file is no proof of plain text: cipher text can show
// one by chance. The raw file is read as INI text (and its undecodable bytes logged) only when
// its bytes name that section. A missing file counts as plain. Never throws.
TcmShopDataIniCipher VMDecipherShopDataIniInPlace(const QString& AFile, const QString& AKey,
                                                  QString* AError = nullptr);
