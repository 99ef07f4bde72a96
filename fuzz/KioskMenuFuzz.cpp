// Feeds arbitrary bytes to the readers of a UI variant's menu files and of ui.json's image
// list. The input is split at NUL bytes into ui.json, items/meta.json,
// items/goods/_default.json, items/goods/PRA-B01.json, items/extra/a.json and pages/a.json
// (a missing part: no file). The menu is built for two orderable goods and the goods' cover
// images are set from ui.json; a refusal is an exception, and a menu that is built goes out
// as JSON text. Seeds lie in corpus/KioskMenuFuzz/.

#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMKioskMenu.h"

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

// The set-up lives to the end; its folder is removed at exit.
QTemporaryDir& TempRoot()
{
    static QTemporaryDir root;
    return root;
}

struct TSetup
{
    QTemporaryDir& Root = TempRoot();
    TcmGoodsList Goods;
    QString UI;

    TSetup()
    {
        for (const char* code : {"PRA-B01", "PRA-B02"}) {
            const QString folder = Root.path() + QStringLiteral("/Goods/") + QString::fromLatin1(code);
            QDir().mkpath(folder);
            QBuffer plain;
            plain.setData(QByteArray("[Goods]\nCode=") + code +
                          "\nVersion=4\nName=Print \"Gloss\" \\ L\nShortName=\xe3\x83\x97\nCanOrderIt=TRUE\n"
                          "[DefaultPrice]\nBasePrice=30\nPrice1=1234\nLimit1=10\nPrice2=1000\nLimit2=9999\n"
                          "[Print]\nMode=pmNormal\nAspectX=127\nAspectY=89\nKindOfSize=L\n[Extension]\nJpg=TRUE\n");
            VMEncryptStreamToFile(plain, folder + QStringLiteral("/goods.ini"), QString::fromUtf8(VMBuild::ProgramKey));
        }
        Goods.SetMessageFunc([](const QString&) {});
        if (!Goods.LoadFromDir(Root.path() + QStringLiteral("/Goods/"), QString())) std::abort();
        Goods.InitPriceSetting(nullptr, false, QString());
        UI = Root.path() + QStringLiteral("/UI/light/");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TSetup* setup = new TSetup();
    static const std::array<const char*, 6> names{"ui.json", "items/meta.json", "items/goods/_default.json",
                                                  "items/goods/PRA-B01.json", "items/extra/a.json", "pages/a.json"};
    QDir(setup->UI).removeRecursively();
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(AData), qsizetype(ASize)).split('\0');
    for (size_t i = 0; i < names.size() && qsizetype(i) < parts.size(); ++i) {
        const QString path = setup->UI + QString::fromLatin1(names[i]);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(parts[qsizetype(i)]);
    }

    try {
        const nlohmann::ordered_json menu =
            BuildKioskMenu(&setup->Goods, setup->UI, QStringLiteral("file:///opt/ordavine/UI/"));
        if (!menu.is_object() || !menu.contains("pages") || !menu.contains("items")) std::abort();
        try {
            (void)menu.dump();
        } catch (const std::exception&) {
            std::abort();  // the menu is sent to the page as text
        }
    } catch (const EVMException&) {
    }
    try {
        setup->Goods.ApplyUIImageURIs(setup->UI, QStringLiteral("http://ui.test/"));
    } catch (const EVMException&) {
    }
    return 0;
}
