/*
 * Exercises a bag that maps text keys to values of fixed kinds. Every entry carries its key, its
 * kind and a number; the bag lists entries in locale order of the keys, while the numbers record
 * the order of insertion. Most tests fill the fixture's empty bag, change it, then compare the key
 * list, the values and sometimes the numbers. Refused operations are checked twice: for the
 * exception and for what the bag still holds afterwards. Where non-ASCII letters affect the
 * expected order, the test sets the locale first, since the result would otherwise depend on the
 * machine.
 */
#include "VMProperties.h"
#include "VERarString.h"
#include "VMTestUtil.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Base of a small class tree for the object checks. Q_OBJECT gives each class a meta object of its
// own; without it, staticMetaObject would be the one inherited from QObject and the classes could
// not be told apart.
class TAnimal : public QObject
{
    Q_OBJECT
};

class TDog : public TAnimal
{
    Q_OBJECT
};

// A sibling of TDog: both are TAnimal, but neither can pass for the other, which gives the class
// checks a case that must fail.
class TCat : public TAnimal
{
    Q_OBJECT
};

// Kind clashes carry this section whichever getter or setter was called, because they are raised
// in the lookup and not in the caller.
const QString FindItemSection =
    u"TVMProperties.FindItem(AKey: String; var AIndex: Integer; AClassType: TVMPropertyClass): TVMProperty"_s;

// Runs the action and compares both texts of the exception. An exception of another type is not
// caught here and fails the test through the framework.
void ExpectVMError(const std::function<void()>& AAction, const QString& AMessage, const QString& ASection)
{
    try {
        AAction();
        // Reached only when the action returned normally. It records a failure without throwing,
        // so the handler below does not see it.
        ADD_FAILURE() << "no exception";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), AMessage);
        EXPECT_EQ(e.Section(), ASection);
    }
}

// Gives the keys by their numbers, that is by insertion, where GetKeysArray gives them by sorted
// key. Comparing the two shows whether an operation kept the numbering.
QStringList KeysByNo(const TVMProperties& ABag)
{
    QStringList keys;
    for (const TVMProperty* property : ABag.GetListAsOrderedByNo()) keys.append(property->Key());
    return keys;
}

// A bag whose numbering can be moved near its end.
class TNumberedBag : public TVMProperties
{
public:
    // Sets the number the next new key will get. Reaching the end of the 32-bit range by inserting
    // would take over four billion entries.
    void SetNextPropertyNo(quint32 AValue) { FNextPropertyNo = AValue; }
    quint32 NextPropertyNo() const { return FNextPropertyNo; }
};

// A property of no kind the bag knows.
class TForeignProperty : public TVMProperty
{
public:
    TForeignProperty() : TVMProperty(u"foreign"_s, 0) {}
    // Reports the base kind, for which the bag has no value to copy, so Copy has to refuse it.
    TVMPropertyClass ClassType() const override { return TVMPropertyClass::Property; }
};

// The framework builds a new fixture for each test, so FBag starts empty and nothing carries over
// from one test to the next.
class TVMPropertiesTest : public ::testing::Test
{
protected:
    // The keys A.1, A.2 and B.1 with the values 1, 2 and 3.
    void FillHeads(TVMProperties& ABag)
    {
        // Two keys share the head "A." and one does not, so a prefix operation that takes too much
        // or too little shows in the remaining keys.
        ABag.SetInteger(u"A.1"_s, 1);
        ABag.SetInteger(u"A.2"_s, 2);
        ABag.SetInteger(u"B.1"_s, 3);
    }

    TVMProperties FBag;
};

}  // namespace

// --- Typed values and kinds ---------------------------------------------------------------

