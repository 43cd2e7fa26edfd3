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

  // Deletes every program (only while the GL entry points are loaded) and
  // empties the cache; pointers handed out before are dangling afterwards.
  void Release();

  ~ShaderManager();

 private:
  ShaderManager() = default;
  using Key = std::tuple<std::string, std::string, std::string, std::string>;

  std::string m_prefix;
  std::map<Key, std::unique_ptr<Shader>> m_programs;
};

}  // namespace SB
