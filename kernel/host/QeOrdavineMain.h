#pragma once
// The main program with the Ordavine edition: the main form's set-up as the program runs
// it, its run, and the check that a window can be opened at all.

#include "Form_Main.h"

#include <QString>

// The edition's kernel (messages through the message function, start-up progress on the
// shared progress dialog), the installer data, the update command line and the
// environment report, for the program folder AProgramFolder (with its trailing "/").
TFormMainSetup QeOrdavineMainSetup(const QString& AProgramFolder);

// The program's run: creates the main form (whose creation runs the start-up) and, unless the
// start-up ended the program, shows it and runs the event loop until the program is told to
// end. TERM, INT and HUP close the form as its window's close does; from the event loop's end
// (through the form's Finalize, up to the log's end line, and the program's teardown after
// the return) until the process exits they are dropped. Returns the event loop's result.
int QeRunMainForm(TFormMainSetup ASetup);

// Empty when the environment names a display (DISPLAY, WAYLAND_DISPLAY) or a Qt platform
// (QT_QPA_PLATFORM); otherwise the text that tells the user what to do.
QString QeMissingDisplayText();