TEST_F(TVMPropertiesTest, EveryKindStoresItsValueUnderItsOwnKind)
{
    int target = 0;
    TAnimal animal;
    FBag.SetObject(u"object"_s, &animal);
    FBag.SetPointer(u"pointer"_s, &target);
    FBag.SetString(u"string"_s, u"写真"_s);
    FBag.SetStringArray(u"strings"_s, {u"a"_s, u"b"_s});
    FBag.SetByte(u"byte"_s, 255);
    // The length is given because the first byte is zero: without it the array would end there and
    // come out empty.
    FBag.SetByteArray(u"bytes"_s, QByteArray("\x00\xff", 2));
    FBag.SetInteger(u"integer"_s, -7);
    FBag.SetIntegerArray(u"integers"_s, {-1, 2});
    // Above 2147483647, the largest signed 32-bit number, so a detour through a signed integer
    // would be noticed. The 64-bit values below likewise need more than 32 bits.
    FBag.SetCardinal(u"cardinal"_s, 4000000000u);
    FBag.SetCardinalArray(u"cardinals"_s, {4000000000u});
    FBag.SetInt64(u"int64"_s, -5000000000);
    FBag.SetInt64Array(u"int64s"_s, {5000000000});
    FBag.SetExtended(u"extended"_s, 2.5);
    FBag.SetBoolean(u"boolean"_s, true);
    FBag.SetDateTime(u"datetime"_s, 45000.75);
    FBag.SetColor(u"color"_s, 0x00FF8000);

    EXPECT_EQ(FBag.GetObject(u"object"_s), &animal);
    EXPECT_EQ(FBag.GetPointer(u"pointer"_s), &target);
    EXPECT_EQ(FBag.GetString(u"string"_s), u"写真"_s);
    EXPECT_EQ(FBag.GetStringArray(u"strings"_s), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(FBag.GetByte(u"byte"_s), 255);
    EXPECT_EQ(FBag.GetByteArray(u"bytes"_s), QByteArray("\x00\xff", 2));
    EXPECT_EQ(FBag.GetInteger(u"integer"_s), -7);
    EXPECT_EQ(FBag.GetIntegerArray(u"integers"_s), (QList<qint32>{-1, 2}));
    EXPECT_EQ(FBag.GetCardinal(u"cardinal"_s), 4000000000u);
    EXPECT_EQ(FBag.GetCardinalArray(u"cardinals"_s), QList<quint32>{4000000000u});
    EXPECT_EQ(FBag.GetInt64(u"int64"_s), -5000000000);
    EXPECT_EQ(FBag.GetInt64Array(u"int64s"_s), QList<qint64>{5000000000});
    EXPECT_EQ(FBag.GetExtended(u"extended"_s), 2.5);
    EXPECT_TRUE(FBag.GetBoolean(u"boolean"_s));
    EXPECT_EQ(FBag.GetDateTime(u"datetime"_s), 45000.75);
    EXPECT_EQ(FBag.GetColor(u"color"_s), 0x00FF8000);

    // Pairs each key set above with the kind its setter must have stored.
    const struct
    {
        const char16_t* Key;
        TVMPropertyClass Kind;
    } kinds[] = {
        {u"object", TVMPropertyClass::Object},        {u"pointer", TVMPropertyClass::Pointer},
        {u"string", TVMPropertyClass::String},        {u"strings", TVMPropertyClass::StringArray},
        {u"byte", TVMPropertyClass::Byte},            {u"bytes", TVMPropertyClass::ByteArray},
        {u"integer", TVMPropertyClass::Integer},      {u"integers", TVMPropertyClass::IntegerArray},
        {u"cardinal", TVMPropertyClass::Cardinal},    {u"cardinals", TVMPropertyClass::CardinalArray},
        {u"int64", TVMPropertyClass::Int64},          {u"int64s", TVMPropertyClass::Int64Array},
        {u"extended", TVMPropertyClass::Extended},    {u"boolean", TVMPropertyClass::Boolean},
        {u"datetime", TVMPropertyClass::DateTime},    {u"color", TVMPropertyClass::Color},
    };
    // Sixteen keys were set, one for each kind in the table. A smaller count means two of them
    // fell together, and the loop would then prove little.
    ASSERT_EQ(FBag.Count(), 16);
    for (const auto& k : kinds) {
        const QString key = QString::fromUtf16(k.Key);
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(FBag.FindItem(key)->ClassType(), k.Kind);
        EXPECT_TRUE(FBag.ItemExists(key, k.Kind));
        // Each kind matches only itself.
        const auto other = k.Kind == TVMPropertyClass::Integer ? TVMPropertyClass::Color : TVMPropertyClass::Integer;
        // Asked with a kind, ItemExists answers false for a mismatch, unlike the getters, which
        // raise. The Integer entry is tried as Color and all others as Integer.
        EXPECT_FALSE(FBag.ItemExists(key, other));
    }
}

TEST_F(TVMPropertiesTest, AnotherKindRaisesWithoutTouchingTheBag)
{
    FBag.SetInteger(u"Num"_s, 5);
    QString text = u"kept?"_s;
    qint32 number = 9;
    // Six ways to meet the wrong kind: a getter with a default, a Try getter, setters, a null
    // object, and a lookup that names the kind. A default does not soften the clash; it serves
    // absent keys only.
    const std::function<void()> clashes[] = {
        [&] { FBag.GetString(u"Num"_s, u"default"_s); },
        [&] { FBag.TryGetString(u"num"_s, text); },
        [&] { FBag.SetString(u"NUM"_s, u"x"_s); },
        [&] { FBag.GetColor(u"Num"_s); },
        [&] { FBag.SetObject(u"Num"_s, nullptr); },
        [&] { FBag.FindItem(u"Num"_s, TVMPropertyClass::Extended); },
    };
    for (const auto& clash : clashes) ExpectVMError(clash, u"class type is not match."_s, FindItemSection);

    // The refused setters must have neither replaced the integer nor added a second entry under
    // another spelling.
    EXPECT_EQ(FBag.Count(), 1);
    EXPECT_EQ(FBag.GetInteger(u"Num"_s), 5);
    EXPECT_TRUE(FBag.TryGetInteger(u"num"_s, number));
    EXPECT_EQ(number, 5);
    EXPECT_FALSE(FBag.ItemExists(u"Num"_s, TVMPropertyClass::String));
    EXPECT_TRUE(FBag.ItemExists(u"Num"_s, TVMPropertyClass::Integer));
    EXPECT_TRUE(FBag.ItemExists(u"Num"_s));
    EXPECT_FALSE(FBag.ItemExists(u"Other"_s));
}

TEST_F(TVMPropertiesTest, AbsentKeysGiveTheDefaultOrFalse)
{
    // A getter returns the default it was handed and does not store it: the lookup of the same key
    // below still finds nothing.
    EXPECT_EQ(FBag.GetInteger(u"x"_s, 42), 42);
    EXPECT_EQ(FBag.GetString(u"x"_s, u"d"_s), u"d"_s);
    EXPECT_EQ(FBag.FindItem(u"x"_s), nullptr);

    // Texts and arrays come back empty; plain values stay as they were.
    QString text = u"old"_s;
    QStringList texts{u"old"_s};
    QByteArray bytes("old");
    qint32 number = 7;
    TDateTime date = 1.5;
    void* pointer = &number;
    // The pointer and object variables start out non-null, so a Try getter that cleared them on a
    // miss would be caught.
    QObject sentinel;
    QObject* object = &sentinel;
    EXPECT_FALSE(FBag.TryGetString(u"x"_s, text));
    EXPECT_FALSE(FBag.TryGetStringArray(u"x"_s, texts));
    EXPECT_FALSE(FBag.TryGetByteArray(u"x"_s, bytes));
    EXPECT_FALSE(FBag.TryGetInteger(u"x"_s, number));
    EXPECT_FALSE(FBag.TryGetDateTime(u"x"_s, date));
    EXPECT_FALSE(FBag.TryGetPointer(u"x"_s, pointer));
    EXPECT_FALSE(FBag.TryGetObject(u"x"_s, nullptr, object));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(number, 7);
    EXPECT_EQ(date, 1.5);
    EXPECT_EQ(pointer, &number);
    EXPECT_EQ(object, &sentinel);

    // A NaN date is a value like any other.
    FBag.SetDateTime(u"none"_s, std::numeric_limits<double>::quiet_NaN());
    // NaN is not equal even to itself, so an equality check could not pass. The default 3 would
    // come back only if the entry were taken for absent.
    EXPECT_TRUE(std::isnan(FBag.GetDateTime(u"none"_s, 3)));
}

// --- Keys and order -------------------------------------------------------------------------

TEST_F(TVMPropertiesTest, KeysCompareWithoutCaseAndKeepTheirFirstSpelling)
{
    TVMLocaleScope plainOrder(QLocale::c());
    // Numbers are given as keys first appear: "Other" gets 0, "Name" 1 and "Ärger" 2. "NAME" and
    // "äRGER" only replace values, which is why "Name" still has number 1 below.
    FBag.SetString(u"Other"_s, u"o"_s);
    FBag.SetString(u"Name"_s, u"a"_s);
    FBag.SetString(u"NAME"_s, u"b"_s);
    FBag.SetString(u"Ärger"_s, u"c"_s);
    FBag.SetString(u"äRGER"_s, u"d"_s);
    EXPECT_EQ(FBag.Count(), 3);
    const TVMProperty* name = FBag.FindItem(u"name"_s);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Key(), u"Name"_s);
    EXPECT_EQ(name->PropertyNo(), 1u);
    EXPECT_EQ(FBag.GetString(u"nAmE"_s), u"b"_s);
    EXPECT_EQ(FBag.GetString(u"ärger"_s), u"d"_s);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"Name"_s, u"Other"_s, u"Ärger"_s}));

    // The index overload reports a position for a miss too. Sorted, the keys are Name 0, Other 1,
    // Ärger 2; "P" falls after Other and before Ärger, so it gives 2.
    int index = -1;
    EXPECT_EQ(FBag.FindItem(u"other"_s, index), FBag.GetItems(1));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(FBag.FindItem(u"P"_s, index), nullptr);
    EXPECT_EQ(index, 2);  // where the key would go
}

