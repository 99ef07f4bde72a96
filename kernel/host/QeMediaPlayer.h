#pragma once
// The main form's hidden music player over Qt Multimedia: plays one local file through the
// default audio output.

#include "QeServices.h"

#include <memory>

class QAudioOutput;
class QMediaPlayer;

class TqeMediaPlayer : public TWindowsMediaPlayer
{
public:
    TqeMediaPlayer();
    ~TqeMediaPlayer() override;

    QString URL() const override { return FURL; }
    void SetURL(const QString& AValue) override;
    void Play() override;
    void Stop() override;
    void Close() override;

    QMediaPlayer* Player() const { return FPlayer.get(); }

private:
    QString FURL;
    // The output lives as long as the player that uses it.
    std::unique_ptr<QAudioOutput> FOutput;
    std::unique_ptr<QMediaPlayer> FPlayer;
};
