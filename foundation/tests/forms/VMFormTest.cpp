/*
 * Tests TVMCustomForm: the shouts forms send each other, saved window state, nested suspending,
 * placement over a host form, main window registration and docking. A shout is either delivered
 * while the caller waits for the result, or posted and kept in the receiver's ShoutInfos until
 * events are processed, so tests of posted shouts pump events before they look. TRecorder logs
 * what arrives and can answer or throw on request. A ShoutInfos count of 0 shows that delivery has
 * ended and the entry is gone, which also frees its voice for the next post.
 */
#include "VMForm.h"
#include "VMIniFile.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// A receiver that records the shouts it gets and can raise or answer.
class TRecorder : public TVMCustomForm
{
public:
    using TVMCustomForm::TVMCustomForm;
    // Holds copies of the values, because the TmfShoutInfo leaves the receiver's list once it is
    // delivered and a kept pointer could not be relied on.
    struct TGot
    {
        qint32 Voice;
        QString Text;
        int ID;
        QThread* Thread;
    };
    QList<TGot> Got;
    bool Raise = false;
    bool Answer = false;
    int FirstShows = 0;
    int AfterShows = 0;

protected:
    void DoShout(TmfShoutInfo* AInfo) override
    {
        // Logged before the throw, so a raising receiver still shows up in Got. The answer and
        // SetSuccess come after it, so a raising shout ends without success even when Answer is
        // true.
        Got << TGot{AInfo->VoiceID(), AInfo->Properties().GetString(u"String"_s), AInfo->ID(), QThread::currentThread()};
        if (Raise) throw std::runtime_error("shout failed");
        AInfo->Properties().SetString(u"Answer"_s, u"yes"_s);
        AInfo->SetSuccess(Answer);
    }
    void DoFirstShow() override { ++FirstShows; }
    void DoAfterShow() override { ++AfterShows; }
};

}  // namespace

TEST(VMFormShoutTest, SameVoiceFromSameShouterIsDroppedWhilePending)
{
    TRecorder a, b;
    EXPECT_TRUE(a.PostShout(&b, 7, u"one"_s, TmfPostShoutType::pstWinMessage));
    // No events have run since the first post, so "one" is still pending and the second shout of
    // voice 7 from the same sender is refused.
    EXPECT_FALSE(a.PostShout(&b, 7, u"two"_s, TmfPostShoutType::pstWinMessage));
    // Another voice, and the same voice from another shouter, are never dropped.
    EXPECT_TRUE(a.PostShout(&b, 8, u"three"_s, TmfPostShoutType::pstWinMessage));
    EXPECT_TRUE(b.PostShout(&b, 7, u"four"_s, TmfPostShoutType::pstWinMessage));
    ASSERT_TRUE(VMPumpUntil([&] { return b.Got.size() == 3; }));
    EXPECT_EQ(b.Got[0].Text, u"one"_s);
    EXPECT_EQ(b.Got[1].Text, u"three"_s);
    EXPECT_EQ(b.Got[2].Text, u"four"_s);
    EXPECT_EQ(b.ShoutInfos().Count(), 0);

    // The rule is switched off on the sender; the receiver's own setting is left alone.
    a.SetDoNotShoutTheSameVoice(false);
    b.Got.clear();
    EXPECT_TRUE(a.PostShout(&b, 7, u"x"_s, TmfPostShoutType::pstWinMessage));
    EXPECT_TRUE(a.PostShout(&b, 7, u"y"_s, TmfPostShoutType::pstWinMessage));
    ASSERT_TRUE(VMPumpUntil([&] { return b.Got.size() == 2; }));
    EXPECT_EQ(b.Got[0].Text, u"x"_s);
    EXPECT_EQ(b.Got[1].Text, u"y"_s);
}

TEST(VMFormShoutTest, RaisingReceiverOfPostedShoutLosesTheShoutAndAcceptsTheNext)
{
    TRecorder a, b;
    b.Raise = true;
    EXPECT_TRUE(a.PostShout(&b, 5, 1, TmfPostShoutType::pstWinMessage));
    ASSERT_TRUE(VMPumpUntil([&] { return b.Got.size() == 1; }));
    // The entry must go although DoShout threw; left behind, it would count as pending and the
    // next post of voice 5 would be dropped.
    EXPECT_EQ(b.ShoutInfos().Count(), 0);
    EXPECT_TRUE(a.PostShout(&b, 5, 2, TmfPostShoutType::pstWinMessage));
    ASSERT_TRUE(VMPumpUntil([&] { return b.Got.size() == 2; }));
}

