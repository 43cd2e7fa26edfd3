#pragma once
// Shared by the render-scheme tests: a GL context (the scene-layer fixture),
// a per-process home folder so palettes and metadata never touch the user's
// own folders, empty registries per test, and test shaders written into a
// resource folder of the test's own.

#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBScene/SceneGLTest.h"
#include "support/TestSupport.h"

namespace RenderSchemesTest {

// The per-process home folder (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and the
// Pictures folder of user-dirs.dirs point into it).
const std::filesystem::path& Home();
// <Pictures>/VelmoraColorMaps, where user palettes are read from.
std::filesystem::path PaletteFolder();
// <Pictures>/Velmora/VelmoraColorMaps, where earlier versions kept them.
std::filesystem::path EarlierPaletteFolder();
// A resource folder of this process, registered after the shipped ones
// (shaders/DVR/ below it takes generated test shaders).
const std::filesystem::path& TestResources();

void ClearRegistries();

// Writes a file (creating its folders).
void WriteText(const std::filesystem::path& path, const std::string& text);

// A vertex shader "shaders/DVR/<name>.vs" for the test resources.
void WriteTestVertexShader(const std::string& name);
// The fragment file "shaders/DVR/<name>.fs", using the given float uniforms
// (and optionally others given as declarations) so they stay active.
void WriteTestFragmentShader(const std::string& name, const std::vector<std::string>& declarations,
                             const std::string& expression);

// Scene-layer GL fixture with empty registries and the texture prefix of
// the application ("Textures/").
class GLTest : public VelmoraTest::SceneGLTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Runs /usr/bin/python3 on a script text with arguments; returns its output,
// failing the test on a non-zero status.
std::string RunPython(const std::string& script, const std::vector<std::string>& arguments = {});

}  // namespace RenderSchemesTest
