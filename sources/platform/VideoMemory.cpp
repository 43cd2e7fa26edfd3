/*
 * Answers how much video memory is free by taking the first source that applies and tagging the
 * answer with it. The Mesa fallback knows only a total, so its result depends on the running count
 * that AddTextureBytes maintains. That count is atomic because it may change on another thread
 * while QueryFreeKB reads it.
 */
#include "platform/VideoMemory.h"

#include <dlfcn.h>

#include <atomic>

#include "SBFramework/SBAssert.h"
#include "platform/GLCapabilities.h"
#include "platform/SBGL.h"

namespace SB::VideoMemory {
namespace {

constexpr GLenum kNvxCurrentAvailable = 0x9049;  // GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX
constexpr GLenum kAtiTextureFree = 0x87FC;       // TEXTURE_FREE_MEMORY_ATI
constexpr int kGlxRendererVideoMemory = 0x8187;  // GLX_RENDERER_VIDEO_MEMORY_MESA

std::atomic<int64_t> g_textureBytes{0};
std::atomic<bool> g_fallbackLogged{false};

using GetProcAddressFn = void* (*)(const unsigned char*);
using QueryRendererFn = int (*)(int attribute, unsigned int* value);

// The GLX entry is looked up at run time, so that the engine links no
// window-system library of its own.
QueryRendererFn LookUpQueryRenderer() {
  // RTLD_NOLOAD only finds a library the process already has, so the one in use is preferred, and
  // libGLX is loaded afresh only when neither name is present. The handle stays open because the
  // function pointer is kept.
  void* glx = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (glx == nullptr) glx = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (glx == nullptr) glx = dlopen("libGLX.so.0", RTLD_LAZY);
  if (glx == nullptr) return nullptr;
  auto getProc = reinterpret_cast<GetProcAddressFn>(dlsym(glx, "glXGetProcAddressARB"));
  if (getProc == nullptr) return nullptr;
  return reinterpret_cast<QueryRendererFn>(
      getProc(reinterpret_cast<const unsigned char*>("glXQueryCurrentRendererIntegerMESA")));
}

}  // namespace

void AddTextureBytes(int64_t delta) { g_textureBytes.fetch_add(delta); }
int64_t GetTextureBytes() { return g_textureBytes.load(); }

int64_t QueryMesaVideoMemoryMB() {
  // The lookup runs once, on the first call. A null result is kept as well, and every later call
  // then answers -1.
  static QueryRendererFn query = LookUpQueryRenderer();
  if (query == nullptr) return -1;
  unsigned int values[3] = {0, 0, 0};
  if (!query(kGlxRendererVideoMemory, values)) return -1;
  return static_cast<int64_t>(values[0]);
}

Answer QueryFreeKB(int64_t overrideKB) {
  Answer answer;
  // Zero or a negative override means that none is set. A positive one is answered before any GL
  // call, so it works without a context.
  if (overrideKB > 0) {
    answer.freeKB = overrideKB;
    answer.source = Source::Override;
    return answer;
  }
  // glGetIntegerv cannot be called before the entry points are loaded; the answer is then 0 KiB
  // with Source::None.
  if (!SB::GL::EntryPointsLoaded()) return answer;
  if (CheckExtension("GL_NVX_gpu_memory_info")) {
    GLint kb = 0;
    glGetIntegerv(kNvxCurrentAvailable, &kb);
    answer.freeKB = kb;
    answer.source = Source::VendorNVX;
    return answer;
  }
  if (CheckExtension("GL_ATI_meminfo")) {
    // This query writes four integers, so the array must hold four; the first is the total free
    // memory of the texture pool.
    GLint values[4] = {0, 0, 0, 0};
    glGetIntegerv(kAtiTextureFree, values);
    answer.freeKB = values[0];
    answer.source = Source::VendorATI;
    return answer;
  }
  const int64_t totalMB = QueryMesaVideoMemoryMB();
  if (totalMB > 0) {
    // With 8192 MiB in total and 1 GiB of textures, held is 1048576 KiB and the answer is 8388608
    // - 1048576 = 7340032 KiB.
    const int64_t held = GetTextureBytes() / 1024;
    answer.freeKB = totalMB * 1024 - held;
    // The textures counted can exceed the reported total, so the difference is held at 0.
    if (answer.freeKB < 0) answer.freeKB = 0;
    answer.source = Source::MesaRenderer;
    if (!g_fallbackLogged.exchange(true)) {
      Print(LOG_INFO,
            "No vendor query of free video memory; using the renderer's %lld MiB less %lld KiB "
            "held by textures.",
            static_cast<long long>(totalMB), static_cast<long long>(held));
    }
  }
  return answer;
}

}  // namespace SB::VideoMemory
