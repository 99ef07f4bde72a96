/*
 * Turns the command line into an action: "update" creates the update window, "launchasnormaluser"
 * starts another program. Parameters are parsed into properties and checked, and a missing or
 * unusable value ends the dispatch without a window. QeLaunch, QeEndProgram and QeProgramFile
 * first consult a shared setup and use their own way where it has no entry, so QeSetBootSetup has
 * to run before the dispatch to affect it. The window is owned here until it is replaced or
 * QeBootFreeMainForm is called.
 */
#include "QeBoot.h"

#include "Form_Updater.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMException.h"
#include "VMLog.h"
#include "VMProperties.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kLaunchSection = u"VMLaunchAsNormalUser(AExeFile, ACommand: String; AWaitProcess: Cardinal)"_s;

TQeBootSetup& setupRef()
{
    // Created at the first call, so it does not depend on the order in which static objects are
    // set up.
    static TQeBootSetup setup;
    return setup;
}

std::unique_ptr<TFormUpdater>& mainForm()
{
    // Static objects are destroyed after main returns, when an application object local to main is
    // already gone; QeBootFreeMainForm lets the window go earlier.
    static std::unique_ptr<TFormUpdater> form;
    return form;
}

void logBoot(const QString& AText)
{
    VMLog(QString(), AText, TVMLogType::ltExclamation);
}

// Every word of a command line text, the first included.
QStringList splitWords(const QString& AText)
{
    // Quotes group characters and are dropped, also inside a word: a"b c"d gives the single word
    // ab cd. An empty pair gives an empty word, because the quote itself sets inWord. There is no
    // escape for a quote, and an unclosed one reaches to the end of the text.
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (const QChar c : AText) {
        if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && c.unicode() <= 0x20) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words << word;
    return words;
}

// The status file's value of a "Uid:" line: real, effective, saved, file system.
bool processUid(quint32 AProcessID, qint64& AUid)
{
    QFile file(u"/proc/%1/status"_s.arg(AProcessID));
    if (AProcessID == 0 || !file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("Uid:")) continue;
        // simplified() turns the tabs into single spaces, so "Uid:", 1000, 0, 0, 0 gives four
        // fields. Index 1 is the effective id, here 0.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        if (fields.size() < 2) return false;
        bool ok = false;
        AUid = fields[1].toLongLong(&ok);
        return ok;
    }
    return false;
}

// A process that exists and has not ended (a zombie has ended).
bool processRuns(quint32 AProcessID)
{
    if (AProcessID == 0) return false;
    QFile file(u"/proc/%1/stat"_s.arg(AProcessID));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray stat = file.readAll();
    // The name in brackets may itself contain spaces and brackets, so the last ")" is the one that
    // counts. In "42 (a) b) S 1" it is at index 8, and the state letter S at index 10.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size()) return false;
    const char state = stat.at(close + 2);
    return state != 'Z' && state != 'X';
}

bool isWholeNumber(const QString& AText)
{
    // Accepts a sign; empty text, trailing letters and values beyond 64 bits are refused.
    bool ok = false;
    AText.toLongLong(&ok);
    return ok;
}

}  // namespace

void QeSetBootSetup(const TQeBootSetup& ASetup)
{
    setupRef() = ASetup;
}

const TQeBootSetup& QeBootSetup()
{
    return setupRef();
}

