// GetTree of an order folder of 40 archive volumes of 5 MiB from the loopback peer's FTP
// server (pyftpdlib), checked by sizes, beside `wget -r` of the same tree in the same run.
// Aim: no more than 1.25 times wget's time.
// Run: FtpTreeBench [--benchmark_repetitions=N]

#include "BenchReport.h"
#include "BenchTools.h"
#include "VMFTP.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Times fetching one folder of files over FTP, once with TVMFTP and once with wget, against a
// server process on the same machine. startPeer() writes the files, launches the server and learns
// its port, which both benchmarks then put into their address. Each iteration downloads into a new
// temporary folder and has checkSizes() look at the result, so both sides must leave the files
// directly in its order subfolder. The peer has to be up before any benchmark runs.
constexpr int kVolumes = 40;
constexpr qint64 kVolumeSize = 5 * 1024 * 1024;
// Starts with a slash and has four path parts; wget's --cut-dirs=4 below depends on that number.
const QString kOrder = QStringLiteral("/velto-mar/ordavine_99/datas/240102-VLT-99-00001");

// Declared before g_peer and so destroyed after it: the served folder outlives the process object.
std::unique_ptr<QTemporaryDir> g_dir;
std::unique_ptr<QProcess> g_peer;
int g_ftpPort = 0;

// Returns false if a volume can't be written, the process doesn't start within 10 seconds, or no
// port turns up in 200 tries 50 ms apart, about 10 seconds more.
bool startPeer()
{
    g_dir = std::make_unique<QTemporaryDir>();
    const QString root = g_dir->path() + QStringLiteral("/peer");
    const QString order = root + QStringLiteral("/ftp") + kOrder;
    QDir().mkpath(order);
    QByteArray data(kVolumeSize, Qt::Uninitialized);
    for (int i = 1; i <= kVolumes; ++i) {
        // Seeding with the volume number gives each volume its own contents, the same in every
        // run. The size is a multiple of 4, so 1,310,720 values fill the uninitialized buffer
        // completely.
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        QFile file(order + QStringLiteral("/file.zip.%1").arg(i, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return false;
    }
    g_peer = std::make_unique<QProcess>();
    // A python3 in /usr/bin is preferred to one found earlier in PATH. If neither search finds
    // one, the name stays empty and the start below fails.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty()) python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    g_peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    g_peer->start(python, {QStringLiteral(ORDAVINE_ORDERPEER_SCRIPT), QStringLiteral("--root"), root,
                           QStringLiteral("--parent-pid"), QString::number(QCoreApplication::applicationPid())});
    if (!g_peer->waitForStarted(10000)) return false;
    for (int i = 0; i < 200; ++i) {
        QFile ready(root + QStringLiteral("/ready.json"));
        if (ready.open(QIODevice::ReadOnly)) {
            // A file that is still incomplete doesn't parse and yields port 0, so the loop simply
            // tries again.
            g_ftpPort = QJsonDocument::fromJson(ready.readAll()).object().value(QStringLiteral("ftp_port")).toInt();
            if (g_ftpPort > 0) return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Every volume arrived with its size.
bool checkSizes(const QString& AFolder)
{
    // Looks at this folder only, not below it. A missing folder gives an empty list and fails the
    // count, as does a surplus file.
    const QFileInfoList files = QDir(AFolder).entryInfoList(QDir::Files);
    if (files.size() != kVolumes) return false;
    for (const QFileInfo& info : files)
        if (info.size() != kVolumeSize) return false;
    return true;
}

// Creating the target, connecting, downloading and checking sizes all fall inside the timing; the
// wget side likewise includes its process start and the same check.
void BM_GetTree(benchmark::State& AState)
{
    for (auto _ : AState) {
        QTemporaryDir target;
        TVMFTP ftp;
        ftp.SetHostAddress(QStringLiteral("127.0.0.1:%1").arg(g_ftpPort));
        ftp.SetUserID(QStringLiteral("ftp-user"));
        ftp.SetUserPassword(QStringLiteral("ftp-pw"));
        if (!ftp.Connect() || !ftp.GetTree(kOrder, target.path() + QStringLiteral("/order"))) {
            AState.SkipWithError("GetTree failed");
            return;
        }
        if (!checkSizes(target.path() + QStringLiteral("/order"))) AState.SkipWithError("sizes differ");
    }
    AState.SetBytesProcessed(AState.iterations() * kVolumes * kVolumeSize);
}
// Wall time is needed because the work is partly waiting and partly done in other processes, which
// this process's CPU time would miss.
BENCHMARK(BM_GetTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WgetRecursive(benchmark::State& AState)
{
    const QString wget = QStandardPaths::findExecutable(QStringLiteral("wget"));
    if (wget.isEmpty()) {
        AState.SkipWithError("wget not found");
        return;
    }
    for (auto _ : AState) {
        QTemporaryDir target;
        // -nH drops the host folder and --cut-dirs=4 the four parts of kOrder, so file.zip.001
        // lands directly in order, where checkSizes() expects it. The slash ending the address
        // marks it as a folder.
        if (!VMBenchRunTool(wget,
                            {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-nH"),
                             QStringLiteral("--cut-dirs=4"), QStringLiteral("--no-parent"),
                             QStringLiteral("--user=ftp-user"), QStringLiteral("--password=ftp-pw"),
                             QStringLiteral("-P"), target.path() + QStringLiteral("/order"),
                             QStringLiteral("ftp://127.0.0.1:%1%2/").arg(g_ftpPort).arg(kOrder)},
                            QProcessEnvironment::systemEnvironment(), {}, 600000)) {
            AState.SkipWithError("wget failed");
            return;
        }
        if (!checkSizes(target.path() + QStringLiteral("/order"))) AState.SkipWithError("sizes differ");
    }
    AState.SetBytesProcessed(AState.iterations() * kVolumes * kVolumeSize);
}
BENCHMARK(BM_WgetRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!startPeer()) {
        std::fprintf(stderr, "the FTP peer did not start (python3-pyftpdlib missing?)\n");
        return 1;
    }
    TVMBenchTimes times;
    VMBenchRunAll(&times);
    times.Summary({.Row = "order tree", .ReferenceName = "wget -r"}, "BM_GetTree", "BM_WgetRecursive");
    // Waits for the process to end here, before the globals and the served folder are destroyed
    // after main().
    g_peer->kill();
    g_peer->waitForFinished(5000);
    return 0;
}
