/*
 * Moves the positions of a tree of job steps, reports each change and works out percentages on
 * demand. Initialize, Complete, Append and SetPercent all go through SetPosition, which drops a
 * value that changes nothing and otherwise lets RaiseEvent walk up the FParent chain. GetPercent
 * stores no result and recurses into the children at each call. FChildren holds raw owning
 * pointers, and a node's destructor unlinks it from its parent.
 */
#include "VMProgressTree.h"

#include "VERarNumber.h"
#include "VERarString.h"
#include "VMException.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

TVMProgress::TVMProgress() = default;

TVMProgress::~TVMProgress()
{
    // Children go first, while FChildren still exists: each child's destructor takes itself out of
    // that list, which is also what ends the loop in ClearChildren.
    ClearChildren();
    if (FParent) FParent->FChildren.removeOne(this);
}

void TVMProgress::SetDetail(const QString& Value)
{
    if (Value == FDetail) return;
    FDetail = Value;
    RaiseEvent();
}

void TVMProgress::SetPosition(quint32 Value)
{
    if (Value == FPosition) return;
    FPosition = Value;
    RaiseEvent();
}

TVMProgress* TVMProgress::AddChild(const QString& ATag, const QString& ASubject, const QString& ASummary,
                                   const QString& ADetail, quint32 AMin, quint32 AMax,
                                   TVMProgressEvent AOnProgress)
{
    if (FindChild(ATag)) throw EVMException(u"同じタグのアイテムが存在"_s, u"TVMProgress.AddChild"_s);
    if (AMax < AMin) throw EVMException(u"最小値・最大値が不正"_s, u"TVMProgress.AddChild"_s);
    auto child = std::make_unique<TVMProgress>();
    child->FTag = ATag;
    child->FSubject = ASubject;
    child->FSummary = ASummary;
    child->FDetail = ADetail;
    child->FMin = AMin;
    child->FMax = AMax;
    child->FPosition = AMin;
    child->FOnProgress = std::move(AOnProgress);
    child->FParent = this;
    // The smart pointer lets go only after the append, so the child is not leaked if the append
    // throws.
    FChildren.append(child.get());
    return child.release();
}

TVMProgress* TVMProgress::FindChild(const QString& ATag) const
{
    for (TVMProgress* child : FChildren)
        if (VMSameText(child->FTag, ATag, false, false)) return child;
    return nullptr;
}

void TVMProgress::DeleteChild(qsizetype AIndex)
{
    if (AIndex < 0 || AIndex >= FChildren.size())
        throw EVMException(u"インデックスが不正"_s, u"TVMProgress.DeleteChild"_s);
    delete FChildren.at(AIndex);  // takes itself out of FChildren
}

std::unique_ptr<TVMProgress> TVMProgress::RemoveChild(TVMProgress* AProgress)
{
    const qsizetype index = FChildren.indexOf(AProgress);
    if (index < 0) return nullptr;
    FChildren.removeAt(index);
    // Without a parent, the node's events stop at the node itself and its destructor no longer
    // reaches into this list.
    AProgress->FParent = nullptr;
    return std::unique_ptr<TVMProgress>(AProgress);
}

void TVMProgress::ClearChildren()
{
    while (!FChildren.isEmpty()) delete FChildren.last();
}

void TVMProgress::DeleteChildrenIfTagHeadMatch(const QString& ATagPrefix)
{
    // Backwards, because a deleted child leaves the list and shifts those behind it.
    for (qsizetype i = FChildren.size() - 1; i >= 0; --i)
        if (VMStartsWith(FChildren.at(i)->FTag, ATagPrefix, true)) delete FChildren.at(i);
}

void TVMProgress::Initialize()
{
    SetPosition(FMin);
}

void TVMProgress::Complete()
{
    SetPosition(FMax);
}

void TVMProgress::Append(quint32 AValue)
{
    // Summed wide so that a large step cannot wrap round below Max.
    SetPosition(quint32(std::min<quint64>(quint64(FPosition) + AValue, FMax)));
}

quint32 TVMProgress::GetPercent() const
{
    if (FChildren.isEmpty()) {
        // The signed 64-bit differences let a position below Min come out negative instead of
        // wrapping round.
        const int percent = VMPercent(qint64(FPosition) - qint64(FMin), qint64(FMax) - qint64(FMin));
        return quint32(std::max(percent, 0));
    }
    // Whole-number shares keep "remaining" whole, so children that all take the equal
    // part still add up to 100 when complete (33 + 33 + 34).
    double remaining = 100.0;
    quint64 sum = 0;
    const qsizetype count = FChildren.size();
    for (qsizetype i = 0; i < count; ++i) {
        const TVMProgress* child = FChildren.at(i);
        const qint32 occupancy = child->FPercentOccupancy;
        // Occupancies of 50, -1 and -1 give shares of 50, floor(50 / 2) = 25 and 25; a share of 25
        // at 50 percent adds trunc(12.5) = 12.
        double share = occupancy >= 0 && occupancy <= 100 ? double(occupancy)
                                                          : std::floor(remaining / double(count - i));
        if (share > remaining) share = remaining;
        remaining -= share;
        sum += quint64(std::trunc(share * double(child->GetPercent()) / 100.0));
    }
    return quint32(sum);
}

void TVMProgress::SetPercent(quint32 Value)
{
    const quint32 percent = std::min<quint32>(Value, 100);
    // In a range of 10 to 20, a Value of 55 gives trunc(5.5) = 5, so position 15.
    const double step = std::trunc(double(FMax - FMin) * double(percent) / 100.0);
    const quint64 position = std::min<quint64>(quint64(FMin) + quint64(step), FMax);
    SetPosition(quint32(position));
}

void TVMProgress::RaiseEvent()
{
    // FParent is read after each handler returns, so a handler must not delete this node or one
    // above it.
    if (FOnProgress) FOnProgress(this, this);
    for (TVMProgress* node = FParent; node; node = node->FParent)
        if (node->FOnProgress) node->FOnProgress(node, this);
}
