// The geometry store of surface meshes: the packing of imported attributes,
// the baking of a matrix, the LZ4 geometry file in the experiment folder and
// the mesh records of the project store.
//
// A save either replaces the geometry file and the records together or
// leaves both as they were: the file is written in full under a temporary
// name in the experiment folder, the records go in as one batch, and only
// then the temporary name is renamed over the mesh's file (one step on the
// same file system). A crash at any moment leaves the old file or the new
// one, never half a file.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <system_error>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/RecordFileNames.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

namespace {

// Shared by all saves in the process. Together with the process id it gives each temporary file
// its own name, such as .partial-4711-0 and then .partial-4711-1, so two saves running at once
// never write into the same file. Relaxed order is enough because only the uniqueness of the
// number matters; no other data is published through it.
std::atomic<uint64_t> g_temporaryCounter{0};

// The four bytes go out as they lie in memory, in the machine's byte order and not as text, so a
// record value may hold zero bytes and must be handled by its length.
void AppendFloat(std::string& out, float value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

void AppendInt(std::string& out, int32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

// Gives 24 bytes: x, y, z of the minimum, then x, y, z of the maximum.
std::string BoxValue(const glm::vec3& minimum, const glm::vec3& maximum) {
  std::string out;
  for (int i = 0; i < 3; ++i) AppendFloat(out, minimum[i]);
  for (int i = 0; i < 3; ++i) AppendFloat(out, maximum[i]);
  return out;
}

// Compares exactly. A matrix that is the identity only up to rounding counts as a real transform,
// so it is baked or stored like any other.
bool IsIdentity(const glm::mat4& m) { return m == glm::mat4(1.0f); }

// A component that is not a number (from a degenerate sum) packs as 0: a NaN
// would pass the clamp and its conversion to a byte is undefined.
int8_t FloorNormalByte(float v) {
  if (!std::isfinite(v)) return 0;
  // Rounds towards minus infinity: 0.5 gives 63.5 and packs as 63, while -0.5 gives -63.5 and
  // packs as -64. A component that rounding has pushed just below -1 would floor to -128; the
  // clamp brings it back to -127.
  return static_cast<int8_t>(std::clamp(std::floor(v * 127.0f), -127.0f, 127.0f));
}

int8_t TruncatedNormalByte(float v) {
  if (!std::isfinite(v)) return 0;
  // Rounds towards zero, so the two signs pack alike: 0.5 gives 63 and -0.5 gives -63, where
  // FloorNormalByte would give -64.
  return static_cast<int8_t>(std::clamp(std::trunc(v * 127.0f), -127.0f, 127.0f));
}

// The index array of a mesh in the width its vertex count asks for (32-bit
// above 65535 vertices); false when an index lies beyond the vertices.
bool IndexBytes(const uint16_t* indices16, const int32_t* indices32, int32_t indexCount,
                int32_t vertexCount, std::vector<char>& out, int32_t& bytesPerIndex) {
  // A negative count is taken as 0 before the conversion; cast directly to an unsigned type it
  // would become a huge length.
  const size_t n = static_cast<size_t>(std::max(indexCount, 0));
  const uint32_t limit = static_cast<uint32_t>(std::max(vertexCount, 0));
  // The 16-bit array wins when it is given, so with a positive count at least one of the two must
  // not be null. A negative 32-bit index turns into a very large unsigned one (-1 becomes
  // 4294967295) and therefore fails the limit test below without a check of its own.
  auto at = [&](size_t i) -> uint32_t {
    return indices16 ? indices16[i] : static_cast<uint32_t>(indices32[i]);
  };
  // Every index is tested before the outputs are touched, so a false result leaves both of them as
  // the caller had them. The narrowing copy further down relies on this test.
  for (size_t i = 0; i < n; ++i) {
    if (at(i) >= limit) return false;
  }
  // 65535 vertices still take 2 bytes per index and 65536 take 4. StoreImportedGeometry and
  // SetImportedIndices use the same border; all of them have to change together.
  bytesPerIndex = vertexCount > 65535 ? 4 : 2;
  out.resize(n * static_cast<size_t>(bytesPerIndex));
  // A mesh without triangles has nothing to copy (and memcpy may not be
  // handed the null data of an empty array).
  if (n == 0) return true;
  if (bytesPerIndex == 2 && indices16) {
    std::memcpy(out.data(), indices16, out.size());
  } else if (bytesPerIndex == 4 && indices32) {
    std::memcpy(out.data(), indices32, out.size());
  } else if (bytesPerIndex == 2) {
    // Narrowing loses nothing here: each index is below the vertex count, which is at most 65535
    // on this path.
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = static_cast<uint16_t>(at(i));
      std::memcpy(out.data() + 2 * i, &v, 2);
    }
  } else {
    // Reached when 16-bit indices serve a mesh of more than 65535 vertices; each one is widened to
    // 32 bits.
    for (size_t i = 0; i < n; ++i) {
      const int32_t v = static_cast<int32_t>(at(i));
      std::memcpy(out.data() + 4 * i, &v, 4);
    }
  }
  return true;
}

}  // namespace

// Carries one save from the packing to the writing: FillGeometry fills the compressed blocks, the
// box and the counts, and WriteStore turns them into the file and the records. The box is held
// twice, once in the record for the file and once here for the project store.
struct SurfaceMesh::StoreWrite {
  MeshGeometryFile::Encoded record;
  glm::vec3 boxMin{0.0f};
  glm::vec3 boxMax{0.0f};
  int32_t vertexCount = 0;
  int32_t triangleCount = 0;
  // SaveWithBounds only.
  bool full = false;
  // Read by WriteStore only when the full flag is set; an import leaves the stored colour alone.
  glm::vec3 color{0.0f};
};

// Compresses both blocks and fills the sizes, box and counts of the write. The index width, the
// colour and the full flag are not set here and stay the caller's to set. The stride counts
// floats, not bytes.
bool SurfaceMesh::FillGeometry(const float* vertices, size_t vertexCount, int32_t stride,
                               const std::vector<char>& indexBytes, const Box& box,
                               StoreWrite& write) const {
  // Stands in for the null pointer of a mesh without vertices, so that Compress gets a valid
  // address along with a length of 0.
  static const float kNoVertex = 0.0f;
  const size_t vertexBytes = vertexCount * static_cast<size_t>(stride) * 4;
  // The sizes are recorded as 32-bit signed numbers, so a larger block could not be described. At
  // the widest stride of 7 floats, or 28 bytes, the limit is 76695844 vertices.
  if (vertexBytes > static_cast<size_t>(INT32_MAX)) return false;
  // The two blocks are independent and high compression is slow: the index
  // block is made on a thread of its own while this one makes the vertex
  // block (one after the other when no thread can be had).
  auto compressIndices = [&] {
    // Writes the index block only, while the calling thread writes the vertex block only. The two
    // share no written data and need no lock.
    return MeshGeometryFile::Compress(indexBytes.data(), indexBytes.size(), 0,
                                      write.record.indexBlock);
  };
  // Declared after the lambda and the data it refers to. The future of std::async waits in its
  // destructor, so even if the vertex compression throws, the thread ends before anything it uses
  // goes away.
  std::future<bool> indexJob;
  // One MiB of index data, which is 524288 indices at 2 bytes or 262144 at 4; below that no thread
  // is started.
  const bool parallel = indexBytes.size() >= (size_t(1) << 20);
  if (parallel) {
    try {
      indexJob = std::async(std::launch::async, compressIndices);
    } catch (const std::system_error&) {
    }
  }
  const bool vertexOk =
      MeshGeometryFile::Compress(vertices ? vertices : &kNoVertex, vertexBytes,
                                 static_cast<size_t>(stride), write.record.vertexBlock);
  // A failed thread start leaves the future invalid, and the indices are then compressed here. The
  // index result is fetched before either one is tested, so the thread has finished on the failure
  // path too.
  const bool indexOk = indexJob.valid() ? indexJob.get() : compressIndices();
  if (!vertexOk || !indexOk) return false;
  write.record.vertexBytes = static_cast<int32_t>(vertexBytes);
  write.record.stride = stride;
  write.record.indexBytes = static_cast<int32_t>(indexBytes.size());
  write.record.boxMin = box.first;
  write.record.boxMax = box.second;
  write.boxMin = box.first;
  write.boxMax = box.second;
  write.vertexCount = static_cast<int32_t>(vertexCount);
  // Indices left over after the last whole triangle are not counted: 7 indices give 2 triangles,
  // although all 7 are in the index block.
  write.triangleCount = std::max(m_indexCount, 0) / 3;
  return true;
}

// Returns the reason a name is refused, or an empty string when it can be used. The name becomes a
// single path component under the mesh folder, so separators and the two dot names must not get
// through: they would lead to another folder.
std::string SurfaceMesh::CheckName(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "\"" + name + "\" is not a file name";
  if (name.size() > NAME_MAX) return "the name is longer than a file name may be";
  // The bytes are read as unsigned because a signed char would make the bytes of UTF-8 letters
  // negative, and the control character test would then refuse them.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return "the name holds a path separator";
    if (c < 0x20 || c == 0x7f) return "the name holds a control character";
  }
  return {};
}

