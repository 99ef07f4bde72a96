#pragma once
// The main form's editor control: shows the kernel's editor view over the browser at the
// view's bounds (main-window client pixels), paints its composed layers and hands the mouse
// to it. The view itself belongs to the kernel; detach before the kernel goes.

#include <QWidget>

class TqeEditorView;

class TqeEditorViewWidget : public QWidget
{
    Q_OBJECT
public:
    TqeEditorViewWidget(TqeEditorView* AView, QWidget* AParent);
    ~TqeEditorViewWidget() override;

    TqeEditorView* View() const { return FView; }
    // Forgets the view (its events unhooked) and hides.
    void Detach();
    // Follows the view's bounds, visibility and picture.
    void Sync();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
    TqeEditorView* FView;
};
