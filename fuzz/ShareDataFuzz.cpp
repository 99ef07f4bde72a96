// Feeds arbitrary bytes to the import of a downloaded share package as its sharedata.ini:
// the folder holds two pictures (one named by the input's first line when that is a plain
// file name) and a file of a type that is not taken. Whatever the file holds, nothing
// crashes, and an order made of it holds only the folder's pictures, each with a one-line
// caption. Seeds lie in corpus/ShareDataFuzz/.

#include "FuzzScratch.h"
#include "VMFiles.h"
#include "VMGoods.h"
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
    QFile file(APath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(AData);
}

struct TSetup
{
    TFuzzScratch Scratch{QStringLiteral("ShareDataFuzz")};
    TcmGoodsList Goods;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TSetup setup;
    const QByteArray input(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const QString share = setup.Scratch.Folder() + QStringLiteral("/share/");
    QDir(share).removeRecursively();
    QDir().mkpath(share);
    writeFile(share + QStringLiteral("sharedata.ini"), input);
    writeFile(share + QStringLiteral("a.jpg"), "aaaa");
    writeFile(share + QStringLiteral("notes.txt"), "n");
    const QString named = QString::fromUtf8(input.left(input.indexOf('\n')).trimmed());
    if (!named.isEmpty() && named.size() < 100 && named != QStringLiteral(".") && named != QStringLiteral("..") &&
        !named.contains(u'/') && !named.contains(QChar(0)) && named.endsWith(QStringLiteral(".jpg")))
        writeFile(share + named, "b");

    TcmShopDataManager manager(setup.Scratch.Folder() + QStringLiteral("/Datas"), QString());
    manager.SetGoodsList(&setup.Goods);
    const int before = manager.Count();
    TcmShopData* order = manager.ShareToShopData(share);
    if (!order) {
        FuzzCheck(manager.Count() == before);
        return 0;
    }
    const QString canonical = QFileInfo(share).canonicalFilePath() + u'/';
    const TVMFilesEx& files = order->FilesAsIs();
    FuzzCheck(files.Count() >= 1);
    for (int i = 0; i < files.Count(); ++i) {
        const TVMFileEx* file = files.Items(i);
        FuzzCheck(QFileInfo(file->Path()).canonicalFilePath().startsWith(canonical));
        FuzzCheck(QFileInfo(file->Path()).suffix() == QStringLiteral("jpg"));
        const QString caption = file->Props().GetString(QStringLiteral("Name"));
        FuzzCheck(!caption.contains(u'\r') && !caption.contains(u'\n'));
    }
    order->SaveShopDataIni(QString());
    return 0;
}
