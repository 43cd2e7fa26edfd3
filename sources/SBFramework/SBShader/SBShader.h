#pragma once
// A GL program record: the program name, the locations of the standard
// attributes and uniforms, and the table of active uniforms.
//
// Records are copyable; copies share the GL program, and no record ever
// deletes it (SB::ShaderManager owns the programs it builds). An empty or
// failed record has the program name 0xFFFFFFFF and every location -1, so
// uniform sets are skipped and Use binds program 0: nothing draws with a
// stale program.
//
// Engine thread only; every call needs the engine's current context.

#include <cstdint>
#include <map>
#include <string>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace SB {

class Shader {
 public:
  // GL type codes of active uniforms, under their GL names.
  enum SB_TYPE : uint32_t {
    SB_FLOAT = 0x1406,       // 5126
    SB_FLOAT_VEC2 = 0x8B50,  // 35664
    SB_FLOAT_VEC3 = 0x8B51,  // 35665
    SB_FLOAT_VEC4 = 0x8B52,  // 35666
    SB_INT = 0x1404,
    SB_INT_VEC2 = 0x8B53,
    SB_INT_VEC3 = 0x8B54,
    SB_INT_VEC4 = 0x8B55,
    SB_UNSIGNED_INT = 0x1405,
    SB_BOOL = 0x8B56,
    SB_FLOAT_MAT2 = 0x8B5A,
    SB_FLOAT_MAT3 = 0x8B5B,
    SB_FLOAT_MAT4 = 0x8B5C,
    SB_FLOAT_MAT4x2 = 0x8B69,
    SB_SAMPLER_2D = 0x8B5E,
    SB_SAMPLER_3D = 0x8B5F,
    SB_SAMPLER_CUBE = 0x8B60,
    SB_SAMPLER_2D_MULTISAMPLE = 0x9108,
    SB_SAMPLER_BUFFER = 0x8DC2,
    SB_IMAGE_2D = 0x904D,
    SB_IMAGE_3D = 0x904E,
  };

  // The standard names, looked up once after linking: the 9 attributes, then
  // the 21 uniforms.
  enum StandardSlot : int {
    A_POS,
    A_NORMAL,
    A_COLOR,
    A_TANGENT,
    A_BINORMAL,
    A_ALPHA,
    A_UV,
    A_UV2,
    A_WEIGHT,
    U_WVP,
    U_IWVP,
    U_W,
    U_WV,
    U_VP,
    U_P,
    U_EYE_POSITION,
    U_TIME,
    U_COLOR,
    U_RIMLIGHT,
    U_LOCAL_2D_TRANSFORM,
    U_TEXTURE_TRANSFORM,
    U_TEXTURE,
    U_TEXTURE2,
    U_LIGHTMAP,
    U_CUBEMAP,
    U_FOCUS,
    U_UV0,
    U_UVT,
    U_RAND,
    U_RADIUS,
    STANDARD_SLOT_COUNT
  };
  static constexpr int kAttributeSlotCount = A_WEIGHT + 1;

  // The GL name of a standard slot ("a_pos" ... "u_radius").
  static const char* GetStandardName(StandardSlot slot);

  // One active uniform; location -1 when the program has no such uniform.
  struct Uniform {
    int location = -1;
    uint32_t type = 0;
    int count = 0;
  };

  static constexpr uint32_t kNoProgram = 0xFFFFFFFFu;

  Shader();

  // Compiles the stages, attaches them, links, then reads the standard slots
  // and the uniform table. The geometry handle may be empty (no file). The
  // define prefix goes right after the source's "#version" line. On failure
  // logs the driver's message, deletes what it made, leaves the record empty
  // and answers false.
  bool LoadFromFiles(const FileHandle& vertex, const FileHandle& fragment,
                     const FileHandle& geometry, const std::string& definePrefix,
                     const std::string& programName);
  // The same for one compute stage.
  bool LoadCompute(const std::string& definePrefix, const std::string& programName,
                   const FileHandle& compute);

  // From the uniform table; location -1 when absent.
  Uniform GetUniform(const char* name) const;
  Uniform GetUniform(const std::string& name) const { return GetUniform(name.c_str()); }

  // Steps through the uniform table in name order.
  void ResetUniformIterator();
  bool NextUniform(std::string& name, Uniform& uniform);
  int GetUniformCount() const { return static_cast<int>(m_uniforms.size()); }

  // Makes the program current through the process-wide record: glUseProgram
  // only when the program differs from the record. A record without program
  // binds program 0 and sets the record to "none". Use and Bind are the same.
  void Use() const;
  void Bind() const { Use(); }

  // True when the record holds a linked program.
  bool IsValid() const { return m_program != kNoProgram; }
  uint32_t GetProgramID() const { return m_program; }
  int GetStandardLocation(StandardSlot slot) const;

  // The process-wide current-program record: the GL name last made current
  // through it, 0xFFFFFFFF ("none", also the start value) after invalidation.
  // Code that calls glUseProgram directly must invalidate it afterwards.
  static void InvalidateCurrentProgram();
  static uint32_t GetCurrentProgram();
  // Makes a program current by its GL name through the record, for code
  // that saved the record and puts it back; "none" binds program 0.
  static void UseProgramID(uint32_t program);

  // Deletes the GL program (only while the entry points are loaded) and
  // empties the record. For the owner of the program, never for copies.
  void DeleteProgram();

 private:
  bool Link(uint32_t program, const std::string& programName);
  void ReadLocations();
  void Clear();

  uint32_t m_program = kNoProgram;
  int m_locations[STANDARD_SLOT_COUNT];
  // Transparent comparison: looking a name up makes no string.
  std::map<std::string, Uniform, std::less<>> m_uniforms;
  // The iteration cursor is the last name handed out, so copies stay valid.
  std::string m_cursorName;
  bool m_iterating = false;
};

}  // namespace SB
