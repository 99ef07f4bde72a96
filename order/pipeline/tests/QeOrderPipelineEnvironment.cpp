#include "QeOrderPipeline.h"

#include <gtest/gtest.h>

namespace {

// The request codes of the pipeline are wired once for the suite, as the program does.
class TOrderRoutesEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { QeRegisterOrderRoutes(); }
};

const ::testing::Environment* const GOrderRoutes =
    ::testing::AddGlobalTestEnvironment(new TOrderRoutesEnvironment);

}  // namespace
