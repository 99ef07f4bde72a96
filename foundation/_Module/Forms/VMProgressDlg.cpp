/*
 * Keeps one progress dialog in a process-wide pointer and lets free functions drive it. Showing
 * closes the earlier dialog, then stores and fills the new one; the update functions do nothing
 * while the pointer is null. The cancel flag is separate state that neither showing nor closing
 * resets, so it keeps its value until the setter writes it.
 */
#include "VMProgressDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// QPointer turns null when the dialog is destroyed elsewhere, so later updates are skipped instead
// of reaching freed memory.
QPointer<TVMProgressDialogForm>& Current()
{
    static QPointer<TVMProgressDialogForm> dialog;
    return dialog;
}

bool Cancelled = false;

// Draws at once instead of queueing a paint, so progress shows while the caller keeps the event
// loop busy. It handles no input: a Cancel click still waits until events are processed.
void Repaint()
{
    if (Current()) Current()->repaint();
}

}  // namespace

TVMProgressDialogForm* VMProgressDialog()
{
    return Current().data();
}

bool VMProgressDialogCancelled()
{
    return Cancelled;
}

void VMSetProgressDialogCancelled(bool AValue)
{
    Cancelled = AValue;
}

void ShowProgressDialog(TVMProgressDialogForm* AForm, const QString& ATitle, const QString& AStatus,
                        const QString& AInfo, qint32 AMin, qint32 AMax, QWidget* AOwnerForm, bool,
                        TVMFormPosition APosition)
{
    CloseProgressDialog();
    if (!AOwnerForm) return;
    TVMProgressDialogForm* dialog = AForm;
    if (!dialog) {
        try {
            dialog = new TVMProgressDialogForm(nullptr, AOwnerForm, TVMFormPosition::poOwnerFormCenter);
        } catch (...) {
            return;
        }
    }
    // From here on CloseProgressDialog deletes the dialog, even one the caller passed in.
    Current() = dialog;
    dialog->lblTitle->setText(ATitle);
    dialog->lblStatus->setText(AStatus);
    dialog->lblInfo->setText(AInfo);
    dialog->Bar->SetMin(AMin);
    dialog->Bar->SetMax(AMax);
    dialog->Bar->SetPosition(0);
    dialog->btnCancel->setEnabled(true);
    dialog->SetPosition(APosition);
    dialog->ApplyPosition();
    dialog->show();
    if (AMin == 0 && AMax == 0) dialog->Bar->StartInfinity();
    else dialog->Bar->StopInfinity();
    Repaint();
}

void CloseProgressDialog()
{
    TVMProgressDialogForm* dialog = Current().data();
    if (!dialog) return;
    // Cleared before closing, so code that runs during the close finds no shared dialog.
    Current() = nullptr;
    try {
        dialog->close();
        delete dialog;
    } catch (...) {
    }
}

// Grows the tail from the last character until dots and tail exceed the width. With 10 pixels per
// character and a width of 60, "abcdefghij" becomes "...hij". When not even one character fits,
// the dots alone are returned.
QString VMShortenFromLeft(const QString& AText, const QFontMetrics& AMetrics, int AWidth)
{
    if (AMetrics.horizontalAdvance(AText) <= AWidth) return AText;
    const QString dots = u"..."_s;
    QString tail;
    for (qsizetype i = AText.size() - 1; i >= 0; --i) {
        const QString next = AText.at(i) + tail;
        if (AMetrics.horizontalAdvance(dots + next) > AWidth) break;
        tail = next;
    }
    return dots + tail;
}

void SetProgressDialogInfo(const QString& AText)
{
    TVMProgressDialogForm* dialog = Current().data();
    if (!dialog) return;
    const QString shown = VMShortenFromLeft(AText, dialog->lblInfo->fontMetrics(), dialog->lblInfo->width());
    // Compares the shortened texts, so a change hidden behind the dots costs no repaint.
    if (shown == dialog->lblInfo->text()) return;
    dialog->lblInfo->setText(shown);
    Repaint();
}

void SetProgressDialogRange(qint32 AMin, qint32 AMax)
{
    TVMProgressDialogForm* dialog = Current().data();
    if (!dialog) return;
    dialog->Bar->SetMin(AMin);
    dialog->Bar->SetMax(AMax);
    if (AMin == 0 && AMax == 0) dialog->Bar->StartInfinity();
    else dialog->Bar->StopInfinity();
    Repaint();
}

void SetProgressDialogPosition(qint32 APosition)
{
    TVMProgressDialogForm* dialog = Current().data();
    if (!dialog) return;
    dialog->Bar->SetPosition(APosition);
    Repaint();
}

void EnableProgressDialogCancel(bool AValue)
{
    TVMProgressDialogForm* dialog = Current().data();
    if (!dialog) return;
    dialog->btnCancel->setEnabled(AValue);
    Repaint();
}

void StartProgressDialogInfinity()
{
    if (TVMProgressDialogForm* dialog = Current().data()) dialog->Bar->StartInfinity();
}
