// Every library's request handlers, wired once for the suite as the program's main wires
// them, and the check that the whole table is wired then: no code is left to answer that
// it is not implemented.

#include "QeEvents.h"
#include "QeImportRoutes.h"
#include "QeOrderPipeline.h"
#include "QeSocketEventHandler.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class TProgramRoutes final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        QeRegisterEventRoutes();
        QeRegisterImportRoutes();
        QeRegisterOrderRoutes();
    }
};
const auto* const GProgramRoutes = ::testing::AddGlobalTestEnvironment(new TProgramRoutes);

}  // namespace

TEST(QeProgramRoutes, EveryCodeIsWiredOnceTheLibrariesRegister)
{
    QSet<QString> codes;
    QStringList unwired;
    for (const TqeRoute& route : QeRouteTable()) {
        codes << QString::fromLatin1(route.Code);
        if (!route.Wired()) unwired << QString::fromLatin1(route.Code);
    }
    EXPECT_EQ(codes.size(), QeRouteCount) << "the codes are distinct";
    EXPECT_EQ(unwired, QStringList()) << unwired.join(u' ').toStdString();
}
