// Feeds arbitrary bytes to the readers of layered pictures. The first byte picks the reader
// (its lowest bit): a view state file (a zip with "index.json" and PNG layers), or the scene
// index that convert writes for a Photoshop file, read beside three small layer pictures
// "layer-0.png" to "layer-2.png". A view that is read is flattened and searched; a view state
// that is read is written again and must read back with as many layers. Seeds lie in
// corpus/LayersFuzz/: "V" (view state) or "I" (scene index) first.

#include "VMLayers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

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
    QString PsdDir;

    TSetup() : PsdDir(Root.path() + QStringLiteral("/psd/"))
    {
        QDir().mkpath(PsdDir);
        const QRgb colours[] = {qRgb(255, 255, 0), qRgb(255, 0, 0), qRgb(0, 0, 255)};
        for (int i = 0; i < 3; ++i) {
            QImage image(4 + i, 3, QImage::Format_ARGB32);
            image.fill(colours[i]);
            image.setPixel(0, 0, qRgba(0, 0, 0, 0));
            if (!image.save(PsdDir + QStringLiteral("layer-%1.png").arg(i), "PNG")) std::abort();
        }
    }
};

// Flattening allocates the canvas: only for canvases a test file would have.
void exercise(TImageEnView& AView)
{
    const qint64 area = qint64(AView.LoadedWidth) * AView.LoadedHeight;
    const qint64 viewArea = qint64(AView.Width) * AView.Height;
    bool small = area >= 0 && area <= 1 << 20 && viewArea >= 0 && viewArea <= 1 << 20;
    for (int i = 0; i < AView.LayersCount(); ++i) {
        const TIELayer* layer = AView.Layer(i);
        if (qint64(layer->Width) * layer->Height > 1 << 20 || layer->Width < 0 || layer->Height < 0) small = false;
    }
    if (small) VMLayersFlatten(&AView, true);
    VMLayersFindByName(&AView, QStringLiteral("LOGO"), {QStringLiteral("A_"), QString()});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1) return 0;
    static TSetup* setup = new TSetup();
    const QByteArray input(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    if (AData[0] & 1) {
        QFile index(setup->PsdDir + QStringLiteral("index.txt"));
        if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        index.write(input);
        index.close();
        TImageEnView view;
        if (VMReadPSDLayers(setup->PsdDir, &view)) exercise(view);
        return 0;
    }
    const QString path = setup->Root.path() + QStringLiteral("/view.vst");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(input);
    file.close();
    const std::unique_ptr<TImageEnView> view = VMLoadViewState(path);
    if (!view) return 0;
    const QString again = setup->Root.path() + QStringLiteral("/again.vst");
    if (!VMSaveViewState(view.get(), again)) std::abort();
    const std::unique_ptr<TImageEnView> reread = VMLoadViewState(again);
    if (!reread || reread->LayersCount() != view->LayersCount()) std::abort();
    exercise(*view);
    return 0;
}
