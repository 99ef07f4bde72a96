/*
 * Receives debug text over a local socket and shows it in a window with one tab per sender. Bytes
 * go from NewConnection to ReadConnection, which cuts them into frames, and ReceiveText hands each
 * frame's lines to its sender. The shown sender's lines live in Memo alone, while a hidden sender
 * keeps its own in SL(); SelectTab swaps the two. FNowSender points into FSenders, so both have to
 * be reset together. FSwitching is set around changes the code itself makes to the tab bar, so
 * that currentChanged does not run SelectTab half way.
 */
#include "Form_Main.h"

#include "VERarSystem.h"
#include "VERarTextExtent.h"
#include "VMAnsi.h"
#include "VMDebugFeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Voice numbers that PostShoutToForm sends and DoShout tells apart.
constexpr int kVoiceScroll = 0;
constexpr int kVoiceSelectFirst = 1;
constexpr int kVoiceRepaintTabs = 2;
// Socket property holding the bytes of a frame that has not fully arrived; being on the socket, it
// goes when the socket does.
const char* const kBufferProperty = "debugFrameBuffer";

// The lines of a batch: its LF became CR LF; one line break at its end ends the last line.
// A lone surrogate shows as the replacement character.
QStringList linesOf(QString AText)
{
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        // A valid pair is stepped over as a whole; otherwise its low half would be taken for a
        // lone surrogate on the next turn.
        if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            AText[i] = QChar::ReplacementCharacter;
        }
    }
    AText.replace(u"\n"_s, u"\r\n"_s);
    // Only one break is taken off: "a\nb\n" gives "a" and "b", but "a\n\n" gives "a" and an empty
    // line. An empty text gives one empty line.
    if (AText.endsWith(u"\r\n"_s)) AText.chop(2);
    return AText.split(u"\r\n"_s);
}

// The peer of a local connection runs as this user.
bool sameUser(QLocalSocket* ASocket)
{
    // The kernel supplies these credentials, not the peer's own data. When they cannot be read,
    // the peer counts as another user.
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(ASocket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
}

}  // namespace

// Does not look for a duplicate, so callers try FindSender first. The list holds pointers, so a
// returned sender stays at its address while the list grows.
TDebugSender* TDebugSenders::Add(qint64 AHwnd)
{
    FItems.push_back(std::make_unique<TDebugSender>(AHwnd));
    return FItems.back().get();
}

TDebugSender* TDebugSenders::FindSender(qint64 AHwnd) const
{
    for (const auto& item : FItems)
        if (item->Hwnd() == AHwnd) return item.get();
    return nullptr;
}

// Treats AHwnd as a process id and takes the name from its command line: "/opt/app/tool", NUL,
// "-x" gives "tool". An ended process, or one with an empty command line, gives the error text,
// which then serves as the tab's name.
QString VMGetWindowText(qint64 AHwnd)
{
    QFile file(u"/proc/%1/cmdline"_s.arg(AHwnd));
    if (AHwnd <= 0 || !file.open(QIODevice::ReadOnly)) return u"GetWindowText Error"_s;
    const QByteArray first = file.readAll().split('\0').value(0);
    if (first.isEmpty()) return u"GetWindowText Error"_s;
    return QFileInfo(QFile::decodeName(first).section(u' ', 0, 0)).fileName();
}

TFormMain::TFormMain(const TDebugViewerSetup& ASetup, QWidget* AOwner)
    : TVMCustomForm(AOwner), FSetup(ASetup), FSenders(std::make_unique<TDebugSenders>())
{
    setObjectName(u"FormMain"_s);
    setWindowTitle(u"velto-mar Debug"_s);
    resize(698, 293);
    setStyleSheet(u"background-color: white;"_s);
    auto* layout = new QVBoxLayout(this);
    tsSender = new QTabBar(this);
    tsSender->setDocumentMode(true);
    tsSender->setExpanding(false);
    layout->addWidget(tsSender);
    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(u"ＭＳ ゴシック"_s);
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(13);
    Memo->setFont(VMMeasuringFont(font));
    layout->addWidget(Memo, 1);
    auto* buttons = new QHBoxLayout();
    btnSave = new QPushButton(u"名前をつけて保存"_s, this);
    btnClear = new QPushButton(u"クリア"_s, this);
    btnEnd = new QPushButton(u"終了"_s, this);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClear);
    buttons->addStretch();
    buttons->addWidget(btnEnd);
    layout->addLayout(buttons);
    layout->addWidget(new QStatusBar(this));
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
    connect(tsSender, &QTabBar::currentChanged, this, [this](int AIndex) { SelectTab(AIndex); });
    // Resolves the link to the running executable, so the settings file lies beside it whatever
    // the working directory is.
    SetStateIniPath(QFileInfo(u"/proc/self/exe"_s).canonicalPath() + u"/Setting.ini"_s);
    UpdateCaption();
}

