// The address label of an order sent through the order server and the order note of a
// remote station's order: a shop template with text layers filled from the order.

#include "VMShop.h"
#include "VMShopPrintJob.h"

#include "VERarDateTime.h"
#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VMDPOF.h"
#include "VMException.h"
#include "VMGoods.h"
#include "VMIniFile.h"
#include "VMLayers.h"
#include "VMLog.h"
#include "VMShopDesignFile.h"
#include "VMShopDisc.h"
#include "VMShopType.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What tells the two sheets apart.
struct TSheetKind
{
    // Must end with a delimiter, since the file names are appended to it directly.
    QString TemplateDir;
    QString SettingsFile;
    // Folder below the order's ExportDir for the print files; ImageFolder lies below
    // ImageExportDir instead.
    QString PrintFolder;
    QString ImageFolder;
    QString ImageFile;
    QString Name;
    // Asks for the payer's data, but only for an order that has UsePaymentPerson set.
    bool AutoIsPayer = false;
    // Last source for a text, asked when neither the user nor the order data has a value for the
    // type.
    std::function<QString(const QString&)> ShopInfo;
    QString SaveErrorSection;  // empty: a saving error is not logged
};

TcmGoodsTextInfo ReadStyle(TVMIniFile& AIni, const QString& ASection, const TcmGoodsTextInfo& ADefault)
{
    // Used in two steps: "DefaultString" over the built-in values, then each "String_<n>" over
    // that result. With Size=20 in "DefaultString", a section without a Size gets 20, not the
    // built-in 16.
    TcmGoodsTextInfo info;
    info.Size = AIni.ReadInteger(ASection, u"Size"_s, ADefault.Size);
    info.Color = AIni.ReadColor(ASection, u"Color"_s, ADefault.Color);
    info.Antialias = AIni.ReadBoolean(ASection, u"Antialias"_s, ADefault.Antialias);
    info.Bold = AIni.ReadBoolean(ASection, u"Bold"_s, ADefault.Bold);
    info.Align = AIni.ReadInteger(ASection, u"Align"_s, ADefault.Align);
    info.VAlign = AIni.ReadInteger(ASection, u"VAlign"_s, ADefault.VAlign);
    info.Dir = AIni.ReadInteger(ASection, u"Dir"_s, ADefault.Dir);
    // From here on the values are fixed: they come neither from the file nor from ADefault.
    info.Font.clear();
    info.Rotate = 0;
    info.DrawExt = true;
    info.Format.clear();
    info.SizeUnit = 0;
    return info;
}

bool IsBlank(const QString& AValue)
{
    return AValue.trimmed().isEmpty();
}

// The text of an exception for the log.
QString MessageOf(const std::exception& AException)
{
    // The program's own exceptions carry a QString, which is taken as it is instead of going
    // through the local 8-bit encoding.
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) return own->Message();
    return QString::fromLocal8Bit(AException.what());
}

