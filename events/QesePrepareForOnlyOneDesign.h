#pragma once
// SEC_PREPARE_FOR_ONLY_ONE_DESIGN: the first layout of an only-one-design goods on its
// assist item, its slots filled with photos of the current items drawn at random;
// SEC_GET_VIDEO_INFO: the file URL of a video and the positions of its frame items.

#include "QeSocketEventThread.h"

#include <nlohmann/json_fwd.hpp>

#include <QList>
#include <QString>

#include <functional>
#include <random>

class TcaItem;
struct TvmImageEditValues;

// Puts AImageItem into slot AIndex of AValues for the current goods and answers the slot
// used: the editor's attach operation, set where the editor layer is built.
using TqeCustomImageAttacher =
    std::function<int(TqecrKernel& ACore, TcaItem* AImageItem, int AIndex, TvmImageEditValues& AValues)>;

class TqePrepareForOnlyOneDesign : public TqeSocketEventThread
{
public:
    TqePrepareForOnlyOneDesign(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);

    // The attach operation used; a default that fills the design slot with the item.
    TqeCustomImageAttacher Attach;

protected:
    void DoExecute() override;

private:
    // A candidate index not drawn before while some are left.
    int PickIndex();

    QList<int> FIndexs;
    QList<TcaItem*> FItems;
    // One generator for the whole run, seeded once.
    std::mt19937 FRandom;
};

namespace QeItems {
// The editor's attach operation for the one-design request; replaced by the editor layer.
void SetCustomImageAttacher(TqeCustomImageAttacher AAttacher);
// Without an editor: the slot AIndex (or a new one) holds the item, filling the design
// slot's box (or fitting the design rectangle), centred.
int AttachCustomImageToDesignSlot(TqecrKernel& ACore, TcaItem* AImageItem, int AIndex, TvmImageEditValues& AValues);
}  // namespace QeItems

void PrepareForOnlyOneDesign(TqecrKernel* ACore, const QString& AID);
void GetVideoInfo(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
