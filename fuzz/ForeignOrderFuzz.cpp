// Feeds arbitrary bytes to the readers of order folders written by other order terminals.
// The first byte picks the folder: Condition.txt beside the pictures, Condition.txt with a
// DATA folder, order.xml with its frames, or order.ini of a kiosk with its $IMAGE folders
// (the INI sections named after the pictures); the rest is that file. The folder also holds
// a picture named by the input's first line (when it is a plain file name) and a link to a
// picture outside. Whatever the file holds, nothing crashes, every file taken lies in the
// folder, and each one's display name is set. Seeds lie in corpus/ForeignOrderFuzz/; each
// begins with the letter that picks its folder (the first byte plus three, modulo 4: A to D
// above).

#include "FuzzScratch.h"
#include "VMFiles.h"
#include "VMProperties.h"
#include "VMShop.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>

namespace {

void writeFile(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(AData);
}

// A name of one part that can be a file of the folder.
bool plainName(const QString& AName)
{
    return !AName.isEmpty() && AName.size() < 100 && AName != QStringLiteral(".") && AName != QStringLiteral("..") &&
           !AName.contains(u'/') && !AName.contains(QChar(0));
}

struct TSetup
{
    TFuzzScratch Scratch{QStringLiteral("ForeignOrderFuzz")};
    QString Outside;

    TSetup()
    {
        Outside = Scratch.Folder() + QStringLiteral("/outside/secret.jpg");
        writeFile(Outside, "x");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static TSetup setup;
    const QByteArray content(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    const QString folder = setup.Scratch.Folder() + QStringLiteral("/Datas/incoming/");
    QDir(setup.Scratch.Folder() + QStringLiteral("/Datas")).removeRecursively();
    const QString named = QString::fromUtf8(content.left(content.indexOf('\n')).trimmed());

    TcmShopDataManager manager(setup.Scratch.Folder() + QStringLiteral("/Datas"), QString());
    using TReader = bool (TcmShopDataManager::*)(const QString&, TVMFilesEx*, TVMProperties*);
    TReader reader = nullptr;
    QString pictures = folder;
    switch ((AData[0] + 3) % 4) {
    case 0:
        writeFile(folder + QStringLiteral("Condition.txt"), content);
        reader = &TcmShopDataManager::GetFilesFromF02;
        break;
    case 1:
        writeFile(folder + QStringLiteral("Condition.txt"), content);
        pictures = folder + QStringLiteral("DATA/sub/");
        reader = &TcmShopDataManager::GetFilesFromF04;
        break;
    case 2:
        writeFile(folder + QStringLiteral("order.xml"), content);
        reader = &TcmShopDataManager::GetFilesFromF03;
        break;
    default:
        writeFile(folder + QStringLiteral("order.ini"), content);
        pictures = folder + QStringLiteral("$IMAGE/A/");
        writeFile(folder + QStringLiteral("$IMAGE/B/clip.mp4"), "x");
        reader = &TcmShopDataManager::GetFilesFromQuentarKiosk;
        break;
    }
    writeFile(pictures + QStringLiteral("a.jpg"), "x");
    writeFile(pictures + QStringLiteral("B.JPG"), "x");
    if (plainName(named)) writeFile(pictures + named, "x");
    QDir().mkpath(pictures);
    QFile::link(setup.Outside, pictures + QStringLiteral("away.jpg"));

    const QString canonical = QFileInfo(folder).canonicalFilePath() + u'/';
    for (bool automatic : {false, true}) {
        TVMFilesEx files;
        TVMProperties properties;
        const bool read = automatic ? manager.GetFilesAuto(folder, &files, &properties)
                                    : (manager.*reader)(folder, &files, &properties);
        if (!read) continue;
        for (int i = 0; i < files.Count(); ++i) {
            const TVMFileEx* file = files.Items(i);
            FuzzCheck(QFileInfo(file->Path()).canonicalFilePath().startsWith(canonical));
            FuzzCheck(!file->Props().GetString(QStringLiteral("Name")).isEmpty());
        }
    }
    return 0;
}
