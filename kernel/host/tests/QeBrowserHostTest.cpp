#include "Form_Main.h"
#include "QeBrowserHost.h"
#include "QeCloseSignals.h"
#include "QeHostTestUtil.h"
#include "QeOrdavineMain.h"
#include "VMCatalog.h"
#include "VMException.h"
#include "VMLogCapture.h"
#include "VMLogPaths.h"
#include "VMLogger.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

// Talks before the bridge is ready, records replies, and loads pictures on request.
const QByteArray BridgePage = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.replies = [];
window.talkToJS = function (m) { window.replies.push(m); };
for (var i = 1; i <= 3; ++i)
  veltomar.talk(JSON.stringify({id: "a" + i, event: "SEC_GET_KIOSK_INFO", context: null}));
window.pictures = {};
function picture(name, url) {
  var img = new Image();
  img.onload = function () { window.pictures[name] = "ok " + img.width; };
  img.onerror = function () { window.pictures[name] = "error"; };
  img.src = url;
}
</script></head><body>ui</body></html>)HTML";

class TCloseCounter final : public QObject
{
public:
    TCloseCounter(int* ACount, QObject* AParent) : QObject(AParent), FCount(ACount) {}
    bool eventFilter(QObject*, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::Close) ++*FCount;
        return false;
    }

private:
    int* FCount;
};

// A kernel whose start-up runs to its end: the test folder holds no goods, whose failed
// reading would end the base kernel's Initialize early.
class TStartingCore final : public TqecrKernel, public TqeAPIHost
{
public:
    TStartingCore() : FAPI(std::make_unique<TqeAPI>())
    {
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
    }
    ~TStartingCore() override
    {
        if (TqePigeon* pigeon = Pigeon()) {
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        FAPI.reset();
    }
    TqeAPI* API() const override { return FAPI.get(); }
    void Initialize(bool ACatalogTakeOver) override
    {
        try {
            TqecrKernel::Initialize(ACatalogTakeOver);
        } catch (const EVMException&) {
        }
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}

private:
    std::unique_ptr<TqeAPI> FAPI;
};

}  // namespace

TEST(QeBrowserHostTest, BridgeQueuesEarlyTalksAndTheUIStaysInItsFolder)
{
    VMTestDir dir;
    dir.Write(u"prog/UI/index.html"_s, BridgePage);
    dir.Write(u"prog/UI/pic.png"_s, PngOf(8));
    dir.Write(u"outside/secret.png"_s, PngOf(9));
    dir.Write(u"outside/other.html"_s, "<html><script>veltomar.talk('from outside')</script></html>");

    QWidget window;
    TqeBrowserHost host(QeCEFSettingsFor(ProgramFolder(dir)), &window);
    host.Scheme().SetAllowedRoots([&] { return QStringList{ProgramFolder(dir)}; });
    host.Scheme().SetResourceProvider([](const QUrl& AURL) -> std::optional<TqeResourceAnswer> {
        if (AURL.host() != u"0123456789abcdef01234567"_s) return std::nullopt;
        return TqeResourceAnswer{PngOf(200), u"image/png"_s};
    });
    QStringList talks;
    QObject::connect(&host, &TqeBrowserHost::Talk, [&](const QString& AJson) {
        talks << AJson;
        host.RunTalkToJS(AJson);  // echoed back as the reply
    });
    // The renderer is up before the first load, with nothing loaded and nothing said.
    ASSERT_TRUE(VMPumpUntil([&] { return host.Page()->renderProcessPid() > 0; }, 30000));
    EXPECT_TRUE(host.Page()->url().isEmpty()) << host.Page()->url().toString().toStdString();
    EXPECT_TRUE(talks.isEmpty());

    window.resize(800, 600);
    window.show();
    host.Load(QUrl::fromLocalFile(dir.File(u"prog/UI/index.html"_s)));

    // Three talks made while the page was still loading arrive, in order, and come back.
    ASSERT_TRUE(VMPumpUntil([&] { return talks.size() == 3; }, 30000)) << talks.join(u' ').toStdString();
    EXPECT_TRUE(talks[0].contains(u"\"a1\""_s));
    EXPECT_TRUE(talks[2].contains(u"\"a3\""_s));
    EXPECT_EQ(WaitForScript(host.Page(), u"window.replies.map(function (r) { return r.id; }).join()"_s, u"a1,a2,a3"_s),
              u"a1,a2,a3"_s);

    // vmthumb: answers from memory first, then files under the allowed folders only.
    host.Page()->runJavaScript(u"picture('memory', 'vmthumb://0123456789abcdef01234567?code=1&nude=0');"
                               "picture('inside', 'vmthumb://x%1');"
                               "picture('outside', 'vmthumb://x%2');"
                               "picture('unknown', 'vmthumb://ffffffffffffffffffffffff/');"_s.arg(
                                   dir.File(u"prog/UI/pic.png"_s), dir.File(u"outside/secret.png"_s)));
    const QString pictures = u"['memory','inside','outside','unknown'].map(function (k) { return window.pictures[k]; }).join()"_s;
    EXPECT_EQ(WaitForScript(host.Page(), pictures, u"ok 200,ok 8,error,error"_s), u"ok 200,ok 8,error,error"_s);

    // No pop-ups, and no navigation out of the UI folder.
    EXPECT_EQ(WaitForScript(host.Page(), u"String(window.open('index.html'))"_s, u"null"_s), u"null"_s);
    const QUrl ui = host.Page()->url();
    host.Page()->runJavaScript(u"location.href = '%1';"_s.arg(QUrl::fromLocalFile(dir.File(u"outside/other.html"_s)).toString()));
    VMPumpUntil([] { return false; }, 1500);
    EXPECT_EQ(host.Page()->url(), ui);
    EXPECT_EQ(talks.size(), 3);
}

