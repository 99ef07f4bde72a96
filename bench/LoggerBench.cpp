// Throughput of the logger: 1,000,000 lines from 8 threads through VMLog until they are in
// the log file, beside the same lines formatted and written by one plain buffered writer.
// Prints both times and their ratio at the end, with the most the logger's queue held and the
// process's peak resident memory. Rotation is switched off so that every line stays in the
// one file.

#include "BenchReport.h"
#include "VMLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kLines = 1000000;
constexpr int kPerThread = kLines / kThreads;

using TClock = std::chrono::steady_clock;

double maxResidentMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;  // KiB
}

const QString kSection = QStringLiteral("LoggerBench");

// Messages built beforehand so that the callers' time is the time of VMLog alone.
const std::vector<std::vector<QString>>& messages()
{
    static const auto all = [] {
        std::vector<std::vector<QString>> m(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            m[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i)
                m[t].push_back(QStringLiteral("thread %1 line %2: order item processed").arg(t).arg(i));
        }
        return m;
    }();
    return all;
}

qint64 countLines(const QString& APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    qint64 lines = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        lines += std::count(chunk.begin(), chunk.end(), '\n');
    }
    return lines;
}

void BM_LoggerEightThreads(benchmark::State& AState)
{
    const auto& msgs = messages();
    double slowestCaller = 0;
    double queuePeak = 0;
    for (auto _ : AState) {
        QTemporaryDir dir;
        VMSetLogFile(dir.filePath(QStringLiteral("Log_bench.txt")));
        VMSetLogBackupFile(dir.filePath(QStringLiteral("Log_bench.txt.backup")));
        VMSetErrorFile(dir.filePath(QStringLiteral("Error_bench.txt")));
        VMSetErrorBackupFile(dir.filePath(QStringLiteral("Error_bench.txt.backup")));
        TVMLoggerSettings settings;
        settings.DebugWindowServer = dir.filePath(QStringLiteral("no-viewer"));
        // All lines stay in the one file, where they are counted.
        settings.RotateSize = std::numeric_limits<qint64>::max();
        VMStartLogging(settings);

        const auto start = TClock::now();
        std::atomic<int> running{kThreads};
        std::vector<double> callerSeconds(kThreads);
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t)
            producers.emplace_back([&, t] {
                const auto begin = TClock::now();
                for (const QString& m : msgs[t]) VMLog(kSection, m);
                callerSeconds[t] = std::chrono::duration<double>(TClock::now() - begin).count();
                --running;
            });
        // The main thread serves the logger's collections meanwhile.
        while (running > 0) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        for (auto& p : producers) p.join();
        if (const auto logger = TVMLogger::Running())
            queuePeak = std::max(queuePeak, double(logger->QueuePeakBytes()) / (1024 * 1024));
        VMStopLogging();  // returns once everything queued is in the file
        AState.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());

        slowestCaller = std::max(slowestCaller, *std::max_element(callerSeconds.begin(), callerSeconds.end()));
        const qint64 lines = countLines(VMLogFile());
        VMResetLogFilePaths();
        if (lines != kLines + 1) {  // and the start line
            AState.SkipWithError(("lines in the file: " + std::to_string(lines)).c_str());
            break;
        }
    }
    AState.counters["slowest_caller_ms"] = slowestCaller * 1000;
    AState.counters["queue_peak_MiB"] = queuePeak;
    AState.counters["max_rss_MiB"] = maxResidentMiB();
    AState.SetItemsProcessed(AState.iterations() * kLines);
}

void BM_PlainBufferedWriter(benchmark::State& AState)
{
    const auto& msgs = messages();
    constexpr qsizetype kBuffer = 64 * 1024;
    for (auto _ : AState) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain.txt"));
        const auto start = TClock::now();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            AState.SkipWithError("cannot open the file");
            break;
        }
        QByteArray buffer;
        buffer.reserve(kBuffer + 1024);
        for (int t = 0; t < kThreads; ++t)
            for (const QString& m : msgs[t]) {
                buffer += VMFormatLogLine({TVMLogType::ltNormal, QDateTime::currentMSecsSinceEpoch(), kSection, m})
                              .toUtf8();
                buffer += '\n';
                if (buffer.size() >= kBuffer) {
                    file.write(buffer);
                    buffer.clear();
                }
            }
        file.write(buffer);
        file.close();
        AState.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
        if (countLines(path) != kLines) {
            AState.SkipWithError("lines missing");
            break;
        }
    }
    AState.SetItemsProcessed(AState.iterations() * kLines);
}

BENCHMARK(BM_LoggerEightThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PlainBufferedWriter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The console reporter, keeping each benchmark's mean time for the closing ratio.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& ARuns) override
    {
        ConsoleReporter::ReportRuns(ARuns);
        for (const Run& run : ARuns)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                Times[run.run_name.function_name] = run.GetAdjustedRealTime();
                const auto caller = run.counters.find("slowest_caller_ms");
                if (caller != run.counters.end()) SlowestCallerMs = caller->second.value;
                const auto queue = run.counters.find("queue_peak_MiB");
                if (queue != run.counters.end()) QueuePeakMiB = queue->second.value;
            }
    }
    std::map<std::string, double> Times;
    double SlowestCallerMs = -1;
    double QueuePeakMiB = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);  // the logger collects through the main thread
    if (!VMBenchInitialize(argc, argv)) return 1;
    messages();
    TRatioReporter reporter;
    VMBenchRunAll(&reporter);
    const auto logger = reporter.Times.find("BM_LoggerEightThreads");
    const auto plain = reporter.Times.find("BM_PlainBufferedWriter");
    if (logger != reporter.Times.end() && plain != reporter.Times.end() && plain->second > 0) {
        std::printf("1,000,000 lines: logger (8 threads) %.1f ms, plain writer %.1f ms, ratio %.2f\n",
                    logger->second, plain->second, logger->second / plain->second);
        VMBenchSummary({.Row = "1,000,000 lines", .Ours = logger->second, .Reference = plain->second, .Unit = "ms",
                        .OursThreads = std::to_string(kThreads), .ReferenceName = "plain buffered writer"});
        // The callers are done long before the lines are in the file: they never wait on it.
        std::printf("slowest of the 8 callers: %.1f ms for its 125,000 calls (%.2f us a call)\n",
                    reporter.SlowestCallerMs, reporter.SlowestCallerMs * 1000 / kPerThread);
        std::printf("the logger's queue held at most %.1f MiB; peak resident memory of the process %.1f MiB\n",
                    reporter.QueuePeakMiB, maxResidentMiB());
    }
    return 0;
}
