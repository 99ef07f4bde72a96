/*
 * Checks a tree of progress nodes in which a leaf turns its position within a range into a
 * percentage and a parent combines its children's percentages by their shares. A change of
 * position or detail calls the handler of the changed node first and then those of its ancestors,
 * up to the root. Most tests build a small tree under a local root, move or remove nodes, and
 * compare percentages, recorded handler calls or remaining children. Parents own their children,
 * so the raw pointers used here are valid only until the node is deleted.
 */
#include "VMProgressTree.h"

#include "VMException.h"
#include "VMLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One handler call. The nodes are compared by address, and the defaulted comparison lets whole
// call lists be checked at once, order included.
struct TEventCall
{
    TVMProgress* Sender;
    TVMProgress* Changed;
    bool operator==(const TEventCall&) const = default;
};

// A handler that records its calls in ACalls.
TVMProgressEvent recorder(std::vector<TEventCall>& ACalls)
{
    // The list is captured by reference, so it must exist for as long as a node with this handler
    // can still raise events.
    return [&ACalls](TVMProgress* ASender, TVMProgress* AProgress) { ACalls.push_back({ASender, AProgress}); };
}

// A handler that holds a token: the token is released when the node holding the handler
// is freed, which shows what a deletion frees.
TVMProgressEvent holding(const std::shared_ptr<int>& AToken)
{
    return [AToken](TVMProgress*, TVMProgress*) {};
}

// The catch of EVMException's message and section for one call.
template <typename F>
std::pair<QString, QString> raised(F AFunc)
{
    try {
        AFunc();
    } catch (const EVMException& e) {
        return {e.Message(), e.Section()};
    }
    // An empty pair means nothing was raised. It matches no expected message, so a missing
    // exception fails the comparison.
    return {};
}

}  // namespace

TEST(VMProgressTree, SharesRollUpToTheRootWithTheChangedNodesDetail)
{
    TVMProgress root;
    QList<std::pair<quint32, QString>> reported;
    // Records the root's total next to the detail of the node that changed, so the expected list
    // shows both the sum and the source of an event.
    root.SetOnProgress([&](TVMProgress* ASender, TVMProgress* AProgress) {
        reported.append({ASender->Percent(), AProgress->Detail()});
    });
    const std::pair<const char16_t*, qint32> steps[] = {{u"Apply", 10}, {u"Build", 10}, {u"Copy", 80}};
    for (const auto& [tag, share] : steps)
        root.AddChild(QString::fromUtf16(tag), {}, {}, {}, 0, 100)->SetPercentOccupancy(share);
    EXPECT_TRUE(reported.isEmpty());  // adding raises nothing

    root.FindChild(u"Apply"_s)->Complete();
    root.FindChild(u"Build"_s)->SetPosition(50);
    TVMProgress* copy = root.FindChild(u"Copy"_s);
    copy->SetPosition(25);
    EXPECT_EQ(root.Percent(), 35u);  // 10 + 5 + 20
    copy->SetDetail(u"IMG_0001.JPG をコピー中"_s);

    // Four changes give four events. The last alters only the detail text, so the total of 35
    // appears twice.
    const QList<std::pair<quint32, QString>> expected = {
        {10, u""_s}, {15, u""_s}, {35, u""_s}, {35, u"IMG_0001.JPG をコピー中"_s}};
    EXPECT_EQ(reported, expected);

    for (qsizetype i = 0; i < root.Count(); ++i) root.Children(i)->Complete();
    EXPECT_EQ(root.Percent(), 100u);
}

