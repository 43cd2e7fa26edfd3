// Texture files through the cache: the picture drawn on a quad, formats and
// targets, the sRGB flag, the weak cache, and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PVRTestImages.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SceneGLTest.h"
#include "support/TestSupport.h"

namespace {

using SB::PVR::Format;
using VelmoraTest::SceneGLTest;

class TextureFilesTest : public VelmoraTest::SceneGLTest {
 protected:
  // The resource path makes the manager look in Textures/, so tests ask for bare names while the
  // warnings show the prefixed one, as in Textures/absent.pvr.
  void SetUp() override {
    SceneGLTest::SetUp();
    std::filesystem::create_directories(m_dir / "Textures");
    SB::FileSystem::AddResourcesSearchPath(m_dir.Path().string());
    SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  }
  void Write(const std::string& name, const std::string& bytes) {
    VelmoraTest::WriteFileBytes(m_dir / "Textures" / name, bytes);
  }
  VelmoraTest::TempDir m_dir;
};

// Reads from whatever is bound to the target on the active unit, so the caller binds the texture
// first. For a cube map the target has to be a single face.
GLint LevelParameter(GLenum target, GLenum name, GLint level = 0) {
  GLint value = 0;
  glGetTexLevelParameteriv(target, level, name, &value);
  return value;
}

// The picture drawn into a 256 x 256 target equals the pattern: exact with
// nearest sampling, within 1 with the loader's linear filters. Row 0 of the
// file is the top of the picture.
class QuadPictureTest : public TextureFilesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuadPictureTest, DrawnFileEqualsThePattern) {
  const bool nearest = GetParam();
  constexpr uint32_t kSize = 256;
  const uint32_t levels = SB::PVR::MaxMipLevels(kSize, kSize);
  // Halving 256 down to 1 gives 256, 128, 64, 32, 16, 8, 4, 2, 1: nine levels, the full chain that
  // mipmapped filtering needs.
  ASSERT_EQ(levels, 9u);
  Write("pattern.pvr", VelmoraTest::PatternFile(Format::RGBA8, kSize, kSize, 1, levels));

  SB::TexturePtr texture = SB::TextureManager::GetInstance().GetTexture("pattern.pvr");
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->GetWidth(), 256);
  ASSERT_EQ(texture->GetHeight(), 256);
  EXPECT_FALSE(texture->IsCubeMap());
  texture->Bind(0);
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
  GLint minFilter = 0, wrap = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  // The loader's own filter and wrap settings are checked before the nearest run replaces the
  // filters below.
  EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(wrap, GL_REPEAT);
  if (nearest) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }

  SB::FBO target;
  ASSERT_EQ(target.Init(kSize, kSize, false, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, kSize, kSize);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  SB::Shader* shader =
      SB::ShaderManager::GetInstance().GetShader("TexturedQuad.fs", "TexturedQuad.vs", "");
  ASSERT_TRUE(shader->IsValid());
  shader->Use();
  // The sampler is set to unit 0, the unit the texture is bound to. The call acts on the current
  // program, so it follows Use.
  glUniform1i(shader->GetStandardLocation(SB::Shader::U_TEXTURE), 0);
  SB::QuadShape quad;
  SB::Shape::Rebuild(quad, {0.0f, 0.0f}, {1.0f, 1.0f});
  texture->Bind(0);
  quad.Draw(shader);
  texture->Unbind();

  // The read-back comes before Unbind, while the target still holds the framebuffer binding.
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(kSize, kSize);
  target.Unbind();
  const int tolerance = nearest ? 0 : 1;
  int worst = 0;
  for (uint32_t readY = 0; readY < kSize; ++readY) {
    for (uint32_t x = 0; x < kSize; ++x) {
      // Turns the bottom-up read-back into file rows: readY 0 is file row 255, and readY 255 is
      // file row 0.
      const uint32_t fileRow = kSize - 1 - readY;  // read-back row 0 is the bottom
      for (int c = 0; c < 4; ++c) {
        const int got = pixels[(static_cast<size_t>(readY) * kSize + x) * 4 + c];
        const int want = VelmoraTest::PatternTexel(0, 0, x, fileRow, c);
        // Keeps the largest error over all pixels and channels, so a bad picture gives one failure
        // with its size and not up to 262144 separate ones.
        worst = std::max(worst, std::abs(got - want));
      }
    }
  }
  EXPECT_LE(worst, tolerance);

  // Every level of the chain holds its file level, flipped.
  texture->Bind(0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t size = kSize >> level;
    std::vector<uint8_t> stored(static_cast<size_t>(size) * size * 4);
    glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA, GL_UNSIGNED_BYTE,
                  stored.data());
    // Once a byte differs, the flag ends all three loops, which leaves one message per level. File
    // row y is expected at stored row size - 1 - y; at level 8, a single texel, the flip changes
    // nothing.
    bool same = true;
    for (uint32_t y = 0; y < size && same; ++y)
      for (uint32_t x = 0; x < size && same; ++x)
        for (int c = 0; c < 4 && same; ++c)
          same = stored[(static_cast<size_t>(size - 1 - y) * size + x) * 4 + c] ==
                 VelmoraTest::PatternTexel(level, 0, x, y, c);
    EXPECT_TRUE(same) << "level " << level;
  }
  texture->Unbind();
}

