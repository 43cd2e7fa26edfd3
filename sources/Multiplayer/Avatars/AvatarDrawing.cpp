// The GPU upload and the drawing of avatar models (engine thread, GL current).
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Multiplayer/Avatars/AvatarModelCheck.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace {

// Under every root node: turned 180 degrees about y, lowered to the head's height.
const glm::mat4 kAvatarRootTransform(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -0.648f, 0, 1);

// PrepareModel stores one of these in the model's asset.minVersion, and Draw reads it back to pick
// the columns of the expression table.
constexpr const char* kAvatarDrawingKinds[] = {"2.1", "2.0", "1.8"};

// The four columns feed the shader inputs TARGET_0 to TARGET_3. The second and third kinds have
// their own target indices but share one row of weights. In a row that blinks, column 1 is the
// blink's target and its weight is replaced while a timer runs.
struct AvatarDrawingExpression {
  int indices[3][4];    // by kind: "2.1", "2.0", other
  float weights[2][4];  // "2.1", then "2.0" and other
  bool blinks;
};

// By emotion 0 to 5.
const AvatarDrawingExpression kAvatarDrawingExpressions[6] = {
    {{{35, 50, 0, 0}, {0, 6, 0, 0}, {0, 2, 0, 0}}, {{-0.3f, 0, 0, 0}, {2, 0, 0, 0}}, true},
    {{{35, 50, 37, 38}, {0, 6, 1, 0}, {0, 2, 1, 0}}, {{-0.3f, 0, 1, 1}, {2, 0, 0.45f, 0}}, true},
    {{{35, 50, 15, 2}, {0, 6, 5, 2}, {0, 2, 30, 40}},
     {{-0.3f, 0, 0.5f, 0.5f}, {2, 0, 0.5f, 0.5f}},
     true},
    {{{35, 15, 3, 4}, {0, 5, 3, 4}, {0, 30, 41, 42}},
     {{-0.3f, 0.75f, 0.5f, 0.5f}, {2, 0.75f, 0.5f, 0.5f}},
     false},
    {{{35, 50, 37, 38}, {0, 6, 1, 0}, {0, 2, 1, 0}}, {{-0.3f, 0, 1, 1}, {2, 0, 0.45f, 0}}, true},
    {{{35, 50, 0, 0}, {0, 6, 0, 0}, {0, 2, 0, 0}}, {{-0.3f, 1, 0, 0}, {2, 1, 0, 0}}, false},
};

// Pairs of the key used in m_attributeLocations and the input's name in the vertex shader. The
// TARGET keys are not glTF attribute names; DrawMesh builds them from the slot number.
const char* const kAvatarDrawingInputs[][2] = {
    {"POSITION", "a_pos"},     {"NORMAL", "a_normal"},    {"TEXCOORD_0", "a_uv"},
    {"TARGET_0", "a_target0"}, {"TARGET_1", "a_target1"}, {"TARGET_2", "a_target2"},
    {"TARGET_3", "a_target3"}, {"TARGET_4", "a_target4"}};

// 0 stands for types that do not fit one vertex attribute, such as matrices; BindAttribute then
// binds nothing.
int AvatarDrawingComponents(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
  }
}

// The length is tested first, as the subtraction would wrap around for a text shorter than the
// tail.
bool AvatarDrawingEndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Like the other overloads, it writes to the program in use, so the shader's Use must come first.
// A name the program has no location for is passed over.
void AvatarDrawingUniform(SB::Shader* shader, const char* name, const glm::mat4& value) {
  const int location = shader->GetUniform(name).location;
  if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

void AvatarDrawingUniform(SB::Shader* shader, const char* name, const glm::vec4& value) {
  const int location = shader->GetUniform(name).location;
  if (location >= 0) glUniform4fv(location, 1, glm::value_ptr(value));
}

void AvatarDrawingUniform(SB::Shader* shader, const char* name, const glm::vec3& value) {
  const int location = shader->GetUniform(name).location;
  if (location >= 0) glUniform3fv(location, 1, glm::value_ptr(value));
}

void AvatarDrawingUniform(SB::Shader* shader, const char* name, int value) {
  const int location = shader->GetUniform(name).location;
  if (location >= 0) glUniform1i(location, value);
}

// Applies to the texture bound on the active unit. The minifying filter has to be set: GL's
// default one reads mipmaps, and with only level 0 uploaded the texture would be incomplete.
void AvatarDrawingFilters() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

}  // namespace

