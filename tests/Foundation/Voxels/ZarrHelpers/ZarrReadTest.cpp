// Block reads of zarr-python-written (format 2) and hand-written (format 3)
// stores against the arrays zarr-python reads back, at every level; the chunk
// fetch arithmetic; damaged chunks, which fail the block that needs them.

#include <blosc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Voxels/ZarrHelpers/ZarrChunkCache.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "ZarrTestSupport.h"
#include "support/TestSupport.h"

namespace {

using ZarrTest::CompareWithLevel;
using ZarrTest::Fixture;
using ZarrTest::FixtureNamed;

int SampleBytes(const ZarrReader& reader) { return Zarr::BytesPerVoxel(reader.GetDataType()); }

class ZarrFixtureReads : public ::testing::TestWithParam<std::string> {};

// Every level read whole, in an odd sub-block and in a block reaching past the
// far corner equals zarr-python's array.
TEST_P(ZarrFixtureReads, EveryLevelEqualsTheReferenceArray) {
  const Fixture& fixture = FixtureNamed(GetParam());
  ASSERT_FALSE(fixture.levels.empty());
  ZarrTest::Notifications notes;
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(fixture.path)) << notes.First();
  ASSERT_EQ(reader.GetResolutionLayersCount(), static_cast<int>(fixture.levels.size()));
  EXPECT_EQ(reader.GetSize(),
            glm::ivec3(fixture.levels[0].x, fixture.levels[0].y, fixture.levels[0].z));
  EXPECT_EQ(static_cast<int>(reader.GetChannelsCount()), fixture.levels[0].c);
  EXPECT_EQ(reader.GetFrameCount(), fixture.levels[0].t);
  for (size_t l = 0; l < fixture.levels.size(); ++l) {
    const ZarrTest::Level& level = fixture.levels[l];
    const glm::ivec3 full(level.x, level.y, level.z);
    const std::vector<std::pair<glm::ivec3, glm::ivec3>> blocks = {
        {glm::ivec3(0), full},
        {glm::ivec3(3, 5, 1) % glm::max(full, glm::ivec3(1)),
         glm::max(glm::ivec3(1), glm::min(glm::ivec3(9, 7, 3), full - 1))},
        {glm::max(glm::ivec3(0), full - glm::ivec3(5, 6, 2)), glm::ivec3(17, 13, 5)},
    };
    for (const auto& [offset, size] : blocks) {
      const Raster block = reader.ReadBlock(offset, size, 0, static_cast<int>(l));
      ASSERT_EQ(block.GetSize(), size);
      EXPECT_EQ(CompareWithLevel(block, level, offset, SampleBytes(reader)), "")
          << "level " << l << " offset " << offset.x << "," << offset.y << "," << offset.z;
    }
  }
  EXPECT_TRUE(notes.Texts().empty()) << notes.First();
}

