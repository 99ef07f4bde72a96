// Pages of a custom print: cutting the page list and the texts of each page.

#include "VMShopPrintPages.h"

#include "VMGoods.h"
#include "VMOrderTestSupport.h"

#include "VERarDateTime.h"
#include "VERarFile.h"
#include "VMProperties.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

TDateTime Day(int AYear, int AMonth, int ADay)
{
    return VMQDateTimeToDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(9, 0)));
}

// One entry per group letter ("A" is group 0, "B" 1 ...); "/" before a letter makes a folder entry.
void Fill(TVMFilesEx& AList, const QString& AGroups)
{
    AList.Clear();
    bool folder = false;
    for (const QChar c : AGroups) {
        if (c == u'/') {
            folder = true;
            continue;
        }
        TVMFileEx* file = AList.Add();
        file->SetPath(u"/nowhere/%1.jpg"_s.arg(AList.Count()));
        file->SetIsDir(folder);
        file->Props().SetInteger(u"GroupCode"_s, c.unicode() - u'A');
        folder = false;
    }
}

// Page sizes by the paging settings.
TEST(VMShopPrintPages, PagesByCountGroupAndLimit)
{
    struct Case
    {
        const char* Name;
        QString Groups;
        int ImageNum;
        bool DivideAtGroup;
        int MaxPageNum;
        std::vector<int> Sizes;
    } const cases[] = {
        {"ten files by four", u"AAAAAAAAAA"_s, 4, false, -1, {4, 4, 2}},
        {"groups divide", u"AAB"_s, 4, true, -1, {2, 1}},
        {"groups not divided", u"AAB"_s, 4, false, -1, {3}},
        {"a full page at a group's end", u"AAABBCCC"_s, 2, true, -1, {2, 1, 2, 2, 1}},
        {"one a page", u"ABC"_s, 1, true, -1, {1, 1, 1}},
        {"folder entries belong to their group", u"/AAA/BB"_s, 4, true, -1, {3, 2}},
        {"page limit", u"AAAAAAAAAA"_s, 4, false, 2, {4, 4}},
        {"limit 0: no page", u"AAAA"_s, 4, false, 0, {}},
        {"no count: one page a group", u"AABBB"_s, 0, true, -1, {2, 3}},
    };
    VMOrderFixture f;
    TcmGoods* goods = f.Find(PrintA);
    ASSERT_TRUE(goods);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        goods->CustomPrintSetting.ImageNum = c.ImageNum;
        goods->CustomPrintSetting.DivideAtGroup = c.DivideAtGroup;
        goods->CustomPrintSetting.MaxPageNum = c.MaxPageNum;
        TVMFilesEx list;
        Fill(list, c.Groups);
        std::vector<int> sizes;
        int next = 0;
        for (const std::vector<int>& page : VMCutCustomPrintPages(list, *goods)) {
            sizes.push_back(int(page.size()));
            for (const int i : page) EXPECT_EQ(i, next++);  // in list order, none left out between
        }
        EXPECT_EQ(sizes, c.Sizes);
    }
}

// "PageNo" and "DateRange": the dates of the page's files (of the whole list with a page
// limit of 1), folder entries left out, missing dates taken from the file or the clock.
TEST(VMShopPrintPages, PageTexts)
{
    VMOrderFixture f;
    TcmGoods* goods = f.Find(PrintA);
    ASSERT_TRUE(goods);
    const TDateTime now = Day(2025, 3, 4);
    TVMFilesEx list;
    Fill(list, u"/AAAAAA"_s);
    list.Items(1)->Props().SetDateTime(u"Date"_s, Day(2024, 5, 6));
    list.Items(1)->SetDate(Day(2020, 1, 1));                     // "Date" goes first
    list.Items(2)->SetDate(Day(2024, 1, 2));                     // the record's date
    list.Items(3)->SetDate(std::nan(""));                        // the file's last write
    list.Items(3)->SetPath(f.Dir.Write(u"old.jpg"_s, "x"));
    ASSERT_TRUE(VMSetFileTimes(list.Items(3)->Path(), std::nan(""), Day(2023, 7, 8)));
    list.Items(4)->SetDate(std::nan(""));                        // nothing: now
    list.Items(5)->SetDate(Day(2019, 12, 31));

    struct Case
    {
        const char* Name;
        std::vector<int> Page;
        int MaxPageNum;
        QString PageNo, DateRange;
    } const cases[] = {
        {"dated files", {0, 1, 2}, -1, u"1 / 3"_s, u"2024.01.02 ～ 2024.05.06"_s},
        {"last write and now", {3, 4}, -1, u"2 / 3"_s, u"2023.07.08 ～ 2025.03.04"_s},
        {"a folder alone", {0}, -1, u"3 / 3"_s, u"2025.03.04 ～ 2025.03.04"_s},
        {"one page: the whole list", {0}, 1, u"3 / 3"_s, u"2019.12.31 ～ 2025.03.04"_s},
    };
    int pageNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        goods->CustomPrintSetting.MaxPageNum = c.MaxPageNum;
        TVMProperties texts;
        texts.SetString(u"DiscNo"_s, u"2"_s);
        pageNo = std::min(pageNo + 1, 3);
        VMSetCustomPrintPageTexts(texts, list, c.Page, pageNo, 3, *goods, now);
        EXPECT_EQ(texts.GetString(u"PageNo"_s), c.PageNo);
        EXPECT_EQ(texts.GetString(u"DateRange"_s), c.DateRange);
        EXPECT_EQ(texts.GetString(u"DiscNo"_s), u"2"_s);
    }
}

}  // namespace
