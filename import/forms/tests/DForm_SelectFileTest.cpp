/*
 * Drives the folder picker without showing it. A test builds a dialog, fills its argument
 * properties, lets a chooser callback play the customer inside Execute, and then reads the result
 * properties. The medium is an ordinary test folder that a fake mount table presents as a
 * removable drive. The drive system, the message box handler and the chooser are process-wide
 * hooks, so TearDown has to reset them before the next test.
 */
#include "DForm_SelectFile.h"

#include "VERarSystem.h"
#include "VMDriveSystem.h"
#include "VMPortableDeviceFake.h"
#include "VMProperties.h"
#include "VMTestDir.h"
#include "VMWPD.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// One removable medium mounted on a test folder.
class TOneMedium : public TVMDriveSystem
{
public:
    explicit TOneMedium(const QString& AMountPoint) : FMountPoint(AMountPoint) {}
    QList<TVMMount> Mounts() const override
    {
        // The fixed root stands beside the medium so that the picker has both kinds to tell apart;
        // the tree test expects the medium between home and "/".
        return {{1, u"8:0"_s, u"/"_s, u"ext4"_s, u"/dev/nvme0n1p1"_s}, {2, u"8:17"_s, FMountPoint, u"vfat"_s, u"/dev/sdb1"_s}};
    }
    TVMDriveKind Kind(const TVMMount& AMount) const override
    {
        // Goes by the device name, which must match the second row of Mounts(); any other source
        // counts as fixed.
        return AMount.Source == u"/dev/sdb1"_s ? TVMDriveKind::dkRemovable : TVMDriveKind::dkFixed;
    }
    QString Label(const TVMMount&) const override { return QString(); }
    bool IsReady(const TVMMount&) const override { return true; }
    qint64 FreeBytes(const TVMMount&) const override { return -1; }

private:
    QString FMountPoint;
};

class SelectFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests compare Card as text with the paths the tree answers, so it is normalised
        // first: no trailing or doubled separators.
        Card = QDir::cleanPath(Dir.File(u"card"_s));
        QDir().mkpath(Card + u"/DCIM/100ABC"_s);
        QDir().mkpath(Card + u"/.hidden"_s);
        VMSetDriveSystem(std::make_shared<TOneMedium>(Card));
        // Answers at once, since nobody is there to close a real box, and keeps the text so that a
        // test can count the refusals.
        VMSetMessageBoxHandler([this](const QString& AText, QObject*, int) {
            Boxes << AText;
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The chooser stays set after Run returns and may hold references to a finished test's
        // locals, so it must not survive the test.
        TDFormSelectFile::SetChooser({});
        VMSetMessageBoxHandler({});
        VMSetDriveSystem(nullptr);
    }

    // Runs the dialog with AChoose acting for the customer.
    int Run(TDFormSelectFile& ADialog, const std::function<void(TDFormSelectFile&)>& AChoose)
    {
        TDFormSelectFile::SetChooser(AChoose);
        return ADialog.Execute();
    }

    VMTestDir Dir;
    QString Card;
    QStringList Boxes;
};

TEST_F(SelectFile, ArgumentsEnableTheKeyButtonsAndSelectTheLatestFolder)
{
    {
        TDFormSelectFile dialog;
        dialog.ArgumentProps().SetBoolean(u"EnabledInputShareKeyButton"_s, true);
        dialog.ArgumentProps().SetString(u"LatestDir"_s, Card + u"/DCIM/100ABC"_s);
        // By the time the chooser runs, Execute must have applied the arguments and selected the
        // folder, even though the window is never shown. This chooser closes nothing; only the
        // checks inside it matter.
        Run(dialog, [&](TDFormSelectFile& D) {
            EXPECT_TRUE(D.InputShareKeyButton()->isEnabled());
            EXPECT_FALSE(D.SendAnywhereButton()->isEnabled()) << "a missing argument reads as false";
            EXPECT_EQ(D.SelectedPath(), Card + u"/DCIM/100ABC"_s);
            EXPECT_FALSE(D.isVisible());
        });
    }
    {
        TDFormSelectFile dialog;
        dialog.ArgumentProps().SetBoolean(u"EnabledSendAnywhereButton"_s, true);
        // SetUp never creates this folder, so the path is well formed but leads nowhere.
        dialog.ArgumentProps().SetString(u"LatestDir"_s, Card + u"/gone"_s);
        Run(dialog, [&](TDFormSelectFile& D) {
            EXPECT_FALSE(D.InputShareKeyButton()->isEnabled());
            EXPECT_TRUE(D.SendAnywhereButton()->isEnabled());
            EXPECT_EQ(D.Tree()->currentItem(), nullptr) << "a folder that is gone leaves the tree at the top";
        });
    }
}

TEST_F(SelectFile, TheTreeListsHomeTheMediaAndHiddenFolders)
{
    TDFormSelectFile dialog;
    Run(dialog, [&](TDFormSelectFile& D) {
        QStringList labels;
        for (int i = 0; i < D.Tree()->topLevelItemCount(); ++i) labels << D.Tree()->topLevelItem(i)->text(0);
        EXPECT_EQ(labels.first(), QDir::homePath());
        // Compares the whole rest of the list, so an extra or missing top-level node fails as well
        // as a wrong order.
        EXPECT_EQ(labels.mid(1), (QStringList{Card, u"/"_s})) << "the medium, then the file system";
        EXPECT_FALSE(D.HasDevicesNode());
        // A directory listing without QDir::Hidden would skip the dot folder, and SelectPath would
        // then answer false.
        ASSERT_TRUE(D.SelectPath(Card + u"/.hidden"_s));
        EXPECT_EQ(D.SelectedPath(), Card + u"/.hidden"_s);
    });
}