TEST(QeBrowserHostTest, MainFormCarriesRequestsRepliesAndTheEnd)
{
    VMTestDir dir;
    WriteProgram(dir, BridgePage);
    TRecord record;
    TBoxScope boxes(record);
    TFormMain form(MakeSetup(dir, record));
    ASSERT_TRUE(form.Initialized());
    form.show();
    ASSERT_TRUE(VMPumpUntil([&] { return form.Browser()->Page()->url().isValid() && !form.FirstStart(); }));
    EXPECT_EQ(form.URL(), QUrl::fromLocalFile(dir.File(u"prog/UI/index.html"_s)).toString());
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);

    // Each request went through the dispatcher (which knows no handler for it) and its
    // error answer reached window.talkToJS, in the order sent.
    EXPECT_EQ(WaitForScript(form.Browser()->Page(),
                            u"window.replies.map(function (r) { return r.id + ':' + r.event; }).join()"_s,
                            u"a1:SES_REPLY,a2:SES_REPLY,a3:SES_REPLY"_s),
              u"a1:SES_REPLY,a2:SES_REPLY,a3:SES_REPLY"_s);

    // A text that is not JSON leaves one log line and no answer.
    {
        VMLogCapture log;
        form.Browser()->Page()->runJavaScript(u"veltomar.talk('not json');"_s);
        ASSERT_TRUE(VMPumpUntil(
            [&] {
                for (const TVMLogEntry& entry : log.Entries())
                    if (entry.Section == u"VCID_UI_MESSAGE"_s) return true;
                return false;
            },
            10000));
    }

    // A restart request re-runs the settings and Initialize; terminate ends the program.
    auto* core = static_cast<TTestCore*>(form.Core());
    form.Browser()->Page()->runJavaScript(
        u"veltomar.talk(JSON.stringify({id: 'r1', event: 'SEC_INITIALIZE', context: {takeOverTheCatalog: false}}));"
        "veltomar.talk(JSON.stringify({id: 't1', event: 'SEC_TERMINATE_REQUEST', context: null}));"_s);
    ASSERT_TRUE(VMPumpUntil([&] { return record.Quits == 1; }));
    EXPECT_EQ(core->LoadSettingCalls, 1);
    EXPECT_EQ(WaitForScript(form.Browser()->Page(),
                            u"window.replies.filter(function (r) { return r.id == 't1'; })"
                            ".map(function (r) { return String(r.context.success); }).join()"_s,
                            u"true"_s),
              u"true"_s);
    EXPECT_TRUE(form.ExecuteWhenFinalize().isEmpty());

    // The settings request ends the program about 100 ms later and names the starter.
    form.Browser()->Page()->runJavaScript(
        u"veltomar.talk(JSON.stringify({id: 's1', event: 'SEC_SETTING_REQUEST', context: null}));"_s);
    ASSERT_TRUE(VMPumpUntil([&] { return record.Quits == 2; }));
    EXPECT_EQ(form.ExecuteWhenFinalize(), form.StarterExe());
    EXPECT_TRUE(form.ExecuteOptionWhenFinalize().isEmpty());
    form.Finalize();
    ASSERT_EQ(record.Started.size(), 1);
    EXPECT_EQ(record.Started[0].first, ProgramFolder(dir) + u"veltomar_KioskStarter"_s);
    EXPECT_EQ(form.Core(), nullptr);
}

