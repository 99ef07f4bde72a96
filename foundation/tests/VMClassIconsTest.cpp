/*
 * Checks how TVMIconList stores icons under names and finds them again, with a callback standing
 * in for the desktop. Add with a path asks that callback for a kind of file not yet listed, while
 * Add with icons stores what it is given. Both return the existing entry if the name is already
 * there in any letter case, and the getters look entries up by name.
 */
#include "VMClass.h"
#include "VMClassIcons.h"

#include <QPixmap>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// QPixmap needs a running QGuiApplication, so the test program must have created one before this
// is called.
QIcon solidIcon(QColor AColor, int ASize = 32)
{
    QImage image(ASize, ASize, QImage::Format_ARGB32);
    image.fill(AColor);
    return QIcon(QPixmap::fromImage(image));
}

// A desktop that answers every file with one icon and counts the questions.
class VMIconList : public ::testing::Test
{
protected:
    // The callback reads Asked and TypeName, which are declared after List and so do not exist yet
    // while List is constructed. It must not run before the first Add. TypeName is read at each
    // call, so a test can change it beforehand.
    TVMIconList List{[this](const QString& APath) {
        Asked.append(APath);
        return TVMShellFileInfo{solidIcon(Qt::red), solidIcon(Qt::red, 16), TypeName};
    }};
    QStringList Asked;
    QString TypeName = u"JPEG image"_s;
};

TEST_F(VMIconList, FileKindIsAskedOnceAndFoundAgainInAnyCase)
{
    TVMIcon* first = List.Add(u".jpg"_s, u"/photos/a.jpg"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name, u".jpg"_s);
    EXPECT_EQ(first->Info, u"JPEG image"_s);
    EXPECT_FALSE(first->NormalIcon.isNull());
    EXPECT_FALSE(first->SmallIcon.isNull());
    EXPECT_TRUE(first->ExtraIcon.isNull());

    EXPECT_EQ(List.Add(u".jpg"_s, u"/photos/b.jpg"_s), first);
    EXPECT_EQ(List.Add(u".JPG"_s, u"/photos/C.JPG"_s), first);
    // Three additions led to one question, about the first path; the other two were answered from
    // the list.
    EXPECT_EQ(Asked, QStringList{u"/photos/a.jpg"_s});
    EXPECT_EQ(List.Items().Count(), 1);
}

TEST_F(VMIconList, TypeNameIsCutAt80Characters)
{
    TypeName = QString(100, u'x');
    EXPECT_EQ(List.Add(u".raw"_s, u"/photos/a.raw"_s)->Info, QString(80, u'x'));
}

TEST_F(VMIconList, GivenIcons)
{
    // An entry needs at least one icon. With three null icons nothing is stored and the result is
    // null.
    EXPECT_EQ(List.Add(u"#MOVIE"_s, u"movie"_s, QIcon(), QIcon(), QIcon()), nullptr);
    EXPECT_EQ(List.Items().Count(), 0);

    // The icons are passed in the order small, normal, extra, so blue becomes the normal icon.
    TVMIcon* movie = List.Add(u"#MOVIE"_s, u"movie"_s, QIcon(), solidIcon(Qt::blue), QIcon());
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->Info, u"movie"_s);
    EXPECT_TRUE(movie->SmallIcon.isNull());
    EXPECT_FALSE(movie->NormalIcon.isNull());
    // An existing name (any case) comes back unchanged.
    EXPECT_EQ(List.Add(u"#movie"_s, u"other"_s, solidIcon(Qt::green), QIcon(), QIcon()), movie);
    EXPECT_EQ(movie->Info, u"movie"_s);
    EXPECT_TRUE(movie->SmallIcon.isNull());
    EXPECT_EQ(List.Items().Count(), 1);
}

TEST_F(VMIconList, FindByNameWithAndWithoutCase)
{
    List.Add(u"#FOLDER"_s, QString(), solidIcon(Qt::yellow, 16), QIcon(), QIcon());
    List.Add(u"#MOVIE"_s, QString(), QIcon(), QIcon(), solidIcon(Qt::blue, 64));

    struct TCase
    {
        QString Name;
        bool CaseSensitive;
        int Index;
    };
    const TCase cases[] = {
        {u"#MOVIE"_s, true, 1},  {u"#movie"_s, true, -1}, {u"#movie"_s, false, 1},
        {u"#Folder"_s, false, 0}, {u"#MUSIC"_s, false, -1},
        // Only A-Z fold: a full-width letter is another letter.
        {u"#ＭOVIE"_s, false, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        EXPECT_EQ(List.FindItem(c.Name, c.CaseSensitive), c.Index);
        // FindItemEx must agree with FindItem: the entry at that index, or null where the index is
        // -1.
        EXPECT_EQ(List.FindItemEx(c.Name, c.CaseSensitive), c.Index < 0 ? nullptr : List.Items()[c.Index]);
    }

    ASSERT_NE(List.GetExtraIcon(u"#movie"_s, false), nullptr);
    EXPECT_FALSE(List.GetExtraIcon(u"#movie"_s, false)->isNull());
    // Two kinds of absence differ here: a null pointer means no such entry, a pointer to a null
    // QIcon means the entry exists without that icon.
    ASSERT_NE(List.GetNormalIcon(u"#MOVIE"_s, true), nullptr);
    EXPECT_TRUE(List.GetNormalIcon(u"#MOVIE"_s, true)->isNull());  // entry without that icon
    EXPECT_EQ(List.GetNormalIcon(u"#MUSIC"_s, false), nullptr);
    EXPECT_EQ(List.GetSmallIcon(u"#movie"_s, true), nullptr);
}

TEST_F(VMIconList, ItemsByIndex)
{
    List.Add(u"#MUSIC"_s, QString(), solidIcon(Qt::red, 16), QIcon(), QIcon());
    auto replacement = std::make_unique<TVMIcon>();
    replacement->Name = u"#OTHER"_s;
    // The list takes over the new entry in place of the old one, and the lookup by name must
    // follow the new name at once.
    List.Items().SetItem(0, std::move(replacement));
    EXPECT_EQ(List.FindItem(u"#OTHER"_s, true), 0);
    EXPECT_EQ(List.Items().Owner(), &List);
    EXPECT_THROW(List.Items().GetItem(1), EListError);
    EXPECT_THROW(List.Items().GetItem(-1), EListError);
}

}  // namespace
