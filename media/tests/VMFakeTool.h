#pragma once
// Test helpers of the tool runs: a fake tool that records its argument lists, and tiny
// movies made by the real ffmpeg.

#include "VMTestDir.h"

#include <QList>
#include <QString>
#include <QStringList>

// A program "<folder>/tools/<AName>" that appends its arguments to "tools/calls" (one JSON
// list a line), prints "out 1" and "out 2" (CR LF) and "err 1" to standard error, and
// writes the file named by its last argument (a "file:" or coder prefix dropped) with
// the bytes of "tools/payload" (10 bytes when absent). "tools/frames" holding N writes
// N numbered frames for a "%8d.jpg" pattern instead; "tools/sleep" holding S sleeps S
// seconds after writing; "tools/fail" exits with 1 before writing. An ffprobe link to
// the real one lies beside it.
class VMFakeTool
{
public:
    VMFakeTool(const VMTestDir& ADir, const QString& AName);
    QString Path() const { return FPath; }
    QList<QStringList> Calls() const;
    void Set(const QString& AControl, const QByteArray& AValue) const;
    void Unset(const QString& AControl) const;

private:
    const VMTestDir& FDir;
    QString FPath;
};

// A movie of ASeconds at AFps frames per second and AWidth x AHeight (mpeg4), with a sine
// tone when AAudio; extra ffmpeg output options in AExtra. Empty on failure.
QString VMMakeMovie(const VMTestDir& ADir, const QString& AName, double ASeconds, int AFps, int AWidth, int AHeight,
                    bool AAudio, const QStringList& AExtra = {});

// ffprobe's "stream=<AEntries>" of the first video (or audio) stream and the format
// name, as "key=value" lines.
QStringList VMProbe(const QString& AFile, const QString& AStream, const QString& AEntries);