// The environment report is written once: after the page's first request, not during the
// start-up; a program that ends before any request writes it at the end.
TEST(QeBrowserHostTest, MainFormWritesTheEnvironmentReportBehindTheFirstRequest)
{
    VMTestDir dir;
    WriteProgram(dir, BridgePage);
    TRecord record;
    TBoxScope boxes(record);
    QStringList reports;
    auto withReport = [&] {
        TFormMainSetup setup = MakeSetup(dir, record);
        setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TStartingCore>()); };
        setup.SaveSystemInfo = [&](TqecrKernel* ACore, const QString& APath) {
            EXPECT_TRUE(ACore);
            reports << APath;
        };
        return setup;
    };
    {
        TFormMain form(withReport());
        ASSERT_TRUE(form.Initialized());
        EXPECT_TRUE(reports.isEmpty());
        form.show();
        ASSERT_EQ(WaitForScript(form.Browser()->Page(), u"String(window.replies && window.replies.length)"_s, u"3"_s),
                  u"3"_s);
        ASSERT_TRUE(VMPumpUntil([&] { return !reports.isEmpty(); }, 10000));
        EXPECT_EQ(reports, QStringList{form.Core()->Files().Environment});
        form.Finalize();
        EXPECT_EQ(reports.size(), 1);
    }
    reports.clear();
    {
        TFormMain form(withReport());
        ASSERT_TRUE(form.Initialized());
        EXPECT_TRUE(reports.isEmpty());
        const QString environment = form.Core()->Files().Environment;
        form.Finalize();
        EXPECT_EQ(reports, QStringList{environment});
    }
}

TEST(QeBrowserHostTest, MainFormAnswersThumbnailsAndItemFiles)
{
    VMTestDir dir;
    WriteProgram(dir, BridgePage);
    const QString photo = dir.Write(u"card/DCIM/photo.png"_s, PngOf(8));
    dir.Write(u"outside/secret.png"_s, PngOf(9));
    TVMCatalog catalog;
    TcaItem* item = catalog.Items().Add(photo, nullptr);
    ASSERT_NE(item, nullptr);
    TRecord record;
    TBoxScope boxes(record);
    TFormMainSetup setup = MakeSetup(dir, record);
    setup.CreateKernel = [&catalog] {
        auto core = std::make_unique<TTestCore>();
        core->SetCatalog(&catalog);
        return std::unique_ptr<TqecrKernel>(std::move(core));
    };
    TFormMain form(std::move(setup));
    ASSERT_TRUE(form.Initialized());
    form.show();
    QWebEnginePage* page = nullptr;
    ASSERT_TRUE(VMPumpUntil([&] { return !form.FirstStart() && (page = form.Browser()->Page()); }));
    EXPECT_EQ(WaitForScript(page, u"typeof picture"_s, u"function"_s), u"function"_s);

    // The item id (in upper case: the URL lower-cases it) without a thumbnail: the blank
    // 200 by 200 PNG. Files: the item's folder yes, anything else no.
    page->runJavaScript(u"picture('thumb', 'vmthumb://%1?code=P&update=1&NUDE=1');"
                        "picture('item', 'vmthumb://x%2');"
                        "picture('outside', 'vmthumb://x%3');"_s.arg(item->ID().toUpper(), photo,
                                                                      dir.File(u"outside/secret.png"_s)));
    const QString pictures = u"['thumb','item','outside'].map(function (k) { return window.pictures[k]; }).join()"_s;
    EXPECT_EQ(WaitForScript(page, pictures, u"ok 200,ok 8,error"_s), u"ok 200,ok 8,error"_s);

    // Closing: the first close query hides the window and lets the browser go; the second
    // one, queued after it, closes the window and ends the program.
    int closes = 0;
    form.installEventFilter(new TCloseCounter(&closes, &form));
    form.close();
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(VMPumpUntil([&] { return closes == 2; }));
    EXPECT_EQ(form.Browser(), nullptr);
    EXPECT_FALSE(form.isVisible());
    EXPECT_NE(form.Core(), nullptr);
    EXPECT_TRUE(VMPumpUntil([&] { return record.Quits == 1; }));
}