// Every z plane of the first level, read twice over by four threads each in
// an order of its own (so planes share chunks decoded for one another, wait
// for them or come back for them, and plane buffers pass between reads),
// equals zarr-python's array.
TEST_P(ZarrFixtureReads, PlanesReadInAnyOrderEqualTheReferenceArray) {
  const Fixture& fixture = FixtureNamed(GetParam());
  ASSERT_FALSE(fixture.levels.empty());
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(fixture.path));
  const ZarrTest::Level& level = fixture.levels[0];
  const glm::ivec3 plane(level.x, level.y, 1);
  constexpr int kThreads = 4;
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> order(2 * static_cast<size_t>(level.z));
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i) % level.z;
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
      for (int z : order) {
        const Raster got = reader.ReadBlock(glm::ivec3(0, 0, z), plane, 0, 0);
        const std::string difference =
            got.GetSize() == plane
                ? CompareWithLevel(got, level, glm::ivec3(0, 0, z), SampleBytes(reader))
                : "no plane";
        if (!difference.empty() && wrong[t].empty()) {
          wrong[t] = "plane " + std::to_string(z) + ": " + difference;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

// The stores zarr_fixtures.py writes (named here, so that the test list does
// not depend on running the script).
std::vector<std::string> FixtureNames() {
  std::vector<std::string> names = {"v2_none", "v2_gzip", "v2_zlib", "v2_zstd"};
  for (const char* cname : {"lz4", "lz4hc", "zstd", "zlib", "blosclz"}) {
    for (int shuffle = 0; shuffle < 3; ++shuffle) {
      names.push_back(std::string("v2_blosc_") + cname + "_" + std::to_string(shuffle));
    }
  }
  for (const char* type : {"u1", "u2le", "u2be", "i2", "i4", "f4"}) {
    for (const char* order : {"C", "F"}) {
      for (const char* separator : {"dot", "slash"}) {
        names.push_back(std::string("v2_") + type + "_" + order + "_" + separator);
      }
    }
  }
  for (const char* name :
       {"v2_tczyx", "v2_zyx", "v2_zyx_raw_F", "v2_fill_f4", "v2_fill_u2", "v2_fill_i2",
        "v3_bytes_le", "v3_bytes_be", "v3_bytes_noconfig", "v3_transpose_210", "v3_transpose_120",
        "v3_crc32c", "v3_blosc", "v3_zstd_crc", "v3_gzip", "v3_shard_start", "v3_shard_end",
        "v3_shard_plain"}) {
    names.push_back(name);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Stores, ZarrFixtureReads, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) { return info.param; });

// Stores with "filters" (delta, shuffle, bitround, a compressor in the list),
// alone and stacked, raw and behind a compressor, for each sample type.
std::vector<std::string> FilterFixtureNames() {
  std::vector<std::string> names;
  for (const char* type : {"u1", "u2le", "u2be", "i2", "i4", "u4", "f4", "f4be"}) {
    std::vector<std::string> filters = {"delta", "shuffle", "shuffle_odd", "delta_shuffle",
                                        "zlib_filter"};
    if (std::string(type) == "f4") filters.push_back("bitround");
    if (std::string(type).rfind("f4", 0) == 0) filters.push_back("quantize");
    for (const std::string& filter : filters) {
      for (const char* compressor : {"raw", "lz4"}) {
        names.push_back("v2_filter_" + filter + "_" + type + "_" + compressor);
      }
    }
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Filters, ZarrFixtureReads, ::testing::ValuesIn(FilterFixtureNames()),
                         [](const auto& info) { return info.param; });

// A filter the reader cannot undo would leave bytes of the right size and the
// wrong meaning: the store is refused, naming the filter.
TEST(ZarrFilters, UnknownFilterRefusesTheStoreByName) {
  const Fixture& fixture = FixtureNamed("v2_filter_refused");
  ZarrTest::Notifications notes;
  ZarrReader reader;
  EXPECT_FALSE(reader.OpenFile(fixture.path));
  EXPECT_NE(notes.First().find("fixedscaleoffset"), std::string::npos) << notes.First();
}

// gdal's Zarr driver, a second reader written independently, agrees with
// every format 2 store plane by plane (first and last plane of the first and
// last channel of level 0).
TEST(ZarrSecondReader, GdalAgreesWithTheFormatTwoStores) {
  int compared = 0;
  for (const std::string& name : FixtureNames()) {
    if (name.rfind("v2_", 0) != 0) continue;
    const Fixture& fixture = FixtureNamed(name);
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(fixture.path)) << name;
    const ZarrTest::Level& level = fixture.levels[0];
    const int bytes = SampleBytes(reader);
    const bool isSigned = fixture.dtype[1] == 'i';
    for (const auto& [c, z] : {std::pair{0, 0}, std::pair{level.c - 1, level.z - 1}}) {
      std::string index;
      for (char axis : fixture.axes) {
        if (axis == 't') index += ":0";
        if (axis == 'c') index += ":" + std::to_string(c);
        if (axis == 'z') index += ":" + std::to_string(z);
      }
      VelmoraTest::TempDir dir;
      const auto out = dir / "plane.bin";
      const auto result =
          VelmoraTest::RunCommand("gdal_translate -q -of ENVI 'ZARR:\"" + fixture.path + "/0\":/0" +
                                  index + "' '" + out.string() + "' 2>&1");
      ASSERT_EQ(result.status, 0) << name << ": " << result.output;
      std::string plane = VelmoraTest::ReadFileBytes(out);
      ASSERT_EQ(plane.size(), static_cast<size_t>(level.x) * level.y * bytes) << name;
      if (isSigned) {
        for (size_t i = bytes - 1; i < plane.size(); i += bytes) plane[i] ^= '\x80';
      }
      reader.SetIncludedChannels({c});
      const Raster block =
          reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(level.x, level.y, 1), 0, 0);
      ASSERT_TRUE(block.Valid());
      for (int y = 0; y < level.y; ++y) {
        ASSERT_EQ(std::memcmp(block.GetScanLinePtr(y, 0),
                              plane.data() + static_cast<size_t>(y) * level.x * bytes,
                              static_cast<size_t>(level.x) * bytes),
                  0)
            << name << " channel " << c << " plane " << z << " row " << y;
      }
      ++compared;
    }
  }
  EXPECT_GE(compared, 80);
}

// 100 x 100 x 10 over 64 x 64 x 8 with 32 x 32 x 4 chunks: 2 x 2 x 2 chunks per
// channel, zeros past the array, on several workers of the reader's pool.
TEST(ZarrChunkFetch, ReadsExactlyTheTouchedChunksInParallel) {
  VelmoraTest::TempDir dir;
  const auto store = dir / "store";
  ZarrTest::WriteText(
      store / ".zattrs",
      R"({"multiscales":[{"version":"0.4","axes":[{"name":"c","type":"channel"},{"name":"z","type":"space"},)"
      R"({"name":"y","type":"space"},{"name":"x","type":"space"}],"datasets":[{"path":"0"}]}]})");
  ZarrTest::WriteText(store / "0/.zarray",
                      R"({"zarr_format":2,"shape":[2,8,64,64],"chunks":[1,4,32,32],"dtype":"|u1",)"
                      R"("compressor":null,"fill_value":0,"order":"C","filters":null})");
  const std::string chunk(4 * 32 * 32, '\x05');
  for (int c = 0; c < 2; ++c)
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
          VelmoraTest::WriteFileBytes(store / "0" /
                                          (std::to_string(c) + "." + std::to_string(z) + "." +
                                           std::to_string(y) + "." + std::to_string(x)),
                                      chunk);
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(store.string()));
  auto counting = std::make_shared<ZarrTest::CountingStore>(reader.GetStore(), 20);
  reader.SetStore(counting);
  const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(100, 100, 10), 0, 0);
  ASSERT_TRUE(block.Valid());
  EXPECT_EQ(counting->Keys().size(), 16u);  // 8 chunks x 2 channels
  for (int z = 0; z < 10; ++z) {
    for (int y = 0; y < 100; ++y) {
      const uint8_t* row = block.GetScanLinePtr(y, z);
      for (int x = 0; x < 100; ++x) {
        const uint8_t expected = (x < 64 && y < 64 && z < 8) ? 5 : 0;
        ASSERT_EQ(row[2 * x], expected) << x << "," << y << "," << z;
        ASSERT_EQ(row[2 * x + 1], expected);
      }
    }
  }
  if (reader.GetWorkerCount() > 1) {
    EXPECT_GT(counting->ThreadCount(), 1u);
  }
  EXPECT_EQ(reader.GetTreeK(), 4);  // a single level: no ratio check
}

// The number of chunk (c, z, y, x) of WriteNumberedChunks's store.
int NumberedChunk(int c, int z, int y, int x) { return 1 + c * 12 + z * 4 + y * 2 + x; }

// A store of 2 channels x 10 planes of 64 x 64 in chunks four planes deep of
// 32 x 32 (the last layer cut by the array's end), each holding its own
// number plus 16 x its plane, so a plane taken from the wrong chunk or the
// wrong depth shows.
void WriteNumberedChunks(const std::filesystem::path& store) {
  ZarrTest::WriteText(
      store / ".zattrs",
      R"({"multiscales":[{"version":"0.4","axes":[{"name":"c","type":"channel"},{"name":"z","type":"space"},)"
      R"({"name":"y","type":"space"},{"name":"x","type":"space"}],"datasets":[{"path":"0"}]}]})");
  ZarrTest::WriteText(store / "0/.zarray",
                      R"({"zarr_format":2,"shape":[2,10,64,64],"chunks":[1,4,32,32],"dtype":"|u1",)"
                      R"("compressor":null,"fill_value":0,"order":"C","filters":null})");
  for (int c = 0; c < 2; ++c)
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          std::string chunk(4 * 32 * 32, '\0');
          for (int p = 0; p < 4; ++p) {
            std::fill(chunk.begin() + p * 1024, chunk.begin() + (p + 1) * 1024,
                      static_cast<char>(NumberedChunk(c, z, y, x) + 16 * p));
          }
          VelmoraTest::WriteFileBytes(store / "0" /
                                          (std::to_string(c) + "." + std::to_string(z) + "." +
                                           std::to_string(y) + "." + std::to_string(x)),
                                      chunk);
        }
}

