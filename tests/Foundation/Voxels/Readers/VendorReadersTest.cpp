// The ND2, SlideBook and OIR readers through stand-in libraries that honour
// the vendor libraries' calls over containers the tests write, and what a
// user sees when the real library is missing.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "FuzzBodies.h"
#include "Foundation/Voxels/OlympusHelpers/OirMetadata.h"
#include "Foundation/Voxels/Readers/IIIReader.h"
#include "Foundation/Voxels/Readers/Nd2Reader.h"
#include "Foundation/Voxels/Readers/OlympusReader.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::RecordingSink;
using VelmoraTest::TempDir;
using VelmoraTest::WriteFileBytes;

namespace {

// Declares the three library path settings that the tests overwrite through SetStringVariable, so
// each test chooses its own library without touching a settings file.
const char* const kDefaults = R"(<?xml version="1.0"?>
<config>
	<string name="nd2LibraryPath" value="" />
	<string name="slideBookLibraryPath" value="" />
	<string name="oirLibraryPath" value="" />
</config>
)";

// Prepares the settings once for the whole run, before the first test. The order in SetUp matters:
// the user data directory is redirected and both XML files exist in the search path before
// ConfigManager initialises and loads, so the settings come from the temporary directory.
class SettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<TempDir>();
    ::setenv("XDG_DATA_HOME", (*m_dir / "data").c_str(), 1);
    WriteFileBytes(*m_dir / "DefaultVarConfig.xml", kDefaults);
    WriteFileBytes(*m_dir / "ConstantsConfig.xml", "<config/>");
    // Has to precede Init and LoadConfig, which take no path of their own; the two files written
    // above are found through this search path.
    SB::FileSystem::AddResourcesSearchPath(m_dir->Path().string());
    ConfigManager::Init();
    ConfigManager::LoadConfig();
  }
  // Drops the directory when googletest winds the run down, not when the environment object itself
  // is destroyed. Tests may therefore rely on the directory for their whole duration.
  void TearDown() override { m_dir.reset(); }
  std::unique_ptr<TempDir> m_dir;
};
// Initialising this variable is what registers the environment, and it happens during static
// initialisation, before any test can run. googletest takes ownership of the object and deletes
// it, so nothing here may delete the pointer.
auto* const g_settings =
    static_cast<SettingsEnvironment*>(::testing::AddGlobalTestEnvironment(new SettingsEnvironment));

// A function the stand-in exports for the tests.
template <typename T>
T FakeSymbol(const char* library, const char* name) {
  // The same handle the reader's load gets; kept open for the process.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  // This is EXPECT rather than ASSERT because ASSERT macros return void and cannot be used in a
  // function with a result. A failed load is recorded and the caller then receives null.
  EXPECT_NE(handle, nullptr) << library;
  return handle != nullptr ? reinterpret_cast<T>(::dlsym(handle, name)) : nullptr;
}

// ---------------------------------------------------------------------------
// Missing or wrong libraries

