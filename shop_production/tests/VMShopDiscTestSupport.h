#pragma once
// What the content-folder and cloud-data tests share: an order with one CD medium of the
// disc goods, the manager with a media object and a catalog, and the files of a folder.

#include "VMOrderTestSupport.h"

#include "VMCatalog.h"
#include "VMException.h"
#include "VMFiles.h"
#include "VMMedia.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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
