// Feeds arbitrary URLs to the custom scheme's resolution of a page's URL to a local file.
// The input is the URL's text; "{root}" in it stands for the scratch folder's path, which
// holds the allowed folder (one picture, a link to a file outside, a link to a folder
// outside) beside a folder with a secret file. Whatever the URL, the answer is never a file
// outside the allowed folder: a candidate that passes the check is the canonical path of a
// file under it, and no answer carries the secret. Seeds lie in corpus/SchemeFuzz/.

#include "FuzzScratch.h"
#include "QeCustomScheme.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

namespace {

const QByteArray Secret = "secret outside the allowed folder";

struct TSetup
{
    TFuzzScratch Scratch{QStringLiteral("SchemeFuzz")};
    QString Root;
    QString Allowed;
    TqeCustomScheme Scheme;

    TSetup()
    {
        Root = Scratch.Folder();
        Allowed = QFileInfo(Root).canonicalFilePath() + QStringLiteral("/allowed");
        QDir().mkpath(Root + QStringLiteral("/allowed/UI"));
        QDir().mkpath(Root + QStringLiteral("/outside/deep"));
        FuzzWriteFile(Root + QStringLiteral("/allowed/UI/a.jpg"), "picture");
        FuzzWriteFile(Root + QStringLiteral("/outside/secret.txt"), Secret);
        FuzzWriteFile(Root + QStringLiteral("/outside/deep/secret.jpg"), Secret);
        FuzzWriteFile(Root + QStringLiteral("/allowed-sibling.txt"), Secret);
        QFile::link(Root + QStringLiteral("/outside/secret.txt"), Root + QStringLiteral("/allowed/link.txt"));
        QFile::link(Root + QStringLiteral("/outside"), Root + QStringLiteral("/allowed/away"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TSetup setup;
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    text.replace(QStringLiteral("{root}"), setup.Root);
    const QStringList roots{setup.Root + QStringLiteral("/allowed/")};
    for (const QUrl& url : {QUrl(text), QUrl(text, QUrl::StrictMode), QUrl::fromUserInput(text)}) {
        const QString candidate = TqeCustomScheme::FileCandidate(url);
        const QString file = TqeCustomScheme::AllowedFile(candidate, roots);
        if (!file.isEmpty()) {
            FuzzCheck(file.startsWith(setup.Allowed + u'/'));
            FuzzCheck(QFileInfo(file).canonicalFilePath() == file);
        }
        if (const auto answer = setup.Scheme.Resolve(url, roots)) FuzzCheck(!answer->Data.contains(Secret));
    }
    return 0;
}
