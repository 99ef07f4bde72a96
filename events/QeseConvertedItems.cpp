// The extraction's converted items (RAW and HEIC to JPEG) and the movies' frame items.

#include "QeseExtractItems.h"

#include "QeKernel.h"
#include "QeseItems.h"
#include "VERarFile.h"
#include "VERarFileName.h"
#include "VERarPath.h"
#include "VERarSearch.h"
#include "VMCatalog.h"
#include "VMFiles.h"
#include "VMIEBitmap.h"
#include "VMLog.h"
#include "VMMedia.h"
#include "VMMediaData.h"
#include "VMMediaFrameExif.h"
#include "VMProperties.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// The names of a new item.
void setNames(TVMProperties& props, const QString& AFileName)
{
    props.SetString(u"Name"_s, AFileName);
    props.SetString(u"Caption"_s, AFileName);
    props.SetString(u"OriginalCaption"_s, AFileName);
}

// Null means the file's information could not be read or the catalog did not take the item, so
// callers must test the result before they use it.
TcaItem* addFileItem(TVMCatalog& ACatalog, const QString& APath, const TVMProperties& AProps)
{
    TVMFile file;
    if (!VMGetFileInfo(APath, file)) return nullptr;
    return ACatalog.Items().Add(file, &AProps);
}

}  // namespace

bool TqeExtractItems::ConvertRawItems()
{
    return ConvertItems(true);
}

bool TqeExtractItems::ConvertHeicItems()
{
    return ConvertItems(false);
}

// Works on a snapshot, because the loop adds to the catalog and deletes from it. An original is
// deleted only after its JPEG has become a catalog item. Every failure before that leaves the
// original in place, marked broken. Returns true when at least one item was replaced.
bool TqeExtractItems::ConvertItems(bool ARaw)
{
    TqecrKernel& core = *Core();
    TVMCatalog& catalog = *core.Catalog();
    TVMMedia* media = QeItems::MediaOf(core);
    const TVMExtType kind = ARaw ? TVMExtType::extTypeRaw : TVMExtType::extTypeHeic;
    const QString title = ARaw ? u"RAWをJPEGに変換しています..."_s : u"HEICをJPEGに変換しています..."_s;
    const QString folder = core.Dirs().Work + (ARaw ? u"$RAW/"_s : u"$HEIC/"_s);

    const QList<TcaItem*> items = catalog.Items().Snapshot();
    int total = 0;
    for (TcaItem* item : items)
        if (item->ExtType() == kind) ++total;
    if (total == 0) return false;
    ReportProgress(0, total, title);

    bool added = false;
    int k = 0;
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        TcaItem* item = items[i];
        if (item->ExtType() != kind) continue;
        // A HEIC item tied to a goods through AssistFor keeps its original file and its item,
        // since AddAssistItems looks it up again by that pointer.
        if (!ARaw && item->Props().GetPointer(u"AssistFor"_s)) continue;
        ++k;
        ReportProgress(k, total, title + QString::asprintf("(%d/%d)", k, total));
        CheckContinue();
        if (item->IsBroken()) continue;
        const QString source = item->FilePath();

        QString heicCache;
        std::unique_ptr<TIEBitmap> image;
        // Without a media object the image stays null, so the item is marked broken below. This
        // test also covers the later uses of media, which are reached only with an image.
        if (media)
            image = ARaw ? media->GenerateImageFromRaw(source, -1, -1, true, false)
                         : media->GenerateImageFromHeic(source, heicCache, -1, -1, false);
        if (!image || image->IsEmpty()) {
            item->SetBroken(true);
            continue;
        }
        VMForceDirectories(folder);
        // The extension is appended, not replaced: an OriginalCaption of "A.HEIC" asks for
        // "A.HEIC.jpg". The numbering pattern is there for names already taken in the folder.
        const QString path = VMGetNumberedFileName(folder, item->OriginalCaption() + u".jpg"_s, ARaw ? 1 : 0,
                                                            u"%s(%d)"_s);
        // A HEIC conversion may leave a finished file in heicCache. Copying it avoids encoding the
        // picture a second time. If there is no such file or the copy fails, the decoded image is
        // saved instead and the metadata is copied from the source.
        if (!ARaw && !heicCache.isEmpty() && QFileInfo::exists(heicCache) &&
            VMCopyFile(heicCache, path, true, false, false)) {
            // The converted file is the result as it stands, metadata included.
        } else {
            if (!media->SaveToFileJpeg(image.get(), path, 80)) {
                item->SetBroken(true);
                continue;
            }
            media->CopyMeta(source, path, !ARaw);
        }
        // Done before addFileItem reads the file's information, so the new item is built from a
        // file that already carries the source's date.
        VMCopyFileDate(source, path);

        TVMProperties props;
        setNames(props, QFileInfo(path).fileName());
        // The JPEG takes over the group and medium of its original, so it stays in the same place
        // for anything that groups by these values.
        props.SetInteger(u"GroupCode"_s, item->GroupCode());
        props.SetString(u"GroupName"_s, item->Props().GetString(u"GroupName"_s));
        props.SetInteger(u"MediaNo"_s, item->Props().GetInteger(u"MediaNo"_s, 0));
        TcaItem* converted = addFileItem(catalog, path, props);
        if (!converted) {
            item->SetBroken(true);
            continue;
        }
        // The order matters: the properties above are read from item, so it may go only once the
        // replacement exists.
        item->Delete();
        QeItems::AssignCopyPath(core, converted);
        added = true;
    }
    return added;
}

