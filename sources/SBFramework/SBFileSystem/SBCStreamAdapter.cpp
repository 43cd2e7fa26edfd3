/*
 * Lets C code that works on FILE pointers use the engine's FileHandle objects. Opening puts a
 * handle on the heap, enters its address in a shared set and returns that address cast to FILE*.
 * Reading, seeking and telling look the address up first: a hit is cast back to the handle, a miss
 * goes to the C runtime. Closing removes the entry and deletes the handle, so no other call may
 * still be using that stream.
 */
#include "SBFramework/SBFileSystem/SBCStreamAdapter.h"

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace SB {

namespace {

// The streams opened and not yet closed; lives for the whole process.
struct StreamRegistry {
  std::mutex mutex;
  std::unordered_set<const void*> streams;  // guarded by mutex
};

StreamRegistry& Registry() {
  // Never deleted, so a stream closed during static destruction still finds a living mutex and
  // set.
  static StreamRegistry* registry = new StreamRegistry;
  return *registry;
}

// The handle behind a stream of the adapter, or null for a foreign stream.
FileHandle* Find(FILE* stream) {
  StreamRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Only the address is compared, so a foreign stream is never dereferenced as a handle.
  if (!registry.streams.count(stream)) return nullptr;
  return reinterpret_cast<FileHandle*>(stream);
}

IFile::MODE ModeOf(const char* mode) {
  if (!mode) return IFile::FILE_READ;
  if (std::strcmp(mode, "r+") == 0) return IFile::FILE_READ_UPDATE;
  if (std::strcmp(mode, "w") == 0) return IFile::FILE_WRITE;
  if (std::strcmp(mode, "w+") == 0) return IFile::FILE_WRITE_UPDATE;
  if (std::strcmp(mode, "a") == 0) return IFile::FILE_APPEND;
  if (std::strcmp(mode, "a+") == 0) return IFile::FILE_APPEND_UPDATE;
  return IFile::FILE_READ;
}

}  // namespace

FILE* StreamHookOpen(const char* path, const char* mode) {
  if (!path) return nullptr;
  const IFile::MODE fileMode = ModeOf(mode);
  StreamRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::unique_ptr<FileHandle> handle;
  try {
    handle = std::make_unique<FileHandle>(
        FileSystem::OpenFileAuto(boost::filesystem::path(path), fileMode));
  } catch (const std::exception&) {
    // No exception may cross into the C library that called us.
    return nullptr;
  }
  if (!handle->Valid()) return nullptr;
  FileHandle* raw = handle.release();
  registry.streams.insert(raw);
  return reinterpret_cast<FILE*>(raw);
}

int StreamHookClose(FILE* stream) {
  if (!stream) return EOF;
  {
    StreamRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.streams.find(stream);
    if (found != registry.streams.end()) {
      // The entry must go with the handle: a later C stream may get the same address and would be
      // taken for a handle.
      registry.streams.erase(found);
      delete reinterpret_cast<FileHandle*>(stream);
      return 0;
    }
  }
  return std::fclose(stream);
}

size_t StreamHookRead(void* buffer, size_t size, size_t count, FILE* stream) {
  FileHandle* handle = Find(stream);
  if (!handle) return stream ? std::fread(buffer, size, count, stream) : 0;
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return 0;
  size_t read = 0;
  // The result is ignored because a short read at the end can answer false while read still holds
  // the bytes delivered.
  handle->Read(static_cast<char*>(buffer), size * count, &read);
  return read;
}

int StreamHookSeek(FILE* stream, long offset, int origin) {
  FileHandle* handle = Find(stream);
  if (!handle) return stream ? std::fseek(stream, offset, origin) : 1;
  long long base = 0;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<long long>(handle->Tell()); break;
    case SEEK_END: base = static_cast<long long>(handle->GetSize()); break;
    default: return 1;
  }
  // Signed, so that -10 from the end of 100 bytes gives 90, and -1 from the start is refused
  // before the cast to size_t makes it huge.
  const long long target = base + offset;
  if (target < 0) return 1;
  handle->Seek(static_cast<size_t>(target));
  return 0;
}

long StreamHookTell(FILE* stream) {
  FileHandle* handle = Find(stream);
  if (!handle) return stream ? std::ftell(stream) : -1L;
  return static_cast<long>(handle->Tell());
}

}  // namespace SB
