#pragma once
// An in-memory optical-drive layer for tests: drives with a mount point, an identity and an
// optional medium; counts of locks, unlocks and ejects; an image read that writes the
// medium's bytes in pieces and honours the abort.

#include "VMOpticalDrive.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QThread>

#include <functional>
#include <optional>

class TVMOpticalDriveFake : public TVMOpticalDrives
{
public:
    struct TDrive
    {
        QString MountPoint;
        TVMOpticalDriveIdentity Identity;
        std::optional<TVMOpticalMediumInformation> Medium;  // none: nothing readable
        QByteArray Image;
        QString Label;
        bool LockFails = false;
        bool ReadStarts = true;   // false: the read fails before writing anything
        qint64 ReadFailsAt = -1;  // bytes written before the read fails (a drive pulled)
        bool HoldUntilAbort = false;  // after the first piece, waits for the reader to abort
        std::function<void()> OnReading;  // called as the read starts (on the reader's thread)
        bool Locked = false;
        int Locks = 0;
        int Unlocks = 0;
        int Ejects = 0;
    };

    bool IsActive = true;
    bool DevicesReadable = true;
    QList<TDrive> Drives;

    bool Active() const override { return IsActive; }
    bool GetDevices() override { return IsActive && DevicesReadable; }
    int DeviceCount() const override { return int(Drives.size()); }
    QString DeviceMountPoint(int AIndex) const override { return Valid(AIndex) ? At(AIndex).MountPoint : QString(); }
    TVMOpticalDriveIdentity DeviceInformation(int AIndex) const override
    {
        return Valid(AIndex) ? At(AIndex).Identity : TVMOpticalDriveIdentity{};
    }
    bool GetMediumInformation(int AIndex, TVMOpticalMediumInformation& AInfo) override
    {
        if (!Valid(AIndex) || !At(AIndex).Medium) return false;
        AInfo = *At(AIndex).Medium;
        return true;
    }
    QString VolumeLabel(int AIndex) override { return Valid(AIndex) && At(AIndex).Medium ? At(AIndex).Label : QString(); }
    bool Lock(int AIndex) override
    {
        if (!Valid(AIndex) || At(AIndex).LockFails) return false;
        ++At(AIndex).Locks;
        return At(AIndex).Locked = true;
    }
    bool Unlock(int AIndex) override
    {
        if (!Valid(AIndex)) return false;
        ++At(AIndex).Unlocks;
        At(AIndex).Locked = false;
        return true;
    }
    bool Eject(int AIndex) override
    {
        if (!Valid(AIndex)) return false;
        ++At(AIndex).Ejects;
        At(AIndex).Medium.reset();
        return true;
    }
    bool ReadImage(int AIndex, const QString& AImageFile, const TVMOpticalReadProgress& AProgress) override
    {
        if (!Valid(AIndex) || !At(AIndex).Medium || !At(AIndex).ReadStarts) return false;
        QFile file(AImageFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        const TDrive& drive = At(AIndex);
        if (drive.OnReading) drive.OnReading();
        const QByteArray& image = drive.Image;
        constexpr qint64 kPiece = 2048;
        for (qint64 done = 0; done < image.size();) {
            if (drive.ReadFailsAt >= 0 && done >= drive.ReadFailsAt) return false;
            const qint64 n = std::min<qint64>(kPiece, image.size() - done);
            file.write(image.constData() + done, n);
            done += n;
            bool abort = false;
            if (AProgress) AProgress(done, image.size(), abort);
            for (int waited = 0; drive.HoldUntilAbort && !abort && waited < 10000; ++waited) {
                QThread::msleep(1);
                AProgress(done, image.size(), abort);
            }
            if (abort) return false;
        }
        return true;
    }

private:
    bool Valid(int AIndex) const { return AIndex >= 1 && AIndex <= Drives.size(); }
    TDrive& At(int AIndex) { return Drives[AIndex - 1]; }
    const TDrive& At(int AIndex) const { return Drives[AIndex - 1]; }
};
