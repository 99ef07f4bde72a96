#pragma once
// Set-up of the embedded browser for the whole process, before the application object:
// the shared settings, this program's sub-process program, and the vmthumb scheme.

#include "QeCEFSettings.h"

// The sub-process program is "<AProgramFolder>veltomar_CEFProcess". A second call changes
// nothing and answers the first call's settings.
const TqeCEFSettings& CreateGlobalCEFApp(const QString& AProgramFolder);
