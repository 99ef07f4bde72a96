#pragma once
// SIGTERM and SIGINT as a request to close the main window: the program then ends as when
// its user closes it (the close sequence, Finalize and the log's end), not in the middle of
// its work. The handler only writes the signal's number to a pipe; the main thread reads it
// and closes the window.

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
    // Restores the handlers that were there before.
    ~TqeCloseSignals() override;
    TqeCloseSignals(const TqeCloseSignals&) = delete;
    TqeCloseSignals& operator=(const TqeCloseSignals&) = delete;

    // Whether ASignal is turned into a close request.
    bool Handles(int ASignal) const;
    // The window's end has begun: from now on a signal is taken and dropped, for as long as
    // this object lives.
    void Detach() { FWindow = nullptr; }

private:
    void Received();

    QPointer<QWidget> FWindow;
    int FPipe[2] = {-1, -1};
    QSocketNotifier* FNotifier = nullptr;
    struct TPrevious
    {
        int Signal;
        bool Installed;
        struct sigaction Action;
    };
    TPrevious FPrevious[2] = {{SIGTERM, false, {}}, {SIGINT, false, {}}};
};
