/*
 * Turns shader source into linked GL programs and tracks which program is current, so that binding
 * the same one twice makes no second GL call. Loading drops the old program, reads each stage as
 * text, puts the defines in, compiles, links, and then caches the standard locations and the
 * uniform table, so later lookups need no GL query. A failure on the way leaves the record empty.
 * The current-program number is shared by every record, so a program must not be deleted while
 * that number still names it.
 */
#include "SBFramework/SBShader/SBShader.h"

#include <vector>

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace SB {
namespace {

// The process-wide current-program record (engine thread only).
uint32_t g_currentProgram = Shader::kNoProgram;

// Indexed by StandardSlot, so the order must match the enum, and the attributes must come first
// because ReadLocations splits the two kinds by position. A forgotten name still compiles and
// leaves a null pointer at the end of the array.
const char* const kStandardNames[Shader::STANDARD_SLOT_COUNT] = {
    "a_pos",
    "a_normal",
    "a_color",
    "a_tangent",
    "a_binormal",
    "a_alpha",
    "a_uv",
    "a_uv2",
    "a_weight",
    "u_WVP",
    "u_IWVP",
    "u_W",
    "u_WV",
    "u_VP",
    "u_P",
    "u_eyePosition",
    "u_time",
    "u_color",
    "u_rimlight",
    "u_local2dTransform",
    "u_textureTransform",
    "u_texture",
    "u_texture2",
    "u_lightmap",
    "u_cubemap",
    "u_focus",
    "u_uv0",
    "u_uvt",
    "u_rand",
    "u_radius",
};

// The whole file as text, whatever the handle's position; false when the
// handle is empty or the bytes cannot all be read.
bool ReadSource(const FileHandle& file, std::string& text) {
  // On false the text may already be resized to the file's length, so callers must not use it. An
  // empty file counts as read and gives an empty text.
  if (!file.Valid()) return false;
  const size_t size = file.GetSize();
  text.assign(size, '\0');
  file.Seek(0);
  size_t read = 0;
  if (size > 0 && (!file.Read(text.data(), size, &read) || read != size)) return false;
  return true;
}

// The define prefix goes after the "#version" line, which GLSL wants first.
std::string WithDefines(const std::string& source, const std::string& defines) {
  // With "#version 330\nvoid main" and "#define A", the line end is at index 12, so the first 13
  // characters stay in front, then come the define and its own line break. A source without a
  // version line gets the defines at the very top.
  if (defines.empty()) return source;
  const size_t version = source.find("#version");
  if (version == std::string::npos) return defines + "\n" + source;
  const size_t lineEnd = source.find('\n', version);
  if (lineEnd == std::string::npos) return source + "\n" + defines + "\n";
  return source.substr(0, lineEnd + 1) + defines + "\n" + source.substr(lineEnd + 1);
}

// GL's log length counts the closing zero, which would otherwise stay inside the string, so
// trailing zeros are trimmed. A driver without a log gives an empty string.
std::string ShaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) glGetShaderInfoLog(shader, length, nullptr, text.data());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string ProgramLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) glGetProgramInfoLog(program, length, nullptr, text.data());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Compiles one stage; 0 after logging when the driver refuses it.
GLuint CompileStage(GLenum stage, const std::string& source, const std::string& fileName) {
  const GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  // The length is passed explicitly, so GL does not search for a closing zero.
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    Print(LOG_ERROR, "Error compiling shader %s:\n%s", fileName.c_str(), ShaderLog(shader).c_str());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The handle's own path names the source in messages; the fallback serves handles without one.
std::string NameOf(const FileHandle& file, const std::string& fallback) {
  const std::string path = file.GetPath().string();
  return path.empty() ? fallback : path;
}

}  // namespace

// An out-of-range slot gives an empty string, not null, so the result can be printed or passed on
// unchecked.
const char* Shader::GetStandardName(StandardSlot slot) {
  if (slot < 0 || slot >= STANDARD_SLOT_COUNT) return "";
  return kStandardNames[slot];
}

Shader::Shader() { Clear(); }

// Forgets the program without deleting it in GL; DeleteProgram does that first. The location array
// has no initializer of its own, which is why the constructor calls this too.
void Shader::Clear() {
  m_program = kNoProgram;
  for (int& location : m_locations) location = -1;
  m_uniforms.clear();
  m_cursorName.clear();
  m_iterating = false;
}