TEST_F(SelectFile, OKAnswersTheFolderOrTheMediumRoot)
{
    const struct
    {
        QString Select;
        QString Dir;
        QString Name;
    } cases[] = {
        {Card, Card + u"/"_s, QString()},
        {Card + u"/DCIM/100ABC"_s, Card + u"/DCIM/100ABC"_s, u"100ABC"_s},
    };
    for (const auto& c : cases) {
        TDFormSelectFile dialog;
        const int result = Run(dialog, [&](TDFormSelectFile& D) {
            // A failed ASSERT leaves only the lambda. ClickOK is then skipped, and the check of
            // the result below fails too.
            ASSERT_TRUE(D.SelectPath(c.Select));
            D.ClickOK();
        });
        EXPECT_EQ(result, QDialog::Accepted);
        const TVMProperties& r = dialog.ResultProps();
        EXPECT_EQ(r.GetString(u"SelectedDir"_s), c.Dir);
        EXPECT_EQ(r.GetString(u"Name"_s), c.Name);
        // The default passed is true, so a key missing from the results fails here: the dialog
        // must really have stored false.
        EXPECT_FALSE(r.GetBoolean(u"IsPortableDeviceID"_s, true));
        EXPECT_FALSE(r.GetBoolean(u"InputShareKey"_s, true));
    }
}

TEST_F(SelectFile, NeitherAFolderNorADeviceKeepsTheDialogOpen)
{
    TDFormSelectFile dialog;
    const int result = Run(dialog, [&](TDFormSelectFile& D) {
        D.ClickOK();  // nothing selected
        ASSERT_TRUE(D.SelectPath(Card + u"/DCIM"_s));
        // The node was made while the folder existed and is still selected, so the second OK is
        // refused only if the dialog looks at the disk again.
        QDir(Card + u"/DCIM"_s).removeRecursively();  // removed meanwhile
        D.ClickOK();
        // A QDialog starts with result 0, which is Rejected, so this shows that neither refused OK
        // has accepted the dialog.
        EXPECT_EQ(D.result(), QDialog::Rejected);
        ASSERT_TRUE(D.SelectPath(Card));
        D.ClickOK();
    });
    // Two copies of the text, one for each refused OK; the third OK, on the existing medium, must
    // add none.
    EXPECT_EQ(Boxes, QStringList(2, u"フォルダ・デバイスの取得に失敗しました。"_s));
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.ResultProps().GetString(u"SelectedDir"_s), Card + u"/"_s);
}

TEST_F(SelectFile, DevicesAreOfferedOnlyWhenUsable)
{
    VMTestDir devices;
    devices.Write(u"phone/Internal/DCIM/a.jpg"_s, "jpeg");
    devices.Write(u"phone.device.json"_s,
                  R"({"id": "usb:1:2", "friendlyName": "Pixel", "manufacturer": "Maker", "description": "Phone"})");
    // Declared outside the loop because each dialog keeps only a pointer to it, so it has to
    // outlive them.
    TVMPortableDevices access(std::make_shared<TVMPortableDeviceFake>(devices.Path()));

    for (const bool usable : {false, true}) {
        TDFormSelectFile dialog;
        dialog.SetDevices(&access);
        dialog.ArgumentProps().SetBoolean(u"PortableDeviceUsable"_s, usable);
        const int result = Run(dialog, [&](TDFormSelectFile& D) {
            EXPECT_EQ(D.HasDevicesNode(), usable);
            // The device access is set in both rounds, so the argument alone makes the difference.
            // Without the node SelectDevice answers false, nothing is clicked, and Execute answers
            // Rejected.
            if (D.SelectDevice(u"usb:1:2"_s)) D.ClickOK();
        });
        if (!usable) {
            EXPECT_EQ(result, QDialog::Rejected);
            continue;
        }
        EXPECT_EQ(result, QDialog::Accepted);
        const TVMProperties& r = dialog.ResultProps();
        EXPECT_TRUE(r.GetBoolean(u"IsPortableDeviceID"_s, false));
        EXPECT_EQ(r.GetString(u"SelectedDir"_s), u"usb:1:2"_s);
        EXPECT_EQ(r.GetString(u"Name"_s), u"Pixel"_s);
    }
}

TEST_F(SelectFile, KeyButtonsAndCancel)
{
    // Member pointers let one loop press all three buttons; a null Key marks the one that leaves
    // no flag in the results.
    const struct
    {
        void (TDFormSelectFile::*Click)();
        const char16_t* Key;
        int Result;
    } cases[] = {{&TDFormSelectFile::ClickInputShareKey, u"InputShareKey", QDialog::Accepted},
                 {&TDFormSelectFile::ClickSendAnywhere, u"SendAnywhere", QDialog::Accepted},
                 {&TDFormSelectFile::ClickCancel, nullptr, QDialog::Rejected}};
    for (const auto& c : cases) {
        TDFormSelectFile dialog;
        // No argument enables the key buttons here, yet the Click methods still accept: they act
        // whatever the button's enabled state.
        EXPECT_EQ(Run(dialog, [&](TDFormSelectFile& D) { (D.*c.Click)(); }), c.Result);
        if (c.Key) {
            EXPECT_TRUE(dialog.ResultProps().GetBoolean(QString::fromUtf16(c.Key), false));
        }
        EXPECT_TRUE(dialog.ResultProps().GetString(u"SelectedDir"_s).isEmpty());
    }
}

}  // namespace
