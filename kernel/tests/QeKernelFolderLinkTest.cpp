// The kernel empties its work and temporary folders; where one of them is a symbolic link
// to a folder of the user's, the link goes and the user's files stay.

#include "QeOrdavine.h"

#include "QeTestGlobalState.h"
#include "QeTestGoods.h"
#include "VMNetLib.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(QeKernelFolderLink, AWorkFolderThatIsALinkGoesAsALink)
{
    TQeGlobalState saved;
    VMTestDir root;
    // No order server: the start-up stops at the connection test.
    VMSetServerURL(u"http://127.0.0.1:9/"_s);
    VMSetProxySetting({});
    const QString photos = root.Write(u"Pictures/IMG_0001.JPG"_s, "photo");
    QDir().mkpath(root.File(u"op/Datas"_s));
    for (const QString& name : {u"$WORK"_s, u"$TEMP"_s, u"$DLWORK"_s})
        ASSERT_TRUE(QFile::link(root.File(u"Pictures"_s), root.File(u"op/Datas/"_s + name)));

    QeTestGoods::TCatalog catalog;
    {
        TqeServiceFactory services;
        services.CreateGoodsList = [] { return std::make_unique<TcmGoodsList>(); };
        TqeOrdavine kernel(std::move(services));
        kernel.SetApplicationRoot(root.Path() + u"/app/"_s);
        kernel.SetOperationRoot(root.Path() + u"/op/"_s);
        kernel.SetCatalog(&catalog);
        kernel.SetOnShowMessage([](const QString&) {});
        kernel.SetIsRemovableDrive([](const QString&) { return false; });
        kernel.InitializeEnvironment();
    }  // the kernel clears its folders as it goes

    EXPECT_EQ(QDir(root.File(u"Pictures"_s)).entryList(QDir::Files), QStringList{u"IMG_0001.JPG"_s});
    EXPECT_TRUE(QFileInfo::exists(photos));
    for (const QString& name : {u"$WORK"_s, u"$TEMP"_s, u"$DLWORK"_s})
        EXPECT_FALSE(QFileInfo(root.File(u"op/Datas/"_s + name)).isSymLink()) << name.toStdString();
}
