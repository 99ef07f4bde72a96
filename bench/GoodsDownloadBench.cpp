// SEC_DOWNLOAD_GOODS of 20 archives (10 MiB each, 200 MiB in all) from the loopback order-server
// peer: download, SHA-1 check against goodshash.ini and unpack, from the request text to the
// reply, beside `curl` of the same archives from the same peer, `sha1sum` of them and
// `unzip -o` of each in the same run. Aim: no slower than the tools.
// Every run starts without local archives and without the unpacked files. The archives hold
// incompressible stored entries, as goods archives of JPEG and PNG images mostly do.
// Run: GoodsDownloadBench

#include "BenchReport.h"
#include "QeDownloadTestSupport.h"
#include "QeImportRoutes.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMGoods.h"
#include "VMKioskData.h"
#include "VMKioskManager.h"
#include "VMOrderPeer.h"
#include "VMZip.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Measures one goods download request end to end and compares it with command-line tools doing the
// same work on the same archives. setUp() starts the peer, builds the kernel and one goods,
// generates the archives in memory and registers them with the peer, and writes the list of their
// hashes. BM_DownloadGoods sends the request and runs an event loop until the reply is there;
// BM_CurlSha1sumUnzip runs the tools one after another. Both wipe their earlier output before
// starting the clock and pass their time to record(), whose best values main() prints.
constexpr int ArchiveCount = 20;
constexpr int EntriesPerArchive = 10;
constexpr qint64 EntrySize = 1024 * 1024;

QTemporaryDir* g_dir = nullptr;
TVMOrderPeer* g_peer = nullptr;
TVMCatalog* g_catalog = nullptr;
TDownloadTestKernel* g_kernel = nullptr;
// Created without an owner and only lent to the kernel, so tearDown() deletes it.
TcmGoods* g_goods = nullptr;
// Archive file names, filled by setUp(); the tools' command lines are built from them.
QStringList g_names;
double g_best[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};  // request, tools

// Returns the finished zip as bytes, or an empty array if the file can't be opened. Every call
// reuses the same path, so the previous file is removed first. The generator comes in by reference
// and carries on from call to call, which makes each archive's contents different.
QByteArray makeArchive(int AIndex, std::mt19937_64& ARandom)
{
    const QString path = g_dir->path() + QStringLiteral("/made.zip");
    QFile::remove(path);
    TVMZip zip;
    zip.NewZip(path, QString(), 0, TzpCompressionLevel::clStore);
    QByteArray data(EntrySize, Qt::Uninitialized);
    for (int e = 0; e < EntriesPerArchive; ++e) {
        // EntrySize is a multiple of 8, so 131,072 values fill the uninitialized buffer with
        // nothing left over.
        for (qint64 i = 0; i + 8 <= EntrySize; i += 8) {
            const quint64 value = ARandom();
            std::memcpy(data.data() + i, &value, 8);
        }
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        // The entry name uses a backslash, as in design3\image7.jpg. The check in BM_DownloadGoods
        // looks for design19/image9.jpg, so unpacking has to turn the backslash into a folder.
        zip.AddStream(&buffer, QStringLiteral("design%1\\image%2.jpg").arg(AIndex).arg(e), QString());
    }
    // The archive must be saved and closed before its bytes are read back from the file.
    zip.SaveZip();
    zip.CloseZip();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// False means the peer didn't start or the hash list wasn't written in full. The globals may then
// be only partly set, which tearDown() copes with.
bool setUp()
{
    g_dir = new QTemporaryDir;
    g_peer = new TVMOrderPeer;
    TVMOrderPeerOptions options;
    options.Https = false;
    if (!g_peer->Start(options)) {
        std::fprintf(stderr, "peer: %s\n", qPrintable(g_peer->ErrorText()));
        return false;
    }
    g_catalog = new TVMCatalog;
    g_catalog->Exts().SetDefaultExtSetting();
    g_kernel = new TDownloadTestKernel;
    g_kernel->SetCatalog(g_catalog);
    g_kernel->StartOrder(g_dir->path() + QStringLiteral("/app"));
    g_kernel->Recognize().WatcherInterval = 3600 * 1000;
    // The archives are registered below under updater/, and curl asks for /downloads/updater/ on
    // the same peer, so both sides fetch the same bytes.
    g_kernel->Root = g_peer->Url(QStringLiteral("/downloads/"));
    TcmKioskData* kd = g_kernel->KD();
    kd->SetKioskType(TcmKioskType::ktFTP);
    kd->SetID(99);
    kd->SetHttpURL(g_peer->Url(QStringLiteral("/dlscript/")));
    kd->SetScriptPassword(QStringLiteral("script-pw"));

    g_goods = new TcmGoods(nullptr);
    g_goods->GoodsType = QStringLiteral("P");
    g_goods->GoodsId = QStringLiteral("001");
    g_goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
    g_goods->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
    g_goods->CustomPrintSetting.EditWithDesign = true;
    // The benchmark deletes this folder before each run and later looks for the unpacked image in
    // it.
    g_goods->GoodsDir = g_kernel->Dirs().Goods + QStringLiteral("P-001/");
    g_kernel->SetCurrentGoods(g_goods);

    std::mt19937_64 random(11);
    QByteArray hashList = "[Hash]\r\n";
    for (int i = 0; i < ArchiveCount; ++i) {
        const QString name = QStringLiteral("P-001_%1.zip").arg(i, 2, 10, QLatin1Char('0'));
        const QByteArray archive = makeArchive(i, random);
        g_peer->AddDownload(QStringLiteral("updater/") + name, archive);
        // Adds one line per archive, such as P-001_00.zip= followed by 40 hex digits. The hash is
        // taken from the very bytes given to the peer.
        hashList += name.toUtf8() + '=' + QCryptographicHash::hash(archive, QCryptographicHash::Sha1).toHex() + "\r\n";
        g_names << name;
    }
    QDir().mkpath(g_kernel->Dirs().Goods);
    // The list lies beside the P-001 folder, not in it, so deleting that folder between runs
    // leaves it in place.
    QFile list(g_kernel->Dirs().Goods + QStringLiteral("goodshash.ini"));
    return list.open(QIODevice::WriteOnly) && list.write(hashList) == hashList.size();
}

// Also works after a failed setUp(): deleting a null pointer does nothing, and the kernel is
// tested before use. The kernel lets go of the catalog and is deleted before the goods and the
// catalog it was given.
void tearDown()
{
    if (g_kernel) g_kernel->SetCatalog(nullptr);
    delete g_kernel;
    delete g_goods;
    delete g_catalog;
    delete g_peer;
    delete g_dir;
}

// Slot 0 is the request, slot 1 the tools. SetIterationTime() takes seconds, hence the division.
void record(benchmark::State& AState, int ASlot, double AMs)
{
    AState.SetIterationTime(AMs / 1000.0);
    g_best[ASlot] = std::min(g_best[ASlot], AMs);
}

// Runs the main thread's event loop, as the program does, until the request's reply.
bool waitForReply(const std::string& AID)
{
    QEventLoop loop;
    QTimer check;
    // Polling every 2 ms can add about that much to the measured time, little beside a 200 MiB
    // download.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!g_kernel->RepliesTo(AID.c_str()).empty()) loop.quit();
    });
    check.start(2);
    // Gives up after 600 seconds. With the loop as context object, the pending call is dropped if
    // the loop is destroyed first.
    QTimer::singleShot(600 * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // Asks again, because the loop also ends on the timeout.
    return !g_kernel->RepliesTo(AID.c_str()).empty();
}

