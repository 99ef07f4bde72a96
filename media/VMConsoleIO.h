#pragma once
// The console runner: one outside program (or two joined by a pipe) at a time, started
// from an argument vector, never through a shell. Standard output and standard error
// are read on threads of the runner's own. Raw bytes go to the streams; text goes to the
// events, which always run on the thread that created the runner, in arrival order.
// A run with streams only (no event, no collecting) is delivered by the reader threads
// themselves, so it completes even while the owner's thread is blocked.

#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;

enum class TciSplitMode { smNone, sm0D0A, smSplitchar };

class TVMConsoleIO : public QObject
{
    Q_OBJECT
public:
    using TciReceiveEvent = std::function<void(TVMConsoleIO* ASender, const QString& AText)>;
    using TciProcessStatusChangeEvent = std::function<void(TVMConsoleIO* ASender, bool AIsRunning)>;
    using TciSleeper = std::function<void(int AMs)>;

    explicit TVMConsoleIO(QObject* AParent = nullptr);
    ~TVMConsoleIO() override;

    // One caller's hold on the runner: its run, the streams and events it sets for the run
    // and the results it reads afterwards (ExitCode, LatestOutput) belong to it alone until
    // the claim ends. Take it before setting the streams or events and keep it until the
    // results are read. Re-entrant for its thread; on the owner's thread the wait keeps
    // handling events, so a run of another thread that needs them can end.
    class TClaim
    {
    public:
        explicit TClaim(TVMConsoleIO& AIO);
        ~TClaim();
        TClaim(const TClaim&) = delete;
        TClaim& operator=(const TClaim&) = delete;

    private:
        TVMConsoleIO& FIO;
    };

    // A command-line template cut into arguments: blanks separate, double quotes group
    // (and are dropped); a bare "|" starts the next program. Empty stages are dropped.
    static QList<QStringList> ParseCommandLine(const QString& ACmdLine);
    // Every occurrence of AName (matching case) replaced by AValue inside each argument;
    // a value never adds or splits an argument.
    static void ReplacePlaceholder(QList<QStringList>& AStages, const QString& AName, const QString& AValue);
    static void ReplacePlaceholder(QStringList& AArgs, const QString& AName, const QString& AValue);

    // Starts the program(s) and returns at once; true when started. Waits first for another
    // thread's claim and for a previous run to end. Each stage is a program followed by its
    // arguments; two stages run with the first one's output piped into the second one's
    // input. AShowWindow has no meaning here.
    bool RunProcess(const QList<QStringList>& AStages, const QString& ACurrentDir, bool AShowWindow = false);
    bool RunProcess(const QStringList& AArgs, const QString& ACurrentDir, bool AShowWindow = false);
    bool RunProcess(const QString& ACmdLine, const QString& ACurrentDir, bool AShowWindow = false);
    // Blocks until the run has ended and been delivered, handling the caller's events when
    // it is the owner's thread. ATimeoutMs < 0 waits without limit; false on time-out.
    bool WaitForEnd(int ATimeoutMs = -1);
    // Ends the running program(s), each with its process group, when EnableKill is set:
    // Aborting turns true and the exit code is 4. A program already ended and reaped is
    // left alone.
    void StopProcess();
    // Writes AMsg and the send separator to the program's input. There is no input pipe
    // (the program's input is empty), so this always raises std::system_error.
    void SendInput(const QString& AMsg);
    void ClosePipes();

    bool IsRunning() const { return FRunning.load(); }
    bool Aborting() const { return FAborting.load(); }
    // The last program's exit code of the last run (4 after StopProcess, -1 when it died
    // of a signal or never started).
    int ExitCode() const { return FExitCode.load(); }
    QString LatestOutput() const;
    QString LatestError() const;

    QString TerminateCommand = QStringLiteral("quit");  // no operation sends it
    bool StopProcessOnFree = true;
    bool EnableKill = false;
    int WaitTimeout = 10000;  // no operation reads it
    TciSplitMode SplitMode = TciSplitMode::sm0D0A;
    QChar SplitChar = QChar(10);
    bool SplitReceive = true;
    bool SplitSend = true;
    int TerminateInterval = 0;  // ms between the end and its report
    bool AllowGrabLatest = false;

    TciReceiveEvent OnReceiveOutput;
    TciReceiveEvent OnReceiveError;
    TciReceiveEvent OnError;
    TciProcessStatusChangeEvent OnProcessStatusChange;

    // Not owned. Set them only under a claim, while no run is under way.
    QIODevice* OutputStream = nullptr;
    QIODevice* ErrorStream = nullptr;

    // How the end report pauses for TerminateInterval; a plain sleep by default.
    TciSleeper Sleeper;

    struct TRun;

private:
    friend struct TRun;
    enum class TItemKind { ikOutput, ikError, ikReadFailed, ikEnded, ikOutputDone, ikErrorsDone };
    static void Post(const std::shared_ptr<TRun>& ARun, TItemKind AKind, const QByteArray& AData);
    void Drain();
    void Handle(TRun& ARun, TItemKind AKind, const QByteArray& AData);
    void ReceiveOutput(const QByteArray& AData);
    void ReceiveError(const QByteArray& AData);
    void Finish(TRun& ARun);

    QRecursiveMutex FClaim;
    std::shared_ptr<TRun> FRun;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FAborting{false};
    std::atomic<int> FExitCode{-1};
    QString FPending;  // output text not yet handed to the event
    QString FLatestOutput;
    QString FLatestError;
};
