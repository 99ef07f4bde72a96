/*
 * Carries frames grabbed from a movie into the catalog in stages: each grabbed image is stored as
 * a temporary file named after its position, and a later request turns chosen positions into
 * catalog items. The position in milliseconds is the only link between the stages, so saving has
 * to come before slicing and use the same number. Saving and slicing run on worker threads, while
 * deleting runs directly in the caller. A finished slicing run empties the temporary folder.
 */
#include "QeseVideoSlices.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "QeseItems.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMCatalog.h"
#include "VMFiles.h"
#include "VMIEBitmap.h"
#include "VMMediaData.h"
#include "VMMediaFrameExif.h"
#include "VMMediaLib.h"
#include "VMProperties.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <limits>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString CutFailure = u"動画の切り出しに失敗しました"_s;

// Cuts toward zero and holds the result within qint32: -2.7 gives -2, 1e12 gives the largest
// qint32 and NaN gives 0. The limits are tested before the cast because casting a double outside
// the range is undefined.
qint32 clampToInt(double AValue)
{
    if (std::isnan(AValue)) return 0;
    const double cut = std::trunc(AValue);
    if (cut <= double(std::numeric_limits<qint32>::min())) return std::numeric_limits<qint32>::min();
    if (cut >= double(std::numeric_limits<qint32>::max())) return std::numeric_limits<qint32>::max();
    return qint32(cut);
}

}  // namespace

namespace QeItems {

QString SliceTempFile(TqecrKernel& ACore, qint32 APosition)
{
    return VMIncludePathDelimiter(ACore.Dirs().SliceTemp) + QString::asprintf("slice_temp_%d.jpg", APosition);
}

qint32 JsonToInteger(const json& AValue)
{
    // Unsigned numbers are read as quint64, since one above the signed range would turn negative
    // as qint64 and be clamped to the wrong end.
    if (AValue.is_number_integer())
        return clampToInt(double(AValue.is_number_unsigned() ? double(AValue.get<quint64>())
                                                             : double(AValue.get<qint64>())));
    if (AValue.is_number_float()) return clampToInt(AValue.get<double>());
    if (AValue.is_boolean()) return AValue.get<bool>() ? 1 : 0;
    // Text goes through a double as well: " 12.9 " gives 12 and "abc" gives 0.
    if (AValue.is_string()) {
        bool ok = false;
        const QString text = QString::fromStdString(AValue.get<std::string>()).trimmed();
        const double number = text.toDouble(&ok);
        return ok ? clampToInt(number) : 0;
    }
    return 0;
}

}  // namespace QeItems

// --- SEC_SAVE_SLICE_TEMP

TqeSaveSliceTemp::TqeSaveSliceTemp(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID)
{
}

