// Drawing a full session's avatars: 31 participants of one 20,000-triangle
// model (a noisy head with seven morph targets, a body, hands and blended
// glasses, as avatar files have) per frame, against its peer in the same run:
// one glDrawElements of the same total triangles with the same program and
// the same vertex layout. Wall milliseconds per frame with glFinish, the
// median of 9 runs of 20 frames each, into a 1280 x 720 target. Target:
// within 1.5 x of the peer.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <tiny_gltf.h>

#include <cmath>
#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShader.h"

namespace {

// Sets the spacing of the seats, the number of copies baked into the peer and the avatar draws per
// frame, so both sides of the ratio change together.
constexpr int kAvatarCount = 31;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Vertex arrays run in parallel: three floats per vertex in positions and normals, two in uvs.
// Three indices make a triangle.
struct BenchMesh {
  std::vector<float> positions, normals, uvs;
  std::vector<uint32_t> indices;
};

// A sphere of `rings` x `segments` quads with surface noise, centred at `c`.
BenchMesh NoisySphere(glm::vec3 c, float radius, int rings, int segments, std::mt19937& random) {
  // The standard deviation is 2% of the radius, 0.0022 for the head's 0.11. The noise moves a
  // vertex along its normal, and the stored normal stays that of the smooth sphere.
  std::normal_distribution<float> noise(0.0f, radius * 0.02f);
  BenchMesh m;
  // Both bounds are inclusive, so the grid has (rings + 1) x (segments + 1) vertices, 81 x 81 =
  // 6,561 for the head. The last column lies where the first does but has u = 1 instead of 0,
  // which keeps the texture from running backwards across the seam.
  for (int r = 0; r <= rings; ++r) {
    const float v = static_cast<float>(r) / rings, theta = v * 3.14159265f;
    for (int s = 0; s <= segments; ++s) {
      const float u = static_cast<float>(s) / segments, phi = u * 6.2831853f;
      const glm::vec3 n(std::sin(theta) * std::cos(phi), std::cos(theta),
                        std::sin(theta) * std::sin(phi));
      const glm::vec3 p = c + n * (radius + noise(random));
      m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
      m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
      m.uvs.insert(m.uvs.end(), {u, v});
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      // a is a vertex of row r and b the one below it in the next row. With 80 segments, r = 1 and
      // s = 2 give a = 83 and b = 164. Two triangles fill the quad, so a sphere has 2 x rings x
      // segments of them.
      const uint32_t a = r * (segments + 1) + s, b = a + segments + 1;
      m.indices.insert(m.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return m;
}

// Appends the bytes to buffer 0, which must already exist, and returns the index of the new view.
int AddView(tinygltf::Model& model, const void* data, size_t bytes, int target) {
  // Zero padding starts the view on a multiple of four, as glTF demands for four-byte components:
  // a blob of 10 bytes grows to 12 first.
  auto& blob = model.buffers[0].data;
  while (blob.size() % 4) blob.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  // Must be read after the padding and before the insert, while the blob's size is still the place
  // where the new data starts.
  view.byteOffset = blob.size();
  view.byteLength = bytes;
  view.target = target;
  blob.insert(blob.end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + bytes);
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size()) - 1;
}

int AddAccessor(tinygltf::Model& model, const void* data, size_t count, int type, int component,
                int target) {
  // Bytes per element: component size times component count. A float VEC3 takes 4 x 3 = 12, so the
  // head's 6,561 positions fill 78,732 bytes. Component types other than float and unsigned int
  // count as two bytes, and types other than VEC3 and VEC2 as one component.
  const size_t size = (component == TINYGLTF_COMPONENT_TYPE_FLOAT ||
                               component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT
                           ? 4
                           : 2) *
                      (type == TINYGLTF_TYPE_VEC3   ? 3
                       : type == TINYGLTF_TYPE_VEC2 ? 2
                                                    : 1);
  tinygltf::Accessor accessor;
  accessor.bufferView = AddView(model, data, count * size, target);
  accessor.count = count;
  accessor.type = type;
  accessor.componentType = component;
  // glTF requires bounds on POSITION accessors. This fixed box is looser than the meshes, which
  // lie well inside it, and normals and morph deltas receive it too.
  if (type == TINYGLTF_TYPE_VEC3 && component == TINYGLTF_COMPONENT_TYPE_FLOAT) {
    accessor.minValues = {-1, -1, -1};
    accessor.maxValues = {1, 1, 1};
  }
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size()) - 1;
}

// Adds a mesh of one primitive and a node that shows it under node 0, so the caller must have made
// buffer 0 and node 0 beforehand.
void AddMesh(tinygltf::Model& model, const std::string& name, const BenchMesh& m, int material,
             int targets, std::mt19937& random) {
  tinygltf::Primitive p;
  const size_t vertices = m.positions.size() / 3;
  p.attributes["POSITION"] =
      AddAccessor(model, m.positions.data(), vertices, TINYGLTF_TYPE_VEC3,
                  TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER);
  p.attributes["NORMAL"] = AddAccessor(model, m.normals.data(), vertices, TINYGLTF_TYPE_VEC3,
                                       TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER);
  p.attributes["TEXCOORD_0"] =
      AddAccessor(model, m.uvs.data(), vertices, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT,
                  TINYGLTF_TARGET_ARRAY_BUFFER);
  p.indices =
      AddAccessor(model, m.indices.data(), m.indices.size(), TINYGLTF_TYPE_SCALAR,
                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  p.material = material;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  // glTF morph targets hold offsets from the base positions, not positions, hence a mean of zero.
  std::normal_distribution<float> delta(0.0f, 0.002f);
  for (int t = 0; t < targets; ++t) {
    // One offset per position component, since a target must have as many vertices as the
    // primitive it deforms.
    std::vector<float> d(m.positions.size());
    for (float& x : d) x = delta(random);
    p.targets.push_back(
        {{"POSITION", AddAccessor(model, d.data(), vertices, TINYGLTF_TYPE_VEC3,
                                  TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER)}});
  }
  tinygltf::Mesh mesh;
  mesh.name = name;
  mesh.primitives.push_back(p);
  model.meshes.push_back(mesh);
  tinygltf::Node node;
  node.name = name;
  node.mesh = static_cast<int>(model.meshes.size()) - 1;
  model.nodes.push_back(node);
  // Relies on the push just above: the new node is the last one, so its index is the size less
  // one.
  model.nodes[0].children.push_back(static_cast<int>(model.nodes.size()) - 1);
}

// Head 12,800, body 6,000, glasses 800 and hands 400 triangles: 20,000.
tinygltf::Model MakeAvatar() {
  // The fixed seed gives the same model in repeated runs. One generator serves the spheres and the
  // morph offsets in turn, so changing or reordering a mesh also changes the noise of those after
  // it.
  std::mt19937 random(11);
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.copyright = "Ready Player Me benchmark model";
  model.buffers.resize(1);
  tinygltf::Material skin, glass;
  skin.pbrMetallicRoughness.baseColorFactor = {0.8, 0.6, 0.5, 1.0};
  glass.pbrMetallicRoughness.baseColorFactor = {0.2, 0.4, 0.9, 0.5};
  // The alpha of 0.5 takes effect through this mode; glTF's default mode is opaque and ignores
  // alpha.
  glass.alphaMode = "BLEND";
  model.materials = {skin, glass};
  model.nodes.resize(1);
  model.nodes[0].name = "Armature";
  // Triangles are 2 x rings x segments: 2 x 80 x 80 = 12,800 here, then 2 x 50 x 60, 2 x 20 x 20
  // and 2 x 10 x 20. The last number before the generator is the count of morph targets, seven for
  // the head and none elsewhere.
  AddMesh(model, "Wolf3D_Head", NoisySphere({0, 0.65f, 0}, 0.11f, 80, 80, random), 0, 7, random);
  AddMesh(model, "Wolf3D_Body", NoisySphere({0, 0.25f, 0}, 0.22f, 50, 60, random), 0, 0, random);
  AddMesh(model, "Wolf3D_Glasses", NoisySphere({0, 0.66f, -0.1f}, 0.04f, 20, 20, random), 1, 0,
          random);
  AddMesh(model, "Wolf3D_Hands", NoisySphere({0.3f, 0.2f, 0}, 0.04f, 10, 20, random), 0, 0, random);
  model.scenes.resize(1);
  model.scenes[0].nodes = {0};
  model.defaultScene = 0;
  return model;
}

SB::Camera SessionCamera() {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 1, 0));
  // Outside the ring of seats, whose radius is 4: the nearest avatars are about 2 units away and
  // the farthest about 10, within the clip planes below.
  camera.SetPosition(glm::vec3(0, 0.6f, -6.0f));
  camera.SetTarget(glm::vec3(0, 0, 0));
  // The cast keeps the aspect ratio at 1.78; integer division would give 1.
  camera.SetFieldOfView(60.0f, static_cast<float>(kWidth) / kHeight);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  return camera;
}

// Places seat i on a circle of radius 4 about the y axis, turned so that its local x axis points
// away from the centre. Seat 0 is at (4, 0, 0) unturned, and seat 8, at about 93 degrees, is near
// (-0.2, 0, 4).
glm::mat4 SeatOf(int i) {
  const float angle = 6.2831853f * static_cast<float>(i) / kAvatarCount;
  return glm::translate(glm::mat4(1.0f),
                        glm::vec3(4.0f * std::cos(angle), 0.0f, 4.0f * std::sin(angle))) *
         glm::rotate(glm::mat4(1.0f), -angle, glm::vec3(0, 1, 0));
}

// The peer: every drawn mesh of all 31 avatars baked into one buffer set and
// drawn with one glDrawElements, with the avatar program and layout.
struct Peer {
  GLuint vertices = 0, normals = 0, uvs = 0, indices = 0, texture = 0;
  // Counts indices, not triangles, as glDrawElements expects.
  GLsizei count = 0;
};

Peer MakePeer(const tinygltf::Model& model) {
  std::vector<float> p, n, t;
  std::vector<uint32_t> index;
  for (int a = 0; a < kAvatarCount; ++a) {
    // glm takes the numbers column by column: a half turn about y, then a shift of 0.648 down,
    // both before the seat is applied. The head's centre (0, 0.65, 0) thus lands 0.002 above the
    // seat's origin.
    const glm::mat4 seat =
        SeatOf(a) * glm::mat4(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -0.648f, 0, 1);
    for (const tinygltf::Mesh& mesh : model.meshes) {
      const tinygltf::Primitive& prim = mesh.primitives[0];
      // Points straight into buffer 0 and looks at neither the accessor's own offset nor a stride,
      // so it depends on the tightly packed float views that AddAccessor writes.
      const auto read = [&](const char* name) {
        const tinygltf::Accessor& acc = model.accessors[size_t(prim.attributes.at(name))];
        const tinygltf::BufferView& view = model.bufferViews[size_t(acc.bufferView)];
        return reinterpret_cast<const float*>(model.buffers[0].data.data() + view.byteOffset);
      };
      const tinygltf::Accessor& pa = model.accessors[size_t(prim.attributes.at("POSITION"))];
      // Taken before this mesh's vertices are appended, since its indices count from zero. The
      // first avatar's body gets base 6,561, after the head. The 31 copies together pass 65,535
      // vertices, so the indices need 32 bits.
      const uint32_t base = static_cast<uint32_t>(p.size() / 3);
      const float* pp = read("POSITION");
      const float* np = read("NORMAL");
      const float* tp = read("TEXCOORD_0");
      for (size_t v = 0; v < pa.count; ++v) {
        const glm::vec4 w = seat * glm::vec4(pp[3 * v], pp[3 * v + 1], pp[3 * v + 2], 1.0f);
        p.insert(p.end(), {w.x, w.y, w.z});
        n.insert(n.end(), {np[3 * v], np[3 * v + 1], np[3 * v + 2]});
        t.insert(t.end(), {tp[2 * v], tp[2 * v + 1]});
      }
      const tinygltf::Accessor& ia = model.accessors[size_t(prim.indices)];
      const auto* ip = reinterpret_cast<const uint32_t*>(
          model.buffers[0].data.data() + model.bufferViews[size_t(ia.bufferView)].byteOffset);
      // The hands are not drawn by the avatars either.
      if (mesh.name.find("Hands") != std::string::npos) continue;
      // The skipped hands have already added their vertices, which no index refers to. Later bases
      // stay right because they are taken from the size of p.
      for (size_t k = 0; k < ia.count; ++k) index.push_back(base + ip[k]);
    }
  }
  Peer peer;
  const auto upload = [](GLenum target, const void* data, size_t bytes) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    glBindBuffer(target, 0);
    return buffer;
  };
  peer.vertices = upload(GL_ARRAY_BUFFER, p.data(), p.size() * 4);
  peer.normals = upload(GL_ARRAY_BUFFER, n.data(), n.size() * 4);
  peer.uvs = upload(GL_ARRAY_BUFFER, t.data(), t.size() * 4);
  peer.indices = upload(GL_ELEMENT_ARRAY_BUFFER, index.data(), index.size() * 4);
  peer.count = static_cast<GLsizei>(index.size());
  const uint8_t texel[4] = {230, 200, 180, 255};
  glGenTextures(1, &peer.texture);
  glBindTexture(GL_TEXTURE_2D, peer.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  // GL's default minifying filter chooses among mipmap levels; this one reads the single level
  // directly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return peer;
}

void DrawPeer(const Peer& peer, GLuint program, const SB::Camera& camera) {
  SB::Shader::UseProgramID(program);
  const glm::mat4 vp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
  // The seats are already baked into the positions, so the world matrix has nothing left to do.
  const glm::mat4 identity(1.0f);
  glUniformMatrix4fv(glGetUniformLocation(program, "u_VP"), 1, GL_FALSE, glm::value_ptr(vp));
  glUniformMatrix4fv(glGetUniformLocation(program, "u_W"), 1, GL_FALSE, glm::value_ptr(identity));
  glUniform4f(glGetUniformLocation(program, "u_t"), 0, 0, 0, 0);
  // The sampler's unit must match the GL_TEXTURE10 made active below.
  glUniform1i(glGetUniformLocation(program, "u_texture"), 10);
  glUniform1i(glGetUniformLocation(program, "u_useNormalTexture"), 0);
  const glm::vec3 eye = camera.GetPosition();
  glUniform3f(glGetUniformLocation(program, "u_eyePosition"), eye.x, eye.y, eye.z);
  // A location is -1 when the linked program does not use the attribute; such arrays are neither
  // set nor disabled.
  const GLint locations[3] = {glGetAttribLocation(program, "a_pos"),
                              glGetAttribLocation(program, "a_normal"),
                              glGetAttribLocation(program, "a_uv")};
  const GLuint buffers[3] = {peer.vertices, peer.normals, peer.uvs};
  for (int i = 0; i < 3; ++i) {
    if (locations[i] < 0) continue;
    glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
    glVertexAttribPointer(GLuint(locations[i]), i == 2 ? 2 : 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(GLuint(locations[i]));
  }
  glActiveTexture(GL_TEXTURE10);
  glBindTexture(GL_TEXTURE_2D, peer.texture);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, peer.indices);
  glDrawElements(GL_TRIANGLES, peer.count, GL_UNSIGNED_INT, nullptr);
  // Leaves none of these arrays enabled for the avatar draws, which follow in the next repeat.
  for (const GLint location : locations)
    if (location >= 0) glDisableVertexAttribArray(GLuint(location));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

template <class Frame>
double MillisecondsPerFrame(SB::FBO& target, Frame frame) {
  std::vector<double> runs;
  // An odd number of runs makes the median a measured value, and a slow first run does not shift
  // it much.
  for (int run = 0; run < 9; ++run) {
    target.Bind();
    // Waits for earlier GL work, so that it is not charged to this run.
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 20; ++f) {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      frame();
    }
    // GL calls may return before their work is done; without this wait the clock would mostly see
    // their submission. A run of 0.05 s then counts as 50 / 20 = 2.5 ms per frame.
    glFinish();
    runs.push_back(BenchSecondsSince(start) * 1000.0 / 20.0);
    target.Unbind();
  }
  return Median(runs);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  // Comes before any window or engine work, because a successful restart replaces this process.
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "AvatarBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("avatar", VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    // The enclosing block ends before the window is destroyed, so the avatar manager and the frame
    // buffer are destructed while the GL context still exists.
    tinygltf::Model model = MakeAvatar();
    const std::filesystem::path cache(
        SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
    std::filesystem::create_directories(cache);
    tinygltf::TinyGLTF writer;
    // The flags embed images and buffers, turn pretty printing off and choose the binary form, so
    // the model is one self-contained file.
    if (!writer.WriteGltfSceneToFile(&model, (cache / "bench.0.glb").string(), true, true, false,
                                     true)) {
      std::fprintf(stderr, "AvatarBench: the model cannot be written\n");
      return 1;
    }
    // The .invalid domain is reserved so as not to resolve, so the model has to come from the file
    // written above. Its name, bench.0.glb, matches this address's file name and the version set
    // next.
    ConfigManager::SetStringVariable("avatarGlbURL", "https://models.velmora.invalid/bench.glb");
    ConfigManager::SetIntVariable("avatarGlbVersion", 0);
    AvatarManager avatars(nullptr);
    avatars.AddModel(-1);
    // The check below needs the load to have finished.
    avatars.WaitForTasks();
    if (!avatars.HasUserAvatar(-1) || !avatars.GetModel("avatar")) {
      std::fprintf(stderr, "AvatarBench: the avatar did not load\n");
      return 1;
    }
    SB::FBO target;
    if (target.Init(kWidth, kHeight, true, false, true, false) != 0) {
      std::fprintf(stderr, "AvatarBench: no frame buffer\n");
      return 1;
    }
    target.Bind();
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    target.Unbind();
    SB::Camera camera = SessionCamera();
    // The program is built by the first draw.
    target.Bind();
    // Without this untimed draw, the first measured run would include building the program, which
    // the peer borrows as well.
    avatars.Draw(&camera, -1, SeatOf(0), 0.3f, Avatar::NEUTRAL);
    target.Unbind();
    // Baked from the model the manager loaded, not from the one written, so both sides draw the
    // same data.
    const Peer peer = MakePeer(*avatars.GetModel("avatar"));
    std::printf("avatar: 20,000 triangles (19,600 drawn: hands are skipped), %d avatars, %d x %d\n",
                kAvatarCount, kWidth, kHeight);
    // The two sides are timed back to back in each repeat, so a change in the machine's load tends
    // to touch both.
    for (int repeat = 0; repeat < 3; ++repeat) {
      const double drawn = MillisecondsPerFrame(target, [&] {
        for (int i = 0; i < kAvatarCount; ++i) {
          // Cycles through the values 0 to 5, so neighbours within a frame differ; i = 30 is back
          // at 0.
          avatars.Draw(&camera, -1, SeatOf(i), 0.3f, static_cast<Avatar::Emotion>(i % 6));
        }
      });
      const double single =
          MillisecondsPerFrame(target, [&] { DrawPeer(peer, avatars.GetProgram(), camera); });
      // 6 ms against 5 ms gives 1.20, inside the target. A higher ratio is printed but does not
      // alter the exit status.
      const double ratio = drawn / single;
      std::printf(
          "run %d: 31 avatars %.2f ms/frame, one glDrawElements %.2f ms/frame, ratio %.2f (target "
          "<= 1.5)"
          "  load %s\n",
          repeat + 1, drawn, single, ratio, BenchLoadAverage().c_str());
    }
  }
  // With an error code, a failed removal does not throw.
  std::error_code error;
  std::filesystem::remove_all(root, error);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}