// Whole planes read on three threads at once, as a conversion reads them,
// over chunks four planes deep: every chunk is fetched and decoded once,
// shared by the planes that cross it, and dropped once they all have been
// read. Each chunk holds its own number plus 16 x its plane, so a plane taken
// from the wrong chunk or the wrong depth shows.
TEST(ZarrChunkFetch, PlanesCrossingAChunkShareOneDecode) {
  VelmoraTest::TempDir dir;
  const auto store = dir / "store";
  WriteNumberedChunks(store);
  const auto id = NumberedChunk;
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(store.string()));
  auto counting = std::make_shared<ZarrTest::CountingStore>(reader.GetStore(), 5);
  reader.SetStore(counting);
  std::vector<Raster> planes(10);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int z; (z = next++) < 10;) {
        planes[z] = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(64, 64, 1), 0, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 2 channels x 3 layers of 2 x 2 chunks, each fetched once.
  EXPECT_EQ(counting->Keys().size(), 24u);
  EXPECT_EQ(reader.GetSharedChunkDecodes(), 24u);
  EXPECT_EQ(reader.GetSharedChunksHeld(), 0u);
  for (int z = 0; z < 10; ++z) {
    ASSERT_TRUE(planes[z].Valid()) << z;
    for (int y = 0; y < 64; y += 31) {
      const uint8_t* row = planes[z].GetScanLinePtr(y, 0);
      for (int x = 0; x < 64; x += 31) {
        for (int c = 0; c < 2; ++c) {
          ASSERT_EQ(row[2 * x + c], id(c, z / 4, y / 32, x / 32) + 16 * (z % 4))
              << x << "," << y << "," << z << " channel " << c;
        }
      }
    }
  }
  // A block that takes whole chunks shares nothing.
  const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(64, 64, 8), 0, 0);
  ASSERT_TRUE(block.Valid());
  EXPECT_EQ(reader.GetSharedChunkDecodes(), 24u);
  EXPECT_EQ(reader.GetSharedChunksHeld(), 0u);
}

// A conversion reads a chunked store in blocks of its chunk shape, whole
// columns of chunks from several callers at once: each chunk is decoded once,
// and each block holds its own chunks' voxels, up to the array's last plane
// inside the last chunk.
TEST(ZarrChunkFetch, BlocksOfThePreferredShapeDecodeEachChunkOnce) {
  VelmoraTest::TempDir dir;
  const auto store = dir / "store";
  WriteNumberedChunks(store);
  const auto id = NumberedChunk;
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(store.string()));
  EXPECT_EQ(reader.GetPreferredBlockShape(), glm::ivec3(32, 32, 4));
  auto counting = std::make_shared<ZarrTest::CountingStore>(reader.GetStore(), 5);
  reader.SetStore(counting);
  std::vector<Raster> blocks(4);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < 4;) {
        blocks[i] = reader.ReadBlock(glm::ivec3(32 * (i % 2), 32 * (i / 2), 0),
                                     glm::ivec3(32, 32, 10), 0, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 2 channels x 3 layers of 2 x 2 chunks.
  EXPECT_EQ(counting->Keys().size(), 24u);
  EXPECT_EQ(reader.GetChunkDecodes(), 24u);
  EXPECT_EQ(reader.GetSharedChunkDecodes(), 0u);
  // Two channels cannot be read into one raster of the level's type.
  Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32, 32, 10));
  EXPECT_FALSE(reader.ReadBlockInto(glm::ivec3(0), target, 0));
  // One channel is read straight into the caller's raster, where it lies
  // inside the array; the rest is refused and left as it was.
  reader.SetIncludedChannels({1});
  ASSERT_TRUE(reader.ReadBlockInto(glm::ivec3(32, 0, 0), target, 0));
  for (int z = 0; z < 10; ++z) {
    ASSERT_EQ(target.GetScanLinePtr(5, z)[7], id(1, z / 4, 0, 1) + 16 * (z % 4)) << z;
  }
  Raster beyond = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32, 32, 10));
  EXPECT_FALSE(reader.ReadBlockInto(glm::ivec3(40, 0, 0), beyond, 0));
  EXPECT_FALSE(reader.ReadBlockInto(glm::ivec3(0, 0, 1), beyond, 0));
  Raster wide = Raster::ConstructEmpty(Raster::R16, glm::ivec3(32, 32, 10));
  EXPECT_FALSE(reader.ReadBlockInto(glm::ivec3(0), wide, 0));
  EXPECT_EQ(beyond.GetScanLinePtr(0, 0)[0], 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(blocks[i].Valid()) << i;
    for (int z = 0; z < 10; ++z) {
      for (int y = 0; y < 32; y += 31) {
        const uint8_t* row = blocks[i].GetScanLinePtr(y, z);
        for (int c = 0; c < 2; ++c) {
          ASSERT_EQ(row[2 * 17 + c], id(c, z / 4, i / 2, i % 2) + 16 * (z % 4))
              << "block " << i << " plane " << z << " channel " << c;
        }
      }
    }
  }
}

// A noisy 16-bit sample of BloscPieceChunks's store at (x, y, z).
uint16_t PieceSample(int x, int y, int z) {
  uint32_t h = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663) ^
               static_cast<uint32_t>(z * 83492791);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return static_cast<uint16_t>((x * 40 + y * 9 + z * 300) + (h & 0x3ff));
}

// A uint16 store of 40 x 128 x 256 in blosc-lz4 chunks of 16 x 64 x 128,
// each encoded in several pieces, the last layer of chunks cut by the
// array's end after 8 planes.
void WriteBloscPieceChunks(const std::filesystem::path& store) {
  ZarrTest::WriteText(
      store / ".zattrs",
      R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},)"
      R"({"name":"y","type":"space"},{"name":"x","type":"space"}],"datasets":[{"path":"0"}]}]})");
  ZarrTest::WriteText(
      store / "0/.zarray",
      R"({"zarr_format":2,"shape":[40,128,256],"chunks":[16,64,128],"dtype":"<u2",)"
      R"("compressor":{"id":"blosc","cname":"lz4","clevel":5,"shuffle":1,"blocksize":32768},)"
      R"("fill_value":0,"order":"C","filters":null})");
  for (int cz = 0; cz < 3; ++cz)
    for (int cy = 0; cy < 2; ++cy)
      for (int cx = 0; cx < 2; ++cx) {
        std::vector<uint16_t> chunk(16 * 64 * 128);
        for (int z = 0; z < 16; ++z)
          for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
              chunk[(z * 64 + y) * 128 + x] = PieceSample(cx * 128 + x, cy * 64 + y, cz * 16 + z);
        const size_t bytes = chunk.size() * 2;
        std::string encoded(bytes + BLOSC_MAX_OVERHEAD, '\0');
        encoded.resize(static_cast<size_t>(blosc_compress_ctx(
            5, 1, 2, bytes, chunk.data(), encoded.data(), encoded.size(), "lz4", 32768, 1)));
        VelmoraTest::WriteFileBytes(store / "0" /
                                        (std::to_string(cz) + "." + std::to_string(cy) + "." +
                                         std::to_string(cx)),
                                    encoded);
      }
}

