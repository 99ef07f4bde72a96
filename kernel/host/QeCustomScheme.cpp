#include "QeCustomScheme.h"

#include "VERarFile.h"
#include "VMLogger.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

using namespace Qt::StringLiterals;

namespace {

void Answer(QWebEngineUrlRequestJob* AJob, const QByteArray& AData, const QString& AMimeType)
{
    auto* body = new QBuffer(AJob);
    body->setData(AData);
    body->open(QIODevice::ReadOnly);
    AJob->reply(AMimeType.toUtf8(), body);
}

}  // namespace

void QeRegisterThumbScheme()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    QWebEngineUrlScheme scheme(QeThumbScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString TqeCustomScheme::FileCandidate(const QUrl& AURL)
{
    // Paths are absolute here: the path keeps its leading "/". A standard URL written with
    // three slashes has its first folder moved into the host, so host + path is tried next.
    auto existing = [](QString AName) {
        if (AName.endsWith(u'/')) AName.chop(1);
        return !AName.isEmpty() && QFileInfo(AName).isFile() ? AName : QString();
    };
    QString candidate;
    const QString path = AURL.path();
    if (!path.isEmpty() && path != u"/"_s) candidate = existing(path);
    const QString host = AURL.host();
    if (candidate.isEmpty() && !host.isEmpty() && host != u"/"_s) candidate = existing(u"/"_s + host + path);
    return candidate;
}

QString TqeCustomScheme::AllowedFile(const QString& ACandidate, const QStringList& ARoots)
{
    if (ACandidate.isEmpty()) return {};
    // Relative names, "..", and links are resolved before the check.
    const QString file = QFileInfo(ACandidate).canonicalFilePath();
    if (file.isEmpty() || !QFileInfo(ACandidate).isAbsolute()) return {};
    for (const QString& root : ARoots) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (canonical.isEmpty()) continue;
        if (file.startsWith(canonical + u'/')) return file;
    }
    return {};
}

TqeCustomScheme::TqeCustomScheme(QObject* AParent) : QWebEngineUrlSchemeHandler(AParent)
{
    FPool.setMaxThreadCount(RenderPoolThreads);
}

TqeCustomScheme::~TqeCustomScheme()
{
    FPool.waitForDone();
}

std::optional<TqeResourceAnswer> TqeCustomScheme::Resolve(const QUrl& AURL, const QStringList& ARoots) const
{
    try {
        if (FResources)
            if (auto answer = FResources(AURL)) return answer;
        const QString candidate = FileCandidate(AURL);
        const QString file = AllowedFile(candidate, ARoots);
        if (!candidate.isEmpty() && file.isEmpty())
            VMLog(u"TqeCustomScheme.ProcessRequest"_s, u"許可されていないファイル:"_s + candidate,
                  TVMLogType::ltExclamation);
        if (!file.isEmpty()) {
            // A FIFO or a device among the files would hold the answer forever.
            QFile in;
            if (VMOpenRegularFile(in, file, QIODevice::ReadOnly, -1))
                return TqeResourceAnswer{in.readAll(), QMimeDatabase().mimeTypeForFile(file).name()};
        }
    } catch (const std::exception& e) {
        VMLog(u"TqeCustomScheme.ProcessRequest"_s, QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
    }
    return std::nullopt;
}

void TqeCustomScheme::requestStarted(QWebEngineUrlRequestJob* AJob)
{
    // The browser engine calls this: the work is done from the event loop, where the engine's
    // leak suppressions of the sanitizer build do not cover it.
    QMetaObject::invokeMethod(
        this,
        [this, job = QPointer<QWebEngineUrlRequestJob>(AJob)] {
            if (job) StartAnswer(job);
        },
        Qt::QueuedConnection);
}

void TqeCustomScheme::StartAnswer(QWebEngineUrlRequestJob* AJob)
{
    const QUrl url = AJob->requestUrl();
    // The allowed folders are read here, on the handler's thread, and only for a URL that
    // names a file: reading them waits for the catalog, which a picture being made holds.
    // The answer is made on the render pool and handed back to this thread, where the job
    // is answered unless the browser dropped it meanwhile.
    const QStringList roots = FAllowedRoots && !FileCandidate(url).isEmpty() ? FAllowedRoots() : QStringList();
    FPool.start([job = QPointer<QWebEngineUrlRequestJob>(AJob), url, roots, this] {
        const std::optional<TqeResourceAnswer> answer = Resolve(url, roots);
        QMetaObject::invokeMethod(
            this,
            [job, answer] {
                if (!job) return;
                if (answer) Answer(job, answer->Data, answer->MimeType);
                else job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            },
            Qt::QueuedConnection);
    });
}
