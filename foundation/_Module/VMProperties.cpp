/*
 * Keeps a bag of typed values in a list sorted by key, each item also numbered in the order it was
 * added. Reads find the key with IndexOfKey; writes go through SetValue, which reuses the key's
 * item or inserts a new one at the place that Search gives. Every item carries a hash and, in a
 * collating locale, a folded form of its key, and both must be renewed when the key changes. A
 * change of keys or of case mode sorts the list again and is rolled back if keys collide. Copying
 * picks the concrete kind through visitProperty.
 */
#include "VMProperties.h"

#include "VERarString.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

// The last number a property can get; once it is used, IncNextPropertyNo compacts the numbers.
constexpr quint32 MaxPropertyNo = std::numeric_limits<quint32>::max();

const QString ClassMismatch = QStringLiteral("class type is not match.");
const QString FindItemSection = QStringLiteral(
    "TVMProperties.FindItem(AKey: String; var AIndex: Integer; AClassType: TVMPropertyClass): TVMProperty");
const QString CopySection = QStringLiteral("TVMProperties.Copy(AProperty: TVMProperty)");

// Bags up to this size find a key by scanning the stored hashes; larger ones by halving.
constexpr int ScanLimit = 64;

// The hash of a key. Callers look the same key up in many bags in turn, so the last key of
// the thread is remembered. Holding a copy keeps its text alive and unchanged, so a key of
// the same text pointer and length is that text.
size_t keyHash(const QString& AKey)
{
    struct TLast
    {
        QString Key;
        size_t Hash = 0;
    };
    thread_local TLast last;
    // A different buffer with the same text only costs a new hash. The null test is needed because
    // a null AKey matches the still empty entry of a new thread, whose Hash of 0 was not computed
    // from a key.
    if (AKey.constData() != last.Key.constData() || AKey.size() != last.Key.size() || last.Key.isNull()) {
        last.Key = AKey;
        last.Hash = VMTextHashWithoutCase(AKey);
    }
    return last.Hash;
}

// Calls AVisitor with the property as its concrete kind; false for a kind outside the table.
template <class F>
bool visitProperty(const TVMProperty& AProperty, F&& AVisitor)
{
    // The casts rely on ClassType naming the object's real class. AVisitor is compiled once for
    // each kind, so a generic lambda sees the right type of Value. A kind without a case here can
    // be stored, but Copy and Assign raise for it.
    switch (AProperty.ClassType()) {
    case TVMPropertyClass::Object: AVisitor(static_cast<const TVMObjectProperty&>(AProperty)); return true;
    case TVMPropertyClass::Pointer: AVisitor(static_cast<const TVMPointerProperty&>(AProperty)); return true;
    case TVMPropertyClass::String: AVisitor(static_cast<const TVMStringProperty&>(AProperty)); return true;
    case TVMPropertyClass::StringArray:
        AVisitor(static_cast<const TVMStringArrayProperty&>(AProperty));
        return true;
    case TVMPropertyClass::Byte: AVisitor(static_cast<const TVMByteProperty&>(AProperty)); return true;
    case TVMPropertyClass::ByteArray: AVisitor(static_cast<const TVMByteArrayProperty&>(AProperty)); return true;
    case TVMPropertyClass::Integer: AVisitor(static_cast<const TVMIntegerProperty&>(AProperty)); return true;
    case TVMPropertyClass::IntegerArray:
        AVisitor(static_cast<const TVMIntegerArrayProperty&>(AProperty));
        return true;
    case TVMPropertyClass::Cardinal: AVisitor(static_cast<const TVMCardinalProperty&>(AProperty)); return true;
    case TVMPropertyClass::CardinalArray:
        AVisitor(static_cast<const TVMCardinalArrayProperty&>(AProperty));
        return true;
    case TVMPropertyClass::Int64: AVisitor(static_cast<const TVMInt64Property&>(AProperty)); return true;
    case TVMPropertyClass::Int64Array: AVisitor(static_cast<const TVMInt64ArrayProperty&>(AProperty)); return true;
    case TVMPropertyClass::Extended: AVisitor(static_cast<const TVMExtendedProperty&>(AProperty)); return true;
    case TVMPropertyClass::Boolean: AVisitor(static_cast<const TVMBooleanProperty&>(AProperty)); return true;
    case TVMPropertyClass::DateTime: AVisitor(static_cast<const TVMDateTimeProperty&>(AProperty)); return true;
    case TVMPropertyClass::Color: AVisitor(static_cast<const TVMColorProperty&>(AProperty)); return true;
    case TVMPropertyClass::Property: break;
    }
    return false;
}

