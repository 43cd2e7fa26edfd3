// Programs from the cache, the standard slots, the uniform table and the
// current-program record, on a real context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneGLTest.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

// Steps one character past each match start, so overlapping matches count too: "aa" is found twice
// in "aaa". No match gives 0. The log checks need this number, because a plain find cannot tell
// one message from two.
size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// Asks the driver and not SB::Shader's own record, so a test can show the two disagreeing. The -1
// start value matches no program name if the query writes nothing.
GLint CurrentProgram() {
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  return program;
}

// A resource folder of the test's own under which shaders/ holds the files.
class ShaderFilesTest : public SceneGLTest {
 protected:
  // The base fixture goes first, then the folder is made and its parent added as a search path.
  // The parent is the right one to add because shader files are looked up as shaders/<name>.
  void SetUp() override {
    SceneGLTest::SetUp();
    std::filesystem::create_directories(m_dir / "shaders");
    SB::FileSystem::AddResourcesSearchPath(m_dir.Path().string());
  }
  void Write(const std::string& name, const std::string& text) {
    VelmoraTest::WriteFileBytes(m_dir / "shaders" / name, text);
  }
  VelmoraTest::TempDir m_dir;
};

TEST_F(SceneGLTest, ContextIsCompatibility45OnLlvmpipe) {
  const VelmoraTest::GLContextInfo info = VelmoraTest::QueryContext();
  // The minor number counts only when the major is exactly 4: 4.5, 4.6 and 5.0 pass, 4.4 fails.
  EXPECT_TRUE(info.major > 4 || (info.major == 4 && info.minor >= 5))
      << "the scene layer needs OpenGL 4.5, the context is " << info.version;
  EXPECT_NE(info.profileMask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0)
      << "the scene layer needs a compatibility profile (client arrays, vertex-array object 0); "
         "the context is "
      << info.version;
  EXPECT_NE(info.renderer.find("llvmpipe"), std::string::npos)
      << "the reference pictures are made on Mesa llvmpipe, the renderer is " << info.renderer;
}

TEST_F(SceneGLTest, EveryArgumentOrderGivesOneProgram) {
  auto& manager = SB::ShaderManager::GetInstance();
  // Pointers are compared, not program contents, so a cache keyed on the argument order would fail
  // here even if it built equal programs. The extension alone has to decide the stage, and an
  // empty name stands for no stage.
  SB::Shader* fvg = manager.GetShader("TexturedQuad.fs", "TexturedQuad.vs", "");
  SB::Shader* gvf = manager.GetShader("", "TexturedQuad.vs", "TexturedQuad.fs");
  SB::Shader* vfg = manager.GetShader("TexturedQuad.vs", "TexturedQuad.fs", "");
  SB::Shader* vf = manager.GetShader("TexturedQuad.vs", "TexturedQuad.fs");
  ASSERT_NE(fvg, nullptr);
  EXPECT_TRUE(fvg->IsValid());
  EXPECT_EQ(fvg, gvf);
  EXPECT_EQ(fvg, vfg);
  EXPECT_EQ(fvg, vf);
  // Guards the equalities above: a manager that handed out one shader for any request would pass
  // them all but fail here.
  EXPECT_NE(fvg, manager.GetShader("FlatColor.vs", "FlatColor.fs"));
}

