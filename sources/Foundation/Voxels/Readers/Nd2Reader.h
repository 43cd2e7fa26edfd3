#pragma once
// Nd2Reader: ND2 files through the vendor's read library, loaded from the
// setting "nd2LibraryPath". Geometry and sample format come from the
// library's attributes text, the voxel size from its metadata text (both
// JSON), planes and frames from its loop coordinates ("ZStackLoop",
// "TimeLoop"); each plane is one picture of the library.
//
// A file the library refuses, a missing library, or attributes and metadata
// that are not JSON of the expected types leave the reader closed
// (LastOpenFileSucceeded false, size 0) with an error line; OpenNd2 then
// raises std::runtime_error with that message. A picture the library fails
// to deliver gives an error line and an empty Raster.
//
// Threads: block reads are serialised by the reader's mutex; open it before
// sharing it.

#include <memory>
#include <mutex>
#include <string>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "platform/VendorLibraries/Nd2ReadSdk.h"

namespace Nd2 {

// What the reader takes from the library's attributes text.
struct Attributes {
  int width = 0;
  int height = 0;
  int bitsPerComponent = 0;  // 0 when absent
  int components = 1;
};
// Parses the attributes text; false with `why` when it is not a JSON object
// with positive "widthPx"/"heightPx", a supported "bitsPerComponentInMemory"
// (8, 9-16, 32) and a "componentCount" of 1-4.
bool ParseAttributes(const char* text, Attributes& attributes, std::string& why);
// Parses the metadata text into the voxel size (unchanged when the text has
// no first channel volume; missing calibration elements read as 0); false
// with `why` when it is not JSON or the calibration is not numbers.
bool ParseMetadata(const char* text, glm::vec3& voxelSize, std::string& why);

}  // namespace Nd2

class Nd2Reader : public IReader {
 public:
  Nd2Reader();
  ~Nd2Reader() override;
  // The library handle is owned: a reader is neither copied nor moved.
  Nd2Reader(const Nd2Reader&) = delete;
  Nd2Reader& operator=(const Nd2Reader&) = delete;

  virtual void OpenFile(const std::string& path);
  bool LastOpenFileSucceeded() const { return m_file != nullptr; }
  // Why the last OpenFile failed ("" after a success).
  const std::string& LastError() const { return m_error; }

  // The picture number of plane z of frame t.
  int SequenceIndex(int z, int t) const;

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override { return {m_width, m_height, m_planes}; }
  int GetFrameCount() const override { return m_frames; }
  using IReader::GetVoxelDimensions;
  glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
  ProjectIO::DataType GetDataType() const override;
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  void Close();
  bool Fail(const std::string& message);

  std::shared_ptr<const Platform::Nd2Library> m_calls;
  LIMFILEHANDLE m_file = nullptr;
  glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
  int m_width = 0;
  int m_height = 0;
  int m_planes = 0;
  int m_frames = 1;
  bool m_timeOuter = true;
  int m_bitsPerComponent = 0;  // "bitsPerComponentInMemory"; 0 when absent
  int m_components = 1;        // "componentCount"
  std::string m_error;
  mutable std::mutex m_mutex;
};

// A shared Nd2Reader opened on the path; raises std::runtime_error with the
// reason when it does not open.
DataProvider OpenNd2(std::string path);
