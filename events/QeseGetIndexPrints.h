#pragma once
// SEC_GET_INDEX_PRINTS: the index prints of the current disc goods with the count and price
// each would have if it took over the disc's order. Runs on a worker over a copy of the
// catalog's items; the goods statuses are restored from the real catalog at the end.

#include "QeSocketEventThread.h"

#include <QString>

class TqecrKernel;

class TqeGetIndexPrints : public TqeSocketEventThread
{
public:
    TqeGetIndexPrints(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);

protected:
    void DoExecute() override;

private:
    quint32 FPrevKick = 0;
};

void GetIndexPrints(TqecrKernel* ACore, const QString& AID);
