/*
 * Tests the containers TVMSortedList, TVMExclusiveList and TVMBoolStore and the event pump
 * VMProcessOneMessage. The list tests store pointers to local values, so they can tell an equal
 * item from the same item and see who frees what. The pump tests post events to small receiver
 * objects and depend on the order of posting, pumping and draining. They need a running
 * QCoreApplication and must be called on its thread, except where another thread is used on
 * purpose.
 */
#include "VMClass.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Runs AAction and checks that it raised EVMException with that message and section.
void ExpectVMError(const std::function<void()>& AAction, const QString& AMessage, const QString& ASection)
{
    // Another exception type is not caught here and fails the test by leaving it. ADD_FAILURE
    // records a missing exception and lets the caller go on.
    try {
        AAction();
        ADD_FAILURE() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), AMessage);
        EXPECT_EQ(e.Section(), ASection);
    }
}

// Subtraction gives the sign that the list needs and cannot overflow with the values 1 to 5 used
// here. Both pointers are followed, so a null item must not reach this function.
int ascending(int* const& A, int* const& B)
{
    return *A - *B;
}

int descending(int* const& A, int* const& B)
{
    return *B - *A;
}

class TVMSortedListTest : public ::testing::Test
{
protected:
    // Shows a null entry as -1, which is not among the test values, so nulls left in the list
    // become visible in a comparison.
    std::vector<int> Values() const
    {
        std::vector<int> values;
        for (int i = 0; i < FList.Count(); ++i) values.push_back(FList.Items(i) ? *FList.Items(i) : -1);
        return values;
    }

    // The values 3 at index 2 and at index 5 are equal but have different addresses, which
    // separates a search by comparison from one by pointer. The list merely points into this
    // array.
    std::array<int, 6> FValue{1, 2, 3, 4, 5, 3};
    TVMSortedList<int*> FList{ascending};
};

}  // namespace

// --- TVMSortedList ----------------------------------------------------------------------

