// Peak memory of extracting large members to disk with SB::UnzipTo: one stored
// and one deflated member of N MiB each (written with AddFileInParts from a
// computed source), extracted in a child process whose peak resident size is
// measured alone. The extractor should stay near its two 1 MiB buffers
// whatever the member size.
//
//   ArchiveExtractBench [--size-mib N] [--dir FOLDER]     (default 1024 MiB)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "SBFramework/SBFileSystem/SBArchiveExtract.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "SBFramework/SBFileSystem/SBZipWriter.h"

namespace {

// A read-only source of size computed bytes: needs neither memory nor disk.
class PatternSource : public SB::IFile {
 public:
  explicit PatternSource(size_t size) : m_size(size) {}
  // Both pointer getters return null since there is no buffer behind the source, so its bytes can
  // be had only through Seek and Read.
  const char* GetPointerConst() const override { return nullptr; }
  char* GetPointer() override { return nullptr; }
  bool Open(const boost::filesystem::path&, MODE) override { return false; }
  bool Valid() const override { return true; }
  // Not clamped: a position past the end is kept, and Read then delivers 0 bytes.
  void Seek(size_t position) const override { m_position = position; }
  size_t Tell() const override { return m_position; }
  size_t GetSize() const override { return m_size; }
  // Copies what is left, up to size, and advances by that much. A short read still fills the
  // buffer and sets *read, but returns false: with 10 bytes in total and the position at 8, asking
  // for 4 gives n = 2 and false.
  bool Read(char* buffer, size_t size, size_t* read) const override {
    const size_t n = m_position < m_size ? std::min(size, m_size - m_position) : 0;
    for (size_t i = 0; i < n; ++i) {
      const size_t at = m_position + i;
      // Computed from the position alone, so any range can be read again with the same result. At
      // 4097 the byte is 1 + 1 = 2; larger sums wrap at 256.
      buffer[i] = static_cast<char>((at >> 12) + (at & 0x3F));
    }
    m_position += n;
    if (read) *read = n;
    return n == size;
  }
  bool Write(const wchar_t*, size_t) override { return false; }
  bool Write(const char*, size_t) override { return false; }

 private:
  size_t m_size;
  // Mutable because the interface declares Seek and Read const.
  mutable size_t m_position = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t sizeMiB = 1024;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--size-mib") && i + 1 < argc)
      sizeMiB = std::strtoul(argv[++i], nullptr, 10);
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
  }
  const size_t size = sizeMiB << 20;
  // The process id keeps runs at the same time apart.
  const std::filesystem::path work = dir / ("velmora-extract-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  const std::filesystem::path archive = work / "large.zip";
  const boost::filesystem::path archivePath(archive.string());

  auto start = std::chrono::steady_clock::now();
  {
    // The scope ends the writer and its file handle before the archive is measured and read back.
    SB::FileHandle file(new SB::DiskFile(archivePath, SB::IFile::FILE_WRITE), archivePath);
    SB::ZipWriter writer(file);
    // The last argument is the zip method: 0 stores, 8 deflates.
    writer.AddFileInParts("stored.bin", SB::FileHandle(new PatternSource(size), "s"), 0);
    writer.AddFileInParts("deflated.bin", SB::FileHandle(new PatternSource(size), "d"), 8);
    if (!writer.Finish()) {
      std::fprintf(stderr, "writing the archive failed\n");
      return 1;
    }
  }
  std::printf("archive of 2 x %zu MiB written in %.1f s (%.1f MiB on disk)\n", sizeMiB,
              Seconds(start), std::filesystem::file_size(archive) / 1048576.0);

  start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    SB::ZipReader reader(
        SB::FileHandle(new SB::DiskFile(archivePath, SB::IFile::FILE_READ), archivePath));
    // _exit leaves without flushing stdio, so a line still buffered from the parent's printf isn't
    // printed twice.
    _exit(reader.IsValid() && SB::UnzipTo(reader, (work / "out").string()) ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // The exit status is tested first because file_size throws when a member wasn't written.
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  std::filesystem::file_size(work / "out/stored.bin") == size &&
                  std::filesystem::file_size(work / "out/deflated.bin") == size;
  // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB.
  std::printf("UnzipTo: %s in %.1f s, peak resident size %.1f MiB for %zu MiB extracted\n",
              ok ? "ok" : "FAILED", Seconds(start), usage.ru_maxrss / 1024.0, 2 * sizeMiB);
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