void TqeSaveSliceTemp::DoExecute()
{
    const QString section = u"TqeSaveSliceTemp.DoExecute"_s;
    const QString path = QeItems::SliceTempFile(*Core(), Position);
    // NewOnly below refuses an existing file, so an earlier grab of the same position has to go
    // first.
    if (QFileInfo::exists(path)) QFile::remove(path);
    VMForceDirectories(QFileInfo(path).absolutePath());

    QFile file(path);
    bool opened = file.open(QIODevice::ReadWrite | QIODevice::NewOnly);
    // One try above and up to five here, each after a pause of 1000 ms, make six tries over about
    // five seconds before the error.
    for (int attempt = 0; !opened && attempt < 5; ++attempt) {
        if (Sleeper)
            Sleeper(1000);
        else
            QThread::msleep(1000);
        opened = file.open(QIODevice::ReadWrite | QIODevice::NewOnly);
    }
    if (!opened) throw EVMException(u"ファイルを開けません: "_s + path, section);

    // MIME Base64: line breaks and blanks between the characters are allowed.
    QByteArray text = Data.toLatin1();
    // The strict decoding below stops at any character outside the Base64 alphabet, line breaks
    // included, so they are taken out first.
    text.removeIf([](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    const bool valid = decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    // A short write counts as a failure just like bad Base64; removing the file keeps SliceVideo
    // from finding half an image.
    if (!valid || file.write(decoded.decoded) != decoded.decoded.size()) {
        // Closed first, because Windows does not normally let an open file be deleted.
        file.close();
        QFile::remove(path);
        throw EVMException(u"Base64のデコードに失敗しました"_s, section);
    }
    file.close();
    ReplySuccess();
}

void SaveSliceTemp(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    const QString section = u"SaveSliceTemp"_s;
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, section);
    auto* worker = new TqeSaveSliceTemp(&core, core.Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    // The fields are set before start() because the thread reads them. Until start() succeeds the
    // worker belongs to this function, so an exception from reading the context deletes it too.
    try {
        if (AContext && AContext->is_object()) {
            if (const auto it = AContext->find("position"); it != AContext->end())
                worker->Position = QeItems::JsonToInteger(*it);
            worker->Data = QeEvents::ReadString(AContext, "data", section);
        }
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}

// --- SEC_DELETE_SLICE_TEMP

void DeleteSliceTemp(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, u"DeleteSliceTemp"_s);
    const json* position = nullptr;
    if (AContext && AContext->is_object())
        if (const auto it = AContext->find("position"); it != AContext->end()) position = &*it;
    // An integer selects the file of that position; without one the whole temporary folder is
    // emptied.
    if (position && position->is_number_integer())
        QFile::remove(QeItems::SliceTempFile(core, QeItems::JsonToInteger(*position)));
    else if (!core.Dirs().SliceTemp.isEmpty() && QFileInfo(core.Dirs().SliceTemp).isDir())
        VMDeleteFiles(VMIncludePathDelimiter(core.Dirs().SliceTemp), u"*"_s, true);
    json reply = json::object();
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}

// --- SLICE_VIDEO

TqeSliceVideo::TqeSliceVideo(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID)
    : TqeSocketEventThread(ACore, APigeon, AID)
{
}

void TqeSliceVideo::DoExecute()
{
    TqecrKernel& core = *Core();
    TVMCatalog& catalog = *core.Catalog();
    InitProgress();
    // The copy supplies the creation time, make and model that are written into each frame below.
    const std::unique_ptr<TieMovieData> movie = Item->GetMovieDataCopy();
    if (!movie) throw EVMException(CutFailure + u": "_s + Item->Caption() + u" -> no movie data"_s);
    const int groupCode = QeItems::FrameGroupCode(core, Item->FilePath());
    const QString folder = core.Dirs().Work + u"$VF/"_s;
    const QString frameName = VMChangeFileExt(QFileInfo(Item->StoredFilePath()).fileName(), u".jpg"_s);
    FCurrent = 0;
    FMax = int(Positions.size());

    // Each pass finishes one frame, from temporary file to catalog item. An error at a later
    // position therefore leaves the earlier frames registered and the temporary files in place.
    for (const qint32 p : Positions) {
        // Milliseconds are shown as seconds: 12340 appears as 12.34.
        ReportProgress(FCurrent + 1, FMax, QString::asprintf("動画からフレームを切り出しています...(%.2f)", p / 1000.0));
        ++FCurrent;
        CheckContinue();
        const QString where = Item->Caption() + u" -> "_s + QString::number(p);
        const QString temp = QeItems::SliceTempFile(core, p);
        if (!QFileInfo(temp).isFile()) throw EVMException(CutFailure + u": "_s + where);
        // Written into the temporary file before the copy, so that the frame file carries the data
        // as well.
        VMWriteFrameExif(temp, Item->ImageWidth(), Item->ImageHeight(), movie->Video.MetaCreatedAt,
                                movie->Video.MetaMake, movie->Video.MetaModel);
        VMForceDirectories(folder);
        const QString framePath = QeItems::MakeFrameFileName(folder, frameName, p);
        if (!VMCopyFile(temp, framePath, true, false, false)) throw EVMException(CutFailure + u"(copy): "_s + where);
        // Loading the copy proves that it is a readable image, and the same bitmap serves for the
        // thumbnail below.
        std::unique_ptr<TIEBitmap> bitmap;
        if (!VMLoadImageToBitmap(framePath, bitmap, -1, -1, false) || !bitmap)
            throw EVMException(CutFailure + u"(load): "_s + where);
        // The movie's date is set once the frame's content is final, and before VMGetFileInfo
        // reads the file.
        VMCopyFileDate(Item->FilePath(), framePath);

        TVMProperties props;
        const QString name = QFileInfo(framePath).fileName();
        props.SetString(u"Name"_s, name);
        props.SetString(u"Caption"_s, name);
        props.SetString(u"OriginalCaption"_s, name);
        props.SetInteger(u"GroupCode"_s, groupCode);
        props.SetString(u"GroupName"_s, QFileInfo(Item->FilePath()).dir().dirName());
        props.SetInteger(u"MediaNo"_s, core.LocationCount());
        // GetVideoInfo recognises a movie's frames by these three properties. ParentItem is a bare
        // pointer, so the movie item has to outlive its frames.
        props.SetBoolean(u"IsVideoFrame"_s, true);
        props.SetInteger(u"VideoFramePosition"_s, p);
        props.SetPointer(u"ParentItem"_s, Item);
        TVMFile file;
        TcaItem* frame = VMGetFileInfo(framePath, file) ? catalog.Items().Add(file, &props) : nullptr;
        if (!frame) throw EVMException(u"フレーム画像の登録に失敗しました: "_s + where);
        QeItems::AssignCopyPath(core, frame);
        QeItems::GiveThumbnail(core, frame, *bitmap);
        core.CheckItem(frame);
        // The current items are changed through Synchronize, as elsewhere they are read that way
        // too.
        Synchronize([&core, frame] { core.CurrentItems().append(frame); });
    }

    // Reached only when every position succeeded; grabs that were not chosen are deleted as well.
    if (QFileInfo(core.Dirs().SliceTemp).isDir()) VMDeleteFiles(VMIncludePathDelimiter(core.Dirs().SliceTemp), u"*"_s, true);
    catalog.SortItems();
    // Recalculating and sorting are done once for all new frames instead of in every pass.
    Synchronize([&core] {
        core.ReCalcAllGoods(false);
        QeItems::SortCurrentItemsAsSet(&core, &core.CurrentItems());
    });
    ReplySuccess();
}

void SliceVideo(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    const QString section = u"SliceVideo"_s;
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, section);
    const QString id = QeEvents::ReadString(AContext, "itemId", section);
    TcaItem* item = core.Catalog() ? core.Catalog()->FindItemWithID(id) : nullptr;
    if (!item) throw EVMException(u"item is not found:"_s + id);
    QList<qint32> positions;
    // Without an array the list stays empty; the worker then adds no frames but still clears the
    // temporary folder and replies.
    if (AContext && AContext->is_object())
        if (const auto it = AContext->find("positions"); it != AContext->end() && it->is_array())
            for (const json& value : *it) positions.append(QeItems::JsonToInteger(value));
    auto* worker = new TqeSliceVideo(&core, core.Pigeon(), AID);
    worker->SetFreeOnTerminate(true);
    try {
        worker->Item = item;
        worker->Positions = positions;
        worker->start();
    } catch (...) {
        delete worker;
        throw;
    }
}
