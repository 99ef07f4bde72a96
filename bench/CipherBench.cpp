// Blowfish-CBC over 64 MiB: our cipher beside OpenSSL's BF-CBC (legacy provider) over the
// same bytes, enciphering and deciphering, with the time ratio printed at the end. The output
// buffers are written once before the timing, so that no side pays for their first touch, and
// each side runs a fixed number of iterations.
// Run: CipherBench [--benchmark_repetitions=N]

#include "BenchReport.h"
#include "VMEncryptBlowFish.h"
#include "VMEncryptCryptUtils.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// Times two Blowfish-CBC implementations on the same data and checks ours against the other.
// Before a benchmark runs, main loads OpenSSL's cipher, fills g_plain and has OpenSSL produce
// g_cipher from it. Our encode result must equal g_cipher and our decode must turn g_cipher back
// into g_plain, so our cipher is never checked merely against itself. The times are collected by
// benchmark name, and PrintRatio pairs them afterwards.
constexpr int DataSize = 64 * 1024 * 1024;
constexpr int Iterations = 5;
const QByteArray Key = "bench key 16 byt";
const QByteArray IV = QByteArray::fromHex("0011223344556677");

QByteArray g_plain;
QByteArray g_cipher;  // g_plain enciphered, the input of the decode runs

// Key, IV and the lack of padding must stay the same as in opensslRun, because the outputs are
// compared byte for byte. No padding is possible as DataSize is a multiple of Blowfish's 8-byte
// block.
TfeCryptCBC makeOurs()
{
    return TfeCryptCBC(Key, new TfeBlowFish, IV.constData(), int(IV.size()), TfePaddingMode::pmNone, true);
}

// Fetched once by loadOpenSsl and shared by the calls of opensslRun, which keeps the lookup out of
// the timing.
EVP_CIPHER* g_bfCbc = nullptr;

bool loadOpenSsl()
{
    // Loading a provider explicitly stops the default one from loading on its own.
    if (!OSSL_PROVIDER_load(nullptr, "default") || !OSSL_PROVIDER_load(nullptr, "legacy")) return false;
    g_bfCbc = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    return g_bfCbc != nullptr;
}

