#pragma once
// The events fixture with a media object and real files: items are seeded the way the
// registration to the catalog leaves them (copy paths "$WORK/$FILE/%08d.<ext>", group codes,
// "Caption", "GroupName", "MediaNo"), and media are made at test time.

#include "QeEventsFixture.h"
#include "QeRecognize.h"
#include "QecrRecognize.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMKioskData.h"
#include "VMMedia.h"
#include "VMProperties.h"
#include "VMTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

namespace QeEventsTest {

class TItemsTest : public TEventsTest
{
protected:
    void SetUp() override
    {
        TEventsTest::SetUp();
        Media.SetToolPaths(QString(), QString(), QString(), QString(), QString());
        Kernel->SetMedia(&Media);
        Catalog.Media = &Media;
        QDir().mkpath(Root.File(u"media"_s));
    }

    void TearDown() override
    {
        TEventsTest::TearDown();
        Catalog.Media = nullptr;
    }
    // A fresh kernel over an emptied catalog, for runs of one test.
    void Restart()
    {
        TearDown();
        Catalog.Clear();
        SetUp();
    }

    // A goods that takes every extension of the catalog, plain items and video frames.
    TcmGoods* AddGoods(const QString& ACode, TcmGoodsSystemType AType)
    {
        TcmGoods* goods = Add(ACode, AType);
        goods->Exts.AssignEx(&Catalog.Exts());
        for (int i = 0; i < goods->Exts.Count(); ++i) goods->Exts.Items(i)->Enabled = true;
        goods->AllowLoadMediaFile = true;
        goods->AllowLoadVideoFrame = true;
        goods->MaxFileSize = GoodsDefaultMaxFileSize;
        return goods;
    }
    TcmGoods* Current(const QString& ACode, TcmGoodsSystemType AType)
    {
        TcmGoods* goods = AddGoods(ACode, AType);
        Kernel->SetCurrentGoods(goods);
        return goods;
    }

    // A JPEG file under the test's media folder.
    QString Jpeg(const QString& AName, int AWidth = 64, int AHeight = 48, QColor AColor = Qt::darkCyan)
    {
        QImage image(AWidth, AHeight, QImage::Format_RGB32);
        image.fill(AColor);
        const QString path = Root.File(u"media/"_s + AName);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(image.save(path, "JPEG"));
        return path;
    }

    // A movie of testsrc frames with the creation time, make and model in its metadata.
    QString Movie(const QString& AName, double ASeconds = 5, const QString& AMake = u"ACME"_s,
                  const QString& AModel = u"X1"_s)
    {
        const QString path = Root.File(u"media/"_s + AName);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QStringList args = {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                            u"testsrc=size=160x120:rate=10:duration="_s + QString::number(ASeconds),
                            u"-metadata"_s, u"creation_time=2021-05-06T07:08:09Z"_s};
        if (!AMake.isEmpty()) args << u"-metadata"_s << u"make="_s + AMake << u"-metadata"_s << u"com.apple.quicktime.make="_s + AMake;
        if (!AModel.isEmpty()) args << u"-metadata"_s << u"model="_s + AModel << u"-metadata"_s << u"com.apple.quicktime.model="_s + AModel;
        args << u"-movflags"_s << u"use_metadata_tags"_s << u"-pix_fmt"_s << u"yuv420p"_s << u"file:"_s + path;
        EXPECT_EQ(QProcess::execute(u"ffmpeg"_s, args), 0);
        return path;
    }

    // A catalog item as the registration leaves it; its copy is made when ACopied.
    TcaItem* Seed(const QString& APath, int AGroupCode = 0, const QString& ACaption = QString(), bool ACopied = false)
    {
        TVMProperties props;
        const QString name = QFileInfo(APath).fileName();
        props.SetString(u"Name"_s, name);
        props.SetString(u"Caption"_s, ACaption.isEmpty() ? name : ACaption);
        props.SetString(u"OriginalCaption"_s, name);
        props.SetInteger(u"GroupCode"_s, AGroupCode);
        props.SetString(u"GroupName"_s, QFileInfo(APath).dir().dirName());
        props.SetInteger(u"MediaNo"_s, 1);
        TcaItem* item = Catalog.Items().Add(APath, &props);
        EXPECT_NE(item, nullptr) << APath.toStdString();
        if (!item) return nullptr;
        if (!ACaption.isEmpty()) item->SetCaption(ACaption);
        TqeRecognize& recognize = Recognize();
        const QString copy = Kernel->Dirs().Work + u"$FILE/"_s +
                             QString::asprintf("%08u", recognize.CurrentFileNo) + item->FileExt().toLower();
        item->SetCopyPath(copy);
        recognize.IncludeFileNo();
        if (ACopied) {
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::copy(APath, copy);
            item->SetIsCopied(true);
        }
        return item;
    }

    TqeRecognize& Recognize() { return dynamic_cast<TqecrRecognize&>(*Kernel).Recognize(); }

    json Extract(bool AUseDPOF = false) { return Request("SEC_EXTRACT_ITEMS", {{"useDPOF", AUseDPOF}}); }

    // The progress texts pushed so far (the pushes are batched every 250 ms: pump first).
    std::vector<std::string> ProgressInfos() const
    {
        std::vector<std::string> out;
        for (const json& sent : Sent())
            if (sent.value("event", std::string()) == "SES_PROGRESS")
                out.push_back(sent.value("context", json::object()).value("info", std::string()));
        return out;
    }

    // The last progress text once it is AExpected, else after a generous bound.
    std::string LastProgressInfo(const std::string& AExpected)
    {
        const auto last = [this] {
            const std::vector<std::string> infos = ProgressInfos();
            return infos.empty() ? std::string() : infos.back();
        };
        VMPumpUntil([&] { return last() == AExpected; });
        return last();
    }

    static bool HasTool(const char* AName) { return !QStandardPaths::findExecutable(QString::fromLatin1(AName)).isEmpty(); }

    // exiftool's value of one tag of a file ("" when absent).
    static QString ExifTool(const QString& APath, const QString& ATag)
    {
        QProcess p;
        p.start(u"exiftool"_s, {u"-s3"_s, u"-"_s + ATag, u"--"_s, APath});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    TVMMedia Media;
};

}  // namespace QeEventsTest