TEST(VMProgressTree, ShareRules)
{
    struct TCase
    {
        const char* Name;
        std::vector<qint32> Shares;
        std::vector<quint32> Percents;  // of each child
        quint32 Root;
    };
    // Shares are handed out in child order. With 80 and 80 the second child gets the remaining 20,
    // so 0 and 50 percent give 10. Three default shares must reach 100, which plain parts of 33
    // would miss by one. In the truncation case 16.5 and 33.5 are cut to 16 and 33 before adding,
    // giving 49 and not 50.
    const TCase cases[] = {
        {"shares over 100 are capped by what is left", {80, 80}, {100, 100}, 100},
        {"the capped child gets only the rest", {80, 80}, {0, 50}, 10},
        {"default shares are equal parts", {-1, -1, -1}, {100, 100, 100}, 100},
        {"equal parts in order", {-1, -1}, {100, 50}, 75},
        {"a default share takes its part of the rest", {-1, 50}, {100, 0}, 50},
        {"a share above 100 counts as default", {150, -1}, {100, 100}, 100},
        {"truncated per child", {33, 67}, {50, 50}, 16 + 33},
        {"shares below 100 leave a gap", {10, 10}, {100, 100}, 20},
    };
    for (const TCase& c : cases) {
        TVMProgress root;
        for (size_t i = 0; i < c.Shares.size(); ++i) {
            TVMProgress* child = root.AddChild(QString::number(i), {}, {}, {}, 0, 100);
            child->SetPercentOccupancy(c.Shares[i]);
            // With a range of 0 to 100 the position equals the percentage, so no rounding in the
            // child disturbs the share being tested.
            child->SetPercent(c.Percents[i]);
        }
        EXPECT_EQ(root.Percent(), c.Root) << c.Name;
    }
}

TEST(VMProgressTree, NestedNodesReportThroughEveryLevel)
{
    TVMProgress root;
    std::vector<TEventCall> calls;
    root.SetOnProgress(recorder(calls));
    TVMProgress* step = root.AddChild(u"Build"_s, {}, {}, {}, 0, 10, recorder(calls));
    step->SetPercentOccupancy(50);
    root.AddChild(u"Copy"_s, {}, {}, {}, 0, 100)->SetPercentOccupancy(50);
    step->SetPosition(10);  // a node with children ignores its own position
    TVMProgress* leaf = step->AddChild(u"Page"_s, {}, {}, {}, 0, 4, recorder(calls));
    // The step stood at 10 of 10 before it had a child. From then on its percentage comes from the
    // new leaf, which is still at its minimum.
    EXPECT_EQ(step->Percent(), 0u);

    // Moving the step above has already raised events, and only those of the leaf are to be
    // compared.
    calls.clear();
    leaf->SetPosition(2);
    EXPECT_EQ(step->Percent(), 50u);
    // The leaf is at 2 of 4, which is 50 percent and makes its parent 50 too. The parent's share
    // of 50 turns that into 25 at the root.
    EXPECT_EQ(root.Percent(), 25u);
    // The changed node first, then every ancestor up to the root.
    EXPECT_EQ(calls, (std::vector<TEventCall>{{leaf, leaf}, {step, leaf}, {&root, leaf}}));
}

TEST(VMProgressTree, LeafPercentAndPositionMoves)
{
    struct TCase
    {
        const char* Name;
        quint32 Min, Max;
        void (*Move)(TVMProgress&);
        quint32 Position, Percent;
    };
    // SetPercent truncates: 33 percent of 10 is stored as 3, which reads back as 30. SetPosition
    // keeps values outside the range as given, and only the percentage is held between 0 and 100.
    // An empty range stays at 0 percent even when complete. In the last case 0xFFFFFFF0 + 0x20
    // would wrap to 0x10 in 32 bits, so Append must stop at Max.
    const TCase cases[] = {
        {"end of the range", 0, 100, [](TVMProgress& p) { p.SetPosition(100); }, 100, 100},
        {"empty range", 7, 7, [](TVMProgress& p) { p.Complete(); }, 7, 0},
        {"percent capped at 100", 0, 100, [](TVMProgress& p) { p.SetPercent(150); }, 100, 100},
        {"percent truncated", 0, 10, [](TVMProgress& p) { p.SetPercent(33); }, 3, 30},
        {"percent from Min", 10, 20, [](TVMProgress& p) { p.SetPercent(50); }, 15, 50},
        {"Initialize is 0 percent", 10, 20, [](TVMProgress& p) { p.Initialize(); }, 10, 0},
        {"below Min is 0 percent", 10, 20, [](TVMProgress& p) { p.SetPosition(5); }, 5, 0},
        {"past Max is 100 percent", 10, 20, [](TVMProgress& p) { p.SetPosition(30); }, 30, 100},
        {"Append stops at Max", 0, 100, [](TVMProgress& p) { p.SetPosition(90); p.Append(30); }, 100, 100},
        {"Append does not wrap", 0, 0xFFFFFFFFu,
         [](TVMProgress& p) { p.SetPosition(0xFFFFFFF0u); p.Append(0x20); }, 0xFFFFFFFFu, 100},
    };
    for (const TCase& c : cases) {
        TVMProgress root;
        TVMProgress* node = root.AddChild(u"n"_s, {}, {}, {}, c.Min, c.Max);
        EXPECT_EQ(node->Position(), c.Min) << c.Name;
        c.Move(*node);
        EXPECT_EQ(node->Position(), c.Position) << c.Name;
        EXPECT_EQ(node->Percent(), c.Percent) << c.Name;
    }
}

