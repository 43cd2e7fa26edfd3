/*
 * Checks the voxel reader interface, the provider that wraps a shared reader, and the conversion
 * of any provider to 8-bit samples, using two fake readers and no files. One fake computes each
 * sample from its coordinates, so a test can recompute the same formula and compare it with what
 * came back through one or two layers of wrapping. It also records the last layer and the setter
 * calls it received, which shows whether a call was forwarded, dropped or answered by a default.
 * The other fake overrides only a bare minimum, so that the interface's own defaults show.
 * Expectations about padding and scaling depend on the value formula and on the box sizes, so
 * these have to change together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "Foundation/Voxels/ConvertTo8Bit.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/internal/Half.h"
#include "VoxelTestHelpers.h"
#include "support/TestSupport.h"

using VelmoraTest::RecordingSink;
using VoxelTest::Get;

namespace {

// A test-only reader whose every sample is a function of its position,
// channel, frame and (when asked through the layer form) resolution layer.
// It overrides every operation that has a default, so forwarding is visible.
class ProceduralReader : public IReader {
 public:
  // Type and channel count are fixed here and decide the raster type of every block; the size is
  // only reported, and blocks are not clipped to it.
  ProceduralReader(glm::ivec3 size, ProjectIO::DataType type, ProjectIO::Channels channels)
      : m_size(size), m_type(type), m_channels(channels) {}

  // Shared by the block builder and the expectations, so both sides change together. Each argument
  // has its own weight, so a step along any one of them changes the result: Value(1, 0, 0, 0, 0,
  // 0) is 1, and the same voxel on layer 1 is 91. The result is unscaled; each sample type applies
  // its own factor afterwards.
  static double Value(int x, int y, int z, int c, int frame, int layer) {
    return x + 7 * y + 31 * z + 60 * c + 17 * frame + 90 * layer;
  }

  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                   int layer) override {
    // Recorded before the block is built, so the tests can tell which overload was reached even
    // when the samples would be equal.
    lastLayer = layer;
    return Build(offset, size, frame, layer);
  }
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    // The mark -1 means the form without a layer was called. Its samples equal those of layer 0,
    // so the mark is the only way to tell the two calls apart.
    lastLayer = -1;
    return Build(offset, size, frame, 0);
  }
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return 2; }
  // Differs on purpose from both the plain form below and the interface default of zero, so an
  // answer of 9 would reveal that the unit form had been forwarded.
  glm::vec3 GetVoxelDimensions(const std::string&) override { return {9, 9, 9}; }
  glm::vec3 GetVoxelDimensions() override { return {0.5f, 0.25f, 2.0f}; }
  ProjectIO::DataType GetDataType() const override { return m_type; }
  ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
  bool HasSupportOfArbitraryReads() const override { return true; }
  int GetResolutionLayersCount() const override { return 3; }
  std::vector<std::string> GetChannelNames() const override { return {"DAPI", "GFP", "RFP"}; }
  void SetIncludedChannels(std::vector<int> channels) override {
    // Counts the calls and then lets the base class store the list, so GetIncludedChannels on this
    // reader still returns what was set.
    ++includedSets;
    IReader::SetIncludedChannels(std::move(channels));
  }
  int GetVolumeCount() const override { return 2; }
  glm::mat4 GetNIfTIAffine() const override { return glm::mat4(2.0f); }
  glm::vec4 GetDCMBiasAndScale() const override { return {-1024, 1, 0, 0}; }
  std::vector<VolumeInfo> GetVolumeInfo() const override {
    return {{"first", "c", "d", "3", "5x3x2"}, {"second", "", "", "3", "5x3x2"}};
  }
  void SetSelectedVolume(int volume) override { selectedVolume = volume; }
  std::string GetWindowString() const override { return "0 4095"; }
  std::string GetContrastString() const override { return "1 1 1"; }
  // Serves only as a recognisable pointer for an identity comparison. The object is not an
  // HDF5Reader, so the result must not be dereferenced.
  HDF5Reader* GetNativeHDF5Reader() override { return reinterpret_cast<HDF5Reader*>(this); }
  // The hex escape ends before the m, which is not a hex digit, so the string is the single byte
  // 0xB5 followed by m. The tests compare these raw bytes, which are not valid UTF-8.
  std::string GetVoxelUnit() const override { return "\xB5m"; }
  OpticalModel GetDefaultOpticalModel() const override { return MIP; }

  // Starts at -2 for no read yet; -1 stands for a read without a layer, and other values are the
  // layer passed in.
  int lastLayer = -2;
  int includedSets = 0;
  int selectedVolume = -1;

 private:
  // Fills a new raster sample by sample, with channels interleaved inside a voxel. Positions are
  // made absolute by adding the offset, so a block cut from the middle of the volume holds the
  // same values as the full volume does there.
  Raster Build(const glm::ivec3& offset, const glm::ivec3& size, int frame, int layer) const {
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_type, m_channels);
    // An invalid raster is handed back at once, before its stride or data pointer is used.
    Raster r = Raster::ConstructEmpty(type, size);
    if (!r.Valid()) return r;
    // Written exactly as a reader does: row r of plane z at (z * h + r) * stride.
    const uint64_t stride = r.GetScanLineSizeAligned();
    const int bps = Raster::GetBytesPerSample(type);
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y) {
        uint8_t* row = r.GetData() + (static_cast<uint64_t>(z) * size.y + y) * stride;
        for (int x = 0; x < size.x; ++x)
          for (int c = 0; c < m_channels; ++c) {
            const double v = Value(offset.x + x, offset.y + y, offset.z + z, c, frame, layer);
            // Channels sit side by side: for three 16-bit channels, x = 1 and c = 2 give (1 * 3 +
            // 2) * 2 = 10 bytes into the row.
            uint8_t* p = row + (static_cast<size_t>(x) * m_channels + c) * bps;
            switch (m_type) {
              case ProjectIO::UINT8: *p = static_cast<uint8_t>(v); break;
              case ProjectIO::UINT16: {
                // The factor 200 pushes samples into the high byte, so taking the top 8 bits in
                // the conversion test leaves varied, non-zero results. The copy through memcpy
                // avoids writing to the byte buffer through a pointer of another type.
                const uint16_t s = static_cast<uint16_t>(v * 200);
                std::memcpy(p, &s, 2);
                break;
              }
              case ProjectIO::UINT32: {
                const uint32_t s = static_cast<uint32_t>(v);
                std::memcpy(p, &s, 4);
                break;
              }
              case ProjectIO::FLOAT: {
                // Dividing by 400 puts values on both sides of 1.0 in a large enough volume, which
                // the clamping test depends on.
                const float s = static_cast<float>(v / 400.0);
                std::memcpy(p, &s, 4);
                break;
              }
              case ProjectIO::HALF_FLOAT: {
                const uint16_t s = Voxels::FloatToHalf(static_cast<float>(v / 400.0));
                std::memcpy(p, &s, 2);
                break;
              }
            }
          }
      }
    return r;
  }

  glm::ivec3 m_size;
  ProjectIO::DataType m_type;
  ProjectIO::Channels m_channels;
};

// A reader that implements only what the interface requires.
class MinimalReader : public IReader {
 public:
  Raster ReadBlock(const glm::ivec3&, const glm::ivec3& size, int) override {
    return Raster::ConstructEmpty(Raster::RGB8, size);
  }
  glm::ivec3 GetSize() const override { return {5, 3, 2}; }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::ThreeChannels; }
  bool HasSupportOfArbitraryReads() const override { return false; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Enumerations and mappings

TEST(ProjectIOTypes, RasterTypeMappingRoundTripsEveryTypeAndChannelCount) {
  const ProjectIO::DataType types[] = {ProjectIO::UINT8, ProjectIO::UINT16, ProjectIO::UINT32,
                                       ProjectIO::HALF_FLOAT, ProjectIO::FLOAT};
  // Runs parallel to the types above: entry t is the single-channel raster type for types[t], and
  // its sample type is the reference for all four channel counts.
  const Raster::DataType first[] = {Raster::R8, Raster::R16, Raster::R32, Raster::RHF, Raster::RF};
  for (int t = 0; t < 5; ++t) {
    for (int c = 1; c <= 4; ++c) {
      const auto channels = static_cast<ProjectIO::Channels>(c);
      const Raster::DataType r = ProjectIO::DataTypeAndChannelToRasterType(types[t], channels);
      EXPECT_EQ(Raster::GetChannelCount(r), c);
      EXPECT_EQ(Raster::GetSampleType(r), Raster::GetSampleType(first[t]));
      ProjectIO::DataType backType = ProjectIO::FLOAT;
      ProjectIO::Channels backChannels = ProjectIO::SingleChannel;
      ASSERT_TRUE(ProjectIO::RasterTypeToDataTypeAndChannel(r, backType, backChannels));
      EXPECT_EQ(backType, types[t]);
      EXPECT_EQ(backChannels, channels);
    }
  }
  EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT16, ProjectIO::ThreeChannels),
            Raster::RGB16);
  EXPECT_EQ(
      ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::HALF_FLOAT, ProjectIO::SingleChannel),
      Raster::RHF);
  // A data type or a channel count that the mapping does not know gives -1, so a caller has to
  // check the result before using it as a raster type.
  EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(static_cast<ProjectIO::DataType>(5),
                                                      ProjectIO::SingleChannel),
            -1);
  EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8,
                                                      static_cast<ProjectIO::Channels>(0)),
            -1);

  // Preset to recognisable values to show that a failed reverse mapping leaves both outputs
  // untouched.
  ProjectIO::DataType keepType = ProjectIO::UINT32;
  ProjectIO::Channels keepChannels = ProjectIO::TwoChannels;
  EXPECT_FALSE(ProjectIO::RasterTypeToDataTypeAndChannel(static_cast<Raster::DataType>(20),
                                                         keepType, keepChannels));
  EXPECT_EQ(keepType, ProjectIO::UINT32);
  EXPECT_EQ(keepChannels, ProjectIO::TwoChannels);
}

TEST(ProjectIOTypes, DataTypeTexts) {
  EXPECT_EQ(ProjectIO::GetDataTypeAsString(ProjectIO::UINT8), "8-Bit");
  EXPECT_EQ(ProjectIO::GetDataTypeAsString(ProjectIO::UINT16), "16-Bit");
  EXPECT_EQ(ProjectIO::GetDataTypeAsString(ProjectIO::UINT32), "32-Bit");
  EXPECT_EQ(ProjectIO::GetDataTypeAsString(ProjectIO::HALF_FLOAT), "Half-Float");
  EXPECT_EQ(ProjectIO::GetDataTypeAsString(ProjectIO::FLOAT), "Float");
  EXPECT_EQ(ProjectIO::GetDataTypeAsString(static_cast<ProjectIO::DataType>(7)), "");
}

// ---------------------------------------------------------------------------
// Interface defaults

TEST(IReaderDefaults, AnswerTheDocumentedValues) {
  MinimalReader reader;
  EXPECT_EQ(reader.GetBytesPerVoxel(), 3u);
  // 3 bytes x (5 rounded up to 8) x 3 x 2.
  EXPECT_EQ(reader.GetDataSizeForBlock({5, 3, 2}), 144u);
  // A negative extent gives zero bytes instead of wrapping round to a huge unsigned size.
  EXPECT_EQ(reader.GetDataSizeForBlock({-1, 3, 2}), 0u);
  EXPECT_EQ(reader.GetResolutionLayersCount(), 1);
  // The default names are built from the channel count and numbered from 1, while the channel
  // indices passed below start at 0.
  EXPECT_EQ(reader.GetChannelNames(),
            (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
  EXPECT_TRUE(reader.GetIncludedChannels().empty());
  // Given out of order so that the check also proves the list is kept as passed, neither sorted
  // nor reduced.
  reader.SetIncludedChannels({2, 0});
  EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{2, 0}));
  EXPECT_EQ(reader.GetVolumeCount(), 1);
  EXPECT_EQ(reader.GetNIfTIAffine(), glm::mat4(0.0f));
  EXPECT_EQ(reader.GetDCMBiasAndScale(), glm::vec4(0.0f));
  EXPECT_TRUE(reader.GetVolumeInfo().empty());
  EXPECT_EQ(reader.GetWindowString(), "");
  EXPECT_EQ(reader.GetContrastString(), "");
  EXPECT_EQ(reader.GetNativeHDF5Reader(), nullptr);
  EXPECT_EQ(reader.GetVoxelUnit(), "");
  EXPECT_EQ(reader.GetDefaultOpticalModel(), IReader::DEFAULT);
  // The two forms have different defaults: one unit per axis without a unit name, zero on every
  // axis with one.
  EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
  EXPECT_EQ(reader.GetVoxelDimensions("mm"), glm::vec3(0.0f));
  IReader& asInterface = reader;  // the layer form drops the layer
  EXPECT_EQ(asInterface.ReadBlock({0, 0, 0}, {5, 3, 2}, 0, 4).GetSize(), glm::ivec3(5, 3, 2));
}

TEST(IReaderDefaults, SamplingAndStitchingAreReportedAsUnsupported) {
  MinimalReader reader;
  // Created before the setters run, so that it is in place for the messages they report. The
  // setters return nothing, which makes the message the only sign that the request was not carried
  // out.
  RecordingSink sink;
  EXPECT_EQ(reader.GetSampleMagnitude(), 0.0f);
  reader.SetSampleMagnitude(2.0f);
  EXPECT_TRUE(sink.Contains("Sampling not supported for this reader."));
  reader.SetStitchMode(true);
  EXPECT_TRUE(sink.Contains("Stitch mode is not supported for this reader."));
}

// ---------------------------------------------------------------------------
// DataProvider

struct BlockCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only characters
  // that GoogleTest accepts there.
  const char* name;
  ProjectIO::DataType type;
  ProjectIO::Channels channels;
  glm::ivec3 offset;
  glm::ivec3 size;
};

// Holds no state of its own; it only ties the BlockCase parameter to the test body.
class ProviderBlocks : public ::testing::TestWithParam<BlockCase> {};

// A procedural reader read through a provider gives blocks in the exact
// padded layout, with the values of the requested box and frame.
TEST_P(ProviderBlocks, ComeBackInThePaddedLayout) {
  const BlockCase& c = GetParam();
  DataProvider provider(
      std::make_shared<ProceduralReader>(glm::ivec3(40, 30, 20), c.type, c.channels));
  ASSERT_TRUE(provider.Valid());
  // Frame 1 adds 17 to each value, so a provider that lost the frame argument would fail the
  // comparison below.
  Raster block = provider.ReadBlock(c.offset, c.size, 1);
  ASSERT_TRUE(block.Valid());
  const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(c.type, c.channels);
  EXPECT_EQ(block.GetDataType(), type);
  EXPECT_EQ(block.GetSize(), c.size);
  // Computed here independently of the raster: a row is rounded up to a multiple of 4 bytes. Five
  // RGB8 voxels take 15 bytes, and (15 + 3) / 4 * 4 = 16.
  const uint64_t stride =
      (static_cast<uint64_t>(Raster::GetBytesPerVoxel(type)) * c.size.x + 3) / 4 * 4;
  EXPECT_EQ(block.GetScanLineSizeAligned(), stride);
  EXPECT_EQ(block.GetDataSize(), stride * c.size.y * c.size.z);
  EXPECT_EQ(provider.GetBytesPerVoxel(), static_cast<uint64_t>(Raster::GetBytesPerVoxel(type)));
  // The size query is an upper bound, not the exact size. With the default rule a 5x3x2 RGB8 box
  // is reported as 144 bytes because its width is rounded up to 8, while the padded block takes 16
  // * 3 * 2 = 96.
  EXPECT_GE(provider.GetDataSizeForBlock(c.size), block.GetDataSize());
  for (int z = 0; z < c.size.z; ++z)
    for (int y = 0; y < c.size.y; ++y)
      for (int x = 0; x < c.size.x; ++x)
        for (int ch = 0; ch < c.channels; ++ch) {
          const double v =
              ProceduralReader::Value(c.offset.x + x, c.offset.y + y, c.offset.z + z, ch, 1, 0);
          // Covers the three sample types used by the cases below; a case of another type needs
          // its own branch to have its values compared.
          switch (c.type) {
            case ProjectIO::UINT8:
              ASSERT_EQ(Get<uint8_t>(block, x, y, z, ch), static_cast<uint8_t>(v));
              break;
            case ProjectIO::UINT16:
              ASSERT_EQ(Get<uint16_t>(block, x, y, z, ch), static_cast<uint16_t>(v * 200));
              break;
            case ProjectIO::FLOAT:
              ASSERT_FLOAT_EQ(Get<float>(block, x, y, z, ch), static_cast<float>(v / 400));
              break;
            default: break;
          }
        }
}

// The first four widths leave a gap at the row end (15 to 16 bytes, 7 to 8, 6 to 8, 30 to 32), and
// the last fills its 24 bytes exactly. The boxes also keep the samples within their types:
// RGB8OddWidth peaks at voxel (7, 4, 2), channel 2, with 7 + 28 + 62 + 120 + 17 = 234, and
// R16Width3 at 295 * 200 = 59000. A new case has to respect these ranges.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ProviderBlocks,
    ::testing::Values(
        BlockCase{"RGB8OddWidth", ProjectIO::UINT8, ProjectIO::ThreeChannels, {3, 2, 1}, {5, 3, 2}},
        BlockCase{"R8Width7", ProjectIO::UINT8, ProjectIO::SingleChannel, {0, 0, 0}, {7, 4, 3}},
        BlockCase{"R16Width3", ProjectIO::UINT16, ProjectIO::SingleChannel, {10, 5, 5}, {3, 3, 3}},
        BlockCase{"RGB16Width5", ProjectIO::UINT16, ProjectIO::ThreeChannels, {1, 1, 1}, {5, 2, 2}},
        BlockCase{"RGFWidth3", ProjectIO::FLOAT, ProjectIO::TwoChannels, {0, 0, 0}, {3, 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataProvider, ForwardsEveryOperationToTheSharedReader) {
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(5, 3, 2), ProjectIO::UINT16,
                                                   ProjectIO::ThreeChannels);
  // The test keeps its own pointer to the reader, so it can inspect the fake directly after
  // calling through the provider.
  DataProvider provider(reader);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(5, 3, 2));
  EXPECT_EQ(provider.GetFrameCount(), 2);
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
  EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::ThreeChannels);
  EXPECT_TRUE(provider.HasSupportOfArbitraryReads());
  EXPECT_EQ(provider.GetBytesPerVoxel(), 6u);
  EXPECT_EQ(provider.GetResolutionLayersCount(), 3);
  EXPECT_EQ(provider.GetChannelNames(), (std::vector<std::string>{"DAPI", "GFP", "RFP"}));
  EXPECT_EQ(provider.GetVolumeCount(), 2);
  EXPECT_EQ(provider.GetNIfTIAffine(), glm::mat4(2.0f));
  EXPECT_EQ(provider.GetDCMBiasAndScale(), glm::vec4(-1024, 1, 0, 0));
  EXPECT_EQ(provider.GetVolumeInfo().at(1).name, "second");
  EXPECT_EQ(provider.GetWindowString(), "0 4095");
  EXPECT_EQ(provider.GetContrastString(), "1 1 1");
  // Passes only if the pointer comes from this very reader, since the fake returns its own
  // address.
  EXPECT_EQ(provider.GetNativeHDF5Reader(), reinterpret_cast<HDF5Reader*>(reader.get()));
  EXPECT_EQ(provider.GetVoxelUnit(), "\xB5m");
  EXPECT_EQ(provider.GetDefaultOpticalModel(), IReader::MIP);
  provider.SetSelectedVolume(1);
  EXPECT_EQ(reader->selectedVolume, 1);

  // Copies share the reader: what one copy sets, the other reads.
  DataProvider copy = provider;
  copy.SetIncludedChannels({2});
  // One call on the copy reached the reader exactly once.
  EXPECT_EQ(reader->includedSets, 1);
  EXPECT_EQ(provider.GetIncludedChannels(), std::vector<int>{2});

  // The reader goes with the last copy.
  std::weak_ptr<ProceduralReader> watch = reader;
  // After this line and the next, the copy holds the last strong reference; the weak pointer
  // observes the reader without keeping it alive.
  reader.reset();
  provider = DataProvider();
  EXPECT_FALSE(watch.expired());
  copy = DataProvider();
  EXPECT_TRUE(watch.expired());
}

TEST(DataProvider, LayerReachesTheReaderOnlyThroughReadBlockAtResolution) {
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(8, 8, 8), ProjectIO::UINT8,
                                                   ProjectIO::SingleChannel);
  DataProvider provider(reader);
  // The interface's layer form keeps its default: the layer is dropped.
  Raster dropped = provider.ReadBlock({0, 0, 0}, {2, 2, 1}, 0, 1);
  // The -1 shows that the provider called the reader's three-argument form, not the layer form
  // with layer 0.
  EXPECT_EQ(reader->lastLayer, -1);
  EXPECT_EQ(Get<uint8_t>(dropped, 1, 0, 0), ProceduralReader::Value(1, 0, 0, 0, 0, 0));
  IReader& asInterface = provider;
  asInterface.ReadBlock({0, 0, 0}, {2, 2, 1}, 0, 1);
  EXPECT_EQ(reader->lastLayer, -1);
  // The provider's own resolution-aware read passes it on.
  Raster layered = provider.ReadBlockAtResolution({0, 0, 0}, {2, 2, 1}, 0, 1);
  EXPECT_EQ(reader->lastLayer, 1);
  // The layer adds 90, so this voxel is 91 here and was 1 in the read that dropped the layer.
  EXPECT_EQ(Get<uint8_t>(layered, 1, 0, 0), ProceduralReader::Value(1, 0, 0, 0, 0, 1));
}

TEST(DataProvider, VoxelSizeReachesUsersOnlyThroughTheConstForm) {
  DataProvider provider(std::make_shared<ProceduralReader>(glm::ivec3(8), ProjectIO::UINT8,
                                                           ProjectIO::SingleChannel));
  const DataProvider& constProvider = provider;
  EXPECT_EQ(constProvider.GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f));
  // On the provider itself the const form is the one found.
  EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f));
  // The interface's two forms keep their defaults.
  IReader& asInterface = provider;
  // Neither the reader's 0.5, 0.25, 2.0 nor its 9, 9, 9 shows up here, so code that holds only an
  // IReader reference does not see the real voxel size of a wrapped reader.
  EXPECT_EQ(asInterface.GetVoxelDimensions(), glm::vec3(1.0f));
  EXPECT_EQ(asInterface.GetVoxelDimensions("um"), glm::vec3(0.0f));
  EXPECT_EQ(provider.GetVoxelDimensions("um"), glm::vec3(0.0f));
}

TEST(DataProvider, EmptyProviderAnswersDefaultsWithoutCrashing) {
  DataProvider empty;
  EXPECT_FALSE(empty.Valid());
  // A null pointer gives the same state as default construction.
  EXPECT_FALSE(DataProvider(nullptr).Valid());
  // Without a reader, each of the read forms returns an invalid raster, so callers have to test
  // Valid() before touching the data.
  EXPECT_FALSE(empty.ReadBlock({0, 0, 0}, {4, 4, 4}, 0).Valid());
  EXPECT_FALSE(empty.ReadBlock({0, 0, 0}, {4, 4, 4}, 0, 1).Valid());
  EXPECT_FALSE(empty.ReadBlockAtResolution({0, 0, 0}, {4, 4, 4}, 0, 1).Valid());
  EXPECT_EQ(empty.GetSize(), glm::ivec3(0));
  EXPECT_EQ(empty.GetFrameCount(), 0);
  EXPECT_EQ(empty.GetChannelsCount(), 0);
  EXPECT_EQ(empty.GetBytesPerVoxel(), 0u);
  EXPECT_EQ(empty.GetDataSizeForBlock({4, 4, 4}), 0u);
  EXPECT_TRUE(empty.GetChannelNames().empty());
  // The layer count and the voxel size fall back to 1, unlike the frame count, channel count and
  // byte sizes, which fall back to 0.
  EXPECT_EQ(empty.GetResolutionLayersCount(), 1);
  EXPECT_EQ(empty.GetVoxelDimensions(), glm::vec3(1.0f));
  EXPECT_EQ(empty.GetNativeHDF5Reader(), nullptr);
  EXPECT_EQ(empty.GetWindowString(), "");
  empty.SetSelectedVolume(3);
  // The list reads back although there is no reader to forward it to, so the provider has to keep
  // it itself.
  empty.SetIncludedChannels({1});
  EXPECT_EQ(empty.GetIncludedChannels(), std::vector<int>{1});
}

// ---------------------------------------------------------------------------
// ConvertTo8Bit

TEST(ConvertTo8BitProvider, ConvertsEveryBlockAndForwardsTheRest) {
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(9, 7, 5), ProjectIO::UINT16,
                                                   ProjectIO::ThreeChannels);
  DataProvider source(reader);
  // The result wraps the source, which wraps the reader, so the forwarding checks below cross two
  // providers.
  DataProvider eight = ConvertTo8Bit(source);
  ASSERT_TRUE(eight.Valid());
  EXPECT_EQ(eight.GetDataType(), ProjectIO::UINT8);
  EXPECT_EQ(eight.GetChannelsCount(), ProjectIO::ThreeChannels);
  EXPECT_EQ(eight.GetBytesPerVoxel(), 3u);
  // The size follows the converted type: 3 bytes * 8 (5 rounded up) = 24, where the 16-bit source
  // has 6 bytes per voxel.
  EXPECT_EQ(eight.GetDataSizeForBlock({5, 1, 1}), 24u);
  EXPECT_EQ(eight.GetSize(), glm::ivec3(9, 7, 5));
  EXPECT_EQ(eight.GetFrameCount(), 2);
  // The cast selects the const form, the one that passes on the reader's voxel size.
  EXPECT_EQ(static_cast<const DataProvider&>(eight).GetVoxelDimensions(),
            glm::vec3(0.5f, 0.25f, 2.0f));
  EXPECT_EQ(eight.GetVoxelUnit(), "\xB5m");
  EXPECT_EQ(eight.GetWindowString(), "0 4095");
  EXPECT_EQ(eight.GetChannelNames().at(1), "GFP");
  EXPECT_EQ(eight.GetResolutionLayersCount(), 3);
  eight.SetIncludedChannels({0, 2});
  EXPECT_EQ(reader->GetIncludedChannels(), (std::vector<int>{0, 2}));

  const glm::ivec3 offset(2, 1, 1), size(5, 3, 2);
  Raster block = eight.ReadBlock(offset, size, 1);
  ASSERT_EQ(block.GetDataType(), Raster::RGB8);
  // Reads the same box and frame unconverted, so the reference comes from the source itself.
  // Conversion keeps the high byte: the first sample is (2 + 7 + 31 + 17) * 200 = 11400, and 11400
  // >> 8 = 44.
  Raster expected = source.ReadBlock(offset, size, 1);
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(Get<uint8_t>(block, x, y, z, c), Get<uint16_t>(expected, x, y, z, c) >> 8);

  // The layer has to survive both providers to reach the reader as 2. The layerless read that
  // follows then replaces that mark with -1, so the order of the two calls matters.
  Raster layered = eight.ReadBlockAtResolution(offset, size, 1, 2);
  EXPECT_EQ(reader->lastLayer, 2);
  EXPECT_EQ(layered.GetDataType(), Raster::RGB8);
  eight.ReadBlock(offset, size, 1, 2);  // the interface form drops the layer
  EXPECT_EQ(reader->lastLayer, -1);
}

TEST(ConvertTo8BitProvider, FloatSourcesAreClampedAndScaled) {
  DataProvider source(std::make_shared<ProceduralReader>(glm::ivec3(40, 30, 20), ProjectIO::FLOAT,
                                                         ProjectIO::SingleChannel));
  DataProvider eight = ConvertTo8Bit(source);
  // Values run from 0 to about 2, so the top of the volume clamps at 255.
  Raster block = eight.ReadBlock({0, 0, 0}, {40, 30, 20}, 0);
  ASSERT_EQ(block.GetDataType(), Raster::R8);
  for (int z = 0; z < 20; ++z)
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        // Uses the same double division and float cast as the fake reader, so the expected value
        // starts from the identical float.
        const float v = static_cast<float>(ProceduralReader::Value(x, y, z, 0, 0, 0) / 400.0);
        // Rounds to nearest by adding 0.5 before truncating: a raw value of 100 gives 0.25 * 255 +
        // 0.5 = 64.25, so 64. Raw values from 400 upwards clamp to 255.
        const int want = v >= 1.0f ? 255 : static_cast<int>(v * 255.0f + 0.5f);
        ASSERT_EQ(Get<uint8_t>(block, x, y, z), want) << x << "," << y << "," << z;
      }
  // The far corner has the largest value, 39 + 203 + 589 = 831, or about 2.08 after division, so
  // at least one voxel is sure to exercise the clamp.
  EXPECT_EQ(Get<uint8_t>(block, 39, 29, 19), 255);
  // Converting an empty provider gives another empty provider, not a wrapper that looks valid
  // around nothing.
  EXPECT_FALSE(ConvertTo8Bit(DataProvider()).Valid());
}
