/*
 * Maps sets of stage file names, or the names of generated sources, to one program each, building
 * it on the first request and giving the same pointer afterwards. A request is sorted into stages,
 * looked up, and only on a miss opened, compiled and stored. Failed programs are stored as well,
 * so an error costs one build and one set of messages. Release is the one way to empty the cache,
 * and it also runs at destruction.
 */
#include "SBFramework/SBShader/SBShaderManager.h"

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "platform/SBGL.h"

namespace SB {
namespace {

enum class Stage { Vertex, Fragment, Geometry, Compute, Unknown };

// Looks at the end of the name only and is case-sensitive: "blur.VS" and "blur.vs.txt" are both
// Unknown.
Stage Classify(const std::string& name) {
  if (name.ends_with(".vs")) return Stage::Vertex;
  if (name.ends_with(".fs")) return Stage::Fragment;
  if (name.ends_with(".gs")) return Stage::Geometry;
  if (name.ends_with(".cs")) return Stage::Compute;
  return Stage::Unknown;
}

}  // namespace

ShaderManager& ShaderManager::GetInstance() {
  static ShaderManager instance;
  return instance;
}

ShaderManager::~ShaderManager() { Release(); }

// The names are put in stage order before the lookup: ("x.fs", "x.vs", "") and ("x.vs", "x.fs",
// "") both give the key {"x.vs", "x.fs", "", ""}. When two names have the same stage, the later
// one wins.
Shader* ShaderManager::GetShader(const std::string& a, const std::string& b, const std::string& c) {
  std::string vertex, fragment, geometry, compute;
  for (const std::string* name : {&a, &b, &c}) {
    if (name->empty()) continue;
    switch (Classify(*name)) {
      case Stage::Vertex: vertex = *name; break;
      case Stage::Fragment: fragment = *name; break;
      case Stage::Geometry: geometry = *name; break;
      case Stage::Compute: compute = *name; break;
      case Stage::Unknown: Print(LOG_WARNING, "Unknown shader stage: %s", name->c_str()); break;
    }
  }
  // The key leaves out the path prefix, so a program already cached is returned even after
  // SetResourcePath was given another folder.
  const Key key{vertex, fragment, geometry, compute};
  const auto found = m_programs.find(key);
  if (found != m_programs.end()) return found->second.get();

  auto shader = std::make_unique<Shader>();
  // An empty name gives an empty handle silently; a file that cannot be opened gives one after a
  // message.
  auto open = [this](const std::string& name) -> FileHandle {
    if (name.empty()) return {};
    FileHandle file = FileSystem::OpenFile(m_prefix + name, IFile::FILE_READ, Location::Resources);
    if (!file.Valid()) {
      Print(LOG_ERROR, "Missing file: %s", (m_prefix + name).c_str());
      return {};
    }
    return file;
  };
  if (!compute.empty() && vertex.empty() && fragment.empty() && geometry.empty()) {
    FileHandle file = open(compute);
    if (file.Valid()) shader->LoadCompute("", compute, file);
  } else {
    if (!compute.empty())
      Print(LOG_WARNING, "Compute shader %s cannot be part of a graphics program; ignored",
            compute.c_str());
    // Every stage is looked for, so each missing file is named.
    const FileHandle vs = open(vertex);
    const FileHandle fs = open(fragment);
    const FileHandle gs = open(geometry);
    if (vertex.empty()) Print(LOG_ERROR, "Missing file: %s", "(no vertex shader given)");
    if (fragment.empty()) Print(LOG_ERROR, "Missing file: %s", "(no fragment shader given)");
    // A geometry file that was named but not found stops the build here, because LoadFromFiles
    // takes an empty geometry handle for "no such stage" and would link without it.
    if (vs.Valid() && fs.Valid() && (geometry.empty() || gs.Valid()))
      shader->LoadFromFiles(vs, fs, gs, "", vertex + "+" + fragment);
  }
  Shader* result = shader.get();
  // Stored whether or not the build worked. The map holds owning pointers, so the address handed
  // out stays the same as more programs are added.
  m_programs.emplace(key, std::move(shader));
  return result;
}

Shader* ShaderManager::GetShader(const std::string& compute) { return GetShader(compute, "", ""); }

// Searches by address. For a compute program the names are filled in but the answer is false; for
// a pointer that is not found they are left untouched.
bool ShaderManager::GetStageFiles(const Shader* shader, std::string& vertex, std::string& fragment,
                                  std::string& geometry) const {
  for (const auto& [key, program] : m_programs) {
    if (program.get() != shader) continue;
    vertex = std::get<0>(key);
    fragment = std::get<1>(key);
    geometry = std::get<2>(key);
    return std::get<3>(key).empty();
  }
  return false;
}

Shader* ShaderManager::GetGeneratedShader(const std::string& name, const std::string& vertexSource,
                                          const std::string& fragmentSource) {
  // Only the name is compared, so callers with different sources need different names. These
  // programs have a map of their own and cannot collide with file keys.
  const auto found = m_generated.find(name);
  if (found != m_generated.end()) return found->second.get();
  auto shader = std::make_unique<Shader>();
  const FileHandle vs(new MemoryFileCopy(vertexSource.data(), vertexSource.size()), name + ".vs");
  const FileHandle fs(new MemoryFileCopy(fragmentSource.data(), fragmentSource.size()),
                      name + ".fs");
  shader->LoadFromFiles(vs, fs, FileHandle(), "", name);
  Shader* result = shader.get();
  m_generated.emplace(name, std::move(shader));
  return result;
}

// Each program is deleted before its map is cleared, since destroying a Shader does not delete its
// GL program.
void ShaderManager::Release() {
  // Past the context's end (exit after the window is gone) nothing is
  // deleted; DeleteProgram checks the loaded flag itself.
  for (auto& entry : m_programs) entry.second->DeleteProgram();
  m_programs.clear();
  for (auto& entry : m_generated) entry.second->DeleteProgram();
  m_generated.clear();
  // Goes up even if the cache was empty, so holders of pointers only need to compare the number.
  ++m_generation;
}

}  // namespace SB