TEST(VMProgressTree, EventsOnlyForRealChanges)
{
    TVMProgress root;
    std::vector<TEventCall> calls;
    root.SetOnProgress(recorder(calls));
    TVMProgress* node = root.AddChild(u"Copy"_s, u"subject"_s, u"summary"_s, u"detail"_s, 0, 100);

    node->SetPosition(40);
    node->SetPosition(40);
    node->SetDetail(u"detail 2"_s);
    node->SetDetail(u"detail 2"_s);
    node->Initialize();
    node->Initialize();
    node->SetPercent(0);
    // The three events come from the first SetPosition, the first SetDetail and the first
    // Initialize. The repeats change nothing, and neither does SetPercent(0), as the node is
    // already at its minimum.
    EXPECT_EQ(calls.size(), 3u);
    for (const TEventCall& call : calls) EXPECT_EQ(call, (TEventCall{&root, node}));
}

TEST(VMProgressTree, HandlerExceptionEscapesAfterTheValueIsStored)
{
    TVMProgress root;
    int rootCalls = 0;
    root.SetOnProgress([&](TVMProgress*, TVMProgress*) { ++rootCalls; });
    TVMProgress* node = root.AddChild(u"n"_s, {}, {}, {}, 0, 10,
                                      [](TVMProgress*, TVMProgress*) { throw std::runtime_error("handler"); });
    // The node's own handler throws before the root's is called, and the exception reaches the
    // caller. The new value is stored first, so it stays in place afterwards.
    EXPECT_THROW(node->SetPosition(5), std::runtime_error);
    EXPECT_EQ(node->Position(), 5u);
    EXPECT_THROW(node->SetDetail(u"x"_s), std::runtime_error);
    EXPECT_EQ(node->Detail(), u"x"_s);
    EXPECT_EQ(rootCalls, 0);  // the handlers above were not reached
}

TEST(VMProgressTree, FindChildAndTagErrors)
{
    VMLogCapture log;
    TVMProgress root;
    TVMProgress* copy = root.AddChild(u"Copy"_s, {}, {}, {}, 0, 100);
    // Tags are compared without regard to case but otherwise in full, so neither a part of a tag
    // nor an extra blank matches.
    EXPECT_EQ(root.FindChild(u"COPY"_s), copy);
    EXPECT_EQ(root.FindChild(u" Copy"_s), nullptr);  // not trimmed
    EXPECT_EQ(root.FindChild(u"Cop"_s), nullptr);

    const std::pair<QString, QString> duplicate{u"同じタグのアイテムが存在"_s, u"TVMProgress.AddChild"_s};
    const std::pair<QString, QString> badRange{u"最小値・最大値が不正"_s, u"TVMProgress.AddChild"_s};
    EXPECT_EQ(raised([&] { root.AddChild(u"copy"_s, {}, {}, {}, 0, 100); }), duplicate);
    EXPECT_EQ(raised([&] { root.AddChild(u"Build"_s, {}, {}, {}, 5, 4); }), badRange);
    // Neither failed call left a node behind.
    EXPECT_EQ(root.Count(), 1);

    // Grandchildren may repeat a tag of another level; a blank makes another tag.
    EXPECT_NE(copy->AddChild(u"Copy"_s, {}, {}, {}, 0, 1), nullptr);
    // Minimum and maximum may be equal; only a minimum above the maximum is refused.
    EXPECT_NE(root.AddChild(u"Copy "_s, {}, {}, {}, 7, 7), nullptr);
    EXPECT_EQ(root.Count(), 2);
}

