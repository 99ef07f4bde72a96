#pragma once
// Inside the media library: option templates turned into argument vectors and the run
// protocol shared by the media object's ffmpeg and ImageMagick jobs.

#include "VMMedia.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace VMToolRun {

using TStages = QList<QStringList>;

// The template cut into programs and their arguments (a bare "|" starts the next one).
TStages ParseTemplate(const QString& ATemplate);
// Every occurrence of AName inside any argument replaced by AValue (case-sensitive).
void FillText(TStages& AStages, const QString& AName, const QString& AValue);
// An argument that is exactly AName becomes the options of AValue (none when it is
// empty); elsewhere AName is replaced as text.
void FillOptions(TStages& AStages, const QString& AName, const QString& AValue);
// Removes every argument equal to AOption, without regard to case.
void RemoveOption(TStages& AStages, const QString& AOption);

// A file as ffmpeg must read it: absolute, behind the "file:" protocol. A trailing "/"
// stays.
QString FFmpegFile(const QString& APath);
// A file as ImageMagick must read it: absolute, behind the coder of its extension.
QString MagickFile(const QString& APath);
// The stages as one line, for the log.
QString CommandText(const TStages& AStages);

// Steps shared before a run: the output's folder made and the old output deleted; false
// when the folder cannot be made.
bool PrepareOutput(const QString& AOutput);
// True when the file exists and is not empty.
bool HasOutput(const QString& AOutput);

// Starts AStages (the tool first) in ACurrentDir and waits for the end: on the media
// object's console runner with AEvent as both of its receive events (restored on every
// path), or, without an event or with ADirect, on a runner of its own polled every 50 ms.
// Logs "<ALogName> 呼出 成功:" or "... 失敗:" with the command line. The caller holds the
// media lock. True when the tool started.
bool Execute(TVMMedia& AMedia, const QString& ALogName, const TStages& AStages, const QString& ACurrentDir,
             const TVMMedia::TciReceiveEvent& AEvent, bool ADirect = false);

// Ends the runner's program(s) now, whether or not the runner allows killing; the caller
// still waits for the run's end.
void Kill(TVMConsoleIO& AIO);

}  // namespace VMToolRun
