#pragma once
// Fixtures and reference checks shared by the medical reader tests: the
// sample files of Debian's pydicom and nibabel packages (found with dpkg),
// DICOM files written by DCMTK's dump2dcm, and reference planes computed by
// /usr/bin/python3 with pydicom, nibabel and numpy.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Voxels/IReader.h"
#include "support/TestSupport.h"

namespace MedicalTest {

// A file of pydicom's test_files folder / nibabel's tests/data folder.
std::filesystem::path PydicomFile(const std::string& name);
std::filesystem::path NibabelFile(const std::string& name);

// Quotes a path or text for the shell.
std::string Quote(const std::string& text);

// Writes `dump` (dcmdump text; "=pixels.raw" in it names the file holding
// `pixels`) and converts it with dump2dcm and the given options (for example
// "+ti", "+tb", "-F +ti"). Fails the test when dump2dcm fails.
std::filesystem::path MakeDicom(const VelmoraTest::TempDir& dir, const std::string& name,
                                const std::string& dump, const std::string& pixels,
                                const std::string& options = "");

// 16-bit little-endian samples as bytes.
std::string Samples16(const std::vector<int>& values);

// The planes the reference script computes for a file ("dicom" or "nifti").
struct ReferencePlanes {
  int width = 0;
  int height = 0;
  int planes = 0;
  int channels = 0;
  int bytesPerSample = 0;
  std::string bytes;
  // Bytes of plane i, rows unpadded.
  std::string Plane(int i) const;
};
ReferencePlanes Reference(const std::string& kind, const std::filesystem::path& file,
                          const VelmoraTest::TempDir& dir);

// Runs the reference script's make-nifti command.
std::filesystem::path MakeNifti(const VelmoraTest::TempDir& dir, const std::string& kind,
                                const std::string& name);

// The unpadded rows of a raster's plane 0.
std::string PlaneBytes(const Raster& raster);

// Byte strings compared without printing them whole: sizes and the first
// difference.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Reads plane z of a frame as a whole plane.
Raster ReadPlane(IReader& reader, int z, int frame = 0);

}  // namespace MedicalTest