// A conversion reads a store whose chunks are deeper than its layers of
// bricks: each layer takes its own planes of every chunk it crosses, several
// callers at once, into the callers' rasters or blocks of the reader's. Every
// layer depth reads the same voxels; each chunk is fetched and decoded once,
// and none is held once every plane has been read. A chunk that cannot be
// decoded fails every block that takes it, naming the chunk.
TEST(ZarrChunkFetch, LayersThinnerThanChunksReadEachChunkOnce) {
  VelmoraTest::TempDir dir;
  const auto store = dir / "store";
  WriteBloscPieceChunks(store);
  for (const int depth : {4, 8, 6, 1}) {
    SCOPED_TRACE("layers " + std::to_string(depth) + " planes deep");
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.string()));
    auto counting = std::make_shared<ZarrTest::CountingStore>(reader.GetStore());
    reader.SetStore(counting);
    std::atomic<int> wrong{0};
    for (int z0 = 0; z0 < 40; z0 += depth) {
      const int planes = std::min(depth, 40 - z0);
      std::atomic<int> next{0};
      std::vector<std::thread> callers;
      for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
          for (int i; (i = next++) < 4;) {
            const glm::ivec3 offset(128 * (i % 2), 64 * (i / 2), z0);
            // Half the blocks fill the caller's raster, half are the reader's.
            Raster brick = Raster::ConstructEmpty(Raster::R16, glm::ivec3(128, 64, planes));
            if (i % 2 == 0) {
              if (!reader.ReadBlockInto(offset, brick, 0)) ++wrong;
            } else {
              brick = reader.ReadBlock(offset, glm::ivec3(128, 64, planes), 0, 0);
            }
            for (int z = 0; z < planes && brick.Valid(); ++z)
              for (int y = 0; y < 64; ++y) {
                const auto* row = reinterpret_cast<const uint16_t*>(brick.GetScanLinePtr(y, z));
                for (int x = 0; x < 128; ++x) {
                  if (row[x] != PieceSample(offset.x + x, offset.y + y, z0 + z)) ++wrong;
                }
              }
            if (!brick.Valid()) ++wrong;
          }
        });
      }
      for (auto& caller : callers) caller.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(counting->Keys().size(), 12u);
    EXPECT_EQ(reader.GetChunkDecodes(), 12u);
    EXPECT_EQ(reader.GetSharedChunksHeld(), 0u);
  }

  // The second piece of chunk 1.0.0 points past the chunk's bytes: every
  // block that takes any plane of the chunk fails, naming it.
  const auto damaged = store / "0" / "1.0.0";
  std::string bytes = VelmoraTest::ReadFileBytes(damaged);
  ASSERT_GT(bytes.size(), 24u);
  const int32_t past = static_cast<int32_t>(bytes.size() + 1000);
  std::memcpy(&bytes[16 + 4], &past, 4);
  VelmoraTest::WriteFileBytes(damaged, bytes);
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(store.string()));
  for (const int z : {16, 20}) {
    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(128, 64, 4));
    try {
      reader.ReadBlockInto(glm::ivec3(0, 0, z), block, 0);
      ADD_FAILURE() << "a chunk that does not decode was read at plane " << z;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("1.0.0 could not be decoded"), std::string::npos)
          << error.what();
    }
  }
  Raster other = Raster::ConstructEmpty(Raster::R16, glm::ivec3(128, 64, 4));
  ASSERT_TRUE(reader.ReadBlockInto(glm::ivec3(128, 0, 16), other, 0));
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(other.GetScanLinePtr(3, 2))[5],
            PieceSample(133, 3, 18));
}

// The read that decodes a chunk keeps only the planes the other layers still
// need when its own lie at one end of the chunk. Layers read from either end,
// from the middle, or read again right after (their planes then no longer
// kept) all get their own voxels, and nothing stays held.
TEST(ZarrChunkFetch, LayersInAnyOrderOrReadAgainGetTheirOwnVoxels) {
  VelmoraTest::TempDir dir;
  const auto store = dir / "store";
  WriteBloscPieceChunks(store);
  struct Order {
    const char* name;
    std::vector<int> layers;  // first planes of 4-plane layers, in reading order
    bool once;                // every layer read once
  };
  const std::vector<Order> orders = {
      {"first to last", {0, 4, 8, 12, 16, 20, 24, 28, 32, 36}, true},
      {"last to first", {36, 32, 28, 24, 20, 16, 12, 8, 4, 0}, true},
      {"middle out", {4, 8, 0, 12, 20, 24, 16, 28, 36, 32}, true},
      {"each again", {0, 0, 4, 12, 12, 8, 36, 36, 32, 16, 20, 24, 28}, false},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.string()));
    int wrong = 0;
    for (size_t i = 0; i < order.layers.size(); ++i) {
      const int z0 = order.layers[i];
      const glm::ivec3 size(256, 128, 4);
      Raster layer = Raster::ConstructEmpty(Raster::R16, size);
      if (i % 2 == 0) {
        ASSERT_TRUE(reader.ReadBlockInto(glm::ivec3(0, 0, z0), layer, 0));
      } else {
        layer = reader.ReadBlock(glm::ivec3(0, 0, z0), size, 0, 0);
        ASSERT_TRUE(layer.Valid());
      }
      for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
          const auto* row = reinterpret_cast<const uint16_t*>(layer.GetScanLinePtr(y, z));
          for (int x = 0; x < size.x; ++x) wrong += row[x] != PieceSample(x, y, z0 + z);
        }
    }
    EXPECT_EQ(wrong, 0);
    if (order.once) EXPECT_EQ(reader.GetChunkDecodes(), 12u);
    EXPECT_EQ(reader.GetSharedChunksHeld(), 0u);
  }
}

// A uint16 store of 256 x 256 x 128 in blosc-lz4 chunks of `chunk` (noisy
// samples, PieceSample), for layers of bricks as large as a conversion's;
// blosc blocks of `blockBytes` (0: blosc's choice).
void WriteBrickStore(const std::filesystem::path& store, const glm::ivec3& chunk,
                     int blockBytes = 0) {
  const glm::ivec3 shape(256, 256, 128);
  ZarrTest::WriteText(
      store / ".zattrs",
      R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},)"
      R"({"name":"y","type":"space"},{"name":"x","type":"space"}],"datasets":[{"path":"0"}]}]})");
  ZarrTest::WriteText(store / "0/.zarray",
                      R"({"zarr_format":2,"shape":[128,256,256],"chunks":[)" +
                          std::to_string(chunk.z) + "," + std::to_string(chunk.y) + "," +
                          std::to_string(chunk.x) +
                          R"(],"dtype":"<u2","compressor":{"id":"blosc","cname":"lz4",)"
                          R"("clevel":5,"shuffle":1,"blocksize":0},"fill_value":0,"order":"C",)"
                          R"("filters":null})");
  for (int cz = 0; cz < shape.z / chunk.z; ++cz)
    for (int cy = 0; cy < shape.y / chunk.y; ++cy)
      for (int cx = 0; cx < shape.x / chunk.x; ++cx) {
        std::vector<uint16_t> samples(static_cast<size_t>(chunk.x) * chunk.y * chunk.z);
        for (int z = 0; z < chunk.z; ++z)
          for (int y = 0; y < chunk.y; ++y)
            for (int x = 0; x < chunk.x; ++x)
              samples[(static_cast<size_t>(z) * chunk.y + y) * chunk.x + x] =
                  PieceSample(cx * chunk.x + x, cy * chunk.y + y, cz * chunk.z + z);
        const size_t bytes = samples.size() * 2;
        std::string encoded(bytes + BLOSC_MAX_OVERHEAD, '\0');
        encoded.resize(static_cast<size_t>(blosc_compress_ctx(5, 1, 2, bytes, samples.data(),
                                                              encoded.data(), encoded.size(), "lz4",
                                                              static_cast<size_t>(blockBytes), 1)));
        VelmoraTest::WriteFileBytes(store / "0" /
                                        (std::to_string(cz) + "." + std::to_string(cy) + "." +
                                         std::to_string(cx)),
                                    encoded);
      }
}

