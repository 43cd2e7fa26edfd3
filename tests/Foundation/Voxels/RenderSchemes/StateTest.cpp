// The per-project render state on the shipped scheme: render stepping and
// hand-over, channel switches, host palettes, thresholds and the transfer
// function's raster against an independent numpy computation.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "RenderSchemesTestSupport.h"

namespace {

using RenderSchemesTest::GLTest;
using Render = RenderSchemes::Render;

// Returns the first slider with this name, or null. The list passed in decides the component type,
// which matters because "Brightness" exists both as a float and as a vec3. The pointer leads into
// the list itself, so writing through it sets the render's slider, and it holds as long as the
// list is not resized.
template <typename T>
Render::Slider<T>* Find(std::vector<Render::Slider<T>>& list, const std::string& name) {
  for (auto& s : list)
    if (s.name == name) return &s;
  return nullptr;
}

class State : public GLTest {
 protected:
  // The base set-up goes first, since reading the scheme needs its GL context and empty
  // registries. If the assertion on the count fails, gtest skips the test body, so the tests can
  // index renders 0 to 3 freely.
  void SetUp() override {
    GLTest::SetUp();
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    ASSERT_EQ(GetRenderList().size(), 4u);
  }
};

TEST_F(State, SteppingWrapsAndKeepsTheNewRendersOwnSliders) {
  RenderSchemes schemes;
  // The two renders get different values for a slider of the same name. If stepping handed values
  // over, 2.5 would turn up in render 3 or -1 in render 0.
  Find(schemes.GetRender(0)->GetFloatVect(), "Brightness")->value = 2.5f;
  Find(schemes.GetRender(3)->GetFloatVect(), "Brightness")->value = -1.0f;
  EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
  // Down from 0 wraps to 3, and the step up after it wraps from 3 back to 0. The two further steps
  // up then end at 2.
  schemes.DecreaseCurrentRender();
  EXPECT_EQ(schemes.GetCurrentRenderID(), 3);
  EXPECT_FLOAT_EQ(Find(schemes.GetRender(3)->GetFloatVect(), "Brightness")->value, -1.0f);
  schemes.IncreaseCurrentRender();
  EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
  EXPECT_FLOAT_EQ(Find(schemes.GetRender(0)->GetFloatVect(), "Brightness")->value, 2.5f);
  schemes.IncreaseCurrentRender();
  schemes.IncreaseCurrentRender();
  EXPECT_EQ(schemes.GetCurrentRenderID(), 2);

  VelmoraTest::RecordingSink log;
  // With four renders the valid ids are 0 to 3. An id of 5 is logged and leaves the current render
  // at 2, it is not clamped or wrapped as stepping would do.
  schemes.SetCurrentRenderID(5);
  EXPECT_EQ(schemes.GetCurrentRenderID(), 2);
  EXPECT_TRUE(log.Contains("SetCurrentRenderID(5) refused")) << log.Text();
  schemes.SetCurrentRenderID(1);
  EXPECT_EQ(schemes.GetCurrentRenderID(), 1);
  EXPECT_EQ(schemes.GetSliceRender()->GetName(), "Slice");
  // One past the last render gives null, so a caller with an unchecked index has to test the
  // result.
  EXPECT_EQ(schemes.GetRender(4), nullptr);
}

TEST_F(State, ActivateRenderHandsValuesOverByUniformUnlessKeepingItsOwn) {
  RenderSchemes schemes;
  Render* first = schemes.GetRender(0);
  Render* colorMap = schemes.GetRender(2);
  Find(first->GetFloatVect(), "Brightness")->value = 1.25f;
  Find(first->GetVect2(), "Threshold")->value = glm::vec2(-3.0f, -0.5f);
  // Contrast is set on both renders, 0.75 here and -0.25 on the first, so the value found after
  // each activation tells whose slider won.
  Find(colorMap->GetFloatVect(), "Contrast")->value = 0.75f;
  Find(first->GetFloatVect(), "Contrast")->value = -0.25f;

  // With true the target keeps its own sliders: Brightness stays at its 0 although the first
  // render has 1.25, and Contrast stays at 0.75.
  schemes.ActivateRender(2, true);
  EXPECT_FLOAT_EQ(Find(colorMap->GetFloatVect(), "Brightness")->value, 0.0f);
  EXPECT_FLOAT_EQ(Find(colorMap->GetFloatVect(), "Contrast")->value, 0.75f);

  // Going back also with true is needed here. A hand-over in this direction would overwrite the
  // first render's 1.25 and -0.25, which the next step is about to pass on.
  schemes.ActivateRender(0, true);
  first->EnableOption("ROI", true, false);
  first->EnableOption("MAXPROJECTION", true, true);
  // With false the values travel: Brightness, Contrast and Threshold of the colour map render take
  // those of the first render. Of the two options switched on above, ROI arrives and MAXPROJECTION
  // does not.
  schemes.ActivateRender(2, false);
  EXPECT_EQ(schemes.GetCurrentRenderID(), 2);
  EXPECT_FLOAT_EQ(Find(colorMap->GetFloatVect(), "Brightness")->value, 1.25f);
  EXPECT_FLOAT_EQ(Find(colorMap->GetFloatVect(), "Contrast")->value, -0.25f);
  EXPECT_EQ(Find(colorMap->GetVect2(), "Threshold")->value, glm::vec2(-3.0f, -0.5f));
  EXPECT_TRUE(colorMap->IsOptionEnabled("ROI")) << "option states follow where the render has them";
  EXPECT_FALSE(colorMap->IsOptionEnabled("MAXPROJECTION"));
  // Rendering with it makes its program current.
  schemes.ApplyCurrentRender();
  EXPECT_EQ(SB::Shader::GetCurrentProgram(), colorMap->GetShader()->GetProgramID());
}

TEST_F(State, ChannelSwitchesAndThresholds) {
  RenderSchemes schemes;
  Render* render = schemes.GetRender(0);
  auto* brightness = Find(render->GetFloatVect(), "Brightness");
  auto* rgb = Find(render->GetVect3(), "Brightness");
  // The two blanks before "Ch." belong to the name; with a single one the search returns null.
  auto* fourth = Find(render->GetFloatVect(), "Brightness  Ch. 4");
  // Checked before use, because the rest of the test writes and reads through these three
  // pointers.
  ASSERT_TRUE(brightness && rgb && fourth);

  // Single channel: channel 0 is the float "Brightness".
  render->SetSliderValue(0, 0.3f);
  render->ToggleIntensityByChannel(0, false, nullptr);
  EXPECT_FLOAT_EQ(brightness->value, -19.0f);
  EXPECT_FALSE(render->IsChannelEnabled(0));
  render->ToggleIntensityByChannel(0, true, nullptr);
  EXPECT_FLOAT_EQ(brightness->value, 0.3f);
  EXPECT_TRUE(render->IsChannelEnabled(0));

  // Multi-channel: channels 0-2 are the vec3, channel 3 the fourth slider.
  render->EnableOption("COLORRGB", true, false);
  ASSERT_TRUE(render->IsOptionEnabled("COLORRGB"));
  rgb->value = glm::vec3(0.1f, 0.2f, 0.4f);
  // Takes the current 0.2 of channel 1 into the remembered values. The slider was written
  // directly, so this call is what lets the off and on below return to 0.2.
  render->SaveSliderValue(1);
  EXPECT_FLOAT_EQ(render->GetSliderValues()[1], 0.2f);
  render->ToggleIntensityByChannel(1, false, nullptr);
  EXPECT_FLOAT_EQ(rgb->value[1], -19.0f);
  // The single-channel slider has to stay as it was, which shows that the switch went to the vec3
  // alone.
  EXPECT_FLOAT_EQ(brightness->value, 0.3f);
  render->ToggleIntensityByChannel(1, true, nullptr);
  EXPECT_FLOAT_EQ(rgb->value[1], 0.2f);
  render->ToggleIntensityByChannel(3, false, nullptr);
  EXPECT_FLOAT_EQ(fourth->value, -19.0f);
  EXPECT_FALSE(render->IsChannelEnabled(3));
  // Channel 2 was not touched; only the channels that were switched off report as disabled.
  EXPECT_TRUE(render->IsChannelEnabled(2));

  VelmoraTest::RecordingSink log;
  // The channel number is checked before it is used as an index: 7 is refused with a message that
  // names the valid range.
  render->ToggleIntensityByChannel(7, false, nullptr);
  EXPECT_TRUE(log.Contains("channel 7 is not one of 0 to 3")) << log.Text();

  // Thresholds come back as they were.
  auto* low = Find(render->GetVect4(), "RGBA Threshold Low");
  auto* high = Find(render->GetVect4(), "RGBA Threshold High");
  low->value = glm::vec4(-3.0f, -2.5f, -2.0f, -1.5f);
  high->value = glm::vec4(-0.5f, -0.4f, -0.3f, -0.2f);
  // Saved for channel 2 before it is switched off, in the same order as for the intensity above.
  render->SaveSliderValue(2);
  render->ToggleThresholdByChannel(2, false);
  // Off sets both ends of the channel's range to -4 and leaves its neighbours alone, as component
  // 1 shows with its -2.5.
  EXPECT_FLOAT_EQ(low->value[2], -4.0f);
  EXPECT_FLOAT_EQ(high->value[2], -4.0f);
  EXPECT_FLOAT_EQ(low->value[1], -2.5f);
  render->ToggleThresholdByChannel(2, true);
  EXPECT_EQ(low->value, glm::vec4(-3.0f, -2.5f, -2.0f, -1.5f));
  EXPECT_EQ(high->value, glm::vec4(-0.5f, -0.4f, -0.3f, -0.2f));

  // For two channels the components that no channel uses are 0. The upper end of channel 0 is
  // above 0 although its slider stands at -0.5, so these are converted values and not the slider
  // positions.
  const auto two = render->GetNativeThresholds(2);
  EXPECT_EQ(two.first[2], 0.0f);
  EXPECT_EQ(two.first[3], 0.0f);
  EXPECT_EQ(two.second[3], 0.0f);
  EXPECT_GT(two.second[0], 0.0f);
  // For one channel the single value is repeated in all four components, so each of them equals x.
  const auto one = render->GetNativeThresholds(1);
  EXPECT_EQ(one.first, glm::vec4(one.first.x));
  EXPECT_EQ(one.second, glm::vec4(one.second.x));
}

TEST_F(State, HostPalettesReplaceEachOther) {
  RenderSchemes schemes;
  // Counted before any host palette is added, so that the check further down can show a growth by
  // exactly one after two additions.
  const size_t builtIns = schemes.GetPaletteMap().size();
  // One column of four RGBA texels makes 16 bytes, and the largest value written, 150, still fits
  // a byte. The second raster differs in width and pixel type and carries 77 in its first byte,
  // which identifies it later.
  Raster first = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, 4, 1));
  for (int i = 0; i < 16; ++i) first.GetData()[i] = static_cast<uint8_t>(i * 10);
  Raster second = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 1));
  second.GetData()[0] = 77;

  // The binding on unit 5 is noted first because it need not be 0 at this point; the test compares
  // before and after and does not assume an empty unit.
  GLint unit5Before = 0;
  glActiveTexture(GL_TEXTURE5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit5Before);
  glActiveTexture(GL_TEXTURE0);
  schemes.ApplyCurrentPalette();  // empty id: binds nothing
  glActiveTexture(GL_TEXTURE5);
  GLint unit5 = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit5);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(unit5, unit5Before);

  // Adding a palette also selects it, without a separate call to SetCurrentPalette.
  schemes.AddPalette("K1", first);
  EXPECT_TRUE(schemes.HasPalette("K1"));
  EXPECT_EQ(schemes.GetCurrentPaletteID(), "K1");
  // There is room for one host palette beside the built-in ones: K2 takes the place of K1 and
  // becomes current.
  schemes.AddPalette("K2", second);
  EXPECT_FALSE(schemes.HasPalette("K1"));
  EXPECT_TRUE(schemes.HasPalette("K2"));
  EXPECT_EQ(schemes.GetCurrentPaletteID(), "K2");
  EXPECT_EQ(schemes.GetPaletteMap().size(), builtIns + 1);
  EXPECT_EQ(schemes.GetRaster().GetData()[0], 77);
  const SB::TexturePtr texture = schemes.GetCurrentPalette();
  ASSERT_TRUE(texture);
  // A width of 3 is that of the second raster; the first one is 1 texel wide.
  EXPECT_EQ(texture->GetWidth(), 3);

  schemes.ApplyCurrentPalette();
  glActiveTexture(GL_TEXTURE5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit5);
  glActiveTexture(GL_TEXTURE0);
  // The palette's texture is what the unit 5 binding now names, and unit 5 is where the transfer
  // function strip is bound too.
  EXPECT_EQ(static_cast<GLuint>(unit5), texture->GetName());
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE0);

  // Only 8-bit RGB or RGBA pixels become palettes.
  VelmoraTest::RecordingSink log;
  // A refused palette must leave the state alone, so K2 stays registered and current.
  schemes.AddPalette("K3", Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 1)));
  EXPECT_FALSE(schemes.HasPalette("K3"));
  EXPECT_EQ(schemes.GetCurrentPaletteID(), "K2");
  EXPECT_TRUE(log.Contains("Palette K3 refused")) << log.Text();

  // Stepping through the palettes wraps in key order; legacy indices.
  schemes.SetCurrentPalette(4);
  EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 4);
  EXPECT_EQ(schemes.GetCurrentPaletteID(), GetOldPalettes()[4]);
  // The last key in map order, not the palette added last. Next from here wraps to the first key,
  // and Previous from there wraps back.
  const std::string last = schemes.GetPaletteMap().rbegin()->first;
  schemes.SetCurrentPalette(last);
  schemes.NextPalette();
  EXPECT_EQ(schemes.GetCurrentPaletteID(), schemes.GetPaletteMap().begin()->first);
  schemes.PreviousePalette();
  EXPECT_EQ(schemes.GetCurrentPaletteID(), last);
  // An unknown key is accepted as the current id, but it has no texture, so GetCurrentPalette
  // gives null. The lookup must not go through an inserting access, which would create an empty
  // entry under that key.
  schemes.SetCurrentPalette("not registered");
  EXPECT_EQ(schemes.GetCurrentPalette(), nullptr);
  EXPECT_FALSE(schemes.HasPalette("not registered")) << "asking does not register";
  // An id that is not in the map has no neighbour to step to, so stepping leaves it unchanged.
  schemes.NextPalette();
  EXPECT_EQ(schemes.GetCurrentPaletteID(), "not registered");
  schemes.ApplyCurrentPalette();  // nothing to bind, nothing fails
}

