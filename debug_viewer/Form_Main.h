#pragma once
// The debug-log viewer: listens on the debug feed's socket and shows the log batches of every
// sending program in a tab of its own.
//
// Each connection's bytes are cut into frames (VMReadDebugFrame) on the main thread in
// arrival order; each frame is answered with the acknowledgement byte once its text has been
// taken in, so a sender waits as long as the viewer needs. A connection from another user
// (its peer credentials) is closed unread; a bad frame closes only its own connection.

#include "VMForm.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class TmfShoutInfo;

// One sending program: its id (the sender id of its frames), its name and, while another
// sender is shown, its lines.
class TDebugSender
{
public:
    explicit TDebugSender(qint64 AHwnd) : FHwnd(AHwnd) {}
    qint64 Hwnd() const { return FHwnd; }
    const QString& Name() const { return FName; }
    void SetName(const QString& AValue) { FName = AValue; }
    QStringList& SL() { return FSL; }

private:
    qint64 FHwnd;
    QString FName;
    QStringList FSL;
};

class TDebugSenders
{
public:
    TDebugSender* Add(qint64 AHwnd);
    // The first sender with that id, in order of arrival; null when none.
    TDebugSender* FindSender(qint64 AHwnd) const;
    int Count() const { return int(FItems.size()); }
    TDebugSender* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }

private:
    std::vector<std::unique_ptr<TDebugSender>> FItems;
};

// The name of a process: the base name of the first word of /proc/<id>/cmdline;
// "GetWindowText Error" when it cannot be read.
QString VMGetWindowText(qint64 AHwnd);

struct TDebugViewerSetup
{
    QString ServerPath;  // empty: VMDebugWindowServerPath()
    // The save dialog: the chosen path, "" when cancelled. Empty: a file dialog.
    std::function<QString(QWidget* AOwner, const QString& AFileName)> ChooseSaveFile;
    std::function<void()> EndProgram;  // empty: the event loop ends
};

class TFormMain : public TVMCustomForm
{
    Q_OBJECT
public:
    explicit TFormMain(const TDebugViewerSetup& ASetup = {}, QWidget* AOwner = nullptr);
    ~TFormMain() override;

    // Listens on the feed's socket; false when it cannot.
    bool Listen();
    // Takes in one batch of a sender (as the frame handler does).
    void ReceiveText(qint64 AHwnd, const QString& AText);

    void btnSaveClick();
    void btnClearClick();
    void btnEndClick();

    // What the window shows: tab captions, the shown sender's lines, the shown sender's id.
    QStringList TabCaptions() const;
    QStringList ShownLines() const;
    TDebugSender* NowSender() const { return FNowSender; }
    QTabBar* Tabs() const { return tsSender; }
    QPlainTextEdit* MemoWidget() const { return Memo; }
    // All lines of a sender, wherever they live now.
    QStringList LinesOf(qint64 AHwnd) const;

protected:
    void DoShout(TmfShoutInfo* AInfo) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void NewConnection();
    void ReadConnection(QLocalSocket* ASocket);
    void SelectTab(int AIndex);
    void UpdateCaption();

    TDebugViewerSetup FSetup;
    std::unique_ptr<TDebugSenders> FSenders;
    TDebugSender* FNowSender = nullptr;
    std::unique_ptr<QLocalServer> FServer;
    bool FSwitching = false;

    QTabBar* tsSender = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnEnd = nullptr;
};