TEST_F(ShaderFilesTest, ThreeStagesInAnyOrderGiveOneProgram) {
  // A geometry stage that passes each triangle through.
  Write("Pass.gs",
        "#version 450 compatibility\nlayout(triangles) in;\n"
        "layout(triangle_strip, max_vertices = 3) out;\nin vec2 v_uv[];\nout vec2 g_uv;\n"
        "void main() {\n  for (int i = 0; i < 3; ++i) {\n    g_uv = v_uv[i];\n"
        "    gl_Position = gl_in[i].gl_Position;\n    EmitVertex();\n  }\n  EndPrimitive();\n}\n");
  // Reads g_uv, which the geometry stage writes, and not v_uv from the vertex stage. The picture
  // drawn below therefore depends on Pass.gs really being part of the program.
  Write("PassUV.fs",
        "#version 450 compatibility\nin vec2 g_uv;\nout vec4 fragColor;\n"
        "void main() { fragColor = vec4(g_uv, 0.0, 1.0); }\n");
  auto& manager = SB::ShaderManager::GetInstance();
  SB::Shader* fvg = manager.GetShader("PassUV.fs", "TexturedQuad.vs", "Pass.gs");
  SB::Shader* gvf = manager.GetShader("Pass.gs", "TexturedQuad.vs", "PassUV.fs");
  SB::Shader* vfg = manager.GetShader("TexturedQuad.vs", "PassUV.fs", "Pass.gs");
  // Stops the test on a failed build, since the program query and the drawing below mean nothing
  // without a linked program.
  ASSERT_TRUE(fvg->IsValid());
  EXPECT_EQ(fvg, gvf);
  EXPECT_EQ(fvg, vfg);
  GLint shaders = 0;
  glGetProgramiv(fvg->GetProgramID(), GL_ATTACHED_SHADERS, &shaders);
  EXPECT_EQ(shaders, 0) << "stages are detached once linked";

  // Drawn through the geometry stage: u grows left to right, v bottom to top.
  SB::FBO target;
  // Init reports success as 0, so the comparison is with 0 and not with true.
  ASSERT_EQ(target.Init(16, 16, false, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, 16, 16);
  SB::QuadShape quad;
  SB::Shape::Rebuild(quad, {0.0f, 0.0f}, {1.0f, 1.0f});
  quad.Draw(fvg);
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(16, 16);
  // The fragment colour is (u, v, 0, 1). At the first pixel's centre u is 0.5 / 16, about 0.03,
  // which is stored as about 8 and so stays under 16.
  EXPECT_LT(pixels[0], 16);                    // bottom left: u, v near 0
  // Index (15 * 16 + 15) * 4 = 1020 is the red byte of the last pixel, and 1021 its green byte.
  // There u and v are 15.5 / 16, about 0.97, stored as about 247, so 240 leaves a small margin.
  EXPECT_GT(pixels[(15 * 16 + 15) * 4], 240);  // top right: u near 1
  EXPECT_GT(pixels[(15 * 16 + 15) * 4 + 1], 240);
  target.Unbind();
}

TEST_F(SceneGLTest, UnknownExtensionIsLoggedAndIgnored) {
  auto& manager = SB::ShaderManager::GetInstance();
  SB::Shader* good = manager.GetShader("TexturedQuad.vs", "TexturedQuad.fs");
  // Recording starts after the first request, so the count below covers the request with the stray
  // name and nothing earlier.
  VelmoraTest::RecordingSink log;
  SB::Shader* withStray = manager.GetShader("TexturedQuad.fs", "notes.txt", "TexturedQuad.vs");
  // With notes.txt dropped, the same two stages remain and the cached program comes back. The
  // stray name must not become part of the key.
  EXPECT_EQ(withStray, good);
  EXPECT_EQ(Occurrences(log.Text(), "W: Unknown shader stage: notes.txt"), 1u) << log.Text();
}

TEST_F(SceneGLTest, StandardSlotsAreMinusOneForAbsentNames) {
  SB::Shader* shader =
      SB::ShaderManager::GetInstance().GetShader("TexturedQuad.vs", "TexturedQuad.fs");
  ASSERT_TRUE(shader->IsValid());
  // These are the names the linked TexturedQuad program is expected to use. The loop checks both
  // directions: a listed slot needs a location of 0 or more, and an unlisted one must be negative.
  const std::vector<SB::Shader::StandardSlot> present = {
      SB::Shader::A_POS, SB::Shader::A_UV, SB::Shader::U_TEXTURE_TRANSFORM, SB::Shader::U_TEXTURE};
  for (int slot = 0; slot < SB::Shader::STANDARD_SLOT_COUNT; ++slot) {
    const auto standard = static_cast<SB::Shader::StandardSlot>(slot);
    const bool expected = std::find(present.begin(), present.end(), standard) != present.end();
    EXPECT_EQ(shader->GetStandardLocation(standard) >= 0, expected)
        << SB::Shader::GetStandardName(standard);
  }
  // The loop proves only that a location exists. This compares the stored number with the one the
  // driver reports for a_pos.
  EXPECT_EQ(shader->GetStandardLocation(SB::Shader::A_POS),
            glGetAttribLocation(shader->GetProgramID(), "a_pos"));
  // A shader that was never loaded must answer too: -1 for a location, and for the program a value
  // with all bits set, distinct from 0, which in OpenGL means that no program is in use.
  EXPECT_EQ(SB::Shader().GetStandardLocation(SB::Shader::A_POS), -1);
  EXPECT_EQ(SB::Shader().GetProgramID(), 0xFFFFFFFFu);
}

TEST_F(ShaderFilesTest, UniformTableHasTypesCountsAndNameOrder) {
  // u_b is declared before u_a, and u_d before u_c below, so a table in declaration order would
  // not pass the name order check.
  Write("Uniforms.vs",
        "#version 450 compatibility\nin vec3 a_pos;\nuniform vec2 u_b;\nuniform float u_a;\n"
        "void main() { gl_Position = vec4(a_pos.xy * u_b + u_a, 0.0, 1.0); }\n");
  // Each uniform feeds the output, because a linker may drop unused ones. Using element 2 of
  // u_planeList keeps the array at its full length of 3; with element 0 alone it could be reported
  // as shorter.
  Write("Uniforms.fs",
        "#version 450 compatibility\nuniform vec3 u_d;\nuniform vec4 u_c;\n"
        "uniform vec4 u_planeList[3];\nout vec4 fragColor;\n"
        "void main() { fragColor = u_c + vec4(u_d, 0.0) + u_planeList[0] + u_planeList[2]; }\n");
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Uniforms.vs", "Uniforms.fs");
  ASSERT_TRUE(shader->IsValid());
  struct Expected {
    const char* name;
    uint32_t type;
    int count;
  };
  // The type numbers follow the declarations above: float 5126, vec2 35664, vec3 35665 and vec4
  // 35666. The array takes one row, named after its first element, with count 3.
  const Expected table[] = {{"u_a", 5126, 1},
                            {"u_b", 35664, 1},
                            {"u_c", 35666, 1},
                            {"u_d", 35665, 1},
                            {"u_planeList[0]", 35666, 3}};
  for (const Expected& row : table) {
    const SB::Shader::Uniform uniform = shader->GetUniform(row.name);
    EXPECT_GE(uniform.location, 0) << row.name;
    EXPECT_EQ(uniform.type, row.type) << row.name;
    EXPECT_EQ(uniform.count, row.count) << row.name;
  }
  EXPECT_EQ(shader->GetUniform("u_missing").location, -1);
  // The cast gives the null pointer the type const char*. It has to behave like an unknown name
  // and yield location -1.
  EXPECT_EQ(shader->GetUniform(static_cast<const char*>(nullptr)).location, -1);
  EXPECT_EQ(SB::Shader::SB_FLOAT_VEC3, 35665u);

  // Twice over, to show the reset.
  for (int pass = 0; pass < 2; ++pass) {
    // The iterator keeps its place inside the shader, so without this call the second pass would
    // start at the end and collect no names.
    shader->ResetUniformIterator();
    std::vector<std::string> names;
    std::string name;
    SB::Shader::Uniform uniform;
    while (shader->NextUniform(name, uniform)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"u_a", "u_b", "u_c", "u_d", "u_planeList[0]"}));
    // Asking again past the end still gives false; the iterator does not wrap round to u_a.
    EXPECT_FALSE(shader->NextUniform(name, uniform));
  }
  // Counts table rows, not array elements: u_planeList adds 1, not 3.
  EXPECT_EQ(shader->GetUniformCount(), 5);
}

