/*
 * Gives the render scheme tests a private home folder, small generated shaders, empty registries
 * and a way to run Python. A global test environment creates the home and registers the resource
 * folders before the first test, and deletes the home after the last. GLTest then clears the
 * shared registries around each test, so a test must open its own scheme file.
 */
#include "RenderSchemesTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace RenderSchemesTest {
namespace {

std::filesystem::path MakeHome() {
  // The process id keeps test programs that run at the same time apart.
  std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("velmora-rs-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(home / "share");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
  return home;
}

class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Home();
    SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
    SB::FileSystem::AddResourcesSearchPath(TestResources().string());
  }
  void TearDown() override {
    // With an error code, a failed removal is ignored instead of throwing.
    std::error_code ec;
    std::filesystem::remove_all(Home(), ec);
  }
};

// Initialized before main runs, so the environment is known before the tests start. GoogleTest
// takes ownership of the pointer; it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_home =
    ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace

const std::filesystem::path& Home() {
  // A local static runs MakeHome once, on first use, whichever caller comes first.
  static const std::filesystem::path home = MakeHome();
  return home;
}

std::filesystem::path PaletteFolder() { return Home() / "Pictures" / "VelmoraColorMaps"; }

std::filesystem::path EarlierPaletteFolder() {
  return Home() / "Pictures" / "Velmora" / "VelmoraColorMaps";
}

const std::filesystem::path& TestResources() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path f = Home() / "resources";
    std::filesystem::create_directories(f / "shaders" / "DVR");
    return f;
  }();
  return folder;
}

void ClearRegistries() {
  GetRenderList().clear();
  GetPalettes().clear();
  GetPaletteRaster().clear();
  GetOldPalettes().clear();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void WriteTestVertexShader(const std::string& name) {
  WriteText(TestResources() / "shaders" / "DVR" / (name + ".vs"),
            "#version 450 compatibility\nin vec3 a_pos;\nvoid main() { gl_Position = "
            "vec4(a_pos, 1.0); }\n");
}

// Declarations are passed without their semicolon, and the expression must be a vec4.
void WriteTestFragmentShader(const std::string& name, const std::vector<std::string>& declarations,
                             const std::string& expression) {
  std::string text = "#version 450 compatibility\nout vec4 o_color;\n";
  for (const std::string& d : declarations) text += d + ";\n";
  text += "void main() { o_color = " + expression + "; }\n";
  WriteText(TestResources() / "shaders" / "DVR" / (name + ".fs"), text);
}

void GLTest::SetUp() {
  VelmoraTest::SceneGLTest::SetUp();
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  ClearRegistries();
}

void GLTest::TearDown() {
  // The entries are released while what the base class set up still exists.
  ClearRegistries();
  VelmoraTest::SceneGLTest::TearDown();
}

std::string RunPython(const std::string& script, const std::vector<std::string>& arguments) {
  VelmoraTest::TempDir dir;
  WriteText(dir / "script.py", script);
  std::string command = "/usr/bin/python3 '" + (dir / "script.py").string() + "'";
  // Arguments are wrapped in single quotes for the shell, so they must not contain one.
  for (const std::string& a : arguments) command += " '" + a + "'";
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
  // EXPECT is used because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

}  // namespace RenderSchemesTest
