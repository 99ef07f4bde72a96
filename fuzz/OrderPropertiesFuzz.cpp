// Feeds arbitrary bytes to the kernel as the property file (shopdata.ini) of an order
// folder, which the share-key draw reads for the keys in use: whatever the file holds, a
// fresh key of the right form comes back.

#include "QeKernel.h"
#include "QeTestGoods.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace QeTestGoods;

namespace {

// One kernel, built on the first input and kept for the life of the process, serves all runs, and
// only the property file changes between them. The subclass turns settings, profile and operation
// start into no-ops. Each run rewrites the file, asks for a key and aborts unless it has ten
// characters.
class TFuzzKernel final : public TqecrKernel
{
public:
    using TqecrKernel::TqecrKernel;
    void InitializeEnvironment() override
    {
        // Datas is set after the base call, so whatever the base puts there is replaced.
        TqecrKernel::InitializeEnvironment();
        DirsRef().Datas = ApplicationRoot() + QStringLiteral("Datas/");
    }
    void SaveSetting() override {}
    void LoadSetting() override {}
    bool LoadProfile() override { return true; }
    void StartOperation(bool) override {}
};

struct TSetup
{
    // Declared before Kernel and so destroyed after it: the folder outlives its user.
    QTemporaryDir Root;
    std::unique_ptr<TFuzzKernel> Kernel;
    QString File;

    TSetup()
    {
        TqeServiceFactory services;
        services.CreateGoodsList = [] {
            auto list = std::make_unique<TcmGoodsList>();
            AddGoods(*list, QStringLiteral("SHR-001"), TcmGoodsSystemType::gstShare)->Status() = {true, 1, 1};
            AddGoods(*list, QStringLiteral("PRA-001"), TcmGoodsSystemType::gstPrint);
            return list;
        };
        Kernel = std::make_unique<TFuzzKernel>(std::move(services));
        // The closing slash matters, since InitializeEnvironment appends "Datas/" directly; both
        // roots must be set before that call.
        Kernel->SetApplicationRoot(Root.path() + QStringLiteral("/app/"));
        Kernel->SetOperationRoot(Root.path() + QStringLiteral("/op/"));
        Kernel->InitializeEnvironment();
        Kernel->InitializeMustClass();
        Kernel->KD()->SetID(7);
        const QString order = Kernel->Dirs().Datas + QStringLiteral("260301-VLT-07-00001/");
        if (!QDir().mkpath(order)) std::abort();
        File = order + QStringLiteral("shopdata.ini");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TSetup setup;
    QFile file(setup.File);
    // Truncating keeps the tail of a longer earlier input out of this one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    // Closing flushes QFile's buffer before the kernel reads.
    file.close();

    const QString key = setup.Kernel->GetShareKey();
    if (key.size() != 10) std::abort();
    return 0;
}
