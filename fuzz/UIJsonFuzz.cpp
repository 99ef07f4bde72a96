// Feeds arbitrary bytes to the kernel as the ui.json of a UI variant, through the real
// file and the variant search: the file is either taken or left out, never more than one.

#include "QeKernel.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

class TFuzzKernel final : public TqecrKernel
{
public:
    using TqecrKernel::FindUIs;
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static QTemporaryDir root;
    static const QString ui = root.path() + QStringLiteral("/UI/");
    static const bool made = QDir().mkpath(ui + QStringLiteral("variant"));
    if (!made) std::abort();

    QFile file(ui + QStringLiteral("variant/ui.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    file.close();

    if (TFuzzKernel::FindUIs(ui).size() > 1) std::abort();
    return 0;
}
