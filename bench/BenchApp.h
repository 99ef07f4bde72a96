#pragma once
// The run of a bench whose code draws: a Gui application on the off-screen platform.

#include "BenchReport.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <benchmark/benchmark.h>

// Runs the benchmarks the command line chose with a Gui application object on the off-screen
// platform, which lives for the runs; the summary is the caller's, after.
inline void VMBenchRunOffscreen(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VMBenchRunAll();
}