// The rows of the transfer function, computed in numpy with single-precision
// arithmetic: sample i = i * float32(1 / 255) at row 254 - i, each list
// walked as segments that advance by at most one point per sample, the
// weight 0 before the first point, w * upper + (1 - w) * lower truncated; a
// single point holds throughout, no point counts as 255.
const char* kTransferReference = R"(
import sys, numpy as np
f = np.float32
def channel(points):
    pts = sorted(points, key=lambda t: t[0])
    n = len(pts)
    lower = pts[0][1] if n >= 1 else f(255)
    upper = pts[1][1] if n >= 2 else f(255)
    t = 1
    out = []
    for i in range(255):
        v = f(f(i) * (f(1) / f(255)))
        w = f(0)
        if n >= 2:
            if v > pts[t][0]:
                t = min(t + 1, n - 1); lower = upper; upper = pts[t][1]
            if v > pts[0][0]:
                w = f((v - pts[t - 1][0]) / f(pts[t][0] - pts[t - 1][0]))
        x = f(f(w * upper) + f(f(f(1) - w) * lower))
        out.append(0 if not x > 0 else 255 if x >= 255 else int(x))
    return np.array(out, dtype=np.uint8)
def alpha_channel(points):
    pts = sorted(points, key=lambda t: t[0])
    n = len(pts)
    lower = pts[0][1] if n >= 1 else f(255)
    upper = pts[1][1] if n >= 2 else f(255)
    t = 1
    out = []
    for i in range(255):
        v = f(f(i) * (f(1) / f(255)))
        u = f(0)
        if n >= 2:
            if v > pts[t][0]:
                t = min(t + 1, n - 1); lower = upper; upper = pts[t][1]
            if v > pts[0][0]:
                u = f((v - pts[t - 1][0]) / f(pts[t][0] - pts[t - 1][0]))
        x = f(f(f(f(1) - u) * lower) + f(u * upper))
        out.append(0 if not x > 0 else 255 if x >= 255 else int(x))
    return np.array(out, dtype=np.uint8)
