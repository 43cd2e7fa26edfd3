// Conversion of a generated 1 GiB 16-bit TIFF stack into a native project:
// wall time, MB/s of source, peak resident memory and how busy the cores
// were, against a reference job (tifffile + zarr + numcodecs LZ4, same brick
// size, 2x mean down-sampling to the same number of levels) run in the same
// process run. Both run in child processes so that each peak is its own.
//
// Counters: source_MBps; peak_rss_MiB (every resident page, including the
// pages of the source file that the TIFF reader maps) and peak_anon_MiB (the
// memory the process allocated); cores_busy (CPU time / wall time);
// reference_s, reference_peak_rss_MiB, reference_peak_anon_MiB;
// time_vs_reference (target: at most 0.25); reference_sync_s (the time the
// reference's output then takes to reach the disk: the conversion's time
// includes pushing its file to the disk, the reference's does not);
// time_vs_reference_synced (target: at most 0.12), the same against the
// reference with its store synced; dd_s, dd writing as many bytes as the
// project file with conv=fsync, and time_vs_dd (target: at most 1.5);
// compress_phase_cores (CPU time / wall time from the first brick handed to
// storage to the last, when the bricks are compressed; target: at least 0.7 x
// cores) and compress_phase_s; file_write_s, the shortest time of one and of
// four threads writing as many bytes of noise into a new file (no sync), and
// compress_phase_cores_ceiling, the phase's CPU time over file_write_s: the
// phase cannot end before the file's bytes are in the page cache, and the
// kernel takes one file's buffered writes one at a time, so more writers do
// not shorten it. Compression, on the same data:
// ratio_file (brick bytes of every stored brick / size of the volume file);
// on a sample of leaf bricks read back from the project, ratio_sample (as
// the file stores them: c-blosc, LZ4, byte shuffle, level 5) against
// ratio_lz4hc9 (LZ4-HC level 9, as format version 2 stored them; target:
// ratio_sample at least ratio_lz4hc9). The output's memory budget is
// printed on standard error.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <benchmark/benchmark.h>
#include <blosc.h>
#include <lz4hc.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"

