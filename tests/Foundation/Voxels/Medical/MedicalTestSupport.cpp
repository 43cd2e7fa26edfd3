/*
 * Supplies the medical reader tests with input files and with expected pixels from independent
 * tools. Sample files are located through dpkg, while new DICOM and NIfTI files come from dump2dcm
 * and a Python script run through the shell. Reference runs the same script over a file and parses
 * its output into planes, which tests compare with PlaneBytes of what the reader returned, using
 * SameBytes. Failures of the tools are recorded as gtest failures without stopping the caller, so
 * a test may run on with an empty path or empty planes. Generated files go into the caller's
 * TempDir.
 */
#include "MedicalTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace MedicalTest {

namespace {

// The folder of a package that holds a known file, from dpkg's file list.
std::filesystem::path PackageFolder(const std::string& package, const std::string& marker) {
  // Errors are discarded, so a package that is not installed gives no lines and ends in the empty
  // path below.
  const VelmoraTest::CommandResult listed =
      VelmoraTest::RunCommand("dpkg -L " + package + " 2>/dev/null");
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Compares the end of the line with the marker. The marker's leading slash makes its first
    // folder match by its whole name.
    if (line.size() > marker.size() &&
        line.compare(line.size() - marker.size(), marker.size(), marker) == 0) {
      return std::filesystem::path(line).parent_path();
    }
  }
  return {};
}

std::filesystem::path ScriptPath() {
  return VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Medical/reference_planes.py";
}

}  // namespace

std::filesystem::path PydicomFile(const std::string& name) {
  // Static, so dpkg runs once per process and not for each file asked for.
  static const std::filesystem::path folder =
      PackageFolder("python3-pydicom", "/test_files/CT_small.dcm");
  // Checked on every call, so each test that needs the package reports it. The path returned then
  // is just the name.
  EXPECT_FALSE(folder.empty()) << "python3-pydicom's test files are not installed";
  return folder / name;
}

std::filesystem::path NibabelFile(const std::string& name) {
  static const std::filesystem::path folder =
      PackageFolder("python3-nibabel", "/tests/data/example4d.nii.gz");
  EXPECT_FALSE(folder.empty()) << "python3-nibabel's test data are not installed";
  return folder / name;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
      // quote added and the text reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::filesystem::path MakeDicom(const VelmoraTest::TempDir& dir, const std::string& name,
                                const std::string& dump, const std::string& pixels,
                                const std::string& options) {
  // Each file gets its own parts folder, so several files made in one TempDir do not overwrite
  // each other's pixels and dump.
  const std::filesystem::path folder = dir.Path() / (name + ".parts");
  std::filesystem::create_directories(folder);
  VelmoraTest::WriteFileBytes(folder / "pixels.raw", pixels);
  VelmoraTest::WriteFileBytes(folder / "dump.txt", dump);
  const std::filesystem::path target = dir / name;
  // The command changes into the parts folder so that the dump can name pixels.raw without a path;
  // the target therefore has to be an absolute path. The options stay unquoted so that the shell
  // splits "-F +ti" into two arguments.
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("cd " + Quote(folder.string()) + " && dump2dcm -q " + options +
                              " dump.txt " + Quote(target.string()) + " 2>&1");
  EXPECT_EQ(result.status, 0) << "dump2dcm failed: " << result.output;
  return target;
}

std::string Samples16(const std::vector<int>& values) {
  std::string bytes(values.size() * 2, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    // The conversion keeps the low 16 bits, so -1 becomes FF FF. The copy uses the host's byte
    // order and relies on it being little endian.
    const uint16_t v = static_cast<uint16_t>(values[i]);
    std::memcpy(&bytes[2 * i], &v, 2);
  }
  return bytes;
}

std::string ReferencePlanes::Plane(int i) const {
  // Starting with size_t keeps the product out of int arithmetic. A 4 by 3 plane of three 1-byte
  // channels takes 36 bytes, so plane 2 starts at byte 72.
  const size_t planeBytes = size_t(width) * height * channels * bytesPerSample;
  return bytes.substr(planeBytes * i, planeBytes);
}

ReferencePlanes Reference(const std::string& kind, const std::filesystem::path& file,
                          const VelmoraTest::TempDir& dir) {
  // Numbers the output files, so two references in the same folder do not share a file.
  static int counter = 0;
  const std::filesystem::path out = dir / ("reference-" + std::to_string(++counter) + ".planes");
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + Quote(ScriptPath().string()) + " " + kind +
                              " " + Quote(file.string()) + " " + Quote(out.string()) + " 2>&1");
  ReferencePlanes planes;
  EXPECT_EQ(result.status, 0) << "reference script failed: " << result.output;
  const std::string all = VelmoraTest::ReadFileBytes(out);
  // The output is one text line with five numbers, followed by raw samples. Only the first line
  // break separates them, since a sample byte may also have the value 10.
  const size_t newline = all.find('\n');
  if (newline == std::string::npos) {
    ADD_FAILURE() << "no reference planes for " << file;
    return planes;
  }
  std::istringstream header(all.substr(0, newline));
  header >> planes.width >> planes.height >> planes.planes >> planes.channels >>
      planes.bytesPerSample;
  planes.bytes = all.substr(newline + 1);
  // Catches output that was cut short before Plane slices it.
  EXPECT_EQ(planes.bytes.size(), size_t(planes.width) * planes.height * planes.planes *
                                     planes.channels * planes.bytesPerSample);
  return planes;
}

std::filesystem::path MakeNifti(const VelmoraTest::TempDir& dir, const std::string& kind,
                                const std::string& name) {
  const std::filesystem::path target = dir / name;
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + Quote(ScriptPath().string()) + " make-nifti " +
                              kind + " " + Quote(target.string()) + " 2>&1");
  EXPECT_EQ(result.status, 0) << "nibabel could not write " << kind << ": " << result.output;
  return target;
}

std::string PlaneBytes(const Raster& raster) {
  std::string bytes;
  if (!raster.Valid()) return bytes;
  // The length of a row's samples alone. Rows are fetched one by one so that padding between them
  // stays out of the result.
  const size_t row = size_t(raster.GetBytesPerVoxel()) * raster.GetSize().x;
  for (int y = 0; y < raster.GetSize().y; ++y) {
    const uint8_t* line = raster.GetScanLinePtr(y, 0);
    bytes.append(reinterpret_cast<const char*>(line), row);
  }
  return bytes;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Goes through unsigned char so that 0xFF prints as 255 and not -1; "end" marks the string that
  // ran out first.
  auto byteAt = [](const std::string& s, size_t i) {
    return i < s.size() ? std::to_string(static_cast<unsigned char>(s[i])) : std::string("end");
  };
  return ::testing::AssertionFailure()
         << actual.size() << " bytes against " << expected.size()
         << " expected; first difference at " << at << " (" << byteAt(actual, at) << " against "
         << byteAt(expected, at) << ")";
}

// z and frame are passed on unchecked, which lets tests ask for planes outside the volume.
Raster ReadPlane(IReader& reader, int z, int frame) {
  const glm::ivec3 size = reader.GetSize();
  return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
}

}  // namespace MedicalTest