TEST(VendorLibraries, MissingOrWrongLibraryIsNamedAndRefused) {
  // Every ND2 case must fail with a message that names the format, the setting to change and the
  // precise reason. The four paths cover the stages of loading in turn: nothing set, a relative
  // path, a file that does not load, and a library that loads but has the wrong exports.
  const TempDir dir;
  WriteFileBytes(dir / "a.nd2", "{}");
  struct Case {
    const char* path;
    const char* expected;
  };
  for (const Case& c : {Case{"", "no library path is set"},
                        Case{"relative/libnd2.so", "is not absolute"},
                        Case{"/nonexistent/libnd2.so", "cannot load /nonexistent/libnd2.so"},
                        Case{FAKE_SLIDEBOOK, "lacks the symbol Lim_FileOpenForReadUtf8"}}) {
    // The setting changes between opens within one process, so the cases hold only if the path is
    // looked up again at each open and an earlier failure is not remembered.
    ConfigManager::SetStringVariable("nd2LibraryPath", c.path);
    try {
      OpenNd2((dir / "a.nd2").string());
      // Reached only if the open did not throw. It records a failure and lets the loop go on, so
      // the remaining paths are still tried.
      ADD_FAILURE() << "opened with " << c.path;
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("ND2"), std::string::npos) << message;
      EXPECT_NE(message.find("nd2LibraryPath"), std::string::npos) << message;
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
  }
  ConfigManager::SetStringVariable("slideBookLibraryPath", "");
  EXPECT_THROW(Open3i((dir / "a.sld").string()), std::runtime_error);
  ConfigManager::SetStringVariable("oirLibraryPath", "");
  try {
    // The file a.oir is never written, yet the message has to name the setting. The library
    // problem must therefore be the one reported, not the absent input.
    OpenOlympus((dir / "a.oir").string());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("oirLibraryPath"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// ND2

class Nd2 : public ::testing::Test {
 protected:
  // The setting is global to the process and other tests leave it pointing elsewhere, so it is set
  // again before each test instead of once for the suite.
  void SetUp() override {
    ConfigManager::SetStringVariable("nd2LibraryPath", FAKE_ND2);
  }
  std::string Container(const std::string& json) {
    const fs::path path = m_dir / ("f" + std::to_string(m_count++) + ".nd2");
    WriteFileBytes(path, json);
    return path.string();
  }
  // The picture bytes the stand-in generates for byte b of row y.
  static uint8_t PictureByte(int sequence, int y, int b) {
    // Mixes picture, row and byte so that a wrong picture or a shifted row shows up as a mismatch.
    // For picture 17, row 2, byte 5 the sum is 527 + 14 + 5 = 546, which keeps its low byte, 34.
    return static_cast<uint8_t>((sequence * 31 + y * 7 + b) & 0xFF);
  }
  TempDir m_dir;
  int m_count = 0;
};

// A fragment without outer braces, so that tests can append further members such as loops or
// metadata. Six pixels of 16 bits make 12 bytes a row, the bound used where rows are compared.
const char* const kAttributes16 =
    R"("attributes": {"widthPx": 6, "heightPx": 3, "bitsPerComponentInMemory": 16, "componentCount": 1})";

// One loop layout with its expected shape, and one probe into it: plane z of frame t must be read
// from the picture numbered sequence. The loops are JSON text, listed from the outermost to the
// innermost.
struct LoopCase {
  const char* label;
  const char* loops;
  int planes, frames;
  int z, t, sequence;
};

class Nd2Loops : public Nd2, public ::testing::WithParamInterface<LoopCase> {};

// Reads a single plane and identifies the picture it came from by its bytes, since PictureByte
// depends on the sequence number. This checks the mapping from plane and frame to picture without
// looking inside the reader.
TEST_P(Nd2Loops, PlaneAndFrameBecomeThePictureNumber) {
  const LoopCase& c = GetParam();
  DataProvider provider = OpenNd2(
      Container(std::string("{") + kAttributes16 + R"(, "loops": )" + c.loops + "}"));
  EXPECT_EQ(provider.GetSize(), glm::ivec3(6, 3, c.planes));
  EXPECT_EQ(provider.GetFrameCount(), c.frames);
  const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, c.z), glm::ivec3(6, 3, 1), c.t);
  ASSERT_TRUE(plane.Valid());
  for (int y = 0; y < 3; ++y) {
    for (int b = 0; b < 12; ++b) {
      ASSERT_EQ(plane.GetScanLinePtr(y)[b], PictureByte(c.sequence, y, b)) << y << " " << b;
    }
  }
}

// The innermost loop runs fastest. With time outside, frame 3 and plane 2 of 5 give 3 * 5 + 2 =
// 17; with z outside, the same probe gives 2 * 10 + 3 = 23. A position loop adds neither planes
// nor frames, and its first position is the one read, so plane 1 stays picture 1. With no loops
// there is one plane and one frame.
INSTANTIATE_TEST_SUITE_P(
    Table, Nd2Loops,
    ::testing::Values(
        LoopCase{"TimeOuter", R"([["TimeLoop", 10], ["ZStackLoop", 5]])", 5, 10, 2, 3, 17},
        LoopCase{"ZOuter", R"([["ZStackLoop", 5], ["TimeLoop", 10]])", 5, 10, 2, 3, 23},
        LoopCase{"ZOnly", R"([["ZStackLoop", 7]])", 7, 1, 4, 0, 4},
        LoopCase{"TimeOnly", R"([["TimeLoop", 4]])", 1, 4, 0, 3, 3},
        LoopCase{"OtherLoopsIgnored", R"([["XYPosLoop", 3], ["ZStackLoop", 2]])", 2, 1, 1, 0, 1},
        LoopCase{"None", R"([])", 1, 1, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Covers the mapping and its defaults. 12 bits are held as UINT16, 32 bits mean FLOAT, and an
// absent bit count gives UINT16. The voxel size falls back to 1 on each axis when the metadata is
// null or has no channels, but is 0 when a volume is present without axesCalibration.
TEST_F(Nd2, SampleFormatChannelsAndVoxelSize) {
  struct Case {
    const char* attributes;
    const char* metadata;
    ProjectIO::DataType type;
    ProjectIO::Channels channels;
    glm::vec3 voxel;
  };
  for (const Case& c :
       {Case{R"({"widthPx": 5, "heightPx": 2, "bitsPerComponentInMemory": 12})", "null",
             ProjectIO::UINT16, ProjectIO::SingleChannel, glm::vec3(1)},
        Case{R"({"widthPx": 5, "heightPx": 2, "bitsPerComponentInMemory": 32})",
             R"({"channels": [{"volume": {"axesCalibration": [0.5, 0.25, 2.0]}}]})",
             ProjectIO::FLOAT, ProjectIO::SingleChannel, glm::vec3(0.5f, 0.25f, 2.0f)},
        Case{R"({"widthPx": 5, "heightPx": 2, "bitsPerComponentInMemory": 8, "componentCount": 3})",
             R"({"channels": [{"volume": {}}]})", ProjectIO::UINT8, ProjectIO::ThreeChannels,
             glm::vec3(0)},
        Case{R"({"widthPx": 5, "heightPx": 2})", R"({"other": 1})", ProjectIO::UINT16,
             ProjectIO::SingleChannel, glm::vec3(1)}}) {
    DataProvider provider = OpenNd2(Container(std::string(R"({"attributes": )") + c.attributes +
                                              R"(, "metadata": )" + c.metadata + "}"));
    EXPECT_EQ(provider.GetDataType(), c.type) << c.attributes;
    EXPECT_EQ(provider.GetChannelsCount(), c.channels) << c.attributes;
    EXPECT_EQ(provider.GetVoxelDimensions(), c.voxel) << c.metadata;
    const Raster plane = provider.ReadBlock(glm::ivec3(0), glm::ivec3(5, 2, 1), 0);
    ASSERT_TRUE(plane.Valid());
    // Interleaved components arrive as they are in the picture.
    const int rowBytes = plane.GetBytesPerVoxel() * 5;
    // Only the bytes of the five voxels are compared, so any padding after them in a raster row is
    // left out of the check.
    for (int y = 0; y < 2; ++y) {
      for (int b = 0; b < rowBytes; ++b) {
        ASSERT_EQ(plane.GetScanLinePtr(y)[b], PictureByte(0, y, b)) << c.attributes;
      }
    }
  }
}

TEST_F(Nd2, MetadataTextIsFreedEvenWhenAbsent) {
  FakeSymbol<void (*)()>(FAKE_ND2, "FakeNd2_Reset")();
  OpenNd2(Container(std::string("{") + kAttributes16 + R"(, "metadata": null})"));
  const std::string calls = FakeSymbol<const char* (*)()>(FAKE_ND2, "FakeNd2_Calls")();
  EXPECT_NE(calls.find("metadata\nfree null\n"), std::string::npos) << calls;
}

// Each container breaks one rule, and the expected text is the part of the message that points to
// the culprit: the field name, or the kind of error. Text that is not JSON, wrong value types,
// component counts of 0 and 5, and a 24-bit sample size are all refused at opening, not at the
// first read.
TEST_F(Nd2, BadContainersAreRefusedWithAMessage) {
  struct Case {
    const char* json;
    const char* expected;
  };
  for (const Case& c : {
           Case{R"({"attributes": "not json {", "loops": []})", "cannot be used"},
           Case{R"({"attributes": {"widthPx": "6", "heightPx": 3}})", "widthPx"},
           Case{R"({"attributes": {"widthPx": 6, "heightPx": 3, "componentCount": 0}})",
                "componentCount"},
           Case{R"({"attributes": {"widthPx": 6, "heightPx": 3, "componentCount": 5}})",
                "componentCount"},
           Case{R"({"attributes": {"widthPx": 6, "heightPx": 3, "bitsPerComponentInMemory": 24}})",
                "bitsPerComponentInMemory"},
           Case{R"({"attributes": [1, 2]})", "not a JSON object"},
           Case{R"({"attributes": {"widthPx": 6, "heightPx": 3}, "metadata": "{oops"})",
                "metadata"},
           Case{R"({"attributes": {"widthPx": 6, "heightPx": 3}, "metadata":
                  {"channels": [{"volume": {"axesCalibration": "1 1 1"}}]}})",
                "axesCalibration"},
           Case{R"({"attributes": {"widthPx": 6, "heightPx": 3}, "metadata":
                  {"channels": [{"volume": {"axesCalibration": [1, "x", 1]}}]}})",
                "not a number"},
           Case{R"({"refuse": true})", "could not open"},
       }) {
    const std::string path = Container(c.json);
    // Must exist before OpenFile so that the message logged during the failed open is captured.
    RecordingSink log;
    // The reader is used directly first because its state after a failure can be inspected: no
    // success flag, a zero size and a LastError that also went to the log. OpenNd2 on the same
    // file must turn that failure into an exception.
    Nd2Reader reader;
    reader.OpenFile(path);
    EXPECT_FALSE(reader.LastOpenFileSucceeded()) << c.json;
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0)) << c.json;
    EXPECT_NE(reader.LastError().find(c.expected), std::string::npos) << reader.LastError();
    EXPECT_TRUE(log.Contains(reader.LastError())) << log.Text();
    EXPECT_THROW(OpenNd2(path), std::runtime_error);
  }
}