// Bricks of 1 MiB (128 x 128 x 32 uint16, as a conversion's), read layer by
// layer straight into the callers' buffers by many callers at once, from
// chunks deeper than a layer and two, four or one of them across a brick:
// their rows are written to the bricks across the chunks, from the decode or
// from the planes kept for the next layer. Every brick holds exactly what a
// single-threaded read of whole planes gives, and a chunk that cannot be
// decoded still fails the brick that needs it, naming the chunk.
// Bricks of `size` for callers to read layers into, every byte 0xEE, so
// that a voxel a read leaves out shows.
std::vector<Raster> PrefilledBricks(const glm::ivec3& size, int count) {
  std::vector<Raster> bricks;
  for (int i = 0; i < count; ++i) {
    bricks.push_back(Raster::ConstructFromData(
        Raster::R16, size,
        std::make_shared<std::vector<uint8_t>>(Raster::ComputeDataSize(Raster::R16, size),
                                               uint8_t{0xEE})));
  }
  return bricks;
}

TEST(ZarrChunkFetch, BricksReadByManyCallersEqualASingleThreadedRead) {
  struct Case {
    const char* name;
    glm::ivec3 chunk;
  };
  const std::vector<Case> cases = {
      {"two chunks across", glm::ivec3(64, 64, 64)},
      {"four chunks across", glm::ivec3(32, 64, 64)},
      {"one chunk across", glm::ivec3(128, 32, 128)},
  };
  const glm::ivec3 brick(128, 128, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::TempDir dir;
    const auto store = dir / "store";
    WriteBrickStore(store, c.chunk);
    ZarrReader single;
    ASSERT_TRUE(single.OpenFile(store.string()));
    std::vector<Raster> planes;
    for (int z = 0; z < 128; ++z) {
      planes.push_back(single.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(256, 256, 1), 0, 0));
      ASSERT_TRUE(planes.back().Valid()) << z;
      ASSERT_EQ(reinterpret_cast<const uint16_t*>(planes.back().GetScanLinePtr(7, 0))[9],
                PieceSample(9, 7, z));
    }
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.string()));
    std::vector<Raster> bricks = PrefilledBricks(brick, 4);
    std::atomic<int> wrong{0}, refused{0};
    for (int z0 = 0; z0 < 128; z0 += brick.z) {
      std::atomic<int> next{0};
      std::vector<std::thread> callers;
      for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
          for (int i; (i = next++) < 4;) {
            if (!reader.ReadBlockInto(glm::ivec3(128 * (i % 2), 128 * (i / 2), z0), bricks[i], 0))
              ++refused;
          }
        });
      }
      for (auto& caller : callers) caller.join();
      for (int i = 0; i < 4; ++i)
        for (int z = 0; z < brick.z; ++z)
          for (int y = 0; y < brick.y; ++y) {
            const uint8_t* got = bricks[i].GetScanLinePtr(y, z);
            const uint8_t* expected =
                planes[z0 + z].GetScanLinePtr(128 * (i / 2) + y, 0) + 2 * 128 * (i % 2);
            if (std::memcmp(got, expected, 2 * 128) != 0) ++wrong;
          }
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    const uint64_t chunks =
        static_cast<uint64_t>(256 / c.chunk.x) * (256 / c.chunk.y) * (128 / c.chunk.z);
    EXPECT_EQ(single.GetSharedChunkDecodes(), chunks);
    EXPECT_EQ(reader.GetChunkDecodes(), chunks);
    EXPECT_EQ(reader.GetSharedChunksHeld(), 0u);

    // The first piece of chunk 0.0.0 points past the chunk's bytes: the brick
    // that takes any of its planes fails, naming it, in either layer.
    const auto damaged = store / "0" / "0.0.0";
    std::string bytes = VelmoraTest::ReadFileBytes(damaged);
    ASSERT_GT(bytes.size(), 24u);
    const int32_t past = static_cast<int32_t>(bytes.size() + 1000);
    std::memcpy(&bytes[16], &past, 4);
    VelmoraTest::WriteFileBytes(damaged, bytes);
    for (const int z : {0, 32}) {
      ZarrReader fresh;
      ASSERT_TRUE(fresh.OpenFile(store.string()));
      try {
        fresh.ReadBlockInto(glm::ivec3(0, 0, z), bricks[0], 0);
        ADD_FAILURE() << "a chunk that does not decode was read at plane " << z;
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("0/0.0.0 could not be decoded"),
                  std::string::npos)
            << error.what();
      }
    }
  }
}

// The decoded bytes of each blosc block of a chunk file.
size_t StoredBlockBytes(const std::filesystem::path& file) {
  const std::string bytes = VelmoraTest::ReadFileBytes(file);
  size_t blockBytes = 0, typeSize = 0;
  return Zarr::BloscCodec::BlockLayout(bytes.data(), bytes.size(), blockBytes, typeSize)
             ? blockBytes
             : 0;
}

