#pragma once
// The handler of "vmthumb" URLs. An answer from memory comes first (the item thumbnails
// of the UI API); otherwise the URL names a local file (its path, else its host), which
// is answered only when it lies under one of the allowed folders.

#include "QeAPI.h"

#include <QStringList>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <optional>

class QWebEngineUrlRequestJob;

inline constexpr char QeThumbScheme[] = "vmthumb";

using TqeResourceProvider = std::function<std::optional<TqeResourceAnswer>(const QUrl& AURL)>;
using TqeAllowedRoots = std::function<QStringList()>;

class TqeCustomScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void SetResourceProvider(TqeResourceProvider AValue) { FResources = std::move(AValue); }
    void SetAllowedRoots(TqeAllowedRoots AValue) { FAllowedRoots = std::move(AValue); }

    void requestStarted(QWebEngineUrlRequestJob* AJob) override;

    // The existing file a URL names: its path (without a trailing "/"), else "/" + host +
    // path; empty when there is none.
    static QString FileCandidate(const QUrl& AURL);
    // The candidate's canonical path when it lies under one of ARoots; else empty.
    static QString AllowedFile(const QString& ACandidate, const QStringList& ARoots);

private:
    TqeResourceProvider FResources;
    TqeAllowedRoots FAllowedRoots;
};

// Registers the scheme (host syntax, local, CORS); before the application object.
void QeRegisterThumbScheme();
