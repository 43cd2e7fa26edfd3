#pragma once
// Free video memory for the brick budgets of the volume renderer, in KiB.
//
// Sources, in order: a positive override (the caller's setting); the
// vendor queries GL_NVX_gpu_memory_info (current available memory) and
// GL_ATI_meminfo (free texture memory) when the context offers them; else
// the renderer's total video memory reported by GLX_MESA_query_renderer
// minus the bytes the engine's textures hold (see AddTextureBytes). The
// first time that last fallback is used it is logged. 0 when nothing
// answers.
//
// Engine thread only (the GL context must be current), except
// AddTextureBytes and GetTextureBytes, which any thread may call.

#include <cstdint>

namespace SB::VideoMemory {

enum class Source { Override, VendorNVX, VendorATI, MesaRenderer, None };

struct Answer {
  int64_t freeKB = 0;
  Source source = Source::None;
};

Answer QueryFreeKB(int64_t overrideKB);

// Running count of the bytes held by the engine's volume textures.
void AddTextureBytes(int64_t delta);
int64_t GetTextureBytes();

// The total video memory in MiB reported by GLX_MESA_query_renderer; -1
// when the extension or a current GLX context is missing.
int64_t QueryMesaVideoMemoryMB();

}  // namespace SB::VideoMemory
