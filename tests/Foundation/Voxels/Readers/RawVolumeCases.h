/*
 * Turns the output of a Python script into test cases and holds an opened reader to them.
 * MakeCases runs the script and parses its table into Case records; CheckReader compares a
 * reader's reports with one record and its voxels with slices that ExpectedBox cuts from the
 * reference file. Script and slicing must agree on one layout: frame outermost, then z, y, x and
 * channel, without padding. A Case holds only the path of its reference, so the folder must
 * outlive the check.
 */
#pragma once
// The case tables that raw_volume_fixtures.py writes (one line per file with
// the values a reader must report, and the voxels it must deliver), and the
// checks every raw-layout reader runs over them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Voxels/IReader.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

namespace RawVolumeTest {

// Everything but expected is parsed from the table; dataType is kept as a plain number and
// compared with the reader's enum cast to int.
struct Case {
  std::string name;
  std::string path;
  bool isTimeSeries = false;
  glm::ivec3 size{0};
  int channels = 0;
  int frames = 0;
  int dataType = 0;
  glm::vec3 voxel{0.0f};
  std::string unit;
  std::filesystem::path expected;  // frame, z, y, x, channel
};

// Turns "6d6d" into "mm". An empty string is written as "-", because splitting on tabs would drop
// an empty last field and leave 8 fields instead of 9.
inline std::string FromHex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Runs the fixture script with the arguments in `folder` and reads its table.
inline std::vector<Case> MakeCases(const std::filesystem::path& folder,
                                   const std::string& arguments) {
  // The folder is not handed to the script, so arguments must name it as well. They reach the
  // shell as they are, and the caller has to quote them.
  const auto script =
      VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/raw_volume_fixtures.py";
  const auto result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' " + arguments + " 2>&1");
  // ASSERT cannot be used in a function that returns a value, so after a failure the code goes on;
  // a table that was not written gives an empty list.
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<Case> cases;
  std::ifstream table(folder / "cases.txt");
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() != 9) {
      ADD_FAILURE() << "bad case line: " << line;
      continue;
    }
    Case c;
    c.name = fields[0];
    c.path = fields[1];
    c.isTimeSeries = fields[2] == "1";
    std::stringstream(fields[3]) >> c.size.x >> c.size.y >> c.size.z;
    c.channels = std::stoi(fields[4]);
    c.frames = std::stoi(fields[5]);
    c.dataType = std::stoi(fields[6]);
    std::stringstream(fields[7]) >> c.voxel.x >> c.voxel.y >> c.voxel.z;
    c.unit = FromHex(fields[8]);
    c.expected = folder / (c.name + ".expected");
    cases.push_back(c);
  }
  return cases;
}

// Uses the type numbers of the case table: 0 is one byte, 1 is two, and the rest count as four.
inline int SampleBytes(int dataType) { return dataType == 0 ? 1 : dataType == 1 ? 2 : 4; }

// The expected voxels of the box, rows without padding.
inline std::string ExpectedBox(const Case& c, const std::string& all, const glm::ivec3& offset,
                               const glm::ivec3& size, int frame, int z) {
  const size_t voxel = static_cast<size_t>(SampleBytes(c.dataType)) * c.channels;
  std::string out;
  for (int y = 0; y < size.y; ++y) {
    // With a volume of 4 x 3 x 2, one 2-byte channel, frame 1, z 1, y 2 and x 1, this gives (((1 *
    // 2 + 1) * 3 + 2) * 4 + 1) * 2 = byte 90.
    const size_t start =
        ((((static_cast<size_t>(frame) * c.size.z + offset.z + z) * c.size.y) + offset.y + y) *
             c.size.x +
         offset.x) *
        voxel;
    // A reference file that is too short yields an empty string, which shows up as a mismatch with
    // the plane instead of an exception from append.
    if (start + size.x * voxel > all.size()) return "";
    out.append(all, start, size.x * voxel);
  }
  return out;
}

// Reports, voxel size, unit and every plane of every frame against the
// reference; with `boxes`, also a block that starts inside the volume.
inline void CheckReader(IReader& reader, const Case& c, bool boxes) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(reader.GetSize(), c.size);
  EXPECT_EQ(static_cast<int>(reader.GetChannelsCount()), c.channels);
  EXPECT_EQ(reader.GetFrameCount(), c.frames);
  EXPECT_EQ(static_cast<int>(reader.GetDataType()), c.dataType);
  const glm::vec3 voxel = reader.GetVoxelDimensions();
  // The tolerance is relative, so spacings of any scale are held to the same precision; a
  // reference of 0 demands exactly 0.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(voxel[i], c.voxel[i], 1e-5 * c.voxel[i]) << i;
  EXPECT_EQ(reader.GetVoxelUnit(), c.unit);
  // With another size the plane reads below would ask for blocks the reader does not have and bury
  // the real failure.
  if (reader.GetSize() != c.size) return;
  const std::string all = VelmoraTest::ReadFileBytes(c.expected);
  for (int frame = 0; frame < c.frames; ++frame) {
    for (int z = 0; z < c.size.z; ++z) {
      const Raster plane =
          reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(c.size.x, c.size.y, 1), frame);
      ASSERT_TRUE(plane.Valid()) << "frame " << frame << " z " << z;
      EXPECT_EQ(
          ReaderTest::PlaneBytes(plane),
          ExpectedBox(c, all, glm::ivec3(0, 0, z), glm::ivec3(c.size.x, c.size.y, 1), frame, 0))
          << "frame " << frame << " z " << z;
    }
  }
  // These minimums keep each side of the box below at 1 or more.
  if (!boxes || c.size.x < 3 || c.size.y < 4 || c.size.z < 2) return;
  // For 10 x 10 x 5 the box covers x 1 to 8, y 2 to 8 and z 1 to 4. Unequal offsets expose swapped
  // axes, and the last frame makes the frame offset count when there are several.
  const glm::ivec3 offset(1, 2, 1);
  const glm::ivec3 size(c.size.x - 2, c.size.y - 3, c.size.z - 1);
  const int frame = c.frames - 1;
  const Raster box = reader.ReadBlock(offset, size, frame);
  ASSERT_TRUE(box.Valid());
  ASSERT_EQ(box.GetSize(), size);
  for (int z = 0; z < size.z; ++z) {
    EXPECT_EQ(ReaderTest::PlaneBytes(box, z), ExpectedBox(c, all, offset, size, frame, z))
        << "box plane " << z;
  }
}

}  // namespace RawVolumeTest
