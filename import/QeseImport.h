#pragma once
// SEC_IMPORT: brings the latest location's files onto the PC. A folder, drive or disc is
// copied through the file-operation queue, a portable device into a work folder; a location
// of another kind has nothing to bring and is answered at once.

#include <QString>

class TqecrKernel;

void Import(TqecrKernel* ACore, const QString& AID);