// Always returns false, so that a caller can log, report and leave in one statement. The error
// pointer may be null, and the message is moved into it only after it has been printed.
bool SurfaceMesh::Fail(std::string message, std::string* error) const {
  // The message holds the mesh's name, so it goes in as an argument: a percent sign in it would
  // otherwise be read as a format.
  Print(LOG_ERROR, "%s", message.c_str());
  if (error) *error = std::move(message);
  return false;
}

// Finds the folder of the current experiment and makes it when needed. Only the mesh folder and
// the folder below it are created; whatever lies above must already exist.
bool SurfaceMesh::ExperimentFolder(ProjectIO::DBAccessor& store, const fs::path& meshFolder,
                                   fs::path& folder, std::string* error) {
  if (!store.IsOpen()) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: the project store is not open.", error);
  }
  std::string experiment;
  // An exception from the store ends here and becomes an ordinary failure with its text in the
  // message.
  try {
    experiment = store.ReadCurrentExperimentName();
  } catch (const std::exception& e) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: " + e.what(), error);
  }
  if (const std::string why = CheckName(experiment); !why.empty()) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: the current experiment's folder name " +
                    "is not usable (" + why + ").",
                error);
  }
  folder = meshFolder / experiment;
  // The order matters: create_directory makes a single level, so the parent has to come first.
  for (const fs::path& f : {meshFolder, folder}) {
    std::error_code code;
    if (fs::is_directory(f, code)) continue;
    fs::create_directory(f, code);
    // The error code decides, not the return value, which is also false when another process has
    // made the folder since the test above; that case is no failure.
    if (code) {
      return Fail("Mesh \"" + m_name + "\" cannot be saved: the folder " + f.string() +
                      " cannot be made (" + code.message() + ").",
                  error);
    }
  }
  return true;
}

