#pragma once
// SEC_PREPARE_FOR_ONLY_ONE_DESIGN: the first layout of an only-one-design goods on its
// assist item, its slots filled with photos of the current items drawn at random;
// SEC_GET_VIDEO_INFO: the file URL of a video and the positions of its frame items.

#include "QeSocketEventThread.h"

#include <nlohmann/json_fwd.hpp>

#include <QList>
#include <QString>

#include <random>

class TcaItem;

class TqePrepareForOnlyOneDesign : public TqeSocketEventThread
{
public:
    TqePrepareForOnlyOneDesign(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);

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

void PrepareForOnlyOneDesign(TqecrKernel* ACore, const QString& AID);
void GetVideoInfo(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
