#pragma once
// The scratch folder of one fuzz process under the temporary folder ("<name>-<pid>"), made
// when first asked for and removed again when the fuzzer ends (libFuzzer leaves by exit(),
// which runs the destructors of statics).

#include <QByteArray>
#include <QDir>
#include <QFile>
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

// A broken invariant stops the fuzzer with the input that broke it.
inline void FuzzCheck(bool ACondition)
{
    if (!ACondition) __builtin_trap();
}

inline void FuzzWriteFile(const QString& APath, const QByteArray& AData)
{
    QFile file(APath);
    FuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AData);
}
