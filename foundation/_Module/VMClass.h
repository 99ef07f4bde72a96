#pragma once
// Small building blocks: a list kept sorted by a compare function, a list shared
// between threads, a store of named flags, and the one-message pump.

#include "VMException.h"

#include <QList>
#include <QRecursiveMutex>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QCoreApplication;

// The list's own index error (bad index, capacity below the count). Does not log.
class EListError : public Exception
{
public:
    using Exception::Exception;
};

namespace VMClassDetail {
[[noreturn]] void RaiseIndexError(qsizetype AIndex);
[[noreturn]] void RaiseCapacityError(qsizetype ACapacity);
[[noreturn]] void RaiseNoCompare();
[[noreturn]] void RaiseDuplicate();
[[noreturn]] void RaiseInsertFailed();
[[noreturn]] void RaiseDeleteIndex();
}  // namespace VMClassDetail

// A list kept in the order of OnCompare (negative, zero, positive as the first item
// sorts before, equal to or after the second), filled by binary insertion.
// T is a pointer or a pointer-like owner: with a raw pointer the items stay the
// caller's; with std::unique_ptr the list owns them and Delete/Clear free them.
// Not thread-safe.
template <typename T>
class TVMSortedList
{
public:
    using TCompare = std::function<int(const T&, const T&)>;

    explicit TVMSortedList(TCompare AOnCompare) : FOnCompare(std::move(AOnCompare))
    {
        if (!FOnCompare) VMClassDetail::RaiseNoCompare();
    }

    TVMSortedList(const TVMSortedList&) = delete;
    TVMSortedList& operator=(const TVMSortedList&) = delete;

    // Whether items that compare equal may both be in the list (default false).
    bool AllowOverlap() const { return FAllowOverlap; }
    void SetAllowOverlap(bool AValue) { FAllowOverlap = AValue; }

    // Replacing the function does not reorder; call ReSort afterwards.
    const TCompare& OnCompare() const { return FOnCompare; }
    void SetOnCompare(TCompare AOnCompare) { FOnCompare = std::move(AOnCompare); }

    int Count() const { return static_cast<int>(FList.size()); }
    int Capacity() const { return static_cast<int>(FList.capacity()); }
    // Below the count raises EListError.
    void SetCapacity(int AValue)
    {
        if (AValue < Count()) VMClassDetail::RaiseCapacityError(AValue);
        Reallocate(AValue);
    }

    const T& Items(int AIndex) const
    {
        if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
        return FList[static_cast<size_t>(AIndex)];
    }
    const T& First() const { return Items(0); }
    const T& Last() const { return Items(Count() - 1); }

    // Inserts where the order holds and returns the index. An equal item already
    // present raises (list unchanged) unless AllowOverlap; then the new one goes in
    // at the equal item the search met first.
    int Add(T AItem)
    {
        bool found = false;
        const int index = Search(AItem, found);
        if (found && !FAllowOverlap) VMClassDetail::RaiseDuplicate();
        FList.insert(FList.begin() + index, std::move(AItem));
        return index;
    }

    // Inserts at AIndex (0..Count) without comparing; the caller keeps the order.
    void ForceAdd(T AItem, int AIndex)
    {
        if (AIndex < 0 || AIndex > Count()) VMClassDetail::RaiseInsertFailed();
        FList.insert(FList.begin() + AIndex, std::move(AItem));
    }

    // Index of an item that compares equal to AItem (not necessarily the same one), or -1.
    int IndexOf(const T& AItem) const
    {
        bool found = false;
        const int index = Search(AItem, found);
        return found ? index : -1;
    }

    void Delete(int AIndex)
    {
        if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseDeleteIndex();
        FList.erase(FList.begin() + AIndex);
    }

    // Empties the list and releases its storage.
    void Clear() { std::vector<T>().swap(FList); }

    // Drops the null entries, keeping the order, and trims the capacity to the count.
    void Pack()
    {
        if (FList.empty()) return;
        std::erase_if(FList, [](const T& AItem) { return !AItem; });
        Reallocate(Count());
    }

    // Rebuilds the order after OnCompare changed: every item is added again, in the
    // old order, with the binary insertion. When two items compare equal and overlap
    // is not allowed, raises the duplicate error and leaves the list as it was.
    void ReSort()
    {
        std::vector<size_t> order;  // indexes into FList, in the new order
        order.reserve(FList.size());
        for (size_t i = 0; i < FList.size(); ++i) {
            int lo = 0;
            int hi = static_cast<int>(order.size()) - 1;
            bool found = false;
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                const int c = FOnCompare(FList[order[static_cast<size_t>(mid)]], FList[i]);
                if (c < 0) {
                    lo = mid + 1;
                } else if (c > 0) {
                    hi = mid - 1;
                } else {
                    found = true;
                    lo = mid;
                    break;
                }
            }
            if (found && !FAllowOverlap) VMClassDetail::RaiseDuplicate();
            order.insert(order.begin() + lo, i);
        }
        std::vector<T> sorted;
        sorted.reserve(FList.size());
        for (const size_t i : order) sorted.push_back(std::move(FList[i]));
        FList = std::move(sorted);
    }

