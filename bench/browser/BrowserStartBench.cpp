// From process start to the page's first veltomar.talk at the dispatcher. Each run is a
// child process (this program with --child): it sets up the browser, creates the main
// form over a small page that talks at once, and prints a line when the dispatcher has the
// request. Cold runs use a fresh temporary folder (new browser profile); warm runs share
// one. The reference is a bare QWebEngineView loading the same page to loadFinished.

#include "Form_Main.h"
#include "QeAPI.h"
#include "QeCEFLoader.h"
#include "QeClass.h"
#include "QeKernel.h"
#include "VMIniFile.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Page = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.talkToJS = function () {};
veltomar.talk(JSON.stringify({id: "b1", event: "SEC_GET_KIOSK_INFO", context: null}));
</script></head><body>bench</body></html>)";

class TBenchCore final : public TqecrKernel, public TqeAPIHost
{
public:
    TBenchCore() : FAPI(std::make_unique<TqeAPI>())
    {
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
    }
    ~TBenchCore() override { FAPI.reset(); }
    TqeAPI* API() const override { return FAPI.get(); }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}

private:
    std::unique_ptr<TqeAPI> FAPI;
};

void Ready()
{
    std::fputs("READY\n", stdout);
    std::fflush(stdout);
    _exit(0);  // the measure ends here; the browser's tear-down is not part of it
}

int RunChild(int argc, char** argv, const QString& AFolder, bool AReference)
{
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("TMPDIR", (AFolder + u"/tmp"_s).toLocal8Bit());
    CreateGlobalCEFApp(QFileInfo(QStringLiteral(ORDAVINE_CEFPROCESS)).absolutePath() + u"/"_s);
    QApplication app(argc, argv);
    const QString program = AFolder + u"/prog/"_s;
    if (AReference) {
        QWebEngineView view;
        QObject::connect(&view, &QWebEngineView::loadFinished, [] { Ready(); });
        view.resize(800, 600);
        view.show();
        view.load(QUrl::fromLocalFile(program + u"UI/index.html"_s));
        return app.exec();
    }
    TFormMainSetup setup;
    setup.ProgramFolder = program;
    setup.EditionFolder = AFolder + u"/edition/"_s;
    setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TBenchCore>()); };
    setup.LoadUninstallData = [](const QString& APath, TVMIniFile& AIni) {
        AIni.SetIniFile(APath);
        return true;
    };
    setup.IsProtectedFolder = [](const QString&) { return false; };
    setup.RuntimeAvailable = [] { return true; };
    TFormMain form(std::move(setup));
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

void PrepareFolder(const QString& AFolder)
{
    QDir().mkpath(AFolder + u"/prog/UI"_s);
    QDir().mkpath(AFolder + u"/tmp"_s);
    QFile page(AFolder + u"/prog/UI/index.html"_s);
    page.open(QIODevice::WriteOnly);
    page.write(Page);
    QFile data(AFolder + u"/prog/!uninstall.dat"_s);
    data.open(QIODevice::WriteOnly);
    data.write("[:Installer]\r\nSpecialCode=bench\r\n");
}

// Seconds from the child's start to its READY line; negative when it never came.
double RunOnce(const QString& AFolder, bool AReference)
{
    QProcess child;
    QStringList args{u"--child"_s, AFolder};
    if (AReference) args << u"--reference"_s;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), args);
    bool ready = false;
    QByteArray out;
    while (!ready && timer.elapsed() < 60000) {
        child.waitForReadyRead(20);
        out += child.readAllStandardOutput();
        ready = out.contains("READY");
        if (!ready && child.state() == QProcess::NotRunning) break;
    }
    const double seconds = ready ? timer.nsecsElapsed() / 1e9 : -1;
    child.kill();
    child.waitForFinished(5000);
    return seconds;
}

void Run(benchmark::State& AState, bool AWarm, bool AReference)
{
    QTemporaryDir shared;
    PrepareFolder(shared.path());
    if (AWarm) RunOnce(shared.path(), AReference);
    for (auto _ : AState) {
        QTemporaryDir fresh;
        const QString folder = AWarm ? shared.path() : fresh.path();
        if (!AWarm) PrepareFolder(folder);
        const double seconds = RunOnce(folder, AReference);
        if (seconds < 0) {
            AState.SkipWithError("the child never reported the first request");
            break;
        }
        AState.SetIterationTime(seconds);
    }
}

void BM_StartToFirstTalk_Cold(benchmark::State& AState) { Run(AState, false, false); }
void BM_StartToFirstTalk_Warm(benchmark::State& AState) { Run(AState, true, false); }
void BM_Reference_BareWebEngineLoad_Cold(benchmark::State& AState) { Run(AState, false, true); }
void BM_Reference_BareWebEngineLoad_Warm(benchmark::State& AState) { Run(AState, true, true); }

BENCHMARK(BM_StartToFirstTalk_Cold)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstTalk_Warm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_BareWebEngineLoad_Cold)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_BareWebEngineLoad_Warm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        const bool reference = argc >= 4 && qstrcmp(argv[3], "--reference") == 0;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return RunChild(1, argv, QString::fromLocal8Bit(argv[2]), reference);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
