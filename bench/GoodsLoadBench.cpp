// The goods list's LoadFromDir over 500 generated goods folders (prints, custom prints with
// their design settings, video discs with music), warm, beside OpenSSL's BF-CBC deciphering
// the same goods.ini bytes in memory: the floor of the load. Aim: the load under 300 ms.
// Run: GoodsLoadBench [--benchmark_repetitions=N]

#include "BenchFiles.h"
#include "BenchReport.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMGoods.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>

namespace {

// The goods tree is made once, before any timing, and both benchmarks then work from globals that
// main sets up. While writing the folders, the code reads each enciphered goods.ini back into
// memory, so one benchmark goes through the directory and its files while the other only deciphers
// the kept bytes. The cipher must be fetched and the goods made before the benchmarks run, and the
// temporary folder has to outlive them.
constexpr int GoodsCount = 500;

// Points at a local of main, so it is valid only until main returns.
QTemporaryDir* g_dir = nullptr;
QList<QByteArray> g_enciphered;  // every goods.ini as it lies on disk
EVP_CIPHER* g_bfCbc = nullptr;

QString goodsRoot()
{
    return g_dir->path() + QStringLiteral("/Goods/");
}

void makeGoods()
{
    for (int i = 0; i < GoodsCount; ++i) {
        // The number is padded to four digits: i = 7 gives "g0007/".
        const QString folder = goodsRoot() + QStringLiteral("g%1/").arg(i, 4, 10, QChar(u'0'));
        QByteArray ini = "[Goods]\nVersion=4\nName=Goods " + QByteArray::number(i) +
                         "\nTags.Count=2\nTags.0=photo\nTags.1=gift\n[DefaultPrice]\nBasePrice=100\nPrice1=30\n"
                         "Limit1=9999\n[Extension]\nJpg=TRUE\nHeic=TRUE\n";
        // The remainder spreads the 500 goods almost evenly: 167 prints, 167 custom prints and 166
        // video discs. Each case opens [Goods] a second time to add its Code, because the shared
        // text has already moved on to [Extension].
        switch (i % 3) {
        case 0:
            ini += "[Goods]\nCode=PRA-B" + QByteArray::number(i) +
                   "\n[Print]\nMode=pmNormal\nAspectX=127\nAspectY=89\nKindOfSize=L\nAllowFrame=TRUE\n";
            break;
        case 1:
            ini += "[Goods]\nCode=PRA-C" + QByteArray::number(i) +
                   "\n[Print]\nMode=pmCustom\nAspectX=127\nAspectY=89\nKindOfSize=L\n";
            VMBenchWriteFile(folder + QStringLiteral("customprint.ini"),
                             "[General]\nPSDFile=design.psd\nImageNum=4\nCustomStringNum=2\nDiscNoNum=1\n"
                             "[DefaultString]\nSize=12\n[Image_0]\nName_Size=8\n");
            VMBenchWriteFile(folder + QStringLiteral("design.psd"), "psd");
            VMBenchWriteFile(folder + QStringLiteral("Element/design.ini"), "[Design]\nImage_0_X=10\n");
            break;
        default:
            ini += "[Goods]\nCode=DIA-V" + QByteArray::number(i) +
                   "\n[Disc]\nType=dtDVD\nMaxSize=4700000000\nMakeVideo=TRUE\n";
            VMBenchWriteFile(folder + QStringLiteral("makevideo.ini"),
                             "[Info]\nWidth=720\nHeight=480\nAimWidth=720\nAimHeight=480\nMainScript=main.avs\n"
                             "BGM0=bgm0.mp3\nBGM1=bgm1.mp3\n");
            for (const char* name : {"main.avs", "bgm0.mp3", "bgm1.mp3"})
                VMBenchWriteFile(folder + QString::fromLatin1(name), "x");
            break;
        }
        // A plain print has written no file so far, so its folder may not exist yet; for an
        // existing folder mkpath simply succeeds.
        QDir().mkpath(folder);
        QBuffer plain;
        plain.setData(ini);
        VMEncryptStreamToFile(plain, folder + QStringLiteral("goods.ini"), QString::fromUtf8(VMBuild::ProgramKey));
        QFile file(folder + QStringLiteral("goods.ini"));
        if (file.open(QIODevice::ReadOnly)) g_enciphered.append(file.readAll());
    }
}

void BM_LoadFromDir(benchmark::State& AState)
{
    // A new list on each pass makes every load start from empty; building and destroying it is
    // part of the measured time.
    for (auto _ : AState) {
        TcmGoodsList list;
        list.SetMessageFunc([](const QString&) {});
        // The count is checked as well, so a load that reports success with fewer goods is not
        // timed as a full one. SkipWithError does not leave the loop by itself, hence the return.
        if (!list.LoadFromDir(goodsRoot(), QString()) || list.Count() != GoodsCount) {
            AState.SkipWithError("the goods did not load");
            return;
        }
        benchmark::DoNotOptimize(list.Count());
    }
}

// Deciphering only: the IV and the padding do not change the work.
void BM_OpenSslDecipher(benchmark::State& AState)
{
    const QByteArray key(VMBuild::ProgramKey);
    const unsigned char iv[8] = {};
    QByteArray out;
    for (auto _ : AState) {
        for (const QByteArray& in : g_enciphered) {
            out.resize(in.size() + 16);
            // A new context per file puts the key setup into the floor each time. For Blowfish
            // that costs about as much as enciphering 4 KB, far more than these short texts do.
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int n1 = 0, n2 = 0;
            // Blowfish takes keys of varying length, so the cipher is set first without a key,
            // then the length, and only then the key; given at once, the key would be read at the
            // default 16 bytes.
            EVP_CipherInit_ex2(ctx, g_bfCbc, nullptr, nullptr, 0, nullptr);
            EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
            EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), iv, 0, nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                             reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
            EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
            EVP_CIPHER_CTX_free(ctx);
            benchmark::DoNotOptimize(out.data());
        }
    }
}

BENCHMARK(BM_LoadFromDir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslDecipher)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
    // both are named; BF-CBC itself comes from the legacy provider.
    if (!OSSL_PROVIDER_load(nullptr, "default") || !OSSL_PROVIDER_load(nullptr, "legacy")
        || !(g_bfCbc = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr))) {
        std::fprintf(stderr, "OpenSSL's legacy provider (BF-CBC) cannot be loaded: nothing to compare with.\n");
        return 1;
    }
    QTemporaryDir dir;
    g_dir = &dir;
    makeGoods();
    if (!VMBenchInitialize(argc, argv)) return 1;
    TVMBenchTimes times;
    VMBenchRunAll(&times);
    // These two names must match the registered benchmark functions.
    times.Summary({.Row = "goods load", .ReferenceName = "floor: OpenSSL BF-CBC of goods.ini"},
                  "BM_LoadFromDir", "BM_OpenSslDecipher");
    EVP_CIPHER_free(g_bfCbc);
    return 0;
}
