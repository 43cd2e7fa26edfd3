#pragma once
// The STEP geometry kernel behind one C entry point, in a module of its own
// (libVelmoraStepModule.so, loaded on the first STEP import): the kernel's
// libraries are too many to load in every process that links the engine.

#include <string>
#include <vector>

// The module's file and its entry point.
inline constexpr const char* kStepModuleFile = "libVelmoraStepModule.so";
inline constexpr const char* kStepTessellateEntry = "VelmoraTessellateStep";

// Reads the STEP file, transfers every root once, tessellates it and returns
// the faces' triangles as unshared vertices (x, y, z per corner, three
// corners a triangle, each face's orientation kept). False with `why` set
// (a sentence without the file's name) when the file or its geometry cannot
// be read; nothing is thrown.
using StepTessellateFunction = bool (*)(const char* file, std::vector<float>* positions,
                                        std::string* why);
