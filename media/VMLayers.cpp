/*
 * Keeps the ordered layer stack of a TImageEnView and does the work on it: reading a stack from a
 * zip or a PSD, saving it, flattening it to one bitmap, and finding, copying, scaling or cropping
 * layers. A view state is a zip with a JSON index and PNG images, while a PSD is first split by an
 * ImageMagick process into PNG files and a text index that VMReadPSDLayers then turns into layers.
 * Index 0 is the bottom of the stack. A layer's Width and Height are held apart from its bitmap's
 * own size, and the two can differ until a resample or a crop brings them together. Failures come
 * back as false or null, in many functions after a caught exception has been logged.
 */
#include "VMLayers.h"

#include "VERarFile.h"
#include "VMLogger.h"
#include "VMMediaLib.h"
#include "VMZipFormat.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Names the zip entry that describes the stack; saving and loading share it, so changing it makes
// view states already written unreadable.
const QString kIndexName = u"index.json"_s;
// Two minutes; past this the conversion counts as failed and the process is killed.
constexpr int kConvertTimeoutMs = 120000;
// 1 GiB (1073741824 bytes), compared with the size that the zip declares for an entry, so a larger
// one is passed over before anything is unpacked.
constexpr qint64 kMaxLayerEntry = qint64(1) << 30;

// Every coder refused but reading PSD and writing the PNG layers and their index.
const char kPolicy[] = "<policymap>\n"
                       "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\" />\n"
                       "  <policy domain=\"coder\" rights=\"read\" pattern=\"PSD\" />\n"
                       "  <policy domain=\"coder\" rights=\"write\" pattern=\"{PNG,PNG32,INFO}\" />\n"
                       "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\" />\n"
                       "</policymap>\n";

// Guards gConvertExe, because a QString must not be read in one thread while another assigns it.
QMutex gExeLock;
QString gConvertExe = u"convert"_s;

void Log(const QString& ASection, const QString& AMessage)
{
    VMLog(ASection, AMessage, TVMLogType::ltExclamation);
}

// Makes the bare name match as well as the prefixed ones. The empty prefix goes last unless the
// caller listed it, so the caller's own prefixes are tried first.
QStringList WithEmptyPrefix(const QStringList& APrefixes)
{
    QStringList prefixes = APrefixes;
    if (!prefixes.contains(QString())) prefixes << QString();
    return prefixes;
}

// Whether the layer's name starts with APrefix + AName; an empty head matches only an
// empty name.
bool HeadMatches(const QString& ALayerName, const QString& AHead)
{
    // startsWith is true for an empty string, so without this case an empty name with an empty
    // prefix would match the whole stack, and removing by name would empty the view.
    return AHead.isEmpty() ? ALayerName.isEmpty() : ALayerName.startsWith(AHead, Qt::CaseSensitive);
}

// True if any prefix and name pair fits the start of the layer's name. The layer is left
// unchanged, unlike VMMatchLayerName with AStrip.
bool MatchHead(const TIELayer& ALayer, const QStringList& ANames, const QStringList& APrefixes)
{
    for (const QString& name : ANames)
        for (const QString& prefix : APrefixes)
            if (HeadMatches(ALayer.Name, prefix + name)) return true;
    return false;
}

// The place the layer takes on the canvas, from its Width and Height and not from the bitmap's
// pixels.
QRect LayerRect(const TIELayer& ALayer)
{
    return QRect(ALayer.PosX, ALayer.PosY, ALayer.Width, ALayer.Height);
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double AValue)
{
    return int(std::nearbyint(AValue));
}

// Encodes in memory and throws on failure, so it has to be called inside a try block, as
// VMSaveViewState does.
QByteArray PngOf(const TIEBitmap& ABitmap)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // Only a bitmap with alpha goes through ARGB32; an opaque one is encoded from RGB32.
    const QImage image = ABitmap.HasAlphaChannel() ? ABitmap.ToARGB32() : ABitmap.ToRGB32();
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("PNG encoding failed");
    return data;
}

// Checks the signature before any decoding and assigns ABitmap only after the decoding worked, so
// on false the caller's bitmap is untouched.
bool BitmapFromPng(const QByteArray& AData, TIEBitmap& ABitmap)
{
    // PNG alone: told a format that the data is not, Qt's reader goes by the content and would
    // read a GIF, whose header may claim a screen of gigabytes.
    static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
    // The size less one leaves out the string's closing zero, which is not part of the eight
    // signature bytes.
    if (!AData.startsWith(QByteArrayView(kPngSignature, sizeof(kPngSignature) - 1))) return false;
    QImage image;
    if (!image.loadFromData(AData, "PNG") || image.isNull()) return false;
    ABitmap.Assign(image);
    return true;
}