// Chunks of 64^3, each read by two layers of 1 MiB bricks (128 x 128 x 32)
// taken by many callers at once, into the callers' rasters or blocks of the
// reader's. With blosc blocks within a layer's planes, each layer decodes
// only its own blocks of a chunk and the next layer's are kept as stored;
// with blocks across the layers' planes, the chunk is decoded whole once.
// Every brick holds exactly what a single-threaded read of each whole chunk
// gives; each chunk file is read and decoded once; nothing stays held.
TEST(ZarrChunkFetch, ChunksSharedByTwoLayersEqualWholeChunkReads) {
  struct Case {
    const char* name;
    int blockBytes;         // asked of blosc (0: its choice)
    size_t planesPerBlock;  // of the blocks blosc made
    bool blockwise;
  };
  const std::vector<Case> cases = {
      {"blocks as deep as a layer", 0, 32, true},
      {"blocks half a layer deep", 8 * 8192, 16, true},
      {"blocks across the layers", 40960, 10, false},
  };
  const glm::ivec3 chunk(64), brick(128, 128, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::TempDir dir;
    const auto store = dir / "store";
    WriteBrickStore(store, chunk, c.blockBytes);
    ASSERT_EQ(StoredBlockBytes(store / "0" / "1.2.3"), c.planesPerBlock * 8192);
    ZarrReader single;
    ASSERT_TRUE(single.OpenFile(store.string()));
    std::vector<Raster> whole;  // chunk (x, y, z) at (z * 4 + y) * 4 + x
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          whole.push_back(single.ReadBlock(glm::ivec3(x, y, z) * chunk, chunk, 0, 0));
          ASSERT_TRUE(whole.back().Valid());
        }
    EXPECT_EQ(single.GetSharedChunkDecodes(), 0u);

    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.string()));
    auto counting = std::make_shared<ZarrTest::CountingStore>(reader.GetStore());
    reader.SetStore(counting);
    std::vector<Raster> bricks = PrefilledBricks(brick, 4);
    int wrong = 0;
    for (int z0 = 0; z0 < 128; z0 += brick.z) {
      std::atomic<int> next{0}, failed{0};
      std::vector<std::thread> callers;
      for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
          for (int i; (i = next++) < 4;) {
            const glm::ivec3 offset(128 * (i % 2), 128 * (i / 2), z0);
            if (i < 2) {
              if (!reader.ReadBlockInto(offset, bricks[i], 0)) ++failed;
              continue;
            }
            const Raster block = reader.ReadBlock(offset, brick, 0, 0);
            if (!block.Valid()) {
              ++failed;
              continue;
            }
            std::memcpy(bricks[i].GetData(), block.GetData(), block.GetDataSize());
          }
        });
      }
      for (auto& caller : callers) caller.join();
      ASSERT_EQ(failed.load(), 0) << "layer at " << z0;
      for (int i = 0; i < 4; ++i)
        for (int z = 0; z < brick.z; ++z)
          for (int y = 0; y < brick.y; ++y) {
            const glm::ivec3 at(128 * (i % 2), 128 * (i / 2) + y, z0 + z);
            for (int half = 0; half < 2; ++half) {
              const glm::ivec3 c3((at.x + 64 * half) / 64, at.y / 64, at.z / 64);
              const Raster& source = whole[static_cast<size_t>((c3.z * 4 + c3.y) * 4 + c3.x)];
              wrong += std::memcmp(bricks[i].GetScanLinePtr(y, z) + 2 * 64 * half,
                                   source.GetScanLinePtr(at.y % 64, at.z % 64), 2 * 64) != 0;
            }
          }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(counting->Keys().size(), 32u);
    EXPECT_EQ(reader.GetChunkDecodes(), 32u);
    EXPECT_EQ(reader.GetBlockwiseChunkDecodes(), c.blockwise ? 32u : 0u);
    EXPECT_EQ(reader.GetSharedChunksHeld(), 0u);
  }
}

// Chunks decoded block by block meet a damage where it lies: a header that
// does not agree with the chunk's shape, or a file cut short, fails every
// layer that takes the chunk; a block that does not decode fails the layer
// whose planes it holds, and the other layer reads its own planes as they
// are. A failure names the chunk.
TEST(ZarrHostileChunks, DamagedBlockFailsTheLayerThatNeedsIt) {
  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    bool firstLayerFails;
    bool secondLayerFails;
  };
  // The first part of a block claims one byte fewer than it holds.
  const auto breakBlock = [](std::string& bytes, int block) {
    int32_t start = 0, length = 0;
    std::memcpy(&start, &bytes[16 + 4 * block], 4);
    ASSERT_LT(static_cast<size_t>(start) + 4, bytes.size());
    std::memcpy(&length, &bytes[static_cast<size_t>(start)], 4);
    --length;
    std::memcpy(&bytes[static_cast<size_t>(start)], &length, 4);
  };
  const std::vector<Damage> damages = {
      {"decoded size of the header", [](std::string& b) { b[5] = static_cast<char>(b[5] + 1); },
       true, true},
      {"first block", [&](std::string& b) { breakBlock(b, 0); }, true, false},
      {"second block", [&](std::string& b) { breakBlock(b, 1); }, false, true},
      {"file cut to half", [](std::string& b) { b.resize(b.size() / 2); }, true, true},
  };
  VelmoraTest::TempDir dir;
  const auto store = dir / "store";
  WriteBrickStore(store, glm::ivec3(64));
  const auto file = store / "0" / "0.0.0";
  ASSERT_EQ(StoredBlockBytes(file), 32u * 8192);
  const std::string intact = VelmoraTest::ReadFileBytes(file);
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string bytes = intact;
    damage.apply(bytes);
    std::vector<char> out(64 * 64 * 64 * 2);
    ASSERT_FALSE(Zarr::BloscCodec().DecodeInto(bytes.data(), bytes.size(), out.data(), out.size()))
        << "the damage leaves the chunk decodable";
    VelmoraTest::WriteFileBytes(file, bytes);
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(store.string()));
    for (const int z0 : {0, 32}) {
      const bool fails = z0 == 0 ? damage.firstLayerFails : damage.secondLayerFails;
      Raster brick = Raster::ConstructEmpty(Raster::R16, glm::ivec3(128, 128, 32));
      try {
        ASSERT_TRUE(reader.ReadBlockInto(glm::ivec3(0, 0, z0), brick, 0));
        EXPECT_FALSE(fails) << "the layer at " << z0 << " was read";
        int wrong = 0;
        for (int z = 0; z < 32; ++z)
          for (int y = 0; y < 128; ++y) {
            const auto* row = reinterpret_cast<const uint16_t*>(brick.GetScanLinePtr(y, z));
            for (int x = 0; x < 128; ++x) wrong += row[x] != PieceSample(x, y, z0 + z);
          }
        EXPECT_EQ(wrong, 0) << "the layer at " << z0;
      } catch (const std::runtime_error& error) {
        EXPECT_TRUE(fails) << "the layer at " << z0 << " failed: " << error.what();
        EXPECT_NE(std::string(error.what()).find("0/0.0.0 could not be decoded"), std::string::npos)
            << error.what();
      }
    }
  }
}

