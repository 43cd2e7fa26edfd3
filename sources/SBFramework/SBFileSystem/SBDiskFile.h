#pragma once
// A file on disk behind a C stream.
//
// Paths are taken in the native (UTF-8) form; the stream uses 64-bit seek and
// tell, so files beyond 4 GB work. The object exists even when the open
// failed; Valid then answers false and reads and writes answer false.
//
// The position and the size are kept here rather than asked of the stream:
// asking costs a system call, and finding the end a seek that throws the
// stream's buffer away, which made every bounded read of the serialisation
// streams (they ask for the bytes left) go to the disk. The size is taken at
// open, grows with this object's writes, and is taken again at every Seek,
// so growth by another writer shows after a seek.

#include <cstdio>

#include "SBFramework/SBFileSystem/SBIFile.h"

namespace SB {

class DiskFile : public IFile {
 public:
  // Opens at once; check Valid.
  DiskFile(const boost::filesystem::path& path, MODE mode);
  // Closes the stream.
  ~DiskFile() override;

  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  const char* GetPointerConst() const override { return nullptr; }
  char* GetPointer() override { return nullptr; }
  // Closes any stream held, then opens path; an unknown mode fails the open.
  bool Open(const boost::filesystem::path& path, MODE mode) override;
  // Opens path for writing from empty (as FILE_WRITE) but refuses a symbolic
  // link in its place instead of writing where it points (errno ELOOP).
  bool CreateNoFollow(const boost::filesystem::path& path);
  bool Valid() const override { return m_file != nullptr; }
  void Seek(size_t position) const override;
  size_t Tell() const override;
  // Does not move the position; no system call.
  size_t GetSize() const override;
  bool Read(char* buffer, size_t size, size_t* read = nullptr) const override;
  bool Write(const wchar_t* data, size_t size) override;
  bool Write(const char* data, size_t size) override;
  void Flush() override;
  // The stream's descriptor, for copies the kernel makes (-1 when not open).
  // Flush before handing it out what this stream wrote.
  int Descriptor() const;

 private:
  void Close();
  // The size of the open file on disk (0 when it cannot be asked).
  size_t SizeOnDisk() const;

  FILE* m_file = nullptr;  // owned; null when not open
  bool m_append = false;   // writes go to the end, wherever the position is
  mutable size_t m_position = 0;
  mutable size_t m_size = 0;
};

}  // namespace SB
