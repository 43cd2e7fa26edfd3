#pragma once
// The value through which files travel around the engine and the host.
//
// A handle pairs a shared file object with the path it was opened from (or
// the member name of a ZIP member). Copying a handle shares the file object,
// and with it the current position; the file is destroyed (a disk file
// closed) when the last handle sharing it goes away.
//
// Typed reads and writes move the value's bytes in memory order, which is
// fixed as little-endian with IEEE 754 floats: the width and byte order of
// every primitive in the engine's binary data are defined here. Each is one
// Read or Write of exactly the value's width and answers its result; a short
// read leaves the value with whatever bytes arrived. Nothing here logs or
// throws; on an empty handle reads and writes answer false.
//
// One thread at a time per handle and per file; copies share the position.

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "SBFramework/SBFileSystem/SBIFile.h"

namespace SB {

static_assert(std::endian::native == std::endian::little,
              "the engine's binary data is little-endian and moved in memory order");
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "float must be IEEE 754 binary32");
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "double must be IEEE 754 binary64");

class FileHandle {
 public:
  // An empty handle: no file, empty path.
  FileHandle() = default;
  // Takes ownership of a newly made file (destroyed through IFile's virtual
  // destructor) and records the path.
  FileHandle(IFile* file, const boost::filesystem::path& path) : m_file(file), m_path(path) {}

  // ---- Forwarders (all but Valid need a file; on an empty handle they
  // answer false, 0 or null) ----
  const char* GetPointerConst() const { return m_file ? m_file->GetPointerConst() : nullptr; }
  char* GetPointer() { return m_file ? m_file->GetPointer() : nullptr; }
  bool Open(const boost::filesystem::path& path, IFile::MODE mode) {
    return m_file && m_file->Open(path, mode);
  }
  void Seek(size_t position) const {
    if (m_file) m_file->Seek(position);
  }
  size_t Tell() const { return m_file ? m_file->Tell() : 0; }
  size_t GetSize() const { return m_file ? m_file->GetSize() : 0; }
  void Flush() {
    if (m_file) m_file->Flush();
  }
  bool Read(char* buffer, size_t size, size_t* read) const {
    if (m_file) return m_file->Read(buffer, size, read);
    if (read) *read = 0;
    return false;
  }
  bool Read(char* buffer, size_t size) const { return Read(buffer, size, nullptr); }
  bool Write(const char* data, size_t size) { return m_file && m_file->Write(data, size); }
  // size counts bytes, not characters.
  bool Write(const wchar_t* data, size_t size) { return m_file && m_file->Write(data, size); }

  // False for an empty handle, otherwise the file's own answer.
  bool Valid() const { return m_file && m_file->Valid(); }
  // Shortens a growable memory file to size bytes, for every handle sharing
  // it. Answers false (nothing changes) for any other kind of file or a size
  // larger than the file.
  bool Truncate(size_t size);
  // Drops this handle's share of the file; the path is kept.
  void Close() { m_file.reset(); }
  const boost::filesystem::path& GetPath() const { return m_path; }
  // The file behind the handle (null when there is none); still owned by it.
  IFile* GetFile() const { return m_file.get(); }

  // ---- Typed values (little-endian, fixed width) ----
  bool ReadBool(bool& value) const {
    uint8_t byte = 0;
    if (!Read(reinterpret_cast<char*>(&byte), 1)) return false;
    value = byte != 0;
    return true;
  }
  bool WriteBool(bool value) {
    const char byte = value ? 1 : 0;
    return Write(&byte, 1);
  }
  bool ReadByte(int8_t& value) const { return ReadRaw(value); }
  bool WriteByte(int8_t value) { return WriteRaw(value); }
  bool ReadInt16(int16_t& value) const { return ReadRaw(value); }
  bool WriteInt16(int16_t value) { return WriteRaw(value); }
  bool ReadUInt16(uint16_t& value) const { return ReadRaw(value); }
  bool WriteUInt16(uint16_t value) { return WriteRaw(value); }
  bool ReadInt(int32_t& value) const { return ReadRaw(value); }
  bool WriteInt(int32_t value) { return WriteRaw(value); }
  bool ReadUInt(uint32_t& value) const { return ReadRaw(value); }
  bool WriteUInt(uint32_t value) { return WriteRaw(value); }
  bool ReadInt64(int64_t& value) const { return ReadRaw(value); }
  bool WriteInt64(int64_t value) { return WriteRaw(value); }
  bool ReadUInt64(uint64_t& value) const { return ReadRaw(value); }
  bool WriteUInt64(uint64_t value) { return WriteRaw(value); }
  bool ReadFloat(float& value) const { return ReadRaw(value); }
  bool WriteFloat(float value) { return WriteRaw(value); }
  bool ReadDouble(double& value) const { return ReadRaw(value); }
  bool WriteDouble(double value) { return WriteRaw(value); }

  // ---- Text ----
  // Reads an int32 length and then that many bytes. A negative length or one
  // larger than the bytes left answers false, allocates nothing and leaves
  // the string unchanged.
  bool ReadString(std::string& text) const;
  // Writes the characters only, WITHOUT a length: writers that are read back
  // with ReadString write the length with WriteInt first.
  bool WriteString(const std::string& text) { return Write(text.data(), text.size()); }
  // One line up to the delimiter (consumed, not stored) or the end of the
  // file; with '\n' a single trailing '\r' is dropped. An empty line at the
  // end of the file.
  void ReadLine(std::string& line, char delimiter = '\n') const;
  // GetSize bytes read from the current position, the part past the end left
  // zero; the position is restored afterwards. When fewer bytes can be read
  // (the file shrank since it was opened, or a read failed), only those read,
  // and an error naming the file is logged.
  std::string ReadAllText() const;

  // ---- LZ4-compressed blocks (layout: docs/formats/compressed-block.md) ----
  // Writes one block record of size bytes; data that does not shrink is
  // stored raw. Sizes of 0x7E000000 and more are refused (false).
  bool WriteCompressed(const char* data, size_t size);
  // Reads one block record that decodes to exactly size bytes at destination.
  // A block that is damaged, decodes to another size or claims more bytes than
  // are left answers false (nothing large is allocated for a bad count).
  bool ReadCompressed(char* destination, size_t size, size_t* read) const;
  bool ReadCompressed(char* destination, size_t size) const {
    return ReadCompressed(destination, size, nullptr);
  }

 private:
  template <typename T>
  bool ReadRaw(T& value) const {
    return Read(reinterpret_cast<char*>(&value), sizeof(T));
  }
  template <typename T>
  bool WriteRaw(const T& value) {
    return Write(reinterpret_cast<const char*>(&value), sizeof(T));
  }

  std::shared_ptr<IFile> m_file;
  boost::filesystem::path m_path;
};

}  // namespace SB