TEST_F(TVMSortedListTest, AddInsertsInOrderAndReturnsTheIndex)
{
    EXPECT_EQ(FList.IndexOf(&FValue[0]), -1);
    EXPECT_EQ(FList.Add(&FValue[2]), 0);  // 3
    EXPECT_EQ(FList.Add(&FValue[4]), 1);  // 5
    EXPECT_EQ(FList.Add(&FValue[0]), 0);  // 1
    // 4 belongs between 3 and 5 in the list 1, 3, 5, so it gets index 2 and 5 moves up to 3.
    EXPECT_EQ(FList.Add(&FValue[3]), 2);  // 4
    EXPECT_EQ(Values(), (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(*FList.First(), 1);
    EXPECT_EQ(*FList.Last(), 5);

    // IndexOf finds an equal item, not only the same pointer.
    EXPECT_EQ(FList.IndexOf(&FValue[5]), 1);
    EXPECT_EQ(FList.IndexOf(&FValue[1]), -1);
}

TEST_F(TVMSortedListTest, EqualItemRaisesUnlessOverlapIsAllowed)
{
    FList.Add(&FValue[0]);
    FList.Add(&FValue[2]);
    // The duplicate error has an empty message; the section text alone tells where it came from.
    ExpectVMError([&] { FList.Add(&FValue[5]); }, QString(), u"TVMSortedList.Add(AItem: Pointer): Integer"_s);
    EXPECT_EQ(Values(), (std::vector<int>{1, 3}));

    FList.SetAllowOverlap(true);
    // The new 3 goes in front of the equal one already at index 1, which moves to index 2.
    EXPECT_EQ(FList.Add(&FValue[5]), 1);
    EXPECT_EQ(Values(), (std::vector<int>{1, 3, 3}));
}

TEST_F(TVMSortedListTest, ErrorsLeaveTheListUnchanged)
{
    ExpectVMError([] { TVMSortedList<int*> list(nullptr); }, u"OnCompare Function is not assigned."_s,
                  u"TVMSortedList.Create(AOnCompare: TListSortCompare)"_s);
    EXPECT_THROW(FList.First(), EListError);
    EXPECT_THROW(FList.Last(), EListError);

    FList.Add(&FValue[0]);
    FList.Add(&FValue[1]);
    // With two items, positions 0 to 2 are valid for ForceAdd, since an index equal to the count
    // appends. Delete below takes only 0 and 1.
    for (const int index : {-1, 3})
        ExpectVMError([&] { FList.ForceAdd(&FValue[4], index); }, u"Insert Failed"_s,
                      u"TVMSortedList.ForceAdd(AItem: Pointer; AIndex: Integer)"_s);
    for (const int index : {-1, 2})
        ExpectVMError([&] { FList.Delete(index); }, u"index is wrong"_s, u"TVMSortedList.Delete(AIndex: Integer)"_s);
    EXPECT_THROW(FList.Items(2), EListError);
    // A capacity below the number of items is refused instead of cutting items off.
    EXPECT_THROW(FList.SetCapacity(1), EListError);
    EXPECT_EQ(Values(), (std::vector<int>{1, 2}));
}

TEST_F(TVMSortedListTest, ForceAddTrustsTheIndexAndDeleteKeepsTheItem)
{
    FList.Add(&FValue[0]);
    FList.Add(&FValue[2]);
    // ForceAdd does no comparison: 5 goes before 1 and 3, then 2 goes to the end, giving 5, 1, 3,
    // 2. The list is no longer sorted, so the order is the caller's responsibility.
    FList.ForceAdd(&FValue[4], 0);
    FList.ForceAdd(&FValue[1], 3);
    EXPECT_EQ(Values(), (std::vector<int>{5, 1, 3, 2}));
    FList.Delete(0);
    EXPECT_EQ(Values(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(FValue[4], 5);
}

TEST_F(TVMSortedListTest, PackDropsNullsAndTrimsCapacity)
{
    FList.Pack();
    EXPECT_EQ(FList.Count(), 0);

    FList.Add(&FValue[0]);
    // Nulls have to enter through ForceAdd, because Add would hand them to the compare function,
    // which follows its pointers.
    FList.ForceAdd(nullptr, 1);
    FList.ForceAdd(&FValue[1], 2);
    FList.ForceAdd(nullptr, 3);
    FList.SetCapacity(10);
    // From 1, null, 2, null the two real items remain in their order, and the capacity drops from
    // 10 to the new count of 2.
    FList.Pack();
    EXPECT_EQ(Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(FList.Capacity(), 2);

    FList.Clear();
    EXPECT_EQ(FList.Count(), 0);
    EXPECT_EQ(FList.Capacity(), 0);
}

TEST_F(TVMSortedListTest, ReSortFollowsTheNewCompareFunction)
{
    for (int i = 0; i < 3; ++i) FList.Add(&FValue[i]);
    // A new compare function calls for ReSort before the next Add or IndexOf, because the items
    // still stand in the order of the old one.
    FList.SetOnCompare(descending);
    FList.ReSort();
    EXPECT_EQ(Values(), (std::vector<int>{3, 2, 1}));
    // In descending order 4 comes first, giving 4, 3, 2, 1, so the item 1 is then found at index
    // 3.
    EXPECT_EQ(FList.Add(&FValue[3]), 0);
    EXPECT_EQ(FList.IndexOf(&FValue[0]), 3);

    // Items that become equal: the duplicate error, and the list stays as it was.
    FList.SetOnCompare([](int* const& A, int* const& B) { return *A % 2 - *B % 2; });
    EXPECT_THROW(FList.ReSort(), EVMException);
    EXPECT_EQ(Values(), (std::vector<int>{4, 3, 2, 1}));
}

TEST(TVMSortedList, OwningItemsAreFreedByDeleteAndClear)
{
    // The destructor adds to a counter outside the item, which shows the moment when the list lets
    // go of it.
    struct TTracked
    {
        TTracked(int AValue, int* AFreed) : Value(AValue), Freed(AFreed) {}
        ~TTracked() { ++*Freed; }
        int Value;
        int* Freed;
    };
    int freed = 0;
    TVMSortedList<std::unique_ptr<TTracked>> list(
        [](const std::unique_ptr<TTracked>& A, const std::unique_ptr<TTracked>& B) { return A->Value - B->Value; });
    for (const int value : {2, 1, 3}) list.Add(std::make_unique<TTracked>(value, &freed));
    EXPECT_EQ(list.First()->Value, 1);
    // Changing the capacity must move the owning pointers without destroying an item, so the
    // counter stays at 0.
    list.SetCapacity(8);
    EXPECT_EQ(freed, 0);
    // Index 1 is the item 2 after sorting. Clear then frees the remaining two, which brings the
    // counter to 3.
    list.Delete(1);
    EXPECT_EQ(freed, 1);
    list.Clear();
    EXPECT_EQ(freed, 3);
}

// --- TVMExclusiveList -------------------------------------------------------------------

TEST(TVMExclusiveList, AddDeleteAndIndexes)
{
    // Only the addresses matter here; the three values are equal on purpose.
    int a = 0, b = 0, c = 0;
    TVMExclusiveList<int> list;
    EXPECT_EQ(list.Add(&a, true), 0);
    EXPECT_EQ(list.Add(&a, true), -1);
    EXPECT_EQ(list.Add(&b), 1);
    EXPECT_EQ(list.Add(&a), 2);  // without AUniqueAdd a pointer may repeat

    // Delete has two forms. A pointer that is absent is ignored, while an index out of range
    // raises EListError, as checked further down.
    list.Delete(&c);  // absent: nothing
    EXPECT_EQ(list.IndexOf(&b), 1);
    // The list goes from a, b, a to b, a; SetItem then makes it b, c, and Delete(0) leaves c.
    list.Delete(&a);  // the first entry only
    EXPECT_EQ(list.GetItem(0), &b);
    EXPECT_EQ(list.GetItem(1), &a);
    list.SetItem(1, &c);
    EXPECT_EQ(list.IndexOf(&c), 1);
    EXPECT_EQ(list.IndexOf(&a), -1);
    list.Delete(0);
    EXPECT_EQ(list.GetItem(0), &c);

    EXPECT_THROW(list.GetItem(1), EListError);
    EXPECT_THROW(list.SetItem(-1, &a), EListError);
    EXPECT_THROW(list.Delete(1), EListError);
    list.Clear();
    EXPECT_THROW(list.GetItem(0), EListError);
}

TEST(TVMExclusiveList, ClearAndFreeDeletesFromLastToFirst)
{
    // The destructor calls back into the list that is deleting it, and records its Id first, so
    // the order of destruction can be compared.
    struct TItem
    {
        int Id;
        std::vector<int>* Order;
        TVMExclusiveList<TItem>* List;
        // An item that leaves the list as it dies must not deadlock on the list's lock.
        ~TItem()
        {
            Order->push_back(Id);
            List->Delete(this);
        }
    };
    std::vector<int> order;
    TVMExclusiveList<TItem> list;
    // The items come from new because ClearAndFree deletes them.
    for (int id = 1; id <= 3; ++id) list.Add(new TItem{id, &order, &list});
    list.ClearAndFree();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_THROW(list.GetItem(0), EListError);
}

TEST(TVMExclusiveList, ThreadsAddingAtOnceGetDistinctIndexes)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 2000;
    // Created at full size, so the addresses handed to the list stay valid while the threads run.
    std::vector<int> items(Threads * PerThread);
    std::vector<std::vector<int>> indexes(Threads);
    TVMExclusiveList<int> list;

    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. Each thread
        // appends to its own vector in indexes, so the list is the one object they all modify.
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) indexes[t].push_back(list.Add(&items[t * PerThread + i], true));
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<int> seen;
    for (const auto& perThread : indexes) seen.insert(perThread.begin(), perThread.end());
    // 4 × 2000 = 8000 different indexes with 0 as the lowest and 7999 as the highest mean that no
    // position was given twice or skipped.
    EXPECT_EQ(seen.size(), items.size());
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), Threads * PerThread - 1);
    // The returned index must also be the place where that pointer ended up; the first item of
    // each thread is taken as a sample.
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(list.GetItem(indexes[t][0]), &items[t * PerThread]);
}

// --- TVMBoolStore -------------------------------------------------------------------------

TEST(TVMBoolStore, FindsTheFirstItemOfANameWithoutCase)
{
    TVMBoolStore store;
    // This pointer is used again after more items are added and one is replaced, so the store must
    // not move its items in memory.
    TVMBoolStoreItem* first = store.Add(u"ABC"_s, true);
    store.Add(u"abc"_s, false);  // same name again: a second item
    store.Add(u"Größe"_s, true);
    EXPECT_EQ(store.Count(), 3);

    // The second item matches the spelling exactly, but the earlier one wins because case is
    // ignored and the search runs from the front.
    EXPECT_EQ(store.FindItemByName(u"abc"_s), first);
    // Letters are compared one for one: ö matches Ö, but ß does not expand to SS.
    EXPECT_EQ(store.FindItemByName(u"GRÖSSE"_s), nullptr);
    EXPECT_EQ(store.FindItemByName(u"GRÖßE"_s), store.Items(2));
    EXPECT_EQ(store.FindItemByName(u" abc"_s), nullptr);  // no trimming
    EXPECT_EQ(store.FindItemByName(u"x"_s), nullptr);

    first->SetValue(false);
    EXPECT_FALSE(store.Items(0)->Value());
    store.SetItems(1, TVMBoolStoreItem(u"def"_s, true));
    EXPECT_EQ(store.Items(1)->Name(), u"def"_s);
    EXPECT_TRUE(store.Items(1)->Value());
    EXPECT_EQ(store.FindItemByName(u"abc"_s), first);

    EXPECT_THROW(store.Items(3), EListError);
    EXPECT_THROW(store.SetItems(-1, *first), EListError);
}

// --- VMProcessOneMessage ------------------------------------------------------------------

namespace {

// Counts the events of one type that reach it; sends a quit request when told to.
class TReceiver : public QObject
{
public:
    int FReceived = 0;
    bool FQuitOnEvent = false;

protected:
    bool event(QEvent* AEvent) override
    {
        // Events of other types take the normal QObject path and are not counted.
        if (AEvent->type() != QEvent::User) return QObject::event(AEvent);
        ++FReceived;
        if (FQuitOnEvent) {
            // What QCoreApplication::quit() does on the main thread.
            QEvent quit(QEvent::Quit);
            // sendEvent delivers at once, so the quit request arrives in the middle of the pass
            // that is handling the User event.
            QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        }
        return true;
    }
};

// Takes the quit requests that reach the application while it is installed.
class TQuitCatcher : public QObject
{
public:
    TQuitCatcher() { QCoreApplication::instance()->installEventFilter(this); }
    ~TQuitCatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
    int FQuits = 0;

protected:
    // Returning true stops the quit event here, so the test program itself keeps running. Other
    // events pass through untouched.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AWatched != QCoreApplication::instance() || AEvent->type() != QEvent::Quit) return false;
        ++FQuits;
        return true;
    }
};

// Stops at the first pass that reports nothing delivered, and after 100 passes at the latest, so
// handlers that keep posting events cannot hang the test.
void DrainEvents()
{
    for (int i = 0; i < 100 && VMProcessOneMessage(QCoreApplication::instance()); ++i) {
    }
}

}  // namespace