// Updates the colour alone, under the same key and in the same 12 bytes that a full save writes,
// so either one replaces the other's value. No geometry file is touched.
bool SurfaceMesh::StoreColor(ProjectIO::DBAccessor& store, const glm::vec3& color) {
  const ProjectIO::ComposedKey k =
      ProjectIO::ComposedKey::Scoped(store.GetCurrentExperiment(), "meshColors::" + m_name);
  if (!k.Ok()) return Fail("Mesh \"" + m_name + "\": its colour key would be too long.", nullptr);
  ProjectIO::DBAccessor::KeyChange change;
  change.key.assign(k.View());
  for (int i = 0; i < 3; ++i) AppendFloat(change.value, color[i]);
  if (!store.ApplyChanges({change}))
    return Fail("Mesh \"" + m_name + "\": its colour could not be stored.", nullptr);
  return true;
}

// The vertex count must be set beforehand, because it decides both the limit and the width. All
// indices are checked before the old arrays are released, so a refused list leaves the mesh with
// the indices it had.
bool SurfaceMesh::SetImportedIndices(const std::vector<uint32_t>& indices) {
  const uint32_t limit = static_cast<uint32_t>(std::max(m_vertexCount, 0));
  for (uint32_t index : indices) {
    if (index >= limit) return false;
  }
  // Both arrays are dropped so that only one is ever filled. One left from an earlier import in
  // the other width could be picked up by SaveWithBounds, which hands both to IndexBytes.
  m_indices16.reset();
  m_indices32.reset();
  m_indexCount = static_cast<int32_t>(indices.size());
  if (m_vertexCount > 65535) {
    m_indices32.reset(new int32_t[indices.size()]);
    for (size_t i = 0; i < indices.size(); ++i) m_indices32[i] = static_cast<int32_t>(indices[i]);
  } else {
    m_indices16.reset(new uint16_t[indices.size()]);
    for (size_t i = 0; i < indices.size(); ++i) m_indices16[i] = static_cast<uint16_t>(indices[i]);
  }
  return true;
}