// Picture 1 of 3 is set to fail. Reading plane 0 alone succeeds, while a block over planes 0 to 2
// is refused as a whole although two of its pictures could be delivered. The caller gets an
// invalid raster, no exception, and the log names the picture.
TEST_F(Nd2, AFailedFetchGivesAnEmptyRasterNotStaleMemory) {
  DataProvider provider = OpenNd2(Container(
      std::string("{") + kAttributes16 + R"(, "loops": [["ZStackLoop", 3]], "failPicture": 1})"));
  EXPECT_TRUE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(6, 3, 1), 0).Valid());
  RecordingSink log;
  EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(6, 3, 3), 0).Valid());
  EXPECT_TRUE(log.Contains("failed to deliver picture 1")) << log.Text();
}

// Feeds each stored input to the fuzz body once. There is no result to compare, so an input passes
// if the call returns normally. A folder that does not exist is skipped, and the final count keeps
// the test from passing when hardly any inputs were found.
TEST_F(Nd2, FuzzSeedsAndRegressionsReplay) {
  int replayed = 0;
  for (const char* folder : {"fuzz/seeds/nd2", "fuzz/regressions/nd2"}) {
    const fs::path path = VelmoraTest::SourceDir() / folder;
    if (!fs::exists(path)) continue;
    for (const auto& entry : fs::directory_iterator(path)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      VelmoraFuzz::Nd2JsonOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 2);
}

// ---------------------------------------------------------------------------
// SlideBook

class SlideBook : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigManager::SetStringVariable("slideBookLibraryPath", FAKE_SLIDEBOOK);
  }
  std::string Container(const std::string& json) {
    const fs::path path = m_dir / ("f" + std::to_string(m_count++) + ".sld");
    WriteFileBytes(path, json);
    return path.string();
  }
  static uint16_t Value(int capture, int position, int t, int z, int c, int x, int y) {
    return static_cast<uint16_t>(capture * 1000 + position * 500 + t * 100 + z * 10 + c + x * 3 +
                                 y * 5);
  }
  TempDir m_dir;
  int m_count = 0;
};

