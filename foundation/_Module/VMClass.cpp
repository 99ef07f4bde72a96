#include "VMClass.h"

#include "VERarString.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

namespace VMClassDetail {

void RaiseIndexError(qsizetype AIndex)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
}

void RaiseCapacityError(qsizetype ACapacity)
{
    throw EListError(QStringLiteral("List capacity out of bounds (%1)").arg(ACapacity));
}

void RaiseNoCompare()
{
    throw EVMException(QStringLiteral("OnCompare Function is not assigned."),
                       QStringLiteral("TVMSortedList.Create(AOnCompare: TListSortCompare)"));
}

void RaiseDuplicate()
{
    throw EVMException(QString(), QStringLiteral("TVMSortedList.Add(AItem: Pointer): Integer"));
}

void RaiseInsertFailed()
{
    throw EVMException(QStringLiteral("Insert Failed"),
                       QStringLiteral("TVMSortedList.ForceAdd(AItem: Pointer; AIndex: Integer)"));
}

void RaiseDeleteIndex()
{
    throw EVMException(QStringLiteral("index is wrong"), QStringLiteral("TVMSortedList.Delete(AIndex: Integer)"));
}

}  // namespace VMClassDetail

// --- TVMBoolStore ---------------------------------------------------------------------

TVMBoolStoreItem* TVMBoolStore::Add(const QString& AName, bool AValue)
{
    FItems.push_back(std::make_unique<TVMBoolStoreItem>(AName, AValue));
    return FItems.back().get();
}

TVMBoolStoreItem* TVMBoolStore::FindItemByName(const QString& AName) const
{
    for (const auto& item : FItems)
        if (VMSameText(item->Name(), AName)) return item.get();
    return nullptr;
}

TVMBoolStoreItem* TVMBoolStore::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FItems[static_cast<size_t>(AIndex)].get();
}

void TVMBoolStore::SetItems(int AIndex, const TVMBoolStoreItem& AValue)
{
    TVMBoolStoreItem* item = Items(AIndex);
    item->FName = AValue.FName;
    item->FValue = AValue.FValue;
}

// --- Message pump -------------------------------------------------------------------

namespace {

// Watches the application's events while a pump pass runs: counts what is delivered
// and takes a quit request out of the pass, so that it can be queued again for the
// application's own loop. Outside a pass it lets everything through.
class TPumpWatcher final : public QObject
{
public:
    explicit TPumpWatcher(QCoreApplication* AApplication) : QObject(AApplication)
    {
        AApplication->installEventFilter(this);
    }

    int FDepth = 0;
    quint64 FDelivered = 0;
    bool FQuitTaken = false;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (FDepth == 0) return false;
        if (AEvent->type() == QEvent::Quit && AWatched == parent()) {
            FQuitTaken = true;
            return true;
        }
        ++FDelivered;
        return false;
    }
};

// Lives on the main thread as a child of the application.
QPointer<TPumpWatcher> pumpWatcher;

TPumpWatcher* watcherFor(QCoreApplication* AApplication)
{
    if (!pumpWatcher || pumpWatcher->parent() != AApplication) pumpWatcher = new TPumpWatcher(AApplication);
    return pumpWatcher;
}

}  // namespace

bool VMProcessOneMessage(QCoreApplication* AApplication)
{
    if (!AApplication || QThread::currentThread() != AApplication->thread()) return false;

    // Ends the pass on every path; a quit request taken out of it goes back in the
    // queue, also when a handler raised.
    struct TPass
    {
        QCoreApplication* Application;
        TPumpWatcher* Watcher;
        TPass(QCoreApplication* AApplication, TPumpWatcher* AWatcher) : Application(AApplication), Watcher(AWatcher)
        {
            ++Watcher->FDepth;
        }
        ~TPass()
        {
            --Watcher->FDepth;
            if (!Watcher->FQuitTaken) return;
            Watcher->FQuitTaken = false;
            QCoreApplication::postEvent(Application, new QEvent(QEvent::Quit));
        }
    };

    TPumpWatcher* watcher = watcherFor(AApplication);
    const quint64 before = watcher->FDelivered;
    bool quit = false;
    {
        TPass pass(AApplication, watcher);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        quit = watcher->FQuitTaken;
    }
    return !quit && watcher->FDelivered != before;
}
