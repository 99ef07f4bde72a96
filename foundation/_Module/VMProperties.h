#pragma once
// The typed key/value bag: one value of a fixed kind per key, kept sorted by key and
// numbered in the order the keys were first added.

#include "VMClass.h"
#include "VMTypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

// The kind of a property. Property is the base kind: it matches every property.
enum class TVMPropertyClass {
    Property,
    Object,
    Pointer,
    String,
    StringArray,
    Byte,
    ByteArray,
    Integer,
    IntegerArray,
    Cardinal,
    CardinalArray,
    Int64,
    Int64Array,
    Extended,
    Boolean,
    DateTime,
    Color
};

// One entry of a bag: its key as first given, its insertion number, and (in the kinds
// below) its value.
class TVMProperty
{
public:
    virtual ~TVMProperty() = default;
    TVMProperty(const TVMProperty&) = delete;
    TVMProperty& operator=(const TVMProperty&) = delete;

    quint32 PropertyNo() const { return FPropertyNo; }
    const QString& Key() const { return FKey; }
    virtual TVMPropertyClass ClassType() const = 0;

    // True when this property is of the kind AClassType (the base kind: any).
    bool IsKind(TVMPropertyClass AClassType) const
    {
        return AClassType == TVMPropertyClass::Property || AClassType == ClassType();
    }

protected:
    TVMProperty(const QString& AKey, quint32 APropertyNo) : FKey(AKey), FPropertyNo(APropertyNo) {}

private:
    friend class TVMProperties;
    QString FKey;
    quint32 FPropertyNo;
    // The key folded once when stored: its case-free hash and, in a collating locale, its
    // case-folded form, so that lookups and the locale order fold nothing per comparison.
    size_t FKeyHash = 0;
    QString FFoldedKey;
};

// A property of one kind with its Value (starts empty: zero, empty or null).
template <TVMPropertyClass C, typename V>
class TVMValueProperty final : public TVMProperty
{
public:
    using TValue = V;
    static constexpr TVMPropertyClass ClassId = C;

    TVMValueProperty(const QString& AKey, quint32 APropertyNo) : TVMProperty(AKey, APropertyNo) {}
    TVMPropertyClass ClassType() const override { return C; }

    V Value{};
};

// Object values are not owned; the reference turns null when the object is destroyed.
using TVMObjectProperty = TVMValueProperty<TVMPropertyClass::Object, QPointer<QObject>>;
// Untyped pointers, not owned.
using TVMPointerProperty = TVMValueProperty<TVMPropertyClass::Pointer, void*>;
using TVMStringProperty = TVMValueProperty<TVMPropertyClass::String, QString>;
using TVMStringArrayProperty = TVMValueProperty<TVMPropertyClass::StringArray, QStringList>;
using TVMByteProperty = TVMValueProperty<TVMPropertyClass::Byte, quint8>;
using TVMByteArrayProperty = TVMValueProperty<TVMPropertyClass::ByteArray, QByteArray>;
using TVMIntegerProperty = TVMValueProperty<TVMPropertyClass::Integer, qint32>;
using TVMIntegerArrayProperty = TVMValueProperty<TVMPropertyClass::IntegerArray, QList<qint32>>;
using TVMCardinalProperty = TVMValueProperty<TVMPropertyClass::Cardinal, quint32>;
using TVMCardinalArrayProperty = TVMValueProperty<TVMPropertyClass::CardinalArray, QList<quint32>>;
using TVMInt64Property = TVMValueProperty<TVMPropertyClass::Int64, qint64>;
using TVMInt64ArrayProperty = TVMValueProperty<TVMPropertyClass::Int64Array, QList<qint64>>;
using TVMExtendedProperty = TVMValueProperty<TVMPropertyClass::Extended, double>;
using TVMBooleanProperty = TVMValueProperty<TVMPropertyClass::Boolean, bool>;
using TVMDateTimeProperty = TVMValueProperty<TVMPropertyClass::DateTime, TDateTime>;
using TVMColorProperty = TVMValueProperty<TVMPropertyClass::Color, TColor>;

// The bag. Keys compare without case by default (VMCompareText); a key holds exactly
// one kind, and typed access of another kind raises "class type is not match.".
// Values are copied in and out. Object classes are given as the QMetaObject of a
// Q_OBJECT class (nullptr: no check). Not thread-safe.
class TVMProperties
{
public:
    TVMProperties();
    ~TVMProperties();
    TVMProperties(const TVMProperties&) = delete;
    TVMProperties& operator=(const TVMProperties&) = delete;