[[noreturn]] void raiseUnknownClass()
{
    throw EVMException(QStringLiteral("Unknown ClassType."), CopySection);
}

}  // namespace

// The order the list is sorted by. Search compares with the same functions; if the two differed,
// halving would miss keys that are present and give wrong places for new ones.
TVMSortedList<TVMProperties::TItem>::TCompare TVMProperties::KeyOrder(bool ACaseSensitive)
{
    if (ACaseSensitive) return [](const TItem& A, const TItem& B) { return VMCompareText(A->FKey, B->FKey, true); };
    return [](const TItem& A, const TItem& B) {
        return VMCompareFoldedText(A->FKey, A->FFoldedKey, B->FKey, B->FFoldedKey);
    };
}

// Must run after every write to FKey. IndexOfKey tests the hash before the text, so an old hash
// would hide the key, and an old folded form would put it in the wrong place.
void TVMProperties::FoldKey(TVMProperty& AProperty)
{
    AProperty.FKeyHash = keyHash(AProperty.FKey);
    // Only a collating locale orders by the folded form; without one it stays null and is
    // folded when a comparison needs it.
    AProperty.FFoldedKey = VMLocaleCollates() ? AProperty.FKey.toCaseFolded() : QString();
}

TVMProperties::TVMProperties() : FProperties(KeyOrder(false)) {}

TVMProperties::~TVMProperties() = default;

// --- Shape ------------------------------------------------------------------------------

void TVMProperties::SetCaseSensitive(bool AValue)
{
    if (AValue == FCaseSensitive) return;
    // ReSort sorts by the comparison that is set, so the new one goes in first. Going to the
    // case-free order fails when the bag holds both "Abc" and "abc".
    FProperties.SetOnCompare(KeyOrder(AValue));
    try {
        FProperties.ReSort();
    } catch (...) {
        // Keys that become equal: the bag stays as it was.
        FProperties.SetOnCompare(KeyOrder(FCaseSensitive));
        throw;
    }
    // Changed last, because the rollback above still reads the old mode from it.
    FCaseSensitive = AValue;
}

void TVMProperties::SetCapacity(int AValue)
{
    try {
        FProperties.SetCapacity(AValue);
    } catch (const EListError& e) {
        throw EVMException(QStringLiteral("Set Capacity Failed:Add Avalue is ") + QString::number(AValue),
                           QStringLiteral("TVMProperties.SetCapacity(AValue: Integer)"), &e);
    }
}

TVMProperty* TVMProperties::GetItems(int AIndex) const
{
    // The bag goes on owning the item; the pointer is good until the item is deleted or the bag is
    // cleared.
    return FProperties.Items(AIndex).get();
}

QString TVMProperties::GetKeys(int AIndex) const
{
    return GetItems(AIndex)->Key();
}

QStringList TVMProperties::GetKeysArray() const
{
    QStringList keys;
    keys.reserve(Count());
    for (int i = 0; i < Count(); ++i) keys.append(GetKeys(i));
    return keys;
}

QString TVMProperties::KeysToString() const
{
    return GetKeysArray().join(QStringLiteral("\r\n"));
}

// Gives the order in which the keys were first added: numbers only grow with each new item,
// setting an existing key keeps its number, and Renumber keeps the order.
QList<TVMProperty*> TVMProperties::GetListAsOrderedByNo() const
{
    QList<TVMProperty*> list;
    list.reserve(Count());
    for (int i = 0; i < Count(); ++i) list.append(GetItems(i));
    std::sort(list.begin(), list.end(),
              [](const TVMProperty* A, const TVMProperty* B) { return A->PropertyNo() < B->PropertyNo(); });
    return list;
}

// --- Lookup -----------------------------------------------------------------------------

int TVMProperties::Compare(const QString& A, const QString& B) const
{
    return VMCompareText(A, B, FCaseSensitive);
}

bool TVMProperties::HeadMatches(const QString& AKey, const QString& APrefix) const
{
    return VMStartsWith(AKey, APrefix, FCaseSensitive);
}

