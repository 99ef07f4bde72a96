// The environment report: the kernel's head block and the hardware sections, written as
// Environment.txt in the settings folder.

#include "QeKernel.h"

#include "VERarFile.h"
#include "VERarString.h"
#include "VERarSystem.h"
#include "VMAnsi.h"
#include "VMNetLib.h"
#include "VMWMI.h"
#include "VMShop.h"

#include <QSaveFile>

using namespace Qt::StringLiterals;

// The whole report is gathered before the file at APath is touched, so the previous report stays
// in place while the queries run.
void TqecrKernel::SaveSystemInfo(const QString& APath)
{
    try {
        QStringList lines;
        // A failure does not throw the report away: the lines gathered up to that point are kept,
        // below a first line that marks them as incomplete.
        if (!GetSystemInfo(&lines)) lines.prepend(u"環境情報保存にてエラー、不十分な状態での書き出し"_s);
        VMDeleteFile(APath);
        QByteArray data;
        for (const QString& line : lines) data += VMAnsiEncode(line) + "\r\n";
        // QSaveFile puts the file in place only at commit, so a failed write leaves no
        // half-written report. As the previous one is already deleted, there is then no report at
        // all.
        QSaveFile file(APath);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(data);
            file.commit();
        }
    } catch (...) {
        // the report is best effort
    }
}

// An exception from a hardware section ends the loop, so the later sections are missing, an error
// line closes the list and the result is false. A std::exception inside the base GetVMInfo is
// caught there, so the sections still follow it.
bool TqecrKernel::GetSystemInfo(QStringList* AStrings)
{
    if (!AStrings) return false;
    try {
        GetVMInfo(AStrings);
        for (int section = 0; section <= 5; ++section) BuildWMISection(section, AStrings);
        return true;
    } catch (const std::exception& e) {
        AStrings->append(u"エラー: "_s + QString::fromUtf8(e.what()));
        return false;
    }
}

bool TqecrKernel::GetVMInfo(QStringList* AStrings)
{
    if (!AStrings) return false;
    const QString rule(72, u'=');
    const QString line(72, u'-');
    *AStrings << rule << u"　velto-mar"_s << line << u"　Kiosk情報"_s << line;
    try {
        // The station may already be gone; the ID then stays blank and the sort direction reads 0.
        const TcmKioskData* kd = KD();
        AStrings->append(u"　ID　　　　　　　　　　　："_s + (kd ? QString::number(kd->ID()) : QString()));
        AStrings->append(u"　Version　　　　　　　　 ：Ver"_s + VMAppVersion() + u" Build"_s + VMAppBuild());
        const auto connection = [] { return VMTIsServerConnectable(0) ? u"あり"_s : u"なし"_s; };
        AStrings->append(u"　インターネット接続　　　："_s + connection());
        if (VMProxySetting().Enabled) AStrings->append(u"　インターネット接続&Proxy："_s + connection());
        *AStrings << QString() << line << u"　環境設定"_s << line;
        AStrings->append(u"　書き出し先　　　　　　　："_s + FDirs.Datas.trimmed());
        AStrings->append(u"　自動削除日数　　　　　　："_s + QString::number(FSDM ? FSDM->DeleteDay() : 0) + u"日"_s);
        AStrings->append(u"　　ソート方向　　　　　　："_s + QString::number(kd ? kd->SortDir() : 0));
        AStrings->append(u"　　商品状態"_s);
        if (FGoodsList)
            for (int i = 0; i < FGoodsList->Count(); ++i)
                if (const TcmGoods* goods = FGoodsList->Items(i))
                    AStrings->append(u"　　　"_s + VMAlignText(goods->Name, QString(46, u' ')) + u"："_s +
                                     (goods->Enabled ? u"True"_s : u"False"_s));
        AStrings->append(QString());
        return true;
    } catch (const std::exception& e) {
        *AStrings << line << u"　（！）エラー　　　："_s + QString::fromUtf8(e.what());
        return false;
    }
}
