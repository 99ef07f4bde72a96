#pragma once
// System routines that need Qt Gui: icons from the program's resources.

#include <QIcon>
#include <QString>

// An icon of AWidth x AHeight from the resource AName of the type AType, that is the
// file <resource root><AType>/<AName> (".ico" or any image format Qt reads; of several
// images the smallest one not below the asked size is scaled to it). A missing resource
// throws Exception ("Resource <name> not found"); data that cannot be read or drawn
// gives a null icon. Main thread only.
QIcon VMLoadIconFromResource(const QString& AName, const QString& AType, int AWidth, int AHeight);

// Where resources are looked up: the program's embedded resources (":/") unless set.
// An empty root restores the default.
void VMSetResourceRoot(const QString& ARoot);