    // --- Shape
    bool CaseSensitive() const { return FCaseSensitive; }
    // Switching re-sorts the keys.
    void SetCaseSensitive(bool AValue);
    int Count() const { return FProperties.Count(); }
    int Capacity() const { return FProperties.Capacity(); }
    void SetCapacity(int AValue);

    // In key order; a bad index raises EListError.
    TVMProperty* GetItems(int AIndex) const;
    QString GetKeys(int AIndex) const;
    QStringList GetKeysArray() const;
    // The keys joined by CR LF, nothing after the last.
    QString KeysToString() const;
    // The properties (still owned by the bag) in the order their keys were first added.
    QList<TVMProperty*> GetListAsOrderedByNo() const;

    // --- Lookup
    // nullptr when absent; a present key of another kind than AClassType raises.
    TVMProperty* FindItem(const QString& AKey, TVMPropertyClass AClassType = TVMPropertyClass::Property) const;
    // The same; AIndex receives the key's index, or where it would be inserted.
    TVMProperty* FindItem(const QString& AKey, int& AIndex,
                          TVMPropertyClass AClassType = TVMPropertyClass::Property) const;
    template <class P>
    P* FindItem(const QString& AKey) const
    {
        return static_cast<P*>(FindItem(AKey, P::ClassId));
    }
    // True when the key is present with that kind (any kind for the base kind). Never raises.
    bool ItemExists(const QString& AKey, TVMPropertyClass AClassType = TVMPropertyClass::Property) const;

    // --- Typed access: Get (default when absent), TryGet (false when absent; the string
    // and array forms clear AValue first, the others leave it), Set (replace or add).
    QObject* GetObject(const QString& AKey, const QMetaObject* AClassType = nullptr,
                       QObject* ADefault = nullptr) const;
    QObject* GetObject(int AIndex, const QMetaObject* AClassType = nullptr, QObject* ADefault = nullptr) const;
    bool TryGetObject(const QString& AKey, const QMetaObject* AClassType, QObject*& AValue) const;
    // AValue must be exactly of the class AClassType when both are given. Not owned.
    void SetObject(const QString& AKey, QObject* AValue, const QMetaObject* AClassType = nullptr);

    void* GetPointer(const QString& AKey, void* ADefault = nullptr) const;
    void* GetPointer(int AIndex, void* ADefault = nullptr) const;
    bool TryGetPointer(const QString& AKey, void*& AValue) const;
    void SetPointer(const QString& AKey, void* AValue);

    QString GetString(const QString& AKey, const QString& ADefault = QString()) const;
    bool TryGetString(const QString& AKey, QString& AValue) const;
    void SetString(const QString& AKey, const QString& AValue);

    QStringList GetStringArray(const QString& AKey, const QStringList& ADefault = {}) const;
    bool TryGetStringArray(const QString& AKey, QStringList& AValue) const;
    void SetStringArray(const QString& AKey, const QStringList& AValue);

    quint8 GetByte(const QString& AKey, quint8 ADefault = 0) const;
    bool TryGetByte(const QString& AKey, quint8& AValue) const;
    void SetByte(const QString& AKey, quint8 AValue);

    QByteArray GetByteArray(const QString& AKey, const QByteArray& ADefault = {}) const;
    bool TryGetByteArray(const QString& AKey, QByteArray& AValue) const;
    void SetByteArray(const QString& AKey, const QByteArray& AValue);

    qint32 GetInteger(const QString& AKey, qint32 ADefault = 0) const;
    bool TryGetInteger(const QString& AKey, qint32& AValue) const;
    void SetInteger(const QString& AKey, qint32 AValue);

    QList<qint32> GetIntegerArray(const QString& AKey, const QList<qint32>& ADefault = {}) const;
    bool TryGetIntegerArray(const QString& AKey, QList<qint32>& AValue) const;
    void SetIntegerArray(const QString& AKey, const QList<qint32>& AValue);

    quint32 GetCardinal(const QString& AKey, quint32 ADefault = 0) const;
    bool TryGetCardinal(const QString& AKey, quint32& AValue) const;
    void SetCardinal(const QString& AKey, quint32 AValue);

    QList<quint32> GetCardinalArray(const QString& AKey, const QList<quint32>& ADefault = {}) const;
    bool TryGetCardinalArray(const QString& AKey, QList<quint32>& AValue) const;
    void SetCardinalArray(const QString& AKey, const QList<quint32>& AValue);

