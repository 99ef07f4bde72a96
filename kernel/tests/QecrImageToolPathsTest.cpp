#include "QecrImage.h"

#include "QeDefine.h"
#include "QeTestGoods.h"
#include "VMLogCapture.h"
#include "VMMedia.h"
#include "VMTestDir.h"

#include <QFile>
#include <QtGlobal>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// An image layer whose External folder and working folders lie under a test folder.
class TToolKernel final : public TqecrImage
{
public:
    using TqecrImage::TqecrImage;
    void DoForceEjectLatestLocation(QObject*) override {}

    void InitializeEnvironment() override
    {
        TqecrImage::InitializeEnvironment();
        TqeDirs& dirs = DirsRef();
        const QString op = OperationRoot() + u"Datas/"_s;
        dirs.Goods = ApplicationRoot() + u"Goods/"_s;
        dirs.Datas = ApplicationRoot() + u"Datas/"_s;
        dirs.SysTemp = op + u"$TEMP/"_s;
        dirs.Setting = op + u"$SYSTEM/"_s;
        dirs.Work = op + u"$WORK/"_s;
        dirs.DLWork = op + u"$DLWORK/"_s;
        dirs.SliceTemp = dirs.SysTemp + u"$SLICE/"_s;
        dirs.XPDFRoot = dirs.ExtApp + u"xpdf64/bin/"_s;
        TqeFiles& files = FilesRef();
        files.FFMpeg = dirs.ExtApp + u"ffmpeg64/bin/ffmpeg"_s;
        files.ExifTool = dirs.ExtApp + u"exiftool/exiftool"_s;
        files.ImageMagick = dirs.ExtApp + u"ImageMagick64/magick"_s;
        files.LibRawIdentify = dirs.ExtApp + u"libraw64/raw-identify"_s;
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

QString WriteProgram(const VMTestDir& ADir, const QString& AName)
{
    const QString path = ADir.Write(AName, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

class PathScope
{
public:
    explicit PathScope(const QString& APath) : FOld(qgetenv("PATH")) { qputenv("PATH", APath.toLocal8Bit()); }
    ~PathScope() { qputenv("PATH", FOld); }

private:
    QByteArray FOld;
};

// Tools in the program's External folder are used as they lie; a tool missing there is the
// system's one on PATH, and each such fall-back is logged once however often the kernel
// initialises. A tool the system lacks too keeps its External path.
TEST(QecrImageToolPathsTest, ExternalToolsFirstThenTheSystemsLoggedOnce)
{
    VMTestDir root;
    const QString app = root.Path() + u"/app/"_s;
    const QString exifTool = WriteProgram(root, u"app/External/exiftool/exiftool"_s);
    const QString pdfinfo = WriteProgram(root, u"app/External/xpdf64/bin/pdfinfo"_s);
    root.Write(u"app/External/ffmpeg64/bin/ffmpeg"_s, "not a program");  // not executable
    const QString sysFFMpeg = WriteProgram(root, u"bin/ffmpeg"_s);
    const QString sysConvert = WriteProgram(root, u"bin/convert"_s);
    WriteProgram(root, u"bin/exiftool"_s);
    PathScope path(root.File(u"bin"_s));  // no raw-identify anywhere

    QeTestGoods::TCatalog catalog;
    TVMMedia media;
    TqeServiceFactory services;
    services.CreateGoodsList = [] {
        auto list = std::make_unique<TcmGoodsList>();
        QeTestGoods::AddGoods(*list, u"PRA-1"_s, TcmGoodsSystemType::gstPrint);
        return list;
    };
    TToolKernel kernel(std::move(services));
    kernel.SetApplicationRoot(app);
    kernel.SetOperationRoot(root.Path() + u"/op/"_s);
    kernel.SetCatalog(&catalog);
    kernel.SetMedia(&media);
    kernel.InitializeEnvironment();
    kernel.InitializeMustClass();

    VMLogCapture log;
    kernel.Initialize(false);
    EXPECT_EQ(media.ExifToolExe, exifTool);
    EXPECT_EQ(media.XPDFBinRoot, app + u"External/xpdf64/bin/"_s);
    EXPECT_EQ(media.FFMPEGExe, sysFFMpeg);
    EXPECT_EQ(media.ImageMagickExe, sysConvert);
    EXPECT_EQ(media.LibRawIdentifyExe, kernel.Files().LibRawIdentify);
    // Tool runs are bounded once the image layer has started.
    EXPECT_EQ(media.ToolTimeoutMs, 60000);

    kernel.Initialize(true);
    QStringList toolLines;
    for (const TVMLogEntry& entry : log.Entries())
        if (entry.Section == u"VMMedia:SetToolPaths"_s) toolLines.append(entry.Message);
    // raw-identify, ffmpeg, convert and pdftoppm (pdfinfo's partner) are not in External.
    ASSERT_EQ(toolLines.size(), 4) << toolLines.join(u'\n').toStdString();
    EXPECT_TRUE(toolLines.filter(u"ffmpeg"_s).size() == 1 && toolLines.filter(sysFFMpeg).size() == 1);
    EXPECT_EQ(toolLines.filter(sysConvert).size(), 1);
    EXPECT_EQ(toolLines.filter(u"raw-identify"_s).size(), 1);

    // Without External PDF tools the folder is the system's that holds both.
    QFile::remove(pdfinfo);
    WriteProgram(root, u"bin/pdfinfo"_s);
    WriteProgram(root, u"bin/pdftoppm"_s);
    kernel.Initialize(true);
    EXPECT_EQ(media.XPDFBinRoot, root.File(u"bin"_s) + u"/"_s);
}

}  // namespace
