#pragma once
// "SEC_SETTING_REQUEST": leave the program for the settings screen. Answers, sets the
// kernel's Quitting flag (the dispatcher ignores every later request) and hands over to
// the main form.

#include <QString>

class TqecrKernel;

void HandleSecSettingRequest(TqecrKernel* ACore, const QString& AID);
