// The editor opened from the page: its control appears over the browser at the editor area
// the page names and goes again when the page leaves the editor.

#include "Form_Main.h"
#include "QeBrowserHost.h"
#include "QeEditor.h"
#include "QeEditorViewWidget.h"
#include "QeHostTestUtil.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMGoods.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

namespace {

// A kernel built on TqeCore whose settings calls do nothing and whose profile load reports
// success, so the form starts without stored settings.
class TEditorCore final : public TqeCore
{
public:
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

class QeEditorHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QByteArray page = TestPage();
        ASSERT_FALSE(page.isEmpty());
        WriteProgram(Dir, page);
        TFormMainSetup setup = MakeSetup(Dir, Record);
        // Replaces the TTestCore factory that MakeSetup put in; this must come before the setup is
        // moved into the form.
        setup.CreateKernel = [] { return std::unique_ptr<TqecrKernel>(std::make_unique<TEditorCore>()); };
        Form = std::make_unique<TFormMain>(std::move(setup));
        ASSERT_TRUE(Form->Initialized());
        Form->resize(900, 700);
        Form->show();
        // The condition also fills Browser: the page is fetched only once the first start is over,
        // and a null page keeps the wait going.
        ASSERT_TRUE(VMPumpUntil([&] { return !Form->FirstStart() && (Browser = Form->Browser()->Page()); }));
        // The tests call the page's request function, so its script has to be loaded before SetUp
        // ends.
        EXPECT_EQ(WaitForScript(Browser, u"typeof request"_s, u"function"_s), u"function"_s);
        TqecrKernel* core = Form->Core();
        TcmGoods* goods = core->GoodsList()->Append();
        goods->GoodsType = u"PRA"_s;
        goods->GoodsId = u"1"_s;
        goods->GoodsSystemType = TcmGoodsSystemType::gstPrint;
        goods->PrintSetting.Mode = TcmGoodsPrintMode::pmNormal;
        // The 3:2 aspect agrees with the 1800 x 1200 base size and with the 600 x 400 picture
        // below.
        goods->PrintSetting.BaseAspectX = 3;
        goods->PrintSetting.BaseAspectY = 2;
        goods->PrintSetting.BaseWidth = 1800;
        goods->PrintSetting.BaseHeight = 1200;
        goods->MaxFileSize = 100 * 1024 * 1024;
        core->SetCurrentGoods(goods);
        QImage image(600, 400, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = Dir.File(u"card/a.jpg"_s);
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(image.save(path, "JPEG"));
        Item = core->Catalog()->Items().Add(path, nullptr);
        // Size and dimensions are set by hand and must match the file saved above.
        Item->SetFileSize(QFileInfo(path).size());
        Item->SetImageWidth(600);
        Item->SetImageHeight(400);
        core->CurrentItems().append(Item);
    }

    // Browser and Item come from the form and its kernel, so neither may be used after this.
    void TearDown() override { Form.reset(); }

    VMTestDir Dir;
    TRecord Record;
    // Declared after Record, which its handler writes to, and before Form, so boxes are still
    // recorded while the form is destroyed.
    std::unique_ptr<TBoxScope> Boxes = std::make_unique<TBoxScope>(Record);
    std::unique_ptr<TFormMain> Form;
    QWebEnginePage* Browser = nullptr;
    TcaItem* Item = nullptr;
};

TEST_F(QeEditorHostTest, OpenShowsTheViewAtTheEditorAreaAndBackHidesIt)
{
    TqeEditorViewWidget* view = Form->EditorView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isVisible());
    Browser->runJavaScript(u"request('e1', 'SEC_EDITOR_OPERATION', {operation: 'EDIT_OP_OPEN', itemId: '%1', "
                           "editorArea: {left: 20, top: 30, width: 400, height: 300}});"_s.arg(Item->ID()));
    // The length is tested first because replies[0] does not exist until the answer arrives. The
    // script yields a boolean, which WaitForScript compares as the text "true".
    EXPECT_EQ(WaitForScript(Browser, u"window.replies.length > 0 && window.replies[0].context.success === true"_s,
                            u"true"_s),
              u"true"_s);
    // Checked without a further wait: the view has to be showing by the time the success reply is
    // seen.
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->geometry(), QRect(20, 30, 400, 300));
    Browser->runJavaScript(u"request('e2', 'SEC_EDITOR_OPERATION', {operation: 'EDIT_OP_BACK'});"_s);
    // The second reply is at index 1, which relies on the open request having added exactly one.
    EXPECT_EQ(WaitForScript(Browser, u"window.replies.length > 1 && window.replies[1].context.success === true"_s,
                            u"true"_s),
              u"true"_s);
    EXPECT_FALSE(view->isVisible());
}

}  // namespace