// Gives -1 for an absent key. Both ways must agree on which keys are equal, since the size of the
// bag alone decides which one is taken.
int TVMProperties::IndexOfKey(const QString& AKey) const
{
    const int count = Count();
    if (count > ScanLimit) {
        bool found = false;
        const int index = Search(AKey, found);
        return found ? index : -1;
    }
    // The hash ignores case, so in a case-free bag "Width" also gets past this test for "WIDTH".
    // In a case-sensitive bag it is only a first filter, and the exact comparison decides.
    const size_t hash = keyHash(AKey);
    for (int i = 0; i < count; ++i) {
        const TVMProperty* property = FProperties.Items(i).get();
        // Keys are mostly spelt as stored: the exact test first, the case-free one after it.
        if (property->FKeyHash == hash
            && (property->FKey == AKey
                || (!FCaseSensitive && QString::compare(property->FKey, AKey, Qt::CaseInsensitive) == 0)))
            return i;
    }
    return -1;
}

// Halves the sorted list. Gives the index of the key or, with AFound false, the index at which the
// key has to be inserted to keep the order.
int TVMProperties::Search(const QString& AKey, bool& AFound) const
{
    // The key is folded once here, not at every comparison.
    const QString folded = !FCaseSensitive && VMLocaleCollates() ? AKey.toCaseFolded() : QString();
    int lo = 0;
    int hi = Count() - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const TVMProperty* property = FProperties.Items(mid).get();
        const int c = FCaseSensitive ? VMCompareText(property->FKey, AKey, true)
                                     : VMCompareFoldedText(property->FKey, property->FFoldedKey, AKey, folded);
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
    // Here every item before lo is smaller than the key and every item from lo on is greater. With
    // A, C and E, looking for D tests C (lo = 2), then E (hi = 1), and gives 2, the place in front
    // of E.
    return lo;
}

TVMProperty* TVMProperties::FindItem(const QString& AKey, TVMPropertyClass AClassType) const
{
    const int index = IndexOfKey(AKey);
    if (index < 0) return nullptr;
    TVMProperty* property = GetItems(index);
    // A key held with another kind is an error, not an absent key; ItemExists is the way to ask
    // without an exception.
    if (!property->IsKind(AClassType)) throw EVMException(ClassMismatch, FindItemSection);
    return property;
}

// The lookup for writers: when it returns null, AIndex is the place of the new key, which SetValue
// hands on to AddProperty. Any change to the bag in between would make that index stale.
TVMProperty* TVMProperties::FindItem(const QString& AKey, int& AIndex, TVMPropertyClass AClassType) const
{
    // Without a collation halving is cheap and gives the place of a new key at once; with one,
    // a present key is found by its hash first.
    bool found = false;
    AIndex = VMLocaleCollates() ? IndexOfKey(AKey) : -1;
    if (AIndex < 0) AIndex = Search(AKey, found);
    else found = true;
    if (!found) return nullptr;
    TVMProperty* property = GetItems(AIndex);
    if (!property->IsKind(AClassType)) throw EVMException(ClassMismatch, FindItemSection);
    return property;
}

bool TVMProperties::ItemExists(const QString& AKey, TVMPropertyClass AClassType) const
{
    const int index = IndexOfKey(AKey);
    // A key held with another kind counts as absent here, where FindItem would raise.
    return index >= 0 && GetItems(index)->IsKind(AClassType);
}

// --- Typed access -------------------------------------------------------------------------

template <class P>
typename P::TValue TVMProperties::GetValue(const QString& AKey, const typename P::TValue& ADefault) const
{
    const P* property = FindItem<P>(AKey);
    return property ? property->Value : ADefault;
}

// AValue is cleared before the key is looked up, so for a text AKey must not be the same string as
// AValue.
template <class P>
bool TVMProperties::TryGetValue(const QString& AKey, typename P::TValue& AValue) const
{
    // Texts and arrays come back empty when the key is absent; plain values stay.
    if constexpr (requires { AValue.clear(); }) AValue.clear();
    const P* property = FindItem<P>(AKey);
    if (!property) return false;
    AValue = property->Value;
    return true;
}

