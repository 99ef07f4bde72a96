#pragma once
// SEC_EDITOR_OPERATION: one photo-editor operation ("EDIT_OP_*") on the kernel's editor, the
// item's edit date stamped, and the facts about the editing item and the current goods that
// the page draws its editor controls from.

#include <QString>

#include <nlohmann/json_fwd.hpp>

class TcaItem;
class TcmGoods;
class TqecrEditor;
class TqecrKernel;

void EditorOperation(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);

// "item": the editing item; "goods": the current goods.
void EditorItemToJson(TqecrEditor& ACore, nlohmann::ordered_json& AReply);
void EditorGoodsToJson(TqecrEditor& ACore, nlohmann::ordered_json& AReply);
