#pragma once
// Shared set-up of the registration, eject-wait and latest-order tests: a kernel with its
// folders laid out under a temporary root, a catalog of the default extension table with a
// media object that renders PDF pages through poppler, pictures made by ImageMagick, and
// requests sent through the dispatcher.

#include "QeRecognizeTestKernel.h"

#include "VMCatalog.h"
#include "VMExts.h"
#include "VMMedia.h"
#include "VMTestDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <string>

class TRegisterTestBase : public ::testing::Test
{
protected:
    using json = nlohmann::ordered_json;

    TRegisterTestBase() = default;
    // The API's batching timers from ATimers.
    explicit TRegisterTestBase(TqeTimerFactory ATimers) : Kernel(std::move(ATimers)) {}

    void SetUp() override
    {
        Catalog.Exts().SetDefaultExtSetting();
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        if (!pdftoppm.isEmpty()) Media.XPDFBinRoot = QFileInfo(pdftoppm).absolutePath();
        Catalog.Media = &Media;
        Kernel.SetCatalog(&Catalog);
        Kernel.StartOrder(Dir.File(QStringLiteral("op")));
        Kernel.Recognize().WatcherInterval = 60000;
    }
    void TearDown() override { Kernel.SetCatalog(nullptr); }

    static bool HaveConvert() { return !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty(); }

    // A small picture made by ImageMagick at ARel under the test folder; the format follows
    // the extension.
    QString Picture(const QString& ARel, const QString& AColour = QStringLiteral("red"))
    {
        const QString path = Dir.File(ARel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString coder = QFileInfo(path).suffix().toLower() == QStringLiteral("png") ? QStringLiteral("png:")
                                                                                          : QStringLiteral("jpg:");
        QProcess convert;
        convert.start(QStringLiteral("convert"),
                      {QStringLiteral("-size"), QStringLiteral("16x12"), QStringLiteral("xc:") + AColour, coder + path});
        EXPECT_TRUE(convert.waitForFinished(20000) && convert.exitCode() == 0) << ARel.toStdString();
        return path;
    }

    // Copies a committed fixture to ARel under the test folder.
    QString Fixture(const QString& AName, const QString& ARel)
    {
        const QString path = Dir.File(ARel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(QStringLiteral(ORDAVINE_TEST_DATA_DIR "/") + AName, path));
        return path;
    }

    TqeRecognizeLocation* AddLocation(const QString& ARootRel, TqeRecognizeLocationType AType = TqeRecognizeLocationType::ltFolder,
                                      const QString& AName = QStringLiteral("Card"))
    {
        TqeRecognizeLocation location;
        location.LocationType = AType;
        location.OriginalLocationType = AType;
        location.Name = AName;
        location.Original = location.RootDir = Dir.File(ARootRel);
        return Kernel.Recognize().AddLocation(location);
    }

    // Sends AEvent and returns its one answer.
    json Ask(const char* AEvent, const json& AContext = json::object(), int AMs = 20000)
    {
        LastID = "r" + std::to_string(++FRequests);
        Kernel.Request(LastID.c_str(), AEvent, AContext);
        EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(LastID.c_str()).empty(); }, AMs)) << AEvent;
        const auto replies = Kernel.RepliesTo(LastID.c_str());
        return replies.empty() ? json() : replies.front();
    }

    // Groups the latest location's files, selects every group (unless told not to) and
    // registers them.
    json BuildAndRegister(bool ASelectAll = true)
    {
        const json built = Ask("SEC_BUILD_FILE_GROUP");
        EXPECT_EQ(built.value("success", false), true) << built.dump();
        if (ASelectAll) Ask("SEC_TOGGLE_FILE_GROUPS");
        return Ask("SEC_REGISTER_TO_CATALOG");
    }

    TcaItem* Item(const QString& ACaption) const
    {
        for (TcaItem* item : Catalog.Items().Snapshot())
            if (item->Caption() == ACaption) return item;
        return nullptr;
    }
    // The items' captions in name order.
    QStringList Captions() const
    {
        QStringList out;
        for (TcaItem* item : Catalog.Items().Snapshot()) out << item->Caption();
        out.sort();
        return out;
    }
    QString FileDir() const { return Kernel.Dirs().Work + QStringLiteral("$FILE/"); }

    VMTestDir Dir;
    TVMCatalog Catalog;
    TVMMedia Media;
    TRecognizeTestKernel Kernel;
    std::string LastID;

private:
    int FRequests = 0;
};
