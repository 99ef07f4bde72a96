#include "Form_Main.h"
#include "QeAPI.h"
#include "QeHostTestUtil.h"
#include "VMBuildConstants.h"
#include "VMCatalog.h"
#include "VMMedia.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace QeHostTest;

// The form makes the console runner, the media object, the catalog and the file-operation
// queue, lends the runner to the media object, the catalog to a kernel that has none and the
// queue to its API; the catalog may delete temporary trees only below the kernel's
// temporary folder.
TEST(Form_MainCatalogTest, TheKernelGetsTheFormsCatalog)
{
    VMTestDir dir;
    WriteProgram(dir, "<html></html>");
    TRecord record;
    TBoxScope boxes(record);
    TFormMain form(MakeSetup(dir, record));
    ASSERT_TRUE(form.Initialized());
    TVMCatalog* catalog = form.Core()->Catalog();
    ASSERT_NE(catalog, nullptr);
    ASSERT_NE(catalog->Media, nullptr);
    EXPECT_EQ(catalog->Media->JpegFakeEncryptKey, QString::fromLatin1(VMBuild::ProgramKey));
    EXPECT_NE(catalog->Media->ConsoleIO, nullptr);
    EXPECT_NE(QeAPIOf(form.Core()).FileOp(), nullptr);
    EXPECT_EQ(catalog->ThumbnailThreadLoopMode, TcaThumbnailThreadLoopMode::lmodeEver);
    EXPECT_EQ(catalog->ThumbnailWidth.load(), 640);
    EXPECT_EQ(catalog->ThumbnailHeight.load(), 640);
    EXPECT_EQ(catalog->ProgramTempRoot, form.Core()->Dirs().SysTemp);
    EXPECT_EQ(catalog->TempRootPath(), form.Core()->Dirs().SysTemp);
}
