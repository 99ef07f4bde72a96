#pragma once
// The assistant's start: its command line, the dispatcher that runs the update or starts a
// program without elevation, and the routines of that start.
//
// Command line: each argument is one parameter; one leading "/" then one leading "-" is
// removed, the rest is split at its first colon into key and value (a parameter without a
// colon is a key with an empty value). Keys without case; a later key wins. The text form
// (VMSplitCommandLine) splits a whole command line as the system always has: blanks and
// control characters separate, double quotes group and are removed, a backslash is a plain
// character.
//
// Without elevation on Linux: only root is "elevated" (state 3, level 0x3000); an elevated
// assistant started through sudo starts the program as the user that called sudo.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QWidget;
class TVMProperties;

// Hooks of the assistant's outside effects; tests replace them, the program keeps the defaults.
struct TQeBootSetup
{
    // The file chooser of the manual update: the chosen file, "" when cancelled. Empty: a
    // QFileDialog with the filter "Updater|*.zip".
    std::function<QString(QWidget* AOwner, const QString& ATitle, const QString& AFileName)> ChooseFile;
    // "End the program". Empty: the application's event loop ends (queued, so a loop that has
    // not yet started ends at once when it does).
    std::function<void()> EndProgram;
    // Starts a program without waiting for it; false when it could not be started. Empty:
    // VMLaunchAsNormalUser.
    std::function<bool(const QString& AProgram, const QStringList& AArguments)> Launch;
    // The running program file; empty: /proc/self/exe resolved.
    QString ProgramFile;
};
void QeSetBootSetup(const TQeBootSetup& ASetup);
const TQeBootSetup& QeBootSetup();
// The hooks with their defaults filled in.
void QeEndProgram();
bool QeLaunch(const QString& AProgram, const QStringList& AArguments);
QString QeProgramFile();

// The parameters of a command line given as text; the first word, the program, is dropped.
QStringList VMSplitCommandLine(const QString& ACommandLine);
// The property bag of the parameters (string values); null when there are none.
std::unique_ptr<TVMProperties> VMParseCommandLine(const QStringList& AParameters);
// The bag of the running program's arguments.
std::unique_ptr<TVMProperties> VMParseCommandLine();

// 3 when the process runs as root (effective uid 0), else 2.
quint8 VMGetElevationState();
// The level of process AProcessID into ALevel: 0x3000 for a process of uid 0, else 0x2000.
// Returns 0; throws EVMException "OpenProcess Failed" when the process is not there.
quint32 VMGetProcessIL(quint32 AProcessID, quint32& ALevel);
// Waits for process AWaitProcess (0: none; one that has ended is not waited for) in 50 ms
// slices with the events pumped, then starts AExeFile with AArguments without waiting. As
// root with SUDO_UID set to another user the program runs as that user. Throws
// EVMException "CreateProcessW Failed" when it cannot be started.
void VMLaunchAsNormalUser(const QString& AExeFile, const QStringList& AArguments, quint32 AWaitProcess);
// The same with the parameters as one text (split as VMSplitCommandLine splits a line's
// parameters).
void VMLaunchAsNormalUser(const QString& AExeFile, const QString& ACommand, quint32 AWaitProcess);

// Runs the command line of the running program: removes the legacy temporary copies, then
// runs the update form or starts a program. Creates the update form as the main form when the
// checks hold; QeBootMainForm() gives it then.
void QeBootDispatch();
void QeBootDispatch(const QStringList& AParameters);
QWidget* QeBootMainForm();
// Frees the form that the dispatcher created.
void QeBootFreeMainForm();