namespace {

namespace fs = std::filesystem;

const glm::ivec3 kSize(1024, 1024, 512);  // 1 GiB of 16-bit samples

// Smooth structures with noise, so that bricks compress as real ones do.
bool WriteStack(const fs::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w8");  // BigTIFF: the file passes 1 GiB
  if (!tiff) return false;
  std::mt19937 random(7);
  std::vector<uint16_t> row(static_cast<size_t>(kSize.x));
  for (int z = 0; z < kSize.z; ++z) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kSize.x));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kSize.y));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (int y = 0; y < kSize.y; ++y) {
      for (int x = 0; x < kSize.x; ++x) {
        const double structure = 600.0 + 400.0 * std::sin(x / 37.0) * std::cos(y / 23.0) +
                                 300.0 * std::sin((x + y + 2 * z) / 51.0);
        row[x] = static_cast<uint16_t>(structure + (random() & 63));
      }
      if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) != 1) {
        TIFFClose(tiff);
        return false;
      }
    }
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  return true;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the whole process so far.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Seconds for `threads` threads to write `bytes` of noise into a new file at
// `path` in 1 MiB records at their own offsets (pwrite, no sync); -1 on error.
double FileWriteSeconds(const fs::path& path, uint64_t bytes, int threads) {
  constexpr size_t kRecord = 1u << 20;
  std::vector<uint8_t> record(kRecord);
  std::mt19937 random(11);
  for (uint8_t& b : record) b = static_cast<uint8_t>(random());
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return -1.0;
  const uint64_t records = bytes / kRecord;
  std::atomic<bool> failed{false};
  const double start = WallSeconds();
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (uint64_t i = static_cast<uint64_t>(t); i < records; i += static_cast<uint64_t>(threads)) {
        if (::pwrite(fd, record.data(), kRecord, static_cast<off_t>(i * kRecord)) !=
            static_cast<ssize_t>(kRecord)) {
          failed = true;
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  const double seconds = WallSeconds() - start;
  ::close(fd);
  std::error_code code;
  fs::remove(path, code);
  return failed ? -1.0 : seconds;
}

struct ChildRun {
  bool ok = false;
  double seconds = 0.0;
  double cpuSeconds = 0.0;
  double peakRssMiB = 0.0;        // resident pages of every kind, file-backed included
  double peakAnonymousMiB = 0.0;  // memory the process allocated itself
};

// The process's anonymous resident memory in kilobytes ("RssAnon"), or -1.
long AnonymousKilobytes(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) return -1;
  char line[256];
  long kilobytes = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "RssAnon: %ld", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes;
}

// Runs `body` in a child process; its exit status 0 means success.
ChildRun InChild(const std::function<int()>& body) {
  ChildRun run;
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) _exit(body());
  int status = 0;
  rusage usage{};
  long peakAnonymous = 0;
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    peakAnonymous = std::max(peakAnonymous, AnonymousKilobytes(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.peakAnonymousMiB = peakAnonymous / 1024.0;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
  run.peakRssMiB = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
  return run;
}

struct Ratios {
  bool ok = false;
  double file = 0.0;    // every stored brick against the volume file's size
  double sample = 0.0;  // the sample as the file stores it
  double lz4hc9 = 0.0;  // the same sample with LZ4-HC level 9
  int sampled = 0;
};

// Compression of the converted project: brick bytes of every stored brick
// against the file's size, and a sample of leaf bricks (read back decoded)
// compressed as the file compresses them and with LZ4-HC level 9, on a few
// threads (LZ4-HC 9 is slow).
Ratios MeasureRatios(const fs::path& vlg, const ProjectIO::ProjectGeometry& geometry) {
  Ratios ratios;
  ProjectIO::Project project = ProjectIO::OpenProject(vlg.string());
  if (project.GetStatus() != ProjectIO::PS_VALID) return ratios;
  const int k = geometry.treeK;
  int nodes = 0;
  int levelSize = 1;
  int firstLeaf = 0;
  for (int level = 0; level <= geometry.height; ++level) {
    if (level == geometry.height) firstLeaf = nodes;
    nodes += levelSize;
    levelSize *= k;
  }
  const glm::ivec3 b = geometry.blockSize;
  const uint64_t brickBytes = uint64_t{2} * b.x * b.y * b.z;
  std::vector<int> leaves;
  double stored = 0.0;
  for (int node = 0; node < nodes; ++node) {
    if (!project.DoesBlockExist(0, node)) continue;
    stored += static_cast<double>(brickBytes);
    if (node >= firstLeaf) leaves.push_back(node);
  }
  constexpr size_t kSample = 48;
  std::vector<int> sample;
  for (size_t i = 0; i < std::min(kSample, leaves.size()); ++i) {
    sample.push_back(leaves[i * leaves.size() / std::min(kSample, leaves.size())]);
  }
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bloscBytes{0};
  std::atomic<uint64_t> hcBytes{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      std::vector<char> out(LZ4_compressBound(static_cast<int>(brickBytes)) + BLOSC_MAX_OVERHEAD);
      for (size_t i = next++; i < sample.size(); i = next++) {
        const Raster brick = project.GetBlockSynchronous(
            0, sample[i], project.GetReserver().MakeAReservation(2 * brickBytes), false);
        if (!brick.Valid() || brick.GetDataSize() != brickBytes) {
          failed = true;
          return;
        }
        const int chunk = blosc_compress_ctx(5, BLOSC_SHUFFLE, 2, brickBytes, brick.GetData(),
                                             out.data(), out.size(), BLOSC_LZ4_COMPNAME, 0, 1);
        bloscBytes += static_cast<uint64_t>(chunk > 0 ? std::min<uint64_t>(chunk, brickBytes)
                                                      : brickBytes);
        const int hc = LZ4_compress_HC(reinterpret_cast<const char*>(brick.GetData()), out.data(),
                                       static_cast<int>(brickBytes), static_cast<int>(out.size()),
                                       9);
        hcBytes += static_cast<uint64_t>(hc > 0 ? std::min<uint64_t>(hc, brickBytes) : brickBytes);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  project.Close();
  std::error_code code;
  const double fileBytes = static_cast<double>(fs::file_size(vlg, code));
  if (failed || sample.empty() || code || fileBytes == 0.0) return ratios;
  const double sampleBytes = static_cast<double>(sample.size() * brickBytes);
  ratios.file = stored / fileBytes;
  ratios.sample = sampleBytes / static_cast<double>(bloscBytes.load());
  ratios.lz4hc9 = sampleBytes / static_cast<double>(hcBytes.load());
  ratios.sampled = static_cast<int>(sample.size());
  ratios.ok = true;
  return ratios;
}

void BM_ConvertTiffStack1GiB(benchmark::State& state) {
  char pattern[] = "/tmp/velmora-conversion-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path dir(pattern);
  const fs::path stack = dir / "stack.tif";
  if (!WriteStack(stack)) {
    state.SkipWithError("the stack could not be written");
    fs::remove_all(dir);
    return;
  }
  const ProjectIO::ProjectGeometry geometry = ProjectIO::ComputeProjectGeometry(kSize);
  const double sourceBytes = 2.0 * kSize.x * kSize.y * kSize.z;

  const std::string phaseFile = (dir / "phase.txt").string();
  for (auto _ : state) {
    fs::remove_all(dir / "project");
    fs::remove(phaseFile);
    fs::remove_all(dir / "reference.zarr");
    // Neither job pays for writing back what was written before it (the
    // stack, the other job's output): both start with a clean page cache.
    sync();
    const ChildRun ours = InChild([&] {
      DataProvider input = OpenTIFF(stack.string());
      ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "project", false);
      std::fprintf(stderr, "conversion budget: %.0f MiB\n",
                   project.GetReserver().GetLimit() / (1024.0 * 1024.0));
      ConversionDriver driver(false);
      driver.SetInput(input);
      driver.SetOutput(project);
      // The compress phase: from the first brick handed to storage to the
      // last (the percentage then stands at 99.9 until the file is finished).
      driver.StartAsynchronous();
      double phaseStart = -1.0, phaseEnd = -1.0, cpuStart = 0.0, cpuEnd = 0.0;
      for (float percent = 0.0f; (percent = driver.GetPercentage()) < 100.0f;) {
        if (percent > 0.0f && phaseStart < 0.0) {
          phaseStart = WallSeconds();
          cpuStart = CpuSeconds();
        }
        if (percent >= 99.85f && phaseEnd < 0.0) {
          phaseEnd = WallSeconds();
          cpuEnd = CpuSeconds();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const bool valid = project.GetStatus() == ProjectIO::PS_VALID;
      project.Close();
      if (FILE* phase = std::fopen(phaseFile.c_str(), "w")) {
        std::fprintf(phase, "%f %f\n", phaseEnd - phaseStart, cpuEnd - cpuStart);
        std::fclose(phase);
      }
      return valid ? 0 : 1;
    });
    const std::string script = VELMORA_BENCH_DIR "/reference_conversion.py";
    const std::string zarr = (dir / "reference.zarr").string();
    const std::string bx = std::to_string(geometry.blockSize.x);
    const std::string by = std::to_string(geometry.blockSize.y);
    const std::string bz = std::to_string(geometry.blockSize.z);
    const std::string levels = std::to_string(geometry.height + 1);
    sync();
    const ChildRun reference = InChild([&] {
      execl("/usr/bin/python3", "python3", script.c_str(), stack.c_str(), zarr.c_str(), bx.c_str(),
            by.c_str(), bz.c_str(), levels.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    // The conversion pushes its file to the disk before it reports success;
    // the reference job leaves its output in the page cache. How long that
    // output then takes to reach the disk, for comparison.
    const auto syncStarted = std::chrono::steady_clock::now();
    sync();
    const double referenceSync =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - syncStarted).count();
    if (!ours.ok || !reference.ok) {
      state.SkipWithError(!ours.ok ? "the conversion failed" : "the reference job failed");
      break;
    }
    // dd writing as many bytes as the project file, pushed to the disk.
    std::error_code sizeCode;
    const uintmax_t projectBytes = fs::file_size(dir / "project" / "project.vlg", sizeCode);
    const std::string dd = "dd if=/dev/zero of='" + (dir / "dd.bin").string() +
                           "' bs=1M count=" + std::to_string(projectBytes >> 20) +
                           " conv=fsync status=none";
    sync();
    const auto ddStarted = std::chrono::steady_clock::now();
    const int ddStatus = std::system(dd.c_str());
    const double ddSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ddStarted).count();
    fs::remove(dir / "dd.bin", sizeCode);
    sync();
    const double oneWriter = FileWriteSeconds(dir / "write.bin", projectBytes, 1);
    sync();
    const double fourWriters = FileWriteSeconds(dir / "write.bin", projectBytes, 4);
    sync();
    double phaseSeconds = 0.0, phaseCpu = 0.0;
    if (FILE* phase = std::fopen(phaseFile.c_str(), "r")) {
      if (std::fscanf(phase, "%lf %lf", &phaseSeconds, &phaseCpu) != 2) phaseSeconds = 0.0;
      std::fclose(phase);
    }
    state.SetIterationTime(ours.seconds);
    state.counters["source_MBps"] = sourceBytes / 1e6 / ours.seconds;
    state.counters["peak_rss_MiB"] = ours.peakRssMiB;
    state.counters["peak_anon_MiB"] = ours.peakAnonymousMiB;
    state.counters["cores_busy"] = ours.cpuSeconds / ours.seconds;
    state.counters["reference_s"] = reference.seconds;
    state.counters["reference_peak_rss_MiB"] = reference.peakRssMiB;
    state.counters["reference_peak_anon_MiB"] = reference.peakAnonymousMiB;
    state.counters["time_vs_reference"] = ours.seconds / reference.seconds;
    state.counters["reference_sync_s"] = referenceSync;
    state.counters["time_vs_reference_synced"] = ours.seconds / (reference.seconds + referenceSync);
    if (ddStatus == 0 && ddSeconds > 0.0) {
      state.counters["dd_s"] = ddSeconds;
      state.counters["time_vs_dd"] = ours.seconds / ddSeconds;
    }
    if (phaseSeconds > 0.0) {
      state.counters["compress_phase_s"] = phaseSeconds;
      state.counters["compress_phase_cores"] = phaseCpu / phaseSeconds;
    }
    if (oneWriter > 0.0 && fourWriters > 0.0) {
      const double write = std::min(oneWriter, fourWriters);
      state.counters["file_write_s"] = write;
      state.counters["file_write_1_s"] = oneWriter;
      state.counters["file_write_4_s"] = fourWriters;
      if (phaseSeconds > 0.0) state.counters["compress_phase_cores_ceiling"] = phaseCpu / write;
    }
  }
  std::error_code code;
  state.counters["project_MiB"] =
      fs::file_size(dir / "project" / "project.vlg", code) / (1024.0 * 1024.0);
  const Ratios ratios = MeasureRatios(dir / "project" / "project.vlg", geometry);
  if (ratios.ok) {
    state.counters["ratio_file"] = ratios.file;
    state.counters["ratio_sample"] = ratios.sample;
    state.counters["ratio_lz4hc9"] = ratios.lz4hc9;
    state.counters["sampled_bricks"] = ratios.sampled;
  } else {
    state.SkipWithError("the converted project could not be read back");
  }
  fs::remove_all(dir, code);
}
BENCHMARK(BM_ConvertTiffStack1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
