// The TCF reader over files written by h5py in the test: the choice between
// the refractive-index and fluorescence images through a scripted responder,
// sample types, clamped blocks against the numpy arrays, threads and broken
// files.

#include <gtest/gtest.h>

#include <thread>

#include "ContainerTestSupport.h"
#include "Foundation/Voxels/Readers/TCFReader.h"
#include "platform/MessageBox.h"
#include "../ReaderTestSupport.h"

using ContainerTest::CountMismatches;
using ContainerTest::LoadVolume;
using ContainerTest::Quote;
using ContainerTest::Volume;
using SB::Platform::MessageBoxRequest;
using SB::Platform::MessageBoxResult;

namespace {

// Answers the image question with the button labelled `answer` and records
// every box; other boxes are answered OK.
class ScriptedResponder {
 public:
  // Installing a responder returns the one it replaces, which is kept for the destructor. The
  // lambda captures `this`, so the object must stay at its address while installed. The answer is
  // given by button position, not by label meaning: with the labels "Cancel", "RI", "FL", the
  // answer "RI" is at index 1 and returns No, while "FL" at index 2 returns Cancel.
  explicit ScriptedResponder(std::string answer) : m_answer(std::move(answer)) {
    m_previous = SB::Platform::SetMessageBoxResponder([this](const MessageBoxRequest& request) {
      // Recorded before an answer is chosen, so boxes without a matching button can still be found
      // by Shown.
      m_boxes.push_back(request);
      for (size_t i = 0; i < request.labels.size(); ++i) {
        if (request.labels[i] == m_answer) {
          return i == 0 ? MessageBoxResult::Yes : i == 1 ? MessageBoxResult::No : MessageBoxResult::Cancel;
        }
      }
      return MessageBoxResult::Ok;
    });
  }
  // Puts the earlier responder back, so nested instances must end in reverse order of creation, as
  // local variables do.
  ~ScriptedResponder() { SB::Platform::SetMessageBoxResponder(m_previous); }
  // Requires the question text and the exact label list in one box. The label order matters
  // because the constructor's lambda turns a position into the result.
  bool Asked() const {
    for (const auto& box : m_boxes) {
      if (box.text.find("Which image type would you like to create a Velmora project from?") !=
              std::string::npos &&
          box.labels == std::vector<std::string>{"Cancel", "RI", "FL"}) {
        return true;
      }
    }
    return false;
  }
  // Matches a substring, so a case may give just the fixed part of a message.
  bool Shown(const std::string& text) const {
    for (const auto& box : m_boxes) {
      if (box.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string m_answer;
  std::vector<MessageBoxRequest> m_boxes;
  SB::Platform::MessageBoxResponder m_previous;
};

class TCFFixture : public ::testing::Test {
 protected:
  // The script also takes a leading word, here "tcf", before the path and the JSON options. The
  // dumps share the path as prefix: ".rif0.raw" for the refractive index at frame 0, ".fl2f1.raw"
  // for fluorescence channel 2 at frame 1.
  std::string Write(const std::string& name, const std::string& options) {
    const std::string path = (dir / name).string();
    ContainerTest::RunWriter("hdf5_fixtures.py", "tcf " + Quote(path) + " " + Quote(options));
    return path;
  }

  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
};

// The responder is installed before opening although no question is expected, so that Asked() can
// prove that none came.
TEST_F(TCFFixture, RefractiveIndexOnlyIsReadWithoutAQuestion) {
  const std::string path = Write("ri.tcf", R"({"size":[30,20,6],"frames":2,"riDtype":"u2"})");
  ScriptedResponder responder("FL");
  DataProvider provider = OpenTCF(path);
  ASSERT_TRUE(provider.Valid());
  EXPECT_FALSE(responder.Asked());
  EXPECT_EQ(provider.GetSize(), glm::ivec3(30, 20, 6));
  EXPECT_EQ(provider.GetFrameCount(), 2);
  EXPECT_EQ(provider.GetChannelsCount(), 1);
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
  // One byte 0xB5 followed by the letter m. The UTF-8 form of the micro sign takes two bytes and
  // would not compare equal.
  EXPECT_EQ(provider.GetVoxelUnit(), std::string("\xB5m"));
  const glm::vec3 voxel = provider.GetVoxelDimensions();
  EXPECT_NEAR(voxel.x, 0.1f, 1e-6f);
  EXPECT_NEAR(voxel.z, 0.2f, 1e-6f);
  for (int frame = 0; frame < 2; ++frame) {
    const Volume v = LoadVolume(path + ".rif" + std::to_string(frame) + ".raw", {30, 20, 6}, 2);
    // The offsets cover the origin, the interior and the far corner. At (25, 15, 4) the 9 x 8 x 3
    // block reaches (34, 23, 7) in a 30 x 20 x 6 volume, so only 5 columns, 5 rows and 2 planes
    // lie inside.
    for (const glm::ivec3 offset : {glm::ivec3(0), glm::ivec3(7, 3, 2), glm::ivec3(25, 15, 4)}) {
      const Raster block = provider.ReadBlock(offset, glm::ivec3(9, 8, 3), frame);
      ASSERT_TRUE(block.Valid());
      EXPECT_EQ(CountMismatches(block, 0, v, offset), 0) << frame;
    }
  }
}

// `channels` also tells the images apart: 1 stands for refractive index and 3 for fluorescence. It
// is not read when `valid` is false.
struct ChoiceCase {
  std::string answer;
  bool valid;
  int channels;
};
std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) { return os << c.answer; }

class TCFChoice : public TCFFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(TCFChoice, BothImagesAskWhichOne) {
  const ChoiceCase& c = GetParam();
  const std::string path =
      Write("both.tcf", R"({"size":[24,16,4],"frames":2,"fl":true,"channels":3,"flDtype":"u1"})");
  // Must exist before OpenTCF, because the question is asked during the opening.
  ScriptedResponder responder(c.answer);
  DataProvider provider = OpenTCF(path);
  EXPECT_TRUE(responder.Asked());
  ASSERT_EQ(provider.Valid(), c.valid);
  // Cancelling leaves an invalid provider, so the test ends before any getter or read.
  if (!c.valid) return;
  EXPECT_EQ(provider.GetChannelsCount(), c.channels);
  // Reads frame 1 rather than 0, so a reader that ignored the frame number would be compared with
  // the wrong dump.
  const Raster block = provider.ReadBlock(glm::ivec3(0), glm::ivec3(24, 16, 4), 1);
  ASSERT_TRUE(block.Valid());
  EXPECT_EQ(Raster::GetChannelCount(block.GetDataType()), c.channels);
  if (c.channels == 1) {
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(CountMismatches(block, 0, LoadVolume(path + ".rif1.raw", {24, 16, 4}, 2), glm::ivec3(0)), 0);
  } else {
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
    // The refractive-index test above expects 0.1 here, so 0.2 shows that the voxel size comes
    // from the chosen image.
    EXPECT_NEAR(provider.GetVoxelDimensions().x, 0.2f, 1e-6f);
    for (int ch = 0; ch < 3; ++ch) {
      const Volume v = LoadVolume(path + ".fl" + std::to_string(ch) + "f1.raw", {24, 16, 4}, 1);
      EXPECT_EQ(CountMismatches(block, ch, v, glm::ivec3(0)), 0) << ch;
    }
    // Restricting the provider to source channel 2 moves that channel to component 0 of the
    // raster, which is why component 0 is compared with the dump of channel 2.
    provider.SetIncludedChannels({2});
    const Raster one = provider.ReadBlock(glm::ivec3(0), glm::ivec3(24, 16, 4), 0);
    EXPECT_EQ(CountMismatches(one, 0, LoadVolume(path + ".fl2f0.raw", {24, 16, 4}, 1), glm::ivec3(0)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, TCFChoice,
                         ::testing::Values(ChoiceCase{"Cancel", false, 0}, ChoiceCase{"RI", true, 1},
                                           ChoiceCase{"FL", true, 3}),
                         [](const auto& info) { return info.param.answer; });

// The dataset is stored as two-byte integers while the scalar type given is 1. Both the provider's
// type and the raster's type must follow the latter, giving one byte per sample.
TEST_F(TCFFixture, ScalarTypeWinsOverTheStoredType) {
  const std::string path = Write("st.tcf", R"({"size":[8,6,2],"frames":1,"riDtype":"u2","riScalarType":1})");
  ScriptedResponder responder("");
  DataProvider provider = OpenTCF(path);
  ASSERT_TRUE(provider.Valid());
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
  EXPECT_EQ(provider.ReadBlock(glm::ivec3(0), glm::ivec3(8, 6, 2), 0).GetDataType(), Raster::R8);
}

// The request covers columns 100 to 163 of a volume 128 wide. The raster keeps the requested width
// of 64: its columns 0 to 27 come from the file and the remaining 36 are zero.
TEST_F(TCFFixture, RequestPastTheRightEdgeReadsTheColumnsInsideAndZeros) {
  const std::string path = Write("edge.tcf", R"({"size":[128,10,3],"frames":1,"riDtype":"u2"})");
  DataProvider provider = OpenTCF(path);
  const Volume v = LoadVolume(path + ".rif0.raw", {128, 10, 3}, 2);
  const Raster block = provider.ReadBlock(glm::ivec3(100, 0, 0), glm::ivec3(64, 10, 3), 0);
  ASSERT_EQ(block.GetSize(), glm::ivec3(64, 10, 3));
  EXPECT_EQ(CountMismatches(block, 0, v, glm::ivec3(100, 0, 0)), 0);
  int nonZeroColumns = 0;
  for (int x = 0; x < 64; ++x) {
    bool any = false;
    for (int z = 0; z < 3; ++z) {
      for (int y = 0; y < 10; ++y) any |= ReaderTest::Sample(block, x, y, 0, z) != 0;
    }
    // Adds 1 for a column with at least one nonzero sample over all rows and planes.
    nonZeroColumns += any;
    if (x >= 28) {
      EXPECT_FALSE(any) << x;
    }
  }
  // Columns from 28 on are required to be zero above, so a count of 28 means that every inside
  // column carries data. A block of nothing but zeros would fail here.
  EXPECT_EQ(nonZeroColumns, 28);
}

TEST_F(TCFFixture, MovedReaderOwnsTheHandlesOnce) {
  const std::string path = Write("move.tcf", R"({"size":[8,6,2],"frames":1})");
  // Uses the concrete class instead of OpenTCF, because the test needs its move operations.
  TCFReader first;
  ASSERT_TRUE(first.OpenFile(path));
  TCFReader second(std::move(first));
  // Constructed empty and then assigned, so the open file passes through the move constructor and
  // the move assignment. Afterwards only `third` is used, as the other two have been moved from.
  TCFReader third;
  third = std::move(second);
  EXPECT_EQ(third.GetSize(), glm::ivec3(8, 6, 2));
  EXPECT_EQ(CountMismatches(third.ReadBlock(glm::ivec3(0), glm::ivec3(8, 6, 2), 0), 0,
                            LoadVolume(path + ".rif0.raw", {8, 6, 2}, 2), glm::ivec3(0)),
            0);
  // HDF5 begins its printed error stack with this text, so its absence means that no such report
  // reached the log.
  EXPECT_FALSE(log.Contains("HDF5-DIAG"));
}

// The 16 x 32 x 2 blocks tile the 64 x 32 x 8 volume, four along x and four along z, giving 16
// offsets. One thread first reads them all as the reference, then eight threads share the same
// provider and must produce identical bytes.
TEST_F(TCFFixture, EightThreadsReadWhatOneThreadReads) {
  const std::string path =
      Write("threads.tcf", R"({"size":[64,32,8],"frames":1,"fl":true,"ri":false,"channels":2})");
  DataProvider provider = OpenTCF(path);
  ASSERT_TRUE(provider.Valid());
  std::vector<glm::ivec3> offsets;
  for (int z = 0; z < 8; z += 2)
    for (int x = 0; x < 64; x += 16) offsets.push_back({x, 0, z});
  const glm::ivec3 size(16, 32, 2);
  std::vector<std::string> single;
  for (const auto& o : offsets) {
    const Raster r = provider.ReadBlock(o, size, 0);
    single.push_back(ReaderTest::PlaneBytes(r, 0) + ReaderTest::PlaneBytes(r, 1));
  }
  // Sized in full beforehand, so no vector grows while threads write. Each thread fills only its
  // own row, which is why no lock guards the results.
  std::vector<std::vector<std::string>> results(8, std::vector<std::string>(offsets.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < offsets.size(); ++i) {
          // Starts each thread at a different block: thread 1 begins at index 3 and thread 7 at 21
          // % 16 = 5. The result goes into slot k, so the rows still line up with `single`
          // whatever the reading order.
          const size_t k = (i + static_cast<size_t>(t) * 3) % offsets.size();
          const Raster r = provider.ReadBlock(offsets[k], size, 0);
          results[t][k] = ReaderTest::PlaneBytes(r, 0) + ReaderTest::PlaneBytes(r, 1);
        }
      }
    });
  }
  // All threads must finish before the rows are compared; the joins also make their writes visible
  // here.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(results[t], single) << t;
}

// --- Refused files ------------------------------------------------------------

struct RefusedCase {
  // Used as the test name suffix as well, so letters and digits only, with no repeats.
  std::string name;
  std::string options;  // writer options; empty: `make` builds the file
  // Searched for as a part of the message box text, not compared as a whole.
  std::string notification;
  std::function<std::string(const std::filesystem::path&)> make;
};
std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

class TCFRefused : public TCFFixture, public ::testing::WithParamInterface<RefusedCase> {};

// Unlike the LIF reader, a refused TCF gives a provider that is not valid. The failure must be
// reported twice: in a message box with the expected text and in the log with the path.
TEST_P(TCFRefused, GivesAnEmptyProviderAndAMessageNamingTheFile) {
  const RefusedCase& c = GetParam();
  // Entries without options must supply `make`, which returns the path to open and need not create
  // anything there, as in the Missing case.
  const std::string path = c.options.empty() ? c.make(dir.Path()) : Write("bad.tcf", c.options);
  ScriptedResponder responder("FL");
  DataProvider provider;
  ASSERT_NO_THROW(provider = OpenTCF(path));
  EXPECT_FALSE(provider.Valid());
  EXPECT_TRUE(responder.Shown(c.notification)) << c.notification;
  EXPECT_TRUE(log.Contains(path)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Files, TCFRefused,
    ::testing::Values(
        RefusedCase{"Missing", "", "Failed to open TCF file",
                    [](const std::filesystem::path& d) { return (d / "none.tcf").string(); }},
        RefusedCase{"NotHDF5", "", "Failed to open TCF file",
                    [](const std::filesystem::path& d) {
                      VelmoraTest::WriteFileBytes(d / "text.tcf", "plain text");
                      return (d / "text.tcf").string();
                    }},
        RefusedCase{"Truncated", "", "Failed to open TCF file",
                    [](const std::filesystem::path& d) {
                      // Written under another name than the shortened copy, so the path sought in
                      // the log is that of the damaged file.
                      const std::string whole = (d / "whole.tcf").string();
                      ContainerTest::RunWriter("hdf5_fixtures.py",
                                               "tcf " + Quote(whole) + " '{\"size\":[64,64,8]}'");
                      const std::string bytes = VelmoraTest::ReadFileBytes(whole);
                      // Keeps the first third of the bytes. The file therefore still begins like
                      // an HDF5 file, unlike the plain text case, but its later parts are gone.
                      VelmoraTest::WriteFileBytes(d / "cut.tcf", bytes.substr(0, bytes.size() / 3));
                      return (d / "cut.tcf").string();
                    }},
        RefusedCase{"No3DData", "", "This TCF file has no 3D data.",
                    [](const std::filesystem::path&) {
                      // Lies outside the temporary directory, so the argument is ignored. The
                      // machine running the test must have this file; otherwise opening it would
                      // fail before its contents are looked at.
                      return std::string("/usr/share/python-tables/tests/float.h5");
                    }},
        RefusedCase{"Int32WithoutScalarType", R"({"riDtype":"u4"})",
                    "HDF5 data type is not supported. Must be uint8 or uint16", nullptr},
        RefusedCase{"ScalarType7", R"({"riScalarType":7})", "Unrecognized data type: 7", nullptr},
        RefusedCase{"AbsurdExtent", "", "This TCF file has no 3D data.",
                    [](const std::filesystem::path& d) {
                      // Begins as a well-formed 8 x 8 x 2 file, so the attribute changed next is
                      // the only thing wrong with it.
                      const std::string path = (d / "absurd.tcf").string();
                      ContainerTest::RunWriter("hdf5_fixtures.py",
                                               "tcf " + Quote(path) + " '{\"size\":[8,8,2]}'");
                      // Mode 'a' opens the existing file for changes without emptying it. Only the
                      // SizeX attribute is replaced, and the stored array keeps its extent. The
                      // value 2000000000 still fits a signed 32-bit integer, but multiplying it by
                      // even one other extent, such as 8, does not.
                      VelmoraTest::RunCommand(
                          "/usr/bin/python3 -c \"import h5py, numpy; f=h5py.File('" + path +
                          "','a'); f['Data/3D'].attrs['SizeX'] = numpy.int32(2000000000)\"");
                      return path;
                    }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