// The captures differ in size, planes, time points, channels and positions, so data taken from the
// wrong one cannot match the expectations. The per-channel arrays have one entry for each channel.
const char* const kTwoCaptures = R"({"captures": [
  {"name": "First", "comments": "c1", "date": "2024-01-02", "width": 512, "height": 512,
   "planes": 30, "timepoints": 2, "channels": 1, "positions": 1, "voxel": [0.2, 0.2, 1.0],
   "channelNames": ["DAPI"], "low": [0], "high": [65535], "contrast": [1.0]},
  {"name": "Second", "comments": "", "date": "d", "width": 16, "height": 8, "planes": 20,
   "timepoints": 3, "channels": 3, "positions": 2, "voxel": [0.5, 0.5, 2.0],
   "channelNames": ["a", "b", "c"], "low": [0, 0, 0], "high": [65535, 65535, 65535],
   "contrast": [1.0, 0.5, 2.0]}]})";

// Lists both captures before either is selected, then selects each in turn. Size, frames, names,
// window and contrast must follow the selection. The window string holds a low and high number for
// each channel, so one channel gives two numbers and three channels give six.
TEST_F(SlideBook, CapturesAreListedAndSelected) {
  DataProvider provider = Open3i(Container(kTwoCaptures));
  const std::vector<IReader::VolumeInfo> volumes = provider.GetVolumeInfo();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].name, "First");
  EXPECT_EQ(volumes[0].comments, "c1");
  EXPECT_EQ(volumes[0].date, "2024-01-02");
  EXPECT_EQ(volumes[0].channelCount, "1");
  EXPECT_EQ(volumes[0].dimensions, "512 x 512 x 30");
  EXPECT_EQ(volumes[1].dimensions, "16 x 8 x 20");
  EXPECT_EQ(provider.GetVolumeCount(), 2);

  provider.SetSelectedVolume(0);
  EXPECT_EQ(provider.GetWindowString(), "-4.000000 0.000000");
  EXPECT_EQ(provider.GetContrastString(), "1.000000");
  provider.SetSelectedVolume(1);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(16, 8, 20));
  EXPECT_EQ(provider.GetFrameCount(), 3);
  EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
  EXPECT_EQ(provider.GetChannelNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(provider.GetWindowString(),
            "-4.000000 0.000000 -4.000000 0.000000 -4.000000 0.000000");
  EXPECT_EQ(provider.GetContrastString(), "1.000000 0.500000 2.000000");
  EXPECT_EQ(provider.GetDefaultOpticalModel(), IReader::MIP);

  // A container without captures is valid and opens with an empty list, unlike a refused file,
  // which throws.
  EXPECT_TRUE(Open3i(Container(R"({"captures": []})")).GetVolumeInfo().empty());
}

// The second capture has two positions and the block must come from index 1, the last. The block's
// own z starts at 0 while the file's starts at the offset, hence 10 + z. For the first plane,
// channel 2 at x 1, y 1, the value is 1000 + 500 + 200 + 100 + 2 + 3 + 5 = 1810.
TEST_F(SlideBook, BlocksHoldTheLastPositionsPlanesPerChannel) {
  DataProvider provider = Open3i(Container(kTwoCaptures));
  provider.SetSelectedVolume(1);
  const Raster block = provider.ReadBlock(glm::ivec3(0, 0, 10), glm::ivec3(16, 8, 5), 2);
  ASSERT_TRUE(block.Valid());
  EXPECT_EQ(block.GetDataType(), Raster::RGB16);
  EXPECT_EQ(block.GetSize(), glm::ivec3(16, 8, 5));
  for (int z = 0; z < 5; ++z) {
    for (int y = 0; y < 8; ++y) {
      // Channels are interleaved within a row, so channel c of column x lies at x * 3 + c, counted
      // in 16-bit samples and not in bytes.
      const auto* row = reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(y, z));
      for (int x = 0; x < 16; ++x) {
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(row[x * 3 + c], Value(1, 1, 2, 10 + z, c, x, y)) << z << " " << y << " " << x;
        }
      }
    }
  }
}

