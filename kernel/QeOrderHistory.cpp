#include "QeOrderHistory.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VMException.h"
#include "VMLog.h"
#include "VMLogPaths.h"
#include "VMLogger.h"
#include "VMShopCipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace QeOrderHistory {

namespace {

constexpr int CHistoryCount = 10;
const QString CSettingsFile = u"shopdata.ini"_s;

QMutex GHookLock;
std::function<void(int)> GHook;

void Step(int AStep)
{
    std::function<void(int)> hook;
    {
        QMutexLocker lock(&GHookLock);
        hook = GHook;
    }
    if (hook) hook(AStep);
}

const char* MarkName(TEndMark AMark)
{
    switch (AMark) {
    case TEndMark::emSent: return "sent";
    case TEndMark::emEnded: return "ended";
    case TEndMark::emRotated: return "rotated";
    case TEndMark::emDeciphered: return "deciphered";
    case TEndMark::emNone: break;
    }
    return "";
}

QString MarkPath(const QString& AOrderDir)
{
    return VMIncludePathDelimiter(AOrderDir) + CEndMarkFile;
}

// APattern ("Log_%.2d.txt") with the generation filled in, in AFolder.
QString HistoryName(const QString& AFolder, const QString& APattern, int AGeneration)
{
    return AFolder + QString::asprintf(APattern.toUtf8().constData(), AGeneration);
}

// Shifts generations 1 to 9 one up and drops the tenth; a failed move leaves the file.
void RotateHistory(const QString& AFolder, const QString& APattern)
{
    for (int n = CHistoryCount - 1; n >= 0; --n) {
        const QString a = HistoryName(AFolder, APattern, n + 1);
        if (n == CHistoryCount - 1) {
            QFile::remove(a);
        } else if (VMFileExists(a)) {
            QFile::remove(HistoryName(AFolder, APattern, n + 2));
            QFile::rename(a, HistoryName(AFolder, APattern, n + 2));
        }
    }
}

// A copy of the program's log file, taken under the running logger's lock.
void ExportLog(const QString& ATarget)
{
    if (const std::shared_ptr<TVMLogger> logger = TVMLogger::Running()) {
        logger->ExportToFiles(ATarget, QString(), QString(), QString());
        return;
    }
    if (VMFileExists(VMLogFile())) VMCopyFile(VMLogFile(), ATarget, true, true, false);
}

void LogFailure(const TLogFailure& ALogFailure, const std::exception& AException)
{
    if (ALogFailure) ALogFailure(QString::fromUtf8(AException.what()));
}

bool HasSettings(const QString& AFolder)
{
    return VMFileExists(VMIncludePathDelimiter(AFolder) + CSettingsFile);
}

bool Exists(const QString& AFolder)
{
    return VMDirectoryExists(VMExcludePathDelimiter(AFolder));
}

// The rest of the move once the order stands in the history folder: decipher (unless the
// mark says it was done or the file is plain already), drop the aside folder, then the
// volumes and the mark, also when the settings file could not be deciphered. An order the
// server did not confirm leaves its note before the mark goes.
void CompleteInHistory(const QString& AHistoryDir, const QString& AAside, const QString& AKey, TEndMark AMark,
                       const QString& AOrderCode, bool AConfirmed)
{
    bool deciphered = true;
    if (AMark != TEndMark::emDeciphered) {
        // A stop between the decipher and its mark left the file plain.
        const QString settings = AHistoryDir + CSettingsFile;
        const TcmShopDataIniCipher cipher = VMDecipherShopDataIniInPlace(settings, AKey);
        deciphered = VMFileExists(settings) &&
                     (cipher == TcmShopDataIniCipher::sdcPlain || cipher == TcmShopDataIniCipher::sdcDeciphered);
        if (deciphered) WriteEndMark(AHistoryDir, TEndMark::emDeciphered, AOrderCode, AConfirmed);
        Step(4);
    }
    if (Exists(AAside)) VMDeleteDirectory(AAside, false);
    Step(5);
    for (int g = 1;; ++g) {
        const QString volume = AHistoryDir + u"file.zip.%1"_s.arg(g, 3, 10, QChar(u'0'));
        if (!VMFileExists(volume)) break;
        QFile::remove(volume);
    }
    Step(6);
    if (!AConfirmed) {
        QSaveFile note(AHistoryDir + CUnconfirmedFile);
        if (note.open(QIODevice::WriteOnly)) {
            note.write("OrderCode=" + AOrderCode.toUtf8() + "\r\n");
            note.commit();
        }
    }
    RemoveEndMark(AHistoryDir);
    Step(7);
    if (!deciphered) throw Exception(u"shopdata.ini decrypt failed"_s);
}

// The order folder AOrderDir becomes the history folder; the old history stays whole until
// the new one is.
void MoveIntoHistory(const TqeDirs& ADirs, const QString& AOrderDir, const QString& AKey, const QString& AOrderCode,
                     bool AConfirmed)
{
    const QString order = VMExcludePathDelimiter(AOrderDir);
    const QString history = VMExcludePathDelimiter(ADirs.History);
    const QString aside = AsideDir(ADirs);
    if (Exists(aside)) {
        // Left by an earlier stop: whichever of the two is whole stays.
        if (HasSettings(history))
            VMDeleteDirectory(aside, false);
        else if (Exists(history))
            VMDeleteDirectory(history, false);
    }
    if (Exists(history) && !Exists(aside) && !VMMoveDirectory(history, aside))
        throw Exception(u"history folder could not be moved aside"_s);
    Step(2);
    if (!VMMovePath(order, history)) {
        if (!Exists(history) && Exists(aside)) VMMoveDirectory(aside, history);
        throw Exception(u"work folder could not be moved to the history"_s);
    }
    Step(3);
    CompleteInHistory(VMIncludePathDelimiter(history), aside, AKey, TEndMark::emRotated, AOrderCode, AConfirmed);
}

// The order folder AOrderDir (the work folder or a kept order) into the history: the history
// files rotated once per order, then the move. True when the folder went.
bool FinishOrderIntoHistory(const TqeDirs& ADirs, const QString& AOrderDir, const TqeFiles& AFiles,
                            const QString& AKey, const TLogFailure& ALogFailure)
{
    QString code;
    bool confirmed = false;
    const TEndMark mark = ReadEndMark(AOrderDir, &code, &confirmed);
    // An order folder without a mark was never sent to the server.
    if (mark == TEndMark::emNone) confirmed = true;
    const QString historyDir = VMIncludePathDelimiter(ADirs.History);
    // Once per order: a second run after a stop finds the rotation done.
    if (mark != TEndMark::emRotated && !AFiles.Log.isEmpty() && !AFiles.ShopDataHistory.isEmpty() &&
        !AFiles.LogHistory.isEmpty()) {
        try {
            const QString folder = VMIncludePathDelimiter(QFileInfo(AFiles.Log).absolutePath());
            QDir().mkpath(folder);
            RotateHistory(folder, AFiles.ShopDataHistory);
            // The last history, or its aside copy when a stop left it there.
            QString previous = historyDir + CSettingsFile;
            if (!VMFileExists(previous) && HasSettings(AsideDir(ADirs)))
                previous = VMIncludePathDelimiter(AsideDir(ADirs)) + CSettingsFile;
            if (VMFileExists(previous))
                VMCopyFile(previous, HistoryName(folder, AFiles.ShopDataHistory, 1), true, true, false);
            RotateHistory(folder, AFiles.LogHistory);
            ExportLog(HistoryName(folder, AFiles.LogHistory, 1));
        } catch (const std::exception& e) {
            LogFailure(ALogFailure, e);
        }
    }
    try {
        if (mark != TEndMark::emNone) WriteEndMark(AOrderDir, TEndMark::emRotated, code, confirmed);
        Step(1);
        MoveIntoHistory(ADirs, AOrderDir, AKey, code, confirmed);
    } catch (const std::exception& e) {
        LogFailure(ALogFailure, e);
    }
    return !Exists(AOrderDir);
}

// A kept folder's number from its name (stem + "_" + number, then "_" + code or nothing); 0
// for any other name.
int KeptNumber(const QString& AStem, const QString& AName)
{
    if (!AName.startsWith(AStem + u'_')) return 0;
    const QString rest = AName.mid(AStem.size() + 1);
    const QString digits = rest.section(u'_', 0, 0);
    bool ok = false;
    const int number = digits.toInt(&ok);
    return ok && number > 0 && digits == QString::number(number) ? number : 0;
}

// The kept folders beside the work folder, marked or not, by number.
QList<std::pair<int, QString>> KeptFolders(const TqeDirs& ADirs)
{
    QList<std::pair<int, QString>> result;
    if (ADirs.Work.isEmpty()) return result;
    const QFileInfo work(VMExcludePathDelimiter(ADirs.Work));
    const QString stem = work.fileName();
    const QFileInfoList entries =
        QDir(work.absolutePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
        if (const int number = KeptNumber(stem, entry.fileName()))
            result.append({number, VMIncludePathDelimiter(entry.absoluteFilePath())});
    std::sort(result.begin(), result.end());
    return result;
}

// The kept orders into the history, oldest first; true when none is left. Kept orders are
// older than the work folder's: while one cannot go, the newer waits behind it.
bool FinishKept(const TqeDirs& ADirs, const TqeFiles& AFiles, const QString& AKey, const TLogFailure& ALogFailure)
{
    for (const QString& kept : KeptDirs(ADirs))
        if (!FinishOrderIntoHistory(ADirs, kept, AFiles, AKey, ALogFailure)) return false;
    return true;
}

// The order code as a part of a folder name.
QString NamePart(const QString& AOrderCode)
{
    QString part;
    for (const QChar c : AOrderCode)
        part += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'-' ? c : u'_';
    return part;
}

}  // namespace

TEndMark ReadEndMark(const QString& AOrderDir, QString* AOrderCode, bool* AConfirmed)
{
    if (AConfirmed) *AConfirmed = false;
    QFile file(MarkPath(AOrderDir));
    if (!file.open(QIODevice::ReadOnly)) return TEndMark::emNone;
    TEndMark mark = TEndMark::emNone;
    bool unconfirmed = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString value = line.section(u'=', 1);
        if (line.startsWith(u"State="_s)) {
            for (TEndMark m : {TEndMark::emSent, TEndMark::emEnded, TEndMark::emRotated, TEndMark::emDeciphered})
                if (value == QString::fromLatin1(MarkName(m))) mark = m;
        } else if (line.startsWith(u"OrderCode="_s) && AOrderCode) {
            *AOrderCode = value;
        } else if (line == u"Confirmed=0"_s) {
            unconfirmed = true;
        }
    }
    // A mark whose state cannot be read still tells that the end request went out.
    if (mark == TEndMark::emNone) mark = TEndMark::emSent;
    if (AConfirmed) *AConfirmed = mark != TEndMark::emSent && !unconfirmed;
    return mark;
}

