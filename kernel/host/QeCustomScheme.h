#pragma once
// The handler of "vmthumb" URLs. An answer from memory comes first (the item thumbnails
// of the UI API); otherwise the URL names a local file (its path, else its host), which
// is answered only when it lies under one of the allowed folders.

#include "QeAPI.h"

#include <QStringList>
#include <QThreadPool>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <optional>

class QWebEngineUrlRequestJob;

inline constexpr char QeThumbScheme[] = "vmthumb";
inline constexpr int RenderPoolThreads = 3;

using TqeResourceProvider = std::function<std::optional<TqeResourceAnswer>(const QUrl& AURL)>;
using TqeAllowedRoots = std::function<QStringList()>;

class TqeCustomScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    explicit TqeCustomScheme(QObject* AParent = nullptr);
    // Waits for the answers still being made.
    ~TqeCustomScheme() override;

    void SetResourceProvider(TqeResourceProvider AValue) { FResources = std::move(AValue); }
    void SetAllowedRoots(TqeAllowedRoots AValue) { FAllowedRoots = std::move(AValue); }

    // Answered from the render pool (RenderPoolThreads threads), never on the browser's thread.
    void requestStarted(QWebEngineUrlRequestJob* AJob) override;
    // Waits for the answers being made; called before what the resource provider uses is freed.
    void WaitForAnswers() { FPool.waitForDone(); }
    // The answer to a URL: the resource provider's, else an allowed file's; on any thread.
    std::optional<TqeResourceAnswer> Resolve(const QUrl& AURL, const QStringList& ARoots) const;

    // The existing file a URL names: its path (without a trailing "/"), else "/" + host +
    // path; empty when there is none.
    static QString FileCandidate(const QUrl& AURL);
    // The candidate's canonical path when it lies under one of ARoots; else empty.
    static QString AllowedFile(const QString& ACandidate, const QStringList& ARoots);

private:
    // The work of requestStarted, from the event loop.
    void StartAnswer(QWebEngineUrlRequestJob* AJob);

    TqeResourceProvider FResources;
    TqeAllowedRoots FAllowedRoots;
    QThreadPool FPool;
};

// Registers the scheme (host syntax, local, CORS); before the application object.
void QeRegisterThumbScheme();