// TERM, INT and HUP (a service stop, Ctrl-C, a hang-up of the terminal) close the main form
// as its window's close does: the close sequence runs and the event loop's end follows,
// instead of the process dying.
TEST(QeBrowserHostTest, TermIntAndHupCloseTheMainFormAsItsWindowDoes)
{
    VMTestDir dir;
    WriteProgram(dir, BridgePage);
    TRecord record;
    TBoxScope boxes(record);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TFormMainSetup setup = MakeSetup(dir, record);
        setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TStartingCore>()); };
        TFormMain form(std::move(setup));
        ASSERT_TRUE(form.Initialized());
        TqeCloseSignals closeSignals(&form);
        ASSERT_TRUE(closeSignals.Handles(signal)) << signal;
        form.show();
        ASSERT_TRUE(VMPumpUntil([&] { return !form.FirstStart() && form.Browser() && form.Browser()->Page(); }));

        int closes = 0;
        form.installEventFilter(new TCloseCounter(&closes, &form));
        const int quits = record.Quits;
        ASSERT_EQ(std::raise(signal), 0);
        // A second signal while the window closes changes nothing.
        ASSERT_EQ(std::raise(signal), 0);
        ASSERT_TRUE(VMPumpUntil([&] { return record.Quits > quits; })) << signal << " closes " << closes;
        EXPECT_EQ(closes, 2) << signal;
        EXPECT_EQ(record.Quits, quits + 1) << signal;
        EXPECT_EQ(form.Browser(), nullptr);
        EXPECT_FALSE(form.isVisible());
    }
}

// The program's run: a second TERM while the main form ends (its Finalize waits for running
// work) neither kills the program nor closes anything again; nor does one after the run
// returned, in the program's teardown. The program ends with its event loop's result and the
// log's end line is its last. The run is the process's own, so it takes place in a child
// process.
TEST(QeBrowserHostTest, ASecondTermDuringTheEndLeavesTheProgramItsOrderlyEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VMTestDir dir;
            WriteProgram(dir, "<!DOCTYPE html><html><body>ui</body></html>");
            VMSetLogFile(dir.File(u"Log/Log.txt"_s));
            VMSetLogBackupFile(dir.File(u"Log/Log.txt.backup"_s));
            VMSetErrorFile(dir.File(u"Log/Error.txt"_s));
            VMSetErrorBackupFile(dir.File(u"Log/Error.txt.backup"_s));
            VMStartLogging();
            TRecord record;
            TBoxScope boxes(record);
            TFormMainSetup setup = MakeSetup(dir, record);
            setup.Quit = {};
            setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TStartingCore>()); };
            bool closing = false;
            int endSignals = 0;
            // The page never talks: the environment report is written in Finalize.
            setup.SaveSystemInfo = [&](TqecrKernel*, const QString&) {
                if (!closing) return;
                ++endSignals;
                std::raise(SIGTERM);
                // Time for the signal's way through the event loop.
                VMPumpUntil([] { return false; }, 300);
            };
            // The first TERM once the form is shown and its start is done.
            QTimer first;
            QObject::connect(&first, &QTimer::timeout, [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* form = qobject_cast<TFormMain*>(widget);
                    if (!form || !form->isVisible() || form->FirstStart()) continue;
                    first.stop();
                    closing = true;
                    std::raise(SIGTERM);
                    return;
                }
            });
            first.start(20);
            const int result = QeRunMainForm(std::move(setup));
            // After the end line, as the program's teardown runs.
            int afterSignals = 0;
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) afterSignals += std::raise(signal) == 0;
            VMPumpUntil([] { return false; }, 100);
            VMStopLogging();
            QStringList lines = QString::fromUtf8(VMReadFile(dir.File(u"Log/Log.txt"_s))).split(u'\n');
            while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
            std::fprintf(stderr, "TERM during the end %d, signals after it %d, last log line: %s\n", endSignals,
                         afterSignals, lines.isEmpty() ? "" : lines.last().trimmed().toUtf8().constData());
            std::fflush(stderr);
            std::_Exit(result);
        },
        ::testing::ExitedWithCode(0),
        "TERM during the end 1, signals after it 3, last log line: [^\n]*TFormMain\\.Finalize:Complete");
}

