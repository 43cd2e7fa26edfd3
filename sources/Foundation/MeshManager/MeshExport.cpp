// Mesh export: stored meshes written as binary glTF files (textures as PNG
// files in a shared "textures" folder, named by the SHA-256 of their bytes)
// or as OBJ files with their MTL file and PNG texture. The meshes come from
// the stored records, never from what the scene draws.
//
// An export either writes every file it was given or returns false having
// said, on the log, which one was not written and why; a file that could
// not be finished is removed rather than left to pass for a model. The
// progress ends at exactly 100 whatever the outcome: the host drops the
// manager once it sees 100.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tiny_gltf.h>

#include "Capture/CaptureManager.h"
#include "Capture/WritePngFile.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshManager/internal/SideFiles.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "SBFramework/SBHugePages.h"
#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "crypto/SHA256.h"

namespace fs = std::filesystem;

namespace {

// An export's buffers of megabytes on huge pages where the system gives
// them on request: on 4 KB pages most of the time went into the first
// touch of each page of a freshly mapped buffer, one fault per page.
void* AllocateLarge(size_t bytes) {
  using SB::kHugePageBytes;
  if (bytes < kHugePageBytes) return std::malloc(std::max<size_t>(bytes, 1));
  const size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* p = nullptr;
  if (posix_memalign(&p, kHugePageBytes, rounded) != 0) return nullptr;
  SB::AdviseHugePages(p, rounded);
  return p;
}

struct FreeLarge {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

// The bytes of a stored record read from a side file, on large pages.
struct MeshExportBytes {
  std::unique_ptr<char, FreeLarge> data;
  size_t size = 0;
};

// Leaves the elements of a resized vector uninitialised (the decompression
// writes every byte of them anyway) and places large ones on huge pages.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = AllocateLarge(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The stored mesh decompressed: vertex words, indices and the layout.
struct MeshExportGeometry {
  MeshExportGeometry() = default;
  MeshExportGeometry(const MeshExportGeometry&) = delete;
  MeshExportGeometry& operator=(const MeshExportGeometry&) = delete;
  ~MeshExportGeometry() {
    if (indexThread.joinable()) indexThread.join();
  }
  // Waits for the index block (decompressed on a thread of its own) and
  // checks it; false with `why` when it cannot be used.
  bool FinishIndices(std::string& why);

  // The stored record's bytes, which the index block decompresses from:
  // read from a side file, or from an archive or the store.
  MeshExportBytes storedFile;
  std::string stored;
  const char* StoredData() const { return storedFile.data ? storedFile.data.get() : stored.data(); }
  size_t StoredSize() const { return storedFile.data ? storedFile.size : stored.size(); }
  std::thread indexThread;
  std::mutex inflateMutex;
  std::condition_variable inflateDone;
  bool indicesDecompressed = false;  // under inflateMutex
  bool indicesInflated = false;
  uint32_t largestIndex = 0;
  std::vector<float, UninitialisedAllocator<float>> words;
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> indices;
  int32_t stride = 0;  // F, words per vertex
  uint64_t vertexCount = 0;
  int32_t indexSize = 0;  // 2 or 4
  uint64_t indexCount = 0;
  // The box stored with the record (lower corner, upper corner, in the
  // engine's axes), when the record was read in place.
  bool hasStoredBox = false;
  float storedBox[6] = {0, 0, 0, 0, 0, 0};
  bool hasColours = false;
  bool hasTexCoords = false;
  int uWord = 0;  // first texture-coordinate word