// The suffix function turns the flag into a readable test name, Nearest or Linear.
INSTANTIATE_TEST_SUITE_P(Sampling, QuadPictureTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Nearest" : "Linear"; });

// Formats, targets and the sRGB flag: the internal format read back.
struct FormatCase {
  const char* name;
  Format format;
  // Either 1 for a plain 2D picture or 6 for a cube map; the test tells the two apart by comparing
  // with 6.
  uint32_t faces;
  bool srgb;
  // A GLint, because the driver's answer is read back as one and compared directly.
  GLint internalFormat;
};

class TextureFormatTest : public TextureFilesTest,
                          public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TextureFormatTest, TargetAndInternalFormat) {
  const FormatCase& c = GetParam();
  const uint32_t width = 8, height = 8;
  // An 8 x 8 picture has a full chain of four levels: 8, 4, 2, 1. The cube files carry just the
  // base level.
  const uint32_t levels = c.faces == 6 ? 1 : 4;
  Write("image.pvr", VelmoraTest::PatternFile(c.format, width, height, c.faces, levels));
  SB::TexturePtr texture = SB::TextureManager::GetInstance().GetTexture("image.pvr", c.srgb);
  ASSERT_EQ(texture->GetWidth(), 8);
  EXPECT_EQ(texture->IsCubeMap(), c.faces == 6);
  texture->Bind(0);
  // Level queries on a cube map need one face, while the binding query below uses the cube map as
  // a whole, hence two separate choices.
  const GLenum target = c.faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
  EXPECT_EQ(LevelParameter(target, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat);
  GLint bound = 0;
  glGetIntegerv(c.faces == 6 ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), texture->GetName());
  if (c.faces == 6) {
    // Faces are stored as given, in the order +X, -X, +Y, -Y, +Z, -Z.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // One byte per channel makes bytes per texel equal to the channel count. An RGB8 file has no
    // alpha to compare, although the read-back always holds four bytes a texel.
    const int channels = SB::PVR::BytesPerTexel(c.format);
    for (uint32_t face = 0; face < 6; ++face) {
      std::vector<uint8_t> stored(width * height * 4);
      glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    stored.data());
      // Samples texel x 5, y 3, at byte (3 * 8 + 5) * 4 = 116. Unlike the 2D case the row is not
      // mirrored: a flipped face would have file row 3 in stored row 4.
      for (int ch = 0; ch < channels; ++ch)
        EXPECT_EQ(stored[(3 * width + 5) * 4 + ch], VelmoraTest::PatternTexel(0, face, 5, 3, ch))
            << "face " << face;
    }
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
  }
  texture->Unbind();
}

