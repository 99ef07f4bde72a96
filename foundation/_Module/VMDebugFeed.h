#pragma once
// Feed of log batches to the debug-log viewer (veltomar_Debug).
//
// A running viewer listens on a local socket named "TOLVEN_VELTOMAR_DEBUG_WINDOW" in the
// user's runtime folder (VMDebugWindowServerPath; the folder has mode 0700). A sender
// connects, then sends one frame per batch and waits for the viewer's one-byte answer
// (VMDebugFrameAck) before it goes on. Each frame is complete in itself; several senders
// may feed one viewer at the same time, each on its own connection.
//
// Frame, all integers little-endian:
//   offset  size  field
//        0     4  magic "VMDF" (VMDebugFrameMagic)
//        4     4  uint32 dwData: 1 = UTF-16 text, 0 = text in the ANSI code page (CP932)
//        8     8  int64  sender id (the sender's VMApplicationHandle, as in its log lines)
//       16     4  uint32 cbData: number of payload bytes that follow
//       20  cbData payload. For dwData 1: the text in UTF-16LE without a byte-order mark,
//                 followed by one NUL code unit, so cbData = 2 * (code units + 1).
// The text is one batch of log lines exactly as the log file holds them, each ended by
// LF. A NUL in the payload ends the text. The senders always send dwData 1.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

inline constexpr char VMDebugWindowName[] = "TOLVEN_VELTOMAR_DEBUG_WINDOW";

inline constexpr quint32 VMDebugFrameMagic = 0x46444D56;  // "VMDF" read little-endian
inline constexpr int VMDebugFrameHeaderSize = 20;
// Larger payloads are refused as corrupt by the reader.
inline constexpr quint32 VMDebugFrameMaxData = 512u * 1024 * 1024;
// The viewer's answer to each frame it has handled.
inline constexpr char VMDebugFrameAck = 1;

struct TVMDebugFrame
{
    quint32 DwData = 0;
    qint64 SenderId = 0;
    QByteArray Data;  // the payload as sent (cbData bytes)

    // The payload as text, up to its first NUL: UTF-16LE when DwData is not 0, else CP932.
    QString Text() const;
};

// One whole frame. Text frames carry UTF-16LE plus a NUL code unit; for dwData 0 the
// text goes as CP932 bytes plus a NUL byte.
QByteArray VMEncodeDebugFrame(quint32 ADwData, qint64 ASenderId, const QString& AText);

enum class TVMDebugFrameRead { Complete, Incomplete, Invalid };

// Takes the first frame off the front of ABuffer (bytes as they arrived on the socket).
// Complete: AFrame is set and the frame's bytes are removed. Incomplete: more bytes are
// needed; ABuffer is left alone. Invalid: the stream is not a frame stream (bad magic or
// a payload above VMDebugFrameMaxData); the connection should be dropped.
TVMDebugFrameRead VMReadDebugFrame(QByteArray& ABuffer, TVMDebugFrame& AFrame);

// Full path of the viewer's socket in the user's runtime folder; empty when the user has
// no usable runtime folder (then no viewer can be found).
QString VMDebugWindowServerPath();

// --- Sender side (the logger thread) ------------------------------------------------

struct TVMDebugFeedSettings
{
    QString ServerPath;                   // empty: VMDebugWindowServerPath()
    std::function<quint32()> TickCount;   // empty: VMTickCount32
    qint64 SenderId = 0;                  // 0: VMApplicationHandle()
    int ConnectTimeoutMs = 1000;
    int AckTimeoutMs = 5000;              // for writing a frame and receiving its answer
};

// Resets the sender state (not linked, no probe yet) and takes new settings. The state
// belongs to one thread at a time: the probe and the send run on the logger thread only.
void VMSetupDebugFeed(const TVMDebugFeedSettings& ASettings = {});

// Looks for a running viewer and connects to it; does nothing when the last probe was at
// most 1000 ms ago.
void VMProbeDebugWindow();

// Sends one batch when a viewer is known (probing first when none is); without a viewer
// nothing is sent and that is no error. A failed send unlinks the feed and throws
// Exception("send to debug failure"); the next batches probe again.
void VMSendToDebugWindow(const QString& AText);

// True while a viewer is connected.
bool VMDebugWindowLinked();

// Drops the connection. Call it on the thread that sent.
void VMCloseDebugFeed();
