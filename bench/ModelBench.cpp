// Model files and model drawing, in one run and one context:
// - loading a generated 1-million-triangle model file (read, parse, build,
//   upload) against reading the same file into memory and uploading its
//   vertex and index arrays with bare glBufferData (target: at most 2 x);
// - the CPU time of SB::Model::Draw for 2,000 GUI-style proxies (each a unit
//   quad with its own material instance; target: under 2 ms per frame);
// - the CPU time of one instanced draw of 1,000 instances (data upload and
//   draw).
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "MaterialManager/MaterialFactory.h"
#include "ModelFileWriter.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

namespace fs = std::filesystem;

// 708 x 708 vertices: 707 * 707 * 2 = 999,698 triangles.
constexpr int kGrid = 708;

// A scanned-terrain-like surface: rolling hills, a ridge and per-vertex
// measurement noise, with normals from the noisy heights.
SB::ModelFile::Data MakeTerrain() {
  // Fixed seed, so the model is the same on each run of a build. The heights are completed first
  // because each normal below needs the noisy heights of its neighbours.
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.004f);
  std::vector<float> height(static_cast<size_t>(kGrid) * kGrid);
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) {
      const float u = x / float(kGrid - 1), v = y / float(kGrid - 1);
      // The second term is a ridge along the diagonal u = v: 0.12 high on it, and about 0.066
      // where u and v differ by 0.1, since exp(-0.6) is 0.55.
      height[static_cast<size_t>(y) * kGrid + x] = 0.08f * std::sin(9.0f * u) * std::cos(7.0f * v) +
                                                   0.12f * std::exp(-60.0f * (u - v) * (u - v)) +
                                                   noise(random);
    }
  SB::ModelFile::Mesh mesh;
  mesh.material = 0;
  mesh.layout = SB::ModelFile::kNormal | SB::ModelFile::kUV;
  mesh.vertexCount = kGrid * kGrid;
  // 708 * 708 = 501,264 vertices exceed what a 16-bit index can address, so indices take four
  // bytes.
  mesh.indexSize = 4;
  // Eight floats per vertex: three for the position, three for the normal and two for the texture
  // coordinates.
  mesh.vertices.reserve(static_cast<size_t>(mesh.vertexCount) * 8);
  // Clamping lets border vertices ask for neighbours outside the grid; they get the border height
  // itself.
  auto h = [&](int x, int y) {
    x = std::clamp(x, 0, kGrid - 1), y = std::clamp(y, 0, kGrid - 1);
    return height[static_cast<size_t>(y) * kGrid + x];
  };
  // The grid spans -1 to 1 in x and y, so 707 steps share a length of 2.
  const float step = 2.0f / (kGrid - 1);
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) {
      // Central differences: the height falls or rises over two steps, which is why z is 2 * step.
      // On flat ground the vector is (0, 0, 2 * step) and normalizes to straight up.
      const glm::vec3 normal = glm::normalize(
          glm::vec3(h(x - 1, y) - h(x + 1, y), h(x, y - 1) - h(x, y + 1), 2.0f * step));
      // The order of position, normal and texture coordinates must stay as it is: main compares
      // this array byte for byte with the one in the written file.
      mesh.vertices.insert(mesh.vertices.end(),
                           {-1.0f + x * step, -1.0f + y * step, h(x, y), normal.x, normal.y,
                            normal.z, x / float(kGrid - 1), y / float(kGrid - 1)});
    }
  mesh.indices32.reserve(static_cast<size_t>(kGrid - 1) * (kGrid - 1) * 6);
  for (int y = 0; y + 1 < kGrid; ++y)
    for (int x = 0; x + 1 < kGrid; ++x) {
      // Corners of one grid square: b lies to the right of a, c in the next row and d diagonally
      // opposite. The first square gives 0, 1, 709 and 0, 709, 708; both triangles run
      // counter-clockwise seen from +z, in line with the upward normals.
      const uint32_t a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
      mesh.indices32.insert(mesh.indices32.end(), {a, b, d, a, d, c});
    }
  SB::ModelFile::Data data;
  data.materials.push_back(VelmoraTest::DiffuseMaterial("Ground", ""));
  data.meshes.push_back(std::move(mesh));
  SB::ModelFile::Node node;
  node.name = "Terrain";
  // Meshes and materials are referred to by index, here the single mesh 0, which in turn names
  // material 0. The load test looks the node up by its name.
  node.meshes = {0};
  data.nodes = {node};
  return data;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread (GL command processing included; the
// driver's own rasterizer threads are not).
// The whole file in one read.
std::string ReadWhole(const fs::path& file) {
  // The string gets its full size first, so one read call fills it without growing the buffer.
  std::ifstream in(file, std::ios::binary);
  std::string whole(fs::file_size(file), '\0');
  in.read(whole.data(), static_cast<std::streamsize>(whole.size()));
  return whole;
}

// Places a quad in two steps: the 4x2 matrix turns the vertex position into a 2D point, its last
// column being the translation, and u_WVP then maps that point. With an identity u_WVP the 2D
// point is already in normalized device coordinates.
const char* kGuiVertex = R"(#version 450 compatibility
in vec3 a_pos;
in vec2 a_uv;
uniform mat4 u_WVP;
uniform mat4x2 u_local2dTransform;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = u_WVP * vec4(u_local2dTransform * vec4(a_pos, 1.0), 0.0, 1.0);
}
)";
// Texture, colour and focus all feed the output, so the GLSL linker has to keep their uniforms and
// the locations fetched for the bare calls are real ones.
const char* kGuiFragment = R"(#version 450 compatibility
in vec2 v_uv;
uniform vec4 u_color;
uniform float u_focus;
uniform sampler2D u_texture;
out vec4 fragColor;
void main() { fragColor = texture(u_texture, v_uv) * u_color + vec4(u_focus * 0.1); }
)";

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!glfwInit()) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      // The variable survives the exec and marks the second start. If GLFW fails there as well,
      // the program ends with the message below and does not launch itself again and again.
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      // execlp replaces this process and comes back only if it could not start xvfb-run, in which
      // case control falls through to the error. The -a option picks a free display number.
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "ModelBench: no display for an OpenGL context\n");
    return 1;
  }
  // The window stays hidden and tiny because it is there for its context; parts 2 and 3 draw into
  // an off-screen target.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "ModelBench: no OpenGL context\n");
    return 1;
  }
  // The context must be current before the first GL call, which is the glGetString below.
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // Resources: the engine's materials and shaders, plus a folder of our own.
  const fs::path folder =
      fs::temp_directory_path() / ("velmora-model-bench-" + std::to_string(getpid()));
  fs::create_directories(folder / "models");
  fs::create_directories(folder / "shaders");
  // Both folders join the search path, so the engine's own resources and the models and shaders
  // written below can be named by relative paths.
  SB::FileSystem::AddResourcesSearchPath((fs::path(VELMORA_SOURCE_DIR) / "resources").string());
  SB::FileSystem::AddResourcesSearchPath(folder.string());
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  MaterialFactory factory;
  factory.Load();
  // Checks that the material file was found and read. The expected count has to follow that file
  // when materials are added or removed.
  if (factory.GetMaterialCount() != 5) {
    std::fprintf(stderr, "ModelBench: the engine's Materials.xml did not load\n");
    return 1;
  }

  // VELMORA_MODEL_BENCH_PART=1, 2 or 3 runs one part alone (for profiling).
  const char* only = std::getenv("VELMORA_MODEL_BENCH_PART");
  // Without the variable every part runs. Otherwise its first character is compared, so "2" runs
  // the second part alone.
  auto runs = [only](char part) { return !only || *only == part; };

  // ---- 1. Loading a 1-million-triangle model ----
  if (runs('1')) {
    SB::ModelFile::Data terrain = MakeTerrain();
    // Byte sizes of the two arrays, used for the bare upload and for the offsets: 501,264 vertices
    // * 8 floats * 4 bytes = 16,040,448 bytes.
    const size_t vertexBytes = terrain.meshes[0].vertices.size() * sizeof(float);
    const size_t indexBytes = terrain.meshes[0].indices32.size() * sizeof(uint32_t);
    const size_t triangles = terrain.meshes[0].indices32.size() / 3;
    const std::string bytes = VelmoraTest::ModelFileWriter::Write(terrain);
    // Where the arrays lie in the file: after magic, version, the material
    // record, the mesh count and the mesh's first three fields; the index
    // array after the index size and count.
    const std::string material = [&] {
      // The length of a material record is not computed by hand: a file with the same materials
      // and no meshes or nodes is written, and its size shows where the mesh part begins.
      SB::ModelFile::Data one;
      one.materials = terrain.materials;
      return VelmoraTest::ModelFileWriter::Write(one);
    }();
    // The small file ends in two empty 4-byte counts, which are taken off. Then come the real mesh
    // count (4 bytes) and three mesh fields (12). If the small file had 100 bytes, the vertices
    // would start at 100 - 8 + 4 + 12 = 108.
    const size_t vertexOffset = material.size() - 8 + 4 + 12;  // minus empty mesh/node counts
    const size_t indexOffset = vertexOffset + vertexBytes + 8;
    const fs::path file = folder / "models" / "terrain.bdae";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before anything reads it.
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::printf("model: %zu triangles, %zu vertices, %.1f MiB\n", triangles,
                static_cast<size_t>(kGrid) * kGrid, bytes.size() / 1048576.0);

    SB::SceneReader reader;
    reader.SetMaterialFactory(&factory);
    // glFinish belongs to the measured work: without it the clock could stop while the upload is
    // still pending. The bare path ends the same way.
    auto load = [&] {
      std::unique_ptr<SB::SceneNode> root(reader.Load("models/terrain.bdae", 0));
      glFinish();
      return root;
    };
    // Reads the file on each call, so both sides pay for the file access. The buffer names are
    // returned and the caller must delete them.
    auto bare = [&] {
      std::string whole = ReadWhole(file);
      GLuint buffers[2];
      glGenBuffers(2, buffers);
      glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexBytes),
                   whole.data() + vertexOffset, GL_STATIC_DRAW);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexBytes),
                   whole.data() + indexOffset, GL_STATIC_DRAW);
      glFinish();
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      return std::vector<GLuint>(buffers, buffers + 2);
    };
    // The bare path must see the same arrays the reader does.
    {
      const std::string whole = ReadWhole(file);
      // If the file format changes, the computed offsets no longer fit and the bench stops here
      // instead of timing an upload of other bytes.
      if (std::memcmp(whole.data() + vertexOffset, terrain.meshes[0].vertices.data(),
                      vertexBytes) ||
          std::memcmp(whole.data() + indexOffset, terrain.meshes[0].indices32.data(), indexBytes)) {
        std::fprintf(stderr, "ModelBench: array offsets in the file are wrong\n");
        return 1;
      }
    }
    // One untimed pass of each path, so that first-use costs such as a cold file cache stay out of
    // the medians. The loaded tree is destroyed at once.
    load();
    glDeleteBuffers(2, bare().data());
    constexpr int kRuns = 7;
    std::vector<double> loadTimes, bareTimes;
    // The two paths take turns, so a slow spell of the machine tends to hit both. Buffers and
    // trees are freed after the clock has been read.
    for (int run = 0; run < kRuns; ++run) {
      auto start = std::chrono::steady_clock::now();
      std::vector<GLuint> names = bare();
      bareTimes.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
      glDeleteBuffers(2, names.data());
      start = std::chrono::steady_clock::now();
      std::unique_ptr<SB::SceneNode> root = load();
      loadTimes.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
      // Finding the node by name shows that the timed call built the scene.
      if (!root->Find("Terrain")) {
        std::fprintf(stderr, "ModelBench: the model did not load\n");
        return 1;
      }
    }
    const double loadMs = Median(loadTimes), bareMs = Median(bareTimes), ratio = loadMs / bareMs;
    std::printf("read file + bare glBufferData of its arrays: %.1f ms (median of %d)\n", bareMs,
                kRuns);
    std::printf("SceneReader::Load (read, parse, build, upload): %.1f ms (median of %d)\n", loadMs,
                kRuns);
    std::printf("ratio %.2f (target at most 2.00): %s\n", ratio, ratio <= 2.0 ? "met" : "MISSED");
  }

  // Shared by parts 2 and 3. Part 1 measures uploads and needs no render target.
  SB::FBO target;
  target.Init(512, 512, true, false, true, false);
  target.Bind();
  glViewport(0, 0, 512, 512);
  SB::Camera camera;  // identity matrices: GUI quads are given in NDC

  // ---- 2. 2,000 GUI-style proxies ----
  if (runs('2')) {
    // The sources have to be on disk before GetShader asks for them by name. They go into
    // "shaders", the resource path set above.
    std::ofstream(folder / "shaders" / "BenchGui.vs") << kGuiVertex;
    std::ofstream(folder / "shaders" / "BenchGui.fs") << kGuiFragment;
    SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("BenchGui.vs", "BenchGui.fs");
    if (!shader->IsValid()) {
      std::fprintf(stderr, "ModelBench: the GUI program did not build\n");
      return 1;
    }
    // One quad serves all widgets, so the proxies differ in their material instances and not in
    // their geometry.
    auto quad = std::make_shared<SB::QuadShape>();
    SB::Shape::Rebuild(*quad, {0, 0}, {1, 1});
    SB::SceneNode widgets("widgets");
    constexpr int kWidgets = 2000;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(-0.95f, 0.95f), size(0.005f, 0.04f);
    for (int i = 0; i < kWidgets; ++i) {
      auto material =
          SB::MaterialManager::GetInstance().CreateMaterial("AutoGenerated Material", shader);
      auto instance = material->CreateInstance("widget");
      const float w = size(random), h = size(random);
      // Columns of the matrix: width along x, height along y, nothing for z, then the position.
      // With size 0.02 x 0.01 at (0.5, -0.3), the point (1, 1) lands at (0.52, -0.29).
      const glm::mat4x2 local(glm::vec2(w, 0), glm::vec2(0, h), glm::vec2(0),
                              glm::vec2(place(random), place(random)));
      // The parameter belongs to the material, while the value goes into the instance's own block.
      // The peer below reads it back from that block at the parameter's offset.
      material->GetParameter("u_local2dTransform")
          ->SetMat4x2(instance->GetValueBlock().data(), &local);
      // Seven focus values from 0 to 0.6 in turn; widget 9 gets 0.2.
      instance->SetFloat("u_focus", (i % 7) * 0.1f);
      SB::RenderProxy proxy;
      proxy.SetMesh(quad);
      proxy.SetMaterial(instance);
      proxy.SetColor({0.8f, 0.8f, 0.9f, 1.0f});
      widgets.GetRenderProxies().push_back(proxy);
    }
    // The peer: the same uniforms and draws issued with bare GL calls, so
    // the driver's own cost per draw (large on a software rasterizer) can be
    // told from the engine's.
    const GLuint program = shader->GetProgramID();
    const GLint localAt = glGetUniformLocation(program, "u_local2dTransform");
    const GLint focusAt = glGetUniformLocation(program, "u_focus");
    const GLint colorAt = glGetUniformLocation(program, "u_color");
    const GLint wvpAt = glGetUniformLocation(program, "u_WVP");
    const GLint textureAt = glGetUniformLocation(program, "u_texture");
    const GLint posAt = glGetAttribLocation(program, "a_pos");
    const GLint uvAt = glGetAttribLocation(program, "a_uv");
    std::vector<glm::mat4x2> locals;
    std::vector<float> focus;
    // Transforms and focus values are read back from the instances, so the bare calls draw what
    // the engine was given and not a second calculation of it.
    for (const SB::RenderProxy& proxy : widgets.GetRenderProxies()) {
      const auto& instance = *proxy.GetMaterial();
      glm::mat4x2 local;
      const SBParameter* p = instance.GetMaterial()->GetParameter("u_local2dTransform");
      std::memcpy(&local, instance.GetValueBlock().data() + p->GetOffset(), sizeof local);
      locals.push_back(local);
      focus.push_back(instance.GetFloat("u_focus"));
    }
    const glm::mat4 identity(1.0f);
    // All widgets were given the same colour, so the first one's stands for the rest.
    const glm::vec4 colour = widgets.GetRenderProxies()[0].GetInstanceColor();
    // Sets all uniforms, buffers and attributes again for each widget, although some of them do
    // not change between draws.
    auto bareFrame = [&] {
      glUseProgram(program);
      for (int i = 0; i < kWidgets; ++i) {
        glUniformMatrix4x2fv(localAt, 1, GL_FALSE, &locals[i][0][0]);
        glUniform1f(focusAt, focus[i]);
        glUniform1i(textureAt, 0);
        glUniformMatrix4fv(wvpAt, 1, GL_FALSE, &identity[0][0]);
        glUniform4fv(colorAt, 1, &colour[0]);
        glBindBuffer(GL_ARRAY_BUFFER, quad->GetBuffers().GetVertexBuffer());
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad->GetBuffers().GetIndexBuffer());
        glEnableVertexAttribArray(static_cast<GLuint>(posAt));
        // A vertex takes 20 bytes: three position floats, then two texture floats that start at
        // byte 12.
        glVertexAttribPointer(static_cast<GLuint>(posAt), 3, GL_FLOAT, GL_FALSE, 20, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(uvAt));
        glVertexAttribPointer(static_cast<GLuint>(uvAt), 2, GL_FLOAT, GL_FALSE, 20,
                              reinterpret_cast<const void*>(12));
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        glDisableVertexAttribArray(static_cast<GLuint>(posAt));
        glDisableVertexAttribArray(static_cast<GLuint>(uvAt));
      }
      // The raw glUseProgram went past SB::Shader, so whatever it remembers as the current program
      // has to be dropped before the engine draws again.
      SB::Shader::InvalidateCurrentProgram();
    };
    SB::Model model;
    std::vector<double> cpu, bare;
    // The first five of 60 frames warm things up and are not recorded, which leaves 55 samples for
    // each side. Engine and bare frames alternate.
    for (int frame = 0; frame < 60; ++frame) {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      double start = ThreadMilliseconds();
      model.AddNode(&widgets);
      model.Draw(&camera);
      double end = ThreadMilliseconds();
      // Called after the end time is taken: it lets pending work finish, so that it does not spill
      // into the measurement that follows.
      glFinish();
      if (frame >= 5) cpu.push_back(end - start);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      start = ThreadMilliseconds();
      bareFrame();
      end = ThreadMilliseconds();
      glFinish();
      if (frame >= 5) bare.push_back(end - start);
    }
    // The engine alone: the same frames with no context current, where every
    // GL call lands in the dispatcher's no-op entry and costs next to nothing.
    std::vector<double> alone;
    // Outstanding commands are finished while the context is still current; after the next line
    // there is none to finish them in.
    glFinish();
    glfwMakeContextCurrent(nullptr);
    for (int frame = 0; frame < 60; ++frame) {
      const double start = ThreadMilliseconds();
      model.AddNode(&widgets);
      model.Draw(&camera);
      if (frame >= 5) alone.push_back(ThreadMilliseconds() - start);
    }
    // The context must be back before part 3 and the cleanup issue GL calls. The remembered
    // program is dropped as well, since the frames without a context changed no real GL state.
    glfwMakeContextCurrent(window);
    SB::Shader::InvalidateCurrentProgram();
    // The 2 ms target is judged on the frames without a context. The other two medians show how
    // much of a real frame is the driver's cost.
    const double ms = Median(cpu), bareMs = Median(bare), aloneMs = Median(alone);
    std::printf("bare GL calls for the same %d quads: %.2f ms CPU per frame (median of %zu)\n",
                kWidgets, bareMs, bare.size());
    std::printf("Model AddNode + Draw of %d GUI proxies: %.2f ms CPU per frame (median of %zu)\n",
                kWidgets, ms, cpu.size());
    std::printf(
        "the same Model AddNode + Draw with no-op GL calls (the engine's own work): "
        "%.2f ms CPU per frame (median of %zu; target under 2.00): %s\n",
        aloneMs, alone.size(), aloneMs < 2.0 ? "met" : "MISSED");
  }

  // ---- 3. One instanced draw of 1,000 instances ----
  if (runs('3')) {
    SB::ModelFile::Data data;
    data.materials.push_back(VelmoraTest::DiffuseMaterial("Flat", ""));
    const float half[3] = {1, 1, 1};
    data.meshes.push_back(VelmoraTest::BoxMesh(half, 0));
    SB::ModelFile::Node chair;
    chair.name = "Chair";
    chair.meshes = {0};
    data.nodes = {chair};
    const std::string bytes = VelmoraTest::ModelFileWriter::Write(data);
    std::ofstream(folder / "models" / "chair.bdae", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SB::SceneReader reader;
    reader.SetMaterialFactory(&factory);
    std::unique_ptr<SB::SceneNode> root(reader.Load("models/chair.bdae", 1));
    root->UpdateMaterials(true);
    // A plain pointer into the tree that root owns, so root has to stay alive for as long as the
    // frames use it.
    SB::SceneNode* node = root->Find("Chair");
    constexpr int kInstances = 1000;
    std::vector<glm::mat4> matrices;
    std::vector<glm::vec4> colours;
    for (int i = 0; i < kInstances; ++i) {
      // Lays the instances out in 40 columns and 25 rows from -0.9 to 0.9. i / 40 is an integer
      // division giving the row: instance 41 is in column 1, row 1, at about (-0.854, -0.825), and
      // instance 999 is at (0.9, 0.9).
      const float x = -0.9f + 1.8f * (i % 40) / 39.0f, y = -0.9f + 1.8f * (i / 40) / 24.0f;
      // The scale is applied to the box first and the translation second, so the grid positions
      // are not shrunk with it.
      matrices.push_back(
          glm::scale(glm::translate(glm::mat4(1.0f), {x, y, 0.0f}), glm::vec3(0.015f)));
      // Red, green and blue cycle through 3, 5 and 7 levels between 0 and 1, so a colour comes
      // back after 105 instances.
      colours.emplace_back((i % 3) / 2.0f, (i % 5) / 4.0f, (i % 7) / 6.0f, 1.0f);
    }
    SB::Model model;
    std::vector<double> cpu;
    for (int frame = 0; frame < 60; ++frame) {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      const double start = ThreadMilliseconds();
      // Handed over again in each frame and inside the timed span, so the cost of passing 1,000
      // matrices and colours is part of the result.
      node->GetRenderProxies()[0].SetInstances(matrices, colours);
      model.AddNode(node);
      model.Draw(&camera);
      const double end = ThreadMilliseconds();
      glFinish();
      if (frame >= 5) cpu.push_back(end - start);
    }
    std::printf(
        "one instanced draw of %d instances (instance data upload + draw): %.3f ms CPU "
        "(median of %zu)\n",
        kInstances, Median(cpu), cpu.size());
  }

  // The order matters: the target is unbound and the shaders are released while the context still
  // exists. The entry points are then marked as not loaded before the window goes, because locals
  // such as the target are destroyed only after the return, when no context is left.
  target.Unbind();
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  fs::remove_all(folder);
  return 0;
}