  uint32_t Index(uint64_t i) const {
    if (indexSize == 2) {
      uint16_t v = 0;
      std::memcpy(&v, &indices[2 * i], 2);
      return v;
    }
    uint32_t v = 0;
    std::memcpy(&v, &indices[4 * i], 4);
    return v;
  }
  const float* Vertex(uint64_t v) const { return &words[v * static_cast<uint64_t>(stride)]; }
  // Byte b of the packed word w of vertex v.
  uint8_t WordByte(uint64_t v, int w, int b) const {
    uint8_t bytes[4];
    std::memcpy(bytes, &Vertex(v)[w], 4);
    return bytes[b];
  }
};

// The material texture as one image: the layers side by side, left to right.
struct MeshExportTexture {
  Raster image;  // single plane
  int32_t layers = 0;
};

namespace {

constexpr int kGlbTextureLimit = 2048;
// asset.generator of the GLB files written here.
constexpr const char* kGlbGenerator = "Velmora mesh export";
// Items (triangles, vertices) between two looks at the progress and the
// cancel request in the GLB writer.
constexpr uint64_t kStepChunk = 65536;

std::string ExportAfterLastColon(const std::string& key) {
  const size_t colon = key.rfind(':');
  return colon == std::string::npos ? key : key.substr(colon + 1);
}

// The JSON chunk of a model that holds no buffer, as tinygltf writes it
// into a binary glTF file, with the one binary buffer of `binLength` bytes
// added: the library would otherwise copy the whole buffer twice on its way
// out, while the buffer's bytes can go to the file straight from where the
// mesh holds them. Empty when the library's output is not one JSON object.
std::string GlbJsonChunk(tinygltf::TinyGLTF& writer, const tinygltf::Model& model,
                         uint64_t binLength) {
  std::ostringstream glb;
  if (!writer.WriteGltfSceneToStream(&model, glb, false, true)) return std::string();
  const std::string bytes = glb.str();
  uint32_t length = 0, type = 0;
  if (bytes.size() < 20) return std::string();
  std::memcpy(&length, bytes.data() + 12, 4);
  std::memcpy(&type, bytes.data() + 16, 4);
  if (type != 0x4E4F534Au || bytes.size() < 20ull + length) return std::string();
  std::string json = bytes.substr(20, length);
  while (!json.empty() && json.back() == ' ') json.pop_back();
  if (json.size() < 2 || json.front() != '{' || json.back() != '}') return std::string();
  json.insert(json.size() - 1, (json.size() > 2 ? ",\"buffers\":[{\"byteLength\":" :
                                                   "\"buffers\":[{\"byteLength\":") +
                                   std::to_string(binLength) + "}]");
  return json;
}

// A file written beside its path in parts and renamed over the path once
// every byte is written, so that a failed or abandoned write leaves no file
// that passes for a finished one (the partial file is removed).
class WholeFileWriter {
 public:
  explicit WholeFileWriter(const fs::path& path)
      : m_path(path), m_partial(path.string() + ".partial") {
    m_fd = ::open(m_partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) m_why = std::strerror(errno);
  }
  ~WholeFileWriter() { Abandon(); }
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  bool Write(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (m_fd >= 0 && m_why.empty() && size > 0) {
      const ssize_t n = ::write(m_fd, at, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_why = n < 0 ? std::strerror(errno) : "the file could not be written in full";
        break;
      }
      at += n;
      size -= static_cast<size_t>(n);
    }
    return m_fd >= 0 && m_why.empty();
  }
  // Writes at a position of the file without moving the position of Write,
  // from any thread: false with `why`, which Fail then hands to the file.
  bool WriteAt(uint64_t offset, const void* data, size_t size, std::string& why) const {
    const char* at = static_cast<const char*>(data);
    while (m_fd >= 0 && size > 0) {
      const ssize_t n = ::pwrite(m_fd, at, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        why = n < 0 ? std::strerror(errno) : "the file could not be written in full";
        return false;
      }
      at += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return m_fd >= 0;
  }
  // Gives the file its whole size at once, with its blocks, before its
  // bytes are written: writes into blocks the file already holds skip the
  // file system's per-page reservation of blocks to come, a third of the
  // time of writing tens of megabytes into a new file here. Advice only: a
  // file system that cannot do it (or a full disk, which the writes then
  // report) leaves the file as it was.
  void Reserve(uint64_t size) {
    if (m_fd >= 0 && size > 0) (void)::fallocate(m_fd, 0, 0, static_cast<off_t>(size));
  }
  // Makes the commit fail with `why` unless an earlier failure stands.
  void Fail(const std::string& why) {
    if (m_why.empty()) m_why = why;
  }
  // Closes and renames; false with the reason when any step failed.
  bool Commit(std::string& why) {
    if (m_fd >= 0 && ::close(m_fd) != 0 && m_why.empty()) m_why = std::strerror(errno);
    m_fd = -1;
    std::error_code code;
    if (m_why.empty()) {
      fs::rename(m_partial, m_path, code);
      if (!code) {
        m_done = true;
        return true;
      }
      m_why = code.message();
    }
    why = m_why;
    Abandon();
    return false;
  }
  void Abandon() {
    if (m_done) return;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    std::error_code ignored;
    fs::remove(m_partial, ignored);
    m_done = true;
  }

 private:
  fs::path m_path, m_partial;
  int m_fd = -1;
  std::string m_why;
  bool m_done = false;
};

bool WriteFileWhole(const fs::path& path, const std::string& bytes, std::string& why) {
  WholeFileWriter file(path);
  file.Write(bytes.data(), bytes.size());
  return file.Commit(why);
}

// tinygltf must write no image of its own: the images are written by the
// exporter and only referred to by their uri.
bool KeepImageUri(const std::string*, const std::string*, const tinygltf::Image*, bool,
                  std::string*, void*) {
  return false;
}

}  // namespace

// ---- Reading the stored meshes ----

struct MeshManager::ExportSource {
  std::string experiment;
  fs::path folder;
  std::unique_ptr<SB::ZipReader> archive;
};

namespace {

// Bytes [begin, end) of an open file into `to`; false unless all were read.
bool ReadFileRange(int fd, char* to, size_t begin, size_t end) {
  while (begin < end) {
    const ssize_t n = ::pread(fd, to + begin, end - begin, static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    begin += static_cast<size_t>(n);
  }
  return true;
}

// A whole side file into `out`, in one read of its size; a file of
// megabytes in two halves read at once, which copy from the page cache
// faster together than one after the other.
bool ReadSideFile(const fs::path& path, MeshExportBytes& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 0;
  const size_t size = ok ? static_cast<size_t>(info.st_size) : 0;
  if (ok) out.data.reset(static_cast<char*>(AllocateLarge(size)));
  ok = ok && out.data;
  if (ok) {
    char* to = out.data.get();
    const size_t half = size >= (size_t{4} << 20) ? size / 2 : size;
    bool secondRead = true;
    std::thread second;
    if (half < size) {
      try {
        second = std::thread([&] { secondRead = ReadFileRange(fd, to, half, size); });
      } catch (const std::system_error&) {
        secondRead = ReadFileRange(fd, to, half, size);
      }
    }
    const bool firstRead = ReadFileRange(fd, to, 0, half);
    if (second.joinable()) second.join();
    ok = firstRead && secondRead;
  }
  ::close(fd);
  out.size = ok ? size : 0;
  if (!ok) out.data.reset();
  return ok;
}

}  // namespace

bool MeshManager::ReadExportRecord(const ExportSource& source, const std::string& entry,
                                   const std::string& key, std::string& bytes,
                                   MeshExportBytes* sideFile) const {
  bytes.clear();
  if (source.archive && source.archive->IsValid()) {
    const std::string member = source.experiment + "/" + entry;
    if (source.archive->FileExists(boost::filesystem::path(member))) {
      const SB::FileHandle handle = source.archive->OpenFile(boost::filesystem::path(member));
      if (!handle.Valid()) return false;
      if (handle.GetSize() > 0 && handle.GetPointerConst())
        bytes.assign(handle.GetPointerConst(), handle.GetSize());
      return true;
    }
  }
  const fs::path side = source.folder / entry;
  if (!source.folder.empty() && MeshSideFiles::IsRegularFile(side))
    return sideFile ? ReadSideFile(side, *sideFile) : MeshSideFiles::ReadWholeFile(side, bytes);
  const ProjectIO::ComposedKey composed = ProjectIO::ComposedKey::Scoped(source.experiment, key);
  try {
    return composed.Ok() && m_db.ReadExisting(composed.View(), bytes);
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Export: %s cannot be read: %s", ProjectIO::PrintableKey(key).c_str(),
          e.what());
    return false;
  }
}

namespace {

// The fields of a stored geometry record, its two blocks as views into the
// bytes read.
struct GeometryFields {
  const char* vertexData = nullptr;
  int32_t vertexDataSize = 0;
  int32_t vertexByteCount = 0;
  int32_t vertexStride = 0;
  const char* indexData = nullptr;
  int32_t indexDataSize = 0;
  int32_t indexByteCount = 0;
  int32_t bytesPerIndex = -1;
  const char* box = nullptr;  // six floats: the lower corner, then the upper
};

// Reads the record's fields in place, in the order of its stream encoding
// (each block a 32-bit length and its bytes, then the sizes, stride and
// index width, then the box): the blocks are then decompressed straight from
// the bytes read instead of being copied out first. False when the bytes do
// not hold a whole record; the stream decoder then says why.
bool ViewGeometryRecord(const char* bytes, size_t count, GeometryFields& f) {
  size_t at = 0;
  auto integer = [&](int32_t& out) {
    if (count - at < sizeof out) return false;
    std::memcpy(&out, bytes + at, sizeof out);
    at += sizeof out;
    return true;
  };
  auto block = [&](const char*& data, int32_t& size) {
    if (!integer(size) || size < 0 || count - at < static_cast<size_t>(size)) return false;
    data = bytes + at;
    at += static_cast<size_t>(size);
    return true;
  };
  if (!(block(f.vertexData, f.vertexDataSize) && integer(f.vertexByteCount) &&
        integer(f.vertexStride) && block(f.indexData, f.indexDataSize) &&
        integer(f.indexByteCount) && integer(f.bytesPerIndex) && count - at >= 6 * sizeof(float)))
    return false;
  f.box = bytes + at;
  return true;
}

// Decompresses and checks a stored geometry record; false with `why`. With
// `deferIndices` the index block may still be decompressing on return:
// MeshExportGeometry::FinishIndices waits for it and checks it. `bytes` must
// then live as long as `g` (its `stored`).
bool DecodeExportGeometry(const char* bytes, size_t size, MeshExportGeometry& g,
                          bool deferIndices, std::string& why) {
  GeometryFields record;
  MeshGeometryRecord decoded;
  if (!ViewGeometryRecord(bytes, size, record)) {
    if (!MeshSideFiles::DecodeGeometryRecord(std::string(bytes, size), decoded, why))
      return false;
    record.vertexData = decoded.m_vertexData.data();
    record.vertexDataSize = static_cast<int32_t>(decoded.m_vertexData.size());
    record.vertexByteCount = decoded.m_vertexByteCount;
    record.vertexStride = decoded.m_vertexStride;
    record.indexData = decoded.m_indexData.data();
    record.indexDataSize = static_cast<int32_t>(decoded.m_indexData.size());
    record.indexByteCount = decoded.m_indexByteCount;
    record.bytesPerIndex = decoded.m_bytesPerIndex;
  }
  const int32_t f = record.vertexStride;
  if (f < 4 || f > 7) {
    why = "it has " + std::to_string(f) + " words per vertex (4 to 7 are known)";
    return false;
  }
  if (record.bytesPerIndex != 2 && record.bytesPerIndex != 4) {
    why = "its indices are neither 16 nor 32 bits wide";
    return false;
  }
  if (record.vertexByteCount < 0 || record.vertexByteCount % (4 * f) != 0 ||
      record.indexByteCount < 0 || record.indexByteCount % (3 * record.bytesPerIndex) != 0) {
    why = "its recorded sizes do not hold whole vertices and triangles";
    return false;
  }
  g.stride = f;
  g.indexSize = record.bytesPerIndex;
  g.hasStoredBox = record.box != nullptr;
  if (record.box) std::memcpy(g.storedBox, record.box, sizeof g.storedBox);
  g.words.resize(static_cast<size_t>(record.vertexByteCount) / 4);
  g.indices.resize(static_cast<size_t>(record.indexByteCount));
  auto inflate = [](const char* block, int32_t blockSize, void* out, int32_t size) {
    if (size == 0) return true;
    const int n = LZ4_decompress_safe(block, static_cast<char*>(out), blockSize, size);
    return n == size;
  };
  const uint64_t vertexCount =
      static_cast<uint64_t>(record.vertexByteCount) / (4u * static_cast<unsigned>(f));
  g.vertexCount = vertexCount;
  g.indexCount =
      static_cast<uint64_t>(record.indexByteCount) / static_cast<unsigned>(g.indexSize);
  g.hasColours = f == 5 || f == 7;
  g.hasTexCoords = f >= 6;
  g.uWord = f == 7 ? 5 : 4;
  // The two blocks decompress at once: the index block and its largest
  // index on a thread of its own, the vertex block here.
  auto indexPart = [&g, inflate, data = record.indexData, size = record.indexDataSize,
                    bytes = record.indexByteCount] {
    const bool inflated = inflate(data, size, g.indices.data(), bytes);
    {
      std::lock_guard<std::mutex> lock(g.inflateMutex);
      g.indicesInflated = inflated;
      g.indicesDecompressed = true;
    }
    g.inflateDone.notify_all();
    if (!inflated) return;
    // In one pass the compiler vectorises; the offending index is looked
    // for only when there is one.
    uint32_t largest = 0;
    const uint8_t* raw = g.indices.data();
    if (g.indexSize == 2) {
      for (uint64_t i = 0; i < g.indexCount; ++i) {
        uint16_t v;
        std::memcpy(&v, raw + 2 * i, 2);
        largest = std::max<uint32_t>(largest, v);
      }
    } else {
      for (uint64_t i = 0; i < g.indexCount; ++i) {
        uint32_t v;
        std::memcpy(&v, raw + 4 * i, 4);
        largest = std::max(largest, v);
      }
    }
    g.largestIndex = largest;
  };
  try {
    g.indexThread = std::thread(indexPart);
  } catch (const std::system_error&) {
    indexPart();
  }
  const bool wordsInflated =
      inflate(record.vertexData, record.vertexDataSize, g.words.data(), record.vertexByteCount);
  // Blocks read by the stream decoder live only in this call.
  const bool deferred = deferIndices && decoded.m_indexData.empty();
  if (!wordsInflated || !deferred) {
    std::string indexWhy;
    const bool indicesUsable = g.FinishIndices(indexWhy);
    if (!wordsInflated) {
      why = "its vertex or index block does not decompress to its recorded size";
      return false;
    }
    if (!indicesUsable) {
      why = indexWhy;
      return false;
    }
  }
  return true;
}

}  // namespace

bool MeshExportGeometry::FinishIndices(std::string& why) {
  if (indexThread.joinable()) indexThread.join();
  if (!indicesInflated) {
    why = "its vertex or index block does not decompress to its recorded size";
    return false;
  }
  if (indexCount > 0 && largestIndex >= vertexCount) {
    for (uint64_t i = 0; i < indexCount; ++i) {
      if (Index(i) >= vertexCount) {
        why = "a triangle refers to vertex " + std::to_string(Index(i)) + " of " +
              std::to_string(vertexCount);
        return false;
      }
    }
  }
  return true;
}

namespace {

// The material's image stack, or an invalid raster when it has none.
Raster DecodeMaterialImage(const MeshMaterialRecord& material) {
  if (material.m_size.z < 1 || material.m_textureBlob.empty() ||
      !Raster::IsValidDataType(material.m_pixelFormat))
    return Raster();
  Raster stack = Raster::ConstructEmpty(static_cast<Raster::DataType>(material.m_pixelFormat),
                                        material.m_size);
  if (!stack.Valid()) return Raster();
  std::vector<uint8_t> decoded;
  if (material.m_compressedSize == -1) {
    decoded = material.m_textureBlob;
  } else {
    decoded.resize(static_cast<size_t>(std::max(material.m_rawSize, 0)));
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(material.m_textureBlob.data()),
                                      reinterpret_cast<char*>(decoded.data()),
                                      static_cast<int>(material.m_textureBlob.size()),
                                      static_cast<int>(decoded.size()));
    if (n != material.m_rawSize) {
      Print(LOG_ERROR,
            "Error while decompressing texture image to export (uncompressedSize == compSize "
            "does not hold: %d of %d bytes); the decoded bytes are written.",
            n, material.m_rawSize);
    }
    decoded.resize(static_cast<size_t>(std::max(n, 0)));
  }
  std::memcpy(stack.GetData(), decoded.data(),
              std::min<size_t>(decoded.size(), static_cast<size_t>(stack.GetDataSize())));
  return stack;
}

// The layers of the stack side by side in one image, resized first so that
// the larger side is at most `limit` (0 for no limit).
Raster LayOutLayers(const Raster& stack, int limit) {
  Raster source = stack;
  glm::ivec3 size = stack.GetSize();
  const int larger = std::max(size.x, size.y);
  if (limit > 0 && larger > limit) {
    const double scale = static_cast<double>(limit) / larger;
    auto side = [&](int s) {
      const int r = static_cast<int>(s * scale);
      return r < 2 ? 1 : r;
    };
    size = glm::ivec3(side(size.x), side(size.y), size.z);
    source = stack.Resize(size, true);
  }
  if (size.z == 1) return source;
  Raster atlas =
      Raster::ConstructEmpty(source.GetDataType(), glm::ivec3(size.x * size.z, size.y, 1));
  for (int k = 0; k < size.z; ++k) {
    const Raster layer = source.Crop(glm::ivec3(0, 0, k), glm::ivec3(size.x, size.y, 1));
    atlas.Place(layer, glm::ivec3(k * size.x, 0, 0));
  }
  return atlas;
}

}  // namespace

bool MeshManager::ReadExportMesh(const ExportSource& source, const std::string& name,
                                 MeshExportGeometry& geometry, MeshExportTexture& texture,
                                 bool deferIndices) const {
  if (!ReadExportRecord(source, name, "meshes::" + name, geometry.stored, &geometry.storedFile)) {
    Print(LOG_ERROR,
          "Export: the mesh \"%s\" has no stored geometry (no side file, archive entry or store "
          "record); it is not exported.",
          ProjectIO::PrintableKey(name).c_str());
    return false;
  }
  std::string why;
  if (!DecodeExportGeometry(geometry.StoredData(), geometry.StoredSize(), geometry, deferIndices,
                            why)) {
    Print(LOG_ERROR,
          "Export: the stored geometry of mesh \"%s\" cannot be read (%s); it is not "
          "exported.",
          ProjectIO::PrintableKey(name).c_str(), why.c_str());
    return false;
  }
  texture = MeshExportTexture();
  if (!geometry.hasTexCoords) return true;
  // The material goes with the mesh's own name: a destination named
  // otherwise still gets the mesh's texture.
  const std::string entry = MeshSideFiles::MaterialNameToRead(name, [&](const std::string& file) {
    if (source.archive && source.archive->IsValid())
      return source.archive->FileExists(boost::filesystem::path(source.experiment + "/" + file));
    return !source.folder.empty() && MeshSideFiles::IsRegularFile(source.folder / file);
  });
  std::string materialBytes;
  if (!ReadExportRecord(source, entry, "meshMaterials::" + name, materialBytes)) return true;
  MeshMaterialRecord material;
  if (!MeshSideFiles::DecodeMaterialRecord(materialBytes, material, why)) {
    Print(LOG_ERROR,
          "Export: the material of mesh \"%s\" cannot be read (%s); it is exported "
          "without its texture.",
          ProjectIO::PrintableKey(name).c_str(), why.c_str());
    return true;
  }
  texture.image = DecodeMaterialImage(material);
  texture.layers = texture.image.Valid() ? material.m_size.z : 0;
  return true;
}

// ---- Shared steps ----

bool MeshManager::PrepareExport(const std::vector<std::string>& names,
                                const std::vector<fs::path>& destinations, ExportSource& source) {
  {
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    m_ioItemName.clear();
  }
  m_ioProgress.store(0.0f);
  m_ioItemsTotal.store(static_cast<int32_t>(destinations.size()));
  m_ioItemsDone.store(0);
  m_ioStepsTotal = 0;
  m_ioStepsDone = 0;
  if (names.size() != destinations.size()) {
    Print(LOG_ERROR,
          "Export: %zu mesh names were given with %zu destinations; nothing is exported.",
          names.size(), destinations.size());
    return false;
  }
  for (const std::string& name : names) {
    if (const std::string why = SurfaceMesh::CheckName(name); !why.empty()) {
      Print(LOG_ERROR, "Export: \"%s\" cannot name a stored mesh (%s); nothing is exported.",
            ProjectIO::PrintableKey(name).c_str(), why.c_str());
      return false;
    }
  }
  try {
    source.experiment = m_db.ReadCurrentExperimentName();
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Export: the project's experiment cannot be read (%s); nothing is exported.",
          e.what());
    return false;
  }
  if (SurfaceMesh::CheckName(source.experiment).empty() && !m_meshFolder.empty())
    source.folder = m_meshFolder / source.experiment;
  // 2.
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meshColours.clear();
    const ProjectIO::ComposedKey prefix = m_db.ScopedKey("meshColors::");
    if (prefix.Ok()) {
      for (ProjectIO::DBIterator it(m_db, prefix.c_str()); it.IsValid(); it.Next()) {
        const std::string_view value = it.GetValueView();
        if (value.size() < 12) continue;
        glm::vec3 c;
        std::memcpy(&c, value.data(), 12);
        m_meshColours[ExportAfterLastColon(it.GetKey())] = c;
      }
    }
  }
  // 3.
  for (const std::string& name : names) {
    std::string meta;
    const ProjectIO::ComposedKey key = m_db.ScopedKey(("meshMeta::" + name).c_str());
    if (key.Ok() && m_db.ReadExisting(key.View(), meta) && meta.size() >= 8) {
      int32_t counts[2];
      std::memcpy(counts, meta.data(), 8);
      m_ioStepsTotal += std::max(counts[0], 0) + std::max(counts[1], 0);
    }
  }
  // 4.
  if (m_isSigned) {
    std::error_code code;
    if (fs::exists(m_meshArchivePath, code)) {
      const SB::FileHandle archive =
          SB::FileSystem::OpenFile(boost::filesystem::path(m_meshArchivePath.string()),
                                   SB::IFile::FILE_READ, SB::Location::WorkingDir);
      if (archive.Valid()) source.archive = std::make_unique<SB::ZipReader>(archive);
    }
  }
  return true;
}

