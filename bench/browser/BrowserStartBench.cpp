// From process start to the page's first request at the host. Each run is a child process
// (this program with --child): it sets up the browser, opens a small page whose script sends
// one request at once, and prints a line when the host has the request. Every side stops at
// that same event:
//   ours       the main form on a stub kernel; the request reaches the dispatcher.
//   real       the main form on the Ordavine edition's kernel, with the program's request
//              routes, over an installation that orders from the loopback order server; the
//              request reaches the dispatcher.
//   reference  a bare QWebEngineView on the default profile loading the same page; without
//              the bridge the page's script hands the request to the console, and the run
//              ends when the page's console message reaches the host.
// Cold runs use a fresh temporary folder (new browser profile); warm runs share one that an
// untimed run has used first. The summary prints each side's median, the ratios (ours or
// real over the reference: below 1 means faster than the bare engine), the threads of the
// child process when the request arrived, and the load average before and after.

#include "../BenchReport.h"
#include "Form_Main.h"
#include "QeAPI.h"
#include "QeCEFLoader.h"
#include "QeClass.h"
#include "QeEvents.h"
#include "QeImportRoutes.h"
#include "QeKernel.h"
#include "QeOrdavineMain.h"
#include "QeOrderPipeline.h"
#include "VMDevInstallation.h"
#include "VMIniFile.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

enum class TSide { Ours, Real, Reference };

const QByteArray Page = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.talkToJS = function () {};
(function () {
  var request = JSON.stringify({id: "b1", event: "SEC_GET_KIOSK_INFO", context: null});
  if (window.veltomar) veltomar.talk(request); else console.log("request " + request);
})();
</script></head><body>bench</body></html>)";

int ThreadsOfThisProcess()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return -1;
}

double LoadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1.0;
}

void Ready()
{
    std::printf("READY %d\n", ThreadsOfThisProcess());
    std::fflush(stdout);
    _exit(0);  // the measure ends here; the browser's tear-down is not part of it
}

class TStubCore final : public TqecrKernel, public TqeAPIHost
{
public:
    TStubCore() : FAPI(std::make_unique<TqeAPI>())
    {
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
    }
    ~TStubCore() override { FAPI.reset(); }
    TqeAPI* API() const override { return FAPI.get(); }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}

private:
    std::unique_ptr<TqeAPI> FAPI;
};

// The bare engine: the page's console is where its request arrives.
class TReferencePage final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& AMessage, int, const QString&) override
    {
        if (AMessage.startsWith(u"request "_s)) Ready();
    }
};

int RunChild(int argc, char** argv, const QString& AFolder, TSide ASide)
{
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("TMPDIR", (AFolder + u"/tmp"_s).toLocal8Bit());
    CreateGlobalCEFApp(QFileInfo(QStringLiteral(ORDAVINE_CEFPROCESS)).absolutePath() + u"/"_s);
    QApplication app(argc, argv);
    const QString program = AFolder + u"/prog/"_s;
    if (ASide == TSide::Reference) {
        QWebEngineView view;
        auto* page = new TReferencePage(&view);
        view.setPage(page);
        view.resize(800, 600);
        view.show();
        view.load(QUrl::fromLocalFile(program + u"UI/index.html"_s));
        return app.exec();
    }
    TFormMainSetup setup;
    if (ASide == TSide::Real) {
        // What the program's own start does before its main form, less the logger.
        QeRegisterEventRoutes();
        QeRegisterImportRoutes();
        QeRegisterOrderRoutes();
        VMSetProxySetting({});
        setup = QeOrdavineMainSetup(program);
    } else {
        setup.ProgramFolder = program;
        setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TStubCore>()); };
        setup.LoadUninstallData = [](const QString& APath, TVMIniFile& AIni) {
            AIni.SetIniFile(APath);
            return true;
        };
    }
    setup.EditionFolder = AFolder + u"/edition/"_s;
    setup.IsProtectedFolder = [](const QString&) { return false; };
    setup.IsDebugMode = [] { return false; };
    setup.StartProgram = [](const QString&, const QStringList&) { return true; };
    setup.RuntimeAvailable = [] { return true; };
    TFormMain form(std::move(setup));
    if (!form.Initialized()) {
        std::fputs("the main form did not start\n", stderr);
        return 1;
    }
    // Wrap the dispatcher's entry once the form has connected it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (form.FirstStart()) return;
        poll.stop();
        TqeSocket* socket = QeAPIOf(form.Core()).Socket();
        socket->SetOnMessage([](const QString&, const QString&, const nlohmann::ordered_json*) { Ready(); });
    });
    poll.start(1);
    form.show();
    return app.exec();
}

