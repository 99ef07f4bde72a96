#pragma once
// The settings that every process of the embedded browser shares: folders, user agent and
// switches. The main program and the browser's sub-process program apply the same ones.

#include <QString>
#include <QStringList>

struct TqeCEFSettings
{
    QString FrameworkDirPath;  // <program folder>resource/cef/
    QString ResourcesDirPath;
    QString LocalesDirPath;    // <framework folder>locales/
    QString UserDataPath;      // <temp>VM_CEF/data/
    QString Cache;             // <temp>VM_CEF/cache/
    QString UserAgent;
    bool NoSandbox = true;
    bool DisableWebSecurity = true;
    bool DisableExtensions = true;
    bool DisablePDFExtension = true;
    bool AllowFileAccessFromFiles = true;
    bool AllowRunningInsecureContent = true;

    // The switches of the settings that the browser takes from its command line.
    QStringList ChromiumSwitches() const;
};

inline constexpr char QeCEFUserAgent[] =
    "Windows 10 64bit and Google Chrome 32bit Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/55.0.2883.87 Safari/537.36";

// The name of the browser's sub-process program beside the main program.
inline constexpr char QeCEFSubprocessName[] = "veltomar_CEFProcess";

// The settings for a program in AProgramFolder (with its trailing "/").
TqeCEFSettings QeCEFSettingsFor(const QString& AProgramFolder);

// Writes the settings into the environment that the browser reads at its start: the
// framework and locales folders when they hold a browser runtime, the switches, and
// ASubprocessPath (when not empty) as the sub-process program. Before the application.
void QeApplyCEFEnvironment(const TqeCEFSettings& ASettings, const QString& ASubprocessPath);

// Whether the browser can start: the sub-process program exists and is executable, and
// the runtime's resources are in the framework folder or in the system's place.
bool QeBrowserRuntimeAvailable(const TqeCEFSettings& ASettings, const QString& ASubprocessPath);
