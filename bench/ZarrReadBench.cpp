// Zarr block reads: every 256 x 256 x 128 block of level 0 of a generated 1024 x 1024 x
// 256 uint16 store (blosc-lz4 with shuffle, 64^3 chunks, written by
// zarr-python), in MB/s of decoded voxels. Measured in the same run:
// zarr-python reading the whole array, and raw blosc_decompress of the same
// chunks (already in memory) on all cores. Targets: at least 70% of the raw
// figure, and faster than zarr-python. Also every z plane read whole by as
// many callers as a conversion uses (the way a conversion reads a store),
// against the same raw figure: each 64-deep chunk is then decoded once, not
// once per plane. And the read a conversion makes of such a store today: each
// layer of bricks read in blocks of the layer's depth on a chunk-aligned tile
// (planned as the conversion plans them), each copied into that layer's
// bricks, by the same number of callers; the target (at least 70% of raw
// decoding) is for this row. Beside the raw figure, the floor under any read
// of the store: the same chunk files read and decoded, each straight into
// its place in a buffer the size of the level, on the same threads.

#include <blosc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/Conversion/BandBlocks.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBUsableCores.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 256 planes deep, or VELMORA_ZARR_BENCH_DEPTH (a multiple of 64): at 512
// the conversion's layers of bricks are as deep as the chunks, at 256 half.
int Depth() {
  const char* depth = std::getenv("VELMORA_ZARR_BENCH_DEPTH");
  const int z = depth ? std::atoi(depth) : 256;
  return z >= 64 && z % 64 == 0 ? z : 256;
}
const glm::ivec3 kSize(1024, 1024, Depth());
const double kBytes = 1024.0 * 1024.0 * kSize.z * 2.0;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// Runs `work` on `callers` threads, the calling one among them, and waits
// for all of them.
template <typename Work>
void OnCallers(int callers, Work& work) {
  std::vector<std::thread> threads;
  for (int c = 1; c < callers; ++c) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

// `callers` threads, the calling one among them, that stay for every layer
// of a read, as the conversion's pool does: its workers, and the buffers
// each keeps from chunk to chunk, outlive the layers. Run gives every caller
// the same work and returns once all of them have finished it.
class Callers {
 public:
  explicit Callers(int callers) {
    for (int c = 1; c < callers; ++c) m_threads.emplace_back([this] { Serve(); });
  }
  Callers(const Callers&) = delete;
  Callers& operator=(const Callers&) = delete;
  ~Callers() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
  }

  void Run(const std::function<void()>& work) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_work = &work;
      m_busy = static_cast<int>(m_threads.size());
      ++m_round;
    }
    m_wake.notify_all();
    work();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_busy == 0; });
    m_work = nullptr;
  }

 private:
  void Serve() {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void()>* work = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
        if (m_stop) return;
        seen = m_round;
        work = m_work;
      }
      (*work)();
      std::lock_guard<std::mutex> lock(m_mutex);
      if (--m_busy == 0) m_done.notify_one();
    }
  }

  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  const std::function<void()>* m_work = nullptr;  // guarded by m_mutex
  uint64_t m_round = 0;                           // guarded by m_mutex
  int m_busy = 0;                                 // guarded by m_mutex
  bool m_stop = false;                            // guarded by m_mutex
};

// Every block read once, by `callers` threads taking blocks in turn (a
// conversion reads several blocks at once; they share the reader's pool).
double ReaderSeconds(const fs::path& store, int callers = 1) {
  ZarrReader reader;
  if (!reader.OpenFile(store.string())) return -1;
  const glm::ivec3 block(256, 256, 128);
  std::vector<glm::ivec3> offsets;
  for (int z = 0; z < kSize.z; z += block.z)
    for (int y = 0; y < kSize.y; y += block.y)
      for (int x = 0; x < kSize.x; x += block.x) offsets.emplace_back(x, y, z);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  auto work = [&] {
    for (size_t i; (i = next++) < offsets.size();) {
      if (!reader.ReadBlock(offsets[i], block, 0, 0).Valid()) failed = true;
    }
  };
  OnCallers(callers, work);
  const double seconds = Seconds(start);
  return failed ? -1 : seconds;
}