TEST_F(TVMPropertiesTest, KeyOrderFollowsTheUserLocale)
{
    TVMLocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates));
    // By plain code values "éclair" would come after "Zebra", as é lies beyond the ASCII letters.
    // English collation puts it between "Apple" and "fig", and lookups must follow the same order
    // as insertion.
    for (const QString& key : {u"Zebra"_s, u"\u00E9clair"_s, u"fig"_s, u"Apple"_s}) FBag.SetString(key, key);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"Apple"_s, u"\u00E9clair"_s, u"fig"_s, u"Zebra"_s}));
    EXPECT_EQ(FBag.GetString(u"\u00C9CLAIR"_s), u"\u00E9clair"_s);
    EXPECT_EQ(FBag.GetString(u"FIG"_s), u"fig"_s);
    FBag.SetString(u"APPLE"_s, u"x"_s);
    EXPECT_EQ(FBag.Count(), 4);

    // A case-sensitive bag orders by the same collation and finds every key again.
    TVMProperties sensitive;
    sensitive.SetCaseSensitive(true);
    for (const QString& key : {u"b"_s, u"B"_s, u"\u00E9"_s, u"a"_s, u"A"_s}) sensitive.SetString(key, key);
    // Each key was stored with itself as value, so a lookup that stopped at the other-case twin
    // would return the wrong text.
    for (const QString& key : sensitive.GetKeysArray()) EXPECT_EQ(sensitive.GetString(key), key);
    // Letters that differ only in case stay neighbours, small before capital, instead of all
    // capitals coming first as they would by code value.
    EXPECT_EQ(sensitive.GetKeysArray(), (QStringList{u"a"_s, u"A"_s, u"b"_s, u"B"_s, u"\u00E9"_s}));
}

