/*
 * Keeps one station's orders as heap objects owned by a list, and moves orders between lists. An
 * order is made through the list's Add or Insert, which hand it the list as owner, and it dies
 * with its list entry. MoveTo ties both types together: it creates an entry in the other list,
 * copies the fields with Assign and then deletes itself from the old list. Pointers handed out are
 * borrowed and end with Delete, Clear or a successful MoveTo.
 */
#include "VMKioskOrderList.h"

#include "VERarPath.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMClass.h"
#include "VMException.h"
#include "VMProperties.h"

using namespace Qt::StringLiterals;

namespace {

// The separator appears only when both numbers exist and the mark only with a mobile number. "111"
// and "222" give "111 / 222(携帯)", or "111/222(M)" when simple; without a telephone the result is
// just "222(携帯)".
QString TelephoneAndMobile(const QString& ATelephone, const QString& AMobile, bool ASimple)
{
    QString text = ATelephone;
    if (!AMobile.isEmpty()) {
        if (!text.isEmpty()) text += ASimple ? u"/"_s : u" / "_s;
        text += AMobile + (ASimple ? u"(M)"_s : u"(携帯)"_s);
    }
    return text;
}

}  // namespace

// The initializers run before the null check in the body, so AOwner is tested there too before its
// station is read.
TcmKioskOrder::TcmKioskOrder(TcmKioskOrderList* AOwner)
    : FOwner(AOwner), FKioskData(AOwner ? AOwner->Owner() : nullptr), FProps(std::make_unique<TVMProperties>())
{
    if (!AOwner) {
        VMShowMessage(u"TcmKioskOrder: Create Error"_s);
        throw EVMException(u"TcmKioskOrder: Create Error"_s);
    }
}

// Defined here rather than in the header, where TVMProperties is only forward declared: unique_ptr
// needs the complete type to delete it.
TcmKioskOrder::~TcmKioskOrder() = default;

// The copy is written out field by field, so a field added to the class must be added here too, or
// MoveTo will lose it. FOwner is left alone because it names the list that holds this object.
void TcmKioskOrder::Assign(const TcmKioskOrder* ASource)
{
    if (!ASource || ASource == this) return;
    FKioskData = ASource->FKioskData;
    FPath = ASource->FPath;
    FOrderCode = ASource->FOrderCode;
    FPriority = ASource->FPriority;
    FDate = ASource->FDate;
    FUserName = ASource->FUserName;
    FUserFurigana = ASource->FUserFurigana;
    FUserTelephone = ASource->FUserTelephone;
    FUserMobile = ASource->FUserMobile;
    FUserZip = ASource->FUserZip;
    FUserPrefecture = ASource->FUserPrefecture;
    FUserAddress1 = ASource->FUserAddress1;
    FUserAddress2 = ASource->FUserAddress2;
    FUserMail = ASource->FUserMail;
    FUserComment = ASource->FUserComment;
    FUserNameS = ASource->FUserNameS;
    FUserFuriganaS = ASource->FUserFuriganaS;
    FUserTelephoneS = ASource->FUserTelephoneS;
    FUserMobileS = ASource->FUserMobileS;
    FUserZipS = ASource->FUserZipS;
    FUserPrefectureS = ASource->FUserPrefectureS;
    FUserAddress1S = ASource->FUserAddress1S;
    FUserAddress2S = ASource->FUserAddress2S;
    FPaymentCode = ASource->FPaymentCode;
    FShipmentCode = ASource->FShipmentCode;
    FPaymentName = ASource->FPaymentName;
    FShipmentName = ASource->FShipmentName;
    FPaymentFee = ASource->FPaymentFee;
    FShipmentFee = ASource->FShipmentFee;
    FTotalDiscNum = ASource->FTotalDiscNum;
    FTotalPrintNum = ASource->FTotalPrintNum;
    FTotalDiscPrice = ASource->FTotalDiscPrice;
    FTotalPrintPrice = ASource->FTotalPrintPrice;
    FTotalPrice = ASource->FTotalPrice;
    FUsePaymentPerson = ASource->FUsePaymentPerson;
    FSendMailError = ASource->FSendMailError;
    FAutoStartProcess = ASource->FAutoStartProcess;
    FIncomplete = ASource->FIncomplete;
    FGeneratorType = ASource->FGeneratorType;
    FGeneratorVersion = ASource->FGeneratorVersion;
    FGeneratorBuild = ASource->FGeneratorBuild;
    FLoadSource = ASource->FLoadSource;
    FShareOrderCode = ASource->FShareOrderCode;
    FShareGoodsCode = ASource->FShareGoodsCode;
}

