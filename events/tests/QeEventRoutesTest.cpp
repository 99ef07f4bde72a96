/*
 * Checks the route table as every test in the run sees it: which codes have a handler, in what
 * order, and that wiring cannot be repeated. The registration is not called as preparation here,
 * because a global test environment calls it once before the first test; both tests rely on that.
 */
#include "QeEvents.h"
#include "QeSocketEventHandler.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The kernel's four codes and the library's thirty, in the table's order.
TEST(QeRouteTable, WiredCodes)
{
    QStringList wired;
    for (const TqeRoute& route : QeRouteTable())
        if (route.Wired()) wired << QString::fromLatin1(route.Code);
    // The lists are compared position by position, so a code that moves in the table fails just as
    // a missing or extra one does.
    const QStringList expected = {
        u"SEC_INITIALIZE"_s, u"SEC_CANCEL_CURRENT_PROCESSES"_s, u"SEC_SETTING_REQUEST"_s,
        u"SEC_TERMINATE_REQUEST"_s, u"SEC_GET_SETTINGS"_s, u"SEC_GET_KIOSK_INFO"_s,
        u"SEC_GET_ORDER_INFO"_s, u"SEC_GET_GOODSLIST"_s, u"SEC_GET_INDEX_PRINTS"_s,
        u"SEC_ORDER_INDEX_PRINTS"_s, u"SEC_GET_BGMS"_s, u"SEC_SET_BGM"_s,
        u"SLICE_VIDEO"_s, u"SEC_PLAY_AUDIO"_s, u"SEC_SET_CURRENT_GOODS"_s,
        u"SEC_GET_CUSTOMER_INFO"_s, u"SEC_SET_CUSTOMER_INFO"_s, u"SEC_GET_CART"_s,
        u"SEC_START_THUMBNAIL_GENERATOR"_s, u"SEC_STOP_THUMBNAIL_GENERATOR"_s, u"SEC_SET_UPLOAD_TO_CLOUD"_s,
        u"SEC_EXTRACT_ITEMS"_s, u"SEC_PREPARE_FOR_ONLY_ONE_DESIGN"_s, u"SEC_GET_MENU"_s,
        u"SEC_GET_VIDEO_INFO"_s, u"SEC_GET_LIST"_s, u"SEC_SET_VISIBLE_RANGE"_s,
        u"SEC_ADDING_ITEM_NUM"_s, u"SEC_ROTATE_ITEM"_s, u"SEC_TOGGLE_DATE_PRINT"_s,
        u"SEC_EDITOR_OPERATION"_s, u"SEC_SAVE_SLICE_TEMP"_s, u"SEC_DELETE_SLICE_TEMP"_s,
        u"SEC_REMOVE_FROM_CART"_s,
    };
    EXPECT_EQ(wired, expected);
    // The settings request answers from its probe's worker, the index prints from theirs.
    EXPECT_TRUE(QeFindRoute(u"SEC_GET_SETTINGS"_s)->Worker);
    EXPECT_TRUE(QeFindRoute(u"SEC_GET_INDEX_PRINTS"_s)->Worker);
}

TEST(QeRouteTable, TheLibraryIsWiredOnlyOnce)
{
    // The environment has already made the one permitted call, so this one must throw; the lookup
    // after it shows that the refused call left the existing wiring in place.
    EXPECT_THROW(QeRegisterEventRoutes(), EVMException);
    EXPECT_TRUE(QeFindRoute(u"SEC_GET_CART"_s)->Wired());
}
