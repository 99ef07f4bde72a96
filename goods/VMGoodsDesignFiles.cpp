// The files that make up the design of a custom print.
#include "VMGoods.h"

#include "VERarSearch.h"

using namespace Qt::StringLiterals;

namespace {

// A null goods, another kind of goods and one edited without a design all count as having no
// design, so both methods below return an empty list for them.
bool hasDesign(const TcmGoods* AGoods)
{
    return AGoods && AGoods->IsCustomPrintGoods() && AGoods->CustomPrintSetting.EditWithDesign;
}

}  // namespace

TVMFiles TcmGoodsList::GetDesignFiles(const TcmGoods* AGoods) const
{
    TVMFiles files;
    if (!hasDesign(AGoods)) return files;
    const TcmGoodsCustomPrintSetting& c = AGoods->CustomPrintSetting;
    for (const QString& path : {c.PSDFile, c.AssistFile, c.BaseSheetPSDFile, c.ThumbnailFile, c.ExplanationFile}) {
        TVMFile file;
        if (!path.isEmpty() && VMGetFileInfo(path, file) && !file.IsDir) files.append(file);
    }
    return files;
}

// A file that cannot be found stays in the list as a record with only its path, whereas
// GetDesignFiles drops it.
TVMFiles TcmGoodsList::GetDesignElementFiles(const TcmGoods* AGoods) const
{
    TVMFiles files;
    if (!hasDesign(AGoods)) return files;
    const TcmGoodsCustomPrintSetting& c = AGoods->CustomPrintSetting;
    QStringList paths{AGoods->ElementDir + u"design.ini"_s, c.ForeElement, c.BackElement};
    for (const TcmGoodsCustomImageInfo& image : c.CustomImages) paths.append(image.MaskElement);
    for (const QString& path : paths) {
        TVMFile file;
        // The record is reset in case the failed lookup filled part of it. An empty path also
        // keeps its place, so entries match paths one to one.
        if (path.isEmpty() || !VMGetFileInfo(path, file)) {
            file = TVMFile();
            file.Path = path;
        }
        files.append(file);
    }
    return files;
}
