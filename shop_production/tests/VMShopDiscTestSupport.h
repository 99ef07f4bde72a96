#pragma once
// What the disc tests share: an order with one CD medium of the disc goods, the manager with
// a media object and a catalog, the files of a folder, the ISO maker as burn handler and
// isoinfo's view of an image.

#include "VMOrderTestSupport.h"

#include "VMCatalog.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMMakeISO.h"
#include "VMMedia.h"
#include "VMShop.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Every file under AFolder, relative to it, sorted.
inline QStringList VMDiscFileTree(const QString& AFolder)
{
    QStringList files;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(AFolder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// What isoinfo with AArgs writes about the image AImage.
inline QByteArray VMIsoInfo(const QString& AImage, const QStringList& AArgs)
{
    QProcess isoinfo;
    isoinfo.start(QStringLiteral("isoinfo"), AArgs + QStringList{QStringLiteral("-i"), AImage});
    isoinfo.waitForFinished(60000);
    return isoinfo.readAllStandardOutput();
}

// The Joliet paths of the image's files and folders, as isoinfo lists them.
inline QStringList VMIsoJolietPaths(const QString& AImage)
{
    return QString::fromUtf8(VMIsoInfo(AImage, {QStringLiteral("-f"), QStringLiteral("-J")})).split(u'\n');
}

// The manager's ISO maker as its burn handler: each medium's data folder becomes its image
// under the medium's label. AMkisofsFolder holds a stand-in mkisofs; empty: the system's.
inline void VMBurnWithMakeISO(TcmShopDataManager& AManager, const QString& AMkisofsFolder = {})
{
    QString folder = AMkisofsFolder;
    if (folder.isEmpty()) {
        const QString mkisofs = QStandardPaths::findExecutable(QStringLiteral("mkisofs"));
        ASSERT_FALSE(mkisofs.isEmpty()) << "mkisofs (genisoimage) is not installed";
        folder = QFileInfo(mkisofs).absolutePath();
    }
    AManager.EnableMkisofs(folder);
    TVMMakeISO* maker = AManager.MakeISO();
    ASSERT_TRUE(maker);
    if (!AMkisofsFolder.isEmpty()) {
        ASSERT_EQ(maker->MkisofsExePath(), folder + QStringLiteral("/mkisofs"));
    }
    AManager.OnBurnDisc = [maker](TcmShopData*, TcmGoods*, const QString& ADataDir, const QString&, const QString&,
                                  const QString& AImageFile, const QString& ALabel, qint32, qint32) {
        maker->Clear();
        TmiJob* job = maker->Jobs().Add();
        job->VolumeLabel = ALabel;
        job->OutputPath = AImageFile;
        job->SetFilesPath(ADataDir);
        maker->Make();
    };
}

class VMShopDiscMediumTest : public ::testing::Test
{
protected:
    // The order AOrderCode in "order/" with medium 0 of the disc goods DiscA (a CD).
    void MakeMedium(const QString& AOrderCode)
    {
        Catalog.Media = &Media;
        F.Manager->SetMedia(&Media);
        F.Manager->Catalog = &Catalog;
        Disc = F.Find(DiscA);
        Order = F.Manager->Add();
        Order->SetRootDir(F.Dir.File(QStringLiteral("order")) + u'/');
        Order->OrderCode = AOrderCode;
        Order->Discs().DiscType = TcmGoodsDiscType::dtCD;
        Order->Discs().Goods = Disc;
        Medium = Order->Discs().Add(0, 0);
    }

    // APath on the medium, with the group code and the item name when given.
    TVMFileEx* AddToMedium(const QString& APath, int AGroup, const QString& AName)
    {
        TVMFileEx* file = Medium->Items.Add();
        file->SetPath(APath);
        file->SetSize(QFileInfo(APath).size());
        if (AGroup) file->Props().SetInteger(QStringLiteral("GroupCode"), AGroup);
        if (!AName.isEmpty()) file->Props().SetString(QStringLiteral("Name"), AName);
        return file;
    }

    // The save under test.
    virtual void Save() = 0;
    // The message of the exception Save raises, else "no exception".
    QString SaveFailure()
    {
        try {
            Save();
        } catch (const EVMException& e) {
            return e.Message();
        }
        return QStringLiteral("no exception");
    }

    VMOrderFixture F;
    TVMMedia Media;
    TVMCatalog Catalog;
    TcmShopData* Order = nullptr;
    TcmGoods* Disc = nullptr;
    TcmShopDataDisc* Medium = nullptr;
    int CancelAtReport = -1;
};
