// The transfer function's lookup strip: texels against numpy, point edits,
// the editing lock, and the one texture it keeps on unit 5.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
#include "RenderSchemesTestSupport.h"
#include "platform/SBGL.h"

namespace {

using Colors = std::vector<TransferFunction::ColorPoint>;
using Opacities = std::vector<TransferFunction::OpacityPoint>;

// The strip computed in numpy with single-precision arithmetic, step by step
// as the engine defines it: lists sorted by position (stable), segments that
// advance by at most one point per sample v = i * float32(1 / 255), missing
// points 255, weight 0 before the first point, equal positions giving the
// later point, components truncated and held within 0..255.
const char* kStripReference = R"(
import json, sys, numpy as np
f = np.float32
case = json.loads(sys.argv[1])
C = sorted([(f(p), [f(x) for x in col]) for p, col in case["c"]], key=lambda t: t[0])
O = sorted([(f(p), f(a)) for p, a in case["o"]], key=lambda t: t[0])
n, m = len(C), len(O)
k255 = f(255)
def scale(col): return [x * k255 for x in col]
lc = scale(C[0][1]) if n >= 1 else [k255] * 3
uc = scale(C[1][1]) if n >= 2 else [k255] * 3
lo = O[0][1] * k255 if m >= 1 else k255
uo = O[1][1] * k255 if m >= 2 else k255
tc = to = 1
def weight(v, a, b):
    span = f(b - a)
    return f((v - a) / span) if span != 0 else f(1)
def byte(x):
    if not (x > 0): return 0
    if x >= 255: return 255
    return int(x)
step = f(1) / f(255)
rows = [None] * 255
for i in range(255):
    v = f(f(i) * step)
    w = f(0)
    if n >= 2:
        if v > C[tc][0]:
            tc = min(tc + 1, n - 1); lc = uc; uc = scale(C[tc][1])
        if v > C[0][0]: w = weight(v, C[tc - 1][0], C[tc][0])
    u = f(0)
    if m >= 2:
        if v > O[to][0]:
            to = min(to + 1, m - 1); lo = uo; uo = O[to][1] * k255
        if v > O[0][0]: u = weight(v, O[to - 1][0], O[to][0])
    rgb = [byte(f(f(w * uc[k]) + f(f(f(1) - w) * lc[k])))  for k in range(3)]
    a = byte(f(f(f(f(1) - u) * lo) + f(u * uo)))
    rows[254 - i] = bytes(rgb + [a])
sys.stdout.write(b"".join(rows).hex())
)";

// Builds the argument for the script, with the colours under "c" and the opacities under "o".
// Empty lists come out as [] and mean no points to the script.
std::string Json(const Colors& colors, const Opacities& opacities) {
  std::string out = "{\"c\": [";
  // Large enough for one entry: a number printed with %.9g takes at most 15 characters for a
  // finite float, and an entry holds up to four of them with some punctuation.
  char buffer[128];
  for (size_t i = 0; i < colors.size(); ++i) {
    // Nine significant digits bring a float back to exactly the same value. With fewer, numpy
    // could start from a neighbouring number and a truncated texel could differ by one.
    std::snprintf(buffer, sizeof(buffer), "%s[%.9g, [%.9g, %.9g, %.9g]]", i ? ", " : "",
                  colors[i].first, colors[i].second.x, colors[i].second.y, colors[i].second.z);
    out += buffer;
  }
  out += "], \"o\": [";
  for (size_t i = 0; i < opacities.size(); ++i) {
    std::snprintf(buffer, sizeof(buffer), "%s[%.9g, %.9g]", i ? ", " : "", opacities[i].first,
                  opacities[i].second);
    out += buffer;
  }
  return out + "]}";
}

// Two lowercase digits per byte, row 0 first, the same layout as the script's hex output. The
// tests below also use this text as a cheap way to tell whether any texel changed.
std::string Hex(const Raster& raster) {
  std::string hex;
  char digits[3];
  for (int row = 0; row < TransferFunction::kRows; ++row) {
    const uint8_t* texel = raster.GetScanLinePtr(row);
    for (int c = 0; c < 4; ++c) {
      std::snprintf(digits, sizeof(digits), "%02x", texel[c]);
      hex += digits;
    }
  }
  return hex;
}

