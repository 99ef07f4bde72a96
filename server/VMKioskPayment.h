#pragma once
// A station's payment and shipment methods: code, name, four message texts and five price
// bands from which the fee of an order amount is computed. Each list owns its methods.
// Not thread-safe.

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// The five price bands of a method. Band k applies to amounts up to Limit<k>; its fee is
// Rate<k> percent of the amount (truncated) plus Price<k>.
struct TcmKioskPriceSetting
{
    double Rate1 = 0, Rate2 = 0, Rate3 = 0, Rate4 = 0, Rate5 = 0;
    qint32 Price1 = 0, Price2 = 0, Price3 = 0, Price4 = 0, Price5 = 0;
    qint32 Limit1 = 0, Limit2 = 0, Limit3 = 0, Limit4 = 0, Limit5 = 0;

    // Band AK (1 to 5) by number.
    double& Rate(int AK);
    qint32& Price(int AK);
    qint32& Limit(int AK);
    double Rate(int AK) const { return const_cast<TcmKioskPriceSetting*>(this)->Rate(AK); }
    qint32 Price(int AK) const { return const_cast<TcmKioskPriceSetting*>(this)->Price(AK); }
    qint32 Limit(int AK) const { return const_cast<TcmKioskPriceSetting*>(this)->Limit(AK); }

    // The fee for the amount APrice: the lowest-numbered band whose limit is not below the
    // amount decides; 0 when no band reaches it.
    qint32 GetFee(qint32 APrice) const;
};

// What a payment and a shipment method have in common.
class TcmKioskMethod
{
public:
    virtual ~TcmKioskMethod() = default;

    const QString& Code() const { return FCode; }
    void SetCode(const QString& AValue) { FCode = AValue; }
    const QString& Name() const { return FName; }
    void SetName(const QString& AValue) { FName = AValue; }
    const QString& MessageForAutoSend() const { return FMessageForAutoSend; }
    void SetMessageForAutoSend(const QString& AValue) { FMessageForAutoSend = AValue; }
    const QString& MessageForReceived() const { return FMessageForReceived; }
    void SetMessageForReceived(const QString& AValue) { FMessageForReceived = AValue; }
    const QString& MessageForComplete() const { return FMessageForComplete; }
    void SetMessageForComplete(const QString& AValue) { FMessageForComplete = AValue; }
    const QString& MessageForDescription() const { return FMessageForDescription; }
    void SetMessageForDescription(const QString& AValue) { FMessageForDescription = AValue; }
    // Position in its list as last numbered; not stored in the settings.
    qint32 SortNum() const { return FSortNum; }
    void SetSortNum(qint32 AValue) { FSortNum = AValue; }
    TcmKioskPriceSetting& PriceSetting() { return FPriceSetting; }
    const TcmKioskPriceSetting& PriceSetting() const { return FPriceSetting; }

private:
    QString FCode;
    QString FName;
    QString FMessageForAutoSend;
    QString FMessageForReceived;
    QString FMessageForComplete;
    QString FMessageForDescription;
    qint32 FSortNum = 0;
    TcmKioskPriceSetting FPriceSetting;
};

class TcmKioskPayment final : public TcmKioskMethod
{
public:
    qint32 GetPaymentFee(qint32 APrice) const { return PriceSetting().GetFee(APrice); }
};

class TcmKioskShipment final : public TcmKioskMethod
{
public:
    qint32 GetShipmentFee(qint32 APrice) const { return PriceSetting().GetFee(APrice); }
};

// A list of methods that owns them. Codes are 16 random characters, unique in the list.
template <class T>
class TcmKioskMethodList
{
public:
    TcmKioskMethodList() = default;
    TcmKioskMethodList(const TcmKioskMethodList&) = delete;
    TcmKioskMethodList& operator=(const TcmKioskMethodList&) = delete;

    int Count() const { return int(FList.size()); }
    // A bad index raises EListError.
    T* Items(int AIndex) const;
    // Puts AItem at the position, freeing the method that was there (nullptr: nothing).
    void SetItems(int AIndex, std::unique_ptr<T> AItem);
    int IndexOf(const T* AItem) const;

    // Appends a new method numbered with its position and given a new code.
    T* Add();
    // The first method whose code equals ACode without case, or nullptr.
    T* FindCode(const QString& ACode) const;
    QString GetNewCode() const;
    // Numbers every method with its position.
    void FixSortNum();
    // Nothing outside the list; else frees the method and renumbers the rest.
    void Delete(int AIndex);
    void Delete(const T* AItem);
    void Clear();
    // By SortNum, ascending.
    void Sort();
    // Moves the method one place up or down; false (nothing changed) for nullptr, a method
    // not in the list, or one already at that end.
    bool SortUp(const T* AItem);
    bool SortDown(const T* AItem);

private:
    bool Swap(const T* AItem, int AOffset);

    std::vector<std::unique_ptr<T>> FList;
};

class TcmKioskPaymentList final : public TcmKioskMethodList<TcmKioskPayment>
{
};

class TcmKioskShipmentList final : public TcmKioskMethodList<TcmKioskShipment>
{
};

extern template class TcmKioskMethodList<TcmKioskPayment>;
extern template class TcmKioskMethodList<TcmKioskShipment>;