// The loopback order server that the edition's kernel asks at its start; one for the run,
// stopped before the application object goes.
std::unique_ptr<TVMOrderPeer> g_peer;

TVMOrderPeer* Peer()
{
    static bool tried = false;
    if (tried) return g_peer.get();
    tried = true;
    auto started = std::make_unique<TVMOrderPeer>();
    TVMOrderPeerOptions options;
    options.Https = false;
    if (!started->Start(options)) {
        std::fprintf(stderr, "order peer: %s\n", started->ErrorText().toLocal8Bit().constData());
        return nullptr;
    }
    if (!started->SetScenario(VMDevInstallation::Scenario(65536)) ||
        !VMDevInstallation::WriteServer(started->Root(), started->Url(u"/"_s)))
        return nullptr;
    g_peer = std::move(started);
    return g_peer.get();
}

bool PrepareFolder(const QString& AFolder, TSide ASide)
{
    const QString program = AFolder + u"/prog/"_s;
    QDir().mkpath(program + u"UI"_s);
    QDir().mkpath(AFolder + u"/tmp"_s);
    if (ASide == TSide::Real) {
        TVMOrderPeer* peer = Peer();
        if (!peer) return false;
        const QString entry = peer->Url(u"/entry/main.php"_s);
        return VMDevInstallation::WriteEnciphered(program + u"!uninstall.dat"_s,
                                                  "[:Installer]\r\nSpecialCode=bench\r\n") &&
               VMDevInstallation::WriteInstallation(program, entry, Page);
    }
    QFile page(program + u"UI/index.html"_s);
    QFile data(program + u"!uninstall.dat"_s);
    return page.open(QIODevice::WriteOnly) && page.write(Page) == Page.size() && data.open(QIODevice::WriteOnly) &&
           data.write("[:Installer]\r\nSpecialCode=bench\r\n") > 0;
}

struct TRunResult
{
    double Seconds = -1;  // negative: the child never reported the request
    int Threads = -1;
};

TRunResult RunOnce(const QString& AFolder, TSide ASide)
{
    QProcess child;
    QStringList args{u"--child"_s, AFolder};
    if (ASide == TSide::Reference) args << u"--reference"_s;
    if (ASide == TSide::Real) args << u"--real"_s;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), args);
    TRunResult result;
    QByteArray out;
    while (timer.elapsed() < 60000) {
        child.waitForReadyRead(20);
        out += child.readAllStandardOutput();
        if (const qsizetype at = out.indexOf("READY "); at >= 0 && out.indexOf('\n', at) > at) {
            result.Seconds = timer.nsecsElapsed() / 1e9;
            result.Threads = out.mid(at + 6, out.indexOf('\n', at) - at - 6).trimmed().toInt();
            break;
        }
        if (child.state() == QProcess::NotRunning) break;
    }
    child.kill();
    child.waitForFinished(5000);
    return result;
}

struct TRow
{
    std::vector<double> Ms;
    int Threads = -1;
};
std::map<std::string, TRow> g_rows;

