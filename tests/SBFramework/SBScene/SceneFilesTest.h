#pragma once
// Scene tests that need files of their own: a fresh folder registered as a
// resource folder, with "shaders/" (the shader prefix) and "Textures/".

#include <filesystem>
#include <string>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SceneGLTest.h"
#include "support/TestSupport.h"

namespace VelmoraTest {

class SceneFilesTest : public SceneGLTest {
 protected:
  void SetUp() override {
    SceneGLTest::SetUp();
    std::filesystem::create_directories(m_dir / "shaders");
    std::filesystem::create_directories(m_dir / "models");
    SB::FileSystem::AddResourcesSearchPath(m_dir.Path().string());
  }
  // A file under the test's resource folder.
  void Write(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((m_dir.Path() / relative).parent_path());
    WriteFileBytes(m_dir.Path() / relative, bytes);
  }
  void WriteShader(const std::string& name, const std::string& source) {
    Write("shaders/" + name, source);
  }
  TempDir m_dir;
};

// A program that uses one uniform of every parameter type, an array, and
// proxy-owned uniforms; it draws u_tint * u_gain + (u_sunDirection, 0) +
// u_color (the rest adds nothing visible).
inline const char* kParamsVertex = R"(#version 450 compatibility
in vec3 a_pos;
in vec2 a_uv;
uniform mat4 u_WVP;
uniform mat4x2 u_local2dTransform;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  vec2 p = u_local2dTransform * vec4(a_pos, 1.0);
  gl_Position = u_WVP * vec4(p, 0.0, 1.0);
}
)";
inline const char* kParamsFragment = R"(#version 450 compatibility
in vec2 v_uv;
uniform vec4 u_color;
uniform float u_list[3];
uniform vec4 u_tint;
uniform float u_gain;
uniform int u_mode;
uniform vec2 u_shift;
uniform mat3 u_basis;
uniform mat4 u_frame;
uniform vec3 u_sunDirection;
uniform sampler2D u_texture;
uniform samplerCube u_cube;
uniform sampler3D u_volume;
out vec4 fragColor;
void main() {
  vec4 extra = texture(u_texture, v_uv) + texture(u_cube, vec3(v_uv, 1.0)) +
               texture(u_volume, vec3(v_uv, 0.5)) + vec4(u_basis[0], float(u_mode)) + u_frame[1] +
               vec4(u_shift, u_list[0] + u_list[1] + u_list[2], 0.0);
  fragColor = u_tint * u_gain + vec4(u_sunDirection, 0.0) + u_color + extra * 1e-30;
}
)";

}  // namespace VelmoraTest