bool ExportSheet(TcmShopDataManager* AManager, TcmShopData* AItem, const TSheetKind& AKind)
{
    // Fills the template's text layers, then writes the image, "files.ini" and the DPOF order for
    // one print. False stands for a missing template as well as for a failure on the way.
    const QString& templateDir = AKind.TemplateDir;
    if (templateDir.isEmpty()) return false;
    const QString settingsFile = templateDir + AKind.SettingsFile;
    const QString templateFile = templateDir + u"z_sheet.psd"_s;
    if (!QFileInfo(settingsFile).isFile() || !QFileInfo(templateFile).isFile()) return false;

    const QString printDir = AItem->ExportDir() + AKind.PrintFolder + u'/';
    const QString miscDir = printDir + u"MISC/"_s;
    const QString imageDir = AItem->ImageExportDir() + AKind.ImageFolder + u'/';
    const QString imageFile = imageDir + AKind.ImageFile;
    // Both folders start empty, so no image or print order of an earlier export remains if this
    // one fails later.
    for (const QString& dir : {miscDir, imageDir}) {
        VMDeleteDirectory(dir, false);
        VMForceDirectories(dir);
    }

    const std::unique_ptr<TImageEnView> view = VMLoadShopDesign(templateFile);
    if (!view) return false;
    VMLayersRemoveByName(view.get(), {u"!"_s}, {});
    // Cleared before the loop, because the loop skips a layer whose value is blank and would leave
    // the template's own text on it.
    VMLayersClearByName(view.get(), {u"String_"_s}, {});

    TVMIniFile settings;
    try {
        settings.SetIniFile(settingsFile);
    } catch (const std::exception&) {
        return false;
    }
    TcmGoodsTextInfo defaults;
    defaults.Size = 16;
    defaults.VAlign = 1;
    defaults = ReadStyle(settings, u"DefaultString"_s, defaults);
    // Sections are read from "String_0" up to the first missing number: with 0, 1 and 3 present, 3
    // is never read. A section without a layer of its name is only skipped.
    for (int n = 0;; ++n) {
        const QString section = u"String_"_s + QString::number(n);
        if (!settings.SectionExists(section)) break;
        TIELayer* layer = VMLayersFindByName(view.get(), section, {});
        if (!layer) continue;
        const QString type = settings.ReadString(section, u"Type"_s, QString());
        // The first source with a value that is not blank wins: user, then order, then shop.
        QString value = AItem->GetUserInfoFromName(type, AKind.AutoIsPayer && AItem->UsePaymentPerson);
        if (IsBlank(value)) value = AManager->GetOrderInfoFromName(AItem, type);
        if (IsBlank(value)) value = AKind.ShopInfo(type);
        // Without a value the prefix and suffix are left out too, so no lone label text is
        // printed.
        if (IsBlank(value)) continue;
        const QString text = settings.ReadString(section, u"Prefix"_s, QString()) + value
                             + settings.ReadString(section, u"Suffix"_s, QString());
        if (!AManager->DrawCustomPrintInfo(layer, ReadStyle(settings, section, defaults), text, 255)) return false;
    }

    try {
        TcmDPOFJobs jobs;
        TcmDPOFJob& job = jobs[size_t(AddDPOFJob(jobs))];
        job.PID = 1;
        job.QTY = 1;
        job.FMT = u"JFIF"_s;
        job.Date = std::numeric_limits<double>::quiet_NaN();
        // The path from the MISC folder to the image; "files.ini" gets the same one.
        job.Path = VMPrintJobPath(miscDir, imageFile);
        job.Name = AKind.Name;
        job.OrderNo.clear();
        job.SortString = AKind.ImageFile;
        job.ForceWriteDate = AManager->ExpForceWriteDPOFDate;

        const QString filesIni = printDir + u"files.ini"_s;
        TVMIniFile files(filesIni);
        // Describes the same single print as the DPOF job, so its values are taken from the job.
        files.WriteInteger(u":Info"_s, u"FileNum"_s, 1);
        files.WriteString(u"File1"_s, u"RelativePath"_s, job.Path);
        files.WriteString(u"File1"_s, u"Name"_s, job.Name);
        files.WriteInteger(u"File1"_s, u"Quantity"_s, job.QTY);

        TcmDPOFHeader header;
        header.Date = VMQDateTimeToDateTime(AManager->Now());
        header.UserName = AItem->UserName;
        header.UserTelephone = AItem->UserTelephoneAndMobileSimple();
        header.QSSChannel = AManager->OrdavineAddressQSSChannel;
        header.QSSName = AKind.Name;
        QStringList dpof;
        WriteDPOFHeader(dpof, header);
        WriteDPOFJob(dpof, job);

        // The DPOF file is written last: if the image cannot be saved, the exception leaves the
        // emptied MISC folder without a print order.
        files.UpdateFile(5, 500);
        VMSetHidden(filesIni);
        if (!VMLayersMargeAllAndSaveToFile(view.get(), imageFile, 80, true))
            throw EVMException(u"save failed -> "_s + imageFile);
        SaveDPOFFile(dpof, miscDir + u"AUTPRINT.MRK"_s);
    } catch (const std::exception& e) {
        if (!AKind.SaveErrorSection.isEmpty())
            VMLog(AKind.SaveErrorSection, MessageOf(e), TVMLogType::ltExclamation);
        return false;
    }
    // Reached only when everything has been written, so a failed sheet is not entered among the
    // exports.
    AItem->ExportedInfos().Add(nullptr, nullptr, printDir, true, QString(), QString());
    return true;
}

}  // namespace

bool TcmShopDataManager::ExportOrdavineAddress(TcmShopData* AItem)
{
    if (!AItem) return false;
    // An order of another kind needs no label, which counts as success; only a null order or a
    // failed export gives false.
    if (AItem->GeneratorType != TcmShopDataGeneratorType::sdgtOrdavine) return true;
    // The values follow the field order of TSheetKind. This sheet may use the payer, and its empty
    // last value keeps saving errors out of the log.
    const TSheetKind kind{OrdavineAddressDir(),
                          u"OrdavineAddress.ini"_s,
                          u"o [Print XOV-ADDR] 宛名プリント"_s,
                          u"ORDAVINE_ADDRESS"_s,
                          u"OrdavineAddress.jpg"_s,
                          u"OrdavineAddress"_s,
                          true,
                          [this, AItem](const QString& AName) { return GetShopInfoFromName(AItem, AName); },
                          QString()};
    return ExportSheet(this, AItem, kind);
}

bool TcmShopDataManager::ExportRemoteOrderNote(TcmShopData* AItem)
{
    if (!AItem) return false;
    // As with the address label, an order that needs no note is a success.
    if (!AItem->GeneratorIsRemote()) return true;
    // Differs from the address label in never asking for the payer, in taking shop texts from
    // GetShopInfoFromNameR, and in logging a saving error under the section named last.
    const TSheetKind kind{RemoteOrderNoteDir(),
                          u"OrderNote.ini"_s,
                          u"o [Print XOV-ADDR] 出荷表"_s,
                          u"REMOTE_ORDER_NOTE"_s,
                          u"RemoteOrderNote.jpg"_s,
                          u"RemoteOrderNote"_s,
                          false,
                          [this, AItem](const QString& AName) { return GetShopInfoFromNameR(AItem, AName); },
                          u"TcmShopDataManager.ExportRemoteOrderNote"_s};
    return ExportSheet(this, AItem, kind);
}
