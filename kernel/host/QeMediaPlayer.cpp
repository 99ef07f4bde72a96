/*
 * Plays one local file and puts off making the Qt objects until a file is set. SetURL goes through
 * MakePlayer, which asks the probe and keeps its answer: a missing back end then raises the same
 * exception for each further file without a new probe. Until a player exists, Play and Stop do
 * nothing.
 */
#include "QeMediaPlayer.h"

#include "VMException.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QStringList>
#include <QUrl>

#include <gst/gst.h>

using namespace Qt::StringLiterals;

namespace {

// The elements Qt's GStreamer player and audio output are built from, beyond the core ones:
// the decoding source, the three selectors' queues, the audio chain and its sink, and the
// video chain that the player makes even for a file without pictures.
constexpr const char* CNeededElements[] = {"uridecodebin", "decodebin", "typefind", "input-selector", "queue",
                                           "audioconvert", "audioresample", "volume", "autoaudiosink",
                                           "videoconvert", "fakesink"};

}  // namespace

QString QeAudioBackEndMissing()
{
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        // GLib may leave the error null even on failure, hence the empty text as a fallback.
        const QString why = u"GStreamer does not start: "_s + QString::fromUtf8(error ? error->message : "");
        g_clear_error(&error);
        return why;
    }
    QStringList missing;
    for (const char* name : CNeededElements) {
        // The factory found comes with a reference of its own, which has to be given back; only
        // its existence matters here.
        if (GstElementFactory* factory = gst_element_factory_find(name)) gst_object_unref(factory);
        else missing << QString::fromLatin1(name);
    }
    if (missing.isEmpty()) return {};
    return u"GStreamer has no element "_s + missing.join(u", "_s) +
           u" (plug-ins gstreamer1.0-plugins-base and -good not installed?)"_s;
}

TqeMediaPlayer::TqeMediaPlayer(std::function<QString()> AProbe) : FProbe(std::move(AProbe))
{
    if (!FProbe) FProbe = &QeAudioBackEndMissing;
}

// The player is destroyed before the output, to which it holds a plain pointer.
TqeMediaPlayer::~TqeMediaPlayer()
{
    if (!FPlayer) return;
    FPlayer->stop();
    FPlayer.reset();
}

void TqeMediaPlayer::MakePlayer()
{
    if (FPlayer) return;
    if (!FProbed) {
        FMissing = FProbe();
        // Set only after the probe has returned, so a probe that throws is asked again next time.
        FProbed = true;
    }
    if (!FMissing.isEmpty())
        throw Exception(u"BGM player is not available: "_s + FMissing);
    FOutput = std::make_unique<QAudioOutput>();
    FPlayer = std::make_unique<QMediaPlayer>();
    FPlayer->setAudioOutput(FOutput.get());
}

void TqeMediaPlayer::SetURL(const QString& AValue)
{
    if (AValue.isEmpty()) {
        FURL.clear();
        if (FPlayer) FPlayer->setSource(QUrl());
        return;
    }
    // This may throw, so FURL is assigned afterwards and a failed call leaves it as it was.
    MakePlayer();
    FURL = AValue;
    FPlayer->setSource(QUrl::fromLocalFile(AValue));
}

void TqeMediaPlayer::Play()
{
    if (FPlayer && !FURL.isEmpty()) FPlayer->play();
}

void TqeMediaPlayer::Stop()
{
    if (FPlayer) FPlayer->stop();
}

void TqeMediaPlayer::Close()
{
    // An empty source lets go of the file, while the player itself is kept for the next SetURL.
    if (FPlayer) {
        FPlayer->stop();
        FPlayer->setSource(QUrl());
    }
    FURL.clear();
}