// Small bags find keys by their stored hashes, large ones by halving; both must keep the
// locale order and find every key in any case, in the plain and in a collating locale.
TEST(TVMPropertiesLookup, SmallAndLargeBagsKeepTheLocaleOrderAndFindKeysInAnyCase)
{
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Japanese, QLocale::Japan)}) {
        TVMLocaleScope scope(locale);
        // One size for each way of searching, so both go through the same checks in both locales.
        for (const int size : {12, 300}) {
            SCOPED_TRACE(locale.name().toStdString() + " " + std::to_string(size));
            TVMProperties bag;
            QStringList keys;
            for (int i = 0; i < size; ++i) {
                // Stepping through the indexes out of order, with mixed case and scripts.
                const int n = (i * 37) % size;
                QString key;
                // The remainder picks the script and the casing. Numbers in the first two forms
                // are padded to three digits, so n = 4 gives "PRA-B004.Selected" and n = 5 gives
                // "pra-b005.num".
                switch (n % 4) {
                case 0: key = u"PRA-B%1.Selected"_s.arg(n, 3, 10, QChar(u'0')); break;
                case 1: key = u"pra-b%1.num"_s.arg(n, 3, 10, QChar(u'0')); break;
                case 2: key = u"\u00C4rger_%1"_s.arg(n); break;
                default: key = u"\u03A3\u03C5\u03BD_%1"_s.arg(n); break;
                }
                keys.append(key);
                // 37 has no common factor with 12 or 300, so each n turns up exactly once and no
                // key is set twice. With 300 the run starts 0, 37, 74, 111. The value n identifies
                // its key.
                bag.SetInteger(key, n);
            }
            ASSERT_EQ(bag.Count(), size);
            const QStringList stored = bag.GetKeysArray();
            // Strictly less, not just in order: two neighbours that compare equal would be one key
            // stored twice.
            for (int i = 1; i < stored.size(); ++i)
                EXPECT_LT(VMCompareText(stored[i - 1], stored[i]), 0) << stored[i - 1].toStdString();
            for (const QString& key : std::as_const(keys)) {
                // The three defaults differ, so a key missed by two lookups gives unequal results,
                // such as -1 and -2, and cannot pass by accident.
                const qint32 value = bag.GetInteger(key, -1);
                EXPECT_EQ(bag.GetInteger(key.toUpper(), -2), value);
                EXPECT_EQ(bag.GetInteger(key.toLower(), -3), value);
                EXPECT_TRUE(bag.ItemExists(key.toCaseFolded()));
            }
            // An absent key: nothing found, and the index is where the order puts it.
            int index = -1;
            // Differs from the existing "PRA-B000.Selected" only in its last letter, so the search
            // has to tell close neighbours apart.
            EXPECT_EQ(bag.FindItem(u"PRA-B000.Selectee"_s, index), nullptr);
            // At index 0 there is no left neighbour, and at the end of the list no right one, so
            // each side is compared only where it exists.
            if (index > 0) {
                EXPECT_LT(VMCompareText(stored[index - 1], u"PRA-B000.Selectee"_s), 0);
            }
            if (index < stored.size()) {
                EXPECT_GT(VMCompareText(stored[index], u"PRA-B000.Selectee"_s), 0);
            }
            // n = 0 occurs in every size, so this key is present. Setting it in another case must
            // replace its value and leave the count alone.
            bag.SetInteger(u"pra-b000.SELECTED"_s, 99);
            EXPECT_EQ(bag.Count(), size);
            EXPECT_EQ(bag.GetInteger(u"PRA-B000.Selected"_s), 99);
            bag.Delete(u"PRA-B000.selected"_s);
            EXPECT_EQ(bag.Count(), size - 1);
        }
    }
}

// A lookup by hash would miss a key whose other spelling hashed differently, so texts that compare
// equal without case must share a hash. The reverse is not needed: unequal texts may collide.
TEST(TVMPropertiesLookup, TextsEqualWithoutCaseHashAlike)
{
    // Every code point against its other cases, alone and inside a key.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // These values are halves of UTF-16 surrogate pairs, not characters that can stand alone.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const QString text = QString::fromUcs4(&cp, 1);
        const char32_t others[] = {QChar::toUpper(cp), QChar::toLower(cp), QChar::toTitleCase(cp),
                                   QChar::toCaseFolded(cp)};
        for (const char32_t other : others) {
            if (other == cp) continue;
            const QString variant = QString::fromUcs4(&other, 1);
            // A case mapping does not always lead to a text that compares equal. Only pairs that
            // Qt itself treats as equal have to hash alike.
            if (QString::compare(text, variant, Qt::CaseInsensitive) != 0) continue;
            ASSERT_EQ(VMTextHashWithoutCase(text), VMTextHashWithoutCase(variant)) << unsigned(cp);
            // Repeated inside a key because the character then has neighbours, and the capital K
            // adds a second difference in case.
            ASSERT_EQ(VMTextHashWithoutCase(u"k."_s + text + u"!"_s), VMTextHashWithoutCase(u"K."_s + variant + u"!"_s))
                << unsigned(cp);
        }
    }
    // The checks above would also pass with one constant hash; two keys with the same head but
    // different ends must differ.
    EXPECT_NE(VMTextHashWithoutCase(u"PRA-B001.Selected"_s), VMTextHashWithoutCase(u"PRA-B001.Num"_s));
}

