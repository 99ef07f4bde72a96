#pragma once
// The main form's hidden music player over Qt Multimedia: plays one local file through the
// default audio output. The Qt player is made when the first file is set, and only when
// the audio back end has what it builds its pipeline from: Qt's GStreamer back end crashes
// instead of failing when GStreamer's plug-ins are missing.

#include "QeServices.h"

#include <functional>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

// Why GStreamer, Qt Multimedia's back end here, cannot play; empty when it can. Starts
// GStreamer in this process and looks its elements up in its plug-in registry.
QString QeAudioBackEndMissing();

class TqeMediaPlayer : public TWindowsMediaPlayer
{
public:
    // AProbe tells why the back end cannot play (empty: it can); asked once, before the
    // first player is made. An empty function stands for QeAudioBackEndMissing.
    explicit TqeMediaPlayer(std::function<QString()> AProbe = {});
    ~TqeMediaPlayer() override;

    QString URL() const override { return FURL; }
    // A file to play makes the player first; without a usable back end this raises
    // Exception "BGM player is not available: <why>" and keeps no file.
    void SetURL(const QString& AValue) override;
    void Play() override;
    void Stop() override;
    void Close() override;

    // Null until a file was set with a usable back end.
    QMediaPlayer* Player() const { return FPlayer.get(); }

private:
    void MakePlayer();

    std::function<QString()> FProbe;
    bool FProbed = false;
    QString FMissing;
    QString FURL;
    // The output lives as long as the player that uses it.
    std::unique_ptr<QAudioOutput> FOutput;
    std::unique_ptr<QMediaPlayer> FPlayer;
};