fs::path SurfaceMesh::MaterialFileOf(const fs::path& meshFile) {
  return ProjectIO::MeshMaterialFileOf(meshFile);
}

// Packs the raster into a single buffer and replaces the material file with it. The project store
// is asked only for the current experiment; no record is written.
bool SurfaceMesh::SaveMaterialTexture(const Raster& raster, ProjectIO::DBAccessor& store,
                                      const fs::path& meshFolder) {
  if (const std::string why = CheckName(m_name); !why.empty())
    return Fail("Mesh \"" + m_name + "\": its material cannot be saved: " + why + ".", nullptr);
  const uint64_t raw = raster.GetDataSize();
  // The 8 is kept free for the two length fields counted into the size below, so that sum still
  // fits 32 bits. The comparison with the buffer size keeps the copy from reading past the
  // raster's data.
  if (!raster.Valid() || raw > static_cast<uint64_t>(INT32_MAX) - 8 ||
      raster.GetBufferSize() < raw) {
    return Fail("Mesh \"" + m_name + "\": its material texture is empty or too large to save.",
                nullptr);
  }
  // 1.-2.
  std::vector<char> block;
  // Stays -1 when the data is stored as it is, which happens when compression fails or does not
  // make the block smaller.
  int32_t stored = -1;
  if (MeshGeometryFile::CompressFast(raster.GetData(), raw, block) && block.size() < raw) {
    stored = static_cast<int32_t>(block.size());
    Print(LOG_INFO, "Material texture compressed");
  } else {
    Print(LOG_INFO, "Compression not required");
  }
  // 3. The record in its stored layout.
  const size_t payload = stored == -1 ? raw : block.size();
  std::vector<char> bytes;
  bytes.reserve(36 + payload);
  auto put = [&](int32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
  };
  put(raster.GetDataType());
  put(raster.GetSize().x);
  put(raster.GetSize().y);
  put(raster.GetSize().z);
  // Counts this field's two followers and the data. For 4096 raw bytes compressed to 1000 the
  // three numbers are 1008, 1000, 4096; stored uncompressed they are 4104, -1, 4096.
  put(static_cast<int32_t>(8 + payload));
  put(stored);
  put(static_cast<int32_t>(raw));
  if (stored == -1) {
    const char* data = reinterpret_cast<const char*>(raster.GetData());
    bytes.insert(bytes.end(), data, data + raw);
  } else {
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  put(0);  // no colour triples
  // 4.-5. Written whole under a temporary name, then renamed over the old.
  fs::path folder;
  if (!ExperimentFolder(store, meshFolder, folder, nullptr)) return false;
  const fs::path file = MaterialFileOf(folder / m_name);
  const fs::path temporary =
      folder / (".partial-" + std::to_string(::getpid()) + "-" +
                std::to_string(g_temporaryCounter.fetch_add(1, std::memory_order_relaxed)));
  std::string why;
  std::error_code code;
  if (!MeshGeometryFile::WriteNewFile(temporary, bytes.data(), bytes.size(), why)) {
    fs::remove(temporary, code);
    return Fail("Mesh \"" + m_name + "\": the material file " + file.string() +
                    " could not be written (" + why + ").",
                nullptr);
  }
  fs::rename(temporary, file, code);
  if (code) {
    // The cleanup gets an error code of its own, since it would otherwise overwrite the rename's
    // error before the message below reads it.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Fail("Mesh \"" + m_name + "\": the material file " + file.string() +
                    " could not be replaced (" + code.message() + ").",
                nullptr);
  }
  // 6. Only once it stands.
  Print(LOG_INFO, "All materials saved in project data.");
  return true;
}

