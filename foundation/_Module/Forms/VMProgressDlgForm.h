#pragma once
// The small modeless progress window: a title, a status text, an information line, a
// progress bar and a cancel button.

#include "KRProgressBar.h"
#include "VMForm.h"

#include <functional>

class QLabel;
class QPushButton;

enum class TVMFormPosition { poDesigned, poScreenCenter, poOwnerFormCenter };

class TVMProgressDialogForm : public TVMCustomForm
{
    Q_OBJECT
public:
    TVMProgressDialogForm(QWidget* AOwner, QWidget* AOwnerForm, TVMFormPosition APosition);

    QLabel* lblTitle = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblInfo = nullptr;
    TKRProgressBar* Bar = nullptr;
    QPushButton* btnCancel = nullptr;
    std::function<void(TVMProgressDialogForm* ASender)> CancelEvent;

    TVMFormPosition Position() const { return FPosition; }
    void SetPosition(TVMFormPosition AValue) { FPosition = AValue; }
    // Places the window as the position mode says.
    void ApplyPosition();
    // Gives the bar back the colours it had when the window was made.
    void DefaultColor();
    void btnCancelClick();

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void SaveBarColors();

    TVMFormPosition FPosition;
    quint32 BarColor = 0, BarColorFont = 0, BarColorBack = 0, BarColorTextFrame = 0;
};

// The variant with its own, larger layout that all callers use.
class TPFormStandard : public TVMProgressDialogForm
{
    Q_OBJECT
public:
    TPFormStandard(QWidget* AOwner, QWidget* AOwnerForm, TVMFormPosition APosition);
};
