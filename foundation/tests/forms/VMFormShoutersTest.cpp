#include "VMForm.h"
#include "VMTestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

class TListener : public TVMCustomForm
{
public:
    using TVMCustomForm::TVMCustomForm;
    QList<qint32> Voices;
    std::function<void()> OnShout;

protected:
    void DoShout(TmfShoutInfo* AInfo) override
    {
        if (OnShout) OnShout();
        Voices << AInfo->VoiceID();
        AInfo->SetSuccess(true);
    }
};

}  // namespace

// A destroyed form leaves the shouter lists of the others; the rest keep their order and
// are still reached by every to-all operation.
TEST(VMFormShoutersTest, DestroyedShouterIsDroppedAndTheOthersStillHearInOrder)
{
    TListener a, first, last;
    auto middle = std::make_unique<TListener>();
    ASSERT_TRUE(a.AddShouter(&first));
    ASSERT_TRUE(a.AddShouter(middle.get()));
    ASSERT_TRUE(a.AddShouter(&last));
    middle.reset();
    ASSERT_EQ(a.Shouters(), (QList<TVMCustomForm*>{&first, &last}));

    EXPECT_TRUE(a.ShoutEx(7, nullptr, TmfShoutType::stDirect));
    EXPECT_TRUE(a.PostShoutEx(8, nullptr, TmfPostShoutType::pstWinMessage));
    ASSERT_TRUE(VMPumpUntil([&] { return last.Voices.size() == 2; }));
    EXPECT_EQ(first.Voices, (QList<qint32>{7, 8}));
    EXPECT_EQ(last.Voices, (QList<qint32>{7, 8}));
}

// A form whose every shouter is gone: the to-all operations answer as for an empty list, and
// the clear (also the one of its own destructor) touches nothing that is gone.
TEST(VMFormShoutersTest, FormOutlivingItsShoutersShoutsAndClearsSafely)
{
    auto a = std::make_unique<TListener>();
    auto b = std::make_unique<TListener>();
    auto c = std::make_unique<TListener>();
    ASSERT_TRUE(a->AddShouter(b.get()));
    ASSERT_TRUE(a->AddShouter(c.get()));
    ASSERT_TRUE(c->AddShouter(a.get()));
    b.reset();
    c.reset();
    ASSERT_TRUE(a->Shouters().isEmpty());
    EXPECT_FALSE(a->PostShoutEx(1, nullptr, TmfPostShoutType::pstWinMessage));
    EXPECT_TRUE(a->ShoutEx(1, nullptr, TmfShoutType::stWinMessage));
    a->ClearShouters(true);
    // c's remove-shouter request, posted as it went, is handled without its sender.
    EXPECT_TRUE(VMPumpUntil([&] { return a->ShoutInfos().Count() == 0; }));
    a.reset();
}

// A to-all shout whose delivery keeps events flowing: a shouter destroyed meanwhile is
// skipped, not shouted at.
TEST(VMFormShoutersTest, ShouterDestroyedDuringAToAllShoutIsSkipped)
{
    TListener a, first;
    auto second = std::make_unique<TListener>();
    ASSERT_TRUE(a.AddShouter(&first));
    ASSERT_TRUE(a.AddShouter(second.get()));
    std::atomic<bool> gone{false};
    QTimer::singleShot(0, [&] {
        second.reset();
        gone = true;
    });
    first.OnShout = [&] {
        QElapsedTimer bound;
        bound.start();
        while (!gone && bound.elapsed() < 30000) QThread::msleep(1);
    };
    EXPECT_TRUE(a.ShoutEx(3, nullptr, TmfShoutType::stThread));
    EXPECT_TRUE(gone);
    EXPECT_EQ(first.Voices, QList<qint32>{3});
    EXPECT_EQ(a.Shouters(), QList<TVMCustomForm*>{&first});
}
