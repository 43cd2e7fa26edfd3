// A file of its own in the support library, so only the test programs that
// register the private home pull in the engine's file system.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace VelmoraTest {

namespace {

// The home itself comes from RegisterPrivateHomeForCommands; this adds the
// engine's resources for programs that run engine code in the process.
class ResourcesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SB::FileSystem::AddResourcesSearchPath((SourceDir() / "resources").string());
  }
};

}  // namespace

bool RegisterPrivateHome() {
  RegisterPrivateHomeForCommands();
  ::testing::AddGlobalTestEnvironment(new ResourcesEnvironment);
  return true;
}

}  // namespace VelmoraTest
