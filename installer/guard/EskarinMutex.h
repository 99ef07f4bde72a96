#pragma once
// One instance of a program at a time: a lock file "<name>.lock" and a local server (named
// <name> unless given a name of its own) in the user's runtime folder. The first instance holds the lock and
// listens; a second start finds the lock held, asks the first to raise its window through
// the server and ends.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class TEskarinMutex : public QObject
{
    Q_OBJECT
public:
    // AFolder: where the lock and the socket lie; empty: the user's runtime folder.
    // AServerName: the activation socket's name; empty: AName.
    explicit TEskarinMutex(const QString& AName, const QString& AFolder = QString(),
                           const QString& AServerName = QString());
    ~TEskarinMutex() override;

    // True for the first instance (the lock is held and the server listens). False when
    // another instance holds it: that one has been asked to come forward.
    bool Acquire();
    // Called in the first instance when a later start asks it to come forward.
    void SetOnActivate(std::function<void()> AHandler) { FOnActivate = std::move(AHandler); }

    QString LockPath() const;
    QString ServerPath() const;

private:
    QString FName;
    QString FFolder;
    QString FServerName;
    std::unique_ptr<QLockFile> FLock;
    std::unique_ptr<QLocalServer> FServer;
    std::function<void()> FOnActivate;
};

// Asks the instance listening at AServerPath to come forward; true when one answered.
bool EskarinActivateInstance(const QString& AServerPath);
// Raises a window: restored when minimised, shown, raised and activated.
void EskarinBringForward(class QWidget* AWindow);
