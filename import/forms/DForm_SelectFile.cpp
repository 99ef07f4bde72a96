/*
 * Shows a modal dialog with a tree of folders, mounted media and portable devices, and turns the
 * chosen node into a set of result properties. The tree is built once, on the first show or on the
 * first programmatic selection, so the argument properties have to be filled before either. Folder
 * nodes read their subfolders only when expanded, and selecting a path drives that same lazy
 * reading level by level. Each node carries its kind and path in item data roles, which the OK
 * handler reads back to fill the result. An installed chooser callback can take the place of the
 * interactive dialog, working on the same tree and result code.
 */
#include "DForm_SelectFile.h"

#include "VERarDrive.h"
#include "VERarFile.h"
#include "VERarSystem.h"
#include "VMDriveSystem.h"
#include "VMProperties.h"
#include "VMWPD.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Starts at 1 because an item without a stored kind, or no item at all, reads as 0 and must match
// none of these.
enum TNodeKind { nkFolder = 1, nkDevice, nkDevices };
constexpr int kKindRole = Qt::UserRole;
// A folder path for nkFolder but a device ID for nkDevice, so check the kind before using it as a
// path. The nkDevices heading stores none and reads as empty.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kNameRole = Qt::UserRole + 2;
// Unset on a new node, which reads as false: its subfolders have not been read yet.
constexpr int kPopulatedRole = Qt::UserRole + 3;

// The function-local static is shared by all instances of the dialog and is empty until SetChooser
// fills it.
TDFormSelectFile::TChooser& Chooser()
{
    static TDFormSelectFile::TChooser chooser;
    return chooser;
}

int KindOf(const QTreeWidgetItem* AItem)
{
    return AItem ? AItem->data(0, kKindRole).toInt() : 0;
}

QString PathOf(const QTreeWidgetItem* AItem)
{
    return AItem ? AItem->data(0, kPathRole).toString() : QString();
}

// Whether APath is AFolder or lies below it.
bool IsAtOrBelow(const QString& APath, const QString& AFolder)
{
    // Only AFolder is cleaned here, so APath must already be clean. The added slash keeps siblings
    // apart: "/media/usb/" becomes "/media/usb", which holds "/media/usb/a" but not "/media/usb2".
    // The root stays "/" because "//" would match no clean path.
    const QString folder = QDir::cleanPath(AFolder);
    return APath == folder || APath.startsWith(folder == u"/"_s ? folder : folder + u'/');
}

}  // namespace

TDFormSelectFile::TDFormSelectFile(QWidget* AOwner)
    : QDialog(AOwner), FArgument(std::make_unique<TVMProperties>()), FResult(std::make_unique<TVMProperties>())
{
    setObjectName(u"DFormSelectFile"_s);
    setWindowTitle(u" "_s);
    // With CustomizeWindowHint only the hints named here apply, so the title bar gets no close
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    resize(894, 558);
    QFont font(u"Tahoma"_s);
    font.setPixelSize(11);
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FTitle = new QLabel(u"読み込むフォルダを選択してください。"_s, this);
    FTitle->setFixedHeight(40);
    QFont titleFont(u"Tahoma"_s);
    titleFont.setPixelSize(19);
    FTitle->setFont(titleFont);
    FTitle->setStyleSheet(u"color: rgb(133, 195, 57); padding-left: 8px;"_s);
    layout->addWidget(FTitle);

    FTree = new QTreeWidget(this);
    FTree->setObjectName(u"ExplorerTree"_s);
    FTree->setHeaderHidden(true);
    FTree->setColumnCount(1);
    QFont treeFont(u"Tahoma"_s);
    treeFont.setPixelSize(16);
    FTree->setFont(treeFont);
    FTree->setStyleSheet(u"QTreeView::item { height: 24px; }"_s);
    FTree->setEnabled(false);  // active from the first show
    // Subfolders are read at the moment a node opens, which avoids walking whole drives up front.
    connect(FTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* AItem) { Populate(AItem); });
    layout->addWidget(FTree, 1);

    auto* strip = new QWidget(this);
    strip->setFixedHeight(64);
    auto* buttons = new QHBoxLayout(strip);
    buttons->setContentsMargins(8, 8, 8, 8);
    FInputShareKey = new QPushButton(u"ソルベナサービス パスワード入力"_s, strip);
    FSendAnywhere = new QPushButton(u"SendAnywhere コード入力"_s, strip);
    for (QPushButton* button : {FInputShareKey, FSendAnywhere}) {
        button->setFixedSize(249, 48);
        // Both stay disabled until FirstShow reads their switches from FArgument.
        button->setEnabled(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    FCancel = new QPushButton(u"キャンセル"_s, strip);
    FOK = new QPushButton(u"OK"_s, strip);
    FOK->setDefault(true);
    buttons->addWidget(FCancel);
    buttons->addWidget(FOK);
    layout->addWidget(strip);

    connect(FInputShareKey, &QPushButton::clicked, this, &TDFormSelectFile::ClickInputShareKey);
    connect(FSendAnywhere, &QPushButton::clicked, this, &TDFormSelectFile::ClickSendAnywhere);
    connect(FCancel, &QPushButton::clicked, this, &TDFormSelectFile::ClickCancel);
    connect(FOK, &QPushButton::clicked, this, &TDFormSelectFile::ClickOK);
}

TDFormSelectFile::~TDFormSelectFile() = default;

void TDFormSelectFile::SetChooser(TChooser AChooser)
{
    Chooser() = std::move(AChooser);
}

int TDFormSelectFile::Execute()
{
    // The chooser branch never enters exec(), so a chooser that neither accepts nor rejects must
    // still yield Rejected, also after an earlier accepted run.
    setResult(QDialog::Rejected);
    if (const TChooser chooser = Chooser()) {
        // No show event comes on this branch, so the tree has to be filled here before the chooser
        // selects in it.
        FirstShow();
        chooser(*this);
        return result();
    }
    return exec();
}

void TDFormSelectFile::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    if (QWidget* owner = parentWidget())
        move(owner->geometry().center() - QPoint(width() / 2, height() / 2));
    FirstShow();
}

void TDFormSelectFile::FirstShow()
{
    if (FShown) return;
    // Set before the work below, because SelectPath calls FirstShow again and would otherwise
    // recurse without end.
    FShown = true;
    FillTree();
    FTree->setEnabled(true);
    FInputShareKey->setEnabled(FArgument->GetBoolean(u"EnabledInputShareKeyButton"_s, false));
    FSendAnywhere->setEnabled(FArgument->GetBoolean(u"EnabledSendAnywhereButton"_s, false));
    const QString latest = FArgument->GetString(u"LatestDir"_s);
    // A remembered folder that is gone is skipped. The result of SelectPath is not needed, since
    // the dialog works without a preselection.
    if (!latest.isEmpty() && VMDirectoryExists(latest)) SelectPath(latest);
}

void TDFormSelectFile::FillTree()
{
    FTree->clear();
    // clear() has deleted the old node, and SelectDevice takes a null pointer to mean that no
    // devices are listed.
    FDevicesNode = nullptr;
    const QString home = QDir::homePath();
    if (VMDirectoryExists(home)) AddFolderNode(nullptr, home, home);

    // The mounted media, each at its root; at one mount point the latest mount counts.
    const auto system = VMDriveSystem();
    QHash<QString, TVMMount> top;
    // insert() replaces the value of an existing key, so the last mount in the list wins.
    for (const TVMMount& mount : system->Mounts()) top.insert(QDir::cleanPath(mount.MountPoint), mount);
    QStringList media;
    for (auto it = top.cbegin(); it != top.cend(); ++it)
        if (it.key() != u"/"_s && system->Kind(it.value()) != TVMDriveKind::dkFixed) media << it.key();
    QCollator collator;
    // Digits compare as numbers, so "usb2" sorts before "usb10".
    collator.setNumericMode(true);
    std::sort(media.begin(), media.end(), [&](const QString& A, const QString& B) { return collator.compare(A, B) < 0; });
    for (const QString& point : media) {
        const QString root = point + u'/';
        const QString label = VMGetVolumeLabel(root);
        AddFolderNode(nullptr, root, label.isEmpty() ? point : label + u" ("_s + point + u')');
    }
    // Holds every absolute path, so SelectPath falls back to it when no home or media node is
    // closer.
    AddFolderNode(nullptr, u"/"_s, u"/"_s);

    if (FArgument->GetBoolean(u"PortableDeviceUsable"_s, false) && FDevices && FDevices->HasBackend()) {
        FDevicesNode = new QTreeWidgetItem(FTree, {u"ポータブルデバイス"_s});
        FDevicesNode->setData(0, kKindRole, nkDevices);
        FDevices->RefreshDevices();
        for (const TVMPortableDevice& device : FDevices->Devices()) {
            // The first non-blank text wins: friendly name, description, then the ID, so that a
            // node is never shown without a label.
            QString name = device.FriendlyName.trimmed();
            if (name.isEmpty()) name = device.Description.trimmed();
            if (name.isEmpty()) name = device.ID;
            auto* item = new QTreeWidgetItem(FDevicesNode, {name});
            item->setData(0, kKindRole, nkDevice);
            item->setData(0, kPathRole, device.ID);
            // Kept for ClickOK, which returns it as the name of the device.
            item->setData(0, kNameRole, name);
        }
        FDevicesNode->setExpanded(true);
    }
}

