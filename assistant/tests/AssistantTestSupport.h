/*
 * SetUp points XDG_DATA_HOME at the test's own folder and only then calls VMInitConst, so that
 * VMLocalTempDir and the copy created there lie inside that folder. It then installs hooks that
 * append to the fixture's lists instead of starting programs or opening dialogs, and a test reads
 * those lists once the code under test has run. Environment, constants and hooks are process-wide,
 * so TearDown has to put them back before the next test.
 */
#pragma once
// Shared by the assistant's tests: a temporary data home (so the temporary folder and the
// clone lie in the test's folder), the boot hooks recorded, message boxes recorded and
// answered, and zip archives made from a table of entries.

#include "QeBoot.h"
#include "VERarSystem.h"
#include "VMConst.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"
#include "VMZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

struct TZipItem
{
    QString Name;  // with "/" between folders
    QByteArray Data;
    QFile::Permissions Mode = QFile::ReadOwner | QFile::WriteOwner;
};

// Writes the items into a folder of their own and zips that folder into AZipFile.
inline bool MakeZip(const VMTestDir& ADir, const QString& AZipFile, const QList<TZipItem>& AItems)
{
    // The counter lives as long as the process, so a later archive never picks up items left in
    // the folder of an earlier one.
    static int counter = 0;
    const QString source = ADir.File(u"zipsource%1"_s.arg(++counter));
    for (const TZipItem& item : AItems) {
        const QString path = source + u'/' + item.Name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(item.Data) != item.Data.size()) return false;
        // Closed before the folder is zipped, so that no buffered bytes are missing from the
        // archive.
        file.close();
        QFile::setPermissions(path, item.Mode);
    }
    TVMZip zip;
    if (!zip.NewZip(AZipFile, QString(), 0, TzpCompressionLevel::clNormal)) return false;
    if (!zip.AddFiles(source, QString(), u"*"_s, 0x1FF, QString())) return false;
    const bool saved = zip.SaveZip();
    zip.CloseZip();
    return saved;
}

inline QByteArray ReadFile(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AssistantFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        FSavedData = VMSaveEnv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", Dir.File(u"data"_s).toUtf8());
        VMInitConst();
        QDir().mkpath(VMLocalTempDir());
        TQeBootSetup setup;
        setup.Launch = [this](const QString& AProgram, const QStringList& AArguments) {
            Launched << qMakePair(AProgram, AArguments);
            return LaunchResult;
        };
        setup.EndProgram = [this] { ++Ends; };
        setup.ChooseFile = [this](QWidget*, const QString& ATitle, const QString& AFileName) {
            ChooserTitles << ATitle;
            Q_UNUSED(AFileName);
            // Choices is a queue: each call takes the front entry, and an empty queue answers like
            // a cancelled chooser.
            return Choices.isEmpty() ? QString() : Choices.takeFirst();
        };
        // A real file, because tests check that the copy is gone after the deferred deletions.
        Clone = VMLocalTempDir() + u"VMOVA_UPDATER_TESTCOPY00000000"_s;
        QFile clone(Clone);
        clone.open(QIODevice::WriteOnly);
        clone.write("#!/bin/sh\n");
        clone.close();
        QFile::setPermissions(Clone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setup.ProgramFile = Clone;
        QeSetBootSetup(setup);
        VMSetMessageBoxHandler([this](const QString& AText, QObject*, int) {
            Messages << AText;
            return BoxAnswer;
        });
    }

    void TearDown() override
    {
        // The form goes first, while the hooks that capture this fixture are still set.
        QeBootFreeMainForm();
        QeSetBootSetup({});
        VMSetMessageBoxHandler({});
        VMRestoreEnv("XDG_DATA_HOME", FSavedData);
        VMInitConst();
    }

    VMTestDir Dir;
    QString Clone;
    QList<QPair<QString, QStringList>> Launched;
    bool LaunchResult = true;
    int Ends = 0;
    QStringList Choices;
    QStringList ChooserTitles;
    QStringList Messages;
    int BoxAnswer = IDYES;

private:
    std::optional<QByteArray> FSavedData;
};
