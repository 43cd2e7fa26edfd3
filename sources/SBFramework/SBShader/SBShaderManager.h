#pragma once
// The process-wide cache of GL programs, created on first use. It owns the
// programs it builds; callers keep the SB::Shader* it hands out for as long
// as the cache lives (until Release).
//
// Names are classified by extension: ".vs" vertex, ".fs" fragment, ".gs"
// geometry, ".cs" compute. So every argument order of GetShader finds the
// same program. Files are read from the resource folders and archives
// (SB::FileSystem, Resources) under the resource path prefix.
//
// Engine thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "SBFramework/SBShader/SBShader.h"

namespace SB {

class ShaderManager {
 public:
  static ShaderManager& GetInstance();

  // The prefix put before every file name (for example "shaders/").
  void SetResourcePath(const std::string& prefix) { m_prefix = prefix; }
  const std::string& GetResourcePath() const { return m_prefix; }

  // The program of up to three stage files, in any order; an empty name
  // means no stage. Never null: a missing file ("Missing file: %s"), a
  // compile or a link failure is logged once, when the program is first
  // asked for, and gives an unusable program (SB::Shader::IsValid false)
  // that draws nothing. A name with an unknown extension is logged
  // ("Unknown shader stage: %s") and ignored.
  Shader* GetShader(const std::string& a, const std::string& b, const std::string& c);
  Shader* GetShader(const std::string& a, const std::string& b) { return GetShader(a, b, ""); }
  // A ".cs" name builds a compute program.
  Shader* GetShader(const std::string& compute);

  // The stage file names a program of this cache was built from; false for a
  // program the cache did not build from files.
  bool GetStageFiles(const Shader* shader, std::string& vertex, std::string& fragment,
                     std::string& geometry) const;
  // A program built from source texts made by the caller, cached under the
  // name (the first texts given under a name are the ones compiled). Never
  // null; a program that fails to compile or link is logged once and is not
  // usable (SB::Shader::IsValid false).
  Shader* GetGeneratedShader(const std::string& name, const std::string& vertexSource,
                             const std::string& fragmentSource);
  // Counts the calls of Release: a program pointer, or anything remembered
  // about one, is good only while the count is unchanged.
  uint64_t GetGeneration() const { return m_generation; }

  // Deletes every program (only while the GL entry points are loaded) and
  // empties the cache; pointers handed out before are dangling afterwards.
  void Release();

  ~ShaderManager();

 private:
  ShaderManager() = default;
  using Key = std::tuple<std::string, std::string, std::string, std::string>;

  std::string m_prefix;
  std::map<Key, std::unique_ptr<Shader>> m_programs;
  std::map<std::string, std::unique_ptr<Shader>> m_generated;
  uint64_t m_generation = 0;
};

}  // namespace SB
