/*
 * Shows a local web UI in an embedded browser and carries messages between its script and the
 * native side. The constructor ties profile, injected bridge script, web channel and page
 * together; Load then fixes the one folder the page may navigate in. Messages from the page arrive
 * over the channel in OnProcessMessage, which checks the page's address before emitting Talk, and
 * replies return through RunTalkToJS as a script call. Navigation and incoming messages share the
 * same folder test.
 */
#include "QeBrowserHost.h"

#include "QeTalkToNative.h"
#include "VMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

const QString Section = u"TqeBrowserHost"_s;

}  // namespace

TqeBrowserPage::TqeBrowserPage(QWebEngineProfile* AProfile, QObject* AParent) : QWebEnginePage(AProfile, AParent) {}

// Compares canonical paths, so ".." and symbolic links are resolved first. A path that does not
// exist gives an empty string and is refused. The added "/" keeps siblings out: for folder
// /app/ui, /app/ui/a.html passes but /app/ui2/a.html does not.
bool TqeBrowserPage::IsInsideFolder(const QUrl& AURL, const QString& AFolder)
{
    if (!AURL.isLocalFile() || AFolder.isEmpty()) return false;
    const QString folder = QFileInfo(AFolder).canonicalFilePath();
    const QString file = QFileInfo(AURL.toLocalFile()).canonicalFilePath();
    return !folder.isEmpty() && !file.isEmpty() && file.startsWith(folder + u'/');
}

bool TqeBrowserPage::acceptNavigationRequest(const QUrl& AURL, NavigationType, bool AIsMainFrame)
{
    if (IsInsideFolder(AURL, FUIFolder)) return true;
    VMLog(Section, u"遷移を拒否しました(%1):%2"_s.arg(AIsMainFrame ? u"main"_s : u"sub"_s, AURL.toString()),
          TVMLogType::ltExclamation);
    return false;
}

QWebEnginePage* TqeBrowserPage::createWindow(WebWindowType)
{
    VMLog(Section, u"新しいウィンドウを拒否しました"_s, TVMLogType::ltExclamation);
    // With a null page Qt opens nothing, so a link or script asking for a new window has no
    // effect.
    return nullptr;
}

void TqeBrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel, const QString& AMessage,
                                              int ALine, const QString& ASource)
{
    // Warnings and informational console output are dropped.
    if (ALevel == ErrorMessageLevel)
        VMLog(Section, u"%1(%2):%3"_s.arg(ASource).arg(ALine).arg(AMessage), TVMLogType::ltExclamation);
}

TqeBrowserHost::TqeBrowserHost(const TqeCEFSettings& ASettings, QWidget* AParent) : QWidget(AParent)
{
    FProfile = std::make_unique<QWebEngineProfile>(u"VM_CEF"_s);
    FProfile->setPersistentStoragePath(ASettings.UserDataPath);
    FProfile->setCachePath(ASettings.Cache);
    FProfile->setHttpUserAgent(ASettings.UserAgent);
    QWebEngineSettings* settings = FProfile->settings();
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, !ASettings.DisablePDFExtension);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, ASettings.AllowFileAccessFromFiles);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, ASettings.AllowRunningInsecureContent);

    FScheme = std::make_unique<TqeCustomScheme>();
    FProfile->installUrlSchemeHandler(QeThumbScheme, FScheme.get());

    // The bridge: injected into the main world of the main frame only.
    QWebEngineScript script;
    script.setName(u"veltomar"_s);
    script.setSourceCode(QeTalkToNativeScript());
    // Runs before the page's own scripts, so they find the bridge already in place.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    FProfile->scripts()->insert(script);

    FExtension = std::make_unique<TqeTalkToNativeExtension>();
    connect(FExtension.get(), &TqeTalkToNativeExtension::ProcessMessage, this, &TqeBrowserHost::OnProcessMessage);
    FChannel = std::make_unique<QWebChannel>();
    FChannel->registerObject(QString::fromLatin1(QeTalkExtensionName), FExtension.get());

    FView = new QWebEngineView(this);
    FView->setContextMenuPolicy(Qt::NoContextMenu);
    FPage = new TqeBrowserPage(FProfile.get(), FView);
    // Must be the world the bridge script is injected into; script worlds do not share their
    // JavaScript objects.
    FPage->setWebChannel(FChannel.get(), QWebEngineScript::MainWorld);
    FView->setPage(FPage);
    connect(FPage, &QWebEnginePage::loadFinished, this, &TqeBrowserHost::LoadFinished);
    // The page's renderer starts now, while the kernel starts up, and not with the first
    // load: a script in the blank document sets the page up without navigating anywhere.
    FPage->runJavaScript(QString(), QWebEngineScript::ApplicationWorld);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FView);
}

TqeBrowserHost::~TqeBrowserHost()
{
    // Left to the QWidget destructor, the view would die only after the members, and a page must
    // not outlive its profile.
    delete FView;  // with its page, before the channel and the profile
    FView = nullptr;
    FPage = nullptr;
}

void TqeBrowserHost::Load(const QUrl& AURL)
{
    // Set before loading because acceptNavigationRequest judges addresses against it:
    // /app/ui/index.html gives /app/ui.
    FPage->SetUIFolder(QFileInfo(AURL.toLocalFile()).absolutePath());
    FPage->load(AURL);
}

void TqeBrowserHost::RunTalkToJS(const QString& AJson)
{
    // The text is inserted unquoted as an expression, so it must be complete JSON: {"a":1} runs as
    // window.talkToJS({"a":1}).
    if (FPage) FPage->runJavaScript(u"window.talkToJS("_s + AJson + u")"_s, QWebEngineScript::MainWorld);
}

void TqeBrowserHost::OnProcessMessage(const QString& AName, const QString& AArgument)
{
    // Messages under other names are ignored without a log entry.
    if (AName != u"talk"_s) return;
    // Only while the UI's own page is shown.
    if (!TqeBrowserPage::IsInsideFolder(FPage->url(), FPage->UIFolder())) {
        VMLog(Section, u"UIの外からのメッセージを拒否しました:"_s + FPage->url().toString(), TVMLogType::ltExclamation);
        return;
    }
    Q_EMIT Talk(AArgument);
}
