// A move between file systems makes the copy durable before the source goes.

#include "VERarFile.h"

#include "VERarSystem.h"
#include "VMException.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Answers 0 when stat fails, so SetUp can tell a missing folder from a real device number.
dev_t deviceOf(const QString& APath)
{
    struct stat st{};
    return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? st.st_dev : dev_t(0);
}

struct TSyncCall
{
    // Compared as a plain string, so a test must spell the path just as VMMoveFile hands it to the
    // sync.
    QString Path;
    QByteArray DestText;  // what the copy held when it was synced
    bool SourceThere;

    bool operator==(const TSyncCall&) const = default;
};

void PrintTo(const TSyncCall& ACall, std::ostream* AOut)
{
    *AOut << ACall.Path.toStdString() << " holding \"" << ACall.DestText.toStdString() << "\", source "
          << (ACall.SourceThere ? "there" : "gone");
}

class VERarFileMoveSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FOther = std::make_unique<QTemporaryDir>(u"/dev/shm/vmmovetest-XXXXXX"_s);
        // Both folders must lie on different devices: on a single one a move can be a plain
        // rename, which would leave no copy to sync.
        if (!FOther->isValid() || deviceOf(FOther->path()) == 0 || deviceOf(FOther->path()) == deviceOf(FDir.Path()))
            GTEST_SKIP() << "no second file system: /dev/shm is missing or on the work disk";
        FPreviousSleeper = VMSetRetrySleeper([](int) {});
        Source = FDir.Write(u"photo.jpg"_s, "the only copy");
        Dest = FOther->filePath(u"sub/photo.jpg"_s);
    }
    void TearDown() override
    {
        VMSetFileSync(nullptr);
        VMSetRetrySleeper(FPreviousSleeper);
    }

    // Records each sync; answers AFailure for the path AFailing, else syncs for real.
    void RecordSyncs(const QString& AFailing = QString(), int AFailure = 0)
    {
        // The hook replaces the real sync for the whole process until TearDown clears it. It
        // captures this, so it must not outlive the fixture.
        VMSetFileSync([this, AFailing, AFailure](int AFd, const QString& APath) {
            // The file is read back at the moment of the sync, which proves that the contents were
            // written before it. A folder has no text and is recorded with an empty one.
            Calls.push_back({APath, QFileInfo(APath).isFile() ? VMReadFileOrMark(APath) : QByteArray(), QFile::exists(Source)});
            if (APath == AFailing) return AFailure;
            return ::fsync(AFd) == 0 ? 0 : errno;
        });
    }

    VMTestDir FDir;
    std::unique_ptr<QTemporaryDir> FOther;
    TVMSleeper FPreviousSleeper;
    QString Source, Dest;
    std::vector<TSyncCall> Calls;
};

}  // namespace

TEST_F(VERarFileMoveSyncTest, TheCopyAndItsFolderAreSyncedWhileTheSourceStillExists)
{
    RecordSyncs();
    ASSERT_TRUE(VMMoveFile(Source, Dest));
    EXPECT_FALSE(QFile::exists(Source));
    EXPECT_EQ(VMReadFileOrMark(Dest), "the only copy");
    // The order counts: the file's contents first, then the folder entry that names it. Both
    // entries need the source still there.
    const std::vector<TSyncCall> expected = {
        {Dest, "the only copy", true},
        {FOther->filePath(u"sub"_s), QByteArray(), true},
    };
    EXPECT_EQ(Calls, expected);
}

// A copy that cannot be made durable does not cost the source: the move fails as any
// other failed move does and leaves no half copy behind.
TEST_F(VERarFileMoveSyncTest, AFailedSyncKeepsTheSource)
{
    // The first round fails on the file itself, the second on its folder, when the file's own sync
    // has already succeeded.
    for (const QString& failing : {Dest, FOther->filePath(u"sub"_s)}) {
        SCOPED_TRACE(failing.toStdString());
        // Each round starts with a fresh source and an empty record, so the second does not lean
        // on what the first left.
        FDir.Write(u"photo.jpg"_s, "the only copy");
        Calls.clear();
        RecordSyncs(failing, EIO);
        try {
            VMMoveFile(Source, Dest);
            ADD_FAILURE() << "the move reported success";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"VERar: File Move - Error"_s);
        }
        EXPECT_EQ(VMReadFileOrMark(Source), "the only copy");
        EXPECT_FALSE(QFile::exists(Dest));
        // Shows that the sync was reached. Without this, a move that failed earlier for another
        // reason would pass too.
        EXPECT_FALSE(Calls.empty());
    }
}
