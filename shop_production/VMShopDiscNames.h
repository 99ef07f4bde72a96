#pragma once
// The place of an order's file on a disc and in its cloud data: the group folder and the
// file's name.

#include <QString>

class TVMFileEx;

// The file's property "Name" reduced to a file name (no folder parts; "." and ".." refused),
// else the file's own name.
QString VMDiscItemName(const TVMFileEx& AFile);
// (group code + 101) + "VELTM/", the group code from the file's property "GroupCode" (0).
QString VMDiscGroupFolder(const TVMFileEx& AFile);