// A missing file and a compile error: logged once, the caller gets an
// unusable program that draws nothing and leaves no program current.
class BrokenProgramTest : public ShaderFilesTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(BrokenProgramTest, LogsOnceDrawsNothingAndBindsProgramZero) {
  // Assigning a vec3 to the vec4 gl_Position is the compile error. The file is written in both
  // runs, but the "missing" run asks for Absent.vs instead.
  Write("Broken.vs",
        "#version 450 compatibility\nin vec3 a_pos;\nvoid main() { gl_Position = a_pos; }\n");
  const std::string kind = GetParam();
  const std::string vertex = kind == "missing" ? "Absent.vs" : "Broken.vs";

  SB::FBO target;
  ASSERT_EQ(target.Init(16, 16, false, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, 16, 16);
  // Blue is the background that the pixel check at the end expects to find untouched.
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  SB::Shader* good = SB::ShaderManager::GetInstance().GetShader("FlatColor.vs", "FlatColor.fs");
  // A working program is made current first. Otherwise finding program 0 after the draw would
  // prove nothing, as it might have been 0 all along.
  good->Use();
  ASSERT_EQ(CurrentProgram(), static_cast<GLint>(good->GetProgramID()));

  // The sink spans both requests, so a count of 1 shows that the second one took the failed
  // program from the cache without building or logging again.
  VelmoraTest::RecordingSink log;
  SB::Shader* broken = SB::ShaderManager::GetInstance().GetShader("FlatColor.fs", vertex, "");
  SB::Shader* again = SB::ShaderManager::GetInstance().GetShader(vertex, "FlatColor.fs");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken, again);
  EXPECT_FALSE(broken->IsValid());
  if (kind == "missing") {
    EXPECT_EQ(Occurrences(log.Text(), "E: Missing file: shaders/Absent.vs"), 1u) << log.Text();
  } else {
    EXPECT_EQ(Occurrences(log.Text(), "E: Error compiling shader "), 1u) << log.Text();
    EXPECT_NE(log.Text().find("Broken.vs"), std::string::npos) << log.Text();
    // A compile failure does not stop the build early: the link is still tried and logs its own
    // error, so this run expects two different messages.
    EXPECT_EQ(Occurrences(log.Text(), "E: Error linking program:\n"), 1u) << log.Text();
  }
  for (int slot = 0; slot < SB::Shader::STANDARD_SLOT_COUNT; ++slot)
    EXPECT_EQ(broken->GetStandardLocation(static_cast<SB::Shader::StandardSlot>(slot)), -1);

