// Codec behaviour on bytes made by the real libraries: limits from the
// metadata, checksums, frames without a content size, transpose axes.

#include <blosc.h>
#include <zlib.h>
#include <zstd.h>

#include <numeric>
#include <string>
#include <vector>
#include <thread>
#include <atomic>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Foundation/Voxels/ZarrHelpers/GzipCodec.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrJson.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrRaster.h"
#include "Foundation/Voxels/ZarrHelpers/ZlibCodec.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "ZarrTestSupport.h"

namespace {

// Callers pass temporaries such as the result of compress(...), so the handle needs bytes of its
// own that outlive this call.
SB::FileHandle Memory(const std::string& bytes) {
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), {});
}

// Goes back to the start before reading, since the handle's position may be anywhere after a
// decode. The position is left at the end.
std::string Contents(const SB::FileHandle& h) {
  std::string out(h.GetSize(), '\0');
  h.Seek(0);
  h.Read(out.data(), out.size());
  return out;
}

// A pattern that repeats every 13 bytes, raised by one every 100 bytes, so it compresses well but
// a shifted block is noticed. Byte 150 is 1050 % 13 + 1 = 11. Larger sums wrap in the cast to
// char, which is harmless for a comparison.
std::string Payload(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7) % 13 + (i / 100));
  return s;
}

// windowBits picks the container: MAX_WBITS gives a zlib stream and 16 + MAX_WBITS a gzip one. The
// buffer is sized from deflateBound so that a single deflate call with Z_FINISH can end the
// stream, after which total_out gives the real length.
std::string Deflate(const std::string& in, int windowBits) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, in.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = in.size();
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = out.size();
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(ZarrCodecs, DecodersHonourTheLimitFromTheMetadata) {
  const std::string payload = Payload(50000);
  std::string blosc(payload.size() + BLOSC_MAX_OVERHEAD, '\0');
  // blosc_compress_ctx returns the compressed size, which trims the buffer allocated for the worst
  // case. The payload is shuffled as two-byte elements.
  blosc.resize(blosc_compress_ctx(5, 1, 2, payload.size(), payload.data(), blosc.data(),
                                  blosc.size(), "lz4", 0, 1));
  const std::string zstd = [&] {
    std::string out(ZSTD_compressBound(payload.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), payload.data(), payload.size(), 3));
    return out;
  }();
  struct Case {
    const char* name;
    std::shared_ptr<Zarr::Codec> codec;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"blosc", std::make_shared<Zarr::BloscCodec>(), blosc},
      {"zstd", std::make_shared<Zarr::ZstdCodec>(), zstd},
      {"gzip", std::make_shared<Zarr::GzipCodec>(), Deflate(payload, 16 + MAX_WBITS)},
      {"zlib", std::make_shared<Zarr::ZlibCodec>(), Deflate(payload, MAX_WBITS)},
  };
  // Decode replaces the content of the handle it is given, so each attempt starts from a new one.
  // A limit of 50000 must succeed because it equals the decoded size, and 49999 must fail.
  for (const Case& c : cases) {
    SB::FileHandle exact = Memory(c.encoded);
    ASSERT_TRUE(c.codec->Decode(exact, payload.size())) << c.name;
    EXPECT_EQ(Contents(exact), payload) << c.name;
    SB::FileHandle small = Memory(c.encoded);
    EXPECT_FALSE(c.codec->Decode(small, payload.size() - 1)) << c.name;
    // Nine bytes is more than the 8-byte gzip trailer and the 4-byte zlib one, so compressed data
    // is lost too and not just the checksum.
    SB::FileHandle truncated = Memory(c.encoded.substr(0, c.encoded.size() - 9));
    EXPECT_FALSE(c.codec->Decode(truncated, payload.size())) << c.name;
  }
}

TEST(ZarrCodecs, ZstdFrameWithoutContentSizeFails) {
  const std::string payload = Payload(1000);
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // Zstd normally records the size in a one-shot frame; switching the flag off leaves it out. The
  // later check of ZSTD_getFrameContentSize proves that the frame really has this form before the
  // decoder is tried.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(payload.size()), '\0');
  out.resize(ZSTD_compress2(context, out.data(), out.size(), payload.data(), payload.size()));
  ZSTD_freeCCtx(context);
  ASSERT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  SB::FileHandle handle = Memory(out);
  // The limit is far above the 1000 payload bytes, so the failure must come from the unknown size.
  EXPECT_FALSE(Zarr::ZstdCodec().Decode(handle, 1 << 20));
}

