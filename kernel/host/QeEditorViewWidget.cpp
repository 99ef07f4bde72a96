/*
 * Mirrors the editor view in a child widget. The view reports a change through OnChanged, Sync
 * copies its bounds and visibility and requests a repaint, and paintEvent fetches the composed
 * picture; left-button mouse events go back to the view in widget coordinates. Once FView is null,
 * the handlers leave the view alone.
 */
#include "QeEditorViewWidget.h"

#include "QeEditorView.h"

#include <QMouseEvent>
#include <QPainter>

TqeEditorViewWidget::TqeEditorViewWidget(TqeEditorView* AView, QWidget* AParent) : QWidget(AParent), FView(AView)
{
    // Qt no longer clears the background, so paintEvent must fill the whole rectangle on each
    // path.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    hide();
    if (FView) FView->OnChanged = [this] { Sync(); };
}

TqeEditorViewWidget::~TqeEditorViewWidget()
{
    Detach();
}

void TqeEditorViewWidget::Detach()
{
    // The callback captures this widget, so it must be gone before the widget is; the view has to
    // be still alive here.
    if (FView) FView->OnChanged = nullptr;
    FView = nullptr;
    hide();
}

void TqeEditorViewWidget::Sync()
{
    if (!FView) return;
    if (geometry() != FView->Bounds()) setGeometry(FView->Bounds());
    if (FView->Visible() != isVisible()) {
        setVisible(FView->Visible());
        if (FView->Visible()) raise();
    }
    update();
}

void TqeEditorViewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!FView) {
        painter.fillRect(rect(), palette().button());
        return;
    }
    painter.fillRect(rect(), QColor(FView->BackgroundColor));
    if (!FView->IsLocked()) painter.drawImage(0, 0, FView->Composite(true));
}

void TqeEditorViewWidget::mousePressEvent(QMouseEvent* AEvent)
{
    if (FView && AEvent->button() == Qt::LeftButton) FView->MouseDown(AEvent->position().toPoint());
}

void TqeEditorViewWidget::mouseMoveEvent(QMouseEvent* AEvent)
{
    // In a move event button() is always NoButton; the held buttons are in buttons().
    if (FView && (AEvent->buttons() & Qt::LeftButton)) FView->MouseMove(AEvent->position().toPoint());
}

void TqeEditorViewWidget::mouseReleaseEvent(QMouseEvent* AEvent)
{
    if (FView && AEvent->button() == Qt::LeftButton) FView->MouseUp(AEvent->position().toPoint());
}
