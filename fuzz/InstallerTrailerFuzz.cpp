// Feeds arbitrary bytes as an installer file to the trailer reader and the payload
// extraction. An accepted trailer's sizes are never negative and add up to the file's length;
// nothing is ever written outside the target folder.

#include "VMInstaller.h"
#include "VMIniFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("installer"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    TVMIniFile ini;
    qint64 image = 0, zip = 0, extracted = 0, iniSize = 0;
    if (VMReadInstallerTrailer(file, image, zip, extracted, iniSize, &ini)) {
        if (image < 0 || zip < 0 || extracted < 0 || iniSize < 0) std::abort();
        if (image + zip + iniSize + VMInstallerTrailerSize != qint64(ASize)) std::abort();
        const QString target = dir.filePath(QStringLiteral("target"));
        VMExtractInstallerPayload(file, target, true);
        // Only the target and the installer file itself may exist in the folder.
        for (const QString& name : QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (name != QStringLiteral("installer") && name != QStringLiteral("target")) std::abort();
        QDir(target).removeRecursively();
    }
    return 0;
}