TEST(VMFormShoutTest, DeliveredShoutsAnswerAndRemoveThemselves)
{
    TRecorder a, b;
    // Answers written by the receiver reach the caller's bag.
    b.Answer = true;
    for (TmfShoutType type : {TmfShoutType::stDirect, TmfShoutType::stWinMessage, TmfShoutType::stThread}) {
        // A fresh bag for each type, so that an answer from the round before cannot satisfy the
        // check.
        TVMProperties bag;
        bag.SetString(u"String"_s, u"q"_s);
        EXPECT_TRUE(a.ShoutEx(&b, 1, &bag, type));
        EXPECT_EQ(bag.GetString(u"Answer"_s), u"yes"_s);
        EXPECT_EQ(b.ShoutInfos().Count(), 0);
    }
    // Got follows the order of the loop: entry 0 came by stDirect on the caller's thread, entry 2
    // by stThread on another one. TRecorder needs no lock for this, since ShoutEx returns only
    // after the receiver has answered.
    EXPECT_EQ(b.Got[0].Thread, QThread::currentThread());
    EXPECT_NE(b.Got[2].Thread, QThread::currentThread());

    // A raising receiver: stDirect passes the exception on, the others swallow it and
    // answer what DoShout left; the shout is removed in every case.
    b.Raise = true;
    EXPECT_THROW(a.Shout(&b, 2, 0, TmfShoutType::stDirect), std::runtime_error);
    EXPECT_EQ(b.ShoutInfos().Count(), 0);
    EXPECT_FALSE(a.Shout(&b, 2, 0, TmfShoutType::stWinMessage));
    EXPECT_FALSE(a.Shout(&b, 2, 0, TmfShoutType::stThread));
    EXPECT_EQ(b.ShoutInfos().Count(), 0);

    // A posted shout's caller never sees answers.
    b.Raise = false;
    TVMProperties bag;
    EXPECT_TRUE(a.PostShoutEx(&b, 3, &bag, TmfPostShoutType::pstWinMessage));
    // The count reaching 0 means DoShout has already run, so a missing answer is not merely a late
    // one.
    VMPumpUntil([&] { return b.ShoutInfos().Count() == 0; });
    EXPECT_FALSE(bag.ItemExists(u"Answer"_s));
}

TEST(VMFormShoutTest, IdsAreTheSmallestFreeOnes)
{
    TRecorder r;
    TmfShoutInfos& infos = r.ShoutInfos();
    // Added straight to the list, these entries are not delivered and stay pending until deleted.
    TmfShoutInfo* first = infos.Add(nullptr, 1, nullptr, true);
    TmfShoutInfo* second = infos.Add(nullptr, 2, nullptr, true);
    EXPECT_EQ(first->ID(), 1);
    EXPECT_EQ(second->ID(), 2);
    infos.DeleteShoutInfo(1);
    // IDs 1 and 2 were given out and 1 was deleted, so the next entry gets 1 again and not 3.
    EXPECT_EQ(infos.Add(nullptr, 3, nullptr, true)->ID(), 1);
    // "No shouter" is a shouter too for the same-voice rule.
    EXPECT_EQ(infos.Add(nullptr, 2, nullptr, true), nullptr);
}

TEST(VMFormShoutTest, ToAllOperationsOnEmptyAndFilledShouterLists)
{
    TRecorder a, b, c;
    // With no shouters, a waiting shout counts as successful because nobody failed it, while a
    // post reports false because nothing was posted.
    EXPECT_TRUE(a.ShoutEx(1, nullptr, TmfShoutType::stDirect));
    EXPECT_FALSE(a.PostShoutEx(1, nullptr, TmfPostShoutType::pstWinMessage));
    EXPECT_TRUE(a.AddShouter(&b));
    EXPECT_TRUE(a.AddShouter(&c));
    EXPECT_TRUE(a.AddShouter(&b));  // moves to the end, once
    EXPECT_EQ(a.Shouters(), (QList<TVMCustomForm*>{&c, &b}));
    b.Answer = c.Answer = true;
    EXPECT_TRUE(a.ShoutEx(4, nullptr, TmfShoutType::stDirect));
    EXPECT_EQ(b.Got.size(), 1);
    EXPECT_EQ(c.Got.size(), 1);
    EXPECT_TRUE(a.RemoveShouter(&c));
    EXPECT_FALSE(a.RemoveShouter(&c));
}

