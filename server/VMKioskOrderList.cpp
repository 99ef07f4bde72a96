#include "VMKioskOrderList.h"

#include "VMClass.h"

TcmKioskOrder::TcmKioskOrder(TcmKioskOrderList* AOwner)
    : FOwner(AOwner), FKioskData(AOwner ? AOwner->Owner() : nullptr)
{
}

TcmKioskOrder* TcmKioskOrderList::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FItems[size_t(AIndex)].get();
}

int TcmKioskOrderList::IndexOf(const TcmKioskOrder* AOrder) const
{
    if (!AOrder) return -1;
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].get() == AOrder) return i;
    return -1;
}

TcmKioskOrder* TcmKioskOrderList::Add()
{
    FItems.push_back(std::make_unique<TcmKioskOrder>(this));
    return FItems.back().get();
}

void TcmKioskOrderList::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
}