// RGBA8 and RGB8 appear with and without the sRGB flag, so the same file format has to lead to
// different internal formats. The first member becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Formats, TextureFormatTest,
    ::testing::Values(FormatCase{"RGBA8", Format::RGBA8, 1, false, GL_RGBA8},
                      FormatCase{"RGBA8_sRGB", Format::RGBA8, 1, true, GL_SRGB8_ALPHA8},
                      FormatCase{"RGB8", Format::RGB8, 1, false, GL_RGB8},
                      FormatCase{"RGB8_sRGB", Format::RGB8, 1, true, GL_SRGB8},
                      FormatCase{"R8", Format::R8, 1, false, GL_R8},
                      FormatCase{"CubeRGBA8", Format::RGBA8, 6, false, GL_RGBA8},
                      FormatCase{"CubeRGB8_sRGB", Format::RGB8, 6, true, GL_SRGB8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextureFilesTest, CacheSharesWhileHeldAndReloadsAfterRelease) {
  auto& manager = SB::TextureManager::GetInstance();
  Write("shared.pvr", VelmoraTest::PatternFile(Format::RGBA8, 4, 4, 1, 1));
  SB::TexturePtr first = manager.GetTexture("shared.pvr", false);
  SB::TexturePtr second = manager.GetTexture("shared.pvr", false);
  EXPECT_EQ(first, second);
  // The sRGB flag is part of the cache key: the same file asked for with the other flag is a
  // texture of its own, shared in its turn.
  SB::TexturePtr other = manager.GetTexture("shared.pvr", true);
  EXPECT_NE(other, first);
  EXPECT_EQ(other, manager.GetTexture("shared.pvr", true));

  // Let go of every holder, change the file: the next request loads anew.
  first.reset();
  second.reset();
  Write("shared.pvr", VelmoraTest::PatternFile(Format::RGBA8, 8, 2, 1, 1));
  SB::TexturePtr reloaded = manager.GetTexture("shared.pvr", false);
  // The new file is 8 x 2 where the old one was 4 x 4, so the size alone tells a fresh load from a
  // cached one.
  EXPECT_EQ(reloaded->GetWidth(), 8);
  EXPECT_EQ(reloaded->GetHeight(), 2);
  // The sRGB texture is still held: still the old one.
  EXPECT_EQ(manager.GetTexture("shared.pvr", true), other);
  EXPECT_EQ(other->GetWidth(), 4);
}

TEST_F(TextureFilesTest, MissingFileGivesEmptyTextureAndTriesAgain) {
  VelmoraTest::RecordingSink log;
  SB::TexturePtr texture = SB::TextureManager::GetInstance().GetTexture("absent.pvr");
  ASSERT_NE(texture, nullptr);
  // A failed load still creates a texture name, just without an image, so callers can bind the
  // result without a null check.
  EXPECT_NE(texture->GetName(), SB::Texture::kNoName);
  EXPECT_EQ(texture->GetWidth(), 0);
  EXPECT_TRUE(log.Contains("W: Texture 'Textures/absent.pvr' can not be found.")) << log.Text();
  // Not cached: once the file is there, it loads.
  Write("absent.pvr", VelmoraTest::PatternFile(Format::R8, 2, 2, 1, 1));
  EXPECT_EQ(SB::TextureManager::GetInstance().GetTexture("absent.pvr")->GetWidth(), 2);
}

// Damaged files: one fault each, each a warning with its reason, a non-null
// texture without image, no crash, nothing cached.
void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  // Writes the value low byte first whatever the host's byte order: 6 becomes 06 00 00 00. The
  // string must already hold offset + 4 bytes, as it is not extended.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct DamageCase {
  const char* name;
  // Edits the bytes of a valid file in place, so the fault it adds is the sole reason for the
  // rejection.
  std::function<void(std::string&)> damage;
  // A piece of the expected message, not the whole of it.
  const char* reason;
};

class DamagedFileTest : public TextureFilesTest,
                        public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, WarnsAndGivesEmptyTexture) {
  const DamageCase& c = GetParam();
  // Starts from a sound 16 x 16 file with its full chain of five levels: 16, 8, 4, 2, 1. Each case
  // then spoils one thing in it.
  std::string bytes = VelmoraTest::PatternFile(Format::RGBA8, 16, 16, 1, 5);
  c.damage(bytes);
  Write("bad.pvr", bytes);
  // The second round must warn again. A cached failure would come back silently and leave the new
  // sink empty.
  for (int attempt = 0; attempt < 2; ++attempt) {
    VelmoraTest::RecordingSink log;
    SB::TexturePtr texture = SB::TextureManager::GetInstance().GetTexture("bad.pvr");
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->GetName(), SB::Texture::kNoName);
    EXPECT_EQ(texture->GetWidth(), 0);
    EXPECT_EQ(texture->GetHeight(), 0);
    const std::string text = log.Text();
    const std::string prefix = "W: Texture 'Textures/bad.pvr' is not a valid PVR file: ";
    // Searching backwards from position 0 can match only at the very start, so this means that the
    // log begins with the prefix.
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // The search starts behind the prefix, so the reason has to appear in the explanation itself.
    EXPECT_NE(text.find(c.reason, prefix.size()), std::string::npos) << text;
    // The first line break must also be the last character, which rules out a second line as well
    // as a missing end of line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  }
}