// An existing item is overwritten in place: it keeps its number and the spelling of its key, so
// setting "name" where "NAME" is stored in a case-free bag leaves "NAME". An item of another kind
// raises the class mismatch; to change the kind, the key has to be deleted first.
template <class P>
void TVMProperties::SetValue(const QString& AKey, const typename P::TValue& AValue)
{
    int index = 0;
    P* property = static_cast<P*>(FindItem(AKey, index, P::ClassId));
    if (!property) property = AddProperty<P>(AKey, index);
    property->Value = AValue;
}

// AIndex must be the place that keeps the key order, as Search gives it. AKeySource, if given,
// must have the same key text, because its hash and folded form are taken over without being
// computed again.
template <class P>
P* TVMProperties::AddProperty(const QString& AKey, int AIndex, const TVMProperty* AKeySource)
{
    auto property = std::make_unique<P>(AKey, FNextPropertyNo);
    if (AKeySource) {
        property->FKeyHash = AKeySource->FKeyHash;
        property->FFoldedKey = AKeySource->FFoldedKey;
    } else {
        FoldKey(*property);
    }
    // Taken before the move, which leaves the smart pointer empty; the caller still has to fill in
    // the value.
    P* added = property.get();
    FProperties.ForceAdd(std::move(property), AIndex);
    IncNextPropertyNo();
    return added;
}

// Runs after the new item is in the list, so a Renumber from here gives that item its compact
// number too.
void TVMProperties::IncNextPropertyNo()
{
    if (static_cast<quint64>(Count()) >= MaxPropertyNo)
        throw EVMException(QStringLiteral("List is Full."), QStringLiteral("TVMProperties.IncNextPropertyNo"));
    if (FNextPropertyNo < MaxPropertyNo)
        ++FNextPropertyNo;
    else
        Renumber();
}

// Compacts the numbers to 0..Count-1, keeping their order. Keys do not change, so the
// key order stays as it is.
void TVMProperties::Renumber()
{
    const QList<TVMProperty*> byNo = GetListAsOrderedByNo();
    quint32 no = 0;
    // Numbers 3, 7 and 9 become 0, 1 and 2, and the next new item gets 3.
    for (TVMProperty* property : byNo) property->FPropertyNo = no++;
    FNextPropertyNo = no;
}

QObject* TVMProperties::GetObject(const QString& AKey, const QMetaObject* AClassType, QObject* ADefault) const
{
    QObject* value = nullptr;
    // ADefault stands in only for an absent key; a key that holds a null object gives null.
    return TryGetObject(AKey, AClassType, value) ? value : ADefault;
}

QObject* TVMProperties::GetObject(int AIndex, const QMetaObject* AClassType, QObject* ADefault) const
{
    return GetObject(GetKeys(AIndex), AClassType, ADefault);
}

bool TVMProperties::TryGetObject(const QString& AKey, const QMetaObject* AClassType, QObject*& AValue) const
{
    const TVMObjectProperty* property = FindItem<TVMObjectProperty>(AKey);
    if (!property) return false;
    QObject* value = property->Value;
    // A class derived from AClassType is accepted, and a null object or a null AClassType skips
    // the test. AValue is written only after it, so an absent key or a mismatch leaves AValue as
    // it was.
    if (value && AClassType && !value->metaObject()->inherits(AClassType))
        throw EVMException(ClassMismatch,
                           QStringLiteral("TVMProperties.GetObject(AKey: String; AClassType: TClass; "
                                          "ADefault: Pointer): Pointer"));
    AValue = value;
    return true;
}

void TVMProperties::SetObject(const QString& AKey, QObject* AValue, const QMetaObject* AClassType)
{
    // Stricter than reading: the object must be of exactly AClassType, and an object of a derived
    // class raises.
    if (AValue && AClassType && AValue->metaObject() != AClassType)
        throw EVMException(ClassMismatch,
                           QStringLiteral("SetObject(AKey: String; AValue: TObject; AClassType: TClass)"));
    SetValue<TVMObjectProperty>(AKey, AValue);
}

void* TVMProperties::GetPointer(const QString& AKey, void* ADefault) const
{
    return GetValue<TVMPointerProperty>(AKey, ADefault);
}

void* TVMProperties::GetPointer(int AIndex, void* ADefault) const
{
    return GetPointer(GetKeys(AIndex), ADefault);
}

bool TVMProperties::TryGetPointer(const QString& AKey, void*& AValue) const
{
    return TryGetValue<TVMPointerProperty>(AKey, AValue);
}

