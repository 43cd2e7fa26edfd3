// STEP models through the geometry kernel's module (loaded on the first
// import): its tessellation comes back as one mesh of unshared vertices
// (flat shading), stored as every imported mesh is.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/StepTessellation.h"
#include "platform/EngineModules.h"

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes; the count read (less at the end of the pipe).
size_t ReadUpTo(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// The geometry kernel is not written for hostile files: crafted ones have
// made it follow empty references and recurse until the stack ran out. It
// therefore runs in a child process of its own, which hands the triangles
// back through a pipe (a flag, the reason's length and bytes, the float
// count and the floats): a crash there fails this import with a message
// instead of ending the engine.
bool TessellateApart(StepTessellateFunction tessellate, const char* file,
                     std::vector<float>& positions, std::string& why) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    why = std::string("no pipe for the geometry kernel: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    why = std::string("the geometry kernel could not be started: ") + std::strerror(errno);
    ::close(channel[0]);
    ::close(channel[1]);
    return false;
  }
  if (child == 0) {
    ::close(channel[0]);
    // The engine's crash handlers report the engine's crashes: this process
    // simply ends, and the engine says why.
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(signal, SIG_DFL);
    std::vector<float> out;
    std::string reason;
    const uint8_t ok = tessellate(file, &out, &reason) ? 1 : 0;
    const uint64_t reasonSize = reason.size();
    const uint64_t count = ok ? out.size() : 0;
    const bool sent = WriteAll(channel[1], &ok, 1) && WriteAll(channel[1], &reasonSize, 8) &&
                      WriteAll(channel[1], reason.data(), reason.size()) &&
                      WriteAll(channel[1], &count, 8) &&
                      WriteAll(channel[1], out.data(), count * sizeof(float));
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  uint8_t ok = 0;
  uint64_t reasonSize = 0, count = 0;
  bool whole = ReadUpTo(channel[0], &ok, 1) == 1 && ReadUpTo(channel[0], &reasonSize, 8) == 8 &&
               reasonSize < (1u << 20);
  std::string reason;
  if (whole) {
    reason.resize(reasonSize);
    whole = ReadUpTo(channel[0], reason.data(), reasonSize) == reasonSize &&
            ReadUpTo(channel[0], &count, 8) == 8 && count <= uint64_t(INT32_MAX) * 3;
  }
  if (whole) {
    positions.resize(count);
    whole = ReadUpTo(channel[0], positions.data(), count * sizeof(float)) == count * sizeof(float);
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    positions.clear();
    why = "the geometry kernel failed on the file (its process ended by signal " +
          std::to_string(WTERMSIG(status)) + ")";
    return false;
  }
  if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    positions.clear();
    why = "the geometry kernel ended before it had answered";
    return false;
  }
  if (!ok) {
    positions.clear();
    why = reason;
    return false;
  }
  return true;
}

}  // namespace

bool SurfaceMesh::LoadSTEP(const fs::path& file, ProjectIO::DBAccessor& store,
                           const fs::path& meshFolder) {
  m_vertexCount = 0;
  m_indexCount = 0;
  auto refuse = [&](const std::string& why) {
    return RefuseImport("Mesh \"" + m_name + "\" was not imported from " + file.string() + ": " +
                        why);
  };
  std::error_code code;
  if (!fs::is_regular_file(file, code)) return refuse("the file does not exist");
  std::string why;
  const auto tessellate = Platform::FindEngineModuleEntry<StepTessellateFunction>(
      kStepModuleFile, kStepTessellateEntry, why);
  if (tessellate == nullptr) return refuse("STEP files cannot be read here: " + why);
  std::vector<float> positions;
  if (!TessellateApart(tessellate, file.c_str(), positions, why)) return refuse(why);
  // 6.
  const size_t vertices = positions.size() / 3;
  m_hasColors = false;
  m_hasTextureCoordinates = false;
  m_vertexCount = static_cast<int32_t>(vertices);
  std::vector<uint32_t> indices(vertices);
  for (size_t i = 0; i < vertices; ++i) indices[i] = static_cast<uint32_t>(i);
  SetImportedIndices(indices);
  // 8.
  const bool stored = StoreImportedGeometry(store, meshFolder, positions, {}, {}, {});
  ReleaseCpuArrays();
  if (!stored) return refuse("its geometry could not be stored (above)");
  return true;
}
