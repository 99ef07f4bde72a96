#pragma once
// One shared progress dialog for the whole process, driven by routines, so that code deep
// inside an operation can update it without a reference. UI thread only.

#include "VMProgressDlgForm.h"

#include <QString>

class QWidget;

// Closes an open dialog; without AOwnerForm nothing more happens (a dialog passed in stays
// its caller's). Otherwise AForm (or a new TVMProgressDialogForm) becomes the shared
// dialog and is shown; Min and Max both 0 start the gliding block.
void ShowProgressDialog(TVMProgressDialogForm* AForm, const QString& ATitle, const QString& AStatus,
                        const QString& AInfo, qint32 AMin, qint32 AMax, QWidget* AOwnerForm, bool AUnused,
                        TVMFormPosition APosition);
void CloseProgressDialog();
// The text shortened from the left ("..." + the longest tail that fits the label).
void SetProgressDialogInfo(const QString& AText);
void SetProgressDialogRange(qint32 AMin, qint32 AMax);
void SetProgressDialogPosition(qint32 APosition);
void EnableProgressDialogCancel(bool AValue);
void StartProgressDialogInfinity();

// The shared dialog, or null.
TVMProgressDialogForm* VMProgressDialog();
bool VMProgressDialogCancelled();
void VMSetProgressDialogCancelled(bool AValue);
// The text that fits AWidth with AMetrics, shortened from the left.
QString VMShortenFromLeft(const QString& AText, const QFontMetrics& AMetrics, int AWidth);