// Separates the two ways a read can fail. A channel count that has no raster type, or a request
// outside the capture, gives an invalid raster; a failure inside the library throws. Code that
// calls ReadBlock has to handle both.
TEST_F(SlideBook, ChannelCountsAndFailuresAreReported) {
  DataProvider five = Open3i(Container(R"({"captures": [{"width": 4, "height": 4, "planes": 2,
      "channels": 5, "channelNames": ["1", "2", "3", "4", "5"]}]})"));
  EXPECT_EQ(five.GetChannelsCount(), 5);
  EXPECT_FALSE(five.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 0).Valid());

  DataProvider failing = Open3i(Container(R"({"captures": [{"width": 4, "height": 4,
      "planes": 3, "failPlane": 2}]})"));
  // Plane 2 is the one that fails, so a block of planes 0 and 1 succeeds and only the three-plane
  // block below reaches it.
  EXPECT_TRUE(failing.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 2), 0).Valid());
  try {
    failing.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 3), 0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ReadImagePlaneBuf unexpectedly failed.");
  }
  // Outside the capture: refused, not passed to the library.
  EXPECT_FALSE(failing.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(4, 4, 5), 0).Valid());
  EXPECT_FALSE(failing.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 7).Valid());
  // Selecting a capture that does not exist is no error in itself; the reader then reports a zero
  // size.
  failing.SetSelectedVolume(4);
  EXPECT_EQ(failing.GetSize(), glm::ivec3(0));
  EXPECT_THROW(Open3i(Container(R"({"refuse": true})")), std::runtime_error);
}

// Counts releases across two live readers. Re-opening a releases its first object, giving one;
// leaving the scope releases the current objects of a and b, giving three. A shared object or a
// double release would change these numbers.
TEST_F(SlideBook, EachReaderReleasesItsOwnObjectOnce) {
  const auto released = FakeSymbol<int (*)()>(FAKE_SLIDEBOOK, "FakeSlideBook_Released");
  ASSERT_NE(released, nullptr);
  // The counter covers the whole process and other tests may already have raised it, so only
  // differences from this value are compared.
  const int before = released();
  {
    IIIReader a, b;
    a.OpenFile(Container(kTwoCaptures));
    b.OpenFile(Container(kTwoCaptures));
    a.OpenFile(Container(kTwoCaptures));  // re-opening releases the first object
    EXPECT_EQ(released(), before + 1);
  }
  EXPECT_EQ(released(), before + 3);
}

// ---------------------------------------------------------------------------
// OIR

TEST(OirAxisPositions, FollowTheRoiAndAxesOfTheArea) {
  // A negative size means the axis is absent from the table, which differs from an axis present
  // with size 0. The check before each access matters because operator[] would create the entry.
  auto axes = [](int l, int z, int t) {
    OirAxisTable table;
    if (l >= 0) table.axes[u"LAMBDA"].maxSize = l;
    if (z >= 0) table.axes[u"ZSTACK"].maxSize = z;
    if (t >= 0) table.axes[u"TIMELAPSE"].maxSize = t;
    return table;
  };
  auto rois = [](const char16_t* type) {
    std::vector<OirRoi> list;
    if (type != nullptr) {
      list.emplace_back();
      list.back().type = type;
    }
    return list;
  };
  struct Case {
    const char* label;
    std::vector<OirRoi> rois;
    OirAxisTable axes;
    std::string expected;  // "axis:index ..." or "unchanged"
  };
  // Axis numbers are 2 for lambda, 1 for z and 0 for time, and the indices are the 2, 4 and 7
  // passed below. Point regions use time alone, even where a z axis exists. Mapping regions add z
  // if present. Line regions use z and time but leave the output alone when there is a lambda axis
  // or no axis at all. Without regions, the axes present are listed from lambda down to time, and
  // time is used when none exists.
  const std::vector<Case> cases = {
      {"Point", rois(u"PointROI"), axes(-1, 10, 5), "0:7"},
      {"MultiPoint", rois(u"MultiPointROI"), axes(3, 10, 5), "0:7"},
      {"MappingWithZ", rois(u"MappingROI"), axes(-1, 10, 5), "1:4 0:7"},
      {"MappingNoZ", rois(u"MappingROI"), axes(-1, -1, 5), "0:7"},
      {"LineWithLambda", rois(u"LineROI"), axes(3, 10, 5), "unchanged"},
      {"LineZT", rois(u"FreeLineROI"), axes(-1, 10, 5), "1:4 0:7"},
      {"LineZ", rois(u"LineROI"), axes(-1, 10, -1), "1:4"},
      {"LineT", rois(u"LineROI"), axes(-1, -1, 5), "0:7"},
      {"LineNoAxis", rois(u"LineROI"), axes(-1, -1, -1), "unchanged"},
      {"LZT", rois(nullptr), axes(3, 10, 5), "2:2 1:4 0:7"},
      {"LT", rois(nullptr), axes(3, -1, 5), "2:2 0:7"},
      {"LZ", rois(nullptr), axes(3, 10, -1), "2:2 1:4"},
      {"L", rois(nullptr), axes(3, -1, -1), "2:2"},
      {"ZT", rois(nullptr), axes(-1, 10, 5), "1:4 0:7"},
      {"T", rois(nullptr), axes(-1, -1, 5), "0:7"},
      {"Z", rois(nullptr), axes(-1, 10, -1), "1:4"},
      {"None", rois(nullptr), axes(-1, -1, -1), "0:7"},
  };
  for (const Case& c : cases) {
    OirAxisPosition positions[3] = {};
    // A marker that no real result can equal, since the array holds three positions. If it
    // survives the call, the function left its output untouched, which is different from returning
    // a count of 0.
    int count = 99;
    BuildOirAxisPositions(2, 4, 7, c.rois, c.axes, positions, count);
    std::string got;
    if (count == 99) {
      got = "unchanged";
    } else {
      for (int i = 0; i < count; ++i) {
        got += (i ? " " : "") + std::to_string(positions[i].axis) + ":" +
               std::to_string(positions[i].index);
      }
    }
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

class Oir : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigManager::SetStringVariable("oirLibraryPath", FAKE_IDAL);
  }
  std::string Container(const std::string& json) {
    const fs::path path = m_dir / ("f" + std::to_string(m_count++) + ".oir");
    WriteFileBytes(path, json);
    return path.string();
  }
  // The digit is the one the image channel id ends in: 1 for CH1, 7 for CH3a7. Tests cast the
  // result to the sample type, so 8-bit channels keep the low byte; digit 7 at the origin gives
  // 7000, stored as 88.
  static uint64_t Sample(int digit, int lambda, int z, int t, int x, int y) {
    return static_cast<uint64_t>(digit * 1000 + lambda * 100 + z * 10 + t + x * 3 + y * 7);
  }
  TempDir m_dir;
  int m_count = 0;
};

