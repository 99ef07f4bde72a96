#include "QeImportRoutes.h"

#include <gtest/gtest.h>

namespace {

// The import library's rows of the route table, wired once before the first test.
class TImportRoutes : public ::testing::Environment
{
public:
    void SetUp() override { QeRegisterImportRoutes(); }
};

[[maybe_unused]] ::testing::Environment* const kImportRoutes =
    ::testing::AddGlobalTestEnvironment(new TImportRoutes);

}  // namespace