bool MeshManager::ExportSteps(int64_t n, bool cap99) {
  m_ioStepsDone += n;
  if (m_ioStepsTotal > 0) {
    float p = static_cast<float>(static_cast<double>(m_ioStepsDone) /
                                 static_cast<double>(m_ioStepsTotal) * 100.0);
    p = std::min(p, cap99 ? 99.0f : 100.0f);
    m_ioProgress.store(p, std::memory_order_relaxed);
  }
  return !(m_ioCancel.load(std::memory_order_relaxed) && m_ioCancel.exchange(false));
}

glm::vec3 MeshManager::ExportColour(const std::string& name, bool& found) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_meshColours.find(name);
  found = it != m_meshColours.end();
  return found ? it->second : glm::vec3(255.0f);
}

// ---- GLB ----

bool MeshManager::WriteMeshGLBs(std::vector<std::string> names,
                                std::vector<fs::path> destinations) {
  ExportSource source;
  if (!PrepareExport(names, destinations, source)) {
    m_ioProgress.store(100.0f);
    return false;
  }
  bool complete = true;
  for (size_t i = 0; i < destinations.size(); ++i) {
    const std::string& name = names[i];
    MeshExportGeometry g;
    MeshExportTexture texture;
    m_ioItemsDone.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(m_ioNameMutex);
      m_ioItemName = destinations[i].filename().string();
    }
    fs::path out = destinations[i];
    if (out.has_extension()) out.replace_extension(".glb");
    // The index block goes on decompressing while the vertices are
    // converted and the JSON and headers are written.
    if (!ReadExportMesh(source, name, g, texture, true)) {
      complete = false;
      continue;
    }
    auto indicesUsable = [&] {
      std::string why;
      if (g.FinishIndices(why)) return true;
      Print(LOG_ERROR,
            "Export: the stored geometry of mesh \"%s\" cannot be read (%s); it is not "
            "exported.",
            ProjectIO::PrintableKey(name).c_str(), why.c_str());
      return false;
    };
    // A texture is written before the GLB: not for a mesh that fails.
    if (texture.image.Valid() && !indicesUsable()) {
      complete = false;
      continue;
    }
    const uint64_t v = g.vertexCount;
    const uint64_t indexBytes = g.indices.size();
    const uint64_t pad = (4 - indexBytes % 4) % 4;
    const uint64_t total =
        indexBytes + pad + 24 * v + (g.hasColours ? 4 * v : 0) + (g.hasTexCoords ? 8 * v : 0);
    if (total > std::numeric_limits<uint32_t>::max()) {
      Print(LOG_ERROR, "Export: mesh \"%s\" is too large for a GLB file; %s is not written.",
            ProjectIO::PrintableKey(name).c_str(), out.string().c_str());
      complete = false;
      continue;
    }
    // The binary chunk is the stored indices as they are, the padding and
    // the converted vertex arrays.
    // Progress and the cancel request are looked at once per chunk of
    // items: a step per item would cost more than the item.
    auto stepped = [&](uint64_t n, bool cap99) {
      if (ExportSteps(static_cast<int64_t>(n), cap99)) return true;
      m_ioProgress.store(100.0f);
      return false;
    };
    // 2. The triangles' steps (their bytes are the stored indices).
    for (uint64_t t = 0; t < g.indexCount / 3; t += kStepChunk)
      if (!stepped(std::min(kStepChunk, g.indexCount / 3 - t), false)) return false;
    const unsigned char zeros[4] = {0, 0, 0, 0};
    const bool layered = texture.layers > 1;
    // The vertex arrays, one after the other as in the file, converted in
    // chunks of items on a few threads at once (the conversion of a million
    // vertices took longer than their write) into one buffer. This thread
    // writes each run of finished chunks to its place in the file as it
    // comes, and the indices as soon as they are decompressed: one writer,
    // since writes to one file take turns in the kernel and several writers
    // only queued on its lock. Chunk item i of the vertex buffer follows
    // chunk i - 1 in the file. The conversion starts as soon as the vertex
    // block is decompressed; the position chunks, which come first, also
    // give the bounds the JSON is made from.
    struct Array {
      int kind;  // 0 positions, 1 normals, 2 colours, 3 texture coordinates
      uint64_t itemSize, offset;  // offset in the vertex buffer
      bool steps, cap99;
    };
    std::vector<Array> arrays;
    uint64_t vertexBytes = 0;
    auto addArray = [&](int kind, uint64_t itemSize, bool steps, bool cap99) {
      arrays.push_back({kind, itemSize, vertexBytes, steps, cap99});
      vertexBytes += itemSize * v;
    };
    addArray(0, 12, !g.hasTexCoords, false);
    addArray(1, 12, false, false);
    if (g.hasColours) addArray(2, 4, false, false);
    if (g.hasTexCoords) addArray(3, 8, true, true);
    const uint64_t chunks = (v + kStepChunk - 1) / kStepChunk;
    const size_t items = static_cast<size_t>(arrays.size() * chunks);
    auto itemBegin = [&](size_t item) {
      const Array& a = arrays[item / chunks];
      return a.offset + a.itemSize * ((item % chunks) * kStepChunk);
    };
    auto itemEnd = [&](size_t item) {
      const Array& a = arrays[item / chunks];
      return a.offset + a.itemSize * std::min(v, (item % chunks + 1) * kStepChunk);
    };
    bool cancelled = false;  // under stepMutex while the conversion runs
    std::mutex stepMutex;
    std::atomic<bool> stopConversion{false};
    // Under g.inflateMutex, as the index block's state, so that the writer
    // waits on one condition for both.
    std::vector<uint8_t> itemReady(items, 0);
    bool conversionOver = false;
    // Per position chunk, bounds of the positions: low x, y, z, then high.
    // Joined in chunk order they give what one pass over all the positions
    // gives.
    std::vector<std::array<float, 6>> chunkBounds(static_cast<size_t>(chunks));
    auto convert = [&](unsigned char* buffer) {
      auto fill = [&](const Array& a, uint64_t k, unsigned char* out) {
        switch (a.kind) {
          case 1: {
            const float n[3] = {static_cast<float>(static_cast<int8_t>(g.WordByte(k, 3, 0))),
                                static_cast<float>(static_cast<int8_t>(g.WordByte(k, 3, 1))),
                                static_cast<float>(static_cast<int8_t>(g.WordByte(k, 3, 2)))};
            const float length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            float turned[3] = {0.0f, 0.0f, 1.0f};
            if (length2 > 0.0f) {
              const float inverse = 1.0f / std::sqrt(length2);
              turned[0] = n[0] * inverse;
              turned[1] = n[1] * inverse;
              turned[2] = n[2] * inverse;
            }
            std::memcpy(out, turned, 12);
            break;
          }
          case 2: {
            const unsigned char c[4] = {g.WordByte(k, 4, 0), g.WordByte(k, 4, 1),
                                        g.WordByte(k, 4, 2), 255};
            std::memcpy(out, c, 4);
            break;
          }
          default: {
            const float* w = g.Vertex(k);
            float uv[2] = {w[g.uWord], w[g.uWord + 1]};
            if (layered) {
              const float m = static_cast<float>(static_cast<int8_t>(g.WordByte(k, 3, 3)));
              uv[0] = (uv[0] + m) / static_cast<float>(texture.layers);
            }
            std::memcpy(out, uv, 8);
            break;
          }
        }
      };
      try {
        MarchingCubes::Internal::ParallelFor(
            items,
            [&](size_t item) {
              if (stopConversion.load(std::memory_order_relaxed)) return;
              const Array& a = arrays[item / chunks];
              const uint64_t k0 = (item % chunks) * kStepChunk, k1 = std::min(v, k0 + kStepChunk);
              unsigned char* out = buffer + itemBegin(item);
              if (a.kind == 0) {
                // Positions in the engine's own axes, as the OBJ export
                // writes them, so that the two exports overlay; and their
                // bounds.
                float low[3], high[3];
                for (int c = 0; c < 3; ++c) {
                  low[c] = std::numeric_limits<float>::max();
                  high[c] = -std::numeric_limits<float>::max();
                }
                for (uint64_t k = k0; k < k1; ++k, out += 12) {
                  const float* w = g.Vertex(k);
                  const float p[3] = {w[0], w[1], w[2]};
                  std::memcpy(out, p, 12);
                  for (int c = 0; c < 3; ++c) {
                    low[c] = std::min(low[c], p[c]);
                    high[c] = std::max(high[c], p[c]);
                  }
                }
                chunkBounds[static_cast<size_t>(item)] = {low[0], low[1],  low[2],
                                                          high[0], high[1], high[2]};
              } else {
                for (uint64_t k = k0; k < k1; ++k, out += a.itemSize) fill(a, k, out);
              }
              if (a.steps) {
                std::lock_guard<std::mutex> lock(stepMutex);
                if (!cancelled && !stepped(k1 - k0, a.cap99)) cancelled = true;
                if (cancelled) {
                  stopConversion = true;
                  return;
                }
              }
              {
                std::lock_guard<std::mutex> lock(g.inflateMutex);
                itemReady[item] = 1;
              }
              g.inflateDone.notify_all();
            },
            4);
      } catch (...) {
        // A chunk left unconverted ends the writer's wait below.
      }
      {
        std::lock_guard<std::mutex> lock(g.inflateMutex);
        conversionOver = true;
      }
      g.inflateDone.notify_all();
    };
    std::unique_ptr<char, FreeLarge> vertexBuffer(static_cast<char*>(AllocateLarge(vertexBytes)));
    std::thread converter;
    if (vertexBuffer) {
      auto run = [&] { convert(reinterpret_cast<unsigned char*>(vertexBuffer.get())); };
      try {
        converter = std::thread(run);
      } catch (const std::system_error&) {
        run();
      }
    }
    // Every way out of this mesh stops the conversion and waits for it.
    struct StopConversion {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~StopConversion() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    } stopOnExit{stopConversion, converter};
    tinygltf::Model model;
    // 3. One view and one accessor per block.
    auto addView = [&](uint64_t offset, uint64_t length, int stride, int target) {
      tinygltf::BufferView view;
      view.buffer = 0;
      view.byteOffset = static_cast<size_t>(offset);
      view.byteLength = static_cast<size_t>(length);
      view.byteStride = static_cast<size_t>(stride);
      view.target = target;
      model.bufferViews.push_back(view);
      return static_cast<int>(model.bufferViews.size() - 1);
    };
    auto addAccessor = [&](int view, int componentType, int type, uint64_t count, bool normalized) {
      tinygltf::Accessor accessor;
      accessor.bufferView = view;
      accessor.byteOffset = 0;
      accessor.componentType = componentType;
      accessor.type = type;
      accessor.count = static_cast<size_t>(count);
      accessor.normalized = normalized;
      model.accessors.push_back(accessor);
      return static_cast<int>(model.accessors.size() - 1);
    };
    const uint64_t positionsAt = indexBytes + pad;
    addAccessor(addView(0, indexBytes, 0, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                g.indexSize == 2 ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                 : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                TINYGLTF_TYPE_SCALAR, g.indexCount, false);
    const int positions = addAccessor(addView(positionsAt, 12 * v, 0, TINYGLTF_TARGET_ARRAY_BUFFER),
                                      TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, v, false);
    addAccessor(addView(positionsAt + 12 * v, 12 * v, 12, TINYGLTF_TARGET_ARRAY_BUFFER),
                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, v, false);
    uint64_t next = positionsAt + 24 * v;
    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = 1;
    primitive.attributes["NORMAL"] = 2;
    if (g.hasColours) {
      primitive.attributes["COLOR_0"] =
          addAccessor(addView(next, 4 * v, 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, v, true);
      next += 4 * v;
    }
    if (g.hasTexCoords) {
      primitive.attributes["TEXCOORD_0"] =
          addAccessor(addView(next, 8 * v, 8, TINYGLTF_TARGET_ARRAY_BUFFER),
                      TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, v, false);
    }
    primitive.indices = 0;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    // 5.-6. The material.
    if (texture.image.Valid()) {
      const std::string png =
          Raster2PNG(LayOutLayers(texture.image, kGlbTextureLimit).ConvertTo8Bit());
      if (png.empty()) {
        Print(LOG_ERROR,
              "Export: the texture of mesh \"%s\" could not be encoded as PNG; the "
              "export stops before %s.",
              ProjectIO::PrintableKey(name).c_str(), out.string().c_str());
        m_ioProgress.store(100.0f);
        return false;
      }
      const std::string file = sha256(png) + ".png";
      const fs::path folder = fs::absolute(out).parent_path().parent_path() / "textures";
      std::error_code code;
      fs::create_directories(folder, code);
      if (code || !fs::is_directory(folder, code)) {
        Print(LOG_ERROR,
              "Export: the texture folder %s cannot be made (%s); the export stops "
              "before %s.",
              folder.string().c_str(), code ? code.message().c_str() : "not a folder",
              out.string().c_str());
        m_ioProgress.store(100.0f);
        return false;
      }
      std::string why;
      if (!fs::exists(folder / file, code) && !WriteFileWhole(folder / file, png, why)) {
        Print(LOG_ERROR,
              "Export: the texture %s cannot be written (%s); the export stops "
              "before %s.",
              (folder / file).string().c_str(), why.c_str(), out.string().c_str());
        m_ioProgress.store(100.0f);
        return false;
      }
      tinygltf::Image image;
      image.name = fs::path(name).stem().string();
      image.uri = "../textures/" + file;
      model.images.push_back(image);
      tinygltf::Texture gltfTexture;
      gltfTexture.source = 0;
      model.textures.push_back(gltfTexture);
      tinygltf::Material material;
      material.pbrMetallicRoughness.baseColorTexture.index = 0;
      material.pbrMetallicRoughness.baseColorTexture.texCoord = 0;
      model.materials.push_back(material);
      primitive.material = 0;
    } else {
      bool found = false;
      const glm::vec3 c = ExportColour(name, found);
      if (found) {
        tinygltf::Material material;
        material.pbrMetallicRoughness.baseColorFactor = {c.r / 255.0, c.g / 255.0, c.b / 255.0,
                                                         1.0};
        model.materials.push_back(material);
        primitive.material = 0;
      }
    }
    // 7.
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes.push_back(0);
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    model.asset.version = "2.0";
    // The mark of files that keep the engine's axes: the reader turns the
    // files written before it (x and z negated) back.
    model.asset.generator = kGlbGenerator;
    // 8. The JSON by the library, the binary chunk from the arrays, the
    // file written whole.
    // The JSON, and with its length the place of every array in the file,
    // depends on the bounds of the positions. The record's stored box gives
    // them before the positions are converted, so that the arrays are
    // written as they come; the JSON is then made again from the bounds
    // found, which alone decide what is written. A box that differs from
    // them and gives a JSON of another length has the file written again
    // whole from memory.
    auto positionsReady = [&] {  // under g.inflateMutex
      for (size_t c = 0; c < static_cast<size_t>(chunks); ++c)
        if (!itemReady[c]) return false;
      return true;
    };
    float low[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max()};
    float high[3] = {-low[0], -low[1], -low[2]};
    auto findBounds = [&] {
      for (const std::array<float, 6>& b : chunkBounds)
        for (int a = 0; a < 3; ++a) {
          low[a] = std::min(low[a], b[static_cast<size_t>(a)]);
          high[a] = std::max(high[a], b[static_cast<size_t>(a) + 3]);
        }
    };
    tinygltf::TinyGLTF writer;
    writer.SetImageWriter(&KeepImageUri, nullptr);
    // The JSON chunk with bounds (none without vertices), padded with spaces
    // to whole 4-byte words; empty when it cannot be encoded.
    auto jsonFor = [&](const float* lo, const float* hi) {
      if (v > 0) {
        tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(positions)];
        accessor.minValues = {lo[0], lo[1], lo[2]};
        accessor.maxValues = {hi[0], hi[1], hi[2]};
      }
      std::string json = GlbJsonChunk(writer, model, total);
      if (!json.empty()) json.append((4 - json.size() % 4) % 4, ' ');
      return json;
    };
    std::string why;
    std::string json;
    bool guessed = g.hasStoredBox && v > 0 && vertexBuffer;
    if (guessed) {
      const float* box = g.storedBox;
      const float boxLow[3] = {box[0], box[1], box[2]};
      const float boxHigh[3] = {box[3], box[4], box[5]};
      json = jsonFor(boxLow, boxHigh);
      guessed = !json.empty();
    }
    bool positionsConverted = false;
    if (!guessed) {
      {
        std::unique_lock<std::mutex> lock(g.inflateMutex);
        if (vertexBuffer) g.inflateDone.wait(lock, [&] { return conversionOver || positionsReady(); });
        positionsConverted = vertexBuffer && positionsReady();
      }
      if (positionsConverted) findBounds();
      json = jsonFor(low, high);
    }
    const bool encoded = !json.empty();
    const bool fits = 12ull + 8 + json.size() + 8 + total <= std::numeric_limits<uint32_t>::max();
    auto file = std::make_unique<WholeFileWriter>(out);
    uint64_t indicesOffset = 12 + 8 + json.size() + 8;
    uint64_t vertexOffset = indicesOffset + indexBytes + pad;
    // The file's header, the JSON chunk and the binary chunk's header.
    auto headFor = [&](const std::string& chunk) {
      std::string head(20, '\0');
      const uint32_t header[5] = {0x46546C67u, 2u,
                                  static_cast<uint32_t>(12 + 8 + chunk.size() + 8 + total),
                                  static_cast<uint32_t>(chunk.size()), 0x4E4F534Au};
      std::memcpy(head.data(), header, sizeof header);
      head += chunk;
      const uint32_t binHeader[2] = {static_cast<uint32_t>(total), 0x004E4942u};
      head.append(reinterpret_cast<const char*>(binHeader), sizeof binHeader);
      return head;
    };
    const bool start = encoded && fits && (guessed || positionsConverted);
    std::string writeWhy;
    bool written = false;
    if (start) {
      file->Reserve(12 + 8 + json.size() + 8 + total);
      if (guessed) {
        written = true;
      } else {
        const std::string head = headFor(json);
        written = file->WriteAt(0, head.data(), head.size(), writeWhy);
      }
      // The pieces in the order they become ready: runs of converted
      // chunks, and the indices, which the index block's thread still
      // looks over for one past the vertices (a record that has one leaves
      // no file).
      bool indicesWritten = false;
      size_t nextItem = 0;
      std::unique_lock<std::mutex> lock(g.inflateMutex);
      while (written && !(indicesWritten && nextItem == items)) {
        if (!indicesWritten && g.indicesDecompressed) {
          if (!g.indicesInflated) break;
          lock.unlock();
          written = file->WriteAt(indicesOffset, g.indices.data(),
                                  static_cast<size_t>(indexBytes), writeWhy) &&
                    file->WriteAt(indicesOffset + indexBytes, zeros, static_cast<size_t>(pad),
                                  writeWhy);
          lock.lock();
          indicesWritten = true;
          continue;
        }
        size_t end = nextItem;
        while (end < items && itemReady[end]) ++end;
        if (end > nextItem) {
          lock.unlock();
          const uint64_t b = itemBegin(nextItem), e = itemEnd(end - 1);
          written = file->WriteAt(vertexOffset + b, vertexBuffer.get() + b,
                                  static_cast<size_t>(e - b), writeWhy);
          lock.lock();
          nextItem = end;
          continue;
        }
        if (conversionOver && nextItem < items) {
          written = false;
          break;
        }
        g.inflateDone.wait(lock);
      }
      lock.unlock();
      if (written && indicesWritten && guessed) {
        // Every chunk is written, the positions with them: the JSON of the
        // bounds found.
        findBounds();
        const std::string found = jsonFor(low, high);
        if (found.empty() ||
            12ull + 8 + found.size() + 8 + total > std::numeric_limits<uint32_t>::max()) {
          writeWhy = found.empty() ? "it could not be encoded" : "it is too large for a GLB file";
          written = false;
        } else if (found.size() == json.size()) {
          const std::string head = headFor(found);
          written = file->WriteAt(0, head.data(), head.size(), writeWhy);
        } else {
          file->Abandon();
          file = std::make_unique<WholeFileWriter>(out);
          json = found;
          indicesOffset = 12 + 8 + json.size() + 8;
          vertexOffset = indicesOffset + indexBytes + pad;
          file->Reserve(12 + 8 + json.size() + 8 + total);
          const std::string head = headFor(json);
          written = file->WriteAt(0, head.data(), head.size(), writeWhy) &&
                    file->WriteAt(indicesOffset, g.indices.data(),
                                  static_cast<size_t>(indexBytes), writeWhy) &&
                    file->WriteAt(indicesOffset + indexBytes, zeros, static_cast<size_t>(pad),
                                  writeWhy) &&
                    file->WriteAt(vertexOffset, vertexBuffer.get(),
                                  static_cast<size_t>(vertexBytes), writeWhy);
        }
      }
    }
    stopConversion = true;
    if (converter.joinable()) converter.join();
    const bool usable = indicesUsable();
    if (converter.joinable()) converter.join();
    if (!usable) {
      file->Abandon();
      complete = false;
      continue;
    }
    if (!encoded || !fits) {
      file->Abandon();
      why = encoded ? "it is too large for a GLB file" : "it could not be encoded";
    } else if (cancelled) {
      // Cancelled: a GLB is written whole or not at all.
      file->Abandon();
      return false;
    } else {
      // A failed write or conversion makes the commit fail with its reason.
      if (!written)
        file->Fail(!writeWhy.empty() ? writeWhy
                  : vertexBuffer    ? "its vertex arrays could not be converted"
                                    : "no memory for its vertex arrays");
      if (file->Commit(why)) continue;
    }
    Print(LOG_ERROR, "Export: %s failed to write (%s).", out.string().c_str(), why.c_str());
    complete = false;
  }
  m_ioProgress.store(100.0f);
  return complete;
}