void TVMProperties::SetPointer(const QString& AKey, void* AValue)
{
    SetValue<TVMPointerProperty>(AKey, AValue);
}

// Defines the getter, the try-getter and the setter of a kind whose value is small enough to pass
// by value.
#define VM_PROPERTY_ACCESS(NAME, PROPERTY, VALUE)                                              \
    VALUE TVMProperties::Get##NAME(const QString& AKey, VALUE ADefault) const                  \
    {                                                                                          \
        return GetValue<PROPERTY>(AKey, ADefault);                                             \
    }                                                                                          \
    bool TVMProperties::TryGet##NAME(const QString& AKey, VALUE& AValue) const                 \
    {                                                                                          \
        return TryGetValue<PROPERTY>(AKey, AValue);                                            \
    }                                                                                          \
    void TVMProperties::Set##NAME(const QString& AKey, VALUE AValue)                           \
    {                                                                                          \
        SetValue<PROPERTY>(AKey, AValue);                                                      \
    }

// The same three methods for texts and arrays, which go by const reference to spare a copy.
#define VM_PROPERTY_ACCESS_REF(NAME, PROPERTY, VALUE)                                          \
    VALUE TVMProperties::Get##NAME(const QString& AKey, const VALUE& ADefault) const           \
    {                                                                                          \
        return GetValue<PROPERTY>(AKey, ADefault);                                             \
    }                                                                                          \
    bool TVMProperties::TryGet##NAME(const QString& AKey, VALUE& AValue) const                 \
    {                                                                                          \
        return TryGetValue<PROPERTY>(AKey, AValue);                                            \
    }                                                                                          \
    void TVMProperties::Set##NAME(const QString& AKey, const VALUE& AValue)                    \
    {                                                                                          \
        SetValue<PROPERTY>(AKey, AValue);                                                      \
    }

// A new kind needs a line here, its declarations in the class and a case in visitProperty. Object
// and Pointer are written out above because they also have access by index and, for objects, a
// class check.
VM_PROPERTY_ACCESS_REF(String, TVMStringProperty, QString)
VM_PROPERTY_ACCESS_REF(StringArray, TVMStringArrayProperty, QStringList)
VM_PROPERTY_ACCESS(Byte, TVMByteProperty, quint8)
VM_PROPERTY_ACCESS_REF(ByteArray, TVMByteArrayProperty, QByteArray)
VM_PROPERTY_ACCESS(Integer, TVMIntegerProperty, qint32)
VM_PROPERTY_ACCESS_REF(IntegerArray, TVMIntegerArrayProperty, QList<qint32>)
VM_PROPERTY_ACCESS(Cardinal, TVMCardinalProperty, quint32)
VM_PROPERTY_ACCESS_REF(CardinalArray, TVMCardinalArrayProperty, QList<quint32>)
VM_PROPERTY_ACCESS(Int64, TVMInt64Property, qint64)
VM_PROPERTY_ACCESS_REF(Int64Array, TVMInt64ArrayProperty, QList<qint64>)
VM_PROPERTY_ACCESS(Extended, TVMExtendedProperty, double)
VM_PROPERTY_ACCESS(Boolean, TVMBooleanProperty, bool)
VM_PROPERTY_ACCESS(DateTime, TVMDateTimeProperty, TDateTime)
VM_PROPERTY_ACCESS(Color, TVMColorProperty, TColor)

#undef VM_PROPERTY_ACCESS
#undef VM_PROPERTY_ACCESS_REF

// --- Removal ------------------------------------------------------------------------------

void TVMProperties::Delete(const QString& AKey)
{
    // An absent key is no error, which lets CopyTo clear its target key without asking first.
    const int index = IndexOfKey(AKey);
    if (index >= 0) FProperties.Delete(index);
}

void TVMProperties::Delete(int AIndex)
{
    GetItems(AIndex);  // a bad index raises the list's index error
    FProperties.Delete(AIndex);
}

void TVMProperties::Clear()
{
    FProperties.Clear();
    // The bag is empty, so numbering can start again at 0 without giving a number twice.
    FNextPropertyNo = 0;
}