// Every z plane of level 0 read whole, by `callers` threads taking planes in
// order, as a conversion reads them.
double PlaneSeconds(const fs::path& store, int callers, uint64_t* decodes = nullptr) {
  ZarrReader reader;
  if (!reader.OpenFile(store.string())) return -1;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  auto work = [&] {
    for (int z; (z = next++) < kSize.z;) {
      if (!reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(kSize.x, kSize.y, 1), 0, 0).Valid()) {
        failed = true;
      }
    }
  };
  OnCallers(callers, work);
  const double seconds = Seconds(start);
  if (decodes) *decodes = reader.GetSharedChunkDecodes();
  return failed ? -1 : seconds;
}

// Every layer of bricks of level 0 read as a conversion reads a chunked
// store: blocks of the layer's depth over a chunk-aligned tile (a whole brick
// where chunks tile bricks), taken by `callers` threads in turn (the same
// threads for every layer, as the conversion's pool keeps its workers), each
// read into its brick or copied into the layer's bricks (allocated once and
// used again for every layer, as the conversion's brick buffers are).
// Without `intoBricks`, the blocks are read and dropped, as the plane row
// drops its planes.
double BlockSeconds(const fs::path& store, int callers, bool intoBricks,
                    uint64_t* decodes = nullptr, glm::ivec3* blockSize = nullptr) {
  ZarrReader reader;
  if (!reader.OpenFile(store.string())) return -1;
  const ProjectIO::ProjectGeometry geometry = ProjectIO::ComputeProjectGeometry(kSize);
  const glm::ivec3 b = geometry.blockSize;
  const int cells = 1 << geometry.height;
  const Raster::DataType type = Raster::R16;
  uint64_t target = BandBlocks::kTargetBytes;
  if (const char* bytes = std::getenv("VELMORA_ZARR_BENCH_BLOCK_BYTES")) {
    target = std::strtoull(bytes, nullptr, 10);
  }
  const glm::ivec2 tile = BandBlocks::ChooseTile(
      reader.GetPreferredBlockShape(), kSize, std::min(b.z, kSize.z), type, target,
      std::max(Raster::ComputeDataSize(type, glm::ivec3(kSize.x, kSize.y, 1)),
               BandBlocks::kMostBytes),
      glm::ivec2(b.x, b.y));
  if (tile.x < 1) return -1;
  if (blockSize) *blockSize = glm::ivec3(tile, std::min(b.z, kSize.z));
  const size_t brickBytes = static_cast<size_t>(Raster::ComputeDataSize(type, b));
  const size_t brickStride = static_cast<size_t>(Raster::GetScanLineSizeAligned(type, b.x));
  std::vector<std::shared_ptr<std::vector<uint8_t>>> bricks;
  std::vector<Raster> brickRasters;
  for (int i = 0; intoBricks && i < cells * cells; ++i) {
    // Touched, as reused buffers are.
    bricks.push_back(std::make_shared<std::vector<uint8_t>>(brickBytes, 1));
    brickRasters.push_back(Raster::ConstructFromData(type, b, bricks.back()));
  }
  std::atomic<bool> failed{false};
  Callers pool(callers);
  const auto start = Clock::now();
  for (int z0 = 0; z0 < kSize.z; z0 += b.z) {
    const std::vector<BandBlocks::Block> blocks =
        BandBlocks::Cover(tile, kSize.x, 0, kSize.y, z0, std::min(z0 + b.z, kSize.z));
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next++) < blocks.size();) {
        const glm::ivec3 offset = blocks[i].offset;
        if (intoBricks && blocks[i].size == b && offset.x % b.x == 0 && offset.y % b.y == 0 &&
            reader.ReadBlockInto(
                offset, brickRasters[static_cast<size_t>(offset.y / b.y) * cells + offset.x / b.x],
                0)) {
          continue;
        }
        const Raster block = reader.ReadBlock(blocks[i].offset, blocks[i].size, 0);
        if (!block.Valid()) {
          failed = true;
          continue;
        }
        if (!intoBricks) continue;
        BandBlocks::CopyIntoBricks(
            block, blocks[i].offset, b, 0, z0, brickStride, [&](int column, int row) {
              return bricks[static_cast<size_t>(row) * cells + column]->data();
            });
      }
    };
    pool.Run(work);
  }
  const double seconds = Seconds(start);
  if (decodes) *decodes = reader.GetChunkDecodes();
  return failed ? -1 : seconds;
}

