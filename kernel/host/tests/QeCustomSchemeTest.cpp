#include "QeCustomScheme.h"
#include "VMTestDir.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// A page's URL answers with a local file only when the file lies under the allowed folders:
// every way of leaving them (dot segments plain or encoded, encoded slashes, absolute paths
// elsewhere, links to a file or a folder outside, a folder whose name only begins like the
// allowed one) answers nothing, and no answer ever carries a file from outside.
TEST(QeCustomSchemeTest, HostileURLsNeverReadOutsideTheAllowedFolders)
{
    VMTestDir dir;
    const QByteArray secret = "secret outside the allowed folder";
    dir.Write(u"program/UI/a.jpg"_s, "picture");
    dir.Write(u"elsewhere/secret.txt"_s, secret);
    dir.Write(u"elsewhere/deep/secret.jpg"_s, secret);
    dir.Write(u"program-old/secret.jpg"_s, secret);
    ASSERT_TRUE(QFile::link(dir.File(u"elsewhere/secret.txt"_s), dir.File(u"program/link.txt"_s)));
    ASSERT_TRUE(QFile::link(dir.File(u"elsewhere"_s), dir.File(u"program/away"_s)));
    const QString root = QFileInfo(dir.Path()).absoluteFilePath();
    const QStringList roots{root + u"/program/"_s};
    TqeCustomScheme scheme;

    struct TCase
    {
        QString Url;  // "{root}" stands for the test folder
        bool Answered;
    } cases[] = {
        {u"vmthumb://x{root}/program/UI/a.jpg"_s, true},
        {u"vmthumb:///{root}/program/UI/a.jpg"_s, true},
        {u"vmthumb://x{root}/program/UI/./a.jpg?nude=1"_s, true},
        {u"vmthumb://x{root}/program/UI/../../elsewhere/secret.txt"_s, false},
        {u"vmthumb:///{root}/program/../elsewhere/secret.txt"_s, false},
        {u"vmthumb://x{root}/program/UI/%2e%2e/%2e%2e/elsewhere/secret.txt"_s, false},
        {u"vmthumb://x{root}/program/UI/%2E%2E/%2E%2E/elsewhere/secret.txt"_s, false},
        {u"vmthumb://x{root}/program/UI/%252e%252e/%252e%252e/elsewhere/secret.txt"_s, false},
        {u"vmthumb://x{root}/program/UI%2F..%2F..%2Felsewhere%2Fsecret.txt"_s, false},
        {u"vmthumb://x{root}/program/UI/..%2F..%2Felsewhere%2Fsecret.txt"_s, false},
        {u"vmthumb://x{root}/program\\..\\elsewhere\\secret.txt"_s, false},
        {u"vmthumb://x{root}/elsewhere/secret.txt"_s, false},
        {u"vmthumb:///{root}/elsewhere/secret.txt"_s, false},
        {u"vmthumb://x{root}/program-old/secret.jpg"_s, false},
        {u"vmthumb://x{root}/program/link.txt"_s, false},
        {u"vmthumb://x{root}/program/away/deep/secret.jpg"_s, false},
        {u"vmthumb://x{root}/program/away/../elsewhere/secret.txt"_s, false},
        {u"vmthumb://x{root}/program/UI/a.jpg%00/../../../elsewhere/secret.txt"_s, false},
        {u"vmthumb://x/etc/passwd"_s, false},
        {u"vmthumb:///etc/passwd"_s, false},
        {u"vmthumb://etc/passwd"_s, false},
        {u"vmthumb:{root}/elsewhere/secret.txt"_s, false},
        {u"vmthumb://0123456789abcdef01234567/?code=PRA-B001&nude=1"_s, false},
    };
    for (const auto& c : cases) {
        QString text = c.Url;
        text.replace(u"{root}"_s, c.Url.startsWith(u"vmthumb:///"_s) ? root.mid(1) : root);
        const QUrl url(text);
        const auto answer = scheme.Resolve(url, roots);
        EXPECT_EQ(answer.has_value(), c.Answered) << text.toStdString();
        if (!answer) continue;
        EXPECT_EQ(answer->Data, QByteArray("picture")) << text.toStdString();
        EXPECT_FALSE(answer->Data.contains(secret)) << text.toStdString();
    }
}