TEST_F(TVMPropertiesTest, CaseSensitiveBagKeepsKeysApartAndSwitchingBackMustNotMerge)
{
    FBag.SetCaseSensitive(true);
    FBag.SetInteger(u"b"_s, 1);
    FBag.SetInteger(u"B"_s, 2);
    FBag.SetInteger(u"a"_s, 3);
    EXPECT_EQ(FBag.Count(), 3);
    EXPECT_EQ(FBag.GetInteger(u"B"_s), 2);
    // "a" is present, but in this mode the other case counts as absent and gives the default.
    EXPECT_EQ(FBag.GetInteger(u"A"_s, -1), -1);

    // "b" and "B" would become one key: refused, the bag stays case-sensitive and intact.
    EXPECT_THROW(FBag.SetCaseSensitive(false), EVMException);
    EXPECT_TRUE(FBag.CaseSensitive());
    EXPECT_EQ(FBag.GetInteger(u"b"_s), 1);
    EXPECT_EQ(FBag.GetInteger(u"B"_s), 2);

    // Removes the exact spelling only; "b" with value 1 stays. With the twin gone the switch can
    // go through, and "B" then finds "b".
    FBag.Delete(u"B"_s);
    FBag.SetCaseSensitive(false);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(FBag.GetInteger(u"B"_s), 1);
}