// Composes all keys before any file is written, so a name too long for the store fails without
// leaving a temporary file behind. An import writes only the box and the counts; a full save also
// settles the colour, the transform and the meshes:: record.
bool SurfaceMesh::WriteStore(ProjectIO::DBAccessor& store, const fs::path& meshFolder,
                             const StoreWrite& write, std::string* error) {
  fs::path folder;
  if (!ExperimentFolder(store, meshFolder, folder, error)) return false;
  const fs::path file = folder / m_name;

  // The records, all in one batch.
  const std::string& name = m_name;
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  // Prefixes the key with the current experiment, so meshes of the same name in two experiments
  // have separate records. False means that the composed key does not fit.
  auto key = [&](const char* format, std::string& out) {
    const ProjectIO::ComposedKey k =
        ProjectIO::ComposedKey::Scoped(store.GetCurrentExperiment(), std::string(format) + name);
    if (!k.Ok()) return false;
    out.assign(k.View());
    return true;
  };
  auto put = [&](const char* format, std::string value) {
    ProjectIO::DBAccessor::KeyChange change;
    if (!key(format, change.key)) return false;
    change.value = std::move(value);
    changes.push_back(std::move(change));
    return true;
  };
  auto erase = [&](const char* format) {
    ProjectIO::DBAccessor::KeyChange change;
    if (!key(format, change.key)) return false;
    change.erase = true;
    changes.push_back(std::move(change));
    return true;
  };
  std::string meta;
  AppendInt(meta, write.vertexCount);
  AppendInt(meta, write.triangleCount);
  // Gathers the results of all the calls below, so that one test after them covers every key.
  bool keysFit = true;
  if (write.full) keysFit &= erase("meshes::");
  keysFit &= erase("meshBoundingBoxes::");
  keysFit &= put("meshBoundingBoxes::", BoxValue(write.boxMin, write.boxMax));
  keysFit &= put("meshMeta::", meta);
  if (write.full) {
    std::string color;
    for (int i = 0; i < 3; ++i) AppendFloat(color, write.color[i]);
    keysFit &= put("meshColors::", color);
    // The stored transform follows the mesh's own: a mesh turned back to
    // the identity must not reload with the transform of an earlier save.
    if (IsIdentity(m_transform)) {
      keysFit &= erase("meshTransform::");
    } else {
      std::string matrix;
      // Column by column, 16 floats or 64 bytes; a reader has to take them in the same order.
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) AppendFloat(matrix, m_transform[c][r]);
      keysFit &= put("meshTransform::", matrix);
    }
  }
  if (!keysFit) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: its store keys would be too long.",
                error);
  }

  const std::vector<char> bytes = MeshGeometryFile::Write(write.record);
  const fs::path temporary =
      folder / (".partial-" + std::to_string(::getpid()) + "-" +
                std::to_string(g_temporaryCounter.fetch_add(1, std::memory_order_relaxed)));
  std::string why;
  if (!MeshGeometryFile::WriteNewFile(temporary, bytes.data(), bytes.size(), why)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Fail("Mesh \"" + m_name + "\" was not saved: the geometry file " + file.string() +
                    " could not be written (" + why + ").",
                error);
  }
  // The new geometry is complete on disk by now but still under its temporary name, so when the
  // batch is refused, removing that file is all the cleanup needed.
  if (!store.ApplyChanges(changes)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Fail("Mesh \"" + m_name + "\" was not saved: its records could not be written to the " +
                    "project store; the geometry file " + file.string() + " is unchanged.",
                error);
  }
  std::error_code code;
  fs::rename(temporary, file, code);
  if (code) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Fail("Mesh \"" + m_name + "\" was not saved: the geometry file " + file.string() +
                    " could not be replaced (" + code.message() + ").",
                error);
  }
  return true;
}