  SB::QuadShape quad;
  SB::Shape::Rebuild(quad, {0.0f, 0.0f}, {1.0f, 1.0f});
  quad.Draw(broken);
  // The driver and the shader class's record are checked separately. Were the record still naming
  // the good program, its next Bind would be skipped and drawing would go on with program 0.
  EXPECT_EQ(CurrentProgram(), 0);
  EXPECT_EQ(SB::Shader::GetCurrentProgram(), SB::Shader::kNoProgram);
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(16, 16);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // ASSERT stops at the first wrong pixel instead of reporting up to 256 of them.
    ASSERT_EQ(pixels[i + 0], 0);
    ASSERT_EQ(pixels[i + 2], 255);
  }
  target.Unbind();
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenProgramTest, ::testing::Values("missing", "compile"));

TEST_F(SceneGLTest, SecondBindIssuesNoCallUntilInvalidated) {
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("FlatColor.vs", "FlatColor.fs");
  ASSERT_TRUE(shader->IsValid());
  const GLint id = static_cast<GLint>(shader->GetProgramID());
  shader->Bind();
  EXPECT_EQ(CurrentProgram(), id);
  EXPECT_EQ(SB::Shader::GetCurrentProgram(), shader->GetProgramID());

  glUseProgram(0);  // behind the record's back
  // The record still names this shader, so Bind skips glUseProgram and the driver stays at 0. That
  // 0 is the visible proof of the skipped call.
  shader->Bind();
  EXPECT_EQ(CurrentProgram(), 0) << "the record should have spared the call";
  shader->Use();  // the other name of the same operation
  EXPECT_EQ(CurrentProgram(), 0);

  // Code that changes the program directly through OpenGL has to call this before the next Bind or
  // Use, or the stale record suppresses the switch.
  SB::Shader::InvalidateCurrentProgram();
  EXPECT_EQ(SB::Shader::GetCurrentProgram(), 0xFFFFFFFFu);
  shader->Use();
  EXPECT_EQ(CurrentProgram(), id);

  // A copy shares the program, and destroying it deletes nothing.
  { SB::Shader copy = *shader; }
  EXPECT_EQ(glIsProgram(shader->GetProgramID()), GL_TRUE);
}

