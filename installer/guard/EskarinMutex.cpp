/*
 * Lets one instance run and passes a later start's request on to it. The lock file decides who is
 * first; the local socket only carries the request, one byte that the first instance sends back as
 * its answer. Incoming requests are handled through Qt signals, so the first instance needs a
 * running event loop to react, while the asking side blocks for a limited time.
 */
#include "EskarinMutex.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {
constexpr char kActivate = 'A';
}

TEskarinMutex::TEskarinMutex(const QString& AName, const QString& AFolder, const QString& AServerName)
    : FName(AName), FFolder(AFolder), FServerName(AServerName.isEmpty() ? AName : AServerName)
{
    if (FFolder.isEmpty()) FFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

TEskarinMutex::~TEskarinMutex()
{
    // The server stops listening while the lock is still held; FLock is declared before FServer
    // and so is destroyed after it.
    if (FServer) FServer->close();
}

QString TEskarinMutex::LockPath() const
{
    return QDir(FFolder).filePath(FName + u".lock"_s);
}

QString TEskarinMutex::ServerPath() const
{
    return QDir(FFolder).filePath(FServerName);
}

bool TEskarinMutex::Acquire()
{
    QDir().mkpath(FFolder);
    FLock = std::make_unique<QLockFile>(LockPath());
    // With 0 a lock does not go stale by age, so an instance left open for hours keeps it.
    FLock->setStaleLockTime(0);
    if (!FLock->tryLock(0)) {
        FLock.reset();
        EskarinActivateInstance(ServerPath());
        return false;
    }
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A crashed instance can leave its socket file behind, which would make listen() fail. This
    // comes after the lock is taken, so a second start does not remove the running instance's
    // socket.
    QLocalServer::removeServer(ServerPath());
    FServer->listen(ServerPath());
    connect(FServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kActivate) && FOnActivate) FOnActivate();
                socket->write(QByteArray(1, kActivate));
                socket->flush();
            });
        }
    });
    return true;
}

bool EskarinActivateInstance(const QString& AServerPath)
{
    QLocalSocket socket;
    socket.connectToServer(AServerPath);
    // Waits up to one second for the connection and two for the answer, so a hanging first
    // instance cannot block the second start for good.
    if (!socket.waitForConnected(1000)) return false;
    socket.write(QByteArray(1, kActivate));
    socket.flush();
    const bool answered = socket.waitForReadyRead(2000) && socket.readAll().contains(kActivate);
    socket.disconnectFromServer();
    return answered;
}

void EskarinBringForward(QWidget* AWindow)
{
    if (!AWindow) return;
    if (AWindow->isMinimized()) AWindow->showNormal();
    AWindow->show();
    AWindow->raise();
    AWindow->activateWindow();
}