// The vertex count, the index array and the flags for colours and texture coordinates must be set
// before the call; they decide which input arrays are read and how wide a vertex is. The mesh's
// vertex array and strides change only after the store has accepted the save.
bool SurfaceMesh::StoreImportedGeometry(ProjectIO::DBAccessor& store, const fs::path& meshFolder,
                                        const std::vector<float>& positions,
                                        const std::vector<uint8_t>& colors,
                                        const std::vector<float>& textureCoordinates,
                                        const std::vector<uint8_t>& layers, std::string* error) {
  if (const std::string why = CheckName(m_name); !why.empty())
    return Fail("Mesh \"" + m_name + "\" cannot be stored: " + why + ".", error);
  const int32_t n = std::max(m_vertexCount, 0);
  const size_t count = static_cast<size_t>(n);
  // Longer arrays than needed are accepted and their surplus ignored. When several are too short,
  // the last one found is the one named.
  const char* shortOf = nullptr;
  if (positions.size() < count * 3) shortOf = "positions";
  if (m_hasColors && colors.size() < count * 3) shortOf = "colours";
  if (m_hasTextureCoordinates && textureCoordinates.size() < count * 2)
    shortOf = "texture coordinates";
  if (!layers.empty() && layers.size() < count) shortOf = "material layers";
  if (shortOf) {
    return Fail("Mesh \"" + m_name + "\" cannot be stored: it has " + std::to_string(n) +
                    " vertices but fewer " + shortOf + ".",
                error);
  }
  // Positions that are not finite numbers would give the mesh no usable box,
  // normals or picking.
  for (size_t i = 0; i < count * 3; ++i) {
    if (!std::isfinite(positions[i])) {
      return Fail("Mesh \"" + m_name + "\" cannot be stored: vertex " + std::to_string(i / 3) +
                      " has a position that is not a finite number.",
                  error);
    }
  }
  const bool wide = n > 65535;
  // The normals below are computed straight from the array of the matching width, so indices held
  // in the other width cannot be used here, although IndexBytes could convert them.
  if (m_indexCount > 0 && (wide ? !m_indices32 : !m_indices16)) {
    return Fail("Mesh \"" + m_name + "\" cannot be stored: its " + std::to_string(n) +
                    " vertices need " + (wide ? "32" : "16") + "-bit indices.",
                error);
  }
  StoreWrite write;
  std::vector<char> indexBytes;
  if (!IndexBytes(wide ? nullptr : m_indices16.get(), wide ? m_indices32.get() : nullptr,
                  m_indexCount, n, indexBytes, write.record.bytesPerIndex)) {
    return Fail("Mesh \"" + m_name + "\" cannot be stored: an index lies beyond its " +
                    std::to_string(n) + " vertices.",
                error);
  }

  // 1.
  const int32_t triangles = std::max(m_indexCount, 0) / 3;
  std::vector<float> normals(count * 3);
  if (wide) {
    ComputeVertexNormals(positions.data(), normals.data(), m_indices32.get(), triangles, n);
  } else {
    ComputeVertexNormals(positions.data(), normals.data(), m_indices16.get(), triangles, n);
  }
  // 2.-4.
  const int32_t stride = 4 + (m_hasColors ? 1 : 0) + (m_hasTextureCoordinates ? 2 : 0);
  std::unique_ptr<float[]> vertices(new float[count * static_cast<size_t>(stride)]);
  glm::vec3 boxMin(1e12f), boxMax(-1e24f);
  for (size_t i = 0; i < count; ++i) {
    float* out = vertices.get() + i * static_cast<size_t>(stride);
    const glm::vec3 p(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    const glm::vec3 normal(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]);
    const float length2 = glm::dot(normal, normal);
    // A vertex no triangle uses has no normal: 0, 0, 0 rather than 0 / 0.
    const float s = length2 > 0.0f ? 1.0f / std::sqrt(length2) : 0.0f;
    const uint8_t layer = layers.empty() ? 0 : layers[i];
    // The layer takes the fourth byte beside the normal. The cast keeps its bits: layer 200 is
    // held as -56 and reads as 200 again when taken as unsigned.
    const int8_t packed[4] = {FloorNormalByte(normal.x * s), FloorNormalByte(normal.y * s),
                              FloorNormalByte(normal.z * s), static_cast<int8_t>(layer)};
    // The four bytes are copied in as bits. They are no float value, and going through a numeric
    // conversion would destroy them.
    std::memcpy(&out[3], packed, 4);
    int slot = 4;
    if (m_hasColors) {
      // Colours come in as three bytes per vertex; the fourth byte of the slot repeats the layer.
      const uint8_t color[4] = {colors[3 * i], colors[3 * i + 1], colors[3 * i + 2], layer};
      std::memcpy(&out[slot++], color, 4);
    }
    if (m_hasTextureCoordinates) {
      out[slot++] = textureCoordinates[2 * i];
      out[slot++] = textureCoordinates[2 * i + 1];
    }
    boxMin = glm::min(boxMin, p);
    boxMax = glm::max(boxMax, p);
  }
  // 5.
  if (!FillGeometry(vertices.get(), count, stride, indexBytes, {boxMin, boxMax}, write)) {
    return Fail("Mesh \"" + m_name + "\" cannot be stored: its geometry is too large.", error);
  }
  // 6.-8.
  if (!WriteStore(store, meshFolder, write, error)) return false;
  // Reached only once the file and the records stand, so a failed import leaves the earlier
  // vertices in place. Both strides are set alike because the array holds the full layout, which
  // SaveWithBounds demands.
  m_vertices = std::move(vertices);
  m_stride = stride;
  m_arrayStride = stride;
  m_loadFailed = false;
  return true;
}

