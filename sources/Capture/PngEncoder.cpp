#include "Capture/PngEncoder.h"
#include "SBFramework/SBUsableCores.h"

#include <zlib.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace SB {

namespace {

// Rows a stripe holds at least: fewer would cost more in lost context and
// flush markers than the thread gains.
constexpr int kMinimumStripeRows = 32;

// How far a background stripe's thread steps back (a nice value).
constexpr int kBackgroundNice = 10;

// Lowers the calling thread's priority for the rest of its life; threads
// made for one encode only. Where threads have no priority of their own it
// does nothing.
void StepBack() {
#if defined(__linux__)
  // Linux keeps a nice value per thread, addressed by its thread id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kBackgroundNice);
#endif
}

void PutBigEndian(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

void PutChunk(std::string& out, const char type[4], const std::string& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(out.data() + start),
                            out.size() - start);
  PutBigEndian(out, static_cast<uint32_t>(crc));
}

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The row filtered five ways into `scratch` (5 x length bytes); answers the
// filter whose bytes, read as signed, have the least absolute sum.
int FilterRow(const uint8_t* row, const uint8_t* above, size_t length, int bpp, uint8_t* scratch) {
  uint8_t* f[5];
  for (int k = 0; k < 5; ++k) f[k] = scratch + static_cast<size_t>(k) * length;
  uint64_t sums[5] = {0, 0, 0, 0, 0};
  const auto weigh = [](uint8_t v) { return static_cast<uint64_t>(v < 128 ? v : 256 - v); };
  for (size_t i = 0; i < length; ++i) {
    const int x = row[i];
    const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
    const int b = above ? above[i] : 0;
    const int c = above && i >= static_cast<size_t>(bpp) ? above[i - bpp] : 0;
    f[0][i] = static_cast<uint8_t>(x);
    f[1][i] = static_cast<uint8_t>(x - a);
    f[2][i] = static_cast<uint8_t>(x - b);
    f[3][i] = static_cast<uint8_t>(x - ((a + b) >> 1));
    f[4][i] = static_cast<uint8_t>(x - Paeth(a, b, c));
    for (int k = 0; k < 5; ++k) sums[k] += weigh(f[k][i]);
  }
  int best = 0;
  for (int k = 1; k < 5; ++k)
    if (sums[k] < sums[best]) best = k;
  return best;
}

struct Stripe {
  int firstRow = 0;
  int rows = 0;
  std::string deflated;  // raw deflate, sync-flushed unless it is the last stripe
  uLong adler = 1;
  size_t filteredBytes = 0;
  bool ok = false;
};

void EncodeStripe(const Raster& raster, bool aligned, int bpp, bool last, Stripe& stripe) {
  const size_t length = static_cast<size_t>(raster.GetSize().x) * static_cast<size_t>(bpp);
  std::vector<uint8_t> filtered((length + 1) * static_cast<size_t>(stripe.rows));
  std::vector<uint8_t> scratch(5 * length);
  for (int r = 0; r < stripe.rows; ++r) {
    const int y = stripe.firstRow + r;
    const uint8_t* row = raster.GetScanLinePtr(y, 0, aligned);
    const uint8_t* above = y > 0 ? raster.GetScanLinePtr(y - 1, 0, aligned) : nullptr;
    if (!row) return;
    const int filter = FilterRow(row, above, length, bpp, scratch.data());
    uint8_t* out = filtered.data() + static_cast<size_t>(r) * (length + 1);
    out[0] = static_cast<uint8_t>(filter);
    std::memcpy(out + 1, scratch.data() + static_cast<size_t>(filter) * length, length);
  }
  stripe.filteredBytes = filtered.size();
  stripe.adler = adler32_z(1L, filtered.data(), filtered.size());

  z_stream z;
  std::memset(&z, 0, sizeof z);
  // The settings libpng uses for filtered rows: level 6, filtered strategy.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return;
  stripe.deflated.resize(deflateBound(&z, filtered.size()) + 64);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = reinterpret_cast<Bytef*>(stripe.deflated.data());
  z.avail_out = static_cast<uInt>(stripe.deflated.size());
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
  stripe.deflated.resize(z.total_out);
  deflateEnd(&z);
  stripe.ok = done;
}

}  // namespace