// A signal that the program was started to ignore (SIGINT in a script's background job)
// stays ignored, and the handlers before are back afterwards.
TEST(QeBrowserHostTest, CloseSignalsKeepIgnoredSignalsAndRestoreTheHandlers)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
    struct sigaction termBefore = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &termBefore), 0);
    {
        QWidget window;
        int closes = 0;
        window.installEventFilter(new TCloseCounter(&closes, &window));
        TqeCloseSignals closeSignals(&window);
        EXPECT_FALSE(closeSignals.Handles(SIGINT));
        EXPECT_TRUE(closeSignals.Handles(SIGTERM));
        ASSERT_EQ(std::raise(SIGINT), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(closes, 0);
    }
    struct sigaction after = {};
    ASSERT_EQ(::sigaction(SIGINT, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, termBefore.sa_handler);
}

// Once the window's end has begun (Detach), the signals stay dropped after the object is gone,
// through the program's teardown, and by a handler, not SIG_IGN: a program started then gets
// the default actions (exec resets a handler but passes SIG_IGN on).
TEST(QeBrowserHostTest, AfterTheEndBeganSignalsStayDroppedAndChildrenGetTheDefaults)
{
    const int stops[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    struct sigaction before[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(::sigaction(stops[i], &defaults, &before[i]), 0);
    {
        QWidget window;
        int closes = 0;
        window.installEventFilter(new TCloseCounter(&closes, &window));
        TqeCloseSignals closeSignals(&window);
        for (const int signal : stops) EXPECT_TRUE(closeSignals.Handles(signal)) << signal;
        closeSignals.Detach();
        ASSERT_EQ(std::raise(SIGTERM), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(closes, 0);
    }
    // The process lives on.
    for (const int signal : stops) ASSERT_EQ(std::raise(signal), 0) << signal;
    QCoreApplication::processEvents();

    QProcess child;
    child.start(u"cat"_s, {u"/proc/self/status"_s});
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_EQ(child.exitCode(), 0);
    const QByteArray status = child.readAllStandardOutput();
    const auto field = [&](const char* AName) {
        for (const QByteArray& line : status.split('\n'))
            if (line.startsWith(QByteArray(AName) + ':'))
                return line.mid(qstrlen(AName) + 1).trimmed().toULongLong(nullptr, 16);
        return ~0ULL;
    };
    const unsigned long long ignored = field("SigIgn"), caught = field("SigCgt");
    for (const int signal : stops) {
        EXPECT_FALSE(ignored & (1ULL << (signal - 1))) << signal;
        EXPECT_FALSE(caught & (1ULL << (signal - 1))) << signal;
    }
    for (int i = 0; i < 3; ++i) ::sigaction(stops[i], &before[i], nullptr);
}