TEST_F(TVMPropertiesTest, NumbersFollowInsertionOrder)
{
    EXPECT_EQ(FBag.KeysToString(), QString());
    FBag.SetString(u"b"_s, u"1"_s);
    FBag.SetString(u"a"_s, u"2"_s);
    FBag.SetString(u"c"_s, u"3"_s);
    FBag.SetString(u"b"_s, u"4"_s);  // an existing key keeps its number
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(KeysByNo(FBag), (QStringList{u"b"_s, u"a"_s, u"c"_s}));
    // Keys are joined in sorted order with a line break between them and none after the last.
    EXPECT_EQ(FBag.KeysToString(), u"a\r\nb\r\nc"_s);

    TVMProperties copy;
    copy.SetString(u"old"_s, u"x"_s);
    copy.Assign(FBag);
    // Assign numbers the copy afresh in key order: b, a, c by number in the source becomes a, b, c
    // here. The order of insertion does not survive a copy.
    EXPECT_EQ(KeysByNo(copy), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(copy.GetString(u"b"_s), u"4"_s);
    EXPECT_FALSE(copy.ItemExists(u"old"_s));

    copy.Assign(copy);  // itself: nothing is lost
    EXPECT_EQ(copy.Count(), 3);

    // Emptying the bag starts the numbering over, so the next key gets 0 again.
    FBag.Clear();
    FBag.SetString(u"z"_s, QString());
    EXPECT_EQ(FBag.GetItems(0)->PropertyNo(), 0u);
}

// Numbers must keep rising, or listing by number would put the newest key first after the counter
// wrapped to zero. When the last number has been handed out, the entries get 0, 1, 2 in their old
// order and the counter continues at 3.
TEST(TVMPropertiesNumbering, RenumbersAtTheEndOfTheRangeKeepingTheOrder)
{
    TNumberedBag bag;
    bag.SetInteger(u"b"_s, 1);  // 0
    bag.SetNextPropertyNo(std::numeric_limits<quint32>::max() - 1);
    bag.SetInteger(u"a"_s, 2);  // max - 1
    EXPECT_EQ(bag.NextPropertyNo(), std::numeric_limits<quint32>::max());
    bag.SetInteger(u"c"_s, 3);  // max: then all are renumbered
    EXPECT_EQ(bag.NextPropertyNo(), 3u);
    EXPECT_EQ(KeysByNo(bag), (QStringList{u"b"_s, u"a"_s, u"c"_s}));
    EXPECT_EQ(bag.FindItem(u"c"_s)->PropertyNo(), 2u);
    bag.SetInteger(u"d"_s, 4);
    EXPECT_EQ(bag.FindItem(u"d"_s)->PropertyNo(), 3u);
    EXPECT_EQ(bag.GetKeysArray(), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
}

TEST_F(TVMPropertiesTest, IndexErrorsAndCapacity)
{
    FillHeads(FBag);
    // Three entries allow the indexes 0 to 2. A bad index raises EListError, whereas an absent key
    // gives a default or is ignored.
    EXPECT_THROW(FBag.GetItems(3), EListError);
    EXPECT_THROW(FBag.GetKeys(-1), EListError);
    EXPECT_THROW(FBag.Delete(3), EListError);
    EXPECT_THROW(FBag.GetPointer(5), EListError);
    // Room for two cannot hold the three entries, so the request is refused instead of dropping
    // one.
    ExpectVMError([&] { FBag.SetCapacity(2); }, u"Set Capacity Failed:Add Avalue is 2"_s,
                  u"TVMProperties.SetCapacity(AValue: Integer)"_s);
    FBag.SetCapacity(10);
    EXPECT_EQ(FBag.Capacity(), 10);
    EXPECT_EQ(FBag.Count(), 3);

    // By index the first key, "A.1", goes. The absent key changes nothing, and "b.1" removes
    // "B.1", leaving "A.2".
    FBag.Delete(0);
    FBag.Delete(u"absent"_s);
    FBag.Delete(u"b.1"_s);
    EXPECT_EQ(FBag.GetKeysArray(), QStringList{u"A.2"_s});
}

// --- Prefixes ---------------------------------------------------------------------------------

TEST_F(TVMPropertiesTest, DeleteByHead)
{
    // Both deletions run through one table: Matching chooses between removing the keys with the
    // head and removing all others. Left is what must remain of A.1, A.2 and B.1.
    const struct
    {
        const char* Name;
        bool Matching;
        QString Prefix;
        QStringList Left;
    } cases[] = {
        {"head A.", true, u"A."_s, {u"B.1"_s}},
        {"head a. without case", true, u"a."_s, {u"B.1"_s}},
        {"empty head", true, QString(), {u"A.1"_s, u"A.2"_s, u"B.1"_s}},
        {"head is a key", true, u"A.1"_s, {u"A.2"_s, u"B.1"_s}},
        {"all but A.", false, u"A."_s, {u"A.1"_s, u"A.2"_s}},
        {"all but empty", false, QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TVMProperties bag;
        FillHeads(bag);
        // An empty head does not count as the start of every key. Hence the matching form removes
        // nothing for it, and the other form removes all three.
        if (c.Matching)
            bag.DeleteIfHeadMatch(c.Prefix);
        else
            bag.DeleteIfNotHeadMatch(c.Prefix);
        EXPECT_EQ(bag.GetKeysArray(), c.Left);
    }

    // An empty head matches the empty key only.
    FillHeads(FBag);
    FBag.SetInteger(QString(), 0);
    FBag.DeleteIfNotHeadMatch(QString());
    EXPECT_EQ(FBag.GetKeysArray(), QStringList{QString()});
}

TEST_F(TVMPropertiesTest, CopyAndMoveByHead)
{
    FillHeads(FBag);
    // The new head replaces the old one, A.1 becoming C.1, and the result is the number of entries
    // copied.
    EXPECT_EQ(FBag.CopyToIfHeadMatch(u"A."_s, u"C."_s), 2);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"A.1"_s, u"A.2"_s, u"B.1"_s, u"C.1"_s, u"C.2"_s}));
    EXPECT_EQ(FBag.GetInteger(u"C.2"_s), 2);

    // Without a target bag the copy stays in this one; the last argument turns it into a move, so
    // the "A." keys disappear.
    EXPECT_EQ(FBag.CopyToIfHeadMatch(u"A."_s, u"D."_s, nullptr, true), 2);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"B.1"_s, u"C.1"_s, u"C.2"_s, u"D.1"_s, u"D.2"_s}));

    // Into another bag; a key that matched only without case keeps its whole text.
    FBag.SetString(u"c.x"_s, u"lower"_s);
    TVMProperties other;
    other.SetInteger(u"E.1"_s, 99);
    // Heads match in any case, but only the exact head is cut off: "C.1" becomes "E.1", while
    // "c.x" is put whole behind the new head as "E.c.x". The 99 already under E.1 is overwritten.
    EXPECT_EQ(FBag.CopyToIfHeadMatch(u"C."_s, u"E."_s, &other, true), 3);
    EXPECT_EQ(other.GetKeysArray(), (QStringList{u"E.1"_s, u"E.2"_s, u"E.c.x"_s}));
    EXPECT_EQ(other.GetInteger(u"E.1"_s), 1);
    EXPECT_EQ(other.GetString(u"E.c.x"_s), u"lower"_s);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"B.1"_s, u"D.1"_s, u"D.2"_s}));

    // A kind clash stops the run; what was copied before stays.
    other.SetString(u"F.2"_s, u"text"_s);
    EXPECT_THROW(FBag.CopyToIfHeadMatch(u"D."_s, u"F."_s, &other, true), EVMException);
    EXPECT_EQ(other.GetInteger(u"F.1"_s), 1);
    EXPECT_EQ(other.GetString(u"F.2"_s), u"text"_s);
    // D.1 had already been copied when D.2 met the text under F.2, yet both are still here: a move
    // removes its sources only after the copying has succeeded.
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"B.1"_s, u"D.1"_s, u"D.2"_s}));
}

TEST_F(TVMPropertiesTest, MovingByHeadOntoItsOwnKeysLosesNothing)
{
    // Equal heads in the same bag: every value stays where it was.
    FillHeads(FBag);
    EXPECT_EQ(FBag.CopyToIfHeadMatch(u"A."_s, u"A."_s, nullptr, true), 2);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"A.1"_s, u"A.2"_s, u"B.1"_s}));
    EXPECT_EQ(FBag.GetInteger(u"A.2"_s), 2);

    // New keys that fall on keys of the same run take the values from before the move.
    TVMProperties bag;
    // Moving one entry at a time would write A1's value over AA1 first, then carry that 1 on to
    // AAA1 and lose the 2. The values therefore have to be taken before anything is written.
    bag.SetInteger(u"A1"_s, 1);
    bag.SetInteger(u"AA1"_s, 2);
    EXPECT_EQ(bag.CopyToIfHeadMatch(u"A"_s, u"AA"_s, nullptr, true), 2);
    EXPECT_EQ(bag.GetKeysArray(), (QStringList{u"AA1"_s, u"AAA1"_s}));
    EXPECT_EQ(bag.GetInteger(u"AA1"_s), 1);
    EXPECT_EQ(bag.GetInteger(u"AAA1"_s), 2);
}