// Texel of sample i (row 254 - i).
const uint8_t* Sample(const Raster& raster, int i) {
  // Samples run against the rows: sample 0 is in row 254 and sample 254 in row 0. The result
  // points into the raster's pixels, so it has to be read while that raster exists.
  return raster.GetScanLinePtr(TransferFunction::kRows - 1 - i);
}

// The name becomes the last part of the test's name through the function at the end of the table,
// so it has to be unique and made of letters and digits.
struct StripCase {
  const char* name;
  Colors colors;
  Opacities opacities;
};

class Strip : public ::testing::TestWithParam<StripCase> {};

TEST_P(Strip, TexelsEqualNumpy) {
  const StripCase& c = GetParam();
  const TransferFunction function(c.colors, c.opacities);
  const Raster raster = function.GetRaster();
  // Size and type are asserted first because Hex reads four bytes from each of the 255 rows
  // without checking.
  ASSERT_EQ(raster.GetSize(), glm::ivec3(1, 255, 1));
  ASSERT_EQ(raster.GetDataType(), Raster::RGBA8);
  // Exact equality is the point of the test: a different order of the float operations in the
  // engine may round differently, and one texel off by one already fails.
  EXPECT_EQ(Hex(raster), RenderSchemesTest::RunPython(kStripReference, {Json(c.colors, c.opacities)}));
}

const glm::vec3 kBlack(0.0f);
const glm::vec3 kWhite(1.0f);

// Outside the points the end values hold. In startsLate the samples before 0.4 have weight 0 and
// show the first colour, cut to 25, 229 and 76. Past the last point both ends of the segment
// become the last colour, as in halfOpacity after 0.5, so the weight no longer matters. In
// closePoints the gap of 0.001 is smaller than the sample step of about 0.0039.
INSTANTIATE_TEST_SUITE_P(
    Table, Strip,
    ::testing::Values(
        StripCase{"blackToWhite", {{0.0f, kBlack}, {1.0f, kWhite}}, {}},
        StripCase{"halfOpacity", {}, {{0.0f, 0.0f}, {0.5f, 1.0f}}},
        StripCase{"singleColour", {{0.3f, glm::vec3(0.2f, 0.4f, 0.6f)}}, {{0.7f, 0.5f}}},
        StripCase{"noPoints", {}, {}},
        StripCase{"unsortedThree",
                  {{0.9f, glm::vec3(0, 0, 1)}, {0.1f, glm::vec3(1, 0, 0)}, {0.5f, glm::vec3(0, 1, 0.2f)}},
                  {{0.8f, 1.0f}, {0.2f, 0.0f}}},
        // Closer than a sample apart: the segment lags by a sample.
        StripCase{"closePoints",
                  {{0.5f, kBlack}, {0.501f, glm::vec3(1, 0, 0)}, {0.502f, glm::vec3(0, 1, 0)},
                   {0.8f, kWhite}},
                  {{0.1f, 0.2f}, {0.1005f, 0.9f}, {0.6f, 0.4f}}},
        // Two points at one position: the later one, no division by zero.
        StripCase{"samePosition",
                  {{0.0f, kBlack}, {0.5f, glm::vec3(1, 0, 0)}, {0.5f, glm::vec3(0, 0, 1)}, {1.0f, kWhite}},
                  {{0.25f, 0.1f}, {0.25f, 0.9f}}},
        // Values beyond 0..1 are held at the ends instead of wrapping.
        StripCase{"outOfRange", {{0.0f, glm::vec3(-0.5f, 0.2f, 1.5f)}, {1.0f, glm::vec3(2.0f, 0.0f, 0.5f)}},
                  {{0.0f, -1.0f}, {1.0f, 3.0f}}},
        StripCase{"startsLate", {{0.4f, glm::vec3(0.1f, 0.9f, 0.3f)}, {0.6f, kWhite}},
                  {{0.4f, 0.0f}, {0.6f, 1.0f}}}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return info.param.name; });

