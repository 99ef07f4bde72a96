// Feeds arbitrary bytes to the goods readers. The first byte picks the file: goods.ini as
// delivered (enciphered bytes as they stand), goods.ini text enciphered here so that the
// reader behind the cipher sees it, customprint.ini of a custom print, makevideo.ini of a
// video disc, or a DPOF file of a camera card. One goods folder, written per input.
// Seeds lie in corpus/GoodsFuzz/; each begins with the letter that picks its file (the first
// byte modulo 5: A to E in the order above). Run with that folder as a second corpus folder.

#include "FuzzScratch.h"
#include "VMBuildConstants.h"
#include "VMDPOF.h"
#include "VMEncrypt.h"
#include "VMGoods.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>

namespace {

// The scratch folder, removed again when the fuzzer ends.
const TFuzzScratch Scratch(QStringLiteral("GoodsFuzz"));
const QString Folder = Scratch.Folder();
const QString GoodsDir = Folder + QStringLiteral("/Goods/g");

void writeFile(const QString& AName, const QByteArray& AData)
{
    QFile file(GoodsDir + u'/' + AName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(AData);
}

void writeGoodsIni(const QByteArray& APlain)
{
    QBuffer plain;
    plain.setData(APlain);
    VMEncryptStreamToFile(plain, GoodsDir + QStringLiteral("/goods.ini"), QString::fromUtf8(VMBuild::ProgramKey));
}

void loadGoods()
{
    TcmGoodsList list;
    list.SetMessageFunc([](const QString&) {});
    list.LoadFromDir(Folder + QStringLiteral("/Goods/"), QString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static const bool made = QDir().mkpath(GoodsDir + QStringLiteral("/Element"));
    (void)made;
    const QByteArray input(reinterpret_cast<const char*>(AData + 1), static_cast<qsizetype>(ASize - 1));
    QFile::remove(GoodsDir + QStringLiteral("/customprint.ini"));
    QFile::remove(GoodsDir + QStringLiteral("/makevideo.ini"));
    switch (AData[0] % 5) {
    case 0:
        writeFile(QStringLiteral("goods.ini"), input);
        loadGoods();
        break;
    case 1:
        writeGoodsIni(input);
        loadGoods();
        break;
    case 2:
        writeGoodsIni("[Goods]\nCode=PRA-C01\nVersion=4\n[DefaultPrice]\n[Print]\nMode=pmCustom\nAspectX=127\n"
                      "AspectY=89\nKindOfSize=L\n[CustomPrint]\nDrawToBaseSheetWhenTimeOfExport=TRUE\n"
                      "[Extension]\nJpg=TRUE\n");
        writeFile(QStringLiteral("customprint.ini"), input);
        writeFile(QStringLiteral("Element/design.ini"), input);
        loadGoods();
        break;
    case 3:
        writeGoodsIni("[Goods]\nCode=DIA-V01\nVersion=4\n[DefaultPrice]\n[Disc]\nType=dtDVD\nMaxSize=1\n"
                      "MakeVideo=TRUE\n[Extension]\nJpg=TRUE\n");
        writeFile(QStringLiteral("makevideo.ini"), input);
        loadGoods();
        break;
    default: {
        writeFile(QStringLiteral("AUTPRINT.MRK"), input);
        const TcmDPOFJobs jobs = LoadDPOFJobs(GoodsDir + QStringLiteral("/AUTPRINT.MRK"), GoodsDir);
        if (!jobs.empty()) FindDPOFJobByPath(jobs, jobs.front().Path);
        break;
    }
    }
    return 0;
}