// Bakes the matrix into the vertices and saves everything. The given box is used as it is for an
// identity matrix; for any other it is replaced by one measured on the baked vertices. The mesh's
// own transform is not baked but goes into a record of its own.
bool SurfaceMesh::SaveWithBounds(ProjectIO::DBAccessor& store, const fs::path& meshFolder,
                                 const Box& box, const glm::vec3& color, const glm::mat4& matrix,
                                 std::string* error) {
  if (const std::string why = CheckName(m_name); !why.empty())
    return Fail("Mesh \"" + m_name + "\" cannot be saved: " + why + ".", error);
  // A failed load leaves both counts at 0. Without this test such a mesh would pass as an empty
  // one, and its save would replace the stored geometry with nothing.
  if (m_loadFailed) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: its geometry could not be loaded, and " +
                    "the stored geometry is kept.",
                error);
  }
  const int32_t n = std::max(m_vertexCount, 0);
  const size_t count = static_cast<size_t>(n);
  if ((n > 0 && !m_vertices) || (m_indexCount > 0 && !m_indices16 && !m_indices32)) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: its geometry is not in memory.", error);
  }
  // The loops and the compression step through the array by m_stride; over an array packed more
  // tightly they would mix up vertices and run past its end.
  if (m_vertices && m_arrayStride != m_stride) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: its vertices in memory hold positions " +
                    "and normals only.",
                error);
  }
  StoreWrite write;
  write.full = true;
  write.color = color;
  std::vector<char> indexBytes;
  if (!IndexBytes(m_indices16.get(), m_indices32.get(), m_indexCount, n, indexBytes,
                  write.record.bytesPerIndex)) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: an index lies beyond its " +
                    std::to_string(n) + " vertices.",
                error);
  }

  // 1. Baked into a copy, which replaces the vertices once the save stands.
  const size_t stride = static_cast<size_t>(m_stride);
  std::unique_ptr<float[]> baked;
  glm::vec3 boxMin = box.first, boxMax = box.second;
  if (!IsIdentity(matrix)) {
    baked.reset(new float[count * stride]);
    // The whole vertices are copied first because the loop rewrites only positions and normals;
    // colours, texture coordinates and the layer byte come through from here.
    std::memcpy(baked.get(), m_vertices.get(), count * stride * sizeof(float));
    // Normals turn with the inverse transpose: the plain linear part would
    // tilt them off the surface under a scale that differs between axes.
    const glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(matrix)));
    // Starts inside out so that the first vertex sets both corners. Measuring the moved vertices
    // gives a tight box, where turning the corners of the old one could give a larger one.
    boxMin = glm::vec3(FLT_MAX);
    boxMax = glm::vec3(-FLT_MAX);
    for (size_t i = 0; i < count; ++i) {
      float* v = baked.get() + i * stride;
      const glm::vec3 p = glm::vec3(matrix * glm::vec4(v[0], v[1], v[2], 1.0f));
      v[0] = p.x;
      v[1] = p.y;
      v[2] = p.z;
      int8_t packed[4];
      std::memcpy(packed, &v[3], 4);
      // The bytes are used undivided since the length is taken out afterwards. With a scale of 2
      // along x, the normal 89, 89, 0 becomes 44.5, 89, 0, has the length 99.5 and packs as 56,
      // 113, 0.
      const glm::vec3 normal = normalMatrix * glm::vec3(packed[0], packed[1], packed[2]);
      const float length2 = glm::dot(normal, normal);
      // A matrix without an inverse yields infinities or NaN here. Those fail this test and the
      // vertex gets the zero normal, as does one that had none before.
      if (length2 > 0.0f && std::isfinite(length2)) {
        const glm::vec3 u = normal / std::sqrt(length2);
        packed[0] = TruncatedNormalByte(u.x);
        packed[1] = TruncatedNormalByte(u.y);
        packed[2] = TruncatedNormalByte(u.z);
      } else {
        packed[0] = packed[1] = packed[2] = 0;
      }
      std::memcpy(&v[3], packed, 4);
      boxMin = glm::min(boxMin, p);
      boxMax = glm::max(boxMax, p);
    }
  }
  // 2.
  const float* vertices = baked ? baked.get() : m_vertices.get();
  if (!FillGeometry(vertices, count, m_stride, indexBytes, {boxMin, boxMax}, write)) {
    return Fail("Mesh \"" + m_name + "\" cannot be saved: its geometry is too large.", error);
  }
  // 3.-7.
  if (!WriteStore(store, meshFolder, write, error)) return false;
  // With an identity matrix there is no copy and the vertices stay as they are. After any other,
  // the memory holds the same baked geometry as the file.
  if (baked) m_vertices = std::move(baked);
  return true;
}

