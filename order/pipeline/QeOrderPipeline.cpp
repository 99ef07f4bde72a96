/*
 * Finds the archive volumes in an order folder and binds the request codes of the eight order
 * steps to the functions that start them.
 */
#include "QeOrderPipeline.h"

#include "QeSocketEventHandler.h"
#include "QeseOrderPrepare.h"
#include "QeseOrderUploadAssign.h"
#include "QeseOrderUploadCheck.h"
#include "QeseOrderUploadCompress.h"
#include "QeseOrderUploadFinalize.h"
#include "QeseOrderUploadToShopServer.h"
#include "QeseOrderWorkGenerate.h"
#include "QeseOrderWorkToShopData.h"

#include <QDir>
#include <QRegularExpression>

#include <initializer_list>

using namespace Qt::StringLiterals;

QStringList QeOrderArchiveFiles(const QString& AOrderDir)
{
    // The wildcard below is only a first cut, matched without regard to letter case; this pattern
    // decides. "file.zip" and "file.zip.001" pass, while "file.zip.01", "file.zip.bak" and
    // "FILE.ZIP" do not.
    static const QRegularExpression archive(u"^file\\.zip(\\.\\d{3,})?$"_s);
    QStringList paths;
    const QStringList names =
        QDir(AOrderDir).entryList({u"file.zip*"_s}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Folder and name are joined as they stand, so AOrderDir must end with its separator; a folder
    // without an archive gives an empty list.
    for (const QString& name : names)
        if (archive.match(name).hasMatch()) paths << AOrderDir + name;
    return paths;
}

void QeRegisterOrderRoutes()
{
    QeRegisterRoutes("order", std::initializer_list<TqeRouteBinding>{
                                  {"SEC_PREPARE_ORDER", &OrderPrepare},
                                  {"SEC_GENERATE_WORK", &OrderWorkGenerate},
                                  {"SEC_WORK_TO_SHOPDATA", &OrderWorkToShopData},
                                  {"SEC_ASSIGN_NEW_UPLOAD", &OrderUploadAssign},
                                  {"SEC_COMPRESS_FOR_UPLOAD", &OrderUploadCompress},
                                  {"SEC_UPLOAD_ORDER", &OrderUploadToShopServer},
                                  {"SEC_UPLOAD_CHECK", &OrderUploadCheck},
                                  {"SEC_UPLOAD_FINALIZE", &OrderUploadFinalize},
                              });
}