bool WriteEndMark(const QString& AOrderDir, TEndMark AMark, const QString& AOrderCode, bool AConfirmed)
{
    QSaveFile file(MarkPath(AOrderDir));
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray text = "State=" + QByteArray(MarkName(AMark)) + "\r\nOrderCode=" + AOrderCode.toUtf8() + "\r\n";
    if (!AConfirmed && AMark != TEndMark::emSent) text += "Confirmed=0\r\n";
    file.write(text);
    return file.commit();
}

void RemoveEndMark(const QString& AOrderDir)
{
    QFile::remove(MarkPath(AOrderDir));
}

QString AsideDir(const TqeDirs& ADirs)
{
    return VMExcludePathDelimiter(ADirs.History) + u"_OLD"_s;
}

void FinishIntoHistory(const TqeDirs& ADirs, const TqeFiles& AFiles, const QString& AKey,
                       const TLogFailure& ALogFailure)
{
    if (FinishKept(ADirs, AFiles, AKey, ALogFailure))
        FinishOrderIntoHistory(ADirs, ADirs.Work, AFiles, AKey, ALogFailure);
}

QStringList KeptDirs(const TqeDirs& ADirs)
{
    QStringList result;
    for (const auto& [number, folder] : KeptFolders(ADirs))
        if (ReadEndMark(folder) != TEndMark::emNone) result.append(folder);
    return result;
}