TEST(ZarrCodecs, BloscHeaderOfAnotherFormatVersionFails) {
  const std::string payload = Payload(4000);
  std::string blosc(payload.size() + BLOSC_MAX_OVERHEAD, '\0');
  blosc.resize(blosc_compress_ctx(5, 1, 2, payload.size(), payload.data(), blosc.data(),
                                  blosc.size(), "lz4", 0, 1));
  // The first byte of a Blosc header is the format version. The sizes and the data stay intact, so
  // the version alone makes the chunk unacceptable.
  blosc[0] = 3;
  SB::FileHandle handle = Memory(blosc);
  EXPECT_FALSE(Zarr::BloscCodec().Decode(handle, 1 << 20));
}

// Decoded blosc chunks of one size reuse the buffers of chunks that have
// gone: a chunk still held keeps its own bytes while others of its size are
// decoded, on many threads at once, and a buffer that held noise shows only
// the next chunk's bytes (zeros here). A damaged chunk still fails.
TEST(ZarrCodecs, BloscChunksOfOneSizeKeepTheirOwnBytes) {
  constexpr size_t kSize = 1 << 16;
  const auto compress = [](const std::string& payload) {
    std::string blosc(payload.size() + BLOSC_MAX_OVERHEAD, '\0');
    blosc.resize(blosc_compress_ctx(5, 1, 2, payload.size(), payload.data(), blosc.data(),
                                    blosc.size(), "lz4", 0, 1));
    return blosc;
  };
  // A xorshift generator, repeatable for each seed. Its state must not be zero, or it would yield
  // zeros forever: the + 1 gives seed 0, used in the first round, a state of 1.
  const auto noise = [&](unsigned seed) {
    std::string s(kSize, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  };
  const Zarr::BloscCodec codec;
  const std::string zeros(kSize, '\0');
  for (int round = 0; round < 3; ++round) {
    SB::FileHandle noisy = Memory(compress(noise(round)));
    ASSERT_TRUE(codec.Decode(noisy, kSize));
    noisy = SB::FileHandle();  // its buffer goes back
    // The zero chunk has the same decoded size as the noise just released, so any byte left over
    // from a reused buffer would show up as non-zero.
    SB::FileHandle zero = Memory(compress(zeros));
    ASSERT_TRUE(codec.Decode(zero, kSize));
    EXPECT_EQ(Contents(zero), zeros) << "round " << round;
    std::string cut = compress(noise(round + 7));
    cut.resize(cut.size() - 100);
    SB::FileHandle damaged = Memory(cut);
    EXPECT_FALSE(codec.Decode(damaged, kSize)) << "round " << round;
  }

  constexpr int kThreads = 8, kRounds = 60;
  std::vector<std::string> payloads, encoded;
  // Each thread gets two payloads of its own, 2t and 2t + 1, with different seeds. Bytes that leak
  // from another thread or from the other chunk therefore cannot match by chance of equal content.
  for (int t = 0; t < kThreads * 2; ++t) {
    payloads.push_back(noise(100 + t));
    encoded.push_back(compress(payloads.back()));
  }
  // The threads count failures here, and the total is checked after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        SB::FileHandle held = Memory(encoded[2 * t]);
        if (!codec.Decode(held, kSize)) ++wrong;
        SB::FileHandle passing = Memory(encoded[2 * t + 1]);
        if (!codec.Decode(passing, kSize) || Contents(passing) != payloads[2 * t + 1]) ++wrong;
        // Releasing this chunk first makes its buffer available to the other threads while held is
        // still alive. The comparison that follows shows that held did not share it.
        passing = SB::FileHandle();
        if (Contents(held) != payloads[2 * t]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZarrCodecs, Crc32cDropsFourBytes) {
  // Four bytes are just a checksum with no data, which is valid and decodes to nothing. Three
  // bytes cannot hold a checksum and must fail.
  SB::FileHandle four = Memory("abcd");
  ASSERT_TRUE(Zarr::Crc32cCodec().Decode(four, 100));
  EXPECT_EQ(four.GetSize(), 0u);
  SB::FileHandle three = Memory("abc");
  EXPECT_FALSE(Zarr::Crc32cCodec().Decode(three, 100));
  SB::FileHandle more = Memory("payload1234");
  ASSERT_TRUE(Zarr::Crc32cCodec().Decode(more, 100));
  EXPECT_EQ(Contents(more), "payload");
}

TEST(ZarrCodecs, PipelineBuildsInDecodeOrder) {
  Json::Value codecs;
  ASSERT_TRUE(Zarr::JsonAccess::Parse(
      R"([{"name":"transpose","configuration":{"order":[2,1,0]}},{"name":"bytes"},{"name":"zstd"},{"name":"crc32c"}])",
      codecs));
  Zarr::AxesInfo axes;
  axes.count = 3;
  axes.z = 0;
  axes.y = 1;
  axes.x = 2;
  Zarr::Dimensions chunk{8, 8, 4, 1, 1};
  Zarr::CodecPipeline pipeline;
  ASSERT_TRUE(Zarr::BuildCodecPipeline(codecs, pipeline, ProjectIO::UINT16, chunk, 0, axes));
  // The metadata lists codecs in encoding order, so decoding runs them backwards: crc32c is
  // stripped before zstd unpacks.
  ASSERT_EQ(pipeline.m_bytesCodecs.size(), 2u);
  EXPECT_EQ(pipeline.m_bytesCodecs[0]->GetType(), Zarr::CRC32C);
  EXPECT_EQ(pipeline.m_bytesCodecs[1]->GetType(), Zarr::ZSTD);
  auto* bytes = dynamic_cast<Zarr::BytesCodec*>(pipeline.m_arrayToBytes.get());
  ASSERT_NE(bytes, nullptr);
  // The bytes codec sees the array after the transpose. Order [2,1,0] puts old axis 2 first, so x
  // moves from 2 to 0, y stays at 1 and z moves from 0 to 2.
  EXPECT_EQ(bytes->m_axes.x, 0);
  EXPECT_EQ(bytes->m_axes.y, 1);
  EXPECT_EQ(bytes->m_axes.z, 2);
  EXPECT_FALSE(bytes->m_bigEndian);
  ASSERT_EQ(pipeline.m_arrayCodecs.size(), 1u);
  EXPECT_EQ(pipeline.m_arrayCodecs[0]->GetType(), Zarr::TRANSPOSE);

  // Starts with a codec in place to show that null metadata counts as success and resets the
  // pointer, meaning uncompressed data.
  std::shared_ptr<Zarr::Codec> compressor = std::make_shared<Zarr::ZstdCodec>();
  EXPECT_TRUE(Zarr::BuildCompressor(Json::Value(), compressor));
  EXPECT_EQ(compressor, nullptr);
}

// x 4, y 3, z 2 in C order: voxel (1, 2, 1) starts at byte 42; the same chunk
// with x first (Fortran order) is read voxel by voxel.
TEST(ZarrCodecs, ZarrRasterStrides) {
  std::string bytes(4 * 3 * 2 * 2, '\0');
  // Each 16-bit voxel stores its own index, so a value read back tells which position was
  // addressed. In C order voxel (1, 2, 1) is (1 * 3 + 2) * 4 + 1 = 21, at byte 42.
  for (size_t i = 0; i < bytes.size() / 2; ++i) {
    const uint16_t v = static_cast<uint16_t>(i);
    std::memcpy(&bytes[2 * i], &v, 2);
  }
  Zarr::Dimensions chunk{4, 3, 2, 1, 1};
  Zarr::AxesInfo c;
  c.count = 3;
  c.z = 0;
  c.y = 1;
  c.x = 2;
  ZarrRaster view(Memory(bytes), ProjectIO::UINT16, chunk, c);
  Raster one = view.GetRaster(glm::ivec3(1, 2, 1), glm::ivec3(1), {0}, 0);
  uint16_t v = 0;
  std::memcpy(&v, one.GetData(), 2);
  EXPECT_EQ(v, 42 / 2);
  Zarr::AxesInfo f = c;
  // Swapping the x and z axes over the same bytes makes the strides 1 for z, 2 for y and 6 for x,
  // so the same voxel is now number 11.
  f.z = 2;
  f.x = 0;
  ZarrRaster fortran(Memory(bytes), ProjectIO::UINT16, chunk, f);
  Raster two = fortran.GetRaster(glm::ivec3(1, 2, 1), glm::ivec3(1), {0}, 0);
  std::memcpy(&v, two.GetData(), 2);
  // x is now the slowest dimension and z the fastest.
  EXPECT_EQ(v, 1 * 6 + 2 * 2 + 1);
  // A region of size x 5 in 8-bit data has scan lines of 8 bytes.
  ZarrRaster bytesView(Memory(std::string(64, '\x01')), ProjectIO::UINT8,
                       Zarr::Dimensions{8, 8, 1, 1, 1}, Zarr::AxesInfo{2, 1, 0, -1, -1, -1});
  EXPECT_EQ(
      bytesView.GetRaster(glm::ivec3(0), glm::ivec3(5, 2, 1), {0}, 0).GetScanLineSizeAligned(), 8u);
  // Five channels: logged, empty.
  ZarrTest::Notifications notes;
  EXPECT_FALSE(view.GetRaster(glm::ivec3(0), glm::ivec3(1), {0, 0, 0, 0, 0}, 0).Valid());
}

}  // namespace