TEST(StripEdges, NamedTexels) {
  const TransferFunction ramp({{0.0f, kBlack}, {1.0f, kWhite}}, {});
  const Raster r = ramp.GetRaster();
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(Sample(r, 0)[c], 0);
    // The last sample is at 254 / 255 and not at 1, so a ramp from 0 to 1 ends at 254 and the full
    // 255 is not reached.
    EXPECT_EQ(Sample(r, 254)[c], 254);
  }
  EXPECT_EQ(Sample(r, 100)[3], 255);  // no opacity point: opaque

  const TransferFunction alpha({}, {{0.0f, 0.0f}, {0.5f, 1.0f}});
  // Sample 64 lies at 0.251, about half way to the point at 0.5: 64 / 255 / 0.5 * 255 gives 128.
  // Sample 127 gives 254 in the same way, just short of the point.
  EXPECT_EQ(Sample(alpha.GetRaster(), 64)[3], 128);
  EXPECT_EQ(Sample(alpha.GetRaster(), 127)[3], 254);

  // With one point there is nothing to blend, so all samples hold 0.2, 0.4 and 0.6 times 255,
  // which are 51, 102 and 153.
  const TransferFunction single({{0.3f, glm::vec3(0.2f, 0.4f, 0.6f)}}, {});
  for (int i = 0; i < 255; ++i) {
    EXPECT_EQ(Sample(single.GetRaster(), i)[0], 51);
    EXPECT_EQ(Sample(single.GetRaster(), i)[1], 102);
    EXPECT_EQ(Sample(single.GetRaster(), i)[2], 153);
  }

  const TransferFunction same({{0.0f, kBlack}, {0.5f, glm::vec3(1, 0, 0)}, {0.5f, glm::vec3(0, 0, 1)}}, {});
  // Sample 128 (v just past 0.5) already lies on the later point's side.
  EXPECT_EQ(Sample(same.GetRaster(), 128)[2], 255);
  EXPECT_EQ(Sample(same.GetRaster(), 128)[0], 0);
}

