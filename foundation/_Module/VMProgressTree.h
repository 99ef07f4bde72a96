#pragma once
// A progress tree: a long job split into steps. Every node has a range and a position;
// a child owns a share of its parent's 100 percent, and a node with children reports the
// sum of its children's shares. A change of a node's position or detail text raises the
// change event of the node and then of every node above it, so one handler at the root
// can report the whole job.
//
// A node owns its children. Deleting a node deletes its subtree and takes it out of its
// parent's children; deleting raises no event. Not thread-safe: one thread builds and
// changes a tree, and handlers run on that thread before the change returns.

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class TVMProgress;
class TVMProperties;

// ASender: the node whose handler runs; AProgress: the node that changed.
using TVMProgressEvent = std::function<void(TVMProgress* ASender, TVMProgress* AProgress)>;

class TVMProgress
{
public:
    // A root: empty texts, range and position 0, no share, no parent, no handler.
    TVMProgress();
    ~TVMProgress();
    TVMProgress(const TVMProgress&) = delete;
    TVMProgress& operator=(const TVMProgress&) = delete;

    const QString& Tag() const { return FTag; }
    const QString& Subject() const { return FSubject; }
    const QString& Summary() const { return FSummary; }
    const QString& Detail() const { return FDetail; }
    // Raises the event when the text differs.
    void SetDetail(const QString& Value);

    quint32 Min() const { return FMin; }
    quint32 Max() const { return FMax; }
    quint32 Position() const { return FPosition; }
    // Raises the event when the value differs.
    void SetPosition(quint32 Value);

    // Share of the parent in percent, 0 to 100; any other value (-1 for a new node) takes
    // an equal part of what is left of 100 among this child and the ones after it.
    qint32 PercentOccupancy() const { return FPercentOccupancy; }
    void SetPercentOccupancy(qint32 Value) { FPercentOccupancy = Value; }

    // Not owned; nothing sets it by itself.
    TVMProperties* Properties() const { return FProperties; }
    void SetProperties(TVMProperties* Value) { FProperties = Value; }

    TVMProgress* Parent() const { return FParent; }
    qsizetype Count() const { return FChildren.size(); }
    TVMProgress* Children(qsizetype AIndex) const { return FChildren.at(AIndex); }

    const TVMProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TVMProgressEvent Value) { FOnProgress = std::move(Value); }

    // Appends a child with Position = AMin and no share of its own; raises no event.
    // Raises EVMException for a tag that a child already has (compared without case) and
    // for AMax < AMin, changing nothing.
    TVMProgress* AddChild(const QString& ATag, const QString& ASubject, const QString& ASummary,
                          const QString& ADetail, quint32 AMin, quint32 AMax,
                          TVMProgressEvent AOnProgress = {});
    // The first direct child whose tag equals ATag without case (not trimmed); null if none.
    TVMProgress* FindChild(const QString& ATag) const;
    // Deletes the child at AIndex with its subtree; EVMException for a bad index.
    void DeleteChild(qsizetype AIndex);
    // Takes AProgress out of the children without deleting it: the caller owns it then.
    // Null when it is not a child of this node.
    std::unique_ptr<TVMProgress> RemoveChild(TVMProgress* AProgress);
    // Deletes every child, from the last to the first.
    void ClearChildren();
    // Deletes, from the last to the first, every child whose tag begins with ATagPrefix
    // (with case; an empty prefix matches only an empty tag).
    void DeleteChildrenIfTagHeadMatch(const QString& ATagPrefix);

    void Initialize();              // Position := Min
    void Complete();                // Position := Max
    void Append(quint32 AValue);    // Position := Position + AValue, at most Max

    // Without children: the position's percentage of the range (0 for an empty range, 100
    // from the end of the range on). With children: the sum over the children, in order,
    // of trunc(share * child's percent / 100), each share capped by what is left of 100.
    quint32 GetPercent() const;
    quint32 Percent() const { return GetPercent(); }
    // Moves the position to Min + trunc((Max - Min) * min(Value, 100) / 100).
    void SetPercent(quint32 Value);

    // Calls this node's handler with (this, this), then each ancestor's, root last, with
    // (ancestor, this). A handler's exception escapes to the caller.
    void RaiseEvent();

private:
    QString FTag;
    QString FSubject;
    QString FSummary;
    QString FDetail;
    quint32 FMin = 0;
    quint32 FMax = 0;
    quint32 FPosition = 0;
    qint32 FPercentOccupancy = -1;
    TVMProperties* FProperties = nullptr;
    TVMProgress* FParent = nullptr;
    QList<TVMProgress*> FChildren;  // owned
    TVMProgressEvent FOnProgress;
};