bool Shader::LoadFromFiles(const FileHandle& vertex, const FileHandle& fragment,
                           const FileHandle& geometry, const std::string& definePrefix,
                           const std::string& programName) {
  // The old program goes before anything is read, so a failed reload leaves the record empty
  // instead of keeping the previous program. Copies of this record still carry the deleted name.
  DeleteProgram();
  struct Stage {
    const FileHandle* file;
    GLenum type;
    const char* kind;
  };
  const Stage stages[] = {{&vertex, GL_VERTEX_SHADER, "vertex"},
                          {&fragment, GL_FRAGMENT_SHADER, "fragment"},
                          {&geometry, GL_GEOMETRY_SHADER, "geometry"}};
  const GLuint program = glCreateProgram();
  std::vector<GLuint> compiled;
  bool compileFailed = false;
  // A broken stage does not end the loop, so one load reports the errors of all stages.
  for (const Stage& stage : stages) {
    std::string source;
    if (!stage.file->Valid()) {
      if (stage.type == GL_GEOMETRY_SHADER) continue;  // optional stage
      Print(LOG_ERROR, "Missing file: %s", (programName + " (" + stage.kind + ")").c_str());
      compileFailed = true;
      continue;
    }
    const std::string fileName = NameOf(*stage.file, programName + " (" + stage.kind + ")");
    if (!ReadSource(*stage.file, source)) {
      Print(LOG_ERROR, "Error compiling shader %s:\n%s", fileName.c_str(),
            "the file could not be read");
      compileFailed = true;
      continue;
    }
    const GLuint shader = CompileStage(stage.type, WithDefines(source, definePrefix), fileName);
    if (shader == 0) {
      compileFailed = true;
      continue;
    }
    glAttachShader(program, shader);
    compiled.push_back(shader);
  }
  // A stage that failed to compile makes the link fail too; its message tells
  // which program the compile error belongs to. A missing vertex or fragment
  // stage is not linked at all: the compatibility profile would accept a
  // program without one and draw with fixed-function stages.
  bool linked = false;
  if (!vertex.Valid() || !fragment.Valid()) {
    linked = false;
  } else if (compileFailed) {
    // This link is run for its log only: linked stays false whatever the driver answers, and the
    // program is deleted below.
    GLint ok = GL_FALSE;
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    const std::string log = ProgramLog(program);
    Print(LOG_ERROR, "Error linking program:\n%s",
          log.empty() ? (programName + ": a stage did not compile").c_str() : log.c_str());
  } else {
    linked = Link(program, programName);
  }
  // Runs after success and failure alike. A linked program no longer needs its shader objects, and
  // GL frees a deleted shader only once it is detached.
  for (GLuint shader : compiled) {
    glDetachShader(program, shader);
    glDeleteShader(shader);
  }
  if (!linked) {
    glDeleteProgram(program);
    Clear();
    // GL may hand out a freed name again. If the shared number kept this one, a later Use of a new
    // program with the same name would skip its bind.
    if (g_currentProgram == program) g_currentProgram = kNoProgram;
    return false;
  }
  m_program = program;
  ReadLocations();
  return true;
}

bool Shader::LoadCompute(const std::string& definePrefix, const std::string& programName,
                         const FileHandle& compute) {
  // The record is empty from here on, so the early returns below need no clean-up. The program
  // object is created only after the stage has compiled, so those returns leave none behind.
  DeleteProgram();
  std::string source;
  if (!ReadSource(compute, source)) {
    Print(LOG_ERROR, "Missing file: %s", NameOf(compute, programName).c_str());
    return false;
  }
  const GLuint shader = CompileStage(GL_COMPUTE_SHADER, WithDefines(source, definePrefix),
                                     NameOf(compute, programName));
  if (shader == 0) return false;
  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  const bool linked = Link(program, programName);
  glDetachShader(program, shader);
  glDeleteShader(shader);
  if (!linked) {
    glDeleteProgram(program);
    Clear();
    return false;
  }
  m_program = program;
  ReadLocations();
  return true;
}

// Only links and logs; on false the caller still owns the program and must delete it.
bool Shader::Link(uint32_t program, const std::string& programName) {
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    const std::string log = ProgramLog(program);
    Print(LOG_ERROR, "Error linking program:\n%s", log.c_str());
    return false;
  }
  return true;
}

