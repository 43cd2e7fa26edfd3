#include "SBFramework/SBGUI/GUIQuadBatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace GUIQuadBatch {
namespace {

// The storage-buffer binding the records are read from. Passes that use
// storage buffers bind their own before they dispatch; the previous binding
// is put back after every flush all the same.
constexpr GLuint kRecordBinding = 5;
// How far back a quad looks for a run of its kind, and how many rectangles
// it may test on the way: past either it starts a run of its own, so a huge
// tree costs more draws, never more than linear time.
constexpr int kLookBackRuns = 16;
constexpr int kLookBackTests = 512;

// Where a per-quad value comes from.
enum class Source { Time, Colour, UVOffset, UVTiling, Radius, FullyLit, Parameter };

struct Field {
  std::string name;
  Source source = Source::Parameter;
  SBParameter::Type type = SBParameter::FLOAT;
  int parameter = -1;  // material parameter index (Source::Parameter)
  int slot = 0;        // first uvec4 of the field in a record
};

struct ProgramInfo {
  bool usable = false;
  SB::Shader* batched = nullptr;
  int stride = 0;  // uvec4 per record
  int parameterCount = 0;
  std::vector<Field> fields;
  // Material parameters that stay uniforms (samplers): the same for a whole
  // run, sent from its first quad.
  std::vector<int> samplerParameters;
  std::vector<int> samplerLocations;
  int firstLocation = -1;
};

struct Box {
  float left, bottom, right, top;
  bool Overlaps(const Box& other) const {
    return left <= other.right && other.left <= right && bottom <= other.top && other.bottom <= top;
  }
};

struct Run {
  const ProgramInfo* info = nullptr;
  std::shared_ptr<SB::Shape> mesh;
  std::shared_ptr<SB::MaterialInstance> first;
  SB::RenderState state;
  std::vector<uint32_t> records;
  std::vector<Box> boxes;
  Box bounds{0, 0, 0, 0};
  int count = 0;
  int firstRecord = 0;  // index of the first record in the uploaded buffer
};

struct QueueState {
  int depth = 0;
  bool enabled = true;
  uint64_t generation = ~uint64_t(0);
  std::map<const SB::Shader*, ProgramInfo> programs;
  std::vector<Run> runs;
  std::vector<uint32_t> upload;
};

QueueState& TheQueue() {
  static QueueState* queue = new QueueState();
  return *queue;
}

const char* GlslName(SBParameter::Type type) {
  switch (type) {
    case SBParameter::INT: return "int";
    case SBParameter::FLOAT: return "float";
    case SBParameter::VEC2: return "vec2";
    case SBParameter::VEC3: return "vec3";
    case SBParameter::VEC4: return "vec4";
    case SBParameter::MAT3: return "mat3";
    case SBParameter::MAT4: return "mat4";
    case SBParameter::MAT4X2: return "mat4x2";
    default: return nullptr;
  }
}

int SlotsOf(SBParameter::Type type) {
  switch (type) {
    case SBParameter::MAT3: return 3;
    case SBParameter::MAT4:
    case SBParameter::MAT4X2: return 4;
    default: return 1;
  }
}

// The statement that reads a field from the record starting at uvec4 "at".
std::string LoadStatement(const Field& field) {
  auto slot = [&](int i, const char* swizzle) {
    return "uintBitsToFloat(guiQuadRecords[at + " + std::to_string(field.slot + i) + "]." +
           swizzle + ")";
  };
  const std::string& n = field.name;
  switch (field.type) {
    case SBParameter::INT:
      return n + " = int(guiQuadRecords[at + " + std::to_string(field.slot) + "].x);";
    case SBParameter::FLOAT: return n + " = " + slot(0, "x") + ";";
    case SBParameter::VEC2: return n + " = " + slot(0, "xy") + ";";
    case SBParameter::VEC3: return n + " = " + slot(0, "xyz") + ";";
    case SBParameter::VEC4: return n + " = " + slot(0, "xyzw") + ";";
    case SBParameter::MAT3:
      return n + " = mat3(" + slot(0, "xyz") + ", " + slot(1, "xyz") + ", " + slot(2, "xyz") + ");";
    case SBParameter::MAT4:
      return n + " = mat4(" + slot(0, "xyzw") + ", " + slot(1, "xyzw") + ", " + slot(2, "xyzw") +
             ", " + slot(3, "xyzw") + ");";
    case SBParameter::MAT4X2:
      return n + " = mat4x2(" + slot(0, "xy") + ", " + slot(1, "xy") + ", " + slot(2, "xy") + ", " +
             slot(3, "xy") + ");";
    default: return "";
  }
}

// One stage of the program with the fields turned from uniforms into
// globals filled from the record; empty when the text is not of the simple
// form this rewriting understands.
std::string RewriteStage(const std::string& source, const std::vector<Field>& fields, int stride,
                         bool vertex) {
  std::string text = source;
  std::vector<const Field*> declared;
  for (const Field& field : fields) {
    const std::regex declaration("uniform\\s+(\\w+)\\s+" + field.name + "\\s*;");
    std::smatch match;
    if (!std::regex_search(text, match, declaration)) continue;
    if (match[1].str() != GlslName(field.type)) return {};
    text.replace(static_cast<size_t>(match.position(0)), static_cast<size_t>(match.length(0)),
                 match[1].str() + " " + field.name + ";");
    declared.push_back(&field);
  }
  static const std::regex entry("void\\s+main\\s*\\(\\s*(void\\s*)?\\)");
  std::smatch match;
  if (!std::regex_search(text, match, entry)) return {};
  const std::string rest = match.suffix().str();
  if (std::regex_search(rest, entry)) return {};
  text = match.prefix().str() + "void guiQuadMain()" + rest;
  std::string tail =
      "\nlayout(std430, binding = " + std::to_string(kRecordBinding) +
      ") readonly buffer GUIQuadRecords { uvec4 guiQuadRecords[]; };\n" +
      (vertex ? "uniform int u_guiFirst;\nflat out int v_guiQuad;\n" : "flat in int v_guiQuad;\n") +
      "void guiQuadLoad(int record) {\n  int at = record * " + std::to_string(stride) + ";\n";
  for (const Field* field : declared) tail += "  " + LoadStatement(*field) + "\n";
  tail += "}\nvoid main() {\n";
  tail += vertex ? "  int record = u_guiFirst + gl_InstanceID;\n  v_guiQuad = record;\n"
                 : "  int record = v_guiQuad;\n";
  tail += "  guiQuadLoad(record);\n  guiQuadMain();\n}\n";
  return text + tail;
}

bool ReadResource(const std::string& name, std::string& text) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(SB::ShaderManager::GetInstance().GetResourcePath() + name,
                               SB::IFile::FILE_READ, SB::Location::Resources);
  if (!file.Valid()) return false;
  text = file.ReadAllText();
  return !text.empty();
}