QTreeWidgetItem* TDFormSelectFile::AddFolderNode(QTreeWidgetItem* AParent, const QString& APath, const QString& ALabel)
{
    auto* item = AParent ? new QTreeWidgetItem(AParent, {ALabel}) : new QTreeWidgetItem(FTree, {ALabel});
    item->setData(0, kKindRole, nkFolder);
    item->setData(0, kPathRole, APath);
    // Shows an expander although no child exists yet; without it the user could not open the node
    // and trigger Populate.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void TDFormSelectFile::Populate(QTreeWidgetItem* AItem)
{
    // Device nodes have no folder to read, and a folder is read only once, so expanding it again
    // adds no duplicates.
    if (KindOf(AItem) != nkFolder || AItem->data(0, kPopulatedRole).toBool()) return;
    AItem->setData(0, kPopulatedRole, true);
    const QString path = PathOf(AItem);
    // Hidden folders are included, which also lets SelectPath descend through them.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) AddFolderNode(AItem, QDir::cleanPath(entry.absoluteFilePath()), entry.fileName());
    // Takes back the expander that AddFolderNode forced on, now that the folder is known to have
    // no subfolders.
    if (entries.isEmpty()) AItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Returns false when no top node holds the path or a level on the way is not found; the current
// item is set only on success.
bool TDFormSelectFile::SelectPath(const QString& APath)
{
    FirstShow();
    const QString target = QDir::cleanPath(APath);
    // The top node that holds the path most closely.
    QTreeWidgetItem* node = nullptr;
    qsizetype best = -1;
    for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = FTree->topLevelItem(i);
        const QString folder = QDir::cleanPath(PathOf(top));
        // The longest matching folder wins. With "/home/u" and "/" on top, the target
        // "/home/u/docs" gives lengths 7 and 1, so the walk starts at the home node. On equal
        // length the earlier node stays.
        if (KindOf(top) != nkFolder || !IsAtOrBelow(target, folder) || folder.size() <= best) continue;
        node = top;
        best = folder.size();
    }
    if (!node) return false;
    FTree->collapseAll();
    while (QDir::cleanPath(PathOf(node)) != target) {
        node->setExpanded(true);
        // Makes sure the children exist before the search below; if the expansion already read
        // them, this returns at once.
        Populate(node);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (IsAtOrBelow(target, PathOf(node->child(i)))) next = node->child(i);
        // The target no longer exists or could not be listed, so there is no deeper node to
        // follow.
        if (!next) return false;
        node = next;
    }
    FTree->setCurrentItem(node);
    FTree->scrollToItem(node);
    return true;
}

bool TDFormSelectFile::SelectDevice(const QString& AID)
{
    FirstShow();
    if (!FDevicesNode) return false;
    // IDs are compared exactly, including case.
    for (int i = 0; i < FDevicesNode->childCount(); ++i)
        if (PathOf(FDevicesNode->child(i)) == AID) {
            FTree->setCurrentItem(FDevicesNode->child(i));
            return true;
        }
    return false;
}

QString TDFormSelectFile::SelectedPath() const
{
    return PathOf(FTree->currentItem());
}

void TDFormSelectFile::ClickOK()
{
    const QTreeWidgetItem* item = FTree->currentItem();
    QString path, name;
    bool device = false;
    // The folder is checked again because it may have vanished since the tree was read, for
    // example when a medium was removed. The path then stays empty and leads to the message below.
    if (KindOf(item) == nkFolder && VMDirectoryExists(PathOf(item))) {
        path = PathOf(item);
        // Empty at a drive root ("/" and the media end with "/").
        name = QFileInfo(path).fileName();
    } else if (KindOf(item) == nkDevice) {
        path = PathOf(item);
        name = item->data(0, kNameRole).toString();
        device = true;
    }
    // Also reached with nothing selected or with the devices heading selected. The dialog stays
    // open for another choice.
    if (path.isEmpty()) {
        VMMessageBox(u"フォルダ・デバイスの取得に失敗しました。"_s, this, MB_OK);
        return;
    }
    FResult->SetBoolean(u"InputShareKey"_s, false);
    // Holds the device ID instead of a folder when IsPortableDeviceID is true, so the caller has
    // to look at that flag first.
    FResult->SetString(u"SelectedDir"_s, path);
    FResult->SetString(u"Name"_s, name);
    FResult->SetBoolean(u"IsPortableDeviceID"_s, device);
    accept();
}

void TDFormSelectFile::ClickCancel()
{
    reject();
}

void TDFormSelectFile::ClickInputShareKey()
{
    // Accepts without writing SelectedDir, so the caller has to test this flag before it uses a
    // path.
    FResult->SetBoolean(u"InputShareKey"_s, true);
    accept();
}

void TDFormSelectFile::ClickSendAnywhere()
{
    // As with the share key, the dialog is accepted on the flag alone and no tree selection is
    // required.
    FResult->SetBoolean(u"SendAnywhere"_s, true);
    accept();
}