TEST(StripEdits, PointOperations) {
  TransferFunction function({{0.0f, kBlack}, {1.0f, kWhite}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
  // A new colour point goes to the end of the list with position 1. The list keeps the order of
  // insertion, so an index stays valid whatever the positions are.
  function.AddColorPoint(glm::vec3(1, 0, 0));
  ASSERT_EQ(function.GetColorPoints().size(), 3u);
  EXPECT_EQ(function.GetColorPoints()[2].first, 1.0f);
  EXPECT_EQ(function.GetColorPoints()[2].second, glm::vec3(1, 0, 0));

  function.AddOpacityPoint(0.25f, 0.75f);  // opacity first, then position
  ASSERT_EQ(function.GetOpacityPoints().size(), 3u);
  EXPECT_EQ(function.GetOpacityPoints()[2], (TransferFunction::OpacityPoint{0.75f, 0.25f}));

  // The four calls below use indices outside the list, above and below it, with 3 as the first
  // index past the end. None may change a point or a texel.
  const std::string before = Hex(function.GetRaster());
  function.RemoveColorPoint(5);  // out of range: nothing but a recompute
  function.RemoveColorPoint(-1);
  function.SetColorPointColor(7, kBlack);
  function.SetOpacityPointPosition(3, 0.1f);
  EXPECT_EQ(function.GetColorPoints().size(), 3u);
  EXPECT_EQ(Hex(function.GetRaster()), before);

  function.RemoveColorPoint(0);  // keeps the order of the others
  // White and red remain, both at position 1. White then moves to 0 and turns green, so sample 0
  // shows the new colour at 255.
  ASSERT_EQ(function.GetColorPoints().size(), 2u);
  EXPECT_EQ(function.GetColorPoints()[0].second, kWhite);
  function.SetColorPointPosition(0, 0.0f);
  function.SetColorPointColor(0, glm::vec3(0, 1, 0));
  EXPECT_EQ(Sample(function.GetRaster(), 0)[1], 255);
  // The opacity points are now 0.5 at position 0, 1 at 1 and 0.25 at 0.5. Sample 0 takes the first
  // of them: 0.5 * 255 = 127.5, cut to 127.
  function.SetOpacityPointOpacity(0, 0.5f);
  function.SetOpacityPointPosition(2, 0.5f);
  EXPECT_EQ(function.GetOpacityPoints()[0].second, 0.5f);
  EXPECT_EQ(Sample(function.GetRaster(), 0)[3], 127);
  function.RemoveOpacityPoint(0);
  EXPECT_EQ(function.GetOpacityPoints().size(), 2u);
}

TEST(StripEdits, SetPointsWhileEditingChangesNothing) {
  TransferFunction function({{0.0f, kBlack}, {1.0f, kWhite}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
  EXPECT_FALSE(function.m_isEditing);
  const std::string before = Hex(function.GetRaster());
  // While this flag is set, SetPoints has to leave both lists and the texels as they are.
  function.m_isEditing = true;
  function.SetPoints({{0.5f, glm::vec3(1, 0, 0)}}, {});
  EXPECT_EQ(function.GetColorPoints().size(), 2u);
  EXPECT_EQ(function.GetOpacityPoints().size(), 2u);
  EXPECT_EQ(Hex(function.GetRaster()), before);
  function.m_isEditing = false;
  // Clearing the flag does not bring back the call that was ignored; the points are set again to
  // take effect.
  function.SetPoints({{0.5f, glm::vec3(1, 0, 0)}}, {});
  EXPECT_EQ(function.GetColorPoints().size(), 1u);
  EXPECT_NE(Hex(function.GetRaster()), before);
}

TEST(StripEdits, EarlierCopiesKeepTheirTexels) {
  TransferFunction function({{0.0f, kBlack}, {1.0f, kWhite}}, {});
  // Taken by value before the edit. An edit that wrote into pixels shared with this raster, or
  // with the copied function below, would change their texels as well, which the comparisons rule
  // out.
  const Raster snapshot = function.GetRaster();
  const TransferFunction copy = function;
  const std::string before = Hex(snapshot);
  function.SetColorPointColor(0, glm::vec3(1, 0, 0));
  EXPECT_EQ(Hex(snapshot), before);
  EXPECT_EQ(Hex(copy.GetRaster()), before);
  EXPECT_NE(Hex(function.GetRaster()), before);
}

using StripTexture = RenderSchemesTest::GLTest;

// Reads level 0 of the 2D texture bound on unit 5. The buffer holds 255 RGBA texels, so a strip
// has to be bound there; GL would write past the end for a larger texture. Unit 0 is made active
// again, as the other helper does.
std::vector<uint8_t> ReadUnit5() {
  glActiveTexture(GL_TEXTURE5);
  std::vector<uint8_t> texels(255 * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glActiveTexture(GL_TEXTURE0);
  return texels;
}

// The name of the 2D texture on unit 5, or 0 if none is bound. Querying a binding needs the unit
// to be active, hence the switch and the return to unit 0.
GLuint BoundOnUnit5() {
  glActiveTexture(GL_TEXTURE5);
  GLint name = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  glActiveTexture(GL_TEXTURE0);
  return static_cast<GLuint>(name);
}

TEST_F(StripTexture, OneTextureOnUnitFiveUpdatedInPlace) {
  // Declared outside the block below, because the name is checked once more after the function has
  // gone out of scope.
  GLuint first = 0;
  {
    TransferFunction function({{0.0f, kBlack}, {1.0f, kWhite}}, {{0.0f, 0.0f}, {0.5f, 1.0f}});
    for (int i = 0; i < 100; ++i) {
      // Green runs from 0 to 1 over the hundred passes, so the strip changes each time and has to
      // be uploaded again before it is bound.
      function.SetColorPointColor(1, glm::vec3(1.0f, static_cast<float>(i) / 99.0f, 0.5f));
      function.BindTexture();
      if (i == 0) first = BoundOnUnit5();
      // The name from the first pass has to stay, which means that new texels go into the same
      // texture and not into a new one.
      ASSERT_EQ(BoundOnUnit5(), first);
    }
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Binding the strip also leaves blending switched on with the source alpha as factor. The test
    // switches it off again at its end, so that the state does not leak into tests after it.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint src = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    EXPECT_EQ(src, GL_SRC_ALPHA);

    // The texels of the last strip, read back from the unit.
    const Raster raster = function.GetRaster();
    const std::vector<uint8_t> texels = ReadUnit5();
    // The bytes match without any flip: row 0 of the raster is row 0 of the texture.
    EXPECT_EQ(0, std::memcmp(texels.data(), raster.GetData(), texels.size()));
    EXPECT_EQ(texels[0 * 4 + 1], 254);  // row 0 is sample 254, green ramped to full

    int live = 0;
    // Looks for strays by trying the names from the first one on. The range of 110 is wider than
    // the hundred passes, so textures created per pass under consecutive names would be counted,
    // and one live name means none was left behind.
    for (GLuint name = first; name < first + 110; ++name) live += glIsTexture(name) ? 1 : 0;
    EXPECT_EQ(live, 1);
  }
  // The function was destroyed at the end of the block, with the context still current, and its
  // texture has to be deleted with it.
  EXPECT_FALSE(glIsTexture(first)) << "the texture goes with its function";
  glDisable(GL_BLEND);
}

}  // namespace