// The conversion's reads before blocks, for comparison in the same run: every
// layer of bricks read as whole planes by `callers` threads (kept for every
// layer), each plane's rows copied into the layer's bricks.
double PlanesIntoBricksSeconds(const fs::path& store, int callers) {
  ZarrReader reader;
  if (!reader.OpenFile(store.string())) return -1;
  const ProjectIO::ProjectGeometry geometry = ProjectIO::ComputeProjectGeometry(kSize);
  const glm::ivec3 b = geometry.blockSize;
  const int cells = 1 << geometry.height;
  const size_t brickBytes = static_cast<size_t>(Raster::ComputeDataSize(Raster::R16, b));
  const size_t brickStride = static_cast<size_t>(b.x) * 2;
  std::vector<std::vector<uint8_t>> bricks(static_cast<size_t>(cells) * cells);
  for (auto& brick : bricks) brick.assign(brickBytes, 1);
  std::atomic<bool> failed{false};
  Callers pool(callers);
  const auto start = Clock::now();
  for (int z0 = 0; z0 < kSize.z; z0 += b.z) {
    std::atomic<int> next{z0};
    const int z1 = std::min(z0 + b.z, kSize.z);
    auto work = [&] {
      for (int z; (z = next++) < z1;) {
        const Raster plane =
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(kSize.x, kSize.y, 1), 0, 0);
        if (!plane.Valid()) {
          failed = true;
          continue;
        }
        BandBlocks::CopyIntoBricks(
            plane, glm::ivec3(0, 0, z), b, 0, z0, brickStride, [&](int column, int row) {
              return bricks[static_cast<size_t>(row) * cells + column].data();
            });
      }
    };
    pool.Run(work);
  }
  const double seconds = Seconds(start);
  return failed ? -1 : seconds;
}

// Threads of the raw decoding: one per core, or VELMORA_ZARR_BENCH_THREADS
// (which also sets the plane readers), to compare the work per chunk
// without the machine's other load deciding how many cores each side gets.
unsigned RawThreads() {
  if (const char* t = std::getenv("VELMORA_ZARR_BENCH_THREADS")) return std::max(1, std::atoi(t));
  return std::max(1u, SB::UsableCores());
}

// Seconds for `threads` threads, taking the chunks in turn, to run
// `work(i, buffer)` on every chunk i below `count`, each thread with a buffer
// of its own of `bufferBytes`; negative when any call returned false.
template <typename Work>
double OnChunks(unsigned threads, size_t count, size_t bufferBytes, const Work& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<char> buffer(bufferBytes);
      for (size_t i; (i = next++) < count;) {
        if (!work(i, buffer)) failed = true;
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = Seconds(start);
  return failed ? -1 : seconds;
}

constexpr size_t kChunkBytes = 64 * 64 * 64 * 2;

double RawBloscSeconds(const fs::path& arrayFolder) {
  std::vector<std::string> chunks;
  for (const auto& entry : fs::directory_iterator(arrayFolder)) {
    if (entry.path().filename().string()[0] == '.') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    chunks.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return OnChunks(RawThreads(), chunks.size(), kChunkBytes, [&](size_t i, std::vector<char>& out) {
    return blosc_decompress_ctx(chunks[i].data(), out.data(), out.size(), 1) > 0;
  });
}

// The floor under any reader of the store: every chunk file read (open,
// pread, close) and decoded by c-blosc straight into its own place in one
// buffer the size of the level (touched before, as the conversion's bricks
// are), on the raw decoding's threads. It differs from the raw figure by
// what every read of a store on disk pays: the files' bytes copied out of
// the page cache, and the decoded bytes written out to memory.
double FilesDecodedSeconds(const fs::path& arrayFolder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(arrayFolder)) {
    if (entry.path().filename().string()[0] != '.') files.push_back(entry.path().string());
  }
  static std::vector<char> level;
  level.resize(files.size() * kChunkBytes, 1);
  return OnChunks(
      RawThreads(), files.size(), 2 * kChunkBytes, [&](size_t i, std::vector<char>& file) {
        const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        const bool read =
            fd >= 0 && ::fstat(fd, &status) == 0 &&
            static_cast<size_t>(status.st_size) <= file.size() &&
            ::pread(fd, file.data(), static_cast<size_t>(status.st_size), 0) == status.st_size &&
            blosc_decompress_ctx(file.data(), level.data() + i * kChunkBytes, kChunkBytes, 1) > 0;
        if (fd >= 0) ::close(fd);
        return read;
      });
}

}  // namespace

// With an argument: the store folder to use (written there when missing, and
// kept), for repeated runs.
int main(int argc, char** argv) {
  const bool keep = argc > 1;
  const fs::path folder =
      keep ? fs::path(argv[1])
           : fs::temp_directory_path() / ("velmora-zarr-bench-" + std::to_string(getpid()));
  const std::string script = std::string(VELMORA_BENCH_DIR) + "/zarr_bench_store.py";
  if (!fs::exists(folder / "0" / ".zarray")) {
    std::printf("writing the store (zarr-python) ...\n");
    if (Run("/usr/bin/python3 '" + script + "' write '" + folder.string() + "' " +
            std::to_string(kSize.z)) != 0) {
      return 1;
    }
  }

  double ours = 1e9, raw = 1e9, two = 1e9, planes = 1e9, blocks = 1e9, dropped = 1e9,
         planesInto = 1e9, files = 1e9;
  uint64_t planeDecodes = 0, blockDecodes = 0;
  glm::ivec3 blockShape(0);
  const int planeCallers = std::getenv("VELMORA_ZARR_BENCH_THREADS")
                               ? static_cast<int>(RawThreads())
                               : std::max(1, static_cast<int>(RawThreads()) - 1);
  if (std::getenv("VELMORA_ZARR_BENCH_READER_ONLY")) {  // for profiling the reader alone
    for (int i = 0; i < 5; ++i) ours = std::min(ours, ReaderSeconds(folder));
    std::printf("ZarrReader: %.1f MB/s\n", kBytes / 1e6 / ours);
    return 0;
  }
  if (std::getenv("VELMORA_ZARR_BENCH_PLANES_ONLY")) {  // for profiling the plane reads alone
    uint64_t decodes = 0;
    for (int i = 0; i < 5; ++i) {
      planes = std::min(planes, PlaneSeconds(folder, planeCallers, &decodes));
    }
    std::printf(
        "ZarrReader, every z plane by %d callers: %.1f MB/s (%llu chunk decodes for %d "
        "chunks)\n",
        planeCallers, kBytes / 1e6 / planes, static_cast<unsigned long long>(decodes),
        (kSize.x / 64) * (kSize.y / 64) * (kSize.z / 64));
    return 0;
  }
  if (std::getenv("VELMORA_ZARR_BENCH_BLOCKS_ONLY")) {  // for profiling the conversion's reads
    double blocks = 1e9;
    uint64_t decodes = 0;
    for (int i = 0; i < 5; ++i)
      blocks = std::min(blocks, BlockSeconds(folder, planeCallers, true, &decodes));
    std::printf("conversion block reads by %d callers: %.1f MB/s (%llu decodes)\n", planeCallers,
                kBytes / 1e6 / blocks, static_cast<unsigned long long>(decodes));
    return 0;
  }
  if (std::getenv("VELMORA_ZARR_BENCH_BLOCKS_AND_RAW")) {  // the conversion's row alone, quickly
    double blocks = 1e9, dropped = 1e9, planesInto = 1e9, files = 1e9;
    uint64_t decodes = 0;
    glm::ivec3 shape(0);
    for (int i = 0; i < 5; ++i) {
      blocks = std::min(blocks, BlockSeconds(folder, planeCallers, true, &decodes, &shape));
      dropped = std::min(dropped, BlockSeconds(folder, planeCallers, false));
      planesInto = std::min(planesInto, PlanesIntoBricksSeconds(folder, planeCallers));
      raw = std::min(raw, RawBloscSeconds(folder / "0"));
      files = std::min(files, FilesDecodedSeconds(folder / "0"));
    }
    std::printf("planes into bricks %.4f s: %.2f; ", planesInto, raw / planesInto);
    std::printf(
        "conversion block reads (%d x %d x %d) by %d callers into bricks %.4f s (%llu decodes), "
        "dropped %.4f s; raw decode on %u threads %.4f s: %.2f into bricks, %.2f dropped; chunk "
        "files read and decoded into the level %.4f s: %.2f of raw, blocks into bricks %.2f of "
        "it\n",
        shape.x, shape.y, shape.z, planeCallers, blocks, static_cast<unsigned long long>(decodes),
        dropped, RawThreads(), raw, raw / blocks, raw / dropped, files, raw / files,
        files / blocks);
    return 0;
  }
  if (std::getenv("VELMORA_ZARR_BENCH_PLANES_AND_RAW")) {  // the plane row alone, quickly
    for (int i = 0; i < 5; ++i) {
      planes = std::min(planes, PlaneSeconds(folder, planeCallers));
      raw = std::min(raw, RawBloscSeconds(folder / "0"));
    }
    std::printf("plane reads by %d callers %.4f s, raw decode on %u threads %.4f s: %.2f\n",
                planeCallers, planes, RawThreads(), raw, raw / planes);
    return 0;
  }
  for (int i = 0; i < 3; ++i) {
    const double r = ReaderSeconds(folder);
    const double b = RawBloscSeconds(folder / "0");
    const double t = ReaderSeconds(folder, 2);
    const double p = PlaneSeconds(folder, planeCallers, &planeDecodes);
    const double k = BlockSeconds(folder, planeCallers, true, &blockDecodes, &blockShape);
    const double d = BlockSeconds(folder, planeCallers, false);
    dropped = std::min(dropped, d);
    planesInto = std::min(planesInto, PlanesIntoBricksSeconds(folder, planeCallers));
    const double f = FilesDecodedSeconds(folder / "0");
    files = std::min(files, f);
    two = std::min(two, t);
    planes = std::min(planes, p);
    blocks = std::min(blocks, k);
    if (r < 0 || b < 0 || t < 0 || p < 0 || k < 0 || d < 0 || f < 0) {
      std::printf("a read failed\n");
      return 1;
    }
    ours = std::min(ours, r);
    raw = std::min(raw, b);
  }
  const std::string out = (folder.string() + ".zarr-python.txt");
  if (Run("/usr/bin/python3 '" + script + "' read '" + folder.string() + "' > '" + out + "'") != 0)
    return 1;
  std::ifstream in(out);
  std::string word;
  double python = 0;
  in >> word >> python;

  const double mb = kBytes / 1e6;
  std::printf("ZarrReader, every 256 x 256 x 128 block of level 0: %8.1f MB/s (%.3f s)\n",
              mb / ours, ours);
  std::printf("ZarrReader, the same blocks by two callers:  %8.1f MB/s (%.3f s)\n", mb / two, two);
  std::printf(
      "ZarrReader, every z plane by %d callers:    %8.1f MB/s (%.3f s; %llu decodes of %d "
      "chunks)\n",
      planeCallers, mb / planes, planes, static_cast<unsigned long long>(planeDecodes),
      (kSize.x / 64) * (kSize.y / 64) * (kSize.z / 64));
  std::printf(
      "conversion reads, %d x %d x %d blocks into bricks by %d callers: %8.1f MB/s (%.3f s; %llu "
      "decodes of %d chunks)\n",
      blockShape.x, blockShape.y, blockShape.z, planeCallers, mb / blocks, blocks,
      static_cast<unsigned long long>(blockDecodes),
      (kSize.x / 64) * (kSize.y / 64) * (kSize.z / 64));
  std::printf("conversion reads before blocks, planes into bricks: %8.1f MB/s (%.3f s)\n",
              mb / planesInto, planesInto);
  std::printf("conversion reads, the same blocks dropped:   %8.1f MB/s (%.3f s)\n", mb / dropped,
              dropped);
  std::printf("raw blosc_decompress, %u threads:          %8.1f MB/s (%.3f s)\n", RawThreads(),
              mb / raw, raw);
  std::printf("chunk files read and decoded, %u threads:  %8.1f MB/s (%.3f s)\n", RawThreads(),
              mb / files, files);
  std::printf("zarr-python, whole array:                  %8.1f MB/s (%.3f s)\n", mb / python,
              python);
  std::printf(
      "reader / raw decompression: %.2f (target >= 0.70); reader / zarr-python: %.2f (target > "
      "1)\n",
      raw / ours, python / ours);
  std::printf("plane reads / raw decompression: %.2f; planes into bricks: %.2f\n", raw / planes,
              raw / planesInto);
  std::printf(
      "conversion block reads / raw decompression: %.2f into bricks, %.2f dropped (target >= "
      "0.70)\n",
      raw / blocks, raw / dropped);
  std::printf(
      "chunk files read and decoded / raw decompression: %.2f (the floor of any read of the "
      "store); conversion block reads into bricks / chunk files read and decoded: %.2f\n",
      raw / files, files / blocks);
  std::error_code code;
  if (!keep) fs::remove_all(folder, code);
  fs::remove(out, code);
  return 0;
}
