#pragma once
// Test helpers of the download requests: a recognition kernel whose station script is the
// loopback peer's "/dlscript/" and whose order-server root is the peer's "/downloads/", zip
// archives made in memory (also hostile ones that no archiver of ours writes), and one
// request's answer.

#include "QeRecognizeTestKernel.h"

#include "VERarChecksum.h"
#include "VMCatalog.h"
#include "VMExts.h"
#include "VMKioskManager.h"
#include "VMNetLib.h"
#include "VMOrderPeer.h"
#include "VMTestDir.h"
#include "VMZip.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <utility>


class TDownloadTestKernel : public TRecognizeTestKernel
{
public:
    TDownloadTestKernel() = default;
    // The API's batching timers from ATimers.
    explicit TDownloadTestKernel(TqeTimerFactory ATimers) : TRecognizeTestKernel(std::move(ATimers)) {}
    QString ServerURLRoot() const override { return Root; }
    void InitializeEnvironment() override
    {
        TRecognizeTestKernel::InitializeEnvironment();
        DirsRef().GoodsArchive = Dirs().Goods + QStringLiteral("Archive/");
    }
    QString Root;
};

inline QByteArray QeTestReadFile(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool QeTestWriteFile(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.write(AData) == AData.size();
}

inline QString QeTestSha1(const QByteArray& AData)
{
    return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Sha1).toHex());
}

// A zip of stored entries made by our archiver (APassword: none when empty).
inline QByteArray QeTestZip(const QList<QPair<QString, QByteArray>>& AEntries, const QString& APassword = {})
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/made.zip");
    TVMZip zip;
    EXPECT_TRUE(zip.NewZip(path, APassword, 0, TzpCompressionLevel::clStore));
    for (const auto& [name, data] : AEntries) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_TRUE(zip.AddStream(&buffer, name, QString()));
    }
    EXPECT_TRUE(zip.SaveZip());
    zip.CloseZip();
    return QeTestReadFile(path);
}

// One entry of a hand-made archive; AUnixMode (e.g. 0120777 for a link) goes into the
// external attributes.
struct TQeRawZipEntry
{
    QByteArray Name;
    QByteArray Data;
    quint32 UnixMode = 0100644;
};

// A stored zip written byte by byte, whatever the names say.
inline QByteArray QeTestRawZip(const QList<TQeRawZipEntry>& AEntries)
{
    QByteArray out;
    QByteArray central;
    const auto u16 = [](QByteArray& A, quint16 V) { A.append(char(V & 0xFF)).append(char(V >> 8)); };
    const auto u32 = [&u16](QByteArray& A, quint32 V) {
        u16(A, quint16(V & 0xFFFF));
        u16(A, quint16(V >> 16));
    };
    for (const TQeRawZipEntry& entry : AEntries) {
        quint32 crc = 0;
        QBuffer content;
        content.setData(entry.Data);
        VMGetCRC32ValueFromStream(&content, crc);
        const quint32 offset = quint32(out.size());
        u32(out, 0x04034b50);
        u16(out, 10);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, quint32(entry.Data.size()));
        u32(out, quint32(entry.Data.size()));
        u16(out, quint16(entry.Name.size()));
        u16(out, 0);
        out.append(entry.Name).append(entry.Data);

        u32(central, 0x02014b50);
        u16(central, quint16(0x0300 | 20));
        u16(central, 10);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, quint32(entry.Data.size()));
        u32(central, quint32(entry.Data.size()));
        u16(central, quint16(entry.Name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, entry.UnixMode << 16);
        u32(central, offset);
        central.append(entry.Name);
    }
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, quint16(AEntries.size()));
    u16(out, quint16(AEntries.size()));
    u32(out, quint32(central.size()));
    u32(out, centralOffset);
    u16(out, 0);
    return out;
}

// A kernel on a test folder with the default extension table, a peer and a station whose
// script is the peer's.
class QeDownloadFixture : public ::testing::Test
{
protected:
    QeDownloadFixture() : QeDownloadFixture(TqeTimerFactory{}) {}
    // The API's batching timers from ATimers.
    explicit QeDownloadFixture(TqeTimerFactory ATimers) : Kernel(std::move(ATimers))
    {
        TVMNetSettings settings = VMNetSettings();
        settings.Sleep = [](int) {};
        FSavedNet = VMSetNetSettings(settings);
    }
    ~QeDownloadFixture() override { VMSetNetSettings(FSavedNet); }

    void SetUp() override
    {
        TVMOrderPeerOptions options;
        options.Https = false;
        ASSERT_TRUE(Peer.Start(options)) << Peer.ErrorText().toStdString();
        Catalog.Exts().SetDefaultExtSetting();
        Kernel.SetCatalog(&Catalog);
        Kernel.StartOrder(Dir.Path());
        Kernel.Recognize().WatcherInterval = 60000;
        Kernel.Root = Peer.Url(QStringLiteral("/downloads/"));
        TcmKioskData* kd = Kernel.KD();
        ASSERT_TRUE(kd);
        kd->SetKioskType(TcmKioskType::ktFTP);
        kd->SetID(99);
        kd->SetHttpURL(Peer.Url(QStringLiteral("/dlscript/")));
        kd->SetScriptPassword(QStringLiteral("script-pw"));
    }
    void TearDown() override { Kernel.SetCatalog(nullptr); }

    // Sends AEvent and returns its one answer.
    nlohmann::ordered_json Ask(const char* AEvent,
                               const nlohmann::ordered_json& AContext = nlohmann::ordered_json::object(),
                               int ATimeoutMs = 20000)
    {
        const std::string id = "r" + std::to_string(++FRequests);
        Kernel.Request(id.c_str(), AEvent, AContext);
        EXPECT_TRUE(QeTestWaitFor([&] { return !Kernel.RepliesTo(id.c_str()).empty(); }, ATimeoutMs)) << AEvent;
        const auto replies = Kernel.RepliesTo(id.c_str());
        return replies.empty() ? nlohmann::ordered_json() : replies.front();
    }

    // The contexts of the progress pushes so far.
    std::vector<nlohmann::ordered_json> Progress() const
    {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& message : Kernel.Sent())
            if (message.value("event", std::string()) == "SES_PROGRESS")
                out.push_back(message.value("context", nlohmann::ordered_json::object()));
        return out;
    }

    // The GET requests the peer saw for paths under APrefix.
    QStringList Gets(const QString& APrefix) const
    {
        QStringList out;
        for (const TVMPeerRequest& request : Peer.Requests())
            if (request.Method == QStringLiteral("GET") && request.Path.startsWith(APrefix)) out.append(request.Path);
        return out;
    }

    VMTestDir Dir;
    TVMOrderPeer Peer;
    TVMCatalog Catalog;
    TDownloadTestKernel Kernel;
    TVMNetSettings FSavedNet;
    int FRequests = 0;
};
