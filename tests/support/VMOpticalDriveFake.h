#pragma once
// An in-memory optical-drive layer for tests: drives with a mount point, an identity and an
// optional medium; counts of locks, unlocks and ejects; an image read that writes the
// medium's bytes in pieces and honours the abort.

#include "VMOpticalDrive.h"

#include <QByteArray>
#include <QFile>
#include <QList>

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
    bool Lock(int AIndex) override { return Valid(AIndex) && ++At(AIndex).Locks; }
    bool Unlock(int AIndex) override { return Valid(AIndex) && ++At(AIndex).Unlocks; }
    bool Eject(int AIndex) override
    {
        if (!Valid(AIndex)) return false;
        ++At(AIndex).Ejects;
        At(AIndex).Medium.reset();
        return true;
    }
    bool ReadImage(int AIndex, const QString& AImageFile, const TVMOpticalReadProgress& AProgress) override
    {
        if (!Valid(AIndex) || !At(AIndex).Medium) return false;
        QFile file(AImageFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        const QByteArray& image = At(AIndex).Image;
        constexpr qint64 kPiece = 2048;
        for (qint64 done = 0; done < image.size();) {
            const qint64 n = std::min<qint64>(kPiece, image.size() - done);
            file.write(image.constData() + done, n);
            done += n;
            bool abort = false;
            if (AProgress) AProgress(done, image.size(), abort);
            if (abort) return false;
        }
        return true;
    }

private:
    bool Valid(int AIndex) const { return AIndex >= 1 && AIndex <= Drives.size(); }
    TDrive& At(int AIndex) { return Drives[AIndex - 1]; }
    const TDrive& At(int AIndex) const { return Drives[AIndex - 1]; }
};