// The numbers passed to PutU32 are byte offsets into the file header. Several values sit just past
// a limit: six levels where 16 x 16 allows five, one byte missing from the data, depth 2 instead
// of 1.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedFileTest,
    ::testing::Values(
        DamageCase{"WrongMagic", [](std::string& b) { b[0] = 'X'; }, "wrong magic"},
        DamageCase{"ByteSwappedMagic", [](std::string& b) { PutU32(b, 0, 0x50565203u); },
                   "byte-swapped"},
        DamageCase{"ShortHeader", [](std::string& b) { b.resize(20); }, "too few"},
        DamageCase{"TruncatedData", [](std::string& b) { b.pop_back(); }, "truncated"},
        DamageCase{"MetadataPastTheEnd", [](std::string& b) { PutU32(b, 48, 1u << 20); },
                   "metadata of 1048576 bytes runs past the end"},
        DamageCase{"DepthTwo", [](std::string& b) { PutU32(b, 32, 2); }, "depth 2"},
        DamageCase{"CompressedFormat",
                   [](std::string& b) {
                     // The format takes eight bytes. Here the low half holds the code and the high
                     // half is zero, while SixteenBitChannels changes the high half alone.
                     PutU32(b, 8, 6);  // a compressed format code, high half zero
                     PutU32(b, 12, 0);
                   },
                   "compressed pixel format"},
        DamageCase{"SixteenBitChannels", [](std::string& b) { PutU32(b, 12, 0x10101010u); },
                   "is not supported"},
        DamageCase{"ChannelTypeNotZero", [](std::string& b) { PutU32(b, 20, 1); },
                   "channel type 1"},
        DamageCase{"WidthZero", [](std::string& b) { PutU32(b, 28, 0); }, "width 0"},
        DamageCase{"SizeBeyond32Bits",
                   [](std::string& b) {
                     // 65536 x 65536 is 2 to the 32nd, which wraps to 0 in 32 bits. A size check
                     // on that product could pass, so each side has to be held to its own limit
                     // first.
                     PutU32(b, 24, 0x10000);
                     PutU32(b, 28, 0x10000);
                   },
                   "is outside 1 to 16384"},
        DamageCase{"TooManyMipLevels", [](std::string& b) { PutU32(b, 44, 6); }, "6 mip levels"},
        DamageCase{"ThreeFaces", [](std::string& b) { PutU32(b, 40, 3); }, "3 faces"},
        DamageCase{"TwoSurfaces", [](std::string& b) { PutU32(b, 36, 2); }, "2 surfaces"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneGLTest, TextureDestroyedAfterTheContextDeletesNothing) {
  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(0);  // a name becomes a texture once bound
  texture->Unbind();
  // Saved now because the object is gone when the driver is asked about the name.
  const GLuint name = texture->GetName();
  // With the flag cleared the destructor must leave the texture alone. The real context is still
  // current, so the driver can confirm it and the test can then delete the name itself.
  SB::GL::SetEntryPointsLoaded(false);
  texture.reset();
  SB::GL::SetEntryPointsLoaded(true);
  EXPECT_EQ(glIsTexture(name), GL_TRUE);
  glDeleteTextures(1, &name);

  auto volume = SB::Texture3D::Create();
  // Unit 2 stays the active one after this call; the binding query below reads the active unit and
  // finds the volume there.
  volume->Bind(2);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), volume->GetName());
  volume->Unbind();
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
  EXPECT_EQ(bound, 0);
  const GLuint volumeName = volume->GetName();
  volume.reset();
  // The counterpart to the first half: with the entry points loaded, dropping the last holder does
  // delete the texture.
  EXPECT_EQ(glIsTexture(volumeName), GL_FALSE);
  // Returns to unit 0, since the volume's Bind left unit 2 active and that state would carry over
  // to later code on this context.
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace
