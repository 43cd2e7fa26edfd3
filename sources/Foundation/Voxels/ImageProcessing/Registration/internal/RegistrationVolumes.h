#pragma once
// The image work of the registration behind a plain interface: ITK 5.2
// reads, flips, casts, rescales and writes the volumes in
// RegistrationVolumes.cpp alone, so no other file includes ITK's headers.
// That file is a module of its own (libVelmoraRegistrationModule.so),
// loaded on the first call: ITK's libraries are too many to load in every
// process that links the engine. A module that cannot be loaded makes every
// call throw, naming the module.
//
// Every function throws std::runtime_error with a sentence naming the file
// it could not read or write. Volumes are immutable once read and may be
// shared between threads.

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace RegistrationVolumes {

enum class Component { Int16, UInt16, Other };

struct Volume;
using VolumePtr = std::shared_ptr<const Volume>;

// The files as one volume (one file: that file's volume; several: its
// slices in order). DICOM files are read without private tags.
VolumePtr ReadSeries(const std::vector<std::string>& files);
// A float volume (the registration executable's result).
VolumePtr ReadFloat(const std::string& file);

Component GetComponent(const Volume& volume);
std::array<size_t, 3> GetSize(const Volume& volume);

// The volume as 16-bit unsigned values spread over 0 to 65535: a signed
// 16-bit volume is first moved by 32768 (its top bit flipped, in a copy),
// an unsigned one only rescaled, any other rescaled and then cast. Written
// under a temporary name beside `path` and renamed over it when complete.
void WriteUInt16(const Volume& volume, const std::string& path);
// The volume as float MetaImage (the registration executable's input).
void WriteFloat(const Volume& volume, const std::string& path);

// The module's calls, as its entry point returns them.
struct Calls {
  VolumePtr (*readSeries)(const std::vector<std::string>& files);
  VolumePtr (*readFloat)(const std::string& file);
  Component (*getComponent)(const Volume& volume);
  std::array<size_t, 3> (*getSize)(const Volume& volume);
  void (*writeUInt16)(const Volume& volume, const std::string& path);
  void (*writeFloat)(const Volume& volume, const std::string& path);
};
inline constexpr const char* kModuleFile = "libVelmoraRegistrationModule.so";
inline constexpr const char* kModuleEntry = "VelmoraRegistrationVolumes";
using ModuleEntry = const Calls* (*)();

}  // namespace RegistrationVolumes
