#include "QeMediaPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

TqeMediaPlayer::TqeMediaPlayer()
    : FOutput(std::make_unique<QAudioOutput>()), FPlayer(std::make_unique<QMediaPlayer>())
{
    FPlayer->setAudioOutput(FOutput.get());
}

TqeMediaPlayer::~TqeMediaPlayer()
{
    FPlayer->stop();
    FPlayer.reset();
}

void TqeMediaPlayer::SetURL(const QString& AValue)
{
    FURL = AValue;
    FPlayer->setSource(AValue.isEmpty() ? QUrl() : QUrl::fromLocalFile(AValue));
}

void TqeMediaPlayer::Play()
{
    if (!FURL.isEmpty()) FPlayer->play();
}

void TqeMediaPlayer::Stop()
{
    FPlayer->stop();
}

void TqeMediaPlayer::Close()
{
    FPlayer->stop();
    FPlayer->setSource(QUrl());
    FURL.clear();
}
