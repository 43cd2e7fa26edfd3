#include "SBFramework/SBFileSystem/SBZipWriter.h"

#include <lz4.h>
#include <lz4hc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "SBFramework/SBUsableCores.h"

namespace SB {

namespace {

using Zip::kUse64;

constexpr size_t kPartSize = 1048576;           // chunk and output buffer of AddFileInParts
constexpr uint64_t kZlibWritePiece = 1u << 30;  // zlib counts in 32 bits per call
// A deflated member larger than two of these blocks is deflated a block per
// thread; each block is primed with the window before it.
constexpr size_t kDeflateBlock = 4u << 20;
constexpr size_t kDeflateWindow = 32u << 10;
constexpr size_t kKernelCopyPiece = 16u << 20;
// Stored members from this size on start on an aligned position of the
// archive file (the padding is then at most 0.4 % of the member).
constexpr uint64_t kAlignedMemberSize = 16u << 20;
constexpr int kLevel = 9;
// zlib's own default: within a few per cent of the smallest output at less
// than half the time of level 9, which an export of a large mask file feels.
constexpr int kDeflateLevel = Z_DEFAULT_COMPRESSION;

std::unique_ptr<char[]> AllocateWriteBuffer(uint64_t size, bool zeroed = false) {
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  const size_t n = size == 0 ? 1 : static_cast<size_t>(size);
  return std::unique_ptr<char[]>(zeroed ? new (std::nothrow) char[n]()
                                        : new (std::nothrow) char[n]);
}

uint32_t Crc32Update(uint32_t crc, const char* data, uint64_t size) {
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

// Threads for work a member's bytes can be split for: half the cores, at
// most four, so that an export beside the engine's frames leaves them room.
unsigned HelperThreads() {
  return std::clamp(SB::UsableCores() / 2, 1u, 4u);
}

// The alignment field that moves a large stored member's data to a 64 KiB
// boundary of the archive file, where the kernel copies it from the start of
// its source fastest (here, runs at 4 KiB boundaries copied at about 70 % of
// the speed of runs at 64 KiB ones). An extra field holds at most 65515
// bytes beside the ZIP64 one, so where 64 KiB is out of reach the largest
// smaller boundary is taken. 0 for other members, else at least the
// field's own 4 bytes.
uint16_t AlignmentPadding(uint64_t headerAt, size_t nameSize, int method, bool scramble,
                          uint64_t size) {
  if (method != Zip::kMethodStored || scramble || size < kAlignedMemberSize) return 0;
  constexpr uint64_t kMostPadding = 65535 - ZIPFileExtendedInformationExtraField::kSize;
  const uint64_t dataAt =
      headerAt + ZIPFileHeader::kSize + nameSize + ZIPFileExtendedInformationExtraField::kSize;
  for (uint64_t alignment = 65536; alignment >= 4096; alignment /= 2) {
    uint64_t padding = (alignment - dataAt % alignment) % alignment;
    if (padding != 0 && padding < 4) padding += alignment;
    if (padding <= kMostPadding) return static_cast<uint16_t>(padding);
  }
  return 0;
}

bool InitDeflate(z_stream& stream) {
  stream = z_stream{};
  return deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Deflates size bytes into out (capacity outCapacity, at least deflateBound)
// as one raw stream; answers the stream's length, or false.
bool DeflateWhole(const char* in, uint64_t size, char* out, uint64_t outCapacity,
                  uint64_t& outSize) {
  z_stream stream;
  if (!InitDeflate(stream)) return false;
  uint64_t inPos = 0;
  uint64_t outPos = 0;
  int result = Z_OK;
  while (true) {
    if (stream.avail_in == 0 && inPos < size) {
      const uint64_t piece = std::min(size - inPos, kZlibWritePiece);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in + inPos));
      stream.avail_in = static_cast<uInt>(piece);
      inPos += piece;
    }
    if (stream.avail_out == 0) {
      if (outPos >= outCapacity) break;
      const uint64_t piece = std::min(outCapacity - outPos, kZlibWritePiece);
      stream.next_out = reinterpret_cast<Bytef*>(out + outPos);
      stream.avail_out = static_cast<uInt>(piece);
      outPos += piece;
    }
    result = deflate(&stream, inPos == size ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR)) break;
  }
  outSize = stream.total_out;
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

// A stored member between two disk files, the bytes copied by the kernel
// (as a plain copy is) while another thread sums them from a mapping of the
// source. Answers Copied, Failed (bytes may have been written), or
// Unsupported before anything was written (the caller copies by hand).
enum class KernelCopy { Copied, Failed, Unsupported };
KernelCopy CopyStoredByKernel(int in, uint64_t inStart, int out, uint64_t outStart,
                              uint64_t size, uint32_t& crc, uint64_t& written,
                              const std::function<void(float)>& progress, const bool* cancel) {
  written = 0;
  if (size == 0 || in < 0 || out < 0) return KernelCopy::Unsupported;
  // The sum reads the source through a window mapped at a time, so that the
  // mapped pages never grow with the member's size. One thread sums slower
  // than the kernel copies, so the member is split between a few, each
  // summing its own part; the parts' sums are joined afterwards.
  std::atomic<bool> stop{false};
  constexpr uint64_t kMinimumPart = 16u << 20;
  const size_t parts = static_cast<size_t>(
      std::clamp<uint64_t>(size / kMinimumPart, 1, HelperThreads()));
  std::vector<uint32_t> partCrcs(parts, 0);
  std::vector<uint64_t> partStarts(parts + 1);
  for (size_t k = 0; k <= parts; ++k) partStarts[k] = size / parts * k;
  partStarts[parts] = size;
  const auto sumPart = [in, inStart, &stop, &partCrcs, &partStarts](size_t k) {
    constexpr uint64_t kWindow = 4u << 20;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint32_t value = Crc32Update(0, nullptr, 0);
    std::unique_ptr<char[]> buffer;
    const uint64_t begin = partStarts[k];
    const uint64_t end = partStarts[k + 1];
    for (uint64_t done = begin; done < end && !stop.load(std::memory_order_relaxed);) {
      const uint64_t position = inStart + done;
      const uint64_t mapStart = position / page * page;
      const uint64_t piece = std::min<uint64_t>(end - done, kWindow);
      const uint64_t length = piece + (position - mapStart);
      void* mapped =
          mmap(nullptr, length, PROT_READ, MAP_SHARED, in, static_cast<off_t>(mapStart));
      if (mapped != MAP_FAILED) {
        madvise(mapped, length, MADV_SEQUENTIAL);
        value = Crc32Update(value, static_cast<const char*>(mapped) + (position - mapStart), piece);
        munmap(mapped, length);
      } else {
        // Without a mapping the window is read.
        if (!buffer) buffer = AllocateWriteBuffer(kWindow);
        if (!buffer) return false;
        for (uint64_t at = 0; at < piece;) {
          const ssize_t got = pread(in, buffer.get(), static_cast<size_t>(piece - at),
                                    static_cast<off_t>(position + at));
          if (got <= 0) return false;
          value = Crc32Update(value, buffer.get(), static_cast<uint64_t>(got));
          at += static_cast<uint64_t>(got);
        }
      }
      done += piece;
    }
    partCrcs[k] = value;
    return true;
  };
  std::vector<std::future<bool>> sums;
  sums.reserve(parts);
  for (size_t k = 0; k < parts; ++k) sums.push_back(std::async(std::launch::async, sumPart, k));
  KernelCopy result = KernelCopy::Copied;
  loff_t inOffset = static_cast<loff_t>(inStart);
  loff_t outOffset = static_cast<loff_t>(outStart);
  for (uint64_t done = 0; done < size;) {
    // Pieces of 16 MiB: few calls, and still a cancel or a progress step
    // every few milliseconds.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, kKernelCopyPiece));
    const ssize_t copied = copy_file_range(in, &inOffset, out, &outOffset, piece, 0);
    if (copied <= 0) {
      // Before the first byte a kernel or file system without the call
      // leaves the copy to the caller.
      const bool unsupported = done == 0 && copied < 0 &&
                               (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                errno == EOPNOTSUPP || errno == EBADF);
      result = unsupported ? KernelCopy::Unsupported : KernelCopy::Failed;
      break;
    }
    done += static_cast<uint64_t>(copied);
    if (cancel &&
        std::atomic_ref<bool>(const_cast<bool&>(*cancel)).load(std::memory_order_relaxed)) {
      result = KernelCopy::Failed;
      break;
    }
    if (progress) progress(static_cast<float>(double(done) / double(size)));
  }
  written = static_cast<uint64_t>(outOffset) - outStart;
  if (result != KernelCopy::Copied) stop.store(true);
  bool summed = true;
  for (std::future<bool>& sum : sums) summed = sum.get() && summed;
  if (result == KernelCopy::Copied && !summed) result = KernelCopy::Failed;
  if (result == KernelCopy::Copied) {
    uint32_t joined = partCrcs[0];
    for (size_t k = 1; k < parts; ++k)
      joined = static_cast<uint32_t>(crc32_combine64(
          joined, partCrcs[k], static_cast<z_off64_t>(partStarts[k + 1] - partStarts[k])));
    crc = joined;
  }
  return result;
}

}  // namespace

ZipWriter::ZipWriter(const FileHandle& archive, const char* key)
    : m_file(archive), m_start(archive.Tell()), m_key(key ? key : "") {}

ZipWriter::~ZipWriter() { Finish(); }

uint64_t ZipWriter::Position() const { return m_file.Tell() - m_start; }

bool ZipWriter::WriteBytes(const void* data, size_t size) {
  if (m_failed) return false;
  if (size == 0) return true;
  if (!m_file.Write(static_cast<const char*>(data), size)) {
    VLERROR("Error writing zip file %s", m_file.GetPath().string().c_str());
    m_failed = true;
  }
  return !m_failed;
}

bool ZipWriter::CheckName(const std::string& name) {
  if (m_finished || m_failed) {
    VLERROR("Cannot add %s to zip file %s: the archive is %s.", name.c_str(),
            m_file.GetPath().string().c_str(),
            m_finished ? "finished" : "damaged by a failed write");
    return false;
  }
  // The reader takes names of 1 to 1023 bytes; anything else would make the
  // whole archive unreadable.
  if (name.empty() || name.size() > Zip::kMaxNameLength) {
    VLERROR("Cannot add %s to zip file %s: a name must have 1 to %u bytes, not %zu.", name.c_str(),
            m_file.GetPath().string().c_str(), Zip::kMaxNameLength, name.size());
    return false;
  }
  return true;
}

bool ZipWriter::WriteLocalHeader(uint16_t flag, uint16_t method, uint32_t crc,
                                 const std::string& storedName, bool withZip64,
                                 uint64_t uncompressedSize, uint64_t storedSize,
                                 uint16_t padding) {
  ZIPFileHeader header;
  header.GeneralBitFlag = flag;
  header.CompressionMethod = method;
  header.CRC32 = crc;
  header.CompressedSize = withZip64 ? kUse64 : 0;
  header.UncompressedSize = withZip64 ? kUse64 : 0;
  header.FilenameLength = static_cast<uint16_t>(storedName.size());
  header.ExtraFieldLength =
      static_cast<uint16_t>((withZip64 ? ZIPFileExtendedInformationExtraField::kSize : 0) + padding);
  unsigned char bytes[ZIPFileHeader::kSize];
  header.Encode(bytes);
  if (!WriteBytes(bytes, sizeof(bytes)) || !WriteBytes(storedName.data(), storedName.size())) {
    return false;
  }
  if (!withZip64) return true;
  ZIPFileExtendedInformationExtraField extra;
  extra.UncompressedSize = uncompressedSize;
  extra.CompressedSize = storedSize;
  unsigned char extraBytes[ZIPFileExtendedInformationExtraField::kSize];
  extra.Encode(extraBytes);
  if (!WriteBytes(extraBytes, sizeof(extraBytes))) return false;
  if (padding == 0) return true;
  std::vector<unsigned char> field(padding, 0);
  field[0] = static_cast<unsigned char>(Zip::kAlignmentExtraId & 0xFF);
  field[1] = static_cast<unsigned char>(Zip::kAlignmentExtraId >> 8);
  field[2] = static_cast<unsigned char>((padding - 4) & 0xFF);
  field[3] = static_cast<unsigned char>((padding - 4) >> 8);
  return WriteBytes(field.data(), field.size());
}

void ZipWriter::QueueCentralEntry(uint16_t flag, uint16_t method, uint32_t crc,
                                  uint64_t uncompressedSize, uint64_t storedSize, uint64_t position,
                                  const std::string& storedName) {
  ZIPCDFileHeader header;
  header.GeneralBitFlag = flag;
  header.CompressionMethod = method;
  header.CRC32 = crc;
  // Directories too announce their sizes as in the ZIP64 field: the field
  // always holds all three values, and standard readers take a value from it
  // only where the 32-bit field says 0xFFFFFFFF (with 0 here they would read
  // the directory's position from its size field).
  header.CompressedSize = kUse64;
  header.UncompressedSize = kUse64;
  header.FilenameLength = static_cast<uint16_t>(storedName.size());
  header.ExtraFieldLength = ZIPFileCDExtendedInformationExtraField::kSize;
  header.Offset = kUse64;
  ZIPFileCDExtendedInformationExtraField extra;
  extra.UncompressedSize = uncompressedSize;
  extra.CompressedSize = storedSize;
  extra.Offset = position;
  m_centralHeaders.push_back(header);
  m_centralExtras.push_back(extra);
  m_names.push_back(storedName);
  m_centralDirectorySize +=
      storedName.size() + ZIPCDFileHeader::kSize + ZIPFileCDExtendedInformationExtraField::kSize;
}

bool ZipWriter::AddDirectory(const char* name, bool scramble) {
  std::string storedName = name ? name : "";
  if (!CheckName(storedName)) return false;
  if (scramble) ScrambleWithKey(storedName.data(), storedName.size(), m_key.c_str());
  const uint64_t position = m_offset;
  if (!WriteLocalHeader(0, Zip::kMethodStored, 0, storedName, false, 0, 0)) return false;
  QueueCentralEntry(0, Zip::kMethodStored, 0, 0, 0, position, storedName);
  m_offset += storedName.size() + ZIPFileHeader::kSize;
  return true;
}

bool ZipWriter::AddFile(const std::string& name, FileHandle source, int method, bool scramble) {
  return AddFile(name.c_str(), std::move(source), method, scramble);
}

bool ZipWriter::AddFile(const boost::filesystem::path& name, FileHandle source, int method,
                        bool scramble) {
  return AddFile(name.string().c_str(), std::move(source), method, scramble);
}

bool ZipWriter::AddFile(const char* name, FileHandle source, int method, bool scramble) {
  const std::string converted = Latin1ToCp437(name ? name : "");
  if (!CheckName(converted)) return false;
  if (method != Zip::kMethodStored && method != Zip::kMethodDeflate && method != Zip::kMethodLZ4) {
    VLERROR("Cannot add %s to zip file %s: unknown compression method %d.", converted.c_str(),
            m_file.GetPath().string().c_str(), method);
    return false;
  }

  // The whole source, GetSize bytes from its current position.
  const uint64_t size = source.GetSize();
  std::unique_ptr<char[]> ownedInput = AllocateWriteBuffer(size);
  if (!source.Valid() || !ownedInput || !source.Read(ownedInput.get(), size)) {
    VLERROR("Error reading %s while zipping", converted.c_str());
    return false;
  }
  const char* input = ownedInput.get();

  if (method == Zip::kMethodLZ4 && size > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE)) {
    // One LZ4 block cannot hold it (LZ4's limit is 0x7E000000 bytes); keep
    // the data, stored as it is.
    VLERROR("Passing maximum LZ4 compression size while zipping %s", converted.c_str());
    method = Zip::kMethodStored;
  }
  if (method == Zip::kMethodDeflate && size > 0xFFFFFFFFu) {
    VLERROR("Passing maximum deflate compression size while zipping %s", converted.c_str());
  }