int TcmKioskOrder::MoveTo(TcmKioskOrderList* AList)
{
    if (!AList || AList == FOwner) return -1;
    // Stays at the end when every code in AList is greater, and for an empty list.
    int index = AList->Count();
    for (int i = 0; i < AList->Count(); ++i) {
        // The scan relies on AList already being in descending order. With codes "C", "B", "A",
        // moving "B" stops at index 1, in front of its equal.
        if (VMCompareText(AList->Items(i)->OrderCode(), FOrderCode) <= 0) {
            index = i;
            break;
        }
    }
    TcmKioskOrder* target = nullptr;
    try {
        target = AList->Insert(index);
    } catch (const std::exception&) {
        // A failed insertion falls back to appending, so the place may differ from index; that is
        // why newIndex is looked up afterwards.
        target = AList->Add();
    }
    target->Assign(this);
    TcmKioskOrderList* oldList = FOwner;
    const int newIndex = AList->IndexOf(target);
    // Must come last. The owner and the new index are held in locals because no member may be
    // touched once this object is gone.
    oldList->Delete(oldList->IndexOf(this));  // frees this order
    return newIndex;
}

QString TcmKioskOrder::UserTelephoneAndMobile() const
{
    return TelephoneAndMobile(FUserTelephone, FUserMobile, false);
}

QString TcmKioskOrder::UserTelephoneAndMobileSimple() const
{
    return TelephoneAndMobile(FUserTelephone, FUserMobile, true);
}

QString TcmKioskOrder::UserTelephoneAndMobileS() const
{
    return TelephoneAndMobile(FUserTelephoneS, FUserMobileS, false);
}

QString TcmKioskOrder::UserTelephoneAndMobileSSimple() const
{
    return TelephoneAndMobile(FUserTelephoneS, FUserMobileS, true);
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
    // Each order is a separate heap object, so pointers to other orders stay valid when the vector
    // grows or shifts.
    FItems.push_back(std::make_unique<TcmKioskOrder>(this));
    return FItems.back().get();
}

TcmKioskOrder* TcmKioskOrderList::Insert(int AIndex)
{
    // Count itself is allowed here, unlike in Items, and means appending.
    if (AIndex < 0 || AIndex > Count()) VMClassDetail::RaiseIndexError(AIndex);
    auto it = FItems.insert(FItems.begin() + AIndex, std::make_unique<TcmKioskOrder>(this));
    return it->get();
}

void TcmKioskOrderList::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) return;
    FItems.erase(FItems.begin() + AIndex);
}

TcmKioskOrder* TcmKioskOrderList::FindItemFromPath(const QString& APath) const
{
    // Only the search text gets its delimiter here; a stored Path must already end with one to
    // match.
    const QString path = VMIncludePathDelimiter(APath);
    for (const auto& item : FItems)
        if (item->Path().compare(path, Qt::CaseInsensitive) == 0) return item.get();
    return nullptr;
}

TcmKioskOrder* TcmKioskOrderList::FindItemFromOrderCode(const QString& AOrderCode) const
{
    for (const auto& item : FItems)
        if (item->OrderCode().compare(AOrderCode, Qt::CaseInsensitive) == 0) return item.get();
    return nullptr;
}
