#pragma once
// Shared by the text engine's tests: the engine set up with DejaVu (regular,
// bold, oblique, bold oblique) and a few styles, RGBA targets to draw into,
// ink boxes, and reference pictures.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SBFramework/SBFBO.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SceneGLTest.h"

namespace VelmoraTest {

// The font files as the engine finds them (resource-relative).
extern const char* const kRegularFont;
extern const char* const kBoldFont;
extern const char* const kObliqueFont;
extern const char* const kBoldObliqueFont;
// The same files on disk, for the independent FreeType computations.
std::string FontFile(const std::string& name);
std::string TestOutputDir();

// Styles the fixture registers, by number.
enum TestStyle { kRegular12 = 0, kLarge24 = 1, kOutlined16 = 2, kSmall9 = 3 };

class TextEngineTest : public SceneGLTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  TextEngine& Engine() { return TextEngine::GetInstance(); }
  // A cleared RGBA target of this size, bound, with the viewport and the
  // engine's target pixel size set to it.
  void MakeTarget(int width, int height, float r = 0, float g = 0, float b = 0, float a = 0);
  // The target's pixels, top row first.
  std::vector<uint8_t> ReadTarget();

  std::unique_ptr<SB::FBO> m_target;
  int m_width = 0;
  int m_height = 0;
};

// Ink: pixels whose alpha (or, on an opaque background, whose difference from
// the background) is above a threshold.
struct InkBox {
  bool empty = true;
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive, top row 0
};
InkBox FindInk(const std::vector<uint8_t>& topDownRGBA, int width, int height, int threshold = 64);

// Compares top-down RGBA pixels with tests/.../reference/<name>.png: each
// channel at most `tolerance` apart on `fraction` of the pixels. With
// VELMORA_UPDATE_REFERENCES=1 writes the reference instead. On a mismatch the
// picture and a difference picture are written to the test output folder.
void ExpectMatchesReference(const std::string& name, const std::vector<uint8_t>& topDownRGBA,
                            int width, int height, int tolerance = 8, double fraction = 0.995);

}  // namespace VelmoraTest
