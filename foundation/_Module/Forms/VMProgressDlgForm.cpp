/*
 * Builds the progress window in code with fixed pixel geometry, and a restyled, larger variant
 * that reuses the same child widgets. The base constructor creates the labels, bar and button, and
 * the derived one then moves and recolours them. A cancel click goes to the form's own handler or,
 * without one, to the process-wide cancel flag. Placement is a separate step: the constructor only
 * stores the position, and ApplyPosition moves the window.
 */
#include "VMProgressDlgForm.h"

#include "VMProgressDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// Changes one role in a copy of the label's palette, so its other colours stay as they were.
void SetTextColor(QLabel* ALabel, const QColor& AColor)
{
    QPalette palette = ALabel->palette();
    palette.setColor(QPalette::WindowText, AColor);
    ALabel->setPalette(palette);
}

// Packs a colour with red in the lowest byte, the reverse of the usual RGB notation: red 255,
// green 128, blue 0 gives 0x0080FF.
quint32 FromQColor(const QColor& AColor)
{
    return quint32(AColor.red()) | (quint32(AColor.green()) << 8) | (quint32(AColor.blue()) << 16);
}

}  // namespace

// The empty path and section name give the base no state file or section of its own. The child
// widgets have this form as parent and are deleted with it.
TVMProgressDialogForm::TVMProgressDialogForm(QWidget* AOwner, QWidget* AOwnerForm, TVMFormPosition APosition)
    : TVMCustomForm(AOwner, AOwnerForm, QString(), QString(), true, true, Qt::Tool),
      FPosition(APosition)
{
    setObjectName(u"VMProgressDialogForm"_s);
    setWindowTitle(u" "_s);
    setFixedSize(413, 126);
    QFont f(u"Tahoma"_s);
    f.setPixelSize(11);
    setFont(f);

    lblTitle = new QLabel(u"~~を作成しています"_s, this);
    lblTitle->setGeometry(15, 8, 96, 13);
    lblStatus = new QLabel(u"1 / 3"_s, this);
    lblStatus->setGeometry(379, 8, 22, 13);
    lblStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblInfo = new QLabel(u"~~を作成しています"_s, this);
    lblInfo->setGeometry(15, 34, 385, 13);
    Bar = new TKRProgressBar(this);
    Bar->setGeometry(15, 53, 385, 24);
    QFont barFont(u"Tahoma"_s);
    barFont.setPixelSize(13);
    barFont.setBold(true);
    Bar->setFont(barFont);
    Bar->SetFontColor(FromQColor(palette().color(QPalette::Disabled, QPalette::WindowText)));
    Bar->SetTextFraming(true);
    Bar->SetTextFramingColor(FromQColor(palette().color(QPalette::HighlightedText)));
    Bar->SetBorderSingle(false);
    Bar->SetStyle(TpbStyle::sSolid);
    Bar->SetBackColor(FromQColor(palette().color(QPalette::Button)));
    Bar->SetForeColor1(FromQColor(palette().color(QPalette::Highlight)));
    Bar->SetForeColor2(0x008000);
    Bar->SetBorderColor(0);
    Bar->SetText(u"%d%%"_s);
    btnCancel = new QPushButton(u"キャンセル"_s, this);
    btnCancel->setGeometry(144, 83, 129, 30);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // The labels cover parts of the window and get the mouse events there, so the form watches
    // them through its event filter to make dragging work.
    for (QLabel* label : {lblTitle, lblStatus, lblInfo}) {
        label->setMouseTracking(true);
        label->installEventFilter(this);
    }
    // Must follow the colour setters above, since it records what the bar holds at this moment.
    SaveBarColors();
}

void TVMProgressDialogForm::SaveBarColors()
{
    BarColor = Bar->ForeColor1();
    BarColorFont = Bar->FontColor();
    BarColorBack = Bar->BackColor();
    BarColorTextFrame = Bar->TextFramingColor();
}

