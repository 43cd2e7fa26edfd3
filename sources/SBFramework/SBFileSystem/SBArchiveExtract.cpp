#include "SBFramework/SBFileSystem/SBArchiveExtract.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace fs = boost::filesystem;

namespace SB {

namespace {

constexpr size_t kChunk = 1 << 20;  // bytes moved per step, in and out

// A file or folder name of the archive's tree that, joined to a folder on
// disk, stays directly inside that folder.
bool IsSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

class Extractor {
 public:
  Extractor(const ZipReader& archive, std::function<void(float)> progress, bool* cancel,
            uint64_t maxBytes)
      : m_archive(archive),
        m_progress(std::move(progress)),
        m_cancel(cancel),
        m_budget(maxBytes),
        m_maxBytes(maxBytes) {
    // A stream of our own on the archive: chunks never hold the reader's
    // mutex, and the reader's position is never disturbed.
    const fs::path& archivePath = archive.GetFilePath();
    boost::system::error_code ec;
    if (!archivePath.empty() && fs::is_regular_file(archivePath, ec)) {
      m_stream = FileHandle(new DiskFile(archivePath, IFile::FILE_READ), archivePath);
    }
    if (m_stream.Valid()) {
      m_archiveSize = m_stream.GetSize();
    } else {
      for (const ZipFileEntry& entry : archive.GetEntries()) m_archiveSize += entry.compressedSize;
    }
  }

  bool Cancelled() const {
    return m_cancel && std::atomic_ref<bool>(*m_cancel).load(std::memory_order_relaxed);
  }

  // Extracts one directory node into folder; false when the whole extraction
  // must stop (cancel). Failures of single members are recorded in m_ok.
  bool ExtractDirectory(const ZipReader::Directory& node, const fs::path& folder) {
    boost::system::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      fs::create_directories(folder, ec);
      if (ec) {
        VLERROR("Cannot create folder %s: %s", folder.string().c_str(), ec.message().c_str());
        m_ok = false;
        return true;
      }
    }
    for (const auto& [name, id] : node.m_files) {
      if (!IsSafeName(name)) {
        VLERROR("Skipping archive member \"%s\": its name leads outside the target folder",
                name.c_str());
        m_ok = false;
        continue;
      }
      const auto& entries = m_archive.GetEntries();
      if (id >= 0 && static_cast<size_t>(id) < entries.size() &&
          entries[static_cast<size_t>(id)].IsSymbolicLink()) {
        // Written out, a link would send later writes wherever it points.
        VLERROR("Skipping archive member \"%s\": it is a symbolic link; refused",
                entries[static_cast<size_t>(id)].filename.c_str());
        m_ok = false;
        continue;
      }
      const fs::path destination = folder / name;
      if (!ExtractFile(id, name, destination)) return false;
      if (Cancelled()) {
        m_ok = false;
        return false;
      }
    }
    for (const auto& [name, child] : node.m_subdirectories) {
      if (!IsSafeName(name)) {
        VLERROR("Skipping archive folder \"%s\": its name leads outside the target folder",
                name.c_str());
        m_ok = false;
        continue;
      }
      // A symbolic link already in the target where a folder goes would take
      // everything below it elsewhere.
      const fs::path childFolder = folder / name;
      boost::system::error_code ec;
      if (fs::is_symlink(fs::symlink_status(childFolder, ec))) {
        VLERROR("Skipping archive folder \"%s\": %s is a symbolic link; refused", name.c_str(),
                childFolder.string().c_str());
        m_ok = false;
        continue;
      }
      if (!ExtractDirectory(child, childFolder)) return false;
    }
    return true;
  }

  bool Ok() const { return m_ok; }

 private:
  // One file: straight to disk, else through memory. False when the whole
  // extraction must stop.
  // The destination opened for writing; never through a symbolic link that
  // is already there (it would write wherever the link points).
  static FileHandle OpenDestination(const fs::path& destination) {
    boost::system::error_code ec;
    if (fs::is_directory(fs::symlink_status(destination, ec))) return FileHandle();
    auto* file = new DiskFile(fs::path(), IFile::FILE_WRITE);
    file->CreateNoFollow(destination);
    return FileHandle(file, destination);
  }

