// The library's routes are wired once for the whole test run, as the program's main does.

#include "QeEvents.h"

#include <gtest/gtest.h>

namespace {

class TEventRoutes final : public ::testing::Environment
{
public:
    void SetUp() override { QeRegisterEventRoutes(); }
};

const auto* const GEventRoutes = ::testing::AddGlobalTestEnvironment(new TEventRoutes);

}  // namespace