// One entry of a view state's zip, whole.
bool ReadEntry(VMZipFormat::TZipReader& AReader, const QString& AName, QByteArray& AData)
{
    for (const VMZipFormat::TZipEntry& entry : AReader.Entries()) {
        // An entry over the limit is treated as if it were absent, and the search goes on to a
        // later one of the same name.
        if (entry.Name != AName || entry.Size > quint64(kMaxLayerEntry)) continue;
        AData.clear();
        QString error;
        int code = 0;
        const auto result = AReader.ReadEntry(
            entry, QByteArray(),
            [&](const char* AChunk, qsizetype ASize) {
                // The content arrives in chunks, so AData is complete only when the result is Ok;
                // after a failed read it may hold a part.
                AData.append(AChunk, ASize);
                return true;
            },
            {}, error, code);
        return result == VMZipFormat::TZipReadResult::Ok;
    }
    return false;
}

// Takes the page offsets from the index, which may be negative; text that is not a number counts
// as 0.
int ParseOffset(const QString& AText)
{
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

// --- the view -----------------------------------------------------------------------------

TIELayer* TImageEnView::Layer(int AIndex) const
{
    // The range check comes before the cast to size_t, which would turn -1 into a huge index.
    return AIndex >= 0 && AIndex < LayersCount() ? FLayers[size_t(AIndex)].get() : nullptr;
}

// The view owns the layer. The pointer stays valid while the list grows or shifts, since the
// vector holds unique_ptr, and ends when that layer is removed.
TIELayer* TImageEnView::LayersAdd()
{
    FLayers.push_back(std::make_unique<TIELayer>());
    return FLayers.back().get();
}

// Puts an empty layer before the one at AIndex. With 3 layers, -1 becomes 0 and 99 becomes 3,
// which appends.
TIELayer* TImageEnView::LayersInsert(int AIndex)
{
    const int at = std::clamp(AIndex, 0, LayersCount());
    return FLayers.insert(FLayers.begin() + at, std::make_unique<TIELayer>())->get();
}

// Destroys the layer, so pointers to it dangle afterwards. An index out of range, such as the -1
// of VMLayersIndexOf, does nothing.
void TImageEnView::LayersRemove(int AIndex)
{
    if (AIndex >= 0 && AIndex < LayersCount()) FLayers.erase(FLayers.begin() + AIndex);
}

// Fills in a missing width or height from the bitmap, each on its own. A layer without a bitmap
// keeps what the empty bitmap reports.
void TImageEnView::LayersFixSizes()
{
    for (const auto& layer : FLayers) {
        if (layer->Width <= 0) layer->Width = layer->Bitmap.Width();
        if (layer->Height <= 0) layer->Height = layer->Bitmap.Height();
    }
}

// --- loading ------------------------------------------------------------------------------

void VMSetLayersImageMagickExe(const QString& AExe)
{
    QMutexLocker lock(&gExeLock);
    gConvertExe = AExe;
}

// Returns a copy made while the lock is held, so the caller can use it without locking.
QString VMLayersImageMagickExe()
{
    QMutexLocker lock(&gExeLock);
    return gConvertExe;
}

// Rebuilds a view from what VMSaveViewState wrote. The result is all or nothing: a missing index,
// a JSON root that is not an object, or one unreadable layer image gives null, and the unique_ptr
// frees the layers read so far.
std::unique_ptr<TImageEnView> VMLoadViewState(const QString& APath)
{
    const QString section = u"VMLoadViewState"_s;
    if (!QFileInfo(APath).isFile()) return nullptr;
    Log(section, u"Load:"_s + APath);
    try {
        VMZipFormat::TZipReader reader;
        QString error;
        if (!reader.OpenFile(APath, error)) return nullptr;
        QByteArray indexData;
        if (!ReadEntry(reader, kIndexName, indexData)) return nullptr;
        const QJsonDocument doc = QJsonDocument::fromJson(indexData);
        if (!doc.isObject()) return nullptr;
        const QJsonObject index = doc.object();
        auto view = std::make_unique<TImageEnView>();
        view->Width = index.value(u"width"_s).toInt();
        view->Height = index.value(u"height"_s).toInt();
        view->LoadedWidth = index.value(u"loadedWidth"_s).toInt();
        view->LoadedHeight = index.value(u"loadedHeight"_s).toInt();
        view->BackgroundColor = QColor::fromString(index.value(u"background"_s).toString(u"#ffffff"_s)).rgb();
        for (const QJsonValue& value : index.value(u"layers"_s).toArray()) {
            const QJsonObject entry = value.toObject();
            TIELayer* layer = view->LayersAdd();
            layer->PosX = entry.value(u"x"_s).toInt();
            layer->PosY = entry.value(u"y"_s).toInt();
            layer->Width = entry.value(u"width"_s).toInt();
            layer->Height = entry.value(u"height"_s).toInt();
            layer->Name = entry.value(u"name"_s).toString();
            // An index without these two keys gives a visible layer that is not a mask.
            layer->Visible = entry.value(u"visible"_s).toBool(true);
            layer->IsMask = entry.value(u"mask"_s).toBool(false);
            const QString file = entry.value(u"file"_s).toString();
            // Saving writes no file key for a layer with an empty bitmap, so this is a valid layer
            // and stays in the stack with its name and position.
            if (file.isEmpty()) continue;
            QByteArray png;
            if (!ReadEntry(reader, file, png) || !BitmapFromPng(png, layer->Bitmap)) return nullptr;
        }
        Log(section, u"LayersCount = "_s + QString::number(view->LayersCount()));
        return view;
    } catch (const std::exception& e) {
        Log(section, u"Exception:"_s + QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
}

// Writes the index and one PNG per non-empty bitmap to a temporary file beside the target, and
// replaces the target only after the writer succeeded. A failure while encoding or writing
// therefore leaves the previous view state in place.
bool VMSaveViewState(const TImageEnView* AView, const QString& APath)
{
    if (!AView || APath.isEmpty()) return false;
    try {
        QList<VMZipFormat::TZipWriteItem> items;
        QJsonArray layers;
        for (int i = 0; i < AView->LayersCount(); ++i) {
            const TIELayer* layer = AView->Layer(i);
            QJsonObject entry{{u"name"_s, layer->Name},     {u"x"_s, layer->PosX},
                              {u"y"_s, layer->PosY},        {u"width"_s, layer->Width},
                              {u"height"_s, layer->Height}, {u"visible"_s, layer->Visible},
                              {u"mask"_s, layer->IsMask}};
            if (!layer->Bitmap.IsEmpty()) {
                // Numbered from 1 by place in the stack and padded to four digits: index 2 gives
                // layer0003.png. An empty bitmap leaves a gap in the numbers, which does no harm
                // because loading takes the name from the index.
                const QString file = u"layer%1.png"_s.arg(i + 1, 4, 10, QLatin1Char('0'));
                entry.insert(u"file"_s, file);
                VMZipFormat::TZipWriteItem item;
                item.Name = file.toUtf8();
                item.Data = PngOf(layer->Bitmap);
                items << item;
            }
            layers.append(entry);
        }
        // name() gives #rrggbb, so the alpha of the background colour is not kept.
        const QJsonObject index{{u"width"_s, AView->Width},
                                {u"height"_s, AView->Height},
                                {u"loadedWidth"_s, AView->LoadedWidth},
                                {u"loadedHeight"_s, AView->LoadedHeight},
                                {u"background"_s, QColor(AView->BackgroundColor).name()},
                                {u"layers"_s, layers}};
        VMZipFormat::TZipWriteItem indexItem;
        indexItem.Name = kIndexName.toUtf8();
        indexItem.Data = QJsonDocument(index).toJson(QJsonDocument::Compact);
        // The index can be built only after all layers are known, yet it is put first in the zip.
        items.prepend(indexItem);

        VMForceDirectories(QFileInfo(APath).absolutePath());
        const QString temporary = APath + u".tmp"_s;
        VMZipFormat::TZipWriter writer;
        VMZipFormat::TZipWriterOptions options;
        options.Path = temporary;
        options.Threads = 1;
        QString error;
        if (!writer.Open(options, error) || !writer.Write(items, {})) {
            Log(u"VMSaveViewState"_s, error);
            return false;
        }
        // QFile::rename does not overwrite an existing file, so the old one has to go first.
        QFile::remove(APath);
        return QFile::rename(temporary, APath);
    } catch (const std::exception& e) {
        Log(u"VMSaveViewState"_s, u"Exception:"_s + QString::fromLocal8Bit(e.what()));
        return false;
    }
}

// Lets ImageMagick write the scenes of the PSD into a temporary folder and hands that folder to
// VMReadPSDLayers. The folder and its files are deleted when this function returns, so the layers
// must be fully in memory by then.
bool VMLoadPSDWithLayers(const QString& APath, TImageEnView* AView)
{
    const QString section = u"VMLoadPSDWithLayers"_s;
    if (!AView || !QFileInfo(APath).isFile()) return false;
    Log(section, u"Load:"_s + APath);
    QTemporaryDir work;
    if (!work.isValid()) return false;
    const QDir dir(work.path());
    {
        // The inner block closes the file and so flushes it to disk before the process starts and
        // looks for it.
        QFile policy(dir.filePath(u"policy.xml"_s));
        if (!policy.open(QIODevice::WriteOnly) || policy.write(kPolicy) < 0) return false;
    }
    QProcess convert;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // ImageMagick searches this folder for policy.xml, which is how kPolicy comes to apply to this
    // one process.
    env.insert(u"MAGICK_CONFIGURE_PATH"_s, work.path());
    convert.setProcessEnvironment(env);
    convert.setWorkingDirectory(work.path());
    convert.setProcessChannelMode(QProcess::MergedChannels);
    const QString indexFile = dir.filePath(u"index.txt"_s);
    // The psd: prefix fixes the input format whatever the file's extension. The info: output
    // receives one line per scene with seven fields split by "|", and +adjoin with %d writes each
    // scene to its own file, layer-0.png, layer-1.png and so on. VMReadPSDLayers relies on this
    // field order and on these file names.
    convert.start(VMLayersImageMagickExe(),
                  {u"psd:"_s + QFileInfo(APath).absoluteFilePath(), u"-format"_s, u"%s|%X|%Y|%w|%h|%[compose]|%l\\n"_s,
                   u"-write"_s, u"info:"_s + indexFile, u"+adjoin"_s, u"png32:"_s + dir.filePath(u"layer-%d.png"_s)});
    // A program that could not be started also ends up here, since waitForFinished then returns
    // false.
    if (!convert.waitForFinished(kConvertTimeoutMs) || convert.exitStatus() != QProcess::NormalExit
        || convert.exitCode() != 0) {
        convert.kill();
        // Waits for the killed process to end before the temporary folder is removed, as it may
        // still have files open there.
        convert.waitForFinished();
        return false;
    }
    return VMReadPSDLayers(work.path(), AView);
}

// Reads a folder holding index.txt and the layer PNG files, and appends the layers to AView
// without clearing what it already holds. On false, LoadedWidth, LoadedHeight and some layers may
// already have been set, so the view should then be thrown away, as VMCreateViewFromPSD does.
bool VMReadPSDLayers(const QString& AFolder, TImageEnView* AView)
{
    const QString section = u"VMLoadPSDWithLayers"_s;
    if (!AView) return false;
    const QDir dir(AFolder);
    QFile index(dir.filePath(u"index.txt"_s));
    if (!index.open(QIODevice::ReadOnly)) return false;
    struct TScene
    {
        int X, Y, W, H;
        bool Visible;
        QString Name;
    };
    // The place in this list serves as the scene number in the PNG file name; the number in the
    // line's first field is not used.
    QList<TScene> scenes;
    for (const QByteArray& raw : index.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QStringList parts = line.split(u'|');
        // Skips the empty piece after the last line break and any other line short of seven
        // fields. The layer name comes last because it may itself contain "|":
        // "1|+10|-5|200|100|Over|a|b" splits into eight parts, and joining from the seventh on
        // gives the name "a|b" back, at offset 10, -5.
        if (parts.size() < 7) continue;
        // ImageMagick composes a hidden layer with "None".
        scenes << TScene{ParseOffset(parts[1]), ParseOffset(parts[2]), parts[3].toInt(), parts[4].toInt(),
                         parts[5].compare(u"None"_s, Qt::CaseInsensitive) != 0, QStringList(parts.mid(6)).join(u'|')};
    }
    if (scenes.isEmpty()) return false;
    // With layers, scene 0 is the file's composite picture and gives the canvas size.
    AView->LoadedWidth = scenes[0].W;
    AView->LoadedHeight = scenes[0].H;
    // The composite is left out when there are layers, or it would lie as an extra picture beneath
    // them. With a single scene that picture is itself the only layer.
    const int firstLayer = scenes.size() > 1 ? 1 : 0;
    for (int i = firstLayer; i < scenes.size(); ++i) {
        TIEBitmap bitmap;
        QFile png(dir.filePath(u"layer-%1.png"_s.arg(i)));
        if (!png.open(QIODevice::ReadOnly) || !BitmapFromPng(png.readAll(), bitmap)) return false;
        TIELayer* layer = AView->LayersAdd();
        layer->Bitmap = std::move(bitmap);
        layer->PosX = scenes[i].X;
        layer->PosY = scenes[i].Y;
        // The size comes from the decoded PNG and not from the index, so layer and bitmap agree
        // from the start.
        layer->Width = layer->Bitmap.Width();
        layer->Height = layer->Bitmap.Height();
        layer->Name = scenes[i].Name;
        layer->Visible = scenes[i].Visible;
    }
    Log(section, u"LayersCount = "_s + QString::number(AView->LayersCount()));
    return true;
}

// Returns the view only after a complete load; a partly filled one is destroyed here.
std::unique_ptr<TImageEnView> VMCreateViewFromPSD(const QString& APath)
{
    if (!QFileInfo(APath).isFile()) return nullptr;
    auto view = std::make_unique<TImageEnView>();
    if (!VMLoadPSDWithLayers(APath, view.get())) return nullptr;
    return view;
}

// --- flattening ---------------------------------------------------------------------------

std::unique_ptr<TIEBitmap> VMLayersFlatten(TImageEnView* AView, bool AWithBackground)
{
    if (!AView) return nullptr;
    try {
        // Changes the caller's view: missing layer sizes are filled in, which the fallback to
        // layer 0 below depends on.
        AView->LayersFixSizes();
        int width = AView->LoadedWidth;
        int height = AView->LoadedHeight;
        // The canvas size is the loaded size, else that of the bottom layer, else the view's own.
        // With a loaded size of 0 x 0 and a bottom layer of 800 x 600 the result is 800 x 600.
        if ((width <= 0 || height <= 0) && AView->LayersCount() > 0) {
            width = AView->Layer(0)->Width;
            height = AView->Layer(0)->Height;
        }
        if (width <= 0 || height <= 0) {
            width = AView->Width;
            height = AView->Height;
        }
        std::unique_ptr<TIEBitmap> result;
        if (AWithBackground) {
            result = VMCreateBitmap(width, height);
            if (result) result->Fill(AView->BackgroundColor);
        } else {
            result = VMCreateTransparentBitmap(width, height);
        }
        if (!result) return nullptr;
        // Drawn from the bottom up, so a later layer covers an earlier one. Hidden layers, masks
        // and empty bitmaps add nothing to the picture.
        for (int i = 0; i < AView->LayersCount(); ++i) {
            const TIELayer* layer = AView->Layer(i);
            if (!layer->Visible || layer->IsMask || layer->Bitmap.IsEmpty()) continue;
            // Placed by PosX and PosY at the bitmap's own pixel size; the layer's Width and Height
            // play no part here.
            layer->Bitmap.DrawTo(*result,
                                 QRect(layer->PosX, layer->PosY, layer->Bitmap.Width(), layer->Bitmap.Height()),
                                 TResampleFilter::rfFastLinear, 255);
        }
        return result;
    } catch (const std::exception& e) {
        Log(u"VMLayersFlatten"_s, u"Exception:"_s + QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
}

bool VMLayersSaveToFile(TImageEnView* AView, const QString& APath, int AJpegQuality, bool AWithBackground)
{
    const std::unique_ptr<TIEBitmap> flat = VMLayersFlatten(AView, AWithBackground);
    if (!flat) return false;
    // A failed flatten or save ends with false, and after a reported success the file must also
    // exist.
    if (!VMSaveImage(flat.get(), APath, AJpegQuality, false, TieJPEGColorSpace::jcssRGB)) return false;
    return VMFileExists(APath);
}

bool VMLayersMargeAllAndSaveToFile(TImageEnView* AView, const QString& APath, int AJpegQuality,
                                   bool AWithBackground)
{
    return VMLayersSaveToFile(AView, APath, AJpegQuality, AWithBackground);
}

// --- names --------------------------------------------------------------------------------

TIELayer* VMLayersFindByName(TImageEnView* AView, const QString& AName, const QStringList& APrefixes)
{
    if (!AView) return nullptr;
    const QStringList prefixes = WithEmptyPrefix(APrefixes);
    // Goes from the top down, so of several layers with the same name the uppermost is returned.
    // Unlike the functions that match the start of a name, this one needs the whole name to be
    // equal, apart from spaces at the ends.
    for (int i = AView->LayersCount() - 1; i >= 0; --i) {
        TIELayer* layer = AView->Layer(i);
        const QString name = layer->Name.trimmed();
        for (const QString& prefix : prefixes)
            if (name == (prefix + AName).trimmed()) return layer;
    }
    return nullptr;
}

// Compares addresses and not contents, so a copy of a layer is not found; -1 means that the layer
// is not in this view.
int VMLayersIndexOf(TImageEnView* AView, const TIELayer* ALayer)
{
    if (!AView || !ALayer) return -1;
    for (int i = AView->LayersCount() - 1; i >= 0; --i)
        if (AView->Layer(i) == ALayer) return i;
    return -1;
}

// Tells whether the layer's name starts with one of the names, with or without a prefix. With
// AStrip the matched start is cut from the layer itself: the prefix "p_" and the name "body" turn
// "p_body1" into "1".
bool VMMatchLayerName(TIELayer* ALayer, const QStringList& ANames, const QStringList& APrefixes, bool AStrip)
{
    if (!ALayer || ANames.isEmpty()) return false;
    const QStringList prefixes = WithEmptyPrefix(APrefixes);
    bool result = false;
    for (const QString& name : ANames) {
        for (const QString& prefix : prefixes) {
            const QString head = prefix + name;
            if (!HeadMatches(ALayer->Name, head)) continue;
            result = true;
            if (AStrip) ALayer->Name.remove(0, head.size());
            // One match per name is enough; going on would test the remaining prefixes against a
            // name that may just have been shortened.
            break;
        }
    }
    return result;
}

// Hands the bitmap of each matching layer to VMClearBitmap but keeps the layer in the stack, so
// indexes and pointers stay valid. Returns whether anything matched.
bool VMLayersClearByName(TImageEnView* AView, const QStringList& ANames, const QStringList& APrefixes)
{
    if (!AView || ANames.isEmpty()) return false;
    try {
        const QStringList prefixes = WithEmptyPrefix(APrefixes);
        bool any = false;
        for (int i = 0; i < AView->LayersCount(); ++i) {
            TIELayer* layer = AView->Layer(i);
            if (!MatchHead(*layer, ANames, prefixes)) continue;
            VMClearBitmap(&layer->Bitmap);
            any = true;
        }
        return any;
    } catch (const std::exception& e) {
        Log(u"VMLayersClearByName"_s, u"Exception:"_s + QString::fromLocal8Bit(e.what()));
        return false;
    }
}

bool VMLayersRemoveByName(TImageEnView* AView, const QStringList& ANames, const QStringList& APrefixes)
{
    if (!AView || ANames.isEmpty()) return false;
    const QStringList prefixes = WithEmptyPrefix(APrefixes);
    bool any = false;
    // Runs backwards because removing a layer shifts those above it down by one; going upwards,
    // the one after each removed layer would be skipped.
    for (int i = AView->LayersCount() - 1; i >= 0; --i) {
        if (!MatchHead(*AView->Layer(i), ANames, prefixes)) continue;
        AView->LayersRemove(i);
        any = true;
    }
    return any;
}

bool VMLayersRemoveTransparent(TImageEnView* AView)
{
    if (!AView) return false;
    bool any = false;
    // Backwards for the same reason as in VMLayersRemoveByName.
    for (int i = AView->LayersCount() - 1; i >= 0; --i) {
        if (!VMIsTransparentBitmap(&AView->Layer(i)->Bitmap)) continue;
        AView->LayersRemove(i);
        any = true;
    }
    return any;
}

// --- copying ------------------------------------------------------------------------------

namespace {

// Copies or moves the listed layers into ATarget from AIndex on, keeping their order. With 3
// layers in the target and AIndex 1, two new ones land at 1 and 2 and the old layers 1 and 2
// become 3 and 4. There is no rollback: after a failure the layers already handled stay in the
// target and, in a move, are gone from the source.
bool CopyLayers(const QString& ASection, const QList<TIELayer*>& ALayers, TImageEnView* ASource,
                TImageEnView* ATarget, int AIndex, int AOffsetX, int AOffsetY, bool AMove)
{
    int index = std::clamp(AIndex, 0, ATarget->LayersCount());
    const int last = int(ALayers.size()) - 1;
    // Declared outside the try block so that the handler can log which layer failed.
    int i = 0;
    try {
        for (; i <= last; ++i) {
            TIELayer* layer = nullptr;
            if (index < ATarget->LayersCount()) {
                Log(ASection, u"Insert Layer(%1/%2)"_s.arg(i).arg(last));
                layer = ATarget->LayersInsert(index);
            } else {
                Log(ASection, u"Add Layer(%1/%2)"_s.arg(i).arg(last));
                layer = ATarget->LayersAdd();
                // Keeps index on the layer just added, so that after the increment it equals the
                // count and the next layer is appended too.
                index = ATarget->LayersCount() - 1;
            }
            Log(ASection, u"Assign(%1/%2)"_s.arg(i).arg(last));
            *layer = *ALayers[i];
            if (AOffsetX != 0 || AOffsetY != 0) {
                Log(ASection, u"Position Adjust(%1/%2)"_s.arg(i).arg(last));
                layer->PosX += AOffsetX;
                layer->PosY += AOffsetY;
            }
            // Removed only after its content was copied, because this destroys the source layer.
            // It is looked up by address since earlier removals have shifted the indexes.
            if (AMove) ASource->LayersRemove(VMLayersIndexOf(ASource, ALayers[i]));
            Log(ASection, u"Incriment(%1/%2)"_s.arg(i).arg(last));
            ++index;
        }
    } catch (const std::exception& e) {
        Log(ASection, u"Failed(%1/%2):%3"_s.arg(i).arg(last).arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    return true;
}

// Takes a snapshot of the pointers. When a view is copied into itself, the loop in CopyLayers then
// ends with the original layers and does not go on to the copies.
QList<TIELayer*> LayersOf(TImageEnView* AView)
{
    QList<TIELayer*> layers;
    for (int i = 0; i < AView->LayersCount(); ++i) layers << AView->Layer(i);
    return layers;
}

}  // namespace

bool VMLayersCopyAll(TImageEnView* ASource, TImageEnView* ATarget, int AIndex, int AOffsetX, int AOffsetY)
{
    if (!ASource || !ATarget) return false;
    return CopyLayers(u"VMLayersCopyAll"_s, LayersOf(ASource), ASource, ATarget, AIndex, AOffsetX, AOffsetY, false);
}

bool VMLayersMoveAll(TImageEnView* ASource, TImageEnView* ATarget, int AIndex, int AOffsetX, int AOffsetY)
{
    // A move within one view is refused, whereas copying a view into itself is allowed.
    if (!ASource || !ATarget || ASource == ATarget) return false;
    return CopyLayers(u"VMLayersMoveAll"_s, LayersOf(ASource), ASource, ATarget, AIndex, AOffsetX, AOffsetY, true);
}

// --- scaling and cropping -----------------------------------------------------------------

bool VMLayersResample(TImageEnView* AView, int AOldWidth, int AOldHeight, int ANewWidth, int ANewHeight,
                      TResampleFilter AShrinkFilter, TResampleFilter AEnlargeFilter)
{
    if (!AView || AView->LayersCount() == 0) return false;
    if (AOldWidth <= 0 || AOldHeight <= 0 || ANewWidth <= 0 || ANewHeight <= 0) return false;
    try {
        // Scales positions and sizes by the ratio of the new canvas to the old one, each axis on
        // its own, so the proportions may change.
        const double sx = double(ANewWidth) / AOldWidth;
        const double sy = double(ANewHeight) / AOldHeight;
        for (int i = 0; i < AView->LayersCount(); ++i) {
            TIELayer* layer = AView->Layer(i);
            if (layer->Bitmap.IsEmpty()) continue;
            // Halving a 1000 pixel canvas moves a layer from x = 5 to RoundEven(2.5) = 2, and a
            // layer 1 pixel wide gets 0.5, rounded to 0 and raised to 1. Layer sizes must be
            // filled in beforehand, since a width of 0 would also become 1.
            const int x = RoundEven(layer->PosX * sx);
            const int y = RoundEven(layer->PosY * sy);
            const int w = std::max(1, RoundEven(layer->Width * sx));
            const int h = std::max(1, RoundEven(layer->Height * sy));
            // The new position and size are stored only after the bitmap was resampled; a layer
            // for which that fails keeps its old ones, and the loop goes on.
            if (!VMResampleImage(&layer->Bitmap, w, h, true, false, AShrinkFilter, AEnlargeFilter)) continue;
            layer->PosX = x;
            layer->PosY = y;
            layer->Width = w;
            layer->Height = h;
        }
        return true;
    } catch (const std::exception& e) {
        Log(u"VMLayersResample"_s, u"Exception:"_s + QString::fromLocal8Bit(e.what()));
        return false;
    }
}

bool VMLayersLimitSize(TImageEnView* AView, int AWidth, int AHeight, TResampleFilter AShrinkFilter,
                       TResampleFilter AEnlargeFilter)
{
    if (!AView || AView->LayersCount() == 0) return false;
    int width = AWidth;
    int height = AHeight;
    // VMLimitSize changes width and height in place; when it returns false there is nothing to
    // scale, which counts as success. AWidth and AHeight stay as the old size for the ratio.
    if (!VMLimitSize(width, height)) return true;
    return VMLayersResample(AView, AWidth, AHeight, width, height, AShrinkFilter, AEnlargeFilter);
}

// Crops to ARect, given relative to the layer's top left corner and in units of its Width and
// Height. The bitmap is therefore first brought to that size and cut afterwards. PosX and PosY are
// not changed; the caller has to move the layer.
bool VMCropImage(TIELayer* ALayer, const QRect& ARect, TResampleFilter AShrinkFilter, TResampleFilter AEnlargeFilter)
{
    if (!ALayer || ALayer->Bitmap.IsEmpty()) return false;
    // A rectangle that covers the whole layer returns at once, and the bitmap is then not brought
    // to the layer's size.
    if (ARect == QRect(0, 0, ALayer->Width, ALayer->Height)) return true;
    const QString section = u"VMCropImage(Layer)"_s;
    Log(section, u"画像生成"_s);
    TResampleFilter filter = AShrinkFilter;
    TIEBitmap& bitmap = ALayer->Bitmap;
    // One shorter side is enough: a bitmap of 100 x 50 for a layer of 50 x 100 counts as smaller.
    const bool smaller = bitmap.Width() < ALayer->Width || bitmap.Height() < ALayer->Height;
    if (bitmap.HasAlphaChannel()) {
        Log(section, u"透過IEBitmap生成"_s);
        // With alpha the pixels are drawn onto a fully transparent bitmap of the layer's size,
        // even when the sizes already agree.
        std::unique_ptr<TIEBitmap> stretched = VMCreateTransparentBitmap(ALayer->Width, ALayer->Height);
        if (!stretched) return false;
        if (smaller) filter = AEnlargeFilter;
        Log(section, u"アルファマージ開始"_s);
        bitmap.DrawTo(*stretched, QRect(0, 0, ALayer->Width, ALayer->Height), filter, 255);
        Log(section, u"アルファマージ完了"_s);
        bitmap.TakeOver(*stretched);
    } else if (bitmap.Width() != ALayer->Width || bitmap.Height() != ALayer->Height) {
        if (smaller) filter = AEnlargeFilter;
        if (!VMResampleImage(&bitmap, ALayer->Width, ALayer->Height, true, false, filter,
                             TResampleFilter::rfFastLinear)) {
            Log(section, u"拡大縮小失敗"_s);
            return false;
        }
    }
    Log(section, u"VMCropImage(IEBitmap)呼び出し"_s);
    if (!VMCropImage(&bitmap, ARect)) return false;
    ALayer->Width = ARect.width();
    ALayer->Height = ARect.height();
    Log(section, u"完了"_s);
    return true;
}

// Cuts the layer to the part inside ARect, which is in canvas coordinates, and returns false
// without changes when they do not overlap. Unlike VMCropImage for a layer it does not stretch
// first, so the bitmap must already have the layer's size.
bool VMCropLayerToRect(TIELayer* ALayer, const QRect& ARect)
{
    if (!ALayer) return false;
    const QRect layerRect = LayerRect(*ALayer);
    if (!layerRect.intersects(ARect)) return false;
    const QRect common = layerRect.intersected(ARect);
    // Shifts the common part into bitmap coordinates. A layer at (-10, 5) of 100 x 50 and a
    // rectangle of 60 x 60 at the origin share 60 x 50 at (0, 5), which is (10, 0) in the bitmap;
    // the layer ends at (0, 5).
    VMCropImage(&ALayer->Bitmap, common.translated(-ALayer->PosX, -ALayer->PosY));
    ALayer->Width = common.width();
    ALayer->Height = common.height();
    ALayer->PosX = std::max(ALayer->PosX, ARect.left());
    ALayer->PosY = std::max(ALayer->PosY, ARect.top());
    return true;
}

// Cuts layers that stick out of the canvas down to its edges, using the loaded size when the
// caller gives none. An error stops the loop and leaves the layers before it already cropped.
bool VMCropLayers(TImageEnView* AView, int AWidth, int AHeight, TResampleFilter AShrinkFilter,
                  TResampleFilter AEnlargeFilter)
{
    const QString section = u"VMCropLayers"_s;
    if (!AView) return false;
    int width = AWidth;
    int height = AHeight;
    if (width <= 0 || height < 0) {
        width = AView->LoadedWidth;
        height = AView->LoadedHeight;
    }
    if (width <= 0 || height < 0) return false;
    try {
        Log(section, u"W:%1 H:%2"_s.arg(width).arg(height));
        const QRect canvas(0, 0, width, height);
        for (int i = 0; i < AView->LayersCount(); ++i) {
            TIELayer* layer = AView->Layer(i);
            const QRect layerRect = LayerRect(*layer);
            const QRect common = layerRect.intersected(canvas);
            // Layers wholly outside the canvas are kept as they are, and those wholly inside need
            // no cut.
            if (common.isEmpty() || common == layerRect) continue;
            if (!VMCropImage(layer, common.translated(-layer->PosX, -layer->PosY), AShrinkFilter, AEnlargeFilter)) {
                Log(section, u"VMCropImage(%1/%2): Error"_s.arg(i + 1).arg(AView->LayersCount()));
                return false;
            }
            // Only a layer that began left of or above the canvas moves. One at x = 700 with width
            // 200 on a canvas 800 wide is cut to 100 and stays at 700.
            layer->PosX = std::max(layer->PosX, 0);
            layer->PosY = std::max(layer->PosY, 0);
        }
        Log(section, u"Complete"_s);
        return true;
    } catch (const std::exception& e) {
        Log(section, u"Exception:"_s + QString::fromLocal8Bit(e.what()));
        return false;
    }
}
