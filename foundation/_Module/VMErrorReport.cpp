/*
 * Packs the program's logs and further registered files into an archive and posts it to the report
 * service. Control starts in VMSendErrorReport, which exports the logs to a temporary folder,
 * marks the logger as reporting and hands both to a TVMSendReport thread; DoExecute there builds
 * the archive, posts it and tells the logger the outcome. The station alias, the extra paths and
 * the service address are globals that the upload thread reads while it runs, so they have to be
 * set before a report starts.
 */
#include "VMErrorReport.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMException.h"
#include "VMLogger.h"
#include "VMNetLib.h"
#include "VMZip.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr qint32 kZipSearchAttr = 0x28BF;  // every kind of file, hidden and system ones too

// Guards the three globals below. Each accessor holds it for one copy, assignment or append, so a
// returned value is the caller's own and does not change when another thread sets a new one.
std::mutex g_lock;
QString g_laboAlias;
QStringList g_reportFiles;
QString g_reportURL;

// "[Ordavine]" and the like: the section name, or nothing for a line that is no header.
bool sectionName(const QString& ALine, QString& AName)
{
    const QString line = ALine.trimmed();
    if (!line.startsWith(u'[')) return false;
    const qsizetype close = line.lastIndexOf(u']');
    // With "[Ordavine]" close is 9 and mid(1, 8) gives the name. Without a closing bracket the
    // length -1 takes the rest of the line.
    AName = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
    return true;
}

// The settings text with the values of the proxy's user name and password blanked in the
// section "Ordavine"; everything else stays byte for byte. UTF-16 is worked as text, any
// other encoding byte by byte (section and keys are ASCII).
QByteArray blankProxyCredentials(const QByteArray& AData)
{
    QByteArray bom;
    QString text;
    std::optional<QStringConverter::Encoding> utf16;
    // The byte order mark is kept aside: it goes back unchanged, and it cannot stick to the first
    // line, where it would hide a "[" from sectionName.
    if (AData.startsWith("\xFF\xFE"))
        utf16 = QStringConverter::Utf16LE;
    else if (AData.startsWith("\xFE\xFF"))
        utf16 = QStringConverter::Utf16BE;
    if (utf16) {
        bom = AData.left(2);
        text = QStringDecoder(*utf16).decode(AData.mid(2));
    } else {
        if (AData.startsWith("\xEF\xBB\xBF")) bom = AData.left(3);
        // Latin-1 maps each byte to one character and back, so text in any 8-bit encoding survives
        // the round trip.
        text = QString::fromLatin1(AData.mid(bom.size()));
    }
    QStringList lines = text.split(u'\n');
    bool inSection = false;
    for (QString& line : lines) {
        QString name;
        if (sectionName(line, name)) {
            inSection = VMSameText(name, u"Ordavine"_s);
            continue;
        }
        if (!inSection) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        // "ProxyPassword=abc" becomes "ProxyPassword=". Splitting at the line feed leaves a
        // carriage return on the line; it is put back to preserve the line ending.
        if (VMSameText(key, u"ProxyPassword"_s) || VMSameText(key, u"ProxyUserName"_s))
            line = line.left(equals + 1) + (line.endsWith(u'\r') ? u"\r"_s : QString());
    }
    text = lines.join(u'\n');
    if (utf16) return bom + QByteArray(QStringEncoder(*utf16).encode(text));
    return bom + text.toLatin1();
}

bool isSettingsFile(const QString& APath)
{
    return APath.endsWith(u".ini"_s, Qt::CaseInsensitive);
}

}  // namespace

QString VMLaboAlias()
{
    std::lock_guard guard(g_lock);
    return g_laboAlias;
}

void VMSetLaboAlias(const QString& AValue)
{
    std::lock_guard guard(g_lock);
    g_laboAlias = AValue;
}

QStringList VMReportFiles()
{
    std::lock_guard guard(g_lock);
    return g_reportFiles;
}

void VMSetReportFiles(const QStringList& AValue)
{
    std::lock_guard guard(g_lock);
    g_reportFiles = AValue;
}

void VMAddReportFile(const QString& APath)
{
    std::lock_guard guard(g_lock);
    g_reportFiles.append(APath);
}

QString VMErrorReportURL()
{
    std::lock_guard guard(g_lock);
    return g_reportURL.isEmpty() ? QString::fromUtf8(VMBuild::ReportURL) : g_reportURL;
}

void VMSetErrorReportURL(const QString& AValue)
{
    std::lock_guard guard(g_lock);
    g_reportURL = AValue;
}

