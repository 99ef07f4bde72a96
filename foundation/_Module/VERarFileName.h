#pragma once
// File names: free names for new files (random, numbered, temporary), temporary files
// opened as streams, and the pieces of a path or address. Paths use "/"; the root "/"
// plays the part of a drive root. A free name is free only when it is tested: create
// the file at once. None of these routines throws.

#include "VERarFile.h"

#include <QString>

#include <memory>

// AFolder with a trailing "/", APrefix, ALength random characters (16 when ALength is 0
// or less) and ASuffix, drawn again until no file of that name exists. Not created.
QString VMGetUniqueFileName(const QString& AFolder, const QString& APrefix, const QString& ASuffix, int ALength);

// A free name for the file AName in AFolder: AName itself when it is free (or AFolder
// does not exist), else the name filled into AFormat with the numbers from AStartNumber
// on, the extension kept. AFormat holds "%s" (the name without extension) then "%d",
// or "%d" alone: "%s_%d" from 1 turns a taken photo.jpg into photo_1.jpg, photo_2.jpg...
QString VMGetNumberedFileName(const QString& AFolder, const QString& AName, int AStartNumber, const QString& AFormat);

// The user's temporary folder with a trailing "/"; empty when it is not known.
QString VMGetTempPath();
// A free name in the temporary folder: APrefix, 16 random characters and ASuffix; without
// arguments "VM_TMP_" and no extension.
QString VMGetTempFileName(const QString& APrefix, const QString& ASuffix);
QString VMGetTempFileName();

// A new file with a free temporary name (VMGetTempFileName) opened for reading and
// writing; null when it cannot be made. Closing the stream does not delete the file.
std::unique_ptr<TVMFileStream> VMCreateTempFileStream(const QString& APrefix, const QString& ASuffix);
// APath opened for reading and writing: made new and empty (owner-only, never through
// an existing link) when no file is there, opened unchanged when one is. Null on failure.
std::unique_ptr<TVMFileStream> VMCreateTempFile(const QString& APath);

// There are no short (8.3) names here: the path itself.
QString VMGetShortPathName(const QString& APath, bool ACheckExists = false);

// The last non-blank name of APath ("/a/b/" gives b); else the text after the last "/".
QString VMExtractFileName(const QString& APath);
// The last non-empty "/" part of an address, its query kept; the address when none.
QString VMExtractURLFileName(const QString& AAddress);
// The name of the folder holding the last item: "/a/b/c.jpg" gives b, "c.jpg" gives
// c.jpg, no parts give "".
QString VMExtractParentName(const QString& APath);

// The folder of an existing file, or the folder above an existing folder, with a
// trailing "/". False when APath exists as neither or the answer would be the root.
bool VMGetParentFolder(const QString& APath, QString& AParent);
// That folder, or APath itself when there is none.
QString VMGetParentFolder(const QString& APath);

// The last name of APath, one trailing "/" ignored: "/a/b/" gives b, "b" gives b.
// False for an empty path and for the root.
bool VMExtractLastName(const QString& APath, QString& AName);
// That name, or "" when there is none.
QString VMExtractLastName(const QString& APath);
