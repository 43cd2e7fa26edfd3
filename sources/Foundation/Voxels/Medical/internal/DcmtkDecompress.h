#pragma once
// The DCMTK side of the series reader: registering DCMTK's JPEG decoders and
// writing a decompressed copy of a JPEG-compressed DICOM file. Kept apart so
// that no DCMTK header reaches the reader's public header, and a module of
// its own (libVelmoraDcmtkModule.so, DcmtkDecompressModule.cpp), loaded on
// the first decompression: DCMTK's libraries are too many to load and
// relocate in every process that links the engine.

#include <string>

namespace DcmtkDecompress {

// Asks for DCMTK's JPEG decoders with their default settings, once per
// process; further calls do nothing while they are registered. They are
// registered with DCMTK when the module is loaded.
void RegisterCodecs();
// Deregisters them; nothing may be decoding.
void CleanupCodecs();

// Loads `source`, converts it to explicit VR little endian and saves the
// result at `target` (undefined-length sequences and items, recalculated
// group lengths, padding unchanged). Empty on success, else what went wrong
// (also when the module cannot be loaded).
std::string DecompressToFile(const std::string& source, const std::string& target);

// The module's calls, as its entry point returns them: the same three, on
// DCMTK itself.
struct Calls {
  void (*registerCodecs)();
  void (*cleanupCodecs)();
  std::string (*decompressToFile)(const std::string& source, const std::string& target);
};

inline constexpr const char* kModuleFile = "libVelmoraDcmtkModule.so";
inline constexpr const char* kModuleEntry = "VelmoraDcmtkDecompress";
using ModuleEntry = const Calls* (*)();

}  // namespace DcmtkDecompress