// Gives each unbroken movie that has no frame item yet one still picture as a catalog item, linked
// back through ParentItem. A second run therefore makes no duplicates. Returns true when at least
// one item was added, which tells DoExecute to sort and recalculate.
bool TqeExtractItems::MakeVideoFrameItems()
{
    TqecrKernel& core = *Core();
    TVMCatalog& catalog = *core.Catalog();
    TVMMedia* media = QeItems::MediaOf(core);
    const QString folder = core.Dirs().Work + u"$VF/"_s;
    const QString title = u"動画から画像を作成しています..."_s;

    const QList<TcaItem*> items = catalog.Items().Snapshot();
    int total = 0;
    for (TcaItem* item : items)
        if (item->ExtType() == TVMExtType::extTypeMovie) ++total;
    if (total == 0) return false;
    ReportProgress(0, total, title);

    bool added = false;
    int k = 0;
    for (TcaItem* movie : items) {
        if (movie->ExtType() != TVMExtType::extTypeMovie) continue;
        ++k;
        ReportProgress(k, total, title + QString::asprintf("(%d/%d)", k, total));
        CheckContinue();
        const int groupCode = QeItems::FrameGroupCode(core, movie->FilePath());
        if (movie->IsBroken()) continue;
        bool held = false;
        // Takes a fresh snapshot, so frame items added earlier in this loop are seen too.
        // NeedsFrameItems applies the same ParentItem test, and the two must stay in step.
        for (TcaItem* item : catalog.Items().Snapshot())
            if (item->ExtType() != TVMExtType::extTypeMovie && item->Props().GetPointer(u"ParentItem"_s) == movie) {
                held = true;
                break;
            }
        if (held) continue;

        std::unique_ptr<TieMovieData> data = movie->GetMovieDataCopy();
        // MakeFrameImage reads LastSliceFramePosition through this pointer, so an empty object
        // stands in when the movie has no data.
        if (!data) data = std::make_unique<TieMovieData>();
        QString framePath;
        std::unique_ptr<TIEBitmap> frame;
        const QString name = VMChangeFileExt(QFileInfo(movie->StoredFilePath()).fileName(), u".jpg"_s);
        if (!media || !MakeFrameImage(media, movie->FilePath(), folder, name, framePath, data.get(), frame,
                                      media->MovieThumbOffSet)) {
            movie->SetBroken(true);
            continue;
        }
        // Read after MakeFrameImage, which hands data to the frame extraction. The same field goes
        // into the frame's file name, so name and VideoFramePosition agree.
        const int position = data->LastSliceFramePosition;
        if (!movie->HasThumbnail()) QeItems::GiveThumbnail(core, movie, *frame);
        VMCopyFileDate(movie->FilePath(), framePath);

        TVMProperties props;
        setNames(props, QFileInfo(framePath).fileName());
        props.SetInteger(u"GroupCode"_s, groupCode);
        props.SetString(u"GroupName"_s, QFileInfo(movie->FilePath()).dir().dirName());
        props.SetInteger(u"MediaNo"_s, core.LocationCount());
        props.SetBoolean(u"IsVideoFrame"_s, true);
        props.SetInteger(u"VideoFramePosition"_s, position);
        props.SetPointer(u"ParentItem"_s, movie);
        TcaItem* item = addFileItem(catalog, framePath, props);
        // The movie is not marked broken here, unlike after a failed extraction: its frame was
        // made, only the item is lacking.
        if (!item) continue;
        QeItems::AssignCopyPath(core, item);
        QeItems::GiveThumbnail(core, item, *frame);
        added = true;
    }
    return added;
}

// Both outputs are cleared first and set only at the very end, so false always comes with an empty
// path and a null bitmap. AMovieData must not be null, as its frame position and video facts are
// read after the extraction.
bool MakeFrameImage(TVMMedia* AMedia, const QString& AMoviePath, const QString& AFolder, const QString& AFileName,
                    QString& AFramePath, TieMovieData* AMovieData, std::unique_ptr<TIEBitmap>& ABitmap, int AOffSet)
{
    AFramePath.clear();
    ABitmap.reset();
    if (!AMedia || !QFileInfo(AMoviePath).isFile()) return false;
    std::unique_ptr<TIEBitmap> frame = AMedia->GenerateImageFromMovie(AMoviePath, -1, -1, AOffSet, AMovieData, true);
    if (!frame || frame->IsEmpty()) return false;
    VMForceDirectories(AFolder);
    const QString path = QeItems::MakeFrameFileName(AFolder, AFileName, AMovieData->LastSliceFramePosition);
    if (!AMedia->SaveToFileAuto(frame.get(), path, -1)) return false;
    const TieVideoInfo& video = AMovieData->Video;
    // EXIF goes into the file just saved, so it has to follow the save. A failure is logged but
    // the frame still counts as made, because the picture itself is complete.
    if (!VMWriteFrameExif(path, frame->Width(), frame->Height(), video.MetaCreatedAt, video.MetaMake,
                                 video.MetaModel))
        VMLog(u"MakeFrameImage"_s, u"EXIF not written -> "_s + path, TVMLogType::ltExclamation);
    AFramePath = path;
    ABitmap = std::move(frame);
    return true;
}
