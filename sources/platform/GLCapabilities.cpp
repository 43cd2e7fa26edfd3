/*
 * Answers questions about the OpenGL context from one snapshot of its version and extension names,
 * and drains the OpenGL error queue. CurrentCapabilities builds the snapshot on the first query
 * that finds a version string, and later queries read it without taking the lock. CheckExtension
 * and the Has queries go through that snapshot, while ContextOffersExtension walks the live list
 * and leaves the snapshot alone. The snapshot is never rebuilt, so it keeps describing the context
 * that was current when it was made.
 */
#include "platform/GLCapabilities.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace {

// Whoever reads built as true with acquire order may read the other fields without the mutex,
// because nothing changes them after that flag is set.
struct ContextCapabilities {
  std::mutex mutex;  // guards the building below
  std::atomic<bool> built{false};
  std::set<std::string> extensions;  // written once before built is set
  int major = 0;
  int minor = 0;
  bool embedded = false;  // OpenGL ES
};

ContextCapabilities& Capabilities() {
  static ContextCapabilities* capabilities = new ContextCapabilities;  // lives to exit
  return *capabilities;
}

// "4.5 (Compatibility Profile) Mesa 22.3.6" or "OpenGL ES 3.2 Mesa ...".
void ParseVersion(const char* text, ContextCapabilities& capabilities) {
  static const char kEmbeddedPrefix[] = "OpenGL ES";
  if (std::strncmp(text, kEmbeddedPrefix, sizeof kEmbeddedPrefix - 1) == 0) {
    capabilities.embedded = true;
    // For "OpenGL ES 3.2 Mesa" this leaves " 3.2 Mesa", and the loop then moves on to the first
    // digit.
    text += sizeof kEmbeddedPrefix - 1;
    while (*text != '\0' && (*text < '0' || *text > '9')) ++text;
  }
  int major = 0;
  int minor = 0;
  // Both numbers must parse: "4.5 (Compatibility Profile)" gives 4 and 5, while other text leaves
  // 0.0, which fails the 3.2 test.
  if (std::sscanf(text, "%d.%d", &major, &minor) == 2) {
    capabilities.major = major;
    capabilities.minor = minor;
  }
}

// The capabilities of the current context, read on the first call that finds
// one current; null while there is none.
const ContextCapabilities* CurrentCapabilities() {
  ContextCapabilities& capabilities = Capabilities();
  if (capabilities.built.load(std::memory_order_acquire)) return &capabilities;
  if (!SB::GL::EntryPointsLoaded()) return nullptr;
  std::lock_guard<std::mutex> lock(capabilities.mutex);
  // Another thread may have finished the build while this one waited for the mutex.
  if (capabilities.built.load(std::memory_order_relaxed)) return &capabilities;
  // Without a current context the dispatch answers null: wait for one.
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // built stays false here, so the next query tries again.
  if (version == nullptr) return nullptr;
  ParseVersion(version, capabilities);

  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  Print(LOG_INFO, "Available OpenGL extensions:");
  for (GLint i = 0; i < count; ++i) {
    const auto* name =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    // A std::string must not be made from a null pointer.
    if (name == nullptr) continue;
    capabilities.extensions.insert(name);
    Print(LOG_INFO, "\t- %s", name);
  }
  // Set last, so that a reader that skips the mutex finds the set and the version complete.
  capabilities.built.store(true, std::memory_order_release);
  return &capabilities;
}

bool VersionAtLeast(const ContextCapabilities& capabilities, int major, int minor) {
  // A higher major number wins whatever the minor: 4.0 passes for 3.2, but 3.1 does not.
  return capabilities.major > major || (capabilities.major == major && capabilities.minor >= minor);
}

}  // namespace

bool CheckExtension(const char* name) {
  if (name == nullptr) return false;
  const ContextCapabilities* capabilities = CurrentCapabilities();
  return capabilities != nullptr && capabilities->extensions.count(name) != 0;
}

bool ContextOffersExtension(const char* name) {
  if (name == nullptr) return false;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    if (extension && std::strcmp(extension, name) == 0) return true;
  }
  return false;
}

bool HasGeometryShaders() {
  const ContextCapabilities* capabilities = CurrentCapabilities();
  if (capabilities == nullptr) return false;
  // Core since 3.2 on both desktop and ES, where the ARB extension is often
  // not listed at all.
  return VersionAtLeast(*capabilities, 3, 2) || CheckExtension("GL_ARB_geometry_shader4");
}

bool HasSPIRV() {
  return CheckExtension("GL_ARB_gl_spirv") && CheckExtension("GL_ARB_spirv_extensions");
}

bool HasShader4() { return CheckExtension("GL_EXT_gpu_shader4"); }

const char* GetGLErrorName(unsigned int code) {
  switch (code) {
    case 0x0500: return "GL_INVALID_ENUM";
    case 0x0501: return "GL_INVALID_VALUE";
    case 0x0502: return "GL_INVALID_OPERATION";
    case 0x0503: return "GL_STACK_OVERFLOW";
    case 0x0504: return "GL_STACK_UNDERFLOW";
    case 0x0505: return "GL_OUT_OF_MEMORY";
    case 0x0506: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x0507: return "GL_CONTEXT_LOST";
    default: return "Unknown error";
  }
}

bool CheckGLErrors(bool log) {
  if (!SB::GL::EntryPointsLoaded()) return false;
  bool any = false;
  // Each glGetError call takes one recorded error off, so several may have to be read before
  // GL_NO_ERROR.
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    any = true;
    if (log) Print(LOG_GL, "%s", GetGLErrorName(error));
  }
  return any;
}
