#pragma once
// The place of an order's file on a disc and in its cloud data: the group folder and the
// file's name; and the head of a medium's log lines.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class TcmShopDataManager;
class TVMFileEx;
class TVMFilesEx;

// The file's property "Name" reduced to a file name (no folder parts; "." and ".." refused),
// else the file's own name.
QString VMDiscItemName(const TVMFileEx& AFile);
// (group code + 101) + "VELTM/", the group code from the file's property "GroupCode" (0).
QString VMDiscGroupFolder(const TVMFileEx& AFile);
// The targets of a medium's files, named with one pair of name dictionaries for the whole
// medium: each in ARoot + its group folder, its name limited to 64 bytes and made unique
// by the manager's GetLimitedFileName.
QStringList VMDiscTargetNames(TcmShopDataManager& AManager, const TVMFilesEx& AFiles, const QString& ARoot);
