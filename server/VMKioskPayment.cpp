/*
 * Computes fees from price bands and keeps ordered lists of payment and shipment methods. A
 * method's fee call goes to GetFee, which picks one of five bands and does the arithmetic in
 * wrapping 32-bit integers. The lists tie a method's place to its SortNum: adding, deleting and
 * swapping renumber or sort so that both agree. After SetItems or a direct SetSortNum they may
 * differ until FixSortNum or Sort is called.
 */
#include "VMKioskPayment.h"

#include "VERarString.h"
#include "VERarSystem.h"
#include "VMClass.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int CodeLength = 16;

// The band number checked as the callers use it (1 to 5).
int bandIndex(int AK)
{
    if (AK < 1 || AK > 5) VMClassDetail::RaiseIndexError(AK);
    return AK - 1;
}

// A truncated product as the fee's 32-bit integer: out-of-range values keep their low
// 32 bits, as the fee's integer arithmetic does; NaN counts as 0.
qint32 truncToInt32(double AValue)
{
    // NaN has to be caught first, since it fails both range comparisons below and converting it to
    // an integer is undefined.
    if (std::isnan(AValue)) return 0;
    const double whole = std::trunc(AValue);
    qint64 wide = 0;
    // Doubles at or beyond the 64-bit range are clamped before the cast, which would be undefined
    // for them. 3000000000.0 fits in 64 bits and ends as -1294967296 after the cut to 32.
    if (whole >= 9.2233720368547758e18) wide = std::numeric_limits<qint64>::max();
    else if (whole <= -9.2233720368547758e18) wide = std::numeric_limits<qint64>::min();
    else wide = qint64(whole);
    return qint32(quint32(quint64(wide)));
}

}  // namespace

// --- TcmKioskPriceSetting ----------------------------------------------------------------

double& TcmKioskPriceSetting::Rate(int AK)
{
    // The table holds addresses of this object's own members, so the returned reference can be
    // used to change the band.
    double* rates[] = {&Rate1, &Rate2, &Rate3, &Rate4, &Rate5};
    return *rates[bandIndex(AK)];
}

qint32& TcmKioskPriceSetting::Price(int AK)
{
    qint32* prices[] = {&Price1, &Price2, &Price3, &Price4, &Price5};
    return *prices[bandIndex(AK)];
}

qint32& TcmKioskPriceSetting::Limit(int AK)
{
    qint32* limits[] = {&Limit1, &Limit2, &Limit3, &Limit4, &Limit5};
    return *limits[bandIndex(AK)];
}

// With Limit1 1000, Limit2 5000, Rate2 25, Price2 100 and the other limits 0, an amount of 1001
// passes over bands 5 to 3, takes 250 + 100 = 350 from band 2 and is too large for band 1. An
// amount of 1000 would also reach band 1, whose fee replaces that of band 2.
qint32 TcmKioskPriceSetting::GetFee(qint32 APrice) const
{
    qint32 fee = 0;
    // From the highest band down, so that the lowest band that reaches the amount wins.
    for (int k = 5; k >= 1; --k) {
        if (APrice > Limit(k)) continue;
        const qint32 part = truncToInt32(double(APrice) * (Rate(k) / 100));
        // Added as unsigned so that an overflow wraps around; signed overflow would be undefined.
        fee = qint32(quint32(part) + quint32(Price(k)));
    }
    return fee;
}

// --- TcmKioskMethodList ------------------------------------------------------------------

template <class T>
T* TcmKioskMethodList<T>::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    return FList[size_t(AIndex)].get();
}

template <class T>
void TcmKioskMethodList<T>::SetItems(int AIndex, std::unique_ptr<T> AItem)
{
    if (AIndex < 0 || AIndex >= Count()) VMClassDetail::RaiseIndexError(AIndex);
    // Refusing nullptr keeps the list free of empty entries, which Sort relies on when it reads
    // SortNum without a check.
    if (!AItem) return;
    FList[size_t(AIndex)] = std::move(AItem);
}

template <class T>
int TcmKioskMethodList<T>::IndexOf(const T* AItem) const
{
    if (!AItem) return -1;
    for (int i = 0; i < Count(); ++i)
        if (FList[size_t(i)].get() == AItem) return i;
    return -1;
}

template <class T>
T* TcmKioskMethodList<T>::Add()
{
    auto item = std::make_unique<T>();
    // Count is read before the append, so it equals the index the new method will get.
    item->SetSortNum(Count());
    item->SetCode(GetNewCode());
    FList.push_back(std::move(item));
    return FList.back().get();
}

template <class T>
T* TcmKioskMethodList<T>::FindCode(const QString& ACode) const
{
    for (const auto& item : FList)
        if (item && VMSameText(item->Code(), ACode)) return item.get();
    return nullptr;
}

template <class T>
QString TcmKioskMethodList<T>::GetNewCode() const
{
    QString code;
    // Draws again while the code is taken. FindCode ignores case, so two codes never differ by
    // case alone when they come from here.
    do {
        code = VMRandomString(CodeLength);
    } while (FindCode(code));
    return code;
}

template <class T>
void TcmKioskMethodList<T>::FixSortNum()
{
    for (int i = 0; i < Count(); ++i)
        if (FList[size_t(i)]) FList[size_t(i)]->SetSortNum(i);
}

template <class T>
void TcmKioskMethodList<T>::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    // Goes through the pointer form so that both ways of deleting renumber the rest.
    Delete(FList[size_t(AIndex)].get());
}

template <class T>
void TcmKioskMethodList<T>::Delete(const T* AItem)
{
    const int index = IndexOf(AItem);
    if (index < 0) return;
    FList.erase(FList.begin() + index);
    FixSortNum();
}

template <class T>
void TcmKioskMethodList<T>::Clear()
{
    FList.clear();
}

template <class T>
void TcmKioskMethodList<T>::Sort()
{
    // A stable sort keeps methods with equal numbers in their present order.
    std::stable_sort(FList.begin(), FList.end(), [](const std::unique_ptr<T>& A, const std::unique_ptr<T>& B) {
        return A->SortNum() < B->SortNum();
    });
}

template <class T>
bool TcmKioskMethodList<T>::Swap(const T* AItem, int AOffset)
{
    const int index = IndexOf(AItem);
    const int other = index + AOffset;
    if (index < 0 || Count() < 2 || other < 0 || other >= Count()) return false;
    // Numbers must equal positions before the exchange; with duplicate numbers, swapping them
    // would move nothing. For index 2 and offset -1, the numbers 2 and 1 change hands and Sort
    // puts the method at index 1.
    FixSortNum();
    T* item = FList[size_t(index)].get();
    T* neighbour = FList[size_t(other)].get();
    const qint32 sortNum = item->SortNum();
    item->SetSortNum(neighbour->SortNum());
    neighbour->SetSortNum(sortNum);
    Sort();
    return true;
}

template <class T>
bool TcmKioskMethodList<T>::SortUp(const T* AItem)
{
    return Swap(AItem, -1);
}

template <class T>
bool TcmKioskMethodList<T>::SortDown(const T* AItem)
{
    return Swap(AItem, +1);
}

// The template bodies live in this source file and the header declares these instances extern, so
// a list of another method type needs its own line here.
template class TcmKioskMethodList<TcmKioskPayment>;
template class TcmKioskMethodList<TcmKioskShipment>;
