/*
 * Gives the tests a scripted program to run in place of a real tool, and small real movies with
 * the means to inspect them. The constructor writes a Python script into the test folder, and
 * files beside it are the only link between the two: control files steer the script, and its
 * "calls" file is read back as argument lists. The script looks for a control when it runs, so one
 * must be set before the tool starts. The movie and probe helpers wait for their program and
 * return an empty value when it fails.
 */
#include "VMFakeTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

// The arguments are logged before "fail" is looked at, so a failing run is recorded too. A prefix
// is dropped only in front of a slash: "file:/tmp/a.jpg" becomes "/tmp/a.jpg", while a target that
// is still not absolute is not written.
const char kScript[] = R"(#!/usr/bin/python3
import sys, os, json, re, time
here = os.path.dirname(os.path.abspath(__file__))
def control(name):
    p = os.path.join(here, name)
    return open(p, 'rb').read() if os.path.exists(p) else None
with open(os.path.join(here, 'calls'), 'a') as f:
    f.write(json.dumps(sys.argv[1:]) + '\n')
sys.stdout.write('out 1\r\nout 2\r\n'); sys.stdout.flush()
sys.stderr.write('err 1\n'); sys.stderr.flush()
if control('fail') is not None:
    sys.exit(1)
target = sys.argv[-1] if len(sys.argv) > 1 else ''
target = re.sub(r'^[A-Za-z0-9]+:(?=/)', '', target)
frames = control('frames')
if frames is not None and '%8d' in target:
    for n in range(1, int(frames) + 1):
        open(target.replace('%8d', '%08d' % n), 'wb').write(b'frame')
elif target.startswith('/'):
    payload = control('payload')
    open(target, 'wb').write(payload if payload is not None else b'0123456789')
s = control('sleep')
if s is not None:
    time.sleep(float(s))
)";

}  // namespace

VMFakeTool::VMFakeTool(const VMTestDir& ADir, const QString& AName)
    : FDir(ADir)
{
    FPath = ADir.Write(QStringLiteral("tools/") + AName, kScript);
    // Without the execute bit the script could not be started as a program.
    QFile::setPermissions(FPath, QFile::permissions(FPath) | QFile::ExeOwner);
    QFile::link(QStringLiteral("/usr/bin/ffprobe"), ADir.File(QStringLiteral("tools/ffprobe")));
}

QList<QStringList> VMFakeTool::Calls() const
{
    QList<QStringList> calls;
    QFile f(FDir.File(QStringLiteral("tools/calls")));
    if (!f.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A line break ends every record, so the split leaves an empty piece after the last one.
        if (line.isEmpty()) continue;
        QStringList args;
        for (const QJsonValue& v : QJsonDocument::fromJson(line).array()) args << v.toString();
        calls << args;
    }
    return calls;
}

void VMFakeTool::Set(const QString& AControl, const QByteArray& AValue) const
{
    FDir.Write(QStringLiteral("tools/") + AControl, AValue);
}

void VMFakeTool::Unset(const QString& AControl) const
{
    QFile::remove(FDir.File(QStringLiteral("tools/") + AControl));
}

QString VMMakeMovie(const VMTestDir& ADir, const QString& AName, double ASeconds, int AFps, int AWidth, int AHeight,
                    bool AAudio, const QStringList& AExtra)
{
    const QString path = ADir.File(AName);
    // ffmpeg does not create missing folders for its output.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1x%2:rate=%3").arg(AWidth).arg(AHeight).arg(AFps)};
    if (AAudio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000");
    // Both generated sources are endless; this limit ends the movie.
    args << QStringLiteral("-t") << QString::number(ASeconds) << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
    if (AAudio) args << QStringLiteral("-c:a") << QStringLiteral("aac");
    // Options in AExtra come last before the output, and "file:" keeps a colon in the path from
    // being read as a protocol.
    args << AExtra << QStringLiteral("file:") + path;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return path;
}

QStringList VMProbe(const QString& AFile, const QString& AStream, const QString& AEntries)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), AStream,
             QStringLiteral("-show_entries"), QStringLiteral("stream=") + AEntries + QStringLiteral(":format=format_name"),
             QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), QStringLiteral("file:") + AFile});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}
