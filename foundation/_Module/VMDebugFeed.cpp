/*
 * Encodes log text into length-prefixed frames, parses such frames from a byte stream, and keeps
 * one local-socket connection over which batches are sent. A send probes for a viewer when none is
 * linked, writes the frame and blocks until an answer byte arrives; a failure drops the connection
 * and throws. The connection, settings and probe time sit in one unlocked static state, so the
 * sending functions must not run concurrently. Encoding and parsing don't touch that state.
 */
#include "VMDebugFeed.h"

#include "VMAnsi.h"
#include "VMException.h"
#include "VMLog.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>

#include <cstring>
#include <memory>

namespace {

struct TFeedState
{
    TVMDebugFeedSettings Settings;
    bool Linked = false;     // VMDebugWindowLinked
    // Tick of the last probe that passed the interval check; 0 after setup, so a tick count of
    // 1000 or less still counts as probed recently.
    quint32 ProbeTick = 0;   // VMDebugWindowProbeTick
    std::unique_ptr<QLocalSocket> Socket;
};

// Never destroyed: a logger still running at exit may use it after static destruction began.
TFeedState& feed()
{
    static auto* state = new TFeedState;
    return *state;
}

void dropSocket(TFeedState& AState)
{
    if (!AState.Socket) return;
    AState.Socket->abort();
    AState.Socket.reset();
}

// Writes the frame and waits for the viewer's answer; false on any failure.
bool sendFrame(QLocalSocket& ASocket, const QByteArray& AFrame, int ATimeoutMs)
{
    if (ASocket.state() != QLocalSocket::ConnectedState) return false;
    // An answer left over from an earlier frame would be taken for this one.
    ASocket.readAll();
    if (ASocket.write(AFrame) != AFrame.size()) return false;
    // One deadline covers both loops: with 5000 ms, a write that takes 3000 leaves 2000 for the
    // answer.
    const QDeadlineTimer deadline(ATimeoutMs);
    while (ASocket.bytesToWrite() > 0)
        if (!ASocket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
    while (ASocket.bytesAvailable() < 1)
        if (!ASocket.waitForReadyRead(int(deadline.remainingTime()))) return false;
    char answer = 0;
    return ASocket.getChar(&answer);
}

}  // namespace

QString TVMDebugFrame::Text() const
{
    if (DwData == 0) {
        const qsizetype end = Data.indexOf('\0');
        return VMAnsiDecode(Data.constData(), end < 0 ? Data.size() : end);
    }
    // The division drops an odd trailing byte: 5 bytes give 2 code units.
    const qsizetype units = Data.size() / 2;
    QString text(units, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(Data.constData(), units, text.data());
    const qsizetype end = text.indexOf(QChar(u'\0'));
    if (end >= 0) text.truncate(end);
    return text;
}

QByteArray VMEncodeDebugFrame(quint32 ADwData, qint64 ASenderId, const QString& AText)
{
    QByteArray payload;
    if (ADwData == 0) {
        payload = VMAnsiEncode(AText);
        payload.append('\0');
    } else {
        // Room for the text plus one NUL unit: "AB" takes (2 + 1) * 2 = 6 bytes. resize leaves new
        // bytes unset, so the last two are zeroed by hand below.
        payload.resize((AText.size() + 1) * 2);
        qToLittleEndian<char16_t>(AText.utf16(), AText.size(), payload.data());
        payload[payload.size() - 2] = 0;
        payload[payload.size() - 1] = 0;
    }
    QByteArray frame(VMDebugFrameHeaderSize, Qt::Uninitialized);
    char* p = frame.data();
    qToLittleEndian<quint32>(VMDebugFrameMagic, p);
    qToLittleEndian<quint32>(ADwData, p + 4);
    qToLittleEndian<qint64>(ASenderId, p + 8);
    qToLittleEndian<quint32>(quint32(payload.size()), p + 16);
    frame += payload;
    return frame;
}

TVMDebugFrameRead VMReadDebugFrame(QByteArray& ABuffer, TVMDebugFrame& AFrame)
{
    char magic[4];
    qToLittleEndian<quint32>(VMDebugFrameMagic, magic);
    // Compares only the bytes that have arrived, so a wrong stream is refused from its first byte,
    // while an empty buffer matches and goes on to Incomplete.
    const qsizetype known = qMin<qsizetype>(ABuffer.size(), 4);
    if (std::memcmp(ABuffer.constData(), magic, size_t(known)) != 0) return TVMDebugFrameRead::Invalid;
    if (ABuffer.size() < VMDebugFrameHeaderSize) return TVMDebugFrameRead::Incomplete;

    const char* p = ABuffer.constData();
    const quint32 size = qFromLittleEndian<quint32>(p + 16);
    // Checked before waiting for the payload; otherwise a corrupt length would keep the caller
    // collecting bytes for a frame that never completes.
    if (size > VMDebugFrameMaxData) return TVMDebugFrameRead::Invalid;
    if (ABuffer.size() - VMDebugFrameHeaderSize < qsizetype(size)) return TVMDebugFrameRead::Incomplete;

    AFrame.DwData = qFromLittleEndian<quint32>(p + 4);
    AFrame.SenderId = qFromLittleEndian<qint64>(p + 8);
    AFrame.Data = ABuffer.mid(VMDebugFrameHeaderSize, size);
    // Bytes of a following frame stay at the front of ABuffer, so a caller can repeat the call
    // until it gets Incomplete.
    ABuffer.remove(0, VMDebugFrameHeaderSize + size);
    return TVMDebugFrameRead::Complete;
}

QString VMDebugWindowServerPath()
{
    // Qt makes the runtime folder owner-only (0700) when it hands it out; without a
    // usable one there is no path, rather than one in the root folder.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return QString();
    return runtime + u'/' + QLatin1StringView(VMDebugWindowName);
}

void VMSetupDebugFeed(const TVMDebugFeedSettings& ASettings)
{
    TFeedState& state = feed();
    dropSocket(state);
    state.Settings = ASettings;
    if (state.Settings.ServerPath.isEmpty()) state.Settings.ServerPath = VMDebugWindowServerPath();
    if (!state.Settings.TickCount) state.Settings.TickCount = VMTickCount32;
    if (state.Settings.SenderId == 0) state.Settings.SenderId = VMApplicationHandle();
    state.Linked = false;
    state.ProbeTick = 0;
}

void VMProbeDebugWindow()
{
    TFeedState& state = feed();
    // Setup always fills TickCount, so an empty one means that setup has not run yet.
    if (!state.Settings.TickCount) VMSetupDebugFeed();
    const quint32 now = state.Settings.TickCount();
    // The unsigned difference survives the wrap of the counter: from 4294967000 to 1000 it is
    // 1296, so the probe runs.
    if (quint32(now - state.ProbeTick) <= 1000) return;
    // Stamped before the attempt, so a failed one also starts the interval and a missing viewer
    // doesn't cost a connect wait on every batch.
    state.ProbeTick = now;
    state.Linked = false;
    dropSocket(state);

    // No socket file: no viewer runs. A stale file of a viewer that died refuses the
    // connection and leaves the feed unlinked the same way.
    if (state.Settings.ServerPath.isEmpty() || !QFileInfo::exists(state.Settings.ServerPath)) return;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(state.Settings.ServerPath, QIODevice::ReadWrite);
    if (!socket->waitForConnected(state.Settings.ConnectTimeoutMs)) return;
    state.Socket = std::move(socket);
    state.Linked = true;
}

void VMSendToDebugWindow(const QString& AText)
{
    TFeedState& state = feed();
    if (!state.Linked) VMProbeDebugWindow();
    // The probe may have been skipped by its interval or found nobody; the batch is then dropped
    // silently.
    if (!state.Linked) return;
    bool sent = false;
    // A standard exception, such as a failed allocation while encoding, counts as a failed send,
    // so the feed is unlinked before the error leaves.
    try {
        sent = sendFrame(*state.Socket, VMEncodeDebugFrame(1, state.Settings.SenderId, AText),
                         state.Settings.AckTimeoutMs);
    } catch (const std::exception&) {
        sent = false;
    }
    if (sent) return;
    state.Linked = false;
    dropSocket(state);
    throw Exception(QStringLiteral("send to debug failure"));
}

bool VMDebugWindowLinked()
{
    // Reports the last known state: a viewer that has gone away is noticed only at the next send
    // or probe.
    return feed().Linked;
}

void VMCloseDebugFeed()
{
    TFeedState& state = feed();
    dropSocket(state);
    // Settings and ProbeTick are kept, so a later send can link again once the probe interval has
    // passed.
    state.Linked = false;
}