// Reading one plane requests every lambda step for that z and time, and the raster ends up with
// the last step. At the origin of plane 4, frame 2, the expected sample is 1000 + 200 + 40 + 2 =
// 1242, where the 200 comes from lambda 2.
TEST_F(Oir, LambdaStepsZAndTimeAddressEachPlane) {
  auto reset = FakeSymbol<void (*)()>(FAKE_IDAL, "FakeIdal_Reset");
  DataProvider provider = OpenOlympus(Container(R"({"imageSize": [6, 4],
      "axes": {"LAMBDA": {"maxSize": 3}, "ZSTACK": {"maxSize": 10, "start": 0, "end": 9,
               "step": 1}, "TIMELAPSE": {"maxSize": 5}},
      "channels": [{"id": "CH1", "name": "One", "depth": 2}]})"));
  EXPECT_EQ(provider.GetSize(), glm::ivec3(6, 4, 10));
  EXPECT_EQ(provider.GetFrameCount(), 5);
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
  provider.SetIncludedChannels({0});
  // Clears the log after opening, so that the calls examined below come from this one read. Each
  // logged pair is axis:index.
  reset();
  const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, 4), glm::ivec3(6, 4, 1), 2);
  ASSERT_TRUE(plane.Valid());
  const std::string calls = FakeSymbol<const char* (*)()>(FAKE_IDAL, "FakeIdal_Calls")();
  EXPECT_NE(calls.find("GetImage CH1 2:0 1:4 0:2\nGetImage CH1 2:1 1:4 0:2\n"
                       "GetImage CH1 2:2 1:4 0:2\n"),
            std::string::npos)
      << calls;
  for (int y = 0; y < 4; ++y) {
    const auto* row = reinterpret_cast<const uint16_t*>(plane.GetScanLinePtr(y));
    for (int x = 0; x < 6; ++x) {
      ASSERT_EQ(row[x], static_cast<uint16_t>(Sample(1, 2, 4, 2, x, y))) << x << " " << y;
    }
  }
  // Planes beyond the z stack and columns beyond the image stay zero.
  const Raster beyond = provider.ReadBlock(glm::ivec3(4, 0, 9), glm::ivec3(4, 4, 2), 0);
  ASSERT_TRUE(beyond.Valid());
  // Row 1 of the block's first plane, which is plane 9 of the file. The block starts at column 4
  // of an image 6 wide, so entry 0 is column 4 (1000 + 200 + 90 + 12 + 7 = 1309) and entry 2 would
  // be column 6, just outside.
  const auto* last = reinterpret_cast<const uint16_t*>(beyond.GetScanLinePtr(1, 0));
  EXPECT_EQ(last[0], static_cast<uint16_t>(Sample(1, 2, 9, 0, 4, 1)));
  EXPECT_EQ(last[2], 0);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(beyond.GetScanLinePtr(1, 1))[0], 0);
}

// Channels are requested as 2, 0 but come out as 0, 2: the list selects channels and does not
// order them. The channel count follows the selection, while the names still cover all three.
// U+0141 keeps its low byte 0x41, so the first name starts with A.
TEST_F(Oir, IncludedChannelsFollowEnabledOrderAndNamesKeepTheLowByte) {
  DataProvider provider = OpenOlympus(Container(R"({"imageSize": [5, 2], "axes": {},
      "channels": [{"id": "CH1", "name": "\u0141ab", "depth": 1},
                   {"id": "CH2", "name": "Two", "depth": 1},
                   {"id": "CH3", "imageIds": ["CH3a7"], "name": "Three", "depth": 1}],
      "rois": [{"id": "r1", "type": "PointROI"}]})"));
  EXPECT_EQ(provider.GetChannelsCount(), 3);
  provider.SetIncludedChannels({2, 0});
  EXPECT_EQ(provider.GetChannelsCount(), 2);
  EXPECT_EQ(provider.GetChannelNames(), (std::vector<std::string>{"Aab", "Two", "Three"}));
  EXPECT_EQ(provider.GetSize(), glm::ivec3(5, 2, 1));
  EXPECT_EQ(provider.GetFrameCount(), 1);
  const Raster block = provider.ReadBlock(glm::ivec3(0), glm::ivec3(5, 2, 1), 0);
  ASSERT_TRUE(block.Valid());
  for (int y = 0; y < 2; ++y) {
    const uint8_t* row = block.GetScanLinePtr(y);
    for (int x = 0; x < 5; ++x) {
      // Output 0 is enabled channel 0 ("CH1"), output 1 enabled channel 2
      // through its image channel "CH3a7".
      EXPECT_EQ(row[2 * x], static_cast<uint8_t>(Sample(1, 0, 0, 0, x, y)));
      EXPECT_EQ(row[2 * x + 1], static_cast<uint8_t>(Sample(7, 0, 0, 0, x, y)));
    }
  }
}

