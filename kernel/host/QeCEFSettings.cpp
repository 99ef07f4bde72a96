/*
 * Derives the browser's folders and switches from the program folder and hands them to the browser
 * through environment variables. The flags of the settings become command-line switches, which are
 * merged into those the environment already holds. One resource file serves as the sign of a
 * runtime, both when the folders are exported and when availability is asked.
 */
#include "QeCEFSettings.h"

#include "VERarFileName.h"
#include "VERarPath.h"

#include <QFileInfo>
#include <QLibraryInfo>

using namespace Qt::StringLiterals;

namespace {

const QString ResourcePak = u"qtwebengine_resources.pak"_s;

// AFolder must end with "/", because the file name is appended as it stands.
bool HoldsRuntime(const QString& AFolder)
{
    return QFileInfo::exists(AFolder + ResourcePak);
}

QString SystemResourcesFolder()
{
    return QLibraryInfo::path(QLibraryInfo::DataPath) + u"/resources/"_s;
}

}  // namespace

QStringList TqeCEFSettings::ChromiumSwitches() const
{
    QStringList switches;
    if (NoSandbox) switches << u"--no-sandbox"_s;
    if (DisableWebSecurity) switches << u"--disable-web-security"_s;
    if (DisableExtensions) switches << u"--disable-extensions"_s;
    if (AllowFileAccessFromFiles) switches << u"--allow-file-access-from-files"_s;
    if (AllowRunningInsecureContent) switches << u"--allow-running-insecure-content"_s;
    switches << u"--user-agent=%1"_s.arg(UserAgent);
    return switches;
}

TqeCEFSettings QeCEFSettingsFor(const QString& AProgramFolder)
{
    TqeCEFSettings settings;
    settings.FrameworkDirPath = VMCombinePath({AProgramFolder, u"resource"_s, u"cef"_s});
    settings.ResourcesDirPath = settings.FrameworkDirPath;
    settings.LocalesDirPath = VMCombinePath({settings.FrameworkDirPath, u"locales"_s});
    settings.UserDataPath = VMCombinePath({VMGetTempPath(), u"VM_CEF"_s, u"data"_s});
    settings.Cache = VMCombinePath({VMGetTempPath(), u"VM_CEF"_s, u"cache"_s});
    settings.UserAgent = QString::fromLatin1(QeCEFUserAgent);
    return settings;
}

void QeApplyCEFEnvironment(const TqeCEFSettings& ASettings, const QString& ASubprocessPath)
{
    // Without the resource file in the program's own folder both variables stay untouched, so Qt
    // looks in its usual places.
    if (HoldsRuntime(ASettings.ResourcesDirPath)) {
        qputenv("QTWEBENGINE_RESOURCES_PATH", ASettings.ResourcesDirPath.toLocal8Bit());
        qputenv("QTWEBENGINE_LOCALES_PATH", ASettings.LocalesDirPath.toLocal8Bit());
    }
    if (ASettings.NoSandbox) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The user agent goes to the profile; here only switches without values, added once.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QStringList switches = ASettings.ChromiumSwitches();
    for (const QString& s : switches) {
        // The user agent contains spaces, and the flags are separated by spaces: it would fall
        // apart into several entries.
        if (s.startsWith(u"--user-agent="_s)) continue;
        const QByteArray one = s.toLatin1();
        // Whole entries are compared, so a flag that is already set is not repeated:
        // "--no-sandbox" in the environment stays single, and "--disable-web-security" follows it
        // after one space.
        if (!flags.split(' ').contains(one)) flags += (flags.isEmpty() ? "" : " ") + one;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // An empty path leaves a sub-process program named by the environment in force.
    if (!ASubprocessPath.isEmpty()) qputenv("QTWEBENGINEPROCESS_PATH", ASubprocessPath.toLocal8Bit());
}

bool QeBrowserRuntimeAvailable(const TqeCEFSettings& ASettings, const QString& ASubprocessPath)
{
    const QFileInfo subprocess(ASubprocessPath);
    if (!subprocess.isFile() || !subprocess.isExecutable()) return false;
    return HoldsRuntime(ASettings.ResourcesDirPath) || HoldsRuntime(SystemResourcesFolder());
}