colors = [(0.9, (0.0, 0.0, 1.0)), (0.1, (1.0, 0.0, 0.0)), (0.5, (0.0, 1.0, 0.2))]
alpha = [(0.8, 1.0), (0.2, 0.0)]
rgba = np.zeros((255, 4), dtype=np.uint8)
for c in range(3):
    rgba[:, c] = channel([(f(p), f(col[c]) * f(255)) for p, col in colors])
rgba[:, 3] = alpha_channel([(f(p), f(a) * f(255)) for p, a in alpha])
if sys.argv[1] == 'single':
    rgba[:, 3] = alpha_channel([(f(0.5), f(0.25) * f(255))])
sys.stdout.write(rgba[::-1].tobytes().hex())
)";

TEST_F(State, TransferFunctionRasterMatchesNumpy) {
  // Deliberately out of order, since sorting by position is part of what is compared. The same
  // points are written out in the Python text above, and a change to one has to be made in the
  // other.
  const std::vector<TransferFunction::ColorPoint> colors = {
      {0.9f, glm::vec3(0, 0, 1)}, {0.1f, glm::vec3(1, 0, 0)}, {0.5f, glm::vec3(0, 1, 0.2f)}};
  // Each literal is turned into a std::string, so the comparison with "two" below compares text
  // and not addresses.
  for (const std::string mode : {"two", "single"}) {
    SCOPED_TRACE(mode);
    // "two" ramps the opacity from 0 at 0.2 to 1 at 0.8. "single" has one point, which holds
    // throughout: 0.25 * 255 = 63.75 is cut to 63 in each row.
    const std::vector<TransferFunction::OpacityPoint> alpha =
        mode == "two" ? std::vector<TransferFunction::OpacityPoint>{{0.8f, 1.0f}, {0.2f, 0.0f}}
                      : std::vector<TransferFunction::OpacityPoint>{{0.5f, 0.25f}};
    const TransferFunction function(colors, alpha);
    const Raster& raster = function.GetRaster();
    ASSERT_EQ(raster.GetSize(), glm::ivec3(1, 255, 1));
    ASSERT_EQ(raster.GetDataType(), Raster::RGBA8);
    std::ostringstream hex;
    // Row 0 is sample 254, which is why the script reverses its rows before printing. As an
    // example, sample 127 has v = 0.498 and lies between 0.1 and 0.5 with weight 0.995, so red is
    // 1, green 253 and blue 50 after truncation.
    for (int row = 0; row < 255; ++row) {
      const uint8_t* texel = raster.GetScanLinePtr(row);
      for (int c = 0; c < 4; ++c) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", texel[c]);
        hex << digits;
      }
    }
    // The whole strip is compared as one hex text without tolerance. The script writes it with no
    // newline at its end, so nothing has to be trimmed.
    EXPECT_EQ(hex.str(), RenderSchemesTest::RunPython(kTransferReference, {mode}));
  }

  // A locked function ignores new points; construction is unlocked.
  TransferFunction function;
  // The lock makes SetPoints drop the new points. They are not kept for later, so the call has to
  // be repeated after unlocking.
  function.SetLocked(true);
  function.SetPoints(colors, {});
  EXPECT_TRUE(function.GetColors().empty());
  function.SetLocked(false);
  function.SetPoints(colors, {});
  EXPECT_EQ(function.GetColors().size(), 3u);
  // No opacity point: every alpha is 255.
  EXPECT_EQ(function.GetRaster().GetScanLinePtr(100)[3], 255);
}

}  // namespace
