// The shipped scheme file: every variant of every render compiles and links
// on llvmpipe, the names other parts of the engine rely on exist, and the
// built-in palettes are registered.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "RenderSchemesTestSupport.h"

namespace {

using RenderSchemesTest::GLTest;
using Render = RenderSchemes::Render;

// Adds nothing to GLTest but a suite name. The registries are empty at the start of each test, so
// each one that looks at renders or palettes has to read the scheme file itself.
class ShippedScheme : public GLTest {};

TEST_F(ShippedScheme, EveryVariantOfEveryRenderBuilds) {
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  // The exact count holds because the registry was empty before the read; OpenSchemeFile appends
  // to it and does not replace what is there.
  ASSERT_EQ(GetRenderList().size(), 4u);
  int total = 0;
  for (const Render& render : GetRenderList()) {
    // A render without variants would pass the loop below without a single check, hence the
    // assertion before it.
    ASSERT_GT(render.GetVariantCount(), 0) << render.GetName();
    for (const Render::Variant& v : render.GetVariants()) {
      // Expected and not asserted, so one run names every variant that fails to build, with its
      // file and defines.
      EXPECT_TRUE(v.usable) << render.GetName() << ": " << v.fragmentFile << " with defines \""
                            << v.defines << "\" did not compile or link";
      ++total;
    }
  }
  // The sum over the four renders, counting unusable variants too. Adding or dropping a variant in
  // the scheme file changes it, and this number has to follow.
  EXPECT_EQ(total, 66);
}

TEST_F(ShippedScheme, NamesTheEngineReliesOn) {
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  ASSERT_EQ(GetRenderList().size(), 4u);
  const Render& first = GetRenderList()[0];
  EXPECT_EQ(first.GetName(), "MultipurposeShader");
  std::set<std::string> options;
  for (const auto& o : const_cast<Render&>(first).GetOptions()) options.insert(o.name);
  // The whole set is compared, so an additional option on the first render fails here as well. The
  // sliders below are looked up one by one, and further sliders do no harm.
  EXPECT_EQ(options, (std::set<std::string>{"COLORRGB", "MAXPROJECTION", "EMISSION",
                                            "IMPROVED_EMISSION_MODEL", "ROI", "CUT_PLANE"}));
  std::set<std::string> floats;
  // Name and uniform are joined into one text so that the pair is checked. A slider that kept its
  // name but moved to another uniform would otherwise pass.
  for (const auto& s : first.GetFloatVect()) floats.insert(s.name + "=" + s.uniform);
  EXPECT_TRUE(floats.count("Brightness=u_intensity"));
  EXPECT_TRUE(floats.count("Brightness  Ch. 4=u_intensity_alpha"));
  EXPECT_TRUE(floats.count("Contrast=u_contrast"));
  EXPECT_TRUE(floats.count("Absorption=u_opacity"));
  std::set<std::string> vectors;
  // The three vector lists go into one set, so the check below finds a slider whatever its
  // component count.
  for (const auto& s : first.GetVect2()) vectors.insert(s.name + "=" + s.uniform);
  for (const auto& s : first.GetVect3()) vectors.insert(s.name + "=" + s.uniform);
  for (const auto& s : first.GetVect4()) vectors.insert(s.name + "=" + s.uniform);
  for (const char* expected :
       {"Threshold=u_threshold", "Window=u_select", "Brightness=u_intensity_rgb",
        "Contrast=u_channelContrasts", "RGBA Threshold Low=u_channelThresholdsLow",
        "RGBA Threshold High=u_channelThresholdsHigh", "RGBA Window Low=u_channelWindowsLow",
        "RGBA Window High=u_channelWindowsHigh"})
    EXPECT_TRUE(vectors.count(expected)) << expected;

  // Renders 0, 1 and 3 take the multi-channel option, render 3 is the slice
  // render, and a depth map exists.
  for (int i : {0, 1, 3}) {
    bool has = false;
    for (const auto& o : const_cast<Render&>(GetRenderList()[i]).GetOptions())
      has |= o.name == "COLORRGB";
    EXPECT_TRUE(has) << i;
  }
  EXPECT_EQ(GetRenderList()[3].GetName(), "Slice");
  bool zmap = false;
  for (const auto& o : const_cast<Render&>(GetRenderList()[2]).GetOptions())
    zmap |= o.name == "ZMAP";
  EXPECT_TRUE(zmap);

  // Maximum projection and emission exclude each other in every direction.
  RenderSchemes schemes;
  Render* render = schemes.GetRender(0);
  render->EnableOption("MAXPROJECTION", true, true);
  EXPECT_TRUE(render->IsOptionEnabled("MAXPROJECTION"));
  // EMISSION is switched on second and has to push out MAXPROJECTION, which was confirmed as on
  // just before.
  render->EnableOption("EMISSION", true, true);
  EXPECT_TRUE(render->IsOptionEnabled("EMISSION"));
  EXPECT_FALSE(render->IsOptionEnabled("MAXPROJECTION"));
}

TEST_F(ShippedScheme, BuiltInPalettesMapToLegacyIndices) {
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  ASSERT_EQ(GetOldPalettes().size(), 16u);
  std::set<std::string> keys;
  for (int i = 0; i < 16; ++i) {
    // Asserted before the indexing below, since operator[] on a map would insert an empty key for
    // a missing index and hide the gap.
    ASSERT_TRUE(GetOldPalettes().count(i)) << i;
    const std::string& key = GetOldPalettes()[i];
    EXPECT_EQ(key.size(), 64u);
    EXPECT_TRUE(GetPalettes().count(key)) << i;
    EXPECT_EQ(GetPaletteRaster().count(key), 0u) << "built-in palettes have no raster entry";
    // The set folds equal keys together, so sixteen entries at the end mean sixteen different
    // palettes.
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 16u) << "the sixteen ramps differ";

  // The key is the digest of the pixels read back: recompute it from the
  // texture's own bytes in Python.
  const SB::TexturePtr grey = GetPalettes()[GetOldPalettes()[0]];
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->GetWidth(), 1);
  EXPECT_EQ(grey->GetHeight(), 256);
  // One column of 256 rows with four bytes each, 1024 bytes in all. A row is exactly four bytes
  // long, so the pack alignment of 4 set below adds no padding that would alter the digest.
  std::string pixels(256 * 4, '\0');
  grey->Bind(0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  grey->Unbind();
  // Has to outlive the Python run, which reads the pixel file from this folder.
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "pixels", pixels);
  const std::string digest = RenderSchemesTest::RunPython(
      "import hashlib, sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\n",
      {(dir / "pixels").string()});
  // The newline comes from Python's print, the key itself has none.
  EXPECT_EQ(digest, GetOldPalettes()[0] + "\n");
  // The grey ramp: row 0 of the texture (bottom) is the file's last row, the
  // highest value.
  EXPECT_EQ(static_cast<uint8_t>(pixels[0]), 255);
  // Byte 1020 is the red of the last texture row. The casts are needed because char may be signed,
  // and 255 would then compare as -1.
  EXPECT_EQ(static_cast<uint8_t>(pixels[255 * 4]), 0);

  // Free drops the textures of the registry only.
  RenderSchemes::Free();
  // The index map keeps its sixteen keys after Free, but they no longer lead to a texture until
  // palettes are registered again.
  EXPECT_TRUE(GetPalettes().empty());
  EXPECT_EQ(GetOldPalettes().size(), 16u);
}

TEST_F(ShippedScheme, VariantFilesMatchTheirGenerator) {
  // The generator is run with --check, and a status of 0 means the files match. Its error stream
  // is merged into the output so that a failure shows the whole message, and the quotes keep a
  // source path with blanks in one piece.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" +
      (VelmoraTest::SourceDir() / "scripts" / "make-dvr-variants.py").string() + "' --check 2>&1");
  EXPECT_EQ(result.status, 0) << "run scripts/make-dvr-variants.py:\n" << result.output;
}

TEST_F(ShippedScheme, ASecondReadAppendsTheRendersAgain) {
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  const size_t palettes = GetPalettes().size();
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  // Four renders from each read. The palettes do not double because their keys are digests of the
  // pixels, so the second read meets the keys of the first.
  EXPECT_EQ(GetRenderList().size(), 8u);
  EXPECT_EQ(GetPalettes().size(), palettes) << "no new keys: the palettes are the same";
}

}  // namespace