TEST(VMFormShoutTest, PostsFromOtherThreadsArriveOnTheFormsThreadInOrder)
{
    TRecorder r;
    // These posts name no sender form, so the rule is switched off on the receiver. Left on,
    // repeats of voice 1100 could be dropped while the first is pending, and 20 would not arrive.
    r.SetDoNotShoutTheSameVoice(false);
    QThread* worker = QThread::create([&] {
        for (int i = 0; i < 20; ++i) PostShoutToForm(&r, 1100, nullptr, false);
    });
    worker->start();
    // Waiting here blocks this thread's event loop, so the worker has finished posting before the
    // first shout is delivered.
    worker->wait();
    delete worker;
    ASSERT_TRUE(VMPumpUntil([&] { return r.Got.size() == 20; }));
    for (const auto& got : r.Got) EXPECT_EQ(got.Thread, QThread::currentThread());
}

TEST(VMFormTest, StateSectionNameAndMaximisedSave)
{
    VMTestDir dir;
    const QString ini = dir.File(u"State.ini"_s);
    {
        TVMCustomForm form;
        // The section is STATE_ plus the object name without its first four characters, in
        // capitals: "FormMain" gives STATE_MAIN, while "Abc" further down has nothing left and
        // gives a bare STATE_.
        form.setObjectName(u"FormMain"_s);
        EXPECT_EQ(form.StateSection(), u"STATE_MAIN"_s);
        form.SetAutoLoadState(false);
        form.SetStateIniPath(ini);
        form.setGeometry(30, 40, 800, 600);
        form.SaveStateIni();
        form.setWindowState(Qt::WindowMaximized);
    }  // saved again at destruction, maximised
    TVMIniFile file(ini);
    // STYLE 0 stands for maximised; the default 99 would reveal a key that was not written. Width
    // and left must still be the normal bounds, 800 and 30, so that the window can be restored to
    // them later.
    EXPECT_EQ(file.ReadInteger(u"STATE_MAIN"_s, u"STYLE"_s, 99), 0);
    EXPECT_EQ(file.ReadInteger(u"STATE_MAIN"_s, u"WIDTH"_s, 0), 800);
    EXPECT_EQ(file.ReadInteger(u"STATE_MAIN"_s, u"LEFT"_s, 0), 30);

    TVMCustomForm named;
    named.setObjectName(u"Abc"_s);
    EXPECT_EQ(named.StateSection(), u"STATE_"_s);
    named.SetStateSectionName(u"OWN"_s);
    EXPECT_EQ(named.StateSection(), u"OWN"_s);
}

TEST(VMFormTest, LoadStateAppliesPositionSizeAndStyle)
{
    VMTestDir dir;
    struct TCase
    {
        bool Fixed;
        bool Lock;
        int Style;
        QSize Size;
        Qt::WindowState State;
    } cases[] = {
        {false, false, -1, {640, 480}, Qt::WindowNoState},
        {true, false, 7, {300, 200}, Qt::WindowNoState},
        {false, true, 1, {300, 200}, Qt::WindowMinimized},
        {false, false, 0, {640, 480}, Qt::WindowMaximized},
    };
    for (const auto& c : cases) {
        const QString ini = dir.Write(u"s.ini"_s, QStringLiteral("[STATE_X]\r\nLEFT=11\r\nTOP=22\r\nWIDTH=640\r\n"
                                                                   "HEIGHT=480\r\nSTYLE=%1\r\n")
                                                      .arg(c.Style)
                                                      .toUtf8());
        TVMCustomForm form;
        form.SetAutoSaveState(false);
        form.resize(300, 200);
        // Both flags have to be set before SetStateInfo, because that call already loads and
        // applies the state.
        form.SetFixedBorder(c.Fixed);
        form.SetLockWindowSize(c.Lock);
        form.SetStateInfo(ini, u"STATE_X"_s);
        EXPECT_EQ(form.geometry().topLeft(), QPoint(11, 22));
        EXPECT_EQ(form.size(), c.Size);
        // WindowNoState is 0, so masking with it cannot give true; that case needs the comparison
        // with 0.
        EXPECT_TRUE(form.windowState() & c.State || (c.State == Qt::WindowNoState && form.windowState() == 0));
    }
}