// Works out whether quads of this program can be drawn together and builds
// the program that does it.
ProgramInfo BuildInfo(SB::Shader* program, const SB::Material& material) {
  ProgramInfo info;
  if (!program || !program->IsValid()) return info;
  SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
  std::string vertexFile, fragmentFile, geometryFile;
  if (!shaders.GetStageFiles(program, vertexFile, fragmentFile, geometryFile)) return info;
  if (vertexFile.empty() || fragmentFile.empty() || !geometryFile.empty()) return info;

  // Uniforms a proxy draw gives every quad of one view alike.
  static const char* const kShared[] = {"u_W",    "u_WV", "u_VP",          "u_WVP",
                                        "u_IWVP", "u_P",  "u_eyePosition", "u_textureTransform"};
  static const struct {
    const char* name;
    Source source;
    SBParameter::Type type;
  } kProxyOwned[] = {
      {"u_time", Source::Time, SBParameter::FLOAT},
      {"u_color", Source::Colour, SBParameter::VEC4},
      {"u_uv0", Source::UVOffset, SBParameter::VEC2},
      {"u_uvt", Source::UVTiling, SBParameter::VEC2},
      {"u_radius", Source::Radius, SBParameter::FLOAT},
      {"u_fullyLit", Source::FullyLit, SBParameter::FLOAT},
  };
  bool placed = false;
  int slot = 0;
  program->ResetUniformIterator();
  std::string name;
  SB::Shader::Uniform uniform;
  while (program->NextUniform(name, uniform)) {
    if (uniform.count != 1) return info;  // arrays are set by their owners
    if (std::any_of(std::begin(kShared), std::end(kShared),
                    [&](const char* shared) { return name == shared; }))
      continue;
    SBParameter::Type type;
    if (!SBParameter::TypeFromGL(uniform.type, type)) return info;
    Field field;
    field.name = name;
    field.type = type;
    const auto owned = std::find_if(std::begin(kProxyOwned), std::end(kProxyOwned),
                                    [&](const auto& entry) { return name == entry.name; });
    if (owned != std::end(kProxyOwned)) {
      if (owned->type != type) return info;
      field.source = owned->source;
    } else {
      field.parameter = material.GetParameterIndex(name);
      if (field.parameter < 0) return info;  // the instancing buffer, or unknown
      if (type == SBParameter::SAMPLER2D || type == SBParameter::SAMPLER3D ||
          type == SBParameter::SAMPLERCUBE) {
        info.samplerParameters.push_back(field.parameter);
        continue;
      }
    }
    if (!GlslName(type)) return info;
    if (name == "u_local2dTransform" && type == SBParameter::MAT3) placed = true;
    field.slot = slot;
    slot += SlotsOf(type);
    info.fields.push_back(field);
  }
  // Only a quad laid over the widget's own rectangle can be tested for
  // overlap by that rectangle.
  if (!placed) return info;
  info.stride = std::max(slot, 1);
  info.parameterCount = material.GetParameterCount();

  std::string vertexSource, fragmentSource;
  if (!ReadResource(vertexFile, vertexSource) || !ReadResource(fragmentFile, fragmentSource))
    return info;
  const std::string vertex = RewriteStage(vertexSource, info.fields, info.stride, true);
  const std::string fragment = RewriteStage(fragmentSource, info.fields, info.stride, false);
  if (vertex.empty() || fragment.empty()) return info;
  SB::Shader* batched =
      shaders.GetGeneratedShader(vertexFile + "+" + fragmentFile + "#quads", vertex, fragment);
  if (!batched->IsValid()) return info;
  // Every field must have left the uniforms (a declaration of another form
  // would still be one).
  for (const Field& field : info.fields)
    if (batched->GetUniform(field.name).location >= 0) return info;
  info.firstLocation = batched->GetUniform("u_guiFirst").location;
  if (info.firstLocation < 0) return info;
  for (int index : info.samplerParameters) {
    const SBParameter* parameter = material.GetParameterAt(index);
    info.samplerLocations.push_back(batched->GetUniform(parameter->GetName()).location);
  }
  info.batched = batched;
  info.usable = true;
  return info;
}

