// Peak memory of a 2 GiB ZIP member: written with AddFileInParts into an
// archive on disk, then read back with ZipReader::OpenFile. Each phase runs in
// a child process of its own so that its peak resident size is measured alone.
//
//   ZipLargeMemberBench [--deflate] [--size-mib N] [--dir FOLDER]
//
// Stored (method 0) by default; --deflate writes method 8 (level 9, slower).
// The writer should stay near its two 1 MiB buffers whatever the member size;
// the reader holds the decoded member in memory by design, so its peak is the
// member size plus the stored bytes.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"

namespace {

// A read-only file of size bytes whose content is computed, so the source
// needs neither memory nor disk.
class PatternFile : public SB::IFile {
 public:
  explicit PatternFile(size_t size) : m_size(size) {}
  static char ByteAt(size_t at) { return static_cast<char>((at * 2654435761u) >> 13 ^ at / 4096); }

  const char* GetPointerConst() const override { return nullptr; }
  char* GetPointer() override { return nullptr; }
  bool Open(const boost::filesystem::path&, MODE) override { return false; }
  bool Valid() const override { return true; }
  void Seek(size_t position) const override { m_position = position; }
  size_t Tell() const override { return m_position; }
  size_t GetSize() const override { return m_size; }
  bool Read(char* buffer, size_t size, size_t* read) const override {
    const size_t n = m_position < m_size ? std::min(size, m_size - m_position) : 0;
    for (size_t i = 0; i < n; ++i) buffer[i] = ByteAt(m_position + i);
    m_position += n;
    if (read) *read = n;
    return n == size;
  }
  bool Write(const wchar_t*, size_t) override { return false; }
  bool Write(const char*, size_t) override { return false; }

 private:
  size_t m_size;
  mutable size_t m_position = 0;
};

long PeakKiBOfChild(const std::function<int()>& phase, int& status) {
  const pid_t pid = fork();
  if (pid == 0) _exit(phase());
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  int method = 0;
  size_t sizeMiB = 2048;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--deflate")) method = 8;
    if (!std::strcmp(argv[i], "--size-mib") && i + 1 < argc)
      sizeMiB = std::strtoul(argv[++i], nullptr, 10);
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
  }
  const size_t size = sizeMiB * 1048576;
  const std::filesystem::path archive =
      dir / ("velmora-zip-bench-" + std::to_string(getpid()) + ".zip");

  int status = 0;
  const long baseline = PeakKiBOfChild([] { return 0; }, status);

  auto start = std::chrono::steady_clock::now();
  const long writePeak = PeakKiBOfChild(
      [&] {
        SB::FileHandle out(new SB::DiskFile(archive.string(), SB::IFile::FILE_WRITE),
                           archive.string());
        SB::ZipWriter writer(out);
        const bool added =
            writer.AddFileInParts("large.bin", SB::FileHandle(new PatternFile(size), "p"), method);
        return added && writer.Finish() ? 0 : 1;
      },
      status);
  const double writeSeconds = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "writing the member failed\n");
    std::filesystem::remove(archive);
    return 1;
  }
  const auto archiveSize = std::filesystem::file_size(archive);

  start = std::chrono::steady_clock::now();
  const long readPeak = PeakKiBOfChild(
      [&] {
        SB::ZipReader reader(SB::FileHandle(
            new SB::DiskFile(archive.string(), SB::IFile::FILE_READ), archive.string()));
        SB::FileHandle member = reader.OpenFile("large.bin");
        if (!member.Valid() || member.GetSize() != size) return 1;
        const char* bytes = member.GetPointerConst();
        for (size_t at = 0; at < size; at += 1048573) {
          if (bytes[at] != PatternFile::ByteAt(at)) return 2;
        }
        return 0;
      },
      status);
  const double readSeconds = Seconds(start);
  std::filesystem::remove(archive);
  if (status != 0) {
    std::fprintf(stderr, "reading the member back failed\n");
    return 1;
  }

  std::printf("ZIP member of %zu MiB, method %d, archive %.1f MiB\n", sizeMiB, method,
              archiveSize / 1048576.0);
  std::printf("  process baseline        peak RSS %8.1f MiB\n", baseline / 1024.0);
  std::printf("  AddFileInParts (write)  peak RSS %8.1f MiB  %6.1f s\n", writePeak / 1024.0,
              writeSeconds);
  std::printf("  OpenFile (read)         peak RSS %8.1f MiB  %6.1f s\n", readPeak / 1024.0,
              readSeconds);
  return 0;
}
