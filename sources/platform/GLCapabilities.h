#pragma once
// Capability queries and error draining for the current OpenGL context.
//
// All of these run on the engine thread (the one with the context current).
// The extension set and the context version are read once, on the first query
// made while a context is current; queries before that answer false and are
// not remembered, so asking early does not spoil later answers.

// True when the context offers the extension (exact, case-sensitive name).
bool CheckExtension(const char* name);

// The same question asked of whatever context is current on the calling
// thread, every time (nothing cached): for other threads' contexts and for
// contexts that come and go.
bool ContextOffersExtension(const char* name);

// Geometry shaders: core from OpenGL 3.2 (and OpenGL ES 3.2), or the extension.
bool HasGeometryShaders();
// SPIR-V shaders: both GL_ARB_gl_spirv and GL_ARB_spirv_extensions.
bool HasSPIRV();
// GL_EXT_gpu_shader4.
bool HasShader4();

// Reads the OpenGL error queue until it is empty; with log set, logs each
// error's name at the OpenGL level ("GL: " lines). True when at least one error
// was pending. Answers false without calling OpenGL while the entry points are
// not loaded.
bool CheckGLErrors(bool log);

// The name logged for an OpenGL error code ("Unknown error" outside the table).
const char* GetGLErrorName(unsigned int code);