void QeEndProgram()
{
    if (setupRef().EndProgram) {
        setupRef().EndProgram();
        return;
    }
    // Queued, because QCoreApplication::exit has no effect before the event loop runs, and Prepare
    // can end the program during the dispatch.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool QeLaunch(const QString& AProgram, const QStringList& AArguments)
{
    if (setupRef().Launch) return setupRef().Launch(AProgram, AArguments);
    try {
        VMLaunchAsNormalUser(AProgram, AArguments, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString QeProgramFile()
{
    if (!setupRef().ProgramFile.isEmpty()) return setupRef().ProgramFile;
    // The link leads to the file of the running process; resolving it gives the real path, which
    // QeBootDispatch compares with other resolved paths.
    return QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
}

QStringList VMSplitCommandLine(const QString& ACommandLine)
{
    QStringList words = splitWords(ACommandLine);
    if (!words.isEmpty()) words.removeFirst();
    return words;
}

std::unique_ptr<TVMProperties> VMParseCommandLine(const QStringList& AParameters)
{
    if (AParameters.isEmpty()) return nullptr;
    try {
        auto props = std::make_unique<TVMProperties>();
        for (QString parameter : AParameters) {
            // Drops one "/" and then one "-": "/run" and "-run" both give "run", while "--run"
            // keeps a dash.
            if (parameter.startsWith(u'/')) parameter.remove(0, 1);
            if (parameter.startsWith(u'-')) parameter.remove(0, 1);
            // Only the first colon separates, so "/rootdir:a:b" gives the key "rootdir" with the
            // value "a:b", and an address keeps its own colons. Without a colon the whole text is
            // the key and the value is empty.
            const qsizetype colon = parameter.indexOf(u':');
            const QString key = colon < 0 ? parameter : parameter.left(colon);
            const QString value = colon < 0 ? QString() : parameter.mid(colon + 1);
            props->SetString(key, value);
        }
        return props;
    } catch (const Exception&) {
        return nullptr;
    }
}

std::unique_ptr<TVMProperties> VMParseCommandLine()
{
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) arguments.removeFirst();
    return VMParseCommandLine(arguments);
}

quint8 VMGetElevationState()
{
    // Only two results exist: 3 for an effective user id of root and 2 for the others. Callers
    // compare with these numbers.
    return ::geteuid() == 0 ? 3 : 2;
}

quint32 VMGetProcessIL(quint32 AProcessID, quint32& ALevel)
{
    ALevel = 0;
    qint64 uid = -1;
    // A process whose id can't be read is reported by the exception; a normal return is always 0.
    if (!processUid(AProcessID, uid)) throw EVMException(u"OpenProcess Failed"_s);
    ALevel = uid == 0 ? 0x3000 : 0x2000;
    return 0;
}

void VMLaunchAsNormalUser(const QString& AExeFile, const QStringList& AArguments, quint32 AWaitProcess)
{
    VMLog(kLaunchSection, u"Exe:"_s + AExeFile, TVMLogType::ltExclamation);
    VMLog(kLaunchSection, u"Command:"_s + AArguments.join(u' '), TVMLogType::ltExclamation);
    if (AWaitProcess != 0) {
        // Checks every 50 ms and pumps events in between, so a window stays responsive. An id that
        // no longer exists ends the wait at once.
        while (processRuns(AWaitProcess)) {
            QThread::msleep(50);
            VMProcessMessages();
        }
    }
    bool useToken = false;
    if (VMGetElevationState() == 3) {
        quint32 level = 0;
        if (VMGetProcessIL(quint32(QCoreApplication::applicationPid()), level) != 0)
            throw EVMException(u"VMGetProcessIL Failed"_s);
        useToken = level > 0x2000;
    }
    VMLog(kLaunchSection, u"UseToken:"_s + (useToken ? u"TRUE"_s : u"FALSE"_s), TVMLogType::ltExclamation);

    const QFileInfo exe(AExeFile);
    // Checked here because a start through setpriv can succeed even when the program behind it
    // can't be run.
    if (AExeFile.isEmpty() || !exe.isFile() || !exe.isExecutable()) throw EVMException(u"CreateProcessW Failed"_s);

    QProcess process;
    process.setProgram(AExeFile);
    process.setArguments(AArguments);
    // Started by root through sudo: the program runs as the user who called sudo.
    bool ok = false;
    const qint64 sudoUid = qEnvironmentVariable("SUDO_UID").toLongLong(&ok);
    // An unset or unreadable SUDO_UID, or 0 when root itself called sudo, leaves the plain start
    // under the current user.
    if (useToken && ok && sudoUid > 0) {
        const passwd* user = ::getpwuid(uid_t(sudoUid));
        bool gidOk = false;
        const qint64 sudoGid = qEnvironmentVariable("SUDO_GID").toLongLong(&gidOk);
        // The account's main group is preferred, then SUDO_GID, and last the number of the user
        // id.
        const qint64 gid = user ? qint64(user->pw_gid) : (gidOk ? sudoGid : sudoUid);
        // Known accounts get their own supplementary groups; for an id without an account the list
        // is cleared, so root's groups are not passed on. "--" ends the options of setpriv, and
        // what follows reaches the program unchanged.
        QStringList arguments{u"--reuid=%1"_s.arg(sudoUid), u"--regid=%1"_s.arg(gid),
                              user ? u"--init-groups"_s : u"--clear-groups"_s, u"--"_s, AExeFile};
        arguments << AArguments;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (user) {
            // The inherited environment may still name root's home, and the program would then
            // look for its files there.
            environment.insert(u"HOME"_s, QFile::decodeName(user->pw_dir));
            environment.insert(u"USER"_s, QFile::decodeName(user->pw_name));
            environment.insert(u"LOGNAME"_s, QFile::decodeName(user->pw_name));
        }
        process.setProgram(u"/usr/bin/setpriv"_s);
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
    }
    if (!process.startDetached()) throw EVMException(u"CreateProcessW Failed"_s);
}

void VMLaunchAsNormalUser(const QString& AExeFile, const QString& ACommand, quint32 AWaitProcess)
{
    // ACommand holds arguments only, so no first word is dropped as in VMSplitCommandLine.
    VMLaunchAsNormalUser(AExeFile, splitWords(ACommand), AWaitProcess);
}

void QeBootDispatch()
{
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) arguments.removeFirst();
    QeBootDispatch(arguments);
}

void QeBootDispatch(const QStringList& AParameters)
{
    // Temporary copies of earlier builds; never the running program itself.
    if (VMGetElevationState() != 2) {
        const QString self = QeProgramFile();
        const QString folder = VMIncludePathDelimiter(QFileInfo(self).path());
        for (const QString& name : {u"OrdavineAssist.exe"_s, u"veltomar_Updater_forOrdavine_TEMP.exe"_s,
                                    u"veltomar_Updater_forOrdavine_TEMP"_s}) {
            const QString path = folder + name;
            const QString resolved = QFileInfo(path).canonicalFilePath();
            // The candidate is resolved first, so a link with one of these names that leads to the
            // running program is kept. A missing file resolves to empty text and is skipped.
            if (!resolved.isEmpty() && resolved != self) VMDeleteFile(path);
        }
    }
    const std::unique_ptr<TVMProperties> params = VMParseCommandLine(AParameters);
    if (!params) return;
    const QString function = params->GetString(u"function"_s);
    logBoot(u"Function:"_s + function);

    if (VMSameText(function, u"update"_s)) {
        logBoot(u"Update:Check Start"_s);
        for (const QString& key : {u"rootdir"_s, u"serverurl"_s, u"releasebin"_s, u"releasegoods"_s,
                                   u"releaseexternal"_s})
            if (!params->ItemExists(key)) return;
        logBoot(u"Update:Check A OK"_s);
        const QString rootDir = params->GetString(u"rootdir"_s);
        const QString serverURL = params->GetString(u"serverurl"_s);
        const QString bin = params->GetString(u"releasebin"_s);
        const QString goods = params->GetString(u"releasegoods"_s);
        const QString external = params->GetString(u"releaseexternal"_s);
        // After this test the conversions to numbers below can't fail; a release such as "12a" has
        // already ended the dispatch.
        if (rootDir.isEmpty() || !QFileInfo(rootDir).isDir() || serverURL.isEmpty() || !isWholeNumber(bin)
            || !isWholeNumber(goods) || !isWholeNumber(external))
            return;
        logBoot(u"Update:Check B OK"_s);
        logBoot(u"Update:RootDir -> "_s + rootDir);
        logBoot(u"Update:ServerURL -> "_s + serverURL);
        logBoot(u"Update:ReleaseBin -> "_s + bin);
        logBoot(u"Update:ReleaseGoods -> "_s + goods);
        logBoot(u"Update:ReleaseExternal -> "_s + external);
        // Replaces an earlier window. It is stored before Prepare runs, so QeBootMainForm returns
        // it even if Prepare ends the program; showing it is left to the caller.
        mainForm() = std::make_unique<TFormUpdater>();
        mainForm()->Prepare(rootDir, serverURL, bin.toLongLong(), goods.toLongLong(), external.toLongLong(),
                            params->ItemExists(u"run"_s));
        return;
    }
    if (VMSameText(function, u"launchasnormaluser"_s)) {
        logBoot(u"LaunchAsNormalUser:Check Start"_s);
        if (!params->ItemExists(u"exe"_s)) return;
        const QString exe = params->GetString(u"exe"_s);
        const QString param = params->GetString(u"param"_s);
        logBoot(u"Execute:"_s + exe);
        logBoot(u"Execute Param:"_s + param);
        bool ok = false;
        // A missing, negative or non-numeric value becomes 0, which means no waiting.
        const quint32 wait = params->GetString(u"waitprocess"_s).toUInt(&ok);
        VMLaunchAsNormalUser(exe, param, ok ? wait : 0);
    }
}

QWidget* QeBootMainForm()
{
    // The pointer is null until an update was dispatched; ownership stays here.
    return mainForm().get();
}

void QeBootFreeMainForm()
{
    // Pointers obtained from QeBootMainForm are invalid after this.
    mainForm().reset();
}
