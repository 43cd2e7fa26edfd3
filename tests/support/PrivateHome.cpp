// A file of its own in the support library, so only the test programs that
// register the private home pull in the engine's file system.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace VelmoraTest {

namespace {

class PrivateHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home = std::make_unique<TempDir>();
    setenv("XDG_DATA_HOME", (m_home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home->Path() / "config").c_str(), 1);
    setenv("HOME", m_home->Path().c_str(), 1);
    SB::FileSystem::AddResourcesSearchPath((SourceDir() / "resources").string());
  }
  void TearDown() override { m_home.reset(); }

 private:
  std::unique_ptr<TempDir> m_home;
};

}  // namespace

bool RegisterPrivateHome() {
  ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);
  return true;
}

}  // namespace VelmoraTest
