#include "QeCustomScheme.h"

#include "VMLogger.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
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

void TqeCustomScheme::requestStarted(QWebEngineUrlRequestJob* AJob)
{
    const QUrl url = AJob->requestUrl();
    try {
        if (FResources)
            if (const auto answer = FResources(url)) {
                Answer(AJob, answer->Data, answer->MimeType);
                return;
            }
        const QString candidate = FileCandidate(url);
        const QString file = AllowedFile(candidate, FAllowedRoots ? FAllowedRoots() : QStringList());
        if (!candidate.isEmpty() && file.isEmpty())
            VMLog(u"TqeCustomScheme.ProcessRequest"_s, u"許可されていないファイル:"_s + candidate,
                  TVMLogType::ltExclamation);
        if (!file.isEmpty()) {
            QFile in(file);
            if (in.open(QIODevice::ReadOnly)) {
                Answer(AJob, in.readAll(), QMimeDatabase().mimeTypeForFile(file).name());
                return;
            }
        }
    } catch (const std::exception& e) {
        VMLog(u"TqeCustomScheme.ProcessRequest"_s, QString::fromUtf8(e.what()), TVMLogType::ltExclamation);
    }
    AJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