TEST_F(Oir, SampleTypesRowStrideAndMissingExtents) {
  DataProvider eight = OpenOlympus(Container(R"({"imageSize": [5, 3], "axes": {},
      "channels": [{"id": "CH2", "depth": 1}]})"));
  eight.SetIncludedChannels({0});
  EXPECT_EQ(eight.GetDataType(), ProjectIO::UINT8);
  const Raster plane = eight.ReadBlock(glm::ivec3(0), glm::ivec3(5, 3, 1), 0);
  ASSERT_TRUE(plane.Valid());
  // Five one-byte samples take 5 bytes, and rows are padded to a multiple of 4, so the next row
  // starts 8 bytes on. Code that steps through rows by width alone would read padding as samples.
  EXPECT_EQ(plane.GetScanLinePtr(1) - plane.GetScanLinePtr(0), 8);
  EXPECT_EQ(plane.GetScanLinePtr(2)[4], static_cast<uint8_t>(Sample(2, 0, 0, 0, 4, 2)));

  // Depth selects the sample type and is not simply a byte count: 1 is UINT8, 2 is UINT16, 3 is
  // FLOAT and 4 is UINT32.
  EXPECT_EQ(OpenOlympus(Container(R"({"imageSize": [2, 2], "channels": [{"id": "C1", "depth": 3}]})"))
                .GetDataType(),
            ProjectIO::FLOAT);
  EXPECT_EQ(OpenOlympus(Container(R"({"imageSize": [2, 2], "channels": [{"id": "C1", "depth": 4}]})"))
                .GetDataType(),
            ProjectIO::UINT32);
  // A z axis without maxSize: no planes.
  DataProvider empty = OpenOlympus(Container(R"({"imageSize": [2, 2], "axes": {"ZSTACK": {}},
      "channels": [{"id": "C1", "depth": 1}]})"));
  // A z axis that is present without a size gives 0 planes, whereas a container with no z axis at
  // all has 1.
  EXPECT_EQ(empty.GetSize(), glm::ivec3(2, 2, 0));
  EXPECT_THROW(OpenOlympus(Container(R"({"refuse": true})")), std::runtime_error);
}

// Calls the library directly, without a reader, to check the region and channel parsing alone. The
// handles nest as accessor, image, group, area: each call needs the handle from the one before,
// and they are given back in reverse order at the end.
TEST_F(Oir, RoiRecordsAndImageChannelLists) {
  const Platform::IdalLibrary* ida = nullptr;
  std::string why;
  const auto library = Platform::IdalLibrary::Load(FAKE_IDAL, why);
  ASSERT_TRUE(library) << why;
  // A borrowed pointer. The library object returned by Load must stay alive as long as it is used.
  ida = library.get();
  const std::string path = Container(R"({"imageSize": [2, 2], "channels": [
      {"id": "E1", "depth": 2, "name": "n"}, {"id": "E2", "imageIds": ["I1", "I2"], "depth": 1}],
      "rois": [{"id": "m", "type": "MULTI_POINT", "name": "mp", "shape": "s", "rotation": 0.5,
                "data": [[1, 2], [3, 4]], "panX": 1.5, "panY": 2.5, "zoom": 3.5, "zPosition": 4.5},
               {"id": "p", "type": "PointROI", "panX": 9.0}]})");
  std::u16string wide(path.begin(), path.end());
  IDA_HANDLE accessor = 0, image = 0, group = 0, area = 0;
  ASSERT_EQ(ida->GetAccessor(wide.c_str(), &accessor), 0);
  ida->Open(accessor, wide.c_str(), 0, &image);
  ida->GetGroup(accessor, image, 0, &group);
  ida->GetArea(accessor, group, 0, 0, &area);
  const std::vector<OirRoi> list = ReadOirRois(*ida, accessor, area, u"ImagingROIList", u"ImagingROIInfo");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, u"mp");
  EXPECT_EQ(list[0].rotation, 0.5);
  EXPECT_EQ(list[0].data, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(list[0].panX, 1.5);
  EXPECT_EQ(list[0].zPosition, 4.5);
  EXPECT_EQ(list[1].panX, 0.0);  // only multi-point regions carry the view
  EXPECT_TRUE(HasPointRoi(list));
  EXPECT_FALSE(HasLineRoi(list));

  const OirChannelTable table = ReadOirChannels(*ida, accessor, area);
  // Enabled channels and image channels are counted separately. E1 lists no image ids, so its own
  // id serves as its single image channel; E2 has two. Depths and lookup tables are kept for each
  // image channel, which makes three entries, with E2's depth repeated. An index past the end
  // yields an empty id or a depth of 0.
  EXPECT_EQ(table.GetEnabledCount(), 2u);
  EXPECT_EQ(table.GetImageChannelId(0, 0), u"E1");  // count query answered 1
  EXPECT_EQ(table.GetImageChannelCount(1), 2u);
  EXPECT_EQ(table.GetImageChannelId(1, 1), u"I2");
  EXPECT_EQ(table.GetImageChannelId(1, 2), u"");
  EXPECT_EQ(table.depth, (std::vector<int32_t>{2, 1, 1}));
  EXPECT_EQ(table.GetDepth(9), 0);
  EXPECT_EQ(table.lut1.size(), 3u);
  ida->ReleaseArea(accessor, area);
  ida->ReleaseGroup(accessor, group);
  ida->Close(accessor, image);
  ida->ReleaseAccessor(&accessor);
}

