#pragma once
// The group page's short requests: the grouping shown, the selection of one group, the
// selection of all groups of the latest location, and the import targets.

#include <nlohmann/json_fwd.hpp>

#include <QString>

class TqecrKernel;
class TqeRecognize;

// The kernel's recognition state; EVMException when the kernel has no recognition layer.
TqeRecognize& QeRecognizeOf(TqecrKernel* ACore);
// Answers "success": true with "locationInfo" for the current pigeon.
void QeReplyLocationInfo(TqecrKernel* ACore, const QString& AID);

void SetFileGroupType(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void SetFileGroup(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void ToggleFileGroups(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void SetImportTarget(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void GetLocationInfo(TqecrKernel* ACore, const QString& AID);
