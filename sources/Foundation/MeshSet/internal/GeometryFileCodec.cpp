/*
 * Turns the vertex and index data of one mesh into the flat bytes of a geometry file and back,
 * with LZ4 for the two blobs and POSIX calls for the disk. On the way out, both blobs are
 * compressed, placed in an Encoded, laid out by Write and stored by WriteNewFile. On the way in,
 * Read walks a Cursor over the bytes, has CheckSizes judge the numbers, and allocates and
 * decompresses after that. The functions share no state between calls, and a failure comes back as
 * false, with a reason where there is a `why`.
 */
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <lz4.h>
#include <lz4hc.h>

namespace MeshGeometryFile {

bool WriteNewFile(const std::filesystem::path& path, const char* data, size_t size,
                  std::string& why) {
  // O_EXCL makes the open fail with EEXIST when the name is taken, so an existing file is never
  // truncated or overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done` until the whole buffer
  // is out.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; otherwise a write that makes no progress would keep the loop
    // spinning.
    if (n <= 0) {
      why = n < 0 ? std::strerror(errno) : "nothing more could be written";
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // A successful write may leave the data in the kernel's cache, so a true result has to wait for
  // fsync.
  if (::fsync(fd) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Some file systems report a late write error at close, so its result decides the answer as
  // well.
  if (::close(fd) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// Copies the value in the machine's own byte order; Cursor::Int reads it back the same way.
void PutInt(std::vector<char>& out, int32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

void PutFloat(std::vector<char>& out, float value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

// Reads forward through a buffer it does not own. m_position never passes m_size, so the unsigned
// subtraction m_size - m_position cannot wrap; each read tests the bytes left before it moves.
class Cursor {
 public:
  Cursor(const char* data, size_t size) : m_data(data), m_size(size) {}
  bool Int(int32_t& value) {
    if (m_size - m_position < 4) return false;
    std::memcpy(&value, m_data + m_position, 4);
    m_position += 4;
    return true;
  }
  bool Float(float& value) {
    if (m_size - m_position < 4) return false;
    std::memcpy(&value, m_data + m_position, 4);
    m_position += 4;
    return true;
  }
  // A length-prefixed blob, left in place.
  bool Blob(const char*& start, size_t& length, std::string& why, const char* what) {
    int32_t n = 0;
    if (!Int(n)) {
      why = std::string("the file ends before the length of the ") + what;
      return false;
    }
    // The sign is tested first, because a negative length cast to size_t would become huge. With
    // 10 bytes left, a length of 10 passes and 11 is refused.
    if (n < 0 || static_cast<size_t>(n) > m_size - m_position) {
      why = std::string("the ") + what + " claims " + std::to_string(n) + " bytes, but " +
            std::to_string(m_size - m_position) + " follow";
      return false;
    }
    start = m_data + m_position;
    length = static_cast<size_t>(n);
    m_position += length;
    return true;
  }

 private:
  const char* m_data;
  size_t m_size;
  size_t m_position = 0;
};

// The most an LZ4 block of n bytes can decode to (each byte of a match run
// extends the match by at most 255 bytes).
uint64_t MostDecodedFrom(size_t blockSize) { return static_cast<uint64_t>(blockSize) * 255u + 16u; }

}  // namespace

bool Compress(const void* data, size_t size, size_t slack, std::vector<char>& out) {
  // LZ4 takes its sizes as int; this test keeps the casts below from overflowing.
  if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return false;
  static const char kNothing = 0;
  // An empty vector may hand over a null pointer; LZ4 then gets a valid address, from which it
  // reads nothing as long as size is 0.
  if (!data) data = &kNothing;
  const int bound = LZ4_compressBound(static_cast<int>(size));
  out.resize(static_cast<size_t>(bound) + slack);
  // An empty input still gives a block (one token).
  const int n = LZ4_compress_HC(static_cast<const char*>(data), out.data(), static_cast<int>(size),
                                static_cast<int>(out.size()), 9);
  if (n <= 0) return false;
  // The buffer was sized for the worst case plus the slack; cut it to the bytes the encoder really
  // produced.
  out.resize(static_cast<size_t>(n));
  return true;
}

bool CompressFast(const void* data, size_t size, std::vector<char>& out) {
  if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return false;
  static const char kNothing = 0;
  if (!data) data = &kNothing;
  out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))));
  const int n = LZ4_compress_default(static_cast<const char*>(data), out.data(),
                                     static_cast<int>(size), static_cast<int>(out.size()));
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

bool Decompress(const char* block, size_t blockSize, void* out, size_t size) {
  if (blockSize > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      size > static_cast<size_t>(std::numeric_limits<int>::max()))
    return false;
  // With nothing expected the block is not looked at, so `out` may be null here, as it can be for
  // an empty vector.
  if (size == 0) return true;
  const int n = LZ4_decompress_safe(block, static_cast<char*>(out), static_cast<int>(blockSize),
                                    static_cast<int>(size));
  // LZ4 returns a negative number for a malformed block and the decoded length otherwise, so a
  // block that ends early is caught by the comparison.
  return n >= 0 && static_cast<size_t>(n) == size;
}

std::vector<char> Write(const Encoded& record) {
  std::vector<char> out;
  // The 48 covers the fixed fields: six ints and six floats of 4 bytes each.
  out.reserve(record.vertexBlock.size() + record.indexBlock.size() + 48);
  PutInt(out, static_cast<int32_t>(record.vertexBlock.size()));
  out.insert(out.end(), record.vertexBlock.begin(), record.vertexBlock.end());
  PutInt(out, record.vertexBytes);
  PutInt(out, record.stride);
  PutInt(out, static_cast<int32_t>(record.indexBlock.size()));
  out.insert(out.end(), record.indexBlock.begin(), record.indexBlock.end());
  PutInt(out, record.indexBytes);
  PutInt(out, record.bytesPerIndex);
  for (int i = 0; i < 3; ++i) PutFloat(out, record.boxMin[i]);
  for (int i = 0; i < 3; ++i) PutFloat(out, record.boxMax[i]);
  return out;
}

bool CheckSizes(int32_t stride, int32_t vertexBytes, size_t vertexBlockSize, int32_t bytesPerIndex,
                int32_t indexBytes, size_t indexBlockSize, const float box[6], std::string& why) {
  // This comes first because the stride is a divisor below; a stride of 0 would divide by zero.
  if (stride < 4 || stride > 7) {
    why = "the stride is " + std::to_string(stride) + " floats per vertex (4 to 7 are possible)";
    return false;
  }
  // With a stride of 6 a vertex takes 24 bytes: 72 bytes pass as 3 vertices, 80 are refused.
  if (vertexBytes < 0 || vertexBytes % (stride * 4) != 0) {
    why = "the vertex data size " + std::to_string(vertexBytes) +
          " is not a whole number of vertices of " + std::to_string(stride) + " floats";
    return false;
  }
  if (bytesPerIndex != 2 && bytesPerIndex != 4) {
    why = "the index size is " + std::to_string(bytesPerIndex) + " bytes (2 or 4 are possible)";
    return false;
  }
  // A triangle takes 6 bytes with 2-byte indices and 12 with 4-byte ones; zero bytes, an empty
  // mesh, pass.
  if (indexBytes < 0 || indexBytes % (bytesPerIndex * 3) != 0) {
    why =
        "the index data size " + std::to_string(indexBytes) + " is not a whole number of triangles";
    return false;
  }
  // Keeps a tiny file from asking for a huge allocation: a block of 100 bytes can claim at most
  // 100 x 255 + 16 = 25516. The casts are sound because negative sizes were refused above.
  if (static_cast<uint64_t>(vertexBytes) > MostDecodedFrom(vertexBlockSize) ||
      static_cast<uint64_t>(indexBytes) > MostDecodedFrom(indexBlockSize)) {
    why = "a data size is larger than its compressed block can hold";
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    const float v = box[i];
    if (!std::isfinite(v)) {
      why = "the bounding box is not finite";
      return false;
    }
  }

  return true;
}

// `out` is cleared at the start and again after a failed decode or index check, so a false result
// leaves an empty Decoded and no half-filled geometry.
bool Read(const char* data, size_t size, Decoded& out, std::string& why) {
  out = Decoded();
  Cursor cursor(data, size);
  const char* vertexBlock = nullptr;
  size_t vertexBlockSize = 0;
  if (!cursor.Blob(vertexBlock, vertexBlockSize, why, "vertex data")) return false;
  int32_t vertexBytes = 0, stride = 0;
  if (!cursor.Int(vertexBytes) || !cursor.Int(stride)) {
    why = "the file ends inside the vertex sizes";
    return false;
  }
  const char* indexBlock = nullptr;
  size_t indexBlockSize = 0;
  if (!cursor.Blob(indexBlock, indexBlockSize, why, "index data")) return false;
  int32_t indexBytes = 0, bytesPerIndex = 0;
  if (!cursor.Int(indexBytes) || !cursor.Int(bytesPerIndex)) {
    why = "the file ends inside the index sizes";
    return false;
  }
  float box[6];
  for (float& v : box) {
    if (!cursor.Float(v)) {
      why = "the file ends inside the bounding box";
      return false;
    }
  }

  if (!CheckSizes(stride, vertexBytes, vertexBlockSize, bytesPerIndex, indexBytes, indexBlockSize,
                  box, why))
    return false;

  out.stride = stride;
  out.vertexCount = vertexBytes / (stride * 4);
  out.bytesPerIndex = bytesPerIndex;
  out.indexCount = indexBytes / bytesPerIndex;
  out.boxMin = glm::vec3(box[0], box[1], box[2]);
  out.boxMax = glm::vec3(box[3], box[4], box[5]);
  // The size is a multiple of stride x 4, so dividing by 4 loses nothing and the buffer holds
  // exactly the bytes Decompress may write.
  out.vertices.resize(static_cast<size_t>(vertexBytes) / 4);
  if (!Decompress(vertexBlock, vertexBlockSize, out.vertices.data(),
                  static_cast<size_t>(vertexBytes))) {
    why = "the vertex data do not decode to " + std::to_string(vertexBytes) + " bytes";
    out = Decoded();
    return false;
  }
  const uint32_t vertexCount = static_cast<uint32_t>(out.vertexCount);
  bool inRange = true;
  if (bytesPerIndex == 2) {
    out.indices16.resize(static_cast<size_t>(out.indexCount));
    if (!Decompress(indexBlock, indexBlockSize, out.indices16.data(),
                    static_cast<size_t>(indexBytes))) {
      why = "the index data do not decode to " + std::to_string(indexBytes) + " bytes";
      out = Decoded();
      return false;
    }
    for (uint16_t i : out.indices16) inRange &= i < vertexCount;
  } else {
    out.indices32.resize(static_cast<size_t>(out.indexCount));
    if (!Decompress(indexBlock, indexBlockSize, out.indices32.data(),
                    static_cast<size_t>(indexBytes))) {
      why = "the index data do not decode to " + std::to_string(indexBytes) + " bytes";
      out = Decoded();
      return false;
    }
    // The cast turns a negative index into a large one, -1 into 4294967295, so one comparison
    // refuses both ends of the range.
    for (int32_t i : out.indices32) inRange &= static_cast<uint32_t>(i) < vertexCount;
  }
  if (!inRange) {
    why = "an index lies beyond the " + std::to_string(vertexCount) + " vertices";
    out = Decoded();
    return false;
  }
  return true;
}

}  // namespace MeshGeometryFile
