// The environment report: head block, hardware sections and the written file.

#include "QeKernel.h"

#include "QeTestGoods.h"
#include "VMAnsi.h"
#include "VMNetLib.h"
#include "VMTestDir.h"
#include "VMWMI.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A kernel with its settings, profile and operation hooks stubbed out: LoadProfile reports success
// without loading anything, so the report shows only what the fixture and each test put in.
class TInfoKernel final : public TqecrKernel
{
public:
    using TqecrKernel::TqecrKernel;
    void InitializeEnvironment() override
    {
        // The base call comes first so that the two folders assigned below have the last word over
        // whatever it sets.
        TqecrKernel::InitializeEnvironment();
        DirsRef().Datas = ApplicationRoot() + u"Datas/"_s;
        DirsRef().Setting = ApplicationRoot() + u"Datas/$SYSTEM/"_s;
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

// A fixed hardware source; restored afterwards.
struct TProviderScope
{
    // VMSetWMIProvider hands back the provider it replaces. Keeping that lets the destructor
    // reinstate it even when a failed ASSERT leaves the test early.
    explicit TProviderScope(TVMWMIProvider AProvider) : Previous(VMSetWMIProvider(std::move(AProvider))) {}
    ~TProviderScope() { VMSetWMIProvider(Previous); }
    TVMWMIProvider Previous;
};

// Server address and proxy are process-wide, so the fixture saves both while it is constructed,
// before SetUp changes them, and TearDown puts them back for later tests.
class QeKernelInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VMSetServerURL(u"http://127.0.0.1:1/"_s);  // nothing listens: no connection
        TqeServiceFactory services;
        services.CreateGoodsList = [this] {
            auto list = std::make_unique<TcmGoodsList>();
            // Taken before ownership leaves with the return; the tests add goods through this
            // pointer and must not delete it.
            Goods = list.get();
            return list;
        };
        Kernel = std::make_unique<TInfoKernel>(std::move(services));
        // The root has to be set before InitializeEnvironment, whose override builds its folders
        // from ApplicationRoot().
        Kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        // These two values reappear in the head block, as the ID line and the sort direction line.
        Kernel->KD()->SetID(4);
        Kernel->KD()->SetSortDir(1);
    }
    void TearDown() override
    {
        VMSetServerURL(Server);
        VMSetProxySetting(Proxy);
    }

    QString Server = VMServerURL();
    TVMProxySetting Proxy = VMProxySetting();
    VMTestDir Root;
    TcmGoodsList* Goods = nullptr;
    // Declared last and so destroyed first, while the temporary folder in Root still exists.
    std::unique_ptr<TInfoKernel> Kernel;
};

TEST_F(QeKernelInfoTest, HeadBlockLinesInOrder)
{
    // A configured proxy adds a line at index 8 and would shift every later index checked here.
    VMSetProxySetting({});
    auto* long_ = QeTestGoods::AddGoods(*Goods, u"PRA-001"_s, TcmGoodsSystemType::gstPrint);
    // 33 double-byte characters make 66 bytes, well past the 46-byte name column.
    long_->Name = u"とても長い名前の商品でございますので四十六バイトを超えてしまいます"_s;
    auto* off = QeTestGoods::AddGoods(*Goods, u"DSC-001"_s, TcmGoodsSystemType::gstDisc);
    off->Name = u"DVD"_s;
    off->Enabled = false;
    QStringList lines;
    ASSERT_TRUE(Kernel->GetVMInfo(&lines));
    const QString eq(72, u'='), dash(72, u'-');
    ASSERT_GE(lines.size(), 17);
    EXPECT_EQ(lines.mid(0, 5), (QStringList{eq, u"　velto-mar"_s, dash, u"　Kiosk情報"_s, dash}));
    EXPECT_EQ(lines[5], u"　ID　　　　　　　　　　　：4"_s);
    EXPECT_TRUE(lines[6].startsWith(u"　Version　　　　　　　　 ：Ver"_s)) << lines[6].toStdString();
    EXPECT_TRUE(lines[6].contains(u" Build"_s));
    EXPECT_EQ(lines[7], u"　インターネット接続　　　：なし"_s);
    EXPECT_EQ(lines.mid(8, 4), (QStringList{QString(), dash, u"　環境設定"_s, dash})) << "no proxy line";
    EXPECT_EQ(lines[12], u"　書き出し先　　　　　　　："_s + Kernel->Dirs().Datas);
    EXPECT_EQ(lines[13], u"　自動削除日数　　　　　　：10日"_s);
    EXPECT_EQ(lines[14], u"　　ソート方向　　　　　　：1"_s);
    EXPECT_EQ(lines[15], u"　　商品状態"_s);
    EXPECT_EQ(lines[16], u"　　　"_s + long_->Name + u"：True"_s) << "a long name is not cut";
    // DVD takes 3 bytes, so 43 spaces fill the name column to 46.
    EXPECT_EQ(lines[17], u"　　　DVD"_s + QString(43, u' ') + u"：False"_s);
    EXPECT_EQ(lines.last(), QString());

    VMSetProxySetting({true, u"127.0.0.1"_s, 1, QString(), QString()});
    lines.clear();
    Kernel->GetVMInfo(&lines);
    // With a proxy set, its line takes the place where the empty line stood before.
    EXPECT_EQ(lines[8], u"　インターネット接続&Proxy：なし"_s);
    EXPECT_FALSE(Kernel->GetVMInfo(nullptr));
}

