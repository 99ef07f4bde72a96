/*
 * Checks the window sizing helpers with fixed rectangles, and the custom scheme with files written
 * to a test folder. In the file test, FileCandidate() turns a URL into a path, and AllowedFile()
 * then decides whether a path lies under the given roots.
 */
#include "QeCustomScheme.h"
#include "QeWindowRules.h"
#include "VMTestDir.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Left, right and top-left drags keep the width and derive the height. The edge opposite the drag
// stays put: 800 wide gives 600 high, so with the bottom at 200 the top moves to -400.
TEST(QeWindowRulesTest, DraggedEdgesKeepFourToThree)
{
    struct TCase
    {
        TqeSizingEdge Edge;
        QRect Proposed;
        QRect Kept;
    } cases[] = {
        {TqeSizingEdge::Right, {0, 0, 1600, 900}, {0, 0, 1600, 1200}},
        {TqeSizingEdge::Bottom, {0, 0, 1200, 600}, {0, 0, 1200, 600}},
        {TqeSizingEdge::Bottom, {0, 0, 1200, 1200}, {0, 0, 1600, 1200}},
        {TqeSizingEdge::TopLeft, {100, 100, 800, 100}, {100, -400, 800, 600}},
        {TqeSizingEdge::Left, {0, 0, 1001, 10}, {0, 0, 1001, 751}},  // 750.75 rounds up
    };
    for (const auto& c : cases) EXPECT_EQ(QeKeepAspect43(c.Edge, c.Proposed), c.Kept) << int(c.Edge);
    // The smaller scale wins: 1280/1600 is 0.8, so 900 becomes 720. A size that already fits is
    // not enlarged.
    EXPECT_EQ(VMFitSize({1600, 900}, {1280, 1024}), QSize(1280, 720));
    EXPECT_EQ(VMFitSize({1600, 900}, {1920, 1080}), QSize(1600, 900));
}

TEST(QeCustomSchemeTest, FilesAreAnsweredOnlyUnderAllowedFolders)
{
    VMTestDir dir;
    const QString inside = dir.Write(u"program/UI/a.jpg"_s, "jpg");
    const QString outside = dir.Write(u"elsewhere/secret.txt"_s, "secret");
    // The link's own path lies under the root, so refusing it depends on where it leads.
    QFile::link(outside, dir.File(u"program/link.txt"_s));
    const QStringList roots{dir.File(u"program/"_s)};

    // The path names the file; a standard URL with three slashes moves its first folder
    // into the host, which is tried too.
    EXPECT_EQ(TqeCustomScheme::FileCandidate(QUrl(u"vmthumb://x"_s + inside)), inside);
    EXPECT_EQ(TqeCustomScheme::FileCandidate(QUrl(u"vmthumb:///"_s + inside.mid(1))), inside);
    EXPECT_EQ(TqeCustomScheme::FileCandidate(QUrl(u"vmthumb://0123456789abcdef01234567/"_s)), QString());

    struct TCase
    {
        QString Candidate;
        bool Allowed;
    } cases[] = {
        {inside, true},
        {outside, false},
        {dir.File(u"program/UI/../../elsewhere/secret.txt"_s), false},
        {dir.File(u"program/link.txt"_s), false},
        {u"program/UI/a.jpg"_s, false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!TqeCustomScheme::AllowedFile(c.Candidate, roots).isEmpty(), c.Allowed) << c.Candidate.toStdString();
}
