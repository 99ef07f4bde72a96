// Damaged files that order folders from media, shares and other programs may hold.

#include "VMShop.h"

#include "VMOrderTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The second entry passes its length because it contains zero bytes, at which the text would
// otherwise end. Two entries claim far more group codes than they list: 99999999 with none, and
// 2147483647, the largest int, with one.
const QList<QByteArray> Damaged = {
    QByteArray("[:Info]\r\nShareOrderCode=S1\r\n[:GroupCodes]\r\nNum=99999999"),  // truncated
    QByteArray("\x00\x01\x02\xff\xfe\x80[a.jpg\x00]\r\n=\r\n\x1a", 21),             // binary
    QByteArray("[OrderInformation]\r\nOrderNumber=\"\x82\r\nPrintCnt=\"\xff\xfe\r\n"),  // not CP932
    QByteArray("[:GroupCodes]\r\nNum=2147483647\r\nName_0=\x81\r\n[a.jpg]\r\nName=\x82\xa0\x82\r\nSize=-5\r\n"),
};

}  // namespace

TEST(VMShopBadInputTest, DamagedShareDataGivesAnOrderOrNothing)
{
    for (const QByteArray& input : Damaged) {
        // A fresh manager for each input, so no order carries over to the next.
        VMOrderFixture f;
        VMTestDir outside;
        f.WriteBytes(outside.File(u"share/a.jpg"_s), "a");
        f.WriteBytes(outside.File(u"share/sharedata.ini"_s), input);
        TcmShopData* order = f.Manager->ShareToShopData(outside.File(u"share"_s));
        if (!order) continue;
        // The photo counts whatever the settings say, and the group codes stay at two or fewer
        // despite the huge Num.
        EXPECT_EQ(order->FilesAsIs().Count(), 1);
        EXPECT_LE(order->GroupCodes.size(), 2);
    }
}

TEST(VMShopBadInputTest, DamagedConditionFilesAreNoForeignOrder)
{
    for (const QByteArray& input : Damaged) {
        VMTestDir dir;
        VMOrderFixture::WriteBytes(dir.File(u"Condition.txt"_s), input);
        EXPECT_FALSE(IsSDTF02(dir.Path()));
        // With DATA in place, a false answer cannot come from a missing folder.
        QDir().mkpath(dir.File(u"DATA"_s));
        EXPECT_FALSE(IsSDTF04(dir.Path()));
    }
}