void BM_DownloadGoods(benchmark::State& AState)
{
    int run = 0;
    for (auto _ : AState) {
        QDir(g_kernel->Dirs().GoodsArchive).removeRecursively();
        QDir(g_goods->GoodsDir).removeRecursively();
        // A new id for each iteration, dl1, dl2 and so on; with a repeated one, the previous
        // iteration's reply would end the wait at once.
        const std::string id = "dl" + std::to_string(++run);
        QElapsedTimer timer;
        timer.start();
        g_kernel->Request(id.c_str(), "SEC_DOWNLOAD_GOODS");
        const bool answered = waitForReply(id);
        record(AState, 0, timer.nsecsElapsed() / 1e6);
        if (!answered || g_kernel->RepliesTo(id.c_str()).front().value("success", false) != true) {
            AState.SkipWithError(answered ? g_kernel->RepliesTo(id.c_str()).front().dump().c_str() : "no reply");
            break;
        }
        // The last entry of the last archive: indexes 19 and 9 follow from 20 archives of 10
        // entries, so this name has to change with those constants.
        if (!QFileInfo::exists(g_goods->GoodsDir + QStringLiteral("design19/image9.jpg"))) {
            AState.SkipWithError("not unpacked");
            break;
        }
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * ArchiveCount * EntriesPerArchive * EntrySize);
}

// True only if the program started, ended within 600 seconds and returned 0. Its standard output
// is discarded, which keeps sha1sum's lines off the console.
bool run(const QString& AProgram, const QStringList& AArgs)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(AProgram, AArgs);
    return process.waitForFinished(600 * 1000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void BM_CurlSha1sumUnzip(benchmark::State& AState)
{
    const QString archives = g_dir->path() + QStringLiteral("/tools/archives/");
    const QString target = g_dir->path() + QStringLiteral("/tools/goods/");
    for (auto _ : AState) {
        QDir(g_dir->path() + QStringLiteral("/tools")).removeRecursively();
        QDir().mkpath(archives);
        QDir().mkpath(target);
        QStringList curl{QStringLiteral("-s"), QStringLiteral("-f")};
        QStringList sums;
        for (const QString& name : g_names) {
            // One curl process fetches all the archives, each given as a target file and its
            // address. With -f an HTTP error isn't saved as if it were an archive.
            curl << QStringLiteral("-o") << archives + name << g_peer->Url(QStringLiteral("/downloads/updater/") + name);
            sums << archives + name;
        }
        QElapsedTimer timer;
        timer.start();
        bool ok = run(QStringLiteral("curl"), curl) && run(QStringLiteral("sha1sum"), sums);
        // The call stands left of && ok, so every archive is unpacked even after an earlier
        // failure, and the failure is still remembered.
        for (const QString& name : g_names)
            ok = run(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"), archives + name,
                                                 QStringLiteral("-d"), target}) &&
                 ok;
        record(AState, 1, timer.nsecsElapsed() / 1e6);
        if (!ok) {
            AState.SkipWithError("a tool failed");
            break;
        }
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * ArchiveCount * EntriesPerArchive * EntrySize);
}

// Manual time makes the library use the value from record(), which leaves the deleting of old
// files and the checks out of the result.
BENCHMARK(BM_DownloadGoods)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CurlSha1sumUnzip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Routes are registered before the kernel exists and any request is sent.
    QeRegisterImportRoutes();
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        tearDown();
        return 1;
    }
    VMBenchRunAll();
    std::printf("best ms: SEC_DOWNLOAD_GOODS %.0f, curl + sha1sum + unzip -o %.0f; ratio %.2fx (aim: at most 1x)\n",
                g_best[0], g_best[1], g_best[0] / g_best[1]);
    VMBenchSummary({.Row = "download goods", .Ours = g_best[0], .Reference = g_best[1], .Unit = "ms",
                    .OursThreads = "1 (unzip up to 8)", .ReferenceName = "curl + sha1sum + unzip -o"});
    tearDown();
    return 0;
}