const ProgramInfo* InfoFor(SB::MaterialInstance& instance) {
  QueueState& queue = TheQueue();
  const uint64_t generation = SB::ShaderManager::GetInstance().GetGeneration();
  if (generation != queue.generation) {
    queue.programs.clear();
    queue.generation = generation;
  }
  SB::Shader* program = instance.GetShader();
  auto found = queue.programs.find(program);
  if (found == queue.programs.end())
    found = queue.programs.emplace(program, BuildInfo(program, *instance.GetMaterial())).first;
  return &found->second;
}

int SamplerUnit(const SB::MaterialInstance& instance, int parameter) {
  const SBParameter* p = std::as_const(*instance.GetMaterial()).GetParameterAt(parameter);
  int unit = 0;
  std::memcpy(&unit, instance.GetValueBlock().data() + p->GetOffset(), sizeof unit);
  return unit;
}

bool SameState(const SB::RenderState& a, const SB::RenderState& b) {
  return a.projection == b.projection && a.view == b.view && a.eyePosition == b.eyePosition;
}

// Whether a quad of this instance may join the run (same program, mesh,
// textures, samplers and view).
bool Joins(const Run& run, const ProgramInfo* info, const SB::Shape* mesh,
           const SB::MaterialInstance& instance, const SB::RenderState& state) {
  if (run.info != info || run.mesh.get() != mesh) return false;
  const SB::MaterialInstance& first = *run.first;
  if (&first != &instance) {
    auto& a = const_cast<SB::MaterialInstance&>(first).GetTextures();
    auto& b = const_cast<SB::MaterialInstance&>(instance).GetTextures();
    if (a != b) return false;
    for (int parameter : info->samplerParameters)
      if (SamplerUnit(first, parameter) != SamplerUnit(instance, parameter)) return false;
  }
  return SameState(run.state, state);
}

