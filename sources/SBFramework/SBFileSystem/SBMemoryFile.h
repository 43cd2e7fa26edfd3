#pragma once
// Files held in memory.
//
// MemoryFileCopy: fixed size, owns a copy of its bytes.
// MemoryFileAppenable: grows by powers of two, owns a block from the C
//   allocator (malloc/realloc/free).
// MemoryFileNoCopy: fixed-size view of a buffer the caller owns and keeps
//   alive for the life of the file.
//
// Reads are bounded by the size: a read past the end copies what is there,
// leaves the position at the size and answers false. Fixed-size files refuse
// a write that does not fit as a whole. Open and the wide Write answer false.

#include <memory>

#include "SBFramework/SBFileSystem/SBIFile.h"

namespace SB {

class MemoryFileCopy : public IFile {
 public:
  // Allocates size bytes and copies them from bytes; when bytes is null the
  // content is unset and callers fill it through GetPointer. Valid answers
  // false when the allocation failed.
  MemoryFileCopy(const char* bytes, size_t size);
  ~MemoryFileCopy() override;

  MemoryFileCopy(const MemoryFileCopy&) = delete;
  MemoryFileCopy& operator=(const MemoryFileCopy&) = delete;

  const char* GetPointerConst() const override { return m_data.get(); }
  char* GetPointer() override { return m_data.get(); }
  bool Open(const boost::filesystem::path& path, MODE mode) override { return false; }
  bool Valid() const override { return m_data != nullptr; }
  void Seek(size_t position) const override { m_position = position; }
  size_t Tell() const override { return m_position; }
  size_t GetSize() const override { return m_size; }
  bool Read(char* buffer, size_t size, size_t* read = nullptr) const override;
  bool Write(const wchar_t* data, size_t size) override { return false; }
  bool Write(const char* data, size_t size) override;

 private:
  std::unique_ptr<char[]> m_data;
  size_t m_size = 0;
  mutable size_t m_position = 0;
};

class MemoryFileAppenable : public IFile {
 public:
  // Empty file with room for 50 bytes, so small records need no reallocation.
  MemoryFileAppenable();
  // size bytes of unset content (size and capacity both size), position 0.
  explicit MemoryFileAppenable(size_t size);
  // Adopts a block of size bytes allocated with malloc; the file frees it.
  MemoryFileAppenable(char* data, size_t size);
  ~MemoryFileAppenable() override;

  MemoryFileAppenable(const MemoryFileAppenable&) = delete;
  MemoryFileAppenable& operator=(const MemoryFileAppenable&) = delete;

  const char* GetPointerConst() const override { return m_data; }
  char* GetPointer() override { return m_data; }
  bool Open(const boost::filesystem::path& path, MODE mode) override { return false; }
  bool Valid() const override { return m_data != nullptr; }
  void Seek(size_t position) const override { m_position = position; }
  size_t Tell() const override { return m_position; }
  size_t GetSize() const override { return m_size; }
  bool Read(char* buffer, size_t size, size_t* read = nullptr) const override;
  bool Write(const wchar_t* data, size_t size) override { return false; }
  // Grows the file when the write ends at or past the size; bytes skipped by
  // a seek past the end read as zero. A growth that cannot be made (size
  // overflow, allocation failure) answers false and keeps the content.
  bool Write(const char* data, size_t size) override;

  // Bytes allocated; after any growth strictly greater than the size.
  size_t GetCapacity() const { return m_capacity; }
  // Drops the bytes from size on (the block is kept); a position past the
  // new end moves to it. Answers false, changing nothing, when size is
  // larger than the file.
  bool Truncate(size_t size);

 private:
  char* m_data = nullptr;  // owned, C allocator
  size_t m_size = 0;
  size_t m_capacity = 0;
  mutable size_t m_position = 0;
};

class MemoryFileNoCopy : public IFile {
 public:
  // A view of a writable buffer: writes within the size go into it.
  MemoryFileNoCopy(char* data, size_t size);
  // A view of read-only bytes (a packet, a stored value): writes answer false.
  MemoryFileNoCopy(const char* data, size_t size);

  MemoryFileNoCopy(const MemoryFileNoCopy&) = delete;
  MemoryFileNoCopy& operator=(const MemoryFileNoCopy&) = delete;

  const char* GetPointerConst() const override { return m_data; }
  // Always null: the bytes belong to the caller.
  char* GetPointer() override { return nullptr; }
  bool Open(const boost::filesystem::path& path, MODE mode) override { return false; }
  bool Valid() const override { return m_data != nullptr; }
  void Seek(size_t position) const override { m_position = position; }
  size_t Tell() const override { return m_position; }
  size_t GetSize() const override { return m_size; }
  bool Read(char* buffer, size_t size, size_t* read = nullptr) const override;
  bool Write(const wchar_t* data, size_t size) override { return false; }
  bool Write(const char* data, size_t size) override;

 private:
  const char* m_data = nullptr;  // not owned
  char* m_writable = nullptr;    // the same buffer when the caller gave it writable
  size_t m_size = 0;
  mutable size_t m_position = 0;
};

}  // namespace SB