TEST_F(QeKernelInfoTest, SectionsFromTheHardwareSource)
{
    TProviderScope scope([](const QString& AClass) -> QList<TVMWMIObject> {
        // The first drive has an upper-case key and a padded value to exercise the lookup and the
        // trimming; the second has only a name but must still get its own device block.
        if (AClass == u"Win32_DiskDrive"_s)
            return {{{u"NAME"_s, u" /dev/sda "_s}, {u"SCSIPort"_s, u"2"_s}}, {{u"Name"_s, u"/dev/sdb"_s}}};
        if (AClass == u"Win32_Processor"_s) throw std::runtime_error("no processor class");
        return {};
    });
    QStringList lines;
    BuildWMISection(3, &lines);
    const QString eq(72, u'='), dash(72, u'-');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.mid(0, 5), (QStringList{eq, u"　ディスク"_s, dash, u"　Device 1"_s, dash}));
    EXPECT_EQ(lines[5], u"　名称　　　　　　　　：/dev/sda"_s) << "names without case, values trimmed";
    EXPECT_TRUE(lines.contains(u"　SCSIPort  　　　　　：2"_s));
    EXPECT_TRUE(lines.contains(u"　Device 2"_s));
    // The section title appears once, however many devices follow it.
    EXPECT_EQ(lines.count(u"　ディスク"_s), 1);
    EXPECT_EQ(lines.last(), QString());

    lines.clear();
    BuildWMISection(2, &lines);
    EXPECT_EQ(lines, QStringList{QString()}) << "a class without objects gives only the empty line";
    lines.clear();
    BuildWMISection(1, &lines);
    // The exception does not escape: its text becomes the only line, without the closing empty
    // one.
    EXPECT_EQ(lines, QStringList{u"no processor class"_s});
    lines.clear();
    BuildWMISection(9, &lines);
    // An unknown section number adds nothing, not even the empty line.
    EXPECT_TRUE(lines.isEmpty());
}

// An ideographic space fills two columns and an ASCII space one. SCSIBus is 7 wide, plus 1 and 6 x
// 2 gives 20; SCSIPort is 8 wide, plus 2 and 5 x 2 gives 20.
TEST(VMWMITest, LabelsArePaddedToTwentyColumns)
{
    const QChar ideo(0x3000);
    EXPECT_EQ(VMWMILabel(u"名称"_s), u"名称"_s + QString(8, ideo));
    EXPECT_EQ(VMWMILabel(u"L2キャッシュ"_s), u"L2キャッシュ"_s + QString(4, ideo));
    EXPECT_EQ(VMWMILabel(u"SCSIBus"_s), u"SCSIBus "_s + QString(6, ideo)) << "odd width: one ASCII space first";
    EXPECT_EQ(VMWMILabel(u"SCSIPort"_s), u"SCSIPort  "_s + QString(5, ideo));
    for (const QString& label : {u"名称"_s, u"SCSIBus"_s, u"トラック/シリンダ"_s, u"SCSILogicalUnit"_s})
        EXPECT_EQ(VMAnsiByteLength(VMWMILabel(label)), 20) << label.toStdString();
}

TEST(VMWMITest, ThisMachineHasAnOperatingSystemAndDrives)
{
    // This queries the real machine, so only counts are checked; a host that shows no drive or
    // processor fails here.
    EXPECT_EQ(VMLinuxWMIObjects(u"Win32_OperatingSystem"_s).size(), 1);
    EXPECT_FALSE(VMLinuxWMIObjects(u"Win32_LogicalDisk"_s).isEmpty());
    EXPECT_FALSE(VMLinuxWMIObjects(u"Win32_Processor"_s).isEmpty());
}

TEST_F(QeKernelInfoTest, TheReportIsWrittenInTheAnsiCodePageWithCRLF)
{
    // No class returns objects, which reduces each hardware section to one empty line and makes
    // the end of the file predictable.
    TProviderScope scope([](const QString&) { return QList<TVMWMIObject>{}; });
    QeTestGoods::AddGoods(*Goods, u"PRA-001"_s, TcmGoodsSystemType::gstPrint)->Name = u"写真プリント"_s;
    // Old content is put there first to show that the report replaces the file and does not append
    // to it.
    const QString path = Root.Write(u"app/Datas/$SYSTEM/Environment.txt"_s, "old report");
    Kernel->SaveSystemInfo(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    EXPECT_TRUE(data.startsWith(QByteArray(72, '=') + "\r\n"));
    EXPECT_TRUE(data.contains(VMAnsiEncode(u"　　　写真プリント"_s)));
    EXPECT_FALSE(data.contains("old report"));
    EXPECT_FALSE(data.contains("\n\n")) << "every line ends with CR LF";
    // Equal counts mean that no line feed stands without its carriage return.
    EXPECT_EQ(data.count("\n"), data.count("\r\n"));
    // Six sections without objects: six empty lines after the head block.
    EXPECT_TRUE(data.endsWith("\r\n\r\n\r\n\r\n\r\n\r\n\r\n"));

    // A report that cannot be written leaves nothing and raises nothing.
    const QString blocked = Root.Write(u"app/file"_s, "x") + u"/Environment.txt"_s;
    // The parent in this path is a regular file, so nothing can be created beneath it.
    Kernel->SaveSystemInfo(blocked);
    EXPECT_FALSE(QFileInfo::exists(blocked));
}

}  // namespace
