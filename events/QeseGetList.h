#pragma once
// SEC_GET_LIST: the current items under a filter with the goods' figures, the totals of the
// selected and usable items and what the goods allows; SEC_SET_VISIBLE_RANGE: the grid's
// visible rows come first for the thumbnail generator (no reply).

#include "QeSocketEventThread.h"
#include "QeseItems.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

struct TcaTotalInfo;

class TqeGetList : public TqeSocketEventThread
{
public:
    TqeGetList(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID, TqeLFilter AFilter);

protected:
    void DoExecute() override;

private:
    TqeLFilter FFilter;
};

namespace QeItems {
// The totals of the items ordered for the current goods and of those it can use.
void GetTotalInfos(TqecrKernel& ACore, TcaTotalInfo& ASelected, TcaTotalInfo& AUsable);
}  // namespace QeItems

void GetList(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void SetVisibleRange(TqecrKernel* ACore, const nlohmann::ordered_json* AContext);