  bool ExtractFile(int id, const std::string& name, const fs::path& destination) {
    // Members never write past their declared sizes (inflating is stopped
    // there), so the declared sizes bound what the extraction writes.
    const auto& entries = m_archive.GetEntries();
    const uint64_t declared = id >= 0 && static_cast<size_t>(id) < entries.size()
                                  ? entries[static_cast<size_t>(id)].uncompressedSize
                                  : 0;
    if (declared > m_budget) {
      VLERROR(
          "Extraction stopped at archive member \"%s\": its %llu bytes would take the "
          "extraction past its bound of %llu bytes",
          name.c_str(), static_cast<unsigned long long>(declared),
          static_cast<unsigned long long>(m_maxBytes));
      m_ok = false;
      return false;
    }
    m_budget -= declared;
    boost::system::error_code ec;
    if (fs::is_symlink(fs::symlink_status(destination, ec))) {
      VLERROR("Skipping archive member \"%s\": %s is a symbolic link; refused", name.c_str(),
              destination.string().c_str());
      m_ok = false;
      return true;
    }
    FileHandle out = OpenDestination(destination);
    if (ExtractToHandle(id, out)) return true;
    if (Cancelled()) {
      m_ok = false;
      return false;
    }
    VLERROR("File %s failed to unzip. Trying with intermediate.", name.c_str());
    out.Close();
    bool written = false;
    FileHandle member = m_archive.OpenFile(id);
    if (member.Valid()) {
      FileHandle disk = OpenDestination(destination);
      const size_t size = member.GetSize();
      written = disk.Valid() && (size == 0 || disk.Write(member.GetPointerConst(), size));
      disk.Close();
      boost::system::error_code ec;
      written = written && fs::file_size(destination, ec) == size && !ec;
      m_bytesDone += CompressedSize(id);
      Report();
    }
    if (!written) {
      // Nothing usable came out: leave no truncated or garbled file behind.
      VLERROR("File %s could not be extracted", name.c_str());
      boost::system::error_code ec;
      if (fs::is_regular_file(destination, ec)) fs::remove(destination, ec);
      m_ok = false;
    }
    return true;
  }

  uint64_t CompressedSize(int id) const {
    const auto& entries = m_archive.GetEntries();
    return id >= 0 && static_cast<size_t>(id) < entries.size()
               ? entries[static_cast<size_t>(id)].compressedSize
               : 0;
  }

  void Report() {
    if (m_progress && m_archiveSize > 0) {
      m_progress(static_cast<float>(static_cast<double>(m_bytesDone) /
                                    static_cast<double>(m_archiveSize)));
    }
  }

  // Streams one member into out; true on success (CRC-32 checked).
  bool ExtractToHandle(int id, FileHandle& out) {
    const auto& entries = m_archive.GetEntries();
    if (id < 0 || static_cast<size_t>(id) >= entries.size()) {
      VLERROR("Zip file %s has no ID %d to open.", m_archive.GetFilePath().string().c_str(), id);
      return false;
    }
    if (!out.Valid()) {
      VLERROR("Out file is invalid.");
      return false;
    }
    const ZipFileEntry& entry = entries[static_cast<size_t>(id)];
    const int method = entry.header.CompressionMethod;
    if (method != Zip::kMethodStored && method != Zip::kMethodDeflate) {
      VLERROR("LZ4 Compression not supported for reads directly to disk");
      return false;
    }
    // Scrambled members need the reader's key, and an archive without a file
    // of its own cannot be streamed: both go through memory.
    if ((entry.header.GeneralBitFlag & Zip::kFlagScrambled) || !m_stream.Valid() ||
        !entry.sizesKnown) {
      return false;
    }
    const uint64_t stored = entry.compressedSize;
    if (entry.offset > m_archiveSize || stored > m_archiveSize - entry.offset ||
        (method == Zip::kMethodStored && stored != entry.uncompressedSize)) {
      VLERROR("Error decompressing %s", entry.filename.c_str());
      return false;
    }
    return method == Zip::kMethodStored ? CopyStored(entry, out) : Inflate(entry, out);
  }

  // Reads the next chunk of the member's stored bytes.
  bool ReadChunk(const ZipFileEntry& entry, uint64_t done, size_t count) {
    m_stream.Seek(static_cast<size_t>(entry.offset + done));
    size_t got = 0;
    return m_stream.Read(m_in.get(), count, &got) && got == count;
  }