TEST(VMProgressTree, DeletingFreesWholeSubtrees)
{
    auto tokenA = std::make_shared<int>();
    auto tokenB = std::make_shared<int>();
    TVMProgress root;
    TVMProgress* apply = root.AddChild(u"Apply"_s, {}, {}, {}, 0, 1, holding(tokenA));
    apply->AddChild(u"Page"_s, {}, {}, {}, 0, 1)->AddChild(u"Line"_s, {}, {}, {}, 0, 1, holding(tokenB));
    TVMProgress* copy = root.AddChild(u"Copy"_s, {}, {}, {}, 0, 1);
    std::weak_ptr<int> a = tokenA, b = tokenB;
    // From here on only the handlers hold the tokens, so an expired weak pointer proves that the
    // node with that handler was freed. The second token sits two levels below the deleted child.
    tokenA.reset();
    tokenB.reset();

    root.DeleteChild(0);
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b.expired());
    ASSERT_EQ(root.Count(), 1);
    EXPECT_EQ(root.Children(0), copy);

    VMLogCapture log;
    const std::pair<QString, QString> badIndex{u"インデックスが不正"_s, u"TVMProgress.DeleteChild"_s};
    // With one child left, index 1 is the first one past the end.
    EXPECT_EQ(raised([&] { root.DeleteChild(1); }), badIndex);
    EXPECT_EQ(raised([&] { root.DeleteChild(-1); }), badIndex);
    EXPECT_EQ(root.Count(), 1);

    // Freeing a node by itself takes it out of its parent.
    delete copy;
    // The destructor detaches the node from its parent. Otherwise the root would keep a dangling
    // pointer and free it a second time.
    EXPECT_EQ(root.Count(), 0);
}

TEST(VMProgressTree, DeleteChildrenByTagHead)
{
    struct TCase
    {
        QString Prefix;
        QStringList Left;
    };
    // Unlike FindChild, the match respects case, so copy2 survives both Copy and C. Each text
    // begins with the empty string, yet an empty prefix removes only the child whose tag is empty.
    const TCase cases[] = {
        {u"Copy"_s, {u"copy2"_s, u"Apply"_s, u""_s}},  // with case
        {u"C"_s, {u"copy2"_s, u"Apply"_s, u""_s}},
        {u""_s, {u"Copy1"_s, u"copy2"_s, u"Apply"_s, u"Copy3"_s}},  // only the empty tag
        {u"X"_s, {u"Copy1"_s, u"copy2"_s, u"Apply"_s, u""_s, u"Copy3"_s}},
    };
    for (const TCase& c : cases) {
        TVMProgress root;
        for (const QString& tag : {u"Copy1"_s, u"copy2"_s, u"Apply"_s, u""_s, u"Copy3"_s})
            root.AddChild(tag, {}, {}, {}, 0, 1);
        root.DeleteChildrenIfTagHeadMatch(c.Prefix);
        QStringList left;
        for (qsizetype i = 0; i < root.Count(); ++i) left.append(root.Children(i)->Tag());
        EXPECT_EQ(left, c.Left) << c.Prefix.toStdString();
    }

    TVMProgress root;
    root.AddChild(u"a"_s, {}, {}, {}, 0, 1);
    root.AddChild(u"b"_s, {}, {}, {}, 0, 1);
    root.ClearChildren();
    EXPECT_EQ(root.Count(), 0);
}

TEST(VMProgressTree, RemovedChildLivesOnAlone)
{
    TVMProgress root;
    std::vector<TEventCall> calls;
    root.SetOnProgress(recorder(calls));
    TVMProgress* build = root.AddChild(u"Build"_s, {}, {}, {}, 0, 10);
    TVMProgress* copy = root.AddChild(u"Copy"_s, {}, {}, {}, 0, 10);

    // Ownership passes to the caller through the unique_ptr, while the address stays the same, so
    // the older raw pointer is still usable as long as taken holds the node.
    std::unique_ptr<TVMProgress> taken = root.RemoveChild(build);
    ASSERT_EQ(taken.get(), build);
    EXPECT_EQ(taken->Parent(), nullptr);
    EXPECT_EQ(root.Count(), 1);
    EXPECT_EQ(root.Children(0), copy);
    taken->SetPosition(5);  // no longer reaches the old root
    EXPECT_TRUE(calls.empty());
    // The node still exists but is no longer a child of this root, so the second call gives null
    // and changes nothing.
    EXPECT_EQ(root.RemoveChild(build), nullptr);

    // The taken node can be freed by its new owner without touching the old tree.
    taken.reset();
    EXPECT_EQ(root.Count(), 1);
}