// Two readers share one initialisation. The first open initialises the library, the second must
// not, and termination comes once, after the last reader is gone. Terminating with the first
// reader would leave the other using a closed library. The instance count of 2 also requires that
// no earlier test left a reader alive.
TEST_F(Oir, TheLibraryIsInitialisedOnceForAllLiveReaders) {
  const std::string path = Container(R"({"imageSize": [2, 2], "channels": [{"id": "C1", "depth": 1}]})");
  const auto initialized = FakeSymbol<int (*)()>(FAKE_IDAL, "FakeIdal_Initialized");
  const auto terminated = FakeSymbol<int (*)()>(FAKE_IDAL, "FakeIdal_Terminated");
  ASSERT_NE(initialized, nullptr);
  // Both counters run for the whole process, so the checks compare against their values before
  // these readers exist.
  const int i0 = initialized(), t0 = terminated();
  {
    OlympusReader a;
    OlympusReader b;
    a.OpenFile(path);
    b.OpenFile(path);
    EXPECT_EQ(OlympusReader::InstanceCount(), 2);
    EXPECT_EQ(initialized(), i0 + 1);
    EXPECT_EQ(terminated(), t0);
  }
  EXPECT_EQ(initialized(), i0 + 1);
  EXPECT_EQ(terminated(), t0 + 1);
}

// ---------------------------------------------------------------------------
// velmora convert with these formats

TEST(VendorHost, ConvertNamesTheMissingLibraryAndConvertsThroughTheStandIn) {
  // Runs the real program as a separate process, so the settings made in this process do not reach
  // it. It takes them from the data directory named in the environment, which at first holds no
  // settings file.
  const TempDir dir;
  WriteFileBytes(dir / "scan.nd2",
                 R"({"attributes": {"widthPx": 40, "heightPx": 30, "bitsPerComponentInMemory": 16},
                     "metadata": {"channels": [{"volume": {"axesCalibration": [0.5, 0.5, 2]}}]},
                     "loops": [["ZStackLoop", 6]]})");
  WriteFileBytes(dir / "scan.sld", R"({"captures": [{"width": 8, "height": 8}]})");
  WriteFileBytes(dir / "scan.oir", R"({"imageSize": [8, 8], "channels": [{"id": "C1", "depth": 1}]})");
  const std::string env = "XDG_DATA_HOME='" + (dir / "data").string() + "' ";
  for (const auto& [file, setting] : std::vector<std::pair<std::string, std::string>>{
           {"scan.nd2", "nd2LibraryPath"}, {"scan.sld", "slideBookLibraryPath"},
           {"scan.oir", "oirLibraryPath"}}) {
    // Standard error is merged into the output so that the message can be searched. The command
    // must fail with status 1, name the setting for that format and leave no output behind.
    const auto result = VelmoraTest::RunCommand(
        "cd '" + dir.Path().string() + "' && " + env + VELMORA_HOST_BINARY " convert " + file +
        " out-" + file + " 2>&1");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(setting), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir / ("out-" + file)));
  }
  // The stand-in set in the user's settings.
  fs::create_directories(dir / "data/Velmora");
  // Written only after the failing runs, because from here on the program finds this file at
  // start-up. It sets the ND2 path alone, and only the ND2 scan is converted below.
  WriteFileBytes(dir / "data/Velmora/config.xml",
                 std::string("<?xml version=\"1.0\"?>\n<config>\n\t<string name=\"nd2LibraryPath\" "
                             "value=\"") + FAKE_ND2 + "\" />\n</config>\n");
  const auto converted = VelmoraTest::RunCommand("cd '" + dir.Path().string() + "' && " + env +
                                                 VELMORA_HOST_BINARY " convert scan.nd2 nd2 2>&1");
  ASSERT_EQ(converted.status, 0) << converted.output;
  const auto info = VelmoraTest::RunCommand("cd '" + dir.Path().string() + "' && " + env +
                                            VELMORA_HOST_BINARY " info nd2 --json");
  EXPECT_EQ(info.status, 0) << info.output;
  // Looks for the width and height as plain text anywhere in the JSON, so the check does not
  // depend on field names or layout.
  EXPECT_NE(info.output.find("40"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("30"), std::string::npos) << info.output;
}

}  // namespace
