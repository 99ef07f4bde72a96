// Registers the paths of its arguments for deletion after its end, then ends as the
// assistant does: arguments "file:<path>", "dir:<path>", "parent:<path>".

#include "VERarFile.h"

#include <QCoreApplication>
#include <QStringList>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    for (const QString& argument : std::as_const(arguments)) {
        const QString path = argument.section(u':', 1);
        VMDeleteAfterExit(path, argument.startsWith(u"parent:"_s));
    }
    // Everything registered must still be there while the program runs.
    for (const QString& path : VMDeferredDeletions())
        if (!QFile::exists(path)) return 2;
    VMRunDeferredDeletions();
    return 0;
}
