#pragma once
// The folder picker of folder mode: a tree of folders (home, the mounted media, then the whole
// file system from "/", hidden folders included) and, when portable devices are usable, a node
// with the devices; the customer picks a folder or a device, or leaves through the buttons that
// switch to typing a shared-order password or a Send Anywhere key.
//
// Arguments (a missing key reads as false or empty): "EnabledInputShareKeyButton",
// "EnabledSendAnywhereButton", "LatestDir" (selected at start when it is an existing folder),
// "PortableDeviceUsable" (the devices node; it also needs a device access with a back end).
// Results after an accepted dialog: "InputShareKey", "SendAnywhere", "SelectedDir" (the folder,
// a drive root with its trailing "/", or the device's id), "Name" (the folder's name, empty at
// a drive root, or the device's display name), "IsPortableDeviceID".

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TVMPortableDevices;
class TVMProperties;

class TDFormSelectFile : public QDialog
{
    Q_OBJECT
public:
    // Kept above AOwner and centred on it.
    explicit TDFormSelectFile(QWidget* AOwner = nullptr);
    ~TDFormSelectFile() override;

    TVMProperties& ArgumentProps() { return *FArgument; }
    TVMProperties& ResultProps() { return *FResult; }
    // The device access the devices node lists (not owned).
    void SetDevices(TVMPortableDevices* AValue) { FDevices = AValue; }

    // Runs the dialog modally and answers QDialog::Accepted or QDialog::Rejected. With a
    // chooser set, the chooser acts in place of the customer and nothing is shown.
    int Execute();
    using TChooser = std::function<void(TDFormSelectFile& ADialog)>;
    static void SetChooser(TChooser AChooser);

    // --- What the customer does
    // Browses the tree to the folder APath (collapsing it first) and selects it; false when the
    // tree does not lead there.
    bool SelectPath(const QString& APath);
    // Selects the device of that id under the devices node; false when it is not listed.
    bool SelectDevice(const QString& AID);
    void ClickOK();
    void ClickCancel();
    void ClickInputShareKey();
    void ClickSendAnywhere();

    QTreeWidget* Tree() const { return FTree; }
    QPushButton* InputShareKeyButton() const { return FInputShareKey; }
    QPushButton* SendAnywhereButton() const { return FSendAnywhere; }
    // The folder path or device id of the selected node; empty for none.
    QString SelectedPath() const;
    // Whether the tree has the devices node.
    bool HasDevicesNode() const { return FDevicesNode != nullptr; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void FirstShow();
    void FillTree();
    QTreeWidgetItem* AddFolderNode(QTreeWidgetItem* AParent, const QString& APath, const QString& ALabel);
    void Populate(QTreeWidgetItem* AItem);

    std::unique_ptr<TVMProperties> FArgument;
    std::unique_ptr<TVMProperties> FResult;
    TVMPortableDevices* FDevices = nullptr;
    bool FShown = false;
    QLabel* FTitle = nullptr;
    QTreeWidget* FTree = nullptr;
    QTreeWidgetItem* FDevicesNode = nullptr;
    QPushButton* FInputShareKey = nullptr;
    QPushButton* FSendAnywhere = nullptr;
    QPushButton* FCancel = nullptr;
    QPushButton* FOK = nullptr;
};
