#pragma once
// The finished order's way into the history folder, safe against a stop at any point.
//
// An order folder carries an end mark ("$ENDUPLOAD.txt") from the moment its end request is
// sent: "sent" while the server's answer is not known, "ended" once the server answered
// success, "rotated" when the history files were rotated for it, "deciphered" when it stands
// in the history folder with its plain settings file. A mark that went on from "sent" without
// the server's answer says so ("Confirmed=0"), and such an order leaves a note
// ("$UNCONFIRMED.txt") in the history folder: it is not offered as the latest order. The
// kernel keeps a marked work folder at its end, and the next Initialize finishes the order
// into the history (Settle).
//
// A marked order that Initialize cannot finish into the history is kept aside under its own
// name beside the work folder (the work folder's name + "_N_" + its order code, N counting
// up), so that the next order gets a work folder of its own. Kept orders go into the history
// before the work folder's order, oldest first, and a newer one waits while an older cannot go.
//
// One whole history folder exists at every moment: the old one is moved aside (the history
// folder's name + "_OLD"), the work folder moved in and its settings file deciphered, and
// only then is the old one deleted. Settle puts an aside folder back when the history folder
// is missing or has no shopdata.ini, and completes what a stop left undone.

#include "QeDefine.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace QeOrderHistory {

enum class TEndMark { emNone, emSent, emEnded, emRotated, emDeciphered };

inline const QString CEndMarkFile = QStringLiteral("$ENDUPLOAD.txt");
inline const QString CUnconfirmedFile = QStringLiteral("$UNCONFIRMED.txt");

// The mark of the order folder AOrderDir (with or without its delimiter), the order code
// written with it and whether the server confirmed the end (never for "sent"; false without
// a mark).
TEndMark ReadEndMark(const QString& AOrderDir, QString* AOrderCode = nullptr, bool* AConfirmed = nullptr);
// Written whole (temporary file + rename); false when it could not be written. AConfirmed
// false carries an unconfirmed end into the later states.
bool WriteEndMark(const QString& AOrderDir, TEndMark AMark, const QString& AOrderCode, bool AConfirmed = true);
void RemoveEndMark(const QString& AOrderDir);

// Where the old history folder waits while a new order moves in.
QString AsideDir(const TqeDirs& ADirs);

// Failures are handed to ALogFailure with the exception's message and end the folder part;
// they never raise.
using TLogFailure = std::function<void(const QString& AMessage)>;

// Rotates the history files ("Log_SD_NN.txt" with the last history's shopdata.ini, "Log_NN.txt"
// with the program's log) unless the work folder's mark says that was done, then turns the
// work folder into the history folder (plain shopdata.ini, no volumes, no mark). Kept orders
// go first in the same way; while one of them cannot, the work folder stays.
void FinishIntoHistory(const TqeDirs& ADirs, const TqeFiles& AFiles, const QString& AKey,
                       const TLogFailure& ALogFailure);

// At start, before the work folder is made anew: puts an aside history folder back or drops
// it, completes a history folder whose mark says it is unfinished, and finishes the kept
// orders and a marked work folder into the history. Returns whether it found a marked order.
bool Settle(const TqeDirs& ADirs, const TqeFiles& AFiles, const QString& AKey, const TLogFailure& ALogFailure);

// The kept orders' folders (with their delimiter), oldest first; folders of the kept name
// without a mark are left out.
QStringList KeptDirs(const TqeDirs& ADirs);

// Moves a marked work folder aside as a kept order (never onto an existing entry). Returns
// the kept folder; empty when the work folder held no marked order or could not be moved
// (told to ALogFailure).
QString KeepAside(const TqeDirs& ADirs, const TLogFailure& ALogFailure);

// Whether the history folder holds an order whose end the server confirmed: false while its
// note or an unconfirmed mark is there.
bool IsConfirmedHistory(const TqeDirs& ADirs);

// Whether the work folder may be deleted at the program's end: not while it holds a marked
// order.
bool MayDeleteWork(const TqeDirs& ADirs);

// Test hook: called after each file operation of FinishIntoHistory with its number (1: the
// history files rotated and marked, 2: old history aside, 3: work folder moved in, 4:
// deciphered and marked, 5: aside deleted, 6: volumes deleted, 7: note of an unconfirmed
// order written and mark removed). What it
// raises leaves FinishIntoHistory as a stop of the program would (only standard exceptions
// are caught there).
void SetStepHook(std::function<void(int AStep)> AHook);

}  // namespace QeOrderHistory