  std::unique_ptr<char[]> packed;
  const char* data = input;
  uint64_t storedSize = size;
  if (method == Zip::kMethodLZ4 && size > 0) {
    const int bound = LZ4_compressBound(static_cast<int>(size));
    packed = AllocateWriteBuffer(static_cast<uint64_t>(bound));
    const int n =
        packed ? LZ4_compress_HC(input, packed.get(), static_cast<int>(size), bound, kLevel) : 0;
    if (n <= 0) {
      VLERROR("Error compressing %s", converted.c_str());
      return false;
    }
    data = packed.get();
    storedSize = static_cast<uint64_t>(n);
  } else if (method == Zip::kMethodLZ4) {
    storedSize = 0;  // an empty source gives an empty block
  } else if (method == Zip::kMethodDeflate) {
    z_stream probe;
    if (!InitDeflate(probe)) {
      VLERROR("Error compressing %s", converted.c_str());
      return false;
    }
    const uint64_t bound = deflateBound(&probe, size);
    deflateEnd(&probe);
    packed = AllocateWriteBuffer(bound, true);
    if (!packed || !DeflateWhole(input, size, packed.get(), bound, storedSize)) {
      VLERROR("Error compressing %s", converted.c_str());
      return false;
    }
    data = packed.get();
  }

