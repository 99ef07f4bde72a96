// ordavine_devstage: completes the development installation for `scripts/ordavine.sh start`.
//   --program <folder> --peer-root <folder> --server <https://127.0.0.1:port/>
//   --page <html file> --orders <http://127.0.0.1:port/orders.json> --photos <folder>
// Lays out the server side under the running order server's root (scenario, station
// settings), the installation's server data, goods and page (UI/index.html, with UI/devorder.js
// telling the page where to ask for the orders received), and a few sample photos to pick
// when the photo folder has none.

#include "VMDevInstallation.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString& AText)
{
    std::fprintf(stderr, "ordavine_devstage: %s\n", AText.toLocal8Bit().constData());
    return 1;
}

QString valueOf(const QStringList& AArguments, const QString& AName)
{
    const qsizetype at = AArguments.indexOf(AName);
    return at >= 0 && at + 1 < AArguments.size() ? AArguments[at + 1] : QString();
}

bool writeFile(const QString& APath, const QByteArray& AData)
{
    QFile file(APath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(AData) == AData.size();
}

// Three photos of different colours and sizes, the n-th with n white discs.
bool writeSamplePhotos(const QString& AFolder)
{
    QDir dir(AFolder);
    if (!dir.mkpath(u"."_s)) return false;
    if (!dir.entryList(QDir::Files).isEmpty()) return true;
    const QColor colours[] = {QColor(0x2e, 0x86, 0xc1), QColor(0xd3, 0x54, 0x00), QColor(0x27, 0xae, 0x60)};
    for (int i = 0; i < 3; ++i) {
        QImage image(1200 + 200 * i, 900, QImage::Format_RGB32);
        image.fill(colours[i]);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        for (int disc = 0; disc <= i; ++disc) painter.drawEllipse(150 + 350 * disc, 300, 300, 300);
        painter.end();
        if (!image.save(dir.filePath(u"IMG_%1.jpg"_s.arg(i + 1, 4, 10, QChar(u'0'))), "JPEG", 90)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString program = valueOf(arguments, u"--program"_s);
    const QString peerRoot = valueOf(arguments, u"--peer-root"_s);
    const QString server = valueOf(arguments, u"--server"_s);
    const QString page = valueOf(arguments, u"--page"_s);
    const QString orders = valueOf(arguments, u"--orders"_s);
    const QString photos = valueOf(arguments, u"--photos"_s);
    if (program.isEmpty() || peerRoot.isEmpty() || !server.endsWith(u'/') || page.isEmpty() || orders.isEmpty() ||
        photos.isEmpty())
        return fail(u"--program <folder> --peer-root <folder> --server <url/> --page <file> --orders <url> "
                    u"--photos <folder>"_s);

    // The scenario file is what the running server reads for each request.
    const QByteArray scenario = QJsonDocument(VMDevInstallation::Scenario(2000000)).toJson(QJsonDocument::Compact);
    if (!QDir().mkpath(peerRoot + u"/state"_s) || !writeFile(peerRoot + u"/state/scenario.json"_s, scenario))
        return fail(u"cannot write the server's scenario under "_s + peerRoot);
    if (!VMDevInstallation::WriteServer(peerRoot, server)) return fail(u"cannot write the station settings"_s);

    QFile html(page);
    if (!html.open(QIODevice::ReadOnly)) return fail(u"cannot read "_s + page);
    const QString folder = QDir(program).absolutePath() + u'/';
    if (!VMDevInstallation::WriteInstallation(folder, server + u"entry/main.php"_s, html.readAll()))
        return fail(u"cannot stage the installation in "_s + folder);
    const QByteArray config = "window.orderList = " +
                              QJsonDocument::fromJson("[\"" + orders.toUtf8() + "\"]").toJson(QJsonDocument::Compact) +
                              "[0];\n";
    if (!writeFile(folder + u"UI/devorder.js"_s, config)) return fail(u"cannot write UI/devorder.js"_s);
    if (!writeSamplePhotos(photos)) return fail(u"cannot write sample photos in "_s + photos);
    return 0;
}
