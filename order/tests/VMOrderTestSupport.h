/*
 * Gives each test its own goods list and order manager on a temporary directory, so no state
 * passes between tests. The constructor writes three goods files, loads them and hands the list to
 * the manager. A test then lays out folders with WriteOrder and lets the manager work on them. The
 * static read and write helpers also serve tests that have no fixture object.
 */
#pragma once
// Order tests: a goods list of two prints and a data disc, a manager over a fresh Datas
// folder, and order folders written file by file.

#include "VMGoods.h"
#include "VMGoodsFolderBuilder.h"
#include "VMShop.h"
#include "VMTestDir.h"

#include "VMAnsi.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

inline const QString PrintA = QStringLiteral("PRA-B001");
inline const QString PrintB = QStringLiteral("PRA-B002");
inline const QString DiscA = QStringLiteral("DIA-D001");

struct VMOrderFixture
{
    // The order of the members matters: Builder needs the path from Dir, and Manager, which holds
    // a pointer to Goods, is destroyed before it.
    VMTestDir Dir;
    VMGoodsFolderBuilder Builder{Dir.File(QStringLiteral("Goods"))};
    TcmGoodsList Goods;
    std::unique_ptr<TcmShopDataManager> Manager;

    VMOrderFixture()
    {
        // Set before the first Add, so that messages from loading are swallowed too.
        Goods.SetMessageFunc([](const QString&) {});
        bool notAccept = false;
        Goods.Add(Builder.WriteGoodsIni(PrintA, VMIniText::PrintGoods(PrintA)), QString(), notAccept);
        Goods.Add(Builder.WriteGoodsIni(PrintB, VMIniText::PrintGoods(PrintB)), QString(), notAccept);
        Goods.Add(Builder.WriteGoodsIni(DiscA, VMIniText::DiscGoods(DiscA)), QString(), notAccept);
        Manager = std::make_unique<TcmShopDataManager>(Root(), QString());
        Manager->SetGoodsList(&Goods);
    }

    // Ends in a slash, because callers append folder names directly.
    QString Root() const { return Dir.File(QStringLiteral("Datas")) + u'/'; }
    TcmGoods* Find(const QString& ACode) const { return Goods.FindGoods(ACode); }

    // An order folder under Datas: shopdata.ini (CP932, CR LF) and the named files in $FILE.
    QString WriteOrder(const QString& AName, const QString& AIni, const QStringList& AFiles) const
    {
        const QString folder = Root() + AName + u'/';
        QDir().mkpath(folder + QStringLiteral("$FILE"));
        WriteAnsi(folder + QStringLiteral("shopdata.ini"), AIni);
        // Each file contains its own name, so a test can tell by content which file ended up
        // where.
        for (const QString& file : AFiles) WriteBytes(folder + QStringLiteral("$FILE/") + file, file.toUtf8());
        return folder;
    }

    static void WriteBytes(const QString& APath, const QByteArray& AData)
    {
        QDir().mkpath(QFileInfo(APath).path());
        QFile file(APath);
        if (file.open(QIODevice::WriteOnly)) file.write(AData);
    }
    static void WriteAnsi(const QString& APath, const QString& AText)
    {
        QString text = AText;
        // Reducing to LF first keeps an existing CR LF from becoming CR CR LF, so AText may mix
        // both forms.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
        WriteBytes(APath, VMAnsiEncode(text));
    }
    static QByteArray ReadBytes(const QString& APath)
    {
        QFile file(APath);
        // A file that cannot be opened reads as empty, just like one without content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The file read back through iconv from CP932 (independent of our own decoder).
    static QString ReadCp932(const QString& APath)
    {
        QProcess iconv;
        // Needs the iconv program on the path; without it the result is an empty string.
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP932"), QStringLiteral("-t"),
                                              QStringLiteral("UTF-8"), APath});
        iconv.waitForFinished(60000);
        return QString::fromUtf8(iconv.readAllStandardOutput());
    }
};
