// velmora convert writes the same volume file for the same input, whatever
// order its workers finish in: a TIFF stack (tifffile), an OME-Zarr store
// (zarr-python) and a NIfTI file (nibabel), each checked two ways.
//
// - The records: header, header seal, index table counts and every brick
//   record in slot order, with the offsets taken out. The expected digests
//   were taken from the volume files the program wrote before bricks were
//   compressed on every core (records then reached the file in the order
//   their compression ended, so each run placed them differently; these
//   digests were the same in every run).
// - The whole file, byte for byte: two runs give identical files (records
//   now go to the file in the order the bricks were made).
// A damaged page in the middle of a TIFF stack, or a damaged chunk of a Zarr
// store, still fails the whole conversion, naming the plane, and leaves no
// project folder behind.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/SHA256.h"
#include "support/TestSupport.h"

// Conversions and settings of the commands run here land in a home of the
// program's own, never in the user's (where parallel test processes would meet).
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHomeForCommands();

namespace {

namespace fs = std::filesystem;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

template <typename T>
T At(const std::string& bytes, uint64_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The digest of a volume file without its record placement: the header, the
// header seal, the table's capacity, nodes and count, then each slot's whole
// record (or four zero bytes for an empty slot) in slot order. Empty when the
// file does not hold a table, or its records do not fill the data area
// exactly (a record placed twice, a gap).
std::string RecordsDigest(const std::string& file) {
  constexpr uint64_t kHeader = 36, kSeal = 48;
  if (file.size() < kHeader + kSeal + 24 || file.compare(file.size() - 4, 4, "INDX") != 0) {
    return "";
  }
  const uint64_t table = At<uint64_t>(file, file.size() - 12);
  const int32_t count = At<int32_t>(file, table + 8);
  if (table < kHeader + kSeal || count < 0 ||
      table + 24 + 8 * static_cast<uint64_t>(count) != file.size()) {
    return "";
  }
  std::string canonical =
      file.substr(0, kHeader) + file.substr(table - kSeal, kSeal) + file.substr(table, 12);
  uint64_t recordBytes = 0;
  for (int32_t slot = 0; slot < count; ++slot) {
    const uint64_t offset = At<uint64_t>(file, table + 12 + 8 * static_cast<uint64_t>(slot));
    if (offset == 0) {
      canonical.append(4, '\0');
      continue;
    }
    const int32_t size = At<int32_t>(file, offset + 4);
    if (offset < kHeader || size <= 0 || offset + 24 + size > table - kSeal) return "";
    canonical += file.substr(offset, 24 + static_cast<uint64_t>(size));
    recordBytes += 24 + static_cast<uint64_t>(size);
  }
  if (recordBytes != table - kSeal - kHeader) return "";
  return sha256(canonical);
}

class ConvertOutput : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", (dir / "appdata").c_str(), 1); }

  void Fixture(const std::string& arguments) {
    const fs::path script =
        VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Conversion/conversion_fixtures.py";
    const VelmoraTest::CommandResult made =
        VelmoraTest::RunCommand("cd " + Quote(dir.Path()) + " && /usr/bin/python3 " +
                                Quote(script) + " " + arguments + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  VelmoraTest::CommandResult Convert(const std::string& input, const std::string& project) {
    return VelmoraTest::RunCommand("cd " + Quote(dir.Path()) +
                                   " && " VELMORA_HOST_BINARY " convert " + input + " " + project +
                                   " 2>&1");
  }

  VelmoraTest::TempDir dir;
};

struct OutputCase {
  const char* name;
  const char* fixture;  // conversion_fixtures.py arguments
  const char* input;
  const char* records;  // RecordsDigest of the volume file
};

class ConvertOutputCases : public ConvertOutput,
                           public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ConvertOutputCases, SameRecordsAsBeforeAndTheSameFileEveryRun) {
  const OutputCase& c = GetParam();
  Fixture(c.fixture);
  std::string first;
  for (const char* project : {"one", "two"}) {
    const VelmoraTest::CommandResult run = Convert(c.input, project);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string file =
        VelmoraTest::ReadFileBytes(dir / project / (std::string(project) + ".vlg"));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(RecordsDigest(file), c.records) << project;
    if (first.empty()) {
      first = file;
    } else {
      EXPECT_TRUE(file == first) << "the two runs wrote different volume files";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConvertOutputCases,
    ::testing::Values(
        OutputCase{"TiffStack", "stack stack.tif", "stack.tif",
                   "c6111a283cff004135e60f359c8efe48d90e2937fff9648e2cb90acec97fe84c"},
        OutputCase{"ZarrStore", "zarr store.zarr", "store.zarr",
                   "fb4f591cf49a0e6ec712122057540440ed2176d168bec98376d6c80923ed186e"},
        // Chunks of 48 cut bricks of 120 x 120 x 72 across; the volume ends
        // on chunk edges.
        OutputCase{"ZarrChunksAcrossBricks", "zarrchunks across.zarr 240 240 144 48 48 48",
                   "across.zarr",
                   "8c0633154d7f2e2bbc8e224cfd81378d910b839bf7a0c281f44ef037fb93265c"},
        // Chunks that tile bricks of 128 x 116 x 96 exactly; the volume ends
        // inside its last chunk on every axis.
        OutputCase{"ZarrEdgeInsideChunks", "zarrchunks edge.zarr 250 230 190 64 58 48",
                   "edge.zarr",
                   "dae0522c1b81ebf23363525eeba34c7ff2082eaddb05b4f1699d54925ee08870"},
        // int16 samples, raised by 32768 to be stored in order.
        OutputCase{"Nifti", "nifti volume.nii.gz", "volume.nii.gz",
                   "a379dc9bc6ef22673ce58d6a9f7d1aa1d50dabf10128d19f88364e9d389ad966"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// Reads run on several workers at once; the page cut short is met while
// other planes are being read and earlier bricks compressed and written.
TEST_F(ConvertOutput, PageCutShortInTheMiddleFailsTheWholeConversion) {
  Fixture("damaged damaged.tif 256 256 120 61");
  const VelmoraTest::CommandResult run = Convert("damaged.tif", "out");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("plane 61 of frame 0 could not be read"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Converted into"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A chunk that does not decode fails the conversion naming the first plane it
// holds, as a damaged TIFF page does: here chunk 1.0.0 holds planes 48 to 95,
// across the first and second layer of bricks.
TEST_F(ConvertOutput, ZarrChunkThatDoesNotDecodeFailsTheWholeConversion) {
  Fixture("zarrdamaged damaged.zarr 1.0.0 240 240 144 48 48 48");
  const VelmoraTest::CommandResult run = Convert("damaged.zarr", "out");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("plane 48 of frame 0 could not be read: Zarr chunk 0/1.0.0 could not "
                            "be decoded"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Converted into"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Chunks 128 planes deep in blosc blocks of 64, read by two layers of bricks
// 64 planes deep: each layer decodes only the block of its own planes. A
// header that does not agree with the chunk, a block that does not decode
// (met by the first layer or only by the second) or a file cut short fails
// the whole conversion, naming the chunk, and leaves no project folder.
TEST_F(ConvertOutput, ZarrChunkDamagedInAnyBlockFailsTheWholeConversion) {
  for (const std::string damage : {"header", "first", "second", "truncated"}) {
    SCOPED_TRACE(damage);
    Fixture("zarrblocks " + damage + ".zarr 0.1.2 " + damage);
    const VelmoraTest::CommandResult run = Convert(damage + ".zarr", damage + "-out");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Zarr chunk 0/0.1.2 could not be decoded"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Converted into"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / (damage + "-out")));
  }
}

}  // namespace
