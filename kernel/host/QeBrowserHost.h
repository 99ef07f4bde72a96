#pragma once
// The embedded browser of the main window: one page on its own profile, the "veltomar"
// bridge offered to the UI's main frame only, navigation kept inside the UI folder, no
// pop-ups, no context menu, and the "vmthumb" scheme handler.

#include "QeCEFSettings.h"
#include "QeCustomScheme.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <memory>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class TqeTalkToNativeExtension;

class TqeBrowserPage : public QWebEnginePage
{
    Q_OBJECT
public:
    TqeBrowserPage(QWebEngineProfile* AProfile, QObject* AParent);
    // Navigation is allowed only to files under this folder (empty: nowhere).
    void SetUIFolder(const QString& AFolder) { FUIFolder = AFolder; }
    const QString& UIFolder() const { return FUIFolder; }
    // Whether AURL is a local file under AFolder (links and ".." resolved).
    static bool IsInsideFolder(const QUrl& AURL, const QString& AFolder);

protected:
    bool acceptNavigationRequest(const QUrl& AURL, NavigationType AType, bool AIsMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType AType) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel, const QString& AMessage, int ALine,
                                  const QString& ASource) override;

private:
    QString FUIFolder;
};

class TqeBrowserHost : public QWidget
{
    Q_OBJECT
public:
    TqeBrowserHost(const TqeCEFSettings& ASettings, QWidget* AParent);
    ~TqeBrowserHost() override;

    TqeCustomScheme& Scheme() { return *FScheme; }
    QWebEngineView* View() const { return FView; }
    TqeBrowserPage* Page() const { return FPage; }
    // Loads AURL; its folder becomes the only place the page may navigate to.
    void Load(const QUrl& AURL);
    // Runs "window.talkToJS(<AJson>)" in the main frame.
    void RunTalkToJS(const QString& AJson);

Q_SIGNALS:
    // The text of one veltomar.talk call of the UI's page.
    void Talk(const QString& AJson);
    void LoadFinished(bool AOk);

private:
    void OnProcessMessage(const QString& AName, const QString& AArgument);

    // Torn down in the destructor: the view and its page before the profile.
    std::unique_ptr<QWebEngineProfile> FProfile;
    std::unique_ptr<TqeCustomScheme> FScheme;
    std::unique_ptr<TqeTalkToNativeExtension> FExtension;
    std::unique_ptr<QWebChannel> FChannel;
    QWebEngineView* FView = nullptr;  // child widget
    TqeBrowserPage* FPage = nullptr;  // child of the view
};
