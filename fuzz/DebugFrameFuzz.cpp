// Feeds arbitrary bytes, cut at arbitrary points, to the debug-feed frame reader as the viewer
// does with a connection's bytes. A frame that comes out holds exactly its declared payload,
// the buffer only ever shrinks by whole frames, and an invalid stream stays invalid.

#include "VMDebugFeed.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize == 0) return 0;
    // The first byte sets the size of the pieces the bytes arrive in.
    const size_t piece = size_t(AData[0]) + 1;
    QByteArray buffer;
    for (size_t at = 1; at < ASize; at += piece) {
        buffer.append(reinterpret_cast<const char*>(AData + at), qsizetype(std::min(piece, ASize - at)));
        for (;;) {
            const qsizetype before = buffer.size();
            TVMDebugFrame frame;
            const TVMDebugFrameRead read = VMReadDebugFrame(buffer, frame);
            if (read == TVMDebugFrameRead::Incomplete) {
                if (buffer.size() != before) std::abort();
                break;
            }
            if (read == TVMDebugFrameRead::Invalid) {
                TVMDebugFrame again;
                QByteArray copy = buffer;
                if (VMReadDebugFrame(copy, again) != TVMDebugFrameRead::Invalid) std::abort();
                return 0;
            }
            if (before - buffer.size() != VMDebugFrameHeaderSize + frame.Data.size()) std::abort();
            if (quint32(frame.Data.size()) > VMDebugFrameMaxData) std::abort();
            frame.Text();
        }
    }
    return 0;
}