TEST_F(TVMPropertiesTest, CopyToOneKey)
{
    FBag.SetString(u"X"_s, u"x"_s);
    FBag.SetInteger(u"Y"_s, 1);
    ExpectVMError([&] { FBag.CopyTo(u"absent"_s, u"Z"_s); }, u"From Property is not found."_s,
                  u"TVMProperties.CopyTo(const AFromKey, AToKey: String; AToProps: TVMProperties)"_s);

    // The same key in the same bag: nothing, also when moving.
    FBag.CopyTo(u"X"_s, u"x"_s, nullptr, true);
    EXPECT_EQ(FBag.GetString(u"X"_s), u"x"_s);

    // A target of another kind is replaced.
    FBag.CopyTo(u"X"_s, u"Y"_s);
    EXPECT_EQ(FBag.GetString(u"Y"_s), u"x"_s);
    EXPECT_EQ(FBag.Count(), 2);

    TVMProperties other;
    other.SetBoolean(u"T"_s, true);
    FBag.CopyTo(u"X"_s, u"T"_s, &other, true);
    EXPECT_EQ(other.GetString(u"T"_s), u"x"_s);
    EXPECT_FALSE(FBag.ItemExists(u"X"_s));
}

TEST_F(TVMPropertiesTest, CopyAndMerge)
{
    ExpectVMError([&] { FBag.Copy(nullptr); }, u"Argument is not assigned."_s,
                  u"TVMProperties.Copy(AProperty: TVMProperty)"_s);
    const TForeignProperty foreign;
    ExpectVMError([&] { FBag.Copy(&foreign); }, u"Unknown ClassType."_s, u"TVMProperties.Copy(AProperty: TVMProperty)"_s);
    // Neither refused call may leave an entry behind.
    EXPECT_EQ(FBag.Count(), 0);

    TVMProperties source;
    source.SetIntegerArray(u"a"_s, {1, 2});
    source.SetString(u"b"_s, u"new"_s);
    source.SetInteger(u"c"_s, 3);
    source.SetExtended(u"d"_s, 4.5);
    // The second argument stores the value under a new key; the source entry keeps its own.
    FBag.Copy(source.FindItem(u"a"_s), u"renamed"_s);
    EXPECT_EQ(FBag.GetIntegerArray(u"renamed"_s), (QList<qint32>{1, 2}));

    FBag.SetString(u"B"_s, u"old"_s);
    FBag.SetString(u"c"_s, u"text"_s);
    // b overwrites B; c of another kind stops the merge after a and b.
    EXPECT_THROW(FBag.MergeFrom(source), EVMException);
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"a"_s, u"B"_s, u"c"_s, u"renamed"_s}));
    EXPECT_EQ(FBag.GetString(u"b"_s), u"new"_s);
    EXPECT_EQ(FBag.GetString(u"c"_s), u"text"_s);

    // Values are copies: changing one bag leaves the other.
    FBag.SetIntegerArray(u"a"_s, {9});
    EXPECT_EQ(source.GetIntegerArray(u"a"_s), (QList<qint32>{1, 2}));
}

TEST_F(TVMPropertiesTest, KeyPrefixesAreAddedAndRemovedInPlace)
{
    FBag.SetInteger(u"G1.b"_s, 1);
    FBag.SetInteger(u"x"_s, 2);
    FBag.SetInteger(u"G1.c"_s, 3);
    FBag.SetInteger(u"g1.z"_s, 4);
    FBag.SetInteger(u"a"_s, 5);

    FBag.RemoveKeyPrefix(u"G1."_s);  // with case: g1.z keeps its head
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"g1.z"_s, u"x"_s}));
    EXPECT_EQ(FBag.GetInteger(u"c"_s), 3);
    // A renamed entry keeps its number: the keys come out in the order they were set, with the
    // heads gone from the first and third.
    EXPECT_EQ(KeysByNo(FBag), (QStringList{u"b"_s, u"x"_s, u"c"_s, u"g1.z"_s, u"a"_s}));

    FBag.AddKeyPrefix(u"P:"_s);
    EXPECT_EQ(FBag.GetKeysArray(),
              (QStringList{u"P:a"_s, u"P:b"_s, u"P:c"_s, u"P:g1.z"_s, u"P:x"_s}));
    EXPECT_EQ(FBag.GetInteger(u"p:X"_s), 2);

    // A key that would equal another: refused, every key as it was.
    FBag.SetInteger(u"Q:P:a"_s, 6);
    EXPECT_THROW(FBag.RemoveKeyPrefix(u"Q:"_s), EVMException);
    EXPECT_EQ(FBag.GetInteger(u"Q:P:a"_s), 6);
    EXPECT_EQ(FBag.GetInteger(u"P:a"_s), 5);
    EXPECT_EQ(FBag.Count(), 6);
}

