// Division of a long DPOF print order into several smaller ones beside its MISC folder.

#include "VMShop.h"

#include "VERarDirectory.h"
#include "VERarFile.h"
#include "VERarPath.h"
#include "VMDPOF.h"

#include <QString>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// At least four digits.
QString PartNumber(qint64 AValue)
{
    return QString::number(AValue).rightJustified(4, u'0');
}

}  // namespace

void TcmShopDataManager::DivideSaveForDPOF(const QString& ADPOFFile, const QString& AExportPath)
{
    if (!VMFileExists(ADPOFFile) || !VMForceDirectories(AExportPath) || DPOFDivideNum <= 0) return;
    if (DPOFDivideNum < 50) DPOFDivideNum = 50;
    const qint64 n = DPOFDivideNum;

    const TcmDPOF dpof(ADPOFFile);
    const QString root = VMIncludePathDelimiter(AExportPath);
    QStringList list;
    QString partDir;
    QStringList written;
    qint32 pid = 1;
    for (int i = 0; i < dpof.Count(); ++i) {
        if (i % n == 0) {
            const qint64 k = i / n;
            partDir = root + u"MISC("_s + PartNumber(k * n + 1) + u'-' + PartNumber((k + 1) * n) + u')';
            dpof.WriteHeader(&list);
            pid = 1;
        }
        const TcmDPOFItem* item = dpof.Items(i);
        dpof.WriteItem(&list, item, pid, item->QTY);
        ++pid;
        if ((i + 1) % n == 0 || i == dpof.Count() - 1) {
            VMForceDirectories(partDir);
            SaveDPOFFile(list, partDir + u"/AUTPRINT.MRK"_s);
            written.append(partDir);
            list.clear();
        }
    }
    // A print order that fits in one part keeps only the undivided file.
    if (written.size() == 1) VMDeleteDirectory(written.first(), false);
}
