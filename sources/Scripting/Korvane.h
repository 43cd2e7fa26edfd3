#pragma once
// The embedded Python interpreter, its "logger" module and the exchange of
// rasters with NumPy arrays. The same functions are offered to scripts by the
// generated `_korvane` module.
//
// Threads: InitThreads runs once per process, before anything else here, and
// releases the interpreter lock it held. Every other function may run on any
// thread: the exchange functions take the lock themselves (a caller that
// already holds it, Python code, keeps it) and never hold it while copying
// voxels.

#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"

// Python's opaque types, so that engine code needs no Python header.
struct _object;
using PyObject = _object;
struct _ts;
using PyThreadState = _ts;

// Starts the interpreter (the first call in the process): installs "logger"
// as sys.stdout and sys.stderr and puts the engine's python folder first on
// sys.path, before Debian's standard library and dist-packages. Returns the
// saved thread state; later calls change nothing and return null.
PyThreadState* InitThreads();

// Appends the engine's python folder to sys.path once more. Takes the
// interpreter lock when the caller does not hold it.
void InitSkimage();

// A new NumPy array from a raster (nullptr after an error, see below).
// Shape (z, y, x, channels), or (z, y, x) when `channelAxis` is false; the
// array owns a packed copy of the voxels (no row padding), which it frees.
// Without the channel axis a multi-channel raster's array covers only the
// first part of the interleaved voxels. A C++ caller takes the interpreter
// lock to use or release the array.
//
// An empty raster or an interpreter or NumPy that cannot be used gives
// nullptr: a Python caller finds the Python error set, any other caller gets
// an error line.
namespace Korvane {
PyObject* GetRasterAsNumpyArray(const Raster& raster, bool channelAxis = true);

// Returns "": running script files is the host's job.
std::string RunPythonScript(const std::string& script, const std::vector<std::string>& arguments);

// The engine's python folder: "python" beside the engine library. It holds
// korvane.py and _korvane.so.
std::filesystem::path GetPythonHome();
}  // namespace Korvane

// A raster from a C-contiguous NumPy array of 3 or 4 dimensions (z, y, x[,
// channels]) of uint8, uint16, uint32, float32 or float16 with 1 to 4
// channels. Any other array gives an empty raster and an error line, and no
// raster is allocated; a Python caller also finds a TypeError (element type,
// not an array) or ValueError (dimensions, channels, layout) set.
Raster GetRasterFromNumpyArray(PyObject* array);

// Not built here: each returns an empty text or an empty raster.
std::string GetPackageVersionString(std::string packageName);
Raster SLIC(const Raster& image, const Raster& mask, const glm::vec3& spacing, float compactness,
            int segments);