// Uses the mesh's current bounding box, which counts only when the matrix is the identity.
bool SurfaceMesh::Save(ProjectIO::DBAccessor& store, const fs::path& meshFolder,
                       const glm::vec3& color, const glm::mat4& matrix, std::string* error) {
  return SaveWithBounds(store, meshFolder, {m_boxMin, m_boxMax}, color, matrix, error);
}

// Reads the file, unpacks it and hands the arrays to UpdateGeometryBuffers. The cancel flag is
// passed on by reference, so a change made while loading can still be seen there.
bool SurfaceMesh::LoadGeometryFile(const fs::path& file, const bool& cancelled,
                                   std::string* error) {
  // Whatever happens, nothing of an earlier geometry stays to be drawn.
  ReleaseCpuArrays();
  m_vertexCount = 0;
  m_indexCount = 0;
  // Set first and cleared only after everything is in place, so each early return leaves the mesh
  // marked as failed and SaveWithBounds refuses to overwrite its file.
  m_loadFailed = true;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size >= 0) {
      bytes.resize(static_cast<size_t>(size));
      in.read(bytes.data(), size);
    }
  }
  // Covers a file that did not open as well as one that ended early: a read shorter than the size
  // asked for puts the stream in its failed state.
  if (!in) {
    return Fail("Mesh \"" + m_name + "\" is not drawn: its geometry file " + file.string() +
                    " cannot be read.",
                error);
  }
  MeshGeometryFile::Decoded decoded;
  std::string why;
  if (!MeshGeometryFile::Read(bytes.data(), bytes.size(), decoded, why)) {
    return Fail("Mesh \"" + m_name + "\" is not drawn: its geometry file " + file.string() +
                    " is damaged (" + why + ").",
                error);
  }
  m_stride = decoded.stride;
  m_arrayStride = decoded.stride;
  // The file's stride replaces the flags the mesh had: 5 means colours only, 6 texture coordinates
  // only and 7 both.
  m_hasColors = StrideHasColors(m_stride);
  m_hasTextureCoordinates = StrideHasTextureCoordinates(m_stride);
  m_vertexCount = decoded.vertexCount;
  m_vertices.reset(new float[decoded.vertices.size()]);
  std::copy(decoded.vertices.begin(), decoded.vertices.end(), m_vertices.get());
  // Kept in the width the vertex count asks for, whatever the file used.
  std::vector<char> indexBytes;
  int32_t bytesPerIndex = 0;
  // An empty array is passed as null so that IndexBytes reads the one the file was decoded into.
  IndexBytes(decoded.indices16.empty() ? nullptr : decoded.indices16.data(),
             decoded.indices32.empty() ? nullptr : decoded.indices32.data(), decoded.indexCount,
             decoded.vertexCount, indexBytes, bytesPerIndex);
  m_indexCount = decoded.indexCount;
  // The bytes are already in the width IndexBytes chose, so they go unchanged into the member of
  // that width. The other array stays empty after the release at the start.
  if (bytesPerIndex == 2) {
    m_indices16.reset(new uint16_t[static_cast<size_t>(m_indexCount)]);
    std::memcpy(m_indices16.get(), indexBytes.data(), indexBytes.size());
  } else {
    m_indices32.reset(new int32_t[static_cast<size_t>(m_indexCount)]);
    std::memcpy(m_indices32.get(), indexBytes.data(), indexBytes.size());
  }
  SetBoundingBox(decoded.boxMin, decoded.boxMax);
  // Cleared before the buffers are updated, when the arrays, counts and box already agree with
  // each other. True is returned whatever comes of the update.
  m_loadFailed = false;
  UpdateGeometryBuffers(cancelled);
  return true;
}