std::string EncodePng(const Raster& raster, bool alignedRows, unsigned threads,
                      PngEncodeWork work) {
  const Raster::DataType type = raster.GetDataType();
  const glm::ivec3 size = raster.GetSize();
  if (!raster.Valid() || size.z != 1 || size.x <= 0 || size.y <= 0 ||
      Raster::GetSampleType(type) != Raster::SampleType::UInt8)
    return {};
  const int bpp = Raster::GetChannelCount(type);
  static const uint8_t kColourTypes[5] = {0, 0, 4, 2, 6};  // grey, grey+alpha, RGB, RGBA
  if (bpp < 1 || bpp > 4) return {};
  // The deflated pieces are joined by 32-bit lengths and offsets.
  if (static_cast<uint64_t>(size.x) * bpp * size.y > (1ull << 31) - 4096) return {};

  // Half the cores, at most four: a save runs beside the engine's frames,
  // which must keep a core to themselves.
  if (threads == 0) threads = std::max(1u, std::min(4u, SB::UsableCores() / 2));
  const int stripes =
      static_cast<int>(std::max(1u, std::min<unsigned>(threads, size.y / kMinimumStripeRows)));
  std::vector<Stripe> parts(static_cast<size_t>(stripes));
  for (int s = 0; s < stripes; ++s) {
    parts[s].firstRow = static_cast<int>(static_cast<int64_t>(size.y) * s / stripes);
    parts[s].rows = static_cast<int>(static_cast<int64_t>(size.y) * (s + 1) / stripes) -
                    parts[s].firstRow;
  }
  if (work == PngEncodeWork::Background) {
    // The caller's thread only waits: it may be a pooled worker, whose
    // priority could not be raised again once lowered.
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(stripes));
    for (int s = 0; s < stripes; ++s)
      workers.emplace_back([&raster, alignedRows, bpp, s, stripes, &parts] {
        StepBack();
        EncodeStripe(raster, alignedRows, bpp, s == stripes - 1, parts[s]);
      });
    for (std::thread& worker : workers) worker.join();
  } else if (stripes == 1) {
    EncodeStripe(raster, alignedRows, bpp, true, parts[0]);
  } else {
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(stripes - 1));
    for (int s = 1; s < stripes; ++s)
      workers.emplace_back(
          [&raster, alignedRows, bpp, s, stripes, &parts] {
            EncodeStripe(raster, alignedRows, bpp, s == stripes - 1, parts[s]);
          });
    EncodeStripe(raster, alignedRows, bpp, false, parts[0]);
    for (std::thread& worker : workers) worker.join();
  }
  uLong adler = 1;
  size_t deflatedBytes = 0;
  for (const Stripe& part : parts) {
    if (!part.ok) return {};
    adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.filteredBytes));
    deflatedBytes += part.deflated.size();
  }

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian(header, static_cast<uint32_t>(size.x));
  PutBigEndian(header, static_cast<uint32_t>(size.y));
  header += static_cast<char>(8);  // bit depth
  header += static_cast<char>(kColourTypes[bpp]);
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace
  PutChunk(out, "IHDR", header);
  std::string data;
  data.reserve(deflatedBytes + 6);
  data += static_cast<char>(0x78);  // deflate, 32 KiB window
  data += static_cast<char>(0x9C);  // default level; (0x78 << 8 | 0x9C) % 31 == 0
  for (const Stripe& part : parts) data += part.deflated;
  PutBigEndian(data, static_cast<uint32_t>(adler));
  PutChunk(out, "IDAT", data);
  PutChunk(out, "IEND", std::string());
  return out;
}

}  // namespace SB
