/*
 * Fills a video setting for a disc goods from an ini file and registers the script and music files
 * it names with the goods. The sizes are checked before the scripts and music are looked at, so a
 * bad size ends the load with no file registered. File names are resolved against the ini file's
 * own folder. A missing script only leaves its field empty, while a missing music file fails the
 * whole load.
 */
#include "VMGoods.h"

#include "VERarFile.h"
#include "VMIniFile.h"
#include "VMLog.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const QString SecInfo = u"Info"_s;
const QString Section = u"TcmGoodsList.LoadMakeVideoSetting"_s;

// Strips spaces, tabs, carriage returns and line feeds from both ends and leaves other white space
// alone. In a text of blanks only, begin runs up to end and the result is empty.
QString trimmed(const QString& AText)
{
    qsizetype begin = 0, end = AText.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (begin < end && blank(AText.at(begin))) ++begin;
    while (end > begin && blank(AText.at(end - 1))) --end;
    return AText.mid(begin, end - begin);
}

}  // namespace

// ASetting is reset first and then filled in place, so after a false return it may hold part of
// the values. The caller has to go by the result, not by the fields.
bool TcmGoodsList::LoadMakeVideoSetting(TcmGoods* AGoods, const QString& ASettingFile,
                                        TcmGoodsMakeVideoSetting& ASetting)
{
    ASetting = TcmGoodsMakeVideoSetting();
    if (!AGoods || !AGoods->DiscSetting.MakeVideo || !VMFileExists(ASettingFile)) return false;
    TVMIniFile ini(ASettingFile);
    // The absolute folder with its closing slash is the base for every file name below, which
    // keeps the result independent of the working directory.
    const QString dir = QFileInfo(ASettingFile).absolutePath() + u'/';
    TcmGoodsMakeVideoSetting& s = ASetting;

    s.MakeFromMovie = ini.ReadBoolean(SecInfo, u"MakeFromMovie"_s, false);
    s.HybridVideo = ini.ReadBoolean(SecInfo, u"HybridVideo"_s, false);
    s.MovietizedImageDuration = ini.ReadExtended(SecInfo, u"MovietizedImageDuration"_s, 6);
    s.MaxAppendedMovieDuration = ini.ReadExtended(SecInfo, u"MaxAppendedMovieDuration"_s, 1800);
    s.AllowanceAppendedMovieDuration = ini.ReadExtended(SecInfo, u"AllowanceAppendedMovieDuration"_s, 0);
    // The four sizes default to 0, so a missing key is caught by the check for values below 1.
    s.Width = ini.ReadInteger(SecInfo, u"Width"_s, 0);
    s.Height = ini.ReadInteger(SecInfo, u"Height"_s, 0);
    s.AimWidth = ini.ReadInteger(SecInfo, u"AimWidth"_s, 0);
    s.AimHeight = ini.ReadInteger(SecInfo, u"AimHeight"_s, 0);
    s.BGColor = ini.ReadColor(SecInfo, u"BGColor"_s, 0);
    if (s.Width < 1 || s.Height < 1 || s.AimWidth < 1 || s.AimHeight < 1) return false;
    // Sizes of exactly GoodsMaxPixels still pass. Unlike a missing or non-positive size, one that
    // is too large is logged.
    if (s.Width > GoodsMaxPixels || s.Height > GoodsMaxPixels || s.AimWidth > GoodsMaxPixels
        || s.AimHeight > GoodsMaxPixels) {
        VMLog(Section, u"video size out of range: %1 x %2, aim %3 x %4"_s.arg(s.Width).arg(s.Height).arg(s.AimWidth)
                           .arg(s.AimHeight),
              TVMLogType::ltExclamation);
        return false;
    }

    // Script and multiplexer files travel with the goods; a value that leaves the folder is
    // refused and its field stays empty.
    auto script = [&](const QString& AKey) {
        const QString value = ini.ReadString(SecInfo, AKey, QString());
        const QString path = GoodsResolveFile(dir, value, Section);
        if (path.isEmpty()) return QString();
        // The file is registered before its existence is tested, so a script that resolves but is
        // not on disk is still passed on, though its field stays empty.
        AddOptionalFiles(AGoods, dir, value, false);
        return VMFileExists(path) ? path : QString();
    };
    s.MainScript = script(u"MainScript"_s);
    // The path is dropped on purpose of the call alone: it registers the file with the goods, and
    // no field of the setting holds it.
    script(u"MainScript4MonoBGM"_s);
    s.LoopPartScript = script(u"LoopPartScript"_s);
    s.LoopPartScript4Image = script(u"LoopPartScript4Image"_s);
    s.LoopPartScript4Movie = script(u"LoopPartScript4Movie"_s);
    s.LoopPartScript4MovieAn = script(u"LoopPartScript4MovieAn"_s);
    s.LoopPartScript4ImageNS = script(u"LoopPartScript4ImageNS"_s);
    s.LoopPartScript4MovieNS = script(u"LoopPartScript4MovieNS"_s);
    s.LoopPartScript4MovieAnNS = script(u"LoopPartScript4MovieAnNS"_s);
    s.DivideNum4Hybrid = ini.ReadInteger(SecInfo, u"DivideNum4Hybrid"_s, 100);
    // The smallest value kept is 10: 3 becomes 10, 11 stays 11, and a missing key gives 100.
    if (s.DivideNum4Hybrid < 11) s.DivideNum4Hybrid = 10;
    s.tsMuxeRMeta = script(u"tsMuxeRMeta"_s);
    s.FFmpegCommandLine = trimmed(ini.ReadString(SecInfo, u"FFmpegCommandLine"_s, QString()));
    s.FFmpegOption_UnifyTheFormatOfMovie =
        trimmed(ini.ReadString(SecInfo, u"FFmpegOption_UnifyTheFormatOfMovie"_s, QString()));
    s.FFmpegOption_UnifyTheFormatOfMovieWithQSV =
        trimmed(ini.ReadString(SecInfo, u"FFmpegOption_UnifyTheFormatOfMovieWithQSV"_s, QString()));
    s.FFmpegOption_ConvertAVS = trimmed(ini.ReadString(SecInfo, u"FFmpegOption_ConvertAVS"_s, QString()));
    s.FFmpegOption_ConvertAVSWithQSV =
        trimmed(ini.ReadString(SecInfo, u"FFmpegOption_ConvertAVSWithQSV"_s, QString()));
    s.FFmpegOption_Normalize = trimmed(ini.ReadString(SecInfo, u"FFmpegOption_Normalize"_s, QString()));

    // The numbering must start at 0 and have no gaps. With BGM0, BGM1 and BGM3 the loop stops at 2
    // and BGM3 is not read.
    for (int n = 0; ini.KeyExists(SecInfo, u"BGM"_s + QString::number(n)); ++n) {
        const QString value = ini.ReadString(SecInfo, u"BGM"_s + QString::number(n), QString());
        const QString path = GoodsResolveFile(dir, value, Section);
        // One unusable music file rejects the setting, although entries before it have already
        // been registered and appended.
        if (path.isEmpty() || !VMFileExists(path)) return false;
        AddOptionalFiles(AGoods, dir, value, true);
        s.BGMs.append(path);
        // Both lists grow together, so a caption has the same index as its music file. Without a
        // caption key, the file name as written in the ini is used.
        s.BGMCaptions.append(ini.ReadString(SecInfo, u"BGMCaption"_s + QString::number(n), value));
    }
    return true;
}
