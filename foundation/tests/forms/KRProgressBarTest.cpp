/*
 * Exercises the TKRProgressBar widget and the routines that manage one shared progress dialog. The
 * bar is given positions, ranges, texts and colours, and the values and pixels it derives from
 * them are read back. Its moving block is first stepped by hand through AnimationStep, where
 * results are exact, and then run by its thread, where only movement can be awaited. The dialog
 * test is one sequence: no dialog, refused, shown, updated, replaced, cancelled and closed, so its
 * steps depend on the state left by those before.
 */
#include "KRProgressBar.h"
#include "VMProgressDlg.h"
#include "VMTestUtil.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(KRProgressBarTest, RangeSettersFillAndText)
{
    TKRProgressBar bar;
    bar.resize(200, 20);
    bar.SetPosition(42);
    // 42 of the default 100 across 200 pixels is 84 pixels.
    EXPECT_EQ(bar.FillWidth(), 84);
    EXPECT_EQ(bar.DisplayText(), u"42%"_s);
    // Positions outside the range are refused, not clamped: 101 does not become 100 and -1 does
    // not become 0, so 42 stays.
    bar.SetPosition(101);
    bar.SetPosition(-1);
    EXPECT_EQ(bar.Position(), 42);
    bar.SetMax(30);  // below the position, above Min
    EXPECT_EQ(bar.Max(), 30);
    EXPECT_EQ(bar.Position(), 30);
    bar.SetMax(0);  // not above Min: refused, yet lowers the position
    EXPECT_EQ(bar.Max(), 30);
    EXPECT_EQ(bar.Position(), 0);

    struct TCase
    {
        QString Text;
        qint64 Pos, Max;
        QString Shown;
    } cases[] = {{u"%c / %m"_s, 3, 7, u"3 / 7"_s}, {u"%%c"_s, 3, 7, u"3"_s}, {u"%d%%"_s, 1, 8, u"12%"_s}};
    // "%%" turns into "%" before "%c" is looked for, so "%%c" ends as 3 and not as a literal "%c".
    // The percentage is cut, not rounded: 1 of 8 is 12.5 and shows as 12.
    for (const auto& c : cases) {
        TKRProgressBar b;
        b.SetText(c.Text);
        b.SetMax(c.Max);
        b.SetPosition(c.Pos);
        EXPECT_EQ(b.DisplayText(), c.Shown) << c.Text.toStdString();
    }
}

TEST(KRProgressBarTest, DitheredGradientMovesOneUnitPerStripe)
{
    TKRProgressBar bar;
    bar.resize(256, 10);
    bar.SetForeColor1(0x000000);
    // The lowest byte of the colour is red, as in a Windows COLORREF, and not blue as in a QRgb.
    bar.SetForeColor2(0x00000A);  // red 10
    const QImage& buffer = bar.Buffer();
    // Red climbs by one per pixel column and then holds: column 0 has 1, column 9 has 10, and
    // column 19 still has 10.
    for (int stripe = 0; stripe < 20; ++stripe)
        EXPECT_EQ(qRed(buffer.pixel(stripe, 5)), std::min(stripe + 1, 10)) << stripe;
    EXPECT_EQ(qGreen(buffer.pixel(200, 5)), 0);
}

TEST(KRProgressBarTest, InfinityBlockMovesAndWraps)
{
    TKRProgressBar bar;
    bar.resize(500, 20);
    int direction = 1;
    bar.SetGACX(0);
    bar.AnimationStep(direction);
    EXPECT_EQ(bar.GACX(), 10);
    // On reaching the bar width plus the block width the block restarts at -250 instead of going
    // on to 860.
    bar.SetGACX(850);  // 500 + block width 350
    bar.AnimationStep(direction);
    EXPECT_EQ(bar.GACX(), -250);
    bar.SetGoesAndComes(true);
    // A step to 505 would pass the bar's width of 500, so AnimationStep flips the caller's
    // direction variable and moves back by 10, giving 485.
    bar.SetGACX(495);
    bar.AnimationStep(direction);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(bar.GACX(), 485);

    // One thread however often started; stopping without one does nothing.
    bar.StopInfinity();
    bar.SetGoesAndComes(false);
    bar.StartInfinity();
    bar.StartInfinity();
    EXPECT_TRUE(bar.IsInfinity());
    // The thread decides when the block moves, so the test waits for any change from this value
    // rather than for an exact position.
    const int start = bar.GACX();
    EXPECT_TRUE(VMPumpUntil([&] { return bar.GACX() != start; }));
    bar.StopInfinity();
    EXPECT_FALSE(bar.IsInfinity());

    // Started again after a stop, the block moves again.
    bar.StartInfinity();
    const int again = bar.GACX();
    EXPECT_TRUE(VMPumpUntil([&] { return bar.GACX() != again; }));
    bar.StopInfinity();
    EXPECT_FALSE(bar.IsInfinity());
}

