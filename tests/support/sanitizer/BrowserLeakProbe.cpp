// Leaks on purpose in a queued answer of a program with Qt WebEngine, so that a test sees
// LeakSanitizer report it: the browser's leak suppressions, which only such programs read, must
// not hide a leak of our own code that the event loop runs. Its scheme handler answers as the
// program's own does: the call that the engine makes only queues the work. Without
// AddressSanitizer there is nothing to report: the program says so and ends with 77 (the test
// is skipped).

#include "VMSanitizer.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

constexpr char kScheme[] = "vmleak";

void* volatile gLeaked = nullptr;

// The only pointer to the block is dropped.
[[gnu::noinline]] void VMLeakInQueuedAnswer()
{
    gLeaked = std::malloc(4096);
    gLeaked = nullptr;
}

class TLeakingScheme final : public QWebEngineUrlSchemeHandler
{
public:
    void requestStarted(QWebEngineUrlRequestJob* AJob) override
    {
        QMetaObject::invokeMethod(
            this,
            [job = QPointer<QWebEngineUrlRequestJob>(AJob)] {
                if (!job) return;
                VMLeakInQueuedAnswer();
                auto* body = new QBuffer(job);
                body->setData("<!DOCTYPE html><html><body>leak</body></html>");
                body->open(QIODevice::ReadOnly);
                job->reply("text/html", body);
            },
            Qt::QueuedConnection);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (!kVMAddressSanitizer) {
        std::puts("not built with AddressSanitizer: nothing to report");
        return 77;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As root Chromium runs only without its sandbox.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);

    int result = 1;
    {
        QWebEngineProfile profile;
        TLeakingScheme handler;
        profile.installUrlSchemeHandler(kScheme, &handler);
        QWebEnginePage page(&profile);
        QObject::connect(&page, &QWebEnginePage::loadFinished, &app, [&result](bool AOk) {
            result = AOk ? 0 : 1;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        });
        QTimer::singleShot(60000, &app, [] {
            std::fputs("the page did not load in 60 s\n", stderr);
            QCoreApplication::exit(1);
        });
        page.load(QUrl(QStringLiteral("vmleak://probe/index.html")));
        if (app.exec() != 0) result = 1;
    }
    if (result != 0) std::fputs("the page did not load\n", stderr);
    return result;
}
