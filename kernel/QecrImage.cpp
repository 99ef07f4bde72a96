#include "QecrImage.h"

#include "QeDefine.h"
#include "VERarPath.h"
#include "VMLog.h"
#include "VMMedia.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

const QString ToolSection = u"TqecrImage.Initialize"_s;

bool IsProgram(const QString& APath)
{
    const QFileInfo info(APath);
    return info.isFile() && info.isExecutable();
}

// Logs AMessage the first time AKey comes by in this process.
void LogOnce(const QString& AKey, const QString& AMessage)
{
    static QMutex lock;
    static QSet<QString> logged;
    {
        QMutexLocker locker(&lock);
        if (logged.contains(AKey)) return;
        logged.insert(AKey);
    }
    VMLog(ToolSection, AMessage, TVMLogType::ltExclamation);
}

// AProgram when it is there, else the system's ASystemName found on PATH; AProgram again
// when the system has none either.
QString ProgramOrSystem(const QString& AProgram, const QString& ASystemName)
{
    if (IsProgram(AProgram)) return AProgram;
    const QString system = QStandardPaths::findExecutable(ASystemName);
    if (system.isEmpty()) {
        LogOnce(AProgram, u"ツールがありません:%1 (%2)"_s.arg(AProgram, ASystemName));
        return AProgram;
    }
    LogOnce(AProgram, u"システムのツールを使います:%1 -> %2"_s.arg(AProgram, system));
    return system;
}

}  // namespace

TqecrImage::TqecrImage(TqeServiceFactory AServices) : TqecrKernel(std::move(AServices)) {}

TqecrImage::~TqecrImage() = default;

void TqecrImage::Initialize(bool ACatalogTakeOver)
{
    TqecrKernel::Initialize(ACatalogTakeOver);
    if (!FMedia) return;
    const TqeFiles& files = Files();
    FMedia->LibRawIdentifyExe = ProgramOrSystem(files.LibRawIdentify, u"raw-identify"_s);
    FMedia->FFMPEGExe = ProgramOrSystem(files.FFMpeg, u"ffmpeg"_s);
    FMedia->ExifToolExe = ProgramOrSystem(files.ExifTool, u"exiftool"_s);
    FMedia->ImageMagickExe = ProgramOrSystem(files.ImageMagick, u"convert"_s);
    // The PDF tools are a folder: the one holding pdfinfo.
    const QString root = Dirs().XPDFRoot;
    const QString pdfinfo = ProgramOrSystem(VMIncludePathDelimiter(root) + u"pdfinfo"_s, u"pdfinfo"_s);
    FMedia->XPDFBinRoot = IsProgram(pdfinfo) ? VMIncludePathDelimiter(QFileInfo(pdfinfo).absolutePath()) : root;
}