// ---- OBJ ----

bool MeshManager::WriteMeshOBJs(std::vector<std::string> names,
                                std::vector<fs::path> destinations) {
  ExportSource source;
  if (!PrepareExport(names, destinations, source)) {
    m_ioProgress.store(100.0f);
    return false;
  }
  bool complete = true;
  for (size_t i = 0; i < destinations.size(); ++i) {
    const std::string& name = names[i];
    m_ioItemsDone.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(m_ioNameMutex);
      m_ioItemName = destinations[i].filename().string();
    }
    fs::path objPath = destinations[i];
    if (objPath.has_extension()) objPath.replace_extension(".obj");
    fs::path mtlPath = objPath;
    mtlPath.replace_extension(".mtl");
    // 2.
    std::FILE* obj = std::fopen(objPath.c_str(), "wb");
    if (!obj) {
      Print(LOG_ERROR, "Export: %s cannot be created (%s); the export stops.",
            objPath.string().c_str(), std::strerror(errno));
      m_ioProgress.store(100.0f);
      return false;
    }
    std::FILE* mtl = std::fopen(mtlPath.c_str(), "wb");
    if (!mtl) {
      Print(LOG_ERROR, "Export: %s cannot be created (%s); %s is written without its material.",
            mtlPath.string().c_str(), std::strerror(errno), objPath.string().c_str());
    }
    auto closeBoth = [&] {
      bool ok = std::fclose(obj) == 0;
      if (mtl) ok = std::fclose(mtl) == 0 && ok;
      return ok;
    };
    // 3.
    std::fprintf(obj, "mtllib %s\n", mtlPath.filename().string().c_str());
    // 4.
    MeshExportGeometry g;
    MeshExportTexture texture;
    if (!ReadExportMesh(source, name, g, texture)) {
      // Nothing of the mesh could be had: no file that passes for it.
      closeBoth();
      std::error_code ignored;
      fs::remove(objPath, ignored);
      if (mtl) fs::remove(mtlPath, ignored);
      complete = false;
      continue;
    }
    // 5.-6.
    const bool textured = g.hasTexCoords && texture.image.Valid();
    if (textured) {
      fs::path pngPath = objPath;
      pngPath.replace_extension(".png");
      if (mtl) std::fprintf(mtl, "newmtl mtl0\nmap_Kd %s\n", pngPath.filename().string().c_str());
      // OBJ counts v from the image's bottom row: the rows are turned back
      // (see SurfaceMesh::ReversedRows), and v goes out as stored.
      Raster image = SurfaceMesh::ReversedRows(LayOutLayers(texture.image, 0));
      // PNG files hold 8-bit samples here; deeper textures are brought down.
      if (Raster::GetSampleType(image.GetDataType()) != Raster::SampleType::UInt8)
        image = image.ConvertTo8Bit();
      std::string why;
      if (!WritePngFile(image, pngPath.string(), SB::Location::WorkingDir, why)) {
        Print(LOG_ERROR, "Export: the texture %s of %s could not be written (%s).",
              pngPath.string().c_str(), objPath.string().c_str(), why.c_str());
        complete = false;
      }
    } else if (mtl) {
      bool found = false;
      const glm::vec3 c = ExportColour(name, found) / 255.0f;
      std::fprintf(mtl, "newmtl mtl0\nKd %.3f %.3f %.3f\n", c.r, c.g, c.b);
    }
    bool cancelled = false;
    // 7.
    for (uint64_t k = 0; k < g.vertexCount && !cancelled; ++k) {
      const float* w = g.Vertex(k);
      // Nine significant digits give every float back exactly.
      std::fprintf(obj, "v %.9g %.9g %.9g\n", w[0], w[1], w[2]);
      if (!textured) cancelled = !ExportSteps(1, false);
    }
    // 8.
    if (textured) {
      for (uint64_t k = 0; k < g.vertexCount && !cancelled; ++k) {
        const float* w = g.Vertex(k);
        float u = w[g.uWord];
        if (texture.layers > 1) {
          const float m = static_cast<float>(static_cast<int8_t>(g.WordByte(k, 3, 3)));
          u = (u + m) / static_cast<float>(texture.layers);
        }
        std::fprintf(obj, "vt %.9g %.9g\n", u, w[g.uWord + 1]);
        cancelled = !ExportSteps(1, false);
      }
    }
    // 9.-10.
    if (!cancelled) std::fputs("usemtl mtl0\n", obj);
    for (uint64_t t = 0; t + 2 < g.indexCount && !cancelled; t += 3) {
      const uint64_t a = uint64_t{g.Index(t)} + 1, b = uint64_t{g.Index(t + 1)} + 1,
                     c = uint64_t{g.Index(t + 2)} + 1;
      if (textured) {
        std::fprintf(obj, "f %llu/%llu %llu/%llu %llu/%llu\n", static_cast<unsigned long long>(a),
                     static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                     static_cast<unsigned long long>(b), static_cast<unsigned long long>(c),
                     static_cast<unsigned long long>(c));
      } else {
        std::fprintf(obj, "f %llu %llu %llu\n", static_cast<unsigned long long>(a),
                     static_cast<unsigned long long>(b), static_cast<unsigned long long>(c));
      }
      cancelled = !ExportSteps(1, false);
    }
    const bool written = std::ferror(obj) == 0 && (!mtl || std::ferror(mtl) == 0);
    // 11.
    const bool closed = closeBoth();
    if (cancelled) {
      Print(LOG_INFO, "Export: cancelled while %s was written; it is incomplete.",
            objPath.string().c_str());
      m_ioProgress.store(100.0f);
      return false;
    }
    if (!written || !closed) {
      Print(LOG_ERROR, "Export: %s could not be written in full; it is removed.",
            objPath.string().c_str());
      std::error_code ignored;
      fs::remove(objPath, ignored);
      complete = false;
    }
  }
  m_ioProgress.store(100.0f);
  return complete;
}

