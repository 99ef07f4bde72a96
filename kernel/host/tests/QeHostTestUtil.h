#pragma once
// Helpers of the browser host tests: a kernel that carries a real UI API, a start-up
// setup over a temporary program folder, recorded message boxes and started programs,
// and a bounded wait on a script's answer in the page.

#include "Form_Main.h"
#include "QeAPI.h"
#include "QeClass.h"
#include "QeKernel.h"
#include "QecrAPI.h"
#include "VERarSystem.h"
#include "VMBuildConstants.h"
#include "VMDevInstallation.h"
#include "VMEncrypt.h"
#include "VMIniFile.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>

namespace QeHostTest {

class TTestCore final : public TqecrKernel, public TqeAPIHost
{
public:
    TTestCore() : FAPI(std::make_unique<TqeAPI>())
    {
        FAPI->SetCore(this);
        FAPI->Socket()->SetCore(this);
    }
    ~TTestCore() override
    {
        if (TqePigeon* pigeon = Pigeon()) {
            pigeon->SetStatus(TqePigeonStatus::sKill);
            pigeon->WaitComplete();
        }
        FAPI.reset();
    }
    TqeAPI* API() const override { return FAPI.get(); }
    void SaveSetting() override {}
    void LoadSetting() override { ++LoadSettingCalls; }
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
    int LoadSettingCalls = 0;

private:
    std::unique_ptr<TqeAPI> FAPI;
};

// What the form did to the outside world.
struct TRecord
{
    QStringList Boxes;
    QList<QPair<QString, QStringList>> Started;
    int Quits = 0;
};

// Message boxes are recorded for the life of the object.
class TBoxScope
{
public:
    explicit TBoxScope(TRecord& ARecord)
    {
        VMSetMessageBoxHandler([&ARecord](const QString& AText, QObject*, int) {
            ARecord.Boxes << AText;
            return IDOK;
        });
    }
    ~TBoxScope() { VMSetMessageBoxHandler({}); }
};

// An API-layer kernel that keeps no settings and starts no operation.
class TAPICore final : public TqecrAPI
{
public:
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

// A plain dark-cyan JPEG of the given size at AName under ADir.
inline QString WriteJpeg(const VMTestDir& ADir, const QString& AName, int AWidth, int AHeight)
{
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = ADir.File(AName);
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(image.save(path, "JPEG"));
    return path;
}

// The test page that drives the web-UI protocol (tests/support/ui).
inline QByteArray TestPage()
{
    QFile page(QStringLiteral(ORDAVINE_SOURCE_DIR "/tests/support/ui/TestPage.html"));
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

inline QString ProgramFolder(const VMTestDir& ADir) { return ADir.File(QStringLiteral("prog/")); }

// A program folder with the installer data (plain INI here) and the UI page.
inline void WriteProgram(const VMTestDir& ADir, const QByteArray& AIndexHtml, const QString& ASpecialCode = QStringLiteral("shop1"))
{
    ADir.Write(QStringLiteral("prog/!uninstall.dat"), "[:Installer]\r\nSpecialCode=" + ASpecialCode.toUtf8() + "\r\n");
    ADir.Write(QStringLiteral("prog/UI/index.html"), AIndexHtml);
}

inline TFormMainSetup MakeSetup(const VMTestDir& ADir, TRecord& ARecord)
{
    TFormMainSetup setup;
    setup.ProgramFolder = ProgramFolder(ADir);
    setup.EditionFolder = ADir.File(QStringLiteral("edition/"));
    setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TTestCore>()); };
    setup.LoadUninstallData = [](const QString& APath, TVMIniFile& AIni) {
        if (!QFileInfo::exists(APath)) return false;
        AIni.SetIniFile(APath);
        return true;
    };
    setup.IsProtectedFolder = [](const QString&) { return false; };
    setup.IsDebugMode = [] { return false; };
    setup.StartProgram = [&ARecord](const QString& AProgram, const QStringList& AArguments) {
        ARecord.Started.append({AProgram, AArguments});
        return true;
    };
    setup.Quit = [&ARecord] { ++ARecord.Quits; };
    setup.RuntimeAvailable = [] { return true; };
    return setup;
}

// Runs AScript in the page until it answers AExpected or ATimeoutMs pass; the last answer.
inline QString WaitForScript(QWebEnginePage* APage, const QString& AScript, const QString& AExpected,
                             int ATimeoutMs = 30000)
{
    // Shared with the callbacks: an answer that comes after its wait writes nothing gone.
    const auto last = std::make_shared<QString>();
    VMPumpUntil(
        [&] {
            const auto done = std::make_shared<bool>(false);
            APage->runJavaScript(AScript, [last, done](const QVariant& AValue) {
                *last = AValue.toString();
                *done = true;
            });
            VMPumpUntil([&] { return *done; });
            return *last == AExpected;
        },
        ATimeoutMs);
    return *last;
}

inline QByteArray PngOf(int ASide)
{
    QImage image(ASide, ASide, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// Writes APlain enciphered with the program key, as an installation keeps its data files.
inline void WriteEnciphered(const QString& APath, const QByteArray& APlain)
{
    ASSERT_TRUE(VMDevInstallation::WriteEnciphered(APath, APlain)) << APath.toStdString();
}

// An installation of shop7's edition whose server-data file names AEntryURL.
inline void WriteEditionInstallation(const VMTestDir& ADir, const QString& AEntryURL)
{
    WriteProgram(ADir, "<html></html>");
    const QString app = ProgramFolder(ADir);
    WriteEnciphered(app + QStringLiteral("!uninstall.dat"), "[:Installer]\r\nSpecialCode=shop7\r\n");
    WriteEnciphered(app + QStringLiteral("Datas/$SYSTEM/ordavine.dat"),
                    "[Server]\r\nURL=" + AEntryURL.toUtf8() + "\r\n[Info]\r\nRelease=12\r\n");
}

}  // namespace QeHostTest
