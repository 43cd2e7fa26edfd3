#pragma once
// The records the OIR reader builds from the named properties of one area of
// the image-access library (image size, axes, channels, regions of
// interest), the frame that holds one library image, and the axis positions
// of an image request.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/VendorLibraries/Idal.h"

namespace Oir {

enum AxisKind : int32_t { TIMELAPSE = 0, ZSTACK = 1, LAMBDA = 2 };

}  // namespace Oir

struct OirAxis {
  double start = 0.0;
  double end = 0.0;
  double step = 0.0;
  int32_t maxSize = 0;
};

struct OirAxisTable {
  std::map<std::u16string, OirAxis> axes;
  bool Has(const std::u16string& name) const { return axes.count(name) != 0; }
  // The axis, or an all-zero one when absent.
  OirAxis Get(const std::u16string& name) const;
};

struct OirChannelTable {
  std::vector<std::u16string> enabledIds;
  std::map<int, std::vector<std::u16string>> imageChannelIds;
  std::vector<std::u16string> name;
  std::vector<std::u16string> deviceName;
  std::vector<int32_t> depth;
  std::vector<int32_t> bitCount;
  std::vector<std::u16string> format;
  std::vector<std::u16string> compression;
  std::vector<std::vector<int32_t>> lut1, lut2, lut3;
  std::vector<std::u16string> colorSpace;
  std::vector<int64_t> parent;
  std::vector<std::u16string> imageType;

  int32_t GetDepth(size_t index) const { return index < depth.size() ? depth[index] : 0; }
  std::u16string GetName(size_t index) const { return index < name.size() ? name[index] : u""; }
  std::u16string GetImageChannelId(int enabled, size_t position) const;
  size_t GetEnabledCount() const { return enabledIds.size(); }
  size_t GetImageChannelCount(int enabled) const;
};

struct OirRoi {
  std::u16string roiId, name, type, shape;
  double rotation = 0.0;
  std::vector<std::pair<int32_t, int32_t>> data;
  double panX = 0.0, panY = 0.0, zoom = 0.0, zPosition = 0.0;
};

// The property readers, over one area of an open image.
bool ReadOirImageSize(const Platform::IdalLibrary& ida, IDA_HANDLE accessor, IDA_HANDLE area,
                      int32_t& width, int32_t& height);
OirAxisTable ReadOirAxes(const Platform::IdalLibrary& ida, IDA_HANDLE accessor, IDA_HANDLE area);
OirChannelTable ReadOirChannels(const Platform::IdalLibrary& ida, IDA_HANDLE accessor,
                                IDA_HANDLE area);
std::vector<OirRoi> ReadOirRois(const Platform::IdalLibrary& ida, IDA_HANDLE accessor,
                                IDA_HANDLE area, const std::u16string& listProperty,
                                const std::u16string& infoProperty);

bool HasLineRoi(const std::vector<OirRoi>& rois);
bool HasMappingRoi(const std::vector<OirRoi>& rois);
bool HasMultiPointRoi(const std::vector<OirRoi>& rois);
bool HasPointRoi(const std::vector<OirRoi>& rois);

// The axis positions of plane z, wavelength step k and time t of an area
// with these ROIs and axes; writes from positions[0] and sets `count` (left
// unchanged where no position applies).
void BuildOirAxisPositions(int k, int z, int t, const std::vector<OirRoi>& rois,
                           const OirAxisTable& axes, OirAxisPosition positions[3], int& count);

// One library image: one image channel at one set of axis positions.
class FrameManager {
 public:
  FrameManager(const Platform::IdalLibrary& ida, IDA_HANDLE accessor, IDA_HANDLE area,
               const std::u16string& channelId, const OirAxisPosition* positions, int count);
  ~FrameManager();
  FrameManager(const FrameManager&) = delete;
  FrameManager& operator=(const FrameManager&) = delete;

  bool HasImage() const { return m_hImage != 0; }
  // The pixels of the rectangle, tightly packed, or null; `size` gets their
  // byte count.
  const uint8_t* ReadImageBody(const IDA_RECT& rect, uint64_t& size);
  void FreeBuffer();

 private:
  const Platform::IdalLibrary& m_ida;
  IDA_HANDLE m_accessor;
  IDA_HANDLE m_area;
  std::u16string m_channelId;
  std::vector<OirAxisPosition> m_positions;
  IDA_HANDLE m_hImage = 0;
  IDA_RECT m_rect{};
  std::vector<uint8_t> m_buffer;
};
