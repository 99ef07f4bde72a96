#pragma once
// "SEC_TERMINATE_REQUEST": end the program. Stops the catalog's threads, forgets the
// recognised locations, answers, then asks the main form to end.

#include <QString>

class TqecrKernel;

// Failures before the answer are swallowed; a missing end event raises after the answer.
void HandleSecTerminateRequest(TqecrKernel* ACore, const QString& AID);