TEST_F(ShaderFilesTest, DefinePrefixFollowsTheVersionLine) {
  // GLSL lets only comments and white space stand before #version, so a define placed ahead of it
  // would break the compile. A define that got lost would pick the red branch instead of the
  // green.
  Write("Define.fs",
        "#version 450 compatibility\nout vec4 fragColor;\n"
        "void main() {\n#ifdef GREEN\n fragColor = vec4(0, 1, 0, 1);\n#else\n"
        " fragColor = vec4(1, 0, 0, 1);\n#endif\n}\n");
  SB::FileHandle vs =
      SB::FileSystem::OpenFile(std::string("shaders/FlatColor.vs"), SB::IFile::FILE_READ);
  SB::FileHandle fs =
      SB::FileSystem::OpenFile(std::string("shaders/Define.fs"), SB::IFile::FILE_READ);
  ASSERT_TRUE(vs.Valid() && fs.Valid());
  SB::Shader shader;
  // The empty third handle means no geometry stage. The define text carries no line break of its
  // own.
  ASSERT_TRUE(shader.LoadFromFiles(vs, fs, SB::FileHandle(), "#define GREEN 1", "define test"));

  SB::FBO target;
  ASSERT_EQ(target.Init(8, 8, false, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, 8, 8);
  SB::QuadShape quad;
  SB::Shape::Rebuild(quad, {0.0f, 0.0f}, {1.0f, 1.0f});
  quad.Draw(&shader);
  const std::vector<uint8_t> pixels = VelmoraTest::ReadPixelsRGBA(8, 8);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 255);
  target.Unbind();
  // This shader was loaded directly and not through the manager, and destroying a Shader object
  // does not delete its program, so the test does it while the context is still there.
  shader.DeleteProgram();
}

TEST_F(ShaderFilesTest, ComputeProgramFromOneName) {
  Write("Fill.cs",
        "#version 450 compatibility\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer Out { uint values[]; };\n"
        "uniform uint u_value;\n"
        "void main() { values[gl_GlobalInvocationID.x] = u_value + gl_GlobalInvocationID.x; }\n");
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Fill.cs");
  ASSERT_TRUE(shader->IsValid());
  // The empty names around it do not change the key: one compute file gives the same program in
  // any position.
  EXPECT_EQ(shader, SB::ShaderManager::GetInstance().GetShader("", "Fill.cs", ""));
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  // Room for four uints, one per invocation: the dispatch below runs 4 groups of local size 1,
  // with ids 0 to 3.
  glBufferData(GL_SHADER_STORAGE_BUFFER, 4 * sizeof(GLuint), nullptr, GL_DYNAMIC_COPY);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
  shader->Use();
  // glUniform1ui writes to the current program, so Use has to come first.
  glUniform1ui(shader->GetUniform("u_value").location, 40u);
  glDispatchCompute(4, 1, 1);
  // Shader writes to a storage buffer are not ordered against later buffer reads by themselves.
  // Without this barrier glGetBufferSubData could return old contents.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  GLuint values[4] = {0, 0, 0, 0};
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(values), values);
  // Each value is 40 plus its invocation id: 40 + 0 at the front and 40 + 3 = 43 at the back.
  EXPECT_EQ(values[0], 40u);
  EXPECT_EQ(values[3], 43u);
  glDeleteBuffers(1, &buffer);
}

TEST_F(SceneGLTest, ProgramsReleasedAfterTheContextDeleteNothing) {
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("FlatColor.vs", "FlatColor.fs");
  // The name is copied out beforehand because the shader pointer must not be used once the manager
  // has released its programs.
  const GLuint id = shader->GetProgramID();
  // Clearing the flag makes the library act as if the context were gone while it is in fact still
  // current, so the test can ask the driver what Release did. The flag must be set again before
  // later tests need OpenGL.
  SB::GL::SetEntryPointsLoaded(false);
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(true);
  EXPECT_EQ(glIsProgram(id), GL_TRUE);
  // Release left the program alive, so the test has to delete it itself.
  glDeleteProgram(id);
}

}  // namespace