// --- Objects and pointers ---------------------------------------------------------------------

TEST_F(TVMPropertiesTest, ObjectClassesAreChecked)
{
    TDog dog;
    const QString getSection = u"TVMProperties.GetObject(AKey: String; AClassType: TClass; ADefault: Pointer): Pointer"_s;
    const QString setSection = u"SetObject(AKey: String; AValue: TObject; AClassType: TClass)"_s;

    // Storing asks for the object's own class: a TDog offered as TAnimal is refused and nothing is
    // stored. Reading is wider and accepts a base class, as the next checks show.
    ExpectVMError([&] { FBag.SetObject(u"pet"_s, &dog, &TAnimal::staticMetaObject); }, u"class type is not match."_s,
                  setSection);
    EXPECT_FALSE(FBag.ItemExists(u"pet"_s));

    FBag.SetObject(u"pet"_s, &dog, &TDog::staticMetaObject);
    EXPECT_EQ(FBag.GetObject(u"pet"_s, &TAnimal::staticMetaObject), &dog);
    EXPECT_EQ(FBag.GetObject(0, &TDog::staticMetaObject), &dog);
    QObject* found = nullptr;
    EXPECT_TRUE(FBag.TryGetObject(u"PET"_s, &QObject::staticMetaObject, found));
    EXPECT_EQ(found, &dog);
    ExpectVMError([&] { FBag.GetObject(u"pet"_s, &TCat::staticMetaObject); }, u"class type is not match."_s,
                  getSection);
    // The Try form returns false only for an absent key. A wrong class still raises, under the
    // same section as GetObject.
    ExpectVMError([&] { FBag.TryGetObject(u"pet"_s, &TCat::staticMetaObject, found); },
                  u"class type is not match."_s, getSection);

    // A null object passes any class; a missing key gives the default.
    FBag.SetObject(u"none"_s, nullptr, &TCat::staticMetaObject);
    // The entry exists, so its null is the answer; the default &dog would mean that it had been
    // taken for absent.
    EXPECT_EQ(FBag.GetObject(u"none"_s, &TCat::staticMetaObject, &dog), nullptr);
    EXPECT_EQ(FBag.GetObject(u"absent"_s, &TCat::staticMetaObject, &dog), &dog);
}

TEST_F(TVMPropertiesTest, ObjectReferencesAreNotOwned)
{
    auto* kept = new TCat;
    {
        TVMProperties bag;
        bag.SetObject(u"cat"_s, kept);
        TVMProperties copy;
        // Only the reference is copied, so two bags now name one object and neither may delete it
        // when the block ends.
        copy.Assign(bag);
        EXPECT_EQ(copy.GetObject(u"cat"_s), kept);
    }
    QPointer<TCat> alive(kept);
    EXPECT_FALSE(alive.isNull());

    // An object destroyed elsewhere reads back as null.
    FBag.SetObject(u"cat"_s, kept);
    delete kept;
    // The entry outlives its object: the key remains, and the class check passes since the value
    // now reads as null.
    EXPECT_TRUE(FBag.ItemExists(u"cat"_s));
    EXPECT_EQ(FBag.GetObject(u"cat"_s, &TCat::staticMetaObject), nullptr);
}

TEST_F(TVMPropertiesTest, FreeObjectsFreesObjectValuesOnly)
{
    // Each QPointer turns null when its object is destroyed, which lets the test see the deletion
    // without touching freed memory.
    QPointer<TDog> dog(new TDog);
    QPointer<TCat> cat(new TCat);
    QPointer<TAnimal> child(new TAnimal);
    // Deleting the cat also deletes this child, which has its own key in the bag. FreeObjects must
    // cope with such an object being gone already, as with the dog held under two keys.
    child->setParent(cat);
    // Lives on the stack, so deleting it would be an error. It is stored as a plain pointer, a
    // kind that FreeObjects has to leave alone.
    TAnimal pointed;

    FBag.SetObject(u"dog"_s, dog);
    FBag.SetObject(u"dog again"_s, dog);  // one object under two keys
    FBag.SetObject(u"parent"_s, cat);  // freed before its child's own key comes up
    FBag.SetObject(u"child"_s, child);
    FBag.SetObject(u"empty"_s, nullptr);
    FBag.SetPointer(u"pointer"_s, &pointed);
    FBag.SetString(u"text"_s, u"t"_s);

    FBag.FreeObjects();
    EXPECT_TRUE(dog.isNull());
    EXPECT_TRUE(cat.isNull());
    EXPECT_TRUE(child.isNull());
    // Object entries vanish together with their objects, the null one included; entries of other
    // kinds keep their keys and values.
    EXPECT_EQ(FBag.GetKeysArray(), (QStringList{u"pointer"_s, u"text"_s}));
    EXPECT_EQ(FBag.GetPointer(u"pointer"_s), &pointed);
    EXPECT_EQ(FBag.GetPointer(0), &pointed);
}

#include "VMPropertiesTest.moc"