  // Counts a moved chunk, reports progress; false when cancelled.
  bool Advance(size_t count) {
    m_bytesDone += count;
    if (Cancelled()) return false;
    Report();
    return true;
  }

  bool Finish(const ZipFileEntry& entry, FileHandle& out, uLong crc, uint64_t produced) {
    if (produced != entry.uncompressedSize || crc != entry.header.CRC32) {
      VLERROR("Error decompressing %s", entry.filename.c_str());
      return false;
    }
    out.Flush();
    return true;
  }

  bool CopyStored(const ZipFileEntry& entry, FileHandle& out) {
    Buffers();
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t done = 0;
    while (done < entry.compressedSize) {
      if (Cancelled()) return false;  // set by the progress callback of the last chunk
      const size_t count =
          static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - done));
      if (!ReadChunk(entry, done, count)) return false;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(m_in.get()), static_cast<uInt>(count));
      if (!out.Write(m_in.get(), count)) return false;
      done += count;
      if (!Advance(count)) return false;
    }
    return Finish(entry, out, crc, done);
  }

  bool Inflate(const ZipFileEntry& entry, FileHandle& out) {
    Buffers();
    z_stream z{};
    int code = inflateInit2(&z, -15);
    if (code != Z_OK) {
      VLERROR("Inflate init failed iwht code: %d", code);
      return false;
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> release(&z, inflateEnd);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    uint64_t done = 0;
    bool ended = false;
    while (done < entry.compressedSize && !ended) {
      if (Cancelled()) return false;  // set by the progress callback of the last chunk
      const size_t count =
          static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - done));
      if (!ReadChunk(entry, done, count)) return false;
      z.next_in = reinterpret_cast<Bytef*>(m_in.get());
      z.avail_in = static_cast<uInt>(count);
      do {
        z.next_out = reinterpret_cast<Bytef*>(m_out.get());
        z.avail_out = static_cast<uInt>(kChunk);
        code = inflate(&z, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
          VLERROR("Error decompressing %s", entry.filename.c_str());
          return false;
        }
        const size_t have = kChunk - z.avail_out;
        if (have > entry.uncompressedSize - produced) {
          // More than the archive declared: a forged size or a bomb; stop
          // before it fills the disk.
          VLERROR("Error decompressing %s: it inflates past its declared %llu bytes",
                  entry.filename.c_str(), static_cast<unsigned long long>(entry.uncompressedSize));
          return false;
        }
        if (have > 0) {
          crc = crc32(crc, reinterpret_cast<const Bytef*>(m_out.get()), static_cast<uInt>(have));
          if (!out.Write(m_out.get(), have)) return false;
          produced += have;
        }
        if (code == Z_STREAM_END) ended = true;
      } while (z.avail_out == 0 && !ended);
      done += count;
      if (!Advance(count)) return false;
    }
    if (!ended) {
      // The stored bytes ran out before the deflate stream ended.
      VLERROR("Error decompressing %s", entry.filename.c_str());
      return false;
    }
    return Finish(entry, out, crc, produced);
  }

  void Buffers() {
    if (!m_in) m_in = std::make_unique<char[]>(kChunk);
    if (!m_out) m_out = std::make_unique<char[]>(kChunk);
  }

  const ZipReader& m_archive;
  std::function<void(float)> m_progress;
  bool* m_cancel;
  FileHandle m_stream;
  uint64_t m_archiveSize = 0;
  uint64_t m_bytesDone = 0;  // compressed bytes moved so far
  std::unique_ptr<char[]> m_in;
  std::unique_ptr<char[]> m_out;
  uint64_t m_budget;  // bytes the members still to come may write
  uint64_t m_maxBytes;
  bool m_ok = true;
};

}  // namespace

bool UnzipTo(const ZipReader& archive, const fs::path& target, std::function<void(float)> progress,
             bool* cancel, uint64_t maxBytes) {
  const ZipReader::Directory* root = archive.GetDirectory(fs::path());
  if (!root) return false;
  for (const std::string& name : archive.GetSkippedNames())
    VLERROR("Skipping archive member \"%s\": its name leads outside the target folder",
            name.c_str());
  Extractor extractor(archive, std::move(progress), cancel, maxBytes);
  const bool finished = extractor.ExtractDirectory(*root, target);
  return finished && extractor.Ok() && archive.GetSkippedNames().empty();
}

}  // namespace SB
