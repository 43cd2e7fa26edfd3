#pragma once
// The engine's OpenGL entry points.
//
// Every engine file that calls OpenGL includes this header instead of a GL
// header of its own. The entry points come from the system's GL dispatch
// library, linked directly; the process-wide "loaded" flag says whether they
// may be used: whoever makes the engine's context current sets it, and clears
// it before that context is destroyed. Code that releases GL objects (often
// from destructors that also run at exit) checks the flag first, so nothing
// is called on a context that is gone.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

namespace SB::GL {

// True between SetEntryPointsLoaded(true) and SetEntryPointsLoaded(false).
// Safe to read from any thread.
bool EntryPointsLoaded();
void SetEntryPointsLoaded(bool loaded);

}  // namespace SB::GL
