/*
 * Checks the parts of TcmShopData that need no saved file: what creating an order requires, which
 * paths follow from its root folder, and which texts and answers are worked out from its fields.
 * The tests change fields on one order and ask again, so derived values must follow the current
 * fields.
 */
#include "VMShop.h"

#include "VMException.h"
#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(VMShopDataTest, CreationNeedsAManagerWithAGoodsList)
{
    try {
        TcmShopData order(nullptr);
        FAIL() << "created without a manager";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"TcmShopData: Create Error"_s);
    }
    VMTestDir dir;
    // SetGoodsList is deliberately not called, which makes Add() throw.
    TcmShopDataManager manager(dir.File(u"Datas"_s), QString());
    try {
        manager.Add();
        FAIL() << "created without a goods list";
    } catch (const EVMException& e) {
        EXPECT_EQ(e.Message(), u"TcmShopData: GoodsList Error"_s);
    }
    EXPECT_EQ(manager.Count(), 0);

    // Adding a folder raises nothing: there is no order then.
    QDir().mkpath(dir.File(u"Datas/o/$FILE"_s));
    // Gives the folder what an order needs, so the missing goods list is the reason for the null
    // result.
    VMOrderFixture::WriteBytes(dir.File(u"Datas/o/shopdata.ini"_s), "[:Info]\r\n");
    EXPECT_EQ(manager.Add(dir.File(u"Datas/o"_s), false), nullptr);
    EXPECT_EQ(manager.Count(), 0);
}

TEST(VMShopDataTest, RootDirDerivesEveryPathWithoutTouchingTheDisk)
{
    VMOrderFixture f;
    TcmShopData* order = f.Manager->Add();
    for (const QString& root : {u"/orders/A"_s, u"/orders/A/"_s}) {
        order->SetRootDir(root);
        EXPECT_EQ(order->RootDir(), u"/orders/A/"_s);
        EXPECT_EQ(order->FileDir(), u"/orders/A/$FILE/"_s);
        EXPECT_EQ(order->ShopDataIniFile(), u"/orders/A/shopdata.ini"_s);
        EXPECT_EQ(order->FrameInfoIniFile(), u"/orders/A/$FRAME/frameinfo.ini"_s);
        // The export folder is the root itself, not a subfolder.
        EXPECT_EQ(order->ExportDir(), u"/orders/A/"_s);
        EXPECT_EQ(order->CloudImageDir(), u"/orders/A/$CLOUDIMG/"_s);
        EXPECT_EQ(order->MetaExportDir(), u"/orders/A/$METAX/"_s);
    }
    EXPECT_FALSE(QFileInfo::exists(u"/orders"_s));
    // An empty root must stay empty; adding the closing slash would turn it into "/".
    order->SetRootDir(QString());
    EXPECT_TRUE(order->RootDir().isEmpty());
}

TEST(VMShopDataTest, GeneratorIdAndRemoteFormFollowTheOrderCode)
{
    VMOrderFixture f;
    TcmShopData* order = f.Manager->Add();
    // The number is the third of four parts, with empty parts skipped, so "--" does no harm. A
    // part that is no number gives -1, and codes without four parts give 50. Of the three-part
    // codes, the one ending in five digits is remote and the one ending in four is not.
    const struct
    {
        QString Code;
        qint32 Id;
        bool Remote;
    } cases[] = {
        {u"241231-A1B-07-00012"_s, 7, false},
        {u"241231-A1B2C3-00012"_s, 50, true},
        {u"241231-A1B-X7-00012"_s, -1, true},
        {u"241231-A1B2C3-0012"_s, 50, false},
        {u""_s, 50, false},
        {u"241231--A1B--07-00012"_s, 7, false},
    };
    for (const auto& c : cases) {
        order->OrderCode = c.Code;
        EXPECT_EQ(order->GeneratorID(), c.Id) << c.Code.toStdString();
        EXPECT_EQ(order->GeneratorIsRemote(), c.Remote) << c.Code.toStdString();
    }
}

TEST(VMShopDataTest, DerivedTextsOfTheCustomer)
{
    VMOrderFixture f;
    TcmShopData* order = f.Manager->Add();
    EXPECT_EQ(order->UserTelephoneAndMobile(), QString());
    order->UserMobile = u"090"_s;
    EXPECT_EQ(order->UserTelephoneAndMobile(), u"090(携帯)"_s);
    order->UserTelephone = u"03"_s;
    EXPECT_EQ(order->UserTelephoneAndMobile(), u"03 / 090(携帯)"_s);
    EXPECT_EQ(order->UserTelephoneAndMobileSimple(), u"03/090(M)"_s);
    // Reads the addressee's own fields, which are still empty.
    EXPECT_EQ(order->UserTelephoneAndMobileS(), QString());

    order->UserName = u"orderer"_s;
    order->UserNameS = u"addressee"_s;
    order->UserMail = u"m@x"_s;
    order->UserComment = u"comment"_s;
    // Names match in any case. The flag decides only UserNameAuto: false gives UserNameS here,
    // true gives UserName.
    EXPECT_EQ(order->GetUserInfoFromName(u"usernameauto"_s, false), u"addressee"_s);
    EXPECT_EQ(order->GetUserInfoFromName(u"UserNameAuto"_s, true), u"orderer"_s);
    EXPECT_EQ(order->GetUserInfoFromName(u"USERNAMES"_s, true), u"addressee"_s);
    EXPECT_EQ(order->GetUserInfoFromName(u"UserMail"_s, true), u"m@x"_s);
    // Empty although the field is set: this name is not served.
    EXPECT_EQ(order->GetUserInfoFromName(u"UserComment"_s, true), QString());

    // A value outside the enumeration must give a text, not fail.
    order->Status = TcmShopDataStatus(42);
    EXPECT_EQ(order->StatusStr(), u"UNKNOWN"_s);
    order->Status = TcmShopDataStatus::sdsComplete;
    EXPECT_EQ(order->StatusStr(), u"すべて完了"_s);

    order->ForwardingSourceID = u"1"_s;
    order->ForwardingSourceMCode = u"M"_s;
    order->ShopInfoOfRemote.ShopName = u"shop"_s;
    // The source ID and code are not enough; only the source order code makes it forwarded.
    EXPECT_FALSE(order->IsForwardingData());
    EXPECT_EQ(order->GetForwardingFrom(), QString());
    order->ForwardingSourceOrderCode = u"O"_s;
    EXPECT_EQ(order->GetForwardingFrom(), u"shop"_s);

    order->IncludedGoods = {f.Find(PrintA), f.Find(DiscA)};
    EXPECT_FALSE(order->GoodsExists(TcmGoodsSystemType::gstNone));
    QList<TcmGoods*> found;
    // The list is optional and receives only the matching goods.
    EXPECT_TRUE(order->GoodsExists(TcmGoodsSystemType::gstDisc, &found));
    EXPECT_EQ(found, QList<TcmGoods*>{f.Find(DiscA)});
}