void TVMProperties::FreeObjects()
{
    for (int i = Count() - 1; i >= 0; --i) {
        // With i = 4 of 5 items, a destructor that takes out two more leaves 2; the loop then
        // passes over 3 and 2 and goes on at 1.
        if (i >= Count()) continue;  // an object's destructor may have shrunk the bag
        auto* property = GetItems(i);
        if (property->ClassType() != TVMPropertyClass::Object) continue;
        QObject* object = static_cast<TVMObjectProperty*>(property)->Value;
        // The item leaves the bag before its object is deleted, so code run by the destructor does
        // not find a half-destroyed object under this key. The value was read first, because the
        // item is gone after this line.
        FProperties.Delete(i);
        delete object;  // a reference to an object already gone is null
    }
}

// AIndexes must be ascending. Deleting from the back keeps the remaining indexes right: for 1 and
// 3, item 3 goes first and item 1 has not moved.
void TVMProperties::DeleteAll(const QList<int>& AIndexes)
{
    for (qsizetype i = AIndexes.size() - 1; i >= 0; --i) FProperties.Delete(AIndexes[i]);
}

void TVMProperties::DeleteIfHeadMatch(const QString& AKeyPrefix)
{
    bool found = false;
    QList<int> matches;
    // Starts at the place of the prefix itself and looks at every key from there to the end, so
    // the matches need not stand next to each other. They are collected first because deleting
    // here would shift the items still to be tested.
    for (int i = Search(AKeyPrefix, found); i < Count(); ++i)
        if (HeadMatches(GetKeys(i), AKeyPrefix)) matches.append(i);
    DeleteAll(matches);
}

void TVMProperties::DeleteIfNotHeadMatch(const QString& AKeyPrefix)
{
    QList<int> misses;
    // The keys to delete can lie on both sides of the matching ones, so the whole bag is tested.
    for (int i = 0; i < Count(); ++i)
        if (!HeadMatches(GetKeys(i), AKeyPrefix)) misses.append(i);
    DeleteAll(misses);
}

// --- Copying ------------------------------------------------------------------------------

void TVMProperties::Copy(const TVMProperty* AProperty, const QString& ANewName)
{
    if (!AProperty) throw EVMException(QStringLiteral("Argument is not assigned."), CopySection);
    // An empty new name keeps the source's key.
    const QString key = ANewName.isEmpty() ? AProperty->Key() : ANewName;
    // Goes through SetValue, so a key already held with another kind raises the class mismatch,
    // while one of the same kind is overwritten in place.
    const bool known = visitProperty(*AProperty, [&](const auto& ASource) {
        // Object values too: copied without a class check.
        SetValue<std::decay_t<decltype(ASource)>>(key, ASource.Value);
    });
    if (!known) raiseUnknownClass();
}

void TVMProperties::CopyTo(const QString& AFromKey, const QString& AToKey, TVMProperties* AToProps, bool AMove)
{
    const TVMProperty* from = FindItem(AFromKey);
    if (!from)
        throw EVMException(QStringLiteral("From Property is not found."),
                           QStringLiteral("TVMProperties.CopyTo(const AFromKey, AToKey: String; AToProps: TVMProperties)"));
    TVMProperties* target = AToProps ? AToProps : this;
    // Without this return, the Delete below would destroy the source itself, for example when
    // "Path" is copied to "PATH" in a case-free bag.
    if (target == this && Compare(AFromKey, AToKey) == 0) return;
    // Removing the old item first lets the copy have another kind. The copy is then a new item,
    // with a new number and the key spelt as in AToKey.
    target->Delete(AToKey);
    target->Copy(from, AToKey);
    if (AMove) Delete(AFromKey);
}