TFormMain::~TFormMain()
{
    if (FServer) FServer->close();
}

void TFormMain::showEvent(QShowEvent* AEvent)
{
    TVMCustomForm::showEvent(AEvent);
    // The native window id can differ from the one read in the constructor, so the caption is
    // built again.
    UpdateCaption();
}

void TFormMain::UpdateCaption()
{
    setWindowTitle(u"velto-mar Debug | App: %1 | Wnd: %2"_s.arg(QCoreApplication::applicationPid()).arg(quint64(winId())));
}

bool TFormMain::Listen()
{
    const QString path = FSetup.ServerPath.isEmpty() ? VMDebugWindowServerPath() : FSetup.ServerPath;
    if (path.isEmpty()) return false;
    const QString folder = QFileInfo(path).path();
    QDir().mkpath(folder);
    // Narrows the folder itself to its owner, also when the path came from FSetup.ServerPath.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by an earlier run would make listen fail.
    QLocalServer::removeServer(path);
    if (!FServer->listen(path)) return false;
    connect(FServer.get(), &QLocalServer::newConnection, this, [this] { NewConnection(); });
    return true;
}

void TFormMain::NewConnection()
{
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadConnection(socket); });
        // Data that came before readyRead was connected may raise no further signal, so it is read
        // here.
        if (socket->bytesAvailable() > 0) ReadConnection(socket);
    }
}

void TFormMain::ReadConnection(QLocalSocket* ASocket)
{
    QByteArray buffer = ASocket->property(kBufferProperty).toByteArray();
    buffer += ASocket->readAll();
    // One read can bring several frames or part of one. The loop relies on VMReadDebugFrame taking
    // each complete frame off the buffer; the rest is kept for the next call.
    for (;;) {
        TVMDebugFrame frame;
        const TVMDebugFrameRead read = VMReadDebugFrame(buffer, frame);
        if (read == TVMDebugFrameRead::Incomplete) break;
        if (read == TVMDebugFrameRead::Invalid) {
            // After an invalid frame the start of the next one is unknown, so the connection is
            // dropped with its bytes.
            ASocket->setProperty(kBufferProperty, QByteArray());
            ASocket->abort();
            return;
        }
        ReceiveText(frame.SenderId, frame.Text());
        // One acknowledging byte per frame, written after ReceiveText has taken the text.
        ASocket->write(QByteArray(1, VMDebugFrameAck));
    }
    ASocket->setProperty(kBufferProperty, buffer);
    ASocket->flush();
}

void TFormMain::ReceiveText(qint64 AHwnd, const QString& AText)
{
    const QStringList lines = linesOf(AText);
    // The shown sender's text goes straight into Memo; put into SL(), it would be overwritten at
    // the next tab change.
    if (FNowSender && FNowSender->Hwnd() == AHwnd) {
        Memo->setUpdatesEnabled(false);
        Memo->appendPlainText(lines.join(u'\n'));
        Memo->setUpdatesEnabled(true);
        PostShoutToForm(this, kVoiceScroll, nullptr, true);
        return;
    }
    TDebugSender* sender = FSenders->FindSender(AHwnd);
    if (!sender) {
        sender = FSenders->Add(AHwnd);
        sender->SetName(VMGetWindowText(AHwnd));
        // The first tab added becomes current at once and raises currentChanged before its tab
        // data is set.
        FSwitching = true;
        const int index = tsSender->addTab(u"%1 (%2)"_s.arg(sender->Name()).arg(AHwnd));
        tsSender->setTabData(index, QVariant::fromValue<qint64>(AHwnd));
        FSwitching = false;
        PostShoutToForm(this, kVoiceRepaintTabs, nullptr, true);
    }
    sender->SL() << lines;
    if (!FNowSender) {
        // The first sender is shown at once; the tab follows with the posted voice.
        SelectTab(tsSender->count() > 0 ? 0 : -1);
        PostShoutToForm(this, kVoiceSelectFirst, nullptr, true);
    }
}