// The cache on its own, with many readers on many chunks at once: each
// chunk is decoded once and every reader gets that chunk's own bytes; a chunk
// all of whose planes are passed goes. Past the limit the oldest goes first,
// the newest stays, and the bytes held never exceed the limit once a decode
// has been added.
TEST(ZarrChunkFetch, CacheSharesOneDecodePerChunkAndKeepsItsLimit) {
  constexpr int kChunks = 96, kReaders = 8;
  constexpr size_t kChunkBytes = 4096;
  const auto keyOf = [](int k) {
    Zarr::ChunkCache::Key key;
    key.level = k % 3;
    key.chunk = L"0." + std::to_wstring(k / 3) + L".0";
    return key;
  };
  const auto decodedAs = [&](int k) {
    Zarr::ChunkCache::Decoded decoded;
    std::string bytes(kChunkBytes, static_cast<char>(k));
    decoded.bytes = SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), {});
    return decoded;
  };
  {
    Zarr::ChunkCache cache(uint64_t{1} << 30);
    std::vector<std::atomic<int>> decodes(kChunks);
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        for (int i = 0; i < kChunks; ++i) {
          const int k = (i + r * 5) % kChunks;
          bool here = false;
          const auto decoded = cache.Get(
              keyOf(k), kReaders,
              [&] {
                ++decodes[k];
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                return decodedAs(k);
              },
              here);
          if (!decoded || decoded->bytes.GetSize() != kChunkBytes ||
              decoded->bytes.GetPointerConst()[kChunkBytes - 1] != static_cast<char>(k)) {
            ++wrong;
          }
          cache.Passed(keyOf(k), r, 1);
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int k = 0; k < kChunks; ++k) EXPECT_EQ(decodes[k].load(), 1) << "chunk " << k;
    EXPECT_EQ(cache.Entries(), 0u);
    EXPECT_EQ(cache.Bytes(), 0u);
  }
  {
    constexpr int kHeld = 10;
    Zarr::ChunkCache cache(kHeld * kChunkBytes);
    int decodes = 0;
    const auto get = [&](int k) {
      bool here = false;
      cache.Get(keyOf(k), 2, [&] { ++decodes; return decodedAs(k); }, here);
      return here;
    };
    for (int k = 0; k < kChunks; ++k) {
      get(k);
      ASSERT_LE(cache.Bytes(), kHeld * kChunkBytes) << "after chunk " << k;
      // The chunk just decoded is held, whichever part of the cache it is in.
      ASSERT_FALSE(get(k)) << "chunk " << k;
    }
    EXPECT_EQ(cache.Entries(), static_cast<size_t>(kHeld));
    // The last ten stayed; the one before them went and is decoded again.
    for (int k = kChunks - kHeld; k < kChunks; ++k) EXPECT_FALSE(get(k)) << "chunk " << k;
    EXPECT_TRUE(get(kChunks - kHeld - 1));
    EXPECT_EQ(decodes, kChunks + 1);
  }
}

// The chunk keys of every dimension order and separator.
TEST(ZarrChunkFetch, KeysFollowTheSeparatorAndThePrefix) {
  const Fixture& v3 = FixtureNamed("v3_blosc");
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(v3.path));
  auto counting = std::make_shared<ZarrTest::CountingStore>(reader.GetStore());
  reader.SetStore(counting);
  reader.SetIncludedChannels({1});
  reader.ReadBlock(glm::ivec3(8, 16, 4), glm::ivec3(1, 1, 1), 0, 0);
  ASSERT_EQ(counting->Keys().size(), 1u);
  EXPECT_EQ(boost::filesystem::path(counting->Keys()[0]).generic_string(), "0/c/1/1/2/1");

  const Fixture& slash = FixtureNamed("v2_u2le_C_slash");
  ZarrReader second;
  ASSERT_TRUE(second.OpenFile(slash.path));
  auto counted = std::make_shared<ZarrTest::CountingStore>(second.GetStore());
  second.SetStore(counted);
  second.SetIncludedChannels({1});
  second.ReadBlock(glm::ivec3(10, 8, 2), glm::ivec3(1, 1, 1), 0, 1);
  ASSERT_EQ(counted->Keys().size(), 1u);
  EXPECT_EQ(boost::filesystem::path(counted->Keys()[0]).generic_string(), "1/1/1/1/1");
}

// Absent chunks: fill values 1.5 (float) and 258 (16-bit); a signed array
// with fill value 0 reads 0x8000 after the offset rule.
TEST(ZarrFillValues, AbsentChunksReadAsTheFillValue) {
  struct Case {
    const char* store;
    uint32_t expectedBits;
    int bytes;
  };
  float onePointFive = 1.5f;
  uint32_t floatBits = 0;
  std::memcpy(&floatBits, &onePointFive, 4);
  for (const Case& c : {Case{"v2_fill_f4", floatBits, 4}, Case{"v2_fill_u2", 258, 2},
                        Case{"v2_fill_i2", 0x8000, 2}}) {
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(FixtureNamed(c.store).path)) << c.store;
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 2), 0, 0);
    ASSERT_TRUE(block.Valid());
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          uint32_t value = 0;
          std::memcpy(&value, block.GetScanLinePtr(y, z) + x * c.bytes, c.bytes);
          ASSERT_EQ(value, c.expectedBits) << c.store;
        }
  }
}