TEST(VMProcessOneMessage, DeliversPendingEventsAndReportsWhetherAnyWas)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Events left by earlier tests would make the first check fail.
    DrainEvents();
    EXPECT_FALSE(VMProcessOneMessage(app));

    TReceiver receiver;
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    EXPECT_TRUE(VMProcessOneMessage(app));
    EXPECT_EQ(receiver.FReceived, 1);
    EXPECT_FALSE(VMProcessOneMessage(app));
    EXPECT_FALSE(VMProcessOneMessage(nullptr));

    // Another thread has nothing to pump here.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    bool fromThread = true;
    // The pass on another thread returns false and leaves the event in the queue; it is delivered
    // by the drain on the main thread afterwards. join comes before fromThread is read.
    std::thread([&] { fromThread = VMProcessOneMessage(app); }).join();
    EXPECT_FALSE(fromThread);
    EXPECT_EQ(receiver.FReceived, 1);
    DrainEvents();
    EXPECT_EQ(receiver.FReceived, 2);
}

TEST(VMProcessOneMessage, LeavesAQuitRequestForTheApplicationLoop)
{
    struct TCase
    {
        const char* Name;
        bool QuitPosted;       // waiting before the pass
        bool QuitFromHandler;  // requested by a handler during the pass
    };
    const TCase cases[] = {{"quit waiting", true, false}, {"quit during the pass", false, true}};

    QCoreApplication* app = QCoreApplication::instance();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DrainEvents();
        TReceiver receiver;
        receiver.FQuitOnEvent = c.QuitFromHandler;
        // The quit is posted first, so the pass meets it before the User event and must still
        // deliver the latter.
        if (c.QuitPosted) QCoreApplication::postEvent(app, new QEvent(QEvent::Quit));
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));

        // A false result does not mean that nothing was delivered: the receiver has had its event,
        // but a quit request was met.
        EXPECT_FALSE(VMProcessOneMessage(app));
        EXPECT_EQ(receiver.FReceived, 1);
        receiver.FQuitOnEvent = false;
        EXPECT_FALSE(VMProcessOneMessage(app));  // met again and put back again

        // The application's own loop receives the request exactly once.
        TQuitCatcher catcher;
        // The catcher is installed after both passes, so it counts what was put back. One quit
        // shows that the request was neither lost nor doubled, and catching it leaves the queue
        // clear for the next case.
        QCoreApplication::processEvents();
        EXPECT_EQ(catcher.FQuits, 1);
    }
}
