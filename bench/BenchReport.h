#pragma once
// The one machine-readable line a bench prints for each row it compares with a reference, which
// bench/run-all.sh gathers into its table. Fields are separated by tabs:
//   BENCH-SUMMARY  bench=<program>  row=<what>  ours=<value>  reference=<value>  unit=<unit>
//   ratio=<ours' time / the reference's time>  threads=<ours>/<reference>  load=<before>/<after>
// The ratio always reads as time: below 1 we are faster, whether the figures are times or rates.
// "before" is the load average when the timed runs began (VMBenchNoteLoadBefore), else at the
// program's start; "after" is the load average when the line is printed.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

inline double VMBenchLoadAverage()
{
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

inline double g_vmBenchLoadBefore = VMBenchLoadAverage();

// Call right before the timed runs, after the set-up that makes the inputs.
inline void VMBenchNoteLoadBefore()
{
    g_vmBenchLoadBefore = VMBenchLoadAverage();
}

struct TVMBenchRow
{
    std::string Row{};                   // what is compared, e.g. "encode" or "8 threads"
    double Ours = 0;
    double Reference = 0;
    std::string Unit{};                  // "ms", "files/s", "MiB/s", ...
    bool HigherIsBetter = false;         // rates: true; times: false
    std::string OursThreads = "1";       // a count, or how the side chooses it
    std::string ReferenceThreads = "1";
    std::string ReferenceName{};         // the reference program, e.g. "exiftool"
};

// Prints the row's summary line; nothing when either figure is missing.
inline void VMBenchSummary(const TVMBenchRow& ARow)
{
    const auto measured = [](double AValue) { return AValue > 0 && AValue < std::numeric_limits<double>::max(); };
    if (!measured(ARow.Ours) || !measured(ARow.Reference)) return;
    const double ratio = ARow.HigherIsBetter ? ARow.Reference / ARow.Ours : ARow.Ours / ARow.Reference;
    std::printf("BENCH-SUMMARY\tbench=%s\trow=%s\tours=%.6g\treference=%.6g\tunit=%s\tratio=%.3f\t"
                "threads=%s/%s\tload=%.2f/%.2f\treference_name=%s\n",
                program_invocation_short_name, ARow.Row.c_str(), ARow.Ours, ARow.Reference, ARow.Unit.c_str(),
                ratio, ARow.OursThreads.c_str(), ARow.ReferenceThreads.c_str(), g_vmBenchLoadBefore,
                VMBenchLoadAverage(), ARow.ReferenceName.c_str());
    std::fflush(stdout);
}

// The console output as usual, and each benchmark's real time per iteration in milliseconds by
// its name (the mean of the repetitions, or their reported mean when only aggregates are shown),
// for benches whose rows pair two benchmarks of the program.
class TVMBenchTimes : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, so that a log's summary lines start with their tag.
    TVMBenchTimes() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& ARuns) override
    {
        for (const Run& run : ARuns) {
            if (run.error_occurred) continue;
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.run_type != Run::RT_Iteration && !mean) continue;
            const double ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1000.0;
            auto& [sum, count] = FMs[run.run_name.function_name + (mean ? "/mean" : "")];
            sum += ms;
            ++count;
        }
        ConsoleReporter::ReportRuns(ARuns);
    }

    // The benchmark's milliseconds per iteration, 0 when it did not run.
    double Ms(const std::string& AName) const
    {
        auto found = FMs.find(AName);
        if (found == FMs.end()) found = FMs.find(AName + "/mean");
        return found == FMs.end() ? 0 : found->second.first / found->second.second;
    }

    // The summary line of ARow with the times of the two benchmarks.
    void Summary(TVMBenchRow ARow, const std::string& AOurs, const std::string& AReference) const
    {
        ARow.Ours = Ms(AOurs);
        ARow.Reference = Ms(AReference);
        ARow.Unit = "ms";
        ARow.HigherIsBetter = false;
        VMBenchSummary(ARow);
    }

private:
    std::map<std::string, std::pair<double, int>> FMs;
};

// benchmark::Initialize; false when the command line holds options the library does not know
// (it has named them).
inline bool VMBenchInitialize(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// Notes the load, runs the benchmarks the command line chose through AReporter (the console's
// when null) and shuts the library down; benchmark::Initialize has run before.
inline void VMBenchRunAll(benchmark::BenchmarkReporter* AReporter = nullptr)
{
    VMBenchNoteLoadBefore();
    benchmark::RunSpecifiedBenchmarks(AReporter);
    benchmark::Shutdown();
}

// The benchmark's "files/s" counter: AFiles for each iteration, as a rate.
inline void VMBenchFilesPerSecond(benchmark::State& AState, int AFiles)
{
    AState.counters["files/s"] = benchmark::Counter(double(AFiles) * double(AState.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// The wall time of a side's timed runs, summed, for its mean.
struct TVMBenchTotal
{
    double Ms = 0;
    int Runs = 0;

    void Add(double AMs)
    {
        Ms += AMs;
        ++Runs;
    }
    bool Ran() const { return Runs > 0; }
    double MeanMs() const { return Runs > 0 ? Ms / Runs : 0; }
};
