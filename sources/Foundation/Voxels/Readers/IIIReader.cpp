/*
 * Reads one capture of a SlideBook file at a time through a vendor library loaded at run time.
 * OpenFile comes first: it loads the library, opens the file and selects capture 0;
 * SetSelectedVolume then switches the capture and builds its display strings. Calls about the
 * selected capture go through CaptureValid, so a reader that failed to open, or holds an index out
 * of range, answers with zeros and empty results. ReadBlock copies plane by plane into one 16-bit
 * raster per channel and combines the rasters at the end.
 */
#include "Foundation/Voxels/Readers/IIIReader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Foundation/Voxels/Readers/VendorLibrarySetting.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBNumberText.h"

namespace {

const char* const kSlideBookLibrarySetting = "slideBookLibraryPath";

// A library text read in two calls: its length, then the text.
template <typename Call>
std::string LibraryText(Call call) {
  // The null buffer asks for the length alone, so the text can be allocated before the second call
  // fills it. A length of zero or less gives an empty string and no second call.
  const int32_t length = call(nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  call(text.data());
  return text;
}

// A 16-bit display value on the logarithmic scale from -4 (0) to 0 (max),
// in single precision as the display settings are kept.
float LogScale(uint16_t value, float maximum) {
  const float scaled = static_cast<float>(value) * (1.0f / maximum);
  const float product = scaled * 0.9816843611112658f;
  // The offset keeps the logarithm finite at value 0, where log(0.0183) is about -4. Factor and
  // offset add up to 1, so the maximum gives log(1) = 0. With maximum 65535, value 32768 gives
  // log(0.509), about -0.675.
  const float sum = product + 0.01831563888873418f;
  return std::log(sum);
}

std::string Format(float value) {
  char text[64];
  SB::FormatNumbers(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

}  // namespace

IIIReader::IIIReader() = default;

IIIReader::~IIIReader() {
  // The destructor body runs before the members are destroyed, so m_calls still holds the library
  // while the file is released.
  if (m_file != nullptr && m_file->IsOpen()) m_file->Release();
}

void IIIReader::OpenFile(const std::string& path) {
  // On a second opening the earlier file is released first, while m_calls still holds the library
  // it came from.
  if (m_file != nullptr && m_file->IsOpen()) m_file->Release();
  m_file = nullptr;
  m_error.clear();
  std::string why;
  m_calls =
      VendorLibraries::LoadFromSetting<Platform::SlideBookLibrary>(kSlideBookLibrarySetting, why);
  if (!m_calls) {
    m_error = VendorLibraries::MissingLibraryMessage(path, "SlideBook", "SlideBook read",
                                                     kSlideBookLibrarySetting, why);
  } else {
    m_file = m_calls->NewSBReadFile(path.c_str(), 0);
    if (m_file == nullptr) m_error = "The SlideBook read library could not open " + path;
  }
  // Both kinds of failure arrive here with m_file null, so IsOpen is false; the text stays in
  // m_error, from which Open3i throws it.
  if (!m_error.empty()) {
    Print(LOG_ERROR, "%s", m_error.c_str());
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    return;
  }
  m_capture = 0;
}

bool IIIReader::CaptureValid() const {
  // SetSelectedVolume stores its index unchecked, so the range is tested here on each call. The
  // null test comes first because the count is asked of the file itself.
  return m_file != nullptr && m_capture >= 0 && m_capture < m_file->GetNumCaptures();
}

glm::ivec3 IIIReader::GetSize() const {
  if (!CaptureValid()) return glm::ivec3(0);
  return {m_file->GetNumXColumns(m_capture), m_file->GetNumYRows(m_capture),
          m_file->GetNumPlanes(m_capture)};
}

int IIIReader::GetFrameCount() const {
  return CaptureValid() ? m_file->GetNumTimepoints(m_capture) : 0;
}

glm::vec3 IIIReader::GetVoxelDimensions() {
  glm::vec3 size(0.0f);
  if (CaptureValid()) m_file->GetVoxelSize(m_capture, &size.x, &size.y, &size.z);
  return size;
}

ProjectIO::Channels IIIReader::GetChannelsCount() const {
  return static_cast<ProjectIO::Channels>(CaptureValid() ? m_file->GetNumChannels(m_capture) : 0);
}

std::vector<std::string> IIIReader::GetChannelNames() const {
  std::vector<std::string> names;
  if (!CaptureValid()) return names;
  const int channels = m_file->GetNumChannels(m_capture);
  for (int c = 0; c < channels; ++c) {
    names.push_back(
        LibraryText([&](char* buffer) { return m_file->GetChannelName(buffer, m_capture, c); }));
  }
  return names;
}

int IIIReader::GetVolumeCount() const { return m_file != nullptr ? m_file->GetNumCaptures() : 0; }

std::vector<IReader::VolumeInfo> IIIReader::GetVolumeInfo() const {
  std::vector<VolumeInfo> volumes;
  const int captures = GetVolumeCount();
  for (int capture = 0; capture < captures; ++capture) {
    VolumeInfo info;
    info.name =
        LibraryText([&](char* buffer) { return m_file->GetCaptureName(buffer, capture); });
    info.comments =
        LibraryText([&](char* buffer) { return m_file->GetCaptureComments(buffer, capture); });
    info.date =
        LibraryText([&](char* buffer) { return m_file->GetCaptureDate(buffer, capture); });
    info.channelCount = std::to_string(m_file->GetNumChannels(capture));
    info.dimensions = std::to_string(m_file->GetNumXColumns(capture)) + " x " +
                      std::to_string(m_file->GetNumYRows(capture)) + " x " +
                      std::to_string(m_file->GetNumPlanes(capture));
    volumes.push_back(info);
  }
  return volumes;
}

void IIIReader::SetSelectedVolume(int volume) {
  // The index is kept even when out of range: from then on the reader reports size 0 and gives
  // empty blocks until a valid capture is selected.
  m_capture = volume;
  m_window.clear();
  m_contrast.clear();
  if (!CaptureValid()) {
    Print(LOG_ERROR, "SlideBook capture %d does not exist (the file has %d).", volume,
          GetVolumeCount());
    return;
  }
  const float maximum = GetDataType() == ProjectIO::UINT16 ? 65535.0f : 255.0f;
  const int channels = m_file->GetNumChannels(m_capture);
  for (int c = 0; c < channels; ++c) {
    // Each channel adds a low and high pair to the window and one number to the contrast, parted
    // by spaces: two channels give four window numbers and two contrast numbers.
    if (!m_window.empty()) m_window += " ";
    m_window += Format(LogScale(m_file->GetDisplayLow(m_capture, c), maximum)) + " " +
                Format(LogScale(m_file->GetDisplayHigh(m_capture, c), maximum));
    if (!m_contrast.empty()) m_contrast += " ";
    m_contrast += Format(m_file->GetContrast(m_capture, c));
  }
}

Raster IIIReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  if (!CaptureValid()) return {};
  const int channels = m_file->GetNumChannels(m_capture);
  const int width = m_file->GetNumXColumns(m_capture);
  const int height = m_file->GetNumYRows(m_capture);
  const int planes = m_file->GetNumPlanes(m_capture);
  const int positions = m_file->GetNumPositions(m_capture);
  if (channels < 1 || channels > 4) {
    Print(LOG_ERROR, "SlideBook capture %d has %d channels; 1 to 4 can be read.", m_capture,
          channels);
    return {};
  }
  // The plane number goes to the library as 16 bits, so 65536 planes (indices 0 to 65535) are the
  // most that can be addressed. With 10 planes, offset.z 8 and size.z 2 pass, size.z 3 does not.
  // The x and y parts of the request are not tested: the rasters span the full width and height.
  if (width <= 0 || height <= 0 || offset.z < 0 || size.z <= 0 || offset.z + size.z > planes ||
      planes > 65536 || frame < 0 || frame >= m_file->GetNumTimepoints(m_capture)) {
    Print(LOG_ERROR, "SlideBook block (planes %d-%d, frame %d) is outside capture %d.", offset.z,
          offset.z + size.z - 1, frame, m_capture);
    return {};
  }
  std::vector<Raster> rasters;
  for (int c = 0; c < channels; ++c) {
    rasters.push_back(Raster::ConstructEmpty(Raster::R16, glm::ivec3(width, height, size.z)));
    if (!rasters.back().Valid()) return {};
  }
  std::vector<uint16_t> buffer(static_cast<size_t>(width) * static_cast<size_t>(height));
  // A later position overwrites the planes of an earlier one.
  for (int p = 0; p < positions; ++p) {
    for (int c = 0; c < channels; ++c) {
      for (int z = offset.z; z < offset.z + size.z; ++z) {
        if (!m_file->ReadImagePlaneBuf(buffer.data(), m_capture, p, frame,
                                       static_cast<uint16_t>(z), c)) {
          throw std::runtime_error("ReadImagePlaneBuf unexpectedly failed.");
        }
        for (int y = 0; y < height; ++y) {
          // The buffer is tightly packed, while the raster gives the address of each of its rows,
          // so the two row spacings need not agree. Raster planes count from 0, hence z -
          // offset.z.
          std::memcpy(rasters[c].GetScanLinePtr(y, z - offset.z),
                      buffer.data() + static_cast<size_t>(y) * width, 2 * static_cast<size_t>(width));
        }
      }
    }
  }
  switch (channels) {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
  }
}

DataProvider Open3i(std::string path) {
  auto reader = std::make_shared<IIIReader>();
  reader->OpenFile(path);
  if (!reader->IsOpen()) throw std::runtime_error(reader->LastError());
  return DataProvider(reader);
}