// The message of the block read's failure, or "" when it read.
std::string ReadFailure(ZarrReader& reader, const glm::ivec3& offset, const glm::ivec3& size) {
  try {
    return reader.ReadBlock(offset, size, 0, 0).Valid() ? "" : "no raster";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// Damaged chunk bytes are lost data, not fill values: the block read fails
// naming the chunk, and blocks that do not touch it still read.
TEST(ZarrHostileChunks, DamagedChunksFailTheBlockNamingTheChunk) {
  struct Damage {
    const char* name;
    std::function<std::string(const std::string&, const std::string& oversized)> apply;
    bool mustFail;  // corrupt bytes may still decode to other values
  };
  const std::vector<Damage> damages = {
      {"truncated",
       [](const std::string& b, const std::string&) { return b.substr(0, b.size() / 2); }, true},
      {"empty", [](const std::string&, const std::string&) { return std::string(); }, true},
      {"corrupt",
       [](const std::string& b, const std::string&) {
         std::string d = b;
         for (size_t i = d.size() / 3; i < d.size() && i < d.size() / 3 + 40; ++i) d[i] ^= 0x5A;
         return d;
       },
       false},
      {"oversized", [](const std::string&, const std::string& o) { return o; }, true},
  };
  for (const char* storeName : {"v2_blosc_lz4_1", "v2_gzip", "v2_zlib", "v2_zstd"}) {
    const Fixture& fixture = FixtureNamed(storeName);
    const std::string oversized = VelmoraTest::ReadFileBytes(
        ZarrTest::FixtureFolder() / (std::string(storeName) + ".oversized"));
    for (const Damage& damage : damages) {
      VelmoraTest::TempDir dir;
      ZarrTest::CopyTree(fixture.path, dir / "s");
      const auto chunkPath = dir / "s/0/0.0.0.0";
      VelmoraTest::WriteFileBytes(chunkPath,
                                  damage.apply(VelmoraTest::ReadFileBytes(chunkPath), oversized));
      VelmoraTest::RecordingSink log;
      ZarrReader reader;
      ASSERT_TRUE(reader.OpenFile((dir / "s").string()));
      reader.SetIncludedChannels({0});
      const ZarrTest::Level& level = fixture.levels[0];
      const std::string failure =
          ReadFailure(reader, glm::ivec3(0), glm::ivec3(level.x, level.y, level.z));
      if (!damage.mustFail && failure.empty()) continue;
      EXPECT_EQ(failure, "Zarr chunk 0/0.0.0.0 could not be decoded") << storeName << " " << damage.name;
      EXPECT_TRUE(log.Contains("0/0.0.0.0 could not be decoded")) << storeName << " " << damage.name;
      EXPECT_EQ(reader.GetLostChunks(), std::vector<std::string>{"0/0.0.0.0 could not be decoded"});
      // Chunk 0.0.0.0 covers x < 10, y < 8, z < 2: the rest of the level reads.
      const glm::ivec3 offset(10, 0, 0);
      const Raster rest = reader.ReadBlock(offset, glm::ivec3(level.x - 10, level.y, level.z), 0, 0);
      ASSERT_TRUE(rest.Valid()) << storeName << " " << damage.name;
      // Channel 0 leads the reference bytes (16-bit samples).
      for (int z = 0; z < level.z; ++z)
        for (int y = 0; y < level.y; ++y)
          for (int x = 10; x < level.x; ++x) {
            uint16_t expected = 0, got = 0;
            std::memcpy(&expected, level.raw.data() + 2 * ((static_cast<size_t>(z) * level.y + y) * level.x + x), 2);
            std::memcpy(&got, rest.GetScanLinePtr(y, z) + 2 * (x - 10), 2);
            ASSERT_EQ(got, expected) << storeName << " " << damage.name << " " << x << "," << y << "," << z;
          }
    }
  }
}

// A blosc header that claims 4 GiB: refused before anything is allocated.
TEST(ZarrHostileChunks, BloscHeaderClaimingFourGiBIsRefused) {
  const Fixture& fixture = FixtureNamed("v2_blosc_lz4_1");
  VelmoraTest::TempDir dir;
  ZarrTest::CopyTree(fixture.path, dir / "s");
  const auto chunkPath = dir / "s/0/0.0.0.0";
  std::string bytes = VelmoraTest::ReadFileBytes(chunkPath);
  ASSERT_GT(bytes.size(), 16u);
  const uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(&bytes[4], &huge, 4);
  VelmoraTest::WriteFileBytes(chunkPath, bytes);
  SB::FileHandle handle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), {});
  Zarr::BloscCodec codec;
  EXPECT_FALSE(codec.Decode(handle, 1u << 20));
  VelmoraTest::RecordingSink log;
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile((dir / "s").string()));
  EXPECT_EQ(ReadFailure(reader, glm::ivec3(0), glm::ivec3(10, 8, 2)),
            "Zarr chunk 0/0.0.0.0 could not be decoded");
  EXPECT_TRUE(log.Contains("could not be decoded"));
}

// Shard index entries past the shard, or longer than an inner chunk can be,
// fail the shard: the block that needs it fails.
TEST(ZarrHostileChunks, ShardIndexPointingPastTheShardFailsTheShard) {
  const Fixture& fixture = FixtureNamed("v3_shard_end");
  for (const uint64_t badOffset : {uint64_t(1) << 40, uint64_t(0xFFFFFFFFFFFFFFF0ull)}) {
    VelmoraTest::TempDir dir;
    ZarrTest::CopyTree(fixture.path, dir / "s");
    const auto shardPath = dir / "s/0/c/0/0/0";
    std::string bytes = VelmoraTest::ReadFileBytes(shardPath);
    // 2 x 2 x 2 inner chunks: 128 index bytes and the checksum at the end.
    const size_t indexStart = bytes.size() - 128 - 4;
    for (int entry = 0; entry < 8; ++entry) {
      uint64_t offset = 0;
      std::memcpy(&offset, &bytes[indexStart + 16 * entry], 8);
      if (offset != 0xFFFFFFFFFFFFFFFFull) {
        std::memcpy(&bytes[indexStart + 16 * entry], &badOffset, 8);
        break;
      }
    }
    VelmoraTest::WriteFileBytes(shardPath, bytes);
    VelmoraTest::RecordingSink log;
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile((dir / "s").string()));
    EXPECT_EQ(ReadFailure(reader, glm::ivec3(0), glm::ivec3(16, 16, 4)),
              "Zarr chunk 0/c/0/0/0 could not be decoded");
    EXPECT_TRUE(log.Contains("0/c/0/0/0 could not be decoded"));
  }
}

// A shard too short for its index fails; one whose every entry is absent is
// the fill value (3).
TEST(ZarrSharding, ShortShardFailsAndAllAbsentShardIsFill) {
  const Fixture& fixture = FixtureNamed("v3_shard_plain");
  VelmoraTest::TempDir dir;
  ZarrTest::CopyTree(fixture.path, dir / "s");
  VelmoraTest::WriteFileBytes(dir / "s/0/c/0/0/0", std::string(100, '\0'));
  VelmoraTest::WriteFileBytes(dir / "s/0/c/0/0/1", std::string(128, '\xFF'));
  VelmoraTest::RecordingSink log;
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile((dir / "s").string()));
  EXPECT_EQ(ReadFailure(reader, glm::ivec3(0), glm::ivec3(32, 16, 4)),
            "Zarr chunk 0/c/0/0/0 could not be decoded");
  EXPECT_TRUE(log.Contains("0/c/0/0/0 could not be decoded"));
  EXPECT_FALSE(log.Contains("0/c/0/0/1 could not be decoded"));
  const Raster block = reader.ReadBlock(glm::ivec3(16, 0, 0), glm::ivec3(16, 16, 4), 0, 0);
  ASSERT_TRUE(block.Valid());
  for (int x : {0, 15}) {
    uint16_t v = 0;
    std::memcpy(&v, block.GetScanLinePtr(3, 2) + 2 * x, 2);
    EXPECT_EQ(v, 3) << x;
  }
}

// A chunk file that exists but cannot be opened (here a link to itself, which
// no one can open, root included) is lost, not absent.
TEST(ZarrHostileChunks, UnopenableChunkFileFailsTheBlock) {
  const Fixture& fixture = FixtureNamed("v2_gzip");
  VelmoraTest::TempDir dir;
  ZarrTest::CopyTree(fixture.path, dir / "s");
  std::filesystem::remove(dir / "s/0/0.0.0.0");
  std::filesystem::create_symlink("0.0.0.0", dir / "s/0/0.0.0.0");
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile((dir / "s").string()));
  const std::string failure = ReadFailure(reader, glm::ivec3(0), glm::ivec3(10, 8, 2));
  EXPECT_EQ(failure.rfind("Zarr chunk 0/0.0.0.0 could not be read (", 0), 0u) << failure;
}

}  // namespace
