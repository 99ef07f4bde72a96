#pragma once
// The manual-update window: lists the archive URLs (argument "URLS", at most twelve shown) as
// links that open in the browser; "続行" accepts, "キャンセル" rejects.

#include "VMForm.h"

#include <QList>

class QLabel;
class QPushButton;

class TFormManualUpdate : public TVMCustomForm
{
    Q_OBJECT
public:
    explicit TFormManualUpdate(QWidget* AOwner = nullptr);

    // Shows the window modally: true for "続行".
    bool Execute();
    const QList<QLabel*>& FileLabels() const { return FFileLabels; }
    QPushButton* ContinueButton() const { return btnContinue; }
    QPushButton* CancelButton() const { return btnCancel; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void FillLabels();

    QList<QLabel*> FFileLabels;  // lblFile1 .. lblFile12
    QPushButton* btnContinue = nullptr;
    QPushButton* btnCancel = nullptr;
    bool FFilled = false;
    int FResult = 0;
};