// Puts back the four colours of the last SaveBarColors call. The second fore colour and the border
// colour are not saved, so they keep their current values.
void TVMProgressDialogForm::DefaultColor()
{
    Bar->SetForeColor1(BarColor);
    Bar->SetFontColor(BarColorFont);
    Bar->SetBackColor(BarColorBack);
    Bar->SetTextFramingColor(BarColorTextFrame);
}

// A set CancelEvent replaces the flag: VMProgressDialogCancelled then does not change unless the
// handler sets it. Neither path closes the dialog.
void TVMProgressDialogForm::btnCancelClick()
{
    if (CancelEvent) CancelEvent(this);
    else VMSetProgressDialogCancelled(true);
}

void TVMProgressDialogForm::closeEvent(QCloseEvent* AEvent)
{
    // Ends the gliding block however the window gets closed, by CloseProgressDialog or by the
    // user.
    Bar->StopInfinity();
    TVMCustomForm::closeEvent(AEvent);
}

// Mouse tracking also reports moves without a pressed button, hence the test for the left one. The
// window handle is null until the native window exists. The event is passed on to the base, not
// swallowed.
bool TVMProgressDialogForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The window can be dragged by its texts.
    if (AEvent->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(AEvent)->buttons() & Qt::LeftButton))
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
    return TVMCustomForm::eventFilter(AWatched, AEvent);
}

// Centres on the owner form or on the available screen area; poDesigned leaves the window where it
// is. An owner at left 100 and 1000 wide with a 413 wide dialog gives 100 + 587 / 2 = 393. Asking
// for the owner's centre without an owner form falls through to the primary screen.
void TVMProgressDialogForm::ApplyPosition()
{
    const QSize sz = frameSize();
    if (FPosition == TVMFormPosition::poOwnerFormCenter && OwnerForm()) {
        const QRect owner = OwnerForm()->frameGeometry();
        move(owner.left() + (owner.width() - sz.width()) / 2, owner.top() + (owner.height() - sz.height()) / 2);
    } else if (FPosition != TVMFormPosition::poDesigned) {
        QScreen* screen = OwnerForm() ? OwnerForm()->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        // The area's own left and top are added because a second screen, or one with a taskbar at
        // its edge, need not start at 0.
        move(area.left() + (area.width() - sz.width()) / 2, area.top() + (area.height() - sz.height()) / 2);
    }
}

TPFormStandard::TPFormStandard(QWidget* AOwner, QWidget* AOwnerForm, TVMFormPosition APosition)
    : TVMProgressDialogForm(AOwner, AOwnerForm, APosition)
{
    setObjectName(u"PFormStandard"_s);
    setFixedSize(513, 133);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* band = new QLabel(this);  // the title band
    band->setGeometry(0, 0, 513, 40);
    band->setAutoFillBackground(true);
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, QColor(0xF8, 0xF8, 0xF8));
    band->setPalette(bandPalette);
    // The band is created after the labels and would cover them, so it goes to the bottom of the
    // stacking order.
    band->lower();

    QFont big = font();
    big.setPixelSize(19);
    const QColor titleColor = TKRProgressBar::ToQColor(0x39C385);
    lblTitle->setGeometry(8, 7, 155, 23);
    lblStatus->setGeometry(466, 7, 39, 23);
    for (QLabel* label : {lblTitle, lblStatus}) {
        label->setFont(big);
        SetTextColor(label, titleColor);
        label->setAutoFillBackground(true);
    }
    lblInfo->setGeometry(8, 46, 497, 13);
    Bar->setGeometry(8, 65, 497, 24);
    // Starts from the bar's current font, so family and bold stay and only the size changes.
    QFont barFont = Bar->font();
    barFont.setPixelSize(11);
    Bar->setFont(barFont);
    Bar->SetFontColor(0);
    Bar->SetTextFramingColor(0xFFFFFF);
    Bar->SetBackColor(0xF8F8FF);
    Bar->SetForeColor1(0xCCCCFF);
    btnCancel->move(376, 95);
    DefaultColor();
}