// ---- Starters ----

bool MeshManager::RunExport(const std::function<bool()>& writer) {
  // Nothing may leave the IO thread: an exception there would end the
  // program.
  try {
    return writer();
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Export: stopped by an error (%s); the files not written are missing.",
          e.what());
  }
  m_ioProgress.store(100.0f);
  return false;
}

void MeshManager::StartIOThread(std::function<void()> body) {
  if (m_ioThread.joinable()) m_ioThread.join();
  try {
    m_ioThread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread could be started for the mesh export");
  }
}

void MeshManager::ExportMeshGLBs(std::vector<std::string> names,
                                 std::vector<fs::path> destinations) {
  StartIOThread([this, names = std::move(names), destinations = std::move(destinations)]() mutable {
    m_ioResult.store(
        RunExport([&] { return WriteMeshGLBs(std::move(names), std::move(destinations)); }));
  });
}

void MeshManager::ExportMeshOBJs(std::vector<std::string> names,
                                 std::vector<fs::path> destinations) {
  StartIOThread([this, names = std::move(names), destinations = std::move(destinations)]() mutable {
    m_ioResult.store(
        RunExport([&] { return WriteMeshOBJs(std::move(names), std::move(destinations)); }));
  });
}

void MeshManager::WaitForMeshIO() {
  if (m_ioThread.joinable()) m_ioThread.join();
}
