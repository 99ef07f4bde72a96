#include "QeSpecialCode.h"

#include "VERarFile.h"
#include "VMBuildConstants.h"
#include "VMEncrypt.h"
#include "VMException.h"
#include "VMIniFile.h"

#include <QBuffer>

using namespace Qt::StringLiterals;

bool QEIsValidSpecialCode(const QString& ACode)
{
    if (ACode.isEmpty()) return false;
    for (const QChar c : ACode) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'-' || u == u'_';
        if (!ok) return false;
    }
    return true;
}

QString QEGetSpecialCode(const QString& AProgramDir, bool ADebugMode)
{
    if (ADebugMode) return u"debug"_s;
    TVMIniFile ini;
    if (!VMLoadUninstallData(AProgramDir + u"!uninstall.dat"_s, &ini))
        throw EVMException(u"オルダヴィン情報が破損しています。"_s, u"QEGetSpecialCode"_s);
    const QString code = ini.ReadString(u":Installer"_s, u"SpecialCode"_s, QString()).trimmed();
    // The code becomes a folder name: anything that could leave or escape the edition's
    // folder counts as a code that could not be read.
    if (!QEIsValidSpecialCode(code))
        throw EVMException(u"オルダヴィンコードが取得できませんでした。"_s, u"QEGetSpecialCode"_s);
    return code;
}
