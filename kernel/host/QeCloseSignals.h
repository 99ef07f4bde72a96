#pragma once
// SIGTERM, SIGINT and SIGHUP as a request to close the main window: the program then ends as
// when its user closes it (the close sequence, Finalize and the log's end), not in the middle
// of its work. The handler only writes the signal's number to a pipe; the main thread reads it
// and closes the window. Once the window's end has begun, the signals are dropped until the
// process exits.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <csignal>

class QSocketNotifier;

class TqeCloseSignals final : public QObject
{
public:
    // Handles the signals that are not ignored (a program started in the background of a
    // script ignores SIGINT: that stays so). One instance at a time.
    explicit TqeCloseSignals(QWidget* AWindow);
    // Restores the handlers that were there before, unless the window's end has begun
    // (Detach): then a handler that drops the signals stays for the rest of the process (the
    // teardown after the form), and a program started meanwhile gets the default actions.
    ~TqeCloseSignals() override;
    TqeCloseSignals(const TqeCloseSignals&) = delete;
    TqeCloseSignals& operator=(const TqeCloseSignals&) = delete;

    // Whether ASignal is turned into a close request.
    bool Handles(int ASignal) const;
    // The window's end has begun: from now on a signal is taken and dropped, until the
    // process exits.
    void Detach()
    {
        FWindow = nullptr;
        FDetached = true;
    }

private:
    void Received();

    QPointer<QWidget> FWindow;
    bool FDetached = false;
    int FPipe[2] = {-1, -1};
    QSocketNotifier* FNotifier = nullptr;
    struct TPrevious
    {
        int Signal;
        bool Installed;
        struct sigaction Action;
    };
    TPrevious FPrevious[3] = {{SIGTERM, false, {}}, {SIGINT, false, {}}, {SIGHUP, false, {}}};
};
