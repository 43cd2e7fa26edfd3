#pragma once
// The typed families of DBAccessor (Get, Put, GetExperimentValue,
// PutExperimentValue, GetAllWithPrefix): a value is the stream encoding of
// the program type (SBSerialisation), written into a growable memory file and
// read back through a no-copy view of the stored bytes.
//
// DBTypedValues.cpp instantiates them for the store's value types. A
// component that stores a record type of its own declares its Serialize pair
// (found by argument-dependent lookup) and instantiates the families it uses
// in one of its own sources:
//   template MyRecord ProjectIO::DBAccessor::Get(const char*, const MyRecord&) const;

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace SB {
// Integer vectors of the store's layouts: the components as Ints, x first.
void Serialize(StreamWriter& s, const glm::ivec2& value);
void Serialize(StreamReader& s, glm::ivec2& value);
void Serialize(StreamWriter& s, const glm::ivec3& value);
void Serialize(StreamReader& s, glm::ivec3& value);
}  // namespace SB

namespace ProjectIO::Detail {

// Logs a stored value that could not be decoded (the stream error follows).
void LogUndecodable(std::string_view key, const char* what);
// Logs a value that could not be encoded.
void LogUnencodable(std::string_view key, const char* what);
// Logs a prefix scan that stopped on a database failure.
void LogFailedScan(std::string_view prefix, const std::string& why);

template <typename T>
std::string EncodeValue(const T& value) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SB::StreamWriter stream(handle);
  Serialize(stream, value);
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

template <typename T>
void ReadValue(const SB::FileHandle& handle, T& value) {
  SB::StreamReader stream(handle);
  Serialize(stream, value);
}

// A stored string is read through the handle entry point, one byte at a time.
inline void ReadValue(const SB::FileHandle& handle, std::string& value) {
  SBSerialisation::Read(handle, value);
}

template <typename T>
void DecodeValue(std::string_view key, const SB::FileHandle& handle, T& value) {
  try {
    ReadValue(handle, value);
  } catch (const std::runtime_error& e) {
    LogUndecodable(key, e.what());
    throw;
  }
}

inline SB::FileHandle ViewOf(std::string_view bytes) {
  return SB::FileHandle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                        boost::filesystem::path());
}

}  // namespace ProjectIO::Detail

namespace ProjectIO {

template <typename T>
T DBAccessor::Get(const char* key, const T& defaultValue) const {
  std::string bytes;
  if (!ReadExisting(KeyView(key), bytes)) return defaultValue;
  T value{};
  Detail::DecodeValue(KeyView(key), Detail::ViewOf(bytes), value);
  return value;
}

template <typename T>
bool DBAccessor::Put(const char* key, const T& value) {
  std::string bytes;
  try {
    bytes = Detail::EncodeValue(value);
  } catch (const std::exception& e) {
    Detail::LogUnencodable(KeyView(key), e.what());
    return false;
  }
  return PutValue(key, bytes);
}

template <typename T>
T DBAccessor::GetExperimentValue(const char* key, const T& defaultValue) const {
  const ComposedKey scoped = ScopedKey(key);
  if (!scoped.Ok()) return defaultValue;  // such a key can never have been written
  return Get(scoped.c_str(), defaultValue);
}

template <typename T>
bool DBAccessor::PutExperimentValue(const char* key, const T& value) {
  const ComposedKey scoped = ScopedKey(key);
  if (!scoped.Ok()) return false;
  return Put(scoped.c_str(), value);
}

template <typename T>
bool DBAccessor::GetAllWithPrefix(const char* prefix,
                                  std::vector<std::pair<std::string, T>>& out) const {
  out.clear();
  DBIterator it(*this, prefix);
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    T value{};
    Detail::DecodeValue(it.GetKeyView(), it.GetValueFile(), value);
    out.emplace_back(it.GetKey(), std::move(value));
  }
  if (it.HasError()) {
    Detail::LogFailedScan(KeyView(prefix), it.GetErrorText());
    return false;
  }
  return true;
}

}  // namespace ProjectIO