// Runs the whole of AIn through a new context, so each call starts again from Key and IV. AOut
// must already have room for the result, as it is written through its raw pointer and not resized.
bool opensslRun(bool AEncrypt, const QByteArray& AIn, QByteArray& AOut)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    // The order matters: the cipher is set first without a key, then the key length, and only then
    // the key and IV, since the key is expanded with the length in force at that moment. The first
    // step that fails ends the chain, and the context is still freed below.
    const bool ok =
        EVP_CipherInit_ex2(ctx, g_bfCbc, nullptr, nullptr, AEncrypt, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_key_length(ctx, int(Key.size())) == 1 &&
        EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(Key.constData()),
                           reinterpret_cast<const unsigned char*>(IV.constData()), AEncrypt, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(AOut.data()), &n1,
                         reinterpret_cast<const unsigned char*>(AIn.constData()), int(AIn.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(AOut.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Without padding the output is as long as the input: n1 is 67108864 and n2 is 0 for the full
    // data.
    return ok && n1 + n2 == AIn.size();
}

// One crypt object serves all passes, and the comparison after the loop sees the output of the
// last. It matches only if Encode starts again from the IV on each call instead of chaining on
// from the pass before.
void BM_OursEncode(benchmark::State& state)
{
    auto crypt = makeOurs();
    QByteArray out(DataSize, 'x');
    for (auto _ : state) {
        crypt.Encode(g_plain.constData(), out.data(), DataSize);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != g_cipher) state.SkipWithError("result differs from OpenSSL's");
    state.SetBytesProcessed(state.iterations() * DataSize);
}

void BM_OpenSslEncode(benchmark::State& state)
{
    QByteArray out(DataSize + 16, 'x');
    for (auto _ : state) {
        if (!opensslRun(true, g_plain, out)) state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * DataSize);
}

// Deciphers what OpenSSL enciphered, so a mistake that our Encode and Decode had in common would
// still show up here.
void BM_OursDecode(benchmark::State& state)
{
    auto crypt = makeOurs();
    QByteArray out(DataSize, 'x');
    for (auto _ : state) {
        crypt.Decode(g_cipher.constData(), out.data(), DataSize);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != g_plain) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(state.iterations() * DataSize);
}

void BM_OpenSslDecode(benchmark::State& state)
{
    QByteArray out(DataSize + 16, 'x');
    for (auto _ : state) {
        if (!opensslRun(false, g_cipher, out)) state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * DataSize);
}

// main looks the results up by these function names, so renaming a benchmark means changing its
// PrintRatio call too; otherwise the pair is silently left out.
BENCHMARK(BM_OursEncode)->Unit(benchmark::kMillisecond)->Iterations(Iterations);
BENCHMARK(BM_OpenSslEncode)->Unit(benchmark::kMillisecond)->Iterations(Iterations);
BENCHMARK(BM_OursDecode)->Unit(benchmark::kMillisecond)->Iterations(Iterations);
BENCHMARK(BM_OpenSslDecode)->Unit(benchmark::kMillisecond)->Iterations(Iterations);

// Prints the pair's rates and time ratio from ATimes, and its summary line.
void PrintRatio(const TVMBenchTimes& ATimes, const char* AWhat, const std::string& AOurs, const std::string& ATheirs)
{
    const double oursMs = ATimes.Ms(AOurs);
    const double theirsMs = ATimes.Ms(ATheirs);
    // Ms gives 0 for a benchmark that was filtered out or failed, and then there is no ratio to
    // print.
    if (oursMs <= 0 || theirsMs <= 0) return;
    // For example, 400 ms against 320 ms gives 64 / 0.4 = 160 MiB/s and 64 / 0.32 = 200 MiB/s,
    // with a time ratio of 1.25. The summary gets the times themselves, so its ratio is the same
    // 1.25.
    const double mib = DataSize / 1048576.0;
    std::printf("%s: ours %.1f MiB/s, OpenSSL %.1f MiB/s, time ratio ours/OpenSSL %.2f (aim <= 1.50), "
                "one thread each\n",
                AWhat, mib / (oursMs / 1000.0), mib / (theirsMs / 1000.0), oursMs / theirsMs);
    VMBenchSummary({.Row = AWhat, .Ours = oursMs, .Reference = theirsMs, .Unit = "ms per 64 MiB",
                    .ReferenceName = "OpenSSL BF-CBC"});
}

}  // namespace

int main(int argc, char** argv)
{
    if (!loadOpenSsl()) {
        std::fprintf(stderr, "OpenSSL's legacy provider (BF-CBC) cannot be loaded: nothing to compare with.\n");
        return 1;
    }
    g_plain.resize(DataSize);
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 engine(42);
    // Copies 8 bytes a step; as DataSize is a multiple of 8, the last copy ends exactly at the end
    // of the buffer.
    for (qsizetype i = 0; i < DataSize; i += 8) {
        const quint64 value = engine();
        std::memcpy(g_plain.data() + i, &value, 8);
    }
    g_cipher.resize(DataSize + 16);
    if (!opensslRun(true, g_plain, g_cipher)) {
        std::fprintf(stderr, "OpenSSL BF-CBC failed\n");
        return 1;
    }
    // Drops the 16 spare bytes given to OpenSSL. BM_OursEncode compares whole arrays, length
    // included, so without this its check would fail.
    g_cipher.resize(DataSize);

    if (!VMBenchInitialize(argc, argv)) return 1;
    TVMBenchTimes times;
    // The benchmarks have to finish before PrintRatio is called, as times is filled while they
    // report.
    VMBenchRunAll(&times);
    PrintRatio(times, "encode", "BM_OursEncode", "BM_OpenSslEncode");
    PrintRatio(times, "decode", "BM_OursDecode", "BM_OpenSslDecode");
    return 0;
}