void WriteRecord(const ProgramInfo& info, const SB::RenderProxy& proxy,
                 const SB::MaterialInstance& instance, std::vector<uint32_t>& out) {
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(info.stride) * 4, 0u);
  uint32_t* record = out.data() + at;
  const SB::Material& material = *instance.GetMaterial();
  SB::MaterialManager& manager = SB::MaterialManager::GetInstance();
  for (const Field& field : info.fields) {
    uint32_t* to = record + field.slot * 4;
    auto put = [&](const float* values, int count) { std::memcpy(to, values, count * 4u); };
    switch (field.source) {
      case Source::Time: {
        const float time = proxy.GetTime();
        put(&time, 1);
        break;
      }
      case Source::Colour: {
        const glm::vec4 colour = proxy.GetInstanceColor();
        put(glm::value_ptr(colour), 4);
        break;
      }
      case Source::UVOffset: put(glm::value_ptr(proxy.GetUVOffset()), 2); break;
      case Source::UVTiling: put(glm::value_ptr(proxy.GetUVTiling()), 2); break;
      case Source::Radius: {
        const float radius = proxy.GetRadius();
        put(&radius, 1);
        break;
      }
      case Source::FullyLit: {
        const float lit = proxy.IsFullyLit() ? 1.0f : 0.0f;
        put(&lit, 1);
        break;
      }
      case Source::Parameter: {
        const SBParameter* parameter = material.GetParameterAt(field.parameter);
        const uint8_t* source = instance.GetValueBlock().data() + parameter->GetOffset();
        if (parameter->IsGlobal()) {
          const SBParameter* global = manager.GetGlobalParameter(parameter->GetName());
          if (global && global->GetType() == parameter->GetType())
            source = manager.GetGlobalValueBlock() + global->GetOffset();
        }
        // The block packs matrices column after column; a record gives each
        // column a uvec4 of its own.
        const int columns = field.type == SBParameter::MAT3     ? 3
                            : field.type == SBParameter::MAT4   ? 4
                            : field.type == SBParameter::MAT4X2 ? 4
                                                                : 1;
        const int rows = columns == 1                      ? parameter->GetSize() / 4
                         : field.type == SBParameter::MAT3 ? 3
                         : field.type == SBParameter::MAT4 ? 4
                                                           : 2;
        for (int c = 0; c < columns; ++c)
          std::memcpy(to + c * 4, source + c * rows * 4, static_cast<size_t>(rows) * 4);
        break;
      }
    }
  }
}

void DrawRun(const Run& run) {
  const ProgramInfo& info = *run.info;
  SB::Shader* shader = info.batched;
  shader->Use();
  for (size_t i = 0; i < info.samplerParameters.size(); ++i)
    if (info.samplerLocations[i] >= 0)
      glUniform1i(info.samplerLocations[i], SamplerUnit(*run.first, info.samplerParameters[i]));
  run.first->BindTextures();
  // What a proxy draw sends from the view, with the identity as world.
  const glm::mat4 world(1.0f);
  const glm::mat4& p = run.state.projection;
  const glm::mat4& v = run.state.view;
  auto location = [shader](SB::Shader::StandardSlot slot) {
    return shader->GetStandardLocation(slot);
  };
  int at;
  if ((at = location(SB::Shader::U_W)) >= 0)
    glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(world));
  if ((at = location(SB::Shader::U_WV)) >= 0) {
    const glm::mat4 wv = v * world;
    glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(wv));
  }
  if ((at = location(SB::Shader::U_VP)) >= 0) {
    const glm::mat4 vp = p * v;
    glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(vp));
  }
  const int wvpAt = location(SB::Shader::U_WVP);
  const int iwvpAt = location(SB::Shader::U_IWVP);
  if (wvpAt >= 0 || iwvpAt >= 0) {
    const glm::mat4 wvp = p * v * world;
    if (wvpAt >= 0) glUniformMatrix4fv(wvpAt, 1, GL_FALSE, glm::value_ptr(wvp));
    if (iwvpAt >= 0) {
      const glm::mat4 inverse = glm::inverse(wvp);
      glUniformMatrix4fv(iwvpAt, 1, GL_FALSE, glm::value_ptr(inverse));
    }
  }
  if ((at = location(SB::Shader::U_P)) >= 0) glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(p));
  if ((at = location(SB::Shader::U_EYE_POSITION)) >= 0)
    glUniform3fv(at, 1, glm::value_ptr(run.state.eyePosition));
  glUniform1i(info.firstLocation, run.firstRecord);
  run.mesh->DrawInstanced(shader, run.count);
  RenderStatistics::Instance().AddDrawCall();
}

}  // namespace

Scope::Scope() { ++TheQueue().depth; }

Scope::~Scope() {
  if (--TheQueue().depth == 0) Flush();
}

void SetEnabled(bool enabled) {
  Flush();
  TheQueue().enabled = enabled;
}

