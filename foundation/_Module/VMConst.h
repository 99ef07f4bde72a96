#pragma once
// Where the system's programs keep data outside their installation folder: a tree under
// the user's local data folder ($XDG_DATA_HOME, else ~/.local/share) and a parallel one
// under the all-users data folder (/var/lib), each below "TOLVEN/velto-mar". Every value
// ends with "/"; the folders are only named here, never created.
//
// The values are computed once, on first use or by VMInitConst at program start, and
// only read afterwards.

#include <QString>

// Computes every value again from the environment. The programs call it once at start,
// before other threads exist; tests call it after changing the environment.
void VMInitConst();

const QString& VMLocalMakerDir();    // <local data>/TOLVEN/
const QString& VMLocalProductDir();  // VMLocalMakerDir + "velto-mar/"
const QString& VMLocalTempDir();     // VMLocalProductDir + "_Temp/"
const QString& VMLocalViewerDir();   // VMLocalProductDir + "Viewer/"
const QString& VMLocalEditionDir();  // VMLocalProductDir + "Ordavine/"
const QString& VMLocalRemoteDir();   // VMLocalProductDir + "Remote/"
const QString& VMCommonMakerDir();   // <all-users data>/TOLVEN/
const QString& VMCommonProductDir(); // VMCommonMakerDir + "velto-mar/"
const QString& VMCommonViewerDir();  // VMCommonProductDir + "Viewer/"
const QString& VMCommonEditionDir(); // VMCommonProductDir + "Ordavine/"
const QString& VMCommonRemoteDir();  // VMCommonProductDir + "Remote/"

// Whether the program started in development mode: a debugger was attached when the
// values were computed. Later attaching or detaching does not change it.
bool VMDevelopMode();