// Needs m_program to be set already, as every query goes to it.
void Shader::ReadLocations() {
  for (int slot = 0; slot < STANDARD_SLOT_COUNT; ++slot) {
    // Slots 0 to 8 are attributes and the rest are uniforms: slot 8 asks for "a_weight" as an
    // attribute, slot 9 for "u_WVP" as a uniform. A name the program does not use gives -1.
    m_locations[slot] = slot < kAttributeSlotCount
                            ? glGetAttribLocation(m_program, kStandardNames[slot])
                            : glGetUniformLocation(m_program, kStandardNames[slot]);
  }
  m_uniforms.clear();
  GLint count = 0;
  GLint maxLength = 0;
  glGetProgramiv(m_program, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(m_program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
  // Never empty, even when the driver reports a longest name of 0: the buffer then has 2 bytes.
  std::vector<char> name(static_cast<size_t>(maxLength > 0 ? maxLength : 1) + 1, '\0');
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(m_program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()),
                       &length, &size, &type, name.data());
    // The length excludes the closing zero. GL lists an array under its first element, for example
    // "x[0]", with the element count as size, so that is its key in the table.
    const std::string uniformName(name.data(), static_cast<size_t>(length));
    Uniform uniform;
    uniform.location = glGetUniformLocation(m_program, uniformName.c_str());
    uniform.type = type;
    uniform.count = size;
    // Uniform-block members have no location of their own; they are not
    // set one by one, so they stay out of the table.
    if (uniform.location < 0) continue;
    m_uniforms[uniformName] = uniform;
  }
  m_iterating = false;
}

// A null name and an unknown name give the same answer, a Uniform with location -1.
Shader::Uniform Shader::GetUniform(const char* name) const {
  if (!name) return {};
  const auto found = m_uniforms.find(name);
  return found == m_uniforms.end() ? Uniform{} : found->second;
}

void Shader::ResetUniformIterator() {
  m_iterating = false;
  m_cursorName.clear();
}

// Searches for the first name greater than the last one handed out. With "a" and "b" in the table,
// the calls give "a", then "b", then false, and false again until ResetUniformIterator. At the end
// the two outputs are left untouched.
bool Shader::NextUniform(std::string& name, Uniform& uniform) {
  const auto next = m_iterating ? m_uniforms.upper_bound(m_cursorName) : m_uniforms.begin();
  if (next == m_uniforms.end()) {
    m_iterating = true;
    if (!m_uniforms.empty()) m_cursorName = m_uniforms.rbegin()->first;
    return false;
  }
  m_iterating = true;
  m_cursorName = next->first;
  name = next->first;
  uniform = next->second;
  return true;
}

// "None" can also mean that the binding is unknown after an invalidation, so the empty case calls
// GL each time and does not compare first.
void Shader::Use() const {
  if (m_program == kNoProgram) {
    // Nothing may draw with whatever program was current before.
    glUseProgram(0);
    g_currentProgram = kNoProgram;
    return;
  }
  if (g_currentProgram == m_program) return;
  glUseProgram(m_program);
  g_currentProgram = m_program;
}

// Gives -1 both for an invalid slot and for a name the program lacks.
int Shader::GetStandardLocation(StandardSlot slot) const {
  if (slot < 0 || slot >= STANDARD_SLOT_COUNT) return -1;
  return m_locations[slot];
}

// Leaves the GL binding as it is; it only makes the next Use or UseProgramID reach GL.
void Shader::InvalidateCurrentProgram() { g_currentProgram = kNoProgram; }

uint32_t Shader::GetCurrentProgram() { return g_currentProgram; }

// Follows the same steps as Use, but for a bare GL name instead of a record.
void Shader::UseProgramID(uint32_t program) {
  if (program == kNoProgram) {
    glUseProgram(0);
    g_currentProgram = kNoProgram;
    return;
  }
  if (g_currentProgram == program) return;
  glUseProgram(program);
  g_currentProgram = program;
}

void Shader::DeleteProgram() {
  if (m_program != kNoProgram && m_program != 0 && GL::EntryPointsLoaded()) {
    glDeleteProgram(m_program);
  }
  // The freed name may return for a new program, which must not pass for already bound.
  if (g_currentProgram == m_program) g_currentProgram = kNoProgram;
  Clear();
}

}  // namespace SB
