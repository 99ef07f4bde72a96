#pragma once
// A music player that records every call, for the requests that drive the main form's player.

#include "QeServices.h"

#include <QStringList>

class TRecordingPlayer final : public TWindowsMediaPlayer
{
public:
    QString URL() const override { return FURL; }
    void SetURL(const QString& AValue) override
    {
        FURL = AValue;
        Calls << QStringLiteral("SetURL(") + AValue + QStringLiteral(")");
    }
    void Play() override
    {
        Playing = !FURL.isEmpty();
        Calls << QStringLiteral("Play");
    }
    void Stop() override
    {
        Playing = false;
        Calls << QStringLiteral("Stop");
    }
    void Close() override
    {
        Playing = false;
        FURL.clear();
        Calls << QStringLiteral("Close");
    }

    bool Playing = false;
    QStringList Calls;

private:
    QString FURL;
};