void Run(benchmark::State& AState, const char* AName, bool AWarm, TSide ASide)
{
    QTemporaryDir shared;
    if (!PrepareFolder(shared.path(), ASide)) {
        AState.SkipWithError("the folder could not be prepared");
        return;
    }
    if (AWarm) RunOnce(shared.path(), ASide);
    TRow& row = g_rows[AName];
    for (auto _ : AState) {
        QTemporaryDir fresh;
        const QString folder = AWarm ? shared.path() : fresh.path();
        if (!AWarm && !PrepareFolder(folder, ASide)) {
            AState.SkipWithError("the folder could not be prepared");
            break;
        }
        const TRunResult result = RunOnce(folder, ASide);
        if (result.Seconds < 0) {
            AState.SkipWithError("the child never reported the first request");
            break;
        }
        row.Ms.push_back(result.Seconds * 1000);
        row.Threads = result.Threads;
        AState.SetIterationTime(result.Seconds);
    }
    AState.counters["child_threads"] = row.Threads;
}

constexpr int kIterations = 9;

// Each kind's three sides run one after the other, so that they see about the same load.
void RegisterBenchmarks()
{
    const struct
    {
        const char* Name;
        bool Warm;
        TSide Side;
    } rows[] = {
        {"BM_StartToFirstRequest_Cold", false, TSide::Ours},
        {"BM_RealKernel_StartToFirstRequest_Cold", false, TSide::Real},
        {"BM_Reference_BareWebEngine_Cold", false, TSide::Reference},
        {"BM_StartToFirstRequest_Warm", true, TSide::Ours},
        {"BM_RealKernel_StartToFirstRequest_Warm", true, TSide::Real},
        {"BM_Reference_BareWebEngine_Warm", true, TSide::Reference},
    };
    for (const auto& row : rows)
        benchmark::RegisterBenchmark(row.Name,
                                     [row](benchmark::State& AState) { Run(AState, row.Name, row.Warm, row.Side); })
            ->UseManualTime()
            ->Iterations(kIterations)
            ->Unit(benchmark::kMillisecond);
}

double Median(std::vector<double> AValues)
{
    if (AValues.empty()) return -1;
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

const TRow* Find(const std::string& APrefix)
{
    for (const auto& [name, row] : g_rows)
        if (name.rfind(APrefix, 0) == 0 && !row.Ms.empty()) return &row;
    return nullptr;
}

void PrintSummary(double ALoadBefore, double ALoadAfter)
{
    std::printf("\nstart to the first request (median of the runs; ratio = side / bare engine)\n");
    for (const char* kind : {"Cold", "Warm"}) {
        const TRow* reference = Find(std::string("BM_Reference_BareWebEngine_") + kind);
        if (!reference) continue;
        const double ref = Median(reference->Ms);
        for (const auto& [label, prefix] : {std::pair{"ours (stub kernel)", "BM_StartToFirstRequest_"},
                                            std::pair{"real kernel", "BM_RealKernel_StartToFirstRequest_"}}) {
            const TRow* side = Find(std::string(prefix) + kind);
            if (!side) continue;
            const double ms = Median(side->Ms);
            std::printf("%s %-18s %7.1f ms, bare engine %7.1f ms, ratio %.2f, child threads %d / %d\n", kind, label,
                        ms, ref, ms / ref, side->Threads, reference->Threads);
            VMBenchSummary({.Row = std::string(kind) + ", " + label, .Ours = ms, .Reference = ref,
                            .Unit = "ms (median)", .OursThreads = std::to_string(side->Threads),
                            .ReferenceThreads = std::to_string(reference->Threads),
                            .ReferenceName = "bare QWebEngineView"});
        }
    }
    std::printf("load average before %.2f, after %.2f\n", ALoadBefore, ALoadAfter);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        TSide side = TSide::Ours;
        if (argc >= 4 && qstrcmp(argv[3], "--reference") == 0) side = TSide::Reference;
        if (argc >= 4 && qstrcmp(argv[3], "--real") == 0) side = TSide::Real;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return RunChild(1, argv, QString::fromLocal8Bit(argv[2]), side);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterBenchmarks();
    const double loadBefore = LoadAverage();
    VMBenchNoteLoadBefore();
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary(loadBefore, LoadAverage());
    g_peer.reset();
    benchmark::Shutdown();
    return 0;
}
