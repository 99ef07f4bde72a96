#pragma once
// File lists of items as the kernel hands them to the goods list, and a disc split for tests.

#include "VMGoodsTestSupport.h"

#include <QString>

#include <functional>

// One item: "<code>.Selected" and, when given, "<code>.Num", plus GroupCode and Name.
inline TVMFileEx* VMAddItem(TVMFilesEx& AFiles, const QString& AName, const QString& ACode, bool ASelected = true,
                            qint32 ANum = -1, qint32 AGroup = 0)
{
    TVMFileEx* file = AFiles.Add();
    file->SetPath(QStringLiteral("/photos/") + AName);
    file->SetSize(1000);
    file->Props().SetString(QStringLiteral("Name"), AName);
    file->Props().SetInteger(QStringLiteral("GroupCode"), AGroup);
    if (!ACode.isEmpty()) file->Props().SetBoolean(ACode + QStringLiteral(".Selected"), ASelected);
    if (ANum >= 0) file->Props().SetInteger(ACode + QStringLiteral(".Num"), ANum);
    return file;
}

inline QStringList VMNames(const TVMFilesEx* AFiles)
{
    QStringList names;
    if (!AFiles) return names;
    for (const auto& file : AFiles->List())
        names.append(file->IsDir() ? QStringLiteral("#") + file->Path() : file->Props().GetString(QStringLiteral("Name")));
    return names;
}

// Fills discs of PerDisc files each, in list order; OnSplit sees every list it is given.
class VMChunkDiscSplitter : public TcmGoodsDiscSplitter
{
public:
    explicit VMChunkDiscSplitter(int APerDisc) : PerDisc(APerDisc) {}
    bool BuildDiscs(const TcmGoods& AGoods, const TVMFilesEx& AFiles, TcmGoodsDiscs& ADiscs) override
    {
        if (OnSplit) OnSplit(AGoods, AFiles);
        for (int i = 0; i < AFiles.Count(); ++i) {
            if (i % PerDisc == 0) ADiscs.push_back(std::make_unique<TVMFilesEx>());
            ADiscs.back()->Add(*AFiles.Items(i));
        }
        return !ADiscs.empty();
    }
    int PerDisc;
    std::function<void(const TcmGoods&, const TVMFilesEx&)> OnSplit;
};