int TVMProperties::CopyToIfHeadMatch(const QString& AFromKeyPrefix, const QString& AToKeyPrefix,
                                     TVMProperties* AToProps, bool AMove)
{
    TVMProperties* target = AToProps ? AToProps : this;

    bool found = false;
    std::vector<const TVMProperty*> run;
    // Unlike DeleteIfHeadMatch, this stops at the first key that does not match. The collected
    // pointers stay good while the values are written, because Copy adds or overwrites items but
    // deletes none.
    for (int i = Search(AFromKeyPrefix, found); i < Count() && HeadMatches(GetKeys(i), AFromKeyPrefix); ++i)
        run.push_back(GetItems(i));

    // The values are taken before anything is written, so that a run whose new keys
    // land on keys of the same run (target = this bag) copies the original values.
    TVMProperties staged;
    // The same case mode as this bag, so that new keys which differ only in case stay apart here
    // if they do so in this bag.
    staged.SetCaseSensitive(FCaseSensitive);
    QStringList newKeys;
    for (const TVMProperty* property : run) {
        // With the prefixes "Old." and "New.", the key "Old.Size" becomes "New.Size".
        QString newKey = AToKeyPrefix + VMRemoveHead(property->Key(), AFromKeyPrefix, true);
        if (newKey.isEmpty()) newKey = property->Key();  // as Copy names it
        newKeys.append(newKey);
        staged.Copy(property, newKey);
    }
    // The target's items are not deleted first, as CopyTo does, so a new key that the target holds
    // with another kind raises here, after the earlier ones have been written.
    for (const QString& newKey : std::as_const(newKeys)) target->Copy(staged.FindItem(newKey), newKey);

    if (AMove) {
        for (const TVMProperty* property : run) {
            // In this bag, a key that received a value of the run keeps it.
            const QString key = property->Key();
            // Moving the prefix "A" to "AA" over the keys "A" and "AA" writes "AA" and "AAA". Only
            // "A" is deleted then: "AA" now holds the old value of "A" and has to stay.
            const bool received = target == this && std::any_of(newKeys.cbegin(), newKeys.cend(), [&](const QString& K) {
                                      return Compare(K, key) == 0;
                                  });
            if (!received) Delete(key);
        }
    }
    return static_cast<int>(run.size());
}

void TVMProperties::MergeFrom(const TVMProperties& AProps)
{
    // Keys already here are overwritten, the others added. The copies are made in the key order of
    // AProps, so new items are numbered in that order, not in the one AProps added them in. A
    // mismatch of kinds raises and leaves the items copied so far.
    for (int i = 0; i < AProps.Count(); ++i) Copy(AProps.GetItems(i));
}

void TVMProperties::Assign(const TVMProperties& AProps)
{
    // Clear would otherwise destroy the source before it is read.
    if (&AProps == this) return;
    Clear();
    // This bag keeps its own case mode. The source's order may not fit it, so each key has to be
    // searched for; in a case-free bag, "Abc" and "abc" from the source end up in one item.
    if (AProps.FCaseSensitive != FCaseSensitive) {
        MergeFrom(AProps);
        return;
    }
    // Same key order: the copies go to the end in turn, without searching.
    for (int i = 0; i < AProps.Count(); ++i) {
        const TVMProperty* source = AProps.GetItems(i);
        const bool known = visitProperty(*source, [&](const auto& ASource) {
            using P = std::decay_t<decltype(ASource)>;
            // Count() is the end of the list, and the source also serves as AKeySource, so neither
            // a search nor a new hash is needed. The numbers start again at 0 in key order.
            AddProperty<P>(source->Key(), Count(), source)->Value = ASource.Value;
        });
        if (!known) raiseUnknownClass();
    }
}

// --- Keys ---------------------------------------------------------------------------------

template <class F>
void TVMProperties::RewriteKeys(F ANewKey)
{
    // Old keys are kept by index, so putting them back relies on each item being at its old index
    // when ReSort raises. Until ReSort is done the list may be out of order, and ANewKey must not
    // look anything up in this bag.
    QStringList oldKeys;
    oldKeys.reserve(Count());
    for (int i = 0; i < Count(); ++i) {
        TVMProperty* property = GetItems(i);
        oldKeys.append(property->FKey);
        property->FKey = ANewKey(property->FKey);
        // Renews the hash and folded form before ReSort, which in the case-free order compares the
        // folded forms.
        FoldKey(*property);
    }
    try {
        FProperties.ReSort();
    } catch (...) {
        // Two keys became equal: every key goes back.
        for (int i = 0; i < Count(); ++i) {
            GetItems(i)->FKey = oldKeys[i];
            FoldKey(*GetItems(i));
        }
        throw;
    }
}

void TVMProperties::AddKeyPrefix(const QString& APrefix)
{
    RewriteKeys([&](const QString& AKey) { return APrefix + AKey; });
}

void TVMProperties::RemoveKeyPrefix(const QString& APrefix)
{
    // Keys can collide here: with the prefix "X.", the keys "X.Size" and "Size" would both be
    // "Size", so the call raises and all keys stay as they were.
    RewriteKeys([&](const QString& AKey) { return VMRemoveHead(AKey, APrefix, true); });
}