    qint64 GetInt64(const QString& AKey, qint64 ADefault = 0) const;
    bool TryGetInt64(const QString& AKey, qint64& AValue) const;
    void SetInt64(const QString& AKey, qint64 AValue);

    QList<qint64> GetInt64Array(const QString& AKey, const QList<qint64>& ADefault = {}) const;
    bool TryGetInt64Array(const QString& AKey, QList<qint64>& AValue) const;
    void SetInt64Array(const QString& AKey, const QList<qint64>& AValue);

    double GetExtended(const QString& AKey, double ADefault = 0) const;
    bool TryGetExtended(const QString& AKey, double& AValue) const;
    void SetExtended(const QString& AKey, double AValue);

    bool GetBoolean(const QString& AKey, bool ADefault = false) const;
    bool TryGetBoolean(const QString& AKey, bool& AValue) const;
    void SetBoolean(const QString& AKey, bool AValue);

    TDateTime GetDateTime(const QString& AKey, TDateTime ADefault = 0) const;
    bool TryGetDateTime(const QString& AKey, TDateTime& AValue) const;
    void SetDateTime(const QString& AKey, TDateTime AValue);

    TColor GetColor(const QString& AKey, TColor ADefault = 0) const;
    bool TryGetColor(const QString& AKey, TColor& AValue) const;
    void SetColor(const QString& AKey, TColor AValue);

    // --- Removal (the objects that object properties refer to stay, except in FreeObjects)
    void Delete(const QString& AKey);
    void Delete(int AIndex);
    void Clear();
    // Removes every object property and deletes its object.
    void FreeObjects();
    // Removes every property whose key begins (or does not begin) with the prefix,
    // compared with the bag's case rule; an empty prefix matches only the empty key.
    void DeleteIfHeadMatch(const QString& AKeyPrefix);
    void DeleteIfNotHeadMatch(const QString& AKeyPrefix);

    // --- Copying
    // Sets AProperty's kind and value under ANewName (empty: AProperty's key).
    void Copy(const TVMProperty* AProperty, const QString& ANewName = QString());
    // Copies or moves one property to AToKey of AToProps (nullptr: this bag).
    void CopyTo(const QString& AFromKey, const QString& AToKey, TVMProperties* AToProps = nullptr,
                bool AMove = false);
    // Copies or moves the run of keys beginning with AFromKeyPrefix to AToKeyPrefix + the
    // rest of the key; returns how many were taken.
    int CopyToIfHeadMatch(const QString& AFromKeyPrefix, const QString& AToKeyPrefix,
                          TVMProperties* AToProps = nullptr, bool AMove = false);
    // Copies every property of AProps, in its key order.
    void MergeFrom(const TVMProperties& AProps);
    // Clear, then MergeFrom; the numbering follows AProps' key order.
    void Assign(const TVMProperties& AProps);

    // --- Keys
    void AddKeyPrefix(const QString& APrefix);
    // Keys beginning with APrefix (compared with case) lose it. A key that would then
    // equal another raises and leaves every key as it was.
    void RemoveKeyPrefix(const QString& APrefix);

protected:
    // The number the next new key receives (reachable for tests of the renumbering).
    quint32 FNextPropertyNo = 0;

private:
    using TItem = std::unique_ptr<TVMProperty>;

    // The key order of the list: VMCompareText over the stored keys.
    static TVMSortedList<TItem>::TCompare KeyOrder(bool ACaseSensitive);
    static void FoldKey(TVMProperty& AProperty);

    int Compare(const QString& A, const QString& B) const;
    bool HeadMatches(const QString& AKey, const QString& APrefix) const;
    // Index of AKey, or -1.
    int IndexOfKey(const QString& AKey) const;
    // Index of AKey, or where it would be inserted (AFound false).
    int Search(const QString& AKey, bool& AFound) const;

    template <class P>
    typename P::TValue GetValue(const QString& AKey, const typename P::TValue& ADefault) const;
    template <class P>
    bool TryGetValue(const QString& AKey, typename P::TValue& AValue) const;
    template <class P>
    void SetValue(const QString& AKey, const typename P::TValue& AValue);
    // AKeySource: a property of the same key whose folded forms are taken over.
    template <class P>
    P* AddProperty(const QString& AKey, int AIndex, const TVMProperty* AKeySource = nullptr);

    void IncNextPropertyNo();
    void Renumber();
    void DeleteAll(const QList<int>& AIndexes);
    template <class F>
    void RewriteKeys(F ANewKey);

    bool FCaseSensitive = false;
    TVMSortedList<TItem> FProperties;
};