TEST(VMProgressDlgTest, SharedDialogRoutines)
{
    // Every routine but Show returns at once without a dialog.
    SetProgressDialogInfo(u"x"_s);
    SetProgressDialogRange(0, 10);
    EnableProgressDialogCancel(false);
    EXPECT_EQ(VMProgressDialog(), nullptr);

    // Without an owner form nothing is shown and a passed dialog stays the caller's.
    QWidget owner;
    owner.resize(800, 600);
    auto* mine = new TPFormStandard(nullptr, &owner, TVMFormPosition::poOwnerFormCenter);
    ShowProgressDialog(mine, u"t"_s, u""_s, u"i"_s, 0, 0, nullptr, false, TVMFormPosition::poOwnerFormCenter);
    EXPECT_EQ(VMProgressDialog(), nullptr);
    EXPECT_FALSE(mine->isVisible());

    // With an owner the passed dialog becomes the shared one. The range 0 to 0 gives no measurable
    // progress, so the bar runs its endless block until a real range arrives.
    ShowProgressDialog(mine, u"Ordavineを起動しています"_s, u""_s, u"起動中..."_s, 0, 0, &owner, false,
                       TVMFormPosition::poOwnerFormCenter);
    ASSERT_EQ(VMProgressDialog(), mine);
    EXPECT_TRUE(mine->isVisible());
    EXPECT_TRUE(mine->Bar->IsInfinity());
    SetProgressDialogRange(0, 0);  // Max 0 is refused: the old Max stays
    EXPECT_EQ(mine->Bar->Max(), 100);
    SetProgressDialogRange(0, 10);
    EXPECT_FALSE(mine->Bar->IsInfinity());
    EXPECT_EQ(mine->Bar->DisplayText(), u"0%"_s);
    SetProgressDialogPosition(5);
    EXPECT_EQ(mine->Bar->Position(), 5);
    EnableProgressDialogCancel(false);
    EXPECT_FALSE(mine->btnCancel->isEnabled());

    const QString path = u"/very/long/path/that/does/not/fit/into/the/label/of/the/progress/dialog/at/all/"
                         "because/it/goes/on/and/on/and/on/until/the/final/name.jpg"_s;
    // The path is far wider than the label, which forces it to be shortened. It is cut at the
    // front so that the file name at the end stays readable.
    SetProgressDialogInfo(path);
    const QString shown = mine->lblInfo->text();
    EXPECT_TRUE(shown.startsWith(u"..."_s));
    EXPECT_TRUE(path.endsWith(shown.mid(3)));
    EXPECT_LE(mine->lblInfo->fontMetrics().horizontalAdvance(shown), mine->lblInfo->width());
    // The check above would also pass for a text cut much too short. Here one more character must
    // bring the text to within 20 pixels of the label's width, or beyond it.
    EXPECT_GT(mine->lblInfo->fontMetrics().horizontalAdvance(u"x"_s + shown), mine->lblInfo->width() - 20);

    // A second show closes the first; the cancel button sets the flag without an event.
    ShowProgressDialog(nullptr, u"b"_s, u""_s, u""_s, 0, 5, &owner, false, TVMFormPosition::poOwnerFormCenter);
    EXPECT_NE(VMProgressDialog(), nullptr);
    VMProgressDialog()->btnCancel->click();
    EXPECT_TRUE(VMProgressDialogCancelled());
    CloseProgressDialog();
    EXPECT_EQ(VMProgressDialog(), nullptr);
}