bool IsEnabled() { return TheQueue().enabled; }

bool Queue(const SB::RenderProxy& proxy, const SB::RenderState& state, const glm::vec2& centre,
           const glm::vec2& halfSize) {
  QueueState& queue = TheQueue();
  const std::shared_ptr<SB::MaterialInstance>& instance = proxy.GetMaterial();
  const std::shared_ptr<SB::Shape>& mesh = proxy.GetMesh();
  if (queue.depth == 0 || !queue.enabled || !instance || !mesh) {
    Flush();
    return false;
  }
  const ProgramInfo* info = InfoFor(*instance);
  bool batchable = info->usable && instance->GetInstanceCount() <= 0 && !instance->IsInstanced() &&
                   instance->GetMaterial()->GetParameterCount() == info->parameterCount;
  if (batchable) {
    // Every sampler must read a texture of the instance's own: an empty unit
    // would show whatever an earlier draw left there.
    const auto& textures = instance->GetTextures();
    for (const auto& texture : textures) batchable = batchable && texture != nullptr;
    for (int parameter : info->samplerParameters) {
      const int unit = SamplerUnit(*instance, parameter);
      batchable = batchable && unit >= 0 && static_cast<size_t>(unit) < textures.size();
    }
  }
  if (!batchable) {
    Flush();
    return false;
  }
  // The rectangle the quad paints, grown a little so that quads that only
  // touch (and may share a row of pixels) keep their order.
  const float margin = 1e-3f * (std::fabs(halfSize.x) + std::fabs(halfSize.y)) + 1e-4f;
  const Box box{
      centre.x - std::fabs(halfSize.x) - margin, centre.y - std::fabs(halfSize.y) - margin,
      centre.x + std::fabs(halfSize.x) + margin, centre.y + std::fabs(halfSize.y) + margin};
  if (!(box.left <= box.right && box.bottom <= box.top)) {
    // Not a number somewhere: drawn alone, in order.
    Flush();
    return false;
  }
  Run* target = nullptr;
  int tests = 0;
  const int runs = static_cast<int>(queue.runs.size());
  for (int i = runs - 1; i >= 0 && i >= runs - kLookBackRuns; --i) {
    Run& run = queue.runs[static_cast<size_t>(i)];
    if (Joins(run, info, mesh.get(), *instance, state)) {
      target = &run;
      break;
    }
    if (!run.bounds.Overlaps(box)) continue;
    bool blocked = false;
    for (const Box& other : run.boxes) {
      if (++tests > kLookBackTests || other.Overlaps(box)) {
        blocked = true;
        break;
      }
    }
    if (blocked) break;
  }
  if (!target) {
    queue.runs.emplace_back();
    target = &queue.runs.back();
    target->info = info;
    target->mesh = mesh;
    target->first = instance;
    target->state = state;
    target->bounds = box;
  }
  target->bounds =
      Box{std::min(target->bounds.left, box.left), std::min(target->bounds.bottom, box.bottom),
          std::max(target->bounds.right, box.right), std::max(target->bounds.top, box.top)};
  target->boxes.push_back(box);
  ++target->count;
  WriteRecord(*info, proxy, *instance, target->records);
  return true;
}

void Flush() {
  QueueState& queue = TheQueue();
  if (queue.runs.empty()) return;
  std::vector<Run> runs;
  runs.swap(queue.runs);

  GLint previousRecords = 0, previousBuffer = 0;
  glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, kRecordBinding, &previousRecords);
  glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &previousBuffer);
  // One buffer per flush: the context may change between frames (a view
  // per window), and a buffer name must not outlive its own.
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  // The runs one after the other, each starting at a whole record of its
  // own size, so that one index per run finds them.
  std::vector<uint32_t>& upload = queue.upload;
  for (Run& run : runs) {
    const size_t recordWords = static_cast<size_t>(run.info->stride) * 4;
    upload.resize((upload.size() + recordWords - 1) / recordWords * recordWords, 0u);
    run.firstRecord = static_cast<int>(upload.size() / recordWords);
    upload.insert(upload.end(), run.records.begin(), run.records.end());
  }
  glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(upload.size() * 4), upload.data(),
               GL_STREAM_DRAW);
  upload.clear();
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kRecordBinding, buffer);
  for (const Run& run : runs) DrawRun(run);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kRecordBinding, static_cast<GLuint>(previousRecords));
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(previousBuffer));
  glDeleteBuffers(1, &buffer);
}

}  // namespace GUIQuadBatch
