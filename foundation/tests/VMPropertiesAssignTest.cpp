// Copies of whole bags: every kind of value, the key order kept for lookups, and bags of
// another case rule merged key by key.
#include "VMProperties.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The copy must match its source and still work as a bag: found in any case, open to new keys, and
// rid of what it held before.
TEST(VMPropertiesAssign, CopyKeepsValuesAndLookups)
{
    TVMProperties source;
    source.SetBoolean(u"PRA-B01.Selected"_s, true);
    source.SetInteger(u"pra-b01.Num"_s, 3);
    source.SetExtended(u"Duration"_s, 1.5);
    source.SetString(u"Name"_s, u"a.jpg"_s);
    source.SetColor(u"Edit_BGColor"_s, 0x123456);
    source.SetDateTime(u"Date"_s, 45000.25);
    source.SetStringArray(u"Labels"_s, {u"x"_s, u"y"_s});
    source.SetByte(u"Alpha"_s, 7);
    // A pointer is kept as a bare address, so the copy must give back the address of source, not
    // its own.
    source.SetPointer(u"AssistFor"_s, &source);

    TVMProperties copy;
    copy.SetString(u"stale"_s, u"x"_s);
    copy.Assign(source);
    EXPECT_EQ(copy.GetKeysArray(), source.GetKeysArray());
    EXPECT_FALSE(copy.ItemExists(u"stale"_s));
    // Lookups search the copy: its order must be the bag's own.
    EXPECT_TRUE(copy.GetBoolean(u"pra-b01.selected"_s));
    EXPECT_EQ(copy.GetInteger(u"PRA-B01.NUM"_s), 3);
    EXPECT_EQ(copy.GetExtended(u"duration"_s), 1.5);
    EXPECT_EQ(copy.GetString(u"NAME"_s), u"a.jpg"_s);
    EXPECT_EQ(copy.GetColor(u"Edit_BGColor"_s), 0x123456);
    EXPECT_EQ(copy.GetDateTime(u"Date"_s), 45000.25);
    EXPECT_EQ(copy.GetStringArray(u"Labels"_s), (QStringList{u"x"_s, u"y"_s}));
    EXPECT_EQ(copy.GetByte(u"Alpha"_s), 7);
    EXPECT_EQ(copy.GetPointer(u"AssistFor"_s), &source);
    // A new key has to find its place among the copied ones, so this shows that the copy can still
    // grow.
    copy.SetInteger(u"Between"_s, 1);
    EXPECT_EQ(copy.Count(), source.Count() + 1);
    EXPECT_EQ(copy.GetInteger(u"between"_s), 1);
}

TEST(VMPropertiesAssign, AnotherCaseRuleMergesKeyByKey)
{
    TVMProperties sensitive;
    sensitive.SetCaseSensitive(true);
    sensitive.SetInteger(u"A"_s, 1);
    sensitive.SetInteger(u"a"_s, 2);
    sensitive.SetInteger(u"b"_s, 3);
    TVMProperties folded;
    // "A" and "a" are one key to a bag that ignores case, so three entries become two; "b" has no
    // twin and keeps its 3.
    folded.Assign(sensitive);
    EXPECT_EQ(folded.Count(), 2);
    EXPECT_EQ(folded.GetInteger(u"B"_s), 3);

    // The other direction has nothing to merge. Keys keep their spelling, so the exact "b" is
    // found although this bag tells case apart.
    TVMProperties back;
    back.SetCaseSensitive(true);
    back.Assign(folded);
    EXPECT_EQ(back.GetKeysArray(), folded.GetKeysArray());
    EXPECT_EQ(back.GetInteger(u"b"_s), 3);
}

}  // namespace