  const uint32_t crc = Crc32Update(0, input, size);
  const uint16_t flag = scramble ? Zip::kFlagScrambled : 0;
  std::string storedName = converted;
  if (scramble) {
    ScrambleWithKey(storedName.data(), storedName.size(), m_key.c_str());
    // The stored bytes are our own copy (read or compressed), scrambled in place.
    ScrambleWithKey(packed ? packed.get() : ownedInput.get(), storedSize, m_key.c_str());
  }

  const uint64_t position = m_offset;
  const uint16_t padding =
      AlignmentPadding(m_file.Tell(), storedName.size(), method, scramble, size);
  if (!WriteLocalHeader(flag, static_cast<uint16_t>(method), crc, storedName, true, size,
                        storedSize, padding) ||
      !WriteBytes(data, storedSize)) {
    return false;
  }
  QueueCentralEntry(flag, static_cast<uint16_t>(method), crc, size, storedSize, position,
                    storedName);
  m_offset += storedName.size() + storedSize + ZIPFileHeader::kSize +
              ZIPFileExtendedInformationExtraField::kSize + padding;
  return true;
}

bool ZipWriter::AddFileInParts(const char* name, FileHandle source, int method, bool scramble,
                               std::function<void(float)> progress, const bool* cancel) {
  const std::string converted = Latin1ToCp437(name ? name : "");
  if (!CheckName(converted)) return false;
  if (method != Zip::kMethodStored && method != Zip::kMethodDeflate) {
    VLERROR("Cannot add %s to zip file %s in parts: compression method %d is not 0 or 8.",
            converted.c_str(), m_file.GetPath().string().c_str(), method);
    return false;
  }
  const uint16_t flag = scramble ? Zip::kFlagScrambled : 0;
  const uint64_t position = Position();
  const size_t headerAt = m_file.Tell();
  const uint16_t padding =
      AlignmentPadding(headerAt, converted.size(), method, scramble, source.GetSize());
  if (!WriteLocalHeader(flag, static_cast<uint16_t>(method), 0, converted, true, 0, 0, padding)) {
    return false;
  }

  const bool deflating = method == Zip::kMethodDeflate;
  z_stream stream{};
  if (deflating && !InitDeflate(stream)) {
    VLERROR("Error compressing %s", converted.c_str());
    m_offset = Position();
    return false;
  }
  std::unique_ptr<char[]> input = deflating ? AllocateWriteBuffer(kPartSize) : nullptr;
  std::unique_ptr<char[]> output = deflating ? AllocateWriteBuffer(kPartSize) : nullptr;
  if (deflating && (!input || !output)) {
    VLERROR("Error compressing %s", converted.c_str());
    if (deflating) deflateEnd(&stream);
    m_offset = Position();
    return false;
  }
  ScramblerState keystream;
  SeedScramblerFromKey(keystream, m_key.c_str());

  const uint64_t size = source.GetSize();
  uint64_t bytesRead = 0;
  uint64_t storedSize = 0;
  uint32_t crc = Crc32Update(0, nullptr, 0);
  size_t pending = 0;  // deflated bytes held back so scrambled writes stay 8-byte aligned
  bool ok = true;

  // One deflate call on what the stream holds, writing what it produced.
  auto deflateRound = [&](int flush) -> bool {
    int result = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.get() + pending);
      stream.avail_out = static_cast<uInt>(kPartSize - pending);
      result = deflate(&stream, flush);
      // Z_BUF_ERROR only means no progress was possible; finishing always has
      // room to progress, so there it is an error too.
      if (result != Z_OK && result != Z_STREAM_END &&
          (result != Z_BUF_ERROR || flush == Z_FINISH)) {
        VLERROR("Error compressing %s", converted.c_str());
        return false;
      }
      const size_t total = kPartSize - stream.avail_out;
      const bool end = result == Z_STREAM_END;
      size_t writeNow = total;
      if (scramble && !end) writeNow = total & ~size_t(7);
      if (scramble) XorScramble(output.get(), writeNow, keystream);
      if (!WriteBytes(output.get(), writeNow)) return false;
      storedSize += writeNow;
      pending = total - writeNow;
      std::memmove(output.get(), output.get() + writeNow, pending);
      if (end) return true;
    } while (stream.avail_out == 0 || flush == Z_FINISH);
    return true;
  };

  DiskFile* diskSource = dynamic_cast<DiskFile*>(source.GetFile());
  DiskFile* diskArchive = dynamic_cast<DiskFile*>(m_file.GetFile());
  if (!deflating && !scramble && diskSource && diskArchive && !m_failed) {
    m_file.Flush();
    const uint64_t inStart = source.Tell();
    const uint64_t outStart = m_file.Tell();
    uint64_t written = 0;
    const KernelCopy copy = CopyStoredByKernel(diskSource->Descriptor(), inStart,
                                               diskArchive->Descriptor(), outStart, size, crc,
                                               written, progress, cancel);
    if (copy != KernelCopy::Unsupported) {
      ok = copy == KernelCopy::Copied;
      if (ok) {
        bytesRead = storedSize = size;
        source.Seek(inStart + size);
        m_file.Seek(outStart + size);
      } else if (!cancel || !std::atomic_ref<bool>(const_cast<bool&>(*cancel)).load()) {
        VLERROR("Error copying %s into zip file %s", converted.c_str(),
                m_file.GetPath().string().c_str());
      }
    }
    if (copy == KernelCopy::Failed) {
      // Whatever was copied stays, unreferenced, as an abandoned member's
      // bytes do; later members go after it.
      m_file.Seek(outStart + written);
    }
  }
  if (!deflating && ok && bytesRead < size) {
    // A stored member is read, summed and scrambled in one chunk while the
    // previous chunk is being written: reading and writing overlap, as a
    // plain copy's do.
    std::unique_ptr<char[]> chunks[2] = {AllocateWriteBuffer(kPartSize),
                                         AllocateWriteBuffer(kPartSize)};
    if (!chunks[0] || !chunks[1]) {
      VLERROR("Error storing %s: no memory for its buffers", converted.c_str());
      m_offset = Position();
      return false;
    }
    std::future<bool> writing;
    int current = 0;
    while (ok && bytesRead < size) {
      char* chunk = chunks[current].get();
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(kPartSize, size - bytesRead));
      size_t got = 0;
      source.Read(chunk, want, &got);
      if (got != want) {
        VLERROR("Error reading %s while zipping", converted.c_str());
        ok = false;
        break;
      }
      crc = Crc32Update(crc, chunk, got);
      if (scramble) XorScramble(chunk, got, keystream);
      bytesRead += got;
      if (writing.valid() && !writing.get()) {
        ok = false;
        break;
      }
      writing = std::async(std::launch::async, [this, chunk, got] { return WriteBytes(chunk, got); });
      storedSize += got;
      current ^= 1;
      if (cancel &&
          std::atomic_ref<bool>(const_cast<bool&>(*cancel)).load(std::memory_order_relaxed))
        ok = false;
      if (ok && progress) progress(static_cast<float>(double(bytesRead) / double(size)));
    }
    // The last chunk is out (or failed) before the header is patched.
    if (writing.valid() && !writing.get()) ok = false;
  }
  if (deflating && ok && size > 2 * kDeflateBlock) {
    // A large member (a project's mask file) is deflated a block per thread,
    // a group of blocks at a time. Each block is primed with the window of
    // bytes before it, as one stream would have seen them, and ends on a
    // sync flush, so the blocks join into one stream of about one stream's
    // size; the last block finishes it. One thread alone deflates far slower
    // than the disk takes the bytes.
    struct Block {
      const char* in = nullptr;
      size_t size = 0;
      size_t window = 0;  // primed bytes just before `in`
      bool last = false;
      std::string out;
      uint32_t crc = 0;
      bool ok = false;
    };
    const auto deflateBlock = [](Block& block) {
      block.crc = Crc32Update(0, block.in, block.size);
      z_stream z;
      if (!InitDeflate(z)) return;
      if (block.window != 0 &&
          deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(block.in - block.window),
                               static_cast<uInt>(block.window)) != Z_OK) {
        deflateEnd(&z);
        return;
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.in));
      z.avail_in = static_cast<uInt>(block.size);
      z.next_out = reinterpret_cast<Bytef*>(block.out.data());
      z.avail_out = static_cast<uInt>(block.out.size());
      const int result = deflate(&z, block.last ? Z_FINISH : Z_SYNC_FLUSH);
      block.ok = z.avail_in == 0 && z.avail_out != 0 &&
                 (block.last ? result == Z_STREAM_END : result == Z_OK);
      block.out.resize(z.total_out);
      deflateEnd(&z);
    };
    const unsigned threads = HelperThreads();
    std::unique_ptr<char[]> group = AllocateWriteBuffer(kDeflateWindow + threads * kDeflateBlock);
    if (!group) {
      VLERROR("Error compressing %s: no memory for its buffers", converted.c_str());
      ok = false;
    }
    std::vector<Block> blocks(threads);
    std::string staged;  // scrambled bytes go out in 8-byte steps; the rest waits
    size_t carried = 0;  // window bytes kept from the group before
    while (ok && bytesRead < size) {
      char* const first = group.get() + kDeflateWindow;
      size_t count = 0;
      for (char* at = first; count < threads && bytesRead < size; ++count) {
        Block& block = blocks[count];
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(kDeflateBlock, size - bytesRead));
        size_t got = 0;
        source.Read(at, want, &got);
        if (got != want) {
          VLERROR("Error reading %s while zipping", converted.c_str());
          ok = false;
          break;
        }
        bytesRead += got;
        block.in = at;
        block.size = got;
        block.window = count == 0 ? carried : kDeflateWindow;
        block.last = bytesRead == size;
        block.ok = false;
        // Sized here rather than on the worker: memory a short-lived thread
        // allocates stays with its allocator arena after the export. The
        // bound covers a raw stream's worst case; the flush adds 5 bytes.
        block.out.resize(compressBound(static_cast<uLong>(got)) + 64);
        at += got;
      }
      if (!ok) break;
      std::vector<std::thread> workers;
      workers.reserve(count - 1);
      for (size_t j = 1; j < count; ++j)
        workers.emplace_back([&deflateBlock, &blocks, j] { deflateBlock(blocks[j]); });
      deflateBlock(blocks[0]);
      for (std::thread& worker : workers) worker.join();
      for (size_t j = 0; j < count && ok; ++j) {
        Block& block = blocks[j];
        if (!block.ok) {
          VLERROR("Error compressing %s", converted.c_str());
          ok = false;
          break;
        }
        crc = static_cast<uint32_t>(
            crc32_combine64(crc, block.crc, static_cast<z_off64_t>(block.size)));
        if (!scramble) {
          ok = WriteBytes(block.out.data(), block.out.size());
          storedSize += block.out.size();
          continue;
        }
        staged += block.out;
        const size_t now = block.last ? staged.size() : staged.size() & ~size_t(7);
        XorScramble(staged.data(), now, keystream);
        ok = WriteBytes(staged.data(), now);
        storedSize += now;
        staged.erase(0, now);
      }
      // The next group's first block is primed with this group's last bytes.
      const Block& tail = blocks[count - 1];
      carried = std::min(kDeflateWindow, tail.size + (count > 1 ? kDeflateWindow : carried));
      std::memmove(group.get() + kDeflateWindow - carried, tail.in + tail.size - carried, carried);
      if (ok && cancel &&
          std::atomic_ref<bool>(const_cast<bool&>(*cancel)).load(std::memory_order_relaxed))
        ok = false;
      if (ok && progress) progress(static_cast<float>(double(bytesRead) / double(size)));
    }
  }
  while (deflating && ok && bytesRead < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPartSize, size - bytesRead));
    size_t got = 0;
    source.Read(input.get(), want, &got);
    if (got != want) {
      // The source holds less than its size promised; end the member here
      // rather than record a size that was never written.
      VLERROR("Error reading %s while zipping", converted.c_str());
      ok = false;
      break;
    }
    crc = Crc32Update(crc, input.get(), got);
    bytesRead += got;
    if (deflating) {
      stream.next_in = reinterpret_cast<Bytef*>(input.get());
      stream.avail_in = static_cast<uInt>(got);
      ok = deflateRound(bytesRead == size ? Z_FINISH : Z_NO_FLUSH);
    } else {
      if (scramble) XorScramble(input.get(), got, keystream);
      ok = WriteBytes(input.get(), got);
      storedSize += got;
    }
    // The flag is set from another thread while this one packs.
    if (ok && cancel &&
        std::atomic_ref<bool>(const_cast<bool&>(*cancel)).load(std::memory_order_relaxed))
      ok = false;
    if (ok && progress) progress(static_cast<float>(double(bytesRead) / double(size)));
  }
  if (ok && deflating && size == 0) ok = deflateRound(Z_FINISH);  // a valid empty stream
  if (deflating) deflateEnd(&stream);

  if (!ok) {
    // Abandoned: the bytes stay, unreferenced; later members go after them.
    m_offset = Position();
    return false;
  }

  std::string storedName = converted;
  if (scramble) ScrambleWithKey(storedName.data(), storedName.size(), m_key.c_str());
  const size_t end = m_file.Tell();
  m_file.Seek(headerAt);
  const bool patched = WriteLocalHeader(flag, static_cast<uint16_t>(method), crc, storedName, true,
                                        bytesRead, storedSize, padding);
  m_file.Seek(end);
  if (!patched) return false;
  QueueCentralEntry(flag, static_cast<uint16_t>(method), crc, bytesRead, storedSize, position,
                    storedName);
  m_offset = position + storedName.size() + storedSize + ZIPFileHeader::kSize +
             ZIPFileExtendedInformationExtraField::kSize + padding;
  return true;
}