// Builds the program on the first call and remembers the outcome. After a failure each later call
// returns false at once, so the warning is logged once and not per frame.
bool AvatarManager::EnsureProgram() {
  if (m_shader || m_programTried) return m_shader != nullptr;
  m_programTried = true;
  SB::Shader* shader = SB::ShaderManager::GetInstance().GetShader("Avatar.vs", "Avatar.fs");
  if (!shader || !shader->IsValid()) {
    VLWARNING("The avatar shaders cannot be built; avatars are not drawn");
    return false;
  }
  m_shader = shader;
  m_shader->Use();
  for (const auto& [attribute, input] : kAvatarDrawingInputs) {
    // An input the linked program does not use gives -1, which the drawing code tests before it
    // touches the attribute.
    m_attributeLocations[attribute] = glGetAttribLocation(m_shader->GetProgramID(), input);
  }
  return true;
}

uint32_t AvatarManager::GetProgram() const { return m_shader ? m_shader->GetProgramID() : 0; }

// 0, GL's name for no buffer, when the model or the view is unknown.
uint32_t AvatarManager::GetVertexBuffer(const std::string& key, int view) const {
  const auto found = m_vertexBuffers.find(key);
  if (found == m_vertexBuffers.end()) return 0;
  const auto buffer = found->second.find(view);
  return buffer == found->second.end() ? 0 : buffer->second;
}

// A copy. The entries follow the order of the model's textures, and then come the one-texel
// textures made for plain coloured materials.
std::vector<uint32_t> AvatarManager::GetTextures(const std::string& key) const {
  const auto found = m_textures.find(key);
  return found == m_textures.end() ? std::vector<uint32_t>() : found->second;
}

// Deletes the GL objects and the map entries together, so no deleted name can be drawn with: Draw
// gives up on a key without vertex buffers. An unknown key changes nothing.
void AvatarManager::ReleaseModelGL(const std::string& key) {
  const auto buffers = m_vertexBuffers.find(key);
  if (buffers != m_vertexBuffers.end()) {
    for (const auto& [view, buffer] : buffers->second) glDeleteBuffers(1, &buffer);
    m_vertexBuffers.erase(buffers);
  }
  const auto textures = m_textures.find(key);
  if (textures != m_textures.end()) {
    if (!textures->second.empty()) {
      glDeleteTextures(static_cast<GLsizei>(textures->second.size()), textures->second.data());
    }
    m_textures.erase(textures);
  }
}

// Marks the model with its kind and uploads its buffers, one GL buffer per buffer view, recorded
// under the view's index. The record replaces an older one without deleting its buffers, so a key
// in use has to go through ReleaseModelGL first.
void AvatarManager::PrepareModel(const std::string& key, tinygltf::Model& model) {
  // The kind marker: which expression table the drawing takes.
  if (!model.meshes.empty() && !model.meshes[0].primitives.empty()) {
    if (model.asset.copyright.find("Ready Player Me") == std::string::npos) {
      model.asset.minVersion = kAvatarDrawingKinds[0];
    } else if (model.meshes[0].primitives[0].targets.size() == 7) {
      // The number of morph targets on the first primitive tells the two remaining kinds apart:
      // exactly seven is the second kind, any other count the third.
      model.asset.minVersion = kAvatarDrawingKinds[1];
    } else {
      model.asset.minVersion = kAvatarDrawingKinds[2];
    }
  }
  // A buffer view's target is optional in glTF and reads 0 when absent; such views are uploaded as
  // vertex data.
  std::vector<int> targets(model.bufferViews.size(), GL_ARRAY_BUFFER);
  for (size_t i = 0; i < model.bufferViews.size(); ++i) {
    if (model.bufferViews[i].target != 0) targets[i] = model.bufferViews[i].target;
  }
  std::map<int, uint32_t> record;
  for (auto& [view, bytes] : Avatar::BuildBuffers(model)) {
    // BuildBuffers is handed the model by reference, so a view index past the targets collected
    // above is allowed for and taken as vertex data.
    const GLenum target = view < static_cast<int>(targets.size())
                              ? static_cast<GLenum>(targets[size_t(view)])
                              : GL_ARRAY_BUFFER;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_STATIC_DRAW);
    glBindBuffer(target, 0);
    record[view] = buffer;
  }
  m_vertexBuffers[key] = std::move(record);
}