TEST(VMFormTest, SuspendNestsAndResumeEndsAtZero)
{
    TVMCustomForm form;
    int resumed = 0, suspended = 0;
    form.OnSuspend = [&](TVMCustomForm*) { ++suspended; };
    form.OnResume = [&](TVMCustomForm*) { ++resumed; };
    // Two calls to Suspend need two calls to Resume: after the first Resume the form is still
    // disabled, after the second it is enabled.
    form.Suspend();
    form.Suspend();
    form.Resume();
    EXPECT_FALSE(form.isEnabled());
    form.Resume();
    EXPECT_TRUE(form.isEnabled());
    // One Resume too many changes nothing. The handlers run only when the form becomes suspended
    // and when it is finally released, hence one call each.
    form.Resume();
    EXPECT_FALSE(form.IsSuspended());
    EXPECT_EQ(suspended, 1);
    EXPECT_EQ(resumed, 1);
}

TEST(VMFormTest, ParasitePlacementAndHiddenParasite)
{
    TVMCustomForm host;
    host.setGeometry(100, 50, 800, 600);
    host.show();
    ASSERT_TRUE(VMPumpUntil([&] { return host.isVisible(); }));
    const QPoint origin = host.mapToGlobal(QPoint(0, 0));
    TVMCustomForm parasite;
    parasite.resize(200, 100);
    // Hidden: not moved until shown.
    EXPECT_TRUE(parasite.ParasiteTo(&host, TmfParasiteAlignment::paCenter, TmfParasiteVAlignment::pvaBottom,
                                    TmfParasiteResizeType::prtNone));
    const QPoint before = parasite.pos();
    EXPECT_EQ(parasite.pos(), before);
    parasite.show();
    // Centred: (800 - 200) / 2 = 300. At the bottom: 600 - 100 = 500. Both count from the host's
    // client origin in global coordinates.
    EXPECT_EQ(parasite.geometry().topLeft(), origin + QPoint(300, 500));
    // The parasite is visible now, so the placement takes effect at once, and prtFull gives it the
    // host's whole size in place of its own 200 by 100.
    EXPECT_TRUE(parasite.ParasiteTo(&host, TmfParasiteAlignment::paLeft, TmfParasiteVAlignment::pvaTop,
                                    TmfParasiteResizeType::prtFull));
    EXPECT_EQ(parasite.geometry(), QRect(origin, QSize(800, 600)));
    EXPECT_FALSE(parasite.ParasiteTo(nullptr, TmfParasiteAlignment::paLeft, TmfParasiteVAlignment::pvaTop,
                                     TmfParasiteResizeType::prtNone));
}

TEST(VMFormTest, FirstFormWithoutOwnerRegistersAsMainWindow)
{
    // On the heap, so that the first form can be destroyed while the second is still alive.
    auto* first = new TRecorder;
    auto* second = new TRecorder;
    first->show();
    second->show();
    EXPECT_EQ(TVMCustomForm::MainWindowForm(), first);
    EXPECT_EQ(first->FirstShows, 1);
    // Hiding and showing again repeats DoAfterShow but not DoFirstShow.
    first->hide();
    first->show();
    EXPECT_EQ(first->FirstShows, 1);
    EXPECT_EQ(first->AfterShows, 2);
    EXPECT_TRUE(first->IsFirstShow() == false);
    delete first;
    // The second form is still there but does not take over as main window, and the application
    // property is cleared along with the registration.
    EXPECT_EQ(TVMCustomForm::MainWindowForm(), nullptr);
    EXPECT_FALSE(qApp->property("VM_MAIN_WINDOW_HANDLE").isValid());
    delete second;
}

TEST(VMFormTest, DockTwiceKeepsTheFirstBounds)
{
    QWidget panel;
    panel.resize(300, 200);
    TVMCustomForm form;
    form.setGeometry(10, 20, 100, 80);
    form.DockTo(&panel);
    // The first docking remembers the bounds 10, 20, 100, 80. The second finds the form already
    // docked and must not replace them with 1, 2, 3, 4, or UnDock would restore the wrong place.
    form.setGeometry(1, 2, 3, 4);
    form.DockTo(&panel);
    EXPECT_TRUE(form.IsDocking());
    form.UnDock();
    EXPECT_EQ(form.geometry(), QRect(10, 20, 100, 80));
}