void TFormMain::SelectTab(int AIndex)
{
    if (FSwitching) return;
    if (AIndex < 0 || AIndex >= tsSender->count()) return;
    TDebugSender* next = FSenders->FindSender(tsSender->tabData(AIndex).value<qint64>());
    if (!next) {
        // A tab without a sender cannot be selected: back to the shown one.
        if (FNowSender)
            for (int i = 0; i < tsSender->count(); ++i)
                if (tsSender->tabData(i).value<qint64>() == FNowSender->Hwnd()) {
                    FSwitching = true;
                    tsSender->setCurrentIndex(i);
                    FSwitching = false;
                }
        return;
    }
    if (next == FNowSender) return;
    // Must come before Memo is refilled, as Memo holds the only copy of these lines. With A
    // showing 1 and 2 and B holding 3, choosing B leaves A with 1 and 2, B's list empty and 3 in
    // Memo.
    if (FNowSender) FNowSender->SL() = ShownLines();
    Memo->setUpdatesEnabled(false);
    Memo->setPlainText(next->SL().join(u'\n'));
    Memo->setUpdatesEnabled(true);
    next->SL().clear();
    FNowSender = next;
    // The bar lags behind when the call came from ReceiveText rather than from a click.
    if (tsSender->currentIndex() != AIndex) {
        FSwitching = true;
        tsSender->setCurrentIndex(AIndex);
        FSwitching = false;
    }
    PostShoutToForm(this, kVoiceScroll, nullptr, true);
}

void TFormMain::DoShout(TmfShoutInfo* AInfo)
{
    switch (AInfo->VoiceID()) {
    case kVoiceScroll: {
        QTextCursor cursor = Memo->textCursor();
        cursor.movePosition(QTextCursor::End);
        // Going to the start of the last line keeps a long line from scrolling the view to the
        // right.
        cursor.movePosition(QTextCursor::StartOfBlock);
        Memo->setTextCursor(cursor);
        Memo->ensureCursorVisible();
        break;
    }
    case kVoiceSelectFirst:
        if (tsSender->count() > 0) {
            tsSender->setCurrentIndex(0);
            // setCurrentIndex raises no signal when tab 0 is already current, hence the direct
            // call; it returns early if that sender is shown.
            SelectTab(0);
        }
        break;
    case kVoiceRepaintTabs:
        tsSender->update();
        break;
    default:
        TVMCustomForm::DoShout(AInfo);
    }
}

QStringList TFormMain::ShownLines() const
{
    // Splitting an empty text would give one empty line instead of none.
    if (Memo->document()->isEmpty()) return {};
    return Memo->toPlainText().split(u'\n');
}

QStringList TFormMain::LinesOf(qint64 AHwnd) const
{
    // The shown sender's SL() is empty, so its lines have to come from Memo.
    if (FNowSender && FNowSender->Hwnd() == AHwnd) return ShownLines();
    const TDebugSender* sender = FSenders->FindSender(AHwnd);
    return sender ? const_cast<TDebugSender*>(sender)->SL() : QStringList();
}

QStringList TFormMain::TabCaptions() const
{
    QStringList captions;
    for (int i = 0; i < tsSender->count(); ++i) captions << tsSender->tabText(i);
    return captions;
}

void TFormMain::btnSaveClick()
{
    const QString proposed =
        FNowSender ? u"%1 (%2).log"_s.arg(FNowSender->Name()).arg(FNowSender->Hwnd()) : u"debug.log"_s;
    QString path;
    if (FSetup.ChooseSaveFile)
        path = FSetup.ChooseSaveFile(this, proposed);
    else
        path = QFileDialog::getSaveFileName(this, QString(), proposed, u"ログファイル (*.log)"_s);
    if (path.isEmpty()) return;
    // "trace" becomes "trace.log"; "trace.txt" stays as it is.
    if (QFileInfo(path).suffix().isEmpty()) path += u".log"_s;
    QFile::remove(path);
    QByteArray data;
    // Saves the shown sender alone, with CR LF after every line including the last.
    for (const QString& line : ShownLines()) data += VMAnsiEncode(line) + "\r\n";
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) return;
    VMShowMessage(u"保存しました。"_s, this);
}

void TFormMain::btnClearClick()
{
    Suspend();
    // Removing the current tab makes another one current; without the flag, SelectTab would load
    // each remaining sender in turn.
    FSwitching = true;
    while (tsSender->count() > 0) tsSender->removeTab(0);
    FSwitching = false;
    FSenders = std::make_unique<TDebugSenders>();
    Memo->clear();
    FNowSender = nullptr;
    Resume();
}

void TFormMain::btnEndClick()
{
    if (FSetup.EndProgram) {
        FSetup.EndProgram();
        return;
    }
    // Queued, so the click handler returns to the event loop before the exit is asked for.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