// Fills m_textures[key] so that a glTF texture index is also the index of its GL texture. Each
// texture's source must be a valid image index, as it is used here without a test. Materials with
// a colour but no texture get a texture of one texel, and the model is changed to point at it.
void AvatarManager::CreateModelTextures(const std::string& key, tinygltf::Model& model) {
  std::vector<uint32_t>& textures = m_textures[key];
  textures.assign(model.textures.size(), 0);
  if (!textures.empty()) glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
  // Unit 10 is the one DrawMesh uses for the base colour, so the binding on unit 0 is left as it
  // was.
  glActiveTexture(GL_TEXTURE10);
  for (size_t i = 0; i < model.textures.size(); ++i) {
    const tinygltf::Image& image = model.images[size_t(model.textures[i].source)];
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    AvatarDrawingFilters();
    const GLenum format = image.component == 1   ? GL_RED
                          : image.component == 2 ? GL_RG
                          : image.component == 3 ? GL_RGB
                                                 : GL_RGBA;
    // Image rows have no padding. An RGB image 5 pixels wide has rows of 15 bytes, while GL's
    // default alignment of 4 would step 16 bytes per row and skew the picture. The default is put
    // back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, format,
                 image.bits == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, image.image.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  }
  for (tinygltf::Material& material : model.materials) {
    auto& pbr = material.pbrMetallicRoughness;
    // A material that has a texture keeps it, and a factor without exactly four values cannot be
    // read as a colour.
    if (pbr.baseColorTexture.index >= 0 || pbr.baseColorFactor.size() != 4) continue;
    // Alpha stays 255; the factor's own alpha is not carried over.
    uint8_t texel[4] = {0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) {
      const double value = std::clamp(pbr.baseColorFactor[size_t(c)], 0.0, 1.0);
      // The factor is linear and the texel is gamma coded, with an exponent of about 1/2.2. A
      // factor of 0.5 gives 0.73, times 255 is 186.1, and adding 0.5 before the cast rounds it to
      // 186.
      texel[c] = static_cast<uint8_t>(std::pow(value, 0.45454) * 255.0 + 0.5);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    AvatarDrawingFilters();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // The size before the push is the index the new texture gets: with three textures in the list
    // the material points at 3.
    pbr.baseColorTexture.index = static_cast<int>(textures.size());
    textures.push_back(texture);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

// Draws one avatar in two passes: the node tree with its opaque meshes, then the blended mesh the
// walk put aside. The expression, mouth and model key are left in members, where DrawMesh and
// BindAttribute read them. A negative userIndex draws the model stored under "avatar". Nothing is
// drawn without a camera, a program, a loaded model or its vertex buffers.
void AvatarManager::Draw(SB::Camera* camera, int userIndex, const glm::mat4& transform,
                         float mouthOpen, Avatar::Emotion emotion) {
  if (!camera || !EnsureProgram()) return;
  m_drawUserIndex = userIndex;
  m_drawTransform = transform;
  // Doubled, so the mouth is fully open from 0.5 on: 0.3 gives 0.6, and 0.7 is cut to 1.
  m_mouthOpen = std::clamp(2.0f * mouthOpen, 0.0f, 1.0f);
  // Has to come before the next line, which uses the index in the array of avatar names.
  if (userIndex >= kSlots) return;
  m_drawKey = userIndex < 0 ? "avatar" : m_userAvatarNames[static_cast<size_t>(userIndex)];
  const auto found = m_models.find(m_drawKey);
  if (found == m_models.end() || !found->second || !m_vertexBuffers.count(m_drawKey)) return;
  const tinygltf::Model& model = *found->second;

  m_shader->Use();
  AvatarDrawingUniform(m_shader, "u_VP",
                       camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix());
  AvatarDrawingUniform(m_shader, "u_eyePosition", camera->GetPosition());

  const int kind = model.asset.minVersion == "2.1" ? 0 : model.asset.minVersion == "2.0" ? 1 : 2;
  // A value outside 0 to 5, which a cast from a plain int can produce, takes the first row.
  const int row = emotion >= 0 && emotion <= 5 ? static_cast<int>(emotion) : 0;
  const AvatarDrawingExpression& expression = kAvatarDrawingExpressions[row];
  for (int j = 0; j < 4; ++j) {
    m_morphTargetIndices[j] = expression.indices[kind][j];
    m_morphTargetWeights[j] = expression.weights[kind == 0 ? 0 : 1][j];
  }
  if (expression.blinks) {
    const auto clock = m_blinkTimers.find(userIndex);
    if (clock != m_blinkTimers.end()) {
      // A triangular pulse of the timer's value: 0 at 0.4 and above, 0.5 at 0.3, 1 at 0.2 and back
      // to 0 at 0. Outside 0 to 0.4 the weight stays 0, so the eyes move only in that short
      // stretch.
      m_morphTargetWeights[1] = 1.0f - std::min(std::fabs(1.0f - 5.0f * clock->second), 1.0f);
    } else {
      // The first blinking draw of a user only creates the timer, at a random value from 5 to 15,
      // so that avatars do not blink in step. The weight from the table stands for this draw.
      m_blinkTimers[userIndex] =
          static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX) * 10.0f + 5.0f;
    }
  }

  // The textures are uploaded as plain RGBA8 with gamma coded colours, so GL must not encode them
  // a second time on writing. No return lies between here and the line that turns the conversion
  // on again.
  glDisable(GL_FRAMEBUFFER_SRGB);
  // A file may name no default scene, which reads as a negative index; the first scene is drawn
  // then.
  const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
  // Cleared for each avatar, or a mesh index of the model drawn before would be used on this one.
  m_deferredMeshIndex = -1;
  for (const int node : model.scenes[size_t(scene)].nodes)
    DrawNode(model, node, transform * kAvatarRootTransform, 0);
  // Blended last, so that the opaque meshes it covers are already in the colour buffer to mix
  // with.
  if (m_deferredMeshIndex >= 0) {
    const bool blending = glIsEnabled(GL_BLEND);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawMesh(model, m_deferredMeshIndex, m_deferredMeshTransform);
    if (!blending) glDisable(GL_BLEND);
  }
  glEnable(GL_FRAMEBUFFER_SRGB);
  // Code drawn after this expects the first unit active.
  glActiveTexture(GL_TEXTURE0);
}

// Walks the tree depth first, handing each child the matrix its parent ended with. Opaque meshes
// are drawn on the way; a blended one is only noted for Draw. An index outside the node list ends
// that branch.
void AvatarManager::DrawNode(const tinygltf::Model& model, int index, const glm::mat4& parent,
                             int depth) {
  // CheckModel refuses cycles; the depth bound is a second guard.
  if (index < 0 || static_cast<size_t>(index) >= model.nodes.size() || depth > 256) return;
  const tinygltf::Node& node = model.nodes[size_t(index)];
  glm::mat4 matrix = parent;
  // Only a node with a skin applies its own transform. Any other node draws with its parent's
  // matrix and passes it on unchanged.
  if (node.skin >= 0) {
    // A full matrix takes precedence over the separate parts. glTF and glm both store it column by
    // column, so the 16 values are copied in order.
    if (node.matrix.size() == 16) {
      glm::mat4 own(1.0f);
      for (int i = 0; i < 16; ++i)
        glm::value_ptr(own)[i] = static_cast<float>(node.matrix[size_t(i)]);
      matrix = parent * own;
    } else {
      // glTF's order: translation, then the rotation quaternion (x, y, z, w), then scale.
      if (node.translation.size() == 3) {
        matrix = glm::translate(
            matrix, glm::vec3(node.translation[0], node.translation[1], node.translation[2]));
      }
      if (node.rotation.size() == 4) {
        // glm's constructor takes w first while glTF stores it last: the file's (0, 0, 0, 1)
        // becomes quat(1, 0, 0, 0), no turn.
        const glm::quat q(
            static_cast<float>(node.rotation[3]), static_cast<float>(node.rotation[0]),
            static_cast<float>(node.rotation[1]), static_cast<float>(node.rotation[2]));
        // Normalized because a quaternion of another length would distort the model as well as
        // turn it.
        matrix = matrix * glm::mat4_cast(glm::normalize(q));
      }
      if (node.scale.size() == 3) {
        matrix = glm::scale(matrix, glm::vec3(node.scale[0], node.scale[1], node.scale[2]));
      }
    }
  }
  if (node.mesh >= 0 && static_cast<size_t>(node.mesh) < model.meshes.size()) {
    const tinygltf::Mesh& mesh = model.meshes[size_t(node.mesh)];
    const int material = mesh.primitives.empty() ? -1 : mesh.primitives[0].material;
    // The first primitive's material decides for the mesh, as DrawMesh draws that primitive alone.
    if (material >= 0 && model.materials[size_t(material)].alphaMode == "BLEND") {
      m_deferredMeshIndex = node.mesh;
      m_deferredMeshTransform = matrix;
    } else {
      DrawMesh(model, node.mesh, matrix);
    }
  }
  for (const int child : node.children) DrawNode(model, child, matrix, depth + 1);
}

// Points one shader input at an accessor's data in the buffer uploaded for its view, for the model
// named by m_drawKey. Without a buffer, a usable type or a location it leaves the input disabled,
// so the shader reads the constant value set by DrawMesh.
void AvatarManager::BindAttribute(const tinygltf::Model& model, int accessorIndex, int location,
                                  bool sparseStride) {
  const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
  const uint32_t buffer = GetVertexBuffer(m_drawKey, accessor.bufferView);
  const int components = AvatarDrawingComponents(accessor.type);
  if (!buffer || components == 0 || location < 0) return;
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  GLsizei stride = 0;
  // Morph targets ask for this: a sparse accessor is read with its elements one after the other,
  // whatever stride its buffer view states.
  if (sparseStride && accessor.sparse.isSparse) {
    stride = static_cast<GLsizei>(Avatar::ElementSize(accessor));
  } else if (static_cast<size_t>(accessor.bufferView) < model.bufferViews.size()) {
    const int byteStride = accessor.ByteStride(model.bufferViews[size_t(accessor.bufferView)]);
    // ByteStride reports an invalid layout as -1, which GL would reject; 0 tells GL the elements
    // are tightly packed.
    stride = byteStride > 0 ? byteStride : 0;
  }
  // With a buffer bound, the last argument is a byte offset into it and not an address. GL
  // remembers that buffer for the input, so the next call may bind another.
  glVertexAttribPointer(static_cast<GLuint>(location), components,
                        static_cast<GLenum>(accessor.componentType),
                        accessor.normalized ? GL_TRUE : GL_FALSE, stride,
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(accessor.byteOffset)));
  glEnableVertexAttribArray(static_cast<GLuint>(location));
}

// Draws the first primitive of a mesh with the expression Draw prepared. Meshes whose name ends in
// "Hands" are left out, as are primitives without indices or a material. Morph targets are applied
// only when the name ends in "Head"; other meshes get zero weights.
void AvatarManager::DrawMesh(const tinygltf::Model& model, int meshIndex, const glm::mat4& matrix) {
  const tinygltf::Mesh& mesh = model.meshes[size_t(meshIndex)];
  if (mesh.primitives.empty() || AvatarDrawingEndsWith(mesh.name, "Hands")) return;
  const tinygltf::Primitive& primitive = mesh.primitives[0];
  if (primitive.indices < 0 || primitive.material < 0) return;
  const bool head = AvatarDrawingEndsWith(mesh.name, "Head") && !primitive.targets.empty();

  std::vector<int> enabled;
  for (const auto& [attribute, accessor] : primitive.attributes) {
    // The filter also protects the lookup below: [] on a name that EnsureProgram never stored
    // would add it with location 0, which is a real input.
    if (attribute != "POSITION" && attribute != "NORMAL" && attribute != "TEXCOORD_0") continue;
    const int location = m_attributeLocations[attribute];
    BindAttribute(model, accessor, location, false);
    if (location >= 0) enabled.push_back(location);
  }
  // Attributes the primitive lacks read zero, not whatever the last draw left.
  for (const char* name : {"NORMAL", "TEXCOORD_0"}) {
    // The constant is (0, 0, 1, 0), so a missing normal points along z and a missing texture
    // coordinate is (0, 0).
    const int location = m_attributeLocations[name];
    if (location >= 0 && !primitive.attributes.count(name))
      glVertexAttrib4f(GLuint(location), 0, 0, 1, 0);
  }
  std::vector<int> targets;
  for (int j = 0; j < 5; ++j) {
    const int location = m_attributeLocations["TARGET_" + std::to_string(j)];
    // An input without an enabled array reads this constant, so a target that is not bound below
    // moves no vertex.
    if (location >= 0) glVertexAttrib4f(GLuint(location), 0, 0, 0, 0);
  }
  if (head) {
    for (int j = 0; j < 5; ++j) {
      // The fifth slot is used only when slot 1 holds target 50, and then takes 51, its neighbour.
      // With 6, 2 or any other index in slot 1 the loop ends after four.
      int target = j < 4 ? m_morphTargetIndices[j] : (m_morphTargetIndices[1] == 50 ? 51 : -1);
      if (target < 0) break;
      // A model may have fewer targets than the table expects: index 30 on a mesh with seven
      // targets is passed over, and its slot keeps the zero constant.
      if (static_cast<size_t>(target) >= primitive.targets.size()) continue;
      const auto position = primitive.targets[size_t(target)].find("POSITION");
      if (position == primitive.targets[size_t(target)].end()) continue;
      // An accessor without a buffer view has no uploaded data to bind.
      if (model.accessors[size_t(position->second)].bufferView < 0) continue;
      const int location = m_attributeLocations["TARGET_" + std::to_string(j)];
      BindAttribute(model, position->second, location, true);
      if (location >= 0) targets.push_back(location);
    }
  }
  const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GetVertexBuffer(m_drawKey, indices.bufferView));
  GLenum mode = GL_TRIANGLES;
  // The cases are glTF's mode numbers. Triangles, 4, fall under the default together with an unset
  // mode.
  switch (primitive.mode) {
    case 0: mode = GL_POINTS; break;
    case 1: mode = GL_LINES; break;
    case 2: mode = GL_LINE_LOOP; break;
    case 5: mode = GL_TRIANGLE_STRIP; break;
    case 6: mode = GL_TRIANGLE_FAN; break;
    default: mode = GL_TRIANGLES; break;
  }
  AvatarDrawingUniform(m_shader, "u_W", matrix);
  // Samplers take the number of a texture unit, not a texture: 10 and 11 match the units bound
  // further down.
  AvatarDrawingUniform(m_shader, "u_texture", 10);
  AvatarDrawingUniform(m_shader, "u_normalTexture", 11);
  const glm::vec4 weights =
      head ? glm::vec4(m_mouthOpen * m_morphTargetWeights[0], m_morphTargetWeights[1],
                       m_morphTargetWeights[2], m_morphTargetWeights[3])
           : glm::vec4(0.0f);
  AvatarDrawingUniform(m_shader, "u_t", weights);
  const tinygltf::Material& material = model.materials[size_t(primitive.material)];
  const int normalTexture = material.normalTexture.index;
  AvatarDrawingUniform(m_shader, "u_useNormalTexture", normalTexture >= 0 ? 1 : 0);
  const std::vector<uint32_t>& textures = m_textures[m_drawKey];
  if (normalTexture >= 0 && static_cast<size_t>(normalTexture) < textures.size()) {
    glActiveTexture(GL_TEXTURE11);
    glBindTexture(GL_TEXTURE_2D, textures[size_t(normalTexture)]);
  }
  // May also be the index of a one-texel texture that CreateModelTextures added to the end of the
  // list.
  const int base = material.pbrMetallicRoughness.baseColorTexture.index;
  glActiveTexture(GL_TEXTURE10);
  glBindTexture(GL_TEXTURE_2D, base >= 0 && static_cast<size_t>(base) < textures.size()
                                   ? textures[size_t(base)]
                                   : 0);
  glDrawElements(mode, static_cast<GLsizei>(indices.count),
                 static_cast<GLenum>(indices.componentType),
                 reinterpret_cast<const void*>(static_cast<uintptr_t>(indices.byteOffset)));
  // Unit 10 is still active here. The branch below clears unit 11 and returns to 10, so the unit
  // left active does not depend on the material.
  glBindTexture(GL_TEXTURE_2D, 0);
  if (normalTexture >= 0) {
    glActiveTexture(GL_TEXTURE11);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE10);
  }
  // An array left enabled would hide the constants that the next mesh relies on for the inputs it
  // lacks.
  for (const int location : enabled) glDisableVertexAttribArray(GLuint(location));
  for (const int location : targets) glDisableVertexAttribArray(GLuint(location));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  RenderStatistics::Instance().AddDrawCall();
  RenderStatistics::Instance().AddTriangles(static_cast<int>(indices.count / 3));
}

