#pragma once
// The engine's one abstraction of a byte file with a current position.
//
// Everything that moves bytes (binary streams, ZIP reader and writer, project
// storage, packets) does so through an IFile held by an SB::FileHandle.
// Implementations: DiskFile (SBDiskFile.h) and the memory files
// (SBMemoryFile.h).
//
// Failures are reported only through results (false, 0, null); nothing here
// logs or throws. A file object is used by one thread at a time; copies of a
// handle share the object and its position, so callers that share a file
// across threads serialise their access themselves.

#include <cstddef>

#include <boost/filesystem/path.hpp>

namespace SB {

class IFile {
 public:
  // How a disk file is opened. The values are part of the host interface.
  enum MODE {
    FILE_READ = 0,           // "rb"
    FILE_WRITE = 1,          // "wb"
    FILE_APPEND = 2,         // "ab"
    FILE_APPEND_PLUS = 3,    // "a+b"
    FILE_READ_UPDATE = 4,    // "r+b"
    FILE_WRITE_UPDATE = 5,   // "w+b"
    FILE_APPEND_UPDATE = 6,  // "a+b" (the same as FILE_APPEND_PLUS)
  };

  // The order of these virtual operations is the layout the host relies on;
  // do not reorder or insert.
  virtual ~IFile() = default;

  // Start of the file's bytes in memory, or null when it has no memory image.
  virtual const char* GetPointerConst() const = 0;
  // Writable start of the bytes, or null.
  virtual char* GetPointer() = 0;
  // (Re)opens the file on a path; memory files answer false.
  virtual bool Open(const boost::filesystem::path& path, MODE mode) = 0;
  // True when the file can be used.
  virtual bool Valid() const = 0;
  // Sets the position to an absolute offset from the start. Position is state
  // of the file object, not of its content, hence const.
  virtual void Seek(size_t position) const = 0;
  virtual size_t Tell() const = 0;
  virtual size_t GetSize() const = 0;
  // Copies up to size bytes from the position; read (when given) receives the
  // count copied. True only when all size bytes were copied.
  virtual bool Read(char* buffer, size_t size, size_t* read = nullptr) const = 0;
  // Writes size BYTES (not characters) from data, like the narrow overload.
  virtual bool Write(const wchar_t* data, size_t size) = 0;
  // Writes size bytes at the position; true only when all were written.
  virtual bool Write(const char* data, size_t size) = 0;
  // Pushes buffered bytes to the medium; only disk files buffer.
  virtual void Flush() {}
};

}  // namespace SB
