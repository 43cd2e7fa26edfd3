#include "SBFramework/SBFileSystem/SBFileHandle.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <new>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace SB {

namespace {

// LZ4's largest input; the record's count and LZ4's sizes are int32.
constexpr size_t kMaxBlockSize = LZ4_MAX_INPUT_SIZE;
static_assert(kMaxBlockSize == 0x7E000000);
constexpr int kCompressionLevel = 9;
// The count of a record whose payload is stored raw.
constexpr int32_t kRawCount = -1;

// Bytes between the position and the end of the file.
size_t BytesLeft(const FileHandle& file) {
  size_t size = file.GetSize();
  size_t position = file.Tell();
  return position < size ? size - position : 0;
}

}  // namespace

bool FileHandle::Truncate(size_t size) {
  auto* memory = dynamic_cast<MemoryFileAppenable*>(m_file.get());
  return memory && memory->Truncate(size);
}

bool FileHandle::ReadString(std::string& text) const {
  int32_t length = 0;
  if (!ReadInt(length)) return false;
  // Checked before sizing the string: a damaged length must not allocate.
  if (length < 0 || static_cast<size_t>(length) > BytesLeft(*this)) return false;
  text.resize(static_cast<size_t>(length));
  return Read(text.data(), text.size());
}

void FileHandle::ReadLine(std::string& line, char delimiter) const {
  line.clear();
  char c = 0;
  while (Read(&c, 1)) {
    if (c == delimiter) break;
    line.push_back(c);
  }
  if (delimiter == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
}

std::string FileHandle::ReadAllText() const {
  const size_t start = Tell();
  std::string text(GetSize(), '\0');
  const size_t left = start < text.size() ? text.size() - start : 0;
  size_t read = 0;
  if (left > 0 && !Read(text.data(), left, &read)) {
    // Zeros in place of the missing bytes would pass for the file's text.
    Print(LOG_ERROR, "%s: only %zu of its %zu bytes could be read", m_path.string().c_str(), read,
          left);
    text.resize(std::min(read, left));
  }
  Seek(start);
  return text;
}

bool FileHandle::WriteCompressed(const char* data, size_t size) {
  VLASSERT(size < kMaxBlockSize, "Block of %zu bytes is too large to compress", size);
  if (size >= kMaxBlockSize) return false;

  int compressed = 0;
  if (size > 0) {
    const int capacity = LZ4_compressBound(static_cast<int>(size)) + 4;
    std::unique_ptr<char[]> work(new (std::nothrow) char[capacity]);
    if (!work) return false;
    compressed =
        LZ4_compress_HC(data, work.get(), static_cast<int>(size), capacity, kCompressionLevel);
    // 0 is a compressor failure: store raw rather than write an empty block.
    if (compressed > 0 && static_cast<size_t>(compressed) < size) {
      return WriteInt(compressed) && Write(work.get(), static_cast<size_t>(compressed));
    }
  }
  return WriteInt(kRawCount) && Write(data, size);
}

bool FileHandle::ReadCompressed(char* destination, size_t size, size_t* read) const {
  if (read) *read = 0;
  VLASSERT(size < kMaxBlockSize, "Block of %zu bytes is too large to decompress", size);
  if (size >= kMaxBlockSize) return false;

  int32_t count = 0;
  if (!ReadInt(count)) return false;
  if (count <= 0) return Read(destination, size, read);

  // The count comes from the file: check it against what is left and against
  // what LZ4 could ever produce for size bytes before allocating for it.
  if (static_cast<size_t>(count) > BytesLeft(*this) ||
      count > LZ4_compressBound(static_cast<int>(size))) {
    return false;
  }
  std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(count)]);
  if (!block || !Read(block.get(), static_cast<size_t>(count))) return false;

  // The bounded decoder takes the whole of count bytes as one block; the
  // result must be exactly size bytes.
  const int decoded = LZ4_decompress_safe(block.get(), destination, count, static_cast<int>(size));
  if (decoded < 0 || static_cast<size_t>(decoded) != size) return false;
  if (read) *read = size;
  return true;
}

}  // namespace SB