bool ZipWriter::Finish() {
  if (m_finished) return m_finishResult;
  m_finished = true;
  if (m_failed) {
    VLERROR("Zip file %s is incomplete: a write to it failed.", m_file.GetPath().string().c_str());
    m_file.Close();
    return m_finishResult = false;
  }
  for (size_t i = 0; i < m_centralHeaders.size(); ++i) {
    unsigned char header[ZIPCDFileHeader::kSize];
    unsigned char extra[ZIPFileCDExtendedInformationExtraField::kSize];
    m_centralHeaders[i].Encode(header);
    m_centralExtras[i].Encode(extra);
    WriteBytes(header, sizeof(header));
    WriteBytes(m_names[i].data(), m_names[i].size());
    WriteBytes(extra, sizeof(extra));
  }
  const uint64_t endPosition = Position();
  const uint64_t count = m_centralHeaders.size();

  ZIP64EndOfCD end64;
  end64.NbRecordsOnThisDisk = count;
  end64.TotalNbRecords = count;
  end64.SizeOfCD = m_centralDirectorySize;
  end64.OffsetOfStartCD = m_offset;
  ZIP64EndOfCDLocator locator;
  locator.OffsetOfEndCD = endPosition;
  ZIPEndOfCD end;
  end.NbRecordsOnThisDisk = static_cast<uint16_t>(count);
  end.TotalNbRecords = static_cast<uint16_t>(count);

  unsigned char bytes[ZIP64EndOfCD::kSize];
  end64.Encode(bytes);
  WriteBytes(bytes, ZIP64EndOfCD::kSize);
  locator.Encode(bytes);
  WriteBytes(bytes, ZIP64EndOfCDLocator::kSize);
  end.Encode(bytes);
  WriteBytes(bytes, ZIPEndOfCD::kSize);
  m_file.Flush();
  if (m_failed) {
    VLERROR("Zip file %s is incomplete: a write to it failed.", m_file.GetPath().string().c_str());
  }
  m_file.Close();
  return m_finishResult = !m_failed;
}

}  // namespace SB