void VMSendErrorReport(TVMLogger& ALogger)
{
    // The logger has cleared its error tick already.
    try {
        const QString dir = VMCombinePath({QDir::tempPath(), u"vm_report"_s});
        // DoExecute sends every file it finds in this folder, so what a failed upload left behind
        // has to go first.
        VMDeleteDirectory(dir, false);
        if (!VMForceDirectories(dir)) throw Exception(u"cannot make the report folder -> "_s + dir);
        const auto inDir = [&dir](const QString& APath) { return dir + QFileInfo(APath).fileName(); };
        ALogger.ExportToFiles(inDir(VMLogFile()), inDir(VMLogBackupFile()), inDir(VMErrorFile()),
                              inDir(VMErrorBackupFile()));
        // Both flags are set before the thread starts. The thread changes them itself at its end,
        // and setting them later could overwrite its result.
        ALogger.SetReported(false);
        ALogger.SetReporting(true);
        // Keep the logger alive while the upload runs (a logger not started by
        // VMStartLogging belongs to its creator).
        std::shared_ptr<TVMLogger> logger = TVMLogger::Running();
        // The aliasing constructor with an empty owner gives a pointer that shares no ownership:
        // the end of the thread does not delete such a logger, which therefore has to outlive the
        // upload.
        if (logger.get() != &ALogger) logger = std::shared_ptr<TVMLogger>(std::shared_ptr<TVMLogger>(), &ALogger);
        auto* thread = new TVMSendReport(std::move(logger), dir);
        // The thread is deleted by the main thread's event loop once it has ended.
        if (QCoreApplication* app = QCoreApplication::instance()) thread->moveToThread(app->thread());
        thread->SetFreeOnTerminate(true);
        thread->start();
    } catch (const Exception& e) {
        // The thread that would clear the flag has not been started.
        ALogger.SetReporting(false);
        ALogger.Report(u"TVMLogger.SendReport"_s, e.Message(), TVMLogType::ltExclamation);
    }
}

TVMSendReport::TVMSendReport(std::shared_ptr<TVMLogger> ALogger, const QString& ADir)
    : FLogger(std::move(ALogger)), FDir(ADir)
{
}

TVMSendReport::~TVMSendReport()
{
    // DoExecute uses FLogger and FDir, so the wait has to happen here; in the base destructor both
    // members would already be gone.
    StopAndWait();
}

void TVMSendReport::DoExecute()
{
    struct TReportingEnd
    {
        TVMLogger* Logger;
        ~TReportingEnd()
        {
            if (Logger) Logger->SetReporting(false);
        }
    } reportingEnd{FLogger.get()};

    if (isInterruptionRequested()) return;
    const QString title = QCoreApplication::applicationName();
    const QString alias = VMLaboAlias();
    const QString version = VMGetAppFileVersion();
    if (!VMDirectoryExists(FDir) || title.isEmpty() || alias.isEmpty() || version.isEmpty()) return;
    try {
        QStringList files;
        // Listed before report.zip is created in the same folder, so the archive does not take in
        // itself.
        for (const QFileInfo& file :
             QDir(FDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
            files << file.absoluteFilePath();
        for (const QString& path : VMReportFiles())
            if (VMFileExists(path)) files << path;

        const QString zipFile = FDir + u"report.zip"_s;
        {
            // The inner block ends the archive object before the upload reads report.zip.
            TVMZip zip;
            if (!zip.NewZip(zipFile, QString(), 0, TzpCompressionLevel::clNormal))
                throw Exception(u"共通データ圧縮ファイルの準備に失敗"_s);
            for (const QString& file : std::as_const(files)) {
                if (!VMFileExists(file)) continue;
                bool added = false;
                if (isSettingsFile(file)) {
                    // No proxy credentials leave the machine.
                    QFile source(file);
                    // The blanked copy exists in memory only; the file on disk is just read. If it
                    // cannot be opened, added stays false and the report is given up.
                    if (source.open(QIODevice::ReadOnly)) {
                        QBuffer copy;
                        copy.setData(blankProxyCredentials(source.readAll()));
                        added = copy.open(QIODevice::ReadOnly) && zip.AddStream(&copy, QFileInfo(file).fileName(), QString());
                    }
                } else {
                    added = zip.AddFiles(file, QString(), u"*"_s, kZipSearchAttr, QString());
                }
                if (!added) throw Exception(u"共通データ圧縮ファイルの構成に失敗"_s);
            }
            if (!zip.SaveZip()) throw Exception(u"共通データ圧縮ファイルの保存に失敗"_s);
            zip.CloseZip();
        }

        TVMMultiPartFormDataStream form;
        form.AddFormField(u"laboalias"_s, alias);
        form.AddFormField(u"app"_s, title);
        form.AddFormField(u"appver"_s, version);
        form.AddFile(u"el_upload_file_0"_s, zipFile, u"application/octet-stream"_s);
        QBuffer response;
        response.open(QIODevice::ReadWrite);
        if (VMHttpPostMultipart(VMErrorReportURL(), &form, &response) != hrSuccess)
            throw Exception(u"network error?"_s);
        VMLog(u"TVMSendReport"_s, QString::fromUtf8(response.data()), TVMLogType::ltExclamation);
        // Reached only after a successful post. After a failure the folder stays until the next
        // VMSendErrorReport deletes it.
        if (FLogger) FLogger->SetReported(true);
        VMDeleteDirectory(FDir, false);
    } catch (const Exception& e) {
        VMLog(u"TVMSendReport"_s, e.Message(), TVMLogType::ltExclamation);
    }
}
