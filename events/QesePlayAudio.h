#pragma once
// SEC_PLAY_AUDIO: plays one track of the last music list in the main form's hidden player;
// the playing track again, or any other path, stops it.

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TqecrKernel;

void PlayAudio(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
