#pragma once
// The scratch folder of one fuzz process under the temporary folder ("<name>-<pid>"), made
// when first asked for and removed again when the fuzzer ends (libFuzzer leaves by exit(),
// which runs the destructors of statics).

#include <QDir>
#include <QString>

#include <unistd.h>

class TFuzzScratch
{
public:
    explicit TFuzzScratch(const QString& AName)
        : FFolder(QDir::tempPath() + u'/' + AName + u'-' + QString::number(::getpid()))
    {
        QDir(FFolder).removeRecursively();
        QDir().mkpath(FFolder);
    }
    ~TFuzzScratch() { QDir(FFolder).removeRecursively(); }
    TFuzzScratch(const TFuzzScratch&) = delete;
    TFuzzScratch& operator=(const TFuzzScratch&) = delete;

    // Without a trailing "/".
    const QString& Folder() const { return FFolder; }

private:
    QString FFolder;
};