QString KeepAside(const TqeDirs& ADirs, const TLogFailure& ALogFailure)
{
    if (ADirs.Work.isEmpty()) return {};
    QString code;
    if (ReadEndMark(ADirs.Work, &code) == TEndMark::emNone) return {};
    const QList<std::pair<int, QString>> folders = KeptFolders(ADirs);
    const int number = folders.isEmpty() ? 1 : folders.last().first + 1;
    const QString work = VMExcludePathDelimiter(ADirs.Work);
    QString kept = work + u'_' + QString::number(number);
    if (!code.isEmpty()) kept += u'_' + NamePart(code);
    // Never onto an existing entry: the rename fails instead.
    if (!VMMoveDirectory(work, kept)) {
        if (ALogFailure) ALogFailure(u"work folder could not be kept aside as "_s + kept);
        return {};
    }
    return VMIncludePathDelimiter(kept);
}

bool Settle(const TqeDirs& ADirs, const TqeFiles& AFiles, const QString& AKey, const TLogFailure& ALogFailure)
{
    if (ADirs.History.isEmpty() || ADirs.Work.isEmpty()) return false;
    const QString history = VMExcludePathDelimiter(ADirs.History);
    const QString aside = AsideDir(ADirs);
    try {
        if (Exists(aside)) {
            if (!HasSettings(history)) {
                // The new history never became whole: the old one comes back.
                if (Exists(history)) VMDeleteDirectory(history, false);
                VMMoveDirectory(aside, history);
            } else if (ReadEndMark(history) == TEndMark::emNone) {
                VMDeleteDirectory(aside, false);
            }
        }
        QString code;
        bool confirmed = false;
        const TEndMark mark = ReadEndMark(history, &code, &confirmed);
        if (mark != TEndMark::emNone && HasSettings(history))
            CompleteInHistory(VMIncludePathDelimiter(history), aside, AKey, mark, code, confirmed);
    } catch (const std::exception& e) {
        LogFailure(ALogFailure, e);
    }
    const bool kept = !KeptDirs(ADirs).isEmpty();
    const bool marked = ReadEndMark(ADirs.Work) != TEndMark::emNone;
    // An unmarked work folder is no order: it never goes into the history.
    if (FinishKept(ADirs, AFiles, AKey, ALogFailure) && marked)
        FinishOrderIntoHistory(ADirs, ADirs.Work, AFiles, AKey, ALogFailure);
    return kept || marked;
}

bool IsConfirmedHistory(const TqeDirs& ADirs)
{
    if (ADirs.History.isEmpty()) return false;
    const QString history = VMIncludePathDelimiter(ADirs.History);
    if (VMFileExists(history + CUnconfirmedFile)) return false;
    bool confirmed = false;
    return ReadEndMark(history, nullptr, &confirmed) == TEndMark::emNone || confirmed;
}

bool MayDeleteWork(const TqeDirs& ADirs)
{
    return ADirs.Work.isEmpty() || ReadEndMark(ADirs.Work) == TEndMark::emNone;
}

void SetStepHook(std::function<void(int AStep)> AHook)
{
    QMutexLocker lock(&GHookLock);
    GHook = std::move(AHook);
}

}  // namespace QeOrderHistory