private:
    // Binary search: on a hit the index of the equal item met first, else the
    // insertion point.
    int Search(const T& AItem, bool& AFound) const
    {
        int lo = 0;
        int hi = Count() - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int c = FOnCompare(FList[static_cast<size_t>(mid)], AItem);
            if (c < 0) {
                lo = mid + 1;
            } else if (c > 0) {
                hi = mid - 1;
            } else {
                AFound = true;
                return mid;
            }
        }
        AFound = false;
        return lo;
    }

    void Reallocate(int ACapacity)
    {
        if (static_cast<size_t>(ACapacity) == FList.capacity()) return;
        std::vector<T> list;
        list.reserve(static_cast<size_t>(ACapacity));
        for (T& item : FList) list.push_back(std::move(item));
        FList = std::move(list);
    }

    TCompare FOnCompare;
    bool FAllowOverlap = false;
    std::vector<T> FList;
};

// A list of pointers that several threads share: every single operation runs under
// the list's own (re-entrant) lock; a sequence of operations is not atomic. The items
// are not owned, except that ClearAndFree deletes them. Destroying the list while
// another thread uses it is not allowed.
template <typename T>
class TVMExclusiveList
{
public:
    TVMExclusiveList() = default;
    TVMExclusiveList(const TVMExclusiveList&) = delete;
    TVMExclusiveList& operator=(const TVMExclusiveList&) = delete;

    // Appends and returns the new index; with AUniqueAdd a pointer already present
    // is not added again and -1 is returned.
    int Add(T* APointer, bool AUniqueAdd = false)
    {
        QMutexLocker lock(&FLockObj);
        if (AUniqueAdd && FList.contains(APointer)) return -1;
        FList.append(APointer);
        return static_cast<int>(FList.size() - 1);
    }

    // Removes the first entry equal to APointer; nothing when it is absent.
    void Delete(T* APointer)
    {
        QMutexLocker lock(&FLockObj);
        FList.removeOne(APointer);
    }

    void Delete(int AIndex)
    {
        QMutexLocker lock(&FLockObj);
        CheckIndex(AIndex);
        FList.removeAt(AIndex);
    }

    void Clear()
    {
        QMutexLocker lock(&FLockObj);
        FList.clear();
    }

    // From the last entry to the first: removes the entry and deletes its item.
    void ClearAndFree()
    {
        QMutexLocker lock(&FLockObj);
        while (!FList.isEmpty()) delete FList.takeLast();
    }

    int IndexOf(T* APointer) const
    {
        QMutexLocker lock(&FLockObj);
        return static_cast<int>(FList.indexOf(APointer));
    }

    T* GetItem(int AIndex) const
    {
        QMutexLocker lock(&FLockObj);
        CheckIndex(AIndex);
        return FList.at(AIndex);
    }

    void SetItem(int AIndex, T* AValue)
    {
        QMutexLocker lock(&FLockObj);
        CheckIndex(AIndex);
        FList[AIndex] = AValue;
    }

private:
    void CheckIndex(int AIndex) const
    {
        if (AIndex < 0 || AIndex >= FList.size()) VMClassDetail::RaiseIndexError(AIndex);
    }

    mutable QRecursiveMutex FLockObj;
    QList<T*> FList;
};

// One named flag of a TVMBoolStore.
class TVMBoolStoreItem
{
public:
    TVMBoolStoreItem(const QString& AName, bool AValue) : FName(AName), FValue(AValue) {}

    const QString& Name() const { return FName; }
    bool Value() const { return FValue; }
    void SetValue(bool AValue) { FValue = AValue; }

private:
    friend class TVMBoolStore;
    QString FName;
    bool FValue;
};

// Named Boolean flags in the order they were added; names need not be unique.
// Not thread-safe.
class TVMBoolStore
{
public:
    // Appends a new item, also when the name is present already.
    TVMBoolStoreItem* Add(const QString& AName, bool AValue);
    // The first item whose name equals AName without case (no trimming); nullptr if none.
    TVMBoolStoreItem* FindItemByName(const QString& AName) const;

    int Count() const { return static_cast<int>(FItems.size()); }
    // A bad index raises EListError.
    TVMBoolStoreItem* Items(int AIndex) const;
    // Replaces the item at AIndex with the name and value of AValue.
    void SetItems(int AIndex, const TVMBoolStoreItem& AValue);

private:
    std::vector<std::unique_ptr<TVMBoolStoreItem>> FItems;
};

// One bounded pass of the application's event loop on its own thread, so that long
// work there keeps the windows alive. True when an event was delivered; false when
// nothing was pending, when called on another thread, or when the pass met a quit
// request: that request is put back in the queue for the application's own loop,
// never consumed here. Exceptions of event handlers pass through.
bool VMProcessOneMessage(QCoreApplication* AApplication);