// Draws the user's own avatar on a menu panel as a mirror image. The model takes the head's turn
// from the source camera and its place from the mirror camera's target, and is then flipped left
// to right as that camera sees it.
void AvatarManager::DrawOnMenu(const glm::mat4& panelMatrix) {
  SB::Camera& menu = GetMirrorCamera();
  // The user's head pose (camera to world), as the avatar of a remote user
  // is drawn at its head pose. The view matrix (world to camera) holds the
  // inverse turn: the same for a level camera looking along an axis, but a
  // tilted or turned user would see the model tilted the other way, up to
  // edge on.
  const glm::mat4 C = m_sourceCamera ? m_sourceCamera->GetCameraToWorldMatrix() : glm::mat4(1.0f);
  const glm::mat4 L = menu.GetWorldToCameraMatrix();
  // The mirror camera stands one unit from the user's eye: a near plane at
  // 1 would cut the face away, so it lies well inside that distance.
  menu.SetFieldOfView(60.0f, 1.0f);
  menu.SetClipPlanes(0.05f, 1000.0f);
  menu.Update();
  // The panel's matrix goes on the left, so it acts on what the mirror camera has already
  // projected. The camera's field of view and clip planes have to be set before the product is
  // taken.
  menu.SetProjectionMatrix(panelMatrix * menu.GetProjectionMatrix());
  glm::mat4 Cp = C;
  // Replaces the position and keeps the turn: the model stands at the mirror camera's target
  // wherever the user is.
  Cp[3] = glm::vec4(menu.GetTarget(), 1.0f);
  glm::mat4 M(1.0f);
  M[0][0] = -1.0f;
  // Read from right to left: pose the model, go into the camera's view space, negate x, come back
  // to world space. A point 0.1 to the right of the view axis ends 0.1 to its left, and points on
  // the axis stay.
  const glm::mat4 model = glm::inverse(L) * M * L * Cp;
  const int emotion = ConfigManager::GetIntVariable("avatarEmotion");
  // The mirror turns the winding of every triangle: its front faces are
  // the ones culled as back faces otherwise.
  GLint culledFace = GL_BACK;
  // The setting is read and put back after the draw, so code that culls front faces finds its own
  // choice again.
  glGetIntegerv(GL_CULL_FACE_MODE, &culledFace);
  glCullFace(culledFace == GL_FRONT ? GL_BACK : GL_FRONT);
  Draw(&menu, -1, model, m_mouthOpenOnMenu, static_cast<Avatar::Emotion>(emotion));
  glCullFace(static_cast<GLenum>(culledFace));
}
